// Synthetic ISS scene: its layout and truth, its frames, the inverse of the
// detector's box decoding, and the real mode-1 detector on its model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "det_test_util.h"
#include "plat_test.h"
#include "qv_det_obj.h"
#include "qv_det_vhd.h"
#include "qv_scene.h"
#include "qv_scene_yolo.h"

// Checks a synthetic camera scene from four sides: its layout and per-frame truth, the frames
// drawn from it, the box encoding used for its model, and what the real detector reports on those
// frames. Param builds the scene parameters, and Scene owns the handle for the length of a test,
// so the tests go from parameters to scene and then to truth, frames or model. The truth is the
// reference: pixel counts, detection counts, classes and boxes are compared with what
// QV_SCENE_GetTruth and QV_SCENE_GetTarget say. The frame tests also count media blocks before and
// after, so each scene must be gone before TearDown runs.
extern "C" uint32_t scene_from_c(const char *dir);

namespace
{

// Source pixels to detector pixels: x is halved and y is scaled by about 0.474, so the aspect
// ratio changes. A source box of 100 x 100 becomes 50 x 47.4.
constexpr double kSx = 960.0 / 1920.0;
constexpr double kSy = 512.0 / 1080.0;

QV_SCENE_PARAM Param(uint32_t targets, uint32_t frames, uint32_t grid = QV_SCENE_GRID_SMALL,
                     uint32_t seed = 0, uint64_t miss = 0, uint32_t slots = 2)
{
    QV_SCENE_PARAM p;
    // Fields without an argument here, such as uiDetCycle, bTagOnly and uiLayout, stay 0. The
    // tests that need them set them on the returned copy.
    memset(&p, 0, sizeof p);
    p.uiTargetNum = targets;
    p.uiFrameNum = frames;
    p.uiGrid = grid;
    p.uiSeed = seed;
    p.u64MissMask = miss;
    p.uiSlots = slots;
    return p;
}

// A scene for the scope of a test.
class Scene
{
  public:
    // A failed creation is only recorded, because the fatal assertions cannot be used in a
    // constructor. The handle may then still be null, so tests check get() before they go on.
    explicit Scene(const QV_SCENE_PARAM &p) : p_(p)
    {
        EXPECT_EQ(QV_SCENE_Create(&p, &s_), 0u);
    }
    ~Scene()
    {
        // The null test lets a scene whose creation failed go out of scope without a second,
        // misleading failure.
        if (s_ != nullptr) {
            EXPECT_EQ(QV_SCENE_Destroy(s_), 0u);
        }
    }
    // A copy would hold the same handle and destroy it twice.
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;
    QV_SCENE *get() const
    {
        return s_;
    }
    const QV_SCENE_PARAM &param() const
    {
        return p_;
    }

    // Uses the non-fatal check because the fatal one needs a function returning void. A failure
    // here marks the test as failed but does not stop it.
    QV_SCENE_TRUTH Truth(uint32_t f) const
    {
        QV_SCENE_TRUTH t;
        EXPECT_EQ(QV_SCENE_GetTruth(s_, f, &t), 0u);
        return t;
    }
    QV_SCENE_TARGET Target(uint32_t i) const
    {
        QV_SCENE_TARGET t;
        EXPECT_EQ(QV_SCENE_GetTarget(s_, i, &t), 0u);
        return t;
    }

