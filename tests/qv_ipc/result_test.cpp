// The tracking result of a Mot-to-Rec node, the key-frame input built from
// the tracker output, the key-frame sampling gap and the standing-target test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_geometric.h"
#include "qv_jifeiren.h"

using qvtest::LogCapture;

namespace
{

uint8_t g_pixels[16];

// A channel record with the sizes the tracking result reads.
struct Channel {
    std::unique_ptr<QV_IPC_HANDLE> p{new QV_IPC_HANDLE()};
    QV_IPC_HANDLE &c = *p;
    Channel(uint32_t chType, QV_IPC_RESULT_FXN fxn, int32_t srcW = 1920, int32_t srcH = 1080,
            int32_t detW = 960, int32_t detH = 512)
    {
        std::memset(static_cast<void *>(p.get()), 0, sizeof(QV_IPC_HANDLE));
        c.enChannelType = chType;
        c.uiChnIndex = 2;
        c.pFun = fxn;
        c.iSrcWidth = srcW;
        c.iSrcHeight = srcH;
        c.iDetWidth = detW;
        c.iDetHeight = detH;
        c.iMotWidth = QV_IPC_MOT_WIDTH;
        c.iMotHeight = QV_IPC_MOT_HEIGHT;
        QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, detW, detH);
    }
};

// What the callback was given, the record copied.
struct Seen {
    void *handle;
    void *out;
    uint32_t kind;
    std::shared_ptr<ST_IPC_RESULT> rec;
};

std::vector<Seen> g_seen;

int32_t record(void *h, void *out, uint32_t kind, void *r)
{
    auto copy = std::make_shared<ST_IPC_RESULT>();
    std::memcpy(copy.get(), r, sizeof(ST_IPC_RESULT));
    g_seen.push_back({h, out, kind, copy});
    return 0;
}

// A Mot-to-Rec node of one frame.
struct Node {
    std::unique_ptr<ST_MOT2REC> n{new ST_MOT2REC()};
    int outArgs = 0;
    Node()
    {
        n->uiFrameIndex = 7;
        n->DL_Src.pucImageData = g_pixels;
        n->pstOutArgs = &outArgs;
    }
    ST_JFR_TRACK &add(uint32_t type, ST_JFR_CORNERS box, uint32_t id)
    {
        ST_JFR_TRACK &t = n->satTrackingList[n->uiTrackNum++];
        t.enTrackType = type;
        t.stTrackRect = box;
        t.iTrackID = id;
        t.bDetRect = 1;
        return t;
    }
};

// The single delivery of one call.
const ST_IPC_RESULT &deliver(QV_IPC_HANDLE &c, Node &node)
{
    g_seen.clear();
    QV_IPC_SendMotCallBack(&c, node.n.get());
    EXPECT_EQ(g_seen.size(), 1u);
    if (g_seen.empty())
        g_seen.push_back({nullptr, nullptr, 99, std::make_shared<ST_IPC_RESULT>()});
    return *g_seen.back().rec;
}

