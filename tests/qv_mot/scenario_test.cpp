// Tracking quality over whole scenes: targets on known paths go through the
// tracker frame by frame; every output target becomes a row, and the rows are
// checked against the tracker's own identity and list log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "mot_model_util.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_mot.h"
#include "qv_tbd.h"

namespace
{

constexpr int32_t kSrcW = 1920;
constexpr int32_t kSrcH = 1080;
constexpr uint8_t kBackground = 16;

// The tracking arguments the capture ability fills in, over the whole frame.
ST_MOT_IN_ARGS CaptureArgs(int32_t limit = QV_MOT_MAX_TGT)
{
    ST_MOT_IN_ARGS a;
    memset(&a, 0, sizeof a);
    a.iCheckedParamA = 20;
    a.iCheckedParamB = 10;
    a.sMinObjWidth = 20;
    a.sMinObjHeight = 20;
    a.sMaxObjWidth = 300;
    a.sMaxObjHeight = 300;
    a.iAssocCountParam = 3;
    a.ftVehicleMatchingThreshold = std::pow(0.3f, 1.5f);
    a.fMatchParamB = 0.4f;
    a.ftFaceMatchingThreshold = 0.25f;
    a.ftHumanMatchingThreshold = std::pow(0.4f, 1.5f);
    a.ftBikeMatchingThreshold = 0.4f;
    a.iAssociationCntThreshold = 2;
    a.ftCarAndVanThreshold = 0.66f;
    a.ftTruckAndBuggyThreshold = 0.4f;
    a.ftTricycleMatchingThreshold = 0.6f;
    a.ftBusThreshold = 0.36f;
    a.ftBikeThreshold = 0.5f;
    a.ftHumanThreshold = 0.4f;
    a.ftRiderThreshold = 0.4f;
    a.fTrackParamD = 0.82f;
    a.stRoiArea.uiPointNum = 4;
    const ST_IVS_POINT roi[4] = {{0, 0}, {639, 0}, {639, 511}, {0, 511}};
    memcpy(a.stRoiArea.astPoint, roi, sizeof roi);
    a.enSceneType = 1;
    a.iSceneFlag = 1;
    a.iMaxTrackTgtNum = limit;
    a.iVehicleMinWidth = 100;
    a.iHumanMinWidth = 6;
    a.iHumanCreateMinWidth = 9;
    a.iBikeMinWidth = 20;
    const float snap[6] = {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f};
    memcpy(a.aftSnapParam, snap, sizeof snap);
    a.ftCreateMargin = 0.1f;
    a.ftLocalReidMatchRate = 0.612f;
    a.ftGlobalReidMatchRate = 0.519f;
    return a;
}

// A straight piece of a path: the box moves by (vx, vy) in each of its frames.
struct Leg {
    uint32_t frames;
    int32_t vx;
    int32_t vy;
};

// A box of fixed size (right - left, bottom - top) on a path; after its
// last leg it stands.
struct Target {
    uint32_t cls;
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    std::vector<Leg> legs;
    uint32_t first = 1;
    uint32_t last = 1000;
    uint32_t hideFrom = 0; // in view but not detected from here
    uint32_t hideTo = 0;
    uint8_t grey = 0;

    ST_TBD_RECT at(uint32_t f) const
    {
        int32_t l = x;
        int32_t t = y;
        uint32_t steps = f - first;
        for (const Leg &g : legs) {
            const uint32_t n = std::min(steps, g.frames);
            l += g.vx * static_cast<int32_t>(n);
            t += g.vy * static_cast<int32_t>(n);
            steps -= n;
        }
        return {l, t, l + w, t + h};
    }
    bool detected(uint32_t f) const
    {
        return f >= first && f <= last && !(f >= hideFrom && f <= hideTo);
    }
};

struct Scene {
    std::vector<Target> targets;
    uint32_t frames;
    std::vector<uint32_t> blind; // frames the detector did not run
    bool shuffle = true;         // input order drawn per frame
    bool paint = false;          // each target in its grey on the source frame
};

// One output target of one frame.
struct Row {
    uint32_t frame;
    int32_t id;
    int32_t pre;
    ST_IVS_RECT box;
    int32_t live;
    int32_t confirmed;
    int32_t ended;
    int32_t matched;
    int32_t input;
    float deep;     // body feature cosine of the frame's match
    int32_t target; // scene target of the matched detection, else -1
};

// A tracker log line about one tracklet.
struct Event {
    enum Kind { New, Normal, Delete, ToTemp, ToMain } kind;
    int32_t id;
    int32_t pre;
    uint32_t frame;
};

struct Track {
    uint32_t frames = 0;
    std::vector<Row> rows;
    std::vector<Event> events;
    std::vector<std::string> log;

