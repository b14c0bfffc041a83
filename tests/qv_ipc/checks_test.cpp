// Box scaling, clipping and alignment, the region and face-size tests, the
// detection-frame choice, the configuration check of channel control and the
// traffic picture filter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_geometric.h"
#include "qv_jifeiren.h"

using ipctest::Channel;
using ipctest::kDetH;
using ipctest::kDetW;
using ipctest::kSrcH;
using ipctest::kSrcW;
using ipctest::square;
using qvtest::LogCapture;

namespace
{

// Builds a polygon from a point list. The count is taken from the whole list while the copy stops
// at QV_IVS_POLYGON_MAX_POINTS, so keep lists within that limit or uiPointNum will exceed the
// points stored.
ST_IVS_POLYGON polygon(std::vector<ST_IVS_POINT> pts)
{
    // Zeroed first, so slots beyond the given points read as (0,0).
    ST_IVS_POLYGON p = {};
    p.uiPointNum = static_cast<uint32_t>(pts.size());
    for (size_t i = 0; i < pts.size() && i < QV_IVS_POLYGON_MAX_POINTS; ++i)
        p.astPoint[i] = pts[i];
    return p;
}

::testing::AssertionResult same(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    // Compares all four fields at once and, on a mismatch, prints both rectangles, so a failing
    // table row shows its values without extra messages.
    if (a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << "," << a.y << "," << a.w << "," << a.h << ") != ("
                                         << b.x << "," << b.y << "," << b.w << "," << b.h << ")";
}

// ---- Scaling ----

struct ScaleRow {
    const char *what;
    // The input is 16 bits wide like the result, while the sizes are 32 bits so that a row can use
    // a target of 100000 and push the product out of range.
    int16_t v;
    int32_t from;
    int32_t to;
    int16_t want;
};

// Ratio and product in single precision, truncated toward zero.
const ScaleRow kScaleRows[] = {
    {"tracking to source x", 213, 640, 1920, 639},
    {"down, toward zero", -100, 1920, 640, -33},
    {"f32 product, not the exact quotient 880", 375, 300, 704, 879},
    {"f32 ratio, not a double ratio giving 203", 405, 1080, 544, 204},
    {"f32 product, not a double product giving 4", 3, 384, 640, 5},
    {"beyond the i16 range saturates", 30000, 1, 100000, INT16_MAX},
    {"below it too", -30000, 1, 100000, INT16_MIN},
};

// Runs each row through both overloads of sample_Rect_Trans, the rectangle one on the horizontal
// axis and the corner one on the vertical, so one table covers both types. For the first row the
// ratio is 1920 / 640 = 3 and 213 becomes 639.
TEST(Scaling, RectAndCornersScaleEachValueApart)
{
    for (const ScaleRow &r : kScaleRows) {
        SCOPED_TRACE(r.what);
        // Value in the first and third place scaled by the widths, in the
        // second and fourth by the heights; the other axis stays 1:1.
        ST_IVS_RECT rect = {};
        // The 7 and 9 sit on the axis scaled 100 to 100. They must come back unchanged, which
        // would fail if widths and heights were swapped inside the function.
        const ST_IVS_RECT srcX = {r.v, 7, r.v, 9};
        sample_Rect_Trans(&srcX, r.from, 100, &rect, r.to, 100);
        EXPECT_TRUE(same(rect, stRect(r.want, 7, r.want, 9)));
        const ST_JFR_CORNERS srcY = {5, r.v, 6, r.v};
        ST_JFR_CORNERS c = {};
        sample_Rect_Trans(&srcY, 100, r.from, &c, 100, r.to);
        EXPECT_EQ(c.x1, 5);
        EXPECT_EQ(c.y1, r.want);
        EXPECT_EQ(c.x2, 6);
        EXPECT_EQ(c.y2, r.want);
    }
}

// QV_Rect_Transform scales the four edges and copies score, class and extra word. The quality pair
// in the destination has to survive, so both of its fields are preset to values the source does
// not hold.
TEST(Scaling, BoxCornersScaleAndItsScoreClassAndExtraWordFollow)
{
    ST_IPC_BOX src = {};
    src.left = 405;
    src.top = 375;
    // Wider than 16 bits on purpose: box edges are 32-bit. -1000000 x 544 / 1080 is -503703.7,
    // truncated toward zero to -503703.
    src.right = -1000000;
    // 2000000000 x 704 / 300 is about 4.69 billion, above INT32_MAX, so this edge exercises the
    // saturation.
    src.bottom = 2000000000;
    src.score = 0.75f;
    src.uiClass = 11;
    src.uiExtra = 3;
    src.fQuality = 55.0f; // not copied
    ST_IPC_BOX dst = {};
    dst.fQuality = 101.5f;
    dst.bQuality = 1;
    QV_Rect_Transform(&src, 1080, 300, &dst, 544, 704);
    EXPECT_EQ(dst.left, 204);
    EXPECT_EQ(dst.top, 879);
    EXPECT_EQ(dst.right, -503703);
    EXPECT_EQ(dst.bottom, INT32_MAX) << "saturated, not an out-of-range conversion";
    EXPECT_EQ(dst.score, 0.75f);
    EXPECT_EQ(dst.uiClass, 11u);
    EXPECT_EQ(dst.uiExtra, 3u);
    EXPECT_EQ(dst.fQuality, 101.5f);
    EXPECT_EQ(dst.bQuality, 1u);
}

// A source width or height of 0 would mean a division by zero. One zero is enough to refuse, and
// each of the three calls puts the zero in a different place: width, height, then both.
TEST(Scaling, ZeroSourceSizeLogsAndLeavesTheDestination)
{
    LogCapture cap(1);
    ST_IVS_RECT rect = stRect(1, 2, 3, 4);
    const ST_IVS_RECT src = stRect(10, 10, 10, 10);
    sample_Rect_Trans(&src, 0, 512, &rect, 1920, 1080);
    EXPECT_TRUE(same(rect, stRect(1, 2, 3, 4)));
    ST_JFR_CORNERS c = {1, 2, 3, 4};
    const ST_JFR_CORNERS cs = {10, 10, 20, 20};
    sample_Rect_Trans(&cs, 640, 0, &c, 1920, 1080);
    // The corners were 1, 2, 3 and 4, so an untouched destination adds up to 10.
    EXPECT_EQ(c.x1 + c.y1 + c.x2 + c.y2, 10);
    ST_IPC_BOX box = {};
    box.left = 9;
    ST_IPC_BOX srcBox = {};
    srcBox.left = 100;
    srcBox.score = 0.5f;
    QV_Rect_Transform(&srcBox, 0, 0, &box, 640, 512);
    EXPECT_EQ(box.left, 9);
    // The score is not copied either: the refusal comes before any field is written, not just
    // before the scaled edges.
    EXPECT_EQ(box.score, 0.0f);
    EXPECT_EQ(LogCapture::count("src_width:0, src_height:512"), 1u);
    EXPECT_EQ(LogCapture::count("src_width:640, src_height:0"), 1u);
    EXPECT_EQ(LogCapture::count("src_width:0, src_height:0"), 1u);
}

// The box scaling fits the tracking stage's hook.
TEST(Scaling, ServesAsTheTrackingStageTransform)
{
    // The detection width shrinks by two thirds on the way to tracking (96 to 64, 480 to 320)
    // while the height stays 1:1, so top and bottom keep their values. Passing QV_Rect_Transform
    // as the argument also makes the compiler check that its signature fits the hook.
    Channel ch;
    auto det = std::make_unique<ST_DET2MOT>();
    det->uiBoxNum = 1;
    det->iDetWidth = kDetW;
    det->iDetHeight = kDetH;
    ST_IPC_BOX &b = det->astDetResBoxList[0].stMain;
    b.left = 96;
    b.top = 50;
    b.right = 480;
    b.bottom = 511;
    b.uiClass = QV_DET_CLASS_PERSON;
    ST_DL_DET_RES_BOX out[QV_JFR_MAX_DET_BOX] = {};
    QV_IPC_MotScaleBodies(&ch.c, det.get(), out, QV_Rect_Transform);
    EXPECT_EQ(out[0].stMain.left, 64);
    EXPECT_EQ(out[0].stMain.top, 50);
    EXPECT_EQ(out[0].stMain.right, 320);
    EXPECT_EQ(out[0].stMain.bottom, 511);
    EXPECT_EQ(out[0].stMain.uiClass, QV_DET_CLASS_PERSON);
}

// ---- Widening, alignment, clipping ----

TEST(BoxHelpers, ExpendWidensAndClips)
{
    // Each side moves out by the truncated product of size and ratio, then the result is cut to
    // the 100 x 100 image. In the first row 20 x 0.5 = 10 and 40 x 0.25 = 10, so the box grows
    // from 20 x 40 to 40 x 60. In the third, x 70 with width 40 would end at 110 and is cut to
    // width 30.
    struct Row {
        ST_IVS_RECT in;
        float rw, rh;
        ST_IVS_RECT want;
    } rows[] = {
        {stRect(10, 10, 20, 40), 0.5f, 0.25f, stRect(0, 0, 40, 60)},
        {stRect(50, 50, 20, 20), 0.5f, 0.5f, stRect(40, 40, 40, 40)},
        {stRect(80, 90, 20, 10), 0.5f, 0.5f, stRect(70, 85, 30, 15)}, // right and bottom edges
        {stRect(50, 50, 21, 21), 0.1f, 0.1f, stRect(48, 48, 25, 25)}, // dw = trunc(2.1)
    };
    for (const Row &r : rows) {
        ST_IVS_RECT out = {};
        QV_Rect_Expend(&r.in, &out, r.rw, r.rh, 100, 100);
        EXPECT_TRUE(same(out, r.want)) << r.in.x << "," << r.in.y;
    }
}

TEST(BoxHelpers, RectRestrictAlignsCrops)
{
    // The origin is clamped to 0 and rounded down to a multiple of 4. Each size is rounded up to a
    // multiple of 4, raised to at least 32, and finally limited by what is left of the image. So
    // 13 becomes 12 and 33 becomes 36, while at origin 88 the remaining 12 wins over the minimum
    // of 32.
    struct Row {
        ST_IVS_RECT in;
        ST_IVS_RECT want;
    } rows[] = {
        {stRect(-5, 7, 10, 20), stRect(0, 4, 32, 32)},
        {stRect(90, 90, 30, 30), stRect(88, 88, 12, 12)},
        {stRect(13, 21, 33, 40), stRect(12, 20, 36, 40)},
        {stRect(0, 0, 120, 130), stRect(0, 0, 100, 100)},
    };
    for (const Row &r : rows) {
        ST_IVS_RECT rect = r.in;
        QV_IPC_RectRestrict(ST_JFR_SIZE{100, 100}, &rect);
        EXPECT_TRUE(same(rect, r.want)) << r.in.x << "," << r.in.y;
    }
}

TEST(BoxHelpers, ObjRestrictClampsOrRefuses)
{
    // Corners are clamped to the range 0 to 100, and the box is accepted when at least 2 remain on
    // both axes. On refusal the caller's corners stay as they were rather than half clamped, which
    // is why the refused rows expect their own input back.
    struct Row {
        ST_JFR_CORNERS in;
        uint32_t ok;
        ST_JFR_CORNERS want;
    } rows[] = {
        {{-10, -5, 50, 60}, 1, {0, 0, 50, 60}},          {{90, 10, 130, 200}, 1, {90, 10, 100, 100}},
        {{99, 10, 130, 50}, 0, {99, 10, 130, 50}}, // one pixel wide once clamped
        {{10, -20, 50, 1}, 0, {10, -20, 50, 1}},   // one pixel high
        {{10, 10, 12, 12}, 1, {10, 10, 12, 12}},   // two is enough
        {{200, 200, 300, 300}, 0, {200, 200, 300, 300}},
    };
    for (const Row &r : rows) {
        ST_JFR_CORNERS c = r.in;
        EXPECT_EQ(QV_IPC_ObjRestrict(&c, 100, 100), r.ok) << r.in.x1 << "," << r.in.y1;
        EXPECT_TRUE(c.x1 == r.want.x1 && c.y1 == r.want.y1 && c.x2 == r.want.x2 && c.y2 == r.want.y2)
            << r.in.x1 << "," << r.in.y1;
    }
}

// ---- Centre and regions ----

TEST(Regions, CentreHalvesTowardZero)
{
    // The centre is the midpoint of the first and last column, (x + x + w - 1) / 2, and likewise
    // for rows. For x 10 and w 4 that is (10 + 13) / 2 = 11. For x -3 and w 2 it is -5 / 2 = -2,
    // which x + (w - 1) / 2 would not give. An empty rectangle at 0 yields -1 / 2 = 0.
    struct Row {
        ST_IVS_RECT r;
        int16_t x, y;
    } rows[] = {
        {stRect(10, 10, 5, 5), 12, 12}, {stRect(0, 0, 1, 1), 0, 0}, {stRect(10, 20, 4, 6), 11, 22},
        {stRect(-3, -3, 2, 2), -2, -2}, {stRect(0, 0, 0, 0), 0, 0},
    };
    for (const Row &r : rows) {
        const ST_IVS_POINT p = QV_IPC_RectCentre(&r.r);
        EXPECT_EQ(p.x, r.x) << r.r.x << "," << r.r.w;
        EXPECT_EQ(p.y, r.y) << r.r.y << "," << r.r.h;
    }
}

// A rectangle belongs to a region when its centre does, whatever the overlap, and points on the
// border count as inside. Region and shield are tested independently, so a face can be in both.
TEST(Regions, CentreDecidesRegionAndShield)
{
    Channel ch;
    ch.c.stAlgCfg.stFaceRoi = square(100, 100, 200, 200);
    ch.c.stAlgCfg.stFaceShield = square(150, 150, 200, 200);
    struct Row {
        ST_IVS_RECT r;
        uint32_t inRoi, inShield;
    } rows[] = {
        {stRect(110, 110, 20, 20), 1, 0},
        {stRect(60, 60, 81, 81), 1, 0},   // reaches outside, centre (100,100) on the corner
        {stRect(60, 60, 80, 80), 0, 0},   // centre (99,99)
        {stRect(140, 140, 21, 21), 1, 1}, // centre (150,150) on the shield's corner
        {stRect(190, 190, 40, 40), 0, 0}, // overlaps both, centre outside
    };
    for (const Row &r : rows) {
        EXPECT_EQ(QV_IPC_CheckObjInRoi(&ch.c, &r.r), r.inRoi) << r.r.x << "," << r.r.w;
        EXPECT_EQ(QV_IPC_CheckObjInShield(&ch.c, &r.r), r.inShield) << r.r.x << "," << r.r.w;
    }
    // Only the point count is cleared. The old coordinates remain in the array, so the test shows
    // that the count alone makes a region empty.
    ch.c.stAlgCfg.stFaceRoi.uiPointNum = 0;
    ch.c.stAlgCfg.stFaceShield.uiPointNum = 0;
    const ST_IVS_RECT r = stRect(110, 110, 20, 20);
    EXPECT_EQ(QV_IPC_CheckObjInRoi(&ch.c, &r), 0u) << "an empty region holds nothing";
    EXPECT_EQ(QV_IPC_CheckObjInShield(&ch.c, &r), 0u);
}

// ---- Face size ----

struct FaceRow {
    // The bottom row, y + h, selects the limits and w is compared with them; h has no limit of its
    // own in these rows.
    int16_t y, h, w;
    uint32_t pass;
};

void check_faces(const QV_IPC_HANDLE &c, const std::vector<FaceRow> &rows)
{
    for (const FaceRow &r : rows) {
        // The left edge is fixed at 10 because the horizontal position plays no part in these
        // tables.
        const ST_IVS_RECT rect = stRect(10, r.y, r.w, r.h);
        EXPECT_EQ(QV_IPC_CheckFaceSize(&c, &rect), r.pass) << "bottom " << r.y + r.h << " width " << r.w;
    }
}

TEST(FaceSize, OrdinaryChannelsUseTheConfiguredLimits)
{
    // Both ends of the range are accepted: 17 and 399 pass, 16 and 400 fail. The rows with y 480
    // have their bottom at 500, in what would be the lower part of a split channel, and must give
    // the same answer as those at the top.
    Channel ch(2);
    check_faces(ch.c, {{0, 20, 16, 0}, {0, 20, 17, 1}, {0, 20, 399, 1}, {0, 20, 400, 0}, {480, 20, 17, 1}});
    // Type 16 with 2 as second argument is judged by the same undivided limits, unlike the 0 used
    // in the next test.
    Channel crowdWhole(16, 2);
    check_faces(crowdWhole.c, {{0, 20, 16, 0}, {0, 20, 17, 1}, {480, 20, 399, 1}, {480, 20, 400, 0}});
}

// Upper part: bottom below 0.45 x the source height (486 of 1080 rows), even
// though the detection image has only 512 rows.
TEST(FaceSize, CrowdChannelsJudgeUpperAndLowerParts)
{
    Channel ch(16, 0);
    ch.c.stAlgCfg.fDetFaceThresh = 0.5f;
    ch.c.stAlgCfg.fDetPedThresh = 0.5f;
    // This call is part of the setup, not just a check. It writes the upper and lower limits into
    // the configuration it is given, here the channel's own, and the size test reads them from
    // there. The thresholds above are set first so that it returns 0.
    ASSERT_EQ(QV_IPC_CheckControlParam(&ch.c, kDetW, kDetH, &ch.c.stAlgCfg), 0u);
    // The upper part accepts widths 7 to 179 and the lower part 10 to 239. The last row has its
    // bottom at 320, past 0.45 x 512 = 230 but before 486. Its width of 200 would pass in the
    // lower part, so the refusal proves that the source height decides.
    check_faces(ch.c, {
                          {0, 20, 6, 0},
                          {0, 20, 7, 1},
                          {0, 20, 179, 1},
                          {0, 20, 180, 0},
                          {465, 20, 7, 1}, // bottom 485
                          {466, 20, 7, 0}, // bottom 486: lower part
                          {466, 20, 9, 0},
                          {466, 20, 10, 1},
                          {466, 20, 239, 1},
                          {466, 20, 240, 0},
                          {300, 20, 200, 0}, // lower half of the detection image, yet upper part
                      });
    // A channel that skipped the configuration step: with an upper limit of 0 a width of 50 is
    // refused.
    Channel fresh(16, 0);
    const ST_IVS_RECT r = stRect(10, 0, 50, 20);
    EXPECT_EQ(QV_IPC_CheckFaceSize(&fresh.c, &r), 0u) << "limits 0 until a configuration is applied";
}

// ---- Detection frames ----

TEST(DetFrame, CycleOrDetectFlag)
{
    Channel ch;
    // Taking the pointer type from the hook in ST_IPC_DET_SHAPE makes the build fail if the
    // function's signature drifts from it.
    decltype(ST_IPC_DET_SHAPE::pfnIsDetFrame) isDet = QV_IPC_IsDetFrame;
    std::vector<uint32_t> got;
    // With cycle 3, frames 0, 3 and 6 are detected. The flag is 1 throughout and has no effect for
    // this model type.
    ch.c.uiDetCycle = 3;
    for (uint32_t f = 0; f < 8; ++f)
        got.push_back(isDet(&ch.c, f, 1));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 0, 0, 1, 0, 0, 1, 0}));
    // A cycle of 0 must not reach a modulo by zero. It is handled as detection on the very first
    // frame.
    ch.c.uiDetCycle = 0;
    got.clear();
    for (uint32_t f = 0; f < 4; ++f)
        got.push_back(isDet(&ch.c, f, 0));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 0, 0, 0})) << "cycle 0: only frame 0";
    ch.c.ModelType = 7;
    ch.c.uiDetCycle = 3;
    got.clear();
    // Frame 4 is not a multiple of the cycle of 3, so a result of 1 can come only from the flag.
    // The flag has to equal 1: a value of 2 gives 0.
    for (uint32_t flag : {1u, 0u, 2u, 1u})
        got.push_back(isDet(&ch.c, 4, flag));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 0, 0, 1})) << "model type 7 follows the flag alone";
}

