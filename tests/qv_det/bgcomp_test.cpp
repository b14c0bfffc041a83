// Background comparison of the behaviour channels: the background schedule,
// the three box filters, the similarity and green measures, the log limiter,
// and the media memory of every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "media_block.h"
#include "plat_test.h"
#include "qv_bgcomp.h"
#include "qv_ivs_common.h"
#include "qv_ivs_limiter.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"

using qvtest::LogCapture;
using qvtest::MediaBlock;

namespace
{

// The create test pins this size to 352 x 288. A frame of this size needs no scaled temporary
// picture, while one of 704 x 576 does, so the tests use both to reach both paths.
constexpr int32_t BW = QV_BEH_BG_WIDTH;
constexpr int32_t BH = QV_BEH_BG_HEIGHT;

// Media blocks of the library: every live block but the tests' own frames.
uint32_t library_blocks()
{
    // Frame tags its block "frame", so subtracting that tag's count lets a leak check run while
    // test frames are still alive.
    return PLAT_TEST_CmbLiveBlocks(nullptr) - PLAT_TEST_CmbLiveBlocks("frame");
}

// A YUV420SP frame in media memory.
struct Frame {
    int32_t w, h, stride;
    // Owns the pixels. img below holds raw addresses into this block, so img is usable only while
    // the Frame lives.
    MediaBlock block;
    ST_DL_IMAGE img{};

    // pad adds bytes to the end of each row without widening the picture. The 3 / 2 makes room for
    // h luma rows and h / 2 chroma rows of the same stride: 352 x 288 with pad 32 takes 384 x 288
    // x 3 / 2 = 165888 bytes. The pixels get no value here, so a test fills them itself.
    Frame(int32_t width, int32_t height, int32_t pad = 0)
        : w(width), h(height), stride(width + pad),
          block(static_cast<uint32_t>((width + pad) * height * 3 / 2), "frame")
    {
        img.iWidth = w;
        img.iHeight = h;
        img.iWidthStep = stride;
        img.iChannels = 3;
        img.iBits = 8;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.u64PhyAddr = block.phys();
        img.pucImageData = block.virt();
    }
    uint8_t *luma(int32_t x, int32_t y)
    {
        return block.virt() + y * stride + x;
    }
    // Chroma rows follow the h luma rows, and one byte pair serves a block of 2 x 2 pixels. Pixel
    // (5, 3) maps to chroma row 1, byte 4, where [0] is U and [1] is V.
    uint8_t *chroma(int32_t x, int32_t y)
    {
        return block.virt() + stride * h + (y / 2) * stride + (x & ~1);
    }
    // Even-aligned rectangle set to one colour.
    void paint(int32_t x, int32_t y, int32_t rw, int32_t rh, uint8_t Y, uint8_t U, uint8_t V)
    {
        // The four pixels of a block write the same pair with the same values, which does no harm.
        // A rectangle with odd edges would also recolour the chroma of pixels just outside it.
        for (int32_t j = y; j < y + rh; ++j)
            for (int32_t i = x; i < x + rw; ++i) {
                *luma(i, j) = Y;
                chroma(i, j)[0] = U;
                chroma(i, j)[1] = V;
            }
    }
    // Takes the top eight bits of each 32-bit draw. The generator is the caller's, so successive
    // calls give different texture, yet a fixed seed repeats the whole run.
    void noise(int32_t x, int32_t y, int32_t rw, int32_t rh, std::mt19937 &rng)
    {
        for (int32_t j = y; j < y + rh; ++j)
            for (int32_t i = x; i < x + rw; ++i) {
                *luma(i, j) = static_cast<uint8_t>(rng() >> 24);
                // True only when both coordinates are even, so each chroma pair is drawn once per
                // 2 x 2 block.
                if (((i | j) & 1) == 0) {
                    chroma(i, j)[0] = static_cast<uint8_t>(rng() >> 24);
                    chroma(i, j)[1] = static_cast<uint8_t>(rng() >> 24);
                }
            }
    }
    // Copies between the same coordinates of both frames. Each side computes its own offsets, so
    // the strides may differ, but the rectangle must fit inside both pictures.
    void copy_rect(Frame &src, int32_t x, int32_t y, int32_t rw, int32_t rh)
    {
        for (int32_t j = y; j < y + rh; ++j)
            for (int32_t i = x; i < x + rw; ++i) {
                *luma(i, j) = *src.luma(i, j);
                chroma(i, j)[0] = src.chroma(i, j)[0];
                chroma(i, j)[1] = src.chroma(i, j)[1];
            }
    }
};

ST_DL_DET_RES_BOX make_box(int32_t l, int32_t t, int32_t r, int32_t b, float score)
{
    ST_DL_DET_RES_BOX x;
    // Clears the fields that are not set below, so no record carries leftover stack bytes into the
    // library.
    memset(&x, 0, sizeof x);
    x.stMain.left = l;
    x.stMain.top = t;
    x.stMain.right = r;
    x.stMain.bottom = b;
    x.stMain.score = score;
    x.stMain.uiClass = 11;
    return x;
}

bool uniform(const ST_DL_IMAGE &img, uint8_t v)
{
    // Reads one unbroken run of bytes, luma and chroma together. This suits the library's
    // pictures, whose row step equals their width; in a padded Frame it would read the padding
    // too.
    return std::all_of(img.pucImageData, img.pucImageData + QV_BEH_BG_BYTES,
                       [v](uint8_t b) { return b == v; });
}

// Gives each test a freshly created handle and checks for leaked media blocks on both sides of it.
// The helpers drive the handle through the public call, and the tests then read its counters and
// pictures directly from det.stBgComp.
class BgComp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        ASSERT_EQ(library_blocks(), 0u);
        memset(&det, 0, sizeof det);
        ASSERT_EQ(QV_BEH_BGCOMP_Create(&det), 0u);
        // The limiter's last time lives outside the handle, so a line logged by an earlier test
        // could silence this one. Zero makes the next message count as the first.
        QV_BEH_LogFlowSetLast(QV_BEH_LOG_CHN_BGCOMP, 0);
    }
    void TearDown() override
    {
        // Also runs after tests that have already deleted the handle; a second Del finds nothing
        // left to free.
        QV_BEH_BGCOMP_Del(&det);
        EXPECT_EQ(library_blocks(), 0u);
        PLAT_TEST_Reset();
    }
    // Passes the boxes through a list of 40 records, so a test may give at most 40. The default
    // sensitivity of 3 is one of the two values at which the green test acts.
    uint32_t run(Frame &f, std::vector<ST_DL_DET_RES_BOX> &boxes, uint32_t frameIndex = 500, int32_t sens = 3)
    {
        // The stage always hands its list of 40 records, also with no boxes.
        ST_DL_DET_RES_BOX list[40];
        std::copy(boxes.begin(), boxes.end(), list);
        uint32_t ret =
            QV_BEH_OuterBg(&det, &f.img, list, frameIndex, static_cast<uint32_t>(boxes.size()), sens);
        // The library changes scores and may reorder records in place, so the list is copied back.
        // This happens on failure too, which lets a test prove that a failed call left its boxes
        // alone.
        std::copy(list, list + boxes.size(), boxes.begin());
        return ret;
    }
    // Ten empty frames from creation make f the background.
    void make_ready(Frame &f)
    {
        // Needs a handle without earlier frames. The third empty frame is stored and the tenth
        // promotes it, so f must keep its content throughout; since it does, the stored picture
        // equals f.
        std::vector<ST_DL_DET_RES_BOX> none;
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(run(f, none), 0u);
        ASSERT_EQ(det.stBgComp.bBgReady, 1u);
    }
    QV_BEH_DET_HANDLE det;
};

