// The face, head and body detector at 1280 x 704 on a scripted model, in the
// video and head-shoulder modes: decoding and merge of a held forward result,
// and the whole process call. Then the grouping of 40 hand-placed persons.
//
// Video frame 0 holds 40 bodies, 40 heads and 40 faces, each lit at its cell,
// the four cells beside it and once with a second anchor; frame 1 lights the
// same objects at their cell, the eight around it and the second anchor, more
// positions than a class's candidate buffer holds. The head-shoulder frame
// lights 100 objects as frame 0 does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "qv_det_face.h"
#include "qv_det_pedface.h"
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
constexpr uint32_t kBlobs = 3;
constexpr uint32_t kGrid[kBlobs][2] = {{40, 22}, {80, 44}, {160, 88}};
constexpr int32_t kHalf = 2048;
constexpr int32_t kLookAlike = 1100; // a weak second class, below every class threshold

struct Box {
    float l, t, r, b;
};

float area(const Box &a)
{
    return (a.r - a.l) * (a.b - a.t);
}

float iou(const Box &a, const Box &b)
{
    const float w = std::min(a.r, b.r) - std::max(a.l, b.l);
    const float h = std::min(a.b, b.b) - std::max(a.t, b.t);
    const float i = w > 0 && h > 0 ? w * h : 0.0f;
    return i / (area(a) + area(b) - i);
}

// An anchor of the detector's tables, in network pixels; checked against the handle.
struct Shape {
    uint32_t blob;
    uint32_t anchor;
    float w, h;
};

constexpr Shape kBody[2] = {{1, 0, 56, 166}, {1, 1, 111, 142}};
constexpr Shape kHead[2] = {{2, 1, 38, 50}, {2, 3, 55, 67}};
constexpr Shape kFace[2] = {{2, 0, 22, 27}, {2, 8, 18, 25}};
constexpr Shape kHs[4] = {{1, 0, 49, 42}, {1, 1, 51, 56}, {2, 6, 38, 45}, {2, 7, 43, 33}};

// One object: a class lit around cell (x, y) with one anchor, and once more
// at that cell with a second anchor of the blob sized to the same box.
struct Object {
    Shape shape;
    Shape twin;
    uint32_t cls; // score plane after the five box planes
    int32_t obj;  // raw objectness at the centre position
    int32_t score;
    uint32_t x = 0;
    uint32_t y = 0;
    Box box = {}; // the anchor's box centred in the cell, in pixels
};

// Places an object at the cell holding pixel (cx, cy).
Object at(const Shape &s, const Shape &twin, uint32_t cls, float cx, float cy, int32_t obj, int32_t score)
{
    Object o{s, twin, cls, obj, score};
    const float cell = static_cast<float>(kWidth) / static_cast<float>(kGrid[s.blob][0]);
    o.x = static_cast<uint32_t>(cx / cell);
    o.y = static_cast<uint32_t>(cy / cell);
    const float mx = (static_cast<float>(o.x) + 0.5f) * cell;
    const float my = (static_cast<float>(o.y) + 0.5f) * cell;
    o.box = {mx - s.w / 2, my - s.h / 2, mx + s.w / 2, my + s.h / 2};
    return o;
}

// Video planes: body, face, head.
constexpr uint32_t kBodyCls = 0;
constexpr uint32_t kFaceCls = 1;
constexpr uint32_t kHeadCls = 2;

// A 10 x 4 lattice of persons: a body, a head at its top, a face in the head.
std::vector<Object> persons()
{
    std::vector<Object> out;
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t c = i % 10;
        const uint32_t r = i / 10;
        const uint32_t s = (c + r) % 2;
        const int32_t d = static_cast<int32_t>(i % 7) * 15;
        const float cx = 72.0f + 128.0f * static_cast<float>(c);
        const Object body = at(kBody[c % 2], kBody[1 - c % 2], kBodyCls, cx, 88.0f + 176.0f * static_cast<float>(r),
                               3900 - d, 3850 - d);
        const Object head = at(kHead[s], kHead[1 - s], kHeadCls, cx, body.box.t + kHead[s].h / 2, 3950 - d, 3800);
        const float hy = (head.box.t + head.box.b) / 2;
        out.push_back(body);
        out.push_back(head);
        out.push_back(at(kFace[1 - s], kFace[s], kFaceCls, cx, hy + 4, 3850, 3900 - d));
    }
    return out;
}