// ---- Configuration check ----

struct CtrlRow {
    const char *what;
    uint32_t chType;
    // A plain function pointer, so the lambdas in the table may not capture anything. It can alter
    // the channel as well as the configuration, which the row without a source width needs.
    void (*change)(QV_IPC_HANDLE *, ST_ALG_XML_CFG *);
    uint32_t code;
    // Searched for as part of a captured line, so a row may give just the stable piece of the
    // message.
    const char *line;  // "" for none
    const char *level; // level column of the line
};

// Completes the defaults into a configuration that passes the check. Cycle, tracking switch and
// both modes are set to the highest value allowed, so the passing rows also show that these upper
// bounds are inclusive.
void valid(QV_IPC_HANDLE *, ST_ALG_XML_CFG *cfg)
{
    cfg->fDetFaceThresh = 0.5f;
    cfg->fDetPedThresh = 0.6f;
    cfg->DetCycle = 12;
    cfg->bDoMot = 1;
    cfg->FaceDetectMode = 2;
    cfg->objCreateMode = 1;
}

// Starts from a valid configuration and then applies the row's change, so that nothing but the
// change can cause a refusal. The body is a single macro argument: statements are separated by
// semicolons, and a comma outside parentheses would split it.
#define CHANGE(body)                                                                                         \
    [](QV_IPC_HANDLE *c, ST_ALG_XML_CFG *cfg) {                                                              \
        (void)c;                                                                                             \
        valid(c, cfg);                                                                                       \
        body;                                                                                                \
    }

