/*
 * Runs a detection network on a batch of images and turns its raw output planes into boxes in
 * frame pixels. Creation picks a row of the mode table, copies its settings into the handle and
 * opens the model channel. Each pass then forwards the images, decodes the output blobs into
 * candidate lists per image and class, sorts and merges each list, and appends the surviving boxes
 * to the caller's results. The handle owns the channel, the forward result and the work lists, and
 * every pass overwrites them, so two passes must not share a handle at the same time.
 */
#include "qv_det_face.h"

#include <algorithm>
#include <cstring>

#include "guardc.h"
#include "qv_det_com.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace {

int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Width and height pairs, stored blob after blob. The counts in the matching per-blob array must
// add up to the number of pairs: 8 + 8 + 11 = 27 here.
constexpr float kFaceAnchors[][2] = {
    {201, 424}, {240, 570}, {196, 633}, {177, 515}, {384, 426}, {363, 587}, {315, 679}, {300, 496},
    {56, 166},  {111, 142}, {153, 180}, {84, 286},  {146, 238}, {153, 361}, {243, 316}, {243, 216},
    {22, 27},   {38, 50},   {41, 85},   {55, 67},   {37, 117},  {68, 87},   {85, 105},  {105, 95},
    {18, 25},   {16, 18},   {12, 13},
};
constexpr uint32_t kFacePerBlob[] = {8, 8, 11};
constexpr float kPicAnchors[][2] = {
    {91, 133}, {151, 170}, {211, 281}, {24, 37}, {45, 41}, {35, 66}, {65, 80}, {10, 15}, {14, 26}, {21, 19},
};
constexpr uint32_t kPicPerBlob[] = {3, 4, 3};
constexpr float kHsAnchors[][2] = {
    {111, 127}, {117, 90}, {122, 51}, {138, 180}, {158, 117}, {195, 156}, {238, 219}, {351, 280},
    {49, 42},   {51, 56},  {56, 136}, {61, 75},   {63, 47},   {72, 59},   {84, 98},   {89, 71},
    {13, 12},   {20, 20},  {24, 30},  {32, 82},   {32, 25},   {33, 35},   {38, 45},   {43, 33},
};
constexpr uint32_t kHsPerBlob[] = {8, 8, 8};

constexpr QvDetAnchorTable kFaceSet = {3, kFacePerBlob, kFaceAnchors};
constexpr QvDetAnchorTable kPicSet = {3, kPicPerBlob, kPicAnchors};
constexpr QvDetAnchorTable kHsSet = {3, kHsPerBlob, kHsAnchors};

enum Kind { kVideo, kPic, kHs };

// One mode; a class count of 0 takes the parameter's third word.
struct ModeRow {
    // The key find_mode searches for; the other fields are copied or applied by set_params.
    uint32_t mode;
    Kind kind;
    uint32_t landW, landH;
    uint32_t portW, portH;
    const QvDetAnchorTable *anchors;
    uint32_t classes;
    float obj;
    float nms[QV_DET_FACE_MAX_CLASS];
    float score[QV_DET_FACE_MAX_CLASS];
    uint32_t maxCand;
    uint32_t maxObj;
    uint32_t odds;
};

// Rows with fewer than three thresholds leave the rest 0; in those modes assign reads class 0
// only. The candidate limit must not exceed QV_DET_FACE_MAX_CAND, the size of the lists and of the
// sort keys.
constexpr ModeRow kModes[] = {
    {QV_DET_FACE_MODE_VIDEO, kVideo, 1280, 704, 704, 1280, &kFaceSet, 3, 0.2f, {0.45f, 0.45f, 0.45f},
     {0.4f, 0.3f, 0.4f}, 256, 40, 0},
    {QV_DET_FACE_MODE_TINY, kVideo, 960, 512, 512, 960, &kFaceSet, 3, 0.2f, {0.45f, 0.45f, 0.45f},
     {0.42f, 0.5f, 0.54f}, 256, 40, 0},
    {QV_DET_FACE_MODE_PIC, kPic, 448, 448, 448, 448, &kPicSet, 0, 0.3f, {0.4f}, {0.1f}, 256, 40, 0},
    {QV_DET_FACE_MODE_CROWD, kVideo, 1280, 704, 704, 1280, &kFaceSet, 3, 0.1f, {0.45f, 0.3f, 0.45f},
     {0.34f, 0.3f, 0.4f}, 256, 40, 0},
    {QV_DET_FACE_MODE_HS, kHs, 1280, 704, 704, 1280, &kHsSet, 0, 0.3f, {0.45f}, {0.0f}, 640, 100, 1},
    {QV_DET_FACE_MODE_HS_SMALL, kHs, 960, 512, 512, 960, &kHsSet, 0, 0.21f, {0.45f}, {0.0f}, 640, 100, 1},
};

