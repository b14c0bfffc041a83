// Plate alphabet, decoding of the reader's forward result, text rebuilding,
// local province index and correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "lpr_com_china/lpr_com_china.h"
#include "qv_lpr_char2utf8.h"
#include "lpr_com_china/qv_utf8_index_china.h"

namespace
{

constexpr int32_t kOne = 4096;
// Every blob of Fwd gets this many cells whatever its item count, so item numbers passed to pick
// and scores must stay below 16. Tests that ask for nine items need the room above the decoder's
// limit of eight.
constexpr uint32_t kMaxItems = 16;

// Class counts of the reader's nodes here; a picked index past one widens its node.
constexpr uint32_t kWidth[QV_LPR_NODE_NUM] = {68, 68, 34, 34, 34, 34, 41, 34, 16, 2, 4, 2, 2};

// Repeats the decoder's scaling so that tests can state raws: 3072 gives 0.75 and 2048 gives 0.5.
float Conf(int32_t raw)
{
    return static_cast<float>(raw) / 4096.0f;
}

// Scores 1, 2, ..., n.
std::vector<int32_t> Ramp(int32_t n)
{
    std::vector<int32_t> v;
    for (int32_t i = 1; i <= n; ++i)
        v.push_back(i);
    return v;
}

// The length search is bounded by the field size, so a record whose text fills the buffer without
// a terminator is still read within bounds.
std::string Text(const ST_LPR_RESULT &r)
{
    return std::string(r.lprUtf8, strnlen(r.lprUtf8, sizeof r.lprUtf8));
}

// Structurally valid UTF-8, overlong three-byte forms rejected.
bool WellFormed(const std::string &s)
{
    // The loop header has no step; i moves by the length of the whole sequence at the end of the
    // body.
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        // The lead byte fixes the length. Continuation bytes and four-byte leads fall through to 0
        // and are rejected, since the plate alphabet needs no more than three bytes per character.
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        // A three-byte sequence starting E0 with a second byte below A0 encodes a value under
        // 0x800, which fits in two bytes. E0 81 BF, for example, is 1 * 64 + 63 = 127.
        if (n == 3 && b == 0xE0 && static_cast<uint8_t>(s[i + 1]) < 0xA0)
            return false;
        i += n;
    }
    return true;
}

// A forward result of the reader on host buffers: blob k holds its items'
// int32 class scores at a padded stride; the padding holds INT32_MAX.
class Fwd
{
  public:
    // Cells exist for at least QV_LPR_NODE_NUM nodes even when fewer blobs are exposed, so
    // SetPlate can fill a complete plate and get() simply leaves out the nodes beyond the blob
    // count.
    explicit Fwd(uint32_t items, uint32_t blobs = QV_LPR_NODE_NUM)
        : num_(blobs, items), cells_(std::max<uint32_t>(blobs, QV_LPR_NODE_NUM), std::vector<Cell>(kMaxItems))
    {
    }

    // Index wins with raw; the other classes score below it.
    Fwd &pick(uint32_t item, uint32_t node, int32_t index, int32_t raw)
    {
        // Replaces the whole cell and empties its score list, so the last pick or scores call for
        // an item and node wins. Tests use this to override single nodes after SetPlate.
        cells_[node][item] = Cell{index, raw, {}};
        return *this;
    }
    Fwd &scores(uint32_t item, uint32_t node, std::vector<int32_t> s)
    {
        // A non-empty list makes get() ignore index and raw, which is why both are zero here.
        cells_[node][item] = Cell{0, 0, std::move(s)};
        return *this;
    }
    Fwd &count(uint32_t node, uint32_t items)
    {
        // Changes the item count of one blob only, letting blobs disagree. It must come before
        // get(), which sizes the buffers from these counts.
        num_[node] = items;
        return *this;
    }

    // Rebuilds all buffers from the cells on each call. The returned result and the addresses in
    // it belong to this object and hold until the next get() or its destruction. Tests that alter
    // the result itself, such as clearing an address, must do so after this call.
    ST_MDL_RESULT *get()
    {
        res_ = ST_MDL_RESULT{};
        res_.uiOutNum = static_cast<uint32_t>(num_.size());
        data_.assign(num_.size(), {});
        for (uint32_t k = 0; k < num_.size(); ++k) {
            // Nodes beyond the known ones have no entry in kWidth and start from an arbitrary
            // width of 3.
            uint32_t width = k < QV_LPR_NODE_NUM ? kWidth[k] : 3;
            // The width is shared by all items of a blob, so the largest index or longest list
            // decides it. Index 289 on node 0 widens that blob from 68 to 290 classes.
            for (const Cell &c : cells_[k])
                width = std::max<uint32_t>(width, c.scores.empty() ? c.index + 1 : c.scores.size());
            // Rounds up to a multiple of four and adds four more words, so each row has at least
            // four words of padding. A width of 34 gives 36 + 4 = 40 words, a stride of 160 bytes.
            const uint32_t words = (width + 3) / 4 * 4 + 4;
            std::vector<int32_t> &d = data_[k];
            // Filling with the largest int32 first means a decoder that steps by width instead of
            // stride, or scans the whole stride, picks up a padding word as the maximum and fails
            // the test.
            d.assign(size_t{num_[k]} * words, INT32_MAX);
            for (uint32_t i = 0; i < num_[k]; ++i) {
                const Cell &c = cells_[k][i];
                for (uint32_t x = 0; x < width; ++x) {
                    // Losing classes alternate between half the raw and its negative, so both
                    // signs occur and, for a positive raw, none reaches the winner. A raw of 410
                    // gives 205 and -410.
                    int32_t v = x % 2 ? -c.raw : c.raw / 2;
                    if (!c.scores.empty())
                        v = x < c.scores.size() ? c.scores[x] : -1;
                    else if (static_cast<int32_t>(x) == c.index)
                        v = c.raw;
                    d[size_t{i} * words + x] = v;
                }
            }
            ST_MDL_BLOB &b = res_.astOut[k];
            b.uiNum = num_[k];
            b.uiWidth = width;
            b.uiHeight = 1;
            b.uiChannels = 1;
            b.uiStride = words * 4;
            // An empty blob has no storage to point at and gets address 0. Otherwise the address
            // stays good because data_ reached its full size before the loop.
            b.u64VirAddr = d.empty() ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(d.data()));
        }
        return &res_;
    }

  private:
    // A node that a test does not set reads as class 0 with raw 2048, a confidence of 0.5.
    struct Cell {
        int32_t index = 0;
        int32_t raw = kOne / 2;
        std::vector<int32_t> scores;
    };
    std::vector<uint32_t> num_;
    std::vector<std::vector<Cell>> cells_;
    std::vector<std::vector<int32_t>> data_;
    ST_MDL_RESULT res_{};
};

