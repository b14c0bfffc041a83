// YOLO detector: modes, decoding, suppression and assignment, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "det_test_util.h"
#include "log_capture.h"
#include "plat_test.h"
#include "qv_det_com.h"
#include "qv_det_vhd.h"

using dettest::HbaObj;
using dettest::kHalf;
using dettest::kOne;
using dettest::Layout;
using dettest::Lit;
using dettest::Obj;
using qvtest::LogCapture;

namespace {

// Size of the small test images. Boxes come out in the frame size given at creation, not in this
// one: a detector created for 640 x 384 reports corners up to 640 and 384 from a 64 x 32 image.
constexpr uint32_t kSrcW = 64;
constexpr uint32_t kSrcH = 32;

// Selectors for the three result lists, used by the tables below. They are neither network class
// indices nor the ids in uiClass; a person, for instance, has id 11 in list kPed.
enum { kCar = 0, kPed = 1, kNmv = 2 };

// Any selector other than kCar and kPed reads the stNmvResult list.
const ST_DET_OBJ_LIST &list_of(const ST_DET_VHD_RESULT &r, int which)
{
    return which == kCar ? r.stCarResult : which == kPed ? r.stPedResult : r.stNmvResult;
}

uint32_t total(const ST_DET_VHD_RESULT &r)
{
    return r.stCarResult.u32ObjNum + r.stPedResult.u32ObjNum + r.stNmvResult.u32ObjNum;
}

// Blob layout of each mode: output blobs, anchors per blob, classes.
struct ModeShape {
    // Blobs times anchors gives the anchordim in the creation log line: 4 x 6 = 24 for mode 0, 4 x
    // 9 = 36 for mode 2, 2 x 6 = 12 for mode 11.
    uint32_t mode, blobs, anchors, classes;
};
constexpr ModeShape kShapes[] = {{0, 4, 6, 11}, {1, 4, 6, 11}, {2, 4, 9, 13}, {13, 4, 9, 13},
                                 {7, 4, 8, 6},  {8, 4, 8, 5},  {11, 2, 6, 9}, {12, 4, 6, 11}};

ModeShape shape_of(uint32_t mode)
{
    for (const ModeShape &s : kShapes) {
        if (s.mode == mode)
            return s;
    }
    // The failure is recorded but the test runs on with an all-zero shape, so a new mode needs its
    // row in kShapes first.
    ADD_FAILURE() << "no shape for mode " << mode;
    return {};
}

// A model of the mode's layout with 4 x 4 grids (or the grids given).
Layout layout_of(uint32_t mode, std::vector<std::pair<uint32_t, uint32_t>> grid = {})
{
    // Each anchor has 5 planes before its class scores, four for the box and one for objectness.
    // Mode 8 thus needs 8 x (5 + 5) = 80 channels, the number its refusal message names. The HBA
    // mode takes three frames per pass and has 13 leading planes, which fits 3 x 4 + 1.
    const ModeShape s = shape_of(mode);
    const bool hba = mode == QV_DET_MODE_HBA;
    if (grid.empty())
        grid.assign(s.blobs, {4, 4});
    return Layout{kSrcW, kSrcH, hba ? 3u : 1u, grid, s.anchors, (hba ? 13u : 5u) + s.classes};
}

class VhdTest : public dettest::EngineTest {
protected:
    // Destroys the detectors that Create() registered. Clearing the list keeps a second call from
    // destroying them twice; for the same reason a test that destroys one itself must take it out
    // of dets_.
    void Release() override
    {
        for (QV_DET_VHD_HANDLE *h : dets_)
            EXPECT_EQ(QV_DET_VhdDestory(h), 0u);
        dets_.clear();
    }

    // Writes the model under name and creates a detector on it.
    QV_DET_VHD_HANDLE *Create(uint32_t mode, uint32_t w, uint32_t h, const hwk::Builder &model,
                              const std::string &name, uint32_t batch = 1, uint32_t smallNet = 0)
    {
        // key_ is overwritten by each Write here, so pass counts and injected failures that use
        // key_ concern the model written last.
        ST_DET_VHD_PARAM p = dettest::Param(svc(), mode, w, h, dir_.Write(model, name, &key_), batch);
        p.u32SmallNet = smallNet;
        QV_DET_VHD_HANDLE *d = nullptr;
        EXPECT_EQ(QV_DET_VhdCreate(&d, &p), 0u);
        // Creation that failed leaves d null, and null is not registered: destroying it would
        // return an error and fail the test in Release().
        if (d != nullptr)
            dets_.push_back(d);
        return d;
    }

    // One image with the given tag through the detector.
    ST_DET_VHD_RESULT Run(QV_DET_VHD_HANDLE *d, uint32_t tag)
    {
        dettest::TagImage img(kSrcW, kSrcH, tag);
        ST_DL_IMAGE im = img.image();
        std::vector<ST_DET_VHD_RESULT> r = dettest::Lists(1);
        EXPECT_EQ(QV_DET_VhdProcess(d, &im, 1, r.data()), 0u);
        return r[0];
    }

