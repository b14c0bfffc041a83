#include "qv_scene_rec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hwk_builder.h"
#include "qv_lpr_char2utf8.h"

namespace qvscene
{

namespace
{

constexpr uint32_t kFrames = 256;          // one script frame per first byte
constexpr int32_t kObjBackground = -40000; // objectness of cells without a box

// Recogniser inputs.
constexpr uint32_t kLpdW = 432;
constexpr uint32_t kLpdH = 432;
constexpr uint32_t kLpdMotoW = 224;
constexpr uint32_t kLpdGrid = 27;
constexpr uint32_t kLpdPlanes = 12 * 6; // anchors x (x, y, w, h, objectness, class)
constexpr double kLpdAnchorW = 0.54;    // anchor 0 in grid cells
constexpr double kLpdAnchorH = 0.21;
constexpr double kLpdGrowW = 1.36; // the reader widens each box it decodes
constexpr double kLpdGrowH = 1.4;
constexpr double kLpdCut = 0.3; // the video reader drops this share of the vehicle's top
constexpr uint32_t kLprW = 128;
constexpr uint32_t kLprH = 48;
constexpr uint32_t kVtrSide = 224;
constexpr uint32_t kNvsSide = 112;
constexpr uint32_t kPedW = 64;
constexpr uint32_t kPedH = 128;

// Reader nodes: positions 1 to 8, plate class, length, state, unused, auxiliary.
const std::vector<uint32_t> kPlateWidths = {68, 68, 34, 34, 34, 34, 41, 34, 16, 2, 4, 2, 4};
// Type model nodes: brand, two unread, type, colour, three-type, vehicle or not, head or tail, view.
const std::vector<uint32_t> kVtrWidths = {32, 5, 5, 6, 16, 3, 2, 3, 4};
constexpr uint32_t kNvsClasses = 5;

int32_t Q12(double v)
{
    return static_cast<int32_t>(std::lround(v * hwk::kOne));
}
int32_t Logit(double p)
{
    return Q12(std::log(p / (1.0 - p)));
}
// Smallest raw score that reads as pct x 100 truncated.
int32_t Pct(int32_t pct)
{
    return (pct * 4096 + 99) / 100;
}

void Save(const hwk::Builder &b, const std::string &path, uint32_t *ret)
{
    if (*ret != 0)
        return;
    const std::vector<uint8_t> data = b.Build();
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        *ret = QV_SCENE_ERR_FILE;
        return;
    }
    const bool ok = fwrite(data.data(), 1, data.size(), fp) == data.size();
    if (fclose(fp) != 0 || !ok)
        *ret = QV_SCENE_ERR_FILE;
}

// Planes of a box of centre (cx, cy) and size (w, h), fractions of the input,
// on anchor 0 of the plate detector grid: centre = (sigmoid + cell) / grid,
// size = anchor x exp / grid.
void PlateBox(double cx, double cy, double w, double h, std::vector<hwk::SparseEntry> *out)
{
    auto axis = [](double c, uint16_t *cell) {
        const double p = c * kLpdGrid;
        const int64_t i =
            std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(std::floor(p)), kLpdGrid - 1));
        *cell = static_cast<uint16_t>(i);
        return Logit(std::min(std::max(p - static_cast<double>(i), 1e-3), 1.0 - 1e-3));
    };
    uint16_t x = 0;
    uint16_t y = 0;
    const int32_t tx = axis(cx, &x);
    const int32_t ty = axis(cy, &y);
    out->push_back({0, y, x, tx});
    out->push_back({1, y, x, ty});
    out->push_back({2, y, x, Q12(std::log(w * kLpdGrid / kLpdAnchorW))});
    out->push_back({3, y, x, Q12(std::log(h * kLpdGrid / kLpdAnchorH))});
    out->push_back({4, y, x, Logit(0.955)});
}

