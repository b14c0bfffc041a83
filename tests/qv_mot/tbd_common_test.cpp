// Rectangle conversions, overlap measures and the ring array of the tracker.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qv_mot.h"
#include "qv_tbd_common.h"

using qvtest::LogCapture;

namespace
{

// The overlap functions take a bare int32_t pointer, so the four members must stay adjacent and in
// the order left, top, right, bottom. p() hands out the address of the first one.
struct Box {
    int32_t l, t, r, b;
    const int32_t *p() const
    {
        return &l;
    }
};

// ---- Rectangle conversions ----

TEST(TbdRectChange, ConvertsBetweenCornerAnd16BitForms)
{
    // The 16-bit form holds x, y, width and height, so the far corner is a sum: right is -3 + 20 =
    // 17 and bottom is 7 + 30 = 37.
    ST_IVS_RECT r16 = {-3, 7, 20, 30};
    ST_TBD_RECT c = {0, 0, 0, 0};
    QV_TBD_RectChange(&r16, &c, QV_TBD_RECT_TO_CORNER);
    EXPECT_EQ(c.left, -3);
    EXPECT_EQ(c.top, 7);
    EXPECT_EQ(c.right, 17);
    EXPECT_EQ(c.bottom, 37);

    // 16-bit truncation of the width and height
    ST_TBD_RECT big = {10, -20, 10 + 70000, -20 + 65537};
    // The argument order stays the same in both directions; only the flag decides which rectangle
    // is read. The width 70000 does not fit 16 bits and wraps to 4464, and the height 65537 wraps
    // to 1.
    QV_TBD_RectChange(&r16, &big, QV_TBD_CORNER_TO_RECT);
    EXPECT_EQ(r16.x, 10);
    EXPECT_EQ(r16.y, -20);
    EXPECT_EQ(r16.w, static_cast<int16_t>(70000 - 65536));
    EXPECT_EQ(r16.h, 1);
    EXPECT_EQ(big.right, 70010) << "the corner form is the source";

    // Snapshots for the two calls with direction values that match neither constant; such calls
    // must leave both rectangles as they were.
    const ST_IVS_RECT before = r16;
    const ST_TBD_RECT cBefore = c;
    QV_TBD_RectChange(&r16, &c, 2);
    QV_TBD_RectChange(&r16, &c, -1);
    EXPECT_EQ(r16.x, before.x);
    EXPECT_EQ(r16.w, before.w);
    EXPECT_EQ(c.left, cBefore.left);
    EXPECT_EQ(c.right, cBefore.right);
}

TEST(TbdRectChange, ScalesTruncatesAndClips)
{
    struct Case {
        ST_TBD_RECT src;
        float sx, sy;
        int32_t w, h;
        ST_TBD_RECT want;
    };
    // Each coordinate is multiplied by its axis factor, cut toward zero, then limited to 0..w-1 or
    // 0..h-1. In the third row 7 * 1.5 = 10.5 gives 10 and 9 * 2.5 = 22.5 gives 22; in the last
    // row 300 * 2 = 600 is limited to 499.
    const Case cases[] = {
        {{-5, 10, 700, 600}, 1.0f, 1.0f, 640, 512, {0, 10, 639, 511}},
        {{3, 5, 101, 99}, 0.5f, 0.5f, 640, 512, {1, 2, 50, 49}}, // truncation, not rounding
        {{7, 7, 9, 9}, 1.5f, 2.5f, 640, 512, {10, 17, 13, 22}},
        {{-3, -1, 1279, 1023}, 0.5f, 0.5f, 640, 512, {0, 0, 639, 511}}, // toward zero, then clipped
        {{100, 100, 300, 200}, 2.0f, 1.0f, 500, 150, {200, 100, 499, 149}},
    };
    for (const Case &c : cases) {
        // No row expects -1, so a field that the call fails to write shows up as a mismatch.
        ST_TBD_RECT out = {-1, -1, -1, -1};
        QV_IVS_RectChangeByResolution(&c.src, &out, c.sx, c.sy, c.w, c.h);
        EXPECT_EQ(out.left, c.want.left) << c.src.left;
        EXPECT_EQ(out.top, c.want.top) << c.src.top;
        EXPECT_EQ(out.right, c.want.right) << c.src.right;
        EXPECT_EQ(out.bottom, c.want.bottom) << c.src.bottom;
    }
}

// ---- Overlap measures ----

using Measure = int32_t (*)(const int32_t *, const int32_t *, float *);

// share is the ratio written through the pointer, and ret is the returned flag, which is 1 only
// when that ratio is strictly above one half.
struct OverlapCase {
    const char *name;
    Box a, b;
    float share;
    int32_t ret;
};

void check_measure(Measure f, const OverlapCase &c)
{
    // The start value lies outside 0..1, so a result left unwritten fails even in the rows that
    // expect a share of 0.
    float share = 7.0f;
    EXPECT_EQ(f(c.a.p(), c.b.p(), &share), c.ret) << c.name;
    EXPECT_FLOAT_EQ(share, c.share) << c.name;
}

TEST(TbdOverlap, ShareOfACoveredByB)
{
    // The intersection is divided by the area of A alone, so swapping the boxes changes the
    // answer: a 2x2 box inside a 10x10 one gives 1.0 one way and 4 / 100 the other. In the corner
    // row the overlap is 5 * 10 = 50 of A's 200, hence 0.25. An A without area yields 0 instead of
    // a division by zero.
    const OverlapCase cases[] = {
        {"half is not above half", {0, 0, 10, 10}, {5, 0, 20, 10}, 0.5f, 0},
        {"six tenths", {0, 0, 10, 10}, {4, 0, 20, 10}, 0.6f, 1},
        {"disjoint", {0, 0, 10, 10}, {30, 30, 40, 40}, 0.0f, 0},
        {"apart in y only", {0, 0, 10, 10}, {0, 11, 10, 20}, 0.0f, 0},
        {"touching", {0, 0, 10, 10}, {10, 0, 20, 10}, 0.0f, 0},
        {"A inside B", {2, 2, 4, 4}, {0, 0, 10, 10}, 1.0f, 1},
        {"B inside A", {0, 0, 10, 10}, {2, 2, 4, 4}, 0.04f, 0},
        {"corner", {0, 0, 10, 20}, {5, 10, 30, 30}, 0.25f, 0},
        {"zero-area A", {5, 5, 5, 15}, {0, 0, 10, 10}, 0.0f, 0},
        {"point A", {5, 5, 5, 5}, {0, 0, 10, 10}, 0.0f, 0},
    };
    for (const OverlapCase &c : cases)
        check_measure(QV_TBD_ObjOverlapRect, c);
}

TEST(TbdOverlap, IntersectionOverUnion)
{
    // The divisor is the sum of both areas less the intersection. For the half shifted pair that
    // is 100 + 100 - 50 = 150 under an overlap of 50. A union of zero area gives share 0 and flag
    // 0.
    const OverlapCase cases[] = {
        {"identical", {3, 4, 13, 24}, {3, 4, 13, 24}, 1.0f, 1},
        {"half shifted", {0, 0, 10, 10}, {5, 0, 15, 10}, 50.0f / 150.0f, 0},
        {"half of the union", {0, 0, 10, 10}, {0, 0, 20, 10}, 0.5f, 0},
        {"nine tenths", {0, 0, 10, 10}, {0, 0, 10, 9}, 0.9f, 1},
        {"touching", {0, 0, 10, 10}, {0, 10, 10, 20}, 0.0f, 0},
        {"disjoint", {0, 0, 10, 10}, {20, 0, 30, 10}, 0.0f, 0},
        {"zero-area union", {5, 5, 5, 5}, {5, 5, 5, 5}, 0.0f, 0},
    };
    for (const OverlapCase &c : cases)
        check_measure(QV_TBD_ObjOverlapRect_Total, c);
}

TEST(TbdOverlap, NullResultIsReported)
{
    const Box a = {0, 0, 10, 10};
    for (Measure f : {QV_TBD_ObjOverlapRect, QV_TBD_ObjOverlapRect_Total}) {
        LogCapture log;
        EXPECT_EQ(f(a.p(), a.p(), nullptr), static_cast<int32_t>(QV_MOT_ERR_NULL));
        // The lines are fetched before the null-box calls below, so the count of two covers the
        // null result pointer alone.
        const std::vector<std::string> lines = LogCapture::all();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("134348800, Return on error"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("pftOverlapArea"), std::string::npos) << lines[1];

        float share = 3.0f;
        EXPECT_EQ(f(nullptr, a.p(), &share), static_cast<int32_t>(QV_MOT_ERR_NULL));
        // With a null box the result is still set to 0, so a caller that ignores the return code
        // reads no overlap rather than an old value.
        EXPECT_EQ(share, 0.0f);
        EXPECT_EQ(f(a.p(), nullptr, &share), static_cast<int32_t>(QV_MOT_ERR_NULL));
    }
}

// ---- Ring array ----

struct Elem {
    // el() sets tag to the negative of v, which lets slots() detect an element that was copied
    // only in part or at a wrong offset.
    int32_t v;
    int32_t tag;
};

constexpr uint32_t kElem = sizeof(Elem);

Elem el(int32_t v)
{
    return {v, -v};
}

// The descriptor holds only count, capacity, element size and newest index; the storage is a
// separate vector handed to every call that touches elements. init() has to run before push(), and
// both must agree on the capacity.
class Ring : public ::testing::Test
{
  protected:
    ST_IVS_ARRAY arr{};
    std::vector<Elem> store;