    std::vector<QV_DET_VHD_HANDLE *> dets_;
};

// ---- modes ----

TEST_F(VhdTest, ModeTable)
{
    // One lit network class with the list and the public id it must arrive under. The same index
    // can mean different things by mode: index 4 is car id 5 in mode 13 and non-motor id 7 in mode
    // 7.
    struct Want {
        uint32_t netIdx;
        int list;
        uint32_t id;
    };
    struct Row {
        uint32_t mode, w, h, smallNet;
        const char *file;
        const char *line;
        std::vector<Want> objs;
    };
    const std::vector<Want> iss = {{0, kCar, 1}, {5, kPed, 11}, {6, kNmv, 9}};
    // The network size does not simply follow the frame. In mode 0 smallNet shrinks the landscape
    // network to 960x512 but leaves the portrait one at 704x1280; a 720x1280 frame in mode 1 runs
    // on 512x960; and mode 11 keeps 640x352 for a portrait frame.
    const std::vector<Row> rows = {
        {0, 1280, 704, 0, "exk.wk", "net size: 1280x704 class: 11 anchordim: 24 outBlobs:4 maxObjNum: 40", iss},
        {0, 704, 1280, 0, "edk.wk", "net size: 704x1280 class: 11 anchordim: 24 outBlobs:4 maxObjNum: 40", iss},
        {0, 1280, 704, 1, "exk.wk", "net size: 960x512 class: 11 anchordim: 24 outBlobs:4 maxObjNum: 40", iss},
        {0, 704, 1280, 1, "edk.wk", "net size: 704x1280 class: 11 anchordim: 24 outBlobs:4 maxObjNum: 40", iss},
        {1, 960, 512, 0, "exkn.wk", "net size: 960x512 class: 11 anchordim: 24 outBlobs:4 maxObjNum: 40", iss},
        {1, 720, 1280, 0, "edkn.wk", "net size: 512x960 class: 11 anchordim: 24 outBlobs:4 maxObjNum: 40", iss},
        {2, 1280, 704, 0, "exk.wk", "net size: 1280x704 class: 13 anchordim: 36 outBlobs:4 maxObjNum: 40",
         {{0, kCar, 1}, {5, kPed, 11}, {6, kNmv, 9}, {8, kNmv, 7}}},
        {2, 704, 1280, 0, "edk.wk", "net size: 704x1280 class: 13 anchordim: 36 outBlobs:4 maxObjNum: 40", iss},
        {13, 960, 512, 0, "nekn.wk", "net size: 960x512 class: 13 anchordim: 36 outBlobs:4 maxObjNum: 40",
         {{4, kCar, 5}, {5, kPed, 11}, {9, kNmv, 8}}},
        {13, 512, 960, 0, "nekn.wk", "net size: 512x960 class: 13 anchordim: 36 outBlobs:4 maxObjNum: 40", iss},
        {7, 1088, 640, 0, "exkc.wk", "net size: 1088x640 class: 6 anchordim: 32 outBlobs:4 maxObjNum: 40",
         {{0, kCar, 1}, {1, kPed, 11}, {2, kNmv, 9}}},
        {7, 640, 1088, 0, "edkc.wk", "net size: 640x1088 class: 6 anchordim: 32 outBlobs:4 maxObjNum: 40",
         {{3, kNmv, 10}, {4, kNmv, 7}}},
        {8, 640, 384, 0, "exkg.wk", "net size: 640x384 class: 5 anchordim: 32 outBlobs:4 maxObjNum: 40",
         {{0, kCar, 1}, {4, kCar, 5}}},
        {8, 384, 640, 0, "edkg.wk", "net size: 384x640 class: 5 anchordim: 32 outBlobs:4 maxObjNum: 40",
         {{2, kCar, 3}}},
        {11, 640, 352, 0, "hba.wk", "net size: 640x352 class: 9 anchordim: 12 outBlobs:2 maxObjNum: 40",
         {{4, kPed, 11}}},
        {11, 352, 640, 0, "hban.wk", "net size: 640x352 class: 9 anchordim: 12 outBlobs:2 maxObjNum: 40",
         {{8, kPed, 11}}},
        {12, 384, 288, 0, "thermal.wk", "net size: 384x288 class: 11 anchordim: 24 outBlobs:4 maxObjNum: 40",
         iss},
    };
    // Corners of a 4 x 4 grid, far apart for the small anchors of the last blob.
    const uint32_t cells[4][2] = {{0, 0}, {3, 3}, {0, 3}, {3, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.file) + " mode " + std::to_string(row.mode) + " " + std::to_string(row.w) +
                     "x" + std::to_string(row.h) + (row.smallNet ? " small" : ""));
        const bool hba = row.mode == QV_DET_MODE_HBA;
        // The HBA rows light the first blob, the others the last one.
        const uint32_t blob = hba ? 0 : shape_of(row.mode).blobs - 1;
        std::vector<Lit> lits;
        // cells has four entries of row and column, so a table row can hold at most four objects
        // unless more cells are added.
        for (size_t k = 0; k < row.objs.size(); ++k) {
            const uint32_t y = cells[k][0];
            const uint32_t x = cells[k][1];
            lits.push_back(hba ? HbaObj(blob, 0, y, x, 4000, {{row.objs[k].netIdx, 4000}})
                               : Obj(blob, 0, y, x, 4000, {{row.objs[k].netIdx, 4000}}));
        }
        // The capture has to exist before Create(), because the line with the network size is
        // logged during creation.
        LogCapture log(3);
        QV_DET_VHD_HANDLE *d = Create(row.mode, row.w, row.h, dettest::Model(layout_of(row.mode), {lits}),
                                      row.file, hba ? 3 : 1, row.smallNet);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(LogCapture::count(row.line), 1u);

        const uint32_t images = hba ? 3 : 1;
        // A deque builds its images in place and never relocates them as it grows, so TagImage
        // need not be copied or moved.
        std::deque<dettest::TagImage> imgs;
        std::vector<ST_DL_IMAGE> ims;
        for (uint32_t i = 0; i < images; ++i)
            imgs.emplace_back(kSrcW, kSrcH, 0);
        for (const dettest::TagImage &t : imgs)
            ims.push_back(t.image());
        std::vector<ST_DET_VHD_RESULT> res = dettest::Lists(images);
        ASSERT_EQ(QV_DET_VhdProcess(d, ims.data(), images, res.data()), 0u);
        for (uint32_t i = 0; i < images; ++i) {
            // The total is compared as well as the ids. Together they show that each lit class
            // gave one box and that nothing else appeared in another list.
            EXPECT_EQ(total(res[i]), row.objs.size()) << "image " << i;
            for (const Want &w : row.objs) {
                const ST_DET_OBJ_LIST &l = list_of(res[i], w.list);
                bool found = false;
                for (uint32_t k = 0; k < l.u32ObjNum; ++k)
                    found = found || l.astObj[k].uiClass == w.id;
                EXPECT_TRUE(found) << "class id " << w.id << " in list " << w.list << " image " << i;
            }
        }
        EXPECT_EQ(QV_DET_VhdDestory(d), 0u);
        // The detector was destroyed by the line above; left in dets_, it would be destroyed again
        // in Release().
        dets_.pop_back();
    }
}

// Worked by hand: cell (9, 5) of the 20 x 12 blob, anchor (209, 289), raw
// 2048 offsets and sizes centre the anchor's box in the cell.
TEST_F(VhdTest, WorkedSingleCarBox)
{
    // 20 x 12 cells on a 640 x 384 frame are 32 pixels each. The centre is 9.5 x 32 = 304 and 5.5
    // x 32 = 176. Half the anchor is 104.5 and 144.5, so the corners are 199.5, 31.5, 408.5 and
    // 320.5, which are truncated. The score is 3686 / 4096 times a class value of 1.
    const Layout l = layout_of(8, {{20, 12}, {2, 2}, {2, 2}, {2, 2}});
    QV_DET_VHD_HANDLE *d =
        Create(QV_DET_MODE_SINGLE_CAR, 640, 384, dettest::Model(l, {{Obj(0, 0, 5, 9, 3686, {{0, 4096}})}}),
               "exkg.wk");
    ASSERT_NE(d, nullptr);
    const ST_DET_VHD_RESULT r = Run(d, 0);
    ASSERT_EQ(r.stCarResult.u32ObjNum, 1u);
    EXPECT_EQ(r.stPedResult.u32ObjNum, 0u);
    EXPECT_EQ(r.stNmvResult.u32ObjNum, 0u);
    const ST_DET_OBJ &o = r.stCarResult.astObj[0];
    EXPECT_EQ(o.left, 199);
    EXPECT_EQ(o.top, 31);
    EXPECT_EQ(o.right, 408);
    EXPECT_EQ(o.bottom, 320);
    EXPECT_FLOAT_EQ(o.score, 0.89990234f);
    EXPECT_EQ(o.uiClass, 1u);
}

// ---- decoding ----

