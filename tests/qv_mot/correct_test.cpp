// Box correction of a tracklet that takes a detection, and the covering
// scores over the tracker lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qv_tbd.h"

using qvtest::LogCapture;

namespace
{

// A rectangle with the centre, half sizes and remainders the setter derives.
struct BoxExp {
    // The rows match the setter on centre = (left + right) / 2, half = (size + 1) / 2 and
    // remainder = size % 2, all in C++ integer division. For left 10 and right 31 the width is 21,
    // so the centre is 20, the half width 11 and the remainder 1.
    ST_TBD_RECT r;
    int32_t cx, cy, halfW, halfH, remW, remH;
};

// Uses EXPECT checks, so a wrong setter reports each differing field at once; the trace puts the
// caller's label on each failure.
void expect_main(const ST_TBD_TRACKLET &t, const BoxExp &e, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(t.iLeft, e.r.left);
    EXPECT_EQ(t.iTop, e.r.top);
    EXPECT_EQ(t.iRight, e.r.right);
    EXPECT_EQ(t.iBottom, e.r.bottom);
    EXPECT_EQ(t.iCx, e.cx);
    EXPECT_EQ(t.iCy, e.cy);
    EXPECT_EQ(t.iHalfW, e.halfW);
    EXPECT_EQ(t.iHalfH, e.halfH);
    EXPECT_EQ(t.iRemW, e.remW);
    EXPECT_EQ(t.iRemH, e.remH);
}

void expect_body(const ST_TBD_TRACKLET &t, const BoxExp &e, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(t.iBodyLeft, e.r.left);
    EXPECT_EQ(t.iBodyTop, e.r.top);
    EXPECT_EQ(t.iBodyRight, e.r.right);
    EXPECT_EQ(t.iBodyBottom, e.r.bottom);
    EXPECT_EQ(t.iBodyCx, e.cx);
    EXPECT_EQ(t.iBodyCy, e.cy);
    EXPECT_EQ(t.iBodyHalfW, e.halfW);
    EXPECT_EQ(t.iBodyHalfH, e.halfH);
    EXPECT_EQ(t.iBodyRemW, e.remW);
    EXPECT_EQ(t.iBodyRemH, e.remH);
}

// The parentheses value-initialise the struct, so a plain struct starts with zeroed fields. Tests
// lean on this for fields they don't set themselves.
std::unique_ptr<ST_TBD_TRACKLET> blank()
{
    return std::unique_ptr<ST_TBD_TRACKLET>(new ST_TBD_TRACKLET());
}

TEST(TbdBoxSetter, DerivesCentreHalvesAndRemainders)
{
    const BoxExp cases[] = {
        {{10, 20, 31, 40}, 20, 30, 11, 10, 1, 0},
        {{0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
        {{-11, -7, -2, 0}, -6, -3, 5, 4, 1, 1}, // halves truncate toward zero
        {{10, 10, 5, 5}, 7, 7, -2, -2, -1, -1}, // remainders keep the dividend's sign
    };
    for (const BoxExp &e : cases) {
        std::unique_ptr<ST_TBD_TRACKLET> t = blank();
        // A marker that none of the rows has as a left edge, so a stray write to the body box
        // would show.
        t->iBodyLeft = 77;
        QV_MOT_UpdateTrackletRect(t.get(), &e.r, 1);
        expect_main(*t, e, "main");
        EXPECT_EQ(t->iBodyLeft, 77) << "the body box is untouched";
        // Flag 1 selects the main box; 0 and 2 both have to reach the body box instead.
        for (int32_t flag : {0, 2}) {
            t->iLeft = 55;
            QV_MOT_UpdateTrackletRect(t.get(), &e.r, flag);
            expect_body(*t, e, "body");
            EXPECT_EQ(t->iLeft, 55) << "the main box is untouched";
        }
    }
}

TEST(TbdBoxSetter, FailedCopyIsLoggedAndValuesFollowTheStoredBox)
{
    std::unique_ptr<ST_TBD_TRACKLET> t = blank();
    const ST_TBD_RECT r = {10, 20, 31, 40};
    // Stores a non-zero box first; otherwise the zeros expected below could just be the initial
    // state.
    QV_MOT_UpdateTrackletRect(t.get(), &r, 1);
    LogCapture log;
    // A null source makes the copy fail, but the setter still goes on to derive centre and halves,
    // so they have to agree with the cleared box rather than keep the old values.
    QV_MOT_UpdateTrackletRect(t.get(), nullptr, 1);
    EXPECT_TRUE(LogCapture::has("QV_MOT_ReInitializeObject fail to memcpy TrackRect"));
    // The bounded copy clears its destination on failure.
    expect_main(*t, {{0, 0, 0, 0}, 0, 0, 0, 0, 0, 0}, "cleared");
}

// ---- Correction ----

const ST_TBD_RECT kR1 = {300, 90, 330, 120}; // head or face box
// Width 81 and height 221 are odd on purpose: the exact centre is (320.5, 190.5) while the stored
// integer centre is (320, 190), which tells a float measurement from an integer one.
const ST_TBD_RECT kR2 = {280, 80, 361, 301}; // body box
const BoxExp kR1Exp = {kR1, 315, 105, 15, 15, 0, 0};
const BoxExp kR2Exp = {kR2, 320, 190, 41, 111, 1, 1};
// Three different values, so a score that lands in the wrong field is noticed.
const float kS1 = 0.9f, kS2 = 0.8f, kS3 = 0.7f;

ST_TBD_DETRECT det(int32_t kind, int32_t bodyFlag, ST_TBD_RECT r1 = kR1, ST_TBD_RECT r2 = kR2)
{
    ST_TBD_DETRECT d{};
    d.iKind = kind;
    d.stRect = r1;
    d.stRect2 = r2;
    d.adConf[0] = kS1;
    d.adConf[1] = kS2;
    d.adConf[2] = kS3;
    d.iBodyFlag = bodyFlag;
    // Class and detail class differ from what prime() gives a person tracklet, so it shows whether
    // a correction takes them over from the detection.
    d.enType = QV_TBD_TYPE_FACE;
    d.enDetailClass = QV_TBD_CLASS_PERSON;
    return d;
}

// Fixture for one tracklet taking detections. Tests that loop over cases must replace t and call
// prime() again for each case, because a correction changes the filter, counters and boxes that
// the next case would start from.
class Correct : public ::testing::Test
{
  protected:
    std::unique_ptr<ST_TBDHANDLE> h{new ST_TBDHANDLE()};
    std::unique_ptr<ST_TBD_TRACKLET> t = blank();
    // The tracklet only holds raw pointers into this block, set by prime(), so the block must stay
    // alive and must not be resized while t is in use.
    std::vector<uint8_t> history = std::vector<uint8_t>(QV_TBD_HIS_BLOCK_SIZE);

    // A tracklet with an associated, predicted filter at (202.2, 149.7).
    void prime(int32_t cls, int32_t haveFace)
    {
        ST_TBD_TRACKLET &k = *t;
        k.enClass = cls;
        k.enDetailClass = QV_TBD_CLASS_RIDER;
        k.iHaveFace = haveFace;
        // Width 21 and height 25 give half sizes 11 and 13 with remainders 1 and 1; the case whose
        // box is rebuilt on the filter depends on these halves.
        const ST_TBD_RECT main = {190, 140, 211, 165};
        const ST_TBD_RECT body = {170, 130, 230, 300};
        QV_MOT_UpdateTrackletRect(&k, &main, 1);
        QV_MOT_UpdateTrackletRect(&k, &body, 0);
        k.sStartCx = 100;
        k.sStartCy = 200;
        k.sBodyStartCx = 150;
        k.sBodyStartCy = 180;
        // The anchor sits on the centre of kR1, so a default face detection is at distance zero
        // and can't trigger a restart by accident.
        k.sFaceAnchorX = static_cast<int16_t>(kR1Exp.cx);
        k.sFaceAnchorY = static_cast<int16_t>(kR1Exp.cy);
        // Birth at 10 and current frame 14 make four elapsed frames, the divisor of the mean
        // velocity when a filter is started.
        k.uiBirthFrame = 10;
        k.uiCurFrame = 14;
        // Non-zero means the filter is already running and gets corrected; a test that wants the
        // filter started must set this back to 0 after prime().
        k.iAssociationCnt = 2;
        // The state order is x, x velocity, y, y velocity. One prediction step moves it to 200.7 +
        // 1.5 = 202.2 and 150.2 - 0.5 = 149.7.
        const float state[4] = {200.7f, 1.5f, 150.2f, -0.5f};
        QV_TBD_Kalman4_Init(&k.stKalman, state, 4);
        QV_TBD_Kalman4_Predict(&k.stKalman);
        // Scores and counters get non-zero values that differ from the detection's, so "kept",
        // "overwritten" and "reset to 0" can be told apart afterwards.
        k.fFirstScore = 0.11f;
        k.fSecondScore = 0.22f;
        k.fBodyConf = 0.33f;
        k.iFaceCnt = 2;
        k.iNoFaceFrames = 7;
        k.iNoUnpairedFrames = 8;
        k.bRestart = 0;
        k.pstHistory = history.data();
        k.stFWKalmanTrajInfo.pData = history.data() + QV_TBD_HIS_FWK_OFF;
        // Starts the ring of four-float states empty, so pushed() counts from the latest prime().
        // ASSERT macros need a function returning void, so prime() can't return a value as it
        // stands.
        ASSERT_EQ(QV_IVS_ArrayInit(&k.stFWKalmanTrajInfo.stArray, 4 * sizeof(float), QV_TBD_HIS_LEN), 0u);
    }

    void take(const ST_TBD_DETRECT &d)
    {
        QV_MOT_ReInitializeObject(h.get(), t.get(), &d);
    }

    uint32_t pushed() const
    {
        return t->stFWKalmanTrajInfo.stArray.u32Count;
    }

    // The state pushed last equals the filter's state.
    void expect_pushed_state() const
    {
        // Filled with -1 so that a read that copies nothing fails on the positions, which are
        // positive in these tests.
        float last[4] = {-1, -1, -1, -1};
        const ST_TBD_HIS_RING &ring = t->stFWKalmanTrajInfo;
        QV_IVS_GetArrayData(ring.pData, last, 4 * sizeof(float), 1, ring.stArray);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(last[i], t->stKalman.afX[i]) << i;
    }
};

// Taking the array by reference fixes its length at four, so a shorter list of wanted values
// doesn't compile as one.
void expect_state(const ST_TBD_KALMAN4 &k, const float (&want)[4])
{
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(k.afX[i], want[i]) << "state " << i;
}

TEST_F(Correct, RoutesTheDetectionByClassAndKind)
{
    // Where a box or measurement is expected to come from: R1 is stRect, R2 is stRect2, NONE means
    // the filter is not corrected, and FILTER means the box is rebuilt around the filter's centre.
    enum Src { NONE, R1, R2, FILTER };
    // The values index the scores array further down, so the order here and there must match.
    enum Score { KEEP, S1, S2 };
    struct Case {
        const char *name;
        int32_t cls, haveFace, kind, bodyFlag, faceCnt0, faceCnt1;
        Src measure, main, body;
        Score first, second;
        bool bodyConf, noFaceReset, unpairedReset;
    };
    // Classes 0 and 2 use stRect for everything and leave scores and counters alone. For a person
    // without a face, a face detection raises the face count, while a head or an unpaired body
    // lowers it. With a face held, the count stays put and a face or head clears the no-face
    // counter. A set body flag keeps the unpaired counter from being cleared.
    const Case cases[] = {
        {"vehicle", 0, 0, 0, 0, 2, 2, R1, R1, R1, KEEP, KEEP, false, false, false},
        {"non-motor, face-led record", 2, 0, 1, 0, 2, 2, R1, R1, R1, KEEP, KEEP, false, false, false},
        {"person takes a body", 4, 0, 0, 0, 2, 1, R1, R1, R2, S1, S2, true, false, true},
        {"person takes a paired body", 4, 0, 0, 1, 0, 0, R1, R1, R2, S1, S2, true, false, false},
        {"face takes a face", 3, 1, 1, 0, 2, 2, R1, R1, R2, S1, S2, true, true, true},
        {"person takes a head", 4, 0, 2, 0, 2, 1, R2, R2, R2, S2, S2, true, false, true},
        {"person takes its first face", 4, 0, 1, 1, 0, 1, R2, R2, R2, S2, S2, true, false, false},
        {"person takes a face at the anchor", 4, 0, 1, 0, 2, 3, R2, R2, R2, S2, S2, true, false, true},
        {"face takes a head", 3, 1, 2, 0, 2, 2, R1, R1, R2, KEEP, S2, true, true, true},
        {"face takes a body", 3, 1, 0, 0, 2, 2, NONE, FILTER, R2, KEEP, S2, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t = blank();
        prime(c.cls, c.haveFace);
        t->iFaceCnt = c.faceCnt0;
        // A plain struct copy: its history pointers still refer to the same block as t, so only
        // its own values are a true "before" picture.
        const ST_TBD_TRACKLET before = *t;

        take(det(c.kind, c.bodyFlag));

        // Runs the same library correction on a copy of the earlier filter. Both sides do the same
        // arithmetic on the same input, so exact equality is demanded. With NONE the copy stays
        // uncorrected, which requires the tracklet's filter to be untouched as well.
        ST_TBD_KALMAN4 ref = before.stKalman;
        if (c.measure != NONE) {
            const ST_TBD_RECT &m = c.measure == R1 ? kR1 : kR2;
            // Multiplying by 0.5f keeps the half pixel: kR2 gives 641 * 0.5 = 320.5, where integer
            // division would give 320.
            const float z[2] = {(m.left + m.right) * 0.5f, (m.top + m.bottom) * 0.5f};
            QV_TBD_Kalman4_Correct(&ref, z, 2);
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(t->stKalman.afX[i], ref.afX[i]) << "state " << i;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(t->stKalman.afP[i], ref.afP[i]) << "covariance " << i;
        // A state is pushed even when the detection gave no measurement, so the history has one
        // entry per correction.
        EXPECT_EQ(pushed(), 1u);
        expect_pushed_state();

        // The filter centre is truncated, not rounded: 149.7 becomes 149. The box is 202 - 11 =
        // 191 to 202 + 11 = 213, and 136 to 162 vertically. Its size is then 22 by 26, so the
        // remainders go from 1 to 0.
        if (c.main == FILTER) {
            // filter at (202.2, 149.7), half sizes 11 and 13 kept
            expect_main(*t, {{191, 136, 213, 162}, 202, 149, 11, 13, 0, 0}, "main on the filter");
        } else {
            expect_main(*t, c.main == R1 ? kR1Exp : kR2Exp, "main");
        }
        expect_body(*t, c.body == R1 ? kR1Exp : kR2Exp, "body");

        // Slot 0 only fills the place of KEEP and is not read, since KEEP is handled before the
        // lookup.
        const float scores[] = {0.0f, kS1, kS2};
        EXPECT_EQ(t->fFirstScore, c.first == KEEP ? before.fFirstScore : scores[c.first]);
        EXPECT_EQ(t->fSecondScore, c.second == KEEP ? before.fSecondScore : scores[c.second]);
        EXPECT_EQ(t->fBodyConf, c.bodyConf ? kS3 : before.fBodyConf);
        EXPECT_EQ(t->iFaceCnt, c.faceCnt1);
        EXPECT_EQ(t->iNoFaceFrames, c.noFaceReset ? 0 : before.iNoFaceFrames);
        EXPECT_EQ(t->iNoUnpairedFrames, c.unpairedReset ? 0 : before.iNoUnpairedFrames);
        // None of these rows may restart the tracklet, so class and face flag have to stay as
        // primed.
        EXPECT_EQ(t->enClass, c.cls);
        EXPECT_EQ(t->iHaveFace, c.haveFace);
        EXPECT_EQ(t->bRestart, 0);
    }
}

// With no association yet, the filter is set up at the measured centre with velocity (centre -
// start centre) / (current - birth frame). For the first row that is (315 - 100) / 4 = 53.75 and
// (105 - 200) / 4 = -23.75. With zero elapsed frames the velocity must be 0 instead of a division
// by zero. The head row measures kR2 but still starts from the main start centre: (320.5 - 100) /
// 4 = 55.125.
TEST_F(Correct, FirstAssociationStartsTheFilterWithTheMeanVelocity)
{
    struct Case {
        const char *name;
        int32_t cls, kind;
        uint32_t birth, cur;
        float want[4];
    };
    // start centre (100, 200); R1 centre (315, 105), R2 centre (320.5, 190.5)
    const Case cases[] = {
        {"vehicle, four frames", 0, 0, 10, 14, {315.0f, 53.75f, 105.0f, -23.75f}},
        {"vehicle, same frame", 0, 0, 14, 14, {315.0f, 0.0f, 105.0f, 0.0f}},
        {"person takes a head", 4, 2, 10, 14, {320.5f, 55.125f, 190.5f, -2.375f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t = blank();
        prime(c.cls, 0);
        t->iAssociationCnt = 0;
        t->uiBirthFrame = c.birth;
        t->uiCurFrame = c.cur;
        take(det(c.kind, 0));
        expect_state(t->stKalman, c.want);
        EXPECT_EQ(t->stKalman.afP[0], 5.0f) << "a fresh covariance";
        EXPECT_EQ(pushed(), 1u);
        expect_pushed_state();
    }
}

// A face-led record whose head box is w x h around (cx, cy).
ST_TBD_DETRECT face_at(int32_t cx, int32_t cy, int32_t w, int32_t h)
{
    // The right and bottom edges are built from the left and top ones, so odd sizes stay exact: w
    // = 31 at cx = 300 gives 285 to 316, and 601 / 2 is 300 again.
    const ST_TBD_RECT head = {cx - w / 2, cy - h / 2, cx - w / 2 + w, cy - h / 2 + h};
    return det(QV_TBD_KIND_FACE, 0, head, kR2);
}

// Follows one tracklet through three faces: the first sets the anchor, the second is near enough
// for a normal correction, the third is far enough to restart. The calls build on each other, so
// their order matters.
TEST_F(Correct, PersonRestartsOnAFaceAwayFromTheAnchor)
{
    prime(QV_TBD_TYPE_PERSON, 0);
    t->iFaceCnt = 0;
    t->sFaceAnchorX = 0;
    t->sFaceAnchorY = 0;

    // The first face sets the anchor and never restarts.
    take(face_at(300, 100, 30, 30));
    EXPECT_EQ(t->iFaceCnt, 1);
    EXPECT_EQ(t->sFaceAnchorX, 300);
    EXPECT_EQ(t->sFaceAnchorY, 100);
    EXPECT_EQ(t->iHaveFace, 0);

    // 10 pixels sideways, level: corrected at the body centre, both boxes the body.
    take(face_at(310, 100, 30, 30));
    EXPECT_EQ(t->iFaceCnt, 2);
    EXPECT_EQ(t->iHaveFace, 0);
    EXPECT_EQ(t->enClass, QV_TBD_TYPE_PERSON);
    expect_main(*t, kR2Exp, "main");
    expect_body(*t, kR2Exp, "body");
    EXPECT_EQ(pushed(), 2u);

    // 40 pixels sideways: restart at the head box with the velocity kept.
    const ST_TBD_TRACKLET before = *t;
    // Set after the snapshot so that the restart has something to clear; the snapshot only serves
    // for the velocities.
    t->iNoUnpairedFrames = 9;
    // 40 pixels from the anchor at x = 300, well over the limit of 15 that a head 30 pixels wide
    // has.
    const ST_TBD_DETRECT far = face_at(340, 100, 30, 30);
    take(far);
    EXPECT_EQ(t->iFaceCnt, 3);
    const float want[4] = {340.0f, before.stKalman.afX[1], 100.0f, before.stKalman.afX[3]};
    expect_state(t->stKalman, want);
    EXPECT_EQ(t->stKalman.afP[0], 5.0f) << "a fresh covariance";
    EXPECT_EQ(pushed(), 2u) << "a restart pushes nothing";
    expect_main(*t, {far.stRect, 340, 100, 15, 15, 0, 0}, "main is the head box");
    expect_body(*t, kR2Exp, "body");
    EXPECT_EQ(t->fFirstScore, kS1);
    EXPECT_EQ(t->fSecondScore, kS2);
    EXPECT_EQ(t->fBodyConf, kS3);
    // The restart turns the person into a face tracklet: from here on it holds a face and carries
    // the class and detail class of the detection.
    EXPECT_EQ(t->iHaveFace, 1);
    EXPECT_EQ(t->enClass, QV_TBD_TYPE_FACE);
    EXPECT_EQ(t->enDetailClass, QV_TBD_CLASS_PERSON);
    EXPECT_EQ(t->iNoFaceFrames, 0);
    EXPECT_EQ(t->iNoUnpairedFrames, 0);
    EXPECT_EQ(t->bRestart, 1);
    // The main start centre is still (100, 200), so the new centre (340, 100) gives 240 and 100.
    EXPECT_EQ(t->sMoveDistX, 240) << "moves are measured after the restart";
    EXPECT_EQ(t->sMoveDistY, 100);
}

// The rows fit a restart when the sideways distance exceeds the smaller of 32 and (w + 1) / 2, or
// the vertical distance exceeds the smaller of 25 and (h + 1) / 2. So 16 pixels restart a head 30
// wide (limit 15) but not one 31 wide (limit 16). Either axis is enough, and direction doesn't
// matter.
TEST_F(Correct, FaceRestartThresholds)
{
    struct Case {
        int32_t dx, dy, w, h;
        bool restart;
    };
    const Case cases[] = {
        {33, 0, 100, 100, true}, {32, 0, 100, 100, false}, {-33, 0, 100, 100, true},
        {16, 0, 30, 100, true},  {15, 0, 30, 100, false},  {16, 0, 31, 100, false},
        {0, 26, 100, 100, true}, {0, 25, 100, 100, false}, {0, -26, 100, 100, true},
        {0, 11, 100, 20, true},  {0, 10, 100, 20, false},  {0, 11, 100, 21, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy << " in " << c.w << "x" << c.h);
        t = blank();
        prime(QV_TBD_TYPE_PERSON, 0);
        // A count above zero marks the anchor as already set; with 0 the face would overwrite the
        // anchor and no row could restart.
        t->iFaceCnt = 1;
        t->sFaceAnchorX = 300;
        t->sFaceAnchorY = 200;
        take(face_at(300 + c.dx, 200 + c.dy, c.w, c.h));
        EXPECT_EQ(t->iHaveFace, c.restart ? 1 : 0);
        EXPECT_EQ(t->bRestart, c.restart ? 1 : 0);
        EXPECT_EQ(t->sFaceAnchorX, 300) << "the anchor stays";
    }

    // A head far from the anchor does not restart.
    t = blank();
    prime(QV_TBD_TYPE_PERSON, 0);
    // The head at (500, 400) is far from the primed anchor (315, 105), yet only face detections
    // are compared with it. The head just lowers the count from 3 to 2.
    t->iFaceCnt = 3;
    ST_TBD_DETRECT head = face_at(500, 400, 30, 30);
    head.iKind = QV_TBD_KIND_HEAD;
    take(head);
    EXPECT_EQ(t->iHaveFace, 0);
    EXPECT_EQ(t->iFaceCnt, 2);
}

// The count stops at 65535 and at 0 rather than wrapping. It moves only while no face is held:
// with iHaveFace at 1 it stays at 5 for each kind, even though the class here is still person.
TEST_F(Correct, FaceCountStaysWithinItsRange)
{
    struct Case {
        int32_t haveFace, kind, before, after;
    };
    const Case cases[] = {
        {0, QV_TBD_KIND_FACE, 65535, 65535}, {0, QV_TBD_KIND_FACE, 65534, 65535}, {0, QV_TBD_KIND_HEAD, 0, 0},
        {0, QV_TBD_KIND_BODY, 0, 0},         {0, QV_TBD_KIND_BODY, 3, 2},         {1, QV_TBD_KIND_FACE, 5, 5},
        {1, QV_TBD_KIND_HEAD, 5, 5},         {1, QV_TBD_KIND_BODY, 5, 5},
    };
    for (const Case &c : cases) {
        t = blank();
        prime(QV_TBD_TYPE_PERSON, c.haveFace);
        t->iFaceCnt = c.before;
        take(det(c.kind, 0));
        EXPECT_EQ(t->iFaceCnt, c.after) << c.haveFace << " " << c.kind << " " << c.before;
    }
}

TEST_F(Correct, MoveDistancesTrackTheLargestSeen)
{
    prime(QV_TBD_TYPE_VEHICLE, 0);
    // Each box gets one maximum above and one below the distance to come, so both keeping and
    // raising are exercised.
    t->sMaxMoveDistX = 30;
    t->sMaxMoveDistY = 0;
    t->sBodyMaxMoveDistX = 10;
    t->sBodyMaxMoveDistY = 40;

    // Distances are absolute: the body one is |120 - 150| = 30, which raises its maximum from 10,
    // while |202 - 180| = 22 stays under 40.
    take(det(0, 0, {110, 190, 130, 214})); // centre (120, 202)
    EXPECT_EQ(t->sMoveDistX, 20);
    EXPECT_EQ(t->sMoveDistY, 2);
    EXPECT_EQ(t->sMaxMoveDistX, 30);
    EXPECT_EQ(t->sMaxMoveDistY, 2);
    EXPECT_EQ(t->sBodyMoveDistX, 30); // against the body start (150, 180)
    EXPECT_EQ(t->sBodyMoveDistY, 22);
    EXPECT_EQ(t->sBodyMaxMoveDistX, 30);
    EXPECT_EQ(t->sBodyMaxMoveDistY, 40);

    take(det(0, 0, {90, 190, 110, 210})); // back at the start
    EXPECT_EQ(t->sMoveDistX, 0);
    EXPECT_EQ(t->sMoveDistY, 0);
    EXPECT_EQ(t->sMaxMoveDistX, 30);
    EXPECT_EQ(t->sMaxMoveDistY, 2);
}

// A missing detection or tracklet must end the call before the filter history or the boxes change.
TEST_F(Correct, MissingArgumentsChangeNothing)
{
    prime(QV_TBD_TYPE_VEHICLE, 0);
    const ST_TBD_DETRECT d = det(0, 0);
    QV_MOT_ReInitializeObject(h.get(), t.get(), nullptr);
    QV_MOT_ReInitializeObject(h.get(), nullptr, &d);
    QV_MOT_UpdateTrackletRect(nullptr, &kR1, 1);
    EXPECT_EQ(pushed(), 0u);
    EXPECT_EQ(t->iLeft, 190);
}

// ---- Covering scores ----

struct Box {
    int32_t l, t, r, b;
};

// Fixture for the scores computed over a tracker's MAIN and TEMP lists. A test fills the lists
// through add() or add_body(), runs one calculation on the handle and reads the scores back by
// slot.
class Scores : public ::testing::Test
{
  protected:
    std::unique_ptr<ST_TBDHANDLE> h{new ST_TBDHANDLE()};
    std::unique_ptr<ST_TBD_TRACKERHANDLE> trk{new ST_TBD_TRACKERHANDLE()};
    // Sized to full capacity up front, because the lists keep raw pointers to this storage and a
    // later growth would leave them dangling.
    std::vector<ST_TBD_TRACKLET> mainStore = std::vector<ST_TBD_TRACKLET>(QV_MOT_MAX_TGT);
    std::vector<ST_TBD_TRACKLET> tempStore = std::vector<ST_TBD_TRACKLET>(QV_MOT_MAX_TGT);
    // These references are initialised through trk, so they must stay declared after it.
    ST_TBD_LIST &mainList = trk->TrackletList;
    ST_TBD_LIST &tempList = trk->TempTrackletList;

    void SetUp() override
    {
        h->pstTracker = trk.get();
        mainList.pstData = mainStore.data();
        tempList.pstData = tempStore.data();
        clear();
    }

    void clear()
    {
        // Only the list bookkeeping is reset; records in the stores remain until overwritten, so
        // slots returned before a clear() must not be used after it.
        ASSERT_EQ(QV_IVS_ArrayInit(&mainList.stArray, sizeof(ST_TBD_TRACKLET), QV_MOT_MAX_TGT), 0u);
        ASSERT_EQ(QV_IVS_ArrayInit(&tempList.stArray, sizeof(ST_TBD_TRACKLET), QV_MOT_MAX_TGT), 0u);
    }

    // Adds a tracklet with the given main and body boxes; returns its slot.
    uint32_t add(ST_TBD_LIST &l, Box main, Box body, int32_t cls = QV_TBD_TYPE_VEHICLE)
    {
        std::unique_ptr<ST_TBD_TRACKLET> k = blank();
        k->enClass = cls;
        const ST_TBD_RECT m = {main.l, main.t, main.r, main.b};
        const ST_TBD_RECT b = {body.l, body.t, body.r, body.b};
        QV_MOT_UpdateTrackletRect(k.get(), &m, 1);
        QV_MOT_UpdateTrackletRect(k.get(), &b, 0);
        // Above the 0.99 cap, so a tracklet that the calculation skips keeps 5 and can't pass for
        // one that was scored 0.
        k->fOverlapScore = 5.0f;
        k->fCollisionScore = 5.0f;
        EXPECT_EQ(QV_IVS_ArrayPush(&l.stArray, l.pstData, k.get()), 0u);
        // Valid as this tracklet's slot only because it is read straight after the push.
        return l.stArray.u32Newest;
    }

    // Body-box tracklet whose main box lies far away, in the n-th spot.
    uint32_t add_body(ST_TBD_LIST &l, Box body, int32_t cls = QV_TBD_TYPE_VEHICLE)
    {
        // Spaces the main boxes 100 pixels apart at 10 pixels wide, so within a list they don't
        // touch and only the body boxes can cause an overlap.
        const int32_t x = 1000 + 100 * static_cast<int32_t>(l.stArray.u32Count);
        return add(l, {x, 1000, x + 10, 1010}, body, cls);
    }

    float overlap(const ST_TBD_LIST &l, uint32_t i) const
    {
        return l.pstData[i].fOverlapScore;
    }
    float collision(uint32_t i) const
    {
        return mainList.pstData[i].fCollisionScore;
    }
};

// The shared strip is 4 x 10 = 40 pixels. Each score divides it by the tracklet's own area: 40 /
// 100 = 0.4 and 40 / 200 = 0.2. The non-motor box covers both, yet neither adds to their scores
// nor gets one itself.
TEST_F(Scores, OverlapOfMainTrackletsSideBySide)
{
    const uint32_t a = add_body(mainList, {0, 0, 10, 10});
    const uint32_t b = add_body(mainList, {6, 0, 26, 10});
    const uint32_t n = add_body(mainList, {0, 0, 26, 10}, QV_TBD_TYPE_NONMOTOR);
    QV_TBD_CalcOverlapScore(h.get());
    EXPECT_FLOAT_EQ(overlap(mainList, a), 0.4f);
    EXPECT_FLOAT_EQ(overlap(mainList, b), 0.2f);
    EXPECT_EQ(overlap(mainList, n), 0.0f);
}

// A TEMP tracklet counts only boxes whose body centre has a larger y. t1 shares 3 rows with m, but
// m is higher, so t1 gets 0; t2 lies above m and gets 4 / 10. A MAIN tracklet counts both
// regardless of height.
TEST_F(Scores, OverlapOfTempTrackletsCountsOnlyLowerOnes)
{
    // body centres: m 5, t1 12, t2 -1
    const uint32_t m = add_body(mainList, {0, 0, 10, 10});
    const uint32_t t1 = add_body(tempList, {0, 7, 10, 17});
    const uint32_t t2 = add_body(tempList, {0, -6, 10, 4});
    const uint32_t tn = add_body(tempList, {0, 0, 10, 30}, QV_TBD_TYPE_NONMOTOR);
    QV_TBD_CalcOverlapScore(h.get());
    EXPECT_FLOAT_EQ(overlap(mainList, m), 0.3f + 0.4f) << "a MAIN tracklet counts TEMP ones above it too";
    EXPECT_EQ(overlap(tempList, t1), 0.0f) << "covered only by tracklets higher up";
    EXPECT_FLOAT_EQ(overlap(tempList, t2), 0.4f);
    EXPECT_EQ(overlap(tempList, tn), 0.0f);
}

// Shares add up before the cap: j is fully covered by i and by k, a sum of 2 that becomes 0.99.
// The TEMP tracklet i counts only k, whose centre 20 is below its own 15. For k the shares are 90
// / 400 and 100 / 400.
TEST_F(Scores, OverlapComparesCentresInIntegersAndCaps)
{
    const uint32_t i = add_body(tempList, {0, 10, 10, 20});
    const uint32_t j = add_body(mainList, {0, 11, 10, 20});
    const uint32_t k = add_body(mainList, {0, 0, 10, 40});
    QV_TBD_CalcOverlapScore(h.get());
    EXPECT_FLOAT_EQ(overlap(tempList, i), 0.99f);
    EXPECT_FLOAT_EQ(overlap(mainList, j), 0.99f) << "covered twice over";
    EXPECT_FLOAT_EQ(overlap(mainList, k), 0.225f + 0.25f);

    // centres 15 and 31 / 2 = 15: not lower
    clear();
    // With fractional centres, 15.5 would count as lower than 15 and give 0.9; the integer
    // comparison makes it a tie and the score 0.
    const uint32_t lone = add_body(tempList, {0, 10, 10, 20});
    add_body(mainList, {0, 11, 10, 20});
    QV_TBD_CalcOverlapScore(h.get());
    EXPECT_EQ(overlap(tempList, lone), 0.0f);
}

// The regions fit centre x ± 0.8 of the half width, and from 0.2 of the half height above the
// centre to 0.7 below it. For i, j1 covers 80 x 25 = 2000 pixels and j3 covers 40 x 15 = 600,
// while j2 lies higher and is left out. Non-motor tracklets do count here, unlike in the overlap
// score.
TEST_F(Scores, CollisionCountsLowerMainTrackletsOverTheRegion)
{
    // i's region: (110, 140, 190, 185), 3600 pixels
    const uint32_t i = add(mainList, {100, 100, 200, 200}, {0, 0, 1, 1});
    const uint32_t j1 = add(mainList, {100, 160, 200, 260}, {0, 0, 1, 1});
    const uint32_t j2 = add(mainList, {100, 40, 200, 150}, {0, 0, 1, 1});
    const uint32_t j3 = add(mainList, {150, 170, 300, 400}, {0, 0, 1, 1}, QV_TBD_TYPE_NONMOTOR);
    // Lower than all the others and lying across parts of their regions, so the expected sums hold
    // only if TEMP tracklets are ignored.
    add(tempList, {0, 150, 640, 512}, {0, 0, 1, 1});
    QV_TBD_CalcCollisionScore(h.get());
    EXPECT_FLOAT_EQ(collision(i), (2000.0f + 600.0f) / 3600.0f);
    EXPECT_FLOAT_EQ(collision(j1), 0.5f);
    EXPECT_FLOAT_EQ(collision(j2), 2640.0f / 3920.0f);
    EXPECT_EQ(collision(j3), 0.0f) << "the lowest tracklet";
}

TEST_F(Scores, CollisionRegionTruncatesAndCaps)
{
    // region (0, 7, 9, 17), 90 pixels
    const uint32_t odd = add(mainList, {0, 0, 11, 21}, {0, 0, 1, 1});
    add(mainList, {0, 12, 4, 40}, {0, 0, 1, 1});
    // zero-width region (0, 58, 0, 67)
    const uint32_t thin = add(mainList, {0, 50, 1, 70}, {0, 0, 1, 1});
    add(mainList, {0, 60, 20, 200}, {0, 0, 1, 1});
    QV_TBD_CalcCollisionScore(h.get());
    EXPECT_FLOAT_EQ(collision(odd), 20.0f / 90.0f);
    EXPECT_EQ(collision(thin), 0.0f);

    clear();
    // Two lower boxes each cover the whole region, so the sum of 2 is cut to 0.99. Those two both
    // have centre y 400, a tie that leaves m1 at 0.
    const uint32_t covered = add(mainList, {300, 300, 400, 400}, {0, 0, 1, 1});
    const uint32_t m1 = add(mainList, {250, 300, 450, 500}, {0, 0, 1, 1});
    add(mainList, {250, 320, 450, 480}, {0, 0, 1, 1});
    QV_TBD_CalcCollisionScore(h.get());
    EXPECT_FLOAT_EQ(collision(covered), 0.99f);
    EXPECT_EQ(collision(m1), 0.0f) << "equal centres are not lower";
}

} // namespace
