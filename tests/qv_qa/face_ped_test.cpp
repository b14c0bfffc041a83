// Face and person parts of the asynchronous quality assessment, driven through
// their own functions on scripted models.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "log_capture.h"
#include "mdl_test_util.h"
#include "model_env.h"
#include "plat_test.h"
#include "qv_qa_face.h"
#include "qv_qa_ped.h"

using mdltest::Yuv;
using qvtest::LogCapture;
using qvtest::ModelDir;

namespace
{

constexpr int32_t kOne = hwk::kOne;
constexpr uint32_t kCodeX = 0xA0338077u;

int32_t fx(double v)
{
    return static_cast<int32_t>(v * kOne + (v < 0 ? -0.5 : 0.5));
}

// A model service with one worker and a queue of the given length.
class Service
{
  public:
    explicit Service(uint32_t queueLen = 72)
    {
        ST_MDL_INIT_PARAM p = {1, {1, 1, 0, 0}, queueLen, 0};
        EXPECT_EQ(QV_MDL_Init(&h_, &p), 0u);
    }
    ~Service()
    {
        EXPECT_EQ(QV_MDL_Destory(h_), 0u);
    }
    QV_MDL_HANDLE get() const
    {
        return h_;
    }

  private:
    QV_MDL_HANDLE h_ = nullptr;
};

// Per-face script values of the key-point and attitude model.
struct FaceScript {
    double kps[5];
    double yaw, pitch, roll;
    double obj, clear;
};

hwk::Builder AttiModel(const std::vector<FaceScript> &faces, uint32_t outputs = 4, uint32_t kpsChn = 5)
{
    std::vector<std::vector<int32_t>> hm, att, obj, cl;
    for (const FaceScript &f : faces) {
        std::vector<int32_t> h(kpsChn * 2 * 2, 0);
        for (uint32_t c = 0; c < kpsChn && c < 5; ++c) {
            h[c * 4 + 0] = fx(f.kps[c] / 2); // column 0, row 0
            h[c * 4 + 2] = fx(f.kps[c]);     // column 0, row 1: the peak
            h[c * 4 + 3] = fx(1.0);          // column 1 is not read
        }
        hm.push_back(h);
        att.push_back({fx(f.yaw / 90), fx(f.pitch / 90), fx(f.roll / 90)});
        obj.push_back({fx(0.5), fx(9), fx(f.obj), fx(9)});
        cl.push_back({fx(9), fx(9), fx(9), fx(f.clear)});
    }
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, 96, 96, 3, "data")
        .Dst(hwk::kTypeS32, 2, 2, kpsChn, "hm", hwk::Gen::Dense(hwk::kSelCycle, hm))
        .Dst(hwk::kTypeS32, 3, 1, 1, "att", hwk::Gen::Dense(hwk::kSelCycle, att));
    if (outputs > 2)
        s.Dst(hwk::kTypeS32, 2, 2, 1, "obj", hwk::Gen::Dense(hwk::kSelCycle, obj));
    if (outputs > 3)
        s.Dst(hwk::kTypeS32, 2, 2, 1, "clear", hwk::Gen::Dense(hwk::kSelCycle, cl));
    return b;
}

hwk::Builder PairModel(uint32_t w, uint32_t h, std::vector<std::vector<int32_t>> frames, uint32_t ow = 2,
                       uint32_t oh = 2, uint32_t oc = 1)
{
    for (std::vector<int32_t> &f : frames)
        f.resize(ow * oh * oc, 0);
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, w, h, 3, "data")
        .Dst(hwk::kTypeS32, ow, oh, oc, "out", hwk::Gen::Dense(hwk::kSelCycle, std::move(frames)));
    return b;
}

// A model whose pass holds the worker while its gate is on.
hwk::Builder BlockerModel()
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeYuv420, 16, 16, 3, "data").Dst(hwk::kTypeS32, 1, 1, 1, "out");
    return b;
}

