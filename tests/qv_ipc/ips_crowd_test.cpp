// IPS crowd detection: five regions of a 1920 x 1080 source detected as one
// batch by a scripted face network (one script frame per region, in region
// order), merged into targets in detection pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "det_test_util.h"
#include "log_capture.h"
#include "media_block.h"
#include "plat_test.h"
#include "qv_ips_alg.h"
#include "qv_ivs_common.h"
#include "qv_opx_alg.h"

using qvtest::LogCapture;
using qvtest::MediaBlock;

namespace
{

constexpr int32_t kSrcW = 1920;
constexpr int32_t kSrcH = 1080;
constexpr int32_t kDetW = 1280; // detection image and detector frame
constexpr int32_t kDetH = 704;
// The batch is five such images. Each box script is written in detector-frame pixels of 1280 x 704
// and scaled to the network's grid, so this size doesn't enter the coordinates.
constexpr uint32_t kImgW = 128; // group images: the scripted network's input
constexpr uint32_t kImgH = 64;
// YUV 4:2:0 takes one and a half bytes per pixel: 128 x 64 x 3 / 2 = 12288.
constexpr uint32_t kImgBytes = kImgW * kImgH * 3 / 2;
constexpr uint32_t kGrid = 8;
constexpr uint32_t kRegions = 5;

// The values are offsets into the class planes of the network output, see crowd_model, so their
// order matters.
enum Cls { kBody = 0, kFace = 1, kHead = 2 };

struct Box {
    int32_t x1, y1, x2, y2;
};

// One scripted box of a region image (0 to 4), in detector-frame pixels.
struct Obj {
    uint32_t region;
    Cls cls;
    Box box;
    double score;
};

int32_t raw_of(double v)
{
    return static_cast<int32_t>(std::lround(v * 4096.0));
}

// The score that is left after the fixed-point step. 0.8 comes back as 3277 / 4096, about 0.80005,
// which is too far from 0.8 for EXPECT_FLOAT_EQ, so expected scores go through here.
float score_of(double v)
{
    return static_cast<float>(raw_of(v)) / 4096.0f;
}

// A face with its head around it (score 0.9).
void person(std::vector<Obj> *objs, uint32_t region, Box face, double score, int32_t margin = 4)
{
    // The head is needed for a result: a face scripted without one gives no target, as one of the
    // merge rows shows.
    objs->push_back({region, kFace, face, score});
    objs->push_back(
        {region, kHead, {face.x1 - margin, face.y1 - margin, face.x2 + margin, face.y2 + margin}, 0.9});
}

// The network: image r of a pass gets frame r, and every box decodes to the
// given corners (the centre a quarter pixel off so that both edges truncate to them).
hwk::Builder crowd_model(const std::vector<Obj> &objs)
{
    // Indexed by output blob, then by region; each frame lists only the values to be set.
    std::vector<std::vector<std::vector<hwk::SparseEntry>>> script(
        3, std::vector<std::vector<hwk::SparseEntry>>(kRegions));
    // Counts the boxes already placed for each region, blob and anchor, so that two boxes with the
    // same anchor get different cells instead of overwriting each other. The grid has room for 64
    // per combination.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> used;
    for (const Obj &o : objs) {
        const double w = o.box.x2 - o.box.x1;
        const double h = o.box.y2 - o.box.y1;
        uint32_t blob = 0, a = 0;
        facenet::NearestAnchor(w, h, &blob, &a);
        const uint32_t cell = used[{o.region, blob, a}]++;
        const uint32_t row = cell / kGrid;
        const uint32_t col = cell % kGrid;
        // The cell is merely the next free one, so the offset has to carry the real position:
        // centre in grid units minus the cell's column. For a box from 100 to 160, (130 + 0.25) /
        // 1280 x 8 = 0.814 in column 0, and -0.186 if it landed in column 1.
        const double cx = ((o.box.x1 + o.box.x2) / 2.0 + 0.25) / kDetW * kGrid - col;
        const double cy = ((o.box.y1 + o.box.y2) / 2.0 + 0.25) / kDetH * kGrid - row;
        // The first five of an anchor's eight planes: centre x, centre y, width and height
        // relative to the anchor, and a fixed 1.0 (4096). The score follows in one of the three
        // class planes.
        const int32_t planes[] = {raw_of(cx), raw_of(cy), facenet::OddsRaw(w / facenet::kAnchors[blob][a][0]),
                                  facenet::OddsRaw(h / facenet::kAnchors[blob][a][1]), 4096};
        std::vector<hwk::SparseEntry> &frame = script[blob][o.region];
        for (uint32_t p = 0; p < 5; ++p)
            frame.push_back({static_cast<uint16_t>(a * 8 + p), static_cast<uint16_t>(row),
                             static_cast<uint16_t>(col), planes[p]});
        frame.push_back({static_cast<uint16_t>(a * 8 + 5 + o.cls), static_cast<uint16_t>(row),
                         static_cast<uint16_t>(col), raw_of(o.score)});
    }
    hwk::Builder b;
    hwk::SegDesc &s = b.Segment();
    s.Src(hwk::kTypeYuv420, kImgW, kImgH, 3, "data");
    // The three outputs have eight planes per anchor, matching the a * 8 + p indexing used for the
    // script.
    for (uint32_t blob = 0; blob < 3; ++blob)
        s.Dst(hwk::kTypeS32, kGrid, kGrid, facenet::kAnchorNum[blob] * 8, "out" + std::to_string(blob),
              hwk::Gen::Sparse(hwk::kSelCycle, 0, script[blob]));
    return b;
}

// Describes a part of a media block as a tightly packed image, with the row step equal to the
// width. The physical and virtual addresses take the same offset and so refer to the same bytes.
ST_DL_IMAGE yuv_image(const MediaBlock &m, uint32_t off, int32_t w, int32_t h)
{
    ST_DL_IMAGE img;
    memset(&img, 0, sizeof img);
    img.iWidth = w;
    img.iHeight = h;
    img.iWidthStep = w;
    img.iChannels = 3;
    img.iBits = 8;
    img.eType = QV_IMAGE_TYPE_YUV420SP;
    img.u64PhyAddr = m.phys() + off;
    img.pucImageData = m.virt() + off;
    return img;
}

// The source regions, each value truncated.
const ST_IVS_RECT kRegionRect[kRegions] = {
    {0, 0, 864, 486}, {480, 0, 864, 486}, {1056, 0, 864, 486}, {0, 432, 1152, 648}, {768, 432, 1152, 648},
};

// The images of each pass the network saw.
struct Seen {
    uint32_t passes = 0;
    uint32_t num = 0;
    std::vector<std::vector<uint8_t>> images;
};

// Runs for each observed pass. The pass counter adds up, while the image count and bytes are
// replaced, so a test sees the latest batch.
void observe(void *user, const PLAT_ZAPU_PASS_S *pass)
{
    Seen *seen = static_cast<Seen *>(user);
    ++seen->passes;
    seen->num = pass->u32Num;
    seen->images.clear();
    const PLAT_ZAPU_VIEW_S &v = pass->pstSrc[0];
    for (uint32_t n = 0; n < pass->u32Num; ++n) {
        const uint8_t *img = v.pu8Data + uint64_t{n} * v.u32Stride * v.u32Height * 3 / 2;
        std::vector<uint8_t> bytes;
        // Copies row by row to leave out padding at the end of each stride. The 64 luma rows and
        // 32 chroma rows of 128 bytes give 12288 bytes, which can be compared with a packed image.
        for (uint32_t r = 0; r < v.u32Height * 3 / 2; ++r)
            bytes.insert(bytes.end(), img + uint64_t{r} * v.u32Stride,
                         img + uint64_t{r} * v.u32Stride + v.u32Width);
        seen->images.push_back(bytes);
    }
}

// Builds by hand what the crowd call needs: a patterned source, one block holding the five group
// images, the context and the detection buffer. Load then supplies the detector, so a test calls
// it before Run and may call it again for another set of boxes.
class CrowdTest : public dettest::EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        src_ = std::make_unique<MediaBlock>(kSrcW * kSrcH * 3 / 2, "crowd_src");
        group_ = std::make_unique<MediaBlock>(kRegions * kImgBytes, "crowd_group");
        ASSERT_NE(src_->virt(), nullptr);
        ASSERT_NE(group_->virt(), nullptr);
        group_->fill(0);
        uint8_t *p = src_->virt();
        // The pattern depends on x, y and their product, so a region cut from the wrong place or
        // put in the wrong batch position gives different bytes.
        for (int32_t y = 0; y < kSrcH * 3 / 2; ++y) {
            for (int32_t x = 0; x < kSrcW; ++x)
                p[y * kSrcW + x] = static_cast<uint8_t>(x * 3 + y * 5 + (x * y) / 97);
        }
        // Comes zeroed from calloc and must therefore be returned with free, which the Free
        // deleter does.
        ctx_.reset(static_cast<ST_IPS_DET_CTX *>(calloc(1, sizeof(ST_IPS_DET_CTX))));
        ctx_->pGroupVir = group_->virt();
        ctx_->u64GroupPhy = group_->phys();
        ctx_->uiGroupSize = group_->size();
        // The group images lie one after another in the block, image k starting at k x 12288, in
        // region order.
        for (uint32_t k = 0; k < kRegions; ++k)
            ctx_->astGroupImg[k] = yuv_image(*group_, k * kImgBytes, kImgW, kImgH);
        buf_.reset(new ST_DET_BUFFER());
        buf_->stFrame.DL_Src = yuv_image(*src_, 0, kSrcW, kSrcH);
        // Only the size of the detection image is set. The merge scales its targets to it, and no
        // pixels are attached.
        buf_->stFrame.DL_Det.iWidth = kDetW;
        buf_->stFrame.DL_Det.iHeight = kDetH;
    }
    void Release() override
    {
        // The detector goes before the image blocks. The context has to be alive still, because
        // Unload clears its detector pointer.
        Unload();
        group_.reset();
        src_.reset();
    }
    void Unload()
    {
        if (det_ != nullptr) {
            EXPECT_EQ(QV_DET_FaceDestory(det_), 0u);
        }
        det_ = nullptr;
        ctx_->stHead.pPrimary = nullptr;
    }
    // A crowd-mode detector on the scripted network of these boxes.
    bool Load(const std::vector<Obj> &objs)
    {
        // Drops the previous detector first, so that loading in a loop neither leaks one nor
        // leaves the context pointing at it.
        Unload();
        ST_DET_FACE_PARAM p;
        memset(&p, 0, sizeof p);
        p.u32Width = kDetW;
        p.u32Height = kDetH;
        // A batch of five lets one forward pass take all the regions.
        p.u32BatchSize = kRegions;
        p.u32Mode = QV_DET_FACE_MODE_CROWD;
        p.pMdlHandle = svc();
        // Writing the model also sets key_, which the tests use afterwards to observe this network
        // or make it fail.
        snprintf(p.acModelPath, sizeof p.acModelPath, "%s",
                 dir_.Write(crowd_model(objs), "etw.wk", &key_).c_str());
        EXPECT_EQ(QV_DET_FaceCreate(&det_, &p), 0u);
        ctx_->stHead.pPrimary = det_;
        return det_ != nullptr;
    }
    uint32_t Run(uint32_t *num, uint32_t frame = 0)
    {
        return QV_IPS_DetCrowdProc(ctx_.get(), buf_.get(), frame, num);
    }
    const ST_DL_DET_RES_BOX &target(uint32_t k) const
    {
        return ctx_->astDetResBoxList[k];
    }

    struct Free {
        void operator()(void *p) const
        {
            free(p);
        }
    };
    std::unique_ptr<MediaBlock> src_;
    std::unique_ptr<MediaBlock> group_;
    std::unique_ptr<ST_IPS_DET_CTX, Free> ctx_;
    std::unique_ptr<ST_DET_BUFFER> buf_;
    QV_DET_FACE_HANDLE *det_ = nullptr;
};