  private:
    QV_SCENE_PARAM p_;
    QV_SCENE *s_ = nullptr;
};

// The three kinds also serve as indexes into the group counters of the layout test, so they must
// stay 0, 1 and 2.
enum Group { kVehicle, kPerson, kNonMotor };

// The channel's groups: riders count as persons.
Group group_of(uint32_t detail)
{
    // Works on the order of the detail classes: motor vehicles come first, then the non-motor
    // ones, then riders and persons. A new class placed elsewhere in that order would land in the
    // wrong group.
    return detail <= QV_DET_CLASS_MOTOR_5 ? kVehicle : detail >= QV_DET_CLASS_RIDER ? kPerson : kNonMotor;
}

// The detector's lists: riders come in the non-motor list.
Group list_of(uint32_t detail)
{
    // Differs from group_of only in the upper threshold. A rider lies below QV_DET_CLASS_PERSON,
    // so it is kNonMotor here and kPerson there.
    return detail <= QV_DET_CLASS_MOTOR_5 ? kVehicle : detail >= QV_DET_CLASS_PERSON ? kPerson : kNonMotor;
}

// ---- layout and truth ----

struct LayoutCase {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits and underscores.
    const char *name;
    QV_SCENE_PARAM p;
};

// The last number of a case is its miss mask, one bit per target: 0x5 lets targets 0 and 2 be
// missed, 0x2 only target 1, and ~0 all of them. The cases range from one target to 40 and from
// one frame to 3000, so some checks below are limited to scenes large enough for them.
const LayoutCase kLayouts[] = {
    {"fixed_40", Param(40, 300, QV_SCENE_GRID_SMALL, 0, 0x00F0F0F0F0ull)},
    {"seeded_40_all_missing", Param(40, 300, QV_SCENE_GRID_SMALL, 1, ~0ull)},
    {"seeded_40_real_grid", Param(40, 300, QV_SCENE_GRID_REAL, 77, 0x5ull)},
    {"seeded_7", Param(7, 50, QV_SCENE_GRID_SMALL, 3, 0x2ull)},
    {"long_run_slow", Param(40, 3000, QV_SCENE_GRID_SMALL, 5, 0x1ull)},
    {"one_frame", Param(40, 1)},
    {"one_target", Param(1, 40, QV_SCENE_GRID_REAL, 9, 0x1ull)},
};

class SceneLayout : public ::testing::TestWithParam<LayoutCase>
{
};

// Boxes inside the frame with clear gaps, constant sizes and velocities,
// lives as the targets say, misses as the mask says, and the same scene
// again from the same parameters.
TEST_P(SceneLayout, TargetsStayApartInsideTheFrame)
{
    const QV_SCENE_PARAM &p = GetParam().p;
    Scene s(p);
    // A second scene from the same parameters, compared with the first one frame by frame.
    Scene again(p);
    ASSERT_NE(s.get(), nullptr);
    ASSERT_NE(again.get(), nullptr);
    const uint32_t N = p.uiTargetNum;
    const uint32_t F = p.uiFrameNum;

    std::vector<QV_SCENE_TARGET> tg;
    uint32_t groups[3] = {};
    uint32_t early = 0;
    uint32_t late = 0;
    for (uint32_t i = 0; i < N; ++i) {
        tg.push_back(s.Target(i));
        const QV_SCENE_TARGET &t = tg.back();
        // Fatal because the value indexes g_auiDetClassMap in the next check.
        ASSERT_LT(t.uiNetClass, 11u);
        EXPECT_EQ(t.uiDetailClass, g_auiDetClassMap[t.uiNetClass]) << i;
        EXPECT_NE(t.uiNetClass, 10u) << "a lone tricycle is reported as a non-motor vehicle";
        ++groups[group_of(t.uiDetailClass)];
        EXPECT_LT(t.uiEntry, t.uiExit);
        EXPECT_LE(t.uiExit, F);
        // A life is the half-open range from uiEntry to uiExit. A target with uiExit equal to F is
        // still there in the last frame, F - 1, and is not counted as early.
        early += t.uiExit < F ? 1 : 0;
        late += t.uiEntry > 0 ? 1 : 0;
        EXPECT_GE(t.fScore, 0.8f);
        EXPECT_LE(t.fScore, 0.9f);
        EXPECT_LE(std::fabs(t.fVx), 4.0f);
    }
    if (N >= 10) {
        // The product is above 0 only when all three counts are, so one check covers the whole
        // mix.
        EXPECT_GT(groups[kVehicle] * groups[kPerson] * groups[kNonMotor], 0u) << "a mix of the groups";
    }
    // A short run leaves no room for entries and exits: with F = 1 the only possible life is frame
    // 0.
    if (N >= 10 && F >= 12) {
        EXPECT_GT(early, 0u) << "some tracks end before the run does";
        EXPECT_GT(late, 0u);
    }

    // An entry of prev has a meaning only once seen is set for the same target, as a target may
    // enter late.
    std::vector<QV_SCENE_OBJ> prev(N);
    std::vector<bool> seen(N, false);
    std::vector<uint32_t> run(N, 0); // missed detection frames in a row
    std::vector<uint32_t> misses(N, 0);
    std::vector<uint32_t> detFrames(N, 0); // detection frames seen so far
    for (uint32_t f = 0; f < F; ++f) {
        const QV_SCENE_TRUTH t = s.Truth(f);
        const QV_SCENE_TRUTH t2 = again.Truth(f);
        // Compares whole structures, padding and unused astObj entries included. Both are
        // uninitialised locals before the call, so this also needs GetTruth to fill all of the
        // structure.
        ASSERT_EQ(memcmp(&t, &t2, sizeof t), 0) << "frame " << f;
        ASSERT_EQ(t.uiFrame, f);
        // With uiDetCycle left at 0 the detection frames are 0, 3, 6 and so on. The later step of
        // 3 between detection frames rests on this.
        ASSERT_EQ(t.bDetFrame, f % 3 == 0 ? 1u : 0u);
        uint32_t visible = 0;
        uint32_t detected = 0;
        for (uint32_t i = 0; i < N; ++i)
            visible += f >= tg[i].uiEntry && f < tg[i].uiExit ? 1 : 0;
        // The visible count is worked out again from the lives of the targets, so the truth must
        // agree with GetTarget and not just with itself.
        ASSERT_EQ(t.uiVisibleNum, visible) << "frame " << f;
        for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
            const QV_SCENE_OBJ &o = t.astObj[k];
            SCOPED_TRACE("frame " + std::to_string(f) + " target " + std::to_string(o.uiTarget));
            ASSERT_LT(o.uiTarget, N);
            if (k > 0) {
                // Strictly rising indexes rule out a target listed twice.
                ASSERT_GT(o.uiTarget, t.astObj[k - 1].uiTarget);
            }
            const QV_SCENE_TARGET &tt = tg[o.uiTarget];
            EXPECT_EQ(o.uiNetClass, tt.uiNetClass);
            EXPECT_EQ(o.uiDetailClass, tt.uiDetailClass);
            EXPECT_GE(o.iSrcX, 0);
            EXPECT_GE(o.iSrcY, 0);
            // The right and bottom edges are exclusive, so a box may end at exactly 1920 or 1080.
            EXPECT_LE(o.iSrcX + o.iSrcW, 1920);
            EXPECT_LE(o.iSrcY + o.iSrcH, 1080);
            // The detector box is the source box scaled, not rounded to whole pixels. An iSrcX of
            // 101 must give 50.5.
            EXPECT_FLOAT_EQ(o.fDetX, static_cast<float>(o.iSrcX * kSx));
            EXPECT_FLOAT_EQ(o.fDetY, static_cast<float>(o.iSrcY * kSy));
            EXPECT_FLOAT_EQ(o.fDetW, static_cast<float>(o.iSrcW * kSx));
            EXPECT_FLOAT_EQ(o.fDetH, static_cast<float>(o.iSrcH * kSy));
            // Size ranges in source pixels. Riders fall under kPerson here and so must have the
            // size of a person.
            switch (group_of(o.uiDetailClass)) {
            case kVehicle:
                EXPECT_TRUE(o.iSrcW >= 150 && o.iSrcW <= 300 && o.iSrcH >= 100 && o.iSrcH <= 200) << o.iSrcW;
                break;
            case kPerson:
                EXPECT_TRUE(o.iSrcW >= 40 && o.iSrcW <= 80 && o.iSrcH >= 120 && o.iSrcH <= 150) << o.iSrcW;
                break;
            case kNonMotor:
                EXPECT_TRUE(o.iSrcW >= 70 && o.iSrcW <= 90 && o.iSrcH >= 100 && o.iSrcH <= 130) << o.iSrcW;
                break;
            }
            // Neighbours in the frame keep at least 8 pixels between them.
            for (uint32_t m = 0; m < k; ++m) {
                const QV_SCENE_OBJ &q = t.astObj[m];
                // A gap on one axis is enough. With q at x = 100 and 50 wide, o clears it to the
                // right from x = 158 on, whatever their rows are. Comparing with the earlier
                // entries only covers each pair once.
                const bool apart = q.iSrcX + q.iSrcW + 8 <= o.iSrcX || o.iSrcX + o.iSrcW + 8 <= q.iSrcX ||
                                   q.iSrcY + q.iSrcH + 8 <= o.iSrcY || o.iSrcY + o.iSrcH + 8 <= q.iSrcY;
                EXPECT_TRUE(apart) << "against target " << q.uiTarget;
            }
            if (seen[o.uiTarget]) {
                const QV_SCENE_OBJ &a = prev[o.uiTarget];
                // Motion is horizontal only, so the row and the size must be equal from frame to
                // frame. The limit of 4 goes with the limit on fVx above.
                EXPECT_LE(std::abs(o.iSrcX - a.iSrcX), 4);
                EXPECT_EQ(o.iSrcY, a.iSrcY);
                EXPECT_EQ(o.iSrcW, a.iSrcW);
                EXPECT_EQ(o.iSrcH, a.iSrcH);
            }
            prev[o.uiTarget] = o;
            seen[o.uiTarget] = true;

            const uint32_t i = o.uiTarget;
            // At most 40 targets exist, so the shift stays within the 64 bits of the mask.
            const bool mask = ((p.u64MissMask >> i) & 1u) != 0;
            if (t.bDetFrame == 0) {
                EXPECT_EQ(o.bDetected, 0u);
                // Leaves before the counters below, so that they count detection frames only.
                continue;
            }
            // True on the last detection frame of a life, when the next one would fall at or after
            // uiExit. With uiExit = 50, frame 48 is the last because 51 is past the end, while at
            // frame 45 the next one, 48, still counts.
            const bool lastDet = f + 3 >= tt.uiExit;
            // A target must be detected when its mask bit is clear, on its first three detection
            // frames, and on its last one. Only between those may a masked target be missed.
            if (!mask || detFrames[i] < 3 || lastDet) {
                EXPECT_EQ(o.bDetected, 1u);
            }
            // Raised after the check above, so the values 0, 1 and 2 there stand for the first
            // three detection frames.
            ++detFrames[i];
            // A detection ends the streak of misses, while the total in misses keeps growing.
            run[i] = o.bDetected != 0 ? 0 : run[i] + 1;
            misses[i] += o.bDetected != 0 ? 0 : 1;
            EXPECT_LE(run[i], 2u) << "at most two detection frames missed in a row";
            detected += o.bDetected;
        }
        EXPECT_EQ(t.uiDetectedNum, detected);
    }
    for (uint32_t i = 0; i < N; ++i) {
        // Shorter lives are left out because few of their frames may be missed at all. With 12
        // detection frames, three at the start and one at the end are fixed, which leaves 8 for
        // the 3 misses asked for.
        if (((p.u64MissMask >> i) & 1u) != 0 && detFrames[i] >= 12) {
            EXPECT_GE(misses[i], 3u) << "target " << i;
        }
    }
    // Only seeds other than 0 are compared with their successor. Frame 0 alone must already
    // differ.
    if (p.uiSeed != 0) {
        QV_SCENE_PARAM other = p;
        other.uiSeed += 1;
        Scene s3(other);
        const QV_SCENE_TRUTH a = s.Truth(0);
        const QV_SCENE_TRUTH b = s3.Truth(0);
        EXPECT_NE(memcmp(&a, &b, sizeof a), 0) << "another seed, another scene";
    }
}

