// All-target layout of the synthetic scene: persons with heads and faces in
// their own greys, the second full-size image of the detection frames, the
// mode-13 detector model and the crops of every target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "det_test_util.h"
#include "plat_test.h"
#include "qv_det_obj.h"
#include "qv_det_vhd.h"
#include "qv_scene.h"
#include "qv_scene_yolo.h"

namespace
{

// Checks the all-target scene from its facts to its pixels and then through the real detector. A
// test builds a scene from AllParam, reads the facts fixed for each target, and compares them with
// the truth and the drawn image of single frames. The parameterised suite also writes the scene's
// detector model, runs it on the detection frames and matches the reported objects against the
// truth. The fixture holds the scene and the detector, and its Release can be called in mid-test
// to start over with another seed.
constexpr uint8_t kBackground = 128;

QV_SCENE_PARAM AllParam(uint32_t targets, uint32_t frames, uint32_t grid = QV_SCENE_GRID_SMALL,
                        uint32_t seed = 0, uint64_t miss = 0)
{
    // Zeroed first, so fields not set below are passed to the scene as 0.
    QV_SCENE_PARAM p;
    memset(&p, 0, sizeof p);
    p.uiTargetNum = targets;
    p.uiFrameNum = frames;
    p.uiGrid = grid;
    p.uiSeed = seed;
    p.u64MissMask = miss;
    p.uiSlots = 1;
    p.uiLayout = QV_SCENE_LAYOUT_ALL;
    return p;
}

class SceneAll : public dettest::EngineTest
{
  protected:
    void Release() override
    {
        // The detector goes before the scene. Both pointers are cleared afterwards, because tests
        // call Release between scenes and a second call must not destroy them again.
        if (det_ != nullptr) {
            EXPECT_EQ(QV_DET_VhdDestory(det_), 0u);
        }
        det_ = nullptr;
        if (s_ != nullptr) {
            EXPECT_EQ(QV_SCENE_Destroy(s_), 0u);
        }
        s_ = nullptr;
        // The result of unlink is ignored, since a test that writes no models leaves nothing to
        // remove.
        for (const char *f : {"nekn.wk", "mqe.wk", "mqs.wk", "wus.wk", "vehicle_index.txt", "ga.wk", "gt.wk",
                              "jq.wk", "st.wk"})
            unlink(dir_.Path(f).c_str());
    }
    void Make(const QV_SCENE_PARAM &p)
    {
        p_ = p;
        ASSERT_EQ(QV_SCENE_Create(&p, &s_), 0u);
    }
    QV_SCENE_REC_TARGET Rec(uint32_t i) const
    {
        QV_SCENE_REC_TARGET t;
        // EXPECT and not ASSERT here and in the two getters below, because a fatal assertion can
        // only be used in a function that returns void.
        EXPECT_EQ(QV_SCENE_GetRecTarget(s_, i, &t), 0u);
        return t;
    }
    QV_SCENE_TARGET Target(uint32_t i) const
    {
        QV_SCENE_TARGET t;
        EXPECT_EQ(QV_SCENE_GetTarget(s_, i, &t), 0u);
        return t;
    }
    QV_SCENE_TRUTH Truth(uint32_t f) const
    {
        QV_SCENE_TRUTH t;
        EXPECT_EQ(QV_SCENE_GetTruth(s_, f, &t), 0u);
        return t;
    }

    QV_SCENE_PARAM p_{};
    QV_SCENE *s_ = nullptr;
    QV_DET_VHD_HANDLE *det_ = nullptr;
};

// Returns the entry of a target in one frame's truth, or null when it is not visible there. The
// pointer leads into t, so the truth must outlive it; do not pass a temporary.
const QV_SCENE_OBJ *find(const QV_SCENE_TRUTH &t, uint32_t target)
{
    for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
        if (t.astObj[k].uiTarget == target)
            return &t.astObj[k];
    }
    return nullptr;
}

bool inside(const QV_SCENE_OBJ &a, const QV_SCENE_OBJ &b)
{
    // Works on source image coordinates and lets edges touch: a box counts as inside itself.
    return a.iSrcX >= b.iSrcX && a.iSrcY >= b.iSrcY && a.iSrcX + a.iSrcW <= b.iSrcX + b.iSrcW &&
           a.iSrcY + a.iSrcH <= b.iSrcY + b.iSrcH;
}

