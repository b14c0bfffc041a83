// Quality-assessment front ends: crop rule, asynchronous handle and its result
// queries, synchronous channel.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mdl_test_util.h"
#include "model_env.h"
#include "plat_test.h"
#include "qv_qa_proc.h"

using mdltest::Yuv;
using qvtest::LogCapture;

namespace
{

constexpr int32_t kQuarter = hwk::kOne / 4;
constexpr int32_t kHalf = hwk::kOne / 2;

// ---- crop rule ----

struct RestrictRow {
    const char *what;
    int32_t imgW, imgH;
    ST_IVS_RECT box;
    float mx, my;
    ST_IVS_RECT want;
};

const RestrictRow kRestrict[] = {
    {"small box near the corner grows to 32", 1920, 1080, {2, 2, 20, 20}, 0.1f, 0.1f, {0, 0, 32, 32}},
    {"box past the far corner is cut", 1920, 1080, {1800, 900, 300, 300}, 0.1f, 0.1f, {1768, 868, 152, 212}},
    {"inside: left and top down to 4, sizes up to 4",
     1920,
     1080,
     {101, 203, 45, 61},
     0.1f,
     0.1f,
     {96, 196, 56, 76}},
    {"margins truncate toward zero", 640, 360, {100, 100, 29, 39}, 0.1f, 0.1f, {96, 96, 36, 48}},
    {"person margins 0.125 and 0.1", 1920, 1080, {400, 300, 80, 200}, 0.125f, 0.1f, {388, 280, 100, 240}},
    {"a 32-wide crop past the edge moves to end there",
     100,
     100,
     {90, 90, 10, 10},
     0.1f,
     0.1f,
     {68, 68, 32, 32}},
    {"a wider crop past the edge is cut", 100, 100, {80, 10, 40, 40}, 0.1f, 0.1f, {76, 4, 24, 48}},
    {"image under 32 pixels: the crop starts left of it",
     24,
     20,
     {4, 4, 8, 8},
     0.1f,
     0.1f,
     {-8, -12, 32, 32}},
    {"a width that wraps in 16 bits is raised to 32",
     1920,
     1080,
     {0, 0, 30000, 100},
     0.1f,
     0.1f,
     {0, 0, 32, 120}},
};

TEST(QaRestrict, Table)
{
    for (const RestrictRow &r : kRestrict) {
        ST_DL_IMAGE img = {};
        img.iWidth = r.imgW;
        img.iHeight = r.imgH;
        ST_IVS_RECT rc = r.box;
        QV_QA_Restrict(&img, &rc, r.mx, r.my);
        EXPECT_EQ(rc.x, r.want.x) << r.what;
        EXPECT_EQ(rc.y, r.want.y) << r.what;
        EXPECT_EQ(rc.w, r.want.w) << r.what;
        EXPECT_EQ(rc.h, r.want.h) << r.what;
    }
    QV_QA_Restrict(nullptr, nullptr, 0.1f, 0.1f);
}

// ---- result queries ----

// Counts the pauses of the query and can put a record during one of them.
struct Pauses {
    std::mutex lock;
    int count = 0;
    int putAt = 0; // put the late record during this pause (0 = never)
    QV_COM_MATCH_HANDLE queue = nullptr;
    int32_t lateKey = 0;
};
Pauses g_pauses;

void counting_pause(uint32_t ms)
{
    EXPECT_EQ(ms, QV_QA_QUERY_PAUSE_MS);
    std::lock_guard<std::mutex> g(g_pauses.lock);
    ++g_pauses.count;
    if (g_pauses.count == g_pauses.putAt) {
        ST_QA_RESULT r = {};
        r.faceNum = 1;
        QV_COM_MatchPut(g_pauses.queue, 0, g_pauses.lateKey, &r, sizeof r);
    }
}

class PauseSeam
{
  public:
    PauseSeam()
    {
        reset();
        prev_ = g_qv_qa_query_pause.exchange(counting_pause);
    }
    ~PauseSeam()
    {
        g_qv_qa_query_pause.store(prev_);
    }
    static void reset(QV_COM_MATCH_HANDLE q = nullptr, int putAt = 0, int32_t key = 0)
    {
        std::lock_guard<std::mutex> g(g_pauses.lock);
        g_pauses.count = 0;
        g_pauses.putAt = putAt;
        g_pauses.queue = q;
        g_pauses.lateKey = key;
    }
    static int count()
    {
        std::lock_guard<std::mutex> g(g_pauses.lock);
        return g_pauses.count;
    }

