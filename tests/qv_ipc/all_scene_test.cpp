// Channel type 0 end to end on the synthetic scene's all-target layout:
// tracking results from the Mot thread, snapshot objects from the Rec thread,
// vehicles with their scripted plates and types, persons with their bodies
// and faces rated by the scripted quality models, non-motor vehicles.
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
#include "qv_qa.h"
#include "qv_scene.h"

using namespace isstest;

// The quality submission of one frame, held at will (linked in place of the
// library's own through the linker's wrap option).
namespace
{
struct QaHold {
    std::atomic<int64_t> from{-1};          // the first submitted frame at or past it is held
    std::atomic<int64_t> held{-1};          // the frame that was held
    std::atomic<const int *> outs{nullptr}; // the fed frames' output words
    std::atomic<bool> deliveredFirst{false};
};
QaHold g_qaHold;
} // namespace

extern "C" uint32_t __real__Z13QV_QA_ProcessP11QV_QA_ALG_SPK11ST_QA_INPUT(QV_QA_ALG_HANDLE,
                                                                          const ST_QA_INPUT *);

// While the frame is held, its result must not be delivered: the quality
// stage still reads the frame's image. Waits for such a delivery up to a
// fail-safe bound, then submits.
extern "C" uint32_t __wrap__Z13QV_QA_ProcessP11QV_QA_ALG_SPK11ST_QA_INPUT(QV_QA_ALG_HANDLE h,
                                                                          const ST_QA_INPUT *in)
{
    const int64_t from = g_qaHold.from.load();
    if (from >= 0 && g_qaHold.held.load() < 0 && in != nullptr &&
        static_cast<int64_t>(in->uiFrameIndex) >= from) {
        g_qaHold.held.store(in->uiFrameIndex);
        const void *out = g_qaHold.outs.load() + in->uiFrameIndex;
        std::unique_lock<std::mutex> g(g_rec->lock);
        const bool seen = g_rec->cv.wait_for(g, std::chrono::milliseconds(500), [&] {
            return std::any_of(g_rec->seen.begin(), g_rec->seen.end(),
                               [&](const Seen &r) { return r.tp == 1 && r.out == out; });
        });
        g_qaHold.deliveredFirst.store(seen);
    }
    return __real__Z13QV_QA_ProcessP11QV_QA_ALG_SPK11ST_QA_INPUT(h, in);
}