bool all_zero(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

::testing::AssertionResult same(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    if (a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << "," << a.y << "," << a.w << "," << a.h << ") != ("
                                         << b.x << "," << b.y << "," << b.w << "," << b.h << ")";
}

ST_IVS_POLYGON square(int16_t x0, int16_t y0, int16_t x1, int16_t y1)
{
    ST_IVS_POLYGON p = {};
    p.uiPointNum = 4;
    p.astPoint[0] = stPoint(x0, y0);
    p.astPoint[1] = stPoint(x1, y0);
    p.astPoint[2] = stPoint(x1, y1);
    p.astPoint[3] = stPoint(x0, y1);
    return p;
}

// ---- Tracking result ----

TEST(MotResult, EmptyNodeStillReports)
{
    Channel ch(1, record);
    Node node;
    const ST_IPC_RESULT &r = deliver(ch.c, node);
    EXPECT_EQ(g_seen[0].handle, &ch.c);
    EXPECT_EQ(g_seen[0].out, &node.outArgs);
    EXPECT_EQ(g_seen[0].kind, QV_IPC_RESULT_KIND_NORMAL);
    EXPECT_EQ(r.tp, QV_IPC_RESULT_TP_TRACK);
    EXPECT_EQ(r.pucImageData, g_pixels);
    EXPECT_EQ(r.ObjNum, 0u);
    ST_IPC_RESULT rest = r;
    rest.pucImageData = nullptr;
    EXPECT_TRUE(all_zero(&rest, sizeof rest)) << "every other byte 0";

    Channel silent(1, nullptr);
    QV_IPC_SendMotCallBack(&silent.c, node.n.get()); // no callback: nothing to call
}

// Each case track comes before a vehicle that is always reported: a track
// left out takes no object slot.
TEST(MotResult, BoxesOutsideOrTooThinAreLeftOut)
{
    struct Row {
        const char *what;
        int32_t srcW, srcH;
        ST_JFR_CORNERS box;
        bool reported;
        ST_IVS_RECT rect;
    } rows[] = {
        {"scaled to the source", 1920, 1080, {10, 20, 110, 220}, true, stRect(30, 42, 300, 422)},
        {"clamped on the right", 640, 512, {600, 10, 700, 100}, true, stRect(600, 10, 40, 90)},
        {"two by two", 640, 512, {10, 10, 12, 12}, true, stRect(10, 10, 2, 2)},
        {"wholly outside", 640, 512, {-50, -50, -10, -10}, false, {}},
        {"right of the image once scaled", 1920, 1080, {650, 10, 700, 100}, false, {}},
        {"one pixel wide once clamped", 640, 512, {639, 10, 700, 100}, false, {}},
        {"one pixel high", 640, 512, {10, 10, 100, 11}, false, {}},
        {"corners crossed", 640, 512, {100, 100, 50, 50}, false, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Channel ch(1, record, r.srcW, r.srcH);
        Node node;
        node.add(QV_DET_CLASS_MOTOR_1, r.box, 1);
        node.add(QV_DET_CLASS_MOTOR_2, {20, 20, 60, 60}, 0xFFFFFFF0u);
        const ST_IPC_RESULT &res = deliver(ch.c, node);
        ASSERT_EQ(res.ObjNum, r.reported ? 2u : 1u);
        const ST_IPC_RESULT_OBJ &last = res.astObj[res.ObjNum - 1];
        EXPECT_EQ(last.iTrackID, 4294967280LL) << "the 32-bit ID with the upper half 0";
        EXPECT_TRUE(all_zero(&res.astObj[res.ObjNum], sizeof(ST_IPC_RESULT_OBJ))) << "nothing left behind";
        if (r.reported) {
            EXPECT_TRUE(same(res.astObj[0].unAttr.stVeh.stVehRect, r.rect));
            EXPECT_EQ(res.astObj[0].bValid, 1u);
            EXPECT_EQ(res.astObj[0].bDetRect, 1u);
        }
    }
}

TEST(MotResult, EndedTracksAndZeroTrackingSizeLeaveNothing)
{
    LogCapture cap(1);
    Channel ch(1, record);
    Node node;
    node.add(QV_DET_CLASS_PERSON, {10, 10, 100, 100}, 1).bEnd = 1;
    node.add(QV_DET_CLASS_PERSON, {10, 10, 100, 100}, 2);
    EXPECT_EQ(deliver(ch.c, node).ObjNum, 1u);
    EXPECT_EQ(g_seen[0].rec->astObj[0].iTrackID, 2);
    EXPECT_TRUE(LogCapture::all().empty());

    ch.c.iMotWidth = 0;
    EXPECT_EQ(deliver(ch.c, node).ObjNum, 0u);
    EXPECT_EQ(LogCapture::count("src_width:0, src_height:512"), 1u) << "one line per track looked at";
}

TEST(MotResult, ObjectsStopAtThirty)
{
    Channel ch(1, record);
    Node node;
    for (uint32_t i = 0; i < 40; ++i)
        node.add(QV_DET_CLASS_MOTOR_1, {10, 10, 100, 100}, i + 1);
    const ST_IPC_RESULT &r = deliver(ch.c, node);
    ASSERT_EQ(r.ObjNum, 30u);
    EXPECT_EQ(r.astObj[29].iTrackID, 30);

    // A count beyond the list: only the 50 tracks of the node are looked at.
    Node wide;
    for (uint32_t i = 0; i < QV_JFR_MAX_TRACK; ++i)
        wide.add(QV_DET_CLASS_MOTOR_1, {10, 10, 100, 100}, i + 1).bEnd = i < 25 ? 1 : 0;
    wide.n->uiTrackNum = 1000;
    const ST_IPC_RESULT &w = deliver(ch.c, wide);
    ASSERT_EQ(w.ObjNum, 25u);
    EXPECT_EQ(w.astObj[0].iTrackID, 26);
}

TEST(MotResult, ClassTable)
{
    struct Row {
        uint32_t type;
        uint32_t objType;
    } rows[] = {{0, 0}, {1, 0},  {5, 0},  {6, 2},  {7, 2},  {8, 2},
                {9, 2}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {15, 1}};
    Channel ch(1, record, 640, 512);
    for (const Row &r : rows) {
        Node node;
        node.add(r.type, {10, 20, 50, 80}, 1);
        const ST_IPC_RESULT &res = deliver(ch.c, node);
        ASSERT_EQ(res.ObjNum, 1u) << r.type;
        const ST_IPC_RESULT_OBJ &o = res.astObj[0];
        EXPECT_EQ(o.ObjType, r.objType) << r.type;
        if (r.objType == QV_IPC_OBJ_VEHICLE) {
            EXPECT_TRUE(same(o.unAttr.stVeh.stVehRect, stRect(10, 20, 40, 60))) << r.type;
        } else {
            EXPECT_TRUE(same(o.unAttr.stPed.stPedRect, stRect(10, 20, 40, 60))) << r.type;
            EXPECT_EQ(o.unAttr.stPed.bCyclist, r.type == QV_DET_CLASS_RIDER ? 1u : 0u) << r.type;
        }
    }
}

// The person box (100,100)-(200,300) of the tracking space is (300,210,300,422)
// in the source and (150,99,150,200) in detection pixels, centre (224,198).
TEST(MotResult, PersonCountsByItsCentreInDetectionPixels)
{
    struct Row {
        const char *what;
        uint32_t type;
        uint32_t faceCheck;
        ST_IVS_POLYGON roi;
        ST_IVS_POLYGON shield;
        uint32_t pedValid;
    } rows[] = {
        {"in the whole image", 11, 1, square(0, 0, 960, 512), {}, 1},
        {"face check clear", 11, 0, square(0, 0, 960, 512), {}, 0},
        {"region ends at the centre column", 11, 1, square(224, 0, 960, 512), {}, 1},
        {"region ends left of it", 11, 1, square(225, 0, 960, 512), {}, 0},
        {"region ends at the centre row", 11, 1, square(0, 0, 960, 198), {}, 1},
        {"region ends above it", 11, 1, square(0, 0, 960, 197), {}, 0},
        {"centre in the shield", 11, 1, square(0, 0, 960, 512), square(224, 198, 300, 300), 0},
        {"shield elsewhere", 11, 1, square(0, 0, 960, 512), square(300, 300, 400, 400), 1},
        {"rider outside the region", 10, 0, square(500, 0, 960, 512), {}, 1},
        {"rider in the shield", 10, 1, square(0, 0, 960, 512), square(0, 0, 960, 512), 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Channel ch(1, record);
        ch.c.stAlgCfg.stFaceRoi = r.roi;
        ch.c.stAlgCfg.stFaceShield = r.shield;
        Node node;
        node.add(r.type, {100, 100, 200, 300}, 5).bFaceCheck = r.faceCheck;
        const ST_IPC_RESULT &res = deliver(ch.c, node);
        ASSERT_EQ(res.ObjNum, 1u);
        EXPECT_TRUE(same(res.astObj[0].unAttr.stPed.stPedRect, stRect(300, 210, 300, 422)));
        EXPECT_EQ(res.astObj[0].unAttr.stPed.bPedValid, r.pedValid);
    }
}

// The face (120,110)-(140,130) is (360,232,60,42) in the source, (180,109,30,19)
// in detection pixels, centre (194,118).
TEST(MotResult, FaceCountsInRegionOutsideShieldWithinLimits)
{
    struct Row {
        const char *what;
        uint32_t hasFace;
        ST_IVS_POLYGON roi;
        ST_IVS_POLYGON shield;
        int32_t minFace, maxFace;
        uint32_t faceValid;
    } rows[] = {
        {"no face", 0, square(0, 0, 960, 512), {}, 17, 399, 0},
        {"counts", 1, square(0, 0, 960, 512), {}, 17, 399, 1},
        {"in the shield", 1, square(0, 0, 960, 512), square(190, 110, 200, 120), 17, 399, 0},
        {"outside the region", 1, square(195, 0, 960, 512), {}, 17, 399, 0},
        {"width at the lower limit", 1, square(0, 0, 960, 512), {}, 30, 399, 1},
        {"below the lower limit", 1, square(0, 0, 960, 512), {}, 31, 399, 0},
        {"width at the upper limit", 1, square(0, 0, 960, 512), {}, 17, 30, 1},
        {"above the upper limit", 1, square(0, 0, 960, 512), {}, 17, 29, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Channel ch(1, record);
        ch.c.stAlgCfg.stFaceRoi = r.roi;
        ch.c.stAlgCfg.stFaceShield = r.shield;
        ch.c.stAlgCfg.iMinFace = r.minFace;
        ch.c.stAlgCfg.iMaxFace = r.maxFace;
        Node node;
        ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, {100, 100, 200, 300}, 5);
        t.bHasFace = r.hasFace;
        if (r.hasFace != 0)
            t.stFaceRect = {120, 110, 140, 130};
        const ST_IPC_RESULT_PED &p = deliver(ch.c, node).astObj[0].unAttr.stPed;
        EXPECT_EQ(p.bHasFace, r.hasFace);
        EXPECT_TRUE(same(p.FaceRect, r.hasFace != 0 ? stRect(360, 232, 60, 42) : stRect(0, 0, 0, 0)));
        EXPECT_EQ(p.bFaceValid, r.faceValid);
    }
}

// Source 1280 x 1024 over detection 640 x 512: a face's bottom in detection
// pixels is its tracking bottom, and the upper part ends at 0.45 x 1024.
TEST(MotResult, CrowdFacesJudgedByTheirPartOfTheSource)
{
    struct Row {
        uint32_t model;
        int16_t bottom, width;
        uint32_t valid;
    } rows[] = {
        {0, 300, 6, 0},  {0, 300, 7, 1},  {0, 300, 179, 1}, {0, 300, 180, 0}, {0, 460, 7, 1},
        {0, 461, 7, 0},  {0, 461, 9, 0},  {0, 461, 10, 1},  {0, 461, 239, 1}, {0, 461, 240, 0},
        {2, 300, 16, 0}, {2, 300, 17, 1}, {2, 461, 399, 1}, {2, 461, 400, 0},
    };
    for (const Row &r : rows) {
        Channel ch(16, record, 1280, 1024, 640, 512);
        ch.c.ModelType = r.model;
        // What a configuration with 17 and 399 brings.
        ch.c.stAlgCfg.iMinFaceUpper = 7;
        ch.c.stAlgCfg.iMinFaceLower = 10;
        ch.c.stAlgCfg.iMaxFaceUpper = 179;
        ch.c.stAlgCfg.iMaxFaceLower = 239;
        Node node;
        ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, {0, 0, 400, 500}, 5);
        t.bHasFace = 1;
        t.stFaceRect = {10, static_cast<int16_t>(r.bottom - 20), static_cast<int16_t>(10 + r.width),
                        r.bottom};
        EXPECT_EQ(deliver(ch.c, node).astObj[0].unAttr.stPed.bFaceValid, r.valid)
            << "model " << r.model << " bottom " << r.bottom << " width " << r.width;
    }
}

TEST(MotResult, HbaWordsAndLines)
{
    const uint32_t labels[] = {0, 1, 2, 3, 4, 5, 6, 100};
    const uint32_t want[] = {0, 1, 2, 0, 3, 4, 0, 0};
    for (uint32_t chType : {18u, 1u}) {
        LogCapture cap(3);
        Channel ch(chType, record, 640, 512);
        Node node;
        for (uint32_t i = 0; i < 8; ++i) {
            ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, {10, 20, 50, 80}, i + 1);
            t.enHbaLabel = labels[i];
            t.bHBAFlag = 1;
            t.fHbaScore = 0.75f;
        }
        const ST_IPC_RESULT &r = deliver(ch.c, node);
        ASSERT_EQ(r.ObjNum, 8u);
        const bool hba = chType == 18;
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(r.astObj[i].enHbaLabel, hba ? want[i] : 0u) << labels[i];
            EXPECT_EQ(r.astObj[i].bHBAFlag, hba ? 1u : 0u);
            EXPECT_EQ(r.astObj[i].fHbaScore, hba ? 0.75f : 0.0f);
        }
        EXPECT_EQ(LogCapture::count("HBA_Mot_Out, "), hba ? 8u : 0u);
        if (hba) {
            EXPECT_TRUE(
                LogCapture::has("HBA_Mot_Out, C:2, F:7, ID:5, ObjType:1, Rect:[10,20,40,60], bHBAFlag:1, "
                                "enHbaLabel:3, fHbaScore:0.750000"));
        }
    }
}

TEST(MotResult, DebugLinesOnlyAtDebugLevel)
{
    Channel ch(1, record, 640, 512);
    Node node;
    node.add(QV_DET_CLASS_MOTOR_3, {10, 20, 50, 80}, 3);
    ST_JFR_TRACK &p = node.add(QV_DET_CLASS_PERSON, {100, 100, 200, 300}, 4);
    p.bHasFace = 1;
    p.stFaceRect = {120, 110, 140, 130};
    p.bDetRect = 0;
    {
        LogCapture cap(3);
        deliver(ch.c, node);
        EXPECT_EQ(LogCapture::count("Mot_Out"), 0u);
    }
    LogCapture cap(4);
    deliver(ch.c, node);
    char head[160];
    std::snprintf(head, sizeof head, "Mot_Out, Ch_Type:1,C:2, F:7, ObjNum:2 callback:%p--tp:0",
                  static_cast<void *>(g_pixels));
    EXPECT_EQ(LogCapture::count(head), 1u) << head;
    EXPECT_TRUE(
        LogCapture::has("Mot_Out, C:2, F:7, ID:3, ObjType:0, bDetRect:1, bValid:1, Rect:[10,20,40,60], "
                        "bHasFace:0, bFaceValid:0, FaceRect:[0,0,0,0]"));
    EXPECT_TRUE(
        LogCapture::has("Mot_Out, C:2, F:7, ID:4, ObjType:1, bDetRect:0, bValid:1, Rect:[100,100,100,200], "
                        "bHasFace:1, bFaceValid:1, FaceRect:[120,110,20,20]"));
}

// ---- Key-frame input ----

ST_MOT_TARGET &target(ST_MOT_OUTPUT &out, int32_t id, int32_t live)
{
    ST_MOT_TARGET &t = out.astTarget[out.uiTargetNum++];
    t.iTrackID = id;
    t.bLive = live;
    return t;
}

TEST(KeyFrameInput, LiveTargetsHighOthersLowWithEveryWord)
{
    std::unique_ptr<ST_MOT_OUTPUT> out(new ST_MOT_OUTPUT());
    out->uiReserved = 0xDEAD;
    target(*out, 1, 1);
    ST_MOT_TARGET &t = target(*out, -4, 0);
    target(*out, 3, 1);
    target(*out, 4, 2); // not 1: lost
    t.iPreID = -3;
    t.uiCurFrame = 77;
    t.enClass = 4;
    t.enDetailClass = 11;
    t.fDetConf = 0.625f;
    t.stMainRect = stRect(10, 20, 30, 40);
    t.stBodyRect = stRect(-5, 6, 7, 8);
    t.afKalmanState[0] = 1.5f;
    t.afKalmanState[1] = -2.5f;
    t.afKalmanState[2] = 3.5f;
    t.afKalmanState[3] = -4.5f;
    t.iLastArea = 1200;
    t.bHorizontalMove = 1;
    t.iConfirmedIdx = -1;
    t.fCollisionScore = 0.25f;
    t.iCyclistNum = 2;
    t.bDeleted = 1;
    t.bMatched = 1;
    t.bCloseToBorder = 1;
    t.bDetOverlapped = 9;

    std::unique_ptr<ST_KEYFRAME_INPUT> in(new ST_KEYFRAME_INPUT());
    std::memset(in.get(), 0xAB, sizeof *in);
    in->uiSampleGap = 5;
    QV_JFR_MotResultToKeyFrame(&out->uiTargetNum, in.get());

    EXPECT_EQ(in->uiSampleGap, 5u) << "the gap is the Mot thread's";
    ASSERT_EQ(in->uiHighNum, 2u);
    ASSERT_EQ(in->uiLowNum, 2u);
    EXPECT_EQ(in->astHigh[0].iTrackID, 1);
    EXPECT_EQ(in->astHigh[1].iTrackID, 3);
    EXPECT_EQ(in->astLow[1].iTrackID, 4);
    EXPECT_TRUE(all_zero(&in->astHigh[2], sizeof(ST_KEYFRAME_TARGET) * (QV_KEYFRAME_MAX_TGT - 2)));
    EXPECT_TRUE(all_zero(&in->astLow[2], sizeof(ST_KEYFRAME_TARGET) * (QV_KEYFRAME_MAX_TGT - 2)));

    const ST_KEYFRAME_TARGET &e = in->astLow[0];
    EXPECT_EQ(e.iTrackID, -4);
    EXPECT_EQ(e.iPreID, -3);
    EXPECT_EQ(e.uiCurFrame, 77u);
    EXPECT_EQ(e.enClass, 4);
    EXPECT_EQ(e.enDetailClass, 11);
    EXPECT_EQ(e.fDetConf, 0.625f);
    EXPECT_TRUE(e.stMainBox.left == 10 && e.stMainBox.top == 20 && e.stMainBox.right == 40 &&
                e.stMainBox.bottom == 60);
    EXPECT_TRUE(e.stBodyBox.left == -5 && e.stBodyBox.top == 6 && e.stBodyBox.right == 2 &&
                e.stBodyBox.bottom == 14);
    EXPECT_EQ(e.afKalmanState[0], 1.5f);
    EXPECT_EQ(e.afKalmanState[1], -2.5f);
    EXPECT_EQ(e.afKalmanState[2], 3.5f);
    EXPECT_EQ(e.afKalmanState[3], -4.5f);
    EXPECT_EQ(e.iLastArea, 1200);
    EXPECT_EQ(e.bHorizontalMove, 1);
    EXPECT_EQ(e.iConfirmedIdx, -1);
    EXPECT_EQ(e.fCollisionScore, 0.25f);
    EXPECT_EQ(e.iCyclistNum, 2);
    EXPECT_EQ(e.bDeleted, 1);
    EXPECT_EQ(e.bMatched, 1);
    EXPECT_EQ(e.bCloseToBorder, 1);
    EXPECT_EQ(e.bOverlapped, 9);
}

TEST(KeyFrameInput, EmptyOutputAndCountBeyondTheTargets)
{
    std::unique_ptr<ST_MOT_OUTPUT> out(new ST_MOT_OUTPUT());
    std::unique_ptr<ST_KEYFRAME_INPUT> in(new ST_KEYFRAME_INPUT());
    std::memset(in.get(), 0xAB, sizeof *in);
    QV_JFR_MotResultToKeyFrame(&out->uiTargetNum, in.get());
    EXPECT_EQ(in->uiHighNum + in->uiLowNum, 0u);
    EXPECT_TRUE(all_zero(in->astHigh, sizeof in->astHigh));

    // The output record ends after its 50 targets.
    for (int32_t i = 0; i < QV_MOT_MAX_TGT; ++i)
        target(*out, i + 1, i % 2);
    out->uiTargetNum = 51;
    QV_JFR_MotResultToKeyFrame(&out->uiTargetNum, in.get());
    EXPECT_EQ(in->uiHighNum, 25u);
    EXPECT_EQ(in->uiLowNum, 25u);
}

// ---- Sampling gap ----

TEST(GapValue, HysteresisOnThePreviousGap)
{
    struct Row {
        uint32_t waiting, prev, result, after;
    } rows[] = {
        {0, 7, 1, 1},       {1, 0, 0, 0},    {1, 3, 3, 3},    {4, 4, 3, 3},     {2, 10, 3, 3},
        {5, 0, 3, 3},       {5, 3, 3, 3},    {9, 4, 4, 4},    {7, 10, 5, 5},    {6, 5, 5, 5},
        {9, 2, 3, 3},       {10, 4, 5, 5},   {12, 3, 5, 5},   {19, 5, 5, 5},    {15, 10, 10, 10},
        {19, 12, 12, 12},   {20, 0, 10, 10}, {25, 9, 10, 10}, {25, 10, 10, 10}, {25, 15, 10, 15},
        {1000, 12, 10, 12},
    };
    for (const Row &r : rows) {
        uint32_t gap = r.prev;
        EXPECT_EQ(QV_GetGapValue(r.waiting, &gap), r.result) << r.waiting << " waiting, previous " << r.prev;
        EXPECT_EQ(gap, r.after) << r.waiting << " waiting, previous " << r.prev;
    }
}

// ---- Standing targets ----

// Box (100,100,40,60): centre (120,130), limits min(128, 80) and min(102, 120).
TEST(StaticTarget, EndsNearItsStart)
{
    struct Row {
        int32_t deleted;
        ST_IVS_RECT box;
        int16_t startX, startY;
        uint32_t still;
    } rows[] = {
        {0, stRect(100, 100, 40, 60), 120, 130, 0},
        {2, stRect(100, 100, 40, 60), 120, 130, 0},
        {1, stRect(100, 100, 40, 60), 120, 130, 1},
        {1, stRect(100, 100, 40, 60), 199, 130, 1},
        {1, stRect(100, 100, 40, 60), 200, 130, 0},
        {1, stRect(100, 100, 40, 60), 41, 130, 1},
        {1, stRect(100, 100, 40, 60), 40, 130, 0},
        {1, stRect(100, 100, 40, 60), 120, 29, 1},
        {1, stRect(100, 100, 40, 60), 120, 28, 0},
        {1, stRect(100, 100, 41, 61), 201, 130, 1},   // centre 120, limit 82
        {1, stRect(100, 100, 41, 61), 202, 130, 0},   // halves toward zero
        {1, stRect(100, 100, 100, 100), 277, 150, 1}, // a fifth of the width bounds
        {1, stRect(100, 100, 100, 100), 278, 150, 0},
        {1, stRect(100, 100, 0, 0), 100, 100, 0},
    };
    for (const Row &r : rows) {
        ST_MOT_TARGET t = {};
        t.bDeleted = r.deleted;
        t.stMainRect = r.box;
        t.sStartCx = r.startX;
        t.sStartCy = r.startY;
        EXPECT_EQ(QV_JFR_Static(&t, 640, 512), r.still)
            << "deleted " << r.deleted << " w " << r.box.w << " start " << r.startX << "," << r.startY;
    }
}

// ---- Through the ring ----

// What both threads deliver, with the consumer's progress.
struct Shared {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<void *> trackOuts;
    std::vector<uint32_t> trackObjs;
    std::vector<void *> snapOuts;
    uint32_t taken = 0;
};

Shared *g_shared = nullptr;

// The Mot-to-Rec producer calls the tracking result under the ring mutex
// while a Rec consumer takes the nodes and sends its own results.
TEST(MotResultThreads, ProducerDeliversWhileRecConsumes)
{
    Shared s;
    g_shared = &s;
    const QV_IPC_RESULT_FXN fxn = [](void *, void *out, uint32_t, void *rec) -> int32_t {
        const ST_IPC_RESULT *r = static_cast<const ST_IPC_RESULT *>(rec);
        {
            std::lock_guard<std::mutex> g(g_shared->lock);
            if (r->tp == QV_IPC_RESULT_TP_TRACK) {
                g_shared->trackOuts.push_back(out);
                g_shared->trackObjs.push_back(r->ObjNum);
            } else {
                g_shared->snapOuts.push_back(out);
            }
        }
        g_shared->cv.notify_all();
        return 0;
    };
    LogCapture cap(1); // no diagnostics handle here: its calls only log
    Channel ch(1, fxn);
    pthread_mutex_init(&ch.c.stMot2RecLock, nullptr);
    pthread_cond_init(&ch.c.stMot2RecCond, nullptr);
    const int32_t ringLen = 3;
    ch.c.Mot2RecNum = ringLen;
    ch.c.pstMot2RecHead = QV_JFR_AllocMot2RecList(ringLen);
    ASSERT_NE(ch.c.pstMot2RecHead, nullptr);

    const uint32_t frames = 40;
    std::vector<int> outs(frames);
    ST_IPC_STAGE_THREAD rec = {};
    std::thread consumer([&] {
        static thread_local ST_MOT2REC copy;
        static thread_local ST_IPC_RESULT snap;
        QV_IPC_RingConsume(&ch.c, &rec, QV_DFX_REC, &copy, [&](ST_MOT2REC *n) -> uint32_t {
            {
                std::lock_guard<std::mutex> g(s.lock);
                ++s.taken;
            }
            s.cv.notify_all();
            std::memset(&snap, 0, sizeof snap);
            snap.tp = QV_IPC_RESULT_TP_SNAP;
            snap.ObjNum = n->uiTrackNum;
            ch.c.pFun(&ch.c, n->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &snap);
            return 0;
        });
    });

    // Frame f carries f % 4 persons; the first of them has ended.
    const ST_IPC_MOT_SEND_CFG send = {"Mot_TST", QV_IPC_ERR_MOT_RING_FULL,
                                      [](QV_IPC_HANDLE *, ST_MOT2REC *node, const ST_DET2MOT *det, void *) {
                                          ST_JFR_TRACK tracks[4] = {};
                                          const uint32_t num = det->uiFrameIndex % 4;
                                          for (uint32_t i = 0; i < num; ++i) {
                                              tracks[i].enTrackType = QV_DET_CLASS_PERSON;
                                              tracks[i].iTrackID = i + 1;
                                              tracks[i].stTrackRect = {static_cast<int16_t>(10 * i), 10,
                                                                       static_cast<int16_t>(10 * i + 60),
                                                                       200};
                                              tracks[i].bFaceCheck = 1;
                                              tracks[i].bEnd = i == 0 ? 1 : 0;
                                          }
                                          QV_IPC_MotOrderTracks(node, tracks, num);
                                      },
                                      QV_IPC_SendMotCallBack};
    std::thread producer([&] {
        std::unique_ptr<ST_DET2MOT> det(new ST_DET2MOT());
        det->DL_Src.pucImageData = g_pixels;
        for (uint32_t f = 0; f < frames; ++f) {
            {
                // A free node: the consumer has taken all but ringLen - 1 of the sent ones.
                std::unique_lock<std::mutex> g(s.lock);
                const bool room =
                    s.cv.wait_for(g, std::chrono::seconds(20), [&] { return f < s.taken + ringLen; });
                if (!room)
                    break;
            }
            det->uiFrameIndex = f;
            det->pstOutArgs = &outs[f];
            if (QV_IPC_MotSend2Rec(&ch.c, det.get(), &send, nullptr) != 0)
                break;
        }
    });
    producer.join();
    {
        std::unique_lock<std::mutex> g(s.lock);
        EXPECT_TRUE(s.cv.wait_for(g, std::chrono::seconds(20), [&] { return s.snapOuts.size() == frames; }));
    }
    QV_IPC_StageThreadStop(&rec, &ch.c.stMot2RecLock, &ch.c.stMot2RecCond);
    consumer.join();

    std::vector<void *> want;
    std::vector<uint32_t> objs;
    for (uint32_t f = 0; f < frames; ++f) {
        want.push_back(&outs[f]);
        objs.push_back(f % 4 == 0 ? 0 : f % 4 - 1);
    }
    EXPECT_EQ(s.trackOuts, want);
    EXPECT_EQ(s.trackObjs, objs);
    EXPECT_EQ(s.snapOuts, want);
    EXPECT_EQ(QV_JFR_FreeMot2RecList(ch.c.pstMot2RecHead, ringLen), 0u);
    pthread_mutex_destroy(&ch.c.stMot2RecLock);
    pthread_cond_destroy(&ch.c.stMot2RecCond);
    g_shared = nullptr;
}

} // namespace
