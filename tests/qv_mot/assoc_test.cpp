// Similarity matrices and the association steps on hand-built work areas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qv_cmot.h"
#include "qv_tbd.h"

namespace
{

constexpr uint32_t kDim = 4;
// The exact 1.0 matters: several tests set thresholds just around it, or compare for equality, to
// find out what a step adds to or takes from the plain position score.
constexpr ST_TBD_RECT kBox = {100, 100, 140, 140}; // a tracklet made from it scores exactly 1.0

ST_TBD_RECT shifted(ST_TBD_RECT r, int32_t dx, int32_t dy = 0)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Builds a detection with both boxes equal and the rest zeroed: unmatched, unpaired, without plate
// or feature. Tests that need a body box beside the face or head box overwrite stRect2 themselves.
// The kind follows from the type, so changing enType later means changing iKind too.
ST_TBD_DETRECT Det(int32_t type, ST_TBD_RECT r, int32_t cls = 1)
{
    ST_TBD_DETRECT d;
    memset(&d, 0, sizeof d);
    d.iKind = type == QV_TBD_TYPE_FACE ? QV_TBD_KIND_FACE : type == QV_TBD_TYPE_HEAD ? QV_TBD_KIND_HEAD : 0;
    d.enType = type;
    d.enDetailClass = cls;
    d.stRect = r;
    d.stRect2 = r;
    d.adConf[0] = 0.9;
    return d;
}

std::string plate_of(const uint8_t *p)
{
    const char *c = reinterpret_cast<const char *>(p);
    // A plate may fill all 8 bytes without a terminator, as "ABCDEFGH" does in PlateRule, so the
    // length is found with a limit of 8.
    return std::string(c, strnlen(c, 8));
}

// Clears the full length and sets two values. Between (x, 0) and (1, 0) the dot product is simply
// x, and (0.6, 0.8) with (0.8, 0.6) gives 0.48 + 0.48 = 0.96.
void set_fea(float *f, float x, float y = 0.0f)
{
    std::fill(f, f + QV_TBD_FEA_LEN, 0.0f);
    f[0] = x;
    f[1] = y;
}

// Fixture with one tracker handle whose lists and detections the tests fill by hand. They call a
// matrix or association function directly and then read the matrices, the tracklets and the
// detections, with no frame loop around them.
class Assoc : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        h_ = std::make_unique<ST_TBDHANDLE>();
        ASSERT_EQ(QV_TBD_MOT_Create(&h_->pstTracker, 20), 0u);
        // The handle points at the fixture's own `sys_`, so a switch that a test changes takes
        // effect at the next call without creating the tracker again.
        h_->pstSysParam = &sys_;
        h_->uiFrame = 1;
        h_->u32ReidDim = kDim;
        h_->u32DeepDim = kDim;
        h_->fLocalReidRate = 0.5f;
        h_->fGlobalReidRate = 0.5f;
    }
    void TearDown() override
    {
        QV_TBD_MOT_Delete(h_->pstTracker);
    }

    // Empties the track lists and the detection counts between cases. The switches in `sys_`, the
    // thresholds in `args_` and handle fields such as u32ReidDim keep their values, so a case that
    // depends on them must set them itself.
    void Reset()
    {
        QV_TBD_ClearTrackList(h_->pstTracker);
        h_->iDetNum = 0;
        h_->iUnmatchedNum = 0;
    }
    // Makes a tracklet the way the tracker does, from a detection, and returns the entry inside
    // the list rather than the local copy. The id is set after the initialisation so that the
    // given one counts: positive stands for confirmed and negative for temporary. Tests hold these
    // references while adding more tracklets.
    ST_TBD_TRACKLET &Add(ST_TBD_LIST &l, const ST_TBD_DETRECT &d, int32_t id)
    {
        ST_TBD_TRACKLET k;
        memset(&k, 0, sizeof k);
        EXPECT_EQ(QV_CMOT_InitTracklet(h_.get(), &k, &d, 0), 0u);
        k.iTrackID = id;
        EXPECT_EQ(QV_IVS_ArrayPush(&l.stArray, l.pstData, &k), 0u);
        return l.pstData[l.stArray.u32Count - 1];
    }
    ST_TBD_TRACKLET &AddMain(const ST_TBD_DETRECT &d, int32_t id = 1)
    {
        return Add(tracker().TrackletList, d, id);
    }
    ST_TBD_TRACKLET &AddTemp(const ST_TBD_DETRECT &d, int32_t id = 1)
    {
        return Add(tracker().TempTrackletList, d, id);
    }
    // Detections are numbered in the order they are added, and iMatchedDetIdx is compared with
    // that number. The returned entry can still be changed, for instance to mark it as matched.
    ST_TBD_DETRECT &AddDet(const ST_TBD_DETRECT &d)
    {
        h_->astDetRes[h_->iDetNum] = d;
        return h_->astDetRes[h_->iDetNum++];
    }
    // Every detection as an unmatched-list column of the global matrix.
    void ListAll()
    {
        // Needed where a test builds the global matrix directly. The global association steps fill
        // this list themselves and leave out the detections already matched.
        h_->iUnmatchedNum = h_->iDetNum;
        for (int32_t i = 0; i < h_->iDetNum; ++i)
            h_->aiUnmatched[i] = i;
    }
    ST_TBD_TRACKERHANDLE &tracker()
    {
        return *h_->pstTracker;
    }
    // The meaning of the indices depends on the step. In the local matrix row i is a detection and
    // column j a MAIN tracklet. In the global one row i is a TEMP tracklet, and the columns are
    // the MAIN tracklets followed by the unmatched detections.
    float Sim(int32_t i, int32_t j)
    {
        return tracker().afSimMat[i][j];
    }
    float FaceCos(int32_t i, int32_t j)
    {
        return tracker().afFaceCosMat[i][j];
    }

    ST_MOT_SYS_PARAM sys_{};
    ST_MOT_IN_ARGS args_{};
    std::unique_ptr<ST_TBDHANDLE> h_;
};