// Character raws by position: the first low, the others distinct.
constexpr std::array<int32_t, 8> kRaw = {410, 3686, 3500, 3300, 3100, 2900, 2700, 1200};

// One decoding case: the winning class of each node and the text expected from them. A len of 0
// means seven characters and any other value eight; wellFormed tells whether the expected text
// passes WellFormed.
struct Plate {
    const char *name;
    std::array<int32_t, 8> chars; // node 0 to 7 class indices
    int32_t len;                  // node 9 class
    int32_t plate;                // node 8 class
    const char *text;
    bool wellFormed;
};

// Sets nodes 0 to 9 and leaves the later ones at their defaults. The character raws differ by
// position, so a confidence stored in the wrong slot shows up. Tests compare against the raws 3000
// and 3900 given here.
void SetPlate(Fwd &f, uint32_t item, const Plate &p)
{
    for (uint32_t k = 0; k < 8; ++k)
        f.pick(item, k, p.chars[k], kRaw[k]);
    f.pick(item, QV_LPR_NODE_PLATE, p.plate, 3000);
    f.pick(item, QV_LPR_NODE_LEN, p.len, 3900);
}

// Overwrites every byte, padding included, so records can later be compared with memcmp. A
// non-zero fill such as 0x5A makes it visible which fields the decoder wrote.
std::vector<ST_LPR_RESULT> Records(size_t n, uint8_t fill = 0)
{
    std::vector<ST_LPR_RESULT> v(n);
    memset(v.data(), fill, n * sizeof(ST_LPR_RESULT));
    return v;
}

// clang-format off
const Plate kPlates[] = {
    {"ordinary, node 7 kept", {0, 0, 1, 2, 3, 4, 5, 3}, 0, 2, "\xE4\xBA\xAC" "A12345", true},
    {"D at position 3", {19, 1, 13, 1, 2, 3, 4, 5}, 1, 8, "\xE7\xB2\xA4" "BD12345", true},
    {"D at the end", {1, 0, 1, 2, 3, 4, 5, 10}, 1, 12, "\xE6\xB2\xAA" "A12345D", true},
    {"F at the end", {2, 1, 5, 4, 3, 2, 1, 11}, 1, 12, "\xE6\xB4\xA5" "B54321F", true},
    {"WJ, province second", {57, 35, 1, 2, 3, 4, 5, 0}, 0, 0, "WJ\xE6\xB2\xAA" "12345", true},
    {"shi first", {32, 24, 1, 4, 5, 7, 8, 0}, 0, 0, "\xE4\xBD\xBF" "014578", true},
    {"jun first", {31, 2, 1, 2, 3, 4, 5, 0}, 0, 0, "\xE5\x86\x9B" "C12345", true},
    {"xue last", {0, 0, 1, 2, 3, 4, 34, 0}, 0, 0, "\xE4\xBA\xAC" "A1234\xE5\xAD\xA6", true},
    {"jing last", {0, 0, 1, 2, 3, 4, 35, 0}, 0, 0, "\xE4\xBA\xAC" "A1234\xE8\xAD\xA6", true},
    {"ling last", {0, 0, 1, 2, 3, 4, 36, 0}, 0, 0, "\xE4\xBA\xAC" "A1234\xE9\xA2\x86", true},
    {"gua last", {0, 0, 1, 2, 3, 4, 37, 0}, 0, 0, "\xE4\xBA\xAC" "A1234\xE6\x8C\x82", true},
    {"gang last", {0, 0, 1, 2, 3, 4, 38, 0}, 0, 0, "\xE4\xBA\xAC" "A1234\xE6\xB8\xAF", true},
    {"ao last", {0, 0, 1, 2, 3, 4, 39, 0}, 0, 0, "\xE4\xBA\xAC" "A1234\xE6\xBE\xB3", true},
    {"shi last", {0, 0, 1, 2, 3, 4, 40, 0}, 0, 0, "\xE4\xBA\xAC" "A1234\xE4\xBD\xBF", true},
    {"O second", {3, 65, 1, 2, 3, 4, 5, 0}, 0, 0, "\xE6\xB8\x9DO12345", true},
    {"hang second", {0, 66, 1, 2, 3, 4, 5, 0}, 0, 0, "\xE4\xBA\xAC\xE8\x88\xAA" "12345", true},
    {"ling second", {1, 67, 0, 1, 2, 3, 4, 0}, 0, 0, "\xE6\xB2\xAA\xE9\xA2\x86" "01234", true},
    {"first past each table", {68, 68, 34, 1, 2, 3, 41, 34}, 1, 0, "DD\x22" "123)\x22", true},
    {"codes of 127 and more", {127, 200, 255, 1, 2, 3, 127, 200}, 1, 0,
     "\xE0\x81\xBF\xE0\x83\x88\xE0\x83\xBF" "123\xE0\x81\xBF\xE0\x83\x88", false},
    {"low byte of the index", {289, 0, 1, 2, 3, 4, 5, 0}, 0, 0, "AA12345", true},
    {"7 characters, node 7 a code", {0, 0, 1, 2, 3, 4, 5, 127}, 0, 0, "\xE4\xBA\xAC" "A12345", true},
};
// clang-format on