TEST_F(BgComp, CreateGivesTwoCachedPicturesAndDelFreesThem)
{
    // A reference, not a copy, so the checks after Del see the cleared addresses.
    const ST_BEH_BGCOMP &bg = det.stBgComp;
    // Blocks are counted by the name they were allocated under, here the creating function. Each
    // picture takes 352 x 288 x 3 / 2 = 152064 bytes.
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_BEH_BGCOMP_Create"), 2u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_BEH_BGCOMP_Create"), 2u * 352 * 288 * 3 / 2);
    for (const ST_DL_IMAGE *img : {&bg.BgImg, &bg.stBgStore}) {
        EXPECT_EQ(img->iWidth, 352);
        EXPECT_EQ(img->iHeight, 288);
        EXPECT_EQ(img->iWidthStep, 352);
        EXPECT_EQ(img->iChannels, 3);
        EXPECT_EQ(img->iBits, 8);
        EXPECT_EQ(img->eType, 2);
        EXPECT_EQ(PLAT_TEST_CmbIsCached(img->u64PhyAddr), 1);
    }
    EXPECT_NE(bg.BgImg.u64PhyAddr, bg.stBgStore.u64PhyAddr);
    EXPECT_EQ(bg.fMatchThresh, 0.8f);
    EXPECT_EQ(bg.uiPromoteEmpty, 10u);
    EXPECT_EQ(bg.uiMaxBoxes, 16u);
    // The counters are unsigned, so small values cannot cancel out and a zero sum means that each
    // one is zero.
    EXPECT_EQ(bg.uiEmptyFrames + bg.uiBusyFrames + bg.bBgReady + bg.uiFilteredTotal, 0u);
    EXPECT_EQ(QV_BEH_BGCOMP_STATUS(0), 1u);
    EXPECT_EQ(QV_BEH_BGCOMP_STATUS(7), 1u);

    QV_BEH_BGCOMP_Del(&det);
    EXPECT_EQ(library_blocks(), 0u);
    EXPECT_EQ(bg.BgImg.pucImageData, nullptr);
    EXPECT_EQ(bg.stBgStore.u64PhyAddr, 0u);
    QV_BEH_BGCOMP_Del(&det); // nothing left to free
    // Two frees after two Del calls show that the second call did not free a block again.
    EXPECT_EQ(PLAT_TEST_CmbFreeCount(), 2u);
}

TEST_F(BgComp, CreateFailuresFreeWhatWasAllocated)
{
    // Releases the fixture's two pictures first, so that the block count below covers only the
    // handle d.
    QV_BEH_BGCOMP_Del(&det);
    struct Case {
        uint32_t nth;
        const char *msg;
    } cases[] = {{1, "Create BgImg Failed(#8000014)."}, {2, "Create stBgStore Failed(#8000014)."}};
    for (const Case &c : cases) {
        LogCapture cap;
        QV_BEH_DET_HANDLE d;
        memset(&d, 0, sizeof d);
        // Makes the first or the second allocation fail. In the second case the first picture
        // already exists and must be released, or library_blocks() would report 1. The log carries
        // 8000014, not the platform code injected here.
        PLAT_TEST_CmbFailNth(c.nth, 0xA0028003u);
        EXPECT_EQ(QV_BEH_BGCOMP_Create(&d), QV_ERR_MALLOC) << c.msg;
        EXPECT_TRUE(cap.has(c.msg)) << c.msg;
        EXPECT_EQ(library_blocks(), 0u) << c.msg;
    }
    LogCapture cap;
    EXPECT_EQ(QV_BEH_BGCOMP_Create(nullptr), QV_ERR_NULL_PTR);
    EXPECT_TRUE(cap.has("QV_DET_HANDLE ptr NULL."));
}

