// The per-vehicle plate reader on scripted models: detection, crops,
// readings, the re-read of a doubtful end, rectification, failures, and two
// readers sharing one model service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "plat_test.h"
#include "qv_rec_lpr.h"
#include "rec_fixture.h"

using rectest::GridBox;
using rectest::PlateRead;
using rectest::Q12;

// Declared at global scope beside the type: the comparison inside the test framework's templates
// finds it by argument-dependent lookup, which would not search the unnamed namespace below.
bool operator==(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
// Found the same way as the comparison; it makes a failed rectangle check print its coordinates.
std::ostream &operator<<(std::ostream &o, const ST_IVS_RECT &r)
{
    return o << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

namespace
{

constexpr uint32_t kGrid = 27;
// Anchors times planes is the channel count of the detector's output, the same for the car and the
// motorbike detector.
constexpr uint32_t kChannels = QV_REC_LPD_ANCHORS * QV_REC_LPD_PLANES;
// Scripted boxes use anchor numbers 0 and 1, so two entries per table are enough. GridBox::anchor
// indexes these arrays without a check.
const rectest::Anchor kAnchors[2] = {{0.54, 0.21}, {0.54, 0.36}};     // car anchors 0 and 1
const rectest::Anchor kMotoAnchors[2] = {{0.54, 0.36}, {1.08, 0.72}}; // motorbike anchors 0 and 1
// The 224-pixel input at 16 pixels per cell; the 432-pixel side gives the 27 cells of kGrid.
constexpr uint32_t kMotoGridW = 14;
constexpr int32_t kW = 1280;
constexpr int32_t kH = 720;
// The square vehicle of most tests. It lies well inside the image, so the region is set by the cut
// alone.
constexpr ST_IVS_RECT kVeh = {200, 100, 400, 400};

// How a reader maps detector boxes: the source region it scaled and the
// widening of its boxes.
struct View {
    // For kVeh the top 120 rows are cut in video mode and the top 100 in picture mode. The region
    // is then (200, 220, 400, 280) or (200, 200, 400, 300).
    double rx, ry, rw, rh; // region after the cut and the restriction
    // The widening on each side, as a fraction of the box. BoxFor() divides it out again.
    double ex = 0.18, ey = 0.2;
    bool moto = false; // the whole 224 x 432 input

    double netW() const
    {
        return moto ? QV_LPD_MOTO_IN_W : QV_LPD_IN_W;
    }
    // The longer side becomes 432 and the other keeps the ratio, rounded down to a multiple of 16.
    // A 400 x 280 region gives 302.4, hence 288. The motorbike input is filled completely,
    // whatever the ratio.
    double resizeW() const
    {
        return moto ? netW() : (rw >= rh ? 432.0 : std::floor(rw * 432.0 / rh / 16.0) * 16.0);
    }
    double resizeH() const
    {
        // Mirrors resizeW(): for a square region both functions return 432.
        return moto || rh > rw ? 432.0 : std::floor(rh * 432.0 / rw / 16.0) * 16.0;
    }
};

// The vehicle kVeh in video mode (cut 120) and picture mode (cut 100).
View VideoView(bool kps = false)
{
    // The 120 rows cut from the top are 30 % of the vehicle's height. Readers with key points
    // widen their boxes more, and a box scripted with the wrong factors would come back with
    // another size.
    View v{200, 220, 400, 280};
    if (kps) {
        v.ex = 0.3;
        v.ey = 0.5;
    }
    return v;
}
View PictureView()
{
    // The cut is 25 % of the height here; the widening stays at the defaults.
    return View{200, 200, 400, 300};
}

// The detector box that reads as the plate (x, y, w, h) in source pixels.
GridBox BoxFor(const View &v, double x, double y, double w, double h, double conf, uint32_t anchor = 0)
{
    // Position and size are first taken relative to the region. For the usual plate in video mode
    // fx is 100.5 / 400 = 0.25125 and fw the same.
    const double fx = (x - v.rx) / v.rw;
    const double fy = (y - v.ry) / v.rh;
    const double fw = w / v.rw;
    const double fh = h / v.rh;
    // The scaled region fills only part of the detector input, so its fractions shrink by that
    // share: 432 / 432 across and 288 / 432 down in video mode.
    const double sx = v.resizeW() / v.netW();
    const double sy = v.resizeH() / 432.0;
    // The centre is in input fractions, and the size is divided by the widening the reader will
    // apply. For the usual plate this gives centre x 0.3769 and width 0.25125 / 1.36 = 0.1847.
    return GridBox{(fx + fw / 2) * sx,
                   (fy + fh / 2) * sy,
                   fw * sx / (1 + 2 * v.ex),
                   fh * sy / (1 + 2 * v.ey),
                   conf,
                   anchor};
}

// The plate of most scenarios: read as (300, 420, 100, 32).
GridBox Plate(const View &v, double conf = 0.955)
{
    // The half pixels keep the result away from whole numbers: after the fixed-point round trip a
    // value near 300.5 still truncates to 300, while 300.0 might end as 299.
    return BoxFor(v, 300.5, 420.5, 100.5, 32.5, conf);
}
constexpr ST_IVS_RECT kPlateRect = {300, 420, 100, 32};

// A 7-character reading: position 1 index p1, then "A1234" and "5" unless
// given; first, middle and last confidences.
PlateRead Read7(uint8_t p1, double c0, double mid, double last, uint8_t plate = 0,
                std::array<uint8_t, 6> rest = {0, 1, 2, 3, 4, 5})
{
    PlateRead r;
    // First-position index 0 reads as 京 and 1 as 沪; in the second position 0 reads as A. The
    // defaults therefore spell 京A12345 or 沪A12345.
    r.idx = {p1, rest[0], rest[1], rest[2], rest[3], rest[4], rest[5], 0};
    // The middle value also fills the eighth position, which a seven-character reading leaves out.
    r.conf = {c0, mid, mid, mid, mid, mid, last, mid};
    r.plate = plate;
    return r;
}

// Scripted models of one reader.
struct Script {
    // The third list is optional, and an empty one means that no key-point model is written. moto
    // is set afterwards and has to be set before Write().
    Script(std::vector<std::vector<GridBox>> d, std::vector<PlateRead> r,
           std::vector<std::array<double, 8>> k = {})
        : lpd(std::move(d)), lpr(std::move(r)), lpk(std::move(k))
    {
    }
    // An empty inner list stands for a pass in which the detector finds nothing.
    std::vector<std::vector<GridBox>> lpd;  // per detector pass
    // Crops are counted across passes: when the first pass reads two crops, the third entry
    // answers the re-read.
    std::vector<PlateRead> lpr;             // per crop, in reading order
    std::vector<std::array<double, 8>> lpk; // per crop: key-point offsets in crop pixels; empty: none
    bool moto = false;
};

// Luma codes of a column code within a bilinear step.
void ExpectLuma(int32_t seen, int32_t want, const std::string &what)
{
    // Signed arguments keep the difference from wrapping. The tolerance of 1 absorbs the rounding
    // of bilinear scaling.
    EXPECT_LE(std::abs(seen - want), 1) << what << ": " << seen << " vs " << want;
}

class ReaderTest : public rectest::RecTest
{
  protected:
    // Emptying the list makes repeated calls harmless: a test may release its readers midway, and
    // a later call will not destroy them again.
    void Release() override
    {
        for (QV_LPR_HANDLE *r : readers_)
            EXPECT_EQ(QV_REC_LprDestory(r), 0u);
        readers_.clear();
    }

    // Writes the models (file names after prefix); knobs and counters start afresh.
    void Write(const Script &s, const std::string &prefix = "")
    {
        // Clears pass counts and injected failures, so a failure has to be set after Write(), and
        // counts read later belong to the models written here.
        PLAT_TEST_ZapuReset();
        std::vector<std::vector<hwk::SparseEntry>> frames;
        for (const auto &boxes : s.lpd) {
            std::vector<hwk::SparseEntry> f;
            for (const GridBox &b : boxes) {
                // The grid and the anchor have to match the detector being scripted: the motorbike
                // one has 14 columns and its own anchor table. The same box would otherwise land
                // in another cell or decode to another size.
                const auto e = s.moto ? rectest::BoxEntries(b, kMotoGridW, kGrid, kMotoAnchors[b.anchor])
                                      : rectest::BoxEntries(b, kGrid, kGrid, kAnchors[b.anchor]);
                // The boxes of one pass are merged into one frame; the outer list keeps one frame
                // per pass.
                f.insert(f.end(), e.begin(), e.end());
            }
            frames.push_back(f);
        }
        const uint32_t w = s.moto ? QV_LPD_MOTO_IN_W : QV_LPD_IN_W;
        // The key identifies this model to the pass counters, pass logs and injected failures.
        // Tests with several rows give a prefix per row, because readers of earlier rows may still
        // be open on their own files.
        lpd_ = dir_.Write(
            rectest::DetectorModel(w, QV_LPD_IN_H, s.moto ? kMotoGridW : kGrid, kGrid, kChannels, frames),
            prefix + (s.moto ? "mqe_moto.wk" : "mqe.wk"), &lpdKey_);
        std::vector<std::vector<rectest::VecHit>> reads;
        // One entry per crop rather than per pass, matching the order in which the reader network
        // receives its crops.
        for (const PlateRead &r : s.lpr)
            reads.push_back(rectest::PlateHits(r));
        lpr_ = dir_.Write(rectest::VectorModel(QV_LPR_IN_W, QV_LPR_IN_H, rectest::PlateNodeWidths(), reads),
                          prefix + "mqs.wk", &lprKey_);
        // The path is set even when no file is written. Readers without key points are created
        // with it all the same, which shows that they do not need the file.
        lpk_ = dir_.Path(prefix + "mqm.wk");
        if (!s.lpk.empty()) {
            std::vector<std::vector<rectest::VecHit>> pts;
            for (const auto &o : s.lpk) {
                std::vector<rectest::VecHit> f;
                for (uint32_t i = 0; i < 8; ++i)
                    f.push_back({0, i, Q12(o[i])});
                pts.push_back(f);
            }
            lpk_ = dir_.Write(rectest::VectorModel(QV_LPR_IN_W, QV_LPR_IN_H, {8}, pts), prefix + "mqm.wk",
                              &lpkKey_);
        }
    }

    ST_LPR_CREATE_PARAM Param(uint32_t picture, bool kps)
    {
        // The reader model's path precedes the detector's. The pointers refer to the fixture's
        // strings and are valid until the next Write() changes them.
        return ST_LPR_CREATE_PARAM{picture, kps ? 1u : 0u, svc(), lpr_.c_str(), lpd_.c_str(), lpk_.c_str()};
    }

    QV_LPR_HANDLE *Create(uint32_t picture, bool kps = false, uint32_t moto = 0)
    {
        const ST_LPR_CREATE_PARAM p = Param(picture, kps);
        QV_LPR_HANDLE *r = nullptr;
        EXPECT_EQ(QV_REC_LprCreate(&r, &p, moto), 0u);
        // Registered for Release(). After a failed creation the null handle is returned, so
        // callers assert it before use.
        if (r != nullptr)
            readers_.push_back(r);
        return r;
    }

    static ST_LPR_INPUT Input(const rectest::ColumnFrame &f, ST_IVS_RECT veh, uint32_t multi = 0,
                              uint32_t id = 7)
    {
        ST_LPR_INPUT in;
        // Cleared first, so fields not set below are 0. The image record holds a pointer to pixel
        // data, and the tests keep the frame in scope for as long as the input is used.
        memset(&in, 0, sizeof in);
        in.multi = multi;
        in.stSrcImg = f.image();
        in.uiID = id;
        in.stVehRect = veh;
        return in;
    }

    // Reads one vehicle into res_ and num_ (res_ starts as 0xA5 bytes, num_ as 99).
    uint32_t Read(QV_LPR_HANDLE *r, const ST_LPR_INPUT &in)
    {
        // The patterns tell "not written" from "written as 0": a call without plates sets num_ to
        // 0, a failed one leaves it at 99.
        memset(res_, 0xA5, sizeof res_);
        num_ = 99;
        return QV_REC_LprProcess(r, &in, res_, &num_);
    }

    // Meaningful only after the array was filled with 0xA5, by Read() or by the test itself.
    // Padding bytes are checked too.
    bool ResultsUntouched() const
    {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(res_);
        return std::all_of(b, b + sizeof res_, [](uint8_t c) { return c == 0xA5; });
    }

    std::vector<QV_LPR_HANDLE *> readers_;
    std::string lpd_, lpr_, lpk_;
    // Each Write() overwrites these keys, so a test with two sets of models has to copy a key
    // before it writes the second set.
    uint32_t lpdKey_ = 0, lprKey_ = 0, lpkKey_ = 0;
    // Room for a full batch of readings, whatever number a test expects.
    ST_LPR_RESULT res_[QV_LPR_BATCH];
    uint32_t num_ = 0;
};

TEST_F(ReaderTest, NoBoxLeavesResultsUntouched)
{
    Write({{{}}, {Read7(0, 0.9, 0.9, 0.9)}});
    QV_LPR_HANDLE *r = Create(0);
    ASSERT_NE(r, nullptr);
    rectest::ColumnFrame f(kW, kH);
    ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
    // num_ is written although the records are not. The reader network gets no pass at all when
    // the detector finds nothing.
    EXPECT_EQ(num_, 0u);
    EXPECT_TRUE(ResultsUntouched());
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 1u);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lprKey_), 0u);
}

