// The mode-2 YOLO detector at 1280 x 704 on a scripted model: decoding,
// suppression and assignment of a held forward result, and the whole process
// call next to the bare model-service task inside it.
//
// Frame 0 is a scene of 40 objects, each lit at its cell, the eight cells
// around it and once more with a look-alike anchor; frame 1 is a crowd of 72
// such objects, more positions than the candidate buffer holds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"
#include "qv_det_vhd.h"
#include "qv_ivs_log.h"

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

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 704;
constexpr uint32_t kBlobs = 4;
constexpr uint32_t kGrid[kBlobs][2] = {{20, 11}, {40, 22}, {80, 44}, {160, 88}};
constexpr uint32_t kAnchors = 9;
constexpr uint32_t kPlanes = 5 + 13;
constexpr int32_t kHalf = 2048;
constexpr int32_t kLookAlike = 1100; // a weak second class: kept as a score, below every class threshold
constexpr uint32_t kSceneTag = 0;
constexpr uint32_t kCapTag = 1;
constexpr uint32_t kFrames = 2;

struct Box {
    float l, t, r, b;
};

float area(const Box &a)
{
    return (a.r - a.l) * (a.b - a.t);
}

float overlap(const Box &a, const Box &b)
{
    const float w = std::min(a.r, b.r) - std::max(a.l, b.l);
    const float h = std::min(a.b, b.b) - std::max(a.t, b.t);
    return w > 0 && h > 0 ? w * h : 0.0f;
}

float iou(const Box &a, const Box &b)
{
    const float i = overlap(a, b);
    return i / (area(a) + area(b) - i);
}

// One object: a class index lit around cell (x, y) of one blob with one anchor.
struct Object {
    uint32_t blob;
    uint32_t anchor;
    uint32_t cls;
    int32_t obj;   // raw objectness at the centre position
    int32_t score; // raw class score there
    uint32_t x = 0;
    uint32_t y = 0;
    Box box = {};        // the anchor's box centred in the cell, in pixels
    bool passes = false; // its best score reaches the class threshold
};

// blob, anchor, class index, objectness, class score; four fall below their thresholds.
const Object kScene[] = {
    {0, 1, 1, 3950, 3900}, {1, 1, 0, 3900, 3850}, {1, 4, 0, 4000, 3800}, {1, 5, 2, 3900, 3950},
    {1, 7, 3, 3850, 3900}, {1, 0, 5, 3900, 3700}, {2, 5, 0, 3950, 3900}, {2, 8, 0, 3900, 3800},
    {2, 7, 4, 3850, 3850}, {2, 2, 0, 3300, 3000}, {2, 5, 1, 3500, 3300}, {2, 8, 3, 3950, 3750},
    {2, 1, 5, 3900, 3800}, {2, 1, 5, 4000, 3900}, {2, 3, 5, 3850, 3750}, {3, 5, 5, 3950, 3850},
    {3, 5, 5, 3900, 3700}, {3, 5, 5, 4000, 3800}, {3, 3, 5, 3850, 3900}, {3, 3, 5, 3950, 3750},
    {3, 3, 5, 3900, 3850}, {2, 0, 6, 3900, 3800}, {2, 4, 6, 3950, 3900}, {3, 6, 6, 3850, 3750},
    {2, 0, 6, 4000, 3850}, {2, 6, 7, 3900, 3900}, {3, 5, 7, 3950, 3800}, {2, 4, 7, 3850, 3850},
    {2, 1, 7, 2900, 2600}, {2, 2, 10, 3950, 3850}, {2, 4, 10, 3900, 3900}, {3, 4, 11, 3950, 3800},
    {3, 6, 11, 3900, 3850}, {3, 4, 11, 4000, 3750}, {3, 8, 11, 3850, 3900}, {3, 4, 12, 3950, 3850},
    {3, 8, 12, 3900, 3800}, {3, 4, 12, 3850, 3900}, {3, 8, 12, 3000, 2600}, {2, 6, 7, 3950, 3750},
};

// The class a real network also scores weakly for an object of class cls.
uint32_t look_alike(uint32_t cls)
{
    switch (cls) {
    case 0: return 1;
    case 5: return 7;
    case 6: return 7;
    case 7: return 5;
    case 11: return 12;
    case 12: return 11;
    default: return 0; // the other vehicles and the tricycle
    }
}

// Detector class id of a kept box: an unmatched tricycle comes out as a non-motor.
uint32_t out_class(uint32_t cls)
{
    return cls == 10 ? QV_DET_CLASS_NONMOTOR : g_auiDetClassMap[cls];
}

