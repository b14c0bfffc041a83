// Channel type 0: the whole channel per frame through the exported interface
// on the synthetic all-target scene, one frame in flight (the library's CPU
// less the stand-in's engine work and this harness, the stand-in's passes by
// model, whole-process heap allocations, the Mot and Rec threads per node);
// the target list of a frame at 40 boxes per list; the Mot thread at 30
// person records and the Rec thread at 30 targets on bare channels.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_probe.h"
#include "hwk_builder.h"
#include "iqv_ipc.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"
#include "qv_all_alg.h"
#include "qv_dfx.h"
#include "qv_ipc_chn.h"
#include "qv_scene.h"

namespace
{

using namespace qvbench;

const auto kWait = std::chrono::seconds(10); // fail-safe only
const char *const kRecThread = "PV_Rec_C_0";
const char *const kMotThread = "PV_MOT_C_0";
const char *const kQaThread = "PV_Qa_C_0";

// The models of the channel whose passes are reported, by file.
const char *const kModels[] = {"nekn.wk", "ga.wk", "gt.wk", "jq.wk", "st.wk", "mqe.wk", "mqs.wk", "wus.wk"};
constexpr size_t kModelNum = sizeof kModels / sizeof kModels[0];

std::atomic<uint32_t> g_logErrors{0};

int32_t count_log(uint32_t level, const char *format, va_list args)
{
    if (level <= 1 && g_logErrors.fetch_add(1) < 5) {
        fputs("all_bench: library log: ", stderr);
        vfprintf(stderr, format, args);
        fputc('\n', stderr);
    }
    return 0;
}

std::string init_text()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<init_config>\n"
           "<device_type>2</device_type><device_sub_type>0</device_sub_type>"
           "<run_mode>0</run_mode><channel_nums>1</channel_nums><detective_model>0</detective_model>\n"
           "<channel_0_info><resolution width=\"1920\" height=\"1080\"/><channel_type>0</channel_type>"
           "<is_traditional>0</is_traditional></channel_0_info>\n"
           "</init_config>\n";
}

std::string elem(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// Face and person thresholds whose filter bands keep the end filters on.
std::string control_text()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iss_alg_config>\n" +
           elem("FACE", elem("fDetFaceThresh", "0.5") + elem("fDetPedThresh", "0.5") +
                            elem("FaceDetectMode", "0") + elem("iMinFace", "17") + elem("iMaxFace", "399")) +
           "\n</iss_alg_config>\n";
}

// The engine's key of a model file, 0 when it cannot be read.
uint32_t file_key(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    std::vector<char> data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return PLAT_TEST_ZapuModelKey(data.data(), static_cast<uint32_t>(data.size()));
}

// A temporary model directory, emptied and removed at the end.
struct ModelDir {
    std::string path;
    ModelDir()
    {
        char tmpl[] = "/tmp/all_bench_XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path = std::string(tmpl) + "/";
    }
    ~ModelDir()
    {
        if (path.empty())
            return;
        for (const char *m : kModels)
            unlink((path + m).c_str());
        unlink((path + "vehicle_index.txt").c_str());
        rmdir(path.c_str());
    }
    ModelDir(const ModelDir &) = delete;
    ModelDir &operator=(const ModelDir &) = delete;
};

// Watches every model of the directory; the slot of each (-1: none).
struct Models {
    int slot[kModelNum];
    explicit Models(const std::string &dir)
    {
        unwatch_models();
        for (size_t m = 0; m < kModelNum; ++m) {
            const uint32_t key = file_key(dir + kModels[m]);
            slot[m] = key != 0 ? watch_model(key) : -1;
        }
    }
    ~Models()
    {
        unwatch_models();
    }
    Models(const Models &) = delete;
    Models &operator=(const Models &) = delete;
};

// Passes and pass time of each model per unit.
void report_models(benchmark::State &state, const Models &models, const Sample &a, const Sample &b,
                   double units)
{
    auto &c = state.counters;
    for (size_t m = 0; m < kModelNum; ++m) {
        const int s = models.slot[m];
        if (s < 0)
            continue;
        std::string name = kModels[m];
        name = name.substr(0, name.size() - 3); // without ".wk"
        c["passes_" + name] =
            per(static_cast<double>(b.standIn.modelPasses[s] - a.standIn.modelPasses[s]), units);
        c["pass_us_" + name] = per(us(b.standIn.modelNs[s] - a.standIn.modelNs[s]), units);
    }
}

// The watched stage thread over n nodes: its CPU less the harness's callbacks
// on it, the stand-in's calls on it, the rest (the library's).
void report_stage(benchmark::State &state, const std::string &prefix, const std::vector<Thread> &threads,
                  const char *name, int slot, const Sample &a, const Sample &b, uint64_t callbackNs,
                  double nodes)
{
    const uint64_t standInNs = report_watched(state, prefix, slot, a, b, nodes);
    const int i = thread_index(threads, name);
    if (i < 0)
        return;
    const double cpu = us(b.threadNs[i] - a.threadNs[i]) - us(callbackNs);
    auto &c = state.counters;
    c[prefix + "_cpu_us"] = per(cpu, nodes);
    c[prefix + "_standin_us"] = per(us(standInNs), nodes);
    c[prefix + "_lib_us"] = per(cpu - us(standInNs), nodes);
}

// ---- the target list at 40 boxes per list ----

