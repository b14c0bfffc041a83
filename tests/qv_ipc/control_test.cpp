// Channel control: refusals on running channels, and the pushes per channel
// type on hand-built channels with the tracker's control call captured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "iss_test_util.h"
#include "log_capture.h"
#include "lpr_com_china/qv_utf8_index_china.h"
#include "qv_det_vhd.h"
#include "qv_ipc_alg_xml.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_control.h"
#include "qv_ipc_global.h"
#include "qv_ipc_stage.h"
#include "qv_ips_alg.h"
#include "qv_iss_alg.h"
#include "qv_jifeiren.h"
#include "qv_keyframe.h"
#include "qv_mot.h"

using qvtest::LogCapture;

namespace
{

// Injected result code. In decimal it is 134348803, the number FailingPushes expects in its log
// lines, so the two change together.
const uint32_t kMotFail = 0x8020003u;

// What the tracker's control call saw; get and set fail on demand.
struct MotSpy {
    // Held while the wrapper records a call, and by reset() and the fixture's sets(), which copies
    // the list out.
    std::mutex lock;
    // Copies of the arguments in call order. A set made to fail is listed too, so the size counts
    // attempts and not successes.
    std::vector<ST_MOT_IN_ARGS> sets;
    int gets = 0;
    bool failGet = false;
    bool failSet = false;

    void reset()
    {
        std::lock_guard<std::mutex> g(lock);
        sets.clear();
        gets = 0;
        failGet = false;
        failSet = false;
    }
};

// Global because the wrapper is a free function with no way to be handed a context. State would
// leak from test to test, so ControlPush resets it on both sides of a test and ControlRefusal
// resets it before each case and at teardown.
MotSpy g_spy;

} // namespace

// Names for the linker's --wrap option: calls to the mangled IQV_MOT_Control land in the __wrap_
// function, and __real_ reaches the tracker's own code. extern "C" keeps the spelling exact. If
// the signature of IQV_MOT_Control changes, the mangled part must change in both names.
extern "C" uint32_t __real__Z15IQV_MOT_ControlP12ST_MOTHANDLEP14ST_MOT_IN_ARGSi(ST_MOTHANDLE *,
                                                                                ST_MOT_IN_ARGS *, int32_t);

// Records the call, then either returns the injected failure without reaching the tracker or
// passes the call on. An injected failure therefore leaves the caller's arguments and the tracker
// as they were.
extern "C" uint32_t
__wrap__Z15IQV_MOT_ControlP12ST_MOTHANDLEP14ST_MOT_IN_ARGSi(ST_MOTHANDLE *h, ST_MOT_IN_ARGS *a, int32_t cmd)
{
    {
        // The inner block ends the lock before the real call below, so the tracker never runs
        // while the spy is locked.
        std::lock_guard<std::mutex> g(g_spy.lock);
        if (cmd == QV_MOT_CMD_GET) {
            ++g_spy.gets;
            if (g_spy.failGet)
                return kMotFail;
        }
        // A null argument pointer cannot be copied, so such a set goes unrecorded and the real
        // function decides what to return.
        if (cmd == QV_MOT_CMD_SET && a != nullptr) {
            // Recorded ahead of the failure check: the "tracker set fails" case relies on seeing
            // one attempted set.
            g_spy.sets.push_back(*a);
            if (g_spy.failSet)
                return kMotFail;
        }
    }
    return __real__Z15IQV_MOT_ControlP12ST_MOTHANDLEP14ST_MOT_IN_ARGSi(h, a, cmd);
}

