// Inference layer on the engine stand-in: model files, handles and their
// buffers, the three fills, forward passes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mdl_test_util.h"
#include "qv_mdl_zapu.h"

using hwk::Gen;
using mdltest::ModelFile;
using mdltest::Yuv;
using qvtest::LogCapture;

namespace {

constexpr uint32_t kCodeX = 0xA03380EEu; // an injected platform fault
// Creation answers a failed allocation with this fixed code. The rollback test injects 0xA0028003
// and still expects this value, so the platform's own code does not reach the caller here, unlike
// a failed task size query or model load, which pass kCodeX through.
constexpr uint32_t kAllocFailed = 0x8000014u;

// One segment: `srcs` YUV sources of w x h, one s32 output with the per-plane
// means of every source (3 values a source).
hwk::Builder MeanModel(uint32_t w, uint32_t h, uint32_t srcs = 1)
{
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    for (uint32_t i = 0; i < srcs; ++i)
        s.Src(hwk::kTypeYuv420, w, h, 3, "image" + std::to_string(i));
    // The output widens with the number of sources. With two sources it holds six values: 0 to 2
    // are the plane means of source 0, and 3 to 5 those of source 1. ImageCounts relies on this
    // layout to tell which image went into which source blob.
    s.Dst(hwk::kTypeS32, 3 * srcs, 1, 1, "mean", Gen::Kernel(hwk::kKernelSrcMean));
    return b;
}

// Two segments: 0 as MeanModel, 1 of net type `net1` with a u8 source.
hwk::Builder TwoSegments(uint32_t net1)
{
    hwk::Builder b = MeanModel(32, 16);
    // The second segment ignores its input and puts out the constant -3, which no plane mean can
    // equal. Reading -3 therefore proves that segment 1 ran and that the result was not left over
    // from segment 0.
    b.Segment(net1).Src(hwk::kTypeU8, 16, 4, 3, "feat").Dst(hwk::kTypeS32, 2, 1, 1, "next", Gen::Const(-3));
    return b;
}

// Builds the argument of Fill. The image structs are copied but their pixel pointers are not
// followed, so the buffers behind `images` must live until the fill has run. The list is not
// checked against the size of astImage.
ST_MDL_INPUT Input(uint32_t seg, std::initializer_list<ST_DL_IMAGE> images, uint32_t raw = 0)
{
    ST_MDL_INPUT in;
    // The clearing also sets uiImgNum to 0, which the loop below uses both as the running count
    // and as the next free index.
    memset(&in, 0, sizeof in);
    in.uiRawData = raw;
    in.uiSegIdx = seg;
    for (const ST_DL_IMAGE &img : images)
        in.astImage[in.uiImgNum++] = img;
    return in;
}

// A plain host image of `rows` rows of `stride` bytes: byte k is k + 1.
struct Raw {
    std::vector<uint8_t> bytes;
    ST_DL_IMAGE img;
    Raw(uint32_t stride, uint32_t height, uint32_t rows)
        : bytes(static_cast<size_t>(stride) * rows)
    {
        // The largest image built here has 24 x 9 = 216 bytes, so the values run from 1 to 216
        // without wrapping to 0. A copied byte can then not be mistaken for a byte that the raw
        // fill cleared.
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>(k + 1);
        memset(&img, 0, sizeof img);
        img.iWidth = static_cast<int32_t>(stride);
        // The height is given apart from the number of rows because the planes lie one below the
        // other: two channels of 3 rows need 6 rows of bytes while iHeight stays 3.
        img.iHeight = static_cast<int32_t>(height);
        img.iWidthStep = static_cast<int32_t>(stride);
        // Points into this object's own vector. A copied Raw would still point at the bytes of the
        // first one, and resizing `bytes` could leave the pointer dangling.
        img.pucImageData = bytes.data();
    }
};

// Fixture that owns one model and one handle at a time. Tests go Load, Create, Fill, Forward and
// then read `result_` through Out. Those that open several models in a loop call Close between
// them, since Load and Create overwrite the two pointers.
class Zapu : public ::testing::Test {
protected:
    void SetUp() override
    {
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
        // The baseline is taken after both resets and before the test allocates, so TearDown can
        // compare against it and report media memory that the test itself left behind.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
    }
    void TearDown() override
    {
        // Has to come before the leak checks below, because most tests end with the handle and
        // model still open. After a test that closed them itself this does nothing.
        Close();
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
    }

