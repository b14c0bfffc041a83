// Person and face quality input of a detection frame, the quality results in
// the target records and the per-frame person and face filters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "model_env.h"
#include "plat_test.h"
#include "qv_ipc_global.h"
#include "qv_ipc_phf.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_common.h"
#include "qv_ivs_geometric.h"

using ipctest::kDetH;
using ipctest::kDetW;
using ipctest::kSrcH;
using ipctest::kSrcW;
using ipctest::square;
using mdltest::Yuv;
using qvtest::LogCapture;

namespace
{
// Person channels default to IPS type 2 here.
struct Channel : ipctest::Channel {
    // Type 2 is the IPS channel. Table rows that need the ALL channel write 0 to c.enChannelType
    // afterwards, so the default decides nothing for them.
    explicit Channel(uint32_t chType = 2) : ipctest::Channel(chType) {}
};

// Makes the library run in traditional mode while it lives.
class TraditionalMode
{
  public:
    // The current handle is saved before the replacement goes in. g_ is value-initialised, so
    // apart from run_mode the library sees zeros while the object lives.
    TraditionalMode() : prev_(QV_IPC_GetGlobalHandle())
    {
        g_.stInitParam.run_mode = 1;
        QV_IPC_SetGlobalHandle(&g_);
    }
    // The old pointer goes back before g_ is destroyed, otherwise the library would keep a pointer
    // into a dead object. Two overlapping instances have to end in reverse order of their
    // creation, because each one restores what it found.
    ~TraditionalMode()
    {
        QV_IPC_SetGlobalHandle(prev_);
    }

