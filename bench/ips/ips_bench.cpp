// IPS on bare channels, per detection frame (detection cycle 1): the Det
// stage of type 2 at 1280 x 704 with 40 persons (face, head and body each),
// sends included; the crowd path of type 16 from a 1920 x 1080 source (five
// regions scaled into one batch-5 pass, then the merge); both with the
// library's CPU less the stand-in's engines and this harness, and heap
// allocations per frame. Then the Mot thread's own work at 36 targets without
// the tracker: input scaling, conversion of a hand-built tracker output,
// ordering into the node and the tracking output of types 2 and 16. Type 3
// through the exported interface: one 1920 x 1080 picture per call (scaling,
// detection, one face's quality, the callback), the stand-in's passes apart.
// Last the Rec thread per node at 30 tracked persons on a bare channel, no
// model involved.
//
// The scripted detector lights each box at its cell and at the cells left and
// right of it with the same box, as a network lights a target at neighbouring
// positions; every output blob has the grid of the real network.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_probe.h"
#include "face_anchors.h"
#include "hwk_builder.h"
#include "iqv_ipc.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"
#include "qv_com_match.h"
#include "qv_dfx.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_phf.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ips_alg.h"
#include "qv_qa.h"

namespace
{

using namespace qvbench;

constexpr int32_t kSrcW = 1920;
constexpr int32_t kSrcH = 1080;
constexpr uint32_t kNetW = 1280; // network input, detection image and detector frame
constexpr uint32_t kNetH = 704;
constexpr uint32_t kBlobs = 3;
constexpr uint32_t kRegions = QV_IPS_GROUP_NUM;

// Output layout of a detector network: input size, each blob's grid and
// anchors (network pixels), planes per anchor (box, objectness, classes).
struct Net {
    uint32_t w, h;
    uint32_t grid[kBlobs][2];
    uint32_t anchorNum[kBlobs];
    const float (*anchors)[11][2];
    uint32_t planes;
};

// The video network: three classes.
constexpr Net kVideoNet = {kNetW, kNetH, {{40, 22}, {80, 44}, {160, 88}}, {8, 8, 11}, facenet::kAnchors, 8};

// The picture network: faces only, 448 x 448.
constexpr uint32_t kPicNet = 448;
constexpr float kPicAnchors[kBlobs][11][2] = {
    {{91, 133}, {151, 170}, {211, 281}},
    {{24, 37}, {45, 41}, {35, 66}, {65, 80}},
    {{10, 15}, {14, 26}, {21, 19}},
};
constexpr Net kPicNetLayout = {kPicNet, kPicNet, {{14, 14}, {28, 28}, {56, 56}}, {3, 4, 3}, kPicAnchors, 6};

enum Cls : uint32_t { kBodyCls = 0, kFaceCls = 1, kHeadCls = 2 };

std::atomic<uint32_t> g_logErrors{0};

int32_t count_log(uint32_t level, const char *format, va_list args)
{
    if (level <= 1 && g_logErrors.fetch_add(1) < 5) {
        fputs("ips_bench: library log: ", stderr);
        vfprintf(stderr, format, args);
        fputc('\n', stderr);
    }
    return 0;
}

int32_t no_output(void *, void *, uint32_t, void *)
{
    return 0;
}

std::string init_text()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<init_config>\n"
           "<device_type>2</device_type><device_sub_type>0</device_sub_type>"
           "<run_mode>0</run_mode><channel_nums>1</channel_nums><detective_model>0</detective_model>\n"
           "<channel_0_info><resolution width=\"1920\" height=\"1080\"/><channel_type>2</channel_type>"
           "<is_traditional>0</is_traditional></channel_0_info>\n"
           "</init_config>\n";
}

// ---- the scripted detector ----

struct Box {
    double x1, y1, x2, y2; // detector-frame pixels
};

int32_t raw_of(double v)
{
    return static_cast<int32_t>(std::lround(v * 4096.0));
}

// The outputs of one image, blob by blob.
struct Frame {
    const Net *net = &kVideoNet;
    std::vector<hwk::SparseEntry> blob[kBlobs];
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> used; // blob, anchor, row, column

    // The box of class cls on the free anchor nearest its shape, at its
    // cell and, a little weaker, at the cells left and right of it.
    void light(uint32_t cls, const Box &b, double score)
    {
        const double w = b.x2 - b.x1;
        const double h = b.y2 - b.y1;
        std::vector<std::tuple<double, uint32_t, uint32_t>> order;
        for (uint32_t k = 0; k < kBlobs; ++k) {
            for (uint32_t a = 0; a < net->anchorNum[k]; ++a)
                order.emplace_back(std::fabs(std::log(w / net->anchors[k][a][0])) +
                                       std::fabs(std::log(h / net->anchors[k][a][1])),
                                   k, a);
        }
        std::sort(order.begin(), order.end());
        for (const auto &o : order) {
            const uint32_t k = std::get<1>(o);
            const uint32_t a = std::get<2>(o);
            const double gx = (b.x1 + b.x2) / 2.0 / net->w * net->grid[k][0];
            const double gy = (b.y1 + b.y2) / 2.0 / net->h * net->grid[k][1];
            const uint32_t col = static_cast<uint32_t>(gx);
            const uint32_t row = static_cast<uint32_t>(gy);
            if (used.count({k, a, row, col}) != 0)
                continue;
            const double ow = w / net->anchors[k][a][0];
            const double oh = h / net->anchors[k][a][1];
            put(k, a, row, col, cls, gx, gy, ow, oh, score);
            for (const int32_t d : {-1, 1}) {
                const int64_t c = int64_t{col} + d;
                if (c >= 0 && c < net->grid[k][0] && used.count({k, a, row, static_cast<uint32_t>(c)}) == 0)
                    put(k, a, row, static_cast<uint32_t>(c), cls, gx, gy, ow, oh, score - 0.05);
            }
            return;
        }
    }

  private:
    void put(uint32_t k, uint32_t a, uint32_t row, uint32_t col, uint32_t cls, double gx, double gy,
             double ow, double oh, double score)
    {
        used.insert({k, a, row, col});
        const int32_t planes[] = {raw_of(gx - col), raw_of(gy - row), facenet::OddsRaw(ow),
                                  facenet::OddsRaw(oh), 4096};
        const uint16_t c0 = static_cast<uint16_t>(a * net->planes);
        for (uint32_t p = 0; p < 5; ++p)
            blob[k].push_back({static_cast<uint16_t>(c0 + p), static_cast<uint16_t>(row),
                               static_cast<uint16_t>(col), planes[p]});
        blob[k].push_back({static_cast<uint16_t>(c0 + 5 + cls), static_cast<uint16_t>(row),
                           static_cast<uint16_t>(col), raw_of(score)});
    }
};

