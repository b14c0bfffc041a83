// ALL tracking stage: thresholds and tracker arguments, the tracking records
// of hand-built tracker outputs, and the Mot thread on the real tracker with
// the channel's rings.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "hwk_builder.h"
#include "init_text.h"
#include "iss_test_util.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mot_targets.h"
#include "mdl_test_util.h"
#include "model_env.h"
#include "plat_test.h"
#include "qv_all_alg.h"
#include "qv_ipc_global.h"
#include "qv_ivs_memory.h"
#include "qv_ipc_stage_kit.h"

using qvtest::LogCapture;

namespace
{

using isstest::kWait;

// ---- thresholds ----

TEST(AllMotThresh, WordsAndNullRecord)
{
    // Every byte starts as 0xFF, so a word the call left alone reads as -1 or as a NaN. Neither
    // equals an expected value, so the comparisons also prove that each word was written.
    ST_MOT_THRESHOLD t;
    std::memset(&t, 0xFF, sizeof t);
    ASSERT_EQ(QV_ALL_Mot_GetThresh(&t), 0u);
    // Pairs of word index and value. Together with the float table below they cover words 0 to 16
    // without a gap; a new word needs a row in the table of its type.
    const int32_t ints[][2] = {{0, 20}, {1, 10}, {7, 2}, {14, 3}};
    for (const auto &w : ints)
        EXPECT_EQ(t.astWord[w[0]].iVal, w[1]) << w[0];
    // The index shares a float array with its value and is cast back for the lookup. This is exact
    // for such small whole numbers.
    const float floats[][2] = {{2, 0.3f},  {3, 0.4f},   {4, 0.4f},  {5, 0.25f},  {6, 0.4f},
                               {8, 0.7f},  {9, 0.4f},   {10, 0.6f}, {11, 0.65f}, {12, 0.5f},
                               {13, 0.4f}, {15, 0.82f}, {16, 0.8f}};
    for (const auto &w : floats)
        EXPECT_EQ(t.astWord[static_cast<int>(w[0])].fVal, w[1]) << w[0];
    LogCapture cap(1);
    EXPECT_EQ(QV_ALL_Mot_GetThresh(nullptr), 0x8000011u);
    EXPECT_TRUE(LogCapture::has("ALL_Mot_GetThresh, Threshold is null error"));
}

// ---- tracking records of the tracker output ----

using mottest::entry;
using mottest::parked;
using mottest::tgt;

// The contexts and nodes come from calloc, so they must go back through free; delete would not
// match that allocation.
struct FreeDeleter {
    void operator()(void *p) const
    {
        free(p);
    }
};

// Runs the conversion alone, without a tracker or a thread. A test appends targets and key-frame
// entries, calls conv() and reads the work node through rec().
class AllMotConv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Zeroed memory matters twice: both target counts start at 0, so add() fills from index 0,
        // and a field that nothing sets can be expected to be 0.
        mot_.reset(static_cast<ST_ALL_MOT_CTX *>(calloc(1, sizeof(ST_ALL_MOT_CTX))));
        kf_.reset(static_cast<ST_KEYFRAME_CTX *>(calloc(1, sizeof(ST_KEYFRAME_CTX))));
    }
    void add(const ST_MOT_TARGET &t)
    {
        // Appends at the current count without a limit, so a test must stay within the output
        // array. The position also counts: key-frame entries refer to a target by its index.
        ST_MOT_OUTPUT &o = mot_->stOutput;
        o.astTarget[o.uiTargetNum++] = t;
    }
    void add(const ST_KEYFRAME_OUT_TARGET &e)
    {
        ST_KEYFRAME_OUTPUT &o = kf_->stOutput;
        o.astTarget[o.uiTargetNum++] = e;
    }
    // A tracker input record at i with a face box (tracking space).
    void input_face(uint32_t i, uint32_t bFaceValid)
    {
        ST_DL_DET_RES_BOX &r = mot_->stInput.astDetResBox[i];
        // The left edge depends on i while the other edges are fixed, so the x1 of a converted
        // face shows which input record it was taken from.
        r.stFace.left = 20 + static_cast<int32_t>(i);
        r.stFace.top = 30;
        r.stFace.right = 50;
        r.stFace.bottom = 70;
        r.bFaceValid = bFaceValid;
    }
    const ST_JFR_TRACK &rec(uint32_t i) const
    {
        // The index counts converted records, not tracker targets: targets that are left out leave
        // no gap. It is meaningful below uiTrackNum after conv().
        return mot_->stWorkNode.satTrackingList[i];
    }
    void conv()
    {
        // 640 x 512 is the size of the tracking space in which the targets and faces are given.
        QV_ALL_MotConvResult(mot_.get(), kf_.get(), 640, 512);
    }

    std::unique_ptr<ST_ALL_MOT_CTX, FreeDeleter> mot_;
    std::unique_ptr<ST_KEYFRAME_CTX, FreeDeleter> kf_;
};

