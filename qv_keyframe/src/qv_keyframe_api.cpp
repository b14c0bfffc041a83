/*
 * Creates, runs, clears and frees a key-frame selector that lives in one heap block owned by the
 * caller through its handle. Each process call works on that block in a fixed order: high track
 * list, low track list, key-frame decision, output, target deletion, and it stops at the first
 * step that reports an error. A clear can be called directly or left as a request in a context,
 * which the last function picks up.
 */
#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_keyframe.h"

#define QV_KEYFRAME_LOG(level, fmt, ...) QV_IVS_LOG_AS(level, "KeyFrame", fmt, ##__VA_ARGS__)

namespace
{

// Logs and hands back the error code in one go, so a null check can be a single return statement.
uint32_t NullArg(const char *name)
{
    QV_KEYFRAME_LOG(QV_LOG_ERR, "%s %s %s", "KeyFrameERR: The Pointer", name, "is NULL");
    return QV_KEYFRAME_ERR_NULL;
}

} // namespace

uint32_t IQV_KeyFrameCreate(QV_KEYFRAME_HANDLE **ppHandle, const ST_KEYFRAME_IN_ARGS *keyframeInArgs)
{
    if (ppHandle == nullptr)
        return NullArg("ppHandle");
    *ppHandle = nullptr;
    // The output pointer is already null here, so a failure from this point on never leaves the
    // caller with a stale handle.
    if (keyframeInArgs == nullptr)
        return NullArg("keyframeInArgs");
    QV_KEYFRAME_HANDLE *h = static_cast<QV_KEYFRAME_HANDLE *>(QV_MALLOC(sizeof(QV_KEYFRAME_HANDLE)));
    if (h == nullptr) {
        QV_KEYFRAME_LOG(QV_LOG_ERR, "%s %s %s", "KeyFrameERR: Malloc memory fail", "*handle", "is NULL");
        return QV_KEYFRAME_ERR_MALLOC;
    }
    // Zeroing has to come before the copy: it gives every field outside stInArgs a known start,
    // and in the other order it would wipe the arguments.
    int rc = memset_s(h, sizeof *h, 0, sizeof *h);
    if (rc == 0)
        rc = memcpy_s(&h->stInArgs, sizeof h->stInArgs, keyframeInArgs, sizeof *keyframeInArgs);
    // A failure of either step ends here. The block has not been handed out yet, so it must be
    // freed on this path.
    if (rc != 0) {
        QV_LOGE("secure function error, %d", rc);
        QV_FREE(h);
        return QV_KEYFRAME_ERR_SECURE;
    }
    *ppHandle = h;
    return 0;
}

uint32_t IQV_KeyFrameProcess(QV_KEYFRAME_HANDLE *KeyFrameHandle, const ST_KEYFRAME_INPUT *keyframeInput,
                             ST_KEYFRAME_OUTPUT *keyframeOutput)
{
    if (KeyFrameHandle == nullptr)
        return NullArg("KeyFrameHandle");
    if (keyframeInput == nullptr)
        return NullArg("keyframeInput");
    if (keyframeOutput == nullptr)
        return NullArg("keyframeOutput");

    // Stored first because the steps below receive the handle and the track lists, not the input
    // struct that carries the gap.
    KeyFrameHandle->uiSampleGap = keyframeInput->uiSampleGap;
    uint32_t rc =
        QV_KEYFRAME_UpdateTrackData(KeyFrameHandle, keyframeInput->astHigh, keyframeInput->uiHighNum, 1);
    if (rc != 0) {
        QV_KEYFRAME_LOG(QV_LOG_ERR, "KeyFrameERR: QV_KEYFRAME_UpdateTrackData high tracklist fail");
        return rc;
    }
    rc = QV_KEYFRAME_UpdateTrackData(KeyFrameHandle, keyframeInput->astLow, keyframeInput->uiLowNum, 0);
    if (rc != 0) {
        QV_KEYFRAME_LOG(QV_LOG_ERR, "KeyFrameERR: QV_KEYFRAME_UpdateTrackData low tracklist fail");
        return rc;
    }
    QV_KEYFRAME_IsKeyFrame(KeyFrameHandle);
    rc = QV_KEYFRAME_PostProcess(KeyFrameHandle, keyframeOutput);
    if (rc != 0) {
        QV_KEYFRAME_LOG(QV_LOG_ERR, "KeyFrameERR: QV_KEYFRAME_PostProcess fail");
        return rc;
    }
    // Runs after the output has been filled, so the post-process step works on the handle before
    // this call changes it.
    rc = QV_KEYFRAME_DeleteTarget(KeyFrameHandle);
    if (rc != 0) {
        QV_KEYFRAME_LOG(QV_LOG_ERR, "KeyFrameERR: QV_KEYFRAME_DeleteTarget fail");
        return rc;
    }
    return 0;
}

// Takes the address of the handle so that it can null it. A second call with the same variable
// then returns QV_KEYFRAME_ERR_NULL instead of freeing twice.
uint32_t IQV_KeyFrameDelete(QV_KEYFRAME_HANDLE **handle)
{
    if (handle == nullptr)
        return NullArg("handle");
    if (*handle == nullptr)
        return NullArg("*handle");
    QV_FREE(*handle);
    *handle = nullptr;
    return 0;
}

uint32_t IQV_KeyFrameClear(QV_KEYFRAME_HANDLE *KeyFrameHandle)
{
    if (KeyFrameHandle == nullptr)
        return NullArg("KeyFrameHandle");
    return QV_KEYFRAME_ClearSlots(KeyFrameHandle);
}

uint32_t QV_KEYFRAME_CtxApplyClear(ST_KEYFRAME_CTX *pstCtx)
{
    if (pstCtx == nullptr)
        return NullArg("pstCtx");
    // Reading and resetting are one atomic step. Several requests made before this call collapse
    // into one clear, and a request made after the exchange stays pending for the next call.
    if (pstCtx->uiClearRequest.exchange(0u, std::memory_order_acq_rel) == 0)
        return 0;
    return IQV_KeyFrameClear(pstCtx->pstSelector);
}