  private:
    QV_QA_PAUSE_FXN prev_;
};

// A queue as the handle makes it.
QV_COM_MATCH_HANDLE result_queue(uint32_t cnt)
{
    ST_COM_MATCH_PARAM p = {};
    p.cnt = cnt;
    p.udata_size = sizeof(ST_QA_RESULT);
    p.matchNum = 1u | QV_COM_MATCH_EVICT_OLDEST;
    p.bRemove = 1;
    QV_COM_MATCH_HANDLE q = nullptr;
    EXPECT_EQ(QV_COM_MatchCreate(&q, &p), 0u);
    return q;
}

void put(QV_COM_MATCH_HANDLE q, int32_t key, uint32_t faceNum)
{
    ST_QA_RESULT r = {};
    r.faceNum = faceNum;
    ASSERT_EQ(QV_COM_MatchPut(q, 0, key, &r, sizeof r), 0u);
}

struct QueryRow {
    const char *what;
    uint32_t key;
    uint32_t code;
    int tries;
};

TEST(QaQuery, RetryRules)
{
    LogCapture log;
    PauseSeam seam;
    QV_COM_MATCH_HANDLE q = result_queue(8);
    ASSERT_NE(q, nullptr);
    put(q, 10, 1);
    put(q, 12, 2);
    const QueryRow rows[] = {
        {"between stored keys", 11, QV_COM_MATCH_ERR_BIAS, 3},
        {"below every key", 9, QV_COM_MATCH_ERR_LOW, 1},
        {"above every key", 13, QV_COM_MATCH_ERR_HIGH, 3},
    };
    for (const QueryRow &r : rows) {
        LogCapture::clear();
        PauseSeam::reset();
        ST_QA_RESULT res = {};
        EXPECT_EQ(QV_QA_QueryResult(q, r.key, &res), r.code) << r.what;
        EXPECT_EQ(PauseSeam::count(), r.code == QV_COM_MATCH_ERR_LOW ? 0 : r.tries) << r.what;
        char line[96];
        snprintf(line, sizeof line, "QV_QA_QueryResult. find %u uiRetryCnt: %d error 0x%x", r.key, r.tries,
                 r.code);
        EXPECT_TRUE(LogCapture::has(line)) << r.what;
    }
    PauseSeam::reset();
    ST_QA_RESULT res = {};
    ASSERT_EQ(QV_QA_QueryResult(q, 12, &res), 0u);
    EXPECT_EQ(res.faceNum, 2u);
    EXPECT_EQ(PauseSeam::count(), 0);
    EXPECT_EQ(QV_QA_QueryResult(q, 12, &res), QV_COM_MATCH_ERR_HIGH) << "fetched once";
    ASSERT_EQ(QV_QA_QueryResult(q, 10, &res), 0u);
    EXPECT_EQ(QV_QA_QueryResult(q, 10, &res), QV_COM_MATCH_ERR_EMPTY);

    // A record that arrives during the second pause is found by the third try;
    // one that arrives after the last try comes with a later call.
    PauseSeam::reset(q, 2, 20);
    ASSERT_EQ(QV_QA_QueryResult(q, 20, &res), 0u);
    EXPECT_EQ(PauseSeam::count(), 2);
    PauseSeam::reset();
    put(q, 21, 0);
    EXPECT_EQ(QV_QA_QueryResult(q, 22, &res), QV_COM_MATCH_ERR_HIGH);
    put(q, 22, 3);
    ASSERT_EQ(QV_QA_QueryResult(q, 22, &res), 0u);
    EXPECT_EQ(res.faceNum, 3u);
    QV_COM_MatchDestory(q);
}

// ---- asynchronous handle ----

struct Models {
    qvtest::ModelDir dir;
    std::string faceKps, isFace, pedKps, isPed;
    uint32_t faceKpsKey = 0, isPedKey = 0;
    Models()
    {
        hwk::Builder fk;
        fk.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(kQuarter))
            .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(kQuarter))
            .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(kQuarter))
            .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(kQuarter));
        faceKps = dir.Write(fk, "ga.wk", &faceKpsKey);
        hwk::Builder ft;
        ft.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 2, 1, 1, "tyre", hwk::Gen::Const(kHalf));
        isFace = dir.Write(ft, "gt.wk");
        hwk::Builder pk;
        pk.Segment()
            .Src(hwk::kTypeYuv420, 80, 180, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 3, "hm", hwk::Gen::Const(kQuarter));
        pedKps = dir.Write(pk, "qk.wk");
        hwk::Builder ip;
        ip.Segment()
            .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls", hwk::Gen::Const(kHalf));
        isPed = dir.Write(ip, "jq.wk", &isPedKey);
    }
};