Box anchor_box(const ST_DET_VHD_SOFT_PARAM &s, uint32_t blob, uint32_t anchor, uint32_t x, uint32_t y)
{
    const float cell = static_cast<float>(kWidth) / static_cast<float>(kGrid[blob][0]);
    const float cx = (static_cast<float>(x) + 0.5f) * cell;
    const float cy = (static_cast<float>(y) + 0.5f) * cell;
    const float w = s.astAnchor[blob].afWidth[anchor];
    const float h = s.astAnchor[blob].afHeight[anchor];
    return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

// The box of a placed object and whether its centre score reaches its threshold.
void finish(const ST_DET_VHD_SOFT_PARAM &s, Object &o)
{
    o.box = anchor_box(s, o.blob, o.anchor, o.x, o.y);
    const float score = static_cast<float>(o.score) / 4096.0f * (static_cast<float>(o.obj) / 4096.0f);
    o.passes = !(score < s.afScoreThresh[o.cls]);
}

// Places each scene object at the first cell of a scattered walk where its
// box lies in the frame and overlaps no earlier box by 30 % of the smaller one.
bool place_scene(const ST_DET_VHD_SOFT_PARAM &s, std::vector<Object> &out)
{
    for (const Object &listed : kScene) {
        Object o = listed;
        const uint32_t gw = kGrid[o.blob][0];
        const uint32_t cells = gw * kGrid[o.blob][1];
        bool placed = false;
        for (uint32_t n = 0; n < cells && !placed; ++n) {
            const uint32_t cell = static_cast<uint32_t>((uint64_t{n} * 7919u + out.size() * 131u) % cells);
            o.x = cell % gw;
            o.y = cell / gw;
            finish(s, o);
            placed = o.box.l >= 0 && o.box.t >= 0 && o.box.r <= kWidth && o.box.b <= kHeight;
            for (size_t j = 0; j < out.size() && placed; ++j)
                placed = overlap(o.box, out[j].box) < 0.3f * std::min(area(o.box), area(out[j].box));
        }
        if (!placed)
            return false;
        out.push_back(o);
    }
    return true;
}

// A 12 x 6 lattice on the finest blob, classes and scores taken from the scene.
std::vector<Object> crowd(const ST_DET_VHD_SOFT_PARAM &s)
{
    std::vector<Object> out;
    for (uint32_t i = 0; i < 72; ++i) {
        const Object &t = kScene[i % (sizeof kScene / sizeof kScene[0])];
        Object o{3, t.cls == 5 ? 3u : 4u, t.cls, t.obj, t.score};
        o.x = 6 + i % 12 * 13;
        o.y = 7 + i / 12 * 14;
        finish(s, o);
        out.push_back(o);
    }
    return out;
}

using Script = std::vector<hwk::SparseEntry>;

// Lights an object at its cell and the eight around it, with offsets pulling
// each box back towards the object's centre, and in its own cell with the
// closest-shaped other anchor when that overlaps it well. Scores fall and
// sizes drift away from the centre position.
void light(const ST_DET_VHD_SOFT_PARAM &s, const Object &o, Script (&blobs)[kBlobs])
{
    static constexpr int32_t kJitter[10] = {0, 90, -60, 40, -110, 70, -30, 120, -80, 20};
    Script &out = blobs[o.blob];
    auto put = [&](uint32_t anchor, uint32_t x, uint32_t y, int32_t tx, int32_t ty, int32_t k) {
        const int32_t j = kJitter[k];
        const uint16_t c = static_cast<uint16_t>(anchor * kPlanes);
        const uint16_t row = static_cast<uint16_t>(y);
        const uint16_t col = static_cast<uint16_t>(x);
        out.push_back({c, row, col, std::clamp(tx + j / 2, 0, 4095)});
        out.push_back({static_cast<uint16_t>(c + 1), row, col, std::clamp(ty - j / 2, 0, 4095)});
        out.push_back({static_cast<uint16_t>(c + 2), row, col, kHalf + j});
        out.push_back({static_cast<uint16_t>(c + 3), row, col, kHalf - j});
        out.push_back({static_cast<uint16_t>(c + 4), row, col, o.obj - 35 * k});
        out.push_back({static_cast<uint16_t>(c + 5 + o.cls), row, col, o.score - 20 * k});
        out.push_back({static_cast<uint16_t>(c + 5 + look_alike(o.cls)), row, col, kLookAlike});
    };
    int32_t k = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const int64_t x = int64_t{o.x} + dx;
            const int64_t y = int64_t{o.y} + dy;
            if (x < 0 || y < 0 || x >= kGrid[o.blob][0] || y >= kGrid[o.blob][1])
                continue;
            put(o.anchor, static_cast<uint32_t>(x), static_cast<uint32_t>(y), kHalf - dx * 4096, kHalf - dy * 4096,
                dx == 0 && dy == 0 ? 0 : ++k);
        }
    }
    uint32_t twin = o.anchor;
    float best = 0.5f;
    for (uint32_t a = 0; a < kAnchors; ++a) {
        const float v = iou(o.box, anchor_box(s, o.blob, a, o.x, o.y));
        if (a != o.anchor && v > best) {
            best = v;
            twin = a;
        }
    }
    if (twin != o.anchor)
        put(twin, o.x, o.y, kHalf, kHalf, 9);
}

