// The tracker's output record: targets of both lists, confirmed indices,
// boxes, rider and person judgements, features of the matched detection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qv_cmot.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_tbd.h"

using qvtest::LogCapture;

namespace
{

// Written over the whole output record before a run. Being non-zero, it tells bytes that were left
// alone from bytes that were cleared.
constexpr uint8_t kFill = 0xA5;

// Builds a zeroed detection with the same box in both rectangles and 0.9 in the first confidence
// slot, so a test sets just the fields it is about.
ST_TBD_DETRECT Det(int32_t type, ST_TBD_RECT r, int32_t cls)
{
    ST_TBD_DETRECT d;
    memset(&d, 0, sizeof d);
    d.enType = type;
    d.enDetailClass = cls;
    d.stRect = r;
    d.stRect2 = r;
    d.adConf[0] = 0.9;
    return d;
}

ST_TBD_DETRECT Car(ST_TBD_RECT r)
{
    return Det(QV_TBD_TYPE_VEHICLE, r, QV_TBD_CLASS_CAR);
}

// Compares raw bytes, so padding inside a struct counts too; it suits memory filled or cleared as
// a block.
bool AllBytes(const void *p, size_t n, uint8_t v)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != v)
            return false;
    }
    return true;
}

// A work area in the state a processed frame leaves, and the channel over it.
class Output : public ::testing::Test
{
  protected:
    // Also called by hand between table cases, after TearDown. ch_ is cleared before QV_TBD_Create
    // because that call is given the address of its stMotInArgs, and pstTBDHandle can be set only
    // once the handle exists.
    void SetUp() override
    {
        memset(&sys_, 0, sizeof sys_);
        memset(&ch_, 0, sizeof ch_);
        ASSERT_EQ(QV_TBD_Create(&h_, &sys_, QV_MOT_MAX_TGT, &ch_.stMotInArgs), 0u);
        ch_.pstTBDHandle = h_;
        h_->uiFrame = 1;
        h_->iWorkW = QV_MOT_WORK_W;
        h_->iWorkH = QV_MOT_WORK_H;
        // With a scale of 1 the tests can compare output boxes directly with the tracklet boxes
        // they put in.
        h_->fScaleX = 1.0f;
        h_->fScaleY = 1.0f;
        h_->iDetNum = 1;
        // out_ outlives the cases of a table, so the pattern is renewed here; otherwise results of
        // the previous case could pass for new ones.
        memset(out_.get(), kFill, sizeof *out_);
    }
    void TearDown() override
    {
        // Table loops call TearDown first, which frees the handle from the previous SetUp; the
        // handle of the last case is freed when the fixture itself ends.
        QV_TBD_Delete(h_);
    }

    // Initialises a local tracklet from the detection, pushes it, then returns the stored element
    // and not the local one, so later changes through the reference reach what Run reads. The
    // reference ends with the handle: take a new one after TearDown and SetUp.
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
    ST_TBD_LIST &list(bool temp)
    {
        return temp ? temp_list() : main_list();
    }
    void Run()
    {
        QV_IVS_GetTrackByDetectTarget(&ch_, out_.get(), 1920, 1080);
    }
    const ST_MOT_TARGET &tgt(uint32_t i) const
    {
        return out_->astTarget[i];
    }

    ST_MOT_SYS_PARAM sys_;
    ST_IVSHANDLE ch_;
    ST_TBDHANDLE *h_ = nullptr;
    std::unique_ptr<ST_MOT_OUTPUT> out_ = std::make_unique<ST_MOT_OUTPUT>();
};

// One tracklet to put in a list; temp picks TEMP or MAIN. The box is given by its corners, left,
// top, right, bottom.
struct Trk {
    bool temp;
    int32_t id;
    ST_TBD_RECT box;
    bool deleted;
};

// One expected target. A confirmedIdx of -1 means not confirmed, and bConfirmed is checked against
// its sign. The box is x, y, width, height, so corners {10, 20, 50, 80} become {10, 20, 40, 60}.
struct Want {
    int32_t id;
    int32_t confirmedIdx;
    int32_t live;
    ST_IVS_RECT box;
};

