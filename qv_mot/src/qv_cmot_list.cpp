#include "qv_cmot.h"

void QV_CMOT_UpdateTrackletListConfidence(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}

uint32_t QV_CMOT_UpdateTrackletListType(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *)
{
    return 0;
}

void QV_CMOT_CheckTrackletListOutScene(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}
void QV_CMOT_UpdateTrackletListID(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}