void BM_AllConv40(benchmark::State &state)
{
    std::unique_ptr<QV_IPC_HANDLE> chn(new QV_IPC_HANDLE());
    memset(static_cast<void *>(chn.get()), 0, sizeof *chn);
    chn->iMotMaxTrackNum = static_cast<int32_t>(state.range(0));
    std::unique_ptr<ST_DET_VHD_RESULT> raw(new ST_DET_VHD_RESULT());
    std::unique_ptr<ST_DET_PED_FACE_LIST> match(new ST_DET_PED_FACE_LIST());
    memset(static_cast<void *>(raw.get()), 0, sizeof *raw);
    memset(static_cast<void *>(match.get()), 0, sizeof *match);
    // Scores in no order; vehicle ids 1 to 5, non-motor ids 9, 10 and 6 to 8;
    // persons in all three ranks.
    const uint32_t nmvClass[5] = {9, 9, 10, 7, 6};
    for (uint32_t i = 0; i < QV_DET_MAX_OBJ; ++i) {
        const int32_t x = static_cast<int32_t>(i * 23 % 900);
        const float s = 0.3f + 0.6f * static_cast<float>((i * 17) % 40) / 40.0f;
        raw->stCarResult.astObj[i] = {x, 100, x + 60, 160, s, 1 + i % 5, 0, 0.0f, 0};
        raw->stNmvResult.astObj[i] = {x, 200, x + 30, 260, s, nmvClass[i % 5], 0, 0.0f, 0};
        ST_DET_PED_FACE_TRIPLE &t = match->astTriple[i];
        t.stBody = {x, 300, x + 30, 400, s, 11, 0, 0.0f, 0};
        t.u32BodySynth = i % 4 == 1 ? 1u : 0u;
        t.stHead = {x + 8, 300, x + 22, 316, s, 12, 0, 0.0f, 0};
        t.u32HeadValid = 1;
        t.stFace = {x + 10, 302, x + 20, 314, s, 13, 0, 0.0f, 0};
        t.u32FaceValid = i % 3 != 0 ? 1u : 0u;
    }
    raw->stCarResult.u32ObjNum = QV_DET_MAX_OBJ;
    raw->stNmvResult.u32ObjNum = QV_DET_MAX_OBJ;
    match->u32Num = QV_DET_MAX_OBJ;
    std::unique_ptr<ST_DL_DET_RES_BOX[]> out(new ST_DL_DET_RES_BOX[QV_JFR_MAX_DET_BOX]);
    const size_t outBytes = sizeof(ST_DL_DET_RES_BOX) * QV_JFR_MAX_DET_BOX;
    uint32_t num = 0;
    const AllocCount before = alloc_count();
    for (auto _ : state) {
        memset(static_cast<void *>(out.get()), 0, outBytes);
        QV_ALL_Det_Yolo_ResultConv_new(chn.get(), raw.get(), out.get(), match.get(), &num);
        benchmark::DoNotOptimize(num);
        benchmark::ClobberMemory();
    }
    const AllocCount after = alloc_count();
    state.counters["records"] = num;
    if (kCountAllocs)
        state.counters["allocs"] =
            per(static_cast<double>(after.allocs - before.allocs), static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AllConv40)->Arg(30)->Arg(40)->Unit(benchmark::kMicrosecond);

// ---- channel type 0 on the all-target scene ----

constexpr uint32_t kTargets = 30;       // of the layout's 31 at most
constexpr uint32_t kSceneFrames = 3000; // every target visible from frame 500 to 1699
constexpr uint32_t kWarmFrames = 540;
constexpr uint32_t kTimedFrames = 1100;
constexpr uint32_t kExitFrame = 1640; // targets leave at frames 1700, 1850 and 2000
constexpr uint32_t kExitFrames = 450;
constexpr uint32_t kSlots = QV_SCENE_MAX_SLOTS;

// Results of the channel: the tracking records on the Mot thread and the
// snapshot records on the Rec thread, each thread timed per node from one
// record to the next; the frames the last snapshot record keeps.
struct Results {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t delivered = 0;
    uint64_t lost = 0;
    uint64_t otherKind = 0; // neither normal nor lost
    uint64_t motObjs = 0;
    uint64_t recObjs = 0;
    uint64_t finals = 0;
    uint64_t motNodes = 0;
    uint64_t recNodes = 0;
    uint32_t heldNum = 0;
    const uint8_t *held[QV_IPC_RESULT_MAX_BUF_FRAME] = {};
    int motSlot = -1;
    int recSlot = -1;
    NodeClock mot;
    NodeClock rec;
    uint64_t motCallbackNs = 0;
    uint64_t recCallbackNs = 0;
    std::atomic<uint64_t> callbackNs{0};

    static int32_t fxn(void *, void *out, uint32_t kind, void *record)
    {
        const uint64_t t0 = thread_ns();
        Results *r = static_cast<Results *>(out);
        const ST_IPC_RESULT *res = static_cast<const ST_IPC_RESULT *>(record);
        const bool normal = kind == QV_IPC_RESULT_KIND_NORMAL && res != nullptr;
        const bool snap = normal && res->tp == QV_IPC_RESULT_TP_SNAP;
        NodeClock *clock = nullptr;
        {
            std::lock_guard<std::mutex> g(r->lock);
            ++r->delivered;
            if (kind == QV_IPC_RESULT_KIND_LOST)
                ++r->lost;
            else if (kind != QV_IPC_RESULT_KIND_NORMAL)
                ++r->otherKind;
            if (snap) {
                ++r->recNodes;
                r->recObjs += res->ObjNum;
                for (uint32_t i = 0; i < res->ObjNum && i < QV_IPC_RESULT_MAX_OBJ; ++i)
                    r->finals += res->astObj[i].bFinish != 0 ? 1 : 0;
                r->heldNum = std::min<uint32_t>(res->uiBuffFrameNum, QV_IPC_RESULT_MAX_BUF_FRAME);
                for (uint32_t i = 0; i < r->heldNum; ++i)
                    r->held[i] = res->astBuffFrame[i].pucImageData;
                r->rec.node(t0, watched_standin_ns(r->recSlot));
                clock = &r->rec;
            } else if (normal) {
                ++r->motNodes;
                r->motObjs += res->ObjNum;
                r->mot.node(t0, watched_standin_ns(r->motSlot));
                clock = &r->mot;
            }
        }
        r->cv.notify_one();
        const uint64_t t1 = thread_ns();
        r->callbackNs.fetch_add(t1 - t0, std::memory_order_relaxed);
        if (clock != nullptr) {
            std::lock_guard<std::mutex> g(r->lock);
            (clock == &r->rec ? r->recCallbackNs : r->motCallbackNs) += t1 - t0;
            clock->mark(t1);
        }
        return 0;
    }
    bool wait_for(uint64_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return delivered >= n; });
    }
};

