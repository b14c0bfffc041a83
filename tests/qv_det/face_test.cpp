// Face, head and body detector: modes, weighted merge, sizes, picture and
// head-shoulder lists, control and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "det_test_util.h"
#include "log_capture.h"
#include "plat_test.h"
#include "qv_det_face.h"

using dettest::kHalf;
using dettest::kOne;
using dettest::Layout;
using dettest::Lit;
using dettest::Obj;
using qvtest::LogCapture;

namespace {

// Drives the face detector from scripted model outputs and checks the boxes, scores and lists it
// returns, along with its error codes and log lines. A test lights chosen grid cells through Obj
// and layout_of, creates a detector on that model with Create, and calls Run with a tag that picks
// the scripted frame. Raw values are fixed point with 4096 as 1, so expected pixels and scores can
// be worked out by hand. Handles made by Create are kept in the fixture, which destroys them
// before the service goes and before the leak checks. Some tests also read fields of the handle to
// see thresholds and candidates.
constexpr uint32_t kSrcW = 64;
constexpr uint32_t kSrcH = 32;

// Selects one result list for count_of and first_of. kHs is handled by their default branch, as
// the head-shoulders have a bare count and array in place of a list struct.
enum { kFace, kBody, kHead, kHs };

bool video_mode(uint32_t mode)
{
    // These modes have three classes per anchor. Mode 5 is the picture mode, and layout_of treats
    // the remaining ones as head-shoulder modes with one class.
    return mode == 3 || mode == 4 || mode == 6;
}

// The mode's layout: three blobs of the face, picture or head-shoulder set.
Layout layout_of(uint32_t mode, std::vector<std::pair<uint32_t, uint32_t>> grid = {})
{
    if (grid.empty())
        grid.assign(3, {4, 4});
    // The anchor count must fit the mode, as channels are anchors times planes. Video gives 64, 64
    // and 88 channels at 8 planes, picture 18, 24 and 18 at 6 planes, head-shoulder 48 for each
    // blob.
    std::vector<uint32_t> anchors = video_mode(mode) ? std::vector<uint32_t>{8, 8, 11}
                                    : mode == 5      ? std::vector<uint32_t>{3, 4, 3}
                                                     : std::vector<uint32_t>{8, 8, 8};
    Layout l{kSrcW, kSrcH, 1, grid, 0, video_mode(mode) ? 8u : 6u};
    // One entry per blob replaces the common anchor count, which is 0 above, so a grid passed in
    // must have exactly three entries.
    l.blobAnchors = anchors;
    return l;
}

// In the head-shoulder modes batch carries the number of classes and not of images: the test with
// two classes passes 2. A minSize of 0 leaves the field as the memset cleared it.
ST_DET_FACE_PARAM Param(QV_MDL_HANDLE svc, uint32_t mode, uint32_t w, uint32_t h, const std::string &path,
                        uint32_t batch = 1, uint32_t minSize = 0)
{
    ST_DET_FACE_PARAM p;
    memset(&p, 0, sizeof p);
    p.u32Width = w;
    p.u32Height = h;
    p.u32BatchSize = batch;
    p.u32MinSize = minSize;
    p.u32Mode = mode;
    p.pMdlHandle = svc;
    snprintf(p.acModelPath, sizeof p.acModelPath, "%s", path.c_str());
    return p;
}

uint32_t count_of(const ST_DET_FACE_RESULT &r, int which)
{
    switch (which) {
    case kFace:
        return r.stFaceList.u32ObjNum;
    case kBody:
        return r.stBodyList.u32ObjNum;
    case kHead:
        return r.stHeadList.u32ObjNum;
    default:
        return r.u32HsNum;
    }
}

// Reads entry 0 without looking at the count, so callers assert the count first. The reference
// points into r and must not outlive it.
const ST_DET_OBJ &first_of(const ST_DET_FACE_RESULT &r, int which)
{
    switch (which) {
    case kFace:
        return r.stFaceList.astObj[0];
    case kBody:
        return r.stBodyList.astObj[0];
    case kHead:
        return r.stHeadList.astObj[0];
    default:
        return r.astHs[0];
    }
}

// Summing the four lists lets a test notice an object that landed in a list it did not expect.
uint32_t total(const ST_DET_FACE_RESULT &r)
{
    return count_of(r, kFace) + count_of(r, kBody) + count_of(r, kHead) + count_of(r, kHs);
}

// Owns the detectors of a test through dets_. The base TearDown calls Release before it drops the
// service and counts live models and media blocks, so a handle missing from dets_ would show up
// there as a leak. A test that destroys a handle itself has to take it off the list.
class FaceTest : public dettest::EngineTest {
protected:
    void Release() override
    {
        for (QV_DET_FACE_HANDLE *h : dets_)
            EXPECT_EQ(QV_DET_FaceDestory(h), 0u);
        dets_.clear();
    }

