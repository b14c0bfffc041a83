// Channel life cycle and frame submission on a test ability whose stages
// record their calls and fail on request.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_global.h"

using qvtest::LogCapture;

namespace
{

// With type 5 a frame goes through the plain video checks, and creation needs a callback, which
// just types 7, 12, 13, 15 and 17 may omit. The type is served only while test_ability is
// registered for it.
const uint32_t kTestType = 5;
// get_thresh writes this into the first threshold word and mot_create reads it back. It has to
// differ from zero, or a record that was cleared but never filled would look the same.
const uint32_t kThreshMark = 77;

// What the test ability describes and how its stages behave.
struct TestCfg {
    // The detection size must agree with the defaults of frame(); with another size here a default
    // frame is refused with IQV_IPC_ERR_IMAGE_SIZE before it reaches the Det stage.
    int32_t detW = 640;
    int32_t detH = 384;
    int32_t detBufNum = 3;
    int32_t maxTrackDefault = 20;
    // A nonzero value makes test_ability return at once, leaving the ability record unfilled.
    uint32_t abilityRet = 0;
    // Looked at only while onDet is empty; a set onDet takes over the decision about the buffer.
    bool keepBuffers = false;     // the Det process does not free its buffer
    bool realDfx = false;         // Dfx create makes a diagnostics handle
    // Runs after the defaults are in place, so it can override them, for instance by setting one
    // function pointer to null.
    std::function<void(ST_IPC_ABILITY &)> edit; // changes the filled record
    // Whoever sets this also takes over the release: det_process does not free the buffer after
    // calling it.
    std::function<void(ST_DET_BUFFER *)> onDet; // sees each buffer the Det process takes
};

// The frame index and frame word are copied at the time of the call, because a freed buffer is
// reused and a later frame overwrites its word. The buffer pointer itself is kept for identity
// comparisons and for releasing a held buffer.
struct DetCall {
    ST_DET_BUFFER *buf;
    uint32_t frameIndex;
    uint32_t frameWord;
    void *outArgs;
};

// The ability and its stages are plain functions without a user argument, so their settings have
// to be global. The fixture resets this before and after a test; tests change it between library
// calls, never while a stage is running.
TestCfg g_cfg;
// Taken by the stage functions around the call logs. It is not recursive, so a stage must let go
// of it before calling record(), which locks it again.
std::mutex g_lock;
std::vector<std::string> g_calls;
// Maps a stage name to the code that stage returns; a name without an entry succeeds with 0. Keys
// must match the strings given to record(). Entries for the delete and release stages have no
// effect, as those discard the result.
std::map<std::string, uint32_t> g_fail;
std::vector<DetCall> g_det;
// Grows in step with g_calls, one entry per call. GetThresh receives no channel and so leaves a
// null entry.
std::vector<QV_IPC_HANDLE *> g_stageChn; // the channel each stage call got
// This and g_threshSeen describe the latest creation that reached the stage in question;
// reset_calls() does not touch them.
bool g_threshCleared = false;
uint32_t g_threshSeen = 0;
std::vector<const char *> g_paths;

// The call is logged before the failure is looked up, so a stage told to fail still appears in the
// sequence. The rollback test relies on this when it expects the failing stage's name ahead of the
// deletions.
uint32_t record(const char *name, QV_IPC_HANDLE *chn)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.emplace_back(name);
    g_stageChn.push_back(chn);
    auto it = g_fail.find(name);
    return it == g_fail.end() ? 0 : it->second;
}

// Returns a copy, so the caller compares the sequence without holding the lock.
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
}

// Empties the logs but leaves g_fail and g_cfg alone. A test can therefore create a channel,
// discard the creation calls and go on with the same behaviour settings.
void reset_calls()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.clear();
    g_stageChn.clear();
    g_det.clear();
    g_paths.clear();
}

// Builds the detection buffers as a closed ring of DetBufNum entries and hands the head to the
// channel. With 3 buffers the links run b0 to b1 to b2 and back to b0; with 0 the head stays null.
// An injected failure returns before anything is allocated.
uint32_t mem_create(QV_IPC_HANDLE *chn)
{
    uint32_t ret = record("MemCreate", chn);
    if (ret != 0)
        return ret;
    ST_DET_BUFFER *first = nullptr, *prev = nullptr;
    for (int32_t i = 0; i < chn->DetBufNum; ++i) {
        // Zeroed memory matters here: bInUse starts at 0, which marks the buffer as free for the
        // first frame.
        ST_DET_BUFFER *b = static_cast<ST_DET_BUFFER *>(std::calloc(1, sizeof(ST_DET_BUFFER)));
        if (first == nullptr)
            first = b;
        else
            prev->pstNext = b;
        prev = b;
    }
    // Closing the ring needs a last element, so a count of 0 skips it.
    if (prev != nullptr)
        prev->pstNext = first;
    chn->pstDetBufHead = first;
    return 0;
}

// Undoes mem_create, and also runs during rollback after a MemCreate that failed and allocated
// nothing. The channel must still carry the DetBufNum the ring was built with.
uint32_t mem_release(QV_IPC_HANDLE *chn)
{
    (void)record("MemRelease", chn);
    ST_DET_BUFFER *b = chn->pstDetBufHead;
    // The count ends the loop, since a ring has no null link: after 3 buffers b points at the
    // already freed first one and must not be followed. The null test covers a positive count
    // without a ring, as after a failed MemCreate.
    for (int32_t i = 0; i < chn->DetBufNum && b != nullptr; ++i) {
        // The link has to be read before the buffer holding it is freed.
        ST_DET_BUFFER *next = b->pstNext;
        std::free(b);
        b = next;
    }
    chn->pstDetBufHead = nullptr;
    return 0;
}

// Without realDfx the stage only logs its call and creates no diagnostics handle. With it, the
// result of QV_DFX_Create becomes the stage's result, so a real failure would start a rollback
// just like an injected one.
uint32_t dfx_create(QV_IPC_HANDLE *chn)
{
    uint32_t ret = record("DfxCreate", chn);
    if (ret != 0 || !g_cfg.realDfx)
        return ret;
    ST_DFX_CREATE_PARAM p = {chn, 8, chn->enChannelType, chn->uiChnIndex, chn->pFun};
    return QV_DFX_Create(&chn->pDfxHandle, &p);
}

uint32_t dfx_delete(QV_IPC_HANDLE *chn)
{
    (void)record("DfxDelete", chn);
    // The handle can be null here, either because realDfx is off or because an injected failure
    // stopped dfx_create early.
    if (chn->pDfxHandle != nullptr)
        (void)QV_DFX_Destory(chn->pDfxHandle);
    // The destroy call gets the handle by value and cannot reset the channel's field, so that is
    // done here.
    chn->pDfxHandle = nullptr;
    return 0;
}

// The inner braces release g_lock before record() locks it again; without them the thread would
// lock a mutex it already holds. The pointer is stored rather than the text, because the test
// compares addresses.
uint32_t det_create(QV_IPC_HANDLE *chn, const char *path)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_paths.push_back(path);
    }
    return record("DetCreate", chn);
}

// Logs its path in the same way as det_create. A complete creation leaves four entries in g_paths,
// from Det, Qa, Mot and Rec in that order.
uint32_t qa_create(QV_IPC_HANDLE *chn, const char *path)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_paths.push_back(path);
    }
    return record("QaCreate", chn);
}

uint32_t rec_create(QV_IPC_HANDLE *chn, const char *path)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_paths.push_back(path);
    }
    return record("RecCreate", chn);
}

// Notes whether the record arrived with every word zero, then marks the first word. The mark is
// written even when a failure is injected, since record() decides the result last.
uint32_t get_thresh(ST_MOT_THRESHOLD *t)
{
    // Stays true only if no word is nonzero; one stray value anywhere in the array turns it false
    // for good.
    bool cleared = true;
    for (const QV_MOT_THRESH_WORD &w : t->astWord)
        cleared = cleared && w.iVal == 0;
    g_threshCleared = cleared;
    t->astWord[0].iVal = static_cast<int32_t>(kThreshMark);
    return record("GetThresh", nullptr);
}

