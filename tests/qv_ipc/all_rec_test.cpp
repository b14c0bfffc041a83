// ALL's recognition stage on scripted recognisers: creation and deletion,
// the key images of one target, and the Rec thread on nodes put into a real
// Mot-to-Rec ring.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "iss_test_util.h"
#include "ke_mpi_zapu.h"
#include "log_capture.h"
#include "qv_all_alg.h"
#include "qv_det_obj.h"
#include "qv_ipc_control.h"
#include "qv_ipc_global.h"
#include "qv_mdl_zapu.h"
#include "qv_rec_lpr_com.h"
#include "rec_fixture.h"
#include "vtr_models.h"

using isstest::Recorder;
using isstest::Seen;
using qvtest::LogCapture;

namespace
{

// AllChannel sets this on the channel, and a successful create must hand it on unchanged to the
// stage's common part.
const uint32_t kAllFlags = 0x703;
const uint32_t kNoFile = QV_MDL_ZAPU_ERR_FILE;
const ST_IPC_MEM_WORDS kWords = {"Mem_PV", "Men_PV", "QV_ALL_Mem_Yolo_Release", "Dfx_PV"};
// CreateTable and write_models loop over this list. A name added here also needs a branch in
// write_model, or no file appears for it.
const std::vector<std::string> kModels = {"wus.wk", "mqe.wk", "mqs.wk", "mqm.wk"};

// Picks the scripted model's shape from the file name, so that the stage finds input and output
// sizes it accepts. An unknown name falls through every branch and writes nothing, without an
// error.
void write_model(rectest::ModelDir &dir, const std::string &name)
{
    using rectest::DetectorModel;
    using rectest::VectorModel;
    if (name == "wus.wk")
        dir.Write(vtrtest::ScoreModel(vtrtest::kVtrWidths, {vtrtest::Scores{}}), name);
    else if (name == "mqe.wk")
        dir.Write(
            DetectorModel(QV_LPD_IN_W, QV_LPD_IN_H, 27, 27, QV_REC_LPD_ANCHORS * QV_REC_LPD_PLANES, {{}}),
            name);
    else if (name == "mqs.wk")
        dir.Write(VectorModel(QV_LPR_IN_W, QV_LPR_IN_H, rectest::PlateNodeWidths(), {{}}), name);
    else if (name == "mqm.wk")
        dir.Write(VectorModel(QV_LPR_IN_W, QV_LPR_IN_H, {QV_LPR_KPS_NUM}, {{}}), name);
}

// A file under a model's name that is no model.
void write_garbage(const rectest::ModelDir &dir, const std::string &name)
{
    FILE *f = fopen(dir.Path(name).c_str(), "wb");
    // A failed open ends this helper, not the test that called it.
    ASSERT_NE(f, nullptr);
    fputs("not a model", f);
    fclose(f);
}

// The handle is null again after a delete, so a caller may use the result only between create and
// delete.
ST_ALL_REC_CTX *rec_ctx(QV_IPC_HANDLE *chn)
{
    return reinterpret_cast<ST_ALL_REC_CTX *>(chn->pRecHandle);
}

// The library state the stage reads: the model service and the run mode.
class Global
{
  public:
    // The handle in force is saved in prev_ before g_ is installed, so the destructor can put it
    // back. All fields of g_ but the two set here stay zero.
    Global(QV_MDL_HANDLE svc, int32_t runMode) : prev_(QV_IPC_GetGlobalHandle())
    {
        g_.pMdlHandle = svc;
        g_.stInitParam.run_mode = runMode;
        QV_IPC_SetGlobalHandle(&g_);
    }
    ~Global()
    {
        QV_IPC_SetGlobalHandle(prev_);
    }
    // The library holds the address of g_ while this object lives. A copy would have a g_ of its
    // own that was never installed, and its destructor would restore prev_ a second time.
    Global(const Global &) = delete;
    Global &operator=(const Global &) = delete;

