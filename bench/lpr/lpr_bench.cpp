// Plate detector decoding and reader output decoding on outputs held in host
// memory: the per-vehicle decoder over a full 27 x 27 grid of a 432 x 432
// input with every cell a candidate, the full-frame decoder at 128 boxes, and
// the decoding of 8 reader crops.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "lpr_com_china/lpr_com_china.h"
#include "qv_ivs_log.h"
#include "qv_rec_lpr_com.h"

// Times the plate decoders on synthetic outputs that are filled once, before the timed loop, from
// hashed position keys, so repeated runs decode identical values. The detector benchmarks lay
// their values out in Planes and hand the decoder a blob that points into that buffer; the reader
// benchmark builds one byte buffer per node and points the blobs at those. The malloc wrapper
// feeds one process-wide counter, which each benchmark reads before its loop and again after it to
// report allocations per iteration.
extern "C" void *__real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_allocs{0};
}

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    // Relaxed order is enough, since the counter is a plain tally and orders no other data.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace
{

// s32 Q12 planes of one image, rows of stride bytes.
struct Planes {
    uint32_t w, h, ch, stride;
    std::vector<uint8_t> data;
    // Row stride is rounded up to 16 bytes: 27 columns need 108 bytes and get 112. The buffer size
    // is computed from the stride member, so data must stay declared after stride.
    Planes(uint32_t width, uint32_t height, uint32_t channels)
        : w(width), h(height), ch(channels), stride((width * 4 + 15) / 16 * 16),
          data(size_t{channels} * height * stride, 0)
    {
    }
    void set(uint32_t p, uint32_t r, uint32_t c, int32_t v)
    {
        // Planes follow one another, h rows each. In a 27 x 27 set, plane 1, row 2, column 3 lies
        // at (27 + 2) * 112 + 12 = 3260. memcpy stores the value without an aliased int32_t access
        // to the byte buffer.
        memcpy(&data[(size_t{p} * h + r) * stride + size_t{c} * 4], &v, sizeof v);
    }
    // The blob borrows the address of data, so the Planes object must outlive each use of the
    // blob.
    ST_MDL_BLOB blob() const
    {
        ST_MDL_BLOB b;
        memset(&b, 0, sizeof b);
        b.uiNum = 1;
        b.uiStride = stride;
        b.u64VirAddr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data.data()));
        b.uiWidth = w;
        b.uiHeight = h;
        b.uiChannels = ch;
        return b;
    }
};

// Small deterministic spread of values.
uint32_t mix(uint32_t v)
{
    // Unsigned arithmetic wraps by definition, which keeps the result equal on all platforms. Zero
    // maps to zero.
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}

// Result lies in lo to hi - 1. hi must be greater than lo, or the modulo divides by zero. Key 0
// gives lo itself, as mix(0) is 0.
int32_t spread(uint32_t key, int32_t lo, int32_t hi)
{
    return lo + static_cast<int32_t>(mix(key) % static_cast<uint32_t>(hi - lo));
}

// range(0): 0 objectness spread over the grid, 1 rising in scan order (every
// cell replaces the weakest kept one).
void BM_PerVehicleFullGrid(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    constexpr uint32_t kGrid = 27;
    Planes p(kGrid, kGrid, QV_REC_LPD_ANCHORS * QV_REC_LPD_PLANES);
    // Runs on across anchors, so pos * 5 plus the field number gives each value a key of its own;
    // at the end it is the cell count.
    uint32_t pos = 0;
    for (uint32_t a = 0; a < QV_REC_LPD_ANCHORS; ++a) {
        for (uint32_t r = 0; r < kGrid; ++r) {
            for (uint32_t c = 0; c < kGrid; ++c, ++pos) {
                const uint32_t q = a * QV_REC_LPD_PLANES;
                p.set(q + 0, r, c, spread(pos * 5 + 0, -8000, 8000));
                p.set(q + 1, r, c, spread(pos * 5 + 1, -8000, 8000));
                p.set(q + 2, r, c, spread(pos * 5 + 2, -4000, 4000));
                p.set(q + 3, r, c, spread(pos * 5 + 3, -4000, 4000));
                // The rising case grows by 6 per cell: pos 0 gives -30000 and pos 1000 gives
                // -24000.
                const int32_t obj = state.range(0) == 0 ? spread(pos * 5 + 4, -30000, 30000)
                                                        : -30000 + static_cast<int32_t>(pos) * 6;
                p.set(q + 4, r, c, obj);
            }
        }
    }
    const ST_MDL_BLOB blob = p.blob();
    const QV_REC_LPD_PARAM param = {1.0e-4f, QV_REC_LPD_ANCHOR_CAR, QV_REC_LPD_MAX_BOX};
    static QV_REC_LPD_INFO info;
    // Read after the planes are filled, so setup stays out of the difference.
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        QV_REC_LpdGetBbox(&info, &blob, &param, 1);
        benchmark::DoNotOptimize(info.num);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
    // Count left by the last iteration, not an average.
    state.counters["boxes"] = info.num;
    state.counters["cells"] = pos;
}
BENCHMARK(BM_PerVehicleFullGrid)->Arg(0)->Arg(1);

