// ALL's memory, detection and quality stages, called directly on a
// hand-built channel with scripted detector and quality models.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "det_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "plat_test.h"
#include "qv_all_alg.h"
#include "qv_dfx.h"
#include "qv_ipc_global.h"
#include "qv_ivs_common.h"

using qvtest::LogCapture;

namespace
{

constexpr uint32_t kW = 960;
constexpr uint32_t kH = 512;
// Each output is a 4 by 4 grid, so one cell covers 240 by 128 detection pixels.
constexpr uint32_t kGrid = 4;
// 3686 / 4096 is 0.89990, not exactly 0.9, which the score check allows for with its 1e-3.
constexpr int32_t kScore = 3686; // class value 0.9 at objectness 1

// Anchors of the first output of the mode-13 network.
const float kAnchor[9][2] = {{276, 595}, {254, 346}, {379, 249}, {555, 385}, {750, 480},
                             {441, 547}, {964, 595}, {885, 357}, {1117, 451}};

// Fixed-point value p, with 4096 as 1, whose odds p / (1 - p) equal the ratio asked for. A car 200
// wide on an anchor 276 wide has the ratio 0.7246, so p is 200 / 476 = 0.4202 and the raw value
// 1721. A positive ratio of any usual size stays below 4096, where the odds would have no finite
// value.
int32_t odds_raw(double odds)
{
    return static_cast<int32_t>(std::lround(4096.0 * odds / (1.0 + odds)));
}

// A box x1..x2 x y1..y2 (detection pixels) of network class cls on anchor a
// of the first output.
dettest::Lit box(uint32_t a, uint32_t cls, double x1, double y1, double x2, double y2)
{
    // Box centre in grid units: the whole part picks the cell, the fraction is the offset inside
    // it. For kCar the centre (200, 275) gives gx 0.833 and gy 2.148, so column 0, row 2, with raw
    // offsets 3413 and 608. The centre must lie inside the image, or the cell falls off the grid.
    const double gx = (x1 + x2) / 2 / kW * kGrid;
    const double gy = (y1 + y2) / 2 / kH * kGrid;
    const uint32_t col = static_cast<uint32_t>(gx);
    const uint32_t row = static_cast<uint32_t>(gy);
    return dettest::Obj(0, a, row, col, dettest::kOne, {{cls, kScore}},
                        static_cast<int32_t>(std::lround((gx - col) * 4096)),
                        static_cast<int32_t>(std::lround((gy - row) * 4096)),
                        odds_raw((x2 - x1) / kAnchor[a][0]), odds_raw((y2 - y1) / kAnchor[a][1]));
}

// Expected box in detection pixels. cls is the class the stage reports, not the network's class
// number, which all_model() passes separately.
struct Want {
    uint32_t cls;
    int32_t x1, y1, x2, y2;
};

const Want kCar = {QV_DET_CLASS_MOTOR_1, 100, 200, 300, 350};
// The head lies inside the body and the face inside the head, so that the three come out as one
// person record. Head and face centres share a cell (row 0, column 2), so they need different
// anchors to stay apart in the output.
const Want kBody = {QV_DET_CLASS_PERSON, 500, 100, 580, 400};
const Want kHead = {QV_DET_CLASS_HEAD, 522, 100, 558, 140};
const Want kFace = {QV_DET_CLASS_FACE, 528, 108, 552, 134};
const Want kNmv = {QV_DET_CLASS_NONMOTOR, 750, 300, 850, 450};

// Tag 0: a vehicle, a person with head and face, a non-motor vehicle;
// tag 1: nothing.
hwk::Builder all_model()
{
    const dettest::Layout l{kW, kH, 1, {{kGrid, kGrid}, {kGrid, kGrid}, {kGrid, kGrid}, {kGrid, kGrid}},
                            9,  18};
    // The network class is given beside the Want, whose own cls is left out here: network classes
    // 0, 5, 11, 12 and 6 have to come back as the QV classes of the five constants, which checks
    // the mapping too.
    auto lit = [](uint32_t a, uint32_t cls, const Want &w) { return box(a, cls, w.x1, w.y1, w.x2, w.y2); };
    return dettest::Model(
        l, {{lit(0, 0, kCar), lit(1, 5, kBody), lit(2, 11, kHead), lit(3, 12, kFace), lit(4, 6, kNmv)}, {}});
}

void expect_box(const ST_IPC_BOX &b, const Want &w, const char *what)
{
    // Class must match exactly. The sides may be off by two pixels, since offsets and sizes were
    // rounded to steps of 1/4096 before the stage turned them back into pixels.
    EXPECT_EQ(b.uiClass, w.cls) << what;
    EXPECT_NEAR(b.left, w.x1, 2) << what;
    EXPECT_NEAR(b.top, w.y1, 2) << what;
    EXPECT_NEAR(b.right, w.x2, 2) << what;
    EXPECT_NEAR(b.bottom, w.y2, 2) << what;
    EXPECT_NEAR(b.score, 0.9f, 1e-3) << what;
}

int32_t fx(double v)
{
    // Adding 0.5 and cutting off rounds to nearest for values of zero and up; a negative v would
    // round wrongly, so pass probabilities only.
    return static_cast<int32_t>(v * hwk::kOne + 0.5);
}

// Quality models under the names the ability opens.
void write_qa_models(dettest::ModelDir &dir, const std::string &skip, uint32_t *keys)
{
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
    // The position in these two arrays is also the index into keys, and the enum below names the
    // same positions. Reorder all three together, or the pass counts get checked against the wrong
    // model.
    const hwk::Builder *models[] = {&fk, &ft, &pk, &ip};
    const char *names[] = {"ga.wk", "gt.wk", "qk.wk", "jq.wk"};
    for (int i = 0; i < 4; ++i) {
        // A skipped model leaves its key unwritten, so callers start with a zeroed array. An empty
        // skip matches no name and writes all four.
        if (skip != names[i])
            dir.Write(*models[i], names[i], &keys[i]);
    }
}
enum { kFaceKps = 0, kIsFace = 1, kPedKps = 2, kIsPed = 3 };

// Counts nodes from the head until the links lead back to it. Null gives 0, and a chain that never
// returns to its head ends the loop at 101 instead of hanging the test. A chain that ends in null
// gives its length as well, so the count alone does not show that the ring is closed.
template <typename Node> int32_t ring_len(Node *head)
{
    int32_t n = 0;
    for (Node *p = head; p != nullptr; p = p->pstNext) {
        ++n;
        if (p->pstNext == head || n > 100)
            break;
    }
    return n;
}

// Frame indices of the ready nodes, from the head.
template <typename Node> std::vector<uint32_t> ready(Node *head, int32_t n)
{
    // n has to be the ring's node count: a smaller one misses nodes, a larger one goes round and
    // reports nodes twice. Starting at the head keeps the frames in the order they were sent. With
    // two nodes, frame 2 reuses the node of frame 0, yet from the moved head the result reads 1,
    // 2.
    std::vector<uint32_t> v;
    Node *p = head;
    for (int32_t i = 0; i < n && p != nullptr; ++i, p = p->pstNext) {
        if (p->bReady == 1)
            v.push_back(p->uiFrameIndex);
    }
    return v;
}

std::string hex(uint32_t v)
{
    // Lower-case digits without leading zeros, to match the log lines: 0x8000011u gives
    // "0x8000011". The longest result takes 11 bytes with its terminator.
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

using ipctest::Traditional;

// Fixture for the stages, which the test thread calls itself; of the stages used here, the quality
// stage is the one with a thread of its own. build() sets up memory, diagnostics and detection,
// process() sends one frame through, and TearDown() takes down what is left and looks for leaks.
class AllStages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        PLAT_TEST_ZapuReset();
        // Baselines for the leak checks, taken after the global init and compared before the
        // global destroy, so that what the init itself holds counts on both sides.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        ST_IPC_ABILITY ab = {};
        ST_IPC_CREATE_PARAM p = {};
        p.iWidth = ipctest::kSrcW;
        p.iHeight = ipctest::kSrcH;
        ASSERT_EQ(QV_ALL_GetAbility(&ab, &p), 0u);
        // Ring lengths and limits come from the ability, as memory creation reads them from the
        // channel. A test that wants shorter rings overwrites them before build().
        c_.DetBufNum = ab.DetBufNum;
        c_.Det2MotNum = ab.Det2MotNum;
        c_.Det2QaNum = ab.Det2QaNum;
        c_.Mot2RecNum = ab.Mot2RecNum;
        c_.iMotMaxTrackNum = ab.iMotMaxTrackNum;
        c_.iMotMaxTrackNumDefault = ab.iMotMaxTrackNum;
        c_.uiDetCycle = ab.uiDetCycle;
        c_.stChannelQaFxnlist = ab.stChannelQaFxnlist;
        c_.pFun = [](void *, void *, uint32_t, void *) -> int32_t { return 0; };
        // The channel is built by hand, so its locks and conditions are set up here. They have to
        // exist before a stage uses a ring and must outlast the quality thread that waits on one.
        pthread_mutex_init(&c_.stDet2MotLock, nullptr);
        pthread_cond_init(&c_.stDet2MotCond, nullptr);
        pthread_mutex_init(&c_.stDet2QaLock, nullptr);
        pthread_cond_init(&c_.stDet2QaCond, nullptr);
        pthread_mutex_init(&c_.stMot2RecLock, nullptr);
        pthread_cond_init(&c_.stMot2RecCond, nullptr);
        dir_ = models_dir_.Path("");
    }

