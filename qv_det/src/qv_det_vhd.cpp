/*
 * Runs a YOLO network on a batch of images and turns its raw output planes into lists of vehicles,
 * non-motor vehicles and persons. Creation looks the mode up in a table, derives the thresholds
 * and anchors from it, and opens a model channel whose outputs must fit them. Processing runs the
 * network, decodes the blobs into one candidate list per image, suppresses overlapping candidates
 * in stages, and appends the survivors to the caller's lists. Candidates, work buffers and network
 * results live in the handle and are overwritten by the next call, so calls on one handle must not
 * overlap.
 */
#include "qv_det_vhd.h"

#include <algorithm>
#include <cstring>

#include "guardc.h"
#include "qv_det_com.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace {

// Casts unsigned values for the %d formats of the log calls.
int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Anchor sizes are in network pixels, since newer_box divides them by the network size. The pair
// count must equal the sum of the per-blob counts in the matching table below: here 4 blobs of 6
// make 24.
constexpr float kIssAnchors[][2] = {
    {115, 210}, {222, 192}, {260, 117}, {308, 289}, {394, 177}, {554, 396},
    {96, 72},   {59, 185},  {86, 131},  {125, 98},  {172, 77},  {166, 135},
    {28, 94},   {40, 130},  {43, 69},   {61, 96},   {69, 51},   {107, 47},
    {11, 23},   {16, 41},   {20, 68},   {30, 49},   {30, 24},   {52, 34},
};
constexpr float kAllAnchors[][2] = {
    {276, 595}, {254, 346}, {379, 249}, {555, 385}, {750, 480}, {441, 547}, {964, 595}, {885, 357}, {1117, 451},
    {135, 407}, {176, 105}, {175, 276}, {187, 526}, {223, 172}, {379, 144}, {412, 249}, {250, 250}, {269, 407},
    {62, 85},   {64, 191},  {85, 117},  {88, 289},  {110, 160}, {111, 67},  {129, 224}, {170, 151}, {149, 94},
    {15, 19},   {17, 54},   {24, 18},   {29, 87},   {40, 48},   {43, 143},  {56, 55},   {21, 25},   {29, 35},
};
constexpr float kBehAnchors[][2] = {
    {496, 122}, {257, 245}, {179, 388}, {392, 272}, {638, 191}, {333, 496}, {358, 770}, {1022, 323},
    {113, 88},  {90, 147},  {58, 247},  {211, 110}, {172, 142}, {88, 360},  {153, 278}, {226, 191},
    {61, 41},   {34, 86},   {55, 68},   {41, 117},  {88, 60},   {69, 95},   {36, 181},  {56, 151},
    {7, 15},    {12, 22},   {24, 20},   {17, 33},   {24, 38},   {21, 58},   {41, 30},   {35, 58},
};
constexpr float kSingleCarAnchors[][2] = {
    {209, 289}, {221, 256}, {233, 186}, {367, 254}, {268, 227}, {268, 320}, {384, 133}, {406, 269},
    {136, 108}, {166, 76},  {162, 228}, {174, 147}, {224, 104}, {122, 214}, {135, 294}, {188, 224},
    {57, 45},   {71, 31},   {76, 67},   {85, 45},   {83, 108},  {104, 81},  {114, 155}, {123, 53},
    {11, 10},   {17, 14},   {25, 18},   {29, 27},   {38, 39},   {40, 20},   {47, 30},   {49, 64},
};
// Small anchors come first here, unlike in the tables above. The 12 pairs serve 2 blobs of 6.
constexpr float kHbaAnchors[][2] = {
    {10, 13},   {16, 30},   {33, 23},   {30, 61},   {62, 45},   {59, 119},
    {116, 90},  {156, 198}, {254, 346}, {175, 276}, {373, 326}, {505, 335},
};
constexpr float kThermalAnchors[][2] = {
    {138, 71}, {68, 169}, {134, 110}, {211, 89}, {103, 241}, {263, 191},
    {41, 87},  {99, 38},  {91, 43},   {110, 50}, {50, 137},  {85, 81},
    {56, 30},  {46, 40},  {29, 74},   {72, 38},  {89, 35},   {66, 54},
    {9, 23},   {14, 32},  {28, 21},   {20, 42},  {35, 30},   {22, 70},
};

// Anchors per blob. kHba has 2 blobs and so needs just the first two entries of kSix.
constexpr uint32_t kSix[] = {6, 6, 6, 6};
constexpr uint32_t kEight[] = {8, 8, 8, 8};
constexpr uint32_t kNine[] = {9, 9, 9, 9};
constexpr QvDetAnchorTable kIss = {4, kSix, kIssAnchors};
constexpr QvDetAnchorTable kAll = {4, kNine, kAllAnchors};
constexpr QvDetAnchorTable kBeh = {4, kEight, kBehAnchors};
constexpr QvDetAnchorTable kSingleCar = {4, kEight, kSingleCarAnchors};
constexpr QvDetAnchorTable kHba = {2, kSix, kHbaAnchors};
constexpr QvDetAnchorTable kThermal = {4, kSix, kThermalAnchors};

// One detector mode. A portrait size of 0 refuses portrait frames.
struct ModeRow {
    // The mode is the lookup key; the remaining fields are copied into the software parameters.
    uint32_t mode;
    uint32_t landW, landH;
    uint32_t portW, portH;
    uint32_t classes;
    const QvDetAnchorTable *anchors;
    // With 0, entry 0 of scoreThresh serves all classes and the other entries are unused;
    // otherwise the entry of the box's best class applies.
    uint32_t classThreshFlag;
    float scoreThresh[QV_DET_VHD_MAX_CLASS];
    // Non-zero selects odds_scores instead of plain_scores in decode_blob.
    uint32_t oddsNorm;
    // obj limits the objectness and also the class scores derived from it. nms is the overlap
    // limit within one class, and the other four are the limits of the group stages that follow.
    float obj, nms, vehGroup, pedGroup, pedRider, pedNonMotor;
};