    QV_DET_FACE_HANDLE *Create(uint32_t mode, uint32_t w, uint32_t h, const hwk::Builder &model,
                               const std::string &name, uint32_t batch = 1, uint32_t minSize = 0)
    {
        // Write stores the engine key of this model in key_, replacing the previous one. A test
        // that needs the keys of two models copies key_ after each Create.
        ST_DET_FACE_PARAM p = Param(svc(), mode, w, h, dir_.Write(model, name, &key_), batch, minSize);
        QV_DET_FACE_HANDLE *d = nullptr;
        EXPECT_EQ(QV_DET_FaceCreate(&d, &p), 0u);
        // A failed create has already been reported by EXPECT and returns null, which is kept out
        // of dets_ so that Release does not pass it on.
        if (d != nullptr)
            dets_.push_back(d);
        return d;
    }

    // Processes one frame whose tag selects the scripted output and returns the result by value.
    // The list is cleared first, so a failing call that writes nothing yields counts of 0.
    ST_DET_FACE_RESULT Run(QV_DET_FACE_HANDLE *d, uint32_t tag, uint32_t expect = 0)
    {
        dettest::TagImage img(kSrcW, kSrcH, tag);
        const ST_DL_IMAGE im = img.image();
        std::vector<ST_DET_FACE_RESULT> r = dettest::Lists<ST_DET_FACE_RESULT>(1);
        EXPECT_EQ(QV_DET_FaceProcess(d, &im, 1, r.data()), expect);
        return r[0];
    }

    std::vector<QV_DET_FACE_HANDLE *> dets_;
};

TEST_F(FaceTest, ModeTable)
{
    struct Want {
        // idx is the class index lit in the model, list the result list it must reach, and id the
        // uiClass it must carry there.
        uint32_t idx;
        int list;
        uint32_t id;
    };
    // Video class indices do not follow the order of the public ids: index 1 becomes face 13 and
    // index 2 becomes head 12.
    const std::vector<Want> video = {{0, kBody, 11}, {1, kFace, 13}, {2, kHead, 12}};
    struct Row {
        uint32_t mode, w, h;
        const char *file;
        const char *line;
        std::vector<Want> objs;
    };
    const std::vector<Row> rows = {
        {3, 1280, 704, "etw.wk", "net: 1280x704 Video mode", video},
        {3, 704, 1280, "etp.wk", "net: 704x1280 Video mode", video},
        {4, 960, 512, "etwn.wk", "net: 960x512 Video mode", video},
        {4, 512, 960, "etpn.wk", "net: 512x960 Video mode", video},
        {5, 448, 448, "eti.wk", "net: 448x448 Pic mode", {{0, kFace, 13}}},
        {5, 300, 600, "eti.wk", "net: 448x448 Pic mode", {{0, kFace, 13}}},
        {6, 1280, 704, "etw.wk", "net: 1280x704 Video mode", video},
        {6, 704, 1280, "etp.wk", "net: 704x1280 Video mode", video},
        {9, 1280, 704, "grx.wk", "net: 1280x704 hs mode", {{0, kHs, 15}}},
        {9, 704, 1280, "grd.wk", "net: 704x1280 hs mode", {{0, kHs, 15}}},
        {10, 960, 512, "grxn.wk", "net: 960x512 hs mode", {{0, kHs, 15}}},
        {10, 512, 960, "grdn.wk", "net: 512x960 hs mode", {{0, kHs, 15}}},
    };
    // Row and column of up to three objects, placed in different corners of the 4 x 4 grid so that
    // their boxes do not overlap.
    const uint32_t cells[3][2] = {{0, 0}, {3, 3}, {0, 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.file) + " mode " + std::to_string(row.mode) + " " + std::to_string(row.w) +
                     "x" + std::to_string(row.h));
        std::vector<Lit> lits;
        for (size_t k = 0; k < row.objs.size(); ++k)
            lits.push_back(Obj(2, 0, cells[k][0], cells[k][1], 4000, {{row.objs[k].idx, 4000}}));
        // Capture starts before Create, because the network size line is logged during creation.
        LogCapture log(3);
        QV_DET_FACE_HANDLE *d = Create(row.mode, row.w, row.h, dettest::Model(layout_of(row.mode), {lits}), row.file);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(LogCapture::count(row.line), 1u);
        const ST_DET_FACE_RESULT r = Run(d, 0);
        // The total is compared first, so an object reported twice or in an additional list fails
        // even if each wanted list is right.
        EXPECT_EQ(total(r), row.objs.size());
        for (const Want &w : row.objs) {
            ASSERT_EQ(count_of(r, w.list), 1u) << "list " << w.list;
            EXPECT_EQ(first_of(r, w.list).uiClass, w.id);
        }
        EXPECT_EQ(QV_DET_FaceDestory(d), 0u);
        // The detector was destroyed here to free it before the next row, so it must leave dets_
        // or Release would destroy it a second time.
        dets_.pop_back();
    }
}

