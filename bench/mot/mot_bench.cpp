// The whole tracker per frame on a scene of straight and crossing paths, at
// 10, 30 and 50 targets; the worst frame (49 MAIN, 1 TEMP, 50 unmatched
// detections, the global solve near 100 x 100); the shares of the solver and
// of the similarity matrix; face features through the stand-in's scaling and
// passes, reported apart; one tracklet moved between the lists.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "init_text.h"
#include "iqv_ipc.h"
#include "mot_model_util.h"
#include "qv_cmot.h"
#include "qv_ivs_log.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_mot.h"
#include "qv_tbd.h"

// Drives the tracker with generated detections and measures whole frames, then its similarity,
// assignment, feature and list steps on their own. Rig owns a tracker with its input, output and
// frame; Scene writes the detections for a frame number and Rig::run submits them under the next
// index. The scene benchmarks first run 40 untimed frames so that the timed part starts from
// established tracks. Allocs takes the difference of process-wide counters around a loop, and
// Snapshot puts the tracker back so that one frame can be repeated.
extern "C" void *__real_malloc(size_t size);

namespace
{
std::atomic<uint64_t> g_allocs{0};
// Kept apart from g_allocs: operator new below calls the real malloc directly, so a new expression
// is not counted as a malloc too.
std::atomic<uint64_t> g_news{0};
} // namespace

// Every malloc of the statically linked library code passes here.
extern "C" void *__wrap_malloc(size_t size)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

