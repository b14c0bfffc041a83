// IPS's memory, diagnostics and detection stages, called directly on a
// hand-built channel with scripted face detectors; the infrared switch also
// through channel control on a test registration.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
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
#include "qv_ipc_ability.h"
#include "qv_ipc_global.h"
#include "qv_ipc_stage.h"
#include "qv_ips_alg.h"
#include "qv_ivs_common.h"
#include "qv_mot.h"

using qvtest::LogCapture;

namespace
{

// The detector's input size, and the pixel space of the boxes below. The scripted model and the
// tagged detection image both use it, so expected coordinates compare directly with what comes out
// of the stage.
constexpr uint32_t kW = 1280;
constexpr uint32_t kH = 704;
// Each output blob is a 4 x 4 grid, so a cell covers 320 x 176 pixels. A box centred at (800, 440)
// lies in column 2 of row 2, counting from 0.
constexpr uint32_t kGrid = 4;

// Class indices as the scripted model emits them. The checks in expect_box use the QV_DET_CLASS_
// values instead.
enum { kBodyIdx = 0, kFaceIdx = 1, kHeadIdx = 2 };

using Want = dettest::FaceBox;

// A box (detection pixels) of class index cls with the given score, on
// anchor a of blob b.
dettest::Lit box(uint32_t b, uint32_t a, uint32_t cls, double score, const Want &w)
{
    // The box is given in pixels, so the frame size and the grid go along to place it in a cell.
    return dettest::FaceLit(b, a, cls, score, w, kW, kH, kGrid);
}

// The three nest: the face (24 wide) lies inside the head (36 wide), which lies inside the body
// (80 wide). The pairing depends on that overlap, so move them together.
const Want kBody = {500, 100, 580, 400};
const Want kHead = {522, 100, 558, 140};
const Want kFace = {528, 108, 552, 134};
// Faces alone in the middle of cells 0, 2 and 3 of the third row.
const Want kNarrowA = {148, 427, 172, 453};
// 60 pixels wide against 24 for both narrow faces, so the width order differs from the score order
// and the two narrow ones tie.
const Want kWide = {770, 410, 830, 470};
const Want kNarrowC = {1108, 427, 1132, 453};

// A person of face, head and body with these scores.
std::vector<dettest::Lit> person(double face, double head, double body)
{
    // Face and head are centred in the same cell of blob 2, so they take different anchors, 0 and
    // 1. On one anchor they would claim the same output slot.
    return {box(2, 0, kFaceIdx, face, kFace), box(2, 1, kHeadIdx, head, kHead),
            box(1, 3, kBodyIdx, body, kBody)};
}

// A tag is the position of a frame in the list given to dettest::Model in face_model(). Add new
// tags and new frames at the same place in both.
enum { kTagPerson = 0, kTagNone, kTagIrFace, kTagIrPair, kTagWidths };

// Frames by tag: a person; nothing; a face of 0.68 under a head of 0.9; a
// face of 0.85 under a head of 0.405; three faces alone (narrow 0.95, wide
// 0.9, narrow 0.85).
hwk::Builder face_model()
{
    dettest::Layout l{kW, kH, 1, {{kGrid, kGrid}, {kGrid, kGrid}, {kGrid, kGrid}}, 0, 8};
    // Each blob needs more anchors than the highest anchor index a frame uses on it. Blob 2 is
    // used up to anchor 5 and blob 1 up to anchor 3.
    l.blobAnchors = {8, 8, 11};
    // The list order is the tag order. In the last frame both narrow faces can share anchor 0
    // because they sit in different cells, columns 0 and 3.
    return dettest::Model(l, {person(0.9, 0.9, 0.9),
                              {},
                              person(0.68, 0.9, 0.9),
                              person(0.85, 0.405, 0.9),
                              {box(2, 0, kFaceIdx, 0.95, kNarrowA), box(2, 5, kFaceIdx, 0.9, kWide),
                               box(2, 0, kFaceIdx, 0.85, kNarrowC)}});
}

// The picture mode's layout.
hwk::Builder picture_model()
{
    dettest::Layout l{448, 448, 1, {{kGrid, kGrid}, {kGrid, kGrid}, {kGrid, kGrid}}, 0, 6};
    l.blobAnchors = {3, 4, 3};
    // One frame with no boxes is enough, since the tests that load this model create and delete it
    // without running a picture.
    return dettest::Model(l, {{}});
}

void expect_box(const ST_IPC_BOX &b, const Want &w, uint32_t cls, const char *what)
{
    // The class must match exactly, while each edge may be off by up to 2 pixels. Scores are not
    // compared here, so a test that cares about one checks it itself.
    EXPECT_EQ(b.uiClass, cls) << what;
    EXPECT_NEAR(b.left, w.x1, 2) << what;
    EXPECT_NEAR(b.top, w.y1, 2) << what;
    EXPECT_NEAR(b.right, w.x2, 2) << what;
    EXPECT_NEAR(b.bottom, w.y2, 2) << what;
}

// Counts nodes until the next pointer comes back to the head. A null head gives 0, which is how
// the tests see a ring that was not built.
template <typename Node> int32_t ring_len(Node *head)
{
    int32_t n = 0;
    for (Node *p = head; p != nullptr; p = p->pstNext) {
        ++n;
        // The bound keeps a chain that never returns to its head from hanging the test: it gives
        // up with a count of 101.
        if (p->pstNext == head || n > 100)
            break;
    }
    return n;
}

// Frame indices of the ready nodes, from the head.
template <typename Node> std::vector<uint32_t> ready(Node *head, int32_t n)
{
    // The rings have no end, so the caller passes the node count as n. A larger n would walk round
    // again and list frames twice.
    std::vector<uint32_t> v;
    Node *p = head;
    for (int32_t i = 0; i < n && p != nullptr; ++i, p = p->pstNext) {
        // Nodes not yet filled are skipped, so the result holds just the frames that were sent, in
        // ring order.
        if (p->bReady == 1)
            v.push_back(p->uiFrameIndex);
    }
    return v;
}

std::string hex(uint32_t v)
{
    char b[16];
    // Lower case without padding, to match the way the stages print a code in their log lines. The
    // longest result, 0x and eight digits, fits the 16 bytes with its terminator.
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

using ipctest::Traditional;

// Runs the stages on a channel filled in by hand. A test picks a type with as_type(), may then
// change the channel's counts, calls build(), and feeds frames through process(). TearDown removes
// what is left and compares live models and media memory with the counts taken in SetUp, so each
// test also checks for leaks.
class IpsStages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        // The resets come before the two counts, so the baseline is what is live after the
        // library's init. TearDown then reports just what the test itself added.
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        // A callback that accepts everything and does nothing; the tests look at the rings and the
        // log instead.
        c_.pFun = [](void *, void *, uint32_t, void *) -> int32_t { return 0; };
        // The channel does not come from IQV_IPC_Create, so the fixture makes the lock and
        // condition of each ring itself. They must exist before a stage sends a node.
        pthread_mutex_init(&c_.stDet2MotLock, nullptr);
        pthread_cond_init(&c_.stDet2MotCond, nullptr);
        pthread_mutex_init(&c_.stDet2QaLock, nullptr);
        pthread_cond_init(&c_.stDet2QaCond, nullptr);
        pthread_mutex_init(&c_.stMot2RecLock, nullptr);
        pthread_cond_init(&c_.stMot2RecCond, nullptr);
        dir_ = models_dir_.Path("");
        // Landscape type 2 is the default. Tests for another type call as_type() again, which
        // overwrites the fields it set.
        as_type(2);
    }

