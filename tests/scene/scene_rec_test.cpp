// Recognition layout of the synthetic scene: targets in distinct greys whose
// crops start with their grey, the recognisers' models it writes, and the
// facts it gives of each target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "hwk_model.h"
#include "ke_mpi_sys.h"
#include "model_env.h"
#include "plat_test.h"
#include "qv_lpr_char2utf8.h"
#include "qv_opx_alg.h"
#include "qv_rec_nvs.h"
#include "qv_scene.h"

namespace
{

// Checks the recognition scene from three sides: the facts of its targets, the greys found in
// drawn frames, and the model files it writes. What links them is the grey: a crop of a target
// starts with that byte, and the written models choose their scripted answer by the first byte of
// their input. The last test runs that whole path with the real non-motor classifier. The fixture
// compares media memory before and after each test, so a test has to free what it allocates.
constexpr int32_t kM = QV_SCENE_REC_MARGIN;
constexpr uint8_t kBackground = 128;

// Removed after each test. A file added to what the scene writes for the recognisers belongs here
// too.
const char *const kRecFiles[] = {"mqe.wk", "mqs.wk", "mqe_moto.wk", "mqs_moto.wk",
                                 "wus.wk", "owt.wk", "jqw.wk",      "vehicle_index.txt"};

QV_SCENE_PARAM RecParam(uint32_t targets, uint32_t frames, uint32_t seed = 0)
{
    QV_SCENE_PARAM p;
    memset(&p, 0, sizeof p);
    p.uiTargetNum = targets;
    p.uiFrameNum = frames;
    p.uiSeed = seed;
    p.uiSlots = 1;
    p.uiLayout = QV_SCENE_LAYOUT_REC;
    return p;
}

class SceneRec : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The reset comes before the count, so the baseline belongs to this test alone.
        PLAT_TEST_Reset();
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
    }
    void TearDown() override
    {
        if (s_ != nullptr) {
            // The scene must be gone before the blocks are counted below, or its own memory would
            // be reported as left over.
            EXPECT_EQ(QV_SCENE_Destroy(s_), 0u);
        }
        for (const char *f : kRecFiles)
            unlink(dir_.Path(f).c_str());
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        PLAT_TEST_Reset();
    }
    void Make(const QV_SCENE_PARAM &p)
    {
        p_ = p;
        ASSERT_EQ(QV_SCENE_Create(&p, &s_), 0u);
    }
    QV_SCENE_REC_TARGET Rec(uint32_t i) const
    {
        QV_SCENE_REC_TARGET t;
        // Not fatal, because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(QV_SCENE_GetRecTarget(s_, i, &t), 0u);
        return t;
    }

    QV_SCENE_PARAM p_{};
    QV_SCENE *s_ = nullptr;
    qvtest::ModelDir dir_;
    uint32_t blocks_ = 0;
};

uint8_t Luma(const ST_IPC_FRAME &f, int32_t x, int32_t y)
{
    // Steps by the row stride and reads the luma plane of the full-size source image.
    return f.DL_Src.pucImageData[static_cast<size_t>(y) * static_cast<size_t>(f.DL_Src.iWidthStep) +
                                 static_cast<size_t>(x)];
}

