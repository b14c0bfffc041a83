// IPS tracking stage: thresholds and tracker arguments, the tracking records
// of hand-built tracker outputs, the crowd output, and the Mot thread on the
// real tracker with the channel's rings.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "hwk_builder.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "iss_test_util.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "model_env.h"
#include "mot_targets.h"
#include "plat_test.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ips_alg.h"

using qvtest::LogCapture;

namespace
{

struct FreeDeleter {
    void operator()(void *p) const
    {
        free(p);
    }
};

template <typename T> std::unique_ptr<T, FreeDeleter> zeroed()
{
    return std::unique_ptr<T, FreeDeleter>(static_cast<T *>(calloc(1, sizeof(T))));
}

std::vector<int16_t> corners(const ST_JFR_CORNERS &c)
{
    return {c.x1, c.y1, c.x2, c.y2};
}

std::vector<int16_t> rect(const ST_IVS_RECT &r)
{
    return {r.x, r.y, r.w, r.h};
}

// ---- thresholds ----

TEST(IpsMotThresh, WordsAndNullRecord)
{
    ST_MOT_THRESHOLD t;
    std::memset(&t, 0xFF, sizeof t);
    ASSERT_EQ(QV_IPS_Mot_GetThresh(&t), 0u);
    const int32_t ints[][2] = {{0, 20}, {1, 10}, {7, 2}, {14, 3}};
    for (const auto &w : ints)
        EXPECT_EQ(t.astWord[w[0]].iVal, w[1]) << w[0];
    const float floats[][2] = {{2, 0.3f},  {3, 0.4f},   {4, 0.4f},  {5, 0.25f},  {6, 0.4f},
                               {8, 0.82f}, {9, 0.4f},   {10, 0.6f}, {11, 0.65f}, {12, 0.5f},
                               {13, 0.4f}, {15, 0.82f}, {16, 0.8f}};
    for (const auto &w : floats)
        EXPECT_EQ(t.astWord[static_cast<int>(w[0])].fVal, w[1]) << w[0];
    LogCapture cap(1);
    EXPECT_EQ(QV_IPS_Mot_GetThresh(nullptr), 0x8000011u);
    EXPECT_TRUE(LogCapture::has("IPS_Mot_GetThresh, Threshold is null error"));
}

// ---- tracking records of the tracker output ----

using mottest::tgt;

class IpsMotConv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        mot_ = zeroed<ST_IPS_MOT_CTX>();
    }
    void add(const ST_MOT_TARGET &t)
    {
        ST_MOT_OUTPUT &o = mot_->stOutput;
        o.astTarget[o.uiTargetNum++] = t;
    }
    // Tracker input records with a face box (tracking space) at every index.
    void input_faces(uint32_t uiDetNum, uint32_t bFaceValid)
    {
        mot_->stInput.uiDetNum = uiDetNum;
        for (uint32_t i = 0; i < QV_MOT_MAX_TGT; ++i) {
            ST_DL_DET_RES_BOX &r = mot_->stInput.astDetResBox[i];
            r.stFace.left = 20 + static_cast<int32_t>(i);
            r.stFace.top = 30;
            r.stFace.right = 50;
            r.stFace.bottom = 70;
            r.bFaceValid = bFaceValid;
        }
    }
    const ST_JFR_TRACK &rec(uint32_t i) const
    {
        return mot_->stWorkNode.satTrackingList[i];
    }
    void conv()
    {
        QV_IPS_MotConvResult(&chn_.c, mot_.get());
    }
    // A person matched to input record 2, with face and body features.
    static ST_MOT_TARGET person()
    {
        ST_MOT_TARGET t = tgt(3, 11, {10, 10, 60, 120});
        t.stMainRect = {20, 10, 20, 20}; // tracked by its head
        t.bMatched = 1;
        t.iInputIdx = 2;
        t.iHaveFace = 1;
        t.bFaceFeaValid = 1;
        t.bBodyFeaValid = 1;
        for (uint32_t k = 0; k < QV_MOT_TGT_FEA_LEN; ++k) {
            t.afFaceFea[k] = 0.5f + static_cast<float>(k);
            t.afBodyFea[k] = 0.25f + static_cast<float>(k);
        }
        return t;
    }

    ipctest::Channel chn_{2};
    std::unique_ptr<ST_IPS_MOT_CTX, FreeDeleter> mot_;
};

