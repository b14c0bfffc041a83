// Detectors against the model-service worker: passes past the time-out,
// direct passes in the calling thread, and detectors sharing one service
// from two threads.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "det_test_util.h"
#include "plat_test.h"
#include "qv_det_face.h"
#include "qv_det_vhd.h"

using dettest::kOne;
using dettest::Obj;

namespace {

// Runs detectors on scripted models while passes are held, slowed or issued from two threads, and
// checks that each call gets its own frame's result. In the VhdThreads tests the frame's tag picks
// the scripted output, so the left edge of a box tells which frame it came from. Each test writes
// its models first, then opens an inner scope for the service; handles are destroyed before that
// scope ends, and the engine is reset or its models counted after it.
constexpr uint32_t kSrcW = 64;
constexpr uint32_t kSrcH = 32;

// Mode 8 with 4 x 4 grids; tag 0 lights cell (1, 1) of blob 3, tag 1 cell (2, 3).
hwk::Builder TwoFrames()
{
    // 8 anchors of 10 planes make 80 channels per blob: four box values, objectness and five
    // classes, of which class 0 is lit. Blobs 0 to 2 stay dark, so a frame gives one box.
    dettest::Layout l{kSrcW, kSrcH, 1, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 8, 10};
    return dettest::Model(l, {{Obj(3, 0, 1, 1, kOne, {{0, kOne}})}, {Obj(3, 0, 2, 3, kOne, {{0, kOne}})}});
}

// Left edge of the box of each tag on a 640 x 384 frame: anchor (11, 10).
int32_t LeftOf(uint32_t tag)
{
    // A cell is 640 / 4 = 160 pixels wide, so the middle of column 1 is 1.5 * 160 = 240. Half the
    // anchor width is 5.5, and the edges 234.5 and 554.5 are cut to whole pixels.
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

        // The gate is closed before the call, so the pass cannot finish and the call has to return
        // by its time-out. The wait below confirms that the pass did reach the gate.
        PLAT_TEST_ZapuGate(key, 1);
        ST_DET_VHD_RESULT held = {};
        EXPECT_EQ(Detect(d, 0, &held), static_cast<uint32_t>(ETIMEDOUT));
        EXPECT_EQ(PLAT_TEST_ZapuWaitGate(key, 1, 10000), 0);
        EXPECT_EQ(held.stCarResult.u32ObjNum, 0u);
        PLAT_TEST_ZapuGate(key, 0);

        // Tag 1 puts the box at 554, while the late pass of tag 0 would give 234, so a mixed-up
        // result shows in the left edge.
        ST_DET_VHD_RESULT r = {};
        ASSERT_EQ(Detect(d, 1, &r), 0u);
        ASSERT_EQ(r.stCarResult.u32ObjNum, 1u);
        EXPECT_EQ(r.stCarResult.astObj[0].left, LeftOf(1)) << "the frame's own result, not the late one";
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
        int bad[2] = {};
        for (uint32_t t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                for (uint32_t k = 0; k < 20; ++k) {
                    // The threads start on opposite tags and alternate, so at equal k they ask for
                    // different frames. A result handed to the wrong thread can then be told by
                    // its left edge.
                    const uint32_t tag = (t + k) % 2;
                    ST_DET_VHD_RESULT r = {};
                    if (Detect(d[t], tag, &r) != 0 || r.stCarResult.u32ObjNum != 1 ||
                        r.stCarResult.astObj[0].left != LeftOf(tag))
                        ++bad[t];
                }
            });
        }
        // Joining comes before the counters are read and the handles destroyed, since the threads
        // use both by reference. Each thread writes only its own counter, which needs no lock.
        for (std::thread &th : threads)
            th.join();
        EXPECT_EQ(bad[0], 0);
        EXPECT_EQ(bad[1], 0);
        for (QV_DET_VHD_HANDLE *h : d)
            EXPECT_EQ(QV_DET_VhdDestory(h), 0u);
    }
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
}

// Face detector models: mode 3 lights a face at cell (1, 1) of blob 2, mode 5
// a face at cell (2, 2).
hwk::Builder FaceModel(uint32_t mode)
{
    // A picture anchor has 6 planes (four box values, objectness, one class), a video anchor 8,
    // with three classes. The face is therefore class 0 in the picture model and class 1 in the
    // video model.
    const bool pic = mode == QV_DET_FACE_MODE_PIC;
    dettest::Layout l{kSrcW, kSrcH, 1, {{4, 4}, {4, 4}, {4, 4}}, 0, pic ? 6u : 8u};
    l.blobAnchors = pic ? std::vector<uint32_t>{3, 4, 3} : std::vector<uint32_t>{8, 8, 11};
    return dettest::Model(l, {{pic ? Obj(2, 2, 2, 2, kOne, {{0, kOne}}) : Obj(2, 2, 1, 1, kOne, {{1, kOne}})}});
}

QV_DET_FACE_HANDLE *CreateFace(QV_MDL_HANDLE svc, uint32_t mode, const std::string &path)
{
    ST_DET_FACE_PARAM p;
    memset(&p, 0, sizeof p);
    p.u32Width = mode == QV_DET_FACE_MODE_PIC ? 448 : 1280;
    p.u32Height = mode == QV_DET_FACE_MODE_PIC ? 448 : 704;
    p.u32BatchSize = 1;
    p.u32Mode = mode;
    p.pMdlHandle = svc;
    snprintf(p.acModelPath, sizeof p.acModelPath, "%s", path.c_str());
    QV_DET_FACE_HANDLE *d = nullptr;
    // EXPECT does not end the test, so a failed create comes back as null and the callers check
    // the pointer.
    EXPECT_EQ(QV_DET_FaceCreate(&d, &p), 0u);
    return d;
}