// Keeps the first threshold word, which shows whether the record filled by get_thresh is the one
// that arrives here.
uint32_t mot_create(QV_IPC_HANDLE *chn, const ST_MOT_THRESHOLD *t, const char *path)
{
    g_threshSeen = static_cast<uint32_t>(t->astWord[0].iVal);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_paths.push_back(path);
    }
    return record("MotCreate", chn);
}

// These four delete stages return nothing and free nothing, because the matching create stages
// allocate nothing. Only their place in the call order counts.
void rec_delete(QV_IPC_HANDLE *chn) { (void)record("RecDelete", chn); }
void qa_delete(QV_IPC_HANDLE *chn) { (void)record("QaDelete", chn); }
void mot_delete(QV_IPC_HANDLE *chn) { (void)record("MotDelete", chn); }
void det_delete(QV_IPC_HANDLE *chn) { (void)record("DetDelete", chn); }

// Logs the frame before acting on an injected failure, so refused frames show up in g_det too. On
// failure the buffer is not released here: the library has to free it, and
// RefusedFramesConsumeNoIndex checks that it does.
uint32_t det_process(QV_IPC_HANDLE *chn, ST_DET_BUFFER *buf, uint32_t frameIndex)
{
    uint32_t ret = record("DetProcess", chn);
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The frame word must be read while the buffer is still claimed, that is before onDet or
        // the release below gives it away.
        g_det.push_back({buf, frameIndex, buf->stFrame.DL_Src.uiFrameInfo, buf->pstOutArgs});
    }
    if (ret != 0)
        return ret;
    // Three outcomes are possible: onDet takes the buffer over, or it is released at once, or with
    // keepBuffers it stays in use and the ring runs out after DetBufNum frames.
    if (g_cfg.onDet)
        g_cfg.onDet(buf);
    else if (!g_cfg.keepBuffers)
        QV_IPC_DetBufRelease(buf);
    return 0;
}

// Describes a complete ability from g_cfg. The numbers are mostly distinct, such as 6, 7, 8 and 10
// for the list sizes, so a value copied into the wrong channel field makes the creation test fail.
uint32_t test_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *p)
{
    (void)p;
    if (g_cfg.abilityRet != 0)
        return g_cfg.abilityRet;
    a->enableFlag = 0x123;
    a->iDetWidth = g_cfg.detW;
    a->iDetHeight = g_cfg.detH;
    a->uiDetCycle = 3;
    a->iMotMaxTrackNum = g_cfg.maxTrackDefault;
    a->DetBufNum = g_cfg.detBufNum;
    a->Det2MotNum = 6;
    a->Det2QaNum = 7;
    a->SpareNum = 8;
    a->Mot2RecNum = 10;
    a->uiHeapSize = 1000;
    a->uiCmbSize = 2000;
    a->stChannelMemCreateFxn = mem_create;
    a->stChannelMemReleaseFxn = mem_release;
    // The null in the second place is the process slot, which creation accepts as empty for Qa,
    // Mot and Rec. Det has a process function because frame submission calls it.
    a->stChannelQaFxnlist = {qa_create, nullptr, qa_delete};
    a->stChannelMotFxnlist = {mot_create, nullptr, get_thresh, mot_delete};
    a->stChannelRecFxnlist = {rec_create, nullptr, rec_delete};
    a->stChannelDetFxnlist = {det_create, det_process, det_delete};
    a->stChannelDfxFxnlist = {dfx_create, dfx_delete};
    // Has to come last, otherwise the assignments above would overwrite what the test changed.
    if (g_cfg.edit)
        g_cfg.edit(*a);
    return 0;
}

// Its address is what the tests need, to satisfy the callback check and to compare with the
// channel's pFun.
int32_t test_callback(void *, void *, uint32_t, void *)
{
    return 0;
}

// One shared array, because the tests check that the channel and the create stages receive this
// very pointer.
char g_modelDir[] = "/models/";

// Fields not set here stay 0. For iMaxTrackNum that means no limit of the caller's own, so the
// channel keeps the ability's value of 20; for the window and plate flags it means off.
ST_IPC_CREATE_PARAM create_param(uint32_t chType = kTestType)
{
    ST_IPC_CREATE_PARAM p = {};
    p.pcModePath = g_modelDir;
    p.iWidth = 1920;
    p.iHeight = 1080;
    p.enChannelType = chType;
    p.ModelType = 2;
    p.pFun = test_callback;
    return p;
}

// Image records point here whatever size they claim. The checks need a pointer that is not null; a
// stage that followed the claimed size would run past these 64 bytes.
uint8_t g_pixels[64];

// Makes a record that passes the type and address checks for any size given. The stride equals the
// width, so a width of 1000 also yields a stride of 1000; a test of the stride alone must change
// iWidthStep afterwards.
ST_DL_IMAGE image(int32_t w, int32_t h)
{
    ST_DL_IMAGE img = {};
    img.iWidth = w;
    img.iHeight = h;
    img.iWidthStep = w;
    img.iChannels = 1;
    img.iBits = 8;
    img.u64PhyAddr = 0x10000000u;
    img.eType = QV_IMAGE_TYPE_YUV420SP;
    img.pucImageData = g_pixels;
    return img;
}

// The default sizes match create_param() and TestCfg, so an unedited frame is accepted.
// DL_Src_Short stays zeroed, which channel type 0 takes as no second image.
ST_IPC_FRAME frame(int32_t srcW = 1920, int32_t srcH = 1080, int32_t detW = 640, int32_t detH = 384)
{
    ST_IPC_FRAME f = {};
    f.DL_Src = image(srcW, srcH);
    f.DL_Det = image(detW, detH);
    // A value no test expects as a frame index, so it is visible whether the library stamped its
    // copy and left the caller's record alone.
    f.DL_Src.uiFrameInfo = 0xDEAD;
    f.DL_Det.uiFrameInfo = 1;
    f.ROINum = 1;
    f.EnType = 4;
    // The user arguments become 100 to 109 and the capture id has eight different bytes, so a
    // truncated or shifted copy would not compare equal.
    for (uint32_t i = 0; i < 10; ++i)
        f.auiUserArg[i] = 100 + i;
    f.u64CaptureId = 0x1122334455667788ull;
    return f;
}

// Opens the library before each test and closes it afterwards, with test_ability registered for
// kTestType. Channels belong to the test: one that is not removed makes the closing Destroy fail,
// which reports the leak.
class Channel : public ::testing::Test
{
  protected:
    void SetUp() override { start(0); }

    // Clears what an earlier test left behind, then initialises the library from a configuration
    // text for the given run mode. A test wanting another mode must call stop() first, since
    // global_ is overwritten here.
    void start(int runMode)
    {
        g_cfg = TestCfg{};
        g_fail.clear();
        reset_calls();
        text_ = qvtest::init_xml(runMode);
        // A failed initialisation leaves this function at once, so no ability is registered.
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        register_on(kTestType);
    }

    // A null handle is skipped, so a test may close the library itself, and stop() may be followed
    // by start() or by TearDown.
    void stop()
    {
        if (global_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u) << "a channel was left open";
        }
    }

    void TearDown() override
    {
        stop();
        // The ability table outlives a test, and tests also take over types such as 7, 13 and 15.
        // Emptying it first and then registering the library's own abilities leaves no entry
        // pointing to test_ability.
        for (QV_IPC_GET_ABILITY_FXN &f : g_abilityTable)
            f = nullptr;
        QV_IPC_RegisterAbilities();
        // Also drops the stored lambdas, some of which hold references to locals of a test body
        // that has ended.
        g_cfg = TestCfg{};
    }

    void register_on(uint32_t chType) { QV_IPC_RegisterAbility(chType, test_ability, nullptr); }

    // A non-fatal check is used because a function with a return value cannot hold a fatal one.
    // Callers therefore test the result for null before using it.
    QV_IPC_HANDLE *create(const ST_IPC_CREATE_PARAM &p)
    {
        void *h = nullptr;
        EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), 0u);
        return static_cast<QV_IPC_HANDLE *>(h);
    }

    QV_IPC_HANDLE *create() { return create(create_param()); }

    // Delete clears only the local copy of the handle; the caller's own pointer is dangling from
    // here on and must not be used again.
    void remove(QV_IPC_HANDLE *chn)
    {
        void *h = chn;
        EXPECT_EQ(IQV_IPC_Delete(&h), 0u);
        EXPECT_EQ(h, nullptr);
    }

    QV_IPC_GLOBAL_HANDLE *global() { return static_cast<QV_IPC_GLOBAL_HANDLE *>(global_); }

    std::string text_;
    void *global_ = nullptr;
    int out_ = 0; // the caller's output record
};

