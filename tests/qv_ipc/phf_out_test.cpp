// Person and face statistics over a track, the end judgement, the release of
// the records, and the person and running-target output on hand-built nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "qv_ipc_phf.h"
#include "qv_ivs_geometric.h"

using ipctest::kDetH;
using ipctest::kDetW;
using ipctest::kSrcH;
using ipctest::kSrcW;
using ipctest::square;
using qvtest::LogCapture;

namespace
{

// An ability's Rec context: the common head, then its own fields.
struct RecCtx {
    // The channel is given the address of this member, and the functions under test reach the
    // person records through it. fuse() reads the same records.
    QV_REC_HANDLE stHead;
    uint32_t auiOwn[4];
};

// A channel with a Rec context and the face-filter fields set (the FACE
// region is the whole detection image).
struct Channel : ipctest::Channel {
    // The parentheses value-initialise the context, so the records start zeroed and unused. The
    // fixture owns it; pRecHandle only borrows the pointer, so setting the handle to null in a
    // test leaks nothing.
    std::unique_ptr<RecCtx> rec{new RecCtx()};
    explicit Channel(uint32_t chType = 0) : ipctest::Channel(chType)
    {
        // The first limit is the share of bad face results, the second the share of low person
        // scores, at which the end judgement turns a flag off. fIsPed is the person-score cut used
        // from three samples on. Tests overwrite these after construction.
        c.stAlgCfg.afEndFilter[0] = 0.3f;
        c.stAlgCfg.afEndFilter[1] = 0.5f;
        c.stAlgCfg.fIsPed = 0.5f;
        c.stAlgCfg.abEnableAnti[0] = 1;
        c.stAlgCfg.abEnableAnti[1] = 1;
        c.pRecHandle = &rec->stHead;
    }
    ST_IPC_QA_FUSE *fuse()
    {
        return rec->stHead.stCom.astQaFuse;
    }
    // Gives null once a record has been released. The pointer refers to the live record, so a test
    // that keeps it sees what later frames add.
    const ST_IPC_QA_FUSE *find(uint32_t id)
    {
        for (uint32_t i = 0; i < QV_IPC_QA_FUSE_NUM; ++i) {
            if (fuse()[i].bUsed != 0 && fuse()[i].uiTrackID == id)
                return &fuse()[i];
        }
        return nullptr;
    }
    uint32_t used()
    {
        uint32_t n = 0;
        // Adds up the flags themselves, which gives a count because bUsed holds 0 or 1.
        for (uint32_t i = 0; i < QV_IPC_QA_FUSE_NUM; ++i)
            n += fuse()[i].bUsed;
        return n;
    }
};

ST_IPC_BOX box(int32_t l, int32_t t, int32_t r, int32_t b)
{
    // Everything not set below stays 0, including bQuality, so a box counts as not assessed until
    // a test says otherwise.
    ST_IPC_BOX x = {};
    x.left = l;
    x.top = t;
    x.right = r;
    x.bottom = b;
    x.score = 0.9f;
    return x;
}

// A Mot-to-Rec node from the heap.
struct Node {
    std::unique_ptr<ST_MOT2REC> p{new ST_MOT2REC()};
    ST_MOT2REC &n = *p;
    Node()
    {
        // Zeroed flags matter here: a track has neither ended nor switched class, and no feature
        // is valid, unless a test sets it.
        std::memset(static_cast<void *>(p.get()), 0, sizeof(ST_MOT2REC));
    }
    // A track detected this frame with its own target record: body and face
    // well inside the image and the FACE region.
    ST_JFR_TRACK &add(uint32_t type, uint32_t id)
    {
        // The slot is taken from uiTrackNum, which is raised only at the end because the detection
        // record below uses the same number. The track list holds 50 entries and add() does not
        // check for more.
        ST_JFR_TRACK &t = n.satTrackingList[n.uiTrackNum];
        t.enTrackType = type;
        t.iTrackID = id;
        // Corners in the 640 x 512 tracking space, from which the output rectangles are scaled.
        // The record's boxes below are in detection image coordinates instead, where the region
        // and the shield are tested.
        t.stTrackRect = ST_JFR_CORNERS{64, 51, 128, 256};
        t.stFaceRect = ST_JFR_CORNERS{80, 60, 100, 80};
        t.bDetRect = 1;
        t.bFaceCheck = 1;
        t.bHasFace = 1;
        // There are fewer detection records than tracks. Tracks beyond the last record share
        // record 0, so a test that needs separate records must stay within QV_JFR_MAX_DET_BOX
        // tracks.
        t.iDetIndex = n.uiTrackNum < QV_JFR_MAX_DET_BOX ? n.uiTrackNum : 0;
        if (n.uiTrackNum < QV_JFR_MAX_DET_BOX) {
            ST_DL_DET_RES_BOX &r = n.astDetResBoxList[n.uiTrackNum];
            // The body centre is ((96 + 192) / 2, (50 + 250) / 2) = (144, 150) and the face centre
            // is (135, 80). The regions and shields in the counting test are placed around these
            // two points, so moving a box means moving them as well.
            r.stMain = box(96, 50, 192, 250);
            r.stFace = box(120, 60, 150, 100);
            r.bFaceValid = 1;
            n.uiDetNum = n.uiTrackNum + 1;
        }
        n.uiTrackNum++;
        return t;
    }
    ST_DL_DET_RES_BOX &rec(uint32_t i)
    {
        return n.astDetResBoxList[i];
    }
};

std::unique_ptr<ST_IPC_RESULT> result()
{
    std::unique_ptr<ST_IPC_RESULT> r(new ST_IPC_RESULT());
    std::memset(static_cast<void *>(r.get()), 0, sizeof(ST_IPC_RESULT));
    // Starts with no objects, since ObjNum is 0. Tests that raise ObjNum imitate a record that
    // already holds objects of another kind.
    r->tp = QV_IPC_RESULT_TP_SNAP;
    return r;
}

ST_IPC_RESULT_OBJ person_obj(uint32_t id)
{
    ST_IPC_RESULT_OBJ o = {};
    o.iTrackID = id;
    o.ObjType = QV_IPC_OBJ_PERSON;
    return o;
}

// One frame of a face: assessed or not, passing the quality test or not,
// and with a valid face of good key points (face-ok) or not.
void face_frame(Channel &ch, uint32_t id, bool assessed, bool good, bool faceOk)
{
    Node node;
    node.add(QV_DET_CLASS_PERSON, id);
    ST_IPC_BOX &face = node.rec(0).stFace;
    // Key points of 0.05 fail the quality test on their own and 0.8 passes it. The body box stays
    // unassessed, so these frames count as person frames but add no person sample.
    face.bQuality = assessed ? 1 : 0;
    face.fKps = good ? 0.8f : 0.05f;
    face.afIsTyre[0] = 0.1f;
    ST_IPC_RESULT_OBJ obj = person_obj(id);
    // The face-ok rule reads the object, not the detection record. With yaw 0 it needs at least
    // 0.4, so 0.9 passes and 0.1 does not.
    obj.unAttr.stPed.bFaceValid = faceOk ? 1 : 0;
    obj.unAttr.stPed.kpsFace = faceOk ? 0.9f : 0.1f;
    ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &node.n.satTrackingList[0], &node.n, &obj), 0u);
}

