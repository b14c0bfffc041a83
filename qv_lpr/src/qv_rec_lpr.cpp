/*
 * Finds licence plates inside one vehicle rectangle and reads their characters with neural
 * networks run through a model service. A call checks and copies its input, scales the vehicle
 * into the detector image, turns the found boxes into source-pixel rectangles, crops them,
 * optionally straightens the crops by key points, and reads them as one batch. Readings are sorted
 * by confidence, and for a single-plate picture the best one may get a second look at a weak first
 * or last character. The steps pass data through the work area and image buffers in the handle,
 * not through arguments, so they must run in this order. For the same reason one handle can serve
 * only one call at a time.
 */
#include "qv_rec_lpr.h"

#include <cmath>
#include <cstring>
#include <cstdlib>

#include "guardc.h"
#include "qv_com_align.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

namespace
{

constexpr float kLpdThresh = 1.0e-4f;
// Also the target count in picture mode: with one box found, a widened copy of it fills the second
// place.
constexpr uint32_t kLpdNumSingle = 2;
constexpr uint32_t kLpdNumMulti = QV_REC_LPD_MAX_BOX;
// Share of the vehicle height dropped from the top before detection; the picture share is smaller
// and so keeps more rows.
constexpr float kCutVideo = 0.3f;
constexpr float kCutPicture = 0.25f;
constexpr float kExpandX = 0.18f;
constexpr float kExpandY = 0.2f;
// With key points on, boxes grow by these larger factors, so the crop to be straightened has more
// margin around the plate.
constexpr float kExpandKpsX = 0.3f;
constexpr float kExpandKpsY = 0.5f;
constexpr float kNmsIou = 0.1f;
constexpr int32_t kNmsClusters = 3;
constexpr int32_t kNmsPerCluster = 2;
constexpr float kWiderCopy = 1.104f;
constexpr int32_t kMinPlateW = 40;
// Two video boxes count as one plate when their corners differ by at most this many heights and
// widths of the first box.
constexpr int32_t kNearHeights = 3;
constexpr int32_t kNearWidths = 2;
constexpr int32_t kKpsMinSide = 20;
constexpr int32_t kKpsMaxSide = 1024;
// A source larger than this in either direction takes the other alignment call, which gets its key
// points in source pixels.
constexpr int32_t kOpxMaxW = 1920;
constexpr int32_t kOpxMaxH = 1080;
constexpr float kReReadWiden = 0.13f;
// Must stay 1 plus kReReadWiden: the head re-read moves the left edge by one and sets the width by
// the other, which holds the right edge in place.
constexpr float kReReadWidth = 1.13f;
constexpr float kEndConfMax = 0.8f;
constexpr float kFuseFirstMin = 0.7f;
// Divisor of the raw integer key-point output, which carries 12 fractional bits.
constexpr float kFix = 4096.0f;

// Reference landmarks of the rectified crop: top-left, top-right, bottom-middle.
constexpr float kRefPoints[6] = {17.0f, 7.0f, 111.0f, 7.0f, 64.0f, 41.0f};
// Mean key points (fractions of the crop): top-left, top-right, bottom-right, bottom-left.
constexpr float kMeanPoints[8] = {0.15160385f, 0.24946055f, 0.8228369f,  0.24667834f,
                                  0.8223982f,  0.7129852f,  0.15232717f, 0.71372944f};

int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Truncation toward zero of a float that may come from a network.
int32_t trunc_i(float v)
{
    // The negated comparison is true for NaN as well as for very low values; v != v then tells the
    // two apart.
    if (!(v > -1.0e6f))
        return v != v ? 0 : -1000000;
    if (v > 1.0e6f)
        return 1000000;
    return static_cast<int32_t>(v);
}

// Saturates instead of wrapping, because rectangle fields are 16 bits wide and a wrapped
// coordinate would change sign.
int16_t s16(int32_t v)
{
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

// Rounds toward zero for either sign: 22 gives 20 and -6 gives -4.
int32_t trunc4(int32_t v)
{
    return v - v % 4;
}

// x and y raised to 0 and made even, keeping the right and bottom edges; the
// sizes then truncated to multiples of 4.
ST_IVS_RECT even_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The edges are taken before the corner moves; computed afterwards, they would shift along
    // with it.
    const int32_t right = x + w;
    const int32_t bottom = y + h;
    x = (x < 0 ? 0 : x) & ~1;
    y = (y < 0 ? 0 : y) & ~1;
    return ST_IVS_RECT{s16(x), s16(y), s16(trunc4(right - x)), s16(trunc4(bottom - y))};
}

ST_LPR_SIZE image_size(const ST_DL_IMAGE &img)
{
    return ST_LPR_SIZE{img.iWidth, img.iHeight};
}

// Describes a tightly packed 8-bit YUV420SP image: the step equals the width, so the buffer must
// hold w * h * 3 / 2 bytes. It takes no ownership of the memory.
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

uint32_t open_chn(QV_MDL_CHN_HANDLE *chn, QV_MDL_HANDLE svc, const char *path, uint32_t batch)
{
    ST_MDL_CHN_PARAM p;
    memset(&p, 0, sizeof p);
    p.modelPath = path;
    p.batchNum = batch;
    p.max_roi_num = 0;
    p.uiOpxDma = 0;
    p.uiPriority = QV_LPR_PRIORITY;
    p.uiFillMode = 0;
    return QV_MDL_CreateChn(chn, svc, &p);
}

// Works on a half-built handle, since creation zeroes it first and each resource is skipped while
// its pointer is null. Channels go before the buffers they read from, and the handle goes last
// because it holds the addresses, sizes and descriptor needed for the frees.
void release(QV_LPR_HANDLE *h)
{
    if (h->pLpkChn != nullptr)
        QV_MDL_DeleteChn(h->pLpkChn);
    if (h->pLprChn != nullptr)
        QV_MDL_DeleteChn(h->pLprChn);
    if (h->pLpdChn != nullptr)
        QV_MDL_DeleteChn(h->pLpdChn);
    const uint32_t fd = static_cast<uint32_t>(h->iFd);
    if (h->pu8CropVir != nullptr)
        QV_CMB_FREE(h->u64CropPhy, h->pu8CropVir, h->u32CropSize, fd);
    if (h->pu8LpdVir != nullptr)
        QV_CMB_FREE(h->u64LpdPhy, h->pu8LpdVir, h->u32LpdSize, fd);
    QV_FREE(h);
}

// One synchronous pass of n images on a channel.
uint32_t run_task(QV_LPR_HANDLE *h, QV_MDL_CHN_HANDLE chn, const ST_DL_IMAGE *imgs, uint32_t n,
                  ST_MDL_RESULT *fwd)
{
    // The detector, key-point, reader and re-read passes all share this input block, so each pass
    // overwrites the previous one's image list.
    ST_MDL_INPUT &in = h->stWork.stTaskInput;
    memset(&in, 0, sizeof in);
    in.uiImgNum = n;
    // The bounded copy is what rejects an n larger than the task's image array.
    const int rc = memcpy_s(in.astImage, sizeof in.astImage, imgs, n * sizeof imgs[0]);
    if (rc != 0) {
        QV_LOGE("memcpy_s imageInput error %d", rc);
        return QV_LPR_ERR_SECURE;
    }
    ST_MDL_TASK task = {nullptr, nullptr, &in, sizeof in, 0, nullptr};
    const uint32_t ret = QV_MDL_TaskSync(chn, &task, fwd, QV_LPR_TIMEOUT_MS);
    if (ret != 0)
        QV_LOGE("QV_MDL_TaskSync error");
    return ret;
}

// Fills the detector image from the source and records stLpdRect and the scaled size, which later
// turn boxes back into source pixels. A motorbike is stretched over the whole input; any other
// vehicle loses its top rows and keeps its proportions, apart from rounding, in the top-left
// corner.
uint32_t lpd_crop(QV_LPR_HANDLE *h)
{
    QV_LPR_WORK &w = h->stWork;
    const ST_DL_IMAGE &src = w.stInput.stSrcImg;
    const ST_IVS_RECT &v = w.stInput.stVehRect;
    ST_IVS_RECT r = even_rect(v.x, v.y, v.w, v.h);

    const uint32_t luma = static_cast<uint32_t>(h->stLpdImg.iWidth * h->stLpdImg.iHeight);
    // Paints the buffer black, luma 0 and neutral chroma 128. The scaled region may not cover it
    // all, and pixels of the previous vehicle would otherwise remain beside it.
    if (memset_s(h->pu8LpdVir, h->u32LpdSize, 0, luma) != 0 ||
        memset_s(h->pu8LpdVir + luma, h->u32LpdSize - luma, 128, h->u32LpdSize - luma) != 0)
        QV_LOGE("pLpdImg Memset Failed");
    QV_KERA_FlushCache(h->u64LpdPhy, h->pu8LpdVir, h->u32LpdSize, static_cast<uint32_t>(h->iFd));

    if (h->bMoto != 0) {
        QV_REC_LprRestrict(image_size(src), &r);
        w.stLpdRect = r;
        // The region equals the whole detector input here, so the later box conversion changes
        // nothing.
        w.iResizeW = QV_LPD_MOTO_IN_W;
        w.iResizeH = QV_LPD_IN_H;
        w.iCut = 0;
        const uint32_t ret = QV_RSZ_RoiResize(&src, &r, &h->stLpdImg, 1);
        if (ret != 0)
            QV_LOGE("lpd QV_RSZ_RoiResize error: 0x%x", ret);
        return ret;
    }
    const float f = h->isImageMode != 0 ? kCutPicture : kCutVideo;
    // In picture mode a 400-row vehicle loses 100 rows: y moves down by 100 and the height becomes
    // 300, which leaves the bottom edge where it was.
    w.iCut = trunc_i(static_cast<float>(r.h) * f);
    r.y = s16(r.y + w.iCut);
    r.h = s16(r.h - w.iCut);
    QV_REC_LprRestrict(image_size(src), &r);
    w.stLpdRect = r;
    // Scale min(432 / w, 432 / h) in integers: the limiting side gets exactly 432.
    const int64_t rw = r.w;
    const int64_t rh = r.h;
    // An empty region would divide by zero below.
    if (rw <= 0 || rh <= 0) {
        w.iResizeW = 0;
        w.iResizeH = 0;
    } else if (rw * QV_LPD_IN_H >= rh * QV_LPD_IN_W) {
        w.iResizeW = QV_LPD_IN_W;
        w.iResizeH = static_cast<int32_t>(rh * QV_LPD_IN_W / rw);
    } else {
        w.iResizeW = static_cast<int32_t>(rw * QV_LPD_IN_H / rh);
        w.iResizeH = QV_LPD_IN_H;
    }
    // Both sides drop to multiples of 16. The rounded values are stored, so the box conversion
    // uses the size really drawn.
    w.iResizeW &= ~15;
    w.iResizeH &= ~15;
    const ST_IVS_RECT dst = {0, 0, s16(w.iResizeW), s16(w.iResizeH)};
    const uint32_t ret = QV_RSZ_Roi2RoiResize(&src, &r, &h->stLpdImg, &dst, 1);
    if (ret != 0)
        QV_LOGE("QV_RSZ_Roi2RoiResize error: 0x%x", ret);
    return ret;
}

// Plate rectangle of a box (fractions of the scaled region) in source pixels:
// inside the right and bottom edges, even corner, sizes of multiples of 4. The
// region is the source rectangle the detector was given.
ST_IVS_RECT plate_rect(const QV_LPR_WORK &w, const float box[4])
{
    const ST_IVS_RECT &v = w.stLpdRect;
    const int32_t rx = v.x;
    const int32_t ry = v.y;
    const float rw = static_cast<float>(v.w);
    const float rh = static_cast<float>(v.h);
    int32_t x = rx + trunc_i((box[0] - box[2] / 2.0f) * rw);
    int32_t y = ry + trunc_i((box[1] - box[3] / 2.0f) * rh);
    int32_t pw = trunc_i(rw * box[2]);
    int32_t ph = trunc_i(rh * box[3]);
    const ST_DL_IMAGE &img = w.stInput.stSrcImg;
    // Only the right and bottom are limited here; even_rect handles a negative corner.
    if (x + pw > img.iWidth)
        pw = img.iWidth - x;
    if (y + ph > img.iHeight)
        ph = img.iHeight - y;
    return even_rect(x, y, pw, ph);
}

// Widened copy of the first box appended: width x 1.104 inside 0..1.
void append_wider(QV_REC_LPD_INFO *info)
{
    const int32_t n = info->num;
    float cx = info->box[0][0];
    float bw = info->box[0][2] * kWiderCopy;
    const float left = cx - bw / 2.0f;
    float right = cx + bw / 2.0f;
    if (right > 1.0f) {
        bw = 1.0f - left;
        cx = 1.0f - bw / 2.0f;
        right = 1.0f;
    }
    // Uses the right edge as already limited above, so a box too wide on both sides becomes
    // exactly 0..1.
    if (left < 0.0f) {
        bw = right;
        cx = bw / 2.0f;
    }
    info->box[n][0] = cx;
    info->box[n][1] = info->box[0][1];
    info->box[n][2] = bw;
    info->box[n][3] = info->box[0][3];
    info->conf[n] = info->conf[0];
    info->num = n + 1;
}

// Stable insertion sort by avgConf, highest first.
void sort_results(ST_LPR_RESULT *r, uint32_t n)
{
    for (uint32_t i = 1; i < n; ++i) {
        const ST_LPR_RESULT cur = r[i];
        uint32_t j = i;
        // Moves an entry only past a strictly lower confidence, so equal readings stay in
        // detection order.
        for (; j > 0 && QV_REC_LprSortConf(&r[j - 1], &cur) > 0; --j)
            r[j] = r[j - 1];
        r[j] = cur;
    }
}

// Key points of plate k, in crop pixels.
bool kps_of(const ST_MDL_RESULT &fwd, uint32_t k, float pts[8])
{
    const ST_MDL_BLOB &b = fwd.astOut[0];
    const uint64_t per = uint64_t{b.uiWidth} * b.uiHeight * b.uiChannels;
    if (fwd.uiOutNum == 0 || b.u64VirAddr == 0 || k >= b.uiNum || per < QV_LPR_KPS_NUM)
        return false;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(b.u64VirAddr)) +
                          uint64_t{k} * b.uiStride * b.uiHeight * b.uiChannels;
    for (uint32_t i = 0; i < QV_LPR_KPS_NUM; ++i) {
        int32_t raw;
        memcpy(&raw, base + uint64_t{i} * 4, sizeof raw);
        // Even positions are x and scale with the 128-pixel width; odd ones are y and scale with
        // the 48-pixel height.
        const float size = (i % 2 == 0) ? static_cast<float>(QV_LPR_IN_W) : static_cast<float>(QV_LPR_IN_H);
        pts[i] = static_cast<float>(raw) / kFix + kMeanPoints[i] * size;
    }
    return true;
}

