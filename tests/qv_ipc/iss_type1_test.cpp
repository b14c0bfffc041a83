// Channel type 1's tracking stage on a test registration: ISS's own
// description with an empty QA stage and a recording Rec stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "iss_test_util.h"
#include "log_capture.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"
#include "qv_iss_alg.h"

using qvtest::LogCapture;
using namespace isstest;

namespace
{

const uint32_t kRecMark = 99; // kind of the Rec stage's own entries

// Holds the Rec thread on one frame until opened.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    int64_t frame = -1;
    bool open = true;

    void pass(uint32_t f)
    {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return open || frame != static_cast<int64_t>(f); });
    }
    void set_open()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            open = true;
        }
        cv.notify_all();
    }
};

Gate g_gate;

struct RecCtx {
    ST_IPC_STAGE_THREAD stThread;
    ST_MOT2REC stCopy;
    ST_IPC_RESULT stResult;
};

RecCtx *rec_of(QV_IPC_HANDLE *chn)
{
    return reinterpret_cast<RecCtx *>(chn->pRecHandle);
}

// Notes the node, then delivers a snapshot record of its tracks.
uint32_t rec_work(QV_IPC_HANDLE *chn, const ST_MOT2REC *node)
{
    g_gate.pass(node->uiFrameIndex);
    {
        std::lock_guard<std::mutex> g(g_rec->lock);
        g_rec->seen.push_back(
            {kRecMark, node->uiFrameIndex, node->pstOutArgs, node->uiTrackNum, {}, nullptr, {}, {}});
    }
    g_rec->cv.notify_all();
    RecCtx *ctx = rec_of(chn);
    std::memset(&ctx->stResult, 0, sizeof ctx->stResult);
    ctx->stResult.tp = QV_IPC_RESULT_TP_SNAP;
    QV_IPC_DeliverResult(chn, node->pstDfxFrame, node->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &ctx->stResult);
    return 0;
}

void *rec_process(QV_IPC_HANDLE *chn)
{
    RecCtx *ctx = rec_of(chn);
    QV_IPC_RingConsume(chn, &ctx->stThread, QV_DFX_REC, &ctx->stCopy,
                       [&](const ST_MOT2REC *node) { return rec_work(chn, node); });
    return nullptr;
}

uint32_t rec_create(QV_IPC_HANDLE *chn, const char *)
{
    RecCtx *ctx = static_cast<RecCtx *>(calloc(1, sizeof(RecCtx)));
    chn->pRecHandle = reinterpret_cast<QV_REC_HANDLE *>(ctx);
    return QV_IPC_StageThreadStart(chn, &ctx->stThread, QV_IPC_STAGE_REC);
}

void rec_delete(QV_IPC_HANDLE *chn)
{
    RecCtx *ctx = rec_of(chn);
    if (ctx == nullptr)
        return;
    QV_IPC_StageThreadStop(&ctx->stThread, &chn->stMot2RecLock, &chn->stMot2RecCond);
    free(ctx);
    chn->pRecHandle = nullptr;
}

uint32_t type1_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *p)
{
    const uint32_t ret = QV_ISS_GetAbility(a, p);
    a->stChannelQaFxnlist = {QV_IPC_EmptyCreate, nullptr, QV_IPC_EmptyDelete};
    a->stChannelRecFxnlist = {rec_create, rec_process, rec_delete};
    return ret;
}

