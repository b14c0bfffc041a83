// Recognition objects of vehicles and non-motor vehicles: the object table
// and its crop buffers, the plate and vehicle-type keys with the fusion
// input, and the vehicle and non-motor output.
#include "qv_ipc_vehicle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "guardc.h"
#include "qv_det_obj.h"
#include "qv_dfx.h"
#include "qv_ipc_global.h"
#include "qv_ipc_phf.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

// ---- Object table, crop buffers and crop refresh

namespace
{

// Folds a null handle and a handle without a table into one null result, so callers test a single
// pointer before they walk the table.
ST_VHD_INFO *obj_info(QV_REC_HANDLE *pstRec)
{
    return pstRec == nullptr ? nullptr : pstRec->stCom.pstVhdInfo;
}

// Reads the handle without a check. Callers have ruled out null first, either directly or because
// obj_info gave them a table.
uint32_t obj_fd(const QV_REC_HANDLE *pstRec)
{
    return static_cast<uint32_t>(pstRec->stCom.iServiceFd);
}

} // namespace

// Marks each slot as free by its ID alone; the remaining fields keep their contents. -1 is the
// free mark that QV_IPC_RecFindObj searches for when it is asked to take a slot.
void QV_IPC_SetObjInfoDefault(QV_REC_HANDLE *pstRec)
{
    ST_VHD_INFO *pstInfo = obj_info(pstRec);
    if (pstInfo == nullptr)
        return;
    for (ST_REC_OBJ &stObj : pstInfo->astObj)
        stObj.ID = -1;
}

// Searches for the ID first and, if bTake is set, falls back to the first free slot, so an object
// already in the table never gets a second slot. Returns null when nothing matches and no slot may
// be taken or is free. Asking for ID -1 matches a free slot in the first pass, which is why
// several callers reject -1 themselves. The pointer leads into the table, and its content is gone
// once the object is released.
ST_REC_OBJ *QV_IPC_RecFindObj(QV_REC_HANDLE *pstRec, int32_t iID, uint32_t bTake)
{
    ST_VHD_INFO *pstInfo = obj_info(pstRec);
    if (pstInfo == nullptr)
        return nullptr;
    for (ST_REC_OBJ &stObj : pstInfo->astObj) {
        if (stObj.ID == iID)
            return &stObj;
    }
    if (bTake == 0)
        return nullptr;
    for (ST_REC_OBJ &stObj : pstInfo->astObj) {
        if (stObj.ID == -1) {
            // The slot comes back with its ID still at -1. The caller has to write the new ID
            // before the next take, or that take returns the same slot.
            stObj.bTaken = 0;
            return &stObj;
        }
    }
    return nullptr;
}

// Paints the image black: luma 0 and chroma at the neutral value 128. The sizes come from the row
// stride, so a 224 x 224 image with stride 224 has 50176 luma and 25088 chroma bytes. An image
// without a buffer or with a size of zero or less is left alone.
void QV_IPC_ClearImg(QV_REC_HANDLE *pstRec, ST_DL_IMAGE *pstImg)
{
    if (pstRec == nullptr || pstImg == nullptr || pstImg->pucImageData == nullptr)
        return;
    if (pstImg->iHeight <= 0 || pstImg->iWidthStep <= 0)
        return;
    const size_t luma = static_cast<size_t>(pstImg->iHeight) * static_cast<size_t>(pstImg->iWidthStep);
    const size_t chroma = luma / 2;
    if (memset_s(pstImg->pucImageData, luma, 0, luma) != 0 ||
        memset_s(pstImg->pucImageData + luma, chroma, 128, chroma) != 0)
        QV_LOGE("Memset Failed\n");
    // The bytes were written through the virtual address. The flush covers both planes, so a
    // reader that goes by the physical address sees the blanked picture.
    QV_KERA_FlushCache(pstImg->u64PhyAddr, pstImg->pucImageData, static_cast<uint32_t>(luma + chroma),
                       obj_fd(pstRec));
}

// Resets a slot for its next object. The crop descriptors point into buffers that are allocated
// once and reused, so they are saved, the slot is wiped, and they are put back before each crop is
// blanked. Without the save the slot would have no crop memory left. The key and catch images are
// not saved, so the object's hold on those frames ends here.
uint32_t QV_IPC_RecReleaseObj(QV_REC_HANDLE *pstRec, ST_REC_OBJ *pstObj)
{
    if (pstObj == nullptr)
        return 0;
    ST_DL_IMAGE astCrop[QV_IPC_REC_CROP_NUM];
    ST_DL_IMAGE astPed[QV_IPC_REC_PED_CROP_NUM];
    for (uint32_t i = 0; i < QV_IPC_REC_CROP_NUM; ++i)
        astCrop[i] = pstObj->astCropSlot[i].stImg;
    for (uint32_t i = 0; i < QV_IPC_REC_PED_CROP_NUM; ++i)
        astPed[i] = pstObj->astPedCrop[i].stImg;
    (void)memset_s(pstObj, sizeof(*pstObj), 0, sizeof(*pstObj));
    for (uint32_t i = 0; i < QV_IPC_REC_CROP_NUM; ++i) {
        pstObj->astCropSlot[i].stImg = astCrop[i];
        QV_IPC_ClearImg(pstRec, &pstObj->astCropSlot[i].stImg);
    }
    for (uint32_t i = 0; i < QV_IPC_REC_PED_CROP_NUM; ++i) {
        pstObj->astPedCrop[i].stImg = astPed[i];
        QV_IPC_ClearImg(pstRec, &pstObj->astPedCrop[i].stImg);
    }
    // The wipe left 0 in the ID, which a track could carry. Only -1 makes the slot free again.
    pstObj->ID = -1;
    return 0;
}

// Works in two passes over the frame's tracks. The first releases objects whose track ended and
// notes which others were seen; the second ages those not seen. Once it has run, a lookup by the
// ID of an ended track fails, so code that still needs such an object has to come earlier.
uint32_t QV_IPC_RecDelFinishObj(QV_REC_HANDLE *pstRec, const ST_MOT2REC *pstMot2Rec)
{
    ST_VHD_INFO *pstInfo = obj_info(pstRec);
    if (pstInfo == nullptr || pstMot2Rec == nullptr)
        return 0;
    uint32_t abSeen[QV_IPC_REC_OBJ_NUM] = {};
    // The count comes from the caller, so it is capped at the length of the track list before it
    // is used as an index.
    const uint32_t uiNum = std::min<uint32_t>(pstMot2Rec->uiTrackNum, QV_JFR_MAX_TRACK);
    for (uint32_t t = 0; t < uiNum; ++t) {
        const ST_JFR_TRACK &stTrack = pstMot2Rec->satTrackingList[t];
        const int32_t iID = static_cast<int32_t>(stTrack.iTrackID);
        for (uint32_t i = 0; i < QV_IPC_REC_OBJ_NUM; ++i) {
            ST_REC_OBJ &stObj = pstInfo->astObj[i];
            if (stObj.ID != iID)
                continue;
            if (stTrack.bEnd == 1)
                QV_IPC_RecReleaseObj(pstRec, &stObj);
            else
                abSeen[i] = 1;
        }
    }
    for (uint32_t i = 0; i < QV_IPC_REC_OBJ_NUM; ++i) {
        ST_REC_OBJ &stObj = pstInfo->astObj[i];
        // This skips free slots, among them those released in the pass above, so a fresh slot does
        // not start with a miss on its counter.
        if (stObj.ID == -1)
            continue;
        // One sighting sets the counter back to 0, so the limit below is about misses in a row and
        // not about their sum.
        if (abSeen[i] != 0)
            stObj.noReceiveCnt = 0;
        else
            ++stObj.noReceiveCnt;
        // The test is strict: an object survives QV_IPC_NO_RECEIVE_MAX missed calls in a row and
        // is released on the next one.
        if (stObj.noReceiveCnt > QV_IPC_NO_RECEIVE_MAX) {
            QV_LOGE("F:%d,ID:%d noReceiveCnt:%d delete\n", pstMot2Rec->uiFrameIndex, stObj.ID,
                    stObj.noReceiveCnt);
            QV_IPC_RecReleaseObj(pstRec, &stObj);
        }
    }
    return 0;
}

// Empties the whole table, free slots included, so each crop buffer ends up blank as well. The
// crop memory itself stays allocated; QV_IPC_DelVtrBuf gives it back.
void QV_IPC_RecClearFinishObj(QV_REC_HANDLE *pstRec)
{
    ST_VHD_INFO *pstInfo = obj_info(pstRec);
    if (pstInfo == nullptr)
        return;
    for (ST_REC_OBJ &stObj : pstInfo->astObj)
        QV_IPC_RecReleaseObj(pstRec, &stObj);
}

// Lists the capture frames that objects in the table still hold. The list is emptied before the
// table is looked at, so a handle without a table yields zero frames rather than those of an
// earlier call. Objects are not compared with each other, so two that hold the same frame give two
// entries.
uint32_t QV_IPC_SetBufFrame(ST_IPC_RESULT *pstOutResult, QV_REC_HANDLE *pstRec)
{
    if (pstOutResult == nullptr)
        return 0;
    pstOutResult->uiBuffFrameNum = 0;
    (void)memset_s(pstOutResult->astBuffFrame, sizeof(pstOutResult->astBuffFrame), 0,
                   sizeof(pstOutResult->astBuffFrame));
    ST_VHD_INFO *pstInfo = obj_info(pstRec);
    if (pstInfo == nullptr)
        return 0;
    for (const ST_REC_OBJ &stObj : pstInfo->astObj) {
        if (stObj.ID == -1 || stObj.stCatchYuv.pucImageData == nullptr)
            continue;
        // Entries 0 to 89 are filled. With 90 in the list the next held frame is logged and the
        // search ends.
        if (pstOutResult->uiBuffFrameNum > 89) {
            QV_LOGE("QV_IPC_SetBufFrame Err\n");
            break;
        }
        // Copies the image descriptor, not the pixels. The entry and the object then refer to the
        // same frame memory.
        pstOutResult->astBuffFrame[pstOutResult->uiBuffFrameNum++] = stObj.stCatchYuv;
    }
    return 0;
}

// Clips by edges rather than by size, so the part inside the picture keeps its place. With a width
// of 1920, x -10 and w 50 become x 0 and w 40. A box wholly outside collapses onto the border: x
// 2000 and w 50 become x 1920 and w 0, so callers may get an empty box.
void QV_IPC_ObjRectRestrict(ST_IVS_RECT *pstRect, int32_t iWidth, int32_t iHeight)
{
    if (pstRect == nullptr)
        return;
    const int32_t x = std::min(std::max<int32_t>(pstRect->x, 0), iWidth);
    const int32_t y = std::min(std::max<int32_t>(pstRect->y, 0), iHeight);
    const int32_t r = std::min(std::max<int32_t>(pstRect->x + pstRect->w, 0), iWidth);
    const int32_t b = std::min(std::max<int32_t>(pstRect->y + pstRect->h, 0), iHeight);
    pstRect->x = static_cast<int16_t>(x);
    pstRect->y = static_cast<int16_t>(y);
    pstRect->w = static_cast<int16_t>(r - x);
    pstRect->h = static_cast<int16_t>(b - y);
}

namespace
{

// A 224 x 224 YUV420SP crop at the given addresses.
void obj_crop_image(ST_DL_IMAGE *pstImg, uint64_t u64Phy, uint8_t *pucVir)
{
    (void)memset_s(pstImg, sizeof(*pstImg), 0, sizeof(*pstImg));
    // The stride equals the width, so rows are packed without padding. Non-motor crops reuse the
    // same buffer with a smaller size and stride, set on copies of this descriptor.
    pstImg->iWidth = QV_IPC_VTR_CROP_W;
    pstImg->iHeight = QV_IPC_VTR_CROP_H;
    pstImg->iWidthStep = QV_IPC_VTR_CROP_W;
    pstImg->iChannels = 3;
    pstImg->iBits = 8;
    pstImg->eType = QV_IMAGE_TYPE_YUV420SP;
    pstImg->u64PhyAddr = u64Phy;
    pstImg->pucImageData = pucVir;
}

// Saturates instead of letting the cast wrap: 40000 becomes 32767, where a plain cast would turn
// it into a negative coordinate.
int16_t obj_sat16(int64_t v)
{
    return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(v, INT16_MIN), INT16_MAX));
}

// The current key-frame score: the score list entry at the key-frame index.
float obj_key_score(const ST_JFR_TRACK *pstTrack)
{
    const int32_t iIdx = pstTrack->iBestFrame;
    // An index outside the score list gives 0. Such a crop can still fill a free slot, but it does
    // not push out one with a positive score.
    if (iIdx < 0 || iIdx >= static_cast<int32_t>(sizeof(pstTrack->afFrameConf) / sizeof(float)))
        return 0.0f;
    return pstTrack->afFrameConf[iIdx];
}

// Types 1 to 5 count as vehicles here and 6 to 9 as non-motor. Type 0 and anything above 9 belong
// to neither group, and QV_IPC_VtrUpdate skips them.
bool obj_is_vehicle(uint32_t enType)
{
    return enType >= 1 && enType <= 5;
}

bool obj_is_nmv(uint32_t enType)
{
    return enType >= 6 && enType <= 9;
}

} // namespace

// Takes one block for the whole table and cuts it up object by object: crop k of slot n starts at
// (n * QV_IPC_REC_CROP_NUM + k) * QV_IPC_VTR_CROP_SIZE. The block is recorded in stCropBuf for the
// later flush and free. That record has room for one block, so a handle uses either this function
// or QV_IPC_CreateSingleVtrBuf, and frees the old block before creating again. If the allocation
// fails, nothing has been changed.
uint32_t QV_IPC_CreateVtrInfo(QV_REC_HANDLE *pstRec)
{
    ST_VHD_INFO *pstInfo = obj_info(pstRec);
    if (pstInfo == nullptr)
        return QV_ERR_NULL_PTR;
    const uint32_t uiSize = QV_IPC_REC_OBJ_NUM * QV_IPC_REC_CROP_NUM * QV_IPC_VTR_CROP_SIZE;
    uint64_t u64Phy = 0;
    void *pVir = nullptr;
    const uint32_t ret = QV_CMB_MALLOC(&u64Phy, &pVir, uiSize, obj_fd(pstRec));
    if (ret != 0) {
        QV_LOGE("alloc resizeBuf NULL\n");
        return ret;
    }
    ST_IPC_REC_CROP_BUF &stBuf = pstRec->stCom.stCropBuf;
    stBuf.pVirAddr = pVir;
    stBuf.u64PhyAddr = u64Phy;
    stBuf.uiSize = uiSize;
    stBuf.uiCropPerObj = QV_IPC_REC_CROP_NUM;
    uint8_t *pucVir = static_cast<uint8_t *>(pVir);
    uint32_t uiOff = 0;
    for (ST_REC_OBJ &stObj : pstInfo->astObj) {
        for (ST_REC_CROP &stCrop : stObj.astCropSlot) {
            // The same offset is added to both bases, so the physical and the virtual address of a
            // descriptor name the same byte.
            obj_crop_image(&stCrop.stImg, u64Phy + uiOff, pucVir + uiOff);
            uiOff += QV_IPC_VTR_CROP_SIZE;
        }
    }
    return 0;
}

