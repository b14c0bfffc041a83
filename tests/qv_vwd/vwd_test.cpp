// The vehicle window analyser on scripted models: the mask rules, window
// detection and its rectangle, MFR attributes, VFD persons and faces with
// their pairing, VPF attributes, saturated model values, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "plat_test.h"
#include "vwd_script.h"

using namespace vwdtest;
using rectest::FromQ12;

namespace
{

// Drives the window analyser end to end against scripted networks and compares rectangles,
// attributes, pass counts and log text with values worked out by hand. A test builds a Script,
// usually from Scene, and hands it to the fixture's Write, which puts the models on disk; Create
// then loads them and Run analyses one vehicle into the shared res_. Write must come before
// Create, because the model paths and keys live in m_. Run fills res_ with a marker first, so a
// test can tell a cleared result from one that was not written.
constexpr int32_t kW = 1280;
constexpr int32_t kH = 720;
constexpr ST_IVS_RECT kVeh = {400, 200, 512, 400}; // already normalised
constexpr ST_IVS_RECT kWin = {500, 260, 256, 128}; // scaled 2:1 onto the whole VFD input
// The window widened for MFR and normalised to at least 224 x 112.
constexpr ST_IVS_RECT kMfrWin = {480, 248, 292, 148};
constexpr ST_IVS_RECT kNone = {0, 0, 0, 0};
constexpr uint32_t kAll = QV_VWD_MASK_ALL;

// A face at input pixels 200..244 x 100..154: (600, 310, 22, 27) in the
// window, with the person made from it.
const VfdBox kFace = {200, 100, 244, 154, 0.85, 1};
// The VFD input is twice the window's size, so input pixels are halved and moved to the window
// corner: 500 + 200 / 2 = 600, 260 + 100 / 2 = 310, 44 / 2 = 22 and 54 / 2 = 27.
constexpr ST_IVS_RECT kFaceRect = {600, 310, 22, 27};
// Relative to the face, the made person starts 20 to the left and 5 above and is 40 wider and 38
// higher.
constexpr ST_IVS_RECT kFacePerson = {580, 305, 62, 65};
// Normalising brings every number to a multiple of 4 without losing pixels: y goes down from 305
// to 304, the width up from 62 to 64 and the height up from 65 to 68, so the bottom moves from 370
// to 372.
constexpr ST_IVS_RECT kFacePersonVpf = {580, 304, 64, 68}; // normalised for VPF

// MFR heads 0..9: classes 0 1 1 2 3 0 2 3 0 1, scores 0.50 + 0.04 x head.
std::vector<VecHit> MfrHits()
{
    // Several heads share a class, but no two share a score. A decoder that reads the wrong head
    // therefore still shows up in the confidence, even where the attribute value happens to agree.
    const uint32_t cls[QV_VWD_MFR_BLOBS] = {0, 1, 1, 2, 3, 0, 2, 3, 0, 1};
    std::vector<VecHit> h;
    for (uint32_t b = 0; b < QV_VWD_MFR_BLOBS; ++b)
        h.push_back(Hit(b, cls[b], 0.5 + 0.04 * b));
    return h;
}
// What MfrHits gives for A1..A6 (heads 8, 2, 5, 7, 6, 9).
const ST_VWD_MFR_ATTR kMfrDefault[QV_VWD_MFR_ATTRS] = {
    {-1, 0, FromQ12(Q12(0.82))}, {0, 0, FromQ12(Q12(0.58))}, {-1, 0, FromQ12(Q12(0.70))},
    {1, 0, FromQ12(Q12(0.78))},  {1, 0, FromQ12(Q12(0.74))}, {0, 0, FromQ12(Q12(0.86))},
};

// Belt class 2, call class 0, driver class 1.
std::vector<VecHit> VpfHits()
{
    // The belt answers class 2, which is reported as 1, while the call and driver classes are
    // reported unchanged.
    return {Hit(0, 2, 0.8), Hit(1, 0, 0.7), Hit(2, 1, 0.6)};
}
// Each attribute is a value, the raw Q12 score and the same score as a float. The float goes
// through Q12 and back so that it carries the same rounding as the analyser's and can be compared
// exactly.
const ST_VWD_VPF_RESULT kVpfDefault = {1, static_cast<uint32_t>(Q12(0.8)), FromQ12(Q12(0.8)),
                                       0, static_cast<uint32_t>(Q12(0.7)), FromQ12(Q12(0.7)),
                                       1, static_cast<uint32_t>(Q12(0.6)), FromQ12(Q12(0.6))};

// One window at `win` on kVeh, the default MFR and VPF answers, the VFD boxes.
Script Scene(const std::vector<VfdBox> &boxes, ST_IVS_RECT win = kWin, const std::vector<VfdRaw> &raws = {})
{
    // Each network gets a single frame, and the scripts cycle, so a second VPF pass in one run
    // would receive the same answer again. Tests that need different answers per pass replace the
    // list.
    Script s;
    s.win = {WinEntries(WinBox(kVeh, win))};
    s.mfr = {MfrHits()};
    s.vfd = {VfdFrame(boxes, raws)};
    s.vpf = {VpfHits()};
    return s;
}

// Expected size of the one media block that holds all crops. The window crop is there for every
// mask; bits 4, 8 and 16 add the MFR, VFD and VPF crops. The sizes are those of images with one
// and a half bytes a pixel: 144 x 144 x 3 / 2 = 31104 for the window and 512 x 256 x 3 / 2 =
// 196608 for VFD. With all three bits the sum is 284160.
uint32_t BlockBytes(uint32_t mask)
{
    return 31104 + ((mask & 4) ? 37632 : 0) + ((mask & 8) ? 196608 : 0) + ((mask & 16) ? 18816 : 0);
}

// Compares floats exactly, which works because the expected confidences are built from Q12 values.
// The labels count from 1, so array index 0 is reported as A1.
void ExpectMfr(const ST_VWD_RESULT &r, const ST_VWD_MFR_ATTR (&want)[QV_VWD_MFR_ATTRS])
{
    for (uint32_t a = 0; a < QV_VWD_MFR_ATTRS; ++a) {
        EXPECT_EQ(r.astMfr[a].iValue, want[a].iValue) << "A" << a + 1;
        EXPECT_EQ(r.astMfr[a].fConf, want[a].fConf) << "A" << a + 1;
    }
}

void ExpectVpf(const ST_VWD_VPF_RESULT &v, const ST_VWD_VPF_RESULT &want)
{
    EXPECT_EQ(v.iBelt, want.iBelt);
    EXPECT_EQ(v.uiBeltScore, want.uiBeltScore);
    EXPECT_EQ(v.fBeltConf, want.fBeltConf);
    EXPECT_EQ(v.iCall, want.iCall);
    EXPECT_EQ(v.uiCallScore, want.uiCallScore);
    EXPECT_EQ(v.fCallConf, want.fCallConf);
    EXPECT_EQ(v.iDriver, want.iDriver);
    EXPECT_EQ(v.uiDriverScore, want.uiDriverScore);
    EXPECT_EQ(v.fDriverConf, want.fDriverConf);
}

// One expected person and face pair, in the order the analyser reports them.
struct Entry {
    ST_IVS_RECT ped;
    double pedConf;
    ST_IVS_RECT face;
    double faceConf; // 0: no face
};

void ExpectEntries(const ST_VWD_RESULT &r, const std::vector<Entry> &want)
{
    // A wrong count leaves only this helper, not the calling test. It also keeps the loop from
    // comparing slots that the analyser did not fill.
    ASSERT_EQ(r.uiNum, want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("entry " + std::to_string(k));
        EXPECT_EQ(r.astPedRect[k], want[k].ped);
        // The tolerance covers the Q12 step of 1 / 4096, about 0.00024. The expected value is the
        // objectness alone: a box with objectness 0.85 and class score 0.9 is reported as 0.85,
        // not as the product.
        EXPECT_NEAR(r.afPedConf[k], want[k].pedConf, 1e-3);
        EXPECT_EQ(r.astFaceRect[k], want[k].face);
        EXPECT_NEAR(r.afFaceConf[k], want[k].faceConf, 1e-3);
    }
}

class VwdTest : public rectest::RecTest
{
  protected:
    void Release() override
    {
        // Destroys what Create recorded and Destroy has not taken out. Clearing the list
        // afterwards makes a second call harmless.
        for (QV_VWD_HANDLE *h : handles_)
            EXPECT_EQ(QV_REC_VwdDestory(h), 0u);
        handles_.clear();
    }