    std::vector<Row> of_id(int32_t id) const
    {
        std::vector<Row> v;
        for (const Row &r : rows) {
            if (r.id == id)
                v.push_back(r);
        }
        return v;
    }
    const Row *find(uint32_t frame, int32_t id) const
    {
        for (const Row &r : rows) {
            if (r.frame == frame && r.id == id)
                return &r;
        }
        return nullptr;
    }
    // The rows that took target g's detection, one per frame.
    std::vector<Row> of_target(int32_t g) const
    {
        std::vector<Row> v;
        for (const Row &r : rows) {
            if (r.target == g)
                v.push_back(r);
        }
        return v;
    }
    const Event *event(Event::Kind k, int32_t id) const
    {
        for (const Event &e : events) {
            if (e.kind == k && e.id == id)
                return &e;
        }
        return nullptr;
    }
    size_t count(Event::Kind k) const
    {
        return static_cast<size_t>(
            std::count_if(events.begin(), events.end(), [k](const Event &e) { return e.kind == k; }));
    }
    size_t lines(const std::string &text) const
    {
        return static_cast<size_t>(std::count_if(
            log.begin(), log.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; }));
    }
    // Identity of target g in a frame where it was detected; 0 when no row took it.
    int32_t id_of(int32_t g, uint32_t frame) const
    {
        for (const Row &r : rows) {
            if (r.frame == frame && r.target == g)
                return r.id;
        }
        return 0;
    }
};

std::vector<Event> parse(const std::vector<std::string> &lines)
{
    std::vector<Event> ev;
    for (const std::string &l : lines) {
        Event e{};
        size_t p;
        if ((p = l.find("MOT_ID new:")) != std::string::npos) {
            e.kind = Event::New;
            if (sscanf(l.c_str() + p, "MOT_ID new:%d enDetailClass:%*d conf:%*f iHaveFace:%*d frameIndex:%u",
                       &e.id, &e.frame) == 2)
                ev.push_back(e);
        } else if ((p = l.find("MOT_ID normal = ")) != std::string::npos) {
            e.kind = Event::Normal;
            if (sscanf(l.c_str() + p, "MOT_ID normal = %d, preID:%d frameIndex:%u", &e.id, &e.pre,
                       &e.frame) == 3)
                ev.push_back(e);
        } else if ((p = l.find("MOT_ID delete:")) != std::string::npos) {
            e.kind = Event::Delete;
            if (sscanf(l.c_str() + p, "MOT_ID delete:%d frameIndex:%u", &e.id, &e.frame) == 2)
                ev.push_back(e);
        } else if ((p = l.find("iFrame = ")) != std::string::npos &&
                   l.find("Jump to ") != std::string::npos) {
            e.kind = l.find("Jump to TempTrackletList") != std::string::npos ? Event::ToTemp : Event::ToMain;
            if (sscanf(l.c_str() + p, "iFrame = %u, Tracklet = %d", &e.frame, &e.id) == 2)
                ev.push_back(e);
        }
    }
    return ev;
}