// The end judgement of the person's record into obj (flags start at 1).
uint32_t end_filter(Channel &ch, ST_IPC_RESULT_OBJ *obj)
{
    // Both flags are preset to 1 so that a 0 afterwards can only come from the judgement, and a 1
    // shows that it left the flag alone.
    obj->unAttr.stPed.bPedValid = 1;
    obj->unAttr.stPed.bFaceValid = 1;
    return QV_IPC_PedFaceEndFilter(ch.c.pRecHandle, &ch.c.stAlgCfg, obj);
}

// ---- face statistics and the face end filter ----

struct FaceEndRow {
    const char *what;
    uint32_t frames; // frames in the region, the first ones assessed
    uint32_t good;
    uint32_t bad;
    uint32_t faceOk; // assessed frames that are also face-ok
    uint32_t want;
};

// With six assessed faces, the face is dropped when they are more than half of the face frames,
// none was face-ok and the bad share reaches the limit: 6 of 8 is enough, and 2 / 6 = 0.33 >= 0.3.
// Three assessed faces must all be bad; two bad of three keep the face although the share is 0.67.
// Two are too few to judge.
const FaceEndRow kFaceEndRows[] = {
    {"6 of 8 assessed, 2 bad: 2/6 >= 0.3", 8, 4, 2, 0, 0},
    {"the same with one face-ok frame", 8, 4, 2, 1, 1},
    {"6 of 12 assessed is not more than half", 12, 4, 2, 0, 1},
    {"6 assessed, 1 bad: 1/6 < 0.3", 8, 5, 1, 0, 1},
    {"3 assessed, all bad", 3, 0, 3, 0, 0},
    {"2 assessed, both bad", 2, 0, 2, 0, 1},
    {"3 assessed, 1 good", 3, 1, 2, 0, 1},
    {"face frames without a result", 4, 0, 0, 0, 1},
};

TEST(PhfFaceEnd, JudgesTheFaceFromTheWholeTrack)
{
    for (const FaceEndRow &row : kFaceEndRows) {
        SCOPED_TRACE(row.what);
        Channel ch;
        for (uint32_t k = 0; k < row.frames; ++k) {
            // The frames run in the order good, bad, unassessed: with 8 frames, 4 good and 2 bad,
            // frames 0 to 3 pass, 4 and 5 fail, and 6 and 7 have no result.
            const bool assessed = k < row.good + row.bad;
            face_frame(ch, 7, assessed, k < row.good, assessed && k < row.faceOk);
        }
        const ST_IPC_QA_FUSE *f = ch.find(7);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->uiFaceFrames, row.frames);
        EXPECT_EQ(f->uiGoodFace, row.good);
        EXPECT_EQ(f->uiBadFace, row.bad);
        EXPECT_EQ(f->bFaceOk, row.faceOk > 0 ? 1u : 0u);

        LogCapture log;
        ST_IPC_RESULT_OBJ obj = person_obj(7);
        EXPECT_EQ(end_filter(ch, &obj), 0u);
        EXPECT_EQ(obj.unAttr.stPed.bFaceValid, row.want);
        char line[128];
        // The logged numbers are face frames, good and bad results, so the line shows what the
        // decision was based on. The limit is afEndFilter[0] from the fixture.
        snprintf(line, sizeof line, "ID:7 FACE:[%u] - [%u] - [%u] thresh:0.300000 bValid:%u", row.frames,
                 row.good, row.bad, row.want);
        EXPECT_TRUE(log.has(line)) << line;
        // Judged once: the record is released.
        EXPECT_EQ(ch.used(), 0u);
    }
}

TEST(PhfFaceEnd, WithoutFaceFramesInvalidFiltersOffCountOnly)
{
    Channel ch;
    // A person without a face: a record, but no face frame.
    Node node;
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 3);
    // The body still counts, so a record is created, but its face frame count stays 0. A face
    // never seen ends as invalid even though end_filter() preset the flag to 1.
    t.bHasFace = 0;
    ST_IPC_RESULT_OBJ obj = person_obj(3);
    ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &t, &node.n, &obj), 0u);
    EXPECT_EQ(end_filter(ch, &obj), 0u);
    EXPECT_EQ(obj.unAttr.stPed.bFaceValid, 0u);

    // Filters off: valid when seen in the region at all, whatever the results.
    ch.c.stAlgCfg.abEnableAnti[0] = 0;
    ch.c.stAlgCfg.abEnableAnti[1] = 0;
    // Three assessed frames, all bad, would make the face invalid with the filters on. Here being
    // seen is enough, and no judgement line may be logged.
    for (int k = 0; k < 3; ++k)
        face_frame(ch, 4, true, false, false);
    LogCapture log;
    ST_IPC_RESULT_OBJ off = person_obj(4);
    EXPECT_EQ(end_filter(ch, &off), 0u);
    EXPECT_EQ(off.unAttr.stPed.bFaceValid, 1u);
    EXPECT_EQ(off.unAttr.stPed.bPedValid, 1u);
    EXPECT_FALSE(log.has("FACE:["));
    EXPECT_FALSE(log.has("PED:["));

    // Filters off and never in the region: both invalid.
    t.bHasFace = 1;
    // Two separate means keep this frame uncounted: the cleared flag excludes the body, and the
    // shield over the whole image excludes the face. The record of person 3 was released by the
    // first end judgement, so its counts start from 0 again.
    t.bFaceCheck = 0;
    ch.c.stAlgCfg.stFaceShield = square(0, 0, 960, 512);
    ST_IPC_RESULT_OBJ none = person_obj(3);
    ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &t, &node.n, &none), 0u);
    EXPECT_EQ(end_filter(ch, &none), 0u);
    EXPECT_EQ(none.unAttr.stPed.bFaceValid, 0u);
    EXPECT_EQ(none.unAttr.stPed.bPedValid, 0u);
}

// Which frames count as face and person frames.
struct CountRow {
    const char *what;
    // Applied after the node is built and both boxes are marked as assessed, so each row differs
    // from the first one in a single condition.
    void (*change)(Channel &, Node &);
    uint32_t face;
    uint32_t ped;
};

