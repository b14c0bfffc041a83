// Engine stand-in under several threads: the gate, the engine lock, reset.
#include <atomic>
#include <thread>

#include "zapu_fixture.h"

namespace {

using namespace zt;
using hwk::Gen;

// The generator cycles through five output frames whose single value is 0, 1, 2, 3, 4, so the
// output of a pass tells how many passes its cursor has made: the sixth reads 0 again.
File Counter(const char *name)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeU8, 4, 1, 1, name).Dst(hwk::kTypeS32, 1, 1, 1, "frame",
                                                     Gen::Dense(hwk::kSelCycle, {{0}, {1}, {2}, {3}, {4}}));
    return b.Build();
}

TEST_F(Engine, GateHoldsEachPassUntilReleased)
{
    Model m(Counter("gated"));
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 1);
    p.FillDst(0xEE);
    // The gate has to be closed before the thread starts, or the first pass could run unheld.
    PLAT_TEST_ZapuGate(m.key, 1);
    std::atomic<int> done{0};
    std::thread t([&] {
        EXPECT_EQ(p.Run(), KE_SUCCESS);
        done = 1;
        EXPECT_EQ(p.Run(), KE_SUCCESS);
        done = 2;
    });
    // Arrivals are counted from the start: 1 waits for the first pass here, and 2 below waits for
    // the second.
    ASSERT_EQ(PLAT_TEST_ZapuWaitGate(m.key, 1, 10000), 0);
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key), 0u) << "held before it runs";
    PLAT_TEST_ZapuRelease(m.key, 1);
    ASSERT_EQ(PLAT_TEST_ZapuWaitGate(m.key, 2, 10000), 0);
    // The thread stores 1 before its second Run, so once that pass is at the gate the value is
    // certain.
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(p.Out(0, 0, 0, 0, 0), 0) << "the first pass has written frame 0";
    // Opening the gate must come before the join, as the thread is still held in its second pass.
    PLAT_TEST_ZapuGate(m.key, 0); // lets the second through
    t.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(p.Out(0, 0, 0, 0, 0), 1);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key), 2u);
    EXPECT_EQ(PLAT_TEST_ZapuWaitGate(m.key, 3, 1), -1) << "no third pass reached the gate";
}

TEST_F(Engine, AHeldPassHoldsTheEngineForOtherModels)
{
    Model a(Counter("a"));
    Model b(Counter("b"));
    ASSERT_EQ(a.rc, KE_SUCCESS);
    ASSERT_EQ(b.rc, KE_SUCCESS);
    ASSERT_NE(a.key, b.key);
    Pass pa(a, 0, 1);
    Pass pb(b, 0, 1);
    PLAT_TEST_ZapuGate(a.key, 1);
    std::thread ta([&] { EXPECT_EQ(pa.Run(), KE_SUCCESS); });
    // Model a must hold the engine before tb starts; otherwise b could run first.
    ASSERT_EQ(PLAT_TEST_ZapuWaitGate(a.key, 1, 10000), 0);
    std::atomic<bool> bDone{false};
    std::thread tb([&] {
        EXPECT_EQ(pb.Run(), KE_SUCCESS);
        bDone = true;
    });
    // b's pass cannot have run while a's is held: the engine runs one pass at a time.
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(b.key), 0u);
    // Both joins depend on this release, since tb waits behind the held pass.
    PLAT_TEST_ZapuRelease(a.key, 1);
    ta.join();
    tb.join();
    EXPECT_TRUE(bDone.load());
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(b.key), 1u);
}

TEST_F(Engine, ResetReleasesAHeldPass)
{
    Model m(Counter("reset"));
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 1);
    PLAT_TEST_ZapuGate(m.key, 1);
    std::thread t([&] { EXPECT_EQ(p.Run(), KE_SUCCESS); });
    ASSERT_EQ(PLAT_TEST_ZapuWaitGate(m.key, 1, 10000), 0);
    // Without the release by the reset, the join would hang; the freed pass still has to return
    // success.
    PLAT_TEST_ZapuReset();
    t.join();
}

TEST_F(Engine, ConcurrentPassesKeepTheirOwnCursors)
{
    Model m(Counter("shared"));
    ASSERT_EQ(m.rc, KE_SUCCESS);
    constexpr int kThreads = 4;
    constexpr int kRuns = 25;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&m] {
            Pass p(m, 0, 1); // blobs of its own, as an inference handle has
            for (int r = 0; r < kRuns; ++r) {
                ASSERT_EQ(p.Run(), KE_SUCCESS);
                // Run 7 of a thread must give 2 however the threads interleave, which a cursor
                // shared through the model would break.
                ASSERT_EQ(p.Out(0, 0, 0, 0, 0), r % 5);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key), static_cast<uint32_t>(kThreads * kRuns));
}

} // namespace
