// IPS channel type 3 on real channels: still pictures scaled, detected,
// assessed and reported from inside IQV_IPC_Process; the callback writer and
// the quality crops as units.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "det_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "plat_test.h"
#include "qv_ips_alg.h"

using qvtest::LogCapture;

namespace
{

// Runs still pictures through a type 3 channel whose detector and quality models are scripted, and
// checks what reaches the callback. The fixture writes the quality model in SetUp and a detector
// model holding the wanted faces in open, so open has to come before feed. feed processes one
// picture, and record copies the result through g_calls into the fixture, where the test reads it
// once the call has returned. TearDown compares live media memory with a count taken before a
// channel existed. The preprocessing, the callback writer and the crop routine are also called
// directly, with inputs the public call would not deliver.
constexpr uint32_t kNet = 448;
constexpr uint32_t kGrid = 4;
constexpr uint32_t kPlanes = 6; // one class

// Picture anchors of blob 1, (width, height).
const double kAnchor1[4][2] = {{24, 37}, {45, 41}, {35, 66}, {65, 80}};

// A face of the anchor's size (anchor 3 of blob 1) centred in cell (row, col).
dettest::Lit face_at(uint32_t row, uint32_t col, double score)
{
    // The score goes in as fixed point with 4096 for one: 0.9 becomes lround(3686.4) = 3686. Blob
    // 1 and anchor 3 are fixed here, so face_box has to use the same anchor for its corners.
    return dettest::Obj(1, 3, row, col, dettest::kOne,
                        {{0, static_cast<int32_t>(std::lround(score * 4096))}});
}

// Corners in detector pixels of that face.
dettest::FaceBox face_box(uint32_t row, uint32_t col)
{
    // A cell is 448 / 4 = 112 pixels wide and the face sits on its centre. For row 0, column 1 the
    // centre is (168, 56), and the 65 x 80 anchor gives 135.5 to 200.5 by 16 to 96; the casts drop
    // the halves, leaving 135 and 200.
    const double cx = (col + 0.5) / kGrid * kNet;
    const double cy = (row + 0.5) / kGrid * kNet;
    const double w = kAnchor1[3][0];
    const double h = kAnchor1[3][1];
    return {static_cast<int32_t>(cx - w / 2), static_cast<int32_t>(cy - h / 2),
            static_cast<int32_t>(cx + w / 2), static_cast<int32_t>(cy + h / 2)};
}

// The picture detector, every pass writing the same faces.
hwk::Builder picture_model(const std::vector<dettest::Lit> &faces)
{
    // Anchors per blob. The plane counts that follow are 18, 24 and 18, so anchor 3 exists in blob
    // 1 alone, where it takes planes 18 to 23.
    const uint32_t anchors[3] = {3, 4, 3};
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, kNet, kNet, 3, "data0");
    for (uint32_t blob = 0; blob < 3; ++blob) {
        // The script has a single entry, so cycling through it repeats the same faces on each
        // pass. A blob without faces keeps an empty entry and still gets its output.
        std::vector<std::vector<hwk::SparseEntry>> script(1);
        for (const dettest::Lit &lit : faces) {
            if (lit.blob != blob)
                continue;
            for (const auto &p : lit.planes)
                script[0].push_back({static_cast<uint16_t>(lit.anchor * kPlanes + p.first),
                                     static_cast<uint16_t>(lit.y), static_cast<uint16_t>(lit.x), p.second});
        }
        s.Dst(hwk::kTypeS32, kGrid, kGrid, anchors[blob] * kPlanes, "out" + std::to_string(blob),
              hwk::Gen::Sparse(hwk::kSelCycle, 0, script));
    }
    return b;
}

// The face key-point model of the quality channel.
hwk::Builder quality_model()
{
    // The outputs are constant and non-zero, so a quality word that reads zero in a result shows
    // that the model's output did not get there.
    hwk::Builder fk;
    fk.Segment()
        .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
        .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(hwk::kOne / 4));
    return fk;
}

// What the callbacks brought.
struct Calls {
    int n = 0;
    pthread_t thread{};
    void *handle = nullptr;
    void *out = nullptr;
    // Starts at a value the tests do not expect, so that the check for kind 0 cannot pass on a
    // field the callback never wrote.
    uint32_t kind = 99;
    std::unique_ptr<ST_IPC_RESULT> last{new ST_IPC_RESULT()};
};
// The callback is a plain function, so it finds the running test's record through this pointer.
// SetUp sets it and TearDown clears it after the channel is gone.
Calls *g_calls = nullptr;

