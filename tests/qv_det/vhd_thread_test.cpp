// YOLO detector against the model-service worker: a pass past the time-out,
// and two detectors sharing one model from two threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "det_test_util.h"
#include "plat_test.h"
#include "qv_det_vhd.h"

using dettest::kOne;
using dettest::Obj;

namespace {

// Runs a detector on frames whose tag selects one of two scripted model outputs, and tells the
// outputs apart by the left edge of the single box each one decodes to. One test holds a pass
// beyond its time-out and then sends a frame with the other tag. The other test runs two detectors
// on one model file from two threads, so a result handed to the wrong caller shows up as a wrong
// edge.
constexpr uint32_t kSrcW = 64;
constexpr uint32_t kSrcH = 32;

// Mode 8 with 4 x 4 grids; tag 0 lights cell (1, 1) of blob 3, tag 1 cell (2, 3).
hwk::Builder TwoFrames()
{
    dettest::Layout l{kSrcW, kSrcH, 1, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 8, 10};
    // The two frames differ only in the lit cell, so the box position alone identifies the tag.
    return dettest::Model(l, {{Obj(3, 0, 1, 1, kOne, {{0, kOne}})}, {Obj(3, 0, 2, 3, kOne, {{0, kOne}})}});
}

// Left edge of the box of each tag on a 640 x 384 frame: anchor (11, 10).
int32_t LeftOf(uint32_t tag)
{
    // Four columns over 640 pixels give 160 per cell: column 1 centres at 1.5 * 160 = 240, column
    // 3 at 3.5 * 160 = 560. Subtracting half the anchor width, 5.5, and dropping the fraction
    // gives 234 and 554.
    return tag == 0 ? 234 : 554; // centres 240 and 560
}

uint32_t Detect(QV_DET_VHD_HANDLE *d, uint32_t tag, ST_DET_VHD_RESULT *out)
{
    dettest::TagImage img(kSrcW, kSrcH, tag);
    const ST_DL_IMAGE im = img.image();
    return QV_DET_VhdProcess(d, &im, 1, out);
}

TEST(VhdThreads, PassPastTheTimeOutThenTheNextFrameDecodes)
{
    PLAT_TEST_ZapuReset();
    dettest::ModelDir dir;
    uint32_t key = 0;
    const std::string path = dir.Write(TwoFrames(), "exkg.wk", &key);
    {
        dettest::Service svc;
        ST_DET_VHD_PARAM p = dettest::Param(svc.get(), QV_DET_MODE_SINGLE_CAR, 640, 384, path);
        QV_DET_VHD_HANDLE *d = nullptr;
        ASSERT_EQ(QV_DET_VhdCreate(&d, &p), 0u);

        // The gate must be set before the call, or the pass could finish in time.
        PLAT_TEST_ZapuGate(key, 1);
        ST_DET_VHD_RESULT held = {};
        EXPECT_EQ(Detect(d, 0, &held), static_cast<uint32_t>(ETIMEDOUT));
        EXPECT_EQ(PLAT_TEST_ZapuWaitGate(key, 1, 10000), 0);
        EXPECT_EQ(held.stCarResult.u32ObjNum, 0u);
        PLAT_TEST_ZapuGate(key, 0);

        ST_DET_VHD_RESULT r = {};
        // Tag 1 differs from the timed-out frame, so a stale result would give 234 instead of 554.
        ASSERT_EQ(Detect(d, 1, &r), 0u);
        ASSERT_EQ(r.stCarResult.u32ObjNum, 1u);
        EXPECT_EQ(r.stCarResult.astObj[0].left, LeftOf(1)) << "the frame's own result, not the late one";
        // Checked again because the late pass must not write to a result whose call has already
        // returned.
        EXPECT_EQ(held.stCarResult.u32ObjNum, 0u);
        EXPECT_EQ(QV_DET_VhdDestory(d), 0u);
    }
    PLAT_TEST_ZapuReset();
}

TEST(VhdThreads, TwoDetectorsShareOneModel)
{
    PLAT_TEST_ZapuReset();
    dettest::ModelDir dir;
    const std::string path = dir.Write(TwoFrames(), "exkg.wk");
    {
        dettest::Service svc(1);
        QV_DET_VHD_HANDLE *d[2] = {};
        for (QV_DET_VHD_HANDLE *&h : d) {
            ST_DET_VHD_PARAM p = dettest::Param(svc.get(), QV_DET_MODE_SINGLE_CAR, 640, 384, path);
            ASSERT_EQ(QV_DET_VhdCreate(&h, &p), 0u);
        }
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 1u);
        std::vector<std::thread> threads;
        // Each thread writes only its own slot, and the slots are read after the joins, so no lock
        // is needed.
        int bad[2] = {};
        for (uint32_t t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                for (uint32_t k = 0; k < 20; ++k) {
                    // In the same round the threads use opposite tags: thread 0 runs 0, 1, 0 while
                    // thread 1 runs 1, 0, 1.
                    const uint32_t tag = (t + k) % 2;
                    ST_DET_VHD_RESULT r = {};
                    if (Detect(d[t], tag, &r) != 0 || r.stCarResult.u32ObjNum != 1 ||
                        r.stCarResult.astObj[0].left != LeftOf(tag))
                        ++bad[t];
                }
            });
        }
        for (std::thread &th : threads)
            th.join();
        EXPECT_EQ(bad[0], 0);
        EXPECT_EQ(bad[1], 0);
        for (QV_DET_VHD_HANDLE *h : d)
            EXPECT_EQ(QV_DET_VhdDestory(h), 0u);
    }
    // Checked after both handles are destroyed and the service has left its scope.
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
}

} // namespace