// Expects stReRect to be set. It reuses crop slot 0, so it may run only after the batch readings
// have been extracted. The crop goes straight to the reader, without key-point straightening.
uint32_t head_tail_read(QV_LPR_HANDLE *h)
{
    QV_LPR_WORK &w = h->stWork;
    uint32_t ret = QV_REC_LprCropImage(&w.stInput.stSrcImg, &h->astLprImg[0], &w.stReRect, 1);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprCropImage error");
        return ret;
    }
    ret = run_task(h, h->pLprChn, &h->astLprImg[0], 1, &w.stReFwd);
    if (ret != 0)
        return ret;
    ret = QV_REC_LprGetCharResult(&w.stReResult, 1, &w.stReFwd);
    if (ret != 0)
        QV_LOGE("QV_REC_LprGetCharResult error");
    return ret;
}

// Takes position p of the new reading into the old one.
void take(ST_LPR_RESULT *o, const ST_LPR_RESULT *n, int32_t p)
{
    o->charIndex[p] = n->charIndex[p];
    o->charConf[p] = n->charConf[p];
}

// The same character read with more confidence does not count, so the old confidence stays in that
// case.
bool better(const ST_LPR_RESULT *o, const ST_LPR_RESULT *n, int32_t p)
{
    return o->charIndex[p] != n->charIndex[p] && n->charConf[p] > o->charConf[p];
}

