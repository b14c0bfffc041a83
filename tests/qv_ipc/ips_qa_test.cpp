// IPS's quality stage, called directly on hand-built channels with the
// Det-to-Qa ring of the memory stage and scripted quality models.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "det_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "plat_test.h"
#include "qv_dfx.h"
#include "qv_ipc_global.h"
#include "qv_ipc_phf.h"
#include "qv_ips_alg.h"

using qvtest::LogCapture;

namespace
{

// Exercises the quality stage alone: a hand-built channel gets the Det-to-Qa ring, frames are put
// into it as the detection stage would, and the stage's thread takes them to scripted models.
// QaChannel owns the channel, its locks and its rings, while IpsQa checks that no model or media
// memory outlives a test. A test writes the models, creates the stage, sends a frame and waits for
// the thread. Results appear later than that, so tests also wait for log lines and delete the
// stage before they read final pass counts. Model outputs are scripted in fixed point through fx,
// which rounds non-negative values to the nearest step.
int32_t fx(double v)
{
    return static_cast<int32_t>(v * hwk::kOne + 0.5);
}

// These indices order kNames, the keys and the runs column of the table. The stage's mask uses
// another order: is-face is bit 2 and person key points bit 1, so a mask has to be translated
// before it is compared by index.
enum { kFaceKps = 0, kIsFace = 1, kPedKps = 2, kIsPed = 3, kModels = 4 };
const char *const kNames[kModels] = {"ga.wk", "gt.wk", "qk.wk", "jq.wk"};

// The four quality models under the names the stage opens, but skip.
void write_qa_models(dettest::ModelDir &dir, const std::string &skip, uint32_t *keys)
{
    // The key-point models give constant non-zero outputs. The two classifiers give fixed scores
    // with a clear first place, 0.7 against 0.2 and 0.9 against 0.06 and 0.04.
    hwk::Builder fk;
    fk.Segment()
        .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
        .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(hwk::kOne / 4));
    hwk::Builder ft;
    ft.Segment()
        .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
        .Dst(hwk::kTypeS32, 2, 1, 1, "tyre", hwk::Gen::Dense(hwk::kSelCycle, {{fx(0.7), fx(0.2)}}));
    hwk::Builder pk;
    pk.Segment()
        .Src(hwk::kTypeYuv420, 80, 180, 3, "data")
        .Dst(hwk::kTypeS32, 4, 4, 3, "hm", hwk::Gen::Const(hwk::kOne / 4));
    hwk::Builder ip;
    ip.Segment()
        .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
        .Dst(hwk::kTypeS32, 3, 1, 1, "cls", hwk::Gen::Dense(hwk::kSelCycle, {{fx(0.9), fx(0.06), fx(0.04)}}));
    // The order must follow the enum, since the same index picks the builder, the file name and
    // the key.
    const hwk::Builder *models[kModels] = {&fk, &ft, &pk, &ip};
    for (int i = 0; i < kModels; ++i) {
        // A skipped model gets no file and its key is left as the caller set it, which is why
        // callers start with zeroed keys. An empty skip matches no name, so all four are written.
        if (skip != kNames[i])
            dir.Write(*models[i], kNames[i], &keys[i]);
    }
}

// A detected person (detection pixels) with a face near its top.
void set_box(ST_IPC_BOX *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t cls)
{
    b->left = x1;
    b->top = y1;
    b->right = x2;
    b->bottom = y2;
    b->score = 0.9f;
    b->uiClass = cls;
}

ST_DL_DET_RES_BOX person(int32_t x1)
{
    ST_DL_DET_RES_BOX r = {};
    // With x1 = 200 the body spans 200 to 240 by 100 to 300 and the face 205 to 230 by 110 to 140,
    // so the face lies inside the body.
    set_box(&r.stMain, x1, 100, x1 + 40, 300, QV_DET_CLASS_PERSON);
    set_box(&r.stFace, x1 + 5, 110, x1 + 30, 140, 13);
    // Marks the face box as present; the frame then carries one face and one person to assess.
    r.bFaceValid = 1;
    return r;
}