    void TearDown() override
    {
        // The quality thread reads the detection ring, so it goes first, before the ring's memory
        // is released. The check keeps the null-handle error line of the delete out of tests that
        // never created the stage.
        if (c_.pQaHandle != nullptr)
            QV_ALL_Qa_Del(&c_);
        // Runs even when the test has already deleted the stage or never created it, as the
        // release below does. Both calls therefore have to cope with a channel that has nothing
        // left to free.
        QV_ALL_Det_Yolo_Del(&c_);
        EXPECT_EQ(c_.pDetHandle, nullptr);
        (void)QV_ALL_Mem_Yolo_Release(&c_);
        if (c_.pDfxHandle != nullptr)
            (void)QV_ALL_Dfx_Del(&c_);
        pthread_mutex_destroy(&c_.stDet2MotLock);
        pthread_cond_destroy(&c_.stDet2MotCond);
        pthread_mutex_destroy(&c_.stDet2QaLock);
        pthread_cond_destroy(&c_.stDet2QaCond);
        pthread_mutex_destroy(&c_.stMot2RecLock);
        pthread_cond_destroy(&c_.stMot2RecCond);
        // Compared once the stages are gone. A difference means that a stage, or a failed create,
        // kept a model or a media block.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        PLAT_TEST_ZapuReset();
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
    }

