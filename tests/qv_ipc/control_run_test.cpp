// Channel control on running channels: type 9 on the synthetic scene and on
// scripted cars, and texts applied while frames are in flight (types 9 and
// 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "iss_test_util.h"
#include "log_capture.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_rec.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"
#include "qv_iss_alg.h"
#include "qv_scene.h"
#include "qv_scene_yolo.h"

using qvtest::LogCapture;
using namespace isstest;

namespace
{

std::string elem(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string alg_text(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iss_alg_config>\n" + body + "\n</iss_alg_config>\n";
}

std::string det_cycle(uint32_t n)
{
    return elem("DET", elem("DetCycle", std::to_string(n)));
}

std::string color(uint32_t ir)
{
    return elem("COLORMODE", elem("GrayMode", "0") + elem("IRMode", std::to_string(ir)));
}

std::string snapshot(const std::string &vehicleTh, uint32_t clear)
{
    return elem("Snapshot",
                elem("VehicleSnapshotTh", vehicleTh) + elem("TrackListClear", std::to_string(clear)));
}

uint32_t control(void *h, std::string text)
{
    return IQV_IPC_Control(h, &text[0], DL_SET_XML_PARAMS);
}

// ---- type 9 on the scene ----

class ControlScene : public IssChannel
{
  protected:
    void SetUp() override
    {
        IssChannel::SetUp();
        PLAT_TEST_ZapuReset();
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        }
        if (scene_ != nullptr) {
            EXPECT_EQ(QV_SCENE_Destroy(scene_), 0u);
        }
        IssChannel::TearDown();
    }
    void make_scene(uint32_t targets, uint32_t frames, uint32_t slots = 2)
    {
        param_ = {};
        param_.uiTargetNum = targets;
        param_.uiFrameNum = frames;
        param_.uiSlots = slots;
        ASSERT_EQ(QV_SCENE_Create(&param_, &scene_), 0u);
        ASSERT_EQ(QV_SCENE_WriteModel(scene_, path_.c_str(), "exkn.wk", &key_), 0u);
        outs_.assign(frames, 0);
    }
    // Feeds frame f with no other frame in flight and waits for its result.
    void step(uint32_t f)
    {
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(scene_, f, f % param_.uiSlots, &fr), 0u);
        ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f]), 0u) << f;
        ASSERT_TRUE(rec_.wait_for(f + 1)) << f;
    }
    void steps(uint32_t from, uint32_t to)
    {
        for (uint32_t f = from; f < to && !HasFatalFailure(); ++f)
            step(f);
    }
    // Live identities of the results of frames [from, to).
    std::set<int64_t> ids(uint32_t from, uint32_t to)
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        std::set<int64_t> s;
        for (uint32_t f = from; f < to && f < rec_.seen.size(); ++f)
            for (const ST_IPC_RESULT_OBJ &o : rec_.seen[f].objs)
                if (o.bFinish == 0)
                    s.insert(o.iTrackID);
        return s;
    }
    ST_ISS_MOT_CTX *mot()
    {
        return reinterpret_cast<ST_ISS_MOT_CTX *>(chn()->pMotHandle);
    }

    QV_SCENE_PARAM param_ = {};
    QV_SCENE *scene_ = nullptr;
    uint32_t key_ = 0;
    std::vector<int> outs_;
};

// The detection cycle follows each text: a pass on every DetCycle-th frame,
// on every third (the ability's) with DetCycle 0.
TEST_F(ControlScene, DetCycleFollowsTheText)
{
    make_scene(6, 48);
    ASSERT_EQ(create(), 0u);
    struct Phase {
        int32_t cycle; // -1: no text yet
        uint32_t frames;
    };
    const Phase phases[] = {{-1, 9}, {1, 10}, {4, 12}, {0, 9}, {1, 8}};
    uint32_t f = 0;
    for (const Phase &ph : phases) {
        if (ph.cycle >= 0) {
            ASSERT_EQ(control(h_, alg_text(det_cycle(static_cast<uint32_t>(ph.cycle)))), 0u);
            EXPECT_EQ(chn()->uiDetCycle, ph.cycle == 0 ? 3u : static_cast<uint32_t>(ph.cycle));
        }
        const uint32_t every = ph.cycle <= 0 ? 3u : static_cast<uint32_t>(ph.cycle);
        for (uint32_t end = f + ph.frames; f < end; ++f) {
            const uint32_t before = PLAT_TEST_ZapuPassCount(key_);
            step(f);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_) - before, f % every == 0 ? 1u : 0u)
                << "frame " << f << " cycle " << ph.cycle;
        }
    }
}

