// Reader network output into plate readings, the text of a reading, and the
// local province correction.
#pragma once

#include <cstdint>

#include "qv_ivs_target.h"
#include "qv_mdl.h"

// Readings of one reader call.
#define QV_LPR_MAX_RESULT 8

// Output nodes of the reader network.
#define QV_LPR_NODE_CHAR_NUM 8 // nodes 0 to 7: positions 1 to 8
#define QV_LPR_NODE_PLATE 8    // plate class
#define QV_LPR_NODE_LEN 9      // 0: 7 characters, else 8
#define QV_LPR_NODE_STATE 10
#define QV_LPR_NODE_AUX 12
#define QV_LPR_NODE_NUM 13 // nodes past 12 are ignored

// Per-item scratch of a decoding.
typedef struct {
    char aacText[QV_LPR_MAX_RESULT][QV_LPR_UTF8_LEN];
    int32_t aiOffset[QV_LPR_MAX_RESULT];
    int32_t aiPos8Bytes[QV_LPR_MAX_RESULT]; // bytes the position-8 writer wrote
    uint32_t auiPlate[QV_LPR_MAX_RESULT];
    uint32_t auiLenFlag[QV_LPR_MAX_RESULT];
    float afConfSum[QV_LPR_MAX_RESULT];
} ST_LPR_CHAR_SCRATCH;

// Decodes one forward result of the reader into pastResult[0 .. n - 1], n the
// item count of the first blob; always 0 (problems are logged). uiMaxCount is
// capped at QV_LPR_MAX_RESULT.
uint32_t QV_REC_LprGetCharResult(ST_LPR_RESULT *pastResult, uint32_t uiMaxCount, const ST_MDL_RESULT *pstFwd);
// One node over every item of its blob (at most QV_LPR_MAX_RESULT); the
// caller has checked the blob's data pointer.
void QV_REC_LprGetCharIdx(ST_LPR_RESULT *pastResult, ST_LPR_CHAR_SCRATCH *pstScratch,
                          const ST_MDL_BLOB *pstBlob, uint32_t uiNode);
// Finishes the records of uiNum items.
void QV_REC_LprPostProcess(ST_LPR_RESULT *pastResult, const ST_LPR_CHAR_SCRATCH *pstScratch, uint32_t uiNum);

// Rebuilds lprUtf8 from charIndex[0 .. charNum - 1] (at most 8); 0, the
// copy's code, or 0x8000011 for a null record.
uint32_t QV_REC_LprUpdateLPRUtf8_China(ST_LPR_RESULT *pstResult);

// Replaces a doubtful province of one reading by the local one: 1 changed,
// 0 not, 0x8000011 for a null array. The text is not rebuilt.
uint32_t QV_ITS_LocalCharProcess(uint8_t *pucCharIndex, float *pfCharConf, uint8_t ucLocalIndex,
                                 float fThreshold);