// Allocates one crop for the whole handle and ties it to stSingleCrop. The per-object crop slots
// get no memory from it, and uiCropPerObj is left as it was. It shares the stCropBuf record with
// QV_IPC_CreateVtrInfo.
uint32_t QV_IPC_CreateSingleVtrBuf(QV_REC_HANDLE *pstRec)
{
    ST_VHD_INFO *pstInfo = obj_info(pstRec);
    if (pstInfo == nullptr)
        return QV_ERR_NULL_PTR;
    uint64_t u64Phy = 0;
    void *pVir = nullptr;
    const uint32_t ret = QV_CMB_MALLOC(&u64Phy, &pVir, QV_IPC_VTR_CROP_SIZE, obj_fd(pstRec));
    if (ret != 0) {
        QV_LOGE("alloc resizeBuf NULL\n");
        return ret;
    }
    ST_IPC_REC_CROP_BUF &stBuf = pstRec->stCom.stCropBuf;
    stBuf.pVirAddr = pVir;
    stBuf.u64PhyAddr = u64Phy;
    stBuf.uiSize = QV_IPC_VTR_CROP_SIZE;
    obj_crop_image(&pstInfo->stSingleCrop, u64Phy, static_cast<uint8_t *>(pVir));
    return 0;
}

// Frees whichever block stCropBuf records and clears the record, so a second call does nothing.
// The descriptors in the object table are not touched and still hold addresses in the freed block;
// crops may not be used again until a new create has run.
uint32_t QV_IPC_DelVtrBuf(QV_REC_HANDLE *pstRec)
{
    if (pstRec == nullptr)
        return 0;
    ST_IPC_REC_CROP_BUF &stBuf = pstRec->stCom.stCropBuf;
    if (stBuf.u64PhyAddr != 0 && stBuf.pVirAddr != nullptr) {
        QV_CMB_FREE(stBuf.u64PhyAddr, stBuf.pVirAddr, stBuf.uiSize, obj_fd(pstRec));
        stBuf.u64PhyAddr = 0;
        stBuf.pVirAddr = nullptr;
        stBuf.uiSize = 0;
    }
    return 0;
}

// Orders by falling score for qsort, so the best crop comes first and the weakest last. Equal
// scores compare as 0, and qsort promises no particular order for them.
int32_t QV_IPC_VtrSortCropImg(const void *a, const void *b)
{
    const float fA = static_cast<const ST_REC_CROP *>(a)->fScore;
    const float fB = static_cast<const ST_REC_CROP *>(b)->fScore;
    if (fA < fB)
        return 1;
    if (fA > fB)
        return -1;
    return 0;
}

// Cuts the track's box out of the source picture into one of the object's crop slots. While there
// is room the crop is added; after that it replaces the last slot, and only with a higher score.
// The last slot is the weakest because QV_IPC_VtrUpdate sorts after each success, so a new caller
// would have to sort too. A crop refused for its score returns 0, the same as one that was stored.
uint32_t QV_IPC_VtrUpdateKeyFrame(QV_REC_HANDLE *pstRec, ST_REC_OBJ *pstObj, const ST_JFR_TRACK *pstTrack,
                                  const ST_DL_IMAGE *pstSrc, int32_t iSrcWidth, int32_t iSrcHeight)
{
    if (pstRec == nullptr || pstObj == nullptr || pstTrack == nullptr || pstSrc == nullptr)
        return QV_ERR_NULL_PTR;
    const int32_t iMotW = pstRec->stCom.iMotWidth;
    const int32_t iMotH = pstRec->stCom.iMotHeight;
    // Both tracking sizes are divisors in the scaling below, so a zero is turned away here with
    // its own message.
    if (iMotW == 0) {
        QV_LOGE("iMotWidth is 0\n");
        return QV_IPC_ERR_REC_SIZE;
    }
    if (iMotH == 0) {
        QV_LOGE("iMotHeight is 0\n");
        return QV_IPC_ERR_REC_SIZE;
    }
    const float fScore = obj_key_score(pstTrack);
    // Crops per object as the Rec create set them (0: the full 3).
    const uint32_t uiPerObj = pstRec->stCom.stCropBuf.uiCropPerObj;
    // A setting outside 1 to QV_IPC_REC_CROP_NUM falls back to the full number, so the slot index
    // chosen next stays inside the array.
    const uint32_t uiCap = uiPerObj >= 1 && uiPerObj <= QV_IPC_REC_CROP_NUM ? uiPerObj : QV_IPC_REC_CROP_NUM;
    const bool bFree = pstObj->iCropNum < uiCap;
    // With a cap of 3 and one crop stored, slot 1 is filled next. With 3 stored, slot 2 is the
    // candidate for replacement.
    ST_REC_CROP *pstCrop = bFree ? &pstObj->astCropSlot[pstObj->iCropNum] : &pstObj->astCropSlot[uiCap - 1];
    // On equal scores the older crop stays, and the resize is saved.
    if (!bFree && !(pstCrop->fScore < fScore))
        return 0;

    ST_DL_IMAGE stDst;
    // The size is changed on a local copy that still points at the slot's buffer. The slot's own
    // descriptor keeps the vehicle size, so the slot can serve either kind of object later;
    // readers of non-motor crops set the small size again on their side.
    if (memcpy_s(&stDst, sizeof(stDst), &pstCrop->stImg, sizeof(pstCrop->stImg)) != 0) {
        QV_LOGE("memcpy_s dstImg error\n");
        return QV_ERR_PARAM_INVALID;
    }
    if (obj_is_nmv(pstTrack->enTrackType)) {
        stDst.iWidth = QV_IPC_NMV_CROP_W;
        stDst.iHeight = QV_IPC_NMV_CROP_W;
        stDst.iWidthStep = QV_IPC_NMV_CROP_W;
    }

    const ST_JFR_CORNERS &c = pstTrack->stTrackRect;
    ST_IVS_RECT stRect;
    // Track corners are in tracking resolution and are scaled to the source picture. For a
    // tracking width of 960 and a source width of 1920, x1 = 100 becomes 200. Multiplying first
    // keeps the fraction that an early division would lose, and 64 bits leave room for the
    // product.
    stRect.x = obj_sat16(static_cast<int64_t>(c.x1) * iSrcWidth / iMotW);
    stRect.y = obj_sat16(static_cast<int64_t>(c.y1) * iSrcHeight / iMotH);
    stRect.w = obj_sat16(static_cast<int64_t>(c.x2 - c.x1) * iSrcWidth / iMotW);
    stRect.h = obj_sat16(static_cast<int64_t>(c.y2 - c.y1) * iSrcHeight / iMotH);
    ST_JFR_SIZE stSize = {iSrcWidth, iSrcHeight};
    QV_IPC_RectRestrict(stSize, &stRect);
    // A box with no width or height left cannot be resized, so the call ends here with the slot,
    // its score and the crop count unchanged.
    if (stRect.w < 1 || stRect.h <= 0) {
        QV_LOGE("vtrRect error[%dx%d]\n", stRect.w, stRect.h);
        return QV_IPC_ERR_VTR_RECT;
    }

    const uint32_t ret = QV_RSZ_RoiResize(pstSrc, &stRect, &stDst, 1);
    if (ret != 0) {
        QV_LOGE("QV_RSZ_RoiResize error: 0x%x\n", ret);
        return ret;
    }
    // Score and count change only after the resize has succeeded, so a failed crop is not counted
    // as stored.
    pstCrop->fScore = fScore;
    if (bFree)
        ++pstObj->iCropNum;
    QV_LOGD("ID:%d rec[%dx%d %dx%d]\n", pstObj->ID, stRect.x, stRect.y, stRect.w, stRect.h);
    return 0;
}

// Feeds the frame's key tracks into the crop slots of objects already in the table; no object is
// created here. A failure on one track does not stop the loop, and the value returned belongs to
// the last track that reached the crop step. The crop memory is flushed once at the end instead of
// once per crop.
uint32_t QV_IPC_VtrUpdate(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pastTracks,
                          uint32_t uiNum, int32_t iSrcWidth, int32_t iSrcHeight)
{
    if (pstRec == nullptr || pstSrc == nullptr || (pastTracks == nullptr && uiNum != 0))
        return QV_ERR_NULL_PTR;
    if (pstRec->stCom.iMotWidth == 0 || pstRec->stCom.iMotHeight == 0) {
        QV_LOGE("pRec->iMotWidth:%d, pRec->iMotHeight:%d\n", pstRec->stCom.iMotWidth,
                pstRec->stCom.iMotHeight);
        return QV_IPC_ERR_REC_SIZE;
    }
    const uint32_t enChn = pstRec->stCom.enChannelType;
    const uint32_t uiCount = std::min<uint32_t>(uiNum, QV_JFR_MAX_TRACK);
    uint32_t ret = 0;
    bool bChanged = false;
    for (uint32_t t = 0; t < uiCount; ++t) {
        const ST_JFR_TRACK &stTrack = pastTracks[t];
        const uint32_t enType = stTrack.enTrackType;
        if (obj_is_vehicle(enType)) {
            // A vehicle track needs the key flag. An ended one is passed over except on channel
            // type 7, where its crop is still taken.
            if (stTrack.bVtrKey == 0 || (enChn != 7 && stTrack.bEnd == 1))
                continue;
        } else if (obj_is_nmv(enType)) {
            // Non-motor crops are gathered on channel types 0 and 1 only, and not from a track
            // that has ended.
            if ((enChn != 0 && enChn != 1) || stTrack.bVtrKey == 0 || stTrack.bEnd == 1)
                continue;
        } else {
            continue;
        }
        const int32_t iID = static_cast<int32_t>(stTrack.iTrackID);
        ST_REC_OBJ *pstObj = QV_IPC_RecFindObj(pstRec, iID, 0);
        if (pstObj == nullptr) {
            QV_LOGE("QV_IPC_RecFindObj ID:%d error\n", iID);
            continue;
        }
        ret = QV_IPC_VtrUpdateKeyFrame(pstRec, pstObj, &stTrack, pstSrc, iSrcWidth, iSrcHeight);
        if (ret == 0) {
            // Sorting moves whole slots, so each buffer descriptor travels with its score.
            // Afterwards slot order no longer follows the layout of the block, which is why code
            // has to reach a crop through its descriptor and not by computing an offset.
            const uint32_t uiSort = std::min<uint32_t>(pstObj->iCropNum, QV_IPC_REC_CROP_NUM);
            std::qsort(pstObj->astCropSlot, uiSort, sizeof(ST_REC_CROP),
                       [](const void *a, const void *b) -> int { return QV_IPC_VtrSortCropImg(a, b); });
        }
        // Set for each track that got as far as the crop step, even if its crop was refused, so
        // the flush can run with nothing new in memory.
        bChanged = true;
    }
    const ST_IPC_REC_CROP_BUF &stBuf = pstRec->stCom.stCropBuf;
    if (bChanged && stBuf.pVirAddr != nullptr)
        QV_KERA_FlushCache(stBuf.u64PhyAddr, stBuf.pVirAddr, stBuf.uiSize, obj_fd(pstRec));
    return ret;
}

// ---- Plate and vehicle-type keys and the fusion input

