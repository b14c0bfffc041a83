// Person and face handling of the recognition stages: the quality input of a
// detection frame, the quality results, the per-frame filters, the statistics
// over a track, the person and running-target output and the dumps.
#include "qv_ipc_phf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "guardc.h"
#include "qv_det_obj.h"
#include "qv_ipc_global.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

namespace
{

const uint32_t kChnAll = 0;
const int32_t kMinPedHeight = 63; // a body must be taller than this, detection pixels

// Values are narrowed without a check: 40000 would come out as -25536, so callers have to stay
// within the i16 range.
ST_IVS_RECT make_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    ST_IVS_RECT r = {};
    r.x = static_cast<int16_t>(x);
    r.y = static_cast<int16_t>(y);
    r.w = static_cast<int16_t>(w);
    r.h = static_cast<int16_t>(h);
    return r;
}

// A source rectangle in detection pixels, each value scaled apart in integers
// and truncated to i16. The caller has a source size above 0.
ST_IVS_RECT src_to_det(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT &r)
{
    const int32_t detW = pstChn->iDetWidth;
    const int32_t detH = pstChn->iDetHeight;
    const int32_t srcW = pstChn->iSrcWidth;
    const int32_t srcH = pstChn->iSrcHeight;
    // Multiplying before dividing keeps the precision: with widths 640 and 1920, x 100 gives 64000
    // / 1920 = 33, whereas 640 / 1920 alone would already be 0.
    return make_rect(detW * r.x / srcW, detH * r.y / srcH, detW * r.w / srcW, detH * r.h / srcH);
}

// The rectangle has to pass the region test and must not be caught by the shield test. The callers
// here pass detection pixels.
bool in_region(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT &r)
{
    return QV_IPC_CheckObjInRoi(pstChn, &r) != 0 && QV_IPC_CheckObjInShield(pstChn, &r) == 0;
}

// The track's target record when it was detected in this frame, else null.
const ST_DL_DET_RES_BOX *track_record(const ST_JFR_TRACK *pstTrack, const ST_DL_DET_RES_BOX *pastBoxes,
                                      uint32_t uiBoxNum)
{
    // The clamped count and the index test below work together, so neither a count that is too
    // large nor a stale index can reach past the box list.
    const uint32_t num = uiBoxNum < QV_JFR_MAX_DET_BOX ? uiBoxNum : QV_JFR_MAX_DET_BOX;
    if (pstTrack->bDetRect == 0 || pastBoxes == nullptr || pstTrack->iDetIndex >= num)
        return nullptr;
    return &pastBoxes[pstTrack->iDetIndex];
}

// Key-point peaks of at least 0.1.
int32_t strong_peaks(const ST_IPC_BOX &slot)
{
    int32_t k = 0;
    for (float peak : slot.afKpsMax)
        k += peak >= 0.1f ? 1 : 0;
    return k;
}

// Face limits of the per-frame samples.
const float kFaceKpsLow = 0.3f;
const float kFaceTyreHigh = 0.5f;
const float kFaceTyreMax = 0.9f;
const float kFaceKpsMin = 0.1f;

// A face that passes the quality test of one frame.
bool good_face(const ST_IPC_BOX &stFace)
{
    const float kps = stFace.fKps;
    const float tyre = stFace.afIsTyre[0];
    // With key points at 0.25, a tyre value of 0.6 fails but 0.4 passes; with key points at 0.35,
    // 0.6 passes as well. Above 0.9 the tyre value fails whatever the key points are, and key
    // points of 0.1 or less fail whatever the tyre value is.
    return !(kps < kFaceKpsLow && tyre > kFaceTyreHigh) && tyre <= kFaceTyreMax && kps > kFaceKpsMin;
}

// The quality test of an assessed face with k strong peaks.
bool face_quality_ok(const ST_IPC_BOX &slot, int32_t k)
{
    return good_face(slot) && k >= 2;
}

// Decides whether the face of this frame counts, and copies the face measurements to the object.
// Without a face or a record just the flag is cleared and the other face fields stay as the caller
// left them. The source size must not be 0, since the rectangle is scaled by it.
void face_filter(const QV_IPC_HANDLE *pstChn, ST_IPC_RESULT_PED *ped, const ST_JFR_TRACK *pstTrack,
                 const ST_DL_DET_RES_BOX *rec)
{
    if (pstTrack->bHasFace == 0 || rec == nullptr) {
        ped->bFaceValid = 0;
        return;
    }
    const ST_ALG_XML_CFG &cfg = *QV_IPC_AlgCfg(pstChn);
    const ST_IPC_BOX &slot = rec->stFace;
    const ST_IVS_RECT det = src_to_det(pstChn, ped->FaceRect);
    bool g = false;
    // On this channel type a rider's face has to pass the size test only; the region, shield, edge
    // and ratio tests below apply to the other cases.
    if (pstChn->enChannelType == kChnAll && pstTrack->enTrackType == QV_DET_CLASS_RIDER) {
        g = QV_IPC_CheckFaceSize(pstChn, &det) != 0;
    } else {
        // The small addends keep a height that was scaled down to 0 from dividing by zero. A face
        // of 20 by 25 gives 0.8.
        const double ratio = (static_cast<double>(det.w) + 1e-8) / (static_cast<double>(det.h) + 1e-8);
        // The edge test takes the source rectangle with the source size, while the others take the
        // one in detection pixels; mixing them would shift the margins.
        g = QV_IPC_CheckObjInRoi(pstChn, &det) != 0 && QV_IPC_CheckFaceSize(pstChn, &det) != 0 &&
            QV_IPC_CheckObjInShield(pstChn, &det) == 0 &&
            QV_IPC_FaceEdgeFilter(&ped->FaceRect, &slot, pstChn->iSrcWidth, pstChn->iSrcHeight) != 0 &&
            ratio > static_cast<double>(cfg.fScaleFilter);
    }
    bool valid = g;
    // A face without quality results is judged by its geometry alone, so a missing assessment does
    // not discard it.
    if (slot.bQuality != 0) {
        const int32_t k = strong_peaks(slot);
        bool pose = true;
        // Level 0 skips the pose limits, and level 2 tightens those of the other levels. A face
        // with yaw 40 and three strong peaks passes at level 1 but fails at level 2, which wants
        // yaw up to 30, four peaks and key points of at least 0.5.
        if (cfg.iFaceFilterLevel != 0) {
            pose = std::fabs(slot.fYaw) <= 45.0f && k >= 3 && std::fabs(slot.fPitch) <= 45.0f;
            if (cfg.iFaceFilterLevel == 2)
                pose = pose && slot.fKps >= 0.5f && k >= 4 && std::fabs(slot.fYaw) <= 30.0f;
        }
        // The two peaks asked for inside face_quality_ok matter only at level 0, as the other
        // levels already demand three or more.
        valid = g && pose && face_quality_ok(slot, k);
        QV_LOGD("ID:%d facekps:%f ftQuality:%f istyre:%f bIsFaceValid:%d rect[%dx%d %dx%d]\n",
                static_cast<int32_t>(pstTrack->iTrackID), static_cast<double>(slot.fKps),
                static_cast<double>(slot.fQuality), static_cast<double>(slot.afIsTyre[0]), valid ? 1 : 0,
                det.x, det.y, det.w, det.h);
    }
    // Flag and measurements are written for refused faces too. QV_IPC_FaceStatic later reads
    // bFaceValid and kpsFace from the object, so this has to run before it.
    ped->bFaceValid = valid ? 1u : 0u;
    ped->FaceScore = static_cast<double>(slot.fQuality);
    ped->kpsFace = slot.fKps;
    for (uint32_t i = 0; i < 5; ++i)
        ped->afKps[i] = slot.afKpsMax[i];
    ped->fYaw = slot.fYaw;
    ped->fPitch = slot.fPitch;
    ped->fRoll = slot.fRoll;
    ped->fClarity = slot.fClarity;
    ped->isTyre = slot.afIsTyre[0];
}

