// Plate detector decoding on blobs built in host memory, box widening,
// clustering, crop restriction and crops through the stand-in scaler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mdl_test_util.h"
#include "plat_test.h"
#include "qv_rec_lpr_com.h"

namespace
{

using qvtest::LogCapture;

// The lowest threshold used with the per-vehicle decoder, 1.0e-4, has the Q12 logit -37725, so a
// cell left at this value stays unselected until a test raises it. The full-frame decoder reads
// objectness as v / 4096 instead, where this is a negative number and again below the threshold.
constexpr int32_t kBackground = -40000; // below the logit of every threshold used here
// Planes 0 to 4 of an anchor are x, y, w, h and objectness. Plane 5 is filled with 0 and stays so,
// yet it counts towards the channels and the plane offsets.
constexpr uint32_t kPlanes = 6;

// s32 Q12 planes of `items` images: anchors x 6 planes of height rows, each row
// stride bytes. Row padding holds a huge value, so reading it shows.
class Blob
{
  public:
    // Each row carries 12 bytes of padding, so a width of 27 gives a stride of 120 rather than
    // 108. The buffer starts as 0x7F bytes, and a decoder that took the row length for the stride
    // would read 0x7F7F7F7F as a cell.
    Blob(uint32_t w, uint32_t h, uint32_t anchors, uint32_t items = 1)
        : w_(w), h_(h), ch_(anchors * kPlanes), stride_(w * 4 + 12), items_(items),
          data_(size_t{items} * ch_ * stride_ * h, 0x7F)
    {
        // Fills the w cells of each row and leaves the padding behind them at 0x7F. Objectness,
        // plane 4 of each group of six, gets the background; the others get 0, which decodes to a
        // known offset and to the plain anchor size in the per-vehicle decoder.
        for (uint32_t n = 0; n < items; ++n) {
            for (uint32_t p = 0; p < ch_; ++p) {
                for (uint32_t r = 0; r < h; ++r) {
                    for (uint32_t c = 0; c < w; ++c)
                        set(p, r, c, p % kPlanes == 4 ? kBackground : 0, n);
                }
            }
        }
    }
    void set(uint32_t plane, uint32_t row, uint32_t col, int32_t v, uint32_t item = 0)
    {
        // Planes lie one after another, items outermost. With 27 rows of 120 bytes, plane 4, row
        // 3, column 7 of item 0 is at (4 x 27 + 3) x 120 + 28 = 13348. The size_t cast on the item
        // keeps the product out of 32-bit arithmetic.
        const size_t off = ((size_t{item} * ch_ + plane) * h_ + row) * stride_ + size_t{col} * 4;
        // The buffer is a byte vector, so the value is copied in rather than stored through an
        // int32_t pointer.
        memcpy(&data_[off], &v, sizeof v);
    }
    // x, y, w, h, objectness of one anchor's cell.
    void cell(uint32_t anchor, uint32_t row, uint32_t col, int32_t obj, int32_t x = 0, int32_t y = 0,
              int32_t w = 0, int32_t h = 0, uint32_t item = 0)
    {
        // The array order is the plane order; objectness comes first among the arguments but goes
        // to plane 4.
        const int32_t v[5] = {x, y, w, h, obj};
        for (uint32_t k = 0; k < 5; ++k)
            set(anchor * kPlanes + k, row, col, v[k], item);
    }
    // The record points into data_ and copies nothing, so the Blob must outlive it. Later calls of
    // set() show through a record already handed out.
    ST_MDL_BLOB rec() const
    {
        ST_MDL_BLOB b;
        memset(&b, 0, sizeof b);
        b.uiNum = items_;
        b.uiStride = stride_;
        b.u64VirAddr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data_.data()));
        b.uiWidth = w_;
        b.uiHeight = h_;
        b.uiChannels = ch_;
        return b;
    }
    // Wraps the record as the single output of a forward pass, the form the full-frame decoder
    // takes. The lifetime rule of rec() holds here too.
    ST_MDL_RESULT result() const
    {
        ST_MDL_RESULT r;
        memset(&r, 0, sizeof r);
        r.uiOutNum = 1;
        r.astOut[0] = rec();
        return r;
    }

  private:
    // Members are initialised in the order of declaration, and the size of data_ is computed from
    // ch_ and stride_, so these have to stay ahead of it.
    uint32_t w_, h_, ch_, stride_, items_;
    std::vector<uint8_t> data_;
};

// Logistic function of a Q12 value: 0 gives 0.5, and 5000 is 1.2207, which gives 0.772. It is
// computed in double, independently of the decoder, so comparisons with it use a tolerance.
double sigma(int32_t v)
{
    return 1.0 / (1.0 + std::exp(-static_cast<double>(v) / 4096.0));
}

// A record whose every byte shows whether the decoder wrote it.
QV_REC_LPD_INFO sentinel()
{
    // memset reaches padding bytes as well, which lets two sentinels be compared with memcmp. An
    // unwritten num reads as 0x5A5A5A5A, far from any count expected here.
    QV_REC_LPD_INFO info;
    memset(&info, 0x5A, sizeof info);
    return info;
}