TEST_F(BgComp, MissingArguments)
{
    Frame f(BW, BH);
    std::vector<ST_DL_DET_RES_BOX> boxes = {make_box(0, 0, 10, 10, 0.9f)};
    struct Case {
        bool det, frame, boxes;
        const char *msg;
    } cases[] = {{false, true, true, "QV_DET_HANDLE ptr NULL."},
                 {true, false, true, "ST_DL_IMAGE ptr NULL."},
                 {true, true, false, "ST_DL_DET_RES_BOX ptr NULL."}};
    for (const Case &c : cases) {
        LogCapture cap;
        // Calls the library directly because run() can pass neither a null handle, nor a null
        // frame, nor a null list. Each case leaves out exactly one argument, so the message tells
        // which check fired.
        EXPECT_EQ(QV_BEH_OuterBg(c.det ? &det : nullptr, c.frame ? &f.img : nullptr,
                                 c.boxes ? boxes.data() : nullptr, 1, 1, 3),
                  QV_ERR_NULL_PTR)
            << c.msg;
        EXPECT_TRUE(cap.has(c.msg)) << c.msg;
    }
    // A rejected call must not advance the schedule, or bad calls would bring a promotion closer.
    EXPECT_EQ(det.stBgComp.uiEmptyFrames + det.stBgComp.uiBusyFrames, 0u);
}

