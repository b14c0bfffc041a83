// Push and pop of the model-service scheduler at queue length 72.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qv_ivs_log.h"
#include "qv_mdl_schedule.h"

// Measures the scheduler in two ways and counts the mallocs made meanwhile. BM_PushPop drives the
// priority queue directly from the benchmark thread, with a worker record it made itself.
// BM_TaskDoToWorker goes through QV_MDL_ScheTaskDo to a worker thread, whose forward callback
// raises g_done, and waits on that counter. Both counters are global and keep growing across runs,
// so the benchmarks work with differences from a value read beforehand.
extern "C" void *__real_malloc(size_t size);

namespace {
std::atomic<uint64_t> g_allocs{0};
}

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace {

constexpr uint32_t kQueueLen = 72;

std::atomic<uint64_t> g_done{0};

uint32_t countForward(void *, uint32_t, ST_MDL_TASK *, void *)
{
    // The release pairs with the acquire load in the wait loop of BM_TaskDoToWorker.
    g_done.fetch_add(1, std::memory_order_release);
    return 0;
}

ST_MDL_SCHE_PARAM params(uint32_t workers)
{
    ST_MDL_SCHE_PARAM p = {};
    strcpy(p.szName, "zapu");
    p.uiThreadNum = workers;
    p.auiCore[0] = 1;
    p.auiCore[1] = 1;
    p.uiDataSize = sizeof(ST_MDL_INPUT);
    p.uiMaxQueueLen = kQueueLen;
    p.pfnForward = countForward;
    return p;
}

// One push and one pop with range(0) elements waiting: the queue's own cost,
// one whole input copied in and out.
void BM_PushPop(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    QV_MDL_SCHE_HANDLE *h = nullptr;
    ST_MDL_SCHE_PARAM p = params(0);
    uint64_t atCreate = g_allocs.load();
    if (QV_MDL_ScheCreate(&h, &p) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    // non-zero: the count sees the library's allocations
    state.counters["create_allocs"] = static_cast<double>(g_allocs.load() - atCreate);
    static ST_MDL_INPUT input;
    static uint8_t workerData[sizeof(ST_MDL_INPUT)];
    memset(&input, 0x5a, sizeof input);
    ST_MDL_SCHE_WORKER *w = new ST_MDL_SCHE_WORKER();
    w->pu8CurData = workerData;

    ST_MDL_SCHE_ELEMENT head = {};
    head.uiValid = 1;
    head.pComputeHandle = h;
    uint32_t depth = static_cast<uint32_t>(state.range(0));
    // Priorities cycle through 76 to 90. The largest depth, 70, plus the one element pushed in the
    // timed loop makes 71, still within kQueueLen.
    for (uint32_t i = 0; i < depth; ++i) {
        head.uiUsrPri = 76 + i % 15;
        QV_MDL_SchePriQueuePush(&h->stQueue, &head, &input, sizeof input);
    }
    uint32_t n = 0;
    uint64_t allocsBefore = g_allocs.load();
    for (auto _ : state) {
        head.uiUsrPri = 76 + n++ % 15;
        // Push comes before pop so that at depth 0 there is an element to take; the length goes to
        // depth + 1 and back.
        QV_MDL_SchePriQueuePush(&h->stQueue, &head, &input, sizeof input);
        QV_MDL_SchePriQueuePop(&h->stQueue, w);
        benchmark::DoNotOptimize(w->stCur.uiKey);
    }
    state.counters["allocs"] = static_cast<double>(g_allocs.load() - allocsBefore);
    state.SetItemsProcessed(state.iterations());
    QV_MDL_ScheDestory(h);
    delete w;
}
BENCHMARK(BM_PushPop)->Arg(0)->Arg(35)->Arg(70);

// QV_MDL_ScheTaskDo to one worker and back: push, wake-up, pop and forward
// call, in batches that the worker drains.
void BM_TaskDoToWorker(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    QV_MDL_SCHE_HANDLE *h = nullptr;
    ST_MDL_SCHE_PARAM p = params(1);
    if (QV_MDL_ScheCreate(&h, &p) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    static ST_MDL_INPUT input;
    ST_MDL_SCHE_TASK task = {};
    task.pComputeHandle = h;
    task.stTask.pstInput = &input;
    task.stTask.uiInputSize = sizeof input;
    const uint64_t batch = static_cast<uint64_t>(state.range(0));
    // g_done still holds the calls of earlier runs, so the target starts from its present value:
    // at 100 done, a batch of 64 waits for 164.
    uint64_t pushed = g_done.load();
    uint64_t allocsBefore = g_allocs.load();
    for (auto _ : state) {
        for (uint64_t i = 0; i < batch; ++i) {
            // A non-zero return is retried with the same task, so the whole batch is accepted
            // before the wait below counts on it.
            while (QV_MDL_ScheTaskDo(h, &task, 76 + static_cast<uint32_t>(i % 15)) != 0)
                std::this_thread::yield();
        }
        pushed += batch;
        while (g_done.load(std::memory_order_acquire) < pushed)
            std::this_thread::yield();
    }
    state.counters["allocs"] = static_cast<double>(g_allocs.load() - allocsBefore);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
    QV_MDL_ScheDestory(h);
}
// The forward calls run on the worker's thread, so wall time is measured, not the CPU time of the
// benchmark thread.
BENCHMARK(BM_TaskDoToWorker)->Arg(1)->Arg(64)->UseRealTime();

} // namespace
