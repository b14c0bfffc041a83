// Optimal assignment of an integer cost matrix (Kuhn-Munkres, O(n^3) with
// row decrements, column increments and slacks), for a capacity N. The
// general solver and the tracker's solver are two faces of this one solver;
// each face logs the failures that the solver reports from its own file.
#pragma once

#include <cstdint>

#include "qv_ivs_log.h"

namespace qv {

template <int32_t N>
struct HungarianRecord {
    int32_t iRows;                 // n = max(rows, cols) after init
    int32_t iCols;                 // also n
    int32_t aiCostMatrix[N][N];    // working costs; reduced costs after a solve
    int32_t aiAssignMatrix[N][N];  // 1 at every assigned cell
    int32_t aiColMate[N];          // per row: its column, -1 while unmatched
    int32_t aiRowMate[N];          // per column: its row, -1 while unmatched
    int32_t aiParentRow[N];        // per column: the row the search reached it from
    int32_t aiUnchosenRow[N];      // rows of the current search forest
    int32_t piRowDec[N];           // per row: dual value
    int32_t piColInc[N];           // per column: dual value
    int32_t aiSlack[N];            // per column: least reduced cost from the forest
    int32_t aiSlackRow[N];         // per column: the row that gave it
};

constexpr int32_t kHungarianInf = 0x7FFFFFFF;

enum class HungarianFault {
    None,
    Size,         // a: rows, b: cols (the request, or the record's own sizes)
    Feasibility,  // a: k, b: l, c: the cell, d: piRowDec[k] - piColInc[l]
    Unassigned,   // a: l
    Tightness,    // a: l, b: k, c: the cell, d: piRowDec[k], e: piColInc[l]
    DualCount,    // a: columns with an increment, b: rows
};

struct HungarianReport {
    HungarianFault fault;
    int32_t a, b, c, d, e;
};

inline HungarianReport hungarian_fault(HungarianFault f, int32_t a = 0, int32_t b = 0, int32_t c = 0,
                                       int32_t d = 0, int32_t e = 0)
{
    HungarianReport r = {f, a, b, c, d, e};
    return r;
}

// Prepares the square problem of size max(rows, cols); cost has row stride N.
// Mode 1 maximises the total, any other mode minimises it. A request outside
// the capacity is refused and the record is left as it was.
template <int32_t N>
HungarianReport hungarian_init(HungarianRecord<N> *h, const int32_t *cost, int32_t rows, int32_t cols,
                               int32_t mode)
{
    if (rows < 0 || cols < 0 || rows > N || cols > N)
        return hungarian_fault(HungarianFault::Size, rows, cols);
    const int32_t n = rows > cols ? rows : cols;
    h->iRows = n;
    h->iCols = n;
    if (n < 1)
        return hungarian_fault(HungarianFault::None);
    int32_t maxCost = 0;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            int32_t value = (i < rows && j < cols) ? cost[i * N + j] : 0;
            h->aiCostMatrix[i][j] = value;
            h->aiAssignMatrix[i][j] = 0;
            if (value > maxCost)
                maxCost = value;
        }
    }
    if (mode == 1) {
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j)
                h->aiCostMatrix[i][j] = maxCost - h->aiCostMatrix[i][j];
        }
    }
    return hungarian_fault(HungarianFault::None);
}

