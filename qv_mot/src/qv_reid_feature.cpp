#include "qv_reid_feature.h"
