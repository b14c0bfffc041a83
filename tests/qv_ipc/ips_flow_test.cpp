// IPS video channels (types 2, 4, 10, 16) through the exported interface:
// the ability's own memory, diagnostics, detection and tracking stages on a
// test registration that adds draining quality and recognition stages.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chn_fixture.h"
#include "det_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "iss_test_util.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "plat_test.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_global.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ips_alg.h"

using isstest::Seen;
using qvtest::LogCapture;

namespace
{

const auto kWait = std::chrono::seconds(30); // fail-safe only

// ---- scripted models ----

const uint32_t kGrid = 4;

enum { kBodyIdx = 0, kFaceIdx = 1, kHeadIdx = 2 };

using Want = dettest::FaceBox;

// A box (detector pixels of a w x h frame) of class index cls on anchor a of blob b.
dettest::Lit box(uint32_t b, uint32_t a, uint32_t cls, double score, const Want &w, uint32_t fw, uint32_t fh)
{
    return dettest::FaceLit(b, a, cls, score, w, fw, fh, kGrid);
}

// A person at the frame's centre column: face, head and body, all 0.9.
struct Person {
    Want body, head, face;
};

Person person_of(uint32_t fw, uint32_t fh, int32_t dx = 0)
{
    const int32_t cx = static_cast<int32_t>(fw) * 2 / 5 + dx;
    const int32_t top = static_cast<int32_t>(fh) / 7;
    return {{cx - 40, top, cx + 40, top + 300},
            {cx - 18, top, cx + 18, top + 40},
            {cx - 12, top + 8, cx + 12, top + 34}};
}

std::vector<dettest::Lit> person_lits(const Person &p, uint32_t fw, uint32_t fh, double face = 0.9)
{
    return {box(2, 0, kFaceIdx, face, p.face, fw, fh), box(2, 1, kHeadIdx, 0.9, p.head, fw, fh),
            box(1, 3, kBodyIdx, 0.9, p.body, fw, fh)};
}

enum { kTagPerson = 0, kTagNone, kTagIrFace, kTagWalk };
const uint32_t kWalkFrames = 64; // tags kTagWalk + k: the person k pixels to the right

// Frames by the detection image's tag: a person; nothing; the person with a
// face of 0.68 (kept in visible light only).
hwk::Builder face_model(uint32_t fw, uint32_t fh)
{
    dettest::Layout l{fw, fh, 1, {{kGrid, kGrid}, {kGrid, kGrid}, {kGrid, kGrid}}, 0, 8};
    l.blobAnchors = {8, 8, 11};
    const Person p = person_of(fw, fh);
    std::vector<std::vector<dettest::Lit>> frames = {
        person_lits(p, fw, fh), {}, person_lits(p, fw, fh, 0.68)};
    for (uint32_t k = 0; k < kWalkFrames; ++k)
        frames.push_back(person_lits(person_of(fw, fh, static_cast<int32_t>(k)), fw, fh));
    return dettest::Model(l, frames);
}

// Crowd channels: image k of each batch of five is region k; on pass p a
// large face with its head and body in region 0 only, p pixels to the right
// (detector pixels of the region).
const Want kCrowdFace = {400, 200, 520, 340};
const Want kCrowdHead = {380, 170, 540, 360};
const Want kCrowdBody = {300, 150, 620, 700};
const uint32_t kCrowdPasses = 32;
const uint32_t kCrowdStep = 6;

Want shifted(const Want &w, int32_t dx)
{
    return {w.x1 + dx, w.y1, w.x2 + dx, w.y2};
}

hwk::Builder crowd_model()
{
    const uint32_t fw = 1280;
    const uint32_t fh = 704;
    std::vector<std::vector<dettest::Lit>> passes;
    for (uint32_t pass = 0; pass < kCrowdPasses; ++pass) {
        const int32_t dx = static_cast<int32_t>(kCrowdStep * pass);
        passes.push_back({box(2, 7, kFaceIdx, 0.9, shifted(kCrowdFace, dx), fw, fh),
                          box(1, 4, kHeadIdx, 0.9, shifted(kCrowdHead, dx), fw, fh),
                          box(0, 3, kBodyIdx, 0.9, shifted(kCrowdBody, dx), fw, fh)});
    }
    return dettest::FaceCrowdModel(fw, fh, kGrid, QV_IPS_GROUP_NUM, passes);
}

// ---- the test registration ----

// Holds a stage thread while closed, on every frame or on one.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool closed = false;
    int64_t frame = -1; // -1: every frame
    bool reached = false;