// The log lines and the rows tell the same story.
void CheckLog(const Track &t)
{
    for (const Event &e : t.events) {
        SCOPED_TRACE("log line of " + std::to_string(e.id) + " at frame " + std::to_string(e.frame));
        const Row *r = t.find(e.frame, e.id);
        ASSERT_NE(r, nullptr) << "a row of the tracklet in the frame of its line";
        const std::vector<Row> all = t.of_id(e.id);
        const Row *before = t.find(e.frame - 1, e.id);
        switch (e.kind) {
        case Event::New:
            EXPECT_EQ(all.front().frame, e.frame) << "first seen when created";
            EXPECT_LT(e.id, 0);
            EXPECT_EQ(r->live, 1);
            EXPECT_EQ(r->pre, 0);
            break;
        case Event::Normal:
            EXPECT_EQ(all.front().frame, e.frame);
            EXPECT_EQ(r->pre, e.pre);
            EXPECT_EQ(r->confirmed, 1);
            EXPECT_EQ(r->live, 1);
            EXPECT_GT(e.id, 0);
            ASSERT_FALSE(t.of_id(e.pre).empty());
            EXPECT_EQ(t.of_id(e.pre).back().frame, e.frame - 1) << "the temporary identity ends here";
            break;
        case Event::Delete:
            // Removed at the start of the frame after the one it ended in.
            EXPECT_EQ(all.back().frame, e.frame) << "no row after the ended one";
            EXPECT_EQ(r->ended, 1);
            EXPECT_EQ(r->live, 0);
            break;
        case Event::ToTemp:
            EXPECT_EQ(r->live, 0);
            ASSERT_NE(before, nullptr);
            EXPECT_EQ(before->live, 1);
            break;
        case Event::ToMain:
            EXPECT_EQ(r->live, 1);
            ASSERT_NE(before, nullptr);
            EXPECT_EQ(before->live, 0);
            break;
        }
    }
    for (const Row &r : t.rows) {
        SCOPED_TRACE("row of " + std::to_string(r.id) + " at frame " + std::to_string(r.frame));
        if (r.id < 0 && t.find(r.frame - 1, r.id) == nullptr) {
            const Event *e = t.event(Event::New, r.id);
            ASSERT_NE(e, nullptr) << "every temporary identity is announced";
            EXPECT_EQ(e->frame, r.frame);
        }
        const Row *before = t.find(r.frame - 1, r.id);
        if (before != nullptr && before->live != r.live &&
            t.event(r.live != 0 ? Event::ToMain : Event::ToTemp, r.id) == nullptr) {
            // Only leaving the region moves without a line; a person that never
            // left the MAIN list before is deleted at once.
            EXPECT_EQ(r.ended, 1) << "an unlogged move between the lists";
        }
        if (r.ended != 0 && r.frame < t.frames) {
            const Event *e = t.event(Event::Delete, r.id);
            ASSERT_NE(e, nullptr) << "an ended tracklet is removed at the next frame";
            EXPECT_EQ(e->frame, r.frame);
        }
        // Confirmed: a positive identity while live, or one that ends.
        EXPECT_EQ(r.confirmed, r.id > 0 && (r.live != 0 || r.ended != 0) ? 1 : 0);
    }
    for (const Event::Kind k : {Event::New, Event::Normal, Event::Delete}) {
        for (const Event &e : t.events) {
            if (e.kind == k) {
                EXPECT_EQ(std::count_if(t.events.begin(), t.events.end(),
                                        [&](const Event &o) { return o.kind == k && o.id == e.id; }),
                          1)
                    << "one line per identity, " << e.id;
            }
        }
    }
}