// Service, model file, detector and one tagged frame in media memory.
struct Detector {
    std::string path = "/tmp/qv_det_bench_" + std::to_string(getpid()) + ".wk";
    QV_MDL_HANDLE svc = nullptr;
    QV_DET_VHD_HANDLE *det = nullptr;
    uint64_t phys = 0;
    void *virt = nullptr;
    ST_DL_IMAGE image = {};
    std::vector<Object> frames[kFrames];
    const char *error = nullptr;

    Detector()
    {
        qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
        ST_DET_VHD_PARAM p;
        memset(&p, 0, sizeof p);
        p.u32Width = kWidth;
        p.u32Height = kHeight;
        p.u32BatchSize = 1;
        p.u32Mode = QV_DET_MODE_ALL;
        snprintf(p.acModelPath, sizeof p.acModelPath, "%s", path.c_str());
        ST_DET_VHD_SOFT_PARAM soft;
        if (QV_DET_VhdSoftwareParamInit(&soft, &p) != 0 || !place_scene(soft, frames[kSceneTag])) {
            error = "scene layout failed";
            return;
        }
        frames[kCapTag] = crowd(soft);

        Script scripts[kFrames][kBlobs];
        for (uint32_t f = 0; f < kFrames; ++f) {
            for (const Object &o : frames[f])
                light(soft, o, scripts[f]);
        }
        hwk::Builder b;
        hwk::SegDesc &seg = b.Segment();
        seg.Src(hwk::kTypeYuv420, kWidth, kHeight, 3, "data");
        for (uint32_t i = 0; i < kBlobs; ++i) {
            seg.Dst(hwk::kTypeS32, kGrid[i][0], kGrid[i][1], kAnchors * kPlanes, "out" + std::to_string(i),
                    hwk::Gen::Sparse(hwk::kSelTag, 0, {scripts[kSceneTag][i], scripts[kCapTag][i]}));
        }
        if (!b.Write(path)) {
            error = "model write failed";
            return;
        }

        ST_MDL_INIT_PARAM init = {1, {1, 1, 0, 0}, 72, 0};
        if (QV_MDL_Init(&svc, &init) != 0) {
            error = "model service failed";
            return;
        }
        p.pMdlHandle = svc;
        if (QV_DET_VhdCreate(&det, &p) != 0) {
            error = "detector create failed";
            return;
        }
        const uint32_t bytes = kWidth * kHeight * 3 / 2;
        if (KE_MPI_SYS_CmbAlloc(&phys, &virt, "det_bench_frame", nullptr, bytes) != KE_SUCCESS) {
            error = "no media memory";
            return;
        }
        memset(virt, 96, kWidth * kHeight);
        memset(static_cast<uint8_t *>(virt) + kWidth * kHeight, 128, bytes - kWidth * kHeight);
        image.iWidth = kWidth;
        image.iHeight = kHeight;
        image.iWidthStep = kWidth;
        image.iChannels = 1;
        image.iBits = 8;
        image.u64PhyAddr = phys;
        image.eType = QV_IMAGE_TYPE_YUV420SP;
        image.pucImageData = static_cast<uint8_t *>(virt);
    }
    ~Detector()
    {
        if (det != nullptr)
            QV_DET_VhdDestory(det);
        if (svc != nullptr)
            QV_MDL_Destory(svc);
        if (virt != nullptr)
            KE_MPI_SYS_CmbFree(phys, virt);
        unlink(path.c_str());
    }
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;

    // Selects the frame that the model's outputs show.
    void tag(uint32_t t) { memcpy(virt, &t, sizeof t); }

    // One whole process call of frame t into cleared lists; false skips the benchmark.
    bool process(benchmark::State &state, uint32_t t, ST_DET_VHD_RESULT *r)
    {
        if (error != nullptr) {
            state.SkipWithError(error);
            return false;
        }
        tag(t);
        memset(r, 0, sizeof *r);
        if (QV_DET_VhdProcess(det, &image, 1, r) != 0) {
            state.SkipWithError("QV_DET_VhdProcess failed");
            return false;
        }
        return true;
    }
};

