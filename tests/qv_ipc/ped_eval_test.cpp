// Per-frame best-frame evaluation of tracked persons: candidates of a node,
// tracklet upkeep, overlaps, the border rule and the score.
#include "qv_ped_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"

using qvtest::LogCapture;

namespace
{

// The tracking space these tests score in. The helpers below repeat its values as literals:
// loc_conf uses the middle row 256 and the height 512, and the border cases expect the right zone
// to begin at 636, which is 640 - 4. Changing either constant means reworking those numbers too.
const uint32_t kW = 640;
const uint32_t kH = 512;

ST_JFR_CORNERS corners(int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    // Values are taken in the order left, top, right, bottom.
    return ST_JFR_CORNERS{x1, y1, x2, y2};
}

// A box centred vertically in the tracking space, well inside the borders.
ST_JFR_CORNERS centred(int16_t x1 = 100, int16_t x2 = 200)
{
    // Rows 156 and 356 average to 256, the middle of the 512 rows, so the height term is exp(0) =
    // 1 and drops out of the expected scores. The default columns 100 and 200 keep clear of the
    // side borders.
    return corners(x1, 156, x2, 356);
}

// A handle from the heap, deleted at the end of the test.
struct Eval {
    // The constructor and destructor check with EXPECT because gtest's ASSERT macros contain a
    // return that those two cannot have. A test that needs the handle would therefore run on after
    // a failed create.
    QV_PEDEVAL_HANDLE *h = nullptr;
    Eval()
    {
        EXPECT_EQ(QV_PedEval_Create(&h), 0u);
    }
    ~Eval()
    {
        EXPECT_EQ(QV_PedEval_Delete(h), 0u);
    }
    // Returns a pointer into the handle's own array, or null when the id has no tracklet.
    // Tracklets shift to other slots when an earlier one is dropped, so look the id up again after
    // each run() instead of keeping the pointer.
    const ST_PEDEVAL_TRACKLET *find(uint32_t id) const
    {
        for (uint32_t i = 0; i < h->uiTrackletNum; ++i) {
            if (h->astTracklet[i].uiTrackID == id)
                return &h->astTracklet[i];
        }
        return nullptr;
    }
    // Lists the ids in slot order, which lets a test check the order of the tracklets and not just
    // their presence.
    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < h->uiTrackletNum; ++i)
            v.push_back(h->astTracklet[i].uiTrackID);
        return v;
    }
};

// A cleared Mot-to-Rec node on the heap and an evaluation list.
struct Frame {
    std::unique_ptr<ST_MOT2REC> p{new ST_MOT2REC()};
    // Bound to *p, so p has to stay declared before n: members are initialised in declaration
    // order.
    ST_MOT2REC &n = *p;
    ST_PEDEVAL_LIST list = {};
    explicit Frame(uint32_t frame)
    {
        // Counts, flags and scores all start at 0, which person() relies on when it uses
        // uiTrackNum and uiDetNum as the next free slots. The cast to void * keeps compilers from
        // warning about memset on a class type.
        std::memset(static_cast<void *>(p.get()), 0, sizeof(ST_MOT2REC));
        n.uiFrameIndex = frame;
    }
    // A detected person with its own target record; returns the track.
    ST_JFR_TRACK &person(uint32_t id, ST_JFR_CORNERS rect, float score = 0.8f)
    {
        // The count is both the slot index and the value being raised, so tracks lie in call
        // order. There is no bound here: the caller must stay within the node's lists, and the
        // largest test adds 36 persons.
        ST_JFR_TRACK &t = n.satTrackingList[n.uiTrackNum++];
        t.enTrackType = 11;
        t.iTrackID = id;
        t.stTrackRect = rect;
        // Both flags are needed for the track to become a candidate; the candidate test clears
        // them one at a time and expects the person to be left out.
        t.bDetRect = 1;
        t.bFaceCheck = 1;
        // Read before the next line raises uiDetNum: the first person gets index 0 and the count
        // becomes 1. Swapping the two steps would point each track one record past its own.
        t.iDetIndex = n.uiDetNum;
        ST_DL_DET_RES_BOX &b = n.astDetResBoxList[n.uiDetNum++];
        b.stMain.score = score;
        b.stMain.uiClass = 11;
        return t;
    }
    ST_DL_DET_RES_BOX &record(const ST_JFR_TRACK &t)
    {
        // Follows the track's current index, so it gives the person's own record only as long as a
        // test has not changed iDetIndex.
        return n.astDetResBoxList[t.iDetIndex];
    }
    uint32_t run(Eval &e)
    {
        // The list belongs to the frame while the tracklets belong to the handle, so running
        // several frames on one Eval is what carries history from frame to frame.
        return IQV_PedEval_Process(e.h, &n, &list, kW, kH);
    }
    const ST_PEDEVAL_ENTRY *entry(uint32_t id) const
    {
        for (uint32_t i = 0; i < list.uiNum; ++i) {
            if (list.astEntry[i].uiTrackID == id)
                return &list.astEntry[i];
        }
        return nullptr;
    }
};

