// IPS's recognition stage on a bare channel: creation and deletion, and the
// Rec thread on hand-built nodes put into a real Mot-to-Rec ring.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "qv_det_obj.h"
#include "qv_dfx.h"
#include "qv_ipc_control.h"
#include "qv_ips_alg.h"

using qvtest::LogCapture;

namespace
{

const ST_IPC_MEM_WORDS kWords = {"Mem_IPS", "Men_IPS", "QV_IPS_Mem_Yolo_Release", "Dfx_IPS"};
const auto kWait = std::chrono::seconds(30); // fail-safe only

uint8_t g_pixels[16];

// What one callback delivered.
struct Seen {
    uint32_t kind;
    uint32_t tp;
    void *out;
    uint8_t *img;
    std::string thread;
    std::vector<ST_IPC_RESULT_OBJ> objs;
};

// Result callback that records every call; with the gate closed the first
// call waits in the callback until the gate opens.
struct Calls {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Seen> seen;
    bool gated = false;
    bool entered = false;

    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return seen.size() >= n; });
    }
    bool wait_entered()
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return entered; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            gated = false;
        }
        cv.notify_all();
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    }
};

Calls *g_calls = nullptr;

int32_t record(void *, void *out, uint32_t kind, void *rec)
{
    const ST_IPC_RESULT *r = static_cast<const ST_IPC_RESULT *>(rec);
    Seen s{kind, r->tp, out, r->pucImageData, {}, {}};
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0)
        s.thread = name;
    for (uint32_t i = 0; i < r->ObjNum && i < QV_IPC_RESULT_MAX_OBJ; ++i)
        s.objs.push_back(r->astObj[i]);
    std::unique_lock<std::mutex> g(g_calls->lock);
    g_calls->entered = true;
    g_calls->cv.notify_all();
    g_calls->cv.wait_for(g, kWait, [] { return !g_calls->gated; });
    g_calls->seen.push_back(s);
    g_calls->cv.notify_all();
    return 0;
}

ST_IPC_BOX box(int32_t l, int32_t t, int32_t r, int32_t b)
{
    ST_IPC_BOX x = {};
    x.left = l;
    x.top = t;
    x.right = r;
    x.bottom = b;
    x.score = 0.9f;
    return x;
}

// A frame's tracks and target records, built on the heap.
struct Frame {
    std::unique_ptr<ST_MOT2REC> p{new ST_MOT2REC()};
    ST_MOT2REC &n = *p;
    explicit Frame(uint32_t bDet = 1)
    {
        std::memset(static_cast<void *>(p.get()), 0, sizeof(ST_MOT2REC));
        n.bDet = bDet;
    }
    // A track of the class with its own target record when detected: body
    // and face well inside the image.
    ST_JFR_TRACK &add(uint32_t cls, uint32_t id, uint32_t bEnd = 0, uint32_t bDetRect = 1)
    {
        const uint32_t k = n.uiTrackNum++;
        ST_JFR_TRACK &t = n.satTrackingList[k];
        t.enTrackType = cls;
        t.iTrackID = id;
        t.bEnd = bEnd;
        t.stTrackRect = ST_JFR_CORNERS{64, 51, 128, 256};
        t.stFaceRect = ST_JFR_CORNERS{80, 60, 100, 80};
        t.bFaceCheck = 1;
        t.bDetRect = bDetRect;
        t.bHasFace = bDetRect;
        if (bDetRect != 0 && k < QV_JFR_MAX_DET_BOX) {
            t.iDetIndex = k;
            ST_DL_DET_RES_BOX &r = n.astDetResBoxList[k];
            r.stMain = box(96, 50, 192, 250);
            r.stMain.uiClass = cls;
            r.stFace = box(120, 60, 150, 100);
            r.bFaceValid = 1;
            r.bHeadValid = 1;
            n.uiDetNum = k + 1;
        }
        return t;
    }
};