    void init(uint32_t cap)
    {
        // The filler 99 is never pushed by these tests, so an untouched slot stands out. Its tag
        // matches too, so slots() does not report it as torn.
        store.assign(cap, el(99));
        ASSERT_EQ(QV_IVS_ArrayInit(&arr, kElem, cap), 0u);
    }
    void push(int32_t v)
    {
        const Elem e = el(v);
        ASSERT_EQ(QV_IVS_ArrayPush(&arr, store.data(), &e), 0u);
    }
    // Returns the first n slots in storage order, which differs from age order once the ring has
    // wrapped. n must not exceed the capacity passed to init().
    std::vector<int32_t> slots(uint32_t n) const
    {
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(store[i].tag, -store[i].v) << "slot " << i << " torn";
            out.push_back(store[i].v);
        }
        return out;
    }
    std::vector<int32_t> newest_first(uint32_t n) const
    {
        // Prefilled with -1 so that a position the call does not fill is visible in the
        // comparison.
        std::vector<Elem> out(n, el(-1));
        QV_IVS_GetArrayData(store.data(), out.data(), kElem, n, arr);
        std::vector<int32_t> v;
        for (const Elem &e : out)
            v.push_back(e.v);
        return v;
    }
};

using V = std::vector<int32_t>;

TEST_F(Ring, InitChecksItsArguments)
{
    // Non-zero values in every field show both that a refused init writes nothing and that an
    // accepted one resets the count and the newest index.
    arr = {5, 6, 7, 8};
    EXPECT_EQ(QV_IVS_ArrayInit(&arr, kElem, 0), QV_MOT_ERR_VALUE);
    EXPECT_EQ(QV_IVS_ArrayInit(&arr, 0, 4), QV_MOT_ERR_VALUE);
    EXPECT_EQ(arr.u32Count, 5u) << "a refused init changes nothing";
    EXPECT_EQ(QV_IVS_ArrayInit(&arr, kElem, 4), 0u);
    EXPECT_EQ(arr.u32Count, 0u);
    EXPECT_EQ(arr.u32Capacity, 4u);
    EXPECT_EQ(arr.u32ElemSize, kElem);
    EXPECT_EQ(arr.u32Newest, 0u);
}

