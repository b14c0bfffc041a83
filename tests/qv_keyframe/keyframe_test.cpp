// The key-frame selector through its interface: scores, snapshot release,
// key-frame lists, slots and their lifetime, the output record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qv_keyframe.h"

using qvtest::LogCapture;

namespace
{

// With a ratio of 0.5 the reference row is 0.5 * 512 = 256, so this box loses nothing for its
// position and a default target scores exactly its confidence. Its area is 100 * 120 = 12000.
constexpr ST_KEYFRAME_BOX kBox = {100, 136, 200, 256}; // height / width 1.2, bottom at row 256

// Fields not set here are zero, which means no motion, no occlusion, no border flag and no
// previous identity. iLastArea equals the current area, so the target has not grown. A test that
// edits stMainBox afterwards keeps the old iLastArea.
ST_KEYFRAME_TARGET Target(int32_t id, int32_t cls = 2, float conf = 0.9f, ST_KEYFRAME_BOX box = kBox)
{
    ST_KEYFRAME_TARGET t;
    memset(&t, 0, sizeof t);
    t.iTrackID = id;
    t.enClass = 0;
    t.enDetailClass = cls;
    t.fDetConf = conf;
    t.stMainBox = box;
    t.iLastArea = (box.right - box.left) * (box.bottom - box.top);
    t.bMatched = 1;
    return t;
}

// The first captured line that contains the text decides, and a text that was not logged gives
// false.
bool LevelIsKeyFrame(const std::string &text)
{
    for (const std::string &l : LogCapture::all()) {
        if (l.find(text) != std::string::npos)
            return l.find("\tKeyFrame ") != std::string::npos;
    }
    return false;
}

// Gives the raw bits of a float, so that a score can be compared as one word of a record. memcpy
// avoids reading the float through a pointer of another type.
uint32_t Bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// Builds the word that two adjacent 16-bit fields form in little-endian memory. The casts to
// uint16_t stop a negative low half from spreading into the high one: Pack(-5, 10) is 0x000AFFFB.
uint32_t Pack(int16_t lo, int16_t hi)
{
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

// One selector with its input and output; the lists persist between frames
// and every frame stamps its index into them.
class KeyFrameFixture : public ::testing::Test
{
  protected:
    // Mode and ratio are fixed at creation, while the gap travels with each input. A test that
    // opens several selectors must delete the previous one first, as h_ is overwritten. A failed
    // ASSERT leaves only this function, not the test that called it.
    void Open(uint32_t mode, float ratio = 0.5f, uint32_t gap = 100)
    {
        const ST_KEYFRAME_IN_ARGS args = {mode, ratio};
        ASSERT_EQ(IQV_KeyFrameCreate(&h_, &args), 0u);
        ASSERT_NE(h_, nullptr);
        in_->uiSampleGap = gap;
    }
    // Runs after a failed ASSERT too, and some tests never open a selector, hence the null check.
    void TearDown() override
    {
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_KeyFrameDelete(&h_), 0u);
        }
    }
    // Appends a copy and returns a reference to the list entry, so a test can change the target
    // between frames. The reference names a position and not a target: once entries are moved, it
    // refers to whatever is there. The caller keeps the count within the list's room.
    ST_KEYFRAME_TARGET &High(const ST_KEYFRAME_TARGET &t)
    {
        in_->astHigh[in_->uiHighNum] = t;
        return in_->astHigh[in_->uiHighNum++];
    }
    ST_KEYFRAME_TARGET &Low(const ST_KEYFRAME_TARGET &t)
    {
        in_->astLow[in_->uiLowNum] = t;
        return in_->astLow[in_->uiLowNum++];
    }
    // Adds targets with consecutive identities, mainly to occupy slots so that a single missing or
    // leaked slot becomes visible.
    void Fillers(int32_t first, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            High(Target(first + static_cast<int32_t>(i)));
    }
    // The counter rises before the stamp, so the first frame is 1. Unused list entries are stamped
    // as well, which spares the tests that set a count by hand. The returned record is overwritten
    // by the next call.
    const ST_KEYFRAME_OUTPUT &Run()
    {
        ++frame_;
        for (ST_KEYFRAME_TARGET &t : in_->astHigh)
            t.uiCurFrame = frame_;
        for (ST_KEYFRAME_TARGET &t : in_->astLow)
            t.uiCurFrame = frame_;
        EXPECT_EQ(IQV_KeyFrameProcess(h_, in_.get(), out_.get()), 0u);
        return *out_;
    }
    // Searches the output of the last Run. Null means that the target was not reported in that
    // frame, which many tests expect. The pointer must be looked up again after each Run to keep
    // its meaning clear.
    const ST_KEYFRAME_OUT_TARGET *Find(int32_t id) const
    {
        for (uint32_t i = 0; i < out_->uiTargetNum; ++i) {
            if (out_->astTarget[i].iTrackID == id)
                return &out_->astTarget[i];
        }
        return nullptr;
    }