ST_QA_CREATE_PARAM create_param(QV_MDL_HANDLE svc, const Models &m, uint32_t mask, uint32_t nodeLen = 2)
{
    ST_QA_CREATE_PARAM p = {};
    p.usrMask = mask;
    p.u32FaceBatchSize = 4;
    p.u32PedBatchSize = 4;
    p.nodeLen = nodeLen;
    p.pMdlHandle = svc;
    snprintf(p.faceKpsModel, sizeof p.faceKpsModel, "%s", m.faceKps.c_str());
    snprintf(p.pedKpsModel, sizeof p.pedKpsModel, "%s", m.pedKps.c_str());
    snprintf(p.isFaceModel, sizeof p.isFaceModel, "%s", m.isFace.c_str());
    snprintf(p.isPedModel, sizeof p.isPedModel, "%s", m.isPed.c_str());
    return p;
}

class QaHandle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        baseline_ = PLAT_TEST_CmbLiveBlocks(nullptr);
    }
    void TearDown() override
    {
        if (qa_ != nullptr) {
            EXPECT_EQ(QV_QA_Destory(qa_), 0u);
        }
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), baseline_) << "media blocks left";
    }
    ST_QA_INPUT frame(uint32_t index, uint32_t faces, uint32_t peds)
    {
        ST_QA_INPUT in = {};
        in.stSrcImage = src_.image();
        in.uiFrameIndex = index;
        in.stFaceList.num = faces;
        for (uint32_t i = 0; i < faces; ++i)
            in.stFaceList.astTarget[i] =
                ST_QA_TARGET{static_cast<int32_t>(40 + 100 * i), 40, 90, 90, 100 + i};
        in.stPedList.num = peds;
        for (uint32_t i = 0; i < peds; ++i)
            in.stPedList.astTarget[i] =
                ST_QA_TARGET{static_cast<int32_t>(60 + 100 * i), 20, 60, 150, 200 + i};
        return in;
    }

    qvtest::MdlService svc_;
    Models models_;
    LogCapture log_;
    Yuv src_{640, 240, 640, true};
    QV_QA_ALG_HANDLE qa_ = nullptr;
    uint32_t baseline_ = 0;
};

struct CreateRow {
    const char *what;
    uint32_t mask, faceBatch, pedBatch, nodeLen;
    const char *line;
};

