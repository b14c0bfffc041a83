// Two window analysers on two threads share one model service; each sees
// only its own vehicles and models.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plat_test.h"
#include "vwd_script.h"

using namespace vwdtest;

namespace
{

// Runs two vehicle-window analysers at once, each on its own thread with its own frame, and checks
// that neither returns the other's results. Models are written and handles created on the main
// thread; the threads then only process and log mismatches, and the main thread judges the logs
// after joining both.
constexpr int32_t kW = 1280;
constexpr int32_t kH = 720;

class VwdThreadTest : public rectest::RecTest
{
  protected:
    void Release() override
    {
        // The handles are destroyed here and not in the test body, so an assertion that ends the
        // test early still releases those already created.
        for (QV_VWD_HANDLE *h : handles_)
            EXPECT_EQ(QV_REC_VwdDestory(h), 0u);
        handles_.clear();
    }
    std::vector<QV_VWD_HANDLE *> handles_;
};

TEST_F(VwdThreadTest, TwoAnalysersOnTwoThreads)
{
    // Inputs and expected outputs of one thread. The face box holds corners at twice the window's
    // scale, so the first side expects 500 + 200 / 2 = 600 for x and (244 - 200) / 2 = 22 for the
    // width.
    struct Side {
        ST_IVS_RECT veh, win;
        VfdBox face;
        ST_IVS_RECT faceRect;   // the face in the window (2:1)
        uint32_t belt;          // VPF belt class
        ST_IVS_RECT personRect; // the person made from the face, normalised
        Models m;
        QV_VWD_HANDLE *h = nullptr;
    } sides[2] = {
        {{400, 200, 512, 400},
         {500, 260, 256, 128},
         {200, 100, 244, 154, 0.85, 1},
         {600, 310, 22, 27},
         2,
         {580, 304, 64, 68},
         {},
         nullptr},
        {{100, 100, 400, 300},
         {140, 120, 256, 128},
         {300, 40, 344, 94, 0.75, 1},
         {290, 140, 22, 27},
         0,
         {268, 132, 64, 68},
         {},
         nullptr},
    };
    // Both sides write into the same directory, so the second takes another prefix.
    std::string prefix = "a";
    for (Side &s : sides) {
        Script sc;
        sc.win = {WinEntries(WinBox(s.veh, s.win))};
        sc.mfr = {{Hit(8, s.belt, 0.9)}};
        sc.vfd = {VfdFrame({s.face})};
        sc.vpf = {{Hit(0, s.belt, 0.8), Hit(1, 1, 0.7), Hit(2, 1, 0.6)}};
        s.m = WriteModels(dir_, sc, prefix);
        prefix = "b";
        const ST_VWD_CREATE_PARAM p = Param(QV_VWD_MASK_ALL, svc(), s.m);
        ASSERT_EQ(QV_REC_VwdCreate(&s.h, &p), 0u);
        handles_.push_back(s.h);
    }
    constexpr int kRounds = 12;
    auto run = [&](const Side &s, std::vector<std::string> *faults) {
        rectest::ColumnFrame f(kW, kH);
        const ST_VWD_INPUT in = Input(f, s.veh, QV_VWD_MASK_ALL);
        // Maps a belt class to the reported value: class 2 gives 1 and class 0 gives -1, so
        // swapped results would show.
        const int32_t value[3] = {-1, 0, 1};
        for (int i = 0; i < kRounds; ++i) {
            ST_VWD_RESULT r;
            const uint32_t ret = QV_REC_VwdProcess(s.h, &in, &r);
            if (ret != 0 || !(r.stWinRect == s.win) || r.uiNum != 1 || !(r.astFaceRect[0] == s.faceRect) ||
                !(r.astPedRect[0] == s.personRect) || r.astVpf[0].iBelt != value[s.belt] ||
                r.astMfr[0].iValue != value[s.belt])
                faults->push_back("round " + std::to_string(i) + ": ret " + std::to_string(ret) + " num " +
                                  std::to_string(r.uiNum));
        }
    };
    std::vector<std::string> faults[2];
    std::thread a(run, std::cref(sides[0]), &faults[0]);
    std::thread b(run, std::cref(sides[1]), &faults[1]);
    a.join();
    b.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // The message is evaluated only when the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(faults[k].empty()) << faults[k].front();
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(sides[k].m.vfdKey), static_cast<uint32_t>(kRounds));
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(sides[k].m.vpfKey), static_cast<uint32_t>(kRounds));
    }
}

} // namespace