TEST_F(Ring, FullRingOverwritesItsOldestElement)
{
    init(3);
    push(1);
    push(2);
    push(3);
    EXPECT_EQ(arr.u32Newest, 2u);
    // The next slot is (2 + 1) mod 3 = 0, which holds the oldest element 1. The count stays at the
    // capacity and only the newest index moves.
    push(4);
    EXPECT_EQ(slots(3), (V{4, 2, 3}));
    EXPECT_EQ(arr.u32Count, 3u);
    EXPECT_EQ(arr.u32Newest, 0u);
    // The read starts at the newest slot and steps backwards with wrap-around: slots 0, 2, 1 hold
    // 4, 3, 2.
    EXPECT_EQ(newest_first(3), (V{4, 3, 2}));
    // newest index 0 of a non-empty ring: the next slot is 1
    push(5);
    EXPECT_EQ(slots(3), (V{4, 5, 3}));
    EXPECT_EQ(arr.u32Newest, 1u);
    EXPECT_EQ(newest_first(3), (V{5, 4, 3}));
    // Asking for fewer elements than are held drops the oldest ones.
    EXPECT_EQ(newest_first(2), (V{5, 4}));
}

TEST_F(Ring, SingleSlotRingKeepsTheLatest)
{
    init(1);
    push(1);
    push(2);
    push(3);
    EXPECT_EQ(arr.u32Count, 1u);
    EXPECT_EQ(arr.u32Newest, 0u);
    EXPECT_EQ(slots(1), (V{3}));
}