INSTANTIATE_TEST_SUITE_P(Iss, SceneLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- frames ----

uint32_t tag_of(const ST_DL_IMAGE &im)
{
    // The tag is the frame index in the first four luma bytes, lowest byte first: frame 259 is
    // stored as 3, 1, 0, 0. The top byte is widened to unsigned before its shift, because a value
    // of 128 or more would otherwise reach the sign bit of an int.
    const uint8_t *d = im.pucImageData;
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
}

// Luma bytes other than the background, the tag bytes left out.
uint64_t painted(const ST_DL_IMAGE &im, bool tagged)
{
    uint64_t n = 0;
    // Step times height covers the luma plane alone. The count finds a target only if its luma
    // differs from the grey of 128, so the exact area check relies on that too.
    const size_t bytes = static_cast<size_t>(im.iWidthStep) * static_cast<size_t>(im.iHeight);
    for (size_t k = tagged ? 4 : 0; k < bytes; ++k)
        n += im.pucImageData[k] != 128 ? 1 : 0;
    return n;
}

bool neutral_chroma(const ST_DL_IMAGE &im)
{
    // In this format the chroma plane follows the luma and has half its size: for 1920 x 1080 it
    // is 1036800 bytes after the first 2073600.
    const size_t luma = static_cast<size_t>(im.iWidthStep) * static_cast<size_t>(im.iHeight);
    for (size_t k = luma; k < luma * 3 / 2; ++k) {
        if (im.pucImageData[k] != 128)
            return false;
    }
    return true;
}

void expect_image(const ST_DL_IMAGE &im, int32_t w, int32_t h)
{
    EXPECT_EQ(im.iWidth, w);
    EXPECT_EQ(im.iHeight, h);
    // A row step equal to the width means rows without padding. The pixel checks below index with
    // 1920 and 960 directly and depend on it.
    EXPECT_EQ(im.iWidthStep, w);
    EXPECT_EQ(im.iChannels, 1);
    EXPECT_EQ(im.iBits, 8);
    EXPECT_EQ(im.eType, QV_IMAGE_TYPE_YUV420SP);
    EXPECT_EQ(im.uiFrameInfo, 0u);
    EXPECT_NE(im.u64PhyAddr, 0u);
    EXPECT_NE(im.pucImageData, nullptr);
}

// Fixture that takes the number of live media blocks before a test and expects the same number
// afterwards. Scenes are locals of the test body, so their destructors have run by the time
// TearDown counts.
class SceneFrames : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        // Taken after the reset, so that it is the state the test really starts from.
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("qv_scene*"), 0u);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        PLAT_TEST_Reset();
    }
    uint32_t blocks_ = 0;
};