const ModeRow *find_mode(uint32_t mode)
{
    for (const ModeRow &r : kModes) {
        if (r.mode == mode)
            return &r;
    }
    return nullptr;
}

// Order of the class planes in the video modes; it also indexes the threshold triples of the mode
// table.
constexpr uint32_t kBodyIdx = 0;
constexpr uint32_t kFaceIdx = 1;
constexpr uint32_t kHeadIdx = 2;

uint32_t planes_per_anchor(const QV_DET_FACE_HANDLE *h)
{
    // Four box planes, one objectness plane and one per class, so three classes take 8 planes for
    // each anchor.
    return 5 + h->u32ClassNum;
}

// Mode set-up from its row.
void set_params(QV_DET_FACE_HANDLE *h, const ST_DET_FACE_PARAM *p, const ModeRow &row)
{
    // A square frame takes the landscape size. Picture mode is left out, its two sizes being the
    // same.
    const bool portrait = row.kind != kPic && p->u32Width < p->u32Height;
    h->u32NetWidth = portrait ? row.portW : row.landW;
    h->u32NetHeight = portrait ? row.portH : row.landH;
    // The anchors and the class count have to be in the handle before the channel is created,
    // since the output check reads both.
    QV_DET_SetAnchors(h->astAnchor, *row.anchors);
    // The batch word has two meanings. With a fixed class count it is the images per pass;
    // otherwise it is the class count and a pass takes one image. In picture mode a word of 2
    // means two classes and one image.
    h->u32ClassNum = row.classes != 0 ? row.classes : p->u32BatchSize;
    h->u32Batch = row.classes != 0 ? p->u32BatchSize : 1;
    h->u32FrameWidth = p->u32Width;
    h->u32FrameHeight = p->u32Height;
    h->u32MinSize = p->u32MinSize;
    h->u32MinSize2 = 2 * p->u32MinSize;
    h->fObjThresh = row.obj;
    memcpy(h->afNmsThresh, row.nms, sizeof h->afNmsThresh);
    memcpy(h->afScoreThresh, row.score, sizeof h->afScoreThresh);
    h->u32MaxCand = row.maxCand;
    h->u32MaxObjNum = row.maxObj;
    h->u32OddsNorm = row.odds;
    static const char *const kWords[] = {"Video", "Pic", "hs"};
    QV_LOGI("net: %dx%d %s mode", I(h->u32NetWidth), I(h->u32NetHeight), kWords[row.kind]);
}

// Opens the channel and checks its outputs against the anchors and planes in the handle. On
// failure no channel is left open, so the caller has only the handle to free.
uint32_t QV_DET_FaceCreateShceChn(QV_DET_FACE_HANDLE *h, const ST_DET_FACE_PARAM *p)
{
    ST_MDL_CHN_PARAM chn;
    memset(&chn, 0, sizeof chn);
    chn.modelPath = p->acModelPath;
    chn.batchNum = p->u32BatchSize;
    chn.max_roi_num = 0;
    chn.uiOpxDma = 1;
    chn.uiPriority = QV_DET_FACE_PRIORITY;
    chn.uiFillMode = 0;
    uint32_t ret = QV_MDL_CreateChn(&h->pMdlChn, p->pMdlHandle, &chn);
    if (ret != 0)
        QV_LOGE("QV_MDL_CreateChn error");
    else
        ret = QV_DET_CheckOutputs(h->pMdlChn, h->astAnchor, planes_per_anchor(h));
    // Reached with a live channel when the output check fails. The null test relies on the handle
    // having been zeroed before creation.
    if (ret != 0 && h->pMdlChn != nullptr) {
        QV_MDL_DeleteChn(h->pMdlChn);
        h->pMdlChn = nullptr;
    }
    return ret;
}