namespace
{

// ---- algorithm texts ----

using KV = std::map<std::string, std::string>;

// One XML section with its keys in writing order. The values are defaults that text() replaces by
// key name.
struct Section {
    const char *name;
    std::vector<std::pair<const char *, const char *>> keys;
};

// Every key with a value that passes the checks on every channel type.
const std::vector<Section> kSections = {
    {"Snapshot",
     {{"VehicleSnapshotTh", "0.5"},
      {"HumanSnapshotTh", "0.45"},
      {"BikeSnapshotThreshold", "0.55"},
      {"HumanFalseDetectionSwitch", "1"},
      {"PedThreshold", "0.5"},
      {"TrackListClear", "0"},
      {"SnapDirection", "2"},
      {"SnapType", "0"}}},
    {"LPR",
     {{"DetectTh", "0.3"}, {"LocalCharTh", "0.65"}, {"LocalChar", "\xE4\xBA\xAC"}, {"ShelterTh", "0.9"}}},
    {"ITGT_GLOBAL_ALARM", {{"ForegroundDetSensitivity", "2"}, {"BackgroundRefreshRate", "7"}}},
    {"VTR", {{"ConfThreshold", "0.35"}, {"CLSConfThreshold", "0.45"}}},
    {"BVWDMFR", {{"VwdMfrFlag", "1"}}},
    {"BVWDFACE", {{"VwdFaceFlag", "0"}}},
    {"MFRD", {{"VehWinDetectTh", "0.25"}}},
    {"MFR",
     {{"VehWinWidthCoeff", "0.05"},
      {"VehWinHeightCoeff", "0.06"},
      {"MainCallThr", "51"},
      {"MainBeltThr", "52"},
      {"ViceExistThr", "53"},
      {"ViceBeltThr", "54"},
      {"YearLogThr", "55"},
      {"MainSunVisorThr", "56"},
      {"ViceSunVisorThr", "57"},
      {"NapKinBoxThr", "58"},
      {"CarPendantThr", "59"},
      {"MainDriverFlag", "1"},
      {"BeltThr", "60"},
      {"FaceCallThr", "61"},
      {"HandPhoneThr", "62"},
      {"DriverThr", "63"}}},
    {"HS", {{"bDoMot", "0"}}},
    {"FACE",
     {{"FaceDetectMode", "0"},
      {"objCreateMode", "0"},
      {"iMinFace", "30"},
      {"iMaxFace", "300"},
      {"fDetFaceThresh", "0.75"},
      {"fDetPedThresh", "0.85"}}},
    {"MPR",
     {{"FuseListTimeOut", "5"},
      {"FuseListInputLprTh", "0.6"},
      {"FuseScoreOutputTh", "3.5"},
      {"LprOriResultTh", "0.8"}}},
    {"COLORMODE", {{"GrayMode", "0"}, {"IRMode", "0"}}},
    {"IR", {{"VehicleIRThreshold", "0.7"}, {"HumanIRThreshold", "0.35"}, {"BikeIRThreshold", "0.45"}}},
    {"DET",
     {{"DetCycle", "0"},
      {"DetITSCycle", "4"},
      {"DetIsSNGCar", "1"},
      {"DetScnType", "2"},
      {"DetMaxObjNum", "0"},
      {"DetMoto", "1"},
      {"DetCHNMoto", "1"}}},
};

// The value goes in unescaped. That lets text() pass finished elements as a value to nest them,
// and it means a plain value must hold no markup characters.
std::string elem(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// "x,y x,y ..." as point elements.
std::string points(const std::string &list)
{
    // Splits on whitespace: "0,0 1,0" becomes two point elements, and an empty list gives an empty
    // string, hence an area element without points.
    std::istringstream in(list);
    std::string p;
    std::string out;
    while (in >> p)
        out += elem("point", p);
    return out;
}

// The text with the keys of over replaced; "FACE.area", "FACE.shield" and
// "HS.area" give point lists, "FIGHT" to "RUN" the behaviour thresholds.
std::string text(const KV &over = {})
{
    // Overrides are looked up by bare key, without the section. A misspelt key in over matches
    // nothing and is silently ignored, so the default is pushed instead.
    auto get = [&](const std::string &k, const std::string &def) {
        auto it = over.find(k);
        return it == over.end() ? def : it->second;
    };
    // Puts an XML comment inside the root, so each accepted push also shows that the reader passes
    // over comment nodes.
    std::string body = "<!-- pushed by the tests -->";
    for (const Section &s : kSections) {
        std::string in;
        for (const auto &kv : s.keys)
            in += elem(kv.first, get(kv.first, kv.second));
        const std::string name = s.name;
        // The area defaults to the whole frame, while a shield element is written only on request.
        // Without one the channel ends up with a shield of no points, which the type 0 push cases
        // check.
        if (name == "FACE") {
            in += "<area>" + points(get("FACE.area", "0,0 1,0 1,1 0,1")) + "</area>";
            if (over.count("FACE.shield") != 0)
                in += "<shield>" + points(over.at("FACE.shield")) + "</shield>";
        }
        if (name == "HS")
            in += "<area>" + points(get("HS.area", "0,0 1,0 1,1 0,1")) + "</area>";
        body += elem(name, in);
    }
    // The behaviour section is one level deeper than the others: each name wraps its own Thresh
    // and AreaNum, so its keys cannot sit in kSections.
    std::string hba;
    const std::pair<const char *, const char *> beh[] = {
        {"FIGHT", "0.3"}, {"CLIMB", "0.2"}, {"FALLDOWN", "0.25"}, {"RUN", "0.5"}};
    for (const auto &b : beh)
        hba += elem(b.first, elem("Thresh", get(b.first, b.second)) + elem("AreaNum", "0"));
    body += elem("HBA", hba);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iss_alg_config>" + body + "</iss_alg_config>\n";
}

// Builds the text, pushes it and returns control's code. Control takes a non-const pointer, hence
// the local string that owns a writable, zero-terminated copy for the length of the call.
uint32_t push_text(void *h, const KV &over = {}, uint32_t cmd = DL_SET_XML_PARAMS)
{
    std::string t = text(over);
    return IQV_IPC_Control(h, &t[0], cmd);
}

// The format may use both numbers, only the first or neither, since printf ignores surplus
// arguments. That lets one table mix lines with and without the channel type and index. Results
// are cut at 255 characters.
std::string fmt(const char *f, int a, int b)
{
    char buf[256];
    snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

// ---- refusals ----

// What a refusal must leave: configuration, cycle and tracker arguments.
struct Snapshot {
    ST_ALG_XML_CFG cfg;
    uint32_t cycle;
    ST_MOT_IN_ARGS args;
};

// Takes the state through the tracker's get command, which passes through the wrapper and so
// counts as a get in the spy.
Snapshot snapshot(QV_IPC_HANDLE *c)
{
    Snapshot s;
    // expect_same compares bytes, so padding and anything the get does not write must start out as
    // zero and not as stack leftovers.
    std::memset(&s, 0, sizeof s);
    s.cfg = c->stAlgCfg;
    s.cycle = c->uiDetCycle;
    EXPECT_EQ(IQV_MOT_Control(c->pMotHandle->pstTracker, &s.args, QV_MOT_CMD_GET), 0u);
    return s;
}

// Compares whole structures bytewise, so a field added to the configuration or the tracker
// arguments is covered without a change here.
void expect_same(const Snapshot &a, const Snapshot &b, const std::string &what)
{
    EXPECT_EQ(std::memcmp(&a.cfg, &b.cfg, sizeof a.cfg), 0) << what;
    EXPECT_EQ(a.cycle, b.cycle) << what;
    EXPECT_EQ(std::memcmp(&a.args, &b.args, sizeof a.args), 0) << what;
}

// One refused call. The two null flags replace the handle or the text with a null pointer; with
// nullText set, the text field has no effect. The line is expected in the log next to the code.
struct Refusal {
    const char *name;
    bool nullChn;
    bool nullText;
    uint32_t cmd;
    std::string text;
    uint32_t code;
    std::string line; // %d %d: channel type and index
};

// Runs refusals against a channel made by create(), not a hand-built one. Each test creates the
// channel itself and then hands a table to check().
class ControlRefusal : public isstest::IssChannel
{
  protected:
    void SetUp() override
    {
        IssChannel::SetUp();
        // Written after the base set-up, which owns the directory, and before the test body calls
        // create().
        dir_.Write(isstest::still_model(), "exkn.wk");
    }
    void TearDown() override
    {
        IssChannel::TearDown();
        // Reset after the base teardown, so tracker calls made while the channel goes down do not
        // stay in the spy for the next test.
        g_spy.reset();
    }
    // For each case: take the state, make the call, then require the code, the log line, no
    // tracker set and an unchanged state. The cases share one channel, so a refusal that changed
    // something is caught in its own row.
    void check(const std::vector<Refusal> &cases)
    {
        QV_IPC_HANDLE *c = chn();
        const int T = static_cast<int>(c->enChannelType);
        const int C = static_cast<int>(c->uiChnIndex);
        for (const Refusal &r : cases) {
            const Snapshot before = snapshot(c);
            // After the first snapshot, so that what the snapshot itself did is not counted
            // against the call under test.
            g_spy.reset();
            LogCapture cap(4);
            // A writable copy for each case. For an empty text, &t[0] still points at the
            // terminator, which keeps the "empty text" case distinct from "null text".
            std::string t = r.text;
            const uint32_t ret =
                IQV_IPC_Control(r.nullChn ? nullptr : h_, r.nullText ? nullptr : &t[0], r.cmd);
            EXPECT_EQ(ret, r.code) << r.name;
            EXPECT_TRUE(LogCapture::has(fmt(r.line.c_str(), T, C))) << r.name << ": " << r.line;
            // "####set" opens the configuration dump that a successful push logs at its end; a
            // refusal must not get that far.
            EXPECT_FALSE(LogCapture::has("####set")) << r.name;
            EXPECT_TRUE(g_spy.sets.empty()) << r.name;
            // The second snapshot is taken after the spy checks. It issues only a get, so it could
            // not add a set anyway.
            expect_same(before, snapshot(c), r.name);
        }
    }
};

// Well-formed XML with a different root element. The DetCycle 1 inside would move the cycle if the
// reader took settings from under a wrong root.
const char kNoRoot[] =
    "<?xml version=\"1.0\"?>\n<init_config><DET><DetCycle>1</DetCycle></DET></init_config>";

// Covers the refusals in the order control can meet them: null pointers, commands other than the
// set, an empty text, a text that does not read and a text that reads but fails its value check.
TEST_F(ControlRefusal, RunningType9RefusesAndKeepsEverything)
{
    ASSERT_EQ(create(), 0u);
    // An applied text first, so that a refusal has something to keep.
    ASSERT_EQ(push_text(h_, {{"DetCycle", "5"}, {"IRMode", "1"}}), 0u);
    // 5 differs from the 1 in the HumanSnapshotTh case and from the 0 in the good text, so a
    // wrongly applied cycle shows as a change.
    ASSERT_EQ(chn()->uiDetCycle, 5u);
    ASSERT_EQ(chn()->bCfgApplied, 1u);
    const std::string good = text();
    // The log prints codes in decimal: 0x0800002C is 134217772. Commands 2 and 7 expect the same
    // line, so a command above 2 is reported like 2. The last row shows that one bad value refuses
    // the whole text, its valid DetCycle included.
    check({
        {"null channel", true, false, 0, good, 0x08000011u, "pChannelHandle is null"},
        {"null text", false, true, 0, good, 0x08000011u, "pcXmlContent is null"},
        {"enCmd 1", false, false, 1, good, 0x0800002Cu,
         "IQV_IPC_Control DL_GET_XML_PARAMS current not surpported."},
        {"enCmd 2", false, false, 2, good, 0x0800002Cu,
         "IQV_IPC_Control DL_GET_USER_PARAMS current not surpported."},
        {"enCmd 7", false, false, 7, good, 0x0800002Cu,
         "IQV_IPC_Control DL_GET_USER_PARAMS current not surpported."},
        {"empty text", false, false, 0, "", 0x08000011u,
         "Ch_Type:%d,C:%d,IQV_IPC_Control input param error.."},
        {"no root", false, false, 0, kNoRoot, 0x0800002Cu,
         "Ch_Type:%d,C:%d,qv_iss_xml_read failed. ret=134217772"},
        {"HumanSnapshotTh 0", false, false, 0, text({{"HumanSnapshotTh", "0"}, {"DetCycle", "1"}}),
         0x0800002Cu, "Ch_Type:%d,C:%d,qv_check_xml_alg_cfg_param failed. ret=134217772"},
    });
}

// Channel type 1 with empty QA and Rec stages.
uint32_t type1_ability(ST_IPC_ABILITY *a, const ST_IPC_CREATE_PARAM *p)
{
    // The standard ability fills the structure first and the two stages are emptied afterwards;
    // the other way round they would be filled again. The code of the standard ability is handed
    // on.
    const uint32_t ret = QV_ISS_GetAbility(a, p);
    QV_IPC_SetEmptyStage(&a->stChannelQaFxnlist);
    QV_IPC_SetEmptyStage(&a->stChannelRecFxnlist);
    return ret;
}

// The refusal fixture on channel type 1. The ability table is shared by the process, so the change
// made here has to be undone at teardown.
class ControlRefusalType1 : public ControlRefusal
{
  protected:
    void SetUp() override
    {
        (void)QV_IPC_RegisterAbility(1, type1_ability, nullptr);
        // Must be set before the test body calls create(), together with the ability registered
        // above.
        type_ = 1;
        ControlRefusal::SetUp();
    }
    void TearDown() override
    {
        // The channel goes down first, then type 1 gets its standard ability back, so the
        // registration does not change under a living channel.
        ControlRefusal::TearDown();
        (void)QV_IPC_RegisterAbility(1, QV_ISS_GetAbility, nullptr);
    }
};

// The value 2 gets through the reader and is refused by QV_IPC_CheckControlParam, a later stage
// than the bad threshold of the previous test, hence another code: 0x08000030, printed as
// 134217776.
TEST_F(ControlRefusalType1, WindowSwitchOutOfRange)
{
    ASSERT_EQ(create(), 0u);
    check({{"VwdMfrFlag 2", false, false, 0, text({{"VwdMfrFlag", "2"}, {"DetCycle", "1"}}), 0x08000030u,
            "Ch_Type:%d,C:%d,QV_IPC_CheckControlParam faild, ret = 134217776"}});
}

// ---- pushes on hand-built channels ----

const int32_t kDetW = 1280; // so that both axes scale into the tracker space
// 704 to 512 is a ratio of 8 to 11, so truncation shows on the y axis, while x is simply halved.
// The shown configuration spells out 1280x704, so a change here reaches those lines as well.
const int32_t kDetH = 704;
// Not zero, so that a log line with a missing or wrong index is noticed. FailingPushes and the
// shown configuration have the 3 written into their expected lines.
const int32_t kIdx = 3;

// The caller must give at most QV_IVS_POLYGON_MAX_POINTS points, as nothing here checks. An empty
// list gives the polygon without points that stands for "no shield".
ST_IVS_POLYGON poly(std::vector<std::pair<int16_t, int16_t>> pts)
{
    ST_IVS_POLYGON p;
    // Unused points must be zero: expect_poly looks at all slots and expect_args compares the
    // whole structure bytewise.
    std::memset(&p, 0, sizeof p);
    p.uiPointNum = static_cast<uint32_t>(pts.size());
    for (size_t i = 0; i < pts.size(); ++i)
        p.astPoint[i] = {pts[i].first, pts[i].second};
    return p;
}

// The full tracker space, 640 x 512, as the types without a region of their own receive it. It
// runs the other way round from kSquareMot, and points are compared by position, so the two are
// not interchangeable.
const ST_IVS_POLYGON kWhole = poly({{0, 0}, {0, 512}, {640, 512}, {640, 0}});

// The tracker's creation copy: values no push writes.
ST_MOT_IN_ARGS base_args()
{
    // The values differ from those the pushes write, so a field left alone, overwritten by mistake
    // or swapped with its neighbour can be told apart in the captured arguments.
    ST_MOT_IN_ARGS a;
    std::memset(&a, 0, sizeof a);
    a.iCheckedParamA = 20;
    a.iCheckedParamB = 10;
    a.sMinObjWidth = 20;
    a.sMinObjHeight = 20;
    a.sMaxObjWidth = 300;
    a.sMaxObjHeight = 300;
    a.ftVehicleMatchingThreshold = 0.11f;
    a.ftCarAndVanThreshold = 0.21f;
    a.ftBikeThreshold = 0.22f;
    a.ftHumanThreshold = 0.23f;
    a.ftRiderThreshold = 0.24f;
    const float snap[6] = {2.1f, 2.2f, 2.3f, 2.4f, 2.5f, 2.6f};
    std::memcpy(a.aftSnapParam, snap, sizeof snap);
    a.ftLocalReidMatchRate = 0.3f;
    a.ftGlobalReidMatchRate = 0.31f;
    // 7 is no direction a push is expected to write: the common part sets 1 and type 6 sets 2.
    a.iSnapDirection = 7;
    a.uiObjDetect = 5;
    const float beh[4] = {0.91f, 0.92f, 0.93f, 0.94f};
    std::memcpy(a.afBehThresh, beh, sizeof beh);
    a.stRoiArea = poly({{5, 5}, {6, 6}, {7, 5}});
    a.stShieldArea = poly({{8, 8}, {9, 9}, {10, 8}});
    // Not the rig's limit of 30. Without a run mode the push leaves the limit as it read it, so
    // the type table expects 25 to come back.
    a.iMaxTrackTgtNum = 25;
    return a;
}

// A channel of one type with the contexts the pushes reach: a tracker that
// lives only through its creation copy, a key-frame context, the detection
// head of its ability and a recognition context with every handle.
struct Rig {
    // Declared ahead of the reference below, which is bound to its member.
    ipctest::Channel ch;
    QV_IPC_HANDLE &c = ch.c;
    // Only the creation copy and the lock are set up; the rest is zero. That is enough for get and
    // set, and no tracking can run on it.
    ST_MOTHANDLE trk;
    QV_MOT_HANDLE mot;
    // Used by type 0, whose detection handle points straight at a head; types 2 and 10 carry
    // theirs inside the context.
    ST_IPC_DET_FACE_HEAD face = {};
    QV_DET_FACE_HANDLE *faceDet = nullptr;
    ST_IPS_DET_CTX *ips = nullptr;
    QV_DET_VHD_HANDLE *vhd = nullptr;
    ST_ISS_DET_CTX *iss = nullptr;
    std::unique_ptr<ST_KEYFRAME_CTX> kf{new ST_KEYFRAME_CTX()};
    // Zeroed memory: the tests compare recognition fields with zero to prove that a push did not
    // write them.
    QV_REC_HANDLE *rec = static_cast<QV_REC_HANDLE *>(calloc(1, sizeof(QV_REC_HANDLE)));
    // Its address makes the recognition handles non-null. Tests that need a handle missing set it
    // to null themselves.
    int dummy = 0;

    // Fills the channel the way a push expects to find it, then adds the detection context by
    // type. Types outside 0, 1, 2, 9 and 10 get no detection handle from here.
    explicit Rig(uint32_t type) : ch(type)
    {
        c.uiChnIndex = kIdx;
        c.iDetWidth = kDetW;
        c.iDetHeight = kDetH;
        c.iMotMaxTrackNum = 30;
        // The cap for DetMaxObjNum and the value that a DetMaxObjNum of 0 restores. It stays put
        // while iMotMaxTrackNum follows the pushes.
        c.iMotMaxTrackNumDefault = 30;
        // What DetCycle 0 falls back to. The tests push 5, so an applied cycle, a skipped cycle
        // push and a restored default are distinct.
        c.uiDetCycleDefault = 3;
        c.uiDetCycle = 3;
        QV_IPC_SetDefaultAlgCfg(&c.stAlgCfg, kDetW, kDetH);
        std::memset(static_cast<void *>(&trk), 0, sizeof trk);
        trk.stCreateArgs = base_args();
        // After the memset above, which would otherwise wipe an initialised mutex.
        pthread_mutex_init(&trk.stLock, nullptr);
        std::memset(&mot, 0, sizeof mot);
        mot.pstTracker = &trk;
        c.pMotHandle = &mot;
        c.pstKeyFrameCtx = kf.get();
        if (type == 0)
            c.pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(&face);
        if (type == 2 || type == 10) {
            faceDet = static_cast<QV_DET_FACE_HANDLE *>(calloc(1, sizeof(QV_DET_FACE_HANDLE)));
            faceDet->u32Mode = QV_DET_FACE_MODE_VIDEO;
            ips = static_cast<ST_IPS_DET_CTX *>(calloc(1, sizeof(ST_IPS_DET_CTX)));
            ips->stHead.pPrimary = faceDet;
            c.pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(ips);
        }
        if (type == 1 || type == 9) {
            vhd = static_cast<QV_DET_VHD_HANDLE *>(calloc(1, sizeof(QV_DET_VHD_HANDLE)));
            iss = static_cast<ST_ISS_DET_CTX *>(calloc(1, sizeof(ST_ISS_DET_CTX)));
            iss->pstDet = vhd;
            c.pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(iss);
        }
        rec->stCom.pVwdHandle = reinterpret_cast<QV_VWD_HANDLE *>(&dummy);
        rec->stCom.pNmvLprHandle = &dummy;
        rec->stCom.pMprFuseHandle = &dummy;
        c.pRecHandle = rec;
    }
    // Frees what the constructor and rings() allocated. free() accepts null, so contexts that this
    // type never had need no test.
    ~Rig()
    {
        // rings() makes the three rings together, so one head tells whether any exist. The count
        // of 2 has to match the one used there.
        if (c.pstDet2MotHead != nullptr) {
            QV_JFR_FreeDet2MotList(c.pstDet2MotHead, 2);
            QV_JFR_FreeDet2QaList(c.pstDet2QaHead, 2);
            QV_JFR_FreeMot2RecList(c.pstMot2RecHead, 2);
        }
        pthread_mutex_destroy(&trk.stLock);
        free(iss);
        free(vhd);
        free(ips);
        free(faceDet);
        free(rec);
    }
    // Two-node rings, every node ready.
    void rings()
    {
        // The counts are set along with the rings because the channel keeps them apart from the
        // lists. Ready is the state that a clear takes away, which is what cleared() looks for.
        c.Det2MotNum = c.Det2QaNum = c.Mot2RecNum = 2;
        c.pstDet2MotHead = QV_JFR_AllocDet2MotList(2);
        c.pstDet2QaHead = QV_JFR_AllocDet2QaList(2);
        c.pstMot2RecHead = QV_JFR_AllocMot2RecList(2);
        c.pstDet2MotHead->bReady = c.pstDet2MotHead->pstNext->bReady = 1;
        c.pstDet2QaHead->bReady = c.pstDet2QaHead->pstNext->bReady = 1;
        c.pstMot2RecHead->bReady = c.pstMot2RecHead->pstNext->bReady = 1;
    }
    // The thresholds head of the detection context.
    ST_IPC_DET_FACE_HEAD &head()
    {
        // For type 0 the handle is the head itself. For types 2 and 10 the cast relies on the
        // context starting with its head.
        return *reinterpret_cast<ST_IPC_DET_FACE_HEAD *>(c.pDetHandle);
    }
    // True only when both nodes lost their ready mark; a ring cleared halfway counts as not
    // cleared. It relies on the two-node rings of rings().
    template <typename Node> static bool cleared(const Node *head)
    {
        return head->bReady == 0 && head->pstNext->bReady == 0;
    }
    // Pretends a running Rec thread, so that its copies wait for it.
    void rec_running()
    {
        // No thread is started: a non-zero thread id is what makes a push leave its copies
        // pending. Call rec_stopped() before the rig goes away, so that nothing takes the made-up
        // id for a real thread.
        std::memset(&rec->stThread.stThread.tid, 0xA5, sizeof rec->stThread.stThread.tid);
    }
    void rec_stopped()
    {
        std::memset(&rec->stThread.stThread.tid, 0, sizeof rec->stThread.stThread.tid);
    }
};

// The text as control reads and checks it on the rig's channel.
ST_ALG_XML_CFG read_local(QV_IPC_HANDLE *c, const KV &over)
{
    std::string t = text(over);
    ST_ALG_XML_CFG l;
    // The reader takes height before width, while the check in the next line takes width before
    // height. Swapped, the area points would be scaled by the wrong axis.
    EXPECT_EQ(qv_iss_xml_read(&t[0], &l, c->iDetHeight, c->iDetWidth), 0u);
    EXPECT_EQ(QV_IPC_CheckControlParam(c, c->iDetWidth, c->iDetHeight, &l), 0u);
    return l;
}

// Compares the slots beyond the point count as well, so leftovers of a longer polygon are
// reported.
void expect_poly(const ST_IVS_POLYGON &got, const ST_IVS_POLYGON &want, const std::string &what)
{
    EXPECT_EQ(got.uiPointNum, want.uiPointNum) << what;
    for (uint32_t i = 0; i < QV_IVS_POLYGON_MAX_POINTS; ++i) {
        EXPECT_EQ(got.astPoint[i].x, want.astPoint[i].x) << what << " point " << i;
        EXPECT_EQ(got.astPoint[i].y, want.astPoint[i].y) << what << " point " << i;
    }
}

// Floats are compared exactly, since a push copies values and does not compute them. The named
// fields come first to give a readable message.
void expect_args(const ST_MOT_IN_ARGS &got, const ST_MOT_IN_ARGS &want, const std::string &what)
{
    EXPECT_EQ(got.ftCarAndVanThreshold, want.ftCarAndVanThreshold) << what;
    EXPECT_EQ(got.ftBikeThreshold, want.ftBikeThreshold) << what;
    EXPECT_EQ(got.ftHumanThreshold, want.ftHumanThreshold) << what;
    EXPECT_EQ(got.ftRiderThreshold, want.ftRiderThreshold) << what;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got.aftSnapParam[i], want.aftSnapParam[i]) << what << " snap " << i;
    EXPECT_EQ(got.bClearTrackList, want.bClearTrackList) << what;
    EXPECT_EQ(got.ftLocalReidMatchRate, want.ftLocalReidMatchRate) << what;
    EXPECT_EQ(got.ftGlobalReidMatchRate, want.ftGlobalReidMatchRate) << what;
    EXPECT_EQ(got.iSnapDirection, want.iSnapDirection) << what;
    EXPECT_EQ(got.uiObjDetect, want.uiObjDetect) << what;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got.afBehThresh[i], want.afBehThresh[i]) << what << " behaviour " << i;
    expect_poly(got.stRoiArea, want.stRoiArea, what + " roi");
    expect_poly(got.stShieldArea, want.stShieldArea, what + " shield");
    EXPECT_EQ(got.iMaxTrackTgtNum, want.iMaxTrackTgtNum) << what;
    // Catches fields not named above, such as the object size limits. It also fires when a named
    // field differs, so read the earlier messages first.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << what << ": some other field changed";
}

// Base of the tests on hand-built channels. Resetting before the test protects it from what others
// left; resetting after it drops failure flags that a test switched on.
class ControlPush : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_spy.reset();
    }
    void TearDown() override
    {
        g_spy.reset();
    }
    // Returns a copy made under the lock, so the result stays valid after a later reset of the
    // spy.
    std::vector<ST_MOT_IN_ARGS> sets()
    {
        std::lock_guard<std::mutex> g(g_spy.lock);
        return g_spy.sets;
    }
};