// Region and shield are tested with box centres, separately for face (135, 80) and body (144,
// 150). A region from row 120 down therefore loses the face but keeps the body. A synthesised body
// or a cleared face check flag excludes only the body, while a predicted track or an unusable
// record index excludes both.
const CountRow kCountRows[] = {
    {"both inside", [](Channel &, Node &) {}, 1, 1},
    {"face centre in the shield",
     [](Channel &ch, Node &) { ch.c.stAlgCfg.stFaceShield = square(130, 75, 140, 85); }, 0, 1},
    {"body centre in the shield",
     [](Channel &ch, Node &) { ch.c.stAlgCfg.stFaceShield = square(140, 140, 150, 160); }, 1, 0},
    {"face above the region", [](Channel &ch, Node &) { ch.c.stAlgCfg.stFaceRoi = square(0, 120, 960, 512); },
     0, 1},
    {"empty region", [](Channel &ch, Node &) { ch.c.stAlgCfg.stFaceRoi = ST_IVS_POLYGON{}; }, 0, 0},
    {"no face this frame", [](Channel &, Node &n) { n.n.satTrackingList[0].bHasFace = 0; }, 0, 1},
    {"predicted only", [](Channel &, Node &n) { n.n.satTrackingList[0].bDetRect = 0; }, 0, 0},
    {"detection index past the records", [](Channel &, Node &n) { n.n.satTrackingList[0].iDetIndex = 1; }, 0,
     0},
    {"detection index past 40",
     [](Channel &, Node &n) {
         // A count of 100 lets index 40 pass the check against the count, so only the bound by the
         // array size can reject it.
         n.n.uiDetNum = 100;
         n.n.satTrackingList[0].iDetIndex = 40;
     },
     0, 0},
    {"synthesised body", [](Channel &, Node &n) { n.rec(0).bSynth = 1; }, 1, 0},
    {"face check flag clear", [](Channel &, Node &n) { n.n.satTrackingList[0].bFaceCheck = 0; }, 1, 0},
};

TEST(PhfStatic, CountsFramesInsideTheRegionOnly)
{
    for (const CountRow &row : kCountRows) {
        SCOPED_TRACE(row.what);
        Channel ch;
        Node node;
        node.add(QV_DET_CLASS_PERSON, 9);
        // With both boxes assessed, a frame that is wrongly counted would also show up as a face
        // result or a person sample.
        node.rec(0).stFace.bQuality = 1;
        node.rec(0).stMain.bQuality = 1;
        row.change(ch, node);
        ST_IPC_RESULT_OBJ obj = person_obj(9);
        ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &node.n.satTrackingList[0], &node.n, &obj), 0u);
        const ST_IPC_QA_FUSE *f = ch.find(9);
        // A record exists in each row, even where neither face nor body counts: taking the record
        // does not depend on the region.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->uiFaceFrames, row.face);
        EXPECT_EQ(f->uiGoodFace + f->uiBadFace, row.face); // assessed only when counted
        EXPECT_EQ(f->uiPedFrames, row.ped);
        EXPECT_EQ(f->uiSampleNum, row.ped);
    }
}

// The quality test of a face result and the face-ok rule.
struct FaceQualityRow {
    float kps;    // face slot
    float tyre;   // face slot isTyre[0]
    float yaw;    // face slot
    float objKps; // the object's kpsFace
    uint32_t objValid;
    uint32_t good;
    uint32_t ok;
};

// A face result is bad when its key points are not above 0.1, when istyre is above 0.9, or when
// key points below 0.3 meet an istyre above 0.5. Face-ok is decided apart from that, from the
// object's key points and the yaw, so the first row is bad and face-ok at once. The yaw is cut to
// whole degrees first: -14.9 becomes 14 and still needs 0.4, where 0.39 fails.
const FaceQualityRow kFaceQualityRows[] = {
    {0.29f, 0.51f, 0.0f, 0.9f, 1, 0, 1}, // low key points with a high istyre
    {0.30f, 0.51f, 0.0f, 0.9f, 1, 1, 1},    {0.29f, 0.50f, 0.0f, 0.9f, 1, 1, 1},
    {0.50f, 0.91f, 0.0f, 0.9f, 1, 0, 1},                                         // istyre above 0.9
    {0.50f, 0.90f, 0.0f, 0.9f, 1, 1, 1},    {0.10f, 0.00f, 0.0f, 0.9f, 1, 0, 1}, // key points not above 0.1
    {0.50f, 0.00f, 14.9f, 0.40f, 1, 1, 1}, // |trunc(yaw)| 14: 0.4 needed
    {0.50f, 0.00f, -14.9f, 0.39f, 1, 1, 0}, {0.50f, 0.00f, 15.0f, 0.39f, 1, 1, 1}, // 15 to 44: 0.2 needed
    {0.50f, 0.00f, -44.9f, 0.20f, 1, 1, 1}, {0.50f, 0.00f, 44.9f, 0.19f, 1, 1, 0},
    {0.50f, 0.00f, 45.0f, 0.99f, 1, 1, 0}, // too far turned
    {0.50f, 0.00f, 0.0f, 0.99f, 0, 1, 0},  // the frame's face not valid
};

TEST(PhfStatic, FaceQualityTestAndFaceOkRule)
{
    for (const FaceQualityRow &row : kFaceQualityRows) {
        SCOPED_TRACE(::testing::Message() << "kps " << row.kps << " tyre " << row.tyre << " yaw " << row.yaw
                                          << " objKps " << row.objKps);
        Channel ch;
        Node node;
        node.add(QV_DET_CLASS_PERSON, 5);
        ST_IPC_BOX &face = node.rec(0).stFace;
        face.bQuality = 1;
        face.fKps = row.kps;
        face.afIsTyre[0] = row.tyre;
        face.fYaw = row.yaw;
        ST_IPC_RESULT_OBJ obj = person_obj(5);
        obj.unAttr.stPed.kpsFace = row.objKps;
        obj.unAttr.stPed.bFaceValid = row.objValid;
        ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &node.n.satTrackingList[0], &node.n, &obj), 0u);
        const ST_IPC_QA_FUSE *f = ch.find(5);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->uiGoodFace, row.good);
        // One assessed frame is either good or bad, never both and never neither.
        EXPECT_EQ(f->uiBadFace, 1 - row.good);
        EXPECT_EQ(f->bFaceOk, row.ok);
    }
}

// ---- person samples and the person end filter ----

