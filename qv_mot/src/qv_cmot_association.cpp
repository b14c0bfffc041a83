// Local and global association of detections with tracklets.
#include "qv_cmot.h"

uint32_t QV_CMOT_LocalAssociation(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *)
{
    return 0;
}

uint32_t QV_CMOT_LocalTricycleAssociation(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *)
{
    return 0;
}

uint32_t QV_CMOT_GlobalAssociation(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *)
{
    return 0;
}

uint32_t QV_CMOT_GlobalTricycleAssociation(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *)
{
    return 0;
}
