/*
 * Wraps the qv:: assignment solver for callers that expect integer codes: faults it reports are
 * logged and turned into one failure value. The handle carries the problem between the calls, so
 * it must be initialised successfully before it is solved.
 */
#include "qv_ivs_hungarian.h"

#include "qv_ivs_log.h"

int32_t QV_IVS_HungarianInit(ST_IVS_HUNGARIAN *pHandle, const int32_t *cost, int32_t rows, int32_t cols,
                             int32_t mode)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return QV_IVS_HUNGARIAN_FAIL;
    }
    // A null cost matrix is refused here only when both dimensions are positive; other sizes are
    // left to hungarian_init to judge.
    if (cost == nullptr && rows > 0 && cols > 0) {
        QV_LOGE("cost is null");
        return QV_IVS_HUNGARIAN_FAIL;
    }
    qv::HungarianReport rep = qv::hungarian_init(pHandle, cost, rows, cols, mode);
    if (rep.fault != qv::HungarianFault::None) {
        QV_HUNGARIAN_LOG_FAULT(rep, QV_IVS_HUNGARIAN_MAX);
        return QV_IVS_HUNGARIAN_FAIL;
    }
    return 0;
}

int32_t QV_IVS_HungarianSolve(ST_IVS_HUNGARIAN *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return QV_IVS_HUNGARIAN_FAIL;
    }
    qv::HungarianReport rep = qv::hungarian_solve(pHandle);
    if (rep.fault != qv::HungarianFault::None) {
        QV_HUNGARIAN_LOG_FAULT(rep, QV_IVS_HUNGARIAN_MAX);
        return QV_IVS_HUNGARIAN_FAIL;
    }
    return 0;
}
