// The vehicle type recogniser on scripted models (head decoding, colours, the
// second model, crop batches, refusals and failures) and the vehicle model
// table reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "plat_test.h"
#include "qv_rec_vtr.h"
#include "rec_fixture.h"
#include "vtr_models.h"

using vtrtest::Conf;
using vtrtest::ExpectAttr;
using vtrtest::Scores;
using vtrtest::Set;
using vtrtest::Tags;
using vtrtest::ZeroAttr;

namespace
{

using Field = ST_VTR_CLS ST_VTR_ATTR::*;

// One expected value: a pointer to a member of ST_VTR_ATTR and the class and confidence that
// member should hold.
struct Want {
    Field field;
    ST_VTR_CLS cls;
};

// Builds the expected attributes of one crop from ZeroAttr, so a row names just the heads it
// scripts. A head left out must decode as all zero scores do, which for vice_color means index 1,
// not 0.
ST_VTR_ATTR With(std::initializer_list<Want> wants)
{
    ST_VTR_ATTR a = ZeroAttr();
    for (const Want &w : wants)
        a.*(w.field) = w.cls;
    return a;
}

// Colour confidences are expected as unscaled scores, while the other heads go through Conf and
// its division by 4096. Score 500 is expected as 500.0 for a colour but as about 0.122 elsewhere.
float Raw(int32_t v)
{
    return static_cast<float>(v);
}

// TEST_F pastes the fixture name into a class name, so it needs a name without a namespace
// qualifier; this empty subclass provides one.
class VtrTest : public vtrtest::VtrTest
{
};

// Each row is one crop; the rows run three to a pass.
TEST_F(VtrTest, DecodesEachHead)
{
    // The head_tail rows depend on a 0.8 limit for class 0. Since 0.8 * 4096 is 3276.8, raw 3276
    // falls just below it and gives view 0, while raw 3277 falls just above and gives view 1.
    // These two constants lie clearly over the limit.
    const int32_t q85 = rectest::Q12(0.85);
    const int32_t q90 = rectest::Q12(0.9);
    struct Row {
        const char *name;
        Scores scores;
        ST_VTR_ATTR want;
    };
    // The number in Set is the model output: 0 feeds brandType, 3 veh_Type, 4 both colours, 6
    // veh_or_no, 7 three_type and 8 head_tail. The last row fills ST_VTR_ATTR by position, where
    // three_type stands before veh_or_no although its output comes later. For colours the first of
    // equal scores wins and the runner-up becomes vice_color: {-50, -60, -10} loses to the padded
    // zeros, so indices 3 and 4 are expected.
    const std::vector<Row> rows = {
        {"brandType: the first of equal maxima", Set({{0, {5, 900, 3000, 3000, 12}}}),
         With({{&ST_VTR_ATTR::brandType, {2, Conf(3000)}}})},
        {"veh_Type: no positive score gives index 0 with confidence 0", Set({{3, {-5, -1, -3, -7, -2, -9}}}),
         ZeroAttr()},
        {"three_type: a tiny positive score counts", Set({{7, {-100, 0, 1}}}),
         With({{&ST_VTR_ATTR::three_type, {2, Conf(1)}}})},
        {"veh_or_no", Set({{6, {100, 3000}}}), With({{&ST_VTR_ATTR::veh_or_no, {1, Conf(3000)}}})},
        {"head_tail: class 0 at raw 3276 is below 0.8", Set({{8, {3276}}}),
         With({{&ST_VTR_ATTR::head_tail, {0, Conf(3276)}}})},
        {"head_tail: class 0 at raw 3277 is view 1", Set({{8, {3277}}}),
         With({{&ST_VTR_ATTR::head_tail, {1, Conf(3277)}}})},
        {"head_tail: class 1 at 0.85 is view 2", Set({{8, {0, q85}}}),
         With({{&ST_VTR_ATTR::head_tail, {2, Conf(q85)}}})},
        {"head_tail: class 2 is view 0", Set({{8, {0, 0, q90}}}),
         With({{&ST_VTR_ATTR::head_tail, {0, Conf(q90)}}})},
        {"head_tail: class 3 stays 3", Set({{8, {0, 0, 0, q90}}}),
         With({{&ST_VTR_ATTR::head_tail, {3, Conf(q90)}}})},
        {"colour: ties at 0 and 1 and a later equal score", Set({{4, {500, 500, 0, 500}}}),
         With({{&ST_VTR_ATTR::brand_color, {0, Raw(500)}}, {&ST_VTR_ATTR::vice_color, {1, Raw(500)}}})},
        {"colour: index 1 above index 0", Set({{4, {100, 200}}}),
         With({{&ST_VTR_ATTR::brand_color, {1, Raw(200)}}, {&ST_VTR_ATTR::vice_color, {0, Raw(100)}}})},
        {"colour: a new best makes the old one second", Set({{4, {300, 100, 900}}}),
         With({{&ST_VTR_ATTR::brand_color, {2, Raw(900)}}, {&ST_VTR_ATTR::vice_color, {0, Raw(300)}}})},
        {"colour: a score between best and second", Set({{4, {300, 100, 50, 900, 400}}}),
         With({{&ST_VTR_ATTR::brand_color, {3, Raw(900)}}, {&ST_VTR_ATTR::vice_color, {4, Raw(400)}}})},
        {"colour: raw scores, classes past 14 not read",
         Set({{4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4096, 9000, 9000}}}),
         With({{&ST_VTR_ATTR::brand_color, {13, Raw(4096)}}, {&ST_VTR_ATTR::vice_color, {0, Raw(0)}}})},
        {"colour: zeros after negative scores", Set({{4, {-50, -60, -10}}}),
         With({{&ST_VTR_ATTR::brand_color, {3, Raw(0)}}, {&ST_VTR_ATTR::vice_color, {4, Raw(0)}}})},
        {"all heads of one crop",
         Set({{0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 800}},
              {3, {0, 0, 0, 0, 700}},
              {4, {10, 20, 30}},
              {6, {0, 1500}},
              {7, {0, 0, 2500}},
              {8, {0, q90}}}),
         ST_VTR_ATTR{{11, Conf(800)},
                     {4, Conf(700)},
                     {2, Raw(30)},
                     {1, Raw(20)},
                     {2, Conf(2500)},
                     {1, Conf(1500)},
                     {2, Conf(q90)}}},
    };
    // The position in frames is the crop tag, so row number, frame and tag must stay the same.
    std::vector<Scores> frames;
    for (const Row &r : rows)
        frames.push_back(r.scores);
    Write(frames);
    QV_VTR_HANDLE *h = Create(QV_VTR_MASK_VTR);
    ASSERT_NE(h, nullptr);
    // Sixteen rows in steps of three leave a last pass with the single tag 15, which also covers a
    // call with fewer crops than the batch of 3.
    for (uint32_t first = 0; first < rows.size(); first += 3) {
        std::vector<uint32_t> tags;
        for (uint32_t t = first; t < rows.size() && t < first + 3; ++t)
            tags.push_back(t);
        ASSERT_EQ(Run(h, Input(tags)), 0u);
        EXPECT_EQ(res_.uiVtrNum, tags.size());
        // The caller words set by Input must come back unchanged in the result.
        EXPECT_EQ(res_.auiUser[0], 11u);
        EXPECT_EQ(res_.auiUser[1], 22u);
        EXPECT_EQ(res_.auiUser[2], 33u);
        // Checks the whole result array, not just the filled part. Run sets each byte to kUnset
        // first, so entries behind the last crop are zero only if the call cleared them.
        for (uint32_t i = 0; i < QV_VTR_MAX_RESULT; ++i) {
            if (i < tags.size()) {
                SCOPED_TRACE(rows[tags[i]].name);
                ExpectAttr(res_.astVtrResult[i], rows[tags[i]].want);
            } else {
                const ST_VTR_ATTR zero = {};
                EXPECT_EQ(memcmp(&res_.astVtrResult[i], &zero, sizeof zero), 0) << "entry " << i;
            }
        }
        // The handle was created without the second model's mask bit, yet its part of the result
        // must be cleared rather than left at the fill pattern.
        const ST_SVR_RESULT zero = {};
        EXPECT_EQ(memcmp(&res_.stSvrResult, &zero, sizeof zero), 0) << "no second model";
    }
}