// Limits a count that comes from a network result before it is used to index the character arrays.
int32_t char_count(int32_t n)
{
    return n < 0 ? 0 : (n > QV_LPR_MAX_CHAR ? QV_LPR_MAX_CHAR : n);
}

} // namespace

// On failure the channels opened so far stay in the handle, and the caller must release them. A
// null pLpkChn is how the later steps know that key points are off.
uint32_t QV_REC_LprCreateSche(QV_LPR_HANDLE *pLpr, const ST_LPR_CREATE_PARAM *pstCreateParam)
{
    QV_LPR_HANDLE *h = pLpr;
    const ST_LPR_CREATE_PARAM *p = pstCreateParam;
    uint32_t ret = open_chn(&h->pLpdChn, p->pMdlHandle, p->pcLpdModelPath, 1);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn LPD error");
        return ret;
    }
    ret = open_chn(&h->pLprChn, p->pMdlHandle, p->pcLprModelPath, QV_LPR_BATCH);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn LPR error");
        return ret;
    }
    if (p->bLpkEnable != 0) {
        ret = open_chn(&h->pLpkChn, p->pMdlHandle, p->pcLpkModelPath, QV_LPR_BATCH);
        if (ret != 0) {
            QV_LOGE("QV_MDL_CreateChn Lpk error");
            return ret;
        }
    }
    return 0;
}

