// Tracklet update after association, list moves, scene exit, identities,
// riders, person links and vehicle class votes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "log_capture.h"
#include "qv_cmot.h"
#include "qv_ivs_limiter.h"
#include "qv_tbd.h"

using qvtest::LogCapture;

namespace
{

// Builds a zeroed detection of the given type. The kind follows from the type for faces and heads
// and stays 0 for the rest, so a test that wants another kind sets iKind afterwards. Both
// rectangles get the same box.
ST_TBD_DETRECT Det(int32_t type, ST_TBD_RECT r, int32_t cls)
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

// Picks one detail class that goes with the type: 1 for vehicles, 9 for non-motors and 11 for all
// others.
int32_t cls_of(int32_t type)
{
    return type == QV_TBD_TYPE_VEHICLE ? 1 : type == QV_TBD_TYPE_NONMOTOR ? 9 : 11;
}

// Lists the corners clockwise on screen, from the top left. Unused points stay zero and uiPointNum
// says how many count.
ST_IVS_POLYGON Rect(int16_t l, int16_t t, int16_t r, int16_t b)
{
    ST_IVS_POLYGON p;
    memset(&p, 0, sizeof p);
    p.uiPointNum = 4;
    p.astPoint[0] = {l, t};
    p.astPoint[1] = {r, t};
    p.astPoint[2] = {r, b};
    p.astPoint[3] = {l, b};
    return p;
}

// Appends to the tracklet's similarity history, so values pushed in order stand oldest first.
void push_sim(ST_TBD_TRACKLET &k, float v)
{
    QV_IVS_ArrayPush(&k.stSimilarityHisListInfo.stArray, k.stSimilarityHisListInfo.pData, &v);
}

// A work area over the whole work frame; tracklets made from detection records.
class Work : public ::testing::Test
{
  protected:
    // The frame number starts at 100 so that tests can subtract ages of up to 60 frames without
    // wrapping the unsigned counter. The association threshold of 1 is the T in the row names
    // below.
    void SetUp() override
    {
        memset(&sys_, 0, sizeof sys_);
        memset(&args_, 0, sizeof args_);
        ASSERT_EQ(QV_TBD_Create(&h_, &sys_, 20, &args_), 0u);
        h_->uiFrame = 100;
        h_->stRoiArea = Rect(0, 0, 639, 511);
        args_.iAssociationCntThreshold = 1;
        for (float &a : args_.aftSnapParam)
            a = 1.0f;
    }
    void TearDown() override
    {
        QV_TBD_Delete(h_);
    }

    // Initialises a tracklet on the stack and pushes it into the list, then returns the element in
    // the list's own storage. The push gets the data pointer by value and cannot replace the
    // buffer, so references from earlier calls hold until the list is cleared or a tracklet moves.
    ST_TBD_TRACKLET &Add(ST_TBD_LIST &l, const ST_TBD_DETRECT &d, int32_t id)
    {
        ST_TBD_TRACKLET k;
        memset(&k, 0, sizeof k);
        EXPECT_EQ(QV_CMOT_InitTracklet(h_, &k, &d, 0), 0u);
        k.iTrackID = id;
        EXPECT_EQ(QV_IVS_ArrayPush(&l.stArray, l.pstData, &k), 0u);
        return l.pstData[l.stArray.u32Count - 1];
    }
    // A temporary tracklet born 10 frames ago at from, matched now with a detection at to.
    ST_TBD_TRACKLET &Matched(ST_TBD_LIST &l, int32_t type, ST_TBD_RECT from, ST_TBD_RECT to,
                             int32_t assoc = 0)
    {
        // The detection count gives each tracklet its own negative, temporary id: -1 for the first
        // after a Clear, then -2. The same count is the index of the detection it is matched with,
        // so it must be raised only after both uses.
        ST_TBD_TRACKLET &k = Add(l, Det(type, from, cls_of(type)), -1 - h_->iDetNum);
        k.uiBirthFrame = k.uiCurFrame - 10;
        k.iAssociationCnt = assoc;
        k.bMatched = 1;
        k.iMatchedDetIdx = h_->iDetNum;
        h_->astDetRes[h_->iDetNum++] = Det(type, to, cls_of(type));
        return k;
    }
    // Empties the lists and restarts the detection index, so ids from Matched begin at -1 again.
    // References handed out before must not be used after this.
    void Clear()
    {
        QV_TBD_ClearTrackList(h_->pstTracker);
        h_->iDetNum = 0;
    }
    ST_TBD_LIST &main_list()
    {
        return h_->pstTracker->TrackletList;
    }
    ST_TBD_LIST &temp_list()
    {
        return h_->pstTracker->TempTrackletList;
    }
    // Looks tracklets up by id after a call that may have moved them. With a repeated id the later
    // one wins, and indexing the result with an absent id yields a null pointer.
    std::map<int32_t, ST_TBD_TRACKLET *> ById(ST_TBD_LIST &l)
    {
        std::map<int32_t, ST_TBD_TRACKLET *> m;
        for (uint32_t i = 0; i < l.stArray.u32Count; ++i)
            m[l.pstData[i].iTrackID] = &l.pstData[i];
        return m;
    }

