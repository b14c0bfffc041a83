/* The scene from C, as the sample application uses it: a short run, one
 * frame drawn, its truth and the model file. */
#include <string.h>

#include "qv_scene.h"

uint32_t scene_from_c(const char *dir);

uint32_t scene_from_c(const char *dir)
{
    QV_SCENE_PARAM p;
    memset(&p, 0, sizeof p);
    p.uiTargetNum = 3;
    p.uiFrameNum = 4;
    p.uiSlots = 1;
    QV_SCENE *s = NULL;
    uint32_t ret = QV_SCENE_Create(&p, &s);
    if (ret != 0)
        return ret;
    ST_IPC_FRAME frame;
    QV_SCENE_TRUTH truth;
    ret = QV_SCENE_Draw(s, 3, 0, &frame);
    if (ret == 0)
        ret = QV_SCENE_GetTruth(s, 3, &truth);
    if (ret == 0 &&
        (truth.uiVisibleNum != 3 || truth.uiDetectedNum != 3 || frame.DL_Det.pucImageData[0] != 3))
        ret = 1;
    if (ret == 0)
        ret = QV_SCENE_WriteModel(s, dir, "exkn.wk", NULL);
    const uint32_t d = QV_SCENE_Destroy(s);
    return ret != 0 ? ret : d;
}
