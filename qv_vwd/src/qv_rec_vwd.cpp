/*
 * Finds up to two window boxes in a vehicle crop and runs the opened follow-up models on the best
 * one: an attribute classifier, a person and face detector, and a classifier over each person
 * found. QV_REC_VwdProcess copies the input into the handle's work area, and the stages pass
 * boxes, forward results and entries to each other through it, so a handle serves one call at a
 * time. Window detection must come first because it sets stWinRect and stDetRect, and the person
 * stage must precede the per-person classifier. Each network has its own slice of one shared
 * buffer for its input image.
 */
#include "qv_rec_vwd.h"

#include <cmath>
#include <cstring>

#include "guardc.h"
#include "qv_det_com.h"
#include "qv_ivs_geometric.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

namespace
{

// Model outputs are fixed point with 12 fraction bits: a raw 4096 is 1.0 and 2048 is 0.5.
constexpr float kFix = 4096.0f;
// Start score of the cell table. A cell must exceed it to enter; as a logit it is about -24.4,
// where the sigmoid is practically 0.
constexpr int32_t kTableStart = -100000;
// Compared after the sigmoid; 0.1 corresponds to a raw objectness of about -9000.
constexpr float kWinConf = 0.1f;
// Bound of the size exponent of the window detector: e^10 anchors is far
// beyond any window and keeps every product finite.
constexpr float kMaxExp = 10.0f;
// Fraction of the vehicle rectangle; a window box thinner than this on either side is not used for
// the MFR crop.
constexpr float kMfrMinSize = 0.0023f;
constexpr float kMfrWiden = 1.14f;
// First gate on the objectness alone, which spares the class and box work for most cells of the
// grid; kVfdProb then gates the class probability.
constexpr float kVfdObj = 0.1f;
constexpr float kVfdProb = 0.38f;
constexpr float kVfdNms = 0.1f;
// Keeps two divisions finite: s / (1 - s) at a score of exactly 1, and the share of a class when
// both odds are 0.
constexpr float kVfdEps = 1e-7f;
// Least 1 - w of a VFD size: one Q12 step, so a saturated 4096 stays finite.
constexpr float kVfdMinGap = 1.0f / 4096.0f;
constexpr float kSynthSide = 0.95f;
constexpr float kSynthUp = 0.2f;
constexpr float kSynthDown = 1.25f;
// Truncations are saturated here; every pixel value fits well inside.
constexpr float kSat = 268435456.0f;

// Width and height in grid cells, since the decoded size is divided by the grid size: with a size
// exponent of 0, anchor 0 on a grid 10 cells wide gives 3.42 / 10 = 0.342 of the crop.
const float kWinAnchors[QV_VWD_WIN_ANCHORS][2] = {
    {3.42f, 1.32f}, {6.63f, 2.55f}, {9.42f, 5.11f}, {13.68f, 5.26f}, {16.62f, 10.52f},
};
// Width and height in pixels of the network input, not in grid cells: the decoder divides them by
// QV_VWD_VFD_W and QV_VWD_VFD_H.
const float kVfdAnchors[QV_VWD_VFD_ANCHORS][2] = {
    {36, 24}, {49, 32},  {38, 43},  {57, 40},   {47, 59},   {51, 73},
    {62, 79}, {140, 81}, {184, 93}, {124, 143}, {162, 172}, {193, 189},
};
// MFR blob of each attribute A1..A6.
constexpr uint32_t kMfrBlob[QV_VWD_MFR_ATTRS] = {8, 2, 5, 7, 6, 9};
// Indexed by class, like the tables below it. Classes 2 and 3 both report 1, so the class cannot
// be recovered from the reported value.
constexpr int32_t kMfrValue[4] = {-1, 0, 1, 1};
constexpr int32_t kBeltValue[3] = {-1, 0, 1};
constexpr int32_t kCallValue[3] = {0, 1, 2};
constexpr int32_t kDriverValue[2] = {0, 1};

int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Truncation toward zero of a model-derived float; not a number gives 0.
int32_t trunc_sat(float v)
{
    if (!(v == v))
        return 0;
    // The range test comes before the cast because converting a float outside the int32_t range is
    // undefined. The limit is 2^28, so adding two saturated values still fits in an int32_t.
    if (v > kSat)
        return static_cast<int32_t>(kSat);
    if (v < -kSat)
        return -static_cast<int32_t>(kSat);
    return static_cast<int32_t>(v);
}

int16_t s16(int32_t v)
{
    // Rectangle fields are 16 bits wide, so values are clamped instead of wrapped: 40000 becomes
    // 32767, not a negative coordinate.
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

int32_t min_i(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

int32_t max_i(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

// Rounded up to a multiple of 4, at least 32.
int32_t up4(int32_t v)
{
    // 33 becomes 36 and 36 stays 36; anything up to 32, including 0 and negative sizes, becomes
    // 32.
    return v <= 32 ? 32 : (v + 3) / 4 * 4;
}

// Truncated toward zero to a multiple of 4, negative values set to 0.
int32_t down4(int32_t v)
{
    // The remainder takes the sign of the dividend, so 7 becomes 4 and -5 becomes -4, which the
    // next step sets to 0.
    v -= v % 4;
    return v < 0 ? 0 : v;
}

// Sizes raised to the minimum, corner on multiples of 4, sizes rounded up to
// multiples of 4, then cut to the image's right and bottom edges.
void normalise(ST_IVS_RECT *r, int32_t minW, int32_t minH, const ST_DL_IMAGE &img)
{
    // The corner is aligned before the size is cut, so the cut is measured from the final corner.
    // The edge wins over the minimum: x 1001 and width 50 in an image 1024 wide become x 1000 and
    // width 52, then width 24.
    const int32_t x = down4(r->x);
    const int32_t y = down4(r->y);
    int32_t w = up4(max_i(r->w, minW));
    int32_t h = up4(max_i(r->h, minH));
    if (x + w > img.iWidth)
        w = img.iWidth - x;
    if (y + h > img.iHeight)
        h = img.iHeight - y;
    *r = ST_IVS_RECT{s16(x), s16(y), s16(w), s16(h)};
}

float sigmoid(int32_t v)
{
    // Maps a raw logit to 0..1: raw 0 gives 0.5 and raw 4096 gives about 0.73.
    return 1.0f / (1.0f + std::exp(-(static_cast<float>(v) / kFix)));
}

float size_exp(int32_t v)
{
    const float e = static_cast<float>(v) / kFix;
    // The exponent is limited on both sides, so a size stays finite and above 0 whatever the model
    // returns.
    return std::exp(e > kMaxExp ? kMaxExp : (e < -kMaxExp ? -kMaxExp : e));
}

// w / (1 - w) of a Q12 size with 1 - w kept at one step or more.
float odds_size(int32_t v)
{
    const float w = static_cast<float>(v) / kFix;
    const float gap = 1.0f - w;
    // This is the size factor of an anchor: raw 2048 gives 0.5 / 0.5 = 1 and keeps the anchor's
    // size, raw 3072 gives 3, and raw 4096 gives 4096 because the gap is held at one step.
    return w / (gap < kVfdMinGap ? kVfdMinGap : gap);
}

// Rows are packed, with the step equal to the width. image_bytes relies on this when it computes
// how much memory the image takes.
void describe(ST_DL_IMAGE *img, int32_t w, int32_t h, uint64_t phys, uint8_t *virt)
{
    memset(img, 0, sizeof *img);
    img->iWidth = w;
    img->iHeight = h;
    img->iWidthStep = w;
    img->iChannels = 3;
    img->iBits = 8;
    img->u64PhyAddr = phys;
    img->eType = QV_IMAGE_TYPE_YUV420SP;
    img->pucImageData = virt;
}

uint32_t image_bytes(int32_t w, int32_t h)
{
    // A full luma plane plus half as many chroma bytes: 512 x 256 needs 131072 + 65536 = 196608
    // bytes.
    return static_cast<uint32_t>(w * h * 3 / 2);
}

// Covers the whole image by its packed size, so it is meant for the network images set up by
// describe, not for a source image that may have a wider step.
uint32_t flush(QV_VWD_HANDLE *h, const ST_DL_IMAGE &img)
{
    return QV_KERA_FlushCache(img.u64PhyAddr, img.pucImageData, image_bytes(img.iWidth, img.iHeight),
                              static_cast<uint32_t>(h->iFd));
}

// The channel is opened for one image per pass, which matches the single image run_task puts in
// its input.
uint32_t open_chn(QV_MDL_CHN_HANDLE *chn, QV_MDL_HANDLE svc, const char *path)
{
    ST_MDL_CHN_PARAM p;
    memset(&p, 0, sizeof p);
    p.modelPath = path;
    p.batchNum = 1;
    p.max_roi_num = 0;
    p.uiOpxDma = 0;
    p.uiPriority = QV_VWD_PRIORITY;
    p.uiFillMode = 0;
    return QV_MDL_CreateChn(chn, svc, &p);
}

// Works on a partly built handle: channels and buffer are tested for null, which holds because
// creation clears the handle first. Channels are closed in the reverse of their opening order,
// before the buffer their inputs live in is freed. The handle itself is freed last and must not be
// used afterwards.
void release(QV_VWD_HANDLE *h)
{
    QV_MDL_CHN_HANDLE *chns[] = {&h->pVpfChn, &h->pVfdChn, &h->pMfrChn, &h->pVwdChn};
    for (QV_MDL_CHN_HANDLE *c : chns) {
        if (*c != nullptr)
            QV_MDL_DeleteChn(*c);
        *c = nullptr;
    }
    if (h->pu8BufVir != nullptr)
        QV_CMB_FREE(h->u64BufPhy, h->pu8BufVir, h->u32BufSize, static_cast<uint32_t>(h->iFd));
    QV_FREE(h);
}

// Wraps one image descriptor into a task, without copying its pixels, and waits for the forward
// pass. The result goes to the caller's slot in the work area, so the outputs of one network
// survive the run of the next.
uint32_t run_task(QV_VWD_HANDLE *h, QV_MDL_CHN_HANDLE chn, const ST_DL_IMAGE &img, ST_MDL_RESULT *fwd,
                  uint32_t timeout, const char *tag)
{
    // The task input sits in the work area and is reused by each network, so it is cleared to keep
    // fields of the previous task out of this one.
    ST_MDL_INPUT &in = h->stWork.stTaskInput;
    memset(&in, 0, sizeof in);
    in.uiImgNum = 1;
    const int rc = memcpy_s(&in.astImage[0], sizeof in.astImage[0], &img, sizeof img);
    if (rc != 0) {
        QV_LOGE("memcpy_s stFwdInfo error");
        return static_cast<uint32_t>(rc);
    }
    ST_MDL_TASK task = {nullptr, nullptr, &in, sizeof in, 0, nullptr};
    const uint32_t ret = QV_MDL_TaskSync(chn, &task, fwd, timeout);
    if (ret != 0)
        QV_LOGE("QV_MDL_TaskSync %s error", tag);
    return ret;
}

// Item 0 of an s32 detector blob: plane p, row y at (p x height + y) x stride.
struct Planes {
    const uint8_t *base;
    // Widened to 64 bits before the multiplication, so large blobs cannot wrap the plane offset.
    uint64_t planeBytes;
    uint32_t stride;

    explicit Planes(const ST_MDL_BLOB &blob)
        : base(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(blob.u64VirAddr))),
          planeBytes(uint64_t{blob.uiStride} * blob.uiHeight), stride(blob.uiStride)
    {
    }
    // No range check is made here: the caller must have passed the blob through outputs_fit and
    // keep the indices inside the grid. With a stride of 64 and a height of 8, plane 5, row 2,
    // column 3 is at 5 * 512 + 2 * 64 + 3 * 4 = 2700 bytes.
    int32_t at(uint32_t plane, uint32_t y, uint32_t x) const
    {
        int32_t v;
        // Copying the bytes avoids any demand on the alignment of the address.
        memcpy(&v, base + plane * planeBytes + uint64_t{y} * stride + uint64_t{x} * 4, sizeof v);
        return v;
    }
};

// A forward result holding n blobs, the first holding `planes` grid planes
// when planes is non-zero.
bool outputs_fit(const ST_MDL_RESULT &fwd, uint32_t n, uint32_t planes, const char *tag)
{
    // The count is tested first because the loop reads astOut up to n; the loop then stops at the
    // first blob without an address or without an item.
    bool ok = fwd.uiOutNum >= n;
    for (uint32_t i = 0; ok && i < n; ++i)
        ok = fwd.astOut[i].u64VirAddr != 0 && fwd.astOut[i].uiNum >= 1;
    if (ok && planes != 0) {
        const ST_MDL_BLOB &b = fwd.astOut[0];
        // Only grid detectors need this. The stride must hold a full row of 4-byte cells, so a
        // grid 13 cells wide needs at least 52 bytes; together with the plane count this keeps the
        // reads of Planes inside the layout the blob declares.
        ok = b.uiWidth != 0 && b.uiHeight != 0 && b.uiChannels >= planes &&
             uint64_t{b.uiStride} >= uint64_t{b.uiWidth} * 4;
    }
    if (!ok)
        QV_LOGE("%s output blob num %d, need %d (planes %d)", tag, I(fwd.uiOutNum), I(n), I(planes));
    return ok;
}

// Best class of item 0 of a classifier blob, scores unsigned Q12, first
// maximum; class 0 with score 0 when no score is above 0.
uint32_t best_class(const ST_MDL_BLOB &blob, uint32_t *score)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(blob.u64VirAddr));
    uint32_t best = 0;
    uint32_t cls = 0;
    for (uint32_t k = 0; k < blob.uiWidth; ++k) {
        uint32_t v;
        memcpy(&v, p + uint64_t{k} * 4, sizeof v);
        // The strict comparison keeps the first of equal scores: 100, 900, 900 gives class 1.
        if (v > best) {
            best = v;
            cls = k;
        }
    }
    *score = best;
    return cls;
}

float conf_of(uint32_t score)
{
    return static_cast<float>(score) / kFix;
}

uint32_t vwd_crop(const ST_DL_IMAGE &src, const ST_IVS_RECT &rect, const ST_DL_IMAGE &dst)
{
    const uint32_t ret = QV_RSZ_RoiResize(&src, &rect, &dst, 1);
    if (ret != 0)
        QV_LOGE("QV_RSZ_RoiResize error");
    return ret;
}

// Top two cells of the objectness planes, highest first.
void best_cells(const ST_MDL_BLOB &blob, QV_VWD_CELL table[3])
{
    const Planes img(blob);
    // An anchor index equal to the anchor count marks an empty entry. QV_REC_WinDetProc stops on
    // it, so a table with fewer than two real cells is never used as an index into the anchors.
    for (uint32_t k = 0; k < 3; ++k)
        table[k] = QV_VWD_CELL{kTableStart, QV_VWD_WIN_ANCHORS, 0, 0};
    for (uint32_t a = 0; a < QV_VWD_WIN_ANCHORS; ++a) {
        for (uint32_t r = 0; r < blob.uiHeight; ++r) {
            for (uint32_t c = 0; c < blob.uiWidth; ++c) {
                // Each anchor owns a group of QV_VWD_WIN_PLANES planes: 0 to 3 hold the box and 4
                // the objectness. Raw values are compared directly, since the sigmoid would not
                // change their order.
                const int32_t v = img.at(a * QV_VWD_WIN_PLANES + 4, r, c);
                if (v <= table[1].iObj)
                    continue;
                // The third slot is only the place where a new cell enters. With 50 and 30 in the
                // table, a 40 is put in slot 2, moves ahead of 30, stops behind 50, and 30 is left
                // in slot 2 to be overwritten later.
                table[2] = QV_VWD_CELL{v, a, r, c};
                // Stable: an equal cell seen earlier stays ahead.
                for (uint32_t k = 2; k > 0 && QV_REC_VwdComp(&table[k], &table[k - 1]) < 0; --k) {
                    const QV_VWD_CELL t = table[k];
                    table[k] = table[k - 1];
                    table[k - 1] = t;
                }
            }
        }
    }
}

// Window boxes of at least kMfrMinSize widened around their centre inside 0..1.
uint32_t mfr_widen(const QV_VWD_WORK &w, float out[2][4])
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < w.uiWinNum && i < 2; ++i) {
        const float *b = w.afWinBox[i];
        // Skipped boxes leave no gap, so out[0] can come from the second window when the first is
        // too small.
        if (b[2] < kMfrMinSize || b[3] < kMfrMinSize)
            continue;
        const float bw = b[2] * kMfrWiden;
        const float bh = b[3] * kMfrWiden;
        float left = b[0] - bw / 2.0f;
        float top = b[1] - bh / 2.0f;
        float right = b[0] + bw / 2.0f;
        float bottom = b[1] + bh / 2.0f;
        // The edges are clipped and the centre is recomputed from them, so only the part outside
        // is lost. A centre of 0.1 with width 0.2 widens to 0.228, giving edges -0.014 and 0.214;
        // after clipping the centre is 0.107 and the width 0.214.
        left = left < 0.0f ? 0.0f : left;
        top = top < 0.0f ? 0.0f : top;
        right = right > 1.0f ? 1.0f : right;
        bottom = bottom > 1.0f ? 1.0f : bottom;
        out[n][0] = (left + right) / 2.0f;
        out[n][1] = (top + bottom) / 2.0f;
        out[n][2] = right - left;
        out[n][3] = bottom - top;
        ++n;
    }
    return n;
}