// A text with TrackListClear ends every track once: the targets go on under
// new identities that then stay, and the stored flag is back to 0.
TEST_F(ControlScene, TrackListClearRenewsEveryIdentityOnce)
{
    make_scene(12, 120);
    ASSERT_EQ(create(), 0u);
    steps(0, 60);
    ASSERT_FALSE(HasFatalFailure());
    const std::set<int64_t> before = ids(0, 60);
    ASSERT_GE(ids(59, 60).size(), 10u);
    {
        LogCapture cap(3);
        ASSERT_EQ(control(h_, alg_text(snapshot("0.7", 1))), 0u);
        EXPECT_EQ(LogCapture::count("Clear Track List"), 1u);
        EXPECT_TRUE(LogCapture::has("C:0 Ch_Type:9 Clear Track List"));
    }
    EXPECT_EQ(chn()->stAlgCfg.TrackListClear, 0);
    steps(60, 120);
    ASSERT_FALSE(HasFatalFailure());
    for (int64_t id : ids(60, 120))
        EXPECT_EQ(before.count(id), 0u) << "identity " << id << " after the clear";
    // Targets 1, 5 and 9 leave at frame 90; the others go on, each under
    // one identity to the end.
    const std::set<int64_t> last = ids(119, 120);
    EXPECT_GE(last.size(), 7u);
    EXPECT_EQ(ids(105, 120), last) << "a clear on a later frame";
}

// Sixty clears in a row, one frame after each: no identity of before the
// first survives, tracking and the snapshot words go on afterwards, and a
// refused text then changes nothing. Targets enter at frame 35 and leave
// at 158.
TEST_F(ControlScene, RepeatedClearsThenARefusedText)
{
    const uint32_t kClears = 60;
    const uint32_t warm = 30;
    const uint32_t tail = warm + kClears;
    make_scene(12, tail + 120);
    ASSERT_EQ(create(), 0u);
    steps(0, warm);
    ASSERT_FALSE(HasFatalFailure());
    const std::set<int64_t> first = ids(0, warm);
    ASSERT_GE(first.size(), 6u);
    {
        LogCapture cap(3);
        for (uint32_t f = warm; f < tail; ++f) {
            ASSERT_EQ(control(h_, alg_text(snapshot("0.7", 1))), 0u) << f;
            step(f);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_EQ(LogCapture::count("Clear Track List"), kClears);
    }
    steps(tail, tail + 60);
    ASSERT_FALSE(HasFatalFailure());
    for (int64_t id : ids(warm, tail + 60))
        EXPECT_EQ(first.count(id), 0u) << "identity " << id << " after the clears";
    const std::set<int64_t> live = ids(tail + 59, tail + 60);
    EXPECT_GE(live.size(), 10u);
    EXPECT_EQ(ids(tail + 20, tail + 60), live) << "identities stay once the clears end";
    std::set<int64_t> snapped;
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        for (uint32_t f = tail; f < tail + 60; ++f)
            for (const ST_IPC_RESULT_OBJ &o : rec_.seen[f].objs)
                if (o.bFinish == 0 && o.lprready != 0)
                    snapped.insert(o.iTrackID);
    }
    for (int64_t id : live)
        EXPECT_EQ(snapped.count(id), 1u) << "no snapshot of identity " << id;

    // Refused by the range check: it would clear, detect every frame and
    // change the thresholds.
    ST_ALG_XML_CFG cfg;
    std::memcpy(&cfg, &chn()->stAlgCfg, sizeof cfg);
    ST_MOT_IN_ARGS args;
    std::memcpy(&args, &mot()->stMot.pstTracker->pIVSHandle->stMotInArgs, sizeof args);
    {
        LogCapture cap(3);
        const std::string body =
            elem("Snapshot", elem("HumanSnapshotTh", "0") + elem("TrackListClear", "1")) + det_cycle(1) +
            color(1);
        EXPECT_EQ(control(h_, alg_text(body)), 0x800002Cu);
        EXPECT_FALSE(LogCapture::has("Clear Track List"));
        EXPECT_FALSE(LogCapture::has("####set"));
    }
    EXPECT_EQ(std::memcmp(&cfg, &chn()->stAlgCfg, sizeof cfg), 0);
    EXPECT_EQ(std::memcmp(&args, &mot()->stMot.pstTracker->pIVSHandle->stMotInArgs, sizeof args), 0);
    EXPECT_EQ(chn()->uiDetCycle, 3u);
    for (uint32_t f = tail + 60; f < tail + 120; ++f) {
        const uint32_t before = PLAT_TEST_ZapuPassCount(key_);
        step(f);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_) - before, f % 3 == 0 ? 1u : 0u) << f;
    }
    const std::set<int64_t> all = ids(0, tail + 60);
    for (int64_t id : ids(tail + 60, tail + 120))
        EXPECT_EQ(all.count(id), 1u) << "identity " << id << " is new";
}