using Similarity = Assoc;
using Association = Assoc;

TEST_F(Similarity, FaceFeaturesAreComparedOnlyWithTheTenNearestFaces)
{
    sys_.bReidTkEnable = 1;
    ST_TBD_DETRECT face = Det(QV_TBD_TYPE_FACE, {300, 200, 320, 220}, 11);
    face.stRect2 = {290, 200, 330, 300};
    face.bReidValid = 1;
    set_fea(face.afReidFea, 1.0f);
    struct Case {
        const char *what;
        std::vector<int32_t> offsets;
        int32_t boosted; // the nearest tracklets, in list order
    };
    // The first ten offsets reach up to 18, so the tracklet at 22 is out. In the second case the
    // eleventh lies at -18, as far away as the tenth, and is compared as well: the rule is a
    // distance limit rather than a fixed count of ten.
    const Case cases[] = {
        {"distinct distances", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}, 10},
        {"the 11th ties the 10th", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, -18, 22}, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        AddDet(face);
        for (size_t j = 0; j < c.offsets.size(); ++j) {
            ST_TBD_DETRECT moved = face;
            moved.stRect = shifted(face.stRect, c.offsets[j]);
            AddMain(moved, static_cast<int32_t>(j) + 1);
        }
        QV_CMOT_BuildLocalSimilarityMatrix(h_.get());
        for (int32_t j = 0; j < static_cast<int32_t>(c.offsets.size()); ++j) {
            SCOPED_TRACE(j);
            const bool boosted = j < c.boosted;
            EXPECT_EQ(FaceCos(0, j), boosted ? 1.0f : 0.0f);
            // The ids are positive, so the tracklets are confirmed and a matching feature lifts
            // their score to 1.0 or more. Without the feature the moved faces stay below 1.0, and
            // so the score alone tells who was compared.
            EXPECT_EQ(Sim(0, j) >= 1.0f, boosted);
        }
    }
}

