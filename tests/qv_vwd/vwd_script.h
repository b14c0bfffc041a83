// Scripted window, MFR, VFD and VPF models for the window analyser tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "qv_rec_vwd.h"
#include "rec_fixture.h"

inline bool operator==(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
inline std::ostream &operator<<(std::ostream &o, const ST_IVS_RECT &r)
{
    return o << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

namespace vwdtest
{

using hwk::SparseEntry;
using rectest::GridBox;
using rectest::Q12;
using rectest::VecHit;

constexpr uint32_t kWinGrid = 9; // 144 / 16
constexpr uint32_t kVfdGridW = 16;
constexpr uint32_t kVfdGridH = 8;
constexpr uint32_t kMfrWidth = 5; // classes of every MFR head
constexpr uint32_t kVpfWidth = 4;
const rectest::Anchor kWinAnchors[QV_VWD_WIN_ANCHORS] = {
    {3.42, 1.32}, {6.63, 2.55}, {9.42, 5.11}, {13.68, 5.26}, {16.62, 10.52}};
const double kVfdAnchors[QV_VWD_VFD_ANCHORS][2] = {{36, 24},  {49, 32},   {38, 43},   {57, 40},
                                                   {47, 59},  {51, 73},   {62, 79},   {140, 81},
                                                   {184, 93}, {124, 143}, {162, 172}, {193, 189}};

// The window cell that reads as `target` on the normalised vehicle
// rectangle `veh`: target x, y on multiples of 4 inside veh, w and h
// multiples of 4 of at least 32. Every product lands 0.3 to 0.5 past an
// integer.
inline GridBox WinBox(ST_IVS_RECT veh, ST_IVS_RECT target, double conf = 0.9, uint32_t anchor = 2)
{
    const double fw = (target.w + 0.3) / veh.w;
    const double fh = (target.h + 0.3) / veh.h;
    const double fx = (target.x - veh.x + 0.5) / veh.w;
    const double fy = (target.y - veh.y + 0.5) / veh.h;
    return GridBox{fx + fw / 2, fy + fh / 2, fw, fh, conf, anchor};
}

inline std::vector<SparseEntry> WinEntries(const GridBox &b)
{
    return rectest::BoxEntries(b, kWinGrid, kWinGrid, kWinAnchors[b.anchor], QV_VWD_WIN_PLANES);
}

// One VFD cell in raw values.
struct VfdRaw {
    uint32_t anchor, row, col;
    int32_t x, y, w, h; // Q12: cell fractions, and w / (1 + w) of the anchor ratios
    int32_t obj, s0, s1;
};

inline std::vector<SparseEntry> VfdEntries(const VfdRaw &r)
{
    const uint16_t p = static_cast<uint16_t>(r.anchor * QV_VWD_VFD_PLANES);
    const uint16_t y = static_cast<uint16_t>(r.row);
    const uint16_t x = static_cast<uint16_t>(r.col);
    const int32_t v[QV_VWD_VFD_PLANES] = {r.x, r.y, r.w, r.h, r.obj, r.s0, r.s1};
    std::vector<SparseEntry> e;
    for (uint16_t k = 0; k < QV_VWD_VFD_PLANES; ++k)
        e.push_back({static_cast<uint16_t>(p + k), y, x, v[k]});
    return e;
}

// A person (cls 0) or face (cls 1) spanning input pixels l..r, t..b; the
// decoded edges land 0.5 past them. The anchor nearest in shape is used.
struct VfdBox {
    double l, t, r, b;
    double obj;
    uint32_t cls;
};

inline VfdRaw RawOf(const VfdBox &v)
{
    const double w = v.r - v.l;
    const double h = v.b - v.t;
    uint32_t best = 0;
    double dist = 1e9;
    for (uint32_t a = 0; a < QV_VWD_VFD_ANCHORS; ++a) {
        const double d =
            std::fabs(std::log(w / kVfdAnchors[a][0])) + std::fabs(std::log(h / kVfdAnchors[a][1]));
        if (d < dist) {
            dist = d;
            best = a;
        }
    }
    const double cx = (v.l + v.r + 1.0) / 2.0 / 32.0; // in cells of 32 pixels
    const double cy = (v.t + v.b + 1.0) / 2.0 / 32.0;
    const uint32_t col = static_cast<uint32_t>(cx);
    const uint32_t row = static_cast<uint32_t>(cy);
    const double rw = w / kVfdAnchors[best][0];
    const double rh = h / kVfdAnchors[best][1];
    return VfdRaw{best,
                  row,
                  col,
                  Q12(cx - col),
                  Q12(cy - row),
                  Q12(rw / (1.0 + rw)),
                  Q12(rh / (1.0 + rh)),
                  Q12(v.obj),
                  v.cls == 0 ? Q12(0.9) : 0,
                  v.cls == 1 ? Q12(0.9) : 0};
}

inline std::vector<SparseEntry> VfdFrame(const std::vector<VfdBox> &boxes,
                                         const std::vector<VfdRaw> &raws = {})
{
    std::vector<SparseEntry> f;
    std::vector<uint32_t> used;
    auto add = [&](const VfdRaw &r) {
        const uint32_t key = (r.anchor * kVfdGridH + r.row) * kVfdGridW + r.col;
        for (uint32_t u : used)
            EXPECT_NE(u, key) << "two boxes in one cell and anchor";
        used.push_back(key);
        const auto e = VfdEntries(r);
        f.insert(f.end(), e.begin(), e.end());
    };
    for (const VfdBox &b : boxes)
        add(RawOf(b));
    for (const VfdRaw &r : raws)
        add(r);
    return f;
}

// Classifier hits: head `node` answers class `cls` with score `conf`.
inline VecHit Hit(uint32_t node, uint32_t cls, double conf)
{
    return VecHit{node, cls, Q12(conf)};
}

// Per-pass scripts of the four networks (CYCLE: pass n takes frame n).
struct Script {
    std::vector<std::vector<SparseEntry>> win;
    std::vector<std::vector<VecHit>> mfr;
    std::vector<std::vector<SparseEntry>> vfd;
    std::vector<std::vector<VecHit>> vpf;
    uint32_t winPlanes = QV_VWD_WIN_ANCHORS * QV_VWD_WIN_PLANES;
    uint32_t mfrHeads = QV_VWD_MFR_BLOBS;
    uint32_t vfdPlanes = QV_VWD_VFD_ANCHORS * QV_VWD_VFD_PLANES;
    uint32_t vpfHeads = QV_VWD_VPF_BLOBS;
};

struct Models {
    std::string win, mfr, vfd, vpf;
    uint32_t winKey = 0, mfrKey = 0, vfdKey = 0, vpfKey = 0;
};

// Writes the four models under the names the abilities use (after prefix).
inline Models WriteModels(rectest::ModelDir &dir, const Script &s, const std::string &prefix = "")
{
    Models m;
    m.win =
        dir.Write(rectest::DetectorModel(QV_VWD_WIN_W, QV_VWD_WIN_H, kWinGrid, kWinGrid, s.winPlanes, s.win),
                  prefix + "wxe.wk", &m.winKey);
    m.mfr = dir.Write(
        rectest::VectorModel(QV_VWD_MFR_W, QV_VWD_MFR_H, std::vector<uint32_t>(s.mfrHeads, kMfrWidth), s.mfr),
        prefix + "ngs.wk", &m.mfrKey);
    m.vfd = dir.Write(
        rectest::DetectorModel(QV_VWD_VFD_W, QV_VWD_VFD_H, kVfdGridW, kVfdGridH, s.vfdPlanes, s.vfd),
        prefix + "edg.wk", &m.vfdKey);
    m.vpf = dir.Write(
        rectest::VectorModel(QV_VWD_VPF_W, QV_VWD_VPF_H, std::vector<uint32_t>(s.vpfHeads, kVpfWidth), s.vpf),
        prefix + "vpf.wk", &m.vpfKey);
    return m;
}

inline ST_VWD_CREATE_PARAM Param(uint32_t mask, QV_MDL_HANDLE svc, const Models &m)
{
    return ST_VWD_CREATE_PARAM{mask, svc, m.win.c_str(), m.mfr.c_str(), m.vfd.c_str(), m.vpf.c_str()};
}

inline ST_VWD_INPUT Input(const rectest::ColumnFrame &f, ST_IVS_RECT veh, uint32_t usrMask)
{
    ST_VWD_INPUT in;
    memset(&in, 0, sizeof in);
    in.usrMask = usrMask;
    in.stSrcImg = f.image();
    in.stVehRect = veh;
    return in;
}

} // namespace vwdtest