// ---- type 9 on scripted cars ----

// A car of one frame: its box in detection pixels and its score.
struct Car {
    double x, y, w, h;
    double score;
};

// A detector in the scene's layout whose output on the frame tagged f holds
// the cars of frames[f], as class 1.
hwk::Builder car_model(const std::vector<std::vector<Car>> &frames)
{
    const qvscene::Grid *grid = qvscene::kGrids[QV_SCENE_GRID_SMALL];
    dettest::Layout l{QV_SCENE_DET_WIDTH,       QV_SCENE_DET_HEIGHT, 1, {},
                      qvscene::kAnchorsPerBlob, qvscene::kPlanes};
    for (uint32_t b = 0; b < qvscene::kBlobs; ++b)
        l.grid.emplace_back(grid[b].w, grid[b].h);
    std::vector<std::vector<dettest::Lit>> lits(frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        for (const Car &c : frames[f]) {
            uint32_t cand[qvscene::kAnchorNum];
            const uint32_t n = qvscene::Candidates(c.w, c.h, cand);
            bool placed = false;
            for (uint32_t i = 0; i < n && !placed; ++i) {
                qvscene::Lit e;
                if (!qvscene::Encode(grid[cand[i] / qvscene::kAnchorsPerBlob], cand[i], c.x + c.w / 2,
                                     c.y + c.h / 2, c.w, c.h, &e))
                    continue;
                bool taken = false;
                for (const dettest::Lit &u : lits[f])
                    taken = taken || (u.blob == e.blob && u.anchor == e.anchor && u.y == e.y && u.x == e.x);
                if (taken)
                    continue;
                const int32_t obj = static_cast<int32_t>(c.score * qvscene::kRawOne + 0.5);
                lits[f].push_back(
                    dettest::Obj(e.blob, e.anchor, e.y, e.x, obj, {{0, 3686}}, e.tx, e.ty, e.tw, e.th));
                placed = true;
            }
            EXPECT_TRUE(placed) << "frame " << f;
        }
    }
    return dettest::Model(l, lits);
}

