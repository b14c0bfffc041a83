// One key-frame selector frame at 50 live targets.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qv_ivs_log.h"
#include "qv_keyframe.h"

// Times one selector call over prepared input frames and counts the mallocs made during it. When
// linked with the GNU linker's --wrap=malloc, calls to malloc go to __wrap_malloc, which adds one
// to g_allocs and forwards to this real allocator. BM_Process50 fills 64 frames, runs them once
// untimed on one handle, then replays them as a ring on that same handle. Differences between
// readings of g_allocs become the allocation counters.
extern "C" void *__real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_allocs{0};
}

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    // Relaxed order suffices, as the tally publishes no other data.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace
{

// 50 matched targets on a grid; they drift down and change confidence every
// frame, so the snapshots, lists and releases keep changing.
void Fill(ST_KEYFRAME_INPUT *in, uint32_t frame)
{
    in->uiSampleGap = 5;
    in->uiHighNum = QV_KEYFRAME_MAX_TGT;
    in->uiLowNum = 0;
    for (uint32_t i = 0; i < QV_KEYFRAME_MAX_TGT; ++i) {
        ST_KEYFRAME_TARGET &t = in->astHigh[i];
        memset(&t, 0, sizeof t);
        const int16_t x = static_cast<int16_t>(10 + (i % 10) * 62);
        // Ten columns per row, with the drift restarting every 16 frames: i = 23 in frame 5 gives
        // x = 196 and y = 20 + 180 + 5 = 205. Rows are 90 apart and boxes 60 high, so they never
        // overlap.
        const int16_t y = static_cast<int16_t>(20 + (i / 10) * 90 + frame % 16);
        t.iTrackID = static_cast<int32_t>(i + 1);
        t.uiCurFrame = frame;
        t.enClass = i % 3 == 0 ? 2 : 0;
        t.enDetailClass = static_cast<int32_t>(1 + i % 9);
        // Cycles through nine values from 0.5 to 0.9; i = 4 in frame 7 gives 11 % 9 = 2, so 0.6.
        t.fDetConf = 0.5f + 0.05f * static_cast<float>((frame + i) % 9);
        t.stMainBox = ST_KEYFRAME_BOX{x, y, static_cast<int16_t>(x + 50), static_cast<int16_t>(y + 60)};
        t.afKalmanState[1] = 0.5f;
        t.afKalmanState[3] = 1.0f;
        t.iLastArea = 2900;
        t.bHorizontalMove = static_cast<int32_t>(i % 2);
        t.iConfirmedIdx = static_cast<int32_t>(i);
        t.iCyclistNum = static_cast<int32_t>(i % 2);
        t.bMatched = 1;
        t.bCloseToBorder = i % 10 == 9 ? 1 : 0;
    }
}

// range(0): snapshot mode.
void BM_Process50(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    const ST_KEYFRAME_IN_ARGS args = {static_cast<uint32_t>(state.range(0)), 0.6f};
    QV_KEYFRAME_HANDLE *h = nullptr;
    const uint64_t atCreate = g_allocs.load();
    if (IQV_KeyFrameCreate(&h, &args) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    // non-zero: the count sees the library's allocations
    state.counters["create_allocs"] = static_cast<double>(g_allocs.load() - atCreate);

    constexpr uint32_t kFrames = 64;
    auto inputs = std::make_unique<ST_KEYFRAME_INPUT[]>(kFrames);
    // Filled ahead so that this work stays out of the timed loop.
    for (uint32_t f = 0; f < kFrames; ++f)
        Fill(&inputs[f], f + 1);
    auto out = std::make_unique<ST_KEYFRAME_OUTPUT>();
    // Slots in the steady state before timing.
    for (uint32_t f = 0; f < kFrames; ++f)
        IQV_KeyFrameProcess(h, &inputs[f], out.get());

    uint32_t f = 0;
    uint64_t reported = 0;
    // Read after the buffers and the untimed pass, whose allocations would otherwise be counted.
    const uint64_t allocsBefore = g_allocs.load();
    for (auto _ : state) {
        IQV_KeyFrameProcess(h, &inputs[f], out.get());
        reported += out->uiTargetNum;
        benchmark::DoNotOptimize(out->uiTargetNum);
        // After frame 64 comes frame 1 again; 64 is a multiple of 16, so the drift runs on from
        // offset 0 to 1.
        f = (f + 1) % kFrames;
    }
    state.counters["allocs_per_call"] = benchmark::Counter(
        static_cast<double>(g_allocs.load() - allocsBefore), benchmark::Counter::kAvgIterations);
    state.counters["reported_per_call"] =
        benchmark::Counter(static_cast<double>(reported), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
    IQV_KeyFrameDelete(&h);
}
BENCHMARK(BM_Process50)->Arg(0)->Arg(1);

} // namespace