uint32_t mfr_decode(QV_VWD_WORK *w)
{
    ST_VWD_MFR_ATTR *attr = w->stResult.astMfr;
    for (uint32_t b = 0; b < QV_VWD_MFR_BLOBS; ++b) {
        uint32_t score = 0;
        const uint32_t cls = best_class(w->stMfrFwd.astOut[b], &score);
        // The value table has four entries, so a higher class ends the decoding. Attributes not
        // reached keep the 0 of the cleared work area.
        if (cls > 3)
            break;
        for (uint32_t a = 0; a < QV_VWD_MFR_ATTRS; ++a) {
            // Searches the attribute map backwards, from blob to attribute: blob 8 fills attribute
            // 0 and blob 2 fills attribute 1. Blobs not in the map are evaluated but stored
            // nowhere.
            if (kMfrBlob[a] == b) {
                attr[a].iValue = kMfrValue[cls];
                attr[a].fConf = conf_of(score);
            }
        }
    }
    QV_LOGD("MFR [%d %d %d %d %d %d]", attr[0].iValue, attr[1].iValue, attr[2].iValue, attr[3].iValue,
            attr[4].iValue, attr[5].iValue);
    return 0;
}

// The limit is the last valid index of the value table, not its length, and guards the lookup that
// follows.
uint32_t QvRecVpfCheckClassIndex(uint32_t cls, uint32_t maxIndex)
{
    if (cls > maxIndex) {
        QV_LOGE("QvRecVpfCheckClassIndex error: %d", I(cls));
        return QV_VWD_ERR_VALUE;
    }
    return 0;
}

