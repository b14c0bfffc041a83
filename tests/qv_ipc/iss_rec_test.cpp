// ISS per-target recognition steps on hand-built nodes: key images, the
// motorbike plate step on a scripted reader, person crops on the scaling
// unit, the person output and its is-person vote on the synchronous quality
// channel.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "media_block.h"
#include "plat_test.h"
#include "qv_det_obj.h"
#include "qv_iss_alg.h"
#include "qv_ivs_common.h"
#include "rec_fixture.h"

using qvtest::LogCapture;
using rectest::Q12;

namespace
{

constexpr uint32_t kChnIss = 1;
constexpr uint32_t kFrame = 41;
constexpr uint32_t kChnIndex = 3;
constexpr int32_t kW = ipctest::kSrcW; // 1920: x 3 from the tracker space
constexpr int32_t kH = ipctest::kSrcH; // 1080: x 2.109375
// Fed to the platform's failure hooks and then expected back unchanged, both as a return value
// and, printed in lower case, in the log.
constexpr uint32_t kFailCode = 0xA0338009u;

// Both corners are inclusive wherever a box becomes a capture or rider rectangle: (5, 6)-(5, 9) is
// 1 x 4. The person crop step measures differently and takes the plain difference of the scaled
// corners.
ST_JFR_CORNERS corners(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    return ST_JFR_CORNERS{x1, y1, x2, y2};
}

// Turns a rectangle into a comparable value, so that one EXPECT_EQ covers x, y, w and h and a
// failure prints all four.
std::array<int, 4> R(const ST_IVS_RECT &r)
{
    return {r.x, r.y, r.w, r.h};
}

// Stands in for frame data by address. The tests compare pointers into it, and offsets 0 to 3 tell
// four frames apart, so its contents play no part.
uint8_t g_snapPixels[16];

// A type 1 channel with an ISS Rec context, 30 free objects whose person
// crops lie in one media block as the Rec create binds them, a node and a
// cleared result record.
struct Scene {
    ipctest::Channel chn{kChnIss};
    std::unique_ptr<ST_ISS_REC_CTX> ctx{new ST_ISS_REC_CTX()};
    std::unique_ptr<ST_VHD_INFO> info{new ST_VHD_INFO()};
    std::unique_ptr<ST_MOT2REC> node{new ST_MOT2REC()};
    std::unique_ptr<ST_IPC_RESULT> out{new ST_IPC_RESULT()};
    qvtest::MediaBlock peds{QV_ISS_PED_BUF_SIZE, "iss_rec_test_ped"};