TEST_F(VhdTest, ObjectnessMustExceedTheThreshold)
{
    const Layout l = layout_of(8, {{20, 12}, {2, 2}, {2, 2}, {2, 2}});
    // The threshold 0.1 lies at 409.6 in raw units, so 409 and 410 are the nearest values on
    // either side. The second set has the passing objectness but no class value.
    QV_DET_VHD_HANDLE *d = Create(QV_DET_MODE_SINGLE_CAR, 640, 384,
                                  dettest::Model(l, {{Obj(0, 0, 5, 9, 409, {{0, kOne}})},
                                                     {Obj(0, 0, 5, 9, 410, {})},
                                                     {Obj(0, 0, 5, 9, 410, {{0, kOne}})}}),
                                  "exkg.wk");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(total(Run(d, 0)), 0u);
    EXPECT_EQ(d->astYoloResult[0].u32Num, 0u) << "409 / 4096 is below 0.1";

    // Being a candidate and being reported are separate steps: objectness alone lets the box into
    // the buffer, and the class score threshold then keeps it out of the lists.
    EXPECT_EQ(total(Run(d, 1)), 0u);
    EXPECT_EQ(d->astYoloResult[0].u32Num, 1u) << "a candidate even with every score 0";

    const ST_DET_VHD_RESULT r = Run(d, 2);
    ASSERT_EQ(r.stCarResult.u32ObjNum, 1u);
    EXPECT_FLOAT_EQ(r.stCarResult.astObj[0].score, 410.0f / 4096.0f);
}

// Newer formula: centre (2 tx + x - 0.5) / W, size (2 v / 4096)^2 x anchor.
// Blob 0 of 34 x 20 on a 1088 x 640 frame (32-pixel cells), anchor (257, 245).
TEST_F(VhdTest, BehaviourModeBoxFormula)
{
    const Layout l = layout_of(7, {{34, 20}, {2, 2}, {2, 2}, {2, 2}});
    const auto person = std::vector<std::pair<uint32_t, int32_t>>{{1, kOne}};
    // The raw centre x 1024 is 0.25, which gives 2 x 0.25 + 10 - 0.5 = 10 cells, or 320 pixels;
    // 2048 gives 10.5 cells, or 336. The raw centre y of a half gives 5.5 cells, or 176, and with
    // height 245 rows 53.5 to 298.5. The third set has raw width 3072, and (2 x 0.75) squared is
    // 2.25.
    QV_DET_VHD_HANDLE *d = Create(QV_DET_MODE_BEH, 1088, 640,
                                  dettest::Model(l, {{Obj(0, 1, 5, 10, kOne, person, 1024)},
                                                     {Obj(0, 1, 5, 10, kOne, person, 2048)},
                                                     {Obj(0, 1, 5, 10, kOne, person, 1024, kHalf, 3072)}}),
                                  "exkc.wk");
    ASSERT_NE(d, nullptr);
    // Corners are truncated. Centre 320 with width 257 runs from 191.5 to 448.5, and with width
    // 578.25 from 30.875 to 609.125.
    struct Want {
        int32_t l, t, r, b;
    } want[] = {
        {191, 53, 448, 298}, // centre 320 = 32 x 10, width 257
        {207, 53, 464, 298}, // centre 336, the cell's middle
        {30, 53, 609, 298},  // width 2.25 x 257
    };
    for (uint32_t tag = 0; tag < 3; ++tag) {
        const ST_DET_VHD_RESULT r = Run(d, tag);
        ASSERT_EQ(r.stPedResult.u32ObjNum, 1u) << tag;
        const ST_DET_OBJ &o = r.stPedResult.astObj[0];
        EXPECT_EQ(o.left, want[tag].l) << tag;
        EXPECT_EQ(o.top, want[tag].t) << tag;
        EXPECT_EQ(o.right, want[tag].r) << tag;
        EXPECT_EQ(o.bottom, want[tag].b) << tag;
        EXPECT_EQ(o.uiClass, QV_DET_CLASS_PERSON);
        EXPECT_FLOAT_EQ(o.score, 1.0f);
    }
}

// Mode 1: class values 0.5 and 0.75 give odds 1 and 3, so scores of a
// quarter and three quarters of the objectness.
TEST_F(VhdTest, OddsNormalisedScoresShareTheObjectness)
{
    // About 0.80 as a fraction. The odds 1 and 3 add up to 4, so index 0 gets 0.20 and index 3
    // gets 0.60, and the box is reported under index 3, which has id 4.
    const int32_t obj = 3277;
    QV_DET_VHD_HANDLE *d = Create(QV_DET_MODE_ISS_TINY, 960, 512,
                                  dettest::Model(layout_of(1), {{Obj(3, 0, 1, 1, obj, {{0, 2048}, {3, 3072}})}}),
                                  "exkn.wk");
    ASSERT_NE(d, nullptr);
    const ST_DET_VHD_RESULT r = Run(d, 0);
    const float fObj = obj / 4096.0f;
    ASSERT_EQ(d->astYoloResult[0].u32Num, 1u);
    // The detector leaves its candidate buffer readable after the run, so the scores of the
    // classes that were not reported can be checked too.
    const ST_DET_YOLO_BOX &c = d->astYoloResult[0].astBox[0];
    float sum = 0;
    // Class values of 0 have odds 0 and add nothing, so the scores sum to the objectness and not
    // to 1.
    for (float s : c.afScore)
        sum += s;
    EXPECT_NEAR(sum, fObj, 1e-6);
    EXPECT_NEAR(c.afScore[0], fObj * 0.25f, 1e-6);
    ASSERT_EQ(r.stCarResult.u32ObjNum, 1u);
    EXPECT_EQ(r.stCarResult.astObj[0].uiClass, 4u);
    EXPECT_NEAR(r.stCarResult.astObj[0].score, fObj * 0.75f, 1e-6);
}

// A raw size of 4096 makes the box infinite: kept and clamped to the frame
// on every host. Above 4096 the size is negative and the box empty.
TEST_F(VhdTest, InfiniteAndNegativeSizes)
{
    const Layout l = layout_of(8, {{20, 12}, {2, 2}, {2, 2}, {2, 2}});
    QV_DET_VHD_HANDLE *d = Create(QV_DET_MODE_SINGLE_CAR, 640, 384,
                                  dettest::Model(l, {{Obj(0, 0, 5, 9, kOne, {{0, kOne}}, kHalf, kHalf, 4096, 4096)},
                                                     {Obj(0, 0, 5, 9, kOne, {{0, kOne}}, kHalf, kHalf, 5000)}}),
                                  "exkg.wk");
    ASSERT_NE(d, nullptr);
    const ST_DET_VHD_RESULT r = Run(d, 0);
    ASSERT_EQ(r.stCarResult.u32ObjNum, 1u);
    const ST_DET_OBJ &o = r.stCarResult.astObj[0];
    EXPECT_EQ(o.left, 0);
    EXPECT_EQ(o.top, 0);
    // Right and bottom are clamped to the frame size itself, 640 and 384. The face and body
    // matching clamps to size minus one, so the two kinds of corner must not be mixed.
    EXPECT_EQ(o.right, 640);
    EXPECT_EQ(o.bottom, 384);
    // In the second set only the raw width is above 4096. One negative side is enough to drop the
    // box.
    EXPECT_EQ(total(Run(d, 1)), 0u);
}

