// HWK1 models of the appearance extractor and of the is-pedestrian classifier,
// the colour kernel that gives painted targets known features, an input
// observer and YUV420SP frames in media memory. Free of test frameworks, so
// benchmarks can use it too.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"
#include "qv_ivs_type.h"

namespace mottest
{

constexpr const char *kColourKernel = "mot_colour";
constexpr uint32_t kFeaWidth = 256;

// Writes every image of destination idx: the unit vector (4096 at one place)
// whose component is the rounded mean luma of the source image, at most the
// last component.
inline uint32_t ColourKernel(void *, const PLAT_ZAPU_PASS_S *pass, uint32_t idx)
{
    if (pass->u32SrcNum == 0 || pass->pstSrc[0].u32Type != hwk::kTypeYuv420)
        return 1;
    const PLAT_ZAPU_VIEW_S &src = pass->pstSrc[0];
    PLAT_ZAPU_VIEW_S &dst = pass->pstDst[idx];
    const uint64_t srcImage = uint64_t{src.u32Stride} * src.u32Height * 3 / 2;
    const uint64_t dstImage = uint64_t{dst.u32Stride} * dst.u32Height * dst.u32Chn;
    memset(dst.pu8Data, 0, dst.u64Bytes);
    const uint64_t count = uint64_t{src.u32Width} * src.u32Height;
    for (uint32_t n = 0; n < pass->u32Num; ++n) {
        const uint8_t *luma = src.pu8Data + n * srcImage;
        uint64_t sum = 0;
        for (uint32_t y = 0; y < src.u32Height; ++y) {
            for (uint32_t x = 0; x < src.u32Width; ++x)
                sum += luma[uint64_t{y} * src.u32Stride + x];
        }
        uint64_t c = (sum + count / 2) / count;
        if (c >= dst.u32Width)
            c = dst.u32Width - 1;
        const int32_t one = hwk::kOne;
        memcpy(dst.pu8Data + n * dstImage + c * sizeof one, &one, sizeof one);
    }
    return 0;
}

inline int32_t RegisterColourKernel()
{
    return PLAT_TEST_ZapuRegisterKernel(kColourKernel, ColourKernel, nullptr);
}

// A feature model: one YUV420SP input of w x h (w a multiple of 16, h even,
// both at least 32) and one s32 output of width x 1 x 1.
inline hwk::Builder FeatureModel(uint32_t w, uint32_t h, const hwk::Gen &gen, uint32_t width = kFeaWidth)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeYuv420, w, h, 3, "data").Dst(hwk::kTypeS32, width, 1, 1, "fea", gen);
    return b;
}

// The feature of each input is the unit vector of its mean luma.
inline hwk::Builder ColourModel(uint32_t w, uint32_t h)
{
    return FeatureModel(w, h, hwk::Gen::Callback(kColourKernel));
}

// Raw Q12 outputs: (component, value) pairs of each image in turn.
using Q12Frame = std::vector<std::pair<uint16_t, int32_t>>;

inline hwk::Builder ScriptedFeatureModel(uint32_t w, uint32_t h, uint32_t width,
                                         const std::vector<Q12Frame> &frames)
{
    std::vector<std::vector<hwk::SparseEntry>> script;
    for (const Q12Frame &f : frames) {
        script.emplace_back();
        for (const auto &e : f)
            script.back().push_back({0, 0, e.first, e.second});
    }
    return FeatureModel(w, h, hwk::Gen::Sparse(hwk::kSelCycle, 0, script), width);
}

// The classifier: outputs (p, c, o) in Q12, one frame per classification in turn.
using PcoFrame = std::array<int32_t, 3>;

inline hwk::Builder IsPedModel(uint32_t w, uint32_t h, const std::vector<PcoFrame> &frames)
{
    std::vector<std::vector<hwk::SparseEntry>> script;
    for (const PcoFrame &f : frames)
        script.push_back({{0, 0, 0, f[0]}, {0, 0, 1, f[1]}, {0, 0, 2, f[2]}});
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, w, h, 3, "data")
        .Dst(hwk::kTypeS32, 3, 1, 1, "cls", hwk::Gen::Sparse(hwk::kSelCycle, 0, script));
    return b;
}

inline int32_t Q12(double v)
{
    return static_cast<int32_t>(v * hwk::kOne + (v < 0 ? -0.5 : 0.5));
}

// A model in a file of its own, removed with the object.
class ModelFile
{
  public:
    ModelFile(const hwk::Builder &b, const std::string &name)
    {
        static int serial = 0;
        const char *tmp = getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qv_mot_" +
                std::to_string(getpid()) + "_" + std::to_string(serial++) + "_" + name;
        const std::vector<uint8_t> data = b.Build();
        key_ = PLAT_TEST_ZapuModelKey(data.data(), static_cast<uint32_t>(data.size()));
        FILE *f = fopen(path_.c_str(), "wb");
        if (f != nullptr) {
            ok_ = fwrite(data.data(), 1, data.size(), f) == data.size();
            ok_ = fclose(f) == 0 && ok_;
        }
    }
    ~ModelFile()
    {
        unlink(path_.c_str());
    }
    ModelFile(const ModelFile &) = delete;
    ModelFile &operator=(const ModelFile &) = delete;