// Each resource is stored in the handle right after it is obtained, so any later failure can call
// release() on what exists. The caller's pointer is written only on full success.
uint32_t QV_REC_LprCreate(QV_LPR_HANDLE **ppLpr, const ST_LPR_CREATE_PARAM *pstCreateParam, uint32_t bMoto)
{
    if (ppLpr == nullptr) {
        QV_LOGE("ppLpr is null");
        return QV_LPR_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam is null");
        return QV_LPR_ERR_NULL;
    }
    if (pstCreateParam->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return QV_LPR_ERR_NULL;
    }
    QV_LPR_HANDLE *h = static_cast<QV_LPR_HANDLE *>(QV_MALLOC(sizeof(QV_LPR_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("alloc hdl error");
        return QV_LPR_ERR_ALLOC;
    }
    // Zeroing must come before any allocation, since release() decides by null pointers what to
    // free.
    const int rc = memset_s(h, sizeof *h, 0, sizeof *h);
    if (rc != 0)
        QV_LOGE("memset_s hdl error %d", rc);
    h->iFd = QV_MDL_GetServiceFd(pstCreateParam->pMdlHandle);
    // Only bMoto 1 makes the motorbike reader.
    h->bMoto = bMoto == 1 ? 1 : 0;
    const uint32_t fd = static_cast<uint32_t>(h->iFd);

    const int32_t lpdW = h->bMoto != 0 ? QV_LPD_MOTO_IN_W : QV_LPD_IN_W;
    // YUV420SP takes 1.5 bytes per pixel: 432 * 432 * 3 / 2 = 279936 bytes, or 145152 for the
    // 224-wide motorbike input.
    const uint32_t lpdSize = static_cast<uint32_t>(lpdW * QV_LPD_IN_H * 3 / 2);
    uint64_t phys = 0;
    void *virt = nullptr;
    uint32_t ret = QV_CMB_MALLOC(&phys, &virt, lpdSize, fd);
    if (ret != 0) {
        QV_LOGE("alloc cmb LPD crop buf error");
        release(h);
        return ret;
    }
    h->u64LpdPhy = phys;
    h->pu8LpdVir = static_cast<uint8_t *>(virt);
    h->u32LpdSize = lpdSize;
    describe(&h->stLpdImg, lpdW, QV_LPD_IN_H, phys, h->pu8LpdVir);

    const uint32_t cropSize = QV_LPR_BATCH * QV_LPR_IN_BYTES;
    ret = QV_CMB_MALLOC(&phys, &virt, cropSize, fd);
    if (ret != 0) {
        QV_LOGE("alloc cmb LPR crop buf error");
        release(h);
        return ret;
    }
    h->u64CropPhy = phys;
    h->pu8CropVir = static_cast<uint8_t *>(virt);
    h->u32CropSize = cropSize;
    // Cuts the one block into 8 equal slices of 128 * 48 * 3 / 2 = 9216 bytes; slice i starts at i
    // * 9216 in both the physical and the virtual address.
    for (uint32_t i = 0; i < QV_LPR_BATCH; ++i)
        describe(&h->astLprImg[i], QV_LPR_IN_W, QV_LPR_IN_H, phys + i * QV_LPR_IN_BYTES,
                 h->pu8CropVir + i * QV_LPR_IN_BYTES);

    ret = QV_REC_LprCreateSche(h, pstCreateParam);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprCreateSche error");
        release(h);
        return ret;
    }
    h->isImageMode = pstCreateParam->isImageMode;
    h->lprBatch = QV_LPR_BATCH;
    QV_LOGI("isImageMode: %d lprBatch: %d", I(h->isImageMode), I(h->lprBatch));
    *ppLpr = h;
    return 0;
}

uint32_t QV_REC_LprDestory(QV_LPR_HANDLE *pLpr)
{
    if (pLpr == nullptr) {
        QV_LOGE("pLpr is null");
        return QV_LPR_ERR_NULL;
    }
    release(pLpr);
    return 0;
}

// Example: with a 432-high input and a 208-high region, a centre y of 0.25 becomes 0.25 * 432 /
// 208, about 0.52 of the vehicle region.
void QV_REC_LprLpdTransRect(QV_REC_LPD_INFO *pstInfo, int32_t iNetW, int32_t iNetH, int32_t iResizeW,
                            int32_t iResizeH)
{
    // A side is 0 when the region was empty or scaled to fewer than 16 pixels; the boxes then stay
    // as fractions of the detector input.
    if (iResizeW == 0) {
        QV_LOGE("resizeW is Zero");
        return;
    }
    if (iResizeH == 0) {
        QV_LOGE("resizeH is Zero");
        return;
    }
    const float fx = static_cast<float>(iNetW);
    const float fy = static_cast<float>(iNetH);
    const float rw = static_cast<float>(iResizeW);
    const float rh = static_cast<float>(iResizeH);
    const int32_t n = pstInfo->num < QV_REC_LPD_MAX_BOX ? pstInfo->num : QV_REC_LPD_MAX_BOX;
    for (int32_t i = 0; i < n; ++i) {
        float *b = pstInfo->box[i];
        b[0] = b[0] * fx / rw;
        b[2] = b[2] * fx / rw;
        b[1] = b[1] * fy / rh;
        b[3] = b[3] * fy / rh;
    }
}

uint32_t QV_REC_LprLpdProc(QV_LPR_HANDLE *pLpr)
{
    QV_LPR_HANDLE *h = pLpr;
    QV_LPR_WORK &w = h->stWork;
    uint32_t ret = lpd_crop(h);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprLpdCropImage error");
        return ret;
    }
    // Flushed again because the resize has written to the buffer since the flush in lpd_crop().
    QV_KERA_FlushCache(h->u64LpdPhy, h->pu8LpdVir, h->u32LpdSize, static_cast<uint32_t>(h->iFd));
    ret = run_task(h, h->pLpdChn, &h->stLpdImg, 1, &w.stLpdFwd);
    if (ret != 0)
        return ret;
    if (w.stLpdFwd.uiOutNum == 0) {
        QV_LOGE("lpd output blob num %d", I(w.stLpdFwd.uiOutNum));
        return QV_LPR_ERR_BLOB;
    }

    const uint32_t multi = w.stInput.multi;
    QV_REC_LPD_PARAM param = {kLpdThresh, h->bMoto != 0 ? QV_REC_LPD_ANCHOR_MOTO : QV_REC_LPD_ANCHOR_CAR,
                              multi == 0 ? kLpdNumSingle : kLpdNumMulti};
    ret = QV_REC_LpdGetBbox(&w.stLpdInfo, &w.stLpdFwd.astOut[0], &param, h->isImageMode != 0 ? 1u : 0u);
    if (ret != 0)
        return ret;
    // Boxes grow before overlap suppression, so the overlap limit applies to the enlarged boxes.
    if (h->pLpkChn != nullptr)
        QV_REC_LpdExpendBoxes(1, &w.stLpdInfo, kExpandKpsX, kExpandKpsY);
    else
        QV_REC_LpdExpendBoxes(1, &w.stLpdInfo, kExpandX, kExpandY);
    if (multi != 0) {
        ret = QV_REC_LprLpdNMS(&w.stLpdInfo, kNmsIou, kNmsClusters, kNmsPerCluster, w.stLpdInfo.num);
        if (ret != 0)
            return ret;
    }
    // Comes last because the steps above work in fractions of the full detector input, while
    // plate_rect() expects fractions of the scaled region.
    QV_REC_LprLpdTransRect(&w.stLpdInfo, h->stLpdImg.iWidth, h->stLpdImg.iHeight, w.iResizeW, w.iResizeH);
    const float(*b)[4] = w.stLpdInfo.box;
    QV_LOGD("lpdnum [%d] [%fx%f %fx%f] [%fx%f %fx%f] scale[%dx%d %d]", w.stLpdInfo.num, b[0][0], b[0][1],
            b[0][2], b[0][3], b[1][0], b[1][1], b[1][2], b[1][3], w.iResizeW, w.iResizeH, w.iCut);
    return 0;
}

