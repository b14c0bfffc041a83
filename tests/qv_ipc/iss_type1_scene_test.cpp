// Channel type 1 end to end on the synthetic scene's recognition layout:
// tracking results from the Mot thread, snapshot objects from the Rec thread
// with the scripted recognisers' plate readings, kinds and is-person votes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "iss_test_util.h"
#include "qv_scene.h"

using namespace isstest;

namespace
{

// Plays the recognition layout of the synthetic scene through a type 1 channel, which delivers two
// records per frame: tracking at index 2f and snapshots at 2f + 1. The fixture writes the scene's
// models, and run() waits for both records before it submits the next frame. It also avoids
// drawing over images that the channel still holds, because the tests trace each final object back
// through its image to the frame it was taken from. There its box is compared with the scene's
// truth, and its readings with the target's scripted values.
const char *const kSceneFiles[] = {"exkn.wk", "mqe.wk", "mqs.wk", "mqe_moto.wk",      "mqs_moto.wk",
                                   "wus.wk",  "owt.wk", "jqw.wk", "vehicle_index.txt"};

using Record = Seen;

class IssType1Scene : public IssChannel
{
  protected:
    void SetUp() override
    {
        // Set before the base setup so that the inherited create() would use type 1 as well.
        type_ = 1;
        IssChannel::SetUp();
        PLAT_TEST_ZapuReset();
    }
    void TearDown() override
    {
        if (h_ != nullptr) {
            EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        }
        if (scene_ != nullptr) {
            EXPECT_EQ(QV_SCENE_Destroy(scene_), 0u);
        }
        // Results are ignored, so files that were never written, as when a test stops early, do no
        // harm.
        for (const char *f : kSceneFiles)
            unlink(dir_.Path(f).c_str());
        IssChannel::TearDown();
    }
    void make_scene(const QV_SCENE_PARAM &p)
    {
        param_ = p;
        ASSERT_EQ(QV_SCENE_Create(&param_, &scene_), 0u);
        ASSERT_EQ(QV_SCENE_WriteModel(scene_, path_.c_str(), "exkn.wk", nullptr), 0u);
        ASSERT_EQ(QV_SCENE_WriteRecModels(scene_, path_.c_str()), 0u);
    }
    uint32_t create_type1()
    {
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = 1920;
        p.iHeight = 1080;
        p.enChannelType = 1;
        p.pFun = Recorder::fxn;
        return IQV_IPC_Create(global_, &h_, &p);
    }
    bool wait_records(size_t n)
    {
        return rec_.wait_for(n);
    }
    // Feeds every frame, one in flight: both records of a frame arrive
    // before the next; a slot is drawn again only when the last Rec record
    // no longer lists its image.
    void run(const std::function<void(uint32_t)> &before = nullptr)
    {
        outs_.assign(param_.uiFrameNum, 0);
        // The image address last drawn into each slot; null marks a slot not used yet, which is
        // always free.
        std::vector<uint8_t *> slotImg(param_.uiSlots, nullptr);
        std::vector<uint8_t *> held;
        for (uint32_t f = 0; f < param_.uiFrameNum; ++f) {
            // The slot count itself stands for "none found": it keeps the search going and makes
            // the ASSERT_LT below fail when all slots are held.
            uint32_t slot = param_.uiSlots;
            for (uint32_t s = 0; s < param_.uiSlots && slot == param_.uiSlots; ++s) {
                // Takes the lowest free slot. If the last record holds only the image of slot 0,
                // the next frame goes to slot 1; once it is let go, slot 0 is used again.
                if (slotImg[s] == nullptr || std::find(held.begin(), held.end(), slotImg[s]) == held.end())
                    slot = s;
            }
            ASSERT_LT(slot, param_.uiSlots) << "every slot held at frame " << f;
            // Runs when both records of the previous frame have arrived and frame f is not yet
            // submitted, so a setting sent here falls between two frames.
            if (before)
                before(f);
            ST_IPC_FRAME fr;
            ASSERT_EQ(QV_SCENE_Draw(scene_, f, slot, &fr), 0u);
            slotImg[slot] = fr.DL_Src.pucImageData;
            // Keeps the image address by frame number, which lets a test find the frame behind a
            // snapshot although slots repeat.
            imgs_.push_back(fr.DL_Src.pucImageData);
            ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f]), 0u) << f;
            // The count is cumulative: frame 0 waits for 2 records, frame 9 for 20.
            ASSERT_TRUE(wait_records(2 * (f + 1))) << f;
            std::lock_guard<std::mutex> g(rec_.lock);
            // The newest record is the frame's snapshot record. Its list replaces the earlier one
            // rather than adding to it, so an image missing from it is free again.
            held = rec_.seen.back().held;
        }
    }
    QV_SCENE_REC_TARGET rec_target(uint32_t i)
    {
        QV_SCENE_REC_TARGET t;
        EXPECT_EQ(QV_SCENE_GetRecTarget(scene_, i, &t), 0u);
        return t;
    }

    QV_SCENE_PARAM param_ = {};
    QV_SCENE *scene_ = nullptr;
    std::vector<int> outs_;
    std::vector<uint8_t *> imgs_;
};

