// The non-motor classifier on scripted models: the best crop and its type
// code, results left as set, crop counts, argument checks and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "plat_test.h"
#include "qv_rec_nvs.h"
#include "rec_fixture.h"

using rectest::Q12;
using rectest::VecHit;

namespace
{

constexpr uint32_t kClasses = 5;    // classes 0 to 3 and one more
constexpr uint32_t kUnsetType = 99; // what the caller's result holds before a call
constexpr float kUnsetConf = -1.0f;
// Put into the platform as a failure; the classifier must return it unchanged.
constexpr uint32_t kFailCode = 0xA0338009u;

// Scores of one crop: the hits on class indices, every other class `background`.
using Crop = std::vector<VecHit>;

// Scores are fixed-point numbers with 12 fractional bits, so most decimal values are held only
// approximately.
VecHit Score(uint32_t cls, double v)
{
    return VecHit{0, cls, Q12(v)};
}

class NvsTest : public rectest::RecTest
{
  protected:
    // Destroys the handles a test left open, and only then the crop images they were given.
    void Release() override
    {
        for (QV_NVS_HANDLE *h : handles_)
            EXPECT_EQ(QV_REC_NvsDestory(h), 0u);
        handles_.clear();
        crops_.clear();
    }

    // Writes "owt.wk": the n-th crop the model is given gets scores[n].
    void Write(const std::vector<Crop> &scores, double background = 0.0)
    {
        // Clears the platform's earlier state first, so pass counts and injected failures of a
        // previous model do not carry over. The key set here names the model in all later platform
        // calls.
        PLAT_TEST_ZapuReset();
        path_ = dir_.Write(rectest::VectorModel(QV_NVS_IN_W, QV_NVS_IN_H, {kClasses}, scores, hwk::kSelCycle,
                                                Q12(background)),
                           "owt.wk", &key_);
    }

    // The parameter points into path_, so Write must come first and must not run again while the
    // parameter is in use.
    ST_NVS_CREATE_PARAM Param(uint32_t batch = 3)
    {
        return ST_NVS_CREATE_PARAM{batch, svc(), path_.c_str()};
    }

    QV_NVS_HANDLE *Create(uint32_t batch = 3)
    {
        const ST_NVS_CREATE_PARAM p = Param(batch);
        QV_NVS_HANDLE *h = nullptr;
        EXPECT_EQ(QV_REC_NvsCreate(&h, &p), 0u);
        // Only a real handle is recorded, so Release has nothing to destroy after a failed
        // creation.
        if (h != nullptr)
            handles_.push_back(h);
        return h;
    }

    void Destroy(QV_NVS_HANDLE *h)
    {
        EXPECT_EQ(QV_REC_NvsDestory(h), 0u);
        // Takes the handle off the list, or Release would destroy it a second time. The handle
        // must come from Create and still be open, since erase needs an existing element.
        handles_.erase(std::find(handles_.begin(), handles_.end(), h));
    }

    // An input of n crops; crop i has luma x >> i, so the model's images tell them apart.
    ST_NVS_INPUT Input(uint32_t n)
    {
        ST_NVS_INPUT in;
        // Fills the unused entries with a pattern instead of zeros, so they cannot pass for empty
        // images.
        memset(&in, 0xA5, sizeof in);
        in.uiNum = n;
        while (crops_.size() < QV_NVS_MAX_CROP)
            crops_.push_back(std::make_unique<rectest::ColumnFrame>(QV_NVS_IN_W, QV_NVS_IN_H,
                                                                    static_cast<uint32_t>(crops_.size())));
        // uiNum keeps the requested count, but no more crops are written than the record can hold.
        // Input(4) therefore claims four crops and carries three.
        for (uint32_t i = 0; i < n && i < QV_NVS_MAX_CROP; ++i)
            in.astImage[i] = crops_[i]->image();
        return in;
    }

    uint32_t Run(QV_NVS_HANDLE *h, const ST_NVS_INPUT &in)
    {
        // Marks the result before the call, so that Untouched can tell a result left alone from
        // one that was written.
        res_ = ST_NVS_RESULT{kUnsetType, kUnsetConf};
        return QV_REC_NvsProcess(h, &in, &res_);
    }

    bool Untouched() const
    {
        return res_.type == kUnsetType && res_.conf == kUnsetConf;
    }