    QV_KEYFRAME_HANDLE *h_ = nullptr;
    // make_unique value-initialises the input, so both list counts start at 0.
    std::unique_ptr<ST_KEYFRAME_INPUT> in_ = std::make_unique<ST_KEYFRAME_INPUT>();
    std::unique_ptr<ST_KEYFRAME_OUTPUT> out_ = std::make_unique<ST_KEYFRAME_OUTPUT>();
    // Cases that open a new selector and expect absolute frame numbers set this back to 0.
    uint32_t frame_ = 0;
};

using KeyFrameScore = KeyFrameFixture;
using KeyFrameSnap = KeyFrameFixture;
using KeyFrameList = KeyFrameFixture;
using KeyFrameSlots = KeyFrameFixture;
using KeyFrameOutput = KeyFrameFixture;
using KeyFrameClear = KeyFrameFixture;

// A bell curve scaled to 1 at its centre, so it acts as a pure factor. G(1.0, 1.2, 0.3) is
// exp(-0.04 / 0.18), about 0.80.
double G(double v, double m, double sd)
{
    return std::exp(-0.5 * (v - m) * (v - m) / (sd * sd));
}

// A first frame: both the snapshot and key frame 0 carry the score.
TEST_F(KeyFrameScore, FirstFrameOfOneTarget)
{
    // edit changes a fresh default target, and score is the confidence of 0.9 times the factors
    // that the edit brings in. The ratio is chosen per case to keep the reference row from adding
    // a factor of its own, unless the row is what the case examines.
    struct Case {
        const char *what;
        float ratio;
        void (*edit)(ST_KEYFRAME_TARGET &);
        double score;
    };
    const Case cases[] = {
        {"upright car at the reference row", 0.5f, [](ST_KEYFRAME_TARGET &t) { t.enDetailClass = 1; }, 0.9},
        {"car squarer than 1.2", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             // Raising top from 136 to 156 makes the box 100 by 100, a height to width ratio of
             // 1.0.
             t.enDetailClass = 1;
             t.stMainBox.top = 156;
         },
         0.9 * G(1.0, 1.2, 0.3)},
        {"shape counts for class 1 only", 0.5f, [](ST_KEYFRAME_TARGET &t) { t.stMainBox.top = 156; }, 0.9},
        {"near the right edge", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             t.enDetailClass = 1;
             // Class 1 needs the same 100 by 120 shape as before, so only the edge factor of 0.4
             // remains: 0.9 * 0.4 = 0.36.
             t.stMainBox.left = 520;
             t.stMainBox.right = 620;
         },
         0.36},
        {"near the left edge", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             t.stMainBox.left = 20;
             t.stMainBox.right = 120;
         },
         0.36},
        {"near the bottom edge", 480.0f / 512.0f,
         [](ST_KEYFRAME_TARGET &t) {
             // The ratio 480 / 512 moves the reference row to this box's bottom, which isolates
             // the edge factor of 0.64.
             t.stMainBox.top = 360;
             t.stMainBox.bottom = 480;
         },
         0.9 * 0.64},
        {"the top edge does not count", 120.0f / 512.0f,
         [](ST_KEYFRAME_TARGET &t) {
             // Here the reference row is 120, so touching row 0 would be the only reason for a
             // lower score.
             t.stMainBox.top = 0;
             t.stMainBox.bottom = 120;
         },
         0.9},
        {"edges count for motor vehicles only", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             t.enDetailClass = 6;
             t.stMainBox.left = 0;
         },
         0.9},
        {"class 3 rated at row 307.2", 0.5f, [](ST_KEYFRAME_TARGET &t) { t.enDetailClass = 3; },
         0.9 * G(256, 307.2, 204.8)},
        {"class 4 rated at row 307.2", 0.5f, [](ST_KEYFRAME_TARGET &t) { t.enDetailClass = 4; },
         0.9 * G(256, 307.2, 204.8)},
        {"away from the reference row", 0.25f, [](ST_KEYFRAME_TARGET &) {}, 0.9 * G(256, 128, 204.8)},
        {"non-motor with a rider", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             // Compare the next case: without a rider the same target keeps only a tenth, 0.9 *
             // 0.1 = 0.09.
             t.enDetailClass = 9;
             t.iCyclistNum = 1;
         },
         0.9},
        {"non-motor without riders", 0.5f, [](ST_KEYFRAME_TARGET &t) { t.enDetailClass = 9; }, 0.09},
        {"horizontal motion, centre (100 + 201) / 2 = 150", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             // The centre is an integer division, 301 / 2 = 150, and 170 is 320 - 150. A centre of
             // 150.5 would give 169.5 and miss the tolerance of 1e-6.
             t.stMainBox.right = 201;
             t.bHorizontalMove = 1;
         },
         0.9 * std::exp(-0.002703125 * 170)},
        {"moving down without growing", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             // The area is unchanged, so the growth is almost exactly 1 and is rated against 1.2,
             // which costs a factor of about 0.80. The tiny addend in the expected value sits in
             // the divisor.
             t.afKalmanState[1] = 1.0f;
             t.afKalmanState[3] = 2.0f;
         },
         0.9 * G(12000.0 / (12000.0 + 0.000001), 1.2, 0.3)},
        {"moving down, grown by 1.2", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             t.afKalmanState[3] = 2.0f;
             // Growth is 12000 / 10000 = 1.2, the centre of the curve, so the factor is 1.
             t.iLastArea = 10000;
         },
         0.9},
        {"moving up", 0.5f,
         [](ST_KEYFRAME_TARGET &t) {
             t.afKalmanState[1] = 1.0f;
             // The same unchanged area as in the first downward case, but with a negative value
             // here growth is not rated.
             t.afKalmanState[3] = -2.0f;
         },
         0.9},
        {"half occluded", 0.5f, [](ST_KEYFRAME_TARGET &t) { t.fCollisionScore = 0.5f; }, 0.45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The ratio can only be given at creation, so each case needs its own selector.
        if (h_ != nullptr)
            IQV_KeyFrameDelete(&h_);
        // Restarting the list makes the next target overwrite the one from the previous case.
        in_->uiHighNum = 0;
        Open(0, c.ratio);
        ST_KEYFRAME_TARGET t = Target(5);
        c.edit(t);
        High(t);
        Run();
        const ST_KEYFRAME_OUT_TARGET *e = Find(5);
        ASSERT_NE(e, nullptr);
        EXPECT_NEAR(e->stSnap.fScore, c.score, 1e-6);
        EXPECT_NEAR(e->stKeyFrame.astKeyFrame[0].fScore, c.score, 1e-6);
    }
}

