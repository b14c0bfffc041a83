// Steps of the association core that are not part of the tracker yet: each
// leaves the frame as it is.
#include "qv_cmot.h"

void QV_CMOT_UpdateOtherInfo(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}
void QV_CMOT_AssociateHumanWithNMV(ST_TBDHANDLE *) {}
void QV_CMOT_NMVAssociation(ST_TBDHANDLE *) {}
void QV_CMOT_VeichleDetailClass(ST_TBDHANDLE *) {}
void QV_CMOT_UpdateTrackletListConfidence(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}

uint32_t QV_CMOT_UpdateTrackletListType(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *)
{
    return 0;
}

void QV_CMOT_CheckTrackletListOutScene(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}
void QV_CMOT_UpdateTrackletListID(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}

void QV_IVS_GetTrackByDetectTarget(ST_IVSHANDLE *, ST_MOT_OUTPUT *, int32_t, int32_t) {}