// One pass of the type model over the crops in order; the second model sees the first crop only.
TEST_F(VtrTest, ThreeCropsInOnePass)
{
    std::vector<Scores> vtr, svr;
    for (int32_t t = 0; t < 3; ++t) {
        // A vector of t + 1 scores with just the last one set makes class t the best. The score
        // 1000 + t also names the crop, so tag 2 must give index 2 with Conf(1002).
        vtr.push_back(Set({{0, std::vector<int32_t>(t + 1, 0)}}));
        vtr.back()[0].back() = 1000 + t;
        svr.push_back(Set({{0, std::vector<int32_t>(t + 1, 0)}, {2, {0, 2000}}}));
        svr.back()[0].back() = 2000 + t;
    }
    Write(vtr, svr);
    QV_VTR_HANDLE *h = Create(QV_VTR_MASK_VTR | QV_VTR_MASK_SVR);
    ASSERT_NE(h, nullptr);
    rectest::PassLog vtrSeen(vtrKey_);
    rectest::PassLog svrSeen(svrKey_);
    // The tags are out of order on purpose: with 0, 1, 2 a mix-up between the position in the
    // batch and the crop's own scores would go unnoticed.
    ASSERT_EQ(Run(h, Input({2, 0, 1})), 0u);
    ASSERT_EQ(vtrSeen.count(), 1u);
    EXPECT_EQ(Tags(vtrSeen.passes()[0]), (std::vector<uint32_t>{2, 0, 1}));
    // The second model gets tag 2 because that crop is first in the input, so triple 0 must show
    // index 2 and Conf(2002).
    ASSERT_EQ(svrSeen.count(), 1u);
    EXPECT_EQ(Tags(svrSeen.passes()[0]), std::vector<uint32_t>{2});
    const int32_t order[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i)
        vtrtest::ExpectCls(res_.astVtrResult[i].brandType, {order[i], Conf(1000 + order[i])}, "brandType");
    EXPECT_EQ(res_.stSvrResult.astSvr[0].iIndex, 2);
    EXPECT_FLOAT_EQ(res_.stSvrResult.astSvr[0].fConf, Conf(2002));
}