// The HBA row gives the same network size for both orientations. Its score limits of 1.0 pass
// classes 0 to 3 only at a score of at least 1, and its group limit of 1.0 can be exceeded by no
// true intersection over union, so group_stage has practically no effect there.
constexpr ModeRow kModes[] = {
    {QV_DET_MODE_ISS, 1280, 704, 704, 1280, 11, &kIss, 0, {0.1f}, 0, 0.1f, 0.4f, 0.4f, 0.5f, 0.5f, 0.5f},
    {QV_DET_MODE_ISS_TINY, 960, 512, 512, 960, 11, &kIss, 1,
     {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.6f, 0.34f, 0.54f, 0.5f, 0.3f, 0.3f}, 1,
     0.1f, 0.4f, 0.4f, 0.5f, 0.5f, 0.5f},
    {QV_DET_MODE_ALL, 1280, 704, 704, 1280, 13, &kAll, 1,
     {0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.4f, 0.4f, 0.48f, 0.4f, 0.4f, 0.65f, 0.5f, 0.52f}, 0,
     0.2f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f},
    {QV_DET_MODE_ALL_TINY, 960, 512, 512, 960, 13, &kAll, 1,
     {0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.4f, 0.4f, 0.48f, 0.4f, 0.4f, 0.65f, 0.5f, 0.52f}, 0,
     0.2f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f},
    {QV_DET_MODE_BEH, 1088, 640, 640, 1088, 6, &kBeh, 0, {0.1f}, 0, 0.1f, 0.4f, 0.45f, 0.45f, 0.45f, 0.45f},
    {QV_DET_MODE_SINGLE_CAR, 640, 384, 384, 640, 5, &kSingleCar, 0, {0.1f}, 0,
     0.1f, 0.4f, 0.4f, 0.5f, 0.5f, 0.5f},
    {QV_DET_MODE_HBA, 640, 352, 640, 352, 9, &kHba, 1, {1.0f, 1.0f, 1.0f, 1.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0,
     0.1f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f},
    {QV_DET_MODE_THERMAL, 384, 288, 0, 0, 11, &kThermal, 0, {0.1f}, 0, 0.1f, 0.4f, 0.3f, 0.3f, 0.3f, 0.3f},
};

// Returns null for a mode without a row, which parameter setup turns into an error.
const ModeRow *find_mode(uint32_t mode)
{
    for (const ModeRow &r : kModes) {
        if (r.mode == mode)
            return &r;
    }
    return nullptr;
}

// Class groups as bit masks of network class indices.
constexpr uint32_t bit(uint32_t c)
{
    // c must be below 32 for the shift to be defined; group_stage tests this before calling.
    return 1u << c;
}
// The bits are network class indices, not enDetailClass ids. Index 10 is the tricycle, which
// g_auiDetClassMap turns into id 6, while id 10 is the rider.
constexpr uint32_t kVehicleGroup = bit(0) | bit(1) | bit(2) | bit(3) | bit(4) | bit(10);
constexpr uint32_t kPersonGroup = bit(5) | bit(6) | bit(7);
constexpr uint32_t kHbaGroup = 0x1FFu; // indices 0 to 8
constexpr uint32_t kPedIdx = 5;
constexpr uint32_t kNonMotorIdx = 6;
constexpr uint32_t kRiderIdx = 7;
constexpr uint32_t kTricycleIdx = 10;
constexpr uint32_t kHeadIdx = 11;
constexpr uint32_t kFaceIdx = 12;
constexpr uint32_t kPedRiderPair[2] = {kPedIdx, kRiderIdx};
constexpr uint32_t kPedNonMotorPair[2] = {kPedIdx, kNonMotorIdx};
// A head or face must exceed this difference of corners in both directions, so 13 is dropped and
// 14 is kept.
constexpr int64_t kMinHeadFace = 13;
constexpr float kTricycleRatio = 0.4f;
// Moves the six behaviour classes onto the indices used by the other modes, so the group masks and
// the class map work for them too. Class 5, for example, becomes index 10.
constexpr uint32_t kBehRemap[6] = {0, 5, 6, 7, 8, 10};
// Network classes 0 to 3 share subtype 0; classes 4 to 8 become 1 to 5.
constexpr uint32_t kHbaSubtype[9] = {0, 0, 0, 0, 1, 2, 3, 4, 5};
constexpr uint32_t kWriteBackAll = 0xFFFFFFFFu;

// Planes of one anchor in the output blob.
uint32_t planes_per_anchor(uint32_t classes, uint32_t mode)
{
    // Normally there are four box planes and one objectness plane before the classes. HBA has
    // three boxes for each anchor, so 3 x 4 + 1 = 13 planes come first, and with 9 classes an
    // anchor takes 22.
    return (mode == QV_DET_MODE_HBA ? 13u : 5u) + classes;
}

inline float box_iou(const ST_DET_YOLO_BOX &a, const ST_DET_YOLO_BOX &b)
{
    return QV_BboxIOU(a.fCx, a.fCy, a.fW, a.fH, b.fCx, b.fCy, b.fW, b.fH);
}

// Per-class stage: for each class index, a stable sort by that score and the
// suppression of every later box that overlaps a kept one. The buffer ends in
// the order of the last sort.
void class_stage(ST_DET_YOLO_RESULT *r, uint32_t classes, float thr, ST_DET_YOLO_WORK *w)
{
    const uint32_t n = r->u32Num;
    // Sorting moves indices, not boxes. The order carries over from one class to the next, so
    // boxes with equal scores keep the order that the previous class left.
    uint16_t *order = w->au16Order;
    for (uint32_t k = 0; k < n; ++k)
        order[k] = static_cast<uint16_t>(k);
    for (uint32_t c = 0; c < classes; ++c) {
        uint32_t lit = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const float s = r->astBox[order[k]].afScore[c];
            lit += s != 0.0f ? 1 : 0;
            // The key holds the score and, in its low 16 bits, the position k. The position breaks
            // ties, which makes std::sort act as a stable sort, and is read back below; it
            // therefore has to fit 16 bits.
            w->au64Key[k] = QV_DET_ScoreKey(s, k);
        }
        std::sort(w->au64Key, w->au64Key + n);
        for (uint32_t k = 0; k < n; ++k)
            w->au16Tmp[k] = order[w->au64Key[k] & 0xFFFFu];
        memcpy(order, w->au16Tmp, n * sizeof order[0]);
        // Non-zero scores come first.
        for (uint32_t i = 0; i < lit; ++i) {
            const ST_DET_YOLO_BOX &bi = r->astBox[order[i]];
            // A box cleared earlier in this pass no longer suppresses others. With scores 0.9, 0.8
            // and 0.7, where the second overlaps both others but those two do not overlap, the
            // first clears the second and the third survives.
            if (bi.afScore[c] == 0.0f)
                continue;
            for (uint32_t j = i + 1; j < lit; ++j) {
                ST_DET_YOLO_BOX &bj = r->astBox[order[j]];
                // This clears the score of class c alone, so the box can still win with another
                // class.
                if (bj.afScore[c] != 0.0f && box_iou(bi, bj) > thr)
                    bj.afScore[c] = 0.0f;
            }
        }
    }
    // Without classes nothing was sorted, and classes - 1 below would wrap.
    if (classes == 0)
        return;
    // The boxes are rearranged through a copy, since writing them in place would overwrite some
    // before they are read. The resulting order matters later, because group_stage settles equal
    // scores by position.
    for (uint32_t k = 0; k < n; ++k) {
        w->stCopy.astBox[k] = r->astBox[order[k]];
        w->stCopy.astBox[k].u32SortClass = classes - 1;
    }
    memcpy(r->astBox, w->stCopy.astBox, n * sizeof r->astBox[0]);
}

