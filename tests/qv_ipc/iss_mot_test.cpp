// ISS tracking stage: thresholds and tracker arguments, the conversions of
// the tracker output, creation failures, and a channel of type 9 on a
// scripted detector.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "det_test_util.h"
#include "iss_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mot_targets.h"
#include "plat_test.h"
#include "qv_ipc_chn.h"
#include "qv_iss_alg.h"

using qvtest::LogCapture;
using namespace isstest;

// The tracker, wrapped at link time: fails the frame index set here.
std::atomic<int64_t> g_failTrackFrame{-1};

// The linker's wrap option sends calls of IQV_MOT_Process to the __wrap_ symbol and resolves the
// __real_ symbol to the library's function. Both names carry the mangled C++ name, and extern "C"
// keeps them from being mangled again. A changed signature changes the mangled name, so both
// declarations and the link option have to follow it.
extern "C" uint32_t __real__Z15IQV_MOT_ProcessP12ST_MOTHANDLEPK12ST_MOT_INPUTP15ST_MOT_OUTPUT_Si(
    ST_MOTHANDLE *, const ST_MOT_INPUT *, ST_MOT_OUTPUT *, int32_t);

extern "C" uint32_t __wrap__Z15IQV_MOT_ProcessP12ST_MOTHANDLEPK12ST_MOT_INPUTP15ST_MOT_OUTPUT_Si(
    ST_MOTHANDLE *h, const ST_MOT_INPUT *in, ST_MOT_OUTPUT *out, int32_t user)
{
    // The frame index is widened to 64 bits, so the idle value -1 matches no frame. The variable
    // is atomic because the test sets it while the Mot thread reads it here. A null input goes
    // straight on to the real function.
    if (in != nullptr && static_cast<int64_t>(in->uiFrameIndex) == g_failTrackFrame.load())
        return 0x8020003u;
    return __real__Z15IQV_MOT_ProcessP12ST_MOTHANDLEPK12ST_MOT_INPUTP15ST_MOT_OUTPUT_Si(h, in, out, user);
}

namespace
{

// ---- thresholds and creation ----

TEST(IssMotThresh, WordsAndNullRecord)
{
    ST_MOT_THRESHOLD t;
    // Filling with 0xFF makes a word that was not written stand out: it reads as -1 in the integer
    // view and as NaN in the float view, and NaN equals no expected value.
    std::memset(&t, 0xFF, sizeof t);
    ASSERT_EQ(QV_ISS_Mot_GetThresh(&t), 0u);
    const int32_t ints[][2] = {{0, 20}, {1, 10}, {7, 2}, {14, 3}};
    for (const auto &w : ints)
        EXPECT_EQ(t.astWord[w[0]].iVal, w[1]) << w[0];
    // The word index shares the float array with its value and is cast back below. Together with
    // the four integer words these rows cover words 0 to 16 once each.
    const float floats[][2] = {{2, 0.3f},  {3, 0.4f},   {4, 0.4f},  {5, 0.25f},  {6, 0.4f},
                               {8, 0.66f}, {9, 0.4f},   {10, 0.6f}, {11, 0.36f}, {12, 0.5f},
                               {13, 0.4f}, {15, 0.82f}, {16, 0.8f}};
    for (const auto &w : floats)
        EXPECT_EQ(t.astWord[static_cast<int>(w[0])].fVal, w[1]) << w[0];
    LogCapture cap(1);
    EXPECT_EQ(QV_ISS_Mot_GetThresh(nullptr), 0x8000011u);
    EXPECT_TRUE(LogCapture::has("ISS_Mot_GetThresh, Threshold is null error"));
}

// A bare channel record with the rings of type 9 and a diagnostics handle.
class IssMotChn : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Zeroed memory matters here: the handles and ring pointers must start as null, because
        // the delete in the teardown also runs for tests that never created a stage.
        chn_ = static_cast<QV_IPC_HANDLE *>(calloc(1, sizeof(QV_IPC_HANDLE)));
        pthread_mutex_init(&chn_->stDet2MotLock, nullptr);
        pthread_cond_init(&chn_->stDet2MotCond, nullptr);
        pthread_mutex_init(&chn_->stMot2RecLock, nullptr);
        pthread_cond_init(&chn_->stMot2RecCond, nullptr);
        chn_->enChannelType = 9;
        chn_->iSrcWidth = 1920;
        chn_->iSrcHeight = 1080;
        chn_->iDetWidth = 960;
        chn_->iDetHeight = 512;
        chn_->iMotWidth = 640;
        chn_->iMotHeight = 512;
        chn_->iMotMaxTrackNum = 30;
        chn_->iMotMaxTrackNumDefault = 30;
        // Appears in the log lines as "C:2", which the tests below search for.
        chn_->uiChnIndex = 2;
        chn_->stChannelMotFxnlist = {QV_ISS_Mot_Create, QV_ISS_Mot_Process, QV_ISS_Mot_GetThresh,
                                     QV_ISS_Mot_Del};
        ASSERT_EQ(QV_ISS_Mot_GetThresh(&thresh_), 0u);
    }
    void TearDown() override
    {
        // Must come before the locks are destroyed, because a created stage has a running Mot
        // thread. Without a context the call just logs.
        QV_ISS_Mot_Del(chn_);
        EXPECT_EQ(chn_->pMotHandle, nullptr);
        EXPECT_EQ(chn_->pstKeyFrameCtx, nullptr);
        pthread_mutex_destroy(&chn_->stDet2MotLock);
        pthread_cond_destroy(&chn_->stDet2MotCond);
        pthread_mutex_destroy(&chn_->stMot2RecLock);
        pthread_cond_destroy(&chn_->stMot2RecCond);
        free(chn_);
    }
    ST_ISS_MOT_CTX *mot()
    {
        return reinterpret_cast<ST_ISS_MOT_CTX *>(chn_->pMotHandle);
    }

    QV_IPC_HANDLE *chn_ = nullptr;
    ST_MOT_THRESHOLD thresh_;
};

