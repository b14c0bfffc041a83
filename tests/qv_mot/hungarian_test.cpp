// Both faces of the assignment solver: the general one (capacity 80) and the
// tracker's (capacity 100).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "qv_ivs_hungarian.h"
#include "qv_tbd_hungarian.h"

using qvtest::LogCapture;

namespace {

// Gives the typed tests one set of static names over the general solver, matching TrackerFace
// member for member, so each test body compiles unchanged for both records.
struct GeneralFace {
    using Record = ST_IVS_HUNGARIAN;
    static constexpr int32_t N = QV_IVS_HUNGARIAN_MAX;
    // Results are widened to int64_t because one face fails with -1 and the other with 0x8020007;
    // a signed 64-bit type holds both exactly.
    static constexpr int64_t kFail = -1;
    static constexpr const char *kFile = "qv_ivs_hungarian.cpp";
    static int64_t init(Record *h, const int32_t *c, int32_t r, int32_t k, int32_t mode)
    {
        return QV_IVS_HungarianInit(h, c, r, k, mode);
    }
    static int64_t solve(Record *h) { return QV_IVS_HungarianSolve(h); }
};

struct TrackerFace {
    using Record = ST_TBD_HUNGARIAN;
    static constexpr int32_t N = QV_TBD_HUNGARIAN_MAX;
    static constexpr int64_t kFail = 0x8020007;
    static constexpr const char *kFile = "qv_tbd_hungarian.cpp";
    static int64_t init(Record *h, const int32_t *c, int32_t r, int32_t k, int32_t mode)
    {
        return QV_Hungarian_Init(h, c, r, k, mode);
    }
    static int64_t solve(Record *h) { return QV_Hungarian_Solve(h); }
};

using Matrix = std::vector<std::vector<int32_t>>;
using Pairs = std::vector<std::pair<int, int>>;

// gtest builds a new fixture for each test, so rec starts value-initialised there, but repeated
// solve() calls within a test share it and must cope with what the previous problem left behind.
template <typename Face>
class Hungarian : public ::testing::Test {
protected:
    // The records are large; keep them off the stack.
    std::unique_ptr<typename Face::Record> rec{new typename Face::Record()};

    // Solves m with the caller's stride; returns the pairs inside rows x cols.
    Pairs solve(const Matrix &m, int32_t mode, int64_t *code = nullptr)
    {
        const int32_t rows = static_cast<int32_t>(m.size());
        // An empty matrix has no m[0], so the column count is read only when a row exists.
        const int32_t cols = rows > 0 ? static_cast<int32_t>(m[0].size()) : 0;
        // Rows are Face::N apart whatever the problem size: cell (1, 0) sits at index 80 or 100.
        // The filler -999 marks cells outside the problem, so an Init that used them as costs, or
        // assumed a packed stride, would upset the expected assignment.
        std::vector<int32_t> cost(static_cast<size_t>(Face::N) * Face::N, -999);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                cost[static_cast<size_t>(i) * Face::N + j] = m[i][j];
        EXPECT_EQ(Face::init(rec.get(), cost.data(), rows, cols, mode), 0);
        int64_t ret = Face::solve(rec.get());
        // A caller that passes code judges the result itself; otherwise a nonzero result fails the
        // test here.
        if (code != nullptr)
            *code = ret;
        else
            EXPECT_EQ(ret, 0);
        Pairs pairs;
        // The scan stops at the caller's sizes, so cells assigned to padding are dropped. Pairs
        // come out in row order, which is why the expected lists are written sorted by row.
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                if (rec->aiAssignMatrix[i][j] == 1)
                    pairs.emplace_back(i, j);
        return pairs;
    }