TEST_F(BgComp, SnapshotAndPromotionSchedule)
{
    // Frame k is filled with k; a promotion is (frame, the frame its picture came from).
    struct Promotion {
        // Numbers count from 1. {10, 3} means that after frame 10 the background holds the pixels
        // of frame 3.
        int frame, picture;
        bool operator==(const Promotion &o) const
        {
            return frame == o.frame && picture == o.picture;
        }
    };
    struct Case {
        const char *what;
        int32_t w, h, pad;
        std::vector<uint32_t> boxes; // per frame
        std::vector<Promotion> expect;
    };
    // Expands runs of (box count, number of frames): {{0, 2}, {2, 1}, {0, 9}} becomes two empty
    // frames, one with two boxes, then nine empty ones.
    auto repeat = [](std::initializer_list<std::pair<uint32_t, int>> runs) {
        std::vector<uint32_t> v;
        for (const auto &r : runs)
            v.insert(v.end(), r.second, r.first);
        return v;
    };
    // An empty count of 3 stores the frame and 10 promotes the stored one. After a busy frame or a
    // promotion the count behaves as if restarted at 1, not 0: with frame 3 busy, frame 4 makes 2,
    // frame 5 makes 3 and is stored, and frame 12 makes 10. Likewise a promotion at 10 leads to a
    // store at 12 and a promotion at 19. Busy frames have their own schedule, with a store at the
    // 50th and a promotion at the 250th.
    const Case cases[] = {
        {"ten empty frames after creation", BW, BH, 0, repeat({{0, 10}}), {{10, 3}}},
        {"the same from a larger frame", 704, 576, 0, repeat({{0, 10}}), {{10, 3}}},
        {"a padded frame of the background size", BW, BH, 32, repeat({{0, 10}}), {{10, 3}}},
        {"a busy frame restarts the empty count", BW, BH, 0, repeat({{0, 2}, {2, 1}, {0, 9}}), {{12, 5}}},
        {"after a promotion the second and ninth empty frames",
         BW,
         BH,
         0,
         repeat({{0, 19}}),
         {{10, 3}, {19, 12}}},
        {"a scene that is never empty", BW, BH, 0, repeat({{1, 251}}), {{250, 50}}},
        {"busy frames count on across empty ones", BW, BH, 0, repeat({{1, 40}, {0, 5}, {1, 10}}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new handle per case, so that both frame counters start from zero.
        QV_BEH_BGCOMP_Del(&det);
        ASSERT_EQ(QV_BEH_BGCOMP_Create(&det), 0u);
        Frame f(c.w, c.h, c.pad);
        std::vector<Promotion> got;
        uint8_t bgValue = 0;
        for (size_t k = 1; k <= c.boxes.size(); ++k) {
            // The longest case has 251 frames, so k fits in a byte and each value names one frame.
            f.block.fill(static_cast<uint8_t>(k));
            // Covers luma and chroma rows. Padding gets a value no frame of the padded case uses,
            // so a copy that ignored the stride would leave a background that is not uniform. With
            // no padding the length is zero and nothing is written.
            for (int32_t row = 0; row < f.h * 3 / 2; ++row)
                memset(f.block.virt() + row * f.stride + f.w, 0xEE, static_cast<size_t>(c.pad));
            // Low confidences: the filters leave them alone.
            std::vector<ST_DL_DET_RES_BOX> boxes(c.boxes[k - 1], make_box(0, 0, 40, 40, 0.1f));
            ASSERT_EQ(run(f, boxes, static_cast<uint32_t>(k)), 0u) << "frame " << k;
            // Two blocks are the handle's own pictures. A third would be a temporary one that the
            // call failed to release.
            ASSERT_EQ(library_blocks(), 2u) << "frame " << k;
            if (det.stBgComp.bBgReady == 0)
                continue;
            // A promotion is recognised by its effect: the background no longer holds the last
            // value seen. The first ready background counts as one in any case, as there is no
            // earlier value to compare with.
            if (got.empty() || !uniform(det.stBgComp.BgImg, bgValue)) {
                bgValue = det.stBgComp.BgImg.pucImageData[0];
                ASSERT_TRUE(uniform(det.stBgComp.BgImg, bgValue)) << "frame " << k;
                got.push_back({static_cast<int>(k), bgValue});
            }
        }
        EXPECT_EQ(got.size(), c.expect.size());
        // The size check above does not stop the test, so the loop is bounded by the shorter list.
        for (size_t i = 0; i < std::min(got.size(), c.expect.size()); ++i) {
            EXPECT_EQ(got[i].frame, c.expect[i].frame) << "promotion " << i;
            EXPECT_EQ(got[i].picture, c.expect[i].picture) << "promotion " << i;
        }
    }
    // The last case stored its third empty frame in a row (42), then the 50th
    // busy frame (55), and promoted neither.
    EXPECT_EQ(det.stBgComp.bBgReady, 0u);
    // Busy frames 1 to 40 and 46 to 55 make fifty, so frame 55 replaces the picture that frame 42
    // had left in the store.
    EXPECT_TRUE(uniform(det.stBgComp.stBgStore, 55));
}

// A box of 96 x 128 background pixels at (64, 48); its centre is (88, 48, 48, 96).
struct FilterCase {
    const char *what;
    // What is done to the box after the frame was copied from the background. NONE leaves it as it
    // is, NOISE and GREEN replace the whole of it, CENTRE_KEPT renews the surroundings of the
    // centre, and EDGES_KEPT renews only the centre.
    enum Edit { NONE, NOISE, GREEN, CENTRE_KEPT, EDGES_KEPT } edit;
    float conf;
    int32_t sensitivity;
    // A filtered box stays in the list, and its new score tells which test caught it: 0 for the
    // whole box, 0.01 for green, 0.02 for the centre.
    float expect;
    const char *line;         // the log line's test and value, or nullptr when the box stays
    int32_t keptQuarters = 4; // CENTRE_KEPT: upper quarters of the centre left as background
};

TEST_F(BgComp, BoxFilters)
{
    // The confidence limit includes 0.2, and green is tested only at sensitivities 3 and 4.
    // Painted green is flat, so it does not correlate with the background and gets past the
    // whole-box test. The centre is 48 x 96 of 96 x 128 pixels, a share of 0.375, so keeping just
    // that leaves the whole-box match well under 0.8 and the centre test has to decide. That test
    // catches about 0.75 but not about 0.5, so its limit lies below the 0.8 of fMatchThresh.
    const FilterCase cases[] = {
        {"box on the background", FilterCase::NONE, 0.9f, 3, 0.0f, "over: 1.000000"},
        {"confidence 0.2 is examined", FilterCase::NONE, 0.2f, 0, 0.0f, "over: 1.000000"},
        {"confidence 0.19 is not", FilterCase::NONE, 0.19f, 3, 0.19f, nullptr},
        {"new texture", FilterCase::NOISE, 0.9f, 3, 0.9f, nullptr},
        {"green, sensitivity 3", FilterCase::GREEN, 0.9f, 3, 0.01f, "green: 1.000000"},
        {"green, sensitivity 4", FilterCase::GREEN, 0.6f, 4, 0.01f, "green: 1.000000"},
        {"green, sensitivity 0", FilterCase::GREEN, 0.9f, 0, 0.9f, nullptr},
        {"green, sensitivity 2", FilterCase::GREEN, 0.9f, 2, 0.9f, nullptr},
        {"green, sensitivity 5", FilterCase::GREEN, 0.9f, 5, 0.9f, nullptr},
        {"centre on the background", FilterCase::CENTRE_KEPT, 0.7f, 3, 0.02f, "center: 1.000000"},
        {"three quarters of the centre, about 0.75", FilterCase::CENTRE_KEPT, 0.7f, 3, 0.02f, "center: 0.7",
         3},
        {"half the centre, about 0.5", FilterCase::CENTRE_KEPT, 0.7f, 3, 0.7f, nullptr, 2},
        {"only the edges on the background", FilterCase::EDGES_KEPT, 0.7f, 3, 0.7f, nullptr},
    };
    // The same cases run on a frame of background size, on one scaled down by two, and on one with
    // padded rows. The results must not depend on which.
    struct Geometry {
        int32_t scale, pad;
        const char *what;
    } geometries[] = {{1, 0, ", 352 x 288"}, {2, 0, ", 704 x 576"}, {1, 32, ", 352 x 288 in rows of 384"}};
    for (const Geometry &g : geometries) {
        QV_BEH_BGCOMP_Del(&det);
        ASSERT_EQ(QV_BEH_BGCOMP_Create(&det), 0u);
        std::mt19937 rng(static_cast<uint32_t>(g.scale));
        Frame bg(BW * g.scale, BH * g.scale, g.pad);
        // Background padding is 0xEE and the compared frame's padding is 0x11, so reading padding
        // as pixels would spoil a perfect match.
        bg.block.fill(0xEE);
        bg.noise(0, 0, bg.w, bg.h, rng);
        make_ready(bg);
        const int32_t k = g.scale;
        // Each case feeds one busy frame. Thirteen of them stay far short of the 250 that promote
        // a new background, so every case compares with the same picture.
        for (const FilterCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + g.what);
            Frame f(bg.w, bg.h, g.pad);
            f.block.fill(0x11);
            f.copy_rect(bg, 0, 0, bg.w, bg.h);
            const int32_t x = 64 * k, y = 48 * k, w = 96 * k, h = 128 * k;
            // The centre starts a quarter of the width in and at the top edge, half as wide and
            // three quarters as high as the box: 64 + 96 / 4 = 88, 96 / 2 = 48, 128 x 3 / 4 = 96.
            const int32_t cx = 88 * k, cw = 48 * k, ch = 96 * k;
            switch (c.edit) {
            case FilterCase::NONE:
                break;
            case FilterCase::NOISE:
                f.noise(x, y, w, h, rng);
                break;
            case FilterCase::GREEN:
                f.paint(x, y, w, h, 150, 44, 21); // B, G, R = 1, 255, 0
                break;
            case FilterCase::CENTRE_KEPT:
                f.noise(x, y, w, h, rng);
                // Puts background back over the fresh noise from the top down. Three quarters keep
                // 72 of the 96 rows, so the centre correlates at about 0.75.
                f.copy_rect(bg, cx, y, cw, ch * c.keptQuarters / 4);
                break;
            case FilterCase::EDGES_KEPT:
                f.noise(cx, y, cw, ch, rng);
                break;
            }
            std::vector<ST_DL_DET_RES_BOX> boxes = {make_box(x, y, x + w, y + h, c.conf)};
            // The total runs on from case to case, so the check is on the difference.
            const uint32_t before = det.stBgComp.uiFilteredTotal;
            // Reopens the limiter, since the cases follow each other well within its window.
            QV_BEH_LogFlowSetLast(QV_BEH_LOG_CHN_BGCOMP, 0);
            LogCapture cap;
            ASSERT_EQ(run(f, boxes, 77, c.sensitivity), 0u);
            EXPECT_EQ(boxes[0].stMain.score, c.expect);
            EXPECT_EQ(det.stBgComp.uiFilteredTotal, before + (c.line ? 1u : 0u));
            EXPECT_EQ(cap.count("filtered"), c.line ? 1u : 0u);
            if (c.line != nullptr) {
                char want[256];
                // Box edges are expected in input coordinates, even for the frame that is scaled
                // down by two.
                snprintf(
                    want, sizeof want,
                    "BEH Frame 77 filtered , TotalNumber : %u,conf: %f, %s, box : left %d, right %d, top %d, "
                    "bottom %d,",
                    before + 1, static_cast<double>(c.conf), c.line, x, x + w, y, y + h);
                // The line is checked in two pieces. The head ends with the known start of the
                // value, such as "center: 0.7", and the tail begins at the box, so the digits
                // between them, which depend on the noise, are not compared.
                const std::string head(want, strstr(want, c.line) + strlen(c.line));
                const std::string tail(strstr(want, ", box"));
                EXPECT_TRUE(cap.has(head)) << head;
                EXPECT_TRUE(cap.has(tail)) << tail;
            }
            EXPECT_EQ(library_blocks(), 2u);
        }
    }
}

// Pins what happens around uiMaxBoxes, which is 16. With 20 boxes the list is sorted by falling
// confidence and the last four go unexamined; with 16 it is not sorted.
TEST_F(BgComp, BoxesBeyondTheMostExaminedAreSortedAndSkipped)
{
    std::mt19937 rng(3);
    Frame bg(BW, BH);
    bg.noise(0, 0, BW, BH, rng);
    make_ready(bg);
    for (uint32_t n : {20u, 16u}) {
        SCOPED_TRACE(n);
        // Box i (left 8 i) has confidence 0.30 + 0.01 i; all lie on the background.
        std::vector<ST_DL_DET_RES_BOX> boxes;
        for (uint32_t i = 0; i < n; ++i)
            boxes.push_back(make_box(8 * static_cast<int32_t>(i), 0, 8 * static_cast<int32_t>(i) + 64, 64,
                                     0.30f + 0.01f * static_cast<float>(i)));
        // Given in rising or falling order, a sorted list could not be told from an untouched one.
        std::shuffle(boxes.begin(), boxes.end(), rng);
        std::vector<int32_t> given;
        for (const ST_DL_DET_RES_BOX &b : boxes)
            given.push_back(b.stMain.left);
        // The background itself is the input, so each examined box matches fully and its score
        // drops to 0.
        ASSERT_EQ(run(bg, boxes), 0u);
        if (n == 16) {
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(boxes[i].stMain.left, given[i]) << "sixteen keep their order";
                EXPECT_EQ(boxes[i].stMain.score, 0.0f) << i;
            }
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // For 20 boxes slot 0 must hold box 19 with confidence 0.49. Slots 16 to 19 hold boxes
            // 3 down to 0, which keep 0.33 down to 0.30.
            const int32_t id = static_cast<int32_t>(n - 1 - i); // falling confidence
            EXPECT_EQ(boxes[i].stMain.left, 8 * id) << i;
            // Uses the same float expression that built the boxes, so the comparison can be exact.
            const float conf = i < 16 ? 0.0f : 0.30f + 0.01f * static_cast<float>(id);
            EXPECT_EQ(boxes[i].stMain.score, conf) << i;
        }
    }
}

