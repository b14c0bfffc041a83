// Scripted type and second models for the vehicle type recogniser: each crop
// carries a tag in its first four luma bytes, and the models answer tag t with
// the scores of frame t.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"
#include "qv_rec_vtr.h"
#include "rec_fixture.h"

namespace vtrtest
{

// Class counts of the nine type outputs (the colour head has two classes more
// than are read) and of the six second-model heads.
const std::vector<uint32_t> kVtrWidths = {12, 5, 5, 6, 16, 3, 2, 3, 4};
const std::vector<uint32_t> kSvrWidths = {5, 4, 3, 4, 4, 3};

// Raw scores of one crop, per output; missing values are 0.
using Scores = std::vector<std::vector<int32_t>>;

// Scores with the given outputs set.
inline Scores Set(std::initializer_list<std::pair<uint32_t, std::vector<int32_t>>> outs)
{
    Scores s;
    for (const auto &o : outs) {
        if (s.size() <= o.first)
            s.resize(o.first + 1);
        s[o.first] = o.second;
    }
    return s;
}

// A 224 x 224 YUV420SP model with one s32 vector output per width; the crop
// tagged t gets frames[t] (past the script: zeros).
inline hwk::Builder ScoreModel(const std::vector<uint32_t> &widths, const std::vector<Scores> &frames)
{
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, QV_VTR_IN_W, QV_VTR_IN_H, 3, "data");
    for (size_t n = 0; n < widths.size(); ++n) {
        std::vector<std::vector<int32_t>> dense;
        for (const Scores &f : frames) {
            std::vector<int32_t> v(widths[n], 0);
            if (n < f.size())
                std::copy_n(f[n].begin(), std::min(f[n].size(), v.size()), v.begin());
            dense.push_back(v);
        }
        s.Dst(hwk::kTypeVec, widths[n], 1, 1, "out" + std::to_string(n),
              hwk::Gen::Dense(hwk::kSelTag, dense));
    }
    return b;
}

// A crop in media memory whose first four bytes hold its tag.
class Crop
{
  public:
    explicit Crop(uint32_t tag) : tag_(tag)
    {
        void *virt = nullptr;
        EXPECT_EQ(KE_MPI_SYS_CmbAlloc(&phys_, &virt, "vtr_crop", nullptr, kBytes), KE_SUCCESS);
        data_ = static_cast<uint8_t *>(virt);
        if (data_ == nullptr)
            return;
        memset(data_, static_cast<int>(0x40 + tag), kBytes);
        memcpy(data_, &tag, sizeof tag);
    }
    ~Crop()
    {
        if (data_ != nullptr)
            KE_MPI_SYS_CmbFree(phys_, data_);
    }
    Crop(const Crop &) = delete;
    Crop &operator=(const Crop &) = delete;

    ST_DL_IMAGE image() const
    {
        ST_DL_IMAGE img;
        memset(&img, 0, sizeof img);
        img.iWidth = QV_VTR_IN_W;
        img.iHeight = QV_VTR_IN_H;
        img.iWidthStep = QV_VTR_IN_W;
        img.iChannels = 3;
        img.iBits = 8;
        img.u64PhyAddr = phys_;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.pucImageData = data_;
        return img;
    }

    static constexpr uint32_t kBytes = QV_VTR_IN_W * QV_VTR_IN_H * 3 / 2;

  private:
    uint32_t tag_;
    uint64_t phys_ = 0;
    uint8_t *data_ = nullptr;
};

// The tags of the images a model saw in one pass.
inline std::vector<uint32_t> Tags(const std::vector<rectest::SeenImage> &pass)
{
    std::vector<uint32_t> tags;
    for (const rectest::SeenImage &img : pass) {
        uint32_t t = 0;
        memcpy(&t, img.bytes.data(), sizeof t);
        tags.push_back(t);
    }
    return tags;
}

inline float Conf(int32_t raw)
{
    return static_cast<float>(raw) / 4096.0f;
}

// The attributes of a crop whose scores are all 0.
inline ST_VTR_ATTR ZeroAttr()
{
    ST_VTR_ATTR a;
    memset(&a, 0, sizeof a);
    a.vice_color.iIndex = 1;
    return a;
}