class Scenario : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(mottest::RegisterColourKernel(), 0);
        std::string text = qvtest::init_xml();
        ASSERT_EQ(IQV_IPC_Init(&global_, &text[0]), 0u);
        ASSERT_TRUE(frame_.ok());
        ASSERT_TRUE(model_.ok());
        memset(&sys_, 0, sizeof sys_);
        sys_.bTricycleAssociation = 1;
    }
    void TearDown() override
    {
        Reset();
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        PLAT_TEST_ZapuReset();
    }

    void Reset()
    {
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_MOT_Delete(h_), 0u);
        }
        h_ = nullptr;
    }
    void Features()
    {
        snprintf(sys_.acDeepTrkFeaModePath, sizeof sys_.acDeepTrkFeaModePath, "%s", model_.path());
        sys_.bDeepTrkFeaEnable = 1;
    }
    ST_TBD_TRACKERHANDLE *tracker() const
    {
        return h_->pIVSHandle->pstTBDHandle->pstTracker;
    }

    using Hook = std::function<void(uint32_t frame)>;

    // Runs the scene from frame 1; hook runs before each frame.
    Track Run(const Scene &s, const ST_MOT_IN_ARGS &args, const Hook &hook = nullptr)
    {
        Track t;
        t.frames = s.frames;
        ST_MOT_IN_ARGS set = args;
        if (IQV_MOT_Create(&h_, &sys_, &args) != 0 || IQV_MOT_Control(h_, &set, QV_MOT_CMD_SET) != 0) {
            ADD_FAILURE() << "tracker not created";
            return t;
        }
        auto in = std::make_unique<ST_MOT_INPUT>();
        auto out = std::make_unique<ST_MOT_OUTPUT>();
        memset(in.get(), 0, sizeof *in);
        const ST_DL_IMAGE img = frame_.image();
        in->pucImageData = img.pucImageData;
        in->u64PhyAddr = img.u64PhyAddr;
        in->BatchSize = 1;
        in->iImageWidth = kSrcW;
        in->iImageHeight = kSrcH;
        std::mt19937 rng(20240517u);
        qvtest::LogCapture cap;
        for (uint32_t f = 1; f <= s.frames; ++f) {
            if (hook)
                hook(f);
            const bool blind = std::find(s.blind.begin(), s.blind.end(), f) != s.blind.end();
            std::vector<int32_t> order;
            for (size_t g = 0; g < s.targets.size(); ++g) {
                if (!blind && s.targets[g].detected(f))
                    order.push_back(static_cast<int32_t>(g));
            }
            if (s.shuffle)
                std::shuffle(order.begin(), order.end(), rng);
            if (s.paint)
                Paint(s, f);
            in->uiFrameIndex = f;
            in->bDetected = blind ? 0 : 1;
            in->uiDetNum = static_cast<uint32_t>(order.size());
            for (size_t i = 0; i < order.size(); ++i) {
                const Target &g = s.targets[static_cast<size_t>(order[i])];
                const ST_TBD_RECT b = g.at(f);
                ST_DL_DET_RES_BOX &d = in->astDetResBox[i];
                memset(&d, 0, sizeof d);
                d.stMain.left = b.left;
                d.stMain.top = b.top;
                d.stMain.right = b.right;
                d.stMain.bottom = b.bottom;
                d.stMain.uiClass = g.cls;
                d.stMain.score = 0.9f;
            }
            if (IQV_MOT_Process(h_, in.get(), out.get(), 0) != 0) {
                ADD_FAILURE() << "frame " << f;
                break;
            }
            for (uint32_t i = 0; i < out->uiTargetNum; ++i) {
                const ST_MOT_TARGET &o = out->astTarget[i];
                const bool took =
                    o.bMatched != 0 && o.iInputIdx >= 0 && o.iInputIdx < static_cast<int32_t>(order.size());
                t.rows.push_back({f, o.iTrackID, o.iPreID, o.stMainRect, o.bLive, o.bConfirmed, o.bDeleted,
                                  o.bMatched, o.iInputIdx, o.fDeepSim,
                                  took ? order[static_cast<size_t>(o.iInputIdx)] : -1});
            }
        }
        t.log = qvtest::LogCapture::all();
        t.events = parse(t.log);
        return t;
    }

    // Background, then every target in view in its grey, reaching past its crop.
    void Paint(const Scene &s, uint32_t f)
    {
        frame_.Paint(0, 0, kSrcW, kSrcH, kBackground);
        for (const Target &g : s.targets) {
            if (f < g.first || f > g.last)
                continue;
            const ST_TBD_RECT b = g.at(f);
            const uint32_t x = static_cast<uint32_t>(b.left * kSrcW / 640 - 8) & ~1u;
            const uint32_t y = static_cast<uint32_t>(b.top * kSrcH / 512 - 8) & ~1u;
            frame_.Paint(x, y, static_cast<uint32_t>((b.right - b.left) * kSrcW / 640 + 16),
                         static_cast<uint32_t>((b.bottom - b.top) * kSrcH / 512 + 16), g.grey);
        }
    }

    void *global_ = nullptr;
    mottest::ModelFile model_{mottest::ColourModel(64, 64), "colour.wk"};
    mottest::Frame frame_{kSrcW, kSrcH};
    ST_MOT_SYS_PARAM sys_;
    ST_MOTHANDLE *h_ = nullptr;
};

constexpr uint32_t kPerson = QV_TBD_CLASS_PERSON;

// The target's identities over the frames it was detected in: its temporary
// identity up to frame valid - 1, one confirmed identity from valid on, live
// up to frame until (0: the last).
void ExpectOneIdentity(const Track &t, int32_t g, uint32_t valid, uint32_t until = 0)
{
    const std::vector<Row> rows = t.of_target(g);
    ASSERT_FALSE(rows.empty());
    const int32_t temp = rows.front().id;
    EXPECT_LT(temp, 0);
    const Event *n = t.event(Event::Normal, t.id_of(g, valid));
    ASSERT_NE(n, nullptr) << "confirmed in frame " << valid;
    EXPECT_EQ(n->frame, valid);
    EXPECT_EQ(n->pre, temp);
    for (const Row &r : rows) {
        EXPECT_EQ(r.id, r.frame < valid ? temp : n->id) << "frame " << r.frame;
        EXPECT_EQ(r.live, 1) << "frame " << r.frame;
    }
    for (uint32_t f = valid; f <= (until != 0 ? until : t.frames); ++f) {
        const Row *r = t.find(f, n->id);
        ASSERT_NE(r, nullptr) << "frame " << f;
        EXPECT_EQ(r->live, 1);
    }
}

