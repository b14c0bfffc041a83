// Assignment solver on random scores in the maximising mode, as the matching
// and the tracker's association call it.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "qv_ivs_hungarian.h"
#include "qv_tbd_hungarian.h"

namespace {

// Returns a square stride x stride matrix filled only in its top-left rows x cols corner, the rest
// staying 0. Cell (i, j) lies at i * stride + j, so rows and cols must not exceed stride.
std::vector<int32_t> random_costs(int32_t stride, int32_t rows, int32_t cols, uint32_t range, uint32_t seed)
{
    // A fixed seed gives the same matrix in every run, so timings stay comparable between builds.
    std::mt19937 rng(seed);
    std::vector<int32_t> cost(static_cast<size_t>(stride) * stride, 0);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            cost[static_cast<size_t>(i) * stride + j] = static_cast<int32_t>(rng() % range);
    return cost;
}

void BM_GeneralSolver(benchmark::State &state)
{
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t cols = static_cast<int32_t>(state.range(1));
    const uint32_t range = static_cast<uint32_t>(state.range(2));
    std::unique_ptr<ST_IVS_HUNGARIAN> h(new ST_IVS_HUNGARIAN());
    std::vector<int32_t> cost = random_costs(QV_IVS_HUNGARIAN_MAX, rows, cols, range, 1);
    for (auto _ : state) {
        // Init sits inside the timed loop, so the reported time is setup plus solve; the matrix is
        // drawn once, outside it.
        QV_IVS_HungarianInit(h.get(), cost.data(), rows, cols, 1);
        benchmark::DoNotOptimize(QV_IVS_HungarianSolve(h.get()));
    }
}

void BM_TrackerSolver(benchmark::State &state)
{
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t cols = static_cast<int32_t>(state.range(1));
    const uint32_t range = static_cast<uint32_t>(state.range(2));
    std::unique_ptr<ST_TBD_HUNGARIAN> h(new ST_TBD_HUNGARIAN());
    std::vector<int32_t> cost = random_costs(QV_TBD_HUNGARIAN_MAX, rows, cols, range, 2);
    for (auto _ : state) {
        QV_Hungarian_Init(h.get(), cost.data(), rows, cols, 1);
        benchmark::DoNotOptimize(QV_Hungarian_Solve(h.get()));
    }
}

} // namespace

// Scores scaled by 1024, and a wide range with few ties.
BENCHMARK(BM_GeneralSolver)->Args({30, 40, 1025})->Args({40, 30, 1025})->Args({30, 40, 1 << 20})
    ->Unit(benchmark::kMicrosecond);
// 100 x 100 cells over 1025 values leave about ten cells per value, hence many ties; over 1 << 20
// values most cells differ.
BENCHMARK(BM_TrackerSolver)->Args({30, 40, 1025})->Args({100, 100, 1025})->Args({100, 100, 1 << 20})
    ->Unit(benchmark::kMicrosecond);