// Frames in which the snapshot is released, and the frame it holds.
TEST_F(KeyFrameSnap, ReleaseCadence)
{
    // frame is when the snapshot is handed out, snapFrame is when it was taken; they differ when
    // the best is kept.
    struct Release {
        uint32_t frame;
        uint32_t snapFrame;
    };
    struct Case {
        const char *what;
        uint32_t mode;
        int16_t bottom;
        std::vector<Release> releases;
    };
    // With gap 5, a bottom of 200 waits 5 + 2 = 7 frames and a bottom of 300 waits 5. The score
    // never changes, and an equal score does not replace the held snapshot, so mode 0 releases the
    // first frame of each window: 1, then 8. Mode 1 releases its first snapshot at once and then
    // the current frame.
    const Case cases[] = {
        {"best kept, upper half: gap + 2", 0, 200, {{7, 1}, {14, 8}}},
        {"best kept, lower half: gap", 0, 300, {{5, 1}, {10, 6}, {15, 11}}},
        {"latest kept, upper half", 1, 200, {{1, 1}, {8, 8}, {15, 15}}},
        {"latest kept, lower half", 1, 300, {{1, 1}, {6, 6}, {11, 11}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (h_ != nullptr)
            IQV_KeyFrameDelete(&h_);
        in_->uiHighNum = 0;
        // The expected frames count from 1 for each new selector.
        frame_ = 0;
        Open(c.mode, 0.5f, 5);
        // The box keeps its height of 120 in both halves, so only its position changes between
        // cases.
        High(Target(3, 2, 0.9f, ST_KEYFRAME_BOX{100, static_cast<int16_t>(c.bottom - 120), 200, c.bottom}));
        std::vector<Release> got;
        for (int f = 0; f < 15; ++f) {
            Run();
            // A frame may leave the target unreported, so a missing entry is no error here.
            const ST_KEYFRAME_OUT_TARGET *e = Find(3);
            if (e != nullptr && e->stSnap.uiSnapReady == 1)
                got.push_back({frame_, e->stSnap.uiFrame});
        }
        // Stops before the loop below could index past the shorter list.
        ASSERT_EQ(got.size(), c.releases.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, c.releases[i].frame);
            EXPECT_EQ(got[i].snapFrame, c.releases[i].snapFrame);
        }
    }
}

// With the best kept, the released snapshot is the best frame since the last
// release, however late it came.
TEST_F(KeyFrameSnap, BestOfTheWindow)
{
    Open(0, 0.5f, 5);
    ST_KEYFRAME_TARGET &t = High(Target(3));
    // The bottom at row 256 counts as the upper half, so release comes after 5 + 2 = 7 frames, one
    // for each value. The best value stands second, and the five weaker frames after it must not
    // displace it.
    const float conf[] = {0.5f, 0.9f, 0.7f, 0.6f, 0.8f, 0.4f, 0.3f};
    for (float c : conf) {
        t.fDetConf = c;
        Run();
    }
    const ST_KEYFRAME_OUT_TARGET *e = Find(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stSnap.uiSnapReady, 1u);
    EXPECT_EQ(e->stSnap.uiFrame, 2u);
    EXPECT_EQ(e->stSnap.fScore, 0.9f);
}

// A target close to the border: fixed scores for its first snapshot and key
// frame, no changes while it stays there.
TEST_F(KeyFrameSnap, CloseToBorder)
{
    Open(0);
    // A confidence of 0.3 differs from both fixed scores, so the checks show that it was not used.
    ST_KEYFRAME_TARGET &t = High(Target(4, 2, 0.3f));
    t.bCloseToBorder = 1;
    Run();
    const ST_KEYFRAME_OUT_TARGET *e = Find(4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stSnap.fScore, 0.01f);
    EXPECT_EQ(e->stKeyFrame.uiKeyFrameNum, 1u);
    EXPECT_EQ(e->stKeyFrame.astKeyFrame[0].fScore, 0.1f);

    // Even a far better confidence must change nothing while the border flag is set.
    t.fDetConf = 0.95f;
    for (int f = 0; f < 2; ++f) {
        Run();
        EXPECT_EQ(Find(4), nullptr) << "nothing taken, nothing inserted";
    }

    // Once the flag is gone, ordinary scoring resumes, and 0.5 beats both fixed scores: it
    // replaces the snapshot and moves ahead of the first key frame.
    t.bCloseToBorder = 0;
    t.fDetConf = 0.5f;
    Run();
    e = Find(4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bSnapTaken, 1);
    // One frame at the border, two ignored and this one make frame 4.
    EXPECT_EQ(e->stSnap.uiFrame, 4u);
    ASSERT_EQ(e->stKeyFrame.uiKeyFrameNum, 2u);
    EXPECT_EQ(e->stKeyFrame.astKeyFrame[0].uiFrame, 4u);
    EXPECT_EQ(e->stKeyFrame.astKeyFrame[1].uiFrame, 1u);
    EXPECT_EQ(e->stKeyFrame.astKeyFrame[1].fScore, 0.1f);
}

// The list after each frame; the score of a frame is its confidence here.
TEST_F(KeyFrameList, InsertionAtEachPosition)
{
    // latest is the position of the most recent insertion and keeps its value when nothing is
    // inserted. updated tells whether this frame entered the list. Frame 5 with 0.4 is below the
    // three held scores, so the list and latest stay as they were; frame 6 with 0.8 enters at 0
    // and pushes out frame 4.
    struct Step {
        float conf;
        std::vector<uint32_t> frames; // best first
        uint32_t latest;
        int32_t updated;
    };
    // clang-format off
    const Step steps[] = {
        {0.5f, {1}, 0, 1},
        {0.7f, {2, 1}, 0, 1},
        {0.6f, {2, 3, 1}, 1, 1},
        {0.55f, {2, 3, 4}, 2, 1},
        {0.4f, {2, 3, 4}, 2, 0},
        {0.8f, {6, 2, 3}, 0, 1},
        {0.65f, {6, 2, 7}, 2, 1},
        {0.75f, {6, 8, 2}, 1, 1},
    };
    // clang-format on
    Open(1); // the snapshot is taken every frame, so every frame is reported
    ST_KEYFRAME_TARGET &t = High(Target(8));
    for (const Step &s : steps) {
        t.fDetConf = s.conf;
        Run();
        SCOPED_TRACE(frame_);
        const ST_KEYFRAME_OUT_TARGET *e = Find(8);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->stKeyFrame.uiKeyFrameNum, s.frames.size());
        for (size_t i = 0; i < s.frames.size(); ++i) {
            const ST_KEYFRAME_ENTRY &k = e->stKeyFrame.astKeyFrame[i];
            EXPECT_EQ(k.uiFrame, s.frames[i]);
            // Frames count from 1 and steps from 0. Looking the score up by frame proves that it
            // moved together with its entry.
            EXPECT_EQ(k.fScore, steps[s.frames[i] - 1].conf);
            EXPECT_EQ(k.iTrackID, 8);
        }
        EXPECT_EQ(e->stKeyFrame.uiLatestIdx, s.latest);
        EXPECT_EQ(e->bKeyFrameUpdated, s.updated);
    }
}

