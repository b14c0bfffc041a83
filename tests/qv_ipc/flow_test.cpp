// Frames through real stage threads: a test ability on channel type 5 built
// from the shared stage pieces, with its own detection and tracking hooks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "plat_test.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"

using qvtest::LogCapture;

namespace
{

// Slot of the ability table that the fixture fills in SetUp and sets back to null in TearDown, so
// the test ability does not stay registered for other tests.
const uint32_t kTestType = 5;
const auto kWait = std::chrono::seconds(20); // fail-safe only

// One delivery to the result callback.
struct Event {
    uint32_t kind;
    uint32_t tp;
    // Address of the outs_ slot given to submit. The tests tell frames apart by this pointer and
    // never read through it.
    void *out;
    uint32_t objNum;
};

// Everything the callback saw, with a condition to wait on.
struct Recorder {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Event> events;
    bool closed = false;      // set once the channel is deleted
    uint32_t afterClose = 0;  // deliveries after that

    // Runs on the stage thread that delivers, so events is in order of arrival across all stages.
    // A delivery after the close is counted and still stored.
    void add(const Event &e)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            if (closed)
                ++afterClose;
            events.push_back(e);
        }
        cv.notify_all();
    }
    size_t count(uint32_t kind, uint32_t tp)
    {
        std::lock_guard<std::mutex> g(lock);
        return count_locked(kind, tp);
    }
    // The caller holds lock, which is not recursive. For kind 0 the first word must match as well;
    // for any other kind tp is ignored, so count(QV_IPC_RESULT_KIND_LOST, 0) counts lost reports
    // whatever their tp.
    size_t count_locked(uint32_t kind, uint32_t tp)
    {
        size_t n = 0;
        for (const Event &e : events)
            n += e.kind == kind && (kind != 0 || e.tp == tp) ? 1 : 0;
        return n;
    }
    // Waits until n events of the kind (and first word) arrived.
    bool wait_for(uint32_t kind, uint32_t tp, size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate runs with the lock held, hence count_locked and not count. It asks for at
        // least n, so an event that comes early does no harm, and the result is false if the time
        // runs out first.
        return cv.wait_for(g, kWait, [&] { return count_locked(kind, tp) >= n; });
    }
    std::vector<void *> outs(uint32_t kind, uint32_t tp)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<void *> v;
        for (const Event &e : events)
            if (e.kind == kind && (kind != 0 || e.tp == tp))
                v.push_back(e.out);
        return v;
    }
    std::vector<uint32_t> objs(uint32_t tp)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uint32_t> v;
        for (const Event &e : events)
            if (e.kind == 0 && e.tp == tp)
                v.push_back(e.objNum);
        return v;
    }
};

// Holds a stage thread on one frame until opened.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    int64_t frame = -1;       // frame index to hold, -1 none
    bool reached = false;
    bool open = false;

    // Call this before the frame is submitted, or the stage thread may be past it already. arm(-1)
    // turns the gate off, since no frame index equals -1.
    void arm(int64_t f)
    {
        std::lock_guard<std::mutex> g(lock);
        frame = f;
        reached = false;
        open = false;
    }
    // Called by a stage thread for each of its frames; other frames go straight through. The wait
    // has no time limit, so a held frame needs release() before its thread can be joined. open
    // stays true until the next arm.
    void pass(uint32_t f)
    {
        std::unique_lock<std::mutex> g(lock);
        // Widening f to 64 bits keeps the largest frame index different from the -1 that means no
        // frame.
        if (frame != static_cast<int64_t>(f))
            return;
        reached = true;
        cv.notify_all();
        cv.wait(g, [&] { return open; });
    }
    bool wait_reached()
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return reached; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            open = true;
        }
        cv.notify_all();
    }
};

// Settings of one test. Ring lengths and the number of diagnostics entries are read while the
// channel is created, and motFail is read by the Mot thread without a lock, so a test sets them
// before create().
struct FlowCfg {
    int32_t det2Mot = 6;
    int32_t mot2Rec = 10;
    uint32_t dfxFrames = 128;
    uint32_t boxes = 2;             // boxes on a detection frame
    std::set<uint32_t> motFail;     // frames the tracking hook fails
};

