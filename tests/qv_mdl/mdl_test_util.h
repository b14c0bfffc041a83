// Model files from the HWK1 builder on disk, and YUV420SP test images.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"
#include "qv_ivs_type.h"

namespace mdltest {

// A model written to a file of its own, removed at the end of the scope.
class ModelFile {
public:
    ModelFile(const hwk::Builder &b, const std::string &name) : data_(b.Build())
    {
        static int serial = 0;
        path_ = ::testing::TempDir() + "qv_mdl_" + std::to_string(getpid()) + "_" + std::to_string(serial++) +
                "_" + name + ".wk";
        FILE *f = fopen(path_.c_str(), "wb");
        EXPECT_NE(f, nullptr) << path_;
        if (f != nullptr) {
            EXPECT_EQ(fwrite(data_.data(), 1, data_.size(), f), data_.size());
            fclose(f);
        }
        key_ = PLAT_TEST_ZapuModelKey(data_.data(), static_cast<uint32_t>(data_.size()));
    }
    ~ModelFile() { unlink(path_.c_str()); }
    ModelFile(const ModelFile &) = delete;
    ModelFile &operator=(const ModelFile &) = delete;

    const char *path() const { return path_.c_str(); }
    uint32_t key() const { return key_; }
    uint32_t size() const { return static_cast<uint32_t>(data_.size()); }
    const std::vector<uint8_t> &bytes() const { return data_; }

private:
    std::vector<uint8_t> data_;
    std::string path_;
    uint32_t key_ = 0;
};

// A YUV420SP image of width x height with its own stride, in media memory or
// on the heap. Luma row r holds y + r, chroma bytes alternate u and v; the
// stride padding holds 0xEE.
class Yuv {
public:
    Yuv(uint32_t w, uint32_t h, uint32_t stride, bool media, uint8_t y = 16, uint8_t u = 100, uint8_t v = 200)
        : w_(w), h_(h), stride_(stride), size_(stride * h * 3 / 2)
    {
        if (media) {
            void *virt = nullptr;
            EXPECT_EQ(KE_MPI_SYS_CmbAlloc(&phys_, &virt, "test_image", nullptr, size_), KE_SUCCESS);
            data_ = static_cast<uint8_t *>(virt);
        } else {
            heap_.resize(size_);
            data_ = heap_.data();
        }
        memset(data_, 0xEE, size_);
        for (uint32_t r = 0; r < h; ++r)
            memset(data_ + r * stride, static_cast<uint8_t>(y + r), w);
        for (uint32_t r = 0; r < h / 2; ++r) {
            uint8_t *row = data_ + (h + r) * stride;
            for (uint32_t x = 0; x < w; x += 2) {
                row[x] = static_cast<uint8_t>(u + r);
                if (x + 1 < w)
                    row[x + 1] = static_cast<uint8_t>(v - r);
            }
        }
    }
    ~Yuv()
    {
        if (phys_ != 0)
            KE_MPI_SYS_CmbFree(phys_, data_);
    }
    Yuv(const Yuv &) = delete;
    Yuv &operator=(const Yuv &) = delete;

    ST_DL_IMAGE image() const
    {
        ST_DL_IMAGE img;
        memset(&img, 0, sizeof img);
        img.iWidth = static_cast<int32_t>(w_);
        img.iHeight = static_cast<int32_t>(h_);
        img.iWidthStep = static_cast<int32_t>(stride_);
        img.iChannels = 1;
        img.iBits = 8;
        img.u64PhyAddr = phys_;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = data_;
        return img;
    }
    const uint8_t *data() const { return data_; }
    uint32_t stride() const { return stride_; }

    // Means (x 4096) of luma, U and V, as the engine's SRC_MEAN kernel takes them.
    int32_t mean(uint32_t plane) const
    {
        uint64_t sum = 0;
        uint64_t n = 0;
        const uint32_t r0 = plane == 0 ? 0 : h_;
        const uint32_t r1 = plane == 0 ? h_ : h_ + h_ / 2;
        const uint32_t count = plane == 0 ? w_ : w_ / 2;
        const uint32_t step = plane == 0 ? 1 : 2;
        const uint32_t first = plane == 2 ? 1 : 0;
        for (uint32_t r = r0; r < r1; ++r) {
            for (uint32_t i = 0; i < count; ++i, ++n)
                sum += data_[r * stride_ + first + i * step];
        }
        return static_cast<int32_t>(sum * hwk::kOne / n);
    }
    // Whether image bytes equal the rows of this image at another stride.
    bool same_rows(const uint8_t *other, uint32_t otherStride) const
    {
        for (uint32_t r = 0; r < h_ * 3 / 2; ++r) {
            if (memcmp(data_ + r * stride_, other + r * otherStride, w_) != 0)
                return false;
        }
        return true;
    }

private:
    uint32_t w_;
    uint32_t h_;
    uint32_t stride_;
    uint32_t size_;
    uint64_t phys_ = 0;
    uint8_t *data_ = nullptr;
    std::vector<uint8_t> heap_;
};

inline int32_t s32_at(const void *base, uint64_t byteOffset)
{
    int32_t v;
    memcpy(&v, static_cast<const uint8_t *>(base) + byteOffset, sizeof v);
    return v;
}

inline const uint8_t *ptr(uint64_t v)
{
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(v));
}

} // namespace mdltest