// Follows the threshold words and channel sizes into the tracker arguments, the system parameters
// and the key-frame context, which one create call sets up together.
TEST_F(IssMotChn, CreateFillsTheTrackerArguments)
{
    ASSERT_EQ(QV_ISS_Mot_Create(chn_, &thresh_, "/models/"), 0u);
    ASSERT_NE(mot(), nullptr);
    ASSERT_NE(mot()->stMot.pstTracker, nullptr);
    EXPECT_NE(mot()->stMot.stThread.stThread.tid, 0u) << "the Mot thread runs";
    const ST_MOT_IN_ARGS &a = mot()->stInArgs;
    EXPECT_EQ(a.iCheckedParamA, 20);
    EXPECT_EQ(a.iCheckedParamB, 10);
    EXPECT_EQ(a.sMinObjWidth, 20);
    EXPECT_EQ(a.sMinObjHeight, 20);
    EXPECT_EQ(a.sMaxObjWidth, 300);
    EXPECT_EQ(a.sMaxObjHeight, 300);
    EXPECT_EQ(a.iAssocCountParam, 3);
    // Not the plain threshold: 0.164317 is 0.3 to the power of 1.5, or 0.3 * 0.547723. The human
    // threshold below follows the same rule with 0.4 * 0.632456 = 0.252982, while the bike
    // threshold stays at its plain 0.4.
    EXPECT_NEAR(a.ftVehicleMatchingThreshold, 0.164317f, 1e-6);
    EXPECT_FLOAT_EQ(a.fMatchParamB, 0.4f);
    EXPECT_FLOAT_EQ(a.ftFaceMatchingThreshold, 0.25f);
    EXPECT_NEAR(a.ftHumanMatchingThreshold, 0.252982f, 1e-6);
    EXPECT_FLOAT_EQ(a.ftBikeMatchingThreshold, 0.4f);
    EXPECT_EQ(a.iAssociationCntThreshold, 2);
    EXPECT_FLOAT_EQ(a.ftCarAndVanThreshold, 0.66f);
    EXPECT_FLOAT_EQ(a.ftTruckAndBuggyThreshold, 0.4f);
    EXPECT_FLOAT_EQ(a.ftTricycleMatchingThreshold, 0.6f);
    EXPECT_FLOAT_EQ(a.ftBusThreshold, 0.36f);
    EXPECT_FLOAT_EQ(a.ftBikeThreshold, 0.5f);
    EXPECT_FLOAT_EQ(a.ftHumanThreshold, 0.4f);
    EXPECT_FLOAT_EQ(a.ftRiderThreshold, 0.4f);
    EXPECT_FLOAT_EQ(a.fTrackParamD, 0.82f);
    EXPECT_EQ(a.enSceneType, 9);
    EXPECT_EQ(a.iSceneFlag, 1);
    EXPECT_EQ(a.iMaxTrackTgtNum, 30);
    const int32_t widths[] = {a.iVehicleMinWidth, a.iHumanMinWidth,        a.iHumanCreateMinWidth,
                              a.iHumanMinHeight,  a.iHumanCreateMinHeight, a.iBikeMinWidth,
                              a.iBikeMinHeight};
    const int32_t wantWidths[] = {100, 6, 9, 0, 0, 20, 0};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(widths[i], wantWidths[i]) << i;
    const float snap[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(a.aftSnapParam[i], snap[i]) << i;
    EXPECT_FLOAT_EQ(a.ftCreateMargin, 0.1f);
    EXPECT_FLOAT_EQ(a.ftLocalReidMatchRate, 0.612f);
    EXPECT_FLOAT_EQ(a.ftGlobalReidMatchRate, 0.519f);
    EXPECT_EQ(a.bClearTrackList, 0u);
    // The whole tracking frame: without it no target would ever be reported.
    ASSERT_EQ(a.stRoiArea.uiPointNum, 4u);
    // The corners run from the origin down the left side and back up the right one, on a frame of
    // 640x512.
    const int16_t corners[4][2] = {{0, 0}, {0, 512}, {640, 512}, {640, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.stRoiArea.astPoint[i].x, corners[i][0]);
        EXPECT_EQ(a.stRoiArea.astPoint[i].y, corners[i][1]);
    }
    EXPECT_EQ(a.stShieldArea.uiPointNum, 0u);
    // The tracker works on the same areas.
    EXPECT_EQ(mot()->stMot.pstTracker->pIVSHandle->stMotInArgs.stRoiArea.uiPointNum, 4u);

    const ST_MOT_SYS_PARAM &sys = mot()->stSysParam;
    // The directory is passed with its closing slash and a separator is added in front of the file
    // name, hence the two slashes in the expected text.
    EXPECT_STREQ(sys.acReidTkModePath, "/models//st.wk");
    EXPECT_STREQ(sys.acDeepTrkFeaModePath, "/models//kug.wk");
    // Both model paths are filled in although the features that go with them are switched off, so
    // a create with a directory that does not exist still succeeds.
    EXPECT_EQ(sys.bReidTkEnable + sys.bDeepTrkFeaEnable + sys.bBehIsPedEnable, 0u);
    EXPECT_EQ(sys.bTricycleAssociation, 1u);
    // Threshold word 16 is kept in the context itself.
    EXPECT_FLOAT_EQ(mot()->uUserWord.fVal, 0.8f);

    ASSERT_NE(chn_->pstKeyFrameCtx, nullptr);
    EXPECT_NE(chn_->pstKeyFrameCtx->pstSelector, nullptr);
    EXPECT_EQ(chn_->pstKeyFrameCtx->stInArgs.uiSnapMode, 1u);
    EXPECT_FLOAT_EQ(chn_->pstKeyFrameCtx->stInArgs.fRefRowRatio, 0.8f);
}

TEST_F(IssMotChn, TooManyTracksLeaveNothing)
{
    // One above the limit of 50. This check has its own error code and message, and no context is
    // left afterwards.
    chn_->iMotMaxTrackNum = 51;
    LogCapture cap(1);
    EXPECT_EQ(QV_ISS_Mot_Create(chn_, &thresh_, "/m/"), 0x800002cu);
    EXPECT_TRUE(LogCapture::has("NUM ERROR!! Mot_MAX_TGT_NUM:50, INPUT_NUM: 51"));
    EXPECT_EQ(chn_->pMotHandle, nullptr);
    EXPECT_EQ(chn_->pstKeyFrameCtx, nullptr);
}

TEST_F(IssMotChn, TrackerRefusalLeavesNothing)
{
    // Zero is not above 50, so it passes the check of the test before and is refused by the
    // tracker. By then the stage has begun its work, and the failure path has to clear both
    // contexts.
    chn_->iMotMaxTrackNum = 0; // the tracker takes 1 to 50
    LogCapture cap(1);
    EXPECT_EQ(QV_ISS_Mot_Create(chn_, &thresh_, "/m/"), 0x8020003u);
    EXPECT_TRUE(LogCapture::has("Mot_ISS C:2,QV_MOT_Create err"));
    EXPECT_EQ(chn_->pMotHandle, nullptr);
    EXPECT_EQ(chn_->pstKeyFrameCtx, nullptr);
}

TEST_F(IssMotChn, NullArgumentsAndDeleteWithoutContext)
{
    LogCapture cap(1);
    EXPECT_EQ(QV_ISS_Mot_Create(nullptr, &thresh_, "/m/"), 0x8000011u);
    EXPECT_TRUE(LogCapture::has("Mot_ISS, Mot Create Input Handle Null"));
    QV_ISS_Mot_Del(nullptr);
    EXPECT_TRUE(LogCapture::has("Mot_ISS Mot_Del Input Handle Ptr Null"));
    // The channel is valid but has no stage: a different message from the null channel, and again
    // no crash.
    QV_ISS_Mot_Del(chn_);
    EXPECT_TRUE(LogCapture::has("Mot_ISS C:2,Mot_Del Input Ptr Null"));
}

// ---- conversions of the tracker output ----

// A tracker target in the tracking space.
using mottest::entry;
using mottest::parked;
using mottest::tgt;

// Gives the conversions an empty tracking context and key-frame context without starting a tracker
// or a thread. A test adds the tracker output by hand and then calls one conversion directly.
class IssMotConv : public IssMotChn
{
  protected:
    void SetUp() override
    {
        IssMotChn::SetUp();
        // Neither context is freed in this fixture: the inherited teardown hands them to
        // QV_ISS_Mot_Del, which has to cope with their null members and set both pointers back to
        // null.
        chn_->pMotHandle = static_cast<QV_MOT_HANDLE *>(calloc(1, sizeof(ST_ISS_MOT_CTX)));
        chn_->pstKeyFrameCtx = static_cast<ST_KEYFRAME_CTX *>(calloc(1, sizeof(ST_KEYFRAME_CTX)));
    }
    // Appends at the current count and raises it, without a bounds check. The order of the calls
    // is the order of the targets, which the key-frame entries refer to by index.
    void add(const ST_MOT_TARGET &t)
    {
        ST_MOT_OUTPUT &o = mot()->stOutput;
        o.astTarget[o.uiTargetNum++] = t;
    }
    void add(const ST_KEYFRAME_OUT_TARGET &e)
    {
        ST_KEYFRAME_OUTPUT &o = chn_->pstKeyFrameCtx->stOutput;
        o.astTarget[o.uiTargetNum++] = e;
    }
    // Reads the work node that the last conversion filled, so it needs a call of conv first.
    const ST_JFR_TRACK &rec(uint32_t i)
    {
        return mot()->stWorkNode.satTrackingList[i];
    }
    void conv()
    {
        QV_ISS_MotConvResult(chn_, mot(), chn_->pstKeyFrameCtx, &mot()->stOutput, 640, 512);
    }
};

TEST_F(IssMotConv, TrackingRecordsWithTheirKeyFrameWords)
{
    // Of the eight targets six become records; the unreported one and the one with a negative
    // identity are skipped without leaving a gap.
    ST_MOT_TARGET car = tgt(5, 1, {10, 20, 30, 40});
    car.enLastDetClass = 2;
    car.bMatched = 1;
    car.iDirection = 3;
    add(car);
    add(tgt(-1, 1, {0, 0, 20, 20}, false)); // not reported
    ST_MOT_TARGET bike = tgt(7, 9, {50, 60, 30, 40});
    bike.stRiderRect = {1, 2, 3, 4};
    bike.bPersonClassFlag = 1;
    bike.bPersonClassChanged = 1;
    add(bike);
    add(tgt(-3, 1, {0, 0, 20, 20})); // negative identity
    add(parked(9, 1));
    add(parked(11, 9));
    add(parked(12, 11));
    ST_MOT_TARGET ped = tgt(13, 11, {70, 80, 20, 50});
    ped.stRiderRect = {5, 5, 5, 5}; // only non-motor vehicles carry it
    add(ped);

    ST_KEYFRAME_OUT_TARGET e0 = entry(0, 5);
    e0.bKeyFrameUpdated = 1;
    e0.bSnapTaken = 1;
    e0.stSnap.uiSnapReady = 1;
    e0.fSnapScore = 0.75f;
    e0.stKeyFrame.astKeyFrame[0].fScore = 0.1f;
    e0.stKeyFrame.astKeyFrame[1].fScore = 0.2f;
    e0.stKeyFrame.astKeyFrame[2].fScore = 0.3f;
    e0.stKeyFrame.uiLatestIdx = 2;
    add(e0);
    // The index counts records and not targets: identity 7 is the third target added, but it is
    // record 1 because the target before it was skipped.
    ST_KEYFRAME_OUT_TARGET e1 = entry(1, 7);
    e1.stKeyFrame.bEnded = 1;
    add(e1);
    // Index and identity both have to match. This entry points at record 0 with another identity,
    // so its end mark must not reach the car.
    ST_KEYFRAME_OUT_TARGET wrongId = entry(0, 99);
    wrongId.stKeyFrame.bEnded = 1;
    add(wrongId);
    add(entry(-1, 5));
    add(entry(2, 9));
    add(entry(3, 11));
    add(entry(4, 12));
    add(entry(10, 5)); // past the records

    // Converting the same input twice also shows that the records are rebuilt: the count stays at
    // 6 in the second round and does not grow to 12.
    for (uint32_t moto : {0u, 1u}) {
        SCOPED_TRACE(moto);
        chn_->stAlgCfg.DetMoto = moto;
        conv();
        ASSERT_EQ(mot()->stWorkNode.uiTrackNum, 6u);
        const uint32_t ids[] = {5, 7, 9, 11, 12, 13};
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(rec(i).iTrackID, ids[i]);
        const ST_JFR_TRACK &c = rec(0);
        EXPECT_EQ(c.enTrackType, 1u);
        EXPECT_EQ(c.iClassSub, 2u);
        // Position and size become corners: x2 is 10 + 30 = 40 and y2 is 20 + 40 = 60.
        EXPECT_EQ(c.stTrackRect.x1, 10);
        EXPECT_EQ(c.stTrackRect.y1, 20);
        EXPECT_EQ(c.stTrackRect.x2, 40);
        EXPECT_EQ(c.stTrackRect.y2, 60);
        EXPECT_EQ(c.bDetRect, 1u);
        EXPECT_EQ(c.iDirection, 3u);
        EXPECT_EQ(c.bStatic, 0u);
        EXPECT_EQ(c.bVtrKey, 1u);
        EXPECT_EQ(c.bLprKey, 1u);
        EXPECT_EQ(c.bLprReady, 1u);
        EXPECT_EQ(c.bEnd, 0u) << "the entry with another identity is ignored";
        // The confidence comes from the snap score 0.75 and not from the latest key frame, whose
        // own score of 0.3 is found in afFrameConf[2].
        EXPECT_DOUBLE_EQ(c.dKeyConf, static_cast<double>(0.75f));
        EXPECT_FLOAT_EQ(c.afFrameConf[2], 0.3f);
        EXPECT_EQ(c.iBestFrame, 2);
        const ST_JFR_TRACK &b = rec(1);
        EXPECT_EQ(b.stRiderRect.x1, 1);
        // The rider rectangle is converted in the same way: 2 + 4 = 6.
        EXPECT_EQ(b.stRiderRect.y2, 6);
        EXPECT_EQ(b.bRiderVote, 1u);
        EXPECT_EQ(b.bClassSwitch, 1u);
        EXPECT_EQ(b.bDetRect, 0u);
        EXPECT_EQ(b.bEnd, 1u);
        EXPECT_EQ(b.bVtrKey, 0u);
        // Parked: a vehicle is ready at once, a non-motor vehicle only with
        // DetMoto, a person never.
        EXPECT_EQ(rec(2).bStatic, 1u);
        EXPECT_EQ(rec(2).bEnd, 1u);
        EXPECT_EQ(rec(3).bStatic, 1u);
        EXPECT_EQ(rec(3).bEnd, moto);
        EXPECT_EQ(rec(4).bStatic, 1u);
        EXPECT_EQ(rec(4).bEnd, 0u);
        // The person had a rider rectangle of 5, 5, 5, 5, and it has to be dropped for this class.
        EXPECT_EQ(rec(5).stRiderRect.x2, 0);
    }
}

// The records through the Mot-to-Rec ring: key-frame-ready first, 30 at
// most, the tracking result of the others under the ring's mutex.
TEST_F(IssMotConv, Send2RecPutsReadyRecordsFirst)
{
    // Type 1 is a type with a Rec stage, so the test swaps the fixture's type and supplies the
    // ring that such a channel needs. No Rec thread runs, so a filled node stays filled.
    chn_->enChannelType = 1;
    chn_->Mot2RecNum = 2;
    chn_->pstMot2RecHead = QV_JFR_AllocMot2RecList(2);
    ASSERT_NE(chn_->pstMot2RecHead, nullptr);
    Recorder rec;
    // The callback reaches the recorder through this global pointer, which has to be cleared
    // before the local object goes out of scope.
    g_rec = &rec;
    chn_->pFun = Recorder::fxn;
    for (int32_t i = 0; i < 40; ++i) {
        add(tgt(100 + i, 1, {static_cast<int16_t>(i * 10), 10, 20, 20}));
        // Every third target is marked as ended: i = 2, 5, up to 38, which makes 13 ready records
        // out of 40.
        if (i % 3 == 2) {
            ST_KEYFRAME_OUT_TARGET e = entry(i, 100 + i);
            e.stKeyFrame.bEnded = 1;
            add(e);
        }
    }
    static ST_DET2MOT det;
    std::memset(&det, 0, sizeof det);
    int out = 0;
    det.pstOutArgs = &out;
    det.uiFrameIndex = 17;
    EXPECT_EQ(QV_ISS_MotSend2Rec(chn_, &det, &mot()->stOutput), 0u);
    ST_MOT2REC *node = chn_->pstMot2RecHead;
    EXPECT_EQ(node->bReady, 1u);
    EXPECT_EQ(node->uiFrameIndex, 17u);
    ASSERT_EQ(node->uiTrackNum, 30u);
    // The ready records keep their order among themselves: identities 102, 105, up to 138.
    for (uint32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(node->satTrackingList[i].iTrackID, 102u + 3 * i) << i;
        EXPECT_EQ(node->satTrackingList[i].bEnd, 1u);
    }
    // The remaining 30 - 13 = 17 places go to the other targets in their original order, with the
    // ready identities 102 and 105 missing from the sequence.
    const uint32_t rest[] = {100, 101, 103, 104, 106};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(node->satTrackingList[13 + i].iTrackID, rest[i]);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].tp, 0u);
    EXPECT_EQ(rec.seen[0].objNum, 17u) << "the ready records are left out";
    EXPECT_EQ(rec.seen[0].out, &out);

    // Fills the second and last node. The third send finds no free node and fails, and the
    // recorder still holds two results, so a refused frame gives no tracking result either.
    EXPECT_EQ(QV_ISS_MotSend2Rec(chn_, &det, &mot()->stOutput), 0u);
    LogCapture cap(1);
    EXPECT_EQ(QV_ISS_MotSend2Rec(chn_, &det, &mot()->stOutput), 0x8000018u);
    EXPECT_TRUE(LogCapture::has("Mot_ISS C:2,F:17,Err: MotBuff is full"));
    EXPECT_EQ(rec.seen.size(), 2u);
    (void)QV_JFR_FreeMot2RecList(chn_->pstMot2RecHead, 2);
    g_rec = nullptr;
}