// The built model into the file; the engine's key of it, 0 when it could
// not be written.
uint32_t write_file(const std::string &path, const hwk::Builder &b)
{
    const std::vector<uint8_t> data = b.Build();
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    fclose(f);
    return ok ? PLAT_TEST_ZapuModelKey(data.data(), static_cast<uint32_t>(data.size())) : 0;
}

// The model file of these frames (all of one network), selected by tag or
// cycling per image; its key, 0 when it could not be written.
uint32_t write_model(const std::string &path, const std::vector<Frame> &frames, uint32_t select)
{
    const Net &net = frames.empty() ? kVideoNet : *frames[0].net;
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, net.w, net.h, 3, "data");
    for (uint32_t k = 0; k < kBlobs; ++k) {
        std::vector<std::vector<hwk::SparseEntry>> script;
        for (const Frame &f : frames)
            script.push_back(f.blob[k]);
        s.Dst(hwk::kTypeS32, net.grid[k][0], net.grid[k][1], net.anchorNum[k] * net.planes,
              "out" + std::to_string(k), hwk::Gen::Sparse(select, 0, script));
    }
    return write_file(path, b);
}

// 40 persons on a 10 x 4 lattice: a body, a head at its top, a face in the
// head; widths vary so that the width sort has work.
Frame persons()
{
    Frame f;
    for (uint32_t i = 0; i < 40; ++i) {
        const double cx = 64.0 + 128.0 * (i % 10);
        const double top = 12.0 + 176.0 * (i / 10);
        const double bw = 48.0 + 4.0 * (i % 4);
        const double hw = 24.0 + 2.0 * (i % 3);
        const double fw = 16.0 + 2.0 * (i % 4);
        const double d = 0.01 * (i % 7);
        f.light(kBodyCls, {cx - bw / 2, top, cx + bw / 2, top + 160.0}, 0.82 - d);
        f.light(kHeadCls, {cx - hw / 2, top, cx + hw / 2, top + hw + 6.0}, 0.9 - d);
        f.light(kFaceCls, {cx - fw / 2, top + 5.0, cx + fw / 2, top + 5.0 + fw * 1.2}, 0.88 - d);
    }
    return f;
}

// The crowd regions in source pixels, as the stage cuts them.
const double kRegionFrac[kRegions][4] = {
    {0.0, 0.0, 0.45, 0.45}, {0.25, 0.0, 0.45, 0.45}, {0.55, 0.0, 0.45, 0.45},
    {0.0, 0.4, 0.6, 0.6},   {0.4, 0.4, 0.6, 0.6},
};

// 45 faces (40 x 50 source pixels, each with its head) on a 9 x 5 lattice
// of the source; each region image shows those wholly inside the region,
// scaled as the region is: 57 in all, those in two regions twice.
std::vector<Frame> crowd(uint32_t *shown)
{
    std::vector<Frame> frames(kRegions);
    *shown = 0;
    for (uint32_t r = 0; r < kRegions; ++r) {
        const double x0 = static_cast<int32_t>(kRegionFrac[r][0] * kSrcW);
        const double y0 = static_cast<int32_t>(kRegionFrac[r][1] * kSrcH);
        const double rw = static_cast<int32_t>(kRegionFrac[r][2] * kSrcW);
        const double rh = static_cast<int32_t>(kRegionFrac[r][3] * kSrcH);
        const double sx = kNetW / rw;
        const double sy = kNetH / rh;
        for (uint32_t i = 0; i < 45; ++i) {
            const double fx = 60.0 + 205.0 * (i % 9);
            const double fy = 60.0 + 200.0 * (i / 9);
            if (fx < x0 || fy < y0 || fx + 40.0 > x0 + rw || fy + 50.0 > y0 + rh)
                continue;
            ++*shown;
            const Box face = {(fx - x0) * sx, (fy - y0) * sy, (fx + 40.0 - x0) * sx, (fy + 50.0 - y0) * sy};
            const double m = 8.0 * sx;
            frames[r].light(kFaceCls, face, 0.6 + 0.03 * (i % 10));
            frames[r].light(kHeadCls, {face.x1 - m, face.y1 - m, face.x2 + m, face.y2 + m}, 0.9);
        }
    }
    return frames;
}

// ---- bare channels ----

// A temporary model directory, emptied and removed at the end.
struct ModelDir {
    std::string path;
    ModelDir()
    {
        char tmpl[] = "/tmp/ips_bench_XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path = std::string(tmpl) + "/";
    }
    ~ModelDir()
    {
        if (path.empty())
            return;
        for (const char *m : {"etw.wk", "eti.wk", "ga.wk"})
            unlink((path + m).c_str());
        rmdir(path.c_str());
    }
    ModelDir(const ModelDir &) = delete;
    ModelDir &operator=(const ModelDir &) = delete;
};

// A YUV420SP image in media memory.
struct MediaImage {
    uint64_t phys = 0;
    uint8_t *data = nullptr;
    int32_t w, h;
    MediaImage(int32_t width, int32_t height, const char *name) : w(width), h(height)
    {
        void *v = nullptr;
        const uint32_t bytes = static_cast<uint32_t>(w * h * 3 / 2);
        if (KE_MPI_SYS_CmbAlloc(&phys, &v, name, nullptr, bytes) != KE_SUCCESS)
            return;
        data = static_cast<uint8_t *>(v);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x)
                data[y * w + x] = static_cast<uint8_t>(x * 3 + y * 5);
        }
        memset(data + w * h, 128, static_cast<size_t>(w * h / 2));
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
        img.iWidth = w;
        img.iHeight = h;
        img.iWidthStep = w;
        img.iChannels = 3;
        img.iBits = 8;
        img.u64PhyAddr = phys;
        img.uiFrameInfo = frame;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = data;
        return img;
    }
};

// A hand-built IPS channel of the type, as its ability describes it, with
// the memory and diagnostics stages and, given a model directory, the
// detection stage, detecting every frame.
struct IpsChannel {
    std::string text = init_text();
    void *global = nullptr;
    std::unique_ptr<QV_IPC_HANDLE> p{new QV_IPC_HANDLE()};
    QV_IPC_HANDLE &c = *p;
    bool mem = false;
    bool dfx = false;
    const char *error = nullptr;

