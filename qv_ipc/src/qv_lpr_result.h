// One plate reading, as every plate reader ends it.
#pragma once

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"

#define QV_LPR_MAX_CHAR 8
#define QV_LPR_UTF8_LEN 36

typedef struct {
    uint64_t uiID;                      // target the reading belongs to
    uint64_t uiNmsID;                   // plate-group index of a fused reading
    int32_t charNum;                    // 7 or 8; 0 for an empty reading
    int32_t charSlotNum;                // charNum, or 8 for an empty reading
    float lenConf;                      // confidence of the 7-or-8 decision
    uint8_t charIndex[QV_LPR_MAX_CHAR]; // class index per position
    float charConf[QV_LPR_MAX_CHAR];
    uint8_t plateIndex;                 // plate class
    uint8_t plateIndex2;
    float plateIndexConf;
    float plateIndex2Conf;
    float avgConf;                      // mean of charConf over positions 2..charNum
    ST_IVS_RECT stPlateRect;            // source pixels
    int32_t iDetConf;                   // detection confidence x 100
    int32_t iSelectScore;
    int32_t bSelected;
    uint32_t bKeep;
    uint8_t stateClass;                 // 0 for an ordinary reading
    char lprUtf8[QV_LPR_UTF8_LEN];      // NUL-terminated
    uint32_t bValid;                    // 1 when lprUtf8 is not empty
    uint32_t auxIndex;
    float auxConf;
    uint32_t auiReserved[34];
} ST_LPR_RESULT;

QV_ABI_SIZE(ST_LPR_RESULT, 296);
QV_ABI_OFFSET(ST_LPR_RESULT, charNum, 16);
QV_ABI_OFFSET(ST_LPR_RESULT, charIndex, 28);
QV_ABI_OFFSET(ST_LPR_RESULT, charConf, 36);
QV_ABI_OFFSET(ST_LPR_RESULT, plateIndex, 68);
QV_ABI_OFFSET(ST_LPR_RESULT, plateIndex2, 69);
QV_ABI_OFFSET(ST_LPR_RESULT, plateIndexConf, 72);
QV_ABI_OFFSET(ST_LPR_RESULT, avgConf, 80);
QV_ABI_OFFSET(ST_LPR_RESULT, stPlateRect, 84);
QV_ABI_OFFSET(ST_LPR_RESULT, iDetConf, 92);
QV_ABI_OFFSET(ST_LPR_RESULT, bKeep, 104);
QV_ABI_OFFSET(ST_LPR_RESULT, stateClass, 108);
QV_ABI_OFFSET(ST_LPR_RESULT, lprUtf8, 109);
QV_ABI_OFFSET(ST_LPR_RESULT, bValid, 148);
QV_ABI_OFFSET(ST_LPR_RESULT, auxConf, 156);