FlowCfg g_cfg;
// Points at the running fixture's recorder. on_result finds it here because it makes no use of its
// first argument.
Recorder *g_rec = nullptr;
Gate g_motGate;
Gate g_recGate;
std::mutex g_seenLock;
std::vector<uint32_t> g_motDet;     // bDet of each frame the Mot hook saw, by frame index order

// Stage contexts of the test ability.
struct TestDet {
    // Handed to the shared detection code by address and kept between frames. It also advances for
    // a frame that is then refused, so it can run ahead of the channel's frame index.
    uint32_t uiCounter;
    ST_DL_DET_RES_BOX astBoxes[QV_JFR_MAX_DET_BOX];
};
struct TestThreadCtx {
    ST_IPC_STAGE_THREAD stThread;
};

const ST_IPC_MEM_WORDS kWords = {"Mem_TST", "Men_TST", "QV_TST_Mem_Release", "Dfx_TST"};
// Codes the submitter gets back. In the tests below a full Det-to-Mot ring gives 0x8000011 and a
// missing diagnostics entry gives 0x8050003.
const ST_IPC_DET_SEND_CFG kSend = {"Det_TST", "Det_TST", QV_IPC_ERR_RING_FULL, QV_IPC_ERR_QA_RING_FULL,
                                   QV_DFX_ERR_NO_ENTRY, 0, nullptr};

// The channel's stage slots have opaque handle types. The create hooks store the test contexts
// through the same cast, so casting back gives the object that was stored.
TestDet *det_of(QV_IPC_HANDLE *c)
{
    return reinterpret_cast<TestDet *>(c->pDetHandle);
}
TestThreadCtx *mot_of(QV_IPC_HANDLE *c)
{
    return reinterpret_cast<TestThreadCtx *>(c->pMotHandle);
}
TestThreadCtx *rec_of(QV_IPC_HANDLE *c)
{
    return reinterpret_cast<TestThreadCtx *>(c->pRecHandle);
}

// With a cycle of 3, counters 0, 3, 6 and 9 are detection frames. The cycle must not be zero.
uint32_t is_det_frame(QV_IPC_HANDLE *c, uint32_t counter, uint32_t)
{
    return counter % c->uiDetCycle == 0 ? 1u : 0u;
}

// Writes g_cfg.boxes made-up boxes into the context, each shifted by 10: box 0 spans 0 to 64 and
// box 1 spans 10 to 74. The setting must not exceed QV_JFR_MAX_DET_BOX, the size of astBoxes.
uint32_t detect(QV_IPC_HANDLE *c, ST_DET_BUFFER *, uint32_t frameIndex, uint32_t *num, void *)
{
    TestDet *d = det_of(c);
    for (uint32_t i = 0; i < g_cfg.boxes; ++i) {
        const ST_DET_OBJ obj = {static_cast<int32_t>(10 * i), 20, static_cast<int32_t>(10 * i + 64), 148, 0.9f,
                                QV_DET_CLASS_PERSON, 0, 0.0f, 0};
        QV_IPC_ConvDet2IpcBox(&d->astBoxes[i].stMain, &obj);
        d->astBoxes[i].stMain.uiWord24 = frameIndex;
    }
    *num = g_cfg.boxes;
    return 0;
}

// Makes one track per box, with IDs from 1: two boxes give IDs 1 and 2. IDs start again on every
// frame, so they do not follow an object over time. A frame without boxes passes zero tracks.
void fill_tracks(QV_IPC_HANDLE *, ST_MOT2REC *node, const ST_DET2MOT *det, void *)
{
    ST_JFR_TRACK tracks[QV_JFR_MAX_DET_BOX];
    std::memset(tracks, 0, sizeof tracks);
    for (uint32_t i = 0; i < det->uiBoxNum; ++i) {
        tracks[i].iTrackID = i + 1;
        tracks[i].enTrackType = det->astDetResBoxList[i].stMain.uiClass;
    }
    QV_IPC_MotOrderTracks(node, tracks, det->uiBoxNum);
}