    void TearDown() override
    {
        // Deleting a stage that was never made logs an error, so the handle is tested first.
        // Detection goes before the buffers and rings it works on, the reverse of build().
        if (c_.pDetHandle != nullptr)
            QV_IPS_Yolo_Det_Del(&c_);
        (void)QV_IPS_Mem_Yolo_Release(&c_);
        // A test that already deleted its diagnostics has left a null handle, so it is not deleted
        // twice.
        if (c_.pDfxHandle != nullptr)
            (void)QV_IPS_Dfx_Del(&c_);
        pthread_mutex_destroy(&c_.stDet2MotLock);
        pthread_cond_destroy(&c_.stDet2MotCond);
        pthread_mutex_destroy(&c_.stDet2QaLock);
        pthread_cond_destroy(&c_.stDet2QaCond);
        pthread_mutex_destroy(&c_.stMot2RecLock);
        pthread_cond_destroy(&c_.stMot2RecCond);
        // Compared after the stages are gone but before the platform resets, so the counters still
        // show what the test did.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
    }

    // The channel as the ability describes it for this type and source.
    void as_type(uint32_t type, uint32_t model = 0, int32_t w = ipctest::kSrcW, int32_t h = ipctest::kSrcH)
    {
        // Copies the sizes, ring lengths and cycle from the ability into the channel. It restores
        // them on each call, so a test that alters one must do so afterwards and before build().
        // An ASSERT failing in here returns from this helper, not from the test.
        ST_IPC_ABILITY ab = {};
        ST_IPC_CREATE_PARAM p = {};
        p.iWidth = w;
        p.iHeight = h;
        p.enChannelType = type;
        p.ModelType = model;
        ASSERT_EQ(QV_IPS_GetAbility(&ab, &p), 0u);
        c_.enChannelType = type;
        c_.ModelType = model;
        c_.iSrcWidth = w;
        c_.iSrcHeight = h;
        c_.iDetWidth = ab.iDetWidth;
        c_.iDetHeight = ab.iDetHeight;
        c_.DetBufNum = ab.DetBufNum;
        c_.Det2MotNum = ab.Det2MotNum;
        c_.Det2QaNum = ab.Det2QaNum;
        c_.Mot2RecNum = ab.Mot2RecNum;
        c_.iMotMaxTrackNum = ab.iMotMaxTrackNum;
        // The track limit and the detection cycle are kept twice, as current value and as default.
        // Tests that change the cycle write the current one.
        c_.iMotMaxTrackNumDefault = ab.iMotMaxTrackNum;
        c_.uiDetCycle = ab.uiDetCycle;
        c_.uiDetCycleDefault = ab.uiDetCycle;
    }

    // Memory, diagnostics (a pool of dfxFrames, 0: the ability's) and detection stages.
    void build(uint32_t dfxFrames = 0)
    {
        // The key identifies this model to the platform double. Tests use it to count its passes
        // and to make its forward fail.
        det_key_ = 0;
        models_dir_.Write(face_model(), "etw.wk", &det_key_);
        // Buffers and rings come first, then diagnostics, then the detector, because processing a
        // frame needs all three. The model written is the landscape one, so build() suits channels
        // whose detection size is kW x kH.
        ASSERT_EQ(QV_IPS_Mem_Yolo_Create(&c_), 0u);
        if (dfxFrames == 0) {
            ASSERT_EQ(QV_IPS_Dfx_Create(&c_), 0u);
        } else {
            // Creating the pool directly lets a test choose a size small enough to run out, such
            // as 2 entries, where the ability's pool would take far more frames.
            const ST_DFX_CREATE_PARAM p = {&c_, dfxFrames, 2, 0, c_.pFun};
            ASSERT_EQ(QV_DFX_Create(&c_.pDfxHandle, &p), 0u);
        }
        ASSERT_EQ(QV_IPS_Yolo_Det_Create(&c_, dir_.c_str()), 0u);
    }

    void teardown_stages()
    {
        // Deletes without testing the handles, since it follows a successful build(). It lets a
        // loop build again on the same channel, and leaves null handles for TearDown to skip.
        QV_IPS_Yolo_Det_Del(&c_);
        (void)QV_IPS_Mem_Yolo_Release(&c_);
        (void)QV_IPS_Dfx_Del(&c_);
    }

    ST_DET_BUFFER *frame(uint32_t tag)
    {
        // The tag written into the shared image tells the scripted model which frame to answer
        // with. There is one such image, so a frame must be processed before the next call retags
        // it.
        det_img_.Retag(tag);
        // The same buffer, the head, serves each frame. That works because the stage runs in the
        // calling thread and is done with it on return.
        ST_DET_BUFFER *buf = c_.pstDetBufHead;
        // Marked in use as a caller would before handing it over. The stage clears it once the
        // frame is sent, and leaves it set when it returns an error.
        buf->bInUse.store(1);
        // Clears what an earlier frame left, so images not set below, such as the short-exposure
        // one, reach the nodes empty.
        buf->stFrame = ST_IPC_FRAME{};
        buf->stFrame.DL_Src = src_.image();
        buf->stFrame.DL_Det = det_img_.image();
        buf->pstOutArgs = &out_;
        return buf;
    }