inline void ExpectCls(const ST_VTR_CLS &got, const ST_VTR_CLS &want, const char *what)
{
    EXPECT_EQ(got.iIndex, want.iIndex) << what;
    EXPECT_FLOAT_EQ(got.fConf, want.fConf) << what;
}

inline void ExpectAttr(const ST_VTR_ATTR &got, const ST_VTR_ATTR &want)
{
    ExpectCls(got.brandType, want.brandType, "brandType");
    ExpectCls(got.veh_Type, want.veh_Type, "veh_Type");
    ExpectCls(got.brand_color, want.brand_color, "brand_color");
    ExpectCls(got.vice_color, want.vice_color, "vice_color");
    ExpectCls(got.three_type, want.three_type, "three_type");
    ExpectCls(got.veh_or_no, want.veh_or_no, "veh_or_no");
    ExpectCls(got.head_tail, want.head_tail, "head_tail");
}

constexpr uint8_t kUnset = 0xA5; // every byte of a result before a call

class VtrTest : public rectest::RecTest
{
  protected:
    void Release() override
    {
        for (QV_VTR_HANDLE *h : handles_)
            EXPECT_EQ(QV_REC_VtrDestory(h), 0u);
        handles_.clear();
        crops_.clear();
    }

    // Writes prefix + "wus.wk" and prefix + "tws.wk"; knobs and counters start afresh.
    void Write(const std::vector<Scores> &vtr, const std::vector<Scores> &svr = {},
               const std::string &prefix = "", const std::vector<uint32_t> &vtrWidths = kVtrWidths,
               const std::vector<uint32_t> &svrWidths = kSvrWidths)
    {
        PLAT_TEST_ZapuReset();
        vtrPath_ = dir_.Write(ScoreModel(vtrWidths, vtr), prefix + "wus.wk", &vtrKey_);
        svrPath_ = dir_.Write(ScoreModel(svrWidths, svr), prefix + "tws.wk", &svrKey_);
    }

    ST_VTR_CREATE_PARAM Param(uint32_t mask, uint32_t batch)
    {
        return ST_VTR_CREATE_PARAM{mask, batch, 0, svc(), vtrPath_.c_str(), svrPath_.c_str()};
    }

    QV_VTR_HANDLE *Create(uint32_t mask, uint32_t batch = 3)
    {
        const ST_VTR_CREATE_PARAM p = Param(mask, batch);
        QV_VTR_HANDLE *h = nullptr;
        EXPECT_EQ(QV_REC_VtrCreate(&h, &p), 0u);
        if (h != nullptr)
            handles_.push_back(h);
        return h;
    }

    // An input with the crops of the given tags and caller words 11, 22, 33.
    ST_VTR_INPUT Input(const std::vector<uint32_t> &tags)
    {
        ST_VTR_INPUT in;
        memset(&in, 0x5A, sizeof in);
        in.uiVtrNum = static_cast<uint32_t>(tags.size());
        in.auiUser[0] = 11;
        in.auiUser[1] = 22;
        in.auiUser[2] = 33;
        for (size_t i = 0; i < tags.size() && i < QV_VTR_MAX_CROP; ++i) {
            std::unique_ptr<Crop> &c = crops_[tags[i]];
            if (!c)
                c = std::make_unique<Crop>(tags[i]);
            in.astImage[i] = c->image();
        }
        return in;
    }

    uint32_t Run(QV_VTR_HANDLE *h, const ST_VTR_INPUT &in)
    {
        memset(&res_, kUnset, sizeof res_);
        return QV_REC_VtrProcess(h, &in, &res_);
    }

    bool Untouched() const
    {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&res_);
        return std::all_of(p, p + sizeof res_, [](uint8_t b) { return b == kUnset; });
    }

    std::vector<QV_VTR_HANDLE *> handles_;
    std::map<uint32_t, std::unique_ptr<Crop>> crops_;
    std::string vtrPath_;
    std::string svrPath_;
    uint32_t vtrKey_ = 0;
    uint32_t svrKey_ = 0;
    ST_VTR_RESULT res_ = {};
};

} // namespace vtrtest
