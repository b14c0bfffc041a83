// Channel types 9 and 1 through the exported interface on a synthetic scene
// of 30 targets, one frame in flight: the library's CPU per frame (the
// process's CPU less the stand-in's engine work and this harness), the
// stand-in's passes, whole-process heap allocations, copies, and the ratio of
// the library's CPU to a 30 x 40 assignment solve. Type 1 also reports the
// Rec thread's work per node.
#include <benchmark/benchmark.h>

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
#include <random>
#include <string>
#include <vector>

#include "bench_probe.h"
#include "iqv_ipc.h"
#include "plat_test.h"
#include "qv_ivs_hungarian.h"
#include "qv_scene.h"
#include "qv_tbd_hungarian.h"

namespace
{

using namespace qvbench;

// ---- the 30 x 40 solve, with the inputs of bench/hungarian ----

std::vector<int32_t> random_costs(int32_t stride, int32_t rows, int32_t cols, uint32_t range, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> cost(static_cast<size_t>(stride) * stride, 0);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            cost[static_cast<size_t>(i) * stride + j] = static_cast<int32_t>(rng() % range);
    return cost;
}

struct GeneralSolve {
    std::unique_ptr<ST_IVS_HUNGARIAN> h{new ST_IVS_HUNGARIAN()};
    std::vector<int32_t> cost = random_costs(QV_IVS_HUNGARIAN_MAX, 30, 40, 1025, 1);
    void operator()()
    {
        QV_IVS_HungarianInit(h.get(), cost.data(), 30, 40, 1);
        benchmark::DoNotOptimize(QV_IVS_HungarianSolve(h.get()));
    }
};

struct TrackerSolve {
    std::unique_ptr<ST_TBD_HUNGARIAN> h{new ST_TBD_HUNGARIAN()};
    std::vector<int32_t> cost = random_costs(QV_TBD_HUNGARIAN_MAX, 30, 40, 1025, 2);
    void operator()()
    {
        QV_Hungarian_Init(h.get(), cost.data(), 30, 40, 1);
        benchmark::DoNotOptimize(QV_Hungarian_Solve(h.get()));
    }
};

// Thread CPU time per solve: the median of 21 batches of 500 after a warm-up.
template <typename Solve> double solve_ns()
{
    Solve solve;
    for (int i = 0; i < 500; ++i)
        solve();
    std::vector<double> batches;
    for (int b = 0; b < 21; ++b) {
        const uint64_t t0 = thread_ns();
        for (int i = 0; i < 500; ++i)
            solve();
        batches.push_back(static_cast<double>(thread_ns() - t0) / 500.0);
    }
    std::nth_element(batches.begin(), batches.begin() + 10, batches.end());
    return batches[10];
}

// Both solves, in nanoseconds.
struct SolveTimes {
    double general = solve_ns<GeneralSolve>();
    double tracker = solve_ns<TrackerSolve>();
};

void BM_GeneralSolve30x40(benchmark::State &state)
{
    GeneralSolve solve;
    for (auto _ : state)
        solve();
}
BENCHMARK(BM_GeneralSolve30x40)->Unit(benchmark::kMicrosecond);

void BM_TrackerSolve30x40(benchmark::State &state)
{
    TrackerSolve solve;
    for (auto _ : state)
        solve();
}
BENCHMARK(BM_TrackerSolve30x40)->Unit(benchmark::kMicrosecond);

// ---- the channel ----

constexpr uint32_t kTargets = 30;
constexpr uint32_t kSceneFrames = 3000; // every target visible from frame 500 to 2249
constexpr uint32_t kWarmFrames = 540;
constexpr uint32_t kTimedFrames = 1500;
constexpr uint32_t kSlots = 2;
// Type 1 on the recognition layout: every target visible from frame 1000 to
// 3399; the snapshot frames it keeps take slots until released.
constexpr uint32_t kRecSceneFrames = 6000;
constexpr uint32_t kRecWarmFrames = 1200;
constexpr uint32_t kRecExitFrame = 3300; // targets leave at frames 3400, 3700 and 4000
constexpr uint32_t kRecExitFrames = 800;
constexpr uint32_t kRecSlots = QV_SCENE_MAX_SLOTS;
const char *const kRecModels[] = {"mqe.wk", "mqs.wk", "mqe_moto.wk", "mqs_moto.wk",
                                  "wus.wk", "owt.wk", "jqw.wk"};
constexpr size_t kRecModelNum = sizeof kRecModels / sizeof kRecModels[0];
const auto kWait = std::chrono::seconds(10); // fail-safe only
const char *const kRecThread = "ISS_Rec_C_0";
constexpr int kRecSlot = 0; // its watch slot, the only one

std::atomic<uint32_t> g_logErrors{0};

int32_t count_log(uint32_t level, const char *format, va_list args)
{
    if (level <= 1 && g_logErrors.fetch_add(1) < 5) {
        fputs("iss_bench: library log: ", stderr);
        vfprintf(stderr, format, args);
        fputc('\n', stderr);
    }
    return 0;
}

// Type 9 outside traditional mode; type 1 in it, as the scene scripts no window models.
std::string init_text(uint32_t type)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<init_config>\n"
           "<device_type>2</device_type><device_sub_type>0</device_sub_type>"
           "<run_mode>0</run_mode><channel_nums>1</channel_nums><detective_model>0</detective_model>\n"
           "<channel_0_info><resolution width=\"1920\" height=\"1080\"/><channel_type>" +
           std::to_string(type) + "</channel_type><is_traditional>" + (type == 1 ? "1" : "0") +
           "</is_traditional></channel_0_info>\n"
           "</init_config>\n";
}