namespace
{

constexpr uint32_t kKeyVtrBit = 0x2u;      // Rec enable bit of the vehicle-type recogniser
constexpr uint32_t kKeyVehHeadBit = 0x20u; // channels that rate vehicles by the second model
// Stands in for a brand in two places: the entry of a vehicle without a type result, and brands
// 3452 and 3453 on types 7 to 11.
constexpr int32_t kKeyPlaceholderBrand = 4102;
constexpr uint32_t kKeyItsVideoRuleModel = 5; // ITS pictures of this model type keep as video does
// A percentage, compared with "at least" after truncation: 0.70 passes and 0.699 becomes 69 and
// fails.
constexpr int32_t kKeyKeepMin = 70;
// The average confidence given to a plate with a non-zero state class under the ITS picture rule,
// whatever the reader reported.
constexpr float kKeyItsAuxConf = 0.6f;
// Factor by which the vehicle box grows downwards before plate reading on ITS channels.
constexpr float kKeyItsStretch = 1.2f;
constexpr float kKeyVehFlagConf = 0.9f;
// A head has to beat this percentage to count. It is also the confidence reported together with
// kind 0 when no head does.
constexpr int32_t kKeySpecialStart = 60;
// Brands 4128 and 1572 have to lie strictly above this percentage to set a special kind; exactly
// 80 is not enough.
constexpr int32_t kKeyBrandSpecialMin = 80;

// Recogniser colour index -> colour code.
constexpr uint32_t key_auiColor[] = {9, 7, 8, 2, 6, 11, 4, 10, 5, 14, 1, 3, 12, 13};

// Recogniser type index -> vehicle type code in video and in pictures;
// indexes not listed give 0.
struct KeyTypeCode {
    int32_t iIndex;
    uint32_t uiVideo;
    uint32_t uiPicture;
};
// Video and picture codes differ in three rows: index 6 gives 7 or 26, index 26 gives 0 or 26, and
// index 120 gives 11 or 120. Index 120 is also what QV_IPC_VehVtrKeyProc writes for non-motor
// tracks, so these reach the fusion as type 11.
constexpr KeyTypeCode key_astType[] = {
    {0, 1, 1},  {1, 2, 2},  {2, 3, 3},  {3, 4, 4},  {4, 5, 5},   {5, 6, 6},      {6, 7, 26},
    {7, 1, 1},  {8, 2, 2},  {9, 3, 3},  {10, 4, 4}, {11, 6, 6},  {12, 1, 1},     {13, 2, 2},
    {14, 3, 3}, {15, 4, 4}, {16, 6, 6}, {17, 7, 7}, {26, 0, 26}, {120, 11, 120},
};

// Special-vehicle heads of the second model: triples 1 to 4 rate the
// special kinds 1 to 4, triple 5 the vehicle head.
constexpr uint32_t kKeyVehHead = 4;
// Order matters on a tie, since a later head must be strictly better to win. The video order
// leaves out kind 4, so that kind can come from the heads only for pictures.
constexpr uint32_t key_auiHeadOrderVideo[] = {1, 3, 2};
constexpr uint32_t key_auiHeadOrderPicture[] = {1, 3, 2, 4};

int32_t as_i32(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// trunc(v x 100) in single precision.
int32_t pct100(float v)
{
    // The product is rounded to single precision before it is cut. 0.7f lies slightly below 0.7,
    // yet the product rounds to 70.0 and gives 70; the same step in double would give 69 and fail
    // a limit of 70.
    return static_cast<int32_t>(v * 100.0f);
}

uint32_t key_color(int32_t iIndex)
{
    // The table has 14 codes. A negative index or one of 14 and above gives 0, while index 0 gives
    // colour 9.
    if (iIndex < 0 || iIndex >= static_cast<int32_t>(sizeof(key_auiColor) / sizeof(key_auiColor[0])))
        return 0;
    return key_auiColor[iIndex];
}

// Returns null for an index that is not listed, which both callers turn into type code 0.
const KeyTypeCode *key_type(int32_t iIndex)
{
    for (const KeyTypeCode &stCode : key_astType) {
        if (stCode.iIndex == iIndex)
            return &stCode;
    }
    return nullptr;
}

uint32_t key_video_type(int32_t iIndex)
{
    const KeyTypeCode *p = key_type(iIndex);
    return p == nullptr ? 0 : p->uiVideo;
}

uint32_t key_picture_type(int32_t iIndex)
{
    const KeyTypeCode *p = key_type(iIndex);
    return p == nullptr ? 0 : p->uiPicture;
}

bool key_is_its(uint32_t enType)
{
    return enType == 7 || enType == 15;
}

// For these type indexes a special kind is suppressed wherever it came from, the brand or the
// heads.
bool key_is_light_type(int32_t iType)
{
    return iType >= 7 && iType <= 11;
}

// Maps five brand codes onto two others and passes the rest through. It is applied when
// QV_IPC_VtrForceConv finds that the plate calls for it.
int32_t key_force_brand(int32_t iBrand)
{
    if (iBrand == 2970 || iBrand == 1831)
        return 3386;
    if (iBrand == 3293 || iBrand == 1241 || iBrand == 1)
        return 2822;
    return iBrand;
}

// Brand code and brand-derived special kind of one recogniser result.
struct KeyBrand {
    int32_t iBrand;
    uint32_t uiKind; // 0: none
    int32_t iConf;
};

// Settles the brand and the special kind from one result. Type 15 is given brand 3852 whatever was
// recognised. Brands 3452 and 3453 set kind 1 at any confidence, while 4128 and 1572 set kinds 6
// and 5 only above 80 percent. For example, type 3 with brand 4128 at 0.80 keeps the brand but
// gets kind 0.
KeyBrand key_brand(const ST_VTR_ATTR &stAttr)
{
    const int32_t iType = stAttr.veh_Type.iIndex;
    const int32_t iIndex = stAttr.brandType.iIndex;
    const int32_t iConf = pct100(stAttr.brandType.fConf);
    KeyBrand stOut = {iType == 15 ? 3852 : iIndex, 0, 0};
    if (iIndex == 3452 || iIndex == 3453) {
        stOut.uiKind = 1;
        stOut.iConf = iConf;
        if (key_is_light_type(iType))
            stOut.iBrand = kKeyPlaceholderBrand;
    } else if (iIndex == 4128 && iConf > kKeyBrandSpecialMin) {
        stOut.uiKind = 6;
        stOut.iConf = iConf;
    } else if (iIndex == 1572 && iConf > kKeyBrandSpecialMin) {
        stOut.uiKind = 5;
        stOut.iConf = iConf;
    }
    // Comes last because it overrides the choices above. Type 8 with brand 3452 at 0.95 first gets
    // kind 1 and the placeholder brand; here the kind and its confidence go back to 0, and the
    // placeholder stays.
    if (key_is_light_type(iType)) {
        stOut.uiKind = 0;
        stOut.iConf = 0;
    }
    return stOut;
}

// The special kind of the heads, in the given order, from kind 0 and 60.
template <size_t N>
void key_special_heads(const ST_SVR_RESULT &stSvr, const uint32_t (&auiOrder)[N], uint32_t *puiKind,
                       int32_t *piConf)
{
    uint32_t uiKind = 0;
    int32_t iConf = kKeySpecialStart;
    for (uint32_t uiHeadKind : auiOrder) {
        const ST_SVR_CLS &stHead = stSvr.astSvr[uiHeadKind - 1];
        const int32_t iHeadConf = pct100(stHead.fConf);
        // Equal confidences keep the earlier head. In video order, with kind 1 at 65, kind 3 at 80
        // and kind 2 at 80, the result is kind 3 at 80. If no head is set and above 60, kind 0 is
        // returned with confidence 60.
        if (stHead.iIndex == 1 && iHeadConf > iConf) {
            uiKind = uiHeadKind;
            iConf = iHeadConf;
        }
    }
    *puiKind = uiKind;
    *piConf = iConf;
}

// Hands out the next vehicle entry, zeroed, and raises the count. It does not check for room, so
// key_veh_full has to be asked right before. Entries live in a fixed array and do not move, so a
// pointer stays good across later appends.
ST_FUSE_VEHICLE *key_append(ST_FUSE_INPUT *pstFuse)
{
    ST_FUSE_VEHICLE *pstVeh = &pstFuse->stTgt.astVeh[pstFuse->stTgt.iNum];
    (void)memset_s(pstVeh, sizeof(*pstVeh), 0, sizeof(*pstVeh));
    pstFuse->stTgt.iNum++;
    return pstVeh;
}

bool key_veh_full(const ST_FUSE_INPUT *pstFuse)
{
    return pstFuse->stTgt.iNum >= QV_FUSE_MAX_VEH;
}

// Widens the ID with its sign. QV_IPC_VehFuseOutput casts the 64-bit value back to 32 bits to find
// the object again.
uint64_t key_id(const ST_REC_OBJ *pstObj)
{
    return static_cast<uint64_t>(static_cast<int64_t>(pstObj->ID));
}

void key_attr_entry_head(ST_FUSE_VEHICLE *pstVeh, const ST_REC_OBJ *pstObj, const ST_JFR_TRACK *pstTrack)
{
    // Type entries carry no vehicle box of their own and get this fixed 1 x 1 box. The real key
    // box travels in the plate entry.
    pstVeh->stVehRect = ST_IVS_RECT{1, 1, 1, 1};
    pstVeh->ullID = key_id(pstObj);
    // The number of plate keys handled for this object so far, which lets a type entry be weighed
    // against the plate entries sent before it.
    pstVeh->iLprKeyNum = as_i32(pstObj->uiLprKeyNum);
    pstVeh->bVehKey = 1;
    pstVeh->iDirection = as_i32(pstObj->uiDirection);
    pstVeh->bFinish = as_i32(pstTrack->bEnd);
}

} // namespace

// The placeholder entry of a vehicle without a type.
static void QV_IPC_FuseConvFakeVtr(ST_FUSE_INPUT *pstFuse, const ST_REC_OBJ *pstObj,
                                   const ST_JFR_TRACK *pstTrack)
{
    if (key_veh_full(pstFuse)) {
        QV_LOGW("stTgt.iNum >= Max NUM:%d", QV_FUSE_MAX_VEH);
        return;
    }
    ST_FUSE_VEHICLE *pstVeh = key_append(pstFuse);
    key_attr_entry_head(pstVeh, pstObj, pstTrack);
    // One placeholder means one type key. The confidences stay at zero from key_append, while the
    // finish flag set above still carries the end of the track into the fusion.
    pstVeh->iVtrKeyNum = 1;
    pstVeh->iVehType = kKeyPlaceholderBrand;
}

// One type entry per recogniser result, with the special kind of the vehicle.
static void QV_IPC_FuseConvVtr(ST_FUSE_INPUT *pstFuse, const ST_VTR_RESULT *pstVtr, ST_REC_OBJ *pstObj,
                               const ST_JFR_TRACK *pstTrack)
{
    if (key_veh_full(pstFuse)) {
        QV_LOGW("stTgt.iNum >= Max NUM:%d", QV_FUSE_MAX_VEH);
        return;
    }
    const uint32_t uiNum = pstVtr->uiVtrNum < QV_VTR_MAX_RESULT ? pstVtr->uiVtrNum : QV_VTR_MAX_RESULT;
    // From here on the count stands for recogniser results instead of stored crops.
    // QV_IPC_Filter_Tricycle uses it to know how many of the per-result votes saved below it
    // should add up.
    pstObj->iCropNum = pstVtr->uiVtrNum;
    ST_FUSE_VEHICLE *pstFirst = nullptr;
    bool bLight = false;
    bool bBrandKind = false;
    for (uint32_t i = 0; i < uiNum; ++i) {
        // Asked again for each result, since each one takes an entry and the table may fill half
        // way through.
        if (key_veh_full(pstFuse)) {
            QV_LOGW("stTgt.iNum >= Max NUM:%d", QV_FUSE_MAX_VEH);
            break;
        }
        const ST_VTR_ATTR &stAttr = pstVtr->astVtrResult[i];
        ST_FUSE_VEHICLE *pstVeh = key_append(pstFuse);
        // The first entry is remembered because the special kind of the whole vehicle is corrected
        // there after the loop.
        if (pstFirst == nullptr)
            pstFirst = pstVeh;
        key_attr_entry_head(pstVeh, pstObj, pstTrack);
        // The score word carries the recogniser's caller word of the result.
        static_assert(sizeof(pstVeh->fDetConf) == sizeof(pstVtr->auiUser[i]), "score word");
        (void)memcpy_s(&pstVeh->fDetConf, sizeof(pstVeh->fDetConf), &pstVtr->auiUser[i],
                       sizeof(pstVtr->auiUser[i]));
        // The total reported by the recogniser, the same in each entry, even if the table fills
        // before all of them are written.
        pstVeh->iVtrKeyNum = as_i32(pstVtr->uiVtrNum);
        pstVeh->uiMainColor = key_color(stAttr.brand_color.iIndex);
        pstVeh->fMainColorConfCopy = stAttr.brand_color.fConf;
        pstVeh->uiViceColor = key_color(stAttr.vice_color.iIndex);
        pstVeh->fViceColorConfCopy = stAttr.vice_color.fConf;
        pstVeh->fMainColorConf = stAttr.brand_color.fConf;
        pstVeh->fViceColorConf = stAttr.vice_color.fConf;
        const int32_t iType = stAttr.veh_Type.iIndex;
        // The video code is used, in which index 120 becomes 11. QV_IPC_VehOutputResult later
        // recognises a motorbike by that type.
        pstVeh->iWordA = as_i32(key_video_type(iType));
        pstVeh->iWordE = pstVeh->iWordA;
        pstVeh->iWordF = pct100(stAttr.veh_Type.fConf);
        pstVeh->iWordG = stAttr.head_tail.iIndex;
        const KeyBrand stBrand = key_brand(stAttr);
        pstVeh->iVehType = stBrand.iBrand;
        pstVeh->uiVehTypeConf = static_cast<uint32_t>(pct100(stAttr.brandType.fConf));
        pstVeh->iWordC = as_i32(stBrand.uiKind);
        pstVeh->iWordD = stBrand.iConf;
        bBrandKind = bBrandKind || stBrand.uiKind != 0;
        bLight = bLight || key_is_light_type(iType);
        // These votes do not go into the fusion input. They stay on the object until the output
        // step decides whether it is a vehicle at all.
        pstObj->auiThreeType[i] = static_cast<uint32_t>(stAttr.three_type.iIndex);
        pstObj->afThreeConf[i] = stAttr.three_type.fConf;
        pstObj->auiVehOrNo[i] = static_cast<uint32_t>(stAttr.veh_or_no.iIndex);
        pstObj->afVehOrNoConf[i] = stAttr.veh_or_no.fConf;
    }
    if (pstFirst == nullptr)
        return;
    // One result of a light type is enough to clear the special kind on the first entry, even if
    // another result supplied it. With type 3 and brand 3452 first and type 8 second, the first
    // entry loses its kind 1.
    if (bLight) {
        pstFirst->iWordC = 0;
        pstFirst->iWordD = 0;
        return;
    }
    // A kind found from a brand is left where key_brand put it. The heads are consulted only if no
    // result gave one.
    if (bBrandKind)
        return;
    uint32_t uiKind = 0;
    int32_t iConf = 0;
    key_special_heads(pstVtr->stSvrResult, key_auiHeadOrderVideo, &uiKind, &iConf);
    pstFirst->iWordC = as_i32(uiKind);
    pstFirst->iWordD = iConf;
}

// Reads plates inside the object's key box and marks each valid one as kept or not. The caller
// supplies an array of QV_IPC_LPR_SLOT_NUM results and should zero it, as only the text fields are
// cleared here. The object itself is not changed.
uint32_t QV_IPC_LprProcess(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstImg, const ST_REC_OBJ *pstObj,
                           ST_LPR_RESULT astResult[QV_IPC_LPR_SLOT_NUM], uint32_t *puiNum, uint32_t bMulti,
                           uint32_t uiReader)
{
    if (pstRec == nullptr || pstImg == nullptr || pstObj == nullptr || astResult == nullptr ||
        puiNum == nullptr) {
        QV_LOGE("QV_IPC_LprProcess param is null\n");
        return QV_ERR_NULL_PTR;
    }
    const ST_IPC_REC_COMMON &stCom = pstRec->stCom;
    for (uint32_t i = 0; i < QV_IPC_LPR_SLOT_NUM; ++i)
        (void)memset_s(astResult[i].lprUtf8, sizeof(astResult[i].lprUtf8), 0, sizeof(astResult[i].lprUtf8));
    ST_LPR_INPUT stInput;
    (void)memset_s(&stInput, sizeof(stInput), 0, sizeof(stInput));
    stInput.stSrcImg = *pstImg;
    stInput.uiID = static_cast<uint32_t>(pstObj->ID);
    stInput.stVehRect = pstObj->stKeyRect;
    const bool bIts = key_is_its(stCom.enChannelType);
    if (bIts) {
        stInput.multi = bMulti;
        ST_IVS_RECT &r = stInput.stVehRect;
        const int32_t iH = static_cast<int32_t>(kKeyItsStretch * static_cast<float>(r.h));
        // The box grows by a fifth at the bottom but stops at the picture's edge. With y 900, h
        // 200 and 1080 rows, 240 would end at 1140, so the height becomes 180.
        r.h = static_cast<int16_t>(r.y + iH < pstImg->iHeight ? iH : pstImg->iHeight - r.y);
    }
    // Reader 1 selects the motorbike plate reader; any other value takes the main one.
    QV_LPR_HANDLE *pLpr = uiReader == 1 ? stCom.pMotoLprHandle : stCom.pLprHandle;
    *puiNum = 0;
    const uint32_t ret = QV_REC_LprProcess(pLpr, &stInput, astResult, puiNum);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprProcess error\n");
        return ret;
    }
    const uint32_t uiNum = *puiNum < QV_IPC_LPR_SLOT_NUM ? *puiNum : QV_IPC_LPR_SLOT_NUM;
    // ITS channels follow the picture rule below unless their model type is 5, which puts them
    // under the same rule as video.
    const bool bItsRule = bIts && stCom.ModelType != kKeyItsVideoRuleModel;
    for (uint32_t i = 0; i < uiNum; ++i) {
        ST_LPR_RESULT &stLpr = astResult[i];
        if (stLpr.bValid == 0)
            continue;
        // Taken before either rule overwrites the average, so the keep decision rests on what the
        // reader reported.
        const int32_t c = pct100(stLpr.avgConf);
        if (bItsRule) {
            // Under the picture rule a plate that is not kept still has its character confidences.
            // One with a non-zero state class gets the fixed average of 0.6, and one that merely
            // scored too low keeps its own average.
            stLpr.bKeep = c >= kKeyKeepMin && stLpr.stateClass == 0 ? 1 : 0;
            if (stLpr.stateClass != 0) {
                stLpr.avgConf = kKeyItsAuxConf;
                stLpr.auxIndex = 0;
            }
        } else if (c >= kKeyKeepMin && stLpr.stateClass == 0) {
            stLpr.bKeep = 1;
        } else {
            (void)memset_s(stLpr.charConf, sizeof(stLpr.charConf), 0, sizeof(stLpr.charConf));
            // Under the video rule a plate that fails loses its average and character confidences
            // but keeps its text, so it still goes into the fusion, without any confidence behind
            // it.
            stLpr.avgConf = 0.0f;
            stLpr.bKeep = 0;
        }
    }
    return 0;
}