    // Wires the parts together in dependency order: channel settings, the common context with its
    // object table, the object defaults, then the crop images. A test may then change single
    // fields before it calls a step.
    Scene()
    {
        chn.c.uiChnIndex = kChnIndex;
        chn.c.stAlgCfg.PedThreshold = 0.5f;
        chn.c.stAlgCfg.HumanFalseDetectionSwitch = 1;
        // The steps that take only the channel find the recognition context through this pointer,
        // while QV_ISS_QaPedUpdate gets the same context directly.
        chn.c.pRecHandle = h();
        ST_IPC_REC_COMMON &com = h()->stCom;
        com.pstVhdInfo = info.get();
        com.iSrcWidth = kW;
        com.iSrcHeight = kH;
        com.iMotWidth = QV_IPC_MOT_WIDTH;
        com.iMotHeight = QV_IPC_MOT_HEIGHT;
        com.enChannelType = kChnIss;
        // Runs once the context points at the object table, and before the crop images are bound,
        // so that no default can undo the binding. A free object has ID -1 from here on, which the
        // key-image and person output tests rely on.
        QV_IPC_SetObjInfoDefault(h());
        node->uiFrameIndex = kFrame;
        ctx->stPedCropBuf.pVirAddr = peds.virt();
        ctx->stPedCropBuf.u64PhyAddr = peds.phys();
        ctx->stPedCropBuf.uiSize = peds.size();
        // Crops lie back to back in the block: slot k of object n starts at (3 * n + k) *
        // QV_ISS_PED_CROP_SIZE. PersonCropsOnTheScaler recomputes this address to check which slot
        // was written.
        uint32_t off = 0;
        for (ST_REC_OBJ &o : info->astObj) {
            for (ST_REC_CROP &c : o.astPedCrop) {
                ST_DL_IMAGE &img = c.stImg;
                img.iWidth = QV_ISS_PED_CROP_W;
                img.iHeight = QV_ISS_PED_CROP_H;
                img.iWidthStep = QV_ISS_PED_CROP_W;
                img.iChannels = 3;
                img.iBits = 8;
                img.eType = QV_IMAGE_TYPE_YUV420SP;
                // The physical and virtual addresses must advance by the same offset, because they
                // name the same crop: one side for the scaling unit, the other for the test's
                // reads.
                img.u64PhyAddr = peds.phys() + off;
                img.pucImageData = peds.virt() + off;
                off += QV_ISS_PED_CROP_SIZE;
            }
        }
    }
    QV_REC_HANDLE *h()
    {
        return &ctx->stRec;
    }
    // Finds the object of a track or takes a free one; the last argument 1 permits the taking. The
    // lookup itself leaves ID untouched, so ID is written here. Without that the object would
    // still look free, and the next call could return it again for another track.
    ST_REC_OBJ *obj(int32_t id)
    {
        ST_REC_OBJ *o = QV_IPC_RecFindObj(h(), id, 1);
        EXPECT_NE(o, nullptr);
        o->ID = id;
        return o;
    }
    // Appends to the node's track list and returns the entry for further edits. Fields not set
    // here keep what the entry held before: zero in a new Scene, older values if a test resets
    // uiTrackNum.
    ST_JFR_TRACK &track(int32_t id, uint32_t type, uint32_t bEnd = 0)
    {
        ST_JFR_TRACK &t = node->satTrackingList[node->uiTrackNum++];
        // The field is unsigned, so an id of -1 is stored as 0xFFFFFFFF. It comes back as -1 in
        // the output step's log.
        t.iTrackID = static_cast<uint32_t>(id);
        t.enTrackType = type;
        t.bEnd = bEnd;
        return t;
    }
    // Looks up with 0 as the last argument, so that asking about a track does not itself take a
    // free object.
    bool inUse(int32_t id)
    {
        return QV_IPC_RecFindObj(h(), id, 0) != nullptr;
    }
    // Takes the image by reference, so a temporary from frame.image() can be passed; it lives
    // until the whole call has returned.
    uint32_t pedUpdate(const ST_DL_IMAGE &src)
    {
        return QV_ISS_QaPedUpdate(h(), &src, node->satTrackingList, node->uiTrackNum, kW, kH);
    }
};

// A person object with crops of the given scores; crop i starts with byte 10 + i.
ST_REC_OBJ *with_crops(Scene &s, int32_t id, const std::vector<float> &scores)
{
    // Scores must be given in descending order and at most three, the way the crop step keeps
    // them. The first byte marks each image, so a test can tell an old crop that moved from one
    // that was overwritten.
    ST_REC_OBJ *o = s.obj(id);
    o->uiPedCropNum = static_cast<uint32_t>(scores.size());
    for (size_t i = 0; i < scores.size(); ++i) {
        o->astPedCrop[i].fScore = scores[i];
        o->astPedCrop[i].stImg.pucImageData[0] = static_cast<uint8_t>(10 + i);
    }
    return o;
}

// A key-frame track of the person crop step with score conf at iBestFrame 1.
ST_JFR_TRACK &ped_key(Scene &s, int32_t id, float conf, ST_JFR_CORNERS c = corners(40, 64, 104, 320))
{
    // The crop step takes its score from afFrameConf at index iBestFrame, not from dKeyConf as the
    // key-image step does. Tests that change iBestFrame afterwards therefore also change the
    // score.
    ST_JFR_TRACK &t = s.track(id, QV_DET_CLASS_PERSON);
    t.bVtrKey = 1;
    t.stTrackRect = c;
    t.iBestFrame = 1;
    t.afFrameConf[1] = conf;
    return t;
}

class IssRec : public rectest::RecTest
{
  protected:
    // Held as a member so that capturing spans the whole test; the checks themselves go through
    // the static functions of LogCapture.
    LogCapture log_;
};

// ---- key images ----

TEST_F(IssRec, VehicleCapturesAtTheFirstPlateKeyAndSnapshotsEachReadyFrame)
{
    Scene s;
    // Calls the lookup directly instead of Scene::obj, which would fill in ID. The check for ID 7
    // further down then proves that the key-image step wrote it.
    ST_REC_OBJ *o = QV_IPC_RecFindObj(s.h(), 7, 1);
    ASSERT_NE(o, nullptr);
    ST_DL_IMAGE img[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        img[i].uiFrameInfo = 10 + i;
        img[i].pucImageData = g_snapPixels + i;
    }
    ST_JFR_TRACK t = {};
    t.iTrackID = 7;
    t.enTrackType = QV_DET_CLASS_MOTOR_2;
    // (64, 128)-(127, 255): source (192, 270)-(381, 537), w = 381 + 1 - 192.
    t.stTrackRect = corners(64, 128, 127, 255);
    // Step 0 has a plate key and takes the capture. Step 1 scores higher but may not replace it;
    // being plate-ready, it becomes the snapshot. Step 2 replaces that snapshot despite its lower
    // score, 0.5 against 0.9. Step 3 has the best score of all but no plate key, so it changes
    // nothing.
    struct Step {
        uint32_t lprKey, lprReady;
        double conf;
        int16_t dx; // shift of the box
    } steps[] = {{1, 0, 0.6, 0}, {1, 1, 0.9, 10}, {1, 1, 0.5, 20}, {0, 1, 0.95, 30}};
    for (uint32_t i = 0; i < 4; ++i) {
        t.bLprKey = steps[i].lprKey;
        t.bLprReady = steps[i].lprReady;
        t.dKeyConf = steps[i].conf;
        // Only the left edge moves, so each frame yields a different x and width, and the
        // rectangles show which frame they came from.
        t.stTrackRect.x1 = static_cast<int16_t>(64 + steps[i].dx);
        QV_ISS_UpdateKeyImage(10 + i, &img[i], &t, o, &s.chn.c);
    }
    EXPECT_EQ(o->ID, 7);
    EXPECT_EQ(o->eObjType, QV_IPC_OBJ_VEHICLE);
    EXPECT_EQ(o->eClsType, QV_DET_CLASS_MOTOR_2);
    // The capture image of the first plate key, once.
    EXPECT_FLOAT_EQ(o->fConf, 0.6f);
    EXPECT_EQ(o->uiCatchFrame, 10u);
    EXPECT_EQ(o->stCatchYuv.pucImageData, img[0].pucImageData);
    EXPECT_EQ(R(o->stCatchRect), (std::array<int, 4>{192, 270, 190, 268}));
    // The snapshot of the last plate-ready frame with a plate key.
    EXPECT_FLOAT_EQ(o->fSnapConf, 0.5f);
    EXPECT_EQ(o->uiKeyFrame, 12u);
    EXPECT_EQ(o->stKeyYuv.pucImageData, img[2].pucImageData);
    // From step 2: x1 = 64 + 20 = 84 scales to 252, and w = 381 + 1 - 252 = 130. The right edge
    // and the height are those of the capture.
    EXPECT_EQ(R(o->stKeyRect), (std::array<int, 4>{252, 270, 130, 268}));
    // One line for each of the three frames with a plate key; the fourth frame leaves no trace.
    EXPECT_EQ(LogCapture::count("ID:7 eObjType: 0 eClsType: 2 pucImageData:"), 3u);
    EXPECT_TRUE(LogCapture::has("F:10 ID:7 eObjType: 0 eClsType: 2 pucImageData:"));
    EXPECT_TRUE(LogCapture::has(" fConf: 0.600000"));
}

// Persons and non-motor vehicles keep the capture image of their best key score.
TEST_F(IssRec, OtherTargetsKeepTheBestKeyFrame)
{
    // For these targets a new key score must be strictly greater than fConf, so 0.5 against 0.5
    // keeps the old image. A non-motor object that already has motorbike plates is closed to
    // replacement whatever the score, here 0.9 against 0.2. Class 9 with DetMoto set follows the
    // vehicle rule instead, and the track below has no bLprKey.
    struct Row {
        const char *what;
        uint32_t type;
        uint32_t detMoto;
        uint32_t vtrKey;
        uint32_t motoPlates; // plates of a non-motor object
        float had;           // fConf before
        double conf;
        bool replaced;
        uint32_t objType;
    } rows[] = {
        {"a person with a better score", QV_DET_CLASS_PERSON, 0, 1, 0, 0.5f, 0.7, true, QV_IPC_OBJ_PERSON},
        {"a person with a lower score", QV_DET_CLASS_PERSON, 0, 1, 0, 0.5f, 0.4, false, 0},
        {"a person with the same score", QV_DET_CLASS_PERSON, 0, 1, 0, 0.5f, 0.5, false, 0},
        {"a rider", QV_DET_CLASS_RIDER, 0, 1, 0, 0.0f, 0.3, true, QV_IPC_OBJ_PERSON},
        {"a tricycle", QV_DET_CLASS_TRICYCLE, 0, 1, 0, 0.2f, 0.3, true, QV_IPC_OBJ_NONMOTOR},
        {"class 9 without DetMoto", QV_DET_CLASS_NONMOTOR, 0, 1, 0, 0.2f, 0.3, true, QV_IPC_OBJ_NONMOTOR},
        {"no vehicle-type key", QV_DET_CLASS_PERSON, 0, 0, 0, 0.0f, 0.9, false, 0},
        {"a non-motor object with motorbike plates", QV_DET_CLASS_NONMOTOR, 0, 1, 1, 0.2f, 0.9, false,
         QV_IPC_OBJ_NONMOTOR},
        {"class 9 with DetMoto is a vehicle: no plate key, no update", QV_DET_CLASS_NONMOTOR, 1, 1, 0, 0.0f,
         0.9, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Scene s;
        s.chn.c.stAlgCfg.DetMoto = row.detMoto;
        ST_REC_OBJ *o = QV_IPC_RecFindObj(s.h(), 9, 1);
        ASSERT_NE(o, nullptr);
        o->fConf = row.had;
        // Gives the object the state that a successful plate reading leaves behind, without
        // running a reader.
        if (row.motoPlates != 0) {
            o->eObjType = QV_IPC_OBJ_NONMOTOR;
            o->uiMotoLprNum = row.motoPlates;
        }
        ST_JFR_TRACK t = {};
        t.iTrackID = 9;
        t.enTrackType = row.type;
        t.bVtrKey = row.vtrKey;
        t.dKeyConf = row.conf;
        t.stTrackRect = corners(64, 128, 127, 255);
        t.stRiderRect = corners(10, 20, 29, 59);
        ST_DL_IMAGE img = {};
        img.pucImageData = g_snapPixels;
        QV_ISS_UpdateKeyImage(kFrame, &img, &t, o, &s.chn.c);
        // ID is written on a key frame before the scores are compared, so a rejected frame also
        // sets it. Type, class and image change only when the frame is accepted. Without a key, or
        // on the vehicle path without a plate key, ID stays at the free value -1.
        EXPECT_EQ(o->ID, row.vtrKey == 1 && row.detMoto == 0 ? 9 : -1) << "ID at the first key";
        EXPECT_EQ(o->eObjType, row.objType);
        if (row.replaced) {
            EXPECT_FLOAT_EQ(o->fConf, static_cast<float>(row.conf));
            EXPECT_EQ(o->stCatchYuv.pucImageData, g_snapPixels);
            EXPECT_EQ(o->uiCatchFrame, kFrame);
            EXPECT_EQ(o->eClsType, row.type);
            EXPECT_EQ(R(o->stCatchRect), (std::array<int, 4>{192, 270, 190, 268}));
        } else {
            EXPECT_FLOAT_EQ(o->fConf, row.had);
            EXPECT_EQ(o->stCatchYuv.pucImageData, nullptr);
        }
        // Only class 9 takes the rider box, in the tracker space.
        const bool rider = row.replaced && row.type == QV_DET_CLASS_NONMOTOR;
        // (10, 20)-(29, 59) becomes 20 x 40 with inclusive corners and no scaling, unlike the
        // capture rectangle, which is in source pixels. For other classes the rider box stays zero
        // although the track carries one.
        EXPECT_EQ(R(o->stRiderRect), rider ? (std::array<int, 4>{10, 20, 20, 40}) : (std::array<int, 4>{}));
        EXPECT_EQ(o->stKeyYuv.pucImageData, nullptr) << "no snapshot image";
    }
}

TEST_F(IssRec, TransRect)
{
    ST_IVS_RECT r = {};
    // Equal x corners still give one column: w = 5 - 5 + 1 = 1 and h = 9 - 6 + 1 = 4. The
    // conversion does not scale.
    const ST_JFR_CORNERS c = corners(5, 6, 5, 9);
    QvIssTransRect(&c, &r);
    EXPECT_EQ(R(r), (std::array<int, 4>{5, 6, 1, 4}));
    QvIssTransRect(nullptr, &r);
    EXPECT_TRUE(LogCapture::has("pSrcRect is NULL!"));
    QvIssTransRect(&c, nullptr);
    EXPECT_TRUE(LogCapture::has("pDstRect is NULL!"));
}

// ---- motorbike plates ----

constexpr uint32_t kGrid = 27;
constexpr uint32_t kMotoGridW = 14;
// Each grid cell holds every plane for every anchor, so the detector's output depth is the product
// of the two.
constexpr uint32_t kChannels = QV_REC_LPD_ANCHORS * QV_REC_LPD_PLANES;
const rectest::Anchor kMotoAnchor = {0.54, 0.36};

// (100, 100)-(227, 355): source (300, 210)-(681, 748).
const ST_JFR_CORNERS kMotoBox = {100, 100, 227, 355};
// Corners are scaled first with fractions dropped, then measured inclusively: w = 681 + 1 - 300 =
// 382 and h = 748 + 1 - 210 = 539.
const std::array<int, 4> kMotoRect = {300, 210, 382, 539};

// Adds a plate reader built from generated models. Tests call Reader first and On second, since On
// copies the handle into the context. Step then plays one frame, and the pass count under lpdKey_
// shows whether the detector ran.
class IssMoto : public IssRec
{
  protected:
    void Release() override
    {
        // The handle may be null if a test created no reader. It is cleared after destruction, so
        // a repeated call does nothing.
        if (lpr_ != nullptr) {
            EXPECT_EQ(QV_REC_LprDestory(lpr_), 0u);
        }
        lpr_ = nullptr;
        frame_.reset();
    }
    // A motorbike reader that finds one plate in the middle of every region
    // it is given and reads it with the confidences of `conf` in turn.
    void Reader(const std::vector<double> &conf)
    {
        // The motorbike detector sees the whole region; boxes are widened by
        // 0.18 and 0.2 of their size on each side.
        const double fw = 0.4;
        const double fh = 0.1;
        // The model must emit the box before widening. The reader adds 0.18 of the width and 0.2
        // of the height on each side, that is factors 1 + 2 * 0.18 = 1.36 and 1 + 2 * 0.2 = 1.4.
        // Dividing by them makes the final region 0.4 x 0.1.
        const rectest::GridBox box{0.5, 0.65, fw / 1.36, fh / 1.4, 0.955, 0};
        // Writing the model also yields the key under which the platform counts its passes and can
        // be told to fail it.
        const std::string lpd =
            dir_.Write(rectest::DetectorModel(QV_LPD_MOTO_IN_W, QV_LPD_IN_H, kMotoGridW, kGrid, kChannels,
                                              {rectest::BoxEntries(box, kMotoGridW, kGrid, kMotoAnchor)}),
                       "mqe_moto.wk", &lpdKey_);
        // One set of hits per confidence, in the order of the readings. A frame on which no plate
        // is read does not use one up, which matters when a test matches confidences to frames.
        std::vector<std::vector<rectest::VecHit>> hits;
        for (double c : conf) {
            rectest::PlateRead r;
            r.idx = {0, 0, 1, 2, 3, 4, 5, 0};
            r.conf = {c, c, c, c, c, c, c, c};
            hits.push_back(rectest::PlateHits(r));
        }
        const std::string lpr = dir_.Write(
            rectest::VectorModel(QV_LPR_IN_W, QV_LPR_IN_H, rectest::PlateNodeWidths(), hits), "mqs_moto.wk");
        const std::string lpk = dir_.Path("mqm.wk");
        // The parameters hold raw pointers into the three path strings, so the strings must
        // outlive the create call below.
        const ST_LPR_CREATE_PARAM p = {0, 0, svc(), lpr.c_str(), lpd.c_str(), lpk.c_str()};
        ASSERT_EQ(QV_REC_LprCreate(&lpr_, &p, 1), 0u);
        frame_.reset(new rectest::ColumnFrame(kW, kH));
    }
    // Motorbike plates on: the context's switch and enable bit 0x800.
    void On(Scene &s)
    {
        s.h()->stCom.pMotoLprHandle = lpr_;
        s.h()->stCom.bMotoLpr = 1;
        // 0xF07 contains bit 0x800, while the 0x707 used by the switched-off case lacks it. The
        // reading needs this bit as well as bMotoLpr.
        s.h()->stCom.enableFlag = 0xF07;
    }
    // The box and rider box are fixed; tests vary the key score, the class and the key flag.
    // bLprKey stays 0, so on these tracks the key-image step is driven by bVtrKey and dKeyConf.
    ST_JFR_TRACK Track(double conf, uint32_t type = QV_DET_CLASS_NONMOTOR, uint32_t vtrKey = 1)
    {
        ST_JFR_TRACK t = {};
        t.iTrackID = 12;
        t.enTrackType = type;
        t.bVtrKey = vtrKey;
        t.dKeyConf = conf;
        t.stTrackRect = kMotoBox;
        t.stRiderRect = corners(30, 0, 93, 63);
        return t;
    }
    // The motorbike step and then the key-image step, as the Rec thread runs them.
    void Step(Scene &s, uint32_t frame, const ST_JFR_TRACK &t, ST_REC_OBJ *o)
    {
        ST_DL_IMAGE img = frame_->image();
        // The stamp travels with the image, so a test can read from stCatchYuv which frame was
        // captured.
        img.uiFrameInfo = frame;
        MotoLprUpdate(frame, &img, &t, o, &s.chn.c);
        QV_ISS_UpdateKeyImage(frame, &img, &t, o, &s.chn.c);
    }

    QV_LPR_HANDLE *lpr_ = nullptr;
    uint32_t lpdKey_ = 0;
    std::unique_ptr<rectest::ColumnFrame> frame_;
};

// Without the switch the step only clears the plate count.
TEST_F(IssMoto, OffClearsThePlateCount)
{
    Reader({0.9});
    struct Row {
        // Each row turns off just one of the two conditions, to show that either is enough to stop
        // the reading.
        const char *what;
        uint32_t bMotoLpr;
        uint32_t flags;
    } rows[] = {{"switch clear", 0, 0xF07}, {"no enable bit 0x800", 1, 0x707}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Scene s;
        On(s);
        s.h()->stCom.bMotoLpr = row.bMotoLpr;
        s.h()->stCom.enableFlag = row.flags;
        ST_REC_OBJ *o = QV_IPC_RecFindObj(s.h(), 12, 1);
        // Leftovers of an earlier plate. The count must be cleared because the key-image step
        // refuses to replace a capture while it is nonzero; the old confidence may stay.
        o->uiMotoLprNum = 2;
        o->iMotoLprConf = 80;
        const ST_JFR_TRACK t = Track(0.8);
        ST_DL_IMAGE img = frame_->image();
        MotoLprUpdate(kFrame, &img, &t, o, &s.chn.c);
        EXPECT_EQ(o->uiMotoLprNum, 0u);
        EXPECT_EQ(o->iMotoLprConf, 80);
        EXPECT_EQ(o->stCatchYuv.pucImageData, nullptr);
    }
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 0u);
}

TEST_F(IssMoto, PlateCaptureIsKeptAgainstBetterKeyFrames)
{
    // The confidences go to the frames that are actually read: 0.9 to frame 10, 0.8 to frame 11
    // and 0.95 to frame 13. Both tries on frame 12 are turned down before the reader runs.
    Reader({0.9, 0.8, 0.95});
    Scene s;
    On(s);
    ST_REC_OBJ *o = QV_IPC_RecFindObj(s.h(), 12, 1);
    ASSERT_NE(o, nullptr);

    Step(s, 10, Track(0.6), o);
    ASSERT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 1u);
    EXPECT_EQ(o->ID, 12);
    EXPECT_EQ(o->uiMotoLprNum, 1u);
    const int32_t first = o->iMotoLprConf;
    // The confidence is kept as a percentage with the fraction dropped, so a model output slightly
    // under 0.9 gives 89 rather than 90.
    EXPECT_GE(first, 89);
    EXPECT_EQ(first, static_cast<int32_t>(o->stBestLpr.avgConf * 100.0f));
    EXPECT_EQ(o->stBestLpr.bKeep, 1u);
    EXPECT_FLOAT_EQ(o->fConf, 0.6f);
    EXPECT_EQ(o->uiCatchFrame, 10u);
    EXPECT_EQ(o->stCatchYuv.uiFrameInfo, 10u);
    EXPECT_EQ(R(o->stCatchRect), kMotoRect);
    // Inclusive corners in the tracker space: (30, 0)-(93, 63) is 64 x 64.
    EXPECT_EQ(R(o->stRiderRect), (std::array<int, 4>{30, 0, 64, 64}));
    EXPECT_EQ(o->eObjType, QV_IPC_OBJ_NONMOTOR);
    EXPECT_EQ(o->eClsType, QV_DET_CLASS_NONMOTOR);

