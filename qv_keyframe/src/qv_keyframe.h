// Key-frame selector: per target the score of the current frame, the best
// three key frames and a snapshot released at a sampling interval. Fed once
// per frame after the tracker; boxes are in the 640 x 512 work frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"

// Return codes
#define QV_KEYFRAME_ERR_MALLOC 0xFA08E619u
#define QV_KEYFRAME_ERR_NULL 0xFA08E61Cu
#define QV_KEYFRAME_ERR_SECURE 0x800001Du

#define QV_KEYFRAME_MAX_TGT 50
#define QV_KEYFRAME_LIST_LEN 3
#define QV_KEYFRAME_WORK_W 640
#define QV_KEYFRAME_WORK_H 512

// A corner box: left, top, right, bottom.
typedef struct {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
} ST_KEYFRAME_BOX;
QV_ABI_SIZE(ST_KEYFRAME_BOX, 8);

typedef struct {
    uint32_t uiSnapMode; // 0: the best snapshot waits for its release; else the latest scored frame
    float fRefRowRatio;  // reference row as a share of the 512 rows
} ST_KEYFRAME_IN_ARGS;
QV_ABI_SIZE(ST_KEYFRAME_IN_ARGS, 8);
QV_ABI_OFFSET(ST_KEYFRAME_IN_ARGS, fRefRowRatio, 4);

// One tracker target.
typedef struct {
    int32_t iTrackID; // negative while temporary
    int32_t iPreID;
    uint32_t uiCurFrame;
    int32_t enClass;
    int32_t enDetailClass;
    float fDetConf;
    ST_KEYFRAME_BOX stMainBox;
    ST_KEYFRAME_BOX stBodyBox; // not used
    float afKalmanState[4];    // x, vx, y, vy
    int32_t iLastArea;
    int32_t bHorizontalMove;
    int32_t iConfirmedIdx;
    float fCollisionScore;
    int32_t iCyclistNum;
    int32_t bDeleted;
    int32_t bMatched;
    int32_t bCloseToBorder;
    int32_t bOverlapped; // not used
} ST_KEYFRAME_TARGET;
QV_ABI_SIZE(ST_KEYFRAME_TARGET, 92);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, fDetConf, 20);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, stMainBox, 24);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, stBodyBox, 32);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, afKalmanState, 40);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, iLastArea, 56);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, fCollisionScore, 68);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, bDeleted, 76);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, bCloseToBorder, 84);
QV_ABI_OFFSET(ST_KEYFRAME_TARGET, bOverlapped, 88);

typedef struct {
    uint32_t uiSampleGap; // frames between two released snapshots
    uint32_t uiHighNum;   // live MAIN targets
    ST_KEYFRAME_TARGET astHigh[QV_KEYFRAME_MAX_TGT];
    uint32_t uiLowNum; // TEMP targets
    ST_KEYFRAME_TARGET astLow[QV_KEYFRAME_MAX_TGT];
} ST_KEYFRAME_INPUT;
QV_ABI_SIZE(ST_KEYFRAME_INPUT, 9212);
QV_ABI_OFFSET(ST_KEYFRAME_INPUT, uiHighNum, 4);
QV_ABI_OFFSET(ST_KEYFRAME_INPUT, astHigh, 8);
QV_ABI_OFFSET(ST_KEYFRAME_INPUT, uiLowNum, 4608);
QV_ABI_OFFSET(ST_KEYFRAME_INPUT, astLow, 4612);

typedef struct {
    int32_t iTrackID;
    uint32_t uiFrame;
    int32_t enClass;
    ST_IVS_RECT stRect;
    float fScore;
} ST_KEYFRAME_ENTRY;
QV_ABI_SIZE(ST_KEYFRAME_ENTRY, 24);
QV_ABI_OFFSET(ST_KEYFRAME_ENTRY, stRect, 12);
QV_ABI_OFFSET(ST_KEYFRAME_ENTRY, fScore, 20);

