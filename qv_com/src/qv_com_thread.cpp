/*
 * Wraps pthread mutexes, condition variables and threads, plus naming, time and sleep helpers.
 * Thread creation builds round-robin attributes with a clamped priority and optional core set,
 * then starts the thread; if the system refuses and the fallback switch is on, it tries once more
 * with inherited scheduling. A successful create leaves the attributes alive until the join
 * destroys them. Timed waits depend on the condition variable having been set up here, because
 * both sides must use the monotonic clock.
 */
#include "qv_com_thread.h"

#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

#ifndef QV_HOST_SCHED_FALLBACK
#define QV_HOST_SCHED_FALLBACK 0
#endif

// The build setting only gives the starting value; the switch is read again whenever a thread
// creation is refused.
std::atomic<bool> g_qv_com_sched_fallback{QV_HOST_SCHED_FALLBACK != 0};

namespace {

std::atomic<bool> g_fallbackWarned{false};

// Flag n selects core n: non-zero uiCore1 and uiCore3 give cores 1 and 3. With no flag set, any
// stays false and callers leave the affinity alone.
void core_set(const ST_COM_THREAD_PARAM *param, cpu_set_t *set, bool *any)
{
    const uint32_t flags[4] = {param->uiCore0, param->uiCore1, param->uiCore2, param->uiCore3};
    CPU_ZERO(set);
    *any = false;
    for (int n = 0; n < 4; ++n) {
        if (flags[n] != 0) {
            CPU_SET(n, set);
            *any = true;
        }
    }
}

// Second try on a host without real-time rights: inherited scheduling, and
// the core set only where the process may use those cores.
int create_inherited(ST_COM_THREAD *thread, const ST_COM_THREAD_PARAM *param)
{
    // exchange returns the old value, so the warning appears once per process even when several
    // threads get here together.
    if (!g_fallbackWarned.exchange(true))
        QV_LOGW("real-time scheduling refused, threads use inherited scheduling\n");
    // The attributes still hold the refused policy, priority and cores, so they are rebuilt from
    // defaults.
    pthread_attr_destroy(&thread->attr);
    pthread_attr_init(&thread->attr);
    pthread_attr_setinheritsched(&thread->attr, PTHREAD_INHERIT_SCHED);
    cpu_set_t want;
    bool any = false;
    core_set(param, &want, &any);
    cpu_set_t allowed;
    if (any && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpu_set_t both;
        CPU_AND(&both, &want, &allowed);
        // All or nothing: wanting cores 0 and 3 where only 0 and 1 are allowed leaves an
        // intersection of core 0, so no affinity is set.
        if (CPU_EQUAL(&both, &want))
            pthread_attr_setaffinity_np(&thread->attr, sizeof want, &want);
    }
    return pthread_create(&thread->tid, &thread->attr, param->start_routine, param->arg);
}

} // namespace

void QV_COM_ThreadLockInit(pthread_mutex_t *mutex, const char *, int32_t)
{
    pthread_mutex_init(mutex, nullptr);
}

void QV_COM_ThreadLockDeinit(pthread_mutex_t *mutex, const char *, int32_t)
{
    pthread_mutex_destroy(mutex);
}

void QV_COM_ThreadLock(pthread_mutex_t *mutex, const char *, int32_t)
{
    pthread_mutex_lock(mutex);
}

void QV_COM_ThreadUnlock(pthread_mutex_t *mutex, const char *, int32_t)
{
    pthread_mutex_unlock(mutex);
}

void QV_COM_ThreadCondInit(ST_COM_COND *cond, const char *, int32_t)
{
    cond->flag.store(0, std::memory_order_relaxed);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock read in QV_COM_ThreadCondWaitTime, since the deadline is an absolute
    // time on it. Changes to the wall clock then do not stretch or shorten a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond->cond, &attr);
    pthread_condattr_destroy(&attr);
}

void QV_COM_ThreadCondDeinit(ST_COM_COND *cond, const char *, int32_t)
{
    pthread_cond_destroy(&cond->cond);
}

void QV_COM_ThreadCondWait(ST_COM_COND *cond, pthread_mutex_t *mutex, const char *, int32_t)
{
    // The caller must hold the mutex; it is released while waiting and held again on return.
    pthread_cond_wait(&cond->cond, mutex);
    cond->flag.store(0, std::memory_order_relaxed);
}

void QV_COM_DeadlineAfter(const struct timespec *now, uint32_t ms, struct timespec *deadline)
{
    // The sum is taken in 64 bits and then split, so tv_nsec stays below one second: 10 s
    // 900000000 ns plus 1500 ms gives 12 s 400000000 ns.
    uint64_t nsec = static_cast<uint64_t>(now->tv_nsec) + static_cast<uint64_t>(ms) * 1000000ull;
    deadline->tv_sec = now->tv_sec + static_cast<time_t>(nsec / 1000000000ull);
    deadline->tv_nsec = static_cast<long>(nsec % 1000000000ull);
}

int32_t QV_COM_ThreadCondWaitTime(ST_COM_COND *cond, pthread_mutex_t *mutex, uint32_t ms, const char *,
                                  int32_t)
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        QV_LOGE("Error info: get time failed");
        return -1;
    }
    struct timespec deadline;
    QV_COM_DeadlineAfter(&now, ms, &deadline);
    // The result is 0 when woken, or a positive error code such as ETIMEDOUT; -1 is kept for a
    // failed clock read. The flag is cleared in either case.
    int ret = pthread_cond_timedwait(&cond->cond, mutex, &deadline);
    cond->flag.store(0, std::memory_order_relaxed);
    return ret;
}