void send_tracking(QV_IPC_HANDLE *c, ST_MOT2REC *node)
{
    // One record per thread, used again for each frame, so it is cleared first. The callback has
    // to copy what it wants to keep before it returns.
    static thread_local ST_IPC_RESULT res;
    std::memset(&res, 0, sizeof res);
    res.tp = QV_IPC_RESULT_TP_TRACK;
    res.ObjNum = node->uiTrackNum;
    res.pucImageData = node->DL_Src.pucImageData;
    // Calls the callback directly and leaves the frame's diagnostics entry alone; the Rec stage
    // hands that entry over with the snapshot result.
    c->pFun(c, node->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &res);
}

const ST_IPC_MOT_SEND_CFG kMotSend = {"Mot_TST", QV_IPC_ERR_MOT_RING_FULL, fill_tracks, send_tracking};

// The gate comes first, so a frame held there is not yet in g_motDet. An index listed in motFail
// returns an error, and the frame then gives neither a tracking nor a snapshot result.
uint32_t track(QV_IPC_HANDLE *, const ST_DET2MOT *det, uint32_t, void *)
{
    g_motGate.pass(det->uiFrameIndex);
    {
        std::lock_guard<std::mutex> g(g_seenLock);
        g_motDet.push_back(det->bDet);
    }
    return g_cfg.motFail.count(det->uiFrameIndex) != 0 ? 0x8020001u : 0u;
}

uint32_t mem_create(QV_IPC_HANDLE *c)
{
    return QV_IPC_MemCreate(c, &kWords, QV_IPC_RING_MOT2REC);
}
uint32_t mem_release(QV_IPC_HANDLE *c)
{
    return QV_IPC_MemRelease(c, &kWords);
}
uint32_t dfx_create(QV_IPC_HANDLE *c)
{
    // dfxFrames limits the frames in process at once: with 4 entries and none given back, the
    // fifth submit is refused.
    return QV_IPC_DfxCreate(c, &kWords, g_cfg.dfxFrames);
}
uint32_t dfx_delete(QV_IPC_HANDLE *c)
{
    return QV_IPC_DfxDelete(c, &kWords);
}

uint32_t det_create(QV_IPC_HANDLE *c, const char *)
{
    // The parentheses zero the context, so the counter starts at 0 and the first frame is a
    // detection frame.
    c->pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(new TestDet());
    return 0;
}
void det_delete(QV_IPC_HANDLE *c)
{
    delete det_of(c);
    c->pDetHandle = nullptr;
}

// Runs inside the submit call, which is how a full ring reaches the submitter as a return value.
// The shape lives only for this call, while the counter and boxes it points to stay in the
// context.
uint32_t det_process(QV_IPC_HANDLE *c, ST_DET_BUFFER *buf, uint32_t frameIndex)
{
    TestDet *d = det_of(c);
    const ST_IPC_DET_SHAPE shape = {&kSend, "Det_TST", "QV_TST_Detect", "QV_TST_DetSendNext", &d->uiCounter,
                                    d->astBoxes, is_det_frame, detect, nullptr};
    return QV_IPC_DetProcess(c, buf, frameIndex, &shape);
}

void *mot_process(QV_IPC_HANDLE *c)
{
    QV_IPC_StageThreadName("TST_Mot_", c->uiChnIndex);
    // The node is copied here and its ring slot is freed before the hook runs. With a ring of 2
    // and frame 0 held in the hook, frames 1 and 2 still fit and frame 3 is refused.
    static thread_local ST_DET2MOT copy;
    const ST_IPC_MOT_SHAPE shape = {"Mot_TST", 1, &kMotSend, track, nullptr};
    QV_IPC_RingConsume(c, &mot_of(c)->stThread, QV_DFX_MOT, &copy,
                       [&](const ST_DET2MOT *n) { return QV_IPC_MotWork(c, n, &shape); });
    return nullptr;
}