    // A better key frame whose plate reads worse: neither step replaces the capture.
    Step(s, 11, Track(0.7), o);
    // The reading did take place, since 0.7 beats 0.6. Its plate lost against the first one, and
    // the key-image step then held back because the object has a plate. fConf therefore stays at
    // 0.6 and remains the mark for the next frames.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 2u);
    EXPECT_EQ(o->iMotoLprConf, first);
    EXPECT_EQ(o->uiCatchFrame, 10u);
    EXPECT_FLOAT_EQ(o->fConf, 0.6f);

    // No reading unless the key score beats the capture's, and only on key frames.
    Step(s, 12, Track(0.6), o);
    // The first try only equals the captured score, which is not enough. This one scores 0.9 but
    // is no key frame.
    Step(s, 12, Track(0.9, QV_DET_CLASS_NONMOTOR, 0), o);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 2u);

    // A better plate takes the capture.
    Step(s, 13, Track(0.8), o);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 3u);
    // 0.95 beats the stored plate and 0.8 beats the stored key score; both are needed, as frame 11
    // passed the second test and failed the first.
    EXPECT_GT(o->iMotoLprConf, first);
    EXPECT_EQ(o->uiCatchFrame, 13u);
    EXPECT_FLOAT_EQ(o->fConf, 0.8f);
}

