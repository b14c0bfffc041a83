// Plate and vehicle-type keys into the fusion input, the fusion call and the
// code conversions, on scripted plate and vehicle-type recognisers and a
// hand-built channel with a Rec context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "plat_test.h"
#include "qv_ipc_vehicle.h"
#include "rec_fixture.h"
#include "vtr_models.h"

using qvtest::LogCapture;
using rectest::GridBox;
using rectest::PlateRead;

// The comparison and the printer below stand outside the unnamed namespace because gtest finds
// them by argument-dependent lookup, which searches the namespace of ST_IVS_RECT. Moved inside,
// they would not be found from gtest's templates.
bool operator==(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
std::ostream &operator<<(std::ostream &o, const ST_IVS_RECT &r)
{
    return o << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

namespace
{

constexpr int32_t kW = 1280;
constexpr int32_t kH = 720;
constexpr ST_IVS_RECT kVeh = {200, 100, 400, 400};
constexpr ST_IVS_RECT kOnes = {1, 1, 1, 1};

// ---- plate reader script (video reader: cut 0.3 of the height, then the region) ----

constexpr uint32_t kGrid = 27;
constexpr uint32_t kChannels = QV_REC_LPD_ANCHORS * QV_REC_LPD_PLANES;
const rectest::Anchor kAnchor = {0.54, 0.21};

// The source region the reader scaled into its detector input.
struct View {
    double rx, ry, rw, rh;
    // The longer side is scaled to 432 and the shorter one keeps the aspect ratio, rounded down to
    // a multiple of 16. For a region of 400 by 280 the width is 432, and the height is 280 * 432 /
    // 400 = 302.4, cut to 288. A square region gets 432 both ways.
    double resizeW() const
    {
        return rw >= rh ? 432.0 : std::floor(rw * 432.0 / rh / 16.0) * 16.0;
    }
    double resizeH() const
    {
        return rh > rw ? 432.0 : std::floor(rh * 432.0 / rw / 16.0) * 16.0;
    }
};
// kVeh starts at y 100 and is 400 high. Cutting 0.3 of the height takes 120 off the top, which
// leaves y 220 and height 280.
const View kVehView = {200, 220, 400, 280}; // kVeh

// The detector box that reads as the plate (x, y, w, h) when the reader scaled view v.
GridBox BoxFor(const View &v, double x, double y, double w, double h)
{
    // The plate is first expressed as fractions of the region. In kVehView a plate at x 300.5 with
    // width 100.5 has fx = 100.5 / 400 = 0.25125 and the same fw.
    const double fx = (x - v.rx) / v.rw;
    const double fy = (y - v.ry) / v.rh;
    const double fw = w / v.rw;
    const double fh = h / v.rh;
    // The scaled region fills just a part of the 432 square, so the fractions shrink by that part.
    // For kVehView sx is 1 and sy is 288 / 432, or two thirds.
    const double sx = v.resizeW() / 432.0;
    const double sy = v.resizeH() / 432.0;
    // The detector works with box centres, hence the half width and height. The sizes are divided
    // by 1.36 and 1.4 to undo the enlargement the reader applies to a detected box; without this
    // the plate would come out too large.
    return GridBox{(fx + fw / 2) * sx, (fy + fh / 2) * sy, fw * sx / 1.36, fh * sy / 1.4, 0.955, 0};
}

// A reading with every character at raw confidence `raw`.
PlateRead Read(int32_t raw, bool eight = false, uint8_t state = 0, uint8_t aux = 0)
{
    PlateRead r;
    r.idx = {0, 0, 1, 2, 3, 4, 5, 6};
    // Raw scores are in units of 1/4096, so 2868 gives 0.7002 and 2867 gives 0.69995. The tests
    // use this pair to sit on both sides of 0.70.
    const double c = raw / 4096.0;
    r.conf = {c, c, c, c, c, c, c, c};
    r.eight = eight;
    r.state = state;
    r.aux = aux;
    r.auxConf = aux != 0 ? 0.9 : 0.0;
    return r;
}

// ---- vehicle-type scripts: the crop tagged t gets the scores of row t ----

// Smallest raw score that reads as pct x 100 truncated.
int32_t Raw(int32_t pct)
{
    // Rounds up, so that a reader that truncates gets the wanted percent back. For 90 the result
    // is 3687, which is 90.01 percent; 3686 would read as 89.
    return (pct * 4096 + 99) / 100;
}

// Gives a score list in which one index wins. The list ends at that index, which has to lie inside
// the width of the output it is used for: kWide gives 4200 to the brand output and 122 to the type
// output, enough for brand 4128 and type 121.
std::vector<int32_t> Hot(int32_t index, int32_t raw)
{
    std::vector<int32_t> v(static_cast<size_t>(index) + 1, 0);
    v[static_cast<size_t>(index)] = raw;
    return v;
}

// Type model outputs wide enough for the brand and type indexes of the tests.
const std::vector<uint32_t> kWide = {4200, 5, 5, 122, 16, 3, 2, 3, 4};

// One scripted answer of the type model. The defaults of 50 percent for brand and type stay below
// the confidence limits of the brand rules, so a row has to name only what it tests.
struct Veh {
    int32_t brand = 0;
    int32_t brandPct = 50;
    int32_t type = 0;
    int32_t typePct = 50;
    int32_t colour = 0;
    int32_t htPct = 0; // view 1 (class 0) confidence
};

struct Heads {
    int32_t k1 = 0; // confidence of the head giving kind 1; 0: not set
    int32_t k2 = 0;
    int32_t k3 = 0;
    int32_t k4 = 0;
    int32_t vehIdx = 0; // the vehicle head
    int32_t vehPct = 0;
};

vtrtest::Scores VehScores(const Veh &v)
{
    // The colour score is a fixed raw 5000 and is not a percentage: it comes out of the conversion
    // unscaled, as 5000.0f in fMainColorConf. Outputs 6 and 7 are the same for each row, while
    // output 8 carries the confidence that the vehicle flag is rated by.
    return vtrtest::Set({{0, Hot(v.brand, Raw(v.brandPct))},
                         {3, Hot(v.type, Raw(v.typePct))},
                         {4, Hot(v.colour, 5000)},
                         {6, Hot(1, Raw(60))},
                         {7, Hot(2, Raw(70))},
                         {8, Hot(0, Raw(v.htPct))}});
}

std::vector<int32_t> Flag(int32_t pct)
{
    // An empty list means that the head is not scripted, which differs from a head that answers
    // class 1 with a low score.
    return pct > 0 ? Hot(1, Raw(pct)) : std::vector<int32_t>{};
}

// Second-model heads: 0 kind 1, 1 kind 2 (read only when head 2 says 1), 2
// kind 3, 4 kind 4, 5 the vehicle head.
vtrtest::Scores HeadScores(const Heads &h)
{
    std::vector<int32_t> head2 = Flag(h.k3);
    // Kind 2 needs head 2 to answer 1, but that answer would also offer kind 3. A raw score of 1
    // satisfies the condition and reads as 0 percent, so kind 3 cannot win by it. When a row sets
    // k3 as well, its own score is kept.
    if (h.k3 == 0 && h.k2 > 0)
        head2 = Hot(1, 1);
    return vtrtest::Set(
        {{0, Flag(h.k1)}, {1, Flag(h.k2)}, {2, head2}, {4, Flag(h.k4)}, {5, Hot(h.vehIdx, Raw(h.vehPct))}});
}

// ---- channel, objects and nodes ----

struct RecCtx {
    QV_REC_HANDLE stHead;
    uint32_t auiOwn[4];
};

struct Chn : ipctest::Channel {
    std::unique_ptr<RecCtx> rec{new RecCtx()};
    std::unique_ptr<ST_VHD_INFO> info{new ST_VHD_INFO()};
    explicit Chn(uint32_t type = 1, uint32_t model = 0) : ipctest::Channel(type, model)
    {
        c.pRecHandle = &rec->stHead;
        // The enable flags are held twice, in the channel and in the Rec context's common part.
        // Both start with the same value, and flags() below changes them together so that no test
        // runs with the two out of step.
        c.enableFlag = 0xF07;
        com().enChannelType = type;
        com().ModelType = model;
        com().enableFlag = 0xF07;
        // The source size matches the frame that Frame() builds, so key rectangles are clipped
        // against the real picture edges.
        com().iSrcWidth = kW;
        com().iSrcHeight = kH;
        com().pstVhdInfo = info.get();
        QV_IPC_SetObjInfoDefault(h());
    }
    QV_REC_HANDLE *h()
    {
        return &rec->stHead;
    }
    ST_IPC_REC_COMMON &com()
    {
        return rec->stHead.stCom;
    }
    void flags(uint32_t f)
    {
        c.enableFlag = f;
        com().enableFlag = f;
    }
    ST_REC_OBJ *obj(int32_t id)
    {
        // The lookup has to supply an entry for an id that no object has yet, which is what the
        // non-null check expects. The id is then written here, so that the module's own lookups by
        // track id find the object.
        ST_REC_OBJ *o = QV_IPC_RecFindObj(h(), id, 1);
        EXPECT_NE(o, nullptr);
        o->ID = id;
        return o;
    }
};

struct Node {
    std::unique_ptr<ST_MOT2REC> p{new ST_MOT2REC()};
    // A shorthand into the heap node. It must stay declared after p, since members are initialised
    // in the order of their declaration.
    ST_MOT2REC &n = *p;
    explicit Node(uint32_t frame = 40)
    {
        n.uiFrameIndex = frame;
    }
    // Appends a track and returns it by reference, so a test can set further fields such as
    // iDirection or bStatic. The index is not checked against the size of the list, so keep the
    // number of calls within it.
    ST_JFR_TRACK &add(uint32_t id, uint32_t type, uint32_t lprKey, uint32_t end)
    {
        ST_JFR_TRACK &t = n.satTrackingList[n.uiTrackNum++];
        t.iTrackID = id;
        t.enTrackType = type;
        t.bLprKey = lprKey;
        t.bEnd = end;
        return t;
    }
};

std::unique_ptr<ST_FUSE_INPUT> NewFuse()
{
    // The empty parentheses zero the whole structure. The tests depend on it: counts start at 0,
    // and fields that the converters leave alone compare equal to 0.
    return std::unique_ptr<ST_FUSE_INPUT>(new ST_FUSE_INPUT());
}

// Adds scripted plate readers, a fusion handle and a shared frame to the type recogniser's
// fixture. Tests use Reader() and Types() to script the models, Obj() to prepare an object, and
// then run the key and fusion functions on a Chn and a Node.
class KeyTest : public vtrtest::VtrTest
{
  protected:
    void Release() override
    {
        // The handles made by this class are released before the base class does its own part,
        // because the readers were created with the base's svc(). The list is emptied and the
        // pointer nulled so that a repeated call finds nothing left to release.
        for (QV_LPR_HANDLE *r : readers_)
            EXPECT_EQ(QV_REC_LprDestory(r), 0u);
        readers_.clear();
        if (fuse_ != nullptr)
            QV_Fuse_Release(fuse_);
        fuse_ = nullptr;
        frame_.reset();
        VtrTest::Release();
    }

    // A video plate reader whose detector gives `boxes` on every pass and
    // whose reader gives `reads` in turn.
    QV_LPR_HANDLE *Reader(const std::vector<GridBox> &boxes, const std::vector<PlateRead> &reads,
                          const std::string &prefix = "")
    {
        // The entries of the boxes are merged into one output frame, so a single detector pass
        // reports them together.
        std::vector<hwk::SparseEntry> f;
        for (const GridBox &b : boxes) {
            const auto e = rectest::BoxEntries(b, kGrid, kGrid, kAnchor);
            f.insert(f.end(), e.begin(), e.end());
        }
        // Writing the detector model also stores its key in lpdKey_, which a test needs to make a
        // pass fail. A second reader in the same test overwrites the key, so it belongs to the
        // reader made last.
        const std::string lpd =
            dir_.Write(rectest::DetectorModel(QV_LPD_IN_W, QV_LPD_IN_H, kGrid, kGrid, kChannels, {f}),
                       prefix + "mqe.wk", &lpdKey_);
        // The readings are played back in order, one for each plate read. A test that adds or
        // skips a read shifts the readings of the steps after it.
        std::vector<std::vector<rectest::VecHit>> hits;
        for (const PlateRead &r : reads)
            hits.push_back(rectest::PlateHits(r));
        const std::string lpr =
            dir_.Write(rectest::VectorModel(QV_LPR_IN_W, QV_LPR_IN_H, rectest::PlateNodeWidths(), hits),
                       prefix + "mqs.wk");
        const std::string lpk = dir_.Path(prefix + "mqm.wk");
        const ST_LPR_CREATE_PARAM p = {0, 0, svc(), lpr.c_str(), lpd.c_str(), lpk.c_str()};
        QV_LPR_HANDLE *r = nullptr;
        EXPECT_EQ(QV_REC_LprCreate(&r, &p, 0), 0u);
        if (r != nullptr)
            readers_.push_back(r);
        return r;
    }

    // A type recogniser (with the second model when heads are given).
    QV_VTR_HANDLE *Types(const std::vector<Veh> &rows, const std::vector<Heads> &heads = {})
    {
        // Row 0 stays empty, so the first scripted vehicle is row 1. This is why the tests tag
        // their crops from 1 up, with i + 1 for row i.
        std::vector<vtrtest::Scores> vtr(1);
        for (const Veh &v : rows)
            vtr.push_back(VehScores(v));
        std::vector<vtrtest::Scores> svr(1);
        for (const Heads &h : heads)
            svr.push_back(HeadScores(h));
        Write(vtr, svr, "", kWide, vtrtest::kSvrWidths);
        // The second model is switched on only when heads are scripted. Without it the special
        // kind has to come from the brand and type rules alone.
        return Create(heads.empty() ? QV_VTR_MASK_VTR : QV_VTR_MASK_VTR | QV_VTR_MASK_SVR);
    }

    const ST_DL_IMAGE &Frame()
    {
        // The frame is built on first use and then shared, so the objects of one test point at the
        // same pixels. Release() drops it.
        if (!frame_) {
            frame_.reset(new rectest::ColumnFrame(kW, kH));
            img_ = frame_->image();
        }
        return img_;
    }

    // An object with a key image and rectangle and the crops of the given tags.
    ST_REC_OBJ *Obj(Chn &ch, int32_t id, const std::vector<uint32_t> &tags = {}, ST_IVS_RECT key = kVeh)
    {
        ST_REC_OBJ *o = ch.obj(id);
        o->stKeyYuv = Frame();
        o->stKeyRect = key;
        // This confidence can be followed through the tests: it becomes fDetConf of the plate
        // entry, and later fConf of the object when the key turns into the snapshot.
        o->fSnapConf = 0.8f;
        o->iCropNum = static_cast<uint32_t>(tags.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            // A crop is made the first time its tag is asked for and stays in crops_, because the
            // object receives an image record from it and not the crop itself. With no tags the
            // object has no crops, which makes the type recogniser report an error.
            std::unique_ptr<vtrtest::Crop> &c = crops_[tags[i]];
            if (!c)
                c.reset(new vtrtest::Crop(tags[i]));
            o->astCropSlot[i].stImg = c->image();
        }
        return o;
    }

    std::vector<QV_LPR_HANDLE *> readers_;
    QV_FUSE_HANDLE *fuse_ = nullptr;
    uint32_t lpdKey_ = 0;
    std::unique_ptr<rectest::ColumnFrame> frame_;
    ST_DL_IMAGE img_ = {};
};

bool AllZero(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0)
            return false;
    }
    return true;
}

// ---- plate reading ----

TEST_F(KeyTest, PlateKeepRules)
{
    // Readings are kept from 0.70 up when no auxiliary class was found. On channel type 1, and on
    // types 7 and 15 with model 5, a rejected reading loses its average and character confidences.
    // With other models on types 7 and 15 a low reading keeps its values, and one with an
    // auxiliary class gets the fixed average 0.6, whether it read 0.90 or 0.50.
    struct Row {
        const char *name;
        uint32_t type;
        uint32_t model;
        int32_t raw;
        uint8_t state;
        uint8_t aux;
        uint32_t keep;
        float avg;    // -1: the reading's own
        bool cleared; // character confidences cleared
        uint32_t auxIndex;
    };
    const float own69 = 2827 / 4096.0f; // 69.02
    const float own70 = 2868 / 4096.0f; // 70.02
    const Row rows[] = {
        {"ISS 0.69 cleared", 1, 0, 2827, 0, 0, 0, 0.0f, true, 0},
        {"ISS 0.70 kept", 1, 0, 2868, 0, 0, 1, own70, false, 0},
        {"ISS just below 0.70 cleared", 1, 0, 2867, 0, 0, 0, 0.0f, true, 0},
        {"ISS aux class cleared", 1, 0, 3700, 1, 1, 0, 0.0f, true, 1},
        {"ITS 7, model 5: 0.69 cleared", 7, 5, 2827, 0, 0, 0, 0.0f, true, 0},
        {"ITS 15, model 5: 0.70 kept", 15, 5, 2868, 0, 0, 1, own70, false, 0},
        {"ITS 15, model 5: aux class cleared", 15, 5, 3700, 2, 1, 0, 0.0f, true, 1},
        {"ITS 7, model 0: 0.69 not kept, not cleared", 7, 0, 2827, 0, 0, 0, own69, false, 0},
        {"ITS 15, model 0: 0.70 kept", 15, 0, 2868, 0, 0, 1, own70, false, 0},
        {"ITS 7, model 0: aux class above 69 gets 0.6", 7, 0, 3700, 1, 1, 0, 0.6f, false, 0},
        {"ITS 15, model 3: aux class below 69 gets 0.6", 15, 3, 2048, 2, 1, 0, 0.6f, false, 0},
    };
    // A single reader serves the whole table, so the readings are queued in row order and each
    // pass of the loop below uses up exactly one.
    std::vector<PlateRead> reads;
    for (const Row &r : rows)
        reads.push_back(Read(r.raw, false, r.state, r.aux));
    Chn ch;
    ch.com().pLprHandle = Reader({BoxFor(kVehView, 300.5, 420.5, 100.5, 32.5)}, reads);
    ST_REC_OBJ *o = Obj(ch, 5);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ch.com().enChannelType = r.type;
        ch.com().ModelType = r.model;
        ST_LPR_RESULT res[QV_IPC_LPR_SLOT_NUM];
        // The result slots and the count are filled with junk first. This proves that the call
        // writes the count and clears the text of the slots it does not use.
        memset(res, 0xA5, sizeof res);
        uint32_t n = 99;
        ASSERT_EQ(QV_IPC_LprProcess(ch.h(), &o->stKeyYuv, o, res, &n, 0, 0), 0u);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(res[0].uiID, 5u);
        EXPECT_EQ(res[0].bKeep, r.keep);
        EXPECT_FLOAT_EQ(res[0].avgConf, r.avg);
        EXPECT_EQ(AllZero(res[0].charConf, sizeof res[0].charConf), r.cleared);
        EXPECT_EQ(res[0].auxIndex, r.auxIndex);
        for (uint32_t s = 1; s < QV_IPC_LPR_SLOT_NUM; ++s)
            EXPECT_TRUE(AllZero(res[s].lprUtf8, sizeof res[s].lprUtf8)) << s;
    }
}

