// Tracker interface and driver: arguments and their checks, the detection
// gates, tracklet creation, the lists and their history blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qv_mot.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_tbd.h"

using qvtest::LogCapture;

namespace
{

// The memset leaves fields not set here at zero, such as the mask count and the clear flag. The
// values that follow pass the checks of a SET call, so a test can break one field at a time and
// know which one was refused.
ST_MOT_IN_ARGS DefaultArgs(int32_t scene = 0, int32_t limit = 10)
{
    ST_MOT_IN_ARGS a;
    memset(&a, 0, sizeof a);
    a.iCheckedParamA = 15;
    a.iCheckedParamB = 10;
    a.sMinObjWidth = 20;
    a.sMinObjHeight = 20;
    a.sMaxObjWidth = 300;
    a.sMaxObjHeight = 300;
    a.ftVehicleMatchingThreshold = 0.3f;
    a.ftFaceMatchingThreshold = 0.3f;
    a.ftHumanMatchingThreshold = 0.3f;
    a.ftBikeMatchingThreshold = 0.3f;
    a.ftTricycleMatchingThreshold = 0.3f;
    a.ftCarAndVanThreshold = 0.6f;
    a.ftTruckAndBuggyThreshold = 0.6f;
    a.ftBusThreshold = 0.6f;
    a.ftBikeThreshold = 0.5f;
    a.ftHumanThreshold = 0.5f;
    a.ftRiderThreshold = 0.5f;
    a.enSceneType = scene;
    a.iMaxTrackTgtNum = limit;
    a.iVehicleMinWidth = 100;
    a.iHumanMinWidth = 6;
    a.iHumanCreateMinWidth = 9;
    a.iBikeMinWidth = 20;
    const float snap[6] = {1, 1, 1, 1, 0.5f, 0.5f};
    memcpy(a.aftSnapParam, snap, sizeof snap);
    a.ftCreateMargin = 0.1f;
    a.ftLocalReidMatchRate = 0.612f;
    a.ftGlobalReidMatchRate = 0.519f;
    a.iSnapDirection = 1;
    return a;
}

// Only the main box is filled. The zeroed rest leaves the target without head, face or plate, and
// those valid flags must be raised by the caller. The tracker counts edges as inclusive for a
// tracklet's size: left 0 and right 120 give fWidth 121.
ST_DL_DET_RES_BOX Body(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t cls, float score)
{
    ST_DL_DET_RES_BOX d;
    memset(&d, 0, sizeof d);
    d.stMain.left = l;
    d.stMain.top = t;
    d.stMain.right = r;
    d.stMain.bottom = b;
    d.stMain.uiClass = cls;
    d.stMain.score = score;
    return d;
}

// A head slot over a body; with face set the face slot too.
ST_DL_DET_RES_BOX Person(int32_t x, bool face, uint32_t synth = 0)
{
    // For x = 0 the body is 0..40 by 100..220, the head 10..30 by 100..120 and the face 12..28 by
    // 104..118. The three scores differ (0.9, 0.8, 0.7), so a check on a confidence field also
    // tells which box it came from.
    ST_DL_DET_RES_BOX d = Body(x, 100, x + 40, 220, 11, 0.9f);
    d.bSynth = synth;
    d.stHead = ST_IPC_BOX{};
    d.stHead.left = x + 10;
    d.stHead.top = 100;
    d.stHead.right = x + 30;
    d.stHead.bottom = 120;
    d.stHead.score = 0.8f;
    d.bHeadValid = 1;
    if (face) {
        d.stFace.left = x + 12;
        d.stFace.top = 104;
        d.stFace.right = x + 28;
        d.stFace.bottom = 118;
        d.stFace.score = 0.7f;
        d.bFaceValid = 1;
    }
    return d;
}

// Each test gets a new fixture and owns at most one tracker through h_. TearDown deletes whatever
// h_ still holds, so a test that deletes the handle itself must set h_ back to nullptr, or it
// would be deleted twice.
class MotTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        memset(&sys_, 0, sizeof sys_);
        in_ = std::make_unique<ST_MOT_INPUT>();
        memset(in_.get(), 0, sizeof *in_);
        // Image pointer and physical address serve as values to recognise later. The buffer has 64
        // bytes although the frame is declared as 1920 x 1080, so a test that needs real picture
        // content must supply its own frame.
        in_->pucImageData = pixels_.data();
        in_->u64PhyAddr = 0x12345000u;
        in_->BatchSize = 1;
        in_->bDetected = 1;
        in_->iImageWidth = 1920;
        in_->iImageHeight = 1080;
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_MOT_Delete(h_), 0u);
        }
    }

    // Creates the tracker and then applies the same arguments with SET. SET writes corrections
    // into the record it is given, so it gets a copy and the caller's values stay as they were.
    // The function returns void because the ASSERT macros need that.
    void Open(const ST_MOT_IN_ARGS &a)
    {
        ST_MOT_IN_ARGS set = a;
        ASSERT_EQ(IQV_MOT_Create(&h_, &sys_, &a), 0u);
        ASSERT_EQ(IQV_MOT_Control(h_, &set, QV_MOT_CMD_SET), 0u);
    }
    // Feeds one frame. The count is passed on as given while the copy stops at the array's end,
    // and slots beyond the count keep records of earlier frames. The index goes up before the
    // call, so the first frame is number 1; it keeps rising when a test reopens the tracker.
    uint32_t Frame(const std::vector<ST_DL_DET_RES_BOX> &dets)
    {
        in_->uiDetNum = static_cast<uint32_t>(dets.size());
        for (size_t i = 0; i < dets.size() && i < QV_MOT_MAX_TGT; ++i)
            in_->astDetResBox[i] = dets[i];
        ++in_->uiFrameIndex;
        return IQV_MOT_Process(h_, in_.get(), out(), 0);
    }
    ST_MOT_OUTPUT *out()
    {
        return out_.get();
    }
    // These accessors walk from the handle into the tracker's own memory. They need a successful
    // Open first, and what they return must not be used after the handle is deleted.
    ST_TBDHANDLE *tbd() const
    {
        return h_->pIVSHandle->pstTBDHandle;
    }
    ST_TBD_TRACKERHANDLE *tracker() const
    {
        return tbd()->pstTracker;
    }
    ST_TBD_LIST &main_list() const
    {
        return tracker()->TrackletList;
    }
    ST_TBD_LIST &temp_list() const
    {
        return tracker()->TempTrackletList;
    }

    ST_MOT_SYS_PARAM sys_;
    std::unique_ptr<ST_MOT_INPUT> in_;
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(64);
    std::unique_ptr<ST_MOT_OUTPUT> out_ = std::make_unique<ST_MOT_OUTPUT>();
    ST_MOTHANDLE *h_ = nullptr;
};