ST_PEDEVAL_ENTRY entry(uint32_t id, uint32_t frame, ST_JFR_CORNERS rect, float det, float kps = 0.0f)
{
    // fScore starts at 0, so a test can tell whether a scoring call wrote it. The entry also
    // carries the size of the space, because the scoring functions that tests call directly take
    // no size argument.
    ST_PEDEVAL_ENTRY e = {};
    e.uiTrackID = id;
    e.stRect = rect;
    e.uiFrameIndex = frame;
    e.fDetConf = det;
    e.fKpsConf = kps;
    e.uiWidth = kW;
    e.uiHeight = kH;
    return e;
}

ST_PEDEVAL_TRACKLET tracklet(uint32_t id, uint32_t bestFrame, float bestScore = 0.0f, float overlap = 1.0f)
{
    // Initialised by position, so the order must follow the struct's declaration, with the id
    // last. The defaults describe a fully visible person (overlap 1) with best score 0, which any
    // positive score replaces.
    return ST_PEDEVAL_TRACKLET{bestFrame, bestScore, overlap, 0, id};
}

// The time term exp(-(f - b - 15)^2 / 450) for f - b = gap.
float time_conf(double gap)
{
    // Peaks at 1 for a gap of 15 frames. A gap of 0 gives exp(-225 / 450) = 0.607, and so does a
    // gap of 30; a gap of 1 gives 0.647. The gap is a signed double, so -1 gives exp(-256 / 450) =
    // 0.566 rather than a wrapped unsigned value.
    return static_cast<float>(std::exp(-(gap - 15.0) * (gap - 15.0) / 450.0));
}

// The height term for a box centre yc in the 512-high space.
float loc_conf(int32_t yc)
{
    // The divisor is 0.5 * 512 * 512 = 131072. A centre at row 50 is 206 rows off the middle,
    // which gives exp(-42436 / 131072) = 0.723; row 255 is one row off and stays just below 1.
    const double dy = yc - 256;
    return static_cast<float>(std::exp(-dy * dy / (0.5 * 512.0 * 512.0)));
}

// Score of a person without key points: the products added in turn.
float score_k0(float o, float c, float t, float l)
{
    // The weights add up to 100, so a perfect person scores 100. With o = 1, c = 0.9, t = 1 and l
    // = 1 the sum is 40 + 9 + 15 + 35 = 99. The sum stays in float and in this order, because
    // float addition rounds differently when regrouped.
    float s = 40.0f * o;
    s += 10.0f * c;
    s += 15.0f * t;
    s += 35.0f * l;
    return s;
}

TEST(PedEvalHandle, CreateDeleteAndNullArguments)
{
    LogCapture cap(4);
    QV_PEDEVAL_HANDLE *h = nullptr;
    ASSERT_EQ(QV_PedEval_Create(&h), 0u);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->uiTrackletNum, 0u);
    EXPECT_EQ(QV_PedEval_Delete(h), 0u);

    EXPECT_EQ(QV_PedEval_Create(nullptr), 0x8000013u);
    EXPECT_EQ(LogCapture::count("phandle NULL\n"), 1u);
    EXPECT_EQ(QV_PedEval_Delete(nullptr), 0x8000013u);
    // The count runs on over both calls, so 2 means that create and delete each logged the line
    // once.
    EXPECT_EQ(LogCapture::count("phandle NULL\n"), 2u);
}