// The QA module's leave count from the diagnostics print.
int32_t qa_leaves(QV_DFX_HANDLE *dfx)
{
    // Drops what was captured before, so only the statistics print is searched. Checks on earlier
    // log lines therefore have to come before this call.
    LogCapture::clear();
    const uint32_t flag = 1;
    EXPECT_EQ(QV_DFX_GetStatic(dfx, &flag), 0u);
    const std::vector<std::string> lines = LogCapture::all();
    // The count stands on the line after the heading, so the loop stops one short of the end and
    // can always look at i + 1.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].find("# QA #") == std::string::npos)
            continue;
        const size_t at = lines[i + 1].find("cnt[");
        // Skips the four characters of the marker and lets stoi stop at the first character that
        // is not a digit.
        if (at != std::string::npos)
            return std::stoi(lines[i + 1].substr(at + 4));
    }
    // The test is marked as failed here, and -1 cannot be mistaken for a real count.
    ADD_FAILURE() << "no QA statistics";
    return -1;
}

const ST_IPC_DET_SEND_CFG kSend = {"Det_T", "Det_T", 0x8000017u, 0x8000016u, 0x8050003u, 0, nullptr};

// A bare channel of one IPS type with the memory and diagnostics stages.
class QaChannel
{
  public:
    QaChannel(uint32_t type, uint32_t model, const ST_DL_IMAGE &src) : src_(src)
    {
        ST_IPC_ABILITY ab = {};
        ST_IPC_CREATE_PARAM p = {};
        p.iWidth = ipctest::kSrcW;
        p.iHeight = ipctest::kSrcH;
        p.enChannelType = type;
        p.ModelType = model;
        // The ability supplies the detection size, the ring lengths and the detection cycle of the
        // type. They are copied into the channel by hand below, before the memory stage runs.
        EXPECT_EQ(QV_IPS_GetAbility(&ab, &p), 0u);
        c.enChannelType = type;
        c.ModelType = model;
        c.iDetWidth = ab.iDetWidth;
        c.iDetHeight = ab.iDetHeight;
        // The defaults depend on the detection size, so this comes after the ability query. Tests
        // that need another cycle change stAlgCfg between this constructor and the creation of the
        // stage.
        QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, ab.iDetWidth, ab.iDetHeight);
        // the crowd type's face limits, which control derives
        c.stAlgCfg.iMinFaceUpper = c.stAlgCfg.iMinFaceLower = c.stAlgCfg.iMinFace;
        c.stAlgCfg.iMaxFaceUpper = c.stAlgCfg.iMaxFaceLower = c.stAlgCfg.iMaxFace;
        c.DetBufNum = ab.DetBufNum;
        c.Det2MotNum = ab.Det2MotNum;
        c.Det2QaNum = ab.Det2QaNum;
        c.Mot2RecNum = ab.Mot2RecNum;
        c.uiDetCycle = ab.uiDetCycle;
        c.uiDetCycleDefault = ab.uiDetCycle;
        c.stChannelQaFxnlist = {QV_IPS_Qa_Create, QV_IPS_Qa_Process, QV_IPS_Qa_Del};
        // A callback that does nothing and reports success, so the channel has a valid function
        // pointer although these tests do not look at its results.
        c.pFun = [](void *, void *, uint32_t, void *) -> int32_t { return 0; };
        pthread_mutex_init(&c.stDet2MotLock, nullptr);
        pthread_cond_init(&c.stDet2MotCond, nullptr);
        pthread_mutex_init(&c.stDet2QaLock, nullptr);
        pthread_cond_init(&c.stDet2QaCond, nullptr);
        pthread_mutex_init(&c.stMot2RecLock, nullptr);
        pthread_cond_init(&c.stMot2RecCond, nullptr);
        // Type 3 is built without the memory stage, so it has no Det-to-Qa ring and send is not
        // for it. The diagnostics below are created for each type.
        if (type != 3) {
            EXPECT_EQ(QV_IPS_Mem_Yolo_Create(&c), 0u);
            EXPECT_NE(c.pstDet2QaHead, nullptr);
        }
        EXPECT_EQ(QV_IPS_Dfx_Create(&c), 0u);
    }
    ~QaChannel()
    {
        // The order matters: the stage's thread waits on the ring and its lock, so the stage is
        // deleted before the ring is released and the locks are destroyed. Tests that have already
        // deleted it leave a null handle.
        if (c.pQaHandle != nullptr)
            QV_IPS_Qa_Del(&c);
        (void)QV_IPS_Mem_Yolo_Release(&c);
        (void)QV_IPS_Dfx_Del(&c);
        pthread_mutex_destroy(&c.stDet2MotLock);
        pthread_cond_destroy(&c.stDet2MotCond);
        pthread_mutex_destroy(&c.stDet2QaLock);
        pthread_cond_destroy(&c.stDet2QaCond);
        pthread_mutex_destroy(&c.stMot2RecLock);
        pthread_cond_destroy(&c.stMot2RecCond);
    }
    // A copy would duplicate locks in use, and its reference c would need a channel of its own, so
    // copying is ruled out.
    QaChannel(const QaChannel &) = delete;
    QaChannel &operator=(const QaChannel &) = delete;

    // Frame f into the Det-to-Qa ring as the detection stage sends it.
    uint32_t send(uint32_t f, uint32_t bDet, const std::vector<ST_DL_DET_RES_BOX> &boxes, bool badSrc = false)
    {
        // The buffer is a local of this call, zeroed at first, with only the source image and the
        // detection size filled in.
        std::unique_ptr<ST_DET_BUFFER> buf(new ST_DET_BUFFER());
        buf->stFrame.DL_Src = src_;
        // The send itself still succeeds with a zero width; the error shows up later, when the
        // thread submits the frame for assessment.
        if (badSrc)
            buf->stFrame.DL_Src.iWidth = 0;
        buf->stFrame.DL_Det.iWidth = c.iDetWidth;
        buf->stFrame.DL_Det.iHeight = c.iDetHeight;
        return QV_IPC_DetSendQa(&c, buf.get(), bDet, f, static_cast<uint32_t>(boxes.size()), boxes.data(),
                                nullptr, &kSend);
    }

    // Waits until the Qa thread is done with frame f; false after 10 s.
    bool wait_done(uint32_t f)
    {
        QV_QA_HANDLE *qa = c.pQaHandle;
        timespec until = {};
        // An absolute deadline on the clock that condition variables use by default. It is
        // computed once, so repeated wake-ups do not extend the ten seconds.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 10;
        pthread_mutex_lock(&c.stDet2QaLock);
        bool done = false;
        for (;;) {
            // bDoneAny tells a fresh stage from one that has finished something. The test is for
            // equality: after frame 0 uiDoneNext is 1, and once frame 1 is done a wait for frame 0
            // no longer succeeds, so wait for a frame before sending the next.
            done = qa->bDoneAny == 1 && qa->uiDoneNext == f + 1;
            if (done || pthread_cond_timedwait(&qa->stDoneCond, &c.stDet2QaLock, &until) == ETIMEDOUT)
                break;
        }
        // Looks once more while still holding the lock, so a frame finished just as the wait timed
        // out counts as done.
        done = qa->bDoneAny == 1 && qa->uiDoneNext == f + 1;
        pthread_mutex_unlock(&c.stDet2QaLock);
        return done;
    }

    ipctest::Channel chn;
    // A short name for the channel inside chn. It has to be declared after chn, because members
    // are initialised in order of declaration.
    QV_IPC_HANDLE &c = chn.c;

  private:
    ST_DL_IMAGE src_;
};