    IpsChannel(uint32_t type, const std::string &dir, QV_IPC_RESULT_FXN fun = no_output)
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
        ST_IPC_CREATE_PARAM cp = {};
        cp.iWidth = kSrcW;
        cp.iHeight = kSrcH;
        cp.enChannelType = type;
        ST_IPC_ABILITY ab = {};
        if (QV_IPS_GetAbility(&ab, &cp) != 0) {
            error = "QV_IPS_GetAbility failed";
            return;
        }
        c.enChannelType = type;
        c.iSrcWidth = kSrcW;
        c.iSrcHeight = kSrcH;
        c.iDetWidth = ab.iDetWidth;
        c.iDetHeight = ab.iDetHeight;
        c.iMotWidth = QV_IPC_MOT_WIDTH;
        c.iMotHeight = QV_IPC_MOT_HEIGHT;
        QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, ab.iDetWidth, ab.iDetHeight);
        c.enableFlag = ab.enableFlag;
        c.DetBufNum = ab.DetBufNum;
        c.Det2MotNum = ab.Det2MotNum;
        c.Det2QaNum = ab.Det2QaNum;
        c.Mot2RecNum = ab.Mot2RecNum;
        c.iMotMaxTrackNum = ab.iMotMaxTrackNum;
        c.iMotMaxTrackNumDefault = ab.iMotMaxTrackNum;
        c.uiDetCycle = 1;
        c.uiDetCycleDefault = 1;
        c.pFun = fun;
        if (QV_IPS_Mem_Yolo_Create(&c) != 0) {
            error = "rings failed";
            return;
        }
        mem = true;
        if (QV_IPS_Dfx_Create(&c) != 0) {
            error = "diagnostics failed";
            return;
        }
        dfx = true;
        if (!dir.empty() && QV_IPS_Yolo_Det_Create(&c, dir.c_str()) != 0)
            error = "Det create failed";
    }
    ~IpsChannel()
    {
        if (c.pRecHandle != nullptr)
            QV_IPS_Rec_Del(&c);
        if (c.pDetHandle != nullptr)
            QV_IPS_Yolo_Det_Del(&c);
        if (dfx)
            (void)QV_IPS_Dfx_Del(&c);
        if (mem)
            (void)QV_IPS_Mem_Yolo_Release(&c);
        pthread_mutex_destroy(&c.stDet2MotLock);
        pthread_cond_destroy(&c.stDet2MotCond);
        pthread_mutex_destroy(&c.stMot2RecLock);
        pthread_cond_destroy(&c.stMot2RecCond);
        pthread_mutex_destroy(&c.stDet2QaLock);
        pthread_cond_destroy(&c.stDet2QaCond);
        if (global != nullptr)
            IQV_IPC_Destroy(&global);
    }
    IpsChannel(const IpsChannel &) = delete;
    IpsChannel &operator=(const IpsChannel &) = delete;

    // The frame in the head buffer, taken as the caller's thread takes it.
    ST_DET_BUFFER *frame(const MediaImage &src, const MediaImage &det, uint32_t f, void *out)
    {
        ST_DET_BUFFER *buf = c.pstDetBufHead;
        buf->bInUse.store(1);
        buf->stFrame = ST_IPC_FRAME{};
        buf->stFrame.DL_Src = src.image(f);
        buf->stFrame.DL_Det = det.image(f);
        buf->pstOutArgs = out;
        return buf;
    }

    // Takes the head node of both rings as the Mot and Qa stages would and
    // gives the frame's diagnostics entry back; the node's target count (and
    // of them those with a face and those with a body marked detected), or -1
    // when a ring held no node.
    int32_t drain(uint64_t *faces, uint64_t *bodies)
    {
        ST_DET2MOT *m = c.pstDet2MotHead;
        ST_DET2QA *q = c.pstDet2QaHead;
        if (m == nullptr || q == nullptr || m->bReady != 1 || q->bReady != 1)
            return -1;
        const int32_t n = static_cast<int32_t>(m->uiBoxNum);
        for (int32_t i = 0; i < n && i < QV_JFR_MAX_DET_BOX; ++i) {
            *faces += m->astDetResBoxList[i].bFaceValid;
            *bodies +=
                m->astDetResBoxList[i].bSynth == 0 && m->astDetResBoxList[i].stMain.right > 0 ? 1u : 0u;
        }
        ST_DFX_FRAME *dfxFrame = m->pstDfxFrame;
        pthread_mutex_lock(&c.stDet2MotLock);
        m->bReady = 0;
        c.pstDet2MotHead = m->pstNext;
        pthread_mutex_unlock(&c.stDet2MotLock);
        pthread_mutex_lock(&c.stDet2QaLock);
        q->bReady = 0;
        c.pstDet2QaHead = q->pstNext;
        pthread_mutex_unlock(&c.stDet2QaLock);
        if (dfxFrame != nullptr)
            (void)QV_DFX_FreeFrame(c.pDfxHandle, dfxFrame);
        return n;
    }
};