// 960 x 320 input, 60 x 20 grid. range(0): 0 the first 128 cells qualify (the
// scan stops there), 1 128 cells spread over the whole grid.
void BM_FullFrame128(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    constexpr uint32_t kW = 60;
    constexpr uint32_t kH = 20;
    Planes p(kW, kH, QV_REC_LPD_FULL_ANCHORS * QV_REC_LPD_PLANES);
    const uint32_t cells = QV_REC_LPD_FULL_ANCHORS * kW * kH;
    // The division rounds down, so the spread case has at least QV_REC_LPD_MAX_BOX qualifying
    // cells. With 3600 cells and 128 boxes, for example, the step is 28 and positions 0 to 3584
    // make 129. Fewer cells than boxes would give a step of 0 and break the modulo below.
    const uint32_t every = state.range(0) == 0 ? 1 : cells / QV_REC_LPD_MAX_BOX;
    uint32_t pos = 0;
    for (uint32_t a = 0; a < QV_REC_LPD_FULL_ANCHORS; ++a) {
        for (uint32_t r = 0; r < kH; ++r) {
            for (uint32_t c = 0; c < kW; ++c, ++pos) {
                const uint32_t q = a * QV_REC_LPD_PLANES;
                p.set(q + 0, r, c, spread(pos * 5 + 0, 0, 4096));
                p.set(q + 1, r, c, spread(pos * 5 + 1, 0, 4096));
                p.set(q + 2, r, c, spread(pos * 5 + 2, 1000, 3000));
                p.set(q + 3, r, c, spread(pos * 5 + 3, 1000, 3000));
                // In Q12, 500 is about 0.122 and 399 about 0.097, which puts the two ranges on
                // either side of the 0.1 in param.
                p.set(q + 4, r, c,
                      pos % every == 0 ? spread(pos * 5 + 4, 500, 4096) : spread(pos * 5 + 4, 0, 400));
            }
        }
    }
    ST_MDL_RESULT fwd;
    memset(&fwd, 0, sizeof fwd);
    fwd.uiOutNum = 1;
    fwd.astOut[0] = p.blob();
    const QV_REC_LPD_YOLO_PARAM param = {0.1f, 3, 0, 0};
    static QV_REC_LPD_INFO info;
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        // Clears the count of the previous pass, so each call starts from the same value.
        info.num = 0;
        QV_REC_LpdGetBbox_YoloV3(&info, &fwd, &param);
        benchmark::DoNotOptimize(info.num);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["boxes"] = info.num;
}
BENCHMARK(BM_FullFrame128)->Arg(0)->Arg(1);

// Reader outputs of 8 crops: 13 class-score nodes, one clear maximum each.
void BM_ReaderDecode8(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    constexpr uint32_t kItems = QV_LPR_MAX_RESULT;
    const uint32_t classes[QV_LPR_NODE_NUM] = {68, 68, 34, 34, 34, 34, 41, 34, 12, 2, 4, 2, 2};
    std::vector<std::vector<uint8_t>> nodes(QV_LPR_NODE_NUM);
    ST_MDL_RESULT fwd;
    memset(&fwd, 0, sizeof fwd);
    fwd.uiOutNum = QV_LPR_NODE_NUM;
    for (uint32_t k = 0; k < QV_LPR_NODE_NUM; ++k) {
        // 41 classes need 164 bytes and get 176; 2 classes need 8 and get 16. Crop i of a node
        // starts at i * stride.
        const uint32_t stride = (classes[k] * 4 + 15) / 16 * 16;
        nodes[k].assign(size_t{stride} * kItems, 0);
        for (uint32_t i = 0; i < kItems; ++i) {
            for (uint32_t c = 0; c < classes[k]; ++c) {
                // Class counts stay below 100 and crops below 10, so no two scores share a key.
                int32_t v = spread(k * 1000 + i * 100 + c, 0, 300);
                // The winning class is picked by hash and scores 3500 to 3999, while the others
                // stay below 300, so the maximum is unique.
                if (c == mix(k * 31 + i) % classes[k])
                    v = 3500 + spread(k * 7 + i, 0, 500);
                memcpy(&nodes[k][size_t{i} * stride + size_t{c} * 4], &v, sizeof v);
            }
        }
        ST_MDL_BLOB &b = fwd.astOut[k];
        b.uiNum = kItems;
        b.uiStride = stride;
        // The node buffers are not resized after this, so the stored address holds through the
        // loop.
        b.u64VirAddr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(nodes[k].data()));
        b.uiWidth = classes[k];
        b.uiHeight = 1;
        b.uiChannels = 1;
    }
    static ST_LPR_RESULT results[kItems];
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        // Inside the timed region on purpose of equal starts: each pass decodes into zeroed
        // results, and the clearing is part of the measured time.
        memset(results, 0, sizeof results);
        QV_REC_LprGetCharResult(results, kItems, &fwd);
        benchmark::DoNotOptimize(results[kItems - 1].charNum);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["chars0"] = results[0].charNum;
}
BENCHMARK(BM_ReaderDecode8);

} // namespace