    // Writes the models under fresh names; knobs and counters start afresh.
    void Write(const Script &s)
    {
        // The serial number gives each call its own file names, 0_wxe.wk and then 1_wxe.wk. Many
        // tests call this once per table row while the analysers of earlier rows are still alive,
        // so their files must not be overwritten.
        PLAT_TEST_ZapuReset();
        m_ = WriteModels(dir_, s, std::to_string(serial_++) + "_");
    }

    QV_VWD_HANDLE *Create(uint32_t mask)
    {
        // The parameter block only borrows the path strings of m_, so Write has to run first and
        // m_ must stay unchanged during the call.
        const ST_VWD_CREATE_PARAM p = Param(mask, svc(), m_);
        QV_VWD_HANDLE *h = nullptr;
        EXPECT_EQ(QV_REC_VwdCreate(&h, &p), 0u);
        // A failed creation is recorded as a test failure and returned as null, so callers check
        // the handle before using it. A valid one is kept for Release.
        if (h != nullptr)
            handles_.push_back(h);
        return h;
    }

    void Destroy(QV_VWD_HANDLE *h)
    {
        // The handle leaves the list before it is destroyed; otherwise Release would destroy it a
        // second time.
        handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
        EXPECT_EQ(QV_REC_VwdDestory(h), 0u);
    }

    // Analyses one vehicle into res_ (which starts as 0xA5 bytes).
    uint32_t Run(QV_VWD_HANDLE *h, const ST_VWD_INPUT &in)
    {
        // Zero is a valid answer in most fields, so a zero fill could not show whether the
        // analyser wrote anything. With 0xA5, both a cleared result and an untouched one can be
        // recognised.
        memset(&res_, 0xA5, sizeof res_);
        return QV_REC_VwdProcess(h, &in, &res_);
    }

    // Looks at every byte, padding included, so even a plain zeroing of the result counts as a
    // write.
    bool Untouched() const
    {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&res_);
        return std::all_of(b, b + sizeof res_, [](uint8_t c) { return c == 0xA5; });
    }

    std::vector<uint32_t> Passes() const
    {
        // The order is window, MFR, VFD, VPF, which the expected vectors in the tests follow. The
        // keys are those of the latest Write, so passes of earlier models are not counted.
        return {PLAT_TEST_ZapuPassCount(m_.winKey), PLAT_TEST_ZapuPassCount(m_.mfrKey),
                PLAT_TEST_ZapuPassCount(m_.vfdKey), PLAT_TEST_ZapuPassCount(m_.vpfKey)};
    }

    // Handles that Release still has to destroy.
    std::vector<QV_VWD_HANDLE *> handles_;
    uint32_t serial_ = 0;
    Models m_;
    // Holds no defined value until Run, or a test that bypasses Run, fills it.
    ST_VWD_RESULT res_;
};

// Every network on one vehicle: what each was given and what comes back.
TEST_F(VwdTest, FullAnalysis)
{
    Write(Scene({kFace}));
    QV_VWD_HANDLE *h = Create(kAll);
    ASSERT_NE(h, nullptr);
    // All four crops share one allocation, so a single live block of the summed size is expected.
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_REC_VwdAllocBuf"), 1u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_REC_VwdAllocBuf"), BlockBytes(kAll));
    rectest::ColumnFrame f(kW, kH);
    rectest::PassLog win(m_.winKey), mfr(m_.mfrKey), vfd(m_.vfdKey), vpf(m_.vpfKey);

    ASSERT_EQ(Run(h, Input(f, kVeh, kAll)), 0u);
    EXPECT_EQ(res_.stWinRect, kWin);
    EXPECT_NEAR(res_.fWinConf, 0.9, 1e-3);
    // The lone face yields a complete entry: its person is made from it and takes over its
    // confidence of 0.85. The person rectangle comes back in the form normalised for VPF, not as
    // kFacePerson.
    ExpectEntries(res_, {{kFacePersonVpf, 0.85, kFaceRect, 0.85}});
    ExpectVpf(res_.astVpf[0], kVpfDefault);
    ExpectMfr(res_, kMfrDefault);
    const ST_VWD_VPF_RESULT zero = {};
    // The slots after the only entry must be zero although res_ started as 0xA5, which shows that
    // the analyser clears the whole table and not just the part it fills.
    for (uint32_t k = 1; k < QV_VWD_MAX_ENTRY; ++k) {
        EXPECT_EQ(res_.astPedRect[k], kNone);
        ExpectVpf(res_.astVpf[k], zero);
    }

    // Crops: column code (x >> 2) in luma, row code in U, at each region's corner.
    struct Seen {
        // Each region starts at a different column, so the first luma value tells which one was
        // cropped: x 400, 480, 500 and 580 give the codes 100, 120, 125 and 145.
        const char *net;
        const rectest::PassLog &log;
        uint32_t w, h;
        int32_t x, y; // source corner of the region
    } seen[] = {
        {"window", win, QV_VWD_WIN_W, QV_VWD_WIN_H, kVeh.x, kVeh.y},
        {"MFR", mfr, QV_VWD_MFR_W, QV_VWD_MFR_H, kMfrWin.x, kMfrWin.y},
        {"VFD", vfd, QV_VWD_VFD_W, QV_VWD_VFD_H, kWin.x, kWin.y},
        {"VPF", vpf, QV_VWD_VPF_W, QV_VWD_VPF_H, kFacePersonVpf.x, kFacePersonVpf.y},
    };
    for (const Seen &s : seen) {
        SCOPED_TRACE(s.net);
        const auto passes = s.log.passes();
        // One pass holding one image is required before the pixels are read, because the next
        // lines index both lists directly.
        ASSERT_EQ(passes.size(), 1u);
        ASSERT_EQ(passes[0].size(), 1u);
        const rectest::SeenImage &img = passes[0][0];
        EXPECT_EQ(img.width, s.w);
        EXPECT_EQ(img.height, s.h);
        EXPECT_EQ(img.luma(0, 0), f.Luma(static_cast<uint32_t>(s.x)));
        EXPECT_EQ(img.u(0, 0), f.Row(static_cast<uint32_t>(s.y)));
    }
    // The window fills the VFD input: its right edge at column 511.
    const rectest::SeenImage in = vfd.passes()[0][0];
    // At 2:1 input column 511 shows window column 255, which is source column 755 with code 755 >>
    // 2 = 188. Scaling to less than the full width would leave black there instead.
    EXPECT_EQ(in.luma(511, 255), f.Luma(kWin.x + kWin.w - 1));
}