TEST_F(IssMoto, OnlyNonMotorTargetsAreReadAndFailuresAreLogged)
{
    Reader({0.9});
    Scene s;
    On(s);
    ST_REC_OBJ *o = QV_IPC_RecFindObj(s.h(), 12, 1);
    // A person is passed over by the plate step but still captured by the key-image step, hence no
    // detector pass and yet an object type.
    Step(s, 10, Track(0.6, QV_DET_CLASS_PERSON), o);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 0u);
    EXPECT_EQ(o->eObjType, QV_IPC_OBJ_PERSON);
    o->fConf = 0.0f;

    PLAT_TEST_ZapuFailForward(lpdKey_, kFailCode);
    // With the detector failing, no plate is counted, so the key-image step is free to take this
    // frame.
    Step(s, 11, Track(0.7, QV_DET_CLASS_NONMOTOR_7), o);
    // The injected failure lasts until it is reset with 0.
    PLAT_TEST_ZapuFailForward(lpdKey_, 0);
    EXPECT_TRUE(LogCapture::has("Ch_Type:1,C:3,F:11,QV_IPC_LprProcess error "));
    EXPECT_EQ(o->uiMotoLprNum, 0u);
    EXPECT_EQ(o->uiCatchFrame, 11u) << "the key-image step still ran";
    EXPECT_EQ(o->eObjType, QV_IPC_OBJ_NONMOTOR);
}

