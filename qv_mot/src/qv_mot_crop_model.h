// What the tracker's crop models share: a model channel run in the calling
// thread, and a cached media buffer holding its batch of input images.
#pragma once

#include <cstdint>

#include "qv_ivs_type.h"
#include "qv_mdl.h"

// Creates the channel {path, batch, priority} and reads the size of its first
// input into *pu32InW, *pu32InH (0 without inputs); *pstAttr gets segment 0.
uint32_t QV_MOT_CropModelOpen(QV_MDL_HANDLE pMdl, const char *pcPath, uint32_t u32Batch, uint32_t u32Priority,
                              QV_MDL_CHN_HANDLE *ppChn, ST_MDL_CHN_ATTR *pstAttr, uint32_t *pu32InW,
                              uint32_t *pu32InH);
// Allocates the buffer of n YUV420SP images of w x h (stride w), named after
// pcCaller, and lays pastImg[0..n) out in it. 0x8020000 when the size is 0 or
// above 4 GiB.
uint32_t QV_MOT_CropBufAlloc(uint32_t u32W, uint32_t u32H, uint32_t n, int32_t iFd, ST_DL_IMAGE *pastImg,
                             uint64_t *pu64Phy, uint8_t **ppu8Vir, uint32_t *pu32Size, const char *pcCaller);
// Frees the buffer (when allocated) and deletes the channel (when created).
void QV_MOT_CropModelRelease(QV_MDL_CHN_HANDLE pChn, uint64_t u64Phy, uint8_t *pu8Vir, uint32_t u32Size,
                             int32_t iFd);