// Five triples come from six heads: triples 0 to 2 from heads 0 to 2, triples 3 and 4 from heads 4
// and 5. Head 2 also decides whether the index of triple 1 is kept.
TEST_F(VtrTest, SecondModelTriples)
{
    const int32_t q = rectest::Q12(0.5);
    // Head 3 always points elsewhere: it is not read.
    auto heads = [](std::vector<int32_t> h2) {
        // Each head has its own peak score, so a triple taken from the wrong head shows in its
        // confidence. Reading head 3 for triple 3 would give index 3 and Conf(4000) instead of
        // index 2 and Conf(500).
        return Set({{0, {0, 0, 0, 700}},
                    {1, {0, 0, 600}},
                    {2, h2},
                    {3, {0, 0, 0, 4000}},
                    {4, {0, 0, 500}},
                    {5, {0, 400}}});
    };
    struct Row {
        const char *name;
        std::vector<int32_t> head2;
        // Head 1 peaks at class 2 in each row, but that index survives only when head 2 picks
        // class 1; otherwise it becomes -1. The confidence stays Conf(600) either way.
        int32_t second; // index of triple 2
        // Expected index of triple 2: classes 0 and 1 of head 2 stay as they are, class 2 turns
        // into -1. Without a positive score the index is 0 and the confidence 0.
        int32_t flag;
        float flagConf;
    } rows[] = {
        {"head 2 class 1 keeps head 1's index", {0, q}, 2, 1, Conf(q)},
        {"head 2 class 0", {q}, -1, 0, Conf(q)},
        {"head 2 class 2", {0, 0, q}, -1, -1, Conf(q)},
        {"head 2 without a positive score", {-q, -q, -q}, -1, 0, 0.0f},
    };
    std::vector<Scores> svr;
    for (const Row &r : rows)
        svr.push_back(heads(r.head2));
    Write({{}}, svr);
    // With a batch of 1 each row's crop is the first of its own call, the one the second model
    // looks at.
    QV_VTR_HANDLE *h = Create(QV_VTR_MASK_VTR | QV_VTR_MASK_SVR, 1);
    ASSERT_NE(h, nullptr);
    for (uint32_t t = 0; t < sizeof rows / sizeof rows[0]; ++t) {
        const Row &row = rows[t];
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Run(h, Input({t})), 0u);
        const ST_SVR_RESULT want = {{{3, 0, Conf(700)},
                                     {row.second, 0, Conf(600)},
                                     {row.flag, 0, row.flagConf},
                                     {2, 0, Conf(500)},
                                     {1, 0, Conf(400)}}};
        for (int k = 0; k < QV_SVR_TRIPLE_NUM; ++k) {
            const ST_SVR_CLS &got = res_.stSvrResult.astSvr[k];
            EXPECT_EQ(got.iIndex, want.astSvr[k].iIndex) << "triple " << k;
            // Run filled the result with 0xA5, so the reserved word is 0 only if the call wrote
            // it.
            EXPECT_EQ(got.uiReserved, 0u) << "triple " << k;
            EXPECT_FLOAT_EQ(got.fConf, want.astSvr[k].fConf) << "triple " << k;
        }
    }
}