    // Tests flip flags in this record after SetUp and expect the next update to follow them,
    // although only the handle is passed to it.
    ST_MOT_SYS_PARAM sys_;
    ST_MOT_IN_ARGS args_;
    ST_TBDHANDLE *h_ = nullptr;
};

using Update = Work;

// Each row puts one matched tracklet in a list and checks its validity after one update. In the
// row names n is the association count after the update, so an assoc of 0 gives n = 1 = T. A
// non-motor is valid at n = T, while a body needs n = T + 1.
TEST_F(Update, ValidityByTypeListAndScene)
{
    const int32_t V = QV_TBD_TYPE_VEHICLE, N = QV_TBD_TYPE_NONMOTOR, F = QV_TBD_TYPE_FACE,
                  P = QV_TBD_TYPE_PERSON;
    struct Row {
        const char *what;
        int32_t type;
        bool temp;
        int32_t scene;
        ST_TBD_RECT from, to;
        int32_t assoc;
        bool shield;
        int32_t valid;
    };
    const ST_TBD_RECT bike = {300, 400, 340, 480};
    const ST_TBD_RECT bikeDown = {300, 430, 340, 510}; // bottom within 5 rows of the region's
    // A box 201 columns wide and 39 rows high, starting 2 rows below the region's top. It is
    // refused in scene 0 but accepted in scenes 6 and 9.
    const ST_TBD_RECT flat = {100, 2, 300, 40};
    const ST_TBD_RECT flatMoved = {200, 2, 400, 40};
    // Both car boxes and both face boxes lie inside the shield rectangle of 250 to 500 by 50 to
    // 250. The shield therefore makes the only difference between the two face rows, and the car
    // shows that vehicles ignore it.
    const ST_TBD_RECT car = {300, 100, 400, 160};
    const ST_TBD_RECT carMoved = {400, 100, 500, 160};
    const ST_TBD_RECT face = {300, 100, 320, 120};
    const ST_TBD_RECT faceMoved = {350, 100, 370, 120};
    const ST_TBD_RECT body = {100, 100, 140, 200};
    const ST_TBD_RECT bodyMoved = {200, 100, 240, 200};
    const Row rows[] = {
        {"non-motor heading down at the bottom, MAIN", N, false, 0, bike, bikeDown, 0, false, 0},
        {"non-motor heading down at the bottom, TEMP", N, true, 0, bike, bikeDown, 0, false, 1},
        {"non-motor that has not moved", N, false, 0, bike, bike, 0, false, 0},
        {"non-motor with n = T", N, false, 0, bike, {300, 300, 340, 380}, 0, false, 1},
        {"flat vehicle at the top, MAIN", V, false, 0, flat, flatMoved, 0, false, 0},
        {"flat vehicle at the top, MAIN, scene 6", V, false, 6, flat, flatMoved, 0, false, 1},
        {"flat vehicle at the top, MAIN, scene 9", V, false, 9, flat, flatMoved, 0, false, 1},
        {"vehicle inside the shield", V, false, 0, car, carMoved, 0, true, 1},
        {"face", F, false, 0, face, faceMoved, 0, false, 1},
        {"face inside the shield", F, false, 0, face, faceMoved, 0, true, 0},
        {"face in TEMP needs n >= T", F, true, 0, face, faceMoved, 0, false, 1},
        {"body with n = T", P, false, 0, body, bodyMoved, 0, false, 0},
        {"body with n = T + 1", P, false, 0, body, bodyMoved, 1, false, 1},
        {"body outside the region", P, false, 0, {700, 100, 740, 200}, {800, 100, 840, 200}, 1, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The scene is held both in the call's arguments and in the handle, so the two are kept
        // equal.
        args_.enSceneType = r.scene;
        h_->iSceneType = r.scene;
        // A polygon without points stands for no shield.
        h_->stShieldArea = r.shield ? Rect(250, 50, 500, 250) : ST_IVS_POLYGON{};
        ST_TBD_TRACKLET &k = Matched(r.temp ? temp_list() : main_list(), r.type, r.from, r.to, r.assoc);
        QV_CMOT_UpdateOtherInfo(h_, &args_);
        EXPECT_EQ(k.bValid, r.valid);
        EXPECT_EQ(k.iAssociationCnt, r.assoc + 1);
        // Removes the tracklet and its detection, so that the next row is judged alone.
        Clear();
    }
}

// Three matches in one call: a vehicle whose size is averaged, and two tracklets whose detection
// is of another kind and therefore does not raise the association count.
TEST_F(Update, VehicleSizeMeanAndAssociationCount)
{
    ST_TBD_TRACKLET &car =
        Matched(main_list(), QV_TBD_TYPE_VEHICLE, {0, 100, 99, 149}, {0, 100, 139, 169}, 3);
    ST_TBD_TRACKLET &face =
        Matched(main_list(), QV_TBD_TYPE_FACE, {300, 100, 320, 120}, {300, 100, 320, 120}, 2);
    h_->astDetRes[face.iMatchedDetIdx].iKind = QV_TBD_KIND_BODY; // a face tracklet taking a body
    // A person matched with a head record that carries the body flag. Its count stays at 0, just
    // as the face's stays at 2.
    ST_TBD_TRACKLET &paired =
        Matched(main_list(), QV_TBD_TYPE_PERSON, {400, 100, 440, 200}, {400, 100, 440, 200});
    h_->astDetRes[paired.iMatchedDetIdx].iKind = QV_TBD_KIND_HEAD;
    h_->astDetRes[paired.iMatchedDetIdx].iBodyFlag = 1;
    QV_CMOT_UpdateOtherInfo(h_, &args_);
    // Sizes include both edges, so 0 to 99 is 100 wide and 0 to 139 is 140. The old mean weighs as
    // much as the new association count, here 4: (140 + 400) / 5 = 108 wide and (70 + 200) / 5 =
    // 54 high.
    EXPECT_FLOAT_EQ(car.fWidth, (140.0f + 4 * 100.0f) / 5);
    EXPECT_FLOAT_EQ(car.fHeight, (70.0f + 4 * 50.0f) / 5);
    EXPECT_EQ(car.iAssociationCnt, 4);
    EXPECT_EQ(face.iAssociationCnt, 2);
    EXPECT_EQ(paired.iAssociationCnt, 0);
}

// Checks two things on the same calls: which features a matched tracklet takes over from its
// detection, and when the face counter of an unmatched person goes down.
TEST_F(Update, FeaturesAndUnmatchedFaceCounter)
{
    sys_.bReidTkEnable = 1;
    sys_.bDeepTrkFeaEnable = 1;
    const ST_TBD_RECT box = {300, 100, 320, 120};
    // Two tracklets with the same box and equal features in detections 0 and 1. They differ only
    // in the overlap score, so that score alone decides whether the deep feature is taken; the
    // reid feature is taken in both cases.
    ST_TBD_TRACKLET &clear = Matched(main_list(), QV_TBD_TYPE_FACE, box, box);
    ST_TBD_TRACKLET &covered = Matched(main_list(), QV_TBD_TYPE_FACE, box, box);
    covered.fOverlapScore = 0.3f;
    for (int32_t i = 0; i < 2; ++i) {
        ST_TBD_DETRECT &d = h_->astDetRes[i];
        d.bReidValid = 1;
        d.bDeepValid = 1;
        d.afReidFea[0] = 0.25f;
        d.afDeepFea[0] = 0.75f;
    }
    struct Face {
        int32_t noDet, haveFace, before, after;
    };
    // The counter falls by one, 2 to 1, and stops at 0. It is held while the tracklet has a face,
    // and also in a frame without detections.
    const Face faces[] = {{0, 0, 2, 1}, {0, 0, 0, 0}, {0, 1, 2, 2}, {1, 0, 2, 2}};
    std::vector<ST_TBD_TRACKLET *> idle;
    for (const Face &f : faces) {
        ST_TBD_TRACKLET &k = Add(temp_list(), Det(QV_TBD_TYPE_PERSON, {0, 0, 10, 10}, 11), -9);
        k.iHaveFace = f.haveFace;
        k.iFaceCnt = f.before;
        idle.push_back(&k);
    }
    for (size_t i = 0; i < idle.size(); ++i) {
        h_->bNoDet = faces[i].noDet;
        // Every call updates all four idle tracklets, so the counter under test is set again just
        // before its own call. Otherwise the earlier calls would already have lowered it.
        idle[i]->iFaceCnt = faces[i].before;
        QV_CMOT_UpdateOtherInfo(h_, &args_);
        EXPECT_EQ(idle[i]->iFaceCnt, faces[i].after) << i;
    }
    EXPECT_EQ(clear.afReidFea[0], 0.25f);
    EXPECT_EQ(clear.afDeepFea[0], 0.75f);
    EXPECT_EQ(clear.bDeepFeaUpdated, 1);
    EXPECT_EQ(covered.afReidFea[0], 0.25f);
    EXPECT_EQ(covered.afDeepFea[0], 0.0f) << "no body feature through an overlap of 0.3";
    EXPECT_EQ(covered.bDeepFeaUpdated, 0);
}

// Six moving persons, three in each list, with a pedestrian check that fails for each one it is
// run on. Only five are checked in a call, so the sixth keeps its validity.
TEST_F(Update, BehaviourPersonsAtMostFiveClassificationsPerCall)
{
    LogCapture log;
    // Both log channels start from 0, so that the counts at the end do not depend on what was
    // logged earlier.
    QV_BEH_LogFlowSetLast(QV_BEH_LOG_CHN_MOT_A, 0);
    QV_BEH_LogFlowSetLast(QV_BEH_LOG_CHN_MOT_B, 0);
    args_.enSceneType = 11;
    h_->iSceneType = 11;
    args_.ftHumanThreshold = 0.5f;
    h_->stOrigYUVImg.iWidth = 1920;
    h_->stOrigYUVImg.iHeight = 1080;
    h_->pstIsPed = nullptr; // every check fails
    std::vector<ST_TBD_TRACKLET *> persons;
    for (int32_t i = 0; i < 6; ++i) {
        // Boxes 60 rows high at a pitch of 70 leave a gap between neighbours, so the persons do
        // not overlap. The last one spans rows 370 to 430.
        const int32_t y = 20 + 70 * i;
        persons.push_back(&Matched(i < 3 ? main_list() : temp_list(), QV_TBD_TYPE_PERSON,
                                   {100, y, 140, y + 60}, {200, y, 240, y + 60}, 1));
    }
    // With the check off all six become valid. With it on, the first five turn invalid across both
    // lists, which shows that the limit of five is shared by MAIN and TEMP.
    for (int32_t enable : {0, 1}) {
        SCOPED_TRACE(enable);
        sys_.bBehIsPedEnable = static_cast<uint32_t>(enable);
        // The first pass raised the counts to 2. Setting them back to 1 makes both passes judge
        // the same n = T + 1.
        for (ST_TBD_TRACKLET *k : persons) {
            k->bValid = 0;
            k->iAssociationCnt = 1;
        }
        QV_CMOT_UpdateOtherInfo(h_, &args_);
        for (size_t i = 0; i < persons.size(); ++i)
            EXPECT_EQ(persons[i]->bValid, enable == 0 || i == 5 ? 1 : 0) << i;
    }
    // Five failed checks still give one result line, and the two lists together give one track
    // line.
    EXPECT_EQ(LogCapture::count("BEH PED:Frame=100 PedResult =[cls 0"), 1u);
    EXPECT_EQ(LogCapture::count("BEH HighTrack Frame=100") + LogCapture::count("BEH LowTrack Frame=100"), 1u);
}

using Lists = Work;

// An unmatched tracklet keeps 0.85 of its confidence, so 0.6 becomes 0.51. A matched one gets (1 -
// exp(-1.2 * sqrt(n))) * mean over the current similarity and the unbroken run of matches before
// it, unless its old confidence is higher.
TEST_F(Lists, Confidence)
{
    struct Row {
        const char *what;
        int32_t matched;
        float cur;
        std::vector<float> history; // oldest first
        float before;
        float after;
    };
    // With three earlier matches n is 4 and its root 2, hence the exponent -2.4. In the row with a
    // gap the 0.0 ends the run, so only 0.9, 0.9 and the current 0.9 count: n is 3 and the two 0.3
    // are left out.
    const Row rows[] = {
        {"unmatched", 0, 0.0f, {}, 0.6f, 0.51f},
        {"matched, empty history", 1, 0.9f, {}, 0.1f, static_cast<float>((1 - std::exp(-1.2)) * 0.9)},
        {"matched, three earlier",
         1,
         0.9f,
         {0.9f, 0.9f, 0.9f},
         0.1f,
         static_cast<float>((1 - std::exp(-2.4)) * 0.9)},
        {"a frame without match stops the mean",
         1,
         0.9f,
         {0.3f, 0.3f, 0.0f, 0.9f, 0.9f},
         0.1f,
         static_cast<float>((1 - std::exp(-1.2 * std::sqrt(3.0))) * 0.9)},
        {"never lowered", 1, 0.9f, {}, 0.95f, 0.95f},
    };
    std::vector<ST_TBD_TRACKLET *> ks;
    for (const Row &r : rows) {
        ST_TBD_TRACKLET &k = Add(main_list(), Det(QV_TBD_TYPE_PERSON, {0, 0, 10, 10}, 11), 1);
        k.bMatched = r.matched;
        k.fCurSimilarity = r.cur;
        k.fConfidence = r.before;
        for (float v : r.history)
            push_sim(k, v);
        ks.push_back(&k);
    }
    // An unmatched tracklet would fall from 0.6 to 0.51; a deleted one must keep its value.
    ST_TBD_TRACKLET &gone = Add(temp_list(), Det(QV_TBD_TYPE_PERSON, {0, 0, 10, 10}, 11), 2);
    gone.bDeleted = 1;
    gone.fConfidence = 0.6f;
    h_->bNoDet = 1;
    QV_CMOT_UpdateTrackletListConfidence(h_, &args_);
    EXPECT_EQ(ks[0]->fConfidence, 0.6f) << "frames without detections change nothing";
    h_->bNoDet = 0;
    QV_CMOT_UpdateTrackletListConfidence(h_, &args_);
    for (size_t i = 0; i < ks.size(); ++i)
        EXPECT_NEAR(ks[i]->fConfidence, rows[i].after, 1e-6) << rows[i].what;
    EXPECT_EQ(gone.fConfidence, 0.6f);

    // 0.6 -> 0.51 -> 0.4335: out of the MAIN list in the second frame.
    Clear();
    ST_TBD_TRACKLET &fading = Add(main_list(), Det(QV_TBD_TYPE_PERSON, {0, 0, 10, 10}, 11), 3);
    fading.fConfidence = 0.6f;
    for (uint32_t expected : {1u, 0u}) {
        // Confidence comes first because the list update decides on its result. 0.51 is still
        // enough for MAIN, 0.4335 is not.
        QV_CMOT_UpdateTrackletListConfidence(h_, &args_);
        QV_CMOT_UpdateTrackletListType(h_, &args_);
        EXPECT_EQ(main_list().stArray.u32Count, expected);
    }
    // Read through the TEMP list, since the reference taken above points into the MAIN list, which
    // the tracklet has left.
    EXPECT_NEAR(temp_list().pstData[0].fConfidence, 0.4335f, 1e-6);
}

// Each tracklet has a history block, and its rings point into that block. A move between lists
// must carry the block along with pointers that still match it, and must not lose or double a
// tracklet.
TEST_F(Lists, MovesKeepHistoryBlocks)
{
    struct Row {
        bool temp;
        int32_t id;
        float conf;
        int32_t deleted;
        uint32_t leftAgo;
        bool endsInMain;
        int32_t endsDeleted;
    };
    // A confidence of exactly 0.5 changes no list: MAIN keeps it and TEMP does not send it back,
    // which needs more than 0.5. In TEMP, 50 frames since leaving MAIN are still allowed and 51
    // delete the tracklet.
    const Row rows[] = {
        {false, 5, 0.4f, 0, 0, false, 0},  // low confidence
        {false, 6, 0.5f, 0, 0, true, 0},   // exactly 0.5 stays
        {false, -3, 0.4f, 0, 0, false, 1}, // temporary: deleted in the same call
        {false, 7, 0.9f, 1, 0, false, 1},  // deleted
        {true, 8, 0.6f, 0, 10, true, 0},   // back to MAIN
        {true, 9, 0.5f, 0, 50, false, 0},  {true, 10, 0.3f, 0, 51, false, 1},
        {true, 11, 0.9f, 1, 0, false, 1}, // deleted tracklets never return
    };
    std::map<int32_t, uint8_t *> blocks;
    for (const Row &r : rows) {
        // The box width depends on the id, so every tracklet has its own area. Id 5 gives 26
        // columns by 11 rows, 286, which later proves that the block still holds that tracklet's
        // data.
        ST_TBD_TRACKLET &k =
            Add(r.temp ? temp_list() : main_list(), Det(QV_TBD_TYPE_PERSON, {0, 0, r.id + 20, 10}, 11), r.id);
        k.fConfidence = r.conf;
        k.bDeleted = r.deleted;
        k.uiLeaveMainFrame = h_->uiFrame - r.leftAgo;
        blocks[r.id] = k.pstHistory;
    }
    EXPECT_EQ(QV_CMOT_UpdateTrackletListType(h_, &args_), 0u);
    // The moves make the references from Add useless, so the tracklets are found again by id.
    auto inMain = ById(main_list());
    auto inTemp = ById(temp_list());
    // All eight are still listed, as deletion only sets a flag here. The sizes must be read before
    // the lookups below, because indexing a map with an absent id adds an entry.
    EXPECT_EQ(inMain.size() + inTemp.size(), 8u);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        ST_TBD_TRACKLET *k = r.endsInMain ? inMain[r.id] : inTemp[r.id];
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->bDeleted, r.endsDeleted);
        EXPECT_EQ(k->pstHistory, blocks[r.id]);
        const uint8_t *areaRing = static_cast<const uint8_t *>(k->stAyAreaGroup.pData);
        // The ring must lie past the start of the same block and before its end.
        EXPECT_TRUE(areaRing > k->pstHistory && areaRing < k->pstHistory + QV_TBD_HIS_BLOCK_SIZE);
        int32_t area;
        memcpy(&area, areaRing, sizeof area);
        EXPECT_EQ(area, (r.id + 21) * 11);
        // Only a tracklet that goes from MAIN to TEMP in this call is stamped with the current
        // frame; the age limit in TEMP counts from that stamp.
        if (!r.temp && !r.endsInMain) {
            EXPECT_EQ(k->uiLeaveMainFrame, h_->uiFrame);
        }
    }
    // A temporary tracklet is deleted on leaving MAIN and gets no direction.
    EXPECT_EQ(inTemp[-3]->iDirection, 0);
}