// Plates narrower than 40 pixels are skipped; with none left the records come back cleared.
TEST_F(ReaderTest, NarrowPlateIsSkipped)
{
    // Widths are truncated before the limit is applied: 39.5 counts as 39 and is skipped, 40.5 as
    // 40 and is read.
    struct Row {
        double width;
        uint32_t readings;
        int16_t readWidth;
    } rows[] = {{39.5, 0, 0}, {40.5, 1, 40}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.width);
        // The number of readings is 0 in one row and 1 in the other, so it also serves as the file
        // prefix.
        Write({{{BoxFor(VideoView(), 300.5, 420.5, row.width, 32.5, 0.95)}}, {Read7(0, 0.9, 0.9, 0.9)}},
              std::to_string(row.readings));
        QV_LPR_HANDLE *r = Create(0);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
        ASSERT_EQ(num_, row.readings);
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(lprKey_), row.readings);
        // A box was found but not read, and the whole result array is zeroed. This differs from
        // the case without boxes, where the records are left as they were.
        if (row.readings == 0) {
            const ST_LPR_RESULT zero = {};
            for (const ST_LPR_RESULT &res : res_)
                EXPECT_EQ(memcmp(&res, &zero, sizeof zero), 0);
        } else {
            EXPECT_EQ(res_[0].stPlateRect, (ST_IVS_RECT{300, 420, row.readWidth, 32}));
            EXPECT_STREQ(res_[0].lprUtf8, "京A12345");
        }
    }
}