// Level and text must stand in the same captured line. The tab before the level ties the match to
// a field start, so the level's letters inside a message do not count.
bool logged(const char *level, const std::string &text)
{
    for (const std::string &l : LogCapture::all()) {
        if (l.find(std::string("\t") + level) != std::string::npos && l.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// ---- per-vehicle decoder ----

constexpr uint32_t kGrid = 27;

// Anchors of the per-vehicle detector, in grid cells.
const double kCarTable[12][2] = {{0.54, 0.21}, {0.54, 0.36}, {1.08, 0.42}, {1.08, 0.72},
                                 {2.2, 0.84},  {2.2, 1.47},  {3.42, 1.32}, {3.42, 2.28},
                                 {6.63, 2.55}, {9, 3},       {4.1, 4},     {2.8, 2.7}};
// Width and height in grid cells again, with the row number as the anchor number. Only the mode
// test reads this table; expect_cell() works with the car table.
const double kMotoTable[12][2] = {{0.54, 0.36}, {1.08, 0.72}, {1.5, 1.5},   {2.2, 1.47},
                                  {2.2, 2},     {2.8, 2.8},   {3.42, 2.2},  {4.1, 2.54},
                                  {4.1, 2.24},  {5.22, 3.3},  {6.63, 4.22}, {9, 5.7}};

// One raised cell. Its x, y, w and h planes stay at 0, so the expected box follows from the
// anchor, row and column alone.
struct Cell {
    uint32_t anchor, row, col;
    int32_t obj;
};

// Decodes a one-item blob into a sentinel record and expects success. The expectation does not
// stop the caller, so callers assert num before they look at boxes.
QV_REC_LPD_INFO run_lpd(const Blob &b, uint32_t lpdNum, uint32_t multi, float thr = 1.0e-4f,
                        uint32_t mode = 0)
{
    QV_REC_LPD_INFO info = sentinel();
    const ST_MDL_BLOB blob = b.rec();
    // Positional initialisation: threshold, anchor mode, box limit. The multi flag is a separate
    // argument of the decoder, not part of this record.
    const QV_REC_LPD_PARAM p = {thr, mode, lpdNum};
    EXPECT_EQ(QV_REC_LpdGetBbox(&info, &blob, &p, multi), 0u);
    return info;
}

// Box i is cell c with its x, y, w and h planes at 0.
void expect_cell(const QV_REC_LPD_INFO &info, int32_t i, const Cell &c, const std::string &what)
{
    // Both sizes below are divided by kGrid and taken from the car table, so this helper fits
    // square kGrid blobs decoded in mode 0.
    SCOPED_TRACE(what + " box " + std::to_string(i));
    // A raw 0 is 0.5 after the logistic function, so the centre sits in the middle of the cell:
    // column 5 gives 5.5 / 27 = 0.2037.
    EXPECT_NEAR(info.box[i][0], (0.5 + c.col) / kGrid, 1e-6);
    EXPECT_NEAR(info.box[i][1], (0.5 + c.row) / kGrid, 1e-6);
    // exp(0) is 1, which leaves the bare anchor: anchor 9 is 9 / 27 wide and 3 / 27 high.
    EXPECT_NEAR(info.box[i][2], kCarTable[c.anchor][0] / kGrid, 1e-6);
    EXPECT_NEAR(info.box[i][3], kCarTable[c.anchor][1] / kGrid, 1e-6);
    EXPECT_NEAR(info.conf[i], sigma(c.obj), 1e-6);
}

TEST(LpdPerVehicle, SelectsOrdersAndSuppresses)
{
    // Anchor 9 is 1/3 x 1/9 of the input: d columns apart overlap (9 - d) / (9 + d),
    // 0.5 for three, 0.385 for four.
    const std::vector<Cell> overlapping = {
        {9, 4, 5, 9000}, {9, 4, 8, 8000}, {9, 4, 9, 7000}, {9, 20, 5, 7500}, {9, 20, 20, 6000}};
    // Scan order is anchor, then row, then column, whatever the order in the list. In the tie case
    // cells 2, 1 and 0 share 6000 and are scanned in that order; after the 7000 cell two places
    // are left, so cell 0 of anchor 7 drops out.
    struct Case {
        const char *name;
        // Once the list is full, a stronger cell replaces the weakest one. With a limit of 3,
        // values 5000, 7000, 6000 become 8000, 7000, 9000 step by step, then 7500 displaces 7000.
        // The second 7500 only equals the weakest and stays out.
        uint32_t lpdNum;
        // Nonzero turns on overlap suppression before the cut to lpdNum. Cell 1 falls to cell 0 at
        // 0.5, and cell 2 survives because its stronger neighbour is already gone. Cutting to
        // three first would have left only cells 0 and 3.
        uint32_t multi;
        std::vector<Cell> cells;
        // The position in this list is the expected output position, strongest first. For equal
        // strength it follows the scan order even where a replacement put the later cell into an
        // earlier slot, as in the case expecting 1, 2.
        std::vector<int> expect; // indices into cells
    } cases[] = {
        {"best two highest first, overlapping",
         2,
         0,
         {{9, 4, 5, 9000}, {9, 4, 6, 9500}, {2, 10, 20, 8000}},
         {1, 0}},
        {"ties in scan order",
         3,
         0,
         {{7, 0, 0, 6000}, {1, 5, 5, 6000}, {1, 5, 2, 6000}, {11, 26, 26, 7000}},
         {3, 2, 1}},
        {"weakest looked up again",
         3,
         0,
         {{0, 0, 0, 5000},
          {0, 0, 1, 7000},
          {0, 0, 2, 6000},
          {0, 1, 0, 8000},
          {2, 0, 0, 9000},
          {2, 3, 3, 5500},
          {3, 0, 0, 7500},
          {4, 0, 0, 7500}},
         {4, 3, 6}},
        {"replaced tie keeps scan order", 2, 0, {{0, 0, 0, 5000}, {0, 0, 1, 6000}, {0, 0, 2, 6000}}, {1, 2}},
        {"later equal weakest goes", 2, 0, {{0, 0, 0, 5000}, {0, 0, 1, 5000}, {0, 0, 2, 6000}}, {2, 0}},
        {"no multi: no suppression", 3, 0, overlapping, {0, 1, 3}},
        {"multi: 0.4 suppression, lpdNum kept", 3, 1, overlapping, {0, 3, 2}},
        {"multi: fewer kept than lpdNum", 8, 1, overlapping, {0, 3, 2, 4}},
    };
    for (const Case &c : cases) {
        Blob b(kGrid, kGrid, 12);
        for (const Cell &cell : c.cells)
            b.cell(cell.anchor, cell.row, cell.col, cell.obj);
        const QV_REC_LPD_INFO info = run_lpd(b, c.lpdNum, c.multi);
        // Asserted first: boxes past num hold sentinel bytes and would only produce confusing
        // failures.
        ASSERT_EQ(info.num, static_cast<int32_t>(c.expect.size())) << c.name;
        for (size_t i = 0; i < c.expect.size(); ++i)
            expect_cell(info, static_cast<int32_t>(i), c.cells[c.expect[i]], c.name);
    }
}

TEST(LpdPerVehicle, ThresholdIsATruncatedQ12Logit)
{
    // log(t / (1 - t)) x 4096 truncated toward zero (floor would differ below 0).
    const struct {
        // For 0.1 the logit is ln(1 / 9) x 4096 = -8999.8, cut to -8999. Rounding down would give
        // -9000, and the cell holding -8999 would then pass as a second box.
        float thr;
        int32_t raw;
    } cases[] = {{1.0e-4f, -37725}, {0.1f, -8999}, {0.3f, -3470}, {0.5f, 0}, {0.9f, 8999}};
    for (const auto &c : cases) {
        Blob b(kGrid, kGrid, 12);
        // One cell at the threshold, one just above and one just below. A single box, from column
        // 1, shows that the comparison is strict: a cell equal to the threshold is left out.
        b.cell(0, 0, 0, c.raw);
        b.cell(0, 0, 1, c.raw + 1);
        b.cell(0, 0, 2, c.raw - 1);
        const QV_REC_LPD_INFO info = run_lpd(b, 5, 0, c.thr);
        ASSERT_EQ(info.num, 1) << c.thr;
        expect_cell(info, 0, {0, 0, 1, c.raw + 1}, std::to_string(c.thr));
    }
}

TEST(LpdPerVehicle, DecodesAWorkedCell)
{
    // 27 columns and 13 rows, so a mix-up of the two grid dimensions changes the result.
    Blob b(kGrid, 13, 12);
    b.cell(4, 3, 7, 5000, 1234, -2345, 3000, -1500);
    const QV_REC_LPD_INFO info = run_lpd(b, 2, 0);
    ASSERT_EQ(info.num, 1);
    // The logistic function applies to the offset within the cell: sigma(1234) = 0.5748, so the
    // centre is 7.5748 / 27 = 0.2805.
    EXPECT_NEAR(info.box[0][0], (sigma(1234) + 7) / 27.0, 1e-6);
    EXPECT_NEAR(info.box[0][1], (sigma(-2345) + 3) / 13.0, 1e-6);
    // The size is the anchor times an exponential: exp(3000 / 4096) = 2.080 widens the 2.2 cells
    // of anchor 4 to 4.576, or 0.1695 of the input width.
    EXPECT_NEAR(info.box[0][2], 2.2 * std::exp(3000 / 4096.0) / 27.0, 1e-6);
    EXPECT_NEAR(info.box[0][3], 0.84 * std::exp(-1500 / 4096.0) / 13.0, 1e-6);
    EXPECT_NEAR(info.conf[0], sigma(5000), 1e-6);
}

TEST(LpdPerVehicle, AnchorTablesOfBothModes)
{
    const struct {
        uint32_t mode;
        const double (*table)[2];
    } modes[] = {{QV_REC_LPD_ANCHOR_CAR, kCarTable}, {QV_REC_LPD_ANCHOR_MOTO, kMotoTable}};
    for (const auto &m : modes) {
        // The height of 9 separates the two divisors: widths are divided by 27 and heights by 9.
        Blob b(kGrid, 9, 12);
        // All twelve boxes share one cell centre and overlap heavily, so they survive only because
        // multi is 0. Objectness grows with the anchor number, which makes output i the box of
        // anchor 11 - i.
        for (uint32_t a = 0; a < 12; ++a)
            b.cell(a, 2, 3, 1000 + 100 * static_cast<int32_t>(a));
        const QV_REC_LPD_INFO info = run_lpd(b, 12, 0, 1.0e-4f, m.mode);
        ASSERT_EQ(info.num, 12);
        for (int32_t i = 0; i < 12; ++i) {
            const uint32_t a = 11 - static_cast<uint32_t>(i); // strongest anchor first
            EXPECT_NEAR(info.box[i][2], m.table[a][0] / kGrid, 1e-6) << m.mode << " anchor " << a;
            EXPECT_NEAR(info.box[i][3], m.table[a][1] / 9.0, 1e-6) << m.mode << " anchor " << a;
        }
    }
}

TEST(LpdPerVehicle, BadModeAndLpdNumLimits)
{
    Blob b(kGrid, kGrid, 12);
    // Objectness equals the scan position, 0 to 728, so each value occurs once and the expected
    // cell can be computed back from it.
    for (uint32_t r = 0; r < kGrid; ++r) {
        for (uint32_t c = 0; c < kGrid; ++c)
            b.cell(0, r, c, static_cast<int32_t>(r * kGrid + c));
    }
    const ST_MDL_BLOB blob = b.rec();
    const QV_REC_LPD_INFO untouched = sentinel();
    // A mode without an anchor table is refused before anything is written: the call fails, logs
    // an error and leaves the record byte for byte as it was.
    for (uint32_t mode : {1u, 4u, 6u}) {
        LogCapture cap;
        QV_REC_LPD_INFO info = sentinel();
        const QV_REC_LPD_PARAM p = {1.0e-4f, mode, 2};
        EXPECT_EQ(QV_REC_LpdGetBbox(&info, &blob, &p, 0), QV_LPR_ERR_ANCHOR_MODE) << mode;
        EXPECT_TRUE(logged("ERR", "QV_REC_LpdGetBbox error!")) << mode;
        EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0) << mode;
    }
    {
        LogCapture cap;
        QV_REC_LPD_INFO info = sentinel();
        // A limit of 0 counts as success with a warning, yet the record is not touched. num keeps
        // its old value here, so a caller cannot read it as zero boxes.
        const QV_REC_LPD_PARAM p = {1.0e-4f, 0, 0};
        EXPECT_EQ(QV_REC_LpdGetBbox(&info, &blob, &p, 1), 0u);
        EXPECT_TRUE(logged("WARN", "QvRecLpdComGetBbox: lpdNum is (0)"));
        EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0);
    }
    LogCapture cap;
    // A limit above 128 is lowered to 128 with a warning, and the call still succeeds.
    const QV_REC_LPD_INFO info = run_lpd(b, 200, 0);
    EXPECT_TRUE(logged("WARN", "QvRecLpdComGetBbox: lpdNum(200) exceeds limit(128)!"));
    ASSERT_EQ(info.num, 128);
    const int32_t top = static_cast<int32_t>(kGrid * kGrid) - 1;
    // First and last box kept: 728 is row 26, column 26, and 728 - 127 = 601 is row 22, column 7.
    for (int32_t i : {0, 127})
        expect_cell(
            info, i,
            {0, static_cast<uint32_t>(top - i) / kGrid, static_cast<uint32_t>(top - i) % kGrid, top - i},
            "lpdNum 200");
}

TEST(LpdPerVehicle, OneRecordPerItem)
{
    Blob b(kGrid, kGrid, 12, 2);
    b.cell(0, 1, 1, 5000, 0, 0, 0, 0, 0);
    b.cell(3, 2, 2, 6000, 0, 0, 0, 0, 1);
    // One record more than the blob has items; the third must come back unchanged, which shows
    // that the item count bounds the writes.
    QV_REC_LPD_INFO info[3] = {sentinel(), sentinel(), sentinel()};
    const ST_MDL_BLOB blob = b.rec();
    const QV_REC_LPD_PARAM p = {1.0e-4f, 0, 2};
    ASSERT_EQ(QV_REC_LpdGetBbox(info, &blob, &p, 0), 0u);
    ASSERT_EQ(info[0].num, 1);
    ASSERT_EQ(info[1].num, 1);
    expect_cell(info[0], 0, {0, 1, 1, 5000}, "item 0");
    expect_cell(info[1], 0, {3, 2, 2, 6000}, "item 1");
    const QV_REC_LPD_INFO untouched = sentinel();
    EXPECT_EQ(memcmp(&info[2], &untouched, sizeof untouched), 0);
}

// A blob the decoders cannot read: fewer channels than anchors x 6, no data,
// rows shorter than the grid, no grid.
void break_blob(ST_MDL_BLOB &b, int kind)
{
    switch (kind) {
    case 0:
        b.uiChannels -= 1;
        break;
    case 1:
        b.u64VirAddr = 0;
        break;
    case 2:
        // One value short of a row: for 27 columns the stride becomes 104 where 108 bytes are
        // needed.
        b.uiStride = b.uiWidth * 4 - 4;
        break;
    default:
        b.uiWidth = 0;
        break;
    }
}

TEST(LpdPerVehicle, UnreadableBlobGivesNoBoxes)
{
    Blob b(kGrid, kGrid, 12);
    // A cell that would give a box, so that a count of 0 comes from the refusal and not from an
    // empty blob.
    b.cell(0, 1, 1, 5000);
    for (int kind = 0; kind < 4; ++kind) {
        LogCapture cap;
        ST_MDL_BLOB blob = b.rec();
        break_blob(blob, kind);
        QV_REC_LPD_INFO info = sentinel();
        const QV_REC_LPD_PARAM p = {1.0e-4f, 0, 2};
        // An unreadable blob is logged as an error but returns 0, and num is set to 0. This
        // differs from a limit of 0, which leaves num alone.
        EXPECT_EQ(QV_REC_LpdGetBbox(&info, &blob, &p, 1), 0u) << kind;
        EXPECT_EQ(info.num, 0) << kind;
        EXPECT_TRUE(logged("ERR", "QvRecLpdComGetBbox: blob")) << kind;
    }
}

// ---- full-frame decoder ----

constexpr float kFullThr = 0.1f;

// A net size of 0 x 0 lets the decoder choose the input size from the mode; a given size takes
// precedence.
QV_REC_LPD_INFO run_full(const Blob &b, uint32_t mode, uint32_t netW = 0, uint32_t netH = 0,
                         float thr = kFullThr)
{
    QV_REC_LPD_INFO info = sentinel();
    // num is set to 0 before the call while the rest keeps the sentinel bytes. The tests of
    // unreadable output therefore show that num stays 0, not that the decoder clears it.
    info.num = 0;
    const ST_MDL_RESULT fwd = b.result();
    const QV_REC_LPD_YOLO_PARAM p = {thr, mode, netW, netH};
    EXPECT_EQ(QV_REC_LpdGetBbox_YoloV3(&info, &fwd, &p), 0u);
    return info;
}

TEST(LpdFullFrame, DecodesAWorkedCell)
{
    Blob b(60, 20, 15);
    // This decoder takes the raw values as plain fractions of 4096, without a logistic function:
    // 1000 adds 0.2441 of a cell to column 10. Sizes are odds s / (1 - s) times an anchor in
    // pixels, here 117 x 29.
    b.cell(7, 4, 10, 3000, 1000, 3000, 2048, 3072);
    b.cell(7, 5, 10, 1024, 0, 0, 2048, 2048); // p = 0.25: not above the threshold
    b.cell(7, 6, 10, 1025, 0, 0, 2048, 2048);
    const QV_REC_LPD_INFO info = run_full(b, 3, 0, 0, 0.25f);
    ASSERT_EQ(info.num, 2);
    EXPECT_NEAR(info.box[0][0], (1000 / 4096.0 + 10) / 60.0, 1e-6);
    EXPECT_NEAR(info.box[0][1], (3000 / 4096.0 + 4) / 20.0, 1e-6);
    EXPECT_NEAR(info.box[0][2], 1.0 * 117 / 960, 1e-6); // s 0.5: odds 1
    EXPECT_NEAR(info.box[0][3], 3.0 * 29 / 320, 1e-6);  // s 0.75: odds 3
    EXPECT_NEAR(info.conf[0], 3000 / 4096.0, 1e-7);
    // The second box comes from row 6, since row 5 sits exactly at 0.25 and the comparison is
    // strict.
    EXPECT_NEAR(info.box[1][1], 6.0 / 20.0, 1e-6);
    EXPECT_NEAR(info.conf[1], 1025 / 4096.0, 1e-7);
}

TEST(LpdFullFrame, DividesByTheInputSize)
{
    // The caller's size when given: a portrait source's 320 x 960 input.
    const struct {
        uint32_t mode, netW, netH;
        double w, h;
    } cases[] = {{0, 0, 0, 960, 320}, {1, 0, 0, 960, 320},     {2, 0, 0, 896, 512},    {3, 0, 0, 960, 320},
                 {4, 0, 0, 896, 512}, {3, 320, 960, 320, 960}, {2, 512, 896, 512, 896}};
    for (const auto &c : cases) {
        Blob b(30, 10, 15);
        // 2048 is s = 0.5 with odds 1, so the box is exactly anchor 14, 194 x 48 pixels, and the
        // check isolates the divisor: 194 / 960 = 0.2021 in mode 0 and 194 / 896 = 0.2165 in mode
        // 2.
        b.cell(14, 1, 2, 4000, 0, 0, 2048, 2048);
        const QV_REC_LPD_INFO info = run_full(b, c.mode, c.netW, c.netH);
        ASSERT_EQ(info.num, 1) << c.mode;
        EXPECT_NEAR(info.box[0][2], 194 / c.w, 1e-6) << c.mode << " " << c.netW;
        EXPECT_NEAR(info.box[0][3], 48 / c.h, 1e-6) << c.mode << " " << c.netW;
    }
}

TEST(LpdFullFrame, SaturatedSizeStaysFinite)
{
    Blob b(30, 10, 15);
    // 4096 is s = 1, where the odds would divide by zero, and 6000 is s = 1.46, where they would
    // turn negative. Both come out with the same clamped odds.
    b.cell(0, 0, 0, 4000, 0, 0, 4096, 6000);
    const QV_REC_LPD_INFO info = run_full(b, 3);
    ASSERT_EQ(info.num, 1);
    // s clamped to the largest float below 1: odds 2^24 - 1.
    EXPECT_TRUE(std::isfinite(info.box[0][2]));
    EXPECT_TRUE(std::isfinite(info.box[0][3]));
    // The width is about 297096, so the tolerance scales with the value; a fixed 1e-6 is finer
    // than a float can resolve there.
    EXPECT_NEAR(info.box[0][2], 16777215.0 * 17 / 960, 16777215.0 * 17 / 960 * 1e-6);
    EXPECT_NEAR(info.box[0][3], 16777215.0 * 5 / 320, 16777215.0 * 5 / 320 * 1e-6);
}

TEST(LpdFullFrame, StopsAt128AndSortsByExchange)
{
    // Every cell qualifies, rising in scan order: the first 128 are kept, not
    // the strongest.
    Blob b(20, 10, 15);
    // Values run from 1000 to 3999, all above 0.1 x 4096. The first 128 cells all belong to anchor
    // 0, so the strongest one kept is 1127, although 3999 exists.
    int32_t pos = 0;
    for (uint32_t a = 0; a < 15; ++a) {
        for (uint32_t r = 0; r < 10; ++r) {
            for (uint32_t c = 0; c < 20; ++c)
                b.cell(a, r, c, 1000 + pos++);
        }
    }
    QV_REC_LPD_INFO info = run_full(b, 3);
    ASSERT_EQ(info.num, 128);
    // Dividing a small integer by 4096 is exact in float, which permits an equality check here.
    for (int32_t i = 0; i < 128; ++i)
        ASSERT_EQ(info.conf[i], static_cast<float>(1127 - i) / 4096.0f) << i;
    EXPECT_NEAR(info.box[0][0], 7 / 20.0, 1e-6); // entry 127: row 6, column 7
    EXPECT_NEAR(info.box[0][1], 6 / 10.0, 1e-6);

    // Exchange sort: the stronger third entry swaps with the first, so the two
    // equal ones come out in reverse.
    Blob e(20, 10, 15);
    // With entries 0, 1, 2 the first round compares 0 with 1, equal and left alone, then swaps 0
    // with 2. The list is then 2, 1, 0, and the second round finds nothing stronger.
    e.cell(0, 0, 0, 2048);
    e.cell(0, 0, 1, 2048);
    e.cell(0, 0, 2, 3686);
    info = run_full(e, 3);
    ASSERT_EQ(info.num, 3);
    const double cols[] = {2, 1, 0};
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_NEAR(info.box[i][0], cols[i] / 20.0, 1e-6) << i;
    EXPECT_EQ(info.conf[0], 3686 / 4096.0f);
}

TEST(LpdFullFrame, UnreadableOutputGivesNoBoxes)
{
    Blob b(20, 10, 15);
    b.cell(0, 1, 1, 3000);
    const QV_REC_LPD_YOLO_PARAM p = {kFullThr, 3, 0, 0};
    for (int kind = 0; kind < 4; ++kind) {
        LogCapture cap;
        ST_MDL_RESULT fwd = b.result();
        break_blob(fwd.astOut[0], kind);
        QV_REC_LPD_INFO info = sentinel();
        info.num = 0;
        EXPECT_EQ(QV_REC_LpdGetBbox_YoloV3(&info, &fwd, &p), 0u) << kind;
        EXPECT_EQ(info.num, 0) << kind;
        EXPECT_TRUE(logged("ERR", "QV_DET_LpdGetYoloDetections: blob")) << kind;
    }
    ST_MDL_RESULT none = b.result();
    // No output at all is an error code, unlike an output that cannot be read, which returns 0
    // without boxes. num stays 0 in both.
    none.uiOutNum = 0;
    QV_REC_LPD_INFO info = sentinel();
    info.num = 0;
    EXPECT_EQ(QV_REC_LpdGetBbox_YoloV3(&info, &none, &p), QV_LPR_ERR_BLOBS);
    EXPECT_EQ(info.num, 0);
}

// ---- widening ----

TEST(LpdExpend, WidensAndClampsToTheInput)
{
    const struct {
        // Boxes are centre and size; the factors apply to each side. In the first row 0.2 x 1.36 =
        // 0.272 spans 0.814 to 1.086, is cut at 1, and becomes centre 0.907, width 0.186. The
        // centre moves because the cut is one-sided.
        float in[4];
        float ex, ey;
        double out[4];
    } cases[] = {
        {{0.95f, 0.5f, 0.2f, 0.1f}, 0.18f, 0.2f, {0.907, 0.5, 0.186, 0.14}},
        {{0.05f, 0.02f, 0.2f, 0.1f}, 0.18f, 0.2f, {0.093, 0.045, 0.186, 0.09}},
        {{0.5f, 0.5f, 0.9f, 0.9f}, 0.25f, 0.5f, {0.5, 0.5, 1.0, 1.0}},
        {{0.3f, 0.4f, 0.1f, 0.2f}, 0.0f, 0.0f, {0.3, 0.4, 0.1, 0.2}},
    };
    for (const auto &c : cases) {
        QV_REC_LPD_INFO info = sentinel();
        info.num = 1;
        memcpy(info.box[0], c.in, sizeof c.in);
        info.conf[0] = 0.7f;
        QV_REC_LpdExpendBoxes(1, &info, c.ex, c.ey);
        ASSERT_EQ(info.num, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(info.box[0][k], c.out[k], 1e-6) << c.in[0] << " " << k;
        EXPECT_EQ(info.conf[0], 0.7f);
    }
}

TEST(LpdExpend, DropsThinBoxesAndCompacts)
{
    QV_REC_LPD_INFO info[3] = {sentinel(), sentinel(), sentinel()};
    // With no widening the width limit shows between 0.0022, dropped, and 0.0023, kept. Box 3
    // falls to its height alone.
    const float boxes[5][4] = {{0.2f, 0.2f, 0.1f, 0.1f},
                               {0.3f, 0.3f, 0.0022f, 0.1f},
                               {0.4f, 0.4f, 0.1f, 0.1f},
                               {0.5f, 0.5f, 0.1f, 0.001f},
                               {0.6f, 0.6f, 0.0023f, 0.1f}};
    info[0].num = 5;
    for (int i = 0; i < 5; ++i) {
        memcpy(info[0].box[i], boxes[i], sizeof boxes[i]);
        info[0].conf[i] = 0.9f - 0.1f * static_cast<float>(i);
    }
    info[1].num = 1;
    memcpy(info[1].box[0], boxes[1], sizeof boxes[1]);
    // This box is thin enough to be dropped, so num staying 1 shows that the call stopped after
    // two records.
    info[2].num = 1;
    memcpy(info[2].box[0], boxes[1], sizeof boxes[1]);
    QV_REC_LpdExpendBoxes(2, info, 0.0f, 0.0f);
    ASSERT_EQ(info[0].num, 3);
    const int kept[] = {0, 2, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(info[0].box[i][0], boxes[kept[i]][0], 1e-6) << i;
        EXPECT_NEAR(info[0].box[i][2], boxes[kept[i]][2], 1e-6) << i;
        // Confidences move together with their boxes. Both sides evaluate the same float
        // expression, so they can be compared exactly.
        EXPECT_EQ(info[0].conf[i], 0.9f - 0.1f * static_cast<float>(kept[i])) << i;
    }
    EXPECT_EQ(info[1].num, 0);
    EXPECT_EQ(info[2].num, 1); // beyond the image count
}

// ---- clustering ----

struct Boxes {
    // Ten boxes of 0.1 x 0.1 with confidences falling from 0.99 to 0.90. Within group A the
    // largest shift is 0.03, an overlap of 0.07 / 0.13 = 0.54, while boxes of different groups do
    // not touch.
    QV_REC_LPD_INFO info;
    Boxes()
    {
        memset(&info, 0, sizeof info);
        // Stale marks: n alone limits the boxes taking part.
        for (int32_t &id : info.clusterId)
            id = -1;
        // Best first: group A (four, mutually overlapping) at x 0.1, B at 0.4,
        // C at 0.7, D lower down.
        const float x[] = {0.10f, 0.40f, 0.11f, 0.12f, 0.70f, 0.13f, 0.41f, 0.10f, 0.71f, 0.11f};
        const float y[] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.8f, 0.2f, 0.8f};
        for (int i = 0; i < 10; ++i) {
            const float b[4] = {x[i], y[i], 0.1f, 0.1f};
            memcpy(info.box[i], b, sizeof b);
            info.conf[i] = 0.99f - 0.01f * static_cast<float>(i);
        }
        info.num = 10;
    }
};

TEST(LpdClusters, GroupsBestFirstCluster)
{
    // The enumerators follow the array order in Boxes, so each one is the input index of its box;
    // changing one order means changing the other.
    enum { A1, B1, A2, A3, C1, A4, B2, D1, C2, D2 };
    const struct {
        int32_t n, maxPerCluster;
        // Output is grouped by cluster, not by confidence: A2 comes before the stronger B1. With
        // three clusters allowed, D1 and D2 find no place.
        std::vector<std::pair<int, int32_t>> expect; // input index, cluster
    } cases[] = {
        {10, 2, {{A1, 0}, {A2, 0}, {B1, 1}, {B2, 1}, {C1, 2}, {C2, 2}}}, // A3, A4 dropped, D ignored
        {5, 2, {{A1, 0}, {A2, 0}, {B1, 1}, {C1, 2}}},
        {4, 2, {{A1, 0}, {A2, 0}, {B1, 1}}}, // A3 dropped, opens no cluster
        {10, 1, {{A1, 0}, {B1, 1}, {C1, 2}}},
        {0, 2, {}},
    };
    for (const auto &c : cases) {
        Boxes in;
        QV_REC_LPD_INFO info = in.info;
        // Overlap 0.1, at most three clusters, then the limit per cluster and the number of boxes
        // to look at. info.num is 10 on entry in each case, and n decides instead.
        ASSERT_EQ(QV_REC_LprLpdNMS(&info, 0.1f, 3, c.maxPerCluster, c.n), 0u);
        ASSERT_EQ(info.num, static_cast<int32_t>(c.expect.size())) << c.n;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            const int src = c.expect[i].first;
            EXPECT_EQ(memcmp(info.box[i], in.info.box[src], sizeof info.box[i]), 0) << c.n << " " << i;
            EXPECT_EQ(info.conf[i], in.info.conf[src]) << c.n << " " << i;
            EXPECT_EQ(info.clusterId[i], c.expect[i].second) << c.n << " " << i;
        }
        // The rest of the cleared result record: -1 for the first n, then 0.
        for (int32_t i = static_cast<int32_t>(c.expect.size()); i < 12; ++i)
            EXPECT_EQ(info.clusterId[i], i < c.n ? -1 : 0) << c.n << " " << i;
    }
}