    uint32_t process(uint32_t f, uint32_t tag = kTagPerson)
    {
        return QV_IPS_Yolo_Det_Process(&c_, frame(tag), f);
    }

    ST_IPS_DET_CTX *det()
    {
        // Valid between detection create and delete; the context is gone afterwards.
        return reinterpret_cast<ST_IPS_DET_CTX *>(c_.pDetHandle);
    }

    const QV_DET_FACE_HANDLE *face_det()
    {
        // The detector behind the context, so that tests can read the mode, batch and thresholds
        // it really took.
        return static_cast<const QV_DET_FACE_HANDLE *>(det()->stHead.pPrimary);
    }

    ST_DFX_LIST_COUNT dfx_count()
    {
        ST_DFX_LIST_COUNT n = {};
        EXPECT_EQ(QV_DFX_GetListCount(c_.pDfxHandle, &n), 0u);
        return n;
    }

    std::string text_;
    void *global_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    uint32_t det_key_ = 0;
    dettest::ModelDir models_dir_;
    std::string dir_;
    ipctest::Channel chn_;
    // A reference into chn_, so it has to be declared after it: members are initialised in
    // declaration order.
    QV_IPC_HANDLE &c_ = chn_.c;
    mdltest::Yuv src_{1920, 1080, 1920, true};
    dettest::TagImage det_img_{kW, kH, 0};
    int out_ = 0;
};

// ---- memory and diagnostics ----

// The rings in IPS's order: Det-to-Mot, Det-to-Qa, Mot-to-Rec; the one
// that cannot be built ends the create and nothing after it is built.
TEST_F(IpsStages, MemBuildsTheRingsInOrder)
{
    struct Row {
        uint32_t type;
        // A pointer to the count to clear, so one loop can break whichever ring the row names.
        int32_t QV_IPC_HANDLE::*zero; // a ring of no nodes, or none
        const char *line;
        int32_t mot, qa, rec; // lengths found, 0: not built
    };
    // In the third row the Mot-to-Rec count stays valid, yet that ring is expected to be missing,
    // which shows that the create stopped at the Det-to-Qa failure.
    const Row rows[] = {
        {2, nullptr, nullptr, 6, 10, 30},
        {10, nullptr, nullptr, 6, 4, 4},
        {2, &QV_IPC_HANDLE::Det2QaNum, "QV_JFR_AllocDet2QaList error", 6, 0, 0},
        {2, &QV_IPC_HANDLE::Mot2RecNum, "QV_JFR_AllocMot2RecList error", 6, 10, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + (r.line != nullptr ? r.line : ""));
        as_type(r.type);
        // as_type() has just restored the counts, so a zero from the previous row does not carry
        // over.
        if (r.zero != nullptr)
            c_.*r.zero = 0;
        LogCapture cap(4);
        // A failed create keeps what it has built: the three buffers and the earlier rings are
        // checked below, and the release then has to clear a half-built channel.
        EXPECT_EQ(QV_IPS_Mem_Yolo_Create(&c_), r.line == nullptr ? 0u : 0x8000013u);
        EXPECT_TRUE(LogCapture::has("Mem_IPS C:0,Mem_Create"));
        if (r.line != nullptr) {
            EXPECT_TRUE(LogCapture::has(r.line));
        }
        ASSERT_NE(c_.pstDetBufHead, nullptr);
        // Three steps from the head must lead back to it.
        EXPECT_EQ(c_.pstDetBufHead->pstNext->pstNext->pstNext, c_.pstDetBufHead)
            << "three buffers in a circle";
        EXPECT_EQ(ring_len(c_.pstDet2MotHead), r.mot);
        EXPECT_EQ(ring_len(c_.pstDet2QaHead), r.qa);
        EXPECT_EQ(ring_len(c_.pstMot2RecHead), r.rec);
        EXPECT_EQ(QV_IPS_Mem_Yolo_Release(&c_), 0u);
        EXPECT_TRUE(LogCapture::has("Mem_IPS C:0,Mem_Release"));
        EXPECT_EQ(c_.pstDetBufHead, nullptr);
        EXPECT_EQ(c_.pstDet2MotHead, nullptr);
        EXPECT_EQ(c_.pstDet2QaHead, nullptr);
        EXPECT_EQ(c_.pstMot2RecHead, nullptr);
    }
    LogCapture cap(1);
    EXPECT_EQ(QV_IPS_Mem_Yolo_Release(nullptr), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("QV_IPS_Mem_Yolo_Release Failed"));
}

// Channel type 3: a detector-size media image per buffer and no rings; a
// failing image ends the create and the release frees what was made.
TEST_F(IpsStages, PictureBuffersOwnAMediaImage)
{
    as_type(3);
    // One and a half bytes per pixel, a full luma plane and half as much chroma: 448 x 448 x 3 / 2
    // = 301056 bytes.
    const uint64_t one = 448 * 448 * 3 / 2;
    ASSERT_EQ(QV_IPS_Mem_Yolo_Create(&c_), 0u);
    EXPECT_EQ(c_.pstDet2MotHead, nullptr);
    EXPECT_EQ(c_.pstDet2QaHead, nullptr);
    EXPECT_EQ(c_.pstMot2RecHead, nullptr);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_KERA_CreateImage2"), 3u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_KERA_CreateImage2"), 3 * one);
    ST_DET_BUFFER *b = c_.pstDetBufHead;
    // Steps through the three buffers while k counts, so after the loop b has come round to the
    // head again, which is checked.
    for (int k = 0; k < 3; ++k, b = b->pstNext) {
        SCOPED_TRACE(k);
        const ST_DL_IMAGE &d = b->detSubYUV;
        EXPECT_EQ(d.iWidth, 448);
        EXPECT_EQ(d.iHeight, 448);
        EXPECT_EQ(d.iWidthStep, 448);
        EXPECT_EQ(d.iChannels, 3);
        EXPECT_EQ(d.iBits, 8);
        EXPECT_EQ(d.eType, 2);
        ASSERT_NE(d.pucImageData, nullptr);
        EXPECT_EQ(PLAT_TEST_CmbIsCached(d.u64PhyAddr), 1);
    }
    EXPECT_EQ(b, c_.pstDetBufHead);
    (void)QV_IPS_Mem_Yolo_Release(&c_);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_KERA_CreateImage2"), 0u);

    // The second image allocation fails. One image is then still live after the create, and it is
    // the release that frees it.
    PLAT_TEST_CmbFailNth(2, 0xA0000001u);
    LogCapture cap(1);
    EXPECT_EQ(QV_IPS_Mem_Yolo_Create(&c_), 0x8000013u);
    EXPECT_TRUE(LogCapture::has("QV_KERA_CreateImage2 Failed," + std::to_string(QV_ERR_MALLOC) +
                                ", w:448, h:448, fd:0"));
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_KERA_CreateImage2"), 1u);
    (void)QV_IPS_Mem_Yolo_Release(&c_);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_KERA_CreateImage2"), 0u);
    EXPECT_EQ(c_.pstDetBufHead, nullptr);
}

