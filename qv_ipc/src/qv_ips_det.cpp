// IPS: memory, diagnostics and detection stages.
#include "qv_ips_alg.h"

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// Creation, detection and both ring senders return QV_ERR_NULL_PTR for any arguments, while the
// release calls and the infrared switch return 0. No handle, context or buffer is read or written,
// so these functions share no state and depend on no call order.
uint32_t QV_IPS_Mem_Yolo_Create(QV_IPC_HANDLE *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_IPS_Mem_Yolo_Release(QV_IPC_HANDLE *)
{
    return 0;
}
uint32_t QV_IPS_Dfx_Create(QV_IPC_HANDLE *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_IPS_Dfx_Del(QV_IPC_HANDLE *)
{
    return 0;
}
uint32_t QV_IPS_Yolo_Det_Create(QV_IPC_HANDLE *, const char *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_IPS_Yolo_Det_Process(QV_IPC_HANDLE *, ST_DET_BUFFER *, uint32_t)
{
    return QV_ERR_NULL_PTR;
}
void QV_IPS_Yolo_Det_Del(QV_IPC_HANDLE *) {}
uint32_t QV_IPS_DetProc(ST_IPS_DET_CTX *, ST_DET_BUFFER *, uint32_t, uint32_t *, uint32_t)
{
    return QV_ERR_NULL_PTR;
}
// Output records and count keep the values the caller gave them, so the count needs a value before
// the call.
void QV_IPS_DetMatchFacePed(ST_IPS_DET_CTX *, const ST_DET_FACE_RESULT *, ST_DL_DET_RES_BOX *, ST_JFR_SIZE,
                            uint32_t *, float, float)
{
}
// Each pair compares equal whatever the widths, so the result gives a sort no order.
int32_t QV_IPS_SortFaceSize(const ST_DL_DET_RES_BOX *, const ST_DL_DET_RES_BOX *)
{
    return 0;
}
uint32_t QV_IPS_DetSend2Qa(QV_IPC_HANDLE *, const ST_DET_BUFFER *, uint32_t, uint32_t, uint32_t, ST_DFX_FRAME *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_IPS_DetSend2Mot(QV_IPC_HANDLE *, const ST_DET_BUFFER *, uint32_t, uint32_t, uint32_t, ST_DFX_FRAME *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_IPS_DetChangeAlgParam(QV_IPC_HANDLE *)
{
    return 0;
}