// Five targets go in and three records come out. The negative identities are dropped and the rest
// close up in order, so the car, bike and pedestrian become records 0, 1 and 2.
TEST_F(AllMotConv, RecordFieldsOfTheReportedTargets)
{
    // Target boxes are given as x, y, width and height, while records hold corners: {10, 20, 30,
    // 40} becomes x2 = 10 + 30 = 40 and y2 = 20 + 40 = 60.
    ST_MOT_TARGET car = tgt(5, 1, {10, 20, 30, 40});
    car.enLastDetClass = 2;
    car.bMatched = 1;
    car.iDirection = 3;
    car.iInputIdx = 4;
    car.bFaceCheck = 1;
    car.iHaveFace = 7;
    car.stRiderRect = {5, 5, 5, 5}; // only class 9 carries it
    add(car);
    add(tgt(-1, 1, {0, 0, 20, 20}, false)); // not confirmed
    ST_MOT_TARGET bike = tgt(7, 9, {50, 60, 30, 40});
    bike.enClass = 2;
    bike.stRiderRect = {1, 2, 3, 4};
    bike.bPersonClassFlag = 1;
    bike.bPersonClassChanged = 1;
    for (int32_t k = 0; k < QV_JFR_LINK_NUM; ++k)
        bike.aiLinkedPersonID[k] = 40 + k;
    add(bike);
    add(tgt(-3, 1, {0, 0, 20, 20})); // temporary identity
    ST_MOT_TARGET ped = tgt(13, 11, {70, 80, 20, 50});
    ped.enClass = 4;
    ped.stMainRect = {75, 80, 10, 10}; // tracked by its head
    ped.aiLinkedPersonID[0] = 99;      // linked persons belong to non-motor targets
    add(ped);

    conv();
    ASSERT_EQ(mot_->stWorkNode.uiTrackNum, 3u);
    const ST_JFR_TRACK &c = rec(0);
    EXPECT_EQ(c.iTrackID, 5u);
    EXPECT_EQ(c.enTrackType, 1u);
    EXPECT_EQ(c.iClassSub, 2u);
    EXPECT_EQ(c.stTrackRect.x1, 10);
    EXPECT_EQ(c.stTrackRect.y1, 20);
    EXPECT_EQ(c.stTrackRect.x2, 40);
    EXPECT_EQ(c.stTrackRect.y2, 60);
    // Had the car's rider box been converted, x2 would be 5 + 5 = 10.
    EXPECT_EQ(c.stRiderRect.x2, 0);
    EXPECT_EQ(c.bDetRect, 1u);
    EXPECT_EQ(c.iDetIndex, 4u);
    EXPECT_EQ(c.iHaveFace, 7u);
    EXPECT_EQ(c.bFaceCheck, 1u);
    EXPECT_EQ(c.iDirection, 3u);
    EXPECT_EQ(c.bStatic, 0u);
    EXPECT_EQ(c.bEnd, 0u);
    const ST_JFR_TRACK &b = rec(1);
    EXPECT_EQ(b.iTrackID, 7u);
    // The rider box {1, 2, 3, 4} is turned into corners like the main box: x2 = 1 + 3 = 4 and y2 =
    // 2 + 4 = 6.
    EXPECT_EQ(b.stRiderRect.x1, 1);
    EXPECT_EQ(b.stRiderRect.y1, 2);
    EXPECT_EQ(b.stRiderRect.x2, 4);
    EXPECT_EQ(b.stRiderRect.y2, 6);
    EXPECT_EQ(b.bRiderVote, 1u);
    EXPECT_EQ(b.bClassSwitch, 1u);
    // The bike was not marked as matched in this frame, unlike the car, so its box does not count
    // as detected.
    EXPECT_EQ(b.bDetRect, 0u);
    for (int32_t k = 0; k < QV_JFR_LINK_NUM; ++k)
        EXPECT_EQ(b.aiLinkID[k], 40 + k) << k;
    EXPECT_EQ(rec(2).iTrackID, 13u);
    // The 99 set on the pedestrian must not appear here, because links are copied for class 9 and
    // not for class 11.
    EXPECT_EQ(rec(2).aiLinkID[0], 0);
    // {70, 80, 20, 50} gives the corners 70, 80, 90, 130. Taking the head box instead would give
    // 75, 80, 85, 90.
    const ST_JFR_CORNERS &p = rec(2).stTrackRect;
    EXPECT_EQ((std::vector<int16_t>{p.x1, p.y1, p.x2, p.y2}), (std::vector<int16_t>{70, 80, 90, 130}))
        << "the body box, not the head";
}