// The plate detector's box, as fractions of its input, of a plate in the
// middle of the kept part of a w x h vehicle: the reader scales that part
// into the input's corner keeping its aspect (sides in steps of 16).
void VehiclePlate(double w, double h, std::vector<hwk::SparseEntry> *out)
{
    const double rh = h - std::floor(h * kLpdCut);
    const double rw = w;
    const double sw = rw >= rh ? kLpdW : std::floor(rw * kLpdW / rh / 16.0) * 16.0;
    const double sh = rh > rw ? kLpdH : std::floor(rh * kLpdH / rw / 16.0) * 16.0;
    const double sx = sw / kLpdW;
    const double sy = sh / kLpdH;
    // The plate: centre (0.5, 0.6) of the kept part, 0.3 x 0.2 of it, before the widening.
    PlateBox(0.5 * sx, 0.6 * sy, 0.3 * sx / kLpdGrowW, 0.2 * sy / kLpdGrowH, out);
}

hwk::Builder Detector(uint32_t w, uint32_t h, std::vector<std::vector<hwk::SparseEntry>> frames)
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, w, h, 3, "data")
        .Dst(hwk::kTypeS32, kLpdGrid, kLpdGrid, kLpdPlanes, "out",
             hwk::Gen::Sparse(hwk::kSelByte, kObjBackground, std::move(frames)));
    return b;
}

// One s32 vector node per width; hits[f][n] are (index, value) pairs of node n in frame f.
using Hits = std::vector<std::vector<std::pair<uint32_t, int32_t>>>;
hwk::Builder Vectors(uint32_t w, uint32_t h, const std::vector<uint32_t> &widths,
                     const std::vector<Hits> &frames)
{
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, w, h, 3, "data");
    for (uint32_t n = 0; n < widths.size(); ++n) {
        std::vector<std::vector<hwk::SparseEntry>> script(frames.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            if (n >= frames[f].size())
                continue;
            for (const auto &hit : frames[f][n])
                script[f].push_back({0, 0, static_cast<uint16_t>(hit.first), hit.second});
        }
        s.Dst(hwk::kTypeVec, widths[n], 1, 1, "out" + std::to_string(n),
              hwk::Gen::Sparse(hwk::kSelByte, 0, std::move(script)));
    }
    return b;
}

} // namespace

void RecFacts(uint32_t kind, uint32_t ordinal, uint8_t grey, uint32_t parent, QV_SCENE_REC_TARGET *out)
{
    memset(out, 0, sizeof *out);
    out->uiKind = kind;
    out->uiGrey = grey;
    out->uiParent = parent;
    if (kind == QV_SCENE_KIND_VEHICLE) {
        const uint32_t k = ordinal;
        out->uiPlateLen = 7;
        out->au8PlateIdx[0] = static_cast<uint8_t>(k % 31); // province
        out->au8PlateIdx[1] = static_cast<uint8_t>(k % 8);  // A to H
        for (uint32_t p = 2; p < 7; ++p)                    // digits
            out->au8PlateIdx[p] = static_cast<uint8_t>((k + p) % 10);
        int32_t off = 0;
        for (uint32_t p = 0; p < out->uiPlateLen; ++p)
            off += QV_LPR_CharWriter(p)(out->au8PlateIdx[p], out->acPlate, off);
        out->acPlate[off] = '\0';
        out->uiPlateClass = 0;
        out->uiColorIdx = (3 * k) % 14;
        out->uiTypeIdx = k % 6; // ordinary types: no light-type rules
        out->uiBrandIdx = 20 + k % 10;
        for (uint32_t f = 0; f < 4; ++f)
            out->aiModelWord[f] = static_cast<int32_t>(100 * (f + 1) + out->uiBrandIdx);
    } else if (kind == QV_SCENE_KIND_NONMOTOR) {
        out->uiNmvClass = ordinal % 4;
    }
    // A non-motor vehicle whose crops pass as a person would be reported as one.
    if (kind == QV_SCENE_KIND_REJECTED || kind == QV_SCENE_KIND_NONMOTOR) {
        out->afIsPed[0] = 0.2f;
        out->afIsPed[1] = 0.7f;
    } else {
        out->afIsPed[0] = 0.7f;
        out->afIsPed[1] = 0.2f;
    }
    out->afIsPed[2] = 0.1f;
}

