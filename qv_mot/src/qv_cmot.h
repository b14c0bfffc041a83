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

// Local (MAIN list) and global (TEMP list) association.
uint32_t QV_CMOT_LocalAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_CMOT_LocalTricycleAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_CMOT_GlobalAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_CMOT_GlobalTricycleAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);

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