// Every position of two blobs lit: the first 512 in blob, anchor, row,
// column order become candidates.
uint32_t LightAll(void *, const PLAT_ZAPU_PASS_S *pass, uint32_t dst)
{
    PLAT_ZAPU_VIEW_S &v = pass->pstDst[dst];
    // Planes per anchor in mode 8: four box values, objectness and five classes. The kernel
    // therefore fits this mode alone; another class count would put the objectness in the wrong
    // planes.
    const uint32_t P = 10;
    for (uint32_t n = 0; n < v.u32Num; ++n) {
        for (uint32_t c = 0; c < v.u32Chn; ++c) {
            const uint32_t plane = c % P;
            // Box values of a half put the anchor's own size at the middle of the cell. Full
            // objectness makes each position a candidate, and zero class scores keep all of them
            // out of the result lists.
            const int32_t val = plane < 4 ? kHalf : plane == 4 ? kOne : 0;
            for (uint32_t y = 0; y < v.u32Height; ++y) {
                // The blob is stored image by image, then channel, then row. Rows are stride bytes
                // apart, which can be more than width x 4, and the 64-bit factor keeps the product
                // from overflowing.
                uint8_t *row = v.pu8Data + ((uint64_t{n} * v.u32Chn + c) * v.u32Height + y) * v.u32Stride;
                for (uint32_t x = 0; x < v.u32Width; ++x)
                    memcpy(row + x * 4, &val, 4);
            }
        }
    }
    return 0;
}

TEST_F(VhdTest, CandidatesStopAt512)
{
    // The model refers to the kernel by this name, so it is registered before the detector is
    // created on that model.
    ASSERT_EQ(PLAT_TEST_ZapuRegisterKernel("light_all", LightAll, nullptr), 0);
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, kSrcW, kSrcH, 3, "data");
    // Blob 0 alone offers 8 x 80 = 640 positions, more than the 512 places. Blob 1 is lit as well,
    // so running on past the first blob would show up in the boxes.
    const uint32_t grid[4][2] = {{10, 8}, {4, 4}, {1, 1}, {1, 1}};
    for (uint32_t k = 0; k < 4; ++k)
        s.Dst(hwk::kTypeS32, grid[k][0], grid[k][1], 80, "out" + std::to_string(k),
              k < 2 ? hwk::Gen::Callback("light_all") : hwk::Gen::Zero());
    QV_DET_VHD_HANDLE *d = Create(QV_DET_MODE_SINGLE_CAR, 640, 384, b, "exkg.wk");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(total(Run(d, 0)), 0u);
    const ST_DET_YOLO_RESULT &c = d->astYoloResult[0];
    ASSERT_EQ(c.u32Num, 512u);
    // 6 anchors x 80 cells, then anchor 6's first 32 cells; equal (zero)
    // scores keep that order through the sorts.
    const float aw[8] = {209, 221, 233, 367, 268, 268, 384, 406};
    const float ah[8] = {289, 256, 186, 254, 227, 320, 133, 269};
    for (uint32_t k = 0; k < 512; ++k) {
        // The buffer is filled anchor by anchor with 80 cells each. For k = 511 this gives anchor
        // 6 and cell 31, which is column 1 of row 3, centred at 1.5 / 10 and 3.5 / 8. The last
        // anchor of the tables is never reached.
        const uint32_t a = k / 80;
        const uint32_t cell = k % 80;
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(c.astBox[k].fW, aw[a] / 640.0f);
        EXPECT_FLOAT_EQ(c.astBox[k].fH, ah[a] / 384.0f);
        EXPECT_FLOAT_EQ(c.astBox[k].fCx, (cell % 10 + 0.5f) / 10.0f);
        EXPECT_FLOAT_EQ(c.astBox[k].fCy, (cell / 10 + 0.5f) / 8.0f);
        // Stops at the first wrong candidate, since one shift in the order would make nearly every
        // later one fail too.
        if (HasFailure())
            break;
    }
}

// Three frames per pass: each image's person list, subtypes by class, the
// exact 1.0 threshold of classes 0 to 3, no class-agnostic suppression.
TEST_F(VhdTest, BehaviourGroupsOfThreeFrames)
{
    const std::vector<Lit> lits = {
        HbaObj(0, 0, 1, 1, kOne, {{0, kOne}}, 1024),  // score exactly 1.0, subtype 0
        HbaObj(0, 0, 2, 2, kOne, {{1, 4095}}, 1024),  // just below 1.0: dropped
        HbaObj(0, 1, 1, 1, kOne, {{4, 2048}}, 1024),  // over the first, subtype 1
        HbaObj(1, 0, 1, 1, kOne, {{8, kOne}}, 1024),  // subtype 5
    };
    Layout l = layout_of(11, {{4, 4}, {2, 2}});
    // The images are portrait here and the model's source size has to agree with them, although
    // the network itself runs at 640 x 352.
    l.srcW = 352;
    l.srcH = 640;
    QV_DET_VHD_HANDLE *d = Create(QV_DET_MODE_HBA, 352, 640, dettest::Model(l, {lits}), "hban.wk", 3);
    ASSERT_NE(d, nullptr);
    std::deque<dettest::TagImage> imgs;
    for (int i = 0; i < 3; ++i)
        imgs.emplace_back(352, 640, 0);
    const ST_DL_IMAGE ims[3] = {imgs[0].image(), imgs[1].image(), imgs[2].image()};
    std::vector<ST_DET_VHD_RESULT> res = dettest::Lists(3);
    ASSERT_EQ(QV_DET_VhdProcess(d, ims, 3, res.data()), 0u);
    // Cell (1, 1) of the 4 x 4 blob: centre x moves a quarter cell (22 px) per
    // frame; anchor (10, 13) on the 640 x 352 network is 5.5 x 23.6 pixels.
    const int32_t left[3] = {129, 151, 173};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(res[i].stCarResult.u32ObjNum, 0u);
        EXPECT_EQ(res[i].stNmvResult.u32ObjNum, 0u);
        const ST_DET_OBJ_LIST &p = res[i].stPedResult;
        ASSERT_EQ(p.u32ObjNum, 3u);
        // Collects the subtypes as bits, so the final check does not depend on the order in the
        // list. Three boxes with the three expected bits also rule out a duplicate.
        uint32_t seen = 0;
        for (uint32_t k = 0; k < p.u32ObjNum; ++k) {
            const ST_DET_OBJ &o = p.astObj[k];
            EXPECT_EQ(o.uiClass, QV_DET_CLASS_PERSON);
            EXPECT_EQ(o.fBehScore, o.score);
            seen |= 1u << o.uiBehType;
            if (o.uiBehType == 0) {
                EXPECT_EQ(o.score, 1.0f);
                EXPECT_EQ(o.left, left[i]);
                EXPECT_EQ(o.right, left[i] + 5);
                EXPECT_EQ(o.top, 228);
                EXPECT_EQ(o.bottom, 251);
            }
            // Network index 4 gets by with 0.5, while index 1 was dropped at 4095 / 4096: the
            // limit of 1.0 does not apply to it. The box also survives although it lies over the
            // subtype 0 box.
            if (o.uiBehType == 1) {
                EXPECT_FLOAT_EQ(o.score, 0.5f);
            }
        }
        EXPECT_EQ(seen, (1u << 0) | (1u << 1) | (1u << 5));
    }
}