// Results delivered by the channel, and the harness's CPU time inside the
// callback. Of snapshot records (type 1): their count, final objects, the
// frames the last one keeps, and the Rec thread's CPU time per node, read on
// that thread from one record to the next (its callback and its stand-in
// calls apart).
struct Results {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t delivered = 0;
    uint64_t lost = 0;
    uint64_t objects = 0;
    uint64_t snaps = 0;
    uint64_t finals = 0;
    uint32_t heldNum = 0;
    const uint8_t *held[QV_IPC_RESULT_MAX_BUF_FRAME] = {};
    bool snapshots = false; // type 1: read the snapshot records
    uint64_t recCallbackNs = 0;
    uint64_t markCpuNs = 0; // the Rec thread's clocks at the end of its last record
    uint64_t markStandInNs = 0;
    uint64_t finalNodes = 0; // nodes with final objects
    uint64_t finalNodeNs = 0;
    uint64_t finalNodeLibNs = 0;
    uint64_t maxNodeNs = 0;
    uint64_t maxNodeLibNs = 0;
    std::vector<uint64_t> nodeLibNs; // of the timed nodes, reserved before them
    uint32_t frameKind = 0;          // of the frame in flight: 1 detection, 0 other
    uint64_t kindNodes[2] = {};
    uint64_t kindNodeNs[2] = {};
    uint64_t kindNodeLibNs[2] = {};
    std::atomic<uint64_t> callbackNs{0};

    static int32_t fxn(void *, void *out, uint32_t kind, void *rec)
    {
        const uint64_t t0 = thread_ns();
        Results *r = static_cast<Results *>(out);
        const ST_IPC_RESULT *res = static_cast<const ST_IPC_RESULT *>(rec);
        const bool snap = r->snapshots && kind != QV_IPC_RESULT_KIND_LOST && res != nullptr &&
                          res->tp == QV_IPC_RESULT_TP_SNAP;
        {
            std::lock_guard<std::mutex> g(r->lock);
            ++r->delivered;
            if (kind == QV_IPC_RESULT_KIND_LOST)
                ++r->lost;
            else if (res != nullptr) {
                r->objects += res->ObjNum;
                if (snap)
                    r->snapshot(*res, t0);
            }
        }
        r->cv.notify_one();
        const uint64_t t1 = thread_ns();
        r->callbackNs.fetch_add(t1 - t0, std::memory_order_relaxed);
        if (snap) {
            std::lock_guard<std::mutex> g(r->lock);
            r->recCallbackNs += t1 - t0;
            r->markCpuNs = t1;
        }
        return 0;
    }
    // On the Rec thread, at CPU time t0.
    void snapshot(const ST_IPC_RESULT &res, uint64_t t0)
    {
        ++snaps;
        uint32_t ends = 0;
        for (uint32_t i = 0; i < res.ObjNum && i < QV_IPC_RESULT_MAX_OBJ; ++i)
            ends += res.astObj[i].bFinish != 0 ? 1 : 0;
        finals += ends;
        heldNum = std::min<uint32_t>(res.uiBuffFrameNum, QV_IPC_RESULT_MAX_BUF_FRAME);
        for (uint32_t i = 0; i < heldNum; ++i)
            held[i] = res.astBuffFrame[i].pucImageData;
        const uint64_t standIn = watched_standin_ns(kRecSlot);
        if (markCpuNs != 0) {
            const uint64_t node = t0 - markCpuNs;
            const uint64_t lib = node - (standIn - markStandInNs);
            maxNodeNs = std::max(maxNodeNs, node);
            maxNodeLibNs = std::max(maxNodeLibNs, lib);
            if (nodeLibNs.size() < nodeLibNs.capacity())
                nodeLibNs.push_back(lib);
            ++kindNodes[frameKind];
            kindNodeNs[frameKind] += node;
            kindNodeLibNs[frameKind] += lib;
            if (ends != 0) {
                ++finalNodes;
                finalNodeNs += node;
                finalNodeLibNs += lib;
            }
        }
        markStandInNs = standIn;
    }
    // Starts the per-node figures of the timed nodes.
    void start_nodes(size_t n)
    {
        std::vector<uint64_t> v;
        v.reserve(n);
        std::lock_guard<std::mutex> g(lock);
        nodeLibNs.swap(v);
        maxNodeNs = 0;
        maxNodeLibNs = 0;
    }
    // The library's work of the node at quantile q of the timed nodes.
    double node_lib_us(double q)
    {
        std::lock_guard<std::mutex> g(lock);
        if (nodeLibNs.empty())
            return 0.0;
        std::vector<uint64_t> v = nodeLibNs;
        const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return static_cast<double>(v[k]) / 1000.0;
    }
    bool wait_for(uint64_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return delivered >= n; });
    }
};