// Blob 2 of 32 x 8 on a 1280 x 704 frame (40 x 88-pixel cells), anchor
// (105, 95) at raw size 2048: faces 105 x 95 whose centres lie 26.25 pixels
// apart, IoU 0.6. The merged face is a quarter of the way to the weaker one.
TEST_F(FaceTest, OverlappingFacesMergeByScore)
{
    const Layout l = layout_of(3, {{4, 4}, {4, 4}, {32, 8}});
    // Columns are (4 + 0.75) * 40 = 190 and (5 + 0.40625) * 40 = 216.25. The boxes share 105 -
    // 26.25 = 78.75 of a joint width of 131.25, which is the IoU of 0.6. The third face is far
    // from both and shows that an unmerged box keeps its position.
    const std::vector<Lit> lits = {
        Obj(2, 7, 3, 4, kOne, {{1, 3686}}, 3072),  // centre 190, score 0.9
        Obj(2, 7, 3, 5, kOne, {{1, 1229}}, 1664),  // centre 216.25, score 0.3
        Obj(2, 7, 6, 20, kOne, {{1, 2048}}, 2048), // alone: its own box
    };
    QV_DET_FACE_HANDLE *d = Create(3, 1280, 704, dettest::Model(l, {lits}), "etw.wk");
    ASSERT_NE(d, nullptr);
    const ST_DET_FACE_RESULT r = Run(d, 0);
    ASSERT_EQ(r.stFaceList.u32ObjNum, 2u);
    const ST_DET_OBJ &m = r.stFaceList.astObj[0];
    // The merged face keeps the score of the stronger box; only the position is averaged.
    EXPECT_FLOAT_EQ(m.score, 3686.0f / 4096.0f);
    // The centre is weighted by score: (0.9 * 190 + 0.3 * 216.25) / 1.2 = 196.56. Less half the
    // width of 52.5 this is 144.06, cut to 144.
    EXPECT_EQ(m.left, 144); // centre 196.56
    EXPECT_EQ(m.right, 249);
    EXPECT_EQ(m.top, 260); // centre 308, height 95
    EXPECT_EQ(m.bottom, 355);
    const ST_DET_OBJ &alone = r.stFaceList.astObj[1];
    EXPECT_EQ(alone.left, 767); // centre 820
    EXPECT_EQ(alone.right, 872);
    EXPECT_EQ(alone.top, 524); // centre 572
    EXPECT_EQ(alone.bottom, 619);
}