TEST_F(QaHandle, CreateAndProcessRefusals)
{
    QV_QA_ALG_HANDLE h = nullptr;
    ST_QA_CREATE_PARAM ok = create_param(svc_.get(), models_, 0);
    EXPECT_EQ(QV_QA_Create(nullptr, &ok), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pQa NULL"));
    EXPECT_EQ(QV_QA_Create(&h, nullptr), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstCreateParam NULL"));
    const CreateRow rows[] = {
        {"face batch 0", 1, 0, 4, 2, "u32FaceBatchSize 0 error"},
        {"face batch 17", 1, 17, 4, 2, "u32FaceBatchSize 17 error"},
        {"person batch 0 without a person model", 1, 4, 0, 2, "u32PedBatchSize 0 error"},
        {"person batch 9", 8, 4, 9, 2, "u32PedBatchSize 9 error"},
        {"nodeLen 0", 0, 4, 4, 0, "nodeLen 0 error"},
        {"nodeLen 9", 0, 4, 4, 9, "nodeLen 9 error"},
    };
    for (const CreateRow &r : rows) {
        LogCapture::clear();
        ST_QA_CREATE_PARAM p = create_param(svc_.get(), models_, r.mask, r.nodeLen);
        p.u32FaceBatchSize = r.faceBatch;
        p.u32PedBatchSize = r.pedBatch;
        EXPECT_EQ(QV_QA_Create(&h, &p), QV_QA_ERR_VALUE) << r.what;
        EXPECT_TRUE(LogCapture::has(r.line)) << r.what;
        EXPECT_EQ(h, nullptr) << r.what;
    }
    EXPECT_EQ(QV_QA_Destory(nullptr), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("QV_QA_Destory QA handle NULL"));

    ASSERT_EQ(QV_QA_Create(&qa_, &ok), 0u);
    ST_QA_INPUT in = frame(1, 0, 0);
    EXPECT_EQ(QV_QA_Process(nullptr, &in), QV_QA_ERR_NULL);
    EXPECT_EQ(QV_QA_Process(qa_, nullptr), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstInput NULL"));
    struct {
        int32_t w, h;
        bool data;
        const char *line;
    } const bad[] = {{0, 240, true, "pstInput yuv width 0"},
                     {640, -1, true, "pstInput yuv height"},
                     {640, 240, false, "pstInput yuv addr null"}};
    for (const auto &b : bad) {
        ST_QA_INPUT x = in;
        x.stSrcImage.iWidth = b.w;
        x.stSrcImage.iHeight = b.h;
        if (!b.data)
            x.stSrcImage.pucImageData = nullptr;
        EXPECT_EQ(QV_QA_Process(qa_, &x), QV_QA_ERR_INPUT) << b.line;
        EXPECT_TRUE(LogCapture::has(b.line)) << b.line;
    }
    ST_QA_RESULT res;
    EXPECT_EQ(QV_QA_GetResult(nullptr, &res, 1), QV_QA_ERR_NULL);
    EXPECT_EQ(QV_QA_GetResult(qa_, nullptr, 1), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstResult NULL"));
}

TEST_F(QaHandle, WithoutModelsEveryFrameHasEmptyResults)
{
    ST_QA_CREATE_PARAM p = create_param(svc_.get(), models_, 0);
    ASSERT_EQ(QV_QA_Create(&qa_, &p), 0u);
    EXPECT_EQ(qa_->pFace, nullptr);
    EXPECT_EQ(qa_->pPed, nullptr);
    EXPECT_EQ(qa_->pFaceQueue, nullptr);
    ST_QA_INPUT in = frame(3, 2, 1);
    EXPECT_EQ(QV_QA_Process(qa_, &in), 0u);
    ST_QA_RESULT res;
    memset(&res, 0x5A, sizeof res);
    ASSERT_EQ(QV_QA_GetResult(qa_, &res, 3), 0u);
    EXPECT_EQ(res.faceNum, 0u);
    EXPECT_EQ(res.pedNum, 0u);
    EXPECT_EQ(res.astFace[0].uiID, 0x5A5A5A5Au) << "entries beyond the counts stay";
}

TEST_F(QaHandle, AFullQueueDropsTheOldestFakeRecord)
{
    PauseSeam seam;
    ST_QA_CREATE_PARAM p = create_param(svc_.get(), models_, QV_QA_MASK_FACE_KPS, 1);
    ASSERT_EQ(QV_QA_Create(&qa_, &p), 0u);
    ASSERT_NE(qa_->pFace, nullptr);
    EXPECT_EQ(qa_->pPed, nullptr);
    for (uint32_t f = 0; f < 7; ++f) {
        ST_QA_INPUT in = frame(f, 0, 0);
        ASSERT_EQ(QV_QA_Process(qa_, &in), 0u);
    }
    ST_QA_RESULT res;
    memset(&res, 0x5A, sizeof res);
    EXPECT_EQ(QV_QA_GetResult(qa_, &res, 0), QV_COM_MATCH_ERR_LOW) << "six slots: frame 0 gave way";
    EXPECT_EQ(PauseSeam::count(), 0);
    EXPECT_TRUE(LogCapture::has("F:0 QV_QA_QueryResult face["));
    ASSERT_EQ(QV_QA_GetResult(qa_, &res, 6), 0u);
    EXPECT_EQ(res.faceNum, 0u);
    EXPECT_EQ(res.pedNum, 0u);
    ASSERT_EQ(QV_QA_GetResult(qa_, &res, 1), 0u);
    EXPECT_EQ(QV_QA_GetResult(qa_, &res, 1), QV_COM_MATCH_ERR_LOW) << "a record is fetched once";
}

TEST_F(QaHandle, BothPartsPutTheirRecordsUnderTheFrameIndex)
{
    // 13: face key points, istyre and is-person; the person part runs is-person only.
    ST_QA_CREATE_PARAM p = create_param(svc_.get(), models_, 13);
    ASSERT_EQ(QV_QA_Create(&qa_, &p), 0u);
    ASSERT_NE(qa_->pFace, nullptr);
    ASSERT_NE(qa_->pPed, nullptr);
    ST_QA_INPUT in = frame(7, 2, 3);
    ASSERT_EQ(QV_QA_Process(qa_, &in), 0u);
    // Each part logs its record just before the put; the query's tries cover the rest.
    ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 7 uiFaceNum 2 kpsFace"));
    ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 7 uiPedNum 3 kpsPed"));
    ST_QA_RESULT res;
    memset(&res, 0, sizeof res);
    ASSERT_EQ(QV_QA_GetResult(qa_, &res, 7), 0u);
    ASSERT_EQ(res.faceNum, 2u);
    EXPECT_EQ(res.astFace[0].uiID, 100u);
    EXPECT_EQ(res.astFace[1].uiID, 101u);
    EXPECT_FLOAT_EQ(res.astFace[1].isTyre[0], 0.5f);
    ASSERT_EQ(res.pedNum, 3u);
    EXPECT_EQ(res.astPed[2].uiID, 202u);
    EXPECT_FLOAT_EQ(res.astPed[2].isPed[1], 0.5f);
    EXPECT_FLOAT_EQ(res.astPed[0].kpsPed, 0.0f);
}

TEST_F(QaHandle, WithThePersonPartOnlyFacesAreNotQueried)
{
    ST_QA_CREATE_PARAM p = create_param(svc_.get(), models_, QV_QA_MASK_IS_PED);
    ASSERT_EQ(QV_QA_Create(&qa_, &p), 0u);
    EXPECT_EQ(qa_->pFace, nullptr);
    EXPECT_EQ(qa_->pFaceQueue, nullptr);
    ST_QA_INPUT in = frame(4, 2, 1);
    ASSERT_EQ(QV_QA_Process(qa_, &in), 0u);
    ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 4 uiPedNum 1 kpsPed"));
    ST_QA_RESULT res;
    memset(&res, 0x5A, sizeof res);
    ASSERT_EQ(QV_QA_GetResult(qa_, &res, 4), 0u);
    EXPECT_EQ(res.faceNum, 0u);
    ASSERT_EQ(res.pedNum, 1u);
    EXPECT_EQ(res.astPed[0].uiID, 200u);
    PauseSeam seam;
    EXPECT_EQ(QV_QA_GetResult(qa_, &res, 4), QV_COM_MATCH_ERR_EMPTY);
    EXPECT_EQ(PauseSeam::count(), 3);
    EXPECT_TRUE(LogCapture::has("F:4 QV_QA_QueryResult ped [face:0 ms ped:"));
}

TEST_F(QaHandle, AFailingPartTearsDownWhatWasBuilt)
{
    struct {
        const char *what;
        uint32_t mask;
        bool badFace;
        const char *line;
    } const rows[] = {
        {"face part", 1, true, "QV_QA_FaceCreate FACE error"},
        {"person part after a face part", 9, false, "QV_QA_PedCreate PED error"},
    };
    for (const auto &r : rows) {
        LogCapture::clear();
        ST_QA_CREATE_PARAM p = create_param(svc_.get(), models_, r.mask);
        snprintf(r.badFace ? p.faceKpsModel : p.isPedModel, QV_QA_PATH_LEN, "%s", "/nonexistent/x.wk");
        QV_QA_ALG_HANDLE h = nullptr;
        EXPECT_NE(QV_QA_Create(&h, &p), 0u) << r.what;
        EXPECT_EQ(h, nullptr) << r.what;
        EXPECT_TRUE(LogCapture::has(r.line)) << r.what;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), baseline_) << r.what;
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u) << r.what;
    }
}

// ---- synchronous channel ----

// What the model saw: image count and each image's first byte.
struct Seen {
    std::mutex lock;
    std::vector<uint32_t> nums;
    std::vector<uint8_t> first;
};

void observe(void *user, const PLAT_ZAPU_PASS_S *pass)
{
    Seen *s = static_cast<Seen *>(user);
    std::lock_guard<std::mutex> g(s->lock);
    s->nums.push_back(pass->u32Num);
    s->first.clear();
    const PLAT_ZAPU_VIEW_S &v = pass->pstSrc[0];
    for (uint32_t n = 0; n < v.u32Num; ++n)
        s->first.push_back(v.pu8Data[n * (v.u64Bytes / v.u32Num)]);
}

class QaChn : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        baseline_ = PLAT_TEST_CmbLiveBlocks(nullptr);
    }
    void TearDown() override
    {
        if (chn_ != nullptr) {
            EXPECT_EQ(QV_QA_DeleteChn(chn_), 0u);
        }
        PLAT_TEST_ZapuObserve(models_.faceKpsKey, nullptr, nullptr);
        PLAT_TEST_ZapuObserve(models_.isPedKey, nullptr, nullptr);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), baseline_) << "media blocks left";
    }
    ST_QA_CHN_PARAM param(uint32_t mask, uint32_t batch, uint32_t supplied = 0)
    {
        ST_QA_CHN_PARAM p = {};
        p.mask = mask;
        p.batchCount = batch;
        p.pMdlHandle = svc_.get();
        const std::string &path = (mask & 1) != 0 ? models_.faceKps : models_.isPed;
        snprintf(p.modelPath, sizeof p.modelPath, "%s", path.c_str());
        p.bCropSupplied = supplied;
        return p;
    }
    // Targets i: box (40 + 100 i, 40 + 20 i, 80, 80), id 50 + i.
    ST_QA_CHN_INPUT input(uint32_t mask, uint32_t targets, uint32_t inCaller, const Yuv &src)
    {
        ST_QA_CHN_INPUT in = {};
        in.bRunInCaller = inCaller;
        in.uiProcMask = mask;
        in.uiFrameIndex = 9;
        in.astImage[0] = src.image();
        in.stTargetList.num = targets;
        for (uint32_t i = 0; i < targets; ++i)
            in.stTargetList.astTarget[i] = ST_QA_TARGET{static_cast<int32_t>(40 + 100 * i),
                                                        static_cast<int32_t>(40 + 20 * i), 80, 80, 50 + i};
        return in;
    }

    qvtest::MdlService svc_;
    Models models_;
    LogCapture log_;
    Seen seen_;
    QV_QA_CHN_HANDLE chn_ = nullptr;
    uint32_t baseline_ = 0;
};