class ControlCars : public IssChannel
{
  protected:
    struct Phase {
        std::string body; // the text applied first
        uint32_t frames;
    };
    // Runs the phases on a new channel, one frame at a time (tag f on frame
    // f), and returns per phase the identities of the vehicles reported.
    std::vector<std::set<int64_t>> run(const std::vector<std::vector<Car>> &frames,
                                       const std::vector<Phase> &phases)
    {
        std::vector<std::set<int64_t>> ids(phases.size());
        dir_.Write(car_model(frames), "exkn.wk");
        EXPECT_EQ(create(), 0u);
        if (h_ == nullptr)
            return ids;
        std::vector<int> outs(frames.size());
        std::vector<size_t> phaseOf;
        uint32_t f = 0;
        for (size_t k = 0; k < phases.size(); ++k) {
            EXPECT_EQ(control(h_, alg_text(phases[k].body)), 0u);
            for (uint32_t end = f + phases[k].frames; f < end && f < frames.size(); ++f) {
                det_.Retag(f);
                phaseOf.push_back(k);
                EXPECT_EQ(feed(&outs[f]), 0u) << f;
                if (!rec_.wait_for(f + 1)) {
                    ADD_FAILURE() << "no result of frame " << f;
                    break;
                }
            }
        }
        EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        std::lock_guard<std::mutex> g(rec_.lock);
        for (size_t i = 0; i < rec_.seen.size() && i < phaseOf.size(); ++i)
            for (const ST_IPC_RESULT_OBJ &o : rec_.seen[i].objs)
                if (o.bFinish == 0 && o.ObjType == QV_IPC_OBJ_VEHICLE)
                    ids[phaseOf[i]].insert(o.iTrackID);
        rec_.seen.clear();
        return ids;
    }
    // Cars moving right from their start boxes over frames [from, to).
    static void add_cars(std::vector<std::vector<Car>> *v, const std::vector<Car> &start, uint32_t from,
                         uint32_t to)
    {
        if (v->size() < to)
            v->resize(to);
        for (uint32_t f = from; f < to; ++f)
            for (Car c : start) {
                c.x += 3.0 * (f - from);
                (*v)[f].push_back(c);
            }
    }
};