TEST_F(Similarity, FaceBoostOfConfirmedAndTemporaryTracklets)
{
    ST_TBD_DETRECT face = Det(QV_TBD_TYPE_FACE, kBox, 11);
    face.bReidValid = 1;
    set_fea(face.afReidFea, 1.0f);
    struct Case {
        const char *what;
        int32_t id;
        int32_t offset;
        float dot;
        uint32_t dim;
        bool boosted;
        double expect; // < 0: 0.899 + 0.1 x the position score
    };
    // A confirmed tracklet is lifted to at least 1.0 even when it is far off, and to 4.0 in the
    // same place. A temporary one reaches 0.899 + 0.1 x 1.0 = 0.999 at best and so stays behind
    // any boosted confirmed one. A cosine of 0.4 is below the rate of 0.5 and leaves the position
    // score as it was.
    const Case cases[] = {
        {"confirmed, same place", 5, 0, 1.0f, kDim, true, 4.0},
        {"confirmed, far", 5, 40, 1.0f, kDim, true, 1.0},
        {"temporary, same place", -3, 0, 1.0f, kDim, true, 0.999},
        {"temporary, far", -3, 40, 1.0f, kDim, true, -1.0},
        {"feature below the rate", 5, 0, 0.4f, kDim, false, 1.0},
        {"opposite feature", 5, 0, -1.0f, kDim, false, 1.0},
        {"no feature length", 5, 0, 1.0f, 0, false, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        sys_.bReidTkEnable = 1;
        h_->u32ReidDim = c.dim;
        ST_TBD_DETRECT stored = face;
        stored.stRect = shifted(kBox, c.offset);
        AddMain(stored, c.id);
        set_fea(AddDet(face).afReidFea, c.dot);
        // The same pair is scored first with the feature comparison off, which gives the position
        // score that the expected value of the temporary cases is worked out from.
        sys_.bReidTkEnable = 0;
        QV_CMOT_BuildLocalSimilarityMatrix(h_.get());
        const double plain = Sim(0, 0);
        sys_.bReidTkEnable = 1;
        QV_CMOT_BuildLocalSimilarityMatrix(h_.get());
        EXPECT_NEAR(Sim(0, 0), c.expect < 0 ? 0.899 + 0.1 * plain : c.expect, 1e-6);
        EXPECT_EQ(FaceCos(0, 0), c.boosted ? c.dot : 0.0f);
    }
}

TEST_F(Similarity, OldLargeVehicleAtTheBottomDoesNotTakeCarsOrVans)
{
    struct Case {
        int32_t detCls, trkCls;
        uint32_t age;
        int32_t bottom;
        bool zero;
    };
    // The score drops to zero when a detection of class 1 or 2 meets a tracklet of class 3 or 4
    // that is older than 100 frames and whose bottom lies below 460. Every other row changes one
    // of these conditions and gets its full 1.0 back.
    const Case cases[] = {
        {1, 3, 101, 461, true},  {2, 4, 101, 461, true},  {1, 3, 100, 461, false},
        {1, 3, 101, 460, false}, {3, 3, 101, 461, false}, {1, 1, 101, 461, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.detCls << " " << c.trkCls << " " << c.age << " " << c.bottom);
        for (bool global : {false, true}) {
            Reset();
            const ST_TBD_DETRECT v = Det(QV_TBD_TYPE_VEHICLE, kBox, c.trkCls);
            ST_TBD_TRACKLET &k = global ? AddTemp(v) : AddMain(v);
            k.uiCurFrame = 1000;
            // Birth at frame 899 gives an age of 101, the first one that counts as old. The bottom
            // is set by hand on the next line and does not follow from the box, which ends at 140,
            // so the position score stays 1.0.
            k.uiBirthFrame = 1000 - c.age;
            k.iBottom = c.bottom;
            AddDet(Det(QV_TBD_TYPE_VEHICLE, kBox, c.detCls));
            ListAll();
            if (global)
                QV_CMOT_BuildGlobalSimilarityMatrix(h_.get());
            else
                QV_CMOT_BuildLocalSimilarityMatrix(h_.get());
            EXPECT_EQ(Sim(0, 0), c.zero ? 0.0f : 1.0f) << (global ? "global" : "local");
        }
    }
}

TEST_F(Similarity, SideExitOfVehicles)
{
    struct Case {
        const char *what;
        uint32_t predict;
        int32_t cx, cy, id;
        float vx, vy;
        int32_t shift; // of the detection, horizontally
        double ratio;  // of the score without the check
    };
    // Each row starts from a vehicle near a side border and changes one thing. A temporary
    // tracklet is scaled by 0.8, a confirmed one by how well the detection fits its motion: 0.96
    // when it moved by the predicted 10 pixels, 0.2 when it went the other way. A vertical speed
    // of 6 beside a horizontal 10 already switches the check off.
    const Case cases[] = {
        {"check off", 0, 100, 100, 5, 10, 0, 10, 1.0},
        {"temporary", 1, 100, 100, -1, 10, 0, 10, 0.8},
        {"confirmed, on the predicted path", 1, 100, 100, 5, 10, 0, 10, 0.96},
        {"confirmed, against the motion", 1, 100, 100, 5, 10, 0, -10, 0.2},
        {"confirmed, moving left", 1, 100, 100, 5, -10, 0, 10, 0.8},
        {"right border", 1, 540, 100, -1, 10, 0, 10, 0.8},
        {"middle of the frame", 1, 300, 100, 5, 10, 0, 10, 1.0},
        {"lower band", 1, 100, 200, 5, 10, 0, 10, 1.0},
        {"mostly vertical", 1, 100, 100, 5, 10, 6, 10, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        const ST_TBD_RECT box = {c.cx - 20, c.cy - 20, c.cx + 20, c.cy + 20};
        ST_TBD_TRACKLET &k = AddMain(Det(QV_TBD_TYPE_VEHICLE, box), c.id);
        // The speeds are written into the filter state after the tracklet was made, as a tracklet
        // made from a single detection has no motion to go by. Index 1 is the horizontal speed, 3
        // the vertical one and 0 the centre x.
        k.stKalman.afX[1] = c.vx;
        k.stKalman.afX[3] = c.vy;
        AddDet(Det(QV_TBD_TYPE_VEHICLE, shifted(box, c.shift)));
        sys_.bPredictCheck = 0;
        QV_CMOT_BuildLocalSimilarityMatrix(h_.get());
        const double plain = Sim(0, 0);
        // The plain score is the divisor of the ratio below, so a pair without any score would
        // make the case meaningless.
        ASSERT_GT(plain, 0.0);
        sys_.bPredictCheck = c.predict;
        QV_CMOT_BuildLocalSimilarityMatrix(h_.get());
        EXPECT_NEAR(Sim(0, 0) / plain, c.ratio, 1e-6);
        // The matrix is built twice for the same tracklet. If building it moved the filter on, the
        // second score would start from another position and the later steps of the frame would
        // too.
        EXPECT_EQ(k.stKalman.afX[0], static_cast<float>(c.cx)) << "the tracklet's filter is not advanced";
    }
}

// The face tracklet carries the body box in stRect2, and the detection is exactly that body, so
// the pair would score 1.0. Occlusion brings it to zero in the local matrix, while the global one
// still accepts it at the full score.
TEST_F(Similarity, OccludedBodyAgainstFaceTrackletScoresZeroOnlyLocally)
{
    const ST_TBD_RECT body = {200, 100, 240, 220};
    ST_TBD_DETRECT face = Det(QV_TBD_TYPE_FACE, {210, 100, 230, 120}, 11);
    face.stRect2 = body;
    for (int32_t occluded : {0, 1}) {
        for (bool global : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "occluded " << occluded << (global ? " global" : " local"));
            Reset();
            if (global)
                AddTemp(face);
            else
                AddMain(face);
            AddDet(Det(QV_TBD_TYPE_PERSON, body, 11)).bOccluded = occluded;
            ListAll();
            if (global)
                QV_CMOT_BuildGlobalSimilarityMatrix(h_.get());
            else
                QV_CMOT_BuildLocalSimilarityMatrix(h_.get());
            EXPECT_EQ(Sim(0, 0), occluded != 0 && !global ? 0.0f : 1.0f);
        }
    }
}

TEST_F(Similarity, GlobalMatrixScoresOnlyDetectionsAndSkipsVehiclesFarLeftOfTheirStart)
{
    AddMain(Det(QV_TBD_TYPE_VEHICLE, kBox));
    const ST_TBD_RECT box = shifted(kBox, 300);
    for (int32_t moved : {0, -257, -256}) {
        ST_TBD_TRACKLET &k = AddTemp(Det(QV_TBD_TYPE_VEHICLE, box));
        // The offset from the start is iCx - sStartCx. The boxes are centred at 420, so the second
        // tracklet gets its start at 677, 257 pixels to the right, and is skipped. At 256 the
        // third one still counts.
        k.sStartCx = static_cast<int16_t>(k.iCx - moved);
    }
    AddDet(Det(QV_TBD_TYPE_VEHICLE, shifted(box, 10)));
    AddDet(Det(QV_TBD_TYPE_VEHICLE, box));
    ListAll();
    QV_CMOT_BuildGlobalSimilarityMatrix(h_.get());
    const float near = Sim(0, 1);
    EXPECT_GT(near, 0.5f);
    EXPECT_LT(near, 1.0f);
    // Column 0 is the MAIN tracklet, which gets no score here, and columns 1 and 2 are the two
    // detections. Row 1 is zero all along because that tracklet is too far left of its start, and
    // row 2 equals row 0.
    const float expect[3][3] = {{0.0f, near, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, near, 1.0f}};
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j)
            EXPECT_EQ(Sim(i, j), expect[i][j]) << i << ", " << j;
    }
}