// Gives the first entry with the track's ID, or null when there is no list or no such entry;
// ped_filter then falls back to the values in the box.
const ST_PEDEVAL_ENTRY *eval_entry(const ST_PEDEVAL_LIST *pstEvalList, uint32_t uiTrackID)
{
    if (pstEvalList == nullptr)
        return nullptr;
    const uint32_t num = pstEvalList->uiNum < QV_PEDEVAL_MAX_NUM ? pstEvalList->uiNum : QV_PEDEVAL_MAX_NUM;
    for (uint32_t i = 0; i < num; ++i) {
        if (pstEvalList->astEntry[i].uiTrackID == uiTrackID)
            return &pstEvalList->astEntry[i];
    }
    return nullptr;
}

// Decides whether the body of this frame counts and sets the person scores. It may also turn a
// pedestrian into a cyclist, so bCyclist has to be filled in before the call.
void ped_filter(const QV_IPC_HANDLE *pstChn, ST_IPC_RESULT_PED *ped, const ST_JFR_TRACK *pstTrack,
                const ST_DL_DET_RES_BOX *rec, const ST_PEDEVAL_LIST *pstEvalList)
{
    // This leaves before the scores are written, so PedScore and fPedKpsScore keep what the caller
    // put there.
    if (rec == nullptr || rec->bSynth != 0 || pstTrack->bFaceCheck == 0) {
        ped->bPedValid = 0;
        return;
    }
    const ST_IPC_BOX &main = rec->stMain;
    bool valid = false;
    const ST_IVS_RECT det = src_to_det(pstChn, ped->stPedRect);
    if (in_region(pstChn, det)) {
        // An assessed body needs a person score above the configured limit, and one equal to it
        // fails. The negated comparison refuses a NaN as well. A body that was not assessed skips
        // this test.
        if (main.bQuality != 0 && !(main.fPedScore > QV_IPC_AlgCfg(pstChn)->fIsPed)) {
            valid = false;
        } else {
            // The assessment can only raise bCyclist from 0 to 1 here; a track already marked as a
            // cyclist is not set back.
            if (main.bQuality != 0 && pstChn->enChannelType == kChnAll && ped->bCyclist == 0 &&
                main.fIsPed1 > main.fIsPed0)
                ped->bCyclist = 1;
            valid = main.bottom - main.top > kMinPedHeight;
        }
    }
    const ST_PEDEVAL_ENTRY *entry = eval_entry(pstEvalList, pstTrack->iTrackID);
    // The list's score runs on a scale of 100 against the key-point score: an entry of 85 gives
    // PedScore 85 and fPedKpsScore 0.85. Without an entry the two come from the box's own quality
    // and key points.
    if (entry != nullptr) {
        ped->PedScore = static_cast<double>(entry->fScore);
        ped->fPedKpsScore = entry->fScore / 100.0f;
    } else {
        ped->PedScore = static_cast<double>(main.fQuality);
        ped->fPedKpsScore = main.fKps;
    }
    QV_LOGD("ID:%d pedKps:%f isPed:%f bIsPedValid:%d\n", static_cast<int32_t>(pstTrack->iTrackID),
            static_cast<double>(ped->fPedKpsScore), static_cast<double>(main.fPedScore), valid ? 1 : 0);
    ped->bPedValid = valid ? 1u : 0u;
}

bool is_person_class(uint32_t cls)
{
    return cls == QV_DET_CLASS_RIDER || cls == QV_DET_CLASS_PERSON;
}

// x1, y1, x2 - x1, y2 - y1 of a box, each taken as i16.
ST_IVS_RECT box_rect(const ST_IPC_BOX &b)
{
    return make_rect(b.left, b.top, b.right - b.left, b.bottom - b.top);
}

bool face_candidate(const QV_IPC_HANDLE *pstChn, const ST_DL_DET_RES_BOX &rec)
{
    // The comparison is strict, so a score of exactly 0.5 is not enough, and being negated it also
    // refuses a NaN.
    if (rec.bFaceValid == 0 || !(rec.stFace.score > 0.5f))
        return false;
    const ST_IVS_RECT r = box_rect(rec.stFace);
    return QV_IPC_CheckFaceSize(pstChn, &r) != 0 && in_region(pstChn, r);
}

bool ped_candidate(const QV_IPC_HANDLE *pstChn, const ST_DL_DET_RES_BOX &rec)
{
    const ST_IPC_BOX &body = rec.stMain;
    // Synthetic records are left out, and the height is strict: 63 pixels fail and 64 pass.
    if (rec.bSynth != 0 || !(body.score > 0.5f) || body.bottom - body.top <= kMinPedHeight)
        return false;
    return in_region(pstChn, box_rect(body));
}

// For each position, a swap with a random one of the whole list.
void shuffle(uint32_t *list, uint32_t count)
{
    // The caller takes entries from the front, so mixing the whole list decides by chance which
    // candidates are served when the budget is short. With a count of 0 the body does not run, so
    // the modulo never divides by 0.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t j = static_cast<uint32_t>(rand()) % count;
        const uint32_t t = list[i];
        list[i] = list[j];
        list[j] = t;
    }
}

// A detection-pixel rectangle as a target in source pixels.
ST_QA_TARGET det_to_target(const ST_IVS_RECT &r, uint32_t uiID, int32_t srcW, int32_t srcH, int32_t detW,
                           int32_t detH)
{
    // Reverse of src_to_det, truncating again, so a round trip can lose a pixel: source x 100
    // becomes 33 at widths 1920 and 640, and 33 comes back as 99. The detection size must not be
    // 0. uiID travels along to match the result to its box.
    ST_QA_TARGET t = {};
    t.x = srcW * r.x / detW;
    t.y = srcH * r.y / detH;
    t.w = srcW * r.w / detW;
    t.h = srcH * r.h / detH;
    t.uiID = uiID;
    return t;
}

// True when a candidate whose top lies lower covers more than 0.8 of body.
bool ped_covered(const ST_IPC_BOX &body, const ST_DL_DET_RES_BOX *pastBoxes, const uint32_t *pedIdx,
                 uint32_t pedCand, uint32_t self)
{
    // Compares one body with all person candidates, including those the budget left out, so a body
    // can be dropped because of one that is not assessed itself.
    const double area =
        static_cast<double>(body.right - body.left) * static_cast<double>(body.bottom - body.top);
    // A body without area cannot be covered, and the share below would divide by zero.
    if (std::fabs(area) <= 1e-5)
        return false;
    for (uint32_t n = 0; n < pedCand; ++n) {
        if (pedIdx[n] == self)
            continue;
        const ST_IPC_BOX &o = pastBoxes[pedIdx[n]].stMain;
        // Only a strictly lower top can cover, so of two bodies at most one is dropped because of
        // the other, and two with equal tops both stay.
        if (o.top <= body.top)
            continue;
        // Take a body from (0,0) to (100,200), area 20000, and another from (0,30) to (100,250).
        // They share 100 by 170, which is 17000 / 20000 = 0.85, so the body counts as covered.
        const int32_t iw = std::min(o.right, body.right) - std::max(o.left, body.left);
        const int32_t ih = std::min(o.bottom, body.bottom) - o.top;
        // Both extents are tested because two negative ones would multiply to a positive area for
        // boxes that do not touch.
        if (iw < 0 || ih < 0)
            continue;
        if (static_cast<double>(iw) * static_cast<double>(ih) / area > 0.8)
            return true;
    }
    return false;
}

void clear_result(ST_QA_RESULT *pstResult)
{
    int err = memset_s(pstResult, sizeof(*pstResult), 0, sizeof(*pstResult));
    if (err != 0)
        QV_LOGE("memset_s fail %d\n", err);
}

const uint32_t kChnIss = 1;
const uint32_t kChnIssPic = 9;

// Yaw bands of a face-ok frame and their key-point limits.
const float kFaceOkYawMax = 44.0f;
const float kFaceOkYawFront = 14.0f;
const float kFaceOkKpsFront = 0.4f;
const float kFaceOkKpsSide = 0.2f;
// Samples at or above this quality are never replaced by a lower one first.
const float kSampleKeepQuality = 1.1f;
// Person score limit of the end filter for one or two samples.
const float kPedScoreFew = 0.7f;

