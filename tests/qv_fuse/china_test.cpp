// Plate side of the video fusion: templates and the template filter, plate
// type and colour, plate text, the key-plate position rule, the per-target
// history and the fused plate.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "qv_cmv_video_fuse.h"
#include "qv_lpr_fuse_china.h"

namespace
{

using Idx = std::array<uint8_t, QV_FUSE_CHAR_NUM>;
using Rows = std::array<Idx, QV_FUSE_TOP_NUM>;

// Indices of common plates (position 1 first).
constexpr Idx kJingA12345 = {0, 0, 1, 2, 3, 4, 5, 0};
// Differs from the first plate at position 3 only, which makes that position the one under dispute
// in the vote.
constexpr Idx kJingA92345 = {0, 0, 9, 2, 3, 4, 5, 0};
// Differs from the first plate at position 1 only, the province.
constexpr Idx kHuA12345 = {1, 0, 1, 2, 3, 4, 5, 0};
// Index 66 at position 2 is in none of the rows that follow a province, so this plate fits no
// template.
constexpr Idx kJingHang12345 = {0, 66, 1, 2, 3, 4, 5, 0};

// These characters take three bytes each in UTF-8, which matters because the text limit counts
// bytes and not characters.
#define JING "\xE4\xBA\xAC"
#define HU "\xE6\xB2\xAA"
#define SU "\xE8\x8B\x8F"
#define XUE "\xE5\xAD\xA6"
// Three-byte form of the bare index: the payload bits 3 and 8 give 3 * 64 + 8 = 200.
#define CODE200 "\xE0\x83\x88" // index 200, past every table

// Stops at cap if there is no terminator, so a completely filled text buffer can still be
// compared.
std::string Str(const char *s, size_t cap)
{
    return std::string(s, strnlen(s, cap));
}

// Builds a reading that is kept, with the same confidence at its first n positions and 0 behind
// them. Tests change single fields afterwards; avgConf is set here and does not follow such
// changes.
ST_LPR_RESULT Reading(const Idx &idx, int32_t n, float conf)
{
    ST_LPR_RESULT r{};
    // Wider than 32 bits on purpose: the history keeps the full value, while the fused plate and
    // the log lines show the low half, 5.
    r.uiID = 0x100000005ull;
    r.charNum = n;
    r.charSlotNum = n;
    r.lenConf = 0.75f;
    for (int32_t p = 0; p < QV_FUSE_CHAR_NUM; ++p) {
        r.charIndex[p] = idx[p];
        r.charConf[p] = p < n ? conf : 0.0f;
    }
    r.plateIndex = 0;
    r.plateIndexConf = 0.5f;
    r.avgConf = conf;
    r.stPlateRect = ST_IVS_RECT{900, 700, 100, 30};
    r.iDetConf = 80;
    r.bKeep = 1;
    return r;
}

// ---- Templates ----

using Ranges = std::vector<std::pair<int, int>>;

// Both ends of a range are included, so {0, 23} and {65, 65} give 0 to 23 followed by 65. The
// order matters, since the result is compared with the row entry by entry.
std::vector<int> Expand(const Ranges &r)
{
    std::vector<int> v;
    for (const auto &p : r) {
        for (int i = p.first; i <= p.second; ++i)
            v.push_back(i);
    }
    return v;
}

// Permitted indices of one row, in row order: entry 0, then entries up to
// the first 0 byte.
std::vector<int> RowSet(const uint8_t *row)
{
    std::vector<int> v{row[0]};
    for (int e = 1; e < QV_LPR_TEMPLATE_ROW_LEN && row[e] != 0; ++e)
        v.push_back(row[e]);
    return v;
}

// Compares each template row with the full list of permitted indices, so a missing, extra or
// reordered entry fails.
TEST(FuseChinaTemplate, RowsPermitTheNationalLayouts)
{
    // Index ranges shared by several layouts. letO is the letters 0 to 23 plus the separate index
    // 65, and small is the part of alnum used by the new energy rows.
    const Ranges prov{{0, 30}}, letO{{0, 23}, {65, 65}}, alnum{{0, 33}}, digit{{0, 9}}, small{{10, 19}};
    struct Case {
        const char *name;
        const uint8_t (*rows)[QV_LPR_TEMPLATE_ROW_LEN];
        // Its length decides how many rows are compared: 7 for the ordinary layouts and 8 for the
        // two new energy ones.
        std::vector<Ranges> allowed; // per position
    };
    const std::vector<Case> cases = {
        {"normal", QV_LPR_TEMPLATE_NORMAL, {prov, letO, alnum, alnum, alnum, alnum, {{0, 37}}}},
        {"wj", QV_LPR_TEMPLATE_WJ, {{{57, 57}}, {{0, 23}, {34, 64}}, alnum, alnum, alnum, alnum, alnum}},
        {"army", QV_LPR_TEMPLATE_ARMY, {{{33, 56}}, letO, digit, digit, digit, digit, digit}},
        {"hk_macau",
         QV_LPR_TEMPLATE_HK_MACAU,
         {{{19, 19}}, {{23, 23}}, alnum, alnum, alnum, alnum, {{38, 39}}}},
        {"embassy1", QV_LPR_TEMPLATE_EMBASSY1, {{{32, 32}}, letO, alnum, alnum, alnum, alnum, alnum}},
        {"embassy2",
         QV_LPR_TEMPLATE_EMBASSY2,
         {{{58, 67}}, {{24, 33}}, digit, digit, digit, digit, {{40, 40}}}},
        {"new_energy_big",
         QV_LPR_TEMPLATE_NEW_ENERGY_BIG,
         {prov, letO, digit, digit, digit, digit, digit, small}},
        {"new_energy_small",
         QV_LPR_TEMPLATE_NEW_ENERGY_SMALL,
         {prov, letO, small, alnum, digit, digit, digit, digit}},
        {"blue_yellow", g_QV_LPR_TEMPLATE_BLUE_YELLOW, {prov, letO, alnum, alnum, alnum, alnum, alnum}},
    };
    for (const Case &c : cases) {
        for (size_t p = 0; p < c.allowed.size(); ++p)
            EXPECT_EQ(RowSet(c.rows[p]), Expand(c.allowed[p])) << c.name << " row " << p;
    }
}

// A plate fits if at least one layout of its length accepts every position. The near misses change
// one position: last index 38 is accepted with 19 and 23 in front, but not with 1 and 23 or with
// 19 and 22.
TEST(FuseChinaTemplate, PlatesFitTheirLayout)
{
    struct Case {
        const char *name;
        Idx idx;
        uint32_t n;
        int32_t fits;
    };
    const Case cases[] = {
        {"normal", kJingA12345, 7, 1},
        {"second O", {0, 65, 1, 2, 3, 4, 5}, 7, 1},
        {"second 66", kJingHang12345, 7, 0},
        {"second 67", {0, 67, 1, 2, 3, 4, 5}, 7, 0},
        {"normal last 35", {0, 0, 1, 2, 3, 4, 35}, 7, 1},
        {"jing A last 38", {0, 0, 1, 2, 3, 4, 38}, 7, 0},
        {"yue Z last 38", {19, 23, 1, 2, 3, 4, 38}, 7, 1},
        {"yue Z last 39", {19, 23, 1, 2, 3, 4, 39}, 7, 1},
        {"yue Z last digit", {19, 23, 1, 2, 3, 4, 5}, 7, 1},
        {"hu Z last 38", {1, 23, 1, 2, 3, 4, 38}, 7, 0},
        {"yue Y last 38", {19, 22, 1, 2, 3, 4, 38}, 7, 0},
        {"wj province", {57, 34, 1, 2, 3, 4, 5}, 7, 1},
        {"wj O", {57, 65, 1, 2, 3, 4, 5}, 7, 0},
        {"army", {33, 0, 1, 2, 3, 4, 5}, 7, 1},
        {"army letter", {33, 0, 10, 2, 3, 4, 5}, 7, 0},
        {"embassy1", {32, 0, 1, 2, 3, 4, 5}, 7, 1},
        {"embassy2", {58, 24, 1, 2, 3, 4, 40}, 7, 1},
        {"embassy2 letter", {58, 24, 10, 2, 3, 4, 40}, 7, 0},
        {"new energy big", {0, 0, 1, 2, 3, 4, 5, 10}, 8, 1},
        {"new energy big letter", {0, 0, 1, 2, 3, 4, 12, 10}, 8, 0},
        {"new energy small", {0, 0, 10, 11, 1, 2, 3, 4}, 8, 1},
        {"new energy small letter", {0, 0, 10, 1, 12, 2, 3, 4}, 8, 0},
        {"all zero", {}, 7, 1},
        {"six characters", kJingA12345, 6, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QV_LPR_TEMPLATE(c.idx.data(), c.n), c.fits) << c.name;

    // Index 34 at the end separates two similar layouts: the normal one permits 0 to 37 there, the
    // blue and yellow one stops at 33.
    const Idx xue = {0, 0, 1, 2, 3, 4, 34};
    EXPECT_EQ(QV_LPR_MATCH_TEMPLATE(xue.data(), QV_LPR_TEMPLATE_NORMAL, 7), 1u);
    EXPECT_EQ(QV_LPR_MATCH_TEMPLATE(xue.data(), g_QV_LPR_TEMPLATE_BLUE_YELLOW, 7), 0u);
    const Idx zero{};
    EXPECT_EQ(QV_LPR_MATCH_TEMPLATE(zero.data(), QV_LPR_TEMPLATE_HK_MACAU, 7), 0u); // 0 is no row terminator
    // With no characters to compare nothing can mismatch, so a length of 0 counts as a match.
    EXPECT_EQ(QV_LPR_MATCH_TEMPLATE(zero.data(), QV_LPR_TEMPLATE_HK_MACAU, 0), 1u);
}

// Rows that fit no template are removed, the others move up in their old order and the rows left
// over are zeroed. The return value is 1 if at least one row stays.
TEST(FuseChinaTemplate, FilterMovesRowsNotConfidences)
{
    const Idx bad = kJingHang12345;
    const Idx a = kJingA12345;
    const Idx b = kHuA12345;
    const Idx ne = {0, 0, 1, 2, 3, 4, 5, 10};
    struct Case {
        const char *name;
        Rows rows;
        // Only the first cand rows take part. In the case with a count of 1, the second and third
        // rows are valid plates and are cleared all the same.
        uint8_t cand;
        int32_t n;
        uint32_t ret;
        uint8_t candAfter;
        Rows after;
    };
    // In the eight character case row a ends in index 0, outside the 10 to 19 that the last
    // position needs, so both ne rows move up.
    const Case cases[] = {
        {"first fails", {bad, a, b}, 3, 7, 1, 2, {a, b, Idx{}}},
        {"middle fails", {a, bad, b}, 3, 7, 1, 2, {a, b, Idx{}}},
        {"all fail", {bad, bad, bad}, 3, 7, 0, 0, {}},
        {"rows past the count", {a, b, b}, 1, 7, 1, 1, {a, Idx{}, Idx{}}},
        {"eight characters", {a, ne, ne}, 3, 8, 1, 2, {ne, ne, Idx{}}},
    };
    for (const Case &c : cases) {
        ST_FUSE_PLATE plate{};
        plate.ucCandNum = c.cand;
        plate.iCharNum = c.n;
        plate.iTop1Conf = 90;
        plate.iTop2Conf = 80;
        plate.iTop3Conf = 70;
        uint8_t chars[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM];
        for (int k = 0; k < QV_FUSE_TOP_NUM; ++k)
            memcpy(chars[k], c.rows[k].data(), QV_FUSE_CHAR_NUM);
        EXPECT_EQ(QV_CMV_FUSE_FilterPlateByNationalStandards(&plate, chars), c.ret) << c.name;
        EXPECT_EQ(plate.ucCandNum, c.candAfter) << c.name;
        for (int k = 0; k < QV_FUSE_TOP_NUM; ++k)
            EXPECT_EQ(memcmp(chars[k], c.after[k].data(), QV_FUSE_CHAR_NUM), 0) << c.name << " row " << k;
        // The confidences keep their slots. When the first row fails, the plate that moves into
        // row 0 is shown with 90, the figure of the row that was dropped.
        EXPECT_EQ(plate.iTop1Conf, 90) << c.name;
        EXPECT_EQ(plate.iTop2Conf, 80) << c.name;
        EXPECT_EQ(plate.iTop3Conf, 70) << c.name;
    }
}

// ---- Type, colour and text ----

TEST(FuseChinaType, ClassTableWithoutCorrection)
{
    // A digit first: no correction applies and the layout is not blue/yellow.
    const Idx plate = {58, 24, 1, 2, 3, 4, 5, 0};
    // Type and colour for classes 0 to 17, in class order. Several classes share a pair, for
    // example 1, 4 and 13.
    const std::pair<uint32_t, uint32_t> expect[] = {
        {1, 1},  {3, 2},  {4, 2}, {5, 3},  {3, 2}, {11, 4}, {13, 4}, {8, 3}, {9, 3},
        {10, 4}, {10, 4}, {6, 3}, {15, 3}, {3, 2}, {14, 0}, {2, 4},  {0, 0}, {10, 4},
    };
    for (uint32_t cls = 0; cls < 18; ++cls) {
        // 99 is a value the table does not hold, so an output that was left unwritten shows up.
        uint32_t type = 99;
        uint32_t colour = 99;
        EXPECT_EQ(QV_CMV_FUSE_LPR_TypeIndex_2_TypeEnum(plate.data(), cls, 7, &type, &colour), 1u);
        EXPECT_EQ(std::make_pair(type, colour), expect[cls]) << "class " << cls;
    }
    uint32_t type = 99;
    uint32_t colour = 99;
    // A class past the table gives the same pair as class 0.
    EXPECT_EQ(QV_CMV_FUSE_LPR_TypeIndex_2_TypeEnum(plate.data(), 200, 7, &type, &colour), 1u);
    EXPECT_EQ(std::make_pair(type, colour), std::make_pair(1u, 1u));
}

// The characters can overrule the class that was recognised. With the plain blue plate, classes 3
// and 15 both become type 1, colour 1, while class 2 keeps type 4, colour 2.
TEST(FuseChinaType, CharactersCorrectTypeAndColour)
{
    const Idx blue = kJingA12345;
    struct Case {
        const char *name;
        Idx idx;
        uint32_t cls;
        uint32_t n;
        uint32_t ret;
        uint32_t type;
        uint32_t colour;
        // Null means that neither of the two warnings may be logged.
        const char *warn;
    };
    // Order of the rules shows where two of them apply: an eight character plate with both its
    // last and third index in the small range gets colour 7, as if only the last one matched, and
    // a last index of 37 wins over a first index of 32.
    const Case cases[] = {
        {"class 13 seven", blue, 13, 7, 1, 3, 2, "warning: plateIndex dose not match charNum"},
        {"class 13 eight last D", {0, 0, 1, 2, 3, 4, 5, 10}, 13, 8, 1, 17, 7, nullptr},
        {"eight last and third", {0, 0, 12, 2, 3, 4, 5, 10}, 0, 8, 1, 17, 7, nullptr},
        {"eight third only", {0, 0, 12, 1, 2, 3, 4, 5}, 0, 8, 1, 17, 6, nullptr},
        {"eight neither",
         {0, 0, 1, 2, 3, 4, 5, 6},
         0,
         8,
         1,
         0,
         0,
         "newenPlate ePlateType and color is unkown"},
        {"wj class 11 last 35", {57, 34, 1, 2, 3, 4, 35}, 11, 7, 1, 5, 3, nullptr},
        {"wj class 3 last 35", {57, 34, 1, 2, 3, 4, 35}, 3, 7, 1, 6, 3, nullptr},
        {"wj class 12 plain", {57, 34, 1, 2, 3, 4, 5}, 12, 7, 1, 15, 3, nullptr},
        {"special before embassy", {32, 0, 1, 2, 3, 4, 37}, 5, 7, 1, 4, 2, nullptr},
        {"embassy first", {32, 0, 1, 2, 3, 4, 5}, 5, 7, 1, 10, 4, nullptr},
        {"last 34", {0, 0, 1, 2, 3, 4, 34}, 0, 7, 1, 3, 2, nullptr},
        {"last 38", {19, 23, 1, 2, 3, 4, 38}, 0, 7, 1, 11, 4, nullptr},
        {"letter first", {33, 0, 1, 2, 3, 4, 5}, 1, 7, 1, 8, 3, nullptr},
        {"letter first class 8", {33, 0, 1, 2, 3, 4, 5}, 8, 7, 1, 9, 3, nullptr},
        {"blue class 2", blue, 2, 7, 1, 4, 2, nullptr},
        {"blue class 3", blue, 3, 7, 1, 1, 1, nullptr},
        {"blue class 15", blue, 15, 7, 1, 1, 1, nullptr},
        {"six characters", blue, 3, 6, 0, 99, 99, nullptr},
    };
    for (const Case &c : cases) {
        qvtest::LogCapture log;
        uint32_t type = 99;
        uint32_t colour = 99;
        EXPECT_EQ(QV_CMV_FUSE_LPR_TypeIndex_2_TypeEnum(c.idx.data(), c.cls, c.n, &type, &colour), c.ret)
            << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(colour, c.colour) << c.name;
        // Adding up both warnings makes sure that the expected one appears once and the other one
        // not at all.
        EXPECT_EQ(log.count("warning: plateIndex dose not match charNum") +
                      log.count("newenPlate ePlateType and color is unkown"),
                  c.warn != nullptr ? 1u : 0u)
            << c.name;
        EXPECT_TRUE(c.warn == nullptr || log.has(c.warn)) << c.name;
    }

    // Starts from values that the check below can recognise: the calls with eight and with six
    // characters must both leave 5 and 6 in place, although the first returns 1 and the second 0.
    uint32_t type = 5;
    uint32_t colour = 6;
    EXPECT_EQ(QV_CMV_FUSE_LPR_CORRECT_TYPE(blue.data(), 8, 3, &type, &colour), 1u);
    EXPECT_EQ(QV_CMV_FUSE_LPR_CORRECT_TYPE(blue.data(), 6, 3, &type, &colour), 0u);
    EXPECT_EQ(std::make_pair(type, colour), std::make_pair(5u, 6u));
    EXPECT_EQ(QV_CMV_FUSE_LPR_TypeIndex_2_TypeEnum(blue.data(), 3, 7, nullptr, &colour), 0u);
}

// The limit is on bytes. WJ and seven three-byte characters make 2 + 21 = 23 and pass, while eight
// three-byte characters make 24 and are refused with the output left untouched.
TEST(FuseChinaText, TextUpTo23Bytes)
{
    struct Case {
        const char *name;
        Idx idx;
        int32_t n;
        uint32_t ret;
        const char *text; // null: out untouched
    };
    // Counts beyond eight are cut to eight, and a count of 0 or below still succeeds and writes an
    // empty string.
    const Case cases[] = {
        {"seven", kJingA12345, 7, 0, JING "A12345"},
        {"eight", {0, 34, 1, 2, 3, 4, 34, 1}, 8, 0, JING JING "1234" XUE "1"},
        {"wj", {57, 0, 1, 2, 3, 4, 5}, 7, 0, "WJA12345"},
        {"23 bytes",
         {57, 200, 200, 200, 200, 200, 200, 200},
         8,
         0,
         "WJ" CODE200 CODE200 CODE200 CODE200 CODE200 CODE200 CODE200},
        {"24 bytes", {200, 200, 200, 200, 200, 200, 200, 200}, 8, QV_LPR_ERR_TEXT_OVERRUN, nullptr},
        {"nine bounded at eight", {0, 0, 1, 2, 3, 4, 5, 1}, 9, 0, JING "A123451"},
        {"none", kJingA12345, 0, 0, ""},
        {"negative", kJingA12345, -2, 0, ""},
    };
    for (const Case &c : cases) {
        qvtest::LogCapture log;
        char out[QV_FUSE_TEXT_LEN];
        // Filling the buffer first shows whether the function wrote a terminator, and for the
        // refused text whether it wrote anything.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(c.idx.data(), out, c.n), c.ret) << c.name;
        if (c.text != nullptr) {
            EXPECT_EQ(Str(out, sizeof out), c.text) << c.name;
            EXPECT_FALSE(log.has("iDstOffset error")) << c.name;
        } else {
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x')) << c.name;
            EXPECT_EQ(log.count("iDstOffset error 24"), 1u) << c.name;
        }
    }
    char out[QV_FUSE_TEXT_LEN] = "keep";
    // A null index pointer returns 0, the same as success, so the unchanged text is the only sign
    // that nothing was done.
    EXPECT_EQ(QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(nullptr, out, 7), 0u);
    EXPECT_STREQ(out, "keep");
}

// ---- Key-plate position ----

TEST(FuseChinaPosition, BetterPositionInAndOutOfTheBand)
{
    // 1920 x 1080: band of bottoms (594, 918]; a small plate of digits moves
    // it to (680, 880].
    const ST_IVS_RECT key{900, 700, 100, 30};
    // Contains letters, so a small plate with this text leaves the band where it is, unlike the
    // small plate of digits.
    const Idx letters = {0, 0, 10, 11, 12, 13, 14, 0};
    struct Case {
        const char *name;
        ST_IVS_RECT key;
        ST_IVS_RECT rect;
        Idx idx;
        // Confidence that belongs to the current key plate; cur is the one of the new reading.
        float stored;
        float cur;
        int32_t better;
    };
    // The bottom edge, y + h, places a plate. In the band, 700 + 30 = 730, the confidence decides,
    // and a gain as small as 0.0004 needs a wider plate. Above it the lower plate wins, even with
    // 0.1 against 0.9, unless it sits at the left edge. The small plates end at 600 and 650: both
    // are above the moved band, so the lower one wins, but inside the normal band, where equal
    // confidence changes nothing.
    const Case cases[] = {
        {"band gain", key, {900, 700, 100, 30}, kJingA12345, 0.5f, 0.6f, 1},
        {"band equal", key, {900, 700, 100, 30}, kJingA12345, 0.6f, 0.6f, 0},
        {"band loss", key, {900, 700, 100, 30}, kJingA12345, 0.7f, 0.6f, 0},
        {"band tiny gain", key, {900, 700, 100, 30}, kJingA12345, 0.6f, 0.6004f, 0},
        {"band tiny gain wider", key, {900, 700, 120, 30}, kJingA12345, 0.6f, 0.6004f, 1},
        {"above band below key", {900, 300, 100, 30}, {900, 400, 100, 30}, kJingA12345, 0.9f, 0.1f, 1},
        {"above band above key", {900, 300, 100, 30}, {900, 200, 100, 30}, kJingA12345, 0.1f, 0.9f, 0},
        {"above band left edge", {300, 300, 100, 30}, {50, 400, 100, 30}, kJingA12345, 0.1f, 0.9f, 0},
        {"below band equal lower", key, {900, 940, 100, 30}, kJingA12345, 0.6f, 0.6f, 1},
        {"below band image bottom", key, {900, 970, 100, 30}, kJingA12345, 0.6f, 0.6f, 0},
        {"below band weaker", key, {900, 940, 100, 30}, kJingA12345, 0.6f, 0.5f, 0},
        {"below band stronger higher", {900, 960, 100, 30}, {900, 930, 100, 30}, kJingA12345, 0.5f, 0.6f, 1},
        {"key at left edge a bit weaker",
         {10, 700, 100, 30},
         {900, 940, 100, 30},
         kJingA12345,
         0.6f,
         0.59f,
         1},
        {"key at left edge much weaker", {10, 700, 100, 30}, {900, 940, 100, 30}, kJingA12345, 0.6f, 0.5f, 0},
        {"small digits above moved band",
         {900, 590, 100, 10},
         {900, 640, 100, 10},
         kJingA12345,
         0.6f,
         0.6f,
         1},
        {"small letters in band", {900, 590, 100, 10}, {900, 640, 100, 10}, letters, 0.6f, 0.6f, 0},
    };
    ST_FUSE_INPUT in{};
    in.iWidth = 1920;
    in.iHeight = 1080;
    for (const Case &c : cases) {
        ST_LPR_RESULT r = Reading(c.idx, 7, 0.9f);
        r.stPlateRect = c.rect;
        EXPECT_EQ(QV_LPR_IsPosBetter(&c.key, &in, &r, c.stored, c.cur), c.better) << c.name;
    }
    qvtest::LogCapture log;
    // Everything else favours this reading, which is wider and has 1.0 against 0.0, but its
    // characters are so weak that it is refused as a bad plate.
    ST_LPR_RESULT weak = Reading(kJingA12345, 7, 0.005f);
    weak.stPlateRect = ST_IVS_RECT{900, 700, 120, 30};
    EXPECT_EQ(QV_LPR_IsPosBetter(&key, &in, &weak, 0.0f, 1.0f), 0);
    EXPECT_TRUE(log.has("bad plate"));
}

// ---- History ----

void Add(ST_FUSE_TARGET &t, const ST_LPR_RESULT &r, int32_t key = 0)
{
    // A key of 1 makes the reading the key plate of the target, which stores its rectangle,
    // detection confidence and characters.
    QV_CMV_FUSE_LPR_UpdatePlateInfo_New(&r, &t, 0, key);
}

// Confidence v at positions 2..6, 0.125 at positions 1 and 7 (left out of
// the minimum); marker as the last character.
ST_LPR_RESULT Marked(float v, uint8_t marker, int16_t y)
{
    Idx idx = kJingA12345;
    // The marker identifies the reading later, since the history keeps the characters but the test
    // readings are otherwise alike.
    idx[6] = marker;
    ST_LPR_RESULT r = Reading(idx, 7, v);
    r.charConf[0] = 0.125f;
    r.charConf[6] = 0.125f;
    r.stPlateRect.y = y;
    return r;
}

// The history is ordered by the weakest of the middle positions. Markers 2 and 4 tie at 0.875 and
// stay in order of arrival, ahead of marker 3 at 0.8125.
TEST(FuseChinaHistory, SortedByMinimumConfidenceOlderFirst)
{
    ST_FUSE_TARGET t{};
    const std::pair<float, uint8_t> in[] = {{0.75f, 1}, {0.875f, 2}, {0.8125f, 3}, {0.875f, 4}, {0.625f, 5}};
    for (const auto &p : in)
        Add(t, Marked(p.first, p.second, 500));
    const std::pair<float, uint8_t> order[] = {
        {0.875f, 2}, {0.875f, 4}, {0.8125f, 3}, {0.75f, 1}, {0.625f, 5}};
    ASSERT_EQ(t.iHisNum, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.astHis[i].fMinConf, order[i].first) << i;
        EXPECT_EQ(t.astHis[i].aucChar[6], order[i].second) << i;
        EXPECT_EQ(t.astHis[i].iCharNum, 7);
        EXPECT_EQ(t.astHis[i].iRectY, 500);
        EXPECT_EQ(t.astHis[i].fLenConf, 0.75f);
    }
    EXPECT_EQ(t.iLprUpdateNum, 5);
    // 0.875 is 87.5 percent, cut down to a whole number.
    EXPECT_EQ(t.iBestLprConf, 87);
    EXPECT_EQ(t.ullLastLprID, 0x100000005ull);
}

// With ten entries stored, a new reading has to beat the weakest one. A tie, or a shortfall of
// 0.0005, is settled by height: the plate lower in the image, with the larger y, goes in. A
// shortfall of 0.0015 is too much even for a lower plate.
TEST(FuseChinaHistory, EleventhReadingTies)
{
    struct Case {
        const char *name;
        float minConf;
        int16_t y;
        bool replaced;
    };
    // Ten readings 1 - k / 64 (k = 1..10): the weakest holds 0.84375 at y 500.
    const Case cases[] = {
        {"equal lower", 0.84375f, 600, true},
        {"equal same height", 0.84375f, 500, false},
        {"equal higher", 0.84375f, 400, false},
        {"just below lower", 0.84325f, 600, true},
        {"below by 0.0015 lower", 0.84225f, 600, false},
        {"above higher", 0.85f, 400, true},
    };
    for (const Case &c : cases) {
        ST_FUSE_TARGET t{};
        for (int k = 1; k <= 10; ++k)
            Add(t, Marked(1.0f - static_cast<float>(k) / 64.0f, 1, 500));
        const float weakest = t.astHis[9].fMinConf;
        // The steps of 1/64 are exact in binary: 1 - 10 / 64 = 0.84375, so the floats can be
        // compared for equality.
        ASSERT_EQ(weakest, 0.84375f);
        Add(t, Marked(c.minConf, 9, c.y));
        EXPECT_EQ(t.iHisNum, 10) << c.name;
        // Counts the readings that were offered, so it reaches 11 even when the last one was
        // refused.
        EXPECT_EQ(t.iLprUpdateNum, 11) << c.name;
        EXPECT_EQ(t.astHis[9].aucChar[6] == 9, c.replaced) << c.name;
        EXPECT_EQ(t.astHis[9].fMinConf, c.replaced ? c.minConf : weakest) << c.name;
        // The entry before the last holds 1 - 9 / 64 = 0.859375, above the strongest new reading
        // of 0.85, so the newcomer cannot move further up.
        EXPECT_EQ(t.astHis[8].aucChar[6], 1) << c.name;
    }
}

TEST(FuseChinaHistory, KeepKeyAndClassVote)
{
    ST_FUSE_TARGET t{};
    ST_LPR_RESULT dropped = Reading(kJingA12345, 7, 0.9f);
    // A reading without bKeep must leave the whole target untouched, even though it is passed as
    // the key plate.
    dropped.bKeep = 0;
    QV_CMV_FUSE_LPR_UpdatePlateInfo_New(&dropped, &t, 0, 1);
    const ST_FUSE_TARGET empty{};
    EXPECT_EQ(memcmp(&t, &empty, sizeof t), 0);

    ST_LPR_RESULT key = Reading(kHuA12345, 7, 0.875f);
    key.stPlateRect = ST_IVS_RECT{10, 20, 30, 40};
    key.iDetConf = 77;
    Add(t, key, 1);
    // Not a key reading, so the rectangle and characters of the first one stay, while the best
    // confidence still rises to 93.
    Add(t, Reading(kJingA12345, 7, 0.9375f));
    EXPECT_EQ(t.stKeyPlateRect.x, 10);
    EXPECT_EQ(t.stKeyPlateRect.h, 40);
    EXPECT_EQ(t.iKeyPlateDetConf, 77);
    EXPECT_EQ(memcmp(t.aucKeyPlateChar, kHuA12345.data(), QV_FUSE_CHAR_NUM), 0);
    EXPECT_EQ(t.iBestLprConf, 93);

    // Class votes: sums sorted highest first; a new class takes the lowest
    // slot only when its confidence is above that slot's sum.
    ST_FUSE_TARGET v{};
    // Class 3 adds up to 0.5 + 0.625 = 1.125. Once 3, 5, 8, 7 and 6 fill the five slots, 9
    // replaces 6 because 0.1875 is above 0.125, 10 is refused, and 11 replaces 9.
    const std::pair<uint8_t, float> votes[] = {{3, 0.5f},   {5, 0.875f},  {3, 0.625f},  {6, 0.125f},
                                               {7, 0.25f},  {8, 0.375f},  {9, 0.1875f}, {10, 0.0625f},
                                               {11, 0.25f}, {12, 0.3125f}};
    for (const auto &p : votes) {
        ST_LPR_RESULT r = Reading(kJingA12345, 7, 0.9f);
        r.plateIndex = p.first;
        r.plateIndexConf = p.second;
        Add(v, r);
    }
    // 12 replaces 7, the earlier of the two lowest sums.
    const uint8_t cls[] = {3, 5, 8, 12, 11};
    // These sums are exact in binary, which is why they can be compared without a tolerance.
    const float sums[] = {1.125f, 0.875f, 0.375f, 0.3125f, 0.25f};
    for (int i = 0; i < QV_FUSE_PLATE_CLS_NUM; ++i) {
        EXPECT_EQ(v.aucPlateCls[i], cls[i]) << i;
        EXPECT_EQ(v.afPlateClsConf[i], sums[i]) << i;
    }
}

// ---- Fused plate ----

struct Fused {
    int32_t ret;
    ST_FUSE_PLATE plate;
    uint8_t chars[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM];
    // Returned with the plate because the output step also writes to the target, such as the
    // character count it decided on.
    ST_FUSE_TARGET target;
};

// Sets up at most one local province. With localNum 0 none is configured, and the index stored
// beside it is not meant to count.
ST_FUSE_CFG Cfg(int32_t localNum, uint8_t local, float th)
{
    ST_FUSE_CFG cfg{};
    cfg.iLocalIndexNum = localNum;
    cfg.aucLocalIndex[0] = local;
    cfg.LocalCharTh = th;
    return cfg;
}

// Runs the readings through the history and then the output step. The first reading is passed as
// the key plate, so the fused rectangle is taken from it, and the order of the list matters for
// ties.
Fused Fuse(const std::vector<ST_LPR_RESULT> &readings, const ST_FUSE_CFG &cfg)
{
    Fused f{};
    for (size_t i = 0; i < readings.size(); ++i)
        QV_CMV_FUSE_LPR_UpdatePlateInfo_New(&readings[i], &f.target, 0, i == 0 ? 1 : 0);
    f.ret = QV_CMV_FUSE_LPR_Output_New(&f.target, &f.plate, 0, f.chars, &cfg);
    return f;
}

std::vector<ST_LPR_RESULT> Repeat(const ST_LPR_RESULT &r, int n)
{
    return std::vector<ST_LPR_RESULT>(static_cast<size_t>(n), r);
}

std::vector<ST_LPR_RESULT> Cat(std::vector<ST_LPR_RESULT> a, const std::vector<ST_LPR_RESULT> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes the reading by value, so the shared plates of a test stay as they are. Only position p
// changes.
ST_LPR_RESULT WithConf(ST_LPR_RESULT r, int p, float conf)
{
    r.charConf[p] = conf;
    return r;
}

// Checks which positions get a second candidate. A clear leader gives one plate, while a close or
// split vote adds a plate that differs at the disputed position.
TEST(FuseChinaOutput, SelectionAndCandidates)
{
    // The digits in the names are rounded percentages: 97 stands for 0.96875, 94 for 0.9375 and 88
    // for 0.875. An x or y plate differs at position 3.
    const ST_LPR_RESULT x97 = Reading(kJingA12345, 7, 0.96875f);
    const ST_LPR_RESULT x94 = Reading(kJingA12345, 7, 0.9375f);
    const ST_LPR_RESULT y97 = Reading(kJingA92345, 7, 0.96875f);
    const ST_LPR_RESULT hu94 = Reading(kHuA12345, 7, 0.9375f);
    // Ends in 6 instead of 5, so the dispute is at the last position.
    const Idx x6 = {0, 0, 1, 2, 3, 4, 6, 0};
    // Hang at position 2 with full confidence, the others at 0.875 (squared
    // in the vote); the plain plates at 0.875 throughout.
    const ST_LPR_RESULT hang = WithConf(Reading(kJingHang12345, 7, 0.875f), 1, 1.0f);
    const ST_LPR_RESULT plain88 = Reading(kJingA12345, 7, 0.875f);
    struct Case {
        const char *name;
        std::vector<ST_LPR_RESULT> readings;
        int32_t ret;
        uint8_t cand;
        std::vector<std::string> texts;
        std::vector<int32_t> confs;
    };
    // If both another position and the province are disputed, the second plate changes the other
    // position and the third changes the province. A province disputed alone takes the second
    // place. Of ten readings, six in agreement still leave two candidates, while seven settle it.
    // When the filter drops the first plate, the text moves up but the second confidence, 78,
    // stays beside an empty text.
    const std::vector<Case> cases = {
        {"one confident leader", {x97, Reading(x6, 7, 0.90625f)}, 1, 1, {JING "A12345"}, {96}},
        {"two confident differ",
         {x97, Reading(x6, 7, 0.9375f)},
         1,
         2,
         {JING "A12345", JING "A12346"},
         {95, 95}},
        {"leader by less than 0.03",
         {WithConf(Reading(kJingA12345, 7, 0.953125f), 0, 0.96875f),
          WithConf(Reading(x6, 7, 0.9296875f), 0, 0.96875f)},
         1,
         2,
         {JING "A12345", JING "A12346"},
         {94, 94}},
        {"province leader by less than 0.03",
         {WithConf(x97, 0, 0.953125f), WithConf(Reading(kHuA12345, 7, 0.90625f), 0, 0.9296875f)},
         1,
         2,
         {JING "A12345", HU "A12345"},
         {96, 96}},
        {"equal province sums keep the first",
         {WithConf(x94, 0, 0.875f), WithConf(hu94, 0, 0.875f)},
         1,
         2,
         {JING "A12345", HU "A12345"},
         {91, 91}},
        {"equal ratios take the earlier position",
         {x97, Reading({0, 0, 9, 2, 3, 4, 6, 0}, 7, 0.9375f)},
         1,
         2,
         {JING "A12345", JING "A92345"},
         {95, 95}},
        {"six of ten is no majority",
         Cat(Repeat(y97, 4), Repeat(x94, 6)),
         1,
         2,
         {JING "A12345", JING "A92345"},
         {95, 95}},
        {"seven of ten", Cat(Repeat(y97, 3), Repeat(x94, 7)), 1, 1, {JING "A12345"}, {94}},
        {"both voted",
         {x97, Reading({1, 0, 9, 2, 3, 4, 5, 0}, 7, 0.9375f)},
         1,
         3,
         {JING "A12345", JING "A92345", HU "A12345"},
         {95, 95, 95}},
        {"province voted alone", {x97, hu94}, 1, 2, {JING "A12345", HU "A12345"}, {96, 96}},
        {"third needs a second",
         {x97, WithConf(Reading({1, 0, 1, 2, 3, 4, 6, 0}, 7, 0.9375f), 6, 0.25f)},
         1,
         1,
         {JING "A12345"},
         {95}},
        {"filter drops top1", Cat(Repeat(hang, 3), Repeat(plain88, 2)), 1, 1, {JING "A12345", ""}, {81, 78}},
        {"no template fits", Repeat(Reading(kJingHang12345, 7, 0.96875f), 2), 0, 0, {}, {}},
        {"all weak", Repeat(Reading(kJingA12345, 7, 0.5625f), 4), 0, 0, {}, {}},
    };
    for (const Case &c : cases) {
        // No local province is configured, so the province result comes from the vote alone.
        const Fused f = Fuse(c.readings, Cfg(0, 0, 0.5f));
        EXPECT_EQ(f.ret, c.ret) << c.name;
        // When no plate comes out, only the return value is checked.
        if (c.ret == 0)
            continue;
        EXPECT_EQ(f.plate.ucCandNum, c.cand) << c.name;
        const char *texts[] = {f.plate.acLprTop1, f.plate.acLprTop2, f.plate.acLprTop3};
        const int32_t confs[] = {f.plate.iTop1Conf, f.plate.iTop2Conf, f.plate.iTop3Conf};
        for (size_t k = 0; k < QV_FUSE_TOP_NUM; ++k) {
            // Slots beyond the listed ones must be empty with confidence 0, so an unexpected
            // further candidate is noticed.
            EXPECT_EQ(Str(texts[k], QV_FUSE_TEXT_LEN), k < c.texts.size() ? c.texts[k] : "")
                << c.name << " " << k;
            EXPECT_EQ(confs[k], k < c.confs.size() ? c.confs[k] : 0) << c.name << " " << k;
        }
    }
}

// First the choice between seven and eight characters, then the fields copied into the fused
// plate, and last a target without history.
TEST(FuseChinaOutput, CountTypeRectAndLogs)
{
    const Idx ne = {0, 0, 1, 2, 3, 4, 5, 10};
    // Keeps the character confidence fixed, so the length confidence alone decides the count.
    auto len = [](const Idx &idx, int32_t n, float lenConf) {
        ST_LPR_RESULT r = Reading(idx, n, 0.9375f);
        r.lenConf = lenConf;
        return r;
    };
    struct Case {
        const char *name;
        std::vector<ST_LPR_RESULT> readings;
        int32_t n;
    };
    // The length confidences are added per count: 0.875 + 0.875 = 1.75 for seven beats 0.9375 for
    // eight. A single eight at 0.96875 wins against the same 1.75, so a very sure eight overrides
    // the sum.
    const Case cases[] = {
        {"sevens outweigh",
         {len(kJingA12345, 7, 0.875f), len(kJingA12345, 7, 0.875f), len(ne, 8, 0.9375f)},
         7},
        {"one sure eight",
         {len(kJingA12345, 7, 0.875f), len(kJingA12345, 7, 0.875f), len(ne, 8, 0.96875f)},
         8},
        {"eights outweigh", {len(kJingA12345, 7, 0.5f), len(ne, 8, 0.625f)}, 8},
        {"eights only", {len(ne, 8, 0.25f)}, 8},
    };
    for (const Case &c : cases) {
        const Fused f = Fuse(c.readings, Cfg(0, 0, 0.5f));
        EXPECT_EQ(f.plate.iCharNum, c.n) << c.name;
        EXPECT_EQ(f.target.iLprCharNum, c.n) << c.name;
    }

    qvtest::LogCapture log;
    std::vector<ST_LPR_RESULT> rs = Repeat(Reading(kJingA12345, 7, 0.96875f), 3);
    for (ST_LPR_RESULT &r : rs) {
        r.plateIndex = 2;
        r.plateIndexConf = 0.75f;
    }
    // Only the first reading gets this rectangle and detection confidence. Finding them in the
    // result shows that they come from the key plate.
    rs[0].stPlateRect = ST_IVS_RECT{11, 22, 33, 44};
    rs[0].iDetConf = 66;
    const Fused f = Fuse(rs, Cfg(0, 0, 0.5f));
    ASSERT_EQ(f.ret, 1);
    EXPECT_EQ(f.plate.uiID, 5u);
    // Class 2 on a blue plate, which the type rules turn into type 4, colour 2.
    EXPECT_EQ(f.plate.iType, 4);
    EXPECT_EQ(f.plate.iColor, 2);
    EXPECT_EQ(f.plate.stRect.x, 11);
    EXPECT_EQ(f.plate.stRect.h, 44);
    EXPECT_EQ(f.plate.iDetConf, 66);
    EXPECT_EQ(memcmp(f.chars[0], kJingA12345.data(), QV_FUSE_CHAR_NUM), 0);
    EXPECT_TRUE(log.has("{\"fuse_out\":{\"lpr_id\":5,\"rec_time\":3, \"output_num\":1}}"));
    EXPECT_TRUE(log.has("{\"fuse_out\":{\"lpr_id\":5,\"conf1\":0.960,\"conf2\":0.000,\"conf3\":0.000}}"));
    EXPECT_TRUE(log.has("{\"fuse_out\":{\"lpr_id\":5,\"type\":4,\"color\":2}}"));

    Fused none{};
    // With no readings the call returns 0, but it still fills in the ID, cut to its low half of 9,
    // and the default count of 7.
    none.target.ullLastLprID = 0x200000009ull;
    const ST_FUSE_CFG cfg = Cfg(0, 0, 0.5f);
    EXPECT_EQ(QV_CMV_FUSE_LPR_Output_New(&none.target, &none.plate, 0, none.chars, &cfg), 0);
    EXPECT_EQ(none.plate.uiID, 9u);
    EXPECT_EQ(none.plate.iCharNum, 7);
    EXPECT_EQ(none.target.iLprCharNum, 7);
}

// A weak province is replaced by the configured local one. The vote squares the confidence, so
// 0.25 becomes 0.0625 and falls below the threshold of 0.5, while 0.75 becomes 0.5625 and stays.
TEST(FuseChinaOutput, LocalProvince)
{
    // Three equal readings: positions 2..n from one of them; position 1 is
    // voted (and squared) when its confidence is below 0.85.
    auto plate = [](const Idx &idx, float first) {
        return Repeat(WithConf(Reading(idx, 7, 0.9375f), 0, first), 3);
    };
    // Both start with WJ. Index 34 at position 2 is a province and can be replaced, whereas index
    // 0 there is a letter and must stay even though its confidence is below the threshold.
    const Idx wjJing = {57, 34, 1, 2, 3, 4, 5, 0};
    const Idx wjA = {57, 0, 1, 2, 3, 4, 5, 0};
    // Both provinces get equal sums, so the first reading would lead. With a threshold of 0
    // nothing counts as weak, and the local province still comes first because it is already among
    // the candidates.
    const std::vector<ST_LPR_RESULT> split = {WithConf(Reading(kJingA12345, 7, 0.9375f), 0, 0.875f),
                                              WithConf(Reading(kHuA12345, 7, 0.9375f), 0, 0.875f)};
    struct Case {
        const char *name;
        std::vector<ST_LPR_RESULT> readings;
        ST_FUSE_CFG cfg;
        const char *top1;
        // The message is expected only when a character was overwritten, not when an existing
        // candidate was preferred.
        bool logged;
    };
    const Case cases[] = {
        {"local hu, weak jing", plate(kJingA12345, 0.25f), Cfg(1, 1, 0.5f), HU "A12345", true},
        {"local hu, firm jing", plate(kJingA12345, 0.75f), Cfg(1, 1, 0.5f), JING "A12345", false},
        {"none configured, weak su", plate({10, 0, 1, 2, 3, 4, 5, 0}, 0.25f), Cfg(0, 0, 0.5f), SU "A12345",
         false},
        {"local hu as second candidate", split, Cfg(1, 1, 0.0f), HU "A12345", false},
        {"wj province second", plate(wjJing, 0.9375f), Cfg(1, 1, 0.96875f), "WJ" HU "12345", true},
        {"wj letter second", plate(wjA, 0.9375f), Cfg(1, 1, 0.96875f), "WJA12345", false},
    };
    for (const Case &c : cases) {
        qvtest::LogCapture log;
        const Fused f = Fuse(c.readings, c.cfg);
        ASSERT_EQ(f.ret, 1) << c.name;
        EXPECT_EQ(Str(f.plate.acLprTop1, QV_FUSE_TEXT_LEN), c.top1) << c.name;
        EXPECT_EQ(log.has("Local Char is Modified: ID: 5, origin char index : "), c.logged) << c.name;
    }
    qvtest::LogCapture log;
    (void)Fuse(plate(kJingA12345, 0.25f), Cfg(1, 1, 0.5f));
    // The logged confidence is the squared one, 0.25 * 0.25 = 0.0625, which is the value held
    // against the threshold.
    EXPECT_TRUE(
        log.has("Local Char is Modified: ID: 5, origin char index : 0, conf: 0.062500, new char index: 1, "
                "TH:0.500000"));
}

} // namespace