// One push and its effect on the tracker. The text holds overrides only, and want changes just
// what this type does differently.
struct PushCase {
    const char *name;
    uint32_t type;
    KV text;
    std::function<void(ST_MOT_IN_ARGS &)> want; // on top of what every type gets
};

// FACE region and shield, HS area: fractions of 1280 x 704 and their
// tracker points (x / 2, y * 512 / 704 truncated: 246 gives 178).
const char kPentagon[] = "0.125,0.125 0.5,0.0625 0.875,0.35 0.875,0.875 0.125,0.875";
// The y value truncates twice: 0.35 of 704 is 246.4, taken as pixel 246, and 246 * 512 / 704 is
// 178.9, taken as 178. Scaling the fraction straight to 512 would give 179.
const ST_IVS_POLYGON kPentagonMot = poly({{80, 64}, {320, 32}, {560, 178}, {560, 448}, {80, 448}});
const char kTriangle[] = "0.25,0.25 0.5,0.25 0.5,0.5";
const ST_IVS_POLYGON kTriangleMot = poly({{160, 128}, {320, 128}, {320, 256}});
// The default area of text() in tracker points, for types that take their region from the text
// instead of using kWhole.
const ST_IVS_POLYGON kSquareMot = poly({{0, 0}, {640, 0}, {640, 512}, {0, 512}});

