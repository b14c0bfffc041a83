/*
 * Exercises thread creation, naming, condition waits and clocks against the real kernel, mostly by
 * letting a started thread report what it sees. The creator passes a pointer to a stack object,
 * the thread fills it, and the creator joins before reading it or letting it go out of scope.
 * Attribute building is also checked without starting a thread, so those results do not depend on
 * scheduling rights. The case that gives up rights runs in forked children, which leaves the test
 * process unchanged.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "qv_com_thread.h"
#include "qv_ivs_common.h"

using qvtest::LogCapture;

namespace {

void *noop(void *)
{
    return nullptr;
}

// Report that observe fills from inside the new thread. The atomics stay at -1 if the routine
// never ran; cpus and name are plain data, so read them only after the join.
struct Seen {
    std::atomic<int> policy{-1};
    std::atomic<int> prio{-1};
    cpu_set_t cpus;
    char name[16];
};

void *observe(void *arg)
{
    Seen *s = static_cast<Seen *>(arg);
    int policy = 0;
    struct sched_param sp = {};
    pthread_getschedparam(pthread_self(), &policy, &sp);
    CPU_ZERO(&s->cpus);
    // Process id 0 means the calling thread, so this is the new thread's own mask, not the
    // creator's.
    sched_getaffinity(0, sizeof s->cpus, &s->cpus);
    QV_COM_ThreadSetName("SCHE_zapu_0");
    // PR_GET_NAME writes up to 16 bytes including the terminator, which is why the name field has
    // that size.
    prctl(PR_GET_NAME, s->name, 0, 0, 0);
    s->prio = sp.sched_priority;
    s->policy = policy;
    return nullptr;
}

// Starts from a zeroed struct and installs observe, which casts its argument to Seen. A caller
// that passes another type must replace start_routine before a thread is created.
ST_COM_THREAD_PARAM param(int prio, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, void *arg)
{
    ST_COM_THREAD_PARAM p = {};
    p.iPriority = prio;
    p.uiCore0 = c0;
    p.uiCore1 = c1;
    p.uiCore2 = c2;
    p.uiCore3 = c3;
    p.start_routine = observe;
    p.arg = arg;
    return p;
}

TEST(ThreadCreate, ChecksInOrder)
{
    LogCapture cap(4);
    ST_COM_THREAD t = {};
    int x = 0;
    ST_COM_THREAD_PARAM ok = param(80, 1, 0, 0, 0, &x);
    ST_COM_THREAD_PARAM noFn = ok;
    noFn.start_routine = nullptr;
    // Both members are null here, so the expected message proves that start_routine is checked
    // before arg. The first case does the same for the two pointers.
    noFn.arg = nullptr;
    ST_COM_THREAD_PARAM noArg = ok;
    noArg.start_routine = noop;
    noArg.arg = nullptr;
    struct Case {
        ST_COM_THREAD *t;
        const ST_COM_THREAD_PARAM *p;
        const char *msg;
    } cases[] = {
        {nullptr, nullptr, "pstThread is null"},
        {&t, nullptr, "pstCreateParam is null"},
        {&t, &noFn, "start_routine is null"},
        {&t, &noArg, "arg is null"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        EXPECT_EQ(QV_COM_ThreadCreate(c.t, c.p), 0x8000102u) << c.msg;
        // Exactly one message shows that checking stops at the first failure.
        ASSERT_EQ(LogCapture::all().size(), 1u);
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
    }
    // Refused creations leave the handle at zero, the value that marks a thread that was never
    // started.
    EXPECT_EQ(t.tid, 0u);
}

TEST(ThreadAttr, PolicyExplicitSchedulingCoresAndClamping)
{
    int minP = sched_get_priority_min(SCHED_RR);
    int maxP = sched_get_priority_max(SCHED_RR);
    // Only supplies a non-null argument. No thread is started here, so observe never treats it as
    // a Seen.
    int x = 0;
    struct Case {
        int prio;
        uint32_t c[4];
        int expectPrio;
        // The four-core row has no end marker; the reading loop stops at n < 4 instead.
        int cpus[4]; // -1 ends; {-2} = every processor
    } cases[] = {
        {0, {0, 0, 0, 0}, minP, {-2}},
        {150, {1, 1, 0, 0}, maxP, {0, 1, -1}},
        {80, {0, 0, 1, 0}, 80, {2, -1}},
        {-5, {1, 1, 1, 1}, minP, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        ST_COM_THREAD_PARAM p = param(c.prio, c.c[0], c.c[1], c.c[2], c.c[3], &x);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        int applied = -1;
        ASSERT_EQ(QV_COM_ThreadBuildAttr(&attr, &p, &applied), 0u);
        // The applied priority is the clamped one: 150 becomes the round-robin maximum, 0 and -5
        // the minimum, and 80 passes through.
        EXPECT_EQ(applied, c.expectPrio);
        int policy = -1, inherit = -1;
        pthread_attr_getschedpolicy(&attr, &policy);
        pthread_attr_getinheritsched(&attr, &inherit);
        EXPECT_EQ(policy, SCHED_RR);
        // With inherited scheduling, the new thread would take its creator's policy and the policy
        // and priority set here would be ignored.
        EXPECT_EQ(inherit, PTHREAD_EXPLICIT_SCHED);
        struct sched_param sp = {};
        pthread_attr_getschedparam(&attr, &sp);
        EXPECT_EQ(sp.sched_priority, c.expectPrio);
        cpu_set_t set;
        CPU_ZERO(&set);
        pthread_attr_getaffinity_np(&attr, sizeof set, &set);
        if (c.cpus[0] == -2) {
            // no core flag: no core set on the attributes, every processor allowed
            EXPECT_EQ(CPU_COUNT(&set), CPU_SETSIZE) << "prio " << c.prio;
        } else {
            int n = 0;
            for (; n < 4 && c.cpus[n] >= 0; ++n)
                EXPECT_TRUE(CPU_ISSET(c.cpus[n], &set));
            // The loop proved that each expected core is set; an equal count proves that no other
            // core is.
            EXPECT_EQ(CPU_COUNT(&set), n);
        }
        pthread_attr_destroy(&attr);
    }
}

TEST(ThreadCreate, RunsRoundRobinOnItsCores)
{
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
        GTEST_SKIP() << "needs two processors";
    Seen s;
    ST_COM_THREAD t = {};
    ST_COM_THREAD_PARAM p = param(80, 1, 1, 0, 0, &s);
    ASSERT_EQ(QV_COM_ThreadCreate(&t, &p), 0u);
    // The join makes s complete and keeps it alive for as long as the thread can write to it.
    EXPECT_EQ(QV_COM_ThreadJoin(&t), 0u);
    // A successful join resets the handle to zero.
    EXPECT_EQ(t.tid, 0u);
    EXPECT_STREQ(s.name, "SCHE_zapu_0");
    // Either core is enough, since the host may allow only one of them; the loop below rules out
    // the rest.
    EXPECT_TRUE(CPU_ISSET(0, &s.cpus) || CPU_ISSET(1, &s.cpus));
    for (int n = 2; n < CPU_SETSIZE; ++n)
        EXPECT_FALSE(CPU_ISSET(n, &s.cpus)) << n;
    struct sched_param sp = {};
    if (sched_setscheduler(0, SCHED_RR, &sp) != 0 && errno == EPERM) {
        // no real-time rights here: the host fallback ran the thread
        return;
    }
    EXPECT_EQ(s.policy.load(), SCHED_RR);
    EXPECT_EQ(s.prio.load(), 80);
}

// Without real-time rights the target behaviour refuses, the host fallback runs.
TEST(ThreadCreate, WithoutRealTimeRights)
{
    for (bool fallback : {false, true}) {
        // Dropping rights cannot be undone for an ordinary user, so each setting gets its own
        // child. The global switch changed there stays unchanged in the parent too.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit rl = {0, 0};
            // Both steps are needed: a zero limit stops ordinary users from asking for real-time
            // priority, and leaving root removes the privilege that overrides the limit.
            setrlimit(RLIMIT_RTPRIO, &rl);
            if (getuid() == 0 && setuid(65534) != 0)
                _exit(10);
            g_qv_com_sched_fallback = fallback;
            LogCapture cap(4);
            Seen s;
            ST_COM_THREAD t = {};
            // No core flags, so the missing scheduling right is the one thing that can refuse this
            // request.
            ST_COM_THREAD_PARAM p = param(80, 0, 0, 0, 0, &s);
            uint32_t r = QV_COM_ThreadCreate(&t, &p);
            QV_COM_ThreadJoin(&t);
            // Error 1 is EPERM. Without the fallback it reaches the caller as 0xFFFFFFFF and the
            // thread does not run.
            if (!fallback)
                _exit(r == 0xFFFFFFFFu && LogCapture::has("pthread_create error: 1") ? 0 : 1);
            // second creation: still no second warning
            ST_COM_THREAD t2 = {};
            uint32_t r2 = QV_COM_ThreadCreate(&t2, &p);
            QV_COM_ThreadJoin(&t2);
            // The warning count covers both creations, so 1 means the second one fell back
            // silently. SCHED_OTHER shows that the thread ran with ordinary scheduling.
            bool ok = r == 0 && r2 == 0 && LogCapture::count("real-time scheduling refused") == 1 &&
                      s.policy.load() == SCHED_OTHER;
            _exit(ok ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit code to compare.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "fallback " << fallback;
    }
}

// Joining nothing counts as success, so cleanup code may join a zeroed handle without checking it
// first.
TEST(ThreadJoin, NullAndNeverStarted)
{
    EXPECT_EQ(QV_COM_ThreadJoin(nullptr), 0u);
    ST_COM_THREAD t = {};
    EXPECT_EQ(QV_COM_ThreadJoin(&t), 0u);
}

TEST(ThreadSetName, TooLong)
{
    LogCapture cap(4);
    // Linux thread names hold 15 characters plus the terminator. A name of 24 is only logged; the
    // return value is still 0, so callers cannot detect it from the result.
    EXPECT_EQ(QV_COM_ThreadSetName("a_name_of_twenty_four_ch"), 0u);
    EXPECT_TRUE(LogCapture::has("sprintf_s Failed"));
    LogCapture::clear();
    EXPECT_EQ(QV_COM_ThreadSetName("ISS_Rec_C_7"), 0u);
    EXPECT_TRUE(LogCapture::all().empty());
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    EXPECT_STREQ(name, "ISS_Rec_C_7");
}

// Nanoseconds must stay below one second. For 10 s 999999999 ns plus 1 ms the sum is 1000999999
// ns, giving 11 s 999999 ns. A sum of exactly 1000000000 must carry as well, and the largest
// timeout splits into 4294967 s and 295 ms without overflowing.
TEST(Deadline, CarriesIntoSeconds)
{
    struct Case {
        time_t sec;
        long nsec;
        uint32_t ms;
        time_t esec;
        long ensec;
    } cases[] = {
        {10, 999999999, 3000, 13, 999999999},
        {10, 999999999, 1, 11, 999999},
        {0, 500000000, 500, 1, 0},
        {5, 0, 0, 5, 0},
        {1, 1, 0xFFFFFFFFu, 1 + 4294967, 295000001},
    };
    for (const Case &c : cases) {
        struct timespec now = {c.sec, c.nsec}, d = {};
        QV_COM_DeadlineAfter(&now, c.ms, &d);
        EXPECT_EQ(d.tv_sec, c.esec) << c.ms;
        EXPECT_EQ(d.tv_nsec, c.ensec) << c.ms;
    }
}

TEST(CondWaitTime, TimesOutOnTheMonotonicClock)
{
    pthread_mutex_t m;
    ST_COM_COND c;
    QV_COM_ThreadLockInit(&m, __func__, __LINE__);
    QV_COM_ThreadCondInit(&c, __func__, __LINE__);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    // The wait releases this mutex while blocked and holds it again on return, so lock and unlock
    // stay paired around it.
    QV_LOCK(&m);
    int32_t r = QV_COM_ThreadCondWaitTime(&c, &m, 120, __func__, __LINE__);
    QV_UNLOCK(&m);
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The error number itself is returned, not -1 with errno.
    EXPECT_EQ(r, ETIMEDOUT);
    long long us = (b.tv_sec - a.tv_sec) * 1000000LL + (b.tv_nsec - a.tv_nsec) / 1000;
    // Only a lower bound is checked, because a loaded machine may wake the thread late.
    EXPECT_GE(us, 120000);
    QV_COM_ThreadCondDeinit(&c, __func__, __LINE__);
    QV_COM_ThreadLockDeinit(&m, __func__, __LINE__);
}

// State shared by the waiting test and wake; ready may be read or written only while m is held.
struct Waker {
    pthread_mutex_t m;
    ST_COM_COND c;
    bool ready = false;
};

void *wake(void *arg)
{
    Waker *w = static_cast<Waker *>(arg);
    QV_LOCK(&w->m);
    // Setting ready and signalling under the mutex leaves no gap in which the waiter could see
    // false and then miss the signal.
    w->ready = true;
    QV_COM_ThreadCondSignal(&w->c, __func__, __LINE__);
    QV_UNLOCK(&w->m);
    return nullptr;
}

TEST(CondWaitTime, WokenBySignalClearsTheFlag)
{
    Waker w;
    QV_COM_ThreadLockInit(&w.m, __func__, __LINE__);
    QV_COM_ThreadCondInit(&w.c, __func__, __LINE__);
    EXPECT_EQ(w.c.flag.load(), 0u);
    ST_COM_THREAD t = {};
    ST_COM_THREAD_PARAM p = param(60, 0, 0, 0, 0, &w);
    // Replaces observe, which would treat the Waker as a Seen.
    p.start_routine = wake;
    // Held across the creation, so wake cannot set ready until the wait releases the mutex. This
    // guarantees that the loop really waits.
    QV_LOCK(&w.m);
    ASSERT_EQ(QV_COM_ThreadCreate(&t, &p), 0u);
    int32_t r = 0;
    // Condition waits may return without a signal, so ready decides. A timeout or error makes r
    // nonzero and ends the loop.
    while (!w.ready && r == 0)
        r = QV_COM_ThreadCondWaitTime(&w.c, &w.m, 60000, __func__, __LINE__);
    EXPECT_TRUE(w.ready);
    EXPECT_EQ(w.c.flag.load(), 0u);
    QV_UNLOCK(&w.m);
    // The thread must be finished with the mutex and condition before they are destroyed below.
    QV_COM_ThreadJoin(&t);
    QV_COM_ThreadCondBroadcast(&w.c, __func__, __LINE__);
    // With nobody waiting, the broadcast leaves the flag set; above, the returning wait had
    // cleared it.
    EXPECT_EQ(w.c.flag.load(), 1u);
    QV_COM_ThreadCondDeinit(&w.c, __func__, __LINE__);
    QV_COM_ThreadLockDeinit(&w.m, __func__, __LINE__);
}

TEST(Clock, WallClockMicroseconds)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t before = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    uint64_t t = QV_COM_ThreadTimeGetUs();
    // The reference was taken first and is cut to whole microseconds, so the later reading cannot
    // be smaller unless the clock is set back. The minute of slack tolerates a slow host while
    // still catching a wrong unit or epoch.
    EXPECT_GE(t, before);
    EXPECT_LT(t - before, 60u * 1000000u);
    QV_COM_ThreadUsleep(1000);
    EXPECT_GE(QV_COM_ThreadTimeGetUs(), t + 1000);
}

} // namespace