// ITS picture channels search 1.2 times the key height, cut at the image's
// bottom; the reader's plate rectangle shows the region it was given.
TEST_F(KeyTest, ItsPictureSearchHeight)
{
    // The searched height is 1.2 times 400, or 480. For type 7 the cut of 0.3 takes 144 off, which
    // leaves y 244 and height 336. For type 15 the key starts at 280, so 480 would end at 760,
    // below the picture's 720; the height is limited to 440, the cut is 132, and the region is y
    // 412 with height 308.
    struct Row {
        const char *name;
        uint32_t type;
        ST_IVS_RECT key;
        View view; // region after the reader's cut of the searched rectangle
        double plateY;
    };
    const Row rows[] = {
        {"video channel: the key rectangle", 1, kVeh, kVehView, 420.5},
        {"type 7: height 480", 7, kVeh, {200, 244, 400, 336}, 420.5},
        {"type 15: cut at the bottom, height 440", 15, {200, 280, 400, 400}, {200, 412, 400, 308}, 600.5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Chn ch(r.type, 0);
        // Each row needs its own detector script, as the box depends on the region. The channel
        // type in the file names keeps the models of the rows apart.
        ch.com().pLprHandle =
            Reader({BoxFor(r.view, 300.5, r.plateY, 100.5, 32.5)}, {Read(3700)}, std::to_string(r.type));
        ST_REC_OBJ *o = Obj(ch, 6, {}, r.key);
        ST_LPR_RESULT res[QV_IPC_LPR_SLOT_NUM];
        uint32_t n = 0;
        ASSERT_EQ(QV_IPC_LprProcess(ch.h(), &o->stKeyYuv, o, res, &n, 1, 0), 0u);
        ASSERT_EQ(n, 1u);
        // The plate was placed at half pixels, so small rounding errors do not move the truncated
        // result off 300, 100 and 32. A reader that was given another region would map the same
        // detector box to another rectangle.
        EXPECT_EQ(res[0].stPlateRect, (ST_IVS_RECT{300, static_cast<int16_t>(r.plateY), 100, 32}));
        // The enlarged search area must not leak into the object, whose key rectangle is used
        // again for the snapshot.
        EXPECT_EQ(o->stKeyRect, r.key);
    }
}

// ---- the plate key of a node ----

TEST_F(KeyTest, PlateKeysOfANode)
{
    LogCapture log;
    Chn ch;
    ch.com().pLprHandle = Reader({BoxFor(kVehView, 300.5, 420.5, 100.5, 32.5)}, {Read(3700)});
    ST_REC_OBJ *o = Obj(ch, 11);
    o->eClsType = 3;
    Node node;
    node.add(11, 3, 1, 0);
    node.add(12, QV_DET_CLASS_PERSON, 1, 0);
    node.add(13, QV_DET_CLASS_NONMOTOR, 1, 0); // DetMoto off
    node.add(14, 2, 1, 0);                     // no object
    auto fuse = NewFuse();
    QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());

    // Four tracks ask for a plate key and one is read. The person is passed over, the non-motor
    // track is passed over while DetMoto is off, and track 14 has no object.
    ASSERT_EQ(fuse->iLprNum, 1);
    const ST_LPR_RESULT &l = fuse->astLpr[0];
    EXPECT_EQ(l.uiID, 11u);
    EXPECT_EQ(l.bKeep, 1u);
    ASSERT_EQ(fuse->stTgt.iNum, 1);
    EXPECT_EQ(fuse->iLprTrackNum, 1);
    const ST_FUSE_VEHICLE &v = fuse->stTgt.astVeh[0];
    EXPECT_EQ(v.stVehRect, kVeh);
    EXPECT_FLOAT_EQ(v.fDetConf, 0.8f);
    EXPECT_EQ(v.uiLprDetConf, static_cast<uint32_t>(l.iDetConf));
    EXPECT_FLOAT_EQ(v.fLprConf, l.avgConf);
    EXPECT_EQ(v.ullID, 11u);
    EXPECT_EQ(v.bLprKey, 1);
    // The plate entry of this live track carries -1 for the key totals. The total follows with the
    // entry added when the track ends: in the second part the placeholder has iLprKeyNum 2.
    EXPECT_EQ(v.iLprKeyNum, -1);
    EXPECT_EQ(v.bVehKey, 0);
    EXPECT_EQ(v.iVtrKeyNum, -1);
    EXPECT_EQ(v.iWordA, 3);
    EXPECT_EQ(v.iWordE, 3);
    EXPECT_EQ(v.iVehType, -1);
    EXPECT_EQ(v.bFinish, 0);
    EXPECT_EQ(o->uiLprKeyNum, 1u);
    // Tracks 12 and 13 have no object either. One logged lookup, the one for track 14, shows that
    // they are sorted out by class before any lookup.
    EXPECT_EQ(LogCapture::count("QV_IPC_RecFindObj ID:"), 1u);
    EXPECT_TRUE(LogCapture::has("Ch_Type:1,C:0 QV_IPC_RecFindObj ID:14 error"));
    EXPECT_TRUE(LogCapture::has("Ch_Type:1,C:0,F:40,LprKey--ID=11 Rect(200,100,400,400)"));

    // A failed read still counts as a plate key and gives a plate entry without plate.
    PLAT_TEST_ZapuFailForward(lpdKey_, 0x8010003u);
    Node again(41);
    again.add(11, 3, 1, 1);
    auto fuse2 = NewFuse();
    ch.flags(0xF05); // no type recogniser: the ended track adds a placeholder
    QV_IPC_VehKeyProc(&ch.c, &again.n, fuse2.get());
    EXPECT_TRUE(LogCapture::has("Ch_Type:1,C:0,F:41,QV_IPC_LprProcess error"));
    EXPECT_EQ(o->uiLprKeyNum, 2u);
    EXPECT_EQ(fuse2->iLprNum, 0);
    // The first entry is the plate entry of the failed read and the second is the placeholder for
    // the missing type result. The fusion therefore still learns that the track has ended.
    ASSERT_EQ(fuse2->stTgt.iNum, 2);
    EXPECT_EQ(fuse2->stTgt.astVeh[0].bLprKey, 1);
    EXPECT_FLOAT_EQ(fuse2->stTgt.astVeh[0].fLprConf, 0.0f);
    EXPECT_EQ(fuse2->stTgt.astVeh[0].bFinish, 1);
    EXPECT_EQ(fuse2->stTgt.astVeh[1].iLprKeyNum, 2);
}