TEST_F(IpsMotConv, RecordFieldsOfTheReportedTargets)
{
    input_faces(3, 0);
    ST_MOT_TARGET car = tgt(5, 1, {10, 20, 30, 40});
    car.enLastDetClass = 2;
    car.bMatched = 1;
    car.iInputIdx = 1;
    car.iDirection = 3;             // not carried
    car.stRiderRect = {5, 5, 5, 5}; // only class 9 carries it
    car.bPersonClassFlag = 1;
    add(car);
    add(tgt(-1, 1, {0, 0, 20, 20}, false)); // not confirmed
    ST_MOT_TARGET bike = tgt(7, 9, {50, 60, 30, 40});
    bike.stRiderRect = {1, 2, 3, 4};
    bike.bDeleted = 1;
    add(bike);
    add(tgt(-3, 1, {0, 0, 20, 20})); // temporary identity

    conv();
    ASSERT_EQ(mot_->stWorkNode.uiTrackNum, 2u);
    const ST_JFR_TRACK &c = rec(0);
    EXPECT_EQ(c.iTrackID, 5u);
    EXPECT_EQ(c.enTrackType, 1u);
    EXPECT_EQ(c.iClassSub, 2u);
    EXPECT_EQ(corners(c.stTrackRect), (std::vector<int16_t>{10, 20, 40, 60}));
    EXPECT_EQ(corners(c.stRiderRect), (std::vector<int16_t>{0, 0, 0, 0}));
    EXPECT_EQ(c.bDetRect, 1u);
    EXPECT_EQ(c.iDetIndex, 1u);
    EXPECT_EQ(c.bRiderVote, 1u);
    EXPECT_EQ(c.bEnd, 0u);
    EXPECT_EQ(c.iDirection, 0u);
    const ST_JFR_TRACK &b = rec(1);
    EXPECT_EQ(b.iTrackID, 7u);
    EXPECT_EQ(b.bEnd, 1u);
    EXPECT_EQ(b.bDetRect, 0u);
    EXPECT_EQ(corners(b.stRiderRect), (std::vector<int16_t>{1, 2, 4, 6}));
}

// Face box, face check word and features by FaceDetectMode and by the
// target's detection in this frame.
TEST_F(IpsMotConv, FaceAndFeaturesOfTheMatchedInputRecord)
{
    struct Row {
        const char *name;
        int32_t faceMode;
        uint32_t faceValid; // of the input records
        int32_t haveFace;
        int32_t matched;
        int32_t inputIdx;
        bool face;
        uint32_t faceCheck;
    };
    const Row rows[] = {
        {"mode 0", 0, 1, 1, 1, 2, true, 1},
        {"mode 1: no face check", 1, 1, 1, 1, 2, true, 0},
        {"mode 2: no face", 2, 1, 1, 1, 2, false, 1},
        {"target without face", 0, 1, 0, 1, 2, false, 1},
        {"input record without face", 0, 0, 1, 1, 2, false, 1},
        {"only predicted", 0, 1, 1, 0, 2, false, 1},
        {"index past the input", 0, 1, 1, 1, 3, false, 1},
        {"negative index", 0, 1, 1, 1, -1, false, 1},
        {"index past the tracker's records", 0, 1, 1, 1, 50, false, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        chn_.c.stAlgCfg.FaceDetectMode = r.faceMode;
        input_faces(3, r.faceValid); // faces also beyond the input's count
        mot_->stOutput.uiTargetNum = 0;
        ST_MOT_TARGET t = person();
        t.iHaveFace = r.haveFace;
        t.bMatched = r.matched;
        t.iInputIdx = r.inputIdx;
        add(t);
        conv();
        ASSERT_EQ(mot_->stWorkNode.uiTrackNum, 1u);
        const ST_JFR_TRACK &p = rec(0);
        EXPECT_EQ(corners(p.stTrackRect), (std::vector<int16_t>{10, 10, 70, 130})) << "the body box";
        EXPECT_EQ(p.iHaveFace, static_cast<uint32_t>(r.haveFace));
        EXPECT_EQ(p.bFaceCheck, r.faceCheck);
        EXPECT_EQ(p.iDetIndex, static_cast<uint32_t>(r.inputIdx));
        EXPECT_EQ(p.bHasFace, r.face ? 1u : 0u);
        EXPECT_EQ(corners(p.stFaceRect),
                  r.face ? (std::vector<int16_t>{22, 30, 50, 70}) : (std::vector<int16_t>{0, 0, 0, 0}));
        // Face features with the face, body features only when not detected.
        EXPECT_EQ(p.bFaceReidValid, r.face ? 1u : 0u);
        EXPECT_EQ(p.afFaceReid[255], r.face ? 255.5f : 0.0f);
        EXPECT_EQ(p.bPedReidValid, r.matched == 0 ? 1u : 0u);
        EXPECT_EQ(p.afPedReid[255], r.matched == 0 ? 255.25f : 0.0f);
    }
}

TEST_F(IpsMotConv, FeatureFlagsWithoutFeatures)
{
    input_faces(3, 1);
    ST_MOT_TARGET t = person();
    t.bFaceFeaValid = 0;
    add(t);
    ST_MOT_TARGET lost = person();
    lost.iTrackID = 4;
    lost.bMatched = 0;
    lost.bBodyFeaValid = 0;
    add(lost);
    conv();
    ASSERT_EQ(mot_->stWorkNode.uiTrackNum, 2u);
    EXPECT_EQ(rec(0).bHasFace, 1u);
    EXPECT_EQ(rec(0).bFaceReidValid, 0u);
    EXPECT_EQ(rec(0).afFaceReid[0], 0.0f);
    EXPECT_EQ(rec(1).bPedReidValid, 0u);
    EXPECT_EQ(rec(1).afPedReid[0], 0.0f);
}

// ---- crowd tracking output ----

using isstest::g_rec;
using isstest::kWait;
using isstest::Recorder;
using isstest::Seen;

class IpsCrowdOut : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_rec = &rec_;
        mot_ = zeroed<ST_IPS_MOT_CTX>();
        node_ = zeroed<ST_MOT2REC>();
        QV_IPC_HANDLE &c = chn_.c;
        c.pMotHandle = reinterpret_cast<QV_MOT_HANDLE *>(mot_.get());
        c.pFun = Recorder::fxn;
        ST_ALG_XML_CFG &cfg = c.stAlgCfg;
        cfg.iMinFaceUpper = 10;
        cfg.iMaxFaceUpper = 100;
        cfg.iMinFaceLower = 10;
        cfg.iMaxFaceLower = 100;
        node_->DL_Src.pucImageData = reinterpret_cast<uint8_t *>(&outs_[1]);
        node_->pstOutArgs = &outs_[0];
        node_->uiFrameIndex = 6;
    }
    void TearDown() override
    {
        g_rec = nullptr;
    }
    // A live track with its face box in the tracking space.
    ST_JFR_TRACK &track(uint32_t id, uint32_t cls, ST_JFR_CORNERS face)
    {
        ST_JFR_TRACK &t = node_->satTrackingList[node_->uiTrackNum++];
        t.iTrackID = id;
        t.enTrackType = cls;
        t.bHasFace = 1;
        t.bDetRect = 1;
        t.stFaceRect = face;
        return t;
    }
    Seen send()
    {
        const size_t before = rec_.size();
        QV_IPC_SendCrowdMotCallBack(&chn_.c, node_.get());
        EXPECT_EQ(rec_.size(), before + 1);
        return rec_.at(rec_.size() - 1);
    }

    ipctest::Channel chn_{16};
    Recorder rec_;
    std::unique_ptr<ST_IPS_MOT_CTX, FreeDeleter> mot_;
    std::unique_ptr<ST_MOT2REC, FreeDeleter> node_;
    int outs_[2] = {};
};