TEST(LprDecode, PlatesGiveTheirTextAndFields)
{
    const size_t total = sizeof kPlates / sizeof kPlates[0];
    // The table is longer than one call may return, so it is decoded in batches of at most
    // QV_LPR_MAX_RESULT, each with its own forward result and fresh records.
    for (size_t first = 0; first < total; first += QV_LPR_MAX_RESULT) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(QV_LPR_MAX_RESULT, total - first));
        Fwd f(n);
        for (uint32_t i = 0; i < n; ++i)
            SetPlate(f, i, kPlates[first + i]);
        std::vector<ST_LPR_RESULT> r = Records(QV_LPR_MAX_RESULT);
        ASSERT_EQ(0u, QV_REC_LprGetCharResult(r.data(), QV_LPR_MAX_RESULT, f.get()));
        for (uint32_t i = 0; i < n; ++i) {
            const Plate &p = kPlates[first + i];
            SCOPED_TRACE(p.name);
            // The expected text sits in a zeroed buffer of full size, so the memcmp below also
            // requires zeros from the end of the text to the end of the field.
            char want[QV_LPR_UTF8_LEN] = {};
            memcpy(want, p.text, strlen(p.text));
            EXPECT_EQ(std::string(p.text), Text(r[i]));
            EXPECT_EQ(0, memcmp(want, r[i].lprUtf8, sizeof want)) << "bytes after the text";
            EXPECT_EQ(p.wellFormed, WellFormed(Text(r[i])));
            const int32_t chars = p.len ? 8 : 7;
            EXPECT_EQ(chars, r[i].charNum);
            EXPECT_EQ(chars, r[i].charSlotNum);
            EXPECT_EQ(1u, r[i].bValid);
            EXPECT_EQ(p.plate, r[i].plateIndex);
            float sum = 0;
            // All eight positions are checked even on a seven-character plate: node 7 is dropped
            // from the text, but its index and confidence are still stored.
            for (int32_t k = 0; k < 8; ++k) {
                // The stored index is one byte wide. The plate with index 289 keeps 289 & 0xFF =
                // 33, and its text starts with A, which is entry 33 of the first table.
                EXPECT_EQ(p.chars[k] & 0xFF, r[i].charIndex[k]) << "position " << k + 1;
                EXPECT_FLOAT_EQ(Conf(kRaw[k]), r[i].charConf[k]) << "position " << k + 1;
                // Position 1 is left out of the average, and position 8 counts only when it is
                // part of the plate. With kRaw, seven characters give 19186 / 6 / 4096, about
                // 0.781, and eight give 20386 / 7 / 4096, about 0.711.
                sum += k > 0 && k < chars ? Conf(kRaw[k]) : 0.0f;
            }
            EXPECT_NEAR(sum / static_cast<float>(chars - 1), r[i].avgConf, 1e-6);
        }
    }
}

TEST(LprDecode, ConfidencesAndClassNodes)
{
    Fwd f(2);
    const Plate seven = {"", {0, 0, 1, 2, 3, 4, 5, 6}, 0, 5, "", true};
    const Plate eight = {"", {0, 0, 1, 2, 3, 4, 5, 6}, 1, 9, "", true};
    SetPlate(f, 0, seven);
    SetPlate(f, 1, eight);
    for (uint32_t i = 0; i < 2; ++i) {
        // These picks replace what SetPlate stored. Positions 2 to 7 share one raw, so the
        // expected average follows directly from which of the outer positions are counted.
        f.pick(i, 0, 0, 410);
        for (uint32_t k = 1; k < 7; ++k)
            f.pick(i, k, 1, 3686);
        // A very low raw at position 8 separates the two results: about 0.900 when it is left out
        // and (6 * 3686 + 100) / 7 / 4096, about 0.775, when it counts.
        f.pick(i, 7, 1, 100);
        // Class and raw both depend on the item (5 with 2048, then 9 with 2049), so values taken
        // from the neighbouring item are noticed.
        f.pick(i, QV_LPR_NODE_PLATE, 5 + 4 * i, 2048 + i);
        f.pick(i, QV_LPR_NODE_STATE, 3 - i, 1000);
        // Node 11 gets a raw unlike that of the aux node after it, so reading the wrong one would
        // give about 0.977 instead of the expected 0.75.
        f.pick(i, 11, 1, 4000);
        f.pick(i, QV_LPR_NODE_AUX, 1 - i, 3072);
    }
    std::vector<ST_LPR_RESULT> r = Records(2);
    // The caller may have filled these fields before decoding, and they must come through
    // unchanged.
    r[0].uiID = 77;
    r[0].iDetConf = 55;
    QV_REC_LprGetCharResult(r.data(), 8, f.get());

    // Position 1 never counts; position 8 only on an 8-character plate.
    EXPECT_NEAR(Conf(3686), r[0].avgConf, 1e-6);
    EXPECT_NEAR((6 * Conf(3686) + Conf(100)) / 7, r[1].avgConf, 1e-6);
    EXPECT_FLOAT_EQ(Conf(3900), r[0].lenConf);
    EXPECT_EQ(5u, r[0].plateIndex);
    EXPECT_EQ(9u, r[1].plateIndex);
    EXPECT_FLOAT_EQ(Conf(2048), r[0].plateIndexConf);
    EXPECT_FLOAT_EQ(Conf(2049), r[1].plateIndexConf);
    EXPECT_EQ(3u, r[0].stateClass);
    EXPECT_EQ(2u, r[1].stateClass);
    EXPECT_EQ(1u, r[0].auxIndex);
    EXPECT_EQ(0u, r[1].auxIndex);
    EXPECT_FLOAT_EQ(0.75f, r[0].auxConf);
    EXPECT_EQ(77u, r[0].uiID);
    EXPECT_EQ(55, r[0].iDetConf);
    EXPECT_EQ(0u, r[0].plateIndex2);
    EXPECT_EQ(0u, r[0].bKeep);
}