    std::vector<QV_NVS_HANDLE *> handles_;
    std::vector<std::unique_ptr<rectest::ColumnFrame>> crops_;
    std::string path_;
    uint32_t key_ = 0;
    ST_NVS_RESULT res_ = {};
};

// The highest positive score over all crops and classes decides, and on a tie the earlier one
// stays. Classes 0 to 3 give codes 1, 2, 4 and 3; a class beyond them gives code 0, but is still
// written with its confidence. Without a positive score nothing is written.
TEST_F(NvsTest, BestCropGivesTheTypeCode)
{
    struct Row {
        const char *name;
        std::vector<Crop> crops;
        double background;
        bool written;
        uint32_t type;
        double conf;
    } rows[] = {
        {"equal tops: the first crop wins", {{Score(3, 0.7)}, {Score(0, 0.7)}}, 0.0, true, 3, 0.7},
        {"a later, higher crop wins",
         {{Score(3, 0.6)}, {Score(1, 0.65)}, {Score(2, 0.5)}},
         0.0,
         true,
         2,
         0.65},
        {"the first of equal classes wins", {{Score(1, 0.5), Score(2, 0.5)}}, 0.0, true, 2, 0.5},
        {"a crop of non-positive scores never wins", {{}, {Score(4, 0.25)}}, -0.1, true, 0, 0.25},
        {"class 0", {{Score(0, 0.9)}}, 0.0, true, 1, 0.9},
        {"class 1", {{Score(1, 0.9)}}, 0.0, true, 2, 0.9},
        {"class 2", {{Score(2, 0.9)}}, 0.0, true, 4, 0.9},
        {"class 3", {{Score(3, 0.9)}}, 0.0, true, 3, 0.9},
        {"class beyond the table", {{Score(4, 0.9)}}, 0.0, true, 0, 0.9},
        {"all scores zero", {{}, {}, {}}, 0.0, false, 0, 0},
        {"all scores negative", {{Score(2, -0.01)}, {}}, -0.5, false, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Write(row.crops, row.background);
        // Needs the key from Write and must be in place before the run whose passes it records.
        rectest::PassLog seen(key_);
        QV_NVS_HANDLE *h = Create();
        ASSERT_NE(h, nullptr);
        const uint32_t n = static_cast<uint32_t>(row.crops.size());
        ASSERT_EQ(Run(h, Input(n)), 0u);
        if (row.written) {
            EXPECT_EQ(res_.type, row.type);
            // The expected value takes the same way through fixed point: 0.7 comes back as 2867 /
            // 4096, about 0.69995, which would not equal a plain 0.7.
            EXPECT_FLOAT_EQ(res_.conf, rectest::FromQ12(Q12(row.conf)));
        } else {
            EXPECT_TRUE(Untouched()) << res_.type << " " << res_.conf;
        }
        const auto passes = seen.passes();
        ASSERT_EQ(passes.size(), 1u) << "one pass for all crops";
        ASSERT_EQ(passes[0].size(), n);
        // The last column is compared because the shifted luma differs there from crop to crop; in
        // column 0 it is 0 for all. This proves that each crop went in at its own place.
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(passes[0][i].luma(QV_NVS_IN_W - 1, 0), crops_[i]->Luma(QV_NVS_IN_W - 1))
                << "crop " << i;
        Destroy(h);
    }
}

// The count must fit the channel's batch and the input record; a refused
// count reads no crop (a copy of four crops would read past the record).
TEST_F(NvsTest, CropCountFitsTheBatch)
{
    // The limit is the smaller of the batch and the record's three crops, so a batch of 4 still
    // refuses four crops with "above 3".
    struct Row {
        uint32_t batch;
        uint32_t num;
        const char *message; // null: accepted
    } rows[] = {
        {3, 0, "uiNum is 0"},
        {3, 4, "uiNum 4 is above 3"},
        {2, 3, "uiNum 3 is above 2"},
        {4, 4, "uiNum 4 is above 3"},
        {2, 2, nullptr},
        {3, 3, nullptr},
    };
    Write({{Score(1, 0.8)}});
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.batch) + " " + std::to_string(row.num));
        QV_NVS_HANDLE *h = Create(row.batch);
        ASSERT_NE(h, nullptr);
        // The count runs on from row to row, so each row compares with its own starting value.
        const uint32_t before = PLAT_TEST_ZapuPassCount(key_);
        qvtest::LogCapture log;
        const uint32_t ret = Run(h, Input(row.num));
        if (row.message != nullptr) {
            EXPECT_EQ(ret, 0x8040001u);
            EXPECT_TRUE(log.has(row.message));
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), before) << "no task run";
            EXPECT_TRUE(Untouched());
        } else {
            EXPECT_EQ(ret, 0u);
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), before + 1);
            EXPECT_EQ(res_.type, 2u);
        }
        Destroy(h);
    }
}