TEST_F(BgComp, PlatformFailuresLeaveBoxesAndFreeTheCallsBlocks)
{
    // A 704 x 576 frame allocates three blocks in turn: the scaled picture, the RGB background and
    // the RGB input. A frame of background size skips the first, so the same failure sits one
    // allocation earlier, for example the RGB input at 2 instead of 3.
    struct Case {
        const char *what;
        int32_t w, h;
        void (*fault)();
        const char *msg;
    } cases[] = {
        {"temporary picture", 704, 576, [] { PLAT_TEST_CmbFailNth(1, 0xA0028003u); },
         "BG Create detImage Failed. 0x8000014"},
        {"scaling", 704, 576, [] { PLAT_TEST_RszFail(PLAT_RSZ_END, 1, 0xA00F8012u); },
         "BG IQV_RSZ_Resize failed 0xa00f8012"},
        {"RGB background", BW, BH, [] { PLAT_TEST_CmbFailNth(1, 0xA0028003u); },
         "Create stRgbBg Failed . 0x8000014"},
        {"RGB background after scaling", 704, 576, [] { PLAT_TEST_CmbFailNth(2, 0xA0028003u); },
         "Create stRgbBg Failed . 0x8000014"},
        {"RGB input", BW, BH, [] { PLAT_TEST_CmbFailNth(2, 0xA0028003u); },
         "Create stRgbInput Failed . 0x8000014"},
        {"RGB input after scaling", 704, 576, [] { PLAT_TEST_CmbFailNth(3, 0xA0028003u); },
         "Create stRgbInput Failed . 0x8000014"},
        {"first conversion", BW, BH, [] { PLAT_TEST_OpxFail(PLAT_OPX_CSC, 1, 0xA01D8012u); },
         "KE_MPI_OPX_CSC Failed . 0xa01d8012"},
        {"second conversion", 704, 576, [] { PLAT_TEST_OpxFail(PLAT_OPX_CSC, 2, 0xA01D8012u); },
         "KE_MPI_OPX_CSC Failed . 0xa01d8012"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QV_BEH_BGCOMP_Del(&det);
        ASSERT_EQ(QV_BEH_BGCOMP_Create(&det), 0u);
        std::mt19937 rng(7);
        Frame f(c.w, c.h);
        f.noise(0, 0, c.w, c.h, rng);
        make_ready(f);
        // The box covers a frame equal to the background, so a call that got through would set its
        // score to 0. An unchanged 0.9 shows that the failure came before any filtering.
        std::vector<ST_DL_DET_RES_BOX> boxes = {make_box(0, 0, c.w, c.h, 0.9f)};
        LogCapture cap;
        // Armed only after make_ready, so the Nth call counts from the run under test and not from
        // the ten frames before it.
        c.fault();
        EXPECT_EQ(run(f, boxes), 0xFFFFFFFFu);
        EXPECT_TRUE(cap.has(c.msg)) << c.msg;
        EXPECT_EQ(boxes[0].stMain.score, 0.9f);
        EXPECT_EQ(det.stBgComp.uiFilteredTotal, 0u);
        EXPECT_EQ(library_blocks(), 2u);
        PLAT_TEST_Reset();
    }
}

TEST_F(BgComp, FrameTheScalerWouldSkipIsAFailure)
{
    // Below the scaler's 32 rows: no task is made, so nothing would be written.
    Frame f(64, 16);
    std::vector<ST_DL_DET_RES_BOX> none;
    LogCapture cap;
    // With no boxes this would count as an empty frame. The failed scaling must end the call
    // before the counters move, since there is no picture to store.
    EXPECT_EQ(run(f, none), 0xFFFFFFFFu);
    EXPECT_TRUE(cap.has("BG IQV_RSZ_Resize failed"));
    EXPECT_EQ(det.stBgComp.uiEmptyFrames, 0u) << "the background is not updated";
    EXPECT_EQ(library_blocks(), 2u);
}

TEST_F(BgComp, FilteredBoxesShareTheRateLimitedLine)
{
    std::mt19937 rng(5);
    Frame bg(BW, BH);
    bg.noise(0, 0, BW, BH, rng);
    make_ready(bg);
    std::vector<ST_DL_DET_RES_BOX> boxes = {make_box(0, 0, 64, 64, 0.9f), make_box(100, 100, 164, 164, 0.8f)};
    LogCapture cap;
    ASSERT_EQ(run(bg, boxes), 0u);
    // Each filtered box adds to the total even when its line is dropped. The first line therefore
    // shows 1 while the counter already stands at 2.
    EXPECT_EQ(det.stBgComp.uiFilteredTotal, 2u);
    EXPECT_EQ(cap.count("filtered"), 1u);
    EXPECT_TRUE(cap.has("TotalNumber : 1,conf: 0.900000"));
    // The previous run overwrote the scores with 0, which is below the examined range, so the list
    // is built again.
    boxes = {make_box(0, 0, 64, 64, 0.9f)};
    ASSERT_EQ(run(bg, boxes), 0u);
    EXPECT_EQ(cap.count("filtered"), 1u) << "within the window";
    // Moves the last time back by one window instead of waiting for it to pass. The next line then
    // shows 4, because the third box was counted without a line.
    QV_BEH_LogFlowSetLast(QV_BEH_LOG_CHN_BGCOMP,
                          QV_BEH_LogFlowLast(QV_BEH_LOG_CHN_BGCOMP) - QV_BEH_LOG_WINDOW_US);
    boxes = {make_box(0, 0, 64, 64, 0.9f)};
    ASSERT_EQ(run(bg, boxes), 0u);
    EXPECT_TRUE(cap.has("TotalNumber : 4,conf"));
}

TEST(BehLogFlow, FirstPassesThenOnePerWindow)
{
    // Channel times are shared by the whole process, so values left by other tests are cleared
    // first.
    for (uint32_t chn = 0; chn < QV_BEH_LOG_CHN_NUM; ++chn)
        QV_BEH_LogFlowSetLast(chn, 0);
    EXPECT_EQ(QV_BEH_LogFlowControl(0), 1) << "first message";
    const int64_t first = QV_BEH_LogFlowLast(0);
    EXPECT_NE(first, 0);
    EXPECT_EQ(QV_BEH_LogFlowControl(0), 0) << "within 10 s";
    EXPECT_EQ(QV_BEH_LogFlowLast(0), first) << "a dropped message does not move the window";
    EXPECT_EQ(QV_BEH_LogFlowControl(2), 1) << "channels are independent";

    // Ages the first message by a full window, so the test needs no real delay.
    QV_BEH_LogFlowSetLast(0, first - QV_BEH_LOG_WINDOW_US);
    EXPECT_EQ(QV_BEH_LogFlowControl(0), 1) << "window passed";
    EXPECT_GE(QV_BEH_LogFlowLast(0), first);
    EXPECT_EQ(QV_BEH_LogFlowControl(0), 0);

    // A last time ahead of the clock counts by its distance.
    const int64_t now = QV_BEH_LogFlowLast(0);
    // Half a window ahead is still within one window of the clock, so the message is dropped. Two
    // windows ahead is too far and passes, which keeps a clock that was set back from silencing a
    // channel for long.
    QV_BEH_LogFlowSetLast(0, now + QV_BEH_LOG_WINDOW_US / 2);
    EXPECT_EQ(QV_BEH_LogFlowControl(0), 0);
    QV_BEH_LogFlowSetLast(0, now + 2 * QV_BEH_LOG_WINDOW_US);
    EXPECT_EQ(QV_BEH_LogFlowControl(0), 1);
    EXPECT_LT(QV_BEH_LogFlowLast(0), now + QV_BEH_LOG_WINDOW_US) << "the clock's time is stored";

    // Numbers beyond the channels drop the message and read a last time of 0, instead of indexing
    // past the table.
    for (uint32_t chn : {4u, 5u, 0xFFFFFFFFu}) {
        EXPECT_EQ(QV_BEH_LogFlowControl(chn), 0) << chn;
        EXPECT_EQ(QV_BEH_LogFlowLast(chn), 0) << chn;
    }
    // Leaves the channels open for the tests that run afterwards.
    for (uint32_t chn = 0; chn < QV_BEH_LOG_CHN_NUM; ++chn)
        QV_BEH_LogFlowSetLast(chn, 0);
}

// Two three-plane pictures from the library's image maker.
class Planes : public ::testing::Test
{
  protected:
    // Width and height in pixels; a plane's row step comes from the picture and may be larger.
    static constexpr int32_t W = 40, H = 24;
    void SetUp() override
    {
        ASSERT_EQ(QV_KERA_CreateImage2(&a, OPX_IMG_RGB_PLANAR, W, H, 0), 0u);
        ASSERT_EQ(QV_KERA_CreateImage2(&b, OPX_IMG_RGB_PLANAR, W, H, 0), 0u);
    }
    void TearDown() override
    {
        // One free per picture, by the addresses of plane 0, because the three planes share one
        // block.
        for (OPX_IMAGE_S *img : {&a, &b})
            qv_ivs_mem_free_cmb_heap(img->au64PhyAddr[0], virt(*img, 0), 0, 0, "test", 0);
    }
    static uint8_t *virt(const OPX_IMAGE_S &img, int p)
    {
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(img.au64VirAddr[p]));
    }
    // Returns a reference, so tests both read and write pixels through it. Columns and rows are
    // not checked against W and H.
    static uint8_t &px(OPX_IMAGE_S &img, int p, int32_t x, int32_t y)
    {
        return virt(img, p)[y * static_cast<int32_t>(img.au32Stride[p]) + x];
    }
    OPX_IMAGE_S a = {}, b = {};
};