namespace
{

const char *const kSceneFiles[] = {"nekn.wk", "mqe.wk", "mqs.wk", "wus.wk", "vehicle_index.txt",
                                   "ga.wk",   "gt.wk",  "jq.wk",  "st.wk"};

using Record = Seen;

// Face and person thresholds whose filter bands keep the end filters on.
const std::string kFaceText =
    elem("FACE", elem("fDetFaceThresh", "0.5") + elem("fDetPedThresh", "0.5") + elem("FaceDetectMode", "0") +
                     elem("iMinFace", "17") + elem("iMaxFace", "399"));

class AllScene : public IssChannel
{
  protected:
    void SetUp() override
    {
        type_ = 0;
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
        for (const char *f : kSceneFiles)
            unlink(dir_.Path(f).c_str());
        IssChannel::TearDown();
    }
    void make_scene(uint32_t targets, uint32_t frames)
    {
        param_ = {};
        param_.uiTargetNum = targets;
        param_.uiFrameNum = frames;
        param_.uiSlots = QV_SCENE_MAX_SLOTS;
        param_.uiLayout = QV_SCENE_LAYOUT_ALL;
        ASSERT_EQ(QV_SCENE_Create(&param_, &scene_), 0u);
        ASSERT_EQ(QV_SCENE_WriteModel(scene_, path_.c_str(), "nekn.wk", &detKey_), 0u);
        ASSERT_EQ(QV_SCENE_WriteAllModels(scene_, path_.c_str()), 0u);
    }
    uint32_t create_all()
    {
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = 1920;
        p.iHeight = 1080;
        p.enChannelType = 0;
        p.pFun = Recorder::fxn;
        return IQV_IPC_Create(global_, &h_, &p);
    }
    bool wait_records(size_t n)
    {
        return rec_.wait_for(n);
    }
    // Feeds every frame, one in flight: both records of a frame arrive
    // before the next; a slot is drawn again only when the last snapshot
    // record lists neither of its full-size images.
    void run(const std::function<void(uint32_t)> &before = nullptr)
    {
        outs_.assign(param_.uiFrameNum, 0);
        std::vector<std::pair<uint8_t *, uint8_t *>> slotImg(param_.uiSlots, {nullptr, nullptr});
        std::vector<uint8_t *> held;
        auto is_held = [&](uint8_t *p) {
            return p != nullptr && std::find(held.begin(), held.end(), p) != held.end();
        };
        for (uint32_t f = 0; f < param_.uiFrameNum; ++f) {
            uint32_t slot = param_.uiSlots;
            for (uint32_t s = 0; s < param_.uiSlots && slot == param_.uiSlots; ++s) {
                if (!is_held(slotImg[s].first) && !is_held(slotImg[s].second))
                    slot = s;
            }
            ASSERT_LT(slot, param_.uiSlots) << "every slot held at frame " << f;
            if (before)
                before(f);
            ST_IPC_FRAME fr;
            ASSERT_EQ(QV_SCENE_Draw(scene_, f, slot, &fr), 0u);
            slotImg[slot] = {fr.DL_Src.pucImageData, fr.DL_Src_Short.pucImageData};
            srcs_.insert(fr.DL_Src.pucImageData);
            if (fr.DL_Src_Short.pucImageData != nullptr)
                shorts_.insert(fr.DL_Src_Short.pucImageData);
            imgs_.push_back(slotImg[slot]);
            ASSERT_EQ(IQV_IPC_Process(h_, &fr, &outs_[f]), 0u) << f;
            ASSERT_TRUE(wait_records(2 * (f + 1))) << f;
            std::lock_guard<std::mutex> g(rec_.lock);
            for (auto it = rec_.seen.rbegin(); it != rec_.seen.rend(); ++it) {
                if (it->tp == 1) {
                    held = it->held;
                    break;
                }
            }
        }
    }
    QV_SCENE_REC_TARGET rec_target(uint32_t i)
    {
        QV_SCENE_REC_TARGET t;
        EXPECT_EQ(QV_SCENE_GetRecTarget(scene_, i, &t), 0u);
        return t;
    }
    QV_SCENE_TRUTH truth(uint32_t f)
    {
        QV_SCENE_TRUTH t;
        EXPECT_EQ(QV_SCENE_GetTruth(scene_, f, &t), 0u);
        return t;
    }
    // Every frame's two records in order, on their threads, for its output word.
    void expect_frame_records()
    {
        ASSERT_EQ(rec_.seen.size(), 2u * param_.uiFrameNum);
        for (uint32_t f = 0; f < param_.uiFrameNum; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const Record &mot = rec_.seen[2 * f];
            const Record &rec = rec_.seen[2 * f + 1];
            EXPECT_EQ(mot.kind, 0u);
            EXPECT_EQ(mot.tp, 0u);
            EXPECT_EQ(mot.thread, "PV_MOT_C_0");
            EXPECT_EQ(rec.kind, 0u);
            EXPECT_EQ(rec.tp, 1u);
            EXPECT_EQ(rec.thread, "PV_Rec_C_0");
            EXPECT_EQ(mot.out, &outs_[f]);
            EXPECT_EQ(rec.out, &outs_[f]);
        }
        for (const Record &r : rec_.seen)
            EXPECT_NE(r.kind, 4u) << "no result of kind 4";
        // The detector runs on the frames with a second image only.
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(detKey_), (param_.uiFrameNum + 2) / 3);
        // The quality models and the tracker's re-identification ran on the scene's crops.
        for (const char *m : {"ga.wk", "gt.wk", "jq.wk", "st.wk"})
            EXPECT_GT(PLAT_TEST_ZapuPassCount(key_of(m)), 0u) << m;
    }
    // The engine's key of a model file of the directory.
    uint32_t key_of(const char *name)
    {
        std::vector<uint8_t> data;
        FILE *fp = fopen(dir_.Path(name).c_str(), "rb");
        EXPECT_NE(fp, nullptr) << name;
        if (fp == nullptr)
            return 0;
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            data.insert(data.end(), buf, buf + n);
        fclose(fp);
        return PLAT_TEST_ZapuModelKey(data.data(), static_cast<uint32_t>(data.size()));
    }
    // Identities of the tracking results by target, as their boxes cover it.
    std::map<uint32_t, std::set<int64_t>> identities();
    QV_SCENE_PARAM param_ = {};
    QV_SCENE *scene_ = nullptr;
    uint32_t detKey_ = 0;
    std::vector<int> outs_;
    std::set<uint8_t *> srcs_;                          // full-size images fed
    std::set<uint8_t *> shorts_;                        // second full-size images fed
    std::vector<std::pair<uint8_t *, uint8_t *>> imgs_; // per frame: its two full-size images
};