// A face well inside region 1 only.
std::vector<Obj> one_face()
{
    std::vector<Obj> v;
    person(&v, 0, {100, 100, 160, 170}, 0.8);
    return v;
}

TEST_F(CrowdTest, RegionsReachTheNetworkInOrderAsOneBatchPerCall)
{
    struct Row {
        const char *name;
        bool resizeFails;
    };
    const Row rows[] = {{"regions scaled", false},
                        {"resize fails: detection runs on the images as they are", true}};
    MediaBlock scratch(kImgBytes, "crowd_expect");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Load(one_face()));
        Seen seen;
        PLAT_TEST_ZapuObserve(key_, observe, &seen);
        const uint32_t before = PLAT_TEST_ZapuPassCount(key_);
        for (uint32_t call = 1; call <= 2; ++call) {
            // Set up again before each call, so that the second call meets the failure as well.
            if (row.resizeFails)
                PLAT_TEST_RszFail(PLAT_RSZ_END, 1, 0xA00F8001u);
            uint32_t num = 99;
            ASSERT_EQ(Run(&num), 0u);
            // The counter equals the number of calls, so five regions cost a single pass and not
            // five.
            EXPECT_EQ(seen.passes, call);
            EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_) - before, call);
            EXPECT_EQ(seen.num, kRegions);
            // The target is found even when resizing fails, because the scripted boxes don't
            // depend on the pixels.
            EXPECT_EQ(num, 1u) << "call " << call;
        }
        if (!row.resizeFails) {
            ASSERT_EQ(seen.images.size(), kRegions);
            const ST_DL_IMAGE src = buf_->stFrame.DL_Src;
            const ST_DL_IMAGE dst = yuv_image(scratch, 0, kImgW, kImgH);
            for (uint32_t r = 0; r < kRegions; ++r) {
                ASSERT_EQ(QV_RSZ_RoiResize(&src, &kRegionRect[r], &dst, 1), 0u);
                // Copied out because scratch is overwritten for the next region. The expected
                // bytes come from resizing the same source rectangle directly.
                const std::vector<uint8_t> want(scratch.virt(), scratch.virt() + kImgBytes);
                EXPECT_TRUE(seen.images[r] == want) << "region " << r + 1;
            }
        }
        // The observer holds a pointer to seen, which ends with this loop round, so it has to be
        // removed here.
        PLAT_TEST_ZapuObserve(key_, nullptr, nullptr);
        PLAT_TEST_Reset();
    }
}