class Parts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
        g_qv_qa_clock_ms.store(0);
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        ST_COM_MATCH_PARAM mp = {48, sizeof(ST_QA_RESULT), 0, 1, 1, 0, nullptr, nullptr, nullptr};
        ASSERT_EQ(QV_COM_MatchCreate(&queue_, &mp), 0u);
        src_.reset(new Yuv(1920, 1080, 1920, true));
    }
    void TearDown() override
    {
        if (face_ != nullptr) {
            EXPECT_EQ(QV_QA_FaceDestory(face_), 0u);
        }
        if (ped_ != nullptr) {
            EXPECT_EQ(QV_QA_PedDestory(ped_), 0u);
        }
        for (QV_MDL_CHN_HANDLE c : {blockChn_, fillChn_}) {
            if (c != nullptr) {
                EXPECT_EQ(QV_MDL_DeleteChn(c), 0u);
            }
        }
        blockImg_.reset();
        svc_.reset();
        src_.reset();
        QV_COM_MatchDestory(queue_);
        PLAT_TEST_ZapuReset();
        g_qv_qa_clock_ms.store(0);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
    }

    ST_QA_CREATE_PARAM Param(uint32_t mask, uint32_t faceBatch = 16, uint32_t pedBatch = 8,
                             uint32_t nodeLen = 4)
    {
        if (!svc_)
            svc_.reset(new Service());
        ST_QA_CREATE_PARAM p;
        memset(&p, 0, sizeof p);
        p.usrMask = mask;
        p.u32FaceBatchSize = faceBatch;
        p.u32PedBatchSize = pedBatch;
        p.nodeLen = nodeLen;
        p.pMdlHandle = svc_->get();
        snprintf(p.faceKpsModel, sizeof p.faceKpsModel, "%s", dir_.Path("ga.wk").c_str());
        snprintf(p.pedKpsModel, sizeof p.pedKpsModel, "%s", dir_.Path("qk.wk").c_str());
        snprintf(p.isFaceModel, sizeof p.isFaceModel, "%s", dir_.Path("gt.wk").c_str());
        snprintf(p.isPedModel, sizeof p.isPedModel, "%s", dir_.Path("jq.wk").c_str());
        return p;
    }
    ST_QA_INPUT Input(uint32_t frame, const Yuv &img)
    {
        ST_QA_INPUT in;
        memset(&in, 0, sizeof in);
        in.stSrcImage = img.image();
        in.uiFrameIndex = frame;
        return in;
    }
    static void AddTarget(ST_QA_TARGET_LIST &l, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t id)
    {
        l.astTarget[l.num++] = {x, y, w, h, id};
    }
    // Waits until the frame's record is in the queue (bounded, not timed).
    bool Fetch(uint32_t frame, ST_QA_RESULT *rec)
    {
        for (int i = 0; i < 10000; ++i) {
            if (QV_COM_MatchGet(queue_, 0, static_cast<int32_t>(frame), rec, sizeof *rec, nullptr) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool Stored(uint32_t frame)
    {
        ST_QA_RESULT rec;
        return QV_COM_MatchGet(queue_, 0, static_cast<int32_t>(frame), &rec, sizeof rec, nullptr) == 0;
    }
    static bool Fake(const ST_QA_RESULT &r)
    {
        static const ST_QA_RESULT zero = {};
        return memcmp(&r, &zero, sizeof r) == 0;
    }
    // Holds the worker in a pass of another channel until Unblock.
    void Block()
    {
        blockKey_ = 0;
        const std::string path = dir_.Write(BlockerModel(), "block.wk", &blockKey_);
        ST_MDL_CHN_PARAM cp = {nullptr, 1, 0, 0, 0, 99, 0, 0};
        cp.modelPath = path.c_str();
        ASSERT_EQ(QV_MDL_CreateChn(&blockChn_, svc_->get(), &cp), 0u);
        ASSERT_EQ(QV_MDL_CreateChn(&fillChn_, svc_->get(), &cp), 0u);
        blockImg_.reset(new Yuv(16, 16, 16, true));
        ST_MDL_INPUT in;
        memset(&in, 0, sizeof in);
        in.uiImgNum = 1;
        in.astImage[0] = blockImg_->image();
        ST_MDL_TASK t = {nullptr, nullptr, &in, sizeof in, 99, nullptr};
        PLAT_TEST_ZapuGate(blockKey_, 1);
        ASSERT_EQ(QV_MDL_TaskAsync(blockChn_, &t), 0u);
        ASSERT_EQ(PLAT_TEST_ZapuWaitGate(blockKey_, 1, 10000), 0);
    }
    void Unblock()
    {
        PLAT_TEST_ZapuGate(blockKey_, 0);
    }

    ModelDir dir_;
    std::unique_ptr<Service> svc_;
    std::unique_ptr<Yuv> src_;
    std::unique_ptr<Yuv> blockImg_;
    QV_COM_MATCH_HANDLE queue_ = nullptr;
    QV_QA_FACE_HANDLE face_ = nullptr;
    QV_QA_PED_HANDLE ped_ = nullptr;
    QV_MDL_CHN_HANDLE blockChn_ = nullptr;
    QV_MDL_CHN_HANDLE fillChn_ = nullptr; // queues behind the held pass
    uint32_t blockKey_ = 0;
    uint32_t blocks_ = 0;
};

// Face A: 100x120 at (500, 300); face B: 40x40 at (10, 10).
const FaceScript kFaceA = {{0.3, 0.1, 0.25, 0.05, 0.2}, 30, 10, 0, 0.4, 0.5};
const FaceScript kFaceB = {{0.1, 0.1, 0.1, 0.1, 0.1}, 0, 0, 0, 0.2, 0.5};

TEST_F(Parts, FaceScoresByMaskAndFormulaMode)
{
    struct Row {
        uint32_t mask;
        uint32_t mode;
    } rows[] = {{1, 0}, {1, 1}, {4, 0}, {13, 0}, {13, 1}};
    const double sbA = 1 + std::sqrt(12000.0 / 2500);
    const double poseA = (1 - 30.0 / 90) + (1 - 4.0 / 90) + 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "mask " << r.mask << " mode " << r.mode);
        dir_.Write(AttiModel({kFaceA, kFaceB}), "ga.wk");
        dir_.Write(PairModel(96, 96, {{fx(9), fx(9), fx(0.7), fx(0.2)}, {0, 0, fx(0.3), fx(0.6)}}), "gt.wk");
        ST_QA_CREATE_PARAM p = Param(r.mask);
        ASSERT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), 0u);
        ST_QA_INPUT in = Input(7, *src_);
        in.uiFaceQualityMode = r.mode;
        AddTarget(in.stFaceList, 500, 300, 100, 120, 11);
        AddTarget(in.stFaceList, 10, 10, 40, 40, 12);
        ASSERT_EQ(QV_QA_FaceProcess(face_, &in), 0u);
        ST_QA_RESULT rec;
        ASSERT_TRUE(Fetch(7, &rec));
        ASSERT_EQ(rec.faceNum, 2u);
        const ST_QA_FACE_RESULT &a = rec.astFace[0];
        const ST_QA_FACE_RESULT &b = rec.astFace[1];
        EXPECT_EQ(a.uiID, 11u);
        EXPECT_EQ(b.uiID, 12u);
        EXPECT_EQ(a.bBigFace, 1u);
        EXPECT_EQ(b.bBigFace, 0u);
        EXPECT_NEAR(a.fSizeBorder, sbA, 1e-4);
        EXPECT_NEAR(b.fSizeBorder, 0.0, 1e-6);
        EXPECT_FLOAT_EQ(a.fSmallSize, 1.0f);
        EXPECT_NEAR(b.fSmallSize, 0.96, 1e-5);
        const bool kps = (r.mask & 1) != 0;
        const bool tyre = (r.mask & 4) != 0;
        const double kpsA = kps ? 0.75 : 0.0;
        const double poseAx = kps ? poseA : 3.0;
        EXPECT_NEAR(a.kpsFace, kpsA, 1e-3);
        EXPECT_NEAR(b.kpsFace, kps ? 0.5 : 0.0, 1e-3);
        EXPECT_NEAR(a.afKps[2], kps ? 0.25 : 0.0, 1e-4);
        EXPECT_NEAR(a.fPose, poseAx, 2e-3);
        EXPECT_NEAR(b.fPose, 3.0, 1e-6);
        EXPECT_NEAR(a.fObj, kps ? 1.4 : 0.0, 1e-4);
        EXPECT_NEAR(a.isTyre[0], tyre ? 0.7 : 0.0, 1e-4);
        EXPECT_NEAR(a.isTyre[1], tyre ? 0.2 : 0.0, 1e-4);
        EXPECT_NEAR(b.isTyre[1], tyre ? 0.6 : 0.0, 1e-4);
        const double clearA = kps ? 0.5 : 0.0;
        EXPECT_NEAR(a.fClear, clearA, 1e-4);
        // Mode 0 clears the clarity of a small face; the other mode keeps it.
        EXPECT_NEAR(b.fClear, r.mode == 0 || !kps ? 0.0 : 0.5, 1e-4);
        const double qA = r.mode == 0 ? 0.9 * poseAx + 1.4 * kpsA + 0.24 * clearA + 0.1 * sbA + 3.6
                                      : 1.3 * poseAx + 1.54 * kpsA + 0.18 * sbA + 1.4;
        EXPECT_NEAR(a.fQuality, qA, 3e-3);
        EXPECT_EQ(QV_QA_FaceDestory(face_), 0u);
        face_ = nullptr;
    }
}

