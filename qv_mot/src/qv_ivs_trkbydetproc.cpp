#include "qv_cmot.h"

void QV_IVS_GetTrackByDetectTarget(ST_IVSHANDLE *, ST_MOT_OUTPUT *, int32_t, int32_t) {}