TEST_F(CrowdTest, FailingForwardReturnsItsCodeAndWritesNothing)
{
    ASSERT_TRUE(Load(one_face()));
    PLAT_TEST_ZapuFailForward(key_, 0xA0338002u);
    // This marker and the 99 in num must both survive, which shows that a failed call leaves the
    // caller's outputs alone.
    ctx_->astDetResBoxList[0].stFace.left = 12345;
    LogCapture log;
    uint32_t num = 99;
    const uint32_t ret = Run(&num, 7);
    ASSERT_NE(ret, 0u);
    char hex[16];
    // The returned code is looked up in the detector's own log line, so a code replaced on the way
    // up would be noticed.
    snprintf(hex, sizeof hex, "0x%x", ret);
    EXPECT_TRUE(LogCapture::has(std::string("QV_DET_FaceProcVideo error:") + hex))
        << "not the detector's code";
    EXPECT_EQ(LogCapture::count("Det_IPS F:7,Err: QV_DET_FaceProcess error."), 1u);
    EXPECT_EQ(num, 99u);
    EXPECT_EQ(target(0).stFace.left, 12345);
}

TEST_F(CrowdTest, NullInputsAreRefused)
{
    LogCapture log;
    uint32_t num = 0;
    EXPECT_EQ(QV_IPS_DetCrowdProc(nullptr, buf_.get(), 0, &num), QV_ERR_NULL_PTR);
    EXPECT_EQ(LogCapture::count("QV_IPS_DetCrowdProc Input pDet Ptr NULL"), 1u);
    EXPECT_EQ(QV_IPS_DetCrowdProc(ctx_.get(), nullptr, 0, &num), QV_ERR_NULL_PTR);
    EXPECT_EQ(LogCapture::count("QV_IPS_DetCrowdProc Input pQV_DetBGR Ptr NULL"), 1u);
}