// Scene, model directory, global handle and a type 0 channel with the face
// thresholds applied.
struct Rig {
    ModelDir dir;
    QV_SCENE *scene = nullptr;
    uint32_t detKey = 0;
    std::string text = init_text();
    void *global = nullptr;
    void *chn = nullptr;
    Results results;
    uint32_t next = 0;   // frames fed
    uint64_t drawNs = 0; // this thread's CPU time drawing,
    uint64_t waitNs = 0; // waiting for the results,
    uint64_t callNs = 0; // and in IQV_IPC_Process
    const char *error = nullptr;
    std::vector<std::pair<const uint8_t *, const uint8_t *>> slotImg{kSlots, {nullptr, nullptr}};
    uint32_t lastSlot = kSlots - 1;

    Rig()
    {
        IQV_IPC_LogInit(1, count_log);
        if (dir.path.empty()) {
            error = "no temporary directory";
            return;
        }
        QV_SCENE_PARAM p;
        memset(&p, 0, sizeof p);
        p.uiTargetNum = kTargets;
        p.uiFrameNum = kSceneFrames;
        p.uiGrid = QV_SCENE_GRID_REAL;
        p.uiSlots = kSlots;
        p.uiLayout = QV_SCENE_LAYOUT_ALL;
        if (QV_SCENE_Create(&p, &scene) != 0) {
            error = "scene create failed";
            return;
        }
        if (QV_SCENE_WriteModel(scene, dir.path.c_str(), "nekn.wk", &detKey) != 0 ||
            QV_SCENE_WriteAllModels(scene, dir.path.c_str()) != 0) {
            error = "model write failed";
            return;
        }
        if (IQV_IPC_Init(&global, &text[0]) != 0) {
            error = "IQV_IPC_Init failed";
            return;
        }
        ST_IPC_CREATE_PARAM c;
        memset(&c, 0, sizeof c);
        c.pcModePath = dir.path.c_str();
        c.iWidth = QV_SCENE_SRC_WIDTH;
        c.iHeight = QV_SCENE_SRC_HEIGHT;
        c.enChannelType = 0;
        c.pFun = Results::fxn;
        if (IQV_IPC_Create(global, &chn, &c) != 0) {
            error = "IQV_IPC_Create failed";
            chn = nullptr;
            return;
        }
        std::string ctl = control_text();
        if (IQV_IPC_Control(chn, &ctl[0], DL_SET_XML_PARAMS) != 0)
            error = "IQV_IPC_Control failed";
    }
    ~Rig()
    {
        if (chn != nullptr)
            IQV_IPC_Delete(&chn);
        if (global != nullptr)
            IQV_IPC_Destroy(&global);
        if (scene != nullptr)
            QV_SCENE_Destroy(scene);
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // The first slot after the last one drawn neither of whose images the
    // last snapshot record keeps: as a camera's buffer pool, the oldest frame
    // is drawn again first.
    uint32_t free_slot()
    {
        std::lock_guard<std::mutex> g(results.lock);
        const uint8_t **end = results.held + results.heldNum;
        for (uint32_t k = 1; k <= kSlots; ++k) {
            const uint32_t s = (lastSlot + k) % kSlots;
            const bool held =
                (slotImg[s].first != nullptr && std::find(results.held, end, slotImg[s].first) != end) ||
                (slotImg[s].second != nullptr && std::find(results.held, end, slotImg[s].second) != end);
            if (!held)
                return s;
        }
        return kSlots;
    }
    // Draws the next frame, hands it over and waits for its two records.
    bool feed()
    {
        const uint32_t f = next++;
        const uint64_t t0 = thread_ns();
        const uint32_t slot = free_slot();
        if (slot >= kSlots) {
            error = "every slot held";
            return false;
        }
        ST_IPC_FRAME frame;
        if (QV_SCENE_Draw(scene, f, slot, &frame) != 0)
            return false;
        slotImg[slot] = {frame.DL_Src.pucImageData, frame.DL_Src_Short.pucImageData};
        lastSlot = slot;
        const uint64_t t1 = thread_ns();
        if (IQV_IPC_Process(chn, &frame, &results) != 0)
            return false;
        const uint64_t t2 = thread_ns();
        const bool ok = results.wait_for(2 * static_cast<uint64_t>(f + 1));
        drawNs += t1 - t0;
        callNs += t2 - t1;
        waitNs += thread_ns() - t2;
        return ok;
    }
};

struct Snapshot {
    Sample s;
    uint64_t drawNs, waitNs, callNs, callbackNs;
    uint64_t delivered, lost, otherKind, motObjs, recObjs, finals, motNodes, recNodes, motCallbackNs,
        recCallbackNs;
    uint32_t logErrors;