class IpsRec : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QV_IPC_HANDLE &c = chn_.c;
        pthread_mutex_init(&c.stDet2MotLock, nullptr);
        pthread_cond_init(&c.stDet2MotCond, nullptr);
        pthread_mutex_init(&c.stMot2RecLock, nullptr);
        pthread_cond_init(&c.stMot2RecCond, nullptr);
        pthread_mutex_init(&c.stDet2QaLock, nullptr);
        pthread_cond_init(&c.stDet2QaCond, nullptr);
        c.iServiceFd = 5;
        c.DetBufNum = 3;
        c.Det2MotNum = 6;
        c.Det2QaNum = 10;
        c.Mot2RecNum = 30;
        c.pFun = record;
        c.stChannelRecFxnlist = {QV_IPS_Rec_Create, QV_IPS_Rec_Process, QV_IPS_Rec_Del};
        g_calls = &calls_;
        src_.iWidth = ipctest::kSrcW;
        src_.iHeight = ipctest::kSrcH;
        src_.pucImageData = g_pixels;
    }
    void TearDown() override
    {
        QV_IPC_HANDLE &c = chn_.c;
        if (c.pRecHandle != nullptr)
            QV_IPS_Rec_Del(&c);
        if (c.pDfxHandle != nullptr)
            (void)QV_IPC_DfxDelete(&c, &kWords);
        (void)QV_IPC_MemRelease(&c, &kWords);
        pthread_mutex_destroy(&c.stDet2MotLock);
        pthread_cond_destroy(&c.stDet2MotCond);
        pthread_mutex_destroy(&c.stMot2RecLock);
        pthread_cond_destroy(&c.stMot2RecCond);
        pthread_mutex_destroy(&c.stDet2QaLock);
        pthread_cond_destroy(&c.stDet2QaCond);
        g_calls = nullptr;
    }
    // The Mot-to-Rec ring, the diagnostics and the stage.
    void start()
    {
        ASSERT_EQ(QV_IPC_MemCreate(&chn_.c, &kWords, QV_IPC_RING_MOT2REC), 0u);
        ASSERT_EQ(QV_IPC_DfxCreate(&chn_.c, &kWords, QV_IPC_DFX_FRAME_CNT), 0u);
        ASSERT_EQ(QV_IPS_Rec_Create(&chn_.c, "unused/"), 0u);
    }
    ST_IPS_REC_CTX *ctx()
    {
        return reinterpret_cast<ST_IPS_REC_CTX *>(chn_.c.pRecHandle);
    }
    // Puts the frame into the ring as the Mot thread would, with the frame's
    // diagnostics entry.
    void push(uint32_t index, const Frame &f, void *out)
    {
        QV_IPC_HANDLE *c = &chn_.c;
        ST_DFX_FRAME info = {};
        info.uiFrameIndex = index;
        info.pucImageData = src_.pucImageData;
        info.pUserArg = out;
        ST_DFX_FRAME *dfx = QV_DFX_AllocFrame(c->pDfxHandle, &info);
        ASSERT_NE(dfx, nullptr);
        pthread_mutex_lock(&c->stMot2RecLock);
        ST_MOT2REC *n = QV_JFR_GetMot2RecListTail(c);
        ASSERT_NE(n, nullptr);
        ST_MOT2REC *next = n->pstNext;
        std::memcpy(static_cast<void *>(n), &f.n, sizeof *n);
        n->pstNext = next;
        n->uiFrameIndex = index;
        n->DL_Src = src_;
        n->pstOutArgs = out;
        n->pstDfxFrame = dfx;
        n->bReady = 1;
        pthread_mutex_unlock(&c->stMot2RecLock);
        pthread_cond_signal(&c->stMot2RecCond);
    }
    // Statistics records in use; read after a callback, which orders it
    // after the Rec thread's writes.
    uint32_t used_records()
    {
        uint32_t n = 0;
        for (const ST_IPC_QA_FUSE &f : ctx()->stRec.stCom.astQaFuse)
            n += f.bUsed;
        return n;
    }
    bool record_of(uint32_t id)
    {
        for (const ST_IPC_QA_FUSE &f : ctx()->stRec.stCom.astQaFuse)
            if (f.bUsed != 0 && f.uiTrackID == id)
                return true;
        return false;
    }

    ipctest::Channel chn_{2};
    Calls calls_;
    ST_DL_IMAGE src_ = {};
};