double iou(const ST_IVS_RECT &r, const QV_SCENE_OBJ &t)
{
    const double x1 = std::max<double>(r.x, t.iSrcX);
    const double y1 = std::max<double>(r.y, t.iSrcY);
    const double x2 = std::min<double>(r.x + r.w, t.iSrcX + t.iSrcW);
    const double y2 = std::min<double>(r.y + r.h, t.iSrcY + t.iSrcH);
    if (x2 <= x1 || y2 <= y1)
        return 0.0;
    const double i = (x2 - x1) * (y2 - y1);
    return i / (double(r.w) * r.h + double(t.iSrcW) * t.iSrcH - i);
}

// The main rectangle of a tracking result.
const ST_IVS_RECT &mot_rect(const ST_IPC_RESULT_OBJ &o)
{
    return o.ObjType == QV_IPC_OBJ_VEHICLE ? o.unAttr.stVeh.stVehRect : o.unAttr.stPed.stPedRect;
}

bool tracked_kind(uint32_t kind)
{
    return kind == QV_SCENE_KIND_VEHICLE || kind == QV_SCENE_KIND_PERSON || kind == QV_SCENE_KIND_TURNED ||
           kind == QV_SCENE_KIND_NONMOTOR || kind == QV_SCENE_KIND_RIDER;
}

std::map<uint32_t, std::set<int64_t>> AllScene::identities()
{
    std::map<uint32_t, std::set<int64_t>> idsOf;
    for (uint32_t f = 0; f < param_.uiFrameNum; ++f) {
        const QV_SCENE_TRUTH t = truth(f);
        for (const ST_IPC_RESULT_OBJ &o : rec_.seen[2 * f].objs) {
            for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
                const QV_SCENE_REC_TARGET r = rec_target(t.astObj[k].uiTarget);
                if (tracked_kind(r.uiKind) && iou(mot_rect(o), t.astObj[k]) >= 0.5)
                    idsOf[t.astObj[k].uiTarget].insert(o.iTrackID);
            }
        }
    }
    return idsOf;
}

// A final object and the frame of its snapshot record.
struct Final {
    ST_IPC_RESULT_OBJ obj;
    uint32_t frame;
};

// Final objects of the snapshot records by identity.
std::map<int64_t, std::vector<Final>> finals_of(const std::vector<Record> &recs)
{
    std::map<int64_t, std::vector<Final>> finals;
    for (size_t k = 0; k < recs.size(); ++k) {
        if (recs[k].tp != 1)
            continue;
        for (const ST_IPC_RESULT_OBJ &o : recs[k].objs) {
            if (o.bFinish != 0)
                finals[o.iTrackID].push_back({o, static_cast<uint32_t>(k / 2)});
        }
    }
    return finals;
}