    bool ok() const
    {
        return ok_;
    }
    const char *path() const
    {
        return path_.c_str();
    }
    uint32_t key() const
    {
        return key_;
    }

  private:
    std::string path_;
    uint32_t key_ = 0;
    bool ok_ = false;
};

// A YUV420SP frame (stride = width rounded up to 16) in media memory, or on
// the heap. Pattern() gives every position its own bytes; Paint() fills a box.
class Frame
{
  public:
    Frame(uint32_t w, uint32_t h, bool media = true) : w_(w), h_(h), stride_((w + 15) / 16 * 16)
    {
        size_ = stride_ * h * 3 / 2;
        if (media) {
            void *virt = nullptr;
            if (KE_MPI_SYS_CmbAlloc(&phys_, &virt, "mot_test_frame", nullptr, size_) == KE_SUCCESS)
                data_ = static_cast<uint8_t *>(virt);
        } else {
            heap_.resize(size_);
            data_ = heap_.data();
        }
        if (data_ != nullptr)
            memset(data_, 16, size_);
    }
    ~Frame()
    {
        if (phys_ != 0)
            KE_MPI_SYS_CmbFree(phys_, data_);
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    bool ok() const
    {
        return data_ != nullptr;
    }

    static uint8_t PatternLuma(uint32_t x, uint32_t y)
    {
        return static_cast<uint8_t>(x + 7 * y);
    }
    static uint8_t PatternChroma(uint32_t bx, uint32_t row)
    {
        return static_cast<uint8_t>(3 * bx + 5 * row + 64);
    }

    void Pattern()
    {
        for (uint32_t y = 0; y < h_; ++y) {
            for (uint32_t x = 0; x < w_; ++x)
                data_[y * stride_ + x] = PatternLuma(x, y);
        }
        for (uint32_t r = 0; r < h_ / 2; ++r) {
            for (uint32_t x = 0; x < w_; ++x)
                data_[(h_ + r) * stride_ + x] = PatternChroma(x, r);
        }
    }
    // Luma y and neutral chroma over the box (even corners).
    void Paint(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t luma)
    {
        for (uint32_t r = y; r < y + h && r < h_; ++r)
            memset(data_ + r * stride_ + x, luma, std::min(w, w_ - x));
        for (uint32_t r = y / 2; r < (y + h) / 2 && r < h_ / 2; ++r)
            memset(data_ + (h_ + r) * stride_ + x, 128, std::min(w, w_ - x));
    }
    uint8_t Luma(uint32_t x, uint32_t y) const
    {
        return data_[y * stride_ + x];
    }
    uint8_t Chroma(uint32_t bx, uint32_t row) const
    {
        return data_[(h_ + row) * stride_ + bx];
    }

    ST_DL_IMAGE image() const
    {
        ST_DL_IMAGE img;
        memset(&img, 0, sizeof img);
        img.iWidth = static_cast<int32_t>(w_);
        img.iHeight = static_cast<int32_t>(h_);
        img.iWidthStep = static_cast<int32_t>(stride_);
        img.iChannels = 3;
        img.iBits = 8;
        img.u64PhyAddr = phys_;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = data_;
        return img;
    }

  private:
    uint32_t w_;
    uint32_t h_;
    uint32_t stride_;
    uint32_t size_ = 0;
    uint64_t phys_ = 0;
    uint8_t *data_ = nullptr;
    std::vector<uint8_t> heap_;
};

// The model input of the last pass seen: source blob 0 of every image.
struct InputCapture {
    uint32_t passes = 0;
    uint32_t num = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> bytes;

    // Byte of image n: luma row y, or chroma row h + y / 2 given as a plane row.
    uint8_t At(uint32_t n, uint32_t row, uint32_t x) const
    {
        return bytes[uint64_t{n} * stride * height * 3 / 2 + uint64_t{row} * stride + x];
    }

    static void Observe(void *user, const PLAT_ZAPU_PASS_S *pass)
    {
        InputCapture *c = static_cast<InputCapture *>(user);
        const PLAT_ZAPU_VIEW_S &src = pass->pstSrc[0];
        c->passes++;
        c->num = pass->u32Num;
        c->width = src.u32Width;
        c->height = src.u32Height;
        c->stride = src.u32Stride;
        c->bytes.assign(src.pu8Data, src.pu8Data + src.u64Bytes);
    }
};

} // namespace mottest