template <int32_t N>
HungarianReport hungarian_solve(HungarianRecord<N> *h)
{
    const int32_t m = h->iRows;
    const int32_t n = h->iCols;
    // Init leaves a square problem within the capacity; anything else is a
    // corrupted record, on which the search would not end.
    if (m < 0 || m > N || n != m)
        return hungarian_fault(HungarianFault::Size, m, n);
    int32_t(*cost)[N] = h->aiCostMatrix;
    int32_t *colMate = h->aiColMate;
    int32_t *rowMate = h->aiRowMate;
    int32_t *parentRow = h->aiParentRow;
    int32_t *unchosenRow = h->aiUnchosenRow;
    int32_t *rowDec = h->piRowDec;
    int32_t *colInc = h->piColInc;
    int32_t *slack = h->aiSlack;
    int32_t *slackRow = h->aiSlackRow;

    for (int32_t k = 0; k < m; ++k) {
        colMate[k] = 0;
        unchosenRow[k] = 0;
        rowDec[k] = 0;
        slackRow[k] = 0;
        for (int32_t l = 0; l < n; ++l)
            h->aiAssignMatrix[k][l] = 0;
    }
    for (int32_t l = 0; l < n; ++l) {
        rowMate[l] = 0;
        parentRow[l] = 0;
        colInc[l] = 0;
        slack[l] = 0;
    }

    // Column reduction.
    for (int32_t l = 0; l < n; ++l) {
        int32_t s = cost[0][l];
        for (int32_t k = 1; k < m; ++k) {
            if (cost[k][l] < s)
                s = cost[k][l];
        }
        if (s != 0) {
            for (int32_t k = 0; k < m; ++k)
                cost[k][l] -= s;
        }
    }

    // Initial matching: each row takes the lowest free column among its minima.
    int32_t t = 0;
    for (int32_t l = 0; l < n; ++l) {
        rowMate[l] = -1;
        parentRow[l] = -1;
        colInc[l] = 0;
        slack[l] = kHungarianInf;
    }
    for (int32_t k = 0; k < m; ++k) {
        int32_t s = cost[k][0];
        for (int32_t l = 1; l < n; ++l) {
            if (cost[k][l] < s)
                s = cost[k][l];
        }
        rowDec[k] = s;
        int32_t found = -1;
        for (int32_t l = 0; l < n; ++l) {
            if (cost[k][l] == s && rowMate[l] < 0) {
                found = l;
                break;
            }
        }
        if (found >= 0) {
            colMate[k] = found;
            rowMate[found] = k;
        } else {
            colMate[k] = -1;
            unchosenRow[t++] = k;
        }
    }

    if (t > 0) {
        int32_t unmatched = t;
        for (;;) {
            // One stage: grow the search forest until an augmenting path appears.
            int32_t q = 0;
            int32_t k = 0;
            int32_t l = 0;
            bool breakthrough = false;
            while (!breakthrough) {
                while (q < t && !breakthrough) {
                    k = unchosenRow[q];
                    const int32_t s = rowDec[k];
                    for (int32_t c = 0; c < n; ++c) {
                        if (slack[c] == 0)
                            continue;
                        const int32_t del = cost[k][c] - s + colInc[c];
                        if (del >= slack[c])
                            continue;
                        if (del == 0) {
                            if (rowMate[c] < 0) {
                                l = c;
                                breakthrough = true;
                                break;
                            }
                            slack[c] = 0;
                            parentRow[c] = k;
                            unchosenRow[t++] = rowMate[c];
                        } else {
                            slack[c] = del;
                            slackRow[c] = k;
                        }
                    }
                    if (!breakthrough)
                        ++q;
                }
                if (breakthrough)
                    break;

                // Introduce a new zero.
                int32_t s = kHungarianInf;
                for (int32_t c = 0; c < n; ++c) {
                    if (slack[c] != 0 && slack[c] < s)
                        s = slack[c];
                }
                for (int32_t r = 0; r < t; ++r)
                    rowDec[unchosenRow[r]] += s;
                for (int32_t c = 0; c < n; ++c) {
                    if (slack[c] == 0) {
                        colInc[c] += s;
                        continue;
                    }
                    slack[c] -= s;
                    if (slack[c] != 0)
                        continue;
                    k = slackRow[c];
                    if (rowMate[c] < 0) {
                        for (int32_t d = c + 1; d < n; ++d) {
                            if (slack[d] == 0)
                                colInc[d] += s;
                        }
                        l = c;
                        breakthrough = true;
                        break;
                    }
                    parentRow[c] = k;
                    unchosenRow[t++] = rowMate[c];
                }
            }

            // Flip the alternating path that ends at (k, l).
            for (;;) {
                const int32_t j = colMate[k];
                colMate[k] = l;
                rowMate[l] = k;
                if (j < 0)
                    break;
                k = parentRow[j];
                l = j;
            }
            if (--unmatched == 0)
                break;

            // Next stage.
            t = 0;
            for (int32_t c = 0; c < n; ++c) {
                parentRow[c] = -1;
                slack[c] = kHungarianInf;
            }
            for (int32_t r = 0; r < m; ++r) {
                if (colMate[r] < 0)
                    unchosenRow[t++] = r;
            }
        }
    }

    // Self-check of the dual solution.
    for (int32_t k = 0; k < m; ++k) {
        for (int32_t l = 0; l < n; ++l) {
            if (cost[k][l] < rowDec[k] - colInc[l])
                return hungarian_fault(HungarianFault::Feasibility, k, l, cost[k][l], rowDec[k] - colInc[l]);
        }
    }
    for (int32_t k = 0; k < m; ++k) {
        const int32_t l = colMate[k];
        if (l < 0)
            return hungarian_fault(HungarianFault::Unassigned, l);
        if (cost[k][l] != rowDec[k] - colInc[l])
            return hungarian_fault(HungarianFault::Tightness, l, k, cost[k][l], rowDec[k], colInc[l]);
    }
    int32_t incremented = 0;
    for (int32_t l = 0; l < n; ++l) {
        if (colInc[l] != 0)
            ++incremented;
    }
    if (incremented > m)
        return hungarian_fault(HungarianFault::DualCount, incremented, m);

    for (int32_t k = 0; k < m; ++k) {
        h->aiAssignMatrix[k][colMate[k]] = 1;
        for (int32_t l = 0; l < n; ++l)
            cost[k][l] = cost[k][l] - rowDec[k] + colInc[l];
    }
    return hungarian_fault(HungarianFault::None);
}

} // namespace qv