    // Every row and column of the padded square is assigned exactly once.
    void expect_permutation()
    {
        // After Init iRows is the side of the padded square, not the caller's row count: a 2 x 3
        // problem is checked here as 3 x 3.
        const int32_t n = rec->iRows;
        std::vector<int> colCount(static_cast<size_t>(n), 0);
        for (int32_t i = 0; i < n; ++i) {
            int rowCount = 0;
            for (int32_t j = 0; j < n; ++j) {
                rowCount += rec->aiAssignMatrix[i][j];
                colCount[static_cast<size_t>(j)] += rec->aiAssignMatrix[i][j];
            }
            EXPECT_EQ(rowCount, 1) << "row " << i;
        }
        for (int32_t j = 0; j < n; ++j)
            EXPECT_EQ(colCount[static_cast<size_t>(j)], 1) << "column " << j;
    }
};

using Faces = ::testing::Types<GeneralFace, TrackerFace>;
// Has to precede the TYPED_TEST definitions, each of which is then instantiated once per face.
TYPED_TEST_SUITE(Hungarian, Faces);

// Sums the caller's original costs, since aiCostMatrix holds reduced costs once the solver has
// run.
int64_t total(const Matrix &m, const Pairs &p)
{
    int64_t t = 0;
    for (const auto &ij : p)
        t += m[static_cast<size_t>(ij.first)][static_cast<size_t>(ij.second)];
    return t;
}

// Best total over every one-to-one assignment of the smaller side into the
// larger one, by exhaustive search.
void search(const Matrix &m, bool transposed, size_t a, std::vector<bool> &used, int64_t sum, bool maximise,
            int64_t *best, bool *any)
{
    // Recursion depth a walks the smaller side and each level tries the free indexes of the larger
    // one. An 8 x 8 problem has 8! = 40320 complete assignments, which keeps the search
    // affordable.
    const size_t small = transposed ? m[0].size() : m.size();
    const size_t large = transposed ? m.size() : m[0].size();
    if (a == small) {
        // The any flag lets the first complete assignment replace the initial best of 0; without
        // it, minimising positive costs would report 0.
        if (!*any || (maximise ? sum > *best : sum < *best))
            *best = sum;
        *any = true;
        return;
    }
    for (size_t b = 0; b < large; ++b) {
        if (used[b])
            continue;
        used[b] = true;
        const int32_t v = transposed ? m[b][a] : m[a][b];
        search(m, transposed, a + 1, used, sum + v, maximise, best, any);
        // Releases the index for the next branch; the running sum needs no undo because it is
        // passed by value.
        used[b] = false;
    }
}

// Needs at least one row, as it reads m[0]. A 3 x 2 matrix is searched transposed, so two columns
// each choose among three rows; a square one is not transposed.
int64_t exhaustive_best(const Matrix &m, bool maximise)
{
    const bool transposed = m.size() > m[0].size();
    std::vector<bool> used(transposed ? m.size() : m[0].size(), false);
    int64_t best = 0;
    bool any = false;
    search(m, transposed, 0, used, 0, maximise, &best, &any);
    return best;
}

TYPED_TEST(Hungarian, EmptyProblem)
{
    EXPECT_TRUE(this->solve(Matrix{}, 1).empty());
    // One element is enough, as a 0 x 0 problem has no cost to read.
    int32_t dummy = 0;
    EXPECT_EQ(TypeParam::init(this->rec.get(), &dummy, 0, 0, 1), 0);
    EXPECT_EQ(this->rec->iRows, 0);
    EXPECT_EQ(this->rec->iCols, 0);
    EXPECT_EQ(TypeParam::solve(this->rec.get()), 0);
}

// Compares exact pairs, not just totals, so the tie-breaking order is fixed as well. In the 3 x 3
// case the choice costs 1 + 2 + 2 = 5; in the search stage case both rows want column 0, and 2 + 1
// beats 1 + 3, so row 0 gives way.
TYPED_TEST(Hungarian, SmallCases)
{
    struct Case {
        const char *what;
        Matrix m;
        int32_t mode;
        Pairs expect;
    } cases[] = {
        {"maximise diagonal", {{1024, 0}, {0, 1024}}, 1, {{0, 0}, {1, 1}}},
        {"maximise anti-diagonal", {{0, 1024}, {1024, 0}}, 1, {{0, 1}, {1, 0}}},
        {"all equal: lowest free column first", {{5, 5}, {5, 5}}, 1, {{0, 0}, {1, 1}}},
        {"minimise 3 x 3", {{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}, 0, {{0, 1}, {1, 0}, {2, 2}}},
        {"any other mode minimises", {{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}, 7, {{0, 1}, {1, 0}, {2, 2}}},
        {"search stage", {{1, 2}, {1, 3}}, 0, {{0, 1}, {1, 0}}},
        // Rows 0 and 1 reach columns 1 and 2 with the same slack: the first row
        // keeps it, so the path ends at (1, 2).
        {"first row keeps a tied slack", {{0, 1, 1}, {0, 1, 1}, {1, 0, 0}}, 0, {{0, 0}, {1, 2}, {2, 1}}},
        {"2 x 3 maximise", {{3, 9, 1}, {8, 7, 2}}, 1, {{0, 1}, {1, 0}}},
        {"3 x 2 maximise", {{3, 9}, {8, 7}, {1, 2}}, 1, {{0, 1}, {1, 0}}},
        {"one cell", {{42}}, 1, {{0, 0}}},
    };
    // The cases share one record and shrink from 3 x 3 to 2 x 2 along the way, so leftovers of a
    // larger problem would show up.
    for (const Case &c : cases) {
        EXPECT_EQ(this->solve(c.m, c.mode), c.expect) << c.what;
        this->expect_permutation();
    }
}

TYPED_TEST(Hungarian, PaddingAndReducedCosts)
{
    // The best total is 400 + 250 = 650. Row 2 exists only as padding and receives column 2.
    const Matrix m = {{10, 400, 30}, {250, 20, 70}};
    Pairs p = this->solve(m, 1);
    EXPECT_EQ(p, (Pairs{{0, 1}, {1, 0}}));
    EXPECT_EQ(this->rec->iRows, 3);
    EXPECT_EQ(this->rec->iCols, 3);
    this->expect_permutation();
    EXPECT_EQ(this->rec->aiAssignMatrix[2][2], 1) << "the padded row takes the column left";
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            // Nonnegative reduced costs that are zero on the assigned cells prove the optimum: a
            // complete assignment costs a fixed amount plus its reduced costs, so none can beat
            // one whose reduced costs are all zero.
            EXPECT_GE(this->rec->aiCostMatrix[i][j], 0);
            if (this->rec->aiAssignMatrix[i][j] == 1) {
                EXPECT_EQ(this->rec->aiCostMatrix[i][j], 0) << i << "," << j;
            }
        }
    }
}

// With nothing to choose between cells, row k must take column k for both modes and for each shape
// up to 8 x 8; rows or columns past the shorter side go to padding.
TYPED_TEST(Hungarian, AllEqualGivesTheDiagonal)
{
    for (int32_t rows = 1; rows <= 8; ++rows)
        for (int32_t cols = 1; cols <= 8; ++cols)
            for (int32_t mode : {0, 1}) {
                Matrix m(static_cast<size_t>(rows), std::vector<int32_t>(static_cast<size_t>(cols), 512));
                Pairs expect;
                for (int32_t k = 0; k < (rows < cols ? rows : cols); ++k)
                    expect.emplace_back(k, k);
                EXPECT_EQ(this->solve(m, mode), expect) << rows << " x " << cols << " mode " << mode;
            }
}

TYPED_TEST(Hungarian, MatchesExhaustiveSearch)
{
    std::mt19937 rng(12345);
    // The drawn costs run from 0 to range - 1, so a range of 3 gives many ties and 100000 gives
    // few.
    const int32_t ranges[] = {3, 1025, 100000};
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t rows = 1 + static_cast<int32_t>(rng() % 8);
        const int32_t cols = 1 + static_cast<int32_t>(rng() % 8);
        const int32_t range = ranges[trial % 3];
        // Dividing by 3 first pairs each range with both modes over six trials: trial 1 minimises
        // and trial 4 maximises with range 1025.
        const int32_t mode = (trial / 3) % 2;
        Matrix m(static_cast<size_t>(rows), std::vector<int32_t>(static_cast<size_t>(cols)));
        for (auto &row : m)
            for (auto &v : row)
                v = static_cast<int32_t>(rng() % static_cast<uint32_t>(range));
        Pairs p = this->solve(m, mode);
        this->expect_permutation();
        // The shorter side must be fully used, so padding may not displace a real cell. A wrong
        // count stops the test, since the totals would no longer be comparable.
        ASSERT_EQ(p.size(), static_cast<size_t>(rows < cols ? rows : cols)) << "trial " << trial;
        std::vector<bool> rowSeen(static_cast<size_t>(rows)), colSeen(static_cast<size_t>(cols));
        for (const auto &ij : p) {
            EXPECT_FALSE(rowSeen[static_cast<size_t>(ij.first)]);
            EXPECT_FALSE(colSeen[static_cast<size_t>(ij.second)]);
            rowSeen[static_cast<size_t>(ij.first)] = colSeen[static_cast<size_t>(ij.second)] = true;
        }
        // Only totals are compared, because tied costs can allow several best assignments.
        EXPECT_EQ(total(m, p), exhaustive_best(m, mode == 1))
            << "trial " << trial << ": " << rows << " x " << cols << " mode " << mode;
    }
}

