// The recognition stage of ISS channel type 1 on scripted models: creation
// with its recognisers, the person crop block, the Rec thread on nodes put
// into the Mot-to-Rec ring, and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iss_test_util.h"
#include "log_capture.h"
#include "qv_ipc_ability.h"
#include "qv_iss_alg.h"
#include "qv_mdl_zapu.h"
#include "qv_qa.h"
#include "qv_rec_lpr_com.h"
#include "qv_rec_nvs.h"
#include "rec_fixture.h"
#include "vtr_models.h"
#include "vwd_script.h"

using qvtest::LogCapture;
using namespace isstest;

namespace
{

const uint32_t kLpdGrid = 27;
const uint32_t kLpdPlanes = QV_REC_LPD_ANCHORS * QV_REC_LPD_PLANES;

// tws.wk is left out on purpose: only the cases that set enable bit 0x20 need it, and they write
// it themselves.
const std::vector<std::string> kAllModels = {"exkn.wk", "jqw.wk", "wus.wk",      "owt.wk",
                                             "mqe.wk",  "mqs.wk", "mqe_moto.wk", "mqs_moto.wk",
                                             "wxe.wk",  "ngs.wk", "edg.wk",      "vpf.wk"};

// Writes one scripted model under its ability name.
void write_model(qvtest::ModelDir &dir, const std::string &name)
{
    using rectest::DetectorModel;
    using rectest::VectorModel;
    // A name that matches no branch writes nothing and reports no error, so a new entry in
    // kAllModels also needs a branch here.
    if (name == "exkn.wk") {
        dir.Write(still_model(), name);
    } else if (name == "jqw.wk") {
        // The input has the size of the person crops checked in PersonCropBlock, 64 x 128. The
        // single output row puts 0.7 on the first of three values and zero on the others.
        hwk::Builder b;
        b.Segment()
            .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls", hwk::Gen::Dense(hwk::kSelCycle, {{rectest::Q12(0.7), 0, 0}}));
        dir.Write(b, name);
    } else if (name == "wus.wk") {
        dir.Write(vtrtest::ScoreModel(vtrtest::kVtrWidths, {vtrtest::Scores{}}), name);
    } else if (name == "tws.wk") {
        dir.Write(vtrtest::ScoreModel(vtrtest::kSvrWidths, {vtrtest::Scores{}}), name);
    } else if (name == "owt.wk") {
        dir.Write(VectorModel(QV_NVS_IN_W, QV_NVS_IN_H, {5}, {{}}), name);
    } else if (name == "mqe.wk" || name == "mqe_moto.wk") {
        // The two plate detectors differ only in input width; height, grid and plane count are
        // shared. The two plate readers below share even their input size.
        const uint32_t w = name == "mqe.wk" ? QV_LPD_IN_W : QV_LPD_MOTO_IN_W;
        dir.Write(DetectorModel(w, QV_LPD_IN_H, kLpdGrid, kLpdGrid, kLpdPlanes, {{}}), name);
    } else if (name == "mqs.wk" || name == "mqs_moto.wk") {
        dir.Write(VectorModel(QV_LPR_IN_W, QV_LPR_IN_H, rectest::PlateNodeWidths(), {{}}), name);
    } else if (name == "wxe.wk" || name == "ngs.wk" || name == "edg.wk" || name == "vpf.wk") {
        // A default script supplies the plane and head counts, so these four models keep the
        // shapes that the scripted window analyser tests use.
        const vwdtest::Script s;
        if (name == "wxe.wk")
            dir.Write(DetectorModel(QV_VWD_WIN_W, QV_VWD_WIN_H, vwdtest::kWinGrid, vwdtest::kWinGrid,
                                    s.winPlanes, {{}}),
                      name);
        else if (name == "ngs.wk")
            dir.Write(VectorModel(QV_VWD_MFR_W, QV_VWD_MFR_H,
                                  std::vector<uint32_t>(s.mfrHeads, vwdtest::kMfrWidth), {{}}),
                      name);
        else if (name == "edg.wk")
            dir.Write(DetectorModel(QV_VWD_VFD_W, QV_VWD_VFD_H, vwdtest::kVfdGridW, vwdtest::kVfdGridH,
                                    s.vfdPlanes, {{}}),
                      name);
        else
            dir.Write(VectorModel(QV_VWD_VPF_W, QV_VWD_VPF_H,
                                  std::vector<uint32_t>(s.vpfHeads, vwdtest::kVpfWidth), {{}}),
                      name);
    }
}

// Enable bits the description never sets, added by a test registration.
uint32_t g_extraFlags = 0;

// Wraps ISS's own description instead of replacing it, so a case sees the normal bits plus its
// extra ones. g_extraFlags is read at call time and has to be set before the create that uses it.
uint32_t extra_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *p)
{
    const uint32_t ret = QV_ISS_GetAbility(a, p);
    a->enableFlag |= g_extraFlags;
    return ret;
}