    uint32_t Load(const ModelFile &f) { return QV_MDL_ZapuLoadModel(&model_, f.path(), 0); }
    // Needs a model from Load, as it passes `model_` on. The struct is filled by position and
    // takes the DMA flag before the fill mode, the reverse of this helper's own parameters, so
    // swapping them would compile without a complaint.
    uint32_t Create(uint32_t batch, uint32_t fillMode = 0, uint32_t dma = 0)
    {
        ST_MDL_ZAPU_CREATE_PARAM p = {0, model_, batch, 0, dma, fillMode};
        return QV_MDL_ZapuCreate(&h_, &p);
    }
    // ASSERT_EQ needs a function returning void, which Open is, while Load and Create hand their
    // codes back for tests that expect a failure. A failed assertion here ends Open but not the
    // test that called it.
    void Open(const ModelFile &f, uint32_t batch, uint32_t fillMode = 0, uint32_t dma = 0)
    {
        ASSERT_EQ(Load(f), 0u);
        ASSERT_EQ(Create(batch, fillMode, dma), 0u);
    }
    // Destroys the handle before unloading the model it was created from. Both pointers are set to
    // null afterwards, so a second call, such as the one in TearDown, releases nothing twice. It
    // also copes with a model that was loaded without a handle.
    void Close()
    {
        if (h_ != nullptr) {
            EXPECT_EQ(QV_MDL_ZapuDestory(h_), 0u);
        }
        h_ = nullptr;
        if (model_ != nullptr) {
            EXPECT_EQ(QV_MDL_ZapuUnLoadModel(model_), 0u);
        }
        model_ = nullptr;
    }
    uint32_t Fill(const ST_MDL_INPUT &in) { return QV_MDL_ZapuFillData(h_, &in); }
    uint32_t Forward(uint32_t seg, uint32_t core = 0)
    {
        // The struct takes the core before the segment, the other way round from this helper's
        // parameters. Each successful call replaces `result_`, so values of an earlier pass have
        // to be read or copied first.
        ST_MDL_ZAPU_FWD_PARAM p = {core, seg, 1, 0};
        return QV_MDL_ZapuForward(h_, &p, &result_);
    }
    // Source blob 0 of segment 0 as the engine reads it.
    const uint8_t *Src0() const { return mdltest::ptr(h_->astSrcBlob[0][0].u64VirAddr); }
    // Output value k of image n of output 0.
    int32_t Out(uint32_t n, uint32_t k) const
    {
        const ST_MDL_BLOB &b = result_.astOut[0];
        // Images follow each other at channels x height x stride bytes, padding included. For
        // three s32 values the 12 bytes are padded to a stride of 16, so image 2, value 1 lies at
        // 2 x 1 x 1 x 16 + 4 = 36. Starting the product with a 64-bit `n` keeps the whole of it in
        // 64 bits.
        return mdltest::s32_at(mdltest::ptr(b.u64VirAddr),
                               uint64_t{n} * b.uiChannels * b.uiHeight * b.uiStride + k * 4);
    }

    LogCapture cap_{4};
    uint32_t blocks_ = 0;
    ST_MDL_ZAPU_MODEL *model_ = nullptr;
    QV_MDL_ZAPU_HANDLE *h_ = nullptr;
    ST_MDL_RESULT result_{};
};

// The file ends up byte for byte in one media block of exactly its own size, with no padding
// added. The test then unloads by hand to see the engine's unload count rise and the block go
// away.
TEST_F(Zapu, LoadReadsTheFileIntoMediaMemory)
{
    ModelFile f(MeanModel(32, 16), "load");
    ASSERT_EQ(Load(f), 0u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuReadModel"), 1u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_MDL_ZapuReadModel"), f.size());
    EXPECT_EQ(model_->u32Size, f.size());
    EXPECT_EQ(model_->stModel.u32NetSegNum, 1u);
    EXPECT_EQ(memcmp(model_->pVirAddr, f.bytes().data(), f.size()), 0);
    EXPECT_TRUE(LogCapture::has("model size: " + std::to_string(f.size())));
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 1u);

    LogCapture::clear();
    ST_MDL_ZAPU_MODEL *m = model_;
    // The fixture gives up the pointer before the unload, otherwise Close in TearDown would unload
    // the same model a second time.
    model_ = nullptr;
    EXPECT_EQ(QV_MDL_ZapuUnLoadModel(m), 0u);
    EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(f.key()), 1u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuReadModel"), 0u);
    EXPECT_EQ(QV_MDL_ZapuUnLoadModel(nullptr), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("handle is error"));
}

