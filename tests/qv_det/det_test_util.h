// Scripted YOLO models, tagged frames and a model service for detector tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "face_anchors.h"
#include "hwk_builder.h"
#include "mdl_test_util.h"
#include "model_env.h"
#include "plat_test.h"
#include "qv_det_vhd.h"
#include "qv_mdl.h"

namespace dettest
{

using Service = qvtest::MdlService;
using ModelDir = qvtest::ModelDir;

// One lit anchor position: raw plane values relative to the anchor's first plane.
struct Lit {
    uint32_t blob;
    uint32_t anchor;
    uint32_t y;
    uint32_t x;
    std::vector<std::pair<uint32_t, int32_t>> planes;
};

constexpr int32_t kHalf = 2048; // offsets centred in the cell; sizes equal to the anchor
constexpr int32_t kOne = 4096;

// An ordinary position: offsets and sizes, objectness, and (class index, value) pairs.
inline Lit Obj(uint32_t blob, uint32_t anchor, uint32_t y, uint32_t x, int32_t obj,
               std::vector<std::pair<uint32_t, int32_t>> classes, int32_t tx = kHalf, int32_t ty = kHalf,
               int32_t vw = kHalf, int32_t vh = kHalf)
{
    Lit l{blob, anchor, y, x, {{0, tx}, {1, ty}, {2, vw}, {3, vh}, {4, obj}}};
    for (const auto &c : classes)
        l.planes.emplace_back(5 + c.first, c.second);
    return l;
}

// A behaviour-mode position: the same box in each of the three frames, offset by dx per frame.
inline Lit HbaObj(uint32_t blob, uint32_t anchor, uint32_t y, uint32_t x, int32_t obj,
                  std::vector<std::pair<uint32_t, int32_t>> classes, int32_t dx = 0)
{
    Lit l{blob, anchor, y, x, {{12, obj}}};
    for (uint32_t k = 0; k < 3; ++k) {
        l.planes.emplace_back(4 * k, kHalf + dx * static_cast<int32_t>(k));
        l.planes.emplace_back(4 * k + 1, kHalf);
        l.planes.emplace_back(4 * k + 2, kHalf);
        l.planes.emplace_back(4 * k + 3, kHalf);
    }
    for (const auto &c : classes)
        l.planes.emplace_back(13 + c.first, c.second);
    return l;
}

// Output layout of a YOLO model.
struct Layout {
    uint32_t srcW;
    uint32_t srcH;
    uint32_t srcNum;                                 // source nodes (3 in the behaviour mode)
    std::vector<std::pair<uint32_t, uint32_t>> grid; // per output blob
    uint32_t anchors;                                // per blob
    uint32_t planes;                                 // per anchor
    uint32_t channels = 0;                           // per blob; 0 = anchors x planes
    std::vector<uint32_t> blobAnchors = {};          // per blob, in place of anchors
};

// A model whose outputs hold frame k of frames when the image's tag is k.
inline hwk::Builder Model(const Layout &l, const std::vector<std::vector<Lit>> &frames)
{
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    for (uint32_t i = 0; i < l.srcNum; ++i)
        s.Src(hwk::kTypeYuv420, l.srcW, l.srcH, 3, "data" + std::to_string(i));
    for (uint32_t blob = 0; blob < l.grid.size(); ++blob) {
        const uint32_t anchors = blob < l.blobAnchors.size() ? l.blobAnchors[blob] : l.anchors;
        const uint32_t channels = l.channels != 0 ? l.channels : anchors * l.planes;
        std::vector<std::vector<hwk::SparseEntry>> script(frames.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            for (const Lit &lit : frames[f]) {
                if (lit.blob != blob)
                    continue;
                for (const auto &p : lit.planes)
                    script[f].push_back({static_cast<uint16_t>(lit.anchor * l.planes + p.first),
                                         static_cast<uint16_t>(lit.y), static_cast<uint16_t>(lit.x),
                                         p.second});
            }
        }
        s.Dst(hwk::kTypeS32, l.grid[blob].first, l.grid[blob].second, channels, "out" + std::to_string(blob),
              hwk::Gen::Sparse(hwk::kSelTag, 0, script));
    }
    return b;
}

// A YUV420SP frame in media memory whose first four bytes hold its tag.
class TagImage
{
  public:
    TagImage(uint32_t w, uint32_t h, uint32_t tag) : yuv_(w, h, (w + 15) / 16 * 16, true)
    {
        memcpy(const_cast<uint8_t *>(yuv_.data()), &tag, sizeof tag);
    }
    void Retag(uint32_t tag)
    {
        memcpy(const_cast<uint8_t *>(yuv_.data()), &tag, sizeof tag);
    }
    ST_DL_IMAGE image() const
    {
        return yuv_.image();
    }