uint8_t Luma(const ST_DL_IMAGE &im, int32_t x, int32_t y)
{
    // Rows are iWidthStep bytes apart, which need not equal the width. The luma plane comes first
    // in the image, so no plane offset is added.
    return im
        .pucImageData[static_cast<size_t>(y) * static_cast<size_t>(im.iWidthStep) + static_cast<size_t>(x)];
}

// Kinds in groups of ten, each person followed by its head and face inside
// it with its life, riders inside their vehicle; distinct greys; the face
// facts of frontal and turned persons; persons of one feature each.
TEST_F(SceneAll, TargetsAndFacts)
{
    for (uint32_t seed : {0u, 5u}) {
        SCOPED_TRACE(seed);
        // Destroys the scene of the previous seed before Make overwrites s_; on the first pass
        // there is none yet.
        Release();
        Make(AllParam(20, 120, QV_SCENE_GRID_SMALL, seed));
        const uint32_t kinds[10] = {QV_SCENE_KIND_VEHICLE, QV_SCENE_KIND_PERSON,   QV_SCENE_KIND_HEAD,
                                    QV_SCENE_KIND_FACE,    QV_SCENE_KIND_NONMOTOR, QV_SCENE_KIND_RIDER,
                                    QV_SCENE_KIND_TURNED,  QV_SCENE_KIND_HEAD,     QV_SCENE_KIND_FACE,
                                    QV_SCENE_KIND_VEHICLE};
        // Expected detail class by position in the group; 0 marks the vehicles, whose class may be
        // anything up to 5.
        const uint32_t detail[10] = {0, 11, 12, 13, 9, 10, 11, 12, 13, 0};
        std::set<uint32_t> greys;
        std::set<std::vector<float>> features;
        for (uint32_t i = 0; i < 20; ++i) {
            const QV_SCENE_REC_TARGET r = Rec(i);
            const QV_SCENE_TARGET t = Target(i);
            EXPECT_EQ(r.uiKind, kinds[i % 10]) << i;
            EXPECT_EQ(r.uiGrey, t.uiLuma) << i;
            EXPECT_NE(r.uiGrey, kBackground) << i;
            // The insertion fails on a repeated value, which is how a shared grey is found. Crops
            // are told apart by grey, so two targets must not have the same one.
            EXPECT_TRUE(greys.insert(r.uiGrey).second) << "grey shared: " << i;
            EXPECT_LT(t.uiExit, 120u) << "leaves before the end: " << i;
            if (detail[i % 10] != 0) {
                EXPECT_EQ(t.uiDetailClass, detail[i % 10]) << i;
            } else {
                EXPECT_LE(t.uiDetailClass, 5u) << i;
            }
            // Mode 13: class value 0.95 x objectness, above every class threshold.
            EXPECT_GT(t.fScore, 0.72f) << i;
            const bool part = r.uiKind == QV_SCENE_KIND_HEAD || r.uiKind == QV_SCENE_KIND_FACE;
            const bool person = r.uiKind == QV_SCENE_KIND_PERSON || r.uiKind == QV_SCENE_KIND_TURNED;
            if (part || r.uiKind == QV_SCENE_KIND_RIDER) {
                // A head or rider directly follows its parent, while a face has the head in
                // between: target 2 belongs to 1, target 3 also to 1, and rider 5 to vehicle 4.
                const uint32_t parent = i - (r.uiKind == QV_SCENE_KIND_FACE ? 2 : 1);
                ASSERT_EQ(r.uiParent, parent) << i;
                const QV_SCENE_TARGET v = Target(parent);
                // Equal entry, exit and speed keep a part together with its parent for the whole
                // run.
                EXPECT_EQ(t.uiEntry, v.uiEntry) << i;
                EXPECT_EQ(t.uiExit, v.uiExit) << i;
                EXPECT_FLOAT_EQ(t.fVx, v.fVx) << i;
            } else {
                EXPECT_EQ(r.uiParent, i);
            }
            if (person || part) {
                // The person's index, whichever member of the group i is. For head 7 and face 8 it
                // is 6, so all three must name 7 as the head and 8 as the face.
                const uint32_t p = part ? r.uiParent : i;
                EXPECT_EQ(r.uiHead, p + 1) << i;
                EXPECT_EQ(r.uiFace, p + 2) << i;
                // Taken from the person's kind, since heads and faces carry the pose facts of
                // their person.
                const bool frontal = Rec(p).uiKind == QV_SCENE_KIND_PERSON;
                EXPECT_EQ(r.bFrontal, frontal ? 1u : 0u) << i;
                // The turned face fails every pose limit of the face filter and its key points.
                EXPECT_EQ(std::fabs(r.fYaw) > 45.0f, !frontal) << i;
                EXPECT_EQ(r.afKps[0] >= 0.1f, frontal) << i;
                EXPECT_GT(r.afIsPed[0], r.afIsPed[1]) << i;
                EXPECT_LT(r.afIsPed[2], 0.2f) << i;
                // The first eight feature values stand for the person: they must differ between
                // persons and be the same for a person's head and face.
                const std::vector<float> f(r.afFeature, r.afFeature + 8);
                if (person) {
                    EXPECT_TRUE(features.insert(f).second) << "feature shared: " << i;
                } else {
                    const QV_SCENE_REC_TARGET owner = Rec(p);
                    EXPECT_EQ(f, std::vector<float>(owner.afFeature, owner.afFeature + 8)) << i;
                }
            } else {
                EXPECT_EQ(r.uiHead, i);
                EXPECT_EQ(r.uiFace, i);
            }
            if (r.uiKind == QV_SCENE_KIND_RIDER) {
                EXPECT_GT(r.afIsPed[1], r.afIsPed[0]) << "a cyclist";
            }
            if (r.uiKind == QV_SCENE_KIND_VEHICLE) {
                EXPECT_EQ(r.uiPlateLen, 7u);
                // The third model word encodes the brand index, so brand 4 gives 304.
                EXPECT_EQ(r.aiModelWord[2], static_cast<int32_t>(300 + r.uiBrandIdx));
            }
        }
        // Heads inside the top of their person, faces inside their head, in every frame.
        for (uint32_t f = 0; f < 120; f += 17) {
            const QV_SCENE_TRUTH tr = Truth(f);
            for (uint32_t k = 0; k < tr.uiVisibleNum; ++k) {
                const QV_SCENE_OBJ &o = tr.astObj[k];
                const QV_SCENE_REC_TARGET r = Rec(o.uiTarget);
                if (r.uiKind != QV_SCENE_KIND_HEAD && r.uiKind != QV_SCENE_KIND_FACE)
                    continue;
                // The owner is the next larger box: the person for a head, but the head and not
                // the person for a face, whose head has the index just before it.
                const QV_SCENE_OBJ *owner =
                    find(tr, r.uiKind == QV_SCENE_KIND_HEAD ? r.uiParent : o.uiTarget - 1);
                ASSERT_NE(owner, nullptr) << o.uiTarget;
                EXPECT_TRUE(inside(o, *owner)) << o.uiTarget << " in frame " << f;
                if (r.uiKind == QV_SCENE_KIND_HEAD) {
                    // The offset of the head's top from the person's must be under an eighth of
                    // the person's height; a person 160 high allows up to 19.
                    EXPECT_LT(o.iSrcY - owner->iSrcY, owner->iSrcH / 8) << "at the top: " << o.uiTarget;
                }
            }
        }
    }
}

