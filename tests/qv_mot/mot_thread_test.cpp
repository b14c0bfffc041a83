// Sets that clear every tracklet, from a second thread, while frames run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "qv_mot.h"
#include "qv_ivs_limiter.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_tbd.h"

namespace
{

// The main thread feeds 300 frames into one handle while a second thread sends SET and GET
// commands to it. Nothing fixes how the two interleave, so the checks are ones that hold for any
// order: return codes of 0 and an upper bound on the tracklets left at the end.
TEST(MotThreads, ClearAllDuringFrames)
{
    ST_MOT_SYS_PARAM sys;
    memset(&sys, 0, sizeof sys);
    ST_MOT_IN_ARGS a;
    memset(&a, 0, sizeof a);
    a.iMaxTrackTgtNum = 20;
    a.ftCarAndVanThreshold = 0.5f;
    a.iVehicleMinWidth = 100;
    a.ftLocalReidMatchRate = 0.6f;
    a.ftGlobalReidMatchRate = 0.5f;
    ST_MOTHANDLE *h = nullptr;
    ASSERT_EQ(IQV_MOT_Create(&h, &sys, &a), 0u);
    ST_MOT_IN_ARGS set = a;
    ASSERT_EQ(IQV_MOT_Control(h, &set, QV_MOT_CMD_SET), 0u);

    auto in = std::make_unique<ST_MOT_INPUT>();
    memset(in.get(), 0, sizeof *in);
    std::vector<uint8_t> pixels(64);
    in->pucImageData = pixels.data();
    in->BatchSize = 1;
    in->bDetected = 1;
    in->iImageWidth = 1920;
    in->iImageHeight = 1080;
    in->uiDetNum = 3;
    // The boxes span columns 0-120, 150-270 and 300-420, so they do not overlap, and they stay the
    // same from frame to frame.
    for (int k = 0; k < 3; ++k) {
        ST_IPC_BOX &b = in->astDetResBox[k].stMain;
        b.left = 150 * k;
        b.top = 100;
        b.right = 150 * k + 120;
        b.bottom = 200;
        b.uiClass = 1;
        b.score = 0.9f;
    }
    auto out = std::make_unique<ST_MOT_OUTPUT>();
    // Atomic because the main thread writes it while the control thread reads it.
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int k = 0; k < 200 && !done.load(); ++k) {
            ST_MOT_IN_ARGS s = a;
            // Odd rounds ask for the clear and even ones do not, so at most 100 of the 200
            // settings carry the flag.
            s.bClearTrackList = k % 2;
            EXPECT_EQ(IQV_MOT_Control(h, &s, QV_MOT_CMD_SET), 0u);
            ST_MOT_IN_ARGS g;
            EXPECT_EQ(IQV_MOT_Control(h, &g, QV_MOT_CMD_GET), 0u);
        }
    });
    for (uint32_t f = 1; f <= 300; ++f) {
        in->uiFrameIndex = f;
        ASSERT_EQ(IQV_MOT_Process(h, in.get(), out.get(), 0), 0u);
    }
    done.store(true);
    // The thread uses h, a and done by reference, so it must end before the tracker's lists are
    // read and the handle is deleted.
    control.join();
    const ST_TBD_TRACKERHANDLE *t = h->pIVSHandle->pstTBDHandle->pstTracker;
    // The bound is iMaxTrackTgtNum over both lists together; the exact count depends on when the
    // last clear fell.
    EXPECT_LE(t->TrackletList.stArray.u32Count + t->TempTrackletList.stArray.u32Count, 20u);
    EXPECT_EQ(IQV_MOT_Delete(h), 0u);
}

// Two behaviour-scene trackers on two threads: their person checks log
// through the same process-wide limiter.
TEST(MotThreads, BehaviourTrackersShareTheLimiter)
{
    ST_MOT_SYS_PARAM sys;
    memset(&sys, 0, sizeof sys);
    ST_MOT_IN_ARGS a;
    memset(&a, 0, sizeof a);
    a.enSceneType = 11;
    a.iMaxTrackTgtNum = 10;
    a.ftHumanThreshold = 0.5f;
    a.ftHumanMatchingThreshold = 0.3f;
    a.iHumanMinWidth = 6;
    a.iHumanCreateMinWidth = 9;
    a.iAssociationCntThreshold = 2;
    a.ftLocalReidMatchRate = 0.6f;
    a.ftGlobalReidMatchRate = 0.5f;
    a.stRoiArea.uiPointNum = 4;
    const ST_IVS_POINT roi[4] = {{0, 0}, {639, 0}, {639, 511}, {0, 511}};
    memcpy(a.stRoiArea.astPoint, roi, sizeof roi);
    ST_MOTHANDLE *h[2] = {};
    for (ST_MOTHANDLE *&m : h) {
        ASSERT_EQ(IQV_MOT_Create(&m, &sys, &a), 0u);
        ST_MOT_IN_ARGS set = a;
        ASSERT_EQ(IQV_MOT_Control(m, &set, QV_MOT_CMD_SET), 0u);
    }
    std::vector<uint8_t> pixels(64);
    // Each thread writes its own element, so no lock is needed, and the counts are read after the
    // joins.
    int bad[2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value, since the loop changes it while earlier threads may still run.
        threads.emplace_back([&, t] {
            auto in = std::make_unique<ST_MOT_INPUT>();
            memset(in.get(), 0, sizeof *in);
            auto out = std::make_unique<ST_MOT_OUTPUT>();
            in->pucImageData = pixels.data();
            in->BatchSize = 1;
            in->bDetected = 1;
            in->iImageWidth = 1920;
            in->iImageHeight = 1080;
            in->uiDetNum = 2;
            for (uint32_t f = 1; f <= 120; ++f) {
                for (int k = 0; k < 2; ++k) {
                    ST_IPC_BOX &b = in->astDetResBox[k].stMain;
                    // Both boxes move right by 2 pixels a frame and stay 200 apart: the first goes
                    // from column 42 in frame 1 to 280 in frame 120.
                    b.left = 40 + 200 * k + 2 * static_cast<int32_t>(f);
                    b.top = 100;
                    b.right = b.left + 40;
                    b.bottom = 260;
                    b.uiClass = 11;
                    b.score = 0.9f;
                }
                in->uiFrameIndex = f;
                if (IQV_MOT_Process(h[t], in.get(), out.get(), 0) != 0)
                    ++bad[t];
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(bad[0], 0);
    EXPECT_EQ(bad[1], 0);
    // Read after the joins. Without this check the test could pass with the shared limiter never
    // used.
    EXPECT_NE(QV_BEH_LogFlowLast(QV_BEH_LOG_CHN_MOT_B), 0) << "the validations reached the limiter";
    for (ST_MOTHANDLE *m : h)
        EXPECT_EQ(IQV_MOT_Delete(m), 0u);
}

} // namespace