// Kinds in groups of six, one grey each apart from the background, riders
// inside their non-motor vehicle with its velocity and life, every target
// leaving before the end; and the facts the recognisers are scripted with.
TEST_F(SceneRec, TargetsAndFacts)
{
    for (uint32_t seed : {0u, 11u}) {
        SCOPED_TRACE(seed);
        if (s_ != nullptr) {
            ASSERT_EQ(QV_SCENE_Destroy(s_), 0u);
        }
        // Cleared at once, so that TearDown does not destroy the old scene a second time if the
        // next creation fails.
        s_ = nullptr;
        Make(RecParam(40, 300, seed));
        // The group of six starts and ends with a vehicle, so vehicles are targets 0, 5, 6, 11 and
        // so on, and each rider directly follows its non-motor vehicle.
        const uint32_t kinds[6] = {QV_SCENE_KIND_VEHICLE, QV_SCENE_KIND_PERSON,   QV_SCENE_KIND_NONMOTOR,
                                   QV_SCENE_KIND_RIDER,   QV_SCENE_KIND_REJECTED, QV_SCENE_KIND_VEHICLE};
        std::set<uint32_t> greys;
        std::set<std::string> plates;
        for (uint32_t i = 0; i < 40; ++i) {
            const QV_SCENE_REC_TARGET r = Rec(i);
            QV_SCENE_TARGET t;
            ASSERT_EQ(QV_SCENE_GetTarget(s_, i, &t), 0u);
            EXPECT_EQ(r.uiKind, kinds[i % 6]) << i;
            EXPECT_EQ(r.uiGrey, t.uiLuma) << i;
            EXPECT_NE(r.uiGrey, kBackground) << i;
            EXPECT_TRUE(greys.insert(r.uiGrey).second) << "grey shared: " << i;
            EXPECT_LT(t.uiExit, 300u) << "leaves before the end: " << i;
            switch (r.uiKind) {
            case QV_SCENE_KIND_VEHICLE: {
                EXPECT_LE(t.uiDetailClass, 5u) << i;
                // The text is the reader's tables' writing of the scripted characters.
                char text[QV_SCENE_PLATE_LEN] = {};
                // Each position has its own writer, which puts its character at off and returns
                // how far to advance. Characters may differ in length, so off cannot be derived
                // from p.
                int32_t off = 0;
                for (uint32_t p = 0; p < r.uiPlateLen; ++p)
                    off += QV_LPR_CharWriter(p)(r.au8PlateIdx[p], text, off);
                EXPECT_STREQ(r.acPlate, text) << i;
                EXPECT_EQ(r.uiPlateLen, 7u);
                EXPECT_TRUE(plates.insert(r.acPlate).second) << "plate shared: " << r.acPlate;
                EXPECT_LT(r.uiColorIdx, 14u);
                EXPECT_LT(r.uiTypeIdx, 7u) << "an ordinary type";
                EXPECT_EQ(r.aiModelWord[2], static_cast<int32_t>(300 + r.uiBrandIdx));
                break;
            }
            case QV_SCENE_KIND_PERSON:
            case QV_SCENE_KIND_REJECTED:
                EXPECT_EQ(t.uiDetailClass, 11u) << i;
                // Compares two truth values: a person must score higher as a pedestrian, and a
                // rejected target must not, although both have detail class 11.
                EXPECT_EQ(r.afIsPed[0] > r.afIsPed[1], r.uiKind == QV_SCENE_KIND_PERSON) << i;
                break;
            case QV_SCENE_KIND_NONMOTOR:
                EXPECT_EQ(t.uiDetailClass, 9u) << i;
                EXPECT_LT(r.uiNmvClass, 4u);
                EXPECT_LT(r.afIsPed[0], r.afIsPed[1]) << "no person";
                break;
            // Only riders are left for this branch. The parent check is fatal because the code
            // below takes i - 1 as the vehicle.
            default: {
                EXPECT_EQ(t.uiDetailClass, 10u) << i;
                ASSERT_EQ(r.uiParent, i - 1) << i;
                QV_SCENE_TARGET v;
                ASSERT_EQ(QV_SCENE_GetTarget(s_, i - 1, &v), 0u);
                EXPECT_EQ(t.uiEntry, v.uiEntry);
                EXPECT_EQ(t.uiExit, v.uiExit);
                EXPECT_FLOAT_EQ(t.fVx, v.fVx);
                // Inside its vehicle, off its top-left corner, in every frame.
                for (uint32_t f = t.uiEntry; f < t.uiExit; f += 37) {
                    QV_SCENE_TRUTH tr;
                    ASSERT_EQ(QV_SCENE_GetTruth(s_, f, &tr), 0u);
                    const QV_SCENE_OBJ *a = nullptr;
                    const QV_SCENE_OBJ *b = nullptr;
                    for (uint32_t k = 0; k < tr.uiVisibleNum; ++k) {
                        // Keeps the pointer found so far when the entry is another target. Both
                        // point into tr, which is read anew for each frame.
                        a = tr.astObj[k].uiTarget == i ? &tr.astObj[k] : a;
                        b = tr.astObj[k].uiTarget == i - 1 ? &tr.astObj[k] : b;
                    }
                    ASSERT_TRUE(a != nullptr && b != nullptr);
                    // The rider starts at least kM right of and below the vehicle's corner. Crops
                    // of the vehicle are checked up to kM - 1 inside that corner, so they still
                    // start in its own grey.
                    EXPECT_GE(a->iSrcX, b->iSrcX + kM);
                    EXPECT_GE(a->iSrcY, b->iSrcY + kM);
                    EXPECT_LE(a->iSrcX + a->iSrcW, b->iSrcX + b->iSrcW);
                    EXPECT_LE(a->iSrcY + a->iSrcH, b->iSrcY + b->iSrcH);
                }
            }
            }
            if (r.uiKind != QV_SCENE_KIND_RIDER) {
                EXPECT_EQ(r.uiParent, i);
            }
        }
    }
}