// Which analyses run: the analyser's own mask decides MFR and VFD; VPF also
// needs 16 in usrMask; a request beyond the mask is refused.
TEST_F(VwdTest, MaskRules)
{
    Write(Scene({kFace}));
    constexpr uint32_t kRefused = 0x8040001u;
    // With mask 28, usr 8 still runs MFR, because any accepted request starts everything the
    // analyser owns except VPF. With mask 20, usr 20 loads the VPF model but runs no VPF pass:
    // without VFD there are no persons to feed it. A usr value without the bits 4, 8 and 16
    // succeeds and runs nothing, whereas one such bit missing from the mask refuses the call
    // before the window pass.
    struct Row {
        uint32_t mask, usr, ret;
        std::vector<uint32_t> passes; // window, MFR, VFD, VPF
    } rows[] = {
        {8, 8, 0, {1, 0, 1, 0}},   {8, 28, kRefused, {0, 0, 0, 0}}, {8, 4, kRefused, {0, 0, 0, 0}},
        {28, 8, 0, {1, 1, 1, 0}},  {28, 4, 0, {1, 1, 1, 0}},        {28, 16, 0, {1, 1, 1, 1}},
        {28, 28, 0, {1, 1, 1, 1}}, {28, 0, 0, {0, 0, 0, 0}},        {28, 1 | 2 | 32, 0, {0, 0, 0, 0}},
        {4, 4, 0, {1, 1, 0, 0}},   {4, 8, kRefused, {0, 0, 0, 0}},  {12, 28, kRefused, {0, 0, 0, 0}},
        {20, 20, 0, {1, 1, 0, 0}}, {16, 16, 0, {1, 0, 0, 0}},       {4 | 1 | 2 | 32, 4, 0, {1, 1, 0, 0}},
    };
    rectest::ColumnFrame f(kW, kH);
    for (const Row &row : rows) {
        SCOPED_TRACE("mask " + std::to_string(row.mask) + " usrMask " + std::to_string(row.usr));
        // The models are written once for all rows, so the load and pass counters have to be
        // cleared here for each row to see only its own.
        PLAT_TEST_ZapuReset();
        QV_VWD_HANDLE *h = Create(row.mask);
        ASSERT_NE(h, nullptr);
        // Bits outside kAll are accepted at creation but bring neither memory nor a model.
        const uint32_t mask = row.mask & kAll;
        EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_REC_VwdAllocBuf"), BlockBytes(mask));
        EXPECT_EQ(PLAT_TEST_ZapuLoadCount(m_.mfrKey), (mask & 4) ? 1u : 0u);
        EXPECT_EQ(PLAT_TEST_ZapuLoadCount(m_.vfdKey), (mask & 8) ? 1u : 0u);
        EXPECT_EQ(PLAT_TEST_ZapuLoadCount(m_.vpfKey), (mask & 16) ? 1u : 0u);
        qvtest::LogCapture log;
        EXPECT_EQ(Run(h, Input(f, kVeh, row.usr)), row.ret);
        EXPECT_EQ(Passes(), row.passes);
        if (row.passes[0] == 0) {
            EXPECT_TRUE(Untouched());
            // Two cases leave the result alone: a refusal, which returns an error, and a request
            // for nothing, which returns 0 and logs that it did not proceed.
            EXPECT_EQ(log.has("not proc"), row.ret == 0);
        } else {
            const bool mfrRan = row.passes[1] != 0;
            const bool vfdRan = row.passes[2] != 0;
            // The widened rectangle is reported only when MFR runs without VFD. Once VFD takes
            // part, the detected window itself is reported.
            EXPECT_EQ(res_.stWinRect, mfrRan && !vfdRan ? kMfrWin : kWin);
            EXPECT_EQ(res_.uiNum, vfdRan ? 1u : 0u);
            // The scripted A1 is -1 and the scripted belt is 1, so a 0 in either field means that
            // its analysis did not run.
            EXPECT_EQ(res_.astMfr[0].iValue, mfrRan ? -1 : 0);
            EXPECT_EQ(res_.astVpf[0].iBelt, row.passes[3] != 0 ? 1 : 0);
        }
        // Destroyed inside the loop, since the next row measures the live bytes and would
        // otherwise count this block too.
        Destroy(h);
    }
}

// The threshold is fixed at 0.1: raw objectness -9000 is below, -8999 above.
// The configured threshold changes nothing.
TEST_F(VwdTest, WindowThreshold)
{
    // The score is the sigmoid of raw / 4096. It equals 0.1 where the exponent is ln 9 = 2.19722,
    // at about raw -8999.8. So -9000 gives 0.099996 and is rejected, while -8999 gives 0.10002 and
    // passes.
    for (int32_t raw : {-9000, -8999}) {
        SCOPED_TRACE(raw);
        Script s = Scene({kFace});
        s.win[0][4].value = raw; // objectness of the window cell
        Write(s);
        QV_VWD_HANDLE *h = Create(kAll);
        ASSERT_NE(h, nullptr);
        // 0.99 is far above the score of 0.10002, so the window would be lost if the configured
        // value took part.
        const ST_VWD_CFG cfg = {0.99f, {0, 0}};
        EXPECT_EQ(QV_REC_VwdSetCfg(h, &cfg), 0u);
        rectest::ColumnFrame f(kW, kH);
        EXPECT_EQ(Run(h, Input(f, kVeh, kAll)), 0u);
        const bool found = raw == -8999;
        // No window is not an error: the call returns 0, leaves the result alone and runs none of
        // the three later networks.
        EXPECT_EQ(Untouched(), !found);
        EXPECT_EQ(Passes(), (std::vector<uint32_t>{1, found ? 1u : 0u, found ? 1u : 0u, found ? 1u : 0u}));
        if (found) {
            EXPECT_EQ(res_.stWinRect, kWin);
            EXPECT_FLOAT_EQ(res_.fWinConf, 1.0f / (1.0f + std::exp(8999.0f / 4096.0f)));
        }
    }
}