// Scene, model directory, global handle and channel of type 9, or of type 1
// on the recognition layout with the person check on.
struct Rig {
    uint32_t type;
    uint32_t slots;
    uint32_t perFrame; // records of each frame
    std::string dir;
    QV_SCENE *scene = nullptr;
    uint32_t key = 0;
    uint32_t recKeys[kRecModelNum] = {};
    std::string text;
    void *global = nullptr;
    void *chn = nullptr;
    Results results;
    uint32_t next = 0;          // frames fed
    uint64_t drawNs = 0;        // this thread's CPU time drawing,
    uint64_t waitNs = 0;        // waiting for the results,
    uint64_t processNs[2] = {}; // and in IQV_IPC_Process: other frames, detection frames
    uint64_t fed[2] = {};       // frames of each kind
    const char *error = nullptr;
    std::vector<const uint8_t *> slotImg;

    explicit Rig(uint32_t chnType = 9)
        : type(chnType), slots(chnType == 1 ? kRecSlots : kSlots), perFrame(chnType == 1 ? 2 : 1),
          text(init_text(chnType)), slotImg(slots, nullptr)
    {
        results.snapshots = type == 1;
        IQV_IPC_LogInit(1, count_log);
        char tmpl[] = "/tmp/iss_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            error = "no temporary directory";
            return;
        }
        dir = std::string(tmpl) + "/";
        QV_SCENE_PARAM p;
        memset(&p, 0, sizeof p);
        p.uiTargetNum = kTargets;
        p.uiFrameNum = type == 1 ? kRecSceneFrames : kSceneFrames;
        p.uiGrid = QV_SCENE_GRID_REAL;
        p.uiSlots = slots;
        p.bTagOnly = type == 1 ? 0 : 1; // the recognisers read the targets' greys
        p.uiLayout = type == 1 ? QV_SCENE_LAYOUT_REC : QV_SCENE_LAYOUT_ISS;
        if (QV_SCENE_Create(&p, &scene) != 0) {
            error = "scene create failed";
            return;
        }
        if (QV_SCENE_WriteModel(scene, dir.c_str(), "exkn.wk", &key) != 0) {
            error = "model write failed";
            return;
        }
        if (type == 1 && !write_rec_models())
            return;
        if (IQV_IPC_Init(&global, &text[0]) != 0) {
            error = "IQV_IPC_Init failed";
            return;
        }
        ST_IPC_CREATE_PARAM c;
        memset(&c, 0, sizeof c);
        c.pcModePath = dir.c_str();
        c.iWidth = QV_SCENE_SRC_WIDTH;
        c.iHeight = QV_SCENE_SRC_HEIGHT;
        c.enChannelType = type;
        c.pFun = Results::fxn;
        if (IQV_IPC_Create(global, &chn, &c) != 0) {
            error = "IQV_IPC_Create failed";
            chn = nullptr;
            return;
        }
        if (type == 1) {
            std::string ctl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iss_alg_config>\n"
                              "<Snapshot><HumanFalseDetectionSwitch>1</HumanFalseDetectionSwitch></Snapshot>"
                              "\n</iss_alg_config>\n";
            if (IQV_IPC_Control(chn, &ctl[0], DL_SET_XML_PARAMS) != 0)
                error = "IQV_IPC_Control failed";
        }
    }
    // The recognisers' models and their engine keys.
    bool write_rec_models()
    {
        if (QV_SCENE_WriteRecModels(scene, dir.c_str()) != 0) {
            error = "recognition models write failed";
            return false;
        }
        for (size_t m = 0; m < kRecModelNum; ++m) {
            FILE *f = fopen((dir + kRecModels[m]).c_str(), "rb");
            if (f == nullptr) {
                error = "recognition model missing";
                return false;
            }
            std::vector<char> data;
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                data.insert(data.end(), buf, buf + n);
            fclose(f);
            recKeys[m] = PLAT_TEST_ZapuModelKey(data.data(), static_cast<uint32_t>(data.size()));
        }
        return true;
    }
    ~Rig()
    {
        if (chn != nullptr)
            IQV_IPC_Delete(&chn);
        if (global != nullptr)
            IQV_IPC_Destroy(&global);
        if (scene != nullptr)
            QV_SCENE_Destroy(scene);
        if (!dir.empty()) {
            unlink((dir + "exkn.wk").c_str());
            if (type == 1) {
                for (const char *m : kRecModels)
                    unlink((dir + m).c_str());
                unlink((dir + "vehicle_index.txt").c_str());
            }
            rmdir(dir.c_str());
        }
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // A slot whose image the last snapshot record keeps no more: type 1
    // reuses a frame only once it is final and listed in no later record.
    uint32_t free_slot(uint32_t f)
    {
        if (type != 1)
            return f % slots;
        std::lock_guard<std::mutex> g(results.lock);
        for (uint32_t s = 0; s < slots; ++s) {
            const uint8_t **end = results.held + results.heldNum;
            if (slotImg[s] == nullptr || std::find(results.held, end, slotImg[s]) == end)
                return s;
        }
        return slots;
    }

    // Draws the next frame, hands it over and waits for its results.
    bool feed()
    {
        const uint32_t f = next++;
        const uint64_t t0 = thread_ns();
        const uint32_t slot = free_slot(f);
        if (slot >= slots) {
            error = "every slot held";
            return false;
        }
        ST_IPC_FRAME frame;
        if (QV_SCENE_Draw(scene, f, slot, &frame) != 0)
            return false;
        slotImg[slot] = frame.DL_Src.pucImageData;
        if (type == 1) {
            std::lock_guard<std::mutex> g(results.lock);
            results.frameKind = f % QV_SCENE_DET_CYCLE == 0 ? 1 : 0;
        }
        const uint64_t t1 = thread_ns();
        if (IQV_IPC_Process(chn, &frame, &results) != 0)
            return false;
        const uint64_t t2 = thread_ns();
        const bool ok = results.wait_for(static_cast<uint64_t>(perFrame) * (f + 1));
        drawNs += t1 - t0;
        const int kind = f % QV_SCENE_DET_CYCLE == 0 ? 1 : 0;
        processNs[kind] += t2 - t1;
        ++fed[kind];
        waitNs += thread_ns() - t2;
        return ok;
    }
};

