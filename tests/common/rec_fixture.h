// Recogniser tests on scripted HWK1 models: a model service and directory,
// column-coded media frames, detector and classifier output scripts, and a
// log of what each model was given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "model_env.h"
#include "plat_test.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

namespace rectest
{

using qvtest::MdlService;
using qvtest::ModelDir;

// Objectness of every cell that holds no box: below the Q12 logit of 1.0e-4.
constexpr int32_t kObjBackground = -40000;

inline int32_t Q12(double v)
{
    return static_cast<int32_t>(std::lround(v * hwk::kOne));
}
// The float a Q12 value stands for, as the decoders compute it.
inline float FromQ12(int32_t v)
{
    return static_cast<float>(v) / 4096.0f;
}
inline int32_t Logit(double p)
{
    return Q12(std::log(p / (1.0 - p)));
}
inline double Sigmoid(int32_t raw)
{
    return 1.0 / (1.0 + std::exp(-raw / 4096.0));
}

// A YUV420SP frame in media memory. Luma encodes the column, (x >> shift) &
// 255, the same on every row; U encodes the row, (y >> shift) & 255; V is
// constant.
class ColumnFrame
{
  public:
    ColumnFrame(uint32_t w, uint32_t h, uint32_t shift = 2, uint8_t v = 64)
        : w_(w), h_(h), stride_((w + 15) / 16 * 16), shift_(shift)
    {
        const uint32_t size = stride_ * h * 3 / 2;
        void *virt = nullptr;
        EXPECT_EQ(KE_MPI_SYS_CmbAlloc(&phys_, &virt, "rec_frame", nullptr, size), KE_SUCCESS);
        data_ = static_cast<uint8_t *>(virt);
        if (data_ == nullptr)
            return;
        for (uint32_t x = 0; x < w; ++x)
            data_[x] = Luma(x);
        for (uint32_t y = 1; y < h; ++y)
            memcpy(data_ + y * stride_, data_, w);
        for (uint32_t r = 0; r < h / 2; ++r) {
            uint8_t *row = data_ + (h + r) * stride_;
            for (uint32_t x = 0; x + 1 < w; x += 2) {
                row[x] = Row(2 * r);
                row[x + 1] = v;
            }
        }
    }
    ~ColumnFrame()
    {
        if (data_ != nullptr)
            KE_MPI_SYS_CmbFree(phys_, data_);
    }
    ColumnFrame(const ColumnFrame &) = delete;
    ColumnFrame &operator=(const ColumnFrame &) = delete;

    uint8_t Luma(uint32_t x) const
    {
        return static_cast<uint8_t>((x >> shift_) & 0xFF);
    }
    uint8_t Row(uint32_t y) const
    {
        return static_cast<uint8_t>((y >> shift_) & 0xFF);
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
    uint32_t shift_;
    uint64_t phys_ = 0;
    uint8_t *data_ = nullptr;
};

// ---- Detector outputs: anchor planes on a grid ----

struct Anchor {
    double w; // grid cells
    double h;
};

// A box as fractions of the detector input, on anchor `anchor` of a table.
struct GridBox {
    double cx;
    double cy;
    double w;
    double h;
    double conf;
    uint32_t anchor;
};

// The x, y, w, h and objectness planes of the box's cell (planes per anchor
// from plane anchor x planes on), as a YOLO decoder reads them: centre =
// (sigmoid + cell) / grid, size = anchor x exp / grid, confidence = sigmoid.
inline std::vector<hwk::SparseEntry> BoxEntries(const GridBox &b, uint32_t gw, uint32_t gh, const Anchor &a,
                                                uint32_t planes = 6)
{
    auto axis = [](double c, uint32_t n, uint32_t *cell) {
        double p = c * n;
        int64_t i = static_cast<int64_t>(std::floor(p));
        i = std::max<int64_t>(0, std::min<int64_t>(i, n - 1));
        *cell = static_cast<uint32_t>(i);
        const double f = std::min(std::max(p - static_cast<double>(i), 1e-3), 1.0 - 1e-3);
        return Logit(f);
    };
    uint32_t col = 0;
    uint32_t row = 0;
    const int32_t tx = axis(b.cx, gw, &col);
    const int32_t ty = axis(b.cy, gh, &row);
    const int32_t tw = Q12(std::log(b.w * gw / a.w));
    const int32_t th = Q12(std::log(b.h * gh / a.h));
    const uint16_t base = static_cast<uint16_t>(b.anchor * planes);
    const uint16_t y = static_cast<uint16_t>(row);
    const uint16_t x = static_cast<uint16_t>(col);
    return {{base, y, x, tx},
            {static_cast<uint16_t>(base + 1), y, x, ty},
            {static_cast<uint16_t>(base + 2), y, x, tw},
            {static_cast<uint16_t>(base + 3), y, x, th},
            {static_cast<uint16_t>(base + 4), y, x, Logit(b.conf)}};
}

// A detector with one w x h YUV420SP source and one s32 output blob of
// `channels` planes on a gw x gh grid; frame f of the script holds the boxes
// of frames[f], every other value is `background`.
inline hwk::Builder DetectorModel(uint32_t w, uint32_t h, uint32_t gw, uint32_t gh, uint32_t channels,
                                  const std::vector<std::vector<hwk::SparseEntry>> &frames,
                                  uint32_t select = hwk::kSelCycle, int32_t background = kObjBackground)
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, w, h, 3, "data")
        .Dst(hwk::kTypeS32, gw, gh, channels, "out", hwk::Gen::Sparse(select, background, frames));
    return b;
}