// Adds the valid plates to the plate list and then one vehicle entry for the key frame, which is
// added even if no plate was read. The results are edited in place: they receive the object's ID
// and lose their second plate index. When the array is not null its first element is read even for
// a count of 0, so it must hold at least one zeroed result.
void QV_IPC_FuseConvLpr(ST_FUSE_INPUT *pstFuse, ST_LPR_RESULT *pastLpr, uint32_t uiNum,
                        const ST_REC_OBJ *pstObj, uint32_t uiState)
{
    if (pstFuse == nullptr || pstObj == nullptr || (pastLpr == nullptr && uiNum != 0)) {
        QV_LOGE("QV_IPC_FuseConvLpr param is null\n");
        return;
    }
    for (uint32_t i = 0; i < uiNum; ++i) {
        ST_LPR_RESULT &stLpr = pastLpr[i];
        if (stLpr.bValid != 1)
            continue;
        stLpr.plateIndex2 = 0;
        stLpr.plateIndex2Conf = 0.0f;
        stLpr.uiID = key_id(pstObj);
        // A full plate list ends the call before the vehicle entry is added, so this key frame
        // then leaves no entry in the vehicle table.
        if (pstFuse->iLprNum >= QV_FUSE_MAX_LPR) {
            QV_LOGW("stFuseImg.stTgt.iNum >= Max NUM:%d", QV_FUSE_MAX_LPR);
            return;
        }
        pstFuse->astLpr[pstFuse->iLprNum++] = stLpr;
    }
    if (key_veh_full(pstFuse)) {
        QV_LOGW("stTgt.iNum >= Max NUM:%d", QV_FUSE_MAX_VEH);
        return;
    }
    ST_FUSE_VEHICLE *pstVeh = key_append(pstFuse);
    pstVeh->stVehRect = pstObj->stKeyRect;
    pstVeh->fDetConf = pstObj->fSnapConf;
    if (pastLpr != nullptr) {
        pstVeh->uiLprDetConf = static_cast<uint32_t>(pastLpr[0].iDetConf);
        pstVeh->fLprConf = pastLpr[0].avgConf;
    }
    pstVeh->ullID = key_id(pstObj);
    pstVeh->bLprKey = 1;
    // -1 marks what a plate entry does not supply: both key counts and the vehicle type. Type
    // entries carry real counts there instead.
    pstVeh->iLprKeyNum = -1;
    pstVeh->iVtrKeyNum = -1;
    pstVeh->iWordA = as_i32(pstObj->eClsType);
    pstVeh->iVehType = -1;
    pstVeh->iWordE = as_i32(pstObj->eClsType);
    pstVeh->bFinish = as_i32(uiState);
    pstFuse->iLprTrackNum++;
}

// Runs the type recogniser on the crops collected over the object's life and passes the results to
// the fusion. If the recogniser is switched off or fails, a placeholder entry goes in, so the
// fusion still learns that the track has finished. It also updates bVehFlag, which later decides
// whether the window analysis may run.
void QV_IPC_VehVtrKeyProc(QV_IPC_HANDLE *pstChn, const ST_LPR_RESULT *pstFirstLpr, ST_REC_OBJ *pstObj,
                          const ST_JFR_TRACK *pstTrack, ST_FUSE_INPUT *pstFuse)
{
    if (pstChn == nullptr || pstChn->pRecHandle == nullptr || pstObj == nullptr || pstTrack == nullptr ||
        pstFuse == nullptr) {
        QV_LOGE("QV_IPC_VehVtrKeyProc param is null\n");
        return;
    }
    QV_REC_HANDLE *pstRec = pstChn->pRecHandle;
    if ((pstRec->stCom.enableFlag & kKeyVtrBit) == 0) {
        QV_IPC_FuseConvFakeVtr(pstFuse, pstObj, pstTrack);
        return;
    }
    ST_VTR_INPUT stInput;
    (void)memset_s(&stInput, sizeof(stInput), 0, sizeof(stInput));
    const uint32_t uiCrop = pstObj->iCropNum < QV_IPC_REC_CROP_NUM ? pstObj->iCropNum : QV_IPC_REC_CROP_NUM;
    stInput.uiVtrNum = uiCrop;
    for (uint32_t i = 0; i < uiCrop; ++i)
        stInput.astImage[i] = pstObj->astCropSlot[i].stImg;
    ST_VTR_RESULT stVtr;
    (void)memset_s(&stVtr, sizeof(stVtr), 0, sizeof(stVtr));
    const uint32_t ret = QV_REC_VtrProcess(pstRec->stCom.pVtrHandle, &stInput, &stVtr);
    if (ret != 0) {
        QV_LOGE("Ch_Type:%d,C:%d,QV_REC_VtrProcess error %d\n", as_i32(pstChn->enChannelType),
                as_i32(pstChn->uiChnIndex), as_i32(ret));
        QV_IPC_FuseConvFakeVtr(pstFuse, pstObj, pstTrack);
        return;
    }
    const uint32_t uiNum = stVtr.uiVtrNum < QV_VTR_MAX_RESULT ? stVtr.uiVtrNum : QV_VTR_MAX_RESULT;
    // A non-motor track gets this far only with motorbike detection on. Its recognised type is
    // replaced by index 120, which the code table turns into fused type 11.
    if (QV_IPC_AlgCfg(pstChn)->DetMoto != 0 && pstTrack->enTrackType == QV_DET_CLASS_NONMOTOR) {
        for (uint32_t i = 0; i < uiNum; ++i)
            stVtr.astVtrResult[i].veh_Type.iIndex = 120;
    }
    // Has to run before the conversion below, because key_brand derives the brand and the special
    // kind from the index that may be rewritten here.
    if (pstFirstLpr != nullptr)
        QV_IPC_VtrForceConv(&stVtr, pstFirstLpr->plateIndex, static_cast<uint32_t>(pstFirstLpr->charNum));
    QV_IPC_FuseConvVtr(pstFuse, &stVtr, pstObj, pstTrack);

    if ((pstChn->enableFlag & kKeyVehHeadBit) != 0) {
        // A non-zero index clears the flag, index 0 with at least 0.9 sets it, and index 0 with
        // less leaves the earlier value alone.
        const ST_SVR_CLS &stHead = stVtr.stSvrResult.astSvr[kKeyVehHead];
        if (stHead.iIndex != 0)
            pstObj->bVehFlag = 0;
        else if (stHead.fConf >= kKeyVehFlagConf)
            pstObj->bVehFlag = 1;
    } else if (stVtr.astVtrResult[0].head_tail.fConf >= kKeyVehFlagConf) {
        // Without the second model the flag can be set here but not cleared. The result was zeroed
        // beforehand, so a run that returns nothing does not reach 0.9.
        pstObj->bVehFlag = 1;
    }
}

// Handles two kinds of keys per track: a plate key on any frame that has one, and the type key
// once, on the frame in which the track ends. Both steps share the plate results of this frame, so
// a plate read on the last frame can correct the brand. Objects must already be in the table, and
// they stay there for the output step.
void QV_IPC_VehKeyProc(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec, ST_FUSE_INPUT *pstFuse)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return;
    }
    if (pstMot2Rec == nullptr) {
        QV_LOGE("mot2Rec is null\n");
        return;
    }
    if (pstFuse == nullptr) {
        QV_LOGE("fuseImg is null\n");
        return;
    }
    QV_REC_HANDLE *pstRec = pstChn->pRecHandle;
    if (pstRec == nullptr) {
        QV_LOGE("pRec is null\n");
        return;
    }
    const int32_t iType = as_i32(pstChn->enChannelType);
    const int32_t C = as_i32(pstChn->uiChnIndex);
    const int32_t F = as_i32(pstMot2Rec->uiFrameIndex);
    const uint32_t uiTracks =
        pstMot2Rec->uiTrackNum < QV_JFR_MAX_TRACK ? pstMot2Rec->uiTrackNum : QV_JFR_MAX_TRACK;
    for (uint32_t t = 0; t < uiTracks; ++t) {
        const ST_JFR_TRACK &stTrack = pstMot2Rec->satTrackingList[t];
        const uint32_t uiCls = stTrack.enTrackType;
        // The five motor classes qualify. The non-motor class joins them only if motorbike
        // detection is configured.
        const bool bVeh = (uiCls >= QV_DET_CLASS_MOTOR_1 && uiCls <= QV_DET_CLASS_MOTOR_5) ||
                          (uiCls == QV_DET_CLASS_NONMOTOR && QV_IPC_AlgCfg(pstChn)->DetMoto != 0);
        if (!bVeh)
            continue;
        const int32_t iID = as_i32(stTrack.iTrackID);
        // Zeroed for each track. On a last frame without a plate key the type step then sees plate
        // index 0 and 0 characters, which force no brand change, and no plate leaks over from the
        // previous track.
        ST_LPR_RESULT astLpr[QV_IPC_LPR_SLOT_NUM];
        (void)memset_s(astLpr, sizeof(astLpr), 0, sizeof(astLpr));

        if (stTrack.bLprKey != 0) {
            ST_REC_OBJ *pstObj = QV_IPC_RecFindObj(pstRec, iID, 0);
            // A track with ID -1 would match a free slot, so the slot's own ID is tested too. The
            // continue also skips the type key of this track.
            if (pstObj == nullptr || pstObj->ID == -1) {
                QV_LOGE("Ch_Type:%d,C:%d QV_IPC_RecFindObj ID:%d error\n", iType, C, iID);
                continue;
            }
            QV_DFX_ProcEnter(pstChn->pDfxHandle, QV_DFX_LPR);
            const ST_IVS_RECT &r = pstObj->stKeyRect;
            QV_LOGD("Ch_Type:%d,C:%d,F:%d,LprKey--ID=%d Rect(%d,%d,%d,%d)\n", iType, C, F, iID, r.x, r.y, r.w,
                    r.h);
            uint32_t uiNum = 0;
            const uint32_t ret = QV_IPC_LprProcess(pstRec, &pstObj->stKeyYuv, pstObj, astLpr, &uiNum, 0, 0);
            if (ret != 0) {
                // Results left half written by a failed read are wiped. The key is still counted
                // and sent on, so the fusion gets a vehicle entry without plates.
                QV_LOGE("Ch_Type:%d,C:%d,F:%d,QV_IPC_LprProcess error %d\n", iType, C, F, as_i32(ret));
                (void)memset_s(astLpr, sizeof(astLpr), 0, sizeof(astLpr));
                uiNum = 0;
            }
            // Raised before the type step below, so on the last frame the count placed in the type
            // entries includes this plate key.
            pstObj->uiLprKeyNum++;
            QV_IPC_FuseConvLpr(pstFuse, astLpr, uiNum, pstObj, stTrack.bEnd);
            QV_DFX_ProcLeave(pstChn->pDfxHandle, QV_DFX_LPR);
        }

        if (stTrack.bEnd != 1)
            continue;
        // Looked up again because the plate step may not have run for this track.
        ST_REC_OBJ *pstObj = QV_IPC_RecFindObj(pstRec, iID, 0);
        if (pstObj == nullptr || pstObj->ID == -1) {
            QV_LOGE("Ch_Type:%d,C:%d QV_IPC_RecFindObj ID:%d error\n", iType, C, iID);
            continue;
        }
        QV_LOGD("Ch_Type:%d,C:%d,F:%d,VtrKey--ID=%d\n", iType, C, F, iID);
        QV_DFX_ProcEnter(pstChn->pDfxHandle, QV_DFX_VTR);
        // The model type is read from the Rec context by the plate rule and by the choice of
        // analyser parts, so the channel's value is carried over.
        pstRec->stCom.ModelType = pstChn->ModelType;
        // The direction has to be stored before the type step, which copies it into each entry it
        // makes. The static flag waits on the object for QV_IPC_VehOutputResult.
        pstObj->uiDirection = stTrack.iDirection;
        pstObj->bStaticVeh = stTrack.bStatic;
        QV_IPC_VehVtrKeyProc(pstChn, &astLpr[0], pstObj, &stTrack, pstFuse);
        QV_DFX_ProcLeave(pstChn->pDfxHandle, QV_DFX_VTR);
    }
}

// Runs the fusion and then fills in what it leaves as a bare model index: the vehicle type, the
// model numbers and the list belonging to that model. Without a configuration the fusion is called
// with no local plate settings. The lookup is made whatever the fusion returned, bounded by the
// number of targets it reports.
uint32_t QV_JFR_Fuse_Process(QV_REC_HANDLE *pstRec, ST_FUSE_INPUT *pstFuse, ST_FUSE_RESULT *pstFuseOut,
                             uint32_t uiUnused, uint64_t u64Time, const ST_ALG_XML_CFG *pstCfg)
{
    (void)uiUnused;
    if (pstRec == nullptr || pstFuseOut == nullptr) {
        QV_LOGE("QV_JFR_Fuse_Process param is null\n");
        return 0;
    }
    ST_FUSE_LOCAL_CFG stLocal = {};
    if (pstCfg != nullptr) {
        // The checks stop the build if the configuration's array sizes drift away from the lengths
        // set for the fusion.
        static_assert(sizeof(pstCfg->LocalChar) == QV_FUSE_LOCAL_CHAR_LEN, "LocalChar");
        static_assert(sizeof(pstCfg->aucLocalIndex) == QV_FUSE_LOCAL_INDEX_LEN, "aucLocalIndex");
        stLocal.LocalChar = pstCfg->LocalChar;
        stLocal.aucLocalIndex = pstCfg->aucLocalIndex;
        stLocal.iLocalIndexNum = pstCfg->iLocalIndexNum;
        stLocal.LocalCharTh = pstCfg->LocalCharTh;
    }
    const ST_IPC_REC_COMMON &stCom = pstRec->stCom;
    const uint32_t ret =
        QV_Fuse_Process(stCom.pFuseHandle, pstFuseOut, pstFuse, pstRec, u64Time, stCom.iSrcWidth,
                        stCom.iSrcHeight, pstCfg != nullptr ? &stLocal : nullptr);
    const ST_VHD_INFO *pstInfo = stCom.pstVhdInfo;
    const uint32_t uiNum = pstFuseOut->uiNum < QV_FUSE_MAX_TGT ? pstFuseOut->uiNum : QV_FUSE_MAX_TGT;
    for (uint32_t i = 0; i < uiNum && pstInfo != nullptr; ++i) {
        ST_FUSE_RESULT_OBJ &stTgt = pstFuseOut->astObj[i];
        ST_FUSE_VTR_TYPE &stType = stTgt.astType[0];
        const int32_t iModel = stType.iVehicleFullModel;
        // The index comes out of the fusion and would address the table directly. A target with an
        // index outside it keeps its type fields as they were, and the loop goes on.
        if (iModel < 0 || iModel >= QV_IPC_VEH_INDEX_NUM) {
            QV_LOGE("iVehicleFullModel is %d,max is %d!", iModel, QV_IPC_VEH_INDEX_NUM);
            continue;
        }
        const ST_VEHICLE_INDEX &stEntry = pstInfo->astVehIndex[iModel];
        // The code order in the table is model 1, model 2, vehicle type, model 4, so the third
        // code does not belong to the model numbers.
        stTgt.vType = static_cast<uint32_t>(stEntry.aiCode[2]);
        stType.iModelNo1 = stEntry.aiCode[0];
        stType.iModelNo2 = stEntry.aiCode[1];
        stType.iModelNo4 = stEntry.aiCode[3];
        // Limited to 0 up to the list length before the copy. A negative count would otherwise
        // turn into a huge size in the cast.
        int32_t iList = stEntry.iListNum;
        if (iList > QV_FUSE_TYPE_LIST_LEN)
            iList = QV_FUSE_TYPE_LIST_LEN;
        if (iList < 0)
            iList = 0;
        if (memcpy_s(stType.aiList, sizeof(stType.aiList), stEntry.aiList,
                     static_cast<size_t>(iList) * sizeof(stEntry.aiList[0])) != 0)
            QV_LOGE("memcpy_s error\n");
        stType.iListNum = iList;
    }
    return ret;
}