  private:
    QV_IPC_GLOBAL_HANDLE g_ = {};
    QV_IPC_GLOBAL_HANDLE *prev_;
};

// A type 0 channel with ALL's enable bits, its rings' locks and the Rec slot.
struct AllChannel : ipctest::Channel {
    // The locks and conditions belong to the channel, not to the rings made later: push() takes
    // stMot2RecLock, and the Rec thread is woken through stMot2RecCond.
    AllChannel() : ipctest::Channel(0)
    {
        pthread_mutex_init(&c.stDet2MotLock, nullptr);
        pthread_cond_init(&c.stDet2MotCond, nullptr);
        pthread_mutex_init(&c.stMot2RecLock, nullptr);
        pthread_cond_init(&c.stMot2RecCond, nullptr);
        pthread_mutex_init(&c.stDet2QaLock, nullptr);
        pthread_cond_init(&c.stDet2QaCond, nullptr);
        c.enableFlag = kAllFlags;
        c.DetBufNum = 2;
        c.Det2MotNum = 10;
        c.Det2QaNum = 10;
        c.Mot2RecNum = 30;
        // The tests here call create and delete directly instead of going through this list.
        c.stChannelRecFxnlist = {QV_ALL_Rec_Create, QV_ALL_Rec_Process, QV_ALL_Rec_Del};
    }
    // The Rec thread must have ended by now, as a mutex or condition may not be destroyed while in
    // use. AllRec::Release sees to that by deleting the context first.
    ~AllChannel()
    {
        pthread_mutex_destroy(&c.stDet2MotLock);
        pthread_cond_destroy(&c.stDet2MotCond);
        pthread_mutex_destroy(&c.stMot2RecLock);
        pthread_cond_destroy(&c.stMot2RecCond);
        pthread_mutex_destroy(&c.stDet2QaLock);
        pthread_cond_destroy(&c.stDet2QaCond);
    }
};

class AllRec : public rectest::RecTest
{
  protected:
    void SetUp() override
    {
        rectest::RecTest::SetUp();
        path_ = dir_.Path("");
    }
    void Release() override
    {
        // A test may have deleted the context itself, as EveryNodeOneSnapshot does, and a delete
        // without one logs an error. The context goes before global_, because it was created on
        // the model service that global_ provides.
        if (chn_.c.pRecHandle != nullptr)
            QV_ALL_Rec_Del(&chn_.c);
        global_.reset();
    }
    void run_mode(int32_t mode)
    {
        // The old Global must be gone before the new one is built. With a plain assignment the new
        // one would save the old one's g_ as the previous handle, and the old destructor would
        // then put the earlier handle back over the new one.
        global_.reset();
        global_ = std::make_unique<Global>(svc(), mode);
    }
    // Without an argument all four models are written.
    void write_models(const std::vector<std::string> &skip = {})
    {
        for (const std::string &m : kModels)
            if (std::find(skip.begin(), skip.end(), m) == skip.end())
                write_model(dir_, m);
    }