TEST_F(Similarity, ZeroDivisorsScoreZeroAndCostZero)
{
    struct Case {
        const char *what;
        ST_TBD_DETRECT trk, det;
        uint32_t predict;
    };
    ST_TBD_DETRECT face = Det(QV_TBD_TYPE_FACE, {100, 100, 100, 100}, 11);
    face.stRect2 = {90, 100, 110, 150};
    ST_TBD_DETRECT head = face;
    head.enType = QV_TBD_TYPE_HEAD;
    head.iKind = QV_TBD_KIND_HEAD;
    head.iBodyFlag = 1;
    ST_TBD_DETRECT inverted = face;
    inverted.stRect = {101, 100, 100, 99};
    const ST_TBD_DETRECT flat = Det(QV_TBD_TYPE_VEHICLE, {100, 300, 140, 300});
    const ST_TBD_DETRECT side = Det(QV_TBD_TYPE_VEHICLE, {80, 80, 120, 120});
    // Every case makes one size zero or negative that the score would divide by. The last one uses
    // an ordinary box in the side exit zone and clears the half height by hand, since the check
    // divides by a value that the box alone would not make zero.
    const Case cases[] = {
        {"zero-size face box", face, face, 0},
        {"zero-size head box against a face", face, head, 0},
        {"inverted face box", inverted, inverted, 0},
        {"vehicle of zero height", flat, flat, 0},
        {"zero half height at the side exit", side, side, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        sys_.bPredictCheck = c.predict;
        ST_TBD_TRACKLET &k = AddMain(c.trk, 5);
        if (c.predict != 0) {
            k.iHalfH = 0;
            k.stKalman.afX[1] = 10.0f;
        }
        AddDet(c.det);
        // A value that the step does not write by itself. Finding 0 there afterwards proves that
        // the cost was computed from the zero score and did not just happen to be 0.
        tracker().aiCostMat[0][0] = -1;
        EXPECT_EQ(QV_CMOT_LocalAssociation(h_.get(), &args_), 0u);
        EXPECT_EQ(Sim(0, 0), 0.0f);
        EXPECT_EQ(tracker().aiCostMat[0][0], 0);
        // The thresholds in `args_` are all 0 here, and a score of 0 must still not count as a
        // match.
        EXPECT_EQ(h_->astDetRes[0].bMatched, 0);
    }
}

TEST_F(Association, VehicleMarginsNearTheBottom)
{
    struct Case {
        bool global;
        int32_t bottom;
        float thr;
        bool accepted;
    };
    // The score is exactly 1.0, so the threshold tells how much room the step demands. Locally,
    // from a bottom of 410 on, 0.35 above the threshold is too little and 0.45 is enough. The
    // global step starts later, at 436, and asks for less: 0.25 is too little and 0.35 is enough.
    const Case cases[] = {
        {false, 409, 0.65f, true},  {false, 410, 0.65f, false}, {false, 410, 0.55f, true},
        {false, 420, 0.65f, false}, {true, 420, 0.65f, true},   {true, 435, 0.75f, true},
        {true, 436, 0.75f, false},  {true, 436, 0.65f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.global ? "global " : "local ") << c.bottom << " " << c.thr);
        Reset();
        args_.ftVehicleMatchingThreshold = c.thr;
        ST_TBD_TRACKLET &k =
            c.global ? AddTemp(Det(QV_TBD_TYPE_VEHICLE, kBox)) : AddMain(Det(QV_TBD_TYPE_VEHICLE, kBox));
        k.iBottom = c.bottom;
        AddDet(Det(QV_TBD_TYPE_VEHICLE, kBox));
        const uint32_t ret = c.global ? QV_CMOT_GlobalAssociation(h_.get(), &args_)
                                      : QV_CMOT_LocalAssociation(h_.get(), &args_);
        EXPECT_EQ(ret, 0u);
        EXPECT_EQ(Sim(0, 0), 1.0f);
        EXPECT_EQ(h_->astDetRes[0].bMatched, c.accepted ? 1 : 0);
        EXPECT_EQ(k.bMatched, c.accepted ? 1 : 0);
    }
}