// Key-frame list, best first; copied whole into the output.
typedef struct {
    int32_t bEnded; // 1 once the final output was made
    uint32_t uiKeyFrameNum;
    ST_KEYFRAME_ENTRY astKeyFrame[QV_KEYFRAME_LIST_LEN];
    uint32_t uiLatestIdx; // entry written last
} ST_KEYFRAME_LIST;
QV_ABI_SIZE(ST_KEYFRAME_LIST, 84);
QV_ABI_OFFSET(ST_KEYFRAME_LIST, astKeyFrame, 8);
QV_ABI_OFFSET(ST_KEYFRAME_LIST, uiLatestIdx, 80);

// Snapshot; copied whole into the output.
typedef struct {
    uint32_t uiSnapReady; // 0 in the slot; 1 in an output that releases it
    int32_t bSnapPresent;
    int32_t iTrackID;
    uint32_t uiFrame;
    int32_t enClass;
    ST_IVS_RECT stRect;
    float fScore;
} ST_KEYFRAME_SNAP;
QV_ABI_SIZE(ST_KEYFRAME_SNAP, 32);
QV_ABI_OFFSET(ST_KEYFRAME_SNAP, stRect, 20);
QV_ABI_OFFSET(ST_KEYFRAME_SNAP, fScore, 28);

// One target's state; identity 0 marks a free slot.
typedef struct {
    int32_t iTrackID;
    int32_t iPreID;
    uint32_t uiCurFrame;
    int32_t enClass;
    int32_t enDetailClass;
    float fDetConf;
    ST_KEYFRAME_BOX stMainBox;
    ST_KEYFRAME_BOX stSecondBox; // never filled
    float afKalmanState[4];
    int32_t bHorizontalMove;
    int32_t iArea; // of the main box
    int32_t iLastArea;
    float fCollisionScore;
    int32_t iCyclistNum;
    int32_t iConfirmedIdx;
    int32_t bPresent; // 1 high list, 0 low list, as last seen
    int32_t bDeleted;
    int32_t bMatched;
    int32_t bCloseToBorder;
    float fScore; // of this frame
    int32_t bSnapTaken;
    int32_t bKeyFrameUpdated;
    ST_KEYFRAME_LIST stKeyFrame;
    ST_KEYFRAME_SNAP stSnap;
    uint32_t uiSnapNum;  // snapshots released
    uint32_t uiFrameCnt; // frames counted since the last release
} ST_KEYFRAME_SLOT;
QV_ABI_SIZE(ST_KEYFRAME_SLOT, 232);
QV_ABI_OFFSET(ST_KEYFRAME_SLOT, stSecondBox, 32);
QV_ABI_OFFSET(ST_KEYFRAME_SLOT, bHorizontalMove, 56);
QV_ABI_OFFSET(ST_KEYFRAME_SLOT, bPresent, 80);
QV_ABI_OFFSET(ST_KEYFRAME_SLOT, fScore, 96);
QV_ABI_OFFSET(ST_KEYFRAME_SLOT, stKeyFrame, 108);
QV_ABI_OFFSET(ST_KEYFRAME_SLOT, stSnap, 192);
QV_ABI_OFFSET(ST_KEYFRAME_SLOT, uiFrameCnt, 228);

typedef struct {
    ST_KEYFRAME_SLOT astSlot[QV_KEYFRAME_MAX_TGT];
    ST_KEYFRAME_IN_ARGS stInArgs;
    uint32_t uiSampleGap; // of the current frame
} QV_KEYFRAME_HANDLE;
QV_ABI_SIZE(QV_KEYFRAME_HANDLE, 11612);
QV_ABI_OFFSET(QV_KEYFRAME_HANDLE, stInArgs, 11600);