// With the face and person thresholds applied on the way: every vehicle,
// person and non-motor vehicle is one identity ending in one final object of
// its kind; vehicles read as scripted, persons tracked over their bodies with
// their faces, the frontal face valid and the turned one not.
TEST_F(AllScene, ReportsEveryTargetOnce)
{
    make_scene(10, 300);
    ASSERT_EQ(create_all(), 0u);
    run([&](uint32_t f) {
        if (f != 12)
            return;
        std::string text = alg_text(kFaceText);
        ASSERT_EQ(IQV_IPC_Control(h_, &text[0], DL_SET_XML_PARAMS), 0u);
    });
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    expect_frame_records();

    const std::map<uint32_t, std::set<int64_t>> idsOf = identities();
    const std::map<int64_t, std::vector<Final>> finals = finals_of(rec_.seen);
    const uint32_t kColour[14] = {9, 7, 8, 2, 6, 11, 4, 10, 5, 14, 1, 3, 12, 13};
    uint32_t kinds[8] = {};
    for (uint32_t i = 0; i < param_.uiTargetNum; ++i) {
        SCOPED_TRACE("target " + std::to_string(i));
        const QV_SCENE_REC_TARGET r = rec_target(i);
        if (r.uiKind == QV_SCENE_KIND_RIDER || !tracked_kind(r.uiKind))
            continue;
        const auto ids = idsOf.find(i);
        ASSERT_NE(ids, idsOf.end()) << "never tracked";
        ASSERT_EQ(ids->second.size(), 1u) << "one identity";
        const int64_t id = *ids->second.begin();
        const auto fin = finals.find(id);
        ASSERT_NE(fin, finals.end()) << "identity " << id << " never finished";
        ASSERT_EQ(fin->second.size(), 1u) << "identity " << id << " finishes once";
        const ST_IPC_RESULT_OBJ &o = fin->second[0].obj;
        // Its snapshot is this frame's or one the caller was asked to keep.
        const uint32_t ff = fin->second[0].frame;
        const uint8_t *snap = o.stSnapShot.pucImageData;
        const std::vector<uint8_t *> none;
        const std::vector<uint8_t *> &kept = ff > 0 ? rec_.seen[2 * ff - 1].held : none;
        const bool held = snap == imgs_[ff].first || snap == imgs_[ff].second ||
                          std::find(kept.begin(), kept.end(), snap) != kept.end();
        ++kinds[r.uiKind];
        switch (r.uiKind) {
        case QV_SCENE_KIND_VEHICLE:
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_VEHICLE);
            EXPECT_EQ(o.bEnd, 1u);
            EXPECT_STREQ(reinterpret_cast<const char *>(&o) + 68, r.acPlate);
            EXPECT_EQ(o.unAttr.stVeh.uiMainColor, kColour[r.uiColorIdx]);
            EXPECT_EQ(o.unAttr.stVeh.uiVehType, static_cast<uint32_t>(r.aiModelWord[2]));
            // Captured from a detection frame's second image.
            EXPECT_EQ(shorts_.count(o.stSnapShot.pucImageData), 1u) << "vehicle snapshot image";
            EXPECT_TRUE(held) << "vehicle snapshot not held";
            break;
        case QV_SCENE_KIND_NONMOTOR:
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_NONMOTOR);
            EXPECT_EQ(srcs_.count(o.stSnapShot.pucImageData), 1u) << "non-motor snapshot image";
            EXPECT_TRUE(held) << "non-motor snapshot not held";
            break;
        default: {
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_PERSON);
            EXPECT_EQ(o.unAttr.stPed.bFaceValid, r.bFrontal) << "face of identity " << id;
            // While it is visible, every tracking result of the identity lies
            // over the person's body and every face it carries over its face.
            uint32_t over = 0;
            uint32_t faces = 0;
            for (uint32_t f = 0; f < param_.uiFrameNum; ++f) {
                const QV_SCENE_TRUTH t = truth(f);
                const QV_SCENE_OBJ *b = nullptr;
                const QV_SCENE_OBJ *fc = nullptr;
                for (uint32_t k = 0; k < t.uiVisibleNum; ++k) {
                    b = t.astObj[k].uiTarget == i ? &t.astObj[k] : b;
                    fc = t.astObj[k].uiTarget == r.uiFace ? &t.astObj[k] : fc;
                }
                for (const ST_IPC_RESULT_OBJ &m : rec_.seen[2 * f].objs) {
                    if (m.iTrackID != id || b == nullptr)
                        continue;
                    const ST_IPC_RESULT_PED &ped = m.unAttr.stPed;
                    EXPECT_GE(iou(ped.stPedRect, *b), 0.5)
                        << "PedRect " << ped.stPedRect.x << "," << ped.stPedRect.y << " " << ped.stPedRect.w
                        << "x" << ped.stPedRect.h << " in frame " << f;
                    ++over;
                    if (ped.bHasFace == 0)
                        continue;
                    EXPECT_GE(iou(ped.FaceRect, *fc), 0.5)
                        << "FaceRect " << ped.FaceRect.x << "," << ped.FaceRect.y << " " << ped.FaceRect.w
                        << "x" << ped.FaceRect.h << " in frame " << f;
                    ++faces;
                }
            }
            EXPECT_GT(over, 0u);
            EXPECT_GT(faces, 0u) << "never with its face";
        }
        }
    }
    EXPECT_EQ(kinds[QV_SCENE_KIND_VEHICLE], 2u);
    EXPECT_EQ(kinds[QV_SCENE_KIND_PERSON], 1u);
    EXPECT_EQ(kinds[QV_SCENE_KIND_TURNED], 1u);
    EXPECT_EQ(kinds[QV_SCENE_KIND_NONMOTOR], 1u);
}