TEST_F(IpsCrowdOut, FacesOfTheLiveTracksInSourcePixels)
{
    track(0xFFFFFFF0u, 11, {100, 100, 130, 140}); // ID with the top bit set
    track(2, 11, {10, 10, 40, 50}).bEnd = 1;
    track(3, 11, {10, 10, 40, 50}).bHasFace = 0;
    track(4, 1, {200, 100, 230, 140});
    track(5, 8, {300, 100, 330, 140}).bDetRect = 0;
    track(6, 10, {600, 480, 700, 600}); // clamped to the source
    const Seen s = send();
    EXPECT_EQ(s.kind, 0u);
    EXPECT_EQ(s.tp, 0u);
    EXPECT_EQ(s.out, &outs_[0]);
    EXPECT_EQ(s.img, reinterpret_cast<uint8_t *>(&outs_[1]));
    ASSERT_EQ(s.objNum, 4u);

    const ST_IPC_RESULT_OBJ &p = s.objs[0];
    EXPECT_EQ(p.iTrackID, 0xFFFFFFF0LL) << "high half 0";
    EXPECT_EQ(p.ObjType, 1u);
    EXPECT_EQ(p.bDetRect, 1u);
    EXPECT_EQ(p.bValid, 1u);
    // 1920 / 640 = 3 across, 1080 / 512 down, truncated.
    const std::vector<int16_t> box = {300, 210, 90, 85};
    EXPECT_EQ(rect(p.unAttr.stPed.stPedRect), box);
    EXPECT_EQ(rect(p.unAttr.stPed.FaceRect), box);
    EXPECT_EQ(p.unAttr.stPed.bPedValid, 0u);
    EXPECT_EQ(p.unAttr.stPed.bHasFace, 1u);
    EXPECT_EQ(p.unAttr.stPed.bFaceValid, 1u);

    const ST_IPC_RESULT_OBJ &v = s.objs[1];
    EXPECT_EQ(v.iTrackID, 4);
    EXPECT_EQ(v.ObjType, 0u);
    EXPECT_EQ(rect(v.unAttr.stVeh.stVehRect), (std::vector<int16_t>{600, 210, 90, 85}));
    EXPECT_EQ(v.unAttr.stPed.bHasFace, 0u);

    const ST_IPC_RESULT_OBJ &n = s.objs[2];
    EXPECT_EQ(n.ObjType, 2u);
    EXPECT_EQ(n.bDetRect, 0u);
    EXPECT_EQ(rect(n.unAttr.stPed.stPedRect), (std::vector<int16_t>{900, 210, 90, 85}));
    EXPECT_EQ(n.unAttr.stPed.bHasFace, 0u);

    const ST_IPC_RESULT_OBJ &r = s.objs[3];
    EXPECT_EQ(r.ObjType, 1u);
    EXPECT_EQ(rect(r.unAttr.stPed.FaceRect), (std::vector<int16_t>{1800, 1012, 120, 68}));
}

// The face checks read the box in detection pixels.
TEST_F(IpsCrowdOut, FaceValidByRegionSizeAndShield)
{
    // Face 100..130 x 100..140: 300..390 x 210..295 source, 150..195 x 99..139 detection.
    struct Row {
        const char *name;
        ST_IVS_POLYGON roi;
        ST_IVS_POLYGON shield;
        int32_t minFace;
        int32_t maxFace;
        uint32_t valid;
    };
    const ST_IVS_POLYGON whole = ipctest::square(0, 0, 960, 512);
    const ST_IVS_POLYGON none = {};
    const Row rows[] = {
        {"valid", whole, none, 10, 100, 1},
        {"outside the region", ipctest::square(500, 0, 960, 512), none, 10, 100, 0},
        {"inside the shield", whole, ipctest::square(100, 50, 250, 200), 10, 100, 0},
        {"shield elsewhere", whole, ipctest::square(500, 50, 600, 200), 10, 100, 1},
        {"45 wide at the upper limit", whole, none, 10, 45, 1},
        {"above the upper limit", whole, none, 10, 44, 0},
        {"below the lower limit", whole, none, 46, 100, 0},
    };
    track(1, 11, {100, 100, 130, 140});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ST_ALG_XML_CFG &cfg = chn_.c.stAlgCfg;
        cfg.stFaceRoi = r.roi;
        cfg.stFaceShield = r.shield;
        cfg.iMinFaceUpper = cfg.iMinFaceLower = r.minFace;
        cfg.iMaxFaceUpper = cfg.iMaxFaceLower = r.maxFace;
        const Seen s = send();
        ASSERT_EQ(s.objNum, 1u);
        EXPECT_EQ(s.objs[0].unAttr.stPed.bFaceValid, r.valid);
        EXPECT_EQ(s.objs[0].unAttr.stPed.bHasFace, 1u);
    }
}