  private:
    QV_IPC_GLOBAL_HANDLE g_ = {};
    QV_IPC_GLOBAL_HANDLE *prev_;
};

// Corners, not width and height: right and bottom are coordinates, so a body set with top 100 and
// bottom 163 is 63 tall.
void set_corners(ST_IPC_BOX *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    b->left = x1;
    b->top = y1;
    b->right = x2;
    b->bottom = y2;
}

// A detected person (detection pixels): body x1..x1+40 x y1..y2, score 0.9,
// with a 25 x 30 face near its top, score 0.9.
ST_DL_DET_RES_BOX person(int32_t x1, int32_t y1 = 100, int32_t y2 = 300, uint32_t cls = QV_DET_CLASS_PERSON)
{
    // Starting from zero leaves bSynth and the quality fields at 0, so a fresh record counts as
    // detected and not yet assessed. Tests that need stale or synthesised records set those fields
    // themselves.
    ST_DL_DET_RES_BOX r = {};
    set_corners(&r.stMain, x1, y1, x1 + 40, y2);
    r.stMain.score = 0.9f;
    r.stMain.uiClass = cls;
    // With x1 = 200 and y1 = 100 the face spans 205..230 by 110..140. Its 25 pixels of width lie
    // above the channel's iMinFace of 17, so the face is a candidate unless a row shrinks it.
    set_corners(&r.stFace, x1 + 5, y1 + 10, x1 + 30, y1 + 40);
    r.stFace.score = 0.9f;
    r.stFace.uiClass = 13;
    r.bFaceValid = 1;
    return r;
}

// Takes the record by value and clears the valid flag alone. The face box and its 0.9 score stay
// in place, so a record counted as faceless shows that the flag is honoured and not merely an
// empty box.
ST_DL_DET_RES_BOX no_face(ST_DL_DET_RES_BOX r)
{
    r.bFaceValid = 0;
    return r;
}

// ---- quality input ----

struct Scene {
    // Input for one conversion call: the channel, one detection node and the run mode. The mode is
    // kept as a flag because the library-wide handle is switched by the test after the setup
    // function has run.
    Channel chn;
    std::unique_ptr<ST_DET2QA> node{new ST_DET2QA()}; // exactly one node: reads past it are caught
    bool traditional = false;
    void add(const ST_DL_DET_RES_BOX &r)
    {
        // There is no bound check here. Callers stay within the 40 records of the node, and the
        // row that needs a larger count writes uiBoxNum directly instead of adding records.
        node->astDetResBoxList[node->uiBoxNum++] = r;
    }
    // n persons side by side, each with a face.
    void row(uint32_t n, bool faces = true)
    {
        // Bodies are 40 wide and start 45 apart, so neighbours do not overlap and none hides
        // another. Twenty of them end at 20 + 45 * 19 + 40 = 915, inside the 960 detection pixels
        // of width.
        for (uint32_t i = 0; i < n; ++i)
            add(faces ? person(20 + 45 * static_cast<int32_t>(i))
                      : no_face(person(20 + 45 * static_cast<int32_t>(i))));
    }
};

// One row of the budget table. The counts are exact, but which records fill them is not fixed when
// there are more candidates than budget, so the pools list the records that may appear and not the
// ones that must.
struct InputRow {
    const char *what;
    std::function<void(Scene &)> setup;
    uint32_t faces;
    uint32_t peds;
    std::vector<uint32_t> facePool; // records the faces may come from
    std::vector<uint32_t> pedPool;
};

// The record indices 0 to n - 1 as a pool; n = 0 gives an empty pool, from which no id is
// accepted.
std::vector<uint32_t> upto(uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

// Distinct ids, all from the pool.
void expect_from(const ST_QA_TARGET_LIST &l, const std::vector<uint32_t> &pool, const char *what,
                 const char *kind)
{
    // A repeated id would mean that one record was paid for twice from the budget, so ids are
    // collected in a set and a failed insert reports the duplicate.
    std::set<uint32_t> seen;
    const std::set<uint32_t> allowed(pool.begin(), pool.end());
    // The second bound keeps the loop inside the array if num itself comes out too large; the
    // wrong count is then reported by the caller's comparison.
    for (uint32_t i = 0; i < l.num && i < QV_QA_MAX_TARGET; ++i) {
        const uint32_t id = l.astTarget[i].uiID;
        EXPECT_TRUE(allowed.count(id) == 1) << what << ": " << kind << " " << id;
        EXPECT_TRUE(seen.insert(id).second) << what << ": " << kind << " " << id << " twice";
    }
    EXPECT_EQ(l.uiProcMask, 0u) << what;
}

TEST(QaInput, BudgetCandidatesAndRegions)
{
    // The arithmetic behind the counts: the budget is 72, a face costs 5 (7 on an ALL channel in
    // traditional mode) and a person 10. Faces are served first and persons share the rest. Twenty
    // faces give 72 / 5 = 14 and leave 2, too little for a person; at cost 7 they give 72 / 7 = 10
    // and again leave 2. Persons alone give 72 / 10 = 7.
    const InputRow rows[] = {
        {"20 faces: 14 faces, no person left", [](Scene &s) { s.row(20); }, 14, 0, upto(20), {}},
        {"3 faces: 3 faces and (72 - 15) / 10 persons",
         [](Scene &s) {
             // Three faces cost 15, and 57 / 10 leaves room for five persons. The person pool
             // holds all nine records, since a record whose face was taken still competes with its
             // body.
             s.row(3);
             for (int32_t i = 3; i < 9; ++i)
                 s.add(no_face(person(20 + 45 * i)));
         },
         3, 5, upto(3), upto(9)},
        {"few of each: all taken", [](Scene &s) { s.row(2); }, 2, 2, upto(2), upto(2)},
        {"ALL outside traditional mode: faces cost 5",
         [](Scene &s) {
             // Type 0 alone does not raise the price of a face; the next row adds traditional mode
             // to the same scene and the count drops from 14 to 10.
             s.chn.c.enChannelType = 0;
             s.row(20);
         },
         14,
         0,
         upto(20),
         {}},
        {"ALL in traditional mode: faces cost 7",
         [](Scene &s) {
             s.chn.c.enChannelType = 0;
             s.traditional = true;
             s.row(20);
         },
         10,
         0,
         upto(20),
         {}},
        {"IPS in traditional mode: faces cost 5",
         [](Scene &s) {
             // The counterpart of the row above: traditional mode without the ALL channel keeps
             // the cost at 5, so both conditions are needed for 7.
             s.traditional = true;
             s.row(20);
         },
         14,
         0,
         upto(20),
         {}},
        {"persons only: 7", [](Scene &s) { s.row(10, false); }, 0, 7, {}, upto(10)},
        {"a body 63 tall is not submitted, 64 is",
         [](Scene &s) {
             // Both faces are still submitted, because the height limit applies to the body.
             // Record 0 is 163 - 100 = 63 tall and drops out of the person list, record 1 with 64
             // stays.
             s.add(person(20, 100, 163));
             s.add(person(100, 100, 164));
         },
         2,
         1,
         upto(2),
         {1}},
        {"the lower person covering 85 % of the upper is submitted alone",
         [](Scene &s) {
             // The upper body spans 100..300 and the lower one starts at 130, so 170 of 200 rows
             // are covered, which is 85 %. The upper record 0 is dropped and record 1 remains.
             s.add(no_face(person(100, 100, 300)));
             s.add(no_face(person(100, 130, 400)));
         },
         0,
         1,
         {},
         {1}},
        {"a cover of 75 % keeps both",
         [](Scene &s) {
             // Starting at 150 the lower body covers 150 of the upper one's 200 rows, 75 %, which
             // is not enough to drop it.
             s.add(no_face(person(100, 100, 300)));
             s.add(no_face(person(100, 150, 400)));
         },
         0,
         2,
         {},
         {0, 1}},
        {"an upper person does not hide a lower one",
         [](Scene &s) {
             // The same two bodies as in the 85 % row but stored in the opposite order. The lower
             // one, now record 0, is again the survivor, so the choice follows position in the
             // image and not position in the list.
             s.add(no_face(person(100, 130, 400)));
             s.add(no_face(person(100, 100, 300)));
         },
         0,
         1,
         {},
         {0}},
        {"two persons with the same top both stay",
         [](Scene &s) {
             // Identical boxes cover each other completely, but neither is the lower one. Without
             // that condition the two would remove each other and nobody would be submitted.
             s.add(no_face(person(100, 100, 300)));
             s.add(no_face(person(100, 100, 300)));
         },
         0,
         2,
         {},
         {0, 1}},
        {"FaceDetectMode 1: faces only",
         [](Scene &s) {
             // Three faces cost 15 of the 72, so budget for persons is left; their absence comes
             // from the mode and not from a lack of room.
             s.chn.c.stAlgCfg.FaceDetectMode = 1;
             s.row(3);
         },
         3,
         0,
         upto(3),
         {}},
        {"FaceDetectMode 2: persons only",
         [](Scene &s) {
             // The faces are valid candidates and would be served first, yet none is submitted,
             // and the three persons cost 30 of the 72.
             s.chn.c.stAlgCfg.FaceDetectMode = 2;
             s.row(3);
         },
         0,
         3,
         {},
         upto(3)},
        {"region and shield",
         [](Scene &s) {
             // Body centres decide the expected result: about x = 40 lies in the shield (0..100),
             // 220 lies in the region and outside the shield, and 620 lies past the region's right
             // edge at 480. Only record 1 passes both tests, as a face and as a person.
             s.chn.c.stAlgCfg.stFaceRoi = square(0, 0, 480, 512);
             s.chn.c.stAlgCfg.stFaceShield = square(0, 0, 100, 512);
             s.add(person(20));  // in the shield
             s.add(person(200)); // counts
             s.add(person(600)); // outside the region
         },
         1,
         1,
         {1},
         {1}},
        {"an empty region holds nothing",
         [](Scene &s) {
             // Zero points is not read as "no restriction": the region then contains nothing, and
             // both lists come out empty.
             s.chn.c.stAlgCfg.stFaceRoi.uiPointNum = 0;
             s.row(3);
         },
         0,
         0,
         {},
         {}},
        {"what is not a candidate",
         [](Scene &s) {
             // Each record fails for a different reason. Record 0 has a class that is neither
             // person nor rider, record 1 has low scores in both boxes, record 2 is synthesised
             // and faceless, and record 3 loses its face (16 wide) but keeps its body. The rider
             // in record 4 passes as both, which gives face pool {4} and person pool {3, 4}.
             ST_DL_DET_RES_BOX r = person(20, 100, 300, 9); // non-motor class
             s.add(r);
             r = person(70);
             r.stFace.score = 0.5f;
             r.stMain.score = 0.5f;
             s.add(r);
             r = person(120);
             r.bFaceValid = 0;
             r.bSynth = 1;
             s.add(r);
             r = person(170);
             r.stFace.right = r.stFace.left + 16; // below iMinFace 17
             s.add(r);
             s.add(person(220, 100, 300, QV_DET_CLASS_RIDER)); // a rider counts
         },
         1,
         2,
         {4},
         {3, 4}},
        {"a count above 40 reads the 40 records only",
         [](Scene &s) {
             // The second row of bodies starts at 310, below the 300 where the first ends, so all
             // 40 are independent candidates. The count is raised to 60 only after the records are
             // filled; an unbounded loop would read past the single heap node.
             s.row(20, false);
             for (int32_t i = 0; i < 20; ++i)
                 s.add(no_face(person(20 + 45 * i, 310, 500)));
             s.node->uiBoxNum = 60;
         },
         0,
         7,
         {},
         upto(40)},
    };
    for (const InputRow &r : rows) {
        Scene s;
        // The setup runs first because it decides s.traditional. The mode object is created in the
        // loop body, so the previous handle is back before the next row starts.
        r.setup(s);
        std::unique_ptr<TraditionalMode> mode(s.traditional ? new TraditionalMode() : nullptr);
        ST_QA_INPUT in = {};
        ASSERT_EQ(QV_IPC_QaPedFaceConvInput(&s.chn.c, s.node.get(), &in, QV_IPC_QA_BUDGET), 0u) << r.what;
        EXPECT_EQ(in.stFaceList.num, r.faces) << r.what;
        EXPECT_EQ(in.stPedList.num, r.peds) << r.what;
        expect_from(in.stFaceList, r.facePool, r.what, "face");
        expect_from(in.stPedList, r.pedPool, r.what, "person");
    }
}

TEST(QaInput, TheShuffleSpreadsOverFrames)
{
    Scene s;
    s.row(20);
    std::set<uint32_t> assessed;
    for (int frame = 0; frame < 50; ++frame) {
        ST_QA_INPUT in = {};
        ASSERT_EQ(QV_IPC_QaPedFaceConvInput(&s.chn.c, s.node.get(), &in, QV_IPC_QA_BUDGET), 0u);
        ASSERT_EQ(in.stFaceList.num, 14u);
        for (uint32_t i = 0; i < in.stFaceList.num; ++i)
            assessed.insert(in.stFaceList.astTarget[i].uiID);
    }
    EXPECT_EQ(assessed.size(), 20u);
}

TEST(QaInput, TargetsInSourcePixels)
{
    Scene s;
    s.chn.c.stAlgCfg.IRMode = 1;
    // Record 0 has no face, so the face list's first entry must carry uiID 1. An id counted within
    // the face list instead of the node would be 0 here.
    s.add(no_face(person(20)));
    ST_DL_DET_RES_BOX r = person(0);
    // Odd coordinates make the vertical scale 1080 / 512 leave a fraction, so truncation differs
    // from rounding: 50 rows become 105.5 and are stored as 105.
    set_corners(&r.stMain, 301, 101, 341, 201);
    set_corners(&r.stFace, 311, 111, 351, 161);
    s.add(r);
    s.node->uiFrameIndex = 77;
    // The image is only 64 x 32, while the expected boxes are scaled to 1920 x 1080. The scale
    // therefore comes from the channel's sizes, and the image is just passed on with its data
    // pointer and width.
    Yuv src(64, 32, 64, false);
    s.node->srcImg = src.image();
    ST_QA_INPUT in = {};
    ASSERT_EQ(QV_IPC_QaPedFaceConvInput(&s.chn.c, s.node.get(), &in, QV_IPC_QA_BUDGET), 0u);
    EXPECT_EQ(in.uiFrameIndex, 77u);
    EXPECT_EQ(in.stSrcImage.pucImageData, src.image().pucImageData);
    EXPECT_EQ(in.stSrcImage.iWidth, 64);
    EXPECT_EQ(in.uiFaceQualityMode, 1u);
    ASSERT_EQ(in.stFaceList.num, 1u);
    const ST_QA_TARGET &f = in.stFaceList.astTarget[0];
    // 1920 / 960 across, 1080 / 512 down, each truncated.
    EXPECT_EQ(f.x, 622);
    EXPECT_EQ(f.y, 234); // 1080 x 111 / 512 = 234.1
    EXPECT_EQ(f.w, 80);
    EXPECT_EQ(f.h, 105); // 1080 x 50 / 512 = 105.5
    EXPECT_EQ(f.uiID, 1u);
    // One face and two persons cost 25 of the 72, so all candidates are taken. The checks below
    // also rely on the persons then appearing in record order, 0 before 1.
    ASSERT_EQ(in.stPedList.num, 2u);
    const ST_QA_TARGET &p = in.stPedList.astTarget[1];
    EXPECT_EQ(p.x, 602);
    EXPECT_EQ(p.y, 213); // 1080 x 101 / 512 = 213.05
    EXPECT_EQ(p.w, 80);
    EXPECT_EQ(p.h, 210); // 1080 x 100 / 512 = 210.9
    EXPECT_EQ(p.uiID, 1u);
    EXPECT_EQ(in.stPedList.astTarget[0].uiID, 0u);

    // The same output structure is used again without clearing it, so the mode has to be written
    // as 0 and not merely left alone when IRMode is off.
    s.chn.c.stAlgCfg.IRMode = 0;
    ASSERT_EQ(QV_IPC_QaPedFaceConvInput(&s.chn.c, s.node.get(), &in, QV_IPC_QA_BUDGET), 0u);
    EXPECT_EQ(in.uiFaceQualityMode, 0u);
}

TEST(QaInput, Refusals)
{
    LogCapture log;
    Scene s;
    // The scene holds three valid persons, so an empty face list after a refusal shows that the
    // call stopped before collecting anything.
    s.row(3);
    ST_QA_INPUT in = {};
    for (int32_t zero : {0, 1}) {
        Channel c;
        (zero == 0 ? c.c.iDetWidth : c.c.iDetHeight) = 0;
        // Both passes log a similar message; clearing first makes sure that the text found belongs
        // to the size zeroed in this pass.
        LogCapture::clear();
        EXPECT_EQ(QV_IPC_QaPedFaceConvInput(&c.c, s.node.get(), &in, QV_IPC_QA_BUDGET), QV_IPC_ERR_DET_SIZE);
        EXPECT_TRUE(LogCapture::has(zero == 0 ? "h->iDetWidth:0, h->iDetHeight:512"
                                              : "h->iDetWidth:960, h->iDetHeight:0"));
        EXPECT_EQ(in.stFaceList.num, 0u);
    }
    EXPECT_EQ(QV_IPC_QaPedFaceConvInput(nullptr, s.node.get(), &in, 72), QV_ERR_NULL_PTR);
    EXPECT_EQ(QV_IPC_QaPedFaceConvInput(&s.chn.c, nullptr, &in, 72), QV_ERR_NULL_PTR);
    EXPECT_EQ(QV_IPC_QaPedFaceConvInput(&s.chn.c, s.node.get(), nullptr, 72), QV_ERR_NULL_PTR);
}

// ---- quality results into the records ----

TEST(QaResult, WrittenByIdWithinTheRecords)
{
    // Three records are passed with a count of 2, so the third one serves as a guard behind the
    // range that the call may write.
    ST_DL_DET_RES_BOX recs[3] = {person(20), person(100), person(200)};
    for (ST_DL_DET_RES_BOX &r : recs) {
        // The stale values have to disappear from records that get no result this time. An old 150
        // left in place would look like a valid assessment, since assessed qualities are stored
        // with 100 added.
        r.stMain.bQuality = 1; // stale flags of an earlier write
        r.stHead.bQuality = 1;
        r.stFace.bQuality = 1;
        r.stMain.fQuality = 150.0f;
        r.stFace.fQuality = 150.0f;
    }
    // Different scores for body and face show that each box falls back to its own detection score
    // when it has no result.
    recs[0].stMain.score = 0.7f;
    recs[0].stFace.score = 0.8f;
    ST_QA_RESULT res = {};
    res.faceNum = 2;
    ST_QA_FACE_RESULT &f = res.astFace[0];
    // The third value is the record id, 1, so results go to recs[1] although they stand at index 0
    // of the list. The quality 0.9 is expected back as 100.9.
    f = {0.3f, 0.45f, 1,    0.6f,         20.0f, -10.0f, 5.0f,
         0.0f, 0.0f,  0.0f, {0.2f, 0.7f}, 0.9f,  1,      {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}};
    res.astFace[1] = f;
    // Id 2 is the first one outside the count. The array does have a third record, so a missing
    // range check would show up as changed values there and not as a crash.
    res.astFace[1].uiID = 2; // the record count: ignored
    res.pedNum = 2;
    // The three class scores do not add up to 1 on purpose: the expected person score 0.7 is then
    // 1 - 0.3, and the sum of the first two, 0.3, would fail the comparison.
    res.astPed[0] = {0.35f, 0.0f, 0.4f, {0.1f, 0.2f, 0.3f}, 1};
    res.astPed[1] = res.astPed[0];
    res.astPed[1].uiID = 2;
    EXPECT_EQ(QV_IPC_QAConvOutResult(&res, recs, 2), 0u);

    // Record 0 has no result: the flags are cleared, the head's included, and the quality becomes
    // the plain detection score. Scores of at most 1 and assessed values from 100 upwards cannot
    // be confused.
    EXPECT_EQ(recs[0].stMain.bQuality, 0u);
    EXPECT_EQ(recs[0].stHead.bQuality, 0u);
    EXPECT_EQ(recs[0].stFace.bQuality, 0u);
    EXPECT_FLOAT_EQ(recs[0].stMain.fQuality, 0.7f);
    EXPECT_FLOAT_EQ(recs[0].stFace.fQuality, 0.8f);

    const ST_IPC_BOX &fs = recs[1].stFace;
    EXPECT_EQ(fs.bQuality, 1u);
    EXPECT_FLOAT_EQ(fs.fQuality, 100.9f);
    EXPECT_FLOAT_EQ(fs.fObj, 0.3f);
    EXPECT_FLOAT_EQ(fs.afIsTyre[0], 0.2f);
    EXPECT_FLOAT_EQ(fs.afIsTyre[1], 0.7f);
    EXPECT_FLOAT_EQ(fs.fKps, 0.6f);
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(fs.afKpsMax[k], 0.1f * static_cast<float>(k + 1)) << k;
    EXPECT_FLOAT_EQ(fs.fYaw, 20.0f);
    EXPECT_FLOAT_EQ(fs.fPitch, -10.0f);
    EXPECT_FLOAT_EQ(fs.fRoll, 5.0f);
    EXPECT_FLOAT_EQ(fs.fClarity, 0.45f);
    // A face result marks the face box alone; the stale head flag is cleared even in a record that
    // was assessed.
    EXPECT_EQ(recs[1].stHead.bQuality, 0u);

    const ST_IPC_BOX &ms = recs[1].stMain;
    EXPECT_EQ(ms.bQuality, 1u);
    EXPECT_FLOAT_EQ(ms.fQuality, 100.4f);
    EXPECT_FLOAT_EQ(ms.fKps, 0.35f);
    EXPECT_FLOAT_EQ(ms.fPedScore, 0.7f);
    EXPECT_FLOAT_EQ(ms.fIsPed1, 0.2f);
    EXPECT_FLOAT_EQ(ms.fIsPed0, 0.1f);

    // Past the count nothing is touched.
    EXPECT_EQ(recs[2].stMain.bQuality, 1u);
    EXPECT_EQ(recs[2].stFace.bQuality, 1u);
    EXPECT_FLOAT_EQ(recs[2].stFace.fQuality, 150.0f);
    EXPECT_FLOAT_EQ(recs[2].stFace.fKps, 0.0f);

    EXPECT_EQ(QV_IPC_QAConvOutResult(nullptr, recs, 2), QV_ERR_NULL_PTR);
    EXPECT_EQ(QV_IPC_QAConvOutResult(&res, nullptr, 2), QV_ERR_NULL_PTR);
}

// Converts to the fixed-point scale in which kOne stands for 1.0. The cast truncates towards zero,
// so half a unit is added in the direction of the sign: a product of 2.6 becomes 3.1 and then 3,
// and -2.6 becomes -3.1 and then -3.
int32_t fx(double v)
{
    return static_cast<int32_t>(v * hwk::kOne + (v < 0 ? -0.5 : 0.5));
}

// Scripted models of all four kinds, named as the abilities name them.
struct Models {
    qvtest::ModelDir dir;
    std::string faceKps, isFace, pedKps, isPed;
    Models()
    {
        // Every output is a constant 0.25 in fixed point. The tests do not predict the decoded key
        // points and pose from this; they compare the records with a result fetched directly from
        // the same models.
        hwk::Builder fk;
        fk.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(hwk::kOne / 4))
            .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(hwk::kOne / 4))
            .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(hwk::kOne / 4))
            .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(hwk::kOne / 4));
        faceKps = dir.Write(fk, "ga.wk");
        hwk::Builder ft;
        // Two different values show which output lands in which slot: 0.7 is expected in
        // afIsTyre[0] and 0.2 in afIsTyre[1].
        ft.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 2, 1, 1, "tyre", hwk::Gen::Dense(hwk::kSelCycle, {{fx(0.7), fx(0.2)}}));
        isFace = dir.Write(ft, "gt.wk");
        hwk::Builder pk;
        pk.Segment()
            .Src(hwk::kTypeYuv420, 80, 180, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 3, "hm", hwk::Gen::Const(hwk::kOne / 4));
        pedKps = dir.Write(pk, "qk.wk");
        hwk::Builder ip;
        // The values are distinct and the last one is small, so a person score taken as 1 minus
        // the third class gives 0.96, and 0.9 and 0.06 can be recognised in fIsPed0 and fIsPed1.
        ip.Segment()
            .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls",
                 hwk::Gen::Dense(hwk::kSelCycle, {{fx(0.9), fx(0.06), fx(0.04)}}));
        isPed = dir.Write(ip, "jq.wk");
    }
};