// The node's counts are limited to the array sizes here and in det_count, so loops over them stay
// in bounds whatever the node says.
uint32_t track_count(const ST_MOT2REC *pstNode)
{
    return pstNode->uiTrackNum < QV_JFR_MAX_TRACK ? pstNode->uiTrackNum : QV_JFR_MAX_TRACK;
}

uint32_t det_count(const ST_MOT2REC *pstNode)
{
    return pstNode->uiDetNum < QV_JFR_MAX_DET_BOX ? pstNode->uiDetNum : QV_JFR_MAX_DET_BOX;
}

const ST_DL_DET_RES_BOX *track_record(const ST_JFR_TRACK *pstTrack, const ST_MOT2REC *pstNode)
{
    return track_record(pstTrack, pstNode->astDetResBoxList, pstNode->uiDetNum);
}

// Inclusive corners as x, y, w, h.
ST_IVS_RECT corners_rect(const ST_JFR_CORNERS &c)
{
    // The last pixel belongs to the rectangle: x1 10 and x2 19 give a width of 10. box_rect takes
    // the plain difference and would give 9.
    ST_IVS_RECT r = {};
    r.x = c.x1;
    r.y = c.y1;
    r.w = static_cast<int16_t>(c.x2 + 1 - c.x1);
    r.h = static_cast<int16_t>(c.y2 + 1 - c.y1);
    return r;
}

void clear_fuse(ST_IPC_QA_FUSE *pstFuse)
{
    int err = memset_s(pstFuse, sizeof(ST_IPC_QA_FUSE), 0, sizeof(ST_IPC_QA_FUSE));
    if (err != 0)
        QV_LOGE("memset_s fail %d\n", err);
}

void clear_obj(ST_IPC_RESULT_OBJ *pstObj)
{
    int err = memset_s(pstObj, sizeof(ST_IPC_RESULT_OBJ), 0, sizeof(ST_IPC_RESULT_OBJ));
    if (err != 0)
        QV_LOGE("memset_s fail %d\n", err);
}

// The record of a track: the one with its ID, else the first free one.
ST_IPC_QA_FUSE *find_or_take(ST_IPC_QA_FUSE *pastFuse, uint32_t uiTrackID)
{
    // The whole table is searched by ID before a free record is taken; otherwise a track stored
    // behind a free gap would get a second record and its counts would be split.
    for (uint32_t i = 0; i < QV_IPC_QA_FUSE_NUM; ++i) {
        if (pastFuse[i].uiTrackID == uiTrackID)
            return &pastFuse[i];
    }
    for (uint32_t i = 0; i < QV_IPC_QA_FUSE_NUM; ++i) {
        if (pastFuse[i].bUsed == 0)
            return &pastFuse[i];
    }
    return nullptr;
}

} // namespace

// Chooses which faces and bodies of a frame are assessed within uiBudget and writes them as
// source-pixel targets. Faces are served first and bodies get what is left. The input struct is
// not cleared here; QV_IPC_QaSubmitNode does that before the call.
uint32_t QV_IPC_QaPedFaceConvInput(const QV_IPC_HANDLE *pstChn, const ST_DET2QA *pstDet2Qa,
                                   ST_QA_INPUT *pstQaInput, uint32_t uiBudget)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (pstDet2Qa == nullptr) {
        QV_LOGE("pstDet2Qa is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (pstQaInput == nullptr) {
        QV_LOGE("pstQaInput is null\n");
        return QV_ERR_NULL_PTR;
    }
    const uint32_t faceCost = QV_IPC_IsTraditionalMode() != 0 && pstChn->enChannelType == kChnAll
                                  ? QV_IPC_QA_FACE_COST_ALL
                                  : QV_IPC_QA_FACE_COST;
    const int32_t detW = pstChn->iDetWidth;
    const int32_t detH = pstChn->iDetHeight;
    // det_to_target divides by both sizes, so a channel without a detection size has to stop here.
    if (detW == 0 || detH == 0) {
        QV_LOGE("h->iDetWidth:%d, h->iDetHeight:%d\n", detW, detH);
        return QV_IPC_ERR_DET_SIZE;
    }
    pstQaInput->uiFrameIndex = pstDet2Qa->uiFrameIndex;
    int err = memcpy_s(&pstQaInput->stSrcImage, sizeof(pstQaInput->stSrcImage), &pstDet2Qa->srcImg,
                       sizeof(pstDet2Qa->srcImg));
    if (err != 0)
        QV_LOGE("memcpy_s fail %d\n", err);
    pstQaInput->uiFaceQualityMode = QV_IPC_AlgCfg(pstChn)->IRMode != 0 ? 1u : 0u;

    // Mode 0 collects faces and bodies, 1 faces only and 2 bodies only; any other value collects
    // neither and leaves both lists empty.
    const int32_t mode = QV_IPC_AlgCfg(pstChn)->FaceDetectMode;
    const uint32_t boxNum =
        pstDet2Qa->uiBoxNum < QV_JFR_MAX_DET_BOX ? pstDet2Qa->uiBoxNum : QV_JFR_MAX_DET_BOX;
    uint32_t faceIdx[QV_JFR_MAX_DET_BOX] = {};
    uint32_t pedIdx[QV_JFR_MAX_DET_BOX] = {};
    uint32_t faceCand = 0;
    uint32_t pedCand = 0;
    // The candidates are kept as box indexes, which later serve as target IDs. One box can be in
    // both lists, once for its face and once for its body.
    for (uint32_t i = 0; i < boxNum; ++i) {
        const ST_DL_DET_RES_BOX &rec = pstDet2Qa->astDetResBoxList[i];
        if (!is_person_class(rec.stMain.uiClass))
            continue;
        if ((mode == 0 || mode == 1) && face_candidate(pstChn, rec))
            faceIdx[faceCand++] = i;
        if ((mode == 0 || mode == 2) && ped_candidate(pstChn, rec))
            pedIdx[pedCand++] = i;
    }

    // Supposing a budget of 10, a face cost of 3 and a body cost of 2, five faces give a quota of
    // 3 and use 9. The remaining 1 buys no body. With one face, 7 is left and three bodies fit.
    const uint32_t faceQuota = uiBudget / faceCost;
    const uint32_t faceTaken = faceCand < faceQuota ? faceCand : faceQuota;
    const uint32_t pedQuota = (uiBudget - faceTaken * faceCost) / QV_IPC_QA_PED_COST;
    const uint32_t pedTaken = pedCand < pedQuota ? pedCand : pedQuota;
    // A list that fits its quota keeps its detection order; only one that is too long is mixed.
    if (faceCand > faceQuota)
        shuffle(faceIdx, faceCand);
    if (pedCand > pedQuota)
        shuffle(pedIdx, pedCand);

    const int32_t srcW = pstChn->iSrcWidth;
    const int32_t srcH = pstChn->iSrcHeight;
    ST_QA_TARGET_LIST &faces = pstQaInput->stFaceList;
    // A mask of 0 is the starting value; QV_IPC_QaSubmitNode can replace the one for bodies
    // afterwards.
    faces.uiProcMask = 0;
    for (uint32_t n = 0; n < faceTaken; ++n) {
        const uint32_t i = faceIdx[n];
        faces.astTarget[n] =
            det_to_target(box_rect(pstDet2Qa->astDetResBoxList[i].stFace), i, srcW, srcH, detW, detH);
    }
    faces.num = faceTaken;

    ST_QA_TARGET_LIST &peds = pstQaInput->stPedList;
    peds.uiProcMask = 0;
    uint32_t pedNum = 0;
    // A covered body is skipped and its place is not given to a later candidate, so pedNum can end
    // below pedTaken. The separate counter keeps the target list free of gaps.
    for (uint32_t n = 0; n < pedTaken; ++n) {
        const uint32_t i = pedIdx[n];
        const ST_IPC_BOX &body = pstDet2Qa->astDetResBoxList[i].stMain;
        if (ped_covered(body, pstDet2Qa->astDetResBoxList, pedIdx, pedCand, i))
            continue;
        peds.astTarget[pedNum++] = det_to_target(box_rect(body), i, srcW, srcH, detW, detH);
    }
    peds.num = pedNum;
    return 0;
}

