// ISS detection stage: the conversion of the detector lists into target
// records, the threshold reset, and the stage on a scripted detector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "det_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "plat_test.h"
#include "qv_iss_alg.h"
#include "qv_ipc_chn.h"

using qvtest::LogCapture;

namespace
{

// ---- conversion ----

enum { kCarList = 1, kPedList = 2, kNmvList = 3 };

// The id is no detector field: the test writes it into the left corner and derives the other
// corners from it, so an output record can be traced back to its source box. Ids must differ
// within a case, because the lookup after the conversion goes by id alone.
struct Raw {
    int list;
    uint32_t cls;
    float score;
    uint32_t id;        // stored in the corners
    uint32_t merge = 0; // the detector's extra word
};

// The limit goes to iMotMaxTrackNum while iMotMaxTrackNumDefault stays at 30, so a case with
// another limit shows what the channel's own value changes. The size of ids is also the expected
// record count.
struct ConvCase {
    const char *name;
    int32_t limit; // channel track limit; the default is 30
    std::vector<Raw> raw;
    std::vector<uint32_t> ids;    // output order
    std::vector<uint32_t> extras; // extra word per output record; empty: all 0
};

// Scores fall as ids rise, so ascending ids are the score order within a group: run(kPedList, 11,
// 100, 15, 0.895f, 0.01f) starts with id 100 at 0.895 and id 101 at 0.885.
std::vector<Raw> run(int list, uint32_t cls, uint32_t firstId, uint32_t n, float top, float step)
{
    std::vector<Raw> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back({list, cls, top - step * static_cast<float>(i), firstId + i});
    return v;
}

std::vector<uint32_t> ids(uint32_t first, uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(first + i);
    return v;
}

// T has to be named at the call, since a braced list of parts gives the compiler nothing to deduce
// it from.
template <typename T> std::vector<T> cat(std::vector<std::vector<T>> parts)
{
    std::vector<T> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Alternates a and b, then appends the rest of the longer one.
std::vector<uint32_t> zip(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    std::vector<uint32_t> v;
    // Runs to the longer length while the shorter input drops out: 11..14 with 111..113 gives 11,
    // 111, 12, 112, 13, 113, 14.
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        if (i < a.size())
            v.push_back(a[i]);
        if (i < b.size())
            v.push_back(b[i]);
    }
    return v;
}

// Vehicles 0..14 from 0.90, persons 100..114 from 0.895, non-motors
// 200..214 from 0.705, all in steps of 0.01; three tricycles on top.
std::vector<Raw> mixed()
{
    // The offset of 0.005 makes vehicles and persons interleave by score (0.90, 0.895, 0.89,
    // 0.885), which is why the expected order zips them. Non-motors start at 0.705, below the
    // eleventh person at 0.795, so their first-pass share follows as one block.
    std::vector<Raw> v =
        cat<Raw>({run(kCarList, 1, 0, 15, 0.90f, 0.01f), run(kPedList, 11, 100, 15, 0.895f, 0.01f),
                  run(kNmvList, 9, 200, 15, 0.705f, 0.01f)});
    // Classes 6, 7 and 8 with the highest score of all. 48 boxes compete for 40 records and none
    // of these three is expected in the output: a high score does not move a tricycle ahead of the
    // other groups.
    for (uint32_t k = 0; k < 3; ++k)
        v.push_back({kNmvList, 6 + k, 0.99f, 300 + k});
    return v;
}

// Vehicles 0..39 of list 1 and 40..44 of list 3, scores rising with the id.
std::vector<Raw> vehicles45()
{
    std::vector<Raw> v;
    // Ids 40 to 44 go into another list because the test allows 40 boxes per list. With scores
    // from 0.01 to 0.45 they are the best five and lead the output, while ids 0 to 4 fall out at
    // the limit of 40 records.
    for (uint32_t i = 0; i < 45; ++i)
        v.push_back({i < 40 ? kCarList : kNmvList, 1 + i % 5, 0.01f * static_cast<float>(i + 1), i});
    return v;
}

// Counts in unsigned numbers, so n may be at most from + 1; down(44, 40) ends at 5.
std::vector<uint32_t> down(uint32_t from, uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(from - i);
    return v;
}

// The expected orders follow one scheme: a first pass takes a bounded share of each group, a
// second fills up from the rest by score, and tricycles go last. The two limit cases use the same
// twenty boxes and drop none; what moves is the point where the persons enter, after vehicle 5
// with limit 20 and after vehicle 9 with limit 30.
const ConvCase kConv[] = {
    {"no_box", 30, {}, {}, {}},
    // 11 in the first pass, 29 in the second.
    {"vehicles_45", 30, vehicles45(), down(44, 40), {}},
    // 11 of each group in score order, then the 7 best of the rest.
    {"groups_15",
     30,
     mixed(),
     cat<uint32_t>({zip(ids(0, 11), ids(100, 11)), ids(200, 11), zip(ids(11, 4), ids(111, 3))}),
     {}},
    // Limit 20: 6 per group first.
    {"limit_20",
     20,
     cat<Raw>({run(kCarList, 2, 0, 10, 0.9f, 0.01f), run(kPedList, 11, 100, 10, 0.5f, 0.01f)}),
     cat<uint32_t>({ids(0, 6), ids(100, 6), ids(6, 4), ids(106, 4)}),
     {}},
    // The same boxes with the default limit: 11 per group first.
    {"limit_default",
     30,
     cat<Raw>({run(kCarList, 2, 0, 10, 0.9f, 0.01f), run(kPedList, 11, 100, 10, 0.5f, 0.01f)}),
     cat<uint32_t>({ids(0, 10), ids(100, 10)}),
     {}},
    // Heads and faces are dropped; tricycles come last and keep their mark;
    // only the non-motor list gives its extra word.
    {"heads_faces_tricycles",
     30,
     {{kPedList, 12, 0.99f, 0, 0},
      {kPedList, 13, 0.98f, 1, 0},
      {kNmvList, 6, 0.97f, 2, 1},
      {kCarList, 3, 0.2f, 3, 7},
      {kPedList, 10, 0.1f, 4, 5},
      {kNmvList, 8, 0.95f, 5, 0},
      {kNmvList, 9, 0.05f, 6, 1}},
     {3, 4, 6, 2, 5},
     {0, 0, 1, 1, 0}},
    // Equal scores keep the order of the lists.
    {"equal_scores",
     30,
     {{kCarList, 1, 0.5f, 0},
      {kCarList, 2, 0.5f, 1},
      {kPedList, 11, 0.5f, 2},
      {kNmvList, 9, 0.5f, 3},
      {kNmvList, 9, 0.6f, 4},
      {kCarList, 5, 0.5f, 5},
      {kNmvList, 7, 0.5f, 6},
      {kNmvList, 6, 0.5f, 7}},
     {4, 0, 1, 5, 2, 3, 6, 7},
     {}},
};

class Conversion : public ::testing::TestWithParam<ConvCase>
{
};

TEST_P(Conversion, TakesTheGroupsInTurn)
{
    const ConvCase &c = GetParam();
    // Static records outlive a case, so each run has to zero them first; otherwise the list counts
    // of the previous case would still stand and its boxes would be converted again.
    static QV_IPC_HANDLE chn;
    std::memset(static_cast<void *>(&chn), 0, sizeof chn);
    chn.iMotMaxTrackNum = c.limit;
    chn.iMotMaxTrackNumDefault = 30;
    static ST_DET_VHD_RESULT raw;
    std::memset(&raw, 0, sizeof raw);
    for (const Raw &r : c.raw) {
        ST_DET_OBJ_LIST *l = r.list == kCarList   ? &raw.stCarResult
                             : r.list == kPedList ? &raw.stPedResult
                                                  : &raw.stNmvResult;
        // Checked before the write below, which uses the count as its index and then raises it.
        ASSERT_LT(l->u32ObjNum, 40u);
        const int32_t id = static_cast<int32_t>(r.id);
        // Id 300 becomes the corners 300, 301, 310 and 320. Each corner has its own offset, so
        // swapped corners show up in the comparison of the output.
        l->astObj[l->u32ObjNum++] = {id, id + 1, id + 10, id + 20, r.score, r.cls, r.merge, 0.0f, 0};
    }
    // One record more than the conversion may fill. It stays zero unless something is written past
    // the 40 records, which the last check looks for.
    static ST_DL_DET_RES_BOX out[QV_JFR_MAX_DET_BOX + 1];
    std::memset(out, 0, sizeof out);
    // A start value that no case expects, so a conversion that leaves the count untouched is
    // noticed, even for the case with no box.
    uint32_t num = 99;
    QV_ISS_Det_Yolo_ResultConv_new(&chn, &raw, out, &num);
    ASSERT_EQ(num, c.ids.size());
    std::vector<uint32_t> got;
    std::vector<uint32_t> extras;
    for (uint32_t i = 0; i < num; ++i) {
        const ST_IPC_BOX &b = out[i].stMain;
        got.push_back(static_cast<uint32_t>(b.left));
        extras.push_back(b.uiExtra);
        // Looks the source box up by the id found in left. A null result means a record that
        // matches no input, and the ASSERT then stops before src is read.
        const Raw *src = nullptr;
        for (const Raw &r : c.raw)
            src = r.id == static_cast<uint32_t>(b.left) ? &r : src;
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(b.top, b.left + 1);
        EXPECT_EQ(b.right, b.left + 10);
        EXPECT_EQ(b.bottom, b.left + 20);
        // An exact comparison on purpose: the score has to arrive unchanged, with no tolerance for
        // rounding.
        EXPECT_EQ(b.score, src->score);
        EXPECT_EQ(b.uiClass, src->cls);
        EXPECT_EQ(out[i].bSynth + out[i].bHeadValid + out[i].bFaceValid, 0u);
    }
    EXPECT_EQ(got, c.ids);
    EXPECT_EQ(extras, c.extras.empty() ? std::vector<uint32_t>(num, 0) : c.extras);
    EXPECT_EQ(out[QV_JFR_MAX_DET_BOX].stMain.uiClass, 0u) << "nothing past the 40 records";
}

INSTANTIATE_TEST_SUITE_P(Iss, Conversion, ::testing::ValuesIn(kConv),
                         [](const ::testing::TestParamInfo<ConvCase> &i) {
                             return std::string(i.param.name);
                         });

// The higher score compares as the smaller element, which puts it first in an ascending sort.
// Equal scores give 0, so the comparator itself sets no order between them.
TEST(IssComparator, HighestScoreFirst)
{
    ST_IPC_BOX a = {};
    ST_IPC_BOX b = {};
    a.score = 0.5f;
    b.score = 0.4f;
    EXPECT_EQ(QV_ISS_ResultComparator(&a, &b), -1);
    EXPECT_EQ(QV_ISS_ResultComparator(&b, &a), 1);
    b.score = 0.5f;
    EXPECT_EQ(QV_ISS_ResultComparator(&a, &b), 0);
}

// ---- stage on a scripted detector ----

using dettest::kHalf;
using dettest::Obj;

constexpr uint32_t kImgW = 64;
constexpr uint32_t kImgH = 32;

// Mode 1: four blobs of six anchors, eleven classes. Tag 0: a vehicle
// (score 0.8) and a person (score 0.6); tag 1: nothing.
hwk::Builder iss_model()
{
    const dettest::Layout l{kImgW, kImgH, 1, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 6, 16};
    // Scores are in units of 1/4096: 3277 gives 0.80005 and 2458 gives 0.60010. The outer list is
    // picked by the image tag, so its empty second entry is the frame without boxes.
    return dettest::Model(l, {{Obj(3, 0, 1, 1, 3277, {{0, 3072}}), Obj(3, 0, 2, 3, 2458, {{5, 3072}})}, {}});
}

// Runs the detection stage on a channel record filled by hand instead of one made by
// IQV_IPC_Create. Each test starts from the same zeroed record, and the teardown compares the live
// models and media blocks with the counts taken at the start.
class IssDet : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        // Taken after the global init, so what the init itself holds is not counted as a leak. The
        // teardown has to compare before IQV_IPC_Destroy for the same reason.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        std::memset(static_cast<void *>(&chn_), 0, sizeof chn_);
        pthread_mutex_init(&chn_.stDet2MotLock, nullptr);
        pthread_cond_init(&chn_.stDet2MotCond, nullptr);
        chn_.iDetWidth = 960;
        chn_.iDetHeight = 512;
        chn_.uiDetCycle = 2;
        chn_.enChannelType = 9;
        chn_.iMotMaxTrackNum = 30;
        chn_.iMotMaxTrackNumDefault = 30;
        // One buffer is enough because the tests hand over one frame at a time. The three
        // Det-to-Mot nodes take three frames although no tracking stage empties the ring.
        chn_.DetBufNum = 1;
        chn_.Det2MotNum = 3;
        chn_.Mot2RecNum = 10;
        chn_.pFun = [](void *, void *, uint32_t, void *) -> int32_t { return 0; };
        dir_ = dir_path();
    }

    void TearDown() override
    {
        // Runs after every test, including those that created nothing or have already deleted the
        // stage; the delete then finds a null handle and just logs it. The stage goes before the
        // rings, and the locks are destroyed last.
        QV_ISS_Det_Yolo_Del(&chn_);
        EXPECT_EQ(chn_.pDetHandle, nullptr);
        (void)QV_ISS_Mem_Yolo_Release(&chn_);
        (void)QV_ISS_Dfx_Del(&chn_);
        pthread_mutex_destroy(&chn_.stDet2MotLock);
        pthread_cond_destroy(&chn_.stDet2MotCond);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
    }

    // The model directory as the caller gives it, with its closing slash.
    std::string dir_path()
    {
        return models_dir_.Path("");
    }

    // Null until the create and again after the delete, so tests that read through it must have a
    // created stage.
    ST_ISS_DET_CTX *det()
    {
        return reinterpret_cast<ST_ISS_DET_CTX *>(chn_.pDetHandle);
    }

    std::string text_;
    void *global_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    dettest::ModelDir models_dir_;
    std::string dir_;
    QV_IPC_HANDLE chn_;
};