// The replaced operators pair with each other; the compiler cannot see that
// through the wrapped allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t size)
{
    g_news.fetch_add(1, std::memory_order_relaxed);
    // A zero-size new must still return a non-null pointer, and malloc(0) may return null, so one
    // byte is requested instead.
    void *p = __real_malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void operator delete(void *p) noexcept
{
    // Pairs with operator new above, whose memory comes from the real malloc.
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

namespace
{

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;

// Allocations made by the code under test since mark().
struct Allocs {
    // The counters are read when the object is constructed, so where it is declared marks the
    // start of the count. Declare it after warm-up and right before the loop.
    uint64_t heap0 = g_allocs.load();
    uint64_t new0 = g_news.load();
    uint32_t media0 = PLAT_TEST_CmbAllocCount();
    // Call it after the loop, as the averages divide by the number of iterations run.
    void report(benchmark::State &state) const
    {
        const auto avg = benchmark::Counter::kAvgIterations;
        state.counters["heap_allocs"] = benchmark::Counter(static_cast<double>(g_allocs.load() - heap0), avg);
        state.counters["new_calls"] = benchmark::Counter(static_cast<double>(g_news.load() - new0), avg);
        state.counters["media_allocs"] =
            benchmark::Counter(static_cast<double>(PLAT_TEST_CmbAllocCount() - media0), avg);
    }
};

ST_MOT_IN_ARGS Args(int32_t limit)
{
    ST_MOT_IN_ARGS a;
    // Fields not set below stay zero.
    memset(&a, 0, sizeof a);
    a.iCheckedParamA = 15;
    a.iCheckedParamB = 10;
    a.sMinObjWidth = 20;
    a.sMinObjHeight = 20;
    a.sMaxObjWidth = 300;
    a.sMaxObjHeight = 300;
    a.ftVehicleMatchingThreshold = 0.3f;
    a.ftFaceMatchingThreshold = 0.3f;
    a.ftHumanMatchingThreshold = 0.3f;
    a.ftBikeMatchingThreshold = 0.3f;
    a.iAssociationCntThreshold = 3;
    a.ftCarAndVanThreshold = 0.5f;
    a.ftTruckAndBuggyThreshold = 0.5f;
    a.ftBusThreshold = 0.5f;
    a.ftHumanThreshold = 0.5f;
    a.ftRiderThreshold = 0.5f;
    a.stRoiArea.uiPointNum = 4;
    // Corners are inclusive, so the area is 640 x 512 units, not the 1920 x 1080 of the frame.
    const ST_IVS_POINT roi[4] = {{0, 0}, {639, 0}, {639, 511}, {0, 511}};
    memcpy(a.stRoiArea.astPoint, roi, sizeof roi);
    a.enSceneType = 1;
    a.iMaxTrackTgtNum = limit;
    a.iVehicleMinWidth = 60;
    a.iHumanMinWidth = 6;
    a.iHumanCreateMinWidth = 9;
    a.iBikeMinWidth = 20;
    const float snap[6] = {1, 1, 1, 1, 0.5f, 0.5f};
    memcpy(a.aftSnapParam, snap, sizeof snap);
    a.ftCreateMargin = 0.1f;
    a.ftLocalReidMatchRate = 0.612f;
    a.ftGlobalReidMatchRate = 0.519f;
    a.iSnapDirection = 1;
    return a;
}

// Target k on a grid of lanes: odd lanes cross their neighbours, every
// target runs back and forth 2 pixels a frame. Persons carry a head and,
// with faces, a face slot.
void Scene(ST_MOT_INPUT *in, int32_t n, uint32_t frame, bool faces)
{
    // The caller's astDetResBox must have room for n entries; entries past n keep their old
    // contents.
    in->uiDetNum = static_cast<uint32_t>(n);
    for (int32_t k = 0; k < n; ++k) {
        ST_DL_DET_RES_BOX &d = in->astDetResBox[k];
        memset(&d, 0, sizeof d);
        // Triangle wave with a period of 80 frames, and targets offset by 7 so that they do not
        // turn together. Target 0 at frame 50 has phase 100 and swing 60.
        const int32_t phase = static_cast<int32_t>((frame * 2 + k * 7) % 160);
        const int32_t swing = phase < 80 ? phase : 160 - phase;
        const int32_t lane = k / 10;
        // Even lanes move sideways. Neighbours differ by at most 7 in swing, so a spacing of 60
        // leaves at least 13 pixels between boxes 40 wide.
        const int32_t x = (k % 10) * 60 + 5 + (lane % 2 == 0 ? swing : 0);
        // Odd lanes move down by up to 40. Lane 1 then ends at 98 + 40 + 80 = 218, past the top of
        // lane 2 at 188, and this is where paths cross.
        const int32_t y = lane * 90 + 8 + (lane % 2 == 1 ? swing / 2 : 0);
        d.stMain.left = x;
        d.stMain.top = y;
        d.stMain.right = x + 40;
        d.stMain.bottom = y + 80;
        // The condition groups as (faces or odd k), so with faces every target has class 11;
        // without them odd targets have 11 and even ones 1.
        d.stMain.uiClass = faces || k % 2 == 1 ? 11 : 1;
        d.stMain.score = 0.9f;
        // Without faces the memset above leaves both valid flags at zero. The face box sits 2
        // pixels inside the head box on each side.
        if (faces) {
            d.stHead.left = x + 10;
            d.stHead.top = y;
            d.stHead.right = x + 30;
            d.stHead.bottom = y + 20;
            d.stHead.score = 0.9f;
            d.bHeadValid = 1;
            d.stFace.left = x + 12;
            d.stFace.top = y + 2;
            d.stFace.right = x + 28;
            d.stFace.bottom = y + 18;
            d.stFace.score = 0.9f;
            d.bFaceValid = 1;
        }
    }
}

// A tracker with its input and output, and the frame in media memory.
struct Rig {
    ST_MOT_SYS_PARAM sys;
    ST_MOTHANDLE *h = nullptr;
    std::unique_ptr<ST_MOT_INPUT> in = std::make_unique<ST_MOT_INPUT>();
    std::unique_ptr<ST_MOT_OUTPUT> out = std::make_unique<ST_MOT_OUTPUT>();
    mottest::Frame frame{kW, kH};
    // Index of the last frame submitted. Scene is called with it before run() raises it, so the
    // first scene is number 0 and goes in as frame 1.
    uint32_t index = 0;

    bool open(int32_t limit, const char *facePath)
    {
        memset(&sys, 0, sizeof sys);
        if (facePath != nullptr) {
            snprintf(sys.acReidTkModePath, sizeof sys.acReidTkModePath, "%s", facePath);
            sys.bReidTkEnable = 1;
        }
        ST_MOT_IN_ARGS a = Args(limit);
        // Control runs only if Create succeeded. If Control fails, the handle stays set and the
        // destructor deletes it.
        if (IQV_MOT_Create(&h, &sys, &a) != 0 || IQV_MOT_Control(h, &a, QV_MOT_CMD_SET) != 0)
            return false;
        memset(in.get(), 0, sizeof *in);
        // The input keeps addresses from frame, which is a member and so outlives the tracker: the
        // destructor body deletes the handle before members are destroyed.
        const ST_DL_IMAGE img = frame.image();
        in->pucImageData = img.pucImageData;
        in->u64PhyAddr = img.u64PhyAddr;
        in->BatchSize = 1;
        in->bDetected = 1;
        in->iImageWidth = kW;
        in->iImageHeight = kH;
        return true;
    }
    uint32_t run()
    {
        in->uiFrameIndex = ++index;
        return IQV_MOT_Process(h, in.get(), out.get(), 0);
    }
    ~Rig()
    {
        if (h != nullptr)
            IQV_MOT_Delete(h);
    }
    ST_TBDHANDLE *tbd() const
    {
        // Valid only after open() has succeeded, and only while this Rig lives.
        return h->pIVSHandle->pstTBDHandle;
    }
};

// The model service for the feature models, and the colour model.
struct Service {
    void *global = nullptr;
    mottest::ModelFile model{mottest::ColourModel(64, 64), "bench_colour.wk"};
    Service()
    {
        mottest::RegisterColourKernel();
        // A local, non-const copy, because the init call is given a pointer to its characters.
        std::string text = qvtest::init_xml();
        IQV_IPC_Init(&global, &text[0]);
    }
    ~Service()
    {
        IQV_IPC_Destroy(&global);
    }
};

Service &service()
{
    // Built on the first call and shared by the benchmarks with faces; runs without them do not
    // create it.
    static Service s;
    return s;
}

void Quiet()
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 3);
}

void RunScene(benchmark::State &state, bool faces)
{
    Quiet();
    // Used both as the tracker's target limit and as the number of targets in the scene.
    const int32_t n = static_cast<int32_t>(state.range(0));
    Rig r;
    if (!r.open(n, faces ? service().model.path() : nullptr)) {
        state.SkipWithError("create failed");
        return;
    }
    // Warm up until every target holds a confirmed identity.
    for (uint32_t f = 0; f < 40; ++f) {
        Scene(r.in.get(), n, r.index, faces);
        r.run();
    }
    Allocs allocs;
    for (auto _ : state) {
        // Keeps the scene generation out of the time. The allocation counters are not paused, but
        // Scene writes in place. r.index runs on from the warm-up, so the targets move without a
        // jump.
        state.PauseTiming();
        Scene(r.in.get(), n, r.index, faces);
        state.ResumeTiming();
        r.run();
    }
    allocs.report(state);
    // Read from the output of the last frame.
    state.counters["targets"] = r.out->uiTargetNum;
    state.counters["confirmed"] = r.out->uiConfirmedNum;
}

void BM_Frame(benchmark::State &state)
{
    RunScene(state, false);
}
BENCHMARK(BM_Frame)->Arg(10)->Arg(30)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_FrameFaces(benchmark::State &state)
{
    RunScene(state, true);
}
BENCHMARK(BM_FrameFaces)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

// The stand-in's share of a face frame: the crops' scaling and the pass of 16 faces.
void BM_FaceFeatures(benchmark::State &state)
{
    Quiet();
    QV_REID_HANDLE *reid = nullptr;
    uint32_t dim = 0;
    mottest::Frame frame(kW, kH);
    if (QV_REID_Create(&reid, service().model.path(), 16, &dim) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    ST_IVS_RECT rects[16];
    // Two rows of eight squares, all inside the frame: k = 9 gives 200, 500, 48, 48.
    for (int k = 0; k < 16; ++k)
        rects[k] = ST_IVS_RECT{static_cast<int16_t>(100 + 100 * (k % 8)),
                               static_cast<int16_t>(200 + 300 * (k / 8)), 48, 48};
    // Sized by the full QV_REID_FEA_LEN for each of the 16 crops, not by the dim that creation
    // reports.
    std::vector<float> fea(16 * QV_REID_FEA_LEN);
    const ST_DL_IMAGE img = frame.image();
    for (auto _ : state)
        benchmark::DoNotOptimize(QV_REID_GetFea(reid, &img, rects, fea.data(), 16, QV_REID_MODE_FACE));
    QV_REID_Delete(&reid);
}
BENCHMARK(BM_FaceFeatures)->Unit(benchmark::kMicrosecond);

// Saved bytes of a tracker and its work area, restored before each worst frame.
struct Snapshot {
    // Raw bytes, including the pointers inside the structures. A snapshot therefore fits only the
    // tracker it was taken from, and only while that tracker's buffers stay where they were.
    std::vector<uint8_t> tracker, mainData, tempData, pool;
    std::unique_ptr<ST_TBDHANDLE> work = std::make_unique<ST_TBDHANDLE>();

    void save(ST_TBDHANDLE *h)
    {
        ST_TBD_TRACKERHANDLE *t = h->pstTracker;
        const auto *tb = reinterpret_cast<const uint8_t *>(t);
        tracker.assign(tb, tb + sizeof *t);
        // Whole capacity rather than the current count, so slots past the end come back as well.
        // The main list's capacity sizes both copies, so the two lists must have equal capacity.
        const size_t listBytes = sizeof(ST_TBD_TRACKLET) * t->TrackletList.stArray.u32Capacity;
        const auto *mb = reinterpret_cast<const uint8_t *>(t->TrackletList.pstData);
        const auto *xb = reinterpret_cast<const uint8_t *>(t->TempTrackletList.pstData);
        mainData.assign(mb, mb + listBytes);
        tempData.assign(xb, xb + listBytes);
        pool.assign(t->pucHisPool, t->pucHisPool + size_t{t->u32HisBlockNum} * t->u32HisBlockSize);
        memcpy(work.get(), h, sizeof *h);
    }
    void restore(ST_TBDHANDLE *h) const
    {
        ST_TBD_TRACKERHANDLE *t = h->pstTracker;
        memcpy(h, work.get(), sizeof *h);
        // Goes before the list and pool copies, because it brings back the pointers they write
        // through.
        memcpy(t, tracker.data(), tracker.size());
        memcpy(t->TrackletList.pstData, mainData.data(), mainData.size());
        memcpy(t->TempTrackletList.pstData, tempData.data(), tempData.size());
        memcpy(t->pucHisPool, pool.data(), pool.size());
    }
};

// 49 MAIN and 1 TEMP tracklets, then a frame of 50 detections far from all of them.
void BM_WorstFrame(benchmark::State &state)
{
    Quiet();
    Rig r;
    if (!r.open(50, nullptr)) {
        state.SkipWithError("create failed");
        return;
    }
    for (uint32_t f = 0; f < 40; ++f) {
        Scene(r.in.get(), 50, r.index, false);
        r.run();
    }
    // A confirmed target leaves: its tracklet goes to TEMP after the misses.
    const ST_TBD_LIST &mainList = r.tbd()->pstTracker->TrackletList;
    // Position in the scene's detection array of the first matched target with a positive track
    // id. The match refers to the tracker's own detection order, and aiIndexMap leads back to the
    // input position. It stays -1 if none is found, and then the frames below are skipped.
    int32_t gone = -1;
    for (uint32_t i = 0; i < mainList.stArray.u32Count && gone < 0; ++i) {
        const ST_TBD_TRACKLET &k = mainList.pstData[i];
        if (k.iTrackID > 0 && k.bMatched != 0)
            gone = r.tbd()->aiIndexMap[k.iMatchedDetIdx];
    }
    for (uint32_t f = 0; f < 8 && gone >= 0; ++f) {
        Scene(r.in.get(), 50, r.index, false);
        // Moves the last detection into the freed slot and cuts the count to 49. With gone = 7,
        // slot 7 holds target 49 and target 7 is missing; with gone = 49 the shorter count alone
        // drops it.
        r.in->astDetResBox[gone] = r.in->astDetResBox[49];
        r.in->uiDetNum = 49;
        r.run();
    }
    ST_TBD_TRACKERHANDLE *t = r.tbd()->pstTracker;
    // Reported so that a run shows whether the intended split of the lists was reached.
    state.counters["main"] = t->TrackletList.stArray.u32Count;
    state.counters["temp"] = t->TempTrackletList.stArray.u32Count;
    // 50 detections where no tracklet is.
    Scene(r.in.get(), 50, 0, false);
    // Scene has just refilled all 50 entries and the count, so only the boxes and classes change
    // here. The new boxes are 10 wide with gaps of 2; the last spans 588 to 598.
    for (uint32_t k = 0; k < 50; ++k) {
        ST_IPC_BOX &b = r.in->astDetResBox[k].stMain;
        b.left = static_cast<int32_t>(12 * k);
        b.top = 440;
        b.right = b.left + 10;
        b.bottom = 500;
        b.uiClass = 11;
    }
    r.in->uiFrameIndex = ++r.index;
    Snapshot snap;
    // Taken once all untimed frames are done, so each restore leads back to the state just before
    // the worst frame.
    snap.save(r.tbd());
    Allocs allocs;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, the second iteration would meet a tracker that has already seen these
        // detections.
        snap.restore(r.tbd());
        state.ResumeTiming();
        // Called directly and not through run(), which would raise the frame index while the
        // restored state stays at the same frame.
        IQV_MOT_Process(r.h, r.in.get(), r.out.get(), 0);
    }
    allocs.report(state);
    state.counters["unmatched"] = r.tbd()->iUnmatchedNum;
}
BENCHMARK(BM_WorstFrame)->Unit(benchmark::kMicrosecond);

// Shares of the local step at n targets: the similarity matrix alone, and
// the solve on its costs.
void BM_Shares(benchmark::State &state)
{
    Quiet();
    const int32_t n = static_cast<int32_t>(state.range(0));
    const bool solve = state.range(1) != 0;
    Rig r;
    if (!r.open(n, nullptr)) {
        state.SkipWithError("create failed");
        return;
    }
    for (uint32_t f = 0; f < 40; ++f) {
        Scene(r.in.get(), n, r.index, false);
        r.run();
    }
    ST_TBDHANDLE *h = r.tbd();
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    // Needed before the loop even for the solve case, whose costs are derived from this matrix. It
    // works on the detections and tracklets left by the last warm-up frame.
    QV_CMOT_BuildLocalSimilarityMatrix(h);
    const int32_t rows = h->iDetNum;
    const int32_t cols = static_cast<int32_t>(t->TrackletList.stArray.u32Count);
    for (int32_t i = 0; i < rows; ++i) {
        // Similarities become integers in steps of 1/1024, cut toward zero: 0.5 gives 512.
        for (int32_t j = 0; j < cols; ++j)
            t->aiCostMat[i][j] = static_cast<int32_t>(t->afSimMat[i][j] * 1024.0f);
    }
    for (auto _ : state) {
        if (solve) {
            // Each iteration sets the solver up again from the same costs, so the reported time
            // covers setup and solve together.
            QV_Hungarian_Init(&t->stHungarian, &t->aiCostMat[0][0], rows, cols, 1);
            benchmark::DoNotOptimize(QV_Hungarian_Solve(&t->stHungarian));
        } else {
            QV_CMOT_BuildLocalSimilarityMatrix(h);
            // Makes the matrix writes count as used, so the compiler cannot drop them.
            benchmark::ClobberMemory();
        }
    }
    state.counters["rows"] = rows;
    state.counters["cols"] = cols;
}
// The product gives six runs, each target count with and without solve.
BENCHMARK(BM_Shares)->ArgsProduct({{10, 30, 50}, {0, 1}})->ArgNames({"targets", "solve"});

// The yardstick: a 30 x 40 solve on random scores, as in bench/hungarian.
void BM_Solve30x40(benchmark::State &state)
{
    std::unique_ptr<ST_TBD_HUNGARIAN> h(new ST_TBD_HUNGARIAN());
    // Rows are QV_TBD_HUNGARIAN_MAX apart, not 40, so the 30 x 40 problem fills the top left
    // corner of the buffer.
    std::vector<int32_t> cost(QV_TBD_HUNGARIAN_MAX * QV_TBD_HUNGARIAN_MAX, 0);
    // The fixed seed gives the same matrix in each run.
    std::mt19937 rng(1);
    for (int32_t i = 0; i < 30; ++i) {
        // Scores run from 0 to 1023, close to the scale of the costs in BM_Shares.
        for (int32_t j = 0; j < 40; ++j)
            cost[i * QV_TBD_HUNGARIAN_MAX + j] = static_cast<int32_t>(rng() % 1024);
    }
    for (auto _ : state) {
        QV_Hungarian_Init(h.get(), cost.data(), 30, 40, 1);
        benchmark::DoNotOptimize(QV_Hungarian_Solve(h.get()));
    }
}
BENCHMARK(BM_Solve30x40);

// One tracklet from the MAIN list to the TEMP list and back.
void BM_TrackletMove(benchmark::State &state)
{
    ST_TBD_TRACKERHANDLE *t = nullptr;
    if (QV_TBD_MOT_Create(&t, 50) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    std::unique_ptr<ST_TBD_TRACKLET> k(new ST_TBD_TRACKLET());
    // 25 zeroed tracklets, so that index 3 below lies inside the list with others after it.
    for (int i = 0; i < 25; ++i)
        QV_IVS_ArrayPush(&t->TrackletList.stArray, t->TrackletList.pstData, k.get());
    Allocs allocs;
    for (auto _ : state) {
        // The push has to come before the erase, which gives up the slot the source pointer refers
        // to. The way back follows the same order. Each round returns the tracklet to the end of
        // the main list, so the counts repeat while the order rotates.
        QV_IVS_ArrayPush(&t->TempTrackletList.stArray, t->TempTrackletList.pstData,
                         &t->TrackletList.pstData[3]);
        QV_IVS_ArrayEraseMb(&t->TrackletList.stArray, t->TrackletList.pstData, 3);
        // Read after the push, when the list is no longer empty; on an empty list the unsigned
        // subtraction would wrap.
        const uint32_t last = t->TempTrackletList.stArray.u32Count - 1;
        QV_IVS_ArrayPush(&t->TrackletList.stArray, t->TrackletList.pstData,
                         &t->TempTrackletList.pstData[last]);
        QV_IVS_ArrayEraseMb(&t->TempTrackletList.stArray, t->TempTrackletList.pstData, last);
        benchmark::ClobberMemory();
    }
    allocs.report(state);
    state.counters["bytes"] = sizeof(ST_TBD_TRACKLET);
    QV_TBD_MOT_Delete(t);
}
BENCHMARK(BM_TrackletMove);

} // namespace
