// IPS video channels (types 2, 4, 10, 16) through the exported interface with
// every stage of the ability: scripted face detector, tracker, quality models.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chn_fixture.h"
#include "det_test_util.h"
#include "init_text.h"
#include "iqv_ipc.h"
#include "iss_test_util.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "plat_test.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_global.h"
#include "qv_ips_alg.h"

using isstest::Seen;

namespace
{

const auto kWait = std::chrono::seconds(30); // fail-safe only

int32_t fx(double v)
{
    return static_cast<int32_t>(v * hwk::kOne + 0.5);
}

// ---- scripted models ----

const uint32_t kGrid = 4;
enum { kBodyIdx = 0, kFaceIdx = 1, kHeadIdx = 2 };
using Want = dettest::FaceBox;

dettest::Lit box(uint32_t b, uint32_t a, uint32_t cls, const Want &w, uint32_t fw, uint32_t fh)
{
    return dettest::FaceLit(b, a, cls, 0.9, w, fw, fh, kGrid);
}

// Tag k: a person with face and head, k detector pixels right of the frame's
// centre column.
const uint32_t kWalkFrames = 120;

hwk::Builder face_model(uint32_t fw, uint32_t fh)
{
    dettest::Layout l{fw, fh, 1, {{kGrid, kGrid}, {kGrid, kGrid}, {kGrid, kGrid}}, 0, 8};
    l.blobAnchors = {8, 8, 11};
    std::vector<std::vector<dettest::Lit>> frames;
    for (uint32_t k = 0; k < kWalkFrames; ++k) {
        const int32_t cx = static_cast<int32_t>(fw) * 2 / 5 + static_cast<int32_t>(k);
        const int32_t top = static_cast<int32_t>(fh) / 7;
        frames.push_back({box(2, 0, kFaceIdx, {cx - 12, top + 8, cx + 12, top + 34}, fw, fh),
                          box(2, 1, kHeadIdx, {cx - 18, top, cx + 18, top + 40}, fw, fh),
                          box(1, 3, kBodyIdx, {cx - 40, top, cx + 40, top + 300}, fw, fh)});
    }
    return dettest::Model(l, frames);
}

// Crowd channels: region 0 of each batch of five holds a large person, a few
// pixels further right on every pass.
hwk::Builder crowd_model()
{
    const uint32_t fw = 1280;
    const uint32_t fh = 704;
    std::vector<std::vector<dettest::Lit>> passes;
    for (uint32_t pass = 0; pass < 32; ++pass) {
        const int32_t dx = static_cast<int32_t>(6 * pass);
        passes.push_back({box(2, 7, kFaceIdx, {400 + dx, 200, 520 + dx, 340}, fw, fh),
                          box(1, 4, kHeadIdx, {380 + dx, 170, 540 + dx, 360}, fw, fh),
                          box(0, 3, kBodyIdx, {300 + dx, 150, 620 + dx, 700}, fw, fh)});
    }
    return dettest::FaceCrowdModel(fw, fh, kGrid, QV_IPS_GROUP_NUM, passes);
}

// Quality models by usrMask bit: face key points and attitude, person key
// points, is-face, is-person.
enum { kFaceKps = 0, kPedKps, kIsFace, kIsPed, kModels };
const char *const kNames[kModels] = {"ga.wk", "qk.wk", "gt.wk", "jq.wk"};

hwk::Builder qa_model(int m)
{
    hwk::Builder b;
    switch (m) {
    case kFaceKps:
        b.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 5, "hm", hwk::Gen::Const(hwk::kOne / 4))
            .Dst(hwk::kTypeS32, 1, 1, 3, "pose", hwk::Gen::Const(hwk::kOne / 4))
            .Dst(hwk::kTypeS32, 1, 1, 1, "obj", hwk::Gen::Const(hwk::kOne / 4))
            .Dst(hwk::kTypeS32, 2, 1, 1, "clear", hwk::Gen::Const(hwk::kOne / 4));
        break;
    case kIsFace:
        b.Segment()
            .Src(hwk::kTypeYuv420, 96, 96, 3, "data")
            .Dst(hwk::kTypeS32, 2, 1, 1, "tyre", hwk::Gen::Dense(hwk::kSelCycle, {{fx(0.7), fx(0.2)}}));
        break;
    case kPedKps:
        b.Segment()
            .Src(hwk::kTypeYuv420, 80, 180, 3, "data")
            .Dst(hwk::kTypeS32, 4, 4, 3, "hm", hwk::Gen::Const(hwk::kOne / 4));
        break;
    default:
        b.Segment()
            .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls",
                 hwk::Gen::Dense(hwk::kSelCycle, {{fx(0.9), fx(0.06), fx(0.04)}}));
        break;
    }
    return b;
}