double iou(const ST_IVS_RECT &r, const QV_SCENE_OBJ &t)
{
    const double x1 = std::max<double>(r.x, t.iSrcX);
    const double y1 = std::max<double>(r.y, t.iSrcY);
    const double x2 = std::min<double>(r.x + r.w, t.iSrcX + t.iSrcW);
    const double y2 = std::min<double>(r.y + r.h, t.iSrcY + t.iSrcH);
    // Without this, boxes apart on both axes would multiply two negative lengths into a false
    // overlap. For scale, 100 by 100 boxes shifted by 25 in x give 7500 / 12500 = 0.6 and pass the
    // 0.5 used below; shifted by 50 they give 0.33 and fail.
    if (x2 <= x1 || y2 <= y1)
        return 0.0;
    const double i = (x2 - x1) * (y2 - y1);
    return i / (double(r.w) * r.h + double(t.iSrcW) * t.iSrcH - i);
}

// The rectangle sits in a different attribute block for each kind, so ObjType must be looked at
// first; the result refers into the object passed in.
const ST_IVS_RECT &rect_of(const ST_IPC_RESULT_OBJ &o)
{
    return o.ObjType == QV_IPC_OBJ_VEHICLE    ? o.unAttr.stVeh.stVehRect
           : o.ObjType == QV_IPC_OBJ_NONMOTOR ? o.unAttr.stNmv.stVehRect
                                              : o.unAttr.stPed.stPedRect;
}