// The vehicle rectangle is raised to 144 x 144 and cut to the image; the
// window maps back onto that rectangle and is kept inside the image.
TEST_F(VwdTest, VehicleAndWindowRectangles)
{
    // The middle rectangle grows from 100 x 80 to the minimum of 144 x 144. At the image corner y
    // first goes from 650 down to 648, and the enlarged rectangle is then cut to what the image
    // has left: 1280 - 1200 = 80 columns and 720 - 648 = 72 rows.
    constexpr ST_IVS_RECT kMid = {300, 200, 100, 80};
    constexpr ST_IVS_RECT kMidNorm = {300, 200, 144, 144};
    constexpr ST_IVS_RECT kEdge = {1200, 650, 100, 80};
    constexpr ST_IVS_RECT kEdgeNorm = {1200, 648, 80, 72};
    // Past an edge, a window of the minimum size is moved and a larger one is cut. At 1256 with
    // width 32 the right edge would be 1288, so x becomes 1280 - 32 = 1248. At 1252 with width 44
    // x stays and the width becomes 1280 - 1252 = 28, which may fall below 32. Rows behave the
    // same way: 696 moves to 688, and a height of 36 at 692 becomes 28.
    struct Row {
        const char *name;
        ST_IVS_RECT veh, norm, target, want;
    } rows[] = {
        {"inside", kMid, kMidNorm, {320, 220, 64, 48}, {320, 220, 64, 48}},
        {"at the corner", kEdge, kEdgeNorm, {1212, 652, 40, 32}, {1212, 652, 40, 32}},
        {"32 wide past the right edge", kEdge, kEdgeNorm, {1256, 652, 32, 32}, {1248, 652, 32, 32}},
        {"wider past the right edge", kEdge, kEdgeNorm, {1252, 652, 44, 32}, {1252, 652, 28, 32}},
        {"32 high past the bottom", kEdge, kEdgeNorm, {1212, 696, 40, 32}, {1212, 688, 40, 32}},
        {"higher past the bottom", kEdge, kEdgeNorm, {1212, 692, 40, 36}, {1212, 692, 40, 28}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Script s;
        // The cell is computed on the normalised rectangle, because that is the region the network
        // sees and the one its answer is mapped back onto.
        s.win = {WinEntries(WinBox(row.norm, row.target))};
        Write(s);
        // MFR stays off, as it would widen the reported rectangle and hide the plain window.
        QV_VWD_HANDLE *h = Create(QV_VWD_MASK_VFD);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH, 0); // luma = column, U = row (mod 256)
        rectest::PassLog log(m_.winKey);
        ASSERT_EQ(Run(h, Input(f, row.veh, QV_VWD_MASK_VFD)), 0u);
        EXPECT_EQ(res_.stWinRect, row.want);
        ASSERT_EQ(log.count(), 1u);
        const rectest::SeenImage img = log.passes()[0][0];
        // The step of 13 ends at 143, so the first and the last column are both sampled. One
        // chroma row covers two luma rows, which is why the expected U row is rounded down to
        // even: row 13 reads the code of row 12.
        if (row.norm.w == QV_VWD_WIN_W) { // 1:1: the exact region
            for (uint32_t i = 0; i < QV_VWD_WIN_W; i += 13) {
                EXPECT_EQ(img.luma(i, 7), f.Luma(row.norm.x + i)) << i;
                EXPECT_EQ(img.u(5, i), f.Row(row.norm.y + (i & ~1u))) << i;
            }
        } else { // scaled up from the cut rectangle
            // After scaling only the corners have a simple expected value. The last chroma row
            // starts two rows before the end, at 648 + 72 - 2 = 718.
            EXPECT_EQ(img.luma(0, 0), f.Luma(row.norm.x));
            EXPECT_EQ(img.luma(QV_VWD_WIN_W - 1, 0), f.Luma(row.norm.x + row.norm.w - 1));
            EXPECT_EQ(img.u(0, QV_VWD_WIN_H - 1), f.Row(row.norm.y + row.norm.h - 2));
        }
    }
}

// Window model values that overflow pixels: the size exponent is bounded.
TEST_F(VwdTest, SaturatedWindowSizes)
{
    // A huge size is cut to the whole image, or to the vehicle when only MFR runs. A tiny one
    // collapses to the window's centre, 500 + 128 = 628 and 260 + 64 = 324, and is then raised to
    // a minimum: 32 x 32 with VFD, 224 x 112 for MFR alone.
    struct Row {
        const char *name;
        int32_t raw; // w and h planes
        uint32_t mask;
        ST_IVS_RECT want;
    } rows[] = {
        {"huge, with VFD", INT32_MAX, kAll, {0, 0, kW, kH}},
        {"huge, MFR only: widened box clamped to the vehicle", INT32_MAX, QV_VWD_MASK_MFR, kVeh},
        {"tiny, with VFD", INT32_MIN, kAll, {628, 324, 32, 32}},
        {"tiny, MFR only: no box left to widen", INT32_MIN, QV_VWD_MASK_MFR, {628, 324, 224, 112}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Script s = Scene({kFace});
        s.win[0][2].value = row.raw;
        s.win[0][3].value = row.raw;
        Write(s);
        QV_VWD_HANDLE *h = Create(row.mask);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Run(h, Input(f, kVeh, row.mask)), 0u);
        EXPECT_EQ(res_.stWinRect, row.want);
    }
}

// MFR heads 8, 2, 5, 7, 6, 9 give A1..A6 as {-1, 0, 1, 1}[class]; scores are
// unsigned; a class above 3 stops the decoding; a head without a positive
// score gives class 0 with confidence 0.
TEST_F(VwdTest, MfrAttributes)
{
    // As an unsigned number -4096 is 4294963200, and divided by 4096 it gives a confidence of
    // 1048575.
    const float huge = 4294963200.0f / 4096.0f; // raw -4096 read unsigned
    // The expected attributes start as zero and are filled in below. Heads are decoded in rising
    // order, so a bad class at head 0 leaves all six at zero although head 0 feeds no attribute.
    struct Row {
        const char *name;
        std::vector<VecHit> change;   // replaces the default hit of its head
        std::vector<uint32_t> silent; // heads without any score
        ST_VWD_MFR_ATTR want[QV_VWD_MFR_ATTRS];
    } rows[] = {
        {"every head", {}, {}, {}},
        {"class 4 at head 6 stops", {Hit(6, 4, 0.9)}, {}, {}},
        {"class 4 at head 0 stops", {Hit(0, 4, 0.9)}, {}, {}},
        {"head 7 silent after a class 2", {}, {7}, {}},
        {"unsigned score wins", {Hit(2, 0, 0.5), VecHit{2, 1, -4096}}, {}, {}},
    };
    std::copy(std::begin(kMfrDefault), std::end(kMfrDefault), rows[0].want);
    rows[1].want[1] = kMfrDefault[1]; // A2 (head 2) and A3 (head 5) came first
    rows[1].want[2] = kMfrDefault[2];
    std::copy(std::begin(kMfrDefault), std::end(kMfrDefault), rows[3].want);
    // Silence counts as class 0, which maps to -1. Had the class 2 of head 6 been carried over,
    // the value would be 1.
    rows[3].want[3] = {-1, 0, 0.0f};
    std::copy(std::begin(kMfrDefault), std::end(kMfrDefault), rows[4].want);
    // Read as signed, class 0 with 0.5 would win and give -1. Read as unsigned, class 1 wins and
    // gives 0.
    rows[4].want[1] = {0, 0, huge};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Script s = Scene({});
        std::vector<VecHit> hits;
        // Starts from the default hits and drops those of changed or silent heads before adding
        // the changes, so that an old hit does not stay beside a new one in the same head.
        for (const VecHit &d : MfrHits()) {
            const bool replaced = std::any_of(row.change.begin(), row.change.end(),
                                              [&](const VecHit &c) { return c.node == d.node; });
            const bool silent = std::find(row.silent.begin(), row.silent.end(), d.node) != row.silent.end();
            if (!replaced && !silent)
                hits.push_back(d);
        }
        hits.insert(hits.end(), row.change.begin(), row.change.end());
        s.mfr = {hits};
        Write(s);
        QV_VWD_HANDLE *h = Create(QV_VWD_MASK_MFR);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        qvtest::LogCapture log;
        // The rows that stop early succeed as well: an out-of-range class ends the decoding but
        // does not fail the call.
        ASSERT_EQ(Run(h, Input(f, kVeh, QV_VWD_MASK_MFR)), 0u);
        ExpectMfr(res_, row.want);
        char line[64];
        // The log shows the mapped values, not the classes; for the default hits the text is "MFR
        // [-1 0 -1 1 1 0]".
        snprintf(line, sizeof line, "MFR [%d %d %d %d %d %d]", row.want[0].iValue, row.want[1].iValue,
                 row.want[2].iValue, row.want[3].iValue, row.want[4].iValue, row.want[5].iValue);
        EXPECT_TRUE(log.has(line)) << line;
    }
}