// Type 9 has no Rec stage, so the tracking stage builds the final result itself. The test covers
// scaling to the source size, object types, key-frame words and the end marks of deleted targets.
TEST_F(IssMotConv, Type9ResultObjects)
{
    Recorder rec;
    g_rec = &rec;
    chn_->pFun = Recorder::fxn;
    ST_MOT_TARGET car = tgt(5, 3, {64, 51, 128, 102});
    car.bMatched = 1;
    car.iDirection = 2;
    add(car);
    // Reaches past the right and lower edge of the 640x512 tracking frame.
    add(tgt(6, 1, {600, 500, 100, 50})); // clamped to the source
    add(tgt(7, 7, {10, 10, 20, 20}));    // non-motor
    add(tgt(8, 9, {30, 10, 20, 20}));    // motorbike with DetMoto
    add(tgt(-1, 1, {0, 0, 20, 20}, false));
    struct Ended {
        int32_t id, cls, vote;
    };
    for (const Ended e :
         {Ended{9, 11, 1}, Ended{10, 10, 0}, Ended{11, 11, 0}, Ended{12, 10, 1}, Ended{13, 2, 0}}) {
        ST_MOT_TARGET t = tgt(e.id, e.cls, {10, 10, 20, 20});
        t.bDeleted = 1;
        t.bPersonClassFlag = e.vote;
        t.bMatched = 1;
        add(t);
    }
    // The latest key frame is number 1, so its score 0.4 becomes vtrconf, while the snap score 0.6
    // becomes key_conf.
    ST_KEYFRAME_OUT_TARGET k = entry(0, 5);
    k.stSnap.uiSnapReady = 1;
    k.bKeyFrameUpdated = 1;
    k.fSnapScore = 0.6f;
    k.stKeyFrame.uiLatestIdx = 1;
    k.stKeyFrame.astKeyFrame[1].fScore = 0.4f;
    add(k);
    add(entry(1, 77)); // not this object
    add(entry(-1, 6));

    static ST_DET2MOT det;
    std::memset(&det, 0, sizeof det);
    uint8_t pixels[4];
    det.DL_Src.pucImageData = pixels;
    int out = 0;
    det.pstOutArgs = &out;
    for (uint32_t moto : {0u, 1u}) {
        SCOPED_TRACE(moto);
        chn_->stAlgCfg.DetMoto = moto;
        // Emptied for each round, so the size check below proves exactly one result per call.
        rec.seen.clear();
        LogCapture cap(1);
        ASSERT_EQ(QV_ISS_MotSend2CallBack(chn_, &det, &mot()->stOutput), 0u);
        EXPECT_TRUE(LogCapture::has("obj id 6, key id 77 is not match"));
        ASSERT_EQ(rec.seen.size(), 1u);
        const Seen &s = rec.seen[0];
        EXPECT_EQ(s.kind, 0u);
        EXPECT_EQ(s.tp, 1u);
        EXPECT_EQ(s.out, &out);
        // Ten targets went in and the unreported one is left out, so the five deleted ones are
        // objects 4 to 8.
        ASSERT_EQ(s.objNum, 9u);
        const ST_IPC_RESULT_OBJ &c = s.objs[0];
        EXPECT_EQ(c.iTrackID, 5);
        EXPECT_EQ(c.ObjType, 0u);
        // The scale is 1920 / 640 = 3 across and 1080 / 512 = 2.109375 down, with fractions cut
        // off: 51 gives 107.58 and becomes 107, and the height 102 gives 215.16 and becomes 215.
        EXPECT_EQ(c.unAttr.stVeh.stVehRect.x, 192);
        EXPECT_EQ(c.unAttr.stVeh.stVehRect.y, 107);
        EXPECT_EQ(c.unAttr.stVeh.stVehRect.w, 384);
        EXPECT_EQ(c.unAttr.stVeh.stVehRect.h, 215);
        EXPECT_EQ(c.unAttr.stVeh.iDirection, 2);
        EXPECT_EQ(c.bDetRect, 1u);
        EXPECT_EQ(c.bEnd + c.bFinish, 0u);
        EXPECT_EQ(c.lprready, 1u);
        EXPECT_EQ(c.vtrflag, 1u);
        EXPECT_FLOAT_EQ(c.key_conf, 0.6f);
        EXPECT_FLOAT_EQ(c.vtrconf, 0.4f);
        // The scaled box is 1800, 1054 with a size of 300 by 105. The size is cut at the source
        // edge: 1920 - 1800 = 120 and 1080 - 1054 = 26.
        const ST_IVS_RECT &edge = s.objs[1].unAttr.stVeh.stVehRect;
        EXPECT_EQ(edge.x, 1800);
        EXPECT_EQ(edge.y, 1054);
        EXPECT_EQ(edge.w, 120);
        EXPECT_EQ(edge.h, 26);
        EXPECT_EQ(s.objs[1].bDetRect, 0u);
        EXPECT_EQ(s.objs[1].lprready, 0u);
        EXPECT_EQ(s.objs[2].ObjType, 2u);
        EXPECT_EQ(s.objs[2].unAttr.stPed.stPedRect.x, 30);
        // Class 9 changes its type with DetMoto, while class 7 in the object before stays
        // non-motor in both rounds.
        EXPECT_EQ(s.objs[3].ObjType, moto == 1 ? 0u : 2u);
        EXPECT_EQ(s.objs[3].unAttr.stVeh.bMotorbike, moto);
        // Ended: bEnd back to 0 with the person flag where the rider vote
        // contradicts the class.
        const uint32_t end[] = {0, 0, 1, 1, 1};
        const uint32_t flag[] = {1, 1, 0, 0, 0};
        for (uint32_t i = 0; i < 5; ++i) {
            const ST_IPC_RESULT_OBJ &o = s.objs[4 + i];
            EXPECT_EQ(o.bEnd, end[i]) << i;
            EXPECT_EQ(o.bFinish, 1u) << i;
            // These targets were added with bMatched set, yet a deleted target does not report a
            // detected rectangle.
            EXPECT_EQ(o.bDetRect, 0u) << i;
            if (o.ObjType == 1)
                EXPECT_EQ(o.unAttr.stPed.bCyclist, flag[i]) << i;
            else
                EXPECT_EQ(o.unAttr.stVeh.stVehRect.w, 0) << "no rectangle";
        }
    }
    g_rec = nullptr;
}