    // Memory, diagnostics (a pool of dfxFrames, 0: the ability's) and detection stages.
    void build(uint32_t dfxFrames = 0)
    {
        det_key_ = 0;
        // Writing the model also yields its key, by which tests later count the detector's passes
        // or make them fail.
        models_dir_.Write(all_model(), "nekn.wk", &det_key_);
        ASSERT_EQ(QV_ALL_Mem_Yolo_Create(&c_), 0u);
        if (dfxFrames == 0) {
            ASSERT_EQ(QV_ALL_Dfx_Create(&c_), 0u);
        } else {
            // A pool of chosen size lets a test run out of entries: with two, frames 0 and 1 use
            // them up and frame 2 finds none.
            const ST_DFX_CREATE_PARAM p = {&c_, dfxFrames, 0, 0, c_.pFun};
            ASSERT_EQ(QV_DFX_Create(&c_.pDfxHandle, &p), 0u);
        }
        ASSERT_EQ(QV_ALL_Det_Yolo_Create(&c_, dir_.c_str()), 0u);
    }

    // Frame f through the detection stage; second: with the second image.
    uint32_t process(uint32_t f, bool second, uint32_t tag = 0, bool badSrc = false)
    {
        // The tag in the image selects the scripted output: 0 gives the five boxes, 1 gives none.
        det_img_.Retag(tag);
        ST_DET_BUFFER *buf = c_.pstDetBufHead;
        // Plays the part of the caller, who marks the buffer as used before handing it over. The
        // stage clears the mark on success and leaves it set on failure. The same buffer serves
        // for each frame, as nothing here moves the head.
        buf->bInUse.store(1);
        // Clears the previous frame's images. Without this a second image from an earlier call
        // would stay in the buffer, and a frame sent with second = false would still be detected
        // on.
        buf->stFrame = ST_IPC_FRAME{};
        buf->stFrame.DL_Src = src_.image();
        // Spoils only the source image. Detection runs on DL_Det and still finds its targets, so
        // the error shows up later, when the quality thread submits the frame.
        if (badSrc)
            buf->stFrame.DL_Src.iWidth = 0;
        buf->stFrame.DL_Det = det_img_.image();
        if (second)
            buf->stFrame.DL_Src_Short = short_.image();
        buf->pstOutArgs = &out_;
        return QV_ALL_Det_Yolo_Process(&c_, buf, f);
    }