// Walks the load from its first step to its last: null path, missing file, failed allocation,
// failed engine load. Problems while reading the file come back as QV_MDL_ZAPU_ERR_FILE, whereas
// the engine's own code is returned as it is.
TEST_F(Zapu, LoadFailuresLeaveNothing)
{
    ModelFile f(MeanModel(32, 16), "loadfail");
    ST_MDL_ZAPU_MODEL *m = nullptr;
    EXPECT_EQ(QV_MDL_ZapuLoadModel(&m, nullptr, 0), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("model_path is null"));

    const std::string missing = std::string(f.path()) + ".missing";
    EXPECT_EQ(QV_MDL_ZapuLoadModel(&m, missing.c_str(), 0), QV_MDL_ZAPU_ERR_FILE);
    EXPECT_TRUE(LogCapture::has("fopen model error"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuReadModel error"));
    // A path of 4097 characters gets no file pointer from the open helper, which is called
    // directly here.
    EXPECT_EQ(QV_MDL_FOpen(std::string(4097, 'a').c_str(), "rb"), nullptr);

    PLAT_TEST_CmbFailName("QV_MDL_ZapuReadModel", 0xA0028003u);
    EXPECT_EQ(QV_MDL_ZapuLoadModel(&m, f.path(), 0), QV_MDL_ZAPU_ERR_FILE);
    EXPECT_TRUE(LogCapture::has("QV_COM_ALLOC_CMB " + std::to_string(f.size()) + " error"));
    // The allocation fault has to be lifted first. With it still armed the next load would stop at
    // the read buffer and not reach the engine failure that is tested there.
    PLAT_TEST_CmbFailName(nullptr, 0);

    PLAT_TEST_ZapuFailLoad(f.key(), kCodeX);
    EXPECT_EQ(QV_MDL_ZapuLoadModel(&m, f.path(), 0), kCodeX);
    EXPECT_TRUE(LogCapture::has("KE_MPI_DVA_ZAPU_LoadModel error"));
    // After all these failures the output pointer is still null, so a caller can test it as well
    // as the return code. The block that held the file when the engine refused it has been freed
    // too.
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuReadModel"), 0u);
}

TEST_F(Zapu, BlobsFollowTheAllocationTable)
{
    hwk::Builder b;
    b.TmpSize(1000);
    b.Segment(hwk::kNetPlain, 1024)
        .Src(hwk::kTypeS32, 5, 3, 2, "s32")
        .Src(hwk::kTypeU8, 7, 3, 2, "u8")
        .Src(hwk::kTypeYuv420, 20, 6, 3, "yuv420")
        .Src(hwk::kTypeYuv422, 20, 6, 3, "yuv422")
        .Src(hwk::kTypeVec, 5, 3, 2, "vec")
        .Dst(hwk::kTypeS32, 1, 1, 1, "out");
    ModelFile f(b, "table");
    struct Want {
        uint32_t stride;
        uint32_t chn;
        uint32_t bytesPerImage; // stride x h x c by the table, per image
    };
    // Strides are rounded up to 16 bytes: five s32 values take 20 bytes and get 32, seven u8
    // values get 16. The YUV rows multiply by the channel count too, so yuv420 needs 32 x 3 x 6 x
    // 3 / 2 = 864 bytes. The vec blob reports one channel, yet its size still counts the two
    // channels of the model.
    const Want want[] = {
        {32, 2, 32 * 3 * 2},     {16, 2, 16 * 3 * 2}, {32, 3, 32 * 3 * 6 * 3 / 2},
        {32, 3, 32 * 2 * 6 * 3}, {32, 1, 32 * 3 * 2},
    };
    for (uint32_t fillMode : {0u, 1u}) {
        Open(f, 3, fillMode);
        // In fill mode 1 a blob holds one image whatever the batch, so the batch of 3 counts in
        // mode 0 only. The log line checked below still names the batch as 3 in both modes.
        const uint32_t num = fillMode == 1 ? 1 : 3;
        uint64_t total = 0;
        for (uint32_t i = 0; i < 5; ++i) {
            const ZAPU_BLOB_S &blob = h_->astSrcBlob[0][i];
            EXPECT_EQ(blob.u32Stride, want[i].stride) << i;
            EXPECT_EQ(blob.u32Chn, want[i].chn) << i;
            EXPECT_EQ(blob.u32Num, num) << i;
            EXPECT_EQ(h_->au32SrcBytes[0][i], want[i].bytesPerImage * num) << i;
            total += want[i].bytesPerImage * num;
        }
        // One s32 value takes a whole stride of 16 bytes per image. The five sources add up to
        // 2496 bytes an image, so the total is 2496 x 3 + 48 = 7536 bytes in mode 0 and 2512 in
        // mode 1.
        total += 16u * num; // the output
        EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_MDL_ZapuMallocBlob"), total) << fillMode;
        // Temporary buffer and task buffer of the whole model for the batch.
        EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_MDL_ZapuParamInit"), 1000u + 1024u * num) << fillMode;
        // The task buffer grows with the images per blob while the temporary buffer stays at 1000
        // bytes: together 1000 + 3072 = 4072 bytes in mode 0 and 2024 in mode 1.
        EXPECT_EQ(h_->au32TotalTaskBufSize, 1024u * num);
        const ZAPU_FORWARD_CTRL_S &c = h_->astFwdCtrl[0];
        EXPECT_EQ(c.u32SrcNum, 5u);
        EXPECT_EQ(c.u32DstNum, 1u);
        EXPECT_EQ(c.u32NetSegId, 0u);
        EXPECT_TRUE(LogCapture::has("batch_num: 3 max_roi_num: 0 u32NetSegNum: 1 au32TotalTaskBufSize: " +
                                    std::to_string(1024 * num)));
        // The live byte counts above are compared as absolute sums, so the blobs of this round
        // have to be gone before the next fill mode allocates its own.
        Close();
    }
}

// Runs through the refused arguments and then shows the edge of the batch range: 33 is refused and
// 32 accepted. The output handle stays null through the refusals, so nothing has to be destroyed
// before the last call succeeds.
TEST_F(Zapu, CreateRefusals)
{
    ModelFile f(MeanModel(32, 16), "refuse");
    ASSERT_EQ(Load(f), 0u);
    ST_MDL_ZAPU_CREATE_PARAM p = {0, model_, 4, 0, 0, 0};
    EXPECT_EQ(QV_MDL_ZapuCreate(nullptr, &p), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("handle is null"));
    EXPECT_EQ(QV_MDL_ZapuCreate(&h_, nullptr), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("create_param is null"));
    p.pstModel = nullptr;
    EXPECT_EQ(QV_MDL_ZapuCreate(&h_, &p), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("pModelHandle is null"));
    EXPECT_EQ(Create(33), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("batch_num 33 error"));
    EXPECT_EQ(h_, nullptr);
    EXPECT_EQ(Create(32), 0u);
}

// The task size query is a platform call, and its code reaches the caller unchanged. No buffer of
// either kind is left, although the model has two segments to set up.
TEST_F(Zapu, FailedTaskBufferQueryFailsTheCreation)
{
    ModelFile f(TwoSegments(hwk::kNetRecurrent), "tskbuf");
    ASSERT_EQ(Load(f), 0u);
    PLAT_TEST_ZapuFailTskBuf(f.key(), kCodeX);
    EXPECT_EQ(Create(2), kCodeX);
    EXPECT_TRUE(LogCapture::has("Error,KE_MPI_DVA_ZAPU_GetTaskSize 0xa03380ee failed!"));
    EXPECT_EQ(h_, nullptr);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuParamInit"), 0u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuMallocBlob"), 0u);
}