// ---- the caller's callback ----

std::mutex g_holdLock;
std::condition_variable g_holdCv;
void *g_holdOut = nullptr; // the Rec callback of this frame waits while set
bool g_holdReached = false;
std::atomic<bool> g_closed{false};
std::atomic<uint32_t> g_afterClose{0};

int32_t on_result(void *h, void *out, uint32_t kind, void *rec)
{
    if (g_closed.load())
        ++g_afterClose;
    const ST_IPC_RESULT *r = static_cast<const ST_IPC_RESULT *>(rec);
    if (r->tp == QV_IPC_RESULT_TP_SNAP) {
        std::unique_lock<std::mutex> g(g_holdLock);
        if (g_holdOut != nullptr && g_holdOut == out) {
            g_holdReached = true;
            g_holdCv.notify_all();
            g_holdCv.wait(g, [] { return g_holdOut == nullptr; });
        }
    }
    return isstest::Recorder::fxn(h, out, kind, rec);
}

void hold(void *out)
{
    std::lock_guard<std::mutex> g(g_holdLock);
    g_holdOut = out;
    g_holdReached = false;
}
bool wait_held()
{
    std::unique_lock<std::mutex> g(g_holdLock);
    return g_holdCv.wait_for(g, kWait, [] { return g_holdReached; });
}
void release()
{
    {
        std::lock_guard<std::mutex> g(g_holdLock);
        g_holdOut = nullptr;
    }
    g_holdCv.notify_all();
}

