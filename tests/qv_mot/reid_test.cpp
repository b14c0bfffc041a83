/*
 * Drives person and face feature extraction end to end, from box to crop, scaled model input, raw
 * model output and normalised feature. The crop rules are checked directly on numbers; the rest
 * goes through a handle that needs the global model service to exist first. The fixture starts
 * that service and records the live memory blocks and models as a baseline, and its teardown
 * compares against it, so a leak in one of its tests fails that test. Tests see inside the library
 * through captured model inputs, job and pass counters, injected failures and log lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mot_model_util.h"
#include "qv_mdl_current.h"
#include "qv_reid_feature.h"

using mottest::Frame;
using mottest::InputCapture;
using mottest::ModelFile;
using qvtest::LogCapture;

namespace
{

// Expected for null arguments, for a batch or feature width out of range, and when the model
// service is absent. Failures from lower layers are expected with other codes.
constexpr uint32_t kErr = 0x8020000u;
constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;
constexpr uint32_t kIW = 64;
constexpr uint32_t kIH = 128;
// Distance between two features in the output array, 256 floats, even when the model's own output
// is narrower.
constexpr size_t kLen = QV_REID_FEA_LEN;

std::string Rect(const ST_IVS_RECT &r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h) + ")";
}

bool Same(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST(ReidCrop, FaceAndBodyRules)
{
    struct Row {
        int32_t mode;
        ST_IVS_RECT box;
        ST_IVS_RECT src;
        ST_IVS_RECT dst;
    };
    // The first face row shows the widening: 40 x 40 grows by 6 at the left and right, 12 at the
    // top and 20 at the bottom, giving 52 x 72. In the second row the clamp moves the corner but
    // keeps that size. In the third the frame cuts it to 1920 - 1894 = 26 by 1080 - 1048 = 32, so
    // the destination shrinks in proportion: 64 x 26 / 52 = 32, and 128 x 32 / 72 = 56.9 gives 56.
    // Body boxes are not widened, only made even: 41 x 81 becomes 42 x 82.
    const Row rows[] = {
        {QV_REID_MODE_FACE, {100, 100, 40, 40}, {94, 88, 52, 72}, {0, 0, 64, 128}},
        // The widened left and top are negative: clamped at 0.
        {QV_REID_MODE_FACE, {2, 2, 40, 40}, {0, 0, 52, 72}, {0, 0, 64, 128}},
        {QV_REID_MODE_FACE, {1900, 1060, 40, 40}, {1894, 1048, 26, 32}, {0, 0, 32, 56}},
        {QV_REID_MODE_BODY, {100, 100, 41, 81}, {100, 100, 42, 82}, {0, 0, 64, 128}},
        {QV_REID_MODE_BODY, {-20, 200, 64, 128}, {0, 200, 44, 128}, {20, 0, 44, 128}},
        // The placement is rounded: 64 x 30 / 88 = 21.8 gives 22.
        {QV_REID_MODE_BODY, {-30, 200, 87, 128}, {0, 200, 58, 128}, {22, 0, 42, 128}},
        {QV_REID_MODE_BODY, {100, 1040, 64, 128}, {100, 1040, 64, 40}, {0, 0, 64, 40}},
        {QV_REID_MODE_BODY, {100, 100, 0, 0}, {100, 100, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        ST_IVS_RECT crop = r.box;
        // The expected destinations hold no negative value, so a field the call leaves unwritten
        // shows up, also for the empty box that must give all zeros.
        ST_IVS_RECT dst = {-1, -1, -1, -1};
        if (r.mode == QV_REID_MODE_FACE)
            QV_REID_EboxFace(&crop, kW, kH, &dst, kIW, kIH);
        else
            QV_REID_EboxPed(&crop, kW, kH, &dst, kIW, kIH);
        EXPECT_TRUE(Same(crop, r.src)) << r.mode << Rect(r.box) << " crop " << Rect(crop);
        EXPECT_TRUE(Same(dst, r.dst)) << r.mode << Rect(r.box) << " dst " << Rect(dst);
    }
}

// A model service through the library's global handle, the colour kernel,
// and no model or media memory left behind.
class ReidTest : public ::testing::Test
{
  protected:
    // The baselines are read last: what the service itself allocates while starting must not count
    // as a leak of the test.
    void SetUp() override
    {
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        ASSERT_EQ(mottest::RegisterColourKernel(), 0);
        std::string text = qvtest::init_xml();
        ASSERT_EQ(IQV_IPC_Init(&global_, &text[0]), 0u);
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
    }
    // The handle goes first, because its crop buffer and model would otherwise be counted as left
    // behind, and because it was created through the service destroyed below. It is still set here
    // when a test ends without deleting it.
    void TearDown() override
    {
        if (h_ != nullptr)
            QV_REID_Delete(&h_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        if (global_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        }
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
    }
    // dim is the width creation should report, which is the model's own output width: a model with
    // 8 outputs reports 8, not kLen.
    void Create(const ModelFile &m, uint32_t batch, uint32_t dim = kLen)
    {
        ASSERT_TRUE(m.ok());
        uint32_t got = 0;
        ASSERT_EQ(QV_REID_Create(&h_, m.path(), batch, &got), 0u);
        ASSERT_NE(h_, nullptr);
        EXPECT_EQ(got, dim);
        EXPECT_EQ(h_->u32InWidth, kIW);
        EXPECT_EQ(h_->u32InHeight, kIH);
    }

    void *global_ = nullptr;
    QV_REID_HANDLE *h_ = nullptr;
    // Counts taken once the service runs; a refused creation must bring both back to exactly these
    // values.
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
};

// Where a crop lands in the model input after alignment; identity scales only.
struct Placement {
    ST_IVS_RECT box;
    // Frame pixel that appears at the top left corner of dst. Input pixel (x, y) inside dst is
    // therefore frame pixel (sx + x - dst.x, sy + y - dst.y).
    int32_t sx;
    int32_t sy;
    ST_IVS_RECT dst;
};

// Bytes of input image n that are not the frame at (sx, sy) inside dst and 128 around it.
size_t Mismatches(const InputCapture &c, uint32_t n, const Frame &f, const Placement &p)
{
    size_t bad = 0;
    const ST_IVS_RECT &d = p.dst;
    for (uint32_t y = 0; y < kIH; ++y) {
        for (uint32_t x = 0; x < kIW; ++x) {
            const bool in =
                int32_t(x) >= d.x && int32_t(x) < d.x + d.w && int32_t(y) >= d.y && int32_t(y) < d.y + d.h;
            // The frame is read only inside dst. With dst.x = 20 and sx = 0, column 20 shows frame
            // column 0, while column 5 would give a negative position, which wraps because x is
            // unsigned.
            const uint8_t want = in ? f.Luma(p.sx + x - d.x, p.sy + y - d.y) : 128;
            bad += c.At(n, y, x) != want ? 1 : 0;
        }
    }
    // The chroma plane follows the luma rows: half as many rows at full width, so vertical
    // positions are halved and horizontal ones are not. For dst y = 20 and height 108 the picture
    // fills chroma rows 10 to 63, and rows 0 to 9 must hold the fill.
    for (uint32_t r = 0; r < kIH / 2; ++r) {
        for (uint32_t x = 0; x < kIW; ++x) {
            const bool in = int32_t(x) >= d.x && int32_t(x) < d.x + d.w && int32_t(r) >= d.y / 2 &&
                            int32_t(r) < (d.y + d.h) / 2;
            const uint8_t want = in ? f.Chroma(p.sx + x - d.x, p.sy / 2 + r - d.y / 2) : 128;
            bad += c.At(n, kIH + r, x) != want ? 1 : 0;
        }
    }
    return bad;
}

// Each batch image is its crop in place with the fill around it, refilled on
// every call, all crops in one scaling job.
TEST_F(ReidTest, CropsInPlaceWithTheFillAround)
{
    // In the second and third cases just 10 of the box's 100 columns are in the frame, which is
    // about 6 input columns. Widening both source and destination to 32 brings the scale back to
    // 1:1, so these crops can still be compared pixel by pixel.
    const Placement cases[] = {
        // 20 px past the left border: 20 input pixels of fill first.
        {{-20, 200, 64, 128}, 0, 200, {20, 0, 44, 128}},
        // 10 px wide at the right border: the crop is widened to 32 and moved to end
        // there; its destination is widened to 32 as well.
        {{1910, 300, 100, 128}, 1888, 300, {0, 0, 32, 128}},
        // The destination widened to 32 would pass the input's right edge: moved back.
        {{-90, 400, 100, 128}, 0, 400, {32, 0, 32, 128}},
        {{300, -20, 64, 128}, 300, 0, {0, 20, 64, 108}},
    };
    const uint32_t n = sizeof cases / sizeof cases[0];
    ModelFile m(mottest::ColourModel(kIW, kIH), "kug.wk");
    Create(m, n);
    Frame f(kW, kH);
    ASSERT_TRUE(f.ok());
    f.Pattern();
    InputCapture cap;
    // The observer writes into cap, a local, so it is taken off again at the end of the test.
    PLAT_TEST_ZapuObserve(m.key(), InputCapture::Observe, &cap);
    const ST_DL_IMAGE img = f.image();
    std::vector<float> fea(n * kLen);

    // First every input is covered by frame bytes, so the fill below is fresh.
    std::vector<ST_IVS_RECT> boxes(n, ST_IVS_RECT{400, 400, 64, 128});
    ASSERT_EQ(QV_REID_GetFea(h_, &img, boxes.data(), fea.data(), n, QV_REID_MODE_BODY), 0u);
    for (uint32_t i = 0; i < n; ++i)
        boxes[i] = cases[i].box;
    // The first call has already moved both counters, so the second call is measured by
    // difference: one job begun, with one task for each of the four boxes.
    const uint32_t jobs = PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN);
    const uint32_t tasks = PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN);
    ASSERT_EQ(QV_REID_GetFea(h_, &img, boxes.data(), fea.data(), n, QV_REID_MODE_BODY), 0u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN) - jobs, 1u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN) - tasks, n);

    // One pass for each of the two calls. The capture is compared with the boxes of the second, so
    // it has to hold the later input.
    ASSERT_EQ(cap.passes, 2u);
    ASSERT_EQ(cap.num, n);
    ASSERT_EQ(cap.stride, kIW);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(Mismatches(cap, i, f, cases[i]), 0u) << "box " << Rect(cases[i].box);
    PLAT_TEST_ZapuObserve(m.key(), nullptr, nullptr);
}

// Targets painted in one colour each get the unit vector of that colour under
// every crop rule; n above the batch computes the batch only.
TEST_F(ReidTest, PaintedTargetsCarryTheirColour)
{
    struct Target {
        ST_IVS_RECT region;
        uint8_t luma;
    };
    // The luma doubles as the index of the one feature component expected to be 1: a target
    // painted 60 must give 1 at component 60 and 0 elsewhere.
    const Target targets[] = {
        {{400, 200, 128, 256}, 60}, {{1000, 500, 96, 192}, 180}, {{1500, 100, 64, 128}, 240}};
    ModelFile m(mottest::ColourModel(kIW, kIH), "kug.wk");
    Create(m, 2);
    Frame f(kW, kH);
    ASSERT_TRUE(f.ok());
    for (const Target &t : targets)
        f.Paint(t.region.x, t.region.y, t.region.w, t.region.h, t.luma);
    const ST_DL_IMAGE img = f.image();

    // The face box lies well inside its region, so its widened crop does too.
    auto face = [](const ST_IVS_RECT &r) {
        // The first region, {400, 200, 128, 256}, gives the face box {432, 285, 64, 85}. That
        // leaves 32 columns on either side, 85 rows above and 86 below for the widening, so no
        // background enters the crop.
        return ST_IVS_RECT{int16_t(r.x + r.w / 4), int16_t(r.y + r.h / 3), int16_t(r.w / 2),
                           int16_t(r.h / 3)};
    };
    auto same = [](const ST_IVS_RECT &r) { return r; };
    struct Mode {
        int32_t mode;
        ST_IVS_RECT (*box)(const ST_IVS_RECT &);
        bool logged;
    };
    // Mode 2 is neither face nor body. It must log an error and yet return 0 with correct
    // features, so callers cannot detect it from the return code.
    const Mode modes[] = {
        {QV_REID_MODE_FACE, face, false}, {QV_REID_MODE_BODY, same, false}, {2, same, true}};
    for (const Mode &md : modes) {
        LogCapture log(4);
        std::vector<ST_IVS_RECT> boxes;
        for (const Target &t : targets)
            boxes.push_back(md.box(t.region));
        // Components of a unit vector lie between -1 and 1, so -7 marks floats that were not
        // written. With a batch of 2, the third feature has to keep it.
        std::vector<float> fea(3 * kLen, -7.0f);
        const uint32_t before = PLAT_TEST_ZapuPassCount(m.key());
        ASSERT_EQ(QV_REID_GetFea(h_, &img, boxes.data(), fea.data(), 3, md.mode), 0u) << md.mode;
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key()) - before, 1u);
        EXPECT_EQ(h_->stResult.astOut[0].uiNum, 2u);
        for (size_t i = 0; i < 2; ++i) {
            for (size_t j = 0; j < kLen; ++j) {
                EXPECT_EQ(fea[i * kLen + j], j == targets[i].luma ? 1.0f : 0.0f)
                    << "mode " << md.mode << " target " << i << " component " << j;
            }
        }
        for (size_t j = 2 * kLen; j < 3 * kLen; ++j) {
            EXPECT_EQ(fea[j], -7.0f) << "mode " << md.mode << ": past the batch";
        }
        EXPECT_EQ(LogCapture::has("QV_REID_GetFea error"), md.logged) << md.mode;
    }
}

// Raw outputs are Q12 and each feature is L2-normalised within the output
// width; an all-zero output gives an all-zero feature.
TEST_F(ReidTest, DecodesQ12AndNormalises)
{
    using mottest::Q12;
    using Sparse = std::vector<std::pair<uint16_t, float>>;
    struct Row {
        uint32_t width;
        std::vector<mottest::Q12Frame> frames;
        std::vector<Sparse> want;
    };
    // The pairs are component index and raw value. 3 and -4 have length 5 and give 0.6 and -0.8;
    // four equal values give 1 / sqrt(4) = 0.5 each. A lone raw 40 or -1 becomes 1 or -1, so size
    // drops out and sign stays. The empty item has length 0 and must come out as zeros, not as the
    // result of a division by zero.
    const Row rows[] = {
        {kLen,
         {{{0, Q12(3.0)}, {1, Q12(-4.0)}}, {}, {{255, 40}}, {{10, 1}, {11, 1}, {12, 1}, {13, 1}}},
         {{{0, 0.6f}, {1, -0.8f}}, {}, {{255, 1.0f}}, {{10, 0.5f}, {11, 0.5f}, {12, 0.5f}, {13, 0.5f}}}},
        {8, {{{7, Q12(2.0)}}, {{0, -1}}}, {{{7, 1.0f}}, {{0, -1.0f}}}},
    };
    for (const Row &r : rows) {
        ModelFile m(mottest::ScriptedFeatureModel(kIW, kIH, r.width, r.frames), "st.wk");
        const uint32_t n = static_cast<uint32_t>(r.frames.size());
        Create(m, n, r.width);
        Frame f(kW, kH);
        ASSERT_TRUE(f.ok());
        const ST_DL_IMAGE img = f.image();
        std::vector<ST_IVS_RECT> boxes(n, ST_IVS_RECT{400, 400, 64, 128});
        // For the model of width 8, components 8 to 255 must change from -7 to 0: the call has to
        // clear the whole slot, not just the part the model fills.
        std::vector<float> fea(n * kLen, -7.0f);
        ASSERT_EQ(QV_REID_GetFea(h_, &img, boxes.data(), fea.data(), n, QV_REID_MODE_BODY), 0u);
        for (uint32_t i = 0; i < n; ++i) {
            std::vector<float> want(kLen, 0.0f);
            for (const auto &e : r.want[i])
                want[e.first] = e.second;
            for (size_t j = 0; j < kLen; ++j) {
                EXPECT_NEAR(fea[i * kLen + j], want[j], 1e-6)
                    << "width " << r.width << " item " << i << " at " << j;
            }
        }
        // The next row creates into the same h_, so this handle is released first, while its model
        // file object still exists.
        QV_REID_Delete(&h_);
        EXPECT_EQ(h_, nullptr);
    }
}

TEST_F(ReidTest, FailuresReturnTheirCodeWithFeaturesCleared)
{
    ModelFile m(mottest::ColourModel(kIW, kIH), "kug.wk");
    Create(m, 1);
    Frame media(kW, kH);
    Frame heap(kW, kH, false);
    ASSERT_TRUE(media.ok());
    const ST_IVS_RECT box = {400, 400, 64, 128};
    // rszEnd and forward are the codes injected into the scaler and the model run, 0 meaning no
    // injection. The heap frame needs none, since the scaler itself refuses it.
    struct Row {
        const char *name;
        const Frame *frame;
        uint32_t rszEnd;
        uint32_t forward;
        uint32_t code;
        const char *log;
    };
    const Row rows[] = {
        {"scaler", &media, 0xA00F8012u, 0, 0xA00F8012u, "QV_RSZ_Roi2RoiResize. ret 0xa00f8012"},
        {"heap frame", &heap, 0, 0, 0xA00F8011u, "QV_RSZ_Roi2RoiResize. ret 0xa00f8011"},
        {"forward", &media, 0, 0xA0338002u, 0xA0338002u, "QV_MDL_Task REID ret:0xa0338002"},
    };
    for (const Row &r : rows) {
        LogCapture log(4);
        PLAT_TEST_RszFail(PLAT_RSZ_END, r.rszEnd != 0 ? 1 : 0, r.rszEnd);
        PLAT_TEST_ZapuFailForward(m.key(), r.forward);
        const ST_DL_IMAGE img = r.frame->image();
        // Zeros are expected afterwards, so a failing call has to overwrite the caller's buffer;
        // stale features must not pass for results.
        std::vector<float> fea(kLen, -7.0f);
        EXPECT_EQ(QV_REID_GetFea(h_, &img, &box, fea.data(), 1, QV_REID_MODE_BODY), r.code) << r.name;
        EXPECT_TRUE(LogCapture::has(r.log)) << r.name;
        for (float v : fea) {
            EXPECT_EQ(v, 0.0f) << r.name;
        }
        // Drops the scaler failure and restarts the job counter, which the check for zero jobs at
        // the end of this test depends on. The forward failure belongs to the model and is cleared
        // separately.
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuFailForward(m.key(), 0);
    }

    LogCapture log(4);
    const ST_DL_IMAGE img = media.image();
    float fea[kLen];
    EXPECT_EQ(QV_REID_GetFea(nullptr, &img, &box, fea, 1, QV_REID_MODE_BODY), kErr);
    EXPECT_TRUE(LogCapture::has("pHandle is null"));
    EXPECT_EQ(QV_REID_GetFea(h_, nullptr, &box, fea, 1, QV_REID_MODE_BODY), kErr);
    EXPECT_TRUE(LogCapture::has("pstImage is null"));
    // No detections: nothing to scale or run.
    const uint32_t passes = PLAT_TEST_ZapuPassCount(m.key());
    // A count of 0 or below is a success, and must be decided before the boxes or features are
    // touched, as both are null here.
    for (int32_t n : {0, -1}) {
        EXPECT_EQ(QV_REID_GetFea(h_, &img, nullptr, nullptr, n, QV_REID_MODE_BODY), 0u) << n;
    }
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key()), passes);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN), 0u);
}

TEST_F(ReidTest, RefusedCreationLeavesNothing)
{
    ModelFile good(mottest::ColourModel(kIW, kIH), "kug.wk");
    // One component more than a feature slot holds, so its output could not fit the caller's
    // array.
    ModelFile wide(mottest::FeatureModel(kIW, kIH, hwk::Gen::Zero(), kLen + 1), "wide.wk");
    ASSERT_TRUE(good.ok() && wide.ok());
    uint32_t dim = 0;
    struct Row {
        const char *name;
        bool handle;
        const char *path;
        uint32_t batch;
        uint32_t *dim;
        bool failCrop;
        // 0 stands for any non-zero return: for a missing file the test fixes just the start of
        // the log line, not the code.
        uint32_t code;
        const char *log;
    };
    const Row rows[] = {
        {"handle", false, good.path(), 1, &dim, false, kErr, "ppHandle is null"},
        {"path", true, nullptr, 1, &dim, false, kErr, "model is null"},
        {"dim", true, good.path(), 1, nullptr, false, kErr, "pdim is null"},
        {"batch 0", true, good.path(), 0, &dim, false, kErr, "batch_num is 0"},
        {"batch 33", true, good.path(), 33, &dim, false, kErr, "batch_num error 33"},
        {"width 257", true, wide.path(), 1, &dim, false, kErr, "fea_dim error 257"},
        {"no file", true, "/nonexistent/kug.wk", 1, &dim, false, 0, "QV_MDL_CreateChn error. 0x"},
        {"crop buffer", true, good.path(), 16, &dim, true, 0x8000014u,
         "alloc reid crop buf error. 0x8000014"},
    };
    for (const Row &r : rows) {
        LogCapture log(4);
        // Makes the allocation named QV_REID_Create fail. The caller must get creation's own code
        // 0x8000014 instead of the allocator's 0xA0028003, and nothing acquired before that point
        // may remain.
        PLAT_TEST_CmbFailName(r.failCrop ? "QV_REID_Create" : nullptr, 0xA0028003u);
        QV_REID_HANDLE *h = nullptr;
        const uint32_t ret = QV_REID_Create(r.handle ? &h : nullptr, r.path, r.batch, r.dim);
        if (r.code != 0) {
            EXPECT_EQ(ret, r.code) << r.name;
        } else {
            EXPECT_NE(ret, 0u) << r.name;
        }
        EXPECT_EQ(h, nullptr) << r.name;
        EXPECT_TRUE(LogCapture::has(r.log)) << r.name;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << r.name;
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << r.name;
    }
    // Without this the creation below could fail on the same allocation name.
    PLAT_TEST_CmbFailName(nullptr, 0);

    // The crop buffer is one cached block of the whole batch.
    Create(good, QV_REID_MAX_BATCH);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_REID_Create"), 1u);
    // 64 x 128 x 3 / 2 = 12288 bytes for each image, luma plus half-height chroma, times the
    // batch. The product is taken in 64 bits to match the counter.
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_REID_Create"), uint64_t{kIW} * kIH * 3 / 2 * QV_REID_MAX_BATCH);
    EXPECT_EQ(PLAT_TEST_CmbIsCached(h_->u64BufPhy), 1);
    QV_REID_Delete(&h_);
    EXPECT_EQ(h_, nullptr);

    LogCapture log(4);
    // Both calls just log. The order matters for the checks: the first text is contained in the
    // second, so it is looked for before the second line can exist.
    QV_REID_Delete(nullptr);
    EXPECT_TRUE(LogCapture::has("ppHandle is NULL"));
    QV_REID_Delete(&h_);
    EXPECT_TRUE(LogCapture::has("*ppHandle is NULL"));
}

// Kept off the fixture, whose setup would start the very service that has to be absent.
TEST(ReidNoService, CreationNeedsTheModelService)
{
    // Holds only if earlier tests in the process destroyed their service, which the fixture's
    // teardown does.
    ASSERT_EQ(QV_Get_MdlHandle(), nullptr);
    LogCapture log(4);
    QV_REID_HANDLE *h = nullptr;
    uint32_t dim = 0;
    EXPECT_EQ(QV_REID_Create(&h, "kug.wk", 1, &dim), kErr);
    EXPECT_TRUE(LogCapture::has("pMdlHdl is null"));
    EXPECT_EQ(h, nullptr);
}

} // namespace