    Snapshot(Rig &r, const std::vector<Thread> &threads, bool in)
    {
        if (!in)
            s.clocks(threads);
        s.counts(r.detKey);
        {
            std::lock_guard<std::mutex> g(r.results.lock);
            delivered = r.results.delivered;
            lost = r.results.lost;
            otherKind = r.results.otherKind;
            motObjs = r.results.motObjs;
            recObjs = r.results.recObjs;
            finals = r.results.finals;
            motNodes = r.results.motNodes;
            recNodes = r.results.recNodes;
            motCallbackNs = r.results.motCallbackNs;
            recCallbackNs = r.results.recCallbackNs;
        }
        drawNs = r.drawNs;
        waitNs = r.waitNs;
        callNs = r.callNs;
        callbackNs = r.results.callbackNs.load();
        logErrors = g_logErrors.load();
        if (in)
            s.clocks(threads);
    }
};

// Type 0 per frame after warmFrames frames. ALL_BENCH_TRACE_ALLOCS=n prints
// the call stacks of the first n heap allocations of the timed frames outside
// the stand-in's calls.
void run_type0(benchmark::State &state, uint32_t warmFrames)
{
    const SplitStandIn split(true);
    unwatch_threads(); // before the stage threads start
    const int recSlot = watch_thread(kRecThread);
    const int motSlot = watch_thread(kMotThread);
    const int qaSlot = watch_thread(kQaThread);
    Rig r;
    {
        std::lock_guard<std::mutex> g(r.results.lock);
        r.results.recSlot = recSlot;
        r.results.motSlot = motSlot;
    }
    if (r.error != nullptr) {
        state.SkipWithError(r.error);
        return;
    }
    const Models models(r.dir.path);
    for (uint32_t f = 0; f < warmFrames; ++f) {
        if (!r.feed()) {
            state.SkipWithError(r.error != nullptr ? r.error : "warm-up frame failed");
            return;
        }
    }
    const std::vector<Thread> threads = other_threads();
    const int32_t trace = trace_request("ALL_BENCH_TRACE_ALLOCS");
    const Snapshot first(r, threads, true); // every engine's state exists from here on
    {
        std::lock_guard<std::mutex> g(r.results.lock);
        r.results.mot.start(static_cast<size_t>(state.max_iterations) + 16);
        r.results.rec.start(static_cast<size_t>(state.max_iterations) + 16);
    }
    trace_allocs(trace);
    const Snapshot before(r, threads, true);
    for (auto _ : state) {
        if (!r.feed()) {
            state.SkipWithError(r.error != nullptr ? r.error : "frame failed");
            break;
        }
    }
    const Snapshot after(r, threads, false);
    trace_allocs(0);

    const Snapshot &a = before;
    const Snapshot &b = after;
    const double frames = static_cast<double>(state.iterations());
    const uint64_t callbackNs = b.callbackNs - a.callbackNs;
    const uint64_t harnessNs = (b.drawNs - a.drawNs) + (b.waitNs - a.waitNs) + callbackNs;
    report_process(state, threads, a.s, b.s, harnessNs);
    report_standin_allocs(state, a.s, b.s);
    report_models(state, models, a.s, b.s, frames);
    auto &c = state.counters;
    c["call_us"] = per(us(b.callNs - a.callNs), frames);
    c["callback_us"] = per(us(callbackNs), frames);
    c["results"] = per(static_cast<double>(b.delivered - a.delivered), frames);
    c["lost"] = static_cast<double>(b.lost - a.lost);
    c["other_kinds"] = static_cast<double>(b.otherKind - a.otherKind);
    c["log_errors"] = b.logErrors - a.logErrors;
    const double motNodes = static_cast<double>(b.motNodes - a.motNodes);
    const double recNodes = static_cast<double>(b.recNodes - a.recNodes);
    c["mot_objs"] = per(static_cast<double>(b.motObjs - a.motObjs), motNodes);
    c["rec_objs"] = per(static_cast<double>(b.recObjs - a.recObjs), recNodes);
    c["rec_finals"] = static_cast<double>(b.finals - a.finals); // over the run
    report_stage(state, "mot", threads, kMotThread, r.results.motSlot, a.s, b.s,
                 b.motCallbackNs - a.motCallbackNs, motNodes);
    report_stage(state, "rec", threads, kRecThread, r.results.recSlot, a.s, b.s,
                 b.recCallbackNs - a.recCallbackNs, recNodes);
    if (qaSlot >= 0)
        report_stage(state, "qa", threads, kQaThread, qaSlot, a.s, b.s, 0, frames);
    std::lock_guard<std::mutex> g(r.results.lock);
    report_nodes(state, "mot", r.results.mot);
    report_nodes(state, "rec", r.results.rec);
    c["rec_held_frames"] = r.results.heldNum; // at the end
}

// The scene's 30 targets in view, after a warm-up that confirms every one.
void BM_Type0Frame(benchmark::State &state)
{
    run_type0(state, kWarmFrames);
}
BENCHMARK(BM_Type0Frame)->Iterations(kTimedFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same run over the frames where every target leaves and is reported.
void BM_Type0Exits(benchmark::State &state)
{
    run_type0(state, kExitFrame);
}
BENCHMARK(BM_Type0Exits)->Iterations(kExitFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- bare channels: the Mot and Rec stages on their rings ----

const int32_t kSrcW = QV_SCENE_SRC_WIDTH;
const int32_t kSrcH = QV_SCENE_SRC_HEIGHT;
const int32_t kDetW = QV_SCENE_DET_WIDTH;
const int32_t kDetH = QV_SCENE_DET_HEIGHT;
constexpr uint8_t kBackground = 16;

// A YUV420SP source image in media memory.
struct MediaImage {
    uint64_t phys = 0;
    uint8_t *data = nullptr;
    static constexpr uint32_t kBytes = static_cast<uint32_t>(kSrcW * kSrcH * 3 / 2);
    MediaImage()
    {
        void *v = nullptr;
        if (KE_MPI_SYS_CmbAlloc(&phys, &v, "all_bench_frame", nullptr, kBytes) != KE_SUCCESS)
            return;
        data = static_cast<uint8_t *>(v);
        memset(data, kBackground, static_cast<size_t>(kSrcW * kSrcH));
        memset(data + kSrcW * kSrcH, 128, static_cast<size_t>(kSrcW * kSrcH / 2));
    }
    ~MediaImage()
    {
        if (data != nullptr)
            KE_MPI_SYS_CmbFree(phys, data);
    }
    MediaImage(const MediaImage &) = delete;
    MediaImage &operator=(const MediaImage &) = delete;
    ST_DL_IMAGE image(uint32_t frame) const
    {
        ST_DL_IMAGE img = {};
        img.iWidth = kSrcW;
        img.iHeight = kSrcH;
        img.iWidthStep = kSrcW;
        img.iChannels = 3;
        img.iBits = 8;
        img.u64PhyAddr = phys;
        img.uiFrameInfo = frame;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = data;
        return img;
    }
    // Luma of the source rectangle (clipped).
    void paint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v)
    {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, kSrcW);
        y1 = std::min(y1, kSrcH);
        for (int32_t y = y0; y < y1; ++y)
            memset(data + static_cast<size_t>(y) * kSrcW + x0, v, static_cast<size_t>(std::max(x1 - x0, 0)));
    }
};

// A hand-built type 0 channel record with ALL's rings and diagnostics, on
// the library state of IQV_IPC_Init.
struct BareChannel {
    std::string text = init_text();
    void *global = nullptr;
    std::unique_ptr<QV_IPC_HANDLE> p{new QV_IPC_HANDLE()};
    QV_IPC_HANDLE &c = *p;
    bool mem = false;
    bool dfx = false;
    const char *error = nullptr;

