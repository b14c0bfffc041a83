// Local and global association of detections with tracklets, and the match
// bookkeeping with the tricycle votes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "guardc.h"
#include "qv_cmot.h"
#include "qv_ivs_log.h"
#include "qv_tbd.h"

namespace
{

// Matches a frame's detections with tracklets in four steps that share one scheme: build a
// similarity matrix, turn it into integer costs, solve the assignment, then test each assigned
// pair against the threshold of its class. Local steps have detections as rows and MAIN tracklets
// as columns; global steps have TEMP tracklets as rows and, as columns, the MAIN tracklets
// followed by the detections still unmatched. Accepted detections are flagged, and the global
// steps rely on those flags, so the local steps must run first. The matrices and the solver in the
// tracker handle are shared, so each step must use its values before the next overwrites them.
constexpr int32_t kScenePlate = 6;
constexpr double kPlateConf = 0.95;
constexpr int32_t kPlateBytes = 8;
// Keeps the solver's sums far from overflow; similarities stay below 5.
constexpr double kCostLimit = 1048576.0;
constexpr double kLocalLowRow = 409.6;
constexpr double kLocalLowMargin = 0.4;
constexpr double kGlobalLowRow = 435.2;
constexpr double kGlobalLowMargin = 0.3;
constexpr double kRho = 0.3;

// Keeps row and column counts within the fixed matrices. The wide parameter matters because an
// unsigned list count above the int32 range would otherwise turn negative and be clamped to 0
// instead of the maximum.
int32_t mat_dim(int64_t n)
{
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, QV_TBD_MAT_DIM));
}

// Tracklets beyond the matrix size take no part in the step.
int32_t main_count(const ST_TBDHANDLE *h)
{
    return mat_dim(h->pstTracker->TrackletList.stArray.u32Count);
}

int32_t temp_count(const ST_TBDHANDLE *h)
{
    return mat_dim(h->pstTracker->TempTrackletList.stArray.u32Count);
}

// MAIN tracklets take the first columns, unmatched detections the rest: 3 tracklets and 2
// detections give 5 columns, with the detections in 3 and 4. If the sum exceeds the matrix size,
// the last detections drop out.
int32_t global_cols(const ST_TBDHANDLE *h)
{
    return mat_dim(int64_t{main_count(h)} + std::clamp<int32_t>(h->iUnmatchedNum, 0, QV_TBD_MAX_DET));
}

bool tricycle_on(const ST_TBDHANDLE *h)
{
    return h->pstSysParam != nullptr && h->pstSysParam->bTricycleAssociation != 0;
}

bool reid_on(const ST_TBDHANDLE *h)
{
    return h->pstSysParam != nullptr && h->pstSysParam->bReidTkEnable != 0;
}

// Similarity x 1024 truncated; a value that is not finite costs 0.
int32_t to_cost(float s)
{
    if (!std::isfinite(s))
        return 0;
    // Clamped while still a double, because converting a value outside the int32 range is
    // undefined. A similarity of 0.5 becomes 512.
    return static_cast<int32_t>(std::clamp(static_cast<double>(s) * 1024.0, -kCostLimit, kCostLimit));
}

// Leaves the assignment in the tracker's solver state, where first_col reads it. Callers return
// early on zero rows or columns, so the solver is not run on an empty matrix. An error from either
// solver call is logged and handed back.
uint32_t solve(ST_TBD_TRACKERHANDLE *t, int32_t rows, int32_t cols)
{
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j)
            t->aiCostMat[i][j] = to_cost(t->afSimMat[i][j]);
    }
    uint32_t ret = QV_Hungarian_Init(&t->stHungarian, &t->aiCostMat[0][0], rows, cols, 1);
    if (ret == 0)
        ret = QV_Hungarian_Solve(&t->stHungarian);
    if (ret != 0)
        QV_LOGE("MOTERR: Hungarian Solve fail\n");
    return ret;
}

// The first column assigned to the row that passes; -1 when none does.
template <class Accept> int32_t first_col(const ST_TBD_TRACKERHANDLE *t, int32_t row, int32_t cols, Accept ok)
{
    // Looks only at cells the solver marked with 1. When the assigned column fails the test, the
    // row stays unmatched; no second-best column is tried.
    for (int32_t j = 0; j < cols; ++j) {
        if (t->stHungarian.aiAssignMatrix[row][j] == 1 && ok(j))
            return j;
    }
    return -1;
}

