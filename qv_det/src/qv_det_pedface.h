// Grouping of a frame's bodies, riders, heads and faces into persons.
#pragma once

#include <cstdint>

#include "qv_det_obj.h"

// The detections of one frame by kind; the caller clears it before filling it.
typedef struct {
    uint32_t u32BodyNum;  // each 0 to 40
    uint32_t u32FaceNum;
    uint32_t u32HeadNum;
    uint32_t u32RiderNum;
    ST_DET_OBJ astBody[QV_DET_MAX_OBJ];      // class 11
    ST_DET_OBJ astFace[QV_DET_MAX_OBJ];      // class 13
    ST_DET_OBJ astHead[QV_DET_MAX_OBJ];      // class 12; heads made from faces follow with class 0
    ST_DET_OBJ astRider[QV_DET_MAX_OBJ];     // class 10
    ST_DET_OBJ astMatchFace[QV_DET_MAX_OBJ]; // entry h: the face of head h
} ST_DET_PED_FACE;
QV_ABI_SIZE(ST_DET_PED_FACE, 7216);
QV_ABI_OFFSET(ST_DET_PED_FACE, astFace, 1456);
QV_ABI_OFFSET(ST_DET_PED_FACE, astMatchFace, 5776);

// One person: body, head and face, each with its flag.
typedef struct {
    ST_DET_OBJ stBody;
    uint32_t u32BodySynth; // 1: made from the head
    ST_DET_OBJ stHead;
    uint32_t u32HeadValid;
    ST_DET_OBJ stFace;
    uint32_t u32FaceValid;
} ST_DET_PED_FACE_TRIPLE;
QV_ABI_SIZE(ST_DET_PED_FACE_TRIPLE, 120);
QV_ABI_OFFSET(ST_DET_PED_FACE_TRIPLE, stHead, 40);
QV_ABI_OFFSET(ST_DET_PED_FACE_TRIPLE, u32FaceValid, 116);

typedef struct {
    uint32_t u32Num; // 0 to 40
    ST_DET_PED_FACE_TRIPLE astTriple[QV_DET_MAX_OBJ];
} ST_DET_PED_FACE_LIST;
QV_ABI_SIZE(ST_DET_PED_FACE_LIST, 4804);

// Files the boxes of the list by class (10, 11, 12, 13), at most 40 each.
uint32_t QV_DET_ConvPedFaceResult(ST_DET_PED_FACE *pstPedFace, const ST_DET_OBJ_LIST *pstDetList);
// Pairs faces with heads; with makeHeads 1 every unmatched face gets a head. Returns 0.
uint32_t QV_DET_MatchFaceWithHeadYolo(ST_DET_PED_FACE *pstPedFace, int32_t iWidth, int32_t iHeight,
                                      int32_t makeHeads);
// Pairs heads with bodies and riders into person triples. Returns 0.
uint32_t QV_DET_MatchFaceWithBodyYolo(ST_DET_PED_FACE *pstPedFace, ST_DET_PED_FACE_LIST *pstList, int32_t iWidth,
                                      int32_t iHeight, float fPairThresh, float fFaceThresh);