// Minimum size 14: faces and heads need 14 x 14, bodies 28 x 28. Blobs of
// 256 x 8 (5 x 88-pixel cells) put every edge on half a pixel.
TEST_F(FaceTest, MinimumSizes)
{
    // With 5-pixel cells the centre of column 10 is 10.5 * 5 = 52.5, so a box 14 wide runs from
    // 45.5 to 59.5. Such half-pixel edges keep a tiny rounding error from moving the integer
    // result, and the width stays 14.
    const Layout l = layout_of(3, {{4, 4}, {256, 8}, {256, 8}});
    // A raw size v scales the anchor by v / (4096 - v): 1792 gives 7/9 of 18 = 14, 1024 gives 1/3
    // of 84 = 28, and 2560 gives 5/3 of 12 = 20. Boxes exactly at the limit are kept. The body of
    // 20 x 39 would pass the limit for faces, so its loss shows that bodies need twice the size.
    const std::vector<Lit> lits = {
        Obj(2, 8, 1, 10, kOne, {{1, kOne}}, kHalf, kHalf, 1792),       // face 14 x 25: kept
        Obj(2, 8, 1, 40, kOne, {{2, kOne}}, kHalf, kHalf, 1792),       // head 14 x 25: kept
        Obj(2, 10, 1, 70, kOne, {{1, kOne}}),                          // face 12 x 13: dropped
        Obj(2, 10, 1, 100, kOne, {{0, kOne}}, kHalf, kHalf, 2560, 3072), // body 20 x 39: dropped
        Obj(1, 3, 4, 130, kOne, {{0, kOne}}, kHalf, kHalf, 1024),      // body 28 x 286: kept
    };
    QV_DET_FACE_HANDLE *d = Create(3, 1280, 704, dettest::Model(l, {lits}), "etw.wk", 1, 14);
    ASSERT_NE(d, nullptr);
    const ST_DET_FACE_RESULT r = Run(d, 0);
    ASSERT_EQ(r.stFaceList.u32ObjNum, 1u);
    EXPECT_EQ(r.stFaceList.astObj[0].right - r.stFaceList.astObj[0].left, 14);
    ASSERT_EQ(r.stHeadList.u32ObjNum, 1u);
    EXPECT_EQ(r.stHeadList.astObj[0].right - r.stHeadList.astObj[0].left, 14);
    EXPECT_EQ(r.stHeadList.astObj[0].uiClass, QV_DET_CLASS_HEAD);
    ASSERT_EQ(r.stBodyList.u32ObjNum, 1u);
    EXPECT_EQ(r.stBodyList.astObj[0].right - r.stBodyList.astObj[0].left, 28);
}

TEST_F(FaceTest, PictureModeKeepsTheBestFace)
{
    const Layout l = layout_of(5);
    // Scores are 0.5, 0.9 and 0.7 in cells far apart, so the two weaker faces are dropped for
    // being weaker and not for overlapping. The second, empty frame is the one that tag 1 selects.
    QV_DET_FACE_HANDLE *d = Create(5, 448, 448,
                                   dettest::Model(l, {{Obj(2, 0, 0, 0, kOne, {{0, 2048}}),
                                                       Obj(2, 0, 3, 3, kOne, {{0, 3686}}),
                                                       Obj(2, 0, 0, 3, kOne, {{0, 2867}})},
                                                      {}}),
                                   "eti.wk");
    ASSERT_NE(d, nullptr);
    const ST_DET_FACE_RESULT r = Run(d, 0);
    ASSERT_EQ(r.stFaceList.u32ObjNum, 1u);
    EXPECT_FLOAT_EQ(r.stFaceList.astObj[0].score, 3686.0f / 4096.0f);
    EXPECT_EQ(r.stFaceList.astObj[0].uiClass, QV_DET_CLASS_FACE);
    EXPECT_EQ(total(Run(d, 1)), 0u) << "a picture without faces";
}

// Every cell of a 16 x 8 grid lit with small, apart boxes.
uint32_t LightCells(void *, const PLAT_ZAPU_PASS_S *pass, uint32_t dst)
{
    PLAT_ZAPU_VIEW_S &v = pass->pstDst[dst];
    const int32_t planes[6] = {kHalf, kHalf, kHalf, kHalf, kOne, 3000}; // anchor 0; the others dark
    for (uint32_t c = 0; c < v.u32Chn; ++c) {
        // Only the first 6 of the 48 channels are lit, so each cell gives one box, with score 3000
        // / 4096 = 0.73. The other channels are written as 0 explicitly.
        const int32_t val = c < 6 ? planes[c] : 0;
        for (uint32_t y = 0; y < v.u32Height; ++y) {
            // The output is planar: all rows of channel c come before those of channel c + 1, and
            // rows are u32Stride bytes apart. The 64-bit factor keeps the offset from being
            // computed in 32 bits.
            uint8_t *row = v.pu8Data + (uint64_t{c} * v.u32Height + y) * v.u32Stride;
            for (uint32_t x = 0; x < v.u32Width; ++x)
                memcpy(row + x * 4, &val, 4);
        }
    }
    return 0;
}