// Every crop whose origin lies within the margin of a target's top-left
// corner starts with the target's grey: by hand at each such origin, and
// through the scaling unit for the corner and the far offsets.
TEST_F(SceneRec, CropsStartWithTheTargetsGrey)
{
    Make(RecParam(24, 120));
    void *virt = nullptr;
    uint64_t phys = 0;
    // A 4:2:0 image takes one and a half bytes per pixel, here 75264 bytes.
    const uint32_t bytes = 224 * 224 * 3 / 2;
    ASSERT_EQ(KE_MPI_SYS_CmbAlloc(&phys, &virt, "scene_rec_crop", nullptr, bytes), KE_SUCCESS);
    ST_DL_IMAGE dst;
    memset(&dst, 0, sizeof dst);
    dst.iWidth = dst.iHeight = dst.iWidthStep = 224;
    dst.iChannels = 3;
    dst.iBits = 8;
    dst.eType = QV_IMAGE_TYPE_YUV420SP;
    // Both addresses name the same block: the scaling unit is given the physical one along with
    // the virtual one through which the test reads the result.
    dst.u64PhyAddr = phys;
    dst.pucImageData = static_cast<uint8_t *>(virt);
    uint32_t checked = 0;
    for (uint32_t f : {0u, 31u, 60u, 89u}) {
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(s_, f, 0, &fr), 0u);
        QV_SCENE_TRUTH tr;
        ASSERT_EQ(QV_SCENE_GetTruth(s_, f, &tr), 0u);
        for (uint32_t k = 0; k < tr.uiVisibleNum; ++k) {
            const QV_SCENE_OBJ &o = tr.astObj[k];
            const uint8_t grey = static_cast<uint8_t>(Rec(o.uiTarget).uiGrey);
            const bool rider = Rec(o.uiTarget).uiKind == QV_SCENE_KIND_RIDER;
            const int32_t m = rider ? 1 : kM; // a rider's grey ends at its box
            // Covers offsets from -(m - 1) to m - 1 in both directions. For a rider m is 1, which
            // leaves only the corner itself.
            for (int32_t dy = -m + 1; dy < m; ++dy) {
                for (int32_t dx = -m + 1; dx < m; ++dx) {
                    const int32_t x = o.iSrcX + dx;
                    const int32_t y = o.iSrcY + dy;
                    if (x < 0 || y < 0)
                        continue;
                    ASSERT_EQ(Luma(fr, x, y), grey) << "target " << o.uiTarget << " at " << dx << "," << dy;
                }
            }
            // Tries the corner and the furthest offset inside the box; for a rider both are 0.
            // Halving the size keeps the shifted crop small.
            for (int32_t d : {0, m - 1}) {
                ST_IVS_RECT roi;
                roi.x = static_cast<int16_t>(o.iSrcX + d);
                roi.y = static_cast<int16_t>(o.iSrcY + d);
                roi.w = static_cast<int16_t>(o.iSrcW / 2);
                roi.h = static_cast<int16_t>(o.iSrcH / 2);
                ASSERT_EQ(QV_RSZ_RoiResize(&fr.DL_Src, &roi, &dst, 1), 0u);
                // The first output byte is what the scripted models select by, so scaling must not
                // mix in a neighbouring grey.
                EXPECT_EQ(dst.pucImageData[0], grey) << "target " << o.uiTarget;
                ++checked;
            }
        }
    }
    // Fails if too few targets were visible for the loops to mean anything.
    EXPECT_GT(checked, 100u);
    EXPECT_EQ(KE_MPI_SYS_CmbFree(phys, virt), KE_SUCCESS);
}