TEST(FuseConvLpr, FullListsDropReadingsAndEntries)
{
    struct Row {
        const char *name;
        int32_t lpr;    // readings already in the input
        int32_t veh;    // vehicle entries already in the input
        uint32_t valid; // readings given, all valid
        int32_t wantLpr;
        int32_t wantVeh;
        bool warn100;
        bool warn200;
    };
    // A reading that finds its list full also ends the conversion before the vehicle entry is
    // added, which is why iNum stays 0 in those rows. The reverse does not hold: with 200 vehicle
    // entries the reading is still stored and just the entry is dropped. With no reading to store,
    // a full reading list does not matter.
    const Row rows[] = {
        {"room for both", 0, 0, 2, 2, 1, false, false},
        {"101st reading dropped, list of vehicles has room", 100, 0, 1, 100, 0, true, false},
        {"100th taken, 101st dropped", 99, 0, 2, 100, 0, true, false},
        {"100th reading fits", 99, 0, 1, 100, 1, false, false},
        {"201st vehicle entry dropped", 0, 200, 1, 1, 200, false, true},
        {"200th vehicle entry fits", 0, 199, 2, 2, 200, false, false},
        {"no readings: plate entry alone", 100, 0, 0, 100, 1, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        auto fuse = NewFuse();
        fuse->iLprNum = r.lpr;
        fuse->stTgt.iNum = r.veh;
        ST_REC_OBJ obj = {};
        obj.ID = 9;
        ST_LPR_RESULT lpr[3] = {};
        for (uint32_t i = 0; i < r.valid; ++i) {
            lpr[i].bValid = 1;
            // These values must not survive: the checks below want both index fields at 0 and the
            // id replaced by the object's 9.
            lpr[i].plateIndex2 = 5;
            lpr[i].plateIndex2Conf = 0.5f;
            lpr[i].uiID = 77;
        }
        // An invalid reading after the valid ones is never taken.
        QV_IPC_FuseConvLpr(fuse.get(), lpr, r.valid + 1, &obj, 1);
        EXPECT_EQ(fuse->iLprNum, r.wantLpr);
        EXPECT_EQ(fuse->stTgt.iNum, r.wantVeh);
        // Both warnings speak of stTgt.iNum, so the limit at the end tells them apart: 100 for the
        // readings, 200 for the vehicle entries.
        EXPECT_EQ(LogCapture::has("stFuseImg.stTgt.iNum >= Max NUM:100"), r.warn100);
        EXPECT_EQ(LogCapture::has("stTgt.iNum >= Max NUM:200"), r.warn200);
        for (int32_t i = r.lpr; i < fuse->iLprNum; ++i) {
            EXPECT_EQ(fuse->astLpr[i].uiID, 9u);
            EXPECT_EQ(fuse->astLpr[i].plateIndex2, 0u);
            EXPECT_EQ(fuse->astLpr[i].plateIndex2Conf, 0.0f);
        }
    }
}

// ---- the vehicle-type key ----

TEST_F(KeyTest, EndedTrackGivesPlateAndTypeEntries)
{
    LogCapture log;
    Chn ch(1, 4);
    ch.com().pLprHandle = Reader({BoxFor(kVehView, 300.5, 420.5, 100.5, 32.5)}, {Read(3700, true)});
    // Two crops give two type results for one track. Together with the plate entry that makes
    // three entries, in the order plate, first crop, second crop.
    ch.com().pVtrHandle = Types({{1831, 90, 13, 75, 9, 95}, {5, 40, 6, 60, 3, 0}});
    ST_REC_OBJ *o = Obj(ch, 21, {1, 2});
    o->eClsType = 2;
    Node node;
    ST_JFR_TRACK &t = node.add(21, 2, 1, 1);
    t.iDirection = 3;
    t.bStatic = 1;
    auto fuse = NewFuse();
    QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());

    EXPECT_TRUE(LogCapture::has("Ch_Type:1,C:0,F:40,VtrKey--ID=21"));
    EXPECT_EQ(ch.com().ModelType, 4u);
    EXPECT_EQ(o->uiDirection, 3u);
    EXPECT_EQ(o->bStaticVeh, 1u);
    EXPECT_EQ(o->iCropNum, 2u);
    EXPECT_EQ(o->bVehFlag, 1u); // the first result's last confidence is 0.95
    EXPECT_EQ(o->auiThreeType[1], 2u);
    EXPECT_EQ(o->auiVehOrNo[0], 1u);
    ASSERT_EQ(fuse->stTgt.iNum, 3);
    EXPECT_EQ(fuse->stTgt.astVeh[0].bLprKey, 1);
    const ST_FUSE_VEHICLE &a = fuse->stTgt.astVeh[1];
    EXPECT_EQ(a.stVehRect, kOnes);
    EXPECT_EQ(a.ullID, 21u);
    EXPECT_EQ(a.bLprKey, 0);
    // The type entries carry the totals of the track: one plate key and two type results.
    EXPECT_EQ(a.iLprKeyNum, 1);
    EXPECT_EQ(a.bVehKey, 1);
    EXPECT_EQ(a.iVtrKeyNum, 2);
    EXPECT_EQ(a.iDirection, 3);
    EXPECT_EQ(a.uiMainColor, 14u);
    EXPECT_FLOAT_EQ(a.fMainColorConf, 5000.0f);
    EXPECT_FLOAT_EQ(a.fMainColorConfCopy, 5000.0f);
    EXPECT_EQ(a.uiViceColor, 9u);
    EXPECT_EQ(a.iWordA, 2);
    EXPECT_EQ(a.iWordB, 0);
    // The model answered 1831, and the 8-character plate turns it into 3386. The plate of the
    // track therefore has to be read before its type results are converted. Brand 5 of the second
    // crop has no such rule and stays 5.
    EXPECT_EQ(a.iVehType, 3386); // 8-character plate
    EXPECT_EQ(a.uiVehTypeConf, 90u);
    EXPECT_EQ(a.iWordE, 2);
    EXPECT_EQ(a.iWordF, 75);
    EXPECT_EQ(a.iWordG, 1);
    EXPECT_EQ(a.iWordC, 0); // no head above 60
    EXPECT_EQ(a.iWordD, 60);
    EXPECT_EQ(a.bFinish, 1);
    const ST_FUSE_VEHICLE &b = fuse->stTgt.astVeh[2];
    EXPECT_EQ(b.iVehType, 5);
    EXPECT_EQ(b.iWordA, 7);
    EXPECT_EQ(b.uiMainColor, 2u);
    EXPECT_EQ(b.uiVehTypeConf, 40u);
    EXPECT_EQ(b.iWordD, 0); // the heads go into the first entry only
}