// The face box of a record comes from the tracker input record that the
// target was matched to in this frame.
TEST_F(AllMotConv, FaceOfTheMatchedInputRecord)
{
    struct Row {
        const char *name;
        uint32_t faceValid; // of the input record
        int32_t haveFace;
        int32_t matched;
        int32_t inputIdx;
        uint32_t detNum; // of the tracker input
        bool face;
    };
    // The first row meets every condition and each row without a face breaks one of them. The last
    // two rows report 60 detections, so there the size of the record array is the limit: index 49
    // is accepted and 50 is refused although it is below the count.
    const Row rows[] = {
        {"all set", 1, 1, 1, 2, 3, true},
        {"input record without face", 0, 1, 1, 2, 3, false},
        {"target without face", 1, 0, 1, 2, 3, false},
        {"only predicted", 1, 1, 0, 2, 3, false},
        {"index past the input", 1, 1, 1, 3, 3, false},
        {"negative index", 1, 1, 1, -1, 3, false},
        {"last of the tracker's records", 1, 1, 1, 49, 60, true},
        {"past the tracker's records", 1, 1, 1, 50, 60, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        mot_->stInput.uiDetNum = r.detNum;
        // Faces are written to all the records, so a wrong index check would show up as a face in
        // the result and not pass by chance on an empty record.
        for (uint32_t i = 0; i < QV_MOT_MAX_TGT; ++i)
            input_face(i, r.faceValid); // faces also beyond the input's count
        // The contexts are shared by the rows and add() appends, so without this reset the target
        // of the first row would stay at record 0.
        mot_->stOutput.uiTargetNum = 0;
        ST_MOT_TARGET t = tgt(3, 11, {10, 10, 60, 120});
        t.iHaveFace = r.haveFace;
        t.bMatched = r.matched;
        t.iInputIdx = r.inputIdx;
        add(t);
        conv();
        ASSERT_EQ(mot_->stWorkNode.uiTrackNum, 1u);
        const ST_JFR_TRACK &p = rec(0);
        EXPECT_EQ(p.bHasFace, r.face ? 1u : 0u);
        if (r.face) {
            // For input index 2 the left edge is 22, and for index 49 it is 69.
            EXPECT_EQ(p.stFaceRect.x1, 20 + r.inputIdx);
            EXPECT_EQ(p.stFaceRect.y1, 30);
            EXPECT_EQ(p.stFaceRect.x2, 50);
            EXPECT_EQ(p.stFaceRect.y2, 70);
        } else {
            // The OR is 0 only when all four corners are 0. Record 0 is reused from row to row, so
            // this also shows that the face of an earlier row was cleared.
            EXPECT_EQ(p.stFaceRect.x1 | p.stFaceRect.y1 | p.stFaceRect.x2 | p.stFaceRect.y2, 0);
        }
    }
}

// An entry is merged only if its index names an existing record and its identity equals that
// record's. The entries below meet or miss these two conditions separately.
TEST_F(AllMotConv, KeyFrameWordsMergedByIndexAndIdentity)
{
    // The order of these calls fixes the indexes used by entry(): identities 5, 7, 9, 10, 11, 12
    // and 14 sit at indexes 0 to 6.
    add(tgt(5, 1, {10, 20, 30, 40}));
    add(tgt(7, 9, {50, 60, 30, 40}));
    add(parked(9, 1));
    add(parked(10, 5));
    add(parked(11, 9));
    add(parked(12, 11));
    add(parked(14, 2)); // parked without a key-frame entry

    ST_KEYFRAME_OUT_TARGET e0 = entry(0, 5);
    e0.bKeyFrameUpdated = 1;
    e0.bSnapTaken = 1;
    e0.stSnap.uiSnapReady = 1;
    // 0.75 has an exact binary form, so the widened value can be compared with the double in the
    // record.
    e0.fSnapScore = 0.75f;
    e0.stKeyFrame.astKeyFrame[0].fScore = 0.1f;
    e0.stKeyFrame.astKeyFrame[1].fScore = 0.2f;
    e0.stKeyFrame.astKeyFrame[2].fScore = 0.3f;
    e0.stKeyFrame.uiLatestIdx = 2;
    add(e0);
    ST_KEYFRAME_OUT_TARGET e1 = entry(1, 7);
    e1.stKeyFrame.bEnded = 1;
    add(e1);
    // The index is right but the identity is not. Merging this entry would end record 0 and take
    // back its snapshot flag, which the checks on that record would notice.
    ST_KEYFRAME_OUT_TARGET wrongId = entry(0, 99);
    wrongId.stKeyFrame.bEnded = 1;
    wrongId.bSnapTaken = 0;
    add(wrongId);
    // Identity 5 exists, so the negative index alone has to keep this entry out.
    add(entry(-1, 5));
    // Indexes 2 to 5 get identities 9 to 12, which are the parked targets at those places. None of
    // these entries is marked as ended.
    for (int32_t i = 2; i < 6; ++i)
        add(entry(i, 7 + i));
    add(entry(12, 5)); // past the records

    conv();
    ASSERT_EQ(mot_->stWorkNode.uiTrackNum, 7u);
    const ST_JFR_TRACK &c = rec(0);
    EXPECT_EQ(c.bVtrKey, 1u);
    EXPECT_EQ(c.bLprKey, 1u) << "the entry with another identity left it";
    EXPECT_EQ(c.bLprReady, 1u);
    EXPECT_EQ(c.bEnd, 0u);
    EXPECT_DOUBLE_EQ(c.dKeyConf, static_cast<double>(0.75f));
    EXPECT_FLOAT_EQ(c.afFrameConf[0], 0.1f);
    EXPECT_FLOAT_EQ(c.afFrameConf[2], 0.3f);
    EXPECT_EQ(c.iBestFrame, 2);
    EXPECT_EQ(rec(1).bEnd, 1u);
    EXPECT_EQ(rec(1).bVtrKey, 0u);
    // Parked: vehicles are ready at once, others only when their key frames end.
    const uint32_t wantEnd[] = {1, 1, 0, 0, 0};
    // Records 2 and 3 are parked vehicles of classes 1 and 5 and end at once. Classes 9 and 11
    // wait for their key frames. The last one is of class 2 but has no key-frame entry, so it does
    // not end either.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rec(2 + i).bStatic, 1u) << i;
        EXPECT_EQ(rec(2 + i).bEnd, wantEnd[i]) << i;
    }
}

// 35 reportable targets, 5 of them key-frame ready: the node holds those 5
// first, then the first 25 of the others.
TEST_F(AllMotConv, ReadyRecordsFirstInTheNode)
{
    // These are target indexes; the identity is 100 plus the index. 30 and 34 lie beyond the first
    // 30 records, so they reach the node only if ready records are moved to the front.
    const int32_t ready[] = {3, 10, 17, 30, 34};
    for (int32_t i = 0; i < 35; ++i)
        add(tgt(100 + i, 1, {static_cast<int16_t>(i * 10), 10, 20, 20}));
    for (int32_t i : ready) {
        ST_KEYFRAME_OUT_TARGET e = entry(i, 100 + i);
        e.stKeyFrame.bEnded = 1;
        add(e);
    }
    conv();
    ASSERT_EQ(mot_->stWorkNode.uiTrackNum, 35u);
    std::unique_ptr<ST_MOT2REC, FreeDeleter> node(static_cast<ST_MOT2REC *>(calloc(1, sizeof(ST_MOT2REC))));
    // Conversion keeps all 35 records in tracker order; this separate step chooses and orders the
    // ones that fit into a node.
    QV_IPC_MotOrderTracks(node.get(), mot_->stWorkNode.satTrackingList, mot_->stWorkNode.uiTrackNum);
    ASSERT_EQ(node->uiTrackNum, 30u);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < node->uiTrackNum; ++i)
        ids.push_back(node->satTrackingList[i].iTrackID);
    std::vector<uint32_t> want = {103, 110, 117, 130, 134};
    // With 5 ready records in front, 25 places are left. They go to 100 to 127 without 103, 110
    // and 117, so the loop ends before it reaches 130 and 134 and need not skip them.
    for (uint32_t i = 100; want.size() < 30; ++i) {
        if (i != 103 && i != 110 && i != 117)
            want.push_back(i);
    }
    EXPECT_EQ(ids, want);
}

// ---- creation and the Mot thread ----

using isstest::g_rec;
using isstest::Recorder;
using isstest::Seen;

// The face re-identification model the tracker loads: 64 x 128 crops to
// 256 values.
hwk::Builder reid_model()
{
    // The output is constant, so every crop gives the same feature whatever the picture shows.
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
        .Dst(hwk::kTypeS32, 256, 1, 1, "fea", hwk::Gen::Const(hwk::kOne));
    return b;
}

const ST_IPC_MEM_WORDS kWords = {"Mem_PV", "Men_PV", "QV_ALL_Mem_Yolo_Release", "Dfx_PV"};