class IpsVideo : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_closed = false;
        g_afterClose = 0;
        text_ = qvtest::init_xml(0);
        ASSERT_EQ(IQV_IPC_Init(&global_, &text_[0]), 0u);
        PLAT_TEST_ZapuReset();
        blocks_ = PLAT_TEST_CmbLiveBlocks(nullptr);
        models_ = PLAT_TEST_ZapuLiveModels();
        isstest::g_rec = &rec_;
        outs_.resize(kWalkFrames);
    }
    void TearDown() override
    {
        release();
        for (uint32_t k : keys_)
            PLAT_TEST_ZapuGate(k, 0);
        if (h_ != nullptr)
            remove();
        src_.reset();
        det_.reset();
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_) << "model left loaded";
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_) << "media memory left";
        EXPECT_EQ(IQV_IPC_Destroy(&global_), 0u);
        PLAT_TEST_ZapuReset();
        isstest::g_rec = nullptr;
    }

    // A model directory with the detector, the tracker's model and the
    // quality models of the mask bits.
    void models(uint32_t mask, bool traditional = false, bool crowd = false)
    {
        dir_.reset(new dettest::ModelDir());
        dir_->Write(dettest::ReidModel(), "st.wk");
        if (crowd)
            dir_->Write(crowd_model(), "etw.wk");
        else if (traditional)
            dir_->Write(face_model(960, 512), "etwn.wk");
        else
            dir_->Write(face_model(1280, 704), "etw.wk");
        for (int m = 0; m < kModels; ++m) {
            keys_[m] = 0;
            if ((mask & (1u << m)) != 0)
                dir_->Write(qa_model(m), kNames[m], &keys_[m]);
        }
        path_ = dir_->Path("");
    }

    uint32_t create(uint32_t type, uint32_t model = 0)
    {
        ST_IPC_CREATE_PARAM p = {};
        p.pcModePath = &path_[0];
        p.iWidth = 1920;
        p.iHeight = 1080;
        p.enChannelType = type;
        p.ModelType = model;
        p.pFun = on_result;
        const uint32_t ret = IQV_IPC_Create(global_, &h_, &p);
        if (ret == 0) {
            const QV_IPC_HANDLE *c = static_cast<const QV_IPC_HANDLE *>(h_);
            det_ = std::make_unique<dettest::TagImage>(static_cast<uint32_t>(c->iDetWidth),
                                                       static_cast<uint32_t>(c->iDetHeight), 0);
            src_ = std::make_unique<mdltest::Yuv>(1920, 1080, 1920, true);
        }
        return ret;
    }
    void remove()
    {
        EXPECT_EQ(IQV_IPC_Delete(&h_), 0u);
        g_closed = true;
        h_ = nullptr;
    }
    QV_IPC_HANDLE *chn()
    {
        return static_cast<QV_IPC_HANDLE *>(h_);
    }
    void *out(uint32_t i)
    {
        return &outs_.at(i);
    }
    uint32_t feed(uint32_t i)
    {
        det_->Retag(i);
        ST_IPC_FRAME fr = {};
        fr.DL_Src = src_->image();
        fr.DL_Det = det_->image();
        return IQV_IPC_Process(h_, &fr, out(i));
    }
    // The snapshot records (first word 1), in order.
    std::vector<Seen> snaps()
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        std::vector<Seen> v;
        for (const Seen &s : rec_.seen)
            if (s.kind == QV_IPC_RESULT_KIND_NORMAL && s.tp == QV_IPC_RESULT_TP_SNAP)
                v.push_back(s);
        return v;
    }
    std::vector<Seen> tracking()
    {
        std::lock_guard<std::mutex> g(rec_.lock);
        std::vector<Seen> v;
        for (const Seen &s : rec_.seen)
            if (s.kind == QV_IPC_RESULT_KIND_NORMAL && s.tp == QV_IPC_RESULT_TP_TRACK)
                v.push_back(s);
        return v;
    }
    bool wait_snaps(size_t n)
    {
        std::unique_lock<std::mutex> g(rec_.lock);
        return rec_.cv.wait_for(g, kWait, [&] {
            size_t k = 0;
            for (const Seen &s : rec_.seen)
                k += s.tp == QV_IPC_RESULT_TP_SNAP ? 1 : 0;
            return k >= n;
        });
    }
    // Waits for the snapshot record of an out pointer.
    bool wait_out(void *o)
    {
        std::unique_lock<std::mutex> g(rec_.lock);
        return rec_.cv.wait_for(g, kWait, [&] {
            for (const Seen &s : rec_.seen)
                if (s.tp == QV_IPC_RESULT_TP_SNAP && s.out == o)
                    return true;
            return false;
        });
    }
    Seen snap_of(void *o)
    {
        for (const Seen &s : snaps())
            if (s.out == o)
                return s;
        return Seen();
    }
    // Frames a..b-1, each taken by the Rec stage before the next.
    void run(uint32_t a, uint32_t b)
    {
        const size_t before = snaps().size();
        for (uint32_t i = a; i < b; ++i) {
            ASSERT_EQ(feed(i), 0u) << i;
            ASSERT_TRUE(wait_snaps(before + i - a + 1)) << "frame " << i;
        }
    }
    // Waits until the Mot thread took every Det-to-Mot node.
    // Waits until the Mot and the Qa stage took every node of their rings.
    bool mot_drained()
    {
        const auto until = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            pthread_mutex_lock(&chn()->stDet2MotLock);
            const uint32_t k = QV_JFR_GetDet2MotValidNum(chn());
            pthread_mutex_unlock(&chn()->stDet2MotLock);
            pthread_mutex_lock(&chn()->stDet2QaLock);
            const ST_DET2QA *head = chn()->pstDet2QaHead;
            const bool qaBusy = head != nullptr && head->bReady == 1;
            pthread_mutex_unlock(&chn()->stDet2QaLock);
            if (k == 0 && !qaBusy)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
    }
    // Waits until n nodes wait in the Mot-to-Rec ring.
    bool rec_ready(uint32_t n)
    {
        const auto until = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            pthread_mutex_lock(&chn()->stMot2RecLock);
            const uint32_t k = QV_JFR_GetMot2RecValidNum(chn());
            pthread_mutex_unlock(&chn()->stMot2RecLock);
            if (k >= n)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
    }
    void passes(uint32_t *p)
    {
        for (int m = 0; m < kModels; ++m)
            p[m] = keys_[m] != 0 ? PLAT_TEST_ZapuPassCount(keys_[m]) : 0;
    }

    std::string text_;
    void *global_ = nullptr;
    void *h_ = nullptr;
    uint32_t blocks_ = 0;
    uint32_t models_ = 0;
    uint32_t keys_[kModels] = {};
    std::unique_ptr<dettest::ModelDir> dir_;
    std::string path_;
    isstest::Recorder rec_;
    std::unique_ptr<mdltest::Yuv> src_;
    std::unique_ptr<dettest::TagImage> det_;
    std::vector<int> outs_;
};