TEST_F(KeyTest, TypeAndColourCodesInVideo)
{
    struct Row {
        int32_t type;
        int32_t colour;
        uint32_t track;
        int32_t wantType;
        uint32_t wantColour;
    };
    // The codes depend on the recognised type and not on the class of the track, except in the
    // last row. There the model says 3, but the non-motor track makes it type 120, which becomes
    // code 11.
    const Row rows[] = {
        {6, 9, 1, 7, 14},
        {120, 0, 1, 11, 9},
        {26, 13, 2, 0, 13},
        {17, 1, 3, 7, 7},
        {18, 2, 4, 0, 8},
        {121, 4, 5, 0, 6},
        {12, 5, 1, 1, 11},
        {4, 6, 2, 5, 4},
        {16, 10, 3, 6, 1},
        {11, 12, 4, 6, 12},
        {3, 7, QV_DET_CLASS_NONMOTOR, 11, 10}, // motorbike target with DetMoto: type 120
    };
    std::vector<Veh> vehs;
    for (const Row &r : rows)
        vehs.push_back({100, 50, r.type, 50, r.colour, 0});
    Chn ch;
    // Without this the non-motor track would be passed over and the entry count below would be one
    // short.
    ch.c.stAlgCfg.DetMoto = 1;
    ch.com().pVtrHandle = Types(vehs);
    Node node;
    for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        Obj(ch, static_cast<int32_t>(100 + i), {i + 1});
        // These tracks have ended and ask for no plate key, so each adds exactly one entry and
        // entry i belongs to row i.
        node.add(100 + i, rows[i].track, 0, 1);
    }
    auto fuse = NewFuse();
    QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
    ASSERT_EQ(fuse->stTgt.iNum, static_cast<int32_t>(sizeof rows / sizeof rows[0]));
    for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].type);
        EXPECT_EQ(fuse->stTgt.astVeh[i].iWordA, rows[i].wantType);
        EXPECT_EQ(fuse->stTgt.astVeh[i].iWordE, rows[i].wantType);
        EXPECT_EQ(fuse->stTgt.astVeh[i].uiMainColor, rows[i].wantColour);
    }
}