int32_t record(void *h, void *out, uint32_t kind, void *res)
{
    g_calls->n++;
    g_calls->thread = pthread_self();
    g_calls->handle = h;
    g_calls->out = out;
    g_calls->kind = kind;
    // The whole record is copied, so the tests can read it after the callback has returned without
    // relying on the lifetime of res.
    memcpy(g_calls->last.get(), res, sizeof(ST_IPC_RESULT));
    return 0;
}

// The blob the picture detector sees: where its luma stops.
struct Seen {
    uint32_t w = 0;
    uint32_t h = 0;
    bool zeroBelow = false;
};

// Runs on a detector pass and measures the picture from the first zero luma byte: the width along
// row 0, the height down column 0. This needs a source without zero luma, which is why Picture
// fills its rows with 128.
void observe(void *user, const PLAT_ZAPU_PASS_S *pass)
{
    Seen *s = static_cast<Seen *>(user);
    const PLAT_ZAPU_VIEW_S &v = pass->pstSrc[0];
    uint32_t w = 0;
    while (w < v.u32Width && v.pu8Data[w] != 0)
        ++w;
    uint32_t h = 0;
    while (h < v.u32Height && v.pu8Data[uint64_t{h} * v.u32Stride] != 0)
        ++h;
    bool zero = true;
    // Scans full rows from the first empty one to the bottom. With a 448 x 240 picture in a 448 x
    // 448 input these are rows 240 to 447; when the picture fills the height there are none and
    // the flag stays true.
    for (uint32_t r = h; r < v.u32Height && zero; ++r)
        for (uint32_t x = 0; x < v.u32Width; ++x)
            zero = zero && v.pu8Data[uint64_t{r} * v.u32Stride + x] == 0;
    s->w = w;
    s->h = h;
    s->zeroBelow = zero;
}

class IpsPicture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_calls = &calls_;
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        // The baseline is taken after the library is initialised and before a channel is created,
        // so memory held by the library itself does not count as a leak.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        dir_.Write(quality_model(), "ga.wk", &qa_key_);
    }

    void TearDown() override
    {
        // Tests that delete their own channel arrive here with a null handle. The deletion has to
        // precede the block counts below, which would otherwise include the live channel's
        // buffers.
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        }
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_KERA_CreateImage2"), 0u) << "scaled-picture image left";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        g_calls = nullptr;
    }

    void open(const std::vector<dettest::Lit> &faces, int32_t w = 1920, int32_t h = 1080)
    {
        // The detector file is written anew on each call, so one test can open several channels
        // with different faces. det_key_ then names the current model for the observer and the
        // pass counter.
        dir_.Write(picture_model(faces), "eti.wk", &det_key_);
        path_ = dir_.Path("");
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = w;
        p.iHeight = h;
        p.enChannelType = 3;
        p.pFun = record;
        ASSERT_EQ(IQV_IPC_Create(global_, &h_, &p), 0u);
    }

    QV_IPC_HANDLE *chn()
    {
        return static_cast<QV_IPC_HANDLE *>(h_);
    }

    uint32_t feed(const mdltest::Yuv &src, int32_t stride = 0)
    {
        ST_IPC_FRAME fr = {};
        fr.DL_Src = src.image();
        // Overrides only the stride in the frame's description and leaves the pixel buffer alone,
        // which lets a test present a stride that does not fit the width.
        if (stride != 0)
            fr.DL_Src.iWidthStep = stride;
        return IQV_IPC_Process(h_, &fr, &out_);
    }

    const ST_DL_DET_RES_BOX &record0() const
    {
        // Reads the detector's own first record, in detector pixels, behind the channel's
        // detection handle. It is meaningful only after a successful feed on an open channel.
        return reinterpret_cast<const ST_IPS_DET_CTX *>(static_cast<QV_IPC_HANDLE *>(h_)->pDetHandle)
            ->astDetResBoxList[0];
    }

    Calls calls_;
    std::string text_;
    void *global_ = nullptr;
    void *h_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t det_key_ = 0;
    uint32_t qa_key_ = 0;
    dettest::ModelDir dir_;
    std::string path_;
    int out_ = 0;
};

// A source of stride bytes a row with every luma byte 128.
struct Picture {
    Picture(uint32_t w, uint32_t h, uint32_t stride) : yuv(w, h, stride, true)
    {
        // Fills the padding of each row as well, since it writes stride times height bytes and not
        // width times height.
        memset(yuv.image().pucImageData, 128, size_t{stride} * h);
    }
    mdltest::Yuv yuv;
};