// Each visible target is its own luma rectangle on grey, the chroma stays
// neutral, a slot drawn again loses the old rectangles, and the detection
// image carries the frame index.
TEST_F(SceneFrames, DrawPaintsTheTargetsAndTagsTheDetectionImage)
{
    {
        // The block around this scene destroys it before the next one is created. Its two slots
        // must show up as two source and two detection buffers.
        Scene s(Param(40, 300, QV_SCENE_GRID_SMALL, 4, 0, 2));
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("qv_scene_src"), 2u);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("qv_scene_det"), 2u);
        struct Pass {
            uint32_t frame, slot;
        };
        // Slot 0 is drawn with frames 0, 259 and 299 and slot 1 with 1 and 200, so a rectangle
        // left from an earlier frame would raise the painted area. Frame indexes above 255 also
        // need the second byte of the tag.
        for (const Pass st : {Pass{0, 0}, Pass{1, 1}, Pass{259, 0}, Pass{200, 1}, Pass{299, 0}}) {
            SCOPED_TRACE("frame " + std::to_string(st.frame) + " slot " + std::to_string(st.slot));
            ST_IPC_FRAME fr;
            // Filled with a non-zero pattern, so that a field QV_SCENE_Draw leaves unwritten fails
            // the check for zero below.
            memset(&fr, 0xA5, sizeof fr);
            ASSERT_EQ(QV_SCENE_Draw(s.get(), st.frame, st.slot, &fr), 0u);
            expect_image(fr.DL_Src, 1920, 1080);
            expect_image(fr.DL_Det, 960, 512);
            EXPECT_NE(fr.DL_Src.u64PhyAddr, fr.DL_Det.u64PhyAddr);
            // With both image descriptors blanked in this copy, everything that remains must be
            // zero bytes, padding included.
            ST_IPC_FRAME rest = fr;
            memset(&rest.DL_Src, 0, sizeof rest.DL_Src);
            memset(&rest.DL_Det, 0, sizeof rest.DL_Det);
            ST_IPC_FRAME zero;
            memset(&zero, 0, sizeof zero);
            EXPECT_EQ(memcmp(&rest, &zero, sizeof rest), 0) << "every other field 0";
            EXPECT_EQ(tag_of(fr.DL_Det), st.frame);

            const QV_SCENE_TRUTH t = s.Truth(st.frame);
            uint64_t srcArea = 0;
            double detArea = 0;
            double detEdge = 0;
            for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
                const QV_SCENE_OBJ &o = t.astObj[k];
                const uint32_t luma = s.Target(o.uiTarget).uiLuma;
                srcArea += static_cast<uint64_t>(o.iSrcW) * static_cast<uint64_t>(o.iSrcH);
                detArea += static_cast<double>(o.fDetW) * o.fDetH;
                // Tolerance for rounding box edges to whole pixels: growing both sides by one
                // pixel adds w + h + 1 pixels. A 75 x 50 box covers 3750, a 76 x 51 one 3876,
                // which is 126 more.
                detEdge += static_cast<double>(o.fDetW) + o.fDetH + 1;
                // The middle of a target shows its own luma, which tells that the right target was
                // painted there. The middle is far enough from the edges for rounding not to
                // matter.
                const int32_t sx = o.iSrcX + o.iSrcW / 2;
                const int32_t sy = o.iSrcY + o.iSrcH / 2;
                EXPECT_EQ(fr.DL_Src.pucImageData[sy * 1920 + sx], luma) << o.uiTarget;
                const int32_t dx = static_cast<int32_t>(o.fDetX + o.fDetW / 2);
                const int32_t dy = static_cast<int32_t>(o.fDetY + o.fDetH / 2);
                EXPECT_EQ(fr.DL_Det.pucImageData[dy * 960 + dx], luma) << o.uiTarget;
            }
            // Comparing with the sum of the areas works only because the boxes do not overlap.
            // Shared pixels would be counted once in the image and twice in the sum.
            EXPECT_EQ(painted(fr.DL_Src, false), srcArea) << "exactly the target rectangles";
            EXPECT_NEAR(static_cast<double>(painted(fr.DL_Det, true)), detArea, detEdge);
            EXPECT_TRUE(neutral_chroma(fr.DL_Src));
            EXPECT_TRUE(neutral_chroma(fr.DL_Det));
        }
    }
    {
        QV_SCENE_PARAM p = Param(40, 20, QV_SCENE_GRID_SMALL, 0, 0, 1);
        // In this mode the detection image still gets its tag, but both pictures stay plain grey.
        p.bTagOnly = 1;
        Scene s(p);
        ASSERT_NE(s.get(), nullptr);
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(s.get(), 17, 0, &fr), 0u);
        EXPECT_EQ(tag_of(fr.DL_Det), 17u);
        EXPECT_EQ(painted(fr.DL_Src, false), 0u) << "the tag only";
        EXPECT_EQ(painted(fr.DL_Det, true), 0u);
    }
}

