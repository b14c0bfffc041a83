/*
 * Pins down what each channel type's description function writes into an ability record, and which
 * detector size goes with a source's orientation. The table-driven tests go through the
 * dispatchers QV_IPC_GetAbility and QV_IPC_GetCapability; later tests call description functions
 * directly to check null arguments, the IPS function sets and the thermal refusal. Records start
 * zeroed and size outputs start at -7, so a field or output that was never written shows up. Only
 * the traditional-mode test initialises the library, and it destroys the handle at its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "qv_all_alg.h"
#include "qv_beh_alg.h"
#include "qv_hba_alg.h"
#include "qv_hs_alg.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_stage.h"
#include "qv_ips_alg.h"
#include "qv_iqa_alg.h"
#include "qv_iss_alg.h"
#include "qv_its_alg.h"
#include "qv_its_video_alg.h"
#include "qv_mpr_alg.h"
#include "qv_thermal_alg.h"

using qvtest::LogCapture;

namespace
{

// Unsigned, so products such as 119 * MIB (124780544 bytes) have the type of the uint32_t size
// fields they are compared with.
const uint32_t MIB = 1u << 20;

ST_IPC_CREATE_PARAM make_param(uint32_t chType, uint32_t model, int32_t w, int32_t h)
{
    ST_IPC_CREATE_PARAM p = {};
    p.enChannelType = chType;
    p.ModelType = model;
    p.iWidth = w;
    p.iHeight = h;
    return p;
}

// Stage slots in record order, one character each: 'E' the shared empty
// function of that slot, '-' none, '?' any other function.
std::string slot_pattern(const ST_IPC_ABILITY &a)
{
    // Null is tested before the comparison, so an unset slot gives '-' and 'E' needs an exact
    // match with that slot's empty function. The type 7 rows without a detector read "-- E-E E-EE
    // --- --- EE", 22 characters, because the Qa and Mot process slots are null.
    auto c = [](bool isNull, bool isEmpty) { return isNull ? '-' : (isEmpty ? 'E' : '?'); };
    std::string s;
    // No empty function is compared for the two memory slots, so they can read only '-' or '?'.
    s += c(!a.stChannelMemCreateFxn, false);
    s += c(!a.stChannelMemReleaseFxn, false);
    s += ' ';
    s += c(!a.stChannelQaFxnlist.pfnCreate, a.stChannelQaFxnlist.pfnCreate == QV_IPC_EmptyCreate);
    s += c(!a.stChannelQaFxnlist.pfnProcess, a.stChannelQaFxnlist.pfnProcess == QV_IPC_EmptyProcess);
    s += c(!a.stChannelQaFxnlist.pfnDelete, a.stChannelQaFxnlist.pfnDelete == QV_IPC_EmptyDelete);
    s += ' ';
    // Motion has its own empty create, and its threshold getter stands third, before delete. The
    // expected strings rely on this order.
    s += c(!a.stChannelMotFxnlist.pfnCreate, a.stChannelMotFxnlist.pfnCreate == QV_IPC_EmptyMotCreate);
    s += c(!a.stChannelMotFxnlist.pfnProcess, a.stChannelMotFxnlist.pfnProcess == QV_IPC_EmptyProcess);
    s += c(!a.stChannelMotFxnlist.pfnGetThresh, a.stChannelMotFxnlist.pfnGetThresh == QV_IPC_EmptyGetThresh);
    s += c(!a.stChannelMotFxnlist.pfnDelete, a.stChannelMotFxnlist.pfnDelete == QV_IPC_EmptyDelete);
    s += ' ';
    s += c(!a.stChannelRecFxnlist.pfnCreate, a.stChannelRecFxnlist.pfnCreate == QV_IPC_EmptyCreate);
    s += c(!a.stChannelRecFxnlist.pfnProcess, a.stChannelRecFxnlist.pfnProcess == QV_IPC_EmptyProcess);
    s += c(!a.stChannelRecFxnlist.pfnDelete, a.stChannelRecFxnlist.pfnDelete == QV_IPC_EmptyDelete);
    s += ' ';
    s += c(!a.stChannelDetFxnlist.pfnCreate, a.stChannelDetFxnlist.pfnCreate == QV_IPC_EmptyCreate);
    // Also compared with no empty function: this slot reads '?' whenever it is filled, whatever
    // create and delete read.
    s += c(!a.stChannelDetFxnlist.pfnProcess, false);
    s += c(!a.stChannelDetFxnlist.pfnDelete, a.stChannelDetFxnlist.pfnDelete == QV_IPC_EmptyDelete);
    s += ' ';
    s += c(!a.stChannelDfxFxnlist.pfnCreate, a.stChannelDfxFxnlist.pfnCreate == QV_IPC_EmptyDfx);
    s += c(!a.stChannelDfxFxnlist.pfnDelete, a.stChannelDfxFxnlist.pfnDelete == QV_IPC_EmptyDfx);
    return s;
}

// Rows of kAbilities are brace-initialised by position, so a member added or moved here changes
// what the later values of each row mean.
struct AbilityCase {
    const char *name;
    uint32_t chType;
    // Some types answer by model: type 17 gives 1280 x 704 for model 0 and 960 x 512 for model 6,
    // and type 10 goes from 8 tracks to 12 with model 6.
    uint32_t model;
    // For type 1 a value of exactly 1 adds 0x08 to the enable flag, and a face value of 1 adds
    // 0x10: 0xF07 becomes 0xF0F, 0xF17 or, with both, 0xF1F. Row iss_flag2 passes 2 for both and
    // stays at 0xF07, so these are not plain truth values.
    uint32_t mfr;
    uint32_t face;
    // Compared whole, so an extra bit fails as well as a missing one. Type 7 gives 0x103 for model
    // 0, 0x102 for models 4 and 9, and 0x2 for model 5.
    uint32_t enableFlag;
    int32_t detW, detH;
    uint32_t cycle;
    int32_t tracks;
    int32_t bufs, det2mot, det2qa, spare, mot2rec;
    uint32_t heap, cmb;
    // Mem | Qa c p d | Mot c p t d | Rec c p d | Det c p d | Dfx c d
    const char *slots;
};

// Landscape source, outside traditional mode.
// clang-format off
const AbilityCase kAbilities[] = {
    {"all", 0, 0, 0, 0, 0x703, 960, 512, 3, 30, 2, 10, 10, 15, 30, 30 * MIB, 119 * MIB, "?? ??? ???? ??? ??? ??"},
    {"iss", 1, 0, 0, 0, 0xF07, 960, 512, 3, 30, 3, 6, 6, 6, 10, 29 * MIB, 105 * MIB, "?? ??? ???? ??? ??? ??"},
    {"iss_mfr", 1, 0, 1, 0, 0xF0F, 960, 512, 3, 30, 3, 6, 6, 6, 10, 29 * MIB, 105 * MIB, "?? ??? ???? ??? ??? ??"},
    {"iss_face", 1, 0, 0, 1, 0xF17, 960, 512, 3, 30, 3, 6, 6, 6, 10, 29 * MIB, 105 * MIB, "?? ??? ???? ??? ??? ??"},
    {"iss_both", 1, 0, 1, 1, 0xF1F, 960, 512, 3, 30, 3, 6, 6, 6, 10, 29 * MIB, 105 * MIB, "?? ??? ???? ??? ??? ??"},
    {"iss_flag2", 1, 0, 2, 2, 0xF07, 960, 512, 3, 30, 3, 6, 6, 6, 10, 29 * MIB, 105 * MIB, "?? ??? ???? ??? ??? ??"},
    {"iss_norec", 9, 0, 0, 0, 0xF07, 960, 512, 3, 30, 3, 6, 6, 6, 10, 29 * MIB, 105 * MIB, "?? ??? ???? ?-? ??? ??"},
    {"thermal", 19, 0, 0, 0, 0x300, 384, 288, 3, 30, 3, 6, 6, 6, 30, 29 * MIB, 105 * MIB, "-- EEE ---- EEE --- --"},
    {"hs", 17, 0, 0, 0, 0x300, 1280, 704, 3, 50, 1, 0, 0, 0, 0, 5 * MIB, 40 * MIB, "-- EEE -E-- EEE --- --"},
    {"hs_m6", 17, 6, 0, 0, 0x300, 960, 512, 3, 50, 1, 0, 0, 0, 0, 5 * MIB, 40 * MIB, "-- EEE -E-- EEE --- --"},
    {"beh", 11, 0, 0, 0, 0x300, 1088, 640, 3, 30, 3, 6, 6, 6, 30, 29 * MIB, 50 * MIB, "-- EEE ---- EEE --- --"},
    {"hba", 18, 0, 0, 0, 0x300, 640, 352, 2, 30, 10, 15, 6, 6, 30, 29 * MIB, 105 * MIB, "-- EEE ---- --- --- --"},
    {"ips2", 2, 0, 0, 0, 0x703, 1280, 704, 3, 36, 3, 6, 10, 15, 30, 0x1700000, 0x2000000, "?? ??? ???? ??? ??? ??"},
    {"ips4", 4, 0, 0, 0, 0x703, 1280, 704, 3, 36, 3, 6, 10, 15, 30, 0x1700000, 0x2000000, "?? ??? ???? ??? ??? ??"},
    {"ips16", 16, 0, 0, 0, 0x703, 1280, 704, 3, 30, 3, 6, 10, 15, 30, 0x1700000, 0x2000000, "?? ??? ???? ??? ??? ??"},
    {"ips16_m2", 16, 2, 0, 0, 0x703, 1280, 704, 3, 30, 3, 6, 10, 15, 30, 0x1700000, 0x2000000, "?? ??? ???? ??? ??? ??"},
    {"ips10", 10, 0, 0, 0, 0x703, 1280, 704, 3, 8, 3, 6, 4, 4, 4, 0x500000, 0x1b00000, "?? ??? ???? ??? ??? ??"},
    {"ips10_m6", 10, 6, 0, 0, 0x703, 1280, 704, 3, 12, 3, 6, 4, 4, 4, 0x500000, 0x1b00000, "?? ??? ???? ??? ??? ??"},
    {"ips3", 3, 0, 0, 0, 0x703, 448, 448, 1, 36, 3, 6, 10, 15, 30, 0x1700000, 0x2000000, "?? ??? ???? ??? ??? ??"},
    {"iqa", 13, 0, 0, 0, 0x0, 1920, 1080, 1, 30, 2, 2, 2, 2, 2, 29 * MIB, 105 * MIB, "-- -E- EEEE -E- --- EE"},
    {"its7", 7, 0, 0, 0, 0x103, 960, 512, 1, 30, 2, 2, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E E-EE --- --- EE"},
    {"its7_m4", 7, 4, 0, 0, 0x102, 960, 512, 1, 30, 2, 2, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E E-EE --- --- EE"},
    {"its7_m9", 7, 9, 0, 0, 0x102, 960, 512, 1, 30, 2, 2, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E E-EE --- --- EE"},
    {"its7_m5", 7, 5, 0, 0, 0x2, 960, 512, 1, 30, 2, 2, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E E-EE --- E-E EE"},
    {"its15", 15, 0, 0, 0, 0x103, 640, 384, 1, 30, 2, 2, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E E-EE --- --- EE"},
    {"itsv6", 6, 0, 0, 0, 0x300, 960, 512, 3, 30, 3, 5, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E ---- E-E --- --"},
    {"itsv8", 8, 0, 0, 0, 0x300, 960, 512, 4, 30, 3, 5, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E ---- E-E --- --"},
    {"itsv14", 14, 0, 0, 0, 0x300, 640, 384, 3, 30, 3, 5, 2, 2, 2, 29 * MIB, 105 * MIB, "-- E-E ---- E-E --- --"},
    {"mpr", 12, 0, 0, 0, 0x103, 640, 384, 3, 36, 3, 3, 0, 0, 30, 29 * MIB, 105 * MIB, "-- EEE -E-- -E- --- --"},
};
// clang-format on

class AbilityValues : public ::testing::TestWithParam<AbilityCase>
{
};

// Runs once per row through the dispatcher, so a row also checks that its channel type reaches the
// right description function. The source is always 1920 x 1080, which is why no detector width in
// the table is below its height.
TEST_P(AbilityValues, FillsTheRecord)
{
    const AbilityCase &c = GetParam();
    ST_IPC_CREATE_PARAM p = make_param(c.chType, c.model, 1920, 1080);
    p.bVwdMfrFlag = c.mfr;
    p.bVwdFaceFlag = c.face;
    ST_IPC_ABILITY a = {};
    ASSERT_EQ(QV_IPC_GetAbility(&a, &p), 0u);
    EXPECT_EQ(a.enableFlag, c.enableFlag);
    EXPECT_EQ(a.iDetWidth, c.detW);
    EXPECT_EQ(a.iDetHeight, c.detH);
    EXPECT_EQ(a.uiDetCycle, c.cycle);
    EXPECT_EQ(a.iMotMaxTrackNum, c.tracks);
    EXPECT_EQ(a.DetBufNum, c.bufs);
    EXPECT_EQ(a.Det2MotNum, c.det2mot);
    EXPECT_EQ(a.Det2QaNum, c.det2qa);
    EXPECT_EQ(a.SpareNum, c.spare);
    EXPECT_EQ(a.Mot2RecNum, c.mot2rec);
    EXPECT_EQ(a.uiHeapSize, c.heap);
    EXPECT_EQ(a.uiCmbSize, c.cmb);
    EXPECT_EQ(slot_pattern(a), c.slots);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, AbilityValues, ::testing::ValuesIn(kAbilities),
                         [](const ::testing::TestParamInfo<AbilityCase> &i) {
                             // gtest needs unique names of letters, digits and underscores, so the
                             // row names must keep to that.
                             return std::string(i.param.name);
                         });

// The detector size of a channel type by source orientation; a size of 0
// stands for a refused source.
struct CapCase {
    uint32_t chType;
    uint32_t model;
    int32_t landW, landH;
    int32_t portW, portH;
    // In kCaps a square source gets the portrait size, apart from type 19, which accepts a square
    // at 384 x 288 and refuses portrait. Types 0 and 3 keep one size for all three sources.
    int32_t sqW, sqH;
};

const CapCase kCaps[] = {
    {0, 0, 960, 512, 960, 512, 960, 512},        {1, 0, 960, 512, 512, 960, 512, 960},
    {2, 0, 1280, 704, 704, 1280, 704, 1280},     {3, 0, 448, 448, 448, 448, 448, 448},
    {4, 0, 1280, 704, 704, 1280, 704, 1280},     {6, 0, 960, 512, 512, 960, 512, 960},
    {7, 0, 960, 512, 512, 960, 512, 960},        {8, 0, 960, 512, 512, 960, 512, 960},
    {9, 0, 960, 512, 512, 960, 512, 960},        {10, 6, 1280, 704, 704, 1280, 704, 1280},
    {11, 0, 1088, 640, 640, 1088, 640, 1088},    {12, 0, 640, 384, 384, 640, 384, 640},
    {13, 1, 1920, 1080, 1080, 1920, 1080, 1920}, {14, 1, 640, 384, 384, 640, 384, 640},
    {15, 0, 640, 384, 384, 640, 384, 640},       {16, 0, 1280, 704, 704, 1280, 704, 1280},
    {17, 0, 1280, 704, 704, 1280, 704, 1280},    {17, 6, 960, 512, 512, 960, 512, 960},
    {18, 0, 640, 352, 352, 640, 352, 640},       {19, 0, 384, 288, 0, 0, 384, 288},
};

TEST(Capability, EveryRegisteredTypeByOrientation)
{
    LogCapture cap(1);
    for (const CapCase &c : kCaps) {
        struct {
            int32_t w, h, expW, expH;
        } sources[3] = {
            {1920, 1080, c.landW, c.landH}, {1080, 1920, c.portW, c.portH}, {1080, 1080, c.sqW, c.sqH}};
        for (const auto &s : sources) {
            SCOPED_TRACE(testing::Message()
                         << "chType " << c.chType << " model " << c.model << " source " << s.w << "x" << s.h);
            // -7 is no size from the table, so a refused call that still wrote its output would be
            // noticed.
            int32_t out[2] = {-7, -7};
            uint32_t ret = QV_IPC_GetCapability(s.w, s.h, out, c.chType, c.model);
            // A zero expected width marks a refused source: the resolution error comes back and
            // both outputs stay as they were.
            if (s.expW == 0) {
                EXPECT_EQ(ret, 0x0800002Au);
                EXPECT_EQ(out[0], -7);
                EXPECT_EQ(out[1], -7);
            } else {
                EXPECT_EQ(ret, 0u);
                EXPECT_EQ(out[0], s.expW);
                EXPECT_EQ(out[1], s.expH);
            }
        }
    }
    // 20 rows by 3 sources make 60 calls, and only type 19 with the portrait source is refused,
    // hence exactly one line.
    EXPECT_EQ(LogCapture::count("Input resolution: 1080 x 1920 is not suported!"), 1u);
}

TEST(Capability, UnservedTypesLeaveTheOutputAlone)
{
    LogCapture cap(1);
    // The gap among the served types, the first number after the last of them, and the largest
    // value of the unsigned parameter.
    for (uint32_t chType : {5u, 20u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(chType);
        int32_t out[2] = {-7, -7};
        EXPECT_EQ(QV_IPC_GetCapability(1920, 1080, out, chType, 0), 0x08000010u);
        EXPECT_EQ(out[0], -7);
        EXPECT_EQ(out[1], -7);
    }
    EXPECT_EQ(LogCapture::count("chType:5 not support"), 1u);
    EXPECT_EQ(LogCapture::count("chType:20 not support"), 1u);
    // The type is printed as a signed number, so 0xFFFFFFFF appears as -1.
    EXPECT_EQ(LogCapture::count("chType:-1 not support"), 1u);
}

TEST(Capability, NullOutput)
{
    LogCapture cap(1);
    // Source and type succeed in the capability table, so the null output is the only reason left
    // to refuse.
    EXPECT_EQ(QV_IPC_GetCapability(1920, 1080, nullptr, 0, 0), 0x08000011u);
    EXPECT_TRUE(LogCapture::has("QV_IPC_GetCapability err("));
}

TEST(AbilityTable, OneAbilityPerChannelTypeButFive)
{
    // Indexed by channel type. If IQV_IPC_CHANNEL_TYPE_NUM grows, the new entries here start as
    // nullptr, and the comparison fails for a type that has a function in the table until it is
    // added here too.
    const QV_IPC_GET_ABILITY_FXN expect[IQV_IPC_CHANNEL_TYPE_NUM] = {
        QV_ALL_GetAbility,      QV_ISS_GetAbility, QV_IPS_GetAbility,      QV_IPS_GetAbility,
        QV_IPS_GetAbility,      nullptr,           QV_ITS_VideoGetAbility, QV_ITS_GetAbility,
        QV_ITS_VideoGetAbility, QV_ISS_GetAbility, QV_IPS_GetAbility,      QV_BEH_GetAbility,
        QV_MPR_GetAbility,      QV_IQA_GetAbility, QV_ITS_VideoGetAbility, QV_ITS_GetAbility,
        QV_IPS_GetAbility,      QV_HS_GetAbility,  QV_HBA_GetAbility,      QV_THERMAL_GetAbility,
    };
    for (uint32_t t = 0; t < IQV_IPC_CHANNEL_TYPE_NUM; ++t)
        EXPECT_EQ(g_abilityTable[t], expect[t]) << "chType " << t;
}

TEST(GetAbility, NullParameter)
{
    LogCapture cap(1);
    ST_IPC_ABILITY a = {};
    EXPECT_EQ(QV_IPC_GetAbility(&a, nullptr), 0x08000011u);
    EXPECT_TRUE(LogCapture::has("param is null"));
}

TEST(DescriptionFunctions, RefuseNullArguments)
{
    const QV_IPC_GET_ABILITY_FXN fxns[] = {
        QV_ALL_GetAbility,      QV_BEH_GetAbility, QV_HBA_GetAbility,     QV_HS_GetAbility,
        QV_IPS_GetAbility,      QV_IQA_GetAbility, QV_ISS_GetAbility,     QV_ITS_GetAbility,
        QV_ITS_VideoGetAbility, QV_MPR_GetAbility, QV_THERMAL_GetAbility,
    };
    for (QV_IPC_GET_ABILITY_FXN f : fxns) {
        // A new capture per function keeps the counts apart: each function logs one line for a
        // null record and one for a null parameter.
        LogCapture cap(1);
        ST_IPC_ABILITY a = {};
        ST_IPC_CREATE_PARAM p = make_param(0, 0, 1920, 1080);
        EXPECT_EQ(f(nullptr, &p), 0x08000011u);
        EXPECT_EQ(f(&a, nullptr), 0x08000011u);
        EXPECT_EQ(LogCapture::count("ability is null"), 1u);
        EXPECT_EQ(LogCapture::count("param is null"), 1u);
    }
}

// IPS in traditional mode: the small network by orientation (a square
// source runs portrait), 448 x 448 for pictures, 30 tracks by default.
TEST(IpsAbility, TraditionalMode)
{
    std::string text = qvtest::init_xml(1);
    void *global = nullptr;
    // Must come before the loop, since the mode comes from this configuration text. Type 2 gives
    // 1280 x 704 in kAbilities and 960 x 512 here.
    ASSERT_EQ(IQV_IPC_Init(&global, &text[0]), 0u);
    struct Row {
        uint32_t chType, model;
        int32_t w, h, detW, detH;
    };
    const Row rows[] = {
        {2, 0, 1920, 1080, 960, 512},  {2, 0, 1080, 1920, 512, 960},  {4, 0, 1080, 1080, 512, 960},
        {10, 6, 1920, 1080, 960, 512}, {16, 0, 1920, 1080, 960, 512}, {3, 0, 1920, 1080, 448, 448},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "chType " << r.chType << " source " << r.w << "x" << r.h);
        ST_IPC_CREATE_PARAM p = make_param(r.chType, r.model, r.w, r.h);
        ST_IPC_ABILITY a = {};
        ASSERT_EQ(QV_IPS_GetAbility(&a, &p), 0u);
        EXPECT_EQ(a.iDetWidth, r.detW);
        EXPECT_EQ(a.iDetHeight, r.detH);
        // Outside this mode types 2, 3 and 4 have 36 tracks, and type 10 with model 6 has 12.
        EXPECT_EQ(a.iMotMaxTrackNum, 30);
        EXPECT_EQ(a.uiDetCycle, r.chType == 3 ? 1u : 3u);
    }
    // Ends the initialisation the loop relied on, so its handle is not left open for later tests.
    EXPECT_EQ(IQV_IPC_Destroy(&global), 0u);
}

// The video set and the picture set.
TEST(IpsAbility, StageFunctions)
{
    for (uint32_t chType : {2u, 4u, 10u, 16u, 3u}) {
        SCOPED_TRACE(chType);
        ST_IPC_CREATE_PARAM p = make_param(chType, 0, 1920, 1080);
        ST_IPC_ABILITY a = {};
        ASSERT_EQ(QV_IPS_GetAbility(&a, &p), 0u);
        // Type 3 is the picture type. It shares the memory, Dfx and threshold functions, and
        // create and delete of detection and Rec, with the video types; the other functions
        // compared here differ.
        const bool video = chType != 3;
        EXPECT_EQ(a.stChannelMemCreateFxn, QV_IPS_Mem_Yolo_Create);
        EXPECT_EQ(a.stChannelMemReleaseFxn, QV_IPS_Mem_Yolo_Release);
        EXPECT_EQ(a.stChannelDfxFxnlist.pfnCreate, QV_IPS_Dfx_Create);
        EXPECT_EQ(a.stChannelDfxFxnlist.pfnDelete, QV_IPS_Dfx_Del);
        EXPECT_EQ(a.stChannelDetFxnlist.pfnCreate, QV_IPS_Yolo_Det_Create);
        EXPECT_EQ(a.stChannelDetFxnlist.pfnProcess,
                  video ? QV_IPS_Yolo_Det_Process : QV_IPS_YoloDetPicProcess);
        EXPECT_EQ(a.stChannelDetFxnlist.pfnDelete, QV_IPS_Yolo_Det_Del);
        EXPECT_EQ(a.stChannelMotFxnlist.pfnGetThresh, QV_IPS_Mot_GetThresh);
        EXPECT_EQ(a.stChannelMotFxnlist.pfnCreate, video ? QV_IPS_Mot_Create : QV_IPS_Mot_Pic_Create);
        EXPECT_EQ(a.stChannelMotFxnlist.pfnDelete, video ? QV_IPS_Mot_Del : QV_IPS_Mot_Pic_Del);
        EXPECT_EQ(a.stChannelQaFxnlist.pfnCreate, video ? QV_IPS_Qa_Create : QV_IPS_Qa_Pic_Create);
        EXPECT_EQ(a.stChannelQaFxnlist.pfnDelete, video ? QV_IPS_Qa_Del : QV_IPS_Qa_Pic_Del);
        EXPECT_EQ(a.stChannelRecFxnlist.pfnCreate, QV_IPS_Rec_Create);
        EXPECT_EQ(a.stChannelRecFxnlist.pfnProcess, video ? QV_IPS_Rec_Process : QV_IPS_RecPicProcess);
        EXPECT_EQ(a.stChannelRecFxnlist.pfnDelete, QV_IPS_Rec_Del);
        // For type 3 this slot is covered only by the '?' in row ips3, which requires it to be
        // filled with something other than the empty function.
        if (video) {
            EXPECT_EQ(a.stChannelMotFxnlist.pfnProcess, QV_IPS_Mot_Process);
        }
    }
}

// A portrait source is refused only after the whole record is filled.
TEST(Thermal, RefusesPortraitAfterFilling)
{
    LogCapture cap(1);
    ST_IPC_CREATE_PARAM p = make_param(19, 0, 720, 1280);
    ST_IPC_ABILITY a = {};
    // The error comes back although the record is complete, so a caller must go by the return code
    // and not by the filled fields.
    EXPECT_EQ(QV_THERMAL_GetAbility(&a, &p), 0x0800002Au);
    EXPECT_EQ(a.enableFlag, 0x300u);
    EXPECT_EQ(a.uiDetCycle, 3u);
    EXPECT_EQ(a.Mot2RecNum, 30);
    EXPECT_EQ(a.uiCmbSize, 105 * MIB);
    EXPECT_EQ(slot_pattern(a), "-- EEE ---- EEE --- --");
    // The refusal logs a single line, which names the resolution helper and the source size.
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" QV_THERMAL_GetDetResolution "), std::string::npos);
    EXPECT_NE(lines[0].find("Input resolution: 720 x 1280 is not suported!"), std::string::npos);
    EXPECT_EQ(lines[0].back(), '!');
}

} // namespace