// Detection frames carry the second full-size image, drawn like the source
// image; the others carry none. The detection image is tagged as always.
TEST_F(SceneAll, SecondImageOnDetectionFrames)
{
    QV_SCENE_PARAM p = AllParam(10, 12);
    // With two slots used in turn, detection frames 0 and 6 fall on slot 0 and frames 3 and 9 on
    // slot 1, so both have to supply a second image.
    p.uiSlots = 2;
    Make(p);
    for (uint32_t f = 0; f < 12; ++f) {
        SCOPED_TRACE(f);
        // Left uninitialised, so the null pointer and zero address expected on other frames must
        // have been written by the draw call.
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(s_, f, f % 2, &fr), 0u);
        // The first byte of the detection image carries the frame number, which selects the
        // scripted output; twelve frames fit easily in a byte.
        EXPECT_EQ(fr.DL_Det.pucImageData[0], f);
        const ST_DL_IMAGE &sh = fr.DL_Src_Short;
        if (f % 3 != 0) {
            EXPECT_EQ(sh.pucImageData, nullptr);
            EXPECT_EQ(sh.u64PhyAddr, 0u);
            continue;
        }
        ASSERT_NE(sh.pucImageData, nullptr);
        EXPECT_NE(sh.pucImageData, fr.DL_Src.pucImageData);
        EXPECT_NE(sh.u64PhyAddr, 0u);
        EXPECT_EQ(sh.iWidth, 1920);
        EXPECT_EQ(sh.iHeight, 1080);
        EXPECT_EQ(sh.eType, QV_IMAGE_TYPE_YUV420SP);
        // Covers 1920 * 1080 bytes, which is the luma plane alone; chroma is not compared.
        EXPECT_EQ(memcmp(sh.pucImageData, fr.DL_Src.pucImageData, 1920 * 1080), 0) << "drawn like DL_Src";
    }
    EXPECT_EQ(QV_SCENE_WriteAllModels(s_, nullptr), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_WriteAllModels(s_, "/nonexistent/dir"), QV_SCENE_ERR_FILE);
    QV_SCENE *rec = nullptr;
    // The same parameters with the recognition layout still create a scene, but it has to refuse
    // to write the all-target models.
    p.uiLayout = QV_SCENE_LAYOUT_REC;
    ASSERT_EQ(QV_SCENE_Create(&p, &rec), 0u);
    EXPECT_EQ(QV_SCENE_WriteAllModels(rec, dir_.Path("").c_str()), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_Destroy(rec), 0u);
    p.uiLayout = 3;
    EXPECT_EQ(QV_SCENE_Create(&p, &rec), QV_SCENE_ERR_PARAM);
    // Six persons fit their lane, a seventh does not; no block is left.
    p = AllParam(31, 30);
    ASSERT_EQ(QV_SCENE_Create(&p, &rec), 0u);
    EXPECT_EQ(QV_SCENE_Destroy(rec), 0u);
    // Counted while the fixture's scene is still alive, so the number is a baseline and not zero.
    // The refused creation has to bring the count back to it.
    const uint32_t blocks = PLAT_TEST_CmbLiveBlocks(nullptr);
    p.uiTargetNum = 32;
    EXPECT_EQ(QV_SCENE_Create(&p, &rec), QV_SCENE_ERR_LAYOUT);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks);
}

