// The executable's definitions of the allocation functions and of the
// stand-in's calls take the place of the C library's and the media library's
// for every shared library too; they count and forward to the originals.
#include "bench_probe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ke_mpi_opx.h"
#include "ke_mpi_rsz.h"
#include "ke_mpi_zapu.h"

namespace qvbench
{

// Indexed by StandInEngine, so the order must follow the enum; the strings also become parts of
// the counter names in the reports.
const char *const kEngineName[kEngineNum] = {"zapu", "rsz", "opx"};

namespace
{

// Running totals that nothing resets; a measurement is the difference between two alloc_count()
// results.
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_frees{0};
std::atomic<uint64_t> g_allocBytes{0};
std::atomic<int32_t> g_traceLeft{0}; // allocations still to print a call stack for
std::atomic<uint64_t> g_standInAllocs[kEngineNum];
thread_local int t_standIn = -1; // engine of the stand-in call running on this thread

// While false, standin_call forwards without setting t_standIn, so allocations made inside engine
// calls count as outside ones and may be traced.
std::atomic<bool> g_split{false};
// Sixteen bytes is the Linux limit for a thread name with its terminator, the same size
// watched_slot reads back for the comparison.
char g_watchName[kWatchMax][16];
std::atomic<int> g_watchNum{0};
// Indexed by watch slot, then engine. The totals survive unwatch_threads, so a reused slot goes on
// adding to the old figures and just differences between samples mean anything.
std::atomic<uint64_t> g_watchNs[kWatchMax][kEngineNum];
std::atomic<uint64_t> g_watchCalls[kWatchMax][kEngineNum];

// Not atomic: the watch and unwatch functions are its sole users, while the timed path works from
// the slot number handed to on_pass.
uint32_t g_modelKey[kModelMax];
std::atomic<int> g_modelNum{0};
std::atomic<uint64_t> g_modelNs[kModelMax];
std::atomic<uint64_t> g_modelThreadNs[kModelMax][kWatchMax];
std::atomic<uint64_t> g_modelPasses[kModelMax];
thread_local int t_passModel = -1; // watched model of the pass running on this thread

} // namespace

} // namespace qvbench

using namespace qvbench;

#if !QV_BENCH_SANITIZED