// A 10 x 10 lattice of head-shoulders.
std::vector<Object> shoulders()
{
    std::vector<Object> out;
    for (uint32_t i = 0; i < 100; ++i) {
        const uint32_t c = i % 10;
        const uint32_t r = i / 10;
        const uint32_t s = (c + r) % 4;
        const int32_t d = static_cast<int32_t>(i % 9) * 20;
        out.push_back(at(kHs[s], kHs[s ^ 1u], 0, 64.0f + 128.0f * static_cast<float>(c),
                         35.0f + 70.0f * static_cast<float>(r), 3900 - d, 3800));
    }
    return out;
}

// Raw size whose odds times the anchor give the target.
int32_t size_raw(float target, float anchor)
{
    const float odds = target / anchor;
    return static_cast<int32_t>(std::lround(4096.0f * odds / (1.0f + odds)));
}

using Script = std::vector<hwk::SparseEntry>;

// Lights an object at its cell, the cells beside it (and, dense, those at its
// corners too) with offsets pulling each box back towards its centre, then at
// its cell with the second anchor. Scores fall and sizes drift away from the
// centre position.
void light(const Object &o, uint32_t planes, int32_t lookAlike, bool dense, Script (&blobs)[kBlobs])
{
    static constexpr int32_t kJitter[10] = {0, 90, -60, 40, -110, 70, -30, 120, -80, 20};
    Script &out = blobs[o.shape.blob];
    const float ow = o.box.r - o.box.l;
    const float oh = o.box.b - o.box.t;
    auto put = [&](const Shape &s, int32_t dx, int32_t dy, int32_t k) {
        const int32_t j = kJitter[k];
        const uint16_t c = static_cast<uint16_t>(s.anchor * planes);
        const uint16_t row = static_cast<uint16_t>(static_cast<int32_t>(o.y) + dy);
        const uint16_t col = static_cast<uint16_t>(static_cast<int32_t>(o.x) + dx);
        out.push_back({c, row, col, std::clamp(kHalf - dx * 4096 + j / 2, 0, 4095)});
        out.push_back({static_cast<uint16_t>(c + 1), row, col, std::clamp(kHalf - dy * 4096 - j / 2, 0, 4095)});
        out.push_back({static_cast<uint16_t>(c + 2), row, col, size_raw(ow, s.w) + j / 2});
        out.push_back({static_cast<uint16_t>(c + 3), row, col, size_raw(oh, s.h) - j / 2});
        out.push_back({static_cast<uint16_t>(c + 4), row, col, o.obj - 35 * k});
        out.push_back({static_cast<uint16_t>(c + 5 + o.cls), row, col, o.score - 20 * k});
        if (lookAlike >= 0)
            out.push_back({static_cast<uint16_t>(c + 5 + lookAlike), row, col, kLookAlike});
    };
    int32_t k = 0;
    put(o.shape, 0, 0, k);
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || (!dense && dx != 0 && dy != 0))
                continue;
            const int64_t x = int64_t{o.x} + dx;
            const int64_t y = int64_t{o.y} + dy;
            if (x >= 0 && y >= 0 && x < kGrid[o.shape.blob][0] && y < kGrid[o.shape.blob][1])
                put(o.shape, dx, dy, ++k);
        }
    }
    put(o.twin, 0, 0, 9);
}

// One detector mode and its frames, selected by tag.
struct Scene {
    uint32_t mode;
    uint32_t classes;
    uint32_t anchors[kBlobs];
    int32_t lookAlike[3]; // per class, -1 none
    std::vector<Object> objects;
    std::vector<bool> dense; // per frame
};