// The face size limits scale with the detection width: 26 x 960 / 1920 = 13 and 800 x 960 / 1920 =
// 400, both allowed, with the minimum strictly below the maximum. Thresholds are open at both
// ends, so 0 and 1 themselves are refused. Rows written without CHANGE use the bare defaults,
// since their channel types skip most or all of the checks.
const CtrlRow kCtrlRows[] = {
    {"picture types are not checked", 3, [](QV_IPC_HANDLE *, ST_ALG_XML_CFG *cfg) { cfg->iMinFace = 0; }, 0,
     "", ""},
    {"HBA is not checked", 18, [](QV_IPC_HANDLE *, ST_ALG_XML_CFG *cfg) { cfg->DetCycle = 99; }, 0, "", ""},
    {"ISS: only the window switches", 1,
     [](QV_IPC_HANDLE *, ST_ALG_XML_CFG *cfg) {
         // The minimum lies above the maximum, which other types refuse. Both window switches are
         // at 1, the valid side of the next two rows.
         cfg->iMinFace = 500;
         cfg->iMaxFace = 2;
         cfg->VwdMfrFlag = 1;
         cfg->VwdFaceFlag = 1;
     },
     0, "", ""},
    {"ISS window switch 2", 1, [](QV_IPC_HANDLE *, ST_ALG_XML_CFG *cfg) { cfg->VwdMfrFlag = 2; }, 0x8000030,
     "ISS INPUT MFRFlag=2, FaceFlag=0,is not support.\n", "ERR"},
    {"ISS face switch 3", 1, [](QV_IPC_HANDLE *, ST_ALG_XML_CFG *cfg) { cfg->VwdFaceFlag = 3; }, 0x8000030,
     "ISS INPUT MFRFlag=0, FaceFlag=3,is not support.\n", "ERR"},
    {"min equal to max", 0, CHANGE(cfg->iMinFace = 100; cfg->iMaxFace = 100), 0x8000030,
     "unsupport face size or max < min, [13, 400], input min 100, max 100", "ERR"},
    {"min below 26 / 1920 of the width", 2, CHANGE(cfg->iMinFace = 12), 0x8000030,
     "unsupport face size or max < min, [13, 400], input min 12, max 399", "ERR"},
    {"max above 800 / 1920 of the width", 16, CHANGE(cfg->iMaxFace = 401), 0x8000030,
     "unsupport face size or max < min, [13, 400], input min 17, max 401", "ERR"},
    {"limits themselves pass", 4, CHANGE(cfg->iMinFace = 13; cfg->iMaxFace = 400), 0, "", ""},
    {"HS skips the face sizes", 17, CHANGE(cfg->iMinFace = 0; cfg->iMaxFace = 5000), 0, "", ""},
    {"no source width", 0, CHANGE(c->iSrcWidth = 0), 0x8000010, "pHandle->iWidth:0, pHandle->iWidth:1080\n",
     "ERR"},
    {"face threshold 0", 0, CHANGE(cfg->fDetFaceThresh = 0.0f), 0x8000030,
     "unsupport DetFaceThresh! [0, 1], Thresh: 0.00", "ERR"},
    {"face threshold 1", 0, CHANGE(cfg->fDetFaceThresh = 1.0f), 0x8000030,
     "unsupport DetFaceThresh! [0, 1], Thresh: 1.00", "ERR"},
    {"person threshold 1.5", 0, CHANGE(cfg->fDetPedThresh = 1.5f), 0x8000030,
     "unsupport fDetPedThresh! [0, 1], Thresh: 1.50", "ERR"},
    {"face detect mode 3", 0, CHANGE(cfg->FaceDetectMode = 3), 0x8000030,
     "unsupport faceDetMode! [0, 2], faceDetMode: 3", "ERR"},
    {"object create mode 2", 0, CHANGE(cfg->objCreateMode = 2), 0x8000030,
     "unsupport objCreateMode! [0, 1], objCreateMode: 2", "ERR"},
    {"empty face region", 0, CHANGE(cfg->stFaceRoi.uiPointNum = 0), 0,
     "input uiPtNum is 0 ,return success and no output.", "INFO"},
    {"face region outside the detection image", 0, CHANGE(cfg->stFaceRoi = square(0, 0, 961, 512)), 0x8000030,
     "Polygon QV_IVS_CheckPolygon error!", "ERR"},
    {"shield of (0,0) points only", 0,
     CHANGE(cfg->stFaceShield = polygon({stPoint(0, 0), stPoint(0, 0), stPoint(0, 0)})), 0,
     "input uiPtNum is 3 ,return success and no output.", "INFO"},
    {"shield of two points", 0, CHANGE(cfg->stFaceShield = polygon({stPoint(0, 0), stPoint(5, 5)})),
     0x8000030, "Polygon QV_IVS_CheckPolygon error!", "ERR"},
    {"detection cycle 13", 0, CHANGE(cfg->DetCycle = 13), 0x8000030,
     "unsupport uiDetCycle! [0, 12], uiDetCycle: 13", "ERR"},
    {"HS tracking switch 2", 10, CHANGE(cfg->bDoMot = 2), 0x8000030,
     "qv_check_xml_alg_cfg_param failed, HS bDoMOT:2\n", "ERR"},
    {"types 20 and above are checked", 25, CHANGE(cfg->bDoMot = 2), 0x8000030,
     "qv_check_xml_alg_cfg_param failed, HS bDoMOT:2\n", "ERR"},
};