    void close(int64_t f = -1)
    {
        std::lock_guard<std::mutex> g(lock);
        closed = true;
        frame = f;
        reached = false;
    }
    void pass(uint32_t f)
    {
        std::unique_lock<std::mutex> g(lock);
        if (!closed || (frame >= 0 && frame != static_cast<int64_t>(f)))
            return;
        reached = true;
        cv.notify_all();
        cv.wait(g, [&] { return !closed; });
    }
    bool wait_reached()
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return reached; });
    }
    bool is_closed()
    {
        std::lock_guard<std::mutex> g(lock);
        return closed;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            closed = false;
        }
        cv.notify_all();
    }
};

// What the quality and recognition stages took, in order.
struct QaNote {
    uint32_t frame;
    uint32_t bDet;
    uint32_t boxes;
    uint32_t faceValid; // of the first record
};
struct RecNote {
    uint32_t frame;
    void *out;
};

struct Notes {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<QaNote> qa;
    std::vector<RecNote> rec;

    template <typename P> bool wait(P pred)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return pred(); });
    }
};

Notes g_notes;
Gate g_qaGate;
Gate g_recGate;
Gate g_cbGate; // holds the Mot thread in the tracking output of a frame
void *g_cbHoldOut = nullptr;

struct QaCtx {
    ST_IPC_STAGE_THREAD stThread;
    ST_DET2QA stCopy;
};
struct RecCtx {
    ST_IPC_STAGE_THREAD stThread;
    ST_MOT2REC stCopy;
    ST_IPC_RESULT stResult;
};

QaCtx *qa_of(QV_IPC_HANDLE *c)
{
    return reinterpret_cast<QaCtx *>(c->pQaHandle);
}
RecCtx *rec_of(QV_IPC_HANDLE *c)
{
    return reinterpret_cast<RecCtx *>(c->pRecHandle);
}

void *qa_process(QV_IPC_HANDLE *c)
{
    QaCtx *ctx = qa_of(c);
    QV_IPC_RingConsume(c, &ctx->stThread, QV_DFX_QA, &ctx->stCopy, [&](const ST_DET2QA *n) -> uint32_t {
        g_qaGate.pass(n->uiFrameIndex);
        {
            std::lock_guard<std::mutex> g(g_notes.lock);
            g_notes.qa.push_back({n->uiFrameIndex, n->bDet, n->uiBoxNum,
                                  n->uiBoxNum > 0 ? n->astDetResBoxList[0].bFaceValid : 0u});
        }
        g_notes.cv.notify_all();
        return 0;
    });
    return nullptr;
}

void *rec_process(QV_IPC_HANDLE *c)
{
    RecCtx *ctx = rec_of(c);
    QV_IPC_RingConsume(c, &ctx->stThread, QV_DFX_REC, &ctx->stCopy, [&](const ST_MOT2REC *n) -> uint32_t {
        g_recGate.pass(n->uiFrameIndex);
        {
            std::lock_guard<std::mutex> g(g_notes.lock);
            g_notes.rec.push_back({n->uiFrameIndex, n->pstOutArgs});
        }
        g_notes.cv.notify_all();
        std::memset(&ctx->stResult, 0, sizeof ctx->stResult);
        ctx->stResult.tp = QV_IPC_RESULT_TP_SNAP;
        QV_IPC_DeliverResult(c, n->pstDfxFrame, n->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &ctx->stResult);
        return 0;
    });
    return nullptr;
}

template <typename Ctx, typename Slot> uint32_t start_stage(QV_IPC_HANDLE *c, Slot **slot, int32_t stage)
{
    Ctx *ctx = static_cast<Ctx *>(calloc(1, sizeof(Ctx)));
    *slot = reinterpret_cast<Slot *>(ctx);
    const uint32_t ret = QV_IPC_StageThreadStart(c, &ctx->stThread, stage);
    if (ret != 0) {
        free(ctx);
        *slot = nullptr;
    }
    return ret;
}

