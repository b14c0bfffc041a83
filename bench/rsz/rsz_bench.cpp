// Scaling a 1920 x 1080 YUV420SP frame to the detector input sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "qv_ivs_common.h"
#include "qv_ivs_memory.h"
#include "qv_opx_alg.h"

namespace {

// Times QV_RSZ_Resize from a 1920 x 1080 frame to each of two output sizes. A Frame owns one media
// buffer for its whole life; if the allocation fails, pucImageData stays null, which the benchmark
// checks before use and the destructor before freeing.
struct Frame {
    ST_DL_IMAGE img = {};
    uint32_t size = 0;
    Frame(int32_t w, int32_t h)
    {
        // Full-size luma plus half as much chroma: 1920 x 1080 x 3 / 2 is 3110400 bytes. The
        // destructor hands the same size back.
        size = static_cast<uint32_t>(w * h * 3 / 2);
        void *virt = nullptr;
        if (QV_CMB_MALLOC(&img.u64PhyAddr, &virt, size, 0) != 0)
            return;
        img.iWidth = w;
        img.iHeight = h;
        img.iWidthStep = w;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = static_cast<uint8_t *>(virt);
    }
    ~Frame()
    {
        if (img.pucImageData != nullptr)
            QV_CMB_FREE(img.u64PhyAddr, img.pucImageData, size, 0);
    }
};

void BM_Resize1080p(benchmark::State &state)
{
    Frame src(1920, 1080);
    Frame dst(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    if (src.img.pucImageData == nullptr || dst.img.pucImageData == nullptr) {
        state.SkipWithError("no media memory");
        return;
    }
    // The fixed seed gives the same pixels in every run, so timings compare like with like.
    std::mt19937 rng(1);
    for (uint32_t i = 0; i < src.size; ++i)
        src.img.pucImageData[i] = static_cast<uint8_t>(rng());
    for (auto _ : state) {
        uint32_t ret = QV_RSZ_Resize(&src.img, &dst.img, 1);
        if (ret != 0) {
            state.SkipWithError("QV_RSZ_Resize failed");
            break;
        }
        benchmark::DoNotOptimize(dst.img.pucImageData[0]);
        benchmark::ClobberMemory();
    }
    state.SetLabel("us per frame");
}

} // namespace

BENCHMARK(BM_Resize1080p)->Args({960, 512})->Args({640, 384})->Unit(benchmark::kMicrosecond);