void *rec_process(QV_IPC_HANDLE *c)
{
    QV_IPC_StageThreadName("TST_Rec_C_", c->uiChnIndex);
    static thread_local ST_MOT2REC copy;
    static thread_local ST_IPC_RESULT res;
    QV_IPC_RingConsume(c, &rec_of(c)->stThread, QV_DFX_REC, &copy, [&](ST_MOT2REC *n) -> uint32_t {
        // Holding a frame here stops it before its snapshot result, while the Mot thread keeps
        // filling the Mot-to-Rec ring.
        g_recGate.pass(n->uiFrameIndex);
        std::memset(&res, 0, sizeof res);
        res.tp = QV_IPC_RESULT_TP_SNAP;
        // Takes the detection count, not the track count, so the tests also check that this number
        // survives the way through the Mot stage.
        res.ObjNum = n->uiDetNum;
        res.pucImageData = n->DL_Src.pucImageData;
        QV_IPC_DeliverResult(c, n->pstDfxFrame, n->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &res);
        return 0;
    });
    return nullptr;
}

// The context is in the channel before its thread starts.
template <typename Ctx> uint32_t thread_stage_create(QV_IPC_HANDLE *c, Ctx **slot, int32_t stage)
{
    // The thread's process function reads its stThread through the channel slot at once, so the
    // slot has to be set before the start.
    TestThreadCtx *t = new TestThreadCtx();
    *slot = reinterpret_cast<Ctx *>(t);
    uint32_t ret = QV_IPC_StageThreadStart(c, &t->stThread, stage);
    if (ret != 0) {
        // No thread is running after a failed start. Clearing the slot as well makes the delete
        // hook return early and not free the context a second time.
        delete t;
        *slot = nullptr;
    }
    return ret;
}

uint32_t mot_create(QV_IPC_HANDLE *c, const ST_MOT_THRESHOLD *, const char *)
{
    // Checked before anything is allocated, so a refusal leaves nothing to undo.
    uint32_t ret = QV_IPC_MotCheckMaxTrack(c);
    if (ret != 0)
        return ret;
    return thread_stage_create(c, &c->pMotHandle, QV_IPC_STAGE_MOT);
}
void mot_delete(QV_IPC_HANDLE *c)
{
    TestThreadCtx *t = mot_of(c);
    if (t == nullptr)
        return;
    // The thread sleeps on the Det-to-Mot condition, so the stop needs that ring's lock and
    // condition to wake it. The context is freed only after the stop, because the thread uses
    // stThread until it ends.
    QV_IPC_StageThreadStop(&t->stThread, &c->stDet2MotLock, &c->stDet2MotCond);
    delete t;
    c->pMotHandle = nullptr;
}

uint32_t rec_create(QV_IPC_HANDLE *c, const char *)
{
    return thread_stage_create(c, &c->pRecHandle, QV_IPC_STAGE_REC);
}
void rec_delete(QV_IPC_HANDLE *c)
{
    TestThreadCtx *t = rec_of(c);
    if (t == nullptr)
        return;
    // Same order as in mot_delete, but this thread waits on the Mot-to-Rec ring.
    QV_IPC_StageThreadStop(&t->stThread, &c->stMot2RecLock, &c->stMot2RecCond);
    delete t;
    c->pRecHandle = nullptr;
}

uint32_t get_thresh(ST_MOT_THRESHOLD *)
{
    return 0;
}

// Called for the channel's settings, so g_cfg must hold the test's values by then. The detection
// size matches the 640 by 384 image in frame_, and the cycle of 3 gives the 1, 0, 0 pattern the
// tests expect.
uint32_t flow_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *)
{
    a->iDetWidth = 640;
    a->iDetHeight = 384;
    a->uiDetCycle = 3;
    a->iMotMaxTrackNum = 30;
    a->DetBufNum = 3;
    a->Det2MotNum = g_cfg.det2Mot;
    a->Det2QaNum = 2;
    a->SpareNum = 2;
    a->Mot2RecNum = g_cfg.mot2Rec;
    a->stChannelMemCreateFxn = mem_create;
    a->stChannelMemReleaseFxn = mem_release;
    // The Qa stage has no process function here; its create and delete are the shared empty ones.
    a->stChannelQaFxnlist = {QV_IPC_EmptyCreate, nullptr, QV_IPC_EmptyDelete};
    a->stChannelMotFxnlist = {mot_create, mot_process, get_thresh, mot_delete};
    a->stChannelRecFxnlist = {rec_create, rec_process, rec_delete};
    a->stChannelDetFxnlist = {det_create, det_process, det_delete};
    a->stChannelDfxFxnlist = {dfx_create, dfx_delete};
    return 0;
}