// Video mode: a second box near the first is the same plate, a far one another plate.
TEST_F(ReaderTest, VideoSecondBoxNearOrFar)
{
    const View v = VideoView();
    struct Row {
        const char *name;
        // The second box uses anchor 1, so it has planes of its own even where both centres fall
        // into the same grid cell.
        GridBox second;
        uint32_t readings;
        // Left empty where no second plate is expected; it is looked at only with two readings.
        // Offsets from the first plate are 10 pixels for the near box, 220 across for the second,
        // and 120 up for the third.
        ST_IVS_RECT secondRect;
    } rows[] = {
        {"near", BoxFor(v, 310.5, 424.5, 100.5, 32.5, 0.905, 1), 1, {}},
        {"two widths right", BoxFor(v, 520.5, 424.5, 60.5, 32.5, 0.905, 1), 2, {520, 424, 60, 32}},
        {"three heights up", BoxFor(v, 310.5, 300.5, 100.5, 32.5, 0.905, 1), 2, {310, 300, 100, 32}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The second crop reads better, so it leads when it is read.
        Write({{{Plate(v), row.second}},
               {Read7(0, 0.9, 0.8, 0.8), Read7(1, 0.9, 0.9, 0.9, 0, {1, 6, 7, 8, 9, 0})}},
              row.name);
        rectest::PassLog seen(lprKey_);
        QV_LPR_HANDLE *r = Create(0);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Read(r, Input(f, kVeh, 0, 31)), 0u);
        ASSERT_EQ(num_, row.readings);
        ASSERT_EQ(seen.count(), 1u);
        // Both plates go through the network in one pass. The near box adds no crop, so its
        // scripted reading is not used.
        EXPECT_EQ(seen.passes()[0].size(), row.readings) << "crops in the reader's batch";
        // With two readings the better one, 沪B67890, comes first although its box is weaker. The
        // first plate is therefore the last record in each row.
        const ST_LPR_RESULT &last = res_[row.readings - 1];
        EXPECT_EQ(last.stPlateRect, kPlateRect);
        EXPECT_STREQ(last.lprUtf8, "京A12345");
        EXPECT_EQ(last.uiID, 31u);
        // The detection confidence is a truncated percentage: 0.955 gives 95 and 0.905 gives 90.
        EXPECT_EQ(last.iDetConf, 95);
        if (row.readings == 2) {
            EXPECT_STREQ(res_[0].lprUtf8, "沪B67890");
            EXPECT_EQ(res_[0].stPlateRect, row.secondRect);
            EXPECT_EQ(res_[0].iDetConf, 90);
            // The scripted confidence passes through fixed point, so the expected value is sent
            // through the same conversion instead of being written as 0.9.
            EXPECT_FLOAT_EQ(res_[0].avgConf, rectest::FromQ12(Q12(0.9)));
        }
    }
}

// Plates end to end: the reading of one vehicle in video mode, its exact
// text and fields.
TEST_F(ReaderTest, PlateTableThroughTheReader)
{
    struct Row {
        const char *name;
        std::array<uint8_t, 8> idx;
        bool eight;
        uint8_t plate;
        // The literals are split after the byte escapes because a hexadecimal escape takes in all
        // hex digits that follow: joined to the text, "\xAC" would swallow the A of the plate.
        const char *text;
    };
    // clang-format off
    const Row rows[] = {
        {"ordinary",            {0, 0, 1, 2, 3, 4, 5, 0},      false, 0,  "\xE4\xBA\xAC" "A12345"},
        {"new energy D third",  {10, 3, 13, 1, 2, 3, 4, 5},    true,  5,  "\xE8\x8B\x8F" "DD12345"},
        {"new energy F last",   {19, 5, 1, 2, 3, 4, 5, 11},    true,  5,  "\xE7\xB2\xA4" "F12345F"},
        {"WJ with province",    {57, 34, 1, 2, 3, 4, 5, 0},    false, 12, "WJ\xE4\xBA\xAC" "12345"},
        {"embassy first",       {32, 24, 1, 2, 3, 4, 5, 0},    false, 8,  "\xE4\xBD\xBF" "012345"},
        {"army first",          {31, 0, 1, 2, 3, 4, 5, 0},     false, 2,  "\xE5\x86\x9B" "A12345"},
        {"police last",         {0, 0, 1, 2, 3, 4, 35, 0},     false, 0,  "\xE4\xBA\xAC" "A1234\xE8\xAD\xA6"},
        {"consulate second",    {0, 67, 1, 2, 3, 4, 5, 0},     false, 0,  "\xE4\xBA\xAC\xE9\xA2\x86" "12345"},
    };
    // clang-format on
    const View v = VideoView();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        rectest::PlateRead pr = Read7(0, 0.6, 0.9, 0.9, row.plate);
        // Replaces the indices set by Read7(); the eighth one counts only where eight is true.
        pr.idx = row.idx;
        pr.eight = row.eight;
        // The first and eighth values differ from the rest, so the mean shows which positions it
        // covers.
        pr.conf = {0.6, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.7};
        pr.state = 1;
        pr.aux = 3;
        pr.auxConf = 0.75;
        // The row name is the file prefix, spaces included.
        Write({{{Plate(v)}}, {pr}}, row.name);
        QV_LPR_HANDLE *r = Create(0);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Read(r, Input(f, kVeh, 0, 11)), 0u);
        ASSERT_EQ(num_, 1u);
        const ST_LPR_RESULT &res = res_[0];
        EXPECT_EQ(std::string(res.lprUtf8), std::string(row.text));
        EXPECT_EQ(res.bValid, 1u);
        EXPECT_EQ(res.charNum, row.eight ? 8 : 7);
        EXPECT_EQ(res.charSlotNum, row.eight ? 8 : 7);
        EXPECT_EQ(res.plateIndex, row.plate);
        EXPECT_EQ(res.stateClass, 1u);
        EXPECT_EQ(res.auxIndex, 3u);
        EXPECT_FLOAT_EQ(res.auxConf, rectest::FromQ12(Q12(0.75)));
        const float mid = rectest::FromQ12(Q12(0.9));
        // Positions 2 to the end are averaged. Eight characters give (6 x 0.9 + 0.7) / 7 = 0.871.
        // Seven give 0.9, because neither the 0.6 in front nor the unused 0.7 takes part.
        const float avg = row.eight ? (6 * mid + rectest::FromQ12(Q12(0.7))) / 7 : mid;
        EXPECT_NEAR(res.avgConf, avg, 1e-6) << "without the first character";
        EXPECT_EQ(res.uiID, 11u);
        EXPECT_EQ(res.stPlateRect, kPlateRect);
        EXPECT_EQ(res.iDetConf, 95);
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(res.charIndex[k], row.idx[k]) << k;
        // Frees this row's reader before the next one is created; the list is then empty for later
        // calls.
        Release(); // a reader per row, one at a time
    }
}