TEST_F(Planes, MatchTemplateIsAMeanCorrelationOfThePlanes)
{
    using Fill = void (*)(int p, int32_t x, int32_t y, uint8_t *va, uint8_t *vb);
    // The result is the mean of three plane correlations, and a plane without variance gives 0.
    // One flat plane beside two matching ones makes (0 + 1 + 1) / 3 = 2 / 3. In the contrast case
    // va is even, so va / 2 + 60 is exactly linear and the result stays 1. The rectangle from (-8,
    // 10) of size 60 x 40 is cut to columns 0 to 39 and rows 10 to 23.
    struct Case {
        const char *what;
        Fill fill;
        int32_t x, y, w, h;
        double expect;
    } cases[] = {
        {"the same texture",
         [](int p, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) {
             *va = *vb = static_cast<uint8_t>((x * 37 + y * 11 + p * 5) % 251);
         },
         4, 2, 20, 12, 1.0},
        {"inverted",
         [](int p, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) {
             *va = static_cast<uint8_t>((x * 37 + y * 11 + p * 5) % 251);
             *vb = static_cast<uint8_t>(255 - *va);
         },
         0, 0, 40, 24, -1.0},
        {"brightness and contrast changed",
         [](int, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) {
             *va = static_cast<uint8_t>(2 * ((x * 13 + y * 7) % 100));
             *vb = static_cast<uint8_t>(*va / 2 + 60);
         },
         1, 1, 30, 20, 1.0},
        {"a flat plane contributes 0",
         [](int p, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) {
             *va = *vb = p == 0 ? 77 : static_cast<uint8_t>((x * 37 + y * 11) % 251);
         },
         0, 0, 40, 24, 2.0 / 3.0},
        {"flat in one picture only",
         [](int, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) {
             *va = static_cast<uint8_t>(x * 5 + y);
             *vb = 9;
         },
         0, 0, 40, 24, 0.0},
        // Columns 0, 2, 4 against 0, 4, 2 around the means 2: 4 / sqrt(8 x 8).
        {"three pixels by hand",
         [](int, int32_t x, int32_t, uint8_t *va, uint8_t *vb) {
             // Less their means the rows are -2, 0, 2 and -2, 2, 0. The products add up to 4 and
             // the squares to 8 on each side.
             const uint8_t l[3] = {0, 2, 4}, r[3] = {0, 4, 2};
             *va = x < 3 ? l[x] : 0;
             *vb = x < 3 ? r[x] : 0;
         },
         0, 5, 3, 1, 0.5},
        {"no width",
         [](int, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) { *va = *vb = static_cast<uint8_t>(x + y); },
         3, 3, 0, 5, 0.0},
        {"no height",
         [](int, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) { *va = *vb = static_cast<uint8_t>(x + y); },
         3, 3, 5, 0, 0.0},
        // Only the part inside the pictures is read; there it is the same texture.
        {"a rectangle beyond the pictures",
         [](int p, int32_t x, int32_t y, uint8_t *va, uint8_t *vb) {
             *va = *vb = static_cast<uint8_t>((x * 37 + y * 11 + p * 5) % 251);
         },
         -8, 10, 60, 40, 1.0},
    };
    for (const Case &c : cases) {
        for (int p = 0; p < 3; ++p)
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    c.fill(p, x, y, &px(a, p, x, y), &px(b, p, x, y));
        // A tolerance this small needs double precision; sums in float would miss it.
        EXPECT_NEAR(QV_BEH_MatchTemplate(&a, &b, c.x, c.y, c.w, c.h), c.expect, 1e-12) << c.what;
        EXPECT_EQ(QV_BEH_MatchTemplate(&a, &b, c.x, c.y, c.w, c.h),
                  QV_BEH_MatchTemplate(&b, &a, c.x, c.y, c.w, c.h))
            << c.what << ": symmetric";
    }
}