// Every crop whose origin lies up to the painted margin left of and above a
// target's top-left corner (or a little inside it) starts with the target's
// grey: bodies (whose crops reach furthest), heads over them, faces over
// those, vehicles and non-motor vehicles; riders only from their box.
TEST_F(SceneAll, CropsStartWithTheTargetsGrey)
{
    uint32_t checked = 0;
    for (uint32_t run = 0; run < 9; ++run) {
        // Nine runs are three scenes of three frames: 0, 19 and 38, with seeds 0, 5 and 10. Only
        // frame 0 is a detection frame, so the second image is compared there.
        const uint32_t f = (run % 3) * 19;
        if (f == 0) {
            Release();
            Make(AllParam(30, 60, QV_SCENE_GRID_SMALL, run / 3 * 5));
        }
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(s_, f, 0, &fr), 0u);
        const QV_SCENE_TRUTH tr = Truth(f);
        for (uint32_t k = 0; k < tr.uiVisibleNum; ++k) {
            const QV_SCENE_OBJ &o = tr.astObj[k];
            const QV_SCENE_REC_TARGET r = Rec(o.uiTarget);
            // The painted margin depends on the kind, and vehicles and non-motor vehicles keep
            // this default. A margin of 1 makes the offsets start at 0, so a rider is checked from
            // its own corner inwards.
            int32_t m = QV_SCENE_REC_MARGIN;
            if (r.uiKind == QV_SCENE_KIND_PERSON || r.uiKind == QV_SCENE_KIND_TURNED)
                m = QV_SCENE_ALL_BODY_MARGIN;
            else if (r.uiKind == QV_SCENE_KIND_HEAD || r.uiKind == QV_SCENE_KIND_FACE)
                m = QV_SCENE_ALL_PART_MARGIN;
            else if (r.uiKind == QV_SCENE_KIND_RIDER)
                m = 1;
            for (int32_t dy = -m + 1; dy <= 4; ++dy) {
                for (int32_t dx = -m + 1; dx <= 4; ++dx) {
                    const int32_t x = o.iSrcX + dx;
                    const int32_t y = o.iSrcY + dy;
                    // Near the left or top border the margin reaches outside the image; those
                    // origins are skipped and not counted.
                    if (x < 0 || y < 0)
                        continue;
                    ASSERT_EQ(Luma(fr.DL_Src, x, y), r.uiGrey)
                        << "target " << o.uiTarget << " frame " << f << " offset " << dx << "," << dy;
                    if (fr.DL_Src_Short.pucImageData != nullptr) {
                        ASSERT_EQ(Luma(fr.DL_Src_Short, x, y), r.uiGrey) << "target " << o.uiTarget;
                    }
                    ++checked;
                }
            }
            // The face's widened re-identification crop starts in the face's or the head's grey.
            if (r.uiKind == QV_SCENE_KIND_FACE) {
                // Moves the origin out by 15% of the width and 30% of the height, then three
                // pixels more. A face 40 wide at x = 100 gives 100 - 6 - 3 = 91. That may lie
                // beyond the face's own margin, where the head's grey is expected.
                const int32_t x = static_cast<int32_t>(o.iSrcX - 0.15 * o.iSrcW) - 3;
                const int32_t y = static_cast<int32_t>(o.iSrcY - 0.3 * o.iSrcH) - 3;
                const uint8_t v = Luma(fr.DL_Src, x, y);
                EXPECT_TRUE(v == r.uiGrey || v == Rec(o.uiTarget - 1).uiGrey) << "target " << o.uiTarget;
            }
        }
    }
    // Guards against passing with hardly anything compared, for instance when few targets are
    // visible.
    EXPECT_GT(checked, 10000u);
}