// Picture mode reads a single plate twice, the second time 1.104 times wider;
// the better reading leads, equal ones keep their order.
TEST_F(ReaderTest, PictureReadsThePlateTwice)
{
    // The rectangle reported for the widened reading. It reaches 6 pixels further left than the
    // normal one and keeps its top and height.
    const ST_IVS_RECT wider = {294, 420, 108, 32};
    struct Row {
        double normal, widened;
        // In the last row both readings are equal, and the normal one stays in front because it
        // was read first.
        bool widerFirst;
    } rows[] = {{0.85, 0.9, true}, {0.9, 0.85, false}, {0.85, 0.85, false}};
    int serial = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.widened);
        Write({{{Plate(PictureView())}},
               {Read7(0, 0.95, row.normal, row.normal), Read7(1, 0.95, row.widened, row.widened)}},
              std::to_string(serial++));
        rectest::PassLog seen(lprKey_);
        QV_LPR_HANDLE *r = Create(1);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
        ASSERT_EQ(num_, 2u);
        // A first character at 0.95 and a last one of at least 0.85 raise no doubt, so both crops
        // in one pass are all the reader does.
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(lprKey_), 1u) << "no re-read";
        // Picks the two readings by the expected order, so the checks below are the same for each
        // row.
        const ST_LPR_RESULT &n = res_[row.widerFirst ? 1 : 0];
        const ST_LPR_RESULT &w = res_[row.widerFirst ? 0 : 1];
        EXPECT_EQ(n.stPlateRect, kPlateRect);
        EXPECT_STREQ(n.lprUtf8, "京A12345");
        EXPECT_EQ(w.stPlateRect, wider);
        EXPECT_STREQ(w.lprUtf8, "沪A12345");
        // Both readings come from one detector box.
        EXPECT_EQ(n.iDetConf, w.iDetConf);
        const auto passes = seen.passes();
        ASSERT_EQ(passes.size(), 1u);
        ASSERT_EQ(passes[0].size(), 2u);
        EXPECT_EQ(passes[0][0].luma(0, 0), f.Luma(300));
        // The crop starts at 292 although the result says 294: the crop is restricted to multiples
        // of 4, while the reported rectangle is not.
        EXPECT_EQ(passes[0][1].luma(0, 0), f.Luma(292)) << "the wider crop, restricted";
    }
}

// The best reading's first character is doubtful: the plate is read again
// widened by 13 % to the left, the new first character is taken, and only
// that reading is returned.
TEST_F(ReaderTest, DoubtfulHeadIsReadAgainWidenedToTheLeft)
{
    Write({{{Plate(PictureView())}},
           {Read7(0, 0.5, 0.8, 0.8), Read7(0, 0.9, 0.7, 0.7), Read7(1, 0.95, 0.8, 0.8)}});
    rectest::PassLog seen(lprKey_);
    QV_LPR_HANDLE *r = Create(1);
    ASSERT_NE(r, nullptr);
    rectest::ColumnFrame f(kW, kH);
    ASSERT_EQ(Read(r, Input(f, kVeh, 0, 5)), 0u);
    // The widened reading that came second is not returned once the re-read has been merged.
    ASSERT_EQ(num_, 1u);
    EXPECT_STREQ(res_[0].lprUtf8, "沪A12345");
    EXPECT_EQ(res_[0].charIndex[0], 1);
    EXPECT_FLOAT_EQ(res_[0].charConf[0], rectest::FromQ12(Q12(0.95)));
    // The mean leaves out the first character, so it stays at 0.8 although the head's confidence
    // rose from 0.5 to 0.95.
    EXPECT_FLOAT_EQ(res_[0].avgConf, rectest::FromQ12(Q12(0.8)));
    EXPECT_EQ(res_[0].stPlateRect, kPlateRect) << "the first reading keeps its rectangle";
    EXPECT_EQ(res_[0].uiID, 5u);
    const auto passes = seen.passes();
    ASSERT_EQ(passes.size(), 2u);
    // The re-read is a pass of its own with a single crop.
    ASSERT_EQ(passes[1].size(), 1u);
    // x 300 - 13 = 287 and width 113, restricted to (284, 420, 112, 32).
    EXPECT_EQ(passes[1][0].luma(0, 0), f.Luma(284));
    // The restricted crop ends at 284 + 112 - 1 = 395, so the right edge gains nothing: the
    // widening goes to the left.
    ExpectLuma(passes[1][0].luma(127, 0), f.Luma(395), "right edge of the re-read crop");
}

TEST_F(ReaderTest, PlateClassesTwoEightTwelveAreNotReadAgain)
{
    struct Row {
        uint8_t plate;
        bool again;
    } rows[] = {{2, false}, {8, false}, {12, false}, {3, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.plate));
        Write({{{Plate(PictureView())}},
               {Read7(0, 0.5, 0.8, 0.8, row.plate), Read7(0, 0.9, 0.7, 0.7), Read7(1, 0.95, 0.8, 0.8)}},
              std::to_string(row.plate));
        QV_LPR_HANDLE *r = Create(1);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
        EXPECT_EQ(num_, row.again ? 1u : 2u);
        // Returning one reading goes with a second pass of the network, returning two with a
        // single pass.
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(lprKey_), row.again ? 2u : 1u);
        // In the row with class 3 the re-read reports class 0, and the merged reading still keeps
        // the 3 of the first.
        EXPECT_EQ(res_[0].plateIndex, row.plate);
    }
}

// Multi-plate video reading: every box counts, clustering keeps three plates.
TEST_F(ReaderTest, MultiPlateKeepsThreeClusters)
{
    const View v = VideoView();
    std::vector<GridBox> boxes;
    for (int i = 0; i < 4; ++i)
        boxes.push_back(BoxFor(v, 210.5 + 100 * i, 300.5, 60.5, 32.5, 0.95 - 0.05 * i));
    Write({{boxes}, {Read7(0, 0.9, 0.9, 0.9), Read7(0, 0.9, 0.9, 0.9), Read7(0, 0.9, 0.9, 0.9)}});
    QV_LPR_HANDLE *r = Create(0);
    ASSERT_NE(r, nullptr);
    rectest::ColumnFrame f(kW, kH);
    ASSERT_EQ(Read(r, Input(f, kVeh, 1)), 0u);
    ASSERT_EQ(num_, 3u);
    // Equal readings keep the detector's order, which here runs from left to right.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(res_[i].stPlateRect, (ST_IVS_RECT{static_cast<int16_t>(210 + 100 * i), 300, 60, 32})) << i;
}

// Picture mode without multi: the decoder drops overlapping boxes, then keeps two.
TEST_F(ReaderTest, PictureDecoderDropsOverlaps)
{
    const View v = PictureView();
    // The second box is shifted by 4 pixels and falls to the first. Of the three left, the two
    // strongest are kept and the one at x 200 goes. Had the best two been taken before the overlap
    // check, a single plate would remain.
    Write({{{Plate(v), BoxFor(v, 304.5, 420.5, 100.5, 32.5, 0.9, 1),
             BoxFor(v, 450.5, 300.5, 100.5, 32.5, 0.85), BoxFor(v, 200.5, 300.5, 60.5, 32.5, 0.8)}},
           {Read7(0, 0.95, 0.9, 0.9), Read7(0, 0.95, 0.9, 0.9), Read7(0, 0.95, 0.9, 0.9)}});
    QV_LPR_HANDLE *r = Create(1);
    ASSERT_NE(r, nullptr);
    rectest::ColumnFrame f(kW, kH);
    ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
    // Two different plates, each read once; a single plate in picture mode would have been read
    // twice.
    ASSERT_EQ(num_, 2u);
    EXPECT_EQ(res_[0].stPlateRect, kPlateRect);
    EXPECT_EQ(res_[1].stPlateRect, (ST_IVS_RECT{450, 300, 100, 32}));
}

// The motorbike reader scales the whole vehicle and decodes with its own anchors.
TEST_F(ReaderTest, MotorbikeReader)
{
    // The region is the vehicle itself, without a cut. It is stretched to 224 x 432, so both scale
    // factors in BoxFor() are 1.
    View v{200, 100, 400, 400};
    v.moto = true;
    Script s{{{BoxFor(v, 300.5, 420.5, 100.5, 32.5, 0.955)}}, {Read7(0, 0.9, 0.9, 0.9)}};
    // Set before Write(), which takes the file name, grid width and anchors from it. The reader is
    // told separately, by the last argument of Create().
    s.moto = true;
    Write(s);
    QV_LPR_HANDLE *r = Create(0, false, 1);
    ASSERT_NE(r, nullptr);
    rectest::ColumnFrame f(kW, kH);
    ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
    ASSERT_EQ(num_, 1u);
    EXPECT_EQ(res_[0].stPlateRect, kPlateRect);
}