    explicit BareChannel(QV_IPC_RESULT_FXN fxn)
    {
        IQV_IPC_LogInit(1, count_log);
        memset(static_cast<void *>(p.get()), 0, sizeof(QV_IPC_HANDLE));
        pthread_mutex_init(&c.stDet2MotLock, nullptr);
        pthread_cond_init(&c.stDet2MotCond, nullptr);
        pthread_mutex_init(&c.stMot2RecLock, nullptr);
        pthread_cond_init(&c.stMot2RecCond, nullptr);
        pthread_mutex_init(&c.stDet2QaLock, nullptr);
        pthread_cond_init(&c.stDet2QaCond, nullptr);
        if (IQV_IPC_Init(&global, &text[0]) != 0) {
            error = "IQV_IPC_Init failed";
            global = nullptr;
            return;
        }
        c.enChannelType = 0;
        c.iSrcWidth = kSrcW;
        c.iSrcHeight = kSrcH;
        c.iDetWidth = kDetW;
        c.iDetHeight = kDetH;
        c.iMotWidth = QV_IPC_MOT_WIDTH;
        c.iMotHeight = QV_IPC_MOT_HEIGHT;
        QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, kDetW, kDetH);
        c.enableFlag = 0x703;
        c.iMotMaxTrackNum = 30;
        c.iMotMaxTrackNumDefault = 30;
        c.DetBufNum = 2;
        c.Det2MotNum = 10;
        c.Det2QaNum = 10;
        c.Mot2RecNum = 30;
        c.pFun = fxn;
        c.stChannelMotFxnlist = {QV_ALL_Mot_Create, QV_ALL_Mot_Process, QV_ALL_Mot_GetThresh, QV_ALL_Mot_Del};
        c.stChannelRecFxnlist = {QV_ALL_Rec_Create, QV_ALL_Rec_Process, QV_ALL_Rec_Del};
        if (QV_ALL_Mem_Yolo_Create(&c) != 0) {
            error = "rings failed";
            return;
        }
        mem = true;
        if (QV_ALL_Dfx_Create(&c) != 0) {
            error = "diagnostics failed";
            return;
        }
        dfx = true;
    }
    // The stages are deleted first by their owners.
    ~BareChannel()
    {
        if (dfx)
            (void)QV_ALL_Dfx_Del(&c);
        if (mem)
            (void)QV_ALL_Mem_Yolo_Release(&c);
        pthread_mutex_destroy(&c.stDet2MotLock);
        pthread_cond_destroy(&c.stDet2MotCond);
        pthread_mutex_destroy(&c.stMot2RecLock);
        pthread_cond_destroy(&c.stMot2RecCond);
        pthread_mutex_destroy(&c.stDet2QaLock);
        pthread_cond_destroy(&c.stDet2QaCond);
        if (global != nullptr)
            IQV_IPC_Destroy(&global);
    }
    BareChannel(const BareChannel &) = delete;
    BareChannel &operator=(const BareChannel &) = delete;

    ST_DFX_FRAME *dfx_frame(uint32_t frame, const uint8_t *img, void *out)
    {
        ST_DFX_FRAME info = {};
        info.uiFrameIndex = frame;
        info.pucImageData = const_cast<uint8_t *>(img);
        info.pUserArg = out;
        return QV_DFX_AllocFrame(c.pDfxHandle, &info);
    }
};

// Records of a bare stage, timed per node on its thread.
struct StageResults {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t delivered = 0;
    uint64_t objs = 0;
    uint64_t finals = 0;
    int slot = -1;
    NodeClock clock;
    uint64_t callbackNs = 0;