// Sets the four class thresholds in one go. Pass the present value for a class that should stay,
// as the common part does for riders.
void classes(ST_MOT_IN_ARGS &a, float car, float bike, float human, float rider)
{
    a.ftCarAndVanThreshold = car;
    a.ftBikeThreshold = bike;
    a.ftHumanThreshold = human;
    a.ftRiderThreshold = rider;
}

const std::vector<PushCase> kPushCases = {
    {"type 0 IRMode 0",
     0,
     {{"FACE.area", kPentagon}, {"FACE.shield", kTriangle}},
     [](ST_MOT_IN_ARGS &a) {
         // Only the car threshold is fixed for this type and mode; bike and human keep the text's
         // 0.55 and 0.45.
         a.ftCarAndVanThreshold = 0.7f;
         a.stRoiArea = kPentagonMot;
         a.stShieldArea = kTriangleMot;
     }},
    {"type 0 IRMode 1",
     0,
     {{"IRMode", "1"}},
     [](ST_MOT_IN_ARGS &a) {
         classes(a, 0.82f, 0.74f, 0.4f, 0.74f);
         a.stRoiArea = kSquareMot;
         // A text without a shield replaces the tracker's own triangle by an empty polygon; it
         // does not leave the old shield in force.
         a.stShieldArea = poly({});
     }},
    {"type 1 IRMode 0 whatever the text",
     1,
     {{"VehicleSnapshotTh", "0.9"}, {"HumanSnapshotTh", "0.9"}, {"BikeSnapshotThreshold", "0.9"}},
     [](ST_MOT_IN_ARGS &a) { classes(a, 0.8f, 0.64f, 0.78f, 0.62f); }},
    {"type 1 IRMode 1",
     1,
     {{"IRMode", "1"}},
     [](ST_MOT_IN_ARGS &a) {
         classes(a, 0.66f, 0.5f, 0.4f, 0.4f);
         // Only the last two snap entries change. The first four keep the creation copy's values.
         a.aftSnapParam[4] = 1.8f;
         a.aftSnapParam[5] = 1.8f;
     }},
    {"type 9 GrayMode 1 IRMode 0",
     9,
     {{"GrayMode", "1"}},
     [](ST_MOT_IN_ARGS &a) { classes(a, 0.8f, 0.64f, 0.78f, 0.62f); }},
    {"type 4 GrayMode 1: infrared thresholds",
     4,
     {{"GrayMode", "1"}, {"IRMode", "1"}},
     [](ST_MOT_IN_ARGS &a) { classes(a, 0.7f, 0.45f, 0.35f, 0.24f); }},
    {"type 2 IRMode 1 static snap",
     2,
     {{"IRMode", "1"}, {"objCreateMode", "1"}},
     [](ST_MOT_IN_ARGS &a) {
         a.ftLocalReidMatchRate = 0.557f;
         a.ftGlobalReidMatchRate = 0.421f;
         // Four values, so entries 4 and 5 stay at 2.5 and 2.6. The same holds for the other type
         // 2 case below.
         const float z[4] = {0, 0, 0, 0};
         std::memcpy(a.aftSnapParam, z, sizeof z);
     }},
    {"type 2 other snap",
     2,
     {},
     [](ST_MOT_IN_ARGS &a) {
         const float f[4] = {1.5f, 3.0f, 1.0f, 1.0f};
         std::memcpy(a.aftSnapParam, f, sizeof f);
     }},
    {"type 6 direction", 6, {{"SnapDirection", "2"}}, [](ST_MOT_IN_ARGS &a) { a.iSnapDirection = 2; }},
    {"type 11 sensitivity 1",
     11,
     {{"ForegroundDetSensitivity", "1"}},
     [](ST_MOT_IN_ARGS &a) { a.uiObjDetect = 1; }},
    {"type 11 sensitivity 2",
     11,
     {},
     [](ST_MOT_IN_ARGS &a) {
         // The default text already carries sensitivity 2, hence no override. Unlike sensitivity
         // 1, it also zeroes the first two snap entries.
         a.uiObjDetect = 2;
         a.aftSnapParam[0] = 0;
         a.aftSnapParam[1] = 0;
     }},
    {"type 19",
     19,
     {{"IRMode", "1"}},
     [](ST_MOT_IN_ARGS &a) {
         a.ftCarAndVanThreshold = 0.73f;
         a.uiObjDetect = 2;
         a.aftSnapParam[0] = 0;
         a.aftSnapParam[1] = 0;
     }},
    {"type 17 HS area", 17, {{"HS.area", kTriangle}}, [](ST_MOT_IN_ARGS &a) { a.stRoiArea = kTriangleMot; }},
    {"type 18 behaviour words",
     18,
     {{"FIGHT", "0.31"}, {"CLIMB", "0.32"}, {"FALLDOWN", "0.33"}, {"RUN", "0.34"}},
     [](ST_MOT_IN_ARGS &a) {
         const float b[4] = {0.31f, 0.32f, 0.33f, 0.34f};
         std::memcpy(a.afBehThresh, b, sizeof b);
     }},
    {"type 5 IRMode 1", 5, {{"IRMode", "1"}, {"SnapDirection", "2"}}, [](ST_MOT_IN_ARGS &) {}},
    {"type 8 TrackListClear", 8, {{"TrackListClear", "1"}}, [](ST_MOT_IN_ARGS &a) { a.bClearTrackList = 1; }},
    {"type 10", 10, {{"IRMode", "1"}}, [](ST_MOT_IN_ARGS &) {}},
    {"type 12", 12, {}, [](ST_MOT_IN_ARGS &) {}},
    {"type 14", 14, {}, [](ST_MOT_IN_ARGS &) {}},
    {"type 16", 16, {}, [](ST_MOT_IN_ARGS &) {}},
};