// The Det stage per detection frame on a bare channel of the type whose
// "etw.wk" holds these frames. IPS_BENCH_TRACE_ALLOCS=n prints the call
// stacks of the first n heap allocations of the timed frames outside the
// stand-in's calls.
void run_det(benchmark::State &state, uint32_t type, const std::vector<Frame> &frames, uint32_t select)
{
    constexpr uint32_t kWarm = 30;
    const SplitStandIn split(true);
    unwatch_threads();
    char self[16] = {};
    pthread_getname_np(pthread_self(), self, sizeof self);
    const int callerSlot = watch_thread(self);
    ModelDir dir;
    if (dir.path.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const uint32_t key = write_model(dir.path + "etw.wk", frames, select);
    if (key == 0) {
        state.SkipWithError("model write failed");
        return;
    }
    IpsChannel ch(type, dir.path);
    MediaImage src(kSrcW, kSrcH, "ips_bench_src");
    MediaImage det(static_cast<int32_t>(kNetW), static_cast<int32_t>(kNetH), "ips_bench_det");
    if (ch.error != nullptr || src.data == nullptr || det.data == nullptr) {
        state.SkipWithError(ch.error != nullptr ? ch.error : "no media image");
        return;
    }
    const uint32_t tag = 0;
    memcpy(det.data, &tag, sizeof tag);
    int out = 0;
    uint32_t f = 0;
    uint64_t harnessNs = 0, callNs = 0, targets = 0, faces = 0, bodies = 0;
    auto frame = [&]() {
        const uint64_t t0 = thread_ns();
        ST_DET_BUFFER *buf = ch.frame(src, det, f, &out);
        const uint64_t t1 = thread_ns();
        const uint32_t ret = QV_IPS_Yolo_Det_Process(&ch.c, buf, f);
        const uint64_t t2 = thread_ns();
        const int32_t n = ret == 0 ? ch.drain(&faces, &bodies) : -1;
        const uint64_t t3 = thread_ns();
        harnessNs += (t1 - t0) + (t3 - t2);
        callNs += t2 - t1;
        targets += n > 0 ? static_cast<uint64_t>(n) : 0u;
        ++f;
        return n >= 0;
    };
    for (uint32_t k = 0; k < kWarm; ++k) {
        if (!frame()) {
            state.SkipWithError("warm-up frame failed");
            return;
        }
    }
    const std::vector<Thread> threads = other_threads();
    const int32_t trace = trace_request("IPS_BENCH_TRACE_ALLOCS");
    harnessNs = callNs = targets = faces = bodies = 0;
    const uint32_t logErrors = g_logErrors.load();
    const uint32_t counter = reinterpret_cast<const ST_IPS_DET_CTX *>(ch.c.pDetHandle)->uiDetCounter;
    Sample first; // every counter of the stand-in exists from here on
    first.counts(key);
    first.clocks(threads);
    trace_allocs(trace);
    Sample a;
    a.counts(key);
    a.clocks(threads);
    for (auto _ : state) {
        if (!frame()) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    Sample b;
    b.clocks(threads);
    b.counts(key);
    trace_allocs(0);
    const double frames_ = static_cast<double>(state.iterations());
    report_process(state, threads, a, b, harnessNs);
    report_standin_allocs(state, a, b);
    auto &c = state.counters;
    // The caller's thread inside the call: all of it, the stand-in's calls
    // made on it, the rest.
    const uint64_t callerStandInNs = report_watched(state, "caller", callerSlot, a, b, frames_);
    c["caller_cpu_us"] = per(us(callNs), frames_);
    c["caller_lib_us"] = per(us(callNs) - us(callerStandInNs), frames_);
    c["targets"] = per(static_cast<double>(targets), frames_);
    c["target_faces"] = per(static_cast<double>(faces), frames_);
    c["target_bodies"] = per(static_cast<double>(bodies), frames_); // marked detected: bSynth 0
    c["counter_steps"] =
        per(static_cast<double>(reinterpret_cast<const ST_IPS_DET_CTX *>(ch.c.pDetHandle)->uiDetCounter -
                                counter),
            frames_);
    c["log_errors"] = g_logErrors.load() - logErrors;
}

void BM_IpsDet40(benchmark::State &state)
{
    run_det(state, 2, {persons()}, hwk::kSelTag);
}
BENCHMARK(BM_IpsDet40)->Iterations(600)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IpsCrowd(benchmark::State &state)
{
    uint32_t shown = 0;
    const std::vector<Frame> frames = crowd(&shown);
    run_det(state, 16, frames, hwk::kSelCycle);
    state.counters["region_faces"] = shown;
}
BENCHMARK(BM_IpsCrowd)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- channel type 3: one still picture per call ----

// Three faces of the scaled picture (448 x 240 of the 448 x 448 input), each
// at its cell and the cells left and right of it; the detector keeps the best.
Frame picture_faces()
{
    Frame f;
    f.net = &kPicNetLayout;
    f.light(0, {120.0, 60.0, 160.0, 108.0}, 0.92);
    f.light(0, {260.0, 110.0, 290.0, 146.0}, 0.84);
    f.light(0, {350.0, 40.0, 406.0, 106.0}, 0.78);
    return f;
}

// The face key-point model of the quality channel, the same values for
// every crop.
hwk::Builder quality_model()
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
        .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(hwk::kOne / 4));
    return b;
}

// The picture results, with the callbacks' own CPU time.
struct PicOut {
    pthread_t caller = pthread_self();
    uint64_t calls = 0;
    uint64_t objs = 0;
    uint64_t assessed = 0; // objects with face key points
    uint64_t best = 0;     // objects at the best face's place
    uint64_t offThread = 0;
    uint64_t callbackNs = 0;

    static int32_t fxn(void *, void *out, uint32_t kind, void *record)
    {
        // The best face's left and top edges in the source: 120 and 60 of
        // the 448 x 240 scaled picture.
        constexpr int32_t kBestX = 120 * kSrcW / 448;
        constexpr int32_t kBestY = 60 * kSrcH / 240;
        const uint64_t t0 = thread_ns();
        PicOut *o = static_cast<PicOut *>(out);
        const ST_IPC_RESULT *res = static_cast<const ST_IPC_RESULT *>(record);
        ++o->calls;
        o->offThread += pthread_equal(o->caller, pthread_self()) != 0 ? 0u : 1u;
        if (kind == QV_IPC_RESULT_KIND_NORMAL && res != nullptr) {
            const uint32_t n = std::min<uint32_t>(res->ObjNum, QV_IPC_RESULT_MAX_OBJ);
            o->objs += n;
            for (uint32_t i = 0; i < n; ++i) {
                const ST_IPC_RESULT_PED &p = res->astObj[i].unAttr.stPed;
                o->assessed += p.kpsFace != 0.0f ? 1u : 0u;
                o->best +=
                    std::abs(p.FaceRect.x - kBestX) <= 8 && std::abs(p.FaceRect.y - kBestY) <= 8 ? 1u : 0u;
            }
        }
        o->callbackNs += thread_ns() - t0;
        return 0;
    }
};