TEST_F(Parts, FaceBatchLimitsTheTargets)
{
    dir_.Write(PairModel(96, 96, {{0, 0, fx(0.5), fx(0.25)}}), "gt.wk");
    ST_QA_CREATE_PARAM p = Param(4, 5);
    ASSERT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), 0u);
    ST_QA_INPUT in = Input(3, *src_);
    for (int i = 0; i < 20; ++i)
        AddTarget(in.stFaceList, 40 * i + 50, 100, 40, 40, 100 + i);
    ASSERT_EQ(QV_QA_FaceProcess(face_, &in), 0u);
    ST_QA_RESULT rec;
    ASSERT_TRUE(Fetch(3, &rec));
    EXPECT_EQ(rec.faceNum, 5u);
    EXPECT_EQ(rec.astFace[4].uiID, 104u);
    EXPECT_NEAR(rec.astFace[4].isTyre[1], 0.25, 1e-5);
}

TEST_F(Parts, PedScoresByMask)
{
    // Peaks 0.5, 0.15, 0.05 on three channels: 0.2 + 0.15 + 0.05.
    const std::vector<int32_t> kps = {fx(0.5), 0, 0, fx(-1), fx(0.1), fx(0.15), 0, 0, 0, 0, fx(0.05), 0};
    struct Row {
        uint32_t mask;
        double kps;
        double isPed[3];
    } rows[] = {{2, 0.4, {1.0, 0, 0}},
                {8, 0.0, {0.9, 0.05, 0.04}},
                {10, 0.4, {0.9, 0.05, 0.04}},
                {13, 0.0, {0.9, 0.05, 0.04}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "mask " << r.mask);
        dir_.Write(PairModel(80, 180, {kps}, 2, 2, 3), "qk.wk");
        dir_.Write(PairModel(64, 128, {{fx(0.9), fx(0.05), fx(0.04)}}, 3, 1, 1), "jq.wk");
        ST_QA_CREATE_PARAM p = Param(r.mask);
        ASSERT_EQ(QV_QA_PedCreate(&ped_, &p, queue_), 0u);
        ST_QA_INPUT in = Input(9, *src_);
        AddTarget(in.stPedList, 300, 200, 100, 300, 21);
        ASSERT_EQ(QV_QA_PedProcess(ped_, &in), 0u);
        ST_QA_RESULT rec;
        ASSERT_TRUE(Fetch(9, &rec));
        ASSERT_EQ(rec.pedNum, 1u);
        const ST_QA_PED_RESULT &q = rec.astPed[0];
        EXPECT_EQ(q.uiID, 21u);
        EXPECT_NEAR(q.kpsPed, r.kps, 1e-4);
        EXPECT_FLOAT_EQ(q.fPedQuality, q.kpsPed);
        EXPECT_EQ(q.fPedReserved, 0.0f);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(q.isPed[k], r.isPed[k], 1e-4) << k;
        EXPECT_EQ(QV_QA_PedDestory(ped_), 0u);
        ped_ = nullptr;
    }
}