// Compares the captured set with the creation copy plus the common part plus the case's own
// changes. Exactly one get and one set are allowed, so a push that wrote the tracker in several
// steps would fail here.
TEST_F(ControlPush, TrackerArgumentsPerType)
{
    for (const PushCase &pc : kPushCases) {
        Rig r(pc.type);
        g_spy.reset();
        LogCapture cap(4);
        ASSERT_EQ(push_text(&r.c, pc.text), 0u) << pc.name;
        const std::vector<ST_MOT_IN_ARGS> s = sets();
        ASSERT_EQ(s.size(), 1u) << pc.name;
        EXPECT_EQ(g_spy.gets, 1) << pc.name;
        ST_MOT_IN_ARGS want = base_args();
        // The common part. Car, bike and human come from the Snapshot section: 0.5, 0.55 and 0.45.
        // Riders have no key in the text and keep the value read from the tracker.
        classes(want, 0.5f, 0.55f, 0.45f, want.ftRiderThreshold);
        want.ftLocalReidMatchRate = 0.612f;
        want.ftGlobalReidMatchRate = 0.519f;
        // The text says 2, yet the types get 1; type 6 is the one in the table that takes the
        // direction from the text.
        want.iSnapDirection = 1;
        want.stRoiArea = kWhole;
        // Runs last, so that a case can replace any of the common values.
        pc.want(want);
        expect_args(s[0], want, pc.name);
        EXPECT_EQ(r.c.bCfgApplied, 1u) << pc.name;
    }
}

// Each row of the override table, on the text's snapshot and infrared values.
TEST_F(ControlPush, OverrideTableRows)
{
    // Walks the production table itself, so a new row is tested without a change here. Each row is
    // pushed with both GrayMode values, because that mode picks the thresholds where the row has
    // none.
    for (const ST_IPC_MOT_OVERRIDE &o : g_astIpcMotOverride) {
        for (const char *gray : {"0", "1"}) {
            Rig r(o.uiChnType);
            g_spy.reset();
            // A row that does not match infrared on is reached with IRMode 0.
            const char *ir = o.enIrMatch == QV_IPC_IR_ON ? "1" : "0";
            const std::string what =
                "type " + std::to_string(o.uiChnType) + " IRMode " + ir + " GrayMode " + gray;
            ASSERT_EQ(push_text(&r.c, {{"IRMode", ir}, {"GrayMode", gray}}), 0u) << what;
            const std::vector<ST_MOT_IN_ARGS> s = sets();
            ASSERT_EQ(s.size(), 1u) << what;
            const bool infrared = gray[0] == '1';
            // Taken without a fallback, so each row has to carry a car threshold of its own.
            EXPECT_EQ(s[0].ftCarAndVanThreshold, o.ftCarAndVanThreshold) << what;
            // A negative entry means the row does not override. With a negative bike entry,
            // GrayMode 1 expects BikeIRThreshold 0.45 and GrayMode 0 expects BikeSnapshotThreshold
            // 0.55. The human entry works the same way with 0.35 and 0.45.
            EXPECT_EQ(s[0].ftBikeThreshold, o.ftBikeThreshold >= 0 ? o.ftBikeThreshold
                                            : infrared             ? 0.45f
                                                                   : 0.55f)
                << what;
            EXPECT_EQ(s[0].ftHumanThreshold, o.ftHumanThreshold >= 0 ? o.ftHumanThreshold
                                             : infrared              ? 0.35f
                                                                     : 0.45f)
                << what;
            // With no override the rider threshold and the snap tail fall back to the creation
            // copy, as the text has no values for them.
            EXPECT_EQ(s[0].ftRiderThreshold, o.ftRiderThreshold >= 0 ? o.ftRiderThreshold : 0.24f) << what;
            EXPECT_EQ(s[0].aftSnapParam[4], o.ftSnapTail >= 0 ? o.ftSnapTail : 2.5f) << what;
            EXPECT_EQ(s[0].aftSnapParam[5], o.ftSnapTail >= 0 ? o.ftSnapTail : 2.6f) << what;
        }
    }
}

// Types without a tracker push: no get, no set, and the clear still runs.
TEST_F(ControlPush, SkippedTypes)
{
    for (uint32_t type : {3u, 7u, 13u, 15u}) {
        Rig r(type);
        // Proves that these types never reach the tracker: type 5 without this context fails, as
        // FailingPushes shows, while these succeed.
        r.c.pMotHandle = nullptr;
        g_spy.reset();
        LogCapture cap(3);
        ASSERT_EQ(push_text(&r.c, {{"TrackListClear", "1"}}), 0u) << type;
        EXPECT_TRUE(sets().empty()) << type;
        EXPECT_EQ(g_spy.gets, 0) << type;
        EXPECT_EQ(LogCapture::count(fmt("C:%d Ch_Type:%d Clear Track List", kIdx, static_cast<int>(type))),
                  1u)
            << type;
        // The clear is a one-time request: the stored flag is back at 0 once the clear has run.
        EXPECT_EQ(r.c.stAlgCfg.TrackListClear, 0) << type;
    }
}

// Every push starts from the creation copy with the latest limit.
TEST_F(ControlPush, EachPushStartsFromTheCreationCopy)
{
    // Kept so that it can be put back after each push; the handle is shared by the process.
    QV_IPC_GLOBAL_HANDLE *old = QV_IPC_GetGlobalHandle();
    QV_IPC_GLOBAL_HANDLE *g = static_cast<QV_IPC_GLOBAL_HANDLE *>(calloc(1, sizeof(QV_IPC_GLOBAL_HANDLE)));
    // One rig for all steps. What a step leaves behind, above all the limit, is the starting point
    // of the next.
    Rig r(1);
    struct Step {
        int runMode;
        KV text;
        int32_t limit;    // tracker limit set
        int32_t chnLimit; // the channel's afterwards
        float snap4;
    };
    // Step 1 asks for 100 and is capped at 30. Step 3 has no run mode, so its 20 is ignored and
    // the 10 of step 2 stays. In step 4, 0 restores the default. In step 5, 4294967295 reads as -1
    // in a signed 32-bit value, which is below 30, so the cap lets it through. The snap value
    // returns to 2.5 after step 1 because a set does not alter the creation copy apart from the
    // limit.
    const Step steps[] = {
        {1, {{"IRMode", "1"}, {"DetMaxObjNum", "100"}}, 30, 30, 1.8f}, // capped at the default
        {1, {{"DetMaxObjNum", "10"}}, 10, 10, 2.5f},                   // not 1.8 from the last push
        {0, {{"DetMaxObjNum", "20"}}, 10, 10, 2.5f},                   // as read: the latest limit
        {1, {{"DetMaxObjNum", "0"}}, 30, 30, 2.5f},
        {1, {{"DetMaxObjNum", "4294967295"}}, -1, -1, 2.5f}, // signed comparison
    };
    for (const Step &st : steps) {
        g->stInitParam.run_mode = st.runMode;
        // Run mode 0 is played by having no global handle at all.
        QV_IPC_SetGlobalHandle(st.runMode != 0 ? g : nullptr);
        g_spy.reset();
        const uint32_t ret = push_text(&r.c, st.text);
        // Restored before the assertion on the number of sets can leave the test, so later tests
        // do not see this test's handle.
        QV_IPC_SetGlobalHandle(old);
        // The map sorts its keys, and DetMaxObjNum comes before IRMode, so the label starts with
        // the pushed limit in each step.
        const std::string what = st.text.begin()->second + " run mode " + std::to_string(st.runMode);
        EXPECT_EQ(ret, 0u) << what;
        const std::vector<ST_MOT_IN_ARGS> s = sets();
        ASSERT_EQ(s.size(), 1u) << what;
        EXPECT_EQ(s[0].iMaxTrackTgtNum, st.limit) << what;
        EXPECT_EQ(r.c.iMotMaxTrackNum, st.chnLimit) << what;
        EXPECT_EQ(s[0].aftSnapParam[4], st.snap4) << what;
        // A step with a negative limit ends the sequence; put new steps ahead of it.
        if (st.limit < 0)
            break;
    }
    free(g);
}