// The tracker's car thresholds on this type are forced by IRMode, whatever
// the text's vehicle threshold: 0.8 with IRMode 0, 0.66 with IRMode 1. A new
// class-1 track needs a score above the threshold itself.
TEST_F(ControlCars, IrModeForcesTheCarThreshold)
{
    struct Row {
        uint32_t ir;
        const char *vehicleTh;
        double score;
        size_t tracks;
    };
    const Row rows[] = {
        {0, "0.3", 0.7, 0},
        {1, "0.95", 0.7, 1},
        {0, "0.3", 0.85, 1},
        {1, "0.95", 0.5, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("IRMode " + std::to_string(r.ir) + " score " + std::to_string(r.score));
        std::vector<std::vector<Car>> frames;
        add_cars(&frames, {{100, 250, 96, 64, r.score}}, 0, 30);
        const auto ids = run(frames, {{snapshot(r.vehicleTh, 0) + color(r.ir) + det_cycle(1), 30}});
        EXPECT_EQ(ids[0].size(), r.tracks);
    }
}

// Two cars at IoU 0.35 on one channel: the detector merges them while its
// vehicle group threshold is 0.3 (IRMode 1) and keeps both again at 0.4
// (IRMode 0).
TEST_F(ControlCars, IrModeMergesOverlappingCars)
{
    std::vector<std::vector<Car>> frames;
    const double ys[] = {60, 300, 140};
    for (uint32_t k = 0; k < 3; ++k) // IoU 50 / 142
        add_cars(&frames, {{100, ys[k], 96, 64, 0.9}, {146, ys[k], 96, 64, 0.85}}, 30 * k, 30 * k + 30);
    const auto ids =
        run(frames,
            {{color(1) + det_cycle(1), 30}, {color(0) + det_cycle(1), 30}, {color(1) + det_cycle(1), 30}});
    const size_t want[] = {1, 2, 1};
    std::set<int64_t> seen;
    for (size_t k = 0; k < 3; ++k) {
        size_t fresh = 0;
        for (int64_t id : ids[k])
            fresh += seen.insert(id).second ? 1 : 0;
        EXPECT_EQ(fresh, want[k]) << "phase " << k;
    }
}

// ---- texts applied while frames are in flight ----

const uint32_t kRecMark = 99; // the test Rec stage's own entries

// Rec stage of a type 1 test registration: a recognition context, the node
// copy and the record it delivers. Each node adds a sample to the first
// person record, which a track-list clear releases.
struct RecCtx {
    QV_REC_HANDLE stRec;
    ST_MOT2REC stCopy;
    ST_IPC_RESULT stResult;
};

RecCtx *rec_of(QV_IPC_HANDLE *chn)
{
    return reinterpret_cast<RecCtx *>(chn->pRecHandle);
}

// Notes the samples pending when the node was taken, then delivers it.
uint32_t rec_work(QV_IPC_HANDLE *chn, const ST_MOT2REC *node)
{
    RecCtx *ctx = rec_of(chn);
    ST_IPC_QA_FUSE &fuse = ctx->stRec.stCom.astQaFuse[0];
    {
        std::lock_guard<std::mutex> g(g_rec->lock);
        g_rec->seen.push_back(
            {kRecMark, node->uiFrameIndex, node->pstOutArgs, fuse.uiSampleNum, {}, nullptr, {}, {}});
    }
    fuse.bUsed = 1;
    fuse.uiSampleNum = std::min<uint32_t>(fuse.uiSampleNum + 1, QV_IPC_QA_FUSE_SAMPLES);
    std::memset(&ctx->stResult, 0, sizeof ctx->stResult);
    ctx->stResult.tp = QV_IPC_RESULT_TP_SNAP;
    QV_IPC_DeliverResult(chn, node->pstDfxFrame, node->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &ctx->stResult);
    return 0;
}

void *rec_process(QV_IPC_HANDLE *chn)
{
    RecCtx *ctx = rec_of(chn);
    QV_IPC_RingConsume(
        chn, &ctx->stRec.stThread, QV_DFX_REC, &ctx->stCopy,
        [&](const ST_MOT2REC *node) { return rec_work(chn, node); }, QV_IPC_RecControlTake{chn});
    return nullptr;
}

uint32_t rec_create(QV_IPC_HANDLE *chn, const char *)
{
    RecCtx *ctx = static_cast<RecCtx *>(calloc(1, sizeof(RecCtx)));
    if (ctx == nullptr)
        return 0x8000012u;
    QV_IPC_RecCommonInit(chn, &ctx->stRec.stCom);
    chn->pRecHandle = &ctx->stRec;
    return QV_IPC_StageThreadStart(chn, &ctx->stRec.stThread, QV_IPC_STAGE_REC);
}

void rec_delete(QV_IPC_HANDLE *chn)
{
    RecCtx *ctx = rec_of(chn);
    if (ctx == nullptr)
        return;
    QV_IPC_StageThreadStop(&ctx->stRec.stThread, &chn->stMot2RecLock, &chn->stMot2RecCond);
    free(ctx);
    chn->pRecHandle = nullptr;
}

uint32_t type1_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *p)
{
    const uint32_t ret = QV_ISS_GetAbility(a, p);
    a->stChannelQaFxnlist = {QV_IPC_EmptyCreate, nullptr, QV_IPC_EmptyDelete};
    a->stChannelRecFxnlist = {rec_create, rec_process, rec_delete};
    return ret;
}

// Holds the delivery of one frame's final result, and with it the thread
// that delivers it, until opened.
struct Hold {
    std::mutex lock;
    std::condition_variable cv;
    const void *out = nullptr;
    bool held = false; // the held frame's callback is waiting

    void wait(const void *o)
    {
        std::unique_lock<std::mutex> g(lock);
        if (out != nullptr && out == o) {
            held = true;
            cv.notify_all();
        }
        cv.wait(g, [&] { return out == nullptr || out != o; });
    }
    void set(const void *o)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            out = o;
            held = false;
        }
        cv.notify_all();
    }
    // Waits until the callback of the frame set is held.
    bool wait_held(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, limit, [&] { return held; });
    }
};

Hold g_hold;

int32_t held_fxn(void *chn, void *out, uint32_t kind, void *rec)
{
    if (kind == QV_IPC_RESULT_KIND_NORMAL &&
        static_cast<const ST_IPC_RESULT *>(rec)->tp == QV_IPC_RESULT_TP_SNAP)
        g_hold.wait(out);
    return Recorder::fxn(chn, out, kind, rec);
}

