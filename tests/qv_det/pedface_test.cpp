// Grouping of bodies, riders, heads and faces: filing by class, face to head
// pairing with made-up heads, head to body pairing with made-up bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "qv_det_pedface.h"

namespace {

// The frame that the tests hand to both matchers. Box corners are inclusive, so clamping stops at
// W - 1 = 1279 and H - 1 = 703, the two limits that recur in the expected boxes.
constexpr int32_t W = 1280;
constexpr int32_t H = 704;

// Inclusive corners, score and class of a box.
struct Box {
    int32_t l, t, r, b;
    float s;
    uint32_t c;
    // Scores are compared exactly. This works because the expected scores are copies of an input
    // score, such as a head's 0.7 handed on to its made-up body, and not the result of arithmetic.
    bool operator==(const Box &o) const
    {
        return l == o.l && t == o.t && r == o.r && b == o.b && s == o.s && c == o.c;
    }
};

// gtest picks this up through the namespace of Box and prints readable corners when a comparison
// fails, where it would otherwise dump raw bytes.
std::ostream &operator<<(std::ostream &os, const Box &x)
{
    return os << "(" << x.l << ", " << x.t << ", " << x.r << ", " << x.b << ") score " << x.s << " class "
              << x.c;
}

// What an empty slot looks like. Frame starts out zeroed, so a slot equal to this holds no box.
const Box kNone = {0, 0, 0, 0, 0.0f, 0};

ST_DET_OBJ obj(const Box &x)
{
    // The braces zero the fields that Box does not carry. box() drops those fields again, so no
    // comparison in these tests looks at them.
    ST_DET_OBJ o{};
    o.left = x.l;
    o.top = x.t;
    o.right = x.r;
    o.bottom = x.b;
    o.score = x.s;
    o.uiClass = x.c;
    return o;
}

Box box(const ST_DET_OBJ &o)
{
    return Box{o.left, o.top, o.right, o.bottom, o.score, o.uiClass};
}

// The default scores differ by kind: 0.8 for bodies and riders, 0.7 for heads, 0.9 for faces. A
// made-up box inherits the score of its source, so a body with 0.7 was made from a head and a head
// with 0.9 from a face.
Box body(int32_t l, int32_t t, int32_t r, int32_t b, float s = 0.8f)
{
    return Box{l, t, r, b, s, QV_DET_CLASS_PERSON};
}
Box rider(int32_t l, int32_t t, int32_t r, int32_t b, float s = 0.8f)
{
    return Box{l, t, r, b, s, QV_DET_CLASS_RIDER};
}
Box head(int32_t l, int32_t t, int32_t r, int32_t b, float s = 0.7f)
{
    return Box{l, t, r, b, s, QV_DET_CLASS_HEAD};
}
Box face(int32_t l, int32_t t, int32_t r, int32_t b, float s = 0.9f)
{
    return Box{l, t, r, b, s, QV_DET_CLASS_FACE};
}

// One frame's detections and the triples made from them.
struct Frame {
    // The braces set the counts to 0, which push() depends on because it writes at the current
    // count.
    ST_DET_PED_FACE p{};
    ST_DET_PED_FACE_LIST list{};

    // There is no bound check, so a test must not add more boxes of a kind than the array holds.
    // The fullest case here adds 40 heads.
    static void push(ST_DET_OBJ *a, uint32_t *n, const Box &x) { a[(*n)++] = obj(x); }
    void add_body(const Box &x) { push(p.astBody, &p.u32BodyNum, x); }
    void add_rider(const Box &x) { push(p.astRider, &p.u32RiderNum, x); }
    void add_head(const Box &x) { push(p.astHead, &p.u32HeadNum, x); }
    void add_face(const Box &x) { push(p.astFace, &p.u32FaceNum, x); }