// Without any control text the tracking region is the whole image from the
// start: the targets are tracked and reported.
TEST_F(AllScene, ReportsTargetsWithoutControl)
{
    make_scene(10, 300);
    ASSERT_EQ(create_all(), 0u);
    run();
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    expect_frame_records();
    const std::map<uint32_t, std::set<int64_t>> idsOf = identities();
    const std::map<int64_t, std::vector<Final>> finals = finals_of(rec_.seen);
    for (uint32_t i = 0; i < param_.uiTargetNum; ++i) {
        const QV_SCENE_REC_TARGET r = rec_target(i);
        if (r.uiKind != QV_SCENE_KIND_VEHICLE && r.uiKind != QV_SCENE_KIND_PERSON &&
            r.uiKind != QV_SCENE_KIND_TURNED)
            continue;
        const auto ids = idsOf.find(i);
        ASSERT_NE(ids, idsOf.end()) << "target " << i << " never reported";
        EXPECT_EQ(finals.count(*ids->second.begin()), 1u) << "target " << i << " never finished";
    }
}

// Texts applied while the scene runs, every second one clearing the track
// lists: every frame still ends in its two records, and after each clear
// only identities made after it are reported.
TEST_F(AllScene, ControlTextsOnTheWay)
{
    make_scene(10, 300);
    ASSERT_EQ(create_all(), 0u);
    const std::string keep = kFaceText;
    const std::string clear = kFaceText + elem("Snapshot", elem("TrackListClear", "1"));
    std::vector<uint32_t> clears;
    run([&](uint32_t f) {
        if (f % 30 != 0)
            return;
        const bool c = (f / 30) % 2 == 1;
        std::string text = alg_text(c ? clear : keep);
        ASSERT_EQ(IQV_IPC_Control(h_, &text[0], DL_SET_XML_PARAMS), 0u) << f;
        if (c)
            clears.push_back(f);
    });
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    expect_frame_records();
    ASSERT_EQ(clears.size(), param_.uiFrameNum / 60);
    for (uint32_t c : clears) {
        std::set<int64_t> before;
        for (uint32_t f = 0; f < c; ++f) {
            for (int r = 0; r < 2; ++r)
                for (const ST_IPC_RESULT_OBJ &o : rec_.seen[2 * f + r].objs)
                    before.insert(o.iTrackID);
        }
        EXPECT_FALSE(before.empty());
        for (uint32_t f = c; f < param_.uiFrameNum; ++f) {
            for (int r = 0; r < 2; ++r)
                for (const ST_IPC_RESULT_OBJ &o : rec_.seen[2 * f + r].objs)
                    EXPECT_EQ(before.count(o.iTrackID), 0u)
                        << "identity " << o.iTrackID << " of before the clear at " << c << " in frame " << f;
        }
    }
}

// A frame's result waits for the quality stage to be done with the frame:
// until then the caller may not reuse its image.
TEST_F(AllScene, ResultWaitsForTheQualityStage)
{
    make_scene(10, 60);
    ASSERT_EQ(create_all(), 0u);
    g_qaHold.held.store(-1);
    g_qaHold.deliveredFirst.store(false);
    run([&](uint32_t f) {
        if (f == 0) {
            g_qaHold.outs.store(outs_.data());
            g_qaHold.from.store(30);
        }
    });
    g_qaHold.from.store(-1);
    ASSERT_GE(g_qaHold.held.load(), 30) << "no frame was held";
    EXPECT_FALSE(g_qaHold.deliveredFirst.load())
        << "frame " << g_qaHold.held.load()
        << " was delivered while its quality crops were still to be taken";
    expect_frame_records();
}

// Frames fed without waiting, then the channel deleted with them in flight:
// every record delivered is a fed frame's, and nothing is left behind (the
// fixture counts media blocks and loaded models).
TEST_F(AllScene, DeleteWithFramesInFlight)
{
    make_scene(10, QV_SCENE_MAX_SLOTS);
    ASSERT_EQ(create_all(), 0u);
    outs_.assign(param_.uiFrameNum, 0);
    for (uint32_t f = 0; f < param_.uiFrameNum; ++f) {
        ST_IPC_FRAME fr;
        ASSERT_EQ(QV_SCENE_Draw(scene_, f, f, &fr), 0u);
        const uint32_t ret = IQV_IPC_Process(h_, &fr, &outs_[f]);
        // A full ring refuses the frame; nothing else may fail.
        EXPECT_TRUE(ret == 0 || ret == 0x8000011u || ret == 0x8050003u) << f << ": 0x" << std::hex << ret;
    }
    ASSERT_EQ(IQV_IPC_Delete(&h_), 0u);
    std::lock_guard<std::mutex> g(rec_.lock);
    EXPECT_LE(rec_.seen.size(), 2u * param_.uiFrameNum);
    for (const Record &r : rec_.seen) {
        const int *out = static_cast<const int *>(r.out);
        EXPECT_TRUE(out >= outs_.data() && out < outs_.data() + outs_.size()) << "a record of no fed frame";
    }
}

} // namespace