// The direction comes from the centre's shift since the start. For this box a shift of 7 columns
// gives 1 for left or 2 for right. Up to 6 columns the rows decide: 4 for downward, and 3 for
// upward or no movement.
TEST_F(Lists, DirectionOnLeavingMain)
{
    struct Row {
        int32_t dx, dy, dir;
    };
    const Row rows[] = {{-7, 1, 1}, {7, -1, 2}, {-6, 1, 4}, {6, -1, 3}, {0, 0, 3}, {1, 20, 4}};
    for (const Row &r : rows) {
        ST_TBD_TRACKLET &k = Add(main_list(), Det(QV_TBD_TYPE_PERSON, {100, 100, 120, 120}, 11), 4);
        // Only the current centre is moved, so the offsets are the distance from where the
        // tracklet began.
        k.iCx += r.dx;
        k.iCy += r.dy;
        // Below 0.5, so the tracklet leaves MAIN, which is when the direction is set.
        k.fConfidence = 0.2f;
        QV_CMOT_UpdateTrackletListType(h_, &args_);
        ASSERT_EQ(temp_list().stArray.u32Count, 1u);
        EXPECT_EQ(temp_list().pstData[0].iDirection, r.dir) << r.dx << "," << r.dy;
        Clear();
    }
}

// First the MAIN list, where a tracklet outside the region is moved to TEMP after enough calls,
// then the TEMP list, where tracklets are deleted by position and time since leaving MAIN.
TEST_F(Lists, SceneExit)
{
    h_->stRoiArea = Rect(100, 100, 500, 400); // bounding-box height 301
    ST_TBD_TRACKLET &out = Add(main_list(), Det(QV_TBD_TYPE_PERSON, {10, 10, 30, 30}, 11), 3);
    out.iPreID = -2;
    Add(main_list(), Det(QV_TBD_TYPE_PERSON, {10, 10, 30, 30}, 11), -4);
    // The counter grows with each call, not with the frame number, which stays the same here.
    // Eight calls outside are tolerated and the ninth moves the tracklet.
    for (int32_t frame = 1; frame <= 9; ++frame) {
        QV_CMOT_CheckTrackletListOutScene(h_, &args_);
        EXPECT_EQ(main_list().stArray.u32Count, frame < 9 ? 2u : 1u) << frame;
    }
    EXPECT_EQ(main_list().pstData[0].iTrackID, -4) << "no confirmed identity yet: never counted";
    EXPECT_EQ(main_list().pstData[0].iOutSceneCnt, 0);
    ASSERT_EQ(temp_list().stArray.u32Count, 1u);
    EXPECT_EQ(temp_list().pstData[0].iTrackID, 3);
    EXPECT_EQ(temp_list().pstData[0].iOutSceneCnt, 9);
    Clear();

    const int32_t V = QV_TBD_TYPE_VEHICLE, P = QV_TBD_TYPE_PERSON;
    struct Row {
        const char *what;
        int32_t type;
        ST_TBD_RECT box;
        ST_IVS_POINT body;
        int32_t rise;
        uint32_t away;
        int32_t deleted;
    };
    const ST_TBD_RECT outside = {10, 10, 30, 30};
    const ST_TBD_RECT onEdge = {450, 200, 550, 260}; // right corners out
    // A person is judged by its body point, so one with the body inside stays even after 60
    // frames. For a vehicle on the edge both limits must be passed: more than 60 rows from its
    // start and more than 20 frames away. A vehicle fully inside stays however far it has
    // travelled.
    const Row rows[] = {
        {"person outside, 5 frames", P, outside, {20, 20}, 0, 5, 0},
        {"person outside, 6 frames", P, outside, {20, 20}, 0, 6, 1},
        {"person with its body inside", P, outside, {200, 200}, 0, 60, 0},
        {"vehicle inside", V, {200, 200, 300, 260}, {0, 0}, 200, 60, 0},
        {"vehicle on the edge, far, 21 frames", V, onEdge, {0, 0}, 61, 21, 1},
        {"vehicle on the edge, far, 20 frames", V, onEdge, {0, 0}, 61, 20, 0},
        {"vehicle on the edge, near", V, onEdge, {0, 0}, 60, 60, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ST_TBD_TRACKLET &k = Add(temp_list(), Det(r.type, r.box, cls_of(r.type)), 5);
        k.iBodyCx = r.body.x;
        k.iBodyCy = r.body.y;
        // Sets the start row back from the present one. The edge box has its centre at row 230, so
        // a rise of 61 means a start at row 169.
        k.sStartCy = static_cast<int16_t>(k.iCy - r.rise);
        k.uiLeaveMainFrame = h_->uiFrame - r.away;
        QV_CMOT_CheckTrackletListOutScene(h_, &args_);
        EXPECT_EQ(k.bDeleted, r.deleted);
        Clear();
    }
}

// Temporary ids in MAIN are replaced by the next number once the tracklet is valid. After 65535
// the numbers go on at 1, not 0. Invalid tracklets, confirmed ids and the TEMP list are passed
// over and use up no number.
TEST_F(Lists, IdentitiesWrapAfter65535)
{
    struct Row {
        bool temp;
        int32_t id, valid, expected;
    };
    const Row rows[] = {
        {false, -4, 1, 65535}, {false, -5, 0, -5}, {false, -6, 1, 1},
        {false, -7, 1, 2},     {false, 12, 1, 12}, {true, -8, 1, -8},
    };
    std::vector<ST_TBD_TRACKLET *> ks;
    for (const Row &r : rows) {
        ST_TBD_TRACKLET &k =
            Add(r.temp ? temp_list() : main_list(), Det(QV_TBD_TYPE_PERSON, {0, 0, 9, 9}, 11), r.id);
        k.bValid = r.valid;
        ks.push_back(&k);
    }
    h_->pstTracker->iNextId = 65535;
    QV_CMOT_UpdateTrackletListID(h_, &args_);
    for (size_t i = 0; i < ks.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        const bool given = rows[i].expected != rows[i].id;
        EXPECT_EQ(ks[i]->iTrackID, rows[i].expected);
        // The old temporary id is kept in iPreID and the frame of the change in uiIdFrame; both
        // stay 0 where no id was given.
        EXPECT_EQ(ks[i]->iPreID, given ? rows[i].id : 0);
        EXPECT_EQ(ks[i]->uiIdFrame, given ? h_->uiFrame : 0u);
    }
    // 65535, 1 and 2 were handed out, so 3 is next.
    EXPECT_EQ(h_->pstTracker->iNextId, 3);
}

using Riders = Work;

// Positions are expressed in 128ths of box a, cut toward zero. In the first row the left edge is
// 10 / 100 * 128 = 12.8, giving 12, and the top is -20 / 200 * 128, giving -12.
TEST_F(Riders, RelativePosition)
{
    struct Row {
        ST_TBD_RECT a, b;
        uint32_t ret;
        int32_t pos[4];
    };
    // In the second row the left edge would be -64 and is raised to 0, while 192 and 160 at the
    // right and bottom are lowered to 128. The top may stay negative, as the first row shows. A
    // box a without width or height is an error and leaves the output as it was.
    const Row rows[] = {
        {{100, 100, 200, 300}, {110, 80, 190, 250}, 0, {12, -12, 115, 96}},
        {{100, 100, 200, 300}, {50, 150, 250, 350}, 0, {0, 32, 128, 128}},
        {{100, 100, 100, 300}, {110, 80, 190, 250}, QV_MOT_ERR_VALUE, {7, 7, 7, 7}},
        {{100, 100, 200, 100}, {110, 80, 190, 250}, QV_MOT_ERR_VALUE, {7, 7, 7, 7}},
    };
    for (const Row &r : rows) {
        int32_t pos[4] = {7, 7, 7, 7};
        EXPECT_EQ(QV_CMOT_CalculCycPos(r.a.left, r.a.top, r.a.right, r.a.bottom, r.b.left, r.b.top, r.b.right,
                                       r.b.bottom, pos),
                  r.ret);
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(pos[j], r.pos[j]) << r.a.right << " " << j;
    }
}

// A rider who overlaps a used slot enough refreshes it; otherwise the first free slot is taken at
// confidence 0.5. With all ten slots in use the rider is dropped.
TEST_F(Riders, Slots)
{
    ST_TBD_DETRECT rider = Det(QV_TBD_TYPE_PERSON, {0, 0, 80, 100}, 10); // position (0, 0, 80, 100)
    struct Row {
        const char *what;
        int32_t used; // bit per slot, positions (0, 0, 10, 10) at confidence 0.7
        int32_t slot0Right;
        int32_t changed; // slot taken or refreshed; -1 none
        float conf;
        int32_t num;
    };
    // Slot 0 at 100 by 100 against the rider's 80 by 100 gives an IoU of 8000 / 10000 = 0.8, and
    // the new confidence is sqrt((0.8 + 0.7) / 2), about 0.866. The mask 0x5 marks slots 0 and 2,
    // so slot 1 is the first free one.
    const Row rows[] = {
        {"first rider", 0, 10, 0, 0.5f, 1},
        {"IoU 0.8 refreshes", 1, 100, 0, std::sqrt((0.8f + 0.7f) / 2), 1},
        {"first free slot", 0x5, 10, 1, 0.5f, 3},
        {"all ten used", 0x3ff, 10, -1, 0.0f, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ST_TBD_TRACKLET k;
        memset(&k, 0, sizeof k);
        // With the box running from 0 to 128, one pixel is one position unit and the rider's box
        // is its own position.
        k.iRight = 128;
        k.iBottom = 128;
        for (int32_t s = 0; s < QV_TBD_MAX_CYCLIST; ++s) {
            if ((r.used >> s & 1) == 0)
                continue;
            k.abCyclistUsed[s] = 1;
            k.afCyclistConf[s] = 0.7f;
            // The small default of 10 by 10 covers only 100 of the rider's 8000 units, too little
            // to count as the same rider.
            const int32_t pos[4] = {0, 0, s == 0 ? r.slot0Right : 10, s == 0 ? 100 : 10};
            memcpy(k.astCyclistPos[s], pos, sizeof pos);
            k.iCyclistNum++;
        }
        const ST_TBD_TRACKLET before = k;
        QV_CMOT_UpdateCyclistInfo(&rider, &k);
        EXPECT_EQ(k.iCyclistNum, r.num);
        for (int32_t s = 0; s < QV_TBD_MAX_CYCLIST; ++s) {
            SCOPED_TRACE(s);
            // Every other slot must keep its position and confidence and must not be marked as
            // updated.
            if (s != r.changed) {
                EXPECT_EQ(memcmp(k.astCyclistPos[s], before.astCyclistPos[s], sizeof k.astCyclistPos[s]), 0);
                EXPECT_EQ(k.afCyclistConf[s], before.afCyclistConf[s]);
                EXPECT_EQ(k.abCyclistUpdated[s], 0);
                continue;
            }
            EXPECT_EQ(k.astCyclistPos[s][2], 80);
            EXPECT_EQ(k.astCyclistPos[s][3], 100);
            EXPECT_FLOAT_EQ(k.afCyclistConf[s], r.conf);
            EXPECT_EQ(k.abCyclistUsed[s], 1);
            EXPECT_EQ(k.abCyclistUpdated[s], 1);
        }
    }
}

// Two non-motors with the same box, one in each list, compete for the same rider candidates. Slots
// without a matching rider lose confidence, faster in TEMP than in MAIN.
TEST_F(Riders, AssociationAndDecay)
{
    const ST_TBD_RECT box = {100, 100, 200, 300};
    ST_TBD_TRACKLET &m = Add(main_list(), Det(QV_TBD_TYPE_NONMOTOR, box, 9), 1);
    ST_TBD_TRACKLET &t = Add(temp_list(), Det(QV_TBD_TYPE_NONMOTOR, box, 9), 2);
    for (ST_TBD_TRACKLET *k : {&m, &t}) {
        k->iCyclistNum = 1;
        k->abCyclistUsed[0] = 1;
        k->afCyclistConf[0] = 0.6f;
        // A position that overlaps the coming candidate too little, so slot 0 is never refreshed
        // and only decays.
        const int32_t far[4] = {0, 0, 10, 10};
        memcpy(k->astCyclistPos[0], far, sizeof far);
    }
    h_->iNmvNum = 2;
    h_->astNmv[0] = Det(QV_TBD_TYPE_PERSON, {150, 100, 260, 300}, 10); // half outside
    h_->astNmv[1] = Det(QV_TBD_TYPE_PERSON, {110, 80, 190, 250}, 10);

    h_->iDetNum = 0;
    QV_CMOT_NMVAssociation(h_);
    EXPECT_EQ(m.afCyclistConf[0], 0.6f) << "no detections, no change";

    // Only the count matters here: with no detections in the frame the call leaves riders and
    // confidences alone.
    h_->iDetNum = 1;
    QV_CMOT_NMVAssociation(h_);
    EXPECT_EQ(h_->astNmv[0].bMatched, 0);
    EXPECT_EQ(h_->astNmv[1].bMatched, 1);
    EXPECT_EQ(m.iCyclistNum, 2);
    EXPECT_EQ(m.abCyclistUpdated[1], 1);
    // A miss leaves 0.9 of the confidence in MAIN, 0.6 to 0.54, and 0.85 in TEMP, 0.6 to 0.51.
    EXPECT_NEAR(m.afCyclistConf[0], 0.54f, 1e-6);
    EXPECT_EQ(t.iCyclistNum, 1) << "the MAIN tracklet took the candidate";
    EXPECT_NEAR(t.afCyclistConf[0], 0.51f, 1e-6);

    // The candidate is still marked as matched and is not taken again, so everything decays: 0.54
    // to 0.486 and the new slot's 0.5 to 0.45 in MAIN, 0.51 to 0.4335 in TEMP. All are below 0.5,
    // which frees the slots.
    QV_CMOT_NMVAssociation(h_);
    EXPECT_EQ(m.iCyclistNum, 0);
    EXPECT_EQ(m.abCyclistUsed[0], 0);
    EXPECT_EQ(m.afCyclistConf[0], 0.0f);
    EXPECT_EQ(m.abCyclistUsed[1], 0);
    EXPECT_EQ(t.iCyclistNum, 0);
}

// Links are kept on both sides. A person counts every non-motor it meets in its own list, but is
// entered in the table of only one non-motor, and in scene 6 in none.
TEST_F(Riders, PersonLinks)
{
    const ST_TBD_RECT box = {100, 100, 200, 300};
    for (int32_t scene : {0, 6}) {
        SCOPED_TRACE(scene);
        h_->iSceneType = scene;
        ST_TBD_TRACKLET &p = Add(main_list(), Det(QV_TBD_TYPE_PERSON, box, 11), 7);
        p.uiIdFrame = 40;
        ST_TBD_TRACKLET &n1 = Add(main_list(), Det(QV_TBD_TYPE_NONMOTOR, box, 9), 3);
        ST_TBD_TRACKLET &n2 = Add(main_list(), Det(QV_TBD_TYPE_NONMOTOR, box, 9), 4);
        ST_TBD_TRACKLET &tp = Add(temp_list(), Det(QV_TBD_TYPE_PERSON, box, 11), 8);
        // Differs from the frames used below, which shows that a TEMP person's check frame is not
        // renewed.
        tp.uiLinkCheckFrame = 42;
        ST_TBD_TRACKLET &tn = Add(temp_list(), Det(QV_TBD_TYPE_NONMOTOR, box, 9), 5);
        for (uint32_t frame : {100u, 101u}) {
            h_->uiFrame = frame;
            QV_CMOT_AssociateHumanWithNMV(h_);
        }
        const bool tables = scene == 0;
        EXPECT_EQ(p.iPersonFrameCnt, 2);
        EXPECT_EQ(p.uiLinkCheckFrame, 101u);
        for (int32_t j = 0; j < 2; ++j) {
            // Only ids 3 and 4 from MAIN appear here and id 5 only at the TEMP person, so the
            // lists are not mixed.
            EXPECT_EQ(p.astNmvLink[j].iNmvID, j == 0 ? 3 : 4);
            EXPECT_EQ(p.astNmvLink[j].iCount, 2);
            EXPECT_EQ(p.astNmvLink[j].uiFirstFrame, 100u);
            EXPECT_EQ(p.astNmvLink[j].uiLastFrame, 101u);
        }
        EXPECT_EQ(p.bLinkedToNmv, tables ? 1 : 0);
        const ST_TBD_PERSON_LINK &e = n1.astPersonLink[0];
        EXPECT_EQ(e.iPersonID, tables ? 7 : 0);
        if (tables) {
            EXPECT_EQ(e.iCount, 2);
            EXPECT_EQ(e.uiFirstFrame, 100u);
            EXPECT_EQ(e.uiLastFrame, 101u);
            EXPECT_EQ(e.uiPersonIdFrame, 40u);
            EXPECT_EQ(e.uiLastSeenFrame, 101u);
        }
        EXPECT_EQ(n2.astPersonLink[0].iPersonID, 0) << "a linked person joins no second table";

        EXPECT_EQ(tp.uiLinkCheckFrame, 42u);
        EXPECT_EQ(tp.astNmvLink[0].iNmvID, 5);
        EXPECT_EQ(tp.astNmvLink[0].iCount, 2);
        EXPECT_EQ(tp.astNmvLink[0].uiFirstFrame, 0u);
        EXPECT_EQ(tp.astNmvLink[0].uiLastFrame, 0u);
        EXPECT_EQ(tn.astPersonLink[0].iPersonID, tables ? 8 : 0);
        // The last-seen frame is the person's own check frame: 101 in MAIN, where it is renewed,
        // and the old 42 in TEMP.
        EXPECT_EQ(tn.astPersonLink[0].uiLastSeenFrame, tables ? 42u : 0u);
        Clear();
    }
}

// Vote i belongs to class i + 1, and the class with the most votes wins. At 2 to 2 the lower class
// wins, unless the last detection was of class 2. Without votes, or with a temporary id, the class
// stays as it was.
TEST_F(Riders, VehicleClassVotes)
{
    struct Row {
        int32_t id;
        int32_t votes[5];
        int32_t last;
        int32_t before;
        int32_t after;
    };
    const Row rows[] = {
        {1, {2, 2, 0, 0, 0}, 0, 4, 1}, {1, {2, 3, 0, 0, 0}, 0, 4, 2}, {1, {2, 2, 0, 0, 0}, 2, 4, 2},
        {1, {0, 0, 0, 0, 1}, 5, 1, 5}, {1, {0, 0, 0, 0, 0}, 9, 4, 4}, {-1, {0, 5, 0, 0, 0}, 2, 4, 4},
    };
    for (const Row &r : rows) {
        ST_TBD_TRACKLET &k = Add(temp_list(), Det(QV_TBD_TYPE_VEHICLE, {0, 0, 9, 9}, 1), r.id);
        memcpy(k.aiVehicleClassVotes, r.votes, sizeof r.votes);
        k.enLastDetClass = r.last;
        k.enDetailClass = r.before;
        QV_CMOT_VeichleDetailClass(h_);
        EXPECT_EQ(k.enDetailClass, r.after) << r.votes[0] << r.votes[1] << " last " << r.last;
        Clear();
    }
}

} // namespace