// Logs a solver fault at ERR; expanded inside each face's own function, so the
// line carries that face's file and function.
#define QV_HUNGARIAN_LOG_FAULT(rep, capacity)                                                                \
    do {                                                                                                     \
        const qv::HungarianReport &qvRep_ = (rep);                                                           \
        switch (qvRep_.fault) {                                                                              \
        case qv::HungarianFault::Size:                                                                       \
            QV_LOGE("assignment of %d x %d beyond capacity %d", qvRep_.a, qvRep_.b, (capacity));             \
            break;                                                                                           \
        case qv::HungarianFault::Feasibility:                                                                \
            QV_LOGE("MOTERR:QV_Hungarian_Solve fail! k = %d, l = %d, pHandle->aiCostMatrix[k][l] = %d, "     \
                    "piRowDec[k]-piColInc[l] = %d",                                                          \
                    qvRep_.a, qvRep_.b, qvRep_.c, qvRep_.d);                                                 \
            break;                                                                                           \
        case qv::HungarianFault::Unassigned:                                                                 \
            QV_LOGE("MOTERR: QV_Hungarian_Solve fail! l = %d", qvRep_.a);                                    \
            break;                                                                                           \
        case qv::HungarianFault::Tightness:                                                                  \
            QV_LOGE("MOTERR: QV_Hungarian_Solve fail! l = %d, k = %d, aiCostMatrix = %d, piRowDec[k] = %d, " \
                    "piColInc[l] = %d",                                                                      \
                    qvRep_.a, qvRep_.b, qvRep_.c, qvRep_.d, qvRep_.e);                                       \
            break;                                                                                           \
        case qv::HungarianFault::DualCount:                                                                  \
            QV_LOGE("MOTERR: QV_Hungarian_Solve fail! k = %d, iRows = %d", qvRep_.a, qvRep_.b);              \
            break;                                                                                           \
        case qv::HungarianFault::None:                                                                       \
            break;                                                                                           \
        }                                                                                                    \
    } while (0)
