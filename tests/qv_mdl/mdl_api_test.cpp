// Model service: channels with shared and private models, the three task
// kinds, time-outs, priorities, the queue, and channel release.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "mdl_test_util.h"
#include "qv_mdl_api.h"

using hwk::Gen;
using mdltest::ModelFile;
using mdltest::Yuv;
using qvtest::LogCapture;

namespace {

// Planted as a failure code in the engine; the tests check that the service hands it back
// unchanged.
constexpr uint32_t kCodeX = 0xA03380EEu;
constexpr uint32_t kLongMs = 10000; // bound of waits that must succeed

// A 32 x 16 YUV source; the output holds the means of its planes. The name
// makes the file, and so the engine's knobs, its own.
hwk::Builder MeanModel(const std::string &name)
{
    hwk::Builder b;
    // The name also becomes the name of the source node, which the attribute test reads back.
    b.Segment().Src(hwk::kTypeYuv420, 32, 16, 3, name).Dst(hwk::kTypeS32, 3, 1, 1, "mean",
                                                          Gen::Kernel(hwk::kKernelSrcMean));
    return b;
}

// Luma mean of a result record; INT32_MIN for a record that holds no result.
int32_t Luma(const ST_MDL_RESULT &r)
{
    // A record still filled with 0xAB fails this check too, so an unwritten result cannot pass for
    // a mean.
    if (r.uiOutNum != 1)
        return INT32_MIN;
    return mdltest::s32_at(mdltest::ptr(r.astOut[0].u64VirAddr), 0);
}

// One task's input: a heap image whose luma starts at y.
struct Job {
    Yuv img;
    ST_MDL_INPUT in;
    ST_MDL_RESULT out;
    // Points at in of the same object, so a Job has to stay where it was built; a copy's task
    // would still refer to the first Job's input.
    ST_MDL_TASK task;

    // Priority 0 leaves the choice to the channel, as the priority tests show.
    explicit Job(uint8_t y, uint32_t priority = 0) : img(32, 16, 32, false, y)
    {
        memset(&in, 0, sizeof in);
        in.uiImgNum = 1;
        in.astImage[0] = img.image();
        // The pattern lets untouched() detect a write to the record, even one that only stores
        // zeros.
        memset(&out, 0xAB, sizeof out);
        task = ST_MDL_TASK{nullptr, nullptr, &in, sizeof(ST_MDL_INPUT), priority, nullptr};
    }
    int32_t luma() const { return img.mean(0); }
    bool untouched() const
    {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&out);
        for (size_t k = 0; k < sizeof out; ++k) {
            if (b[k] != 0xAB)
                return false;
        }
        return true;
    }
};

// Completions of asynchronous tasks, in order.
struct Calls {
    // Guards the three vectors. Record appends to all of them under one lock, so equal indices
    // describe the same completion.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> ids;
    std::vector<uint32_t> codes;
    std::vector<int32_t> luma;

    void wait(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        // The predicate is tested before sleeping, so completions that arrived before the call
        // count as well.
        cv.wait(l, [&] { return ids.size() >= n; });
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(m);
        return ids.size();
    }
};

// Passed as a task's pUserArg. It must outlive the completion, since the service hands back only
// the pointer.
struct Tag {
    Calls *calls;
    int id;
};

// Completion callback that runs on the service's worker while the test's thread waits in Calls.
uint32_t Record(void *user, ST_MDL_RESULT *fwd, ST_MDL_RESULT *, uint32_t code)
{
    Tag *t = static_cast<Tag *>(user);
    std::lock_guard<std::mutex> g(t->calls->m);
    t->calls->ids.push_back(t->id);
    t->calls->codes.push_back(code);
    // The result is read only on success, and while the callback runs, so no address from it is
    // kept for later.
    t->calls->luma.push_back(code == 0 ? Luma(*fwd) : 0);
    t->calls->cv.notify_all();
    return 0;
}

// A hook receives nothing but the channel, so the key of the gated model reaches it through this
// variable. It has to be stored before the hook is installed.
std::atomic<uint32_t> g_gateKey{0};

// Sync hooks: return once the pass has reached the gate, or once the
// completion has been stored.
void HookAtGate(QV_MDL_CHN_HANDLE)
{
    EXPECT_EQ(PLAT_TEST_ZapuWaitGate(g_gateKey.load(), 1, kLongMs), 0);
}

void HookCompleted(QV_MDL_CHN_HANDLE c)
{
    // Waits under the same lock and condition that the completion uses. The loop tests uiDone
    // again after each wake-up, so only a stored completion ends it.
    QV_LOCK(&c->stLock);
    while (c->uiDone == 0)
        QV_COM_ThreadCondWait(&c->stCond, &c->stLock, __func__, __LINE__);
    QV_UNLOCK(&c->stLock);
}

