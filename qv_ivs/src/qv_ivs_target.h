// Records of one target as the detection stages hand it to the tracker and
// the later stages: the detection box, the plate reading and the target
// record of body, head and face slots.
#pragma once

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"

// One plate reading, as every plate reader ends it.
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

// One detection box of a target record: 29 words.
typedef struct {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    float score;           // detector confidence
    uint32_t uiClass;      // enDetailClass
    // Quality words; the head slot uses only the flag.
    uint32_t bQuality;     // 1 when a quality result was written for this slot
    float fQuality;        // assessed quality + 100, or the detection score
    float fObj;            // face object score
    float afIsTyre[2];     // face istyre scores
    float fKps;            // key-point score, face or person
    float afKpsMax[5];     // face key-point peaks
    float fYaw;            // degrees
    float fPitch;
    float fRoll;
    float fClarity;
    float fPedScore;       // 1 - isPed[2]
    float fIsPed1;
    float fIsPed0;
    uint32_t uiWord24;
    uint32_t uiExtra;      // the detector box's word after the class
    uint32_t uiBehLabel;   // behaviour subtype
    float fBehScore;
    uint32_t uiWord28;
} ST_IPC_BOX;

QV_ABI_SIZE(ST_IPC_BOX, 116);
QV_ABI_OFFSET(ST_IPC_BOX, score, 16);
QV_ABI_OFFSET(ST_IPC_BOX, uiClass, 20);
QV_ABI_OFFSET(ST_IPC_BOX, bQuality, 24);
QV_ABI_OFFSET(ST_IPC_BOX, fQuality, 28);
QV_ABI_OFFSET(ST_IPC_BOX, fObj, 32);
QV_ABI_OFFSET(ST_IPC_BOX, fKps, 44);
QV_ABI_OFFSET(ST_IPC_BOX, fYaw, 68);
QV_ABI_OFFSET(ST_IPC_BOX, fClarity, 80);
QV_ABI_OFFSET(ST_IPC_BOX, fPedScore, 84);
QV_ABI_OFFSET(ST_IPC_BOX, fIsPed0, 92);
QV_ABI_OFFSET(ST_IPC_BOX, uiWord24, 96);
QV_ABI_OFFSET(ST_IPC_BOX, uiExtra, 100);
QV_ABI_OFFSET(ST_IPC_BOX, uiBehLabel, 104);
QV_ABI_OFFSET(ST_IPC_BOX, fBehScore, 108);
QV_ABI_OFFSET(ST_IPC_BOX, uiWord28, 112);

// One target: main, head and face slots, then the plate of the traffic abilities.
typedef struct {
    ST_IPC_BOX stMain;        // the body of a person, else the whole target
    uint32_t bSynth;          // persons: 1 when the body was made from the head
    ST_IPC_BOX stHead;
    uint32_t bHeadValid;
    ST_IPC_BOX stFace;
    uint32_t bFaceValid;
    ST_LPR_RESULT stLpr;
    uint32_t bLpr;            // plate flag
} ST_DL_DET_RES_BOX;

QV_ABI_SIZE(ST_DL_DET_RES_BOX, 664);
QV_ABI_OFFSET(ST_DL_DET_RES_BOX, bSynth, 116);
QV_ABI_OFFSET(ST_DL_DET_RES_BOX, stHead, 120);
QV_ABI_OFFSET(ST_DL_DET_RES_BOX, bHeadValid, 236);
QV_ABI_OFFSET(ST_DL_DET_RES_BOX, stFace, 240);
QV_ABI_OFFSET(ST_DL_DET_RES_BOX, bFaceValid, 356);
QV_ABI_OFFSET(ST_DL_DET_RES_BOX, stLpr, 360);
QV_ABI_OFFSET(ST_DL_DET_RES_BOX, bLpr, 656);