// Aspect kept, multiples of 16, rows and columns past the scaled picture
// clear. Widths off the frame check's alignment go through the
// preprocessing alone.
TEST_F(IpsPicture, ScalesIntoTheDetectorBox)
{
    // The longer side becomes 448 and the other follows the aspect, rounded down to a multiple of
    // 16. For 1920 x 1080 that is 1080 * 448 / 1920 = 252, then 240; for 640 x 480 it is 336,
    // already 21 * 16.
    struct Case {
        uint32_t w, h, stride, sw, sh;
    } const cases[] = {{1920, 1080, 1920, 448, 240},
                       {1080, 1920, 1088, 240, 448},
                       {640, 480, 640, 448, 336},
                       {100, 100, 112, 448, 448}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        open({}, static_cast<int32_t>(c.w), static_cast<int32_t>(c.h));
        Picture pic(c.w, c.h, c.stride);
        // 1080 and 100 leave remainders 8 and 4, so those two cases call the preprocessing on the
        // channel's head buffer. 1920 and 640 divide evenly and go through the whole process call.
        if (c.w % 16 != 0) {
            ST_DET_BUFFER *b = chn()->pstDetBufHead;
            b->stFrame.DL_Src = pic.yuv.image();
            ASSERT_EQ(QV_IPS_PicDataPreProc(chn(), b), 0u);
            EXPECT_EQ(b->detSubYUV.iWidth, static_cast<int32_t>(c.sw));
            EXPECT_EQ(b->detSubYUV.iWidthStep, static_cast<int32_t>(c.sw));
            EXPECT_EQ(b->detSubYUV.iHeight, static_cast<int32_t>(c.sh));
            // The last pixel of the first scaled row must hold source luma, which shows that the
            // picture reaches its full width.
            EXPECT_EQ(b->detSubYUV.pucImageData[c.sw - 1], 128);
        } else {
            Seen seen;
            PLAT_TEST_ZapuObserve(det_key_, observe, &seen);
            const uint32_t passes = PLAT_TEST_ZapuPassCount(det_key_);
            // calls_ lives as long as the fixture and counts over all cases, so the check below
            // compares against the count before this feed.
            const int before = calls_.n;
            ASSERT_EQ(feed(pic.yuv), 0u);
            // The observer holds a pointer to seen, a local of this loop body, so it is taken off
            // as soon as the pass is over.
            PLAT_TEST_ZapuObserve(det_key_, nullptr, nullptr);
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), passes + 1);
            EXPECT_EQ(seen.w, c.sw);
            EXPECT_EQ(seen.h, c.sh);
            EXPECT_TRUE(seen.zeroBelow);
            // one callback, from this thread, before the call returned
            ASSERT_EQ(calls_.n, before + 1);
            EXPECT_TRUE(pthread_equal(calls_.thread, pthread_self()));
            EXPECT_EQ(calls_.handle, h_);
            EXPECT_EQ(calls_.out, &out_);
            EXPECT_EQ(calls_.kind, 0u);
            EXPECT_EQ(calls_.last->tp, 1u);
            EXPECT_EQ(calls_.last->pucImageData, pic.yuv.image().pucImageData);
            // A picture without faces still produces its callback, with an empty object list.
            EXPECT_EQ(calls_.last->ObjNum, 0u);
        }
        EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_KERA_CreateImage2"), 0u);
    }
}

