/*
 * Scores tracked targets frame by frame and keeps, in a fixed array of slots in the handle, each
 * target's best key frames and one snapshot. Tracker data is first copied into slots, then matched
 * targets are scored and their lists updated. Next, changed or ended targets are written to the
 * output, and last, deleted ones are freed. That order matters: the report reads flags set by the
 * scoring, and freeing a slot earlier would lose its final report. Slots are found by track
 * identity, with 0 for a free one.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_keyframe.h"

// The ## before __VA_ARGS__ removes the comma when a message has no arguments.
#define QV_KEYFRAME_LOG(level, fmt, ...) QV_IVS_LOG_AS(level, "KeyFrame", fmt, ##__VA_ARGS__)

namespace
{

constexpr int32_t kClassCar = 1;
constexpr int32_t kClassTruck = 3;
constexpr int32_t kClassBus = 4;
constexpr int32_t kClassMotorLast = 5;
constexpr int32_t kClassNonMotor = 9;
// Frames at the border get a fixed low score when they must fill an empty place, so that a later
// frame away from the border can easily replace them.
constexpr float kBorderSnapScore = 0.01f;
constexpr float kBorderKeyScore = 0.1f;
constexpr int32_t kEdgeBand = 50;
constexpr int16_t kUpperHalfBottom = 256;
constexpr uint32_t kUpperHalfExtraGap = 2;

// A bell curve without normalising, so the peak is 1 at v = m and it can serve as a factor. One sd
// away, as with v = 1.5, m = 1.2, sd = 0.3, it gives about 0.61.
float Gauss(float v, float m, float sd)
{
    const float d = v - m;
    return std::exp(-0.5f * (d * d) / (sd * sd));
}

double GaussD(double v, double m, double sd)
{
    const double d = v - m;
    return std::exp(-0.5 * (d * d) / (sd * sd));
}

ST_IVS_RECT ToRect(const ST_KEYFRAME_BOX &b)
{
    return ST_IVS_RECT{b.left, b.top, static_cast<int16_t>(b.right - b.left),
                       static_cast<int16_t>(b.bottom - b.top)};
}

// Limits a box to columns 0..639 and rows 0..511. A box from -10 to 700 becomes x = 0, w = 639. A
// box wholly outside gives a size of 0 or less, for example 650 to 700 gives w = -11, which
// PostProcessHighTgt uses to drop it.
ST_IVS_RECT Clip(const ST_KEYFRAME_BOX &b)
{
    const int32_t x = std::max<int32_t>(0, b.left);
    const int32_t y = std::max<int32_t>(0, b.top);
    const int32_t w = std::min<int32_t>(b.right, QV_KEYFRAME_WORK_W - 1) - x;
    const int32_t h = std::min<int32_t>(b.bottom, QV_KEYFRAME_WORK_H - 1) - y;
    return ST_IVS_RECT{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                       static_cast<int16_t>(h)};
}

// Identity 0 finds the first free slot, and null then means that the table is full.
ST_KEYFRAME_SLOT *FindSlot(QV_KEYFRAME_HANDLE *h, int32_t id)
{
    for (ST_KEYFRAME_SLOT &s : h->astSlot) {
        if (s.iTrackID == id)
            return &s;
    }
    return nullptr;
}

// Zeroing also frees the slot, as its identity becomes 0, and resets its lists, snapshot and
// counters.
uint32_t ClearSlot(ST_KEYFRAME_SLOT *s)
{
    const int rc = memset_s(s, sizeof *s, 0, sizeof *s);
    if (rc != 0) {
        QV_LOGE("secure function error, %d", rc);
        return QV_KEYFRAME_ERR_SECURE;
    }
    return 0;
}

// Overwrites only what the tracker delivers. Key frames, snapshot and release counters stay, which
// lets a target carry them along when its identity changes.
void TakeTarget(ST_KEYFRAME_SLOT *s, const ST_KEYFRAME_TARGET &t, int32_t bPresent)
{
    s->iTrackID = t.iTrackID;
    s->iPreID = t.iPreID;
    s->uiCurFrame = t.uiCurFrame;
    s->enClass = t.enClass;
    s->enDetailClass = t.enDetailClass;
    s->fDetConf = t.fDetConf;
    s->stMainBox = t.stMainBox;
    for (int i = 0; i < 4; ++i)
        s->afKalmanState[i] = t.afKalmanState[i];
    s->bHorizontalMove = t.bHorizontalMove;
    // Corner differences can reach 65535, whose square does not fit in 32 bits, so the product is
    // made in 64 bits and clamped.
    const int64_t area = static_cast<int64_t>(t.stMainBox.right - t.stMainBox.left) *
                         static_cast<int64_t>(t.stMainBox.bottom - t.stMainBox.top);
    s->iArea = static_cast<int32_t>(std::clamp<int64_t>(area, INT32_MIN, INT32_MAX));
    s->iLastArea = t.iLastArea;
    s->fCollisionScore = t.fCollisionScore;
    s->iCyclistNum = t.iCyclistNum;
    s->iConfirmedIdx = t.iConfirmedIdx;
    s->bPresent = bPresent;
    s->bDeleted = t.bDeleted;
    s->bMatched = t.bMatched;
    s->bCloseToBorder = t.bCloseToBorder;
}

// The entry records identity, frame and box as they are now; later slot updates do not alter it.
ST_KEYFRAME_ENTRY MakeEntry(const ST_KEYFRAME_SLOT &s, float score)
{
    return ST_KEYFRAME_ENTRY{s.iTrackID, s.uiCurFrame, s.enClass, ToRect(s.stMainBox), score};
}

// Replaces the snapshot of the slot. uiSnapReady is left at 0, since it is raised only in the
// output copy.
void TakeSnap(ST_KEYFRAME_SLOT *s, float score)
{
    ST_KEYFRAME_SNAP &p = s->stSnap;
    p.bSnapPresent = 1;
    p.iTrackID = s->iTrackID;
    p.uiFrame = s->uiCurFrame;
    p.enClass = s->enClass;
    p.stRect = ToRect(s->stMainBox);
    p.fScore = score;
    s->bSnapTaken = 1;
}

void InsertKeyFrame(ST_KEYFRAME_SLOT *s, uint32_t pos, float score)
{
    ST_KEYFRAME_LIST &l = s->stKeyFrame;
    // Moving from the end keeps each entry from being overwritten before it is copied. Inserting
    // 0.7 at position 1 of 0.8, 0.6, 0.5 gives 0.8, 0.7, 0.6, and the last one drops out.
    for (uint32_t j = QV_KEYFRAME_LIST_LEN - 1; j > pos; --j)
        l.astKeyFrame[j] = l.astKeyFrame[j - 1];
    l.uiKeyFrameNum = std::min<uint32_t>(l.uiKeyFrameNum + 1, QV_KEYFRAME_LIST_LEN);
    l.astKeyFrame[pos] = MakeEntry(*s, score);
    l.uiLatestIdx = pos;
    s->bKeyFrameUpdated = 1;
}

// Score of a list position; missing entries count 0.
float ListScore(const ST_KEYFRAME_LIST &l, uint32_t pos)
{
    return pos < l.uiKeyFrameNum ? l.astKeyFrame[pos].fScore : 0.0f;
}

// Keeps the list in descending order without gaps. The first frame always enters, even at the
// border; after that border frames are kept out. Equal scores do not replace, so the older frame
// keeps its place.
void UpdateKeyFrame(ST_KEYFRAME_SLOT *s, float score, bool border)
{
    ST_KEYFRAME_LIST &l = s->stKeyFrame;
    if (l.uiKeyFrameNum == 0) {
        InsertKeyFrame(s, 0, border ? kBorderKeyScore : score);
        return;
    }
    if (score > ListScore(l, 0) && !border) {
        InsertKeyFrame(s, 0, score);
        return;
    }
    s->bKeyFrameUpdated = 0;
    if (border)
        return;
    // Missing entries count as 0, so a positive score takes the next free position, while a score
    // of 0 is not added to a list that already has an entry.
    if (score > ListScore(l, 1))
        InsertKeyFrame(s, 1, score);
    else if (score > ListScore(l, 2))
        InsertKeyFrame(s, 2, score);
}

// Copies the slot's state as it stands, so changes made to the slot afterwards do not reach this
// output entry.
void WriteEntry(ST_KEYFRAME_OUT_TARGET *e, const ST_KEYFRAME_SLOT &s, const ST_IVS_RECT &main)
{
    e->iTrackID = s.iTrackID;
    e->stMainRect = main;
    e->stSecondRect = Clip(s.stSecondBox);
    e->enClass = s.enClass;
    e->enDetailClass = s.enDetailClass;
    e->iConfirmedIdx = s.iConfirmedIdx;
    e->fSnapScore = s.stSnap.fScore;
    e->bKeyFrameUpdated = s.bKeyFrameUpdated;
    e->stKeyFrame = s.stKeyFrame;
    e->bSnapTaken = s.bSnapTaken;
    e->stSnap = s.stSnap;
}

uint32_t PostProcessHighTgt(QV_KEYFRAME_HANDLE *h, ST_KEYFRAME_SLOT *s, ST_KEYFRAME_OUTPUT *out)
{
    // The entry is written at the current end and counts only once uiTargetNum is raised. Each
    // slot adds at most one entry per frame, and slots and output have the same capacity.
    ST_KEYFRAME_OUT_TARGET *e = &out->astTarget[out->uiTargetNum];
    const ST_IVS_RECT main = Clip(s->stMainBox);
    if (main.w <= 0 || main.h <= 0)
        return 0;
    if (s->bDeleted == 1 && s->stKeyFrame.uiKeyFrameNum > 0)
        s->stKeyFrame.bEnded = 1;
    WriteEntry(e, *s, main);

    // The sum is 64-bit so a very large gap cannot wrap. With a gap of 25, a box whose bottom is
    // at row 200 needs 27 counted frames, one reaching row 300 needs 25.
    const uint64_t need = static_cast<uint64_t>(h->uiSampleGap) +
                          (s->stMainBox.bottom <= kUpperHalfBottom ? kUpperHalfExtraGap : 0u);
    const bool ready = need <= s->uiFrameCnt;
    bool release;
    if (h->stInArgs.uiSnapMode != 0) {
        // The output already holds the real score. Resetting the slot's score lets the next frame
        // with a positive score away from the border replace the snapshot, so the latest one is
        // kept instead of the best.
        s->stSnap.fScore = 0.0f;
        // The first release does not wait for the gap. The snapshot must also be from this frame,
        // whereas mode 0 may release an older one.
        release = (ready || s->uiSnapNum == 0) && s->stSnap.bSnapPresent != 0 && s->bSnapTaken != 0;
    } else {
        release = ready && s->stSnap.bSnapPresent != 0;
    }
    if (release) {
        e->stSnap.uiSnapReady = 1;
        // The snapshot now counts as used, so the next matched frame starts a new one without
        // comparing scores.
        s->stSnap.bSnapPresent = 0;
        s->uiSnapNum++;
        s->uiFrameCnt = 0;
    }

    // A target is reported only when something happened. Otherwise its entry is wiped, so that the
    // unused end of the output stays zero and the next target can take the place.
    if (e->bSnapTaken != 0 || e->bKeyFrameUpdated != 0 || e->stKeyFrame.bEnded != 0 ||
        e->stSnap.uiSnapReady != 0) {
        out->uiTargetNum++;
    } else {
        const int rc = memset_s(e, sizeof *e, 0, sizeof *e);
        if (rc != 0) {
            QV_LOGE("secure function error, %d", rc);
            return QV_KEYFRAME_ERR_SECURE;
        }
    }
    QV_KEYFRAME_LOG(QV_LOG_DBG,
                    "high Fr:%u N.%u ID:%d Class:%d relatT:%d KF:%d KFReady:%d LPR:%d LPRReady:%d",
                    s->uiCurFrame, out->uiTargetNum, e->iTrackID, e->enClass, e->iConfirmedIdx,
                    e->bKeyFrameUpdated, e->stKeyFrame.bEnded, e->bSnapTaken, e->stSnap.uiSnapReady);
    return 0;
}

// The final report of a target that ended in the low list.
void PostProcessLowTgt(ST_KEYFRAME_SLOT *s, ST_KEYFRAME_OUTPUT *out)
{
    ST_KEYFRAME_OUT_TARGET *e = &out->astTarget[out->uiTargetNum];
    // Marking the slot as ended keeps the final report from being made twice.
    s->stKeyFrame.bEnded = 1;
    WriteEntry(e, *s, Clip(s->stMainBox));
    e->bKeyFrameUpdated = 0;
    out->uiTargetNum++;
    QV_KEYFRAME_LOG(QV_LOG_DBG, "Low Fr:%u N.%u ID:%d Class:%d relatT:%d KF:%d KFReady:%d LPR:%d LPRReady:%d",
                    s->uiCurFrame, out->uiTargetNum, e->iTrackID, e->enClass, e->iConfirmedIdx,
                    e->bKeyFrameUpdated, e->stKeyFrame.bEnded, e->bSnapTaken, e->stSnap.uiSnapReady);
}

} // namespace

// Multiplies several factors, so a single poor one pulls the whole score down. Position, detection
// confidence, freedom from collision and, for cars, shape always count; the others depend on
// motion and class.
float QV_KEYFRAME_CalculKeyFrameConfidence(const ST_KEYFRAME_SLOT *pstSlot, float fRefRowRatio)
{
    const ST_KEYFRAME_SLOT &s = *pstSlot;
    const int32_t l = s.stMainBox.left;
    const int32_t t = s.stMainBox.top;
    const int32_t r = s.stMainBox.right;
    const int32_t b = s.stMainBox.bottom;
    const int32_t c = s.enDetailClass;

    const float vx = s.afKalmanState[1];
    const float vy = s.afKalmanState[3];
    const float speed = QV_IVS_Fast_Sqrt(vx * vx + vy * vy);
    // The small constant avoids 0 / 0 for a target at rest. Only the sign is used below: positive
    // means moving down the image.
    const float down = vy / (speed + 0.000001f);
    // Best when the area grew by a factor of 1.2. An unchanged area gives about 0.80, and a last
    // area of 0 makes the ratio huge and the term practically 0.
    const double sizeTerm =
        GaussD(static_cast<double>(s.iArea) / (static_cast<double>(s.iLastArea) + 0.000001), 1.2, 0.3);
    const float shapeTerm =
        c == kClassCar ? Gauss(static_cast<float>(b - t) / static_cast<float>(r - l), 1.2f, 0.3f) : 1.0f;
    // Trucks and buses use a fixed row, 0.6 of 512, and ignore the configured ratio. The spread
    // below, 204.8, is 0.4 of 512.
    const float refRow = (c == kClassTruck || c == kClassBus) ? 307.2f : fRefRowRatio * 512.0f;
    float rowTerm = Gauss(static_cast<float>(b), refRow, 204.8f);
    // Targets moving sideways are preferred near the middle column: a centre at 160 or 480 is 160
    // away from 320 and gives a factor of about 0.65.
    if (s.bHorizontalMove == 1)
        rowTerm *=
            std::exp(-0.002703125f * static_cast<float>(std::abs((l + r) / 2 - QV_KEYFRAME_WORK_W / 2)));

    float k = rowTerm * s.fDetConf * (1.0f - s.fCollisionScore) * shapeTerm;
    if (down > 0.0f)
        k = static_cast<float>(static_cast<double>(k) * sizeTerm);
    // Fades vehicles that may be cut off at the right, bottom or left. With r = 620 there are 20
    // columns left, so the factor is 20 / 50 = 0.4; at r = 640 it is 0. Two close edges multiply.
    if (c >= kClassCar && c <= kClassMotorLast) {
        if (QV_KEYFRAME_WORK_W - r < kEdgeBand)
            k *= static_cast<float>(QV_KEYFRAME_WORK_W - r) / static_cast<float>(kEdgeBand);
        if (QV_KEYFRAME_WORK_H - b < kEdgeBand)
            k *= static_cast<float>(QV_KEYFRAME_WORK_H - b) / static_cast<float>(kEdgeBand);
        if (l < kEdgeBand)
            k *= static_cast<float>(l) / static_cast<float>(kEdgeBand);
    }
    if (c == kClassNonMotor && s.iCyclistNum == 0)
        k *= 0.1f;
    // A box without width and height gives 0 / 0; the lists need ordered scores.
    return std::isnan(k) ? 0.0f : k;
}

uint32_t QV_KEYFRAME_UpdateTrackData(QV_KEYFRAME_HANDLE *pstHandle, const ST_KEYFRAME_TARGET *pstTarget,
                                     uint32_t uiNum, int32_t bPresent)
{
    const uint32_t n = std::min<uint32_t>(uiNum, QV_KEYFRAME_MAX_TGT);
    for (uint32_t i = 0; i < n; ++i) {
        const ST_KEYFRAME_TARGET &t = pstTarget[i];
        // Identity 0 marks a free slot and names no target.
        if (t.iTrackID == 0)
            continue;
        ST_KEYFRAME_SLOT *s = FindSlot(pstHandle, t.iTrackID);
        // A target with a new identity takes over the slot of its previous one, so its history
        // goes on instead of starting again.
        if (s == nullptr && t.iPreID != 0)
            s = FindSlot(pstHandle, t.iPreID);
        if (s != nullptr) {
            QV_KEYFRAME_LOG(QV_LOG_DBG, "Update target info. ID:%d PreID:%d", t.iTrackID, t.iPreID);
        } else {
            s = FindSlot(pstHandle, 0);
            if (s == nullptr) {
                // Without a free slot the target is left out for this frame, and the remaining
                // ones are still handled, as they may already own slots.
                QV_KEYFRAME_LOG(QV_LOG_ERR, "Error: Reach max targets num!");
                continue;
            }
            const uint32_t rc = ClearSlot(s);
            if (rc != 0)
                return rc;
            QV_KEYFRAME_LOG(QV_LOG_DBG, "New target. ID:%d PreID:%d", t.iTrackID, t.iPreID);
        }
        TakeTarget(s, t, bPresent);
    }
    return 0;
}

// Updates snapshot and key-frame list of each slot that was matched in the high list.
void QV_KEYFRAME_IsKeyFrame(QV_KEYFRAME_HANDLE *pstHandle)
{
    for (ST_KEYFRAME_SLOT &s : pstHandle->astSlot) {
        // Both change flags are cleared for slots not scored, or the report would repeat an update
        // from an earlier frame. The frame counter also stands still for them.
        if (s.iTrackID == 0 || s.bPresent == 0 || s.bMatched != 1) {
            s.bSnapTaken = 0;
            s.bKeyFrameUpdated = 0;
            continue;
        }
        const float k = QV_KEYFRAME_CalculKeyFrameConfidence(&s, pstHandle->stInArgs.fRefRowRatio);
        s.fScore = k;
        // Temporary targets get a score but no snapshot or key frames until their identity turns
        // positive.
        if (s.iTrackID < 0)
            continue;
        const bool border = s.bCloseToBorder != 0;
        // An empty place takes any frame, at the border with the fixed low score; later only a
        // better frame away from the border replaces it.
        if (s.stSnap.bSnapPresent == 0)
            TakeSnap(&s, border ? kBorderSnapScore : k);
        else if (k > s.stSnap.fScore && !border)
            TakeSnap(&s, k);
        else
            s.bSnapTaken = 0;
        s.uiFrameCnt++;
        UpdateKeyFrame(&s, k, border);
    }
}

uint32_t QV_KEYFRAME_PostProcess(QV_KEYFRAME_HANDLE *pstHandle, ST_KEYFRAME_OUTPUT *pstOutput)
{
    // Clearing the whole output also sets uiTargetNum to 0, the index at which the first report is
    // written.
    const int rc = memset_s(pstOutput, sizeof *pstOutput, 0, sizeof *pstOutput);
    if (rc != 0) {
        QV_LOGE("secure function error, %d", rc);
        return QV_KEYFRAME_ERR_SECURE;
    }
    for (ST_KEYFRAME_SLOT &s : pstHandle->astSlot) {
        // Skips free slots and temporary targets, which are never reported.
        if (s.iTrackID <= 0)
            continue;
        if (s.bPresent == 1) {
            const uint32_t ret = PostProcessHighTgt(pstHandle, &s, pstOutput);
            if (ret != 0) {
                QV_KEYFRAME_LOG(QV_LOG_ERR, "KeyFrameERR: QV_KEYFRAME_PostProcessHighTgt fail");
                return ret;
            }
        } else if (s.bPresent == 0 && s.bDeleted == 1 && s.stKeyFrame.uiKeyFrameNum > 0 &&
                   s.stKeyFrame.bEnded == 0) {
            PostProcessLowTgt(&s, pstOutput);
        }
    }
    return 0;
}

// Runs after the report, since ClearSlot removes the key frames and snapshot that the final output
// is copied from.
uint32_t QV_KEYFRAME_DeleteTarget(QV_KEYFRAME_HANDLE *pstHandle)
{
    for (ST_KEYFRAME_SLOT &s : pstHandle->astSlot) {
        if (s.iTrackID != 0 && s.bDeleted == 1) {
            const uint32_t rc = ClearSlot(&s);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

uint32_t QV_KEYFRAME_ClearSlots(QV_KEYFRAME_HANDLE *pstHandle)
{
    // Zero bytes give every slot identity 0, so one call frees the whole table.
    const int rc = memset_s(pstHandle->astSlot, sizeof pstHandle->astSlot, 0, sizeof pstHandle->astSlot);
    if (rc != 0) {
        QV_LOGE("secure function error, %d", rc);
        return QV_KEYFRAME_ERR_SECURE;
    }
    return 0;
}