    static int32_t fxn(void *, void *out, uint32_t kind, void *record)
    {
        const uint64_t t0 = thread_ns();
        StageResults *r = static_cast<StageResults *>(out);
        const ST_IPC_RESULT *res = static_cast<const ST_IPC_RESULT *>(record);
        {
            std::lock_guard<std::mutex> g(r->lock);
            ++r->delivered;
            if (kind == QV_IPC_RESULT_KIND_NORMAL && res != nullptr) {
                r->objs += res->ObjNum;
                for (uint32_t i = 0; i < res->ObjNum && i < QV_IPC_RESULT_MAX_OBJ; ++i)
                    r->finals += res->astObj[i].bFinish != 0 ? 1 : 0;
            }
            r->clock.node(t0, watched_standin_ns(r->slot));
        }
        r->cv.notify_one();
        const uint64_t t1 = thread_ns();
        std::lock_guard<std::mutex> g(r->lock);
        r->callbackNs += t1 - t0;
        r->clock.mark(t1);
        return 0;
    }
    bool wait_for(uint64_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return delivered >= n; });
    }
};

struct StageSnapshot {
    Sample s;
    uint64_t delivered, objs, finals, callbackNs;
    uint32_t logErrors;
    StageSnapshot(StageResults &r, const std::vector<Thread> &threads, bool in)
    {
        if (!in)
            s.clocks(threads);
        s.counts(0);
        {
            std::lock_guard<std::mutex> g(r.lock);
            delivered = r.delivered;
            objs = r.objs;
            finals = r.finals;
            callbackNs = r.callbackNs;
        }
        logErrors = g_logErrors.load();
        if (in)
            s.clocks(threads);
    }
};

// A stage thread per node over the timed nodes of feed(n).
template <typename Feed>
void run_stage(benchmark::State &state, StageResults &res, const char *prefix, const char *thread,
               const Models &models, uint32_t warm, Feed feed)
{
    for (uint32_t n = 0; n < warm; ++n) {
        if (!feed(n)) {
            state.SkipWithError("warm-up node failed");
            return;
        }
    }
    const std::vector<Thread> threads = other_threads();
    const int32_t trace = trace_request("ALL_BENCH_TRACE_ALLOCS");
    const StageSnapshot first(res, threads, true); // every engine's state exists from here on
    {
        std::lock_guard<std::mutex> g(res.lock);
        res.clock.start(static_cast<size_t>(state.max_iterations) + 16);
    }
    trace_allocs(trace);
    const StageSnapshot a(res, threads, true);
    uint32_t n = warm;
    for (auto _ : state) {
        if (!feed(n++)) {
            state.SkipWithError("node failed");
            break;
        }
    }
    const StageSnapshot b(res, threads, false);
    trace_allocs(0);
    const double nodes = static_cast<double>(b.delivered - a.delivered);
    auto &c = state.counters;
    c["objs"] = per(static_cast<double>(b.objs - a.objs), nodes);
    c["finals"] = static_cast<double>(b.finals - a.finals); // over the run
    c["log_errors"] = b.logErrors - a.logErrors;
    report_stage(state, prefix, threads, thread, res.slot, a.s, b.s, b.callbackNs - a.callbackNs, nodes);
    report_models(state, models, a.s, b.s, nodes);
    if (kCountAllocs) {
        double inside = 0;
        for (int e = 0; e < kEngineNum; ++e) {
            const double x = static_cast<double>(b.s.alloc.standIn[e] - a.s.alloc.standIn[e]);
            inside += x;
            c[std::string("allocs_in_") + kEngineName[e]] = per(x, nodes);
        }
        c["allocs_outside_standin"] =
            per(static_cast<double>(b.s.alloc.allocs - a.s.alloc.allocs) - inside, nodes);
    }
    std::lock_guard<std::mutex> g(res.lock);
    report_nodes(state, prefix, res.clock);
}

// The re-identification model of the tracker, 64 x 64 crops to 8 values,
// scripted by the crop's first byte: one strong value per grey.
void write_reid_model(const std::string &path, const std::vector<uint8_t> &greys)
{
    std::vector<std::vector<int32_t>> fea(256, std::vector<int32_t>(8, 0));
    for (size_t i = 0; i < greys.size(); ++i) {
        for (uint32_t j = 0; j < 8; ++j)
            fea[greys[i]][j] = (j + 3 * i) % 8 == 0 ? hwk::kOne * 9 / 10 : hwk::kOne / 10;
    }
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 64, 64, 3, "data")
        .Dst(hwk::kTypeS32, 8, 1, 1, "fea", hwk::Gen::Dense(hwk::kSelByte, fea));
    const std::vector<uint8_t> data = b.Build();
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
}

void set_box(ST_IPC_BOX *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t cls)
{
    b->left = x1;
    b->top = y1;
    b->right = x2;
    b->bottom = y2;
    b->score = 0.92f;
    b->uiClass = cls;
}