    ST_ALL_DET_CTX *det()
    {
        return reinterpret_cast<ST_ALL_DET_CTX *>(c_.pDetHandle);
    }

    // Diagnostics entries taken and not yet freed. A refused frame must leave this number as it
    // was.
    uint32_t in_process()
    {
        ST_DFX_LIST_COUNT n = {};
        EXPECT_EQ(QV_DFX_GetListCount(c_.pDfxHandle, &n), 0u);
        return n.uiInProcess;
    }

    std::string text_;
    void *global_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    uint32_t det_key_ = 0;
    dettest::ModelDir models_dir_;
    std::string dir_;
    ipctest::Channel chn_;
    // Short name for the channel inside chn_, which has to be declared first because members are
    // initialised in order of declaration.
    QV_IPC_HANDLE &c_ = chn_.c;
    mdltest::Yuv src_{1920, 1080, 1920, true};
    // Same size as src_, so the tests tell the two apart by their data pointers.
    mdltest::Yuv short_{1920, 1080, 1920, true};
    dettest::TagImage det_img_{kW, kH, 0};
    // Only its address matters: it travels with the frame and has to arrive unchanged in the ring
    // node.
    int out_ = 0;
};

// ---- memory ----

TEST_F(AllStages, MemBuildsTheBuffersAndThreeRings)
{
    ASSERT_EQ(QV_ALL_Mem_Yolo_Create(&c_), 0u);
    ASSERT_NE(c_.pstDetBufHead, nullptr);
    // The next node differs from the head and the one after it is the head again, which together
    // prove exactly two buffers.
    EXPECT_NE(c_.pstDetBufHead->pstNext, c_.pstDetBufHead);
    EXPECT_EQ(c_.pstDetBufHead->pstNext->pstNext, c_.pstDetBufHead) << "two buffers in a circle";
    EXPECT_EQ(ring_len(c_.pstDet2MotHead), 10);
    EXPECT_EQ(ring_len(c_.pstDet2QaHead), 10);
    EXPECT_EQ(ring_len(c_.pstMot2RecHead), 30);
    EXPECT_EQ(QV_ALL_Mem_Yolo_Release(&c_), 0u);
    EXPECT_EQ(c_.pstDetBufHead, nullptr);
    EXPECT_EQ(c_.pstDet2MotHead, nullptr);
    EXPECT_EQ(c_.pstDet2QaHead, nullptr);
    EXPECT_EQ(c_.pstMot2RecHead, nullptr);
}

// A ring that cannot be built fails the create; the release frees what was
// built (the leak check sees the rest).
TEST_F(AllStages, MemReleaseFreesAPartialBuild)
{
    struct Row {
        const char *line;
        int32_t QV_IPC_HANDLE::*len;
    };
    for (const Row r : {Row{"QV_JFR_AllocDet2QaList error", &QV_IPC_HANDLE::Det2QaNum},
                        Row{"QV_JFR_AllocMot2RecList error", &QV_IPC_HANDLE::Mot2RecNum}}) {
        SCOPED_TRACE(r.line);
        // A length of 0 makes just this ring fail to build. The old value goes back at the end of
        // the row; otherwise the second row would still fail at the Det-to-Qa ring and never reach
        // the Mot-to-Rec one.
        const int32_t keep = c_.*r.len;
        c_.*r.len = 0;
        LogCapture cap(1);
        EXPECT_EQ(QV_ALL_Mem_Yolo_Create(&c_), 0x8000013u);
        EXPECT_TRUE(LogCapture::has(r.line));
        EXPECT_NE(c_.pstDetBufHead, nullptr);
        EXPECT_NE(c_.pstDet2MotHead, nullptr);
        (void)QV_ALL_Mem_Yolo_Release(&c_);
        EXPECT_EQ(c_.pstDetBufHead, nullptr);
        EXPECT_EQ(c_.pstDet2MotHead, nullptr);
        EXPECT_EQ(c_.pstDet2QaHead, nullptr);
        EXPECT_EQ(c_.pstMot2RecHead, nullptr);
        c_.*r.len = keep;
    }
    LogCapture cap(1);
    EXPECT_EQ(QV_ALL_Mem_Yolo_Release(nullptr), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("QV_ALL_Mem_Yolo_Release Failed"));
}

// ---- detection create ----

