// Motion model and history of the tracklets; detection labels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qv_cmot.h"
#include "qv_tbd.h"

namespace
{

// Builds a zeroed record, so flags a test doesn't set, such as iBodyFlag and bReidValid, start at
// 0. r is the detection's own box and r2 its body box: they differ for a face or head with a body,
// and callers pass the same box twice otherwise. cls defaults to 11, and the vehicle cases pass 1.
ST_TBD_DETRECT Det(int32_t type, ST_TBD_RECT r, ST_TBD_RECT r2, int32_t cls = 11)
{
    ST_TBD_DETRECT d;
    memset(&d, 0, sizeof d);
    d.iKind = type == QV_TBD_TYPE_FACE ? QV_TBD_KIND_FACE : type == QV_TBD_TYPE_HEAD ? QV_TBD_KIND_HEAD : 0;
    d.enType = type;
    d.enDetailClass = cls;
    d.stRect = r;
    d.stRect2 = r2;
    d.adConf[0] = 0.9;
    return d;
}

// A work area with its tracker; tracklets made from detection records.
class Work : public ::testing::Test
{
  protected:
    // Creation runs with every system flag at 0, so both feature switches start off. A test that
    // needs them sets them in sys_ afterwards, as HistoryOfTheFrame does.
    void SetUp() override
    {
        memset(&sys_, 0, sizeof sys_);
        ST_MOT_IN_ARGS a;
        memset(&a, 0, sizeof a);
        ASSERT_EQ(QV_TBD_Create(&h_, &sys_, 10, &a), 0u);
        h_->uiFrame = 1;
    }
    void TearDown() override
    {
        QV_TBD_Delete(h_);
    }

    // Fills a local tracklet from the detection, gives it its id, then pushes it and returns the
    // list's own element, so later writes by the test reach the tracker. Tests hold several of
    // these references across further calls, which relies on the list storage staying in place.
    // The checks are EXPECT because ASSERT needs a function returning void.
    ST_TBD_TRACKLET &Add(ST_TBD_LIST &l, const ST_TBD_DETRECT &d, int32_t id)
    {
        ST_TBD_TRACKLET k;
        memset(&k, 0, sizeof k);
        EXPECT_EQ(QV_CMOT_InitTracklet(h_, &k, &d, 0), 0u);
        k.iTrackID = id;
        EXPECT_EQ(QV_IVS_ArrayPush(&l.stArray, l.pstData, &k), 0u);
        return l.pstData[l.stArray.u32Count - 1];
    }
    ST_TBD_LIST &main_list()
    {
        return h_->pstTracker->TrackletList;
    }
    ST_TBD_LIST &temp_list()
    {
        return h_->pstTracker->TempTrackletList;
    }