const Scene &video()
{
    static const Scene s{QV_DET_FACE_MODE_VIDEO, 3, {8, 8, 11}, {1, 2, 1}, persons(), {false, true}};
    return s;
}

const Scene &hs()
{
    static const Scene s{QV_DET_FACE_MODE_HS, 1, {8, 8, 8}, {-1, -1, -1}, shoulders(), {false}};
    return s;
}

// Service, model file, detector and one tagged frame in media memory.
struct Detector {
    const Scene &scene;
    std::string path = "/tmp/qv_face_bench_" + std::to_string(getpid()) + ".wk";
    QV_MDL_HANDLE svc = nullptr;
    QV_DET_FACE_HANDLE *det = nullptr;
    uint64_t phys = 0;
    void *virt = nullptr;
    ST_DL_IMAGE image = {};
    const char *error = nullptr;

    explicit Detector(const Scene &s) : scene(s)
    {
        qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
        const uint32_t planes = 5 + s.classes;
        std::vector<std::vector<Script>> frames(kBlobs, std::vector<Script>(s.dense.size()));
        for (size_t f = 0; f < s.dense.size(); ++f) {
            Script blobs[kBlobs];
            for (const Object &o : s.objects)
                light(o, planes, s.lookAlike[o.cls], s.dense[f], blobs);
            for (uint32_t b = 0; b < kBlobs; ++b)
                frames[b][f] = std::move(blobs[b]);
        }
        hwk::Builder b;
        hwk::SegDesc &seg = b.Segment();
        seg.Src(hwk::kTypeYuv420, kWidth, kHeight, 3, "data");
        for (uint32_t i = 0; i < kBlobs; ++i) {
            seg.Dst(hwk::kTypeS32, kGrid[i][0], kGrid[i][1], s.anchors[i] * planes, "out" + std::to_string(i),
                    hwk::Gen::Sparse(hwk::kSelTag, 0, frames[i]));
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
        ST_DET_FACE_PARAM p;
        memset(&p, 0, sizeof p);
        p.u32Width = kWidth;
        p.u32Height = kHeight;
        p.u32BatchSize = s.mode == QV_DET_FACE_MODE_HS ? s.classes : 1;
        p.u32MinSize = 14;
        p.u32Mode = s.mode;
        p.pMdlHandle = svc;
        snprintf(p.acModelPath, sizeof p.acModelPath, "%s", path.c_str());
        if (QV_DET_FaceCreate(&det, &p) != 0) {
            error = "detector create failed";
            return;
        }
        for (const Object &o : s.objects) {
            for (const Shape &a : {o.shape, o.twin}) {
                const ST_DET_ANCHOR &set = det->astAnchor[a.blob];
                if (set.afWidth[a.anchor] != a.w || set.afHeight[a.anchor] != a.h)
                    error = "anchor tables differ";
            }
        }
        const uint32_t bytes = kWidth * kHeight * 3 / 2;
        if (KE_MPI_SYS_CmbAlloc(&phys, &virt, "face_bench_frame", nullptr, bytes) != KE_SUCCESS) {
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
            QV_DET_FaceDestory(det);
        if (svc != nullptr)
            QV_MDL_Destory(svc);
        if (virt != nullptr)
            KE_MPI_SYS_CmbFree(phys, virt);
        unlink(path.c_str());
    }
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;

    // One whole process call of frame t into cleared lists; false skips the benchmark.
    bool process(benchmark::State &state, uint32_t t, ST_DET_FACE_RESULT *r)
    {
        if (error != nullptr) {
            state.SkipWithError(error);
            return false;
        }
        memcpy(virt, &t, sizeof t);
        memset(r, 0, sizeof *r);
        if (QV_DET_FaceProcess(det, &image, 1, r) != 0) {
            state.SkipWithError("QV_DET_FaceProcess failed");
            return false;
        }
        return true;
    }
};

void clear(ST_DET_FACE_RESULT &r)
{
    r.stFaceList.u32ObjNum = 0;
    r.stBodyList.u32ObjNum = 0;
    r.stHeadList.u32ObjNum = 0;
    r.u32HsNum = 0;
}

// Boxes per list, and the objects that came out: a box of their list on their
// anchor box (truncated edges cost a small face up to 0.14 of its overlap).
// With found equal to the object count and to the boxes, every object came
// out once and nothing else did.
void report_boxes(benchmark::State &state, const Detector &d, const ST_DET_FACE_RESULT &r)
{
    auto list = [&](uint32_t cls, uint32_t *n) -> const ST_DET_OBJ * {
        if (d.scene.mode == QV_DET_FACE_MODE_HS) {
            *n = r.u32HsNum;
            return r.astHs;
        }
        const ST_DET_OBJ_LIST &l = cls == kBodyCls ? r.stBodyList : cls == kFaceCls ? r.stFaceList : r.stHeadList;
        *n = l.u32ObjNum;
        return l.astObj;
    };
    uint32_t found = 0;
    for (const Object &o : d.scene.objects) {
        uint32_t n = 0;
        const ST_DET_OBJ *objs = list(o.cls, &n);
        for (uint32_t i = 0; i < n; ++i) {
            const ST_DET_OBJ &b = objs[i];
            const Box px = {static_cast<float>(b.left), static_cast<float>(b.top), static_cast<float>(b.right),
                            static_cast<float>(b.bottom)};
            if (iou(px, o.box) > 0.8f) {
                ++found;
                break;
            }
        }
    }
    if (d.scene.mode == QV_DET_FACE_MODE_HS) {
        state.counters["hs"] = r.u32HsNum;
    } else {
        state.counters["bodies"] = r.stBodyList.u32ObjNum;
        state.counters["faces"] = r.stFaceList.u32ObjNum;
        state.counters["heads"] = r.stHeadList.u32ObjNum;
    }
    state.counters["objects"] = static_cast<double>(d.scene.objects.size());
    state.counters["found"] = found;
}

// QV_DET_FaceGetResult on the held forward result: decoding of the three
// blobs, sort, weighted merge and lists, no forward pass.
void BM_DecodeMerge(benchmark::State &state, const Scene &(*scene)(), uint32_t t)
{
    Detector d(scene());
    ST_DET_FACE_RESULT r;
    if (!d.process(state, t, &r))
        return;
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        clear(r);
        QV_DET_FaceGetResult(d.det, 1, &r);
        benchmark::DoNotOptimize(r.stFaceList.u32ObjNum);
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - before),
                                                  benchmark::Counter::kAvgIterations);
    uint32_t cands = 0;
    for (const ST_DET_FACE_CAND_LIST &l : d.det->astCand[0])
        cands = std::max(cands, l.u32Num);
    state.counters["candidates"] = cands; // of the fullest class
    report_boxes(state, d, r);
}
BENCHMARK_CAPTURE(BM_DecodeMerge, video, video, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeMerge, video_dense, video, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeMerge, hs, hs, 0)->Unit(benchmark::kMicrosecond);