// The Mot thread with 30 persons in every frame, each with body, head and
// face, walking to and fro in a 10 x 3 grid, each painted in its own grey
// (the re-identification crops read it). The Mot-to-Rec nodes are taken as
// the Rec thread would.
void BM_AllMot30Persons(benchmark::State &state)
{
    constexpr uint32_t kPersons = 30;
    const SplitStandIn split(true);
    unwatch_threads();
    StageResults res;
    res.slot = watch_thread(kMotThread);
    ModelDir dir;
    std::vector<uint8_t> greys;
    for (uint32_t i = 0; i < kPersons; ++i)
        greys.push_back(static_cast<uint8_t>(40 + 6 * i));
    write_reid_model(dir.path + "st.wk", greys);
    const Models models(dir.path);
    BareChannel bc(StageResults::fxn);
    MediaImage img;
    if (bc.error != nullptr || img.data == nullptr) {
        state.SkipWithError(bc.error != nullptr ? bc.error : "no media image");
        return;
    }
    ST_MOT_THRESHOLD t;
    QV_ALL_Mot_GetThresh(&t);
    if (QV_ALL_Mot_Create(&bc.c, &t, dir.path.c_str()) != 0) {
        state.SkipWithError("Mot create failed");
        return;
    }
    std::unique_ptr<ST_MOT2REC> taken(new ST_MOT2REC());
    std::vector<int32_t> last(kPersons * 4, 0); // painted source boxes
    // Detection pixels to source pixels: x 2, y 1080 / 512.
    auto src_y = [](int32_t y) { return y * kSrcH / kDetH; };
    auto feed = [&](uint32_t n) {
        const int32_t phase = static_cast<int32_t>(n % 80);
        const int32_t dx = phase < 40 ? phase : 80 - phase;
        QV_IPC_HANDLE &c = bc.c;
        pthread_mutex_lock(&c.stDet2MotLock);
        ST_DET2MOT *node = QV_JFR_GetDet2MotListTail(&c);
        if (node == nullptr) {
            pthread_mutex_unlock(&c.stDet2MotLock);
            return false;
        }
        for (uint32_t i = 0; i < kPersons; ++i) {
            const int32_t x = static_cast<int32_t>(i % 10) * 96 + 10 + ((i / 10) % 2 == 0 ? dx : 40 - dx);
            const int32_t y = static_cast<int32_t>(i / 10) * 170 + 30;
            // Repaint: the old box in the background, the new one in its grey.
            img.paint(last[4 * i], last[4 * i + 1], last[4 * i + 2], last[4 * i + 3], kBackground);
            last[4 * i] = 2 * x - 24;
            last[4 * i + 1] = src_y(y) - 24;
            last[4 * i + 2] = 2 * (x + 36) + 24;
            last[4 * i + 3] = src_y(y + 110) + 24;
            img.paint(last[4 * i], last[4 * i + 1], last[4 * i + 2], last[4 * i + 3], greys[i]);
            ST_DL_DET_RES_BOX &b = node->astDetResBoxList[i];
            memset(&b, 0, sizeof b);
            set_box(&b.stMain, x, y, x + 36, y + 110, QV_DET_CLASS_PERSON);
            set_box(&b.stHead, x + 10, y, x + 26, y + 20, QV_DET_CLASS_HEAD);
            b.bHeadValid = 1;
            set_box(&b.stFace, x + 12, y + 3, x + 24, y + 17, QV_DET_CLASS_FACE);
            b.bFaceValid = 1;
        }
        node->uiFrameIndex = n;
        node->bDet = 1;
        node->uiBoxNum = kPersons;
        node->DL_Src = img.image(n);
        node->DL_Src_Short = img.image(n);
        node->iDetWidth = kDetW;
        node->iDetHeight = kDetH;
        node->pstOutArgs = &res;
        node->uiArriveTime = n;
        node->pstDfxFrame = nullptr;
        node->bReady = 1;
        pthread_mutex_unlock(&c.stDet2MotLock);
        pthread_cond_signal(&c.stDet2MotCond);
        if (!res.wait_for(static_cast<uint64_t>(n) + 1))
            return false;
        // The node the tracking record went with.
        pthread_mutex_lock(&c.stMot2RecLock);
        ST_MOT2REC *head = c.pstMot2RecHead;
        const bool ready = head != nullptr && head->bReady == 1;
        if (ready) {
            memcpy(static_cast<void *>(taken.get()), head, sizeof *taken);
            head->bReady = 0;
            c.pstMot2RecHead = head->pstNext;
        }
        pthread_mutex_unlock(&c.stMot2RecLock);
        return ready;
    };
    run_stage(state, res, "mot", kMotThread, models, 120, feed);
    state.counters["tracks_last_node"] = taken->uiTrackNum;
    QV_ALL_Mot_Del(&bc.c);
}
BENCHMARK(BM_AllMot30Persons)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Tracking space from source pixels.
ST_JFR_CORNERS mot_corners(const QV_SCENE_OBJ &o)
{
    const auto x = [](int32_t v) { return static_cast<int16_t>(v * QV_IPC_MOT_WIDTH / kSrcW); };
    const auto y = [](int32_t v) { return static_cast<int16_t>(v * QV_IPC_MOT_HEIGHT / kSrcH); };
    return {x(o.iSrcX), y(o.iSrcY), x(o.iSrcX + o.iSrcW - 1), y(o.iSrcY + o.iSrcH - 1)};
}