// TrackListClear on every type: rings, pending objects, key frames, lines.
TEST_F(ControlPush, ClearsPerType)
{
    // What a clear should reach: the rings from detection to tracking, from detection to QA and
    // from tracking to recognition, then the two kinds of pending objects.
    struct Want {
        bool d2m, d2q, m2r, pedFace, recObj;
    };
    // Types not listed are expected to clear none of these. For them the loop wants exactly one
    // "not support" line, at warning level.
    std::map<uint32_t, Want> want = {
        {0, {true, true, true, true, true}},      {1, {true, false, true, true, true}},
        {2, {true, true, true, true, false}},     {9, {true, false, false, false, false}},
        {11, {true, false, false, false, false}}, {18, {true, false, true, true, true}},
        {19, {true, false, false, false, false}}};
    for (uint32_t type = 0; type < IQV_IPC_CHANNEL_TYPE_NUM; ++type) {
        const Want w = want.count(type) != 0 ? want[type] : Want{false, false, false, false, false};
        const bool any = w.d2m || w.d2q || w.m2r || w.pedFace || w.recObj;
        const std::string what = "type " + std::to_string(type);
        Rig r(type);
        r.rings();
        // With a recognition thread apparently running, the object clears stay as flags in stCtrl,
        // where they can be checked. Without one they would be carried out at once and leave no
        // flag.
        r.rec_running();
        g_spy.reset();
        LogCapture cap(4);
        ASSERT_EQ(push_text(&r.c, {{"TrackListClear", "1"}}), 0u) << what;
        EXPECT_EQ(Rig::cleared(r.c.pstDet2MotHead), w.d2m) << what;
        EXPECT_EQ(Rig::cleared(r.c.pstDet2QaHead), w.d2q) << what;
        EXPECT_EQ(Rig::cleared(r.c.pstMot2RecHead), w.m2r) << what;
        EXPECT_EQ(r.rec->stCom.stCtrl.bClearPedFace, w.pedFace ? 1u : 0u) << what;
        EXPECT_EQ(r.rec->stCom.stCtrl.bClearRecObj, w.recObj ? 1u : 0u) << what;
        EXPECT_EQ(LogCapture::count(
                      fmt("Ch_Type:%d,C:%d, not support clear objList", static_cast<int>(type), kIdx)),
                  any ? 0u : 1u)
            << what;
        if (!any) {
            EXPECT_TRUE(LogCapture::has("\tWARN ")) << what;
        }
        EXPECT_EQ(LogCapture::count(fmt("C:%d Ch_Type:%d Clear Track List", kIdx, static_cast<int>(type))),
                  1u)
            << what;
        // The key-frame clear is requested for each type, including those that support none of the
        // other clears.
        EXPECT_EQ(r.kf->uiClearRequest.load(), 1u) << what;
        EXPECT_EQ(r.c.stAlgCfg.TrackListClear, 0) << what;
        const std::vector<ST_MOT_IN_ARGS> s = sets();
        // Types that skip the tracker push have no captured set to look at.
        if (!s.empty()) {
            EXPECT_EQ(s[0].bClearTrackList, 1u) << what;
        }
        r.rec_stopped();
    }
    // Without a running Rec thread the pending objects go at once.
    for (uint32_t type : {0u, 2u, 9u}) {
        Rig r(type);
        // Marks one entry at the start and one far into the list, so a clear that stops early is
        // noticed. Type 9 serves as the counterexample: its push must leave both entries alone.
        r.rec->stCom.astQaFuse[0].bUsed = 1;
        r.rec->stCom.astQaFuse[49].uiTrackID = 7;
        ASSERT_EQ(push_text(&r.c, {{"TrackListClear", "1"}}), 0u) << type;
        EXPECT_EQ(r.rec->stCom.astQaFuse[0].bUsed, type == 9 ? 1u : 0u) << type;
        EXPECT_EQ(r.rec->stCom.astQaFuse[49].uiTrackID, type == 9 ? 7u : 0u) << type;
        EXPECT_EQ(r.rec->stCom.stCtrl.bClearPedFace, 0u) << type;
    }
    // A text without TrackListClear clears nothing.
    Rig r(0);
    r.rings();
    ASSERT_EQ(push_text(&r.c), 0u);
    EXPECT_FALSE(Rig::cleared(r.c.pstDet2MotHead));
    // The counterpart of the checks above: with the default TrackListClear 0 neither the rings nor
    // the key frames are touched.
    EXPECT_EQ(r.kf->uiClearRequest.load(), 0u);
}

// The same bytes as the default LocalChar, one character that converts to one index. FailingPushes
// doubles it to get a province list that the conversion rejects.
const char kKing[] = "\xE4\xBA\xAC";

// Province list, window and DET copies into the recognition context, at
// once or left for a running Rec thread.
TEST_F(ControlPush, RecognitionContextCopies)
{
    // Each value differs from the default text, so the copies can be traced to this push.
    const KV t = {{"VwdFaceFlag", "1"}, {"DetCycle", "2"}, {"DetMaxObjNum", "7"}};
    // Filled by position with the MFR values of kSections in their order there. A field added to
    // the structure or a changed default has to be followed here.
    const ST_IPC_REC_VWD_CFG vwd = {0.05f, 0.06f, 51, 52, 53, 54, 55, 56, 57, 58, 59, 1, 60, 61, 62, 63};
    // Follows the order of the structure and not that of the text: the 7 in third place is
    // DetMaxObjNum, which the DET section lists fifth.
    const ST_IPC_REC_DET_CFG det = {2, 4, 7, 1, 2, 1, 1};
    ST_IPC_REC_VWD_CFG none;
    std::memset(&none, 0, sizeof none);
    uint8_t king[QV_ALG_XML_LOCAL_INDEX_LEN] = {};
    uint32_t kingNum = 0;
    // The expected index comes from the conversion function itself, so the test checks that the
    // result is stored, not the conversion table.
    ASSERT_EQ(QV_IPC_UTF82Index(kKing, king, &kingNum), 0u);
    ASSERT_EQ(kingNum, 1u);

    for (uint32_t type = 0; type < IQV_IPC_CHANNEL_TYPE_NUM; ++type) {
        // These four types take the car parameters. For the others the recognition context has to
        // stay zero and no province index may be stored.
        const bool car = type == 0 || type == 1 || type == 7 || type == 15;
        const std::string what = "type " + std::to_string(type);
        Rig r(type);
        ASSERT_EQ(push_text(&r.c, t), 0u) << what;
        const ST_IPC_REC_COMMON &com = r.rec->stCom;
        EXPECT_EQ(std::memcmp(&com.stVwdCfg, car ? &vwd : &none, sizeof vwd), 0) << what;
        EXPECT_EQ(com.VwdMfrFlag, car ? 1u : 0u) << what;
        EXPECT_EQ(com.VwdFaceFlag, car ? 1u : 0u) << what;
        EXPECT_EQ(com.stDetCfg.DetMaxObjNum, car ? 7u : 0u) << what;
        if (car) {
            EXPECT_EQ(std::memcmp(&com.stDetCfg, &det, sizeof det), 0) << what;
        }
        EXPECT_EQ(r.c.stAlgCfg.iLocalIndexNum, car ? 1 : 0) << what;
        EXPECT_EQ(r.c.stAlgCfg.aucLocalIndex[0], car ? king[0] : 0u) << what;
    }

    // Pending for a running Rec thread, applied when it takes its next node.
    Rig r(1);
    // From here on a push may only leave its values pending. The next checks want the active
    // copies still at zero and the two flags raised.
    r.rec_running();
    ASSERT_EQ(push_text(&r.c, t), 0u);
    ST_IPC_REC_COMMON &com = r.rec->stCom;
    EXPECT_EQ(std::memcmp(&com.stVwdCfg, &none, sizeof none), 0);
    EXPECT_EQ(com.stDetCfg.DetCycle, 0u);
    EXPECT_EQ(com.stCtrl.bVwdCfg, 1u);
    EXPECT_EQ(com.stCtrl.bDetCfg, 1u);
    // Called directly in the place of the thread: it moves the pending values into the active
    // copies and lowers the window flag.
    QV_IPC_RecTakeControl(&r.c);
    EXPECT_EQ(std::memcmp(&com.stVwdCfg, &vwd, sizeof vwd), 0);
    EXPECT_EQ(com.VwdFaceFlag, 1u);
    EXPECT_EQ(std::memcmp(&com.stDetCfg, &det, sizeof det), 0);
    EXPECT_EQ(com.stCtrl.bVwdCfg, 0u);
    r.rec_stopped();

    // Only the handles that exist are reached.
    Rig bare(0);
    // Without the window and plate handles neither copy is made, yet the push still succeeds.
    bare.rec->stCom.pVwdHandle = nullptr;
    bare.rec->stCom.pNmvLprHandle = nullptr;
    ASSERT_EQ(push_text(&bare.c, t), 0u);
    EXPECT_EQ(std::memcmp(&bare.rec->stCom.stVwdCfg, &none, sizeof none), 0);
    EXPECT_EQ(bare.rec->stCom.stDetCfg.DetCycle, 0u);
    Rig norec(15);
    // Type 15 tolerates a missing recognition context, in contrast to type 12, which fails without
    // one.
    norec.c.pRecHandle = nullptr;
    EXPECT_EQ(push_text(&norec.c, t), 0u);
}