// Decodes one output blob into the class lists of the batch's images.
void QV_DET_FaceGetYoloDetections(QV_DET_FACE_HANDLE *h, const ST_MDL_BLOB &blob, uint32_t idx)
{
    // A blob that does not fit the anchor table or has no address is skipped without an error; the
    // other blobs still contribute.
    if (!QV_DET_BlobFits(h->astAnchor, idx, blob.uiBlobType, blob.uiChannels, planes_per_anchor(h)) ||
        blob.u64VirAddr == 0)
        return;
    const ST_DET_ANCHOR &anc = h->astAnchor[idx];
    // K limits the work on the three-entry arrays, while P is the real plane step of the blob and
    // must not be clamped with it.
    const uint32_t K = std::min<uint32_t>(h->u32ClassNum, QV_DET_FACE_MAX_CLASS);
    const uint32_t P = planes_per_anchor(h);
    const uint32_t W = blob.uiWidth;
    const uint32_t H = blob.uiHeight;
    const float fW = static_cast<float>(W);
    const float fH = static_cast<float>(H);
    const float netW = static_cast<float>(h->u32NetWidth);
    const float netH = static_cast<float>(h->u32NetHeight);
    const float thr = h->fObjThresh;
    // The threshold is converted once to the blob's raw integer scale, so weak cells are rejected
    // by an integer comparison before any box or class arithmetic.
    const int32_t rawThr = QV_DET_RawAbove(thr);
    // The smallest of the configured batch, the images in the blob and the lists in the handle, so
    // neither side is indexed past its end.
    const uint32_t images = std::min({h->u32Batch, blob.uiNum, QV_DET_FACE_MAX_BATCH});
    for (uint32_t n = 0; n < images; ++n) {
        const QvDetPlanes img(blob, n);
        ST_DET_FACE_CAND_LIST *lists = h->astCand[n];
        for (uint32_t a = 0; a < anc.u32Num; ++a) {
            // First plane of this anchor. With P = 8, anchor 2 starts at plane 16, its objectness
            // is plane 20 and its classes are planes 21 to 23.
            const uint32_t p0 = a * P;
            for (uint32_t y = 0; y < H; ++y) {
                const uint8_t *objRow = img.row(p0 + 4, y);
                for (uint32_t x = 0; x < W; ++x) {
                    int32_t rawObj;
                    // The row is addressed in bytes, four per cell; the 64-bit product cannot wrap
                    // for a large x.
                    memcpy(&rawObj, objRow + uint64_t{x} * 4, sizeof rawObj);
                    if (rawObj < rawThr)
                        continue;
                    const float obj = static_cast<float>(rawObj) / kQvDetFix;
                    float box[4];
                    QV_DET_OlderBox(img, p0, y, x, fW, fH, anc.afWidth[a], anc.afHeight[a], netW, netH, box);
                    float score[QV_DET_FACE_MAX_CLASS];
                    // Plain modes multiply the class value by the objectness: 0.6 * 0.8 = 0.48,
                    // which passes a threshold of 0.4.
                    if (h->u32OddsNorm == 0) {
                        for (uint32_t c = 0; c < K; ++c)
                            score[c] = img.value(p0 + 5 + c, y, x) * obj;
                    } else {
                        // Here the classes share the objectness in proportion to their odds p / (1
                        // - p). Values 0.8 and 0.5 have odds 4 and 1, so an objectness of 0.9
                        // splits into 0.72 and 0.18. With a single class the score is close to the
                        // objectness itself. The 1e-7 terms keep both divisions away from zero
                        // when p is 1 or all odds are 0.
                        float odds[QV_DET_FACE_MAX_CLASS];
                        float sum = 0.0f;
                        for (uint32_t c = 0; c < K; ++c) {
                            const float pc = img.value(p0 + 5 + c, y, x);
                            odds[c] = pc / (1.0f - pc + 1e-7f);
                            sum += odds[c];
                        }
                        for (uint32_t c = 0; c < K; ++c)
                            score[c] = obj * odds[c] / (sum + 1e-7f);
                    }
                    for (uint32_t c = 0; c < K; ++c) {
                        ST_DET_FACE_CAND_LIST &l = lists[c];
                        // One cell may enter several class lists. The negated test also drops a
                        // NaN score. A full list takes no more, so which candidates get in then
                        // depends on the scan order of blob, anchor, row and column.
                        if (!(score[c] > h->afScoreThresh[c]) || l.u32Num >= h->u32MaxCand)
                            continue;
                        l.astCand[l.u32Num++] = ST_DET_FACE_CAND{box[0], box[1], box[2], box[3], obj, c, score[c]};
                    }
                }
            }
        }
    }
}