TEST_F(VtrTest, RefusesArguments)
{
    Write({{}});
    QV_VTR_HANDLE *h = Create(QV_VTR_MASK_VTR, 3);
    ASSERT_NE(h, nullptr);
    struct Row {
        const char *message;
        uint32_t code;
        // Which pointers are passed as null. The rows with counts 0 and 4 also pass a null result
        // but expect the message about the count, which fixes the order of the checks: count
        // before result pointer.
        bool noHandle, noInput, noResult;
        uint32_t num;
    } rows[] = {
        {"pVtr is null", 0x8040002u, true, false, false, 1},
        {"pstInput is null", 0x8040002u, false, true, false, 1},
        {"uiVtrNum is 0", 0x8040001u, false, false, true, 0},
        {"uiVtrNum 4 is above the batch 3", 0x8040001u, false, false, true, 4},
        {"uiVtrNum 32 is above the batch 3", 0x8040001u, false, false, false, 32},
        {"pstOutResult is null", 0x8040002u, false, false, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        ST_VTR_INPUT in = Input({0});
        // Overrides the count after Input has built one real image, so for 4 and 32 the call has
        // to refuse before it uses images that were not filled in.
        in.uiVtrNum = row.num;
        // Run cannot pass null pointers, so the fill it normally does is repeated here for
        // Untouched.
        memset(&res_, vtrtest::kUnset, sizeof res_);
        qvtest::LogCapture log;
        EXPECT_EQ(QV_REC_VtrProcess(row.noHandle ? nullptr : h, row.noInput ? nullptr : &in,
                                    row.noResult ? nullptr : &res_),
                  row.code);
        EXPECT_TRUE(log.has(row.message));
        EXPECT_TRUE(Untouched());
    }
    // No refused call may get as far as a model pass. The counter started afresh in Write.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(vtrKey_), 0u);
}

// A model with too few outputs is accepted at creation and refused when the first crops are
// processed.
TEST_F(VtrTest, TooFewOutputs)
{
    struct Row {
        const char *name;
        // The full sets are nine and six outputs. In the second row the type model is complete,
        // and still nothing may reach the result.
        std::vector<uint32_t> vtrWidths, svrWidths;
        const char *message;
    } rows[] = {
        {"type model of 8 outputs", {12, 5, 5, 6, 16, 3, 2, 3}, vtrtest::kSvrWidths, "blobNum [8] error"},
        {"second model of 5 heads", vtrtest::kVtrWidths, {5, 4, 3, 4, 4}, "svr blobNum [5] error"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Handles stay open until Release, so the row name serves as file prefix and keeps the
        // second row from overwriting the files of the first.
        Write({Set({{0, {0, 900}}})}, {Set({{0, {0, 900}}})}, row.name, row.vtrWidths, row.svrWidths);
        QV_VTR_HANDLE *h = Create(QV_VTR_MASK_VTR | QV_VTR_MASK_SVR);
        ASSERT_NE(h, nullptr);
        qvtest::LogCapture log;
        EXPECT_EQ(Run(h, Input({0})), 0x8010002u);
        EXPECT_TRUE(log.has(row.message));
        EXPECT_TRUE(Untouched());
    }
}

// An error from either model must come back to the caller with its code unchanged and without a
// partly filled result, and the handle must stay usable.
TEST_F(VtrTest, FailedPassLeavesResultUntouched)
{
    constexpr uint32_t kCode = 0xA0338009u;
    for (const bool svr : {false, true}) {
        SCOPED_TRACE(svr ? "second model" : "type model");
        Write({Set({{0, {0, 900}}})}, {Set({{0, {0, 900}}})}, svr ? "b" : "a");
        QV_VTR_HANDLE *h = Create(QV_VTR_MASK_VTR | QV_VTR_MASK_SVR);
        ASSERT_NE(h, nullptr);
        PLAT_TEST_ZapuFailForward(svr ? svrKey_ : vtrKey_, kCode);
        qvtest::LogCapture log;
        // Both entries share the one crop of tag 0, since Input reuses a crop by tag. The count of
        // 2 is what the log message must repeat.
        EXPECT_EQ(Run(h, Input({0, 0})), kCode);
        EXPECT_TRUE(log.has(svr ? "QV_MDL_TaskSync. Svr uiVtrNum 2" : "QV_MDL_TaskSync. Vtr uiVtrNum 2"));
        EXPECT_TRUE(log.has("QV_REC_VtrForward error"));
        EXPECT_TRUE(Untouched());
        // The type model runs first, so its failure has to end the call before the second model
        // makes a pass.
        if (!svr) {
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(svrKey_), 0u);
        }
        // The next call succeeds again.
        PLAT_TEST_ZapuFailForward(svr ? svrKey_ : vtrKey_, 0);
        EXPECT_EQ(Run(h, Input({0})), 0u);
        EXPECT_EQ(res_.astVtrResult[0].brandType.iIndex, 1);
    }
}

TEST_F(VtrTest, CreateFailuresLeaveNothingOpen)
{
    Write({{}}, {{}});
    const std::string missing = dir_.Path("none.wk");
    enum Fault { kNoOut, kNoParam, kNoService, kNoMask, kUnknownBit, kNoTypeFile, kSvrLoad, kBigBatch };
    struct Row {
        Fault fault;
        const char *message;
        uint32_t code; // 0: any failure
    } rows[] = {
        {kNoOut, "ppVtr is null", 0x8040002u},
        {kNoParam, "pstCreateParam is null", 0x8040002u},
        {kNoService, "pMdlHandle is null", 0x8040002u},
        {kNoMask, "please open vtr or svr", 0x8040001u},
        {kUnknownBit, "please open vtr or svr", 0x8040001u},
        {kNoTypeFile, "QV_MDL_CreateChn error", 0},
        {kSvrLoad, "QV_MDL_CreateChn error", 0xA0338004u},
        {kBigBatch, "QV_MDL_CreateChn error", 0x80d0001u},
    };
    // Param calls svc() for each row. Calling it here first keeps anything its first use sets up
    // out of the live model count taken next.
    svc();
    const uint32_t models = PLAT_TEST_ZapuLiveModels();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message + std::to_string(row.fault));
        // Drops the load failure set for the kSvrLoad row, which would otherwise hit the kBigBatch
        // row too, and restarts the load counters checked below.
        PLAT_TEST_ZapuReset();
        ST_VTR_CREATE_PARAM p = Param(QV_VTR_MASK_VTR | QV_VTR_MASK_SVR, 3);
        // A recognisable non-null value that is only compared, not used as a handle. A failed
        // create must leave it alone, so even setting it to null would be noticed.
        QV_VTR_HANDLE *out = reinterpret_cast<QV_VTR_HANDLE *>(&p);
        if (row.fault == kNoService)
            p.pMdlHandle = nullptr;
        if (row.fault == kNoMask)
            p.uiMask = 0;
        // A mask with just this bit is refused with the same message and code as an empty mask.
        if (row.fault == kUnknownBit)
            p.uiMask = 4;
        if (row.fault == kNoTypeFile)
            p.pcVtrModelPath = missing.c_str();
        if (row.fault == kSvrLoad)
            PLAT_TEST_ZapuFailLoad(svrKey_, 0xA0338004u);
        // The expected message shows that this batch is turned down when the model channel is
        // created, not by an argument check as for the mask.
        if (row.fault == kBigBatch)
            p.uiBatch = 33;
        qvtest::LogCapture log;
        const uint32_t ret =
            QV_REC_VtrCreate(row.fault == kNoOut ? nullptr : &out, row.fault == kNoParam ? nullptr : &p);
        if (row.code != 0)
            EXPECT_EQ(ret, row.code);
        else
            EXPECT_NE(ret, 0u);
        EXPECT_TRUE(log.has(row.message));
        EXPECT_EQ(out, reinterpret_cast<QV_VTR_HANDLE *>(&p)) << "no handle handed out";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models) << "model left loaded";
        // The live count alone would also match if the type model had not been loaded at all. One
        // load and one unload prove that it was opened and then released when the second model
        // failed.
        if (row.fault == kSvrLoad) {
            EXPECT_EQ(PLAT_TEST_ZapuLoadCount(vtrKey_), 1u);
            EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(vtrKey_), 1u);
        }
    }
}