// Valid only after a successful create of a type 1 channel, because the cast relies on pRecHandle
// holding the ISS context.
ST_ISS_REC_CTX *rec_ctx(QV_IPC_HANDLE *chn)
{
    return reinterpret_cast<ST_ISS_REC_CTX *>(chn->pRecHandle);
}

// A channel of type 1 on ISS's own description, with every model in place
// unless a case leaves some out.
class IssRec : public IssChannel
{
  protected:
    void SetUp() override
    {
        type_ = 1;
        IssChannel::SetUp();
    }
    void TearDown() override
    {
        // Disarmed before the base teardown, so a test that stopped early at an assertion does not
        // leave the forced allocation failure behind.
        PLAT_TEST_CmbFailName(nullptr, 0);
        IssChannel::TearDown();
        // The registration outlives the fixture, so ISS's own description is put back for type 1;
        // otherwise later tests would run with extra_ability.
        g_extraFlags = 0;
        (void)QV_IPC_RegisterAbility(1, QV_ISS_GetAbility, nullptr);
    }
    // Leaving a model out means its file is not written by this call. A create that succeeds
    // anyway shows that the flags did not ask for that model.
    void write_models(const std::vector<std::string> &skip = {})
    {
        for (const std::string &m : kAllModels)
            if (std::find(skip.begin(), skip.end(), m) == skip.end())
                write_model(dir_, m);
    }
    // Runs the library again with another run mode (1 traditional).
    void reinit(int runMode)
    {
        ASSERT_EQ(IQV_IPC_Destroy(&global_), 0u);
        text_ = qvtest::init_xml(runMode);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        // The leak checks compare against these two counts, and a new init can change what the
        // library itself holds, so the baseline is taken again here.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
    }
    // Returns the code instead of asserting on it, so that failing cases can compare it. The
    // result callback is the plain recorder, which does not block.
    uint32_t create_with(uint32_t mfr, uint32_t face)
    {
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = 1920;
        p.iHeight = 1080;
        p.enChannelType = type_;
        p.bVwdMfrFlag = mfr;
        p.bVwdFaceFlag = face;
        p.pFun = Recorder::fxn;
        return IQV_IPC_Create(global_, &h_, &p);
    }
};

// ---- creation ----

struct CreateCase {
    const char *name;
    // 0 keeps the library as SetUp started it; another value makes the test call reinit first.
    int runMode;
    uint32_t mfr;
    uint32_t face;
    uint32_t extra; // enable bits besides the description's
    std::vector<std::string> skip;
    // When this is not 0, vtrMode and vwdMask are not looked at, so the failing rows leave them at
    // 0.
    uint32_t code;
    uint32_t vtrMode;
    uint32_t vwdMask; // 0: no window analyser
};

class IssRecCreate : public IssRec, public ::testing::WithParamInterface<CreateCase>
{
};