// Persons and faces of the window and how they are paired.
TEST_F(VwdTest, PersonsAndFaces)
{
    // The persons span input rows 20 to 120 and the faces 150 to 204, so no face lies in a person
    // and none can be paired. The four faces therefore come first with made persons, followed by
    // the strongest real person alone; the other three persons are not reported.
    const auto persons4 = [] {
        std::vector<VfdBox> b;
        for (int k = 0; k < 4; ++k)
            b.push_back({10.0 + 70 * k, 20, 70.0 + 70 * k, 120, 0.9 - 0.02 * k, 0});
        for (int k = 0; k < 4; ++k)
            b.push_back({300.0 + 50 * k, 150, 344.0 + 50 * k, 204, 0.8 - 0.02 * k, 1});
        return b;
    }();
    // The probabilities are deliberately out of order. The expected entries run 0.9, 0.8, 0.7,
    // 0.6, and the face with 0.5 is dropped.
    const auto faces5 = [] {
        std::vector<VfdBox> b;
        const double p[5] = {0.6, 0.9, 0.7, 0.8, 0.5};
        for (int k = 0; k < 5; ++k)
            b.push_back({40.0 + 100 * k, 20, 84.0 + 100 * k, 74, p[k], 1});
        return b;
    }();
    // Faces lie 100 input pixels apart, hence 50 in the image, starting at 500 + 40 / 2 = 520 and
    // 260 + 20 / 2 = 270. The made persons begin 20 to the left and 5 above.
    auto face5 = [](int k) { return ST_IVS_RECT{static_cast<int16_t>(520 + 50 * k), 270, 22, 27}; };
    auto synth5 = [](int k) { return ST_IVS_RECT{static_cast<int16_t>(500 + 50 * k), 265, 62, 65}; };
    // At the window corner the made person would be {481, 257, 62, 65}. Cut to the window it
    // starts at 500, 260 and keeps 543 - 500 = 43 columns and 322 - 260 = 62 rows.
    struct Row {
        const char *name;
        std::vector<VfdBox> boxes;
        std::vector<Entry> want;
    } rows[] = {
        {"face alone", {kFace}, {{kFacePerson, 0.85, kFaceRect, 0.85}}},
        {"face alone at the window corner",
         {{2, 4, 46, 58, 0.7, 1}},
         {{{500, 260, 43, 62}, 0.7, {501, 262, 22, 27}, 0.7}}},
        {"person alone", {{100, 20, 160, 120, 0.6, 0}}, {{{550, 270, 30, 50}, 0.6, kNone, 0}}},
        // Person A takes f1 on its own (score 196) but the best total pairs
        // A with f2 (106) and B with f1 (106).
        {"the total score decides",
         {{0, 0, 120, 120, 0.9, 0},
          {100, 0, 220, 120, 0.8, 0},
          {70, 30, 130, 90, 0.85, 1},
          {0, 0, 40, 40, 0.7, 1}},
         {{{500, 260, 60, 60}, 0.9, {500, 260, 20, 20}, 0.7},
          {{550, 260, 60, 60}, 0.8, {535, 275, 30, 30}, 0.85}}},
        {"four persons and four faces apart",
         persons4,
         {{{630, 330, 62, 58}, 0.8, {650, 335, 22, 27}, 0.8},
          {{655, 330, 62, 58}, 0.78, {675, 335, 22, 27}, 0.78},
          {{680, 330, 62, 58}, 0.76, {700, 335, 22, 27}, 0.76},
          {{705, 330, 51, 58}, 0.74, {725, 335, 22, 27}, 0.74},
          {{505, 270, 30, 50}, 0.9, kNone, 0}}},
        {"five faces: the four most probable",
         faces5,
         {{synth5(1), 0.9, face5(1), 0.9},
          {synth5(3), 0.8, face5(3), 0.8},
          {synth5(2), 0.7, face5(2), 0.7},
          {synth5(0), 0.6, face5(0), 0.6}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Write(Scene(row.boxes));
        // Without VPF the person rectangles are not normalised, so the exact values, including odd
        // ones, can be compared.
        QV_VWD_HANDLE *h = Create(QV_VWD_MASK_VFD);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Run(h, Input(f, kVeh, QV_VWD_MASK_VFD)), 0u);
        EXPECT_EQ(res_.stWinRect, kWin);
        ExpectEntries(res_, row.want);
    }
}

// Suppression keeps a weaker face overlapping a stronger one by exactly 0.1
// and drops it above. Face A (anchor 5, 51 x 73) and face B (anchor 1,
// 49 x 32, inside A's height) overlap by n / 16384 of the width: the
// overlap ratio is n / (5291 - n), 0.1 exactly for n = 481.
TEST_F(VwdTest, FaceSuppressionBoundary)
{
    // A raw size of 2048 is 0.5, and 0.5 / (1 - 0.5) = 1, so both boxes have exactly their
    // anchor's size. The centre of this one is (2 + 3264 / 4096) x 32 = 89.5, which puts its right
    // edge at 89.5 + 25.5 = 115.
    const VfdRaw a = {5, 4, 2, 3264, 0, 2048, 2048, Q12(0.9), 0, Q12(0.9)};
    struct Row {
        int32_t n;
        uint32_t faces;
    } rows[] = {{481, 2}, {482, 1}, {524, 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.n);
        // One step of n is 1 / 32 pixel, or 4 raw units of x. For n = 481 the centre is 124.46875
        // and the left edge 99.96875, so 15.03125 columns overlap over 32 rows: an area of 481.
        // The union is 51 x 73 + 49 x 32 - 481 = 4810, and the ratio is exactly 0.1. For n = 482
        // it is about 0.10023.
        const VfdRaw b = {1, 4, 3, 3644 - 4 * (row.n - 481), 0, 2048, 2048, Q12(0.8), 0, Q12(0.9)};
        // Raw cells are used because VfdBox picks its own anchor and rounds the position, which
        // would blur the boundary.
        Write(Scene({}, kWin, {a, b}));
        QV_VWD_HANDLE *h = Create(QV_VWD_MASK_VFD);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Run(h, Input(f, kVeh, QV_VWD_MASK_VFD)), 0u);
        ASSERT_EQ(res_.uiNum, row.faces);
        EXPECT_NEAR(res_.afFaceConf[0], 0.9, 1e-3);
        if (row.faces == 2) {
            EXPECT_NEAR(res_.afFaceConf[1], 0.8, 1e-3);
        }
    }
}

// A window that does not fill the input: the rest stays black, boxes map
// back with the scale of the filled region and stay inside the window.
TEST_F(VwdTest, LetterboxedWindow)
{
    // The height limits the scale to 256 / 160 = 1.6. The width would be 409.6 but comes down to
    // 400, so the two axes map back with different factors, 256 / 400 = 0.64 and 160 / 256 =
    // 0.625.
    constexpr ST_IVS_RECT kTall = {500, 260, 256, 160}; // scaled into 400 x 256
    Write(Scene({{301, 100, 450, 180, 0.8, 1}}, kTall));
    QV_VWD_HANDLE *h = Create(QV_VWD_MASK_VFD);
    ASSERT_NE(h, nullptr);
    rectest::ColumnFrame f(kW, kH);
    rectest::PassLog vfd(m_.vfdKey);
    qvtest::LogCapture log;
    ASSERT_EQ(Run(h, Input(f, kVeh, QV_VWD_MASK_VFD)), 0u);
    EXPECT_EQ(res_.stWinRect, kTall);
    // Face: x 500 + trunc(301 x 0.64), right edge lowered to the window's;
    // y 260 + trunc(100 x 0.625), 50 rows. Its person is cut at the right and
    // the bottom of the window.
    ExpectEntries(res_, {{{632, 312, 124, 108}, 0.8, {692, 322, 64, 50}, 0.8}});
    EXPECT_TRUE(log.has("scale[400x256]"));
    ASSERT_EQ(vfd.count(), 1u);
    const rectest::SeenImage img = vfd.passes()[0][0];
    EXPECT_EQ(img.luma(0, 0), f.Luma(kTall.x));
    EXPECT_EQ(img.luma(399, 0), f.Luma(kTall.x + kTall.w - 1));
    // Columns 400, 437, 474 and 511 are sampled, so the first and the last black column are both
    // included. Black is luma 0 with both chroma values at 128.
    for (uint32_t x = 400; x < QV_VWD_VFD_W; x += 37) {
        EXPECT_EQ(img.luma(x, 100), 0) << x;
        EXPECT_EQ(img.u(x, 100), 128) << x;
        EXPECT_EQ(img.v(x, 100), 128) << x;
    }
}