TEST_F(IpsStages, DiagnosticsPoolByType)
{
    // Pairs of channel type and expected number of free entries. Type 10 gets 32 and the others
    // listed get 128.
    for (const auto &r : {std::pair<uint32_t, uint32_t>{2, 128}, {4, 128}, {10, 32}, {16, 128}}) {
        SCOPED_TRACE(r.first);
        as_type(r.first);
        LogCapture cap(4);
        ASSERT_EQ(QV_IPS_Dfx_Create(&c_), 0u);
        EXPECT_TRUE(LogCapture::has("Dfx_IPS C:0,Dfx_Create"));
        EXPECT_EQ(dfx_count().uiFree, r.second);
        EXPECT_EQ(QV_IPS_Dfx_Del(&c_), 0u);
        // The delete clears the handle, so the second call has nothing to free and just logs.
        EXPECT_EQ(c_.pDfxHandle, nullptr);
        (void)QV_IPS_Dfx_Del(&c_);
        EXPECT_TRUE(LogCapture::has("Dfx_IPS C:0,Dfx_Del. pDfx is null error"));
    }
    LogCapture cap(1);
    EXPECT_EQ(QV_IPS_Dfx_Create(nullptr), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("Rec_IPS,QV_IPS_Dfx_Create. h is null "));
}

// ---- detection create ----

