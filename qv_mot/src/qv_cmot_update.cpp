#include "qv_cmot.h"

void QV_CMOT_UpdateOtherInfo(ST_TBDHANDLE *, const ST_MOT_IN_ARGS *) {}