// ---- creation and deletion ----

TEST_F(IpsRec, CreateStartsTheThreadAndDeleteUndoesIt)
{
    LogCapture cap;
    start();
    ST_IPS_REC_CTX *c = ctx();
    ASSERT_NE(c, nullptr);
    const ST_IPC_REC_COMMON &com = c->stRec.stCom;
    EXPECT_NE(com.pPedEval, nullptr);
    EXPECT_EQ(com.iMotWidth, QV_IPC_MOT_WIDTH);
    EXPECT_EQ(com.iMotHeight, QV_IPC_MOT_HEIGHT);
    EXPECT_EQ(com.iServiceFd, 5);
    EXPECT_EQ(com.enChannelType, 2u);
    EXPECT_EQ(com.pstVhdInfo, nullptr);
    EXPECT_NE(c->stRec.stThread.stThread.tid, 0u);
    EXPECT_TRUE(LogCapture::has("Rec_IPS C:0,Rec_Create."));
    // The thread waits on the empty ring; the delete ends it at once.
    QV_IPS_Rec_Del(&chn_.c);
    EXPECT_EQ(chn_.c.pRecHandle, nullptr);
    EXPECT_TRUE(LogCapture::has("Rec_IPS C:0,Rec_Del"));
    EXPECT_EQ(calls_.size(), 0u);
}

TEST_F(IpsRec, DeleteWithoutContext)
{
    struct Row {
        QV_IPC_HANDLE *chn;
        const char *line;
    } rows[] = {
        {nullptr, "Input Handle Ptr"},
        {&chn_.c, "Rec_IPS C:0,Rec_Del. pRec is null error"},
    };
    for (const Row &row : rows) {
        LogCapture cap;
        QV_IPS_Rec_Del(row.chn);
        EXPECT_TRUE(LogCapture::has(row.line)) << row.line;
    }
}

// Nodes that are ready when the delete comes are finished, their callbacks
// running during the delete; none comes after it.
TEST_F(IpsRec, DeleteFinishesReadyNodes)
{
    LogCapture cap;
    start();
    int o[3];
    calls_.gated = true;
    push(0, Frame(0), &o[0]);
    ASSERT_TRUE(calls_.wait_entered());
    push(1, Frame(0), &o[1]);
    push(2, Frame(0), &o[2]);
    std::thread del([&] { QV_IPS_Rec_Del(&chn_.c); });
    ASSERT_TRUE(LogCapture::wait_for("Rec_IPS C:0,Rec_Del"));
    calls_.open();
    del.join();
    EXPECT_EQ(chn_.c.pRecHandle, nullptr);
    ASSERT_EQ(calls_.size(), 3u);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(calls_.seen[f].out, &o[f]) << f;
}

// ---- the Rec thread ----