// A per-frame mask restricted to the part's models: no model of it, a record at once.
TEST_F(Parts, PedFrameMaskWithinThePartMask)
{
    uint32_t kpsKey = 0;
    uint32_t isKey = 0;
    dir_.Write(PairModel(80, 180, {{fx(0.1)}}, 1, 1, 1), "qk.wk", &kpsKey);
    dir_.Write(PairModel(64, 128, {{fx(0.9), fx(0.05), fx(0.04)}}, 3, 1, 1), "jq.wk", &isKey);
    struct Row {
        uint32_t part;
        uint32_t frame;
        uint32_t kpsPasses;
        uint32_t isPasses;
        uint32_t pedNum;
    } rows[] = {{2, 8, 0, 0, 0}, {10, 8, 0, 1, 1}, {10, 2, 1, 0, 1}};
    uint32_t index = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "part " << r.part << " frame " << r.frame);
        PLAT_TEST_ZapuReset();
        ST_QA_CREATE_PARAM p = Param(r.part);
        ASSERT_EQ(QV_QA_PedCreate(&ped_, &p, queue_), 0u);
        ST_QA_INPUT in = Input(++index, *src_);
        in.stPedList.uiProcMask = r.frame;
        AddTarget(in.stPedList, 300, 200, 100, 300, 5);
        ASSERT_EQ(QV_QA_PedProcess(ped_, &in), 0u);
        ST_QA_RESULT rec;
        ASSERT_TRUE(Fetch(index, &rec));
        EXPECT_EQ(rec.pedNum, r.pedNum);
        EXPECT_EQ(QV_QA_PedDestory(ped_), 0u);
        ped_ = nullptr;
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(kpsKey), r.kpsPasses);
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(isKey), r.isPasses);
    }
}