// Only the first 30 targets of the output count.
TEST_F(IssMotConv, Type9TakesTheFirstThirtyTargets)
{
    Recorder rec;
    g_rec = &rec;
    chn_->pFun = Recorder::fxn;
    // The 29 reported targets and the unreported one use up the thirty places. Identity 40 is the
    // 31st target and is not moved up, so 29 objects come out: the limit applies before the
    // filter.
    for (int32_t i = 0; i < 29; ++i)
        add(tgt(i + 1, 1, {10, 10, 20, 20}));
    add(tgt(-1, 1, {10, 10, 20, 20}, false));
    add(tgt(40, 1, {10, 10, 20, 20}));
    static ST_DET2MOT det;
    std::memset(&det, 0, sizeof det);
    ASSERT_EQ(QV_ISS_MotSend2CallBack(chn_, &det, &mot()->stOutput), 0u);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].objNum, 29u);
    g_rec = nullptr;
}

// Either null argument has to be logged and the call has to return without touching the other
// record.
TEST(IssKeyFrameResult, NullArguments)
{
    LogCapture cap(1);
    static ST_IPC_RESULT r;
    static ST_KEYFRAME_CTX kf;
    QV_ISS_GetKeyFrameResult(nullptr, &kf);
    QV_ISS_GetKeyFrameResult(&r, nullptr);
    EXPECT_TRUE(LogCapture::has("outArgsIss is NULL"));
    EXPECT_TRUE(LogCapture::has("kfHdl is NULL"));
}