ST_QA_CREATE_PARAM create_param(QV_MDL_HANDLE svc, const Models &m)
{
    // The model paths are copied into arrays inside the structure, bounded by their size, so the
    // returned value does not point into m. It does hold the service handle, which has to outlive
    // whatever is created from it.
    ST_QA_CREATE_PARAM p = {};
    p.usrMask = QV_QA_MASK_FACE | QV_QA_MASK_PED;
    p.u32FaceBatchSize = 4;
    p.u32PedBatchSize = 4;
    p.nodeLen = 4;
    p.pMdlHandle = svc;
    snprintf(p.faceKpsModel, sizeof p.faceKpsModel, "%s", m.faceKps.c_str());
    snprintf(p.pedKpsModel, sizeof p.pedKpsModel, "%s", m.pedKps.c_str());
    snprintf(p.isFaceModel, sizeof p.isFaceModel, "%s", m.isFace.c_str());
    snprintf(p.isPedModel, sizeof p.isPedModel, "%s", m.isPed.c_str());
    return p;
}

// Runs the whole way from detection node to target records with a real quality instance. The Det
// side converts and submits a frame, the quality instance works on it, and the Rec side fetches
// the results by frame index and writes them into its own copy of the records. The channel reaches
// the instance through ctx_.
class RoundTrip : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PLAT_TEST_Reset();
        PLAT_TEST_ZapuReset();
        // The instance is created first, then its handle is put into ctx_, and the channel points
        // to ctx_. ctx_ is a member, so that pointer stays valid for the whole test.
        ST_QA_CREATE_PARAM p = create_param(svc_.get(), models_);
        ASSERT_EQ(QV_QA_Create(&qa_, &p), 0u);
        ctx_.uHandle.pAlg = qa_;
        chn_.c.pQaHandle = &ctx_;
        det_->srcImg = src_.image();
        // Two persons with faces, one without, one non-motor vehicle.
        det_->astDetResBoxList[0] = person(100);
        det_->astDetResBoxList[1] = person(300);
        det_->astDetResBoxList[2] = no_face(person(500));
        det_->astDetResBoxList[3] = person(700, 100, 300, 9);
        det_->uiBoxNum = 4;
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp failed, and then there is nothing to
        // destroy. The instance has to go here, before the model service and the model files among
        // the members are destroyed.
        if (qa_ != nullptr) {
            EXPECT_EQ(QV_QA_Destory(qa_), 0u);
        }
    }
    // Submits the node as frame index and waits for both parts' records.
    void submit(uint32_t index, uint32_t faces, uint32_t peds)
    {
        // The index is the key under which the results are found again, so it is set before the
        // conversion copies it into the input. A failed ASSERT in this helper leaves the helper
        // only; the calling test goes on.
        det_->uiFrameIndex = index;
        ST_QA_INPUT in = {};
        ASSERT_EQ(QV_IPC_QaPedFaceConvInput(&chn_.c, det_.get(), &in, QV_IPC_QA_BUDGET), 0u);
        ASSERT_EQ(in.stFaceList.num, faces);
        ASSERT_EQ(in.stPedList.num, peds);
        ASSERT_EQ(QV_QA_Process(qa_, &in), 0u);
        // Faces and persons are reported separately, so both lines are awaited. The frame index in
        // the text keeps lines of an earlier frame with the same counts from ending the wait too
        // soon.
        const std::string tag = "uiFrameIndex " + std::to_string(index);
        ASSERT_TRUE(LogCapture::wait_for(tag + " uiFaceNum " + std::to_string(faces) + " kpsFace"));
        ASSERT_TRUE(LogCapture::wait_for(tag + " uiPedNum " + std::to_string(peds) + " kpsPed"));
    }
    // The Mot-to-Rec node of the frame with the Det node's records.
    void rec_node(uint32_t index)
    {
        rec_->uiFrameIndex = index;
        rec_->bDet = 1;
        rec_->uiDetNum = det_->uiBoxNum;
        // All slots are copied in the same order, because the result ids are indices into this
        // list. The copy also overwrites what an earlier aggregation wrote, so each call starts
        // from unassessed records.
        for (uint32_t i = 0; i < QV_JFR_MAX_DET_BOX; ++i)
            rec_->astDetResBoxList[i] = det_->astDetResBoxList[i];
    }

    LogCapture log_;
    qvtest::MdlService svc_;
    Models models_;
    Yuv src_{1920, 1080, 1920, true};
    QV_QA_ALG_HANDLE qa_ = nullptr;
    QV_QA_HANDLE ctx_ = {};
    Channel chn_;
    std::unique_ptr<ST_DET2QA> det_{new ST_DET2QA()};
    std::unique_ptr<ST_MOT2REC> rec_{new ST_MOT2REC()};
};