uint32_t WriteRecModels(const std::vector<QV_SCENE_REC_TARGET> &targets, const std::string &dir,
                        const std::vector<std::pair<double, double>> &sizes, uint32_t files)
{
    std::vector<std::vector<hwk::SparseEntry>> lpd(kFrames);
    std::vector<Hits> lpr(kFrames);
    std::vector<Hits> vtr(kFrames);
    std::vector<Hits> nvs(kFrames);
    std::vector<std::vector<int32_t>> ped(kFrames, {Q12(0.7), Q12(0.2), Q12(0.1)});
    uint32_t brands = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        const QV_SCENE_REC_TARGET &t = targets[i];
        const uint32_t g = t.uiGrey;
        for (uint32_t c = 0; c < 3; ++c)
            ped[g][c] = Q12(t.afIsPed[c]);
        if (t.uiKind == QV_SCENE_KIND_VEHICLE) {
            VehiclePlate(sizes[i].first, sizes[i].second, &lpd[g]);
            Hits &r = lpr[g];
            r.resize(kPlateWidths.size());
            for (uint32_t p = 0; p < 8; ++p)
                r[p].push_back({t.au8PlateIdx[p], Q12(0.95)});
            r[8].push_back({t.uiPlateClass, Q12(0.9)});
            r[9].push_back({t.uiPlateLen == 8 ? 1u : 0u, Q12(0.9)});
            r[10].push_back({0, Q12(0.9)});
            Hits &v = vtr[g];
            v.resize(kVtrWidths.size());
            v[0].push_back({t.uiBrandIdx, Pct(90)});
            v[3].push_back({t.uiTypeIdx, Pct(90)});
            v[4].push_back({t.uiColorIdx, 5000});
            v[6].push_back({1, Pct(60)});
            v[7].push_back({2, Pct(70)});
            brands = std::max(brands, t.uiBrandIdx + 1);
        } else if (t.uiKind == QV_SCENE_KIND_NONMOTOR) {
            nvs[g] = {{{t.uiNmvClass, Q12(0.9)}}};
        }
    }
    uint32_t ret = 0;
    if ((files & kRecVehicleFiles) != 0) {
        Save(Detector(kLpdW, kLpdH, lpd), dir + "mqe.wk", &ret);
        Save(Vectors(kLprW, kLprH, kPlateWidths, lpr), dir + "mqs.wk", &ret);
        Save(Vectors(kVtrSide, kVtrSide, kVtrWidths, vtr), dir + "wus.wk", &ret);
    }
    if ((files & kRecOtherFiles) != 0) {
        Save(Detector(kLpdMotoW, kLpdH, {}), dir + "mqe_moto.wk", &ret);
        Save(Vectors(kLprW, kLprH, kPlateWidths, {}), dir + "mqs_moto.wk", &ret);
        Save(Vectors(kNvsSide, kNvsSide, {kNvsClasses}, nvs), dir + "owt.wk", &ret);
        hwk::Builder b;
        b.Segment()
            .Src(hwk::kTypeYuv420, kPedW, kPedH, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls", hwk::Gen::Dense(hwk::kSelByte, ped));
        Save(b, dir + "jqw.wk", &ret);
    }
    if (ret != 0 || (files & kRecVehicleFiles) == 0)
        return ret;
    // Model table: line k holds the model words of brand k.
    FILE *fp = fopen((dir + "vehicle_index.txt").c_str(), "wb");
    if (fp == nullptr)
        return QV_SCENE_ERR_FILE;
    bool ok = true;
    for (uint32_t k = 0; k < brands; ++k)
        ok = fprintf(fp, "%u:%u:%u:%u:\n", 100 + k, 200 + k, 300 + k, 400 + k) > 0 && ok;
    if (fclose(fp) != 0 || !ok)
        return QV_SCENE_ERR_FILE;
    return 0;
}

} // namespace qvscene
