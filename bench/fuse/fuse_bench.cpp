// The video fusion per frame: 30 live targets with full plate histories and
// nothing due, and a frame that emits one target and creates another.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "qv_cmv_video_fuse.h"
#include "qv_ivs_log.h"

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

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;
constexpr uint32_t kLive = 30;

uint64_t g_now = 0;
uint64_t benchClock()
{
    return g_now;
}

struct Bench {
    QV_FUSE_HANDLE *h = nullptr;
    std::unique_ptr<ST_FUSE_INPUT> in = std::make_unique<ST_FUSE_INPUT>();
    std::unique_ptr<ST_FUSE_RESULT> out = std::make_unique<ST_FUSE_RESULT>();
    char local[QV_FUSE_LOCAL_CHAR_LEN] = {};
    uint8_t index[QV_FUSE_LOCAL_INDEX_LEN] = {};
    ST_FUSE_LOCAL_CFG cfg = {local, index, 0, 0.0f};

    Bench()
    {
        qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
        QV_Fuse_SetClock(benchClock);
        g_now = 1000000;
        QV_Fuse_Create(&h);
    }
    ~Bench()
    {
        QV_Fuse_Release(h);
        QV_Fuse_SetClock(nullptr);
    }

    // Vehicle k (slot position) with ID id: an attribute and plate key frame
    // and one plate reading, the last character varying with frame f.
    void add(uint32_t k, uint64_t id, uint32_t f, int32_t finish)
    {
        ST_FUSE_VEHICLE &v = in->stTgt.astVeh[in->stTgt.iNum++];
        std::memset(&v, 0, sizeof v);
        v.stVehRect = ST_IVS_RECT{static_cast<int16_t>(60 * k), 500, 50, 500};
        v.fDetConf = 0.8f;
        v.fLprConf = 0.9f;
        v.ullID = id;
        v.bLprKey = 1;
        v.bVehKey = 1;
        v.iLprKeyNum = -1;
        v.iVtrKeyNum = -1;
        v.uiMainColor = 1 + f % 3;
        v.fMainColorConf = 0.8f;
        v.uiViceColor = 4;
        v.fViceColorConf = 0.3f;
        v.iVehType = static_cast<int32_t>(100 + f % 7);
        v.uiVehTypeConf = 50 + f % 40;
        v.bFinish = finish;
        ST_LPR_RESULT &r = in->astLpr[in->iLprNum++];
        std::memset(&r, 0, sizeof r);
        static const uint8_t chars[8] = {10, 4, 1, 2, 3, 4, 5, 0};
        std::memcpy(r.charIndex, chars, sizeof chars);
        r.charIndex[6] = static_cast<uint8_t>(f % 10);
        r.uiID = id;
        r.charNum = r.charSlotNum = 7;
        r.lenConf = 0.99f;
        for (uint32_t c = 0; c < 8; ++c)
            r.charConf[c] = 0.9f + 0.001f * static_cast<float>((f + c) % 50);
        r.avgConf = 0.92f;
        r.plateIndex = 1;
        r.plateIndexConf = 0.9f;
        r.stPlateRect =
            ST_IVS_RECT{static_cast<int16_t>(60 * k + 5), static_cast<int16_t>(700 + f % 100), 40, 20};
        r.iDetConf = 90;
        r.bKeep = 1;
    }
    uint32_t run()
    {
        g_now += 40000;
        return QV_Fuse_Process(h, out.get(), in.get(), nullptr, 0, kW, kH, &cfg);
    }
    void clear()
    {
        in->iLprNum = 0;
        in->stTgt.iNum = 0;
    }
};

// One frame at 30 live targets with full histories: 30 vehicle records and
// 30 readings, no target due. The frame's records are rebuilt each time.
void BM_LiveFrame(benchmark::State &state)
{
    Bench b;
    for (uint32_t f = 0; f < 12; ++f) {
        b.clear();
        for (uint32_t k = 0; k < kLive; ++k)
            b.add(k, 1 + k, f, 0);
        b.run();
    }
    uint32_t f = 12;
    uint32_t results = 0;
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        b.clear();
        for (uint32_t k = 0; k < kLive; ++k)
            b.add(k, 1 + k, f, 0);
        results += b.run();
        ++f;
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["results"] = results;
    state.counters["history"] = b.h->pstHolder->pstChannelFuse->pstTgt[0].iHisNum;
}
BENCHMARK(BM_LiveFrame);

// One frame that emits the oldest of 30 live targets (full history, fused
// plate) and creates a new one; IDs move on by one per frame.
void BM_EmitAndCreate(benchmark::State &state)
{
    Bench b;
    uint64_t first = 1;
    uint32_t f = 0;
    auto frame = [&](bool emit) {
        b.clear();
        for (uint32_t k = 0; k < kLive; ++k)
            b.add(k, first + k, f, emit && k == 0 ? 1 : 0);
        if (emit)
            b.add(kLive, first + kLive, f, 0);
        ++f;
        uint32_t n = b.run();
        if (emit)
            ++first;
        return n;
    };
    for (uint32_t i = 0; i < 12; ++i)
        frame(false);
    uint32_t results = 0;
    const uint64_t before = g_allocs.load();
    for (auto _ : state)
        results += frame(true);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["results/frame"] =
        benchmark::Counter(static_cast<double>(results), benchmark::Counter::kAvgIterations);
    state.counters["live"] = b.h->pstHolder->pstChannelFuse->iTgtNum;
}
BENCHMARK(BM_EmitAndCreate);

} // namespace