TEST(LprDecode, ArgMaxOfAClassVector)
{
    struct Case {
        const char *name;
        std::vector<int32_t> scores;
        uint8_t index;
        int32_t raw;
        const char *text; // position 1 character
    };
    // The search behaves as if it started at class 0 with score 0 and moved on only for a strictly
    // greater score. Without a positive score the result is therefore class 0 with confidence 0,
    // and among equal maxima the lowest index wins: 700 at classes 1, 3 and 4 gives 1.
    const Case cases[] = {
        {"all negative", {-5, -1, -9, -2}, 0, 0, "\xE4\xBA\xAC"},
        {"all zero", {0, 0, 0, 0}, 0, 0, "\xE4\xBA\xAC"},
        {"equal maxima", {1, 700, 3, 700, 700}, 1, 700, "\xE6\xB2\xAA"},
        {"later strictly greater", {100, 700, 701, -4}, 2, 701, "\xE6\xB4\xA5"},
        {"one positive among negatives", {-7, -7, -7, -7, -7, 9}, 5, 9, "\xE6\x99\x8B"},
        {"maximum at the last class", Ramp(34), 33, 34, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With a single blob only position 1 is decoded, so the text is just the character of the
        // winning class.
        Fwd f(1, 1);
        f.scores(0, 0, c.scores);
        std::vector<ST_LPR_RESULT> r = Records(1);
        QV_REC_LprGetCharResult(r.data(), 8, f.get());
        EXPECT_EQ(c.index, r[0].charIndex[0]);
        EXPECT_FLOAT_EQ(Conf(c.raw), r[0].charConf[0]);
        EXPECT_EQ(std::string(c.text), Text(r[0]));
    }
}

TEST(LprDecode, ItemsAboveTheMaximumOnTheFirstBlobLeaveRecordsUntouched)
{
    struct Case {
        uint32_t items;
        uint32_t maxCount;
        const char *log;
    };
    // The limit is the smaller of the caller's count and eight, so nine items are refused even
    // when the caller offers room for sixteen.
    const Case cases[] = {
        {9, 8, "BlobNum[9], MAX[8]"},
        {3, 2, "BlobNum[3], MAX[2]"},
        {9, 16, "BlobNum[9], MAX[8]"}, // the records of one call
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        qvtest::LogCapture log;
        Fwd f(c.items);
        std::vector<ST_LPR_RESULT> r = Records(kMaxItems, 0x5A);
        const std::vector<ST_LPR_RESULT> before = r;
        // A refusal also returns 0, so the log line and the untouched records are the only signs
        // of it.
        EXPECT_EQ(0u, QV_REC_LprGetCharResult(r.data(), c.maxCount, f.get()));
        EXPECT_EQ(0, memcmp(before.data(), r.data(), r.size() * sizeof(ST_LPR_RESULT)));
        EXPECT_EQ(1u, log.count(c.log));
    }
}

TEST(LprDecode, AFaultyLaterBlobStopsWithEarlierNodesKept)
{
    struct Case {
        uint32_t node;
        bool noData; // else nine items
        const char *log;
    };
    // Nodes are decoded in order, each for all items before the next one. The faulty nodes lie
    // among the characters and after the plate node, to show how far decoding got each time.
    const Case cases[] = {
        {1, false, "NodeNum[9], MAX[8]"},  {3, false, "NodeNum[9], MAX[8]"}, {9, false, "NodeNum[9], MAX[8]"},
        {12, false, "NodeNum[9], MAX[8]"}, {2, true, "Node[2] has no data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        qvtest::LogCapture log;
        Fwd f(2);
        SetPlate(f, 0, kPlates[0]);
        SetPlate(f, 1, kPlates[1]);
        if (!c.noData)
            f.count(c.node, 9);
        ST_MDL_RESULT *fwd = f.get();
        if (c.noData)
            fwd->astOut[c.node].u64VirAddr = 0;
        std::vector<ST_LPR_RESULT> r = Records(kMaxItems, 0x5A);
        const ST_LPR_RESULT pattern = r[0];
        EXPECT_EQ(0u, QV_REC_LprGetCharResult(r.data(), 8, fwd));
        EXPECT_EQ(1u, log.count(c.log));
        for (uint32_t i = 0; i < 2; ++i) {
            for (uint32_t k = 0; k < 8; ++k) {
                // Nodes before the faulty one have been stored for both items; the faulty one and
                // those after it leave the fill byte. For nodes 9 and 12 all eight positions are
                // therefore decoded.
                const uint8_t want = k < c.node ? static_cast<uint8_t>(kPlates[i].chars[k]) : 0x5A;
                EXPECT_EQ(want, r[i].charIndex[k]) << "item " << i << " node " << k;
            }
            // The plate confidence is written as soon as node 8 is decoded, while plateIndex
            // itself is set only in the finishing step and so keeps the fill pattern below.
            EXPECT_EQ(c.node > QV_LPR_NODE_PLATE, r[i].plateIndexConf == Conf(3000));
            // Not finished.
            EXPECT_EQ(0, memcmp(pattern.lprUtf8, r[i].lprUtf8, sizeof pattern.lprUtf8));
            EXPECT_EQ(pattern.bValid, r[i].bValid);
            EXPECT_EQ(pattern.charNum, r[i].charNum);
            EXPECT_EQ(pattern.plateIndex, r[i].plateIndex);
        }
    }
}

TEST(LprDecode, FewerOrMoreBlobsFinishTheRecords)
{
    struct Case {
        uint32_t blobs;
        const char *text;
        int32_t charNum;
        int32_t charSlotNum;
        uint32_t plateIndex;
        float lenConf;
    };
    // clang-format off
    const Case cases[] = {
        {0, "", 0, 8, 0, 0.0f},
        {1, "\xE4\xBA\xAC", 7, 7, 0, 0.0f},
        {8, "\xE4\xBA\xAC" "A123453", 7, 7, 0, 0.0f}, // no flag node: nothing dropped
        {9, "\xE4\xBA\xAC" "A123453", 7, 7, 2, 0.0f},
        {10, "\xE4\xBA\xAC" "A12345", 7, 7, 2, Conf(3900)},
        {15, "\xE4\xBA\xAC" "A12345", 7, 7, 2, Conf(3900)}, // nodes past 12 not read
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blobs);
        // At least one blob is built even for the zero case, because the item count comes from the
        // first blob. Only uiOutNum is then lowered to 0, and both records are still finished.
        Fwd f(2, std::max<uint32_t>(c.blobs, 1));
        SetPlate(f, 0, kPlates[0]);
        SetPlate(f, 1, kPlates[0]);
        ST_MDL_RESULT *fwd = f.get();
        fwd->uiOutNum = c.blobs;
        // Extra nodes lose their data, so touching one would end decoding with the missing-data
        // error instead of finishing the records.
        for (uint32_t k = QV_LPR_NODE_NUM; k < c.blobs; ++k)
            fwd->astOut[k].u64VirAddr = 0;
        std::vector<ST_LPR_RESULT> r = Records(3);
        // The third record lies past the two items, and its marker must survive.
        r[2].charSlotNum = 99;
        // A stale value from an earlier use must be overwritten, also when the plate node is
        // absent and the expected index is 0.
        r[0].plateIndex = 42;
        EXPECT_EQ(0u, QV_REC_LprGetCharResult(r.data(), 8, fwd));
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(std::string(c.text), Text(r[i]));
            EXPECT_EQ(c.text[0] != '\0' ? 1u : 0u, r[i].bValid);
            EXPECT_EQ(c.charNum, r[i].charNum);
            EXPECT_EQ(c.charSlotNum, r[i].charSlotNum);
            EXPECT_EQ(c.plateIndex, r[i].plateIndex);
            EXPECT_FLOAT_EQ(c.lenConf, r[i].lenConf);
        }
        if (c.blobs == 0) {
            EXPECT_FLOAT_EQ(0.0f, r[0].avgConf);
        }
        EXPECT_EQ(99, r[2].charSlotNum) << "past the first blob's items";
    }
}