// Three faces give the best one, mapped to the source, with its quality;
// a failing quality model leaves the quality words zero.
TEST_F(IpsPicture, ReportsTheBestFace)
{
    for (bool qaFails : {false, true}) {
        SCOPED_TRACE(qaFails);
        open({face_at(0, 1, 0.9), face_at(1, 2, 0.8), face_at(1, 0, 0.7)});
        // The failure is scripted before the feed, in the second round only. The process call is
        // still expected to return 0: a quality error is logged and the face is reported without
        // quality.
        if (qaFails)
            PLAT_TEST_ZapuFailForward(qa_key_, 0xA0338009u);
        mdltest::Yuv src(1920, 1080, 1920, true);
        LogCapture cap(1);
        ASSERT_EQ(feed(src), 0u);
        ASSERT_EQ(calls_.last->ObjNum, 1u);
        EXPECT_EQ(LogCapture::has("Det_IPS C:0,F:0,QV_QA_Process Err"), qaFails);
        const ST_DL_DET_RES_BOX &rec = record0();
        const dettest::FaceBox want = face_box(0, 1);
        // The detector works in whole pixels after decoding, so corners may differ by up to 2 from
        // the computed box of about (135, 16) to (200, 96).
        EXPECT_NEAR(rec.stFace.left, want.x1, 2);
        EXPECT_NEAR(rec.stFace.top, want.y1, 2);
        EXPECT_NEAR(rec.stFace.right, want.x2, 2);
        EXPECT_NEAR(rec.stFace.bottom, want.y2, 2);

        const ST_IPC_RESULT_OBJ &o = calls_.last->astObj[0];
        const ST_IPC_RESULT_PED &p = o.unAttr.stPed;
        EXPECT_EQ(o.iTrackID, 0);
        EXPECT_EQ(o.bEnd, 1u);
        EXPECT_EQ(o.bFinish, 1u);
        EXPECT_EQ(o.ObjType, 1u);
        EXPECT_EQ(o.bDetRect, 1u);
        EXPECT_EQ(o.bValid, 1u);
        // No person is detected on this path, yet the person part is marked valid: it carries a 1
        // x 1 rectangle at the origin and a score of 0, and the face hangs on it.
        EXPECT_EQ(p.stPedRect.x, 0);
        EXPECT_EQ(p.stPedRect.y, 0);
        EXPECT_EQ(p.stPedRect.w, 1);
        EXPECT_EQ(p.stPedRect.h, 1);
        EXPECT_EQ(p.PedScore, 0.0);
        EXPECT_EQ(p.bPedValid, 1u);
        EXPECT_EQ(p.bHasFace, 1u);
        EXPECT_EQ(p.bFaceValid, 1u);
        // The two axes scale differently because the height was rounded to 240: 1920 / 448 is
        // about 4.29 while 1080 / 240 is 4.5. A single factor would misplace the face vertically.
        const double sx = 1920.0 / 448.0;
        const double sy = 1080.0 / 240.0;
        EXPECT_NEAR(p.FaceRect.x, rec.stFace.left * sx, 1);
        EXPECT_NEAR(p.FaceRect.y, rec.stFace.top * sy, 1);
        // The reported width counts both end pixels, so the right edge is x + w - 1, and the
        // bottom edge follows the same rule.
        EXPECT_NEAR(p.FaceRect.x + p.FaceRect.w - 1, rec.stFace.right * sx, 1);
        EXPECT_NEAR(p.FaceRect.y + p.FaceRect.h - 1, rec.stFace.bottom * sy, 1);
        EXPECT_FLOAT_EQ(static_cast<float>(p.FaceScore), rec.stFace.score);
        EXPECT_NEAR(p.FaceScore, 0.9, 0.01);
        EXPECT_EQ(rec.stFace.bQuality, qaFails ? 0u : 1u);
        // words and slot list the same seven values in the same order, the reported ones against
        // the detector record. They are compared exactly, and each has to be zero when the quality
        // model failed.
        const float words[] = {p.kpsFace, p.afKps[0], p.afKps[4], p.fYaw, p.fPitch, p.fRoll, p.fClarity};
        const float slot[] = {rec.stFace.fKps,    rec.stFace.afKpsMax[0], rec.stFace.afKpsMax[4],
                              rec.stFace.fYaw,    rec.stFace.fPitch,      rec.stFace.fRoll,
                              rec.stFace.fClarity};
        for (size_t k = 0; k < 7; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(words[k], slot[k]);
            EXPECT_TRUE(!qaFails || words[k] == 0.0f);
        }
        EXPECT_EQ(p.kpsFace != 0.0f, !qaFails);
        EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
    }
}

// Refused pictures: a failing scaler (no callback, the frame index stays),
// a width off the alignment, a stride below the width.
TEST_F(IpsPicture, RefusedPictures)
{
    open({face_at(0, 1, 0.9)});
    mdltest::Yuv src(1920, 1080, 1920, true);
    const uint32_t code = 0xA0308001u;
    // The resize fails once. The same picture is fed again below without a reset and has to
    // succeed, which shows that a refused picture leaves the channel usable.
    PLAT_TEST_RszFail(PLAT_RSZ_END, 1, code);
    const uint32_t frame = chn()->uiFrameCnt;
    {
        LogCapture cap(1);
        EXPECT_NE(feed(src), 0u);
        EXPECT_TRUE(LogCapture::has("Ch_Type:3,C:0,QV_RSZ_Resize ERR"));
        EXPECT_TRUE(LogCapture::has("Det_IPS C:0,F:0,QV_IPS_PicDataPreProc."));
    }
    EXPECT_EQ(calls_.n, 0);
    EXPECT_EQ(chn()->uiFrameCnt, frame);
    ASSERT_EQ(feed(src), 0u);
    EXPECT_EQ(calls_.n, 1);
    EXPECT_EQ(chn()->uiFrameCnt, frame + 1);

    // 1000 leaves remainder 8 when divided by 16, while the stride of 1008 is a multiple of 16 and
    // wide enough, so the width alone is the reason for refusal.
    mdltest::Yuv odd(1000, 600, 1008, true);
    EXPECT_EQ(feed(odd), IQV_IPC_ERR_IMAGE_SIZE);
    // 1904 is a multiple of 16 but less than the width of 1920, so this one can fail only for
    // being too short.
    EXPECT_EQ(feed(src, 1904), IQV_IPC_ERR_IMAGE_SIZE);
    EXPECT_EQ(calls_.n, 1);
}