// Stable sort by score, highest first.
void sort_list(QV_DET_FACE_HANDLE *h, ST_DET_FACE_CAND_LIST *l)
{
    // Only 64-bit keys are sorted, not whole candidates. Each key carries the candidate's index in
    // its low 16 bits, which is enough for the 640 entries of a list.
    const uint32_t n = l->u32Num;
    for (uint32_t k = 0; k < n; ++k)
        h->au64Key[k] = QV_DET_ScoreKey(l->astCand[k].fScore, k);
    // std::sort alone does not keep equal elements in order; the index inside the key decides
    // between equal scores.
    std::sort(h->au64Key, h->au64Key + n);
    // The reordered list is built in the handle's spare list, because writing into the source
    // would overwrite candidates still to be read.
    for (uint32_t k = 0; k < n; ++k)
        h->stSorted.astCand[k] = l->astCand[h->au64Key[k] & 0xFFFFu];
    memcpy(l->astCand, h->stSorted.astCand, n * sizeof l->astCand[0]);
}

// Score-weighted merge: every later candidate overlapping a kept one adds its
// score-weighted box to the kept one's and drops out.
void merge_list(ST_DET_FACE_CAND_LIST *l, float thr)
{
    // Needs the list sorted by falling score, so that the strongest box of a group absorbs the
    // weaker ones.
    const uint32_t n = l->u32Num;
    for (uint32_t k = 0; k < n; ++k) {
        ST_DET_FACE_CAND &ck = l->astCand[k];
        // A zero score marks a candidate that an earlier one has absorbed.
        if (ck.fScore == 0.0f)
            continue;
        // The sums start with the kept box. Scores 0.8 at centre 0.50 and 0.4 at 0.53 give (0.400
        // + 0.212) / 1.2 = 0.51; the kept score stays 0.8.
        float s = ck.fScore;
        float sx = ck.fScore * ck.fCx;
        float sy = ck.fScore * ck.fCy;
        float sw = ck.fScore * ck.fW;
        float sh = ck.fScore * ck.fH;
        bool any = false;
        for (uint32_t j = k + 1; j < n; ++j) {
            ST_DET_FACE_CAND &cj = l->astCand[j];
            // The overlap is measured against the kept box as it was before merging, since it is
            // rewritten only after this loop; the group therefore does not drift as it grows. An
            // absorbed candidate may match again but adds nothing, its weight being 0.
            if (!(QV_BboxIOU(ck.fCx, ck.fCy, ck.fW, ck.fH, cj.fCx, cj.fCy, cj.fW, cj.fH) > thr))
                continue;
            s += cj.fScore;
            sx += cj.fScore * cj.fCx;
            sy += cj.fScore * cj.fCy;
            sw += cj.fScore * cj.fW;
            sh += cj.fScore * cj.fH;
            cj.fScore = 0.0f;
            any = true;
        }
        // A box that absorbed nothing keeps its exact coordinates instead of going through a
        // multiply and divide.
        if (any && s > 0.0f) {
            ck.fCx = sx / s;
            ck.fCy = sy / s;
            ck.fW = sw / s;
            ck.fH = sh / s;
        }
    }
}

// Appends a box to a list of capacity cap; false when full.
bool append(ST_DET_OBJ *objs, uint32_t *count, uint32_t cap, const int32_t box[4], float score, uint32_t id)
{
    // The count lives in the caller's result and is not reset here, so it must be valid before the
    // first pass. Candidates of a class arrive by falling score, so a full list turns away the
    // weaker ones.
    if (*count >= cap)
        return false;
    ST_DET_OBJ &o = objs[(*count)++];
    o.left = box[0];
    o.top = box[1];
    o.right = box[2];
    o.bottom = box[3];
    o.score = score;
    o.uiClass = id;
    return true;
}