// A window scaled to a zero width gives no entries; the call still succeeds.
TEST_F(VwdTest, ZeroScaledWindow)
{
    constexpr ST_IVS_RECT kVehTall = {400, 40, 144, 1000};
    constexpr ST_IVS_RECT kNarrow = {440, 48, 32, 980}; // 8 x 256, rounded to 0 x 256
    Script s = Scene({kFace});
    s.win = {WinEntries(WinBox(kVehTall, kNarrow))};
    Write(s);
    QV_VWD_HANDLE *h = Create(kAll);
    ASSERT_NE(h, nullptr);
    // A taller frame than in the other tests, because the vehicle reaches row 40 + 1000 = 1040 and
    // would be cut in 720 rows.
    rectest::ColumnFrame f(1920, 1080);
    qvtest::LogCapture log;
    ASSERT_EQ(Run(h, Input(f, kVehTall, kAll)), 0u);
    EXPECT_EQ(res_.stWinRect, kNarrow);
    EXPECT_EQ(res_.uiNum, 0u);
    // MFR does not depend on the VFD scale and still runs. The VFD network itself also runs; only
    // the reading of its output fails, which leaves no entry for VPF.
    EXPECT_EQ(Passes(), (std::vector<uint32_t>{1, 1, 1, 0}));
    EXPECT_TRUE(log.has("pstNode->faceScaleW:0, pstNode->faceScaleH:256"));
    EXPECT_TRUE(log.has("QV_REC_VfdYoloAssignResult error"));
    EXPECT_TRUE(log.has("QV_REC_VfdGetResultFromBlob error"));
}