void best_class(ST_DET_YOLO_RESULT *r, uint32_t classes, bool remap)
{
    for (uint32_t k = 0; k < r->u32Num; ++k) {
        ST_DET_YOLO_BOX &b = r->astBox[k];
        uint32_t best = 0;
        for (uint32_t c = 1; c < classes; ++c) {
            // The strict comparison keeps the lower index on a tie. A box whose scores were all
            // cleared ends with class 0 and a score of 0.
            if (b.afScore[c] > b.afScore[best])
                best = c;
        }
        // The score is copied to the new index because later stages read afScore[u32BestClass].
        // The score at the old index stays but is no longer the best-class score.
        if (remap && best < sizeof kBehRemap / sizeof kBehRemap[0]) {
            const uint32_t to = kBehRemap[best];
            b.afScore[to] = b.afScore[best];
            best = to;
        }
        b.u32BestClass = best;
    }
}

// The group rule over the boxes whose best class is in mask, on a copy of
// their best-class scores: of two overlapping boxes the lower score loses, an
// equal score the earlier box. The copy's scores go back to every box of the
// group (kWriteBackAll) or to the boxes whose best class is writeBack.
void group_stage(ST_DET_YOLO_RESULT *r, uint32_t mask, float thr, ST_DET_YOLO_WORK *w, uint32_t writeBack)
{
    uint32_t m = 0;
    for (uint32_t k = 0; k < r->u32Num; ++k) {
        const ST_DET_YOLO_BOX &b = r->astBox[k];
        // Boxes already cleared stay out, so a loser of an earlier stage cannot suppress anything
        // in this one.
        if (b.u32BestClass < 32 && (mask & bit(b.u32BestClass)) != 0 && b.afScore[b.u32BestClass] != 0.0f) {
            w->au16Group[m] = static_cast<uint16_t>(k);
            w->afScore[m] = b.afScore[b.u32BestClass];
            ++m;
        }
    }
    float *sc = w->afScore;
    for (uint32_t a = 0; a + 1 < m; ++a) {
        if (sc[a] == 0.0f)
            continue;
        const ST_DET_YOLO_BOX &bi = r->astBox[w->au16Group[a]];
        for (uint32_t b = a + 1; b < m; ++b) {
            if (sc[b] == 0.0f || !(box_iou(bi, r->astBox[w->au16Group[b]]) > thr))
                continue;
            // The boxes are not sorted by best-class score, so box a can clear some boxes and then
            // lose itself. With 0.6, 0.5 and 0.9, where the first overlaps both others, it clears
            // the second and then falls to the third; the second stays cleared. The break follows
            // because a cleared box must not suppress more.
            if (sc[a] > sc[b]) {
                sc[b] = 0.0f;
            } else {
                sc[a] = 0.0f;
                break;
            }
        }
    }
    for (uint32_t a = 0; a < m; ++a) {
        ST_DET_YOLO_BOX &b = r->astBox[w->au16Group[a]];
        // Without a full write-back, boxes of other classes compete and can win, but their own
        // losses stay in the copy.
        if (writeBack == kWriteBackAll || b.u32BestClass == writeBack)
            b.afScore[b.u32BestClass] = sc[a];
    }
}

// Overlap of two centre-format extents: s1 + s2 - (the larger far edge - the
// smaller near edge), at least 0.
float span_overlap(float c1, float s1, float c2, float s2)
{
    // Extents 0.4 to 0.6 and 0.5 to 0.7 give 0.2 + 0.2 - 0.3 = 0.1. A gap between the extents
    // makes the value negative, hence the clamp below.
    const float len = s1 + s2 - (std::max(c1 + s1 / 2, c2 + s2 / 2) - std::min(c1 - s1 / 2, c2 - s2 / 2));
    return len < 0.0f ? 0.0f : len;
}

bool passes_threshold(const ST_DET_VHD_SOFT_PARAM *s, uint32_t best, float score)
{
    // With per-class limits a score equal to the limit passes; with the common limit it has to be
    // higher.
    if (s->u32ClassThreshFlag != 0)
        return !(score < s->afScoreThresh[best]);
    return score > s->afScoreThresh[0];
}

// Appends one box; false when the list is full.
bool append(const ST_DET_VHD_SOFT_PARAM *s, ST_DET_OBJ_LIST *list, const int32_t box[4], float score,
            uint32_t cls, ST_DET_OBJ **out)
{
    // The configured maximum can lower the capacity but cannot raise it above the array size.
    const uint32_t cap = std::min<uint32_t>(s->u32MaxObjNum, QV_DET_MAX_OBJ);
    if (list->u32ObjNum >= cap)
        return false;
    // uiMerge, fBehScore and uiBehType are not written here. Callers set them where they apply,
    // and otherwise they keep the values from the cleared list.
    ST_DET_OBJ *o = &list->astObj[list->u32ObjNum++];
    o->left = box[0];
    o->top = box[1];
    o->right = box[2];
    o->bottom = box[3];
    o->score = score;
    o->uiClass = cls;
    *out = o;
    return true;
}

bool pixel_box(const ST_DET_VHD_SOFT_PARAM *s, const ST_DET_YOLO_BOX &b, int32_t box[4])
{
    // The pixel span is computed from the frame size, not the network size. When the horizontal
    // span fails, the vertical one is not computed, so box is complete only on true.
    return QV_DET_PixelSpan(b.fCx, b.fW, s->u32FrameWidth, &box[0], &box[2]) &&
           QV_DET_PixelSpan(b.fCy, b.fH, s->u32FrameHeight, &box[1], &box[3]);
}