TEST_P(IssRecCreate, BuildsWhatTheFlagsAskFor)
{
    const CreateCase &c = GetParam();
    if (c.runMode != 0)
        reinit(c.runMode);
    if (c.extra != 0) {
        g_extraFlags = c.extra;
        ASSERT_EQ(QV_IPC_RegisterAbility(1, extra_ability, nullptr), 0u);
    }
    write_models(c.skip);
    // write_models knows nothing of tws.wk, so the skip list is checked again here;
    // SecondTypeModel_NoTws depends on that.
    if ((c.extra & 0x20u) != 0 && std::find(c.skip.begin(), c.skip.end(), "tws.wk") == c.skip.end())
        write_model(dir_, "tws.wk");
    ASSERT_EQ(create_with(c.mfr, c.face), c.code);
    // A failed create must return a null handle and bring both counts back to their baseline. The
    // missing models are then added and the same create is repeated, which would fail if the first
    // attempt had kept the channel slot.
    if (c.code != 0) {
        EXPECT_EQ(h_, nullptr);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "models left open";
        // The slot is free again.
        for (const std::string &m : c.skip)
            write_model(dir_, m);
        ASSERT_EQ(create_with(c.mfr, c.face), 0u);
        return;
    }
    const ST_IPC_REC_COMMON &com = rec_ctx(chn())->stRec.stCom;
    // 0xF07 covers bits 0 to 2 and 8 to 11. The extra bits used in the table, 0x20 and 0x1000, lie
    // outside it, so this check holds with or without them.
    EXPECT_EQ(com.enableFlag & 0xF07u, 0xF07u);
    ASSERT_NE(com.pVtrHandle, nullptr);
    EXPECT_EQ(com.pVtrHandle->uiMode, c.vtrMode);
    EXPECT_NE(com.pLprHandle, nullptr);
    EXPECT_NE(com.pMotoLprHandle, nullptr);
    EXPECT_NE(com.pFuseHandle, nullptr);
    // The motorcycle plate reader is built, yet its use flag starts at 0; the handle alone does
    // not mean that it is switched on.
    EXPECT_EQ(com.bMotoLpr, 0u);
    // This recogniser exists only in run mode 0. That is why Traditional_NoOwt succeeds without
    // owt.wk while NoOwt fails with the file error.
    EXPECT_EQ(com.pNvsHandle != nullptr, c.runMode == 0);
    ASSERT_EQ(com.pVwdHandle != nullptr, c.vwdMask != 0);
    if (com.pVwdHandle != nullptr) {
        EXPECT_EQ(com.pVwdHandle->uiMask, c.vwdMask);
    }
    EXPECT_NE(chn()->pQaHandle, nullptr);
}

const uint32_t kNoFile = QV_MDL_ZAPU_ERR_FILE;

// Rows that leave out a model and expect 0 prove it is not opened; rows that expect kNoFile prove
// it is required. For example, FaceFlag_WindowAndVfdOnly runs without ngs.wk and vpf.wk, while
// MfrFlag_NoNgs fails. Traditional_NoOwt sets both window flags and still expects no window
// analyser.
INSTANTIATE_TEST_SUITE_P(
    Cases, IssRecCreate,
    ::testing::Values(
        CreateCase{"Traditional_NoOwt", 1, 1, 1, 0, {"owt.wk", "wxe.wk", "edg.wk"}, 0, QV_VTR_MODE_VTR, 0},
        CreateCase{"NoOwt", 0, 0, 0, 0, {"owt.wk"}, kNoFile, 0, 0},
        CreateCase{"NoWus", 0, 0, 0, 0, {"wus.wk"}, kNoFile, 0, 0},
        CreateCase{"NoMotoReader", 0, 0, 0, 0, {"mqs_moto.wk"}, kNoFile, 0, 0},
        CreateCase{"NoJqw", 0, 0, 0, 0, {"jqw.wk"}, kNoFile, 0, 0},
        CreateCase{"FaceFlag_WindowAndVfdOnly",
                   0,
                   0,
                   1,
                   0,
                   {"ngs.wk", "vpf.wk"},
                   0,
                   QV_VTR_MODE_VTR,
                   QV_VWD_MASK_VFD},
        CreateCase{"MfrFlag_NoNgs", 0, 1, 0, 0, {"ngs.wk"}, kNoFile, 0, 0},
        CreateCase{"MfrFlag_All", 0, 1, 1, 0, {}, 0, QV_VTR_MODE_VTR, QV_VWD_MASK_ALL},
        CreateCase{"SecondTypeModel", 0, 0, 0, 0x20, {}, 0, QV_VTR_MODE_BOTH, 0},
        CreateCase{"SecondTypeModel_NoTws", 0, 0, 0, 0x20, {"tws.wk"}, kNoFile, 0, 0},
        CreateCase{"FaceFlag_MoreWindowBit",
                   0,
                   0,
                   1,
                   0x1000,
                   {"ngs.wk"},
                   0,
                   QV_VTR_MODE_VTR,
                   QV_VWD_MASK_VFD | QV_VWD_MASK_VPF}),
    [](const ::testing::TestParamInfo<CreateCase> &i) { return std::string(i.param.name); });