TEST_F(Zapu, EveryFailedAllocationRollsBack)
{
    ModelFile f(TwoSegments(hwk::kNetRoi), "rollback");
    ASSERT_EQ(Load(f), 0u);
    // Per segment: temporary buffer, task buffer, one source, one output.
    const uint32_t allocations = 2 * 4;
    // Lets allocation 1 fail, then 2, up to 8. In round n the n - 1 blocks obtained before must
    // all be given back, which the two live block counts check. A step that frees too little shows
    // up with its number.
    for (uint32_t n = 1; n <= allocations; ++n) {
        LogCapture::clear();
        PLAT_TEST_CmbFailNth(n, 0xA0028003u);
        EXPECT_EQ(Create(2), kAllocFailed) << n;
        EXPECT_EQ(h_, nullptr);
        EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuParamInit error")) << n;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuParamInit"), 0u) << n;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuMallocBlob"), 0u) << n;
    }
    // Arms the ninth allocation, which the creation does not reach. Its success proves that eight
    // is the full number, so the loop above left no allocation out. When a buffer is added to the
    // creation, `allocations` has to change with it.
    PLAT_TEST_CmbFailNth(allocations + 1, 0xA0028003u);
    EXPECT_EQ(Create(2), 0u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuParamInit") +
                  PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuMallocBlob"),
              allocations);
    // The region segment keeps its buffers in the with-box control.
    EXPECT_NE(h_->astBboxCtrl[1].stTmpBuf.u64PhyAddr, 0u);
    // The two control arrays are filled by net type: segment 1 with regions has its buffers in
    // astBboxCtrl and a zero address in astFwdCtrl, and the plain segment 0 uses astFwdCtrl.
    EXPECT_NE(h_->astBboxCtrl[1].stTskBuf.u64PhyAddr, 0u);
    EXPECT_EQ(h_->astFwdCtrl[1].stTmpBuf.u64PhyAddr, 0u);
    EXPECT_NE(h_->astFwdCtrl[0].stTskBuf.u64PhyAddr, 0u);
    // The armed fault was not used up by the eight allocations, so it is switched off before it
    // can hit a later one.
    PLAT_TEST_CmbFailNth(0, 0);
}

// Type 5 is one above the highest type the allocation accepts. The model itself loads, so the
// check belongs to the creation, and the log tells whether a source or an output was refused.
// Buffers obtained before the bad blob must be freed again.
TEST_F(Zapu, BlobTypeAboveFourFailsTheCreation)
{
    for (bool source : {true, false}) {
        hwk::Builder b;
        b.Flags(hwk::kFlagWideTypes);
        hwk::SegDesc &s = b.Segment();
        const uint32_t wide = 5;
        s.Src(source ? wide : uint32_t{hwk::kTypeU8}, 16, 2, 1, "in");
        s.Dst(source ? uint32_t{hwk::kTypeS32} : wide, 4, 1, 1, "out");
        ModelFile f(b, "wide");
        ASSERT_EQ(Load(f), 0u);
        LogCapture::clear();
        EXPECT_EQ(Create(1), QV_MDL_ZAPU_ERR_VALUE);
        EXPECT_TRUE(LogCapture::has(source ? "alloc src blob error" : "alloc dst blob error"));
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuMallocBlob"), 0u);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_MDL_ZapuParamInit"), 0u);
        Close();
    }
}

TEST_F(Zapu, SegmentsCoreAndNetType)
{
    ModelFile f(TwoSegments(hwk::kNetRecurrent), "twoseg");
    Open(f, 1);
    Yuv img(32, 16, 32, true);
    ASSERT_EQ(Fill(Input(0, {img.image()})), 0u);
    ASSERT_EQ(Forward(0), 0u);
    EXPECT_EQ(Out(0, 0), img.mean(0));

    std::vector<uint8_t> feat(16 * 4 * 3, 7);
    // The row step stays 0 because the batch fill of a u8 blob goes by height x width x 3, here 4
    // x 16 x 3 = 192 bytes, which is the size of `feat`.
    ST_DL_IMAGE fi;
    memset(&fi, 0, sizeof fi);
    fi.iWidth = 16;
    fi.iHeight = 4;
    fi.pucImageData = feat.data();
    ASSERT_EQ(Fill(Input(1, {fi})), 0u);
    ASSERT_EQ(Forward(1), 0u);
    EXPECT_EQ(result_.uiOutNum, 1u);
    EXPECT_EQ(Out(0, 1), -3);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), 2u);
    EXPECT_EQ(h_->u32FwdCount, 2u);

    EXPECT_EQ(Fill(Input(2, {fi})), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("seg_idx 2 error"));
    // Fill has just logged the very message that Forward is expected to log, so without the
    // clearing the next check would pass on the old line.
    LogCapture::clear();
    EXPECT_EQ(Forward(2), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("seg_idx 2 error"));
    EXPECT_EQ(Forward(0, 1), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("zapu_id 1 error"));
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), 2u);
    // Refused calls raise neither the engine's pass count nor the handle's own counter. Both stay
    // at the two passes that ran, one for each segment.
    EXPECT_EQ(h_->u32FwdCount, 2u);
    Close();

    // A segment with regions is never handed to the engine.
    ModelFile roi(TwoSegments(hwk::kNetRoi), "roi");
    Open(roi, 1);
    // Filling a segment with regions works as usual. It is the forward call that looks at the net
    // type and refuses.
    ASSERT_EQ(Fill(Input(1, {fi})), 0u);
    EXPECT_EQ(Forward(1), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("seg_idx 1 net type 1 error"));
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(roi.key()), 0u);
}