// Runs on the stage threads. It copies single values out of the record, which the sender uses
// again for its next frame, and reads the record for lost reports too.
int32_t on_result(void *, void *out, uint32_t kind, void *record)
{
    const ST_IPC_RESULT *r = static_cast<const ST_IPC_RESULT *>(record);
    g_rec->add({kind, r->tp, out, r->ObjNum});
    return 0;
}

char g_modelDir[] = "/models/";
// Shared by every image and far smaller than the sizes they state. The hooks here only pass the
// pointer on, and a hook that read whole rows would run past the end.
uint8_t g_pixels[64];

ST_DL_IMAGE image(int32_t w, int32_t h)
{
    ST_DL_IMAGE img = {};
    img.iWidth = w;
    img.iHeight = h;
    img.iWidthStep = w;
    img.iChannels = 1;
    img.iBits = 8;
    img.u64PhyAddr = 0x10000000u;
    img.eType = QV_IMAGE_TYPE_YUV420SP;
    img.pucImageData = g_pixels;
    return img;
}

class Flow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Settings, gates and the list of seen frames are globals that outlive a test, so each
        // test starts by resetting them.
        g_cfg = FlowCfg{};
        g_rec = &rec_;
        g_motGate.arm(-1);
        g_recGate.arm(-1);
        {
            std::lock_guard<std::mutex> g(g_seenLock);
            g_motDet.clear();
        }
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        QV_IPC_RegisterAbility(kTestType, flow_ability, nullptr);
        // Taken after the init, so that memory held by the global handle is not counted against
        // the channel in remove().
        cmbBefore_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        frame_.DL_Src = image(1920, 1080);
        frame_.DL_Det = image(640, 384);
    }

    void TearDown() override
    {
        // Tests that delete the channel themselves leave chn_ null. The channel goes before the
        // global handle it was created from, and g_rec is cleared last because results can arrive
        // until the delete returns.
        if (chn_ != nullptr)
            remove();
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        g_abilityTable[kTestType] = nullptr;
        QV_IPC_RegisterAbilities();
        g_rec = nullptr;
    }

    void create()
    {
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = g_modelDir;
        p.iWidth = 1920;
        p.iHeight = 1080;
        p.enChannelType = kTestType;
        p.pFun = on_result;
        void *h = nullptr;
        ASSERT_EQ(IQV_IPC_Create(global_, &h, &p), 0u);
        // Set only after a successful create, so TearDown does not try to delete a channel that
        // was never made.
        chn_ = static_cast<QV_IPC_HANDLE *>(h);
    }

    void remove()
    {
        void *h = chn_;
        EXPECT_EQ(IQV_IPC_Delete(&h), 0u);
        {
            std::lock_guard<std::mutex> g(rec_.lock);
            // Set after the delete has returned, so results delivered during the delete are not
            // counted as late.
            rec_.closed = true;
        }
        chn_ = nullptr;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), cmbBefore_) << "media memory left behind";
    }

    // i is the test's own number and must stay below 64. After a refused frame it differs from the
    // channel's frame index: in the full-ring test, submit(4) becomes frame 3.
    uint32_t submit(uint32_t i) { return IQV_IPC_Process(chn_, &frame_, &outs_[i]); }
    void *out(uint32_t i) { return &outs_[i]; }

    ST_DFX_LIST_COUNT dfx_count()
    {
        ST_DFX_LIST_COUNT n = {};
        EXPECT_EQ(QV_DFX_GetListCount(chn_->pDfxHandle, &n), 0u);
        return n;
    }

    Recorder rec_;
    std::string text_;
    void *global_ = nullptr;
    QV_IPC_HANDLE *chn_ = nullptr;
    ST_IPC_FRAME frame_ = {};
    int outs_[64] = {};
    uint32_t cmbBefore_ = 0;
};