TEST_F(QaChn, CreateRefusals)
{
    QV_QA_CHN_HANDLE c = nullptr;
    ST_QA_CHN_PARAM ok = param(1, 2);
    EXPECT_EQ(QV_QA_CreateChn(nullptr, &ok), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pQaChn NULL"));
    EXPECT_EQ(QV_QA_CreateChn(&c, nullptr), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pChnCfg NULL"));
    ST_QA_CHN_PARAM noSvc = ok;
    noSvc.pMdlHandle = nullptr;
    EXPECT_EQ(QV_QA_CreateChn(&c, &noSvc), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pMdlHandle NULL"));
    struct {
        uint32_t mask, batch;
        const char *line;
    } const rows[] = {
        {0, 2, "not support 0"}, {2, 2, "not support 2"},   {4, 2, "not support 4"},
        {1, 0, "batch 0 error"}, {1, 17, "batch 17 error"}, {8, 9, "batch 9 error"},
    };
    for (const auto &r : rows) {
        LogCapture::clear();
        ST_QA_CHN_PARAM p = param(r.mask, r.batch);
        EXPECT_EQ(QV_QA_CreateChn(&c, &p), QV_QA_ERR_VALUE) << r.line;
        EXPECT_TRUE(LogCapture::has(r.line)) << r.line;
    }
    ST_QA_CHN_PARAM badPath = ok;
    snprintf(badPath.modelPath, sizeof badPath.modelPath, "%s", "/nonexistent/ga.wk");
    EXPECT_NE(QV_QA_CreateChn(&c, &badPath), 0u);
    EXPECT_TRUE(LogCapture::has("QV_MDL_CreateChn error"));
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), baseline_) << "the crop buffer went with the channel";
    EXPECT_EQ(QV_QA_DeleteChn(nullptr), QV_QA_ERR_NULL);
}

TEST_F(QaChn, ProcessRefusals)
{
    Yuv src(640, 240, 640, true);
    ST_QA_CHN_PARAM fp = param(9, 2);
    ASSERT_EQ(QV_QA_CreateChn(&chn_, &fp), 0u);
    EXPECT_EQ(chn_->mask, 9u);
    ST_QA_RESULT res = {};
    ST_QA_CHN_INPUT in = input(1, 1, 1, src);
    EXPECT_EQ(QV_QA_ProcessChn(nullptr, &in, &res), QV_QA_ERR_NULL);
    EXPECT_EQ(QV_QA_ProcessChn(chn_, nullptr, &res), QV_QA_ERR_NULL);
    EXPECT_EQ(QV_QA_ProcessChn(chn_, &in, nullptr), QV_QA_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstResult NULL"));
    for (uint32_t mask : {0u, 2u, 8u}) {
        LogCapture::clear();
        ST_QA_CHN_INPUT x = input(mask, 1, 1, src);
        EXPECT_EQ(QV_QA_ProcessChn(chn_, &x, &res), QV_QA_ERR_VALUE) << mask;
        char line[32];
        snprintf(line, sizeof line, "not support 0x%x", mask);
        EXPECT_TRUE(LogCapture::has(line)) << mask;
    }
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(models_.faceKpsKey), 0u);
    ASSERT_EQ(QV_QA_ProcessChn(chn_, &in, &res), 0u) << "mask 9 is a face channel";
    EXPECT_EQ(res.faceNum, 1u);
    EXPECT_EQ(QV_QA_DeleteChn(chn_), 0u);
    chn_ = nullptr;

    ST_QA_CHN_PARAM pp = param(8, 2);
    ASSERT_EQ(QV_QA_CreateChn(&chn_, &pp), 0u);
    ST_QA_CHN_INPUT faces = input(9, 1, 1, src);
    EXPECT_EQ(QV_QA_ProcessChn(chn_, &faces, &res), QV_QA_ERR_VALUE) << "faces on a person channel";
    ST_QA_CHN_INPUT none = input(8, 0, 1, src);
    EXPECT_NE(QV_QA_ProcessChn(chn_, &none, &res), 0u) << "a task without images";
    EXPECT_TRUE(LogCapture::has("QV_QA_ProcSingleFramePedChn error: 0x"));
}

TEST_F(QaChn, CutCropsInCallerAndQueued)
{
    Yuv src(640, 240, 640, true);
    for (uint32_t inCaller : {1u, 0u}) {
        SCOPED_TRACE(inCaller);
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuObserve(models_.faceKpsKey, observe, &seen_);
        ST_QA_CHN_PARAM p = param(1, 2);
        ASSERT_EQ(QV_QA_CreateChn(&chn_, &p), 0u);
        // Three targets on a batch of 2: the third is not assessed.
        ST_QA_CHN_INPUT in = input(1, 3, inCaller, src);
        ST_QA_RESULT res;
        memset(&res, 0, sizeof res);
        res.astFace[2].uiID = 77;
        ASSERT_EQ(QV_QA_ProcessChn(chn_, &in, &res), 0u);
        EXPECT_EQ(in.stTargetList.num, 2u) << "capped at the batch";
        ASSERT_EQ(res.faceNum, 2u);
        EXPECT_EQ(res.astFace[0].uiID, 50u);
        EXPECT_EQ(res.astFace[1].uiID, 51u);
        EXPECT_EQ(res.astFace[2].uiID, 77u);
        EXPECT_FLOAT_EQ(res.astFace[1].fYaw, 22.5f);
        EXPECT_EQ(res.pedNum, 0u);
        EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 2u);
        {
            std::lock_guard<std::mutex> g(seen_.lock);
            ASSERT_EQ(seen_.nums, std::vector<uint32_t>{2u});
            // Crop tops 32 and 52 (margin 8): unscaled luma rows 16 + top.
            ASSERT_GE(seen_.first.size(), 2u);
            EXPECT_EQ(seen_.first[0], 16 + 32);
            EXPECT_EQ(seen_.first[1], 16 + 52);
            seen_.nums.clear();
        }
        const ST_QA_FACE_NODE zero = {};
        EXPECT_EQ(memcmp(&chn_->stFaceNode, &zero, sizeof zero), 0) << "the node is cleared";
        EXPECT_EQ(QV_QA_DeleteChn(chn_), 0u);
        chn_ = nullptr;
    }
}