// The detector size picks the model: a square source runs portrait.
TEST_F(IssDet, CreatePicksTheModelOfTheDetectorSize)
{
    struct Row {
        int32_t w, h;
        const char *file;
        bool ok;
    };
    // 960x512 needs exkn.wk and 512x960 needs edkn.wk. The last two rows offer the other
    // orientation's file, so the wanted one is missing and the create must fail.
    const Row rows[] = {{960, 512, "exkn.wk", true},
                        {512, 960, "edkn.wk", true},
                        {960, 512, "edkn.wk", false},
                        {512, 960, "exkn.wk", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
        // A fresh directory per row, so the file of an earlier row cannot satisfy a later one.
        dettest::ModelDir dir;
        dir.Write(iss_model(), r.file);
        chn_.iDetWidth = r.w;
        chn_.iDetHeight = r.h;
        LogCapture cap(1);
        const uint32_t ret = QV_ISS_Det_Yolo_Create(&chn_, dir.Path("").c_str());
        // The context exists even after a failed create, so the caller has to run the delete in
        // both cases. The counts after it show that the failed path gives everything back too.
        ASSERT_NE(det(), nullptr) << "the context stays for the delete";
        if (r.ok) {
            EXPECT_EQ(ret, 0u);
            EXPECT_NE(det()->pstDet, nullptr);
            EXPECT_EQ(det()->pstDet->u32Mode, QV_DET_MODE_ISS_TINY);
            EXPECT_EQ(det()->pstDet->u32Priority, 90u);
            EXPECT_EQ(det()->pstDet->stSoftParam.u32Batch, 1u);
        } else {
            EXPECT_NE(ret, 0u);
            EXPECT_TRUE(LogCapture::has("QV_DET_VhdCreate error: 0x"));
        }
        QV_ISS_Det_Yolo_Del(&chn_);
        EXPECT_EQ(chn_.pDetHandle, nullptr);
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    }
}

// A channel without a context and a null channel are told apart by their messages; the first still
// names the channel index.
TEST_F(IssDet, DeleteWithoutContext)
{
    LogCapture cap(1);
    QV_ISS_Det_Yolo_Del(&chn_);
    QV_ISS_Det_Yolo_Del(nullptr);
    EXPECT_TRUE(LogCapture::has("Mot_ISS C:0, Iss Yolo Del Input Handle Ptr Null"));
    EXPECT_TRUE(LogCapture::has("Mot_ISS, Iss Yolo Det Del Input Handle Ptr Null"));
}

TEST_F(IssDet, ChangeAlgParamFollowsTheInfraredMode)
{
    {
        LogCapture cap(1);
        EXPECT_EQ(QV_ISS_DetChangeAlgParam(nullptr), 0x8000011u);
        EXPECT_TRUE(LogCapture::has("ipcHandle NULL"));
    }
    models_dir_.Write(iss_model(), "exkn.wk");
    ASSERT_EQ(QV_ISS_Det_Yolo_Create(&chn_, dir_.c_str()), 0u);
    // Points into the live detector, so the values read below are those the detector itself holds.
    ST_DET_VHD_SOFT_PARAM *soft = &det()->pstDet->stSoftParam;
    struct Row {
        uint32_t ir;
        float veh;
    };
    for (const Row r : {Row{1, 0.3f}, Row{0, 0.4f}, Row{2, 0.3f}}) {
        // Preset to a value that neither mode uses, so each round proves that the threshold was
        // written and not just left over from the round before.
        soft->fVehGroupThresh = 0.9f;
        chn_.stAlgCfg.IRMode = r.ir;
        LogCapture cap(5);
        EXPECT_EQ(QV_ISS_DetChangeAlgParam(&chn_), 0u);
        EXPECT_FLOAT_EQ(soft->fVehGroupThresh, r.veh) << r.ir;
        // Mode 2 counts as infrared as well: it gives 0.3 and the same message, which names mode
        // 1.
        EXPECT_EQ(LogCapture::has("jfr det change color mode to infrared.1."), r.ir != 0) << r.ir;
    }
}

// Frames 0 and 2 are detection frames, frame 2 with no box; every frame
// reaches the Det-to-Mot ring.
TEST_F(IssDet, ProcessSendsTheTargetsOfDetectionFrames)
{
    models_dir_.Write(iss_model(), "exkn.wk");
    // The rings and the diagnostics come before the detector here, as the processing needs all
    // three.
    ASSERT_EQ(QV_ISS_Mem_Yolo_Create(&chn_), 0u);
    EXPECT_EQ(chn_.pstMot2RecHead, nullptr) << "type 9 has no Rec stage";
    ASSERT_EQ(QV_ISS_Dfx_Create(&chn_), 0u);
    ASSERT_EQ(QV_ISS_Det_Yolo_Create(&chn_, dir_.c_str()), 0u);

    dettest::TagImage img(kImgW, kImgH, 0);
    ST_DET_BUFFER *buf = chn_.pstDetBufHead;
    ASSERT_NE(buf, nullptr);
    int outArg = 0;
    ST_DET2MOT *first = chn_.pstDet2MotHead;
    for (uint32_t f = 0; f < 3; ++f) {
        // The tag selects the scripted result: frame 0 shows the two objects, frames 1 and 2 show
        // none.
        img.Retag(f == 0 ? 0 : 1);
        // The test plays the part of the feeding side and marks the buffer as taken. The stage
        // clears the mark itself, which lets the same buffer serve the next frame.
        buf->bInUse.store(1);
        buf->stFrame.DL_Det = img.image();
        buf->stFrame.DL_Src = img.image();
        buf->pstOutArgs = &outArg;
        ASSERT_EQ(QV_ISS_Det_Yolo_Process(&chn_, buf, f), 0u) << f;
        EXPECT_EQ(buf->bInUse.load(), 0u) << "released after the send";
    }
    // Counts all frames and not just detection frames. With uiDetCycle 2, frames 0 and 2 are
    // detected and frame 1 is passed through.
    EXPECT_EQ(det()->uiDetCounter, 3u);

    ST_DET2MOT *n0 = first;
    ST_DET2MOT *n1 = first->pstNext;
    EXPECT_EQ(n0->bReady, 1u);
    EXPECT_EQ(n0->uiFrameIndex, 0u);
    EXPECT_EQ(n0->bDet, 1u);
    EXPECT_EQ(n0->pstOutArgs, &outArg);
    EXPECT_NE(n0->pstDfxFrame, nullptr);
    ASSERT_EQ(n0->uiBoxNum, 2u);
    const ST_IPC_BOX &car = n0->astDetResBoxList[0].stMain;
    const ST_IPC_BOX &ped = n0->astDetResBoxList[1].stMain;
    EXPECT_EQ(car.uiClass, QV_DET_CLASS_MOTOR_1);
    EXPECT_NEAR(car.score, 3277 / 4096.0f, 1e-5);
    EXPECT_EQ(ped.uiClass, QV_DET_CLASS_PERSON);
    EXPECT_NEAR(ped.score, 2458 / 4096.0f, 1e-5);
    // The boxes have to lie in the 960x512 detector space although the model input is just 64x32.
    for (const ST_IPC_BOX *b : {&car, &ped}) {
        EXPECT_GE(b->left, 0);
        EXPECT_LT(b->left, b->right);
        EXPECT_LE(b->right, 960);
        EXPECT_LT(b->top, b->bottom);
        EXPECT_LE(b->bottom, 512);
    }
    EXPECT_LT(car.left, ped.left) << "the vehicle sits left of the person";

    EXPECT_EQ(n1->bReady, 1u);
    EXPECT_EQ(n1->uiFrameIndex, 1u);
    // bDet is what separates frame 1, where no detection ran, from frame 2, where it ran and found
    // nothing; both have a box count of 0.
    EXPECT_EQ(n1->bDet, 0u);
    EXPECT_EQ(n1->uiBoxNum, 0u);
    ST_DET2MOT *n2 = n1->pstNext;
    EXPECT_EQ(n2->bReady, 1u);
    EXPECT_EQ(n2->uiFrameIndex, 2u);
    EXPECT_EQ(n2->bDet, 1u);
    EXPECT_EQ(n2->uiBoxNum, 0u);
}

// Without its QA and Rec stages channel type 1 is still refused, and nothing
// is left behind.
// Channel type 1 needs its quality and recognition models as well: with
// the detector alone its creation fails on the first missing one and leaves
// nothing behind.
TEST_F(IssDet, ChannelTypeOneNeedsItsRecognitionModels)
{
    // The detector's model is in place, so the failure comes from the other models, and the two
    // counts at the end show that nothing loaded on the way stays behind.
    models_dir_.Write(iss_model(), "exkn.wk");
    ST_IPC_CREATE_PARAM p = {};
    p.pcModePath = &dir_[0];
    p.iWidth = 1920;
    p.iHeight = 1080;
    p.enChannelType = 1;
    p.pFun = [](void *, void *, uint32_t, void *) -> int32_t { return 0; };
    void *h = nullptr;
    LogCapture cap(1);
    EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), 0x080a0004u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
}

} // namespace