// The model file follows the mode and the source's orientation; a square
// source runs the portrait network of its portrait detector size.
TEST_F(IpsStages, DetCreatePicksModelAndMode)
{
    struct Row {
        const char *what;
        uint32_t type, model;
        int32_t w, h;
        bool traditional;
        const char *file;
        uint32_t mode, batch;
    };
    const Row rows[] = {
        {"landscape", 2, 0, 1920, 1080, false, "etw.wk", 3, 1},
        {"portrait", 4, 0, 1080, 1920, false, "etp.wk", 3, 1},
        {"square", 2, 0, 1080, 1080, false, "etp.wk", 3, 1},
        {"light, landscape", 10, 6, 1920, 1080, false, "etw.wk", 3, 1},
        {"traditional landscape", 2, 0, 1920, 1080, true, "etwn.wk", 4, 1},
        {"traditional square", 10, 0, 1080, 1080, true, "etpn.wk", 4, 1},
        {"crowd", 16, 0, 1920, 1080, false, "etw.wk", 6, 5},
        {"crowd detecting as type 2", 16, 2, 1920, 1080, false, "etw.wk", 3, 1},
        {"picture", 3, 0, 1920, 1080, false, "eti.wk", 5, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Made before the channel is described and destroyed at the end of each pass, so the
        // setting covers this row alone.
        std::unique_ptr<Traditional> trad(r.traditional ? new Traditional() : nullptr);
        as_type(r.type, r.model, r.w, r.h);
        // A new directory holding just the expected file. A create that picked another name would
        // find no model and fail, so success proves the choice.
        dettest::ModelDir dir;
        dir.Write(r.type == 3 ? picture_model() : face_model(), r.file);
        LogCapture cap(4);
        ASSERT_EQ(QV_IPS_Yolo_Det_Create(&c_, dir.Path("").c_str()), 0u);
        ASSERT_NE(det(), nullptr);
        EXPECT_EQ(det()->uiDetCounter, 0u);
        const QV_DET_FACE_HANDLE *d = face_det();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->u32Mode, r.mode);
        EXPECT_EQ(d->u32Batch, r.mode == 5 ? 1u : r.batch);
        EXPECT_EQ(d->u32MinSize, 14u);
        EXPECT_EQ(d->u32FrameWidth, static_cast<uint32_t>(c_.iDetWidth));
        EXPECT_EQ(d->u32FrameHeight, static_cast<uint32_t>(c_.iDetHeight));
        EXPECT_TRUE(LogCapture::has("Det_IPS C:0,QV_DET_FaceCreate suceess. Type:" + std::to_string(r.type) +
                                    ", isYtn:" + (r.traditional ? "1" : "0")));
        // The crowd path's five images in one cached block.
        const uint32_t one = static_cast<uint32_t>(c_.iDetWidth * c_.iDetHeight * 3 / 2);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_IPS_Yolo_Det_Create"), r.batch == 5 ? 1u : 0u);
        // The five images lie end to end in one block. At 1280 x 704 each takes 1351680 bytes, so
        // image 1 starts at that offset and the block is 6758400 bytes. The physical and virtual
        // addresses must step alike.
        if (r.batch == 5) {
            EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_IPS_Yolo_Det_Create"), 5ull * one);
            EXPECT_EQ(PLAT_TEST_CmbIsCached(det()->u64GroupPhy), 1);
            for (uint32_t k = 0; k < QV_IPS_GROUP_NUM; ++k) {
                const ST_DL_IMAGE &g = det()->astGroupImg[k];
                EXPECT_EQ(g.iWidth, c_.iDetWidth);
                EXPECT_EQ(g.iHeight, c_.iDetHeight);
                EXPECT_EQ(g.iWidthStep, c_.iDetWidth);
                EXPECT_EQ(g.iChannels, 3);
                EXPECT_EQ(g.iBits, 8);
                EXPECT_EQ(g.eType, 2);
                EXPECT_EQ(g.u64PhyAddr, det()->u64GroupPhy + uint64_t{k} * one);
                EXPECT_EQ(g.pucImageData, static_cast<uint8_t *>(det()->pGroupVir) + uint64_t{k} * one);
            }
        }
        QV_IPS_Yolo_Det_Del(&c_);
        EXPECT_TRUE(LogCapture::has("Det_IPS C:0,Det_Del"));
        EXPECT_EQ(c_.pDetHandle, nullptr);
        // Checked per row as well as in TearDown, so a leak is reported under the row that caused
        // it.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    }
}

// A missing model or group block gives its code with the stage torn down.
TEST_F(IpsStages, DetCreateFailuresLeaveNothing)
{
    struct Row {
        const char *what;
        uint32_t type;
        bool model;
        bool failGroup;
        const char *line; // followed by the code
    };
    // In the last row the model is present, so the detector is already made when the group block
    // fails. The count of live models below shows that it is unloaded again.
    const Row rows[] = {
        {"no model", 2, false, false, "QV_DET_FaceCreate error: "},
        {"no crowd model", 16, false, false, "QV_DET_FaceCreate error: "},
        {"no group block", 16, true, true, "Det_IPS C:0, alloc detGroupBuf error: "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        as_type(r.type);
        dettest::ModelDir dir;
        if (r.model)
            dir.Write(face_model(), "etw.wk");
        dir.Write(face_model(), "etp.wk"); // the other orientation is not taken
        // Failing by name hits the group block and leaves the model's own allocations alone.
        if (r.failGroup)
            PLAT_TEST_CmbFailName("QV_IPS_Yolo_Det_Create", 0xA0000002u);
        LogCapture cap(1);
        const uint32_t ret = QV_IPS_Yolo_Det_Create(&c_, dir.Path("").c_str());
        // Cleared right after the call, so the failure does not reach the next row.
        PLAT_TEST_CmbFailName(nullptr, 0);
        EXPECT_NE(ret, 0u);
        if (r.failGroup) {
            EXPECT_EQ(ret, QV_ERR_MALLOC);
        }
        // The code in the log must be the one returned, so the line is built from ret.
        EXPECT_TRUE(LogCapture::has(r.line + hex(ret)));
        EXPECT_EQ(c_.pDetHandle, nullptr);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    }
    LogCapture cap(1);
    EXPECT_EQ(QV_IPS_Yolo_Det_Create(&c_, nullptr), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("Face Create Input Ptr NULL"));
    // The failed creates left a null handle, so this delete finds nothing and logs an error, as
    // does the null channel after it.
    QV_IPS_Yolo_Det_Del(&c_);
    EXPECT_TRUE(LogCapture::has("Det_IPS C:0,Det_Del. pDet is null error"));
    QV_IPS_Yolo_Det_Del(nullptr);
    EXPECT_TRUE(LogCapture::has("IPS, delete Yolo Input Handle Is Null"));
}

// ---- detection process ----

TEST_F(IpsStages, DetectionAndOtherFramesSendBothNodes)
{
    build();
    // Sending starts at the head of each ring, so the first frame's nodes are known before it is
    // processed. The two pointers then move along one node per frame.
    ST_DET2MOT *mot = c_.pstDet2MotHead;
    ST_DET2QA *qa = c_.pstDet2QaHead;
    LogCapture cap(4);
    ASSERT_EQ(process(0), 0u);
    EXPECT_TRUE(LogCapture::has("Det_IPS C:0,F:0,DetNum:1,alltime["));
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), 1u);
    EXPECT_EQ(det()->uiDetCounter, 1u);
    // The frame was sent, so the stage has given the buffer back.
    EXPECT_EQ(c_.pstDetBufHead->bInUse.load(), 0u);
    ASSERT_EQ(mot->bReady, 1u);
    ASSERT_EQ(qa->bReady, 1u);
    EXPECT_EQ(mot->bDet, 1u);
    EXPECT_EQ(mot->uiFrameIndex, 0u);
    EXPECT_EQ(mot->pstOutArgs, &out_);
    EXPECT_EQ(mot->DL_Src.pucImageData, src_.image().pucImageData);
    // The frame carried no short-exposure image, and the node must not show one.
    EXPECT_EQ(mot->DL_Src_Short.pucImageData, nullptr);
    EXPECT_EQ(mot->iDetWidth, static_cast<int32_t>(kW));
    EXPECT_EQ(mot->iDetHeight, static_cast<int32_t>(kH));
    // Three detections become one target: face, head and body are joined into a single record,
    // which is also why the log says DetNum:1.
    ASSERT_EQ(mot->uiBoxNum, 1u);
    const ST_DL_DET_RES_BOX &r = mot->astDetResBoxList[0];
    expect_box(r.stMain, kBody, QV_DET_CLASS_PERSON, "body");
    expect_box(r.stHead, kHead, QV_DET_CLASS_HEAD, "head");
    expect_box(r.stFace, kFace, QV_DET_CLASS_FACE, "face");
    EXPECT_NEAR(r.stFace.score, 0.9f, 1e-3);
    EXPECT_EQ(r.bSynth, 0u) << "a detected body";
    EXPECT_EQ(r.bHeadValid, 1u);
    EXPECT_EQ(r.bFaceValid, 1u);
    EXPECT_EQ(qa->bDet, 1u);
    EXPECT_EQ(qa->uiFrameIndex, 0u);
    EXPECT_EQ(qa->iDetWidth, static_cast<int32_t>(kW));
    EXPECT_EQ(qa->srcImg.pucImageData, src_.image().pucImageData);
    ASSERT_EQ(qa->uiBoxNum, 1u);
    // Compares the bytes of the whole record, so a field added later is covered without a change
    // here.
    EXPECT_EQ(std::memcmp(&qa->astDetResBoxList[0], &r, sizeof r), 0) << "both nodes carry the same records";
    EXPECT_NE(qa->pstDfxFrame, nullptr);
    // Both nodes point to one diagnostics entry, not to a copy each.
    EXPECT_EQ(qa->pstDfxFrame, mot->pstDfxFrame);

    // Cycle 3: frames 1 and 2 are not detected but go on to both rings.
    for (uint32_t f = 1; f < 3; ++f) {
        ASSERT_EQ(process(f), 0u);
        mot = mot->pstNext;
        qa = qa->pstNext;
        EXPECT_EQ(mot->bReady, 1u);
        EXPECT_EQ(mot->uiFrameIndex, f);
        // A frame that was not detected carries bDet 0 and no boxes, so later stages can tell it
        // from a detected frame in which nothing was found.
        EXPECT_EQ(mot->bDet, 0u);
        EXPECT_EQ(mot->uiBoxNum, 0u);
        EXPECT_EQ(qa->bReady, 1u);
        EXPECT_EQ(qa->uiFrameIndex, f);
        EXPECT_EQ(qa->bDet, 0u);
        EXPECT_EQ(qa->uiBoxNum, 0u);
    }
    // Still one pass after three frames, though the cycle counter has reached 3. That makes the
    // next frame a detection frame.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), 1u);
    EXPECT_EQ(det()->uiDetCounter, 3u);
    ASSERT_EQ(process(3, kTagNone), 0u);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), 2u);
    // Frame 3 was detected and is empty: bDet is 1 with no boxes. Here mot is still the node of
    // frame 2.
    EXPECT_EQ(mot->pstNext->bDet, 1u);
    EXPECT_EQ(mot->pstNext->uiBoxNum, 0u);
    // Nothing takes the nodes off the rings in this test, so the entries of the four frames stay
    // in process.
    EXPECT_EQ(dfx_count().uiInProcess, 4u);
}