// The encoder's mode 13 is the detector's: anchors blob by blob, classes.
TEST(SceneAllMode, MatchesTheDetector)
{
    // Only the detector's software parameters are computed, so the test needs neither the fixture
    // nor a model file.
    ST_DET_VHD_PARAM dp;
    memset(&dp, 0, sizeof dp);
    dp.u32Width = 960;
    dp.u32Height = 512;
    dp.u32BatchSize = 1;
    dp.u32Mode = QV_DET_MODE_ALL_TINY;
    static ST_DET_VHD_SOFT_PARAM soft;
    ASSERT_EQ(QV_DET_VhdSoftwareParamInit(&soft, &dp), 0u);
    const qvscene::Mode &m = qvscene::kAllMode;
    EXPECT_EQ(soft.u32NetWidth, qvscene::kNetW);
    EXPECT_EQ(soft.u32NetHeight, qvscene::kNetH);
    EXPECT_EQ(soft.u32ClassNum, m.classes);
    EXPECT_EQ(soft.u32OutBlobNum, qvscene::kBlobs);
    // Fatal, because the loop below uses this count to index the detector's anchors.
    ASSERT_EQ(soft.u32AnchorTotal, m.AnchorNum());
    for (uint32_t a = 0; a < m.AnchorNum(); ++a) {
        // The scene keeps its anchors in one flat table and the detector keeps them per blob: the
        // quotient picks the blob and the remainder the anchor within it.
        EXPECT_EQ(soft.astAnchor[a / m.anchorsPerBlob].afWidth[a % m.anchorsPerBlob], m.anchors[a][0]) << a;
        EXPECT_EQ(soft.astAnchor[a / m.anchorsPerBlob].afHeight[a % m.anchorsPerBlob], m.anchors[a][1]) << a;
    }
}

// One object reported by the detector. The used flag lets it answer for one target only, so two
// targets cannot both match the same report.
struct Found {
    ST_DET_OBJ obj;
    uint32_t list; // 0 vehicles, 1 persons, heads and faces, 2 non-motor vehicles and riders
    bool used;
};

uint32_t list_of(uint32_t detail)
{
    // Relies on the order of the classes: vehicles lowest, then non-motor vehicles and riders,
    // then persons, heads and faces.
    return detail <= QV_DET_CLASS_MOTOR_5 ? 0u : detail >= QV_DET_CLASS_PERSON ? 1u : 2u;
}

struct RunCase {
    const char *name;
    QV_SCENE_PARAM p;
    uint32_t detFrames; // 0 = all
};

class SceneAllDetector : public SceneAll, public ::testing::WithParamInterface<RunCase>
{
};