#undef CHANGE

// Counts captured lines with the given level directly after a tab, which keeps a level name inside
// ordinary message text from being counted.
size_t lines_at(const char *level)
{
    size_t n = 0;
    for (const std::string &l : LogCapture::all())
        n += l.find(std::string("\t") + level) != std::string::npos ? 1 : 0;
    return n;
}

TEST(ControlParam, EachCheckWithItsCodeAndLine)
{
    for (const CtrlRow &r : kCtrlRows) {
        SCOPED_TRACE(r.what);
        Channel ch(r.chType);
        std::unique_ptr<ST_ALG_XML_CFG> cfg(new ST_ALG_XML_CFG());
        // Defaults come first, then the shield, then the row's change: a row that sets its own
        // shield has to overwrite the one placed here.
        QV_IPC_SetDefaultAlgCfg(cfg.get(), kDetW, kDetH);
        // A valid shield, so that only the row's own INFO line appears.
        cfg->stFaceShield = polygon({stPoint(10, 10), stPoint(100, 10), stPoint(50, 80)});
        r.change(&ch.c, cfg.get());
        // Capturing starts after the setup, so the counts below concern the check itself.
        LogCapture cap(3);
        EXPECT_EQ(QV_IPC_CheckControlParam(&ch.c, kDetW, kDetH, cfg.get()), r.code);
        const std::string level = r.level;
        // Success must be free of ERR lines. For a refusal the expected line is searched for below
        // instead, so further ERR lines would not fail the row.
        if (r.code == 0) {
            EXPECT_EQ(lines_at("ERR"), 0u);
        }
        // Holds for refusals too: a rejected configuration must not also report an empty region or
        // shield.
        EXPECT_EQ(lines_at("INFO"), level == "INFO" ? 1u : 0u);
        if (*r.line != '\0') {
            size_t found = 0;
            for (const std::string &l : LogCapture::all())
                found +=
                    l.find(r.line) != std::string::npos && l.find("\t" + level) != std::string::npos ? 1 : 0;
            // Exactly one line has to carry both text and level, so a message logged twice, or at
            // another level, fails.
            EXPECT_EQ(found, 1u) << r.line;
        }
    }
}

