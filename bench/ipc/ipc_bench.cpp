// The tracking result of one Mot-to-Rec node at 30 tracks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qv_ivs_geometric.h"
#include "qv_ivs_log.h"
#include "qv_jifeiren.h"

// Under the linker's --wrap=malloc option this name resolves to the original malloc; calling
// malloc in the wrapper instead would recurse without end.
extern "C" void *__real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_allocs{0};
}

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    // Relaxed order is enough, as the counter is only a tally and orders no other data.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace
{

uint8_t g_pixels[16];
std::atomic<uint32_t> g_objs{0};

int32_t on_result(void *, void *, uint32_t, void *record)
{
    // Overwrites rather than adds, so the "objects" counter shows the last record's count, not a
    // sum over iterations.
    g_objs.store(static_cast<const ST_IPC_RESULT *>(record)->ObjNum, std::memory_order_relaxed);
    return 0;
}

// Corners go round the outline in order from (x0, y0); swapping two neighbours would make the
// outline cross itself.
ST_IVS_POLYGON square(int16_t x0, int16_t y0, int16_t x1, int16_t y1)
{
    ST_IVS_POLYGON p = {};
    p.uiPointNum = 4;
    p.astPoint[0] = stPoint(x0, y0);
    p.astPoint[1] = stPoint(x1, y0);
    p.astPoint[2] = stPoint(x1, y1);
    p.astPoint[3] = stPoint(x0, y1);
    return p;
}

// 30 persons with faces on an ISS channel of 1920 x 1080, detection 960 x 512,
// every one through the region, shield and face-size tests.
void BM_SendMotCallBack(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    std::unique_ptr<QV_IPC_HANDLE> chn(new QV_IPC_HANDLE());
    std::memset(static_cast<void *>(chn.get()), 0, sizeof(QV_IPC_HANDLE));
    chn->enChannelType = 1;
    chn->pFun = on_result;
    chn->iSrcWidth = 1920;
    chn->iSrcHeight = 1080;
    chn->iDetWidth = 960;
    chn->iDetHeight = 512;
    chn->iMotWidth = 640;
    chn->iMotHeight = 512;
    QV_IPC_SetDefaultAlgCfg(&chn->stAlgCfg, 960, 512);
    // Scaled from 640 to 960 wide, the last face (x 590 to 610) spans 885 to 915 and reaches the
    // shield's columns; its top at y 105 keeps it below the shield's edge at 60.
    chn->stAlgCfg.stFaceShield = square(900, 0, 960, 60);

    std::unique_ptr<ST_MOT2REC> node(new ST_MOT2REC());
    node->DL_Src.pucImageData = g_pixels;
    const uint32_t tracks = static_cast<uint32_t>(state.range(0));
    for (uint32_t i = 0; i < tracks; ++i) {
        ST_JFR_TRACK &t = node->satTrackingList[i];
        // The 30th track starts at 580 and ends at 620, inside the tracking width of 640; from 32
        // tracks on the boxes would pass it.
        const int16_t x = static_cast<int16_t>(20 * i);
        t.enTrackType = i % 5 == 0 ? 10u : 11u;
        t.iTrackID = i + 1;
        t.stTrackRect = {x, 100, static_cast<int16_t>(x + 40), 300};
        t.bFaceCheck = 1;
        t.bHasFace = 1;
        t.stFaceRect = {static_cast<int16_t>(x + 10), 105, static_cast<int16_t>(x + 30), 125};
        t.bDetRect = 1;
    }
    node->uiTrackNum = tracks;

    // Taken after the setup so that its allocations stay out; the difference below is a total over
    // all iterations, not a figure per call.
    const uint64_t allocsBefore = g_allocs.load();
    for (auto _ : state)
        QV_IPC_SendMotCallBack(chn.get(), node.get());
    state.counters["allocs"] = static_cast<double>(g_allocs.load() - allocsBefore);
    state.counters["objects"] = static_cast<double>(g_objs.load());
}

// 0 tracks: the clearing of the record alone.
BENCHMARK(BM_SendMotCallBack)->Arg(0)->Arg(30);

} // namespace