// Any of the face key-point model's fields.
bool has_quality(const ST_IPC_RESULT_PED &p)
{
    for (float k : p.afKps)
        if (k != 0.0f)
            return true;
    return p.fYaw != 0.0f || p.fPitch != 0.0f || p.fRoll != 0.0f || p.fClarity != 0.0f || p.kpsFace != 0.0f;
}

const uint32_t kFrames = 60;

// Every frame one snapshot on the Rec thread, tracking output on detection
// frames only; the person keeps one identity in both and carries the face
// quality; the models outside the mask never run.
TEST_F(IpsVideo, VideoTypesEndToEnd)
{
    struct Row {
        const char *what;
        uint32_t type, model;
        bool traditional, crowd;
        uint32_t mask;  // quality models the type opens
        uint32_t extra; // models written too that must never run
    };
    const uint32_t kAll = 15;
    const Row rows[] = {
        {"type 2", 2, 0, false, false, kAll, 0},           {"type 2, ModelType 3", 2, 3, false, false, 13, 0},
        {"type 2, traditional", 2, 0, true, false, 13, 0}, {"type 4", 4, 0, false, false, 3, 12},
        {"type 10", 10, 0, false, false, 13, 0},           {"type 16", 16, 0, false, true, 5, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<ipctest::Traditional> trad(r.traditional ? new ipctest::Traditional() : nullptr);
        models(r.mask | r.extra, r.traditional, r.crowd);
        const size_t snap0 = snaps().size();
        const size_t track0 = tracking().size();
        ASSERT_EQ(create(r.type, r.model), 0u);
        if (r.crowd) {
            // the crowd type's face limits come with the first control text
            std::string t = isstest::alg_text("");
            ASSERT_EQ(IQV_IPC_Control(h_, &t[0], DL_SET_XML_PARAMS), 0u);
        }
        uint32_t p0[kModels];
        passes(p0);
        run(0, kFrames);
        uint32_t p1[kModels];
        passes(p1);
        remove();
        g_closed = false;

        const std::vector<Seen> allSnaps = snaps();
        const std::vector<Seen> snap(allSnaps.begin() + static_cast<std::ptrdiff_t>(snap0), allSnaps.end());
        const std::vector<Seen> allTracks = tracking();
        const std::vector<Seen> track(allTracks.begin() + static_cast<std::ptrdiff_t>(track0),
                                      allTracks.end());
        ASSERT_EQ(snap.size(), kFrames);
        ASSERT_EQ(track.size(), kFrames / 3) << "tracking output on detection frames only";
        int64_t id = -1;
        uint32_t withQuality = 0;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const Seen &s = snap[i];
            EXPECT_EQ(s.out, out(i)) << i;
            EXPECT_EQ(s.thread, "IPS_Rec_C_0") << i;
            if (i % 3 == 0) {
                EXPECT_EQ(track[i / 3].out, out(i)) << i;
            }
            ASSERT_LE(s.objNum, 1u) << i;
            if (s.objNum == 0)
                continue;
            const ST_IPC_RESULT_OBJ &o = s.objs[0];
            if (id < 0)
                id = o.iTrackID;
            EXPECT_EQ(o.iTrackID, id) << i;
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_PERSON) << i;
            const ST_IPC_RESULT_PED &ped = o.unAttr.stPed;
            if (i % 3 != 0 || ped.bHasFace != 1)
                continue;
            ++withQuality;
            // the script's quarter in every key point, attitude a quarter of 90 degrees
            for (float k : ped.afKps)
                EXPECT_FLOAT_EQ(k, 0.25f) << i;
            EXPECT_FLOAT_EQ(ped.fYaw, 22.5f) << i;
            EXPECT_FLOAT_EQ(ped.fPitch, 22.5f) << i;
            EXPECT_FLOAT_EQ(ped.fRoll, 22.5f) << i;
            EXPECT_FLOAT_EQ(ped.fClarity, r.crowd ? 0.25f : 0.0f) << "clarity of big faces only";
            EXPECT_GT(ped.FaceScore, 1.0) << i;
        }
        EXPECT_GE(id, 0) << "the person is reported";
        EXPECT_GE(withQuality, 3u) << "with its face and quality";
        size_t tracked = 0;
        for (const Seen &t : track) {
            if (t.objNum == 0)
                continue;
            ++tracked;
            EXPECT_EQ(t.objs[0].iTrackID, id) << "same identity in both outputs";
        }
        EXPECT_GE(tracked, 3u);
        for (int m = 0; m < kModels; ++m) {
            if ((r.mask & (1u << m)) != 0) {
                EXPECT_GT(p1[m], p0[m]) << kNames[m] << " runs";
            } else if ((r.extra & (1u << m)) != 0) {
                EXPECT_EQ(p1[m], p0[m]) << kNames[m] << " outside the mask";
            }
        }
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    }
}