// The default shield has no points, so clearing the region as well produces the same line twice,
// once for each polygon. Neither prevents success.
TEST(ControlParam, EmptyRegionAndShieldBothSayNoOutput)
{
    Channel ch(0);
    std::unique_ptr<ST_ALG_XML_CFG> cfg(new ST_ALG_XML_CFG());
    QV_IPC_SetDefaultAlgCfg(cfg.get(), kDetW, kDetH);
    valid(&ch.c, cfg.get());
    cfg->stFaceRoi.uiPointNum = 0;
    LogCapture cap(3);
    EXPECT_EQ(QV_IPC_CheckControlParam(&ch.c, kDetW, kDetH, cfg.get()), 0u);
    EXPECT_EQ(LogCapture::count("input uiPtNum is 0 ,return success and no output."), 2u);
}

// The derived limits land in the new configuration even when a later check
// refuses it; a refusal before them leaves them.
TEST(ControlParam, DerivedLimitsWrittenBeforeTheThresholds)
{
    // The expected limits are the configured sizes times 0.45 for the upper part and 0.6 for the
    // lower, truncated. So 17 gives 7 and 10, and 399 gives 179 and 239. The first two rows are
    // spoiled in checks that come after this step, one early and one late.
    struct Row {
        int32_t mn, mx;
        void (*spoil)(ST_ALG_XML_CFG *);
        int32_t minUp, minLow, maxUp, maxLow;
    } rows[] = {
        {17, 399, [](ST_ALG_XML_CFG *c) { c->fDetFaceThresh = 0.0f; }, 7, 10, 179, 239},
        {20, 380, [](ST_ALG_XML_CFG *c) { c->bDoMot = 5; }, 9, 12, 171, 228},
        {20, 20, [](ST_ALG_XML_CFG *) {}, -1, -1, -1, -1}, // refused by the sizes first
    };
    LogCapture cap(1);
    for (const Row &r : rows) {
        Channel ch(16);
        std::unique_ptr<ST_ALG_XML_CFG> cfg(new ST_ALG_XML_CFG());
        QV_IPC_SetDefaultAlgCfg(cfg.get(), kDetW, kDetH);
        valid(&ch.c, cfg.get());
        cfg->iMinFace = r.mn;
        cfg->iMaxFace = r.mx;
        // -1 cannot come out of the derivation for these sizes, so finding it afterwards proves
        // that the limits were not written.
        cfg->iMinFaceUpper = cfg->iMinFaceLower = cfg->iMaxFaceUpper = cfg->iMaxFaceLower = -1;
        r.spoil(cfg.get());
        EXPECT_EQ(QV_IPC_CheckControlParam(&ch.c, kDetW, kDetH, cfg.get()), 0x8000030u);
        EXPECT_EQ(cfg->iMinFaceUpper, r.minUp) << r.mn;
        EXPECT_EQ(cfg->iMinFaceLower, r.minLow) << r.mn;
        EXPECT_EQ(cfg->iMaxFaceUpper, r.maxUp) << r.mx;
        EXPECT_EQ(cfg->iMaxFaceLower, r.maxLow) << r.mx;
    }
}