// Each row breaks one argument, except the last, which has two faults and shows which is reported
// first.
TEST_F(NvsTest, ArgumentChecks)
{
    Write({{Score(1, 0.8)}});
    QV_NVS_HANDLE *good = Create();
    ASSERT_NE(good, nullptr);
    struct Row {
        bool noHandle, noInput, noResult;
        uint32_t num;
        uint32_t code;
        const char *message;
    } rows[] = {
        {true, false, false, 1, 0x8040002u, "handle is null"},
        {false, true, false, 1, 0x8040002u, "pstInput is null"},
        {false, false, true, 1, 0x8040002u, "pstOutResult is null"},
        {false, false, true, 0, 0x8040001u, "uiNum is 0"}, // the count before the result
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        const ST_NVS_INPUT in = Input(row.num);
        // Set by hand because Run cannot pass null arguments.
        res_ = ST_NVS_RESULT{kUnsetType, kUnsetConf};
        qvtest::LogCapture log;
        EXPECT_EQ(QV_REC_NvsProcess(row.noHandle ? nullptr : good, row.noInput ? nullptr : &in,
                                    row.noResult ? nullptr : &res_),
                  row.code);
        EXPECT_TRUE(log.has(row.message));
        EXPECT_TRUE(Untouched());
    }
    // None of the refused calls reached the model.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 0u);
    qvtest::LogCapture log;
    EXPECT_EQ(QV_REC_NvsDestory(nullptr), 0x8040002u);
    EXPECT_TRUE(log.has("handle is null"));
}

// Lets creation fail at each stage and checks the code, the message, that the caller's pointer is
// unchanged and that no model stays loaded.
TEST_F(NvsTest, CreateFailuresLeaveNothing)
{
    Write({{Score(1, 0.8)}});
    const std::string missing = dir_.Path("none.wk");
    enum Fault { kNoOut, kNoParam, kNoService, kMissingFile, kLoadFails, kTaskBufFails };
    struct Row {
        Fault fault;
        const char *message;
        uint32_t code; // 0: the model service's, not 0
    } rows[] = {
        {kNoOut, "ppHandle is null", 0x8040002u},
        {kNoParam, "pstCreateParam is null", 0x8040002u},
        {kNoService, "pMdlHandle is null", 0x8040002u},
        {kMissingFile, "QV_MDL_CreateChn error", 0},
        {kLoadFails, "QV_MDL_CreateChn error", kFailCode},
        {kTaskBufFails, "QV_MDL_CreateChn error", kFailCode},
    };
    // Brings up the model service before the live models are counted, so that its start does not
    // change the baseline.
    svc();
    const uint32_t models = PLAT_TEST_ZapuLiveModels();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        // Removes the failure injected by the previous row.
        PLAT_TEST_ZapuReset();
        ST_NVS_CREATE_PARAM p = Param();
        // A non-null marker that is never used as a handle. It shows that a failed creation leaves
        // the pointer alone and does not even set it to null.
        QV_NVS_HANDLE *out = reinterpret_cast<QV_NVS_HANDLE *>(&p);
        if (row.fault == kNoService)
            p.pMdlHandle = nullptr;
        if (row.fault == kMissingFile)
            p.pcModelPath = missing.c_str();
        if (row.fault == kLoadFails)
            PLAT_TEST_ZapuFailLoad(key_, kFailCode);
        // The load itself is not made to fail here, so a model kept after the later failure would
        // show in the live count.
        if (row.fault == kTaskBufFails)
            PLAT_TEST_ZapuFailTskBuf(key_, kFailCode);
        qvtest::LogCapture log;
        const uint32_t ret =
            QV_REC_NvsCreate(row.fault == kNoOut ? nullptr : &out, row.fault == kNoParam ? nullptr : &p);
        if (row.code != 0)
            EXPECT_EQ(ret, row.code);
        else
            EXPECT_NE(ret, 0u);
        EXPECT_TRUE(log.has(row.message));
        EXPECT_EQ(out, reinterpret_cast<QV_NVS_HANDLE *>(&p)) << "no handle handed out";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models) << "model left loaded";
    }
}

// The scripted scores would give code 3 at 0.9, so an untouched result proves that nothing is
// taken from a failed pass.
TEST_F(NvsTest, FailedPassReturnsItsCode)
{
    Write({{Score(3, 0.9)}, {Score(0, 0.8)}});
    QV_NVS_HANDLE *h = Create();
    ASSERT_NE(h, nullptr);
    PLAT_TEST_ZapuFailForward(key_, kFailCode);
    qvtest::LogCapture log;
    EXPECT_EQ(Run(h, Input(2)), kFailCode);
    EXPECT_TRUE(log.has("QV_MDL_TaskSync. uiVtrNum 2"));
    EXPECT_TRUE(Untouched());
}

} // namespace