TEST_F(RoundTrip, ResultsReachTheRecordsOfTheirFrame)
{
    // Frame 1 is fetched directly as the reference; frame 2 goes through the Rec side.
    submit(1, 2, 3);
    ST_QA_RESULT ref = {};
    ASSERT_EQ(QV_QA_GetResult(qa_, &ref, 1), 0u);
    ASSERT_EQ(ref.faceNum, 2u);
    ASSERT_EQ(ref.pedNum, 3u);
    submit(2, 2, 3);
    rec_node(2);
    ASSERT_EQ(QV_IPC_RecAggreResult(&chn_.c, rec_.get()), 0u);

    for (uint32_t j = 0; j < ref.faceNum; ++j) {
        // Results are matched by uiID and not by their position j, since the submission order is
        // shuffled and promises nothing. The faces come from records 0 and 1, hence the bound of 2
        // checked before the id is used as an index.
        const ST_QA_FACE_RESULT &r = ref.astFace[j];
        ASSERT_LT(r.uiID, 2u);
        const ST_IPC_BOX &s = rec_->astDetResBoxList[r.uiID].stFace;
        EXPECT_EQ(s.bQuality, 1u) << j;
        EXPECT_FLOAT_EQ(s.fQuality, r.fQuality + 100.0f) << j;
        // Holds even for a raw quality of 0, so an assessed face can be told from one that carries
        // a detection score.
        EXPECT_GE(s.fQuality, 100.0f) << j;
        EXPECT_FLOAT_EQ(s.fKps, r.kpsFace) << j;
        EXPECT_FLOAT_EQ(s.afKpsMax[4], r.afKps[4]) << j;
        EXPECT_FLOAT_EQ(s.fClarity, r.fClear) << j;
        EXPECT_FLOAT_EQ(s.fYaw, r.fYaw) << j;
        EXPECT_NEAR(s.afIsTyre[0], 0.7f, 1e-4) << j;
        EXPECT_NEAR(s.afIsTyre[1], 0.2f, 1e-4) << j;
    }
    for (uint32_t j = 0; j < ref.pedNum; ++j) {
        const ST_QA_PED_RESULT &r = ref.astPed[j];
        // Persons come from records 0 to 2; record 3 is a vehicle and must not appear.
        ASSERT_LT(r.uiID, 3u);
        const ST_IPC_BOX &s = rec_->astDetResBoxList[r.uiID].stMain;
        EXPECT_EQ(s.bQuality, 1u) << j;
        EXPECT_FLOAT_EQ(s.fQuality, r.fPedQuality + 100.0f) << j;
        EXPECT_FLOAT_EQ(s.fKps, r.kpsPed) << j;
        // The person score is 1 - 0.04, while the two raw class scores are stored unchanged beside
        // it.
        EXPECT_NEAR(s.fPedScore, 0.96f, 1e-4) << j;
        EXPECT_NEAR(s.fIsPed1, 0.06f, 1e-4) << j;
        EXPECT_NEAR(s.fIsPed0, 0.9f, 1e-4) << j;
    }
    // Record 2 has a person result but no face, and record 3 has neither. Both end with cleared
    // flags, and the vehicle's quality is its detection score of 0.9.
    EXPECT_EQ(rec_->astDetResBoxList[2].stFace.bQuality, 0u) << "no face";
    EXPECT_EQ(rec_->astDetResBoxList[3].stMain.bQuality, 0u) << "not a person";
    EXPECT_FLOAT_EQ(rec_->astDetResBoxList[3].stMain.fQuality, 0.9f);
}