// One source face seen by regions 1 and 2. Region 2's box 401..461 x 201..271
// (scales 0.675 and 0.690341, x offset 480) lies at 750..791 x 138..187 in the
// source and at 500..527 x 89..121 in detection pixels; region 1's 1112..1173
// maps to the same place.
TEST_F(CrowdTest, FaceInTwoRegionsGivesOneTargetInDetectionPixels)
{
    std::vector<Obj> objs;
    // The duplicate in region 1 has the lower score, so the surviving target must carry region 2's
    // 0.8.
    person(&objs, 0, {1112, 201, 1173, 271}, 0.6);
    person(&objs, 1, {401, 201, 461, 271}, 0.8);
    ASSERT_TRUE(Load(objs));
    LogCapture log;
    uint32_t num = 0;
    ASSERT_EQ(Run(&num), 0u);
    EXPECT_EQ(LogCapture::count("iFinalDetNum:1"), 1u) << "timing line";
    // Checks the decoded box before merging, so a fault in the script isn't mistaken for one in
    // the coordinate mapping.
    const ST_DET_OBJ &raw = ctx_->astFaceResult[1].stFaceList.astObj[0];
    ASSERT_EQ(ctx_->astFaceResult[1].stFaceList.u32ObjNum, 1u);
    ASSERT_EQ(std::vector<int32_t>({raw.left, raw.top, raw.right, raw.bottom}),
              std::vector<int32_t>({401, 201, 461, 271}))
        << "scripted box";
    ASSERT_EQ(num, 1u);
    const ST_DL_DET_RES_BOX &t = target(0);
    EXPECT_EQ(std::vector<int32_t>({t.stFace.left, t.stFace.top, t.stFace.right, t.stFace.bottom}),
              std::vector<int32_t>({500, 89, 527, 121}));
    EXPECT_FLOAT_EQ(t.stFace.score, score_of(0.8));
    EXPECT_EQ(t.stFace.uiClass, QV_DET_CLASS_FACE);
    EXPECT_EQ(t.bFaceValid, 1u);
    EXPECT_EQ(t.bHeadValid, 1u);
    EXPECT_EQ(t.stHead.uiClass, QV_DET_CLASS_HEAD);
    EXPECT_LE(t.stHead.left, t.stFace.left);
    EXPECT_GE(t.stHead.bottom, t.stFace.bottom);
    EXPECT_EQ(t.bSynth, 0u) << "crowd targets carry no body";
}