template <typename Ctx, typename Slot>
void stop_stage(Slot **slot, pthread_mutex_t *lock, pthread_cond_t *cond)
{
    Ctx *ctx = reinterpret_cast<Ctx *>(*slot);
    if (ctx == nullptr)
        return;
    QV_IPC_StageThreadStop(&ctx->stThread, lock, cond);
    free(ctx);
    *slot = nullptr;
}

uint32_t qa_create(QV_IPC_HANDLE *c, const char *)
{
    return start_stage<QaCtx>(c, &c->pQaHandle, QV_IPC_STAGE_QA);
}
void qa_delete(QV_IPC_HANDLE *c)
{
    stop_stage<QaCtx>(&c->pQaHandle, &c->stDet2QaLock, &c->stDet2QaCond);
}
uint32_t rec_create(QV_IPC_HANDLE *c, const char *)
{
    return start_stage<RecCtx>(c, &c->pRecHandle, QV_IPC_STAGE_REC);
}
void rec_delete(QV_IPC_HANDLE *c)
{
    stop_stage<RecCtx>(&c->pRecHandle, &c->stMot2RecLock, &c->stMot2RecCond);
}

uint32_t ips_test_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *p)
{
    const uint32_t ret = QV_IPS_GetAbility(a, p);
    a->stChannelQaFxnlist = {qa_create, qa_process, qa_delete};
    a->stChannelRecFxnlist = {rec_create, rec_process, rec_delete};
    return ret;
}

// Deliveries after the channel's delete returned.
std::atomic<bool> g_closed{false};
std::atomic<uint32_t> g_afterClose{0};

int32_t on_result(void *h, void *out, uint32_t kind, void *rec)
{
    if (g_closed.load())
        ++g_afterClose;
    const ST_IPC_RESULT *r = static_cast<const ST_IPC_RESULT *>(rec);
    if (kind == QV_IPC_RESULT_KIND_NORMAL && r->tp == QV_IPC_RESULT_TP_TRACK && out == g_cbHoldOut)
        g_cbGate.pass(0);
    return isstest::Recorder::fxn(h, out, kind, rec);
}

using ipctest::Traditional;

