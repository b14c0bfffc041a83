/*
 * Drives the priority-queue scheduler with a forward function that records each task it is given
 * and can hold it in the worker until the test lets go. A test builds parameters, pushes tagged
 * tasks through push(), and the worker hands them to probeForward(), which logs the tag in the
 * shared Probe and then runs the completion callback. Most queue tests first park the single
 * worker on a blocker task, so that later pushes pile up in a known state, then release it and
 * compare the recorded order. Probe's mutex and condition variable tie the test thread to the
 * workers, and a hold has to be registered before its task is pushed. Log text, return codes and
 * some queue fields are checked as well.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "qv_mdl_schedule.h"

using qvtest::LogCapture;

namespace {

// Only the addresses of these two matter: they serve as two distinct, non-null channel handles,
// and the tests never read the integers.
int g_chnA;
int g_chnB;
void *const kChnA = &g_chnA;
void *const kChnB = &g_chnB;

// What the forward function saw, and tasks it holds until released.
struct Probe {
    std::mutex m;
    std::condition_variable cv;
    // Tags in the order the workers entered the forward function. An entry says that the task has
    // started, not that it has finished.
    std::vector<intptr_t> order;
    // Tags whose forward call must wait. The worker looks here after recording the tag, so a tag
    // has to be added before its push or the task may run straight through.
    std::set<intptr_t> hold;
    std::map<intptr_t, uint32_t> size; // bytes pushed per tag, when not a whole input
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, int> policy;
    std::map<uint32_t, int> prio;
    // Counts tasks whose input differed from the tag's pattern, either on entry or after the hold.
    // It is updated after the order entry, so waiting for a tag to appear does not by itself cover
    // that tag's final check.
    std::atomic<int> corrupt{0};
    std::atomic<int> badWords{0};
    std::atomic<int> callbacks{0};
    // Called in the worker after each forward, outside the probe's lock.
    std::function<void(intptr_t)> onForward;

    // Returns once n tasks have entered the forward function; the last of them may still be
    // running. With one worker, the n-th entry also proves that the earlier n - 1 tasks are done.
    void waitRan(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return order.size() >= n; });
    }
    // The completion callback runs after the forward that records the order.
    void waitCallbacks(int n)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return callbacks.load() >= n; });
    }
    // When this returns, the task has left the queue and occupies a worker, so pushes made from
    // here on see a queue without it.
    void waitEntered(intptr_t tag)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return std::find(order.begin(), order.end(), tag) != order.end(); });
    }
    void holdTag(intptr_t tag)
    {
        std::lock_guard<std::mutex> g(m);
        hold.insert(tag);
    }
    void release(intptr_t tag)
    {
        std::lock_guard<std::mutex> g(m);
        hold.erase(tag);
        // All waiters share one condition variable, workers on hold and test threads alike, so
        // every one of them has to wake and check its own condition.
        cv.notify_all();
    }
    std::vector<intptr_t> ran()
    {
        std::lock_guard<std::mutex> g(m);
        return order;
    }
};

// Gives each tag its own byte sequence, cut to 8 bits: tag 2 at offset 3 gives 62 + 21 + 1 = 84.
// As 31 is odd, two tags differ at every offset unless they are a multiple of 256 apart, in which
// case their patterns are identical.
uint8_t pattern(intptr_t tag, size_t k)
{
    return static_cast<uint8_t>(tag * 31 + static_cast<intptr_t>(k) * 7 + 1);
}

void fillInput(ST_MDL_INPUT *in, intptr_t tag)
{
    uint8_t *b = reinterpret_cast<uint8_t *>(in);
    for (size_t k = 0; k < sizeof *in; ++k)
        b[k] = pattern(tag, k);
}

// Compares just the first size bytes, because a task pushed with a shorter input has no defined
// pattern beyond them.
bool inputMatches(const ST_MDL_TASK *t, intptr_t tag, uint32_t size)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(t->pstInput);
    for (size_t k = 0; k < size; ++k)
        if (b[k] != pattern(tag, k))
            return false;
    return true;
}

uint32_t countCallback(void *user, ST_MDL_RESULT *, ST_MDL_RESULT *, uint32_t)
{
    Probe *p = static_cast<Probe *>(user);
    // The count changes under the mutex although it is atomic; otherwise a waiter could test its
    // condition, miss the notify and sleep on. For the same reason the caller must not hold this
    // non-recursive mutex.
    std::lock_guard<std::mutex> g(p->m);
    p->callbacks.fetch_add(1);
    p->cv.notify_all();
    return 0;
}

// Stands in for the real work. It checks the input, records the tag, waits while the tag is on
// hold, checks the input again, and only then runs the callback and onForward. The tag is read
// back from the result pointer, which is never dereferenced.
uint32_t probeForward(void *, uint32_t idx, ST_MDL_TASK *t, void *user)
{
    Probe *p = static_cast<Probe *>(user);
    intptr_t tag = reinterpret_cast<intptr_t>(t->pstResult);
    uint32_t size = sizeof(ST_MDL_INPUT);
    {
        std::lock_guard<std::mutex> g(p->m);
        auto it = p->size.find(tag);
        if (it != p->size.end())
            size = it->second;
    }
    // push() puts 7 in uiPriority, yet 0 is expected here: the scheduling priority is a separate
    // argument of the push, and the word inside the task must not carry the caller's value to the
    // forward function.
    if (t->uiInputSize != sizeof(ST_MDL_INPUT) || t->uiPriority != 0)
        p->badWords.fetch_add(1);
    bool before = inputMatches(t, tag, size);
    {
        std::unique_lock<std::mutex> l(p->m);
        p->order.push_back(tag);
        // Thread name and scheduling are read once per worker index, in the same locked section as
        // the order entry, so a test that has seen the first task can rely on them. The name
        // buffer has the 16 bytes that PR_GET_NAME requires.
        if (p->names.count(idx) == 0) {
            char name[16] = {};
            prctl(PR_GET_NAME, name, 0, 0, 0);
            p->names[idx] = name;
            struct sched_param sp = {};
            int policy = -1;
            pthread_getschedparam(pthread_self(), &policy, &sp);
            p->policy[idx] = policy;
            p->prio[idx] = sp.sched_priority;
        }
        p->cv.notify_all();
        // Waiting gives up the mutex, so the test can push, inspect and release while this worker
        // stays busy.
        p->cv.wait(l, [&] { return p->hold.count(tag) == 0; });
    }
    // A push made meanwhile may have taken the pool buffer this task came from.
    if (!before || !inputMatches(t, tag, size))
        p->corrupt.fetch_add(1);
    if (t->pfnCallback != nullptr)
        t->pfnCallback(t->pUserArg, nullptr, t->pstResult, 0);
    if (p->onForward)
        p->onForward(tag);
    return 0;
}

// Builds a parameter set that the scheduler accepts for up to 4 workers and a length of 96; tests
// spoil single fields from there. The probe is the user argument of the forward function here, and
// push() passes it again for the callback.
ST_MDL_SCHE_PARAM params(uint32_t workers, uint32_t maxLen, Probe *probe)
{
    ST_MDL_SCHE_PARAM p = {};
    strcpy(p.szName, "zapu");
    p.uiThreadNum = workers;
    p.auiCore[0] = 1;
    p.auiCore[1] = 1;
    p.uiDataSize = sizeof(ST_MDL_INPUT);
    p.uiMaxQueueLen = maxLen;
    p.pfnForward = probeForward;
    p.pUserArg = probe;
    return p;
}

// The tag travels in the result-destination word; the callback gets the probe.
uint32_t push(QV_MDL_SCHE_HANDLE *h, Probe *probe, intptr_t tag, uint32_t prio, void *chn = kChnA,
              uint32_t size = sizeof(ST_MDL_INPUT))
{
    ST_MDL_INPUT in;
    fillInput(&in, tag);
    ST_MDL_SCHE_TASK t = {};
    t.pComputeHandle = chn;
    t.stTask.pstResult = reinterpret_cast<ST_MDL_RESULT *>(tag);
    t.stTask.pUserArg = probe;
    t.stTask.pstInput = &in;
    t.stTask.uiInputSize = size;
    t.stTask.uiPriority = 7;
    t.stTask.pfnCallback = countCallback;
    uint32_t ret = QV_MDL_ScheTaskDo(h, &t, prio);
    // Overwriting the local input right after the push makes any later read through the caller's
    // pointer show up as corrupt, since the bytes now belong to tag -1.
    fillInput(&in, -1); // the queue holds its own copy
    return ret;
}

class Sche : public ::testing::Test {
protected:
    void start(uint32_t workers = 1, uint32_t maxLen = 72)
    {
        ST_MDL_SCHE_PARAM p = params(workers, maxLen, &probe);
        ASSERT_EQ(QV_MDL_ScheCreate(&h, &p), 0u);
    }
    // Occupies the worker with the tag until released.
    void block(intptr_t tag = 0)
    {
        // The order matters: hold first, then push, then wait for entry. After that the queue is
        // empty again and the worker is stuck, so the following pushes stay queued. The blocker
        // uses channel B so that voiding channel A leaves it alone.
        probe.holdTag(tag);
        ASSERT_EQ(push(h, &probe, tag, 50, kChnB), 0u);
        probe.waitEntered(tag);
    }
    // Destruction runs the tasks that still wait, so a tag left on hold would block it forever;
    // all holds are dropped first. A test that destroys the scheduler itself must set h to null to
    // keep this from doing it twice.
    void TearDown() override
    {
        if (h != nullptr) {
            {
                std::lock_guard<std::mutex> g(probe.m);
                probe.hold.clear();
                probe.cv.notify_all();
            }
            EXPECT_EQ(QV_MDL_ScheDestory(h), 0u);
        }
    }
    LogCapture cap{4};
    Probe probe;
    QV_MDL_SCHE_HANDLE *h = nullptr;
};

TEST(ScheCreate, RefusesBadParameters)
{
    LogCapture cap(4);
    Probe probe;
    ST_MDL_SCHE_PARAM ok = params(1, 96, &probe);
    // The values sit just past the limits: 96 entries and 4 workers are accepted by the next test,
    // 97 and 5 are refused here.
    ST_MDL_SCHE_PARAM len97 = ok, workers5 = ok, noFwd = ok, len0 = ok;
    len97.uiMaxQueueLen = 97;
    workers5.uiThreadNum = 5;
    noFwd.pfnForward = nullptr;
    len0.uiMaxQueueLen = 0;
    QV_MDL_SCHE_HANDLE *h = nullptr;
    struct Case {
        QV_MDL_SCHE_HANDLE **pp;
        const ST_MDL_SCHE_PARAM *p;
        uint32_t code;
        const char *msg;
    } cases[] = {
        {nullptr, &ok, 0x80c0002u, "handle is null"},
        {&h, nullptr, 0x80c0002u, "init_param is null"},
        {&h, &len97, 0x80c0001u, "init_param task len 97 error"},
        {&h, &workers5, 0x80c0001u, "init_param thread num 5 error"},
        {&h, &noFwd, 0x80c0002u, "init_param forward is null"},
        {&h, &len0, 0x80c0000u, "QV_MDL_ScheCreatePriQueue. failed"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        EXPECT_EQ(QV_MDL_ScheCreate(c.pp, c.p), c.code) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
        EXPECT_FALSE(LogCapture::has("init compute")) << c.msg;
        EXPECT_EQ(h, nullptr);
    }
    // The log is cleared before each case, so this sees only the last one. The zero-length case
    // must therefore stay at the end of the table.
    EXPECT_TRUE(LogCapture::has("alloc pElePtr error"));
}

TEST(ScheCreate, LongestQueueAndMostWorkers)
{
    LogCapture cap(4);
    Probe probe;
    ST_MDL_SCHE_PARAM p = params(4, 96, &probe);
    QV_MDL_SCHE_HANDLE *h = nullptr;
    ASSERT_EQ(QV_MDL_ScheCreate(&h, &p), 0u);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(LogCapture::has("QV_MDL_ScheCreatePriQueue. u32MaxQueueLen: 96 u32CurQueueLen:0 "));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(LogCapture::has("[" + std::to_string(i) + "] [zapu] create"));
    EXPECT_TRUE(LogCapture::has("init compute [zapu] ok"));
    EXPECT_EQ(QV_MDL_ScheDestory(h), 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(LogCapture::has("###### SCHE_zapu_" + std::to_string(i) + " exit ######"));
}

// No thread can be created: the code, both lines, nothing left running.
TEST(ScheCreate, WorkerThreadRefused)
{
    // The limits and the user id are changed in a child process because they could not be undone
    // for the remaining tests. The child reports through its exit status: 0 for success, 1 for a
    // failed check, 10 when root could not be given up.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit rl = {0, 0};
        setrlimit(RLIMIT_RTPRIO, &rl);
        // Root may use real-time priorities whatever RLIMIT_RTPRIO says, so the limit only bites
        // after switching to an ordinary user.
        if (getuid() == 0 && setuid(65534) != 0)
            _exit(10);
        g_qv_com_sched_fallback = false;
        LogCapture cap(4);
        Probe probe;
        ST_MDL_SCHE_PARAM p = params(2, 72, &probe);
        QV_MDL_SCHE_HANDLE *h = nullptr;
        uint32_t r = QV_MDL_ScheCreate(&h, &p);
        bool ok = r == 0x80c0004u && h == nullptr && LogCapture::has("QV_COM_ThreadCreate error") &&
                  LogCapture::has("QV_MDL_ScheInitResource error") && !LogCapture::has("init compute");
        // _exit leaves at once, without running the exit handlers and flushing the stdio buffers
        // inherited from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Sche, WorkerNameAndPriority)
{
    start();
    ASSERT_EQ(push(h, &probe, 1, 80), 0u);
    probe.waitRan(1);
    std::lock_guard<std::mutex> g(probe.m);
    EXPECT_EQ(probe.names[0], "SCHE_zapu_0");
    if (probe.policy[0] == SCHED_RR)
        EXPECT_EQ(probe.prio[0], 98);
    else
        EXPECT_TRUE(g_qv_com_sched_fallback.load()); // host without real-time rights
}

TEST_F(Sche, ArgumentChecks)
{
    start();
    QV_MDL_SCHE_HANDLE dead{}; // inited flag clear, as during destruction
    ST_MDL_INPUT in = {};
    ST_MDL_SCHE_TASK t = {};
    t.pComputeHandle = kChnA;
    t.stTask.pstInput = &in;
    t.stTask.uiInputSize = sizeof in;
    struct Case {
        uint32_t got;
        uint32_t code;
        const char *msg;
    };
    // Each call has already run when its Case is built, so the log holds its message here.
    // Clearing afterwards keeps a message such as "handle is null" from satisfying a later check.
    auto check = [](const Case &c) {
        EXPECT_EQ(c.got, c.code) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
        LogCapture::clear();
    };
    LogCapture::clear();
    check({QV_MDL_ScheTaskDo(nullptr, &t, 80), 0x80c0002u, "handle is null"});
    check({QV_MDL_ScheTaskDo(h, nullptr, 80), 0x80c0002u, "task is null"});
    check({QV_MDL_ScheTaskDo(&dead, &t, 80), 0x80c0008u, "hdl not init"});
    check({QV_MDL_ScheFlushFakeTask(nullptr, kChnA), 0x80c0002u, "handle is null"});
    check({QV_MDL_ScheFlushFakeTask(h, nullptr), 0x80c0002u, "pComputeHandle is null"});
    check({QV_MDL_ScheFlushFakeTask(&dead, kChnA), 0x80c0008u, "hdl not init"});
    check({QV_MDL_SchePrint(nullptr), 0x80c0002u, "handle is null"});
    check({QV_MDL_SchePrint(&dead), 0x80c0008u, "hdl not init"});
    check({QV_MDL_ScheDestory(nullptr), 0x80c0002u, "handle is null"});
}

TEST_F(Sche, HigherPriorityFirstThenEarlierPush)
{
    start();
    block();
    for (auto [tag, prio] : {std::pair<intptr_t, uint32_t>{1, 76}, {2, 90}, {3, 85}, {4, 90}})
        ASSERT_EQ(push(h, &probe, tag, prio), 0u);
    // The key is priority * queue length + (length - 1 - tasks of that priority already queued).
    // Here that is 76 * 72 + 71 = 5543, and the first task of priority 90 gets 90 * 72 + 71 =
    // 6551. Later pushes of one priority get smaller keys and so run later.
    EXPECT_TRUE(LogCapture::has("u32CurNode 1 u32UsrPri 76 u32TskPri 5543 u32CurQueueLen 1 cb "));
    probe.release(0);
    probe.waitRan(5);
    EXPECT_EQ(probe.ran(), (std::vector<intptr_t>{0, 2, 4, 3, 1}));
    EXPECT_TRUE(LogCapture::has("u32CurQueueLen: 4 usrPri:90 tskPri:6551 cb:"));
    EXPECT_EQ(probe.corrupt.load(), 0);
    EXPECT_EQ(probe.badWords.load(), 0);
    // The fifth order entry precedes the fifth callback, so the callbacks need a wait of their
    // own.
    probe.waitCallbacks(5);
    EXPECT_EQ(probe.callbacks.load(), 5);
}

// A, B, C of one priority, A taken, then D: D gets C's key and stays above it.
TEST_F(Sche, EqualKeysAfterAPop)
{
    start();
    block();
    // Holding tag 1 opens a window in which it has been popped but tag 2 has not. The keys were
    // 5831, 5830 and 5829; with two tasks left, tag 4 gets 5760 + 71 - 2 = 5829, the same as tag
    // 3. Push order within a priority is thus only assured while nothing is popped in between.
    probe.holdTag(1);
    for (intptr_t tag : {1, 2, 3})
        ASSERT_EQ(push(h, &probe, tag, 80), 0u);
    probe.release(0);
    probe.waitEntered(1);
    ASSERT_EQ(push(h, &probe, 4, 80), 0u);
    probe.release(1);
    probe.waitRan(5);
    EXPECT_EQ(probe.ran(), (std::vector<intptr_t>{0, 1, 2, 4, 3}));
}

// The forward function reads its task while later pushes reuse the pool.
TEST_F(Sche, RunningTaskKeepsItsInput)
{
    start();
    probe.holdTag(1);
    ASSERT_EQ(push(h, &probe, 1, 80), 0u);
    probe.waitEntered(1);
    ASSERT_EQ(push(h, &probe, 2, 80), 0u);
    ASSERT_EQ(push(h, &probe, 3, 90), 0u);
    probe.release(1);
    // The third entry means that the single worker has finished tag 1, including its second input
    // check, which is the one this test is about.
    probe.waitRan(3);
    EXPECT_EQ(probe.ran(), (std::vector<intptr_t>{1, 3, 2}));
    EXPECT_EQ(probe.corrupt.load(), 0);
}

TEST_F(Sche, InputSizeOutsideTheElementIsRefused)
{
    start();
    block();
    const uint32_t cap = sizeof(ST_MDL_INPUT); // 1808 on the target
    const std::string over = "dstMax:" + std::to_string(cap) + " srcMax:" + std::to_string(cap + 1);
    // The accepted range runs from 12 bytes to the full structure: 11 and cap + 1 fail here, while
    // 12 goes through further down.
    struct Case {
        intptr_t tag;
        uint32_t size;
        bool nullInput;
        uint32_t code;
        std::string msg;
    } cases[] = {
        {1, cap + 1, false, 0x80c0003u, over},
        {2, 11, false, 0x80c0003u, "input size 11 too small"},
        {3, 0, false, 0x80c0003u, "input size 0 too small"},
        {4, cap, true, 0x80c0002u, "pstInput is null"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        uint32_t ret;
        if (c.nullInput) {
            ST_MDL_SCHE_TASK t = {};
            t.pComputeHandle = kChnA;
            t.stTask.uiInputSize = c.size;
            ret = QV_MDL_ScheTaskDo(h, &t, 80);
        } else {
            ret = push(h, &probe, c.tag, 80, kChnA, c.size);
        }
        EXPECT_EQ(ret, c.code) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
        EXPECT_EQ(h->stQueue.uiCurQueueLen.load(), 0u) << c.msg;
    }
    // Nothing was queued: all the counters are untouched.
    {
        std::lock_guard<std::mutex> g(probe.m);
        // The expected size must be known before the push, or the check would compare all bytes
        // although only 12 were handed over.
        probe.size[5] = 12;
    }
    ASSERT_EQ(push(h, &probe, 5, 80, kChnA, 12), 0u);
    LogCapture::clear();
    QV_MDL_SchePrint(h);
    // 80 * 72 + 71 = 5831 is the key of the first task at priority 80. Had a refused push been
    // counted for that priority, the key would be 5830.
    EXPECT_TRUE(LogCapture::has("i 1 prikey 5831 userkey 80 "));
    probe.release(0);
    probe.waitRan(2);
    EXPECT_EQ(probe.ran(), (std::vector<intptr_t>{0, 5}));
    EXPECT_EQ(probe.corrupt.load(), 0);
}

TEST_F(Sche, FullAtLengthMinusOne)
{
    start(1, 72);
    block();
    std::vector<std::pair<uint32_t, intptr_t>> expect; // (priority, push order)
    for (intptr_t i = 1; i <= 71; ++i) {
        // Spreads 71 pushes over all 20 priorities, three or four tasks each. Pushes 1, 21, 41 and
        // 61, for example, share priority 17 and must come out in that order.
        uint32_t prio = static_cast<uint32_t>((i * 37) % 20);
        ASSERT_EQ(push(h, &probe, i, prio), 0u) << i;
        expect.emplace_back(prio, i);
    }
    LogCapture::clear();
    // Even the highest priority does not displace a waiting task: with length 72 the queue takes
    // 71, and the blocker does not count because it has already been popped.
    EXPECT_EQ(push(h, &probe, 72, 99), 0x80c0007u);
    EXPECT_TRUE(LogCapture::has("sche cur len [71] max task len [72] is full"));
    EXPECT_TRUE(LogCapture::has("QV_MDL_SchePriQueuePush error"));
    EXPECT_EQ(h->stQueue.uiCurQueueLen.load(), 71u);

    probe.release(0);
    probe.waitRan(72);
    // Nothing is popped while the queue fills, so the exact order is known: higher priority first,
    // then the earlier push.
    std::sort(expect.begin(), expect.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<intptr_t> want{0};
    for (const auto &e : expect)
        want.push_back(e.second);
    EXPECT_EQ(probe.ran(), want);
    // every counter is back at L - 1: a full queue's worth is accepted again
    block(1000);
    for (intptr_t i = 100; i < 171; ++i)
        ASSERT_EQ(push(h, &probe, i, 3), 0u) << i;
    EXPECT_EQ(push(h, &probe, 171, 3), 0x80c0007u);
}

TEST_F(Sche, PrintShowsKeysAndClampsThePriority)
{
    start();
    block();
    ASSERT_EQ(push(h, &probe, 1, 90), 0u);
    ASSERT_EQ(push(h, &probe, 2, 90), 0u);
    ASSERT_EQ(push(h, &probe, 3, 85), 0u);
    // 150 is treated as 99, which gives the key 99 * 72 + 71 = 7199 in the listing.
    ASSERT_EQ(push(h, &probe, 4, 150), 0u);
    LogCapture::clear();
    EXPECT_EQ(QV_MDL_SchePrint(h), 0u);
    std::vector<std::string> lines = LogCapture::all();
    // Lines follow the heap array, not the running order. The last push starts at position 4 and
    // climbs past 6550 and 6551 to the top, leaving 6550 at position 4 behind 6191.
    const char *want[] = {
        "########### zapu num:1 ###########",  "u32CurQueueLen 4 u32MaxQueueLen 72 ",
        "i 1 prikey 7199 userkey 99 startTime", "i 2 prikey 6551 userkey 90 startTime",
        "i 3 prikey 6191 userkey 85 startTime", "i 4 prikey 6550 userkey 90 startTime",
        "############################",
    };
    ASSERT_EQ(lines.size(), std::size(want));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(want[i]), std::string::npos) << lines[i];
    EXPECT_NE(lines[2].find(" now "), std::string::npos);
    probe.release(0);
    probe.waitRan(5);
    EXPECT_EQ(probe.ran(), (std::vector<intptr_t>{0, 4, 1, 2, 3}));
}

TEST_F(Sche, VoidedTasksAreSkippedWithoutCallback)
{
    start();
    block();
    ASSERT_EQ(push(h, &probe, 1, 80, kChnA), 0u);
    ASSERT_EQ(push(h, &probe, 2, 85, kChnB), 0u);
    ASSERT_EQ(push(h, &probe, 3, 70, kChnA), 0u); // the last heap position
    // The heap is indexed from 1, so index 3 is the last of three entries. Having a channel A task
    // there shows that voiding also reaches the end of the heap.
    ASSERT_EQ(h->stQueue.apstHeap[3]->pComputeHandle, kChnA);
    EXPECT_EQ(QV_MDL_ScheFlushFakeTask(h, kChnA), 0u);
    // Voiding only marks the tasks; they keep their places and still count until a worker pops and
    // drops them.
    EXPECT_EQ(h->stQueue.uiCurQueueLen.load(), 3u);
    probe.release(0);
    probe.waitRan(2);
    EXPECT_EQ(QV_MDL_ScheDestory(h), 0u); // the voided ones are popped before the end
    h = nullptr;
    EXPECT_EQ(probe.ran(), (std::vector<intptr_t>{0, 2}));
    EXPECT_EQ(probe.callbacks.load(), 2);
    EXPECT_TRUE(LogCapture::has("u32UsrPri:80 fake!!!!"));
    EXPECT_TRUE(LogCapture::has("u32UsrPri:70 fake!!!!"));
}

// Destruction runs what still waits; pushes from then on are refused.
TEST_F(Sche, DestroyDrainsAndRefusesLaterPushes)
{
    start();
    block();
    std::vector<uint32_t> lateCodes;
    // Setting this while the worker is parked is fine, since the worker reads it only after the
    // release. Each drained task then tries a push from inside the worker, and the blocker is left
    // out.
    probe.onForward = [&](intptr_t tag) {
        if (tag != 0)
            lateCodes.push_back(push(h, &probe, tag + 10, 80));
    };
    for (intptr_t tag : {1, 2, 3})
        ASSERT_EQ(push(h, &probe, tag, 80), 0u);
    std::thread destroyer([&] { EXPECT_EQ(QV_MDL_ScheDestory(h), 0u); });
    // The held worker keeps the handle alive while destruction has begun.
    while (h->uiInited.load() != 0)
        std::this_thread::yield();
    // This must come after the flag is seen cleared; an earlier push could still be accepted and
    // would change the expected order.
    EXPECT_EQ(push(h, &probe, 9, 80), 0x80c0008u);
    EXPECT_TRUE(LogCapture::has("hdl not init"));
    probe.release(0);
    destroyer.join();
    h = nullptr;
    EXPECT_EQ(probe.ran(), (std::vector<intptr_t>{0, 1, 2, 3}));
    EXPECT_EQ(lateCodes, (std::vector<uint32_t>{0x80c0008u, 0x80c0008u, 0x80c0008u}));
    EXPECT_EQ(probe.callbacks.load(), 4);
    EXPECT_TRUE(LogCapture::has("###### SCHE_zapu_0 exit ######"));
}

TEST_F(Sche, ConcurrentPushers)
{
    LogCapture::clear();
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    start(2, 72);
    const int kThreads = 4, kEach = 400;
    std::atomic<int> followUps{0};
    probe.onForward = [&](intptr_t tag) {
        // a push from the worker itself must not deadlock
        if (tag % 10 == 0 && tag < 100000 && push(h, &probe, tag + 100000, 95) == 0)
            followUps.fetch_add(1);
    };
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t) {
        pushers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread has its own range, 1 to 400, 1001 to 1400 and so on, which keeps all
                // tags distinct.
                intptr_t tag = t * 1000 + i + 1;
                uint32_t prio = static_cast<uint32_t>((tag * 13) % 100);
                uint32_t ret;
                // 1600 tasks go through a queue that holds 71, so being full is expected and the
                // push is simply repeated; any other code ends the loop and fails the check below.
                while ((ret = push(h, &probe, tag, prio, (i & 1) != 0 ? kChnA : kChnB)) == 0x80c0007u)
                    std::this_thread::yield();
                EXPECT_EQ(ret, 0u);
            }
        });
    }
    for (std::thread &p : pushers)
        p.join();
    EXPECT_EQ(QV_MDL_ScheDestory(h), 0u); // runs what still waits
    h = nullptr;
    std::vector<intptr_t> ran = probe.ran();
    EXPECT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach + followUps.load()));
    std::sort(ran.begin(), ran.end());
    // The right total together with no duplicate among the sorted tags shows that no accepted task
    // was lost or run twice. The order is not checked, as two workers run side by side.
    EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end());
    EXPECT_EQ(probe.corrupt.load(), 0);
    EXPECT_EQ(probe.callbacks.load(), static_cast<int>(ran.size()));
}

} // namespace