class IpsQa : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        PLAT_TEST_ZapuReset();
        // Both baselines are read after the library is up and the model counters are reset.
        // TearDown compares with them after the test's QaChannel has been destroyed, so what
        // remains was left behind by the stage.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
    }

    void TearDown() override
    {
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        PLAT_TEST_ZapuReset();
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
    }

    std::string text_;
    void *global_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    mdltest::Yuv src_{1920, 1080, 1920, true};
};

// Crop buffers of the quality parts, named by their allocating routines:
// nodes x batch x crop size.
uint64_t face_crop_bytes()
{
    return PLAT_TEST_CmbLiveBytes("QV_QA_FaceCreateNode");
}
uint64_t ped_crop_bytes()
{
    return PLAT_TEST_CmbLiveBytes("alloc_crops");
}

// Per type: the models opened (mask), the crop buffers (batches and node
// count) and the models one frame with a person and its face runs.
TEST_F(IpsQa, EachTypeOpensAndRunsItsModels)
{
    // model is the channel's ModelType. mask is the expected set of opened models and runs the
    // ones that make a pass. They can differ: type 4 with cycle 4 opens person key points, mask 3,
    // but runs the face key points alone.
    struct Row {
        const char *what;
        uint32_t type, model;
        bool traditional;
        uint32_t detCycle; // the configuration's DetCycle, 0: the default 3
        uint32_t mask, faceBatch, pedBatch, nodes;
        bool runs[kModels];
    };
    const Row rows[] = {
        {"type 2", 2, 0, false, 0, 15, 16, 8, 8, {true, true, true, true}},
        {"type 2, ModelType 3", 2, 3, false, 0, 13, 16, 8, 8, {true, true, false, true}},
        {"type 2, traditional", 2, 0, true, 0, 13, 16, 8, 8, {true, true, false, true}},
        {"type 2, cycle 3", 2, 0, false, 3, 15, 16, 8, 8, {true, true, true, true}},
        {"type 2, cycle 4: persons to is-person only",
         2,
         0,
         false,
         4,
         15,
         16,
         8,
         8,
         {true, true, false, true}},
        {"type 4", 4, 0, false, 0, 3, 16, 8, 8, {true, false, true, false}},
        {"type 4, cycle 4: no person model left", 4, 0, false, 4, 3, 16, 8, 8, {true, false, false, false}},
        {"type 10", 10, 0, false, 0, 13, 5, 5, 2, {true, true, false, true}},
        {"type 10, cycle 4", 10, 0, false, 4, 13, 5, 5, 2, {true, true, false, true}},
        {"type 16", 16, 0, false, 0, 5, 16, 8, 8, {true, true, false, false}},
    };
    dettest::ModelDir dir;
    uint32_t keys[kModels] = {};
    write_qa_models(dir, "", keys);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Built before the channel and destroyed after it, so the setting holds from the channel's
        // creation to its end. Rows that do not ask for it get a null pointer.
        std::unique_ptr<ipctest::Traditional> trad(r.traditional ? new ipctest::Traditional() : nullptr);
        QaChannel q(r.type, r.model, src_.image());
        q.c.stAlgCfg.DetCycle = r.detCycle;
        uint32_t loads[kModels], passes[kModels];
        // The rows share one set of model files, so the counters keep growing from row to row and
        // each row is judged by the difference.
        for (int m = 0; m < kModels; ++m) {
            loads[m] = PLAT_TEST_ZapuLoadCount(keys[m]);
            passes[m] = PLAT_TEST_ZapuPassCount(keys[m]);
        }
        LogCapture cap(5);
        ASSERT_EQ(QV_IPS_Qa_Create(&q.c, dir.Path("").c_str()), 0u);
        ASSERT_NE(q.c.pQaHandle, nullptr);
        EXPECT_EQ(q.c.pQaHandle->usrMask, r.mask);
        EXPECT_EQ(q.c.pQaHandle->uHandle.pAlg->usrMask, r.mask);
        EXPECT_TRUE(LogCapture::has("Qa_IPS C:0, QV_IPS_Qa_Create success. "));
        // Puts the mask bits into the order of the enum. Mask 13 is 1 + 4 + 8, so all but the
        // person key points are opened.
        const bool opens[kModels] = {(r.mask & 1) != 0, (r.mask & 4) != 0, (r.mask & 2) != 0,
                                     (r.mask & 8) != 0};
        for (int m = 0; m < kModels; ++m)
            EXPECT_EQ(PLAT_TEST_ZapuLoadCount(keys[m]) - loads[m], opens[m] ? 1u : 0u) << kNames[m];
        // For type 2 this is 8 nodes of 16 crops, 128 in all; type 10 has 2 nodes of 5, so 10
        // crops.
        EXPECT_EQ(face_crop_bytes(), uint64_t{r.nodes} * r.faceBatch * QV_QA_FACE_CROP_SIZE);
        // Each person slot holds one crop for every person model that was opened, so with mask 13
        // only the is-person crop is counted. What is opened decides, not what runs.
        const uint64_t pedSlice =
            (opens[kPedKps] ? QV_QA_PED_KPS_CROP_SIZE : 0) + (opens[kIsPed] ? QV_QA_PED_IS_CROP_SIZE : 0);
        EXPECT_EQ(ped_crop_bytes(), uint64_t{r.nodes} * r.pedBatch * pedSlice);

        ASSERT_EQ(q.send(0, 1, {person(200)}), 0u);
        // The thread being done with the frame means only that it has been handed over; the
        // assessments finish later, hence the waits for the log lines that follow.
        ASSERT_TRUE(q.wait_done(0));
        ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 0 uiFaceNum 1 kpsFace"));
        // Type 16 and type 4 with cycle 4 run no person model, so for them there is no person
        // result to wait for.
        if (r.runs[kPedKps] || r.runs[kIsPed]) {
            ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 0 uiPedNum 1 kpsPed"));
        }
        // Deleting waits for a pass under way: the counts are final.
        QV_IPS_Qa_Del(&q.c);
        EXPECT_EQ(q.c.pQaHandle, nullptr);
        for (int m = 0; m < kModels; ++m)
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(keys[m]) - passes[m], r.runs[m] ? 1u : 0u) << kNames[m];
    }
}