TEST_F(SceneFrames, RefusalsAndFailedCreationsLeaveNoBlock)
{
    // Passed to each refused creation and expected to be null afterwards, so a caller can tell
    // from the handle that it owns nothing.
    QV_SCENE *s = nullptr;
    // Three targets, ten frames and the default two slots, so target 3, frame 10 and slot 2 are
    // the first values out of range in the checks further down.
    const QV_SCENE_PARAM ok = Param(3, 10);
    EXPECT_EQ(QV_SCENE_Create(nullptr, &s), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_Create(&ok, nullptr), QV_SCENE_ERR_NULL);
    struct Bad {
        const char *what;
        QV_SCENE_PARAM p;
    };
    // The detection cycle has no argument in Param, so this case is made by changing a valid copy.
    QV_SCENE_PARAM cycle = ok;
    cycle.uiDetCycle = QV_SCENE_MAX_FRAMES + 1;
    const Bad bad[] = {
        {"no target", Param(0, 10)},
        {"41 targets", Param(41, 10)},
        {"no frame", Param(3, 0)},
        {"too many frames", Param(3, QV_SCENE_MAX_FRAMES + 1)},
        {"grid 2", Param(3, 10, 2)},
        {"no slot", Param(3, 10, 0, 0, 0, 0)},
        {"too many slots", Param(3, 10, 0, 0, 0, QV_SCENE_MAX_SLOTS + 1)},
        {"cycle", cycle},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(QV_SCENE_Create(&b.p, &s), QV_SCENE_ERR_PARAM) << b.what;
        EXPECT_EQ(s, nullptr) << b.what;
    }
    // Every media allocation of a creation may fail.
    const QV_SCENE_PARAM two = Param(3, 10, QV_SCENE_GRID_SMALL, 0, 0, 2);
    // Two slots take four media blocks, a source and a detection image each, and each round makes
    // another of the four allocations fail. When the third fails, the two blocks already taken
    // must have been given back.
    for (uint32_t n = 1; n <= 4; ++n) {
        PLAT_TEST_CmbFailNth(n, KE_ERR_CMB_NOMEM);
        EXPECT_EQ(QV_SCENE_Create(&two, &s), QV_SCENE_ERR_MEMORY) << n;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << n;
        PLAT_TEST_Reset();
    }

    Scene sc(ok);
    ASSERT_NE(sc.get(), nullptr);
    ST_IPC_FRAME fr;
    QV_SCENE_TRUTH tr;
    QV_SCENE_TARGET tg;
    EXPECT_EQ(QV_SCENE_Draw(sc.get(), 10, 0, &fr), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_Draw(sc.get(), 0, 2, &fr), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_Draw(sc.get(), 0, 0, nullptr), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_Draw(nullptr, 0, 0, &fr), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_GetTruth(sc.get(), 10, &tr), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_GetTruth(sc.get(), 0, nullptr), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_GetTarget(sc.get(), 3, &tg), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_GetTarget(nullptr, 0, &tg), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_WriteModel(sc.get(), "/nonexistent/dir", "exkn.wk", nullptr), QV_SCENE_ERR_FILE);
    EXPECT_EQ(QV_SCENE_WriteModel(sc.get(), "/tmp", "", nullptr), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_WriteModel(sc.get(), nullptr, "exkn.wk", nullptr), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_Destroy(nullptr), QV_SCENE_ERR_NULL);

    dettest::ModelDir dir;
    // The same interface used from C code, with 0 as its result for success. The result of the
    // unlink after it is ignored, so a missing file does no harm.
    EXPECT_EQ(scene_from_c(dir.Path("").c_str()), 0u);
    unlink(dir.Path("exkn.wk").c_str());
}