TEST(PedEvalProcess, NullArgumentsGiveTheirCodesAndLines)
{
    Eval e;
    Frame f(1);
    ST_PEDEVAL_ENTRY a = entry(1, 1, centred(), 0.9f);
    ST_PEDEVAL_TRACKLET t = tracklet(1, 1);
    struct Case {
        const char *line;
        // The lambdas in the table capture nothing, which is what lets them convert to a plain
        // function pointer; they get the shared fixtures as parameters instead.
        uint32_t (*call)(Eval &, Frame &, ST_PEDEVAL_ENTRY &, ST_PEDEVAL_TRACKLET &);
    };
    const Case cases[] = {
        {"PedEval handle Ptr NULL",
         [](Eval &, Frame &f, ST_PEDEVAL_ENTRY &, ST_PEDEVAL_TRACKLET &) {
             return IQV_PedEval_Process(nullptr, &f.n, &f.list, kW, kH);
         }},
        {"PedEval para Ptr NULL",
         [](Eval &e, Frame &f, ST_PEDEVAL_ENTRY &, ST_PEDEVAL_TRACKLET &) {
             return IQV_PedEval_Process(e.h, nullptr, &f.list, kW, kH);
         }},
        {"PedEval para Ptr NULL",
         [](Eval &e, Frame &f, ST_PEDEVAL_ENTRY &, ST_PEDEVAL_TRACKLET &) {
             return IQV_PedEval_Process(e.h, &f.n, nullptr, kW, kH);
         }},
        {"Calc confidence handle Ptr NULL",
         [](Eval &, Frame &f, ST_PEDEVAL_ENTRY &, ST_PEDEVAL_TRACKLET &) {
             return QV_PedEval_CalTrackletListKeyFrameConfidence(nullptr, &f.list);
         }},
        {"Calc confidence para Ptr NULL",
         [](Eval &e, Frame &, ST_PEDEVAL_ENTRY &, ST_PEDEVAL_TRACKLET &) {
             return QV_PedEval_CalTrackletListKeyFrameConfidence(e.h, nullptr);
         }},
        {"Calc iou param Ptr NULL",
         [](Eval &, Frame &, ST_PEDEVAL_ENTRY &a, ST_PEDEVAL_TRACKLET &t) {
             return QV_PedEval_KeyFrameCalcIou(nullptr, &a, &t, 1);
         }},
        {"Calc iou param Ptr NULL",
         [](Eval &, Frame &, ST_PEDEVAL_ENTRY &a, ST_PEDEVAL_TRACKLET &t) {
             return QV_PedEval_KeyFrameCalcIou(&a, nullptr, &t, 1);
         }},
        {"Calc Confidence param Ptr NULL",
         [](Eval &, Frame &, ST_PEDEVAL_ENTRY &, ST_PEDEVAL_TRACKLET &t) {
             return QV_PedEval_CalcKeyFrameConfidence(nullptr, &t, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets its own capture because two pairs of cases expect the same line, and a
        // line left from the first of a pair must not satisfy the second.
        LogCapture cap(4);
        EXPECT_EQ(c.call(e, f, a, t), 0x8000011u);
        EXPECT_TRUE(LogCapture::has(c.line));
    }
}

TEST(PedEvalProcess, UnknownIdEndsWithIdNotExist)
{
    LogCapture cap(4);
    ST_PEDEVAL_TRACKLET trk[2] = {tracklet(1, 0, 0.0f, 1.0f), tracklet(2, 0, 0.0f, 1.0f)};
    // Overlapping boxes, so a found pair would lower an overlap.
    ST_PEDEVAL_ENTRY a = entry(1, 5, corners(100, 100, 200, 400), 0.9f);
    // Id 3 has no tracklet. The boxes share 200 of 400 rows, an IoU of 0.5, and box a has the
    // higher top, so tracklet 1 would drop to 0.5 if an overlap were stored before both ids are
    // found. The call is made with the unknown id in either position.
    ST_PEDEVAL_ENTRY b = entry(3, 5, corners(100, 200, 200, 500), 0.9f);
    EXPECT_EQ(QV_PedEval_KeyFrameCalcIou(&a, &b, trk, 2), 0x8000010u);
    EXPECT_EQ(QV_PedEval_KeyFrameCalcIou(&b, &a, trk, 2), 0x8000010u);
    EXPECT_EQ(LogCapture::count("id not exist\n"), 2u);
    EXPECT_EQ(trk[0].fOverlapConf, 1.0f);

    // The tracklet count bounds the search.
    b.uiTrackID = 2;
    // Id 2 does sit in trk[1], but a count of 1 ends the search after trk[0].
    EXPECT_EQ(QV_PedEval_KeyFrameCalcIou(&a, &b, trk, 1), 0x8000010u);
    EXPECT_EQ(QV_PedEval_CalcKeyFrameConfidence(&b, trk, 1), 0x8000010u);
    EXPECT_EQ(LogCapture::count("id not exist\n"), 4u);
    // A failed lookup writes neither the entry's score nor the tracklet's best score.
    EXPECT_EQ(b.fScore, 0.0f);
    EXPECT_EQ(trk[1].fBestScore, 0.0f);
}

TEST(PedEvalScore, FormulaTerms)
{
    struct Case {
        const char *name;
        ST_JFR_CORNERS rect;
        uint32_t bestFrame, frame;
        float overlap, det, kps;
        float expected;
    };
    // Key points are averaged with the overlap before weighting: (1 + 0.5) / 2 = 0.75 gives 30 + 9
    // + 15 + 35 = 89. Without key points the overlap counts alone, so 0.5 gives 20 + 9 + 15 + 35 =
    // 79. The case at the top starts at row 0 and keeps its full overlap share, so touching the
    // upper edge does not trigger the border rule.
    const Case cases[] = {
        // Fully visible, at the vertical middle, 15 frames after its best frame.
        {"worked 99", centred(), 10, 25, 1.0f, 0.9f, 0.0f, 99.0f},
        {"key points average with the overlap", centred(), 10, 25, 1.0f, 0.9f, 0.5f, 89.0f},
        {"overlap without key points", centred(), 10, 25, 0.5f, 0.9f, 0.0f, 79.0f},
        {"first frame of a tracklet", centred(), 25, 25, 1.0f, 0.9f, 0.0f,
         score_k0(1, 0.9f, time_conf(0), 1)},
        {"30 frames after", centred(), 0, 30, 1.0f, 0.9f, 0.0f, score_k0(1, 0.9f, time_conf(30), 1)},
        {"frame before the best frame", centred(), 30, 29, 1.0f, 0.9f, 0.0f,
         score_k0(1, 0.9f, time_conf(-1), 1)},
        {"at the top", corners(100, 0, 200, 100), 10, 25, 1.0f, 0.9f, 0.0f,
         score_k0(1, 0.9f, 1, loc_conf(50))},
        // (155 + 356) / 2 is 255 in integer division.
        {"centre halved toward zero", corners(100, 155, 200, 356), 10, 25, 1.0f, 0.9f, 0.0f,
         score_k0(1, 0.9f, 1, loc_conf(255))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tracklet with id 3 comes first as a decoy: the right one must be found by id, and
        // the decoy's best score must stay 0. In the case with best frame 30 and frame 29 the
        // difference is -1; unsigned wrapping would push the time term to 0 and fail the case.
        ST_PEDEVAL_TRACKLET trk[2] = {tracklet(3, 0), tracklet(7, c.bestFrame, 0.0f, c.overlap)};
        ST_PEDEVAL_ENTRY e = entry(7, c.frame, c.rect, c.det, c.kps);
        ASSERT_EQ(QV_PedEval_CalcKeyFrameConfidence(&e, trk, 2), 0u);
        EXPECT_FLOAT_EQ(e.fScore, c.expected);
        EXPECT_EQ(trk[1].fBestScore, e.fScore);
        EXPECT_EQ(trk[1].uiBestFrame, c.frame);
        EXPECT_EQ(trk[0].fBestScore, 0.0f);
    }
}

TEST(PedEvalScore, DebugLineOfTheWorkedScore)
{
    LogCapture cap(4);
    ST_PEDEVAL_TRACKLET trk = tracklet(7, 10);
    // Frame 25 is 15 frames after best frame 10, so the time term is 1, as are the overlap and
    // height terms. That keeps the logged numbers round.
    ST_PEDEVAL_ENTRY e = entry(7, 25, centred(), 0.9f);
    ASSERT_EQ(QV_PedEval_CalcKeyFrameConfidence(&e, &trk, 1), 0u);
    EXPECT_EQ(e.fScore, 99.0f);
    EXPECT_TRUE(
        LogCapture::has("PedEval score: id 7, frame:25 det_conf:0.900000, overlap_conf:1.000000, "
                        "kps_conf:0.000000, time_conf:1.000000 loc_conf:1.000000, all_score 99.000000"));
}

TEST(PedEvalScore, BestFrameOnlyOnAHigherScore)
{
    struct Case {
        float best;
        bool updates;
    };
    // Each case scores 99, so the row with a best of exactly 99 shows that a tie keeps the earlier
    // frame. When the best stays, frame and score both remain as they were.
    const Case cases[] = {{0.0f, true}, {98.5f, true}, {99.0f, false}, {99.5f, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.best);
        ST_PEDEVAL_TRACKLET trk = tracklet(7, 10, c.best);
        ST_PEDEVAL_ENTRY e = entry(7, 25, centred(), 0.9f);
        ASSERT_EQ(QV_PedEval_CalcKeyFrameConfidence(&e, &trk, 1), 0u);
        EXPECT_EQ(e.fScore, 99.0f);
        EXPECT_EQ(trk.uiBestFrame, c.updates ? 25u : 10u);
        EXPECT_EQ(trk.fBestScore, c.updates ? 99.0f : c.best);
    }
}

TEST(PedEvalScore, BorderWithinFourPixels)
{
    struct Case {
        int16_t x1, x2;
        bool border;
    };
    // The zones are x1 <= 4 and x2 >= 640 - 4 = 636, including boxes that reach beyond the
    // picture; 5 and 635 are the first values clear of them. One side is enough.
    const Case cases[] = {
        {4, 200, true},   {0, 200, true},   {-3, 200, true}, {100, 636, true},
        {100, 640, true}, {100, 700, true}, {5, 635, false}, {5, 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x1 " << c.x1 << " x2 " << c.x2);
        ST_PEDEVAL_TRACKLET trk = tracklet(7, 10);
        ST_PEDEVAL_ENTRY e = entry(7, 25, centred(c.x1, c.x2), 0.9f);
        ASSERT_EQ(QV_PedEval_CalcKeyFrameConfidence(&e, &trk, 1), 0u);
        // The border rule sets the tracklet's overlap itself to 0, not just its share in the
        // score. The score then loses the 40 points of the overlap term: 0 + 9 + 15 + 35 = 59.
        EXPECT_EQ(trk.fOverlapConf, c.border ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(e.fScore, c.border ? 59.0f : 99.0f);
    }
}

TEST(PedEvalProcess, OverlapLowersThePersonBehind)
{
    struct Case {
        const char *name;
        std::vector<ST_JFR_CORNERS> rects;
        std::vector<float> overlap;
    };
    // The stored overlap is 1 - IoU for the person behind, while the one in front keeps 1. In the
    // last case the first person meets the second with IoU 0.5 and the third with 4000 / 34000 =
    // 0.118, which would leave 0.5 and 0.882. Letting the last pair overwrite the first would
    // store 0.882, so the smaller value must win.
    const Case cases[] = {
        // Same width, 100 of 300 rows apart: IoU 0.5; the higher top is behind.
        {"higher top first", {corners(100, 100, 200, 400), corners(100, 200, 200, 500)}, {0.5f, 1.0f}},
        {"higher top second", {corners(100, 200, 200, 500), corners(100, 100, 200, 400)}, {1.0f, 0.5f}},
        // Same top edge: the second of the pair is taken to be behind.
        {"tie", {corners(100, 100, 400, 300), corners(200, 100, 500, 300)}, {1.0f, 0.5f}},
        {"touching", {corners(100, 100, 200, 300), corners(200, 150, 300, 300)}, {1.0f, 1.0f}},
        // Behind two persons that do not overlap each other: the lower of
        // the two values stays, whatever the order of the pairs.
        {"behind two",
         {corners(100, 100, 200, 400), corners(100, 200, 200, 500), corners(150, 110, 250, 190)},
         {0.5f, 1.0f, 1.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Eval e;
        Frame f(3);
        for (size_t i = 0; i < c.rects.size(); ++i)
            f.person(static_cast<uint32_t>(i + 1), c.rects[i]);
        ASSERT_EQ(f.run(e), 0u);
        ASSERT_EQ(f.list.uiNum, c.rects.size());
        for (size_t i = 0; i < c.rects.size(); ++i) {
            const uint32_t id = static_cast<uint32_t>(i + 1);
            ASSERT_NE(e.find(id), nullptr);
            EXPECT_FLOAT_EQ(e.find(id)->fOverlapConf, c.overlap[i]) << "person " << id;
            const ST_JFR_CORNERS &r = c.rects[i];
            // The tracklets are new in this frame, hence time_conf(0), and the score must already
            // use the lowered overlap: overlaps of all pairs have to be settled before any person
            // is scored.
            EXPECT_FLOAT_EQ(f.entry(id)->fScore,
                            score_k0(c.overlap[i], 0.8f, time_conf(0), loc_conf((r.y1 + r.y2) / 2)));
        }

        // Alone in the next frame, the person behind is fully visible again.
        Frame g(4);
        // The overlap is kept in the tracklet between frames, so it has to return to 1 before the
        // pairs of a new frame are compared. Without that, the 0.5 of the last frame would stick.
        g.person(1, c.rects[0]);
        ASSERT_EQ(g.run(e), 0u);
        EXPECT_EQ(e.find(1)->fOverlapConf, 1.0f);
    }
}

TEST(PedEvalProcess, CandidatesAndTheirEntries)
{
    struct Case {
        const char *name;
        void (*spoil)(Frame &, ST_JFR_TRACK &);
        bool candidate;
    };
    // Each row spoils the second person only, after both have been added. The first stays valid,
    // so a rejected track must be skipped without ending the loop or leaving a gap in the list.
    const Case cases[] = {
        {"detected", [](Frame &, ST_JFR_TRACK &) {}, true},
        {"predicted only", [](Frame &, ST_JFR_TRACK &t) { t.bDetRect = 0; }, false},
        {"synthesised body", [](Frame &f, ST_JFR_TRACK &t) { f.record(t).bSynth = 1; }, false},
        {"face check clear", [](Frame &, ST_JFR_TRACK &t) { t.bFaceCheck = 0; }, false},
        {"index past the records", [](Frame &f, ST_JFR_TRACK &t) { t.iDetIndex = f.n.uiDetNum; }, false},
        {"index past the node",
         [](Frame &f, ST_JFR_TRACK &t) {
             // Raising the count stops it from rejecting the index, so the bound given by the size
             // of the record array has to do it.
             f.n.uiDetNum = 45;
             t.iDetIndex = QV_JFR_MAX_DET_BOX;
         },
         false},
        {"past the track count", [](Frame &f, ST_JFR_TRACK &) { --f.n.uiTrackNum; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Eval e;
        Frame f(42);
        f.person(1, corners(10, 20, 110, 220), 0.6f);
        ST_JFR_TRACK &t = f.person(9, corners(300, 100, 400, 300), 0.75f);
        c.spoil(f, t);
        f.list.uiNum = 17; // the list starts over each frame
        f.list.astEntry[1].fScore = 5.0f;
        ASSERT_EQ(f.run(e), 0u);
        ASSERT_EQ(f.list.uiNum, c.candidate ? 2u : 1u);
        EXPECT_EQ(e.ids(), c.candidate ? std::vector<uint32_t>({1, 9}) : std::vector<uint32_t>({1}));
        if (!c.candidate)
            continue;
        const ST_PEDEVAL_ENTRY &x = f.list.astEntry[1];
        EXPECT_EQ(x.uiTrackID, 9u);
        EXPECT_EQ(x.stRect.x1, 300);
        EXPECT_EQ(x.stRect.y1, 100);
        EXPECT_EQ(x.stRect.x2, 400);
        EXPECT_EQ(x.stRect.y2, 300);
        EXPECT_EQ(x.uiFrameIndex, 42u);
        EXPECT_EQ(x.auiZero[0], 0u);
        EXPECT_EQ(x.auiZero[1], 0u);
        EXPECT_EQ(x.fDetConf, 0.75f);
        EXPECT_EQ(x.fKpsConf, 0.0f);
        EXPECT_EQ(x.uiWidth, kW);
        EXPECT_EQ(x.uiHeight, kH);
        // The stale score of 5 set above must be replaced, not added to. The centre is (100 + 300)
        // / 2 = 200, so the height term is exp(-3136 / 131072) = 0.976.
        EXPECT_FLOAT_EQ(x.fScore, score_k0(1, 0.75f, time_conf(0), loc_conf(200)));
    }
}

TEST(PedEvalProcess, KeyPointConfidenceNeedsAQualityResult)
{
    struct Case {
        uint32_t bQuality;
        float kps;
    };
    // The record's value is divided by 3.4, so 1.7 becomes 0.5. The division is done in double and
    // then narrowed, as the result is compared exactly below. Only a flag of exactly 1 counts; 2
    // is treated like no result although the value is set in each row.
    const Case cases[] = {{1, static_cast<float>(1.7f / 3.4)}, {0, 0.0f}, {2, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bQuality);
        Eval e;
        Frame f(1);
        ST_JFR_TRACK &t = f.person(4, centred(), 0.9f);
        f.record(t).stMain.bQuality = c.bQuality;
        f.record(t).stMain.fKps = 1.7f;
        ASSERT_EQ(f.run(e), 0u);
        ASSERT_EQ(f.list.uiNum, 1u);
        EXPECT_EQ(f.list.astEntry[0].fKpsConf, c.kps);
        // With key points the visible share becomes (1 + 0.5) / 2 = 0.75, which costs 10 points
        // against a person without a quality result. A value of 0 means no key points and is not
        // averaged in.
        const float o = c.kps != 0.0f ? (1.0f + c.kps) / 2.0f : 1.0f;
        EXPECT_FLOAT_EQ(f.list.astEntry[0].fScore, score_k0(o, 0.9f, time_conf(0), 1));
    }
}

TEST(PedEvalTracklets, ATrackThatDropsOutStartsOver)
{
    // A track that is only predicted is no candidate, so for the tracklets it counts as gone, just
    // like a track absent from the node.
    for (const bool predicted : {false, true}) {
        SCOPED_TRACE(predicted ? "predicted in the gap" : "absent in the gap");
        Eval e;
        {
            Frame f(1);
            f.person(5, centred(), 0.9f);
            ASSERT_EQ(f.run(e), 0u);
            ASSERT_NE(e.find(5), nullptr);
            EXPECT_EQ(e.find(5)->uiBestFrame, 1u);
        }
        {
            Frame f(2);
            if (predicted)
                f.person(5, centred(), 0.9f).bDetRect = 0;
            ASSERT_EQ(f.run(e), 0u);
            EXPECT_EQ(f.list.uiNum, 0u);
            EXPECT_EQ(e.h->uiTrackletNum, 0u);
        }
        // Back lower in the picture and scoring less than in frame 1: a new
        // tracklet with its best frame here and time measured from here.
        Frame f(3);
        // Frame 1 scored about 93.1 and this one scores about 84.0. Had the old tracklet survived,
        // its higher best score would keep frame 1 as the best frame and the time gap would be 2
        // instead of 0, so both checks below would fail.
        f.person(5, corners(100, 300, 200, 500), 0.5f);
        ASSERT_EQ(f.run(e), 0u);
        const float expected = score_k0(1, 0.5f, time_conf(0), loc_conf(400));
        EXPECT_FLOAT_EQ(f.list.astEntry[0].fScore, expected);
        ASSERT_NE(e.find(5), nullptr);
        EXPECT_EQ(e.find(5)->uiBestFrame, 3u);
        EXPECT_EQ(e.find(5)->fBestScore, f.list.astEntry[0].fScore);
    }
}

TEST(PedEvalTracklets, SurvivorsKeepTheirOrderAndBestFrame)
{
    Eval e;
    {
        Frame f(10);
        for (uint32_t id : {1, 2, 3})
            f.person(id, centred(static_cast<int16_t>(100 * id), static_cast<int16_t>(100 * id + 50)));
        ASSERT_EQ(f.run(e), 0u);
    }
    // The node lists 4, 3, 1, yet the tracklets end up as 1, 3, 4: survivors close the gap left by
    // 2 in their old order, and the newcomer is appended.
    Frame f(11);
    f.person(4, centred(450, 500));
    f.person(3, centred(300, 350));
    f.person(1, centred(100, 150));
    ASSERT_EQ(f.run(e), 0u);
    EXPECT_EQ(e.ids(), std::vector<uint32_t>({1, 3, 4}));
    // One frame later scores higher, so the best frame moves on.
    EXPECT_EQ(e.find(1)->uiBestFrame, 11u);
    // The best frame was 10, so the gap is 1 and the time term rises from 0.607 to 0.647. With the
    // other terms unchanged this beats the score of frame 10.
    EXPECT_FLOAT_EQ(f.entry(1)->fScore, score_k0(1, 0.8f, time_conf(1), 1));
    EXPECT_EQ(e.find(4)->uiBestFrame, 11u);
    EXPECT_FLOAT_EQ(f.entry(4)->fScore, score_k0(1, 0.8f, time_conf(0), 1));
    // The mark must be cleared once the frame is done. A leftover mark would make a vanished track
    // look present in the next frame and keep its tracklet alive.
    for (uint32_t i = 0; i < e.h->uiTrackletNum; ++i)
        EXPECT_EQ(e.h->astTracklet[i].bSeen, 0u);

    // Survivors and newcomers alike leave once they are missed.
    Frame g(12);
    g.person(3, centred(300, 350));
    ASSERT_EQ(g.run(e), 0u);
    EXPECT_EQ(e.ids(), std::vector<uint32_t>({3}));
}

// A frame of new persons after a full frame of others: the tracklets of the
// vanished persons go before the new ones come in, so the list never holds
// more than the frame's persons and every person is scored.
class PedEvalTurnover : public testing::TestWithParam<uint32_t>
{
};

TEST_P(PedEvalTurnover, NewPersonsReplaceVanishedOnes)
{
    const uint32_t n = GetParam();
    Eval e;
    auto fill = [n](Frame &f, uint32_t firstId) {
        for (uint32_t i = 0; i < n; ++i) {
            // Boxes are 12 wide and 16 apart, so none overlap and each person keeps overlap 1.
            // With 36 persons the last box ends at 10 + 16 * 35 + 12 = 582, short of the border
            // zone at 636; more than 39 persons would reach it.
            const int16_t x1 = static_cast<int16_t>(10 + 16 * i);
            const int16_t y1 = static_cast<int16_t>(50 + 5 * i);
            f.person(firstId + i,
                     corners(x1, y1, static_cast<int16_t>(x1 + 12), static_cast<int16_t>(y1 + 200)),
                     0.5f + 0.01f * static_cast<float>(i));
        }
    };
    {
        Frame f(1);
        fill(f, 1);
        ASSERT_EQ(f.run(e), 0u);
        ASSERT_EQ(e.h->uiTrackletNum, n);
    }
    LogCapture cap(1);
    Frame f(2);
    // Ids from 101 on share nothing with those of frame 1, so the whole list is exchanged at once.
    fill(f, 101);
    ASSERT_EQ(f.run(e), 0u);
    // Nothing may be logged at this capture level; an "id not exist" line would mean that a
    // newcomer found no room for its tracklet.
    EXPECT_TRUE(LogCapture::all().empty());
    ASSERT_EQ(f.list.uiNum, n);
    ASSERT_EQ(e.h->uiTrackletNum, n);
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const ST_PEDEVAL_TRACKLET &t = e.h->astTracklet[i];
        const ST_PEDEVAL_ENTRY &x = f.list.astEntry[i];
        // Tracklet i and list entry i belong to the same person because the emptied list is
        // refilled in node order.
        EXPECT_EQ(t.uiTrackID, 101 + i);
        EXPECT_EQ(t.uiBestFrame, 2u);
        EXPECT_EQ(t.fOverlapConf, 1.0f);
        const float expected =
            score_k0(1, x.fDetConf, time_conf(0), loc_conf((x.stRect.y1 + x.stRect.y2) / 2));
        EXPECT_FLOAT_EQ(x.fScore, expected);
        EXPECT_EQ(t.fBestScore, x.fScore);
    }
}

INSTANTIATE_TEST_SUITE_P(FullFrames, PedEvalTurnover, testing::Values(30u, 36u));

} // namespace