// Every vehicle, person, rejected person and non-motor vehicle of the scene
// ends in one final object of its kind, read as the scripted recognisers say,
// over its target in the held frame of its snapshot.
TEST_F(IssType1Scene, RecognisesEveryTarget)
{
    QV_SCENE_PARAM p = {};
    p.uiTargetNum = 12;
    p.uiFrameNum = 240;
    // Snapshots keep their images over many frames, so the run takes as many slots as the scene
    // offers.
    p.uiSlots = QV_SCENE_MAX_SLOTS;
    p.uiLayout = QV_SCENE_LAYOUT_REC;
    make_scene(p);
    ASSERT_EQ(create_type1(), 0u);
    std::string text = alg_text(elem("Snapshot", elem("HumanFalseDetectionSwitch", "1")));
    // Sent before the first frame so that the whole run is processed under this setting. The call
    // gets a pointer to non-const text, hence the named string.
    ASSERT_EQ(IQV_IPC_Control(h_, &text[0], DL_SET_XML_PARAMS), 0u);
    run();
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    ASSERT_EQ(rec_.seen.size(), 2u * p.uiFrameNum);

    // Identities of the tracking results by target, as their boxes cover it.
    std::map<uint32_t, std::set<int64_t>> idsOf;
    for (uint32_t f = 0; f < p.uiFrameNum; ++f) {
        QV_SCENE_TRUTH t;
        ASSERT_EQ(QV_SCENE_GetTruth(scene_, f, &t), 0u);
        for (const ST_IPC_RESULT_OBJ &o : rec_.seen[2 * f].objs) {
            const ST_IVS_RECT &r =
                o.ObjType == QV_IPC_OBJ_VEHICLE ? o.unAttr.stVeh.stVehRect : o.unAttr.stPed.stPedRect;
            for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
                // Every target covered by at least half is credited, not just the best one, so a
                // box over two close targets adds its identity to both.
                if (iou(r, t.astObj[k]) >= 0.5)
                    idsOf[t.astObj[k].uiTarget].insert(o.iTrackID);
            }
        }
    }
    // Final objects by target: the target its rectangle covers in its snapshot frame.
    std::map<uint32_t, std::vector<ST_IPC_RESULT_OBJ>> finals;
    std::set<int64_t> ended;
    for (uint32_t f = 0; f < p.uiFrameNum; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Record &mot = rec_.seen[2 * f];
        const Record &rec = rec_.seen[2 * f + 1];
        EXPECT_EQ(mot.kind, 0u);
        EXPECT_EQ(mot.tp, 0u);
        EXPECT_EQ(mot.thread, "ISS_Mot_0");
        EXPECT_EQ(rec.kind, 0u);
        EXPECT_EQ(rec.tp, 1u);
        EXPECT_EQ(rec.thread, "ISS_Rec_C_0");
        EXPECT_EQ(mot.out, &outs_[f]);
        EXPECT_EQ(rec.out, &outs_[f]);
        for (const ST_IPC_RESULT_OBJ &o : rec.objs) {
            if (o.bFinish == 0)
                continue;
            // insert() reports false for an identity already in the set, which would mean a second
            // final object.
            EXPECT_TRUE(ended.insert(o.iTrackID).second) << "identity " << o.iTrackID << " ends twice";
            // The snapshot frame: the last one drawn with its image, still held.
            const uint8_t *snap = o.stSnapShot.pucImageData;
            ASSERT_NE(snap, nullptr) << "identity " << o.iTrackID;
            // Held up to this record (it releases the frames of its final objects).
            const std::vector<uint8_t *> none;
            // Index 2f - 1 is the snapshot record of the frame before: for frame 10 it is 19.
            // Frame 0 has none and is compared with an empty list.
            const std::vector<uint8_t *> &before = f > 0 ? rec_.seen[2 * f - 1].held : none;
            EXPECT_TRUE(snap == imgs_[f] || std::find(before.begin(), before.end(), snap) != before.end())
                << "snapshot of " << o.iTrackID << " not held";
            // Searches backwards because an image address recurs when its slot is reused. If it
            // was drawn in frames 3 and 40 and the object ends in frame 45, the snapshot is from
            // 40. The index is signed so that a failed search can stop at -1.
            int64_t g = f;
            while (g >= 0 && imgs_[static_cast<size_t>(g)] != snap)
                --g;
            ASSERT_GE(g, 0) << "identity " << o.iTrackID;
            QV_SCENE_TRUTH t;
            // The truth is taken at the snapshot's frame and not at f, since the target may have
            // moved on or left by the time its final object arrives.
            ASSERT_EQ(QV_SCENE_GetTruth(scene_, static_cast<uint32_t>(g), &t), 0u);
            const QV_SCENE_OBJ *best = nullptr;
            // An overlap of exactly 0.5 is enough, and of equal candidates the later one wins.
            double bestIou = 0.5;
            for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
                const double v = iou(rect_of(o), t.astObj[k]);
                if (v >= bestIou) {
                    bestIou = v;
                    best = &t.astObj[k];
                }
            }
            ASSERT_NE(best, nullptr) << "identity " << o.iTrackID << " over no target";
            finals[best->uiTarget].push_back(o);
        }
    }
    // Expected type for each uiNmvClass: classes 0 and 1 give 1 and 2, while class 2 gives 4 and
    // class 3 gives 3.
    const uint32_t kNmvType[4] = {1, 2, 4, 3};
    // Expected colour code by the scene's colour index, for example index 0 gives 9 and index 3
    // gives 2. The order is irregular, so the index cannot be compared directly.
    const uint32_t kColour[14] = {9, 7, 8, 2, 6, 11, 4, 10, 5, 14, 1, 3, 12, 13};
    uint32_t kinds[5] = {};
    for (uint32_t i = 0; i < p.uiTargetNum; ++i) {
        SCOPED_TRACE("target " + std::to_string(i));
        const QV_SCENE_REC_TARGET r = rec_target(i);
        // A rider must not produce a final object of its own and is left out of the kind counts.
        if (r.uiKind == QV_SCENE_KIND_RIDER) {
            EXPECT_EQ(finals.count(i), 0u) << "a rider rides its vehicle";
            continue;
        }
        // A target without a final object gets an empty vector from operator[], so the size check
        // fails before element 0 is read.
        ASSERT_EQ(finals[i].size(), 1u);
        const ST_IPC_RESULT_OBJ &o = finals[i][0];
        // Compares whole sets: the tracking boxes over this target must all have carried one
        // identity, and the final object must have the same one.
        EXPECT_EQ(idsOf[i], std::set<int64_t>{o.iTrackID}) << "the identity of its track";
        // While it runs, the snapshot records carry it unfinished.
        uint32_t running = 0;
        // Counts the appearances in snapshot records with neither bFinish nor bEnd set; at least
        // one is required, so an object may not show up only at its end.
        for (uint32_t f = 0; f < p.uiFrameNum; ++f) {
            for (const ST_IPC_RESULT_OBJ &u : rec_.seen[2 * f + 1].objs)
                running += u.iTrackID == o.iTrackID && u.bFinish == 0 && u.bEnd == 0 ? 1u : 0u;
        }
        EXPECT_GT(running, 0u) << "identity " << o.iTrackID << " never reported running";
        ++kinds[r.uiKind];
        switch (r.uiKind) {
        case QV_SCENE_KIND_VEHICLE:
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_VEHICLE);
            EXPECT_EQ(o.bEnd, 1u);
            // The plate is read as a terminated string 68 bytes into the object, so this line
            // depends on the layout of ST_IPC_RESULT_OBJ.
            EXPECT_STREQ(reinterpret_cast<const char *>(&o) + 68, r.acPlate);
            // Colour through the library's colour codes; type and model words from the model table.
            EXPECT_EQ(o.unAttr.stVeh.uiMainColor, kColour[r.uiColorIdx]);
            EXPECT_EQ(o.unAttr.stVeh.uiBrand, r.uiBrandIdx);
            // The model words are not in field order: word 2 is the vehicle type, while words 0, 1
            // and 3 go to model numbers 1, 2 and 4.
            EXPECT_EQ(o.unAttr.stVeh.uiVehType, static_cast<uint32_t>(r.aiModelWord[2]));
            EXPECT_EQ(o.unAttr.stVeh.iModelNo1, r.aiModelWord[0]);
            EXPECT_EQ(o.unAttr.stVeh.iModelNo2, r.aiModelWord[1]);
            EXPECT_EQ(o.unAttr.stVeh.iModelNo4, r.aiModelWord[3]);
            break;
        case QV_SCENE_KIND_PERSON:
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_PERSON);
            EXPECT_EQ(o.bEnd, 1u);
            EXPECT_EQ(o.bFinish, 1u);
            EXPECT_EQ(o.unAttr.stPed.bPedValid, 1u);
            break;
        case QV_SCENE_KIND_REJECTED:
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_PERSON);
            // A rejected person still gets its final object with bFinish set; bEnd 0 is what
            // separates it from an accepted one.
            EXPECT_EQ(o.bEnd, 0u);
            break;
        default:
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_NONMOTOR);
            EXPECT_EQ(o.bEnd, 1u);
            EXPECT_EQ(o.unAttr.stNmv.enNmvType, kNmvType[r.uiNmvClass]);
        }
    }
    // These add up to 10 of the 12 targets, which leaves two for the riders. Fixed counts also
    // show that each branch of the switch was really used.
    EXPECT_EQ(kinds[QV_SCENE_KIND_VEHICLE], 4u);
    EXPECT_EQ(kinds[QV_SCENE_KIND_PERSON], 2u);
    EXPECT_EQ(kinds[QV_SCENE_KIND_REJECTED], 2u);
    EXPECT_EQ(kinds[QV_SCENE_KIND_NONMOTOR], 2u);
}