TEST_F(Zapu, ImageCounts)
{
    // Two 32 x 16 sources; batch 3.
    ModelFile f(MeanModel(32, 16, 2), "counts");
    Yuv a(32, 16, 32, true, 10);
    Yuv b(32, 16, 32, true, 50);
    struct Case {
        uint32_t fillMode;
        uint32_t raw;
        uint32_t num;
        uint32_t want;
    };
    // Mode 0 takes from 1 up to the batch of 3 images. Mode 1 goes by the two source blobs
    // instead, so 2 images pass and 3 do not, and a raw fill in that mode takes a single image.
    const Case cases[] = {
        {0, 0, 0, QV_MDL_ZAPU_ERR_VALUE},
        {0, 0, 4, QV_MDL_ZAPU_ERR_VALUE},
        {0, 0, 3, 0},
        {0, 1, 3, 0},
        {1, 0, 2, 0},
        {1, 0, 3, QV_MDL_ZAPU_ERR_VALUE},
        {1, 1, 1, 0},
        {1, 1, 2, QV_MDL_ZAPU_ERR_VALUE},
    };
    for (const Case &c : cases) {
        Open(f, 3, c.fillMode);
        ST_MDL_INPUT in = Input(0, {a.image(), b.image(), a.image(), b.image()}, c.raw);
        // The input carries four real images and the count is set by hand afterwards. A count of 4
        // thus fails because of the limit and not because an image is missing.
        in.uiImgNum = c.num;
        LogCapture::clear();
        EXPECT_EQ(Fill(in), c.want) << c.fillMode << " " << c.raw << " " << c.num;
        if (c.want != 0) {
            EXPECT_TRUE(LogCapture::has("image num " + std::to_string(c.num) + " error"));
            // The count is checked before the blobs are changed: u32Num keeps the value from the
            // creation. After a good fill in mode 0 it becomes the number of images instead, in
            // sources and outputs alike.
            EXPECT_EQ(h_->astSrcBlob[0][0].u32Num, c.fillMode == 1 ? 1u : 3u) << "blobs untouched";
        } else {
            EXPECT_EQ(h_->astSrcBlob[0][0].u32Num, c.fillMode == 1 ? 1u : c.num);
            EXPECT_EQ(h_->astDstBlob[0][0].u32Num, c.fillMode == 1 ? 1u : c.num);
        }
        Close();
    }

    // Fill mode 1: image i in source blob i, each blob holding one image.
    Open(f, 3, 1);
    ASSERT_EQ(Fill(Input(0, {a.image(), b.image()})), 0u);
    ASSERT_EQ(Forward(0), 0u);
    EXPECT_EQ(result_.astOut[0].uiNum, 1u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Out(0, k), a.mean(k)) << k;
        // The means of source 1 start at value 3. Images `a` and `b` are built with different
        // values, so a swap of the two blobs would show here.
        EXPECT_EQ(Out(0, 3 + k), b.mean(k)) << k;
    }
}

TEST_F(Zapu, BatchImagesLandWhereTheEngineReadsThem)
{
    ModelFile f(MeanModel(64, 32), "batch");
    struct Case {
        const char *what;
        bool media;
        uint32_t dma;
        uint32_t stride;
        uint32_t failNth; // failing DMA call, 0 = none
        uint32_t dmaCalls;
    };
    // An image the engine cannot copy is copied by the processor, so the fill succeeds in every
    // row. A failure does not stop the engine from being asked for the next image: four calls are
    // counted even where the second one fails or all four are refused.
    const Case cases[] = {
        {"engine copies", true, 1, 64, 0, 4},
        {"processor copies, wider source rows", true, 0, 80, 0, 0},
        {"heap images: the engine refuses, the processor copies", false, 1, 80, 0, 4},
        {"one engine copy fails", true, 1, 96, 2, 4},
    };
    for (const Case &c : cases) {
        std::vector<std::unique_ptr<Yuv>> imgs;
        // Each image gets its own three plane values, from 10, 60, 220 for image 0 to 130, 120,
        // 130 for image 3, so that images landing in each other's place would change the means.
        for (uint8_t i = 0; i < 4; ++i)
            imgs.push_back(
                std::make_unique<Yuv>(64, 32, c.stride, c.media, 10 + 40 * i, 60 + 20 * i, 220 - 30 * i));
        Open(f, 4, 0, c.dma);
        // Comes after Open and before the fault is armed, so that the DMA and flush counts below
        // belong to the fill alone and the injected failure is still in force when it runs.
        PLAT_TEST_Reset();
        if (c.failNth != 0)
            PLAT_TEST_OpxFail(PLAT_OPX_DMA, c.failNth, 0xA01D8003u);
        LogCapture::clear();
        ASSERT_EQ(Fill(Input(0, {imgs[0]->image(), imgs[1]->image(), imgs[2]->image(), imgs[3]->image()})),
                  0u)
            << c.what;
        EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_DMA), c.dmaCalls) << c.what;
        // One line is logged for each failed engine copy: four for heap images, one for the
        // injected fault, none where the engine was not asked or did its work.
        EXPECT_EQ(LogCapture::count("QV_OPX_DmaYuv failed"), c.media ? (c.failNth != 0 ? 1u : 0u) : 4u)
            << c.what;
        EXPECT_GT(PLAT_TEST_CmbFlushCount(), 0u);
        // Image i starts at i x stride x 32 x 3 / 2, which is a step of 3072 bytes for the 64 byte
        // stride. The images are packed by what a frame takes, not by the larger size that the
        // blob was allocated with.
        const ZAPU_BLOB_S &blob = h_->astSrcBlob[0][0];
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_TRUE(imgs[i]->same_rows(Src0() + i * blob.u32Stride * 32 * 3 / 2, blob.u32Stride))
                << c.what << i;
        ASSERT_EQ(Forward(0), 0u) << c.what;
        ASSERT_EQ(result_.astOut[0].uiNum, 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            for (uint32_t k = 0; k < 3; ++k)
                EXPECT_EQ(Out(i, k), imgs[i]->mean(k)) << c.what << " image " << i << " plane " << k;
        }
        Close();
    }
}

TEST_F(Zapu, DmaSizeRules)
{
    struct Case {
        uint32_t fillMode;
        uint32_t w;
        uint32_t h;
        uint32_t dmaFlag;
        bool dma;
    };
    // Pairs of sizes on both sides of each limit. The width limit is the same in both modes: 1920
    // goes to the engine and 1936 does not. The height limit depends on the mode: 1080 passes and
    // 1082 fails in mode 1, while mode 0 passes 720 and refuses 722. With the flag at 0 the size
    // does not matter.
    const Case cases[] = {
        {1, 64, 1080, 1, true},  {0, 64, 1080, 1, false}, {0, 64, 720, 1, true},   {0, 64, 722, 1, false},
        {1, 64, 1082, 1, false}, {1, 1920, 16, 1, true},  {1, 1936, 16, 1, false}, {0, 1936, 16, 1, false},
        {0, 1920, 16, 1, true},  {1, 416, 416, 1, true},  {1, 416, 416, 0, false},
    };
    for (const Case &c : cases) {
        ModelFile f(MeanModel(c.w, c.h), "dma");
        Open(f, 1, c.fillMode, c.dmaFlag);
        Yuv img(c.w, c.h, (c.w + 15) / 16 * 16, true, 30, 90, 150);
        PLAT_TEST_Reset();
        ASSERT_EQ(Fill(Input(0, {img.image()})), 0u);
        EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_DMA), c.dma ? 1u : 0u)
            << c.fillMode << " " << c.w << "x" << c.h;
        // Whichever way the pixels were copied, the engine must read the same picture, so the
        // means are compared for the refused sizes as well.
        ASSERT_EQ(Forward(0), 0u);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(Out(0, k), img.mean(k)) << c.w << "x" << c.h;
        Close();
    }
}