// Owns the service and its channels and checks after each test that no media memory and no model
// is left.
class Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
        // Taken after the resets, so TearDown compares with the state just before the test body.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
    }
    void TearDown() override
    {
        // The hook goes first, since a test that ended early may have left it installed and it
        // would act on any later synchronous call.
        g_qv_mdl_sync_hook.store(nullptr);
        PLAT_TEST_ZapuReset();
        // Close removes the handle from chns_, which ends the loop. All channels must be gone
        // before QV_MDL_Destory, which refuses while one is live.
        while (!chns_.empty())
            Close(chns_.back());
        if (svc_ != nullptr) {
            EXPECT_EQ(QV_MDL_Destory(svc_), 0u);
        }
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
    }

    // Sharing is off unless asked for, so by default each channel loads its own model.
    void Start(uint32_t share = 0, uint32_t queueLen = 72)
    {
        ST_MDL_INIT_PARAM p = {1, {1, 1, 0, 0}, queueLen, share};
        ASSERT_EQ(QV_MDL_Init(&svc_, &p), 0u);
    }
    static ST_MDL_CHN_PARAM Param(const char *path, uint32_t priority = 50)
    {
        return ST_MDL_CHN_PARAM{path, 1, 0, 0, 0, priority, 0, 0};
    }
    uint32_t Create(const ST_MDL_CHN_PARAM &p, QV_MDL_CHN_HANDLE *c)
    {
        *c = nullptr;
        uint32_t ret = QV_MDL_CreateChn(c, svc_, &p);
        // Only a channel that was really created is listed, so TearDown does not try to delete a
        // failed one.
        if (ret == 0)
            chns_.push_back(*c);
        return ret;
    }
    // On failure the test is marked and null comes back, so a caller that reads the channel's
    // fields checks the handle first.
    QV_MDL_CHN_HANDLE Open(const ModelFile &f, uint32_t priority = 50)
    {
        QV_MDL_CHN_HANDLE c = nullptr;
        EXPECT_EQ(Create(Param(f.path(), priority), &c), 0u);
        return c;
    }
    void Close(QV_MDL_CHN_HANDLE c)
    {
        // The handle leaves the list before the deletion, so TearDown will not delete it a second
        // time.
        for (size_t i = 0; i < chns_.size(); ++i) {
            if (chns_[i] == c)
                chns_.erase(chns_.begin() + static_cast<long>(i));
        }
        EXPECT_EQ(QV_MDL_DeleteChn(c), 0u);
    }

    // Holds the worker in a pass of a channel of its own.
    void Hold()
    {
        gateFile_ = std::make_unique<ModelFile>(MeanModel("gate"), "gate");
        // A separate model and channel keep the gate's pass out of the pass counts of the model
        // under test.
        gateChn_ = Open(*gateFile_, 99);
        gateJob_ = std::make_unique<Job>(1);
        // The completion goes to gateCalls_, so it does not mix with the ids that a test collects.
        gateTag_ = Tag{&gateCalls_, -1};
        gateJob_->task.pUserArg = &gateTag_;
        gateJob_->task.pfnCallback = Record;
        // The gate is closed before the task is queued; otherwise the pass could run through
        // before the worker is held.
        PLAT_TEST_ZapuGate(gateFile_->key(), 1);
        ASSERT_EQ(QV_MDL_TaskAsync(gateChn_, &gateJob_->task), 0u);
        // Returns only once the worker is inside the pass. The gate's task has then left the
        // queue, and tasks added afterwards stay there until Unhold.
        ASSERT_EQ(PLAT_TEST_ZapuWaitGate(gateFile_->key(), 1, kLongMs), 0);
    }
    void Unhold()
    {
        PLAT_TEST_ZapuGate(gateFile_->key(), 0);
        // Waits for the gate's completion, so the held pass is over when the test goes on.
        gateCalls_.wait(1);
    }

    LogCapture cap_{4};
    uint32_t blocks_ = 0;
    QV_MDL_HANDLE svc_ = nullptr;
    std::vector<QV_MDL_CHN_HANDLE> chns_;
    // The gate's file, job and tag are members because the worker uses them after Hold has
    // returned.
    std::unique_ptr<ModelFile> gateFile_;
    QV_MDL_CHN_HANDLE gateChn_ = nullptr;
    std::unique_ptr<Job> gateJob_;
    Calls gateCalls_;
    Tag gateTag_{nullptr, 0};
};