// ---- the detector's decoding ----

// Encoded boxes decode to themselves through the detector's own decoding of
// one output blob, with its anchors, for every grid and fitting anchor.
TEST(SceneEncode, InvertsTheDetectorDecoding)
{
    // One image of 960 x 512 in the mode the scene model is made for. These values decide the
    // anchors compared below.
    ST_DET_VHD_PARAM dp;
    memset(&dp, 0, sizeof dp);
    dp.u32Width = 960;
    dp.u32Height = 512;
    dp.u32BatchSize = 1;
    dp.u32Mode = QV_DET_MODE_ISS_TINY;
    static ST_DET_VHD_SOFT_PARAM soft;
    ASSERT_EQ(QV_DET_VhdSoftwareParamInit(&soft, &dp), 0u);
    // The encoder keeps its own anchor table, which must match the detector's exactly. It is flat,
    // while the detector groups anchors by blob: entry 8 is blob 1, anchor 2.
    ASSERT_EQ(soft.u32AnchorTotal, qvscene::kAnchorNum);
    for (uint32_t a = 0; a < qvscene::kAnchorNum; ++a) {
        EXPECT_EQ(soft.astAnchor[a / 6].afWidth[a % 6], qvscene::kAnchors[a][0]) << a;
        EXPECT_EQ(soft.astAnchor[a / 6].afHeight[a % 6], qvscene::kAnchors[a][1]) << a;
    }

    // Detection-pixel boxes (left, top, width, height): the smallest and
    // largest of each kind, at the image edges, on cell borders of the
    // coarsest grids and just before them.
    struct Box {
        double x, y, w, h;
    };
    // Only width and height are used from these entries, while left and top are worked out from
    // the centres below.
    const Box sizes[] = {{0, 0, 75, 52.1}, {0, 0, 150, 89.1}, {0, 0, 22, 60.7},
                         {0, 0, 28, 68.3}, {0, 0, 36, 51.2},  {0, 0, 40, 71.1}};
    std::vector<Box> boxes;
    for (const Box &s : sizes) {
        // Centres that put the box against the left and right edges, on a round coordinate, just
        // below one, and at an ordinary place. The rows below follow the same plan.
        const double cxs[] = {s.w / 2, 960 - s.w / 2, 64, 120, 120 - 1e-4, 333.3};
        const double cys[] = {s.h / 2, 512 - s.h / 2, 64, 128 - 1e-4, 255.26};
        for (double cx : cxs) {
            for (double cy : cys) {
                // Drops centres that would push the box out of the image: a width of 150 needs a
                // centre of at least 75, so 64 is skipped for it.
                if (cx >= s.w / 2 && cx <= 960 - s.w / 2 && cy >= s.h / 2 && cy <= 512 - s.h / 2)
                    boxes.push_back({cx - s.w / 2, cy - s.h / 2, s.w, s.h});
            }
        }
    }
    static ST_DET_YOLO_RESULT res[QV_DET_VHD_MAX_BATCH];
    uint32_t checked = 0;
    for (uint32_t g = 0; g < 2; ++g) {
        for (uint32_t blob = 0; blob < qvscene::kBlobs; ++blob) {
            const qvscene::Grid grid = qvscene::kGrids[g][blob];
            const uint32_t C = qvscene::kAnchorsPerBlob * qvscene::kPlanes;
            // One blob as the network would output it, all zero so that no cell holds a detection.
            // The blob below points into this vector, so it must not be resized while the blob is
            // in use.
            std::vector<int32_t> planes(static_cast<size_t>(C) * grid.h * grid.w, 0);
            ST_MDL_BLOB mb;
            memset(&mb, 0, sizeof mb);
            mb.uiBlobType = 0;
            mb.uiNum = 1;
            // Four bytes per value and no padding between rows, which the plane indexing below
            // relies on.
            mb.uiStride = grid.w * 4;
            mb.u64VirAddr = reinterpret_cast<uintptr_t>(planes.data());
            mb.uiWidth = grid.w;
            mb.uiHeight = grid.h;
            mb.uiChannels = C;
            for (const Box &b : boxes) {
                uint32_t cand[qvscene::kAnchorNum];
                const uint32_t n = qvscene::Candidates(b.w, b.h, cand);
                ASSERT_GT(n, 0u);
                for (uint32_t k = 0; k < n; ++k) {
                    // A box may fit anchors of several blobs. Each is checked in the pass of its
                    // own blob, since only that blob's planes exist here.
                    if (cand[k] / qvscene::kAnchorsPerBlob != blob)
                        continue;
                    SCOPED_TRACE("grid " + std::to_string(g) + " anchor " + std::to_string(cand[k]) +
                                 " box " + std::to_string(b.x) + "," + std::to_string(b.y) + " " +
                                 std::to_string(b.w) + "x" + std::to_string(b.h));
                    qvscene::Lit l;
                    ASSERT_TRUE(qvscene::Encode(grid, cand[k], b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, &l));
                    EXPECT_EQ(l.blob, blob);
                    // Offsets must lie in 0 to 4095 and sizes within 1024 of 2048. Outside those
                    // ranges the chosen cell or anchor would not suit the box.
                    EXPECT_TRUE(l.tx >= 0 && l.tx < 4096 && l.ty >= 0 && l.ty < 4096);
                    EXPECT_TRUE(l.tw >= 1024 && l.tw <= 3072 && l.th >= 1024 && l.th <= 3072)
                        << l.tw << " " << l.th;
                    const size_t p0 = static_cast<size_t>(l.anchor) * qvscene::kPlanes;
                    const int32_t vals[6] = {l.tx, l.ty, l.tw, l.th, 3500, 3686};
                    // Values are stored plane by plane, then row by row. In a grid 30 wide and 16
                    // high, plane 2, row 3, column 5 is at (2 * 16 + 3) * 30 + 5 = 1055.
                    for (size_t p = 0; p < 6; ++p)
                        planes[((p0 + p) * grid.h + l.y) * grid.w + l.x] = vals[p];
                    // The static result is used for all boxes, so its count has to start from 0
                    // each time.
                    res[0].u32Num = 0;
                    ASSERT_EQ(QV_DET_VhdGetYoloDetections(&soft, &mb, res, blob, QV_DET_MODE_ISS_TINY), 0u);
                    // Clears the same six values again, so that the next box meets an empty blob
                    // and the count of one detection stays meaningful.
                    for (size_t p = 0; p < 6; ++p)
                        planes[((p0 + p) * grid.h + l.y) * grid.w + l.x] = 0;
                    ASSERT_EQ(res[0].u32Num, 1u);
                    const ST_DET_YOLO_BOX &d = res[0].astBox[0];
                    int32_t box[4];
                    // Turns the normalised centre and size into start and end pixels: left and
                    // right go to box[0] and box[2], top and bottom to box[1] and box[3].
                    ASSERT_TRUE(QV_DET_PixelSpan(d.fCx, d.fW, 960, &box[0], &box[2]));
                    ASSERT_TRUE(QV_DET_PixelSpan(d.fCy, d.fH, 512, &box[1], &box[3]));
                    // The span has whole pixels, hence 1.5. The unrounded centre further down must
                    // agree within 0.02, and the size within 0.6.
                    EXPECT_NEAR(box[0], b.x, 1.5);
                    EXPECT_NEAR(box[1], b.y, 1.5);
                    EXPECT_NEAR(box[2], b.x + b.w, 1.5);
                    EXPECT_NEAR(box[3], b.y + b.h, 1.5);
                    EXPECT_NEAR(d.fCx * 960, b.x + b.w / 2, 0.02);
                    EXPECT_NEAR(d.fCy * 512, b.y + b.h / 2, 0.02);
                    EXPECT_NEAR(d.fW * 960, b.w, 0.6);
                    EXPECT_NEAR(d.fH * 512, b.h, 0.6);
                    ++checked;
                }
            }
        }
    }
    // Keeps the test from passing with nothing done, should the filters above skip nearly all
    // combinations.
    EXPECT_GT(checked, 500u);
}

