/*
 * Runs the adapter calls over a small generated model and checks their codes, log lines and output
 * records. The fixture starts the framework from an XML text and keeps its global handle in
 * global_, which QV_ADAPTER_Create needs. A created handle then serves QV_ADAPTER_Task or
 * QV_ADAPTER_GetNetAttr and goes to QV_ADAPTER_Destory before TearDown destroys the global handle.
 * The outputs are constants of the model, so a result can be compared with fixed numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "plat_test.h"
#include "qv_ipc_global.h"
#include "qv_mdl_adapter.h"

using qvtest::LogCapture;

namespace {

// A model of one YUV source and two outputs of constant values.
hwk::Builder two_outputs()
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 64, 32, 3, "data")
        .Dst(hwk::kTypeS32, 4, 2, 3, "score", hwk::Gen::Const(3 * hwk::kOne))
        .Dst(hwk::kTypeU8, 8, 4, 1, "mask", hwk::Gen::Const(7));
    return b;
}

ST_ADAPTER_CREATE_PARAM create_param(const char *path, uint32_t batch = 1, uint32_t prio = 50)
{
    ST_ADAPTER_CREATE_PARAM p;
    memset(&p, 0, sizeof p);
    // At most size - 1 bytes are copied into the zeroed record, so the last byte stays zero and
    // ends the string even when a path is cut.
    strncpy(p.acModelPath, path, sizeof p.acModelPath - 1);
    p.batchNum = batch;
    p.priority = prio;
    return p;
}

class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        // The text lives in a member because IQV_IPC_Init gets a writable pointer into it.
        text_ = qvtest::init_xml();
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
    }
    void TearDown() override { EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u); }

    std::string text_;
    void *global_ = nullptr;
};

TEST(AdapterNoService, RefusalsBeforeAnythingIsAllocated)
{
    LogCapture cap(4);
    QV_IPC_GLOBAL_HANDLE uninit;
    // An all-zero global handle is non-null but not initialised. It lets the middle rows fail on
    // their own argument and only the last row fail on the handle.
    memset(static_cast<void *>(&uninit), 0, sizeof uninit);
    void *h = nullptr;
    ST_ADAPTER_CREATE_PARAM p = create_param("/nowhere.wk");
    // The rows pin both edges of the ranges: batch 9 and priority 100 are refused, while 8 and 99
    // pass these checks and get as far as the handle's state.
    struct Case {
        void *global;
        void **out;
        const ST_ADAPTER_CREATE_PARAM *param;
        uint32_t batch, prio;
        uint32_t code;
        const char *msg;
    } cases[] = {
        {nullptr, &h, &p, 1, 1, QV_ADAPTER_ERR_NULL, "pGlobalHandle NULL"},
        {&uninit, nullptr, &p, 1, 1, QV_ADAPTER_ERR_NULL, "handle NULL"},
        {&uninit, &h, nullptr, 1, 1, QV_ADAPTER_ERR_NULL, "createParam NULL"},
        {&uninit, &h, &p, 9, 1, QV_ADAPTER_ERR_VALUE, "batchNum 9 error"},
        {&uninit, &h, &p, 1, 100, QV_ADAPTER_ERR_VALUE, "priority 100 error"},
        {&uninit, &h, &p, 8, 99, QV_ADAPTER_ERR_NULL, "please init alg!!!"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        // The rows share p by address, so its two values are set anew before each call.
        p.batchNum = c.batch;
        p.priority = c.prio;
        EXPECT_EQ(QV_ADAPTER_Create(c.global, c.out, c.param), c.code) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(Adapter, TaskReportsEveryOutput)
{
    mdltest::ModelFile model(two_outputs(), "adapter2");
    ST_ADAPTER_CREATE_PARAM p = create_param(model.path());
    void *h = nullptr;
    ASSERT_EQ(QV_ADAPTER_Create(global_, &h, &p), 0u);
    ASSERT_NE(h, nullptr);

    mdltest::Yuv img(64, 32, 64, true);
    ST_ADAPTER_TASK task;
    memset(&task, 0, sizeof task);
    task.segIdx = 0;
    task.imageNum = 1;
    task.astImage[0] = img.image();
    ST_ADAPTER_RESULT res;
    // A non-zero fill makes a field that the call leaves alone visible: num, for one, could not
    // read 1 unless it was written.
    memset(&res, 0xA5, sizeof res);
    ASSERT_EQ(QV_ADAPTER_Task(h, &task, &res), 0u);
    ASSERT_EQ(res.outNum, 2u);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&res.astOut[1]);
    // Reads the second output's type at byte 36 of its entry without the struct's field name,
    // which pins the binary layout. Moving a field would fail here even though the code still
    // compiles.
    uint32_t typeAt36;
    memcpy(&typeAt36, raw + 36, sizeof typeAt36);
    EXPECT_EQ(typeAt36, static_cast<uint32_t>(hwk::kTypeU8));
    EXPECT_EQ(res.astOut[0].blobType, static_cast<uint32_t>(hwk::kTypeS32));
    EXPECT_EQ(res.astOut[0].width, 4u);
    EXPECT_EQ(res.astOut[0].height, 2u);
    EXPECT_EQ(res.astOut[0].channels, 3u);
    EXPECT_EQ(res.astOut[0].num, 1u);
    // The record carries addresses as 64-bit integers; the step through uintptr_t brings them to
    // pointer width before the cast.
    const int32_t *score = reinterpret_cast<const int32_t *>(static_cast<uintptr_t>(res.astOut[0].u64VirAddr));
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(score[0], 3 * hwk::kOne);
    const uint8_t *mask = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(res.astOut[1].u64VirAddr));
    EXPECT_EQ(mask[0], 7);
    EXPECT_EQ(QV_ADAPTER_Destory(h), 0u);
}

TEST_F(Adapter, TaskRefusals)
{
    LogCapture cap(4);
    mdltest::ModelFile model(two_outputs(), "adapter_ref");
    ST_ADAPTER_CREATE_PARAM p = create_param(model.path());
    void *h = nullptr;
    ASSERT_EQ(QV_ADAPTER_Create(global_, &h, &p), 0u);
    ST_ADAPTER_TASK task;
    memset(&task, 0, sizeof task);
    ST_ADAPTER_RESULT res;
    memset(&res, 0, sizeof res);
    // The two bad counts give different codes: 0 counts as missing input, 9 as a value out of
    // range.
    task.imageNum = 0;
    EXPECT_EQ(QV_ADAPTER_Task(h, &task, &res), QV_ADAPTER_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("imageNum is 0"));
    task.imageNum = 9;
    EXPECT_EQ(QV_ADAPTER_Task(h, &task, &res), QV_ADAPTER_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("imageNum 9 error"));
    EXPECT_EQ(QV_ADAPTER_Task(nullptr, &task, &res), QV_ADAPTER_ERR_NULL);
    EXPECT_EQ(QV_ADAPTER_Task(h, nullptr, &res), QV_ADAPTER_ERR_NULL);
    EXPECT_EQ(QV_ADAPTER_Task(h, &task, nullptr), QV_ADAPTER_ERR_NULL);

    // The handle's first four bytes hold its magic. They are saved, spoiled for one call and put
    // back, so that QV_ADAPTER_Destory gets the handle as it was created.
    uint32_t magic;
    memcpy(&magic, h, sizeof magic);
    uint32_t bad = 0x76543210u;
    memcpy(h, &bad, sizeof bad);
    // A valid image count leaves the magic as the reason for the refusal.
    task.imageNum = 1;
    EXPECT_EQ(QV_ADAPTER_Task(h, &task, &res), QV_ADAPTER_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("magic error"));
    memcpy(h, &magic, sizeof magic);
    EXPECT_EQ(QV_ADAPTER_Destory(h), 0u);
    EXPECT_EQ(QV_ADAPTER_Destory(nullptr), QV_ADAPTER_ERR_NULL);
}

// The caller's counts say where entries go; nothing is written past 16.
TEST_F(Adapter, NetAttrStaysInsideTheRecord)
{
    mdltest::ModelFile model(two_outputs(), "adapter_attr");
    ST_ADAPTER_CREATE_PARAM p = create_param(model.path());
    void *h = nullptr;
    ASSERT_EQ(QV_ADAPTER_Create(global_, &h, &p), 0u);

    ST_ADAPTER_NET_ATTR attr;
    memset(&attr, 0, sizeof attr);
    ASSERT_EQ(QV_ADAPTER_GetNetAttr(h, 0, &attr), 0u);
    // The counts come back as 16, not as the model's one input and two outputs, so a caller finds
    // the real nodes by their names and sizes.
    EXPECT_EQ(attr.inNum, 16u);
    EXPECT_EQ(attr.outNum, 16u);
    EXPECT_STREQ(attr.astIn[0].acName, "data");
    EXPECT_EQ(attr.astIn[0].width, 64u);
    EXPECT_STREQ(attr.astOut[0].acName, "score");
    EXPECT_STREQ(attr.astOut[1].acName, "mask");
    EXPECT_EQ(attr.astOut[2].width, 0u) << "slots beyond the model's nodes are zero";

    // The guard bytes directly follow the record, so a write past the last entry changes them.
    struct Guarded {
        ST_ADAPTER_NET_ATTR attr;
        uint8_t guard[64];
    } g;
    memset(&g, 0, sizeof g);
    memset(g.guard, 0x5C, sizeof g.guard);
    // The incoming count is the first slot to fill: with 10 the only input lands in astIn[10].
    // With 16 no slot is left, so both outputs must be dropped.
    g.attr.inNum = 10;
    g.attr.outNum = 16;
    ASSERT_EQ(QV_ADAPTER_GetNetAttr(h, 0, &g.attr), 0u);
    EXPECT_EQ(g.attr.inNum, 16u);
    EXPECT_STREQ(g.attr.astIn[10].acName, "data");
    EXPECT_EQ(g.attr.outNum, 16u);
    for (uint8_t b : g.guard)
        ASSERT_EQ(b, 0x5C);
    EXPECT_EQ(QV_ADAPTER_Destory(h), 0u);
}

TEST_F(Adapter, FailedCreationLeavesNoMediaMemory)
{
    // Compares with a count taken after the framework has started, since that may hold blocks of
    // its own.
    uint32_t before = PLAT_TEST_CmbLiveBlocks(nullptr);
    ST_ADAPTER_CREATE_PARAM p = create_param("/no/such/model.wk");
    void *h = nullptr;
    EXPECT_NE(QV_ADAPTER_Create(global_, &h, &p), 0u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), before);
}

} // namespace
