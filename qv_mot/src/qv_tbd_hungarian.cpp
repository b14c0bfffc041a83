/*
 * Null-checks the arguments and passes the work to the qv solver core, turning any fault it
 * reports into a log entry and a status code.
 */
#include "qv_tbd_hungarian.h"

#include "qv_ivs_log.h"

uint32_t QV_Hungarian_Init(ST_TBD_HUNGARIAN *pHandle, const int32_t *cost, int32_t rows, int32_t cols,
                           int32_t mode)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is NULL.");
        return QV_TBD_HUNGARIAN_NULL;
    }
    // An empty problem has no costs to read, so null is accepted when rows or cols is 0; a
    // negative size also passes here and is left to the core's range check.
    if (cost == nullptr && rows > 0 && cols > 0) {
        QV_LOGE("cost is NULL.");
        return QV_TBD_HUNGARIAN_NULL;
    }
    qv::HungarianReport rep = qv::hungarian_init(pHandle, cost, rows, cols, mode);
    if (rep.fault != qv::HungarianFault::None) {
        QV_HUNGARIAN_LOG_FAULT(rep, QV_TBD_HUNGARIAN_MAX);
        return QV_TBD_HUNGARIAN_FAIL;
    }
    return 0;
}

uint32_t QV_Hungarian_Solve(ST_TBD_HUNGARIAN *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is NULL.");
        return QV_TBD_HUNGARIAN_NULL;
    }
    qv::HungarianReport rep = qv::hungarian_solve(pHandle);
    if (rep.fault != qv::HungarianFault::None) {
        QV_HUNGARIAN_LOG_FAULT(rep, QV_TBD_HUNGARIAN_MAX);
        return QV_TBD_HUNGARIAN_FAIL;
    }
    return 0;
}