// Replaces each plain crop in place with a version aligned to the reference landmarks. A crop
// whose rectangle is outside 20..1024 on either side, or whose warp fails, keeps its plain pixels
// and is still read.
uint32_t QV_REC_LpkGetResult(QV_LPR_HANDLE *pLpr, uint32_t uiNum)
{
    QV_LPR_HANDLE *h = pLpr;
    QV_LPR_WORK &w = h->stWork;
    const uint32_t fd = static_cast<uint32_t>(h->iFd);
    const uint32_t n = uiNum < QV_LPR_BATCH ? uiNum : QV_LPR_BATCH;
    for (uint32_t k = 0; k < n; ++k) {
        const ST_IVS_RECT &r = w.astCropRect[k];
        if (r.w < kKpsMinSide || r.w > kKpsMaxSide || r.h < kKpsMinSide || r.h > kKpsMaxSide)
            continue;
        float p[8];
        if (!kps_of(w.stLpkFwd, k, p)) {
            QV_LOGE("lpk output error num %d", I(w.stLpkFwd.astOut[0].uiNum));
            return QV_LPR_ERR_BLOB;
        }
        const ST_DL_IMAGE &src = h->astLprSrcImg[k];
        const bool absolute = src.iWidth > kOpxMaxW || src.iHeight > kOpxMaxH;
        for (uint32_t i = 0; i < 4; ++i) {
            // Goes from reader-input pixels back to the crop rectangle's own size: x 20 in a
            // 256-wide rectangle becomes 40. With r.x 100 and a large source it then becomes 140.
            p[2 * i] = p[2 * i] * static_cast<float>(r.w) / static_cast<float>(QV_LPR_IN_W);
            p[2 * i + 1] = p[2 * i + 1] * static_cast<float>(r.h) / static_cast<float>(QV_LPR_IN_H);
            if (absolute) {
                p[2 * i] += static_cast<float>(r.x);
                p[2 * i + 1] += static_cast<float>(r.y);
            }
        }
        // The reference has three landmarks, so the bottom-right and bottom-left points are
        // averaged into the bottom middle; only the first six values are used from here.
        p[4] = (p[4] + p[6]) / 2.0f;
        p[5] = (p[5] + p[7]) / 2.0f;
        float dst[6];
        memcpy(dst, kRefPoints, sizeof dst);
        ST_COM_PERSP_ALIGN_PARAM param = {fd, r, 3, p, dst};
        ST_DL_IMAGE &out = h->astLprImg[k];
        // The warp writes into the same image, so the plain crop is saved first and put back if
        // the call fails.
        memcpy(w.au8CropBackup, out.pucImageData, QV_LPR_IN_BYTES);
        const uint32_t ret =
            absolute ? QV_COM_LPRAlign(&param, &src, &out) : QV_COM_VanillAlignOPX(&param, &src, &out);
        if (ret != 0) {
            QV_LOGE("QV_COM_LPRAlign error");
            memcpy(out.pucImageData, w.au8CropBackup, QV_LPR_IN_BYTES);
        }
    }
    QV_KERA_FlushCache(h->u64CropPhy, h->pu8CropVir, h->u32CropSize, fd);
    return 0;
}