// Both sides must reach the size. The edges are subtracted in 64 bits, because values near the
// ends of the int32 range would overflow, and a negative extent stays negative in the comparison.
bool at_least(const int32_t box[4], uint32_t size)
{
    return int64_t{box[2]} - box[0] >= size && int64_t{box[3]} - box[1] >= size;
}

// Turns the merged candidates of one image into frame pixels and sends each to the result list
// that its mode and class call for.
void assign(const QV_DET_FACE_HANDLE *h, const ST_DET_FACE_CAND_LIST *lists, ST_DET_FACE_RESULT *r)
{
    // The mode's limit is capped by the array size of the result lists.
    const uint32_t cap = std::min<uint32_t>(h->u32MaxObjNum, QV_DET_MAX_OBJ);
    const uint32_t K = std::min<uint32_t>(h->u32ClassNum, QV_DET_FACE_MAX_CLASS);
    for (uint32_t c = 0; c < K; ++c) {
        const ST_DET_FACE_CAND_LIST &l = lists[c];
        for (uint32_t k = 0; k < l.u32Num; ++k) {
            const ST_DET_FACE_CAND &cd = l.astCand[k];
            int32_t box[4];
            // Merged candidates are still in the list with score 0 and are passed over here, as
            // are those whose horizontal or vertical span cannot be converted to pixels.
            if (cd.fScore == 0.0f || !QV_DET_PixelSpan(cd.fCx, cd.fW, h->u32FrameWidth, &box[0], &box[2]) ||
                !QV_DET_PixelSpan(cd.fCy, cd.fH, h->u32FrameHeight, &box[1], &box[3]))
                continue;
            // Picture and head-shoulder modes use class 0 only and apply no minimum size.
            if (h->u32Mode == QV_DET_FACE_MODE_PIC) {
                if (c == 0)
                    append(r->stFaceList.astObj, &r->stFaceList.u32ObjNum, cap, box, cd.fScore, QV_DET_CLASS_FACE);
            } else if (h->u32Mode == QV_DET_FACE_MODE_HS || h->u32Mode == QV_DET_FACE_MODE_HS_SMALL) {
                if (c == 0)
                    append(r->astHs, &r->u32HsNum, std::min<uint32_t>(h->u32MaxObjNum, QV_DET_HS_MAX_OBJ), box,
                           cd.fScore, QV_DET_CLASS_HEAD_SHOULDER);
            } else if (c == kBodyIdx) {
                // Bodies are held to the doubled minimum: with u32MinSize 30, a body must measure
                // 60 by 60 where a face or head needs 30 by 30.
                if (at_least(box, h->u32MinSize2))
                    append(r->stBodyList.astObj, &r->stBodyList.u32ObjNum, cap, box, cd.fScore, QV_DET_CLASS_PERSON);
            } else if (c == kFaceIdx || c == kHeadIdx) {
                ST_DET_OBJ_LIST &dst = c == kFaceIdx ? r->stFaceList : r->stHeadList;
                if (at_least(box, h->u32MinSize))
                    append(dst.astObj, &dst.u32ObjNum, cap, box, cd.fScore,
                           c == kFaceIdx ? QV_DET_CLASS_FACE : QV_DET_CLASS_HEAD);
            }
        }
    }
    if (h->u32Mode == QV_DET_FACE_MODE_PIC) {
        // Only the best face remains; insertion sort keeps equal scores in order.
        ST_DET_OBJ_LIST &f = r->stFaceList;
        // The list may already hold boxes from before this call; they take part in the choice too.
        for (uint32_t i = 1; i < f.u32ObjNum; ++i) {
            const ST_DET_OBJ o = f.astObj[i];
            uint32_t j = i;
            // The comparator is positive only when the earlier box has the lower score, so equal
            // ones do not change places.
            for (; j > 0 && QV_PEDFACE_DET_Pic_Qsort_Comparator(&f.astObj[j - 1], &o) > 0; --j)
                f.astObj[j] = f.astObj[j - 1];
            f.astObj[j] = o;
        }
        // An empty list stays at 0.
        f.u32ObjNum = std::min<uint32_t>(f.u32ObjNum, 1);
    }
}