// ---- the detector on the scene ----

struct RunCase {
    const char *name;
    QV_SCENE_PARAM p;
    uint32_t first;     // a detection frame
    uint32_t detFrames; // detection frames run; 0 = all
};

QV_SCENE_PARAM RecLayout(QV_SCENE_PARAM p)
{
    // Works on its own copy, so a case can wrap Param without changing anything shared.
    p.uiLayout = QV_SCENE_LAYOUT_REC;
    return p;
}

// A start frame must be a multiple of 3, as the run moves on in steps of 3 from there. The long
// run starts at 273 and with 7 detection frames ends at 291.
const RunCase kRuns[] = {
    {"small_fixed_40", Param(40, 60, QV_SCENE_GRID_SMALL, 0, 0x00FF00FF00ull), 0, 0},
    {"small_seeded_23_all_missing", Param(23, 72, QV_SCENE_GRID_SMALL, 11, ~0ull, 3), 0, 0},
    // Narrow gaps of a long run: neighbours share cells, so some take their second-best anchor.
    {"small_long_run_shared_cells", Param(40, 3000, QV_SCENE_GRID_SMALL, 5, 0, 1), 273, 7},
    {"real_seeded_40", Param(40, 30, QV_SCENE_GRID_REAL, 2, 0x3ull, 1), 0, 2},
    // Recognition layout: riders inside their non-motor vehicles.
    {"rec_small_fixed_36", RecLayout(Param(36, 90, QV_SCENE_GRID_SMALL, 0, 0, 1)), 0, 0},
    {"rec_real_seeded_40", RecLayout(Param(40, 30, QV_SCENE_GRID_REAL, 4, 0, 1)), 0, 3},
};