// ---- person crops ----

TEST_F(IssRec, PersonCropsOnTheScaler)
{
    Scene s;
    rectest::ColumnFrame frame(kW, kH, 2);
    // Here the size is the plain difference of the scaled corners: 312 - 120 = 192 and 675 - 135 =
    // 540. The inclusive rule of the capture rectangles would give one more each way.
    ST_REC_OBJ *o = s.obj(4);
    // (40, 64)-(104, 320): source (120, 135) 192 x 540, restricted to (120, 132) 192 x 540.
    ped_key(s, 4, 0.7f);
    // Clears the counters, so that the flush count at the end belongs to this one update.
    PLAT_TEST_Reset();
    ASSERT_EQ(s.pedUpdate(frame.image()), 0u);
    ASSERT_EQ(o->uiPedCropNum, 1u);
    EXPECT_FLOAT_EQ(o->astPedCrop[0].fScore, 0.7f);
    const uint8_t *p = o->astPedCrop[0].stImg.pucImageData;
    EXPECT_EQ(p, s.peds.virt() + 3 * QV_ISS_PED_CROP_SIZE * (o - s.info->astObj)) << "slot 0 of the object";
    EXPECT_EQ(p[0], frame.Luma(120));
    // The crop's outer columns must come from the region's outer columns: 120 on the left and 120
    // + 192 - 1 = 311 on the right.
    EXPECT_EQ(p[63], frame.Luma(311));
    EXPECT_EQ(p[127 * 64 + 63], frame.Luma(311));
    // The interleaved chroma plane follows the 64 x 128 luma plane and has half its rows, so its
    // last row starts at 63 * 64. First and last rows must match source rows 132 and 132 + 540 - 1
    // = 671, within 1 for rounding.
    const uint8_t *uv = p + 64 * 128;
    EXPECT_NEAR(uv[0], frame.Row(132), 1);
    EXPECT_NEAR(uv[63 * 64], frame.Row(671), 1);
    EXPECT_EQ(uv[1], 64u);
    EXPECT_TRUE(LogCapture::has("ID:4 rec[120x132 192x540]"));
    EXPECT_EQ(PLAT_TEST_CmbFlushCount(), 1u) << "one flush of the person block";
}

TEST_F(IssRec, SlotsAndOrder)
{
    // The new crop goes into the next free slot, or into the third when all are taken, even if it
    // scores lower than the one it replaces. The slots are then sorted by descending score, with
    // equal scores left in order. A best frame index of 3 or -1 names no stored score, and the
    // crop counts as 0.
    struct Row {
        const char *what;
        std::vector<float> had;
        float conf;
        int32_t bestFrame;
        std::vector<float> scores;   // after the step
        std::vector<int32_t> images; // which earlier crop each slot holds; -1 the new one
    } rows[] = {
        {"first crop", {}, 0.6f, 1, {0.6f}, {-1}},
        {"a free slot, sorted in", {0.5f, 0.4f}, 0.45f, 1, {0.5f, 0.45f, 0.4f}, {0, -1, 1}},
        {"three crops: the lowest replaced by a lower score",
         {0.9f, 0.8f, 0.7f},
         0.1f,
         1,
         {0.9f, 0.8f, 0.1f},
         {0, 1, -1}},
        {"three crops: the best score moves to the front",
         {0.9f, 0.8f, 0.7f},
         0.95f,
         1,
         {0.95f, 0.9f, 0.8f},
         {-1, 0, 1}},
        {"equal scores keep their order", {0.9f, 0.8f, 0.7f}, 0.8f, 1, {0.9f, 0.8f, 0.8f}, {0, 1, -1}},
        {"equal to the first", {0.8f, 0.8f}, 0.8f, 1, {0.8f, 0.8f, 0.8f}, {0, 1, -1}},
        {"best frame index 3: score 0", {0.5f}, 0.9f, 3, {0.5f, 0.0f}, {0, -1}},
        {"best frame index -1: score 0", {0.5f}, 0.9f, -1, {0.5f, 0.0f}, {0, -1}},
    };
    rectest::ColumnFrame frame(kW, kH, 2);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Scene s;
        ST_REC_OBJ *o = with_crops(s, 4, row.had);
        // Sorting moves a crop's image pointer together with its score. With the old pointers
        // saved, the test can tell a moved record from copied pixels.
        std::vector<const uint8_t *> before;
        for (const ST_REC_CROP &c : o->astPedCrop)
            before.push_back(c.stImg.pucImageData);
        ped_key(s, 4, row.conf).iBestFrame = row.bestFrame;
        ASSERT_EQ(s.pedUpdate(frame.image()), 0u);
        ASSERT_EQ(o->uiPedCropNum, row.scores.size());
        // The slot written before sorting: 0 with no crops, 2 with two, and 2 again with three.
        // With {0.9, 0.8, 0.7} and a new 0.95, the image of slot 2 is overwritten and then ends up
        // in front.
        const uint32_t newSlot = static_cast<uint32_t>(std::min<size_t>(row.had.size(), 2));
        for (size_t i = 0; i < row.scores.size(); ++i) {
            EXPECT_FLOAT_EQ(o->astPedCrop[i].fScore, row.scores[i]) << i;
            const uint8_t *img = o->astPedCrop[i].stImg.pucImageData;
            if (row.images[i] < 0) {
                EXPECT_EQ(img, before[newSlot]) << i << ": the slot's own image";
                EXPECT_EQ(img[0], frame.Luma(120)) << i;
            } else {
                EXPECT_EQ(img, before[static_cast<size_t>(row.images[i])]) << i;
                EXPECT_EQ(img[0], 10 + row.images[i]) << i << ": untouched";
            }
        }
    }
}