// The result record holds 30 objects: 40 valid records give 30, nothing past.
TEST_F(IpsPicture, CallbackWriterStopsAtThirty)
{
    open({});
    ST_IPS_DET_CTX *det = reinterpret_cast<ST_IPS_DET_CTX *>(chn()->pDetHandle);
    for (uint32_t k = 0; k < QV_JFR_MAX_DET_BOX; ++k) {
        ST_DL_DET_RES_BOX &r = det->astDetResBoxList[k];
        r = ST_DL_DET_RES_BOX{};
        // Each record gets its own left edge, so the x of a reported object tells which record it
        // came from.
        r.stFace.left = static_cast<int32_t>(k);
        r.stFace.top = 10;
        r.stFace.right = static_cast<int32_t>(k) + 20;
        r.stFace.bottom = 30;
        r.bFaceValid = 1;
    }
    // Only the sizes of the scaled picture are given; they supply the mapping factors and no
    // pixels are attached.
    ST_DL_IMAGE sub = {};
    sub.iWidth = 448;
    sub.iHeight = 240;
    mdltest::Yuv src(1920, 1080, 1920, true);
    const ST_DL_IMAGE s = src.image();
    ASSERT_EQ(QV_IPS_DetSend2CallBack(chn(), &sub, &s, &out_, QV_JFR_MAX_DET_BOX), 0u);
    ASSERT_EQ(calls_.n, 1);
    const ST_IPC_RESULT &r = *calls_.last;
    EXPECT_EQ(r.ObjNum, 30u);
    // The last slot must hold record 29: 29 * 1920 / 448 = 124 after integer division.
    EXPECT_EQ(r.astObj[29].unAttr.stPed.FaceRect.x, static_cast<int16_t>(29 * 1920 / 448));
    // The buffered-frame fields of the result have to stay zero, so a writer that ran on into them
    // with further objects would be noticed.
    EXPECT_EQ(r.uiBuffFrameNum, 0u);
    const ST_DL_IMAGE zero = {};
    EXPECT_EQ(memcmp(&r.astBuffFrame[0], &zero, sizeof zero), 0);
}

// Quality crops: 10 % a side, clipped to the scaled picture, then mapped.
TEST(IpsPicCrop, EdgeFaces)
{
    // The margin is a tenth of the face with the fraction dropped, and the size is 1.2 times the
    // face. For the middle face, 50 x 40, the margins are 5 and 4, giving (95, 96) and 60 x 48. At
    // the right edge 418 + 32 exceeds 448, so the width is cut to 30. At the left edge 28 * 1.2
    // gives 33.
    struct Case {
        const char *name;
        int32_t l, t, r, b;
        ST_QA_TARGET want;
    } const cases[] = {
        {"middle",
         100,
         100,
         150,
         140,
         {95 * 1920 / 448, 96 * 1080 / 240, 60 * 1920 / 448, 48 * 1080 / 240, 3}},
        {"right and bottom", 420, 210, 447, 239, {418 * 1920 / 448, 936, 30 * 1920 / 448, 144, 3}},
        {"left and top", 2, 3, 30, 40, {0, 0, 33 * 1920 / 448, 198, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ST_IPC_BOX face = {};
        face.left = c.l;
        face.top = c.t;
        face.right = c.r;
        face.bottom = c.b;
        ST_QA_TARGET t = {};
        QV_IPS_PicFaceCrop(&face, 448, 240, 1920, 1080, 3, &t);
        EXPECT_EQ(t.x, c.want.x);
        EXPECT_EQ(t.y, c.want.y);
        EXPECT_EQ(t.w, c.want.w);
        EXPECT_EQ(t.h, c.want.h);
        // The identifier passed in comes back unchanged in the target.
        EXPECT_EQ(t.uiID, 3u);
    }
}

} // namespace