// The luma mean of each crop in heat map 0; fObj counts the passes.
hwk::Builder MeanAttiModel()
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
        .Dst(hwk::kTypeS32, 2, 2, 5, "hm", hwk::Gen::Kernel(hwk::kKernelSrcMean))
        .Dst(hwk::kTypeS32, 3, 1, 1, "att")
        .Dst(hwk::kTypeS32, 1, 1, 1, "obj",
             hwk::Gen::Dense(hwk::kSelCycle, {{fx(1)}, {fx(2)}, {fx(3)}, {fx(4)}}));
    return b;
}

// Each forward pass scores the crops of its own frame, also with frames queued on one channel.
TEST_F(Parts, QueuedFramesKeepTheirOwnCrops)
{
    dir_.Write(MeanAttiModel(), "ga.wk");
    ST_QA_CREATE_PARAM p = Param(1, 16, 8, 4);
    ASSERT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), 0u);
    Block();
    Yuv a(1920, 1080, 1920, true, 10, 128, 128);
    Yuv b(1920, 1080, 1920, true, 90, 128, 128);
    ST_QA_INPUT in = Input(1, a);
    AddTarget(in.stFaceList, 500, 0, 100, 100, 1);
    ASSERT_EQ(QV_QA_FaceProcess(face_, &in), 0u);
    in = Input(2, b);
    AddTarget(in.stFaceList, 500, 0, 100, 100, 1);
    ASSERT_EQ(QV_QA_FaceProcess(face_, &in), 0u);
    Unblock();
    ST_QA_RESULT r1;
    ST_QA_RESULT r2;
    ASSERT_TRUE(Fetch(1, &r1));
    ASSERT_TRUE(Fetch(2, &r2));
    // Luma rows rise by one per row from the image's base: means near 10 + 55 and 90 + 55.
    EXPECT_LT(r1.astFace[0].afKps[0], 100.0f);
    EXPECT_GT(r2.astFace[0].afKps[0], 120.0f);
    EXPECT_NEAR(r1.astFace[0].fObj, 2.0, 1e-5);
    EXPECT_NEAR(r2.astFace[0].fObj, 3.0, 1e-5);
}