// n faces of 24 x 30 with heads on a grid where no other region sees them.
std::vector<Box> zone_faces(uint32_t region, uint32_t n)
{
    // Starting points in detector-frame pixels, one per region. Up to seven faces stand in a row,
    // 40 apart, and the rows are 48 apart. With its 4-pixel margin a head is 32 x 38, so
    // neighbours never touch.
    const int32_t origin[kRegions][2] = {{8, 8}, {575, 8}, {440, 8}, {8, 70}, {440, 70}};
    std::vector<Box> v;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t x = origin[region][0] + static_cast<int32_t>(i % 7) * 40;
        const int32_t y = origin[region][1] + static_cast<int32_t>(i / 7) * 48;
        v.push_back({x, y, x + 24, y + 30});
    }
    return v;
}

// perRegion faces in every region with rising scores, region 5 highest; the
// scores of the faces of the first `gathered` regions, highest first.
std::vector<Obj> many_faces(uint32_t perRegion, std::vector<double> *scores, uint32_t gathered)
{
    std::vector<Obj> v;
    uint32_t i = 0;
    for (uint32_t r = 0; r < kRegions; ++r) {
        for (const Box &b : zone_faces(r, perRegion)) {
            // Scores rise evenly from 0.45 in region order. With 9 faces per region the step is
            // 0.01, giving 0.45 to 0.89; with 20 it is 0.0045, still several steps of 1/4096, so
            // the order stays strict.
            const double s = 0.45 + 0.45 * i++ / (perRegion * kRegions);
            person(&v, r, b, s);
            // Faces of later regions are scripted but not expected, for the case where gathering
            // stops before it reaches them.
            if (r < gathered)
                scores->push_back(s);
        }
    }
    // Sorting through reverse iterators puts the highest first. The cut to 40 is the number of
    // targets expected at most.
    std::sort(scores->rbegin(), scores->rend());
    scores->resize(std::min<size_t>(scores->size(), 40));
    return v;
}