// A detection cycle of 4 from the channel's control sends persons to the
// is-person model only.
TEST_F(IpsVideo, LongDetectionCycleSendsPersonsToIsPersonOnly)
{
    models(15);
    ASSERT_EQ(create(2), 0u);
    std::string t = isstest::alg_text(isstest::elem("DET", isstest::elem("DetCycle", "4")));
    ASSERT_EQ(IQV_IPC_Control(h_, &t[0], DL_SET_XML_PARAMS), 0u);
    run(0, 24);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(keys_[kPedKps]), 0u) << "\"qk.wk\"";
    EXPECT_GT(PLAT_TEST_ZapuPassCount(keys_[kIsPed]), 0u) << "\"jq.wk\"";
    EXPECT_GT(PLAT_TEST_ZapuPassCount(keys_[kFaceKps]), 0u) << "faces as before";
    EXPECT_EQ(tracking().size(), 6u) << "frames 0, 4, 8, ...";
}

// Face quality held past the Rec stage's tries, or failing: every frame
// still comes with its face, the quality fields empty; once the model is
// back, the next detection frame has its own quality.
TEST_F(IpsVideo, LateOrFailingQualityLeavesTheFieldsEmpty)
{
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "late");
        models(3); // type 4: no engine work besides detection and quality
        const size_t snap0 = snaps().size();
        ASSERT_EQ(create(4), 0u);
        const uint32_t ga = keys_[kFaceKps];
        if (failing)
            PLAT_TEST_ZapuFailForward(ga, 0xA0010001u);
        else
            PLAT_TEST_ZapuGate(ga, 1);
        uint32_t held = 0;
        for (uint32_t i = 0; i < kFrames; ++i) {
            run(i, i + 1);
            if (!failing && i % 3 == 0) {
                // delivered without it: now let the held pass finish
                ASSERT_EQ(PLAT_TEST_ZapuWaitGate(ga, ++held, 30000), 0) << i;
                PLAT_TEST_ZapuRelease(ga, 1);
            }
        }
        PLAT_TEST_ZapuGate(ga, 0);
        PLAT_TEST_ZapuFailForward(ga, 0);
        run(kFrames, kFrames + 1);
        remove();
        g_closed = false;
        const std::vector<Seen> all = snaps();
        ASSERT_EQ(all.size() - snap0, kFrames + 1);
        uint32_t faces = 0;
        for (uint32_t i = 0; i < kFrames; ++i) {
            EXPECT_EQ(all[snap0 + i].out, out(i));
            for (const ST_IPC_RESULT_OBJ &o : all[snap0 + i].objs) {
                faces += o.unAttr.stPed.bHasFace;
                EXPECT_FALSE(has_quality(o.unAttr.stPed)) << i;
                if (!failing && o.unAttr.stPed.bHasFace == 1) {
                    EXPECT_LT(o.unAttr.stPed.FaceScore, 1.0) << "no assessed score: " << i;
                }
            }
        }
        EXPECT_GT(faces, 0u) << "the face itself is reported";
        const Seen &back = all.back();
        ASSERT_EQ(back.objs.size(), 1u);
        EXPECT_TRUE(has_quality(back.objs[0].unAttr.stPed)) << "the frame's own results";
    }
}