// A vehicle reaching past the image: the crop stays inside the image and the
// plate is taken from the region the detector saw.
TEST_F(ReaderTest, VehiclePastTheImageEdge)
{
    // (1000, 400, 400, 400): cut 120, restricted to (1000, 520, 280, 200).
    const View v{1000, 520, 280, 200};
    struct Row {
        const char *name;
        // Left edge of the plate in the source. At 1200.5 the 100.5 pixels would end at 1301,
        // beyond the image width of 1280, so the plate has to come back narrower.
        double x;
        ST_IVS_RECT plate;
        // What the scaler was asked for: 1150 is lowered to 1148, a multiple of 4, while the plate
        // rectangle keeps 1150.
        ST_IVS_RECT crop;
    } rows[] = {
        {"inside", 1150.5, {1150, 660, 100, 32}, {1148, 660, 100, 32}},
        {"at the edge", 1200.5, {1200, 660, 76, 32}, {1200, 660, 76, 32}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Write({{{BoxFor(v, row.x, 660.5, 100.5, 32.5, 0.955)}}, {Read7(0, 0.9, 0.9, 0.9)}}, row.name);
        rectest::PassLog seen(lprKey_);
        QV_LPR_HANDLE *r = Create(0);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Read(r, Input(f, ST_IVS_RECT{1000, 400, 400, 400})), 0u);
        ASSERT_EQ(num_, 1u);
        const ST_IVS_RECT &p = res_[0].stPlateRect;
        EXPECT_EQ(p, row.plate);
        // Checked apart from the exact rectangle, as the rule behind it: a plate reported to the
        // caller lies inside the image.
        EXPECT_LE(p.x + p.w, kW);
        EXPECT_LE(p.y + p.h, kH);
        // Reads the reader's own working rectangle, and the pixel check below confirms that the
        // network saw a crop starting there.
        EXPECT_EQ(r->stWork.astCropRect[0], row.crop);
        ASSERT_EQ(seen.count(), 1u);
        EXPECT_EQ(seen.passes()[0][0].luma(0, 0), f.Luma(row.crop.x));
    }
}

// The detector's input: the cut region scaled into the top-left corner of a
// black input (luma 0, chroma 128), or the whole motorbike input.
TEST_F(ReaderTest, DetectorInput)
{
    struct Row {
        const char *name;
        uint32_t picture;
        uint32_t moto;
        ST_IVS_RECT veh;
        // Size of the input and of the filled part. The tall vehicle loses 140 rows, leaving 200 x
        // 420, which scales to 205.7 x 432 and is rounded down to 192 x 432.
        int32_t inW, regionW, regionH;
        // The edges are inclusive: 200 + 400 - 1 = 599 for the columns of kVeh, and 60 + 560 - 1 =
        // 619 for the last row of the tall vehicle.
        int32_t srcX0, srcX1, srcY0, srcY1; // source columns and rows of the region's edges
    } rows[] = {
        {"video", 0, 0, kVeh, 432, 432, 288, 200, 599, 220, 499},
        {"picture, tall", 1, 0, {200, 60, 200, 560}, 432, 192, 432, 200, 399, 200, 619},
        {"motorbike", 0, 1, kVeh, 224, 224, 432, 200, 599, 100, 499},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Script s{{{}}, {Read7(0, 0.9, 0.9, 0.9)}};
        s.moto = row.moto != 0;
        Write(s, row.name);
        rectest::PassLog seen(lpdKey_);
        QV_LPR_HANDLE *r = Create(row.picture, false, row.moto);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Read(r, Input(f, row.veh)), 0u);
        const auto passes = seen.passes();
        ASSERT_EQ(passes.size(), 1u);
        ASSERT_EQ(passes[0].size(), 1u);
        const rectest::SeenImage &in = passes[0][0];
        ASSERT_EQ(static_cast<int32_t>(in.width), row.inW);
        // Mismatches are counted over the whole input and checked once, instead of one report per
        // pixel.
        uint32_t wrong = 0;
        for (int32_t y = 0; y < QV_LPD_IN_H; ++y) {
            for (int32_t x = 0; x < row.inW; ++x) {
                if (x < row.regionW && y < row.regionH) {
                    // The source frame has V 64 throughout and the background 128, so V alone
                    // marks the extent of the region. Luma and U vary inside it and are checked at
                    // the edges below.
                    wrong += in.v(x, y) != 64;
                    continue;
                }
                wrong += in.luma(x, y) != 0 || in.u(x, y) != 128 || in.v(x, y) != 128;
            }
        }
        EXPECT_EQ(wrong, 0u) << "pixels off the background or the region's V";
        // Luma encodes the source column and U the source row. The four edge checks therefore fix
        // where the region was taken from, while the count above fixes where it was put.
        EXPECT_EQ(in.luma(0, 0), f.Luma(row.srcX0));
        ExpectLuma(in.luma(row.regionW - 1, 0), f.Luma(row.srcX1), "right column");
        ExpectLuma(in.u(0, 0), f.Row(row.srcY0), "first row below the cut");
        ExpectLuma(in.u(0, row.regionH - 1), f.Row(row.srcY1), "last row");
    }
}

// Key-point offsets that put the plate into the left half of its crop:
// top-left and bottom-left at x 10, top-right and bottom-right at x 60.
std::array<double, 8> LeftHalfPoints(bool swapped = false)
{
    // Offsets are relative to reference points given as fractions of the 128-pixel width: 10 -
    // 0.1516 x 128 = -9.41 and 60 - 0.8228 x 128 = -45.32. Swapping left and right crosses the
    // points, which the software warp refuses.
    const double left = swapped ? 60 : 10;
    const double right = swapped ? 10 : 60;
    return {left - 0.15160385 * 128, 0, right - 0.8228369 * 128, 0,
            right - 0.8223982 * 128, 0, left - 0.15232717 * 128, 0};
}

// Rectification on the operator engine for sources up to 1920 x 1080, in
// software above; either warp samples the plate where the key points say.
TEST_F(ReaderTest, RectificationPathBySourceSize)
{
    struct Row {
        int32_t w, h;
        // Expected engine calls. Two rows beyond 1080 are enough to move the work to software.
        uint32_t opx;
    } rows[] = {{1920, 1080, 1}, {1920, 1082, 0}, {2560, 1440, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
        PLAT_TEST_Reset();
        Script s{{{Plate(VideoView(true))}}, {Read7(0, 0.9, 0.9, 0.9)}, {LeftHalfPoints()}};
        Write(s, std::to_string(row.h));
        // Shows the crops given to the key-point network, before the warp; the other log shows
        // what the reader network received after it.
        rectest::PassLog plain(lpkKey_);
        rectest::PassLog read(lprKey_);
        QV_LPR_HANDLE *r = Create(0, true);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(static_cast<uint32_t>(row.w), static_cast<uint32_t>(row.h));
        ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
        ASSERT_EQ(num_, 1u);
        EXPECT_EQ(res_[0].stPlateRect, kPlateRect);
        EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_PERSP), row.opx);
        ASSERT_EQ(plain.count(), 1u);
        ASSERT_EQ(read.count(), 1u);
        const rectest::SeenImage before = plain.passes()[0][0];
        const rectest::SeenImage after = read.passes()[0][0];
        // The plain crop spreads 100 source columns over 128: column 120 shows 300 + 93.75,
        // truncated to 393.
        ExpectLuma(before.luma(120, 24), f.Luma(393), "plain crop");
        // Crop column c shows source column 300.75 + 0.4156 c.
        for (uint32_t c : {8u, 40u, 72u, 104u, 120u})
            ExpectLuma(after.luma(c, 24), f.Luma(static_cast<uint32_t>(300.75 + 0.4156 * c)),
                       "rectified column " + std::to_string(c));
    }
}