// Text A changes thresholds and cycle, text B also clears the track list.
const std::string kTextA = color(1) + det_cycle(2) + snapshot("0.7", 0);
const std::string kTextB = color(0) + det_cycle(0) + snapshot("0.7", 1);

class ControlInFlight : public ControlScene
{
  protected:
    void SetUp() override
    {
        (void)QV_IPC_RegisterAbility(1, type1_ability, nullptr);
        ControlScene::SetUp();
    }
    void TearDown() override
    {
        g_hold.set(nullptr);
        ControlScene::TearDown();
        (void)QV_IPC_RegisterAbility(1, QV_ISS_GetAbility, nullptr);
    }
    static bool is_end(const Seen &s)
    {
        return s.kind == QV_IPC_RESULT_KIND_LOST ||
               (s.kind == QV_IPC_RESULT_KIND_NORMAL && s.tp == QV_IPC_RESULT_TP_SNAP);
    }
    bool wait_ends(size_t n)
    {
        std::unique_lock<std::mutex> g(rec_.lock);
        return rec_.cv.wait_for(g, kWait, [&] {
            size_t c = 0;
            for (const Seen &s : rec_.seen)
                c += is_end(s) ? 1 : 0;
            return c >= n;
        });
    }
    // Feeds frames [from, to) with at most kAhead of them not yet ended,
    // applying text A or B before every kEvery-th frame when texts is set.
    void stream(uint32_t from, uint32_t to, bool texts)
    {
        for (uint32_t f = from; f < to; ++f) {
            ASSERT_TRUE(wait_ends(f < kAhead ? 0 : f - kAhead)) << f;
            if (texts && f % kEvery == 0) {
                ASSERT_EQ(control(h_, alg_text((f / kEvery) % 2 == 0 ? kTextA : kTextB)), 0u) << f;
            }
            ST_IPC_FRAME fr;
            ASSERT_EQ(QV_SCENE_Draw(scene_, f, f % param_.uiSlots, &fr), 0u);
            ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f]), 0u) << f;
        }
    }
    uint32_t create_held()
    {
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = 1920;
        p.iHeight = 1080;
        p.enChannelType = type_;
        p.pFun = held_fxn;
        return IQV_IPC_Create(global_, &h_, &p);
    }
    ST_IPC_FRAME draw(uint32_t f)
    {
        ST_IPC_FRAME fr = {};
        EXPECT_EQ(QV_SCENE_Draw(scene_, f, f % param_.uiSlots, &fr), 0u);
        return fr;
    }
    // Holds frame f's result, so that frames f + 1 to f + 3 wait in the
    // channel's rings, then applies the clearing text: those three end lost,
    // f and f + 4 with their results.
    void clear_while_held(uint32_t f)
    {
        ASSERT_TRUE(wait_ends(f));
        g_hold.set(&outs_[f]);
        for (uint32_t k = f; k < f + 4; ++k) {
            const ST_IPC_FRAME fr = draw(k);
            ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[k]), 0u) << k;
        }
        // Frame f sits in its held callback; type 1: the others tracked and
        // waiting in the Mot-to-Rec ring.
        ASSERT_TRUE(g_hold.wait_held(kWait));
        if (type_ == 1) {
            ASSERT_TRUE(wait_seen(&outs_[f + 3]));
        }
        ASSERT_EQ(control(h_, alg_text(kTextB)), 0u);
        g_hold.set(nullptr);
        const ST_IPC_FRAME fr = draw(f + 4);
        ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f + 4]), 0u);
        ASSERT_TRUE(wait_ends(f + 5));
        std::lock_guard<std::mutex> g(rec_.lock);
        for (uint32_t k = f; k < f + 5; ++k) {
            uint32_t lost = 0;
            uint32_t results = 0;
            for (const Seen &s : rec_.seen) {
                if (s.out != &outs_[k] || !is_end(s))
                    continue;
                (s.kind == QV_IPC_RESULT_KIND_LOST ? lost : results) += 1;
            }
            const bool cleared = k > f && k < f + 4;
            EXPECT_EQ(lost, cleared ? 1u : 0u) << "frame " << k;
            EXPECT_EQ(results, cleared ? 0u : 1u) << "frame " << k;
        }
    }
    // Some record of the frame has arrived.
    bool wait_seen(const void *out)
    {
        std::unique_lock<std::mutex> g(rec_.lock);
        return rec_.cv.wait_for(g, kWait, [&] {
            for (const Seen &s : rec_.seen)
                if (s.out == out)
                    return true;
            return false;
        });
    }
    // Every frame of [0, n) has ended in one result or one loss report.
    void expect_one_end_each(uint32_t n)
    {
        ASSERT_TRUE(wait_ends(n));
        std::map<const void *, uint32_t> ends;
        {
            std::lock_guard<std::mutex> g(rec_.lock);
            for (const Seen &s : rec_.seen)
                if (is_end(s))
                    ++ends[s.out];
        }
        for (uint32_t f = 0; f < n; ++f)
            EXPECT_EQ(ends[&outs_[f]], 1u) << "frame " << f;
        EXPECT_EQ(ends.size(), n);
    }
    // Frames go on with texts, then the channel is deleted with frames in
    // flight: nothing arrives afterwards and the fixture finds nothing left.
    void delete_mid_stream(uint32_t from, uint32_t to)
    {
        stream(from, to, true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(control(h_, alg_text(kTextB)), 0u);
        ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
        size_t n = 0;
        {
            std::lock_guard<std::mutex> g(rec_.lock);
            n = rec_.seen.size();
        }
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        {
            std::lock_guard<std::mutex> g(rec_.lock);
            EXPECT_EQ(rec_.seen.size(), n) << "a report after the delete";
        }
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
    }

    static const uint32_t kAhead = 4;
    static const uint32_t kEvery = 5;
};