// A channel of type 0 with its rings and the model service, without the
// other stages: the test feeds Det-to-Mot and takes Mot-to-Rec itself.
class AllMotChn : public ::testing::Test
{
  protected:
    // The library starts first and the live blocks and models are counted after it. The counts are
    // thus the state that each test has to return to, without what the library itself holds.
    void SetUp() override
    {
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        dir_.Write(reid_model(), "st.wk");
        path_ = dir_.Path("");
        // The channel takes a plain function as its callback, which finds the recorder through
        // this pointer. It must be set before the Mot thread can run.
        g_rec = &rec_;
        QV_IPC_HANDLE &c = chn_.c;
        // The ring locks and conditions are set up here by hand, as the test stands in for the
        // stages on both sides of tracking.
        pthread_mutex_init(&c.stDet2MotLock, nullptr);
        pthread_cond_init(&c.stDet2MotCond, nullptr);
        pthread_mutex_init(&c.stMot2RecLock, nullptr);
        pthread_cond_init(&c.stMot2RecCond, nullptr);
        c.iMotMaxTrackNum = 30;
        c.iMotMaxTrackNumDefault = 30;
        // DeleteFinishesWaitingFrames relies on room for five unread Det-to-Mot nodes, and
        // RecBacklogIsLogged on room for 22 untaken Mot-to-Rec nodes.
        c.DetBufNum = 2;
        c.Det2MotNum = 10;
        c.Mot2RecNum = 30;
        c.pFun = Recorder::fxn;
        c.stChannelMotFxnlist = {QV_ALL_Mot_Create, QV_ALL_Mot_Process, QV_ALL_Mot_GetThresh, QV_ALL_Mot_Del};
        src_ = frame_.image();
        shortImg_ = src_;
        // One byte of offset gives the short image its own address without a second frame, so a
        // test can tell whether the two images were swapped on the way.
        shortImg_.pucImageData = src_.pucImageData + 1;
        // The address of outs_[frame] identifies a frame in callbacks and nodes. Frame numbers
        // must stay below 64, and the vector must not grow afterwards or the addresses would
        // change.
        outs_.resize(64);
    }
    // The order matters: the delete ends the Mot thread before the rings it reads, their locks and
    // the recorder go away. The counts are compared while the library is still up, as they were
    // taken.
    void TearDown() override
    {
        QV_IPC_HANDLE &c = chn_.c;
        // Some tests have already deleted the context or never got one, so this call must also
        // work on a channel with empty handles.
        QV_ALL_Mot_Del(&c);
        EXPECT_EQ(c.pMotHandle, nullptr);
        EXPECT_EQ(c.pstKeyFrameCtx, nullptr);
        (void)QV_IPC_MemRelease(&c, &kWords);
        pthread_mutex_destroy(&c.stDet2MotLock);
        pthread_cond_destroy(&c.stDet2MotCond);
        pthread_mutex_destroy(&c.stMot2RecLock);
        pthread_cond_destroy(&c.stMot2RecCond);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        g_rec = nullptr;
    }
    ST_ALL_MOT_CTX *mot()
    {
        // The channel holds an untyped handle. The result is null before create() and after a
        // delete, so tests check it before use where that is in question.
        return reinterpret_cast<ST_ALL_MOT_CTX *>(chn_.c.pMotHandle);
    }
    uint32_t create(const char *path = nullptr)
    {
        // The tracker is created with the default thresholds that the first test pins down.
        // Without a path it gets the directory that holds the written model.
        ST_MOT_THRESHOLD t;
        EXPECT_EQ(QV_ALL_Mot_GetThresh(&t), 0u);
        return QV_ALL_Mot_Create(&chn_.c, &t, path != nullptr ? path : path_.c_str());
    }
    void rings()
    {
        // The node counts of the channel are used here, so a test that wants a shorter ring must
        // set its count before calling this.
        ASSERT_EQ(QV_IPC_MemCreate(&chn_.c, &kWords, QV_IPC_RING_MOT2REC), 0u);
    }
    // One Det-to-Mot node, as the Det stage sends it.
    void send(uint32_t frame, uint32_t bDet, const std::vector<ST_DL_DET_RES_BOX> &boxes = {})
    {
        QV_IPC_HANDLE &c = chn_.c;
        // The lock is held from finding the tail until bReady is set, so the Mot thread cannot see
        // a half-filled node.
        pthread_mutex_lock(&c.stDet2MotLock);
        ST_DET2MOT *node = QV_JFR_GetDet2MotListTail(&c);
        ASSERT_NE(node, nullptr);
        node->uiFrameIndex = frame;
        node->bDet = bDet;
        node->uiBoxNum = static_cast<uint32_t>(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            node->astDetResBoxList[i] = boxes[i];
        node->DL_Src = src_;
        node->DL_Src_Short = shortImg_;
        node->iDetWidth = ipctest::kDetW;
        node->iDetHeight = ipctest::kDetH;
        node->pstOutArgs = &outs_[frame];
        // The arrival time is derived from the frame number, so a node can be checked for carrying
        // its own frame's time: 1000 for frame 0 and 1001 for frame 1.
        node->uiArriveTime = 1000 + frame;
        node->pstDfxFrame = nullptr;
        node->bReady = 1;
        pthread_mutex_unlock(&c.stDet2MotLock);
        pthread_cond_signal(&c.stDet2MotCond);
    }
    // Takes the Mot-to-Rec head node as the Rec thread would; false when none is ready.
    bool take(ST_MOT2REC *pstCopy)
    {
        QV_IPC_HANDLE &c = chn_.c;
        // This does not wait for a node, so the tests wait for the frame's callback first.
        pthread_mutex_lock(&c.stMot2RecLock);
        ST_MOT2REC *head = c.pstMot2RecHead;
        const bool ready = head != nullptr && head->bReady == 1;
        if (ready) {
            // The whole node is copied under the lock, since its slot may be refilled once bReady
            // is 0.
            std::memcpy(static_cast<void *>(pstCopy), head, sizeof *pstCopy);
            // Clearing the flag gives the slot back and moving the head keeps the nodes in frame
            // order. Without this step the ring fills up and frames are dropped.
            head->bReady = 0;
            c.pstMot2RecHead = head->pstNext;
        }
        pthread_mutex_unlock(&c.stMot2RecLock);
        return ready;
    }
    // A car in detection pixels moving right with the frame.
    static ST_DL_DET_RES_BOX car(uint32_t frame, int32_t x0 = 300)
    {
        ST_DL_DET_RES_BOX r = {};
        // The car moves 6 pixels per frame at a constant size of 150 x 100, so the left edge is
        // 300 in frame 0 and 306 in frame 1.
        r.stMain.left = x0 + 6 * static_cast<int32_t>(frame);
        r.stMain.top = 200;
        r.stMain.right = r.stMain.left + 150;
        r.stMain.bottom = 300;
        r.stMain.score = 0.9f;
        r.stMain.uiClass = QV_DET_CLASS_MOTOR_1;
        return r;
    }

    std::string text_;
    void *global_ = nullptr;
    // Counts of live media blocks and loaded models taken in SetUp; TearDown and the failed-create
    // test compare against them.
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    qvtest::ModelDir dir_;
    std::string path_;
    ipctest::Channel chn_{0};
    Recorder rec_;
    // Owns the pixels that src_ and shortImg_ point into, so it has to live as long as nodes are
    // in use.
    mdltest::Yuv frame_{ipctest::kSrcW, ipctest::kSrcH, ipctest::kSrcW, true};
    ST_DL_IMAGE src_ = {};
    ST_DL_IMAGE shortImg_ = {};
    std::vector<int> outs_;
};

TEST_F(AllMotChn, ArgumentsOfTheLensSets)
{
    struct Row {
        const char *name;
        int32_t modelType;
        uint32_t traditional;
        bool omni;
    };
    // The omni set needs model type 2 and run mode 0 together. The third row shows that
    // traditional mode falls back to the normal set.
    const Row rows[] = {{"omni lens", 2, 0, true},
                        {"normal lens", 0, 0, false},
                        {"omni lens in traditional mode", 2, 1, false}};
    QV_IPC_GLOBAL_HANDLE *g = QV_IPC_GetGlobalHandle();
    ASSERT_NE(g, nullptr);
    const uint32_t runMode = g->stInitParam.run_mode;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        chn_.c.ModelType = r.modelType;
        g->stInitParam.run_mode = r.traditional;
        const uint32_t ret = create();
        // The run mode belongs to the global handle and not to the channel, so it is put back
        // before an assertion can leave the test.
        g->stInitParam.run_mode = runMode;
        ASSERT_EQ(ret, 0u);
        ASSERT_NE(mot(), nullptr);
        ASSERT_NE(mot()->stMot.pstTracker, nullptr);
        EXPECT_NE(mot()->stMot.stThread.stThread.tid, 0u) << "the Mot thread runs";
        ST_MOT_IN_ARGS a;
        // The arguments are read back from the tracker, so the test sees what it really holds
        // after creation.
        ASSERT_EQ(IQV_MOT_Control(mot()->stMot.pstTracker, &a, QV_MOT_CMD_GET), 0u);
        EXPECT_EQ(a.iCheckedParamA, 20);
        EXPECT_EQ(a.iCheckedParamB, 10);
        EXPECT_EQ(a.sMinObjWidth, 20);
        EXPECT_EQ(a.sMinObjHeight, 20);
        EXPECT_EQ(a.sMaxObjWidth, 300);
        EXPECT_EQ(a.sMaxObjHeight, 300);
        EXPECT_EQ(a.iAssocCountParam, 3);
        // The vehicle, face and human values equal 0.3, 0.25 and 0.4 to the power of 1.5: 0.3 x
        // 0.547723 = 0.164317, 0.25 x 0.5 = 0.125 and 0.4 x 0.632456 = 0.252982. The rounded
        // literals are why two of them are compared with a tolerance.
        EXPECT_NEAR(a.ftVehicleMatchingThreshold, 0.164317f, 1e-6);
        EXPECT_FLOAT_EQ(a.fMatchParamB, 0.4f);
        EXPECT_FLOAT_EQ(a.ftFaceMatchingThreshold, 0.125f);
        EXPECT_NEAR(a.ftHumanMatchingThreshold, 0.252982f, 1e-6);
        EXPECT_FLOAT_EQ(a.ftBikeMatchingThreshold, 0.4f);
        EXPECT_EQ(a.iAssociationCntThreshold, 2);
        EXPECT_FLOAT_EQ(a.ftCarAndVanThreshold, 0.7f);
        EXPECT_FLOAT_EQ(a.ftTruckAndBuggyThreshold, 0.4f);
        EXPECT_FLOAT_EQ(a.ftTricycleMatchingThreshold, 0.6f);
        EXPECT_FLOAT_EQ(a.ftBusThreshold, 0.65f);
        EXPECT_FLOAT_EQ(a.ftBikeThreshold, 0.58f);
        EXPECT_FLOAT_EQ(a.ftHumanThreshold, 0.92f);
        EXPECT_FLOAT_EQ(a.ftRiderThreshold, 0.8f);
        EXPECT_FLOAT_EQ(a.fTrackParamD, 0.82f);
        EXPECT_EQ(a.enSceneType, 0);
        EXPECT_EQ(a.iSceneFlag, 1);
        EXPECT_EQ(a.iMaxTrackTgtNum, 30);
        // The order here must match the tables below, as a failure prints just the index. The lens
        // sets differ in size 2 (6 or 10) and in weights 1, 4 and 5.
        const int32_t sizes[] = {a.iVehicleMinWidth, a.iHumanMinWidth,        a.iHumanCreateMinWidth,
                                 a.iHumanMinHeight,  a.iHumanCreateMinHeight, a.iBikeMinWidth,
                                 a.iBikeMinHeight};
        const int32_t omniSizes[] = {100, 4, 6, 0, 0, 4, 0};
        const int32_t normalSizes[] = {100, 4, 10, 0, 0, 4, 0};
        const float weights[] = {a.aftSnapParam[0], a.aftSnapParam[1], a.aftSnapParam[2], a.aftSnapParam[3],
                                 a.aftSnapParam[4], a.aftSnapParam[5], a.ftCreateMargin};
        const float omniWeights[] = {2.0f, 1.5f, 1.0f, 1.0f, 1.0f, 1.8f, 0.0f};
        const float normalWeights[] = {2.0f, 3.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f};
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(sizes[i], r.omni ? omniSizes[i] : normalSizes[i]) << i;
            EXPECT_FLOAT_EQ(weights[i], r.omni ? omniWeights[i] : normalWeights[i]) << i;
        }
        EXPECT_FLOAT_EQ(a.ftLocalReidMatchRate, 0.612f);
        EXPECT_FLOAT_EQ(a.ftGlobalReidMatchRate, 0.519f);