// Fuses what QV_IPC_VehKeyProc gathered and then promotes key frames. Where an entry has been
// marked as the better capture, the object's key picture, box and score become its catch picture,
// box and score, which the output step reports. It therefore belongs between key processing and
// output.
uint32_t QV_IPC_VehFuseOutput(QV_IPC_HANDLE *pstChn, ST_FUSE_INPUT *pstFuse, ST_FUSE_RESULT *pstFuseOut)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return 0;
    }
    if (pstFuseOut == nullptr) {
        QV_LOGE("fuseOut is null\n");
        return 0;
    }
    if (pstFuse == nullptr) {
        QV_LOGE("fuseImg is null\n");
        return 0;
    }
    QV_REC_HANDLE *pstRec = pstChn->pRecHandle;
    if (pstRec == nullptr) {
        QV_LOGE("pRec is null\n");
        return 0;
    }
    QV_DFX_ProcEnter(pstChn->pDfxHandle, QV_DFX_FUSE);
    const uint32_t ret = QV_JFR_Fuse_Process(pstRec, pstFuse, pstFuseOut, 0, 0, QV_IPC_AlgCfg(pstChn));
    QV_DFX_ProcLeave(pstChn->pDfxHandle, QV_DFX_FUSE);

    const int32_t iNum = pstFuse->stTgt.iNum < QV_FUSE_MAX_VEH ? pstFuse->stTgt.iNum : QV_FUSE_MAX_VEH;
    for (int32_t k = 0; k < iNum; ++k) {
        const ST_FUSE_VEHICLE &stVeh = pstFuse->stTgt.astVeh[k];
        // Entries start out zeroed by key_append, so an untouched entry does not promote anything.
        if (stVeh.bCatchUpdated != 1)
            continue;
        const int32_t iID = static_cast<int32_t>(stVeh.ullID);
        ST_REC_OBJ *pstObj = QV_IPC_RecFindObj(pstRec, iID, 0);
        if (pstObj == nullptr) {
            QV_LOGE("Ch_Type:%d,C:%d,F:%d,ID:%d QV_IPC_RecFindObj Err,%p\n", as_i32(pstChn->enChannelType),
                    as_i32(pstChn->uiChnIndex), as_i32(pstFuse->uiFrameIndex), iID,
                    static_cast<void *>(pstObj));
            continue;
        }
        pstObj->fConf = pstObj->fSnapConf;
        // Copies the descriptor, so catch and key refer to the same frame from here on until a
        // later key replaces the latter.
        const int rc = memcpy_s(&pstObj->stCatchYuv, sizeof(pstObj->stCatchYuv), &pstObj->stKeyYuv,
                                sizeof(pstObj->stKeyYuv));
        if (rc != 0)
            QV_LOGE("memcpy_s stCatchYuv error %d\n", rc);
        pstObj->stCatchRect = pstObj->stKeyRect;
    }
    // Reduces the fusion's return value to 0 or 1, so the exact code does not reach the caller.
    return ret > 0 ? 1u : 0u;
}

// Converts the first recogniser result straight into the output, without the fusion. It uses the
// picture codes, so type index 26 stays 26 where video would give 0, and it fills no model numbers
// or year list.
void QV_IPC_VehConvVtr(const ST_VTR_RESULT *pstVtr, ST_IPC_RESULT_VEH *pstOut)
{
    if (pstVtr == nullptr || pstOut == nullptr) {
        QV_LOGE("QV_IPC_VehConvVtr param is null\n");
        return;
    }
    const ST_VTR_ATTR &stAttr = pstVtr->astVtrResult[0];
    const int32_t iType = stAttr.veh_Type.iIndex;
    pstOut->uiMainColor = key_color(stAttr.brand_color.iIndex);
    pstOut->uiVehType = key_picture_type(iType);
    pstOut->uiVehTypeConf = static_cast<uint32_t>(pct100(stAttr.veh_Type.fConf));
    const KeyBrand stBrand = key_brand(stAttr);
    pstOut->uiBrand = static_cast<uint32_t>(stBrand.iBrand);
    uint32_t uiKind = stBrand.uiKind;
    int32_t iConf = stBrand.iConf;
    // The heads decide only if the brand gave no kind and the type is not a light one. If none of
    // them passes, the output is kind 0 with confidence 60, whereas a light type gives 0 and 0.
    if (uiKind == 0 && !key_is_light_type(iType))
        key_special_heads(pstVtr->stSvrResult, key_auiHeadOrderPicture, &uiKind, &iConf);
    pstOut->uiSpecialType = uiKind;
    pstOut->uiSpecialConf = static_cast<uint32_t>(iConf);
}

void QV_IPC_VtrForceConv(ST_VTR_RESULT *pstVtr, uint32_t uiPlateIndex, uint32_t uiPlateChars)
{
    if (pstVtr == nullptr) {
        QV_LOGE("QV_IPC_VtrForceConv param is null\n");
        return;
    }
    // Either condition is enough: a plate of 8 characters or plate index 13. A plate of 7
    // characters with index 13 goes on, one of 7 with index 5 leaves the brands alone.
    if (uiPlateChars != 8 && uiPlateIndex != 13)
        return;
    const uint32_t uiNum = pstVtr->uiVtrNum < QV_VTR_MAX_RESULT ? pstVtr->uiVtrNum : QV_VTR_MAX_RESULT;
    for (uint32_t i = 0; i < uiNum; ++i)
        pstVtr->astVtrResult[i].brandType.iIndex = key_force_brand(pstVtr->astVtrResult[i].brandType.iIndex);
}

// ---- Vehicle output and window attributes

namespace
{

const uint32_t kOutChnIss = 1;
const uint32_t kOutChnItsPic = 7;
const uint32_t kOutChnItsPic2 = 15;
const uint32_t kOutVtrBit = 0x2;      // enable flag of the vehicle-type recogniser
const uint32_t kOutMotoType = 11;     // fused type of a motorbike caught by the vehicle detector
const uint32_t kOutMotoVehType = 120; // what such a motorbike is reported as
const uint32_t kOutMotoBrand = 4102;
const int32_t kOutMotoModel1 = 228;
const int32_t kOutMotoModel2 = 2313;
const uint32_t kOutPlateText = 24; // bytes of the fused plate text copied
const uint32_t kOutDirMax = 5;     // directions below this are reported
const int32_t kOutNoDriver = -1;

// Emit writes a full result. Drop also takes an output entry but writes it with bEnd 0. Keep
// writes nothing and leaves the object in the table.
enum OutDecision { kOutEmit, kOutDrop, kOutKeep };

// Analyser parts asked for on this channel; 0: no analysis.
uint32_t out_vwd_mask(const ST_IPC_REC_COMMON &com)
{
    // On the two picture channels the model type decides, and types 3 to 6 get the full analysis.
    // On the ISS channel the manufacturer flag outranks the face flag. Other channels get none.
    if (com.enChannelType == kOutChnItsPic || com.enChannelType == kOutChnItsPic2)
        return com.ModelType >= 3 && com.ModelType <= 6 ? QV_VWD_MASK_ALL : 0u;
    if (com.enChannelType == kOutChnIss) {
        if (com.VwdMfrFlag != 0)
            return QV_VWD_MASK_ALL;
        return com.VwdFaceFlag != 0 ? QV_VWD_MASK_VFD : 0u;
    }
    return 0;
}

// Centre of a person box: x + trunc(w / 2).
inline int32_t out_centre(const ST_IVS_RECT &r)
{
    return r.x + r.w / 2;
}

inline int32_t out_mean(int32_t a, int32_t b)
{
    // Used on two widths, this is the distance between centres at which the boxes just touch.
    // Boxes 100 and 60 wide do not overlap once their centres are more than 80 apart.
    return (a + b) / 2;
}

inline int32_t out_abs(int32_t v)
{
    return v < 0 ? -v : v;
}

// Persons of an analyser result the arrays can hold.
inline uint32_t out_person_num(const ST_VWD_RESULT &r)
{
    // The analyser's own count is not relied on as an index bound, so the loops over persons use
    // this one.
    return r.uiNum < QV_VWD_MAX_ENTRY ? r.uiNum : QV_VWD_MAX_ENTRY;
}

// Swaps each per-person array together, so one index keeps meaning one person. A new per-person
// array in the result has to be added here, or its values would end up with someone else.
void out_swap_person(ST_VWD_RESULT *v, uint32_t a, uint32_t b)
{
    const ST_IVS_RECT ped = v->astPedRect[a];
    v->astPedRect[a] = v->astPedRect[b];
    v->astPedRect[b] = ped;
    const float pedConf = v->afPedConf[a];
    v->afPedConf[a] = v->afPedConf[b];
    v->afPedConf[b] = pedConf;
    const ST_IVS_RECT face = v->astFaceRect[a];
    v->astFaceRect[a] = v->astFaceRect[b];
    v->astFaceRect[b] = face;
    const float faceConf = v->afFaceConf[a];
    v->afFaceConf[a] = v->afFaceConf[b];
    v->afFaceConf[b] = faceConf;
    const ST_VWD_VPF_RESULT vpf = v->astVpf[a];
    v->astVpf[a] = v->astVpf[b];
    v->astVpf[b] = vpf;
}

// The driver among n >= 1 persons sorted left to right, or -1; also -1 when
// the states are to stay as they are.
int32_t out_driver_index(const ST_IPC_REC_VWD_CFG &cfg, const ST_VWD_RESULT &v, uint32_t n)
{
    // With MainDriverFlag 0 the driver is expected on the right of the picture, with 1 on the
    // left. One candidate is accepted at once. With none or several, the position relative to the
    // window's centre decides, and any other flag value gives no answer from position.
    const int32_t m = static_cast<int32_t>(n) - 1;
    const int32_t cW = out_centre(v.stWinRect);
    const ST_IVS_RECT &left = v.astPedRect[0];
    const ST_IVS_RECT &right = v.astPedRect[m];
    uint32_t drivers = 0;
    int32_t only = kOutNoDriver;
    int32_t best = kOutNoDriver;
    float bestConf = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        // A driver state of 0 marks a candidate; other values do not.
        if (v.astVpf[i].iDriver != 0)
            continue;
        drivers++;
        only = static_cast<int32_t>(i);
        if (v.astVpf[i].fDriverConf > bestConf) {
            bestConf = v.astVpf[i].fDriverConf;
            best = static_cast<int32_t>(i);
        }
    }
    if (drivers == 1)
        return only;
    if (drivers == 0) {
        // The person offset towards the driver's side by a quarter of its width.
        if (cfg.MainDriverFlag == 0 && 4 * (out_centre(right) - cW) >= right.w)
            return m;
        if (cfg.MainDriverFlag == 1 && 4 * (cW - out_centre(left)) >= left.w)
            return 0;
        return kOutNoDriver;
    }
    // Reached when several candidates have no confidence above 0. The outermost person on the
    // driver's side is taken, since there is no score to compare.
    if (best == kOutNoDriver) {
        if (cfg.MainDriverFlag == 0)
            return m;
        return cfg.MainDriverFlag == 1 ? 0 : kOutNoDriver;
    }
    const ST_IVS_RECT &b = v.astPedRect[best];
    // The best candidate has to lie towards the driver's side by at least a third of its width. A
    // person 90 wide and only 20 off centre gives 60, less than 90, so the outermost person is
    // taken instead.
    if (cfg.MainDriverFlag == 0 && 3 * (out_centre(b) - cW) < b.w)
        return m;
    if (cfg.MainDriverFlag == 1 && 3 * (cW - out_centre(b)) < b.w)
        return 0;
    return best;
}

// The front passenger among n >= 1 persons sorted left to right, or -1.
int32_t QVIpcGetViceDriverIndex(const ST_IPC_REC_VWD_CFG &cfg, const ST_VWD_RESULT &v, uint32_t n)
{
    const int32_t m = static_cast<int32_t>(n) - 1;
    int32_t d = kOutNoDriver;
    // If several persons are still marked as drivers, the rightmost of them is used.
    for (uint32_t i = 0; i < n; ++i) {
        if (v.astVpf[i].iDriver == 0)
            d = static_cast<int32_t>(i);
    }
    const int32_t flag = cfg.MainDriverFlag;
    // Without a driver the passenger is taken from the opposite side: the leftmost person for flag
    // 0, the rightmost for flag 1. With one person both give index 0.
    if (d == kOutNoDriver) {
        if (flag == 0)
            return 0;
        if (flag == 1)
            return m;
        QV_LOGE("Don't know which ped is vice driver!\n");
        return kOutNoDriver;
    }
    const ST_IVS_RECT &W = v.stWinRect;
    const ST_IVS_RECT &L = v.astPedRect[0];
    const ST_IVS_RECT &R = v.astPedRect[m];
    const ST_IVS_RECT &D = v.astPedRect[d];
    if (flag == 0 && d != 0) {
        const int32_t gL = L.x - W.x;
        const int32_t gR = W.x + W.w - (D.x + D.w);
        // Window from 0 to 400, leftmost person at x 20 and driver at x 260, both 100 wide: the
        // centres are 240 apart, more than 100, so the boxes are separate. The gaps are 20 on the
        // left and 40 on the right, and 2 * 20 < 3 * 40 accepts the leftmost person. A gap
        // narrower than that person is accepted as well.
        const bool apart = out_centre(D) - out_centre(L) > out_mean(D.w, L.w);
        return apart && (2 * gL < 3 * gR || gL < L.w) ? 0 : kOutNoDriver;
    }
    // The mirror image of the case above, for a driver on the left and a passenger at the right
    // end.
    if (flag == 1 && d != m) {
        const int32_t gR = W.x + W.w - (R.x + R.w);
        const int32_t gL = D.x - W.x;
        const bool apart = out_centre(R) - out_centre(D) > out_mean(D.w, R.w);
        return apart && (2 * gR < 3 * gL || gR < R.w) ? m : kOutNoDriver;
    }
    // Left for an unknown driver's side, or a driver sitting where the passenger was expected. An
    // end person qualifies if not the driver and not overlapping the driver; if both do, the
    // farther one wins, and equal distances go to the right.
    const int32_t a = out_abs(out_centre(L) - out_centre(D));
    const int32_t b = out_abs(out_centre(R) - out_centre(D));
    const bool leftOk = d != 0 && a > out_mean(D.w, L.w);
    const bool rightOk = d != m && b > out_mean(D.w, R.w);
    if (leftOk && rightOk)
        return a > b ? 0 : m;
    if (leftOk)
        return 0;
    return rightOk ? m : kOutNoDriver;
}

} // namespace