TEST_F(Planes, GreenShareByHue)
{
    // One colour over the whole picture (planes B, G, R).
    struct Case {
        // Half hues 35 to 99 count as green, both ends included. With green the largest, hue is
        // 120 + 60 x (b - r) / (max - min): for r = 210 this gives 120 - 49.4 = 70.6, half 35, and
        // for r = 215 it gives 69.4, half 34. With blue the largest it is 240 + 60 x (r - g) /
        // (max - min), so g = 172 gives 199.5, half 99.
        const char *what;
        uint8_t b, g, r;
        double expect;
    } cases[] = {
        {"green", 0, 255, 0, 1.0},
        {"red wraps to hue 0", 0, 0, 255, 0.0},
        {"yellow, a red and green tie, hue 60", 0, 255, 255, 0.0},
        {"hue 70.6 truncates to half 35", 0, 255, 210, 1.0},
        {"hue 69.4 truncates to half 34", 0, 255, 215, 0.0},
        {"hue 199.5 truncates to half 99", 255, 172, 0, 1.0},
        {"hue 200.5 truncates to half 100", 255, 168, 0, 0.0},
        {"grey", 100, 100, 100, 0.0},
    };
    for (const Case &c : cases) {
        memset(virt(a, 0), c.b, a.au32Stride[0] * H);
        memset(virt(a, 1), c.g, a.au32Stride[1] * H);
        memset(virt(a, 2), c.r, a.au32Stride[2] * H);
        // A share cannot be negative, so a call that succeeds without writing the result is
        // noticed.
        double ratio = -1.0;
        EXPECT_EQ(CalGreenRatioFromSrc(&a, ST_IVS_RECT{0, 0, W, H}, &ratio, 0), 0) << c.what;
        EXPECT_EQ(ratio, c.expect) << c.what;
    }
}