// Boxes in region 1 shrink by 0.45 on both axes: trunc(trunc(0.675 x) x 2 / 3).
TEST_F(CrowdTest, MergeKeepsFacesOfTheirShapeHighestScoresFirst)
{
    struct Row {
        const char *name;
        std::vector<Obj> objs;
        // Left empty when no target may come out.
        std::vector<double> scores; // of the targets, in order
        int32_t firstLeft = -1;     // face left of the first target, when set
    };
    std::vector<Row> rows;
    auto single = [&](const char *name, Box face, bool kept) {
        Row r{name, {}, {}};
        person(&r.objs, 0, face, 0.8);
        if (kept)
            r.scores = {0.8};
        rows.push_back(r);
    };
    single("square", {100, 100, 200, 200}, true);
    // In detection pixels this is 44..60 x 44..89, so 16 / 45 = 0.36 is under the limit. The next
    // row ends at 69, and 25 / 45 = 0.56 passes.
    single("narrower than 0.45 of its height", {100, 100, 135, 200}, false);
    single("narrow within the limit", {100, 100, 155, 200}, true);
    // Becomes 90 wide and 45 high, above 45 / 0.6 = 75. The next row is 64 wide and stays.
    single("wider than its height / 0.6", {100, 100, 300, 200}, false);
    single("wide within the limit", {100, 100, 240, 200}, true);
    // Truncation decides the tiny boxes: 99 and 100 both become 44, which leaves no width. In the
    // 1 x 1 row the height vanishes the same way, while 2 x 2 ends as 44..45 on both axes and is
    // kept.
    single("1 pixel wide (1 x 2)", {99, 100, 100, 102}, false);
    single("1 x 1", {100, 100, 101, 101}, false);
    single("2 x 2", {100, 100, 102, 102}, true);
    {
        Row r{"face without a head: none is made", {{0, kFace, {100, 100, 200, 200}, 0.8}}, {}};
        rows.push_back(r);
    }
    {
        // Detection pixels 400..498 x 100..199 and, in its corner, 440..498 x
        // 140..199: overlap 0.36 (0.13 if left and top were read as centres).
        Row r{"small face in the corner of a larger one", {}, {0.9}, 400};
        person(&r.objs, 0, {889, 224, 1109, 444}, 0.9);
        // Only the 0.9 face is expected, so an overlap of 0.36 has to be enough to suppress the
        // smaller one.
        person(&r.objs, 1, {267, 312, 398, 444}, 0.7);
        rows.push_back(r);
    }
    {
        // 400..498 and 420..518 at the same height: equal scores, region 1 first.
        Row r{"equal scores keep the region order", {}, {0.7}, 400};
        person(&r.objs, 0, {889, 224, 1109, 444}, 0.7);
        // The scores can't tell the two apart, so the expected left edge of 400 instead of 420
        // identifies region 1 as the winner.
        person(&r.objs, 1, {223, 224, 441, 444}, 0.7);
        rows.push_back(r);
    }
    {
        Row r{"45 faces: the 40 highest", {}, {}};
        // The scores kept run from 0.89 down to 0.50; the five lowest, all from region 1, fall
        // out.
        r.objs = many_faces(9, &r.scores, kRegions);
        rows.push_back(r);
    }
    {
        Row r{"100 faces: the first 80 gathered, region 5 never", {}, {}};
        // Region 5 has the best scores, 0.81 and up, yet the limit of 80 is reached after four
        // regions. The best target is therefore 0.8055, and selection by score happens only among
        // the gathered faces.
        r.objs = many_faces(20, &r.scores, 4);
        rows.push_back(r);
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Load(row.objs));
        // The context is reused for all rows, so a target left by an earlier one could otherwise
        // pass for a result.
        memset(ctx_->astDetResBoxList, 0, sizeof ctx_->astDetResBoxList);
        uint32_t num = 99;
        ASSERT_EQ(Run(&num), 0u);
        // Fatal on a mismatch, because the loop below uses num to index the expected scores.
        ASSERT_EQ(num, row.scores.size());
        for (uint32_t k = 0; k < num; ++k) {
            EXPECT_FLOAT_EQ(target(k).stFace.score, score_of(row.scores[k])) << "target " << k;
            EXPECT_EQ(target(k).bFaceValid, 1u);
        }
        if (row.firstLeft >= 0) {
            EXPECT_EQ(target(0).stFace.left, row.firstLeft);
        }
    }
}