class IpsFlow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(g_notes.lock);
            g_notes.qa.clear();
            g_notes.rec.clear();
        }
        g_cbHoldOut = nullptr;
        g_closed = false;
        g_afterClose = 0;
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        PLAT_TEST_ZapuReset();
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        isstest::g_rec = &rec_;
        dir_.Write(dettest::ReidModel(), "st.wk");
        path_ = dir_.Path("");
        outs_.resize(200);
    }
    void TearDown() override
    {
        g_qaGate.open();
        g_recGate.open();
        g_cbGate.open();
        if (h_ != nullptr)
            remove();
        src_.reset();
        det_.reset();
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        for (uint32_t t : types_)
            (void)QV_IPC_RegisterAbility(t, QV_IPS_GetAbility, nullptr);
        PLAT_TEST_ZapuFailForward(det_key_, 0);
        isstest::g_rec = nullptr;
    }

    // The face model for the channel's detection size, under the given name.
    void face(uint32_t fw = 1280, uint32_t fh = 704, const char *name = "etw.wk")
    {
        dir_.Write(face_model(fw, fh), name, &det_key_);
    }

    uint32_t create(uint32_t type, uint32_t model = 0, int32_t w = 1920, int32_t h = 1080)
    {
        (void)QV_IPC_RegisterAbility(type, ips_test_ability, nullptr);
        types_.insert(type);
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = w;
        p.iHeight = h;
        p.enChannelType = type;
        p.ModelType = model;
        p.pFun = on_result;
        const uint32_t ret = IQV_IPC_Create(global_, &h_, &p);
        if (ret == 0) {
            det_ = std::make_unique<dettest::TagImage>(static_cast<uint32_t>(chn()->iDetWidth),
                                                       static_cast<uint32_t>(chn()->iDetHeight), 0);
            src_ = std::make_unique<mdltest::Yuv>(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                                  static_cast<uint32_t>(w), true);
        }
        return ret;
    }
    void remove()
    {
        EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        g_closed = true;
        h_ = nullptr;
    }
    QV_IPC_HANDLE *chn()
    {
        return static_cast<QV_IPC_HANDLE *>(h_);
    }
    uint32_t feed(uint32_t i, uint32_t tag = kTagPerson)
    {
        det_->Retag(tag);
        ST_IPC_FRAME fr = {};
        fr.DL_Src = src_->image();
        fr.DL_Det = det_->image();
        return IQV_IPC_Process(h_, &fr, &outs_.at(i));
    }
    void *out(uint32_t i)
    {
        return &outs_.at(i);
    }
    // A frame given and taken by the Rec stage, and by the Qa stage unless
    // the test holds it (type 10's Det-to-Qa ring holds four nodes).
    void step(uint32_t i, uint32_t tag = kTagPerson)
    {
        const size_t qaBefore = qa_count();
        ASSERT_EQ(feed(i, tag), 0u) << i;
        if (!g_qaGate.is_closed()) {
            ASSERT_TRUE(g_notes.wait([&] { return g_notes.qa.size() > qaBefore; }))
                << "frame " << i << " reaches the Qa stage";
        }
        ASSERT_TRUE(g_notes.wait([&] {
            for (const RecNote &n : g_notes.rec)
                if (n.out == out(i))
                    return true;
            return false;
        })) << "frame "
            << i << " reaches the Rec stage";
    }
    size_t qa_count()
    {
        std::lock_guard<std::mutex> g(g_notes.lock);
        return g_notes.qa.size();
    }
    std::vector<uint32_t> qa_frames()
    {
        std::lock_guard<std::mutex> g(g_notes.lock);
        std::vector<uint32_t> v;
        for (const QaNote &n : g_notes.qa)
            v.push_back(n.frame);
        return v;
    }
    std::vector<void *> rec_outs()
    {
        std::lock_guard<std::mutex> g(g_notes.lock);
        std::vector<void *> v;
        for (const RecNote &n : g_notes.rec)
            v.push_back(n.out);
        return v;
    }
    // The tracking outputs (first word 0), in order.
    std::vector<Seen> tracking()
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        std::vector<Seen> v;
        for (const Seen &s : rec_.seen)
            if (s.kind == QV_IPC_RESULT_KIND_NORMAL && s.tp == QV_IPC_RESULT_TP_TRACK)
                v.push_back(s);
        return v;
    }
    // Waits until the Mot thread took every Det-to-Mot node.
    bool mot_drained()
    {
        const auto until = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            pthread_mutex_lock(&chn()->stDet2MotLock);
            const uint32_t n = QV_JFR_GetDet2MotValidNum(chn());
            pthread_mutex_unlock(&chn()->stDet2MotLock);
            if (n == 0)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
    }

    std::string text_;
    void *global_ = nullptr;
    void *h_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    uint32_t det_key_ = 0;
    std::set<uint32_t> types_;
    dettest::ModelDir dir_;
    std::string path_;
    isstest::Recorder rec_;
    std::unique_ptr<mdltest::Yuv> src_;
    std::unique_ptr<dettest::TagImage> det_;
    std::vector<int> outs_;
};

// Expected source box of a detection box of a w x h detection image.
ST_IVS_RECT src_box(const Want &d, double sx, double sy)
{
    return {static_cast<int16_t>(d.x1 * sx), static_cast<int16_t>(d.y1 * sy),
            static_cast<int16_t>((d.x2 - d.x1) * sx), static_cast<int16_t>((d.y2 - d.y1) * sy)};
}

void expect_near(const ST_IVS_RECT &got, const ST_IVS_RECT &want, int32_t tol, const char *what)
{
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.w, want.w, tol) << what;
    EXPECT_NEAR(got.h, want.h, tol) << what;
}