TEST_F(ReaderTest, FailingWarpKeepsThePlainCrop)
{
    struct Row {
        const char *name;
        int32_t w, h;
        bool swapped;
        // Each path gets its own kind of failure: the engine by injection at 1920 x 1080, the
        // software by crossed points at a size the engine is not used for.
        bool opxFails;
    } rows[] = {{"engine refuses", 1920, 1080, false, true},
                {"software, crossed points", 2560, 1440, true, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PLAT_TEST_Reset();
        Write({{{Plate(VideoView(true))}}, {Read7(0, 0.9, 0.9, 0.9)}, {LeftHalfPoints(row.swapped)}},
              row.name);
        rectest::PassLog plain(lpkKey_);
        rectest::PassLog read(lprKey_);
        QV_LPR_HANDLE *r = Create(0, true);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(static_cast<uint32_t>(row.w), static_cast<uint32_t>(row.h));
        // Armed after the reset and the creation of the reader, so the call that fails is the one
        // made while reading.
        if (row.opxFails)
            PLAT_TEST_OpxFail(PLAT_OPX_PERSP, 1, 0xA01D8003u);
        qvtest::LogCapture log;
        // A failed warp is logged but does not fail the call.
        ASSERT_EQ(Read(r, Input(f, kVeh)), 0u);
        EXPECT_EQ(num_, 1u);
        EXPECT_TRUE(log.has("QV_COM_LPRAlign error"));
        ASSERT_EQ(plain.count(), 1u);
        ASSERT_EQ(read.count(), 1u);
        // The whole images are compared, so a warp that had changed part of the crop before
        // failing would show.
        EXPECT_TRUE(plain.passes()[0][0] == read.passes()[0][0]) << "the reader got the plain crop";
    }
}

TEST_F(ReaderTest, CreateFailuresReleaseEverything)
{
    Write({{{}}, {Read7(0, 0.9, 0.9, 0.9)}, {LeftHalfPoints()}});
    const std::string missing = dir_.Path("none.wk");
    struct Row {
        const char *message;
        uint32_t code; // 0: the model service's
        // Each row gets the addresses of the arguments as well as the parameters, so it can null a
        // pointer, change a field or arm a platform failure.
        std::function<void(ST_LPR_CREATE_PARAM *, QV_LPR_HANDLE ***, const ST_LPR_CREATE_PARAM **)> setUp;
    } rows[] = {
        {"ppLpr is null", 0x8040002u,
         [](ST_LPR_CREATE_PARAM *, QV_LPR_HANDLE ***pp, const ST_LPR_CREATE_PARAM **) { *pp = nullptr; }},
        {"pstCreateParam is null", 0x8040002u,
         [](ST_LPR_CREATE_PARAM *, QV_LPR_HANDLE ***, const ST_LPR_CREATE_PARAM **pp) { *pp = nullptr; }},
        {"pMdlHandle is null", 0x8040002u,
         [](ST_LPR_CREATE_PARAM *p, auto, auto) { p->pMdlHandle = nullptr; }},
        {"alloc cmb LPD crop buf error", 0x8000014u,
         [](auto, auto, auto) { PLAT_TEST_CmbFailNth(1, 0xA0028003u); }},
        {"alloc cmb LPR crop buf error", 0x8000014u,
         [](auto, auto, auto) { PLAT_TEST_CmbFailNth(2, 0xA0028003u); }},
        {"QV_MDL_CreateChn LPD error", 0,
         [&](ST_LPR_CREATE_PARAM *p, auto, auto) { p->pcLpdModelPath = missing.c_str(); }},
        {"QV_MDL_CreateChn LPR error", 0,
         [&](ST_LPR_CREATE_PARAM *p, auto, auto) { p->pcLprModelPath = missing.c_str(); }},
        {"QV_MDL_CreateChn Lpk error", 0,
         [&](ST_LPR_CREATE_PARAM *p, auto, auto) { p->pcLpkModelPath = missing.c_str(); }},
    };
    // The model service is started first, so its own blocks and models are part of the baseline
    // taken next.
    svc();
    const uint32_t blocks = PLAT_TEST_CmbLiveBlocks(nullptr);
    const uint32_t models = PLAT_TEST_ZapuLiveModels();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        // Takes back the allocation failure of the row before; the row's own is armed by setUp
        // afterwards.
        PLAT_TEST_Reset();
        // Created with key points, so three models are loaded. When the third path is missing, two
        // models and both crop buffers already exist and have to be released.
        ST_LPR_CREATE_PARAM p = Param(0, true);
        // An arbitrary non-null marker; a failed creation must leave the caller's handle as it
        // was.
        QV_LPR_HANDLE *out = reinterpret_cast<QV_LPR_HANDLE *>(&p);
        QV_LPR_HANDLE **pp = &out;
        const ST_LPR_CREATE_PARAM *pParam = &p;
        row.setUp(&p, &pp, &pParam);
        qvtest::LogCapture log;
        const uint32_t ret = QV_REC_LprCreate(pp, pParam, 0);
        if (row.code != 0)
            EXPECT_EQ(ret, row.code);
        else
            EXPECT_NE(ret, 0u);
        EXPECT_TRUE(log.has(row.message));
        // The outer message appears only when a model channel fails, not for bad arguments or
        // failed allocations.
        EXPECT_EQ(log.has("QV_REC_LprCreateSche error"), row.code == 0);
        EXPECT_EQ(out, reinterpret_cast<QV_LPR_HANDLE *>(&p)) << "no handle handed out";
        // Compared with the baseline rather than with 0, because the model service stays alive.
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks) << "media memory left";
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models) << "model left loaded";
    }
}