// ---- Classifier outputs: one s32 vector node per output ----

struct VecHit {
    uint32_t node;
    uint32_t index;
    int32_t value;
};

// A classifier with one w x h YUV420SP source and one vector node of each
// width; frame f (one per image, CYCLE: in the order the images are run)
// holds the hits of frames[f], every other value is `background`.
inline hwk::Builder VectorModel(uint32_t w, uint32_t h, const std::vector<uint32_t> &widths,
                                const std::vector<std::vector<VecHit>> &frames,
                                uint32_t select = hwk::kSelCycle, int32_t background = 0)
{
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, w, h, 3, "data");
    for (uint32_t n = 0; n < widths.size(); ++n) {
        std::vector<std::vector<hwk::SparseEntry>> script(frames.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            for (const VecHit &hit : frames[f]) {
                if (hit.node == n)
                    script[f].push_back({0, 0, static_cast<uint16_t>(hit.index), hit.value});
            }
        }
        s.Dst(hwk::kTypeVec, widths[n], 1, 1, "out" + std::to_string(n),
              hwk::Gen::Sparse(select, background, script));
    }
    return b;
}

// One plate reading as the plate reader network's 13 output nodes give it.
struct PlateRead {
    std::array<uint8_t, 8> idx;
    std::array<double, 8> conf;
    bool eight = false;
    uint8_t plate = 0;
    double plateConf = 0.9;
    double lenConf = 0.9;
    uint8_t state = 0;
    uint8_t aux = 0;
    double auxConf = 0.0;
};

// Class counts of the reader nodes: positions 1 to 8, plate class, length,
// state, unused, auxiliary.
inline std::vector<uint32_t> PlateNodeWidths()
{
    return {68, 68, 34, 34, 34, 34, 41, 34, 16, 2, 4, 2, 4};
}

inline std::vector<VecHit> PlateHits(const PlateRead &r)
{
    std::vector<VecHit> hits;
    for (uint32_t p = 0; p < 8; ++p)
        hits.push_back({p, r.idx[p], Q12(r.conf[p])});
    hits.push_back({8, r.plate, Q12(r.plateConf)});
    hits.push_back({9, r.eight ? 1u : 0u, Q12(r.lenConf)});
    hits.push_back({10, r.state, Q12(0.9)});
    if (r.auxConf > 0.0)
        hits.push_back({12, r.aux, Q12(r.auxConf)});
    return hits;
}

// ---- What the models were given ----

// One YUV420SP image a model was given.
struct SeenImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> bytes;

    uint8_t luma(uint32_t x, uint32_t y) const
    {
        return bytes[size_t{y} * stride + x];
    }
    // U and V of the chroma pair holding pixel (x, y).
    uint8_t u(uint32_t x, uint32_t y) const
    {
        return bytes[size_t{height + y / 2} * stride + (x & ~1u)];
    }
    uint8_t v(uint32_t x, uint32_t y) const
    {
        return bytes[size_t{height + y / 2} * stride + (x & ~1u) + 1];
    }
    bool operator==(const SeenImage &o) const
    {
        return width == o.width && height == o.height && stride == o.stride && bytes == o.bytes;
    }
};

// Records the images of source blob 0 of every pass of one model (YUV420SP
// sources only).
class PassLog
{
  public:
    explicit PassLog(uint32_t key) : key_(key)
    {
        PLAT_TEST_ZapuObserve(key, &PassLog::See, this);
    }
    ~PassLog()
    {
        PLAT_TEST_ZapuObserve(key_, nullptr, nullptr);
    }
    PassLog(const PassLog &) = delete;
    PassLog &operator=(const PassLog &) = delete;

    std::vector<std::vector<SeenImage>> passes() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return passes_;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return passes_.size();
    }

  private:
    static void See(void *user, const PLAT_ZAPU_PASS_S *pass)
    {
        PassLog *self = static_cast<PassLog *>(user);
        std::vector<SeenImage> images;
        if (pass->u32SrcNum > 0 && pass->pstSrc[0].u32Type == hwk::kTypeYuv420) {
            const PLAT_ZAPU_VIEW_S &s = pass->pstSrc[0];
            const size_t per = size_t{s.u32Stride} * s.u32Height * 3 / 2;
            for (uint32_t n = 0; n < s.u32Num; ++n) {
                SeenImage img;
                img.width = s.u32Width;
                img.height = s.u32Height;
                img.stride = s.u32Stride;
                img.bytes.assign(s.pu8Data + n * per, s.pu8Data + (n + 1) * per);
                images.push_back(std::move(img));
            }
        }
        std::lock_guard<std::mutex> g(self->lock_);
        self->passes_.push_back(std::move(images));
    }

    uint32_t key_;
    mutable std::mutex lock_;
    std::vector<std::vector<SeenImage>> passes_;
};

// A test on the engine stand-in: a model directory, a model service made on
// first use, and no model or media memory left behind. Frames and recognisers
// of a test live in its body or are released in Release().
class RecTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
    }
    void TearDown() override
    {
        Release();
        svc_.reset();
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        PLAT_TEST_ZapuReset();
        PLAT_TEST_Reset();
    }
    virtual void Release() {}

    QV_MDL_HANDLE svc()
    {
        if (!svc_)
            svc_ = std::make_unique<MdlService>();
        return svc_->get();
    }

    ModelDir dir_;
    std::unique_ptr<MdlService> svc_;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
};

} // namespace rectest