// The plain local and global steps clear their own list before recording matches. The tricycle
// steps do not, so their matches add to the flags already set.
void clear_step(ST_TBD_LIST *l)
{
    for (uint32_t i = 0; i < l->stArray.u32Count; ++i)
        l->pstData[i].bStepMatched = 0;
}

// Lists the indices of unmatched detections in ascending order: with 4 detections and number 1
// matched, the list is 0, 2, 3. Each global step rebuilds it, since the step before may have
// matched more.
void rebuild_unmatched(ST_TBDHANDLE *h)
{
    const int32_t n = std::clamp<int32_t>(h->iDetNum, 0, QV_TBD_MAX_DET);
    h->iUnmatchedNum = 0;
    for (int32_t i = 0; i < n && h->iUnmatchedNum < QV_TBD_MAX_DET; ++i) {
        if (h->astDetRes[i].bMatched == 0)
            h->aiUnmatched[h->iUnmatchedNum++] = i;
    }
}

// Lowers the threshold by 0.3 for a non-motor or rider detection while the tracklet has no
// association counted yet, so a threshold of 0.5 becomes 0.2. Otherwise the allowance is 0.
double rho(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &k)
{
    const bool bike = d.enDetailClass == QV_TBD_CLASS_NONMOTOR || d.enDetailClass == QV_TBD_CLASS_RIDER;
    return k.iAssociationCnt < 1 && bike ? kRho : 0.0;
}

// The tracklet's class picks the threshold, and the similarity must be strictly greater. A NaN
// similarity may be assigned at cost 0 but fails every comparison here.
bool accept_local(const ST_MOT_IN_ARGS *a, const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &k, float s)
{
    switch (k.enClass) {
    case QV_TBD_TYPE_VEHICLE: {
        const double thr = a->ftVehicleMatchingThreshold;
        // Vehicles low in the image need a clearer match: with a threshold of 0.5, a bottom edge
        // at 500 requires more than 0.9, one at 400 only more than 0.5.
        return k.iBottom > kLocalLowRow ? s > thr + kLocalLowMargin : s > thr;
    }
    case QV_TBD_TYPE_NONMOTOR:
        return s > a->ftBikeMatchingThreshold - rho(d, k);
    case QV_TBD_TYPE_FACE:
        return s > a->ftFaceMatchingThreshold;
    case QV_TBD_TYPE_PERSON:
        return s > a->ftHumanMatchingThreshold - rho(d, k);
    default:
        return false;
    }
}

// Unlike the local test, new tracklets get no allowance. For vehicles the raised threshold starts
// further down and adds less: with 0.5, a bottom edge at 435 needs more than 0.5, one at 436 more
// than 0.8.
bool accept_global(const ST_MOT_IN_ARGS *a, const ST_TBD_TRACKLET &k, float s)
{
    switch (k.enClass) {
    case QV_TBD_TYPE_VEHICLE: {
        const double thr = a->ftVehicleMatchingThreshold;
        return k.iBottom <= kGlobalLowRow ? s > thr : s > thr + kGlobalLowMargin;
    }
    case QV_TBD_TYPE_NONMOTOR:
        return s > a->ftBikeMatchingThreshold;
    case QV_TBD_TYPE_FACE:
        return s > a->ftFaceMatchingThreshold;
    case QV_TBD_TYPE_PERSON:
        return s > a->ftHumanMatchingThreshold;
    default:
        return false;
    }
}

// Vehicles are held to the tricycle threshold, with no extra margin low in the image. Faces and
// persons are refused, so this step can change only vehicle and non-motor tracklets.
bool accept_local_tricycle(const ST_MOT_IN_ARGS *a, const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &k,
                           float s)
{
    if (k.enClass == QV_TBD_TYPE_VEHICLE)
        return s > a->ftTricycleMatchingThreshold;
    if (k.enClass == QV_TBD_TYPE_NONMOTOR)
        return s > a->ftBikeMatchingThreshold - rho(d, k);
    return false;
}