// One assessed person frame with the given key confidence and person score.
void ped_frame(Channel &ch, uint32_t id, float quality, float pedScore, uint32_t frame, uint32_t valid = 1)
{
    Node node;
    node.n.uiFrameIndex = frame;
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, id);
    // The track's key confidence becomes the sample's quality and decides which samples are kept.
    // The person score is stored with it and matters only at the end judgement.
    t.dKeyConf = quality;
    node.rec(0).stMain.bQuality = 1;
    node.rec(0).stMain.fPedScore = pedScore;
    ST_IPC_RESULT_OBJ obj = person_obj(id);
    obj.unAttr.stPed.bPedValid = valid;
    ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &t, &node.n, &obj), 0u);
}

std::vector<float> qualities(const ST_IPC_QA_FUSE *f)
{
    std::vector<float> v;
    // Read in slot order, unsorted, so that a test can see which slot was replaced.
    for (uint32_t i = 0; i < f->uiSampleNum; ++i)
        v.push_back(f->astSample[i].fQuality);
    return v;
}

TEST(PhfStatic, TenSamplesThenTheLowestIsReplacedOnlyByAHigherOne)
{
    Channel ch;
    // The lowest value 0.3 is there twice, in slots 1 and 3, to show that the first of equals is
    // the one replaced.
    const float q[10] = {0.5f, 0.3f, 0.9f, 0.3f, 1.5f, 0.6f, 0.7f, 0.8f, 0.4f, 0.95f};
    for (uint32_t i = 0; i < 10; ++i)
        ped_frame(ch, 2, q[i], 0.9f, i);
    // Unassessed frames add no sample.
    Node plain;
    plain.add(QV_DET_CLASS_PERSON, 2);
    ST_IPC_RESULT_OBJ obj = person_obj(2);
    ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &plain.n.satTrackingList[0], &plain.n, &obj), 0u);
    const ST_IPC_QA_FUSE *f = ch.find(2);
    ASSERT_NE(f, nullptr);
    // The unassessed frame raises the person frames to 11 while the samples stay at 10, so the two
    // counts have to be kept apart.
    EXPECT_EQ(f->uiSampleNum, 10u);
    EXPECT_EQ(f->uiPedFrames, 11u);

    // 0.2 does not beat the lowest sample, 0.3, so the ten stay as they are.
    ped_frame(ch, 2, 0.2f, 0.1f, 20); // lower than the lowest: kept out
    EXPECT_EQ(qualities(f), std::vector<float>(q, q + 10));
    ped_frame(ch, 2, 0.35f, 0.1f, 21, 0); // replaces the first of the two lowest
    // 0.35 beats 0.3 and takes slot 1 with all its fields, including the person flag and the frame
    // index; slot 3 keeps its 0.3.
    EXPECT_FLOAT_EQ(f->astSample[1].fQuality, 0.35f);
    EXPECT_FLOAT_EQ(f->astSample[1].fPedScore, 0.1f);
    EXPECT_EQ(f->astSample[1].bPedValid, 0u);
    EXPECT_EQ(f->astSample[1].uiFrameIndex, 21u);
    EXPECT_FLOAT_EQ(f->astSample[3].fQuality, 0.3f);
    EXPECT_EQ(f->uiSampleNum, 10u);
}

TEST(PhfStatic, SamplesAtOrAbove1_1AreNotTheLowest)
{
    Channel ch;
    // All but one at 1.1 or above: the one below is the candidate.
    for (uint32_t i = 0; i < 10; ++i)
        ped_frame(ch, 2, i == 6 ? 1.05f : 1.1f + 0.1f * static_cast<float>(i), 0.9f, i);
    // Slot 6 holds 1.05, the only quality under 1.1, and 1.08 is higher, so it moves in. Slot 0
    // with 1.1 is not considered.
    ped_frame(ch, 2, 1.08f, 0.9f, 10);
    const ST_IPC_QA_FUSE *f = ch.find(2);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->astSample[6].fQuality, 1.08f);
    EXPECT_FLOAT_EQ(f->astSample[0].fQuality, 1.1f);

    // None below 1.1: the first sample, replaced only by a higher one.
    Channel all;
    for (uint32_t i = 0; i < 10; ++i)
        ped_frame(all, 3, 1.2f, 0.9f, i);
    // All ten are at 1.2, so slot 0 is the one compared: 1.15 is not higher and is dropped, while
    // the 1.3 below replaces it.
    ped_frame(all, 3, 1.15f, 0.9f, 10);
    const ST_IPC_QA_FUSE *g = all.find(3);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(qualities(g), std::vector<float>(10, 1.2f));
    ped_frame(all, 3, 1.3f, 0.9f, 11);
    EXPECT_FLOAT_EQ(g->astSample[0].fQuality, 1.3f);
    EXPECT_EQ(g->astSample[0].uiFrameIndex, 11u);
}

struct PedEndRow {
    const char *what;
    std::vector<float> scores; // person scores of the samples
    float isPed;
    float thresh;
    uint32_t count;
    uint32_t want;
};

TEST(PhfPedEnd, ShareOfLowPersonScores)
{
    // With one or two samples a score of 0.7 or less is low; from three on the cut is fIsPed,
    // again inclusive. The person becomes invalid when low / samples reaches the limit: 1 / 2
    // reaches 0.5 but not 0.6, and 2 / 3 reaches 0.5. The low isPed values in the first rows show
    // that fIsPed is ignored there.
    const PedEndRow rows[] = {
        {"one sample at 0.7 is low", {0.7f}, 0.2f, 0.5f, 1, 0},
        {"one sample above 0.7", {0.71f}, 0.9f, 0.5f, 0, 1},
        {"two, one low: 1/2 is not below 0.5", {0.6f, 0.8f}, 0.2f, 0.5f, 1, 0},
        {"two, one low, limit 0.6", {0.6f, 0.8f}, 0.2f, 0.6f, 1, 1},
        {"three: fIsPed is the cut", {0.6f, 0.6f, 0.8f}, 0.5f, 0.5f, 0, 1},
        {"three, two at fIsPed", {0.5f, 0.5f, 0.8f}, 0.5f, 0.5f, 2, 0},
        {"four, one at fIsPed: 1/4 < 0.3", {0.5f, 0.9f, 0.9f, 0.9f}, 0.5f, 0.3f, 1, 1},
    };
    for (const PedEndRow &row : rows) {
        SCOPED_TRACE(row.what);
        Channel ch;
        ch.c.stAlgCfg.fIsPed = row.isPed;
        ch.c.stAlgCfg.afEndFilter[1] = row.thresh;
        for (size_t i = 0; i < row.scores.size(); ++i)
            ped_frame(ch, 6, 0.5f, row.scores[i], static_cast<uint32_t>(i));
        LogCapture log;
        ST_IPC_RESULT_OBJ obj = person_obj(6);
        EXPECT_EQ(end_filter(ch, &obj), 0u);
        EXPECT_EQ(obj.unAttr.stPed.bPedValid, row.want);
        char line[128];
        // Each frame here is both counted and assessed, so the first two numbers in the line are
        // equal. The third is the number of low scores.
        snprintf(line, sizeof line, "ID:6 PED:[%zu] - [%zu] - [%u] thresh:%f bValid:%u", row.scores.size(),
                 row.scores.size(), row.count, static_cast<double>(row.thresh), row.want);
        EXPECT_TRUE(log.has(line)) << line;
    }
    // Without samples the flag stays as it was.
    Channel ch;
    Node node;
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 6);
    ST_IPC_RESULT_OBJ obj = person_obj(6);
    ASSERT_EQ(QV_IPC_PedFaceStatic(&ch.c, &t, &node.n, &obj), 0u);
    LogCapture log;
    EXPECT_EQ(end_filter(ch, &obj), 0u);
    // The frame was counted but never assessed. Without samples there is no share to compute, so
    // the preset 1 stays and no line is logged.
    EXPECT_EQ(obj.unAttr.stPed.bPedValid, 1u);
    EXPECT_FALSE(log.has("PED:["));
}