// ---- Traffic picture filter ----

struct Filter {
    std::unique_ptr<ST_ITS_FUSE_LIST> in{new ST_ITS_FUSE_LIST()};
    std::unique_ptr<ST_ITS_FUSE_LIST> out{new ST_ITS_FUSE_LIST()};
    // Runs parallel to the output: ids[i] is the region id given to out->astUnit[i].
    uint32_t ids[QV_ITS_FUSE_MAX_UNIT] = {};
    Channel ch{7};

    // Score, plate link and plate id are derived from the position in the input, so a unit can be
    // recognised after filtering. The unit at index 3 gets 0.03, 1 and 1003. The index is not
    // checked against the array size, so a test must not add more than QV_ITS_FUSE_MAX_UNIT.
    void add(uint32_t cls, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    {
        ST_ITS_FUSE_UNIT &u = in->astUnit[in->uiNum];
        u.stBox.left = x1;
        u.stBox.top = y1;
        u.stBox.right = x2;
        u.stBox.bottom = y2;
        u.stBox.uiClass = cls;
        u.stBox.score = 0.01f * static_cast<float>(in->uiNum);
        u.bPlateLinked = in->uiNum % 2;
        u.stLpr.uiID = 1000 + in->uiNum;
        ++in->uiNum;
    }
    // The two vectors are read in parallel and the count comes from rois, so roiIds must be at
    // least as long.
    void run(const std::vector<ST_IVS_RECT> &rois, const std::vector<uint32_t> &roiIds,
             uint32_t capacity = 30)
    {
        QV_JFR_FilterDlResultImageMode(&ch.c, rois.data(), roiIds.data(), static_cast<uint32_t>(rois.size()),
                                       in.get(), out.get(), ids, capacity);
    }
    std::vector<uint32_t> classes() const
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < out->uiNum; ++i)
            v.push_back(out->astUnit[i].stBox.uiClass);
        return v;
    }
};

