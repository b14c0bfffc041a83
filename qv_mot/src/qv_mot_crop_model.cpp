/*
 * Opens a model channel and lays out the memory for its batch of input pictures, then tears both
 * down again. The order matters: opening the channel reports the input size, the buffer is then
 * sized from it, and one release takes both back. No state is kept here, since every result goes
 * out through the caller's pointers.
 */
#include "qv_mot_crop_model.h"

#include <cstring>

#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

uint32_t QV_MOT_CropModelOpen(QV_MDL_HANDLE pMdl, const char *pcPath, uint32_t u32Batch, uint32_t u32Priority,
                              QV_MDL_CHN_HANDLE *ppChn, ST_MDL_CHN_ATTR *pstAttr, uint32_t *pu32InW,
                              uint32_t *pu32InH)
{
    ST_MDL_CHN_PARAM stChn = {pcPath, u32Batch, 0, 0, 0, u32Priority, 0, 0};
    uint32_t ret = QV_MDL_CreateChn(ppChn, pMdl, &stChn);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn error. 0x%x", ret);
        return ret;
    }
    memset(pstAttr, 0, sizeof *pstAttr);
    // If this query fails, *ppChn already holds the new channel, so the caller still has to hand
    // it to QV_MOT_CropModelRelease.
    ret = QV_MDL_GetChnAttr(*ppChn, 0, pstAttr);
    if (ret != 0) {
        QV_LOGE("QV_MDL_GetChnAttr 0 error");
        return ret;
    }
    *pu32InW = pstAttr->uiInNum > 0 ? pstAttr->astIn[0].uiWidth : 0;
    *pu32InH = pstAttr->uiInNum > 0 ? pstAttr->astIn[0].uiHeight : 0;
    return 0;
}

uint32_t QV_MOT_CropBufAlloc(uint32_t u32W, uint32_t u32H, uint32_t n, int32_t iFd, ST_DL_IMAGE *pastImg,
                             uint64_t *pu64Phy, uint8_t **ppu8Vir, uint32_t *pu32Size, const char *pcCaller)
{
    // YUV420SP takes one byte of luma per pixel plus half as much chroma, so 128 x 256 needs 49152
    // bytes and a batch of four 196608. The 64-bit product lets an oversized request reach the
    // check below instead of wrapping.
    const uint64_t per = uint64_t{u32W} * u32H * 3 / 2;
    const uint64_t size = per * n;
    if (size == 0 || size > UINT32_MAX)
        return 0x8020000u;
    uint64_t phys = 0;
    void *virt = nullptr;
    const uint32_t ret = qv_ivs_mem_alloc_cmb_heap(&phys, &virt, static_cast<uint32_t>(size),
                                                   static_cast<uint32_t>(iFd), pcCaller, __LINE__);
    if (ret != 0)
        return ret;
    *pu64Phy = phys;
    *ppu8Vir = static_cast<uint8_t *>(virt);
    *pu32Size = static_cast<uint32_t>(size);
    for (uint32_t i = 0; i < n; ++i) {
        ST_DL_IMAGE &img = pastImg[i];
        img.iWidth = static_cast<int32_t>(u32W);
        img.iHeight = static_cast<int32_t>(u32H);
        img.iWidthStep = static_cast<int32_t>(u32W);
        img.iChannels = 3;
        img.iBits = 8;
        img.u64PhyAddr = phys + i * per;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = *ppu8Vir + i * per;
    }
    return 0;
}

void QV_MOT_CropModelRelease(QV_MDL_CHN_HANDLE pChn, uint64_t u64Phy, uint8_t *pu8Vir, uint32_t u32Size,
                             int32_t iFd)
{
    // A zero physical address stands for a buffer that was not allocated, which lets a partly
    // built owner be released too.
    if (u64Phy != 0)
        QV_CMB_FREE(u64Phy, pu8Vir, u32Size, static_cast<uint32_t>(iFd));
    if (pChn != nullptr) {
        const uint32_t ret = QV_MDL_DeleteChn(pChn);
        if (ret != 0)
            QV_LOGE("QV_MDL_DeleteChn error. 0x%x", ret);
    }
}