TEST_F(Association, ReductionForFreshNonMotorAndRidersInTheLocalStepOnly)
{
    // No position score exceeds 1.0, so a threshold of 1.2 can be met just where the step lowers
    // it. A match in this test therefore means that the reduction was applied.
    args_.ftBikeMatchingThreshold = 1.2f;
    args_.ftHumanMatchingThreshold = 1.2f;
    struct Case {
        int32_t type, detCls, assocCnt;
        bool local;
    };
    // The reduction goes to non-motor detections of class 9 or 10 and to persons of class 10, as
    // long as the tracklet has no association yet. A count of 1 already ends it, and a person of
    // class 11 does not get it.
    const Case cases[] = {
        {QV_TBD_TYPE_NONMOTOR, 9, 0, true},  {QV_TBD_TYPE_NONMOTOR, 10, 0, true},
        {QV_TBD_TYPE_NONMOTOR, 9, 1, false}, {QV_TBD_TYPE_PERSON, 10, 0, true},
        {QV_TBD_TYPE_PERSON, 11, 0, false},
    };
    for (const Case &c : cases) {
        for (bool global : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.type << " " << c.detCls << " " << c.assocCnt
                                              << (global ? " global" : " local"));
            Reset();
            const ST_TBD_DETRECT d = Det(c.type, kBox, c.detCls);
            ST_TBD_TRACKLET &k = global ? AddTemp(d) : AddMain(d);
            k.iAssociationCnt = c.assocCnt;
            AddDet(d);
            EXPECT_EQ(global ? QV_CMOT_GlobalAssociation(h_.get(), &args_)
                             : QV_CMOT_LocalAssociation(h_.get(), &args_),
                      0u);
            EXPECT_EQ(h_->astDetRes[0].bMatched, c.local && !global ? 1 : 0);
        }
    }
}

TEST_F(Association, PlateRule)
{
    args_.ftVehicleMatchingThreshold = 0.5f;
    struct Case {
        const char *what;
        int32_t scene;
        const char *trkPlate;
        int32_t trkLen;
        const char *detPlate;
        int32_t detLen;
        float conf;
        bool local;       // accepted in the local step
        bool localTakes;  // and the plate copied
        bool globalTakes; // copied in the global step, which always accepts
    };
    // The first character is left out of the comparison. "ABCDEFG" and "ABCXYZW" share B and C, 2
    // of 6, and are refused, while "ABCDXYZ" shares B, C and D and passes. The rule needs scene 6,
    // a reading above 0.95 and a plate on both sides. Lengths below 4, or beyond the 8 stored
    // characters, refuse the pair even when the texts are equal.
    const Case cases[] = {
        {"2 of 6 agree", 6, "ABCDEFG", 7, "ABCXYZW", 7, 0.96f, false, false, false},
        {"3 of 6 agree", 6, "ABCDEFG", 7, "ABCDXYZ", 7, 0.96f, true, true, true},
        {"plate read at 0.95", 6, "ABCDEFG", 7, "ABCXYZW", 7, 0.95f, true, false, false},
        {"tracklet without plate", 6, "", 0, "ABCXYZW", 7, 0.96f, true, true, true},
        {"detection without plate", 6, "ABCDEFG", 7, "", 0, 0.96f, true, false, false},
        {"longer length below 4", 6, "ABC", 3, "ABC", 3, 0.96f, false, false, false},
        {"lengths past the texts", 6, "ABCDEFGH", 12, "ABCDEFGH", 12, 0.96f, false, false, false},
        {"other scene", 0, "ABCDEFG", 7, "ABCXYZW", 7, 0.96f, true, false, false},
    };
    for (const Case &c : cases) {
        for (bool global : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (global ? " global" : " local"));
            Reset();
            h_->iSceneType = c.scene;
            ST_TBD_TRACKLET &k =
                global ? AddTemp(Det(QV_TBD_TYPE_VEHICLE, kBox)) : AddMain(Det(QV_TBD_TYPE_VEHICLE, kBox));
            // No terminator is copied. The field was zeroed together with the rest of the
            // tracklet, so shorter plates end by themselves, and one of 8 characters fills it up.
            memcpy(k.acPlate, c.trkPlate, strlen(c.trkPlate));
            k.iPlateLen = c.trkLen;
            ST_TBD_DETRECT &d = AddDet(Det(QV_TBD_TYPE_VEHICLE, kBox));
            memcpy(d.acPlate, c.detPlate, strlen(c.detPlate));
            d.iPlateLen = c.detLen;
            d.fPlateConf = c.conf;
            EXPECT_EQ(global ? QV_CMOT_GlobalAssociation(h_.get(), &args_)
                             : QV_CMOT_LocalAssociation(h_.get(), &args_),
                      0u);
            // In the global step the plate does not decide on the match, it decides whether the
            // detection's plate replaces the stored one. Text and length change together or not at
            // all.
            const bool accepted = global || c.local;
            const bool takes = global ? c.globalTakes : c.localTakes;
            EXPECT_EQ(d.bMatched, accepted ? 1 : 0);
            EXPECT_EQ(plate_of(k.acPlate), takes ? c.detPlate : c.trkPlate);
            EXPECT_EQ(k.iPlateLen, takes ? c.detLen : c.trkLen);
        }
    }
}

