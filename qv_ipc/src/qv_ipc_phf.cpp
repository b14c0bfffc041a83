// Person and face statistics of the recognition stages and the result dumps.
#include "qv_ipc_phf.h"

#include "qv_ivs_log.h"

void QV_IPC_DebugPrintIssOut(const QV_IPC_HANDLE *pstChn, const ST_IPC_RESULT *pstOutResult)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return;
    }
    if (pstOutResult == nullptr) {
        QV_LOGE("outResult is null\n");
        return;
    }
    const int32_t C = static_cast<int32_t>(pstChn->uiChnIndex);
    const int32_t F = static_cast<int32_t>(pstChn->uiFrameCnt);
    const uint32_t num =
        pstOutResult->ObjNum < QV_IPC_RESULT_MAX_OBJ ? pstOutResult->ObjNum : QV_IPC_RESULT_MAX_OBJ;
    QV_LOGD("ISS Out, C:%d, F:%d, ObjNum:%d.", C, F, static_cast<int32_t>(pstOutResult->ObjNum));
    for (uint32_t i = 0; i < num; ++i) {
        const ST_IPC_RESULT_OBJ &o = pstOutResult->astObj[i];
        const ST_IVS_RECT &r =
            o.ObjType == QV_IPC_OBJ_VEHICLE ? o.unAttr.stVeh.stVehRect : o.unAttr.stPed.stPedRect;
        QV_LOGD("ISS Out, C:%d, F:%d, ID:%lld, bEnd:%d, eType:%d, Rect:[%d,%d,%d,%d], bDet:%d", C, F,
                static_cast<long long>(o.iTrackID), static_cast<int32_t>(o.bEnd),
                static_cast<int32_t>(o.ObjType), r.x, r.y, r.x + r.w, r.y + r.h,
                static_cast<int32_t>(o.bDetRect));
        // The colon before vtrconf is a full-width one (GB2312).
        QV_LOGI("ISS Out, keyframe info, lprready: %d, key_conf %f, vtrflag: %d, vtrconf\xA3\xBA%f",
                static_cast<int32_t>(o.lprready), static_cast<double>(o.key_conf),
                static_cast<int32_t>(o.vtrflag), static_cast<double>(o.vtrconf));
    }
}