// Texts applied while the scene runs, every second one clearing the track
// lists: every frame still ends in its two records, and after each clear
// only identities made after it are reported.
TEST_F(IssType1Scene, ControlTextsOnTheWay)
{
    QV_SCENE_PARAM p = {};
    p.uiTargetNum = 12;
    p.uiFrameNum = 240;
    p.uiSlots = QV_SCENE_MAX_SLOTS;
    p.uiLayout = QV_SCENE_LAYOUT_REC;
    make_scene(p);
    ASSERT_EQ(create_type1(), 0u);
    // Both texts repeat the person switch, so they differ only in the clear request.
    const std::string keep = elem("Snapshot", elem("HumanFalseDetectionSwitch", "1"));
    const std::string clear =
        elem("Snapshot", elem("HumanFalseDetectionSwitch", "1") + elem("TrackListClear", "1"));
    std::vector<uint32_t> clears;
    run([&](uint32_t f) {
        // Texts go out at frames 0, 40, 80, 120, 160 and 200. f / 40 is odd at 40, 120 and 200,
        // which gives the three clears expected after the run.
        if (f % 40 != 0)
            return;
        std::string text = alg_text((f / 40) % 2 == 1 ? clear : keep);
        ASSERT_EQ(IQV_IPC_Control(h_, &text[0], DL_SET_XML_PARAMS), 0u) << f;
        if ((f / 40) % 2 == 1)
            clears.push_back(f);
    });
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    ASSERT_EQ(rec_.seen.size(), 2u * p.uiFrameNum);
    ASSERT_EQ(clears.size(), 3u);
    for (uint32_t f = 0; f < p.uiFrameNum; ++f) {
        EXPECT_EQ(rec_.seen[2 * f].tp, 0u) << f;
        EXPECT_EQ(rec_.seen[2 * f + 1].tp, 1u) << f;
        EXPECT_EQ(rec_.seen[2 * f + 1].out, &outs_[f]) << f;
    }
    for (uint32_t c : clears) {
        std::set<int64_t> before;
        // Collects the identities of both records of every frame before the clear; for a clear at
        // 40 these are records 0 to 79.
        for (uint32_t f = 0; f < c; ++f) {
            for (int r = 0; r < 2; ++r)
                for (const ST_IPC_RESULT_OBJ &o : rec_.seen[2 * f + r].objs)
                    before.insert(o.iTrackID);
        }
        // Starts at the clearing frame itself, as the text was sent before that frame was
        // submitted. Each clear is checked to the end of the run, so an old identity may not
        // return later either.
        for (uint32_t f = c; f < p.uiFrameNum; ++f) {
            for (int r = 0; r < 2; ++r)
                for (const ST_IPC_RESULT_OBJ &o : rec_.seen[2 * f + r].objs)
                    EXPECT_EQ(before.count(o.iTrackID), 0u)
                        << "identity " << o.iTrackID << " of before the clear at " << c << " in frame " << f;
        }
    }
}

} // namespace