TEST_F(IpsCrowdOut, BoxesUnderTwoPixelsAreLeftOut)
{
    chn_.c.iSrcHeight = 600;            // 117 source rows for 100 tracking rows
    track(1, 11, {100, 100, 130, 101}); // 1 pixel high in the source
    track(2, 11, {100, 100, 100, 140}); // no width
    track(3, 11, {700, 100, 730, 140}); // right of the source
    track(4, 11, {100, 100, 130, 102}); // 2 pixels high
    const Seen s = send();
    ASSERT_EQ(s.objNum, 1u);
    EXPECT_EQ(s.objs[0].iTrackID, 4);
    EXPECT_EQ(rect(s.objs[0].unAttr.stPed.FaceRect), (std::vector<int16_t>{300, 117, 90, 2}));
}

TEST_F(IpsCrowdOut, NoTrackingSizeNoCallback)
{
    track(1, 11, {100, 100, 130, 140});
    chn_.c.iMotHeight = 0;
    LogCapture cap(1);
    QV_IPC_SendCrowdMotCallBack(&chn_.c, node_.get());
    EXPECT_TRUE(LogCapture::has("h->iMotWidth:640, h->iMotHeight:0"));
    EXPECT_EQ(rec_.size(), 0u);
}

// ---- creation and the Mot thread ----

// Detection frames until a new person's track is confirmed, with margin.
const uint32_t kWarmUp = 18;

const ST_IPC_MEM_WORDS kWords = {"Mem_IPS", "Mem_IPS", "QV_IPS_Mem_Yolo_Release", "Dfx_IPS"};