TEST_F(Output, TargetsOfBothLists)
{
    const ST_TBD_RECT inFrame = {10, 20, 50, 80};
    const ST_TBD_RECT past = {639, 20, 701, 80}; // zero width once clipped
    const ST_IVS_RECT inFrame16 = {10, 20, 40, 60};
    struct Case {
        const char *name;
        std::vector<Trk> trk;
        std::vector<Want> want;
        uint32_t confirmed;
    };
    // In the zero-width case MAIN's id 3 gives no target, so id 4 comes first with index 0, while
    // TEMP's id 3 is kept with width 0. In the third case ids 5, 7 and 9 get indices 0, 1 and 2;
    // the negative ids still give targets, but with index -1. In the last, id 8 has ended and
    // continues MAIN's count with 1, id 9 goes on and gets none, and -3 gets none although it
    // ended.
    const Case cases[] = {
        {"empty lists", {}, {}, 0},
        {"zero width: none from MAIN, one from TEMP",
         {{false, 3, past, false}, {false, 4, inFrame, false}, {true, 3, past, false}},
         {{4, 0, 1, inFrame16}, {3, -1, 0, {639, 20, 0, 60}}},
         1},
        {"confirmed indices in list order",
         {{false, 5, inFrame, false},
          {false, -1, inFrame, false},
          {false, 7, inFrame, false},
          {false, -2, inFrame, false},
          {false, 9, inFrame, false}},
         {{5, 0, 1, inFrame16},
          {-1, -1, 1, inFrame16},
          {7, 1, 1, inFrame16},
          {-2, -1, 1, inFrame16},
          {9, 2, 1, inFrame16}},
         3},
        {"TEMP: only an ended confirmed target is indexed",
         {{false, 5, inFrame, false},
          {true, 8, inFrame, true},
          {true, 9, inFrame, false},
          {true, -3, inFrame, true}},
         {{5, 0, 1, inFrame16}, {8, 1, 0, inFrame16}, {9, -1, 0, inFrame16}, {-3, -1, 0, inFrame16}},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const Trk &t : c.trk)
            Add(list(t.temp), Car(t.box), t.id).bDeleted = t.deleted ? 1 : 0;
        Run();
        ASSERT_EQ(out_->uiTargetNum, c.want.size());
        EXPECT_EQ(out_->uiConfirmedNum, c.confirmed);
        EXPECT_EQ(out_->uiReserved, 0xA5A5A5A5u) << "the first word is not written";
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(i);
            const Want &w = c.want[i];
            const ST_MOT_TARGET &t = tgt(i);
            EXPECT_EQ(t.iTrackID, w.id);
            EXPECT_EQ(t.iConfirmedIdx, w.confirmedIdx);
            EXPECT_EQ(t.bConfirmed, w.confirmedIdx >= 0 ? 1 : 0);
            EXPECT_EQ(t.bLive, w.live);
            EXPECT_EQ(t.stMainRect.x, w.box.x);
            EXPECT_EQ(t.stMainRect.y, w.box.y);
            EXPECT_EQ(t.stMainRect.w, w.box.w);
            EXPECT_EQ(t.stMainRect.h, w.box.h);
            EXPECT_TRUE(AllBytes(t.auiReserved, sizeof t.auiReserved, 0));
        }
        // Reached only by the zero-width case: three tracklets give two targets, so slot 2 must be
        // all zero.
        for (size_t i = c.want.size(); i < c.trk.size(); ++i) {
            EXPECT_TRUE(AllBytes(&tgt(i), sizeof(ST_MOT_TARGET), 0)) << i << ": cleared, not written";
        }
        // The clearing covers as many slots as there are tracklets, so the rest must still hold
        // the fill pattern.
        for (size_t i = c.trk.size(); i < QV_MOT_MAX_TGT; ++i) {
            EXPECT_TRUE(AllBytes(&tgt(i), sizeof(ST_MOT_TARGET), kFill)) << i << ": untouched";
        }
    }
}

TEST_F(Output, MoreTrackletsThanTargetsWriteNothing)
{
    // A copy, not a reference into the list, serves as the source of the pushes. Add has stored
    // one already, so MAIN gets 29 more and TEMP 21, 51 in all. That sum must stay above the
    // number of targets the record can hold, or the error path is not reached.
    ST_TBD_TRACKLET k = Add(main_list(), Car({10, 20, 50, 80}), 1);
    while (main_list().stArray.u32Count < 30)
        QV_IVS_ArrayPush(&main_list().stArray, main_list().pstData, &k);
    while (temp_list().stArray.u32Count < 21)
        QV_IVS_ArrayPush(&temp_list().stArray, temp_list().pstData, &k);
    // Created before Run so that the message is captured when it is logged.
    LogCapture log;
    Run();
    EXPECT_TRUE(LogCapture::has("MOTERR: memset error!"));
    // SetUp left the fill pattern in both counts, so reading 0 proves that they are written on the
    // error path too.
    EXPECT_EQ(out_->uiTargetNum, 0u);
    EXPECT_EQ(out_->uiConfirmedNum, 0u);
}