// ---- restriction ----

TEST(LprRestrict, MultiplesOfFourInsideTheImage)
{
    const struct {
        // Position and size are truncated to multiples of 4 and sizes raised to at least 32. Past
        // the edge a size is cut if 32 or more remain, otherwise the rectangle moves: {90, 0, 20,
        // 40} becomes x 88, w 32, ends at 120 and shifts to x 68.
        ST_IVS_RECT in, out;
    } cases[] = {
        {{-6, 10, 20, 58}, {0, 8, 32, 52}},   // y + h past the bottom: h cut
        {{90, 0, 20, 40}, {68, 0, 32, 40}},   // 32 wide past the right: moved left
        {{13, 21, 50, 30}, {12, 20, 48, 32}}, // truncated; h raised to 32
        {{60, -3, 50, 41}, {60, 0, 40, 40}},  // w cut to the right edge
        {{8, 50, 16, 8}, {8, 28, 32, 32}},    // 32 high past the bottom: moved up
        {{20, 20, 40, 45}, {20, 20, 40, 40}}, // h cut to the bottom edge
        {{4, 4, 92, 52}, {4, 4, 92, 52}},     // inside: unchanged
    };
    for (const auto &c : cases) {
        ST_IVS_RECT r = c.in;
        QV_REC_LprRestrict({100, 60}, &r);
        EXPECT_EQ(r.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.y, c.out.y) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.w, c.out.w) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.h, c.out.h) << c.in.x << "," << c.in.y;
    }
}