TEST_F(KeyTest, BrandAndSpecialKindsInVideo)
{
    struct Row {
        const char *name;
        Veh veh;
        Heads heads;
        int32_t brand;
        int32_t kind;
        // The confidence tells two cases of kind 0 apart: 60 means that the heads were searched
        // and none beat the starting value of 60, while 0 means that they were not searched.
        int32_t conf;
    };
    const Heads kind1 = {95, 0, 0, 0, 0, 0};
    const Heads kind3 = {0, 0, 99, 0, 0, 0};
    // The type and brand rules come first and the heads are asked only if these leave the matter
    // open. A head must be strictly above the best so far, in the order 1, 3, 2, so the first of
    // two equal heads wins. Brand 4128 at 80 is scripted as raw 3277, or 80.005 percent, yet still
    // counts as not above 80: the truncated percent is compared.
    const Row rows[] = {
        {"type 8, brand 3452: 4102, no kind, heads skipped", {3452, 90, 8}, kind1, 4102, 0, 0},
        {"type 2, brand 3452: kind 1, heads skipped", {3452, 90, 2}, kind3, 3452, 1, 90},
        {"brand 3453: kind 1", {3453, 70, 3}, {}, 3453, 1, 70},
        {"type 15: brand 3852", {100, 50, 15}, {}, 3852, 0, 60},
        {"brand 4128 above 80: kind 6", {4128, 85, 2}, kind3, 4128, 6, 85},
        {"brand 4128 at 80: heads", {4128, 80, 2}, kind3, 4128, 3, 99},
        {"brand 1572 above 80: kind 5", {1572, 81, 2}, {}, 1572, 5, 81},
        {"type 10, brand 1572: no kind", {1572, 95, 10}, kind1, 1572, 0, 0},
        {"heads: kind 2 above kinds 1 and 3", {7, 50, 2}, {70, 90, 65, 0, 0, 0}, 7, 2, 90},
        {"heads: an equal later head does not replace", {7, 50, 2}, {80, 0, 80, 0, 0, 0}, 7, 1, 80},
        {"heads: kind 3 comes before kind 2", {7, 50, 2}, {0, 90, 90, 0, 0, 0}, 7, 3, 90},
        {"heads: kind 4 is not read in video", {7, 50, 2}, {0, 0, 0, 99, 0, 0}, 7, 0, 60},
        {"heads: none above 60", {7, 50, 2}, {60, 0, 0, 0, 0, 0}, 7, 0, 60},
    };
    std::vector<Veh> vehs;
    std::vector<Heads> heads;
    for (const Row &r : rows) {
        vehs.push_back(r.veh);
        heads.push_back(r.heads);
    }
    Chn ch;
    ch.com().pVtrHandle = Types(vehs, heads);
    Node node;
    for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        Obj(ch, static_cast<int32_t>(200 + i), {i + 1});
        node.add(200 + i, 1, 0, 1);
    }
    auto fuse = NewFuse();
    QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
    ASSERT_EQ(fuse->stTgt.iNum, static_cast<int32_t>(sizeof rows / sizeof rows[0]));
    for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].name);
        const ST_FUSE_VEHICLE &v = fuse->stTgt.astVeh[i];
        EXPECT_EQ(v.iVehType, rows[i].brand);
        // The confidence stays that of the model's own brand answer, even where the brand was
        // replaced by 3852 or 4102.
        EXPECT_EQ(v.uiVehTypeConf, static_cast<uint32_t>(rows[i].veh.brandPct));
        EXPECT_EQ(v.iWordC, rows[i].kind);
        EXPECT_EQ(v.iWordD, rows[i].conf);
    }
}