TEST_F(AllStages, DetCreatePicksTheLensAndTearsDownOnFailure)
{
    struct Row {
        const char *what;
        uint32_t modelType;
        bool traditional;
        bool model;
        const char *detLine; // the detector's failure line, then the create's
        const char *createLine;
    };
    // Lens type 2 takes the omni path unless traditional mode is on, in which case it takes the
    // normal one. The log lines of the failing rows show which path ran, since both paths give the
    // same detector settings on success.
    const Row rows[] = {
        {"normal", 0, false, true, nullptr, nullptr},
        {"omni", 2, false, true, nullptr, nullptr},
        {"normal, no model", 0, false, false, "QV_DET_VhdCreate error: ", "QV_ALL_DetNormalCreate error: "},
        {"omni, no model", 2, false, false,
         "QV_DET_VhdCreate Tiny All error: ", "QV_ALL_DetOmniCreate error: "},
        {"omni lens in traditional mode, no model", 2, true, false,
         "QV_DET_VhdCreate error: ", "QV_ALL_DetNormalCreate error: "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        dettest::ModelDir dir;
        if (r.model)
            dir.Write(all_model(), "nekn.wk");
        dir.Write(all_model(), "exkn.wk"); // another ability's name is not taken
        c_.ModelType = r.modelType;
        // Exists only in rows that ask for it and ends with the row, so the mode does not carry
        // over to the next one.
        std::unique_ptr<Traditional> trad(r.traditional ? new Traditional() : nullptr);
        LogCapture cap(1);
        const uint32_t ret = QV_ALL_Det_Yolo_Create(&c_, dir.Path("").c_str());
        if (r.model) {
            ASSERT_EQ(ret, 0u);
            ASSERT_NE(det(), nullptr);
            const QV_DET_VHD_HANDLE *d = static_cast<const QV_DET_VHD_HANDLE *>(det()->stHead.pPrimary);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->u32Mode, QV_DET_MODE_ALL_TINY);
            EXPECT_EQ(d->u32Priority, 90u);
            EXPECT_EQ(d->stSoftParam.u32Batch, 1u);
            EXPECT_EQ(d->stSoftParam.u32FrameWidth, kW);
            EXPECT_EQ(d->stSoftParam.u32FrameHeight, kH);
            EXPECT_EQ(det()->uiDetCounter, 0u);
            EXPECT_EQ(LogCapture::count("error: 0x"), 0u);
            QV_ALL_Det_Yolo_Del(&c_);
        } else {
            EXPECT_NE(ret, 0u);
            EXPECT_EQ(c_.pDetHandle, nullptr) << "the stage is torn down";
            // Both lines must carry the code that the create returns, so the detector's error has
            // to come up through the stage unchanged.
            EXPECT_TRUE(LogCapture::has(std::string(r.detLine) + hex(ret)));
            EXPECT_TRUE(LogCapture::has(std::string(r.createLine) + hex(ret)));
        }
        EXPECT_EQ(c_.pDetHandle, nullptr);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    }
}

// ---- detection process ----