ST_DET_OBJ obj(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float score = 0.5f)
{
    ST_DET_OBJ o;
    memset(&o, 0, sizeof o);
    o.left = x1;
    o.top = y1;
    o.right = x2;
    o.bottom = y2;
    o.score = score;
    return o;
}

std::vector<int32_t> corners(const ST_DET_OBJ &o)
{
    return {o.left, o.top, o.right, o.bottom};
}

// x = trunc(0.675 x + 480), y = trunc(0.9204545 y + 432).
TEST(CrowdTransform, ScalesAndOffsetsTheFirst40Triples)
{
    std::unique_ptr<ST_DET_PED_FACE_LIST> list(new ST_DET_PED_FACE_LIST());
    for (ST_DET_PED_FACE_TRIPLE &t : list->astTriple) {
        t.stBody = obj(10, 20, 110, 220);
        t.stHead = obj(30, 22, 70, 60);
        t.stFace = obj(35, 30, 65, 58);
    }
    list->u32Num = 45; // more than the list holds
    // The x values belong to region 2 and the y values to region 4, so exchanging the axes would
    // show. For the body, 10 x 0.675 + 480 = 486.75 gives 486, and 220 x 0.9204545 + 432 = 634.5
    // gives 634.
    EXPECT_EQ(QV_IPS_Transform(list.get(), 480.0f, 432.0f, 0.675f, 0.92045455f), 0u);
    // Checks the first and the last entry of the list; the count of 45 has to be cut to 40 for the
    // loop to stay inside it.
    for (uint32_t k : {0u, 39u}) {
        const ST_DET_PED_FACE_TRIPLE &t = list->astTriple[k];
        EXPECT_EQ(corners(t.stBody), std::vector<int32_t>({486, 450, 554, 634})) << k;
        EXPECT_EQ(corners(t.stHead), std::vector<int32_t>({500, 452, 527, 487})) << k;
        EXPECT_EQ(corners(t.stFace), std::vector<int32_t>({503, 459, 523, 485})) << k;
    }
}

TEST(CrowdComparator, HigherFaceScoreFirst)
{
    struct Row {
        float a, b;
        int32_t want;
    };
    // The sign follows the qsort convention: negative puts the first argument ahead, so sorting
    // with it gives descending scores. Equal scores return 0.
    const Row rows[] = {{0.9f, 0.5f, -1}, {0.5f, 0.9f, 1}, {0.7f, 0.7f, 0}};
    for (const Row &row : rows) {
        ST_DET_PED_FACE_TRIPLE a, b;
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
        a.stFace.score = row.a;
        b.stFace.score = row.b;
        // Head and body scores in the other order: only the face counts.
        a.stHead.score = a.stBody.score = row.b;
        b.stHead.score = b.stBody.score = row.a;
        EXPECT_EQ(QV_DET_AllFaceNMSComparator(&a, &b), row.want) << row.a << " vs " << row.b;
    }
}

} // namespace