        const ST_MOT_SYS_PARAM &sys = mot()->stSysParam;
        EXPECT_EQ(std::string(sys.acReidTkModePath), path_ + "/st.wk");
        // This path is filled in although no such file was written. Creation still succeeds, with
        // the matching enable word at 0.
        EXPECT_EQ(std::string(sys.acDeepTrkFeaModePath), path_ + "/kug.wk");
        EXPECT_EQ(sys.bReidTkEnable, 1u);
        EXPECT_EQ(sys.bTricycleAssociation, 1u);
        EXPECT_EQ(sys.bPredictCheck, r.omni ? 1u : 0u);
        // Both words are unsigned and expected to be 0 or 1, so the sum is 0 when neither is
        // enabled.
        EXPECT_EQ(sys.bDeepTrkFeaEnable + sys.bBehIsPedEnable, 0u);
        EXPECT_FLOAT_EQ(mot()->uUserWord.fVal, 0.8f);

        ASSERT_NE(chn_.c.pstKeyFrameCtx, nullptr);
        EXPECT_NE(chn_.c.pstKeyFrameCtx->pstSelector, nullptr);
        EXPECT_EQ(chn_.c.pstKeyFrameCtx->stInArgs.uiSnapMode, 1u);
        EXPECT_FLOAT_EQ(chn_.c.pstKeyFrameCtx->stInArgs.fRefRowRatio, 0.8f);
        // Each row must start from an empty channel. The delete in TearDown then finds nothing
        // left.
        QV_ALL_Mot_Del(&chn_.c);
        EXPECT_EQ(chn_.c.pMotHandle, nullptr);
        EXPECT_EQ(chn_.c.pstKeyFrameCtx, nullptr);
    }
}

