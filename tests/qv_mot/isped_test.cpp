/*
 * Checks a classifier that crops a box out of an image, scales it to a model's input and turns
 * three scores into a verdict and a score. The first tests call the box restriction and the result
 * decoding directly on plain data. The fixture tests start the global service on a resettable test
 * platform, create a handle from a generated model file and classify one box at a time. Memory
 * blocks and loaded models are counted after the service starts and compared again once the handle
 * is deleted, so the handle must go before the service does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mot_model_util.h"
#include "qv_beh_isped.h"
#include "qv_mdl_current.h"

using mottest::Frame;
using mottest::InputCapture;
using mottest::ModelFile;
using mottest::Q12;
using qvtest::LogCapture;

namespace
{

constexpr uint32_t kErr = 0x8020000u;
constexpr uint32_t kErrNum = 0x8020003u;
// Returned for a count of zero or less, and when the count differs from the number of elements in
// the model output; kErrNum is the answer to more boxes than the batch holds.
constexpr uint32_t kErrCount = 0x8000010u;
constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;
// The input of the 32 x 52 crop that the border case restricts to: scaled 1:1.
constexpr uint32_t kIW = 32;
// A box height of 50 becomes 52 when rounded up to a multiple of 4.
constexpr uint32_t kIH = 52;

std::string Rect(const ST_IVS_RECT &r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h) + ")";
}

// Traces the rounding: {1901, 10, 33, 31} moves its corner down to multiples of 4, (1900, 8), and
// its height up to 32, and its width is cut to the 20 pixels left. Sides below 32, even negative
// ones, grow to 32; if that no longer fits, the box moves back, so x becomes 1920 - 32 = 1888.
// Negative corners become 0.
TEST(IsPedRestrict, AlignsForTheScaler)
{
    struct Row {
        ST_IVS_RECT in;
        ST_IVS_RECT want;
    };
    const Row rows[] = {
        {{1910, 100, 20, 50}, {1888, 100, 32, 52}}, {{-5, -3, 40, 40}, {0, 0, 40, 40}},
        {{1901, 10, 33, 31}, {1900, 8, 20, 32}}, // wider than 32: cut at the edge
        {{0, 1070, 32, 10}, {0, 1048, 32, 32}},  // 32 high: moved to end at the edge
        {{100, 1060, 40, 40}, {100, 1060, 40, 20}}, {{8, 8, -6, 0}, {8, 8, 32, 32}},
    };
    ST_DL_IMAGE img = {};
    img.iWidth = kW;
    img.iHeight = kH;
    for (const Row &r : rows) {
        ST_IVS_RECT got = r.in;
        QV_BEH_ISPED_Restrict(&img, &got);
        EXPECT_TRUE(got.x == r.want.x && got.y == r.want.y && got.w == r.want.w && got.h == r.want.h)
            << Rect(r.in) << " -> " << Rect(got);
    }
}

TEST(IsPedDecision, CountMustMatchAndElementsFollowTheBlob)
{
    // Two elements of a 3 x 1 x 1 output, 16 bytes apart.
    std::vector<int32_t> data = {Q12(0.2), Q12(0.7), Q12(0.1), 0, Q12(0.3), Q12(0.2), Q12(0.5), 0};
    ST_MDL_RESULT res = {};
    res.uiOutNum = 1;
    res.astOut[0].uiNum = 2;
    // The stride is in bytes: 16 covers three int32 scores and one unused value, so the second
    // element starts at data[4].
    res.astOut[0].uiStride = 16;
    res.astOut[0].uiWidth = 3;
    res.astOut[0].uiHeight = 1;
    res.astOut[0].uiChannels = 1;
    res.astOut[0].u64VirAddr = reinterpret_cast<uintptr_t>(data.data());
    ST_BEH_ISPED_RESULT out[2] = {};
    // The output holds two elements, so asking for one is refused rather than answered in part.
    EXPECT_EQ(QV_BEH_ISPED_GetResult(&res, 1, out), kErrCount);
    ASSERT_EQ(QV_BEH_ISPED_GetResult(&res, 2, out), 0u);
    EXPECT_EQ(out[0].iVerdict, 1);
    EXPECT_NEAR(out[0].fScore, 0.9f, 1e-3);
    // The second element scores 0.3, 0.2 and 0.5; neither of the first two exceeds the third, so
    // the verdict is 0.
    EXPECT_EQ(out[1].iVerdict, 0);
    EXPECT_NEAR(out[1].fScore, 0.5f, 1e-3);
}

// Starts the service for each test and checks afterwards that the handle gave back its memory and
// models.
class IsPedTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        std::string text = qvtest::init_xml();
        ASSERT_EQ(IQV_IPC_Init(&global_, &text[0]), 0u);
        // Taken after the service has started, so whatever the service itself holds is part of the
        // baseline and only the handle's share is measured.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
    }
    void TearDown() override
    {
        // The handle goes first, because the counts below are compared while the service is still
        // running.
        if (h_ != nullptr)
            QV_BEH_ISPED_Delete(&h_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        if (global_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        }
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
    }
    void Create(const ModelFile &m)
    {
        // A failed ASSERT in this helper leaves only the helper; the calling test carries on.
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(QV_BEH_ISPED_Create(&h_, m.path(), 1), 0u);
        ASSERT_NE(h_, nullptr);
        EXPECT_EQ(h_->u32InWidth, kIW);
        EXPECT_EQ(h_->u32InHeight, kIH);
    }

    void *global_ = nullptr;
    QV_BEH_ISPED_HANDLE *h_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
};

// Raw scores are taken as they are (no softmax); the sequence numbers count
// the classifications.
TEST_F(IsPedTest, DecisionTableAndSequence)
{
    // The third score wins unless one of the first two exceeds it. The row 0.2, 0.7, 0.1 gives
    // verdict 1 with the sum 0.9. The row 0.4, 0.1, 0.4 gives verdict 0 with score 0.4 although
    // the first two add up to 0.5, so the sum is not what gets compared.
    struct Row {
        double p, c, o;
        int32_t verdict;
        float score;
    };
    const Row rows[] = {{0.2, 0.7, 0.1, 1, 0.9f}, {0.3, 0.2, 0.5, 0, 0.5f}, {0.4, 0.1, 0.4, 0, 0.4f}};
    std::vector<mottest::PcoFrame> frames;
    for (const Row &r : rows)
        frames.push_back({Q12(r.p), Q12(r.c), Q12(r.o)});
    ModelFile m(mottest::IsPedModel(kIW, kIH, frames), "behisped.wk");
    Create(m);
    Frame f(kW, kH);
    ASSERT_TRUE(f.ok());
    const ST_DL_IMAGE img = f.image();
    const ST_IVS_RECT box = {600, 300, 64, 160};
    LogCapture log(4);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        // Starts from values that no row expects, so a result left unwritten is noticed.
        ST_BEH_ISPED_RESULT res = {-1.0f, -1, 0};
        ASSERT_EQ(QV_BEH_ISPED_Process(h_, &img, &box, &res, 1), 0u) << i;
        EXPECT_EQ(res.iVerdict, rows[i].verdict) << i;
        EXPECT_NEAR(res.fScore, rows[i].score, 1e-3) << i;
        EXPECT_EQ(res.u32Seq, i + 1);
    }
    EXPECT_TRUE(LogCapture::has("cls:1 fIsPedScore:0.20 fIsCycScore:0.70  fIsOtherScore:0.10"));
}

// The restricted crop is scaled onto the whole input.
TEST_F(IsPedTest, CropScaledOntoTheWholeInput)
{
    ModelFile m(mottest::IsPedModel(kIW, kIH, {{0, 0, 0}}), "behisped.wk");
    Create(m);
    Frame f(kW, kH);
    ASSERT_TRUE(f.ok());
    f.Pattern();
    InputCapture cap;
    PLAT_TEST_ZapuObserve(m.key(), InputCapture::Observe, &cap);
    const ST_DL_IMAGE img = f.image();
    // The box passes the right edge and is restricted to {1888, 100, 32, 52}, the size of the
    // model input, so pixels can be compared exactly without interpolation.
    const ST_IVS_RECT box = {1910, 100, 20, 50};
    ST_BEH_ISPED_RESULT res = {};
    ASSERT_EQ(QV_BEH_ISPED_Process(h_, &img, &box, &res, 1), 0u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 1u);
    ASSERT_EQ(cap.passes, 1u);
    ASSERT_EQ(cap.stride, kIW);
    size_t bad = 0;
    for (uint32_t y = 0; y < kIH; ++y) {
        for (uint32_t x = 0; x < kIW; ++x)
            bad += cap.At(0, y, x) != f.Luma(1888 + x, 100 + y) ? 1 : 0;
    }
    // The chroma rows follow the 52 luma rows in the input. There are half as many, 26, and they
    // start at source row 100 / 2 = 50, while x keeps its full range.
    for (uint32_t r = 0; r < kIH / 2; ++r) {
        for (uint32_t x = 0; x < kIW; ++x)
            bad += cap.At(0, kIH + r, x) != f.Chroma(1888 + x, 50 + r) ? 1 : 0;
    }
    EXPECT_EQ(bad, 0u);
    // The observer holds a pointer to the local cap, so it is removed before cap goes out of
    // scope.
    PLAT_TEST_ZapuObserve(m.key(), nullptr, nullptr);
}

// Refused calls and failures classify nothing and leave the counter alone.
TEST_F(IsPedTest, RefusalsAndFailuresLeaveTheCounter)
{
    ModelFile m(mottest::IsPedModel(kIW, kIH, {{Q12(0.9), 0, Q12(0.1)}}), "behisped.wk");
    Create(m);
    Frame f(kW, kH);
    ASSERT_TRUE(f.ok());
    const ST_DL_IMAGE img = f.image();
    const ST_IVS_RECT box[2] = {{600, 300, 64, 160}, {800, 300, 64, 160}};
    ST_BEH_ISPED_RESULT res[2] = {};

    LogCapture log(4);
    // Two boxes exceed the batch of 1 that the handle was created with.
    EXPECT_EQ(QV_BEH_ISPED_Process(h_, &img, box, res, 2), kErrNum);
    EXPECT_TRUE(LogCapture::has("QV_BEH_ISPED_Process. ret 0x8020003"));
    for (int32_t n : {0, -1}) {
        EXPECT_EQ(QV_BEH_ISPED_Process(h_, &img, box, res, n), kErrCount) << n;
    }
    // The refusals above must come before scaling and inference, so neither has been started.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key()), 0u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN), 0u);
    EXPECT_EQ(QV_BEH_ISPED_Process(nullptr, &img, box, res, 1), kErr);
    EXPECT_TRUE(LogCapture::has("pHandle is null"));
    EXPECT_EQ(QV_BEH_ISPED_Process(h_, nullptr, box, res, 1), kErr);
    EXPECT_TRUE(LogCapture::has("pstImage is null"));

    struct Row {
        const char *name;
        uint32_t rszEnd;
        uint32_t forward;
        const char *log;
    };
    const Row rows[] = {
        {"scaler", 0xA00F8012u, 0, "QV_RSZ_RoiResize. ret 0xa00f8012"},
        {"forward", 0, 0xA0338002u, "QV_MDL_Task beh_isped ret:0xa0338002"},
    };
    for (const Row &r : rows) {
        LogCapture::clear();
        PLAT_TEST_RszFail(PLAT_RSZ_END, r.rszEnd != 0 ? 1 : 0, r.rszEnd);
        PLAT_TEST_ZapuFailForward(m.key(), r.forward);
        // Each row sets one of the two codes and leaves the other 0, so the OR yields the injected
        // code, which Process must return unchanged.
        EXPECT_EQ(QV_BEH_ISPED_Process(h_, &img, box, res, 1), r.rszEnd | r.forward) << r.name;
        EXPECT_TRUE(LogCapture::has(r.log)) << r.name;
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuFailForward(m.key(), 0);
    }
    // The same handle still works after the failures, and its first success gets number 1.
    ASSERT_EQ(QV_BEH_ISPED_Process(h_, &img, box, res, 1), 0u);
    EXPECT_EQ(res[0].iVerdict, 1);
    EXPECT_EQ(res[0].u32Seq, 1u);
}

TEST_F(IsPedTest, RefusedCreationLeavesNothing)
{
    ModelFile good(mottest::IsPedModel(kIW, kIH, {{0, 0, 0}}), "behisped.wk");
    ASSERT_TRUE(good.ok());
    struct Row {
        const char *name;
        bool handle;
        const char *path;
        uint32_t batch;
        bool failCrop;
        // Zero means that the exact code is not fixed, only that creation must fail.
        uint32_t code;
        const char *log;
    };
    const Row rows[] = {
        {"handle", false, good.path(), 1, false, kErr, "ppHandle is null"},
        {"path", true, nullptr, 1, false, kErr, "model is null"},
        {"batch 0", true, good.path(), 0, false, kErr, "batch_num is 0"},
        {"batch 2", true, good.path(), 2, false, kErr, "batch_num error 2"},
        {"no file", true, "/nonexistent/behisped.wk", 1, false, 0, "QV_MDL_CreateChn error. 0x"},
        {"crop buffer", true, good.path(), 1, true, 0x8000014u, "alloc beh_isped crop buf error. 0x8000014"},
    };
    for (const Row &r : rows) {
        LogCapture log(4);
        // The injected 0xA0028003 is not what the caller sees: the row expects creation to report
        // 0x8000014.
        PLAT_TEST_CmbFailName(r.failCrop ? "QV_BEH_ISPED_Create" : nullptr, 0xA0028003u);
        QV_BEH_ISPED_HANDLE *h = nullptr;
        const uint32_t ret = QV_BEH_ISPED_Create(r.handle ? &h : nullptr, r.path, r.batch);
        if (r.code != 0) {
            EXPECT_EQ(ret, r.code) << r.name;
        } else {
            EXPECT_NE(ret, 0u) << r.name;
        }
        EXPECT_EQ(h, nullptr) << r.name;
        EXPECT_TRUE(LogCapture::has(r.log)) << r.name;
        EXPECT_FALSE(LogCapture::has("suscess")) << r.name;
        // Whatever a failed creation had already allocated or loaded must be given back.
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << r.name;
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << r.name;
    }
    PLAT_TEST_CmbFailName(nullptr, 0);

    LogCapture log(4);
    Create(good);
    EXPECT_TRUE(LogCapture::has("QV_BEH_ISPED_Create suscess!"));
    EXPECT_EQ(h_->u32Batch, 1u);
    // One full luma plane plus half as much chroma: 32 * 52 * 3 / 2 = 2496 bytes.
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_BEH_ISPED_Create"), uint64_t{kIW} * kIH * 3 / 2);
    EXPECT_EQ(PLAT_TEST_CmbIsCached(h_->u64BufPhy), 1);
    QV_BEH_ISPED_Delete(&h_);
    EXPECT_EQ(h_, nullptr);

    LogCapture::clear();
    // A null argument is ignored silently, whereas a valid pointer to an already cleared handle is
    // logged.
    QV_BEH_ISPED_Delete(nullptr);
    EXPECT_TRUE(LogCapture::all().empty());
    QV_BEH_ISPED_Delete(&h_);
    EXPECT_TRUE(LogCapture::has("*ppHandle is NULL"));
}

TEST(IsPedNoService, CreationNeedsTheModelService)
{
    // Runs without the fixture and needs the service to be absent, so a service left running by an
    // earlier test stops it here.
    ASSERT_EQ(QV_Get_MdlHandle(), nullptr);
    LogCapture log(4);
    QV_BEH_ISPED_HANDLE *h = nullptr;
    EXPECT_EQ(QV_BEH_ISPED_Create(&h, "behisped.wk", 1), kErr);
    EXPECT_TRUE(LogCapture::has("pMdlHdl is null"));
    EXPECT_EQ(h, nullptr);
}

} // namespace