// Every node gives one snapshot record on the Rec thread with its out
// pointer and source image, frames without detection too, after its
// diagnostics entry was released. Running targets that are not persons give
// no object.
TEST_F(IpsRec, EveryNodeOneSnapshot)
{
    LogCapture cap;
    start();
    Frame withTargets;
    withTargets.add(QV_DET_CLASS_PERSON, 1);
    withTargets.add(QV_DET_CLASS_MOTOR_1, 2);
    withTargets.add(QV_DET_CLASS_NONMOTOR, 3);
    Frame noDetection(0);
    Frame nothingFound(1);
    const Frame *frames[] = {&withTargets, &noDetection, &nothingFound};
    int o[3];
    for (uint32_t f = 0; f < 3; ++f)
        push(f, *frames[f], &o[f]);
    ASSERT_TRUE(calls_.wait_for(3));
    QV_IPS_Rec_Del(&chn_.c);
    ST_DFX_LIST_COUNT count = {};
    ASSERT_EQ(QV_DFX_GetListCount(chn_.c.pDfxHandle, &count), 0u);
    EXPECT_EQ(count.uiInProcess, 0u);
    EXPECT_EQ(count.uiLost, 0u);
    ASSERT_EQ(calls_.size(), 3u);
    for (uint32_t f = 0; f < 3; ++f) {
        const Seen &s = calls_.seen[f];
        EXPECT_EQ(s.out, &o[f]) << f;
        EXPECT_EQ(s.kind, QV_IPC_RESULT_KIND_NORMAL) << f;
        EXPECT_EQ(s.tp, QV_IPC_RESULT_TP_SNAP) << f;
        EXPECT_EQ(s.img, g_pixels) << f;
        EXPECT_EQ(s.thread, "IPS_Rec_C_0") << f;
        EXPECT_TRUE(LogCapture::has("Rec_IPS C:0,F:" + std::to_string(f) + " callbacktime[")) << f;
    }
    ASSERT_EQ(calls_.seen[0].objs.size(), 1u) << "only the person";
    EXPECT_EQ(calls_.seen[0].objs[0].iTrackID, 1);
    EXPECT_EQ(calls_.seen[0].objs[0].ObjType, QV_IPC_OBJ_PERSON);
    EXPECT_TRUE(calls_.seen[1].objs.empty());
    EXPECT_TRUE(calls_.seen[2].objs.empty());
    // Only the frame with targets asks for quality results; with no quality
    // stage there are none and the frame goes on.
    EXPECT_EQ(LogCapture::count("QV_IPS_RecAggreResult. error: 0x"), 1u);
    EXPECT_TRUE(
        LogCapture::has("Rec_IPS C:0,F:0 TrackNum: 3 bDet:1 iDetNum:3. QV_IPS_RecAggreResult. error: 0x"));
}

struct PersonRow {
    const char *what;
    uint32_t bSynth;   // body of the target record made up from the head
    uint32_t bDetRect; // detected this frame
    uint32_t pedValid;
    bool evaluated; // the person quality is its evaluation score, else none
};

// A person track with a face gives one person object with its face; the
// body counts only when the detector saw it.
TEST_F(IpsRec, PersonObjects)
{
    const PersonRow rows[] = {
        {"detected body", 0, 1, 1, true},
        {"body made up from the head", 1, 1, 0, false},
        {"only predicted this frame", 0, 0, 0, false},
    };
    start();
    uint32_t frame = 0;
    for (const PersonRow &row : rows) {
        SCOPED_TRACE(row.what);
        Frame f;
        f.add(QV_DET_CLASS_PERSON, 10 + frame, 0, row.bDetRect);
        f.n.astDetResBoxList[0].bSynth = row.bSynth;
        int out;
        push(frame, f, &out);
        ASSERT_TRUE(calls_.wait_for(frame + 1));
        const Seen s = calls_.seen[frame];
        ++frame;
        ASSERT_EQ(s.objs.size(), 1u);
        const ST_IPC_RESULT_OBJ &o = s.objs[0];
        const ST_IPC_RESULT_PED &p = o.unAttr.stPed;
        EXPECT_EQ(o.iTrackID, 10 + frame - 1);
        EXPECT_EQ(o.ObjType, QV_IPC_OBJ_PERSON);
        EXPECT_EQ(o.bValid, 1u);
        EXPECT_EQ(o.bDetRect, row.bDetRect);
        EXPECT_EQ(o.bEnd, 0u);
        EXPECT_EQ(p.bHasFace, row.bDetRect);
        // (80, 60)-(100, 80) of 640 x 512 in 1920 x 1080.
        EXPECT_EQ(p.FaceRect.x, 240);
        EXPECT_EQ(p.FaceRect.y, 126);
        EXPECT_EQ(p.FaceRect.w, 61);
        EXPECT_EQ(p.FaceRect.h, 43);
        EXPECT_EQ(p.bPedValid, row.pedValid);
        if (row.evaluated) {
            EXPECT_GT(p.PedScore, 1.0);
            EXPECT_FLOAT_EQ(p.fPedKpsScore, static_cast<float>(p.PedScore) / 100.0f);
        } else {
            EXPECT_EQ(p.PedScore, 0.0) << "no person quality";
        }
        if (row.bDetRect == 0) {
            EXPECT_EQ(p.bFaceValid, 0u);
        }
    }
}