TYPED_TEST(Hungarian, RefusesBeyondCapacityWithoutTouchingTheRecord)
{
    LogCapture cap(1);
    std::vector<int32_t> cost(static_cast<size_t>(TypeParam::N) * TypeParam::N, 1);
    // A nonzero pattern makes a stray write of zeros visible in the byte comparison below.
    std::memset(this->rec.get(), 0x5A, sizeof(typename TypeParam::Record));
    std::unique_ptr<typename TypeParam::Record> before(new typename TypeParam::Record(*this->rec));
    const int32_t n = TypeParam::N;
    // Rows and columns are each tried one above the capacity and at -1, with the other side valid,
    // so both arguments need their own check. The first pair supplies the message text examined
    // below.
    const std::pair<int32_t, int32_t> sizes[] = {{n + 1, 1}, {1, n + 1}, {-1, 3}, {3, -1}};
    for (const auto &s : sizes)
        EXPECT_EQ(TypeParam::init(this->rec.get(), cost.data(), s.first, s.second, 1), TypeParam::kFail);
    EXPECT_EQ(std::memcmp(this->rec.get(), before.get(), sizeof(typename TypeParam::Record)), 0);
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("assignment of " + std::to_string(n + 1) + " x 1 beyond capacity " +
                            std::to_string(n)),
              std::string::npos);
    EXPECT_NE(lines[0].find(TypeParam::kFile), std::string::npos) << "logged from the face's own file";

    // The full capacity is accepted.
    for (int32_t i = 0; i < n; ++i)
        cost[static_cast<size_t>(i) * n + (n - 1 - i)] = 1000;
    // The record still holds the 0x5A pattern, so Init must set up all that Solve relies on. With
    // 1000 on the anti-diagonal and 1 elsewhere, the maximum is unique.
    EXPECT_EQ(TypeParam::init(this->rec.get(), cost.data(), n, n, 1), 0);
    EXPECT_EQ(TypeParam::solve(this->rec.get()), 0);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(this->rec->aiAssignMatrix[i][n - 1 - i], 1) << i;
}