// ---- suppression and assignment on candidate buffers ----

struct Cand {
    // Centre and size, turned into fractions of the frame in Apply(). The scores are pairs of
    // network class index and value; classes not named stay 0.
    float cx, cy, w, h; // pixels
    std::vector<std::pair<uint32_t, float>> scores;
};

struct Out {
    int list;
    uint32_t id;
    float score;
    int merge; // -1: not checked
};

struct Suppression : public ::testing::Test {
    // Runs the stages of one image on the candidates, as the detector does.
    static ST_DET_VHD_RESULT Apply(uint32_t mode, uint32_t w, uint32_t h, const std::vector<Cand> &cands,
                                   int infrared = -1, ST_DET_VHD_RESULT start = {})
    {
        // make_unique value-initialises the handle, so the candidate count starts at 0 and the
        // loop below can append from there.
        auto hd = std::make_unique<QV_DET_VHD_HANDLE>();
        ST_DET_VHD_PARAM p = dettest::Param(nullptr, mode, w, h, "");
        EXPECT_EQ(QV_DET_VhdSoftwareParamInit(&hd->stSoftParam, &p), 0u);
        if (infrared >= 0) {
            ST_DET_CONTROL_PARAM c = {w, h, QV_DET_CTRL_RESET_THRESH, static_cast<uint32_t>(infrared), 0, 0};
            EXPECT_EQ(QV_DET_VhdControl(hd.get(), &c), 0u);
        }
        ST_DET_YOLO_RESULT &r = hd->astYoloResult[0];
        for (const Cand &c : cands) {
            ST_DET_YOLO_BOX &b = r.astBox[r.u32Num++];
            b = ST_DET_YOLO_BOX{};
            b.fCx = c.cx / w;
            b.fCy = c.cy / h;
            b.fW = c.w / w;
            b.fH = c.h / h;
            // With objectness 1 and the class scores written directly, the scores in the table are
            // the final ones.
            b.fObj = 1.0f;
            for (const auto &s : c.scores)
                b.afScore[s.first] = s.second;
        }
        // This mode has its own suppression and assignment and goes through neither the group
        // suppression nor the tricycle step.
        if (mode == QV_DET_MODE_HBA) {
            QV_DET_VhdHbaNMS(&hd->stSoftParam, &r, &hd->stWork);
            QV_DET_VhdHbaAssignResult(&hd->stSoftParam, &r, &start);
            return start;
        }
        // The order matters: suppression decides which candidates survive, the tricycle step then
        // works on the survivors and can change their class, score and merge mark, and assignment
        // reads the outcome into the lists.
        EXPECT_EQ(QV_DET_VhdYoloNMS(&hd->stSoftParam, &r, &hd->stWork, mode), 0u);
        if (mode != QV_DET_MODE_BEH)
            QV_DET_VhdTricycleMatch(&r);
        EXPECT_EQ(QV_DET_VhdYoloAssignResult(&hd->stSoftParam, &r, &start), 0u);
        return start;
    }
};