// Tracking outputs on the Mot thread for detection frames only; a standing
// person with face and head becomes one reported person with a stable
// identity and its face, without any control text.
TEST_F(IpsFlow, TrackingOutputOfTheVideoTypes)
{
    struct Row {
        uint32_t type, model;
        bool reid;
        bool crowd;    // five regions per pass
        bool crowdOut; // the crowd output: the face box as the person box
    };
    // Type 16 with ModelType 2 detects as type 2 and keeps the crowd output.
    const Row rows[] = {
        {2, 0, true, false, false}, {4, 0, false, false, false}, {10, 0, true, false, false},
        {16, 0, true, true, true},  {16, 2, true, false, true},
    };
    const uint32_t frames = 60;
    for (const Row &r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type) + " model " + std::to_string(r.model));
        if (r.crowd)
            dir_.Write(crowd_model(), "etw.wk", &det_key_);
        else
            face();
        const size_t before = tracking().size();
        {
            std::lock_guard<std::mutex> g(g_notes.lock);
            g_notes.rec.clear();
        }
        ASSERT_EQ(create(r.type, r.model), 0u);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_ + (r.reid ? 2u : 1u))
            << "\"st.wk\" with re-identification";
        for (uint32_t f = 0; f < frames; ++f)
            step(f, kTagWalk + f);
        if (r.crowd) {
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), frames / 3) << "one batch pass per detection frame";
        }
        remove();
        const std::vector<Seen> all = tracking();
        std::vector<Seen> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(seen.size(), frames / 3);
        int64_t id = -1;
        size_t reported = 0;
        for (size_t i = 0; i < seen.size(); ++i) {
            const Seen &s = seen[i];
            EXPECT_EQ(s.out, out(static_cast<uint32_t>(3 * i))) << "frames 0, 3, 6, ...";
            EXPECT_EQ(s.thread, "IPS_Mot_C_0");
            EXPECT_EQ(s.img, src_->image().pucImageData);
            if (s.objNum == 0)
                continue;
            ASSERT_EQ(s.objNum, 1u) << i;
            ++reported;
            const ST_IPC_RESULT_OBJ &o = s.objs[0];
            if (id < 0)
                id = o.iTrackID;
            EXPECT_EQ(o.iTrackID, id) << "stable identity";
            EXPECT_EQ(o.ObjType, 1u);
            const ST_IPC_RESULT_PED &ped = o.unAttr.stPed;
            EXPECT_EQ(ped.bHasFace, 1u) << i;
            if (r.crowdOut) {
                EXPECT_EQ(ped.bPedValid, 0u);
                EXPECT_EQ(std::memcmp(&ped.stPedRect, &ped.FaceRect, sizeof ped.FaceRect), 0);
            } else {
                EXPECT_EQ(ped.bPedValid, 1u);
            }
            if (r.crowd) {
                // Region 0 is 864 x 486 source pixels for 1280 x 704 detector pixels.
                const ST_IVS_RECT want = src_box(shifted(kCrowdFace, static_cast<int32_t>(kCrowdStep * i)),
                                                 864.0 / 1280, 486.0 / 704);
                expect_near(ped.FaceRect, want, 3, "crowd face");
            } else {
                const Person p = person_of(1280, 704, static_cast<int32_t>(3 * i));
                // within 2 detection pixels: 3 source pixels
                expect_near(ped.FaceRect, src_box(p.face, 1920.0 / 1280, 1080.0 / 704), 3, "face");
                if (!r.crowdOut)
                    expect_near(ped.stPedRect, src_box(p.body, 1920.0 / 1280, 1080.0 / 704), 4, "body");
            }
        }
        EXPECT_GE(reported, 3u) << "the person is reported";
        EXPECT_EQ(seen.back().objNum, 1u) << "and stays reported";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        face(); // the crowd model out of the way
    }
}

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Frames 0 to 10 fill the Det-to-Qa ring while the quality stage holds
// frame 0: frame 11 is refused before anything reaches the tracking stage.
TEST_F(IpsFlow, FullQaRingRefusesTheFrame)
{
    face();
    ASSERT_EQ(create(2), 0u);
    g_qaGate.close(0);
    for (uint32_t f = 0; f <= 10; ++f)
        step(f);
    ASSERT_TRUE(g_qaGate.wait_reached());
    {
        LogCapture cap(1);
        EXPECT_EQ(feed(11), 0x8000016u);
        EXPECT_TRUE(LogCapture::has("Det_IPS C:0,F:11,Err: Det2QaBuff is full"));
        EXPECT_TRUE(LogCapture::has("Det_IPS C:0,F:11,Err: QV_IPS_DetSend2Qa error"));
    }
    g_qaGate.open();
    ASSERT_TRUE(g_notes.wait([] { return g_notes.qa.size() == 11; }));
    step(12); // takes index 11
    ASSERT_TRUE(g_notes.wait([] { return g_notes.qa.size() == 12; }));
    std::vector<uint32_t> want;
    std::vector<void *> outs;
    for (uint32_t f = 0; f < 12; ++f) {
        want.push_back(f);
        outs.push_back(out(f < 11 ? f : 12));
    }
    EXPECT_EQ(qa_frames(), want);
    EXPECT_EQ(rec_outs(), outs) << "no tracking node for the refused frame";
    remove();
    for (const Seen &s : tracking())
        EXPECT_NE(s.out, out(11));
}