TEST(ItsFilter, ClassesKeptWithAndWithoutMotorbikes)
{
    LogCapture cap(1);
    // Classes 1 to 5 and 9 are kept in both cases, 10 and 11 only while DetMoto is 0. All boxes
    // are equal and inside the region, and the capacity exceeds the 16 units added, so the class
    // alone decides.
    for (uint32_t moto : {0u, 1u}) {
        Filter f;
        f.ch.c.stAlgCfg.DetMoto = moto;
        for (uint32_t cls = 0; cls <= 15; ++cls)
            f.add(cls, 10, 10, 50, 50);
        f.run({stRect(0, 0, 100, 100)}, {7}, QV_ITS_FUSE_MAX_UNIT);
        const std::vector<uint32_t> want = moto != 0 ? std::vector<uint32_t>{1, 2, 3, 4, 5, 9}
                                                     : std::vector<uint32_t>{1, 2, 3, 4, 5, 9, 10, 11};
        EXPECT_EQ(f.classes(), want) << "DetMoto " << moto;
    }
}

TEST(ItsFilter, FirstOverlappingRegionWithInclusiveCorners)
{
    // A region covers columns x to x + w - 1: the first spans 100 to 249, the second 200 to 299.
    // The third unit, 150 to 250, touches both and takes id 11 because the first match wins. The
    // fourth starts at 260 and gets 22. The unit in no region is dropped and the rest keep their
    // order.
    Filter f;
    f.add(1, 100, 10, 100, 20);   // one column wide at x 100
    f.add(2, 300, 300, 320, 320); // in no region
    f.add(3, 150, 10, 250, 20);   // both regions: the first
    f.add(4, 260, 10, 280, 20);   // second region only
    f.run({stRect(100, 0, 150, 50), stRect(200, 0, 100, 50)}, {11, 22});
    EXPECT_EQ(f.classes(), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(std::vector<uint32_t>(f.ids, f.ids + 3), (std::vector<uint32_t>{11, 11, 22}));
    // The whole unit travels.
    EXPECT_EQ(f.out->astUnit[1].stLpr.uiID, 1002u);
    EXPECT_EQ(f.out->astUnit[1].bPlateLinked, 0u);
    EXPECT_EQ(f.out->astUnit[2].bPlateLinked, 1u);
    EXPECT_EQ(f.out->astUnit[2].stBox.score, 0.03f);

    Filter edge;
    edge.add(1, 99, 10, 99, 20); // its only column, 99, lies left of the region
    edge.run({stRect(100, 0, 150, 50)}, {11});
    EXPECT_EQ(edge.out->uiNum, 0u);
}

TEST(ItsFilter, NoRegionsOrNoItemsGiveNothing)
{
    // A region list without entries does not mean the whole picture: a unit of a kept class is
    // still dropped. The data pointers of empty vectors may be null, so the zero count has to stop
    // any access.
    Filter f;
    f.add(1, 10, 10, 50, 50);
    f.run({}, {});
    EXPECT_EQ(f.out->uiNum, 0u);
    Filter none;
    none.run({stRect(0, 0, 100, 100)}, {1});
    EXPECT_EQ(none.out->uiNum, 0u);
}

TEST(ItsFilter, StopsAtCapacity)
{
    LogCapture cap(1);
    Filter f;
    // The units at input index 0, 2 and 4 are of a kept class, and the first two fill the capacity
    // of 2. The class 12 unit at index 3 is dropped without the message, which comes once, when
    // index 4 finds no room.
    for (uint32_t i = 0; i < 5; ++i)
        f.add(i % 2 == 0 ? 1 : 12, 10, 10, 50, 50); // classes 1, 12, 1, 12, 1
    f.run({stRect(0, 0, 100, 100)}, {3}, 2);
    EXPECT_EQ(f.out->uiNum, 2u);
    EXPECT_EQ(f.out->astUnit[1].stLpr.uiID, 1002u);
    EXPECT_EQ(LogCapture::count("pstImgODRes->objNum too big"), 1u) << "met by the next kept item, then stop";
}

} // namespace