// A predicted box is one pixel wider when its width is odd; without
// detections the output gives the width before the prediction.
TEST_F(Output, FrameWithoutDetectionsNarrowsPredictedBox)
{
    const ST_TBD_RECT box = {100, 100, 121, 151}; // odd width and height
    struct Case {
        int32_t detNum;
        ST_IVS_RECT want;
    };
    // Prediction turns 100-121 into 99-121, a width of 22, and 100-151 into 99-151, a height of
    // 52. Without detections the output must go back to 21 by 51 at (100, 100); with one it keeps
    // the predicted box.
    const Case cases[] = {{0, {100, 100, 21, 51}}, {1, {99, 99, 22, 52}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detNum);
        TearDown();
        SetUp();
        ST_TBD_TRACKLET &k = Add(main_list(), Det(QV_TBD_TYPE_PERSON, box, QV_TBD_CLASS_PERSON), 1);
        // bNoDet is set before the prediction and iDetNum after it, before the output is made, so
        // both describe the same kind of frame.
        h_->bNoDet = c.detNum == 0 ? 1 : 0;
        QV_TBD_SOT_Process(h_);
        // If the prediction had not widened the box, the case without detections would pass
        // without any narrowing.
        ASSERT_EQ(k.iRight - k.iLeft, 22) << "prediction widens the box";
        ASSERT_EQ(k.iLeft, 99);
        h_->iDetNum = c.detNum;
        Run();
        ASSERT_EQ(out_->uiTargetNum, 1u);
        for (const ST_IVS_RECT &r : {tgt(0).stMainRect, tgt(0).stBodyRect}) {
            EXPECT_EQ(r.x, c.want.x);
            EXPECT_EQ(r.y, c.want.y);
            EXPECT_EQ(r.w, c.want.w);
            EXPECT_EQ(r.h, c.want.h);
        }
    }
}

