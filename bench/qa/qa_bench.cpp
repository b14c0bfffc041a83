// Quality assessment on scripted models through the library's model service:
// the asynchronous handle on a 1920 x 1080 YUV420SP frame in media memory with
// 14 faces and 7 persons (each frame's record fetched after its submission),
// and the synchronous channel on 16 faces. allocs is the heap allocations per
// frame inside the timed loop (every thread of the process), create_allocs
// those of creating the handle or channel (the counter at work), cmb_allocs
// the media-memory blocks allocated per frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "media_block.h"
#include "plat_test.h"
#include "qv_ivs_log.h"
#include "qv_qa_proc.h"

extern "C" void *__real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_pauses{0};
QV_QA_PAUSE_FXN g_default_pause = nullptr;
} // namespace

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace
{

constexpr int32_t kQuarter = hwk::kOne / 4;
constexpr int32_t kHalf = hwk::kOne / 2;
constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

// Counts the query's pauses and keeps their length.
void counting_pause(uint32_t ms)
{
    g_pauses.fetch_add(1, std::memory_order_relaxed);
    g_default_pause(ms);
}

// The four scripted models in a directory of their own.
struct Models {
    std::string dir;
    std::vector<std::string> files;
    std::string faceKps, isFace, pedKps, isPed;
    Models()
    {
        char tmpl[] = "/tmp/qv_qa_bench_XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir = d != nullptr ? d : "/tmp";
        hwk::Builder fk;
        fk.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(kQuarter))
            .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(kQuarter))
            .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(kQuarter))
            .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(kQuarter));
        faceKps = write(fk, "ga.wk");
        hwk::Builder ft;
        ft.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 2, 1, 1, "tyre", hwk::Gen::Const(kHalf));
        isFace = write(ft, "gt.wk");
        hwk::Builder pk;
        pk.Segment()
            .Src(hwk::kTypeYuv420, 80, 180, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 3, "hm", hwk::Gen::Const(kQuarter));
        pedKps = write(pk, "qk.wk");
        hwk::Builder ip;
        ip.Segment()
            .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls", hwk::Gen::Const(kHalf));
        isPed = write(ip, "jq.wk");
    }
    ~Models()
    {
        for (const std::string &f : files)
            unlink(f.c_str());
        rmdir(dir.c_str());
    }
    Models(const Models &) = delete;
    Models &operator=(const Models &) = delete;
    std::string write(const hwk::Builder &b, const char *name)
    {
        const std::string path = dir + "/" + name;
        b.Write(path);
        files.push_back(path);
        return path;
    }
};

// A model service with one worker, as the library runs it.
struct Service {
    QV_MDL_HANDLE h = nullptr;
    Service()
    {
        ST_MDL_INIT_PARAM p = {1, {1, 1, 0, 0}, 72, 0};
        if (QV_MDL_Init(&h, &p) != 0)
            h = nullptr;
    }
    ~Service()
    {
        if (h != nullptr)
            QV_MDL_Destory(h);
    }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
};

// A 1920 x 1080 YUV420SP frame in media memory: a luma ramp, flat chroma.
struct Frame {
    qvtest::MediaBlock block{kW * kH * 3 / 2, "qa_bench"};
    Frame()
    {
        if (block.virt() == nullptr)
            return;
        for (uint32_t r = 0; r < kH; ++r)
            for (uint32_t c = 0; c < kW; ++c)
                block.virt()[size_t{r} * kW + c] = static_cast<uint8_t>(16 + (r + c) % 200);
        memset(block.virt() + size_t{kW} * kH, 128, size_t{kW} * kH / 2);
    }
    ST_DL_IMAGE image() const
    {
        ST_DL_IMAGE img;
        memset(&img, 0, sizeof img);
        img.iWidth = static_cast<int32_t>(kW);
        img.iHeight = static_cast<int32_t>(kH);
        img.iWidthStep = static_cast<int32_t>(kW);
        img.iChannels = 1;
        img.iBits = 8;
        img.u64PhyAddr = block.phys();
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = block.virt();
        return img;
    }
};

// Faces i: (40 + 110 i, 100 + 20 i, 100, 100); persons i: (60 + 260 i, 400, 120, 300).
void fill_faces(ST_QA_TARGET_LIST *l, uint32_t n)
{
    l->num = n;
    for (uint32_t i = 0; i < n; ++i)
        l->astTarget[i] = ST_QA_TARGET{static_cast<int32_t>(40 + 110 * i), static_cast<int32_t>(100 + 20 * i),
                                       100, 100, 100 + i};
}

void fill_persons(ST_QA_TARGET_LIST *l, uint32_t n)
{
    l->num = n;
    for (uint32_t i = 0; i < n; ++i)
        l->astTarget[i] = ST_QA_TARGET{static_cast<int32_t>(60 + 260 * i), 400, 120, 300, 200 + i};
}