// ---- a channel of type 9 on a scripted detector ----

class IssMotChannel : public IssChannel
{
  protected:
    // The reset comes after the channel's own teardown and keeps the chosen frame from failing in
    // the next test.
    void TearDown() override
    {
        IssChannel::TearDown();
        g_failTrackFrame.store(-1);
    }
};

TEST_F(IssMotChannel, MissingModelFailsTheCreate)
{
    LogCapture cap(1);
    // The model directory is left empty, so the detector cannot be created. The error has to come
    // back through the channel create, with the handle still null.
    EXPECT_NE(create(), 0u);
    EXPECT_EQ(h_, nullptr);
    EXPECT_TRUE(LogCapture::has("QV_DET_VhdCreate error: 0x"));
}

// A frame whose tracking fails gets no result and is reported lost once a
// later frame is delivered.
TEST_F(IssMotChannel, TrackerFailureReportsTheFrameLost)
{
    dir_.Write(still_model(), "exkn.wk");
    ASSERT_EQ(create(), 0u);
    // Set before the first frame is fed, so the Mot thread sees it in time.
    g_failTrackFrame.store(2);
    // The address of each element identifies its frame in the callbacks, so the vector must keep
    // its size while the channel runs.
    std::vector<int> outs(5);
    LogCapture cap(1);
    for (int f = 0; f < 5; ++f) {
        ASSERT_EQ(feed(&outs[f]), 0u) << f;
        // One frame in flight: the frame after the failure waits for its
        // result and the loss report.
        ASSERT_TRUE(rec_.wait_for(static_cast<size_t>(f == 2 ? 2 : f + 1))) << f;
    }
    // Deleting the channel first ends its work, so the recorded callbacks can be read without
    // waiting.
    EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
    EXPECT_TRUE(LogCapture::has("Mot_ISS C:0,F:2,IQV_MOT_Process Err"));
    std::vector<void *> results;
    std::vector<void *> lost;
    // Kind 4 is the loss report; it carries the same output pointer as the frame it stands for.
    for (const Seen &s : rec_.seen)
        (s.kind == 4 ? lost : results).push_back(s.out);
    EXPECT_EQ(results, (std::vector<void *>{&outs[0], &outs[1], &outs[3], &outs[4]}));
    EXPECT_EQ(lost, (std::vector<void *>{&outs[2]}));
}