// A decoded box: centre and size, marks cleared.
inline void set_box(ST_DET_YOLO_BOX &b, const float box[4], float obj)
{
    // Candidate slots are reused from call to call, so old marks have to be cleared here.
    b.fCx = box[0];
    b.fCy = box[1];
    b.fW = box[2];
    b.fH = box[3];
    b.fObj = obj;
    b.u32BestClass = 0;
    b.u32SortClass = 0;
    b.u32Merge = 0;
}

// Class value x objectness from the K planes from p on; 0 unless above thr.
inline void plain_scores(ST_DET_YOLO_BOX &b, const QvDetPlanes &img, uint32_t p, uint32_t y, uint32_t x, uint32_t K,
                         float obj, float thr)
{
    // The loop runs past K to the end of the array, because a reused slot may hold old scores at
    // indices that the remap or the tricycle step uses. With objectness 0.5 and limit 0.1, a class
    // value of 0.3 gives 0.15 and stays, while 0.1 gives 0.05 and becomes 0.
    for (uint32_t c = 0; c < QV_DET_VHD_MAX_CLASS; ++c) {
        const float v = c < K ? img.value(p + c, y, x) * obj : 0.0f;
        b.afScore[c] = v > thr ? v : 0.0f;
    }
}

// Class values normalised as odds: objectness x o_c / (1e-8 + the sum of o_c).
inline void odds_scores(ST_DET_YOLO_BOX &b, const QvDetPlanes &img, uint32_t p, uint32_t y, uint32_t x, uint32_t K,
                        float obj, float thr)
{
    float odds[QV_DET_VHD_MAX_CLASS];
    float sum = 0.0f;
    for (uint32_t c = 0; c < K; ++c) {
        const double pc = img.value(p + c, y, x);
        // Class values 0.9 and 0.5 have odds of about 9 and 1, hence shares of 0.9 and 0.1;
        // objectness 0.8 turns them into 0.72 and 0.08. The small constant avoids a division by
        // zero when a class value is 1.
        odds[c] = static_cast<float>(pc / ((1.0 - pc) + 1e-8));
        sum += odds[c];
    }
    const float S = static_cast<float>(1e-8 + static_cast<double>(sum));
    for (uint32_t c = 0; c < QV_DET_VHD_MAX_CLASS; ++c) {
        const float v = c < K ? obj * odds[c] / S : 0.0f;
        b.afScore[c] = v > thr ? v : 0.0f;
    }
}

// Newer box formula: centre (2 t + x - 0.5) / W in double, size (2 v / 4096)^2 x anchor.
inline void newer_box(const QvDetPlanes &img, uint32_t p, uint32_t y, uint32_t x, uint32_t W, uint32_t H, float aw,
                      float ah, float netW, float netH, float box[4])
{
    // A value of 0.5 puts the centre in the middle of the cell: for x = 3 and W = 10, (1 + 3 -
    // 0.5) / 10 = 0.35. The result is a fraction of the image.
    box[0] = static_cast<float>((2.0 * img.value(p, y, x) + x - 0.5) / W);
    box[1] = static_cast<float>((2.0 * img.value(p + 1, y, x) + y - 0.5) / H);
    // The size factor is squared below: raw 2048 gives the anchor size itself, and raw 4096 gives
    // four times the anchor.
    const float sw = 2.0f * static_cast<float>(img.at(p + 2, y, x)) / kQvDetFix;
    const float sh = 2.0f * static_cast<float>(img.at(p + 3, y, x)) / kQvDetFix;
    box[2] = sw * sw * aw / netW;
    box[3] = sh * sh * ah / netH;
}

// Decodes images [0, images) of blob idx with the older box formula (or the
// newer one in the behaviour mode).
void decode_blob(const ST_DET_VHD_SOFT_PARAM *s, const ST_MDL_BLOB &blob, ST_DET_YOLO_RESULT *res, uint32_t idx,
                 uint32_t mode, uint32_t images)
{
    const ST_DET_ANCHOR &anc = s->astAnchor[idx];
    const uint32_t K = s->u32ClassNum;
    const uint32_t P = planes_per_anchor(K, mode);
    const uint32_t W = blob.uiWidth;
    const uint32_t H = blob.uiHeight;
    const float netW = static_cast<float>(s->u32NetWidth);
    const float netH = static_cast<float>(s->u32NetHeight);
    const float thr = s->fObjThresh;
    // The limit is converted to the raw integer scale once, so the many cells below it are
    // rejected without float work.
    const int32_t rawThr = QV_DET_RawAbove(thr);
    const bool newer = mode == QV_DET_MODE_BEH;

    for (uint32_t n = 0; n < images; ++n) {
        ST_DET_YOLO_RESULT *r = &res[n];
        const QvDetPlanes img(blob, n);
        // The candidate limit applies to an image across all its blobs, since u32Num carries over
        // from blob to blob. Earlier blobs and anchors are therefore served first when it is
        // reached.
        for (uint32_t a = 0; a < anc.u32Num && r->u32Num < s->u32MaxCand; ++a) {
            const uint32_t p0 = a * P;
            const float aw = anc.afWidth[a];
            const float ah = anc.afHeight[a];
            for (uint32_t y = 0; y < H && r->u32Num < s->u32MaxCand; ++y) {
                // Planes 0 to 3 of an anchor hold the box, plane 4 the objectness, and the classes
                // start at plane 5.
                const uint8_t *objRow = img.row(p0 + 4, y);
                for (uint32_t x = 0; x < W; ++x) {
                    int32_t rawObj;
                    // memcpy reads the 32-bit value without relying on the alignment or type of
                    // the byte pointer.
                    memcpy(&rawObj, objRow + uint64_t{x} * 4, sizeof rawObj);
                    if (rawObj < rawThr)
                        continue;
                    // The loop conditions are tested once a row, so this test keeps a single row
                    // from running past the limit.
                    if (r->u32Num >= s->u32MaxCand)
                        break;
                    const float obj = static_cast<float>(rawObj) / kQvDetFix;
                    float box[4];
                    if (newer)
                        newer_box(img, p0, y, x, W, H, aw, ah, netW, netH, box);
                    else
                        QV_DET_OlderBox(img, p0, y, x, static_cast<float>(W), static_cast<float>(H), aw, ah, netW,
                                        netH, box);
                    ST_DET_YOLO_BOX &b = r->astBox[r->u32Num++];
                    set_box(b, box, obj);
                    if (s->u32OddsNorm == 0)
                        plain_scores(b, img, p0 + 5, y, x, K, obj, thr);
                    else
                        odds_scores(b, img, p0 + 5, y, x, K, obj, thr);
                }
            }
        }
    }
}

} // namespace