TEST_F(Zapu, ResolutionAndTypeErrors)
{
    ModelFile f(MeanModel(416, 416), "res");
    Yuv good(416, 416, 416, true);
    Yuv wrong(640, 360, 640, true);
    for (uint32_t fillMode : {1u, 0u}) {
        Open(f, 2, fillMode, 1);
        LogCapture::clear();
        // In mode 0 the wrong image is second, so the index [1] in the log proves that the sizes
        // are checked image by image and not just for the first one.
        const ST_MDL_INPUT in =
            fillMode == 1 ? Input(0, {wrong.image()}) : Input(0, {good.image(), wrong.image()});
        EXPECT_EQ(Fill(in), QV_MDL_ZAPU_ERR_FILL);
        EXPECT_TRUE(LogCapture::has(fillMode == 1
                                        ? "Input Img Resolution Error [0] 640x360 blob 416x416 image_num 1"
                                        : "Input Img Resolution Error [1] 640x360 blob 416x416 image_num 2"));
        EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuFillWhole. error: 0x80a0006"));
        Close();
    }

    // Fill mode 1 takes YUV blobs only; the batch fill YUV and u8 blobs.
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeU8, 16, 4, 3, "u8")
        .Src(hwk::kTypeS32, 16, 4, 1, "s32")
        .Dst(hwk::kTypeS32, 1, 1, 1, "out");
    b.Segment().Src(hwk::kTypeS32, 16, 4, 1, "s32").Dst(hwk::kTypeS32, 1, 1, 1, "out");
    ModelFile typed(b, "types");
    std::vector<uint8_t> data(16 * 4 * 3, 1);
    ST_DL_IMAGE img;
    memset(&img, 0, sizeof img);
    img.iWidth = 16;
    img.iHeight = 4;
    img.iWidthStep = 16;
    img.pucImageData = data.data();
    // One image for two sources passes the count check, so the fill gets as far as the blob type.
    // The number in the message is that type: 1 for the u8 blob here, 0 for the s32 blob below.
    Open(typed, 1, 1);
    LogCapture::clear();
    EXPECT_EQ(Fill(Input(0, {img})), QV_MDL_ZAPU_ERR_FILL);
    EXPECT_TRUE(LogCapture::has("imput image entype error 1"));
    Close();
    Open(typed, 1, 0);
    LogCapture::clear();
    EXPECT_EQ(Fill(Input(1, {img})), QV_MDL_ZAPU_ERR_FILL);
    EXPECT_TRUE(LogCapture::has("imput image entype error 0"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuFillWhole. error: 0x80a0006"));
    EXPECT_EQ(Fill(Input(0, {img})), 0u) << "u8 batch fill: height x width x 3 bytes";
    EXPECT_EQ(memcmp(Src0(), data.data(), data.size()), 0);
}

// The image has the width and height of the blob, so the size check lets it through. The copy
// however takes 16 x 4 x 3 = 192 bytes and the one channel blob has room for 64, so it is refused.
// A null pixel pointer fails the fill with the same code.
TEST_F(Zapu, BatchU8FillRefusesImagesLargerThanTheirRoom)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeU8, 16, 4, 1, "u8").Dst(hwk::kTypeS32, 1, 1, 1, "out");
    ModelFile f(b, "u8small");
    Open(f, 1);
    std::vector<uint8_t> data(16 * 4 * 3, 1);
    ST_DL_IMAGE img;
    memset(&img, 0, sizeof img);
    img.iWidth = 16;
    img.iHeight = 4;
    img.pucImageData = data.data();
    EXPECT_EQ(Fill(Input(0, {img})), QV_MDL_ZAPU_ERR_FILL);
    EXPECT_TRUE(LogCapture::has("Memcpy Failed"));
    img.pucImageData = nullptr;
    EXPECT_EQ(Fill(Input(0, {img})), QV_MDL_ZAPU_ERR_FILL);
}