TEST_F(Association, AcceptedPairsAreRecorded)
{
    sys_.bReidTkEnable = 1;
    ST_TBD_DETRECT face = Det(QV_TBD_TYPE_FACE, kBox, 11);
    face.bReidValid = 1;
    set_fea(face.afReidFea, 0.6f, 0.8f);
    ST_TBD_TRACKLET &m = AddMain(face, 4);
    ST_TBD_TRACKLET &t = AddTemp(Det(QV_TBD_TYPE_VEHICLE, shifted(kBox, 300), 2), 9);
    // Detection 0 is marked as taken so that the indices differ from the list positions later: the
    // one detection left for the global step is number 2 but stands first in the unmatched list.
    AddDet(Det(QV_TBD_TYPE_VEHICLE, shifted(kBox, 300), 1)).bMatched = 1; // taken earlier
    ST_TBD_DETRECT &df = AddDet(face);
    df.adConf[0] = 0.75;
    set_fea(df.afReidFea, 0.8f, 0.6f);
    ST_TBD_DETRECT &dv = AddDet(Det(QV_TBD_TYPE_VEHICLE, shifted(kBox, 302), 1));
    m.bStepMatched = 1;
    // Both step flags are set beforehand to see which step resets which list. The TEMP tracklet
    // still finds its partner in the global step, and the flag of the MAIN one is untouched at the
    // end.
    t.bStepMatched = 1;

    ASSERT_EQ(QV_CMOT_LocalAssociation(h_.get(), &args_), 0u);
    EXPECT_EQ(df.bMatched, 1);
    EXPECT_EQ(dv.bMatched, 0);
    EXPECT_EQ(m.iMatchedDetIdx, 1);
    EXPECT_FLOAT_EQ(m.fDetConf, 0.75f);
    // The cosine is 0.6 x 0.8 + 0.8 x 0.6 = 0.96. It is stored apart from fCurSimilarity, which
    // holds the boosted score of 4.0 for a confirmed face in the same place.
    EXPECT_FLOAT_EQ(m.fReidSim, 0.96f);
    EXPECT_FLOAT_EQ(m.fCurSimilarity, 4.0f);
    EXPECT_EQ(m.fDeepSim, 0.0f);
    EXPECT_EQ(m.iFaceMatchCnt, 1);
    EXPECT_EQ(m.enLastDetClass, 11);
    EXPECT_EQ(m.bMatched, 1);

    ASSERT_EQ(QV_CMOT_GlobalAssociation(h_.get(), &args_), 0u);
    EXPECT_EQ(h_->iUnmatchedNum, 1);
    EXPECT_EQ(h_->aiUnmatched[0], 2);
    EXPECT_EQ(t.iMatchedDetIdx, 2) << "the list entry, not the column";
    // The single MAIN tracklet takes column 0, so the first unmatched detection is column 1. The
    // step has to subtract the MAIN count and look the result up in the list to arrive at
    // detection 2.
    EXPECT_EQ(t.fCurSimilarity, Sim(0, 1));
    EXPECT_EQ(t.enLastDetClass, 1);
    EXPECT_EQ(dv.bMatched, 1);
    EXPECT_EQ(m.bStepMatched, 1) << "the global step clears only the TEMP list";
}