TEST_F(RoundTrip, AMissingFrameLeavesEveryRecordUnassessed)
{
    submit(5, 2, 3);
    rec_node(6); // never submitted
    for (uint32_t i = 0; i < 4; ++i) {
        // Stale values make the reset visible: after the failed fetch no record may still look
        // assessed.
        rec_->astDetResBoxList[i].stMain.bQuality = 1;
        rec_->astDetResBoxList[i].stFace.bQuality = 1;
        rec_->astDetResBoxList[i].stMain.fQuality = 150.0f;
        rec_->astDetResBoxList[i].stFace.fQuality = 150.0f;
    }
    LogCapture::clear();
    const uint32_t ret = QV_IPC_RecAggreResult(&chn_.c, rec_.get());
    EXPECT_NE(ret, 0u);
    EXPECT_TRUE(LogCapture::has(" QV_QA_GetResult NOT OK"));
    ST_QA_RESULT again = {};
    // Fetching the absent frame again directly must give the same code, so the aggregation passes
    // the error on instead of replacing it.
    EXPECT_EQ(QV_QA_GetResult(qa_, &again, 6), ret) << "the fetch's own code";
    for (uint32_t i = 0; i < 4; ++i) {
        const ST_DL_DET_RES_BOX &r = rec_->astDetResBoxList[i];
        EXPECT_EQ(r.stMain.bQuality, 0u) << i;
        EXPECT_EQ(r.stFace.bQuality, 0u) << i;
        EXPECT_FLOAT_EQ(r.stMain.fQuality, 0.9f) << i;
        EXPECT_FLOAT_EQ(r.stFace.fQuality, 0.9f) << i;
    }
    // A frame with face results but none for its persons counts as missing too.
    ST_QA_RESULT half = {};
    // The result is put into the face queue alone, under frame 30. If the face part were used
    // before the person part is known to exist, record 0 would show 100.5; the expected value is
    // the detection score 0.9.
    half.faceNum = 1;
    half.astFace[0].uiID = 0;
    half.astFace[0].fQuality = 0.5f;
    ASSERT_EQ(QV_COM_MatchPut(qa_->pFaceQueue, 0, 30, &half, sizeof half), 0u);
    rec_node(30);
    EXPECT_NE(QV_IPC_RecAggreResult(&chn_.c, rec_.get()), 0u);
    EXPECT_EQ(rec_->astDetResBoxList[0].stFace.bQuality, 0u);
    EXPECT_FLOAT_EQ(rec_->astDetResBoxList[0].stFace.fQuality, 0.9f);
    // Frame 5 is still there for its own node.
    rec_node(5);
    EXPECT_EQ(QV_IPC_RecAggreResult(&chn_.c, rec_.get()), 0u);
    EXPECT_EQ(rec_->astDetResBoxList[0].stFace.bQuality, 1u);
}

TEST_F(RoundTrip, OnlySubmittedFramesAreFetched)
{
    submit(8, 2, 3);
    rec_node(8);
    // Serves as a marker. The skipped calls return 0 like a success, so the untouched 150 is what
    // shows that they neither fetched nor reset anything.
    rec_->astDetResBoxList[0].stMain.fQuality = 150.0f;
    struct {
        uint32_t bDet, num;
    } const skip[] = {{0, 4}, {1, 0}, {2, 4}};
    // No detection ran, no records exist, and a bDet of 2: the last row shows that the flag has to
    // be exactly 1 and not merely non-zero.
    for (const auto &k : skip) {
        rec_->bDet = k.bDet;
        rec_->uiDetNum = k.num;
        EXPECT_EQ(QV_IPC_RecAggreResult(&chn_.c, rec_.get()), 0u);
        EXPECT_FLOAT_EQ(rec_->astDetResBoxList[0].stMain.fQuality, 150.0f) << k.bDet << " " << k.num;
    }
    rec_->bDet = 1;
    // Reading 99 records would run past the node. The call still succeeds and assesses record 0,
    // so the count is limited and not refused.
    rec_->uiDetNum = 99; // bounded by the 40 records
    EXPECT_EQ(QV_IPC_RecAggreResult(&chn_.c, rec_.get()), 0u);
    EXPECT_EQ(rec_->astDetResBoxList[0].stMain.bQuality, 1u);
    EXPECT_EQ(QV_IPC_RecAggreResult(nullptr, rec_.get()), QV_ERR_NULL_PTR);
    EXPECT_EQ(QV_IPC_RecAggreResult(&chn_.c, nullptr), QV_ERR_NULL_PTR);
}

// ---- face edge test ----

struct EdgeRow {
    const char *what;
    ST_IVS_RECT rect;
    uint32_t bQuality;
    float kps;
    uint32_t want;
};

TEST(FaceEdge, BorderRatioAndKeyPoints)
{
    LogCapture log;
    // A face less than 10 pixels from a border needs more evidence. At x = 1920 - 49 with width 40
    // the gap is 9, at exactly 10 the face passes even with kpsFace 0.1. Inside the zone the
    // ratios count: 25 / 50 = 0.5 is below 0.6 and 30 / 50 = 0.6 is below 0.7, while 40 x 50
    // passes both. With a quality result kpsFace is tested too: 0.8 passes and 0.7 does not.
    const EdgeRow rows[] = {
        {"10 pixels from every border", {10, 10, 40, 50}, 1, 0.1f, 1},
        {"touching the right border zone", {1920 - 49, 500, 40, 50}, 1, 0.1f, 0},
        {"touching the bottom border zone", {500, 1080 - 59, 40, 50}, 0, 0.0f, 1},
        {"8 from the left, kpsFace 0.85", {8, 500, 40, 50}, 1, 0.85f, 1},
        {"8 from the left, kpsFace 0.8", {8, 500, 40, 50}, 1, 0.8f, 1},
        {"8 from the left, kpsFace 0.7", {8, 500, 40, 50}, 1, 0.7f, 0},
        {"8 from the left, no quality result", {8, 500, 40, 50}, 0, 0.0f, 1},
        {"8 from the left, 25 x 50: w / h below 0.6", {8, 500, 25, 50}, 0, 0.0f, 0},
        {"8 from the left, 50 x 30: h / w below 0.7", {8, 500, 50, 30}, 0, 0.0f, 0},
        {"zero height", {100, 100, 40, 0}, 0, 0.0f, 0},
        {"zero width", {100, 100, 0, 50}, 0, 0.0f, 0},
    };
    for (const EdgeRow &r : rows) {
        ST_IPC_BOX slot = {};
        slot.bQuality = r.bQuality;
        slot.fKps = r.kps;
        EXPECT_EQ(QV_IPC_FaceEdgeFilter(&r.rect, &slot, kSrcW, kSrcH), r.want) << r.what;
    }
    // The two ratios divide by height and by width, so a zero in either is logged and refused
    // before it is used.
    EXPECT_TRUE(LogCapture::has("faceRect height 0 invalid"));
    EXPECT_TRUE(LogCapture::has("faceRect width 0 invalid"));
}