// Here vehicles do get the margin low in the image, on top of the tricycle threshold; non-motor
// tracklets get no allowance for being new.
bool accept_global_tricycle(const ST_MOT_IN_ARGS *a, const ST_TBD_TRACKLET &k, float s)
{
    if (k.enClass == QV_TBD_TYPE_VEHICLE) {
        const double thr = a->ftTricycleMatchingThreshold;
        return k.iBottom <= kGlobalLowRow ? s > thr : s > thr + kGlobalLowMargin;
    }
    if (k.enClass == QV_TBD_TYPE_NONMOTOR)
        return s > a->ftBikeMatchingThreshold;
    return false;
}

// None means the plates have no say, Take lets the tracklet adopt the detection's plate, and
// Differ marks a conflict. Only the local association rejects a pair on Differ.
enum class Plate { None, Take, Differ };

// A well-read detection plate against the tracklet's; only the 8 stored bytes are compared.
Plate compare_plate(const ST_TBDHANDLE *h, const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &k)
{
    if (h->iSceneType != kScenePlate || k.enClass != QV_TBD_TYPE_VEHICLE)
        return Plate::None;
    // The negated comparison also turns away a confidence that is NaN.
    if (d.iPlateLen <= 0 || !(d.fPlateConf > kPlateConf))
        return Plate::None;
    // A tracklet without a plate has nothing to conflict with and takes the first well-read one.
    if (k.iPlateLen <= 0)
        return Plate::Take;
    const int32_t m = std::min(d.iPlateLen, k.iPlateLen);
    const int32_t M = std::max(d.iPlateLen, k.iPlateLen);
    const int32_t end = std::min(m, kPlateBytes);
    int32_t same = 0;
    // Byte 0 is left out of the comparison, and the shorter plate sets the end.
    for (int32_t p = 1; p < end; ++p) {
        if (d.acPlate[p] == k.acPlate[p])
            ++same;
    }
    // The longer plate sets how many equal bytes are needed. Two plates of length 7 compare bytes
    // 1 to 6 and need 3 equal; with lengths 7 and 8 the same six bytes need 4.
    return same < static_cast<uint8_t>(M - 4) ? Plate::Differ : Plate::Take;
}

// All stored bytes are copied whatever the length says, so nothing of the old plate remains behind
// a shorter new one.
void take_plate(ST_TBD_TRACKLET &k, const ST_TBD_DETRECT &d)
{
    k.iPlateLen = d.iPlateLen;
    const int rc = memcpy_s(k.acPlate, sizeof k.acPlate, d.acPlate, sizeof d.acPlate);
    if (rc != 0)
        QV_LOGE("secure function error, %d", rc);
}

// The detection index comes separately from row and column because the layout differs: in a local
// step the detection is the row, in a global step the tracklet is. The similarities must be taken
// before the next step rebuilds the matrices.
void record(ST_TBDHANDLE *h, int32_t detIdx, ST_TBD_TRACKLET &k, int32_t row, int32_t col)
{
    const ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    ST_TBD_DETRECT &d = h->astDetRes[detIdx];
    k.iMatchedDetIdx = detIdx;
    k.fDetConf = static_cast<float>(d.adConf[0]);
    k.fCurSimilarity = t->afSimMat[row][col];
    k.fReidSim = t->afFaceCosMat[row][col];
    k.fDeepSim = t->afBodyCosMat[row][col];
    beDetMatchedTracklet(&d, &k, tricycle_on(h) ? 1u : 0u);
}

// A MAIN tracklet takes over a TEMP one: its identity, and its face feature when asked.
uint32_t take_over(const ST_TBDHANDLE *h, ST_TBD_TRACKLET &temp, ST_TBD_TRACKLET &main, bool feature)
{
    // The copy comes before the other changes, so if it fails the TEMP tracklet is neither deleted
    // nor stripped of its identity.
    if (feature && reid_on(h)) {
        const int rc = memcpy_s(main.afReidFea, sizeof main.afReidFea, temp.afReidFea, sizeof temp.afReidFea);
        if (rc != 0) {
            QV_LOGE("memcpy_s is error.\n");
            return static_cast<uint32_t>(rc);
        }
    }
    // Only a positive ID is handed over; otherwise the MAIN tracklet keeps its own.
    if (temp.iTrackID > 0)
        main.iTrackID = temp.iTrackID;
    // The entry is only marked and stays in the list, so row numbers remain valid for the rest of
    // the caller's loop.
    temp.bDeleted = 1;
    return 0;
}

} // namespace

