// The tracker's frame at 10, 30 and 50 tracklets moving across the work
// frame, and one tracklet moved between the lists.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qv_ivs_log.h"
#include "qv_mot.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_tbd.h"

extern "C" void *__real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_allocs{0};
}

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace
{

ST_MOT_IN_ARGS Args(int32_t limit)
{
    ST_MOT_IN_ARGS a;
    memset(&a, 0, sizeof a);
    a.iMaxTrackTgtNum = limit;
    a.ftCarAndVanThreshold = 0.5f;
    a.ftHumanThreshold = 0.5f;
    a.iVehicleMinWidth = 60;
    a.iHumanMinWidth = 6;
    a.iHumanCreateMinWidth = 9;
    a.ftCreateMargin = 0.1f;
    a.ftLocalReidMatchRate = 0.612f;
    a.ftGlobalReidMatchRate = 0.519f;
    a.iSnapDirection = 1;
    return a;
}

// n targets on a grid, each shifted by the frame index: cars and persons.
void Scene(ST_MOT_INPUT *in, int32_t n, uint32_t frame)
{
    in->uiDetNum = static_cast<uint32_t>(n);
    for (int32_t k = 0; k < n; ++k) {
        ST_DL_DET_RES_BOX &d = in->astDetResBox[k];
        memset(&d, 0, sizeof d);
        const int32_t x = (k % 10) * 60 + static_cast<int32_t>(frame % 8);
        const int32_t y = (k / 10) * 100 + 5;
        d.stMain.left = x;
        d.stMain.top = y;
        d.stMain.right = x + 50;
        d.stMain.bottom = y + 90;
        d.stMain.uiClass = k % 2 == 0 ? 1 : 11;
        d.stMain.score = 0.9f;
    }
}

void BM_Frame(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    const int32_t n = static_cast<int32_t>(state.range(0));
    ST_MOT_SYS_PARAM sys;
    memset(&sys, 0, sizeof sys);
    ST_MOT_IN_ARGS a = Args(n);
    ST_MOTHANDLE *h = nullptr;
    if (IQV_MOT_Create(&h, &sys, &a) != 0 || IQV_MOT_Control(h, &a, QV_MOT_CMD_SET) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    auto in = std::make_unique<ST_MOT_INPUT>();
    memset(in.get(), 0, sizeof *in);
    std::vector<uint8_t> pixels(64);
    in->pucImageData = pixels.data();
    in->BatchSize = 1;
    in->bDetected = 1;
    in->iImageWidth = 1920;
    in->iImageHeight = 1080;
    auto out = std::make_unique<ST_MOT_OUTPUT>();
    uint32_t frame = 0;
    Scene(in.get(), n, frame);
    in->uiFrameIndex = ++frame;
    IQV_MOT_Process(h, in.get(), out.get(), 0);
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        state.PauseTiming();
        Scene(in.get(), n, frame);
        in->uiFrameIndex = ++frame;
        state.ResumeTiming();
        IQV_MOT_Process(h, in.get(), out.get(), 0);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["tracklets"] = h->pIVSHandle->pstTBDHandle->pstTracker->TrackletList.stArray.u32Count;
    IQV_MOT_Delete(h);
}
BENCHMARK(BM_Frame)->Arg(10)->Arg(30)->Arg(50);

// One tracklet from the MAIN list to the TEMP list and back.
void BM_TrackletMove(benchmark::State &state)
{
    ST_TBD_TRACKERHANDLE *t = nullptr;
    if (QV_TBD_MOT_Create(&t, 50) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    ST_TBD_TRACKLET k;
    memset(&k, 0, sizeof k);
    for (int i = 0; i < 25; ++i)
        QV_IVS_ArrayPush(&t->TrackletList.stArray, t->TrackletList.pstData, &k);
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        QV_IVS_ArrayPush(&t->TempTrackletList.stArray, t->TempTrackletList.pstData,
                         &t->TrackletList.pstData[3]);
        QV_IVS_ArrayEraseMb(&t->TrackletList.stArray, t->TrackletList.pstData, 3);
        const uint32_t last = t->TempTrackletList.stArray.u32Count - 1;
        QV_IVS_ArrayPush(&t->TrackletList.stArray, t->TrackletList.pstData,
                         &t->TempTrackletList.pstData[last]);
        QV_IVS_ArrayEraseMb(&t->TempTrackletList.stArray, t->TempTrackletList.pstData, last);
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = sizeof(ST_TBD_TRACKLET);
    QV_TBD_MOT_Delete(t);
}
BENCHMARK(BM_TrackletMove);

} // namespace