TEST_F(QaChn, SuppliedCropsAtBatchThree)
{
    ST_QA_CHN_PARAM p = param(8, 3, 1);
    ASSERT_EQ(QV_QA_CreateChn(&chn_, &p), 0u);
    EXPECT_EQ(chn_->stCropBuf.pVirAddr, nullptr) << "no crop block of its own";
    EXPECT_EQ(chn_->astPedImg[0].pucImageData, nullptr);
    PLAT_TEST_ZapuObserve(models_.isPedKey, observe, &seen_);
    Yuv c0(64, 128, 64, true, 10), c1(64, 128, 64, true, 20), c2(64, 128, 64, true, 30);
    Yuv src(640, 240, 640, true);
    ST_QA_CHN_INPUT in = input(8, 3, 0, src);
    in.astImage[0] = c0.image();
    in.astImage[1] = c1.image();
    in.astImage[2] = c2.image();
    ST_QA_RESULT res;
    memset(&res, 0, sizeof res);
    ASSERT_EQ(QV_QA_ProcessChn(chn_, &in, &res), 0u);
    ASSERT_EQ(res.pedNum, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(res.astPed[i].isPed[0], 0.5f) << i;
        EXPECT_EQ(res.astPed[i].uiID, 0u) << "person results carry no id";
    }
    EXPECT_EQ(res.faceNum, 0u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 0u) << "nothing scaled";
    std::lock_guard<std::mutex> g(seen_.lock);
    EXPECT_EQ(seen_.nums, std::vector<uint32_t>{3u});
    EXPECT_EQ(seen_.first, (std::vector<uint8_t>{10, 20, 30}));
}

TEST_F(QaChn, AnImageUnder32PixelsFailsInTheScaler)
{
    Yuv tiny(24, 20, 32, true);
    ST_QA_CHN_PARAM p = param(1, 2);
    ASSERT_EQ(QV_QA_CreateChn(&chn_, &p), 0u);
    ST_QA_CHN_INPUT in = input(1, 1, 1, tiny);
    in.stTargetList.astTarget[0] = ST_QA_TARGET{4, 4, 8, 8, 1};
    ST_QA_RESULT res;
    memset(&res, 0x5A, sizeof res);
    const uint32_t ret = QV_QA_ProcessChn(chn_, &in, &res);
    EXPECT_NE(ret, 0u);
    char line[64];
    snprintf(line, sizeof line, "QV_QA_ChnCropResize error: 0x%x", ret);
    EXPECT_TRUE(LogCapture::has(line));
    EXPECT_TRUE(LogCapture::has("QV_QA_ProcSingleFrameFaceChn error: 0x"));
    EXPECT_EQ(res.faceNum, 0x5A5A5A5Au) << "the result is not written";
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(models_.faceKpsKey), 0u);
}

} // namespace