// One reported target; boxes x, y, w, h clipped to the work frame.
typedef struct {
    int32_t iTrackID;
    ST_IVS_RECT stMainRect;
    ST_IVS_RECT stSecondRect;
    int32_t enClass;
    int32_t enDetailClass;
    int32_t iConfirmedIdx;
    float fSnapScore;
    int32_t bKeyFrameUpdated;
    ST_KEYFRAME_LIST stKeyFrame;
    int32_t bSnapTaken;
    ST_KEYFRAME_SNAP stSnap;
} ST_KEYFRAME_OUT_TARGET;
QV_ABI_SIZE(ST_KEYFRAME_OUT_TARGET, 160);
QV_ABI_OFFSET(ST_KEYFRAME_OUT_TARGET, stMainRect, 4);
QV_ABI_OFFSET(ST_KEYFRAME_OUT_TARGET, stSecondRect, 12);
QV_ABI_OFFSET(ST_KEYFRAME_OUT_TARGET, fSnapScore, 32);
QV_ABI_OFFSET(ST_KEYFRAME_OUT_TARGET, stKeyFrame, 40);
QV_ABI_OFFSET(ST_KEYFRAME_OUT_TARGET, bSnapTaken, 124);
QV_ABI_OFFSET(ST_KEYFRAME_OUT_TARGET, stSnap, 128);

typedef struct {
    uint32_t uiTargetNum;
    ST_KEYFRAME_OUT_TARGET astTarget[QV_KEYFRAME_MAX_TGT];
} ST_KEYFRAME_OUTPUT;
QV_ABI_SIZE(ST_KEYFRAME_OUTPUT, 8004);
QV_ABI_OFFSET(ST_KEYFRAME_OUTPUT, astTarget, 4);

// The key-frame stage of an ability's channel, used by its Mot thread.
typedef struct ST_KEYFRAME_CTX_S {
    QV_KEYFRAME_HANDLE *pstSelector;
    ST_KEYFRAME_IN_ARGS stInArgs; // the selector's create arguments
    ST_KEYFRAME_INPUT stInput;    // built from the tracker output each frame
    ST_KEYFRAME_OUTPUT stOutput;
    std::atomic<uint32_t> uiClearRequest; // set by channel control with a track-list clear
} ST_KEYFRAME_CTX;
static_assert(std::atomic<uint32_t>::is_always_lock_free, "clear request flag");

uint32_t IQV_KeyFrameCreate(QV_KEYFRAME_HANDLE **ppHandle, const ST_KEYFRAME_IN_ARGS *keyframeInArgs);
uint32_t IQV_KeyFrameProcess(QV_KEYFRAME_HANDLE *KeyFrameHandle, const ST_KEYFRAME_INPUT *keyframeInput,
                             ST_KEYFRAME_OUTPUT *keyframeOutput);
// Frees the selector; the caller's pointer is set to null.
uint32_t IQV_KeyFrameDelete(QV_KEYFRAME_HANDLE **handle);
// Frees every slot without reporting; arguments and sampling gap stay.
uint32_t IQV_KeyFrameClear(QV_KEYFRAME_HANDLE *KeyFrameHandle);
// Takes the context's clear request and, when it was set, clears the
// selector. Called at the start of a node, before the tracker runs.
uint32_t QV_KEYFRAME_CtxApplyClear(ST_KEYFRAME_CTX *pstCtx);

// What IQV_KeyFrameProcess runs, in this order
uint32_t QV_KEYFRAME_UpdateTrackData(QV_KEYFRAME_HANDLE *pstHandle, const ST_KEYFRAME_TARGET *pstTarget,
                                     uint32_t uiNum, int32_t bPresent);
void QV_KEYFRAME_IsKeyFrame(QV_KEYFRAME_HANDLE *pstHandle);
uint32_t QV_KEYFRAME_PostProcess(QV_KEYFRAME_HANDLE *pstHandle, ST_KEYFRAME_OUTPUT *pstOutput);
uint32_t QV_KEYFRAME_DeleteTarget(QV_KEYFRAME_HANDLE *pstHandle);
uint32_t QV_KEYFRAME_ClearSlots(QV_KEYFRAME_HANDLE *pstHandle);
float QV_KEYFRAME_CalculKeyFrameConfidence(const ST_KEYFRAME_SLOT *pstSlot, float fRefRowRatio);