// A failing pass of any network fails the call with its code; nothing is written.
TEST_F(ReaderTest, FailedPassReturnsItsCode)
{
    enum Net { kLpd, kLpk, kLpr };
    struct Row {
        const char *name;
        Net net;
        // The key-point pass runs inside the reading step, so it shares the message of the reader
        // pass; the detector has its own.
        const char *message;
    } rows[] = {
        {"detector", kLpd, "QV_REC_LprLpdProc error. 0xa0338009"},
        {"key points", kLpk, "QV_REC_LprLprProc error. 0xa0338009"},
        {"reader", kLpr, "QV_REC_LprLprProc error. 0xa0338009"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A plate and key points are scripted in each row, so the call gets as far as the network
        // that is to fail.
        Write({{{Plate(VideoView(true))}}, {Read7(0, 0.9, 0.9, 0.9)}, {LeftHalfPoints()}}, row.name);
        QV_LPR_HANDLE *r = Create(0, true);
        ASSERT_NE(r, nullptr);
        rectest::ColumnFrame f(kW, kH);
        // Keyed to one model, so the other networks still run. It follows Write(), which clears
        // such failures.
        PLAT_TEST_ZapuFailForward(row.net == kLpd ? lpdKey_ : (row.net == kLpk ? lpkKey_ : lprKey_),
                                  0xA0338009u);
        qvtest::LogCapture log;
        EXPECT_EQ(Read(r, Input(f, kVeh)), 0xA0338009u);
        EXPECT_TRUE(log.has(row.message));
        // Even when the detector has succeeded, a later failure leaves both the count and the
        // records as they were.
        EXPECT_EQ(num_, 99u);
        EXPECT_TRUE(ResultsUntouched());
    }
}

TEST_F(ReaderTest, ArgumentChecks)
{
    Write({{{}}, {Read7(0, 0.9, 0.9, 0.9)}});
    QV_LPR_HANDLE *reader = Create(0);
    ASSERT_NE(reader, nullptr);
    rectest::ColumnFrame f(kW, kH);
    const ST_LPR_INPUT good = Input(f, kVeh);
    struct Row {
        const char *message;
        uint32_t code;
        // The five arguments are handle, input, pointer to the input, results and count. Passing
        // their addresses lets a row null any of them.
        std::function<void(QV_LPR_HANDLE **, ST_LPR_INPUT *, const ST_LPR_INPUT **, ST_LPR_RESULT **,
                           uint32_t **)>
            setUp;
    } rows[] = {
        {"pLpr is null", 0x8040002u, [](QV_LPR_HANDLE **h, auto, auto, auto, auto) { *h = nullptr; }},
        {"pstInput is null", 0x8040002u,
         [](auto, auto, const ST_LPR_INPUT **in, auto, auto) { *in = nullptr; }},
        {"pstResult is null", 0x8040002u, [](auto, auto, auto, ST_LPR_RESULT **r, auto) { *r = nullptr; }},
        {"pNum is null", 0x8040002u, [](auto, auto, auto, auto, uint32_t **n) { *n = nullptr; }},
        {"pstInput yuv width 0", 0x8040001u,
         [](auto, ST_LPR_INPUT *in, auto, auto, auto) { in->stSrcImg.iWidth = 0; }},
        {"pstInput yuv height", 0x8040001u,
         [](auto, ST_LPR_INPUT *in, auto, auto, auto) { in->stSrcImg.iHeight = 0; }},
        {"pstInput yuv addr null", 0x8040001u,
         [](auto, ST_LPR_INPUT *in, auto, auto, auto) { in->stSrcImg.pucImageData = nullptr; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        // Rows work on local copies; nulling h leaves the real reader for the next row and for
        // Release().
        QV_LPR_HANDLE *h = reader;
        ST_LPR_INPUT in = good;
        const ST_LPR_INPUT *pIn = &in;
        // Filled here because the call is made directly: Read() supplies its own result and count
        // pointers, which these rows need to replace.
        memset(res_, 0xA5, sizeof res_);
        num_ = 99;
        ST_LPR_RESULT *pRes = res_;
        uint32_t *pNum = &num_;
        row.setUp(&h, &in, &pIn, &pRes, &pNum);
        qvtest::LogCapture log;
        EXPECT_EQ(QV_REC_LprProcess(h, pIn, pRes, pNum), row.code);
        EXPECT_TRUE(log.has(row.message));
        EXPECT_EQ(num_, 99u);
        EXPECT_TRUE(ResultsUntouched());
    }
    // None of the refused calls reached the detector.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(lpdKey_), 0u);
    qvtest::LogCapture log;
    EXPECT_EQ(QV_REC_LprDestory(nullptr), 0x8040002u);
    EXPECT_TRUE(log.has("pLpr is null"));
}

ST_LPR_RESULT Reading(int32_t n, std::vector<double> conf)
{
    // Starts from zero, so positions without a given confidence have 0 and no text is set. The
    // list may be longer than n, which the case on position 8 uses.
    ST_LPR_RESULT r = {};
    r.charNum = n;
    r.charSlotNum = n;
    r.bValid = 1;
    for (size_t p = 0; p < conf.size() && p < 8; ++p)
        r.charConf[p] = static_cast<float>(conf[p]);
    return r;
}

TEST(ReaderHeadTail, DoubtfulEnd)
{
    const double g = 0.9;
    struct Row {
        const char *name;
        int32_t n;
        // The tail is the last of n characters, so the low eighth value counts with n = 8 and is
        // ignored with n = 7.
        std::vector<double> conf;
        uint32_t mode;
    } rows[] = {
        {"head", 7, {0.5, g, g, g, g, g, g}, QV_LPR_REREAD_HEAD},
        {"tail", 7, {g, g, g, g, g, g, 0.5}, QV_LPR_REREAD_TAIL},
        {"tail of eight", 8, {g, g, g, g, g, g, g, 0.5}, QV_LPR_REREAD_TAIL},
        {"seven ignore position 8", 7, {g, g, g, g, g, g, g, 0.1}, QV_LPR_REREAD_NONE},
        {"both, head lower", 7, {0.4, g, g, g, g, g, 0.5}, QV_LPR_REREAD_HEAD},
        {"both, tail lower", 7, {0.5, g, g, g, g, g, 0.4}, QV_LPR_REREAD_TAIL},
        {"both equal", 7, {0.5, g, g, g, g, g, 0.5}, QV_LPR_REREAD_HEAD},
        {"head at 0.8", 7, {0.8, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95}, QV_LPR_REREAD_NONE},
        {"head not below the mean", 7, {0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6}, QV_LPR_REREAD_NONE},
        {"one character", 1, {0.1}, QV_LPR_REREAD_NONE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ST_LPR_RESULT r = Reading(row.n, row.conf);
        qvtest::LogCapture log;
        EXPECT_EQ(QV_REC_LprIsPlateHeadTailMiss(&r), row.mode);
        // A single character leaves no others to average; the function logs this and reports no
        // doubtful end.
        EXPECT_EQ(log.has("QV_REC_LprIsPlateHeadTailMiss value is zero"), row.n == 1);
    }
}

// Old reading 京A12345 (confidences 0.6 first, 0.8 others, 0.85 length, plate
// class 1 at 0.5) merged with a new one.
TEST(ReaderFuse, MergesTheReRead)
{
    // A position with its character index and confidence, used both for changes to the new reading
    // and for expected results.
    struct Pos {
        int32_t p;
        uint8_t idx;
        float conf;
    };
    struct Row {
        const char *name;
        // With 1 the head decides: a different first character needs more than the old confidence,
        // and 0.65 is refused although it beats 0.6. With 2 the tail decides. If the deciding end
        // is refused, nothing else is merged either, not even a surer plate class.
        uint32_t mode;
        int32_t newNum;
        // Compared with the old 0.85. At 0.9 the eighth character is taken even with a confidence
        // of 0.3. At 0.8 the length stays 7, and the better tail is passed over while a better
        // middle character is still taken.
        float newLen;
        std::vector<Pos> newPos; // differences of the new reading from the old one
        uint8_t newPlate;
        float newPlateConf;
        int32_t num;
        const char *text;
        // Also lists positions that must stay as they were. When both heads agree, the old
        // confidence of 0.6 remains although the new one is 0.7.
        std::vector<Pos> want; // positions that must hold these after the merge
        uint8_t plate;
    } rows[] = {
        {"head taken",
         1,
         7,
         0.85f,
         {{0, 1, 0.9f}, {3, 7, 0.9f}, {4, 8, 0.7f}},
         1,
         0.5f,
         7,
         "沪A17345",
         {{0, 1, 0.9f}, {3, 7, 0.9f}, {4, 3, 0.8f}},
         1},
        {"new head weaker",
         1,
         7,
         0.85f,
         {{0, 1, 0.5f}, {3, 7, 0.9f}},
         2,
         0.9f,
         7,
         "京A12345",
         {{0, 0, 0.6f}, {3, 2, 0.8f}},
         1},
        {"other head below 0.7",
         1,
         7,
         0.85f,
         {{0, 1, 0.65f}, {3, 7, 0.9f}},
         1,
         0.5f,
         7,
         "京A12345",
         {{0, 0, 0.6f}},
         1},
        {"same head, better middle",
         1,
         7,
         0.85f,
         {{0, 0, 0.7f}, {2, 9, 0.9f}},
         1,
         0.5f,
         7,
         "京A92345",
         {{0, 0, 0.6f}, {2, 9, 0.9f}},
         1},
        {"tail taken", 2, 7, 0.85f, {{6, 9, 0.9f}}, 1, 0.5f, 7, "京A12349", {{6, 9, 0.9f}}, 1},
        {"tail weaker",
         2,
         7,
         0.85f,
         {{6, 9, 0.7f}, {1, 3, 0.9f}},
         1,
         0.5f,
         7,
         "京A12345",
         {{6, 5, 0.8f}, {1, 0, 0.8f}},
         1},
        {"longer, surer length",
         2,
         8,
         0.9f,
         {{7, 1, 0.3f}, {2, 9, 0.9f}},
         1,
         0.5f,
         8,
         "京A923451",
         {{7, 1, 0.3f}, {2, 9, 0.9f}},
         1},
        {"longer, less sure length",
         2,
         8,
         0.8f,
         {{7, 1, 0.3f}, {2, 9, 0.9f}, {6, 9, 0.9f}},
         1,
         0.5f,
         7,
         "京A92345",
         {{2, 9, 0.9f}, {6, 5, 0.8f}},
         1},
        {"plate class", 1, 7, 0.85f, {}, 4, 0.6f, 7, "京A12345", {}, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ST_LPR_RESULT o = Reading(7, {0.6, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8});
        const uint8_t idx[8] = {0, 0, 1, 2, 3, 4, 5, 0};
        memcpy(o.charIndex, idx, sizeof idx);
        o.lenConf = 0.85f;
        o.plateIndex = 1;
        o.plateIndexConf = 0.5f;
        o.avgConf = 0.8f;
        // Builds the text from the indices and proves the starting point, so a changed text below
        // comes from the merge.
        ASSERT_EQ(QV_REC_LprUpdateLPRUtf8_China(&o), 0u);
        ASSERT_STREQ(o.lprUtf8, "京A12345");
        // The new reading starts as a copy, so it differs from the old one just in what the row
        // sets.
        ST_LPR_RESULT n = o;
        n.charNum = n.charSlotNum = row.newNum;
        n.lenConf = row.newLen;
        // Gives the eighth position a low value; rows with eight characters replace it in the loop
        // below.
        n.charConf[7] = 0.2f;
        for (const Pos &p : row.newPos) {
            n.charIndex[p.p] = p.idx;
            n.charConf[p.p] = p.conf;
        }
        n.plateIndex = row.newPlate;
        n.plateIndexConf = row.newPlateConf;
        EXPECT_EQ(QV_REC_LprFuseTwoLPR(&o, &n, row.mode), 0u);
        EXPECT_EQ(o.charNum, row.num);
        EXPECT_EQ(o.charSlotNum, row.num);
        EXPECT_STREQ(o.lprUtf8, row.text);
        for (const Pos &p : row.want) {
            EXPECT_EQ(o.charIndex[p.p], p.idx) << "position " << p.p;
            EXPECT_FLOAT_EQ(o.charConf[p.p], p.conf) << "position " << p.p;
        }
        // The mean is recomputed from the merged positions without the first: with one middle
        // character raised to 0.9 it is 4.9 / 6 = 0.817.
        float sum = 0.0f;
        for (int32_t p = 1; p < o.charNum; ++p)
            sum += o.charConf[p];
        // If neither the text nor the length changes, the stored mean of 0.8 must remain; a
        // changed plate class alone does not alter it.
        const bool changed = strcmp(row.text, "京A12345") != 0 || row.num != 7;
        EXPECT_FLOAT_EQ(o.avgConf, changed ? sum / static_cast<float>(o.charNum - 1) : 0.8f);
        EXPECT_EQ(o.plateIndex, row.plate);
    }
}

// Two readers on two threads share one model service; each reads its own frames.
TEST_F(ReaderTest, TwoReadersOnTwoThreads)
{
    // Everything one thread needs. The vehicles, texts and file prefixes differ, so a mix-up
    // between the two readers shows in text, rectangle or pixels.
    struct Side {
        ST_IVS_RECT veh;
        double plateX;
        PlateRead read;
        const char *text;
        std::string prefix;
        uint32_t lprKey = 0;
        QV_LPR_HANDLE *reader = nullptr;
    } sides[2] = {
        {kVeh, 300.5, Read7(0, 0.9, 0.9, 0.9), "京A12345", "a"},
        {{600, 200, 400, 400}, 760.5, Read7(1, 0.9, 0.9, 0.9, 0, {1, 6, 7, 8, 9, 0}), "沪B67890", "b"},
    };
    for (Side &s : sides) {
        // The cut of 120 rows holds for both vehicles since both are 400 high; the plate sits 320
        // rows below each vehicle's top.
        const View v{static_cast<double>(s.veh.x), s.veh.y + 120.0, 400, 280};
        Write({{{BoxFor(v, s.plateX, s.veh.y + 320.5, 100.5, 32.5, 0.95)}}, {s.read}}, s.prefix);
        // Copied before the next Write() replaces the fixture's key.
        s.lprKey = lprKey_;
        s.reader = Create(0);
        ASSERT_NE(s.reader, nullptr);
    }
    rectest::PassLog seenA(sides[0].lprKey);
    rectest::PassLog seenB(sides[1].lprKey);
    constexpr int kRounds = 12;
    // Each thread has its own frame, results and fault list and avoids the fixture's res_ and
    // num_, so the readers and the model service are what the two share.
    auto run = [&](const Side &s, uint32_t id, std::vector<std::string> *faults) {
        rectest::ColumnFrame f(kW, kH);
        const ST_LPR_INPUT in = Input(f, s.veh, 0, id);
        for (int i = 0; i < kRounds; ++i) {
            ST_LPR_RESULT res[QV_LPR_BATCH];
            uint32_t num = 0;
            const uint32_t ret = QV_REC_LprProcess(s.reader, &in, res, &num);
            const ST_IVS_RECT want = {static_cast<int16_t>(s.plateX), static_cast<int16_t>(s.veh.y + 320),
                                      100, 32};
            // Problems are collected as text and judged by the main thread after the join.
            if (ret != 0 || num != 1 || strcmp(res[0].lprUtf8, s.text) != 0 ||
                !(res[0].stPlateRect == want) || res[0].uiID != id)
                faults->push_back("round " + std::to_string(i) + ": ret " + std::to_string(ret) + " num " +
                                  std::to_string(num));
        }
    };
    std::vector<std::string> faults[2];
    // std::cref passes the Side itself; std::thread would otherwise copy its arguments.
    std::thread a(run, std::cref(sides[0]), 1u, &faults[0]);
    std::thread b(run, std::cref(sides[1]), 2u, &faults[1]);
    // The fault lists may be read only after both threads have ended.
    a.join();
    b.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(faults[k].empty()) << faults[k].front();
        const auto passes = (k == 0 ? seenA : seenB).passes();
        // One pass per round under each reader's own key: no pass was lost or run on the other
        // reader's model.
        ASSERT_EQ(passes.size(), static_cast<size_t>(kRounds));
        for (const auto &p : passes) {
            ASSERT_EQ(p.size(), 1u);
            // Luma is the source column divided by 4, in 8 bits: 75 for the plate at 300 and 190
            // for the one at 760. A crop from the other thread's frame region would show the other
            // value.
            EXPECT_EQ(p[0].luma(0, 0),
                      static_cast<uint8_t>(static_cast<uint32_t>(sides[k].plateX) / 4 & 0xFF));
        }
    }
}

} // namespace
