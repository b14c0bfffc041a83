// Pieces of the ISS channel tests: a result recorder, a still scripted
// detector and a channel fixture on the exported interface.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "det_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "plat_test.h"
#include "qv_ipc_chn.h"

namespace isstest
{

// Captures what a channel delivers, so that tests can wait for results by count and inspect them
// later. The fixture starts the global instance and publishes its recorder through g_rec; create()
// then registers Recorder::fxn, which copies each record into seen under the lock and wakes the
// waiters. Teardown runs in reverse and compares the live model and block counts once the channel
// is gone.
const auto kWait = std::chrono::seconds(30); // fail-safe only

// fxn fills this by position, so the order of the members matters. objNum keeps the reported count
// even where objs was cut at the array limit.
struct Seen {
    uint32_t kind;
    uint32_t tp;
    void *out;
    uint32_t objNum;
    std::vector<ST_IPC_RESULT_OBJ> objs;
    uint8_t *img = nullptr;      // the record's image word
    std::string thread;          // name of the delivering thread
    std::vector<uint8_t *> held; // frames the record asks the caller to keep
};

struct Recorder {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Seen> seen;

    static int32_t fxn(void *, void *out, uint32_t kind, void *rec);
    bool wait_for(size_t n)
    {
        // The condition is tested under the lock before sleeping, so results that arrived earlier
        // count. n is a total since the start, not a number of new results; a timeout gives false.
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kWait, [&] { return seen.size() >= n; });
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    }
    // Returns a copy because a later push_back may move the elements; an index past the end
    // throws.
    Seen at(size_t i)
    {
        std::lock_guard<std::mutex> g(lock);
        return seen.at(i);
    }
};

// The callback is a static function without access to the fixture, so it finds the recorder here.
// Only one can be active, and it must be set before a channel delivers.
inline Recorder *g_rec = nullptr;

inline int32_t Recorder::fxn(void *, void *out, uint32_t kind, void *rec)
{
    const ST_IPC_RESULT *r = static_cast<const ST_IPC_RESULT *>(rec);
    Seen s{kind, r->tp, out, r->ObjNum, {}, r->pucImageData, {}, {}};
    // Linux thread names take at most 16 bytes with the terminator, so 32 is ample; on failure the
    // name stays empty.
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0)
        s.thread = name;
    for (uint32_t i = 0; i < r->ObjNum && i < QV_IPC_RESULT_MAX_OBJ; ++i)
        s.objs.push_back(r->astObj[i]);
    for (uint32_t i = 0; i < r->uiBuffFrameNum && i < QV_IPC_RESULT_MAX_BUF_FRAME; ++i)
        s.held.push_back(r->astBuffFrame[i].pucImageData);
    {
        // The record is copied before the lock is taken, which keeps the locked part short.
        std::lock_guard<std::mutex> g(g_rec->lock);
        g_rec->seen.push_back(s);
    }
    g_rec->cv.notify_all();
    return 0;
}

// The value is inserted unescaped, which is what allows one elem() to be nested in another.
inline std::string elem(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// A channel configuration text with the given sections.
inline std::string alg_text(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iss_alg_config>\n" + body + "\n</iss_alg_config>\n";
}

// A vehicle and a person that stand still: tracked, never reported.
hwk::Builder still_model()
{
    const dettest::Layout l{960, 512, 1, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 6, 16};
    return dettest::Model(
        l, {{dettest::Obj(0, 0, 1, 1, 3277, {{0, 3072}}), dettest::Obj(1, 1, 2, 3, 3000, {{5, 3072}})}});
}

class IssChannel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        // Baselines are taken after the init, so they include what the global instance holds;
        // teardown must therefore compare before destroying it.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        g_rec = &rec_;
        path_ = dir_.Path("");
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        }
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        // Cleared last, as a callback during the delete or destroy would still need it.
        g_rec = nullptr;
    }
    uint32_t create()
    {
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = 1920;
        p.iHeight = 1080;
        // Read at call time, so a derived fixture can choose another type beforehand.
        p.enChannelType = type_;
        p.pFun = Recorder::fxn;
        return IQV_IPC_Create(global_, &h_, &p);
    }
    QV_IPC_HANDLE *chn()
    {
        return static_cast<QV_IPC_HANDLE *>(h_);
    }
    uint32_t feed(int *out)
    {
        ST_IPC_FRAME fr = {};
        fr.DL_Src = src_.image();
        fr.DL_Det = det_.image();
        return IQV_IPC_Process(h_, &fr, out);
    }

    uint32_t type_ = 9;
    std::string text_;
    void *global_ = nullptr;
    void *h_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    dettest::ModelDir dir_;
    std::string path_;
    Recorder rec_;
    mdltest::Yuv src_{1920, 1080, 1920, true};
    dettest::TagImage det_{960, 512, 0};
};

} // namespace isstest