TEST_F(KeyTest, PlaceholderEntries)
{
    struct Row {
        const char *name;
        uint32_t flags;
        bool fail;
        uint32_t crops;
        const char *err;
    };
    // A result can be missing in three ways: the type bit 0x2 is off, the forward pass fails, or
    // there is nothing to run on. They must lead to the same entry, so that the fusion can finish
    // the track.
    const Row rows[] = {
        {"type bit off", 0xF05, false, 1, nullptr},
        {"recogniser fails", 0xF07, true, 1, "Ch_Type:1,C:0,QV_REC_VtrProcess error"},
        {"no crops", 0xF07, false, 0, "Ch_Type:1,C:0,QV_REC_VtrProcess error"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        Chn ch;
        ch.flags(r.flags);
        ch.com().pVtrHandle = Types({{300, 90, 1, 90, 3, 95}});
        if (r.fail)
            PLAT_TEST_ZapuFailForward(vtrKey_, 0x8010003u);
        rectest::PassLog passes(vtrKey_);
        ST_REC_OBJ *o = Obj(ch, 31, r.crops == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{1});
        o->uiLprKeyNum = 4;
        Node node;
        node.add(31, 4, 0, 1).iDirection = 2;
        auto fuse = NewFuse();
        QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
        ASSERT_EQ(fuse->stTgt.iNum, 1);
        ST_FUSE_VEHICLE want;
        // The entries are compared byte by byte, so the expected one is zeroed first, padding
        // included. A new field in the placeholder has to be set here as well.
        memset(&want, 0, sizeof want);
        want.stVehRect = kOnes;
        want.ullID = 31;
        want.iLprKeyNum = 4;
        want.bVehKey = 1;
        want.iVtrKeyNum = 1;
        want.iDirection = 2;
        // This is the brand value that type 8 with brand 3452 also gets. The scripted brand 300
        // must not show up.
        want.iVehType = 4102;
        want.bFinish = 1;
        EXPECT_EQ(memcmp(&fuse->stTgt.astVeh[0], &want, sizeof want), 0);
        if (r.err != nullptr) {
            EXPECT_TRUE(LogCapture::has(r.err));
        }
        // With the bit off the model must not be run at all; an entry that merely ignores its
        // result would not be enough.
        if (r.flags == 0xF05) {
            EXPECT_EQ(passes.count(), 0u);
        }
        // The script offers 0.95, which would set the flag if the result had been used.
        EXPECT_EQ(o->bVehFlag, 0u);
    }
}

TEST_F(KeyTest, FullVehicleListWarnsFromTheConverter)
{
    struct Row {
        const char *name;
        uint32_t flags;
        const char *fxn;
        uint32_t vehFlag;
    };
    const Row rows[] = {
        {"placeholder", 0xF05, "QV_IPC_FuseConvFakeVtr", 0},
        {"type entries", 0xF07, "QV_IPC_FuseConvVtr", 1}, // the vehicle flag is still rated
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        Chn ch;
        ch.flags(r.flags);
        ch.com().pVtrHandle = Types({{300, 90, 1, 90, 3, 95}});
        ST_REC_OBJ *o = Obj(ch, 41, {1});
        Node node;
        node.add(41, 1, 0, 1);
        auto fuse = NewFuse();
        // The list is full before the call, so the very first entry of the track is refused.
        fuse->stTgt.iNum = QV_FUSE_MAX_VEH;
        QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
        EXPECT_EQ(fuse->stTgt.iNum, QV_FUSE_MAX_VEH);
        size_t lines = 0;
        for (const std::string &l : LogCapture::all()) {
            if (l.find("stTgt.iNum >= Max NUM:200") != std::string::npos) {
                ++lines;
                // The warning text is the same for both converters. The function name in the log
                // line shows which of them refused the entry.
                EXPECT_NE(l.find(std::string(" ") + r.fxn + " "), std::string::npos) << l;
            }
        }
        EXPECT_EQ(lines, 1u);
        EXPECT_EQ(o->bVehFlag, r.vehFlag);
    }
}

TEST_F(KeyTest, VehicleFlag)
{
    struct Row {
        const char *name;
        uint32_t flags;
        Heads heads;
        int32_t htPct;
        uint32_t before;
        uint32_t want;
    };
    // Without bit 0x20 the type model's last confidence sets the flag from 0.9 up and a lower one
    // leaves it alone. With the bit the vehicle head decides instead: index 0 at 0.95 sets the
    // flag, index 1 at 0.95 clears it, and 0.89 changes nothing even when the last confidence is
    // 0.95.
    const Row rows[] = {
        {"last confidence 0.95", 0xF07, {}, 95, 0, 1},
        {"last confidence 0.89 leaves it", 0xF07, {}, 89, 0, 0},
        {"bit 0x20: vehicle head 0.95", 0xF27, {0, 0, 0, 0, 0, 95}, 0, 0, 1},
        {"bit 0x20: head flag set", 0xF27, {0, 0, 0, 0, 1, 95}, 95, 1, 0},
        {"bit 0x20: head below 0.9, last confidence ignored", 0xF27, {0, 0, 0, 0, 0, 89}, 95, 0, 0},
    };
    std::vector<Veh> vehs;
    std::vector<Heads> heads;
    for (const Row &r : rows) {
        vehs.push_back({300, 90, 1, 90, 3, r.htPct});
        heads.push_back(r.heads);
    }
    Chn ch;
    ch.com().pVtrHandle = Types(vehs, heads);
    for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].name);
        ch.flags(rows[i].flags);
        ST_REC_OBJ *o = Obj(ch, static_cast<int32_t>(50 + i), {i + 1});
        // The starting value matters for the row that ends at 0: beginning with 1 shows that the
        // flag is cleared and not just left unset.
        o->bVehFlag = rows[i].before;
        Node node;
        node.add(50 + i, 1, 0, 1);
        auto fuse = NewFuse();
        QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
        EXPECT_EQ(o->bVehFlag, rows[i].want);
    }
}

// ---- the fusion call ----

TEST_F(KeyTest, FusionTakesModelWordsFromTheTable)
{
    LogCapture log;
    Chn ch;
    ASSERT_EQ(QV_Fuse_Create(&fuse_), 0);
    ch.com().pFuseHandle = fuse_;
    ST_VEHICLE_INDEX &e17 = ch.info->astVehIndex[17];
    // The list is given 25 entries because the result takes at most 20: the check below wants
    // iListNum 20 and the values 100 to 119.
    e17 = {{11, 12, 13, 14}, 25, {}};
    for (int32_t i = 0; i < 25; ++i)
        e17.aiList[i] = 100 + i;
    ch.info->astVehIndex[5999] = {{21, 22, 23, 24}, 2, {7, 8}};
    ST_ALG_XML_CFG &cfg = ch.c.stAlgCfg;
    strcpy(cfg.LocalChar, "X");
    cfg.aucLocalIndex[0] = 3;
    cfg.iLocalIndexNum = 1;
    cfg.LocalCharTh = 0.7f;

    auto fuse = NewFuse();
    // 5999 is the last index the table accepts and 6000 is the first one outside it. The latter is
    // logged and its result stays as the fusion made it.
    const int32_t models[] = {17, 5999, 6000};
    for (int32_t i = 0; i < 3; ++i) {
        ST_FUSE_VEHICLE &v = fuse->stTgt.astVeh[fuse->stTgt.iNum++];
        v.stVehRect = kOnes;
        v.ullID = static_cast<uint64_t>(i + 1);
        v.bVehKey = 1;
        v.iVtrKeyNum = 1;
        v.iVehType = models[i];
        v.uiVehTypeConf = 90;
        // A value that none of the table entries has. A vType of 77 in the result therefore means
        // that the table was not applied.
        v.iWordE = 77;
        // Each entry is finished and announces a single type key, so the three targets complete
        // within this one call.
        v.bFinish = 1;
    }
    auto out = std::unique_ptr<ST_FUSE_RESULT>(new ST_FUSE_RESULT());
    EXPECT_EQ(QV_JFR_Fuse_Process(ch.h(), fuse.get(), out.get(), 0, 0, &cfg), 3u);
    EXPECT_EQ(fuse->iWidth, kW);
    EXPECT_EQ(fuse->iHeight, kH);
    // Points at the settings inside the fusion handle, to show that the call copied them there
    // from cfg. The pointer is used again after the second call.
    const ST_FUSE_CFG *fc = fuse_->pstHolder->pstChannelFuse->pstCfg;
    EXPECT_STREQ(fc->LocalChar, "X");
    EXPECT_EQ(fc->aucLocalIndex[0], 3u);
    EXPECT_EQ(fc->iLocalIndexNum, 1);
    EXPECT_FLOAT_EQ(fc->LocalCharTh, 0.7f);
    ASSERT_EQ(out->uiNum, 3u);
    // The results are told apart by their model number, so the test does not depend on the order
    // in which the fusion reports them.
    for (uint32_t i = 0; i < 3; ++i) {
        const ST_FUSE_RESULT_OBJ &o = out->astObj[i];
        const ST_FUSE_VTR_TYPE &t = o.astType[0];
        SCOPED_TRACE(t.iVehicleFullModel);
        if (t.iVehicleFullModel == 17) {
            // The third word of the table entry replaces the vehicle type, and the other three go
            // into the model numbers 1, 2 and 4.
            EXPECT_EQ(o.vType, 13u);
            EXPECT_EQ(t.iModelNo1, 11);
            EXPECT_EQ(t.iModelNo2, 12);
            EXPECT_EQ(t.iModelNo4, 14);
            ASSERT_EQ(t.iListNum, 20);
            for (int32_t k = 0; k < 20; ++k)
                EXPECT_EQ(t.aiList[k], 100 + k);
        } else if (t.iVehicleFullModel == 5999) {
            EXPECT_EQ(o.vType, 23u);
            EXPECT_EQ(t.iModelNo1, 21);
            EXPECT_EQ(t.iModelNo4, 24);
            EXPECT_EQ(t.iListNum, 2);
            EXPECT_EQ(t.aiList[1], 8);
        } else {
            EXPECT_EQ(t.iVehicleFullModel, 6000);
            EXPECT_EQ(o.vType, 77u); // as the fusion gave it
            EXPECT_EQ(t.iListNum, 0);
        }
    }
    EXPECT_TRUE(LogCapture::has("iVehicleFullModel is 6000,max is 6000!"));

    // The settings are taken again on every call.
    strcpy(cfg.LocalChar, "Y");
    cfg.LocalCharTh = 0.4f;
    // An input without targets is enough here, since the settings are taken over even when there
    // is nothing to fuse.
    auto empty = NewFuse();
    QV_JFR_Fuse_Process(ch.h(), empty.get(), out.get(), 0, 0, &cfg);
    EXPECT_STREQ(fc->LocalChar, "Y");
    EXPECT_FLOAT_EQ(fc->LocalCharTh, 0.4f);
}