TEST_F(FaceTest, HeadShouldersStopAt100)
{
    // The kernel is registered before the model that refers to it by name is created.
    ASSERT_EQ(PLAT_TEST_ZapuRegisterKernel("light_cells", LightCells, nullptr), 0);
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, kSrcW, kSrcH, 3, "data");
    s.Dst(hwk::kTypeS32, 2, 2, 48, "out0");
    s.Dst(hwk::kTypeS32, 2, 2, 48, "out1");
    // 16 x 8 cells with one lit anchor give 128 boxes, more than the list takes. The 48 channels
    // are 8 anchors of 6 planes.
    s.Dst(hwk::kTypeS32, 16, 8, 48, "out2", hwk::Gen::Callback("light_cells"));
    QV_DET_FACE_HANDLE *d = Create(9, 1280, 704, b, "grx.wk");
    ASSERT_NE(d, nullptr);
    const ST_DET_FACE_RESULT r = Run(d, 0);
    // All 128 boxes are still present as candidates, which shows that the limit of 100 applies
    // when the result list is filled and not while decoding.
    EXPECT_EQ(d->astCand[0][0].u32Num, 128u);
    ASSERT_EQ(r.u32HsNum, 100u);
    for (uint32_t k = 0; k < r.u32HsNum; ++k)
        EXPECT_EQ(r.astHs[k].uiClass, QV_DET_CLASS_HEAD_SHOULDER) << k;
    EXPECT_EQ(r.stFaceList.u32ObjNum, 0u);
}

// Two classes in a head-shoulder mode: values 0.5 and 0.75 are odds 1 and 3,
// so the head-shoulder takes a quarter of the objectness.
TEST_F(FaceTest, HeadShoulderScoresAreOdds)
{
    Layout l = layout_of(10);
    // One more class plane than layout_of gives: four box values, objectness and two classes. The
    // matching class count is the batch argument 2 of Create below.
    l.planes = 7;
    QV_DET_FACE_HANDLE *d =
        Create(10, 960, 512, dettest::Model(l, {{Obj(2, 0, 1, 1, 3277, {{0, 2048}, {1, 3072}})}}), "grxn.wk", 2);
    ASSERT_NE(d, nullptr);
    const ST_DET_FACE_RESULT r = Run(d, 0);
    // The second class has the higher value but adds no entry; it only lowers the score of the
    // first, to 0.8 * 1 / (1 + 3) = 0.2.
    ASSERT_EQ(r.u32HsNum, 1u);
    EXPECT_NEAR(r.astHs[0].score, 3277.0f / 4096.0f / 4.0f, 1e-6);
}

// A face of score 0.4 lies between the daylight (0.3) and infrared (0.5) thresholds.
TEST_F(FaceTest, ControlByColourMode)
{
    // 1638 / 4096 is just under 0.4, and with full objectness it is the score itself. A new
    // detector accepts it, so it starts out with the daylight threshold.
    QV_DET_FACE_HANDLE *d =
        Create(3, 1280, 704, dettest::Model(layout_of(3), {{Obj(2, 0, 1, 1, kOne, {{1, 1638}})}}), "etw.wk");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Run(d, 0).stFaceList.u32ObjNum, 1u);
    // The fourth value is the colour flag: 1 selects the infrared thresholds, 0 the daylight ones.
    // The last two fields are outputs of the size query.
    ST_DET_CONTROL_PARAM c = {1280, 704, QV_DET_CTRL_RESET_THRESH, 1, 0, 0};
    ASSERT_EQ(QV_DET_FaceControl(d, &c), 0u);
    EXPECT_EQ(d->afScoreThresh[0], 0.6f);
    EXPECT_EQ(d->afScoreThresh[1], 0.5f);
    EXPECT_EQ(d->afScoreThresh[2], 0.5f);
    EXPECT_EQ(Run(d, 0).stFaceList.u32ObjNum, 0u);

    LogCapture log;
    // Flag 2 is outside the two colour modes, and the next command number is unknown. Both must be
    // refused before a threshold is touched.
    ST_DET_CONTROL_PARAM bad = {1280, 704, QV_DET_CTRL_RESET_THRESH, 2, 0, 0};
    EXPECT_EQ(QV_DET_FaceControl(d, &bad), QV_DET_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("QV_DET_FaceControl error: color mode:2."));
    bad = {1280, 704, 2, 0, 0, 0};
    EXPECT_EQ(QV_DET_FaceControl(d, &bad), QV_DET_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("QV_DET_FaceControl error cmd type: 2."));
    EXPECT_EQ(d->afScoreThresh[1], 0.5f) << "refused commands change nothing";

    // Going back to flag 0 makes the same frame yield its face again, so the change can be undone
    // on a live handle.
    c.u32Flag = 0;
    ASSERT_EQ(QV_DET_FaceControl(d, &c), 0u);
    EXPECT_EQ(Run(d, 0).stFaceList.u32ObjNum, 1u);

    // The answer follows the size in the query and not the one the handle was created with.
    // Landscape needs a width greater than the height, so the square 1080 x 1080 gets the portrait
    // network.
    struct Size {
        uint32_t w, h, netW, netH;
    } sizes[] = {{1080, 1920, 704, 1280}, {1920, 1080, 1280, 704}, {1080, 1080, 704, 1280}};
    for (const Size &s : sizes) {
        ST_DET_CONTROL_PARAM q = {s.w, s.h, QV_DET_CTRL_NET_SIZE, 0, 0, 0};
        EXPECT_EQ(QV_DET_FaceControl(d, &q), 0u);
        EXPECT_EQ(q.u32NetWidth, s.netW);
        EXPECT_EQ(q.u32NetHeight, s.netH);
    }
    EXPECT_EQ(QV_DET_FaceControl(nullptr, &c), QV_DET_ERR_NULL);
    EXPECT_EQ(QV_DET_FaceControl(d, nullptr), QV_DET_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("detControlParam is null"));
}

