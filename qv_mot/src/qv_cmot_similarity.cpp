#include "qv_cmot.h"