TEST_F(ControlInFlight, Type9)
{
    const uint32_t n = 150;
    make_scene(12, n + 60, 8);
    ASSERT_EQ(create_held(), 0u);
    stream(0, n - 10, true);
    ASSERT_FALSE(HasFatalFailure());
    stream(n - 10, n, false);
    ASSERT_FALSE(HasFatalFailure());
    expect_one_end_each(n);
    clear_while_held(n);
    ASSERT_FALSE(HasFatalFailure());
    delete_mid_stream(n + 5, n + 60);
}

// Type 1 with a Rec stage: the clear also releases the stage's pending
// person records, which the Rec thread does before its next node.
TEST_F(ControlInFlight, Type1WithRecStage)
{
    type_ = 1;
    const uint32_t n = 150;
    make_scene(12, n + 64, 8);
    ASSERT_EQ(create_held(), 0u);
    stream(0, n - 10, true);
    ASSERT_FALSE(HasFatalFailure());
    stream(n - 10, n, false);
    ASSERT_FALSE(HasFatalFailure());
    expect_one_end_each(n);
    clear_while_held(n);
    ASSERT_FALSE(HasFatalFailure());

    // One frame at a time: text A keeps the pending samples, text B
    // releases them before the next node is worked on.
    auto pending_at = [&](uint32_t f) {
        std::lock_guard<std::mutex> g(rec_.lock);
        for (const Seen &s : rec_.seen)
            if (s.kind == kRecMark && s.out == &outs_[f])
                return static_cast<int64_t>(s.objNum);
        return int64_t{-1};
    };
    const struct {
        const std::string *text;
        bool cleared;
    } rows[] = {{&kTextA, false}, {&kTextB, true}, {&kTextA, false}, {&kTextB, true}};
    uint32_t f = n + 5;
    for (const auto &r : rows) {
        ASSERT_EQ(control(h_, alg_text(*r.text)), 0u);
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(scene_, f, f % param_.uiSlots, &fr), 0u);
        ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f]), 0u);
        ASSERT_TRUE(wait_ends(f + 1)) << f;
        if (r.cleared) {
            EXPECT_EQ(pending_at(f), 0) << f;
        } else {
            EXPECT_GT(pending_at(f), 0) << f;
        }
        ++f;
    }
    delete_mid_stream(f, n + 64);
}

} // namespace
