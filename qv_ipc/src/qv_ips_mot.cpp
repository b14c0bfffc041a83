// IPS: tracking stage.
#include "qv_ips_alg.h"

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// Tracking entry points that do no work: the threshold query reports success without filling its
// argument, and create returns the null-pointer error whatever it is given.
uint32_t QV_IPS_Mot_GetThresh(ST_MOT_THRESHOLD *)
{
    return 0;
}
uint32_t QV_IPS_Mot_Create(QV_IPC_HANDLE *, const ST_MOT_THRESHOLD *, const char *)
{
    return QV_ERR_NULL_PTR;
}
void *QV_IPS_Mot_Process(QV_IPC_HANDLE *)
{
    return nullptr;
}
void QV_IPS_Mot_Del(QV_IPC_HANDLE *) {}
void QV_IPS_MotConvResult(const QV_IPC_HANDLE *, ST_IPS_MOT_CTX *) {}
void QV_IPC_SendCrowdMotCallBack(QV_IPC_HANDLE *, const ST_MOT2REC *) {}