TEST_F(AllStages, TheSecondImageGatesTheDetector)
{
    build();
    // Nothing consumes the rings in this test, so the heads stay put and frame f is found f nodes
    // further on.
    ST_DET2MOT *mot = c_.pstDet2MotHead;
    ST_DET2QA *qa = c_.pstDet2QaHead;

    // Detection cycle 3 would detect on frame 0: the second image decides.
    ASSERT_EQ(process(0, false), 0u);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), 0u) << "no detector pass without the second image";
    EXPECT_EQ(c_.pstDetBufHead->bInUse.load(), 0u);
    // A frame without detection still takes a node in both rings, marked by bDet 0 and no boxes,
    // so the later stages see every frame of this test in order.
    EXPECT_EQ(mot->bReady, 1u);
    EXPECT_EQ(mot->uiFrameIndex, 0u);
    EXPECT_EQ(mot->bDet, 0u);
    EXPECT_EQ(mot->uiBoxNum, 0u);
    EXPECT_EQ(mot->DL_Src_Short.pucImageData, nullptr);
    EXPECT_EQ(qa->bReady, 1u);
    EXPECT_EQ(qa->uiFrameIndex, 0u);
    EXPECT_EQ(qa->bDet, 0u);
    EXPECT_EQ(qa->uiBoxNum, 0u);
    EXPECT_EQ(qa->pstDfxFrame, mot->pstDfxFrame);

    ASSERT_EQ(process(1, true), 0u);
    // The count is a running total: the one pass belongs to frame 1, as frame 0 made none.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(det_key_), 1u);
    EXPECT_EQ(det()->uiDetCounter, 0u) << "ALL keeps no detection cycle";
    mot = mot->pstNext;
    qa = qa->pstNext;
    ASSERT_EQ(mot->bReady, 1u);
    ASSERT_EQ(qa->bReady, 1u);
    EXPECT_EQ(mot->uiFrameIndex, 1u);
    EXPECT_EQ(mot->bDet, 1u);
    EXPECT_EQ(mot->pstOutArgs, &out_);
    EXPECT_EQ(mot->DL_Src.pucImageData, src_.image().pucImageData);
    EXPECT_EQ(mot->DL_Src_Short.pucImageData, short_.image().pucImageData);
    EXPECT_EQ(mot->DL_Src_Short.iWidth, 1920);
    EXPECT_EQ(mot->iDetWidth, static_cast<int32_t>(kW));
    EXPECT_EQ(mot->iDetHeight, static_cast<int32_t>(kH));
    // Five network boxes become three records, because body, head and face are merged into one
    // person.
    ASSERT_EQ(mot->uiBoxNum, 3u);

    // Quota order: vehicles, persons, non-motor vehicles.
    const ST_DL_DET_RES_BOX *r = mot->astDetResBoxList;
    expect_box(r[0].stMain, kCar, "vehicle");
    EXPECT_EQ(r[0].bSynth + r[0].bHeadValid + r[0].bFaceValid, 0u);
    expect_box(r[1].stMain, kBody, "body");
    expect_box(r[1].stHead, kHead, "head");
    expect_box(r[1].stFace, kFace, "face");
    EXPECT_EQ(r[1].bSynth, 0u) << "a detected body";
    EXPECT_EQ(r[1].bHeadValid, 1u);
    EXPECT_EQ(r[1].bFaceValid, 1u) << "0.9 x 0.9 over 0.45, 0.9 over 0.5";
    expect_box(r[2].stMain, kNmv, "non-motor");
    EXPECT_EQ(r[2].bSynth + r[2].bHeadValid + r[2].bFaceValid, 0u);

    EXPECT_EQ(qa->uiFrameIndex, 1u);
    EXPECT_EQ(qa->bDet, 1u);
    EXPECT_EQ(qa->uiBoxNum, 3u);
    EXPECT_EQ(qa->iDetWidth, static_cast<int32_t>(kW));
    EXPECT_EQ(qa->srcImg.pucImageData, src_.image().pucImageData);
    EXPECT_EQ(qa->pstDfxFrame, mot->pstDfxFrame);
    EXPECT_EQ(std::memcmp(qa->astDetResBoxList, mot->astDetResBoxList, 3 * sizeof(ST_DL_DET_RES_BOX)), 0)
        << "both nodes carry the same records";

    // A detection frame with nothing found.
    ASSERT_EQ(process(2, true, 1), 0u);
    // bDet 1 with no boxes means that the detector ran and found nothing, unlike frame 0, where it
    // did not run at all.
    EXPECT_EQ(mot->pstNext->bDet, 1u);
    EXPECT_EQ(mot->pstNext->uiBoxNum, 0u);
    EXPECT_EQ(qa->pstNext->uiBoxNum, 0u);
    EXPECT_EQ(det()->uiDetCounter, 0u);
}

TEST_F(AllStages, AFailingDetectorSendsNothing)
{
    build();
    // The failure is tied to the detector's key and stays on until it is set back to 0 at the end
    // of the test.
    PLAT_TEST_ZapuFailForward(det_key_, 0xA0010001u);
    LogCapture cap(1);
    const uint32_t ret = process(0, true);
    EXPECT_NE(ret, 0u);
    EXPECT_TRUE(LogCapture::has("QV_DET_VhdProcess error " + hex(ret) + "."));
    EXPECT_TRUE(LogCapture::has("QV_ALL_DetSingleProc error"));
    EXPECT_EQ(c_.pstDetBufHead->bInUse.load(), 1u) << "the caller gives the buffer back";
    EXPECT_TRUE(ready(c_.pstDet2MotHead, c_.Det2MotNum).empty());
    EXPECT_TRUE(ready(c_.pstDet2QaHead, c_.Det2QaNum).empty());
    EXPECT_EQ(in_process(), 0u);
    PLAT_TEST_ZapuFailForward(det_key_, 0);
}