// Crowd channels detect the five regions in one pass of the batch.
TEST_F(IpsStages, CrowdFramesRunOneBatch)
{
    // The type must be set before build(), as the detector's mode and batch follow from it.
    as_type(16);
    build();
    for (uint32_t f = 0; f < 4; ++f)
        ASSERT_EQ(process(f, kTagNone), 0u) << f;
    // Each detection frame has five images to look at, yet adds one to the pass count. With cycle
    // 3, four frames give two passes.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), 2u) << "frames 0 and 3";
    EXPECT_EQ(ready(c_.pstDet2MotHead, c_.Det2MotNum), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(ready(c_.pstDet2QaHead, c_.Det2QaNum), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(c_.pstDet2MotHead->bDet, 1u);
    EXPECT_EQ(c_.pstDet2MotHead->pstNext->bDet, 0u);
}

// The pairing thresholds: face x head score over 0.35 and face over 0.66
// in visible light, 0.34 and 0.7 in infrared.
TEST_F(IpsStages, InfraredPairingThresholds)
{
    struct Row {
        uint32_t tag;
        uint32_t ir;
        uint32_t faceValid;
    };
    // kTagIrFace: 0.68 x 0.9 = 0.612 passes both products, but 0.68 is over 0.66 and not over 0.7,
    // so infrared drops the face. kTagIrPair: 0.85 x 0.405 = 0.344 falls between 0.34 and 0.35, so
    // just infrared keeps it. kTagPerson, at 0.9 and 0.81, clears both limits.
    const Row rows[] = {
        {kTagIrFace, 0, 1}, {kTagIrFace, 1, 0}, {kTagIrPair, 0, 0}, {kTagIrPair, 1, 1}, {kTagPerson, 1, 1},
    };
    build();
    for (const Row &r : rows) {
        SCOPED_TRACE("tag " + std::to_string(r.tag) + " IRMode " + std::to_string(r.ir));
        uint32_t num = 0;
        // Called below the process step: the records stay in the context and nothing is sent. The
        // rings are therefore still empty when process() is used further down.
        ASSERT_EQ(QV_IPS_DetProc(det(), frame(r.tag), 0, &num, r.ir), 0u);
        ASSERT_EQ(num, 1u);
        // The head stays valid in each row; a failed pairing drops the face alone.
        EXPECT_EQ(det()->astDetResBoxList[0].bHeadValid, 1u);
        EXPECT_EQ(det()->astDetResBoxList[0].bFaceValid, r.faceValid);
    }
    // The channel's IRMode reaches the stage.
    c_.uiDetCycle = 1;
    // Here ir also serves as the frame index, so frame 1 is sent first. Nodes follow the order of
    // the calls, which puts the infrared result at the head and the visible one behind it. Cycle 1
    // makes both detection frames.
    for (uint32_t ir : {1u, 0u}) {
        c_.stAlgCfg.IRMode = ir;
        ASSERT_EQ(process(ir, kTagIrFace), 0u);
    }
    EXPECT_EQ(c_.pstDet2MotHead->astDetResBoxList[0].bFaceValid, 0u) << "infrared";
    EXPECT_EQ(c_.pstDet2MotHead->pstNext->astDetResBoxList[0].bFaceValid, 1u) << "visible light";
}

// Widest face first; faces of equal width keep the detector's order
// (highest score first).
TEST_F(IpsStages, TargetsOrderedByFaceWidth)
{
    build();
    // The detector gives narrow 0.95, wide 0.9, narrow 0.85. Sorting by face width moves the wide
    // one to the front and must leave the other two as they were.
    ASSERT_EQ(process(0, kTagWidths), 0u);
    const ST_DET2MOT *mot = c_.pstDet2MotHead;
    ASSERT_EQ(mot->uiBoxNum, 3u);
    const ST_DL_DET_RES_BOX *r = mot->astDetResBoxList;
    expect_box(r[0].stFace, kWide, QV_DET_CLASS_FACE, "wide");
    expect_box(r[1].stFace, kNarrowA, QV_DET_CLASS_FACE, "narrow, 0.95");
    expect_box(r[2].stFace, kNarrowC, QV_DET_CLASS_FACE, "narrow, 0.85");
    // The box check allows 2 pixels, so equal widths are confirmed separately. Without a true tie
    // the order of these two would prove nothing about equal faces.
    EXPECT_EQ(r[1].stFace.right - r[1].stFace.left, r[2].stFace.right - r[2].stFace.left);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].bHeadValid, 1u) << "a head made above the face";
        EXPECT_EQ(r[i].bSynth, 1u) << "a body made from the head";
    }
    EXPECT_EQ(std::memcmp(c_.pstDet2QaHead->astDetResBoxList, r, 3 * sizeof *r), 0);

    struct Cmp {
        int32_t a, b, want;
    };
    // The comparator returns 1 when the first face is narrower, which sorts it later. The left
    // edges differ on purpose: widths 30 and 20 end at 35 and 120, so comparing right edges
    // instead of widths would give the wrong sign.
    for (const Cmp c : {Cmp{10, 20, 1}, Cmp{20, 20, 0}, Cmp{30, 20, -1}}) {
        ST_DL_DET_RES_BOX a = {};
        ST_DL_DET_RES_BOX b = {};
        a.stFace.left = 5;
        a.stFace.right = 5 + c.a;
        b.stFace.left = 100;
        b.stFace.right = 100 + c.b;
        EXPECT_EQ(QV_IPS_SortFaceSize(&a, &b), c.want) << c.a << " vs " << c.b;
    }
}