TEST_F(KeyTest, FuseOutputMakesTheKeyTheSnapshot)
{
    LogCapture log;
    Chn ch;
    ASSERT_EQ(QV_Fuse_Create(&fuse_), 0);
    ch.com().pFuseHandle = fuse_;
    ch.com().pLprHandle = Reader({BoxFor(kVehView, 300.5, 420.5, 100.5, 32.5)}, {Read(3700)});
    ch.com().pVtrHandle = Types({{17, 90, 1, 90, 3, 95}});
    ch.info->astVehIndex[17] = {{11, 12, 13, 14}, 1, {5}};

    // A plate key and the type key of one ended track: the target completes.
    ST_REC_OBJ *o = Obj(ch, 61, {1});
    // The object starts with a poor snapshot of confidence 0.1 and 8 by 8 pixels, so the change to
    // the key's 0.8 and kVeh is plain to see.
    o->fConf = 0.1f;
    o->stCatchRect = ST_IVS_RECT{0, 0, 8, 8};
    Node node;
    node.add(61, 1, 1, 1);
    auto fuse = NewFuse();
    QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
    auto out = std::unique_ptr<ST_FUSE_RESULT>(new ST_FUSE_RESULT());
    EXPECT_EQ(QV_IPC_VehFuseOutput(&ch.c, fuse.get(), out.get()), 1u);
    ASSERT_EQ(out->uiNum, 1u);
    EXPECT_EQ(out->astObj[0].uiID, 61u);
    EXPECT_EQ(out->astObj[0].astType[0].iVehicleFullModel, 17);
    EXPECT_EQ(out->astObj[0].vType, 13u);
    EXPECT_EQ(fuse->stTgt.astVeh[0].bCatchUpdated, 1);
    EXPECT_FLOAT_EQ(o->fConf, 0.8f);
    EXPECT_EQ(o->stCatchRect, kVeh);
    // This compares the image records and not the pixels: the snapshot must refer to the same
    // picture as the key.
    EXPECT_EQ(memcmp(&o->stCatchYuv, &o->stKeyYuv, sizeof o->stKeyYuv), 0);

    // A plate key alone: the snapshot moves, nothing is reported.
    ST_REC_OBJ *p = Obj(ch, 62);
    Node next(41);
    // The track has not ended, so its target stays open in the fusion and the call returns 0.
    next.add(62, 1, 1, 0);
    auto fuse2 = NewFuse();
    QV_IPC_VehKeyProc(&ch.c, &next.n, fuse2.get());
    EXPECT_EQ(QV_IPC_VehFuseOutput(&ch.c, fuse2.get(), out.get()), 0u);
    EXPECT_EQ(p->stCatchRect, kVeh);
    EXPECT_FLOAT_EQ(p->fConf, 0.8f);

    // The object went away before the fusion: logged.
    ST_REC_OBJ *q = Obj(ch, 63);
    Node last(42);
    last.add(63, 1, 1, 0);
    auto fuse3 = NewFuse();
    // VehFuseOutput is given no node, so the test puts the frame number for its log line into the
    // fusion input.
    fuse3->uiFrameIndex = 42;
    QV_IPC_VehKeyProc(&ch.c, &last.n, fuse3.get());
    // The id is taken away between the two calls, after the plate entry was made. The lookup in
    // VehFuseOutput then fails as it would for an object that had been dropped.
    q->ID = -1;
    EXPECT_EQ(QV_IPC_VehFuseOutput(&ch.c, fuse3.get(), out.get()), 0u);
    EXPECT_TRUE(LogCapture::has("Ch_Type:1,C:0,F:42,ID:63 QV_IPC_RecFindObj Err,"));

    // No fusion handle: no results.
    ch.com().pFuseHandle = nullptr;
    auto fuse4 = NewFuse();
    EXPECT_EQ(QV_IPC_VehFuseOutput(&ch.c, fuse4.get(), out.get()), 0u);
}

// A diagnostics output that accepts what it is given and drops it; the test reads the figures from
// the log instead.
int32_t NoOutput(void *, void *, uint32_t, void *)
{
    return 0;
}

// The module counts of the diagnostics statistics, in module order.
std::vector<int> DfxCounts(QV_DFX_HANDLE *h)
{
    // Earlier lines are dropped so that the counts come from this query alone. The caller must
    // have a LogCapture alive, because the numbers are read back out of the log text.
    LogCapture::clear();
    const uint32_t on = 1;
    EXPECT_EQ(QV_DFX_GetStatic(h, &on), 0u);
    std::vector<int> cnt;
    for (const std::string &l : LogCapture::all()) {
        const size_t at = l.find("cnt[");
        if (l.find("PROC: ") != std::string::npos && at != std::string::npos)
            cnt.push_back(std::atoi(l.c_str() + at + 4));
    }
    return cnt;
}