// A class-1 box without width and height scores 0, below any real frame.
TEST_F(KeyFrameList, BoxWithoutSizeRanksLast)
{
    Open(0);
    // left equals right and top equals bottom, so both sides are 0 and a shape ratio has no
    // divisor.
    ST_KEYFRAME_TARGET &t = High(Target(8, 1, 0.9f, ST_KEYFRAME_BOX{100, 136, 100, 136}));
    Run();
    EXPECT_EQ(out_->uiTargetNum, 0u) << "a box without size is not reported";
    t.stMainBox = kBox;
    Run();
    const ST_KEYFRAME_OUT_TARGET *e = Find(8);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stSnap.uiFrame, 2u);
    // Although frame 1 was not reported, it stayed in the list and now ranks behind the real
    // frame.
    ASSERT_EQ(e->stKeyFrame.uiKeyFrameNum, 2u);
    EXPECT_EQ(e->stKeyFrame.astKeyFrame[0].uiFrame, 2u);
    EXPECT_EQ(e->stKeyFrame.astKeyFrame[1].fScore, 0.0f);
}

TEST_F(KeyFrameSlots, FiftyFirstTargetGetsNoSlot)
{
    LogCapture log;
    Open(0);
    // Takes up each slot from the high list, so the single low target finds none left.
    Fillers(1, QV_KEYFRAME_MAX_TGT);
    in_->astLow[0] = Target(51);
    in_->uiLowNum = 1;
    Run();
    // The extra target costs one log line and does not disturb the 50 that have slots.
    EXPECT_EQ(out_->uiTargetNum, 50u);
    EXPECT_EQ(LogCapture::count("Error: Reach max targets num!"), 1u);
    EXPECT_TRUE(LevelIsKeyFrame("Error: Reach max targets num!"));
}