// Saturated VFD sizes: 1 - w is bounded, so a size of 4096 or more is the
// whole input and maps to the whole window; a hugely negative one is empty.
TEST_F(VwdTest, SaturatedFaceSizes)
{
    struct Row {
        const char *name;
        int32_t raw;
        uint32_t entries;
    } rows[] = {{"4096", 4096, 1}, {"2^30", 1 << 30, 1}, {"INT32_MIN", INT32_MIN, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The cell is centred at (8.5 x 32, 4.5 x 32) = (272, 144). A size of 4096 means a
        // fraction of 1, where w / (1 - w) would divide by zero without the bound.
        const VfdRaw face = {0, 4, 8, 2048, 2048, row.raw, row.raw, Q12(0.9), 0, Q12(0.9)};
        Write(Scene({}, kWin, {face}));
        QV_VWD_HANDLE *h = Create(QV_VWD_MASK_VFD);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        ASSERT_EQ(Run(h, Input(f, kVeh, QV_VWD_MASK_VFD)), 0u);
        // In the non-empty case person and face are both the whole window: the made person would
        // reach beyond the face on each side and is cut back.
        if (row.entries == 0)
            EXPECT_EQ(res_.uiNum, 0u);
        else
            ExpectEntries(res_, {{kWin, 0.9, kWin, 0.9}});
    }
}

// VPF heads: belt {-1, 0, 1}, call {0, 1, 2}, driver {0, 1}. A class out of
// range fails the entry after the heads before it were written; a head
// without a positive score gives class 0.
TEST_F(VwdTest, PersonAttributes)
{
    const uint32_t s8 = static_cast<uint32_t>(Q12(0.8));
    const uint32_t s7 = static_cast<uint32_t>(Q12(0.7));
    const uint32_t s6 = static_cast<uint32_t>(Q12(0.6));
    // The expected record of a failing row shows how far decoding went: with call class 3 the belt
    // is kept, while call and driver stay zero, even though the driver head had a valid answer.
    struct Row {
        const char *name;
        std::vector<VecHit> hits;
        bool fails;
        const char *message;
        ST_VWD_VPF_RESULT want;
    } rows[] = {
        {"classes 2, 0, 1", VpfHits(), false, "", kVpfDefault},
        {"classes 0, 2, 0",
         {Hit(0, 0, 0.8), Hit(1, 2, 0.7), Hit(2, 0, 0.6)},
         false,
         "",
         {-1, s8, FromQ12(s8), 2, s7, FromQ12(s7), 0, s6, FromQ12(s6)}},
        {"call class 3 after the belt",
         {Hit(0, 1, 0.8), Hit(1, 3, 0.7), Hit(2, 1, 0.6)},
         true,
         "QvRecVpfCheckClassIndex error: 3",
         {0, s8, FromQ12(s8), 0, 0, 0.0f, 0, 0, 0.0f}},
        {"driver class 2",
         {Hit(0, 2, 0.8), Hit(1, 1, 0.7), Hit(2, 2, 0.6)},
         true,
         "QvRecVpfCheckClassIndex error: 2",
         {1, s8, FromQ12(s8), 1, s7, FromQ12(s7), 0, 0, 0.0f}},
        {"driver silent after a call of class 2",
         {Hit(0, 2, 0.8), Hit(1, 2, 0.7)},
         false,
         "",
         {1, s8, FromQ12(s8), 2, s7, FromQ12(s7), 0, 0, 0.0f}},
        {"belt silent",
         {Hit(1, 1, 0.7), Hit(2, 1, 0.6)},
         false,
         "",
         {-1, 0, 0.0f, 1, s7, FromQ12(s7), 1, s6, FromQ12(s6)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Script s = Scene({kFace});
        s.vpf = {row.hits};
        Write(s);
        QV_VWD_HANDLE *h = Create(kAll);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        qvtest::LogCapture log;
        // A failed entry does not fail the call. The person rectangle and the entry count stay
        // valid, so only the log and the zero fields reveal it.
        ASSERT_EQ(Run(h, Input(f, kVeh, kAll)), 0u);
        ASSERT_EQ(res_.uiNum, 1u);
        EXPECT_EQ(res_.astPedRect[0], kFacePersonVpf);
        ExpectVpf(res_.astVpf[0], row.want);
        EXPECT_EQ(log.has("QvRecVpfGetResultFromBlob error"), row.fails);
        EXPECT_EQ(log.has("QvRecVwdVpfProc fail"), row.fails);
        if (row.fails) {
            EXPECT_TRUE(log.has(row.message));
        }
    }
}

// Every entry gets its own VPF pass; a failing one leaves only its record.
TEST_F(VwdTest, VpfPerEntry)
{
    // The faces are listed with falling confidence, so the entries keep this order and entry k is
    // answered by VPF frame k.
    Script s = Scene({{20, 20, 64, 74, 0.9, 1}, {220, 20, 264, 74, 0.8, 1}, {420, 20, 464, 74, 0.7, 1}});
    s.vpf = {VpfHits(), {Hit(0, 2, 0.5), Hit(1, 3, 0.5)}, {Hit(0, 0, 0.3), Hit(1, 1, 0.3), Hit(2, 0, 0.3)}};
    Write(s);
    QV_VWD_HANDLE *h = Create(kAll);
    ASSERT_NE(h, nullptr);
    rectest::ColumnFrame f(kW, kH);
    rectest::PassLog vpf(m_.vpfKey);
    qvtest::LogCapture log;
    ASSERT_EQ(Run(h, Input(f, kVeh, kAll)), 0u);
    ASSERT_EQ(res_.uiNum, 3u);
    EXPECT_EQ(log.count("QvRecVwdVpfProc fail"), 1u);
    ExpectVpf(res_.astVpf[0], kVpfDefault);
    // Class 2 of the second frame was stored as belt 1 before call class 3 stopped the decoding,
    // so the call score and the driver remain zero. The third entry is then decoded normally.
    EXPECT_EQ(res_.astVpf[1].iBelt, 1);
    EXPECT_EQ(res_.astVpf[1].uiCallScore, 0u);
    EXPECT_EQ(res_.astVpf[1].iDriver, 0);
    EXPECT_EQ(res_.astVpf[2].iBelt, -1);
    EXPECT_EQ(res_.astVpf[2].iCall, 1);
    EXPECT_EQ(res_.astVpf[2].iDriver, 0);
    const auto passes = vpf.passes();
    ASSERT_EQ(passes.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        // The second person is made at 610 - 20 = 590, which is not a multiple of 4, so this check
        // shows that the reported rectangle is the normalised one. The crop has to start at that
        // same column.
        EXPECT_EQ(res_.astPedRect[k].x % 4, 0);
        EXPECT_EQ(passes[k][0].luma(0, 0), f.Luma(static_cast<uint32_t>(res_.astPedRect[k].x))) << k;
    }
}

// A failing pass or scaling returns its code and writes nothing, except VPF,
// which fails only its entry.
TEST_F(VwdTest, FailuresReturnTheirCode)
{
    constexpr uint32_t kCode = 0xA0338009u;
    constexpr uint32_t kRszCode = 0xA00F8012u;
    // Each fault receives the current models, because the keys change with every Write. The number
    // in a scaling fault selects which scaling job fails, and the analyser scales in the order
    // window, MFR, VFD.
    struct Row {
        const char *name;
        std::function<void(const Models &)> fault;
        uint32_t ret;
        std::vector<const char *> messages;
    } rows[] = {
        {"window pass",
         [](const Models &m) { PLAT_TEST_ZapuFailForward(m.winKey, kCode); },
         kCode,
         {"QV_MDL_TaskSync VWD error", "QV_REC_WinDetProc WIN error", "VwdProcess"}},
        {"MFR pass",
         [](const Models &m) { PLAT_TEST_ZapuFailForward(m.mfrKey, kCode); },
         kCode,
         {"QV_MDL_TaskSync MFR error", "QV_REC_VwdMfrProc MFR error", "VwdProcess"}},
        {"VFD pass",
         [](const Models &m) { PLAT_TEST_ZapuFailForward(m.vfdKey, kCode); },
         kCode,
         {"QV_MDL_TaskSync VFD error", "QV_REC_VwdWfdProc VFD error", "VwdProcess"}},
        {"VPF pass",
         [](const Models &m) { PLAT_TEST_ZapuFailForward(m.vpfKey, kCode); },
         0,
         {"QV_MDL_TaskSync VPF error", "QvRecVwdVpfProc fail"}},
        {"window scaling",
         [](const Models &) { PLAT_TEST_RszFail(PLAT_RSZ_END, 1, kRszCode); },
         kRszCode,
         {"QV_RSZ_RoiResize error", "QV_REC_VwdCrop VWD error", "QV_REC_WinDetProc WIN error"}},
        {"MFR scaling",
         [](const Models &) { PLAT_TEST_RszFail(PLAT_RSZ_END, 2, kRszCode); },
         kRszCode,
         {"QV_RSZ_RoiResize error", "QV_REC_VwdCrop MFR error", "QV_REC_VwdMfrProc MFR error"}},
        {"VFD scaling",
         [](const Models &) { PLAT_TEST_RszFail(PLAT_RSZ_END, 3, kRszCode); },
         kRszCode,
         {"QV_RSZ_Roi2RoiResize error: 0xa00f8012", "QV_REC_VwdWfdProc VFD error"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Write(Scene({kFace}));
        QV_VWD_HANDLE *h = Create(kAll);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        // Placed after Create, so that whatever creation did does not count towards the nth
        // scaling, and before the fault, which it would otherwise erase.
        PLAT_TEST_Reset();
        row.fault(m_);
        qvtest::LogCapture log;
        EXPECT_EQ(Run(h, Input(f, kVeh, kAll)), row.ret);
        for (const char *m : row.messages)
            EXPECT_TRUE(log.has(m)) << m;
        if (row.ret != 0) {
            EXPECT_TRUE(Untouched());
        } else {
            // With VPF failing, persons and faces are complete and only the attribute record stays
            // zero.
            ExpectEntries(res_, {{kFacePersonVpf, 0.85, kFaceRect, 0.85}});
            const ST_VWD_VPF_RESULT zero = {};
            ExpectVpf(res_.astVpf[0], zero);
        }
        // Removes the injected fault so that it cannot reach the next row's Create.
        PLAT_TEST_Reset();
    }
}

// A model without the outputs a decoder reads fails with 0x8010002 (VPF: its
// entry only).
TEST_F(VwdTest, TooFewOutputs)
{
    // Each row takes away one output, the smallest shortage possible. VFD, for example, needs 12
    // anchors x 7 planes = 84 and gets 83.
    struct Row {
        const char *name;
        std::function<void(Script *)> shrink;
        uint32_t ret;
        const char *message;
    } rows[] = {
        {"window planes", [](Script *s) { s->winPlanes = 29; }, 0x8010002u, "QV_REC_WinDetProc WIN error"},
        {"MFR heads", [](Script *s) { s->mfrHeads = 9; }, 0x8010002u, "QV_REC_VwdMfrProc MFR error"},
        {"VFD planes", [](Script *s) { s->vfdPlanes = 83; }, 0x8010002u, "QV_REC_VwdWfdProc VFD error"},
        {"VPF heads", [](Script *s) { s->vpfHeads = 2; }, 0, "QvRecVwdVpfProc fail"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Script s = Scene({kFace});
        s.win = {WinEntries(WinBox(kVeh, kWin))};
        row.shrink(&s);
        for (auto &frame : s.vfd) // keep the entries inside the planes
            frame.erase(std::remove_if(frame.begin(), frame.end(),
                                       [&](const SparseEntry &e) { return e.c >= s.vfdPlanes; }),
                        frame.end());
        Write(s);
        QV_VWD_HANDLE *h = Create(kAll);
        ASSERT_NE(h, nullptr);
        rectest::ColumnFrame f(kW, kH);
        qvtest::LogCapture log;
        EXPECT_EQ(Run(h, Input(f, kVeh, kAll)), row.ret);
        EXPECT_TRUE(log.has(row.message));
        // The three errors leave the result untouched, while the VPF row still delivers one.
        EXPECT_EQ(Untouched(), row.ret != 0);
    }
}

// Breaks creation at each stage in turn and checks that memory and models return to the level
// before the call. The later part covers what creation must ignore and a memory block without an
// address.
TEST_F(VwdTest, CreateFailuresReleaseEverything)
{
    Write(Scene({kFace}));
    const std::string missing = dir_.Path("none.wk");
    using Setup = std::function<void(ST_VWD_CREATE_PARAM *, QV_VWD_HANDLE ***, const ST_VWD_CREATE_PARAM **)>;
    // A setup can null the handle slot or the parameter pointer, or change a field of the
    // parameters, which is why it receives a pointer to each of them.
    struct Row {
        std::vector<const char *> messages;
        uint32_t code; // 0: the model service's
        Setup setUp;
    } rows[] = {
        {{"ppVwd is null"}, 0x8040002u, [](auto, QV_VWD_HANDLE ***pp, auto) { *pp = nullptr; }},
        {{"pstCreateParam is null"},
         0x8040002u,
         [](auto, auto, const ST_VWD_CREATE_PARAM **pp) { *pp = nullptr; }},
        {{"pMdlHandle is null"},
         0x8040002u,
         [](ST_VWD_CREATE_PARAM *p, auto, auto) { p->pMdlHandle = nullptr; }},
        {{"please open mfr or vfd"},
         0x8040001u,
         [](ST_VWD_CREATE_PARAM *p, auto, auto) { p->mask = 1 | 2 | 32; }},
        {{"alloc cropBuf is null", "QV_REC_VwdAllocBuf error"},
         0x8040000u,
         [](auto, auto, auto) { PLAT_TEST_CmbFailNth(1, 0xA0028003u); }},
        {{"QV_MDL_CreateChn VWD error", "QV_REC_VwdCreateSche error"},
         0,
         [&](ST_VWD_CREATE_PARAM *p, auto, auto) { p->pcVwdModelPath = missing.c_str(); }},
        {{"QV_MDL_CreateChn MFR error", "QV_REC_VwdCreateSche error"},
         0,
         [&](ST_VWD_CREATE_PARAM *p, auto, auto) { p->pcMfrModelPath = missing.c_str(); }},
        {{"QV_MDL_CreateChn VFD error", "QV_REC_VwdCreateSche error"},
         0,
         [&](ST_VWD_CREATE_PARAM *p, auto, auto) { p->pcVfdModelPath = missing.c_str(); }},
        {{"QV_MDL_CreateChn VPF error", "QV_REC_VwdCreateSche error"},
         0,
         [&](ST_VWD_CREATE_PARAM *p, auto, auto) { p->pcVpfModelPath = missing.c_str(); }},
    };
    // Called before the counts are taken, so that anything the shared service holds belongs to the
    // baseline and is not mistaken for a leak.
    svc();
    const uint32_t blocks = PLAT_TEST_CmbLiveBlocks(nullptr);
    const uint32_t models = PLAT_TEST_ZapuLiveModels();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.messages[0]);
        PLAT_TEST_Reset();
        ST_VWD_CREATE_PARAM p = Param(kAll, svc(), m_);
        // A recognisable non-null value that is only compared, not used as a handle. It reveals
        // any write to the output, including a write of null.
        QV_VWD_HANDLE *out = reinterpret_cast<QV_VWD_HANDLE *>(&p);
        QV_VWD_HANDLE **pp = &out;
        const ST_VWD_CREATE_PARAM *pParam = &p;
        row.setUp(&p, &pp, &pParam);
        qvtest::LogCapture log;
        const uint32_t ret = QV_REC_VwdCreate(pp, pParam);
        if (row.code != 0)
            EXPECT_EQ(ret, row.code);
        else
            EXPECT_NE(ret, 0u);
        for (const char *m : row.messages)
            EXPECT_TRUE(log.has(m)) << m;
        EXPECT_EQ(out, reinterpret_cast<QV_VWD_HANDLE *>(&p)) << "no handle handed out";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks) << "media memory left";
        // This matters most for the later channels: when the VPF model is missing, the window, MFR
        // and VFD models may already be loaded and have to be released again.
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models) << "model left loaded";
    }
    PLAT_TEST_Reset();

    // Paths of analyses outside the mask are not read.
    ST_VWD_CREATE_PARAM p = Param(QV_VWD_MASK_VFD, svc(), m_);
    // With only VFD in the mask, neither a null MFR path nor a missing VPF file may stop the
    // creation.
    p.pcMfrModelPath = nullptr;
    p.pcVpfModelPath = missing.c_str();
    QV_VWD_HANDLE *h = nullptr;
    ASSERT_EQ(QV_REC_VwdCreate(&h, &p), 0u);
    // Destroyed directly, since this handle did not go through the fixture's Create and Release
    // does not know it.
    EXPECT_EQ(QV_REC_VwdDestory(h), 0u);

    // A block without a virtual address.
    auto bare = std::make_unique<QV_VWD_HANDLE>();
    // A zeroed handle that was not created, so the null virtual address is what the call has to
    // reject.
    memset(bare.get(), 0, sizeof *bare);
    qvtest::LogCapture log;
    EXPECT_EQ(QvRecSetMemoryAddres(bare.get(), 0x1000, nullptr), 0x8000011u);
    EXPECT_TRUE(log.has("puVirAddr is null"));
}

TEST_F(VwdTest, ArgumentChecks)
{
    Write(Scene({kFace}));
    QV_VWD_HANDLE *vwd = Create(kAll);
    ASSERT_NE(vwd, nullptr);
    rectest::ColumnFrame f(kW, kH);
    const ST_VWD_INPUT good = Input(f, kVeh, kAll);
    using Setup =
        std::function<void(QV_VWD_HANDLE **, ST_VWD_INPUT *, const ST_VWD_INPUT **, ST_VWD_RESULT **)>;
    struct Row {
        const char *message;
        uint32_t code;
        Setup setUp;
    } rows[] = {
        {"pVwd is null", 0x8040002u, [](QV_VWD_HANDLE **h, auto, auto, auto) { *h = nullptr; }},
        {"pstInput is null", 0x8040002u, [](auto, auto, const ST_VWD_INPUT **in, auto) { *in = nullptr; }},
        {"pstResult is null", 0x8040002u, [](auto, auto, auto, ST_VWD_RESULT **r) { *r = nullptr; }},
        {"pstInput yuv width 0", 0x8040001u,
         [](auto, ST_VWD_INPUT *in, auto, auto) { in->stSrcImg.iWidth = 0; }},
        {"pstInput yuv height", 0x8040001u,
         [](auto, ST_VWD_INPUT *in, auto, auto) { in->stSrcImg.iHeight = 0; }},
        {"pstInput yuv addr null", 0x8040001u,
         [](auto, ST_VWD_INPUT *in, auto, auto) { in->stSrcImg.pucImageData = nullptr; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        // All rows share one analyser, but each works on fresh copies of the handle pointer and
        // the input, so one row's damage does not reach the next.
        QV_VWD_HANDLE *h = vwd;
        ST_VWD_INPUT in = good;
        const ST_VWD_INPUT *pIn = &in;
        // The fill is repeated here because Run always passes res_ and so cannot hand over a null
        // result.
        memset(&res_, 0xA5, sizeof res_);
        ST_VWD_RESULT *pRes = &res_;
        row.setUp(&h, &in, &pIn, &pRes);
        qvtest::LogCapture log;
        EXPECT_EQ(QV_REC_VwdProcess(h, pIn, pRes), row.code);
        EXPECT_TRUE(log.has(row.message));
        EXPECT_TRUE(Untouched());
    }
    // Checked once after the loop: the counters have run since Write, so zeros show that each bad
    // call was refused before the window network.
    EXPECT_EQ(Passes(), (std::vector<uint32_t>{0, 0, 0, 0}));
    qvtest::LogCapture log;
    EXPECT_EQ(QV_REC_VwdDestory(nullptr), 0x8040002u);
    EXPECT_TRUE(log.has("pVwd is null"));
}

} // namespace