TEST_F(Association, MatchBookkeepingAndVotes)
{
    struct Side {
        int32_t type, cls, tricycle, paired;
    };
    struct Case {
        const char *what;
        Side trk, det;
        uint32_t sw;
        int32_t tricycleVotes, vehicleVotes, personVotes, riderVotes, faceCnt, cls, decided;
    };
    const Side vehicle = {QV_TBD_TYPE_VEHICLE, 1, 0, 0};
    const Side tricycle = {QV_TBD_TYPE_NONMOTOR, 9, 1, 0};
    // The expected votes include the one a tracklet gets from the detection it was made from. An
    // unpaired person matched once thus has 2, and with a paired detection it stays at 1, since
    // paired detections add no vote. With the switch off a tricycle detection neither votes nor
    // changes the class.
    const Case cases[] = {
        {"tricycle detection switches a vehicle", vehicle, tricycle, 1, 1, 1, 0, 0, 0, QV_TBD_TYPE_NONMOTOR,
         1},
        {"switch off", vehicle, tricycle, 0, 0, 1, 0, 0, 0, QV_TBD_TYPE_VEHICLE, 0},
        {"vehicle detection on a tricycle", tricycle, vehicle, 1, 1, 1, 0, 0, 0, QV_TBD_TYPE_NONMOTOR, 1},
        {"paired vehicle detection",
         tricycle,
         {QV_TBD_TYPE_VEHICLE, 1, 0, 1},
         1,
         1,
         0,
         0,
         0,
         0,
         QV_TBD_TYPE_NONMOTOR,
         1},
        {"plain non-motor does not vote",
         {QV_TBD_TYPE_NONMOTOR, 9, 0, 0},
         tricycle,
         1,
         0,
         0,
         0,
         0,
         0,
         QV_TBD_TYPE_NONMOTOR,
         0},
        {"unpaired person",
         {QV_TBD_TYPE_PERSON, 11, 0, 0},
         {QV_TBD_TYPE_PERSON, 11, 0, 0},
         1,
         0,
         0,
         2,
         0,
         0,
         QV_TBD_TYPE_PERSON,
         0},
        {"paired person",
         {QV_TBD_TYPE_PERSON, 11, 0, 0},
         {QV_TBD_TYPE_HEAD, 11, 0, 1},
         1,
         0,
         0,
         1,
         0,
         0,
         QV_TBD_TYPE_PERSON,
         0},
        {"rider",
         {QV_TBD_TYPE_PERSON, 10, 0, 0},
         {QV_TBD_TYPE_PERSON, 10, 0, 1},
         1,
         0,
         0,
         0,
         1,
         0,
         QV_TBD_TYPE_PERSON,
         0},
        {"unpaired face",
         {QV_TBD_TYPE_FACE, 11, 0, 0},
         {QV_TBD_TYPE_FACE, 11, 0, 0},
         1,
         0,
         0,
         2,
         0,
         1,
         QV_TBD_TYPE_FACE,
         0},
        {"paired face",
         {QV_TBD_TYPE_FACE, 11, 0, 1},
         {QV_TBD_TYPE_FACE, 11, 0, 1},
         1,
         0,
         0,
         0,
         0,
         0,
         QV_TBD_TYPE_FACE,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ST_TBD_DETRECT td = Det(c.trk.type, kBox, c.trk.cls);
        td.bTricycle = c.trk.tricycle;
        td.iBodyFlag = c.trk.paired;
        ST_TBD_TRACKLET &k = AddMain(td);
        ST_TBD_DETRECT d = Det(c.det.type, kBox, c.det.cls);
        d.bTricycle = c.det.tricycle;
        d.iBodyFlag = c.det.paired;
        // An odd value for a flag: it must arrive in bDetOverlapped as 3, which shows that it is
        // copied and not reduced to 0 or 1.
        d.iOverlapped = 3;
        beDetMatchedTracklet(&d, &k, c.sw);
        EXPECT_EQ(d.bMatched, 1);
        EXPECT_EQ(k.bMatched, 1);
        EXPECT_EQ(k.bStepMatched, 1);
        EXPECT_EQ(k.bDetOverlapped, 3);
        EXPECT_EQ(k.enLastDetClass, c.det.cls);
        EXPECT_EQ(k.iTricycleVotes, c.tricycleVotes);
        EXPECT_EQ(k.iVehicleVotes, c.vehicleVotes);
        EXPECT_EQ(k.iPersonVotes, c.personVotes);
        EXPECT_EQ(k.iRiderVotes, c.riderVotes);
        EXPECT_EQ(k.iFaceMatchCnt, c.faceCnt);
        EXPECT_EQ(k.enClass, c.cls);
        EXPECT_EQ(k.bTricycleDecided, c.decided);
        // Once the class has been decided between tricycle and vehicle, the detail class and the
        // tricycle mark must have been set along with it. With one vote on each side the tricycle
        // wins.
        if (c.decided != 0) {
            EXPECT_EQ(k.enDetailClass, QV_TBD_CLASS_NONMOTOR);
            EXPECT_EQ(k.bTricycle, 1);
        }
    }
}

TEST_F(Association, TricycleBecomesVehicleAtTheSixthVehicleVote)
{
    ST_TBD_DETRECT td = Det(QV_TBD_TYPE_NONMOTOR, kBox, 9);
    td.bTricycle = 1;
    ST_TBD_TRACKLET &k = AddMain(td);
    // The tracklet starts with one tricycle vote of its own. Five vehicle votes against it are not
    // enough, the sixth turns the class to vehicle and clears the tricycle mark. The detail class
    // stays non-motor and the decision flag stays set even then.
    for (int32_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        ST_TBD_DETRECT d = Det(QV_TBD_TYPE_VEHICLE, kBox, 1);
        beDetMatchedTracklet(&d, &k, 1);
        EXPECT_EQ(k.iVehicleVotes, n);
        EXPECT_EQ(k.enClass, n < 6 ? QV_TBD_TYPE_NONMOTOR : QV_TBD_TYPE_VEHICLE);
        EXPECT_EQ(k.bTricycle, n < 6 ? 1 : 0);
        EXPECT_EQ(k.enDetailClass, QV_TBD_CLASS_NONMOTOR);
        EXPECT_EQ(k.bTricycleDecided, 1);
    }
}

TEST_F(Association, TricycleStepsPairOnlyTricyclesWithVehiclesLeftOver)
{
    sys_.bTricycleAssociation = 1;
    args_.ftTricycleMatchingThreshold = 0.5f;
    args_.ftBikeMatchingThreshold = 0.5f;
    args_.ftVehicleMatchingThreshold = 0.5f;
    ST_TBD_DETRECT tri = Det(QV_TBD_TYPE_NONMOTOR, kBox, 9);
    tri.bTricycle = 1;
    ST_TBD_TRACKLET &v = AddMain(Det(QV_TBD_TYPE_VEHICLE, kBox));
    ST_TBD_TRACKLET &taken = AddMain(Det(QV_TBD_TYPE_VEHICLE, shifted(kBox, 200)));
    // Stands for a vehicle that the ordinary local step has already served. It must not be paired
    // again, although the tricycle detection 1 lies exactly on it.
    taken.bStepMatched = 1;
    ST_TBD_TRACKLET &n = AddTemp(tri);
    AddDet(tri);
    ST_TBD_DETRECT tri2 = tri;
    tri2.stRect = shifted(kBox, 200);
    AddDet(tri2);
    AddDet(Det(QV_TBD_TYPE_VEHICLE, kBox, 1));
    AddDet(tri).bMatched = 1;
    ASSERT_EQ(QV_CMOT_LocalTricycleAssociation(h_.get(), &args_), 0u);
    EXPECT_EQ(h_->astDetRes[0].bMatched, 1);
    EXPECT_EQ(h_->astDetRes[1].bMatched, 0) << "its vehicle was matched in the local step";
    EXPECT_EQ(Sim(1, 1), 0.0f);
    // The local tricycle matrix scores tricycle detections against vehicle tracklets that are
    // still free. The vehicle detection in the same place gets 0, and so does the tricycle that
    // was matched before.
    EXPECT_EQ(Sim(2, 0), 0.0f) << "a vehicle detection against a vehicle";
    EXPECT_EQ(Sim(3, 0), 0.0f) << "a matched detection";
    EXPECT_EQ(v.enClass, QV_TBD_TYPE_NONMOTOR);
    EXPECT_EQ(v.iMatchedDetIdx, 0);

    ASSERT_EQ(QV_CMOT_GlobalTricycleAssociation(h_.get(), &args_), 0u);
    // Detections 1 and 2 are left. With two MAIN tracklets in front they are columns 2 and 3, so
    // Sim(0, 2) is the tricycle detection and Sim(0, 3) the vehicle that the tricycle tracklet
    // takes.
    EXPECT_EQ(h_->iUnmatchedNum, 2);
    EXPECT_EQ(Sim(0, 2), 0.0f) << "a tricycle detection against a tricycle";
    EXPECT_EQ(Sim(0, 3), 1.0f);
    EXPECT_EQ(h_->astDetRes[2].bMatched, 1);
    EXPECT_EQ(n.iMatchedDetIdx, 2);
    EXPECT_EQ(n.iVehicleVotes, 1);
    EXPECT_EQ(n.enClass, QV_TBD_TYPE_NONMOTOR) << "votes equal";
}

TEST_F(Association, GlobalStepWithNothingToPairDoesNotSolve)
{
    struct Case {
        const char *what;
        bool temp, main, det;
    };
    const Case cases[] = {
        {"no TEMP tracklet", false, true, true},
        {"neither MAIN tracklets nor unmatched detections", true, false, false},
    };
    for (const Case &c : cases) {
        for (bool tricycle : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (tricycle ? " tricycle" : ""));
            Reset();
            if (c.temp)
                AddTemp(Det(QV_TBD_TYPE_VEHICLE, kBox));
            if (c.main)
                AddMain(Det(QV_TBD_TYPE_VEHICLE, kBox));
            AddDet(Det(QV_TBD_TYPE_VEHICLE, kBox)).bMatched = c.det ? 0 : 1;
            // Two marks that a run of the solver would overwrite. Finding them unchanged shows
            // that the step returned before solving, while the list of unmatched detections has
            // been refreshed all the same.
            tracker().stHungarian.iRows = -1;
            tracker().stHungarian.aiAssignMatrix[0][0] = 7;
            const uint32_t ret = tricycle ? QV_CMOT_GlobalTricycleAssociation(h_.get(), &args_)
                                          : QV_CMOT_GlobalAssociation(h_.get(), &args_);
            EXPECT_EQ(ret, 0u);
            EXPECT_EQ(h_->iUnmatchedNum, c.det ? 1 : 0);
            EXPECT_EQ(tracker().stHungarian.iRows, -1);
            EXPECT_EQ(tracker().stHungarian.aiAssignMatrix[0][0], 7);
        }
    }
}

