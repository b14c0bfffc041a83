// Two vehicle type recognisers on two threads share one model service; each
// gets the results of its own crops and models.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plat_test.h"
#include "qv_rec_vtr.h"
#include "rec_fixture.h"
#include "vtr_models.h"

using vtrtest::Scores;
using vtrtest::Set;

namespace
{

// Runs two recognisers at once against one model service and checks that neither receives the
// other's answers. The main thread writes both model sets, creates both handles and builds both
// inputs before a thread starts. Each thread then drives its own handle and collects faults in its
// own vector, which is read only after the joins.
class VtrThreadTest : public vtrtest::VtrTest
{
};

TEST_F(VtrThreadTest, TwoRecognisersOnTwoThreads)
{
    struct Side {
        int32_t base; // brandType of crop t is base + t
        uint32_t vtrKey = 0;
        uint32_t svrKey = 0;
        QV_VTR_HANDLE *h = nullptr;
        ST_VTR_INPUT in = {};
    } sides[2] = {{1}, {6}};
    for (int k = 0; k < 2; ++k) {
        Side &s = sides[k];
        std::vector<Scores> vtr, svr;
        for (int32_t t = 0; t < 3; ++t) {
            std::vector<int32_t> brand(12, 0);
            // Side 0 peaks at brands 1, 2 and 3, side 1 at 6, 7 and 8, so a swapped answer shows
            // as a wrong index.
            brand[s.base + t] = 1000 + t;
            vtr.push_back(Set({{0, brand}, {8, {0, 0, 0, 3500}}}));
            std::vector<int32_t> head0(5, 0);
            head0[k + 1] = 3000;
            svr.push_back(Set({{0, head0}}));
        }
        Write(vtr, svr, k == 0 ? "a" : "b");
        // The fixture holds one pair of keys, so each side copies its own before the next Write.
        s.vtrKey = vtrKey_;
        s.svrKey = svrKey_;
        s.h = Create(QV_VTR_MASK_VTR | QV_VTR_MASK_SVR);
        ASSERT_NE(s.h, nullptr);
        s.in = Input({0, 1, 2});
    }
    constexpr int kRounds = 12;
    auto run = [&](int k, std::vector<std::string> *faults) {
        const Side &s = sides[k];
        for (int i = 0; i < kRounds; ++i) {
            ST_VTR_RESULT res;
            const uint32_t ret = QV_REC_VtrProcess(s.h, &s.in, &res);
            // ret is tested first, so the uninitialised res is read only after success.
            bool ok = ret == 0 && res.uiVtrNum == 3 && res.stSvrResult.astSvr[0].iIndex == k + 1;
            for (int32_t t = 0; ok && t < 3; ++t)
                ok = res.astVtrResult[t].brandType.iIndex == s.base + t &&
                     res.astVtrResult[t].head_tail.iIndex == 3;
            if (!ok)
                faults->push_back("round " + std::to_string(i) + ": ret " + std::to_string(ret));
        }
    };
    std::vector<std::string> faults[2];
    std::thread a(run, 0, &faults[0]);
    std::thread b(run, 1, &faults[1]);
    a.join();
    b.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(faults[k].empty()) << faults[k].front();
        // Three crops a round still give one pass a round: they travel as one batch.
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(sides[k].vtrKey), static_cast<uint32_t>(kRounds));
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(sides[k].svrKey), static_cast<uint32_t>(kRounds));
    }
}

} // namespace
