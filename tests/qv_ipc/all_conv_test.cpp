// ALL detection: the target list by per-kind quotas of the track limit.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "qv_all_alg.h"
#include "qv_ipc_chn.h"

namespace
{

// Boxes carry their tag in the corners: vehicles 100 + i, person entries
// 200 + i, non-motor boxes 300 + i, i being the input position.
struct Obj {
    uint32_t cls;
    float score;
};

struct Ped {
    uint32_t bodyCls; // 0: no usable body
    uint32_t synth;
    uint32_t face;
};

struct ConvCase {
    std::string name;
    int32_t limit;
    std::vector<Obj> cars;
    std::vector<Ped> peds;
    std::vector<Obj> nmvs;
    std::vector<int32_t> expect;
};

void PrintTo(const ConvCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<int32_t> seq(int32_t first, int32_t count, int32_t step = 1)
{
    std::vector<int32_t> v;
    for (int32_t i = 0; i < count; ++i)
        v.push_back(first + i * step);
    return v;
}

// Persons and non-motor boxes in turn: 200 + from, 300 + from, ...
std::vector<int32_t> zip(int32_t from, int32_t to)
{
    std::vector<int32_t> v;
    for (int32_t i = from; i < to; ++i) {
        v.push_back(200 + i);
        v.push_back(300 + i);
    }
    return v;
}

std::vector<int32_t> cat(std::initializer_list<std::vector<int32_t>> parts)
{
    std::vector<int32_t> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// n boxes; cls 0 cycles the vehicle ids 1 to 5; falling scores keep the
// input order, rising ones reverse it.
std::vector<Obj> objs(int32_t n, uint32_t cls, bool rising)
{
    std::vector<Obj> v;
    for (int32_t i = 0; i < n; ++i) {
        const float s = rising ? 0.1f + 0.01f * static_cast<float>(i) : 0.9f - 0.01f * static_cast<float>(i);
        v.push_back({cls == 0 ? 1u + static_cast<uint32_t>(i) % 5u : cls, s});
    }
    return v;
}

std::vector<Ped> peds(int32_t n)
{
    return std::vector<Ped>(static_cast<size_t>(n), Ped{11, 0, 0});
}

std::vector<ConvCase> cases()
{
    std::vector<ConvCase> v;
    // Quota 7, then persons and non-motor vehicles in turn, then vehicles.
    v.push_back({"Limit30", 30, objs(10, 0, true), peds(12), objs(12, 9, false),
                 cat({seq(109, 7, -1), seq(200, 7), seq(300, 7), zip(7, 12), seq(102, 3, -1)})});
    // Quota 0: every list from its start, the first person leading.
    for (int32_t limit : {0, 2, 3})
        v.push_back({"Limit" + std::to_string(limit),
                     limit,
                     objs(3, 0, false),
                     peds(3),
                     {{9, 0.9f}, {9, 0.8f}, {9, 0.7f}, {6, 0.1f}},
                     cat({zip(0, 3), seq(100, 3), {303}})});
    v.push_back({"Limit4",
                 4,
                 objs(3, 0, false),
                 peds(3),
                 {{9, 0.9f}, {9, 0.8f}, {9, 0.7f}, {6, 0.1f}},
                 cat({{100, 200, 300}, zip(1, 3), {101, 102, 303}})});
    // Vehicles only: 7 by quota, 5 by the fill pass.
    v.push_back({"VehiclesOnly", 30, objs(12, 0, true), {}, {}, seq(111, 12, -1)});
    // Quota 9 below 40 tracks, 10 from 40 on; 40 records exactly.
    v.push_back({"Limit39", 39, objs(12, 0, false), peds(12), objs(12, 9, false),
                 cat({seq(100, 9), seq(200, 9), seq(300, 9), zip(9, 12), seq(109, 3)})});
    for (int32_t limit : {40, 50})
        v.push_back({"Limit" + std::to_string(limit), limit, objs(12, 0, false), peds(12), objs(12, 9, false),
                     cat({seq(100, 10), seq(200, 10), seq(300, 10), zip(10, 12), seq(110, 2)})});
    // The cap stops the fill pass between a person and a non-motor box.
    v.push_back({"Cap", 30, objs(40, 0, true), peds(40), objs(40, 9, false),
                 cat({seq(139, 7, -1), seq(200, 7), seq(300, 7), zip(7, 16), {216}})});
    // Trusted face with a detected body, with a made-up body, then no face.
    v.push_back({"Ranks",
                 30,
                 {},
                 {{11, 0, 0}, {11, 1, 1}, {11, 0, 1}, {11, 1, 0}, {10, 0, 1}, {11, 1, 1}},
                 {},
                 {202, 204, 201, 205, 200, 203}});
    // Forty entries: the order inside each rank is the input order.
    {
        ConvCase c{"RanksStable40", 40, {}, {}, {}, {}};
        std::vector<int32_t> ranks[3];
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t face = (i * 7) % 3 != 0 ? 1 : 0;
            const uint32_t synth = (i * 5) % 4 == 1 ? 1 : 0;
            c.peds.push_back({11, synth, face});
            ranks[face == 0 ? 2 : (synth == 1 ? 1 : 0)].push_back(200 + static_cast<int32_t>(i));
        }
        c.expect = cat({ranks[0], ranks[1], ranks[2]});
        v.push_back(c);
    }
    // Riders are persons only: non-motor boxes of id 10 are never taken. With
    // quota 1 the top entries (a trusted face without a body, a box of id 10)
    // are looked at and skipped.
    v.push_back({"Riders",
                 4,
                 {},
                 {{10, 0, 0}, {0, 0, 1}, {11, 0, 0}},
                 {{10, 0.9f}, {9, 0.8f}, {10, 0.7f}, {9, 0.6f}},
                 {200, 301, 202, 303}});
    // Ids 6 to 8 only at the end, from the start of the sorted list.
    v.push_back({"Tricycles",
                 8,
                 {{3, 0.5f}},
                 {},
                 {{9, 0.8f}, {6, 0.95f}, {10, 0.5f}, {8, 0.6f}, {9, 0.9f}, {7, 0.85f}, {9, 0.7f}},
                 {100, 304, 300, 306, 301, 305, 303}});
    return v;
}

void fill_box(ST_DET_OBJ *o, int32_t tag, uint32_t cls, float score)
{
    *o = {tag, tag + 1, tag + 10, tag + 20, score, cls, static_cast<uint32_t>(tag) % 2u, 0.0f, 0};
}

void fill_list(ST_DET_OBJ_LIST *l, int32_t base, const std::vector<Obj> &objs)
{
    for (const Obj &o : objs) {
        fill_box(&l->astObj[l->u32ObjNum], base + static_cast<int32_t>(l->u32ObjNum), o.cls, o.score);
        ++l->u32ObjNum;
    }
}

void expect_box(const ST_IPC_BOX &b, const ST_DET_OBJ &o)
{
    EXPECT_EQ(b.left, o.left);
    EXPECT_EQ(b.top, o.top);
    EXPECT_EQ(b.right, o.right);
    EXPECT_EQ(b.bottom, o.bottom);
    EXPECT_EQ(b.score, o.score);
    EXPECT_EQ(b.uiClass, o.uiClass);
    EXPECT_EQ(b.uiExtra, o.uiMerge);
}

class AllConversion : public ::testing::TestWithParam<ConvCase>
{
};

TEST_P(AllConversion, FillsByQuotasThenInTurn)
{
    const ConvCase &c = GetParam();
    static QV_IPC_HANDLE chn;
    std::memset(static_cast<void *>(&chn), 0, sizeof chn);
    chn.iMotMaxTrackNum = c.limit;
    chn.iMotMaxTrackNumDefault = 30;
    static ST_DET_VHD_RESULT raw;
    static ST_DET_PED_FACE_LIST match;
    std::memset(&raw, 0, sizeof raw);
    std::memset(&match, 0, sizeof match);
    fill_list(&raw.stCarResult, 100, c.cars);
    fill_list(&raw.stNmvResult, 300, c.nmvs);
    for (const Ped &p : c.peds) {
        ST_DET_PED_FACE_TRIPLE &t = match.astTriple[match.u32Num];
        const int32_t tag = 200 + static_cast<int32_t>(match.u32Num++);
        fill_box(&t.stBody, tag, p.bodyCls, 0.5f);
        t.u32BodySynth = p.synth;
        fill_box(&t.stHead, tag + 1000, QV_DET_CLASS_HEAD, 0.6f);
        t.u32HeadValid = 1;
        fill_box(&t.stFace, tag + 2000, QV_DET_CLASS_FACE, 0.7f);
        t.u32FaceValid = p.face;
    }
    static ST_DL_DET_RES_BOX out[QV_JFR_MAX_DET_BOX + 1];
    std::memset(out, 0, sizeof out);
    out[QV_JFR_MAX_DET_BOX].stMain.left = -77;
    uint32_t num = 99;

    QV_ALL_Det_Yolo_ResultConv_new(&chn, &raw, out, &match, &num);

    std::vector<int32_t> got;
    for (uint32_t i = 0; i < num && i < QV_JFR_MAX_DET_BOX; ++i)
        got.push_back(out[i].stMain.left);
    EXPECT_EQ(got, c.expect);
    ASSERT_EQ(num, c.expect.size());
    EXPECT_EQ(out[QV_JFR_MAX_DET_BOX].stMain.left, -77);
    for (uint32_t i = 0; i < num; ++i) {
        SCOPED_TRACE(i);
        const ST_DL_DET_RES_BOX &r = out[i];
        const int32_t tag = r.stMain.left;
        if (tag >= 200 && tag < 300) {
            const ST_DET_PED_FACE_TRIPLE &t = match.astTriple[tag - 200];
            expect_box(r.stMain, t.stBody);
            expect_box(r.stHead, t.stHead);
            expect_box(r.stFace, t.stFace);
            EXPECT_EQ(r.bSynth, t.u32BodySynth);
            EXPECT_EQ(r.bHeadValid, 1u);
            EXPECT_EQ(r.bFaceValid, t.u32FaceValid);
            continue;
        }
        const ST_DET_OBJ &o =
            tag < 200 ? raw.stCarResult.astObj[tag - 100] : raw.stNmvResult.astObj[tag - 300];
        expect_box(r.stMain, o);
        EXPECT_EQ(r.bSynth + r.bHeadValid + r.bFaceValid, 0u);
        EXPECT_EQ(r.stHead.right + r.stFace.right, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AllConversion, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ConvCase> &i) { return i.param.name; });

} // namespace