// Sets the states to -1, meaning no statement. Boxes, confidences and the person count are
// untouched, so a window box written beforehand survives the call. The item loop stops one short
// of the last item.
void QV_IPC_VwdAttrSetDefault(ST_IPC_RESULT_VEH *pstVeh)
{
    if (pstVeh == nullptr)
        return;
    ST_IPC_VWD_ATTR &attr = pstVeh->stVwd;
    for (uint32_t i = 0; i < QV_IPC_VWD_ITEM_NUM - 1; ++i)
        attr.astItem[i].iState = -1;
    for (uint32_t i = 0; i < QV_IPC_VWD_PERSON_NUM; ++i) {
        attr.astPerson[i].iBelt = -1;
        attr.astPerson[i].iCall = -1;
        attr.astPerson[i].iDriver = -1;
    }
}

void QV_IPC_VwdMfrResultConv(ST_IPC_VWD_ATTR *pstAttr, const ST_VWD_RESULT *pstVwd)
{
    if (pstAttr == nullptr || pstVwd == nullptr)
        return;
    for (uint32_t i = 0; i < QV_IPC_VWD_ITEM_NUM; ++i) {
        const ST_VWD_MFR_ATTR &src = pstVwd->astMfr[i];
        ST_IPC_VWD_ITEM &dst = pstAttr->astItem[i];
        // Only 0 and 1 are passed on as states. Anything else the analyser may deliver is reported
        // as -1, while its confidence is copied either way.
        dst.iState = src.iValue == 0 || src.iValue == 1 ? src.iValue : -1;
        dst.uiWord = src.uiReserved;
        dst.fConf = src.fConf;
    }
}

// Writes persons in the order it finds them, so it has to follow QvIpcFilterVPFResult for the
// output to run from left to right. Face and person confidences become whole percentages; belt,
// call and driver confidences stay fractions. States outside their range become -1.
void QvIpcGetVfdVpf(ST_IPC_VWD_ATTR *pstAttr, const ST_VWD_RESULT *pstVwd)
{
    if (pstAttr == nullptr || pstVwd == nullptr)
        return;
    const uint32_t n = out_person_num(*pstVwd);
    for (uint32_t i = 0; i < n; ++i) {
        const ST_VWD_VPF_RESULT &vpf = pstVwd->astVpf[i];
        ST_IPC_VWD_PERSON &p = pstAttr->astPerson[i];
        p.stFaceRect = pstVwd->astFaceRect[i];
        p.iFaceConf = pct100(pstVwd->afFaceConf[i]);
        p.stPedRect = pstVwd->astPedRect[i];
        p.iPedConf = pct100(pstVwd->afPedConf[i]);
        p.iBelt = vpf.iBelt == 0 || vpf.iBelt == 1 ? vpf.iBelt : -1;
        p.uiBeltWord = vpf.uiBeltScore;
        p.fBeltConf = vpf.fBeltConf;
        p.iCall = vpf.iCall >= 0 && vpf.iCall <= 2 ? vpf.iCall : -1;
        p.uiCallWord = vpf.uiCallScore;
        p.fCallConf = vpf.fCallConf;
        p.iDriver = vpf.iDriver >= 0 && vpf.iDriver <= 2 ? vpf.iDriver : -1;
        p.uiDriverWord = vpf.uiDriverScore;
        p.fDriverConf = vpf.fDriverConf;
    }
    pstAttr->uiPersonNum = n;
}

// Turns raw person results into roles, in a fixed order: weak findings are withdrawn, persons are
// sorted by position, the driver is chosen, then the passenger. Both choices need the sorted
// order, and the passenger search needs the driver already settled. The result is changed in
// place.
void QvIpcFilterVPFResult(const ST_IPC_REC_VWD_CFG *pstCfg, ST_VWD_RESULT *pstVwd)
{
    if (pstCfg == nullptr || pstVwd == nullptr)
        return;
    const ST_IPC_REC_VWD_CFG &cfg = *pstCfg;
    const uint32_t n = out_person_num(*pstVwd);
    if (n == 0)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        ST_VWD_VPF_RESULT &p = pstVwd->astVpf[i];
        // Thresholds are percentages while confidences are fractions. With a threshold of 80, belt
        // state 0 at 0.75 becomes 1, and at exactly 80 percent it would stand. Calls fall back to
        // 0 and drivers to 1 in the same way.
        if (p.iBelt == 0 && p.fBeltConf * 100.0f < cfg.BeltThr)
            p.iBelt = 1;
        if ((p.iCall == 1 && p.fCallConf * 100.0f < cfg.FaceCallThr) ||
            (p.iCall == 2 && p.fCallConf * 100.0f < cfg.HandPhoneThr))
            p.iCall = 0;
        if (p.iDriver == 0 && p.fDriverConf * 100.0f < cfg.DriverThr)
            p.iDriver = 1;
    }
    // Left to right by box centre; equal centres keep their order.
    for (uint32_t pass = 1; pass < n; ++pass) {
        for (uint32_t i = 0; i + pass < n; ++i) {
            if (out_centre(pstVwd->astPedRect[i]) > out_centre(pstVwd->astPedRect[i + 1]))
                out_swap_person(pstVwd, i, i + 1);
        }
    }
    const int32_t driver = out_driver_index(cfg, *pstVwd, n);
    // If an index was found, it leaves exactly one person with state 0. If not, the states remain
    // as the thresholds left them.
    if (driver != kOutNoDriver) {
        for (uint32_t i = 0; i < n; ++i)
            pstVwd->astVpf[i].iDriver = static_cast<int32_t>(i) == driver ? 0 : 1;
    }
    const int32_t vice = QVIpcGetViceDriverIndex(cfg, *pstVwd, n);
    for (uint32_t i = 0; i < n; ++i) {
        // Final states are 0 for the driver, 1 for the front passenger and 2 for everyone else. A
        // person marked as driver is not touched here.
        if (pstVwd->astVpf[i].iDriver != 0)
            pstVwd->astVpf[i].iDriver = static_cast<int32_t>(i) == vice ? 1 : 2;
    }
}

// Runs the window analysis on the vehicle's capture and fills stVwd. If the channel asks for no
// parts, or the analyser fails, the states are set to -1, and only the failure gives a non-zero
// return.
uint32_t QV_IPC_VwdProcess(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstImg, const ST_IVS_RECT *pstVehRect,
                           ST_IPC_RESULT_VEH *pstVeh)
{
    if (pstRec == nullptr || pstImg == nullptr || pstVehRect == nullptr || pstVeh == nullptr)
        return QV_VWD_ERR_NULL;
    const ST_IPC_REC_COMMON &com = pstRec->stCom;
    const uint32_t mask = out_vwd_mask(com);
    if (mask == 0) {
        QV_IPC_VwdAttrSetDefault(pstVeh);
        return 0;
    }
    ST_VWD_INPUT input;
    int rc = memset_s(&input, sizeof(input), 0, sizeof(input));
    if (rc != 0)
        QV_LOGE("memset_s stVwdInput error %d\n", rc);
    input.usrMask = mask;
    input.stSrcImg = *pstImg;
    input.stVehRect = *pstVehRect;
    ST_VWD_RESULT res;
    rc = memset_s(&res, sizeof(res), 0, sizeof(res));
    if (rc != 0)
        QV_LOGE("memset_s stVwdResult error %d\n", rc);
    const uint32_t ret = QV_REC_VwdProcess(com.pVwdHandle, &input, &res);
    if (ret != 0) {
        QV_LOGE("QV_REC_VwdProcess error\n");
        QV_IPC_VwdAttrSetDefault(pstVeh);
        return ret;
    }
    ST_IPC_VWD_ATTR &attr = pstVeh->stVwd;
    // Stored before the defaults are set, which works because those touch states only.
    attr.stWinRect = res.stWinRect;
    attr.fWinConf = res.fWinConf;
    QV_IPC_VwdAttrSetDefault(pstVeh);

    if ((mask & QV_VWD_MASK_MFR) != 0) {
        const ST_IPC_REC_VWD_CFG &cfg = com.stVwdCfg;
        // Item 1 is kept only when sure; items 2 to 5 only when sure of them.
        const float thr[QV_IPC_VWD_ITEM_NUM - 1] = {cfg.YearLogThr, cfg.MainSunVisorThr, cfg.ViceSunVisorThr,
                                                    cfg.NapKinBoxThr, cfg.CarPendantThr};
        ST_VWD_MFR_ATTR &first = res.astMfr[0];
        // The first item leans the other way from the rest: a doubtful 0 becomes 1 here, while a
        // doubtful 1 becomes 0 for the others. Each threshold goes with the item at the same
        // position, so the order of the list above matters.
        if (first.iValue == 0 && first.fConf * 100.0f < thr[0])
            first.iValue = 1;
        for (uint32_t i = 1; i < QV_IPC_VWD_ITEM_NUM - 1; ++i) {
            ST_VWD_MFR_ATTR &item = res.astMfr[i];
            if (item.iValue == 1 && item.fConf * 100.0f < thr[i])
                item.iValue = 0;
        }
        QV_IPC_VwdMfrResultConv(&attr, &res);
    }

    const uint32_t n = out_person_num(res);
    // Boxes are written in the analyser's order first, which is what remains if the person states
    // were not asked for.
    for (uint32_t i = 0; i < n; ++i) {
        ST_IPC_VWD_PERSON &p = attr.astPerson[i];
        p.stFaceRect = res.astFaceRect[i];
        p.iFaceConf = pct100(res.afFaceConf[i]);
        p.stPedRect = res.astPedRect[i];
        p.iPedConf = pct100(res.afPedConf[i]);
    }
    attr.uiPersonNum = n;

    if ((mask & QV_VWD_MASK_VPF) != 0) {
        // Sorting works on a copy. The conversion then rewrites boxes and states together in the
        // sorted order, so no box from the loop above stays paired with another person's state.
        ST_VWD_RESULT sorted = res;
        QvIpcFilterVPFResult(&com.stVwdCfg, &sorted);
        QvIpcGetVfdVpf(&attr, &sorted);
    }
    return 0;
}

// Asks the non-motor recogniser whether a motorbike caught as a vehicle should be reported as one:
// types 3 and 4 give 1, the rest 0. Missing input or a failed recogniser also gives 1, so a
// motorbike is not held back for want of an answer. One crop is used, the best after sorting.
uint32_t QV_IPC_MotorFilter(QV_REC_HANDLE *pstRec, const ST_REC_OBJ *pstObj)
{
    if (pstRec == nullptr || pstObj == nullptr)
        return 1;
    ST_NVS_INPUT input;
    int rc = memset_s(&input, sizeof(input), 0, sizeof(input));
    if (rc != 0)
        QV_LOGE("memset_s stNvsInput error %d\n", rc);
    input.uiNum = 1;
    // Non-motor crops are packed 112 x 112 at the start of the crop buffer.
    input.astImage[0] = pstObj->astCropSlot[0].stImg;
    // The slot's descriptor still has the vehicle size. Read with that stride, two packed rows
    // would be taken for one.
    input.astImage[0].iWidth = QV_IPC_NMV_CROP_W;
    input.astImage[0].iHeight = QV_IPC_NMV_CROP_W;
    input.astImage[0].iWidthStep = QV_IPC_NMV_CROP_W;
    ST_NVS_RESULT res = {};
    if (QV_REC_NvsProcess(pstRec->stCom.pNvsHandle, &input, &res) != 0) {
        QV_LOGE("QV_REC_NvsProcess error!\n");
        return 1;
    }
    QV_LOGD("ISS nmvType=%d\n", as_i32(res.type));
    return res.type == 3 || res.type == 4 ? 1u : 0u;
}

// Adds up the confidences of each answer over the results and lets the larger sum win. With
// "vehicle" at 0.9 and "not" at 0.6 and 0.5, the sums are 0.9 and 1.1, and the object is rejected.
// A plate settles the matter before the sums are looked at. Ties favour the vehicle, and so does
// an object without any votes.
uint32_t QV_IPC_Filter_Tricycle(const ST_REC_OBJ *pstObj, uint32_t uiHasPlate)
{
    if (pstObj == nullptr)
        return 0;
    const uint32_t num = pstObj->iCropNum < QV_IPC_REC_CROP_NUM ? pstObj->iCropNum : QV_IPC_REC_CROP_NUM;
    float veh = 0.0f;
    float notVeh = 0.0f;
    float three = 0.0f;
    float notThree = 0.0f;
    for (uint32_t i = 0; i < num; ++i) {
        if (pstObj->auiVehOrNo[i] == 0)
            veh += pstObj->afVehOrNoConf[i];
        else
            notVeh += pstObj->afVehOrNoConf[i];
        if (pstObj->auiThreeType[i] == 0)
            notThree += pstObj->afThreeConf[i];
        else
            three += pstObj->afThreeConf[i];
    }
    QV_LOGD("ID:%d,IsVeh:%f-%f,IsThree:%f-%f, Vehicle_or_no:%d,%d,%d, Type_three:%d,%d,%d\n", pstObj->ID,
            static_cast<double>(veh), static_cast<double>(notVeh), static_cast<double>(three),
            static_cast<double>(notThree), as_i32(pstObj->auiVehOrNo[0]), as_i32(pstObj->auiVehOrNo[1]),
            as_i32(pstObj->auiVehOrNo[2]), as_i32(pstObj->auiThreeType[0]), as_i32(pstObj->auiThreeType[1]),
            as_i32(pstObj->auiThreeType[2]));
    if (uiHasPlate == 1)
        return 1;
    if (uiHasPlate != 0 || notVeh > veh)
        return 0;
    return three <= notThree ? 1u : 0u;
}

// Copies a fused target into the vehicle fields and corrects the type. It expects
// QV_JFR_Fuse_Process to have filled the model numbers, and it leaves plate text, window states
// and boxes to the caller.
void QV_IPC_VehVtrOutput(const QV_IPC_HANDLE *pstChn, const ST_FUSE_RESULT_OBJ *pstTgt,
                         ST_IPC_RESULT_OBJ *pstObj)
{
    if (pstChn == nullptr || pstTgt == nullptr || pstObj == nullptr)
        return;
    ST_IPC_RESULT_VEH &veh = pstObj->unAttr.stVeh;
    const ST_FUSE_VTR_TYPE &type = pstTgt->astType[0];
    veh.uiMainColor = pstTgt->uiMainColor;
    veh.stPlate.ePlateColor = static_cast<uint32_t>(pstTgt->stPlate.iColor);
    veh.stPlate.ePlateType = static_cast<uint32_t>(pstTgt->stPlate.iType);
    veh.uiVehType = pstTgt->vType;
    veh.uiSpecialType = static_cast<uint32_t>(pstTgt->iWordC);
    veh.uiBrand = static_cast<uint32_t>(type.iVehicleFullModel);
    veh.iModelNo1 = type.iModelNo1;
    veh.iModelNo2 = type.iModelNo2;
    veh.iModelNo4 = type.iModelNo4;
    veh.uiBrandConf = type.vtrconf;
    veh.uiHeadTail = static_cast<uint32_t>(type.iWordG);
    const int rc = memcpy_s(veh.aiYear, sizeof(veh.aiYear), type.aiList, sizeof(type.aiList));
    if (rc != 0)
        QV_LOGE("memcpy_s aiYear error %d\n", rc);
    veh.iYearNum = type.iListNum;
    // The cast turns a negative direction into a very large number, so one comparison catches both
    // ends; anything outside 0 to 4 is reported as 0.
    veh.iDirection = static_cast<uint32_t>(pstTgt->iDirection) < kOutDirMax ? pstTgt->iDirection : 0;

    // The motorbike case comes first and excludes the corrections below. Those let the plate type
    // overrule the recognised type: 2 with plate type 1 becomes 5, and 5 with plate type 3 or 4
    // becomes 2.
    if (QV_IPC_AlgCfg(pstChn)->DetMoto != 0 && veh.uiVehType == kOutMotoType) {
        veh.uiVehType = kOutMotoVehType;
        veh.uiBrand = kOutMotoBrand;
        veh.iModelNo1 = kOutMotoModel1;
        veh.iModelNo2 = kOutMotoModel2;
    } else if (veh.uiVehType == 2 && veh.stPlate.ePlateType == 1) {
        veh.uiVehType = 5;
    } else if (veh.uiVehType == 5 && (veh.stPlate.ePlateType == 3 || veh.stPlate.ePlateType == 4)) {
        veh.uiVehType = 2;
    }
}