// Counters of the process, the stand-in and the harness at one moment. The
// process clocks are read last on the way in and first on the way out.
struct Snapshot {
    Sample s;
    uint64_t drawNs, waitNs, callbackNs, callNs[2], fed[2];
    uint64_t delivered, lost, objects;
    uint64_t snaps, finals, recPasses[kRecModelNum];
    uint64_t kindNodes[2], kindNodeNs[2], kindNodeLibNs[2];
    uint64_t recCallbackNs, finalNodes, finalNodeNs, finalNodeLibNs, maxNodeNs, maxNodeLibNs;
    uint32_t logErrors;

    Snapshot(Rig &r, const std::vector<Thread> &threads, bool in)
    {
        if (!in)
            s.clocks(threads);
        s.counts(r.key);
        {
            std::lock_guard<std::mutex> g(r.results.lock);
            delivered = r.results.delivered;
            lost = r.results.lost;
            objects = r.results.objects;
            snaps = r.results.snaps;
            finals = r.results.finals;
            recCallbackNs = r.results.recCallbackNs;
            for (int k = 0; k < 2; ++k) {
                kindNodes[k] = r.results.kindNodes[k];
                kindNodeNs[k] = r.results.kindNodeNs[k];
                kindNodeLibNs[k] = r.results.kindNodeLibNs[k];
            }
            finalNodes = r.results.finalNodes;
            finalNodeNs = r.results.finalNodeNs;
            finalNodeLibNs = r.results.finalNodeLibNs;
            maxNodeNs = r.results.maxNodeNs;
            maxNodeLibNs = r.results.maxNodeLibNs;
        }
        for (size_t m = 0; m < kRecModelNum; ++m)
            recPasses[m] = r.type == 1 ? PLAT_TEST_ZapuPassCount(r.recKeys[m]) : 0;
        drawNs = r.drawNs;
        waitNs = r.waitNs;
        callbackNs = r.results.callbackNs.load();
        callNs[0] = r.processNs[0];
        callNs[1] = r.processNs[1];
        fed[0] = r.fed[0];
        fed[1] = r.fed[1];
        logErrors = g_logErrors.load();
        if (in)
            s.clocks(threads);
    }
};

