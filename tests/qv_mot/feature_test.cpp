// Appearance features of the frame's detections: which faces and persons get
// one, and that each flagged feature was computed from its own crop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "init_text.h"
#include "iqv_ipc.h"
#include "mot_model_util.h"
#include "log_capture.h"
#include "qv_cmot.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_mot.h"
#include "qv_tbd.h"

namespace
{

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;

class Features : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(mottest::RegisterColourKernel(), 0);
        std::string text = qvtest::init_xml();
        ASSERT_EQ(IQV_IPC_Init(&global_, &text[0]), 0u);
        ASSERT_TRUE(frame_.ok());
    }
    void TearDown() override
    {
        if (h_ != nullptr)
            QV_TBD_Delete(h_);
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        PLAT_TEST_ZapuReset();
    }
    // A work area whose extractors run the colour model of a 64 x 64 input.
    void Open(bool face, bool body)
    {
        memset(&sys_, 0, sizeof sys_);
        snprintf(sys_.acReidTkModePath, sizeof sys_.acReidTkModePath, "%s", model_.path());
        snprintf(sys_.acDeepTrkFeaModePath, sizeof sys_.acDeepTrkFeaModePath, "%s", model_.path());
        sys_.bReidTkEnable = face ? 1 : 0;
        sys_.bDeepTrkFeaEnable = body ? 1 : 0;
        ST_MOT_IN_ARGS a;
        memset(&a, 0, sizeof a);
        ASSERT_EQ(QV_TBD_Create(&h_, &sys_, 10, &a), 0u);
        h_->stOrigYUVImg = frame_.image();
    }
    // A body detection of the work frame.
    ST_TBD_DETRECT &Person(int32_t i, ST_TBD_RECT r)
    {
        ST_TBD_DETRECT &d = h_->astDetRes[i];
        memset(&d, 0, sizeof d);
        d.enType = QV_TBD_TYPE_PERSON;
        d.enDetailClass = QV_TBD_CLASS_PERSON;
        d.stRect = r;
        d.stRect2 = r;
        h_->iDetNum = std::max(h_->iDetNum, i + 1);
        return d;
    }
    ST_TBD_DETRECT &Face(int32_t i, ST_IVS_RECT face)
    {
        ST_TBD_DETRECT &d = Person(i, {face.x, face.y, face.x + face.w, face.y + face.h});
        d.iKind = QV_TBD_KIND_FACE;
        d.enType = QV_TBD_TYPE_FACE;
        d.stFaceRect = face;
        return d;
    }
    // The component of a unit feature; -1 when it is not one.
    static int32_t Component(const float *fea)
    {
        int32_t at = -1;
        for (int32_t k = 0; k < QV_TBD_FEA_LEN; ++k) {
            if (fea[k] == 1.0f && at < 0)
                at = k;
            else if (fea[k] != 0.0f)
                return -1;
        }
        return at;
    }

    void *global_ = nullptr;
    mottest::ModelFile model_{mottest::ColourModel(64, 64), "colour.wk"};
    mottest::Frame frame_{kW, kH};
    ST_MOT_SYS_PARAM sys_;
    ST_TBDHANDLE *h_ = nullptr;
};

// The face model's input of 64 x 64 asks for faces of 24 x 17 source pixels.
TEST_F(Features, SmallFacesGetNone)
{
    Open(true, false);
    // Work-frame face boxes; the source frame is 3 times wider, 2.1 times higher.
    Face(0, {100, 100, 8, 8});  // 24 x 16
    Face(1, {200, 100, 8, 9});  // 24 x 18
    Face(2, {300, 100, 7, 12}); // 21 x 25
    frame_.Paint(600, 210, 24, 18, 40);
    QV_CMOT_CalDetRectReidFea(h_);
    EXPECT_EQ(h_->astDetRes[0].bReidValid, 0);
    ASSERT_EQ(h_->astDetRes[1].bReidValid, 1);
    EXPECT_EQ(h_->astDetRes[2].bReidValid, 0);
    EXPECT_GE(Component(h_->astDetRes[1].afReidFea), 0);
}

TEST_F(Features, PersonsInsideTheMarginsAndTallEnough)
{
    Open(false, true);
    struct Row {
        const char *what;
        ST_TBD_RECT box;
        int32_t want;
    } rows[] = {
        {"inside", {100, 100, 140, 200}, 1},          {"top at row 10", {200, 10, 240, 200}, 0},
        {"left at column 0", {0, 100, 40, 200}, 0},   {"bottom at row 507", {300, 300, 340, 507}, 0},
        {"37 rows on 1080", {400, 100, 440, 137}, 1}, {"36 rows", {500, 100, 540, 136}, 0},
    };
    int32_t i = 0;
    for (const Row &r : rows)
        Person(i++, r.box);
    ST_TBD_DETRECT &paired = Person(i, {560, 100, 600, 200});
    paired.iBodyFlag = 1;
    QV_CMOT_CalDetRectDeepTrkFea(h_);
    for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k)
        EXPECT_EQ(h_->astDetRes[k].bDeepValid, rows[k].want) << rows[k].what;
    EXPECT_EQ(paired.bDeepValid, 0) << "a body made from its head";
}