// Separated targets, detections every frame but frame 31. Each target's
// box has an even width and height, so a detection lies exactly on its
// tracklet's prediction once the first match has set the velocity.
TEST_F(Scenario, SeparatedMoversConfirmOnceStaticAndBlipsDoNot)
{
    Scene s;
    s.frames = 40;
    s.blind = {31};
    struct Mover {
        const char *what;
        Target t;
        uint32_t valid; // 0: never
    } movers[] = {
        // Person, half width 20: 4 px a frame moves more than 20 at the 6th match (n = 6 > 2).
        {"person right", {kPerson, 40, 60, 40, 120, {{100, 4, 0}}}, 7},
        // Half height 60 is above 512 / 10 = 51: 3 px a frame passes 51 at the 18th match.
        {"person up", {kPerson, 560, 360, 40, 120, {{100, 0, -3}}}, 19},
        // Born at frame 5: 3 px sideways passes the half width 20 at the 7th match.
        {"person diagonal", {kPerson, 300, 380, 40, 100, {{100, -3, -2}}, 5}, 12},
        // Car 81 wide: 5 px a frame passes trunc(81 / 2) x 0.5 = 20 at the 5th match (n >= 2).
        {"car left", {QV_TBD_CLASS_CAR, 540, 200, 80, 60, {{100, -5, 0}}}, 6},
        // Non-motor, half height 30: 3 px down passes 0.5 x 30 = 15 at the 6th match, far from the bottom.
        {"bike down", {QV_TBD_CLASS_NONMOTOR, 100, 300, 30, 60, {{100, 0, 3}}}, 7},
        // Never moves away from its start: never valid.
        {"static person", {kPerson, 440, 300, 40, 120, {}}, 0},
    };
    for (const Mover &m : movers)
        s.targets.push_back(m.t);
    // Blips: one frame in view. The first is unmatched at frame 13, where its
    // confidence 0.5 x 0.85 drops below 0.5: with a temporary identity it leaves
    // the MAIN list and is deleted at once, and is removed at frame 14. The second
    // meets frame 31 without detections, which keeps its confidence: it ends at 32.
    const int32_t blip = static_cast<int32_t>(s.targets.size());
    s.targets.push_back({kPerson, 20, 400, 30, 60, {}, 12, 12});
    s.targets.push_back({kPerson, 20, 400, 30, 60, {}, 30, 30});
    const uint32_t blipEnd[2] = {13, 32};

    const Track t = Run(s, CaptureArgs());
    CheckLog(t);
    for (size_t g = 0; g < sizeof movers / sizeof movers[0]; ++g) {
        SCOPED_TRACE(movers[g].what);
        if (movers[g].valid != 0) {
            ExpectOneIdentity(t, static_cast<int32_t>(g), movers[g].valid);
            continue;
        }
        const std::vector<Row> rows = t.of_target(static_cast<int32_t>(g));
        ASSERT_EQ(rows.size(), s.frames - 2) << "matched in every frame but its first and the blind one";
        for (const Row &r : rows) {
            EXPECT_EQ(r.id, rows.front().id);
            EXPECT_LT(r.id, 0);
            EXPECT_EQ(r.live, 1);
        }
    }
    for (int32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("blip " + std::to_string(k));
        const uint32_t born = s.targets[static_cast<size_t>(blip + k)].first;
        const Event *made = nullptr;
        for (const Event &e : t.events) {
            if (e.kind == Event::New && e.frame == born && t.find(born, e.id) != nullptr &&
                t.find(born, e.id)->box.x == 20 && t.find(born, e.id)->box.y == 400)
                made = &e;
        }
        ASSERT_NE(made, nullptr);
        const std::vector<Row> rows = t.of_id(made->id);
        ASSERT_EQ(rows.size(), blipEnd[k] - born + 1);
        for (const Row &r : rows) {
            EXPECT_EQ(r.live, r.frame < blipEnd[k] ? 1 : 0) << r.frame;
            EXPECT_EQ(r.ended, r.frame == blipEnd[k] ? 1 : 0) << r.frame;
            EXPECT_EQ(r.confirmed, 0);
        }
        const Event *gone = t.event(Event::Delete, made->id);
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->frame, blipEnd[k]);
        EXPECT_EQ(t.event(Event::Normal, made->id), nullptr);
    }
    EXPECT_EQ(t.count(Event::Normal), 5u);
    EXPECT_EQ(t.count(Event::New), s.targets.size());
}

// A new tracklet reports the input position of the record that made it:
// target k is born at frame k + 1 as the frame's last record.
TEST_F(Scenario, NewTrackletReportsItsOwnRecord)
{
    Scene s;
    s.frames = 3;
    s.shuffle = false;
    s.targets = {{kPerson, 40, 60, 40, 120, {}},
                 {kPerson, 300, 60, 40, 120, {}, 2},
                 {kPerson, 500, 300, 40, 120, {}, 3}};
    const Track t = Run(s, CaptureArgs());
    CheckLog(t);
    for (const Event &e : t.events) {
        if (e.kind != Event::New)
            continue;
        const Row *r = t.find(e.frame, e.id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->matched, 0);
        EXPECT_EQ(r->input, static_cast<int32_t>(e.frame) - 1)
            << "tracklet " << e.id << " born at frame " << e.frame;
    }
}

