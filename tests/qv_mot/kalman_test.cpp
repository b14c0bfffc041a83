/*
 * Checks a single-precision constant-velocity filter, the border tests on boxes, and the per-frame
 * step that moves tracked boxes with the filter. Filter results are compared with hand-worked
 * values and with a double-precision reference that repeats the same predict and correct steps.
 * For the per-frame step, two lists of tracklets are set up with known boxes and filter states,
 * one call is made, and boxes, flags and filter are compared with tables. Predict must come before
 * the correction of a frame, because a correction measures its error from the last prediction.
 * Spare tracklets past the list ends show whether a loop runs too far.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "log_capture.h"
#include "qv_tbd.h"

using qvtest::LogCapture;

namespace
{

// ---- double-precision reference filter ----

struct RefKalman {
    // The state order is x, vx, y, vy, so positions sit at indexes 0 and 2 and velocities at 1 and
    // 3. Matrices are stored row by row.
    double x[4];
    double xp[4];
    double P[16];
    // Kept between corrections, as a near-singular S leaves the last inverse in use. Starting from
    // zeros, such a first correction has zero gain and changes nothing.
    double Sinv[4] = {0, 0, 0, 0};
};

RefKalman RefInit(const float *s)
{
    RefKalman r{};
    for (int i = 0; i < 4; ++i) {
        r.x[i] = r.xp[i] = s[i];
        // Index i * 5 is the diagonal of a 4 x 4 matrix: 0, 5, 10, 15.
        r.P[i * 5] = 5.0;
    }
    return r;
}

void RefPredict(RefKalman &r)
{
    // x' = (x + vx, vx, y + vy, vy)
    r.xp[0] = r.x[0] + r.x[1];
    r.xp[1] = r.x[1];
    r.xp[2] = r.x[2] + r.x[3];
    r.xp[3] = r.x[3];
    // The prediction also becomes the current state, so several predictions in a row keep moving
    // the point.
    std::memcpy(r.x, r.xp, sizeof r.x);
    const double A[16] = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
    double ap[16] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                ap[i * 4 + j] += A[i * 4 + k] * r.P[k * 4 + j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double v = 0;
            // Reading A as [j][k] multiplies by its transpose, which completes A P At.
            for (int k = 0; k < 4; ++k)
                v += ap[i * 4 + k] * A[j * 4 + k];
            // Process noise fills the whole 2 x 2 block of each axis, including the
            // position-velocity terms, but never links x with y.
            const bool sameBlock = (i / 2) == (j / 2);
            r.P[i * 4 + j] = v + (sameBlock ? 0.0025 : 0.0);
        }
}

void RefCorrect(RefKalman &r, double zx, double zy)
{
    // H picks rows/columns 0 and 2
    const int h[2] = {0, 2};
    double S[4];
    // S is P restricted to the two measured positions, plus measurement noise of 1 on the
    // diagonal.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            S[a * 2 + b] = r.P[h[a] * 4 + h[b]] + (a == b ? 1.0 : 0.0);
    const double det = S[0] * S[3] - S[1] * S[2];
    // At or below the bound Sinv is deliberately left alone, so the gain below uses the inverse of
    // an earlier correction.
    if (std::fabs(det) > 0.000001) {
        r.Sinv[0] = S[3] / det;
        r.Sinv[1] = -S[1] / det;
        r.Sinv[2] = -S[2] / det;
        r.Sinv[3] = S[0] / det;
    }
    double K[8];
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 2; ++b)
            K[i * 2 + b] = r.P[i * 4 + h[0]] * r.Sinv[0 * 2 + b] + r.P[i * 4 + h[1]] * r.Sinv[1 * 2 + b];
    // The error is taken from the prediction xp, not from x. Two corrections without a prediction
    // between them therefore both start from the same point, and the second replaces the first
    // state.
    const double innov[2] = {zx - r.xp[0], zy - r.xp[2]};
    for (int i = 0; i < 4; ++i)
        r.x[i] = r.xp[i] + K[i * 2] * innov[0] + K[i * 2 + 1] * innov[1];
    // The new covariance goes to a separate array because rows 0 and 2 of the old P are needed
    // until the last entry is done.
    double np[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            np[i * 4 + j] = r.P[i * 4 + j] - K[i * 2] * r.P[h[0] * 4 + j] - K[i * 2 + 1] * r.P[h[1] * 4 + j];
    std::memcpy(r.P, np, sizeof np);
}

ST_TBD_KALMAN4 MakeFilter(float x, float vx, float y, float vy)
{
    ST_TBD_KALMAN4 k;
    const float s[4] = {x, vx, y, vy};
    QV_TBD_Kalman4_Init(&k, s, 4);
    return k;
}

void ExpectArrayNear(const float *got, const float *want, int n, float tol, const char *what)
{
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << "[" << i << "]";
}

// Compares raw bytes, which is stricter than comparing values: 0 and -0 count as different.
bool SameBytes(const ST_TBD_KALMAN4 &a, const ST_TBD_KALMAN4 &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- filter record ----

TEST(KalmanInit, BuildsTheConstantVelocityModel)
{
    ST_TBD_KALMAN4 k;
    // Fills the record with a nonzero pattern so that a field Init forgets cannot pass as zero.
    std::memset(&k, 0x7f, sizeof k);
    const float s[4] = {100.0f, 2.0f, 200.0f, -1.0f};
    QV_TBD_Kalman4_Init(&k, s, 4);

    const float A[16] = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
    const float At[16] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1};
    const float H[8] = {1, 0, 0, 0, 0, 0, 1, 0};
    const float Ht[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    const float q = 0.0025f;
    const float Q[16] = {q, q, 0, 0, q, q, 0, 0, 0, 0, q, q, 0, 0, q, q};
    const float R[4] = {1, 0, 0, 1};
    const float P[16] = {5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5};
    // Sixteen floats, enough for the largest field compared with it; each comparison uses the size
    // of the field itself.
    const float zero[16] = {};
    EXPECT_EQ(0, std::memcmp(k.afX, s, sizeof s));
    EXPECT_EQ(0, std::memcmp(k.afXPred, s, sizeof s));
    EXPECT_EQ(0, std::memcmp(k.afA, A, sizeof A));
    EXPECT_EQ(0, std::memcmp(k.afAt, At, sizeof At));
    EXPECT_EQ(0, std::memcmp(k.afH, H, sizeof H));
    EXPECT_EQ(0, std::memcmp(k.afHt, Ht, sizeof Ht));
    EXPECT_EQ(0, std::memcmp(k.afQ, Q, sizeof Q));
    EXPECT_EQ(0, std::memcmp(k.afR, R, sizeof R));
    EXPECT_EQ(0, std::memcmp(k.afP, P, sizeof P));
    EXPECT_EQ(0, std::memcmp(k.afK, zero, sizeof k.afK));
    EXPECT_EQ(0, std::memcmp(k.afS, zero, sizeof k.afS));
    EXPECT_EQ(0, std::memcmp(k.afSInv, zero, sizeof k.afSInv));
    EXPECT_EQ(0, std::memcmp(k.afWork, zero, sizeof k.afWork));
}

// A count above 4 copies nothing instead of the first four values, and the state stays zero. The
// count 0x40000001 times 4 bytes is 0x100000004, which a 32-bit size would cut to 4 and so mistake
// for a single float.
TEST(KalmanInit, StateCopyIsBounded)
{
    const float src[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    struct Case {
        const char *name;
        const float *state;
        uint32_t n;
        float want[4];
        bool logged;
    };
    const Case cases[] = {
        {"none", src, 0, {0, 0, 0, 0}, false},
        {"two", src, 2, {1, 2, 0, 0}, false},
        {"four", src, 4, {1, 2, 3, 4}, false},
        {"five", src, 5, {0, 0, 0, 0}, true},
        {"huge count", src, UINT32_MAX, {0, 0, 0, 0}, true},
        {"count whose byte size wraps in 32 bits", src, 0x40000001u, {0, 0, 0, 0}, true},
        {"null state", nullptr, 4, {0, 0, 0, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ST_TBD_KALMAN4 k;
        std::memset(&k, 0x7f, sizeof k);
        QV_TBD_Kalman4_Init(&k, c.state, c.n);
        EXPECT_EQ(0, std::memcmp(k.afX, c.want, sizeof c.want));
        EXPECT_EQ(0, std::memcmp(k.afXPred, c.want, sizeof c.want));
        // A refused state copy must still leave the covariance and the model matrices built.
        EXPECT_EQ(k.afP[0], 5.0f);
        EXPECT_EQ(k.afA[1], 1.0f);
        EXPECT_EQ(LogCapture::has("memcpy failed!"), c.logged);
    }
}

TEST(KalmanInit, NullRecordLogsTheFailedClear)
{
    LogCapture log;
    // The state is valid here, so the logged failure can only come from the null record.
    const float s[4] = {1, 2, 3, 4};
    QV_TBD_Kalman4_Init(nullptr, s, 4);
    EXPECT_TRUE(LogCapture::has("memset_s is error!"));
}

TEST(KalmanPredict, MovesByVelocityAndGrowsCovariance)
{
    ST_TBD_KALMAN4 k = MakeFilter(100.0f, 2.0f, 200.0f, -1.0f);
    QV_TBD_Kalman4_Predict(&k);
    // One step adds the velocities: 100 + 2 and 200 - 1. These small whole numbers are exact in
    // float, so the bytes can be compared.
    const float x[4] = {102.0f, 2.0f, 199.0f, -1.0f};
    EXPECT_EQ(0, std::memcmp(k.afXPred, x, sizeof x));
    EXPECT_EQ(0, std::memcmp(k.afX, x, sizeof x));
    // A 5I At + Q
    const float P[16] = {10.0025f, 5.0025f, 0,        0,       5.0025f, 5.0025f, 0,       0,
                         0,        0,       10.0025f, 5.0025f, 0,       0,       5.0025f, 5.0025f};
    ExpectArrayNear(k.afP, P, 16, 1e-5f, "P");
}

TEST(KalmanCorrect, MeasurementAtPredictionKeepsStateAndShrinksCovariance)
{
    ST_TBD_KALMAN4 k = MakeFilter(100.0f, 2.0f, 200.0f, -1.0f);
    QV_TBD_Kalman4_Predict(&k);
    const ST_TBD_KALMAN4 before = k;
    // Equal to the predicted position, so the error is zero and the state must not change in a
    // single bit.
    const float z[2] = {102.0f, 199.0f};
    QV_TBD_Kalman4_Correct(&k, z, 2);
    EXPECT_EQ(0, std::memcmp(k.afX, before.afX, sizeof k.afX));
    EXPECT_EQ(0, std::memcmp(k.afXPred, before.afXPred, sizeof k.afXPred));
    for (int i = 0; i < 4; ++i) {
        // The position variance falls from 10.0025 to 10.0025 / 11.0025, about 0.909; velocity
        // variances fall too, through their covariance with position.
        EXPECT_LT(k.afP[i * 5], before.afP[i * 5]) << i;
        EXPECT_GT(k.afP[i * 5], 0.0f) << i;
    }
}

TEST(KalmanCorrect, OnlyTwoValueMeasurementsApply)
{
    ST_TBD_KALMAN4 k = MakeFilter(100.0f, 2.0f, 200.0f, -1.0f);
    QV_TBD_Kalman4_Predict(&k);
    // Holds four values so that even a count of 4 stays within the array.
    const float z[4] = {150.0f, 150.0f, 150.0f, 150.0f};
    for (uint32_t m : {0u, 1u, 3u, 4u}) {
        SCOPED_TRACE(m);
        ST_TBD_KALMAN4 c = k;
        QV_TBD_Kalman4_Correct(&c, z, m);
        EXPECT_TRUE(SameBytes(c, k));
    }
    // The counterpart to the loop: the same values with a count of 2 do change the record, so the
    // unchanged copies above are due to the count.
    ST_TBD_KALMAN4 c = k;
    QV_TBD_Kalman4_Correct(&c, z, 2);
    EXPECT_FALSE(SameBytes(c, k));
}

TEST(KalmanCorrect, SingularInnovationWithoutInverseChangesNothing)
{
    ST_TBD_KALMAN4 k = MakeFilter(100.0f, 2.0f, 200.0f, -1.0f);
    // S = H P Ht + R = 0
    k.afP[0] = -1.0f;
    k.afP[10] = -1.0f;
    // Copied after P has been edited, so the comparison covers only the effect of the correction.
    // The stored inverse is still zero, which makes the gain zero although the measurement is far
    // away.
    const ST_TBD_KALMAN4 before = k;
    const float z[2] = {50.0f, 60.0f};
    QV_TBD_Kalman4_Correct(&k, z, 2);
    EXPECT_EQ(0, std::memcmp(k.afX, before.afX, sizeof k.afX));
    EXPECT_EQ(0, std::memcmp(k.afXPred, before.afXPred, sizeof k.afXPred));
    EXPECT_EQ(0, std::memcmp(k.afP, before.afP, sizeof k.afP));
    EXPECT_EQ(0, std::memcmp(k.afSInv, before.afSInv, sizeof k.afSInv));
}

TEST(KalmanCorrect, InverseIsReplacedOnlyAboveTheDeterminantBound)
{
    // S = diag(s00, s11); a stored inverse diag(0.5, 0.25) stands for an earlier correction.
    struct Case {
        // The wanted diagonal entries of S, not of P. The bound of 1e-6 applies to the absolute
        // value of their product.
        float s00;
        float s11;
        bool replaced;
    };
    const Case cases[] = {
        {0.001f, 0.002f, true},   // det 2e-6
        {0.001f, 0.0005f, false}, // det 5e-7
        {0.0f, 3.0f, false},      // det 0
        {-0.002f, 0.002f, true},  // |det| counts
        {6.0f, 6.0f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s00 << " x " << c.s11);
        ST_TBD_KALMAN4 k = MakeFilter(100.0f, 0.0f, 200.0f, 0.0f);
        // The filter adds a measurement noise of 1, so P is set one lower: a wanted 6 needs P = 5.
        k.afP[0] = c.s00 - 1.0f;
        k.afP[10] = c.s11 - 1.0f;
        k.afSInv[0] = 0.5f;
        k.afSInv[3] = 0.25f;
        const float z[2] = {110.0f, 180.0f};
        QV_TBD_Kalman4_Correct(&k, z, 2);
        const float want0 = c.replaced ? 1.0f / c.s00 : 0.5f;
        const float want3 = c.replaced ? 1.0f / c.s11 : 0.25f;
        // The tolerance is relative, because the expected inverse ranges from about 0.17 to 1000
        // and subtracting 1 from a small float costs it digits.
        EXPECT_NEAR(k.afSInv[0], want0, std::fabs(want0) * 1e-3f);
        EXPECT_NEAR(k.afSInv[3], want3, std::fabs(want3) * 1e-3f);
        EXPECT_EQ(k.afSInv[1], 0.0f);
        EXPECT_EQ(k.afSInv[2], 0.0f);
        // K = P Ht Sinv; the state moves by K times the innovation (10, -20)
        const float p00 = c.s00 - 1.0f;
        const float p11 = c.s11 - 1.0f;
        const float dx = p00 * want0 * 10.0f;
        const float dy = -p11 * want3 * 20.0f;
        EXPECT_NEAR(k.afX[0], 100.0f + dx, 1e-3f * std::fabs(dx) + 1e-3f);
        EXPECT_NEAR(k.afX[2], 200.0f + dy, 1e-3f * std::fabs(dy) + 1e-3f);
    }
}

TEST(KalmanCorrect, SingularInnovationReusesTheLastInverse)
{
    ST_TBD_KALMAN4 k = MakeFilter(100.0f, 0.0f, 200.0f, 0.0f);
    const float z1[2] = {110.0f, 190.0f};
    QV_TBD_Kalman4_Correct(&k, z1, 2); // S = 6 I
    const float inv[4] = {1.0f / 6.0f, 0.0f, 0.0f, 1.0f / 6.0f};
    ExpectArrayNear(k.afSInv, inv, 4, 1e-7f, "SInv");

    // P of -1 on both positions cancels the measurement noise, so S is zero and the inverse of the
    // first correction is used again.
    const float P[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    std::memcpy(k.afP, P, sizeof P);
    const float z2[2] = {130.0f, 170.0f};
    QV_TBD_Kalman4_Correct(&k, z2, 2);
    ExpectArrayNear(k.afSInv, inv, 4, 1e-7f, "SInv");
    // from the unchanged prediction (100, 0, 200, 0), K = diag(-1/6) on x and y
    const float x[4] = {95.0f, 0.0f, 205.0f, 0.0f};
    ExpectArrayNear(k.afX, x, 4, 1e-4f, "x");
    const float xp[4] = {100.0f, 0.0f, 200.0f, 0.0f};
    EXPECT_EQ(0, std::memcmp(k.afXPred, xp, sizeof xp));
}

// Float filter against the double reference over mixed sequences.
TEST(KalmanFilter, FollowsTheDoubleReference)
{
    // A prediction step ignores zx and zy.
    struct Step {
        bool predict;
        float zx;
        float zy;
    };
    struct Sequence {
        const char *name;
        float start[4];
        std::vector<Step> steps;
        std::vector<float> P0 = {}; // empty: 5 I
    };
    std::vector<Step> walk;
    for (int f = 1; f <= 30; ++f) {
        walk.push_back({true, 0.0f, 0.0f});
        // Repeatable jitter without a random generator: the remainder less 3 lies between -3 and
        // 3, so the offset stays within 1.2. For f = 1, 37 % 7 = 2 gives -0.4 and the measurement
        // (102.6, 198.4).
        const float jitter = static_cast<float>((f * 37) % 7 - 3) * 0.4f;
        walk.push_back({false, 100.0f + 3.0f * f + jitter, 200.0f - 2.0f * f - jitter});
    }
    const Step p = {true, 0, 0};
    auto z = [](float x, float y) { return Step{false, x, y}; };
    // Starting from 5 I, x and y never become linked, so S stays diagonal. Only the coupled axes
    // sequence, with its own symmetric P0, exercises the off-diagonal terms of S and its inverse.
    const Sequence seqs[] = {
        {"steady walk", {100, 0, 200, 0}, walk},
        {"gap of predictions", {320, 0, 256, 0}, {p, p, p, p, p, z(335, 250), p, p, z(341.5f, 247.25f), p}},
        {"corrections back to back",
         {10, 1.5f, 500, -0.5f},
         {z(12, 498), z(13, 497), p, z(15.5f, 496), p, p}},
        {"turn",
         {600, -4, 40, 0},
         {p, z(596, 40), p, z(592, 43), p, z(589, 47), p, z(587, 52), p, z(586, 58)}},
        {"coupled axes",
         {200, 1, 300, -2},
         {z(203, 296), p, z(204, 293), p, p, z(209, 290), p, z(210, 287)},
         {4, 1, 1.5f, 0, 1, 3, 0, 0.5f, 1.5f, 0, 6, 1, 0, 0.5f, 1, 2}},
    };
    for (const Sequence &s : seqs) {
        SCOPED_TRACE(s.name);
        ST_TBD_KALMAN4 k;
        QV_TBD_Kalman4_Init(&k, s.start, 4);
        RefKalman r = RefInit(s.start);
        for (size_t i = 0; i < s.P0.size(); ++i) {
            k.afP[i] = s.P0[i];
            r.P[i] = s.P0[i];
        }
        int n = 0;
        for (const Step &st : s.steps) {
            SCOPED_TRACE(n++);
            if (st.predict) {
                QV_TBD_Kalman4_Predict(&k);
                RefPredict(r);
            } else {
                const float z[2] = {st.zx, st.zy};
                QV_TBD_Kalman4_Correct(&k, z, 2);
                RefCorrect(r, st.zx, st.zy);
            }
            for (int i = 0; i < 4; ++i) {
                // Neighbouring floats near 600 lie about 6e-5 apart, so 2e-4 allows only a few
                // rounding steps.
                EXPECT_NEAR(k.afX[i], r.x[i], 2e-4) << "x" << i;
                EXPECT_NEAR(k.afXPred[i], r.xp[i], 2e-4) << "xp" << i;
            }
            // The tolerance grows with entries above 1 and stays at 2e-5 for smaller ones.
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(k.afP[i], r.P[i], 2e-5 * std::fmax(1.0, std::fabs(r.P[i]))) << "P" << i;
        }
    }
}

// ---- border tests ----

TEST(ObjCloseToBorder, LeftRightAndBottomWithinMargin)
{
    struct Case {
        int32_t cx, cy, hw, hh, margin;
        int32_t want;
    };
    const Case cases[] = {
        {25, 200, 20, 20, 10, 1}, // left at 5
        {100, 20, 20, 20, 10, 0}, // top at 0 is not tested
        {30, 200, 20, 20, 10, 1}, // left == margin
        {31, 200, 20, 20, 10, 0},
        {300, 482, 20, 20, 10, 1}, // bottom == 512 - margin
        {300, 481, 20, 20, 10, 0},
        {610, 200, 20, 20, 10, 1}, // right == 640 - margin
        {609, 200, 20, 20, 10, 0},
        {300, 200, 20, 20, -5, 0},
        {15, 200, 20, 20, -5, 1}, // left -5 <= -5
        {300, 200, 20, 20, 300, 1},
        {INT32_MAX - 5, 200, 20, 20, 10, 1}, // right beyond the i32 range
        {INT32_MIN + 5, 200, 20, 20, 10, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cx << "," << c.cy << " half " << c.hw << "x" << c.hh << " m " << c.margin);
        auto t = std::make_unique<ST_TBD_TRACKLET>();
        t->iCx = c.cx;
        t->iCy = c.cy;
        t->iHalfW = c.hw;
        t->iHalfH = c.hh;
        // the corner box is not what the test reads
        t->iLeft = t->iTop = 300;
        // A box from 300 to 310 is far from every border at a margin of 10, so reading it would
        // turn the expected 1 of those cases into 0.
        t->iRight = t->iBottom = 310;
        EXPECT_EQ(QV_SOT_ObjCloseToBoder(t.get(), c.margin), c.want);
    }
}

TEST(IsOutScene, InsideOnlyWhenEveryEdgeIsStrictlyWithin)
{
    struct Case {
        ST_TBD_RECT box;
        // The two points are exclusive limits, p1 for left and top and p2 for right and bottom.
        // They are not put in order: with p1 at (100, 100) and p2 at (0, 0) the box counts as
        // outside.
        ST_IVS_POINT p1;
        ST_IVS_POINT p2;
        int32_t want;
    };
    const ST_IVS_POINT o = {0, 0};
    const ST_IVS_POINT e = {639, 511};
    const Case cases[] = {
        {{1, 1, 638, 510}, o, e, 0},
        {{0, 100, 50, 150}, o, e, 1},
        {{100, 0, 150, 50}, o, e, 1},
        {{600, 100, 639, 150}, o, e, 1},
        {{100, 400, 150, 511}, o, e, 1},
        {{-20, 100, 30, 150}, o, e, 1},
        {{620, 100, 660, 150}, o, e, 1},
        {{700, 600, 720, 620}, o, e, 1},
        {{200, 300, 100, 200}, o, e, 0}, // each edge is tested on its own
        {{-5, -5, 5, 5}, {-10, -10}, {10, 10}, 0},
        {{50, 50, 60, 60}, {100, 100}, {0, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.box.left << "," << c.box.top << "," << c.box.right << "," << c.box.bottom);
        EXPECT_EQ(MOT_IsOutScene(&c.box, c.p1, c.p2), c.want);
    }
}

// ---- per-frame prediction ----

struct Box {
    // Centre first, then left, top, right and bottom; the tables below rely on this order.
    int32_t cx, cy, l, t, r, b;
};

// Owns a handle, a tracker and the storage of two tracklet lists, wired together as the per-frame
// step expects them.
struct WorkArea {
    std::unique_ptr<ST_TBDHANDLE> tbd = std::make_unique<ST_TBDHANDLE>();
    std::unique_ptr<ST_TBD_TRACKERHANDLE> trk = std::make_unique<ST_TBD_TRACKERHANDLE>();
    // The lists keep raw pointers into these vectors, so the vectors must not be resized after
    // construction.
    std::vector<ST_TBD_TRACKLET> mainStore;
    std::vector<ST_TBD_TRACKLET> tempStore;

    // count tracklets in each list, plus one slot past the end that must stay untouched
    WorkArea(uint32_t mainCount, uint32_t tempCount, int32_t w = 640, int32_t h = 512)
        : mainStore(mainCount + 1), tempStore(tempCount + 1)
    {
        tbd->iWorkW = w;
        tbd->iWorkH = h;
        tbd->pstTracker = trk.get();
        Attach(trk->TrackletList, mainStore, mainCount);
        Attach(trk->TempTrackletList, tempStore, tempCount);
    }
    static void Attach(ST_TBD_LIST &l, std::vector<ST_TBD_TRACKLET> &store, uint32_t count)
    {
        std::memset(store.data(), 0, store.size() * sizeof(ST_TBD_TRACKLET));
        l.pstData = store.data();
        l.stArray.u32Count = count;
        // The capacity includes the spare slot, so a loop that ran to the capacity instead of the
        // count would touch it and be noticed.
        l.stArray.u32Capacity = static_cast<uint32_t>(store.size());
        l.stArray.u32ElemSize = sizeof(ST_TBD_TRACKLET);
        // Avoids the unsigned wrap of 0 - 1 for an empty list.
        l.stArray.u32Newest = count > 0 ? count - 1 : 0;
    }
};

// Body box deliberately off its centre, so a rebuild and a shift differ.
const Box kBody = {300, 250, 288, 231, 311, 272};
// The half sizes do not match the corners, which lie 12 left and 11 right of the centre. After a
// move of 1 in x, a rebuild gives 291 to 311 and a shift 289 to 312, so the two are easy to tell
// apart.
const int32_t kBodyHalfW = 10;
const int32_t kBodyHalfH = 20;

// The filter state and the box are given separately, so a test can start the filter at 100.7 while
// the box centre is the whole number 100.
void Place(ST_TBD_TRACKLET &t, int32_t cls, float x, float vx, float y, float vy, int32_t cx, int32_t cy,
           int32_t hw, int32_t hh)
{
    t.enDetailClass = cls;
    t.iCx = cx;
    t.iCy = cy;
    t.iHalfW = hw;
    t.iHalfH = hh;
    t.iLeft = cx - hw;
    t.iTop = cy - hh;
    t.iRight = cx + hw;
    t.iBottom = cy + hh;
    t.iBodyCx = kBody.cx;
    t.iBodyCy = kBody.cy;
    t.iBodyLeft = kBody.l;
    t.iBodyTop = kBody.t;
    t.iBodyRight = kBody.r;
    t.iBodyBottom = kBody.b;
    t.iBodyHalfW = kBodyHalfW;
    t.iBodyHalfH = kBodyHalfH;
    // Nonzero on purpose, so that the clearing of both fields by the code under test can be seen.
    t.iSotMethod = 7;
    t.bDetOverlapped = 1;
    const float s[4] = {x, vx, y, vy};
    QV_TBD_Kalman4_Init(&t.stKalman, s, 4);
}

void ExpectBoxes(const ST_TBD_TRACKLET &t, const Box &main, const Box &body)
{
    EXPECT_EQ(t.iCx, main.cx);
    EXPECT_EQ(t.iCy, main.cy);
    EXPECT_EQ(t.iLeft, main.l);
    EXPECT_EQ(t.iTop, main.t);
    EXPECT_EQ(t.iRight, main.r);
    EXPECT_EQ(t.iBottom, main.b);
    EXPECT_EQ(t.iBodyCx, body.cx);
    EXPECT_EQ(t.iBodyCy, body.cy);
    EXPECT_EQ(t.iBodyLeft, body.l);
    EXPECT_EQ(t.iBodyTop, body.t);
    EXPECT_EQ(t.iBodyRight, body.r);
    EXPECT_EQ(t.iBodyBottom, body.b);
}

TEST(SotProcess, MovesBoxesWithThePrediction)
{
    enum { MAIN, TEMP };
    struct Geometry {
        // The first four values start the filter; the last four are the box before the move.
        float x, vx, y, vy;
        int32_t cx, cy, hw, hh;
    };
    // inside the frame; predicted centre (101.2, 198.75)
    const Geometry in = {100.7f, 0.5f, 200.0f, -1.25f, 100, 200, 20, 30};
    const Box inMoved = {101, 198, 81, 168, 121, 228};
    // left edge at -15; predicted centre (7, 198.75)
    const Geometry out = {5.0f, 2.0f, 200.0f, -1.25f, 5, 200, 20, 30};
    const Box outMoved = {7, 198, -13, 168, 27, 228};
    struct Case {
        const char *name;
        int list;
        int32_t noDet;
        int32_t cls;
        Geometry g;
        // The centre and the left and top edges are truncated separately from the float
        // prediction; right and bottom then follow by adding the full size. With a predicted
        // centre of 5.5 and half width 20, left is -14.5, cut to -14, and right is -14 + 40 = 26,
        // not 25.
        Box main;
        // The body centre moves by the difference of the whole-number main centres: y from 200 to
        // 198 gives -2. Persons and riders get a body box rebuilt around it, and vehicles keep
        // theirs. Only in the temp list, out of scene and without detections, are the body corners
        // shifted as they are, whatever the class.
        Box body;
        // The frame size sets the scene limits to 0 and size - 1, both exclusive: a right edge of
        // 639 is out at width 640, while 638 is in.
        int32_t w = 640;
        int32_t h = 512;
    };
    const Case cases[] = {
        {"main vehicle keeps its body box", MAIN, 0, QV_TBD_CLASS_CAR, in, inMoved, kBody},
        {"main person rebuilds its body box",
         MAIN,
         0,
         QV_TBD_CLASS_PERSON,
         in,
         inMoved,
         {301, 248, 291, 228, 311, 268}},
        {"main rider out of scene without detections",
         MAIN,
         1,
         QV_TBD_CLASS_RIDER,
         out,
         outMoved,
         {302, 248, 292, 228, 312, 268}},
        {"main vehicle out of scene without detections", MAIN, 1, QV_TBD_CLASS_CAR, out, outMoved, kBody},
        {"main truncates towards zero",
         MAIN,
         0,
         QV_TBD_CLASS_CAR,
         {-3.0f, -0.5f, 200.0f, -1.25f, -2, 200, 20, 30},
         {-3, 198, -23, 168, 17, 228},
         kBody},
        {"main left edge truncated on its own",
         MAIN,
         0,
         QV_TBD_CLASS_CAR,
         {5.0f, 0.5f, 200.0f, -1.25f, 4, 200, 20, 30},
         {5, 198, -14, 168, 26, 228},
         kBody},
        {"temp vehicle out of scene without detections shifts both boxes",
         TEMP,
         1,
         QV_TBD_CLASS_CAR,
         out,
         outMoved,
         {302, 248, 290, 229, 313, 270}},
        {"temp person out of scene without detections shifts its body box",
         TEMP,
         1,
         QV_TBD_CLASS_PERSON,
         out,
         outMoved,
         {302, 248, 290, 229, 313, 270}},
        {"temp vehicle in scene without detections", TEMP, 1, QV_TBD_CLASS_TRUCK, in, inMoved, kBody},
        {"temp rider in scene without detections",
         TEMP,
         1,
         QV_TBD_CLASS_RIDER,
         in,
         inMoved,
         {301, 248, 291, 228, 311, 268}},
        {"temp vehicle out of scene with detections", TEMP, 0, QV_TBD_CLASS_CAR, out, outMoved, kBody},
        {"temp person out of scene with detections",
         TEMP,
         0,
         QV_TBD_CLASS_PERSON,
         out,
         outMoved,
         {302, 248, 292, 228, 312, 268}},
        {"scene test reads the box before the move",
         TEMP,
         1,
         QV_TBD_CLASS_CAR,
         {20.0f, 3.0f, 200.0f, 0.0f, 20, 200, 20, 30},
         {23, 200, 3, 170, 43, 230},
         {303, 250, 291, 231, 314, 272}},
        {"right edge on the last column is out",
         TEMP,
         1,
         QV_TBD_CLASS_CAR,
         {619.0f, -1.0f, 200.0f, 0.0f, 619, 200, 20, 30},
         {618, 200, 598, 170, 638, 230},
         {299, 250, 287, 231, 310, 272}},
        {"right edge before the last column is in",
         TEMP,
         1,
         QV_TBD_CLASS_CAR,
         {618.0f, -1.0f, 200.0f, 0.0f, 618, 200, 20, 30},
         {617, 200, 597, 170, 637, 230},
         kBody},
        {"bottom edge on the last row is out",
         TEMP,
         1,
         QV_TBD_CLASS_CAR,
         {300.0f, 0.0f, 481.0f, -2.0f, 300, 481, 20, 30},
         {300, 479, 280, 449, 320, 509},
         {300, 248, 288, 229, 311, 270}},
        {"scene is the work frame",
         TEMP,
         1,
         QV_TBD_CLASS_CAR,
         {310.0f, 0.0f, 200.0f, -1.25f, 310, 200, 20, 30},
         {310, 198, 290, 168, 330, 228},
         {300, 248, 288, 229, 311, 270},
         320,
         256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkArea wa(c.list == MAIN ? 1 : 0, c.list == TEMP ? 1 : 0, c.w, c.h);
        wa.tbd->bNoDet = c.noDet;
        ST_TBD_TRACKLET &t = c.list == MAIN ? wa.mainStore[0] : wa.tempStore[0];
        Place(t, c.cls, c.g.x, c.g.vx, c.g.y, c.g.vy, c.g.cx, c.g.cy, c.g.hw, c.g.hh);
        // A copy predicted once on its own, so the step must run exactly one prediction on the
        // tracklet's filter.
        ST_TBD_KALMAN4 want = t.stKalman;
        QV_TBD_Kalman4_Predict(&want);

        QV_TBD_SOT_Process(wa.tbd.get());

        ExpectBoxes(t, c.main, c.body);
        EXPECT_TRUE(SameBytes(t.stKalman, want));
        EXPECT_EQ(t.iSotMethod, 0);
        EXPECT_EQ(t.bDetOverlapped, 0);
        // Moving a box must not change its half sizes, for the main box or the body box.
        EXPECT_EQ(t.iHalfW, c.g.hw);
        EXPECT_EQ(t.iHalfH, c.g.hh);
        EXPECT_EQ(t.iBodyHalfW, kBodyHalfW);
        EXPECT_EQ(t.iBodyHalfH, kBodyHalfH);
    }
}

TEST(SotProcess, VisitsEveryHeldTrackletAndNothingBeyond)
{
    for (int32_t noDet : {0, 1}) {
        SCOPED_TRACE(noDet);
        WorkArea wa(2, 3);
        wa.tbd->bNoDet = noDet;
        // The loops run over the whole storage, so the spare slots also hold live-looking
        // tracklets; visiting one would at least clear its nonzero method.
        for (size_t i = 0; i < wa.mainStore.size(); ++i)
            Place(wa.mainStore[i], QV_TBD_CLASS_PERSON, 100.0f + i, 1.0f, 200.0f, 1.0f, 100 + i, 200, 10, 10);
        for (size_t i = 0; i < wa.tempStore.size(); ++i)
            Place(wa.tempStore[i], QV_TBD_CLASS_CAR, 5.0f + i, 1.0f, 200.0f, 1.0f, 5 + i, 200, 10, 10);
        const ST_TBD_TRACKLET mainPast = wa.mainStore.back();
        const ST_TBD_TRACKLET tempPast = wa.tempStore.back();

        QV_TBD_SOT_Process(wa.tbd.get());

        for (uint32_t i = 0; i < 2; ++i) {
            const ST_TBD_TRACKLET &t = wa.mainStore[i];
            EXPECT_EQ(t.iCx, 101 + static_cast<int32_t>(i)) << "main " << i;
            EXPECT_EQ(t.iBodyCx, kBody.cx + 1) << "main " << i;
            EXPECT_EQ(t.iSotMethod, 0);
            EXPECT_EQ(t.bDetOverlapped, 0);
        }
        for (uint32_t i = 0; i < 3; ++i) {
            const ST_TBD_TRACKLET &t = wa.tempStore[i];
            EXPECT_EQ(t.iCx, 6 + static_cast<int32_t>(i)) << "temp " << i;
            // The temp vehicles have left edges at -5 to -3, out of scene, so their body boxes
            // move only when there are no detections.
            EXPECT_EQ(t.iBodyCx, noDet != 0 ? kBody.cx + 1 : kBody.cx) << "temp " << i;
            EXPECT_EQ(t.iSotMethod, 0);
            EXPECT_EQ(t.bDetOverlapped, 0);
        }
        EXPECT_EQ(0, std::memcmp(&wa.mainStore.back(), &mainPast, sizeof mainPast));
        EXPECT_EQ(0, std::memcmp(&wa.tempStore.back(), &tempPast, sizeof tempPast));
    }
}

TEST(SotProcess, EmptyOrMissingListsAreHarmless)
{
    WorkArea wa(0, 0);
    QV_TBD_SOT_Process(wa.tbd.get());
    QV_TBD_SOT_Initialize(wa.tbd.get());
    // A null data pointer with a count of 3 must be caught by the pointer check, not by the count.
    // These calls have no result to compare; the test passes if they return.
    wa.trk->TrackletList.pstData = nullptr;
    wa.trk->TrackletList.stArray.u32Count = 3;
    QV_TBD_SOT_Process(wa.tbd.get());
    wa.tbd->pstTracker = nullptr;
    QV_TBD_SOT_Process(wa.tbd.get());
    QV_TBD_SOT_Process(nullptr);
    QV_TBD_SOT_Initialize(nullptr);
}

// ---- single-object hooks ----

TEST(SotHooks, InitializeClearsMethodAndOverlapOnly)
{
    WorkArea wa(1, 1);
    // The velocities are nonzero, so a prediction run by mistake would change the filter and box
    // and fail the byte comparison.
    Place(wa.mainStore[0], QV_TBD_CLASS_PERSON, 100.0f, 3.0f, 200.0f, 3.0f, 100, 200, 10, 10);
    Place(wa.tempStore[0], QV_TBD_CLASS_CAR, 300.0f, 3.0f, 200.0f, 3.0f, 300, 200, 10, 10);
    // The slot past the temp list, which must stay as it is; its type also gives the size for the
    // comparisons.
    const ST_TBD_TRACKLET past = wa.tempStore[1];
    std::vector<ST_TBD_TRACKLET> want = {wa.mainStore[0], wa.tempStore[0]};
    for (ST_TBD_TRACKLET &t : want) {
        t.iSotMethod = 0;
        t.bDetOverlapped = 0;
    }
    QV_TBD_SOT_Initialize(wa.tbd.get());
    EXPECT_EQ(0, std::memcmp(&wa.mainStore[0], &want[0], sizeof past));
    EXPECT_EQ(0, std::memcmp(&wa.tempStore[0], &want[1], sizeof past));
    EXPECT_EQ(0, std::memcmp(&wa.tempStore[1], &past, sizeof past));
}

TEST(SotHooks, MethodResetsAndCreateChangesNothing)
{
    WorkArea wa(0, 0);
    auto t = std::make_unique<ST_TBD_TRACKLET>();
    Place(*t, QV_TBD_CLASS_CAR, 100.0f, 0.0f, 100.0f, 0.0f, 100, 100, 10, 10);
    using Hook = void (*)(ST_TBDHANDLE *, ST_TBD_TRACKLET *);
    // Both hooks share one signature and one effect: they set the method to 0 and leave the rest
    // alone, including the overlap flag that Place sets to 1.
    for (Hook hook : {Hook{QV_TBD_Set_SOT_Method}, Hook{QV_SOT_ReInitializeByDet}}) {
        t->iSotMethod = 5;
        ST_TBD_TRACKLET want = *t;
        want.iSotMethod = 0;
        hook(wa.tbd.get(), t.get());
        EXPECT_EQ(0, std::memcmp(t.get(), &want, sizeof want));
        // A null tracklet must be accepted without a crash.
        hook(wa.tbd.get(), nullptr);
    }
    // A nonzero method again, so that a reset by the create hook, which is expected to change
    // nothing, would be seen.
    t->iSotMethod = 5;
    const ST_TBD_TRACKLET before = *t;
    auto det = std::make_unique<ST_TBD_DETRECT>();
    QV_SOT_CreateHandle(t.get(), det.get(), wa.tbd.get());
    EXPECT_EQ(0, std::memcmp(t.get(), &before, sizeof before));
}

} // namespace