// One cached block holds every object's three 64 x 128 person crops; when
// it cannot be had the create fails with 0x8000013 and leaves nothing.
TEST_F(IssRec, PersonCropBlock)
{
    write_models();
    // The named allocation fails with the media layer's code, but the create must report its own
    // code, 0x8000013. The models are all in place, so nothing else can cause the failure.
    PLAT_TEST_CmbFailName("QV_ISS_CreatePedInfo", 0xA00F000Cu);
    EXPECT_EQ(create(), 0x8000013u);
    EXPECT_EQ(h_, nullptr);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    PLAT_TEST_CmbFailName(nullptr, 0);

    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_ISS_CreatePedInfo"), 1u);
    // One 64 x 128 YUV420 crop takes 64 * 128 * 3 / 2 = 12288 bytes. Thirty objects with three
    // crops make 90 crops, and 90 * 12288 = 1105920.
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_ISS_CreatePedInfo"), 1105920u);
    ST_ISS_REC_CTX *ctx = rec_ctx(chn());
    const ST_IPC_REC_CROP_BUF &buf = ctx->stPedCropBuf;
    EXPECT_EQ(buf.uiSize, 1105920u);
    EXPECT_EQ(PLAT_TEST_CmbIsCached(buf.u64PhyAddr), 1);
    uint8_t *base = static_cast<uint8_t *>(buf.pVirAddr);
    for (uint32_t k = 0; k < QV_IPC_REC_OBJ_NUM; ++k) {
        const ST_REC_OBJ &o = ctx->stRec.stCom.pstVhdInfo->astObj[k];
        // -1 marks an object that no target has taken, which is the state right after a create.
        EXPECT_EQ(o.ID, -1);
        for (uint32_t j = 0; j < QV_IPC_REC_PED_CROP_NUM; ++j) {
            const ST_DL_IMAGE &img = o.astPedCrop[j].stImg;
            // Crops lie object by object without gaps. Object 2, crop 1 is crop number 3 * 2 + 1 =
            // 7 and starts at 7 * 12288 = 86016. The virtual and physical addresses must use the
            // same offset.
            const uint32_t off = (3 * k + j) * 12288u;
            EXPECT_EQ(img.pucImageData, base + off) << k << "/" << j;
            EXPECT_EQ(img.u64PhyAddr, buf.u64PhyAddr + off) << k << "/" << j;
            EXPECT_EQ(img.iWidth, 64);
            EXPECT_EQ(img.iHeight, 128);
            EXPECT_EQ(img.iWidthStep, 64);
            EXPECT_EQ(img.iChannels, 3);
            EXPECT_EQ(img.iBits, 8);
            EXPECT_EQ(img.eType, 2u);
        }
    }
}

// ---- the Rec thread ----