TEST_F(VtrTest, SetCfgAndDestroy)
{
    Write({{}});
    QV_VTR_HANDLE *h = Create(QV_VTR_MASK_VTR);
    ASSERT_NE(h, nullptr);
    const float thresholds[2] = {0.4f, 0.5f};
    EXPECT_EQ(QV_REC_VtrSetCfg(h, thresholds), 0u);
    // A null handle is accepted here, whereas QV_REC_VtrDestory refuses one.
    EXPECT_EQ(QV_REC_VtrSetCfg(nullptr, nullptr), 0u);
    qvtest::LogCapture log;
    EXPECT_EQ(QV_REC_VtrDestory(nullptr), 0x8040002u);
    EXPECT_TRUE(log.has("pVtr is null"));
}

// ---- Vehicle model table ----

class VehicleIndexTest : public ::testing::Test
{
  protected:
    // Process id and serial number give each test its own directory, also when several test
    // processes run at once. The path ends in a slash because the file name is appended to it
    // directly.
    VehicleIndexTest()
    {
        static int serial = 0;
        dir_ = ::testing::TempDir() + "qv_vtr_index_" + std::to_string(getpid()) + "_" +
               std::to_string(serial++) + "/";
        mkdir(dir_.c_str(), 0700);
    }
    // rmdir removes only an empty directory, so the file has to go first. If a test left no file,
    // the failing unlink does no harm.
    ~VehicleIndexTest() override
    {
        unlink((dir_ + "vehicle_index.txt").c_str());
        rmdir(dir_.c_str());
    }