using Strings = std::vector<std::string>;

// Also the source of the expected prefix in the rollback test, so adding a stage here changes both
// tests.
const Strings kCreateOrder = {"MemCreate", "DfxCreate", "DetCreate", "QaCreate",
                              "GetThresh", "MotCreate", "RecCreate"};

TEST_F(Channel, CreatesStagesInOrderAndFillsTheRecord)
{
    LogCapture cap(4);
    ST_IPC_CREATE_PARAM p = create_param();
    QV_IPC_HANDLE *chn = create(p);
    ASSERT_NE(chn, nullptr);
    EXPECT_EQ(calls(), kCreateOrder);
    // The null entry comes from GetThresh; every other stage must have been given the channel that
    // is finally returned.
    for (QV_IPC_HANDLE *c : g_stageChn)
        EXPECT_TRUE(c == chn || c == nullptr);
    EXPECT_TRUE(g_threshCleared) << "GetThresh gets a cleared record";
    EXPECT_EQ(g_threshSeen, kThreshMark) << "Mot create gets the filled record";
    for (const char *path : g_paths)
        EXPECT_EQ(path, g_modelDir);

    // A slot stores the channel's address as an integer, with 0 meaning free.
    EXPECT_EQ(global()->auiSlot[0].load(), reinterpret_cast<uintptr_t>(chn));
    EXPECT_EQ(chn->pstGlobalHandle, global());
    EXPECT_EQ(chn->uiChnIndex, 0u);
    EXPECT_EQ(chn->iSrcWidth, 1920);
    EXPECT_EQ(chn->iSrcHeight, 1080);
    EXPECT_EQ(chn->iDetWidth, 640);
    EXPECT_EQ(chn->iDetHeight, 384);
    EXPECT_EQ(chn->enChannelType, kTestType);
    EXPECT_EQ(chn->enableFlag, 0x123u);
    EXPECT_EQ(chn->ModelType, 2u);
    EXPECT_EQ(chn->pFun, test_callback);
    EXPECT_EQ(chn->pcModePath, g_modelDir);
    EXPECT_EQ(chn->iServiceFd, QV_MDL_GetServiceFd(global()->pMdlHandle));
    EXPECT_EQ(chn->uiFrameCnt, 0u);
    EXPECT_EQ(chn->uiDetCycleDefault, 3u);
    EXPECT_EQ(chn->uiDetCycle, 3u);
    EXPECT_EQ(chn->iMotWidth, 640);
    EXPECT_EQ(chn->iMotHeight, 512);
    // The limit in use and its default are equal here because the parameters ask for no limit.
    EXPECT_EQ(chn->iMotMaxTrackNum, 20);
    EXPECT_EQ(chn->iMotMaxTrackNumDefault, 20);
    EXPECT_EQ(chn->DetBufNum, 3);
    EXPECT_EQ(chn->Det2MotNum, 6);
    EXPECT_EQ(chn->Det2QaNum, 7);
    EXPECT_EQ(chn->SpareNum, 8);
    EXPECT_EQ(chn->Mot2RecNum, 10);
    EXPECT_EQ(chn->stArmMem.auiWord[0], 1000u);
    EXPECT_EQ(chn->stCmbMem.auiWord[0], 2000u);
    EXPECT_EQ(chn->bCfgApplied, 0u);
    // The comparison covers all four words, 16 bytes, and the log line expected further down shows
    // the same flags.
    const uint32_t cores[4] = {1, 1, 0, 0};
    EXPECT_EQ(memcmp(chn->auiCoreFlag, cores, sizeof cores), 0);
    EXPECT_EQ(chn->stAlgCfg.iMinFace, 17);
    EXPECT_EQ(chn->stAlgCfg.iMaxFace, 399);
    EXPECT_EQ(chn->stAlgCfg.stFaceRoi.uiPointNum, 4u);
    // The default face region spans the detection image, not the 1920 x 1080 source: its third
    // corner is at 640, 384.
    EXPECT_EQ(chn->stAlgCfg.stFaceRoi.astPoint[2].x, 640);
    EXPECT_EQ(chn->stAlgCfg.stFaceRoi.astPoint[2].y, 384);

    EXPECT_TRUE(LogCapture::has("Cpu_Config:[1][1][0][0]."));
    EXPECT_TRUE(LogCapture::has("enableFlag:0x123"));
    EXPECT_TRUE(LogCapture::has("Ch_Type:5,C:0,iMotMaxTrackNum:20,runMode:0,modelType:2 success"));
    remove(chn);
}

// A failing stage deletes itself, then every earlier stage, newest first.
TEST_F(Channel, RollsBackFromEveryStage)
{
    // One case per stage with the log line and the deletions expected after it. The order differs
    // from that of a normal delete: here Mot goes before Qa and Dfx before Mem, the exact reverse
    // of creation.
    struct {
        const char *stage;
        const char *line;
        Strings unwind;
    } cases[] = {
        {"MemCreate", "QV_JFR_Mem_Create Failed", {"MemRelease"}},
        {"DfxCreate", "QV_JFR_Dfx_Create Failed", {"DfxDelete", "MemRelease"}},
        {"DetCreate", "QV_JFR_Det_Create Failed", {"DetDelete", "DfxDelete", "MemRelease"}},
        {"QaCreate", "QV_JFR_Qa_Create Failed", {"QaDelete", "DetDelete", "DfxDelete", "MemRelease"}},
        {"MotCreate", "QV_JFR_Mot_Create Failed", {"MotDelete", "QaDelete", "DetDelete", "DfxDelete", "MemRelease"}},
        {"RecCreate", "QV_JFR_Rec_Create Failed",
         {"RecDelete", "MotDelete", "QaDelete", "DetDelete", "DfxDelete", "MemRelease"}},
    };
    // With a real diagnostics handle the unwinding has something to destroy in the later cases,
    // while in the first two it meets a null handle.
    g_cfg.realDfx = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stage);
        LogCapture cap(1);
        reset_calls();
        g_fail.clear();
        g_fail[c.stage] = 0xFA08E619u;
        // Starts as a value that is neither null nor a channel, so the null seen afterwards must
        // have been written by the failing call.
        void *h = reinterpret_cast<void *>(0x1);
        ST_IPC_CREATE_PARAM p = create_param();
        EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), 0xFA08E619u);
        EXPECT_EQ(h, nullptr);

        // The expected sequence is the creation order up to and including the failing stage, then
        // its unwinding. For DetCreate that gives MemCreate, DfxCreate, DetCreate, DetDelete,
        // DfxDelete, MemRelease.
        Strings want;
        for (const std::string &s : kCreateOrder) {
            want.push_back(s);
            if (s == c.stage)
                break;
        }
        want.insert(want.end(), c.unwind.begin(), c.unwind.end());
        EXPECT_EQ(calls(), want);
        // The log prints the code as a signed 32-bit number, so 0xFA08E619 appears as -100080103.
        const std::string line = std::string("Ch_Type:5,C:0,") + c.line + ", ret=" + std::to_string(int32_t(0xFA08E619u));
        EXPECT_TRUE(LogCapture::has(line)) << line;
        for (int i = 0; i < QV_IPC_MAX_CHANNEL; ++i)
            EXPECT_EQ(global()->auiSlot[i].load(), 0u);
    }
    // Without this the failure injected for RecCreate would also hit the creation below.
    g_fail.clear();
    // The slot is free again: the next channel takes index 0.
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    EXPECT_EQ(chn->uiChnIndex, 0u);
    remove(chn);
}