// Takes belt, call and driver from blobs 0, 1 and 2. A class out of range returns at once: heads
// already decoded stay written, the later ones keep their previous contents.
uint32_t QvRecVpfGetResultFromBlob(const ST_MDL_RESULT &fwd, ST_VWD_VPF_RESULT *v)
{
    uint32_t score = 0;
    uint32_t cls = best_class(fwd.astOut[0], &score);
    if (QvRecVpfCheckClassIndex(cls, 2) != 0)
        return QV_VWD_ERR_VALUE;
    v->iBelt = kBeltValue[cls];
    v->uiBeltScore = score;
    v->fBeltConf = conf_of(score);
    cls = best_class(fwd.astOut[1], &score);
    if (QvRecVpfCheckClassIndex(cls, 2) != 0)
        return QV_VWD_ERR_VALUE;
    v->iCall = kCallValue[cls];
    v->uiCallScore = score;
    v->fCallConf = conf_of(score);
    cls = best_class(fwd.astOut[2], &score);
    if (QvRecVpfCheckClassIndex(cls, 1) != 0)
        return QV_VWD_ERR_VALUE;
    v->iDriver = kDriverValue[cls];
    v->uiDriverScore = score;
    v->fDriverConf = conf_of(score);
    return 0;
}

bool finite_all(const float *v, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i]))
            return false;
    }
    return true;
}

// Decodes each cell of each anchor and can add it to both class lists, because every class is
// tested on its own. Boxes are stored as centre and size in fractions of the network input;
// sorting and overlap removal are left to vfd_suppress.
void vfd_candidates(const ST_MDL_BLOB &blob, QV_VWD_WORK *w)
{
    const Planes img(blob);
    const float gw = static_cast<float>(blob.uiWidth);
    const float gh = static_cast<float>(blob.uiHeight);
    for (uint32_t a = 0; a < QV_VWD_VFD_ANCHORS; ++a) {
        const uint32_t p0 = a * QV_VWD_VFD_PLANES;
        for (uint32_t r = 0; r < blob.uiHeight; ++r) {
            for (uint32_t c = 0; c < blob.uiWidth; ++c) {
                // With a threshold of 0.1, the smallest raw objectness that passes is 410.
                const float p = static_cast<float>(img.at(p0 + 4, r, c)) / kFix;
                if (!(p > kVfdObj))
                    continue;
                float odds[QV_VWD_VFD_CLASSES];
                for (uint32_t k = 0; k < QV_VWD_VFD_CLASSES; ++k) {
                    const float s = static_cast<float>(img.at(p0 + 5 + k, r, c)) / kFix;
                    // Turns a score into odds, so 0.75 becomes 3 and 0.5 becomes 1; the small term
                    // keeps a score of 1 from dividing by 0.
                    odds[k] = s / (1.0f - s + kVfdEps);
                }
                const float sum = odds[0] + odds[1] + kVfdEps;
                // The centre offset is used without a sigmoid, unlike in the window detector: raw
                // 2048 in column 7 of a grid 16 wide gives 7.5 / 16 = 0.46875. The size is the
                // anchor times its odds, so raw 2048 with anchor 0 gives a width of 36 pixels over
                // the input width.
                float v[4] = {
                    (static_cast<float>(img.at(p0, r, c)) / kFix + static_cast<float>(c)) / gw,
                    (static_cast<float>(img.at(p0 + 1, r, c)) / kFix + static_cast<float>(r)) / gh,
                    odds_size(img.at(p0 + 2, r, c)) * kVfdAnchors[a][0] / static_cast<float>(QV_VWD_VFD_W),
                    odds_size(img.at(p0 + 3, r, c)) * kVfdAnchors[a][1] / static_cast<float>(QV_VWD_VFD_H),
                };
                if (!finite_all(v, 4))
                    continue;
                for (uint32_t k = 0; k < QV_VWD_VFD_CLASSES; ++k) {
                    // The objectness is shared out by the odds of the classes. With objectness 0.8
                    // and scores 0.75 and 0.5, class 0 gets 0.8 * 3 / 4 = 0.6 and is kept, while
                    // class 1 gets 0.2 and is dropped.
                    const float prob = p * odds[k] / sum;
                    QV_VFD_CAND_LIST &l = w->astCand[k];
                    // Once a list is full, later cells are dropped in scan order, whatever their
                    // probability.
                    if (!(prob > kVfdProb) || !std::isfinite(prob) || l.uiNum >= QV_VWD_VFD_MAX_CAND)
                        continue;
                    l.astCand[l.uiNum++] = QV_VFD_CAND{v[0], v[1], v[2], v[3], p, k, prob};
                }
            }
        }
    }
}