// ---- refusals at the rings ----

// Frames 0 and 1 fill what is short; frame 2 is refused with nothing sent
// and its entry given back. Once frame 0 is taken from both rings, frame 2
// (the channel's counter did not advance) goes through once on each ring.
TEST_F(AllStages, ARefusedFrameSendsNothing)
{
    struct Row {
        const char *what;
        int32_t det2Mot, det2Qa;
        uint32_t dfxFrames;
        uint32_t code;
        const char *line;
    };
    // The short resource differs by row. In the first row the Det-to-Mot ring still has two free
    // nodes when frame 2 is refused, and frame 2 must not show up there either: room in both rings
    // has to be settled before anything is sent.
    const Row rows[] = {
        {"Det-to-Qa full", 4, 2, 0, 0x8000011u, "Det_PV C:0,F:2,Err: Det2QaBuff is full"},
        {"Det-to-Mot full", 2, 4, 0, 0x8000011u, "Det_PV C:0,F:2,Err: Det2MotBuff is full"},
        {"no diagnostics entry", 4, 4, 2, 0x8050003u, "Det_PV C:0,F:2,Err: DfxBuffList is full"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Set before build(), because the rings get their lengths when the memory is created.
        c_.Det2MotNum = r.det2Mot;
        c_.Det2QaNum = r.det2Qa;
        build(r.dfxFrames);
        // Frames with and without detection use up the same resources: a node in each ring and one
        // diagnostics entry.
        ASSERT_EQ(process(0, false), 0u);
        ASSERT_EQ(process(1, true), 0u);
        {
            LogCapture cap(1);
            EXPECT_EQ(process(2, true), r.code);
            EXPECT_TRUE(LogCapture::has(r.line));
            EXPECT_TRUE(LogCapture::has("QV_ALL_DetSendNext is error. " + hex(r.code) + "."));
        }
        EXPECT_EQ(c_.pstDetBufHead->bInUse.load(), 1u);
        EXPECT_EQ(ready(c_.pstDet2MotHead, c_.Det2MotNum), (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(ready(c_.pstDet2QaHead, c_.Det2QaNum), (std::vector<uint32_t>{0, 1})) << "no quality pass";
        EXPECT_EQ(in_process(), 2u) << "the refused frame holds no entry";

        // Both consumers take frame 0.
        ST_DET2MOT *m = c_.pstDet2MotHead;
        // Freed once, although the nodes of both rings point to the same entry. In the third row
        // this is what lets frame 2 through, as its pool holds two entries.
        EXPECT_EQ(QV_DFX_FreeFrame(c_.pDfxHandle, m->pstDfxFrame), 0u);
        // Taking a node means clearing bReady and moving the head on. No quality thread runs in
        // this test, so the ring locks are not needed for it.
        m->bReady = 0;
        c_.pstDet2MotHead = m->pstNext;
        c_.pstDet2QaHead->bReady = 0;
        c_.pstDet2QaHead = c_.pstDet2QaHead->pstNext;
        ASSERT_EQ(process(2, true), 0u);
        EXPECT_EQ(ready(c_.pstDet2MotHead, c_.Det2MotNum), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(ready(c_.pstDet2QaHead, c_.Det2QaNum), (std::vector<uint32_t>{1, 2}))
            << "frame 2 reaches the quality ring once";

        // Takes the stages down inside the loop, so that the next row can build them again with
        // its own lengths.
        QV_ALL_Det_Yolo_Del(&c_);
        (void)QV_ALL_Mem_Yolo_Release(&c_);
        (void)QV_ALL_Dfx_Del(&c_);
    }
}

// ---- quality stage ----

TEST_F(AllStages, QaCreateNeedsItsThreeModels)
{
    struct Row {
        const char *missing;
        bool ok;
    };
    // The person key-point model, qk.wk, is the one that may be missing; without any of the other
    // three the create fails and must leave nothing loaded.
    for (const Row r : {Row{"ga.wk", false}, Row{"gt.wk", false}, Row{"jq.wk", false}, Row{"qk.wk", true}}) {
        SCOPED_TRACE(r.missing);
        dettest::ModelDir dir;
        uint32_t keys[4] = {};
        write_qa_models(dir, r.missing, keys);
        LogCapture cap(4);
        const uint32_t ret = QV_ALL_Qa_Create(&c_, dir.Path("").c_str());
        if (r.ok) {
            ASSERT_EQ(ret, 0u);
            ASSERT_NE(c_.pQaHandle, nullptr);
            EXPECT_EQ(c_.pQaHandle->usrMask, 13u);
            EXPECT_NE(c_.pQaHandle->uHandle.pAlg, nullptr);
            EXPECT_NE(c_.pQaHandle->stThread.stThread.tid, pthread_t{});
            EXPECT_TRUE(LogCapture::has("Qa_PV C:0, QV_ALL_Qa_Create success."));
            // Deleting while the thread waits on the empty ring returns.
            QV_ALL_Qa_Del(&c_);
        } else {
            EXPECT_NE(ret, 0u);
            // This line prints the code as a signed decimal, not in hex as the detection stage
            // does, hence the cast: a code with its top bit set appears as a negative number.
            EXPECT_TRUE(
                LogCapture::has("Qa_PV C:0,QV_QA_Create err " + std::to_string(static_cast<int32_t>(ret))));
        }
        EXPECT_EQ(c_.pQaHandle, nullptr);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    }
    LogCapture cap(1);
    // The stage is already gone here, so a second delete must do no more than log the null handle.
    QV_ALL_Qa_Del(&c_);
    EXPECT_TRUE(LogCapture::has("Rec_PV C:0,Qa_Del. pQa is null error"));
}

// Frame 0 has no second image, frame 1 finds nothing, frame 2's submission
// fails on its source image, frame 3 is assessed.
TEST_F(AllStages, QaThreadSubmitsOnlyDetectionFramesWithTargets)
{
    uint32_t keys[4] = {};
    write_qa_models(models_dir_, "", keys);
    // The rings must exist before the quality stage starts its thread, which waits on one of them.
    build();
    LogCapture cap(5);
    ASSERT_EQ(QV_ALL_Qa_Create(&c_, dir_.c_str()), 0u);
    // Four frames fit into the ring of ten nodes, so none is refused however slowly the thread
    // takes them.
    ASSERT_EQ(process(0, false), 0u);
    ASSERT_EQ(process(1, true, 1), 0u);
    ASSERT_EQ(process(2, true, 0, true), 0u);
    ASSERT_EQ(process(3, true), 0u);
    // The assessment runs on the quality thread, so the test waits for the lines of frame 3 before
    // it looks at counts or results. Frame 2 comes earlier in the ring, so its error line is there
    // by then.
    ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 3 uiFaceNum 1 kpsFace"));
    ASSERT_TRUE(LogCapture::wait_for("uiFrameIndex 3 uiPedNum 1 kpsPed"));
    EXPECT_TRUE(LogCapture::has("Qa_PV C:0,F:2,QV_QA_Process Err "));
    // Frames 2 and 3 both carry a face, but frame 2 fails before a model runs, so a count of 2
    // would mean that its bad image was used.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(keys[kFaceKps]), 1u) << "one face of one frame";
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(keys[kIsFace]), 1u);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(keys[kIsPed]), 1u);
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(keys[kPedKps]), 0u) << "the person key-point model is not opened";
    // An empty submission would leave an empty result for its frame.
    EXPECT_EQ(LogCapture::count("no face. just return"), 0u);
    EXPECT_EQ(LogCapture::count("no ped. just return"), 0u);

    ST_QA_RESULT res = {};
    ASSERT_EQ(QV_QA_GetResult(c_.pQaHandle->uHandle.pAlg, &res, 3), 0u);
    EXPECT_EQ(res.faceNum, 1u);
    EXPECT_EQ(res.pedNum, 1u);
    // The position in the node's record list: the vehicle is 0, the person 1, the non-motor
    // vehicle 2.
    EXPECT_EQ(res.astFace[0].uiID, 1u) << "the person's record";

    char name[32] = {};
    ASSERT_EQ(pthread_getname_np(c_.pQaHandle->stThread.stThread.tid, name, sizeof name), 0);
    EXPECT_STREQ(name, "PV_Qa_C_0");
    EXPECT_EQ(ready(c_.pstDet2QaHead, c_.Det2QaNum), std::vector<uint32_t>{}) << "every node taken";
    // One entry per frame sent, including the two that were not submitted and the one that failed.
    // The Det-to-Mot nodes still refer to these entries, so the quality side must not free them.
    EXPECT_EQ(in_process(), 4u) << "the Qa thread frees no entry";

    QV_ALL_Qa_Del(&c_);
    EXPECT_EQ(c_.pQaHandle, nullptr);
}

} // namespace
