// Probes shared by the channel benchmarks: whole-process heap allocations
// (with optional call stacks), the stand-in's calls wrapped and accounted by
// engine and by watched thread, per-model pass times, clocks, the threads of
// the process, counter snapshots and the process-wide report.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat_test.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_BENCH_SANITIZED 1
#endif
#endif
#ifndef QV_BENCH_SANITIZED
#define QV_BENCH_SANITIZED 0
#endif

namespace qvbench
{

// Under a sanitizer, which brings its own allocator, nothing is counted.
constexpr bool kCountAllocs = QV_BENCH_SANITIZED == 0;

enum StandInEngine { kZapu, kRsz, kOpx, kEngineNum };
extern const char *const kEngineName[kEngineNum]; // "zapu", "rsz", "opx"

constexpr int kWatchMax = 4;  // threads whose stand-in calls are timed
constexpr int kModelMax = 16; // models whose passes are timed
constexpr size_t kMaxThreads = 16;

// ---- heap allocations ----

struct AllocCount {
    uint64_t allocs = 0;
    uint64_t frees = 0;
    uint64_t bytes = 0;
    uint64_t standIn[kEngineNum] = {}; // made inside the stand-in's calls while split
};
AllocCount alloc_count();
// Prints the call stacks of the next n allocations made outside the
// stand-in's calls (0: off).
void trace_allocs(int32_t n);
// The n of the environment variable (0 when unset), with the unwinder loaded
// so that it allocates nothing later.
int32_t trace_request(const char *env);

// ---- the stand-in's calls ----

// While on, the heap allocations inside the stand-in's calls are counted
// apart by engine, the computing calls on the watched threads are timed by
// engine, and the passes of the watched models are timed.
void split_standin(bool on);
struct SplitStandIn {
    explicit SplitStandIn(bool on)
    {
        split_standin(on);
    }
    ~SplitStandIn()
    {
        split_standin(false);
    }
    SplitStandIn(const SplitStandIn &) = delete;
    SplitStandIn &operator=(const SplitStandIn &) = delete;
};

// Watches the thread of that name; its slot, or -1 when full. Before the
// threads start, or between runs.
int watch_thread(const char *name);
void unwatch_threads();
// Stand-in time of the computing calls made on the watched thread so far
// (0 for no slot).
uint64_t watched_standin_ns(int slot);
// The calling thread's watch slot, or -1.
int watched_slot();

// Times each pass of the model by its key; its slot, or -1 when full. The
// engine's observer of the key is taken.
int watch_model(uint32_t key);
void unwatch_models();

struct StandInCount {
    uint64_t ns[kWatchMax][kEngineNum] = {};
    uint64_t calls[kWatchMax][kEngineNum] = {};
    uint64_t modelNs[kModelMax] = {};                  // the model's passes, any thread
    uint64_t modelThreadNs[kModelMax][kWatchMax] = {}; // of them on each watched thread
    uint64_t modelPasses[kModelMax] = {};
};
StandInCount standin_count();

// ---- clocks ----

uint64_t cpu_ns(clockid_t clock);
uint64_t thread_ns();
uint64_t process_ns();
uint64_t wall_ns();
// The CPU clock of another thread of this process by its kernel id (Linux).
clockid_t thread_clock(long tid);

// Busy and stolen ticks of the whole machine, read without the heap.
struct Ticks {
    uint64_t busy = 0;
    uint64_t steal = 0;
};
Ticks machine_ticks();

struct Thread {
    std::string name;
    clockid_t clock;
};
// Every thread of the process but the calling one, with its name.
std::vector<Thread> other_threads();
// The index of the thread of that name, or -1.
int thread_index(const std::vector<Thread> &threads, const char *name);

// ---- snapshots ----

// Counters of the process and the stand-in at one moment. Read the process
// clocks last on the way in and first on the way out.
struct Sample {
    uint64_t processNs = 0, sysUs = 0, switches = 0, wallNs = 0;
    Ticks machine;
    uint64_t threadNs[kMaxThreads] = {};
    AllocCount alloc;
    uint64_t cmbAllocs = 0, cmbFrees = 0, cmbFlushes = 0;
    uint64_t zapuNs = 0, zapuPasses = 0;
    uint64_t rszNs = 0, rszTasks = 0, rszJobs = 0;
    uint64_t opxNs[PLAT_OPX_OP_NUM] = {}, opxCalls[PLAT_OPX_OP_NUM] = {};
    StandInCount standIn;

    void clocks(const std::vector<Thread> &threads);
    // passKey: the model whose passes "zapu_passes" counts.
    void counts(uint32_t passKey);
};

double per(double v, double n);
double us(uint64_t ns);

// Of the frames between a and b: wall and process time, the stand-in's
// engines, the harness's share (harnessNs), the library's CPU ("lib_cpu_us",
// returned), each thread, heap allocations and media blocks.
double report_process(benchmark::State &state, const std::vector<Thread> &threads, const Sample &a,
                      const Sample &b, uint64_t harnessNs);

// Of the watched thread slot over n nodes: its stand-in calls and time by
// engine, as "<prefix>_<engine>_calls" and "<prefix>_<engine>_us"; the sum
// (nothing for no slot).
uint64_t report_watched(benchmark::State &state, const std::string &prefix, int slot, const Sample &a,
                        const Sample &b, double nodes);

// Of the frames between a and b: heap allocations inside the stand-in's
// calls by engine ("allocs_in_<engine>") and outside them.
void report_standin_allocs(benchmark::State &state, const Sample &a, const Sample &b);

// The CPU time per node of a stage thread, read on that thread from one mark
// to the next, less the harness and the stand-in's calls made on it.
struct NodeClock {
    uint64_t markCpuNs = 0;
    uint64_t markStandInNs = 0;
    uint64_t nodes = 0, nodeNs = 0, nodeLibNs = 0, maxNodeNs = 0, maxNodeLibNs = 0;
    std::vector<uint64_t> libNs; // reserved before the timed nodes

    // At the start of a node's record, t0 the thread's CPU time then.
    void node(uint64_t t0, uint64_t standInNs);
    // At the end of the harness's work on that thread.
    void mark(uint64_t t1)
    {
        markCpuNs = t1;
    }
    void start(size_t n);
    double quantile_us(double q) const;
};
// "<prefix>_node_cpu_us", "_node_lib_us", the costliest and quantiles, of
// the nodes since start().
void report_nodes(benchmark::State &state, const std::string &prefix, const NodeClock &n);

} // namespace qvbench