// ---- records: taking, release, running out ----

TEST(PhfRecords, The51stPersonClearsAllRecords)
{
    Channel ch;
    // Fills all records, one for each person, without any assessment.
    for (uint32_t id = 1; id <= 50; ++id)
        face_frame(ch, id, false, false, false);
    EXPECT_EQ(ch.used(), 50u);
    // A person seen again keeps its record.
    face_frame(ch, 20, false, false, false);
    ASSERT_NE(ch.find(20), nullptr);
    EXPECT_EQ(ch.find(20)->uiFaceFrames, 2u);

    LogCapture log;
    Node node;
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 51);
    ST_IPC_RESULT_OBJ obj = person_obj(51);
    // Running out of records costs all running persons their statistics, not only the new one: all
    // 50 are wiped and the call reports an error. This frame of person 51 is not counted either.
    EXPECT_EQ(QV_IPC_PedFaceStatic(&ch.c, &t, &node.n, &obj), QV_IPC_ERR_QA_FUSE);
    EXPECT_TRUE(log.has("QV_IPC_FindQaFuse ID:51 error\n"));
    EXPECT_EQ(ch.used(), 0u);
    // The contents must be wiped along with the used flag, otherwise the next person to take a
    // slot would inherit old counts.
    for (uint32_t i = 0; i < QV_IPC_QA_FUSE_NUM; ++i)
        EXPECT_EQ(ch.fuse()[i].uiFaceFrames, 0u);

    // Its statistics start with its next frame.
    EXPECT_EQ(QV_IPC_PedFaceStatic(&ch.c, &t, &node.n, &obj), 0u);
    ASSERT_NE(ch.find(51), nullptr);
    EXPECT_EQ(ch.find(51)->uiFaceFrames, 1u);

    // An ended person of a cleared record: logged, flags stay 1.
    log.clear();
    ST_IPC_RESULT_OBJ gone = person_obj(20);
    // Person 20 lost its record in the wipe, so the judgement has nothing to go by and returns an
    // error without touching the flags.
    EXPECT_EQ(end_filter(ch, &gone), QV_IPC_ERR_QA_FUSE);
    EXPECT_TRUE(log.has("QV_IPC_FindQaFuse ID:20 error\n"));
    EXPECT_EQ(gone.unAttr.stPed.bPedValid, 1u);
    EXPECT_EQ(gone.unAttr.stPed.bFaceValid, 1u);
}

TEST(PhfRecords, EndFilterFindsTheLower32BitsAndNoRecordWithoutAChannelContext)
{
    Channel ch;
    face_frame(ch, 8, false, false, false);
    ST_IPC_RESULT_OBJ obj = person_obj(8);
    // The object's id is 64 bits wide while a record keeps 32. 0x500000008 cut to 32 bits is 8, so
    // the record is found and released.
    obj.iTrackID = static_cast<int64_t>(0x500000008ll);
    EXPECT_EQ(end_filter(ch, &obj), 0u);
    EXPECT_EQ(obj.unAttr.stPed.bFaceValid, 1u);
    EXPECT_EQ(ch.used(), 0u);

    LogCapture log;
    // Without a Rec context there are no records at all. The call has to log and return an error
    // before it looks for one.
    ch.c.pRecHandle = nullptr;
    Node node;
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 8);
    EXPECT_EQ(QV_IPC_PedFaceStatic(&ch.c, &t, &node.n, &obj), QV_IPC_ERR_QA_FUSE);
    EXPECT_TRUE(log.has("QV_IPC_PedFaceStatic pRec is null.ID:8 error\n"));
}

TEST(PhfRecords, DeleteReleasesEndedTracksClearReleasesAll)
{
    Channel ch;
    for (uint32_t id = 1; id <= 4; ++id)
        face_frame(ch, id, false, false, false);
    Node node;
    // Two ended tracks of different types and one that runs on: the release goes by bEnd, not by
    // the type.
    node.add(QV_DET_CLASS_PERSON, 2).bEnd = 1;
    node.add(QV_DET_CLASS_PERSON, 3);
    node.add(QV_DET_CLASS_RIDER, 4).bEnd = 1;
    // Past the node's track count: not looked at.
    node.n.satTrackingList[3].iTrackID = 1;
    node.n.satTrackingList[3].bEnd = 1;
    EXPECT_EQ(QV_IPC_DeletePedFaceObj(ch.c.pRecHandle, &node.n), 0u);
    EXPECT_NE(ch.find(1), nullptr);
    EXPECT_EQ(ch.find(2), nullptr);
    EXPECT_NE(ch.find(3), nullptr);
    EXPECT_EQ(ch.find(4), nullptr);
    EXPECT_EQ(ch.used(), 2u);

    // A track count beyond the list is bounded by it.
    node.n.uiTrackNum = 1000;
    EXPECT_EQ(QV_IPC_DeletePedFaceObj(ch.c.pRecHandle, &node.n), 0u);
    EXPECT_EQ(ch.find(1), nullptr);

    QV_IPC_ClearPedFaceObj(ch.c.pRecHandle);
    EXPECT_EQ(ch.used(), 0u);
    // Compares the whole array byte by byte, so counters and samples must be 0 and not just the
    // used flags.
    const std::vector<uint8_t> zero(sizeof(ST_IPC_QA_FUSE) * QV_IPC_QA_FUSE_NUM, 0);
    EXPECT_EQ(std::memcmp(ch.fuse(), zero.data(), zero.size()), 0);
}

// ---- features ----