TEST_F(FaceTest, HeadShoulderModesAndControl)
{
    QV_DET_FACE_HANDLE *hs = Create(9, 1280, 704, dettest::Model(layout_of(9), {{}}), "grx.wk");
    QV_DET_FACE_HANDLE *small = Create(10, 960, 512, dettest::Model(layout_of(10), {{}}), "grxn.wk");
    ASSERT_NE(hs, nullptr);
    ASSERT_NE(small, nullptr);
    LogCapture log(3);
    const float before = hs->fObjThresh;
    // Command 7 and flag 9 are both invalid, yet the mode-9 handle returns 0, since it ignores
    // control calls and leaves the outputs as they were. The mode-10 handle checks the same values
    // and refuses them.
    ST_DET_CONTROL_PARAM c = {1280, 704, 7, 9, 0, 0};
    EXPECT_EQ(QV_DET_FaceControl(hs, &c), 0u);
    EXPECT_TRUE(LogCapture::has("HS no Control"));
    EXPECT_EQ(hs->fObjThresh, before);
    EXPECT_EQ(c.u32NetWidth, 0u);
    EXPECT_EQ(QV_DET_FaceControl(small, &c), QV_DET_ERR_VALUE) << "a mode-10 handle applies the commands";
    c = {1280, 704, QV_DET_CTRL_RESET_THRESH, 0, 0, 0};
    EXPECT_EQ(QV_DET_FaceControl(small, &c), 0u);
    // The daylight reset also sets the objectness threshold, to 0.2 for this handle.
    EXPECT_EQ(small->fObjThresh, 0.2f);
}