// The files parse as HWK1 models with the recognisers' inputs, scripted by
// the first byte; the model table holds the vehicles' model words; a scene of
// the other layout writes none.
TEST_F(SceneRec, WritesTheRecognisersModels)
{
    Make(RecParam(12, 60));
    ASSERT_EQ(QV_SCENE_WriteRecModels(s_, dir_.Path("").c_str()), 0u);
    // What each file must declare: input width and height, and the number of outputs. These have
    // to follow the recognisers' own input sizes.
    struct Want {
        const char *name;
        uint32_t w, h, dsts;
        bool scripted; // by the first byte
    } wants[] = {
        {"mqe.wk", 432, 432, 1, true},      {"mqs.wk", 128, 48, 13, true}, {"mqe_moto.wk", 224, 432, 1, true},
        {"mqs_moto.wk", 128, 48, 13, true}, {"wus.wk", 224, 224, 9, true}, {"owt.wk", 112, 112, 1, true},
        {"jqw.wk", 64, 128, 1, true},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        std::ifstream in(dir_.Path(w.name), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        hwk::Model m;
        // Fatal, since the checks below read the parsed model.
        ASSERT_EQ(hwk::Parse(data.data(), data.size(), &m), hwk::Status::Ok);
        ASSERT_EQ(m.segments.size(), 1u);
        EXPECT_EQ(m.Src(0, 0).width, w.w);
        EXPECT_EQ(m.Src(0, 0).height, w.h);
        EXPECT_EQ(m.Src(0, 0).type, hwk::kTypeYuv420);
        // Fatal as well, because the count bounds the loop over the outputs, each of which must
        // select by byte.
        ASSERT_EQ(m.segments[0].dstCount, w.dsts);
        for (uint32_t d = 0; d < w.dsts; ++d)
            EXPECT_EQ(m.Dst(0, d).select, hwk::kSelByte) << d;
    }
    std::ifstream idx(dir_.Path("vehicle_index.txt"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(idx, l);)
        lines.push_back(l);
    for (uint32_t i = 0; i < 12; ++i) {
        const QV_SCENE_REC_TARGET r = Rec(i);
        if (r.uiKind != QV_SCENE_KIND_VEHICLE)
            continue;
        // The brand index is the line number in the table, counted from 0, so it has to lie within
        // the lines read.
        ASSERT_LT(r.uiBrandIdx, lines.size());
        char want[64];
        // The four model words are each followed by a colon, the last one too.
        snprintf(want, sizeof want, "%d:%d:%d:%d:", r.aiModelWord[0], r.aiModelWord[1], r.aiModelWord[2],
                 r.aiModelWord[3]);
        EXPECT_EQ(lines[r.uiBrandIdx], want);
    }

    // A scene of the other layout can be created but has no recognition facts, so both calls
    // refuse it with a parameter error.
    QV_SCENE_PARAM p = RecParam(3, 10);
    p.uiLayout = QV_SCENE_LAYOUT_ISS;
    QV_SCENE *iss = nullptr;
    ASSERT_EQ(QV_SCENE_Create(&p, &iss), 0u);
    QV_SCENE_REC_TARGET r;
    EXPECT_EQ(QV_SCENE_WriteRecModels(iss, dir_.Path("").c_str()), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_GetRecTarget(iss, 0, &r), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_Destroy(iss), 0u);
    p.uiLayout = 3;
    EXPECT_EQ(QV_SCENE_Create(&p, &iss), QV_SCENE_ERR_PARAM);
    // The scene has 12 targets, so index 12 is the first one out of range.
    EXPECT_EQ(QV_SCENE_GetRecTarget(s_, 12, &r), QV_SCENE_ERR_PARAM);
    EXPECT_EQ(QV_SCENE_GetRecTarget(nullptr, 0, &r), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_WriteRecModels(s_, nullptr), QV_SCENE_ERR_NULL);
    EXPECT_EQ(QV_SCENE_WriteRecModels(s_, "/nonexistent/dir"), QV_SCENE_ERR_FILE);
}

// The non-motor classifier on crops cut from a drawn frame answers each
// non-motor vehicle with its class: the byte selects the target's script.
TEST_F(SceneRec, ClassifierAnswersPerTarget)
{
    PLAT_TEST_ZapuReset();
    Make(RecParam(18, 60));
    ASSERT_EQ(QV_SCENE_WriteRecModels(s_, dir_.Path("").c_str()), 0u);
    {
        // The inner block ends the model service after the classifier is destroyed and before the
        // final reset.
        qvtest::MdlService svc;
        // Kept in a named string because the creation parameters hold only a pointer to its
        // characters.
        const std::string path = dir_.Path("owt.wk");
        const ST_NVS_CREATE_PARAM cp = {1, svc.get(), path.c_str()};
        QV_NVS_HANDLE *nvs = nullptr;
        ASSERT_EQ(QV_REC_NvsCreate(&nvs, &cp), 0u);
        void *virt = nullptr;
        uint64_t phys = 0;
        ASSERT_EQ(KE_MPI_SYS_CmbAlloc(&phys, &virt, "scene_rec_nvs", nullptr, 112 * 112 * 3 / 2), KE_SUCCESS);
        ST_NVS_INPUT in;
        memset(&in, 0, sizeof in);
        in.uiNum = 1;
        // Refers to the classifier's own input image, so each resize below fills the input
        // directly and nothing has to be copied.
        ST_DL_IMAGE &dst = in.astImage[0];
        dst.iWidth = dst.iHeight = dst.iWidthStep = 112;
        dst.iChannels = 3;
        dst.iBits = 8;
        dst.eType = QV_IMAGE_TYPE_YUV420SP;
        dst.u64PhyAddr = phys;
        dst.pucImageData = static_cast<uint8_t *>(virt);
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(s_, 15, 0, &fr), 0u);
        QV_SCENE_TRUTH tr;
        ASSERT_EQ(QV_SCENE_GetTruth(s_, 15, &tr), 0u);
        // Indexed by the scene's class, and not in order: class 2 is type 4 and class 3 is type 3.
        const uint32_t kTypes[4] = {1, 2, 4, 3}; // the classifier's type codes
        uint32_t seen = 0;
        for (uint32_t k = 0; k < tr.uiVisibleNum; ++k) {
            const QV_SCENE_OBJ &o = tr.astObj[k];
            const QV_SCENE_REC_TARGET r = Rec(o.uiTarget);
            // The whole box is cropped from its corner, so the first byte is the target's grey,
            // which selects the script.
            ST_IVS_RECT roi = {static_cast<int16_t>(o.iSrcX), static_cast<int16_t>(o.iSrcY),
                               static_cast<int16_t>(o.iSrcW), static_cast<int16_t>(o.iSrcH)};
            ASSERT_EQ(QV_RSZ_RoiResize(&fr.DL_Src, &roi, &dst, 1), 0u);
            // Cleared for each target, so a type left from the previous one cannot pass for an
            // answer.
            ST_NVS_RESULT res = {0, 0.0f};
            ASSERT_EQ(QV_REC_NvsProcess(nvs, &in, &res), 0u);
            if (r.uiKind == QV_SCENE_KIND_NONMOTOR) {
                EXPECT_EQ(res.type, kTypes[r.uiNmvClass]) << o.uiTarget;
                ++seen;
            } else {
                // Vehicles, persons, riders and rejected targets have no answer in this model, and
                // their greys must give type 0.
                EXPECT_EQ(res.type, 0u) << "no script for target " << o.uiTarget;
            }
        }
        // Of 18 targets, 2, 8 and 14 are non-motor vehicles, and all three have to be visible in
        // frame 15.
        EXPECT_EQ(seen, 3u);
        EXPECT_EQ(KE_MPI_SYS_CmbFree(phys, virt), KE_SUCCESS);
        EXPECT_EQ(QV_REC_NvsDestory(nvs), 0u);
    }
    PLAT_TEST_ZapuReset();
}

} // namespace
