#include "qv_beh_isped.h"