// Plate rectangles, crop rectangles, confidences and images share the index k, which is also the
// position in the network batch. Sorting breaks that link, so it comes after the results are
// filled in.
uint32_t QV_REC_LprLprProc(QV_LPR_HANDLE *pLpr)
{
    QV_LPR_HANDLE *h = pLpr;
    QV_LPR_WORK &w = h->stWork;
    QV_REC_LPD_INFO &info = w.stLpdInfo;
    const int32_t K =
        w.stInput.multi == 0 ? static_cast<int32_t>(kLpdNumSingle) : static_cast<int32_t>(kLpdNumMulti);
    int32_t n = info.num;

    // In video, a second box near the first is dropped. With a first plate of 100x30, a corner
    // within 200 columns and 90 rows counts as near.
    if (h->isImageMode == 0 && n == 2) {
        const ST_IVS_RECT a = plate_rect(w, info.box[0]);
        const ST_IVS_RECT b = plate_rect(w, info.box[1]);
        if (std::abs(b.y - a.y) <= kNearHeights * a.h && std::abs(b.x - a.x) <= kNearWidths * a.w)
            n = 1;
    }
    // Gives the reader a second, slightly wider view of the first plate. The separate limit on the
    // box array keeps the appended entry inside it whatever K is.
    if (h->isImageMode != 0 && n >= 1 && n < K && n < QV_REC_LPD_MAX_BOX) {
        info.num = n;
        append_wider(&info);
        n = info.num;
    }

    const ST_DL_IMAGE &src = w.stInput.stSrcImg;
    uint32_t k = 0;
    for (int32_t i = 0; i < n && i < QV_LPR_BATCH; ++i) {
        const ST_IVS_RECT r = plate_rect(w, info.box[i]);
        // Skipping without advancing k keeps the batch free of gaps. The width tested is already
        // cut to the image and to a multiple of 4.
        if (r.w < kMinPlateW)
            continue;
        w.astPlateRect[k] = r;
        w.astCropRect[k] = r;
        QV_REC_LprRestrict(image_size(src), &w.astCropRect[k]);
        w.afDetConf[k] = info.conf[i];
        const int rc = memcpy_s(&h->astLprSrcImg[k], sizeof h->astLprSrcImg[k], &src, sizeof src);
        if (rc != 0)
            QV_LOGE("memcpy_s astLprSrcImg error. %d", rc);
        QV_LOGD("lpd num: %d [%d] [%dx%d %dx%d]", n, i, r.x, r.y, r.w, r.h);
        ++k;
    }
    w.uiPlateNum = k;
    // Boxes that are all too narrow are not an error; the call succeeds with no readings.
    if (k == 0) {
        w.uiResultNum = 0;
        return 0;
    }

    uint32_t ret = QV_REC_LprCropImage(h->astLprSrcImg, h->astLprImg, w.astCropRect, k);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprCropImage error");
        QV_LOGE("QV_REC_LprCropBox LPR error");
        return ret;
    }
    if (h->pLpkChn != nullptr) {
        ret = run_task(h, h->pLpkChn, h->astLprImg, k, &w.stLpkFwd);
        if (ret != 0)
            return ret;
        ret = QV_REC_LpkGetResult(h, k);
        if (ret != 0) {
            QV_LOGE("QV_REC_LpkGetResult error");
            return ret;
        }
    }
    ret = run_task(h, h->pLprChn, h->astLprImg, k, &w.stLprFwd);
    if (ret != 0)
        return ret;
    QV_REC_LprGetCharResult(w.astResult, QV_LPR_BATCH, &w.stLprFwd);

    for (uint32_t j = 0; j < k; ++j) {
        ST_LPR_RESULT &r = w.astResult[j];
        r.stPlateRect = w.astPlateRect[j];
        r.uiID = w.stInput.uiID;
        // Percent, rounded down: 0.876 becomes 87.
        r.iDetConf = trunc_i(100.0f * w.afDetConf[j]);
    }
    if (k >= 2)
        sort_results(w.astResult, k);
    w.uiResultNum = k;
    const ST_LPR_RESULT &b = w.astResult[0];
    QV_LOGD("ID:%d,LPR_OUT:%s,rec_conf:%f, [%dx%d %dx%d]", I(w.stInput.uiID), b.lprUtf8, b.avgConf,
            b.stPlateRect.x, b.stPlateRect.y, b.stPlateRect.w, b.stPlateRect.h);
    return 0;
}