// The tracking region is the channel's FACE region in the tracking space
// from the start; an empty one would contain no target.
TEST_F(AllMotChn, TrackingAreasFromTheFaceRegion)
{
    // The shield is set before create() because it has to reach the tracker with the creation
    // itself, with no later control call.
    chn_.c.stAlgCfg.stFaceShield = ipctest::square(0, 0, 96, 51);
    ASSERT_EQ(create(), 0u);
    const ST_MOT_IN_ARGS &a = mot()->stMot.pstTracker->pIVSHandle->stMotInArgs;
    ASSERT_EQ(a.stRoiArea.uiPointNum, 4u);
    // The region was not set by this test, and it covers the whole 640 x 512 tracking space.
    const int16_t roi[4][2] = {{0, 0}, {640, 0}, {640, 512}, {0, 512}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.stRoiArea.astPoint[i].x, roi[i][0]) << i;
        EXPECT_EQ(a.stRoiArea.astPoint[i].y, roi[i][1]) << i;
    }
    ASSERT_EQ(a.stShieldArea.uiPointNum, 4u);
    // Detection x is scaled by 2/3 and y is kept, so the far corner (96, 51) becomes (64, 51).
    EXPECT_EQ(a.stShieldArea.astPoint[2].x, 64);
    EXPECT_EQ(a.stShieldArea.astPoint[2].y, 51);
}

TEST_F(AllMotChn, SixtyTracksCreateWithFifty)
{
    // Too many tracks are cut to the tracker's limit of 50 with a log line, and creation goes on.
    // A count of 0 makes it fail, as the next test shows.
    chn_.c.iMotMaxTrackNum = 60;
    LogCapture cap(1);
    ASSERT_EQ(create(), 0u);
    EXPECT_TRUE(LogCapture::has("NUM ERROR!! Mot_MAX_TGT_NUM:50, INPUT_NUM: 60"));
    ST_MOT_IN_ARGS a;
    ASSERT_EQ(IQV_MOT_Control(mot()->stMot.pstTracker, &a, QV_MOT_CMD_GET), 0u);
    EXPECT_EQ(a.iMaxTrackTgtNum, 50);
}