// A bare channel of an IPS video type with its rings and the model service:
// the test feeds Det-to-Mot and takes Mot-to-Rec itself.
class IpsMotChn : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        dir_.Write(dettest::ReidModel(), "st.wk");
        path_ = dir_.Path("");
        g_rec = &rec_;
        node_ = zeroed<ST_MOT2REC>();
        QV_IPC_HANDLE &c = chn_.c;
        pthread_mutex_init(&c.stDet2MotLock, nullptr);
        pthread_cond_init(&c.stDet2MotCond, nullptr);
        pthread_mutex_init(&c.stMot2RecLock, nullptr);
        pthread_cond_init(&c.stMot2RecCond, nullptr);
        c.iMotMaxTrackNum = 36;
        c.iMotMaxTrackNumDefault = 36;
        c.DetBufNum = 2;
        c.Det2MotNum = 10;
        c.Mot2RecNum = 30;
        c.pFun = Recorder::fxn;
        c.stChannelMotFxnlist = {QV_IPS_Mot_Create, QV_IPS_Mot_Process, QV_IPS_Mot_GetThresh, QV_IPS_Mot_Del};
        ST_ALG_XML_CFG &cfg = c.stAlgCfg;
        cfg.iMinFaceUpper = cfg.iMinFaceLower = 10;
        cfg.iMaxFaceUpper = cfg.iMaxFaceLower = 300;
        src_ = frame_.image();
        outs_.resize(128);
    }
    void TearDown() override
    {
        QV_IPC_HANDLE &c = chn_.c;
        QV_IPS_Mot_Del(&c);
        EXPECT_EQ(c.pMotHandle, nullptr);
        (void)QV_IPC_MemRelease(&c, &kWords);
        pthread_mutex_destroy(&c.stDet2MotLock);
        pthread_cond_destroy(&c.stDet2MotCond);
        pthread_mutex_destroy(&c.stMot2RecLock);
        pthread_cond_destroy(&c.stMot2RecCond);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        g_rec = nullptr;
    }
    ST_IPS_MOT_CTX *mot()
    {
        return reinterpret_cast<ST_IPS_MOT_CTX *>(chn_.c.pMotHandle);
    }
    uint32_t create(uint32_t type = 2)
    {
        chn_.c.enChannelType = type;
        ST_MOT_THRESHOLD t;
        EXPECT_EQ(QV_IPS_Mot_GetThresh(&t), 0u);
        return QV_IPS_Mot_Create(&chn_.c, &t, path_.c_str());
    }
    void start(uint32_t type = 2)
    {
        ASSERT_EQ(QV_IPC_MemCreate(&chn_.c, &kWords, QV_IPC_RING_MOT2REC), 0u);
        ASSERT_EQ(create(type), 0u);
    }
    // One Det-to-Mot node, as the Det stage sends it.
    void send(uint32_t frame, uint32_t bDet, const std::vector<ST_DL_DET_RES_BOX> &boxes = {})
    {
        QV_IPC_HANDLE &c = chn_.c;
        pthread_mutex_lock(&c.stDet2MotLock);
        ST_DET2MOT *node = QV_JFR_GetDet2MotListTail(&c);
        ASSERT_NE(node, nullptr);
        node->uiFrameIndex = frame;
        node->bDet = bDet;
        node->uiBoxNum = static_cast<uint32_t>(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            node->astDetResBoxList[i] = boxes[i];
        node->DL_Src = src_;
        node->iDetWidth = ipctest::kDetW;
        node->iDetHeight = ipctest::kDetH;
        node->pstOutArgs = &outs_[frame];
        node->uiArriveTime = 1000 + frame;
        node->pstDfxFrame = nullptr;
        node->bReady = 1;
        pthread_mutex_unlock(&c.stDet2MotLock);
        pthread_cond_signal(&c.stDet2MotCond);
    }
    // Takes the Mot-to-Rec head node as the Rec thread would, waiting for it.
    bool take(ST_MOT2REC *pstCopy)
    {
        QV_IPC_HANDLE &c = chn_.c;
        timespec until = {};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kWait).count();
        pthread_mutex_lock(&c.stMot2RecLock);
        bool ready = false;
        for (;;) {
            ST_MOT2REC *head = c.pstMot2RecHead;
            ready = head != nullptr && head->bReady == 1;
            if (ready) {
                std::memcpy(static_cast<void *>(pstCopy), head, sizeof *pstCopy);
                head->bReady = 0;
                c.pstMot2RecHead = head->pstNext;
                break;
            }
            if (pthread_cond_timedwait(&c.stMot2RecCond, &c.stMot2RecLock, &until) == ETIMEDOUT)
                break;
        }
        pthread_mutex_unlock(&c.stMot2RecLock);
        return ready;
    }
    // A frame sent and its node taken.
    void step(uint32_t frame, uint32_t bDet, const std::vector<ST_DL_DET_RES_BOX> &boxes = {})
    {
        send(frame, bDet, boxes);
        ASSERT_TRUE(take(node_.get())) << frame;
        ASSERT_EQ(node_->uiFrameIndex, frame);
    }
    static void set(ST_IPC_BOX *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t cls)
    {
        b->left = x1;
        b->top = y1;
        b->right = x2;
        b->bottom = y2;
        b->score = 0.95f;
        b->uiClass = cls;
    }
    // A person with head and face in detection pixels, 40 wide, at x, y.
    static ST_DL_DET_RES_BOX person(int32_t x, int32_t y)
    {
        ST_DL_DET_RES_BOX p = {};
        set(&p.stMain, x, y, x + 40, y + 140, QV_DET_CLASS_PERSON);
        set(&p.stHead, x + 8, y, x + 32, y + 30, QV_DET_CLASS_HEAD);
        p.bHeadValid = 1;
        set(&p.stFace, x + 10, y + 4, x + 30, y + 28, QV_DET_CLASS_FACE);
        p.bFaceValid = 1;
        return p;
    }
    // n persons on a grid of 12 columns, moving right with the frame.
    static std::vector<ST_DL_DET_RES_BOX> crowd(uint32_t n, uint32_t frame, uint32_t first = 0)
    {
        std::vector<ST_DL_DET_RES_BOX> v;
        for (uint32_t i = first; i < first + n; ++i)
            v.push_back(person(static_cast<int32_t>(30 + 76 * (i % 12) + frame),
                               static_cast<int32_t>(40 + 155 * (i / 12))));
        return v;
    }
    static std::vector<uint32_t> ids(const ST_MOT2REC &n, uint32_t bEnd)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < n.uiTrackNum; ++i) {
            if (n.satTrackingList[i].bEnd == bEnd)
                v.push_back(n.satTrackingList[i].iTrackID);
        }
        return v;
    }
    static std::vector<uint32_t> ids(const Seen &s)
    {
        std::vector<uint32_t> v;
        for (const ST_IPC_RESULT_OBJ &o : s.objs)
            v.push_back(static_cast<uint32_t>(o.iTrackID));
        return v;
    }

    std::string text_;
    void *global_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    qvtest::ModelDir dir_;
    std::string path_;
    ipctest::Channel chn_{2};
    Recorder rec_;
    mdltest::Yuv frame_{ipctest::kSrcW, ipctest::kSrcH, ipctest::kSrcW, true};
    ST_DL_IMAGE src_ = {};
    std::vector<int> outs_;
    std::unique_ptr<ST_MOT2REC, FreeDeleter> node_;
};