// nodeLen 2, both frames held: the third is refused and sweeps, the fourth is scored
// by its own pass while the swept frames' late completions are dropped.
TEST_F(Parts, SweepAndLateCompletions)
{
    LogCapture logs;
    dir_.Write(MeanAttiModel(), "ga.wk");
    ST_QA_CREATE_PARAM p = Param(1, 16, 8, 2);
    ASSERT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), 0u);
    g_qv_qa_clock_ms.store(1000); // the parts' clock stands still
    Block();
    Yuv img[4] = {{1920, 1080, 1920, true, 10},
                  {1920, 1080, 1920, true, 20},
                  {1920, 1080, 1920, true, 30},
                  {1920, 1080, 1920, true, 90}};
    for (uint32_t f = 1; f <= 2; ++f) {
        ST_QA_INPUT in = Input(f, img[f - 1]);
        AddTarget(in.stFaceList, 500, 0, 100, 100, f);
        ASSERT_EQ(QV_QA_FaceProcess(face_, &in), 0u);
    }
    ST_QA_INPUT in = Input(3, img[2]);
    AddTarget(in.stFaceList, 500, 300, 100, 100, 3);
    EXPECT_EQ(QV_QA_FaceProcess(face_, &in), QV_QA_ERR_NODE) << "not yet overdue";
    ST_QA_RESULT rec;
    ASSERT_TRUE(Fetch(3, &rec));
    EXPECT_TRUE(Fake(rec));
    EXPECT_EQ(LogCapture::count("TimeOut"), 0u);
    g_qv_qa_clock_ms.store(1000 + 3000);
    EXPECT_EQ(QV_QA_FaceProcess(face_, &in), QV_QA_ERR_NODE);
    ASSERT_TRUE(Fetch(3, &rec));
    EXPECT_TRUE(Fake(rec));
    EXPECT_EQ(LogCapture::count("TimeOut"), 2u);
    EXPECT_TRUE(LogCapture::has("uiFrameIndex 1 uiFaceNum 1 TimeOut"));
    EXPECT_TRUE(LogCapture::has("F:3,QV_QA_FaceAllocNode error"));
    in = Input(4, img[3]);
    AddTarget(in.stFaceList, 500, 0, 100, 100, 4);
    ASSERT_EQ(QV_QA_FaceProcess(face_, &in), 0u);
    Unblock();
    ASSERT_TRUE(Fetch(4, &rec));
    EXPECT_EQ(rec.faceNum, 1u);
    EXPECT_EQ(rec.astFace[0].uiID, 4u);
    EXPECT_GT(rec.astFace[0].afKps[0], 120.0f) << "its own crops";
    EXPECT_NEAR(rec.astFace[0].fObj, 4.0, 1e-5) << "its own pass, the third";
    EXPECT_FALSE(Stored(1));
    EXPECT_FALSE(Stored(2));
    EXPECT_FALSE(Stored(4)) << "one record";
    EXPECT_TRUE(LogCapture::has("stale completion"));
    EXPECT_TRUE(LogCapture::has("this node is free"));
}