TEST_F(Service, InitAndDestroyArguments)
{
    ST_MDL_INIT_PARAM p = {1, {1, 1, 0, 0}, 72, 0};
    EXPECT_EQ(QV_MDL_Init(nullptr, &p), QV_MDL_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("gHandle is null"));
    EXPECT_EQ(QV_MDL_Init(&svc_, nullptr), QV_MDL_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("initParam is null"));
    // Each refusal changes one value of a valid record, and the thread count is put back before
    // the queue length is tried.
    p.uiThreadNum = 5;
    EXPECT_EQ(QV_MDL_Init(&svc_, &p), QV_MDL_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("thread num 5 error"));
    p.uiThreadNum = 1;
    p.uiMaxQueueLen = 97;
    // This code comes from the scheduler and must pass through QV_MDL_Init unchanged, leaving svc_
    // null.
    EXPECT_EQ(QV_MDL_Init(&svc_, &p), QV_MDL_SCHE_ERR_QUEUE_LEN);
    EXPECT_TRUE(LogCapture::has("QV_MDL_ScheCreate error"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_CreateSche. failed"));
    EXPECT_EQ(svc_, nullptr);

    // The result is 0 for a null handle and for a live service alike, so only the log line tells
    // the two apart.
    EXPECT_EQ(QV_MDL_GetServiceFd(nullptr), 0);
    EXPECT_TRUE(LogCapture::has("pMdlHandle is null"));
    EXPECT_EQ(QV_MDL_Destory(nullptr), QV_MDL_ERR_NULL);
    EXPECT_EQ(QV_MDL_Print(nullptr), QV_MDL_ERR_NULL);
    Start();
    EXPECT_EQ(QV_MDL_GetServiceFd(svc_), 0);
    EXPECT_EQ(svc_->stInitParam.uiMaxQueueLen, 72u);
}

TEST_F(Service, ChannelRefusalsComeBeforeAnyAllocation)
{
    Start();
    ModelFile f(MeanModel("refusal"), "refusal");
    // With its terminator the path takes 129 bytes.
    const std::string longPath(128, 'a');
    struct Case {
        const char *what;
        ST_MDL_CHN_PARAM param;
        uint32_t want;
        const char *log;
    };
    ST_MDL_CHN_PARAM batch = Param(f.path());
    // The record is valid but for the batch, so no other check can cause the refusal. The priority
    // case is built the same way.
    batch.batchNum = 33;
    ST_MDL_CHN_PARAM priority = Param(f.path(), 100);
    const Case cases[] = {
        {"batch", batch, QV_MDL_ERR_VALUE, "batchNum 33 error"},
        {"priority", priority, QV_MDL_ERR_VALUE, "priority 100 error"},
        {"no path", Param(nullptr), QV_MDL_ERR_NULL, "modelPath is null"},
        {"path of 128 characters", Param(longPath.c_str()), 34u, "memcpy failed"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        QV_MDL_CHN_HANDLE h = nullptr;
        EXPECT_EQ(Create(c.param, &h), c.want) << c.what;
        EXPECT_TRUE(LogCapture::has(c.log)) << c.what;
        EXPECT_EQ(h, nullptr);
    }
    QV_MDL_CHN_HANDLE h = nullptr;
    ST_MDL_CHN_PARAM p = Param(f.path());
    EXPECT_EQ(QV_MDL_CreateChn(&h, nullptr, &p), QV_MDL_ERR_NULL);
    EXPECT_EQ(QV_MDL_CreateChn(nullptr, svc_, &p), QV_MDL_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("handle is null"));
    EXPECT_EQ(QV_MDL_CreateChn(&h, svc_, nullptr), QV_MDL_ERR_NULL);
    // No load, no media block and no group reference: the three counts together show that the
    // refused calls got no further than their checks.
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 0u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    EXPECT_EQ(svc_->stGroup.iRefCnt, 0);
}

TEST_F(Service, SharingOnAndOff)
{
    ModelFile f(MeanModel("shared"), "shared");
    for (uint32_t share : {1u, 0u}) {
        // Clears the counts of the previous round; without it the second round would start from
        // one load and one unload.
        PLAT_TEST_ZapuReset();
        Start(share);
        QV_MDL_CHN_HANDLE a = Open(f, 40);
        QV_MDL_CHN_HANDLE b = Open(f, 60);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // The group counts channels, not models, so it reads 2 with and without sharing.
        EXPECT_EQ(svc_->stGroup.iRefCnt, 2);
        EXPECT_NE(a->pComputeHandle, b->pComputeHandle) << "every channel has its own buffers";
        if (share != 0) {
            EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 1u);
            EXPECT_EQ(a->pstModelNode, b->pstModelNode);
            EXPECT_EQ(a->pstModelNode->uiRefCnt, 2u);
            LogCapture::clear();
            EXPECT_EQ(QV_MDL_Print(svc_), 0u);
            EXPECT_TRUE(LogCapture::has("model print ref: 2"));
        } else {
            EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 2u);
            EXPECT_NE(a->pstModelNode, b->pstModelNode);
            EXPECT_EQ(a->pstModelNode->uiRefCnt, 1u);
            EXPECT_EQ(b->pstModelNode->uiRefCnt, 1u);
        }

        // Both channels run on their own blobs.
        Job ja(20);
        // The second image starts at 120 and the first at 20, so a result taken from the other
        // channel's buffers would give the wrong mean.
        Job jb(120);
        ASSERT_EQ(QV_MDL_TaskSync(a, &ja.task, &ja.out, kLongMs), 0u);
        ASSERT_EQ(QV_MDL_TaskSync(b, &jb.task, &jb.out, kLongMs), 0u);
        EXPECT_EQ(Luma(ja.out), ja.luma());
        EXPECT_EQ(Luma(jb.out), jb.luma());

        LogCapture::clear();
        Close(a);
        // With sharing the node's count falls from 2 to 1 and the model stays. Without it the
        // closed channel was the node's only user, so its model is unloaded at once.
        EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(f.key()), share != 0 ? 0u : 1u);
        EXPECT_EQ(LogCapture::count("unload model"), share != 0 ? 0u : 1u);
        if (share != 0) {
            EXPECT_EQ(b->pstModelNode->uiRefCnt, 1u);
        }
        Close(b);
        // Closing the last user brings the unloads up to the loads: 1 with sharing, 2 without.
        EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(f.key()), share != 0 ? 1u : 2u);
        EXPECT_EQ(svc_->stGroup.iRefCnt, 0);
        // The list is circular and its head is part of the ring, so it is empty when the head
        // points to itself.
        EXPECT_EQ(svc_->stGroup.stModelList.pstNext, &svc_->stGroup.stModelList);
        EXPECT_EQ(QV_MDL_Destory(svc_), 0u);
        // Lets the next round start a new service and keeps TearDown from destroying this one
        // again.
        svc_ = nullptr;
    }
}

TEST_F(Service, ConcurrentCreationsShareOneLoad)
{
    Start(1);
    ModelFile f(MeanModel("race"), "race");
    constexpr int kThreads = 4;
    QV_MDL_CHN_HANDLE c[kThreads] = {};
    uint32_t ret[kThreads] = {};
    std::vector<std::thread> t;
    for (int i = 0; i < kThreads; ++i) {
        // The threads call the service directly because Create appends to chns_, which has no
        // lock. The index is captured by value, as the loop goes on changing it.
        t.emplace_back([&, i] {
            ST_MDL_CHN_PARAM p = Param(f.path());
            ret[i] = QV_MDL_CreateChn(&c[i], svc_, &p);
        });
    }
    for (std::thread &th : t)
        th.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(ret[i], 0u);
        // The handles are listed after the join, by one thread, so TearDown can close them.
        chns_.push_back(c[i]);
        EXPECT_EQ(c[i]->pstModelNode, c[0]->pstModelNode);
    }
    // One load and four references: a creation that comes while another is loading must end up
    // with that same node.
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 1u);
    EXPECT_EQ(c[0]->pstModelNode->uiRefCnt, static_cast<uint32_t>(kThreads));
}

