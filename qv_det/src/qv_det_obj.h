// Detector boxes and their lists, as every detector writes them.
#pragma once

#include <cstdint>

#include "qv_base.h"

// Detector class ids (enDetailClass).
#define QV_DET_CLASS_TRICYCLE 6u
#define QV_DET_CLASS_NONMOTOR 9u
#define QV_DET_CLASS_RIDER 10u
#define QV_DET_CLASS_PERSON 11u
#define QV_DET_CLASS_HEAD 12u
#define QV_DET_CLASS_FACE 13u
#define QV_DET_CLASS_HEAD_SHOULDER 15u

#define QV_DET_MAX_OBJ 40

// One detector box, in the pixels of the detection image.
typedef struct {
    int32_t left;
    int32_t top;
    int32_t right;      // right - left is at least 1
    int32_t bottom;     // bottom - top is at least 1
    float score;        // 0 to 1
    uint32_t uiClass;   // enDetailClass
    uint32_t uiMerge;   // non-motor list: 1 when the box took part in a tricycle merge
    float fBehScore;    // behaviour mode: the score again
    uint32_t uiBehType; // behaviour mode: subtype 0 to 5
} ST_DET_OBJ;

// Boxes of one kind; callers hand it in cleared and the detector appends.
typedef struct {
    uint32_t u32ObjNum; // at most 40
    ST_DET_OBJ astObj[QV_DET_MAX_OBJ];
} ST_DET_OBJ_LIST;

QV_ABI_SIZE(ST_DET_OBJ, 36);
QV_ABI_OFFSET(ST_DET_OBJ, score, 16);
QV_ABI_OFFSET(ST_DET_OBJ, uiMerge, 24);
QV_ABI_OFFSET(ST_DET_OBJ, uiBehType, 32);
QV_ABI_SIZE(ST_DET_OBJ_LIST, 1444);
QV_ABI_OFFSET(ST_DET_OBJ_LIST, astObj, 4);