// Flags both sides as matched, then adds to counters the tracklet keeps from match to match. The
// class decision rests on those totals and not on this detection alone. Detections with the body
// flag set do not count as face, person, tricycle or vehicle evidence, but they still count as
// rider votes.
void beDetMatchedTracklet(ST_TBD_DETRECT *pstDet, ST_TBD_TRACKLET *pstTracklet, uint32_t bTricycleAssociation)
{
    ST_TBD_DETRECT &d = *pstDet;
    ST_TBD_TRACKLET &k = *pstTracklet;
    const bool paired = d.iBodyFlag != 0;
    d.bMatched = 1;
    k.bMatched = 1;
    k.bStepMatched = 1;
    k.bDetOverlapped = d.iOverlapped;
    if (k.enClass == QV_TBD_TYPE_FACE && !paired)
        k.iFaceMatchCnt++;
    if (k.enDetailClass == QV_TBD_CLASS_RIDER || k.enDetailClass == QV_TBD_CLASS_PERSON) {
        if (d.enDetailClass == QV_TBD_CLASS_PERSON && !paired)
            k.iPersonVotes++;
        if (d.enDetailClass == QV_TBD_CLASS_RIDER)
            k.iRiderVotes++;
    }
    // Stored before the early return below, so it is updated whether or not the tricycle vote
    // applies.
    k.enLastDetClass = d.enDetailClass;
    // Non-motor tracklets vote only while marked as tricycles, so ordinary two-wheelers cannot be
    // turned into vehicles here.
    const bool voter =
        k.enClass == QV_TBD_TYPE_VEHICLE || (k.enClass == QV_TBD_TYPE_NONMOTOR && k.bTricycle != 0);
    if (bTricycleAssociation == 0 || !voter)
        return;
    if (d.enType == QV_TBD_TYPE_NONMOTOR && d.bTricycle != 0 && !paired)
        k.iTricycleVotes++;
    if (d.enType == QV_TBD_TYPE_VEHICLE && !paired)
        k.iVehicleVotes++;
    // Turning to vehicle takes a lead of 5: 2 tricycle votes against 7 vehicle votes are enough. A
    // vehicle lead of 1 to 4 meets neither condition and leaves the class as it is, which keeps it
    // from flipping back and forth.
    if (k.iTricycleVotes + 5 <= k.iVehicleVotes) {
        k.enClass = QV_TBD_TYPE_VEHICLE;
        k.bTricycle = 0;
        k.bTricycleDecided = 1;
    }
    // A tie counts for the tricycle, so 3 against 3 lands here. This cannot hold together with the
    // condition above.
    if (k.iTricycleVotes >= k.iVehicleVotes) {
        k.enClass = QV_TBD_TYPE_NONMOTOR;
        k.enDetailClass = QV_TBD_CLASS_NONMOTOR;
        k.bTricycle = 1;
        k.bTricycleDecided = 1;
    }
}

// Having no detections or no MAIN tracklets counts as success with nothing matched; otherwise a
// solver error is returned before any flag changes.
uint32_t QV_CMOT_LocalAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    QV_CMOT_BuildLocalSimilarityMatrix(h);
    const int32_t rows = mat_dim(h->iDetNum);
    const int32_t cols = main_count(h);
    if (rows == 0 || cols == 0)
        return 0;
    const uint32_t ret = solve(t, rows, cols);
    if (ret != 0)
        return ret;
    // Must precede the loop, in which each recorded match sets the flag again.
    clear_step(&t->TrackletList);
    for (int32_t i = 0; i < rows; ++i) {
        const ST_TBD_DETRECT &d = h->astDetRes[i];
        // A pair has to pass both the similarity test and the plate test; a conflicting plate
        // leaves the detection unmatched for the later steps.
        const int32_t j = first_col(t, i, cols, [&](int32_t c) {
            const ST_TBD_TRACKLET &k = t->TrackletList.pstData[c];
            return accept_local(pstArgs, d, k, t->afSimMat[i][c]) && compare_plate(h, d, k) != Plate::Differ;
        });
        if (j < 0)
            continue;
        ST_TBD_TRACKLET &k = t->TrackletList.pstData[j];
        // Compared again because the search tells only that the plates do not conflict, not
        // whether there is one to adopt.
        if (compare_plate(h, d, k) == Plate::Take)
            take_plate(k, d);
        record(h, i, k, i, j);
    }
    return 0;
}