// ---- face bands ----

struct FaceRow {
    // What one band of the face threshold sets in the configuration. PedRow is the same for the
    // person threshold.
    float haveFace, endFilter;
    int32_t anti, level;
    float scale;
};
struct PedRow {
    float endFilter, isPed;
    int32_t anti;
};
// Four ascending bounds split the range into five bands, so row 0 lies below the first bound and
// row 4 starts at the last. The bounds are strings because they are pushed as typed and must be
// parsed like a user's text.
struct BandTable {
    uint32_t type;
    const char *fBound[4];
    FaceRow f[5];
    const char *pBound[4];
    PedRow p[5];
};

// For type 2 the default texts work out as follows: face 0.75 lies between 0.71 and 0.81, giving
// row 2 with 0.72 and 0.9, and person 0.85 lies between 0.81 and 0.89, giving row 2 with 0.8 and
// 0.7. CycleAndShownConfiguration expects these numbers in its log lines.
const BandTable kBands[] = {
    {2,
     {"0.51", "0.71", "0.81", "0.9"},
     {{0.5f, 0.7f, 0, 0, 0},
      {0.5f, 0.8f, 1, 0, 0},
      {0.72f, 0.9f, 1, 0, 0},
      {0.83f, 1, 1, 1, 0.5f},
      {0.88f, 1, 1, 2, 0.58f}},
     {"0.71", "0.81", "0.89", "0.93"},
     {{0.7f, 0.7f, 0}, {0.9f, 0.7f, 1}, {0.8f, 0.7f, 1}, {0.7f, 0.7f, 1}, {0.6f, 0.7f, 1}}},
    {0,
     {"0.31", "0.41", "0.51", "0.61"},
     {{0.2f, 0.6f, 0, 0, 0},
      {0.2f, 0.8f, 1, 0, 0},
      {0.2f, 0.9f, 1, 0, 0},
      {0.2f, 1, 1, 1, 0.5f},
      {0.2f, 1, 1, 2, 0.58f}},
     {"0.11", "0.21", "0.31", "0.41"},
     {{1.0f, 0.6f, 0}, {0.9f, 0.6f, 1}, {0.9f, 0.7f, 1}, {0.8f, 0.7f, 1}, {0.8f, 0.8f, 1}}},
};

// The bound as typed, or the float just below it.
std::string bound_text(const char *bound, bool below)
{
    if (!below)
        return bound;
    char buf[32];
    // Nine significant digits are enough to bring a float back unchanged, so the pushed text
    // parses to exactly the neighbour below the bound.
    snprintf(buf, sizeof buf, "%.9g", static_cast<double>(std::nextafter(std::strtof(bound, nullptr), 0.0f)));
    return buf;
}

// In the two arrays, entry 0 belongs to the face threshold and entry 1 to the person threshold.
void expect_face(const ST_ALG_XML_CFG &c, const FaceRow &f, const PedRow &p, const std::string &what)
{
    EXPECT_EQ(c.fHaveFace, f.haveFace) << what;
    EXPECT_EQ(c.afEndFilter[0], f.endFilter) << what;
    EXPECT_EQ(c.abEnableAnti[0], f.anti) << what;
    EXPECT_EQ(c.iFaceFilterLevel, f.level) << what;
    EXPECT_EQ(c.fScaleFilter, f.scale) << what;
    EXPECT_EQ(c.afEndFilter[1], p.endFilter) << what;
    EXPECT_EQ(c.fIsPed, p.isPed) << what;
    EXPECT_EQ(c.abEnableAnti[1], p.anti) << what;
}

// Each typed bound falls in the band above it, the float below it in the
// band below; the detection context gets the thresholds.
TEST_F(ControlPush, FaceBands)
{
    // Face and person bounds advance together, which saves pushes; the tables are independent, so
    // a failure message names both values.
    for (const BandTable &b : kBands) {
        for (int i = 0; i < 4; ++i) {
            for (bool below : {false, true}) {
                const std::string f = bound_text(b.fBound[i], below);
                const std::string p = bound_text(b.pBound[i], below);
                const std::string what = "type " + std::to_string(b.type) + " f " + f + " p " + p;
                Rig r(b.type);
                ASSERT_EQ(push_text(&r.c, {{"fDetFaceThresh", f}, {"fDetPedThresh", p}}), 0u) << what;
                const ST_ALG_XML_CFG &c = r.c.stAlgCfg;
                // Makes sure the text arrived as the intended float. Otherwise a parsing
                // difference at the edge would look like a wrong band.
                ASSERT_EQ(c.fDetFaceThresh, std::strtof(f.c_str(), nullptr)) << what;
                // Bound i is the lower edge of row i + 1, and the value just below it still
                // belongs to row i.
                expect_face(c, b.f[below ? i : i + 1], b.p[below ? i : i + 1], what);
                EXPECT_EQ(r.head().fDetFaceThresh, c.fDetFaceThresh) << what;
                EXPECT_EQ(r.head().fDetPedThresh, c.fDetPedThresh) << what;
            }
        }
    }
    // The person table serves 4, 10 and 16 too; 16 also detects faces only.
    for (uint32_t type : {4u, 10u, 16u}) {
        Rig r(type);
        ASSERT_EQ(push_text(&r.c, {{"fDetFaceThresh", "0.51"}, {"fDetPedThresh", "0.71"}}), 0u) << type;
        expect_face(r.c.stAlgCfg, kBands[0].f[1], kBands[0].p[1], "type " + std::to_string(type));
        // The text says 0 for each of them, so the 1 of type 16 is forced by the push.
        EXPECT_EQ(r.c.stAlgCfg.FaceDetectMode, type == 16 ? 1 : 0) << type;
    }
    // Other types derive nothing.
    Rig r(5);
    ASSERT_EQ(push_text(&r.c, {{"fDetFaceThresh", "0.51"}}), 0u);
    // Type 5 has no band table, so the derived fields keep their zeros even though the threshold
    // itself was pushed.
    expect_face(r.c.stAlgCfg, {0, 0, 0, 0, 0}, {0, 0, 0}, "type 5");
}

// Types 2 and 10 set the face detector's thresholds by IRMode after the
// face fields; without a detector the face push fails with its code.
TEST_F(ControlPush, PersonDetectorFollowsIRMode)
{
    // Both modes are pushed to the same rig, so the second push must replace the infrared
    // thresholds and not merely set them on a fresh detector.
    for (uint32_t type : {2u, 10u}) {
        Rig r(type);
        LogCapture cap(4);
        ASSERT_EQ(push_text(&r.c, {{"IRMode", "1"}}), 0u) << type;
        EXPECT_EQ(r.faceDet->afScoreThresh[0], 0.6f) << type << ": infrared";
        EXPECT_EQ(r.faceDet->afScoreThresh[1], 0.5f) << type;
        EXPECT_TRUE(LogCapture::has("face det change color mode to infrared.1.")) << type;
        ASSERT_EQ(push_text(&r.c, {{"IRMode", "0"}}), 0u) << type;
        EXPECT_EQ(r.faceDet->afScoreThresh[0], 0.4f) << type << ": visible light";
        EXPECT_EQ(r.faceDet->afScoreThresh[1], 0.3f) << type;
    }
    Rig r(2);
    // Takes away the detector but keeps its context. The code 0x8010003 then shows up at three
    // levels of the log, the outermost in decimal as 134283267.
    r.ips->stHead.pPrimary = nullptr;
    LogCapture cap(4);
    EXPECT_EQ(push_text(&r.c, {{"IRMode", "1"}}), 0x8010003u);
    EXPECT_TRUE(LogCapture::has("QV_DET_FaceControl faili.0x8010003."));
    EXPECT_TRUE(LogCapture::has("QV_IPS_DetChangeAlgParam fail.0x8010003."));
    EXPECT_TRUE(
        LogCapture::has(fmt("Ch_Type:%d,C:%d, QV_IPC_AlgParamControlFace Failed. ret=134283267", 2, kIdx)));
    // The default face threshold gives 0.72 here. A zero would mean that the detector was tried
    // before the bands were derived.
    EXPECT_GT(r.c.stAlgCfg.fHaveFace, 0.0f) << "the face fields came first";
}

