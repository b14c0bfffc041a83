// Scene of the all-target channel (type 0).
#include "qv_scene.h"