    // Fills astMatchFace, which runs parallel to astHead. With makeHeads 1 a face without a head
    // gets one appended while there is room; with 0 it gets none. Tests that go on to bodies call
    // this first, since the triples carry the face paired here.
    void match_heads(int32_t makeHeads = 1)
    {
        EXPECT_EQ(QV_DET_MatchFaceWithHeadYolo(&p, W, H, makeHeads), 0u);
    }
    // The expected flags fit pairThresh being held against the product of face and head score, and
    // faceThresh against the face score alone. Both must be exceeded before u32FaceValid is set.
    void match_bodies(float pairThresh = 0.3f, float faceThresh = 0.5f)
    {
        EXPECT_EQ(QV_DET_MatchFaceWithBodyYolo(&p, &list, W, H, pairThresh, faceThresh), 0u);
    }
    // k is not checked against u32Num, so tests assert the count before they read a triple.
    const ST_DET_PED_FACE_TRIPLE &t(uint32_t k) const { return list.astTriple[k]; }
};

// A body-only triple: the body, nothing else, every flag 0.
void expect_body_only(const ST_DET_PED_FACE_TRIPLE &t, const Box &b)
{
    EXPECT_EQ(box(t.stBody), b);
    EXPECT_EQ(t.u32BodySynth, 0u);
    EXPECT_EQ(box(t.stHead), kNone);
    EXPECT_EQ(t.u32HeadValid, 0u);
    EXPECT_EQ(box(t.stFace), kNone);
    EXPECT_EQ(t.u32FaceValid, 0u);
}

TEST(PedFaceConv, FilesByClassInOrder)
{
    // The checks below refer to boxes by their position in this list. Six of the ten are filed;
    // the non-motor, head-shoulder, motor and class 0 entries must land in no array.
    const std::vector<Box> in = {
        face(10, 10, 29, 29, 0.91f),
        body(0, 0, 99, 299, 0.81f),
        {5, 5, 50, 50, 0.5f, QV_DET_CLASS_NONMOTOR},
        head(8, 8, 31, 31, 0.71f),
        rider(200, 0, 299, 299, 0.61f),
        face(400, 10, 419, 29, 0.92f),
        {1, 1, 9, 9, 0.5f, QV_DET_CLASS_HEAD_SHOULDER},
        {1, 1, 9, 9, 0.5f, QV_DET_CLASS_MOTOR_1},
        body(500, 0, 599, 299, 0.82f),
        {1, 1, 9, 9, 0.5f, 0},
    };
    ST_DET_OBJ_LIST det{};
    for (const Box &x : in)
        det.astObj[det.u32ObjNum++] = obj(x);
    ST_DET_PED_FACE p{};
    ASSERT_EQ(QV_DET_ConvPedFaceResult(&p, &det), 0u);

    ASSERT_EQ(p.u32BodyNum, 2u);
    ASSERT_EQ(p.u32FaceNum, 2u);
    ASSERT_EQ(p.u32HeadNum, 1u);
    ASSERT_EQ(p.u32RiderNum, 1u);
    // Positions 1 and 8 are the two bodies. Their scores 0.81 and 0.82 differ, so a swap within
    // the class would show.
    EXPECT_EQ(box(p.astBody[0]), in[1]);
    EXPECT_EQ(box(p.astBody[1]), in[8]);
    EXPECT_EQ(box(p.astFace[0]), in[0]);
    EXPECT_EQ(box(p.astFace[1]), in[5]);
    EXPECT_EQ(box(p.astHead[0]), in[3]);
    EXPECT_EQ(box(p.astRider[0]), in[4]);
}

TEST(PedFaceConv, KeepsTheFirst40OfAClass)
{
    ST_DET_OBJ_LIST det{};
    for (int32_t i = 0; i < QV_DET_MAX_OBJ; ++i)
        det.astObj[det.u32ObjNum++] = obj(face(i, 0, i + 10, 10));
    ST_DET_PED_FACE p{};
    ASSERT_EQ(QV_DET_ConvPedFaceResult(&p, &det), 0u);

    // p is handed in a second time without being cleared. Conversion adds to what is there: the
    // 41st face finds its class full and is dropped, while the head behind it in the same list is
    // still filed.
    ST_DET_OBJ_LIST more{};
    more.astObj[more.u32ObjNum++] = obj(face(40, 0, 50, 10));
    more.astObj[more.u32ObjNum++] = obj(head(0, 0, 20, 20));
    ASSERT_EQ(QV_DET_ConvPedFaceResult(&p, &more), 0u);

    ASSERT_EQ(p.u32FaceNum, 40u);
    // The left edge doubles as a serial number. The face turned away had left 40, so finding 0 to
    // 39 in order shows that no earlier face was replaced.
    for (int32_t i = 0; i < QV_DET_MAX_OBJ; ++i) {
        EXPECT_EQ(p.astFace[i].left, i);
    }
    EXPECT_EQ(p.u32HeadNum, 1u);
}

// Same-size faces shifted from the heads: scores A-f0 826, A-f1 531, B-f0 416,
// B-f1 87. Taking the best pair first gives 913; the best total is 947.
TEST(PedFaceHeads, PairsByTheBestTotal)
{
    Frame f;
    f.add_head(head(102, 100, 121, 119));
    f.add_head(head(92, 100, 111, 119));
    f.add_face(face(100, 100, 119, 119, 0.91f));
    f.add_face(face(108, 100, 127, 119, 0.92f));
    f.match_heads(1);

    EXPECT_EQ(f.p.u32HeadNum, 2u) << "every face has a head";
    // The crossed pairing wins: 531 + 416 = 947 against 826 + 87 = 913. Head A therefore takes the
    // second face although it overlaps the first one more.
    EXPECT_EQ(box(f.p.astMatchFace[0]), face(108, 100, 127, 119, 0.92f));
    EXPECT_EQ(box(f.p.astMatchFace[1]), face(100, 100, 119, 119, 0.91f));
}

TEST(PedFaceHeads, MatchedFaceIsClamped)
{
    Frame f;
    f.add_head(head(-6, 95, 15, 122));
    f.add_head(head(1268, 686, 1291, 711));
    f.add_face(face(-5, 100, 14, 119));
    f.add_face(face(1270, 690, 1289, 709));
    f.match_heads(1);

    // Still two heads, so both faces found their detected head despite reaching past the frame,
    // and none was made up.
    EXPECT_EQ(f.p.u32HeadNum, 2u);
    // The stored face is cut to the frame: left -5 becomes 0, and in the next pair right 1289
    // becomes 1279 and bottom 709 becomes 703.
    EXPECT_EQ(box(f.p.astMatchFace[0]), face(0, 100, 14, 119));
    EXPECT_EQ(box(f.p.astMatchFace[1]), face(1270, 690, 1279, 703));
    EXPECT_EQ(box(f.p.astHead[0]), head(-6, 95, 15, 122)) << "detected heads are kept as they are";
}

TEST(PedFaceHeads, MadeUpHeadOfAFace)
{
    // The expected heads fit a rule of a tenth of the face height above and 0.15 below, truncated.
    // Height 20 gives 100 - 2 = 98 and 119 + 3 = 122; height 15 gives 298.5, so 298, and 316.25,
    // so 316. For the face from -5 to 14 the unclamped height 20 counts: 14 + 3 = 17, where the
    // visible 15 rows would give 16. The head keeps the face's score and has class 0, not the head
    // class.
    struct Case {
        const char *what;
        Box face, head, matched;
    } cases[] = {
        {"inside", face(200, 100, 219, 119, 0.6f), {200, 98, 219, 122, 0.6f, 0},
         face(200, 100, 219, 119, 0.6f)},
        {"height 15 truncates", face(400, 300, 414, 314), {400, 298, 414, 316, 0.9f, 0},
         face(400, 300, 414, 314)},
        {"above the top uses its own top", face(300, -5, 319, 14), {300, 0, 319, 17, 0.9f, 0},
         face(300, 0, 319, 14)},
        {"below the bottom", face(300, 690, 319, 709), {300, 688, 319, 703, 0.9f, 0},
         face(300, 690, 319, 703)},
        {"left of the image", face(-4, 300, 15, 319), {0, 298, 15, 322, 0.9f, 0}, face(0, 300, 15, 319)},
        {"right of the image", face(1270, 300, 1289, 319), {1270, 298, 1279, 322, 0.9f, 0},
         face(1270, 300, 1279, 319)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Frame f;
        f.add_face(c.face);
        f.match_heads(1);
        ASSERT_EQ(f.p.u32HeadNum, 1u);
        EXPECT_EQ(box(f.p.astHead[0]), c.head);
        EXPECT_EQ(box(f.p.astMatchFace[0]), c.matched);
    }
}

// Zero overlap: the solver pairs the two at score 0, which is no match.
TEST(PedFaceHeads, FaceAwayFromTheHeadStaysUnmatched)
{
    for (int32_t makeHeads : {0, 1}) {
        SCOPED_TRACE(makeHeads);
        Frame f;
        f.add_head(head(600, 300, 619, 319));
        f.add_face(face(200, 100, 219, 119));
        f.match_heads(makeHeads);

        // The detected head keeps its index with an empty face slot beside it; the unmatched face
        // is not forced onto it.
        EXPECT_EQ(box(f.p.astMatchFace[0]), kNone);
        if (makeHeads == 0) {
            EXPECT_EQ(f.p.u32HeadNum, 1u);
        } else {
            // The made-up head goes behind the detected ones, and its face sits at the same index.
            ASSERT_EQ(f.p.u32HeadNum, 2u);
            EXPECT_EQ(box(f.p.astHead[1]), (Box{200, 98, 219, 122, 0.9f, 0}));
            EXPECT_EQ(box(f.p.astMatchFace[1]), face(200, 100, 219, 119));
        }
    }
}

TEST(PedFaceHeads, MadeUpHeadsStopAt40)
{
    // made is the room left below 40: with 38 heads and 3 faces two heads are made and the third
    // face gets none. Heads lie on rows 400 to 419 and faces on rows 100 to 119, so nothing
    // overlaps and each face would need a new head.
    struct Case {
        int32_t heads, faces, made;
    } cases[] = {{38, 3, 2}, {39, 1, 1}, {40, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.heads << " heads, " << c.faces << " faces");
        Frame f;
        for (int32_t i = 0; i < c.heads; ++i)
            f.add_head(head(20 + 30 * i, 400, 39 + 30 * i, 419));
        for (int32_t j = 0; j < c.faces; ++j)
            f.add_face(face(100 + 40 * j, 100, 119 + 40 * j, 119));
        f.match_heads(1);

        ASSERT_EQ(f.p.u32HeadNum, 40u);
        for (int32_t j = 0; j < c.made; ++j) {
            EXPECT_EQ(box(f.p.astHead[c.heads + j]), (Box{100 + 40 * j, 98, 119 + 40 * j, 122, 0.9f, 0}));
            EXPECT_EQ(box(f.p.astMatchFace[c.heads + j]), face(100 + 40 * j, 100, 119 + 40 * j, 119));
        }
    }
}

// A lone head (no face) and the body it ends up with.
TEST(PedFaceBodies, BodyOfAHead)
{
    // The made-up bodies fit this rule: x1 is the head's left minus 0.75 of its width, truncated
    // toward zero; the body is 2.5 head widths wide and 7 head heights tall; clamping comes last.
    // Head 100 to 119 gives 85 to 134 and rows 50 to 189. Head 5 to 24 gives x1 = -10 and x2 = -10
    // + 49 = 39. Head 2 to 11 gives -5.5, so -5, and x2 = 19. The last two rows sit on either side
    // of the pairing limit: 205 pairs and 204 does not.
    struct Case {
        const char *what;
        std::vector<Box> bodies, riders;
        Box head;
        Box expect;
        uint32_t synth;
        uint32_t count;
    } cases[] = {
        {"on the body's top band", {body(80, 40, 159, 339)}, {}, head(110, 40, 129, 59),
         body(80, 40, 159, 339), 0, 1},
        {"on a rider", {}, {rider(300, 100, 379, 399)}, head(330, 100, 349, 119),
         rider(300, 100, 379, 399), 0, 1},
        {"no body", {}, {}, head(100, 50, 119, 69), body(85, 50, 134, 189, 0.7f), 1, 1},
        {"near the left, x2 from the unclamped x1", {}, {}, head(5, 50, 24, 69),
         body(0, 50, 39, 189, 0.7f), 1, 1},
        {"x1 truncates toward zero", {}, {}, head(2, 50, 11, 59), body(0, 50, 19, 119, 0.7f), 1, 1},
        {"made from the clamped head", {}, {}, head(-6, 50, 13, 69), body(0, 50, 24, 189, 0.7f), 1, 1},
        {"right edge", {}, {}, head(1270, 50, 1289, 69), body(1262, 50, 1279, 189, 0.7f), 1, 1},
        {"bottom edge", {}, {}, head(100, 650, 119, 669), body(85, 650, 134, 703, 0.7f), 1, 1},
        {"on the last row", {}, {}, head(100, 703, 119, 722), body(85, 703, 134, 703, 0.7f), 1, 1},
        // summed scores 205.09 and 204.97, truncated to 205 and 204
        {"score 205", {body(80, 100, 159, 399)}, {}, head(140, 94, 160, 114), body(80, 100, 159, 399), 0, 1},
        {"score 204", {body(80, 100, 159, 399)}, {}, head(138, 94, 163, 119),
         body(118, 94, 182, 275, 0.7f), 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Frame f;
        for (const Box &b : c.bodies)
            f.add_body(b);
        for (const Box &r : c.riders)
            f.add_rider(r);
        f.add_head(c.head);
        f.match_heads(1);
        f.match_bodies();

        ASSERT_EQ(f.list.u32Num, c.count);
        // The triple of the head comes first. In the row with count 2 the body that failed to pair
        // follows as a triple of its own.
        const ST_DET_PED_FACE_TRIPLE &t = f.t(0);
        EXPECT_EQ(box(t.stBody), c.expect);
        EXPECT_EQ(t.u32BodySynth, c.synth);
        // The triple carries the head cut to the frame, although astHead keeps it as detected.
        const Box clamped = {std::max(c.head.l, 0), std::max(c.head.t, 0), std::min(c.head.r, W - 1),
                             std::min(c.head.b, H - 1), c.head.s, c.head.c};
        EXPECT_EQ(box(t.stHead), clamped);
        EXPECT_EQ(t.u32HeadValid, 1u);
        EXPECT_EQ(box(t.stFace), kNone) << "a head without a face";
        EXPECT_EQ(t.u32FaceValid, 0u);
    }
}

TEST(PedFaceBodies, FacesInOneBodyArea)
{
    Frame f;
    f.add_body(body(80, 40, 159, 339));
    f.add_head(head(110, 40, 129, 59));
    // The first face overlaps the detected head. The second lies about 100 rows lower, so it gets
    // a made-up head, which then competes for the one body.
    f.add_face(face(112, 44, 127, 59, 0.9f));
    f.add_face(face(110, 150, 125, 165, 0.85f));
    f.match_heads(1);
    f.match_bodies(0.3f, 0.5f);

    ASSERT_EQ(f.list.u32Num, 2u);
    const ST_DET_PED_FACE_TRIPLE &a = f.t(0);
    EXPECT_EQ(box(a.stBody), body(80, 40, 159, 339));
    EXPECT_EQ(a.u32BodySynth, 0u);
    EXPECT_EQ(box(a.stHead), head(110, 40, 129, 59));
    EXPECT_EQ(a.u32HeadValid, 1u);
    EXPECT_EQ(box(a.stFace), face(112, 44, 127, 59, 0.9f));
    EXPECT_EQ(a.u32FaceValid, 1u);

    const ST_DET_PED_FACE_TRIPLE &b = f.t(1);
    EXPECT_EQ(box(b.stHead), (Box{110, 148, 125, 167, 0.85f, 0}));
    EXPECT_EQ(b.u32HeadValid, 1u);
    EXPECT_EQ(box(b.stFace), face(110, 150, 125, 165, 0.85f));
    EXPECT_EQ(b.u32FaceValid, 1u);
    // The detected body serves one head, so the second gets a made-up body. Its head is 16 wide
    // and 20 tall: 110 - 12 = 98, 98 + 40 - 1 = 137 and 148 + 140 - 1 = 287.
    EXPECT_EQ(box(b.stBody), body(98, 148, 137, 287, 0.85f));
    EXPECT_EQ(b.u32BodySynth, 1u);
}

TEST(PedFaceBodies, FaceValidNeedsBothScoresAboveTheirThresholds)
{
    // With thresholds 0.45 and 0.5 the products are 0.54, 0.36, 0.45, 0.55 and 0.5. The third ties
    // exactly, since halving a float loses nothing. The last passes on its product but fails
    // because the face score 0.5 is not above 0.5.
    struct Case {
        float faceScore, headScore;
        uint32_t valid;
    } cases[] = {
        {0.9f, 0.6f, 1}, {0.9f, 0.4f, 0},
        {0.9f, 0.5f, 0}, // 0.45 is not above 0.45
        {0.55f, 1.0f, 1}, {0.5f, 1.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "face " << c.faceScore << " head " << c.headScore);
        Frame f;
        f.add_head(head(100, 100, 119, 119, c.headScore));
        f.add_face(face(102, 102, 117, 117, c.faceScore));
        f.match_heads(0);
        f.match_bodies(0.45f, 0.5f);

        ASSERT_EQ(f.list.u32Num, 1u);
        // The face is stored even when the flag is 0, so a reader of the triple has to look at
        // u32FaceValid and not at whether the box is empty.
        EXPECT_EQ(box(f.t(0).stFace), face(102, 102, 117, 117, c.faceScore));
        EXPECT_EQ(f.t(0).u32FaceValid, c.valid);
    }
}

TEST(PedFaceBodies, UnpairedBodyNeeds20PixelsFromLeftTopAndRight)
{
    // A body without a head is kept when left and top are at least 20 and right is at most 1280 -
    // 20 = 1260. The test applies after clamping: right 1300 becomes 1279 and top -30 becomes 0,
    // and both are dropped. The bottom has no margin, so 800 is cut to 703 and the body stays.
    struct Case {
        const char *what;
        Box in;
        bool kept;
        Box out;
    } cases[] = {
        {"10 from the left", body(10, 100, 200, 400), false, {}},
        {"25 from left, top and right", body(25, 25, 1255, 400), true, body(25, 25, 1255, 400)},
        {"19 from the left", body(19, 100, 200, 400), false, {}},
        {"20 from the left", body(20, 100, 200, 400), true, body(20, 100, 200, 400)},
        {"19 from the top", body(100, 19, 200, 400), false, {}},
        {"20 from the top", body(100, 20, 200, 400), true, body(100, 20, 200, 400)},
        {"x2 1261", body(100, 100, 1261, 400), false, {}},
        {"x2 1260", body(100, 100, 1260, 400), true, body(100, 100, 1260, 400)},
        {"past the right, clamped", body(1200, 100, 1300, 400), false, {}},
        {"past the top, clamped", body(100, -30, 200, 400), false, {}},
        {"past the bottom is kept clamped", body(100, 100, 200, 800), true, body(100, 100, 200, 703)},
        {"a rider", rider(100, 100, 200, 400), true, rider(100, 100, 200, 400)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Frame f;
        if (c.in.c == QV_DET_CLASS_RIDER)
            f.add_rider(c.in);
        else
            f.add_body(c.in);
        f.match_heads(1);
        f.match_bodies();

        ASSERT_EQ(f.list.u32Num, c.kept ? 1u : 0u);
        if (c.kept) {
            expect_body_only(f.t(0), c.out);
        }
    }
}

TEST(PedFaceBodies, UnpairedBodiesThenRidersAfterTheHeads)
{
    Frame f;
    f.add_body(body(80, 40, 159, 339, 0.81f));
    f.add_body(body(400, 100, 479, 399, 0.82f));
    f.add_rider(rider(700, 100, 779, 399, 0.61f));
    f.add_rider(rider(1000, 100, 1079, 399, 0.62f));
    f.add_head(head(110, 40, 129, 59));
    f.match_heads(1);
    f.match_bodies();

    ASSERT_EQ(f.list.u32Num, 4u);
    EXPECT_EQ(box(f.t(0).stBody), body(80, 40, 159, 339, 0.81f));
    EXPECT_EQ(f.t(0).u32HeadValid, 1u);
    // The first body went to the head and is not listed again. The rest follow in input order,
    // bodies before riders, whatever their scores.
    expect_body_only(f.t(1), body(400, 100, 479, 399, 0.82f));
    expect_body_only(f.t(2), rider(700, 100, 779, 399, 0.61f));
    expect_body_only(f.t(3), rider(1000, 100, 1079, 399, 0.62f));
}

TEST(PedFaceBodies, AtMost40Triples)
{
    // Triples with heads fill the list first. 40 heads leave no room for the spare body; 39 leave
    // one place, which goes to the first of the two spare bodies.
    struct Case {
        int32_t heads, spare;
    } cases[] = {{40, 1}, {39, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.heads << " heads, " << c.spare << " spare bodies");
        Frame f;
        for (int32_t i = 0; i < c.heads; ++i)
            f.add_head(head(20 + 30 * i, 300, 39 + 30 * i, 319));
        // The bodies start at row 500, far below the heads on rows 300 to 319, so no head pairs
        // with them and every head's body is made up.
        for (int32_t j = 0; j < c.spare; ++j)
            f.add_body(body(100 + 200 * j, 500, 199 + 200 * j, 690));
        f.match_heads(1);
        f.match_bodies();

        ASSERT_EQ(f.list.u32Num, 40u);
        for (int32_t i = 0; i < c.heads; ++i) {
            EXPECT_EQ(f.t(i).u32HeadValid, 1u);
            EXPECT_EQ(f.t(i).u32BodySynth, 1u);
        }
        if (c.heads < 40) {
            expect_body_only(f.t(39), body(100, 500, 199, 690));
        }
    }
}

} // namespace