TEST_F(Channel, DeletesStagesInOrder)
{
    LogCapture cap(1);
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    reset_calls();
    remove(chn);
    // A normal delete is not the reverse of creation: Qa goes before Mot, and the diagnostics go
    // last, after the buffer memory.
    EXPECT_EQ(calls(), (Strings{"RecDelete", "QaDelete", "MotDelete", "DetDelete", "MemRelease", "DfxDelete"}));
    EXPECT_TRUE(LogCapture::has("Ch_Type:5,C:0 "));
    EXPECT_EQ(global()->auiSlot[0].load(), 0u);

    // Two different mistakes are told apart in the log: no place for a handle, and a place that
    // holds a null handle.
    void *none = nullptr;
    EXPECT_EQ(IQV_IPC_Delete(nullptr), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("QV_JFR_CheckDeletePara err ppHandle="));
    EXPECT_EQ(IQV_IPC_Delete(&none), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("QV_JFR_CheckDeletePara err *ppHandle="));
}

// Fills every slot, checks that one more creation is refused without side effects, then frees two
// slots to see which is taken first.
TEST_F(Channel, EightSlotsAndReuseOfTheLowestFree)
{
    LogCapture cap(1);
    std::vector<QV_IPC_HANDLE *> chns;
    for (uint32_t i = 0; i < QV_IPC_MAX_CHANNEL; ++i) {
        chns.push_back(create());
        ASSERT_NE(chns.back(), nullptr);
        EXPECT_EQ(chns.back()->uiChnIndex, i);
    }
    reset_calls();
    void *h = nullptr;
    ST_IPC_CREATE_PARAM p = create_param();
    EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), IQV_IPC_ERR_NO_RESOURCE);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(calls().empty()) << "no stage runs without a slot";
    EXPECT_TRUE(LogCapture::has("Ch_Type:5, 134217771, No available channel to used!"));

    // Slot 5 is freed before slot 2, yet the next channel must get 2. Reuse goes by the lowest
    // index and not by the order of freeing.
    remove(chns[5]);
    remove(chns[2]);
    QV_IPC_HANDLE *again = create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->uiChnIndex, 2u);
    chns[2] = again;
    chns[5] = create();
    ASSERT_NE(chns[5], nullptr);
    EXPECT_EQ(chns[5]->uiChnIndex, 5u);
    for (QV_IPC_HANDLE *c : chns)
        remove(c);
}

// A create in progress holds its slot.
TEST_F(Channel, ReservedSlotIsTaken)
{
    // Imitates a creation that another thread has begun but not finished, by writing the reserved
    // mark without any channel behind it.
    global()->auiSlot[0] = QV_IPC_SLOT_RESERVED;
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    EXPECT_EQ(chn->uiChnIndex, 1u);
    remove(chn);
    EXPECT_EQ(IQV_IPC_Destroy(&global_), IQV_IPC_ERR_BUSY);
    // No channel owns this mark, so the test has to take it back; otherwise the Destroy in
    // TearDown would be refused as busy.
    global()->auiSlot[0] = 0;
}

TEST_F(Channel, DestroyRefusedWhileAChannelLives)
{
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    // Kept to show that a refused Destroy leaves the caller's handle as it was, so the library
    // stays usable and can be closed later.
    void *g = global_;
    EXPECT_EQ(IQV_IPC_Destroy(&global_), IQV_IPC_ERR_BUSY);
    EXPECT_EQ(global_, g);
    remove(chn);
    EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
    EXPECT_EQ(global_, nullptr);
}