TEST(LprDecode, NullInputsAreRefused)
{
    qvtest::LogCapture log;
    Fwd f(1);
    std::vector<ST_LPR_RESULT> r = Records(1);
    EXPECT_EQ(0u, QV_REC_LprGetCharResult(nullptr, 8, f.get()));
    EXPECT_EQ(0u, QV_REC_LprGetCharResult(r.data(), 8, nullptr));
    EXPECT_EQ(2u, log.count("QV_REC_LprGetCharResult input param error"));
}

// One character table: the function that writes an entry, the number of entries and all entries
// joined in index order.
struct Alphabet {
    QV_LPR_CHAR_WRITER writer;
    uint32_t size;
    const char *chars;
};

// clang-format off
const Alphabet kAlphabets[] = {
    {QV_LPR_CHAR_POS1_2_UTF8, 68,
     "\xE4\xBA\xAC\xE6\xB2\xAA\xE6\xB4\xA5\xE6\xB8\x9D\xE5\x86\x80\xE6\x99\x8B\xE8\x92\x99\xE8\xBE\xBD\xE5\x90\x89"
     "\xE9\xBB\x91\xE8\x8B\x8F\xE6\xB5\x99\xE7\x9A\x96\xE9\x97\xBD\xE8\xB5\xA3\xE9\xB2\x81\xE8\xB1\xAB\xE9\x84\x82"
     "\xE6\xB9\x98\xE7\xB2\xA4\xE6\xA1\x82\xE7\x90\xBC\xE5\xB7\x9D\xE8\xB4\xB5\xE4\xBA\x91\xE8\x97\x8F\xE9\x99\x95"
     "\xE7\x94\x98\xE9\x9D\x92\xE5\xAE\x81\xE6\x96\xB0\xE5\x86\x9B\xE4\xBD\xBF"
     "ABCDEFGHJKLMNPQRSTUVWXYZWJ0123456789"},
    {QV_LPR_CHAR_POS2_2_UTF8, 68,
     "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"
     "\xE4\xBA\xAC\xE6\xB2\xAA\xE6\xB4\xA5\xE6\xB8\x9D\xE5\x86\x80\xE6\x99\x8B\xE8\x92\x99\xE8\xBE\xBD\xE5\x90\x89"
     "\xE9\xBB\x91\xE8\x8B\x8F\xE6\xB5\x99\xE7\x9A\x96\xE9\x97\xBD\xE8\xB5\xA3\xE9\xB2\x81\xE8\xB1\xAB\xE9\x84\x82"
     "\xE6\xB9\x98\xE7\xB2\xA4\xE6\xA1\x82\xE7\x90\xBC\xE5\xB7\x9D\xE8\xB4\xB5\xE4\xBA\x91\xE8\x97\x8F\xE9\x99\x95"
     "\xE7\x94\x98\xE9\x9D\x92\xE5\xAE\x81\xE6\x96\xB0O\xE8\x88\xAA\xE9\xA2\x86"},
    {QV_LPR_CHAR_POS3to6_2_UTF8, 34, "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"},
    {QV_LPR_CHAR_POS7_2_UTF8, 41,
     "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ\xE5\xAD\xA6\xE8\xAD\xA6\xE9\xA2\x86\xE6\x8C\x82\xE6\xB8\xAF\xE6\xBE\xB3"
     "\xE4\xBD\xBF"},
    {QV_LPR_CHAR_POS8_2_UTF8, 34, "0123456789DFABCEGHJKLMNPQRSTUVWXYZ"},
};
// clang-format on