    // A failed ASSERT_NE leaves just this helper; the calling test carries on.
    void WriteFile(const std::string &text)
    {
        FILE *f = fopen((dir_ + "vehicle_index.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
        fclose(f);
    }

    // Reads the file into a table of n + 4 entries set to a pattern; the 4 behind must stay.
    std::vector<ST_VEHICLE_INDEX> Resolve(uint32_t n, const std::string &dir = "")
    {
        std::vector<ST_VEHICLE_INDEX> t(n + 4);
        memset(t.data(), 0x5A, t.size() * sizeof t[0]);
        QV_REC_VtrResolve(t.data(), n, dir.empty() ? dir_.c_str() : dir.c_str());
        for (uint32_t k = n; k < n + 4; ++k)
            EXPECT_TRUE(Pattern(t[k])) << "entry " << k << " behind the table";
        return t;
    }

    // Compares all bytes, so an entry written even in part no longer counts as untouched.
    static bool Pattern(const ST_VEHICLE_INDEX &e)
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&e);
        return std::all_of(p, p + sizeof e, [](uint8_t b) { return b == 0x5A; });
    }

    // codes must hold four values, because Expect reads indices 0 to 3 without looking at the
    // size.
    struct Entry {
        std::vector<int32_t> codes;
        std::vector<int32_t> list;
    };

    static void Expect(const ST_VEHICLE_INDEX &e, const Entry &want)
    {
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(e.aiCode[f], want.codes[f]) << "code " << f;
        // Stops here on a wrong length, since the loop below reads want.list up to iListNum. Items
        // behind the list must be 0.
        ASSERT_EQ(e.iListNum, static_cast<int32_t>(want.list.size()));
        for (int i = 0; i < QV_VEHICLE_LIST_LEN; ++i)
            EXPECT_EQ(e.aiList[i], i < e.iListNum ? want.list[i] : 0) << "item " << i;
    }