TEST_F(Flow, FramesGoDetMotRecInOrder)
{
    LogCapture cap(2);
    g_cfg.det2Mot = 30; // the burst fits the rings
    g_cfg.mot2Rec = 30;
    create();
    const uint32_t n = 10;
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(submit(i), 0u) << i;
    ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, n));
    std::vector<void *> want;
    for (uint32_t i = 0; i < n; ++i)
        want.push_back(out(i));
    // There is no separate wait for tracking results; this relies on each one arriving no later
    // than the snapshot of the same frame.
    EXPECT_EQ(rec_.outs(0, QV_IPC_RESULT_TP_TRACK), want) << "tracking results, one per frame";
    EXPECT_EQ(rec_.outs(0, QV_IPC_RESULT_TP_SNAP), want) << "snapshot results, one per frame";
    // Every third frame is a detection frame; the others carry no boxes.
    const std::vector<uint32_t> boxes = {2, 0, 0, 2, 0, 0, 2, 0, 0, 2};
    EXPECT_EQ(rec_.objs(QV_IPC_RESULT_TP_SNAP), boxes);
    EXPECT_EQ(rec_.objs(QV_IPC_RESULT_TP_TRACK), boxes);
    {
        std::lock_guard<std::mutex> g(g_seenLock);
        EXPECT_EQ(g_motDet, (std::vector<uint32_t>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    }
    // The waiting test can wake while the last callback is still running, so this relies on the
    // entry being released before the callback is called.
    EXPECT_EQ(dfx_count().uiInProcess, 0u) << "every entry released with its result";
    EXPECT_EQ(rec_.count(QV_IPC_RESULT_KIND_LOST, 0), 0u);
    EXPECT_FALSE(LogCapture::has("maybe lost"));
}

// The last frame given is delivered without a further frame: the threads
// look at the head before they wait.
TEST_F(Flow, EachFrameIsDeliveredWithoutTheNext)
{
    create();
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(submit(i), 0u);
        ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, i + 1)) << "frame " << i;
    }
}

TEST_F(Flow, FullDetToMotRingRefusesTheFrame)
{
    LogCapture cap(1);
    g_cfg.det2Mot = 2;
    create();
    g_motGate.arm(0);
    ASSERT_EQ(submit(0), 0u);
    ASSERT_TRUE(g_motGate.wait_reached()) << "the Mot thread holds frame 0";
    ASSERT_EQ(submit(1), 0u);
    ASSERT_EQ(submit(2), 0u);
    // One entry for the frame held in the Mot thread and two for the frames in the ring.
    EXPECT_EQ(dfx_count().uiInProcess, 3u);
    EXPECT_EQ(submit(3), 0x8000011u);
    EXPECT_TRUE(LogCapture::has("Det_TST C:0,F:3,Err: Det2MotBuff is full\n"));
    EXPECT_TRUE(LogCapture::has("Det_TST C:0,F:3,QV_TST_DetSendNext is error. 0x8000011."));
    EXPECT_EQ(dfx_count().uiInProcess, 3u) << "the refused frame's entry went back";
    // A refused frame is not counted, so the next accepted frame takes its index.
    EXPECT_EQ(chn_->uiFrameCnt, 3u);
    g_motGate.release();
    ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, 3));

    // The refused frame advanced the detection counter: frame 3 (counter 4)
    // is no detection frame, frame 4 (counter 5) neither, frame 5 is.
    for (uint32_t i = 4; i < 7; ++i) {
        ASSERT_EQ(submit(i), 0u);
        // The count to wait for equals i because one earlier frame was refused: submit(4) brings
        // the fourth snapshot. Waiting each time also keeps the ring of 2 from filling again.
        ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, i));
    }
    const std::vector<void *> want = {out(0), out(1), out(2), out(4), out(5), out(6)};
    EXPECT_EQ(rec_.outs(0, QV_IPC_RESULT_TP_SNAP), want);
    // The accepted frames ran with counters 0, 1, 2, 4, 5 and 6, and of these only 0 and 6 divide
    // by 3.
    EXPECT_EQ(rec_.objs(QV_IPC_RESULT_TP_SNAP), (std::vector<uint32_t>{2, 0, 0, 0, 0, 2}));
    EXPECT_EQ(rec_.count(QV_IPC_RESULT_KIND_LOST, 0), 0u) << "a refused frame is never reported lost";
}