TEST_F(IpsMotChn, TrackerArgumentsOfTheTypes)
{
    struct Row {
        uint32_t type;
        uint32_t reid;
    };
    const Row rows[] = {{2, 1}, {4, 0}, {10, 1}, {16, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        ASSERT_EQ(create(r.type), 0u);
        ASSERT_NE(mot(), nullptr);
        ASSERT_NE(mot()->stMot.pstTracker, nullptr);
        EXPECT_NE(mot()->stMot.stThread.stThread.tid, 0u) << "the Mot thread runs";
        EXPECT_EQ(chn_.c.pstKeyFrameCtx, nullptr) << "no key-frame selector";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_ + r.reid)
            << "\"st.wk\" loaded only with re-identification";
        ST_MOT_IN_ARGS a;
        ASSERT_EQ(IQV_MOT_Control(mot()->stMot.pstTracker, &a, QV_MOT_CMD_GET), 0u);
        EXPECT_EQ(a.iCheckedParamA, 20);
        EXPECT_EQ(a.iCheckedParamB, 10);
        EXPECT_EQ((std::vector<int16_t>{a.sMinObjWidth, a.sMinObjHeight, a.sMaxObjWidth, a.sMaxObjHeight}),
                  (std::vector<int16_t>{20, 20, 300, 300}));
        EXPECT_EQ(a.iAssocCountParam, 3);
        EXPECT_FLOAT_EQ(a.ftVehicleMatchingThreshold, 0.3f) << "not raised to a power";
        EXPECT_FLOAT_EQ(a.fMatchParamB, 0.4f);
        EXPECT_FLOAT_EQ(a.ftFaceMatchingThreshold, 0.25f);
        EXPECT_FLOAT_EQ(a.ftHumanMatchingThreshold, 0.4f);
        EXPECT_FLOAT_EQ(a.ftBikeMatchingThreshold, 0.4f);
        EXPECT_EQ(a.iAssociationCntThreshold, 1);
        EXPECT_FLOAT_EQ(a.ftCarAndVanThreshold, 0.82f);
        EXPECT_FLOAT_EQ(a.ftTruckAndBuggyThreshold, 0.4f);
        EXPECT_FLOAT_EQ(a.ftTricycleMatchingThreshold, 0.6f);
        EXPECT_FLOAT_EQ(a.ftBusThreshold, 0.65f);
        EXPECT_FLOAT_EQ(a.ftBikeThreshold, 0.5f);
        EXPECT_FLOAT_EQ(a.ftHumanThreshold, 0.4f);
        EXPECT_FLOAT_EQ(a.ftRiderThreshold, 0.4f);
        EXPECT_FLOAT_EQ(a.fTrackParamD, 0.82f);
        EXPECT_EQ(a.enSceneType, static_cast<int32_t>(r.type));
        EXPECT_EQ(a.iSceneFlag, 0);
        EXPECT_EQ(a.iMaxTrackTgtNum, 36);
        EXPECT_EQ((std::vector<int32_t>{a.iVehicleMinWidth, a.iHumanMinWidth, a.iHumanCreateMinWidth,
                                        a.iHumanMinHeight, a.iHumanCreateMinHeight, a.iBikeMinWidth,
                                        a.iBikeMinHeight}),
                  (std::vector<int32_t>{40, 6, 12, 0, 0, 20, 0}));
        EXPECT_EQ(
            (std::vector<float>{a.aftSnapParam[0], a.aftSnapParam[1], a.aftSnapParam[2], a.aftSnapParam[3],
                                a.aftSnapParam[4], a.aftSnapParam[5], a.ftCreateMargin}),
            (std::vector<float>{1.5f, 3.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f}));
        EXPECT_FLOAT_EQ(a.ftLocalReidMatchRate, 0.612f);
        EXPECT_FLOAT_EQ(a.ftGlobalReidMatchRate, 0.519f);
        // The whole frame as tracking region without any control.
        ASSERT_EQ(a.stRoiArea.uiPointNum, 4u);
        EXPECT_EQ(a.stRoiArea.astPoint[2].x, 640);
        EXPECT_EQ(a.stRoiArea.astPoint[2].y, 512);

        const ST_MOT_SYS_PARAM &sys = mot()->stSysParam;
        EXPECT_EQ(std::string(sys.acReidTkModePath), path_ + "/st.wk");
        EXPECT_EQ(std::string(sys.acDeepTrkFeaModePath), path_ + "/kug.wk");
        EXPECT_EQ(sys.bReidTkEnable, r.reid);
        EXPECT_EQ(sys.bTricycleAssociation + sys.bPredictCheck + sys.bDeepTrkFeaEnable + sys.bBehIsPedEnable,
                  0u);
        EXPECT_FLOAT_EQ(mot()->uUserWord.fVal, 0.8f);
        QV_IPS_Mot_Del(&chn_.c);
        EXPECT_EQ(chn_.c.pMotHandle, nullptr);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    }
}

TEST_F(IpsMotChn, CreateRefusals)
{
    LogCapture cap(1);
    chn_.c.iMotMaxTrackNum = 60;
    EXPECT_EQ(create(), 0x800002cu);
    EXPECT_TRUE(LogCapture::has("NUM ERROR!! Mot_MAX_TGT_NUM:50, INPUT_NUM: 60"));
    EXPECT_EQ(chn_.c.pMotHandle, nullptr);
    chn_.c.iMotMaxTrackNum = 0;
    EXPECT_NE(create(), 0u);
    EXPECT_TRUE(LogCapture::has("Mot_IPS C:0,IQV_MOT_Create err"));
    EXPECT_EQ(chn_.c.pMotHandle, nullptr);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
}

TEST_F(IpsMotChn, PictureTypeAndDeleteWithoutContext)
{
    LogCapture cap(4);
    EXPECT_EQ(create(3), 0u);
    EXPECT_EQ(chn_.c.pMotHandle, nullptr);
    QV_IPS_Mot_Del(&chn_.c);
    EXPECT_FALSE(LogCapture::has("pMot is null error"));
    chn_.c.enChannelType = 2;
    QV_IPS_Mot_Del(&chn_.c);
    EXPECT_TRUE(LogCapture::has("Mot_IPS C:0,Mot_Del. pMot is null error"));
}