// Persons of different sizes cross on straight paths: in the crossing the
// wrong pairs lose on size (40 x 120 against 60 x 180) and on the vertical
// offset, the right pairs lie on their predictions.
TEST_F(Scenario, CrossingPersonsKeepTheirIdentities)
{
    Scene s;
    s.frames = 120;
    s.targets = {{kPerson, 60, 150, 40, 120, {{200, 4, 0}}}, {kPerson, 540, 120, 60, 180, {{200, -4, 0}}}};
    const Track t = Run(s, CaptureArgs());
    CheckLog(t);
    // Half widths 20 and 30 at 4 px a frame: valid at the 6th and the 8th match.
    ExpectOneIdentity(t, 0, 7);
    ExpectOneIdentity(t, 1, 9);
}

// Two persons of one size walk towards each other at 8 px a frame, meet
// with centres 8 px apart at frame 21 and go back the way they came. At
// frame 22 each prediction lies 8 px from the other's box and 16 px from its
// own: by position alone the swapped pairs score higher. With body features
// the person painted last has a clean crop whose feature boosts its true pair
// above 1, which keeps both pairs.
TEST_F(Scenario, MeetAndTurnBackNeedsBodyFeatures)
{
    struct Case {
        const char *what;
        bool features;
        bool swapped;
    } cases[] = {
        {"by position only", false, true},
        {"with body features", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        if (c.features)
            Features();
        Scene s;
        s.frames = 41;
        s.paint = true;
        s.targets = {{kPerson, 100, 150, 40, 120, {{20, 8, 0}, {20, -8, 0}}},
                     {kPerson, 428, 150, 40, 120, {{20, -8, 0}, {20, 8, 0}}}};
        s.targets[0].grey = 60;
        s.targets[1].grey = 160;
        const Track t = Run(s, CaptureArgs());
        CheckLog(t);
        // 8 px a frame passes the half width 20 at the 3rd match (n = 3 > 2).
        const int32_t a = t.id_of(0, 4);
        const int32_t b = t.id_of(1, 4);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        for (uint32_t f = 4; f <= s.frames; ++f) {
            const bool swap = c.swapped && f >= 22;
            EXPECT_EQ(t.id_of(0, f), swap ? b : a) << "frame " << f;
            EXPECT_EQ(t.id_of(1, f), swap ? a : b) << "frame " << f;
        }
        // At frame 22 the boxes overlap by 16 of 40 columns: only the crop of the
        // person painted last is clean.
        for (const Row &r : t.rows) {
            if (r.frame == 22) {
                EXPECT_EQ(r.deep, c.features && r.target == 1 ? 1.0f : 0.0f) << "target " << r.target;
            }
        }
    }
}

// One person, 3 px a frame (valid at its 7th match, frame 8), detected in
// frames 1 to 11 and hidden for a number of frames; detections every frame.
// After 10 matches with similarity 1 its confidence is 1 - e^(-1.2 sqrt 10) =
// 0.9775; unmatched it falls by 0.85 a frame: 0.5103 after 4 misses, 0.4337
// after 5, so it leaves the MAIN list at the 5th miss (frame 16). A TEMP
// tracklet with a confirmed identity is deleted once frame - 16 >= 51, at the
// 56th miss (frame 67); up to then global association takes it back, with
// confidence (1 - e^-1.2) x 1 = 0.699 > 0.5. Meanwhile the filter carries it on
// its path.
TEST_F(Scenario, HiddenTargetComesBackUntilItsTempLifeEnds)
{
    struct Case {
        uint32_t misses;
        bool temp;  // in the TEMP list from frame 16 until it is seen again
        bool comes; // back with its identity
    } cases[] = {
        {4, false, true},  // still live at 0.5103, taken back by local association
        {5, true, true},   // TEMP at frame 16 only
        {50, true, true},  // TEMP 16 to 61
        {55, true, true},  // seen again at frame 67 = 16 + 51: association comes before the deletion
        {56, true, false}, // ended at frame 67, removed at 68; the detection there makes a new tracklet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("hidden for " + std::to_string(c.misses));
        Reset();
        Scene s;
        const uint32_t back = 12 + c.misses;
        s.frames = back + 5;
        s.targets = {{kPerson, 40, 200, 40, 120, {{200, 3, 0}}}};
        s.targets[0].hideFrom = 12;
        s.targets[0].hideTo = back - 1;
        const Track t = Run(s, CaptureArgs());
        CheckLog(t);
        const int32_t id = t.id_of(0, 8);
        ASSERT_GT(id, 0);
        for (uint32_t f = 12; f < back; ++f) {
            const Row *r = t.find(f, id);
            ASSERT_NE(r, nullptr) << "frame " << f;
            EXPECT_EQ(r->live, c.temp && f >= 16 ? 0 : 1) << "frame " << f;
            EXPECT_EQ(r->ended, !c.comes && f == 67 ? 1 : 0) << "frame " << f;
            const ST_TBD_RECT gt = s.targets[0].at(f);
            EXPECT_EQ(r->box.x, gt.left) << "frame " << f;
            EXPECT_EQ(r->box.y, gt.top) << "frame " << f;
        }
        const Event *toTemp = t.event(Event::ToTemp, id);
        if (c.temp) {
            ASSERT_NE(toTemp, nullptr);
            EXPECT_EQ(toTemp->frame, 16u);
        } else {
            EXPECT_EQ(toTemp, nullptr);
        }
        const int32_t later = t.id_of(0, back);
        if (c.comes) {
            EXPECT_EQ(later, id);
            const Event *toMain = t.event(Event::ToMain, id);
            if (c.temp) {
                ASSERT_NE(toMain, nullptr);
                EXPECT_EQ(toMain->frame, back);
            }
            for (uint32_t f = back; f <= s.frames; ++f)
                EXPECT_EQ(t.id_of(0, f), id) << "frame " << f;
        } else {
            EXPECT_EQ(later, 0) << "a new tracklet has no match in its first frame";
            const Event *gone = t.event(Event::Delete, id);
            ASSERT_NE(gone, nullptr);
            EXPECT_EQ(gone->frame, 67u);
            EXPECT_EQ(t.of_id(id).size(), 67u - 8u + 1u);
            const Event *fresh = t.event(Event::New, -2);
            ASSERT_NE(fresh, nullptr) << "the next temporary identity";
            EXPECT_EQ(fresh->frame, back);
            EXPECT_EQ(t.id_of(0, back + 1), -2);
        }
    }
}

// Limit 2: a target leaves the frame while another stands, and a newcomer
// waits for a free place. The leaver's last detections match with
// similarity 1, so after n matches its confidence is about 1 - e^(-1.2 sqrt n):
// live after 4 misses (0.52), TEMP at the 5th. How it ends depends on its
// class and the way it leaves; it is removed at the start of the next frame,
// which frees the place the newcomer takes in that frame.
TEST_F(Scenario, LeaverEndsOnceAndFreesItsPlace)
{
    struct Case {
        const char *what;
        Target leaver;
        uint32_t valid;
        uint32_t blindTo; // detector off from the frame after the last detection
        uint32_t toTemp;
        uint32_t end;
        uint32_t newcomer;
    } cases[] = {
        // Last box 596..636 at frame 50 (49 matches). TEMP at 55 (centre 636); the
        // predicted centre leaves at 640 in frame 56; a person TEMP tracklet outside
        // is deleted 6 frames after it left: 61.
        {"person right", {kPerson, 400, 100, 40, 120, {{200, 4, 0}}, 1, 50}, 7, 0, 55, 61, 53},
        // Last box 555..635 at frame 32, TEMP at 37. A vehicle that has not
        // travelled 0.2 x 512 rows stays in TEMP until its life ends: 37 + 51.
        {"car right", {QV_TBD_CLASS_CAR, 400, 200, 80, 60, {{200, 5, 0}}, 1, 32}, 6, 0, 37, 88, 35},
        // 6 rows down a frame (valid when 6k > trunc(61 / 2) x 0.5 = 15, k = 3). Last
        // box bottom 508 at frame 59, TEMP at 64 with its bottom outside and 378 rows
        // travelled (> 102.4): deleted 21 frames after it left, 85.
        {"car down", {QV_TBD_CLASS_CAR, 300, 100, 80, 60, {{200, 0, 6}}, 1, 59}, 4, 0, 64, 85, 62},
        // Detector off from frame 51: the confidence stays, the predicted centre is
        // outside from frame 56 and counts there; at the 9th such frame (64) it goes
        // to TEMP without a list log line, never having left before, so at once deleted.
        {"person right, detector off", {kPerson, 400, 100, 40, 120, {{200, 4, 0}}, 1, 50}, 7, 64, 64, 64, 65},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        Scene s;
        s.frames = c.end + 5;
        for (uint32_t f = c.leaver.last + 1; f <= c.blindTo; ++f)
            s.blind.push_back(f);
        s.targets = {c.leaver, {kPerson, 100, 300, 40, 120, {}}, {kPerson, 100, 60, 40, 120, {}, c.newcomer}};
        const Track t = Run(s, CaptureArgs(2));
        CheckLog(t);
        ExpectOneIdentity(t, 0, c.valid, c.toTemp - 1);
        const int32_t id = t.id_of(0, c.leaver.last);
        const std::vector<Row> rows = t.of_id(id);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back().frame, c.end);
        for (const Row &r : rows) {
            EXPECT_EQ(r.live, r.frame < c.toTemp ? 1 : 0) << r.frame;
            EXPECT_EQ(r.ended, r.frame == c.end ? 1 : 0) << r.frame;
        }
        const Event *gone = t.event(Event::Delete, id);
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->frame, c.end);
        const uint32_t place = std::max(c.newcomer, c.end + 1);
        EXPECT_EQ(t.lines("MaxTrackTgtNum: 2"), place - c.newcomer);
        const Event *made = nullptr;
        for (const Event &e : t.events) {
            if (e.kind == Event::New && e.frame > 1)
                made = &e;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->frame, place);
        EXPECT_EQ(t.id_of(2, place + 1), made->id);
    }
}