// Counts beyond the lists' room are taken as 50.
TEST_F(KeyFrameSlots, CountAboveFifty)
{
    LogCapture log;
    Open(0);
    for (uint32_t i = 0; i < QV_KEYFRAME_MAX_TGT; ++i)
        in_->astLow[i] = Target(static_cast<int32_t>(1 + i));
    // The list really holds 50 distinct targets, which just fill the slots. Reading a further new
    // identity would log the missing slot, so its absence shows where the reading stopped.
    in_->uiLowNum = 1000;
    in_->uiHighNum = 0;
    Run();
    // New targets in the low list take slots but give no output entries.
    EXPECT_EQ(out_->uiTargetNum, 0u);
    EXPECT_FALSE(LogCapture::has("Reach max targets num!"));
}

// A deleted target with key frames is reported once with the ended flag and
// frees its slot in the same frame.
TEST_F(KeyFrameSlots, DeletedTargetEndsOnce)
{
    struct Case {
        const char *what;
        bool lowList;
        const char *line;
    };
    // In the expected lines relatT repeats iConfirmedIdx. KF:0 with KFReady:1 means that the list
    // did not change in this frame but is final.
    const Case cases[] = {
        {"TEMP target", true, "Low Fr:3 N.1 ID:7 Class:0 relatT:2 KF:0 KFReady:1 LPR:0 LPRReady:0"},
        {"MAIN target", false, "high Fr:3 N.1 ID:7 Class:0 relatT:2 KF:0 KFReady:1 LPR:0 LPRReady:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        if (h_ != nullptr)
            IQV_KeyFrameDelete(&h_);
        in_->uiHighNum = 0;
        in_->uiLowNum = 0;
        frame_ = 0;
        Open(0);
        ST_KEYFRAME_TARGET t = Target(7);
        t.iConfirmedIdx = 2;
        High(t);
        // Together with target 7 this fills the selector, so the new target in frame 4 can only
        // get a slot if 7 gave its own back.
        Fillers(100, QV_KEYFRAME_MAX_TGT - 1);
        Run();
        ASSERT_NE(Find(7), nullptr);

        // Frame 2: nothing to report for 7; frame 3: deleted.
        ST_KEYFRAME_TARGET *k = &in_->astHigh[0];
        if (c.lowList) {
            // The last entry fills the gap; the order of the fillers does not matter. k must then
            // follow the target into the low list, because index 0 now holds a filler.
            in_->astHigh[0] = in_->astHigh[--in_->uiHighNum];
            k = &Low(t);
        }
        k->fDetConf = 0.0f; // scores 0: no new key frame or snapshot
        Run();
        EXPECT_EQ(Find(7), nullptr);
        k->bDeleted = 1;
        Run();
        const ST_KEYFRAME_OUT_TARGET *e = Find(7);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->stKeyFrame.bEnded, 1);
        EXPECT_EQ(e->bKeyFrameUpdated, 0);
        // The final report still carries the key frame from frame 1, so a consumer receives the
        // list even when the last frames added nothing.
        EXPECT_EQ(e->stKeyFrame.uiKeyFrameNum, 1u);
        EXPECT_EQ(e->stKeyFrame.astKeyFrame[0].uiFrame, 1u);
        EXPECT_EQ(LogCapture::count(c.line), 1u);
        EXPECT_TRUE(LevelIsKeyFrame(c.line));

        // Frame 4: 7 is gone and a new target takes its slot.
        if (c.lowList)
            in_->uiLowNum = 0;
        else
            in_->astHigh[0] = in_->astHigh[--in_->uiHighNum];
        // The entry of 7 was removed first, so this new target brings the number of live targets
        // back to 50.
        High(Target(60));
        Run();
        EXPECT_EQ(Find(7), nullptr);
        EXPECT_NE(Find(60), nullptr);
        EXPECT_FALSE(LogCapture::has("Reach max targets num!"));
    }
}