    std::string dir_;
};

// The list text after the fourth colon counts with its line ending. In these rows 3 characters or
// fewer give an empty list and 4 or more are parsed: "12\n" has 3 and gives nothing, "12\r\n" has
// 4 and gives 12, and "123" without a newline again gives nothing.
TEST_F(VehicleIndexTest, ReadsEachLine)
{
    // Numbers may have leading spaces and a sign and end at the first other character, so "8x" is
    // 8 and "5:6" within a list is 5. Empty or absent fields are 0, and a trailing '|' adds an
    // item 0. Values outside 32 bits are clamped, not wrapped: 4294967297 becomes INT32_MAX, not
    // 1.
    struct Line {
        const char *text;
        Entry want;
    } lines[] = {
        {"5:6:7:8:1|2|3\n", {{5, 6, 7, 8}, {1, 2, 3}}},
        {"5:6:7:8:9\n", {{5, 6, 7, 8}, {}}},
        {"5:6:7:8:123\n", {{5, 6, 7, 8}, {123}}},
        {"::7:8:1|2|3\n", {{0, 0, 7, 8}, {1, 2, 3}}},
        {"5:6:7:8:1||3\n", {{5, 6, 7, 8}, {1, 0, 3}}},
        {"5:6:7:8:12\n", {{5, 6, 7, 8}, {}}},
        {" -5:+6: 7:8x:1| -2|3|\n", {{-5, 6, 7, 8}, {1, -2, 3, 0}}},
        {"1:2:3:4:5:6|7\n", {{1, 2, 3, 4}, {5, 7}}},
        {"42\n", {{42, 0, 0, 0}, {}}},
        {"5:6:7\n", {{5, 6, 7, 0}, {}}},
        {"\n", {{0, 0, 0, 0}, {}}},
        {"5:6:7:8:1|2\r\n", {{5, 6, 7, 8}, {1, 2}}},
        {"5:6:7:8:9\r\n", {{5, 6, 7, 8}, {}}},
        {"5:6:7:8:12\r\n", {{5, 6, 7, 8}, {12}}},
        {"99999999999:-99999999999:2147483648:-2147483649:2147483647|-2147483648|4294967297|-0\n",
         {{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN, INT32_MAX, 0}}},
        {"5:6:7:8:123", {{5, 6, 7, 8}, {}}}, // last line, no newline
    };
    // All rows share one file, so row k must land in entry k, the blank line included. The row
    // without a newline has to stay last or it would merge with its successor.
    std::string text;
    for (const Line &l : lines)
        text += l.text;
    WriteFile(text);
    constexpr uint32_t kEntries = 24;
    const std::vector<ST_VEHICLE_INDEX> t = Resolve(kEntries);
    uint32_t k = 0;
    for (const Line &l : lines) {
        SCOPED_TRACE(l.text);
        Expect(t[k++], l.want);
    }
    // Sixteen lines leave eight entries over; these must be cleared, not left at the 0x5A pattern.
    for (; k < kEntries; ++k) {
        SCOPED_TRACE(k);
        Expect(t[k], {{0, 0, 0, 0}, {}});
    }
}

// A line longer than 254 characters goes on as the next entry.
TEST_F(VehicleIndexTest, LongLineShiftsLaterEntries)
{
    std::string first = "1:2:3:4:";
    for (int i = 0; i < 123; ++i)
        first += "5|";
    // The cut has to fall right behind the last '|': 8 characters of codes plus 123 times "5|"
    // make 254. The remaining 46 are then parsed as a line of their own, with 60 to 63 as codes
    // and 64 as the first list item, and the real second line moves to entry 2.
    ASSERT_EQ(first.size(), 254u);
    std::string rest = "60:61:62:63:64";
    for (int i = 0; i < 16; ++i)
        rest += "|7";
    ASSERT_EQ(first.size() + rest.size(), 300u);
    WriteFile(first + rest + "\n7:7:7:7:8|9\n");
    const std::vector<ST_VEHICLE_INDEX> t = Resolve(4);
    std::vector<int32_t> fives(123, 5);
    fives.push_back(0); // the empty item after the last '|'
    Expect(t[0], {{1, 2, 3, 4}, fives});
    std::vector<int32_t> sevens(17, 7);
    sevens[0] = 64;
    Expect(t[1], {{60, 61, 62, 63}, sevens});
    Expect(t[2], {{7, 7, 7, 7}, {8, 9}});
    Expect(t[3], {{0, 0, 0, 0}, {}});
}