void report(benchmark::State &state, const std::vector<Thread> &threads, const Snapshot &a, const Snapshot &b,
            const SolveTimes &solveBefore)
{
    const auto d = [](uint64_t x, uint64_t y) { return static_cast<double>(y - x); };
    auto &c = state.counters;

    const uint64_t callbackNs = b.callbackNs - a.callbackNs;
    const uint64_t harnessNs = (b.drawNs - a.drawNs) + (b.waitNs - a.waitNs) + callbackNs;
    const double libUs = report_process(state, threads, a.s, b.s, harnessNs);
    const double frames = static_cast<double>(state.iterations());

    // Where the library's time goes: the caller's thread inside IQV_IPC_Process
    // (the copies run there), per frame of each kind, and the other threads.
    c["call_det_us"] = per(us(b.callNs[1] - a.callNs[1]), d(a.fed[1], b.fed[1]));
    c["call_other_us"] = per(us(b.callNs[0] - a.callNs[0]), d(a.fed[0], b.fed[0]));
    c["callback_us"] = per(us(callbackNs), frames);

    const double delivered = d(a.delivered, b.delivered);
    c["results"] = per(delivered, frames);
    c["lost"] = d(a.lost, b.lost);
    c["objs"] = per(d(a.objects, b.objects), delivered);
    c["log_errors"] = b.logErrors - a.logErrors;

    // The solves timed right before and after the frames: the speed of the
    // machine may change over seconds.
    const SolveTimes solveAfter;
    const double general = (solveBefore.general + solveAfter.general) / 2;
    const double tracker = (solveBefore.tracker + solveAfter.tracker) / 2;
    c["general_solve_us"] = general / 1000.0;
    c["tracker_solve_us"] = tracker / 1000.0;
    c["lib_per_general_solve"] = per(libUs * 1000.0, general);
    c["lib_per_tracker_solve"] = per(libUs * 1000.0, tracker);
}

void report_scene(benchmark::State &state, const Rig &r, uint32_t first, uint32_t n)
{
    std::unique_ptr<QV_SCENE_TRUTH> t(new QV_SCENE_TRUTH());
    uint64_t visible = 0;
    uint64_t detected = 0;
    uint64_t detFrames = 0;
    for (uint32_t f = first; f < first + n; ++f) {
        if (QV_SCENE_GetTruth(r.scene, f, t.get()) != 0)
            return;
        visible += t->uiVisibleNum;
        if (t->bDetFrame != 0) {
            detected += t->uiDetectedNum;
            ++detFrames;
        }
    }
    state.counters["visible"] = per(static_cast<double>(visible), n);
    state.counters["detected"] = per(static_cast<double>(detected), static_cast<double>(detFrames));
}