class IssType1 : public IssChannel
{
  protected:
    void SetUp() override
    {
        (void)QV_IPC_RegisterAbility(1, type1_ability, nullptr);
        type_ = 1;
        IssChannel::SetUp();
        dir_.Write(still_model(), "exkn.wk");
    }
    void TearDown() override
    {
        IssChannel::TearDown();
        g_gate.set_open();
        (void)QV_IPC_RegisterAbility(1, QV_ISS_GetAbility, nullptr);
    }
    size_t count(uint32_t kind, uint32_t tp)
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        size_t n = 0;
        for (const Seen &s : rec_.seen)
            n += s.kind == kind && (kind == 4 || s.tp == tp) ? 1 : 0;
        return n;
    }
    bool wait_count(uint32_t kind, uint32_t tp, size_t n)
    {
        std::unique_lock<std::mutex> g(rec_.lock);
        return rec_.cv.wait_for(g, std::chrono::seconds(30), [&] {
            size_t c = 0;
            for (const Seen &s : rec_.seen)
                c += s.kind == kind && (kind == 4 || s.tp == tp) ? 1 : 0;
            return c >= n;
        });
    }
    // Output pointers of the entries of a kind, in arrival order.
    std::vector<void *> outs(uint32_t kind, int64_t tp = -1)
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        std::vector<void *> v;
        for (const Seen &s : rec_.seen)
            if (s.kind == kind && (tp < 0 || s.tp == static_cast<uint32_t>(tp)))
                v.push_back(s.out);
        return v;
    }
};

// Every frame's tracking record (first word 0) comes from the Mot thread
// before its node reaches the Rec stage.
TEST_F(IssType1, TrackingRecordBeforeTheRecStage)
{
    ASSERT_EQ(create(), 0u);
    ASSERT_NE(chn()->pstMot2RecHead, nullptr);
    std::vector<int> o(6);
    for (int f = 0; f < 6; ++f) {
        ASSERT_EQ(feed(&o[f]), 0u);
        ASSERT_TRUE(wait_count(0, 1, static_cast<size_t>(f + 1))) << f;
    }
    EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
    std::vector<void *> want;
    for (int &x : o)
        want.push_back(&x);
    EXPECT_EQ(outs(0, 0), want);
    EXPECT_EQ(outs(kRecMark), want);
    EXPECT_EQ(outs(0, 1), want);
    EXPECT_TRUE(outs(4).empty());
    // Order per frame: tracking record, Rec stage, snapshot record.
    std::lock_guard<std::mutex> g(rec_.lock);
    for (void *w : want) {
        std::vector<uint32_t> order;
        for (const Seen &s : rec_.seen)
            if (s.out == w)
                order.push_back(s.kind == kRecMark ? 1u : s.tp == 0 ? 0u : 2u);
        EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
    }
}

// A Rec stage that does not take its nodes: the Mot thread fills the ring,
// then drops frames, which are reported lost once a later frame is delivered.
TEST_F(IssType1, FullRecRingDropsFramesAsLost)
{
    {
        std::lock_guard<std::mutex> g(g_gate.lock);
        g_gate.frame = 0;
        g_gate.open = false;
    }
    ASSERT_EQ(create(), 0u);
    LogCapture cap(1);
    std::vector<int> o(15);
    // Frame 0 waits in the Rec stage, frames 1 to 10 fill the ring.
    for (int f = 0; f <= 10; ++f) {
        ASSERT_EQ(feed(&o[f]), 0u);
        ASSERT_TRUE(wait_count(0, 0, static_cast<size_t>(f + 1))) << f;
    }
    for (int f = 11; f <= 12; ++f) {
        ASSERT_EQ(feed(&o[f]), 0u);
        ASSERT_TRUE(LogCapture::wait_for("Mot_ISS C:0,F:" + std::to_string(f) + ",Err: MotBuff is full"))
            << f;
    }
    EXPECT_TRUE(LogCapture::has("Mot_ISS C:0,F:11,QV_ISS_MotSend2Rec. error. 0x8000018"));
    EXPECT_EQ(count(0, 0), 11u) << "no tracking record for a dropped frame";
    g_gate.set_open();
    ASSERT_TRUE(wait_count(0, 1, 11));
    for (int f = 13; f <= 14; ++f)
        ASSERT_EQ(feed(&o[f]), 0u);
    ASSERT_TRUE(wait_count(0, 1, 13));
    ASSERT_TRUE(wait_count(4, 0, 2));
    EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
    std::vector<void *> lost = outs(4);
    std::sort(lost.begin(), lost.end());
    EXPECT_EQ(lost, (std::vector<void *>{&o[11], &o[12]}));
    EXPECT_EQ(outs(0, 1).size(), 13u);
}

} // namespace