TEST_F(Service, FailedCreationLeavesNothing)
{
    Start(1);
    ModelFile f(MeanModel("fail"), "fail");
    QV_MDL_CHN_HANDLE c = nullptr;
    const std::string missing = std::string(f.path()) + ".missing";
    // The file's absence is found while the node is made, and the engine's code comes back as it
    // is.
    EXPECT_EQ(Create(Param(missing.c_str()), &c), QV_MDL_ZAPU_ERR_FILE);
    EXPECT_TRUE(LogCapture::has("QV_MDL_CreateModelNode error"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_CreateZapu. failed"));

    // The first user of a shared model fails: the model goes again.
    PLAT_TEST_ZapuFailTskBuf(f.key(), kCodeX);
    LogCapture::clear();
    EXPECT_EQ(Create(Param(f.path()), &c), kCodeX);
    EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuCreate error"));
    EXPECT_TRUE(LogCapture::has("unload model"));
    // The model was loaded before the task buffer failed, so the cleanup has to unload it: one
    // load and one unload.
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 1u);
    EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(f.key()), 1u);
    EXPECT_EQ(svc_->stGroup.stModelList.pstNext, &svc_->stGroup.stModelList);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);

    // A later user of the shared model fails: the first keeps its reference.
    PLAT_TEST_ZapuFailTskBuf(f.key(), 0);
    QV_MDL_CHN_HANDLE a = Open(f);
    ASSERT_NE(a, nullptr);
    PLAT_TEST_ZapuFailTskBuf(f.key(), kCodeX);
    EXPECT_EQ(Create(Param(f.path()), &c), kCodeX);
    // The failed creation takes back only its own reference. Were the node released outright,
    // channel a would be left without its model.
    EXPECT_EQ(a->pstModelNode->uiRefCnt, 1u);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 1u);
    PLAT_TEST_ZapuFailTskBuf(f.key(), 0);
    QV_MDL_CHN_HANDLE b = Open(f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->pstModelNode->uiRefCnt, 2u);
    Job j(33);
    EXPECT_EQ(QV_MDL_TaskSync(b, &j.task, &j.out, kLongMs), 0u);
    Close(a);
    Close(b);
    // Two loads in all: one for the creation that failed alone and one for channel a, whose model
    // b and the failed attempt reused. Both were unloaded again.
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(f.key()), 2u);
    EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(f.key()), 2u);

    // Every media allocation of a creation fails in turn: model block, then
    // temporary buffer, task buffer, source and output of the segment.
    const uint32_t allocations = 5;
    // Failing the first to the fifth allocation in turn walks through each cleanup path, and after
    // each one nothing may remain.
    for (uint32_t n = 1; n <= allocations; ++n) {
        PLAT_TEST_CmbFailNth(n, 0xA0028003u);
        EXPECT_NE(Create(Param(f.path()), &c), 0u) << n;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << n;
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u) << n;
    }
    // Success with the sixth set to fail shows that a creation makes no more than five
    // allocations. An added one would fail here and call for a larger constant.
    PLAT_TEST_CmbFailNth(allocations + 1, 0xA0028003u);
    EXPECT_EQ(Create(Param(f.path()), &c), 0u);
    PLAT_TEST_CmbFailNth(0, 0);
    EXPECT_EQ(svc_->stGroup.iRefCnt, 1);
}

TEST_F(Service, DirectTask)
{
    Start();
    ModelFile f(MeanModel("direct"), "direct");
    QV_MDL_CHN_HANDLE c = Open(f, 90);
    Job j(70);
    // The direct task hands its result back in the call itself, so it needs no callback and no
    // wait.
    ASSERT_EQ(QV_MDL_Task(c, &j.task, &j.out), 0u);
    EXPECT_EQ(Luma(j.out), j.luma());
    // The priority is written into the caller's own record, so a task that is used again carries
    // 90 from then on.
    EXPECT_EQ(j.task.uiPriority, 90u) << "priority 0 takes the channel's";
    EXPECT_EQ(j.task.pfnCallback, nullptr);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), 1u);

    EXPECT_EQ(QV_MDL_Task(nullptr, &j.task, &j.out), QV_MDL_ERR_NULL);
    EXPECT_EQ(QV_MDL_Task(c, nullptr, &j.out), QV_MDL_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("task is null"));
    EXPECT_EQ(QV_MDL_Task(c, &j.task, nullptr), QV_MDL_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstFwdResult is null"));
    // Both ends of the range are refused while the input is filled in, before a pass starts.
    for (uint32_t num : {0u, 33u}) {
        j.in.uiImgNum = num;
        LogCapture::clear();
        EXPECT_EQ(QV_MDL_Task(c, &j.task, &j.out), QV_MDL_ERR_VALUE) << num;
        EXPECT_TRUE(LogCapture::has("image num " + std::to_string(num) + " error"));
        EXPECT_TRUE(LogCapture::has("QV_MDL_FillZapu error"));
    }
    j.in.uiImgNum = 2; // above the channel's batch: refused by the layer
    EXPECT_EQ(QV_MDL_Task(c, &j.task, &j.out), QV_MDL_ZAPU_ERR_VALUE);
    PLAT_TEST_ZapuFailForward(f.key(), kCodeX);
    // The input is valid again, so only the planted failure can stop this pass.
    j.in.uiImgNum = 1;
    LogCapture::clear();
    EXPECT_EQ(QV_MDL_Task(c, &j.task, &j.out), kCodeX);
    EXPECT_TRUE(LogCapture::has("QV_MDL_ZapuForward error"));
}