ST_JFR_TRACK person(uint32_t id, uint32_t bEnd = 0)
{
    ST_JFR_TRACK t;
    memset(&t, 0, sizeof t);
    t.enTrackType = QV_DET_CLASS_PERSON;
    t.iTrackID = id;
    // Boxes are 15 wide and start 20 apart, so thirty consecutive ids never overlap: id 1 spans 30
    // to 45, id 2 spans 50 to 65. Ids that differ by 30, such as 1 and 31, share a place.
    const int16_t x = static_cast<int16_t>(10 + 20 * (id % 30));
    t.stTrackRect = {x, 100, static_cast<int16_t>(x + 15), 180};
    t.dKeyConf = 0.5;
    t.bVtrKey = 1; // a key frame: the target needs its object
    t.bEnd = bEnd;
    return t;
}

std::vector<ST_JFR_TRACK> persons(uint32_t first, uint32_t n)
{
    std::vector<ST_JFR_TRACK> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(person(first + i));
    return v;
}

// Result callback that can hold the Rec thread on its first snapshot.
struct Hold {
    std::mutex lock;
    std::condition_variable cv;
    // Set by the test and cleared by the callback when it blocks, so only one snapshot is held per
    // arming.
    bool armed = false;
    bool holding = false;
    // Releases the held callback; it stays set until TearDown resets it, so a release that comes
    // before the wait is not lost.
    bool open = false;
};
// Global because the result callback is a plain function with no argument that could carry the
// fixture.
Hold g_hold;

int32_t holding_fxn(void *h, void *out, uint32_t kind, void *rec)
{
    (void)Recorder::fxn(h, out, kind, rec);
    // The record is stored before the hold, so a held snapshot already counts in snapshots().
    // Waiting gives up g_hold.lock, which lets the test set open and lets callbacks from other
    // threads pass.
    std::unique_lock<std::mutex> g(g_hold.lock);
    if (g_hold.armed && static_cast<ST_IPC_RESULT *>(rec)->tp == QV_IPC_RESULT_TP_SNAP) {
        g_hold.armed = false;
        g_hold.holding = true;
        g_hold.cv.notify_all();
        g_hold.cv.wait(g, [] { return g_hold.open; });
    }
    return 0;
}

class IssRecThread : public IssRec
{
  protected:
    void SetUp() override
    {
        IssRec::SetUp();
        write_models();
    }
    void TearDown() override
    {
        {
            // Opened before the base teardown, because a test that failed during a hold would
            // otherwise leave the Rec thread stuck in the callback while its channel is being
            // deleted. The flags are reset only afterwards, when the wait no longer needs open.
            std::lock_guard<std::mutex> g(g_hold.lock);
            g_hold.open = true;
        }
        g_hold.cv.notify_all();
        IssRec::TearDown();
        g_hold.armed = g_hold.holding = g_hold.open = false;
    }
    // Puts a node into the Mot-to-Rec ring as the Mot thread would (no frame
    // is fed, so the Mot thread adds none).
    void push(uint32_t frame, const std::vector<ST_JFR_TRACK> &tracks, void *out)
    {
        QV_IPC_HANDLE *c = chn();
        pthread_mutex_lock(&c->stMot2RecLock);
        ST_MOT2REC *n = QV_JFR_GetMot2RecListTail(c);
        ASSERT_NE(n, nullptr);
        // The memset also wipes the ring link, so it is saved first and put back; without it the
        // ring would be broken at this node. The tracks must fit in satTrackingList, since the
        // copy below has no bound.
        ST_MOT2REC *next = n->pstNext;
        memset(n, 0, sizeof *n);
        n->pstNext = next;
        n->uiFrameIndex = frame;
        n->uiTrackNum = static_cast<uint32_t>(tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i)
            n->satTrackingList[i] = tracks[i];
        n->DL_Src = src_.image();
        n->pstOutArgs = out;
        // Set last and under the lock, so the Rec thread cannot take a half-filled node. The
        // signal follows the unlock, so the woken thread need not wait for this one.
        n->bReady = 1;
        pthread_mutex_unlock(&c->stMot2RecLock);
        pthread_cond_signal(&c->stMot2RecCond);
    }
    size_t snapshots()
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        size_t n = 0;
        for (const Seen &s : rec_.seen)
            n += s.tp == QV_IPC_RESULT_TP_SNAP ? 1 : 0;
        return n;
    }
    // Counts from the start of the test, not from the call: after wait_snapshots(1), waiting for
    // one more means passing 2. Returns false when kWait runs out.
    bool wait_snapshots(size_t n)
    {
        std::unique_lock<std::mutex> g(rec_.lock);
        return rec_.cv.wait_for(g, kWait, [&] {
            size_t c = 0;
            for (const Seen &s : rec_.seen)
                c += s.tp == QV_IPC_RESULT_TP_SNAP ? 1 : 0;
            return c >= n;
        });
    }
    static std::string full(uint32_t frame, uint32_t id, uint32_t num)
    {
        return "Rec_ISS C:0,F:" + std::to_string(frame) + ",ID:" + std::to_string(id) +
               " QV_IPC_RecFindObj Err, TrackNum:" + std::to_string(num) + " buff is full!!!!";
    }
};