// A second pass over the same lists with a matrix of its own. Plates are neither compared nor
// adopted here.
uint32_t QV_CMOT_LocalTricycleAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    QV_CMOT_BuildLocalTricycleSimilarityMatrix(h);
    const int32_t rows = mat_dim(h->iDetNum);
    const int32_t cols = main_count(h);
    if (rows == 0 || cols == 0)
        return 0;
    const uint32_t ret = solve(t, rows, cols);
    if (ret != 0)
        return ret;
    for (int32_t i = 0; i < rows; ++i) {
        const ST_TBD_DETRECT &d = h->astDetRes[i];
        // Only class and similarity decide; this loop does not look at the matched flags.
        const int32_t j = first_col(t, i, cols, [&](int32_t c) {
            return accept_local_tricycle(pstArgs, d, t->TrackletList.pstData[c], t->afSimMat[i][c]);
        });
        if (j >= 0)
            record(h, i, t->TrackletList.pstData[j], i, j);
    }
    return 0;
}

// Gives each TEMP tracklet one of two outcomes: it merges into a MAIN tracklet, or it continues
// with a detection the local steps left over.
uint32_t QV_CMOT_GlobalAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    // Comes first because the column count below depends on the length of this list.
    rebuild_unmatched(h);
    QV_CMOT_BuildGlobalSimilarityMatrix(h);
    const int32_t rows = temp_count(h);
    const int32_t nMain = main_count(h);
    const int32_t cols = global_cols(h);
    if (rows == 0 || cols == 0)
        return 0;
    uint32_t ret = solve(t, rows, cols);
    if (ret != 0)
        return ret;
    clear_step(&t->TempTrackletList);
    for (int32_t i = 0; i < rows; ++i) {
        ST_TBD_TRACKLET &k = t->TempTrackletList.pstData[i];
        const int32_t j =
            first_col(t, i, cols, [&](int32_t c) { return accept_global(pstArgs, k, t->afSimMat[i][c]); });
        if (j < 0)
            continue;
        // With 3 MAIN tracklets, column 1 is MAIN tracklet 1, while column 4 stands for entry 1 of
        // the unmatched list.
        if (j < nMain) {
            // A failed takeover ends the step at once; matches from earlier rows stay recorded.
            if ((ret = take_over(h, k, t->TrackletList.pstData[j], true)) != 0)
                return ret;
            continue;
        }
        // The column leads to a list entry, which in turn holds the detection's real index.
        const int32_t idx = h->aiUnmatched[j - nMain];
        // A differing plate does not reject here; the tracklet keeps its own.
        if (compare_plate(h, h->astDetRes[idx], k) == Plate::Take)
            take_plate(k, h->astDetRes[idx]);
        record(h, idx, k, i, j);
    }
    return 0;
}

// Repeats the global scheme with the tricycle matrix and thresholds, on a freshly built unmatched
// list so that detections just taken are not offered again. Plates play no part.
uint32_t QV_CMOT_GlobalTricycleAssociation(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    rebuild_unmatched(h);
    QV_CMOT_BuildGlobalTricycleSimilarityMatrix(h);
    const int32_t rows = temp_count(h);
    const int32_t nMain = main_count(h);
    const int32_t cols = global_cols(h);
    if (rows == 0 || cols == 0)
        return 0;
    const uint32_t ret = solve(t, rows, cols);
    if (ret != 0)
        return ret;
    for (int32_t i = 0; i < rows; ++i) {
        ST_TBD_TRACKLET &k = t->TempTrackletList.pstData[i];
        const int32_t j = first_col(
            t, i, cols, [&](int32_t c) { return accept_global_tricycle(pstArgs, k, t->afSimMat[i][c]); });
        if (j < 0)
            continue;
        // Without the face feature there is no copy that could fail, so the takeover returns 0
        // here and its result needs no check.
        if (j < nMain)
            take_over(h, k, t->TrackletList.pstData[j], false);
        else
            record(h, h->aiUnmatched[j - nMain], k, i, j);
    }
    return 0;
}