// Runs the real detector on top of the shared engine fixture. The test body creates the detector
// and leaves it in det_, so it is released even when an assertion ends the body early.
class SceneDetector : public dettest::EngineTest, public ::testing::WithParamInterface<RunCase>
{
  protected:
    void Release() override
    {
        if (det_ != nullptr) {
            EXPECT_EQ(QV_DET_VhdDestory(det_), 0u);
        }
        // Cleared after the release, so a further call does nothing.
        det_ = nullptr;
    }
    QV_DET_VHD_HANDLE *det_ = nullptr;
};

// A reported object with the list it came from. The used mark keeps one report from answering for
// two targets.
struct Found {
    ST_DET_OBJ obj;
    Group list;
    bool used;
};

// On every detection frame the detector reports exactly the detected targets
// of the frame, in their lists, with their classes, boxes and scores.
TEST_P(SceneDetector, ReportsExactlyTheDetectedTargets)
{
    const RunCase &rc = GetParam();
    Scene s(rc.p);
    ASSERT_NE(s.get(), nullptr);
    uint32_t key = 0;
    // The returned key names the model to the engine emulation, whose pass count is compared with
    // it at the end.
    ASSERT_EQ(QV_SCENE_WriteModel(s.get(), dir_.Path("").c_str(), "exkn.wk", &key), 0u);
    ST_DET_VHD_PARAM p = dettest::Param(svc(), QV_DET_MODE_ISS_TINY, 960, 512, dir_.Path("exkn.wk"));
    ASSERT_EQ(QV_DET_VhdCreate(&det_, &p), 0u);

    uint32_t runs = 0;
    uint32_t missed = 0;
    for (uint32_t f = rc.first; f < rc.p.uiFrameNum; f += 3) {
        if (rc.detFrames != 0 && runs == rc.detFrames)
            break;
        SCOPED_TRACE("frame " + std::to_string(f));
        ST_IPC_FRAME fr;
        // The slots are taken in turn by runs rather than by frames, so a case with one slot draws
        // into the same one each time.
        ASSERT_EQ(QV_SCENE_Draw(s.get(), f, runs % rc.p.uiSlots, &fr), 0u);
        std::vector<ST_DET_VHD_RESULT> r = dettest::Lists(1);
        ASSERT_EQ(QV_DET_VhdProcess(det_, &fr.DL_Det, 1, r.data()), 0u);
        ++runs;
        std::vector<Found> found;
        for (const ST_DET_OBJ_LIST *l : {&r[0].stCarResult, &r[0].stPedResult, &r[0].stNmvResult}) {
            // The list is recognised by its address, as the objects alone do not tell which list
            // they came from.
            const Group g = l == &r[0].stCarResult ? kVehicle : l == &r[0].stPedResult ? kPerson : kNonMotor;
            for (uint32_t k = 0; k < l->u32ObjNum; ++k)
                found.push_back({l->astObj[k], g, false});
        }
        const QV_SCENE_TRUTH t = s.Truth(f);
        ASSERT_EQ(t.bDetFrame, 1u);
        // This count, together with a separate match for each detected target below, rules out
        // both a missing and an extra report.
        EXPECT_EQ(found.size(), t.uiDetectedNum);
        missed += t.uiVisibleNum - t.uiDetectedNum;
        for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
            const QV_SCENE_OBJ &o = t.astObj[k];
            if (o.bDetected == 0)
                continue;
            Found *hit = nullptr;
            for (Found &c : found) {
                // All four edges must agree within 2 detector pixels. Scene boxes lie at least 8
                // source pixels apart, and reports already matched are passed over.
                if (!c.used && std::fabs(c.obj.left - o.fDetX) <= 2 && std::fabs(c.obj.top - o.fDetY) <= 2 &&
                    std::fabs(c.obj.right - (o.fDetX + o.fDetW)) <= 2 &&
                    std::fabs(c.obj.bottom - (o.fDetY + o.fDetH)) <= 2)
                    hit = &c;
            }
            ASSERT_NE(hit, nullptr) << "target " << o.uiTarget << " at " << o.fDetX << "," << o.fDetY;
            hit->used = true;
            EXPECT_EQ(hit->obj.uiClass, o.uiDetailClass) << "target " << o.uiTarget;
            // Here the detector's own lists count, so a rider is expected among the non-motor
            // vehicles although its class is that of a rider.
            EXPECT_EQ(hit->list, list_of(o.uiDetailClass)) << "target " << o.uiTarget;
            EXPECT_NEAR(hit->obj.score, s.Target(o.uiTarget).fScore, 1e-4) << "target " << o.uiTarget;
        }
    }
    // One engine pass per processed frame, counted under the key that WriteModel gave out.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key), runs) << "the key is the engine's";
    // Limited runs are left out, since their few frames may contain no miss even when the mask
    // allows some.
    if (rc.p.u64MissMask != 0 && rc.detFrames == 0) {
        EXPECT_GT(missed, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Iss, SceneDetector, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