// 30 persons, each painted in its own grey: the 16 largest are computed and
// flagged, each with the feature of its own crop; the rest get none.
TEST_F(Features, OnlyComputedBodyFeaturesAreFlagged)
{
    Open(false, true);
    for (int32_t k = 0; k < 30; ++k) {
        const int32_t x = 20 + (k % 10) * 60;
        const int32_t y = 20 + (k / 10) * 150;
        const int32_t h = 100 + k; // later ones larger
        Person(k, {x, y, x + 40, y + h});
        // The paint reaches past the crop's alignment on every side.
        frame_.Paint(static_cast<uint32_t>(x * kW / 640 - 8) & ~1u,
                     static_cast<uint32_t>(y * kH / 512 - 8) & ~1u, 40 * kW / 640 + 16, h * kH / 512 + 16,
                     static_cast<uint8_t>(20 + 5 * k));
    }
    QV_CMOT_CalDetRectDeepTrkFea(h_);
    int32_t flagged = 0;
    for (int32_t k = 0; k < 30; ++k) {
        const ST_TBD_DETRECT &d = h_->astDetRes[k];
        flagged += d.bDeepValid;
        if (k >= 14) {
            EXPECT_EQ(d.bDeepValid, 1) << k;
            EXPECT_EQ(Component(d.afDeepFea), 20 + 5 * k) << k;
        } else {
            EXPECT_EQ(d.bDeepValid, 0) << k;
        }
    }
    EXPECT_EQ(flagged, 16);
}

// Through the tracker: painted persons' body features reach their new
// tracklets and boost the true pairs of the next frame; without a physical
// address the scaler refuses, and tracking goes on without features.
TEST_F(Features, BodyFeaturesThroughTheTracker)
{
    memset(&sys_, 0, sizeof sys_);
    snprintf(sys_.acDeepTrkFeaModePath, sizeof sys_.acDeepTrkFeaModePath, "%s", model_.path());
    sys_.bDeepTrkFeaEnable = 1;
    ST_MOT_IN_ARGS a;
    memset(&a, 0, sizeof a);
    a.iMaxTrackTgtNum = 10;
    a.ftHumanMatchingThreshold = 0.3f;
    a.ftHumanThreshold = 0.5f;
    a.iHumanMinWidth = 6;
    a.iHumanCreateMinWidth = 9;
    a.ftLocalReidMatchRate = 0.6f;
    a.ftGlobalReidMatchRate = 0.5f;
    ST_MOTHANDLE *mot = nullptr;
    ASSERT_EQ(IQV_MOT_Create(&mot, &sys_, &a), 0u);
    ST_MOT_IN_ARGS set = a;
    ASSERT_EQ(IQV_MOT_Control(mot, &set, QV_MOT_CMD_SET), 0u);
    auto in = std::make_unique<ST_MOT_INPUT>();
    memset(in.get(), 0, sizeof *in);
    const ST_DL_IMAGE img = frame_.image();
    in->pucImageData = img.pucImageData;
    in->BatchSize = 1;
    in->bDetected = 1;
    in->iImageWidth = kW;
    in->iImageHeight = kH;
    auto out = std::make_unique<ST_MOT_OUTPUT>();
    // Two persons 200 work columns apart, painted in greys 60 and 120.
    const int32_t xs[2] = {100, 300};
    const uint8_t greys[2] = {60, 120};
    for (int k = 0; k < 2; ++k)
        frame_.Paint(static_cast<uint32_t>(xs[k] * kW / 640 - 30), 150, 210, 560, greys[k]);
    auto detect = [&](int32_t dx) {
        in->uiDetNum = 2;
        for (int k = 0; k < 2; ++k) {
            ST_DL_DET_RES_BOX &d = in->astDetResBox[k];
            memset(&d, 0, sizeof d);
            d.stMain = ST_IPC_BOX{};
            d.stMain.left = xs[k] + dx;
            d.stMain.top = 100;
            d.stMain.right = xs[k] + dx + 40;
            d.stMain.bottom = 300;
            d.stMain.uiClass = QV_TBD_CLASS_PERSON;
            d.stMain.score = 0.9f;
        }
        ++in->uiFrameIndex;
        return IQV_MOT_Process(mot, in.get(), out.get(), 0);
    };
    ST_TBDHANDLE *h = mot->pIVSHandle->pstTBDHandle;
    const ST_TBD_TRACKERHANDLE *t = h->pstTracker;

    in->u64PhyAddr = img.u64PhyAddr;
    ASSERT_EQ(detect(0), 0u);
    ASSERT_EQ(t->TrackletList.stArray.u32Count, 2u);
    for (uint32_t j = 0; j < 2; ++j) {
        const ST_TBD_TRACKLET &k = t->TrackletList.pstData[j];
        EXPECT_EQ(Component(k.afDeepFea), greys[j]) << j;
        EXPECT_EQ(k.stDeepTrkFeasInfo.stArray.u32Count, 1u);
    }
    ASSERT_EQ(detect(4), 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t j = 0; j < 2; ++j) {
            if (i == j) {
                EXPECT_GE(t->afSimMat[i][j], 1.0f) << "a true pair is boosted";
                EXPECT_FLOAT_EQ(t->afBodyCosMat[i][j], 1.0f);
            } else {
                EXPECT_LT(t->afSimMat[i][j], 1.0f) << "features of other greys do not boost";
            }
        }
        EXPECT_EQ(t->TrackletList.pstData[i].bMatched, 1);
    }

    // A frame without a physical address: no feature, tracking goes on.
    qvtest::LogCapture log;
    in->u64PhyAddr = 0;
    ASSERT_EQ(detect(8), 0u);
    EXPECT_TRUE(qvtest::LogCapture::has("QV_REID_GetFea 0x"));
    EXPECT_EQ(h->astDetRes[0].bDeepValid, 0);
    EXPECT_EQ(t->TrackletList.pstData[0].bMatched, 1);
    EXPECT_EQ(IQV_MOT_Delete(mot), 0u);
}

} // namespace