// The whole QV_DET_FaceProcess: input fill, the stand-in's pass on the
// worker, then decoding, merge and lists.
void BM_Process(benchmark::State &state, const Scene &(*scene)(), uint32_t t)
{
    Detector d(scene());
    ST_DET_FACE_RESULT r;
    if (!d.process(state, t, &r))
        return;
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        clear(r);
        if (QV_DET_FaceProcess(d.det, &d.image, 1, &r) != 0) {
            state.SkipWithError("QV_DET_FaceProcess failed");
            break;
        }
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - before),
                                                  benchmark::Counter::kAvgIterations);
    report_boxes(state, d, r);
}
BENCHMARK_CAPTURE(BM_Process, video, video, 0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, hs, hs, 0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One hand-placed person: a body, a head at its top, a face inside the head.
struct Person {
    ST_DET_OBJ body, head, face;
};

ST_DET_OBJ obj(int32_t l, int32_t t, int32_t r, int32_t b, float score, uint32_t cls)
{
    ST_DET_OBJ o;
    memset(&o, 0, sizeof o);
    o.left = l;
    o.top = t;
    o.right = r;
    o.bottom = b;
    o.score = score;
    o.uiClass = cls;
    return o;
}

// 10 x 4 persons over the image, sizes varying a little.
std::vector<Person> crowd()
{
    std::vector<Person> out;
    for (int32_t i = 0; i < 40; ++i) {
        const int32_t cx = 64 + 128 * (i % 10);
        const int32_t top = 10 + 176 * (i / 10);
        const int32_t bw = 50 + 8 * (i % 3);
        const int32_t bh = 150 + 10 * (i % 2);
        const int32_t hw = 24 + 4 * (i % 2);
        const int32_t hh = 28 + 4 * (i % 2);
        const ST_DET_OBJ head = obj(cx - hw / 2, top, cx + hw / 2, top + hh, 0.85f, QV_DET_CLASS_HEAD);
        out.push_back({obj(cx - bw / 2, top, cx + bw / 2, top + bh, 0.8f, QV_DET_CLASS_PERSON), head,
                       obj(head.left + 4, head.top + 5, head.right - 4, head.bottom - 3, 0.9f, QV_DET_CLASS_FACE)});
    }
    return out;
}

bool same(const ST_DET_OBJ &a, const ST_DET_OBJ &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Filing of the detector's three lists, face-head and head-body matching into
// triples, on a record cleared each iteration.
void BM_MatchPersons(benchmark::State &state)
{
    const std::vector<Person> people = crowd();
    const uint32_t n = static_cast<uint32_t>(people.size());
    ST_DET_OBJ_LIST faces;
    ST_DET_OBJ_LIST bodies;
    ST_DET_OBJ_LIST heads;
    memset(&faces, 0, sizeof faces);
    memset(&bodies, 0, sizeof bodies);
    memset(&heads, 0, sizeof heads);
    // Each list in its own order, as scores sort them.
    for (uint32_t i = 0; i < n; ++i) {
        faces.astObj[faces.u32ObjNum++] = people[i].face;
        bodies.astObj[bodies.u32ObjNum++] = people[n - 1 - i].body;
        heads.astObj[heads.u32ObjNum++] = people[i * 7 % n].head;
    }
    ST_DET_PED_FACE pf;
    ST_DET_PED_FACE_LIST out;
    memset(&out, 0, sizeof out);
    const uint64_t before = g_allocs.load();
    for (auto _ : state) {
        memset(&pf, 0, sizeof pf);
        QV_DET_ConvPedFaceResult(&pf, &faces);
        QV_DET_ConvPedFaceResult(&pf, &bodies);
        QV_DET_ConvPedFaceResult(&pf, &heads);
        QV_DET_MatchFaceWithHeadYolo(&pf, kWidth, kHeight, 1);
        QV_DET_MatchFaceWithBodyYolo(&pf, &out, kWidth, kHeight, 0.45f, 0.5f);
        benchmark::DoNotOptimize(out.u32Num);
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - before),
                                                  benchmark::Counter::kAvgIterations);
    uint32_t detected = 0;
    uint32_t valid = 0;
    uint32_t whole = 0; // body, head and face of one person
    for (uint32_t k = 0; k < out.u32Num; ++k) {
        const ST_DET_PED_FACE_TRIPLE &t = out.astTriple[k];
        detected += t.u32HeadValid == 1 && t.u32BodySynth == 0 && t.stBody.right > t.stBody.left ? 1 : 0;
        valid += t.u32FaceValid;
        for (const Person &p : people) {
            if (same(t.stHead, p.head)) {
                whole += same(t.stBody, p.body) && same(t.stFace, p.face) ? 1 : 0;
                break;
            }
        }
    }
    state.counters["triples"] = out.u32Num;
    state.counters["bodies"] = detected;
    state.counters["faces"] = valid;
    state.counters["persons"] = whole;
}
BENCHMARK(BM_MatchPersons)->Unit(benchmark::kMicrosecond);

} // namespace