TEST_F(Service, SyncTask)
{
    Start();
    ModelFile f(MeanModel("sync"), "sync");
    QV_MDL_CHN_HANDLE c = Open(f, 77);
    Job j(90);
    // The service fills in its own callback for the caller, so a synchronous task is an
    // asynchronous one with a wait behind it.
    ASSERT_EQ(QV_MDL_TaskSync(c, &j.task, &j.out, kLongMs), 0u);
    EXPECT_EQ(Luma(j.out), j.luma());
    EXPECT_EQ(j.out.uiOutNum, 1u);
    EXPECT_EQ(j.out.uiPad, 0u);
    // The service fills four words of the task itself.
    EXPECT_EQ(j.task.pstResult, &j.out);
    // The channel is the callback's user argument, so a value that the caller puts there is lost.
    EXPECT_EQ(j.task.pUserArg, c);
    EXPECT_NE(j.task.pfnCallback, nullptr);
    EXPECT_EQ(j.task.uiPriority, 77u);
    for (int i = 0; i < 3; ++i) {
        // The images start at 10, 60 and 110, so a result left from the round before would not
        // match.
        Job next(static_cast<uint8_t>(10 + 50 * i));
        ASSERT_EQ(QV_MDL_TaskSync(c, &next.task, &next.out, kLongMs), 0u);
        EXPECT_EQ(Luma(next.out), next.luma());
    }

    // Taken before the refused calls; the same count afterwards shows that none of them led to a
    // pass.
    const uint32_t passes = PLAT_TEST_ZapuPassCount(f.key());
    Job none(5);
    EXPECT_EQ(QV_MDL_TaskSync(c, &none.task, &none.out, 0), QV_MDL_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("timeOut is 0"));
    EXPECT_EQ(QV_MDL_TaskSync(nullptr, &none.task, &none.out, 10), QV_MDL_ERR_NULL);
    EXPECT_EQ(QV_MDL_TaskSync(c, nullptr, &none.out, 10), QV_MDL_ERR_NULL);
    EXPECT_EQ(QV_MDL_TaskSync(c, &none.task, nullptr, 10), QV_MDL_ERR_NULL);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), passes) << "nothing queued";
    EXPECT_TRUE(none.untouched());

    PLAT_TEST_ZapuFailForward(f.key(), kCodeX);
    Job failing(5);
    EXPECT_EQ(QV_MDL_TaskSync(c, &failing.task, &failing.out, kLongMs), kCodeX);
    // A failed pass returns its code and leaves the caller's record alone, so a caller must look
    // at the code before the record.
    EXPECT_TRUE(failing.untouched());
}

TEST_F(Service, CompletionBeforeTheWait)
{
    Start();
    ModelFile f(MeanModel("early"), "early");
    QV_MDL_CHN_HANDLE c = Open(f);
    // The hook holds the caller until the completion is stored. The wait then starts with uiDone
    // already set and must return at once, since no further signal will come.
    g_qv_mdl_sync_hook.store(HookCompleted);
    Job ok(60);
    EXPECT_EQ(QV_MDL_TaskSync(c, &ok.task, &ok.out, kLongMs), 0u);
    EXPECT_EQ(Luma(ok.out), ok.luma());

    PLAT_TEST_ZapuFailForward(f.key(), kCodeX);
    Job bad(60);
    // A failure that arrives before the wait has to be kept as well, and returned as the code of
    // the call.
    EXPECT_EQ(QV_MDL_TaskSync(c, &bad.task, &bad.out, kLongMs), kCodeX);
    EXPECT_TRUE(bad.untouched());
    // A flag left set would let the next task on this channel return at once with this task's
    // outcome.
    EXPECT_EQ(c->uiDone, 0u) << "the done flag is cleared before the wait returns";
}