TEST_F(Flow, NoFreeDiagnosticsEntry)
{
    LogCapture cap(1);
    g_cfg.dfxFrames = 4;
    create();
    g_motGate.arm(0);
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(submit(i), 0u);
    EXPECT_EQ(submit(4), 0x8050003u);
    EXPECT_TRUE(LogCapture::has("Det_TST C:0,F:4,Err: DfxBuffList is full\n"));
    // Frame 0 must have left the ring before the count below, or four nodes could still be there
    // instead of three.
    ASSERT_TRUE(g_motGate.wait_reached());
    pthread_mutex_lock(&chn_->stDet2MotLock);
    EXPECT_EQ(QV_JFR_GetDet2MotValidNum(chn_), 3u) << "the ring is not touched";
    pthread_mutex_unlock(&chn_->stDet2MotLock);
    g_motGate.release();
    ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, 4));
    // Delivered frames have given their entries back, so the same submit now succeeds.
    ASSERT_EQ(submit(4), 0u);
    ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, 5));
}

// A frame dropped after its hand-over is reported lost once a later frame
// is delivered.
TEST_F(Flow, DroppedFrameIsReportedLost)
{
    g_cfg.motFail = {1, 2};
    create();
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(submit(i), 0u);
    ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, 2));
    ASSERT_TRUE(rec_.wait_for(QV_IPC_RESULT_KIND_LOST, 0, 2));
    EXPECT_EQ(rec_.outs(0, QV_IPC_RESULT_TP_SNAP), (std::vector<void *>{out(0), out(3)}));
    std::vector<void *> lost = rec_.outs(QV_IPC_RESULT_KIND_LOST, 0);
    // Compared as a set because the order of the two reports is left open; the size check after it
    // rules out a frame reported twice.
    EXPECT_EQ(std::set<void *>(lost.begin(), lost.end()), (std::set<void *>{out(1), out(2)}));
    EXPECT_EQ(lost.size(), 2u);
    EXPECT_EQ(rec_.outs(0, QV_IPC_RESULT_TP_TRACK), (std::vector<void *>{out(0), out(3)}));
    EXPECT_EQ(dfx_count().uiInProcess, 0u);
}

// A Mot-to-Rec ring that stays full drops frames in the Mot thread.
TEST_F(Flow, FullMotToRecRingDropsTheFrame)
{
    LogCapture cap(1);
    g_cfg.mot2Rec = 2;
    create();
    g_recGate.arm(0);
    ASSERT_EQ(submit(0), 0u);
    ASSERT_TRUE(g_recGate.wait_reached()) << "the Rec thread holds frame 0";
    // Frames 1 and 2 fill the ring, frame 3 finds it full; the Mot thread
    // has finished with frame 3 once it holds frame 4.
    g_motGate.arm(4);
    for (uint32_t i = 1; i < 5; ++i)
        ASSERT_EQ(submit(i), 0u);
    ASSERT_TRUE(g_motGate.wait_reached());
    // Rec must empty the ring while the Mot thread still holds frame 4. Released the other way
    // round, frame 4 could find the ring full and be dropped as well.
    g_recGate.release();
    ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, 3));
    g_motGate.release();
    ASSERT_TRUE(rec_.wait_for(0, QV_IPC_RESULT_TP_SNAP, 4));
    // Frame 3 is reported only now, since the delivery of frame 4 is what shows that it is
    // missing.
    ASSERT_TRUE(rec_.wait_for(QV_IPC_RESULT_KIND_LOST, 0, 1));
    EXPECT_TRUE(LogCapture::has("Mot_TST C:0,F:3,Err: MotBuff is full\n"));
    EXPECT_EQ(rec_.outs(0, QV_IPC_RESULT_TP_TRACK), (std::vector<void *>{out(0), out(1), out(2), out(4)}));
    EXPECT_EQ(rec_.outs(0, QV_IPC_RESULT_TP_SNAP), (std::vector<void *>{out(0), out(1), out(2), out(4)}));
    EXPECT_EQ(rec_.outs(QV_IPC_RESULT_KIND_LOST, 0), (std::vector<void *>{out(3)}));
}