TEST_F(Planes, GreenShareRegion)
{
    // Rectangle (8, 4, 16, 8): the counted region is columns 12..19, rows 4..9.
    struct Case {
        // The region is the box's centre as in the filters: 8 + 16 / 4 = 12, eight columns wide,
        // and 8 x 3 / 4 = 6 rows from the top. The narrow case tells whole from centre: 16 green
        // pixels of 32 give 0.5, whereas six centre rows would give 2 / 3. In the partly outside
        // case, columns 34 to 41 and rows 16 to 27 are cut to 6 x 8 pixels.
        const char *what;
        ST_IVS_RECT rect;
        ST_IVS_RECT greenArea; // painted green on grey
        double expect;
    } cases[] = {
        {"the region exactly", {8, 4, 16, 8}, {12, 4, 8, 6}, 1.0},
        {"green below the region is not counted", {8, 4, 16, 8}, {8, 10, 16, 2}, 0.0},
        {"green beside the region is not counted", {8, 4, 16, 8}, {8, 4, 4, 6}, 0.0},
        {"half the region green, grey counts in the share", {8, 4, 16, 8}, {12, 4, 4, 6}, 0.5},
        {"the region's lowest rows", {8, 4, 16, 8}, {12, 8, 8, 2}, 1.0 / 3.0},
        {"a narrow rectangle is counted whole", {8, 4, 4, 8}, {8, 4, 4, 4}, 0.5},
        {"a low rectangle is counted whole", {8, 4, 16, 4}, {8, 4, 16, 1}, 0.25},
        {"outside the picture", {100, 4, 16, 8}, {12, 4, 8, 6}, 0.0},
        {"partly outside: only the inside counts", {30, 16, 16, 16}, {34, 16, 6, 8}, 1.0},
    };
    for (const Case &c : cases) {
        for (int p = 0; p < 3; ++p)
            memset(virt(a, p), 128, a.au32Stride[p] * H);
        for (int16_t y = c.greenArea.y; y < c.greenArea.y + c.greenArea.h; ++y)
            for (int16_t x = c.greenArea.x; x < c.greenArea.x + c.greenArea.w; ++x) {
                px(a, 0, x, y) = 0;
                px(a, 1, x, y) = 255;
                px(a, 2, x, y) = 0;
            }
        double ratio = -1.0;
        EXPECT_EQ(CalGreenRatioFromSrc(&a, c.rect, &ratio, 0), 0) << c.what;
        EXPECT_EQ(ratio, c.expect) << c.what;
    }
    double ratio = 0.0;
    // A missing picture is an error, unlike a rectangle outside the picture, which succeeds with a
    // share of 0.
    EXPECT_EQ(CalGreenRatioFromSrc(nullptr, ST_IVS_RECT{0, 0, 8, 8}, &ratio, 0), -1);
}

TEST(BehBgComparator, FallingConfidence)
{
    // Comparisons with NaN are false in both directions, so such a pair counts as equal.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a, b;
        int expect;
    } cases[] = {{0.3f, 0.5f, 1}, {0.5f, 0.3f, -1}, {0.4f, 0.4f, 0}, {nan, 0.4f, 0}, {0.4f, nan, 0}};
    for (const Case &c : cases) {
        ST_DL_DET_RES_BOX a = make_box(0, 0, 1, 1, c.a), b = make_box(0, 0, 1, 1, c.b);
        EXPECT_EQ(QV_BEH_BG_NMS_Comparator(&a, &b), c.expect) << c.a << " " << c.b;
    }
    LogCapture cap;
    ST_DL_DET_RES_BOX a = make_box(0, 0, 1, 1, 0.5f);
    // The error code comes back through the comparison result, where a sort would take the
    // positive value as "a after b".
    EXPECT_EQ(QV_BEH_BG_NMS_Comparator(&a, nullptr), 0x8000011);
    EXPECT_TRUE(cap.has("error: ptr NULL."));
}

} // namespace