TEST_F(IssRec, TracksThatQueueNoCrop)
{
    rectest::ColumnFrame frame(kW, kH, 2);
    Scene s;
    // Almost all tracks below point at this one object, so a track accepted by mistake would show
    // up in its count, score or pixels.
    ST_REC_OBJ *held = with_crops(s, 4, {0.5f});
    ped_key(s, 4, 0.9f, corners(40, 64, 40, 320));             // no width in source pixels
    ped_key(s, 4, 0.9f, corners(40, 64, 104, 64));             // no height
    ped_key(s, 4, 0.9f).bVtrKey = 0;                           // no key frame
    ped_key(s, 4, 0.9f).bEnd = 1;                              // finished
    ped_key(s, 4, 0.9f).enTrackType = QV_DET_CLASS_MOTOR_1;    // a vehicle
    ped_key(s, 4, 0.9f).enTrackType = QV_DET_CLASS_NONMOTOR_8; // not class 9
    ped_key(s, 55, 0.9f);                                      // no object
    PLAT_TEST_Reset();
    ASSERT_EQ(s.pedUpdate(frame.image()), 0u);
    // Counts regions handed to the scaler since the reset, which also catches a crop that was
    // queued but not recorded.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ADDED), 0u);
    EXPECT_EQ(held->uiPedCropNum, 1u);
    EXPECT_FLOAT_EQ(held->astPedCrop[0].fScore, 0.5f);
    EXPECT_EQ(held->astPedCrop[0].stImg.pucImageData[0], 10u);
    EXPECT_TRUE(LogCapture::has("Rec_ISS QV_IPC_RecFindObj ID:55 error"));

    // Classes 9, 10 and 11 all give crops.
    s.node->uiTrackNum = 0;
    // The list is refilled from its first entry. ped_key sets the class, key flag, end flag, box
    // and score anew, so nothing of the rejected tracks carries over.
    const uint32_t types[] = {QV_DET_CLASS_NONMOTOR, QV_DET_CLASS_RIDER, QV_DET_CLASS_PERSON};
    for (uint32_t i = 0; i < 3; ++i) {
        s.obj(20 + static_cast<int32_t>(i));
        ped_key(s, 20 + static_cast<int32_t>(i), 0.5f).enTrackType = types[i];
    }
    ASSERT_EQ(s.pedUpdate(frame.image()), 0u);
    for (int32_t id = 20; id < 23; ++id)
        EXPECT_EQ(QV_IPC_RecFindObj(s.h(), id, 0)->uiPedCropNum, 1u) << id;
    // The counter was not reset between the two updates; the first added nothing, so all three
    // belong to the second.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ADDED), 3u) << "one batch";
}

TEST_F(IssRec, PersonCropArguments)
{
    rectest::ColumnFrame frame(kW, kH, 2);
    Scene s;
    s.obj(4);
    ped_key(s, 4, 0.9f);
    const ST_DL_IMAGE img = frame.image();
    // An empty track list is a success with nothing to do, even though the list still holds a
    // usable track beyond the given count.
    EXPECT_EQ(QV_ISS_QaPedUpdate(s.h(), &img, s.node->satTrackingList, 0, kW, kH), 0u);
    // A tracker size of zero gives no scale to source pixels, so the step must refuse it before
    // touching an object.
    s.h()->stCom.iMotHeight = 0;
    EXPECT_EQ(s.pedUpdate(img), QV_IPC_ERR_REC_SIZE);
    EXPECT_TRUE(LogCapture::has("pRec->iMotWidth:640, pRec->iMotHeight:0"));
    // Restored so that the next call can fail on the width alone.
    s.h()->stCom.iMotHeight = QV_IPC_MOT_HEIGHT;
    s.h()->stCom.iMotWidth = 0;
    EXPECT_EQ(s.pedUpdate(img), QV_IPC_ERR_REC_SIZE);
    EXPECT_EQ(QV_IPC_RecFindObj(s.h(), 4, 0)->uiPedCropNum, 0u);
}

// A box starting at the right or bottom edge keeps no pixels after the
// restriction; it must not take the batch of the others with it.
TEST_F(IssRec, EdgeBoxQueuesNoCropAndSparesTheBatch)
{
    rectest::ColumnFrame frame(kW, kH, 2);
    Scene s;
    ST_REC_OBJ *ok = s.obj(4);
    ped_key(s, 4, 0.7f);
    // The object is full and the new score would be the best, so accepting the track would both
    // overwrite the third image and reorder the slots.
    ST_REC_OBJ *right = with_crops(s, 5, {0.9f, 0.8f, 0.7f});
    ped_key(s, 5, 0.95f, corners(640, 64, 650, 320)); // x 1920, w 30
    ST_REC_OBJ *bottom = with_crops(s, 6, {0.4f});
    // y 512 scales to 1080, the first row below the frame. Had this been accepted, the count would
    // have risen from 1 to 2.
    ped_key(s, 6, 0.95f, corners(40, 512, 104, 520)); // y 1080, h 16
    PLAT_TEST_Reset();
    ASSERT_EQ(s.pedUpdate(frame.image()), 0u);
    // Only the box of object 4 reaches the scaler; a refused region would have cost that object
    // its crop too.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ADDED), 1u);
    ASSERT_EQ(ok->uiPedCropNum, 1u);
    EXPECT_EQ(ok->astPedCrop[0].stImg.pucImageData[0], frame.Luma(120));
    EXPECT_EQ(right->uiPedCropNum, 3u);
    const float kept[] = {0.9f, 0.8f, 0.7f};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(right->astPedCrop[i].fScore, kept[i]) << i;
        EXPECT_EQ(right->astPedCrop[i].stImg.pucImageData[0], 10 + i) << i;
    }
    EXPECT_EQ(bottom->uiPedCropNum, 1u);
    EXPECT_FLOAT_EQ(bottom->astPedCrop[0].fScore, 0.4f);
    EXPECT_FALSE(LogCapture::has("QV_RSZ_RoiResize error"));
}

// A batch the scaler refuses leaves every object's slots as they were.
TEST_F(IssRec, FailedBatchRestoresTheSlots)
{
    rectest::ColumnFrame frame(kW, kH, 2);
    Scene s;
    // The three objects cover the different ways a slot is taken: replacing the lowest crop and
    // sorting, appending to a partly filled object, and filling an empty one. Each needs its own
    // state put back.
    ST_REC_OBJ *full = with_crops(s, 4, {0.9f, 0.8f, 0.7f});
    ped_key(s, 4, 0.95f);
    ST_REC_OBJ *one = with_crops(s, 5, {0.3f});
    ped_key(s, 5, 0.6f);
    ST_REC_OBJ *none = s.obj(6);
    ped_key(s, 6, 0.6f);
    // A snapshot of count, scores and image pointers. Comparing the pointers shows that a sort was
    // undone as well as the scores.
    struct Slots {
        uint32_t num;
        float score[QV_IPC_REC_PED_CROP_NUM];
        const uint8_t *data[QV_IPC_REC_PED_CROP_NUM];
    };
    auto slots = [](const ST_REC_OBJ *o) {
        Slots v = {o->uiPedCropNum, {}, {}};
        for (uint32_t k = 0; k < QV_IPC_REC_PED_CROP_NUM; ++k) {
            v.score[k] = o->astPedCrop[k].fScore;
            v.data[k] = o->astPedCrop[k].stImg.pucImageData;
        }
        return v;
    };
    const ST_REC_OBJ *objs[] = {full, one, none};
    std::vector<Slots> before;
    for (const ST_REC_OBJ *o : objs)
        before.push_back(slots(o));
    PLAT_TEST_Reset();
    // The fault is set on the end of the batch, so the objects' slots have to be put back after
    // crops were queued for them.
    PLAT_TEST_RszFail(PLAT_RSZ_END, 1, kFailCode);
    EXPECT_EQ(s.pedUpdate(frame.image()), kFailCode);
    EXPECT_TRUE(LogCapture::has("QV_RSZ_RoiResize error: 0xa0338009"));
    for (size_t i = 0; i < 3; ++i) {
        const Slots now = slots(objs[i]);
        EXPECT_EQ(now.num, before[i].num) << i;
        for (uint32_t k = 0; k < QV_IPC_REC_PED_CROP_NUM; ++k) {
            // Compared exactly, since a restored score is a copy and not a recomputed value.
            EXPECT_EQ(now.score[k], before[i].score[k]) << i << "/" << k;
            EXPECT_EQ(now.data[k], before[i].data[k]) << i << "/" << k;
        }
    }
    EXPECT_EQ(full->astPedCrop[2].stImg.pucImageData[0], 12u) << "nothing written";
}