// Deleting with frames waiting stops and joins every thread; nothing is
// delivered once the delete has returned.
TEST_F(Flow, DeleteWithFramesInFlight)
{
    // With frame 0 held outside the ring, frames 1 to 4 fill it exactly and none is refused.
    g_cfg.det2Mot = 4;
    create();
    g_motGate.arm(0);
    ASSERT_EQ(submit(0), 0u);
    ASSERT_TRUE(g_motGate.wait_reached());
    for (uint32_t i = 1; i < 5; ++i)
        ASSERT_EQ(submit(i), 0u);
    // Has to come before remove(), which joins the Mot thread and could not finish while the gate
    // holds it.
    g_motGate.release();
    remove();
    std::lock_guard<std::mutex> g(rec_.lock);
    EXPECT_EQ(rec_.afterClose, 0u);
    // How many frames get through before the threads stop depends on timing, so only the upper
    // limit of five submitted frames is checked. count_locked is used because the lock is already
    // held.
    EXPECT_LE(rec_.count_locked(0, QV_IPC_RESULT_TP_SNAP), 5u);
}

TEST_F(Flow, DeleteRightAfterCreate)
{
    // The threads may not have reached their first wait yet, so the stop must also work on a
    // thread that is not sleeping.
    create();
    remove();
    std::lock_guard<std::mutex> g(rec_.lock);
    EXPECT_TRUE(rec_.events.empty());
}

// The consumer takes a node that was filled and signalled before it first
// waited, and takes every ready node before it stops.
TEST(Consumer, TakesNodesFilledBeforeItsFirstWait)
{
    static QV_IPC_HANDLE chn;
    std::memset(static_cast<void *>(&chn), 0, sizeof chn);
    pthread_mutex_init(&chn.stDet2MotLock, nullptr);
    pthread_cond_init(&chn.stDet2MotCond, nullptr);
    chn.Det2MotNum = 3;
    chn.pstDet2MotHead = QV_JFR_AllocDet2MotList(3);
    ST_DET2MOT *first = chn.pstDet2MotHead;
    {
        LogCapture cap(1); // no diagnostics handle: its calls only log
        for (uint32_t i = 0; i < 2; ++i) {
            ST_DET2MOT *t = QV_JFR_GetDet2MotListTail(&chn);
            t->uiFrameIndex = 10 + i;
            t->bReady = 1;
            // Nobody waits yet, so this signal is lost. A consumer that waited before looking at
            // the head would sleep with two nodes ready. No lock is needed, because the consumer
            // thread does not exist yet.
            pthread_cond_signal(&chn.stDet2MotCond);
        }
        ST_IPC_STAGE_THREAD thr = {};
        std::mutex m;
        std::condition_variable cv;
        std::vector<uint32_t> seen;
        std::thread consumer([&] {
            static thread_local ST_DET2MOT copy;
            QV_IPC_RingConsume(&chn, &thr, QV_DFX_MOT, &copy, [&](const ST_DET2MOT *n) {
                std::lock_guard<std::mutex> g(m);
                seen.push_back(n->uiFrameIndex);
                cv.notify_all();
                return 0u;
            });
        });
        {
            std::unique_lock<std::mutex> g(m);
            // EXPECT and not ASSERT, so the test goes on to the join; leaving the scope with a
            // thread that can still be joined would end the program.
            EXPECT_TRUE(cv.wait_for(g, kWait, [&] { return seen.size() == 2; }));
        }
        // Filled while the consumer waits, then stopped: taken before the end.
        pthread_mutex_lock(&chn.stDet2MotLock);
        ST_DET2MOT *t = QV_JFR_GetDet2MotListTail(&chn);
        t->uiFrameIndex = 12;
        t->bReady = 1;
        // Set under the same lock as the new node, so the consumer finds the stop and node 12
        // together and has to take the node before it ends.
        thr.bStop = 1;
        pthread_cond_signal(&chn.stDet2MotCond);
        pthread_mutex_unlock(&chn.stDet2MotLock);
        consumer.join();
        EXPECT_EQ(seen, (std::vector<uint32_t>{10, 11, 12}));
    }
    EXPECT_EQ(chn.pstDet2MotHead, first) << "three nodes taken: the head went round";
    // Frees from the saved first node, the start of the list as it was allocated.
    EXPECT_EQ(QV_JFR_FreeDet2MotList(first, 3), 0u);
    pthread_mutex_destroy(&chn.stDet2MotLock);
    pthread_cond_destroy(&chn.stDet2MotCond);
}

} // namespace