TEST_F(Channel, RefusesAMissingStage)
{
    using Edit = std::function<void(ST_IPC_ABILITY &)>;
    // Each case removes one function from an otherwise complete ability. Expected lines name the
    // list and not the member, which is why several cases share the same text.
    struct {
        const char *line;
        Edit edit;
    } cases[] = {
        {"stChannelMemCreateFxn is null", [](ST_IPC_ABILITY &a) { a.stChannelMemCreateFxn = nullptr; }},
        {"stChannelMemReleaseFxn is null", [](ST_IPC_ABILITY &a) { a.stChannelMemReleaseFxn = nullptr; }},
        {"stChannelDetFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelDetFxnlist.pfnCreate = nullptr; }},
        {"stChannelDetFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelDetFxnlist.pfnDelete = nullptr; }},
        {"stChannelMotFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelMotFxnlist.pfnCreate = nullptr; }},
        {"stChannelMotFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelMotFxnlist.pfnGetThresh = nullptr; }},
        {"stChannelMotFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelMotFxnlist.pfnDelete = nullptr; }},
        {"stChannelQaFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelQaFxnlist.pfnCreate = nullptr; }},
        {"stChannelQaFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelQaFxnlist.pfnDelete = nullptr; }},
        {"stChannelRecFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelRecFxnlist.pfnCreate = nullptr; }},
        {"stChannelRecFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelRecFxnlist.pfnDelete = nullptr; }},
        {"stChannelDfxFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelDfxFxnlist.pfnCreate = nullptr; }},
        {"stChannelDfxFxnlist is null", [](ST_IPC_ABILITY &a) { a.stChannelDfxFxnlist.pfnDelete = nullptr; }},
        // reported in the order of the checks
        {"stChannelMemReleaseFxn is null",
         [](ST_IPC_ABILITY &a) {
             // Two functions are missing but only the first one checked is reported, so the log
             // must name the memory release and not the diagnostics.
             a.stChannelMemReleaseFxn = nullptr;
             a.stChannelDfxFxnlist.pfnDelete = nullptr;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture cap(1);
        reset_calls();
        // Takes effect at the next creation, when test_ability fills its record and then applies
        // the edit.
        g_cfg.edit = c.edit;
        void *h = nullptr;
        ST_IPC_CREATE_PARAM p = create_param();
        EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), IQV_IPC_ERR_NO_RESOURCE);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(calls().empty());
        Strings lines = LogCapture::all();
        // Exactly two lines: one from the check that found the gap and one from its caller. A
        // check that went on after the first gap would add more.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos);
        EXPECT_NE(lines[1].find("QV_IPC_GetCallBack failed"), std::string::npos);
        EXPECT_EQ(global()->auiSlot[0].load(), 0u);
    }
    // The process slots of Qa, Mot and Rec may be empty.
    g_cfg.edit = nullptr;
    // The unedited ability already has null process slots for these three stages, so a plain
    // creation proves that they are optional.
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    remove(chn);
}

TEST_F(Channel, CreateArgumentsAndAbilityRefusal)
{
    LogCapture cap(1);
    ST_IPC_CREATE_PARAM p = create_param();
    void *h = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(IQV_IPC_Create(nullptr, &h, &p), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("IQV_IPC_Create pGlobalHandle is NULL."));
    EXPECT_EQ(IQV_IPC_Create(global_, &h, nullptr), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("IQV_IPC_Create pstCreateParm is NULL."));
    EXPECT_EQ(IQV_IPC_Create(global_, nullptr, &p), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("IQV_IPC_Create ppHandle is NULL."));

    LogCapture::clear();
    // This type is refused by the parameter check, before any ability is looked up, and the output
    // handle is still cleared.
    p.enChannelType = 20;
    EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), IQV_IPC_ERR_CHN_TYPE);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(LogCapture::has("Input para err:( enChannelType:20)"));
    EXPECT_TRUE(LogCapture::has("Parm err in IQV_IPC_Create. ret[134217767]"));

    // The ability's own error must come back unchanged, with no stage run and no slot kept.
    g_cfg.abilityRet = IQV_IPC_ERR_IMAGE_SIZE;
    p = create_param();
    EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), IQV_IPC_ERR_IMAGE_SIZE);
    EXPECT_TRUE(LogCapture::has("Parm err in QV_IPC_GetAbility. ret[134217770]"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(global()->auiSlot[0].load(), 0u);

    // Channel type 5 without its test ability is not served.
    g_abilityTable[kTestType] = nullptr;
    // The injected ability error is still set, but with an empty table entry test_ability is never
    // called. The error expected now comes from the lookup itself.
    LogCapture::clear();
    EXPECT_EQ(IQV_IPC_Create(global_, &h, &p), IQV_IPC_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("chType:5 not support"));
    EXPECT_TRUE(LogCapture::has("Parm err in QV_IPC_GetAbility. ret[134217744]"));
}

// Calls the parameter check directly, so no library handle, ability or channel is involved.
TEST(CreateParam, Checks)
{
    LogCapture cap(1);
    EXPECT_EQ(QV_JFR_CheckCreatePara(nullptr, nullptr), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("Input para err:(pstCreateParm="));

    ST_IPC_CREATE_PARAM p = create_param(0);
    p.pcModePath = nullptr;
    EXPECT_EQ(QV_JFR_CheckCreatePara(&p, p.pFun), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("Input para err:(pcModePath="));

    // The record keeps its pFun while null is passed as the second argument, so the refusals show
    // that the argument is what gets checked.
    for (uint32_t t = 0; t < IQV_IPC_CHANNEL_TYPE_NUM; ++t) {
        p = create_param(t);
        const bool optional = t == 7 || t == 12 || t == 13 || t == 15 || t == 17;
        EXPECT_EQ(QV_JFR_CheckCreatePara(&p, nullptr), optional ? 0u : IQV_IPC_ERR_NULL) << "chType " << t;
    }
    EXPECT_TRUE(LogCapture::has("Input para err:(pFun="));

    // Limits are tested on both sides of the edge: 30 passes and 31 fails in general, while type
    // 17 goes up to 100. Zero is valid and -1 is not. The two plate flags may each be set, but not
    // together.
    struct {
        uint32_t chType;
        uint32_t face, mfr, lpr, fullLpr;
        int32_t maxTrack;
        uint32_t want;
    } cases[] = {
        {1, 1, 1, 0, 0, 0, 0},
        {1, 2, 0, 0, 0, 0, IQV_IPC_ERR_CONFIG},
        {1, 0, 2, 0, 0, 0, IQV_IPC_ERR_CONFIG},
        {9, 2, 2, 0, 0, 0, 0}, // the window flags are checked for type 1 only
        {0, 0, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, 1, 0, 0},
        {0, 0, 0, 1, 1, 0, IQV_IPC_ERR_CONFIG},
        {0, 0, 0, 0, 0, 30, 0},
        {0, 0, 0, 0, 0, 31, IQV_IPC_ERR_CONFIG},
        {0, 0, 0, 0, 0, -1, IQV_IPC_ERR_CONFIG},
        {17, 0, 0, 0, 0, 100, 0},
        {17, 0, 0, 0, 0, 101, IQV_IPC_ERR_CONFIG},
        {17, 0, 0, 0, 0, -1, IQV_IPC_ERR_CONFIG},
        {18, 0, 0, 0, 0, 31, IQV_IPC_ERR_CONFIG},
    };
    for (const auto &c : cases) {
        p = create_param(c.chType);
        p.bVwdFaceFlag = c.face;
        p.bVwdMfrFlag = c.mfr;
        p.glbLPREnable = c.lpr;
        p.glbFullLPREnable = c.fullLpr;
        p.iMaxTrackNum = c.maxTrack;
        EXPECT_EQ(QV_JFR_CheckCreatePara(&p, p.pFun), c.want)
            << "chType " << c.chType << " flags " << c.face << c.mfr << c.lpr << c.fullLpr << " max " << c.maxTrack;
    }
    EXPECT_TRUE(LogCapture::has("Input para err:(VwdFaceFlag=2,VwdMfrFlag=0)"));
    EXPECT_TRUE(LogCapture::has("Input para err:(glbLPREnable=1,glbFullLPREnable=1)"));
    EXPECT_TRUE(LogCapture::has("Input para err:(iMaxTrackNum=101), channel 17"));
}

TEST_F(Channel, TrackLimitOutsideTraditionalMode)
{
    ST_IPC_CREATE_PARAM p = create_param();
    // The caller's 12 replaces the limit in use, while the ability's 20 is kept as the default
    // beside it.
    p.iMaxTrackNum = 12;
    QV_IPC_HANDLE *chn = create(p);
    ASSERT_NE(chn, nullptr);
    EXPECT_EQ(chn->iMotMaxTrackNum, 12);
    EXPECT_EQ(chn->iMotMaxTrackNumDefault, 20);
    remove(chn);
}

TEST_F(Channel, TraditionalModeKeepsTheAbilityTrackLimit)
{
    // SetUp has already opened the library in mode 0, so it has to be closed before being opened
    // again in mode 1.
    stop();
    start(1);
    LogCapture cap(1);
    ST_IPC_CREATE_PARAM p = create_param();
    p.iMaxTrackNum = 12;
    QV_IPC_HANDLE *chn = create(p);
    ASSERT_NE(chn, nullptr);
    // The requested 12 passes the parameter check but is then ignored in this mode, and the
    // ability's 20 stays in force.
    EXPECT_EQ(chn->iMotMaxTrackNum, 20);
    EXPECT_TRUE(LogCapture::has("iMotMaxTrackNum:20,runMode:1,"));
    remove(chn);
}

TEST_F(Channel, PictureQualityModes)
{
    // The fixture registers its ability for type 5 only, so type 13 has to be taken over here;
    // TearDown restores the table.
    register_on(13);
    // The reserve field picks the mode: 0 for faces, 1 for plates. Any other value, such as 2, is
    // logged as an error but does not stop creation; the channel then has neither mode set.
    struct {
        uint32_t reserve;
        uint32_t face, plate;
        bool error;
    } cases[] = {{0, 1, 0, false}, {1, 0, 1, false}, {2, 0, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reserve);
        LogCapture cap(1);
        ST_IPC_CREATE_PARAM p = create_param(13);
        // Type 13 is one of those that work without a callback.
        p.pFun = nullptr;
        p.reserve = c.reserve;
        QV_IPC_HANDLE *chn = create(p);
        ASSERT_NE(chn, nullptr);
        EXPECT_EQ(chn->bIqaFaceMode, c.face);
        EXPECT_EQ(chn->bIqaPlateMode, c.plate);
        EXPECT_EQ(LogCapture::has("input create param reserve error." + std::to_string(c.reserve) + "."), c.error);
        EXPECT_TRUE(LogCapture::has("iqa create face[0] plate[1] input mode:" + std::to_string(c.reserve) + "."));
        remove(chn);
    }
}

TEST_F(Channel, DebugInfoWritesTheChannelStatistics)
{
    g_cfg.realDfx = true;
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    ASSERT_NE(chn->pDfxHandle, nullptr);
    LogCapture cap(3);
    // The flag is an input: 0 keeps the statistics out of the log and 1 writes them. Both calls
    // succeed, and the flag is still 1 afterwards.
    uint32_t flag = 0;
    EXPECT_EQ(IQV_IPC_GetDebugInfo(chn, &flag), 0u);
    EXPECT_FALSE(LogCapture::has("############# DET #############"));
    flag = 1;
    EXPECT_EQ(IQV_IPC_GetDebugInfo(chn, &flag), 0u);
    EXPECT_TRUE(LogCapture::has("############# DET #############"));
    EXPECT_EQ(flag, 1u);
    remove(chn);
}

// ---- frame submission ----

TEST_F(Channel, AcceptedFrameIsCopiedStampedAndIndexed)
{
    LogCapture cap(4);
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    reset_calls();
    const ST_IPC_FRAME f = frame();
    ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u);
    ASSERT_EQ(g_det.size(), 1u);
    const DetCall &d = g_det[0];
    EXPECT_EQ(d.buf, chn->pstDetBufHead);
    EXPECT_EQ(d.frameIndex, 0u);
    EXPECT_EQ(d.frameWord, 0u) << "the copy's frame word is the frame index";
    EXPECT_EQ(d.outArgs, &out_);
    // Byte for byte but the frame word.
    const size_t word = offsetof(ST_IPC_FRAME, DL_Src.uiFrameInfo);
    const size_t rest = word + sizeof f.DL_Src.uiFrameInfo;
    const char *copy = reinterpret_cast<const char *>(&d.buf->stFrame);
    const char *orig = reinterpret_cast<const char *>(&f);
    EXPECT_EQ(memcmp(copy, orig, word), 0);
    EXPECT_EQ(memcmp(copy + rest, orig + rest, sizeof f - rest), 0);
    EXPECT_EQ(f.DL_Src.uiFrameInfo, 0xDEADu) << "the caller's record is untouched";
    EXPECT_NE(d.buf->uiArriveTime, 0u);
    // The stage released the buffer during the call, so it must be free by now; the library must
    // not mark it as used again after the stage returns.
    EXPECT_EQ(d.buf->bInUse.load(), 0u);
    EXPECT_EQ(chn->uiFrameCnt, 1u);
    EXPECT_TRUE(LogCapture::has("Ch_Type:5,C:0,F:0,uiDetCycle:3 time["));

    // Every buffer is free again, so the walk takes the first one each time.
    ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u);
    EXPECT_EQ(g_det[1].buf, chn->pstDetBufHead);
    EXPECT_EQ(g_det[1].frameIndex, 1u);
    EXPECT_EQ(g_det[1].frameWord, 1u);
    remove(chn);
}

TEST_F(Channel, ProcessNullArguments)
{
    LogCapture cap(1);
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    const ST_IPC_FRAME f = frame();
    EXPECT_EQ(IQV_IPC_Process(nullptr, &f, &out_), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pChannelHandle is null"));
    EXPECT_EQ(IQV_IPC_Process(chn, nullptr, &out_), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstImage is null"));
    EXPECT_EQ(IQV_IPC_Process(chn, &f, nullptr), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pstOutArgs is null"));
    // The check function guards against null pointers itself as well, with wording that differs
    // from the messages of IQV_IPC_Process.
    EXPECT_EQ(QV_JFR_CheckProcessPara(nullptr, &f), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("Input para err:(pHandle="));
    EXPECT_EQ(QV_JFR_CheckProcessPara(chn, nullptr), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("Input para err:(pstImage="));
    // None of the refused calls above may advance the frame counter.
    EXPECT_EQ(chn->uiFrameCnt, 0u);
    remove(chn);
}

// A channel record for the frame check alone.
QV_IPC_HANDLE *check_channel(uint32_t chType, uint32_t modelType = 0)
{
    // A single static record, cleared and refilled on every call. The returned pointer is always
    // the same, so a second call overwrites what the first one set up.
    static QV_IPC_HANDLE chn;
    memset(static_cast<void *>(&chn), 0, sizeof chn);
    chn.enChannelType = chType;
    chn.ModelType = modelType;
    chn.iSrcWidth = 1920;
    chn.iSrcHeight = 1080;
    chn.iDetWidth = 640;
    chn.iDetHeight = 384;
    return &chn;
}

using FrameEdit = std::function<void(ST_IPC_FRAME &)>;

// One change to a valid frame, with the result expected from the check and optionally a piece of
// the log line.
struct FrameCase {
    const char *name;
    FrameEdit edit;
    uint32_t want;
    const char *line; // null: no line expected
};

// Every case starts from a fresh valid frame and a fresh log, so cases do not affect each other.
// An accepted frame must also leave the log empty.
void run_cases(uint32_t chType, uint32_t modelType, const std::vector<FrameCase> &cases)
{
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(std::string("chType ") + std::to_string(chType) + " model " + std::to_string(modelType) + ": " +
                     c.name);
        LogCapture cap(1);
        ST_IPC_FRAME f = frame();
        c.edit(f);
        EXPECT_EQ(QV_JFR_CheckProcessPara(check_channel(chType, modelType), &f), c.want);
        if (c.line != nullptr) {
            EXPECT_TRUE(LogCapture::has(c.line)) << c.line;
        }
        if (c.want == 0) {
            EXPECT_TRUE(LogCapture::all().empty());
        }
    }
}

TEST(FrameCheck, VideoFrames)
{
    // Sizes are compared with the channel's exactly, so even one pixel is refused. Cases with two
    // faults fix the order of the checks: size, then type, then addresses.
    const std::vector<FrameCase> cases = {
        {"valid", [](ST_IPC_FRAME &) {}, 0, nullptr},
        {"detector width one off", [](ST_IPC_FRAME &f) { f.DL_Det.iWidth = 641; }, IQV_IPC_ERR_IMAGE_SIZE,
         "Input para err:(srcW=1920,srcH=1080)(detW=641,detH=384) alg:(srcW=1920,srcH=1080)(detW=640,detH=384)"},
        {"detector height", [](ST_IPC_FRAME &f) { f.DL_Det.iHeight = 383; }, IQV_IPC_ERR_IMAGE_SIZE, nullptr},
        {"source width", [](ST_IPC_FRAME &f) { f.DL_Src.iWidth = 1280; }, IQV_IPC_ERR_IMAGE_SIZE, nullptr},
        {"source height", [](ST_IPC_FRAME &f) { f.DL_Src.iHeight = 720; }, IQV_IPC_ERR_IMAGE_SIZE, nullptr},
        {"source type", [](ST_IPC_FRAME &f) { f.DL_Src.eType = 3; }, IQV_IPC_ERR_IMAGE_TYPE,
         "Input para err:(SrcType=3,DetType=2)"},
        {"detector type", [](ST_IPC_FRAME &f) { f.DL_Det.eType = 0; }, IQV_IPC_ERR_IMAGE_TYPE,
         "Input para err:(SrcType=2,DetType=0)"},
        {"size before type",
         [](ST_IPC_FRAME &f) {
             // Both the size and the type are wrong; the size error must win.
             f.DL_Det.iWidth = 1;
             f.DL_Src.eType = 3;
         },
         IQV_IPC_ERR_IMAGE_SIZE, nullptr},
        {"source data", [](ST_IPC_FRAME &f) { f.DL_Src.pucImageData = nullptr; }, IQV_IPC_ERR_NULL,
         "Input para err:(SrcAddr="},
        {"source physical", [](ST_IPC_FRAME &f) { f.DL_Src.u64PhyAddr = 0; }, IQV_IPC_ERR_NULL, nullptr},
        {"detector data", [](ST_IPC_FRAME &f) { f.DL_Det.pucImageData = nullptr; }, IQV_IPC_ERR_NULL, ",DetAddr="},
        {"detector physical", [](ST_IPC_FRAME &f) { f.DL_Det.u64PhyAddr = 0; }, IQV_IPC_ERR_NULL, nullptr},
        {"type before address",
         [](ST_IPC_FRAME &f) {
             // Here the type is wrong and the pixels are missing, and the type error must win.
             f.DL_Det.eType = 1;
             f.DL_Src.pucImageData = nullptr;
         },
         IQV_IPC_ERR_IMAGE_TYPE, nullptr},
        {"regions are not limited", [](ST_IPC_FRAME &f) { f.ROINum = 11; }, 0, nullptr},
        {"second image is not checked", [](ST_IPC_FRAME &f) { f.DL_Src_Short = image(1, 1); }, 0, nullptr},
    };
    // These are the types without rules of their own. Type 0, the still pictures 3 and 13, and the
    // traffic types 7, 8 and 15 have separate tests.
    for (uint32_t t : {1u, 2u, 4u, 5u, 6u, 9u, 10u, 11u, 12u, 14u, 16u, 17u, 18u, 19u})
        run_cases(t, 0, cases);
}

TEST(FrameCheck, SecondImageOfChannelTypeZero)
{
    const std::vector<FrameCase> cases = {
        {"none", [](ST_IPC_FRAME &) {}, 0, nullptr},
        {"same size", [](ST_IPC_FRAME &f) { f.DL_Src_Short = image(1920, 1080); }, 0, nullptr},
        {"not given: data pointer null",
         [](ST_IPC_FRAME &f) {
             // The pixel pointer decides whether a second image exists. Without it the wrong 16 x
             // 16 size is not even looked at.
             f.DL_Src_Short = image(16, 16);
             f.DL_Src_Short.pucImageData = nullptr;
         },
         0, nullptr},
        {"other size", [](ST_IPC_FRAME &f) { f.DL_Src_Short = image(1920, 1088); }, IQV_IPC_ERR_IMAGE_SIZE,
         "Input para err:(srcW=1920,srcH=1088)"},
        {"type",
         [](ST_IPC_FRAME &f) {
             f.DL_Src_Short = image(1920, 1080);
             f.DL_Src_Short.eType = 6;
         },
         IQV_IPC_ERR_IMAGE_TYPE, "Input para err:(SrcType=6)"},
        {"physical",
         [](ST_IPC_FRAME &f) {
             f.DL_Src_Short = image(1920, 1080);
             f.DL_Src_Short.u64PhyAddr = 0;
         },
         IQV_IPC_ERR_NULL, "Input para err:(SrcAddr="},
        {"source checked first",
         [](ST_IPC_FRAME &f) {
             // Both images are wrong, and the error and the log line must be those of the main
             // source.
             f.DL_Src_Short = image(1, 1);
             f.DL_Src.eType = 1;
         },
         IQV_IPC_ERR_IMAGE_TYPE, "Input para err:(SrcType=1,DetType=2)"},
    };
    run_cases(0, 0, cases);
}

// Still pictures take any size their stages can scale; an image without
// memory or without pixels is refused as for the other channel types.
TEST(FrameCheck, StillPictures)
{
    // The order differs from video frames: type first, then size, then addresses. Width and stride
    // must be multiples of 16, so 1008 (63 x 16) passes while 1000 and 1928 each leave a remainder
    // of 8. The height is free. A width of -16 is a multiple of 16 too, so alignment alone would
    // not refuse it.
    const std::vector<FrameCase> cases = {
        {"any aligned size, detection image ignored",
         [](ST_IPC_FRAME &f) {
             f.DL_Src = image(1008, 37);
             f.DL_Det = ST_DL_IMAGE{};
         },
         0, nullptr},
        {"width 1000", [](ST_IPC_FRAME &f) { f.DL_Src = image(1000, 600); }, IQV_IPC_ERR_IMAGE_SIZE,
         "Input para err:srcW=1000,srcH=600,stride=1000 must 16 align"},
        {"stride", [](ST_IPC_FRAME &f) { f.DL_Src.iWidthStep = 1928; }, IQV_IPC_ERR_IMAGE_SIZE, "stride=1928"},
        {"type", [](ST_IPC_FRAME &f) { f.DL_Src.eType = 7; }, IQV_IPC_ERR_IMAGE_TYPE,
         "Input para err:(SrcType=7,DetType=2)"},
        {"type first",
         [](ST_IPC_FRAME &f) {
             // Both faults are present, since 1000 is not a multiple of 16; the type must be
             // reported.
             f.DL_Src.eType = 7;
             f.DL_Src.iWidth = 1000;
         },
         IQV_IPC_ERR_IMAGE_TYPE, nullptr},
        {"null data", [](ST_IPC_FRAME &f) { f.DL_Src.pucImageData = nullptr; }, IQV_IPC_ERR_NULL,
         "Input para err:(SrcAddr="},
        {"physical address 0", [](ST_IPC_FRAME &f) { f.DL_Src.u64PhyAddr = 0; }, IQV_IPC_ERR_NULL,
         "Input para err:(SrcAddr="},
        {"width 0", [](ST_IPC_FRAME &f) { f.DL_Src = image(0, 1080); }, IQV_IPC_ERR_IMAGE_SIZE,
         "Input para err:(srcW=0,srcH=1080)"},
        {"height 0", [](ST_IPC_FRAME &f) { f.DL_Src = image(1920, 0); }, IQV_IPC_ERR_IMAGE_SIZE,
         "Input para err:(srcW=1920,srcH=0)"},
        {"negative width", [](ST_IPC_FRAME &f) { f.DL_Src.iWidth = -16; }, IQV_IPC_ERR_IMAGE_SIZE, nullptr},
        {"empty record", [](ST_IPC_FRAME &f) { f.DL_Src = image(0, 0); f.DL_Src.pucImageData = nullptr; },
         IQV_IPC_ERR_IMAGE_SIZE, nullptr},
    };
    run_cases(3, 0, cases);
    run_cases(13, 0, cases);
}

TEST(FrameCheck, TrafficPictures)
{
    // Traffic pictures add a limit of 10 regions, checked before anything else about the images,
    // and otherwise follow the rules for both source and detection image.
    const std::vector<FrameCase> regions = {
        {"10 regions", [](ST_IPC_FRAME &f) { f.ROINum = 10; }, 0, nullptr},
        {"11 regions", [](ST_IPC_FRAME &f) { f.ROINum = 11; }, IQV_IPC_ERR_VALUE, "ROINum 11, max is 10"},
        {"regions before sizes",
         [](ST_IPC_FRAME &f) {
             f.ROINum = 11;
             f.DL_Src.iWidth = 1;
         },
         IQV_IPC_ERR_VALUE, nullptr},
        {"detector checked", [](ST_IPC_FRAME &f) { f.DL_Det.iWidth = 1; }, IQV_IPC_ERR_IMAGE_SIZE, nullptr},
        {"detector address checked", [](ST_IPC_FRAME &f) { f.DL_Det.u64PhyAddr = 0; }, IQV_IPC_ERR_NULL, nullptr},
    };
    // Type 7 has to be run with a model type other than 5 here. Types 8 and 15 keep checking the
    // detection image even with model type 5.
    run_cases(7, 0, regions);
    run_cases(8, 5, regions);
    run_cases(15, 5, regions);

    // Channel type 7 in source-only mode checks the source alone.
    const std::vector<FrameCase> sourceOnly = {
        {"detector ignored", [](ST_IPC_FRAME &f) { f.DL_Det = ST_DL_IMAGE{}; }, 0, nullptr},
        {"11 regions", [](ST_IPC_FRAME &f) { f.ROINum = 11; }, IQV_IPC_ERR_VALUE, nullptr},
        {"source size", [](ST_IPC_FRAME &f) { f.DL_Src.iHeight = 1088; }, IQV_IPC_ERR_IMAGE_SIZE,
         "Input para err:(srcW=1920,srcH=1088) alg:(srcW=1920,srcH=1080)"},
        {"source type", [](ST_IPC_FRAME &f) { f.DL_Src.eType = 0; }, IQV_IPC_ERR_IMAGE_TYPE,
         "Input para err:(SrcType=0)"},
        {"source data", [](ST_IPC_FRAME &f) { f.DL_Src.pucImageData = nullptr; }, IQV_IPC_ERR_NULL,
         "Input para err:(SrcAddr="},
        {"source physical", [](ST_IPC_FRAME &f) { f.DL_Src.u64PhyAddr = 0; }, IQV_IPC_ERR_NULL, nullptr},
    };
    // The same empty detection image that would fail for type 8 is accepted here, but the region
    // limit and the exact source size still apply.
    run_cases(7, 5, sourceOnly);
}

TEST_F(Channel, RefusedFramesConsumeNoIndex)
{
    LogCapture cap(2);
    // Needed for the last check: real diagnostics watch the frame indices and would log a gap.
    g_cfg.realDfx = true;
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    reset_calls();
    const ST_IPC_FRAME good = frame();
    ST_IPC_FRAME bad = frame();
    // One line more than the channel's 384.
    bad.DL_Det.iHeight = 385;

    EXPECT_EQ(IQV_IPC_Process(chn, &good, &out_), 0u);
    EXPECT_EQ(IQV_IPC_Process(chn, &bad, &out_), IQV_IPC_ERR_IMAGE_SIZE);
    // This message prints the code in hexadecimal: 800002a is the 134217770 that the creation
    // messages show in decimal.
    EXPECT_TRUE(LogCapture::has("Para err in IQV_IPC_Process, ret[800002a]."));
    EXPECT_EQ(IQV_IPC_Process(chn, &good, &out_), 0u);
    // The frame passes the checks and gets a buffer, but the stage refuses it. The log shows
    // 0x8000011 in decimal as 134217745.
    g_fail["DetProcess"] = 0x8000011u;
    EXPECT_EQ(IQV_IPC_Process(chn, &good, &out_), 0x8000011u);
    EXPECT_TRUE(LogCapture::has("Ch_Type:5,C:0,F:2,QV_Det_Process ERR 134217745"));
    EXPECT_EQ(chn->pstDetBufHead->bInUse.load(), 0u) << "a refused frame leaves its buffer free";
    g_fail.clear();
    EXPECT_EQ(IQV_IPC_Process(chn, &good, &out_), 0u);

    std::vector<uint32_t> indices;
    for (const DetCall &d : g_det)
        indices.push_back(d.frameIndex);
    // The wrong-sized frame never reaches the stage. Index 2 appears twice because the stage
    // refused it once and the next good frame took it again.
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2}));
    EXPECT_EQ(chn->uiFrameCnt, 3u);
    EXPECT_FALSE(LogCapture::has("maybe lost")) << "the diagnostics see no gap";
    remove(chn);
}

TEST_F(Channel, NoFreeDetectionBuffer)
{
    LogCapture cap(1);
    // Two buffers that nobody frees, so the third frame is the first to find the ring full.
    g_cfg.detBufNum = 2;
    g_cfg.keepBuffers = true;
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    const ST_IPC_FRAME f = frame();
    ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u);
    ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u);
    ASSERT_EQ(g_det.size(), 2u);
    EXPECT_EQ(g_det[0].buf, chn->pstDetBufHead);
    EXPECT_EQ(g_det[1].buf, chn->pstDetBufHead->pstNext);

    EXPECT_EQ(IQV_IPC_Process(chn, &f, &out_), IQV_IPC_ERR_NO_DET_BUF);
    // F:2 is the index the frame would have had; as the frame is refused, the counter stays at 2.
    EXPECT_TRUE(LogCapture::has("Ch_Type:5,C:0,F:2,Err: pQV_DetBGR buffer full"));
    EXPECT_EQ(g_det.size(), 2u) << "the Det stage is not called";
    EXPECT_EQ(chn->uiFrameCnt, 2u);

    // Freeing the second buffer lets the next frame take it with the same index.
    ST_DET_BUFFER *second = g_det[1].buf;
    // The head is still in use, so the search has to step past it to find this one.
    QV_IPC_DetBufRelease(second);
    ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u);
    EXPECT_EQ(g_det[2].buf, second);
    EXPECT_EQ(g_det[2].frameIndex, 2u);
    // One buffer per accepted frame may still be marked in use; mem_release frees the ring by
    // count and does not look at the marks.
    remove(chn);
}

TEST_F(Channel, NoDetectionBuffersAtAll)
{
    LogCapture cap(1);
    // The head pointer stays null with no buffers, so submission has to cope with a missing ring
    // and report it like a full one.
    g_cfg.detBufNum = 0;
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    const ST_IPC_FRAME f = frame();
    EXPECT_EQ(IQV_IPC_Process(chn, &f, &out_), IQV_IPC_ERR_NO_DET_BUF);
    EXPECT_TRUE(g_det.empty());
    remove(chn);
}

// The copy refuses a frame that overlaps the buffer it would go into.
TEST_F(Channel, FailedCopyLeavesTheBufferFree)
{
    // With a single buffer the next frame can only go into the buffer used before, which is what
    // makes the overlap below certain.
    g_cfg.detBufNum = 1;
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    const ST_IPC_FRAME f = frame();
    ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u);
    ST_DET_BUFFER *buf = g_det[0].buf;
    // Source and destination are the same record. The refusal must undo the claim and keep the
    // counter, as the checks below confirm.
    EXPECT_EQ(IQV_IPC_Process(chn, &buf->stFrame, &out_), IQV_IPC_ERR_FRAME_COPY);
    EXPECT_EQ(buf->bInUse.load(), 0u);
    EXPECT_EQ(g_det.size(), 1u);
    EXPECT_EQ(chn->uiFrameCnt, 1u);
    ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u);
    EXPECT_EQ(g_det[1].frameIndex, 1u);
    remove(chn);
}