TEST_F(Service, TimeOutAbandonsTheTask)
{
    Start();
    ModelFile f(MeanModel("late"), "late");
    QV_MDL_CHN_HANDLE c = Open(f);
    g_gateKey.store(f.key());
    PLAT_TEST_ZapuGate(f.key(), 1);
    // The hook makes sure the pass has begun before the 20 ms wait starts, so the time-out meets a
    // running task and not a queued one.
    g_qv_mdl_sync_hook.store(HookAtGate);

    // The pass is held at the gate: the wait runs out.
    Job first(40);
    EXPECT_EQ(QV_MDL_TaskSync(c, &first.task, &first.out, 20), static_cast<uint32_t>(ETIMEDOUT));
    EXPECT_EQ(static_cast<uint32_t>(ETIMEDOUT), 110u);
    EXPECT_TRUE(LogCapture::has("process timeout: 110"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_TaskWait failed"));
    // The second task must run without the hook.
    g_qv_mdl_sync_hook.store(nullptr);

    // The next task waits; the late completion arrives meanwhile and is dropped.
    Job second(200);
    uint32_t ret = 1;
    // Runs in a thread of its own because the gate has to be worked from here while the call
    // waits.
    std::thread t([&] { ret = QV_MDL_TaskSync(c, &second.task, &second.out, kLongMs); });
    // The second task must have its number before the first pass is let go; otherwise the late
    // completion would not meet a waiter for task 2.
    EXPECT_TRUE(LogCapture::wait_for("sync task 2"));
    // Lets one pass through and keeps the gate shut, so the second pass can be caught there in
    // turn.
    PLAT_TEST_ZapuRelease(f.key(), 1);
    EXPECT_TRUE(LogCapture::wait_for("drop completion 1, waiting for 2"));
    EXPECT_EQ(PLAT_TEST_ZapuWaitGate(f.key(), 2, kLongMs), 0);
    PLAT_TEST_ZapuGate(f.key(), 0);
    t.join();
    EXPECT_EQ(ret, 0u);
    EXPECT_EQ(Luma(second.out), second.luma());
    EXPECT_TRUE(first.untouched()) << "the abandoned task's record is never written";
    // Both passes ran: a time-out does not stop a pass under way, it only makes its completion be
    // dropped.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), 2u);
}

TEST_F(Service, TimedOutTaskStillQueuedIsSkipped)
{
    Start();
    ModelFile f(MeanModel("queued"), "queued");
    QV_MDL_CHN_HANDLE c = Open(f);
    // With the worker busy elsewhere, the task is still in the queue when its wait ends.
    Hold();
    Job j(40);
    EXPECT_EQ(QV_MDL_TaskSync(c, &j.task, &j.out, 20), static_cast<uint32_t>(ETIMEDOUT));
    Unhold();
    Job next(90);
    // Uses the same channel again, which shows that a task given up in the queue does not block
    // the next one.
    EXPECT_EQ(QV_MDL_TaskSync(c, &next.task, &next.out, kLongMs), 0u);
    EXPECT_EQ(Luma(next.out), next.luma());
    // The single pass belongs to next.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), 1u) << "the voided task never ran";
    EXPECT_TRUE(LogCapture::has("fake!!!!"));
    EXPECT_TRUE(j.untouched());
}

TEST_F(Service, SpuriousWakeUpIsNotATimeOut)
{
    Start();
    ModelFile f(MeanModel("spurious"), "spurious");
    QV_MDL_CHN_HANDLE c = Open(f);
    PLAT_TEST_ZapuGate(f.key(), 1);
    std::thread waker([&] {
        ASSERT_EQ(PLAT_TEST_ZapuWaitGate(f.key(), 1, kLongMs), 0);
        // Wake the waiter without a completion, then let the pass end.
        for (int i = 0; i < 200; ++i) {
            // Signals under the lock that the waiter uses, with no completion stored. The waiter
            // must look at its state again and go on waiting for the rest of its time.
            QV_LOCK(&c->stLock);
            QV_COM_ThreadCondBroadcast(&c->stCond, __func__, __LINE__);
            QV_UNLOCK(&c->stLock);
            std::this_thread::yield();
        }
        // Ends the real pass only after the false wake-ups, so a wait that took one of them for a
        // time-out would already have failed.
        PLAT_TEST_ZapuGate(f.key(), 0);
    });
    Job j(150);
    // The wait has to outlast all the false wake-ups and still return the pass's own result.
    EXPECT_EQ(QV_MDL_TaskSync(c, &j.task, &j.out, kLongMs), 0u);
    waker.join();
    EXPECT_EQ(Luma(j.out), j.luma());
}

TEST_F(Service, PriorityOrder)
{
    Start();
    ModelFile fl(MeanModel("low"), "low");
    ModelFile fh(MeanModel("high"), "high");
    ModelFile fm(MeanModel("mid"), "mid");
    QV_MDL_CHN_HANDLE low = Open(fl, 50);
    QV_MDL_CHN_HANDLE high = Open(fh, 90);
    QV_MDL_CHN_HANDLE own = Open(fm, 10);
    Hold();
    Calls calls;
    Tag tags[3] = {{&calls, 0}, {&calls, 1}, {&calls, 2}};
    // The first two tasks give no priority and take 50 and 90 from their channels. The third gives
    // 95, which counts over its channel's 10.
    Job jl(10), jh(20), jo(30, 95);
    QV_MDL_CHN_HANDLE chn[3] = {low, high, own};
    Job *jobs[3] = {&jl, &jh, &jo};
    for (int i = 0; i < 3; ++i) {
        jobs[i]->task.pUserArg = &tags[i];
        jobs[i]->task.pfnCallback = Record;
        ASSERT_EQ(QV_MDL_TaskAsync(chn[i], &jobs[i]->task), 0u);
    }
    EXPECT_EQ(jl.task.uiPriority, 50u) << "priority 0 takes the channel's";
    EXPECT_EQ(jh.task.uiPriority, 90u);
    EXPECT_EQ(jo.task.uiPriority, 95u) << "a task's own priority stays";
    {
        ST_MDL_SCHE_PRI_QUEUE *q = &svc_->stGroup.pstSche->stQueue;
        QV_LOCK(&q->stLock);
        // Three and not four, because the gate's task is already with the worker.
        EXPECT_EQ(q->uiCurQueueLen.load(), 3u);
        // The heap's root is at index 1 and holds the task that runs next.
        EXPECT_EQ(q->apstHeap[1]->uiUsrPri, 95u);
        QV_UNLOCK(&q->stLock);
    }
    Unhold();
    calls.wait(3);
    // The tasks were queued with rising priority, so a plain first-in, first-out queue would give
    // 0, 1, 2 instead.
    EXPECT_EQ(calls.ids, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(calls.luma, (std::vector<int32_t>{jo.luma(), jh.luma(), jl.luma()}));
    EXPECT_EQ(calls.codes, (std::vector<uint32_t>{0, 0, 0}));
}

// Tasks queued on one channel: every pass runs on its own task's input, not
// on the channel's latest fill.
TEST_F(Service, QueuedTasksOnOneChannelKeepTheirInputs)
{
    Start();
    ModelFile f(MeanModel("own"), "own");
    QV_MDL_CHN_HANDLE c = Open(f, 50);
    Hold();
    Calls calls;
    Tag tags[3] = {{&calls, 0}, {&calls, 1}, {&calls, 2}};
    // The images start at different values. If the channel kept only its latest input, all three
    // passes would report the mean of j2.
    Job j0(10), j1(40), j2(70);
    Job *jobs[3] = {&j0, &j1, &j2};
    for (int i = 0; i < 3; ++i) {
        jobs[i]->task.pUserArg = &tags[i];
        jobs[i]->task.pfnCallback = Record;
        ASSERT_EQ(QV_MDL_TaskAsync(c, &jobs[i]->task), 0u);
    }
    Unhold();
    calls.wait(3);
    // The three tasks have equal priority, so they run in the order in which they were queued.
    EXPECT_EQ(calls.ids, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(calls.luma, (std::vector<int32_t>{j0.luma(), j1.luma(), j2.luma()}));
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), 3u);
}

TEST_F(Service, FullQueue)
{
    Start();
    ModelFile f(MeanModel("full"), "full");
    QV_MDL_CHN_HANDLE c = Open(f);
    Hold();
    Calls calls;
    Tag tag{&calls, 7};
    Job j(10);
    j.task.pUserArg = &tag;
    j.task.pfnCallback = Record;
    // A queue length of 72 takes 71 waiting tasks and refuses the next. The gate's task does not
    // count, as it has left the queue.
    for (int i = 0; i < 71; ++i)
        ASSERT_EQ(QV_MDL_TaskAsync(c, &j.task), 0u) << i;
    EXPECT_EQ(QV_MDL_TaskAsync(c, &j.task), QV_MDL_SCHE_ERR_FULL);
    EXPECT_TRUE(LogCapture::has("QV_MDL_ScheTaskDo error"));
    Job s(10);
    // A full queue is reported at once; the synchronous call does not spend its time limit waiting
    // for room.
    EXPECT_EQ(QV_MDL_TaskSync(c, &s.task, &s.out, kLongMs), QV_MDL_SCHE_ERR_FULL);
    EXPECT_TRUE(LogCapture::has("QV_MDL_ScheTaskDo failed"));
    Unhold();
    // Each accepted task still completes, and the two refused ones add no callback.
    calls.wait(71);
    EXPECT_EQ(calls.size(), 71u);
}

TEST_F(Service, DeleteSkipsQueuedTasks)
{
    Start();
    ModelFile f(MeanModel("victim"), "victim");
    QV_MDL_CHN_HANDLE c = Open(f);
    Hold();
    Calls calls;
    Tag tag{&calls, 1};
    Job j(10);
    j.task.pUserArg = &tag;
    j.task.pfnCallback = Record;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QV_MDL_TaskAsync(c, &j.task), 0u);
    // Kept for the log texts and the late call below, because the channel cannot be read once it
    // is closed.
    const void *handle = c->pComputeHandle;
    LogCapture::clear();
    const auto t0 = std::chrono::steady_clock::now();
    // The worker is still held at the gate, so the deletion returns without waiting for it to
    // reach the three queued tasks.
    Close(c);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    char text[96];
    snprintf(text, sizeof text, "pComputeHandle: %p iRefCnt:2", handle);
    EXPECT_TRUE(LogCapture::has(text));
    EXPECT_TRUE(LogCapture::has("unload model"));

    // A later task of lower priority runs after the voided ones were popped.
    Unhold();
    Tag last{&calls, 2};
    // Priority 1 puts this task behind the voided ones, which have 50. Once it completes, all
    // three have been popped.
    Job sentinel(10, 1);
    sentinel.task.pUserArg = &last;
    sentinel.task.pfnCallback = Record;
    ASSERT_EQ(QV_MDL_TaskAsync(gateChn_, &sentinel.task), 0u);
    calls.wait(1);
    // Waiting for one completion is enough: a callback for the deleted channel would have come
    // first and put 1 in the list.
    EXPECT_EQ(calls.ids, std::vector<int>{2}) << "no callback of the deleted channel";
    EXPECT_EQ(LogCapture::count("fake!!!!"), 3u);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(f.key()), 0u);

    // A task whose channel went between queue and worker is dropped there.
    LogCapture::clear();
    ST_MDL_TASK t = j.task;
    // Calls the worker's own entry with the old handle. It must return 0 and make no callback, so
    // the number of completions stays at one.
    EXPECT_EQ(QV_MDL_ForwardZapu(const_cast<void *>(handle), 0, &t, &svc_->stGroup), 0u);
    snprintf(text, sizeof text, "handle %p not exit", handle);
    EXPECT_TRUE(LogCapture::has(text));
    EXPECT_EQ(calls.size(), 1u);
}