TEST_F(Parts, FailuresPutOneRecord)
{
    uint32_t tyreKey = 0;
    dir_.Write(AttiModel({kFaceA}), "ga.wk");
    dir_.Write(PairModel(96, 96, {{0, 0, fx(0.7), fx(0.2)}}), "gt.wk", &tyreKey);
    ST_QA_CREATE_PARAM p = Param(5, 16, 8, 1);
    ASSERT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), 0u);
    auto frame = [&](uint32_t f) {
        ST_QA_INPUT in = Input(f, *src_);
        AddTarget(in.stFaceList, 500, 300, 100, 120, f);
        return QV_QA_FaceProcess(face_, &in);
    };
    ST_QA_RESULT rec;
    // Scaler failure: fake record, the node free at once.
    PLAT_TEST_RszFail(PLAT_RSZ_END, 1, 0xA00F8012u);
    EXPECT_EQ(frame(1), 0xA00F8012u);
    ASSERT_TRUE(Fetch(1, &rec));
    EXPECT_TRUE(Fake(rec));
    // Failed forward pass: zeros from the model, the size scores as usual.
    PLAT_TEST_ZapuFailForward(tyreKey, kCodeX);
    EXPECT_EQ(frame(2), 0u);
    ASSERT_TRUE(Fetch(2, &rec));
    EXPECT_EQ(rec.faceNum, 1u);
    EXPECT_EQ(rec.astFace[0].isTyre[0], 0.0f);
    EXPECT_NEAR(rec.astFace[0].kpsFace, 0.75, 1e-3);
    EXPECT_NEAR(rec.astFace[0].fSizeBorder, 1 + std::sqrt(12000.0 / 2500), 1e-4);
    PLAT_TEST_ZapuFailForward(tyreKey, 0);
    EXPECT_EQ(frame(3), 0u);
    ASSERT_TRUE(Fetch(3, &rec));
    EXPECT_NEAR(rec.astFace[0].isTyre[0], 0.7, 1e-4);
}

// A refused submission gives its node back at once.
TEST_F(Parts, FailedSubmissionFreesTheNode)
{
    svc_.reset(new Service(3)); // two waiting tasks
    dir_.Write(PairModel(64, 128, {{fx(0.9), fx(0.05), fx(0.04)}}, 3, 1, 1), "jq.wk");
    ST_QA_CREATE_PARAM p = Param(8, 16, 8, 1);
    ASSERT_EQ(QV_QA_PedCreate(&ped_, &p, queue_), 0u);
    Block();
    ST_MDL_INPUT bi;
    memset(&bi, 0, sizeof bi);
    bi.uiImgNum = 1;
    bi.astImage[0] = blockImg_->image();
    ST_MDL_TASK t = {nullptr, nullptr, &bi, sizeof bi, 99, nullptr};
    ASSERT_EQ(QV_MDL_TaskAsync(fillChn_, &t), 0u);
    ASSERT_EQ(QV_MDL_TaskAsync(fillChn_, &t), 0u); // the queue is full now
    ST_QA_INPUT in = Input(1, *src_);
    AddTarget(in.stPedList, 300, 200, 100, 300, 5);
    EXPECT_EQ(QV_QA_PedProcess(ped_, &in), 0x80c0007u);
    ST_QA_RESULT rec;
    ASSERT_TRUE(Fetch(1, &rec));
    EXPECT_TRUE(Fake(rec));
    Unblock();
    in.uiFrameIndex = 2;
    uint32_t ret = 0x80c0007u;
    for (int i = 0; i < 10000 && ret == 0x80c0007u; ++i) { // until the blocker tasks drained
        ret = QV_QA_PedProcess(ped_, &in);
        if (ret == 0x80c0007u) {
            ASSERT_TRUE(Fetch(2, &rec));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(ret, 0u) << "never 0x8030004: the node was free";
    ASSERT_TRUE(Fetch(2, &rec));
    EXPECT_NEAR(rec.astPed[0].isPed[0], 0.9, 1e-4);
}

// Models whose shapes the scoring cannot read are refused at creation.
TEST_F(Parts, ModelShapesAreChecked)
{
    struct Row {
        const char *name;
        hwk::Builder face;
        hwk::Builder tyre;
        uint32_t ret;
    } rows[] = {
        {"fits, three outputs", AttiModel({kFaceA}, 3), PairModel(96, 96, {{0}}), 0},
        {"two outputs", AttiModel({kFaceA}, 2), PairModel(96, 96, {{0}}), QV_QA_ERR_VALUE},
        {"four heat maps", AttiModel({kFaceA}, 4, 4), PairModel(96, 96, {{0}}), QV_QA_ERR_VALUE},
        {"istyre one column", AttiModel({kFaceA}), PairModel(96, 96, {{0}}, 1, 2, 1), QV_QA_ERR_VALUE},
        {"istyre input size", AttiModel({kFaceA}), PairModel(64, 128, {{0}}), QV_QA_ERR_VALUE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dir_.Write(r.face, "ga.wk");
        dir_.Write(r.tyre, "gt.wk");
        ST_QA_CREATE_PARAM p = Param(5);
        face_ = nullptr;
        EXPECT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), r.ret);
        if (face_ != nullptr) {
            EXPECT_EQ(QV_QA_FaceDestory(face_), 0u);
        }
        face_ = nullptr;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_ + 1) << "only the test image";
    }
    dir_.Write(PairModel(64, 128, {{0}}, 2, 1, 1), "jq.wk");
    ST_QA_CREATE_PARAM p = Param(8);
    EXPECT_EQ(QV_QA_PedCreate(&ped_, &p, queue_), QV_QA_ERR_VALUE) << "two is-person values";
    ped_ = nullptr;
}