// Traffic pictures get a cleared buffer of their own for every frame.
TEST_F(Channel, TrafficPicturesNeverUseTheRing)
{
    for (uint32_t chType : {7u, 15u}) {
        SCOPED_TRACE(chType);
        register_on(chType);
        reset_calls();
        // With an empty ring, a frame that took the usual path would be refused, so every success
        // shows that another buffer was used.
        g_cfg.detBufNum = 0;
        g_cfg.keepBuffers = true;
        // Checks that the buffer arrives cleared and then dirties a work word. If the next frame
        // got this buffer without clearing, its check would fail. The callback releases nothing,
        // and all three frames must still be accepted.
        g_cfg.onDet = [](ST_DET_BUFFER *b) {
            bool cleared = b->pstNext == nullptr && b->uiSpare == 0 && b->detSubYUV.pucImageData == nullptr;
            for (uint32_t w : b->auiAbilityWork)
                cleared = cleared && w == 0;
            EXPECT_TRUE(cleared);
            b->auiAbilityWork[0] = 0xFFFFFFFFu;
        };
        QV_IPC_HANDLE *chn = create(create_param(chType));
        ASSERT_NE(chn, nullptr);
        const ST_IPC_FRAME f = frame();
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_EQ(IQV_IPC_Process(chn, &f, &out_), 0u) << i;
        ASSERT_EQ(g_det.size(), 3u);
        EXPECT_EQ(g_det[2].frameIndex, 2u);
        EXPECT_EQ(g_det[2].outArgs, &out_);
        remove(chn);
        g_cfg.onDet = nullptr;
    }
}