    AllChannel chn_;
    std::string path_;
    std::unique_ptr<Global> global_;
};

// ---- creation ----

struct CreateRow {
    // One create: the run mode, model type and files it meets, then the results expected of it.
    // The fields lpk and crops are checked only when code is 0.
    const char *what;
    int32_t runMode;
    uint32_t modelType;
    std::vector<std::string> skip;
    bool brokenLpk; // "mqm.wk" present but no model
    uint32_t code;
    bool lpk;       // the key-point model is open
    uint32_t crops; // vehicle-type crops per object
};

TEST_F(AllRec, CreateTable)
{
    // The first three rows each lack one required model and fail with the file error. The
    // key-point model is optional: with ModelType 2 a missing file is accepted, a broken one fails
    // the create, and with ModelType 0 a present file is not opened. Run mode 0 gives three crops
    // per object, run mode 1 gives one.
    const CreateRow rows[] = {
        {"no type model", 0, 0, {"wus.wk"}, false, kNoFile, false, 0},
        {"no plate reader", 0, 0, {"mqs.wk"}, false, kNoFile, false, 0},
        {"no plate detector", 0, 0, {"mqe.wk"}, false, kNoFile, false, 0},
        {"ModelType 2, broken key-point model", 0, 2, {"mqm.wk"}, true, KE_ERR_ZAPU_BAD_MODEL, false, 0},
        {"ModelType 2 with the key-point model", 0, 2, {}, false, 0, true, 3},
        {"ModelType 2 without the key-point model", 0, 2, {"mqm.wk"}, false, 0, false, 3},
        {"ModelType 0 leaves the key-point model", 0, 0, {}, false, 0, false, 3},
        {"traditional mode: one crop", 1, 0, {}, false, 0, false, 1},
    };
    for (const CreateRow &row : rows) {
        SCOPED_TRACE(row.what);
        // A new directory for each row keeps the files of one row from satisfying the next.
        rectest::ModelDir dir;
        for (const std::string &m : kModels)
            if (std::find(row.skip.begin(), row.skip.end(), m) == row.skip.end())
                write_model(dir, m);
        if (row.brokenLpk)
            write_garbage(dir, "mqm.wk");
        // The mode and the model type are set before the create, which takes its crop number and
        // its choice of models from them.
        run_mode(row.runMode);
        chn_.c.ModelType = row.modelType;
        const std::string path = dir.Path("");
        ASSERT_EQ(QV_ALL_Rec_Create(&chn_.c, path.c_str()), row.code);
        ST_ALL_REC_CTX *ctx = rec_ctx(&chn_.c);
        ASSERT_NE(ctx, nullptr) << "the failed create leaves its context for the delete";
        const ST_IPC_REC_COMMON &com = ctx->stRec.stCom;
        if (row.code == 0) {
            ASSERT_NE(com.pVtrHandle, nullptr);
            EXPECT_EQ(com.pVtrHandle->uiMode, QV_VTR_MODE_VTR);
            ASSERT_NE(com.pLprHandle, nullptr);
            EXPECT_EQ(com.pLprHandle->pLpkChn != nullptr, row.lpk);
            EXPECT_EQ(com.pLprHandle->bMoto, 0u);
            EXPECT_NE(com.pFuseHandle, nullptr);
            EXPECT_NE(com.pPedEval, nullptr);
            EXPECT_EQ(com.pNvsHandle, nullptr);
            EXPECT_EQ(com.pVwdHandle, nullptr);
            EXPECT_EQ(com.pMotoLprHandle, nullptr);
            EXPECT_EQ(ctx->uiCropNum, row.crops);
            EXPECT_EQ(com.stCropBuf.uiCropPerObj, row.crops);
            EXPECT_EQ(com.enableFlag, kAllFlags);
            EXPECT_EQ(com.iMotWidth, QV_IPC_MOT_WIDTH);
            EXPECT_EQ(com.iMotHeight, QV_IPC_MOT_HEIGHT);
            EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_IPC_CreateVtrInfo"), 1u);
            // An ID of -1 marks a free object. The thread tests rely on the same mark when they
            // list the objects in use.
            for (const ST_REC_OBJ &o : com.pstVhdInfo->astObj)
                EXPECT_EQ(o.ID, -1);
            EXPECT_NE(ctx->stRec.stThread.stThread.tid, 0u);
        } else {
            // A failed create starts no thread, yet the delete below must still take down the
            // context it left.
            EXPECT_EQ(ctx->stRec.stThread.stThread.tid, 0u);
        }
        QV_ALL_Rec_Del(&chn_.c);
        EXPECT_EQ(chn_.c.pRecHandle, nullptr);
        // Comparing with the fixture's counts after each row, failed creates included, ties a leak
        // to the row that caused it.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "models left open";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
    }
}

TEST_F(AllRec, DeleteWithoutContext)
{
    LogCapture cap;
    // No create has run on this channel, so the delete finds no context and has to return after
    // logging.
    QV_ALL_Rec_Del(&chn_.c);
    EXPECT_TRUE(LogCapture::has("Rec_PV C:0,Rec_Del. pRec is null error"));
}

// ---- key images ----

uint8_t g_pixels[2];

// One call of QV_ALL_UpdateKeyImage: the track's class, key flags and confidence, the object's
// state before, and what the object must hold after.
struct KeyRow {
    const char *what;
    uint32_t type;
    uint32_t lprKey, lprReady, vtrKey;
    double conf;
    bool shortData;  // the second image carries pixels
    int32_t priorID; // the object before the call
    float priorConf;
    int32_t id; // expected
    float fConf;
    int catchFrom; // 0 kept, 1 source image, 2 second image
    bool snap;
    ST_IVS_RECT rider; // kept: {0, 0, 0, 0}
};

TEST(AllKeyImage, Table)
{
    // (64, 128)-(127, 255) in 640 x 512: source (192, 270)-(381, 537).
    const ST_IVS_RECT box = {192, 270, 190, 268};
    const ST_IVS_RECT none = {0, 0, 0, 0};
    // Classes 2 and 3 act on the plate key: an unnamed object captures the second image, a named
    // one only renews its snapshot. Classes 6 to 9 act on the type key and capture the source
    // image when the confidence is strictly higher, so 0.6 against 0.6 keeps the old capture.
    // Classes 10 and 11 change nothing, whatever keys are set.
    const KeyRow rows[] = {
        {"vehicle: first capture and snapshot", 2, 1, 1, 0, 0.6, true, -1, 0.0f, 7, 0.6f, 2, true, none},
        {"vehicle: second image without data", 2, 1, 1, 0, 0.6, false, -1, 0.0f, 7, 0.6f, 2, false, none},
        {"vehicle named: snapshot only", 3, 1, 1, 0, 0.9, true, 7, 0.6f, 7, 0.6f, 0, true, none},
        {"vehicle without plate key", 2, 0, 1, 1, 0.6, true, -1, 0.0f, -1, 0.0f, 0, false, none},
        {"non-motor: higher confidence", 7, 0, 0, 1, 0.7, true, -1, 0.0f, 7, 0.7f, 1, false, none},
        {"non-motor: lower confidence keeps", 8, 0, 0, 1, 0.5, true, 7, 0.6f, 7, 0.6f, 0, false, none},
        {"non-motor: equal confidence keeps", 8, 0, 0, 1, 0.6, true, 7, 0.6f, 7, 0.6f, 0, false, none},
        {"non-motor unnamed, no gain: named only", 6, 0, 0, 1, 0.0, true, -1, 0.0f, 7, 0.0f, 0, false, none},
        {"non-motor without key", 7, 1, 1, 0, 0.9, true, -1, 0.0f, -1, 0.0f, 0, false, none},
        {"class 9: rider unscaled", 9, 0, 0, 1, 0.7, true, -1, 0.0f, 7, 0.7f, 1, false, {100, 50, 40, 50}},
        {"person: nothing", 11, 1, 1, 1, 0.9, true, -1, 0.0f, -1, 0.0f, 0, false, none},
        {"rider: nothing", 10, 1, 1, 1, 0.9, true, -1, 0.0f, -1, 0.0f, 0, false, none},
    };
    ipctest::Channel chn(0);
    for (const KeyRow &row : rows) {
        SCOPED_TRACE(row.what);
        ST_DL_IMAGE src = {};
        src.iWidth = 1920;
        // The two images differ in this field, so the comparison of the captured image can tell
        // them apart even in the row where the second has no pixels.
        src.uiFrameInfo = 1;
        src.pucImageData = &g_pixels[0];
        ST_DL_IMAGE shortImg = {};
        shortImg.iWidth = 1920;
        shortImg.uiFrameInfo = 2;
        // Without pixels the second image is still captured for an unnamed vehicle, but no
        // snapshot is taken from it.
        shortImg.pucImageData = row.shortData ? &g_pixels[1] : nullptr;
        ST_JFR_TRACK t = {};
        t.iTrackID = 7;
        t.enTrackType = row.type;
        // Corners are inclusive and scale by 1920/640 and 1080/512. So x runs from 64 * 3 = 192 to
        // 127 * 3 = 381, a width of 381 - 192 + 1 = 190. The lower edge, 255 * 1080 / 512 = 537.9,
        // is cut to 537, which gives a height of 537 - 270 + 1 = 268.
        t.stTrackRect = {64, 128, 127, 255};
        // Inclusive corners again, but not scaled: 139 - 100 + 1 = 40 wide and 99 - 50 + 1 = 50
        // high. Only the class 9 row expects it in the object.
        t.stRiderRect = {100, 50, 139, 99};
        t.bLprKey = row.lprKey;
        t.bLprReady = row.lprReady;
        t.bVtrKey = row.vtrKey;
        t.dKeyConf = row.conf;

        ST_REC_OBJ o;
        // Clearing the raw bytes gives padding a known value too, which the comparison of whole
        // objects at the end of the loop depends on.
        memset(&o, 0, sizeof o);
        o.ID = row.priorID;
        o.fConf = row.priorConf;
        // Differs from the frame number 41 passed below, so a capture that should not have
        // happened shows up.
        o.uiCatchFrame = 3;
        const ST_REC_OBJ before = o;
        QV_ALL_UpdateKeyImage(41, &src, &shortImg, &t, &o, &chn.c);

        EXPECT_EQ(o.ID, row.id);
        EXPECT_FLOAT_EQ(o.fConf, row.fConf);
        if (row.catchFrom == 0) {
            EXPECT_EQ(o.uiCatchFrame, 3u);
            EXPECT_EQ(memcmp(&o.stCatchYuv, &before.stCatchYuv, sizeof o.stCatchYuv), 0);
            EXPECT_EQ(memcmp(&o.stCatchRect, &before.stCatchRect, sizeof o.stCatchRect), 0);
        } else {
            const ST_DL_IMAGE &want = row.catchFrom == 1 ? src : shortImg;
            EXPECT_EQ(memcmp(&o.stCatchYuv, &want, sizeof want), 0);
            EXPECT_EQ(o.stCatchRect.x, box.x);
            EXPECT_EQ(o.stCatchRect.y, box.y);
            EXPECT_EQ(o.stCatchRect.w, box.w);
            EXPECT_EQ(o.stCatchRect.h, box.h);
            EXPECT_EQ(o.uiCatchFrame, 41u);
            EXPECT_EQ(o.eClsType, row.type);
            EXPECT_EQ(o.eObjType, row.type < 6 ? QV_IPC_OBJ_VEHICLE : QV_IPC_OBJ_NONMOTOR);
        }
        if (row.snap) {
            EXPECT_FLOAT_EQ(o.fSnapConf, static_cast<float>(row.conf));
            EXPECT_EQ(memcmp(&o.stKeyYuv, &shortImg, sizeof shortImg), 0);
            EXPECT_EQ(o.stKeyRect.x, box.x);
            EXPECT_EQ(o.stKeyRect.y, box.y);
            EXPECT_EQ(o.stKeyRect.w, box.w);
            EXPECT_EQ(o.stKeyRect.h, box.h);
            EXPECT_EQ(o.uiKeyFrame, 41u);
        } else {
            EXPECT_EQ(o.stKeyYuv.pucImageData, nullptr);
            EXPECT_EQ(o.uiKeyFrame, 0u);
            EXPECT_FLOAT_EQ(o.fSnapConf, 0.0f);
        }
        EXPECT_EQ(o.stRiderRect.x, row.rider.x);
        EXPECT_EQ(o.stRiderRect.y, row.rider.y);
        EXPECT_EQ(o.stRiderRect.w, row.rider.w);
        EXPECT_EQ(o.stRiderRect.h, row.rider.h);
        // An object that stays unnamed must be unchanged in every byte, including fields not
        // checked above.
        if (row.id == -1) {
            EXPECT_EQ(memcmp(&o, &before, sizeof o), 0) << "object changed";
        }
    }
}

// ---- the Rec thread ----

ST_JFR_TRACK nmv(uint32_t id, uint32_t bEnd = 0)
{
    // A non-motor target with its key flag set; a nonzero bEnd makes it a finished one.
    ST_JFR_TRACK t = {};
    t.enTrackType = QV_DET_CLASS_NONMOTOR_7;
    t.iTrackID = id;
    // Boxes are 16 pixels wide at steps of 20, so thirty consecutive ids never overlap: id 1
    // starts at 30, id 29 at 590, and id 30 wraps to 10. Id 31 lies exactly where id 1 does.
    const int16_t x = static_cast<int16_t>(10 + 20 * (id % 30));
    t.stTrackRect = {x, 100, static_cast<int16_t>(x + 15), 180};
    t.dKeyConf = 0.5;
    t.bVtrKey = 1; // a key frame: the target needs its object
    t.bEnd = bEnd;
    return t;
}

// Ids run from first to first + n - 1, so nmvs(1, 31) ends with id 31.
std::vector<ST_JFR_TRACK> nmvs(uint32_t first, uint32_t n)
{
    std::vector<ST_JFR_TRACK> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(nmv(first + i));
    return v;
}

class AllRecThread : public AllRec
{
  protected:
    void SetUp() override
    {
        AllRec::SetUp();
        // The recorder is in place before the create starts the Rec thread, whose callback
        // delivers into it.
        isstest::g_rec = &rec_;
        write_models();
        run_mode(0);
        src_ = std::make_unique<rectest::ColumnFrame>(1920, 1080);
        chn_.c.pFun = Recorder::fxn;
        // The ring and the diagnostics list come before the create for the same reason: the Rec
        // thread works on both as soon as it runs.
        ASSERT_EQ(QV_IPC_MemCreate(&chn_.c, &kWords, QV_IPC_RING_MOT2REC), 0u);
        ASSERT_EQ(QV_IPC_DfxCreate(&chn_.c, &kWords, QV_IPC_DFX_FRAME_CNT), 0u);
        ASSERT_EQ(QV_ALL_Rec_Create(&chn_.c, path_.c_str()), 0u);
    }
    void Release() override
    {
        // Ends the Rec thread first. It uses the ring, the diagnostics list and the frame's
        // pixels, which are freed below.
        AllRec::Release();
        // The diagnostics handle is still null if the set-up stopped early.
        if (chn_.c.pDfxHandle != nullptr)
            (void)QV_IPC_DfxDelete(&chn_.c, &kWords);
        (void)QV_IPC_MemRelease(&chn_.c, &kWords);
        src_.reset();
        isstest::g_rec = nullptr;
    }
    // Puts a node into the ring as the Mot thread would, with the frame's
    // diagnostics entry.
    void push(uint32_t frame, const std::vector<ST_JFR_TRACK> &tracks, void *out)
    {
        QV_IPC_HANDLE *c = &chn_.c;
        ST_DFX_FRAME info = {};
        info.uiFrameIndex = frame;
        info.pucImageData = src_->image().pucImageData;
        info.pUserArg = out;
        ST_DFX_FRAME *dfx = QV_DFX_AllocFrame(c->pDfxHandle, &info);
        ASSERT_NE(dfx, nullptr);
        pthread_mutex_lock(&c->stMot2RecLock);
        ST_MOT2REC *n = QV_JFR_GetMot2RecListTail(c);
        ASSERT_NE(n, nullptr);
        // The link to the next node has to survive the clearing of the node, or the ring would be
        // cut here.
        ST_MOT2REC *next = n->pstNext;
        memset(static_cast<void *>(n), 0, sizeof *n);
        n->pstNext = next;
        n->uiFrameIndex = frame;
        n->uiTrackNum = static_cast<uint32_t>(tracks.size());
        // The number of tracks is not checked against the node's array, so callers must keep
        // within its size.
        for (size_t i = 0; i < tracks.size(); ++i)
            n->satTrackingList[i] = tracks[i];
        // Both images are the same frame, so a test can compare a record's image with src_
        // whichever of the two the stage reports.
        n->DL_Src = src_->image();
        n->DL_Src_Short = src_->image();
        n->pstOutArgs = out;
        n->pstDfxFrame = dfx;
        // Set last and under the lock, so that the Rec thread never takes a half-filled node.
        n->bReady = 1;
        pthread_mutex_unlock(&c->stMot2RecLock);
        pthread_cond_signal(&c->stMot2RecCond);
    }
    // Reads the Rec thread's own objects without a lock. Call it only after the records of all
    // pushed nodes have arrived, when the thread has no node left to work on.
    std::set<int32_t> ids()
    {
        std::set<int32_t> s;
        for (const ST_REC_OBJ &o : rec_ctx(&chn_.c)->stRec.stCom.pstVhdInfo->astObj)
            if (o.ID != -1)
                s.insert(o.ID);
        return s;
    }
    // The exact log line for a target that found no free object.
    static std::string full(uint32_t frame, uint32_t id)
    {
        return "Rec_PV C:0,F:" + std::to_string(frame) + ",ID:" + std::to_string(id) +
               " QV_IPC_RecFindObj Err, buff is full!!!!";
    }

