// The model service that stage code reaches through the library's current
// global handle.
#pragma once

#include "qv_mdl.h"

// The model service of the current global handle; null without one.
QV_MDL_HANDLE QV_Get_MdlHandle(void);