// Holds the worker inside an asynchronous completion until released.
struct Blocker {
    // Guards the flags and results below, which pass between the worker and the test.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    QV_MDL_CHN_HANDLE chn = nullptr;
    uint32_t inFlight = 0;
    // Starts as a failure, so a callback that never came to the attribute call cannot look like
    // success.
    uint32_t attrRet = 1;
};

uint32_t Block(void *user, ST_MDL_RESULT *, ST_MDL_RESULT *, uint32_t)
{
    Blocker *b = static_cast<Blocker *>(user);
    // The count is read under the group's lock, which is released before the block; holding it
    // would also stall the other calls that need the group.
    QV_LOCK(&b->chn->pstGroup->stLock);
    const uint32_t inFlight = b->chn->uiInFlight;
    QV_UNLOCK(&b->chn->pstGroup->stLock);
    {
        std::unique_lock<std::mutex> l(b->m);
        b->inFlight = inFlight;
        b->entered = true;
        b->cv.notify_all();
        // The predicate covers a release that was set before the wait began.
        b->cv.wait(l, [&] { return b->release; });
    }
    // The channel is still whole while its completion runs.
    ST_MDL_CHN_ATTR attr;
    memset(&attr, 0, sizeof attr);
    // Made after the release, while another thread is inside the deletion. Success means the
    // channel's data has not been freed under its callback.
    const uint32_t ret = QV_MDL_GetChnAttr(b->chn, 0, &attr);
    std::lock_guard<std::mutex> g(b->m);
    b->attrRet = ret;
    return 0;
}

TEST_F(Service, DeleteWaitsForACompletionUnderWay)
{
    Start();
    ModelFile f(MeanModel("inflight"), "inflight");
    QV_MDL_CHN_HANDLE c = Open(f);
    Blocker b;
    b.chn = c;
    Job j(10);
    j.task.pUserArg = &b;
    j.task.pfnCallback = Block;
    ASSERT_EQ(QV_MDL_TaskAsync(c, &j.task), 0u);
    {
        std::unique_lock<std::mutex> l(b.m);
        // Deletion must not start before the callback runs; otherwise the task could be voided in
        // the queue and the callback would never come.
        b.cv.wait(l, [&] { return b.entered; });
    }
    EXPECT_EQ(b.inFlight, 1u) << "pinned while its completion runs";

    char text[96];
    // Built before the deletion starts, since the channel's fields may not be read afterwards.
    snprintf(text, sizeof text, "pComputeHandle: %p iRefCnt:1", static_cast<void *>(c->pComputeHandle));
    LogCapture::clear();
    std::atomic<bool> deleted{false};
    // Deletes from a second thread, as the call blocks until this one sets release.
    std::thread del([&] {
        Close(c);
        deleted.store(true);
    });
    // The line shows that the deletion has met the pinned channel, so the check after it does not
    // merely run ahead of the new thread.
    EXPECT_TRUE(LogCapture::wait_for(text));
    EXPECT_FALSE(deleted.load()) << "the release waits for the completion";
    {
        std::lock_guard<std::mutex> g(b.m);
        b.release = true;
        b.cv.notify_all();
    }
    // The join comes before attrRet is read, and the deletion it waits for ends only after the
    // completion.
    del.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(b.attrRet, 0u);
}