TEST(PhfReid, FlagsAlwaysFeaturesWhenValid)
{
    ST_JFR_TRACK t = {};
    // Body and face vectors get different number ranges, so swapping the two or copying too little
    // would show in the comparisons.
    for (uint32_t i = 0; i < 256; ++i) {
        t.afPedReid[i] = static_cast<float>(i);
        t.afFaceReid[i] = static_cast<float>(1000 + i);
    }
    t.bFaceReidValid = 1;
    ST_IPC_RESULT_OBJ obj = person_obj(1);
    obj.unAttr.stPed.bPedFeatureValid = 1; // stale: cleared from the track
    QV_IPC_PedReidOutput(&t, &obj);
    // A reference into the object, so the checks after the second call read the new output.
    const ST_IPC_RESULT_PED &ped = obj.unAttr.stPed;
    EXPECT_EQ(ped.bFaceFeatureValid, 1u);
    EXPECT_EQ(std::memcmp(ped.afFaceFeature, t.afFaceReid, sizeof t.afFaceReid), 0);
    EXPECT_EQ(ped.bPedFeatureValid, 0u);
    // The track's value here is 255, so a 0 shows that an invalid feature is not copied at all;
    // only its flag is written.
    EXPECT_EQ(ped.afPedFeature[255], 0.0f);

    t.bPedReidValid = 1;
    QV_IPC_PedReidOutput(&t, &obj);
    EXPECT_EQ(ped.bPedFeatureValid, 1u);
    EXPECT_EQ(std::memcmp(ped.afPedFeature, t.afPedReid, sizeof t.afPedReid), 0);
}

// ---- running targets ----

struct RunRow {
    uint32_t chType;
    uint32_t detMoto;
    uint32_t type;
    uint32_t classSub;
    int32_t want; // ObjType, -1: left out
};

// Types 0, 1 and 5 give object type 0 and types 6 to 9 give 2, except that DetMoto moves type 9 to
// 0. Tracks of type 10 and 11 are left out because the person output handles them. Channel types 1
// and 9 go by iClassSub instead: a value of 10 leaves the track out whatever its first type is,
// while 10 or 11 with another second word gives object type 1.
const RunRow kRunRows[] = {
    {0, 0, 0, 0, 0},
    {0, 0, 1, 0, 0},
    {0, 0, 5, 0, 0},
    {0, 0, 6, 0, 2},
    {0, 0, 7, 0, 2},
    {0, 0, 8, 0, 2},
    {0, 0, 9, 0, 2},
    {0, 0, 10, 0, -1},
    {0, 0, 11, 0, -1},
    {0, 0, 12, 0, 1},
    {0, 1, 9, 0, 0},
    {0, 1, 8, 0, 2},
    {2, 0, 11, 10, -1},
    // ISS: the second type word tells the persons.
    {1, 0, 10, 0, 1},
    {1, 0, 11, 11, 1},
    {1, 0, 10, 10, -1},
    {1, 0, 9, 10, -1},
    {9, 0, 11, 0, 1},
    {9, 0, 3, 10, -1},
    {9, 1, 9, 9, 0},
};

TEST(PhfRunning, ObjectTypeAndRectangleOfRunningTargets)
{
    for (const RunRow &row : kRunRows) {
        SCOPED_TRACE(::testing::Message() << "chType " << row.chType << " DetMoto " << row.detMoto << " type "
                                          << row.type << " sub " << row.classSub);
        Channel ch(row.chType);
        ch.c.stAlgCfg.DetMoto = row.detMoto;
        Node node;
        ST_JFR_TRACK &t = node.add(row.type, 77);
        t.iClassSub = row.classSub;
        // A running target is given out even when it was only predicted in this frame, and the
        // object passes the 0 on.
        t.bDetRect = 0;
        t.stTrackRect = ST_JFR_CORNERS{64, 51, 128, 102};
        auto out = result();
        QV_IPC_NoFinishObjOutputResult(&ch.c, &node.n, out.get());
        if (row.want < 0) {
            EXPECT_EQ(out->ObjNum, 0u);
            continue;
        }
        ASSERT_EQ(out->ObjNum, 1u);
        const ST_IPC_RESULT_OBJ &o = out->astObj[0];
        EXPECT_EQ(o.iTrackID, 77);
        EXPECT_EQ(o.ObjType, static_cast<uint32_t>(row.want));
        EXPECT_EQ(o.bEnd, 0u);
        EXPECT_EQ(o.bFinish, 0u);
        EXPECT_EQ(o.bDetRect, 0u);
        EXPECT_EQ(o.bValid, 1u);
        // (64, 51)-(128, 102) of 640 x 512 in 1920 x 1080, inclusive corners.
        const ST_IVS_RECT want = stRect(192, 107, 193, 109);
        // Object type 0 has its rectangle in the vehicle attributes; types 1 and 2 are both read
        // from the person attributes.
        const ST_IVS_RECT &got = row.want == 0 ? o.unAttr.stVeh.stVehRect : o.unAttr.stPed.stPedRect;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0)
            << got.x << "," << got.y << "," << got.w << "," << got.h;
    }
}

TEST(PhfRunning, EndedSkippedNoClipAndThe30Cap)
{
    Channel ch;
    Node node;
    node.add(QV_DET_CLASS_MOTOR_1, 1).bEnd = 1;
    node.add(QV_DET_CLASS_MOTOR_1, 2).stTrackRect = ST_JFR_CORNERS{-10, -20, 700, 600};
    auto out = result();
    QV_IPC_NoFinishObjOutputResult(&ch.c, &node.n, out.get());
    ASSERT_EQ(out->ObjNum, 1u);
    EXPECT_EQ(out->astObj[0].iTrackID, 2);
    // Running targets are scaled but not clipped. -20 * 1080 / 512 = -42.2 is cut toward zero to
    // -42, and 600 becomes 1265. The size spans both corners: 2100 + 30 + 1 wide and 1265 + 42 + 1
    // high.
    const ST_IVS_RECT &r = out->astObj[0].unAttr.stVeh.stVehRect;
    EXPECT_EQ(r.x, -30);
    EXPECT_EQ(r.y, -42);
    EXPECT_EQ(r.w, 2100 + 1 + 30);
    EXPECT_EQ(r.h, 1265 + 1 + 42);

    // 40 targets (track count 60: the list holds 50) after 25 objects of the
    // record: 5 are added, the others untouched.
    Node many;
    for (uint32_t i = 0; i < 50; ++i)
        many.add(QV_DET_CLASS_NONMOTOR, 100 + i);
    many.n.uiTrackNum = 60;
    auto part = result();
    // Objects already in the record are kept and new ones go behind them, so 30 - 25 = 5 places
    // are left for tracks 100 to 104.
    part->ObjNum = 25;
    part->astObj[24].iTrackID = 5;
    QV_IPC_NoFinishObjOutputResult(&ch.c, &many.n, part.get());
    EXPECT_EQ(part->ObjNum, 30u);
    EXPECT_EQ(part->astObj[24].iTrackID, 5);
    EXPECT_EQ(part->astObj[25].iTrackID, 100);
    EXPECT_EQ(part->astObj[29].iTrackID, 104);

    // Full already, or nothing tracked: nothing.
    QV_IPC_NoFinishObjOutputResult(&ch.c, &many.n, part.get());
    EXPECT_EQ(part->ObjNum, 30u);
    EXPECT_EQ(part->astObj[29].iTrackID, 104);
    many.n.uiTrackNum = 0;
    auto empty = result();
    QV_IPC_NoFinishObjOutputResult(&ch.c, &many.n, empty.get());
    EXPECT_EQ(empty->ObjNum, 0u);
}