// Rider or pedestrian: judged every frame in scene types 0, 1 and 9, else when the track ends.
TEST_F(Output, PersonDecision)
{
    struct Case {
        const char *name;
        int32_t scene;
        int32_t cls;
        int32_t riderVotes;
        int32_t personVotes;
        int32_t linkCount; // 0: no vehicle link
        bool temp;
        bool deleted;
        int32_t id;
        int32_t flag;
        int32_t changed; // first frame; the second never changes
        int32_t personClass;
    };
    // The votes sit on both sides of a limit where person votes are twice the rider votes. A
    // person with 5 rider and 6 person votes becomes a rider, but with 5 and 10 stays; a rider
    // with 2 and 5 becomes a person, but with 2 and 4 stays. For links, 4 sightings in 20 frames
    // are enough and 3 are not. Where a track is judged at its end, the flag is raised but the
    // stored class and the changed mark stay as they were.
    const Case cases[] = {
        {"person voted rider", 1, 11, 5, 6, 0, false, false, 3, 1, 1, 10},
        {"person with even votes", 1, 11, 5, 10, 0, false, false, 3, 0, 0, 11},
        {"rider voted person", 0, 10, 2, 5, 0, false, false, 3, 1, 1, 11},
        {"rider with even votes", 0, 10, 2, 4, 0, false, false, 3, 0, 0, 10},
        {"person long on a vehicle", 9, 11, 0, 0, 4, false, false, 3, 1, 1, 10},
        {"person rarely on a vehicle", 9, 11, 0, 0, 3, false, false, 3, 0, 0, 11},
        {"temporary identity", 1, 11, 5, 6, 0, false, false, -4, 0, 0, 11},
        {"other scene, track goes on", 3, 11, 5, 6, 0, false, false, 3, 0, 0, 11},
        {"other scene, track ends", 3, 11, 5, 6, 0, false, true, 3, 1, 0, 11},
        {"other scene, ended rider", 3, 10, 2, 5, 0, false, true, 3, 1, 0, 10},
        {"TEMP target that ends", 1, 11, 5, 6, 0, true, true, 3, 1, 0, 11},
        {"TEMP target that goes on", 1, 11, 5, 6, 0, true, false, 3, 0, 0, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        h_->iSceneType = c.scene;
        ST_TBD_TRACKLET &k = Add(list(c.temp), Det(QV_TBD_TYPE_PERSON, {100, 100, 140, 200}, c.cls), c.id);
        // The rows that expect no change mean something only if the tracklet starts with the class
        // of its detection.
        ASSERT_EQ(k.enPersonClass, c.cls);
        k.iRiderVotes = c.riderVotes;
        k.iPersonVotes = c.personVotes;
        k.bDeleted = c.deleted ? 1 : 0;
        // These two give the 20 frames against which the link count is weighed.
        k.uiIdFrame = 100;
        k.uiLinkCheckFrame = 120;
        if (c.linkCount != 0)
            k.astNmvLink[0] = {7, c.linkCount, 100, 110}; // twice its span covers the 20 frames
        // The second run starts from the class the first one stored. The flag must hold, while the
        // changed mark must drop to 0 because the class does not change again.
        for (int32_t frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            Run();
            ASSERT_EQ(out_->uiTargetNum, 1u);
            EXPECT_EQ(tgt(0).bPersonClassFlag, c.flag);
            EXPECT_EQ(tgt(0).bPersonClassChanged, frame == 0 ? c.changed : 0);
            EXPECT_EQ(k.enPersonClass, c.personClass);
        }
    }
}

TEST_F(Output, RiderBoxOfNonMotorTarget)
{
    struct Slot {
        int32_t index;
        float conf;
        bool updated;
    };
    struct Case {
        const char *name;
        int32_t riders;
        std::vector<Slot> slots;
        int32_t chosen; // -1: no box
    };
    // In the second case slot 3 has the highest confidence, 0.95, but was not updated, so slot 9
    // with 0.85 wins over 0.7 and 0.8. Equal confidences keep the lower slot. With riders present
    // but no updated slot, slot 0 is used; with a rider count of 0, even a filled slot gives no
    // box.
    const Case cases[] = {
        {"no rider", 0, {{0, 0.9f, true}}, -1},
        {"best updated slot", 3, {{0, 0.7f, true}, {3, 0.95f, false}, {5, 0.8f, true}, {9, 0.85f, true}}, 9},
        {"slot 0 beaten only by a higher one", 2, {{0, 0.9f, true}, {4, 0.9f, true}}, 0},
        {"nothing updated falls back to slot 0", 2, {{0, 0.9f, false}, {6, 0.8f, false}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ST_TBD_TRACKLET &k =
            Add(temp_list(), Det(QV_TBD_TYPE_NONMOTOR, {100, 100, 180, 200}, QV_TBD_CLASS_NONMOTOR), 2);
        k.iCyclistNum = c.riders;
        for (int32_t s = 0; s < QV_TBD_MAX_CYCLIST; ++s) {
            // Left, top, right and bottom differ for each slot, so the output box shows which one
            // was chosen. Slot 9 holds {9, 19, 58, 127}, which comes out as x 9, y 19, width 49,
            // height 108.
            const int32_t pos[4] = {s, 10 + s, 40 + 2 * s, 100 + 3 * s};
            memcpy(k.astCyclistPos[s], pos, sizeof pos);
        }
        for (const Slot &s : c.slots) {
            k.afCyclistConf[s.index] = s.conf;
            k.abCyclistUsed[s.index] = 1;
            k.abCyclistUpdated[s.index] = s.updated ? 1 : 0;
        }
        Run();
        ASSERT_EQ(out_->uiTargetNum, 1u);
        const ST_IVS_RECT &r = tgt(0).stRiderRect;
        const int32_t s = c.chosen;
        if (s < 0) {
            // The rectangle must be zero, not the fill pattern, when there is no rider.
            EXPECT_TRUE(AllBytes(&r, sizeof r, 0));
        } else {
            EXPECT_EQ(r.x, s);
            EXPECT_EQ(r.y, 10 + s);
            EXPECT_EQ(r.w, 40 + s);
            EXPECT_EQ(r.h, 90 + 2 * s);
        }
    }
}

TEST_F(Output, PersonsSeenOnEndingNonMotorTarget)
{
    // Frames from confirmation to the last check: 20.
    struct Link {
        int32_t id;
        int32_t count;
        uint32_t first;
        uint32_t last;
        uint32_t lastSeen;
    };
    // Sightings are weighed over the frames from the identity at 100 to the last sighting, at most
    // 20, and twice the link's span must cover them. For 21 that is 15 frames against 2 * 10,
    // which fits; for 23 it is 15 against 2 * 5, which does not. 24 was last seen at 100, so it
    // has 0 frames. Id 0 ends the table, so 27 is not reached although its count and span are
    // large.
    const std::vector<Link> links = {
        {21, 4, 200, 210, 115},                         // seen 15 frames, over a span of 10
        {22, 3, 200, 210, 115},                         // too rarely
        {23, 4, 200, 205, 115},                         // span too short
        {24, 4, 200, 200, 100},                         // never seen after its identity
        {26, 5, 300, 310, 140},                         // min(20, 40) within twice the span
        {0, 0, 0, 0, 0},        {27, 9, 200, 260, 150}, // after the end of the table
    };
    for (const bool temp : {true, false}) {
        for (const bool deleted : {true, false}) {
            SCOPED_TRACE(std::string(temp ? "TEMP" : "MAIN") + (deleted ? " ending" : " going on"));
            TearDown();
            SetUp();
            ST_TBD_TRACKLET &k =
                Add(list(temp), Det(QV_TBD_TYPE_NONMOTOR, {100, 100, 180, 200}, QV_TBD_CLASS_NONMOTOR), 5);
            k.bDeleted = deleted ? 1 : 0;
            k.uiIdFrame = 100;
            k.uiLinkCheckFrame = 120;
            for (size_t i = 0; i < links.size(); ++i) {
                const Link &l = links[i];
                k.astPersonLink[i] = {l.id, l.count, l.first, l.last, 100, l.lastSeen};
            }
            Run();
            ASSERT_EQ(out_->uiTargetNum, 1u);
            const int32_t *got = tgt(0).aiLinkedPersonID;
            // Accepted ids are packed from the front: 26 is fifth in the table but second in the
            // output. A track that goes on reports none.
            EXPECT_EQ(got[0], deleted ? 21 : 0);
            EXPECT_EQ(got[1], deleted ? 26 : 0);
            EXPECT_TRUE(AllBytes(got + 2, 8 * sizeof(int32_t), 0));
        }
    }
}

// Features come only from a detection the tracklet took in this frame.
TEST_F(Output, FeaturesOfMatchedDetectionOnly)
{
    struct Case {
        const char *name;
        int32_t detNum;
        int32_t matched;
        int32_t detIdx;
        bool copied;
    };
    // Copying needs both the match flag and an index below the detection count: index 1 passes
    // with 2 detections and fails with 1.
    const Case cases[] = {
        {"matched this frame", 2, 1, 1, true},
        {"unmatched, index of another detection", 2, 0, 1, false},
        {"frame without detections, stale record", 0, 0, 1, false},
        {"index past the frame's detections", 1, 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ST_TBD_TRACKLET &k = Add(main_list(), Det(QV_TBD_TYPE_PERSON, {100, 100, 140, 200}, 11), 3);
        // Detection 1 is filled in every case, even where iDetNum excludes it, so a wrong copy
        // would show up as non-zero features.
        ST_TBD_DETRECT &d = h_->astDetRes[1];
        d.bDeepValid = 1;
        d.bReidValid = 1;
        for (int32_t i = 0; i < QV_TBD_FEA_LEN; ++i) {
            // The two features have opposite signs and no zero elements, so a swap or a missing
            // copy cannot go unnoticed.
            d.afDeepFea[i] = 0.5f + i;
            d.afReidFea[i] = -0.5f - i;
        }
        h_->iDetNum = c.detNum;
        k.bMatched = c.matched;
        k.iMatchedDetIdx = c.detIdx;
        Run();
        ASSERT_EQ(out_->uiTargetNum, 1u);
        const ST_MOT_TARGET &t = tgt(0);
        EXPECT_EQ(t.bBodyFeaValid, c.copied ? 1 : 0);
        EXPECT_EQ(t.bFaceFeaValid, c.copied ? 1 : 0);
        EXPECT_EQ(memcmp(t.afBodyFea, d.afDeepFea, sizeof t.afBodyFea) == 0, c.copied);
        EXPECT_EQ(memcmp(t.afFaceFea, d.afReidFea, sizeof t.afFaceFea) == 0, c.copied);
        if (!c.copied) {
            EXPECT_TRUE(AllBytes(t.afBodyFea, sizeof t.afBodyFea, 0));
            EXPECT_TRUE(AllBytes(t.afFaceFea, sizeof t.afFaceFea, 0));
        }
    }
}

TEST_F(Output, HistoryAndMotion)
{
    const ST_TBD_RECT box = {100, 100, 140, 200}; // centre (120, 150)
    ST_TBD_TRACKLET &m = Add(main_list(), Car(box), 3);
    ST_TBD_TRACKLET &t = Add(temp_list(), Car(box), 4);
    // The tracklets name detection 2, and this map turns it into the input index 7 that the output
    // reports.
    h_->aiIndexMap[2] = 7;
    for (ST_TBD_TRACKLET *k : {&m, &t}) {
        // Pushed after the point that initialising the tracklet already stored, the centre (120,
        // 150), so the trajectory has three points.
        const ST_IVS_POINT later[] = {{125, 150}, {131, 151}};
        for (const ST_IVS_POINT &p : later)
            QV_IVS_ArrayPush(&k->stAyTrajectory.stArray, k->stAyTrajectory.pData, &p);
        // Positions are at 0 and 2, speeds at 1 and 3; the speeds 6 and 1 match the last step,
        // from (125, 150) to (131, 151).
        const float state[4] = {131.0f, 6.0f, 151.0f, 1.0f};
        QV_IVS_ArrayPush(&k->stFWKalmanTrajInfo.stArray, k->stFWKalmanTrajInfo.pData, state);
        k->iMatchedDetIdx = 2;
    }
    Run();
    ASSERT_EQ(out_->uiTargetNum, 2u);
    const ST_MOT_TARGET &a = tgt(0);
    ASSERT_EQ(a.iTrajectoryNum, 3);
    // The output lists the newest point first, the reverse of the order in which they were pushed.
    const int16_t want[3][2] = {{131, 151}, {125, 150}, {120, 150}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.astTrajectory[i].x, want[i][0]) << i;
        EXPECT_EQ(a.astTrajectory[i].y, want[i][1]) << i;
    }
    EXPECT_EQ(tgt(1).iTrajectoryNum, 0) << "no trajectory for TEMP targets";
    for (const ST_MOT_TARGET *o : {&a, &tgt(1)}) {
        EXPECT_EQ(o->afKalmanState[0], 131.0f);
        EXPECT_EQ(o->afKalmanState[1], 6.0f);
        EXPECT_EQ(o->afKalmanState[3], 1.0f);
        EXPECT_EQ(o->iInputIdx, 7);
        // The start centre stays where the tracklet was created, although its newest point is
        // (131, 151).
        EXPECT_EQ(o->sStartCx, 120);
        EXPECT_EQ(o->sStartCy, 150);
    }
}

TEST_F(Output, DirectionAndSidewaysMotion)
{
    struct Case {
        const char *name;
        int32_t scene;
        bool temp;
        int32_t id;
        int16_t startCx;
        int16_t startCy;
        float vx;
        float vy;
        int32_t direction;
        int32_t sideways;
    };
    // Box left 100, top 130, centre row 170; kept direction 2.
    const Case cases[] = {
        {"sideways: box corner far from the start centre", 0, false, 3, 39, 150, 3.0f, 1.0f, 2, 1},
        {"box corner not far enough", 0, false, 3, 40, 150, 3.0f, 1.0f, 2, 0},
        {"horizontal speed not high enough", 0, false, 3, 39, 150, 3.0f, -1.5f, 2, 0},
        {"TEMP: speed alone", 0, true, 3, 100, 150, -3.0f, 1.0f, 2, 1},
        {"scene 12: upwards or still", 12, false, 3, 39, 170, 3.0f, 1.0f, 3, 0},
        {"scene 12: downwards", 12, true, 3, 39, 169, 3.0f, 1.0f, 4, 1},
        {"scene 12: temporary identity", 12, false, -2, 39, 169, 3.0f, 1.0f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        h_->iSceneType = c.scene;
        ST_TBD_TRACKLET &k = Add(list(c.temp), Car({100, 130, 140, 210}), c.id);
        // Set after Add, since initialising the tracklet would otherwise overwrite the chosen
        // direction, start and speeds.
        k.iDirection = 2;
        k.sStartCx = c.startCx;
        k.sStartCy = c.startCy;
        k.stKalman.afXPred[1] = c.vx;
        k.stKalman.afXPred[3] = c.vy;
        Run();
        ASSERT_EQ(out_->uiTargetNum, 1u);
        EXPECT_EQ(tgt(0).iDirection, c.direction);
        EXPECT_EQ(tgt(0).bHorizontalMove, c.sideways);
    }
}

} // namespace
