// Stage functions shared by abilities whose stage does nothing.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_ivs_log.h"

extern "C" {
// Qa, Rec or Det create: does nothing, returns 0.
uint32_t QV_IPC_EmptyCreate(QV_IPC_HANDLE *pHandle, const char *pcModePath);
// Qa, Mot or Rec process: does nothing, returns 0.
void *QV_IPC_EmptyProcess(QV_IPC_HANDLE *pHandle);
// Qa, Mot, Rec or Det delete: does nothing.
void QV_IPC_EmptyDelete(QV_IPC_HANDLE *pHandle);
// Mot create: does nothing, returns 0.
uint32_t QV_IPC_EmptyMotCreate(QV_IPC_HANDLE *pHandle, const ST_MOT_THRESHOLD *pstThresh,
                               const char *pcModePath);
// Mot GetThresh: leaves the record as it is, returns 0.
uint32_t QV_IPC_EmptyGetThresh(ST_MOT_THRESHOLD *pstThresh);
// Dfx create or delete: does nothing, returns 0.
uint32_t QV_IPC_EmptyDfx(QV_IPC_HANDLE *pHandle);
}

// Orientation rule of the description functions: wider than high.
inline bool QV_IPC_IsLandscape(const ST_IPC_CREATE_PARAM *pstParam)
{
    return pstParam->iWidth > pstParam->iHeight;
}

#define QV_IPC_MIB(n) (static_cast<uint32_t>(n) << 20)

// Argument checks every description function starts with; logged under its name.
#define QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam) \
    do {                                                \
        if ((pstAbility) == nullptr) {                  \
            QV_LOGE("ability is null");                 \
            return IQV_IPC_ERR_NULL;                    \
        }                                               \
        if ((pstParam) == nullptr) {                    \
            QV_LOGE("param is null");                   \
            return IQV_IPC_ERR_NULL;                    \
        }                                               \
    } while (0)

// Fills a Qa or Rec group with the empty stage functions.
template <typename FxnList> inline void QV_IPC_SetEmptyStage(FxnList *pstList)
{
    pstList->pfnCreate = QV_IPC_EmptyCreate;
    pstList->pfnProcess = QV_IPC_EmptyProcess;
    pstList->pfnDelete = QV_IPC_EmptyDelete;
}