// The Rec thread with 30 tracked targets in every node, over one frame of
// the all-target scene with every target in view (its recognisers scripted by
// the targets' greys): each of the scene's vehicles, non-motor vehicles and
// persons backs one or more of the 30 tracks. Each track lives 60 nodes,
// their ends two nodes apart, and is handed on as the Mot thread does: key
// frames every 8th node, vehicles' plate keys 4 nodes later, persons with
// their faces, the last node ended.
void BM_AllRec30Targets(benchmark::State &state)
{
    constexpr uint32_t kTracks = 30;
    constexpr uint32_t kLife = 60;
    constexpr uint32_t kFrame = 120; // of 300: every target in view, a detection frame
    const SplitStandIn split(true);
    unwatch_threads();
    StageResults res;
    res.slot = watch_thread(kRecThread);
    ModelDir dir;
    QV_SCENE *scene = nullptr;
    QV_SCENE_PARAM p;
    memset(&p, 0, sizeof p);
    p.uiTargetNum = kTargets;
    p.uiFrameNum = 300;
    p.uiSlots = 1;
    p.uiLayout = QV_SCENE_LAYOUT_ALL;
    struct SceneGuard {
        QV_SCENE *&s;
        ~SceneGuard()
        {
            if (s != nullptr)
                QV_SCENE_Destroy(s);
        }
    } guard{scene};
    ST_IPC_FRAME frame;
    std::unique_ptr<QV_SCENE_TRUTH> truth(new QV_SCENE_TRUTH());
    if (dir.path.empty() || QV_SCENE_Create(&p, &scene) != 0 ||
        QV_SCENE_WriteAllModels(scene, dir.path.c_str()) != 0 ||
        QV_SCENE_Draw(scene, kFrame, 0, &frame) != 0 || QV_SCENE_GetTruth(scene, kFrame, truth.get()) != 0) {
        state.SkipWithError("scene failed");
        return;
    }
    // The tracks the scene's targets give, in the tracking space.
    std::vector<ST_JFR_TRACK> bases;
    std::vector<uint32_t> rec(kTargets, 0);
    std::vector<const QV_SCENE_OBJ *> objOf(kTargets, nullptr);
    for (uint32_t k = 0; k < truth->uiVisibleNum; ++k)
        objOf[truth->astObj[k].uiTarget] = &truth->astObj[k];
    for (uint32_t k = 0; k < truth->uiVisibleNum; ++k) {
        const QV_SCENE_OBJ &o = truth->astObj[k];
        QV_SCENE_REC_TARGET t;
        if (QV_SCENE_GetRecTarget(scene, o.uiTarget, &t) != 0)
            continue;
        ST_JFR_TRACK b = {};
        b.stTrackRect = mot_corners(o);
        b.bDetRect = 1;
        if (t.uiKind == QV_SCENE_KIND_VEHICLE) {
            b.enTrackType = o.uiDetailClass;
        } else if (t.uiKind == QV_SCENE_KIND_NONMOTOR) {
            b.enTrackType = o.uiDetailClass;
            for (uint32_t r = 0; r < kTargets; ++r) {
                QV_SCENE_REC_TARGET rider;
                if (objOf[r] != nullptr && QV_SCENE_GetRecTarget(scene, r, &rider) == 0 &&
                    rider.uiKind == QV_SCENE_KIND_RIDER && rider.uiParent == o.uiTarget)
                    b.stRiderRect = mot_corners(*objOf[r]);
            }
        } else if (t.uiKind == QV_SCENE_KIND_PERSON || t.uiKind == QV_SCENE_KIND_TURNED) {
            b.enTrackType = QV_DET_CLASS_PERSON;
            if (t.uiFace < kTargets && objOf[t.uiFace] != nullptr) {
                b.stFaceRect = mot_corners(*objOf[t.uiFace]);
                b.bHasFace = 1;
                b.iHaveFace = 1;
            }
        } else {
            continue;
        }
        b.iClassSub = b.enTrackType;
        bases.push_back(b);
    }
    if (bases.empty()) {
        state.SkipWithError("no target in view");
        return;
    }
    const Models models(dir.path);
    BareChannel bc(StageResults::fxn);
    if (bc.error != nullptr) {
        state.SkipWithError(bc.error);
        return;
    }
    if (QV_ALL_Rec_Create(&bc.c, dir.path.c_str()) != 0) {
        QV_ALL_Rec_Del(&bc.c);
        state.SkipWithError("Rec create failed");
        return;
    }
    auto feed = [&](uint32_t n) {
        QV_IPC_HANDLE &c = bc.c;
        ST_DFX_FRAME *dfx = bc.dfx_frame(n, frame.DL_Src.pucImageData, &res);
        if (dfx == nullptr)
            return false;
        pthread_mutex_lock(&c.stMot2RecLock);
        ST_MOT2REC *node = QV_JFR_GetMot2RecListTail(&c);
        if (node == nullptr) {
            pthread_mutex_unlock(&c.stMot2RecLock);
            return false;
        }
        ST_MOT2REC *next = node->pstNext;
        memset(static_cast<void *>(node), 0, sizeof *node);
        node->pstNext = next;
        node->uiFrameIndex = n;
        node->bDet = n % QV_SCENE_DET_CYCLE == 0 ? 1u : 0u;
        for (uint32_t k = 0; k < kTracks; ++k) {
            const uint32_t age = (n + 2 * k) % kLife;
            const uint32_t gen = (n + 2 * k) / kLife;
            ST_JFR_TRACK &t = node->satTrackingList[k];
            t = bases[k % bases.size()];
            t.iTrackID = gen * kTracks + k + 1;
            const bool vehicle = t.enTrackType >= 1 && t.enTrackType <= 5;
            // Plates from the second image: on detection nodes only, the
            // first in the track's first three nodes; vehicle types once
            // the object holds a capture.
            t.bLprKey = vehicle && node->bDet != 0 && age % 12 < 3 ? 1u : 0u;
            t.bLprReady = t.bLprKey;
            t.bVtrKey = (vehicle ? age >= 4 && age % 8 == 4 : age % 8 == 0) ? 1u : 0u;
            t.dKeyConf = 0.4 + 0.005 * age;
            t.bEnd = age == kLife - 1 ? 1u : 0u;
        }
        node->uiTrackNum = kTracks;
        node->DL_Src = frame.DL_Src;
        if (node->bDet != 0)
            node->DL_Src_Short = frame.DL_Src_Short;
        node->pstOutArgs = &res;
        node->pstDfxFrame = dfx;
        node->bReady = 1;
        pthread_mutex_unlock(&c.stMot2RecLock);
        pthread_cond_signal(&c.stMot2RecCond);
        return res.wait_for(static_cast<uint64_t>(n) + 1);
    };
    run_stage(state, res, "rec", kRecThread, models, 2 * kLife, feed);
    state.counters["scene_tracks"] = static_cast<double>(bases.size());
    QV_ALL_Rec_Del(&bc.c);
}
BENCHMARK(BM_AllRec30Targets)->Iterations(1200)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