namespace
{

// Set while a call stack is being printed, so that an allocation made by the printing itself
// cannot start another print and recurse.
thread_local bool t_tracing = false;

void count_alloc(size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_allocBytes.fetch_add(size, std::memory_order_relaxed);
    if (t_standIn >= 0) {
        g_standInAllocs[t_standIn].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A plain load first, so that with tracing off the counter is not written on each allocation
    // and does not run ever further below zero.
    if (g_traceLeft.load(std::memory_order_relaxed) <= 0 || t_tracing)
        return;
    t_tracing = true;
    // fetch_sub returns the value before the subtraction. If two threads race for the last trace,
    // one gets 1 and prints, the other gets 0 and does not; the counter ends at -1, which still
    // reads as off.
    if (g_traceLeft.fetch_sub(1, std::memory_order_relaxed) > 0) {
        void *frames[32];
        const int n = backtrace(frames, 32);
        char head[64];
        const int len = snprintf(head, sizeof head, "---- allocation of %zu bytes\n", size);
        // Written straight to the descriptor, as stdio could allocate a buffer from within malloc.
        const ssize_t written = write(STDERR_FILENO, head, len > 0 ? static_cast<size_t>(len) : 0);
        (void)written;
        // Unlike backtrace_symbols, this variant writes to the descriptor and returns no heap
        // block.
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
    }
    t_tracing = false;
}

// A power of two has a single bit set: 8 & 7 is 0, while 12 & 11 is 8. Zero would pass the bit
// test, hence the separate check.
bool power_of_two(size_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

extern "C" {

// glibc's own entry points. Calling them directly avoids a dlsym look-up here, which could itself
// allocate and come back into these functions.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
void *__libc_memalign(size_t align, size_t size);

void *malloc(size_t size) noexcept
{
    // Counted before the call, so the figure is the bytes asked for, and a request that fails is
    // counted too.
    count_alloc(size);
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size) noexcept
{
    count_alloc(n * size);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size) noexcept
{
    // A resize counts as one allocation and one free. With a null p it is an allocation alone, and
    // with size 0 on a live block a free alone.
    if (size != 0)
        count_alloc(size);
    if (p != nullptr)
        g_frees.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

void *reallocarray(void *p, size_t n, size_t size) noexcept
{
    // The product is tested by division because n * size could wrap; the size test guards the
    // division against zero. On failure p is left as it was.
    if (size != 0 && n > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    // Goes through the realloc above, which does the counting, so nothing is counted here.
    return realloc(p, n * size);
}

void free(void *p) noexcept
{
    // Freeing null releases nothing, so it is left out to keep frees comparable with allocations.
    if (p != nullptr)
        g_frees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}

void *memalign(size_t align, size_t size) noexcept
{
    // The other aligned functions all end here, so each of their requests is counted once.
    count_alloc(size);
    return __libc_memalign(align, size);
}

void *aligned_alloc(size_t align, size_t size) noexcept
{
    if (!power_of_two(align)) {
        errno = EINVAL;
        return nullptr;
    }
    return memalign(align, size);
}

int posix_memalign(void **out, size_t align, size_t size) noexcept
{
    // The alignment must also be a multiple of the pointer size: with 8-byte pointers, 4 is a
    // power of two but is refused. Errors are returned rather than put in errno, and *out stays
    // untouched.
    if (!power_of_two(align) || align % sizeof(void *) != 0)
        return EINVAL;
    void *p = memalign(align, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) noexcept
{
    return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void *pvalloc(size_t size) noexcept
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, so 8192
    // bytes.
    return memalign(page, (size + page - 1) / page * page);
}

} // extern "C"
#endif

// ---- the stand-in's calls ----

namespace
{

// CPU time of the calling thread, so time spent blocked inside an engine call does not count.
uint64_t own_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// RTLD_NEXT searches the objects after this one, so it finds the original and not the wrapper of
// the same name below. The result is null if no later object defines the name.
template <typename Fn> Fn next_fn(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using ZapuForwardFn = int32_t (*)(ZAPU_HANDLE *, const ZAPU_BLOB_S[], const ZAPU_MODEL_S *,
                                  const ZAPU_BLOB_S[], const ZAPU_FORWARD_CTRL_S *, uint32_t);
using ZapuQueryFn = int32_t (*)(uint32_t, ZAPU_HANDLE, uint32_t *, uint32_t);
using RszBeginFn = int32_t (*)(KE_RSZ_JOB *);
using RszAddFn = int32_t (*)(KE_RSZ_JOB, const KE_RSZ_TASK_S *, uint32_t);
using RszEndFn = int32_t (*)(KE_RSZ_JOB);
using OpxQueryFn = int32_t (*)(KE_OPX_HANDLE, uint32_t *, uint32_t);
using OpxDmaFn = int32_t (*)(KE_OPX_HANDLE *, const OPX_DATA_S *, const OPX_DATA_S *, const OPX_DMA_CTRL_S *,
                             uint32_t);
using OpxCscFn = int32_t (*)(KE_OPX_HANDLE *, const OPX_IMAGE_S *, const OPX_IMAGE_S *,
                             const OPX_CSC_CTRL_S *, uint32_t);
using OpxPerspFn = int32_t (*)(KE_OPX_HANDLE *, const OPX_IMAGE_S *, const OPX_RECT_S *,
                               const OPX_MEM_INFO_S *, const OPX_IMAGE_S *, const OPX_PERSP_CTRL_S *,
                               uint32_t);

// Resolved before main, so that no look-up runs in the timed frames.
const ZapuForwardFn g_zapuForward = next_fn<ZapuForwardFn>("KE_MPI_DVA_ZAPU_Forward");
const ZapuQueryFn g_zapuQuery = next_fn<ZapuQueryFn>("KE_MPI_DVA_ZAPU_Query");
const RszBeginFn g_rszBegin = next_fn<RszBeginFn>("KE_MPI_RSZ_BeginJob");
const RszAddFn g_rszAdd = next_fn<RszAddFn>("KE_MPI_RSZ_AddScaleTask");
const RszEndFn g_rszEnd = next_fn<RszEndFn>("KE_MPI_RSZ_EndJob");
const RszEndFn g_rszCancel = next_fn<RszEndFn>("KE_MPI_RSZ_CancelJob");
const OpxQueryFn g_opxQuery = next_fn<OpxQueryFn>("KE_MPI_OPX_Query");
const OpxDmaFn g_opxDma = next_fn<OpxDmaFn>("KE_MPI_OPX_DMA");
const OpxCscFn g_opxCsc = next_fn<OpxCscFn>("KE_MPI_OPX_CSC");
const OpxPerspFn g_opxPersp = next_fn<OpxPerspFn>("KE_MPI_OPX_PerspTrans");

// The user pointer carries a slot number packed by watch_model, not an address. standin_call sees
// the result if the observer runs on the thread that made the Forward call, since t_passModel is
// per thread.
void on_pass(void *user, const PLAT_ZAPU_PASS_S *)
{
    t_passModel = static_cast<int>(reinterpret_cast<intptr_t>(user));
}

// A call of the engine; `timed`: one that computes.
template <typename Call> int32_t standin_call(StandInEngine engine, bool timed, Call call)
{
    // When off, the call costs one extra load and leaves all the accounting untouched.
    if (!g_split.load(std::memory_order_relaxed))
        return call();
    // Saved and put back, not reset to -1, so that if one wrapped call leads to another on the
    // same thread, later allocations go back to the outer engine.
    const int outer = t_standIn;
    t_standIn = engine;
    // Untimed calls get no slot and so skip the clock reads, but their allocations are still
    // charged to the engine through t_standIn.
    const int slot = timed ? watched_slot() : -1;
    const bool models = engine == kZapu && timed && g_modelNum.load(std::memory_order_relaxed) > 0;
    int32_t ret;
    if (slot >= 0 || models) {
        // Cleared before each measured call; otherwise a pass of an unwatched model would be
        // charged to the model seen last on this thread.
        t_passModel = -1;
        const uint64_t t0 = own_cpu_ns();
        ret = call();
        const uint64_t dt = own_cpu_ns() - t0;
        if (slot >= 0) {
            g_watchNs[slot][engine].fetch_add(dt, std::memory_order_relaxed);
            g_watchCalls[slot][engine].fetch_add(1, std::memory_order_relaxed);
        }
        // Still -1 unless on_pass ran during the call. The time charged to the model is that of
        // the whole Forward call on this thread.
        const int m = t_passModel;
        if (models && m >= 0) {
            g_modelNs[m].fetch_add(dt, std::memory_order_relaxed);
            g_modelPasses[m].fetch_add(1, std::memory_order_relaxed);
            if (slot >= 0)
                g_modelThreadNs[m][slot].fetch_add(dt, std::memory_order_relaxed);
        }
    } else {
        ret = call();
    }
    t_standIn = outer;
    return ret;
}

} // namespace

extern "C" {

int32_t KE_MPI_DVA_ZAPU_Forward(ZAPU_HANDLE *phZapuHandle, const ZAPU_BLOB_S astSrc[],
                                const ZAPU_MODEL_S *pstModel, const ZAPU_BLOB_S astDst[],
                                const ZAPU_FORWARD_CTRL_S *pstForwardCtrl, uint32_t bInstant)
{
    return standin_call(kZapu, true, [&] {
        return g_zapuForward(phZapuHandle, astSrc, pstModel, astDst, pstForwardCtrl, bInstant);
    });
}

int32_t KE_MPI_DVA_ZAPU_Query(uint32_t enZapuId, ZAPU_HANDLE zapuHandle, uint32_t *pbFinish, uint32_t bBlock)
{
    // Untimed: a query's allocations are attributed to the engine, but its CPU time does not enter
    // the watched thread's figures.
    return standin_call(kZapu, false, [&] { return g_zapuQuery(enZapuId, zapuHandle, pbFinish, bBlock); });
}

int32_t KE_MPI_RSZ_BeginJob(KE_RSZ_JOB *phJob)
{
    return standin_call(kRsz, false, [&] { return g_rszBegin(phJob); });
}

int32_t KE_MPI_RSZ_AddScaleTask(KE_RSZ_JOB hJob, const KE_RSZ_TASK_S *pstTask, uint32_t enCoefMode)
{
    return standin_call(kRsz, false, [&] { return g_rszAdd(hJob, pstTask, enCoefMode); });
}

int32_t KE_MPI_RSZ_CancelJob(KE_RSZ_JOB hJob)
{
    return standin_call(kRsz, false, [&] { return g_rszCancel(hJob); });
}

int32_t KE_MPI_OPX_Query(KE_OPX_HANDLE hHandle, uint32_t *pbFinish, uint32_t bBlock)
{
    return standin_call(kOpx, false, [&] { return g_opxQuery(hHandle, pbFinish, bBlock); });
}

int32_t KE_MPI_RSZ_EndJob(KE_RSZ_JOB hJob)
{
    // The one timed call of a job; beginning, adding tasks and cancelling are passed as untimed.
    return standin_call(kRsz, true, [&] { return g_rszEnd(hJob); });
}

int32_t KE_MPI_OPX_DMA(KE_OPX_HANDLE *phHandle, const OPX_DATA_S *pstSrc, const OPX_DATA_S *pstDst,
                       const OPX_DMA_CTRL_S *pstCtrl, uint32_t bInstant)
{
    return standin_call(kOpx, true, [&] { return g_opxDma(phHandle, pstSrc, pstDst, pstCtrl, bInstant); });
}

int32_t KE_MPI_OPX_CSC(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstDst,
                       const OPX_CSC_CTRL_S *pstCtrl, uint32_t bInstant)
{
    return standin_call(kOpx, true, [&] { return g_opxCsc(phHandle, pstSrc, pstDst, pstCtrl, bInstant); });
}

int32_t KE_MPI_OPX_PerspTrans(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_RECT_S *pastRoi,
                              const OPX_MEM_INFO_S *pstPointPairs, const OPX_IMAGE_S *pstDst,
                              const OPX_PERSP_CTRL_S *pstCtrl, uint32_t bInstant)
{
    return standin_call(kOpx, true, [&] {
        return g_opxPersp(phHandle, pstSrc, pastRoi, pstPointPairs, pstDst, pstCtrl, bInstant);
    });
}

} // extern "C"

namespace qvbench
{

// Each counter is loaded on its own, so the values may be slightly apart from one another while
// other threads allocate.
AllocCount alloc_count()
{
    AllocCount c;
    c.allocs = g_allocs.load();
    c.frees = g_frees.load();
    c.bytes = g_allocBytes.load();
    for (int e = 0; e < kEngineNum; ++e)
        c.standIn[e] = g_standInAllocs[e].load();
    return c;
}

// Replaces what is left of an earlier request rather than adding to it.
void trace_allocs(int32_t n)
{
    g_traceLeft.store(n);
}

// Does not start the tracing; the caller hands the result to trace_allocs. Text that is not a
// number gives 0, which means off.
int32_t trace_request(const char *env)
{
    const char *v = getenv(env);
    if (v == nullptr)
        return 0;
    void *frames[4];
    backtrace(frames, 4); // loads the unwinder before the timed frames
    return atoi(v);
}

void split_standin(bool on)
{
    g_split.store(on);
}

// A name already watched gives back its slot, so repeated calls are harmless. The search and the
// append are not locked together, so register from one thread at a time.
int watch_thread(const char *name)
{
    const int n = g_watchNum.load();
    for (int i = 0; i < n; ++i) {
        if (strcmp(g_watchName[i], name) == 0)
            return i;
    }
    if (n >= kWatchMax)
        return -1;
    snprintf(g_watchName[n], sizeof g_watchName[n], "%s", name);
    // Raised after the name is in place: watched_slot loads the count with acquire order and so
    // sees every name below it complete.
    g_watchNum.store(n + 1);
    return n;
}

void unwatch_threads()
{
    // Dropping the count is enough to stop matching; the names are overwritten by later
    // registrations and the slot totals stay.
    g_watchNum.store(0);
}

uint64_t watched_standin_ns(int slot)
{
    // Checked against the capacity, not the current count, so a slot can still be read after
    // unwatch_threads, and the -1 of a full table gives 0.
    if (slot < 0 || slot >= kWatchMax)
        return 0;
    uint64_t ns = 0;
    for (const std::atomic<uint64_t> &e : g_watchNs[slot])
        ns += e.load(std::memory_order_relaxed);
    return ns;
}

// Looks the name up afresh on each call, so renaming or unwatching takes effect at the next engine
// call. Threads that share a name share a slot, and their times add up.
int watched_slot()
{
    const int n = g_watchNum.load(std::memory_order_acquire);
    // Spares the name look-up when nothing is watched.
    if (n == 0)
        return -1;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return -1;
    for (int i = 0; i < n; ++i) {
        if (strcmp(name, g_watchName[i]) == 0)
            return i;
    }
    return -1;
}

int watch_model(uint32_t key)
{
    const int n = g_modelNum.load();
    for (int i = 0; i < n; ++i) {
        if (g_modelKey[i] == key)
            return i;
    }
    if (n >= kModelMax)
        return -1;
    g_modelKey[n] = key;
    // The observer receives the slot as its user pointer, which on_pass turns back into the index
    // of the g_model arrays.
    PLAT_TEST_ZapuObserve(key, on_pass, reinterpret_cast<void *>(static_cast<intptr_t>(n)));
    g_modelNum.store(n + 1);
    return n;
}

void unwatch_models()
{
    const int n = g_modelNum.load();
    // Cleared first so that standin_call stops timing models before the observers are removed one
    // by one; n keeps the old count for that loop.
    g_modelNum.store(0);
    for (int i = 0; i < n; ++i)
        PLAT_TEST_ZapuObserve(g_modelKey[i], nullptr, nullptr);
}

// Copies every slot, in use or not, so two results can be subtracted without knowing which slots
// were watched.
StandInCount standin_count()
{
    StandInCount c;
    for (int s = 0; s < kWatchMax; ++s) {
        for (int e = 0; e < kEngineNum; ++e) {
            c.ns[s][e] = g_watchNs[s][e].load();
            c.calls[s][e] = g_watchCalls[s][e].load();
        }
    }
    for (int m = 0; m < kModelMax; ++m) {
        c.modelNs[m] = g_modelNs[m].load();
        c.modelPasses[m] = g_modelPasses[m].load();
        for (int s = 0; s < kWatchMax; ++s)
            c.modelThreadNs[m][s] = g_modelThreadNs[m][s].load();
    }
    return c;
}

// ---- clocks ----

uint64_t cpu_ns(clockid_t clock)
{
    // Zeroed so that a clock that cannot be read, such as that of a thread that has ended, gives 0
    // rather than garbage.
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t thread_ns()
{
    return cpu_ns(CLOCK_THREAD_CPUTIME_ID);
}

uint64_t process_ns()
{
    return cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
}

uint64_t wall_ns()
{
    // The steady clock does not step when the system time is set, so differences stay valid; its
    // epoch is arbitrary, so a single value has no meaning.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

clockid_t thread_clock(long tid)
{
    // The Linux encoding of a CPU clock id: the inverted thread id above three flag bits, where 6
    // selects a thread's scheduler clock. For tid 100, ~100 is -101, shifted it is -808, and with
    // the flags -802.
    return static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6u);
}

Ticks machine_ticks()
{
    Ticks t;
    char buf[512];
    // Raw calls and a stack buffer keep stdio's heap buffer out of the allocation counts. If the
    // read fails, both fields stay 0.
    const int fd = open("/proc/stat", O_RDONLY);
    if (fd < 0)
        return t;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    // The trailing space selects the line that sums all processors, as those of single ones start
    // with "cpu0", "cpu1" and so on.
    if (n <= 0 || strncmp(buf, "cpu ", 4) != 0)
        return t;
    buf[n] = '\0';
    // user nice system idle iowait irq softirq steal
    char *p = buf + 4;
    // For "cpu 100 0 50 800 20 0 5 3", busy is 100 + 0 + 50 + 0 + 5 = 155 and steal is 3; idle and
    // iowait are skipped. Guest time, further on, is left unread since the kernel already includes
    // it in user. A missing field reads as 0.
    for (int field = 0; field < 8; ++field) {
        const uint64_t v = strtoull(p, &p, 10);
        if (field == 7)
            t.steal = v;
        else if (field != 3 && field != 4)
            t.busy += v;
    }
    return t;
}

std::vector<Thread> other_threads()
{
    std::vector<Thread> out;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return out;
    // On Linux the main thread's kernel id equals the process id, so the thread left out is the
    // calling one when this runs on the main thread.
    const long self = static_cast<long>(getpid());
    while (const dirent *e = readdir(d)) {
        const long tid = atol(e->d_name);
        // atol gives 0 for the "." and ".." entries, which drops them here.
        if (tid <= 0 || tid == self)
            continue;
        // Stays as the name if the thread ends before its comm file can be read.
        char name[64] = "thread";
        const std::string path = "/proc/self/task/" + std::string(e->d_name) + "/comm";
        if (FILE *f = fopen(path.c_str(), "r")) {
            if (fgets(name, sizeof name, f) != nullptr)
                name[strcspn(name, "\n")] = '\0';
            fclose(f);
        }
        out.push_back({name, thread_clock(tid)});
    }
    closedir(d);
    return out;
}

int thread_index(const std::vector<Thread> &threads, const char *name)
{
    // Stops at kMaxThreads as the samples do, so an index returned here is valid for
    // Sample::threadNs. With equal names the first wins.
    for (size_t i = 0; i < threads.size() && i < kMaxThreads; ++i) {
        if (threads[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

// ---- snapshots ----

namespace
{

uint64_t us_of(const timeval &t)
{
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
}

} // namespace

// threadNs is matched to the threads by position alone, so both samples of a pair need the same,
// unchanged vector.
void Sample::clocks(const std::vector<Thread> &threads)
{
    for (size_t i = 0; i < threads.size() && i < kMaxThreads; ++i)
        threadNs[i] = cpu_ns(threads[i].clock);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    sysUs = us_of(u.ru_stime);
    switches = static_cast<uint64_t>(u.ru_nvcsw + u.ru_nivcsw);
    // Opens and reads a file, so it comes before the wall and process clocks; in an opening sample
    // its cost then falls outside the measured span.
    machine = machine_ticks();
    wallNs = wall_ns();
    processNs = process_ns();
}

// Take it before clocks() in the opening sample and after it in the closing one, so that its own
// work is not measured. Both samples need the same passKey, or the difference compares two models.
void Sample::counts(uint32_t passKey)
{
    alloc = alloc_count();
    cmbAllocs = PLAT_TEST_CmbAllocCount();
    cmbFrees = PLAT_TEST_CmbFreeCount();
    cmbFlushes = PLAT_TEST_CmbFlushCount();
    zapuNs = PLAT_TEST_ZapuCpuNs();
    zapuPasses = PLAT_TEST_ZapuPassCount(passKey);
    rszNs = PLAT_TEST_RszCpuNs();
    rszTasks = PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN);
    rszJobs = PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ENDED);
    for (int op = 0; op < PLAT_OPX_OP_NUM; ++op) {
        opxNs[op] = PLAT_TEST_OpxCpuNs(static_cast<PLAT_OPX_OP_E>(op));
        opxCalls[op] = PLAT_TEST_OpxCalls(static_cast<PLAT_OPX_OP_E>(op));
    }
    standIn = standin_count();
}

double per(double v, double n)
{
    // Runs without passes, tasks or copies are normal, and report 0 rather than a NaN or infinity.
    return n == 0 ? 0.0 : v / n;
}

double us(uint64_t ns)
{
    return static_cast<double>(ns) / 1000.0;
}

// The differences are unsigned, so a must be the earlier sample, or they wrap to huge values.
double report_process(benchmark::State &state, const std::vector<Thread> &threads, const Sample &a,
                      const Sample &b, uint64_t harnessNs)
{
    const double frames = static_cast<double>(state.iterations());
    const auto d = [](uint64_t x, uint64_t y) { return static_cast<double>(y - x); };
    auto &c = state.counters;

    uint64_t opxNs = 0;
    for (int op = 0; op < PLAT_OPX_OP_NUM; ++op)
        opxNs += b.opxNs[op] - a.opxNs[op];
    // Already part of opxNs, so it must not be added again in standInNs; it is kept apart for the
    // per-copy figures.
    const uint64_t dmaNs = b.opxNs[PLAT_OPX_DMA] - a.opxNs[PLAT_OPX_DMA];
    const uint64_t zapuNs = b.zapuNs - a.zapuNs;
    const uint64_t rszNs = b.rszNs - a.rszNs;
    const uint64_t standInNs = zapuNs + rszNs + opxNs;
    const uint64_t processNs = b.processNs - a.processNs;
    const double libUs = per(us(processNs) - us(standInNs) - us(harnessNs), frames);

    c["wall_us"] = per(us(b.wallNs - a.wallNs), frames);
    c["process_cpu_us"] = per(us(processNs), frames);
    c["process_sys_us"] = per(d(a.sysUs, b.sysUs), frames); // the kernel's share as getrusage splits it
    c["ctx_switches"] = per(d(a.switches, b.switches), frames);
    // Of the machine's busy time over the frames, the share its host took
    // away: above a few percent the times above are not the library's alone.
    const double steal = d(a.machine.steal, b.machine.steal);
    // With 3 stolen and 97 busy ticks this is 3 percent; if no tick passed, per() makes it 0.
    c["host_steal_pct"] = 100.0 * per(steal, steal + d(a.machine.busy, b.machine.busy));
    c["standin_cpu_us"] = per(us(standInNs), frames);
    c["harness_cpu_us"] = per(us(harnessNs), frames);
    c["lib_cpu_us"] = libUs;
    for (size_t i = 0; i < threads.size() && i < kMaxThreads; ++i)
        c["thread_" + threads[i].name + "_us"] = per(us(b.threadNs[i] - a.threadNs[i]), frames);

    const double passes = d(a.zapuPasses, b.zapuPasses);
    c["zapu_passes"] = per(passes, frames);
    c["zapu_us_per_pass"] = per(us(zapuNs), passes);
    c["zapu_us"] = per(us(zapuNs), frames);
    const double tasks = d(a.rszTasks, b.rszTasks);
    c["rsz_jobs"] = per(d(a.rszJobs, b.rszJobs), frames);
    c["rsz_tasks"] = per(tasks, frames);
    c["rsz_us_per_task"] = per(us(rszNs), tasks);
    c["rsz_us"] = per(us(rszNs), frames);
    const double dma = d(a.opxCalls[PLAT_OPX_DMA], b.opxCalls[PLAT_OPX_DMA]);
    c["dma"] = per(dma, frames);
    c["dma_us_per_copy"] = per(us(dmaNs), dma);
    c["dma_us"] = per(us(dmaNs), frames);
    double other = 0;
    for (int op = 0; op < PLAT_OPX_OP_NUM; ++op) {
        if (op != PLAT_OPX_DMA && op != PLAT_OPX_QUERY)
            other += d(a.opxCalls[op], b.opxCalls[op]);
    }
    c["opx_other"] = per(other, frames);
    // All the engine's time but that of DMA, so the time of queries is in it, although the count
    // above leaves them out.
    c["opx_other_us"] = per(us(opxNs - dmaNs), frames);

    // Under a sanitizer the allocation functions above are not compiled in, so the counters would
    // be a misleading 0.
    if (kCountAllocs) {
        c["allocs"] = per(d(a.alloc.allocs, b.alloc.allocs), frames);
        c["frees"] = per(d(a.alloc.frees, b.alloc.frees), frames);
        c["alloc_bytes"] = per(d(a.alloc.bytes, b.alloc.bytes), frames);
    }
    c["cmb_allocs"] = per(d(a.cmbAllocs, b.cmbAllocs), frames);
    c["cmb_frees"] = per(d(a.cmbFrees, b.cmbFrees), frames);
    c["cmb_flushes"] = per(d(a.cmbFlushes, b.cmbFlushes), frames);
    return libUs;
}

// The counters are averages per node, but the sum returned is the undivided total in nanoseconds:
// 6000 ns over 3 nodes reports 2 us and returns 6000 for that engine.
uint64_t report_watched(benchmark::State &state, const std::string &prefix, int slot, const Sample &a,
                        const Sample &b, double nodes)
{
    if (slot < 0 || slot >= kWatchMax)
        return 0;
    auto &c = state.counters;
    uint64_t standInNs = 0;
    for (int e = 0; e < kEngineNum; ++e) {
        const uint64_t ns = b.standIn.ns[slot][e] - a.standIn.ns[slot][e];
        standInNs += ns;
        c[prefix + "_" + kEngineName[e] + "_calls"] =
            per(static_cast<double>(b.standIn.calls[slot][e] - a.standIn.calls[slot][e]), nodes);
        c[prefix + "_" + kEngineName[e] + "_us"] = per(us(ns), nodes);
    }
    return standInNs;
}

void report_standin_allocs(benchmark::State &state, const Sample &a, const Sample &b)
{
    if (!kCountAllocs)
        return;
    auto &c = state.counters;
    const double frames = static_cast<double>(state.iterations());
    double inside = 0;
    for (int e = 0; e < kEngineNum; ++e) {
        const double n = static_cast<double>(b.alloc.standIn[e] - a.alloc.standIn[e]);
        inside += n;
        c[std::string("allocs_in_") + kEngineName[e]] = per(n, frames);
    }
    // Allocations outside the stand-in's calls: the library's and the harness's.
    c["allocs_outside_standin"] = per(static_cast<double>(b.alloc.allocs - a.alloc.allocs) - inside, frames);
}

void NodeClock::node(uint64_t t0, uint64_t standInNs)
{
    if (markCpuNs != 0) {
        const uint64_t n = t0 - markCpuNs;
        const uint64_t lib = n - (standInNs - markStandInNs);
        maxNodeNs = std::max(maxNodeNs, n);
        maxNodeLibNs = std::max(maxNodeLibNs, lib);
        // Kept within the reserved space so that recording never reallocates during timed nodes.
        // Past that, totals and maxima still grow, but the quantiles cover the first nodes alone.
        if (libNs.size() < libNs.capacity())
            libNs.push_back(lib);
        ++nodes;
        nodeNs += n;
        nodeLibNs += lib;
    }
    markStandInNs = standInNs;
}

// Leaves both marks as they are, so a node already under way is counted by the next node() call.
// Swapping in a new vector releases the old samples and reserves room for n.
void NodeClock::start(size_t n)
{
    std::vector<uint64_t> v;
    v.reserve(n);
    libNs.swap(v);
    nodes = nodeNs = nodeLibNs = maxNodeNs = maxNodeLibNs = 0;
}

double NodeClock::quantile_us(double q) const
{
    if (libNs.empty())
        return 0.0;
    // A copy, because nth_element reorders its input and the samples must stay as recorded.
    std::vector<uint64_t> v = libNs;
    // With 4 samples, q = 0.5 gives index 2, the third smallest; q = 1 would give 4 and is capped
    // at 3. q must not be negative.
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]) / 1000.0;
}

void report_nodes(benchmark::State &state, const std::string &prefix, const NodeClock &n)
{
    auto &c = state.counters;
    const double nodes = static_cast<double>(n.nodes);
    c[prefix + "_nodes_timed"] = nodes;
    c[prefix + "_node_cpu_us"] = per(us(n.nodeNs), nodes);
    c[prefix + "_node_lib_us"] = per(us(n.nodeLibNs), nodes);
    c[prefix + "_max_node_cpu_us"] = us(n.maxNodeNs);
    c[prefix + "_max_node_lib_us"] = us(n.maxNodeLibNs);
    c[prefix + "_p50_node_lib_us"] = n.quantile_us(0.5);
    c[prefix + "_p99_node_lib_us"] = n.quantile_us(0.99);
}

} // namespace qvbench