// Both ways of running the network leave their output in the handle's forward result, where
// QV_DET_FaceGetResult reads it. The direct way sets the raw data flag and has no time limit; the
// other passes QV_DET_FACE_TIMEOUT_MS.
uint32_t run_task(QV_DET_FACE_HANDLE *h, const ST_DL_IMAGE *pImage, uint32_t n, bool direct)
{
    ST_MDL_INPUT stInput;
    memset(&stInput, 0, sizeof stInput);
    stInput.uiRawData = direct ? 1 : 0;
    stInput.uiSegIdx = 0;
    stInput.uiImgNum = n;
    // The bounded copy fails, and the pass with it, if n images do not fit the input record.
    if (memcpy_s(stInput.astImage, sizeof stInput.astImage, pImage, n * sizeof pImage[0]) != 0) {
        QV_LOGE("memcpy_s error");
        return QV_DET_ERR_VALUE;
    }
    ST_MDL_TASK stTask = {nullptr, nullptr, &stInput, sizeof stInput, QV_DET_FACE_PRIORITY, nullptr};
    if (direct) {
        const uint32_t ret = QV_MDL_Task(h->pMdlChn, &stTask, &h->stFwdResult);
        if (ret != 0)
            QV_LOGE("QV_MDL_Task is null");
        return ret;
    }
    const uint32_t ret = QV_MDL_TaskSync(h->pMdlChn, &stTask, &h->stFwdResult, QV_DET_FACE_TIMEOUT_MS);
    if (ret != 0)
        QV_LOGE("QV_MDL_TaskSync error");
    return ret;
}

uint32_t QV_DET_FaceProcPic(QV_DET_FACE_HANDLE *h, const ST_DL_IMAGE *pImage, uint32_t n, ST_DET_FACE_RESULT *r)
{
    uint32_t ret = run_task(h, pImage, n, true);
    // Decoding runs only after a successful forward pass, so a failed one leaves the caller's
    // results as they were.
    if (ret == 0 && (ret = QV_DET_FaceGetResult(h, n, r)) != 0)
        QV_LOGE("QV_DET_FaceGetResult error");
    return ret;
}

uint32_t QV_DET_FaceProcVideo(QV_DET_FACE_HANDLE *h, const ST_DL_IMAGE *pImage, uint32_t n, ST_DET_FACE_RESULT *r)
{
    // Differs from the picture path only in using the synchronous call with the time limit.
    uint32_t ret = run_task(h, pImage, n, false);
    if (ret == 0 && (ret = QV_DET_FaceGetResult(h, n, r)) != 0)
        QV_LOGE("QV_DET_FaceGetResult error");
    return ret;
}

} // namespace

int32_t QV_PEDFACE_DET_Pic_Qsort_Comparator(const void *a, const void *b)
{
    // Holds for ST_DET_OBJ only while its score stays the fifth 32-bit word, after the four edges.
    return QV_ResultComparator(a, b);
}