// Buffers freed by another thread: the claim sees the thread's last access
// to a buffer before the next frame is copied into it.
TEST_F(Channel, BuffersFreedByAStageThread)
{
    // A first-in, first-out queue from the submitting thread to the worker. The lock covers the
    // queue and the stop flag.
    struct Handoff {
        std::mutex lock;
        std::condition_variable cv;
        std::deque<ST_DET_BUFFER *> queue;
        bool stop = false;
    } h;
    // Written by the worker alone and read by the test only after the join, so it needs no lock.
    std::vector<uint32_t> seen; // frame words the thread read, in order
    std::thread worker([&] {
        for (;;) {
            ST_DET_BUFFER *b = nullptr;
            {
                std::unique_lock<std::mutex> g(h.lock);
                // The condition is tested under the lock, which handles both spurious wake-ups and
                // buffers queued before the wait began.
                h.cv.wait(g, [&] { return h.stop || !h.queue.empty(); });
                // An empty queue at this point means stop was set. Queued buffers are handled
                // first, so no frame is dropped at the end.
                if (h.queue.empty())
                    return;
                b = h.queue.front();
                h.queue.pop_front();
            }
            // Must come before the release: from then on the submitting thread may copy the next
            // frame into this buffer.
            seen.push_back(b->stFrame.DL_Src.uiFrameInfo);
            // A plain write just before the release. It is correct only if claiming the buffer
            // again is ordered after it, which is the guarantee under test.
            b->auiAbilityWork[0] = b->stFrame.DL_Src.uiFrameInfo;
            QV_IPC_DetBufRelease(b);
        }
    });
    // Two buffers for 200 frames force constant reuse across the threads.
    g_cfg.detBufNum = 2;
    // Runs on the submitting thread, inside IQV_IPC_Process, and passes the buffer on while it is
    // still marked in use; the worker does the release.
    g_cfg.onDet = [&](ST_DET_BUFFER *b) {
        {
            std::lock_guard<std::mutex> g(h.lock);
            h.queue.push_back(b);
        }
        h.cv.notify_one();
    };
    QV_IPC_HANDLE *chn = create();
    ASSERT_NE(chn, nullptr);
    const ST_IPC_FRAME f = frame();
    const uint32_t kFrames = 200;
    uint32_t refused = 0;
    // Counts accepted frames only. A refused frame is submitted again and, as refusals use no
    // index, gets the same one.
    for (uint32_t accepted = 0; accepted < kFrames;) {
        uint32_t ret = IQV_IPC_Process(chn, &f, &out_);
        if (ret == 0) {
            ++accepted;
        } else {
            // A full ring is the one refusal expected here; any other code ends the test.
            ASSERT_EQ(ret, IQV_IPC_ERR_NO_DET_BUF);
            ++refused;
            std::this_thread::yield(); // until the thread frees a buffer
        }
    }
    {
        // Setting the flag under the lock keeps the worker from missing it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> g(h.lock);
        h.stop = true;
    }
    h.cv.notify_one();
    // After the join every buffer has been released, so the results can be read and the channel
    // removed without the worker touching it.
    worker.join();
    ASSERT_EQ(seen.size(), kFrames);
    // The words must run from 0 to 199 without a gap or repeat. A frame copied into a buffer
    // before the worker had finished with it would show up as a wrong value here.
    for (uint32_t i = 0; i < kFrames; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(chn->uiFrameCnt, kFrames);
    remove(chn);
}

} // namespace