// Stable sort by probability, then every kept candidate clears the later ones
// overlapping it above kVfdNms.
void vfd_suppress(QV_VFD_CAND_LIST *l)
{
    // An insertion sort on the comparator; equal probabilities stay in scan order because only a
    // negative result moves an item.
    const uint32_t n = l->uiNum;
    for (uint32_t i = 1; i < n; ++i) {
        const QV_VFD_CAND c = l->astCand[i];
        uint32_t j = i;
        for (; j > 0 && QV_REC_VfdNMSComparator(&c, &l->astCand[j - 1]) < 0; --j)
            l->astCand[j] = l->astCand[j - 1];
        l->astCand[j] = c;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const QV_VFD_CAND &a = l->astCand[i];
        // A cleared candidate clears nothing itself: if A removes B, then C survives even when it
        // overlaps B, as long as it does not overlap A.
        if (a.fProb == 0.0f)
            continue;
        for (uint32_t j = i + 1; j < n; ++j) {
            // A probability of 0 is the removal mark. It cannot clash with a live candidate, whose
            // probability is above kVfdProb; the list is not compacted, so readers must skip
            // marked items.
            QV_VFD_CAND &b = l->astCand[j];
            if (QV_BboxIOU(a.fCx, a.fCy, a.fW, a.fH, b.fCx, b.fCy, b.fW, b.fH) > kVfdNms)
                b.fProb = 0.0f;
        }
    }
}

// One edge pair of a VFD box in the input (n pixels) and its mapping into the
// window (origin o, size s, factor k); false for an empty box.
bool vfd_span(float c, float size, int32_t n, int32_t o, int32_t s, float k, int32_t *pos, int32_t *len)
{
    const float fn = static_cast<float>(n);
    // Both edges are turned into input pixels and limited to 0..n before mapping. For a centre of
    // 0.5, a size of 0.25 and 512 pixels the edges are 192 and 320, a span of 128.
    const int32_t hi = trunc_sat((c + size / 2.0f) * fn);
    const int32_t lo = max_i(trunc_sat((c - size / 2.0f) * fn), 0);
    const int32_t span = min_i(hi, n) - lo;
    if (span <= 0)
        return false;
    const int32_t x = trunc_sat(static_cast<float>(o) + static_cast<float>(lo) * k);
    // The edge is the last pixel inside, hence the -1 here and the +1 in the length. A low edge of
    // 192 and a span of 128 with origin 100 and factor 2 map to 484 through 739, a length of 256,
    // when the window reaches that far.
    const int32_t edge = min_i(x + trunc_sat(static_cast<float>(span) * k) - 1, o + s - 1);
    const int32_t first = max_i(x, o);
    *pos = first;
    *len = edge - first + 1;
    return true;
}

// Maps surviving candidates from the network input back to source image pixels. It divides by
// faceScaleW and faceScaleH, so the caller must have ruled out 0.
void vfd_assign(QV_VWD_WORK *w)
{
    const ST_IVS_RECT &win = w->stWinRect;
    // Window pixels per network pixel. The two factors differ slightly because each scaled side is
    // cut to a multiple of 16 separately: a 640 x 400 window scaled to 400 x 256 gives 1.6 and
    // 1.5625.
    const float kx = static_cast<float>(win.w) / static_cast<float>(w->faceScaleW);
    const float ky = static_cast<float>(win.h) / static_cast<float>(w->faceScaleH);
    for (uint32_t k = 0; k < QV_VWD_VFD_CLASSES; ++k) {
        const QV_VFD_CAND_LIST &l = w->astCand[k];
        QV_VFD_DET &d = w->astDet[k];
        // The list is sorted, so reaching the detection limit drops the least probable boxes.
        for (uint32_t i = 0; i < l.uiNum && d.uiNum < QV_VWD_VFD_MAX_DET; ++i) {
            const QV_VFD_CAND &c = l.astCand[i];
            if (c.fProb == 0.0f)
                continue;
            int32_t x = 0, y = 0, rw = 0, rh = 0;
            if (!vfd_span(c.fCx, c.fW, QV_VWD_VFD_W, win.x, win.w, kx, &x, &rw) ||
                !vfd_span(c.fCy, c.fH, QV_VWD_VFD_H, win.y, win.h, ky, &y, &rh))
                continue;
            d.astRect[d.uiNum] = ST_IVS_RECT{s16(x), s16(y), s16(rw), s16(rh)};
            d.afConf[d.uiNum] = c.fProb;
            ++d.uiNum;
        }
    }
}

// A person rectangle around a face, inside the window.
ST_IVS_RECT synth_person(const ST_IVS_RECT &f, const ST_IVS_RECT &win)
{
    // The margins are proportional to the face. A 40 x 40 face at (200, 100) gets 38 pixels on
    // each side, 8 above and 50 below, which is a 116 x 98 rectangle at (162, 92) before it is
    // clipped to the window.
    const int32_t side = trunc_sat(kSynthSide * static_cast<float>(f.w));
    int32_t left = f.x - side;
    int32_t top = f.y - trunc_sat(kSynthUp * static_cast<float>(f.h));
    int32_t right = f.x + f.w - 1 + side;
    int32_t bottom = f.y + f.h - 1 + trunc_sat(kSynthDown * static_cast<float>(f.h));
    left = max_i(left, win.x);
    top = max_i(top, win.y);
    right = min_i(right, win.x + win.w - 1);
    bottom = min_i(bottom, win.y + win.h - 1);
    return ST_IVS_RECT{s16(left), s16(top), s16(right - left + 1), s16(bottom - top + 1)};
}

// Does not check for space, so callers must test uiNum against QV_VWD_MAX_ENTRY first. Without a
// face the face fields are left as they are, which is 0 in the cleared result.
void add_entry(ST_VWD_RESULT *r, const ST_IVS_RECT &ped, float pedConf, const ST_IVS_RECT *face,
               float faceConf)
{
    const uint32_t n = r->uiNum;
    r->astPedRect[n] = ped;
    r->afPedConf[n] = pedConf;
    if (face != nullptr) {
        r->astFaceRect[n] = *face;
        r->afFaceConf[n] = faceConf;
    }
    r->uiNum = n + 1;
}

} // namespace