// ---- person output ----

TEST_F(IssRec, PersonOutput)
{
    // The result's bEnd is 1 when the class agrees with the rider vote: a person with the vote
    // clear or a rider with it set. The two mixed cases give 0, but the object is still output, as
    // a person.
    struct Row {
        const char *what;
        uint32_t type;
        uint32_t riderVote;
        uint32_t bEnd;
    } rows[] = {
        {"a person", QV_DET_CLASS_PERSON, 0, 1},
        {"a person with the rider vote", QV_DET_CLASS_PERSON, 1, 0},
        {"a rider with the rider vote", QV_DET_CLASS_RIDER, 1, 1},
        {"a rider with the vote clear", QV_DET_CLASS_RIDER, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Scene s;
        ST_REC_OBJ *o = s.obj(8);
        // Reaches past the frame on both sides: 1900 + 60 = 1960 and 1000 + 100 = 1100. Clipping
        // leaves 1920 - 1900 = 20 by 1080 - 1000 = 80.
        o->stCatchRect = ST_IVS_RECT{1900, 1000, 60, 100};
        o->stCatchYuv.uiFrameInfo = 30;
        o->stCatchYuv.pucImageData = g_snapPixels;
        s.track(8, row.type, 1).bRiderVote = row.riderVote;
        QV_ISS_PedOutputResult(&s.chn.c, s.node.get(), s.out.get());
        ASSERT_EQ(s.out->ObjNum, 1u);
        const ST_IPC_RESULT_OBJ &r = s.out->astObj[0];
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&r);
        // Reads the record by byte offset, which pins the layout as well as the values: moving a
        // field would fail here even if every named access still compiled. The memcpy avoids
        // alignment and aliasing trouble.
        auto word = [b](size_t off) {
            uint32_t v = 0;
            std::memcpy(&v, b + off, sizeof v);
            return v;
        };
        EXPECT_EQ(r.iTrackID, 8);
        EXPECT_EQ(word(8), row.bEnd);
        EXPECT_EQ(word(12), 1u);
        EXPECT_EQ(word(16), QV_IPC_OBJ_PERSON);
        EXPECT_EQ(word(32), 0u);
        EXPECT_EQ(word(60), 1u);
        EXPECT_EQ(R(r.unAttr.stPed.stPedRect), (std::array<int, 4>{1900, 1000, 20, 80})) << "clipped";
        EXPECT_EQ(r.stSnapShot.pucImageData, g_snapPixels);
        EXPECT_EQ(r.stSnapShot.uiFrameInfo, 30u);
        EXPECT_FALSE(s.inUse(8)) << "released";
    }
}

TEST_F(IssRec, PersonOutputTakesEndedPersonsWithAnObject)
{
    Scene s;
    for (int32_t id : {1, 2, 3, 4})
        s.obj(id);
    s.track(1, QV_DET_CLASS_PERSON, 0);   // still running
    s.track(2, QV_DET_CLASS_NONMOTOR, 1); // not a person
    s.track(55, QV_DET_CLASS_PERSON, 1);  // no object
    // Free objects carry ID -1, so a plain lookup would match one of them. The step has to report
    // this track as an error instead.
    s.track(-1, QV_DET_CLASS_PERSON, 1);  // would find a free object
    s.track(4, QV_DET_CLASS_PERSON, 1);
    QV_ISS_PedOutputResult(&s.chn.c, s.node.get(), s.out.get());
    ASSERT_EQ(s.out->ObjNum, 1u);
    EXPECT_EQ(s.out->astObj[0].iTrackID, 4);
    EXPECT_TRUE(s.inUse(1));
    // An ended track of another class keeps its object, because the person step releases persons
    // only.
    EXPECT_TRUE(s.inUse(2));
    EXPECT_FALSE(s.inUse(4));
    EXPECT_TRUE(LogCapture::has("Rec_ISS C:3,F:41,QV_IPC_RecFindObj ID:55 Err,"));
    EXPECT_TRUE(LogCapture::has("Rec_ISS C:3,F:41,QV_IPC_RecFindObj ID:-1 Err,"));
}

// Vehicles and non-motor vehicles filled the record before the persons.
TEST_F(IssRec, PersonOutputOpensNoObjectBeyondThirty)
{
    Scene s;
    // Leaves room for two of the four persons below, at indexes 28 and 29.
    s.out->ObjNum = QV_IPC_RESULT_MAX_OBJ - 2;
    s.out->uiBuffFrameNum = 5;
    for (uint32_t i = 0; i < 5; ++i) {
        s.out->astBuffFrame[i].uiFrameInfo = 100 + i;
        s.out->astBuffFrame[i].pucImageData = g_snapPixels;
    }
    // The bytes from uiBuffFrameNum to the end of the record, which an object written past the
    // last slot would run into. They are saved whole and compared afterwards.
    const uint8_t *tail = reinterpret_cast<const uint8_t *>(&s.out->uiBuffFrameNum);
    const size_t tailSize = sizeof(ST_IPC_RESULT) - offsetof(ST_IPC_RESULT, uiBuffFrameNum);
    const std::vector<uint8_t> before(tail, tail + tailSize);
    for (int32_t id = 1; id <= 4; ++id) {
        s.obj(id);
        s.track(id, QV_DET_CLASS_PERSON, 1);
    }
    QV_ISS_PedOutputResult(&s.chn.c, s.node.get(), s.out.get());
    EXPECT_EQ(s.out->ObjNum, 30u);
    EXPECT_EQ(s.out->astObj[28].iTrackID, 1);
    EXPECT_EQ(s.out->astObj[29].iTrackID, 2);
    EXPECT_EQ(s.out->uiBuffFrameNum, 5u);
    EXPECT_EQ(std::memcmp(tail, before.data(), tailSize), 0) << "buffered frames overwritten";
    // Persons that found no room are released too; otherwise their ended tracks would hold objects
    // for good.
    for (int32_t id = 1; id <= 4; ++id)
        EXPECT_FALSE(s.inUse(id)) << id;
    // One line each for tracks 3 and 4.
    EXPECT_EQ(LogCapture::count("ObjNum:30 full, ped dropped"), 2u);
    EXPECT_TRUE(LogCapture::has("Rec_ISS C:3,F:41,ID:4 ObjNum:30 full"));
}

// ---- the is-person vote ----