// Fills the software parameters from the mode's table row and the frame size. Both refusals come
// before the memset, so on an error pstSoft is unchanged.
uint32_t QV_DET_VhdSoftwareParamInit(ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_DET_VHD_PARAM *pstParam)
{
    const ModeRow *row = find_mode(pstParam->u32Mode);
    if (row == nullptr) {
        QV_LOGE("we not support det mod: %d", I(pstParam->u32Mode));
        return QV_DET_ERR_VALUE;
    }
    // A square frame counts as landscape.
    const bool portrait = pstParam->u32Height > pstParam->u32Width;
    if (portrait && row->portW == 0) {
        QV_LOGE("THERMAL resolution Error, width %d, height %d", I(pstParam->u32Width), I(pstParam->u32Height));
        return QV_DET_ERR_VALUE;
    }
    memset(pstSoft, 0, sizeof *pstSoft);
    pstSoft->u32Batch = pstParam->u32BatchSize;
    pstSoft->u32FrameWidth = pstParam->u32Width;
    pstSoft->u32FrameHeight = pstParam->u32Height;
    pstSoft->u32NetWidth = portrait ? row->portW : row->landW;
    pstSoft->u32NetHeight = portrait ? row->portH : row->landH;
    // Only the landscape size changes here; thresholds, anchors and score formula stay those of
    // the QV_DET_MODE_ISS row.
    if (row->mode == QV_DET_MODE_ISS && !portrait && pstParam->u32SmallNet != 0) {
        pstSoft->u32NetWidth = 960;
        pstSoft->u32NetHeight = 512;
    }
    pstSoft->u32ClassThreshFlag = row->classThreshFlag;
    pstSoft->u32MaxObjNum = QV_DET_MAX_OBJ;
    pstSoft->u32ClassNum = row->classes;
    pstSoft->u32MaxCand = QV_DET_VHD_MAX_CAND;
    pstSoft->u32OutBlobNum = row->anchors->blobs;
    pstSoft->u32AnchorTotal = QV_DET_SetAnchors(pstSoft->astAnchor, *row->anchors);
    memcpy(pstSoft->afScoreThresh, row->scoreThresh, sizeof pstSoft->afScoreThresh);
    pstSoft->u32OddsNorm = row->oddsNorm;
    pstSoft->fObjThresh = row->obj;
    pstSoft->fNmsThresh = row->nms;
    pstSoft->fVehGroupThresh = row->vehGroup;
    pstSoft->fPedGroupThresh = row->pedGroup;
    pstSoft->fPedRiderThresh = row->pedRider;
    pstSoft->fPedNonMotorThresh = row->pedNonMotor;
    QV_LOGI("net size: %dx%d class: %d anchordim: %d outBlobs:%d maxObjNum: %d", I(pstSoft->u32NetWidth),
            I(pstSoft->u32NetHeight), I(pstSoft->u32ClassNum), I(pstSoft->u32AnchorTotal),
            I(pstSoft->u32OutBlobNum), I(pstSoft->u32MaxObjNum));
    return 0;
}

namespace {

// Opens the model channel and checks its outputs against the configuration. The handle's software
// parameters, mode and priority must be set before this call, because all three are read here.
uint32_t QV_DET_VhdCreateShceChn(QV_DET_VHD_HANDLE *h, const ST_DET_VHD_PARAM *p)
{
    ST_MDL_CHN_PARAM chn;
    memset(&chn, 0, sizeof chn);
    chn.modelPath = p->acModelPath;
    chn.batchNum = p->u32BatchSize;
    chn.max_roi_num = 0;
    chn.uiOpxDma = 1;
    chn.uiPriority = h->u32Priority;
    chn.uiFillMode = h->u32Mode == QV_DET_MODE_HBA ? 1 : 0;
    uint32_t ret = QV_MDL_CreateChn(&h->pMdlChn, p->pMdlHandle, &chn);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn error");
    } else {
        // The decoders compute plane numbers from the anchor and class counts, so a model with
        // another layout must be refused at creation.
        ret = QV_DET_CheckOutputs(h->pMdlChn, h->stSoftParam.astAnchor,
                                  planes_per_anchor(h->stSoftParam.u32ClassNum, h->u32Mode));
    }
    // When the output check fails, the channel already exists and has to be deleted, since the
    // caller frees just the handle. The pointer is null if creation made no channel, because the
    // handle was zeroed.
    if (ret != 0 && h->pMdlChn != nullptr) {
        QV_MDL_DeleteChn(h->pMdlChn);
        h->pMdlChn = nullptr;
    }
    return ret;
}

} // namespace