TEST_F(FaceTest, CreateRefusals)
{
    const std::string good = dir_.Write(dettest::Model(layout_of(3), {{}}), "etw.wk");
    const std::string hsPath = dir_.Write(dettest::Model(layout_of(9), {{}}), "grx.wk");
    hwk::Builder shortModel;
    {
        // Blob 2 needs 11 anchors * 8 planes = 88 channels. With 87 the model loads, but the
        // detector must reject it when it checks the outputs.
        hwk::SegDesc &s = shortModel.Segment();
        s.Src(hwk::kTypeYuv420, kSrcW, kSrcH, 3, "data");
        s.Dst(hwk::kTypeS32, 4, 4, 64, "out0").Dst(hwk::kTypeS32, 4, 4, 64, "out1").Dst(hwk::kTypeS32, 4, 4, 87,
                                                                                      "out2");
    }
    const std::string shortPath = dir_.Write(shortModel, "short.wk");
    struct Row {
        const char *what;
        uint32_t mode, w, h, batch;
        std::string path;
        bool nullPp, nullParam, nullSvc;
        // 0xFFFFFFFF is this table's own mark for a code that may be anything but 0, used where
        // the error comes from the model service.
        uint32_t code;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"null handle pointer", 3, 1280, 704, 1, good, true, false, false, QV_DET_ERR_NULL, {"ppHandle is null"}},
        {"null parameter", 3, 1280, 704, 1, good, false, true, false, QV_DET_ERR_NULL, {"pstCreateParam is null"}},
        {"null model service", 3, 1280, 704, 1, good, false, false, true, QV_DET_ERR_NULL, {"pMdlHandle is null"}},
        {"batch 7", 3, 1280, 704, 7, good, false, false, false, QV_DET_ERR_VALUE, {"u32BatchSize 7 is error"}},
        {"width 0", 3, 0, 704, 1, good, false, false, false, QV_DET_ERR_VALUE, {"u32Width 0 is error"}},
        {"height 0", 3, 1280, 0, 1, good, false, false, false, QV_DET_ERR_VALUE, {"u32Height 0 is error"}},
        {"mode 8", 8, 1280, 704, 1, good, false, false, false, QV_DET_ERR_VALUE, {"not support mode 8"}},
        {"four classes", 9, 1280, 704, 4, hsPath, false, false, false, QV_DET_ERR_VALUE, {"u32BatchSize 4 is error"}},
        {"no class", 9, 1280, 704, 0, hsPath, false, false, false, QV_DET_ERR_VALUE, {"u32BatchSize 0 is error"}},
        {"short channels", 3, 1280, 704, 1, shortPath, false, false, false, QV_DET_ERR_VALUE,
         {"out blob 2 type 0 channels 87 error, need type 0 and 88 channels", "QV_DET_FaceCreateShceChn error"}},
        {"missing model", 3, 1280, 704, 1, dir_.Path("none.wk"), false, false, false, 0xFFFFFFFFu,
         {"QV_MDL_CreateChn error", "QV_DET_FaceCreateShceChn error"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture log;
        ST_DET_FACE_PARAM p = Param(r.nullSvc ? nullptr : svc(), r.mode, r.w, r.h, r.path, r.batch);
        // An address that is never dereferenced. A refused create must leave the caller's pointer
        // as it was, which a null start value could not show.
        QV_DET_FACE_HANDLE *sentinel = reinterpret_cast<QV_DET_FACE_HANDLE *>(0x1234);
        QV_DET_FACE_HANDLE *d = sentinel;
        const uint32_t ret = QV_DET_FaceCreate(r.nullPp ? nullptr : &d, r.nullParam ? nullptr : &p);
        if (r.code == 0xFFFFFFFFu) {
            EXPECT_NE(ret, 0u);
        } else {
            EXPECT_EQ(ret, r.code);
        }
        EXPECT_EQ(d, sentinel);
        for (const std::string &l : r.lines)
            EXPECT_TRUE(LogCapture::has(l)) << l;
        // Some refusals come after the model has been loaded, as with the short channels, so the
        // failed create has to unload it again.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    }
    // Batch 6 is accepted while 7 is refused above, which pins the upper limit. The handle is not
    // made by Create, so it is added to dets_ by hand.
    ST_DET_FACE_PARAM p = Param(svc(), 3, 1280, 704, good, 6);
    QV_DET_FACE_HANDLE *d = nullptr;
    ASSERT_EQ(QV_DET_FaceCreate(&d, &p), 0u) << "batch 6";
    dets_.push_back(d);
}

TEST_F(FaceTest, ProcessRefusals)
{
    QV_DET_FACE_HANDLE *d =
        Create(3, 1280, 704, dettest::Model(layout_of(3), {{Obj(2, 0, 1, 1, kOne, {{1, kOne}})}}), "etw.wk", 5);
    ASSERT_NE(d, nullptr);
    // Saved now, because the next Create overwrites key_ with the key of the picture model.
    const uint32_t key = key_;
    QV_DET_FACE_HANDLE *pic =
        Create(5, 448, 448, dettest::Model(layout_of(5), {{Obj(2, 0, 1, 1, kOne, {{0, kOne}})}}), "eti.wk");
    ASSERT_NE(pic, nullptr);
    const uint32_t picKey = key_;
    dettest::TagImage img(kSrcW, kSrcH, 0);
    // Six images are one more than the batch of 5, so the count is refused with valid entries
    // behind it. The picture handle already refuses two.
    const ST_DL_IMAGE ims[6] = {img.image(), img.image(), img.image(), img.image(), img.image(), img.image()};
    std::vector<ST_DET_FACE_RESULT> res = dettest::Lists<ST_DET_FACE_RESULT>(6);
    struct Row {
        QV_DET_FACE_HANDLE *h;
        const ST_DL_IMAGE *im;
        uint32_t n;
        ST_DET_FACE_RESULT *out;
        uint32_t code;
        const char *line;
    } rows[] = {
        {nullptr, ims, 1, res.data(), QV_DET_ERR_NULL, "pHandle is null"},
        {d, nullptr, 1, res.data(), QV_DET_ERR_NULL, "pImage is null"},
        {d, ims, 1, nullptr, QV_DET_ERR_NULL, "pstResult is null"},
        {d, ims, 0, res.data(), QV_DET_ERR_NULL, "uiImageNum is 0"},
        {d, ims, 6, res.data(), QV_DET_ERR_VALUE, "uiImageNum 6 is error"},
        {pic, ims, 2, res.data(), QV_DET_ERR_VALUE, "uiImageNum 2 is error"},
    };
    for (const Row &r : rows) {
        LogCapture log;
        EXPECT_EQ(QV_DET_FaceProcess(r.h, r.im, r.n, r.out), r.code) << r.line;
        EXPECT_TRUE(LogCapture::has(r.line)) << r.line;
    }
    // No pass has run on either model, so the refusals above happen before any work reaches the
    // engine.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key), 0u);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(picKey), 0u);

    // Failed passes leave the lists as they were handed in.
    ST_DET_FACE_RESULT one = {};
    // The result is filled with recognisable values, because a cleared one could not show whether
    // a failed call had emptied the lists.
    one.stHeadList.u32ObjNum = 1;
    one.stHeadList.astObj[0] = ST_DET_OBJ{1, 2, 3, 4, 0.5f, 77, 0, 0, 0};
    const ST_DET_FACE_RESULT before = one;
    PLAT_TEST_ZapuFailForward(key, 0xA0338002u);
    PLAT_TEST_ZapuFailForward(picKey, 0xA0338002u);
    LogCapture log;
    // The two failures are logged differently because the paths differ: the video handle goes
    // through QV_MDL_TaskSync, the picture handle through QV_MDL_Task.
    EXPECT_NE(QV_DET_FaceProcess(d, ims, 1, &one), 0u);
    EXPECT_TRUE(LogCapture::has("QV_MDL_TaskSync error"));
    EXPECT_TRUE(LogCapture::has("QV_DET_FaceProcVideo error:0x"));
    EXPECT_NE(QV_DET_FaceProcess(pic, ims, 1, &one), 0u);
    EXPECT_TRUE(LogCapture::has("QV_MDL_Task is null"));
    EXPECT_TRUE(LogCapture::has("QV_DET_FaceProcPic error:0x"));
    // The comparison covers the whole struct, so a change to any list or count by either failed
    // call is caught.
    EXPECT_EQ(memcmp(&one, &before, sizeof one), 0);
    // The forced failures are lifted so that the runs below can show both handles still working
    // after an error.
    PLAT_TEST_ZapuFailForward(key, 0);
    PLAT_TEST_ZapuFailForward(picKey, 0);
    EXPECT_EQ(Run(d, 0).stFaceList.u32ObjNum, 1u);
    EXPECT_EQ(Run(pic, 0).stFaceList.u32ObjNum, 1u);
    EXPECT_EQ(QV_DET_FaceDestory(nullptr), QV_DET_ERR_NULL);
    EXPECT_EQ(QV_DET_FaceGetResult(nullptr, 1, &one), QV_DET_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("hdl NULL"));
    EXPECT_EQ(QV_DET_FaceGetResult(d, 1, nullptr), QV_DET_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstFaceResult NULL"));
}

// A raw size of 4096 makes the box infinite: clamped to the frame on every host.
TEST_F(FaceTest, InfiniteSizeIsClamped)
{
    // The size formula v / (4096 - v) divides by zero at 4096. Turning an infinite float into an
    // integer is undefined in C++, so the edges have to be limited to the frame before the
    // conversion.
    QV_DET_FACE_HANDLE *d = Create(
        3, 1280, 704,
        dettest::Model(layout_of(3), {{Obj(2, 0, 1, 1, kOne, {{1, kOne}}, kHalf, kHalf, 4096, 4096)}}), "etw.wk");
    ASSERT_NE(d, nullptr);
    const ST_DET_FACE_RESULT r = Run(d, 0);
    ASSERT_EQ(r.stFaceList.u32ObjNum, 1u);
    const ST_DET_OBJ &o = r.stFaceList.astObj[0];
    // An infinite box around the cell's centre reaches past each side, so the result is exactly
    // the 1280 x 704 frame and the face is kept.
    EXPECT_EQ(o.left, 0);
    EXPECT_EQ(o.top, 0);
    EXPECT_EQ(o.right, 1280);
    EXPECT_EQ(o.bottom, 704);
}

} // namespace