// ---- per-frame person and face filter ----

// A detected person track (ID 7, type 11) with its record at index 1: face
// at source (400, 300, 80, 100), detection (200, 142, 40, 47), assessed and
// passing level 2; body at source (400, 250, 100, 400), 189 detection pixels
// tall, assessed with person score 0.9.
struct Filter {
    // Source sizes become detection sizes by 960 / 1920 and 512 / 1080, truncated: y 300 gives
    // 142.2 and is used as 142, height 100 gives 47.4 and becomes 47.
    Channel chn;
    ST_JFR_TRACK track = {};
    ST_DL_DET_RES_BOX recs[2] = {};
    ST_IPC_RESULT_OBJ obj = {};
    ST_PEDEVAL_LIST eval = {};
    uint32_t boxNum = 2;
    // These references bind to members of this very object. A copied Filter would still refer to
    // the original's boxes, so the tests create one per case on the heap and pass it by reference.
    ST_IPC_BOX &face = recs[1].stFace;
    ST_IPC_BOX &body = recs[1].stMain;
    ST_IPC_RESULT_PED &ped = obj.unAttr.stPed;

    Filter()
    {
        ST_ALG_XML_CFG &cfg = chn.c.stAlgCfg;
        cfg.iFaceFilterLevel = 2;
        cfg.fScaleFilter = 0.5f;
        cfg.fIsPed = 0.5f;
        track.iTrackID = 7;
        track.enTrackType = QV_DET_CLASS_PERSON;
        track.bHasFace = 1;
        track.bDetRect = 1;
        track.iDetIndex = 1;
        track.bFaceCheck = 1;
        // Replaces the whole record, so it has to come before the quality values are written
        // through face and body. The body height is 307 - 118 = 189.
        recs[1] = person(200, 118, 307);
        face.bQuality = 1;
        face.fQuality = 100.8f;
        face.fKps = 0.6f;
        // Four peaks count as present and the fifth does not. Four is what level 2 needs, so
        // taking one more away makes the face fail.
        const float peaks[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.05f};
        std::memcpy(face.afKpsMax, peaks, sizeof peaks);
        face.afIsTyre[0] = 0.2f;
        face.afIsTyre[1] = 0.3f;
        face.fYaw = 20.0f;
        face.fPitch = 10.0f;
        face.fRoll = 3.0f;
        face.fClarity = 0.4f;
        body.bQuality = 1;
        body.fQuality = 100.4f;
        body.fKps = 0.4f;
        body.fPedScore = 0.9f;
        body.fIsPed1 = 0.1f;
        body.fIsPed0 = 0.8f;
        obj.iTrackID = 7;
        ped.FaceRect = ST_IVS_RECT{400, 300, 80, 100};
        ped.stPedRect = ST_IVS_RECT{400, 250, 100, 400};
        // From here on the outputs get values the filter would not produce: -1 for scores and 9
        // for flags. A flag of 0 afterwards was therefore written, and a remaining -1 shows that
        // the quality block was left alone.
        ped.FaceScore = -1.0;
        ped.kpsFace = -1.0f;
        ped.bFaceValid = 9;
        ped.PedScore = -1.0;
        ped.fPedKpsScore = -1.0f;
        ped.bPedValid = 9;
    }
    // k = 0 leaves no peak present and k = 5 all of them, which lets a row sit just at or just
    // below the number its level asks for.
    void peaks_from(int k) // k of the five peaks at 0.2, the others 0.05
    {
        for (int i = 0; i < 5; ++i)
            face.afKpsMax[i] = i < k ? 0.2f : 0.05f;
    }
    void run()
    {
        // boxNum is passed separately from the array, so a row can declare record 1 out of range
        // without a real overrun.
        QV_IPC_PedFaceQaFilter(&chn.c, &obj, &track, recs, boxNum, &eval);
    }
};

// Validity and copying are separate outcomes. A face can be refused and still have its quality
// values copied; written is false only where there is no usable detection for the track.
struct FaceRow {
    const char *what;
    std::function<void(Filter &)> setup;
    uint32_t valid;
    bool written; // the quality block copied from the face slot
};

const ST_IVS_POLYGON kCorner = square(0, 0, 100, 100); // holds neither face nor body

