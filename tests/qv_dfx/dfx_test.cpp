/*
 * Exercises the frame bookkeeping of a QV_DFX channel: frames come from a fixed pool, are released
 * or dropped, and the ones a later release passes over are reported as lost on the channel's own
 * thread. The fixture hands its Sink to the channel as the user handle, and sink_fxn stores what
 * it sees there under the Sink's mutex and wakes the waiting test. Tests then compare those calls,
 * the list counts and the captured log lines with the expected ones. A channel must be created
 * before frames are taken, and it is deleted before its exit line and final report count are
 * checked.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "qv_dfx.h"

using qvtest::LogCapture;

namespace {

// Upper limit for both kinds of wait. It is used up only when an expected event fails to arrive,
// so a passing test does not pay for its length.
constexpr auto kBound = std::chrono::seconds(20);

// What the output function saw, one entry per call.
struct Call {
    void *handle;
    // The pUserArg of the reported frame. The fixture gives frame k the address of outs[k], so
    // this pointer tells which frame was lost.
    void *out;
    uint32_t type;
    // True when all sizeof(ST_IPC_RESULT) bytes of the record were zero.
    bool emptyRecord;
    std::string thread;
    int policy;
    int priority;
    cpu_set_t cpus;
};

// Shared by the test and the channel's thread. The mutex guards calls and gateOpen, while
// holdFirst is set before the channel exists and so needs no lock for that write.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Call> calls;
    bool holdFirst = false;  // the first call waits until the gate opens
    bool gateOpen = false;

    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }

    // Waits until n calls arrived; false after the bound.
    bool wait_calls(size_t n)
    {
        // The predicate is tested before sleeping, so calls that arrived earlier count and a
        // wakeup missed in between does no harm.
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, kBound, [&] { return calls.size() >= n; });
    }

    // Returns a copy, because the channel's thread may still append to calls and move its storage
    // while the test compares entries.
    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }

    void open_gate()
    {
        std::lock_guard<std::mutex> g(m);
        gateOpen = true;
        cv.notify_all();
    }
};

// Runs on the thread that delivers the report, so the name, scheduling and affinity read here
// belong to that thread and not to the test. They are gathered before the lock is taken.
int32_t sink_fxn(void *handle, void *out, uint32_t type, void *record)
{
    Sink *s = static_cast<Sink *>(handle);
    const unsigned char *bytes = static_cast<const unsigned char *>(record);
    bool empty = true;
    for (size_t k = 0; k < sizeof(ST_IPC_RESULT); ++k)
        empty = empty && bytes[k] == 0;
    // Linux thread names hold at most 15 characters and a terminator, which fits these 16 bytes.
    char name[16] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    int policy = -1;
    struct sched_param sp = {};
    pthread_getschedparam(pthread_self(), &policy, &sp);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // A pid of 0 means the calling thread here, not the whole process.
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::unique_lock<std::mutex> g(s->m);
    s->calls.push_back(Call{handle, out, type, empty, name, policy, sp.sched_priority, cpus});
    // Must come before the wait on the gate: the test has to learn of the first call while that
    // call is still held.
    s->cv.notify_all();
    // Waiting gives up the mutex, so wait_calls, snapshot and open_gate keep working while the
    // reporting thread is stuck inside this callback.
    if (s->holdFirst && s->calls.size() == 1)
        s->cv.wait(g, [&] { return s->gateOpen; });
    return 0;
}

// Polls a condition that nothing signals (log lines, lists without a callback).
template <typename Pred>
bool wait_until(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!pred()) {
        // Checked after the condition has failed, so the condition is tried at least once, and the
        // steady clock keeps changes of the system time out of the limit.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A null sink leaves out both the user handle and the output function, which gives a channel that
// can only log its lost frames.
ST_DFX_CREATE_PARAM params(Sink *sink, uint32_t chType, uint32_t index, uint32_t pool)
{
    ST_DFX_CREATE_PARAM p = {};
    p.pUserHandle = sink;
    p.maxFrameCnt = pool;
    p.ChType = chType;
    p.uiChnIndex = index;
    p.pOutFun = sink != nullptr ? sink_fxn : nullptr;
    return p;
}

// Starts from zeroed counts and checks the return code, so a failing call is reported here as well
// as by the caller's comparison.
ST_DFX_LIST_COUNT lists(QV_DFX_HANDLE *h)
{
    ST_DFX_LIST_COUNT c = {};
    EXPECT_EQ(QV_DFX_GetListCount(h, &c), 0u);
    return c;
}

// Owns one channel per test. TearDown runs before the members are destroyed, so the channel is
// deleted while sink and cap still exist.
class Dfx : public ::testing::Test {
protected:
    LogCapture cap{4};
    Sink sink;
    QV_DFX_HANDLE *h = nullptr;
    // Only the addresses in outs and images matter, as recognisable values per frame. Both have 16
    // entries, so frame numbers passed to alloc must stay below 16.
    int outs[16] = {};
    uint8_t images[16] = {};

    // A failing ASSERT leaves just this helper, not the calling test, which then goes on with
    // whatever h holds.
    void create(uint32_t chType, uint32_t index, uint32_t pool, bool withOutput = true)
    {
        ST_DFX_CREATE_PARAM p = params(withOutput ? &sink : nullptr, chType, index, pool);
        ASSERT_EQ(QV_DFX_Create(&h, &p), 0u);
        ASSERT_NE(h, nullptr);
    }

    // The local info only describes the frame. Later calls need the returned pool node, which is
    // null when the channel refuses the frame.
    ST_DFX_FRAME *alloc(uint32_t frame)
    {
        ST_DFX_FRAME info = {};
        info.uiFrameIndex = frame;
        info.pucImageData = &images[frame];
        info.pUserArg = &outs[frame];
        return QV_DFX_AllocFrame(h, &info);
    }

    void destroy()
    {
        if (h != nullptr) {
            EXPECT_EQ(QV_DFX_Destory(h), 0u);
        }
        // Clearing the handle lets a test delete the channel early without TearDown deleting it a
        // second time.
        h = nullptr;
    }

    void TearDown() override { destroy(); }
};

// With a pool of 8, five frames in process leave 3 free. Releasing them oldest first finds nothing
// older each time, so the pool is full again with no report.
TEST_F(Dfx, FramesReleasedInOrderAreNotLost)
{
    create(1, 0, 8);
    ST_DFX_FRAME *f[6] = {};
    for (uint32_t k = 1; k <= 5; ++k) {
        f[k] = alloc(k);
        ASSERT_NE(f[k], nullptr);
    }
    ST_DFX_LIST_COUNT c = lists(h);
    EXPECT_EQ(c.uiInProcess, 5u);
    EXPECT_EQ(c.uiFree, 3u);
    for (uint32_t k = 1; k <= 5; ++k)
        EXPECT_EQ(QV_DFX_ReleaseFrame(h, f[k]), 0u);
    c = lists(h);
    EXPECT_EQ(c.uiInProcess, 0u);
    EXPECT_EQ(c.uiFree, 8u);
    EXPECT_EQ(c.uiLost, 0u);
    EXPECT_EQ(LogCapture::count("pos: "), 5u) << "one DBG line per release";
    // Deleted before the last checks, so that a late report or the exit line would already be
    // there. The 1 and 0 in the thread name are the channel type and index.
    destroy();
    EXPECT_EQ(sink.count(), 0u);
    EXPECT_EQ(LogCapture::count("Error Frame"), 0u);
    EXPECT_EQ(LogCapture::count("#### DFX_1_0 exit ####\n"), 1u);
}

// Frame 1 leaves normally. Releasing frame 3 while the older frame 2 is still in process marks
// frame 2 as lost, which gives exactly one report.
TEST_F(Dfx, SkippedFrameIsReportedOnce)
{
    create(1, 3, 8);
    ST_DFX_FRAME *f1 = alloc(1);
    ST_DFX_FRAME *f2 = alloc(2);
    ST_DFX_FRAME *f3 = alloc(3);
    ASSERT_TRUE(f1 && f2 && f3);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, f1), 0u);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, f3), 0u);
    ASSERT_TRUE(sink.wait_calls(1));
    // The report and the recycling happen under the lock: once the lists can
    // be read, frame 2 is back on the free list.
    ST_DFX_LIST_COUNT c = lists(h);
    EXPECT_EQ(c.uiLost, 0u);
    EXPECT_EQ(c.uiFree, 8u);
    destroy();

    std::vector<Call> calls = sink.snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, &sink);
    EXPECT_EQ(calls[0].out, &outs[2]);
    EXPECT_EQ(calls[0].type, 4u);
    EXPECT_TRUE(calls[0].emptyRecord);
    EXPECT_EQ(calls[0].thread, "DFX_1_3");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    // The pinning can be checked only if this process may use core 0 at all, which a container or
    // taskset can prevent.
    if (CPU_ISSET(0, &allowed)) {
        EXPECT_EQ(CPU_COUNT(&calls[0].cpus), 1) << "core 0 only";
        EXPECT_TRUE(CPU_ISSET(0, &calls[0].cpus));
    }
    struct sched_param none = {};
    if (!(sched_setscheduler(0, SCHED_RR, &none) != 0 && errno == EPERM)) {
        // with real-time rights (else the host fallback ran the thread)
        EXPECT_EQ(calls[0].policy, SCHED_RR);
        EXPECT_EQ(calls[0].priority, 60);
    }
    char line[128];
    // Expected text for channel index 3 and frame 2. The image address goes through the same %p
    // formatting, so it can be compared as text.
    snprintf(line, sizeof line, "ChType:1,C:3,frame [2] pucImageData [%p] Error Frame\n",
             static_cast<void *>(&images[2]));
    EXPECT_EQ(LogCapture::count(line), 1u);
    EXPECT_EQ(LogCapture::count("#### DFX_1_3 exit ####\n"), 1u);
}

// Releasing frame 3 loses frames 1 and 2 in one step. They are reported as 2, then 1, against the
// order in which they were taken.
TEST_F(Dfx, FramesLostTogetherAreReportedNewestFirst)
{
    create(18, 1, 8);
    alloc(1);
    alloc(2);
    ST_DFX_FRAME *f3 = alloc(3);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, f3), 0u);
    ASSERT_TRUE(sink.wait_calls(2));
    std::vector<Call> calls = sink.snapshot();
    EXPECT_EQ(calls[0].out, &outs[2]);
    EXPECT_EQ(calls[1].out, &outs[1]);
    EXPECT_EQ(lists(h).uiFree, 8u);
    EXPECT_EQ(LogCapture::count("Error Frame"), 2u);
}

// The second release of f1 matches nothing in process, so frames 3 and 2 are both treated as lost.
// It still returns 0, because the in-process list was not empty.
TEST_F(Dfx, ReleasingANodeOutsideTheListLosesEveryFrameInProcess)
{
    create(1, 0, 8);
    ST_DFX_FRAME *f1 = alloc(1);
    alloc(2);
    alloc(3);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, f1), 0u);
    EXPECT_EQ(sink.count(), 0u);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, f1), 0u) << "f1 is on the free list now";
    ASSERT_TRUE(sink.wait_calls(2));
    std::vector<Call> calls = sink.snapshot();
    EXPECT_EQ(calls[0].out, &outs[3]);
    EXPECT_EQ(calls[1].out, &outs[2]);
    ST_DFX_LIST_COUNT c = lists(h);
    EXPECT_EQ(c.uiInProcess, 0u);
    EXPECT_EQ(c.uiFree, 8u);
}

// Dropping a frame takes it off the in-process list without counting it as lost, so releasing
// frame 3 later finds no older frame 2 to report.
TEST_F(Dfx, DroppedFrameGetsNoReport)
{
    create(1, 0, 8);
    EXPECT_EQ(QV_DFX_FreeFrame(h, alloc(1)), 0u) << "a dropped frame goes back to the pool";
    ST_DFX_FRAME *f2 = alloc(2);
    ST_DFX_FRAME *f3 = alloc(3);
    EXPECT_EQ(QV_DFX_FreeFrame(h, f2), 0u);
    ST_DFX_LIST_COUNT c = lists(h);
    EXPECT_EQ(c.uiInProcess, 1u);
    EXPECT_EQ(c.uiFree, 7u);
    EXPECT_EQ(QV_DFX_FreeFrame(h, f2), 0u) << "not in process: nothing happens";
    EXPECT_EQ(lists(h).uiFree, 7u);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, f3), 0u);
    // An empty in-process list is an error, unlike the earlier drop of f2, which was merely not
    // found and returned 0.
    EXPECT_EQ(QV_DFX_FreeFrame(h, f3), QV_DFX_ERR_PARAM) << "no frame in process";
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, f3), QV_DFX_ERR_PARAM);
    c = lists(h);
    EXPECT_EQ(c.uiLost, 0u);
    EXPECT_EQ(c.uiFree, 8u);
    destroy();
    EXPECT_EQ(sink.count(), 0u);
}

// Takes all 128 nodes, then checks that frame 129 is refused with one log line and that a single
// release makes room again.
TEST_F(Dfx, EmptyPoolRefusesTheFrame)
{
    create(1, 0, 128);
    std::vector<ST_DFX_FRAME *> frames;
    ST_DFX_FRAME info = {};
    for (uint32_t k = 1; k <= 128; ++k) {
        info.uiFrameIndex = k;
        frames.push_back(QV_DFX_AllocFrame(h, &info));
        ASSERT_NE(frames.back(), nullptr) << k;
    }
    LogCapture::clear();
    info.uiFrameIndex = 129;
    EXPECT_EQ(QV_DFX_AllocFrame(h, &info), nullptr);
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERR"), std::string::npos);
    // The expected ending is 20 characters long with its newline. Comparing only the end leaves
    // the variable front of the log line out.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 20), "empty Frame is full\n");
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, frames[0]), 0u);
    EXPECT_NE(QV_DFX_AllocFrame(h, &info), nullptr) << "a released node serves again";
}

// Each model keeps its own last index, so DET at 8 does not disturb MOT at 5. A step of 1 or 0
// stays silent; DET going from 5 to 8 logs 3, and QA going back from 8 to 5 logs -3. REC going
// from 0 to 5 is silent too, so a last index of 0 counts as no earlier frame.
TEST_F(Dfx, FrameIndexGapsAreLogged)
{
    create(12, 0, 4, false);
    LogCapture::clear();
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_DET, 5);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_DET, 8);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_MOT, 5);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_MOT, 6);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_QA, 8);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_QA, 5);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_REC, 0);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_REC, 5);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_REC, 7);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_FUSE, 9);
    QV_DFX_FrameIndexAnalysis(h, QV_DFX_FUSE, 9);
    QV_DFX_FrameIndexAnalysis(h, 8, 1);
    QV_DFX_FrameIndexAnalysis(nullptr, QV_DFX_DET, 1);
    auto lines = LogCapture::all();
    const char *expect[] = {"[DET] maybe lost 3 [8]->[5]\n", "[QA] maybe lost -3 [5]->[8]\n",
                            "[REC] maybe lost 2 [7]->[5]\n", "eModel 8 error\n", "pHandle is null\n"};
    ASSERT_EQ(lines.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
        const std::string e = expect[k];
        EXPECT_EQ(lines[k].substr(lines[k].size() - e.size()), e);
        EXPECT_NE(lines[k].find(k < 3 ? "WARN" : "ERR"), std::string::npos);
    }
}

// DET is entered and left twice, giving cnt 2 and no error. MOT is entered twice but left once,
// giving cnt 1 and errorCnt 1.
TEST_F(Dfx, StatisticsDump)
{
    create(1, 0, 4);
    QV_DFX_ProcEnter(h, QV_DFX_MOT);
    QV_DFX_ProcEnter(h, QV_DFX_MOT);
    QV_DFX_ProcLeave(h, QV_DFX_MOT);
    QV_DFX_ProcEnter(h, QV_DFX_DET);
    QV_DFX_ProcLeave(h, QV_DFX_DET);
    QV_DFX_ProcEnter(h, QV_DFX_DET);
    QV_DFX_ProcLeave(h, QV_DFX_DET);
    QV_DFX_ProcEnter(h, 9);
    QV_DFX_ProcLeave(nullptr, QV_DFX_DET);
    EXPECT_TRUE(LogCapture::has("eModel 9 error\n"));
    LogCapture::clear();

    const uint32_t off = 0, on = 1;
    EXPECT_EQ(QV_DFX_GetStatic(h, &off), 0u);
    EXPECT_TRUE(LogCapture::all().empty());
    EXPECT_EQ(QV_DFX_GetStatic(h, &on), 0u);
    auto lines = LogCapture::all();
    // Two messages for each of the 8 models, a title at 2 * m and its figures at 2 * m + 1.
    ASSERT_EQ(lines.size(), 16u);
    const char *names[] = {"DET", "MOT", "QA", "REC", "LPR", "VTR", "VWD", "FUSE"};
    const std::string counts[] = {"cnt[2] errorCnt[0]", "cnt[1] errorCnt[1]", "cnt[0] errorCnt[0]"};
    for (size_t m = 0; m < 8; ++m) {
        const std::string &title = lines[2 * m];
        const std::string &stat = lines[2 * m + 1];
        const std::string e = std::string("############# ") + names[m] + " #############\n";
        EXPECT_EQ(title.substr(title.size() - e.size() - 1), " " + e) << "a message of its own";
        EXPECT_NE(title.find("INFO"), std::string::npos);
        EXPECT_NE(title.find("QV_DFX_ModeStaticPrint"), std::string::npos);
        const size_t at = stat.find("PROC: ");
        ASSERT_NE(at, std::string::npos);
        int avg = -1, max = -1, min = -1, cnt = -1, err = -1, used = 0;
        // The %n stores how many characters were read and is not part of the returned count, which
        // is why 5 is expected for six arguments. Added to at, it shows that nothing follows the
        // figures.
        EXPECT_EQ(sscanf(stat.c_str() + at, "PROC: avg[%d ms] max[%d ms] min[%d ms] cnt[%d] errorCnt[%d]\n%n", &avg,
                         &max, &min, &cnt, &err, &used),
                  5)
            << stat;
        EXPECT_EQ(at + static_cast<size_t>(used), stat.size()) << "ends with the newline";
        EXPECT_GE(avg, 0);
        EXPECT_GE(max, min);
        EXPECT_NE(stat.find(counts[m < 2 ? m : 2]), std::string::npos) << stat;
    }
    EXPECT_EQ(QV_DFX_GetStatic(nullptr, &on), QV_DFX_ERR_NULL);
    EXPECT_EQ(QV_DFX_GetStatic(h, nullptr), QV_DFX_ERR_NULL);

    LogCapture::clear();
    destroy();
    EXPECT_EQ(LogCapture::count("QV_DFX_ModeStaticPrint"), 16u) << "deletion prints them too";
}

// Frames 2 and 1 are lost together, and the gate holds the thread inside the report of frame 2.
// Deletion begins meanwhile, so once the gate opens the thread must stop without reporting frame
// 1.
TEST_F(Dfx, DestructionStopsTheThreadAndDropsWhatIsListed)
{
    sink.holdFirst = true;
    create(1, 2, 8);
    alloc(1);
    alloc(2);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, alloc(3)), 0u);
    ASSERT_TRUE(sink.wait_calls(1)) << "frame 2 is being reported";
    EXPECT_EQ(sink.snapshot()[0].out, &outs[2]);

    // Deletion runs on a second thread, leaving this one free to open the gate that the channel's
    // thread is waiting for.
    std::thread deleter([this] { EXPECT_EQ(QV_DFX_Destory(h), 0u); });
    // The statistics are printed after the exit flag is set.
    EXPECT_TRUE(wait_until([] { return LogCapture::has("############# FUSE #############\n"); }));
    sink.open_gate();
    deleter.join();
    // The other thread has already deleted the channel, so TearDown must find no handle.
    h = nullptr;

    EXPECT_EQ(sink.count(), 1u) << "frame 1 is dropped without a report";
    EXPECT_EQ(LogCapture::count("Error Frame"), 1u);
    EXPECT_EQ(LogCapture::count("#### DFX_1_2 exit ####\n"), 1u);
}

// Types 12 and 17 can be created without an output function, whereas type 1 is refused in that
// case. With no callback to wait for, the test polls until the lost frame is back in the pool of
// 4.
TEST_F(Dfx, ChannelWithoutOutputOnlyLogsLostFrames)
{
    for (uint32_t chType : {12u, 17u}) {
        LogCapture::clear();
        create(chType, 0, 4, false);
        alloc(1);
        EXPECT_EQ(QV_DFX_ReleaseFrame(h, alloc(2)), 0u);
        EXPECT_TRUE(wait_until([this] { return lists(h).uiFree == 4; }));
        EXPECT_EQ(LogCapture::count("frame [1] pucImageData"), 1u);
        destroy();
    }
    EXPECT_EQ(sink.count(), 0u);
}

// Each refused creation must return its code, leave the handle null and log exactly the listed
// line endings, in that order.
TEST(DfxCreate, Refusals)
{
    LogCapture cap(4);
    Sink sink;
    QV_DFX_HANDLE *h = nullptr;
    struct Case {
        bool nullHandle;
        bool nullParam;
        ST_DFX_CREATE_PARAM p;
        uint32_t code;
        std::vector<std::string> lines;
    } cases[] = {
        {true, false, params(&sink, 1, 0, 8), QV_DFX_ERR_NULL, {"pHandle is null\n"}},
        {false, true, params(&sink, 1, 0, 8), QV_DFX_ERR_NULL, {"pstCreateParam is null\n"}},
        {false, false, params(nullptr, 1, 0, 8), QV_DFX_ERR_NULL, {"pOutFun is null\n"}},
        {false, false, params(&sink, 1, 0, 0), QV_DFX_ERR_PARAM, {"maxFrameCnt is 0\n"}},
        {false, false, params(&sink, 1, 0, 0xFFFFFFFFu), QV_DFX_ERR_MALLOC,
         {"pFrameBuf alloc error\n", "QV_DFX_InitFrameList error. 0x8010000\n"}},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        h = nullptr;
        EXPECT_EQ(QV_DFX_Create(c.nullHandle ? nullptr : &h, c.nullParam ? nullptr : &c.p), c.code);
        EXPECT_EQ(h, nullptr);
        auto lines = LogCapture::all();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t k = 0; k < lines.size(); ++k)
            EXPECT_EQ(lines[k].substr(lines[k].size() - c.lines[k].size()), c.lines[k]);
    }
    // The log still holds the last case, whose first line comes from the failed buffer allocation.
    EXPECT_NE(LogCapture::all()[0].find("QV_DFX_InitFrameList"), std::string::npos) << "function column";

    EXPECT_EQ(QV_DFX_Destory(nullptr), QV_DFX_ERR_NULL);
    ST_DFX_FRAME info = {};
    EXPECT_EQ(QV_DFX_AllocFrame(nullptr, &info), nullptr);
    EXPECT_EQ(QV_DFX_FreeFrame(nullptr, &info), QV_DFX_ERR_NULL);
    EXPECT_EQ(QV_DFX_ReleaseFrame(nullptr, &info), QV_DFX_ERR_NULL);

    ST_DFX_CREATE_PARAM p = params(&sink, 1, 0, 2);
    ASSERT_EQ(QV_DFX_Create(&h, &p), 0u);
    LogCapture::clear();
    EXPECT_EQ(QV_DFX_AllocFrame(h, nullptr), nullptr);
    EXPECT_EQ(QV_DFX_FreeFrame(h, nullptr), QV_DFX_ERR_NULL);
    EXPECT_EQ(QV_DFX_ReleaseFrame(h, nullptr), QV_DFX_ERR_NULL);
    EXPECT_EQ(LogCapture::count("pstFrame is null\n"), 3u);
    EXPECT_EQ(QV_DFX_Destory(h), 0u);
}

TEST(DfxClock, ElapsedUsIsTheMonotonicClock)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Dividing cuts the nanoseconds down to whole microseconds, so before cannot lie ahead of a
    // later reading of the same clock.
    const int64_t before = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    const int64_t a = elapsedus();
    const int64_t b = elapsedus();
    EXPECT_GE(a, before);
    EXPECT_GE(b, a);
    // Less than one second apart, which a clock with another starting point or unit would hardly
    // meet.
    EXPECT_LT(a - before, 1000000);
}

} // namespace