// Writes the quality results back to the boxes they came from. uiID is the box index set by
// QV_IPC_QaPedFaceConvInput, so pastBoxes has to be the list of the same frame in the same order.
uint32_t QV_IPC_QAConvOutResult(const ST_QA_RESULT *pstQaResult, ST_DL_DET_RES_BOX *pastBoxes, uint32_t uiNum)
{
    if (pstQaResult == nullptr) {
        QV_LOGE("pstQaResult is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (pastBoxes == nullptr) {
        QV_LOGE("pastBoxes is null\n");
        return QV_ERR_NULL_PTR;
    }
    const uint32_t num = uiNum < QV_JFR_MAX_DET_BOX ? uiNum : QV_JFR_MAX_DET_BOX;
    for (uint32_t i = 0; i < num; ++i) {
        ST_DL_DET_RES_BOX &rec = pastBoxes[i];
        // All boxes are reset first. One that no result names then reads as unassessed, with its
        // detector score as quality, instead of keeping values from an earlier pass.
        rec.stMain.bQuality = 0;
        rec.stHead.bQuality = 0;
        rec.stFace.bQuality = 0;
        rec.stMain.fQuality = rec.stMain.score;
        rec.stFace.fQuality = rec.stFace.score;
    }
    const uint32_t faceNum =
        pstQaResult->faceNum < QV_QA_MAX_TARGET ? pstQaResult->faceNum : QV_QA_MAX_TARGET;
    for (uint32_t j = 0; j < faceNum; ++j) {
        const ST_QA_FACE_RESULT &r = pstQaResult->astFace[j];
        // An ID outside the list is skipped, as it would write past the boxes.
        if (r.uiID >= num)
            continue;
        ST_IPC_BOX &slot = pastBoxes[r.uiID].stFace;
        slot.bQuality = 1;
        QV_IPC_BoxSetQuality(&slot, r.fQuality);
        slot.fObj = r.fObj;
        slot.afIsTyre[0] = r.isTyre[0];
        slot.afIsTyre[1] = r.isTyre[1];
        slot.fKps = r.kpsFace;
        for (uint32_t k = 0; k < 5; ++k)
            slot.afKpsMax[k] = r.afKps[k];
        slot.fYaw = r.fYaw;
        slot.fPitch = r.fPitch;
        slot.fRoll = r.fRoll;
        slot.fClarity = r.fClear;
    }
    const uint32_t pedNum = pstQaResult->pedNum < QV_QA_MAX_TARGET ? pstQaResult->pedNum : QV_QA_MAX_TARGET;
    for (uint32_t j = 0; j < pedNum; ++j) {
        const ST_QA_PED_RESULT &r = pstQaResult->astPed[j];
        if (r.uiID >= num)
            continue;
        ST_IPC_BOX &slot = pastBoxes[r.uiID].stMain;
        slot.bQuality = 1;
        QV_IPC_BoxSetQuality(&slot, r.fPedQuality);
        slot.fKps = r.kpsPed;
        // The score is what the third value leaves: isPed of 0.7, 0.2 and 0.1 gives 0.9. The first
        // two are kept as they are, and ped_filter compares them to tell a cyclist.
        slot.fPedScore = 1.0f - r.isPed[2];
        slot.fIsPed1 = r.isPed[1];
        slot.fIsPed0 = r.isPed[0];
    }
    return 0;
}

// Fetches the results of one frame and spreads them over the boxes. The fetch's code is returned
// even though the boxes are updated either way.
uint32_t QV_IPC_QaQueryResult(QV_QA_ALG_HANDLE pQa, ST_DL_DET_RES_BOX *pastBoxes, uint32_t uiNum,
                              uint32_t uiFrameIndex)
{
    if (pastBoxes == nullptr) {
        QV_LOGE("pastBoxes is null\n");
        return QV_ERR_NULL_PTR;
    }
    ST_QA_RESULT result;
    clear_result(&result);
    const uint32_t ret = QV_QA_GetResult(pQa, &result, uiFrameIndex);
    // The conversion below runs after a failed fetch too. With the cleared result it marks each
    // box as unassessed, so no old quality survives.
    if (ret != 0) {
        QV_LOGI(" QV_QA_GetResult NOT OK");
        // A half-filled fetch counts as none.
        clear_result(&result);
    }
    (void)QV_IPC_QAConvOutResult(&result, pastBoxes, uiNum);
    return ret;
}

// Called for a node that leaves tracking. One without detection or without boxes returns 0 at once
// and does not wait, as there is nothing to fetch for it.
uint32_t QV_IPC_RecAggreResult(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstMot2Rec)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (pstMot2Rec == nullptr) {
        QV_LOGE("pstMot2Rec is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (pstMot2Rec->bDet != 1 || pstMot2Rec->uiDetNum == 0)
        return 0;
    const uint32_t num =
        pstMot2Rec->uiDetNum < QV_JFR_MAX_DET_BOX ? pstMot2Rec->uiDetNum : QV_JFR_MAX_DET_BOX;
    // The wait has to come before the fetch, otherwise the results of this frame might not be
    // there yet.
    QV_IPC_QaWaitFrame(pstChn, pstMot2Rec->uiFrameIndex);
    // Without a handle the fetch fails and the records stay unassessed.
    QV_QA_ALG_HANDLE pQa = pstChn->pQaHandle != nullptr ? pstChn->pQaHandle->uHandle.pAlg : nullptr;
    return QV_IPC_QaQueryResult(pQa, pstMot2Rec->astDetResBoxList, num, pstMot2Rec->uiFrameIndex);
}

// Has to run before the quality thread starts or anyone waits. bDoneAny is separate because a
// uiDoneNext of 0 can also mean that the frame with the highest index was the last one done.
void QV_IPC_QaDoneInit(QV_QA_HANDLE *pstQa)
{
    pstQa->uiDoneNext = 0;
    pstQa->bDoneAny = 0;
    pthread_cond_init(&pstQa->stDoneCond, nullptr);
}

void QV_IPC_QaDoneDestroy(QV_QA_HANDLE *pstQa)
{
    pthread_cond_destroy(&pstQa->stDoneCond);
}

// Marks the frame and those before it as done. The counter is changed under the lock that
// QV_IPC_QaWaitFrame holds while testing it, so a waiter cannot miss the wake-up between its test
// and its wait.
void QV_IPC_QaFrameDone(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, uint32_t uiFrameIndex)
{
    pthread_mutex_lock(&pstChn->stDet2QaLock);
    pstQa->uiDoneNext = uiFrameIndex + 1;
    pstQa->bDoneAny = 1;
    // Waiters may be after different frames, so all of them are woken and test again.
    pthread_cond_broadcast(&pstQa->stDoneCond);
    pthread_mutex_unlock(&pstChn->stDet2QaLock);
}

// Creates the variant that uses a quality channel and has no thread of its own. pQaHandle is set
// to the new handle only on success; after an error it is null or unchanged and nothing is left
// allocated.
uint32_t QV_IPC_QaChnStart(QV_IPC_HANDLE *pstChn, const ST_QA_CHN_PARAM *pstParam, uint32_t uiUsrMask)
{
    const int32_t C = static_cast<int32_t>(pstChn->uiChnIndex);
    QV_QA_HANDLE *qa = static_cast<QV_QA_HANDLE *>(QV_MALLOC(static_cast<uint32_t>(sizeof(QV_QA_HANDLE))));
    if (qa == nullptr) {
        QV_LOGE("Qa_IPS C:%d,malloc err in QV_IPS_Qa_Create", C);
        return QV_ERR_ALLOC;
    }
    const int err = memset_s(qa, sizeof *qa, 0, sizeof *qa);
    if (err != 0)
        QV_LOGE("memset_s pQa error %d", err);
    qa->usrMask = uiUsrMask;
    const uint32_t ret = QV_QA_CreateChn(&qa->uHandle.pChn, pstParam);
    if (ret != 0) {
        QV_LOGE("Qa_IPS C:%d,QV_QA_Create err %d", C, static_cast<int32_t>(ret));
        QV_FREE(qa);
        pstChn->pQaHandle = nullptr;
        return ret;
    }
    pstChn->pQaHandle = qa;
    return 0;
}

// Needs a pQaHandle that is set. A failed delete is only logged; the memory is released and the
// pointer cleared all the same.
void QV_IPC_QaChnFree(QV_IPC_HANDLE *pstChn, const char *pcWord, const char *pcText)
{
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    if (qa->uHandle.pChn != nullptr) {
        const uint32_t ret = QV_QA_DeleteChn(qa->uHandle.pChn);
        if (ret != 0)
            QV_LOGE("%s C:%d,%s Err, %d", pcWord, static_cast<int32_t>(pstChn->uiChnIndex), pcText,
                    static_cast<int32_t>(ret));
    }
    QV_FREE(qa);
    pstChn->pQaHandle = nullptr;
}

// Takes over pstQa, which must have gone through QV_IPC_QaDoneInit. If this fails, QV_IPC_QaFree
// has already freed it, so the caller must not use or free it again.
uint32_t QV_IPC_QaStart(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, const ST_QA_CREATE_PARAM *pstParam,
                        const char *pcWord, const char *pcFreeWord)
{
    uint32_t ret = QV_QA_Create(&pstQa->uHandle.pAlg, pstParam);
    if (ret != 0) {
        QV_LOGE("%s C:%d,QV_QA_Create err %d", pcWord, static_cast<int32_t>(pstChn->uiChnIndex),
                static_cast<int32_t>(ret));
        // With a null pAlg the freeing function skips the destroy call for an algorithm that was
        // never created.
        pstQa->uHandle.pAlg = nullptr;
        QV_IPC_QaFree(pstChn, pstQa, pcFreeWord);
        return ret;
    }
    pstQa->usrMask = pstParam->usrMask;
    // The channel has to know the handle before the thread starts, since the thread may run at
    // once.
    pstChn->pQaHandle = pstQa;
    ret = QV_IPC_StageThreadStart(pstChn, &pstQa->stThread, QV_IPC_STAGE_QA);
    if (ret != 0)
        QV_IPC_QaFree(pstChn, pstQa, pcFreeWord);
    return ret;
}

// Releases the algorithm, the condition and the memory in that order. Nothing here stops the stage
// thread, so that has to have ended, and nobody may be waiting on the condition any more.
void QV_IPC_QaFree(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, const char *pcWord)
{
    if (pstQa->uHandle.pAlg != nullptr) {
        const uint32_t ret = QV_QA_Destory(pstQa->uHandle.pAlg);
        if (ret != 0)
            QV_LOGE("%s C:%d,QV_QA_Destory Err, %d", pcWord, static_cast<int32_t>(pstChn->uiChnIndex),
                    static_cast<int32_t>(ret));
    }
    pstQa->uHandle.pAlg = nullptr;
    QV_IPC_QaDoneDestroy(pstQa);
    QV_FREE(pstQa);
    pstChn->pQaHandle = nullptr;
}

// Blocks until the quality stage has finished the frame. Without a handle or a running thread it
// returns at once, because nobody would ever wake it.
void QV_IPC_QaWaitFrame(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex)
{
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    if (qa == nullptr || qa->stThread.stThread.tid == 0)
        return;
    // With uiDoneNext at 8, frame 7 gives a difference of 1 and returns, while frame 8 gives 0 and
    // waits. After frame 4294967295 uiDoneNext wraps to 0, and 0 - 4294967295 is again 1. The test
    // sits in a loop because a wait can wake without a new frame.
    pthread_mutex_lock(&pstChn->stDet2QaLock);
    // Nodes are done in frame order; the difference copes with wrapping.
    while (qa->bDoneAny == 0 || static_cast<int32_t>(qa->uiDoneNext - uiFrameIndex) <= 0)
        pthread_cond_wait(&qa->stDoneCond, &pstChn->stDet2QaLock);
    pthread_mutex_unlock(&pstChn->stDet2QaLock);
}

// Handles one node of the detection ring: converts it, runs the assessment if there is something
// to assess, and reports the frame as done.
uint32_t QV_IPC_QaSubmitNode(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, const ST_DET2QA *pstNode,
                             ST_QA_INPUT *pstInput, uint32_t uiPedMask)
{
    const int err = memset_s(pstInput, sizeof *pstInput, 0, sizeof *pstInput);
    if (err != 0)
        QV_LOGE("memset_s stQaInput error %d", err);
    uint32_t ret = 0;
    // Frames without detection or targets are only taken off the ring.
    if (pstNode->bDet == 1 && pstNode->uiBoxNum > 0) {
        (void)QV_IPC_QaPedFaceConvInput(pstChn, pstNode, pstInput, QV_IPC_QA_BUDGET);
        // The conversion sets this mask to 0, so a mask from the caller has to be put in after it.
        if (uiPedMask != 0)
            pstInput->stPedList.uiProcMask = uiPedMask;
        ret = QV_QA_Process(pstQa->uHandle.pAlg, pstInput);
    }
    // Reached for skipped and failed frames as well. If one were left out, a waiter for that frame
    // could hang until a later frame is done.
    QV_IPC_QaFrameDone(pstChn, pstQa, pstNode->uiFrameIndex);
    return ret;
}

// Returns 1 for a face to keep and 0 for one to refuse. A face well inside the picture passes at
// once; one near an edge has to look complete by its shape and, once assessed, by its key points.
uint32_t QV_IPC_FaceEdgeFilter(const ST_IVS_RECT *pstFaceRect, const ST_IPC_BOX *pstFaceSlot, int32_t iSrcW,
                               int32_t iSrcH)
{
    if (pstFaceRect == nullptr) {
        QV_LOGE("pstFaceRect is null\n");
        return 0;
    }
    if (pstFaceSlot == nullptr) {
        QV_LOGE("pstFaceSlot is null\n");
        return 0;
    }
    const int32_t x = pstFaceRect->x;
    const int32_t y = pstFaceRect->y;
    const int32_t w = pstFaceRect->w;
    const int32_t h = pstFaceRect->h;
    // The ratios below divide by the height and by the width, so both have to be at least 1.
    if (h < 1) {
        QV_LOGE("faceRect height %d invalid", h);
        return 0;
    }
    if (w < 1) {
        QV_LOGE("faceRect width %d invalid", w);
        return 0;
    }
    // At least 10 pixels have to be free on all four sides. In a source 1920 wide, a face at x
    // 1800 passes this with width 110, which leaves 10, but not with 111, which leaves 9.
    if (x > 9 && y > 9 && iSrcW - x - w > 9 && iSrcH - y - h > 9)
        return 1;
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    // Near an edge the width must be at least 0.6 of the height and the height at least 0.7 of the
    // width. A face of 30 by 60 gives 0.5 and fails, and one of 60 by 40 fails at 0.67.
    if (fw / fh < 0.6f || fh / fw < 0.7f)
        return 0;
    // An assessed face near an edge needs strong key points; without an assessment the shape alone
    // decides.
    if (pstFaceSlot->bQuality != 0)
        return pstFaceSlot->fKps >= 0.8f ? 1u : 0u;
    return 1;
}

// Judges the face and the body of one track for this frame. The object's rectangles, in source
// pixels, and its bCyclist have to be filled in before. On a null argument or an empty source size
// the object stays unchanged.
void QV_IPC_PedFaceQaFilter(const QV_IPC_HANDLE *pstChn, ST_IPC_RESULT_OBJ *pstObj,
                            const ST_JFR_TRACK *pstTrack, const ST_DL_DET_RES_BOX *pastBoxes,
                            uint32_t uiBoxNum, const ST_PEDEVAL_LIST *pstEvalList)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return;
    }
    if (pstObj == nullptr) {
        QV_LOGE("pstObj is null\n");
        return;
    }
    if (pstTrack == nullptr) {
        QV_LOGE("pstTrack is null\n");
        return;
    }
    if (pstChn->iSrcWidth == 0 || pstChn->iSrcHeight == 0) {
        QV_LOGE("h->iWidth:%d, h->iHeight:%d\n", pstChn->iSrcWidth, pstChn->iSrcHeight);
        return;
    }
    // Null when the track was not detected in this frame; both filters then mark their part as not
    // valid.
    const ST_DL_DET_RES_BOX *rec = track_record(pstTrack, pastBoxes, uiBoxNum);
    ST_IPC_RESULT_PED *ped = &pstObj->unAttr.stPed;
    face_filter(pstChn, ped, pstTrack, rec);
    ped_filter(pstChn, ped, pstTrack, rec, pstEvalList);
}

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
    // The log shows the count as given, while the loop stops at the array size, so the two can
    // differ.
    QV_LOGD("ISS Out, C:%d, F:%d, ObjNum:%d.", C, F, static_cast<int32_t>(pstOutResult->ObjNum));
    for (uint32_t i = 0; i < num; ++i) {
        const ST_IPC_RESULT_OBJ &o = pstOutResult->astObj[i];
        // The object type tells which part of unAttr was filled: vehicles use stVeh and the others
        // stPed, as the output functions set it.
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

// Runs the person check on cropped images through the quality channel, so pstQa must be a handle
// made by QV_IPC_QaChnStart. A null crop list is accepted when the count is 0, and crops beyond
// QV_QA_MAX_CHN_IMAGE are left out without an error.
uint32_t QV_IPC_QaIsPedProc(const QV_QA_HANDLE *pstQa, uint32_t uiFrameIndex, const ST_DL_IMAGE *pastCrops,
                            uint32_t uiCropNum, ST_QA_RESULT *pstQaResult)
{
    if (pstQa == nullptr) {
        QV_LOGE("pstQa is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (pstQaResult == nullptr) {
        QV_LOGE("pstQaResult is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (pastCrops == nullptr && uiCropNum != 0) {
        QV_LOGE("pastCrops is null\n");
        return QV_ERR_NULL_PTR;
    }
    ST_QA_CHN_INPUT input;
    int err = memset_s(&input, sizeof(input), 0, sizeof(input));
    if (err != 0)
        QV_LOGE("memset_s fail %d\n", err);
    input.bRunInCaller = 0;
    input.uiProcMask = QV_QA_MASK_IS_PED;
    input.uiFrameIndex = uiFrameIndex;
    const uint32_t num = uiCropNum < QV_QA_MAX_CHN_IMAGE ? uiCropNum : QV_QA_MAX_CHN_IMAGE;
    for (uint32_t i = 0; i < num; ++i) {
        err = memcpy_s(&input.astImage[i], sizeof(input.astImage[i]), &pastCrops[i], sizeof(pastCrops[i]));
        if (err != 0)
            QV_LOGE("memcpy_s astSrcYUV error %d\n", err);
    }
    // Each image counts as one target.
    input.stTargetList.num = num;
    return QV_QA_ProcessChn(pstQa->uHandle.pChn, &input, pstQaResult);
}

// Appends one object per rider or person track. For each track the order is fixed: rectangles,
// filter of this frame, statistics, end filter for a track that ends, features, and last the end
// flags.
void QV_IPC_PedOutputResult(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstMot2Rec, ST_IPC_RESULT *pstOutResult,
                            const ST_PEDEVAL_LIST *pstEvalList)
{
    if (pstChn == nullptr) {
        QV_LOGE("h is null\n");
        return;
    }
    if (pstMot2Rec == nullptr) {
        QV_LOGE("mot2Rec is null\n");
        return;
    }
    if (pstOutResult == nullptr) {
        QV_LOGE("outResult is null\n");
        return;
    }
    QV_REC_HANDLE *rec = pstChn->pRecHandle;
    if (rec == nullptr) {
        QV_LOGE("pRec is null\n");
        return;
    }
    const int32_t srcW = pstChn->iSrcWidth;
    const int32_t srcH = pstChn->iSrcHeight;
    const uint32_t num = track_count(pstMot2Rec);
    // Objects already in the result are kept, and new ones follow them until the array is full.
    for (uint32_t i = 0; i < num && pstOutResult->ObjNum < QV_IPC_RESULT_MAX_OBJ; ++i) {
        ST_JFR_TRACK &t = pstMot2Rec->satTrackingList[i];
        if (t.enTrackType != QV_DET_CLASS_RIDER && t.enTrackType != QV_DET_CLASS_PERSON)
            continue;
        ST_JFR_CORNERS body = {};
        ST_JFR_CORNERS face = {};
        sample_Rect_Trans(&t.stTrackRect, pstChn->iMotWidth, pstChn->iMotHeight, &body, srcW, srcH);
        sample_Rect_Trans(&t.stFaceRect, pstChn->iMotWidth, pstChn->iMotHeight, &face, srcW, srcH);
        // A track with neither rectangle usable is left out of this frame, except when it ends:
        // its end has to be reported and its statistics record released.
        const bool bodyOk = QV_IPC_ObjRestrict(&body, srcW, srcH) != 0;
        const bool faceOk = QV_IPC_ObjRestrict(&face, srcW, srcH) != 0;
        if (!bodyOk && !faceOk && t.bEnd == 0)
            continue;

        ST_IPC_RESULT_OBJ *obj = &pstOutResult->astObj[pstOutResult->ObjNum];
        clear_obj(obj);
        ST_IPC_RESULT_PED &ped = obj->unAttr.stPed;
        // A rectangle that failed the restriction stays all zero from the clearing above.
        if (bodyOk)
            ped.stPedRect = corners_rect(body);
        if (faceOk)
            ped.FaceRect = corners_rect(face);
        obj->iTrackID = static_cast<int64_t>(static_cast<uint64_t>(t.iTrackID));
        obj->ObjType = QV_IPC_OBJ_PERSON;
        obj->bDetRect = t.bDetRect;
        obj->bValid = 1;
        ped.bHasFace = t.bHasFace;
        // A vote turns the class round: a rider without a vote and a person with one are cyclists,
        // the other two combinations are not.
        ped.bCyclist = ((t.enTrackType == QV_DET_CLASS_RIDER && t.bRiderVote == 0) ||
                        (t.enTrackType == QV_DET_CLASS_PERSON && t.bRiderVote != 0))
                           ? 1
                           : 0;

        // Has to come before the statistics, which read the valid flags and scores that this sets.
        QV_IPC_PedFaceQaFilter(pstChn, obj, &t, pstMot2Rec->astDetResBoxList, det_count(pstMot2Rec),
                               pstEvalList);
        // QV_IPC_PedStatic takes its sample quality from dKeyConf, so the score is copied before
        // that call.
        t.dKeyConf = ped.fPedKpsScore;
        (void)QV_IPC_PedFaceStatic(pstChn, &t, pstMot2Rec, obj);
        if (t.bEnd != 0) {
            // Both flags start at 1 because the end filter can leave them alone, for example when
            // the track has no record or no body samples. The last frame has already been counted
            // at this point.
            ped.bPedValid = 1;
            ped.bFaceValid = 1;
            (void)QV_IPC_PedFaceEndFilter(rec, QV_IPC_AlgCfg(pstChn), obj);
        }
        QV_IPC_PedReidOutput(&t, obj);
        obj->bEnd = t.bEnd;
        obj->bFinish = t.bEnd;

        // A person whose class changed is closed here; the track goes on.
        if (pstChn->enChannelType == kChnAll && t.bClassSwitch != 0) {
            // The closing object carries the opposite cyclist value, that is, the class the track
            // had before the change. Its valid flags are cleared, yet it is still counted below so
            // that the receiver sees the end.
            obj->bValid = 0;
            ped.bCyclist = ped.bCyclist != 0 ? 0 : 1;
            obj->bEnd = 1;
            obj->bFinish = 1;
            ped.bPedValid = 0;
            ped.bFaceValid = 0;
        }
        pstOutResult->ObjNum++;
    }
}

// Adds one frame to the statistics of a track, taking a record when it has none. Face and body are
// counted apart in the same record.
uint32_t QV_IPC_PedFaceStatic(QV_IPC_HANDLE *pstChn, const ST_JFR_TRACK *pstTrack,
                              const ST_MOT2REC *pstMot2Rec, const ST_IPC_RESULT_OBJ *pstObj)
{
    QV_REC_HANDLE *rec = pstChn->pRecHandle;
    if (rec == nullptr) {
        QV_LOGE("QV_IPC_PedFaceStatic pRec is null.ID:%d error\n", static_cast<int32_t>(pstTrack->iTrackID));
        return QV_IPC_ERR_QA_FUSE;
    }
    ST_IPC_QA_FUSE *fuse = find_or_take(rec->stCom.astQaFuse, pstTrack->iTrackID);
    if (fuse == nullptr) {
        QV_LOGE("QV_IPC_FindQaFuse ID:%d error\n", static_cast<int32_t>(pstTrack->iTrackID));
        // When the table is full, all records are dropped. The running tracks then start counting
        // anew, and this frame is not counted for the present one.
        QV_IPC_ClearPedFaceObj(rec);
        return QV_IPC_ERR_QA_FUSE;
    }
    // A free record was zeroed when it was released, so its counters already start at 0.
    if (fuse->bUsed == 0) {
        fuse->uiTrackID = pstTrack->iTrackID;
        fuse->bUsed = 1;
        fuse->bFaceOk = 0;
    }
    QV_IPC_FaceStatic(pstChn, fuse, pstTrack, pstMot2Rec, pstObj);
    QV_IPC_PedStatic(pstChn, fuse, pstTrack, pstMot2Rec, pstObj);
    return 0;
}

// Counts the faces of a track over its frames; the end filter later weighs good against bad ones.
// Faces missing from this frame or outside the region do not count.
void QV_IPC_FaceStatic(const QV_IPC_HANDLE *pstChn, ST_IPC_QA_FUSE *pstFuse, const ST_JFR_TRACK *pstTrack,
                       const ST_MOT2REC *pstMot2Rec, const ST_IPC_RESULT_OBJ *pstObj)
{
    if (pstTrack->bHasFace == 0)
        return;
    const ST_DL_DET_RES_BOX *box = track_record(pstTrack, pstMot2Rec);
    if (box == nullptr)
        return;
    const ST_IPC_BOX &face = box->stFace;
    if (!in_region(pstChn, box_rect(face)))
        return;
    // This counts faces that were not assessed too, so the good and bad counts together can be
    // less than it but not more.
    pstFuse->uiFaceFrames++;
    if (face.bQuality == 0)
        return;
    if (good_face(face))
        pstFuse->uiGoodFace++;
    else
        pstFuse->uiBadFace++;

    const ST_IPC_RESULT_PED &ped = pstObj->unAttr.stPed;
    // The fraction is cut off before comparing, so a yaw of 44.9 counts as 44 and passes, while
    // 45.0 does not. A yaw of 14.9 counts as 14 and needs key points of 0.4; from 15 on 0.2 is
    // enough.
    const float yaw = std::fabs(std::trunc(face.fYaw));
    if (yaw <= kFaceOkYawMax && ped.bFaceValid == 1) {
        const float need = yaw <= kFaceOkYawFront ? kFaceOkKpsFront : kFaceOkKpsSide;
        // One frame that qualifies is enough for the rest of the track; nothing sets the flag back
        // until the record is cleared.
        if (ped.kpsFace >= need)
            pstFuse->bFaceOk = 1;
    }
}

// Counts the body frames of a track and keeps a limited set of samples, preferring those of high
// quality, for QV_IPC_PedEndFilter.
void QV_IPC_PedStatic(const QV_IPC_HANDLE *pstChn, ST_IPC_QA_FUSE *pstFuse, const ST_JFR_TRACK *pstTrack,
                      const ST_MOT2REC *pstMot2Rec, const ST_IPC_RESULT_OBJ *pstObj)
{
    const ST_DL_DET_RES_BOX *box = track_record(pstTrack, pstMot2Rec);
    if (box == nullptr || box->bSynth != 0 || pstTrack->bFaceCheck == 0)
        return;
    const ST_IPC_BOX &body = box->stMain;
    if (!in_region(pstChn, box_rect(body)))
        return;
    // Counted before the quality test, so the end filter can see bodies that were never assessed.
    pstFuse->uiPedFrames++;
    if (body.bQuality == 0)
        return;

    ST_IPC_QA_FUSE_SAMPLE sample = {};
    sample.fQuality = static_cast<float>(pstTrack->dKeyConf);
    sample.fPedScore = body.fPedScore;
    sample.bPedValid = pstObj->unAttr.stPed.bPedValid;
    sample.uiFrameIndex = pstMot2Rec->uiFrameIndex;
    // While there is room each assessed frame is kept, whatever its quality; replacing starts only
    // when the array is full.
    if (pstFuse->uiSampleNum < QV_IPC_QA_FUSE_SAMPLES) {
        pstFuse->astSample[pstFuse->uiSampleNum] = sample;
        pstFuse->uiSampleNum++;
        return;
    }
    // The lowest of the samples below the keep quality, the first on ties;
    // the first sample when all are at or above it.
    uint32_t low = 0;
    // Among qualities 0.9, 0.5 and 0.5 the first 0.5 is picked, and a new sample of 0.6 would
    // replace it. found is needed because the starting sample may itself be at or above the keep
    // quality and must not serve as the measure then.
    bool found = false;
    for (uint32_t i = 0; i < QV_IPC_QA_FUSE_SAMPLES; ++i) {
        const float q = pstFuse->astSample[i].fQuality;
        if (q < kSampleKeepQuality && (!found || q < pstFuse->astSample[low].fQuality)) {
            low = i;
            found = true;
        }
    }
    // On equal quality the older sample stays.
    if (pstFuse->astSample[low].fQuality < sample.fQuality)
        pstFuse->astSample[low] = sample;
}

// Gives the final verdict on face and body for a track that ends, then releases its record. A
// second call for the same track finds no record and returns an error with the object unchanged.
uint32_t QV_IPC_PedFaceEndFilter(QV_REC_HANDLE *pstRec, const ST_ALG_XML_CFG *pstCfg,
                                 ST_IPC_RESULT_OBJ *pstObj)
{
    // Undoes the widening done when the object was filled, because the records hold 32-bit IDs.
    const uint32_t id = static_cast<uint32_t>(static_cast<uint64_t>(pstObj->iTrackID));
    ST_IPC_QA_FUSE *fuse = nullptr;
    // This search only takes a record in use and, unlike find_or_take, never a free one, since an
    // ended track must not open a new record.
    for (uint32_t i = 0; i < QV_IPC_QA_FUSE_NUM && fuse == nullptr; ++i) {
        ST_IPC_QA_FUSE &f = pstRec->stCom.astQaFuse[i];
        if (f.bUsed != 0 && f.uiTrackID == id)
            fuse = &f;
    }
    if (fuse == nullptr) {
        QV_LOGE("QV_IPC_FindQaFuse ID:%lld error\n", static_cast<long long>(pstObj->iTrackID));
        return QV_IPC_ERR_QA_FUSE;
    }
    ST_IPC_RESULT_PED &ped = pstObj->unAttr.stPed;
    // With the check switched off, one counted face frame is enough for a valid face. The body is
    // treated in the same way below.
    if (pstCfg->abEnableAnti[0] == 0)
        ped.bFaceValid = fuse->uiFaceFrames > 0 ? 1 : 0;
    else
        QV_IPC_FaceEndFilter(fuse, pstCfg, pstObj);
    if (pstCfg->abEnableAnti[1] == 0)
        ped.bPedValid = fuse->uiPedFrames > 0 ? 1 : 0;
    else
        QV_IPC_PedEndFilter(fuse, pstCfg, pstObj);
    // Must follow both verdicts, as they read the record. Clearing it makes room for another
    // track.
    clear_fuse(fuse);
    return 0;
}

void QV_IPC_FaceEndFilter(const ST_IPC_QA_FUSE *pstFuse, const ST_ALG_XML_CFG *pstCfg,
                          ST_IPC_RESULT_OBJ *pstObj)
{
    const uint32_t total = pstFuse->uiGoodFace + pstFuse->uiBadFace;
    const float thresh = pstCfg->afEndFilter[0];
    bool valid = true;
    // Enough assessed faces allow a verdict by share. With 20 face frames and 12 assessed, 12 is
    // above 10; nine bad ones give 0.75, which at a limit of 0.7 refuses the face unless bFaceOk
    // is set.
    if (total > 5 && total > pstFuse->uiFaceFrames / 2) {
        const float bad = static_cast<float>(pstFuse->uiBadFace) / static_cast<float>(total);
        valid = !(bad >= thresh && pstFuse->bFaceOk == 0);
    } else {
        // With few assessed faces only a clear case is refused: three bad out of three fail, but
        // two out of two still pass.
        valid = !(total > 2 && pstFuse->uiBadFace == total);
    }
    // A track that never showed a countable face is not valid, whatever the branches above gave.
    if (pstFuse->uiFaceFrames == 0)
        valid = false;
    QV_LOGD("ID:%lld FACE:[%d] - [%d] - [%d] thresh:%f bValid:%d\n", static_cast<long long>(pstObj->iTrackID),
            static_cast<int32_t>(pstFuse->uiFaceFrames), static_cast<int32_t>(pstFuse->uiGoodFace),
            static_cast<int32_t>(pstFuse->uiBadFace), static_cast<double>(thresh), valid ? 1 : 0);
    pstObj->unAttr.stPed.bFaceValid = valid ? 1 : 0;
}

// Refuses the body when too large a share of the kept samples scores as not a person.
void QV_IPC_PedEndFilter(const ST_IPC_QA_FUSE *pstFuse, const ST_ALG_XML_CFG *pstCfg,
                         ST_IPC_RESULT_OBJ *pstObj)
{
    const uint32_t n =
        pstFuse->uiSampleNum < QV_IPC_QA_FUSE_SAMPLES ? pstFuse->uiSampleNum : QV_IPC_QA_FUSE_SAMPLES;
    // Without samples bPedValid stays as the caller set it, and the division below is avoided.
    if (n == 0)
        return;
    // One or two samples are little evidence, so the fixed limit of 0.7 is used in place of the
    // configured one.
    const float limit = n <= 2 ? kPedScoreFew : pstCfg->fIsPed;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (pstFuse->astSample[i].fPedScore <= limit)
            count++;
    }
    const float thresh = pstCfg->afEndFilter[1];
    // With four samples and one at or below the limit, the share is 0.25 and passes a threshold of
    // 0.3. A share equal to the threshold fails.
    const bool valid = static_cast<float>(count) / static_cast<float>(n) < thresh;
    QV_LOGD("ID:%lld PED:[%d] - [%d] - [%d] thresh:%f bValid:%d\n", static_cast<long long>(pstObj->iTrackID),
            static_cast<int32_t>(pstFuse->uiPedFrames), static_cast<int32_t>(n), static_cast<int32_t>(count),
            static_cast<double>(thresh), valid ? 1 : 0);
    pstObj->unAttr.stPed.bPedValid = valid ? 1 : 0;
}

// Releases the records of the tracks that end in this node without giving a verdict. A record that
// the end filter has already cleared no longer carries the track's ID.
uint32_t QV_IPC_DeletePedFaceObj(QV_REC_HANDLE *pstRec, const ST_MOT2REC *pstMot2Rec)
{
    if (pstRec == nullptr || pstMot2Rec == nullptr)
        return 0;
    const uint32_t num = track_count(pstMot2Rec);
    for (uint32_t i = 0; i < num; ++i) {
        const ST_JFR_TRACK &t = pstMot2Rec->satTrackingList[i];
        if (t.bEnd == 0)
            continue;
        for (uint32_t j = 0; j < QV_IPC_QA_FUSE_NUM; ++j) {
            // The loop goes on after a match, so every record with this ID is cleared.
            if (pstRec->stCom.astQaFuse[j].uiTrackID == t.iTrackID)
                clear_fuse(&pstRec->stCom.astQaFuse[j]);
        }
    }
    return 0;
}

void QV_IPC_ClearPedFaceObj(QV_REC_HANDLE *pstRec)
{
    if (pstRec == nullptr)
        return;
    for (uint32_t i = 0; i < QV_IPC_QA_FUSE_NUM; ++i)
        clear_fuse(&pstRec->stCom.astQaFuse[i]);
}

// The features are copied only when the track marks them as valid; otherwise the fields keep the
// zeros from the clearing of the object.
void QV_IPC_PedReidOutput(const ST_JFR_TRACK *pstTrack, ST_IPC_RESULT_OBJ *pstObj)
{
    ST_IPC_RESULT_PED &ped = pstObj->unAttr.stPed;
    ped.bFaceFeatureValid = pstTrack->bFaceReidValid;
    if (ped.bFaceFeatureValid != 0 && memcpy_s(ped.afFaceFeature, sizeof(ped.afFaceFeature),
                                               pstTrack->afFaceReid, sizeof(pstTrack->afFaceReid)) != 0)
        QV_LOGE("MOTERR: memcpy_s face reid error!\n");
    ped.bPedFeatureValid = pstTrack->bPedReidValid;
    if (ped.bPedFeatureValid != 0 && memcpy_s(ped.afPedFeature, sizeof(ped.afPedFeature), pstTrack->afPedReid,
                                              sizeof(pstTrack->afPedReid)) != 0)
        QV_LOGE("MOTERR: memcpy_s ped reid error!\n");
}

// Appends the running tracks that are not persons, so that it adds to what QV_IPC_PedOutputResult
// writes. Ended tracks are left out, and so are the quality filters.
void QV_IPC_NoFinishObjOutputResult(const QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec,
                                    ST_IPC_RESULT *pstOutResult)
{
    if (pstChn == nullptr || pstMot2Rec == nullptr || pstOutResult == nullptr)
        return;
    const uint32_t num = track_count(pstMot2Rec);
    if (num == 0 || pstOutResult->ObjNum >= QV_IPC_RESULT_MAX_OBJ)
        return;
    const bool iss = pstChn->enChannelType == kChnIss || pstChn->enChannelType == kChnIssPic;
    for (uint32_t i = 0; i < num && pstOutResult->ObjNum < QV_IPC_RESULT_MAX_OBJ; ++i) {
        const ST_JFR_TRACK &t = pstMot2Rec->satTrackingList[i];
        if (t.bEnd != 0)
            continue;
        // The two channel types checked above tell a person by the sub-class; the others go by the
        // track type, the same test as in the person output.
        const bool person =
            iss ? t.iClassSub == QV_DET_CLASS_RIDER
                : (t.enTrackType == QV_DET_CLASS_RIDER || t.enTrackType == QV_DET_CLASS_PERSON);
        if (person)
            continue;
        // The comparisons rely on the numeric order of the detection classes. Those from
        // QV_DET_CLASS_TRICYCLE to QV_DET_CLASS_NONMOTOR keep this default, except that DetMoto
        // turns the latter into a vehicle.
        uint32_t type = QV_IPC_OBJ_NONMOTOR;
        if (t.enTrackType < QV_DET_CLASS_TRICYCLE)
            type = QV_IPC_OBJ_VEHICLE;
        else if (t.enTrackType > QV_DET_CLASS_NONMOTOR)
            type = QV_IPC_OBJ_PERSON;
        else if (t.enTrackType == QV_DET_CLASS_NONMOTOR && QV_IPC_AlgCfg(pstChn)->DetMoto != 0)
            type = QV_IPC_OBJ_VEHICLE;

        // The rectangle goes from tracking to source pixels and is used as it comes, without the
        // restriction that the person output applies.
        ST_JFR_CORNERS c = {};
        sample_Rect_Trans(&t.stTrackRect, pstChn->iMotWidth, pstChn->iMotHeight, &c, pstChn->iSrcWidth,
                          pstChn->iSrcHeight);
        ST_IPC_RESULT_OBJ *obj = &pstOutResult->astObj[pstOutResult->ObjNum];
        clear_obj(obj);
        obj->iTrackID = static_cast<int64_t>(static_cast<uint64_t>(t.iTrackID));
        obj->bEnd = 0;
        obj->bFinish = 0;
        obj->ObjType = type;
        obj->bDetRect = t.bDetRect;
        obj->bValid = 1;
        // The rectangle goes into the part that matches the type, which is where readers such as
        // QV_IPC_DebugPrintIssOut look for it.
        if (type == QV_IPC_OBJ_VEHICLE)
            obj->unAttr.stVeh.stVehRect = corners_rect(c);
        else
            obj->unAttr.stPed.stPedRect = corners_rect(c);
        pstOutResult->ObjNum++;
    }
}