TEST(PedFaceFilter, FaceValidity)
{
    // Each row changes the passing default by as little as its case needs. The level rows bracket
    // the limits: level 2 refuses yaw 35, kpsFace 0.45 and three peaks, level 1 accepts three
    // peaks with yaw 40 and kpsFace 0.45, and level 0 accepts two peaks at yaw 80. The rows marked
    // Q run at level 0, so that the stricter levels cannot be the cause of a refusal.
    const FaceRow rows[] = {
        {"level 2: four peaks, kpsFace 0.6, isTyre 0.2, yaw 20, pitch 10", [](Filter &) {}, 1, true},
        {"level 2: yaw 35", [](Filter &f) { f.face.fYaw = 35.0f; }, 0, true},
        {"level 2: kpsFace 0.45", [](Filter &f) { f.face.fKps = 0.45f; }, 0, true},
        {"level 2: three peaks", [](Filter &f) { f.peaks_from(3); }, 0, true},
        {"level 1: three peaks, yaw 40",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 1;
             f.peaks_from(3);
             f.face.fYaw = 40.0f;
             f.face.fKps = 0.45f;
         },
         1, true},
        {"level 1: yaw -50",
         [](Filter &f) {
             // The negative angle shows that the size of the yaw counts and not its sign.
             f.chn.c.stAlgCfg.iFaceFilterLevel = 1;
             f.face.fYaw = -50.0f;
         },
         0, true},
        {"level 1: pitch 46",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 1;
             f.face.fPitch = 46.0f;
         },
         0, true},
        {"level 1: two peaks",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 1;
             f.peaks_from(2);
         },
         0, true},
        {"level 0: two peaks, yaw 80, pitch 60",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 0;
             f.peaks_from(2);
             f.face.fYaw = 80.0f;
             f.face.fPitch = 60.0f;
         },
         1, true},
        {"Q: kpsFace 0.25 with isTyre 0.6",
         [](Filter &f) {
             // This row and the next two form a group: kpsFace 0.25 fails only together with
             // isTyre 0.6. Raising kpsFace to 0.35 or lowering isTyre to 0.5 makes the face valid
             // again.
             f.chn.c.stAlgCfg.iFaceFilterLevel = 0;
             f.face.fKps = 0.25f;
             f.face.afIsTyre[0] = 0.6f;
         },
         0, true},
        {"Q: kpsFace 0.35 with isTyre 0.6",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 0;
             f.face.fKps = 0.35f;
             f.face.afIsTyre[0] = 0.6f;
         },
         1, true},
        {"Q: kpsFace 0.25 with isTyre 0.5",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 0;
             f.face.fKps = 0.25f;
             f.face.afIsTyre[0] = 0.5f;
         },
         1, true},
        {"Q: isTyre 0.95",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 0;
             f.face.afIsTyre[0] = 0.95f;
         },
         0, true},
        {"Q: kpsFace 0.1",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 0;
             f.face.fKps = 0.1f;
         },
         0, true},
        {"Q: one peak",
         [](Filter &f) {
             f.chn.c.stAlgCfg.iFaceFilterLevel = 0;
             f.peaks_from(1);
         },
         0, true},
        {"centre outside the region", [](Filter &f) { f.chn.c.stAlgCfg.stFaceRoi = kCorner; }, 0, true},
        {"centre in the shield",
         [](Filter &f) { f.chn.c.stAlgCfg.stFaceShield = square(150, 100, 300, 250); }, 0, true},
        {"narrower than iMinFace", [](Filter &f) { f.ped.FaceRect.w = 30; }, 0, true},
        {"near the border with kpsFace 0.7",
         [](Filter &f) {
             f.ped.FaceRect.x = 8;
             f.face.fKps = 0.7f;
         },
         0, true},
        {"near the border with kpsFace 0.85",
         [](Filter &f) {
             f.ped.FaceRect.x = 8;
             f.face.fKps = 0.85f;
         },
         1, true},
        {"width to height 40 / 47 not above fScaleFilter 0.9",
         [](Filter &f) { f.chn.c.stAlgCfg.fScaleFilter = 0.9f; }, 0, true},
        {"no quality result: the geometry alone",
         [](Filter &f) {
             // Every value set here would fail the quality test. The face is valid because the
             // cleared flag switches that test off, and the values are still copied to the result.
             f.face.bQuality = 0;
             f.face.fKps = 0.0f;
             f.face.afIsTyre[0] = 1.0f;
             f.peaks_from(0);
         },
         1, true},
        {"no quality result outside the region",
         [](Filter &f) {
             f.face.bQuality = 0;
             f.chn.c.stAlgCfg.stFaceRoi = kCorner;
         },
         0, true},
        {"ALL rider: the size alone",
         [](Filter &f) {
             // Region, width ratio and border would each refuse this face. For a rider on the ALL
             // channel these are skipped and the minimum size remains, as the next row shows.
             f.chn.c.enChannelType = 0;
             f.track.enTrackType = QV_DET_CLASS_RIDER;
             f.chn.c.stAlgCfg.stFaceRoi = kCorner;
             f.chn.c.stAlgCfg.fScaleFilter = 0.9f;
             f.ped.FaceRect.x = 8; // near the border with kpsFace 0.6
         },
         1, true},
        {"ALL rider narrower than iMinFace",
         [](Filter &f) {
             f.chn.c.enChannelType = 0;
             f.track.enTrackType = QV_DET_CLASS_RIDER;
             f.ped.FaceRect.w = 30;
         },
         0, true},
        {"ALL rider still needs the quality test",
         [](Filter &f) {
             f.chn.c.enChannelType = 0;
             f.track.enTrackType = QV_DET_CLASS_RIDER;
             f.face.fYaw = 35.0f;
         },
         0, true},
        {"ALL person track: the whole test",
         [](Filter &f) {
             // Only the track type differs from the rider rows, so the relaxed test depends on
             // both the channel and the track being a rider.
             f.chn.c.enChannelType = 0;
             f.chn.c.stAlgCfg.stFaceRoi = kCorner;
         },
         0, true},
        {"IPS rider: the whole test",
         [](Filter &f) {
             f.track.enTrackType = QV_DET_CLASS_RIDER;
             f.chn.c.stAlgCfg.stFaceRoi = kCorner;
         },
         0, true},
        {"no face in this frame", [](Filter &f) { f.track.bHasFace = 0; }, 0, false},
        {"not detected in this frame", [](Filter &f) { f.track.bDetRect = 0; }, 0, false},
        {"detection index outside the node", [](Filter &f) { f.boxNum = 1; }, 0, false},
    };
    for (const FaceRow &r : rows) {
        // A new object for each row keeps one row's changes out of the next.
        std::unique_ptr<Filter> f(new Filter());
        r.setup(*f);
        f->run();
        EXPECT_EQ(f->ped.bFaceValid, r.valid) << r.what;
        if (!r.written) {
            // The validity is 0 here as well, but the scores keep their starting -1, so nothing
            // was read from the record.
            EXPECT_EQ(f->ped.FaceScore, -1.0) << r.what;
            EXPECT_EQ(f->ped.kpsFace, -1.0f) << r.what;
            continue;
        }
        // FaceScore is a double and the source a float; widening is exact, so equality can be
        // tested without a tolerance.
        EXPECT_EQ(f->ped.FaceScore, static_cast<double>(f->face.fQuality)) << r.what;
        EXPECT_EQ(f->ped.kpsFace, f->face.fKps) << r.what;
        EXPECT_EQ(std::memcmp(f->ped.afKps, f->face.afKpsMax, sizeof f->ped.afKps), 0) << r.what;
        EXPECT_EQ(f->ped.fYaw, f->face.fYaw) << r.what;
        EXPECT_EQ(f->ped.fPitch, f->face.fPitch) << r.what;
        EXPECT_EQ(f->ped.fRoll, 3.0f) << r.what;
        EXPECT_EQ(f->ped.fClarity, 0.4f) << r.what;
        EXPECT_EQ(f->ped.isTyre, f->face.afIsTyre[0]) << r.what;
    }
}

// Expected outputs for the person side. score and kps of -1 mean that the filter returned before
// copying the quality, which differs from a refused person whose quality is still delivered.
struct PedRow {
    const char *what;
    std::function<void(Filter &)> setup;
    uint32_t valid;
    double score; // -1: the quality fields are left
    float kps;
    uint32_t cyclist;
};