// ---- failing pushes ----

struct FailCase {
    const char *name;
    uint32_t type;
    KV text;
    std::function<void(Rig &)> setup;
    uint32_t code;
    std::vector<std::string> lines;
    bool motDone;      // the tracker push completed (clear, TrackListClear 0)
    bool province;     // the province conversion ran
    uint32_t setsWant; // sets tried
};

// A failing push leaves what the pushes before it and its own earlier
// parts wrote; the later pushes do not run.
TEST_F(ControlPush, FailingPushes)
{
    // Both values leave a trace when applied: the clear empties rings and resets its own flag, and
    // the cycle would move from 3 to 5.
    const KV base = {{"TrackListClear", "1"}, {"DetCycle", "5"}};
    auto with = [&](KV extra) {
        KV k = base;
        for (const auto &e : extra)
            k[e.first] = e.second;
        return k;
    };
    // Ordered by how far the push gets: the tracker part, then the car part with the province, the
    // detector and the plate fusion. The face and cycle parts come after these and are expected
    // untouched in each row.
    const std::vector<FailCase> cases = {
        {"no tracking context",
         5,
         base,
         [](Rig &r) { r.c.pMotHandle = nullptr; },
         0x08000011u,
         {"pIPCHandle->pMot is NULL", "Ch_Type:5,C:3, QV_IPC_AlgParamControlMot Failed. ret=134217745"},
         false,
         false,
         0},
        {"tracker get fails",
         2,
         base,
         [](Rig &) { g_spy.failGet = true; },
         kMotFail,
         {"get mot config param failed.", "Ch_Type:2,C:3, QV_IPC_AlgParamControlMot Failed. ret=134348803"},
         false,
         false,
         0},
        {"tracker set fails",
         0,
         base,
         [](Rig &) { g_spy.failSet = true; },
         kMotFail,
         {"set mot xml config param failed.",
          "Ch_Type:0,C:3, QV_IPC_AlgParamControlMot Failed. ret=134348803"},
         false,
         false,
         1},
        {"province conversion fails",
         0,
         with({{"LocalChar", std::string(kKing) + kKing}}),
         [](Rig &) {},
         0x804000Au,
         {"set LPR xml config param failed.",
          "Ch_Type:0,C:3, QV_IPC_AlgParamControlCar Failed. ret=134479882"},
         true,
         true,
         1},
        {"detector change fails",
         1,
         base,
         [](Rig &r) { r.iss->pstDet = nullptr; },
         0x8010003u,
         {"QV_ISS_DetChangeAlgParam fail.0x8010003.",
          "Ch_Type:1,C:3, QV_IPC_AlgParamControlCar Failed. ret=134283267"},
         true,
         true,
         1},
        {"no plate fusion",
         12,
         base,
         [](Rig &r) { r.c.pRecHandle = nullptr; },
         0x8040002u,
         {"\tINFO ",
          "fUSE thr:fFuseListInputLprTh 0.600000, fFuseListTimeOut: 5.000000, fFuseScoreOutputTh "
          "3.500000, fLprOriResultTh 0.800000",
          "set mpr xml config param failed.",
          "Ch_Type:12,C:3, QV_IPC_AlgParamControlCar Failed. ret=134479874"},
         true,
         false,
         1},
    };
    for (const FailCase &fc : cases) {
        Rig r(fc.type);
        r.rings();
        // Read before the setup runs, while the rig is still whole. This is the configuration that
        // the push should store before it starts on its parts.
        ST_ALG_XML_CFG want = read_local(&r.c, fc.text);
        // Must come before the setup, because reset() would switch off the failure flags that the
        // setup turns on.
        g_spy.reset();
        fc.setup(r);
        LogCapture cap(4);
        EXPECT_EQ(push_text(&r.c, fc.text), fc.code) << fc.name;
        for (const std::string &l : fc.lines)
            EXPECT_TRUE(LogCapture::has(l)) << fc.name << ": " << l;
        EXPECT_TRUE(LogCapture::has(
            fmt("Ch_Type:%d,C:%d,QV_IPC_ALG_Param_Control failed. ret=", static_cast<int>(fc.type), kIdx)))
            << fc.name;
        EXPECT_FALSE(LogCapture::has("####set")) << fc.name;
        EXPECT_EQ(sets().size(), fc.setsWant) << fc.name;
        // A completed tracker part has carried out the clear and put the flag back to 0.
        if (fc.motDone)
            want.TrackListClear = 0;
        // The conversion stores what it managed even when it fails. It is repeated here with its
        // result ignored, so that the expected index list holds the same partial outcome.
        if (fc.province) {
            uint32_t n = 0;
            (void)QV_IPC_UTF82Index(want.LocalChar, want.aucLocalIndex, &n);
            want.iLocalIndexNum = static_cast<int32_t>(n);
        }
        // The new text stays stored although the push failed: a failure in a part does not bring
        // the earlier configuration back, unlike a refusal before the parts start.
        EXPECT_EQ(std::memcmp(&r.c.stAlgCfg, &want, sizeof want), 0) << fc.name;
        EXPECT_EQ(r.c.stAlgCfg.TrackListClear, fc.motDone ? 0 : 1) << fc.name;
        EXPECT_EQ(r.c.stAlgCfg.fHaveFace, 0.0f) << fc.name << ": the face push did not run";
        // Valid for the types in this table only; types 9, 11, 18 and 19 clear this ring as well.
        // Adjust it when a case with one of them is added.
        const bool ringClears = fc.type <= 2; // of the types above
        EXPECT_EQ(Rig::cleared(r.c.pstDet2MotHead), fc.motDone && ringClears) << fc.name;
        EXPECT_EQ(LogCapture::has("Clear Track List"), fc.motDone) << fc.name;
        EXPECT_EQ(r.c.uiDetCycle, 3u) << fc.name << ": the cycle push did not run";
        // Raised only by a push that completes, so the channel does not count as configured after
        // a failure.
        EXPECT_EQ(r.c.bCfgApplied, 0u) << fc.name;
    }
}

// ---- the last push and the applied configuration in the log ----

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size test comes first, as the subtraction would wrap around for a string shorter than
    // the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Checks the end of a successful push: the cycle is set, then the configuration is logged as one
// block with nothing after it.
TEST_F(ControlPush, CycleAndShownConfiguration)
{
    Rig r(2);
    LogCapture cap(3);
    ASSERT_EQ(push_text(&r.c, {{"DetCycle", "5"}}), 0u);
    EXPECT_EQ(r.c.uiDetCycle, 5u);
    EXPECT_TRUE(LogCapture::has("\tERR ") && LogCapture::has("#### DetCycle:5. iMotMaxTrackNum:30 ####"));
    // Captured lines carry a prefix, so only their endings are compared. The Roi values are pixels
    // of the 1280 x 704 detection picture and not tracker points. The entry order is the expected
    // log order.
    const std::vector<std::string> want = {
        "####set [3] xml para####",
        "SnapShot:[V:0.500000][H:0.450000][B:0.550000][hum:1][type:0]",
        std::string("LPR:[LC:0.650000][DET:0.300000][") + kKing + "][shelterTh:0.900000]",
        "VTR:[VTR:0.350000][CLS:0.450000]",
        "MFRD:[MFRD:0.250000]",
        "ColorMode:[GrayMode:0][IRMode:0]",
        "IRMode:[V:0.700000][H:0.350000][B:0.450000]",
        "FACE:[Max:300][Min:30][Mode:0][Roi:0x0 1280x0 1280x704 0x704][createMode:0]",
        "FACE:[Roi:0x0 1280x0 1280x704 0x704] [Shield:0x0 0x0 0x0 0x0]",
        "FACE:[Face:0.750000][Ped:0.850000][HaveFace:0.720000][bEnableAnti:1-1][EndFilter:0.900000-0.800000]"
        "[IsPed: 0.700000] [scaleFilter:0.000000]",
        "DET:[DetCycle:5][MaxObjNum:0][uiDetMoto:1][detChnMoto:1]",
        "HS:[bDoMot:0]",
        "HBA:[HbaFightThresh:0.300000][HbaClimbThresh:0.200000][HbaFalldownThresh:0.250000]"
        "[HbaRunningThresh:0.500000]",
    };
    const std::vector<std::string> all = LogCapture::all();
    size_t at = 0;
    while (at < all.size() && !ends_with(all[at], want[0]))
        ++at;
    // When the heading is missing, the search stops at the end and this fails, before the loop
    // below could read past the captured lines.
    ASSERT_LE(at + want.size(), all.size()) << "the 13 lines, in order, last";
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(ends_with(all[at + i], want[i])) << all[at + i] << "\nwanted " << want[i];
        EXPECT_NE(all[at + i].find("\tINFO "), std::string::npos) << want[i];
    }
    EXPECT_EQ(at + want.size(), all.size());
    // DetCycle 0: the ability's cycle again.
    ASSERT_EQ(push_text(&r.c), 0u);
    // The default text has DetCycle 0, which gives back the rig's 3 and does not keep the 5 of the
    // previous push.
    EXPECT_EQ(r.c.uiDetCycle, 3u);
}

} // namespace