// Sorts by descending objectness: negative means that a comes first. Comparing instead of
// subtracting avoids overflow, and 0 for equal values is what keeps best_cells stable.
int32_t QV_REC_VwdComp(const void *a, const void *b)
{
    const int32_t va = static_cast<const QV_VWD_CELL *>(a)->iObj;
    const int32_t vb = static_cast<const QV_VWD_CELL *>(b)->iObj;
    if (va > vb)
        return -1;
    return va < vb ? 1 : 0;
}

// Descending by probability with the usual three-way result, so the strongest candidate is the
// first to suppress others.
int32_t QV_REC_VfdNMSComparator(const void *a, const void *b)
{
    const float pa = static_cast<const QV_VFD_CAND *>(a)->fProb;
    const float pb = static_cast<const QV_VFD_CAND *>(b)->fProb;
    if (pa > pb)
        return -1;
    return pa < pb ? 1 : 0;
}

// Cuts the shared buffer into consecutive network images, with the window detector's image always
// first. The order and mask tests must agree with the size summed up in QV_REC_VwdAllocBuf,
// otherwise the last slice would run past the buffer.
uint32_t QvRecSetMemoryAddres(QV_VWD_HANDLE *pVwd, uint64_t u64Phy, uint8_t *puVirAddr)
{
    if (puVirAddr == nullptr) {
        QV_LOGE("puVirAddr is null");
        return QV_VWD_ERR_ADDR;
    }
    QV_VWD_HANDLE *h = pVwd;
    struct Net {
        uint32_t bit;
        ST_DL_IMAGE *img;
        int32_t w;
        int32_t h;
    } nets[] = {
        {0, &h->stVwdImg, QV_VWD_WIN_W, QV_VWD_WIN_H},
        {QV_VWD_MASK_MFR, &h->stMfrImg, QV_VWD_MFR_W, QV_VWD_MFR_H},
        {QV_VWD_MASK_VFD, &h->stVfdImg, QV_VWD_VFD_W, QV_VWD_VFD_H},
        {QV_VWD_MASK_VPF, &h->stVpfImg, QV_VWD_VPF_W, QV_VWD_VPF_H},
    };
    uint32_t off = 0;
    for (const Net &n : nets) {
        if (n.bit != 0 && (h->uiMask & n.bit) == 0)
            continue;
        // The same offset is added to both addresses, so the physical and virtual address of an
        // image refer to the same bytes. An image whose model is not opened keeps its zero
        // descriptor.
        describe(n.img, n.w, n.h, u64Phy + off, puVirAddr + off);
        off += image_bytes(n.w, n.h);
    }
    return 0;
}

// One allocation holds the input images of all opened models, so a model absent from the mask
// costs no memory. Needs iFd and uiMask set in the handle beforehand.
uint32_t QV_REC_VwdAllocBuf(QV_VWD_HANDLE *pVwd)
{
    QV_VWD_HANDLE *h = pVwd;
    uint32_t size = image_bytes(QV_VWD_WIN_W, QV_VWD_WIN_H);
    if ((h->uiMask & QV_VWD_MASK_MFR) != 0)
        size += image_bytes(QV_VWD_MFR_W, QV_VWD_MFR_H);
    if ((h->uiMask & QV_VWD_MASK_VFD) != 0)
        size += image_bytes(QV_VWD_VFD_W, QV_VWD_VFD_H);
    if ((h->uiMask & QV_VWD_MASK_VPF) != 0)
        size += image_bytes(QV_VWD_VPF_W, QV_VWD_VPF_H);
    uint64_t phys = 0;
    void *virt = nullptr;
    if (QV_CMB_MALLOC(&phys, &virt, size, static_cast<uint32_t>(h->iFd)) != 0) {
        QV_LOGE("alloc cropBuf is null");
        return QV_VWD_ERR_ALLOC;
    }
    // Stored before the buffer is divided, so that release can free it when a later step fails.
    h->u64BufPhy = phys;
    h->pu8BufVir = static_cast<uint8_t *>(virt);
    h->u32BufSize = size;
    const uint32_t ret = QvRecSetMemoryAddres(h, phys, h->pu8BufVir);
    if (ret != 0)
        QV_LOGE("QvRecSetMemoryAddres error");
    return ret;
}

// Opens the window model always and the others by mask. On failure the channels opened so far stay
// in the handle, and the caller closes them through release.
uint32_t QV_REC_VwdCreateSche(QV_VWD_HANDLE *pVwd, const ST_VWD_CREATE_PARAM *pstCreateParam)
{
    QV_VWD_HANDLE *h = pVwd;
    const ST_VWD_CREATE_PARAM *p = pstCreateParam;
    struct Chn {
        uint32_t bit;
        QV_MDL_CHN_HANDLE *chn;
        const char *path;
        const char *tag;
    } chns[] = {
        {0, &h->pVwdChn, p->pcVwdModelPath, "VWD"},
        {QV_VWD_MASK_MFR, &h->pMfrChn, p->pcMfrModelPath, "MFR"},
        {QV_VWD_MASK_VFD, &h->pVfdChn, p->pcVfdModelPath, "VFD"},
        {QV_VWD_MASK_VPF, &h->pVpfChn, p->pcVpfModelPath, "VPF"},
    };
    for (const Chn &c : chns) {
        if (c.bit != 0 && (h->uiMask & c.bit) == 0)
            continue;
        const uint32_t ret = open_chn(c.chn, p->pMdlHandle, c.path);
        if (ret != 0) {
            QV_LOGE("QV_MDL_CreateChn %s error", c.tag);
            return ret;
        }
    }
    return 0;
}