// Checks the arguments, then builds the handle in the order parameters, mode and priority,
// channel. *ppHandle is written on success alone, and each failure after the allocation frees the
// handle again.
uint32_t QV_DET_VhdCreate(QV_DET_VHD_HANDLE **ppHandle, const ST_DET_VHD_PARAM *pstCreateParam)
{
    if (ppHandle == nullptr) {
        QV_LOGE("ppHandle is null");
        return QV_DET_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam is null");
        return QV_DET_ERR_NULL;
    }
    if (pstCreateParam->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return QV_DET_ERR_VALUE;
    }
    if (pstCreateParam->u32BatchSize > QV_DET_VHD_MAX_BATCH) {
        QV_LOGE("u32BatchSize %d is error", I(pstCreateParam->u32BatchSize));
        return QV_DET_ERR_VALUE;
    }
    QV_DET_VHD_HANDLE *h = static_cast<QV_DET_VHD_HANDLE *>(QV_MALLOC(sizeof(QV_DET_VHD_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("hdl alloc error");
        return QV_DET_ERR_MALLOC;
    }
    // Zeroing also sets pMdlChn to null, which the clean-up in QV_DET_VhdCreateShceChn relies on.
    memset(h, 0, sizeof *h);
    if (QV_DET_VhdSoftwareParamInit(&h->stSoftParam, pstCreateParam) != 0) {
        QV_LOGE("QV_DET_VhdSoftwareParamInit error");
        QV_FREE(h);
        return QV_DET_ERR_VALUE;
    }
    h->u32Mode = pstCreateParam->u32Mode;
    // Priority 0 means the default, so a caller cannot ask for 0 itself.
    h->u32Priority = pstCreateParam->u32Priority == 0 ? QV_DET_VHD_PRIORITY : pstCreateParam->u32Priority;
    uint32_t ret = QV_DET_VhdCreateShceChn(h, pstCreateParam);
    if (ret != 0) {
        QV_LOGE("QV_DET_VhdCreateShceChn error");
        QV_FREE(h);
        return ret;
    }
    *ppHandle = h;
    return 0;
}

// Decodes one blob for all modes except HBA and appends to the list of each image. A blob that
// does not fit the configuration or has no address adds nothing, and the result is still 0.
uint32_t QV_DET_VhdGetYoloDetections(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_MDL_BLOB *pstBlob,
                                     ST_DET_YOLO_RESULT *pastResult, uint32_t u32BlobIdx, uint32_t u32Mode)
{
    if (!QV_DET_BlobFits(pstSoft->astAnchor, u32BlobIdx, pstBlob->uiBlobType, pstBlob->uiChannels,
                         planes_per_anchor(pstSoft->u32ClassNum, u32Mode)) ||
        pstBlob->u64VirAddr == 0)
        return 0;
    // The smallest of configured batch, images in the blob and the batch maximum keeps the loop
    // within both the blob and the result array.
    const uint32_t images = std::min({pstSoft->u32Batch, pstBlob->uiNum, QV_DET_VHD_MAX_BATCH});
    decode_blob(pstSoft, *pstBlob, pastResult, u32BlobIdx, u32Mode, images);
    return 0;
}

// Decodes one blob of the HBA network, where a cell describes three boxes, and appends one to each
// of the first three result lists. pastResult must therefore have at least three entries.
uint32_t QV_DET_VhdGetHbaDetections(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_MDL_BLOB *pstBlob,
                                    ST_DET_YOLO_RESULT *pastResult, uint32_t u32BlobIdx)
{
    const uint32_t P = planes_per_anchor(pstSoft->u32ClassNum, QV_DET_MODE_HBA);
    if (!QV_DET_BlobFits(pstSoft->astAnchor, u32BlobIdx, pstBlob->uiBlobType, pstBlob->uiChannels, P) ||
        pstBlob->u64VirAddr == 0 || pstBlob->uiNum == 0)
        return 0;
    const ST_DET_ANCHOR &anc = pstSoft->astAnchor[u32BlobIdx];
    const uint32_t K = pstSoft->u32ClassNum;
    const uint32_t W = pstBlob->uiWidth;
    const uint32_t H = pstBlob->uiHeight;
    const float thr = pstSoft->fObjThresh;
    const int32_t rawThr = QV_DET_RawAbove(thr);
    const float netW = static_cast<float>(pstSoft->u32NetWidth);
    const float netH = static_cast<float>(pstSoft->u32NetHeight);
    // Image 0 of the blob holds the data for all three lists.
    const QvDetPlanes img(*pstBlob, 0);
    for (uint32_t a = 0; a < anc.u32Num; ++a) {
        const uint32_t p0 = a * P;
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                // Each accepted cell adds one box to all three lists, so decoding stops as soon as
                // one of them is full.
                if (std::max({pastResult[0].u32Num, pastResult[1].u32Num, pastResult[2].u32Num}) >=
                    pstSoft->u32MaxCand)
                    return 0;
                const int32_t rawObj = img.at(p0 + 12, y, x);
                if (rawObj < rawThr)
                    continue;
                const float obj = static_cast<float>(rawObj) / kQvDetFix;
                for (uint32_t k = 0; k < 3; ++k) {
                    float box[4];
                    // Box k starts at plane 4 * k: 0, 4 and 8. Objectness in plane 12 and the
                    // classes from plane 13 on are shared by the three boxes, which differ in
                    // position and size alone.
                    QV_DET_OlderBox(img, p0 + 4 * k, y, x, static_cast<float>(W), static_cast<float>(H),
                                    anc.afWidth[a], anc.afHeight[a], netW, netH, box);
                    ST_DET_YOLO_BOX &b = pastResult[k].astBox[pastResult[k].u32Num++];
                    set_box(b, box, obj);
                    plain_scores(b, img, p0 + 13, y, x, K, obj, thr);
                }
            }
        }
    }
    return 0;
}

// Runs the suppression in a fixed order: within each class, choice of the best class, then between
// classes. The group stages need u32BestClass, so they cannot move ahead of best_class.
uint32_t QV_DET_VhdYoloNMS(const ST_DET_VHD_SOFT_PARAM *pstSoft, ST_DET_YOLO_RESULT *pstResult,
                           ST_DET_YOLO_WORK *pstWork, uint32_t u32Mode)
{
    class_stage(pstResult, pstSoft->u32ClassNum, pstSoft->fNmsThresh, pstWork);
    best_class(pstResult, pstSoft->u32ClassNum, u32Mode == QV_DET_MODE_BEH);
    group_stage(pstResult, kVehicleGroup, pstSoft->fVehGroupThresh, pstWork, kWriteBackAll);
    // Riders and non-motor vehicles take part here, but only persons lose their score. With a
    // person at 0.6 and an overlapping rider at 0.8, the person is cleared.
    group_stage(pstResult, kPersonGroup, pstSoft->fPedGroupThresh, pstWork, kPedIdx);
    // The opposite case: a rider at 0.6 is cleared by an overlapping person at 0.8, and the next
    // call does the same for non-motor vehicles. Persons cleared above no longer count. No stage
    // lets a rider and a non-motor vehicle clear each other.
    QV_DET_VhdYoloNMSBigClassSort(pstResult, kPedRiderPair, pstResult->u32Num, pstSoft->fPedRiderThresh, pstWork);
    QV_DET_VhdYoloNMSBigClassSort(pstResult, kPedNonMotorPair, pstResult->u32Num, pstSoft->fPedNonMotorThresh,
                                  pstWork);
    return 0;
}

// Compares the two classes of a pair and writes back the scores of the second one alone. u32Num
// serves just the early exit; group_stage takes the box count from pstResult.
void QV_DET_VhdYoloNMSBigClassSort(ST_DET_YOLO_RESULT *pstResult, const uint32_t au32Pair[2], uint32_t u32Num,
                                   float fThresh, ST_DET_YOLO_WORK *pstWork)
{
    if (u32Num < 2)
        return;
    group_stage(pstResult, bit(au32Pair[0]) | bit(au32Pair[1]), fThresh, pstWork, au32Pair[1]);
}