// Decides for each fused target whether it is emitted, dropped or kept, and releases the object
// after the first two. Pictures and boxes come from the table object and the rest from the fused
// target, so objects must still be in the table when this runs. Output entries are not cleared
// here, so fields that are not written keep what the caller left in them.
void QV_IPC_VehOutputResult(QV_IPC_HANDLE *pstChn, const ST_FUSE_RESULT *pstFuseOut,
                            ST_IPC_RESULT *pstOutResult, uint32_t uiFrameIndex)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return;
    }
    if (pstFuseOut == nullptr) {
        QV_LOGE("fuseOut is null\n");
        return;
    }
    if (pstOutResult == nullptr) {
        QV_LOGE("outResult is null\n");
        return;
    }
    QV_REC_HANDLE *rec = pstChn->pRecHandle;
    if (rec == nullptr) {
        QV_LOGE("pRec is null\n");
        return;
    }
    const int32_t T = as_i32(pstChn->enChannelType);
    const int32_t C = as_i32(pstChn->uiChnIndex);
    const int32_t F = as_i32(uiFrameIndex);
    const bool detMoto = QV_IPC_AlgCfg(pstChn)->DetMoto != 0;
    const uint32_t num = pstFuseOut->uiNum < QV_FUSE_MAX_TGT ? pstFuseOut->uiNum : QV_FUSE_MAX_TGT;
    for (uint32_t i = 0; i < num; ++i) {
        const ST_FUSE_RESULT_OBJ &tgt = pstFuseOut->astObj[i];
        if (tgt.iWordB != 0)
            continue;
        const int32_t id = static_cast<int32_t>(tgt.uiID);
        ST_REC_OBJ *obj = QV_IPC_RecFindObj(rec, id, 0);
        // An ID of -1 would have matched a free slot, so a non-null pointer alone is no proof of a
        // real object.
        if (obj == nullptr || id == -1) {
            QV_LOGE("Ch_Type:%d,C:%d,F:%d,QV_IPC_RecFindObj Err,%p\n", T, C, F, static_cast<void *>(obj));
            continue;
        }

        OutDecision decision = kOutEmit;
        uint32_t isVeh = 1;
        if (detMoto && tgt.vType == kOutMotoType) {
            // A motorbike the filter does not confirm stays in the table, where
            // QV_IPC_NmvOutputResult can still find it under its ID.
            decision = QV_IPC_MotorFilter(rec, obj) == 1 ? kOutEmit : kOutKeep;
        } else if ((rec->stCom.enableFlag & kOutVtrBit) == 0 ||
                   (pstChn->enChannelType == kOutChnIss && QV_IPC_AlgCfg(pstChn)->IRMode == 0)) {
            // Without type results, or on the ISS channel with IRMode 0, no votes are counted;
            // being static is then the only ground for dropping.
            decision = obj->bStaticVeh != 0 ? kOutDrop : kOutEmit;
        } else {
            isVeh = QV_IPC_Filter_Tricycle(obj, static_cast<uint32_t>(tgt.bPlate));
            decision = obj->bStaticVeh != 0 || isVeh == 0 ? kOutDrop : kOutEmit;
        }
        if (decision == kOutKeep)
            continue;
        if (pstOutResult->ObjNum >= QV_IPC_RESULT_MAX_OBJ) {
            QV_LOGE("Ch_Type:%d,C:%d,F:%d,ID:%d. VEH result full, ObjNum:%d\n", T, C, F, id,
                    as_i32(pstOutResult->ObjNum));
            // Released although nothing was reported, so a full output list does not also leave
            // the object holding its slot.
            QV_IPC_RecReleaseObj(rec, obj);
            continue;
        }

        ST_IPC_RESULT_OBJ *o = &pstOutResult->astObj[pstOutResult->ObjNum];
        o->iTrackID = id;
        o->bEnd = 1;
        o->bFinish = 1;
        if (decision == kOutDrop) {
            // A dropped vehicle still fills an entry, with bFinish 1 and bEnd 0. Readers have to
            // look at bEnd before they use the attributes, which are not written on this path.
            o->bEnd = 0;
            QV_LOGI("Ch_Type:%d,C:%d,F:%d,ID:%d. VEH bStaticVeh:%d isVeh:%d\n", T, C, F, id,
                    as_i32(obj->bStaticVeh), as_i32(isVeh));
            pstOutResult->ObjNum++;
            QV_IPC_RecReleaseObj(rec, obj);
            continue;
        }

        ST_IPC_RESULT_VEH &veh = o->unAttr.stVeh;
        // The field is cleared first because a fixed 24 bytes are copied over it. Whatever lies
        // behind them is then zero and not text from an earlier result.
        int rc = memset_s(veh.stPlate.aucLicenseStr, sizeof(veh.stPlate.aucLicenseStr), 0,
                          sizeof(veh.stPlate.aucLicenseStr));
        if (rc == 0)
            rc = memcpy_s(veh.stPlate.aucLicenseStr, sizeof(veh.stPlate.aucLicenseStr), tgt.stPlate.acLprTop1,
                          kOutPlateText);
        if (rc != 0)
            QV_LOGE("memcpy_s aucLicenseStr error %d\n", rc);
        o->ObjType = QV_IPC_OBJ_VEHICLE;
        QV_IPC_VehVtrOutput(pstChn, &tgt, o);
        // Set before the analysis is considered, so a vehicle that is not analysed reports -1
        // instead of states that look like findings.
        QV_IPC_VwdAttrSetDefault(&veh);
        if (obj->bVehFlag != 0 && obj->bVwdDone == 0)
            QV_IPC_VwdProcess(rec, &obj->stCatchYuv, &obj->stCatchRect, &veh);
        veh.stPlate.bHavePlate = 1;
        veh.stPlate.bShelterPlate = 0;
        // Has to come before the release at the end, which wipes the object's catch descriptor.
        rc = memcpy_s(&o->stSnapShot, sizeof(o->stSnapShot), &obj->stCatchYuv, sizeof(obj->stCatchYuv));
        if (rc != 0)
            QV_LOGE("memcpy_s stSnapShot error %d\n", rc);
        QV_LOGD("Ch_Type:%d,C:%d,F:%d,SNAPSHOT:ID:%lld,%p,%d,%d,%d,%d", T, C, F,
                static_cast<long long>(o->iTrackID), static_cast<void *>(o->stSnapShot.pucImageData),
                o->stSnapShot.iWidth, o->stSnapShot.iHeight, o->stSnapShot.iWidthStep,
                as_i32(o->stSnapShot.uiFrameInfo));
        veh.stVehRect = obj->stCatchRect;
        if (tgt.bPlate != 0)
            QV_Rect_Expend(&tgt.stPlate.stRect, &veh.stPlate.stPlatePos, 0.0f, 0.0f, pstChn->iSrcWidth,
                           pstChn->iSrcHeight);
        pstOutResult->ObjNum++;
        QV_IPC_RecReleaseObj(rec, obj);
    }
}

// Writes the output record to the debug log and changes nothing. Vehicle attributes are printed
// for each object, so for persons and non-motor objects those columns show the bytes of another
// view of the shared storage.
void QV_IPC_DebugPrintOutPutResult(const QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec,
                                   const ST_IPC_RESULT *pstOutResult)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return;
    }
    if (pstMot2Rec == nullptr) {
        QV_LOGE("mot2Rec is null\n");
        return;
    }
    if (pstOutResult == nullptr) {
        QV_LOGE("outResult is null\n");
        return;
    }
    const int32_t T = as_i32(pstChn->enChannelType);
    const int32_t C = as_i32(pstChn->uiChnIndex);
    const int32_t F = as_i32(pstMot2Rec->uiFrameIndex);
    QV_LOGD("Ch_Type:%d,C:%d,F:%d, ObjNum:%d,%p--tp:%d\n", T, C, F, as_i32(pstOutResult->ObjNum),
            static_cast<void *>(pstOutResult->pucImageData), as_i32(pstOutResult->tp));
    const uint32_t num =
        pstOutResult->ObjNum < QV_IPC_RESULT_MAX_OBJ ? pstOutResult->ObjNum : QV_IPC_RESULT_MAX_OBJ;
    for (uint32_t i = 0; i < num; ++i) {
        const ST_IPC_RESULT_OBJ &o = pstOutResult->astObj[i];
        const ST_IPC_RESULT_VEH &veh = o.unAttr.stVeh;
        const ST_IVS_RECT &r = o.ObjType == QV_IPC_OBJ_PERSON     ? o.unAttr.stPed.stPedRect
                               : o.ObjType == QV_IPC_OBJ_NONMOTOR ? o.unAttr.stNmv.stVehRect
                                                                  : veh.stVehRect;
        const ST_IPC_PLATE_INFO &p = o.ObjType == QV_IPC_OBJ_NONMOTOR ? o.unAttr.stNmv.stPlate : veh.stPlate;
        // Other views share these bytes: print the text only up to its field's end.
        char text[sizeof(p.aucLicenseStr) + 1] = {};
        // Copies the field at its full size into a buffer one byte longer. The extra zero ends the
        // string even if the field has no terminator.
        std::memcpy(text, p.aucLicenseStr, sizeof(p.aucLicenseStr));
        // The result holds the main colour code only: no confidences, no vice or merged colour.
        QV_LOGD("Ch_Type:%d,C:%d, F:%d, bEnd:%d, ID=%lld, Type=%d, Rect=[%d,%d,%d,%d]. Lpr:%s,%d, "
                "[%d,%d,%d,%d],%.3f, PT,%d, PC,%d, bHavePlate:%d, bShelterPlate:%d. VTR: Type,%d,%d, "
                "SplType,%d,%d,  MC,%d,%.3f, VC,%d,%.3f, MeC,%d,%.3f, BrC:%d, Dir:%d.",
                T, C, F, as_i32(o.bEnd), static_cast<long long>(o.iTrackID), as_i32(o.ObjType), r.x, r.y,
                r.x + r.w, r.y + r.h, text, p.iPlateConf, p.stPlatePos.x, p.stPlatePos.y, p.stPlatePos.w,
                p.stPlatePos.h, static_cast<double>(p.iPlatePosConf), as_i32(p.ePlateType),
                as_i32(p.ePlateColor), as_i32(p.bHavePlate), as_i32(p.bShelterPlate), as_i32(veh.uiVehType),
                as_i32(veh.uiVehTypeConf), as_i32(veh.uiSpecialType), as_i32(veh.uiSpecialConf),
                as_i32(veh.uiMainColor), 0.0, 0, 0.0, 0, 0.0, as_i32(veh.uiBrand), veh.iDirection);
    }
    const uint32_t bufNum = pstOutResult->uiBuffFrameNum < QV_IPC_RESULT_MAX_BUF_FRAME
                                ? pstOutResult->uiBuffFrameNum
                                : QV_IPC_RESULT_MAX_BUF_FRAME;
    for (uint32_t i = 0; i < bufNum; ++i)
        QV_LOGD("Ch_Type:%d,C:%d,F:%d,need save bufNum %d outResult.astBuffFrame[%d].pucImageData=%p.\n", T,
                C, F, as_i32(pstOutResult->uiBuffFrameNum), as_i32(i),
                static_cast<void *>(pstOutResult->astBuffFrame[i].pucImageData));
}

// ---- Non-motor output