// Erasing does not keep the order: removing index 0 from {1, 2, 3} puts 3 in its place and leaves
// {3, 2}. The newest index becomes the last used slot, here 1, although the latest push now sits
// in slot 0.
TEST_F(Ring, EraseMovesTheLastElementIntoTheGap)
{
    struct Case {
        const char *name;
        uint32_t cap;
        V held;
        uint32_t index;
        uint32_t ret;
        V after;
        uint32_t newest;
    };
    const Case cases[] = {
        {"first of three", 5, {1, 2, 3}, 0, 0, {3, 2}, 1},
        {"middle", 5, {1, 2, 3}, 1, 0, {1, 3}, 1},
        {"last", 5, {1, 2, 3}, 2, 0, {1, 2}, 1},
        {"only", 5, {1}, 0, 0, {}, 0},
        {"full, first", 3, {1, 2, 3}, 0, 0, {3, 2}, 1},
        {"full, last", 3, {1, 2, 3}, 2, 0, {1, 2}, 1},
        {"full single slot", 1, {1}, 0, 0, {}, 0},
        {"index at count", 5, {1, 2}, 2, QV_MOT_ERR_INDEX, {1, 2}, 1},
        {"empty", 5, {}, 0, QV_MOT_ERR_INDEX, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        init(c.cap);
        for (int32_t v : c.held)
            push(v);
        LogCapture log;
        EXPECT_EQ(QV_IVS_ArrayEraseMb(&arr, store.data(), c.index), c.ret);
        // An index out of range is reported by the return code alone, without a log line.
        EXPECT_TRUE(LogCapture::all().empty()) << LogCapture::all()[0];
        const uint32_t n = static_cast<uint32_t>(c.after.size());
        EXPECT_EQ(arr.u32Count, n);
        EXPECT_EQ(arr.u32Newest, c.newest);
        EXPECT_EQ(slots(n), c.after);
        // After a successful erase, n is below the capacity, so store[n] exists and is the slot
        // the last element left. A refused erase clears nothing, so the check is skipped.
        if (c.ret == 0) {
            EXPECT_EQ(store[n].v, 0) << "the vacated slot is cleared";
            EXPECT_EQ(store[n].tag, 0);
        }
    }
}

TEST_F(Ring, ListKeepsItsElementsInTheLeadingSlots)
{
    // Below capacity every push and erase keeps the elements in slots
    // 0..count-1 with the newest index count - 1.
    const uint32_t cap = 6;
    init(cap);
    std::vector<int32_t> model;
    // The fixed seed repeats the same sequence of pushes and erases on every run, so a failing
    // step number can be reproduced.
    std::mt19937 rng(7);
    int32_t next = 1;
    for (int step = 0; step < 400; ++step) {
        // An empty list must push and a full one must erase, so no push ever overwrites an element
        // and the plain vector stays a valid model.
        const bool doPush = model.empty() || (model.size() < cap && rng() % 2 == 0);
        if (doPush) {
            push(next);
            model.push_back(next++);
        } else {
            const uint32_t idx = rng() % static_cast<uint32_t>(model.size());
            ASSERT_EQ(QV_IVS_ArrayEraseMb(&arr, store.data(), idx), 0u);
            // The same move as in the ring: the last element fills the gap. When idx is the last
            // position, it is assigned to itself and then dropped.
            model[idx] = model.back();
            model.pop_back();
        }
        ASSERT_EQ(arr.u32Count, model.size()) << step;
        // The empty case is separate because size() - 1 would wrap around in unsigned arithmetic.
        ASSERT_EQ(arr.u32Newest, model.empty() ? 0u : model.size() - 1) << step;
        ASSERT_EQ(slots(arr.u32Count), model) << step;
    }
}

TEST_F(Ring, NullDescriptorIsReported)
{
    init(2);
    const Elem e = el(1);
    const std::vector<uint32_t> rets = {
        QV_IVS_ArrayInit(nullptr, kElem, 2),
        QV_IVS_ArrayPush(nullptr, store.data(), &e),
        QV_IVS_ArrayEraseMb(nullptr, store.data(), 0),
    };
    for (uint32_t r : rets)
        EXPECT_EQ(r, QV_MOT_ERR_NULL);
    // Only return codes are checked above; the capture starts here so that the two expected lines
    // come from this single push.
    LogCapture log;
    QV_IVS_ArrayPush(nullptr, store.data(), &e);
    const std::vector<std::string> lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("134348800, Return on error"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("pstArray"), std::string::npos) << lines[1];
}

TEST_F(Ring, FailedCopiesAreLoggedAndLeaveThePushUndone)
{
    init(3);
    push(1);
    LogCapture log;
    // First the source element is null, then the storage. Both times the copy's code 22 is
    // returned, and count and newest index must not advance, or the ring would count a slot that
    // was never written.
    EXPECT_EQ(QV_IVS_ArrayPush(&arr, store.data(), nullptr), 22u);
    EXPECT_EQ(QV_IVS_ArrayPush(&arr, nullptr, store.data()), 22u);
    EXPECT_EQ(LogCapture::count("memcpy failed!"), 2u);
    EXPECT_EQ(arr.u32Count, 1u);
    EXPECT_EQ(arr.u32Newest, 0u);
    // This push lands in slot 1, directly after the first element, which confirms that the failed
    // ones used up no slot.
    push(2);
    EXPECT_EQ(slots(2), (V{1, 2}));

    // An uninitialised descriptor has no slot to write.
    ST_IVS_ARRAY blank{};
    const Elem e = el(1);
    EXPECT_EQ(QV_IVS_ArrayPush(&blank, store.data(), &e), QV_MOT_ERR_VALUE);
}

// Unlike a failed push, a failed erase still takes effect in the descriptor: the count drops from
// 3 to 2 and the newest index to 1, while 22 is returned.
TEST_F(Ring, FailedEraseCopiesAreLoggedAndTheEraseGoesOn)
{
    struct Case {
        uint32_t cap;
        const char *copyLine;
    };
    // Three elements fill the first ring and leave room in the second. The two situations log
    // different texts for the failed copy, so both are needed.
    for (const Case &c : {Case{3, "memcpy failed!"}, Case{5, "memcpy_s  error is 22"}}) {
        init(c.cap);
        push(1);
        push(2);
        push(3);
        LogCapture log;
        // Index 0 is not the last element, so the erase has to attempt the move as well as the
        // clearing, and each leaves its own log line.
        EXPECT_EQ(QV_IVS_ArrayEraseMb(&arr, nullptr, 0), 22u);
        EXPECT_TRUE(LogCapture::has(c.copyLine)) << c.cap;
        EXPECT_TRUE(LogCapture::has("memset_s is error!")) << c.cap;
        EXPECT_EQ(arr.u32Count, 2u);
        EXPECT_EQ(arr.u32Newest, 1u);
    }
}

} // namespace