TEST_F(VehicleIndexTest, ListKeepsAtMost127Items)
{
    // 128 items, the 127th is 8 and the 128th 9.
    std::string marked = "0:0:0:0:1" + std::string(125, '|') + "7|8|9\n";
    // 246 items, from a line of 254 characters.
    std::string bars = "1:1:1:1:" + std::string(245, '|') + "\n";
    // With its newline this line just fits into one read, so its surplus items are dropped by the
    // list limit and not by the split of long lines.
    ASSERT_EQ(bars.size(), 254u);
    WriteFile(marked + bars + "3:4:5:6:7|8\n");
    const std::vector<ST_VEHICLE_INDEX> t = Resolve(3);
    // Item 0 is 1, the 125 bars leave items 1 to 124 empty, and 7 and 8 fall on items 125 and 126.
    // The 9 would be item 127 and is dropped without affecting the next entry.
    std::vector<int32_t> list(127, 0);
    list[0] = 1;
    list[125] = 7;
    list[126] = 8;
    Expect(t[0], {{0, 0, 0, 0}, list});
    Expect(t[1], {{1, 1, 1, 1}, std::vector<int32_t>(127, 0)});
    Expect(t[2], {{3, 4, 5, 6}, {7, 8}});
}

TEST_F(VehicleIndexTest, ReadsAtMost6000Lines)
{
    std::string text;
    // The <= writes one line more than is read. The first code of each line is its own number, so
    // an entry tells which line it came from.
    for (int k = 0; k <= QV_VEHICLE_INDEX_NUM; ++k)
        text += std::to_string(k) + ":1:2:3:4|5\n";
    WriteFile(text);
    std::vector<ST_VEHICLE_INDEX> t = Resolve(QV_VEHICLE_INDEX_NUM + 2);
    Expect(t[0], {{0, 1, 2, 3}, {4, 5}});
    Expect(t[QV_VEHICLE_INDEX_NUM - 1], {{QV_VEHICLE_INDEX_NUM - 1, 1, 2, 3}, {4, 5}});
    // The table has room for these entries, yet they keep their pattern: clearing stops at the
    // line limit as well, unlike the leftover entries of a short file.
    EXPECT_TRUE(Pattern(t[QV_VEHICLE_INDEX_NUM])) << "no entry past the 6000 read";
    EXPECT_TRUE(Pattern(t[QV_VEHICLE_INDEX_NUM + 1]));
}

// When the file can't be opened the table stays as it was and is not cleared, so a caller sees its
// former contents.
TEST_F(VehicleIndexTest, UnreadFileLeavesTable)
{
    // Without the slash, directory and file name run together into a path that does not exist. A
    // path too long to format logs that failure and then the open error too.
    struct Row {
        const char *name;
        bool file;
        std::string dir;
        std::vector<const char *> messages;
    } rows[] = {
        {"directory without its slash",
         true,
         dir_.substr(0, dir_.size() - 1),
         {"QV_IVS_FOpen vehicle_index error!"}},
        {"path too long",
         true,
         std::string(300, 'd'),
         {"sprintf_s fail -1", "QV_IVS_FOpen vehicle_index error!"}},
        {"no file", false, dir_, {"QV_IVS_FOpen vehicle_index error!"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The file is really there for the first two rows, so their failure can come only from the
        // directory argument.
        if (row.file)
            WriteFile("5:6:7:8:1|2|3\n");
        else
            unlink((dir_ + "vehicle_index.txt").c_str());
        qvtest::LogCapture log;
        const std::vector<ST_VEHICLE_INDEX> t = Resolve(2, row.dir);
        EXPECT_TRUE(Pattern(t[0]) && Pattern(t[1]));
        for (const char *m : row.messages)
            EXPECT_TRUE(log.has(m)) << m;
    }
}

} // namespace