// Joins each tricycle with the first non-motor box in list order that covers enough of the smaller
// of the two. Must run after best_class and the suppression, since it reads their classes and
// scores.
void QV_DET_VhdTricycleMatch(ST_DET_YOLO_RESULT *pstResult)
{
    if (pstResult == nullptr) {
        QV_LOGE("Det Yolo Result Ptr Null");
        return;
    }
    const uint32_t n = pstResult->u32Num;
    for (uint32_t t = 0; t < n; ++t) {
        ST_DET_YOLO_BOX &tb = pstResult->astBox[t];
        if (tb.u32BestClass != kTricycleIdx)
            continue;
        const float tArea = tb.fW * tb.fH;
        bool matched = false;
        for (uint32_t k = 0; k < n && !matched; ++k) {
            ST_DET_YOLO_BOX &m = pstResult->astBox[k];
            if (m.u32BestClass != kNonMotorIdx)
                continue;
            const float inter = span_overlap(tb.fCx, tb.fW, m.fCx, m.fW) * span_overlap(tb.fCy, tb.fH, m.fCy, m.fH);
            // Dividing by the smaller area lets a small box inside a large one match. Areas 0.04
            // and 0.01 with an intersection of 0.006 give 0.6, above the limit of 0.4.
            const float ratio = inter / std::min(tArea, m.fW * m.fH);
            if (ratio > kTricycleRatio) {
                m.u32Merge = 1;
                // The non-motor box takes the higher score, and the tricycle box stays in the list
                // with its own class.
                m.afScore[kNonMotorIdx] = std::max(m.afScore[kNonMotorIdx], tb.afScore[kTricycleIdx]);
                matched = true;
            }
        }
        if (!matched) {
            // An unmatched tricycle becomes a non-motor box itself. Later tricycles in the loop
            // can then match it.
            tb.u32BestClass = kNonMotorIdx;
            tb.u32Merge = 1;
            tb.afScore[kNonMotorIdx] = tb.afScore[kTricycleIdx];
        }
    }
}

// Filters the candidates by score and pixel size and files them by network class index. It
// appends, so the caller must clear the three lists first. A full list drops its further boxes
// while the others still fill.
uint32_t QV_DET_VhdYoloAssignResult(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_DET_YOLO_RESULT *pstResult,
                                    ST_DET_VHD_RESULT *pstDetResult)
{
    for (uint32_t k = 0; k < pstResult->u32Num; ++k) {
        const ST_DET_YOLO_BOX &b = pstResult->astBox[k];
        const uint32_t best = b.u32BestClass;
        if (best >= QV_DET_VHD_MAX_CLASS)
            continue;
        const float score = b.afScore[best];
        int32_t box[4];
        if (!passes_threshold(pstSoft, best, score) || !pixel_box(pstSoft, b, box))
            continue;
        ST_DET_OBJ *o = nullptr;
        if (best <= 4) {
            // The append result is ignored because nothing more is written to a car box.
            append(pstSoft, &pstDetResult->stCarResult, box, score, g_auiDetClassMap[best], &o);
        } else if (best >= kNonMotorIdx && best <= kTricycleIdx) {
            // Indices 6 to 10 include the rider, so riders go to the non-motor list with their own
            // class id. o is valid only when append returns true.
            if (append(pstSoft, &pstDetResult->stNmvResult, box, score, g_auiDetClassMap[best], &o))
                o->uiMerge = b.u32Merge;
        } else {
            // Index 5 and the head and face indices arrive here; the size test leaves persons
            // alone. Subtracting in 64 bits prevents overflow for extreme coordinates.
            if ((best == kHeadIdx || best == kFaceIdx) &&
                (int64_t{box[2]} - box[0] <= kMinHeadFace || int64_t{box[3]} - box[1] <= kMinHeadFace))
                continue;
            append(pstSoft, &pstDetResult->stPedResult, box, score, g_auiDetClassMap[best], &o);
        }
    }
    return 0;
}

// Unlike QV_DET_VhdYoloNMS, this treats all nine classes as one group and writes every loss back,
// with no remap and no pair stages.
uint32_t QV_DET_VhdHbaNMS(const ST_DET_VHD_SOFT_PARAM *pstSoft, ST_DET_YOLO_RESULT *pstResult,
                          ST_DET_YOLO_WORK *pstWork)
{
    class_stage(pstResult, pstSoft->u32ClassNum, pstSoft->fNmsThresh, pstWork);
    best_class(pstResult, pstSoft->u32ClassNum, false);
    group_stage(pstResult, kHbaGroup, pstSoft->fVehGroupThresh, pstWork, kWriteBackAll);
    return 0;
}

// Reports each surviving box as a person and keeps the network class just as a subtype. Class 6,
// for example, becomes subtype 3.
uint32_t QV_DET_VhdHbaAssignResult(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_DET_YOLO_RESULT *pstResult,
                                   ST_DET_VHD_RESULT *pstDetResult)
{
    for (uint32_t k = 0; k < pstResult->u32Num; ++k) {
        const ST_DET_YOLO_BOX &b = pstResult->astBox[k];
        const uint32_t best = b.u32BestClass;
        if (best >= sizeof kHbaSubtype / sizeof kHbaSubtype[0])
            continue;
        const float score = b.afScore[best];
        int32_t box[4];
        if (!passes_threshold(pstSoft, best, score) || !pixel_box(pstSoft, b, box))
            continue;
        ST_DET_OBJ *o = nullptr;
        if (append(pstSoft, &pstDetResult->stPedResult, box, score, QV_DET_CLASS_PERSON, &o)) {
            o->fBehScore = score;
            o->uiBehType = kHbaSubtype[best];
        }
    }
    return 0;
}