// Every frame makes a node; only detection frames reach the caller, on the
// Mot thread. A face with its head becomes a person reported with its face,
// with no control text ever applied.
TEST_F(IpsMotChn, DetectionFramesReportPersonsWithFaces)
{
    start();
    uint32_t id = 0;
    for (uint32_t f = 0; f < 25; ++f) {
        const uint32_t bDet = f % 3 == 0 ? 1u : 0u;
        step(f, bDet,
             bDet != 0 ? std::vector<ST_DL_DET_RES_BOX>{person(400 + static_cast<int32_t>(f), 100)}
                       : std::vector<ST_DL_DET_RES_BOX>{});
        EXPECT_EQ(node_->bDet, bDet);
        EXPECT_EQ(node_->uiDetNum, bDet);
        EXPECT_EQ(node_->pstOutArgs, &outs_[f]);
        EXPECT_EQ(node_->DL_Src.pucImageData, src_.pucImageData);
        EXPECT_EQ(node_->uiArriveTime, 1000 + f);
        EXPECT_NE(node_->uiSendTime, 0u);
        if (node_->uiTrackNum > 0 && bDet != 0) {
            if (id == 0)
                id = node_->satTrackingList[0].iTrackID;
            EXPECT_EQ(node_->satTrackingList[0].iTrackID, id) << "stable identity";
        }
    }
    ASSERT_NE(id, 0u);
    const ST_JFR_TRACK &t = node_->satTrackingList[0];
    EXPECT_EQ(t.enTrackType, QV_DET_CLASS_PERSON);
    EXPECT_EQ(t.bDetRect, 1u);
    ASSERT_EQ(t.bHasFace, 1u);
    EXPECT_EQ(t.bFaceCheck, 1u);
    // Frame 24: face 434..454 x 104..128 detection pixels.
    EXPECT_NEAR(t.stFaceRect.x1, 289, 1);
    EXPECT_NEAR(t.stFaceRect.x2, 302, 1);
    EXPECT_EQ(t.stFaceRect.y1, 104);
    EXPECT_EQ(t.stFaceRect.y2, 128);
    EXPECT_EQ(t.bFaceReidValid, 1u);
    float sum = 0;
    for (float v : t.afFaceReid)
        sum += v * v;
    EXPECT_GT(sum, 0.0f) << "the tracker's face feature";

    ASSERT_EQ(rec_.size(), 9u) << "frames 0, 3, ..., 24";
    for (uint32_t i = 0; i < 9; ++i) {
        const Seen s = rec_.at(i);
        EXPECT_EQ(s.out, &outs_[3 * i]) << i;
        EXPECT_EQ(s.thread, "IPS_Mot_C_0");
        EXPECT_EQ(s.kind, 0u);
        EXPECT_EQ(s.tp, 0u);
    }
    const Seen last = rec_.at(8);
    ASSERT_EQ(last.objNum, 1u);
    EXPECT_EQ(last.objs[0].iTrackID, static_cast<int64_t>(id));
    EXPECT_EQ(last.objs[0].ObjType, 1u);
    EXPECT_EQ(last.objs[0].unAttr.stPed.bHasFace, 1u);
}

// 36 live tracks: the node and the tracking output hold the first 30.
TEST_F(IpsMotChn, ThirtySixLiveTracks)
{
    start();
    for (uint32_t f = 0; f < kWarmUp; ++f)
        step(f, 1, crowd(36, f));
    const std::vector<uint32_t> live = ids(*node_, 0);
    ASSERT_EQ(node_->uiTrackNum, 30u);
    EXPECT_EQ(ids(*node_, 1).size(), 0u);
    EXPECT_EQ(mot()->stWorkNode.uiTrackNum, 36u);
    const Seen s = rec_.at(kWarmUp - 1);
    EXPECT_EQ(s.objNum, 30u);
    EXPECT_EQ(ids(s), live);

    // Targets past the channel's limit are not tracked.
    std::vector<ST_DL_DET_RES_BOX> boxes = crowd(36, kWarmUp);
    for (uint32_t i = 0; i < 4; ++i)
        boxes.push_back(person(500, 100));
    step(kWarmUp, 1, boxes);
    const ST_MOT_INPUT &in = mot()->stInput;
    ASSERT_EQ(in.uiDetNum, 36u);
    // The last one taken: x 30 + 76 * 11 + 18 = 884 detection pixels, two thirds of it.
    EXPECT_EQ(in.astDetResBox[35].stMain.left, 589);
    EXPECT_EQ(in.astDetResBox[35].stHead.left, 594);
    EXPECT_EQ(in.astDetResBox[35].bFaceValid, 1u);
}