TYPED_TEST(Hungarian, CorruptedRecordIsRefused)
{
    LogCapture cap(1);
    int32_t cost[1] = {0};
    EXPECT_EQ(TypeParam::init(this->rec.get(), cost, 0, 0, 0), 0);
    // The first damage leaves a record that is not square; the second is square but one beyond the
    // capacity, so the two refusals cover different checks.
    this->rec->iRows = 3;
    this->rec->iCols = 2;
    EXPECT_EQ(TypeParam::solve(this->rec.get()), TypeParam::kFail);
    this->rec->iRows = this->rec->iCols = TypeParam::N + 1;
    EXPECT_EQ(TypeParam::solve(this->rec.get()), TypeParam::kFail);
    EXPECT_EQ(LogCapture::count(TypeParam::kFile), 2u);
}

TEST(HungarianFaces, SameAssignmentInBoth)
{
    std::unique_ptr<ST_IVS_HUNGARIAN> g(new ST_IVS_HUNGARIAN());
    std::unique_ptr<ST_TBD_HUNGARIAN> t(new ST_TBD_HUNGARIAN());
    std::mt19937 rng(777);
    // The sizes follow the strides used below: 80 for the general record and 100 for the
    // tracker's.
    std::vector<int32_t> cg(80 * 80), ct(100 * 100);
    for (int trial = 0; trial < 50; ++trial) {
        const int32_t rows = 1 + static_cast<int32_t>(rng() % 40);
        const int32_t cols = 1 + static_cast<int32_t>(rng() % 40);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) {
                // Odd trials draw only 0 to 3. Such costs tie often, so equal cells in both
                // records mean that both faces break ties alike.
                int32_t v = static_cast<int32_t>(rng() % (trial % 2 ? 4u : 1025u));
                cg[static_cast<size_t>(i) * 80 + j] = v;
                ct[static_cast<size_t>(i) * 100 + j] = v;
            }
        ASSERT_EQ(QV_IVS_HungarianInit(g.get(), cg.data(), rows, cols, 1), 0);
        ASSERT_EQ(QV_Hungarian_Init(t.get(), ct.data(), rows, cols, 1), 0u);
        ASSERT_EQ(QV_IVS_HungarianSolve(g.get()), 0);
        ASSERT_EQ(QV_Hungarian_Solve(t.get()), 0u);
        // Compares the whole padded square, including the cells of padding rows or columns.
        const int32_t n = rows > cols ? rows : cols;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                ASSERT_EQ(g->aiAssignMatrix[i][j], t->aiAssignMatrix[i][j]) << trial << ": " << i << "," << j;
                ASSERT_EQ(g->aiCostMatrix[i][j], t->aiCostMatrix[i][j]);
            }
    }
}