// Without "ga.wk" the channel is refused with the model service's code and
// leaves nothing; the slot serves the next channel.
TEST_F(IpsVideo, MissingFaceQualityModelRefusesTheChannel)
{
    qvtest::LogCapture cap(4);
    models(15 & ~1u);
    const uint32_t ret = create(2);
    EXPECT_NE(ret, 0u);
    EXPECT_TRUE(
        qvtest::LogCapture::has("Qa_IPS C:0,QV_QA_Create err " + std::to_string(static_cast<int32_t>(ret))))
        << "the model service's code, passed on";
    EXPECT_EQ(h_, nullptr);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), models_);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), blocks_);
    models(15);
    qvtest::LogCapture::clear();
    ASSERT_EQ(create(2), 0u);
    EXPECT_TRUE(qvtest::LogCapture::has("Qa_IPS C:0, QV_IPS_Qa_Create success. ")) << "the same slot";
    run(0, 3);
}

// Frames tracked while the Rec stage is held wait in its ring; past its four
// nodes the Mot stage drops them, and the quality results of the dropped
// detection frames are never asked for. More of them than type 10's store
// holds (12 frames) must not cost later frames, delivered from a backlog,
// their own results.
TEST_F(IpsVideo, DroppedFramesDoNotCostLaterFramesTheirQuality)
{
    qvtest::LogCapture cap(4);
    models(13);
    ASSERT_EQ(create(10), 0u);
    run(0, 30);
    std::string t = isstest::alg_text(isstest::elem("DET", isstest::elem("DetCycle", "1")));
    ASSERT_EQ(IQV_IPC_Control(h_, &t[0], DL_SET_XML_PARAMS), 0u);
    run(30, 33);
    // Holds frame h in its callback and tracks frames h+1..last behind it.
    const auto backlog = [&](uint32_t h, uint32_t last) {
        hold(out(h));
        ASSERT_EQ(feed(h), 0u);
        ASSERT_TRUE(wait_held());
        for (uint32_t i = h + 1; i <= last; ++i) {
            ASSERT_EQ(feed(i), 0u) << i;
            ASSERT_TRUE(mot_drained()) << i;
        }
    };
    qvtest::LogCapture::clear();
    backlog(33, 63); // every frame detects: a few wait, the rest are dropped
    const size_t dropped = qvtest::LogCapture::count("Err: MotBuff is full");
    EXPECT_GT(dropped, 12u);
    release();
    ASSERT_TRUE(wait_out(out(33 + static_cast<uint32_t>(chn()->Mot2RecNum)))) << "the ring's nodes";

    qvtest::LogCapture::clear();
    backlog(64, 67);
    ASSERT_TRUE(rec_ready(3));
    release();
    for (uint32_t f = 65; f <= 67; ++f) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(wait_out(out(f)));
        EXPECT_FALSE(qvtest::LogCapture::has("Rec_IPS C:0,F:" + std::to_string(f) + " TrackNum"))
            << "its results were there";
        const Seen s = snap_of(out(f));
        ASSERT_EQ(s.objs.size(), 1u);
        EXPECT_EQ(s.objs[0].unAttr.stPed.bHasFace, 1u);
        EXPECT_TRUE(has_quality(s.objs[0].unAttr.stPed));
    }
}

// Deleting mid-stream: the nodes waiting for the Rec stage are delivered
// during the delete, nothing after it.
TEST_F(IpsVideo, DeleteMidStreamDeliversReadyNodes)
{
    models(15);
    ASSERT_EQ(create(2), 0u);
    hold(out(0));
    ASSERT_EQ(feed(0), 0u);
    ASSERT_TRUE(wait_held());
    const uint32_t ready = 5;
    for (uint32_t i = 1; i <= ready; ++i)
        ASSERT_EQ(feed(i), 0u);
    ASSERT_TRUE(rec_ready(ready));
    std::thread del([&] { remove(); });
    release();
    del.join();
    const std::vector<Seen> s = snaps();
    ASSERT_EQ(s.size(), ready + 1);
    for (uint32_t i = 0; i <= ready; ++i)
        EXPECT_EQ(s[i].out, out(i)) << i;
    EXPECT_EQ(g_afterClose.load(), 0u);
}

} // namespace