// Checks the parameters, then builds the handle in steps that depend on each other. The caller's
// pointer is written only on success, so after an error it still holds its old value.
uint32_t QV_DET_FaceCreate(QV_DET_FACE_HANDLE **ppHandle, const ST_DET_FACE_PARAM *pstCreateParam)
{
    if (ppHandle == nullptr) {
        QV_LOGE("ppHandle is null");
        return QV_DET_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam is null");
        return QV_DET_ERR_NULL;
    }
    const ST_DET_FACE_PARAM *p = pstCreateParam;
    if (p->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return QV_DET_ERR_NULL;
    }
    // This limit covers both meanings of the word; where it is a class count, the check further
    // down narrows it to 1 to 3.
    if (p->u32BatchSize > QV_DET_FACE_MAX_BATCH) {
        QV_LOGE("u32BatchSize %d is error", I(p->u32BatchSize));
        return QV_DET_ERR_VALUE;
    }
    if (p->u32Width == 0) {
        QV_LOGE("u32Width %d is error", I(p->u32Width));
        return QV_DET_ERR_VALUE;
    }
    if (p->u32Height == 0) {
        QV_LOGE("u32Height %d is error", I(p->u32Height));
        return QV_DET_ERR_VALUE;
    }
    // Looked up before the allocation because the next check depends on the row. An unknown mode
    // gives null and is refused after the allocation, which then has to be freed.
    const ModeRow *row = find_mode(p->u32Mode);
    // The handle holds three class lists per image.
    if (row != nullptr && row->classes == 0 && (p->u32BatchSize == 0 || p->u32BatchSize > QV_DET_FACE_MAX_CLASS)) {
        QV_LOGE("u32BatchSize %d is error", I(p->u32BatchSize));
        return QV_DET_ERR_VALUE;
    }
    QV_DET_FACE_HANDLE *h = static_cast<QV_DET_FACE_HANDLE *>(QV_MALLOC(sizeof(QV_DET_FACE_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("hdl alloc error");
        return QV_DET_ERR_MALLOC;
    }
    // The zeroes matter: the channel pointer must be null in case channel creation fails without
    // setting it.
    memset(h, 0, sizeof *h);
    if (row == nullptr) {
        QV_LOGE("not support mode %d", I(p->u32Mode));
        QV_FREE(h);
        return QV_DET_ERR_VALUE;
    }
    set_params(h, p, *row);
    h->u32Mode = p->u32Mode;
    const uint32_t ret = QV_DET_FaceCreateShceChn(h, p);
    // The channel is already gone at this point, so freeing the handle is enough.
    if (ret != 0) {
        QV_LOGE("QV_DET_FaceCreateShceChn error");
        QV_FREE(h);
        return ret;
    }
    *ppHandle = h;
    return 0;
}

// Works on the forward result held in the handle, so it is meaningful only after a successful
// pass. All blobs are decoded before any list is sorted, because one object may yield candidates
// at several scales that have to be merged together.
uint32_t QV_DET_FaceGetResult(QV_DET_FACE_HANDLE *pHandle, uint32_t uiImageNum, ST_DET_FACE_RESULT *pstFaceResult)
{
    if (pHandle == nullptr) {
        QV_LOGE("hdl NULL");
        return QV_DET_ERR_NULL;
    }
    if (pstFaceResult == nullptr) {
        QV_LOGE("pstFaceResult NULL");
        return QV_DET_ERR_NULL;
    }
    // The lists of every image are emptied, not just the first uiImageNum, because decoding
    // appends for each image of the configured batch.
    for (auto &image : pHandle->astCand) {
        for (ST_DET_FACE_CAND_LIST &l : image)
            l.u32Num = 0;
    }
    const ST_MDL_RESULT &fwd = pHandle->stFwdResult;
    // The blob's position selects its anchors, so the model must deliver its outputs in the order
    // of the anchor table.
    for (uint32_t b = 0; b < std::min<uint32_t>(fwd.uiOutNum, QV_DET_MAX_BLOB); ++b)
        QV_DET_FaceGetYoloDetections(pHandle, fwd.astOut[b], b);
    const uint32_t K = std::min<uint32_t>(pHandle->u32ClassNum, QV_DET_FACE_MAX_CLASS);
    for (uint32_t i = 0; i < std::min<uint32_t>(uiImageNum, QV_DET_FACE_MAX_BATCH); ++i) {
        for (uint32_t c = 0; c < K; ++c) {
            // Sorting has to come first, as the merge relies on falling scores. Each class is
            // merged by itself with its own threshold, so a face never absorbs the head around it.
            sort_list(pHandle, &pHandle->astCand[i][c]);
            merge_list(&pHandle->astCand[i][c], pHandle->afNmsThresh[c]);
        }
        assign(pHandle, pHandle->astCand[i], &pstFaceResult[i]);
    }
    return 0;
}

uint32_t QV_DET_FaceProcess(QV_DET_FACE_HANDLE *pHandle, const ST_DL_IMAGE *pImage, uint32_t uiImageNum,
                            ST_DET_FACE_RESULT *pstResult)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return QV_DET_ERR_NULL;
    }
    if (pImage == nullptr) {
        QV_LOGE("pImage is null");
        return QV_DET_ERR_NULL;
    }
    if (pstResult == nullptr) {
        QV_LOGE("pstResult is null");
        return QV_DET_ERR_NULL;
    }
    if (uiImageNum == 0) {
        QV_LOGE("uiImageNum is 0");
        return QV_DET_ERR_NULL;
    }
    // The first limit is the size of the handle's arrays, the second the batch it was created for.
    // In the modes where the batch word is the class count, only one image is accepted.
    if (uiImageNum > QV_DET_FACE_MAX_BATCH || uiImageNum > pHandle->u32Batch) {
        QV_LOGE("uiImageNum %d is error", I(uiImageNum));
        return QV_DET_ERR_VALUE;
    }
    // Clears the blob count and addresses of the previous pass, so that decoding cannot pick them
    // up again.
    memset(&pHandle->stFwdResult, 0, sizeof pHandle->stFwdResult);
    uint32_t ret;
    if (pHandle->u32Mode == QV_DET_FACE_MODE_PIC) {
        ret = QV_DET_FaceProcPic(pHandle, pImage, uiImageNum, pstResult);
        if (ret != 0)
            QV_LOGE("QV_DET_FaceProcPic error:0x%x", ret);
    } else {
        ret = QV_DET_FaceProcVideo(pHandle, pImage, uiImageNum, pstResult);
        if (ret != 0)
            QV_LOGE("QV_DET_FaceProcVideo error:0x%x", ret);
    }
    return ret;
}