    Recorder rec_;
    std::unique_ptr<rectest::ColumnFrame> src_;
};

// Every node gives one snapshot record on the Rec thread, in order, with its
// out pointer and source image; its diagnostics entry is released first.
// At DBG level each node also gets its timing line.
TEST_F(AllRecThread, EveryNodeOneSnapshot)
{
    LogCapture cap(4);
    // Only the addresses matter: they tell the frames' records apart, and the values are never
    // read.
    int o[4];
    // Frames 0 and 2 carry three targets, frames 1 and 3 none. A node without targets must still
    // give its record.
    for (uint32_t f = 0; f < 4; ++f)
        push(f, f % 2 == 0 ? nmvs(1, 3) : std::vector<ST_JFR_TRACK>{}, &o[f]);
    ASSERT_TRUE(rec_.wait_for(4));
    // Deleting first ends the Rec thread, so the diagnostics counts and the list of records can no
    // longer change.
    QV_ALL_Rec_Del(&chn_.c);
    ST_DFX_LIST_COUNT count = {};
    ASSERT_EQ(QV_DFX_GetListCount(chn_.c.pDfxHandle, &count), 0u);
    EXPECT_EQ(count.uiInProcess, 0u);
    EXPECT_EQ(count.uiLost, 0u);
    std::lock_guard<std::mutex> g(rec_.lock);
    ASSERT_EQ(rec_.seen.size(), 4u);
    for (uint32_t f = 0; f < 4; ++f) {
        const Seen &s = rec_.seen[f];
        EXPECT_EQ(s.out, &o[f]) << f;
        EXPECT_EQ(s.kind, QV_IPC_RESULT_KIND_NORMAL) << f;
        EXPECT_EQ(s.tp, QV_IPC_RESULT_TP_SNAP) << f;
        EXPECT_EQ(s.img, src_->image().pucImageData) << f;
        EXPECT_EQ(s.thread, "PV_Rec_C_0") << f;
        EXPECT_TRUE(LogCapture::has("Rec_PV C:0,F:" + std::to_string(f) + ",callbacktime[")) << f;
    }
}

// Thirty objects are in use: a 31st new target of the node and a new one
// of the next node find none; a finished target's object is released.
TEST_F(AllRecThread, ObjectsRunOutAndFinishedOnesAreReleased)
{
    LogCapture cap(1);
    int o[3];
    // Targets 1 to 30 take all the objects and 31 finds none. Target 40 then fails too, which
    // makes two log lines. The third node finishes target 5 and frees its object, so 30 - 1 = 29
    // remain.
    push(0, nmvs(1, 31), &o[0]);
    push(1, {nmv(40)}, &o[1]);
    push(2, {nmv(5, 1)}, &o[2]);
    ASSERT_TRUE(rec_.wait_for(3));
    EXPECT_EQ(LogCapture::count("buff is full"), 2u);
    EXPECT_TRUE(LogCapture::has(full(0, 31)));
    EXPECT_TRUE(LogCapture::has(full(1, 40)));
    const std::set<int32_t> in = ids();
    EXPECT_EQ(in.size(), 29u);
    EXPECT_EQ(in.count(5), 0u) << "finished target's object kept";
    EXPECT_EQ(in.count(31), 0u);
    EXPECT_EQ(in.count(1), 1u);
}

// A clear request of channel control frees every object before the next
// node: thirty new targets all find one.
TEST_F(AllRecThread, ClearRequestAppliesBeforeTheNextNode)
{
    LogCapture cap(1);
    int o[3];
    push(0, nmvs(1, 30), &o[0]);
    // Node 0 must be done before the clear is requested; otherwise the clear could be applied
    // ahead of it and its thirty objects would stay.
    ASSERT_TRUE(rec_.wait_for(1));
    QV_IPC_RecClearObj(&chn_.c, 0, 1);
    push(1, nmvs(100, 30), &o[1]);
    ASSERT_TRUE(rec_.wait_for(2));
    EXPECT_EQ(LogCapture::count("buff is full"), 0u);
    // Without a clear the thirty objects stay and crowd out thirty new targets.
    push(2, nmvs(200, 30), &o[2]);
    ASSERT_TRUE(rec_.wait_for(3));
    // The count was 0 before this node, so all thirty lines come from targets 200 to 229, one for
    // each, while 100 to 129 keep their objects.
    EXPECT_EQ(LogCapture::count("buff is full"), 30u);
}

} // namespace