// Destroy while a pass is held, then let it go: nothing left behind.
TEST_F(Parts, DestroyWithPassesHeld)
{
    uint32_t key = 0;
    dir_.Write(AttiModel({kFaceA}), "ga.wk", &key);
    dir_.Write(PairModel(64, 128, {{fx(0.9)}}, 3, 1, 1), "jq.wk");
    ST_QA_CREATE_PARAM p = Param(9, 16, 8, 2);
    ASSERT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), 0u);
    ASSERT_EQ(QV_QA_PedCreate(&ped_, &p, queue_), 0u);
    PLAT_TEST_ZapuGate(key, 1);
    ST_QA_INPUT in = Input(1, *src_);
    AddTarget(in.stFaceList, 500, 300, 100, 120, 1);
    AddTarget(in.stPedList, 300, 200, 100, 300, 2);
    ASSERT_EQ(QV_QA_FaceProcess(face_, &in), 0u);
    ASSERT_EQ(QV_QA_PedProcess(ped_, &in), 0u);
    ASSERT_EQ(PLAT_TEST_ZapuWaitGate(key, 1, 10000), 0);
    std::thread t([&] {
        EXPECT_EQ(QV_QA_PedDestory(ped_), 0u);
        EXPECT_EQ(QV_QA_FaceDestory(face_), 0u);
    });
    PLAT_TEST_ZapuGate(key, 0);
    t.join();
    ped_ = nullptr;
    face_ = nullptr;
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_ + 1) << "only the test image";
}

TEST_F(Parts, ArgumentsAndSyncScoring)
{
    ST_QA_CREATE_PARAM p = Param(2);
    EXPECT_EQ(QV_QA_FaceCreate(&face_, &p, queue_), QV_QA_ERR_INPUT);
    EXPECT_EQ(QV_QA_PedCreate(nullptr, &p, queue_), QV_QA_ERR_NULL);
    EXPECT_EQ(QV_QA_FaceProcess(nullptr, nullptr), QV_QA_ERR_NULL);
    EXPECT_EQ(QV_QA_FaceAttitdue(nullptr, nullptr), QV_QA_ERR_CB_NULL);
    EXPECT_EQ(QV_QA_PedIsPed(nullptr, nullptr), QV_QA_ERR_CB_NULL);
    EXPECT_EQ(QV_QA_FaceAttitduePutMatchList(nullptr, nullptr, nullptr, 0), QV_QA_ERR_CB_NULL);
    EXPECT_EQ(QV_QA_PedKpsPutMatchList(nullptr, nullptr, nullptr, 0), QV_QA_ERR_CB_NULL);
    face_ = nullptr;
}

} // namespace