// A 1920 x 1080 picture per call through a type-3 channel: scaled into the
// 448 x 448 detector input, the best face found, assessed on the synchronous
// quality channel and reported from the caller's thread before the call
// returns. The library's CPU less the stand-in's scaler, engine and DMA work
// and the callback; the passes of "eti.wk" and "ga.wk"; heap allocations
// inside and outside the stand-in. IPS_BENCH_TRACE_ALLOCS=n prints the call
// stacks of the first n allocations outside the stand-in.
void BM_IpsPicture1080(benchmark::State &state)
{
    constexpr uint32_t kWarm = 30;
    const SplitStandIn split(true);
    unwatch_threads();
    unwatch_models();
    char self[16] = {};
    pthread_getname_np(pthread_self(), self, sizeof self);
    const int callerSlot = watch_thread(self);
    IQV_IPC_LogInit(1, count_log);
    ModelDir dir;
    if (dir.path.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const uint32_t detKey = write_model(dir.path + "eti.wk", {picture_faces()}, hwk::kSelCycle);
    const uint32_t qaKey = write_file(dir.path + "ga.wk", quality_model());
    if (detKey == 0 || qaKey == 0) {
        state.SkipWithError("model write failed");
        return;
    }
    const int detSlot = watch_model(detKey);
    const int qaSlot = watch_model(qaKey);
    std::string text = init_text();
    void *global = nullptr;
    if (IQV_IPC_Init(&global, &text[0]) != 0) {
        state.SkipWithError("IQV_IPC_Init failed");
        return;
    }
    PicOut out;
    std::string path = dir.path;
    ST_IPC_CREATE_PARAM cp = {};
    cp.pcModePath = &path[0];
    cp.iWidth = kSrcW;
    cp.iHeight = kSrcH;
    cp.enChannelType = 3;
    cp.pFun = PicOut::fxn;
    void *h = nullptr;
    const uint32_t created = IQV_IPC_Create(global, &h, &cp);
    struct Guard {
        void *&h;
        void *&global;
        ~Guard()
        {
            if (h != nullptr)
                (void)IQV_IPC_Delete(&h);
            (void)IQV_IPC_Destroy(&global);
            unwatch_models();
        }
    } guard{h, global};
    MediaImage src(kSrcW, kSrcH, "ips_bench_pic");
    if (created != 0 || src.data == nullptr) {
        state.SkipWithError(created != 0 ? "type-3 create failed" : "no media image");
        return;
    }
    ST_IPC_FRAME fr = {};
    fr.DL_Src = src.image(0);
    uint64_t callNs = 0;
    auto picture = [&]() {
        const uint64_t calls = out.calls;
        const uint64_t t0 = thread_ns();
        const uint32_t ret = IQV_IPC_Process(h, &fr, &out);
        callNs += thread_ns() - t0;
        return ret == 0 && out.calls == calls + 1;
    };
    for (uint32_t k = 0; k < kWarm; ++k) {
        if (!picture()) {
            state.SkipWithError("warm-up picture failed");
            return;
        }
    }
    const std::vector<Thread> threads = other_threads();
    const int32_t trace = trace_request("IPS_BENCH_TRACE_ALLOCS");
    const uint32_t logErrors = g_logErrors.load();
    const uint32_t frame0 = static_cast<QV_IPC_HANDLE *>(h)->uiFrameCnt;
    Sample first; // every counter of the stand-in exists from here on
    first.counts(detKey);
    first.clocks(threads);
    trace_allocs(trace);
    Sample a;
    a.counts(detKey);
    a.clocks(threads);
    callNs = 0;
    const PicOut before = out;
    for (auto _ : state) {
        if (!picture()) {
            state.SkipWithError("picture failed");
            break;
        }
    }
    Sample b;
    b.clocks(threads);
    b.counts(detKey);
    trace_allocs(0);
    const double pics = static_cast<double>(state.iterations());
    const uint64_t callbackNs = out.callbackNs - before.callbackNs;
    report_process(state, threads, a, b, callbackNs);
    report_standin_allocs(state, a, b);
    auto &c = state.counters;
    // The caller's thread inside the call less the callback: all of it, the
    // stand-in's calls made on it, the rest.
    const uint64_t callerStandInNs = report_watched(state, "caller", callerSlot, a, b, pics);
    c["caller_cpu_us"] = per(us(callNs - callbackNs), pics);
    c["caller_lib_us"] = per(us(callNs - callbackNs) - us(callerStandInNs), pics);
    c["callback_us"] = per(us(callbackNs), pics);
    const std::pair<const char *, int> models[] = {{"eti", detSlot}, {"ga", qaSlot}};
    for (const auto &m : models) {
        if (m.second < 0)
            continue;
        const int s = m.second;
        c[std::string("passes_") + m.first] =
            per(static_cast<double>(b.standIn.modelPasses[s] - a.standIn.modelPasses[s]), pics);
        c[std::string("pass_us_") + m.first] = per(us(b.standIn.modelNs[s] - a.standIn.modelNs[s]), pics);
    }
    c["callbacks"] = per(static_cast<double>(out.calls - before.calls), pics);
    c["objs"] = per(static_cast<double>(out.objs - before.objs), pics);
    c["objs_assessed"] = per(static_cast<double>(out.assessed - before.assessed), pics);
    c["objs_best_face"] = per(static_cast<double>(out.best - before.best), pics);
    c["off_thread_callbacks"] = static_cast<double>(out.offThread);
    c["frame_steps"] = per(static_cast<double>(static_cast<QV_IPC_HANDLE *>(h)->uiFrameCnt - frame0), pics);
    c["log_errors"] = g_logErrors.load() - logErrors;
}
BENCHMARK(BM_IpsPicture1080)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- the Mot thread's own work at 36 targets ----

template <typename T> struct Zeroed {
    T *p = static_cast<T *>(calloc(1, sizeof(T)));
    ~Zeroed()
    {
        free(p);
    }
    Zeroed() = default;
    Zeroed(const Zeroed &) = delete;
    Zeroed &operator=(const Zeroed &) = delete;
};

struct Delivered {
    uint64_t calls = 0;
    uint64_t objs = 0;
    static int32_t fxn(void *, void *out, uint32_t kind, void *record)
    {
        Delivered *d = static_cast<Delivered *>(out);
        const ST_IPC_RESULT *res = static_cast<const ST_IPC_RESULT *>(record);
        ++d->calls;
        if (kind == QV_IPC_RESULT_KIND_NORMAL && res != nullptr)
            d->objs += res->ObjNum;
        return 0;
    }
};

void set_box(ST_IPC_BOX *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t cls)
{
    b->left = x1;
    b->top = y1;
    b->right = x2;
    b->bottom = y2;
    b->score = 0.9f;
    b->uiClass = cls;
}

// Per detection frame of type 2 or 16 (the argument): the 36 persons of a
// Det-to-Mot node (detection pixels) scaled into the tracker input, a
// hand-built tracker output of the 36 confirmed and matched persons with
// faces and features converted into tracking records, the records ordered
// into a Mot-to-Rec node, and the tracking output of that node.
void BM_IpsMot36NoTracker(benchmark::State &state)
{
    constexpr uint32_t kTargets = 36;
    const uint32_t type = static_cast<uint32_t>(state.range(0));
    IQV_IPC_LogInit(1, count_log);
    std::unique_ptr<QV_IPC_HANDLE> chn(new QV_IPC_HANDLE());
    memset(static_cast<void *>(chn.get()), 0, sizeof *chn);
    QV_IPC_HANDLE &c = *chn;
    c.enChannelType = type;
    c.iSrcWidth = kSrcW;
    c.iSrcHeight = kSrcH;
    c.iDetWidth = static_cast<int32_t>(kNetW);
    c.iDetHeight = static_cast<int32_t>(kNetH);
    c.iMotWidth = QV_IPC_MOT_WIDTH;
    c.iMotHeight = QV_IPC_MOT_HEIGHT;
    c.iMotMaxTrackNum = kTargets;
    QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, c.iDetWidth, c.iDetHeight);
    ST_ALG_XML_CFG &cfg = c.stAlgCfg;
    cfg.iMinFaceUpper = cfg.iMinFaceLower = 10;
    cfg.iMaxFaceUpper = cfg.iMaxFaceLower = 300;
    c.pFun = Delivered::fxn;
    Zeroed<ST_IPS_MOT_CTX> ctx;
    Zeroed<ST_DET2MOT> det;
    Zeroed<ST_MOT2REC> node;
    if (ctx.p == nullptr || det.p == nullptr || node.p == nullptr) {
        state.SkipWithError("no memory");
        return;
    }
    c.pMotHandle = reinterpret_cast<QV_MOT_HANDLE *>(ctx.p);
    Delivered out;
    uint8_t pixel = 0;

    // 12 x 3 persons in detection pixels; the tracker's boxes are the same
    // persons in the tracking space.
    for (uint32_t i = 0; i < kTargets; ++i) {
        const int32_t x = 30 + 100 * static_cast<int32_t>(i % 12);
        const int32_t y = 40 + 220 * static_cast<int32_t>(i / 12);
        ST_DL_DET_RES_BOX &r = det.p->astDetResBoxList[i];
        set_box(&r.stMain, x, y, x + 48, y + 160, QV_DET_CLASS_PERSON);
        set_box(&r.stHead, x + 12, y, x + 36, y + 30, QV_DET_CLASS_HEAD);
        r.bHeadValid = 1;
        set_box(&r.stFace, x + 14, y + 4, x + 34, y + 28, QV_DET_CLASS_FACE);
        r.bFaceValid = 1;

        ST_MOT_TARGET &t = ctx.p->stOutput.astTarget[i];
        t.iTrackID = static_cast<int32_t>(100 + i);
        t.enClass = 4;
        t.enDetailClass = QV_DET_CLASS_PERSON;
        t.enLastDetClass = QV_DET_CLASS_PERSON;
        const int16_t mx = static_cast<int16_t>(x * QV_IPC_MOT_WIDTH / static_cast<int32_t>(kNetW));
        const int16_t my = static_cast<int16_t>(y * QV_IPC_MOT_HEIGHT / static_cast<int32_t>(kNetH));
        t.stBodyRect = {mx, my, 24, 116};
        t.stMainRect = {static_cast<int16_t>(mx + 6), my, 12, 22};
        t.bConfirmed = 1;
        t.bMatched = 1;
        t.iInputIdx = static_cast<int32_t>(i);
        t.iHaveFace = 1;
        t.bFaceFeaValid = 1;
        t.bBodyFeaValid = 1;
        for (uint32_t k = 0; k < QV_MOT_TGT_FEA_LEN; ++k) {
            t.afFaceFea[k] = 0.01f * static_cast<float>((i + k) % 97);
            t.afBodyFea[k] = 0.02f * static_cast<float>((i * 3 + k) % 89);
        }
    }
    ctx.p->stOutput.uiTargetNum = kTargets;
    det.p->uiBoxNum = kTargets;
    det.p->bDet = 1;
    det.p->iDetWidth = c.iDetWidth;
    det.p->iDetHeight = c.iDetHeight;
    node.p->bDet = 1;
    node.p->DL_Src.pucImageData = &pixel;
    node.p->pstOutArgs = &out;

    const uint32_t logErrors = g_logErrors.load();
    const AllocCount before = alloc_count();
    for (auto _ : state) {
        QV_IPC_MotScaleTargets(&c, det.p, &ctx.p->stInput, kTargets);
        QV_IPS_MotConvResult(&c, ctx.p);
        QV_IPC_MotOrderTracks(node.p, ctx.p->stWorkNode.satTrackingList, ctx.p->stWorkNode.uiTrackNum);
        if (type == 16)
            QV_IPC_SendCrowdMotCallBack(&c, node.p);
        else
            QV_IPC_SendMotCallBack(&c, node.p);
        benchmark::ClobberMemory();
    }
    const AllocCount after = alloc_count();
    const double calls = static_cast<double>(state.iterations());
    auto &k = state.counters;
    k["tracker_input"] = ctx.p->stInput.uiDetNum;
    k["records"] = ctx.p->stWorkNode.uiTrackNum;
    k["node_tracks"] = node.p->uiTrackNum;
    k["output_objs"] = per(static_cast<double>(out.objs), static_cast<double>(out.calls));
    k["log_errors"] = g_logErrors.load() - logErrors;
    if (kCountAllocs)
        k["allocs"] = per(static_cast<double>(after.allocs - before.allocs), calls);
}
BENCHMARK(BM_IpsMot36NoTracker)->Arg(2)->Arg(16)->Unit(benchmark::kMicrosecond);