// An end is doubtful when its confidence is under 0.8 and also under the mean of the other
// characters. For 0.5, 0.9, 0.9, 0.9 the first is compared with 0.9 and the last with about 0.77,
// so only the head is reported.
uint32_t QV_REC_LprIsPlateHeadTailMiss(const ST_LPR_RESULT *pstResult)
{
    const int32_t n = char_count(pstResult->charNum);
    // A single character has no others to average, and n - 1 would be a zero divisor.
    if (n <= 1) {
        QV_LOGE("QV_REC_LprIsPlateHeadTailMiss value is zero");
        return QV_LPR_REREAD_NONE;
    }
    const float *c = pstResult->charConf;
    float head = 0.0f;
    float tail = 0.0f;
    for (int32_t p = 1; p < n; ++p)
        head += c[p];
    for (int32_t p = 0; p < n - 1; ++p)
        tail += c[p];
    head /= static_cast<float>(n - 1);
    tail /= static_cast<float>(n - 1);
    const float first = c[0];
    const float last = c[n - 1];
    const bool headMiss = first < kEndConfMax && first < head;
    const bool tailMiss = last < kEndConfMax && last < tail;
    // Only one end can be re-read, so the weaker one wins, and the head on a tie.
    if (headMiss && tailMiss)
        return first <= last ? QV_LPR_REREAD_HEAD : QV_LPR_REREAD_TAIL;
    if (headMiss)
        return QV_LPR_REREAD_HEAD;
    if (tailMiss)
        return QV_LPR_REREAD_TAIL;
    return QV_LPR_REREAD_NONE;
}

// Merges character by character, after first settling which length to trust. When the lengths
// agree, the re-read end must pass a check, or nothing at all is merged.
uint32_t QV_REC_LprFuseTwoLPR(ST_LPR_RESULT *pstOld, const ST_LPR_RESULT *pstNew, uint32_t uiMode)
{
    ST_LPR_RESULT *o = pstOld;
    const ST_LPR_RESULT *nw = pstNew;
    bool taken = false;
    if (o->charNum != nw->charNum) {
        if (nw->lenConf > o->lenConf) {
            o->charNum = nw->charNum;
            o->charSlotNum = nw->charSlotNum;
            o->lenConf = nw->lenConf;
            const int32_t n = char_count(nw->charNum);
            for (int32_t p = 0; p < n; ++p) {
                // The last position of the adopted length is taken even at lower confidence; the
                // others must differ and be more confident.
                if (p == n - 1 || better(o, nw, p)) {
                    take(o, nw, p);
                    taken = true;
                }
            }
        } else {
            const int32_t n = char_count(o->charNum);
            // The old length wins, and its last character is left alone.
            for (int32_t p = 0; p < n - 1; ++p) {
                if (better(o, nw, p)) {
                    take(o, nw, p);
                    taken = true;
                }
            }
        }
    } else {
        const int32_t n = char_count(o->charNum);
        if (n > 0 && (uiMode == QV_LPR_REREAD_HEAD || uiMode == QV_LPR_REREAD_TAIL)) {
            const int32_t p = uiMode == QV_LPR_REREAD_HEAD ? 0 : n - 1;
            // The re-read end may not be less confident than the old one, and a different
            // character needs at least 0.7. Against an old 0.5, a different character at 0.6
            // rejects the whole re-read, while one at 0.75 lets the merge go on.
            if (nw->charConf[p] < o->charConf[p] ||
                (nw->charIndex[p] != o->charIndex[p] && nw->charConf[p] < kFuseFirstMin))
                return 0;
        }
        for (int32_t p = 0; p < n; ++p) {
            if (better(o, nw, p)) {
                take(o, nw, p);
                taken = true;
            }
        }
    }
    uint32_t ret = 0;
    if (taken) {
        // The text and the average derive from the characters, so both are renewed after a change.
        // The average leaves out position 0: confidences 0.99, 0.8, 0.9, 0.7 give 0.8.
        ret = QV_REC_LprUpdateLPRUtf8_China(o);
        const int32_t n = char_count(o->charNum);
        if (n > 1) {
            float sum = 0.0f;
            for (int32_t p = 1; p < n; ++p)
                sum += o->charConf[p];
            o->avgConf = sum / static_cast<float>(n - 1);
        }
    }
    // The plate index is merged on its own confidence, even if no character was taken.
    if (o->plateIndex != nw->plateIndex && nw->plateIndexConf > o->plateIndexConf) {
        o->plateIndex = nw->plateIndex;
        o->plateIndexConf = nw->plateIndexConf;
    }
    return ret;
}