TEST_F(KeyTest, KeysAndFusionAreTimed)
{
    LogCapture log;
    Chn ch;
    const ST_DFX_CREATE_PARAM p = {&ch.c, 8, 1, 0, NoOutput};
    // The diagnostics handle has to be in the channel before the keys are processed, or there
    // would be nothing to count them.
    ASSERT_EQ(QV_DFX_Create(&ch.c.pDfxHandle, &p), 0u);
    ASSERT_EQ(QV_Fuse_Create(&fuse_), 0);
    ch.com().pFuseHandle = fuse_;
    ch.com().pLprHandle = Reader({BoxFor(kVehView, 300.5, 420.5, 100.5, 32.5)}, {Read(3700)});
    ch.com().pVtrHandle = Types({{17, 90, 1, 90, 3, 95}});
    Obj(ch, 71, {1});
    Node node;
    node.add(71, 1, 1, 1);
    auto fuse = NewFuse();
    auto out = std::unique_ptr<ST_FUSE_RESULT>(new ST_FUSE_RESULT());
    QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
    QV_IPC_VehFuseOutput(&ch.c, fuse.get(), out.get());
    // DET, MOT, QA, REC, LPR, VTR, VWD, FUSE
    EXPECT_EQ(DfxCounts(ch.c.pDfxHandle), (std::vector<int>{0, 0, 0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(QV_DFX_Destory(ch.c.pDfxHandle), 0u);
    // The handle is gone, so the channel must not keep a pointer to it while it is torn down.
    ch.c.pDfxHandle = nullptr;
}

TEST(VehKeyNulls, LoggedAndNothingDone)
{
    LogCapture log;
    Chn ch;
    Node node;
    auto fuse = NewFuse();
    auto out = std::unique_ptr<ST_FUSE_RESULT>(new ST_FUSE_RESULT());
    QV_IPC_VehKeyProc(nullptr, &node.n, fuse.get());
    QV_IPC_VehKeyProc(&ch.c, nullptr, fuse.get());
    QV_IPC_VehKeyProc(&ch.c, &node.n, nullptr);
    EXPECT_EQ(QV_IPC_VehFuseOutput(&ch.c, fuse.get(), nullptr), 0u);
    EXPECT_EQ(QV_IPC_VehFuseOutput(&ch.c, nullptr, out.get()), 0u);
    // The Rec handle is removed last, because the calls before it are meant to fail on their own
    // argument and not on this one.
    ch.c.pRecHandle = nullptr;
    QV_IPC_VehKeyProc(&ch.c, &node.n, fuse.get());
    for (const char *m :
         {"h is null", "mot2Rec is null", "fuseImg is null", "fuseOut is null", "pRec is null"})
        EXPECT_TRUE(LogCapture::has(m)) << m;
}

// ---- the picture abilities' conversions ----

TEST(VehConvVtr, CodesBrandsAndHeads)
{
    struct Row {
        const char *name;
        int32_t type;
        int32_t colour;
        int32_t brand;
        float brandConf;
        ST_SVR_RESULT svr;
        uint32_t wantType;
        uint32_t wantColour;
        uint32_t wantBrand;
        uint32_t wantKind;
        uint32_t wantConf;
    };
    // Kinds are numbered from 1 but stored from 0, hence the minus 1. A head that is not listed
    // stays zero and so never answers 1.
    auto heads = [](std::initializer_list<std::pair<uint32_t, float>> set) {
        ST_SVR_RESULT s = {};
        for (const auto &h : set)
            s.astSvr[h.first - 1] = ST_SVR_CLS{1, 0, h.second};
        return s;
    };
    // These codes differ from the video ones: type 6 gives 26 here and 7 in video, type 26 stays
    // where video gives 0, and kind 4 is read as the last head. 0.7f lies just under 0.7, so a
    // percent worked out in double and truncated would be 69; the row wants 70.
    const Row rows[] = {
        {"type 6 is 26, colour 9 is 14", 6, 9, 100, 0.5f, {}, 26, 14, 100, 0, 60},
        {"type 17 is 7", 17, 0, 100, 0.5f, {}, 7, 9, 100, 0, 60},
        {"type 26 stays", 26, 13, 100, 0.5f, {}, 26, 13, 100, 0, 60},
        {"type 120 stays", 120, 1, 100, 0.5f, {}, 120, 7, 100, 0, 60},
        {"type 121 and colour 14: 0", 121, 14, 100, 0.5f, {}, 0, 0, 100, 0, 60},
        {"type 18 and colour -1: 0", 18, -1, 100, 0.5f, {}, 0, 0, 100, 0, 60},
        {"type -1: 0", -1, 2, 100, 0.5f, {}, 0, 8, 100, 0, 60},
        {"type 15: brand 3852", 15, 0, 100, 0.5f, {}, 4, 9, 3852, 0, 60},
        {"type 8, brand 3452: 4102, no kind", 8, 0, 3452, 0.9f, heads({{1, 0.99f}}), 2, 9, 4102, 0, 0},
        {"brand 3453: kind 1, 0.7f is 70", 2, 0, 3453, 0.7f, heads({{3, 0.99f}}), 3, 9, 3453, 1, 70},
        {"brand 1572 above 80: kind 5", 2, 0, 1572, 0.85f, {}, 3, 9, 1572, 5, 85},
        {"brand 4128 above 80: kind 6", 2, 0, 4128, 0.85f, {}, 3, 9, 4128, 6, 85},
        {"heads in the order 1, 3, 2, 4", 2, 0, 7, 0.5f, heads({{1, 0.7f}, {3, 0.8f}, {2, 0.8f}, {4, 0.9f}}),
         3, 9, 7, 4, 90},
        {"heads: kind 3 before kind 2", 2, 0, 7, 0.5f, heads({{1, 0.7f}, {3, 0.8f}, {2, 0.8f}}), 3, 9, 7, 3,
         80},
        {"type 9: no heads", 9, 0, 7, 0.5f, heads({{1, 0.99f}}), 3, 9, 7, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ST_VTR_RESULT vtr = {};
        vtr.uiVtrNum = 1;
        vtr.astVtrResult[0].veh_Type = ST_VTR_CLS{r.type, 0.66f};
        vtr.astVtrResult[0].brand_color = ST_VTR_CLS{r.colour, 3000.0f};
        vtr.astVtrResult[0].brandType = ST_VTR_CLS{r.brand, r.brandConf};
        vtr.stSvrResult = r.svr;
        ST_IPC_RESULT_VEH veh;
        // The pattern shows which fields the conversion writes. The last check relies on it to
        // prove that uiBrandConf is left to others.
        memset(&veh, 0x5A, sizeof veh);
        QV_IPC_VehConvVtr(&vtr, &veh);
        EXPECT_EQ(veh.uiVehType, r.wantType);
        EXPECT_EQ(veh.uiVehTypeConf, 66u);
        EXPECT_EQ(veh.uiMainColor, r.wantColour);
        EXPECT_EQ(veh.uiBrand, r.wantBrand);
        EXPECT_EQ(veh.uiSpecialType, r.wantKind);
        EXPECT_EQ(veh.uiSpecialConf, r.wantConf);
        EXPECT_EQ(veh.uiBrandConf, 0x5A5A5A5Au); // not written
    }
}

TEST(VtrForceConv, PlateRules)
{
    struct Row {
        uint32_t plate;
        uint32_t chars;
        int32_t brand;
        int32_t want;
    };
    // A brand is replaced when the plate value is 13 or the plate has 8 characters: 1831 with 8
    // characters becomes 3386, and 1241 with plate 13 becomes 2822. The last two rows meet neither
    // condition and keep their brand, while brand 5 has no replacement even with 8 characters.
    const Row rows[] = {
        {0, 8, 2970, 3386}, {0, 8, 1831, 3386}, {13, 7, 3293, 2822}, {13, 7, 1241, 2822},
        {0, 8, 1, 2822},    {0, 8, 5, 5},       {0, 7, 1831, 1831},  {12, 7, 1, 1},
    };
    for (const Row &r : rows) {
        ST_VTR_RESULT vtr = {};
        // Two results with the same brand show that the conversion goes through the whole list and
        // not just its first entry.
        vtr.uiVtrNum = 2;
        vtr.astVtrResult[0].brandType.iIndex = r.brand;
        vtr.astVtrResult[1].brandType.iIndex = r.brand;
        QV_IPC_VtrForceConv(&vtr, r.plate, r.chars);
        EXPECT_EQ(vtr.astVtrResult[0].brandType.iIndex, r.want)
            << r.brand << " " << r.plate << " " << r.chars;
        EXPECT_EQ(vtr.astVtrResult[1].brandType.iIndex, r.want);
    }
}

} // namespace