// The Rec thread per node: its CPU less this harness's callback, the
// stand-in's calls made on it by engine, the rest (the library's); the same
// for the nodes that end targets and the costliest node; the recognisers'
// passes on any thread; the heap allocations inside the stand-in's calls and
// outside them.
void report_rec(benchmark::State &state, Rig &r, const std::vector<Thread> &threads, const Snapshot &a,
                const Snapshot &b)
{
    auto &c = state.counters;
    const double frames = static_cast<double>(state.iterations());
    const double nodes = static_cast<double>(b.snaps - a.snaps);
    c["rec_nodes"] = per(nodes, frames);
    c["rec_finals"] = static_cast<double>(b.finals - a.finals); // over the run
    c["rec_held_frames"] = r.results.heldNum;                   // at its end
    const uint64_t standInNs = report_watched(state, "rec", kRecSlot, a.s, b.s, nodes);
    report_standin_allocs(state, a.s, b.s);
    for (size_t i = 0; i < threads.size() && i < kMaxThreads; ++i) {
        if (threads[i].name != kRecThread)
            continue;
        const double cpu = us(b.s.threadNs[i] - a.s.threadNs[i]) - us(b.recCallbackNs - a.recCallbackNs);
        c["rec_cpu_us"] = per(cpu, nodes);
        c["rec_standin_us"] = per(us(standInNs), nodes);
        c["rec_lib_us"] = per(cpu - us(standInNs), nodes);
    }
    static const char *const kKind[2] = {"other", "det"};
    for (int k = 0; k < 2; ++k) {
        const double n = static_cast<double>(b.kindNodes[k] - a.kindNodes[k]);
        c[std::string("rec_") + kKind[k] + "_node_cpu_us"] = per(us(b.kindNodeNs[k] - a.kindNodeNs[k]), n);
        c[std::string("rec_") + kKind[k] + "_node_lib_us"] =
            per(us(b.kindNodeLibNs[k] - a.kindNodeLibNs[k]), n);
    }
    const double finalNodes = static_cast<double>(b.finalNodes - a.finalNodes);
    c["rec_final_nodes"] = finalNodes;
    c["rec_final_node_cpu_us"] = per(us(b.finalNodeNs - a.finalNodeNs), finalNodes);
    c["rec_final_node_lib_us"] = per(us(b.finalNodeLibNs - a.finalNodeLibNs), finalNodes);
    c["rec_max_node_cpu_us"] = us(b.maxNodeNs);
    c["rec_max_node_lib_us"] = us(b.maxNodeLibNs);
    c["rec_p50_node_lib_us"] = r.results.node_lib_us(0.5);
    c["rec_p99_node_lib_us"] = r.results.node_lib_us(0.99);
    for (size_t m = 0; m < kRecModelNum; ++m) {
        std::string name = kRecModels[m];
        name = name.substr(0, name.size() - 3); // without ".wk"
        c["passes_" + name] = per(static_cast<double>(b.recPasses[m] - a.recPasses[m]), nodes);
    }
}

// The whole channel per frame, after a warm-up that confirms every target.
// ISS_BENCH_TRACE_ALLOCS=n prints the call stacks of the first n heap
// allocations of the timed frames (type 1: of those outside the stand-in's
// calls).
void run_channel(benchmark::State &state, uint32_t type, uint32_t warmFrames)
{
    const SplitStandIn split(type == 1); // off on every way out
    if (type == 1 && watch_thread(kRecThread) != kRecSlot) {
        state.SkipWithError("Rec thread not watched");
        return;
    }
    Rig r(type);
    if (r.error != nullptr) {
        state.SkipWithError(r.error);
        return;
    }
    for (uint32_t f = 0; f < warmFrames; ++f) {
        if (!r.feed()) {
            state.SkipWithError(r.error != nullptr ? r.error : "warm-up frame failed");
            return;
        }
    }
    report_scene(state, r, r.next, static_cast<uint32_t>(state.max_iterations));
    const std::vector<Thread> threads = other_threads();
    const int32_t trace = trace_request("ISS_BENCH_TRACE_ALLOCS");
    const SolveTimes solve;
    const Snapshot first(r, threads, true); // every engine's state exists from here on
    if (type == 1)
        r.results.start_nodes(static_cast<size_t>(state.max_iterations) + 16);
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
    report(state, threads, before, after, solve);
    if (type == 1)
        report_rec(state, r, threads, before, after);
}

void BM_Type9Frame(benchmark::State &state)
{
    run_channel(state, 9, kWarmFrames);
}
BENCHMARK(BM_Type9Frame)->Iterations(kTimedFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Type 1 with 30 targets on the recognition layout, the person check on:
// the frames while all of them are in view.
void BM_Type1Frame(benchmark::State &state)
{
    run_channel(state, 1, kRecWarmFrames);
}
BENCHMARK(BM_Type1Frame)->Iterations(kTimedFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same run over the frames where every target leaves and is reported.
void BM_Type1Exits(benchmark::State &state)
{
    run_channel(state, 1, kRecExitFrame);
}
BENCHMARK(BM_Type1Exits)->Iterations(kRecExitFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
