// Media blocks for tests and a slow, obvious bilinear sampler to compare the
// scaler with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "ke_mpi_sys.h"

namespace qvtest {

// One uncached media block, freed at the end of the scope.
class MediaBlock {
public:
    explicit MediaBlock(uint32_t size, const char *name = "qvtest")
    {
        void *v = nullptr;
        if (KE_MPI_SYS_CmbAlloc(&phys_, &v, name, nullptr, size) == KE_SUCCESS) {
            virt_ = static_cast<uint8_t *>(v);
            size_ = size;
        }
    }
    ~MediaBlock() { release(); }
    MediaBlock(const MediaBlock &) = delete;
    MediaBlock &operator=(const MediaBlock &) = delete;

    void release()
    {
        if (virt_ != nullptr)
            KE_MPI_SYS_CmbFree(phys_, virt_);
        virt_ = nullptr;
    }
    uint64_t phys() const { return phys_; }
    uint8_t *virt() const { return virt_; }
    uint32_t size() const { return size_; }

    void fill(uint8_t v) { memset(virt_, v, size_); }
    void fill_random(std::mt19937 &rng)
    {
        for (uint32_t i = 0; i < size_; ++i)
            virt_[i] = static_cast<uint8_t>(rng() >> 24);
    }

private:
    uint64_t phys_ = 0;
    uint8_t *virt_ = nullptr;
    uint32_t size_ = 0;
};

// A plane of cols samples of comps interleaved bytes.
struct PlaneRef {
    const uint8_t *data;
    uint32_t stride;
    uint32_t cols;
    uint32_t rows;
};

// Byte c of destination sample (dx, dy) when src is scaled to dcols x drows:
// centre-aligned bilinear sampling in double precision, edges clamped.
inline uint8_t ref_bilinear(const PlaneRef &src, uint32_t comps, uint32_t c, uint32_t dx, uint32_t dy,
                            uint32_t dcols, uint32_t drows)
{
    auto axis = [](uint32_t d, uint32_t s, uint32_t n, uint32_t *i0, uint32_t *i1, double *f) {
        double p = (d + 0.5) * s / n - 0.5;
        p = std::min(std::max(p, 0.0), static_cast<double>(s - 1));
        *i0 = static_cast<uint32_t>(std::floor(p));
        *i1 = std::min(*i0 + 1, s - 1);
        *f = p - *i0;
    };
    uint32_t x0, x1, y0, y1;
    double fx, fy;
    axis(dx, src.cols, dcols, &x0, &x1, &fx);
    axis(dy, src.rows, drows, &y0, &y1, &fy);
    auto px = [&](uint32_t x, uint32_t y) {
        return static_cast<double>(src.data[static_cast<size_t>(y) * src.stride + x * comps + c]);
    };
    double v = px(x0, y0) * (1 - fx) * (1 - fy) + px(x1, y0) * fx * (1 - fy) + px(x0, y1) * (1 - fx) * fy +
               px(x1, y1) * fx * fy;
    return static_cast<uint8_t>(std::lround(v));
}

} // namespace qvtest