// Five persons leave: their ended records go first in the node, and the
// tracking output lists only live records. With more than 30 records the
// output takes the first 30 live ones in conversion order, more than the
// node holds.
TEST_F(IpsMotChn, EndedTracksFirstInTheNodeOnly)
{
    struct Row {
        uint32_t persons;
        bool overfull; // more than 30 records with ended ones among them
    };
    const Row rows[] = {{30, false}, {36, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.persons);
        start();
        const size_t first = rec_.size();
        uint32_t f = 0;
        for (; f < kWarmUp; ++f)
            step(f, 1, crowd(r.persons, f));
        ASSERT_EQ(ids(*node_, 0).size(), 30u);
        std::vector<uint32_t> ended;
        bool overfull = false;
        for (; f < 120 && ended.size() < 5; ++f) {
            step(f, 1, crowd(r.persons - 5, f, 5));
            const ST_MOT2REC &work = mot()->stWorkNode;
            std::vector<uint32_t> endedNow;
            std::vector<uint32_t> live;
            for (uint32_t i = 0; i < work.uiTrackNum; ++i) {
                const ST_JFR_TRACK &t = work.satTrackingList[i];
                if (t.bEnd == 1)
                    endedNow.push_back(t.iTrackID);
                else if (live.size() < 30)
                    live.push_back(t.iTrackID);
            }
            ASSERT_EQ(node_->uiTrackNum, std::min(work.uiTrackNum, 30u));
            EXPECT_EQ(ids(*node_, 1), endedNow);
            for (uint32_t i = 0; i < endedNow.size(); ++i)
                EXPECT_EQ(node_->satTrackingList[i].bEnd, 1u) << "ended first";
            const Seen s = rec_.at(first + f);
            EXPECT_EQ(s.out, &outs_[f]);
            EXPECT_EQ(ids(s), live);
            if (!endedNow.empty() && work.uiTrackNum > 30) {
                overfull = true;
                EXPECT_GT(s.objNum, ids(*node_, 0).size());
            }
            ended.insert(ended.end(), endedNow.begin(), endedNow.end());
        }
        EXPECT_GE(ended.size(), 5u);
        EXPECT_EQ(overfull, r.overfull);
        QV_IPS_Mot_Del(&chn_.c);
        (void)QV_IPC_MemRelease(&chn_.c, &kWords);
    }
}

TEST_F(IpsMotChn, FullMotToRecDropsTheFrame)
{
    chn_.c.Mot2RecNum = 2;
    start();
    send(0, 1);
    send(1, 1);
    ASSERT_TRUE(rec_.wait_for(2));
    LogCapture cap(1);
    send(2, 1);
    ASSERT_TRUE(LogCapture::wait_for("Mot_IPS C:0,F:2,Err: MotBuff is full"));
    EXPECT_EQ(rec_.size(), 2u) << "no tracking output for the dropped frame";
    ASSERT_TRUE(take(node_.get()));
    send(3, 1);
    ASSERT_TRUE(rec_.wait_for(3));
    EXPECT_EQ(rec_.at(2).out, &outs_[3]);
}

TEST_F(IpsMotChn, RecBacklogIsLogged)
{
    start();
    LogCapture cap(3);
    for (uint32_t f = 0; f < 22; ++f) {
        send(f, 1);
        ASSERT_TRUE(rec_.wait_for(f + 1)) << f;
    }
    EXPECT_FALSE(LogCapture::has("Mot_IPS C:0,F:19,Rec buffer num reaches 20"));
    EXPECT_TRUE(LogCapture::has("Mot_IPS C:0,F:20,Rec buffer num reaches 20"));
}

// Type 16: the crowd output with the face box in source pixels; FaceDetectMode 2
// reports nothing.
TEST_F(IpsMotChn, CrowdOutput)
{
    struct Row {
        int32_t faceMode;
        uint32_t objNum;
    };
    const Row rows[] = {{0, 1}, {2, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.faceMode);
        chn_.c.stAlgCfg.FaceDetectMode = r.faceMode;
        start(16);
        const size_t before = rec_.size();
        for (uint32_t f = 0; f < kWarmUp; ++f)
            step(f, 1, {person(400 + static_cast<int32_t>(f), 100)});
        ASSERT_EQ(rec_.size(), before + kWarmUp);
        const Seen s = rec_.at(before + kWarmUp - 1);
        EXPECT_EQ(s.img, src_.pucImageData);
        ASSERT_EQ(s.objNum, r.objNum);
        if (r.objNum > 0) {
            const ST_IPC_RESULT_OBJ &o = s.objs[0];
            EXPECT_EQ(o.ObjType, 1u);
            EXPECT_EQ(o.bValid, 1u);
            EXPECT_EQ(o.unAttr.stPed.bPedValid, 0u);
            EXPECT_EQ(o.unAttr.stPed.bHasFace, 1u);
            EXPECT_EQ(o.unAttr.stPed.bFaceValid, 1u);
            // Frame 17: face 427..447 x 104..128 detection pixels, twice that across in the source.
            const ST_IVS_RECT &b = o.unAttr.stPed.FaceRect;
            EXPECT_NEAR(b.x, 854, 3);
            EXPECT_NEAR(b.w, 40, 3);
            EXPECT_NEAR(b.y, 219, 3);
            EXPECT_NEAR(b.h, 50, 3);
            EXPECT_EQ(rect(o.unAttr.stPed.stPedRect), rect(b));
        }
        QV_IPS_Mot_Del(&chn_.c);
        (void)QV_IPC_MemRelease(&chn_.c, &kWords);
    }
}

// A delete while nodes wait lets the thread finish them first.
TEST_F(IpsMotChn, DeleteFinishesWaitingFrames)
{
    start();
    for (uint32_t f = 0; f < 5; ++f)
        send(f, 1, {person(400, 100)});
    QV_IPS_Mot_Del(&chn_.c);
    EXPECT_EQ(chn_.c.pMotHandle, nullptr);
    ASSERT_EQ(rec_.size(), 5u);
    for (uint32_t f = 0; f < 5; ++f)
        EXPECT_EQ(rec_.at(f).out, &outs_[f]) << f;
}

} // namespace