// ---- crops ----

class LprCrop : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
    }
    void TearDown() override
    {
        PLAT_TEST_Reset();
    }

    // Luma depends on the row alone: 16 + row in srcA and 30 + row in srcB. srcB and dst1 have
    // strides wider than their rows, so an index built from the width would miss the expected
    // pixel.
    mdltest::Yuv srcA{320, 240, 320, true, 16};
    mdltest::Yuv srcB{320, 240, 336, true, 30};
    mdltest::Yuv dst0{128, 48, 128, true, 200};
    mdltest::Yuv dst1{128, 48, 144, true, 200};
};

TEST_F(LprCrop, ScalesEachRectangleAndFlushes)
{
    const ST_DL_IMAGE src[2] = {srcA.image(), srcB.image()};
    ST_DL_IMAGE dst[2] = {dst0.image(), dst1.image()};
    // The first rectangle has the size of its target, the second twice the size, so one call
    // covers a copy and a reduction.
    const ST_IVS_RECT rect[2] = {{64, 40, 128, 48}, {0, 100, 256, 96}};
    ASSERT_EQ(QV_REC_LprCropImage(src, dst, rect, 2), 0u);
    // 1:1 copies the rows; 2:1 averages rows 2r and 2r + 1, rounding up.
    EXPECT_EQ(dst0.data()[10 * dst0.stride() + 5], 16 + 40 + 10);
    // Target row 10 averages source rows 120 and 121: 30 + 120.5 is rounded up to 151.
    EXPECT_EQ(dst1.data()[10 * dst1.stride() + 5], 30 + 100 + 20 + 1);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 2u);
    // One flush per crop.
    EXPECT_EQ(PLAT_TEST_CmbFlushCount(), 2u);
}