TEST_F(Service, DeleteAfterTimeOutWaitsForTheLateCompletion)
{
    Start();
    ModelFile f(MeanModel("timeoutdel"), "timeoutdel");
    QV_MDL_CHN_HANDLE c = Open(f);
    g_gateKey.store(f.key());
    PLAT_TEST_ZapuGate(f.key(), 1);
    g_qv_mdl_sync_hook.store(HookAtGate);
    Job j(40);
    // The caller has given up, but the pass is still at the gate and holds the channel.
    EXPECT_EQ(QV_MDL_TaskSync(c, &j.task, &j.out, 20), static_cast<uint32_t>(ETIMEDOUT));
    g_qv_mdl_sync_hook.store(nullptr);

    char text[96];
    snprintf(text, sizeof text, "pComputeHandle: %p iRefCnt:1", static_cast<void *>(c->pComputeHandle));
    LogCapture::clear();
    std::thread del([&] { Close(c); });
    // The gate opens only after the deletion has reported the reference, so the completion arrives
    // while the deletion waits.
    EXPECT_TRUE(LogCapture::wait_for(text));
    PLAT_TEST_ZapuGate(f.key(), 0);
    del.join();
    // No synchronous task waits any more, so the number waited for is 0 and completion 1 matches
    // nothing.
    EXPECT_TRUE(LogCapture::has("drop completion 1, waiting for 0"));
    EXPECT_TRUE(j.untouched());
}

TEST_F(Service, DestroyRefusesWhileChannelsLive)
{
    Start();
    ModelFile f(MeanModel("live"), "live");
    QV_MDL_CHN_HANDLE c = Open(f);
    // The refusal must change nothing: the channel still runs a task afterwards, and the same call
    // succeeds once the channel is closed.
    EXPECT_EQ(QV_MDL_Destory(svc_), QV_MDL_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("group is ref 1 error"));
    Job j(80);
    EXPECT_EQ(QV_MDL_TaskSync(c, &j.task, &j.out, kLongMs), 0u) << "the service stays usable";
    Close(c);
    LogCapture::clear();
    EXPECT_EQ(QV_MDL_Destory(svc_), 0u);
    // Keeps TearDown from destroying the service again.
    svc_ = nullptr;
    EXPECT_TRUE(LogCapture::has("QV_MDL_Destory exit!!!"));
}

TEST_F(Service, AttributesAndPrint)
{
    Start(1);
    ModelFile f(MeanModel("attr"), "attr");
    QV_MDL_CHN_HANDLE c = Open(f);
    ST_MDL_CHN_ATTR attr;
    memset(&attr, 0, sizeof attr);
    EXPECT_EQ(QV_MDL_GetChnAttr(c, 0, nullptr), QV_MDL_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("attr is null"));
    EXPECT_EQ(QV_MDL_GetChnAttr(nullptr, 0, &attr), QV_MDL_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("handle is null"));
    ASSERT_EQ(QV_MDL_GetChnAttr(c, 0, &attr), 0u);
    EXPECT_EQ(attr.uiInNum, 1u);
    // The source node bears the name that was given to MeanModel.
    EXPECT_STREQ(attr.astIn[0].szName, "attr");
    EXPECT_EQ(attr.uiOutNum, 1u);
    EXPECT_EQ(attr.astOut[0].uiWidth, 3u);
    // The model has one segment, so index 1 is the first one out of range.
    EXPECT_EQ(QV_MDL_GetChnAttr(c, 1, &attr), QV_MDL_ZAPU_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("QV_MDL_GetZapuAttr error"));

    LogCapture::clear();
    EXPECT_EQ(QV_MDL_Print(svc_), 0u);
    char fwd[64];
    snprintf(fwd, sizeof fwd, "-------- fwd:%p", static_cast<void *>(c->pComputeHandle));
    const std::vector<std::string> want = {"========= ScheStatus Start ========",
                                           "###########",
                                           "-------- model list -------",
                                           "model print ref: 1",
                                           fwd,
                                           "========= ScheStatus End ========"};
    const std::vector<std::string> lines = LogCapture::all();
    size_t at = 0;
    for (const std::string &line : lines) {
        // Moves on only when a line contains the next wanted text. Other lines may lie between,
        // but a missing or misplaced text leaves the index short of 6.
        if (at < want.size() && line.find(want[at]) != std::string::npos)
            ++at;
    }
    EXPECT_EQ(at, want.size()) << "dump lines in order";
}

TEST_F(Service, ChannelWithoutModelNode)
{
    Start();
    ModelFile f(MeanModel("nonode"), "nonode");
    QV_MDL_CHN_HANDLE c = Open(f);
    // The node is kept aside, since the channel will no longer lead to it.
    ST_MDL_MODEL_NODE *node = c->pstModelNode;
    c->pstModelNode = nullptr;
    // The channel is deleted by hand below, so TearDown must not close it again.
    chns_.clear();
    // The call reports the missing node but still drops the channel's reference on the group;
    // without that the service could not be destroyed.
    EXPECT_EQ(QV_MDL_DeleteChn(c), QV_MDL_ERR_NO_NODE);
    EXPECT_TRUE(LogCapture::has("Input Ptr Null"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_DestoryZapu error"));
    EXPECT_EQ(svc_->stGroup.iRefCnt, 0);
    // Frees the detached node by hand, so TearDown finds no live model and no media memory.
    EXPECT_EQ(QV_MDL_DestoryModelNode(&svc_->stGroup, node), 0u);
}

} // namespace