TEST_F(IpsQa, CreateFailuresAndThePictureType)
{
    {
        SCOPED_TRACE("no face key-point model");
        dettest::ModelDir dir;
        uint32_t keys[kModels] = {};
        write_qa_models(dir, "ga.wk", keys);
        QaChannel q(2, 0, src_.image());
        LogCapture cap(4);
        // With one model missing, creation has to fail as a whole. The checks below expect a null
        // handle, no model still loaded and no crop buffers.
        const uint32_t ret = QV_IPS_Qa_Create(&q.c, dir.Path("").c_str());
        EXPECT_NE(ret, 0u);
        // The log prints the code as a signed number, so the value is cast before it is turned
        // into text; a code with the top bit set appears negative there.
        EXPECT_TRUE(
            LogCapture::has("Qa_IPS C:0,QV_QA_Create err " + std::to_string(static_cast<int32_t>(ret))));
        EXPECT_EQ(q.c.pQaHandle, nullptr);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(face_crop_bytes() + ped_crop_bytes(), 0u);
        // Deleting a stage that was never created must be harmless and only log the null handle.
        QV_IPS_Qa_Del(&q.c);
        EXPECT_TRUE(LogCapture::has("Input Handle Ptr"));
    }
    {
        SCOPED_TRACE("type 3");
        dettest::ModelDir dir;
        uint32_t keys[kModels] = {};
        write_qa_models(dir, "", keys);
        QaChannel q(3, 0, src_.image());
        // For the picture type the stage has nothing to do: it reports success, loads none of the
        // models and leaves the handle null.
        EXPECT_EQ(QV_IPS_Qa_Create(&q.c, dir.Path("").c_str()), 0u);
        EXPECT_EQ(q.c.pQaHandle, nullptr);
        for (int m = 0; m < kModels; ++m)
            EXPECT_EQ(PLAT_TEST_ZapuLoadCount(keys[m]), 0u) << kNames[m];
        // The picture type's own quality context is not this stage's to delete.
        QV_QA_HANDLE own = {};
        q.c.pQaHandle = &own;
        LogCapture cap(5);
        QV_IPS_Qa_Del(&q.c);
        EXPECT_EQ(q.c.pQaHandle, &own);
        EXPECT_FALSE(LogCapture::has("Qa_Del"));
        // own goes out of scope before q does, so the pointer is cleared here to keep the
        // channel's destructor from seeing a dead object.
        q.c.pQaHandle = nullptr;
    }
}