// Thirty objects are taken: a 31st target is skipped until one is freed.
TEST_F(IssRecThread, ThirtyFirstTargetWaitsForAFreeObject)
{
    ASSERT_EQ(create(), 0u);
    LogCapture cap(1);
    int o[4];
    // Frame 0 takes all thirty objects, so id 31 is refused in frame 1 and logged once. Frame 2
    // ends id 5 and frees its object, which id 31 gets in frame 3.
    push(0, persons(1, 30), &o[0]);
    push(1, {person(31)}, &o[1]);
    std::vector<ST_JFR_TRACK> ending = {person(5, 1)};
    push(2, ending, &o[2]);
    push(3, {person(31)}, &o[3]);
    ASSERT_TRUE(wait_snapshots(4));
    EXPECT_EQ(LogCapture::count("buff is full"), 1u);
    EXPECT_TRUE(LogCapture::has(full(1, 31, 1)));
    // Four nodes were pushed and four snapshots have arrived, so no node is left that could change
    // the objects while they are read.
    const ST_VHD_INFO *info = rec_ctx(chn())->stRec.stCom.pstVhdInfo;
    std::set<int32_t> ids;
    for (const ST_REC_OBJ &ob : info->astObj)
        ids.insert(ob.ID);
    EXPECT_EQ(ids.count(31), 1u);
    EXPECT_EQ(ids.count(5), 0u);
}

// Fusion reports nothing on a still scene: every frame still gets its
// snapshot record from the Rec thread, after its tracking record and on the
// same out pointer.
TEST_F(IssRecThread, EveryFrameGetsItsSnapshotAfterItsTrackingRecord)
{
    ASSERT_EQ(create(), 0u);
    // Sized once and never grown, because the element addresses identify the frames in the
    // recorded results.
    std::vector<int> o(5);
    for (int f = 0; f < 5; ++f)
        ASSERT_EQ(feed(&o[f]), 0u);
    ASSERT_TRUE(wait_snapshots(5));
    // Deleting first stops further callbacks, so exactly two records per frame also rules out late
    // duplicates.
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    std::lock_guard<std::mutex> g(rec_.lock);
    for (int f = 0; f < 5; ++f) {
        std::vector<const Seen *> mine;
        for (const Seen &s : rec_.seen)
            if (s.out == &o[f])
                mine.push_back(&s);
        ASSERT_EQ(mine.size(), 2u) << f;
        EXPECT_EQ(mine[0]->tp, QV_IPC_RESULT_TP_TRACK) << f;
        EXPECT_EQ(mine[1]->tp, QV_IPC_RESULT_TP_SNAP) << f;
        EXPECT_EQ(mine[1]->kind, QV_IPC_RESULT_KIND_NORMAL);
        EXPECT_EQ(mine[1]->img, src_.image().pucImageData);
        EXPECT_EQ(mine[1]->thread, "ISS_Rec_C_0");
    }
    for (const Seen &s : rec_.seen)
        EXPECT_NE(s.kind, QV_IPC_RESULT_KIND_LOST);
}