// The confirmed identity finds the slot of the temporary one; the temporary
// frames were scored but gave no snapshot, key frame or count.
TEST_F(KeyFrameSlots, SlotKeptAcrossConfirmation)
{
    LogCapture log;
    // A gap of 2 together with a box in the lower half, bottom at row 300, makes the release due
    // after exactly two counted frames.
    Open(0, 0.5f, 2);
    const ST_KEYFRAME_BOX lower = {100, 180, 200, 300};
    ST_KEYFRAME_TARGET &t = High(Target(-3, 2, 0.9f, lower));
    t.stBodyBox = ST_KEYFRAME_BOX{110, 190, 150, 250};
    // With the selector full, a confirmed target that failed to find its old slot would log that
    // the maximum is reached.
    Fillers(100, QV_KEYFRAME_MAX_TGT - 1);
    Run();
    Run();
    // The temporary identity was processed twice and never reported.
    EXPECT_EQ(Find(-3), nullptr);

    // The new identity alone would look like a new target; iPreID links it to the slot held under
    // -3.
    t.iTrackID = 7;
    t.iPreID = -3;
    Run();
    EXPECT_TRUE(LogCapture::has("Update target info. ID:7 PreID:-3"));
    EXPECT_FALSE(LogCapture::has("New target. ID:7"));
    EXPECT_FALSE(LogCapture::has("Reach max targets num!"));
    const ST_KEYFRAME_OUT_TARGET *e = Find(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stKeyFrame.uiKeyFrameNum, 1u);
    EXPECT_EQ(e->stKeyFrame.astKeyFrame[0].iTrackID, 7);
    EXPECT_EQ(e->stSnap.uiFrame, 3u);
    // Had the two temporary frames been counted, the gap of 2 would already have passed by now.
    EXPECT_EQ(e->stSnap.uiSnapReady, 0u);
    const ST_IVS_RECT zero = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(&e->stSecondRect, &zero, sizeof zero), 0) << "the body box is not taken";

    Run();
    e = Find(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stSnap.uiSnapReady, 1u) << "two counted frames for gap 2";
}