void QV_COM_ThreadCondSignal(ST_COM_COND *cond, const char *, int32_t)
{
    cond->flag.store(1, std::memory_order_relaxed);
    pthread_cond_signal(&cond->cond);
}

void QV_COM_ThreadCondBroadcast(ST_COM_COND *cond, const char *, int32_t)
{
    cond->flag.store(1, std::memory_order_relaxed);
    pthread_cond_broadcast(&cond->cond);
}

uint32_t QV_COM_ThreadBuildAttr(pthread_attr_t *attr, const ST_COM_THREAD_PARAM *param, int32_t *priority)
{
    int minPrio = sched_get_priority_min(SCHED_RR);
    int maxPrio = sched_get_priority_max(SCHED_RR);
    // The policy goes in before the priority, because glibc checks a priority against the policy
    // already held in the attributes.
    int ret = pthread_attr_setschedpolicy(attr, SCHED_RR);
    if (ret != 0) {
        QV_LOGE("pthread_attr_setschedpolicy error: %d", ret);
        return QV_ERR_THREAD_CREATE;
    }
    // Without explicit scheduling, the new thread would inherit its creator's policy and ignore
    // the values set here.
    pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED);

    cpu_set_t set;
    bool any = false;
    core_set(param, &set, &any);
    if (any) {
        ret = pthread_attr_setaffinity_np(attr, sizeof set, &set);
        if (ret != 0) {
            QV_LOGE("pthread_attr_setaffinity_np error: %d", ret);
            return QV_ERR_THREAD_CREATE;
        }
    }

    int prio = param->iPriority;
    // Out-of-range priorities are clamped, not refused: with Linux's range of 1 to 99, 150 becomes
    // 99 and 0 becomes 1.
    if (prio < minPrio)
        prio = minPrio;
    if (prio > maxPrio)
        prio = maxPrio;
    struct sched_param sp = {};
    sp.sched_priority = prio;
    ret = pthread_attr_setschedparam(attr, &sp);
    if (ret != 0) {
        QV_LOGE("pthread_attr_setschedparam error: %d", ret);
        return QV_ERR_THREAD_CREATE;
    }
    if (priority != nullptr)
        *priority = prio;
    return 0;
}

uint32_t QV_COM_ThreadCreate(ST_COM_THREAD *thread, const ST_COM_THREAD_PARAM *param)
{
    if (thread == nullptr) {
        QV_LOGE("pstThread is null");
        return QV_ERR_THREAD_PARAM;
    }
    if (param == nullptr) {
        QV_LOGE("pstCreateParam is null");
        return QV_ERR_THREAD_PARAM;
    }
    if (param->start_routine == nullptr) {
        QV_LOGE("start_routine is null");
        return QV_ERR_THREAD_PARAM;
    }
    // A null arg is refused too, so a routine that needs no argument must still be given some
    // pointer.
    if (param->arg == nullptr) {
        QV_LOGE("arg is null");
        return QV_ERR_THREAD_PARAM;
    }

    pthread_attr_init(&thread->attr);
    uint32_t code = QV_COM_ThreadBuildAttr(&thread->attr, param, nullptr);
    if (code != 0) {
        pthread_attr_destroy(&thread->attr);
        return code;
    }
    int ret = pthread_create(&thread->tid, &thread->attr, param->start_routine, param->arg);
    // EPERM means the real-time policy was refused; EINVAL can come from attributes the host
    // cannot satisfy, such as a missing core. Other errors are not retried.
    if ((ret == EPERM || ret == EINVAL) && g_qv_com_sched_fallback.load(std::memory_order_relaxed))
        ret = create_inherited(thread, param);
    if (ret != 0) {
        QV_LOGE("pthread_create error: %d", ret);
        pthread_attr_destroy(&thread->attr);
        // Zero marks the absence of a thread, so a later join returns at once.
        thread->tid = 0;
        return QV_ERR_THREAD_CREATE;
    }
    return 0;
}

uint32_t QV_COM_ThreadSetName(const char *name)
{
    char buf[24];
    if (sprintf_s(buf, sizeof buf, "%s", name != nullptr ? name : "") < 0) {
        QV_LOGE("sprintf_s Failed");
        return 0;
    }
    // Names the calling thread, so this must run inside the thread to be named. Linux keeps the
    // first 15 characters.
    prctl(PR_SET_NAME, buf, 0, 0, 0);
    return 0;
}

uint32_t QV_COM_ThreadJoin(ST_COM_THREAD *thread)
{
    // The tid is zeroed after joining, so a second call does nothing.
    if (thread == nullptr || thread->tid == 0)
        return 0;
    pthread_join(thread->tid, nullptr);
    pthread_attr_destroy(&thread->attr);
    thread->tid = 0;
    return 0;
}

uint64_t QV_COM_ThreadTimeGetUs(void)
{
    struct timespec ts;
    // Wall-clock time, which can jump when the clock is set; it is not comparable with the
    // monotonic deadlines above.
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000ull;
}

void QV_COM_ThreadUsleep(uint32_t us)
{
    struct timespec ts;
    ts.tv_sec = us / 1000000u;
    ts.tv_nsec = static_cast<long>(us % 1000000u) * 1000;
    // nanosleep writes the unslept remainder back into ts, so a signal resumes the sleep instead
    // of restarting it. 2500000 us starts as 2 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