// The tracking stage held in frame 0's tracking output: frames 1 to 6 fill
// the Det-to-Mot ring and frame 7 is refused with no quality node sent, so
// no two quality submissions share a frame index.
TEST_F(IpsFlow, FullMotRingRefusesTheFrameBeforeTheQaSend)
{
    face();
    ASSERT_EQ(create(2), 0u);
    g_cbHoldOut = out(0);
    g_cbGate.close();
    ASSERT_EQ(feed(0), 0u);
    ASSERT_TRUE(g_cbGate.wait_reached());
    for (uint32_t f = 1; f <= 6; ++f)
        ASSERT_EQ(feed(f), 0u) << f;
    ASSERT_TRUE(g_notes.wait([] { return g_notes.qa.size() == 7; }));
    {
        LogCapture cap(1);
        EXPECT_EQ(feed(7), 0x8000017u);
        EXPECT_TRUE(LogCapture::has("Det_IPS C:0,F:7,Err: Det2MotBuff is full"));
        EXPECT_TRUE(LogCapture::has("Det_IPS C:0,F:7,Err: QV_IPS_DetSend2Mot error"));
    }
    g_cbGate.open();
    ASSERT_TRUE(mot_drained());
    step(8); // takes index 7
    ASSERT_TRUE(g_notes.wait([] { return g_notes.qa.size() >= 8; }));
    remove();
    EXPECT_EQ(qa_frames(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    const std::vector<void *> outs = {out(0), out(1), out(2), out(3), out(4), out(5), out(6), out(8)};
    EXPECT_EQ(rec_outs(), outs);
}

// A failing forward gives the detector's code with nothing sent; the
// detection cycle does not count the frame.
TEST_F(IpsFlow, FailingForwardKeepsTheCycle)
{
    face();
    ASSERT_EQ(create(2), 0u);
    for (uint32_t f = 0; f < 3; ++f)
        step(f);
    PLAT_TEST_ZapuFailForward(det_key_, 0xA0010001u);
    {
        LogCapture cap(1);
        const uint32_t ret = feed(3);
        EXPECT_NE(ret, 0u);
        EXPECT_TRUE(LogCapture::has("QV_IPS_DetProc error " + hex(ret) + "."));
    }
    PLAT_TEST_ZapuFailForward(det_key_, 0);
    for (uint32_t f = 4; f < 10; ++f)
        step(f);
    remove();
    std::vector<void *> outs;
    for (const Seen &s : tracking())
        outs.push_back(s.out);
    EXPECT_EQ(outs, (std::vector<void *>{out(0), out(4), out(7)}));
    std::vector<uint32_t> det;
    for (const QaNote &n : g_notes.qa)
        det.push_back(n.bDet);
    EXPECT_EQ(det, (std::vector<uint32_t>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(rec_outs().size(), 9u);
}

// With the Rec stage held every frame keeps its diagnostics entry: type 10
// runs out after 32 frames, the others after 128.
TEST_F(IpsFlow, HeldRecStageExhaustsTheDiagnostics)
{
    struct Row {
        uint32_t type;
        uint32_t entries;
    };
    for (const Row r : {Row{10, 32}, Row{2, 128}}) {
        SCOPED_TRACE(r.type);
        face();
        ASSERT_EQ(create(r.type), 0u);
        g_recGate.close();
        // Both consumers keep up (type 10's Det-to-Qa ring holds four nodes).
        const size_t qaBase = qa_count();
        for (uint32_t f = 0; f < r.entries; ++f) {
            ASSERT_EQ(feed(f), 0u) << f;
            ASSERT_TRUE(mot_drained()) << f;
            ASSERT_TRUE(g_notes.wait([&] { return g_notes.qa.size() >= qaBase + f + 1; })) << f;
        }
        {
            LogCapture cap(1);
            EXPECT_EQ(feed(r.entries), 0x8050003u);
            EXPECT_TRUE(
                LogCapture::has("Det_IPS C:0,F:" + std::to_string(r.entries) + ",QV_DFX_AllocFrame error."));
        }
        g_recGate.open();
        remove();
        g_closed = false;
    }
}

// A square source runs the portrait network; traditional mode the smaller
// landscape one.
TEST_F(IpsFlow, SquareSourceAndTraditionalMode)
{
    struct Row {
        const char *what;
        bool traditional;
        int32_t w, h;
        const char *file;
        uint32_t detW, detH;
    };
    const Row rows[] = {
        {"square", false, 1080, 1080, "etp.wk", 704, 1280},
        {"traditional", true, 1920, 1080, "etwn.wk", 960, 512},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<Traditional> trad(r.traditional ? new Traditional() : nullptr);
        dettest::ModelDir dir; // this model only, with the tracker's
        dir.Write(dettest::ReidModel(), "st.wk");
        dir.Write(face_model(r.detW, r.detH), r.file);
        path_ = dir.Path("");
        {
            std::lock_guard<std::mutex> g(g_notes.lock);
            g_notes.qa.clear();
            g_notes.rec.clear();
        }
        ASSERT_EQ(create(2, 0, r.w, r.h), 0u);
        EXPECT_EQ(chn()->iDetWidth, static_cast<int32_t>(r.detW));
        EXPECT_EQ(chn()->iDetHeight, static_cast<int32_t>(r.detH));
        step(0);
        remove();
        g_closed = false;
        ASSERT_EQ(qa_count(), 1u);
        EXPECT_EQ(g_notes.qa[0].boxes, 1u) << "the person detected";
        EXPECT_EQ(g_notes.qa[0].faceValid, 1u);
    }
}

std::string ir_text(uint32_t ir)
{
    return isstest::alg_text(isstest::elem("COLORMODE", isstest::elem("GrayMode", "0") +
                                                            isstest::elem("IRMode", std::to_string(ir))));
}

// The pairing of a 0.68 face with its head follows the channel's IRMode.
TEST_F(IpsFlow, InfraredThroughChannelControl)
{
    face();
    for (uint32_t type : {2u, 10u}) {
        SCOPED_TRACE(type);
        {
            // The second channel's frames take the first one's output words.
            std::lock_guard<std::mutex> g(g_notes.lock);
            g_notes.qa.clear();
            g_notes.rec.clear();
        }
        ASSERT_EQ(create(type), 0u);
        uint32_t f = 0;
        for (uint32_t ir : {1u, 0u, 1u}) {
            std::string t = ir_text(ir);
            ASSERT_EQ(IQV_IPC_Control(h_, &t[0], DL_SET_XML_PARAMS), 0u);
            for (uint32_t k = 0; k < 3; ++k, ++f)
                step(f, kTagIrFace);
        }
        remove();
        g_closed = false;
        std::vector<uint32_t> valid;
        for (const QaNote &n : g_notes.qa)
            if (n.bDet == 1)
                valid.push_back(n.faceValid);
        EXPECT_EQ(valid, (std::vector<uint32_t>{0, 1, 0}));
    }
}

// A delete with frames in every stage joins the threads: nothing is
// delivered after it returns and nothing is left behind.
TEST_F(IpsFlow, DeleteWithFramesInFlight)
{
    face();
    ASSERT_EQ(create(2), 0u);
    g_recGate.close(0);
    ASSERT_EQ(feed(0), 0u);
    ASSERT_TRUE(g_recGate.wait_reached());
    for (uint32_t f = 1; f < 6; ++f)
        ASSERT_EQ(feed(f), 0u) << f;
    ASSERT_TRUE(g_notes.wait([] { return g_notes.qa.size() == 6; }));
    g_recGate.open();
    remove();
    EXPECT_EQ(g_afterClose.load(), 0u);
    EXPECT_LE(rec_outs().size(), 6u);
}

} // namespace