// Channel control's clear request is taken by the Mot thread before the
// next frame is tracked.
TEST_F(IssMotChannel, KeyFrameClearRequestIsTaken)
{
    dir_.Write(still_model(), "exkn.wk");
    ASSERT_EQ(create(), 0u);
    std::vector<int> outs(3);
    ASSERT_EQ(feed(&outs[0]), 0u);
    ASSERT_TRUE(rec_.wait_for(1));
    // Set while no frame is in flight. Once the result of the next frame has arrived the Mot
    // thread must have passed the request, so reading 0 afterwards does not depend on timing.
    chn()->pstKeyFrameCtx->uiClearRequest.store(1);
    ASSERT_EQ(feed(&outs[1]), 0u);
    ASSERT_TRUE(rec_.wait_for(2));
    EXPECT_EQ(chn()->pstKeyFrameCtx->uiClearRequest.load(), 0u);
}

// Areas channel control would set, in the tracking space.
TEST(IssMotAreas, ByChannelType)
{
    // The tracking size fields stay at 0 here, yet the areas are expected on a 640x512 frame, so
    // the function does not take that size from the channel record.
    static QV_IPC_HANDLE chn;
    std::memset(static_cast<void *>(&chn), 0, sizeof chn);
    chn.iDetWidth = 960;
    chn.iDetHeight = 512;
    chn.stAlgCfg.stFaceRoi.uiPointNum = 3;
    // Points are given in the 960x512 detector space, so x shrinks by 640 / 960 with the fraction
    // cut off while y stays: 960 gives 640, 481 gives 320 and 1 gives 0.
    chn.stAlgCfg.stFaceRoi.astPoint[0] = {960, 512};
    chn.stAlgCfg.stFaceRoi.astPoint[1] = {481, 100};
    chn.stAlgCfg.stFaceRoi.astPoint[2] = {1, 1};
    chn.stAlgCfg.stFaceShield.uiPointNum = 1;
    chn.stAlgCfg.stFaceShield.astPoint[0] = {300, 7};
    chn.stAlgCfg.stHsArea.uiPointNum = 2;
    chn.stAlgCfg.stHsArea.astPoint[0] = {96, 64};
    chn.stAlgCfg.stHsArea.astPoint[1] = {3, 3};
    struct Row {
        uint32_t type;
        std::vector<std::pair<int, int>> roi;
        std::vector<std::pair<int, int>> shield;
    };
    // Type 0 takes the face area and its shield, type 17 takes stHsArea and no shield. Types 1 and
    // 18 get the whole frame even though the record has areas set.
    const Row rows[] = {{0, {{640, 512}, {320, 100}, {0, 1}}, {{200, 7}}},
                        {17, {{64, 64}, {2, 3}}, {}},
                        {1, {{0, 0}, {0, 512}, {640, 512}, {640, 0}}, {}},
                        {18, {{0, 0}, {0, 512}, {640, 512}, {640, 0}}, {}}};
    for (const Row &r : rows) {
        chn.enChannelType = r.type;
        ST_MOT_IN_ARGS a;
        std::memset(&a, 0, sizeof a);
        QV_IPC_MotSetAreas(&chn, &a);
        ASSERT_EQ(a.stRoiArea.uiPointNum, r.roi.size()) << r.type;
        for (size_t i = 0; i < r.roi.size(); ++i) {
            EXPECT_EQ(a.stRoiArea.astPoint[i].x, r.roi[i].first) << r.type << " " << i;
            EXPECT_EQ(a.stRoiArea.astPoint[i].y, r.roi[i].second) << r.type << " " << i;
        }
        ASSERT_EQ(a.stShieldArea.uiPointNum, r.shield.size()) << r.type;
        for (size_t i = 0; i < r.shield.size(); ++i)
            EXPECT_EQ(a.stShieldArea.astPoint[i].x, r.shield[i].first);
    }
}

} // namespace
