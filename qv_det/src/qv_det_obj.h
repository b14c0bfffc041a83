// Detector boxes and their lists, as every detector writes them.
#pragma once

#include <cstdint>

#include "qv_base.h"

// Detector class ids (enDetailClass). Ids below 6 are motor vehicles, 6 to 9
// non-motor vehicles, 10 and above persons; 14 is not used.
#define QV_DET_CLASS_MOTOR_1 1u
#define QV_DET_CLASS_MOTOR_2 2u
#define QV_DET_CLASS_MOTOR_3 3u
#define QV_DET_CLASS_MOTOR_4 4u
#define QV_DET_CLASS_MOTOR_5 5u
#define QV_DET_CLASS_TRICYCLE 6u
#define QV_DET_CLASS_NONMOTOR_7 7u
#define QV_DET_CLASS_NONMOTOR_8 8u
#define QV_DET_CLASS_NONMOTOR 9u
#define QV_DET_CLASS_RIDER 10u
#define QV_DET_CLASS_PERSON 11u
#define QV_DET_CLASS_HEAD 12u
#define QV_DET_CLASS_FACE 13u
#define QV_DET_CLASS_HEAD_SHOULDER 15u

#define QV_DET_MAX_OBJ 40

// Network class index of the YOLO detector to enDetailClass.
inline constexpr uint32_t g_auiDetClassMap[13] = {
    QV_DET_CLASS_MOTOR_1,    QV_DET_CLASS_MOTOR_2,    QV_DET_CLASS_MOTOR_3, QV_DET_CLASS_MOTOR_4,
    QV_DET_CLASS_MOTOR_5,    QV_DET_CLASS_PERSON,     QV_DET_CLASS_NONMOTOR, QV_DET_CLASS_RIDER,
    QV_DET_CLASS_NONMOTOR_7, QV_DET_CLASS_NONMOTOR_8, QV_DET_CLASS_TRICYCLE, QV_DET_CLASS_HEAD,
    QV_DET_CLASS_FACE,
};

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