// Turns the stored network result into detections. All blobs are decoded before suppression
// starts, so that boxes found in different blobs can suppress each other. pastResult must hold one
// cleared entry for each image.
void QV_DET_VhdGetResult(QV_DET_VHD_HANDLE *h, uint32_t images, ST_DET_VHD_RESULT *pastResult)
{
    // Resetting the counts is enough, because the decoders overwrite the fields of each slot they
    // take.
    for (ST_DET_YOLO_RESULT &r : h->astYoloResult)
        r.u32Num = 0;
    const ST_MDL_RESULT &fwd = h->stFwdResult;
    const uint32_t blobs = std::min<uint32_t>(fwd.uiOutNum, QV_DET_MAX_BLOB);
    ST_DET_VHD_SOFT_PARAM *s = &h->stSoftParam;
    if (h->u32Mode == QV_DET_MODE_HBA) {
        for (uint32_t b = 0; b < blobs; ++b)
            QV_DET_VhdGetHbaDetections(s, &fwd.astOut[b], h->astYoloResult, b);
        // Images are handled one after another, as they share the work buffer of the handle.
        for (uint32_t i = 0; i < images; ++i) {
            if (h->astYoloResult[i].u32Num == 0)
                continue;
            QV_DET_VhdHbaNMS(s, &h->astYoloResult[i], &h->stWork);
            QV_DET_VhdHbaAssignResult(s, &h->astYoloResult[i], &pastResult[i]);
        }
        return;
    }
    for (uint32_t b = 0; b < blobs; ++b)
        QV_DET_VhdGetYoloDetections(s, &fwd.astOut[b], h->astYoloResult, b, h->u32Mode);
    for (uint32_t i = 0; i < images; ++i) {
        ST_DET_YOLO_RESULT *r = &h->astYoloResult[i];
        if (r->u32Num == 0)
            continue;
        QV_DET_VhdYoloNMS(s, r, &h->stWork, h->u32Mode);
        // In the behaviour mode index 10 keeps its class and uiMerge stays 0.
        if (h->u32Mode != QV_DET_MODE_BEH)
            QV_DET_VhdTricycleMatch(r);
        QV_DET_VhdYoloAssignResult(s, r, &pastResult[i]);
    }
}

// Validates the arguments, runs the network on up to a full batch and converts its output. On an
// error the caller's results are left as they were.
uint32_t QV_DET_VhdProcess(QV_DET_VHD_HANDLE *pHandle, const ST_DL_IMAGE *pastImage, uint32_t uiImageNum,
                           ST_DET_VHD_RESULT *pastResult)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return QV_DET_ERR_NULL;
    }
    if (pastImage == nullptr) {
        QV_LOGE("pastImage is null");
        return QV_DET_ERR_NULL;
    }
    if (pastResult == nullptr) {
        QV_LOGE("pastResult is null");
        return QV_DET_ERR_NULL;
    }
    if (uiImageNum == 0) {
        QV_LOGE("uiImageNum is 0");
        return QV_DET_ERR_NULL;
    }
    if (uiImageNum > QV_DET_VHD_MAX_BATCH) {
        QV_LOGE("uiImageNum %d is error", I(uiImageNum));
        return QV_DET_ERR_VALUE;
    }
    // Clearing removes the blob count and addresses of the previous call before the new task fills
    // them in.
    memset(&pHandle->stFwdResult, 0, sizeof pHandle->stFwdResult);

    ST_MDL_INPUT stInput;
    memset(&stInput, 0, sizeof stInput);
    stInput.uiRawData = 0;
    stInput.uiSegIdx = 0;
    stInput.uiImgNum = uiImageNum;
    if (memcpy_s(stInput.astImage, sizeof stInput.astImage, pastImage, uiImageNum * sizeof pastImage[0]) != 0) {
        QV_LOGE("memcpy_s error");
        return QV_DET_ERR_VALUE;
    }
    // The task points to stInput on this stack frame, so it must not be used after the function
    // returns.
    ST_MDL_TASK stTask = {nullptr, nullptr, &stInput, sizeof stInput, pHandle->u32Priority, nullptr};
    uint32_t ret = QV_MDL_TaskSync(pHandle->pMdlChn, &stTask, &pHandle->stFwdResult, QV_DET_VHD_TIMEOUT_MS);
    if (ret != 0) {
        QV_LOGE("QV_MDL_TaskSync error");
        return ret;
    }
    QV_DET_VhdGetResult(pHandle, uiImageNum, pastResult);
    return 0;
}

// Handles two commands: one changes the thresholds of the handle, the other just fills in a
// network size for the caller.
uint32_t QV_DET_VhdControl(QV_DET_VHD_HANDLE *handle, ST_DET_CONTROL_PARAM *detControlParam)
{
    if (handle == nullptr) {
        QV_LOGE("handle is null");
        return QV_DET_ERR_NULL;
    }
    if (detControlParam == nullptr) {
        QV_LOGE("detControlParam is null");
        return QV_DET_ERR_NULL;
    }
    ST_DET_VHD_SOFT_PARAM *s = &handle->stSoftParam;
    switch (detControlParam->u32Cmd) {
    case QV_DET_CTRL_RESET_THRESH:
        // These values equal the QV_DET_MODE_ISS row, except that a non-zero flag lowers the
        // vehicle group limit to 0.3. They apply from the next processing call on.
        s->fObjThresh = 0.1f;
        s->fNmsThresh = 0.4f;
        s->fVehGroupThresh = detControlParam->u32Flag != 0 ? 0.3f : 0.4f;
        s->fPedGroupThresh = 0.5f;
        s->fPedRiderThresh = 0.5f;
        s->fPedNonMotorThresh = 0.5f;
        // Only entry 0 is reset. In modes with per-class limits the other classes keep theirs.
        s->afScoreThresh[0] = 0.1f;
        return 0;
    case QV_DET_CTRL_NET_SIZE:
        // The handle's own network size is not touched. A square frame takes the portrait size
        // here.
        if (detControlParam->u32Width > detControlParam->u32Height) {
            detControlParam->u32NetWidth = 960;
            detControlParam->u32NetHeight = 512;
        } else {
            detControlParam->u32NetWidth = 512;
            detControlParam->u32NetHeight = 960;
        }
        return 0;
    default:
        QV_LOGE("QV_DET_VhdControl error cmd type: %d.", I(detControlParam->u32Cmd));
        return QV_DET_ERR_VALUE;
    }
}

// Deletes the channel before the memory that holds its pointer. A failed deletion is logged, but
// the handle is freed and 0 is returned, so the caller must not use the handle again in either
// case.
uint32_t QV_DET_VhdDestory(QV_DET_VHD_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return QV_DET_ERR_NULL;
    }
    uint32_t ret = QV_MDL_DeleteChn(pHandle->pMdlChn);
    if (ret != 0)
        QV_LOGE("QV_MDL_DeleteChn. error: 0x%x", ret);
    QV_FREE(pHandle);
    return 0;
}