TEST_F(Zapu, RawFillCopiesRowsAndClearsTheRest)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeU8, 16, 4, 2, "u8").Dst(hwk::kTypeS32, 1, 1, 1, "out");
    b.Segment().Src(hwk::kTypeYuv420, 32, 8, 3, "yuv").Dst(hwk::kTypeS32, 1, 1, 1, "out");
    b.Segment().Src(hwk::kTypeS32, 4, 4, 1, "s32").Dst(hwk::kTypeS32, 1, 1, 1, "out");
    ModelFile f(b, "raw");
    Open(f, 2);

    // u8: 2 channels of 3 rows of 12 bytes each, into 4 rows of 16.
    Raw u8(12, 3, 6);
    Raw u8b(12, 3, 6);
    // The new content has the old size, so the vector keeps its storage and the pointer in `img`
    // stays valid.
    u8b.bytes.assign(u8b.bytes.size(), 0x55);
    ASSERT_EQ(Fill(Input(0, {u8.img, u8b.img}, 1)), 0u);
    const uint8_t *blob = Src0();
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t r = 0; r < 4; ++r) {
            // Blob rows count 4 to a channel and image rows 3. Channel 1, row 0 is therefore read
            // at byte 64 of the blob and compared with byte 36 of the image. Row 3 of a channel
            // and the last 4 bytes of a row must be 0.
            const uint8_t *row = blob + (c * 4 + r) * 16;
            for (uint32_t x = 0; x < 16; ++x) {
                const uint8_t want = r < 3 && x < 12 ? u8.bytes[(c * 3 + r) * 12 + x] : 0;
                ASSERT_EQ(row[x], want) << c << " " << r << " " << x;
            }
        }
    }
    // Image 1 begins after the full padded size of image 0, 2 x 4 x 16 = 128 bytes, and not after
    // the 72 bytes that were copied.
    EXPECT_EQ(blob[2 * 4 * 16], 0x55) << "image 1 follows image 0";
    EXPECT_EQ(h_->astSrcBlob[0][0].u32Num, 2u);

    // YUV420SP: 6 luma rows and 3 chroma rows of 24 bytes into 8 and 4 rows of 32.
    Raw yuv(24, 6, 9);
    ST_MDL_INPUT in = Input(1, {yuv.img}, 1);
    ASSERT_EQ(Fill(in), 0u);
    const uint8_t *y = mdltest::ptr(h_->astSrcBlob[1][0].u64VirAddr);
    for (uint32_t r = 0; r < 12; ++r) {
        // The chroma plane starts at blob row 8 but at image row 6, straight after the luma rows.
        // Blob row 8 thus holds image row 6 and blob row 10 image row 8, while rows 6, 7 and 11
        // have no source and must be 0.
        const uint32_t srcRow = r < 8 ? r : 6 + (r - 8);
        const bool copied = r < 8 ? r < 6 : r - 8 < 3;
        for (uint32_t x = 0; x < 32; ++x) {
            const uint8_t want = copied && x < 24 ? yuv.bytes[srcRow * 24 + x] : 0;
            ASSERT_EQ(y[r * 32 + x], want) << r << " " << x;
        }
    }

    // A row longer than the blob's stride fails the fill.
    Raw wide(20, 3, 6);
    LogCapture::clear();
    EXPECT_EQ(Fill(Input(0, {wide.img}, 1)), QV_MDL_ZAPU_ERR_FILL);
    EXPECT_TRUE(LogCapture::has("Memcpy Failed"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuFillDeforMat. error: 0x80a0006"));
    // Here the rows fit the blob exactly, so the refusal comes from the type: the raw fill takes
    // u8 and YUV blobs but not s32, type 0.
    Raw s32(16, 4, 4);
    EXPECT_EQ(Fill(Input(2, {s32.img}, 1)), QV_MDL_ZAPU_ERR_FILL);
    EXPECT_TRUE(LogCapture::has("imput image entype error 0"));
}

TEST_F(Zapu, BusyEngineIsQueriedAtMostFourTimes)
{
    ModelFile f(MeanModel(32, 16), "busy");
    Open(f, 1);
    Yuv img(32, 16, 32, true);
    ASSERT_EQ(Fill(Input(0, {img.image()})), 0u);

    // Three busy answers leave the fourth query to succeed, and four use up the limit. A timeout
    // is logged for each busy answer, so the counts are 3 and 4. The handle's own counter moves
    // for the finished pass and not for the one that timed out.
    PLAT_TEST_ZapuBusy(f.key(), 3);
    EXPECT_EQ(Forward(0), 0u);
    EXPECT_EQ(LogCapture::count("KE_MPI_DVA_ZAPU_Query. uiTryCnt: "), 3u);
    EXPECT_TRUE(LogCapture::has("KE_MPI_DVA_ZAPU_Query. uiTryCnt: 3 timeout zapu 0"));
    EXPECT_EQ(h_->u32FwdCount, 1u);

    LogCapture::clear();
    PLAT_TEST_ZapuBusy(f.key(), 4);
    EXPECT_EQ(Forward(0), KE_ERR_ZAPU_BUSY);
    EXPECT_EQ(LogCapture::count("KE_MPI_DVA_ZAPU_Query. uiTryCnt: "), 4u);
    EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuFwd error:0xa0338041 batch:1"));
    EXPECT_EQ(h_->u32FwdCount, 1u);

    LogCapture::clear();
    PLAT_TEST_ZapuFailForward(f.key(), kCodeX);
    EXPECT_EQ(Forward(0), kCodeX);
    EXPECT_TRUE(LogCapture::has("KE_MPI_DVA_ZAPU_Forward error:0xa03380ee"));
    // When the engine refuses the pass there is nothing to wait for, so the status is not queried
    // even once.
    EXPECT_EQ(LogCapture::count("KE_MPI_DVA_ZAPU_Query"), 0u);
}

TEST_F(Zapu, OutputsAreTheHandlesOwnBlobs)
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeU8, 16, 4, 3, "in")
        .Dst(hwk::kTypeS32, 2, 1, 1, "a", Gen::Dense(hwk::kSelCycle, {{1, 2}, {3, 4}}))
        .Dst(hwk::kTypeVec, 3, 1, 1, "b", Gen::Const(9));
    ModelFile f(b, "outputs");
    Open(f, 1);
    std::vector<uint8_t> data(16 * 4 * 3, 1);
    ST_DL_IMAGE img;
    memset(&img, 0, sizeof img);
    img.iWidth = 16;
    img.iHeight = 4;
    img.pucImageData = data.data();
    ASSERT_EQ(Fill(Input(0, {img})), 0u);
    ST_MDL_CHN_ATTR attr;
    memset(&attr, 0, sizeof attr);
    ASSERT_EQ(QV_MDL_GetZapuAttr(h_, 0, &attr), 0u);

    ASSERT_EQ(Forward(0), 0u);
    // Copies the blob descriptions but not the values. Both structs point at the handle's buffers,
    // which is why `first` shows 3 and 4 after the second pass. A caller that wants to keep
    // outputs has to copy them before the next forward call.
    const ST_MDL_RESULT first = result_;
    ASSERT_EQ(first.uiOutNum, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(first.astOut[i].u64VirAddr, attr.astOut[i].u64VirAddr);
        EXPECT_EQ(first.astOut[i].u64PhyAddr, attr.astOut[i].u64PhyAddr);
        EXPECT_EQ(first.astOut[i].uiStride, attr.astOut[i].uiStride);
        EXPECT_EQ(first.astOut[i].uiNum, 1u);
    }
    EXPECT_EQ(first.astOut[0].uiBlobType, 0u);
    EXPECT_EQ(first.astOut[0].uiWidth, 2u);
    EXPECT_EQ(first.astOut[0].uiHeight, 1u);
    EXPECT_EQ(first.astOut[0].uiChannels, 1u);
    EXPECT_EQ(first.astOut[1].uiBlobType, 4u);
    EXPECT_EQ(mdltest::s32_at(mdltest::ptr(first.astOut[0].u64VirAddr), 4), 2);
    EXPECT_EQ(mdltest::s32_at(mdltest::ptr(first.astOut[1].u64VirAddr), 8), 9);

    ASSERT_EQ(Forward(0), 0u);
    EXPECT_EQ(result_.astOut[0].u64VirAddr, first.astOut[0].u64VirAddr);
    EXPECT_EQ(mdltest::s32_at(mdltest::ptr(first.astOut[0].u64VirAddr), 0), 3)
        << "overwritten by the next pass";
    EXPECT_EQ(mdltest::s32_at(mdltest::ptr(first.astOut[0].u64VirAddr), 4), 4);
    EXPECT_EQ(h_->u32FwdCount, 2u);
}