// Through the real detector in mode 13, every detection frame yields exactly
// the frame's detected bodies, heads, faces, vehicles, non-motor vehicles and
// riders, in their lists, with their classes, boxes and scores.
TEST_P(SceneAllDetector, ReportsExactlyTheDetectedTargets)
{
    const RunCase &rc = GetParam();
    Make(rc.p);
    uint32_t key = 0;
    // The model has to be on disk before the detector is created from its path. The key identifies
    // it in the pass count at the end.
    ASSERT_EQ(QV_SCENE_WriteModel(s_, dir_.Path("").c_str(), "nekn.wk", &key), 0u);
    ST_DET_VHD_PARAM p = dettest::Param(svc(), QV_DET_MODE_ALL_TINY, 960, 512, dir_.Path("nekn.wk"));
    ASSERT_EQ(QV_DET_VhdCreate(&det_, &p), 0u);
    uint32_t runs = 0;
    uint32_t parts = 0;
    // Steps by three because only every third frame is a detection frame. With 90 frames and no
    // limit that makes 30 detector runs.
    for (uint32_t f = 0; f < rc.p.uiFrameNum; f += 3) {
        if (rc.detFrames != 0 && runs == rc.detFrames)
            break;
        SCOPED_TRACE("frame " + std::to_string(f));
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(s_, f, 0, &fr), 0u);
        ASSERT_NE(fr.DL_Src_Short.pucImageData, nullptr);
        std::vector<ST_DET_VHD_RESULT> r = dettest::Lists(1);
        ASSERT_EQ(QV_DET_VhdProcess(det_, &fr.DL_Det, 1, r.data()), 0u);
        ++runs;
        std::vector<Found> found;
        const ST_DET_OBJ_LIST *lists[3] = {&r[0].stCarResult, &r[0].stPedResult, &r[0].stNmvResult};
        for (uint32_t l = 0; l < 3; ++l) {
            for (uint32_t k = 0; k < lists[l]->u32ObjNum; ++k)
                found.push_back({lists[l]->astObj[k], l, false});
        }
        const QV_SCENE_TRUTH t = Truth(f);
        ASSERT_EQ(t.bDetFrame, 1u);
        // Equal counts, together with a separate match for each detected target below, leave no
        // room for extra reports. The check is not fatal, so the loop can still name the missing
        // target.
        EXPECT_EQ(found.size(), t.uiDetectedNum);
        for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
            const QV_SCENE_OBJ &o = t.astObj[k];
            if (o.bDetected == 0)
                continue;
            Found *hit = nullptr;
            for (Found &c : found) {
                // The truth holds position and size while the detector reports edges, so right and
                // bottom are summed first. Each edge may be off by 2: a box from 100 with width 50
                // accepts a right edge from 148 to 152.
                if (!c.used && std::fabs(c.obj.left - o.fDetX) <= 2 && std::fabs(c.obj.top - o.fDetY) <= 2 &&
                    std::fabs(c.obj.right - (o.fDetX + o.fDetW)) <= 2 &&
                    std::fabs(c.obj.bottom - (o.fDetY + o.fDetH)) <= 2 && c.obj.uiClass == o.uiDetailClass)
                    hit = &c;
            }
            ASSERT_NE(hit, nullptr) << "target " << o.uiTarget << " class " << o.uiDetailClass << " at "
                                    << o.fDetX << "," << o.fDetY;
            hit->used = true;
            EXPECT_EQ(hit->list, list_of(o.uiDetailClass)) << "target " << o.uiTarget;
            EXPECT_NEAR(hit->obj.score, Target(o.uiTarget).fScore, 1e-4) << "target " << o.uiTarget;
            parts += o.uiDetailClass == QV_DET_CLASS_HEAD || o.uiDetailClass == QV_DET_CLASS_FACE ? 1 : 0;
        }
    }
    // One pass of the model per processed frame; more or fewer means the detector ran it
    // differently.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key), runs);
    // Ensures that heads or faces were among the matched targets, also in the run with misses.
    EXPECT_GT(parts, 0u);
}

// The miss mask of the second run sets twenty bits, as many as there are targets. The last run
// ends at index 12, the head of person 11, whose face would have been index 13.
const RunCase kRuns[] = {
    {"small_fixed_20", AllParam(20, 90), 0},
    {"small_seeded_20_missing", AllParam(20, 90, QV_SCENE_GRID_SMALL, 3, 0xFFFFFull), 0},
    {"real_fixed_10", AllParam(10, 30, QV_SCENE_GRID_REAL), 3},
    // A group cut short: a person whose face is past the count.
    {"small_cut_group", AllParam(13, 30), 0},
};

INSTANTIATE_TEST_SUITE_P(All, SceneAllDetector, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase> &i) {
                             // Names become part of the test name, so they must be unique and use
                             // only letters, digits and underscores.
                             return std::string(i.param.name);
                         });

} // namespace