TEST_F(LprCrop, ScalerFailurePassesUp)
{
    const ST_DL_IMAGE src[1] = {srcA.image()};
    ST_DL_IMAGE dst[1] = {dst0.image()};
    const struct {
        ST_IVS_RECT rect;
        uint32_t failEnd;
        uint32_t code;
    } cases[] = {{{300, 0, 128, 48}, 0, 0x800002au}, {{0, 0, 128, 48}, 0xA00F8097u, 0xA00F8097u}};
    // The first row is refused by the scaler because 300 + 128 passes the source width of 320. The
    // second has a valid rectangle and fails at the end of the job by injection, which is armed
    // after the reset.
    for (const auto &c : cases) {
        LogCapture cap;
        PLAT_TEST_Reset();
        if (c.failEnd != 0)
            PLAT_TEST_RszFail(PLAT_RSZ_END, 1, c.failEnd);
        EXPECT_EQ(QV_REC_LprCropImage(src, dst, &c.rect, 1), c.code);
        char msg[64];
        snprintf(msg, sizeof msg, "QV_RSZ_RoiResize uiNum: 1 error: 0x%x", c.code);
        EXPECT_TRUE(logged("ERR", msg)) << msg;
        // A failed crop is not flushed.
        EXPECT_EQ(PLAT_TEST_CmbFlushCount(), 0u);
    }
}

TEST_F(LprCrop, NoWorkForZeroAndRefusesAboveEight)
{
    // With a count of 0 the null arrays are not touched and the call succeeds.
    EXPECT_EQ(QV_REC_LprCropImage(nullptr, nullptr, nullptr, 0), 0u);
    ST_DL_IMAGE src[9];
    ST_DL_IMAGE dst[9];
    ST_IVS_RECT rect[9];
    for (int k = 0; k < 9; ++k) {
        src[k] = srcA.image();
        dst[k] = dst0.image();
        rect[k] = {0, 0, 128, 48};
    }
    // The count is checked before any job is begun, so none of the nine crops is made, not even
    // the first eight.
    EXPECT_EQ(QV_REC_LprCropImage(src, dst, rect, 9), QV_LPR_ERR_IMAGE);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN), 0u);
    EXPECT_EQ(PLAT_TEST_CmbFlushCount(), 0u);
}

} // namespace