uint32_t QV_DET_FaceControl(QV_DET_FACE_HANDLE *handle, ST_DET_CONTROL_PARAM *detControlParam)
{
    if (handle == nullptr) {
        QV_LOGE("handle is null");
        return QV_DET_ERR_NULL;
    }
    if (detControlParam == nullptr) {
        QV_LOGE("detControlParam is null");
        return QV_DET_ERR_NULL;
    }
    // Returns success without touching the record, so its output fields keep whatever the caller
    // put there.
    if (handle->u32Mode == QV_DET_FACE_MODE_HS) {
        QV_LOGI("HS no Control");
        return 0;
    }
    switch (detControlParam->u32Cmd) {
    case QV_DET_CTRL_RESET_THRESH: {
        static const float kDay[QV_DET_FACE_MAX_CLASS] = {0.4f, 0.3f, 0.4f};
        static const float kInfrared[QV_DET_FACE_MAX_CLASS] = {0.6f, 0.5f, 0.5f};
        // Refused before anything is written, so an invalid flag leaves the thresholds in force.
        if (detControlParam->u32Flag > 1) {
            QV_LOGE("QV_DET_FaceControl error: color mode:%d.", I(detControlParam->u32Flag));
            return QV_DET_ERR_VALUE;
        }
        // Replaces the values from the mode table: in crowd mode the objectness limit goes from
        // 0.1 to 0.2, and the body limit from 0.34 to 0.4 with flag 0. Decoding reads the handle,
        // so the next pass already uses them.
        handle->fObjThresh = 0.2f;
        memcpy(handle->afScoreThresh, detControlParam->u32Flag == 0 ? kDay : kInfrared,
               sizeof handle->afScoreThresh);
        return 0;
    }
    case QV_DET_CTRL_NET_SIZE:
        // The answer goes into the caller's record and the handle does not change. A record of
        // 1920 by 1080 gets 1280 by 704.
        if (detControlParam->u32Width > detControlParam->u32Height) {
            detControlParam->u32NetWidth = 1280;
            detControlParam->u32NetHeight = 704;
        } else {
            detControlParam->u32NetWidth = 704;
            detControlParam->u32NetHeight = 1280;
        }
        return 0;
    default:
        QV_LOGE("QV_DET_FaceControl error cmd type: %d.", I(detControlParam->u32Cmd));
        return QV_DET_ERR_VALUE;
    }
}

uint32_t QV_DET_FaceDestory(QV_DET_FACE_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return QV_DET_ERR_NULL;
    }
    // The channel is deleted before the memory that holds its pointer is freed. A failure is only
    // logged: the handle is released anyway and the caller gets 0, so it must not be used or
    // destroyed again.
    const uint32_t ret = QV_MDL_DeleteChn(pHandle->pMdlChn);
    if (ret != 0)
        QV_LOGE("QV_MDL_DeleteChn. error: 0x%x", ret);
    QV_FREE(pHandle);
    return 0;
}