// The single and the crowd path: the detector's code, nothing sent, the
// cycle not counting the frame.
TEST_F(IpsStages, AFailingDetectorSendsNothing)
{
    struct Row {
        uint32_t type;
        std::vector<std::string> lines; // %s: the code
    };
    const std::vector<Row> rows = {
        {2, {"QV_IPS_DetProc error %s.", "QV_IPS_DetProc error"}},
        {16, {"Det_IPS F:0,Err: QV_DET_FaceProcess error.", "QV_IPS_DetCrowdProc error"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        as_type(r.type);
        build();
        // Set after build(), since the key belongs to the model just written.
        PLAT_TEST_ZapuFailForward(det_key_, 0xA0010001u);
        LogCapture cap(1);
        const uint32_t ret = process(0);
        EXPECT_NE(ret, 0u);
        // Taken by value because the code is filled in below. It is known after the call, so the
        // table holds a placeholder.
        for (std::string l : r.lines) {
            const size_t at = l.find("%s");
            if (at != std::string::npos)
                l.replace(at, 2, hex(ret));
            EXPECT_TRUE(LogCapture::has(l)) << l;
        }
        EXPECT_EQ(det()->uiDetCounter, 0u) << "the cycle does not count the frame";
        EXPECT_EQ(c_.pstDetBufHead->bInUse.load(), 1u) << "the caller gives the buffer back";
        EXPECT_TRUE(ready(c_.pstDet2MotHead, c_.Det2MotNum).empty());
        EXPECT_TRUE(ready(c_.pstDet2QaHead, c_.Det2QaNum).empty());
        // The diagnostics pool must not lose an entry to a frame that was never sent.
        EXPECT_EQ(dfx_count().uiInProcess, 0u);
        // Cleared before the stages are removed, so the next row's model starts without a failure
        // set.
        PLAT_TEST_ZapuFailForward(det_key_, 0);
        teardown_stages();
    }

    build();
    LogCapture cap(1);
    EXPECT_EQ(QV_IPS_Yolo_Det_Process(&c_, nullptr, 0), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("Face Forward Input Ptr NULL"));
    // The cycle is checked before use. Zero is refused with the null-pointer code and takes no
    // diagnostics entry.
    c_.uiDetCycle = 0;
    EXPECT_EQ(process(0), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("uiDetCycle is 0"));
    EXPECT_EQ(dfx_count().uiInProcess, 0u);
}

// Frames 0 and 1 fill what is short; frame 2 is refused with nothing sent
// and its diagnostics entry given back, and the detection cycle counts it.
TEST_F(IpsStages, ARefusedFrameSendsNothing)
{
    struct Row {
        const char *what;
        int32_t det2Mot, det2Qa;
        uint32_t dfxFrames;
        uint32_t code;
        std::vector<std::string> lines;
    };
    // Each row makes one resource hold two frames and gives the others room for four, so frame 2
    // can fail at one place. When one ring is full, the other must not get the frame either,
    // though it has space.
    const std::vector<Row> rows = {
        {"Det-to-Qa full",
         4,
         2,
         0,
         0x8000016u,
         {"Det_IPS C:0,F:2,Err: Det2QaBuff is full", "Det_IPS C:0,F:2,Err: QV_IPS_DetSend2Qa error"}},
        {"Det-to-Mot full",
         2,
         4,
         0,
         0x8000017u,
         {"Det_IPS C:0,F:2,Err: Det2MotBuff is full", "Det_IPS C:0,F:2,Err: QV_IPS_DetSend2Mot error"}},
        {"no diagnostics entry", 4, 4, 2, 0x8050003u, {"Det_IPS C:0,F:2,QV_DFX_AllocFrame error."}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Set after SetUp has described the channel and before build() makes the rings from these
        // counts.
        c_.Det2MotNum = r.det2Mot;
        c_.Det2QaNum = r.det2Qa;
        build(r.dfxFrames);
        ASSERT_EQ(process(0), 0u);
        ASSERT_EQ(process(1), 0u);
        {
            LogCapture cap(1);
            // Frame 2 is not a detection frame in a cycle of 3, so the refusal does not depend on
            // the detector.
            EXPECT_EQ(process(2), r.code);
            for (const std::string &l : r.lines)
                EXPECT_TRUE(LogCapture::has(l)) << l;
        }
        // Unlike a detector failure, which leaves the counter alone, a refused frame moves it on,
        // so the next frame is again a detection frame.
        EXPECT_EQ(det()->uiDetCounter, 3u);
        // The stage keeps its hands off the buffer on an error; clearing the mark is left to the
        // caller.
        EXPECT_EQ(c_.pstDetBufHead->bInUse.load(), 1u);
        EXPECT_EQ(ready(c_.pstDet2MotHead, c_.Det2MotNum), (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(ready(c_.pstDet2QaHead, c_.Det2QaNum), (std::vector<uint32_t>{0, 1})) << "no quality node";
        // The two entries in process belong to frames 0 and 1, whose nodes are still waiting.
        EXPECT_EQ(dfx_count().uiInProcess, 2u) << "the refused frame holds no entry";
        teardown_stages();
    }
}

// ---- infrared switch ----

TEST_F(IpsStages, InfraredSwitchSetsTheDetectorThresholds)
{
    build();
    const QV_DET_FACE_HANDLE *d = face_det();
    // The call takes the mode from the channel's configuration, so that field is set first.
    c_.stAlgCfg.IRMode = 1;
    {
        LogCapture cap(4);
        EXPECT_EQ(QV_IPS_DetChangeAlgParam(&c_), 0u);
        EXPECT_TRUE(LogCapture::has("face det change color mode to infrared.1."));
    }
    // Infrared raises the three score thresholds. They are stored constants, not computed values,
    // so comparing floats exactly is fine.
    EXPECT_EQ(d->afScoreThresh[0], 0.6f);
    EXPECT_EQ(d->afScoreThresh[1], 0.5f);
    EXPECT_EQ(d->afScoreThresh[2], 0.5f);
    c_.stAlgCfg.IRMode = 0;
    {
        LogCapture cap(4);
        EXPECT_EQ(QV_IPS_DetChangeAlgParam(&c_), 0u);
        // Going back to visible light restores the lower thresholds without logging the infrared
        // line.
        EXPECT_FALSE(LogCapture::has("infrared"));
    }
    EXPECT_EQ(d->afScoreThresh[0], 0.4f);
    EXPECT_EQ(d->afScoreThresh[1], 0.3f);
    EXPECT_EQ(d->afScoreThresh[2], 0.4f);
    LogCapture cap(1);
    EXPECT_EQ(QV_IPS_DetChangeAlgParam(nullptr), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("ipcHandle NULL"));
}

// ---- the switch through channel control ----

// Tracking context of the test registration: a tracker without a thread.
struct TestMot {
    // Must stay the first member. The channel stores the address of this field, and
    // test_mot_delete casts it back to the whole object.
    QV_MOT_HANDLE stMot;
};

uint32_t test_mot_create(QV_IPC_HANDLE *c, const ST_MOT_THRESHOLD *, const char *dir)
{
    // Makes the tracker directly in the caller's thread. The handle is published to the channel
    // after the tracker has been created, so a failure frees the object and leaves the channel's
    // handle as it was.
    TestMot *m = new TestMot();
    std::memset(&m->stMot, 0, sizeof m->stMot);
    ST_MOT_SYS_PARAM sys;
    std::memset(&sys, 0, sizeof sys);
    QV_IPC_MotFillSys(&sys, dir, 0, 0, 0);
    ST_MOT_IN_ARGS args;
    std::memset(&args, 0, sizeof args);
    // The limit comes from the channel, so the tracker is sized for the type being created.
    args.iMaxTrackTgtNum = c->iMotMaxTrackNum;
    QV_IPC_MotSetAreas(c, &args);
    const uint32_t ret = IQV_MOT_Create(&m->stMot.pstTracker, &sys, &args);
    if (ret != 0) {
        delete m;
        return ret;
    }
    c->pMotHandle = &m->stMot;
    return 0;
}

void test_mot_delete(QV_IPC_HANDLE *c)
{
    // Makes the call harmless after a failed create or a second delete.
    if (c->pMotHandle == nullptr)
        return;
    (void)IQV_MOT_Delete(c->pMotHandle->pstTracker);
    // The tracker inside goes first, then the object that was allocated, through its own type so
    // that delete gets what new returned.
    delete reinterpret_cast<TestMot *>(c->pMotHandle);
    c->pMotHandle = nullptr;
}

// IPS's memory, diagnostics and detection stages with a bare tracker and
// empty quality and recognition stages.
uint32_t test_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *p)
{
    // The real ability is filled in first and the three stages are replaced afterwards; the other
    // way round it would overwrite them. Sizes, memory, diagnostics and detection stay those of
    // IPS.
    const uint32_t ret = QV_IPS_GetAbility(a, p);
    QV_IPC_SetEmptyStage(&a->stChannelQaFxnlist);
    QV_IPC_SetEmptyStage(&a->stChannelRecFxnlist);
    a->stChannelMotFxnlist = {test_mot_create, nullptr, QV_IPC_EmptyGetThresh, test_mot_delete};
    return ret;
}

std::string ir_text(uint32_t ir)
{
    // A minimal configuration document in which IRMode alone varies, so a change in the detector
    // can be put down to it.
    return "<?xml version=\"1.0\" "
           "encoding=\"UTF-8\"?>\n<iss_alg_config>\n<COLORMODE><GrayMode>0</GrayMode><IRMode>" +
           std::to_string(ir) + "</IRMode></COLORMODE>\n</iss_alg_config>\n";
}

TEST_F(IpsStages, ChannelControlSwitchesTypes2And10)
{
    models_dir_.Write(face_model(), "etw.wk");
    // Type 4 is the counterexample: it accepts the same parameters, but its detector is not
    // switched. The test ability is registered for each type in turn and the IPS one put back at
    // the end, because the registration outlives this test.
    for (uint32_t type : {2u, 10u, 4u}) {
        SCOPED_TRACE(type);
        (void)QV_IPC_RegisterAbility(type, test_ability, nullptr);
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &dir_[0];
        p.iWidth = 1920;
        p.iHeight = 1080;
        p.enChannelType = type;
        p.pFun = c_.pFun;
        void *h = nullptr;
        ASSERT_EQ(IQV_IPC_Create(global_, &h, &p), 0u);
        const QV_IPC_HANDLE *chn = static_cast<const QV_IPC_HANDLE *>(h);
        // Points into the channel's own detector, so it is good until the channel is deleted
        // below.
        const QV_DET_FACE_HANDLE *d = static_cast<const QV_DET_FACE_HANDLE *>(
            reinterpret_cast<const ST_IPS_DET_CTX *>(chn->pDetHandle)->stHead.pPrimary);
        const bool wired = type != 4;
        // On first and then off, so the second pass shows that the thresholds come back down.
        for (uint32_t ir : {1u, 0u}) {
            LogCapture cap(4);
            std::string t = ir_text(ir);
            ASSERT_EQ(IQV_IPC_Control(h, &t[0], DL_SET_XML_PARAMS), 0u) << ir;
            EXPECT_EQ(LogCapture::has("face det change color mode to infrared.1."), wired && ir == 1) << ir;
            // For type 4 the control call still returns 0, and the threshold must stay at the
            // visible-light 0.4 in both passes.
            EXPECT_EQ(d->afScoreThresh[0], wired && ir == 1 ? 0.6f : 0.4f) << ir;
        }
        EXPECT_EQ(IQV_IPC_Delete(&h), 0u);
        (void)QV_IPC_RegisterAbility(type, QV_IPS_GetAbility, nullptr);
    }
}

// The picture channel opens with its detector and quality models and leaves
// nothing behind.
TEST_F(IpsStages, PictureChannelOpens)
{
    models_dir_.Write(picture_model(), "eti.wk");
    hwk::Builder qa;
    // A stand-alone quality model with one input and four constant outputs. The channel is opened
    // and closed without a picture, so the names and shapes matter here and the values do not.
    qa.Segment()
        .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
        .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(hwk::kOne / 4))
        .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(hwk::kOne / 4));
    models_dir_.Write(qa, "ga.wk");
    ST_IPC_CREATE_PARAM p = {};
    p.pcModePath = &dir_[0];
    p.iWidth = 1920;
    p.iHeight = 1080;
    // Type 3 keeps its normal registration, so this opens the real picture stages and needs both
    // model files in the directory.
    p.enChannelType = 3;
    p.pFun = c_.pFun;
    void *h = nullptr;
    ASSERT_EQ(IQV_IPC_Create(global_, &h, &p), 0u);
    EXPECT_NE(h, nullptr);
    // That nothing is left behind is checked in TearDown, which compares live models and media
    // memory with the start.
    EXPECT_EQ(IQV_IPC_Delete(&h), 0u);
}

} // namespace