namespace
{

const uint32_t kNmvChnAll = 0;
const uint32_t kNmvChnIss = 1;
const uint32_t kNmvEnableNvs = 0x4u;
const uint32_t kNmvEnableMotoLpr = 0x800u;
const int32_t kNmvMinHeight = 100; // rows of the widened box for a full object
const int32_t kNmvRelScale = 128;  // the stored rider box is in 1/128

uint32_t nmv_track_count(const ST_MOT2REC *pstNode)
{
    return pstNode->uiTrackNum < QV_JFR_MAX_TRACK ? pstNode->uiTrackNum : QV_JFR_MAX_TRACK;
}

// The rider box in source pixels from its relative form on the capture rect.
ST_IVS_RECT nmv_rider_box(const ST_IVS_RECT &stCatch, const ST_IVS_RECT &stRel)
{
    // A relative box of 1 x 1 means that the rider box is the capture box itself, not a tiny part
    // of it.
    if (stRel.w == 1 && stRel.h == 1)
        return stCatch;
    const int32_t w1 = stCatch.w - 1;
    const int32_t h1 = stCatch.h - 1;
    ST_IVS_RECT r = {};
    // With capture x 100 and w 257 and a relative x of 32 and w of 64: 256 * 32 / 128 = 64 gives x
    // 164, and 256 * 64 / 128 gives w 128.
    r.x = static_cast<int16_t>(stCatch.x + w1 * stRel.x / kNmvRelScale);
    r.y = static_cast<int16_t>(stCatch.y + h1 * stRel.y / kNmvRelScale);
    r.w = static_cast<int16_t>(w1 * stRel.w / kNmvRelScale);
    r.h = static_cast<int16_t>(h1 * stRel.h / kNmvRelScale);
    return r;
}

// The capture rect widened upwards by h / 8 and to h + h / 4 rows, with the
// clipped rect's columns. iKeptH is the source height the Rec context keeps.
ST_IVS_RECT nmv_widened_box(const ST_IVS_RECT &stCatch, const ST_IVS_RECT &stClipped, int32_t iKeptH,
                            int32_t iSrcH)
{
    const int32_t h = stCatch.h;
    // For y 80 and h 160 in a picture of 1080 rows, the top is 80 - 20 = 60 and the bottom row 60
    // + 160 + 40 = 260. The bottom row counts, so the height is 201. Near the upper edge the top
    // stops at 0, and the rows are still counted from there.
    const int32_t top = std::max(stCatch.y - h / 8, 0);
    const int32_t bottom = std::min(top + h + h / 4, iKeptH - 1);
    const int32_t y = std::min(top, iSrcH);
    ST_IVS_RECT r = {};
    r.x = stClipped.x;
    r.w = stClipped.w;
    r.y = static_cast<int16_t>(y);
    r.h = static_cast<int16_t>(std::min(bottom + 1, iSrcH) - y);
    return r;
}

uint32_t nmv_plate_type(uint8_t uiIndex)
{
    static const uint32_t kType[] = {4, 20, 10, 4, 5, 10};
    // Plate indexes 0 to 5 are known; a higher one gives type 0, which in turn gives colour 0.
    return uiIndex < sizeof(kType) / sizeof(kType[0]) ? kType[uiIndex] : 0;
}

// The colour is inferred from the plate type and not read from the picture. Index 4 gives type 5,
// for example, and that gives colour 3.
uint32_t nmv_plate_color(uint32_t ePlateType)
{
    switch (ePlateType) {
    case 4:
        return 2;
    case 5:
        return 3;
    case 10:
    case 20:
        return 1;
    default:
        return 0;
    }
}

// The motorbike plate of the object into the non-motor fields.
void GetMotoLprRslt(const ST_REC_OBJ *pstObj, const ST_JFR_TRACK *pstTrack, ST_IPC_RESULT_NMV *pstNmv)
{
    // Uses the best plate kept on the object. If it was not marked as kept, the plate fields are
    // cleared and direction and type stay as they are.
    const ST_LPR_RESULT &lpr = pstObj->stBestLpr;
    ST_IPC_PLATE_INFO &plate = pstNmv->stPlate;
    pstNmv->havePlate = lpr.bKeep;
    if (pstNmv->havePlate == 0) {
        const int ret = memset_s(&plate, sizeof(plate), 0, sizeof(plate));
        if (ret != 0)
            QV_LOGE("memset_s nmv plateInfo FAILED:ret=%d!\n", ret);
        return;
    }
    // The direction stored on the object goes first; 0 there counts as unset and falls back to the
    // track's value.
    pstNmv->iDirection =
        static_cast<int32_t>(pstObj->uiDirection != 0 ? pstObj->uiDirection : pstTrack->iDirection);
    plate.stPlatePos = lpr.stPlateRect;
    plate.iPlatePosConf = lpr.iDetConf;
    plate.bShelterPlate = lpr.auxIndex;
    plate.iPlateConf = pct100(lpr.avgConf);
    plate.ePlateType = nmv_plate_type(lpr.plateIndex);
    plate.ePlateColor = nmv_plate_color(plate.ePlateType);
    const size_t len = strnlen(lpr.lprUtf8, sizeof(lpr.lprUtf8));
    if (memcpy_s(plate.aucLicenseStr, sizeof(plate.aucLicenseStr), lpr.lprUtf8, len + 1) != 0)
        QV_LOGE("aucLicenseStr memcpy_s Failed\n");
    // A kept plate overrules the recognised kind, and types 2 and 3 become 4. This needs the
    // recogniser's type to be in place, so it runs after QV_IPC_NvsAttrProcess.
    if (pstNmv->enNmvType == 2 || pstNmv->enNmvType == 3)
        pstNmv->enNmvType = 4;
    QV_LOGI(
        "MotoLpr Rslt: havePlate=%d, iPlatePosConf=%d, bShelterPlate=%d, ePlateType=%d,                   "
        "color=%d, platePos[x:%d y:%d w:%d h:%d], enNmvType=%d, iDirection=%d\n",
        as_i32(pstNmv->havePlate), plate.iPlatePosConf, as_i32(plate.bShelterPlate), as_i32(plate.ePlateType),
        as_i32(plate.ePlateColor), plate.stPlatePos.x, plate.stPlatePos.y, plate.stPlatePos.w,
        plate.stPlatePos.h, as_i32(pstNmv->enNmvType), pstNmv->iDirection);
}

// The target reported as a person.
void nmv_person_output(const ST_REC_OBJ *pstObj, ST_IPC_RESULT_OBJ *pstOut)
{
    // From here on the entry is read through its person view. QV_ISS_QaNmvFilter has already set
    // bEnd to 0 for such a target.
    pstOut->ObjType = QV_IPC_OBJ_PERSON;
    ST_IPC_RESULT_PED &ped = pstOut->unAttr.stPed;
    ped.bCyclist = 0;
    int ret = memcpy_s(&pstOut->stSnapShot, sizeof(pstOut->stSnapShot), &pstObj->stCatchYuv,
                       sizeof(pstObj->stCatchYuv));
    if (ret != 0)
        QV_LOGE("memcpy_s stSnapShot error %d\n", ret);
    ret = memcpy_s(&ped.stPedRect, sizeof(ped.stPedRect), &pstObj->stCatchRect, sizeof(pstObj->stCatchRect));
    if (ret != 0)
        QV_LOGE("memcpy_s stPedRect error %d\n", ret);
    ped.bPedValid = 1;
}

// Rider count and, on ALL, the linked person IDs slot by slot.
void nmv_riders(uint32_t enChannelType, const ST_JFR_TRACK *pstTrack, ST_IPC_RESULT_NMV *pstNmv)
{
    // On the ALL channel the IDs keep their slots, gaps included. Links 0, 7, 0 give a count of 1
    // with the ID in slot 1, so readers have to skip zeros rather than read the first entries up
    // to the count.
    uint32_t num = 0;
    for (uint32_t k = 0; k < QV_JFR_LINK_NUM; ++k) {
        const uint32_t id = static_cast<uint32_t>(pstTrack->aiLinkID[k]);
        if (id != 0)
            ++num;
        if (enChannelType == kNmvChnAll)
            pstNmv->auiCyclistID[k] = id;
    }
    pstNmv->uiCyclistNum = num;
    if (enChannelType == kNmvChnAll)
        pstNmv->uiCyclistIdNum = num;
}

// Rectangles, class, snapshot and plate of a non-motor object (from the rider
// box on).
void nmv_object_output(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, ST_REC_OBJ *pstObj,
                       const ST_JFR_TRACK *pstTrack, ST_IPC_RESULT_OBJ *pstOut)
{
    QV_REC_HANDLE *rec = pstChn->pRecHandle;
    const ST_IVS_RECT catchRect = pstObj->stCatchRect;
    // Calculated from the unclipped capture box, since the relative box refers to that. The stored
    // boxes are overwritten below with clipped source coordinates, so this function may run only
    // once per object; the caller releases the object right after.
    ST_IVS_RECT rider = nmv_rider_box(catchRect, pstObj->stRiderRect);
    ST_IVS_RECT clipped = catchRect;
    QV_IPC_ObjRectRestrict(&clipped, pstChn->iSrcWidth, pstChn->iSrcHeight);
    QV_IPC_ObjRectRestrict(&rider, pstChn->iSrcWidth, pstChn->iSrcHeight);
    pstObj->stCatchRect = clipped;
    pstObj->stRiderRect = rider;
    const ST_IVS_RECT veh = nmv_widened_box(catchRect, clipped, rec->stCom.iSrcHeight, pstChn->iSrcHeight);

    ST_IPC_RESULT_NMV &nmv = pstOut->unAttr.stNmv;
    // Preset to 0 because the recogniser step may return without writing a type when it is
    // switched off.
    nmv.enNmvType = 0;
    // Too small an object is reported with bEnd 0 and type 0, and without a class, snapshot or
    // boxes. The limit applies to the widened and clipped box, so an object cut off at the bottom
    // edge can fall below it.
    if (veh.h < kNmvMinHeight) {
        pstOut->bEnd = 0;
        return;
    }
    const uint32_t code = QV_IPC_NvsAttrProcess(rec, pstObj, pstOut);
    // A failed recogniser costs only the type, which is then 0. The boxes, the snapshot and the
    // plate are still reported.
    if (code != 0)
        QV_LOGE("Ch_Type:%d,C:%d,F:%d,QV_REC_NvsProcess error %d\n", as_i32(pstChn->enChannelType),
                as_i32(pstChn->uiChnIndex), as_i32(uiFrameIndex), as_i32(code));
    int ret = memcpy_s(&nmv.stToolRect, sizeof(nmv.stToolRect), &clipped, sizeof(clipped));
    if (ret != 0)
        QV_LOGE("memcpy_s stToolRect error %d\n", ret);
    ret = memcpy_s(&nmv.astCyclistRect[0], sizeof(nmv.astCyclistRect[0]), &rider, sizeof(rider));
    if (ret != 0)
        QV_LOGE("memcpy_s astCyclistRect error %d\n", ret);
    pstOut->ObjType = QV_IPC_OBJ_NONMOTOR;
    ret = memcpy_s(&pstOut->stSnapShot, sizeof(pstOut->stSnapShot), &pstObj->stCatchYuv,
                   sizeof(pstObj->stCatchYuv));
    if (ret != 0)
        QV_LOGE("memcpy_s stSnapShot error %d\n", ret);
    ret = memcpy_s(&nmv.stVehRect, sizeof(nmv.stVehRect), &veh, sizeof(veh));
    if (ret != 0)
        QV_LOGE("memcpy_s stVehRect error %d\n", ret);
    if (rec->stCom.bMotoLpr != 0 && (rec->stCom.enableFlag & kNmvEnableMotoLpr) != 0)
        GetMotoLprRslt(pstObj, pstTrack, &nmv);
}

} // namespace

// Reports non-motor tracks on the frame in which they end, then releases their objects. On the ISS
// channel a target may turn out to be a person and is then written through the person view
// instead. The release comes after the output because the snapshot is copied from the object.
void QV_IPC_NmvOutputResult(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec, ST_IPC_RESULT *pstOutResult)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return;
    }
    if (pstMot2Rec == nullptr) {
        QV_LOGE("mot2Rec is null\n");
        return;
    }
    if (pstOutResult == nullptr) {
        QV_LOGE("outResult is null\n");
        return;
    }
    QV_REC_HANDLE *rec = pstChn->pRecHandle;
    if (rec == nullptr) {
        QV_LOGE("pRec is null\n");
        return;
    }
    const uint32_t frame = pstMot2Rec->uiFrameIndex;
    const uint32_t num = nmv_track_count(pstMot2Rec);
    for (uint32_t i = 0; i < num; ++i) {
        const ST_JFR_TRACK &t = pstMot2Rec->satTrackingList[i];
        if (t.bEnd != 1 || t.enTrackType != QV_DET_CLASS_NONMOTOR)
            continue;
        const int32_t id = static_cast<int32_t>(t.iTrackID);
        // -1 is not looked up at all, since it would return a free slot as if it were this track's
        // object.
        ST_REC_OBJ *obj = id == -1 ? nullptr : QV_IPC_RecFindObj(rec, id, 0);
        if (obj == nullptr) {
            QV_LOGE("Ch_Type:%d,C:%d,F:%d,ID:%d QV_IPC_RecFindObj Err,%p\n", as_i32(pstChn->enChannelType),
                    as_i32(pstChn->uiChnIndex), as_i32(frame), id, static_cast<void *>(obj));
            continue;
        }
        // The record holds 30 objects; a target beyond them is dropped.
        if (pstOutResult->ObjNum >= QV_IPC_RESULT_MAX_OBJ) {
            QV_LOGE("Ch_Type:%d,C:%d,F:%d,ID:%d ObjNum:%d full, nmv dropped\n", as_i32(pstChn->enChannelType),
                    as_i32(pstChn->uiChnIndex), as_i32(frame), id, as_i32(pstOutResult->ObjNum));
            QV_IPC_RecReleaseObj(rec, obj);
            continue;
        }
        ST_IPC_RESULT_OBJ *out = &pstOutResult->astObj[pstOutResult->ObjNum];
        out->iTrackID = id;
        out->bEnd = 1;
        out->bFinish = 1;
        // The check sets bEnd to 0 when it answers 1, so the order here matters: bEnd is given its
        // default just above and not touched again on the person path.
        if (pstChn->enChannelType == kNmvChnIss && QV_ISS_QaNmvFilter(pstChn, frame, obj, out) == 1) {
            nmv_person_output(obj, out);
        } else {
            nmv_object_output(pstChn, frame, obj, &t, out);
            nmv_riders(pstChn->enChannelType, &t, &out->unAttr.stNmv);
        }
        QV_IPC_RecReleaseObj(rec, obj);
        ++pstOutResult->ObjNum;
    }
}

// Asks the quality model about each pedestrian crop and calls the target a person only if more
// than half of them agree. Without crops, without a model handle or after a failure the answer is
// 0, and the target stays non-motor.
uint32_t QV_ISS_QaNmvFilter(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, ST_REC_OBJ *pstObj,
                            ST_IPC_RESULT_OBJ *pstResultObj)
{
    if (pstChn == nullptr || pstObj == nullptr || pstResultObj == nullptr) {
        QV_LOGE("pstChn, pstObj or pstResultObj is null\n");
        return 0;
    }
    const uint32_t num = std::min<uint32_t>(pstObj->uiPedCropNum, QV_IPC_REC_PED_CROP_NUM);
    if (num == 0 || pstChn->pQaHandle == nullptr)
        return 0;
    ST_DL_IMAGE crops[QV_IPC_REC_PED_CROP_NUM];
    for (uint32_t n = 0; n < num; ++n)
        crops[n] = pstObj->astPedCrop[n].stImg;
    ST_QA_RESULT res;
    (void)memset_s(&res, sizeof(res), 0, sizeof(res));
    const uint32_t ret = QV_IPC_QaIsPedProc(pstChn->pQaHandle, uiFrameIndex, crops, num, &res);
    if (ret != 0) {
        // A failed check is no person verdict: the target stays a non-motor vehicle.
        QV_LOGE("Rec_ISS C:%d,F:%d,QV_QA_Process NMV Err %d\n", as_i32(pstChn->uiChnIndex),
                as_i32(uiFrameIndex), as_i32(ret));
        return 0;
    }
    const float th = QV_IPC_AlgCfg(pstChn)->PedThreshold;
    uint32_t peds = 0;
    for (uint32_t n = 0; n < num; ++n) {
        const float *isPed = res.astPed[n].isPed;
        // A crop votes for a person only if the first score beats the second and also exceeds the
        // configured threshold.
        if (isPed[0] > isPed[1] && isPed[0] > th)
            ++peds;
    }
    // The division rounds down: 3 crops need 2 votes, 2 crops need both, and a single crop decides
    // alone.
    if (peds <= num / 2)
        return 0;
    pstResultObj->bEnd = 0;
    return 1;
}

// Recognises the non-motor type from the object's stored crops and writes it to the result. If the
// recogniser is disabled or traditional mode is on, it returns 0 without writing, so the caller
// has to preset the type.
uint32_t QV_IPC_NvsAttrProcess(QV_REC_HANDLE *pstRec, ST_REC_OBJ *pstObj, ST_IPC_RESULT_OBJ *pstResultObj)
{
    if (pstRec == nullptr || pstObj == nullptr || pstResultObj == nullptr)
        return 0;
    if ((pstRec->stCom.enableFlag & kNmvEnableNvs) == 0 || QV_IPC_IsTraditionalMode() != 0)
        return 0;
    ST_NVS_INPUT in;
    (void)memset_s(&in, sizeof(in), 0, sizeof(in));
    in.uiNum = pstObj->iCropNum;
    const uint32_t crops = std::min<uint32_t>(pstObj->iCropNum, QV_NVS_MAX_CROP);
    for (uint32_t i = 0; i < crops; ++i) {
        in.astImage[i] = pstObj->astCropSlot[i].stImg;
        // The size is corrected on the input copies, since the crops are packed at the small size
        // while their slots still describe vehicle crops.
        in.astImage[i].iWidth = QV_IPC_NMV_CROP_W;
        in.astImage[i].iHeight = QV_IPC_NMV_CROP_W;
        in.astImage[i].iWidthStep = QV_IPC_NMV_CROP_W;
    }
    ST_NVS_RESULT res = {0, 0.0f};
    const uint32_t ret = QV_REC_NvsProcess(pstRec->stCom.pNvsHandle, &in, &res);
    // A failure writes type 0 as well as returning the code, so nothing stale from the result
    // structure is reported.
    pstResultObj->unAttr.stNmv.enNmvType = ret == 0 ? res.type : 0;
    return ret;
}