// ---- person output ----

TEST(PhfPedOut, NullArgumentsAreLoggedAndGiveNothing)
{
    Channel ch;
    Node node;
    node.add(QV_DET_CLASS_PERSON, 1);
    auto out = result();
    // The list itself may be null: other tests here pass none and still get their objects. The
    // four logged arguments are checked one at a time, with the others valid.
    ST_PEDEVAL_LIST list = {};
    LogCapture log;
    QV_IPC_PedOutputResult(nullptr, &node.n, out.get(), &list);
    EXPECT_TRUE(log.has("h is null\n"));
    QV_IPC_PedOutputResult(&ch.c, nullptr, out.get(), &list);
    EXPECT_TRUE(log.has("mot2Rec is null\n"));
    QV_IPC_PedOutputResult(&ch.c, &node.n, nullptr, &list);
    EXPECT_TRUE(log.has("outResult is null\n"));
    ch.c.pRecHandle = nullptr;
    QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), &list);
    EXPECT_TRUE(log.has("pRec is null\n"));
    EXPECT_EQ(out->ObjNum, 0u);
}

TEST(PhfPedOut, PersonObjectFromTrackAndRecord)
{
    Channel ch;
    Node node;
    node.n.uiFrameIndex = 12;
    // Takes slot 0, so the person sits at track 1 and detection record 1. Reading record 0 for it
    // would miss the quality result set below.
    node.add(QV_DET_CLASS_MOTOR_1, 1); // not a person
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 2);
    t.stTrackRect = ST_JFR_CORNERS{-10, 10, 100, 600};
    t.stFaceRect = ST_JFR_CORNERS{80, 60, 100, 80};
    // A stale value that must not survive: the output replaces it with the score from the
    // evaluation list.
    t.dKeyConf = 7.0;
    t.bPedReidValid = 1;
    t.afPedReid[3] = 0.25f;
    node.rec(1).stMain.bQuality = 1;
    node.rec(1).stMain.fPedScore = 0.9f;
    ST_PEDEVAL_LIST list = {};
    // The entry is matched to the track by id, not by position. Its score runs up to 100 and is
    // divided by 100 for the output, so 50 becomes 0.5.
    list.uiNum = 1;
    list.astEntry[0].uiTrackID = 2;
    list.astEntry[0].fScore = 50.0f;
    auto out = result();
    QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), &list);

    ASSERT_EQ(out->ObjNum, 1u);
    const ST_IPC_RESULT_OBJ &o = out->astObj[0];
    const ST_IPC_RESULT_PED &ped = o.unAttr.stPed;
    EXPECT_EQ(o.iTrackID, 2);
    EXPECT_EQ(o.ObjType, QV_IPC_OBJ_PERSON);
    EXPECT_EQ(o.bDetRect, 1u);
    EXPECT_EQ(o.bValid, 1u);
    EXPECT_EQ(o.bEnd, 0u);
    EXPECT_EQ(o.bFinish, 0u);
    EXPECT_EQ(ped.bHasFace, 1u);
    EXPECT_EQ(ped.bCyclist, 0u);
    // Body (-30, 21)-(300, 1265) clipped to the image, inclusive corners.
    const ST_IVS_RECT body = stRect(0, 21, 301, 1060);
    const ST_IVS_RECT face = stRect(240, 126, 61, 43);
    EXPECT_EQ(std::memcmp(&ped.stPedRect, &body, sizeof body), 0);
    EXPECT_EQ(std::memcmp(&ped.FaceRect, &face, sizeof face), 0);
    EXPECT_EQ(ped.bPedFeatureValid, 1u);
    EXPECT_EQ(ped.afPedFeature[3], 0.25f);
    // The key confidence of the node's track is the person key-point score,
    // and so is the frame's sample.
    EXPECT_FLOAT_EQ(ped.fPedKpsScore, 0.5f);
    // The score is written back into the node's track before the statistics run, because they take
    // the sample quality from dKeyConf. In the other order the sample would carry the stale 7.0.
    EXPECT_DOUBLE_EQ(t.dKeyConf, 0.5);
    const ST_IPC_QA_FUSE *f = ch.find(2);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->uiSampleNum, 1u);
    EXPECT_FLOAT_EQ(f->astSample[0].fQuality, 0.5f);
    // The sample stores the person flag that the object got in this frame, so that flag has to be
    // decided before the statistics too.
    EXPECT_EQ(f->astSample[0].bPedValid, ped.bPedValid);
    EXPECT_EQ(f->astSample[0].uiFrameIndex, 12u);
    EXPECT_EQ(ch.find(1), nullptr);
}

TEST(PhfPedOut, CyclistFromTypeAndPersonClassFlag)
{
    const struct {
        uint32_t type;
        uint32_t vote;
        // The flag reverses what the type says: type 10 is a cyclist unless the flag is set, and
        // type 11 is one only when it is set.
        uint32_t want;
    } rows[] = {{10, 0, 1}, {10, 1, 0}, {11, 0, 0}, {11, 1, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "type " << row.type << " flag " << row.vote);
        Channel ch(2);
        Node node;
        ST_JFR_TRACK &t = node.add(row.type, 3);
        t.bRiderVote = row.vote;
        auto out = result();
        QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), nullptr);
        ASSERT_EQ(out->ObjNum, 1u);
        EXPECT_EQ(out->astObj[0].unAttr.stPed.bCyclist, row.want);
    }
}