// "jqw.wk" on the objects' person crops; the frame is the tag in each crop's
// first four bytes. Scores (first, second): 0 (0.2, 0.7), 1 (0.7, 0.2),
// 2 (0.45, 0.2): below the threshold, 3 (0.6, 0.8): above it but below the second.
class IssPedVote : public IssRec
{
  protected:
    // The base set-up comes first, as the model directory and service handle used below belong to
    // it.
    void SetUp() override
    {
        IssRec::SetUp();
        // The fake model picks one row of scores by the tag in a crop's first bytes, so a test
        // chooses the outcome per crop by writing a number. Scores are fixed-point values made by
        // Q12.
        hwk::Builder b;
        b.Segment()
            .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls",
                 hwk::Gen::Dense(hwk::kSelTag, {{Q12(0.2), Q12(0.7), Q12(0.1)},
                                                {Q12(0.7), Q12(0.2), Q12(0.1)},
                                                {Q12(0.45), Q12(0.2), Q12(0.35)},
                                                {Q12(0.6), Q12(0.8), Q12(0.1)}}));
        const std::string path = dir_.Write(b, "jqw.wk", &key_);
        ST_QA_CHN_PARAM p = {};
        p.mask = QV_QA_MASK_IS_PED;
        // Matches the three crops an object can hold, so one person fits into a single model pass.
        // Modes counts on that.
        p.batchCount = 3;
        p.pMdlHandle = svc();
        p.bCropSupplied = 1;
        snprintf(p.modelPath, sizeof p.modelPath, "%s", path.c_str());
        ASSERT_EQ(QV_QA_CreateChn(&qa_.uHandle.pChn, &p), 0u);
    }
    void Release() override
    {
        // The channel may not exist if set-up stopped early. Clearing the pointer makes a second
        // call harmless.
        if (qa_.uHandle.pChn != nullptr) {
            EXPECT_EQ(QV_QA_DeleteChn(qa_.uHandle.pChn), 0u);
        }
        qa_.uHandle.pChn = nullptr;
    }
    // An ISS scene whose ended person holds one crop per tag.
    std::unique_ptr<Scene> scene(const std::vector<uint32_t> &tags, int32_t mode,
                                 uint32_t type = QV_DET_CLASS_PERSON, uint32_t riderVote = 0)
    {
        std::unique_ptr<Scene> s(new Scene());
        // The scene borrows the fixture's quality handle, so the fixture must outlive it.
        s->chn.c.pQaHandle = &qa_;
        s->chn.c.stAlgCfg.HumanFalseDetectionSwitch = mode;
        ST_REC_OBJ *o = s->obj(5);
        o->uiPedCropNum = static_cast<uint32_t>(tags.size());
        for (size_t i = 0; i < tags.size(); ++i)
            hwk::SetU32(o->astPedCrop[i].stImg.pucImageData, tags[i]);
        s->track(5, type, 1).bRiderVote = riderVote;
        return s;
    }
    // Outputs the single person and returns its bEnd. For a person with the rider vote clear this
    // starts at 1, so 0 means that the crop vote turned it down.
    uint32_t run(Scene &s)
    {
        QV_ISS_PedOutputResult(&s.chn.c, s.node.get(), s.out.get());
        EXPECT_EQ(s.out->ObjNum, 1u);
        EXPECT_FALSE(s.inUse(5));
        return s.out->astObj[0].bEnd;
    }

    QV_QA_HANDLE qa_ = {};
    uint32_t key_ = 0;
};

TEST_F(IssPedVote, Modes)
{
    // A crop whose first score is below its second turns the person down, even when the others
    // pass. Otherwise mode 1 needs more than half: 1 of 2 fails as 1 is not above 1, and 2 of 3
    // passes. Mode 2 needs every crop at the threshold of 0.5. Modes 3 and -1 accept crops under
    // it.
    struct Row {
        const char *what;
        int32_t mode;
        std::vector<uint32_t> tags;
        uint32_t bEnd;
    } rows[] = {
        {"mode 2, two of three", 2, {1, 1, 2}, 0},
        {"mode 2, three of three", 2, {1, 1, 1}, 1},
        {"mode 1, one of two: 1 is not more than 1", 1, {1, 2}, 0},
        {"mode 1, two of three", 1, {1, 2, 1}, 1},
        {"mode 1, two of three, the third's first score below its second", 1, {1, 1, 0}, 0},
        {"mode 1, three above the threshold, one below its second", 1, {1, 3, 1}, 0},
        {"mode 1, one of three", 1, {2, 1, 2}, 0},
        {"mode 3 passes without a person", 3, {2, 2, 2}, 1},
        {"mode 3, a first score below its second", 3, {2, 0}, 0},
        {"mode -1 passes", -1, {2}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Scene> s = scene(row.tags, row.mode);
        EXPECT_EQ(run(*s), row.bEnd);
    }
    // The count runs over all ten rows, so modes 3 and -1 also use the model, and three crops cost
    // no more passes than one.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 10u) << "one pass per person";
}

TEST_F(IssPedVote, NoVoteRuns)
{
    // Where crops exist they carry tag 0, which the vote would turn down. A result of 1 therefore
    // means that no vote was taken; the rider row starts at 0 and is covered by the pass count.
    struct Row {
        const char *what;
        int32_t mode;
        std::vector<uint32_t> tags;
        uint32_t type;
        uint32_t riderVote;
        bool qa;
        uint32_t chType;
        uint32_t bEnd;
    } rows[] = {
        {"switch 0", 0, {0, 0}, QV_DET_CLASS_PERSON, 0, true, kChnIss, 1},
        {"a rider with the vote clear: bEnd 0 already", 1, {0}, QV_DET_CLASS_RIDER, 0, true, kChnIss, 0},
        {"no crops", 1, {}, QV_DET_CLASS_PERSON, 0, true, kChnIss, 1},
        {"no quality context", 1, {0}, QV_DET_CLASS_PERSON, 0, false, kChnIss, 1},
        {"channel type 9", 1, {0}, QV_DET_CLASS_PERSON, 0, true, 9, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Scene> s = scene(row.tags, row.mode, row.type, row.riderVote);
        if (!row.qa)
            s->chn.c.pQaHandle = nullptr;
        s->chn.c.enChannelType = row.chType;
        EXPECT_EQ(run(*s), row.bEnd);
    }
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 0u);
}

// A failing model leaves the result as it was.
TEST_F(IssPedVote, FailingModelKeepsTheResult)
{
    // Three crops that a working model would reject, so a remaining 1 can only come from the
    // failed call leaving the result alone.
    std::unique_ptr<Scene> s = scene({0, 0, 0}, 2);
    PLAT_TEST_ZapuFailForward(key_, kFailCode);
    EXPECT_EQ(run(*s), 1u);
    // Must be reset before the filter call below, which needs a working model.
    PLAT_TEST_ZapuFailForward(key_, 0);
    EXPECT_TRUE(LogCapture::has("Rec_ISS C:3,F:41,QV_QA_Process PED Err "));

    // The filter alone: the result object is all it writes.
    std::unique_ptr<Scene> t = scene({0}, 1);
    ST_REC_OBJ *o = QV_IPC_RecFindObj(t->h(), 5, 0);
    ST_IPC_RESULT_OBJ r = {};
    // Set by hand, as the output step normally does it; starting from 0, the filter's effect could
    // not be seen.
    r.bEnd = 1;
    // Called without the output step around it, so the object is not released and its crop count
    // can still be checked.
    QV_ISS_QaPedFilter(&t->chn.c, kFrame, o, &r);
    EXPECT_EQ(r.bEnd, 0u);
    EXPECT_EQ(o->uiPedCropNum, 1u);
}

} // namespace