TEST_F(Zapu, AttributesAppendToTheCallersCounts)
{
    ModelFile f(TwoSegments(hwk::kNetRecurrent), "attr");
    Open(f, 2);
    ST_MDL_CHN_ATTR attr;
    // The counts must start at 0, as the call appends behind the entries they announce. Asking for
    // segment 0 and then 1 with the same struct gives two inputs and two outputs in segment order.
    memset(&attr, 0, sizeof attr);
    ASSERT_EQ(QV_MDL_GetZapuAttr(h_, 0, &attr), 0u);
    ASSERT_EQ(QV_MDL_GetZapuAttr(h_, 1, &attr), 0u);
    ASSERT_EQ(attr.uiInNum, 2u);
    ASSERT_EQ(attr.uiOutNum, 2u);
    EXPECT_EQ(attr.astIn[0].uiBlobType, 2u);
    EXPECT_EQ(attr.astIn[0].uiChannels, 3u);
    EXPECT_EQ(attr.astIn[0].uiWidth, 32u);
    EXPECT_EQ(attr.astIn[0].uiHeight, 16u);
    EXPECT_EQ(attr.astIn[0].uiStride, 32u);
    EXPECT_STREQ(attr.astIn[0].szName, "image0");
    EXPECT_EQ(attr.astIn[0].u64PhyAddr, h_->astSrcBlob[0][0].u64PhyAddr);
    EXPECT_STREQ(attr.astIn[1].szName, "feat");
    EXPECT_EQ(attr.astIn[1].uiStride, 16u);
    EXPECT_STREQ(attr.astOut[1].szName, "next");
    EXPECT_EQ(attr.astOut[1].u64VirAddr, h_->astDstBlob[1][0].u64VirAddr);

    // With 16 inputs the list is full and the new one is dropped without an error. With 15 outputs
    // there is one place left, so "mean" lands in entry 15 and the count stops at 16.
    attr.uiInNum = 16;
    attr.uiOutNum = 15;
    ASSERT_EQ(QV_MDL_GetZapuAttr(h_, 0, &attr), 0u);
    EXPECT_EQ(attr.uiInNum, 16u) << "at most 16 entries";
    EXPECT_EQ(attr.uiOutNum, 16u);
    EXPECT_STREQ(attr.astOut[15].szName, "mean");

    EXPECT_EQ(QV_MDL_GetZapuAttr(h_, 2, &attr), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("segIdx [2] is error"));
    EXPECT_EQ(QV_MDL_GetZapuAttr(nullptr, 0, &attr), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_EQ(QV_MDL_GetZapuAttr(h_, 0, nullptr), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("attr is null"));
}

TEST_F(Zapu, NullArgumentsAndPrint)
{
    ModelFile f(MeanModel(32, 16), "null");
    Open(f, 1);
    // The input holds no image, which does no harm because the null checks answer before the count
    // is looked at.
    ST_MDL_INPUT in = Input(0, {});
    ST_MDL_ZAPU_FWD_PARAM p = {0, 0, 1, 0};
    EXPECT_EQ(QV_MDL_ZapuFillData(nullptr, &in), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_EQ(QV_MDL_ZapuFillData(h_, nullptr), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstDataParam is null"));
    EXPECT_EQ(QV_MDL_ZapuForward(nullptr, &p, &result_), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_EQ(QV_MDL_ZapuForward(h_, nullptr, &result_), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("data is null"));
    EXPECT_EQ(QV_MDL_ZapuForward(h_, &p, nullptr), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstFwdResult is null"));
    EXPECT_EQ(QV_MDL_ZapuDestory(nullptr), QV_MDL_ZAPU_ERR_NULL);

    LogCapture::clear();
    EXPECT_EQ(QV_MDL_ZapuPrint(h_), 0u);
    // Printing a valid handle succeeds without writing a log line. The null handle below does log.
    EXPECT_TRUE(LogCapture::all().empty());
    EXPECT_EQ(QV_MDL_ZapuPrint(nullptr), QV_MDL_ZAPU_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("handle is null"));
}

} // namespace