// Four persons side by side walk at 4 px a frame and are valid together at
// frame 7. A blip created first (input position 0 of frame 1) leaves the MAIN
// list at frame 2, and the last tracklet takes its place: the list order is
// then P4, P1, P2, P3, which is the order of the identities. Both counters
// are set near their ends through the handle: the temporary identities run
// -65533 (blip), -65534, -65535, -1, -2; the confirmed ones 65534, 65535, 1, 2.
// A clear-all at frame 11 keeps both counters: the new tracklets of frame 11
// take -3 to -6 and, valid at frame 17, 3 to 6.
TEST_F(Scenario, IdentitiesInListOrderWrapAndSurviveClearAll)
{
    Scene s;
    s.frames = 20;
    s.shuffle = false;
    s.targets.push_back({kPerson, 20, 400, 30, 60, {}, 1, 1});
    for (int32_t k = 0; k < 4; ++k)
        s.targets.push_back({kPerson, 20 + 140 * k, 100, 40, 120, {{100, 4, 0}}});
    const ST_MOT_IN_ARGS args = CaptureArgs();
    const Track t = Run(s, args, [&](uint32_t f) {
        if (f == 1)
            tracker()->iTempId = -65533;
        if (f == 7)
            tracker()->iNextId = 65534;
        if (f == 11) {
            ST_MOT_IN_ARGS clear = args;
            clear.bClearTrackList = 1;
            EXPECT_EQ(IQV_MOT_Control(h_, &clear, QV_MOT_CMD_SET), 0u);
            EXPECT_EQ(clear.bClearTrackList, 0u);
            EXPECT_EQ(tracker()->TrackletList.stArray.u32Count + tracker()->TempTrackletList.stArray.u32Count,
                      0u);
        }
    });
    CheckLog(t);
    struct Expect {
        uint32_t frame;
        std::vector<int32_t> pre; // temporary identities in output order
        std::vector<int32_t> id;
    } frames[] = {
        // P4 moved into the blip's slot: P4, P1, P2, P3; 65535 is followed by 1.
        {7, {-2, -65534, -65535, -1}, {65534, 65535, 1, 2}},
        // Made in input order after the clear, nothing erased since.
        {17, {-3, -4, -5, -6}, {3, 4, 5, 6}},
    };
    for (const Expect &e : frames) {
        SCOPED_TRACE("frame " + std::to_string(e.frame));
        std::vector<int32_t> pre;
        std::vector<int32_t> id;
        for (const Row &r : t.rows) {
            if (r.frame == e.frame && r.live != 0) {
                pre.push_back(r.pre);
                id.push_back(r.id);
            }
        }
        EXPECT_EQ(pre, e.pre);
        EXPECT_EQ(id, e.id);
    }
    const Event *blip = t.event(Event::New, -65533);
    ASSERT_NE(blip, nullptr);
    EXPECT_EQ(blip->frame, 1u);
    for (const Row &r : t.rows) {
        if (r.frame >= 11) {
            EXPECT_TRUE(r.id <= -3 || r.id >= 3) << "frame " << r.frame << " id " << r.id;
        }
    }
}

} // namespace
