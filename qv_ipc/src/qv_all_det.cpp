// ALL: memory, diagnostics, detection and quality stages.
#include "qv_all_alg.h"

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// Refuses the memory, diagnostics, detection and quality stages of ALL: creation and frame
// processing return QV_ERR_NULL_PTR whatever the arguments, and the channel handle is neither read
// nor changed.
uint32_t QV_ALL_Mem_Yolo_Create(QV_IPC_HANDLE *)
{
    return QV_ERR_NULL_PTR;
}
// Reports success with nothing to free, as creation allocates nothing.
uint32_t QV_ALL_Mem_Yolo_Release(QV_IPC_HANDLE *)
{
    return 0;
}
uint32_t QV_ALL_Dfx_Create(QV_IPC_HANDLE *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_ALL_Dfx_Del(QV_IPC_HANDLE *)
{
    return 0;
}
uint32_t QV_ALL_Det_Yolo_Create(QV_IPC_HANDLE *, const char *)
{
    return QV_ERR_NULL_PTR;
}
uint32_t QV_ALL_Det_Yolo_Process(QV_IPC_HANDLE *, ST_DET_BUFFER *, uint32_t)
{
    return QV_ERR_NULL_PTR;
}
void QV_ALL_Det_Yolo_Del(QV_IPC_HANDLE *) {}
uint32_t QV_ALL_Qa_Create(QV_IPC_HANDLE *, const char *)
{
    return QV_ERR_NULL_PTR;
}
void *QV_ALL_Qa_Process(QV_IPC_HANDLE *)
{
    return nullptr;
}
void QV_ALL_Qa_Del(QV_IPC_HANDLE *) {}