TEST_F(KeyFrameOutput, NullArgumentsInOrder)
{
    Open(0);
    ST_KEYFRAME_IN_ARGS args = {0, 0.5f};
    QV_KEYFRAME_HANDLE *none = nullptr;
    // A non-null value that is never dereferenced. It lets the last check of this test prove that
    // a failed create sets the handle to null.
    QV_KEYFRAME_HANDLE *made = reinterpret_cast<QV_KEYFRAME_HANDLE *>(&args);
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
    };
    // Several arguments are null at once where possible, so the name in the log shows which one is
    // checked first. The later rows of each function supply the earlier arguments to reach the
    // next check.
    const Case cases[] = {
        {"ppHandle", [&] { return IQV_KeyFrameCreate(nullptr, nullptr); }},
        {"keyframeInArgs", [&] { return IQV_KeyFrameCreate(&made, nullptr); }},
        {"KeyFrameHandle", [&] { return IQV_KeyFrameProcess(nullptr, nullptr, nullptr); }},
        {"keyframeInput", [&] { return IQV_KeyFrameProcess(h_, nullptr, nullptr); }},
        {"keyframeOutput", [&] { return IQV_KeyFrameProcess(h_, in_.get(), nullptr); }},
        {"handle", [&] { return IQV_KeyFrameDelete(nullptr); }},
        {"*handle", [&] { return IQV_KeyFrameDelete(&none); }},
        {"KeyFrameHandle", [&] { return IQV_KeyFrameClear(nullptr); }},
        {"pstCtx", [&] { return QV_KEYFRAME_CtxApplyClear(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case keeps the count of 1 tied to this call, as one name appears twice
        // in the table.
        LogCapture log;
        EXPECT_EQ(c.call(), QV_KEYFRAME_ERR_NULL);
        const std::string text = std::string("KeyFrameERR: The Pointer ") + c.name + " is NULL";
        EXPECT_EQ(LogCapture::count(text), 1u);
        EXPECT_TRUE(LevelIsKeyFrame(text));
    }
    EXPECT_EQ(made, nullptr) << "a failed create leaves no handle";
}

// One entry word by word: clipped boxes, the copied list and snapshot.
TEST_F(KeyFrameOutput, EntryWords)
{
    LogCapture log;
    // The ratio puts the reference row at 600, the bottom of the box, and the single rider avoids
    // the penalty for class 9. The score is then exactly the confidence and can be compared bit by
    // bit.
    Open(1, 600.0f / 512.0f);
    ST_KEYFRAME_TARGET t = Target(9, 9, 0.75f, ST_KEYFRAME_BOX{-5, 10, 700, 600});
    t.enClass = 2;
    t.iCyclistNum = 1;
    t.iConfirmedIdx = 4;
    // The body box is filled in to show that it stays out of the record: words 3 and 4 are
    // expected to be 0.
    t.stBodyBox = ST_KEYFRAME_BOX{1, 2, 3, 4};
    High(t);
    Run();
    ASSERT_EQ(out_->uiTargetNum, 1u);
    uint32_t w[40];
    // The word comparison covers the entry exactly, so a change in the record's size stops the
    // build here.
    static_assert(sizeof w == sizeof out_->astTarget[0], "entry words");
    memcpy(w, &out_->astTarget[0], sizeof w);

    const uint32_t score = Bits(0.75f);
    const uint32_t corner = Pack(-5, 10);
    // Key frames and the snapshot keep the unclipped box: 700 + 5 = 705 wide and 600 - 10 = 590
    // high. The target's own rectangle is clipped to column 639 and row 511, which leaves x = 0,
    // width 639 and height 511 - 10 = 501.
    const uint32_t size = Pack(705, 590);
    // clang-format off
    const uint32_t expected[40] = {
        9, Pack(0, 10), Pack(639, 501), 0, 0, 2, 9, 4, score, 1, // identity .. updated
        0, 1,                                                     // ended, key-frame count
        9, 1, 2, corner, size, score,                             // key frame 0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                       // key frames 1, 2
        0, 1,                                                     // latest, taken
        1, 1, 9, 1, 2, corner, size, score,                       // snapshot, released
    };
    // clang-format on
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(w[i], expected[i]) << "word " << i;
    // A first frame in mode 1 inserts a key frame and takes and releases a snapshot, so KF, LPR
    // and LPRReady are 1 while KFReady stays 0.
    const std::string line = "high Fr:1 N.1 ID:9 Class:2 relatT:4 KF:1 KFReady:0 LPR:1 LPRReady:1";
    EXPECT_EQ(LogCapture::count(line), 1u);
    EXPECT_TRUE(LevelIsKeyFrame(line));
}

// A track-list clear erases targets without deleted reports: the selector
// clear frees their slots for the next targets and keeps its arguments.
TEST_F(KeyFrameClear, FreesEverySlot)
{
    LogCapture log;
    Open(1);
    Fillers(1, QV_KEYFRAME_MAX_TGT);
    Run();
    EXPECT_EQ(out_->uiTargetNum, 50u);

    EXPECT_EQ(IQV_KeyFrameClear(h_), 0u);
    in_->uiHighNum = 0;
    // These identities are new and the old ones were never marked deleted, so without the clear
    // each of them would be refused a slot.
    Fillers(101, QV_KEYFRAME_MAX_TGT);
    Run();
    EXPECT_FALSE(LogCapture::has("Reach max targets num!"));
    ASSERT_EQ(out_->uiTargetNum, 50u);
    for (uint32_t i = 0; i < 50; ++i) {
        const ST_KEYFRAME_OUT_TARGET &e = out_->astTarget[i];
        EXPECT_EQ(e.iTrackID, static_cast<int32_t>(101 + i));
        // An immediate release shows that mode 1 survived the clear, and that no frame count was
        // carried over from the old targets.
        EXPECT_EQ(e.stSnap.uiSnapReady, 1u) << "first snapshot released at once";
        EXPECT_FLOAT_EQ(e.stKeyFrame.astKeyFrame[0].fScore, 0.9f) << "reference row kept";
    }
}

TEST_F(KeyFrameClear, ContextRequest)
{
    LogCapture log;
    // The context owns its selector, input and output, so this test leaves the fixture's members
    // unused.
    auto ctx = std::make_unique<ST_KEYFRAME_CTX>();
    ctx->stInArgs = ST_KEYFRAME_IN_ARGS{0, 0.5f};
    ASSERT_EQ(IQV_KeyFrameCreate(&ctx->pstSelector, &ctx->stInArgs), 0u);
    ST_KEYFRAME_INPUT &in = ctx->stInput;
    // Overwrites the whole high list with 50 targets from the given identity on and processes one
    // frame.
    auto feed = [&](int32_t first) {
        in.uiHighNum = QV_KEYFRAME_MAX_TGT;
        for (uint32_t i = 0; i < QV_KEYFRAME_MAX_TGT; ++i)
            in.astHigh[i] = Target(first + static_cast<int32_t>(i));
        EXPECT_EQ(IQV_KeyFrameProcess(ctx->pstSelector, &in, &ctx->stOutput), 0u);
    };
    feed(1);

    EXPECT_EQ(QV_KEYFRAME_CtxApplyClear(ctx.get()), 0u);
    feed(101);
    // The call succeeds without doing anything, so each of the 50 new targets logs one refusal.
    EXPECT_EQ(LogCapture::count("Reach max targets num!"), 50u) << "no request, slots kept";

    LogCapture::clear();
    ctx->uiClearRequest.store(1);
    EXPECT_EQ(QV_KEYFRAME_CtxApplyClear(ctx.get()), 0u);
    // The request is consumed by the clear, so a single request does not wipe the slots again on
    // the next call.
    EXPECT_EQ(ctx->uiClearRequest.load(), 0u);
    feed(201);
    EXPECT_FALSE(LogCapture::has("Reach max targets num!"));
    EXPECT_EQ(ctx->stOutput.uiTargetNum, 50u);
    // TearDown knows only h_, so the selector inside the context must be deleted here.
    EXPECT_EQ(IQV_KeyFrameDelete(&ctx->pstSelector), 0u);
}

} // namespace