// A failing create leaves no context, key frames, model or media memory.
TEST_F(AllMotChn, FailedCreateLeavesNothing)
{
    qvtest::ModelDir empty;
    const std::string emptyPath = empty.Path("");
    struct Row {
        const char *name;
        const char *path;
        int32_t tracks;
        const char *line;
    };
    // The second row has a usable model, so its failure comes from the track count alone. Both end
    // in the same log line.
    const Row rows[] = {
        {"no re-identification model", emptyPath.c_str(), 30, "Mot_PV C:0,IQV_MOT_Create err"},
        {"no track", path_.c_str(), 0, "Mot_PV C:0,IQV_MOT_Create err"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        chn_.c.iMotMaxTrackNum = r.tracks;
        LogCapture cap(1);
        EXPECT_NE(create(r.path), 0u);
        EXPECT_TRUE(LogCapture::has(r.line));
        EXPECT_EQ(chn_.c.pMotHandle, nullptr);
        EXPECT_EQ(chn_.c.pstKeyFrameCtx, nullptr);
        // Checked after each row, so a leftover is tied to the row that caused it and not found
        // only in TearDown.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    }
}

TEST_F(AllMotChn, DeleteWithoutTrackingContext)
{
    LogCapture cap(4);
    QV_ALL_Mot_Del(nullptr);
    EXPECT_TRUE(LogCapture::has("QV_ALL_Mot_Del Input Ptr Null"));
    // Key frames of a create that stopped before the tracking context.
    chn_.c.pstKeyFrameCtx = static_cast<ST_KEYFRAME_CTX *>(QV_MALLOC(sizeof(ST_KEYFRAME_CTX)));
    ASSERT_NE(chn_.c.pstKeyFrameCtx, nullptr);
    std::memset(static_cast<void *>(chn_.c.pstKeyFrameCtx), 0, sizeof(ST_KEYFRAME_CTX));
    QV_ALL_Mot_Del(&chn_.c);
    EXPECT_EQ(chn_.c.pstKeyFrameCtx, nullptr);
    // The two lines show that the key frames are released even though the missing tracking context
    // is reported.
    EXPECT_TRUE(LogCapture::has("KeyFrame_ISS C:0,KFDel"));
    EXPECT_TRUE(LogCapture::has("Rec_PV C:0,Mot_Del. pMot is null error"));
}

// A frame without detection still makes a Mot-to-Rec node and a tracking
// callback, on the Mot thread; the node carries the frame's records.
TEST_F(AllMotChn, FrameWithoutDetectionIsHandedOn)
{
    // The rings are made before create() so that they are in place when the Mot thread starts.
    rings();
    ASSERT_EQ(create(), 0u);
    send(0, 0);
    ASSERT_TRUE(rec_.wait_for(1));
    send(1, 1, {car(1)});
    ASSERT_TRUE(rec_.wait_for(2));
    const Seen e = rec_.at(0);
    EXPECT_EQ(e.kind, 0u);
    EXPECT_EQ(e.tp, 0u);
    EXPECT_EQ(e.out, &outs_[0]);
    EXPECT_EQ(e.objNum, 0u);
    // The thread name proves that the callback was made on the Mot thread of channel 0 and not on
    // the sender's.
    EXPECT_EQ(e.thread, "PV_MOT_C_0");

    std::unique_ptr<ST_MOT2REC, FreeDeleter> node(static_cast<ST_MOT2REC *>(calloc(1, sizeof(ST_MOT2REC))));
    ASSERT_TRUE(take(node.get()));
    EXPECT_EQ(node->uiFrameIndex, 0u);
    EXPECT_EQ(node->bDet, 0u);
    EXPECT_EQ(node->uiDetNum, 0u);
    EXPECT_EQ(node->uiTrackNum, 0u);
    EXPECT_EQ(node->pstOutArgs, &outs_[0]);
    EXPECT_EQ(node->DL_Src.pucImageData, src_.pucImageData);
    EXPECT_EQ(node->DL_Src_Short.pucImageData, shortImg_.pucImageData);
    EXPECT_EQ(node->uiArriveTime, 1000u);
    EXPECT_EQ(node->uiSendTime, 0u) << "no callback before the first";
    ASSERT_TRUE(take(node.get()));
    EXPECT_EQ(node->uiFrameIndex, 1u);
    EXPECT_EQ(node->bDet, 1u);
    ASSERT_EQ(node->uiDetNum, 1u);
    // 300 + 6 x 1 = 306. A box scaled to the tracking space would start at 204, so the node keeps
    // the original boxes while the tracker gets scaled ones.
    EXPECT_EQ(node->astDetResBoxList[0].stMain.left, 306) << "detection coordinates";
    EXPECT_EQ(node->DL_Src_Short.pucImageData, shortImg_.pucImageData);
    EXPECT_EQ(node->uiArriveTime, 1001u);
    EXPECT_NE(node->uiSendTime, 0u) << "the end of the first callback";
    // Two frames make exactly two nodes.
    EXPECT_FALSE(take(node.get()));
}

// With the default configuration and no control text ever applied, a
// tracked car is reported, in the callback and in the node.
TEST_F(AllMotChn, TargetsReportedWithoutControl)
{
    rings();
    ASSERT_EQ(create(), 0u);
    std::unique_ptr<ST_MOT2REC, FreeDeleter> node(static_cast<ST_MOT2REC *>(calloc(1, sizeof(ST_MOT2REC))));
    const uint32_t frames = 12;
    // The start values differ on purpose: if no target ever appears, 0 and -1 cannot pass as equal
    // identities.
    uint32_t tracked = 0;
    int64_t reported = -1;
    for (uint32_t f = 0; f < frames; ++f) {
        send(f, 1, {car(f)});
        // Frames go through one at a time, so the callback and the node read in this pass belong
        // to the same frame, and neither ring fills up.
        ASSERT_TRUE(rec_.wait_for(f + 1)) << f;
        ASSERT_TRUE(take(node.get())) << f;
        if (node->uiTrackNum > 0)
            tracked = node->satTrackingList[0].iTrackID;
        const Seen e = rec_.at(f);
        if (!e.objs.empty())
            reported = e.objs[0].iTrackID;
    }
    EXPECT_NE(tracked, 0u);
    EXPECT_EQ(reported, static_cast<int64_t>(tracked));
    // The node still holds the last frame taken, whose single detection explains the index 0
    // below.
    const ST_JFR_TRACK &t = node->satTrackingList[0];
    EXPECT_EQ(t.enTrackType, 1u);
    EXPECT_EQ(t.bDetRect, 1u);
    EXPECT_EQ(t.iDetIndex, 0u);
    // 150 x 100 detection pixels are 100 x 100 in the tracking space.
    EXPECT_NEAR(t.stTrackRect.x2 - t.stTrackRect.x1, 100, 4);
    // The height is not scaled, so it stays at 100, while the width becomes 150 x 2/3 = 100.
    EXPECT_NEAR(t.stTrackRect.y2 - t.stTrackRect.y1, 100, 4);
}

// A person's head and face slots reach the tracker scaled with their flags;
// the face comes back on the person's record in the tracking space.
TEST_F(AllMotChn, PersonFaceThroughTheTracker)
{
    rings();
    ASSERT_EQ(create(), 0u);
    std::unique_ptr<ST_MOT2REC, FreeDeleter> node(static_cast<ST_MOT2REC *>(calloc(1, sizeof(ST_MOT2REC))));
    auto set = [](ST_IPC_BOX *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t cls) {
        b->left = x1;
        b->top = y1;
        b->right = x2;
        b->bottom = y2;
        b->score = 0.95f;
        b->uiClass = cls;
    };
    // The latest record is copied out because the node is overwritten in each pass. An identity of
    // 0 after the loop means that no target was reported.
    ST_JFR_TRACK last = {};
    for (uint32_t f = 0; f < 12; ++f) {
        // Head, face and body shift together by 3 detection pixels per frame, which is 2 in the
        // tracking space.
        const int32_t dx = 3 * static_cast<int32_t>(f);
        ST_DL_DET_RES_BOX p = {};
        set(&p.stMain, 420 + dx, 100, 480 + dx, 400, QV_DET_CLASS_PERSON);
        set(&p.stHead, 432 + dx, 100, 468 + dx, 148, QV_DET_CLASS_HEAD);
        p.bHeadValid = 1;
        set(&p.stFace, 435 + dx, 106, 465 + dx, 142, QV_DET_CLASS_FACE);
        p.bFaceValid = 1;
        send(f, 1, {p});
        ASSERT_TRUE(rec_.wait_for(f + 1)) << f;
        ASSERT_TRUE(take(node.get())) << f;
        if (node->uiTrackNum > 0)
            last = node->satTrackingList[0];
    }
    ASSERT_NE(last.iTrackID, 0u);
    EXPECT_EQ(last.enTrackType, QV_DET_CLASS_PERSON);
    EXPECT_EQ(last.bDetRect, 1u);
    ASSERT_EQ(last.bHasFace, 1u);
    // Frame 11: face 468..498 x 106..142 in detection pixels.
    EXPECT_EQ(last.stFaceRect.x1, 312);
    // Scaling by 2/3 applies to x alone: 468 becomes 312 and 498 becomes 332, while 106 and 142
    // stay as they are.
    EXPECT_EQ(last.stFaceRect.y1, 106);
    EXPECT_EQ(last.stFaceRect.x2, 332);
    EXPECT_EQ(last.stFaceRect.y2, 142);
    // The tracker input still holds frame 11, since no later node was sent. Its head starts at 432
    // + 33 = 465, which becomes 310.
    const ST_DL_DET_RES_BOX &in = mot()->stInput.astDetResBox[0];
    EXPECT_EQ(in.bHeadValid, 1u);
    EXPECT_EQ(in.stHead.left, 310);
}

TEST_F(AllMotChn, FullMotToRecDropsTheFrame)
{
    // The count must be lowered before rings() builds the ring from it.
    chn_.c.Mot2RecNum = 2;
    rings();
    ASSERT_EQ(create(), 0u);
    send(0, 0);
    send(1, 0);
    ASSERT_TRUE(rec_.wait_for(2));
    LogCapture cap(1);
    send(2, 0);
    // A dropped frame makes no callback to wait for, so the log line tells when the Mot thread is
    // done with it.
    ASSERT_TRUE(LogCapture::wait_for("MOT_PV C:0,F:2,Err: MotBuff is full"));
    EXPECT_EQ(rec_.size(), 2u) << "no tracking callback for the dropped frame";
    std::unique_ptr<ST_MOT2REC, FreeDeleter> node(static_cast<ST_MOT2REC *>(calloc(1, sizeof(ST_MOT2REC))));
    // Taking one node frees a slot, and tracking resumes with the next frame. The third callback
    // then belongs to frame 3, as frame 2 is not made up for.
    ASSERT_TRUE(take(node.get()));
    send(3, 0);
    ASSERT_TRUE(rec_.wait_for(3));
    EXPECT_EQ(rec_.at(2).out, &outs_[3]);
}

// Twenty nodes waiting for the Rec thread make every frame log the backlog.
TEST_F(AllMotChn, RecBacklogIsLogged)
{
    rings();
    ASSERT_EQ(create(), 0u);
    LogCapture cap(3);
    // Nothing is taken here, so frame f finds f nodes waiting: 19 at frame 19, which is still
    // quiet, and 20 at frame 20. The 22 nodes stay below the ring size of 30, so no frame is
    // dropped.
    for (uint32_t f = 0; f < 22; ++f) {
        send(f, 0);
        ASSERT_TRUE(rec_.wait_for(f + 1)) << f;
    }
    EXPECT_FALSE(LogCapture::has("MOT_PV C:0,F:19,Rec buffer num reaches 20"));
    EXPECT_TRUE(LogCapture::has("MOT_PV C:0,F:20,Rec buffer num reaches 20"));
    EXPECT_TRUE(LogCapture::has("MOT_PV C:0,F:21,Rec buffer num reaches 20"));
}

// Channel control's clear request is taken by the Mot thread with the next
// node.
TEST_F(AllMotChn, KeyFrameClearRequestIsTaken)
{
    rings();
    ASSERT_EQ(create(), 0u);
    std::unique_ptr<ST_MOT2REC, FreeDeleter> node(static_cast<ST_MOT2REC *>(calloc(1, sizeof(ST_MOT2REC))));
    for (uint32_t f = 0; f < 6; ++f) {
        send(f, 1, {car(f)});
        ASSERT_TRUE(rec_.wait_for(f + 1));
        ASSERT_TRUE(take(node.get()));
    }
    ST_KEYFRAME_CTX *kf = chn_.c.pstKeyFrameCtx;
    // The request is an atomic word because the Mot thread reads it while another thread sets it.
    // That thread resets it to 0 once taken, and a frame without detection is enough for that.
    kf->uiClearRequest.store(1);
    send(6, 0);
    ASSERT_TRUE(rec_.wait_for(7));
    EXPECT_EQ(kf->uiClearRequest.load(), 0u);
}

// A delete while nodes wait lets the thread finish them first.
TEST_F(AllMotChn, DeleteFinishesWaitingFrames)
{
    rings();
    ASSERT_EQ(create(), 0u);
    // The frames are sent without waiting for callbacks, so some may still be queued when the
    // delete begins. Five fit into the ring of 10.
    for (uint32_t f = 0; f < 5; ++f)
        send(f, 1, {car(f)});
    QV_ALL_Mot_Del(&chn_.c);
    EXPECT_EQ(chn_.c.pMotHandle, nullptr);
    // No wait is needed: the delete returns after the Mot thread has finished, so all five
    // callbacks are already recorded, in sending order.
    ASSERT_EQ(rec_.size(), 5u);
    for (uint32_t f = 0; f < 5; ++f)
        EXPECT_EQ(rec_.at(f).out, &outs_[f]) << f;
}

} // namespace