// Builds the handle in a fixed order: clear, descriptor and mask, buffer, channels. The caller's
// pointer is written only after every step has succeeded, and a failure in the last two releases
// what was acquired.
uint32_t QV_REC_VwdCreate(QV_VWD_HANDLE **ppVwd, const ST_VWD_CREATE_PARAM *pstCreateParam)
{
    if (ppVwd == nullptr) {
        QV_LOGE("ppVwd is null");
        return QV_VWD_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam is null");
        return QV_VWD_ERR_NULL;
    }
    if (pstCreateParam->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return QV_VWD_ERR_NULL;
    }
    // Unknown bits are dropped first, so a mask made only of such bits counts as empty and is
    // refused.
    const uint32_t mask = pstCreateParam->mask & QV_VWD_MASK_ALL;
    if (mask == 0) {
        QV_LOGE("please open mfr or vfd");
        return QV_VWD_ERR_PARAM;
    }
    QV_VWD_HANDLE *h = static_cast<QV_VWD_HANDLE *>(QV_MALLOC(sizeof(QV_VWD_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("alloc hdl is null");
        return QV_VWD_ERR_ALLOC;
    }
    // The clearing lets release tell what was acquired: channels and buffer not yet created are
    // null.
    const int rc = memset_s(h, sizeof *h, 0, sizeof *h);
    if (rc != 0)
        QV_LOGE("memset_s hdl error %d", rc);
    // Must precede the buffer allocation, since the same descriptor is used to allocate, flush and
    // free it.
    h->iFd = QV_MDL_GetServiceFd(pstCreateParam->pMdlHandle);
    h->uiMask = mask;
    uint32_t ret = QV_REC_VwdAllocBuf(h);
    if (ret != 0) {
        QV_LOGE("QV_REC_VwdAllocBuf error");
        release(h);
        return ret;
    }
    ret = QV_REC_VwdCreateSche(h, pstCreateParam);
    if (ret != 0) {
        QV_LOGE("QV_REC_VwdCreateSche error");
        release(h);
        return ret;
    }
    QV_LOGI("vwd mask: %d", I(mask));
    *ppVwd = h;
    return 0;
}

// Both arguments are ignored, so null is accepted for either.
uint32_t QV_REC_VwdSetCfg(QV_VWD_HANDLE *pVwd, const ST_VWD_CFG *pstCfg)
{
    (void)pVwd;
    (void)pstCfg;
    return 0;
}

uint32_t QV_REC_VwdDestory(QV_VWD_HANDLE *pVwd)
{
    if (pVwd == nullptr) {
        QV_LOGE("pVwd is null");
        return QV_VWD_ERR_NULL;
    }
    release(pVwd);
    return 0;
}

// The common path of the networks whose input is filled completely by a resize. Its pointers are
// used without a test, so callers must pass valid ones; the person detector goes its own way
// because it pads its input.
uint32_t QV_REC_VwdProc(QV_VWD_HANDLE *pVwd, QV_MDL_CHN_HANDLE pChn, const ST_DL_IMAGE *pstImg,
                        const ST_IVS_RECT *pstRect, const ST_DL_IMAGE *pstNet, ST_MDL_RESULT *pstFwd,
                        uint32_t u32TimeOut, const char *pcTag)
{
    const uint32_t ret = vwd_crop(*pstImg, *pstRect, *pstNet);
    if (ret != 0) {
        QV_LOGE("QV_REC_VwdCrop %s error", pcTag);
        return ret;
    }
    // Has to stand between the resize and the forward pass, since it concerns the pixels the
    // network is about to read.
    flush(pVwd, *pstNet);
    return run_task(pVwd, pChn, *pstNet, pstFwd, u32TimeOut, pcTag);
}

// Turns a box given in fractions of pstRect into aligned image pixels. For a rectangle of 640 x
// 480 at (100, 200), the box 0.5, 0.5, 0.5, 0.25 gives x 260, y 380, width 320 and height 120.
ST_IVS_RECT QV_REC_VwdTransWinRect(const float box[4], const ST_IVS_RECT *pstRect, int32_t iImgW,
                                   int32_t iImgH)
{
    const float rw = static_cast<float>(pstRect->w);
    const float rh = static_cast<float>(pstRect->h);
    int32_t x = pstRect->x + trunc_sat((box[0] - box[2] / 2.0f) * rw);
    int32_t y = pstRect->y + trunc_sat((box[1] - box[3] / 2.0f) * rh);
    int32_t w = up4(trunc_sat(rw * box[2]));
    int32_t h = up4(trunc_sat(rh * box[3]));
    x = down4(x);
    y = down4(y);
    // A width at the minimum of 32 is kept by moving the box left, a larger one is cut. In an
    // image 1920 wide, x 1900 with width 32 moves to x 1888, while width 60 is cut to 20. The
    // height is treated the same way.
    if (x + w > iImgW) {
        if (w == 32)
            x = iImgW - 32;
        else
            w = iImgW - x;
    }
    if (y + h > iImgH) {
        if (h == 32)
            y = iImgH - 32;
        else
            h = iImgH - y;
    }
    return ST_IVS_RECT{s16(x), s16(y), s16(w), s16(h)};
}

// Runs the window model on the vehicle rectangle and stores up to two boxes, best first, as
// fractions of that rectangle. Finding no window is not an error: it returns 0 with uiWinNum at 0,
// and the caller has to test the count.
uint32_t QV_REC_WinDetProc(QV_VWD_HANDLE *pVwd)
{
    QV_VWD_HANDLE *h = pVwd;
    QV_VWD_WORK &w = h->stWork;
    const ST_DL_IMAGE &src = w.stInput.stSrcImg;
    ST_IVS_RECT &veh = w.stInput.stVehRect;
    // The rectangle is changed in place in the work area. The boxes are relative to the changed
    // one, so later stages must map them with stVehRect from there and not with the caller's copy.
    normalise(&veh, QV_VWD_WIN_W, QV_VWD_WIN_H, src);
    uint32_t ret =
        QV_REC_VwdProc(h, h->pVwdChn, &src, &veh, &h->stVwdImg, &w.stVwdFwd, QV_VWD_WIN_TIMEOUT_MS, "VWD");
    if (ret != 0)
        return ret;
    if (!outputs_fit(w.stVwdFwd, 1, QV_VWD_WIN_ANCHORS * QV_VWD_WIN_PLANES, "VWD"))
        return QV_VWD_ERR_BLOB;

    const ST_MDL_BLOB &blob = w.stVwdFwd.astOut[0];
    QV_VWD_CELL table[3];
    best_cells(blob, table);
    const Planes img(blob);
    const float gw = static_cast<float>(blob.uiWidth);
    const float gh = static_cast<float>(blob.uiHeight);
    for (uint32_t i = 0; i < 2; ++i) {
        const QV_VWD_CELL &c = table[i];
        if (c.uiAnchor >= QV_VWD_WIN_ANCHORS)
            break;
        const float conf = sigmoid(c.iObj);
        // The table is sorted, so when one cell misses the threshold the next would miss it too.
        if (!(conf > kWinConf))
            break;
        const uint32_t p = c.uiAnchor * QV_VWD_WIN_PLANES;
        float *b = w.afWinBox[w.uiWinNum];
        // The sigmoid keeps the centre inside its cell: raw 0 in column 4 of a grid 10 wide gives
        // (0.5 + 4) / 10 = 0.45.
        b[0] = (sigmoid(img.at(p, c.uiRow, c.uiCol)) + static_cast<float>(c.uiCol)) / gw;
        b[1] = (sigmoid(img.at(p + 1, c.uiRow, c.uiCol)) + static_cast<float>(c.uiRow)) / gh;
        b[2] = kWinAnchors[c.uiAnchor][0] * size_exp(img.at(p + 2, c.uiRow, c.uiCol)) / gw;
        b[3] = kWinAnchors[c.uiAnchor][1] * size_exp(img.at(p + 3, c.uiRow, c.uiCol)) / gh;
        if (!finite_all(b, 4))
            break;
        // The count grows only after the finite test, so a rejected box is left beyond uiWinNum
        // and not read as a result.
        w.afWinConf[w.uiWinNum] = conf;
        ++w.uiWinNum;
    }
    if (w.uiWinNum == 0)
        return 0;
    // Only the best box becomes the window. stDetRect keeps this first version because the MFR
    // stage widens stWinRect, and the person detector needs the unwidened one.
    w.stDetRect = QV_REC_VwdTransWinRect(w.afWinBox[0], &veh, src.iWidth, src.iHeight);
    w.stWinRect = w.stDetRect;
    QV_LOGD("win num %d conf %f [%dx%d %dx%d] veh [%dx%d %dx%d]", I(w.uiWinNum), w.afWinConf[0],
            w.stWinRect.x, w.stWinRect.y, w.stWinRect.w, w.stWinRect.h, veh.x, veh.y, veh.w, veh.h);
    return 0;
}

// Classifies the widened window and leaves stWinRect at the rectangle it actually cropped. That
// rectangle is also the one reported when the person detector is not opened.
uint32_t QV_REC_VwdMfrProc(QV_VWD_HANDLE *pVwd)
{
    QV_VWD_HANDLE *h = pVwd;
    QV_VWD_WORK &w = h->stWork;
    const ST_DL_IMAGE &src = w.stInput.stSrcImg;
    float boxes[2][4];
    // Only the first usable box is taken. When both are too small, the window found by the
    // detector stays in place and is just normalised.
    if (mfr_widen(w, boxes) > 0)
        w.stWinRect = QV_REC_VwdTransWinRect(boxes[0], &w.stInput.stVehRect, src.iWidth, src.iHeight);
    normalise(&w.stWinRect, QV_VWD_MFR_W, QV_VWD_MFR_H, src);
    const uint32_t ret = QV_REC_VwdProc(h, h->pMfrChn, &src, &w.stWinRect, &h->stMfrImg, &w.stMfrFwd,
                                        QV_VWD_NET_TIMEOUT_MS, "MFR");
    if (ret != 0)
        return ret;
    if (!outputs_fit(w.stMfrFwd, QV_VWD_MFR_BLOBS, 0, "MFR"))
        return QV_VWD_ERR_BLOB;
    return mfr_decode(&w);
}

// Joins persons (class 0) and faces (class 1) into result entries in three passes: matched pairs,
// faces without a person, persons without a face. The order matters when entries run out, since
// pairs are stored first and lone persons are the first to be left out.
uint32_t QV_REC_MatchFaceWithPed(const QV_VFD_DET *pastDet, QV_VWD_WORK *pstNode)
{
    QV_VWD_WORK &w = *pstNode;
    const QV_VFD_DET &ped = pastDet[0];
    const QV_VFD_DET &face = pastDet[1];
    ST_VWD_RESULT &r = w.stResult;
    bool pedUsed[QV_VWD_VFD_MAX_DET] = {};
    bool faceUsed[QV_VWD_VFD_MAX_DET] = {};
    const uint32_t np = ped.uiNum < QV_VWD_VFD_MAX_DET ? ped.uiNum : QV_VWD_VFD_MAX_DET;
    const uint32_t nf = face.uiNum < QV_VWD_VFD_MAX_DET ? face.uiNum : QV_VWD_VFD_MAX_DET;
    if (np > 0 && nf > 0) {
        for (uint32_t i = 0; i < np; ++i) {
            for (uint32_t j = 0; j < nf; ++j) {
                float ratio = 0.0f;
                QV_IVS_OverlapRect(ped.astRect[i], face.astRect[j], &ratio);
                // The solver works on integers, so a ratio of 0.5 becomes 512 and anything below
                // 1/1024 becomes 0. Rows are spaced by QV_IVS_HUNGARIAN_MAX, not by the number of
                // faces, and the lookup below uses the same spacing.
                w.aiScore[i * QV_IVS_HUNGARIAN_MAX + j] = trunc_sat(1024.0f * ratio);
            }
        }
        if (QV_IVS_HungarianInit(&w.stMatch, w.aiScore, I(np), I(nf), 1) == 0 &&
            QV_IVS_HungarianSolve(&w.stMatch) == 0) {
            for (uint32_t i = 0; i < np; ++i) {
                for (uint32_t j = 0; j < nf && r.uiNum < QV_VWD_MAX_ENTRY; ++j) {
                    // An assignment can join boxes that do not overlap; the score test rejects
                    // such a pair, and both members then go through the passes for unmatched
                    // boxes.
                    if (w.stMatch.aiAssignMatrix[i][j] != 1 || w.aiScore[i * QV_IVS_HUNGARIAN_MAX + j] < 1)
                        continue;
                    add_entry(&r, ped.astRect[i], ped.afConf[i], &face.astRect[j], face.afConf[j]);
                    pedUsed[i] = true;
                    faceUsed[j] = true;
                }
            }
        } else {
            // Nothing is marked as used in this case, so all faces and persons are still reported,
            // only unpaired.
            QV_LOGE("face person assignment failed");
        }
    }
    for (uint32_t j = 0; j < nf && r.uiNum < QV_VWD_MAX_ENTRY; ++j) {
        // The person rectangle is built from the face, so the face's confidence stands in for the
        // person's as well.
        if (!faceUsed[j])
            add_entry(&r, synth_person(face.astRect[j], w.stWinRect), face.afConf[j], &face.astRect[j],
                      face.afConf[j]);
    }
    for (uint32_t i = 0; i < np && r.uiNum < QV_VWD_MAX_ENTRY; ++i) {
        if (!pedUsed[i])
            add_entry(&r, ped.astRect[i], ped.afConf[i], nullptr, 0.0f);
    }
    return 0;
}

// Suppression runs per class, so a person never removes the face inside it. Mapping follows
// suppression because the overlap test works on the fractional boxes of the network input.
uint32_t QV_REC_VfdGetResultFromBlob(const ST_MDL_BLOB *pstBlob, QV_VWD_WORK *pstNode)
{
    QV_VWD_WORK &w = *pstNode;
    vfd_candidates(*pstBlob, &w);
    for (uint32_t k = 0; k < QV_VWD_VFD_CLASSES; ++k)
        vfd_suppress(&w.astCand[k]);
    // A scaled side is 0 when the window is empty or the side came out below 16. Stopping here
    // protects the divisions in vfd_assign.
    if (w.faceScaleW == 0 || w.faceScaleH == 0) {
        QV_LOGE("pstNode->faceScaleW:%d, pstNode->faceScaleH:%d", w.faceScaleW, w.faceScaleH);
        QV_LOGE("QV_REC_VfdYoloAssignResult error");
        return QV_VWD_ERR_VALUE;
    }
    vfd_assign(&w);
    return QV_REC_MatchFaceWithPed(w.astDet, &w);
}

// Places the window in the top left corner of the network input with its proportions nearly kept,
// pads the rest, runs the detector and fills the result entries. Expects stWinRect to be set and
// the result to be empty.
uint32_t QV_REC_VwdWfdProc(QV_VWD_HANDLE *pVwd, QV_VWD_WORK *pstNode)
{
    QV_VWD_HANDLE *h = pVwd;
    QV_VWD_WORK &w = *pstNode;
    const ST_DL_IMAGE &src = w.stInput.stSrcImg;
    const ST_IVS_RECT &win = w.stWinRect;
    const ST_DL_IMAGE &net = h->stVfdImg;

    const uint32_t luma = static_cast<uint32_t>(QV_VWD_VFD_W * QV_VWD_VFD_H);
    // Luma 0 with chroma 128 is black in YUV; chroma 0 would give a coloured border instead. The
    // whole image is filled because the window covers a different part in each call.
    if (memset_s(net.pucImageData, luma + luma / 2, 0, luma) != 0 ||
        memset_s(net.pucImageData + luma, luma / 2, 128, luma / 2) != 0)
        QV_LOGE("QV_REC_VwdVfdCropImage memset failed");
    // The padding was written by the CPU, so it is flushed before the resize puts the window into
    // the same buffer.
    flush(h, net);

    // min(512 / w, 256 / h) in integers: the limiting side gets exactly its size.
    const int64_t ww = win.w;
    const int64_t wh = win.h;
    if (ww <= 0 || wh <= 0) {
        w.faceScaleW = 0;
        w.faceScaleH = 0;
    } else if (ww * QV_VWD_VFD_H >= wh * QV_VWD_VFD_W) {
        w.faceScaleW = QV_VWD_VFD_W;
        w.faceScaleH = static_cast<int32_t>(wh * QV_VWD_VFD_W / ww);
    } else {
        w.faceScaleW = static_cast<int32_t>(ww * QV_VWD_VFD_H / wh);
        w.faceScaleH = QV_VWD_VFD_H;
    }
    // Rounds down to a multiple of 16, so 409 becomes 400. The mapping back uses these final
    // sizes, so the rounding does not shift the boxes.
    w.faceScaleW &= ~15;
    w.faceScaleH &= ~15;
    // The window starts at the origin of the input, which is why vfd_span needs only a scale and
    // the window's own origin.
    const ST_IVS_RECT dst = {0, 0, s16(w.faceScaleW), s16(w.faceScaleH)};
    uint32_t ret = QV_RSZ_Roi2RoiResize(&src, &win, &net, &dst, 1);
    if (ret != 0) {
        QV_LOGE("QV_RSZ_Roi2RoiResize error: 0x%x", ret);
        return ret;
    }
    ret = run_task(h, h->pVfdChn, net, &w.stVfdFwd, QV_VWD_NET_TIMEOUT_MS, "VFD");
    if (ret != 0)
        return ret;
    if (!outputs_fit(w.stVfdFwd, 1, QV_VWD_VFD_ANCHORS * QV_VWD_VFD_PLANES, "VFD"))
        return QV_VWD_ERR_BLOB;
    // A decoding failure is logged but not passed on, so the call still delivers the window with
    // the entries stored so far.
    if (QV_REC_VfdGetResultFromBlob(&w.stVfdFwd.astOut[0], &w) != 0)
        QV_LOGE("QV_REC_VfdGetResultFromBlob error");
    const ST_VWD_RESULT &r = w.stResult;
    QV_LOGD("Win[%dx%d %dx%d] faceNum: %d [%dx%d %dx%d] [%dx%d %dx%d] scale[%dx%d]", win.x, win.y, win.w,
            win.h, I(r.uiNum), r.astPedRect[0].x, r.astPedRect[0].y, r.astPedRect[0].w, r.astPedRect[0].h,
            r.astFaceRect[0].x, r.astFaceRect[0].y, r.astFaceRect[0].w, r.astFaceRect[0].h, w.faceScaleW,
            w.faceScaleH);
    return 0;
}

// Classifies one person. The rectangle is normalised in place, so the person rectangle in the
// result is the aligned one that was cropped.
uint32_t QvRecVwdVpfProc(QV_VWD_HANDLE *pVwd, const ST_DL_IMAGE *pstImg, ST_IVS_RECT *pstRect,
                         ST_VWD_VPF_RESULT *pstVpf)
{
    QV_VWD_HANDLE *h = pVwd;
    QV_VWD_WORK &w = h->stWork;
    // With minimum sizes of 0, only the general lower limit of 32 and the alignment to 4 apply.
    normalise(pstRect, 0, 0, *pstImg);
    uint32_t ret = QV_REC_VwdProc(h, h->pVpfChn, pstImg, pstRect, &h->stVpfImg, &w.stVpfFwd,
                                  QV_VWD_NET_TIMEOUT_MS, "VPF");
    if (ret != 0)
        return ret;
    if (!outputs_fit(w.stVpfFwd, QV_VWD_VPF_BLOBS, 0, "VPF"))
        return QV_VWD_ERR_BLOB;
    ret = QvRecVpfGetResultFromBlob(w.stVpfFwd, pstVpf);
    if (ret != 0)
        QV_LOGE("QvRecVpfGetResultFromBlob error");
    return ret;
}

// Validates, clears the work area, then runs the stages in order. It also returns 0 when no known
// model is requested or no window is found; pstResult is left untouched then, so a caller who
// needs defined contents must clear it before the call.
uint32_t QV_REC_VwdProcess(QV_VWD_HANDLE *pVwd, const ST_VWD_INPUT *pstInput, ST_VWD_RESULT *pstResult)
{
    if (pVwd == nullptr) {
        QV_LOGE("pVwd is null");
        return QV_VWD_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput is null");
        return QV_VWD_ERR_NULL;
    }
    if (pstResult == nullptr) {
        QV_LOGE("pstResult is null");
        return QV_VWD_ERR_NULL;
    }
    const ST_DL_IMAGE &img = pstInput->stSrcImg;
    if (!QV_IVS_CheckInputImage(&img))
        return QV_VWD_ERR_PARAM;
    QV_VWD_HANDLE *h = pVwd;
    const uint32_t usrMask = pstInput->usrMask;
    // Unknown bits are ignored; a request without any known bit is not treated as an error.
    const uint32_t requested = usrMask & QV_VWD_MASK_ALL;
    if (requested == 0) {
        QV_LOGD("usrMask: %d not proc", I(usrMask));
        return 0;
    }
    // A request may name fewer models than were opened, but not one that has no channel.
    if ((requested & ~h->uiMask) != 0) {
        QV_LOGE("usrMask: %d asks for more than mask: %d", I(usrMask), I(h->uiMask));
        return QV_VWD_ERR_PARAM;
    }
    QV_VWD_WORK &w = h->stWork;
    // The stages rely on this: counts start at 0, and fields they do not fill are reported as 0.
    int rc = memset_s(&w, sizeof w, 0, sizeof w);
    if (rc != 0)
        QV_LOGE("memset_s pstNode error %d", rc);
    rc = memcpy_s(&w.stInput, sizeof w.stInput, pstInput, sizeof *pstInput);
    if (rc != 0) {
        QV_LOGE("memcpy_s stInput error");
        return static_cast<uint32_t>(rc);
    }

    uint32_t ret = QV_REC_WinDetProc(h);
    if (ret != 0) {
        QV_LOGE("QV_REC_WinDetProc WIN error");
        QV_LOGE("VwdProcess");
        return ret;
    }
    if (w.uiWinNum == 0)
        return 0;
    // The handle's mask decides here, not the request: once opened, this model runs in every call
    // that finds a window.
    if ((h->uiMask & QV_VWD_MASK_MFR) != 0) {
        ret = QV_REC_VwdMfrProc(h);
        if (ret != 0) {
            QV_LOGE("QV_REC_VwdMfrProc MFR error");
            QV_LOGE("VwdProcess");
            return ret;
        }
    }
    if ((h->uiMask & QV_VWD_MASK_VFD) != 0) {
        // Undoes the widening by the MFR stage, so the detector sees the same window whether or
        // not that stage ran.
        w.stWinRect = w.stDetRect;
        ret = QV_REC_VwdWfdProc(h, &w);
        if (ret != 0) {
            QV_LOGE("QV_REC_VwdWfdProc VFD error");
            QV_LOGE("VwdProcess");
            return ret;
        }
        ST_VWD_RESULT &r = w.stResult;
        // This model needs the person entries, so it runs only after the detector, and only when
        // the request names it.
        if ((h->uiMask & QV_VWD_MASK_VPF) != 0 && (usrMask & QV_VWD_MASK_VPF) != 0) {
            for (uint32_t k = 0; k < r.uiNum && k < QV_VWD_MAX_ENTRY; ++k) {
                // A failure for one person is logged and the loop goes on, so the other entries
                // are still classified.
                if (QvRecVwdVpfProc(h, &w.stInput.stSrcImg, &r.astPedRect[k], &r.astVpf[k]) != 0)
                    QV_LOGE("QvRecVwdVpfProc fail");
            }
        }
    }
    rc = memcpy_s(pstResult, sizeof *pstResult, &w.stResult, sizeof w.stResult);
    if (rc != 0) {
        QV_LOGE("memcpy_s pstResult error");
        return static_cast<uint32_t>(rc);
    }
    // Written after the copy, which would overwrite them: the stages keep the window in the work
    // area and not in stResult. The confidence is that of the best box.
    pstResult->stWinRect = w.stWinRect;
    pstResult->fWinConf = w.afWinConf[0];
    return 0;
}