TEST_F(Suppression, Table)
{
    // Overlaps come from equal boxes shifted sideways. Width 145 shifted by 55 shares 90 of 200,
    // so 0.45; width 135 shifted by 65 shares 70 of 200, so 0.35; width 160 shifted by 40 shares
    // 120 of 200, so 0.6. The value 0.35 lies between the infrared limit 0.3 and the normal 0.4,
    // so the flag alone decides that case.
    struct Case {
        const char *what;
        uint32_t mode, w, h;
        std::vector<Cand> cands;
        int infrared;
        // The order within a list counts and does not follow the score: where two classes survive
        // in one list, these rows expect the higher network index first, for example index 3 with
        // 0.6 before index 0 with 0.7. In the tricycle rows the non-motor box takes over the
        // tricycle's 0.8 and is marked with uiMerge 1.
        std::vector<Out> want; // in list order
    };
    const std::vector<Case> cases = {
        {"same class, IoU 0.5: the higher score stays", 8, 640, 384,
         {{200, 200, 90, 90, {{0, 0.8f}}}, {230, 200, 90, 90, {{0, 0.9f}}}}, -1, {{kCar, 1, 0.9f, -1}}},
        {"vehicle group, IoU 0.45 over 0.4", 1, 960, 512,
         {{200, 200, 145, 100, {{0, 0.7f}}}, {255, 200, 145, 100, {{3, 0.6f}}}}, -1, {{kCar, 1, 0.7f, -1}}},
        {"vehicle group, IoU 0.35 below 0.4", 1, 960, 512,
         {{200, 200, 135, 100, {{0, 0.7f}}}, {265, 200, 135, 100, {{3, 0.6f}}}}, -1,
         {{kCar, 4, 0.6f, -1}, {kCar, 1, 0.7f, -1}}},
        {"vehicle group, IoU 0.35 over the infrared 0.3", 1, 960, 512,
         {{200, 200, 135, 100, {{0, 0.7f}}}, {265, 200, 135, 100, {{3, 0.6f}}}}, 1, {{kCar, 1, 0.7f, -1}}},
        {"vehicle group, IoU 0.35 after a daylight reset", 1, 960, 512,
         {{200, 200, 135, 100, {{0, 0.7f}}}, {265, 200, 135, 100, {{3, 0.6f}}}}, 0,
         {{kCar, 4, 0.6f, -1}, {kCar, 1, 0.7f, -1}}},
        // After the sorts the index-3 box stands first and, equal, loses.
        {"vehicle group, equal scores: the earlier loses", 1, 960, 512,
         {{200, 200, 145, 100, {{0, 0.7f}}}, {255, 200, 145, 100, {{3, 0.7f}}}}, -1, {{kCar, 1, 0.7f, -1}}},
        {"person over rider, IoU 0.6", 1, 960, 512,
         {{300, 300, 160, 160, {{5, 0.8f}}}, {340, 300, 160, 160, {{7, 0.7f}}}}, -1, {{kPed, 11, 0.8f, -1}}},
        {"rider over person, IoU 0.6", 1, 960, 512,
         {{300, 300, 160, 160, {{5, 0.7f}}}, {340, 300, 160, 160, {{7, 0.8f}}}}, -1, {{kNmv, 10, 0.8f, 0}}},
        // The rider sorts before the person, so the person is the later one.
        {"person and rider equal: the later stays", 1, 960, 512,
         {{300, 300, 160, 160, {{7, 0.75f}}}, {340, 300, 160, 160, {{5, 0.75f}}}}, -1, {{kPed, 11, 0.75f, -1}}},
        {"person under a non-motor vehicle", 1, 960, 512,
         {{300, 300, 160, 160, {{5, 0.7f}}}, {340, 300, 160, 160, {{6, 0.8f}}}}, -1, {{kNmv, 9, 0.8f, 0}}},
        {"tricycle over half a non-motor vehicle merges and stays", 1, 960, 512,
         {{300, 300, 100, 100, {{6, 0.5f}}}, {300, 350, 100, 100, {{10, 0.8f}}}}, -1,
         {{kNmv, 6, 0.8f, 0}, {kNmv, 9, 0.8f, 1}}},
        {"lone tricycle becomes a non-motor vehicle", 1, 960, 512, {{300, 300, 100, 100, {{10, 0.8f}}}}, -1,
         {{kNmv, 9, 0.8f, 1}}},
        {"faces of 13 x 40 are dropped, 14 x 14 kept", 2, 1280, 704,
         {{100.25f, 100, 13, 40, {{12, 0.9f}}}, {300.25f, 300.25f, 14, 14, {{12, 0.9f}}}}, -1,
         {{kPed, 13, 0.9f, -1}}},
        {"past the right edge clamped, left of the frame dropped", 8, 640, 384,
         {{620, 200, 100, 100, {{0, 0.9f}}}, {-60, 200, 100, 100, {{1, 0.9f}}}}, -1, {{kCar, 1, 0.9f, -1}}},
        {"score thresholds: per class in mode 1", 1, 960, 512,
         {{100, 100, 50, 50, {{5, 0.59f}}}, {400, 400, 50, 50, {{5, 0.6f}}}}, -1, {{kPed, 11, 0.6f, -1}}},
        {"score threshold: one, exclusive", 8, 640, 384,
         {{100, 100, 50, 50, {{0, 0.1f}}}, {400, 200, 50, 50, {{0, 0.11f}}}}, -1, {{kCar, 1, 0.11f, -1}}},
        {"behaviour remap: network class 3 is a rider", 7, 1088, 640, {{300, 300, 100, 100, {{3, 0.9f}}}}, -1,
         {{kNmv, 10, 0.9f, -1}}},
        {"behaviour mode: overlapping classes side by side", 11, 640, 352,
         {{300, 200, 100, 100, {{0, 1.0f}}}, {305, 200, 100, 100, {{4, 0.5f}}}}, -1,
         {{kPed, 11, 0.5f, -1}, {kPed, 11, 1.0f, -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ST_DET_VHD_RESULT r = Apply(c.mode, c.w, c.h, c.cands, c.infrared);
        // One read position for each result list, so entries for different lists can be mixed in
        // want while the order within a list is still checked.
        uint32_t seen[3] = {};
        // The count must match before the boxes are compared; an extra box would otherwise go
        // unnoticed, because the loop visits the wanted ones alone.
        ASSERT_EQ(total(r), c.want.size());
        for (const Out &o : c.want) {
            const ST_DET_OBJ_LIST &l = list_of(r, o.list);
            ASSERT_LT(seen[o.list], l.u32ObjNum);
            const ST_DET_OBJ &b = l.astObj[seen[o.list]++];
            EXPECT_EQ(b.uiClass, o.id);
            EXPECT_FLOAT_EQ(b.score, o.score);
            if (o.merge >= 0) {
                EXPECT_EQ(b.uiMerge, static_cast<uint32_t>(o.merge));
            }
        }
    }
}

TEST_F(Suppression, ClampedBoxEdges)
{
    const ST_DET_VHD_RESULT r = Apply(8, 640, 384, {{620, 200, 100, 100, {{0, 0.9f}}}});
    ASSERT_EQ(r.stCarResult.u32ObjNum, 1u);
    // Centre 620 with width 100 spans 570 to 670. The left edge stays and the right edge is cut to
    // the frame width 640.
    EXPECT_EQ(r.stCarResult.astObj[0].left, 570);
    EXPECT_EQ(r.stCarResult.astObj[0].right, 640);
}

TEST_F(Suppression, ListsHandedInKeepTheirBoxesUpTo40)
{
    ST_DET_VHD_RESULT start = {};
    // Id 99 is not among the ids expected elsewhere in these tests, so the boxes handed in can be
    // told from those the detector adds.
    for (uint32_t k = 0; k < 38; ++k)
        start.stCarResult.astObj[k] = ST_DET_OBJ{1, 2, 3, 4, 0.5f, 99, 0, 0, 0};
    start.stCarResult.u32ObjNum = 38;
    std::vector<Cand> cands;
    // Four boxes 40 wide and 150 apart do not overlap, so all survive suppression. There is room
    // for two, and the first two go in: 50 - 20 = 30 and 200 - 20 = 180.
    for (int k = 0; k < 4; ++k)
        cands.push_back({50.0f + 150 * k, 100, 40, 40, {{0, 0.9f}}});
    const ST_DET_VHD_RESULT r = Apply(8, 640, 384, cands, -1, start);
    ASSERT_EQ(r.stCarResult.u32ObjNum, 40u) << "a full list takes no box";
    for (uint32_t k = 0; k < 38; ++k)
        EXPECT_EQ(r.stCarResult.astObj[k].uiClass, 99u) << k;
    EXPECT_EQ(r.stCarResult.astObj[38].left, 30);
    EXPECT_EQ(r.stCarResult.astObj[39].left, 180);
}

TEST_F(Suppression, BehaviourRemapCopiesTheScore)
{
    auto hd = std::make_unique<QV_DET_VHD_HANDLE>();
    ST_DET_VHD_PARAM p = dettest::Param(nullptr, QV_DET_MODE_BEH, 1088, 640, "");
    ASSERT_EQ(QV_DET_VhdSoftwareParamInit(&hd->stSoftParam, &p), 0u);
    ST_DET_YOLO_RESULT &r = hd->astYoloResult[0];
    r.u32Num = 1;
    r.astBox[0] = ST_DET_YOLO_BOX{0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 0, 0, 0, {}};
    // Network index 4 of this mode is moved to index 8 of the common numbering. The mode table
    // agrees: index 4 in mode 7 and index 8 in mode 2 both end up as id 7.
    r.astBox[0].afScore[4] = 0.7f;
    QV_DET_VhdYoloNMS(&hd->stSoftParam, &r, &hd->stWork, QV_DET_MODE_BEH);
    // Later stages read the score at u32BestClass, so the value has to be present at the new index
    // and not just at the old one.
    EXPECT_EQ(r.astBox[0].u32BestClass, 8u);
    EXPECT_EQ(r.astBox[0].afScore[8], 0.7f);
    EXPECT_EQ(r.astBox[0].afScore[4], 0.7f) << "the network's index keeps its score";
}

TEST(TricycleMatch, NullBufferIsLogged)
{
    LogCapture log;
    // The call gives no return code here, so the log line is the sign that the null was noticed.
    QV_DET_VhdTricycleMatch(nullptr);
    EXPECT_TRUE(LogCapture::has("Det Yolo Result Ptr Null"));
}

TEST(PixelEdge, SaturatesAndRefusesNaN)
{
    // Starts at a value that none of the successful conversions gives, so an untouched output can
    // be recognised.
    int32_t v = 7;
    // Converting an out-of-range double to int is undefined in C++, so the limits have to be
    // handled before the cast. This is what lets a box of infinite size be clamped to the frame
    // the same way everywhere.
    EXPECT_TRUE(QV_DET_PixelEdge(std::numeric_limits<double>::infinity(), &v));
    EXPECT_EQ(v, INT32_MAX);
    EXPECT_TRUE(QV_DET_PixelEdge(-std::numeric_limits<double>::infinity(), &v));
    EXPECT_EQ(v, INT32_MIN);
    // Truncation goes toward zero: -3.9 becomes -3, where rounding down would give -4.
    EXPECT_TRUE(QV_DET_PixelEdge(-3.9, &v));
    EXPECT_EQ(v, -3);
    // Just below INT32_MAX the value is still truncated normally and must not jump to the limit.
    EXPECT_TRUE(QV_DET_PixelEdge(2147483646.5, &v));
    EXPECT_EQ(v, 2147483646);
    v = 7;
    // NaN has no usable edge. The function returns false and leaves the output as it was, so
    // callers must look at the return value before using it.
    EXPECT_FALSE(QV_DET_PixelEdge(std::nan(""), &v));
    EXPECT_EQ(v, 7);
}

// ---- refusals ----

TEST_F(VhdTest, CreateRefusals)
{
    const std::string good = dir_.Write(dettest::Model(layout_of(8), {{}}), "exkg.wk");
    Layout shortL = layout_of(8);
    // One channel short of the 8 x (5 + 5) = 80 that the mode needs.
    shortL.channels = 79;
    const std::string shortPath = dir_.Write(dettest::Model(shortL, {{}}), "short.wk");
    Layout nine = layout_of(8);
    // One blob over the limit of 8 named in the expected message.
    nine.grid.assign(9, {2, 2});
    const std::string ninePath = dir_.Write(dettest::Model(nine, {{}}), "nine.wk");
    // Blobs past the anchor sets may be anything; one with anchors must be s32 planes.
    hwk::Builder vec;
    vec.Segment().Src(hwk::kTypeYuv420, kSrcW, kSrcH, 3, "data").Dst(hwk::kTypeVec, 80, 1, 1, "out0");

    // The three flags replace one argument by null. Rows that fail inside a stage list two log
    // lines, the precise reason and the name of the stage, and both must appear.
    struct Row {
        const char *what;
        uint32_t mode, w, h, batch;
        std::string path;
        bool nullPp, nullParam, nullSvc;
        uint32_t code;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"null handle pointer", 8, 640, 384, 1, good, true, false, false, QV_DET_ERR_NULL, {"ppHandle is null"}},
        {"null parameter", 8, 640, 384, 1, good, false, true, false, QV_DET_ERR_NULL, {"pstCreateParam is null"}},
        {"null model service", 8, 640, 384, 1, good, false, false, true, QV_DET_ERR_VALUE, {"pMdlHandle is null"}},
        {"batch 6", 8, 640, 384, 6, good, false, false, false, QV_DET_ERR_VALUE, {"u32BatchSize 6 is error"}},
        {"mode 3", 3, 640, 384, 1, good, false, false, false, QV_DET_ERR_VALUE,
         {"we not support det mod: 3", "QV_DET_VhdSoftwareParamInit error"}},
        {"thermal portrait", 12, 288, 384, 1, good, false, false, false, QV_DET_ERR_VALUE,
         {"THERMAL resolution Error, width 288, height 384", "QV_DET_VhdSoftwareParamInit error"}},
        {"short channels", 8, 640, 384, 1, shortPath, false, false, false, QV_DET_ERR_VALUE,
         {"out blob 0 type 0 channels 79 error, need type 0 and 80 channels", "QV_DET_VhdCreateShceChn error"}},
        {"nine outputs", 8, 640, 384, 1, ninePath, false, false, false, QV_DET_ERR_VALUE,
         {"out blob num 9 error, at most 8", "QV_DET_VhdCreateShceChn error"}},
        {"vector output", 8, 640, 384, 1, dir_.Write(vec, "vec.wk"), false, false, false, QV_DET_ERR_VALUE,
         {"out blob 0 type 4 channels 1 error", "QV_DET_VhdCreateShceChn error"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        LogCapture log;
        ST_DET_VHD_PARAM p = dettest::Param(r.nullSvc ? nullptr : svc(), r.mode, r.w, r.h, r.path, r.batch);
        // A made-up address that is compared but never dereferenced. If it is still there after
        // the call, a refused creation did not touch the caller's pointer.
        QV_DET_VHD_HANDLE *sentinel = reinterpret_cast<QV_DET_VHD_HANDLE *>(0x1234);
        QV_DET_VHD_HANDLE *d = sentinel;
        EXPECT_EQ(QV_DET_VhdCreate(r.nullPp ? nullptr : &d, r.nullParam ? nullptr : &p), r.code);
        EXPECT_EQ(d, sentinel);
        for (const std::string &l : r.lines)
            EXPECT_TRUE(LogCapture::has(l)) << l;
        // The number of loaded models must be back at the fixture's baseline. This matters for the
        // rows that fail after loading, such as the ones with a wrong output shape.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    }
    // A missing model file fails in the model service with its own code.
    LogCapture log;
    ST_DET_VHD_PARAM p = dettest::Param(svc(), 8, 640, 384, dir_.Path("none.wk"));
    QV_DET_VHD_HANDLE *d = nullptr;
    // The code comes from the model service, so the test asks for a failure without fixing its
    // value.
    EXPECT_NE(QV_DET_VhdCreate(&d, &p), 0u);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(LogCapture::has("QV_MDL_CreateChn error"));
    EXPECT_TRUE(LogCapture::has("QV_DET_VhdCreateShceChn error"));
}

TEST_F(VhdTest, BatchOfFiveIsAccepted)
{
    // Five is the largest batch taken, as the table above has 6 refused. Create() checks the
    // return code and registers the detector for release.
    EXPECT_NE(Create(8, 640, 384, dettest::Model(layout_of(8), {{}}), "exkg.wk", 5), nullptr);
}

// Each media allocation of the creation failing in turn leaves nothing behind.
TEST_F(VhdTest, CreationWithoutMediaMemoryLeavesNothing)
{
    const std::string path = dir_.Write(dettest::Model(layout_of(8), {{}}), "exkg.wk");
    ST_DET_VHD_PARAM p = dettest::Param(svc(), 8, 640, 384, path);
    // Taken before the first attempt, so blocks held by the engine and the model service do not
    // count as left behind.
    const uint32_t base = PLAT_TEST_CmbLiveBlocks(nullptr);
    uint32_t n = 1;
    // Attempt n lets allocation n fail. The first attempt that succeeds means creation makes fewer
    // than n allocations, so all of them have been covered. The bound of 64 ends the loop if
    // creation never succeeds.
    for (; n < 64; ++n) {
        PLAT_TEST_CmbFailNth(n, 0xA0028003u);
        QV_DET_VHD_HANDLE *d = nullptr;
        const uint32_t ret = QV_DET_VhdCreate(&d, &p);
        // The injected failure is switched off right after the call, so it cannot hit allocations
        // made by the checks or by a later release.
        PLAT_TEST_CmbFailNth(0, 0);
        if (ret == 0) {
            // The successful attempt leaves a live detector, which Release() has to destroy.
            dets_.push_back(d);
            break;
        }
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), base) << "allocation " << n;
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    }
    // A first attempt that succeeded would leave n at 1, and the loop would have tested nothing.
    EXPECT_GT(n, 1u) << "creation takes media memory";
    EXPECT_LT(n, 64u);
}

TEST_F(VhdTest, ProcessRefusalsRunNoPass)
{
    QV_DET_VHD_HANDLE *d = Create(8, 640, 384, dettest::Model(layout_of(8), {{Obj(3, 0, 1, 1, kOne, {{0, kOne}})}}),
                                  "exkg.wk");
    ASSERT_NE(d, nullptr);
    dettest::TagImage img(kSrcW, kSrcH, 0);
    // Six real images and six result slots, so the call with a count of 6 is refused for its
    // number and would not run past the arrays if it were let through.
    const ST_DL_IMAGE ims[6] = {img.image(), img.image(), img.image(), img.image(), img.image(), img.image()};
    std::vector<ST_DET_VHD_RESULT> res = dettest::Lists(6);
    struct Row {
        QV_DET_VHD_HANDLE *h;
        const ST_DL_IMAGE *im;
        uint32_t n;
        ST_DET_VHD_RESULT *out;
        uint32_t code;
        const char *line;
    } rows[] = {
        {nullptr, ims, 1, res.data(), QV_DET_ERR_NULL, "pHandle is null"},
        {d, nullptr, 1, res.data(), QV_DET_ERR_NULL, "pastImage is null"},
        {d, ims, 1, nullptr, QV_DET_ERR_NULL, "pastResult is null"},
        {d, ims, 0, res.data(), QV_DET_ERR_NULL, "uiImageNum is 0"},
        {d, ims, 6, res.data(), QV_DET_ERR_VALUE, "uiImageNum 6 is error"},
    };
    for (const Row &r : rows) {
        LogCapture log;
        EXPECT_EQ(QV_DET_VhdProcess(r.h, r.im, r.n, r.out), r.code) << r.line;
        EXPECT_TRUE(LogCapture::has(r.line)) << r.line;
    }
    // None of the refused calls may have started the network: arguments are checked before any
    // pass.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 0u);

    // A failed pass leaves the lists as they were handed in.
    ST_DET_VHD_RESULT one = {};
    // A list that already holds a box makes both kinds of damage visible: a reset count and an
    // overwritten entry.
    one.stCarResult.u32ObjNum = 1;
    one.stCarResult.astObj[0] = ST_DET_OBJ{1, 2, 3, 4, 0.5f, 77, 0, 0, 0};
    const ST_DET_VHD_RESULT before = one;
    PLAT_TEST_ZapuFailForward(key_, 0xA0338002u);
    LogCapture log;
    EXPECT_NE(QV_DET_VhdProcess(d, ims, 1, &one), 0u);
    EXPECT_TRUE(LogCapture::has("QV_MDL_TaskSync error"));
    // The whole struct is compared byte by byte, which covers the other two lists as well.
    EXPECT_EQ(memcmp(&one, &before, sizeof one), 0);
    // The injected failure stays armed until it is cleared, so it must go before the next run.
    PLAT_TEST_ZapuFailForward(key_, 0);
    const ST_DET_VHD_RESULT r = Run(d, 0);
    EXPECT_EQ(r.stCarResult.u32ObjNum, 1u) << "the next frame decodes";
}

TEST_F(VhdTest, Control)
{
    QV_DET_VHD_HANDLE *d = Create(QV_DET_MODE_SINGLE_CAR, 640, 384, dettest::Model(layout_of(8), {{}}), "exkg.wk");
    ASSERT_NE(d, nullptr);
    // Landscape frames get 960 x 512; portrait and square ones get 512 x 960, so width has to
    // exceed height for the wide network. The answer is not the size this detector runs at, which
    // is 640 x 384.
    struct Size {
        uint32_t w, h, netW, netH;
    } sizes[] = {{1920, 1080, 960, 512}, {1080, 1080, 512, 960}, {1080, 1920, 512, 960}};
    for (const Size &s : sizes) {
        // The struct carries both request and answer: frame size and command go in, and the last
        // two fields come back with the network size.
        ST_DET_CONTROL_PARAM c = {s.w, s.h, QV_DET_CTRL_NET_SIZE, 0, 0, 0};
        EXPECT_EQ(QV_DET_VhdControl(d, &c), 0u);
        EXPECT_EQ(c.u32NetWidth, s.netW) << s.w << "x" << s.h;
        EXPECT_EQ(c.u32NetHeight, s.netH) << s.w << "x" << s.h;
    }
    LogCapture log;
    // Command 2 is neither the size query nor the threshold reset, so it must be refused and its
    // number logged.
    ST_DET_CONTROL_PARAM bad = {640, 384, 2, 0, 0, 0};
    EXPECT_EQ(QV_DET_VhdControl(d, &bad), QV_DET_ERR_VALUE);
    EXPECT_TRUE(LogCapture::has("QV_DET_VhdControl error cmd type: 2."));
    EXPECT_EQ(QV_DET_VhdControl(nullptr, &bad), QV_DET_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("handle is null"));
    EXPECT_EQ(QV_DET_VhdControl(d, nullptr), QV_DET_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("detControlParam is null"));
    EXPECT_EQ(QV_DET_VhdDestory(nullptr), QV_DET_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("pHandle is null"));
}

// The reset writes the same values in every mode and only the first score threshold.
TEST(VhdControl, ResetWritesTheSameThresholdsInEveryMode)
{
    // Modes 1, 2 and 11 start from their own thresholds, so equal values after the reset show that
    // it does not look at the mode.
    for (uint32_t mode : {1u, 2u, 11u}) {
        SCOPED_TRACE(mode);
        auto hd = std::make_unique<QV_DET_VHD_HANDLE>();
        ST_DET_VHD_PARAM p = dettest::Param(nullptr, mode, 960, 512, "");
        ASSERT_EQ(QV_DET_VhdSoftwareParamInit(&hd->stSoftParam, &p), 0u);
        // A copy, not a reference: the reset changes the original, and the last checks compare
        // against the state before it.
        const ST_DET_VHD_SOFT_PARAM before = hd->stSoftParam;
        ST_DET_CONTROL_PARAM c = {960, 512, QV_DET_CTRL_RESET_THRESH, 7, 0, 0};
        ASSERT_EQ(QV_DET_VhdControl(hd.get(), &c), 0u);
        const ST_DET_VHD_SOFT_PARAM &s = hd->stSoftParam;
        EXPECT_EQ(s.fObjThresh, 0.1f);
        EXPECT_EQ(s.fNmsThresh, 0.4f);
        EXPECT_EQ(s.fVehGroupThresh, 0.3f) << "any non-zero flag is infrared";
        EXPECT_EQ(s.fPedGroupThresh, 0.5f);
        EXPECT_EQ(s.fPedRiderThresh, 0.5f);
        EXPECT_EQ(s.fPedNonMotorThresh, 0.5f);
        EXPECT_EQ(s.afScoreThresh[0], 0.1f);
        // Entries 1 to 12 must be unchanged bit for bit. A mode with per-class thresholds
        // therefore keeps them after a reset, apart from the one for class 0.
        EXPECT_EQ(memcmp(&s.afScoreThresh[1], &before.afScoreThresh[1], 12 * sizeof(float)), 0);
        // The flags that say how scores are thresholded and normalised belong to the mode; the
        // reset leaves them alone.
        EXPECT_EQ(s.u32ClassThreshFlag, before.u32ClassThreshFlag);
        EXPECT_EQ(s.u32OddsNorm, before.u32OddsNorm);
    }
}

} // namespace