  private:
    mdltest::Yuv yuv_;
};

inline ST_DET_VHD_PARAM Param(QV_MDL_HANDLE svc, uint32_t mode, uint32_t w, uint32_t h,
                              const std::string &path, uint32_t batch = 1)
{
    ST_DET_VHD_PARAM p;
    memset(&p, 0, sizeof p);
    p.u32Width = w;
    p.u32Height = h;
    p.u32BatchSize = batch;
    p.u32Mode = mode;
    p.pMdlHandle = svc;
    snprintf(p.acModelPath, sizeof p.acModelPath, "%s", path.c_str());
    return p;
}

// A test on the engine stand-in: a model directory, a model service made on
// first use, and no model or media memory left behind.
class EngineTest : public ::testing::Test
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
    // Destroys the detectors of the test.
    virtual void Release() {}

    QV_MDL_HANDLE svc()
    {
        if (!svc_)
            svc_ = std::make_unique<Service>();
        return svc_->get();
    }

    ModelDir dir_;
    std::unique_ptr<Service> svc_;
    uint32_t key_ = 0; // engine key of the last model written by a helper
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
};

// Cleared result lists of n images.
template <typename T = ST_DET_VHD_RESULT> std::vector<T> Lists(size_t n)
{
    std::vector<T> r(n);
    memset(r.data(), 0, n * sizeof r[0]);
    return r;
}

// Corners of a scripted face-detector box, detector pixels.
struct FaceBox {
    int32_t x1, y1, x2, y2;
};

// A face-detector box of class index cls with the given score on anchor a of
// blob b, for a fw x fh frame on a grid x grid output.
inline Lit FaceLit(uint32_t b, uint32_t a, uint32_t cls, double score, const FaceBox &w, uint32_t fw,
                   uint32_t fh, uint32_t grid)
{
    const double gx = (w.x1 + w.x2) / 2.0 / fw * grid;
    const double gy = (w.y1 + w.y2) / 2.0 / fh * grid;
    const uint32_t col = static_cast<uint32_t>(gx);
    const uint32_t row = static_cast<uint32_t>(gy);
    return Obj(b, a, row, col, kOne, {{cls, static_cast<int32_t>(std::lround(score * 4096))}},
               static_cast<int32_t>(std::lround((gx - col) * 4096)),
               static_cast<int32_t>(std::lround((gy - row) * 4096)),
               facenet::OddsRaw((w.x2 - w.x1) / facenet::kAnchors[b][a][0]),
               facenet::OddsRaw((w.y2 - w.y1) / facenet::kAnchors[b][a][1]));
}

// A face-detector model for five-region batches (selection CYCLE): on pass p
// image 0 of the batch shows passLits[p], the other four images nothing.
inline hwk::Builder FaceCrowdModel(uint32_t fw, uint32_t fh, uint32_t grid, uint32_t batch,
                                   const std::vector<std::vector<Lit>> &passLits)
{
    std::vector<std::vector<std::vector<hwk::SparseEntry>>> script(
        facenet::kBlobs, std::vector<std::vector<hwk::SparseEntry>>(batch * passLits.size()));
    for (size_t pass = 0; pass < passLits.size(); ++pass) {
        for (const Lit &lit : passLits[pass]) {
            for (const auto &p : lit.planes)
                script[lit.blob][batch * pass].push_back({static_cast<uint16_t>(lit.anchor * 8 + p.first),
                                                          static_cast<uint16_t>(lit.y),
                                                          static_cast<uint16_t>(lit.x), p.second});
        }
    }
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, fw, fh, 3, "data0");
    for (uint32_t blob = 0; blob < facenet::kBlobs; ++blob)
        s.Dst(hwk::kTypeS32, grid, grid, facenet::kAnchorNum[blob] * 8, "out" + std::to_string(blob),
              hwk::Gen::Sparse(hwk::kSelCycle, 0, script[blob]));
    return b;
}

// The tracker's re-identification model: 64 x 128 crops to 256 values from
// the crop's bytes.
inline hwk::Builder ReidModel()
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
        .Dst(hwk::kTypeS32, 256, 1, 1, "fea", hwk::Gen::Kernel(1));
    return b;
}

} // namespace dettest
