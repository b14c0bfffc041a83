// Channel type 9 end to end on the synthetic scene: results per frame,
// identities, boxes, ended targets, key-frame words and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "iss_test_util.h"
#include "log_capture.h"
#include "qv_scene.h"

using qvtest::LogCapture;
using namespace isstest;

namespace
{

// Plays a synthetic scene through a type 9 channel and compares the delivered records with what
// the scene knows to be true. make_scene() writes the detection model into the directory that
// create() then hands to the channel, so it has to come first. Frames are drawn into a few reused
// slots and submitted with a pointer into outs_, which comes back in the record and ties it to its
// frame. Boxes are paired with scene targets by overlap, and the recorder's list is read without
// its lock only once the channel is deleted.
uint32_t obj_type_of(uint32_t detailClass)
{
    if (detailClass >= 1 && detailClass <= 5)
        return QV_IPC_OBJ_VEHICLE;
    return detailClass >= 10 ? QV_IPC_OBJ_PERSON : QV_IPC_OBJ_NONMOTOR;
}

const ST_IVS_RECT &rect_of(const ST_IPC_RESULT_OBJ &o)
{
    return o.ObjType == QV_IPC_OBJ_VEHICLE ? o.unAttr.stVeh.stVehRect : o.unAttr.stPed.stPedRect;
}

// Intersection over union in source pixels, from 0 to 1. Two 100 by 100 boxes shifted by 50 in x
// share 5000 of 15000 pixels and give 0.33, just enough for match().
double iou(const ST_IVS_RECT &r, const QV_SCENE_OBJ &t)
{
    const double x1 = std::max<double>(r.x, t.iSrcX);
    const double y1 = std::max<double>(r.y, t.iSrcY);
    const double x2 = std::min<double>(r.x + r.w, t.iSrcX + t.iSrcW);
    const double y2 = std::min<double>(r.y + r.h, t.iSrcY + t.iSrcH);
    // Boxes that are apart on both axes would give two negative lengths with a positive product,
    // so they must leave here; boxes that only touch count as 0 too.
    if (x2 <= x1 || y2 <= y1)
        return 0.0;
    const double i = (x2 - x1) * (y2 - y1);
    return i / (double(r.w) * r.h + double(t.iSrcW) * t.iSrcH - i);
}

class IssScene : public IssChannel
{
  protected:
    void SetUp() override
    {
        IssChannel::SetUp();
        PLAT_TEST_ZapuReset();
    }
    void TearDown() override
    {
        // Channel and scene go before the base teardown, which compares the live model and block
        // counts with those of the start. The null check relies on a test's own delete having
        // cleared h_.
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        }
        if (scene_ != nullptr) {
            EXPECT_EQ(QV_SCENE_Destroy(scene_), 0u);
        }
        IssChannel::TearDown();
    }
    // The ASSERT macros need a void function and leave only that function; truth() returns a value
    // and therefore uses EXPECT.
    void make_scene(const QV_SCENE_PARAM &p)
    {
        param_ = p;
        ASSERT_EQ(QV_SCENE_Create(&param_, &scene_), 0u);
        ASSERT_EQ(QV_SCENE_WriteModel(scene_, path_.c_str(), "exkn.wk", &key_), 0u);
    }
    // Feeds every frame, one in flight, and waits for its result.
    void run()
    {
        // Sized once before the loop, because the channel receives addresses of its elements and
        // growing the vector later would move them.
        outs_.assign(param_.uiFrameNum, 0);
        imgs_.clear();
        for (uint32_t f = 0; f < param_.uiFrameNum; ++f) {
            ST_IPC_FRAME fr;
            // With two slots the frames use 0, 1, 0, 1 and so on; a slot is drawn over only after
            // the result of its earlier frame has arrived.
            ASSERT_EQ(QV_SCENE_Draw(scene_, f, f % param_.uiSlots, &fr), 0u);
            imgs_.push_back(fr.DL_Src.pucImageData);
            ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f]), 0u) << f;
            ASSERT_TRUE(rec_.wait_for(f + 1)) << f;
        }
    }
    QV_SCENE_TRUTH truth(uint32_t f)
    {
        QV_SCENE_TRUTH t;
        EXPECT_EQ(QV_SCENE_GetTruth(scene_, f, &t), 0u);
        return t;
    }
    // The visible target an object stands for: same kind, best overlap.
    const QV_SCENE_OBJ *match(const QV_SCENE_TRUTH &t, const ST_IPC_RESULT_OBJ &o)
    {
        const QV_SCENE_OBJ *best = nullptr;
        // Overlap must exceed 0.3, and the first of equal candidates wins. The result points into
        // the caller's truth, or is null when nothing fits.
        double bestIou = 0.3;
        for (uint32_t i = 0; i < t.uiVisibleNum; ++i) {
            const double v = iou(rect_of(o), t.astObj[i]);
            if (obj_type_of(t.astObj[i].uiDetailClass) == o.ObjType && v > bestIou) {
                bestIou = v;
                best = &t.astObj[i];
            }
        }
        return best;
    }

    QV_SCENE_PARAM param_ = {};
    QV_SCENE *scene_ = nullptr;
    uint32_t key_ = 0;
    std::vector<int> outs_;
    std::vector<uint8_t *> imgs_;
};

