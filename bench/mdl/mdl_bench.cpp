// The synchronous path of the model service on a tiny model: fill, push,
// worker pass, wait and result copy, against the same fill and pass run in
// the caller's thread. overhead_us is the service's own cost per task.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "qv_ivs_log.h"
#include "qv_mdl.h"

namespace {

using Clock = std::chrono::steady_clock;

// A model of one 16-byte source and one output value, on disk.
struct TinyModel {
    // The process id keeps benchmark processes that run at the same time from sharing a file.
    // Initialised before the constructor body, which writes to it.
    std::string path = "/tmp/qv_mdl_bench_" + std::to_string(getpid()) + ".wk";
    TinyModel()
    {
        hwk::Builder b;
        b.Segment().Src(hwk::kTypeU8, 16, 1, 1, "in").Dst(hwk::kTypeS32, 1, 1, 1, "out", hwk::Gen::Const(7));
        b.Write(path);
    }
    ~TinyModel() { unlink(path.c_str()); }
};

// One service with one channel and a fixed input that direct() and sync() share. After open() the
// input points at this object's own bytes, so the object must not be copied or moved.
struct Service {
    QV_MDL_HANDLE svc = nullptr;
    QV_MDL_CHN_HANDLE chn = nullptr;
    uint8_t bytes[16] = {};
    ST_MDL_INPUT in;
    ST_MDL_RESULT out;

    // On failure the handles made so far stay set, and the destructor releases them.
    bool open(const TinyModel &m)
    {
        qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
        ST_MDL_INIT_PARAM init = {1, {1, 1, 0, 0}, 72, 0};
        if (QV_MDL_Init(&svc, &init) != 0)
            return false;
        ST_MDL_CHN_PARAM p = {m.path.c_str(), 1, 0, 0, 0, 80, 0, 0};
        if (QV_MDL_CreateChn(&chn, svc, &p) != 0)
            return false;
        memset(&in, 0, sizeof in);
        in.uiRawData = 1;
        in.uiImgNum = 1;
        // 16 x 1 bytes match the model's single 16-byte source.
        in.astImage[0].iWidth = 16;
        in.astImage[0].iHeight = 1;
        in.astImage[0].iWidthStep = 16;
        in.astImage[0].pucImageData = bytes;
        return true;
    }
    ~Service()
    {
        // The channel was created on the service, so it goes first.
        if (chn != nullptr)
            QV_MDL_DeleteChn(chn);
        if (svc != nullptr)
            QV_MDL_Destory(svc);
    }
    uint32_t direct()
    {
        // Same task as in sync(), so the two calls differ in their path and not in their input.
        ST_MDL_TASK t = {nullptr, nullptr, &in, sizeof in, 0, nullptr};
        return QV_MDL_Task(chn, &t, &out);
    }
    uint32_t sync()
    {
        ST_MDL_TASK t = {nullptr, nullptr, &in, sizeof in, 0, nullptr};
        return QV_MDL_TaskSync(chn, &t, &out, 1000);
    }
};

void BM_DirectTask(benchmark::State &state)
{
    TinyModel m;
    // Declared after the model, hence destroyed before the model file is unlinked.
    Service s;
    if (!s.open(m)) {
        state.SkipWithError("service failed");
        return;
    }
    for (auto _ : state) {
        if (s.direct() != 0) {
            state.SkipWithError("task failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(s.out.uiOutNum);
    }
}
BENCHMARK(BM_DirectTask)->Unit(benchmark::kMicrosecond);

void BM_SyncTask(benchmark::State &state)
{
    TinyModel m;
    Service s;
    if (!s.open(m)) {
        state.SkipWithError("service failed");
        return;
    }
    // The same fill and pass in this thread, for the difference.
    constexpr int kCalibration = 2000;
    // Averaged over 2000 calls before the timed loop, and measured again each time the library
    // reruns this function.
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kCalibration; ++i)
        s.direct();
    const double directUs =
        std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalibration;

    t0 = Clock::now();
    for (auto _ : state) {
        if (s.sync() != 0) {
            state.SkipWithError("task failed");
            break;
        }
        benchmark::DoNotOptimize(s.out.uiOutNum);
    }
    const double totalUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["direct_us"] = directUs;
    // 50000 us over 1000 iterations with a direct cost of 42 us gives 8 us. Timing noise can push
    // a small overhead below zero.
    state.counters["overhead_us"] = n > 0 ? totalUs / n - directUs : 0.0;
}
// Wall time is needed because the pass runs in the worker while the caller waits; the caller's CPU
// time would miss it.
BENCHMARK(BM_SyncTask)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