TEST_F(Association, MainTrackletTakesOverTemporaryOne)
{
    struct Case {
        bool tricycle;
        int32_t tempId;
        int32_t mainId;
        bool feature;
    };
    // A confirmed id of the TEMP tracklet moves to the MAIN one, which gives up its -5 for 7. A
    // temporary id such as -2 is not worth taking, so -5 stays. The feature moves with the
    // ordinary step and not with the tricycle step.
    const Case cases[] = {{false, 7, 7, true}, {false, -2, -5, true}, {true, 7, 7, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.tricycle ? "tricycle " : "") << c.tempId);
        Reset();
        sys_.bReidTkEnable = 1;
        // A TEMP tracklet scores 0 against a MAIN one, so the threshold has to be negative for the
        // pair to be accepted at all. There are no detections here, which leaves the MAIN tracklet
        // as the single column.
        args_.ftVehicleMatchingThreshold = -0.5f;
        args_.ftTricycleMatchingThreshold = -0.5f;
        ST_TBD_TRACKLET &m = AddMain(Det(QV_TBD_TYPE_VEHICLE, kBox), -5);
        ST_TBD_TRACKLET &t = AddTemp(Det(QV_TBD_TYPE_VEHICLE, kBox), c.tempId);
        set_fea(t.afReidFea, 0.25f);
        const uint32_t ret = c.tricycle ? QV_CMOT_GlobalTricycleAssociation(h_.get(), &args_)
                                        : QV_CMOT_GlobalAssociation(h_.get(), &args_);
        EXPECT_EQ(ret, 0u);
        EXPECT_EQ(Sim(0, 0), 0.0f);
        EXPECT_EQ(m.iTrackID, c.mainId);
        EXPECT_EQ(m.afReidFea[0], c.feature ? 0.25f : 0.0f);
        EXPECT_EQ(t.bDeleted, 1);
        // Taking over another tracklet is not a match with a detection. The MAIN one stays
        // unmatched for this frame, and the TEMP one is marked as deleted.
        EXPECT_EQ(m.bMatched, 0);
    }
}

} // namespace