uint32_t DetectFace(QV_DET_FACE_HANDLE *d, ST_DET_FACE_RESULT *out)
{
    dettest::TagImage img(kSrcW, kSrcH, 0);
    const ST_DL_IMAGE im = img.image();
    // Callers pass an uninitialised result; clearing it here gives the count of 0 after a time-out
    // its meaning.
    memset(out, 0, sizeof *out);
    return QV_DET_FaceProcess(d, &im, 1, out);
}

struct PassThreads {
    std::mutex m;
    std::vector<std::thread::id> ids;
};

void RecordThread(void *user, const PLAT_ZAPU_PASS_S *)
{
    PassThreads *t = static_cast<PassThreads *>(user);
    std::lock_guard<std::mutex> g(t->m);
    t->ids.push_back(std::this_thread::get_id());
}

// Passes of 200 ms: the queued video pass times out after 120 ms, the
// picture pass runs to its end in the calling thread.
TEST(FaceThreads, SlowPasses)
{
    PLAT_TEST_ZapuReset();
    dettest::ModelDir dir;
    uint32_t videoKey = 0;
    uint32_t picKey = 0;
    const std::string video = dir.Write(FaceModel(QV_DET_FACE_MODE_VIDEO), "etw.wk", &videoKey);
    const std::string pic = dir.Write(FaceModel(QV_DET_FACE_MODE_PIC), "eti.wk", &picKey);
    {
        dettest::Service svc;
        QV_DET_FACE_HANDLE *v = CreateFace(svc.get(), QV_DET_FACE_MODE_VIDEO, video);
        QV_DET_FACE_HANDLE *p = CreateFace(svc.get(), QV_DET_FACE_MODE_PIC, pic);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(p, nullptr);
        PassThreads seen;
        // Only the picture model is observed, so the late video pass adds no id and exactly one
        // entry is expected.
        PLAT_TEST_ZapuObserve(picKey, RecordThread, &seen);
        PLAT_TEST_ZapuDelay(videoKey, 200000);
        PLAT_TEST_ZapuDelay(picKey, 200000);

        ST_DET_FACE_RESULT r;
        EXPECT_EQ(DetectFace(v, &r), static_cast<uint32_t>(ETIMEDOUT));
        EXPECT_EQ(r.stFaceList.u32ObjNum, 0u);
        ASSERT_EQ(DetectFace(p, &r), 0u);
        EXPECT_EQ(r.stFaceList.u32ObjNum, 1u);
        {
            std::lock_guard<std::mutex> g(seen.m);
            ASSERT_EQ(seen.ids.size(), 1u);
            EXPECT_EQ(seen.ids[0], std::this_thread::get_id());
        }
        // The observer was given a pointer to seen, so it is removed before seen goes out of
        // scope.
        PLAT_TEST_ZapuObserve(picKey, nullptr, nullptr);
        EXPECT_EQ(QV_DET_FaceDestory(v), 0u);
        EXPECT_EQ(QV_DET_FaceDestory(p), 0u);
    }
    PLAT_TEST_ZapuReset();
}

TEST(FaceThreads, PictureAndVideoHandlesOnTwoThreads)
{
    PLAT_TEST_ZapuReset();
    dettest::ModelDir dir;
    const std::string video = dir.Write(FaceModel(QV_DET_FACE_MODE_VIDEO), "etw.wk");
    const std::string pic = dir.Write(FaceModel(QV_DET_FACE_MODE_PIC), "eti.wk");
    {
        dettest::Service svc;
        QV_DET_FACE_HANDLE *d[2] = {CreateFace(svc.get(), QV_DET_FACE_MODE_VIDEO, video),
                                    CreateFace(svc.get(), QV_DET_FACE_MODE_PIC, pic)};
        ASSERT_NE(d[0], nullptr);
        ASSERT_NE(d[1], nullptr);
        // Face boxes: cell (1, 1) of a 4 x 4 grid on 1280 x 704, anchor (41, 85);
        // cell (2, 2) on 448 x 448, anchor (21, 19).
        const int32_t left[2] = {459, 269};
        int bad[2] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                for (int k = 0; k < 20; ++k) {
                    ST_DET_FACE_RESULT r;
                    // 1.5 * 320 - 20.5 = 459.5 and 2.5 * 112 - 10.5 = 269.5, cut to 459 and 269. A
                    // result that went to the other handle therefore counts as bad.
                    if (DetectFace(d[t], &r) != 0 || r.stFaceList.u32ObjNum != 1 ||
                        r.stFaceList.astObj[0].left != left[t])
                        ++bad[t];
                }
            });
        }
        for (std::thread &th : threads)
            th.join();
        EXPECT_EQ(bad[0], 0);
        EXPECT_EQ(bad[1], 0);
        for (QV_DET_FACE_HANDLE *h : d)
            EXPECT_EQ(QV_DET_FaceDestory(h), 0u);
    }
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u);
}

} // namespace