TEST_F(MotTest, InterfaceRefusals)
{
    const ST_MOT_IN_ARGS a = DefaultArgs();
    ST_MOT_IN_ARGS wide = a;
    // One above the largest accepted limit; DetectionListStopsAt50 opens a tracker with 50.
    wide.iMaxTrackTgtNum = 51;
    ST_MOTHANDLE *h = nullptr;
    struct Row {
        const char *line;
        uint32_t code;
        uint32_t got;
    };
    // The capture has to exist before the first call below, since the messages are looked up after
    // all calls have been made. Each push_back runs its call at once, so the order of the rows is
    // also the order of the calls.
    LogCapture log;
    std::vector<Row> rows;
    rows.push_back({"ppHandle is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Create(nullptr, &sys_, &a)});
    rows.push_back({"pstSysParam is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Create(&h, nullptr, &a)});
    rows.push_back({"pstMotInArgs is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Create(&h, &sys_, nullptr)});
    rows.push_back(
        {"pstMotInArgs iMaxTrackTgtNum 51 NULL.", QV_MOT_ERR_VALUE, IQV_MOT_Create(&h, &sys_, &wide)});
    // From here on a live handle is needed, because otherwise the null handle would be refused
    // before the argument under test is looked at.
    Open(a);
    ST_MOT_IN_ARGS c = a;
    rows.push_back({"pHandle is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Control(nullptr, &c, 0)});
    rows.push_back({"pstInOutArgs is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Control(h_, nullptr, 0)});
    rows.push_back(
        {"MOTERR: IQV_MOT_Control Mode error, enCmd = 2", QV_MOT_ERR_VALUE, IQV_MOT_Control(h_, &c, 2)});
    rows.push_back({"pstMOTHandle is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Process(nullptr, in_.get(), out(), 0)});
    rows.push_back({"pstMotInput is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Process(h_, nullptr, out(), 0)});
    rows.push_back({"pstBatchOutArgs is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Process(h_, in_.get(), nullptr, 0)});
    in_->BatchSize = 2;
    rows.push_back({"MOTERR: BatchSize is out of range, BatchSize is 2", QV_MOT_ERR_BATCH,
                    IQV_MOT_Process(h_, in_.get(), out(), 0)});
    rows.push_back({"pHandle is NULL.", QV_MOT_ERR_NULL, IQV_MOT_Delete(nullptr)});
    for (const Row &r : rows) {
        EXPECT_EQ(r.got, r.code) << r.line;
        EXPECT_TRUE(LogCapture::has(r.line)) << r.line;
    }
    // The refused Create calls must leave the caller's handle variable untouched.
    EXPECT_EQ(h, nullptr);

    // No frame: nothing happens.
    in_->BatchSize = 0;
    // A batch of zero is accepted and returns 0, unlike the batch of 2 above. The index 77 is a
    // marker: had the frame been processed, it would show up in the tracker's frame number.
    in_->uiFrameIndex = 77;
    EXPECT_EQ(IQV_MOT_Process(h_, in_.get(), out(), 0), 0u);
    EXPECT_NE(tbd()->uiFrame, 77u);
}

TEST_F(MotTest, SetChecksAndCorrects)
{
    // Three things are covered in turn: values that make SET fail, values that SET repairs, and
    // what GET returns afterwards. They share one tracker, so each SET starts from a fresh copy of
    // the defaults.
    const ST_MOT_IN_ARGS a = DefaultArgs();
    Open(a);
    struct Row {
        const char *what;
        void (*patch)(ST_MOT_IN_ARGS *);
        uint32_t code;
        const char *line;
    } rows[] = {
        {"six mask areas", [](ST_MOT_IN_ARGS *p) { p->uiMaskAreaNum = 6; }, QV_MOT_ERR_MASK_NUM,
         "QV_IVS_CheckPerimeter 0x8020001 error"},
        {"self-crossing mask",
         [](ST_MOT_IN_ARGS *p) {
             p->uiMaskAreaNum = 1;
             p->astMaskArea[0].uiPointNum = 4;
             // The order of the points makes the outline cross itself: the edge from (0,0) to
             // (100,100) and the edge from (100,0) to (0,100) meet at (50,50). The count of four
             // points is not what is refused here.
             const ST_IVS_POINT bow[4] = {{0, 0}, {100, 100}, {100, 0}, {0, 100}};
             memcpy(p->astMaskArea[0].astPoint, bow, sizeof bow);
         },
         QV_MOT_ERR_POLYGON, "QV_IVS_CheckPerimeter 0x8020006 error"},
        {"local rate 0", [](ST_MOT_IN_ARGS *p) { p->ftLocalReidMatchRate = 0; }, QV_MOT_ERR_VALUE,
         "mot input local reid match rate err.0.000000"},
        {"global rate above 1", [](ST_MOT_IN_ARGS *p) { p->ftGlobalReidMatchRate = 1.5f; }, QV_MOT_ERR_VALUE,
         "mot input global reid match rate err.1.500000"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture log;
        ST_MOT_IN_ARGS s = a;
        // A valid field is changed along with the bad one. If SET copied anything before its
        // checks were through, the working copy would hold 99 instead of the 6 from the defaults.
        s.iHumanMinWidth = 99;
        r.patch(&s);
        EXPECT_EQ(IQV_MOT_Control(h_, &s, QV_MOT_CMD_SET), r.code);
        EXPECT_TRUE(LogCapture::has(r.line));
        EXPECT_TRUE(LogCapture::has("QV_IVS_CheckParams is fail"));
        EXPECT_EQ(h_->pIVSHandle->stMotInArgs.iHumanMinWidth, a.iHumanMinWidth) << "nothing applied";
    }

    // Integer corrections written back and applied.
    struct Size {
        // Values out of range are replaced by fixed ones instead of being clamped to the nearest
        // bound: 9 and 21 both become 20 for the first parameter, 16 and 4 both become 10 for the
        // second. A minimum above its maximum falls back to 6, as 500 against 300 does. Minimums
        // are compared with the maximum as passed in: in the second row 30 against 0 gives 6,
        // although the maximum itself then becomes 426.
        int32_t pa, pb;
        int16_t minW, minH, maxW, maxH;
        int32_t wantA, wantB;
        int16_t wMinW, wMinH, wMaxW, wMaxH;
    } sizes[] = {
        {9, 16, 500, 20, 300, 300, 20, 10, 6, 20, 300, 300},
        {10, 15, 0, 30, 0, 0, 10, 15, 6, 6, 400, 426},
        {21, 4, 20, 7, 402, 429, 20, 10, 20, 7, 400, 426},
        {12, 6, 50, 60, 40, 428, 12, 6, 6, 60, 40, 428},
    };
    for (const Size &z : sizes) {
        ST_MOT_IN_ARGS s = a;
        s.iCheckedParamA = z.pa;
        s.iCheckedParamB = z.pb;
        s.sMinObjWidth = z.minW;
        s.sMinObjHeight = z.minH;
        s.sMaxObjWidth = z.maxW;
        s.sMaxObjHeight = z.maxH;
        ASSERT_EQ(IQV_MOT_Control(h_, &s, QV_MOT_CMD_SET), 0u);
        const ST_MOT_IN_ARGS &w = h_->pIVSHandle->stMotInArgs;
        EXPECT_EQ(s.iCheckedParamA, z.wantA);
        EXPECT_EQ(s.iCheckedParamB, z.wantB);
        EXPECT_EQ(w.sMinObjWidth, z.wMinW) << z.minW;
        EXPECT_EQ(w.sMinObjHeight, z.wMinH) << z.minH;
        EXPECT_EQ(w.sMaxObjWidth, z.wMaxW) << z.maxW;
        EXPECT_EQ(w.sMaxObjHeight, z.wMaxH) << z.maxH;
        // Comparing the whole records also covers the fields that have no expectation of their own
        // above.
        EXPECT_EQ(memcmp(&s, &w, sizeof s), 0) << "the corrected record is the working copy";
    }

    // Get returns the creation values with the latest limit.
    ST_MOT_IN_ARGS s = a;
    // The limit and the person threshold are both changed, yet only the limit comes back through
    // GET: 4 is returned for it, while the threshold is still the 0.5 given to Create.
    s.iMaxTrackTgtNum = 4;
    s.ftHumanThreshold = 0.9f;
    ASSERT_EQ(IQV_MOT_Control(h_, &s, QV_MOT_CMD_SET), 0u);
    ST_MOT_IN_ARGS g;
    ASSERT_EQ(IQV_MOT_Control(h_, &g, QV_MOT_CMD_GET), 0u);
    EXPECT_EQ(g.iMaxTrackTgtNum, 4);
    EXPECT_EQ(g.ftHumanThreshold, a.ftHumanThreshold);
    EXPECT_EQ(g.sMinObjWidth, a.sMinObjWidth);
}

// The detection list through the work area's count.
TEST_F(MotTest, DetectionGates)
{
    const ST_DL_DET_RES_BOX car = Body(100, 100, 220, 200, 1, 0.9f);
    // 75% inside the car's box; the gate is 0.6 - 0.2.
    const ST_DL_DET_RES_BOX weak = Body(130, 100, 250, 200, 1, 0.35f);
    // The three car scores separate the rules: 0.45 passes with no vehicle near, 0.35 passes only
    // because it overlaps a known vehicle, and 0.25 is dropped in spite of the same overlap.
    const ST_DL_DET_RES_BOX weaker = Body(130, 100, 250, 200, 1, 0.25f);
    struct Row {
        const char *what;
        int32_t scene;
        ST_DL_DET_RES_BOX det;
        int32_t want;
        // Rows use 0 unless they say otherwise, whereas DefaultArgs sets 1. With 1 the overlap
        // rule needs a confirmed vehicle, and after a single frame the car's tracklet is still a
        // temporary one.
        int32_t snap = 0;
    } rows[] = {
        {"weak car on a known vehicle kept", 0, weak, 1},
        {"weak car on a temporary vehicle, confirmed ones only", 0, weak, 0, 1},
        {"weaker car dropped", 0, weaker, 0},
        {"behaviour scene drops the weak car", 11, weak, 0},
        {"car in the margin", 0, Body(400, 100, 520, 200, 1, 0.45f), 1},
        {"car narrower than the width gate", 0, Body(400, 100, 430, 200, 1, 0.9f), 0},
        {"truck needs its full threshold", 0, Body(400, 100, 520, 200, 3, 0.55f), 0},
        {"truck above its threshold", 0, Body(400, 100, 520, 200, 3, 0.65f), 1},
        {"behaviour scene: truck takes the car threshold", 11, Body(400, 100, 520, 200, 3, 0.65f), 1},
        {"person in the margin", 0, Body(400, 100, 420, 200, 11, 0.35f), 1},
        {"crowd scene lowers the person threshold", 18, Body(400, 100, 420, 200, 11, 0.05f), 1},
        {"person below the margin", 0, Body(400, 100, 420, 200, 11, 0.25f), 0},
        {"behaviour scene: wide person without the margin", 11, Body(300, 100, 360, 200, 11, 0.45f), 0},
        {"rider narrower than the bike gate", 0, Body(400, 100, 415, 200, 10, 0.9f), 0},
        {"unknown class", 0, Body(400, 100, 520, 200, 7, 0.9f), 0},
        {"face-led passes", 0, Person(400, true), 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ST_MOT_IN_ARGS a = DefaultArgs(r.scene);
        a.iSnapDirection = r.snap;
        Open(a);
        ASSERT_EQ(Frame({car}), 0u);
        // The first frame must have planted exactly one vehicle, otherwise the overlap rows would
        // test nothing. The second frame's count then shows whether the detection got through the
        // gates.
        ASSERT_EQ(main_list().stArray.u32Count, 1u);
        ASSERT_EQ(Frame({r.det}), 0u);
        EXPECT_EQ(tbd()->iDetNum, r.want);
        EXPECT_EQ(IQV_MOT_Delete(h_), 0u);
        h_ = nullptr;
    }
}

TEST_F(MotTest, DetectionListStopsAt50)
{
    Open(DefaultArgs(0, 50));
    // Process is called directly because Frame() would set the count from its vector. The boxes
    // are 10 wide at steps of 12, so they do not touch and are wider than the person minimum of 6;
    // the last one spans 588..598.
    in_->uiDetNum = 1000; // more than the records that follow
    for (uint32_t i = 0; i < QV_MOT_MAX_TGT; ++i)
        in_->astDetResBox[i] =
            Body(static_cast<int32_t>(i * 12), 100, static_cast<int32_t>(i * 12 + 10), 200, 11, 0.9f);
    ++in_->uiFrameIndex;
    ASSERT_EQ(IQV_MOT_Process(h_, in_.get(), out(), 0), 0u);
    EXPECT_EQ(tbd()->iDetNum, 50);
    // With nothing filtered out, the record at position 49 must point back to input 49.
    EXPECT_EQ(tbd()->aiIndexMap[49], 49);
}

TEST_F(MotTest, RecordsFromTargets)
{
    ST_MOT_IN_ARGS a = DefaultArgs(6);
    Open(a);
    ST_DL_DET_RES_BOX plate = Body(300, 100, 420, 200, 2, 0.9f);
    plate.bLpr = 1;
    plate.stLpr.charNum = 40; // beyond the text's eight characters
    plate.stLpr.avgConf = 0.8f;
    ST_DL_DET_RES_BOX bike = Body(500, 300, 560, 400, 9, 0.9f);
    bike.stMain.uiExtra = 1;
    // The order matters, since the records below are checked by index: face-led person, head over
    // a made-up body, vehicle with plate, tricycle, and head-led person with a detected body.
    ASSERT_EQ(Frame({Person(0, true), Person(100, false, 1), plate, bike, Person(200, false)}), 0u);
    ASSERT_EQ(tbd()->iDetNum, 5);
    const ST_TBD_DETRECT *d = tbd()->astDetRes;
    EXPECT_EQ(d[0].iKind, QV_TBD_KIND_FACE);
    EXPECT_EQ(d[0].enType, QV_TBD_TYPE_FACE);
    EXPECT_EQ(d[0].stRect.left, 10) << "the head box";
    EXPECT_EQ(d[0].stRect2.right, 40) << "the body box";
    // The expected value stays a float literal. The field is a double filled from a float score,
    // and 0.7 written as a double would differ from it by more than this comparison allows.
    EXPECT_DOUBLE_EQ(d[0].adConf[2], 0.7f);
    EXPECT_EQ(d[0].stFaceRect.w, 16);
    EXPECT_EQ(d[1].iKind, QV_TBD_KIND_HEAD);
    EXPECT_EQ(d[1].enDetailClass, 0) << "a head over a made-up body";
    EXPECT_EQ(d[1].iBodyFlag, 1);
    EXPECT_EQ(d[2].enType, QV_TBD_TYPE_VEHICLE);
    EXPECT_EQ(d[2].iPlateLen, 8);
    EXPECT_FLOAT_EQ(d[2].fPlateConf, 0.8f);
    EXPECT_EQ(d[3].enType, QV_TBD_TYPE_NONMOTOR);
    EXPECT_EQ(d[3].bTricycle, 1);
    EXPECT_EQ(d[4].enDetailClass, 11);
    // Persons with a detected body are also non-motor candidates.
    EXPECT_EQ(tbd()->iNmvNum, 2);
    EXPECT_EQ(tbd()->astNmv[0].enType, QV_TBD_TYPE_NONMOTOR);
    // The frame's physical address reaches the work image.
    EXPECT_EQ(tbd()->stOrigYUVImg.u64PhyAddr, 0x12345000u);
    // The work image refers to the caller's pixels and does not copy them, so the buffer must live
    // as long as the tracker uses it.
    EXPECT_EQ(tbd()->stOrigYUVImg.pucImageData, pixels_.data());
    EXPECT_EQ(tbd()->stOrigYUVImg.iWidth, 1920);
}

TEST_F(MotTest, ZeroFrameWidthIsRefused)
{
    Open(DefaultArgs());
    in_->iImageWidth = 0;
    // The same kind of car creates a tracklet in a frame of normal width, so the empty list shows
    // that the refusal comes before any tracklet is made.
    EXPECT_EQ(Frame({Body(100, 100, 220, 200, 1, 0.9f)}), 0x8000029u);
    EXPECT_EQ(main_list().stArray.u32Count, 0u);
}

TEST_F(MotTest, NewTrackletsTakeTemporaryIdentities)
{
    // Four detections meet a limit of 3. Tracklets are made in detection order, so the last car is
    // left out, which is why the vehicle count below is 2 and not 3.
    Open(DefaultArgs(0, 3));
    LogCapture log;
    ASSERT_EQ(Frame({Body(0, 100, 120, 200, 1, 0.9f), Body(200, 100, 320, 200, 1, 0.9f), Person(400, false),
                     Body(500, 100, 620, 200, 1, 0.9f)}),
              0u);
    // Temporary identities count down from -1 and leave the counter of permanent ones at its start
    // value. After three creations the temporary counter stands at -4, the next identity to be
    // given.
    EXPECT_EQ(tracker()->iNextId, 1) << "the first frame";
    ASSERT_EQ(main_list().stArray.u32Count, 3u);
    const ST_TBD_TRACKLET *k = main_list().pstData;
    EXPECT_EQ(k[0].iTrackID, -1);
    EXPECT_EQ(k[1].iTrackID, -2);
    EXPECT_EQ(k[2].iTrackID, -3);
    EXPECT_EQ(k[1].iMatchedDetIdx, 1) << "the creating record";
    // The head-led person becomes a body tracklet on its body box.
    EXPECT_EQ(k[2].enClass, QV_TBD_TYPE_PERSON);
    EXPECT_EQ(k[2].iLeft, 400);
    EXPECT_EQ(k[2].iRight, 440);
    EXPECT_EQ(k[2].iHaveFace, 0);
    EXPECT_EQ(k[2].iNoFaceFrames, 0);
    EXPECT_EQ(k[0].iVehicleVotes, 1);
    EXPECT_EQ(k[0].iCx, 60);
    EXPECT_EQ(k[0].iHalfW, 60);
    EXPECT_FLOAT_EQ(k[0].fWidth, 121);
    // A new tracklet starts from 0.5, not from the detection's score of 0.9.
    EXPECT_FLOAT_EQ(k[0].fConfidence, 0.5f);
    EXPECT_EQ(k[0].stAyTrajectory.stArray.u32Count, 1u);
    EXPECT_EQ(tracker()->uiVehicleTgtCnt, 2);
    EXPECT_TRUE(LogCapture::has("MaxTrackTgtNum: 3"));
    EXPECT_EQ(tracker()->iTempId, -4);
}

// Confidence and size marks of a new tracklet.
TEST_F(MotTest, CreationMarks)
{
    struct Row {
        const char *what;
        int32_t scene;
        // Passing the detection gate is not enough to create a tracklet. A car at 0.5 passes the
        // gate but stays under the 0.6 needed here, while a van at 0.55 creates one because 0.6 is
        // lowered by the margin of 0.1. A person whose right minus left is 9, equal to the
        // creation width, is still too narrow although the gate's minimum is 6.
        ST_DL_DET_RES_BOX det;
        uint32_t want;
    } rows[] = {
        {"car above its threshold", 0, Body(0, 100, 120, 200, 1, 0.61f), 1},
        {"car in the gate's margin", 0, Body(0, 100, 120, 200, 1, 0.5f), 0},
        {"car in the margin, thermal scene", 19, Body(0, 100, 120, 200, 1, 0.5f), 1},
        {"van takes the creation margin", 0, Body(0, 100, 120, 200, 2, 0.55f), 1},
        {"person with its top at row 3", 0, Body(0, 3, 40, 200, 11, 0.9f), 0},
        {"person with its top at row 3, crowd scene", 18, Body(0, 3, 40, 200, 11, 0.01f), 1},
        {"person with its top at row 5", 0, Body(0, 5, 40, 200, 11, 0.9f), 1},
        {"person too narrow to create", 0, Body(0, 100, 9, 200, 11, 0.9f), 0},
        {"rider never in the crowd scene", 18, Body(0, 100, 40, 200, 10, 0.9f), 0},
        {"head-led with a made-up body", 0, Person(0, false, 1), 0},
        {"face-led with a detected body", 0, Person(0, true), 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Open(DefaultArgs(r.scene));
        ASSERT_EQ(Frame({r.det}), 0u);
        EXPECT_EQ(main_list().stArray.u32Count, r.want);
        EXPECT_EQ(IQV_MOT_Delete(h_), 0u);
        h_ = nullptr;
    }
}

TEST_F(MotTest, HistoryPoolExhausted)
{
    Open(DefaultArgs(0, 2));
    for (uint32_t b = 0; b < tracker()->u32HisBlockNum; ++b) {
        // The first four bytes of a history block mark it as in use, so writing 1 to each block
        // makes the pool look full without creating tracklets. This must come after Open, which
        // sets up the pool, and before the frame.
        const uint32_t one = 1;
        memcpy(tracker()->pucHisPool + b * tracker()->u32HisBlockSize, &one, sizeof one);
    }
    LogCapture log;
    // Running out of blocks is no error for the caller: Process returns 0 and the detection simply
    // gets no tracklet.
    ASSERT_EQ(Frame({Body(0, 100, 120, 200, 1, 0.9f)}), 0u);
    EXPECT_EQ(main_list().stArray.u32Count, 0u);
    EXPECT_TRUE(LogCapture::has("QV_CMOT_FindHistoryInfoMemInPool 0x8020002 error"));
    EXPECT_EQ(tracker()->iTempId, -1) << "the counter does not move";
}

// A deleted TEMP tracklet goes at the start of the next frame and its block
// serves the next new tracklet.
TEST_F(MotTest, DeletedTemporaryTrackletIsRemoved)
{
    Open(DefaultArgs(0, 2));
    ASSERT_EQ(Frame({Body(0, 100, 120, 200, 1, 0.9f), Body(200, 100, 320, 200, 1, 0.9f)}), 0u);
    ASSERT_EQ(main_list().stArray.u32Count, 2u);
    // The pointer is saved before the erase, because afterwards index 0 no longer holds this
    // tracklet.
    uint8_t *block = main_list().pstData[0].pstHistory;
    // Move the first tracklet to the TEMP list, marked deleted.
    ST_TBD_TRACKLET moved = main_list().pstData[0];
    // The copy carries the history pointer with it. Erasing from one list before pushing to the
    // other keeps the block under a single tracklet.
    moved.bDeleted = 1;
    ASSERT_EQ(QV_IVS_ArrayEraseMb(&main_list().stArray, main_list().pstData, 0), 0u);
    ASSERT_EQ(QV_IVS_ArrayPush(&temp_list().stArray, temp_list().pstData, &moved), 0u);
    LogCapture log;
    ASSERT_EQ(Frame({Body(400, 100, 520, 200, 1, 0.9f)}), 0u);
    // The removal happens in the second call, but the message carries the index of the first
    // frame.
    EXPECT_TRUE(LogCapture::has("MOT_ID delete:-1 frameIndex:1"));
    const ST_TBD_TRACKLET *fresh = nullptr;
    // Both lists are searched, so the result does not depend on which one holds a tracklet after
    // the frame. The new one is known by -3: the block is used again, the identity -1 is not.
    for (ST_TBD_LIST *l : {&main_list(), &temp_list()}) {
        for (uint32_t i = 0; i < l->stArray.u32Count; ++i) {
            EXPECT_NE(l->pstData[i].iTrackID, -1) << "the deleted tracklet is gone";
            if (l->pstData[i].iTrackID == -3)
                fresh = &l->pstData[i];
        }
    }
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->pstHistory, block) << "its history block serves the new tracklet";
    // Two vehicles were created, one was deleted and one was added. The car that was not seen in
    // this frame still counts.
    EXPECT_EQ(tracker()->uiVehicleTgtCnt, 2);
}

TEST_F(MotTest, ClearAllEmptiesBothLists)
{
    Open(DefaultArgs(0, 4));
    ASSERT_EQ(Frame({Body(0, 100, 120, 200, 1, 0.9f), Body(200, 100, 320, 200, 1, 0.9f)}), 0u);
    // One tracklet is moved so that both lists have something to clear.
    ST_TBD_TRACKLET moved = main_list().pstData[1];
    ASSERT_EQ(QV_IVS_ArrayEraseMb(&main_list().stArray, main_list().pstData, 1), 0u);
    ASSERT_EQ(QV_IVS_ArrayPush(&temp_list().stArray, temp_list().pstData, &moved), 0u);
    ST_MOT_IN_ARGS s = DefaultArgs(0, 4);
    s.bClearTrackList = 1;
    ASSERT_EQ(IQV_MOT_Control(h_, &s, QV_MOT_CMD_SET), 0u);
    // The flag works once: SET resets it in the caller's record, so passing the same record again
    // does not clear the lists a second time.
    EXPECT_EQ(s.bClearTrackList, 0u);
    EXPECT_EQ(main_list().stArray.u32Count, 0u);
    EXPECT_EQ(temp_list().stArray.u32Count, 0u);
    for (uint32_t b = 0; b < tracker()->u32HisBlockNum; ++b) {
        uint32_t used;
        memcpy(&used, tracker()->pucHisPool + b * tracker()->u32HisBlockSize, sizeof used);
        EXPECT_EQ(used, 0u) << b;
    }
    EXPECT_EQ(tracker()->iTempId, -3) << "the counters stay";
    ASSERT_EQ(Frame({Body(0, 100, 120, 200, 1, 0.9f)}), 0u);
    EXPECT_EQ(main_list().pstData[0].iTrackID, -3);
}

// What a new tracklet takes from its detection, and the per-frame reset.
TEST_F(MotTest, TrackletRecord)
{
    Open(DefaultArgs(0, 5));
    ST_DL_DET_RES_BOX bike = Body(300, 300, 360, 400, 9, 0.9f);
    bike.stMain.uiExtra = 1;
    // The counter is set to the last value before the wrap. The person comes first and takes
    // -65535, so the bike is the one that gets -1.
    tracker()->iTempId = -65535;
    ASSERT_EQ(Frame({Person(0, true), bike}), 0u);
    ASSERT_EQ(main_list().stArray.u32Count, 2u);
    const ST_TBD_TRACKLET &face = main_list().pstData[0];
    EXPECT_EQ(face.iTrackID, -65535);
    EXPECT_EQ(main_list().pstData[1].iTrackID, -1) << "identities wrap after -65535";
    EXPECT_EQ(face.enClass, QV_TBD_TYPE_FACE);
    EXPECT_EQ(face.iHaveFace, 1);
    EXPECT_EQ(face.iLeft, 10) << "the head box";
    EXPECT_EQ(face.iBodyRight, 40) << "the body box";
    EXPECT_EQ(face.iBodyCy, 160);
    EXPECT_EQ(face.stMainRect16.w, 20);
    EXPECT_EQ(face.stBodyRect16.h, 120);
    EXPECT_EQ(face.iNoFaceFrames, 0);
    EXPECT_EQ(face.iNoUnpairedFrames, 0);
    // By their scores, the first value comes from the head (0.8), the second from the body (0.9),
    // and fBodyConf from the face (0.7).
    EXPECT_FLOAT_EQ(face.fFirstScore, 0.8f);
    EXPECT_FLOAT_EQ(face.fSecondScore, 0.9f);
    EXPECT_FLOAT_EQ(face.fBodyConf, 0.7f);
    EXPECT_EQ(face.bRestart, 1);
    // The filter starts at the centre of the head box, not of the body: (10 + 30) / 2 = 20 and
    // (100 + 120) / 2 = 110.
    EXPECT_EQ(face.stKalman.afX[0], 20.0f);
    EXPECT_EQ(face.stKalman.afX[2], 110.0f);
    for (const ST_TBD_HIS_RING *r :
         {&face.stAyTrajectory, &face.stAyCurWHSeq, &face.stAyAreaGroup, &face.stFWKalmanTrajInfo,
          &face.stTrkHisConfListInfo, &face.stSimilarityHisListInfo}) {
        EXPECT_EQ(r->stArray.u32Count, 1u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r->pData) % 32, 0u) << "ring storage on 32 bytes";
        // The comparison is strict because the block begins with its in-use mark, so no ring may
        // start at the very first byte.
        EXPECT_GT(static_cast<const uint8_t *>(r->pData), face.pstHistory);
        EXPECT_LT(static_cast<const uint8_t *>(r->pData), face.pstHistory + QV_TBD_HIS_BLOCK_SIZE);
    }
    EXPECT_EQ(face.stBWKalmanTrajInfo.stArray.u32Count, 0u);
    int32_t area;
    memcpy(&area, face.stAyAreaGroup.pData, sizeof area);
    // Head edges 10..30 and 100..120 count inclusively, which gives 21 on each side.
    EXPECT_EQ(area, 21 * 21);
    const ST_TBD_TRACKLET &nmv = main_list().pstData[1];
    EXPECT_EQ(nmv.bTricycle, 1);
    EXPECT_EQ(nmv.iTricycleVotes, 1);
    EXPECT_FLOAT_EQ(nmv.fSecondScore, 0.0f) << "the third confidence for the others";

    // A frame without detections leaves the face counters; one with detections advances them.
    auto find = [&](int32_t cls) -> const ST_TBD_TRACKLET * {
        // A tracklet without a match may be in either list. The result points into list storage,
        // so it is looked up again after every frame.
        for (ST_TBD_LIST *l : {&main_list(), &temp_list()}) {
            for (uint32_t i = 0; i < l->stArray.u32Count; ++i) {
                if (l->pstData[i].enClass == cls)
                    return &l->pstData[i];
            }
        }
        return nullptr;
    };
    // Without detection a missing face means nothing, so the counter stays at 0 while the
    // tracklet's frame number still moves to 2. With detection switched on again, the same empty
    // input counts as one frame without a face.
    in_->bDetected = 0;
    ASSERT_EQ(Frame({}), 0u);
    ASSERT_NE(find(QV_TBD_TYPE_FACE), nullptr);
    EXPECT_EQ(find(QV_TBD_TYPE_FACE)->iNoFaceFrames, 0);
    EXPECT_EQ(find(QV_TBD_TYPE_FACE)->uiCurFrame, 2u);
    in_->bDetected = 1;
    ASSERT_EQ(Frame({}), 0u);
    ASSERT_NE(find(QV_TBD_TYPE_FACE), nullptr);
    EXPECT_EQ(find(QV_TBD_TYPE_FACE)->iNoFaceFrames, 1);
    ASSERT_NE(find(QV_TBD_TYPE_NONMOTOR), nullptr);
    EXPECT_EQ(find(QV_TBD_TYPE_NONMOTOR)->iNoFaceFrames, 0) << "only face and body tracklets";
}

} // namespace