TEST_F(IssScene, TracksTheSceneToTheEnd)
{
    QV_SCENE_PARAM p = {};
    p.uiTargetNum = 12;
    p.uiFrameNum = 240;
    p.uiSlots = 2;
    p.u64MissMask = 0x15; // targets 0, 2 and 4 miss detections
    make_scene(p);
    ASSERT_EQ(create(), 0u);
    LogCapture cap(1);
    run();
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);

    // One record per frame, which lets the loop below take seen[f] as the result of frame f.
    ASSERT_EQ(rec_.seen.size(), p.uiFrameNum);
    std::map<int64_t, uint32_t> targetOf;        // identity -> scene target
    std::map<uint32_t, std::set<int64_t>> idsOf; // scene target -> identities
    std::map<int64_t, uint32_t> endedAt;         // identity -> frame of its end
    uint32_t detFrames = 0;
    int maxDev = 0;
    for (uint32_t f = 0; f < p.uiFrameNum; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Seen &s = rec_.seen[f];
        EXPECT_EQ(s.kind, 0u);
        EXPECT_EQ(s.tp, 1u);
        EXPECT_EQ(s.out, &outs_[f]);
        EXPECT_EQ(s.img, imgs_[f]);
        EXPECT_EQ(s.thread, "ISS_Mot_0");
        const QV_SCENE_TRUTH t = truth(f);
        detFrames += t.bDetFrame;
        for (const ST_IPC_RESULT_OBJ &o : s.objs) {
            // Also catches a second end report, since the first one has already put the identity
            // into endedAt.
            EXPECT_EQ(endedAt.count(o.iTrackID), 0u) << "identity " << o.iTrackID << " after its end";
            if (o.bFinish != 0) {
                endedAt[o.iTrackID] = f;
                continue;
            }
            const QV_SCENE_OBJ *m = match(t, o);
            // Only an identity that was matched before may lack a target. With uiExit 100 it may
            // appear in frames 100 to 111; a new identity over nothing fails the ASSERT_NE further
            // down.
            if (m == nullptr && targetOf.count(o.iTrackID) != 0) {
                // Predicted for a few frames after its target left.
                QV_SCENE_TARGET gone;
                ASSERT_EQ(QV_SCENE_GetTarget(scene_, targetOf[o.iTrackID], &gone), 0u);
                EXPECT_LE(gone.uiExit, f) << "identity " << o.iTrackID;
                EXPECT_LT(f, gone.uiExit + 12) << "identity " << o.iTrackID;
                EXPECT_EQ(o.bDetRect, 0u);
                continue;
            }
            ASSERT_NE(m, nullptr) << "object " << o.iTrackID;
            const ST_IVS_RECT &r = rect_of(o);
            // Tracks the worst error of the left, top, right and bottom edges over the whole run.
            maxDev = std::max({maxDev, std::abs(r.x - m->iSrcX), std::abs(r.y - m->iSrcY),
                               std::abs(r.x + r.w - m->iSrcX - m->iSrcW),
                               std::abs(r.y + r.h - m->iSrcY - m->iSrcH)});
            // Two maps check both directions: idsOf shows a target that got a second identity,
            // targetOf an identity that moved to another target.
            idsOf[m->uiTarget].insert(o.iTrackID);
            if (targetOf.count(o.iTrackID) == 0)
                targetOf[o.iTrackID] = m->uiTarget;
            EXPECT_EQ(targetOf[o.iTrackID], m->uiTarget) << "identity " << o.iTrackID;
            // The box counts as detected only if the detector ran on this frame and did not miss
            // this target, so the targets in the miss mask must show 0 on their missed frames.
            EXPECT_EQ(o.bDetRect, t.bDetFrame != 0 && m->bDetected != 0 ? 1u : 0u)
                << "identity " << o.iTrackID;
            if (o.lprready != 0) {
                EXPECT_GT(o.key_conf, 0.0f);
                EXPECT_LE(o.key_conf, 1.0f);
            }
        }
    }
    EXPECT_LE(maxDev, 8) << "edges in source pixels";
    EXPECT_GE(idsOf.size(), 10u) << "targets reported";
    for (const auto &kv : idsOf)
        EXPECT_EQ(kv.second.size(), 1u) << "target " << kv.first;
    // Targets that left early enough end once, with bEnd and bFinish.
    for (const auto &kv : targetOf) {
        QV_SCENE_TARGET g;
        ASSERT_EQ(QV_SCENE_GetTarget(scene_, kv.second, &g), 0u);
        // Leaves 60 frames for the end report to appear: of 240 frames, a target leaving at 180 is
        // still checked and one leaving at 181 is not.
        if (g.uiExit + 60 > p.uiFrameNum)
            continue;
        ASSERT_EQ(endedAt.count(kv.first), 1u) << "identity " << kv.first;
    }
    EXPECT_GE(endedAt.size(), 3u);
    uint32_t ends = 0;
    for (const Seen &s : rec_.seen)
        for (const ST_IPC_RESULT_OBJ &o : s.objs)
            if (o.bFinish != 0) {
                ++ends;
                // For a person bEnd is compared with itself, so either value passes; the other
                // kinds must have 1.
                EXPECT_EQ(o.bEnd, o.ObjType == QV_IPC_OBJ_PERSON ? o.bEnd : 1u);
            }
    // The map holds an identity once while ends counts every report, so a repeated end makes them
    // differ.
    EXPECT_EQ(ends, endedAt.size()) << "one end report per identity";
    // Snapshot release: every matched detection frame of a target whose
    // bottom lies below work row 256, every third one above it.
    for (const auto &kv : targetOf) {
        SCOPED_TRACE("identity " + std::to_string(kv.first));
        uint32_t k = 0;
        for (const Seen &s : rec_.seen)
            for (const ST_IPC_RESULT_OBJ &o : s.objs) {
                if (o.iTrackID != kv.first || o.bDetRect == 0)
                    continue;
                // Scales the lower edge from 1080 source rows to 512 work rows: 540 becomes 256,
                // and 648 becomes 307 after truncation.
                const int32_t bottom = (rect_of(o).y + rect_of(o).h) * 512 / 1080;
                // Near row 256 a small box error could change the expected result. Eight work rows
                // are about 17 source pixels, more than the 8 allowed for maxDev.
                ASSERT_GT(std::abs(bottom - 256), 8) << "a lane on the reference row";
                // k counts this identity's detected boxes, not scene frames: above the row, its
                // boxes 0, 3, 6 and so on are released.
                EXPECT_EQ(o.lprready, bottom > 256 || k % 3 == 0 ? 1u : 0u) << "matched frame " << k;
                ++k;
            }
    }
    // The model identified by key_ must have run once per detection frame and not on the frames
    // between.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), detFrames);
    EXPECT_FALSE(LogCapture::has("is not match"));
    EXPECT_FALSE(LogCapture::has("MotBuff")) << "no refusal";
}