// Asynchronous handle, every model (mask 15), face batch 16, person batch 8:
// submit frame n, then fetch frame n - range(0)'s record. With lag 0 the fetch
// usually finds the record missing once and sleeps the query's 10 ms pause;
// pauses counts them.
void BM_ProcessFrame(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    Models m;
    Service svc;
    Frame frame;
    if (svc.h == nullptr || frame.block.virt() == nullptr) {
        state.SkipWithError("model service or media block");
        return;
    }
    ST_QA_CREATE_PARAM p;
    memset(&p, 0, sizeof p);
    p.usrMask = QV_QA_MASK_FACE | QV_QA_MASK_PED;
    p.u32FaceBatchSize = QV_QA_FACE_MAX_BATCH;
    p.u32PedBatchSize = QV_QA_PED_MAX_BATCH;
    p.nodeLen = 2;
    p.pMdlHandle = svc.h;
    snprintf(p.faceKpsModel, sizeof p.faceKpsModel, "%s", m.faceKps.c_str());
    snprintf(p.pedKpsModel, sizeof p.pedKpsModel, "%s", m.pedKps.c_str());
    snprintf(p.isFaceModel, sizeof p.isFaceModel, "%s", m.isFace.c_str());
    snprintf(p.isPedModel, sizeof p.isPedModel, "%s", m.isPed.c_str());
    QV_QA_ALG_HANDLE qa = nullptr;
    const uint64_t create0 = g_allocs.load();
    const uint32_t createRet = QV_QA_Create(&qa, &p);
    const uint64_t createAllocs = g_allocs.load() - create0;
    if (createRet != 0) {
        state.SkipWithError("QV_QA_Create");
        return;
    }
    static ST_QA_INPUT in;
    memset(&in, 0, sizeof in);
    in.stSrcImage = frame.image();
    fill_faces(&in.stFaceList, 14);
    fill_persons(&in.stPedList, 7);
    static ST_QA_RESULT res;
    g_default_pause = g_qv_qa_query_pause.exchange(counting_pause);

    uint32_t index = 0;
    uint64_t failures = 0;
    // A few untimed frames first: first-use allocations stay out of the count.
    const uint32_t lag = static_cast<uint32_t>(state.range(0));
    for (uint32_t k = 0; k < 4; ++k, ++index) {
        in.uiFrameIndex = index;
        QV_QA_Process(qa, &in);
        if (index >= lag)
            QV_QA_GetResult(qa, &res, index - lag);
    }
    const uint32_t cmb0 = PLAT_TEST_CmbAllocCount();
    const uint64_t allocs0 = g_allocs.load();
    const uint64_t pauses0 = g_pauses.load();
    for (auto _ : state) {
        in.uiFrameIndex = index;
        if (QV_QA_Process(qa, &in) != 0)
            ++failures;
        if (QV_QA_GetResult(qa, &res, index - lag) != 0)
            ++failures;
        benchmark::DoNotOptimize(res.faceNum);
        ++index;
    }
    const uint64_t allocs = g_allocs.load() - allocs0;
    const uint32_t cmb = PLAT_TEST_CmbAllocCount() - cmb0;
    const uint64_t pauses = g_pauses.load() - pauses0;
    g_qv_qa_query_pause.store(g_default_pause);
    QV_QA_Destory(qa);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["pauses"] =
        benchmark::Counter(static_cast<double>(pauses), benchmark::Counter::kAvgIterations);
    state.counters["create_allocs"] = static_cast<double>(createAllocs);
    state.counters["cmb_allocs"] =
        benchmark::Counter(static_cast<double>(cmb), benchmark::Counter::kAvgIterations);
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["faces"] = res.faceNum;
    state.counters["persons"] = res.pedNum;
}
BENCHMARK(BM_ProcessFrame)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Synchronous face channel, batch 16, 16 faces cut from the frame.
// range(0): 0 the task goes through the service's worker, 1 it runs in the caller.
void BM_ProcessChn16(benchmark::State &state)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    Models m;
    Service svc;
    Frame frame;
    if (svc.h == nullptr || frame.block.virt() == nullptr) {
        state.SkipWithError("model service or media block");
        return;
    }
    ST_QA_CHN_PARAM p;
    memset(&p, 0, sizeof p);
    p.mask = QV_QA_MASK_FACE_KPS;
    p.batchCount = QV_QA_FACE_MAX_BATCH;
    p.pMdlHandle = svc.h;
    snprintf(p.modelPath, sizeof p.modelPath, "%s", m.faceKps.c_str());
    QV_QA_CHN_HANDLE chn = nullptr;
    const uint64_t create0 = g_allocs.load();
    const uint32_t createRet = QV_QA_CreateChn(&chn, &p);
    const uint64_t createAllocs = g_allocs.load() - create0;
    if (createRet != 0) {
        state.SkipWithError("QV_QA_CreateChn");
        return;
    }
    static ST_QA_CHN_INPUT in;
    memset(&in, 0, sizeof in);
    in.bRunInCaller = static_cast<uint32_t>(state.range(0));
    in.uiProcMask = QV_QA_MASK_FACE_KPS;
    in.astImage[0] = frame.image();
    fill_faces(&in.stTargetList, 16);
    static ST_QA_RESULT res;
    uint64_t failures = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        in.uiFrameIndex = k;
        QV_QA_ProcessChn(chn, &in, &res);
    }
    uint32_t index = 4;
    const uint32_t cmb0 = PLAT_TEST_CmbAllocCount();
    const uint64_t allocs0 = g_allocs.load();
    for (auto _ : state) {
        in.uiFrameIndex = index++;
        if (QV_QA_ProcessChn(chn, &in, &res) != 0)
            ++failures;
        benchmark::DoNotOptimize(res.faceNum);
    }
    const uint64_t allocs = g_allocs.load() - allocs0;
    const uint32_t cmb = PLAT_TEST_CmbAllocCount() - cmb0;
    QV_QA_DeleteChn(chn);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["create_allocs"] = static_cast<double>(createAllocs);
    state.counters["cmb_allocs"] =
        benchmark::Counter(static_cast<double>(cmb), benchmark::Counter::kAvgIterations);
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["faces"] = res.faceNum;
    state.counters["targets_kept"] = in.stTargetList.num;
}
BENCHMARK(BM_ProcessChn16)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