// Nodes still ready when the channel is deleted are delivered during the
// delete; nothing comes after it.
TEST_F(IssRecThread, DeleteDeliversTheReadyNodes)
{
    ST_IPC_CREATE_PARAM p = {};
    p.pcModePath = &path_[0];
    p.iWidth = 1920;
    p.iHeight = 1080;
    p.enChannelType = 1;
    // The parameters are filled by hand because create_with always installs the plain recorder.
    // The hold is armed before the create, so the very first snapshot is caught.
    p.pFun = holding_fxn;
    {
        std::lock_guard<std::mutex> g(g_hold.lock);
        g_hold.armed = true;
    }
    ASSERT_EQ(IQV_IPC_Create(global_, &h_, &p), 0u);
    int o[4];
    push(0, persons(1, 2), &o[0]);
    {
        std::unique_lock<std::mutex> g(g_hold.lock);
        ASSERT_TRUE(g_hold.cv.wait_for(g, kWait, [] { return g_hold.holding; }));
    }
    // The Rec thread is now blocked inside the callback, so these three nodes stay ready in the
    // ring and the snapshot count remains 1.
    for (int f = 1; f < 4; ++f)
        push(static_cast<uint32_t>(f), persons(1, 2), &o[f]);
    EXPECT_EQ(snapshots(), 1u);
    LogCapture cap(4);
    std::atomic<bool> deleted{false};
    // The delete needs its own thread: it has to wait for the Rec thread, which this thread
    // releases further down.
    std::thread del([&] {
        EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        deleted = true;
    });
    // The hold is opened only once the log shows that the delete has reached the Rec stage. Opened
    // earlier, the nodes could be delivered before the delete began and the test would prove
    // nothing.
    ASSERT_TRUE(LogCapture::wait_for("Rec_ISS C:0,Rec_Del"));
    {
        std::lock_guard<std::mutex> g(g_hold.lock);
        g_hold.open = true;
    }
    g_hold.cv.notify_all();
    del.join();
    EXPECT_TRUE(deleted);
    // One snapshot was held and three nodes were waiting. The list of out pointers then shows that
    // they came in the order they were pushed.
    EXPECT_EQ(snapshots(), 4u);
    std::lock_guard<std::mutex> g(rec_.lock);
    std::vector<void *> outs;
    for (const Seen &s : rec_.seen)
        if (s.tp == QV_IPC_RESULT_TP_SNAP)
            outs.push_back(s.out);
    EXPECT_EQ(outs, (std::vector<void *>{&o[0], &o[1], &o[2], &o[3]}));
}

// TrackListClear through channel control frees every object before the
// Rec thread's next node: thirty new targets all find one.
TEST_F(IssRecThread, TrackListClearFreesEveryObjectBeforeTheNextNode)
{
    ASSERT_EQ(create(), 0u);
    LogCapture cap(1);
    int o[3];
    // These three targets are not ended and keep their objects. Without the clear only 27 would be
    // free, and three of the next thirty targets would be logged as refused.
    push(0, persons(1, 3), &o[0]);
    ASSERT_TRUE(wait_snapshots(1));
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iss_alg_config>\n"
                       "<Snapshot><TrackListClear>1</TrackListClear></Snapshot>\n</iss_alg_config>\n";
    ASSERT_EQ(IQV_IPC_Control(h_, &text[0], DL_SET_XML_PARAMS), 0u);
    push(1, persons(100, 30), &o[1]);
    ASSERT_TRUE(wait_snapshots(2));
    EXPECT_EQ(LogCapture::count("buff is full"), 0u);
    // Without a clear the thirty objects stay and crowd out thirty new targets.
    push(2, persons(200, 30), &o[2]);
    ASSERT_TRUE(wait_snapshots(3));
    // Ids 200 to 229 match none of the ids 100 to 129 that hold the objects, so each of the thirty
    // is refused and logs one line.
    EXPECT_EQ(LogCapture::count("buff is full"), 30u);
}

} // namespace