TEST(PedFaceFilter, PersonValidityAndQuality)
{
    // Kept as float because the slot stores a float; written as a double, 100.4 would be a
    // slightly different number.
    const float q = 100.4f;
    const PedRow rows[] = {
        {"detected body 189 tall, person score 0.9", [](Filter &) {}, 1, q, 0.4f, 0},
        {"body 63 tall", [](Filter &f) { f.body.bottom = f.body.top + 63; }, 0, q, 0.4f, 0},
        {"body 64 tall", [](Filter &f) { f.body.bottom = f.body.top + 64; }, 1, q, 0.4f, 0},
        {"synthesised body", [](Filter &f) { f.recs[1].bSynth = 1; }, 0, -1.0, -1.0f, 0},
        {"face check flag off", [](Filter &f) { f.track.bFaceCheck = 0; }, 0, -1.0, -1.0f, 0},
        {"not detected", [](Filter &f) { f.track.bDetRect = 0; }, 0, -1.0, -1.0f, 0},
        {"detection index outside the node", [](Filter &f) { f.track.iDetIndex = 2; }, 0, -1.0, -1.0f, 0},
        {"centre outside the region", [](Filter &f) { f.chn.c.stAlgCfg.stFaceRoi = kCorner; }, 0, q, 0.4f, 0},
        {"centre in the shield",
         [](Filter &f) { f.chn.c.stAlgCfg.stFaceShield = square(150, 150, 300, 300); }, 0, q, 0.4f, 0},
        {"person score 0.5 not above fIsPed 0.5", [](Filter &f) { f.body.fPedScore = 0.5f; }, 0, q, 0.4f, 0},
        {"no person result: the score is not judged",
         [](Filter &f) {
             // The score of 0.1 would fail against fIsPed 0.5, but without a result it is not
             // consulted. The quality delivered is then the 0.9 standing in the slot, with no 100
             // added.
             f.body.bQuality = 0;
             f.body.fQuality = 0.9f;
             f.body.fPedScore = 0.1f;
         },
         1, static_cast<double>(0.9f), 0.4f, 0},
        {"ALL: cyclist when isPed1 > isPed0",
         [](Filter &f) {
             f.chn.c.enChannelType = 0;
             f.body.fIsPed1 = 0.7f;
             f.body.fIsPed0 = 0.2f;
         },
         1, q, 0.4f, 1},
        {"ALL: isPed1 below isPed0", [](Filter &f) { f.chn.c.enChannelType = 0; }, 1, q, 0.4f, 0},
        {"ALL: a set cyclist flag stays",
         [](Filter &f) {
             // The default scores say "not a cyclist" (0.1 against 0.8), yet the flag stays 1: the
             // filter sets it and does not clear it.
             f.chn.c.enChannelType = 0;
             f.ped.bCyclist = 1;
         },
         1, q, 0.4f, 1},
        {"ALL: no cyclist from a refused person score",
         [](Filter &f) {
             f.chn.c.enChannelType = 0;
             // 0.4 fails against fIsPed 0.5, and the class comparison, which by itself would say
             // cyclist, has no effect.
             f.body.fPedScore = 0.4f;
             f.body.fIsPed1 = 0.7f;
             f.body.fIsPed0 = 0.2f;
         },
         0, q, 0.4f, 0},
        {"ALL: no cyclist without a person result",
         [](Filter &f) {
             f.chn.c.enChannelType = 0;
             f.body.bQuality = 0;
             f.body.fIsPed1 = 0.7f;
             f.body.fIsPed0 = 0.2f;
         },
         1, q, 0.4f, 0},
        {"IPS: no cyclist flag",
         [](Filter &f) {
             f.body.fIsPed1 = 0.7f;
             f.body.fIsPed0 = 0.2f;
         },
         1, q, 0.4f, 0},
        {"the evaluation list's score for the track",
         [](Filter &f) {
             // The entry is found by track id and not by position. Its score of 55 replaces the
             // quality from the slot, and the key point score becomes 55 / 100 = 0.55.
             f.eval.uiNum = 2;
             f.eval.astEntry[0].uiTrackID = 3;
             f.eval.astEntry[0].fScore = 10.0f;
             f.eval.astEntry[1].uiTrackID = 7;
             f.eval.astEntry[1].fScore = 55.0f;
         },
         1, 55.0, 0.55f, 0},
        {"an evaluation list without the track",
         [](Filter &f) {
             f.eval.uiNum = 1;
             f.eval.astEntry[0].uiTrackID = 3;
             f.eval.astEntry[0].fScore = 10.0f;
             // The matching entry lies behind uiNum, so finding it would mean that the search
             // ignored the count; the slot's own values are expected instead.
             f.eval.astEntry[1].uiTrackID = 7; // past the count
             f.eval.astEntry[1].fScore = 55.0f;
         },
         1, q, 0.4f, 0},
    };
    for (const PedRow &r : rows) {
        std::unique_ptr<Filter> f(new Filter());
        r.setup(*f);
        f->run();
        EXPECT_EQ(f->ped.bPedValid, r.valid) << r.what;
        // Both sides are narrowed to float, so that values which began as float and the literal
        // 55.0 go through one comparison with tolerance.
        EXPECT_FLOAT_EQ(static_cast<float>(f->ped.PedScore), static_cast<float>(r.score)) << r.what;
        EXPECT_FLOAT_EQ(f->ped.fPedKpsScore, r.kps) << r.what;
        EXPECT_EQ(f->ped.bCyclist, r.cyclist) << r.what;
    }
}

TEST(PedFaceFilter, LinesAndRefusals)
{
    LogCapture log;
    std::unique_ptr<Filter> f(new Filter());
    f->run();
    // The logged rectangle is in detection pixels, 200x142 40x47, although FaceRect holds source
    // pixels. The log thus also checks the conversion used for the region and size tests.
    EXPECT_TRUE(LogCapture::has("ID:7 facekps:0.600000 ftQuality:100.8"));
    EXPECT_TRUE(LogCapture::has("istyre:0.200000 bIsFaceValid:1 rect[200x142 40x47]"));
    EXPECT_TRUE(LogCapture::has("ID:7 pedKps:0.400000 isPed:0.900000 bIsPedValid:1"));

    for (int32_t zero : {0, 1}) {
        std::unique_ptr<Filter> g(new Filter());
        (zero == 0 ? g->chn.c.iSrcWidth : g->chn.c.iSrcHeight) = 0;
        // The snapshot still contains the starting values 9 and -1. With a zero source size the
        // conversion would divide by zero, so the filter has to return before writing even the
        // validity flags.
        const ST_IPC_RESULT_OBJ before = g->obj;
        LogCapture::clear();
        g->run();
        EXPECT_EQ(std::memcmp(&before, &g->obj, sizeof before), 0) << zero;
        EXPECT_TRUE(
            LogCapture::has(zero == 0 ? "h->iWidth:0, h->iHeight:1080" : "h->iWidth:1920, h->iHeight:0"));
    }
    // Without an evaluation list the main slot gives the quality.
    std::unique_ptr<Filter> g(new Filter());
    // The evaluation list is optional. The person remains valid and gets 0.4 from the body slot,
    // unlike the refusals below, where a missing pointer ends the call.
    QV_IPC_PedFaceQaFilter(&g->chn.c, &g->obj, &g->track, g->recs, g->boxNum, nullptr);
    EXPECT_EQ(g->ped.bPedValid, 1u);
    EXPECT_FLOAT_EQ(g->ped.fPedKpsScore, 0.4f);
    // These calls return nothing, so surviving them is the check; the last one is also recognised
    // by its log line.
    QV_IPC_PedFaceQaFilter(nullptr, &g->obj, &g->track, g->recs, g->boxNum, nullptr);
    QV_IPC_PedFaceQaFilter(&g->chn.c, nullptr, &g->track, g->recs, g->boxNum, nullptr);
    QV_IPC_PedFaceQaFilter(&g->chn.c, &g->obj, nullptr, g->recs, g->boxNum, nullptr);
    EXPECT_TRUE(LogCapture::has("pstTrack is null"));
}

// ---- is-person check on the synchronous channel ----

TEST(QaIsPed, CropsOnTheSynchronousChannel)
{
    PLAT_TEST_Reset();
    PLAT_TEST_ZapuReset();
    LogCapture log;
    qvtest::MdlService svc;
    Models models;
    ST_QA_CHN_PARAM p = {};
    p.mask = QV_QA_MASK_IS_PED;
    // The channel takes up to three crops and two are passed, so a batch that is not full has to
    // return two results and not three.
    p.batchCount = 3;
    p.pMdlHandle = svc.get();
    p.bCropSupplied = 1;
    snprintf(p.modelPath, sizeof p.modelPath, "%s", models.isPed.c_str());
    QV_QA_HANDLE ctx = {};
    ASSERT_EQ(QV_QA_CreateChn(&ctx.uHandle.pChn, &p), 0u);
    // The crops have the 64 x 128 size of the model input. The channel is created with
    // bCropSupplied set, so whole images are handed over without boxes.
    Yuv c0(64, 128, 64, true, 10), c1(64, 128, 64, true, 20);
    const ST_DL_IMAGE crops[2] = {c0.image(), c1.image()};
    ST_QA_RESULT res = {};
    EXPECT_EQ(QV_IPC_QaIsPedProc(&ctx, 12, crops, 2, &res), 0u);
    EXPECT_EQ(res.faceNum, 0u);
    ASSERT_EQ(res.pedNum, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        // The class scores are checked in their raw form; turning them into a person score is left
        // to the code that writes results into records.
        EXPECT_NEAR(res.astPed[i].isPed[0], 0.9f, 1e-4) << i;
        EXPECT_NEAR(res.astPed[i].isPed[2], 0.04f, 1e-4) << i;
    }
    EXPECT_EQ(QV_IPC_QaIsPedProc(nullptr, 12, crops, 2, &res), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("pstQa is null"));
    EXPECT_EQ(QV_IPC_QaIsPedProc(&ctx, 12, crops, 2, nullptr), QV_ERR_NULL_PTR);
    EXPECT_EQ(QV_IPC_QaIsPedProc(&ctx, 12, nullptr, 2, &res), QV_ERR_NULL_PTR);
    // The channel is deleted while the model service it was created with still exists.
    EXPECT_EQ(QV_QA_DeleteChn(ctx.uHandle.pChn), 0u);
    // A context without a channel is a different case from a missing context: the pointer check
    // passes and the error is QV_QA_ERR_NULL instead of QV_ERR_NULL_PTR.
    QV_QA_HANDLE none = {};
    EXPECT_EQ(QV_IPC_QaIsPedProc(&none, 12, crops, 2, &res), QV_QA_ERR_NULL);
}

} // namespace
