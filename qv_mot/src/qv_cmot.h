// Steps of the association core that the per-frame driver runs in order.
#pragma once

#include <cstdint>

#include "qv_tbd.h"

// Appearance features and labels of the frame's detections.
void QV_CMOT_CalDetRectReidFea(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_CalDetRectDeepTrkFea(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_FillDetRectAttr(ST_TBDHANDLE *pstTBDHandle);
// Descending by the first i32 of (key, index) pairs: the second key minus the first.
int32_t QV_COMT_CompareObjSize(const void *a, const void *b);

// Similarity matrices of the association steps (tracker handle, row length 100).
void QV_CMOT_BuildLocalSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_BuildGlobalSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_BuildLocalTricycleSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_BuildGlobalTricycleSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle);
// Descending order of f32 values: -1 when the first is greater, else 1.
int32_t DIST_COMP(const void *a, const void *b);

// Local (MAIN list) and global (TEMP list) association.
uint32_t QV_CMOT_LocalAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_CMOT_LocalTricycleAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_CMOT_GlobalAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_CMOT_GlobalTricycleAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
// Bookkeeping of an accepted pair, with the tricycle votes when the switch is on.
void beDetMatchedTracklet(ST_TBD_DETRECT *pstDet, ST_TBD_TRACKLET *pstTracklet,
                          uint32_t bTricycleAssociation);

// Bookkeeping after the association.
void QV_CMOT_UpdateOtherInfo(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
void QV_CMOT_AssociateHumanWithNMV(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_NMVAssociation(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_VeichleDetailClass(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_UpdateTrackletListConfidence(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_CMOT_UpdateTrackletListType(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
void QV_CMOT_CheckTrackletListOutScene(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
void QV_CMOT_UpdateTrackletListMotionModel(ST_TBDHANDLE *pstTBDHandle);
void QV_CMOT_UpdateTrackletListID(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
void QV_CMOT_SaveTrackletListHistoryData(ST_TBDHANDLE *pstTBDHandle);

// The output record of the frame.
void QV_IVS_GetTrackByDetectTarget(ST_IVSHANDLE *pIVSHandle, ST_MOT_OUTPUT *pstOutput, int32_t iImageWidth,
                                   int32_t iImageHeight);

// Confidence rule over one list of u32Num tracklets.
void CMOT_UpdateTrackletConfidence(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstList, uint32_t u32Num);
// Rider box 2 relative to tracklet box 1, in 1/128 of its width and height:
// left, top, right, bottom into piPos. A box 1 without width or height is
// logged and gives QV_MOT_ERR_VALUE with piPos untouched.
uint32_t QV_CMOT_CalculCycPos(int32_t iLeft1, int32_t iTop1, int32_t iRight1, int32_t iBottom1,
                              int32_t iLeft2, int32_t iTop2, int32_t iRight2, int32_t iBottom2,
                              int32_t *piPos);
// Records the rider of a non-motor candidate in the tracklet's slots.
void QV_CMOT_UpdateCyclistInfo(const ST_TBD_DETRECT *pstNmv, ST_TBD_TRACKLET *pstTracklet);
