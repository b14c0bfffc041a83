// Threads, locks, conditions, clocks and sleeps.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

typedef struct {
    pthread_t tid;        // 0 while no thread was started
    pthread_attr_t attr;  // kept until QV_COM_ThreadJoin
} ST_COM_THREAD;

typedef void *(*QV_COM_THREAD_FXN)(void *arg);

typedef struct {
    int32_t iPriority;
    uint32_t uiCore0;
    uint32_t uiCore1;
    uint32_t uiCore2;
    uint32_t uiCore3;
    QV_COM_THREAD_FXN start_routine;
    void *arg;
} ST_COM_THREAD_PARAM;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ST_COM_THREAD_PARAM) == 28, "ST_COM_THREAD_PARAM size");
#endif

typedef struct {
    std::atomic<uint32_t> flag; // 1 after signal or broadcast, 0 after every wait
    pthread_cond_t cond;        // on the monotonic clock
} ST_COM_COND;

void QV_COM_ThreadLockInit(pthread_mutex_t *mutex, const char *caller, int32_t line);
void QV_COM_ThreadLockDeinit(pthread_mutex_t *mutex, const char *caller, int32_t line);
void QV_COM_ThreadLock(pthread_mutex_t *mutex, const char *caller, int32_t line);
void QV_COM_ThreadUnlock(pthread_mutex_t *mutex, const char *caller, int32_t line);
void QV_COM_ThreadCondInit(ST_COM_COND *cond, const char *caller, int32_t line);
void QV_COM_ThreadCondDeinit(ST_COM_COND *cond, const char *caller, int32_t line);
void QV_COM_ThreadCondWait(ST_COM_COND *cond, pthread_mutex_t *mutex, const char *caller, int32_t line);
int32_t QV_COM_ThreadCondWaitTime(ST_COM_COND *cond, pthread_mutex_t *mutex, uint32_t ms, const char *caller,
                                  int32_t line);
void QV_COM_ThreadCondSignal(ST_COM_COND *cond, const char *caller, int32_t line);
void QV_COM_ThreadCondBroadcast(ST_COM_COND *cond, const char *caller, int32_t line);

// Deadline ms milliseconds after now, with the carry into seconds.
void QV_COM_DeadlineAfter(const struct timespec *now, uint32_t ms, struct timespec *deadline);

uint32_t QV_COM_ThreadCreate(ST_COM_THREAD *thread, const ST_COM_THREAD_PARAM *param);
uint32_t QV_COM_ThreadSetName(const char *name);
uint32_t QV_COM_ThreadJoin(ST_COM_THREAD *thread);
uint64_t QV_COM_ThreadTimeGetUs(void);
void QV_COM_ThreadUsleep(uint32_t us);

// Fills attr (already initialised) with round-robin policy, explicit
// scheduling, the core set of the flags and the clamped priority.
// Returns 0 or QV_ERR_THREAD_CREATE; *priority gets the priority applied.
uint32_t QV_COM_ThreadBuildAttr(pthread_attr_t *attr, const ST_COM_THREAD_PARAM *param, int32_t *priority);

// Host builds: when real-time scheduling is refused, start the thread with
// inherited scheduling (one WARN per process). Off on the target.
extern std::atomic<bool> g_qv_com_sched_fallback;

#define QV_LOCK(m) QV_COM_ThreadLock((m), __func__, __LINE__)
#define QV_UNLOCK(m) QV_COM_ThreadUnlock((m), __func__, __LINE__)