// ---- the Rec thread's work at 30 persons ----

const char *const kRecThread = "IPS_Rec_C_0";
const auto kWait = std::chrono::seconds(10); // fail-safe only

// Snapshot records of the Rec thread, the thread timed per node from the end
// of one record to the start of the next.
struct RecOut {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t delivered = 0;
    uint64_t objs = 0;
    uint64_t ended = 0;
    uint64_t faceValid = 0;
    uint64_t assessed = 0; // objects with face key points
    uint64_t offThread = 0;
    uint64_t callbackNs = 0;
    int slot = -1;
    NodeClock clock;

    static int32_t fxn(void *, void *out, uint32_t kind, void *record)
    {
        const uint64_t t0 = thread_ns();
        RecOut *r = static_cast<RecOut *>(out);
        const ST_IPC_RESULT *res = static_cast<const ST_IPC_RESULT *>(record);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> g(r->lock);
            ++r->delivered;
            r->offThread += strcmp(name, kRecThread) == 0 ? 0u : 1u;
            if (kind == QV_IPC_RESULT_KIND_NORMAL && res != nullptr) {
                const uint32_t n = std::min<uint32_t>(res->ObjNum, QV_IPC_RESULT_MAX_OBJ);
                r->objs += n;
                for (uint32_t i = 0; i < n; ++i) {
                    const ST_IPC_RESULT_OBJ &o = res->astObj[i];
                    r->ended += o.bEnd;
                    r->faceValid += o.unAttr.stPed.bFaceValid;
                    r->assessed += o.unAttr.stPed.kpsFace != 0.0f ? 1u : 0u;
                }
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

// A quality handle without models: its result stores take the frames'
// results from the harness, as the Qa thread would leave them. Held in the
// channel while it lives.
struct ScriptedQa {
    QV_IPC_HANDLE &c;
    QV_QA_ALG_S alg = {};
    QV_QA_HANDLE qa = {};
    bool ok = false;

    explicit ScriptedQa(QV_IPC_HANDLE &chn) : c(chn)
    {
        ST_COM_MATCH_PARAM p = {};
        p.cnt = 16;
        p.udata_size = sizeof(ST_QA_RESULT);
        p.matchNum = 1u | QV_COM_MATCH_EVICT_OLDEST;
        p.bRemove = 1;
        alg.usrMask = QV_QA_MASK_FACE_KPS | QV_QA_MASK_PED_KPS;
        ok = QV_COM_MatchCreate(&alg.pFaceQueue, &p) == 0 && QV_COM_MatchCreate(&alg.pPedQueue, &p) == 0;
        qa.usrMask = alg.usrMask;
        qa.uHandle.pAlg = &alg;
        c.pQaHandle = &qa; // no Qa thread: the Rec thread does not wait
    }
    ~ScriptedQa()
    {
        c.pQaHandle = nullptr;
        for (QV_COM_MATCH_HANDLE q : {alg.pFaceQueue, alg.pPedQueue}) {
            if (q != nullptr)
                (void)QV_COM_MatchDestory(q);
        }
    }
    ScriptedQa(const ScriptedQa &) = delete;
    ScriptedQa &operator=(const ScriptedQa &) = delete;

    bool put(uint32_t frame, const ST_QA_RESULT &res)
    {
        const int32_t key = static_cast<int32_t>(frame);
        return QV_COM_MatchPut(alg.pFaceQueue, 0, key, &res, sizeof res) == 0 &&
               QV_COM_MatchPut(alg.pPedQueue, 0, key, &res, sizeof res) == 0;
    }
};

// The Rec thread of a type-2 channel per Mot-to-Rec node at 30 tracked
// persons, every node a detection frame, each person with body, head and
// face detected and re-identification features; tracks live 60 nodes, their
// ends two nodes apart. Hand-built nodes go into the real ring (no Det, Mot
// or Qa stage, no model). Argument 0: the frames' quality results hold
// nothing; 1: the faces the Qa thread's budget takes (14 of the 30 a frame,
// in turn) assessed. The Rec thread's CPU per node (the probe's per-node
// clock, callbacks excluded) and heap allocations per node.
void BM_IpsRec30Persons(benchmark::State &state)
{
    constexpr uint32_t kPersons = 30;
    constexpr uint32_t kLife = 60;
    constexpr uint32_t kWarm = 2 * kLife;
    const bool assess = state.range(0) != 0;
    const SplitStandIn split(true);
    unwatch_threads();
    RecOut res;
    res.slot = watch_thread(kRecThread);
    IpsChannel ch(2, "", RecOut::fxn);
    if (ch.error != nullptr) {
        state.SkipWithError(ch.error);
        return;
    }
    QV_IPC_HANDLE &c = ch.c;
    ScriptedQa qa(c);
    if (!qa.ok) {
        state.SkipWithError("quality stores failed");
        return;
    }
    c.stChannelRecFxnlist = {QV_IPS_Rec_Create, QV_IPS_Rec_Process, QV_IPS_Rec_Del};
    if (QV_IPS_Rec_Create(&c, "unused/") != 0) {
        state.SkipWithError("Rec create failed");
        return;
    }
    struct RecGuard { // the stage goes before the quality stores
        QV_IPC_HANDLE &c;
        ~RecGuard()
        {
            if (c.pRecHandle != nullptr)
                QV_IPS_Rec_Del(&c);
        }
    } recGuard{c};
    uint8_t pixel = 0;

    // The node every frame starts from: a 10 x 3 lattice of persons, target
    // records in detection pixels, tracks in the tracking space.
    std::unique_ptr<ST_MOT2REC> base(new ST_MOT2REC());
    memset(static_cast<void *>(base.get()), 0, sizeof *base);
    const auto mx = [&](int32_t v) { return static_cast<int16_t>(v * QV_IPC_MOT_WIDTH / c.iDetWidth); };
    const auto my = [&](int32_t v) { return static_cast<int16_t>(v * QV_IPC_MOT_HEIGHT / c.iDetHeight); };
    for (uint32_t k = 0; k < kPersons; ++k) {
        const int32_t x = 40 + 122 * static_cast<int32_t>(k % 10);
        const int32_t y = 30 + 220 * static_cast<int32_t>(k / 10);
        const int32_t bw = 56 + 4 * static_cast<int32_t>(k % 4);
        ST_DL_DET_RES_BOX &r = base->astDetResBoxList[k];
        set_box(&r.stMain, x, y, x + bw, y + 180, QV_DET_CLASS_PERSON);
        set_box(&r.stHead, x + bw / 2 - 14, y, x + bw / 2 + 14, y + 34, QV_DET_CLASS_HEAD);
        set_box(&r.stFace, x + bw / 2 - 11, y + 5, x + bw / 2 + 11, y + 31, QV_DET_CLASS_FACE);
        r.stFace.score = 0.8f + 0.005f * static_cast<float>(k % 10);
        r.bHeadValid = 1;
        r.bFaceValid = 1;
        ST_JFR_TRACK &t = base->satTrackingList[k];
        t.enTrackType = QV_DET_CLASS_PERSON;
        t.iClassSub = QV_DET_CLASS_PERSON;
        t.stTrackRect = {mx(r.stMain.left), my(r.stMain.top), mx(r.stMain.right), my(r.stMain.bottom)};
        t.stFaceRect = {mx(r.stFace.left), my(r.stFace.top), mx(r.stFace.right), my(r.stFace.bottom)};
        t.bHasFace = 1;
        t.iHaveFace = 1;
        t.bFaceCheck = 1;
        t.iDetIndex = k;
        t.bDetRect = 1;
        t.bPedReidValid = 1;
        t.bFaceReidValid = 1;
        for (uint32_t j = 0; j < 256; ++j) {
            t.afPedReid[j] = 0.02f * static_cast<float>((k * 3 + j) % 89);
            t.afFaceReid[j] = 0.01f * static_cast<float>((k + j) % 97);
        }
    }
    base->bDet = 1;
    base->uiTrackNum = kPersons;
    base->uiDetNum = kPersons;
    base->DL_Src.iWidth = kSrcW;
    base->DL_Src.iHeight = kSrcH;
    base->DL_Src.pucImageData = &pixel;
    base->pstOutArgs = &res;

    // The quality results of a frame: none, or the faces within the budget
    // (persons get none once the faces took it), in turn.
    constexpr uint32_t kFaceQuota = QV_IPC_QA_BUDGET / QV_IPC_QA_FACE_COST;
    std::unique_ptr<ST_QA_RESULT> qaRes(new ST_QA_RESULT());
    auto script = [&](uint32_t n) {
        memset(static_cast<void *>(qaRes.get()), 0, sizeof *qaRes);
        if (!assess)
            return;
        for (uint32_t i = 0; i < kFaceQuota; ++i) {
            ST_QA_FACE_RESULT &f = qaRes->astFace[qaRes->faceNum++];
            f.uiID = (n * kFaceQuota + i) % kPersons;
            f.fObj = 0.9f;
            f.fClear = 0.7f;
            f.kpsFace = 0.85f + 0.01f * static_cast<float>(i % 5);
            f.fYaw = 5.0f;
            f.fPitch = -3.0f;
            f.fRoll = 1.0f;
            f.fQuality = 0.8f;
            for (float &v : f.afKps)
                v = 0.9f;
        }
    };

    auto feed = [&](uint32_t n) {
        script(n);
        if (!qa.put(n, *qaRes))
            return false;
        ST_DFX_FRAME info = {};
        info.uiFrameIndex = n;
        info.pucImageData = &pixel;
        info.pUserArg = &res;
        ST_DFX_FRAME *dfx = QV_DFX_AllocFrame(c.pDfxHandle, &info);
        if (dfx == nullptr)
            return false;
        pthread_mutex_lock(&c.stMot2RecLock);
        ST_MOT2REC *node = QV_JFR_GetMot2RecListTail(&c);
        if (node == nullptr) {
            pthread_mutex_unlock(&c.stMot2RecLock);
            return false;
        }
        ST_MOT2REC *next = node->pstNext;
        memcpy(static_cast<void *>(node), base.get(), sizeof *node);
        node->pstNext = next;
        node->uiFrameIndex = n;
        for (uint32_t k = 0; k < kPersons; ++k) {
            const uint32_t age = (n + 2 * k) % kLife;
            ST_JFR_TRACK &t = node->satTrackingList[k];
            t.iTrackID = (n + 2 * k) / kLife * kPersons + k + 1;
            t.bEnd = age == kLife - 1 ? 1u : 0u;
            // A step to and fro, in both spaces.
            const int16_t dx = static_cast<int16_t>(age % 16 < 8 ? age % 8 : 8 - age % 8);
            t.stTrackRect.x1 = static_cast<int16_t>(t.stTrackRect.x1 + dx);
            t.stTrackRect.x2 = static_cast<int16_t>(t.stTrackRect.x2 + dx);
            t.stFaceRect.x1 = static_cast<int16_t>(t.stFaceRect.x1 + dx);
            t.stFaceRect.x2 = static_cast<int16_t>(t.stFaceRect.x2 + dx);
            ST_DL_DET_RES_BOX &r = node->astDetResBoxList[k];
            const int32_t ddx = dx * c.iDetWidth / QV_IPC_MOT_WIDTH;
            for (ST_IPC_BOX *b : {&r.stMain, &r.stHead, &r.stFace}) {
                b->left += ddx;
                b->right += ddx;
            }
        }
        node->pstDfxFrame = dfx;
        node->bReady = 1;
        pthread_mutex_unlock(&c.stMot2RecLock);
        pthread_cond_signal(&c.stMot2RecCond);
        return res.wait_for(static_cast<uint64_t>(n) + 1);
    };

    uint32_t n = 0;
    for (; n < kWarm; ++n) {
        if (!feed(n)) {
            state.SkipWithError("warm-up node failed");
            return;
        }
    }
    const std::vector<Thread> threads = other_threads();
    const int recIndex = thread_index(threads, kRecThread);
    const int32_t trace = trace_request("IPS_BENCH_TRACE_ALLOCS");
    const uint32_t logErrors = g_logErrors.load();
    {
        std::lock_guard<std::mutex> g(res.lock);
        res.clock.start(static_cast<size_t>(state.max_iterations) + 16);
    }
    Sample first; // every counter exists from here on
    first.counts(0);
    first.clocks(threads);
    trace_allocs(trace);
    Sample a;
    a.counts(0);
    a.clocks(threads);
    uint64_t delivered0, objs0, ended0, faceValid0, assessed0, callbackNs0;
    {
        std::lock_guard<std::mutex> g(res.lock);
        delivered0 = res.delivered;
        objs0 = res.objs;
        ended0 = res.ended;
        faceValid0 = res.faceValid;
        assessed0 = res.assessed;
        callbackNs0 = res.callbackNs;
    }
    for (auto _ : state) {
        if (!feed(n++)) {
            state.SkipWithError("node failed");
            break;
        }
    }
    Sample b;
    b.clocks(threads);
    b.counts(0);
    trace_allocs(0);
    QV_IPS_Rec_Del(&c);
    std::lock_guard<std::mutex> g(res.lock);
    const double nodes = static_cast<double>(res.delivered - delivered0);
    auto &k = state.counters;
    report_nodes(state, "rec", res.clock);
    const uint64_t standInNs = report_watched(state, "rec", res.slot, a, b, nodes);
    if (recIndex >= 0) {
        const double cpu = us(b.threadNs[recIndex] - a.threadNs[recIndex]) - us(res.callbackNs - callbackNs0);
        k["rec_thread_cpu_us"] = per(cpu, nodes); // callbacks excluded
        k["rec_thread_lib_us"] = per(cpu - us(standInNs), nodes);
    }
    k["callback_us"] = per(us(res.callbackNs - callbackNs0), nodes);
    k["objs"] = per(static_cast<double>(res.objs - objs0), nodes);
    k["objs_ended"] = per(static_cast<double>(res.ended - ended0), nodes);
    k["objs_face_valid"] = per(static_cast<double>(res.faceValid - faceValid0), nodes);
    k["objs_assessed"] = per(static_cast<double>(res.assessed - assessed0), nodes);
    k["off_thread_callbacks"] = static_cast<double>(res.offThread);
    k["log_errors"] = g_logErrors.load() - logErrors;
    // Of the machine's busy time over the nodes, the share its host took away.
    const double steal = static_cast<double>(b.machine.steal - a.machine.steal);
    k["host_steal_pct"] = 100.0 * per(steal, steal + static_cast<double>(b.machine.busy - a.machine.busy));
    if (kCountAllocs) {
        // Whole process: the Rec thread's and this harness's (which makes none).
        k["allocs"] = per(static_cast<double>(b.alloc.allocs - a.alloc.allocs), nodes);
        k["frees"] = per(static_cast<double>(b.alloc.frees - a.alloc.frees), nodes);
        k["alloc_bytes"] = per(static_cast<double>(b.alloc.bytes - a.alloc.bytes), nodes);
    }
}
BENCHMARK(BM_IpsRec30Persons)
    ->ArgName("assessed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