    ST_MOT_SYS_PARAM sys_;
    ST_TBDHANDLE *h_ = nullptr;
};

using Motion = Work;

TEST_F(Motion, UnmatchedTrackletsFollowTheirFilter)
{
    const ST_TBD_RECT box = {80, 30, 100, 70};
    ST_TBD_TRACKLET &body = Add(main_list(), Det(QV_TBD_TYPE_PERSON, box, box), 3);
    ST_TBD_TRACKLET &face =
        Add(main_list(), Det(QV_TBD_TYPE_FACE, {300, 100, 320, 120}, {290, 100, 330, 250}), 4);
    ST_TBD_TRACKLET &kept =
        Add(main_list(), Det(QV_TBD_TYPE_VEHICLE, {5, 300, 105, 400}, {5, 300, 105, 400}, 1), 5);
    body.iHalfW = 10;
    body.iHalfH = 20;
    // afX[0] and afX[2] hold the centre's x and y. The fractions are dropped, not rounded: 100.7
    // and 50.2 give centre (100, 50), and the half sizes 10 and 20 then give the box 90, 30, 110,
    // 70.
    body.stKalman.afX[0] = 100.7f;
    body.stKalman.afX[2] = 50.2f;
    face.stKalman.afX[0] = face.iCx + 7.0f;
    face.stKalman.afX[2] = face.iCy - 3.0f;
    kept.bMatched = 1;
    // The update changes the tracklet in place, so the body's expected shift of +7 and -3 has to
    // be measured from a copy taken before it.
    const ST_TBD_TRACKLET faceBefore = face;
    QV_CMOT_UpdateTrackletListMotionModel(h_);

    EXPECT_EQ(body.iLeft, 90);
    EXPECT_EQ(body.iTop, 30);
    EXPECT_EQ(body.iRight, 110);
    EXPECT_EQ(body.iBottom, 70);
    EXPECT_EQ(body.iCx, 100);
    EXPECT_EQ(body.iCy, 50);
    EXPECT_EQ(body.iBodyLeft, 90) << "without a face the body box is the main box";
    EXPECT_EQ(body.iBodyBottom, 70);
    // One entry comes from InitTracklet and one from the update; the matched tracklet below stays
    // at its first entry.
    EXPECT_EQ(body.stFWKalmanTrajInfo.stArray.u32Count, 2u);

    EXPECT_EQ(face.iBodyCx, faceBefore.iBodyCx + 7) << "a face tracklet's body moves with it";
    EXPECT_EQ(face.iBodyCy, faceBefore.iBodyCy - 3);
    EXPECT_EQ(face.iBodyLeft, face.iBodyCx - face.iBodyHalfW);
    EXPECT_EQ(face.iBodyBottom, face.iBodyCy + face.iBodyHalfH);

    EXPECT_EQ(kept.iLeft, 5) << "a matched tracklet keeps its box";
    EXPECT_EQ(kept.stFWKalmanTrajInfo.stArray.u32Count, 1u);
    EXPECT_EQ(kept.bCloseToBorder, 1) << "left edge within 10 pixels";
    EXPECT_EQ(body.bCloseToBorder, 0);
}

// Saves the same state twice, for scene 0 and then scene 11, and counts the entries each history
// gains. The counts also show which histories InitTracklet has already started: the area group
// holds 3 after two saves, the face features only 2.
TEST_F(Motion, HistoryOfTheFrame)
{
    sys_.bReidTkEnable = 1;
    sys_.bDeepTrkFeaEnable = 1;
    const ST_TBD_RECT box = {100, 100, 139, 199};
    ST_TBD_TRACKLET &a = Add(main_list(), Det(QV_TBD_TYPE_PERSON, box, box), 1);
    ST_TBD_TRACKLET &gone = Add(temp_list(), Det(QV_TBD_TYPE_PERSON, box, box), 2);
    ST_TBD_TRACKLET &idle = Add(temp_list(), Det(QV_TBD_TYPE_PERSON, box, box), 3);
    gone.bDeleted = 1;
    h_->iDetNum = 1;
    h_->astDetRes[0] = Det(QV_TBD_TYPE_FACE, box, box);
    // The face feature comes from the matched detection, so this flag, bMatched and iMatchedDetIdx
    // must all agree, while the body feature depends on the tracklet's own bDeepFeaUpdated.
    h_->astDetRes[0].bReidValid = 1;
    a.bMatched = 1;
    a.iMatchedDetIdx = 0;
    a.bDeepFeaUpdated = 1;
    a.fCurSimilarity = 0.75f;
    a.fConfidence = 0.6f;
    for (int32_t scene : {0, 11}) {
        SCOPED_TRACE(scene);
        h_->iSceneType = scene;
        // Read anew on each pass, because the unmatched tracklet gains a similarity entry in scene
        // 0 and none in scene 11.
        const uint32_t before = idle.stSimilarityHisListInfo.stArray.u32Count;
        QV_CMOT_SaveTrackletListHistoryData(h_);
        EXPECT_EQ(idle.stSimilarityHisListInfo.stArray.u32Count, before + (scene == 11 ? 0u : 1u));
    }
    EXPECT_EQ(a.stReidTkFeasInfo.stArray.u32Count, 2u);
    EXPECT_EQ(a.stDeepTrkFeasInfo.stArray.u32Count, 2u);
    EXPECT_EQ(a.stAyAreaGroup.stArray.u32Count, 3u);
    int32_t area;
    // The history is raw storage of 4-byte elements, and u32Newest is the slot of the last one
    // written. Copying the bytes out avoids reading them through a pointer of another type.
    memcpy(&area, static_cast<const uint8_t *>(a.stAyAreaGroup.pData) + 4 * a.stAyAreaGroup.stArray.u32Newest,
           4);
    // Both edges count as part of the box: 139 - 100 + 1 = 40 columns and 199 - 100 + 1 = 100
    // rows.
    EXPECT_EQ(area, 40 * 100);
    float sim;
    memcpy(&sim,
           static_cast<const uint8_t *>(a.stSimilarityHisListInfo.pData) +
               4 * a.stSimilarityHisListInfo.stArray.u32Newest,
           4);
    EXPECT_EQ(sim, 0.75f);
    EXPECT_EQ(idle.stReidTkFeasInfo.stArray.u32Count, 0u) << "unmatched: no face feature";
    EXPECT_EQ(gone.stAyTrajectory.stArray.u32Count, 1u) << "a deleted tracklet is skipped";
    // The similarity of an unmatched tracklet outside scene 11 is its 0.
    memcpy(&sim,
           static_cast<const uint8_t *>(idle.stSimilarityHisListInfo.pData) +
               4 * idle.stSimilarityHisListInfo.stArray.u32Newest,
           4);
    EXPECT_EQ(sim, 0.0f);
}

using Labels = Work;

// Each row places one tracklet on the car box and labels one detection against it. The boxes are
// 100 wide and share all rows, so onCar covers columns 110 to 200, or 90%, and halfOnCar 140 to
// 200, or 60%.
TEST_F(Labels, NearTracklet)
{
    const ST_TBD_RECT car = {100, 100, 200, 200};
    const ST_TBD_RECT onCar = {110, 100, 210, 200};     // 90% on the car
    const ST_TBD_RECT halfOnCar = {140, 100, 240, 200}; // 60%
    struct Row {
        const char *what;
        bool temp;
        int32_t id;
        uint32_t sinceLeave;
        ST_TBD_RECT det;
        int32_t detType;
        int32_t want;
    } rows[] = {
        {"confirmed MAIN vehicle", false, 1, 0, onCar, QV_TBD_TYPE_VEHICLE, 1},
        {"temporary MAIN vehicle", false, -1, 0, onCar, QV_TBD_TYPE_VEHICLE, 0},
        {"other kind of detection", false, 1, 0, onCar, QV_TBD_TYPE_NONMOTOR, 0},
        {"TEMP vehicle left 6 frames ago", true, 1, 6, onCar, QV_TBD_TYPE_VEHICLE, 1},
        {"TEMP vehicle left 7 frames ago", true, 1, 7, onCar, QV_TBD_TYPE_VEHICLE, 0},
        {"TEMP vehicle, 60% only", true, 1, 0, halfOnCar, QV_TBD_TYPE_VEHICLE, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        main_list().stArray.u32Count = 0;
        temp_list().stArray.u32Count = 0;
        ST_TBD_TRACKLET &t =
            Add(r.temp ? temp_list() : main_list(), Det(QV_TBD_TYPE_VEHICLE, car, car, 1), r.id);
        t.uiCurFrame = 20;
        // The age is the difference of the two frame numbers: leaving at frame 14 gives 6, which
        // still counts as near, and leaving at 13 gives 7, which does not.
        t.uiLeaveMainFrame = 20 - r.sinceLeave;
        h_->iDetNum = 1;
        h_->astDetRes[0] = Det(r.detType, r.det, r.det, 1);
        QV_CMOT_FillDetRectAttr(h_);
        EXPECT_EQ(h_->astDetRes[0].bNearTracklet, r.want);
        // Emptying a list by its count does not hand back the history blocks its tracklet took.
        // Clearing the first 4 bytes of each block frees the pool for the next row's Add, and must
        // wait until the labels have been checked.
        for (uint32_t b = 0; b < h_->pstTracker->u32HisBlockNum; ++b)
            memset(h_->pstTracker->pucHisPool + b * h_->pstTracker->u32HisBlockSize, 0, 4);
    }
}

// A face detection's body box against a person tracklet, and a head's.
TEST_F(Labels, NearPersonTracklet)
{
    const ST_TBD_RECT body = {100, 100, 140, 220};
    Add(main_list(), Det(QV_TBD_TYPE_PERSON, body, body), 2);
    h_->iDetNum = 3;
    // The body box equals the tracklet's box exactly, while the face box is only 20 by 20 inside
    // it. Records 0 and 2 differ in iBodyFlag alone, so that flag decides their different labels.
    h_->astDetRes[0] = Det(QV_TBD_TYPE_FACE, {110, 100, 130, 120}, body);
    h_->astDetRes[1] = Det(QV_TBD_TYPE_HEAD, {110, 100, 130, 120}, body);
    h_->astDetRes[2] = Det(QV_TBD_TYPE_FACE, {110, 100, 130, 120}, body);
    h_->astDetRes[2].iBodyFlag = 1; // its body was made from the head
    QV_CMOT_FillDetRectAttr(h_);
    EXPECT_EQ(h_->astDetRes[0].bNearTracklet, 1);
    EXPECT_EQ(h_->astDetRes[1].bNearTracklet, 1);
    EXPECT_EQ(h_->astDetRes[2].bNearTracklet, 0);
}

// Cover is judged in each direction separately: small lies wholly inside big, yet covers only 40 x
// 90 of its 100 x 200, or 18%. The last person stands clear of the others as the control.
TEST_F(Labels, Occluded)
{
    h_->iDetNum = 4;
    const ST_TBD_RECT big = {100, 100, 200, 300};
    const ST_TBD_RECT small = {110, 110, 150, 200}; // inside big
    const ST_TBD_RECT twin = {105, 100, 205, 300};  // big shifted a little
    h_->astDetRes[0] = Det(QV_TBD_TYPE_PERSON, big, big);
    h_->astDetRes[1] = Det(QV_TBD_TYPE_HEAD, small, small);
    // twin shares 95 of big's 100 columns and all its rows, so only its vehicle type keeps both of
    // them unlabelled here.
    h_->astDetRes[2] = Det(QV_TBD_TYPE_VEHICLE, twin, twin, 1);
    h_->astDetRes[3] = Det(QV_TBD_TYPE_PERSON, {400, 100, 440, 200}, {400, 100, 440, 200});
    QV_CMOT_FillDetRectAttr(h_);
    EXPECT_EQ(h_->astDetRes[0].bOccluded, 0)
        << "covered only in part by the small one; vehicles do not count";
    EXPECT_EQ(h_->astDetRes[1].bOccluded, 1);
    EXPECT_EQ(h_->astDetRes[2].bOccluded, 0);
    EXPECT_EQ(h_->astDetRes[3].bOccluded, 0);
    // The same box as a person now labels both. The fresh record starts with bOccluded at 0, so
    // its 1 must come from the second call.
    h_->astDetRes[2] = Det(QV_TBD_TYPE_PERSON, twin, twin);
    QV_CMOT_FillDetRectAttr(h_);
    EXPECT_EQ(h_->astDetRes[0].bOccluded, 1) << "two persons covering each other";
    EXPECT_EQ(h_->astDetRes[2].bOccluded, 1);
}

} // namespace