// Frame 0 is no detection frame, frame 1 has no targets, frame 2's
// submission fails on its source image, frame 3 is assessed.
TEST_F(IpsQa, ThreadSubmitsDetectionFramesWithTargetsOnly)
{
    dettest::ModelDir dir;
    uint32_t keys[kModels] = {};
    write_qa_models(dir, "", keys);
    QaChannel q(2, 0, src_.image());
    LogCapture cap(5);
    ASSERT_EQ(QV_IPS_Qa_Create(&q.c, dir.Path("").c_str()), 0u);
    struct Node {
        uint32_t bDet;
        std::vector<ST_DL_DET_RES_BOX> boxes;
        bool badSrc;
    };
    // The index is the frame number. Frames 0 and 3 carry the same person and differ only in the
    // detection flag, so the flag alone explains why frame 0 is not assessed.
    const Node nodes[] = {
        {0, {person(200)}, false}, {1, {}, false}, {1, {person(200)}, true}, {1, {person(200)}, false}};
    for (uint32_t f = 0; f < 4; ++f) {
        ASSERT_EQ(q.send(f, nodes[f].bDet, nodes[f].boxes, nodes[f].badSrc), 0u);
        // Done with every node, submitted or not.
        ASSERT_TRUE(q.wait_done(f)) << "frame " << f;
    }
    // Both results of the last frame are awaited first, so the checks below that a message is
    // absent look at a log that already covers all four frames.
    ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 3 uiFaceNum 1 kpsFace"));
    ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 3 uiPedNum 1 kpsPed"));
    // The stage logs the code in decimal, so 0x8040001 is looked for as 134479873.
    EXPECT_TRUE(LogCapture::has("Qa_IPS C:0,F:2,QV_QA_Process Err " + std::to_string(0x8040001)));
    EXPECT_TRUE(LogCapture::has("Qa_IPS C:0,F:3,iDetNum:1,alltime["));
    EXPECT_FALSE(LogCapture::has("Qa_IPS C:0,F:2,iDetNum"));
    // Empty submissions would leave empty records.
    EXPECT_EQ(LogCapture::count("no face. just return"), 0u);
    EXPECT_EQ(LogCapture::count("no ped. just return"), 0u);

    char name[32] = {};
    // The name is read while the thread is still running, so this has to stay ahead of the
    // deletion.
    ASSERT_EQ(pthread_getname_np(q.c.pQaHandle->stThread.stThread.tid, name, sizeof name), 0);
    EXPECT_STREQ(name, "IPS_Qa_C_0");
    QV_IPS_Qa_Del(&q.c);
    for (int m = 0; m < kModels; ++m)
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(keys[m]), 1u) << kNames[m] << ": frame 3 alone";
    // The failed submission does not leave the module.
    EXPECT_EQ(qa_leaves(q.c.pDfxHandle), 3);
}

} // namespace