// An ended person is judged from its statistics and then forgotten; an ended
// track that found no room in the result loses its statistics all the same.
TEST_F(IpsRec, FinishedTracksLoseTheirStatistics)
{
    LogCapture cap;
    start();
    int out[4];
    Frame first;
    first.add(QV_DET_CLASS_PERSON, 7);
    first.add(QV_DET_CLASS_PERSON, 8);
    push(0, first, &out[0]);
    ASSERT_TRUE(calls_.wait_for(1));
    EXPECT_TRUE(record_of(7));
    EXPECT_TRUE(record_of(8));

    Frame ended;
    ended.add(QV_DET_CLASS_PERSON, 7, 1);
    push(1, ended, &out[1]);
    ASSERT_TRUE(calls_.wait_for(2));
    ASSERT_EQ(calls_.seen[1].objs.size(), 1u);
    EXPECT_EQ(calls_.seen[1].objs[0].bEnd, 1u);
    EXPECT_FALSE(LogCapture::has("QV_IPC_FindQaFuse ID:7 error")) << "judged without its statistics";
    EXPECT_TRUE(
        LogCapture::has("Rec_IPS C:0,***** bEnd =1 ***** iTrackID=7 enTrackType=1 Rect=[240 126 301 169]"));
    EXPECT_FALSE(record_of(7));

    // Thirty running persons fill the result before track 8 ends.
    Frame full;
    for (uint32_t i = 0; i < QV_IPC_RESULT_MAX_OBJ; ++i)
        full.add(QV_DET_CLASS_PERSON, 100 + i);
    full.add(QV_DET_CLASS_PERSON, 8, 1);
    push(2, full, &out[2]);
    ASSERT_TRUE(calls_.wait_for(3));
    EXPECT_EQ(calls_.seen[2].objs.size(), static_cast<size_t>(QV_IPC_RESULT_MAX_OBJ));
    EXPECT_FALSE(record_of(8));
    EXPECT_EQ(used_records(), static_cast<uint32_t>(QV_IPC_RESULT_MAX_OBJ));
}

// Channel control's clear request releases every person's statistics
// before the Rec thread takes its next node.
TEST_F(IpsRec, ClearRequestAppliesBeforeTheNextNode)
{
    start();
    int out[3];
    Frame three;
    for (uint32_t id = 1; id <= 3; ++id)
        three.add(QV_DET_CLASS_PERSON, id);
    push(0, three, &out[0]);
    ASSERT_TRUE(calls_.wait_for(1));
    EXPECT_EQ(used_records(), 3u);
    // Without a request the records stay.
    push(1, Frame(0), &out[1]);
    ASSERT_TRUE(calls_.wait_for(2));
    EXPECT_EQ(used_records(), 3u);

    QV_IPC_RecClearObj(&chn_.c, 1, 0);
    Frame one;
    one.add(QV_DET_CLASS_PERSON, 1);
    push(2, one, &out[2]);
    ASSERT_TRUE(calls_.wait_for(3));
    EXPECT_EQ(used_records(), 1u) << "cleared before the node, not after";
    EXPECT_TRUE(record_of(1));
}

} // namespace