TEST(LprAlphabet, EveryTableInOrder)
{
    for (const Alphabet &a : kAlphabets) {
        SCOPED_TRACE(a.size);
        std::string all;
        for (uint32_t i = 0; i < a.size; ++i) {
            char buf[QV_LPR_UTF8_LEN] = {};
            const int32_t n = a.writer(i, buf, 0);
            const bool wj = a.writer == QV_LPR_CHAR_POS1_2_UTF8 && i == 57;
            EXPECT_EQ(wj ? 2 : static_cast<uint8_t>(buf[0]) < 0x80 ? 1 : 3, n) << "index " << i;
            // The buffer started out zeroed, so this shows that nothing was written beyond the
            // reported length.
            EXPECT_EQ('\0', buf[n]) << "index " << i;
            all.append(buf, static_cast<size_t>(n));
        }
        // Comparing the joined text fixes the order as well as the content; two swapped entries
        // would fail here even though each has a valid length.
        EXPECT_EQ(std::string(a.chars), all);
    }
    char wj[QV_LPR_UTF8_LEN] = {};
    EXPECT_EQ(2, QV_LPR_CHAR_POS1_2_UTF8(57, wj, 0));
    EXPECT_STREQ("WJ", wj);
}

TEST(LprAlphabet, IndicesPastATableAreCharacterCodes)
{
    struct Case {
        QV_LPR_CHAR_WRITER writer;
        uint32_t index;
        const char *bytes;
    };
    // Codes up to 126 come out as one byte. From 127 on they take the three-byte form, even where
    // fewer bytes would do: 1000 is 15 * 64 + 40, giving E0 8F A8. This is why plates with such
    // indices are expected to fail WellFormed.
    const Case cases[] = {
        {QV_LPR_CHAR_POS1_2_UTF8, 68, "D"},
        {QV_LPR_CHAR_POS2_2_UTF8, 126, "~"},
        {QV_LPR_CHAR_POS3to6_2_UTF8, 34, "\x22"},
        {QV_LPR_CHAR_POS7_2_UTF8, 41, ")"},
        {QV_LPR_CHAR_POS8_2_UTF8, 127, "\xE0\x81\xBF"},
        {QV_LPR_CHAR_POS8_2_UTF8, 255, "\xE0\x83\xBF"},
        {QV_LPR_CHAR_POS2_2_UTF8, 1000, "\xE0\x8F\xA8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        char buf[QV_LPR_UTF8_LEN] = {};
        // Writing at offset 5 shows that the return value is the length of this character, not the
        // end position in the buffer.
        EXPECT_EQ(static_cast<int32_t>(strlen(c.bytes)), c.writer(c.index, buf, 5));
        EXPECT_EQ(std::string(c.bytes), std::string(buf + 5));
    }
}

TEST(LprAlphabet, WritesStayInsideTheTextBuffer)
{
    // Four extra bytes behind the nominal text size act as a guard area that must keep its fill.
    char buf[QV_LPR_UTF8_LEN + 4];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(3, QV_LPR_CHAR_POS1_2_UTF8(0, buf, QV_LPR_UTF8_LEN - 4));
    // A character that does not fit whole is not written at all and 0 is returned. Three bytes at
    // two before the end would pass it by one, and so would the two letters of entry 57 at the
    // last byte. A single letter may take that last byte, so the writer keeps no room for a
    // terminator.
    EXPECT_EQ(0, QV_LPR_CHAR_POS1_2_UTF8(0, buf, QV_LPR_UTF8_LEN - 2));
    EXPECT_EQ(0, QV_LPR_CHAR_POS1_2_UTF8(57, buf, QV_LPR_UTF8_LEN - 1));
    EXPECT_EQ(1, QV_LPR_CHAR_POS8_2_UTF8(1, buf, QV_LPR_UTF8_LEN - 1));
    EXPECT_EQ(0, QV_LPR_CHAR_POS8_2_UTF8(1, buf, QV_LPR_UTF8_LEN));
    EXPECT_EQ(0, QV_LPR_CHAR_POS8_2_UTF8(1, buf, -1));
    EXPECT_EQ(0, QV_LPR_CHAR_POS8_2_UTF8(1, nullptr, 0));
    // clang-format off
    EXPECT_EQ(std::string("\xE4\xBA\xAC" "1####"), std::string(buf + QV_LPR_UTF8_LEN - 4, 8));
    // clang-format on
    EXPECT_EQ('#', buf[QV_LPR_UTF8_LEN - 5]);
}

TEST(LprAlphabet, WriterOfEachPosition)
{
    // Positions count from 0 here; positions 2 to 5 share one table, and a position past the last
    // gives null.
    const QV_LPR_CHAR_WRITER want[] = {QV_LPR_CHAR_POS1_2_UTF8,    QV_LPR_CHAR_POS2_2_UTF8,
                                       QV_LPR_CHAR_POS3to6_2_UTF8, QV_LPR_CHAR_POS3to6_2_UTF8,
                                       QV_LPR_CHAR_POS3to6_2_UTF8, QV_LPR_CHAR_POS3to6_2_UTF8,
                                       QV_LPR_CHAR_POS7_2_UTF8,    QV_LPR_CHAR_POS8_2_UTF8};
    for (uint32_t p = 0; p < 8; ++p)
        EXPECT_EQ(want[p], QV_LPR_CharWriter(p)) << p;
    EXPECT_EQ(nullptr, QV_LPR_CharWriter(8));
}

TEST(LprText, RebuiltFromTheIndices)
{
    struct Case {
        int32_t charNum;
        const char *text;
    };
    // clang-format off
    const Case cases[] = {
        {7, "WJ\xE4\xBA\xAC" "1234D"},
        {8, "WJ\xE4\xBA\xAC" "1234DF"},
        {12, "WJ\xE4\xBA\xAC" "1234DF"},
        {1, "WJ"},
        {0, ""},
        {-1, ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charNum);
        ST_LPR_RESULT r = {};
        // Each index is looked up in the table of its own position: 34 is the first province in
        // the second table, 13 is D in the seventh and 11 is F in the eighth.
        const uint8_t idx[8] = {57, 34, 1, 2, 3, 4, 13, 11};
        memcpy(r.charIndex, idx, sizeof idx);
        // The old content is non-zero throughout, so the comparison proves that the rest of the
        // buffer is cleared after the new text.
        memset(r.lprUtf8, 'x', sizeof r.lprUtf8);
        r.charNum = c.charNum;
        EXPECT_EQ(0u, QV_REC_LprUpdateLPRUtf8_China(&r));
        char want[QV_LPR_UTF8_LEN] = {};
        memcpy(want, c.text, strlen(c.text));
        EXPECT_EQ(0, memcmp(want, r.lprUtf8, sizeof want));
    }
    EXPECT_EQ(0x8000011u, QV_REC_LprUpdateLPRUtf8_China(nullptr));
}

TEST(LprText, LocalProvinceReplacedThenTextRebuilt)
{
    Fwd f(2);
    const Plate su = {"", {10, 4, 1, 2, 3, 4, 5, 0}, 0, 0, "", true};
    const Plate wj = {"", {57, 40, 1, 2, 3, 4, 5, 0}, 0, 0, "", true};
    SetPlate(f, 0, su);
    SetPlate(f, 1, wj);
    // SetPlate gives position 2 a confidence of about 0.9, which would pass the threshold.
    // Lowering it to about 0.1 makes the province of this plate doubtful.
    f.pick(1, 1, 40, 410);
    std::vector<ST_LPR_RESULT> r = Records(2);
    QV_REC_LprGetCharResult(r.data(), 8, f.get());
    // clang-format off
    ASSERT_EQ(std::string("\xE8\x8B\x8F" "E12345"), Text(r[0]));
    ASSERT_EQ(std::string("WJ\xE8\x92\x99" "12345"), Text(r[1]));
    // clang-format on
    for (ST_LPR_RESULT &x : r) {
        // The correction changes only the index array, so the text is stale until it is rebuilt by
        // the next call. Local index 0 becomes 0 at position 1 of the first plate and 34 at
        // position 2 of the second.
        EXPECT_EQ(1u, QV_ITS_LocalCharProcess(x.charIndex, x.charConf, 0, 0.5f));
        EXPECT_EQ(0u, QV_REC_LprUpdateLPRUtf8_China(&x));
    }
    // clang-format off
    EXPECT_EQ(std::string("\xE4\xBA\xAC" "E12345"), Text(r[0]));
    EXPECT_EQ(std::string("WJ\xE4\xBA\xAC" "12345"), Text(r[1]));
    // clang-format on
}

TEST(LprLocalChar, ReplacesADoubtfulProvince)
{
    struct Case {
        const char *name;
        uint8_t first, second;
        float conf0, conf1;
        uint8_t local;
        float th;
        uint32_t rc;
        uint8_t wantFirst, wantSecond;
        const char *log; // null: no line
    };
    // A confidence strictly below the threshold allows replacement, and a threshold of 1.0 forces
    // it even at confidence 1.0. On WJ plates the second position and its confidence decide:
    // letters (0 to 23) stay, while digits and provinces become local + 34 in one byte, so 230
    // gives 264 - 256 = 8. Other first indices above 30 are logged and left alone. The result is 1
    // only when an index changed.
    const Case cases[] = {
        {"below the threshold", 10, 3, 0.4f, 0.9f, 0, 0.5f, 1, 0, 3,
         "Local Char is Modified: original 1st char index : 10, conf: 0.400000, new char index: 0, "
         "TH:0.500000"},
        {"at the threshold", 10, 3, 0.5f, 0.9f, 0, 0.5f, 0, 10, 3, nullptr},
        {"last province", 30, 3, 0.2f, 0.9f, 7, 0.5f, 1, 7, 3, "original 1st char index : 30"},
        {"threshold 1.0", 10, 3, 1.0f, 0.0f, 2, 1.0f, 1, 2, 3, "new char index: 2, TH:1.000000"},
        {"already local", 5, 3, 0.1f, 0.9f, 5, 0.5f, 0, 5, 3, nullptr},
        {"WJ, province second", 57, 40, 0.9f, 0.3f, 3, 0.5f, 1, 57, 37,
         "Local Char is Modified (WJ): original 2nd char index : 40, conf: 0.300000, new char index: 37, "
         "TH:0.500000"},
        {"WJ, local index wraps", 57, 40, 0.9f, 0.3f, 230, 0.5f, 1, 57, 8, "new char index: 8"},
        {"WJ, letter second", 57, 23, 0.9f, 0.1f, 3, 0.5f, 0, 57, 23, nullptr},
        {"WJ, digit second", 57, 24, 0.9f, 0.1f, 3, 0.5f, 1, 57, 37, "(WJ)"},
        {"WJ, confident second", 57, 40, 0.1f, 0.6f, 3, 0.5f, 0, 57, 40, nullptr},
        {"WJ, threshold 1.0", 57, 40, 0.1f, 1.0f, 3, 1.0f, 1, 57, 37, "(WJ)"},
        {"WJ, already local", 57, 37, 0.1f, 0.1f, 3, 0.5f, 0, 57, 37, nullptr},
        {"letter first", 33, 3, 0.1f, 0.1f, 0, 0.5f, 0, 33, 3,
         "Warnnig QV_ITS_LocalCharProcess firstCharIndex[33] abnormal"},
        {"jun first", 31, 3, 0.1f, 0.1f, 0, 0.5f, 0, 31, 3, "firstCharIndex[31] abnormal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::LogCapture log;
        uint8_t idx[8] = {c.first, c.second, 1, 2, 3, 4, 5, 6};
        float conf[8] = {c.conf0, c.conf1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        EXPECT_EQ(c.rc, QV_ITS_LocalCharProcess(idx, conf, c.local, c.th));
        EXPECT_EQ(c.wantFirst, idx[0]);
        EXPECT_EQ(c.wantSecond, idx[1]);
        EXPECT_EQ(1, idx[2]);
        if (c.log != nullptr) {
            EXPECT_EQ(1u, log.count(c.log)) << c.log;
        } else {
            // Cases without an expected line must log nothing at all, not merely something
            // different.
            EXPECT_TRUE(log.all().empty());
        }
    }
}

TEST(LprLocalChar, NullArraysAreRefused)
{
    qvtest::LogCapture log;
    uint8_t idx[8] = {};
    float conf[8] = {};
    EXPECT_EQ(0x8000011u, QV_ITS_LocalCharProcess(nullptr, conf, 0, 0.5f));
    EXPECT_EQ(0x8000011u, QV_ITS_LocalCharProcess(idx, nullptr, 0, 0.5f));
    EXPECT_EQ(2u, log.count("QV_ITS_LocalCharProcess input param error, charIndex: "));
}

TEST(LprLocalIndex, ProvinceTextToIndex)
{
    struct Case {
        const char *name;
        const char *utf8;
        uint32_t rc;
        uint32_t count;
        uint8_t index; // 0xFF: left alone
        const char *log;
    };
    // The count is the byte length divided by three, rounded down, and is stored on failures too:
    // one letter gives 0 and four bytes give 1. Only exactly three bytes are examined further,
    // first for a valid three-byte form and then for a known province, each with its own error
    // code. Empty text succeeds without writing an index.
    const Case cases[] = {
        {"empty", "", 0, 0, 0xFF, nullptr},
        {"jing", "\xE4\xBA\xAC", 0, 1, 0, nullptr},
        {"xin", "\xE6\x96\xB0", 0, 1, 30, nullptr},
        {"two provinces", "\xE4\xBA\xAC\xE6\xB2\xAA", 0x804000a, 2, 0xFF, nullptr},
        {"one letter", "A", 0x804000a, 0, 0xFF, nullptr},
        {"four bytes", "\xF0\x9F\x98\x80", 0x804000a, 1, 0xFF, nullptr},
        {"not a province", "\xE6\xB8\xAF", 0x8040009, 1, 0xFF, "UTF Map Failed"},
        // clang-format off
        {"two-byte sequence and a letter", "\xC3\xA9" "A", 0x8000021, 1, 0xFF, nullptr},
        {"bad continuation", "\xE4" "A\xAC", 0x8000021, 1, 0xFF, nullptr},
        // clang-format on
        {"three letters", "ABC", 0x8000021, 1, 0xFF, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::LogCapture log;
        uint8_t index[24];
        memset(index, 0xFF, sizeof index);
        // Starting from an unlikely value shows that the count is set even for empty text.
        uint32_t count = 99;
        EXPECT_EQ(c.rc, QV_IPC_UTF82Index(c.utf8, index, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.index, index[0]);
        // At most one index may be written, also when the text holds two provinces.
        EXPECT_EQ(0xFF, index[1]);
        if (c.log != nullptr) {
            EXPECT_EQ(1u, log.count(c.log));
        } else {
            EXPECT_TRUE(log.all().empty());
        }
    }
}

TEST(LprLocalIndex, EveryProvinceOfTheFirstTableMapsBack)
{
    // Writes each province with the position 1 table and reads it back, so the two lookups must
    // agree on the order. Reordering one of them alone breaks this test.
    for (uint32_t i = 0; i < QV_LPR_PROVINCE_NUM; ++i) {
        char buf[QV_LPR_UTF8_LEN] = {};
        ASSERT_EQ(3, QV_LPR_CHAR_POS1_2_UTF8(i, buf, 0));
        uint8_t index = 0xFF;
        uint32_t count = 0;
        EXPECT_EQ(0u, QV_IPC_UTF82Index(buf, &index, &count)) << i;
        EXPECT_EQ(i, index);
    }
    uint8_t index = 0;
    uint32_t count = 0;
    EXPECT_EQ(0x8000011u, QV_IPC_UTF82Index(nullptr, &index, &count));
}

} // namespace