void QV_REC_LprHeadTailCheck(QV_LPR_HANDLE *pLpr)
{
    QV_LPR_HANDLE *h = pLpr;
    QV_LPR_WORK &w = h->stWork;
    ST_LPR_RESULT &best = w.astResult[0];
    if (best.bValid == 0 || best.plateIndex == 2 || best.plateIndex == 8 || best.plateIndex == 12)
        return;
    const uint32_t mode = QV_REC_LprIsPlateHeadTailMiss(&best);
    if (mode == QV_LPR_REREAD_NONE)
        return;
    // Set before the re-read, so only the best reading is reported even if the re-read fails.
    w.uiResultNum = 1;

    const ST_IVS_RECT &r = best.stPlateRect;
    // For a 120-wide plate the shift is 15 and the new width 135. A head re-read moves the left
    // edge out by 15 with the right edge fixed; a tail re-read moves the right edge out instead.
    const int32_t x =
        mode == QV_LPR_REREAD_HEAD ? r.x - trunc_i(static_cast<float>(r.w) * kReReadWiden) : r.x;
    w.stReRect = ST_IVS_RECT{s16(x), r.y, s16(trunc_i(static_cast<float>(r.w) * kReReadWidth)), r.h};
    QV_REC_LprRestrict(image_size(w.stInput.stSrcImg), &w.stReRect);
    if (head_tail_read(h) != 0) {
        QV_LOGE("QV_REC_LprHeadTailGetResult error");
        return;
    }
    ST_LPR_RESULT &re = w.stReResult;
    re.uiID = w.stInput.uiID;
    re.iDetConf = best.iDetConf;
    re.stPlateRect = w.stReRect;
    QV_LOGD("LPR_OUT:%s,rec_conf:%f, [%dx%d %dx%d]", re.lprUtf8, re.avgConf, re.stPlateRect.x,
            re.stPlateRect.y, re.stPlateRect.w, re.stPlateRect.h);
    QV_REC_LprFuseTwoLPR(&best, &re, mode);
}

int32_t QV_REC_LprSortConf(const void *a, const void *b)
{
    const float fa = static_cast<const ST_LPR_RESULT *>(a)->avgConf;
    const float fb = static_cast<const ST_LPR_RESULT *>(b)->avgConf;
    if (fa > fb)
        return -1;
    if (fa < fb)
        return 1;
    return 0;
}

// On an error return *puiNum and pastResult are left unwritten, so callers must check the code
// before using them.
uint32_t QV_REC_LprProcess(QV_LPR_HANDLE *pLpr, const ST_LPR_INPUT *pstInput, ST_LPR_RESULT *pastResult,
                           uint32_t *puiNum)
{
    if (pLpr == nullptr) {
        QV_LOGE("pLpr is null");
        return QV_LPR_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput is null");
        return QV_LPR_ERR_NULL;
    }
    if (pastResult == nullptr) {
        QV_LOGE("pstResult is null");
        return QV_LPR_ERR_NULL;
    }
    if (puiNum == nullptr) {
        QV_LOGE("pNum is null");
        return QV_LPR_ERR_NULL;
    }
    const ST_DL_IMAGE &img = pstInput->stSrcImg;
    if (!QV_IVS_CheckInputImage(&img))
        return QV_LPR_ERR_IMAGE;
    QV_LPR_HANDLE *h = pLpr;
    QV_LPR_WORK &w = h->stWork;
    // Clearing removes the previous call's boxes, counts and readings, which the later steps would
    // otherwise pick up.
    int rc = memset_s(&w, sizeof w, 0, sizeof w);
    if (rc != 0)
        QV_LOGE("memset_s pstNode error %d", rc);
    rc = memcpy_s(&w.stInput, sizeof w.stInput, pstInput, sizeof *pstInput);
    if (rc != 0)
        QV_LOGE("memcpy_s stInput error %d", rc);

    uint32_t ret = QV_REC_LprLpdProc(h);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprLpdProc error. 0x%x", ret);
        return ret;
    }
    if (w.stLpdInfo.num <= 0) {
        *puiNum = 0;
        return 0;
    }
    ret = QV_REC_LprLprProc(h);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprLprProc error. 0x%x", ret);
        return ret;
    }
    // The re-read happens only for one plate in picture mode, and needs the sorted results because
    // it works on entry 0.
    if (w.stInput.multi == 0 && h->isImageMode != 0 && w.uiResultNum > 0)
        QV_REC_LprHeadTailCheck(h);
    *puiNum = w.uiResultNum;
    // Copies all 8 slots whatever the count, so pastResult must have room for 8 entries even when
    // fewer are reported.
    if (memcpy_s(pastResult, sizeof w.astResult, w.astResult, sizeof w.astResult) != 0)
        QV_LOGE("Lpr Process Memcpy Failed");
    return 0;
}