void clear(ST_DET_VHD_RESULT &r)
{
    r.stCarResult.u32ObjNum = 0;
    r.stPedResult.u32ObjNum = 0;
    r.stNmvResult.u32ObjNum = 0;
}

// Boxes written, objects of the frame above their thresholds, and those of
// them that came out: a box of their class on their anchor box. With all three
// equal, every object came out once and nothing else did.
void report_boxes(benchmark::State &state, const std::vector<Object> &frame, const ST_DET_VHD_RESULT &r)
{
    const ST_DET_OBJ_LIST *lists[3] = {&r.stCarResult, &r.stPedResult, &r.stNmvResult};
    uint32_t objects = 0;
    uint32_t found = 0;
    for (const Object &o : frame) {
        if (!o.passes)
            continue;
        ++objects;
        bool seen = false;
        for (const ST_DET_OBJ_LIST *l : lists) {
            for (uint32_t i = 0; i < l->u32ObjNum && !seen; ++i) {
                const ST_DET_OBJ &b = l->astObj[i];
                const Box px = {static_cast<float>(b.left), static_cast<float>(b.top),
                                static_cast<float>(b.right), static_cast<float>(b.bottom)};
                seen = b.uiClass == out_class(o.cls) && iou(px, o.box) > 0.9f;
            }
        }
        found += seen ? 1 : 0;
    }
    state.counters["boxes"] = r.stCarResult.u32ObjNum + r.stPedResult.u32ObjNum + r.stNmvResult.u32ObjNum;
    state.counters["objects"] = objects;
    state.counters["found"] = found;
}

// QV_DET_VhdGetResult on the held forward result: decoding of the four blobs,
// suppression and assignment, no forward pass.
void BM_DecodeSuppressAssign(benchmark::State &state, uint32_t t)
{
    Detector d;
    ST_DET_VHD_RESULT r;
    if (!d.process(state, t, &r))
        return;
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        clear(r);
        QV_DET_VhdGetResult(d.det, 1, &r);
        benchmark::DoNotOptimize(r.stCarResult.u32ObjNum);
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - before),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["candidates"] = d.det->astYoloResult[0].u32Num;
    report_boxes(state, d.frames[t], r);
}
BENCHMARK_CAPTURE(BM_DecodeSuppressAssign, scene, kSceneTag)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeSuppressAssign, cap, kCapTag)->Unit(benchmark::kMicrosecond);

// The whole QV_DET_VhdProcess: input fill, the stand-in's pass on the worker,
// then decoding, suppression and assignment.
void BM_Process(benchmark::State &state, uint32_t t)
{
    Detector d;
    ST_DET_VHD_RESULT r;
    if (!d.process(state, t, &r))
        return;
    const uint64_t before = g_allocs.load();
    const uint32_t cmbBefore = PLAT_TEST_CmbAllocCount();
    for (auto _ : state) {
        clear(r);
        if (QV_DET_VhdProcess(d.det, &d.image, 1, &r) != 0) {
            state.SkipWithError("QV_DET_VhdProcess failed");
            break;
        }
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - before),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["cmb_allocs"] = benchmark::Counter(static_cast<double>(PLAT_TEST_CmbAllocCount() - cmbBefore),
                                                      benchmark::Counter::kAvgIterations);
    report_boxes(state, d.frames[t], r);
}
BENCHMARK_CAPTURE(BM_Process, scene, kSceneTag)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The model-service task that BM_Process contains, on the detector's own
// channel with its priority and time-out: subtract it from BM_Process for the
// detector's share. The decoding still runs between the passes, off the clock,
// since the worker's pass is markedly slower at the process call's pace than
// back to back.
void BM_ForwardOnly(benchmark::State &state, uint32_t t)
{
    Detector d;
    ST_DET_VHD_RESULT r;
    if (!d.process(state, t, &r))
        return;
    ST_MDL_INPUT in;
    memset(&in, 0, sizeof in);
    in.uiImgNum = 1;
    in.astImage[0] = d.image;
    uint64_t allocs = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocs.load();
        ST_MDL_TASK task = {nullptr, nullptr, &in, sizeof in, d.det->u32Priority, nullptr};
        memset(&d.det->stFwdResult, 0, sizeof d.det->stFwdResult);
        if (QV_MDL_TaskSync(d.det->pMdlChn, &task, &d.det->stFwdResult, QV_DET_VHD_TIMEOUT_MS) != 0) {
            state.SkipWithError("QV_MDL_TaskSync failed");
            break;
        }
        allocs += g_allocs.load() - before;
        state.PauseTiming();
        clear(r);
        QV_DET_VhdGetResult(d.det, 1, &r);
        state.ResumeTiming();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_ForwardOnly, scene, kSceneTag)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