// The self-check cannot fail on costs within the contract; its four lines are
// checked here as each face writes them.
TEST(HungarianFaces, SelfCheckMessages)
{
    struct Case {
        qv::HungarianReport rep;
        // The first text has no space after "MOTERR:" while the others do; the comparison is
        // exact, so the difference has to stay.
        const char *text;
    } cases[] = {
        {qv::hungarian_fault(qv::HungarianFault::Feasibility, 1, 2, -3, 4),
         "MOTERR:QV_Hungarian_Solve fail! k = 1, l = 2, pHandle->aiCostMatrix[k][l] = -3, piRowDec[k]-piColInc[l] = 4"},
        {qv::hungarian_fault(qv::HungarianFault::Unassigned, -1), "MOTERR: QV_Hungarian_Solve fail! l = -1"},
        {qv::hungarian_fault(qv::HungarianFault::Tightness, 5, 6, 7, 8, 9),
         "MOTERR: QV_Hungarian_Solve fail! l = 5, k = 6, aiCostMatrix = 7, piRowDec[k] = 8, piColInc[l] = 9"},
        {qv::hungarian_fault(qv::HungarianFault::DualCount, 11, 10), "MOTERR: QV_Hungarian_Solve fail! k = 11, iRows = 10"},
    };
    for (const Case &c : cases) {
        LogCapture cap(1);
        QV_HUNGARIAN_LOG_FAULT(c.rep, 80);
        auto lines = LogCapture::all();
        ASSERT_EQ(lines.size(), 1u);
        const std::string text = c.text;
        // Only the tail is compared, as the captured line may carry a prefix; a trailing newline
        // would shift the tail and fail.
        EXPECT_EQ(lines[0].substr(lines[0].size() - text.size()), text) << "exact text, no newline";
    }
}

} // namespace