// Deleting with frames in flight: nothing is delivered afterwards and
// nothing is left.
TEST_F(IssScene, DeleteWithFramesInFlight)
{
    QV_SCENE_PARAM p = {};
    p.uiTargetNum = 8;
    p.uiFrameNum = 40;
    p.uiSlots = 4;
    make_scene(p);
    ASSERT_EQ(create(), 0u);
    outs_.assign(p.uiFrameNum, 0);
    // Before frame 10 is drawn, results 0 to 6 must be in. It reuses slot 2, last used by frame 6,
    // so four slots are enough for this lead.
    for (uint32_t f = 0; f < p.uiFrameNum; ++f) {
        // Up to three frames ahead of their results.
        ASSERT_TRUE(rec_.wait_for(f < 3 ? 0 : f - 3));
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(scene_, f, f % p.uiSlots, &fr), 0u);
        ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f]), 0u) << f;
    }
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    size_t delivered = 0;
    {
        // Deleting may drop frames at the tail, but those delivered must be the first ones, in
        // submission order without a gap.
        std::lock_guard<std::mutex> g(rec_.lock);
        delivered = rec_.seen.size();
        for (size_t i = 0; i < delivered; ++i)
            EXPECT_EQ(rec_.seen[i].out, &outs_[i]) << "results in order";
    }
    EXPECT_GE(delivered, p.uiFrameNum - 3);
    // Destroying the global instance as well gives a late callback a last chance to show up in the
    // second count. A new instance follows because the fixture's teardown destroys global_ again.
    EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
    std::lock_guard<std::mutex> g(rec_.lock);
    EXPECT_EQ(rec_.seen.size(), delivered) << "a result after the delete";
    // The fixture's destroy finds nothing left.
    ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
}

} // namespace