TEST(PhfPedOut, BoxesOutsideTheImageGiveAnObjectOnlyAtTheEnd)
{
    Channel ch;
    // Three detected frames with bad assessed faces, the body never assessed.
    for (uint32_t k = 0; k < 3; ++k) {
        Node node;
        node.add(QV_DET_CLASS_PERSON, 4);
        node.rec(0).stFace.bQuality = 1;
        // Fails the quality test, so after three frames the record holds three assessed faces, all
        // bad. The end judgement below depends on exactly this history.
        node.rec(0).stFace.fKps = 0.05f;
        auto out = result();
        QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), nullptr);
        ASSERT_EQ(out->ObjNum, 1u);
    }
    const ST_IPC_QA_FUSE *f = ch.find(4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->uiBadFace, 3u);

    // Then right of the image, predicted only, without a face box.
    Node node;
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 4);
    // Column 700 scales to 2100, right of the 1920 wide image, so nothing is left of the body
    // after clipping.
    t.stTrackRect = ST_JFR_CORNERS{700, 10, 800, 100};
    t.stFaceRect = ST_JFR_CORNERS{0, 0, 0, 0};
    t.bDetRect = 0;
    auto out = result();
    QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), nullptr);
    // With no box to show, a running person gives no object, but its record must survive for the
    // end judgement.
    EXPECT_EQ(out->ObjNum, 0u);
    ASSERT_NE(ch.find(4), nullptr);

    // The end is reported even without a visible box, with empty rectangles, since the closing
    // object carries the judgement over the whole track.
    t.bEnd = 1;
    QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), nullptr);
    ASSERT_EQ(out->ObjNum, 1u);
    const ST_IPC_RESULT_OBJ &o = out->astObj[0];
    const ST_IVS_RECT none = {};
    EXPECT_EQ(std::memcmp(&o.unAttr.stPed.stPedRect, &none, sizeof none), 0);
    EXPECT_EQ(std::memcmp(&o.unAttr.stPed.FaceRect, &none, sizeof none), 0);
    EXPECT_EQ(o.bEnd, 1u);
    EXPECT_EQ(o.bFinish, 1u);
    EXPECT_EQ(o.unAttr.stPed.bFaceValid, 0u); // 3 assessed, all bad
    EXPECT_EQ(o.unAttr.stPed.bPedValid, 1u);  // no sample
    // Judging released the record, so a finished person does not hold one of the 50 places.
    EXPECT_EQ(ch.used(), 0u);
}

TEST(PhfPedOut, EndedPersonWithoutRecordKeepsItsFlags)
{
    Channel ch;
    // Takes all 50 records, so the person below finds none free.
    for (uint32_t id = 100; id < 150; ++id)
        face_frame(ch, id, false, false, false);
    Node node;
    ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 51);
    // The person is new and ends in the same frame. Its statistics find no record and wipe all of
    // them, then the end judgement finds nothing to judge. The object is still given out, with the
    // flags it had before.
    t.bEnd = 1;
    LogCapture log;
    auto out = result();
    QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), nullptr);
    ASSERT_EQ(out->ObjNum, 1u);
    EXPECT_TRUE(log.has("QV_IPC_FindQaFuse ID:51 error\n"));
    EXPECT_EQ(log.count("QV_IPC_FindQaFuse ID:51 error"), 2u); // no free record, then none to judge
    EXPECT_EQ(out->astObj[0].unAttr.stPed.bPedValid, 1u);
    EXPECT_EQ(out->astObj[0].unAttr.stPed.bFaceValid, 1u);
    EXPECT_EQ(out->astObj[0].bEnd, 1u);
    EXPECT_EQ(ch.used(), 0u);
}

TEST(PhfPedOut, ClassSwitchClosesTheObjectOnAllChannelsOnly)
{
    for (uint32_t chType : {0u, 2u}) {
        SCOPED_TRACE(chType);
        Channel ch(chType);
        Node node;
        ST_JFR_TRACK &t = node.add(QV_DET_CLASS_PERSON, 6);
        // The track itself has not ended. On channel type 0 the switch still closes the object:
        // end and finish flags are set, and valid, person and face flags are cleared. On channel
        // type 2 it changes nothing.
        t.bClassSwitch = 1;
        auto out = result();
        QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), nullptr);
        ASSERT_EQ(out->ObjNum, 1u);
        const ST_IPC_RESULT_OBJ &o = out->astObj[0];
        const bool all = chType == 0;
        EXPECT_EQ(o.bValid, all ? 0u : 1u);
        EXPECT_EQ(o.unAttr.stPed.bCyclist, all ? 1u : 0u);
        EXPECT_EQ(o.bEnd, all ? 1u : 0u);
        EXPECT_EQ(o.bFinish, all ? 1u : 0u);
        EXPECT_EQ(o.unAttr.stPed.bPedValid, all ? 0u : 1u); // in the region, 200 high
        EXPECT_EQ(o.unAttr.stPed.bFaceValid, all ? 0u : 1u);
        // The track goes on: its record stays.
        EXPECT_NE(ch.find(6), nullptr);
    }
}

TEST(PhfPedOut, AtMost30ObjectsAfterThoseOfTheRecord)
{
    Channel ch;
    Node node;
    // 34 persons among 40 tracks.
    for (uint32_t i = 0; i < 40; ++i)
        node.add(i % 7 == 0 ? QV_DET_CLASS_NONMOTOR : QV_DET_CLASS_RIDER, 200 + i);
    auto out = result();
    QV_IPC_PedOutputResult(&ch.c, &node.n, out.get(), nullptr);
    EXPECT_EQ(out->ObjNum, 30u);
    EXPECT_EQ(out->astObj[0].iTrackID, 201);
    EXPECT_EQ(out->astObj[29].iTrackID, 234);
    EXPECT_EQ(ch.find(235), nullptr);

    auto part = result();
    // Two places are left after 28 objects, taken by the first two persons, 201 and 202. The
    // object already in slot 27 must stay.
    part->ObjNum = 28;
    part->astObj[27].iTrackID = 9;
    QV_IPC_PedOutputResult(&ch.c, &node.n, part.get(), nullptr);
    EXPECT_EQ(part->ObjNum, 30u);
    EXPECT_EQ(part->astObj[27].iTrackID, 9);
    EXPECT_EQ(part->astObj[28].iTrackID, 201);
    EXPECT_EQ(part->astObj[29].iTrackID, 202);

    // The record is full, so a further call adds nothing and overwrites nothing.
    QV_IPC_PedOutputResult(&ch.c, &node.n, part.get(), nullptr);
    EXPECT_EQ(part->ObjNum, 30u);
    EXPECT_EQ(part->astObj[29].iTrackID, 202);

    // A track count beyond the list is bounded by it.
    Node few;
    few.add(QV_DET_CLASS_PERSON, 1);
    few.add(QV_DET_CLASS_PERSON, 2);
    // Slots behind the two persons are zeroed and of type 0, which is no person, so walking the
    // rest of the list adds no objects.
    few.n.uiTrackNum = 1000;
    auto two = result();
    QV_IPC_PedOutputResult(&ch.c, &few.n, two.get(), nullptr);
    EXPECT_EQ(two->ObjNum, 2u);
}

} // namespace
