// Appearance features of the frame's largest faces and persons, and the
// near-tracklet and occluded labels of every detection.
#include <algorithm>
#include <cstring>

#include "guardc.h"
#include "qv_cmot.h"
#include "qv_ivs_log.h"

namespace
{

// Detection and tracklet boxes are in work-frame pixels. The divisors kWorkW and kWorkH take them
// to the source image, whose size is W by H in the methods below.
constexpr int32_t kWorkW = QV_MOT_WORK_W;
constexpr int32_t kWorkH = QV_MOT_WORK_H;

// The key has to stay the first member, because QV_COMT_CompareObjSize reads the first four bytes
// of whatever it is given. The index leads back to the detection in astDetRes after sorting.
struct KeyIndex {
    int32_t key;
    int32_t index;
};

// Descending by key; equal keys keep their detection order.
bool by_size(const KeyIndex &a, const KeyIndex &b)
{
    // The result is negative when a has the larger key, so a then sorts first.
    const int32_t d = QV_COMT_CompareObjSize(&a, &b);
    return d != 0 ? d < 0 : a.index < b.index;
}

void rank(KeyIndex *keys, int32_t n)
{
    // std::sort does not keep the order of equal elements by itself; the index test in by_size
    // makes the order the same on each run.
    std::sort(keys, keys + n, by_size);
}

// A face box of the work frame in source pixels; false when below the minimum.
bool face_crop(const ST_TBD_DETRECT &d, int32_t W, int32_t H, int16_t minW, int16_t minH, ST_IVS_RECT *out)
{
    // Multiplying before dividing keeps the precision of the integer scaling. With W twice kWorkW,
    // an x of 101 becomes 202, whereas dividing first would lose the position.
    const int32_t x = d.stFaceRect.x * W / kWorkW;
    const int32_t y = d.stFaceRect.y * H / kWorkH;
    const int32_t w = d.stFaceRect.w * W / kWorkW;
    const int32_t h = d.stFaceRect.h * H / kWorkH;
    // The minimum is compared with the size in source pixels, after scaling. On failure out is
    // left unwritten, so a caller can reuse its slot.
    if (w < minW || h < minH)
        return false;
    *out = ST_IVS_RECT{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                       static_cast<int16_t>(h)};
    return true;
}

uint32_t copy_feature(float *dst, const float *src, uint32_t dim)
{
    // A model's dimension may exceed the array in the detection, so only the first QV_TBD_FEA_LEN
    // values are taken. A shorter feature leaves the tail of dst as it was. The result is
    // memcpy_s's code, 0 on success.
    const uint32_t n = std::min<uint32_t>(dim, QV_TBD_FEA_LEN);
    return static_cast<uint32_t>(memcpy_s(dst, QV_TBD_FEA_LEN * sizeof(float), src, n * sizeof(float)));
}

// Overlap of d's box by t's box as the first fitting rule compares them; false
// when no rule fits.
bool near_overlap(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t, float *ov)
{
    const int32_t main[4] = {t.iLeft, t.iTop, t.iRight, t.iBottom};
    const int32_t body[4] = {t.iBodyLeft, t.iBodyTop, t.iBodyRight, t.iBodyBottom};
    const int32_t dMain[4] = {d.stRect.left, d.stRect.top, d.stRect.right, d.stRect.bottom};
    const int32_t dSecond[4] = {d.stRect2.left, d.stRect2.top, d.stRect2.right, d.stRect2.bottom};
    // A detection with iBodyFlag set is barred from the two rules that hold its second box against
    // a person tracklet.
    const bool paired = d.iBodyFlag != 0;
    const int32_t *a;
    const int32_t *b;
    // The order matters, as the first match decides. Equal types compare main boxes, and so does a
    // head detection with a face tracklet.
    if (d.enType == t.enClass || (d.enType == QV_TBD_TYPE_HEAD && t.enClass == QV_TBD_TYPE_FACE)) {
        a = dMain;
        b = main;
    } else if (d.enType == QV_TBD_TYPE_HEAD && t.enClass == QV_TBD_TYPE_PERSON && !paired) {
        a = dSecond;
        b = main;
    } else if (d.enType == QV_TBD_TYPE_FACE && t.enClass == QV_TBD_TYPE_PERSON && !paired) {
        a = dSecond;
        b = body;
    } else if (d.enType == QV_TBD_TYPE_PERSON && t.enClass == QV_TBD_TYPE_FACE) {
        // Here the person detection meets the body box that the face tracklet carries, since the
        // tracklet's main box covers just the face. Unlike the two rules above, this one ignores
        // the pairing flag.
        a = dSecond;
        b = body;
    } else {
        // ov stays unwritten on this path, so callers must test the result before they read it.
        return false;
    }
    *ov = 0.0f;
    QV_TBD_ObjOverlapRect(a, b, ov);
    return true;
}

bool is_person_kind(int32_t type)
{
    return type == QV_TBD_TYPE_FACE || type == QV_TBD_TYPE_PERSON || type == QV_TBD_TYPE_HEAD;
}

// Each detection is compared with the tracklets of both lists and then with the other detections.
// It needs pstTracker set and this frame's boxes in place.
void QV_CMOT_LabelDetRectOverlapped(ST_TBDHANDLE *h)
{
    const ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    for (int32_t i = 0; i < h->iDetNum; ++i) {
        ST_TBD_DETRECT &d = h->astDetRes[i];
        d.bNearTracklet = 0;
        const ST_TBD_LIST &m = t->TrackletList;
        for (uint32_t j = 0; j < m.stArray.u32Count; ++j) {
            float ov;
            // near_overlap comes first because it fills ov. An ID below 1 means that no identity
            // has been given yet, and such a tracklet does not count.
            if (near_overlap(d, m.pstData[j], &ov) && ov > 0.5f && m.pstData[j].iTrackID >= 1) {
                d.bNearTracklet = 1;
                // This leaves just the loop over the main list. The TEMP list is still searched,
                // which can set the flag again but not clear it.
                break;
            }
        }
        const ST_TBD_LIST &tp = t->TempTrackletList;
        for (uint32_t j = 0; j < tp.stArray.u32Count; ++j) {
            const ST_TBD_TRACKLET &k = tp.pstData[j];
            float ov;
            if (!near_overlap(d, k, &ov))
                continue;
            // For equal types the tracklet must have left the main list at most 6 frames ago and
            // overlap by more than 0.6. One that left at frame 100 counts at 106 but not at 107.
            // Differing types have no age limit and need more than 0.5.
            const bool counts =
                d.enType == k.enClass ? k.uiCurFrame - k.uiLeaveMainFrame <= 6 && ov > 0.6f : ov > 0.5f;
            if (counts && k.iTrackID > 0) {
                d.bNearTracklet = 1;
                break;
            }
        }
        // Other types keep the bOccluded value they came with; it is neither cleared nor set here.
        if (!is_person_kind(d.enType))
            continue;
        d.bOccluded = 0;
        const int32_t box[4] = {d.stRect2.left, d.stRect2.top, d.stRect2.right, d.stRect2.bottom};
        for (int32_t o = 0; o < h->iDetNum; ++o) {
            const ST_TBD_DETRECT &e = h->astDetRes[o];
            // Without the index test a detection would be compared with itself and count as its
            // own occluder.
            if (o == i || !is_person_kind(e.enType))
                continue;
            const int32_t other[4] = {e.stRect2.left, e.stRect2.top, e.stRect2.right, e.stRect2.bottom};
            float ov = 0.0f;
            QV_TBD_ObjOverlapRect(box, other, &ov);
            if (ov > 0.5f) {
                d.bOccluded = 1;
                break;
            }
        }
    }
}

} // namespace

// The signature suits qsort-style callers. The keys are copied out with memcpy, so any record that
// starts with an int32_t will do. Keys 5 and 9 give 4, which puts the second record first.
int32_t QV_COMT_CompareObjSize(const void *a, const void *b)
{
    int32_t ka;
    int32_t kb;
    memcpy(&ka, a, sizeof ka);
    memcpy(&kb, b, sizeof kb);
    return kb - ka;
}

// Faces are ranked by area, the largest usable ones are cropped and sent to the model in one call,
// and the results are handed back by walking the same ranking again.
void QV_CMOT_CalDetRectReidFea(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    if (h->pstReid == nullptr)
        return;
    // The smallest accepted crop follows from the model's input size, truncated to whole pixels.
    // An input 128 wide and 256 high asks for at least 49 by 71.
    const int16_t minW = static_cast<int16_t>(h->pstReid->u32InWidth / 2.6);
    const int16_t minH = static_cast<int16_t>(h->pstReid->u32InHeight / 3.6);
    const int32_t W = h->stOrigYUVImg.iWidth;
    const int32_t H = h->stOrigYUVImg.iHeight;
    KeyIndex keys[QV_TBD_MAX_DET];
    const int32_t n = std::min<int32_t>(h->iDetNum, QV_TBD_MAX_DET);
    for (int32_t i = 0; i < n; ++i) {
        const ST_TBD_DETRECT &d = h->astDetRes[i];
        // Detections that are not faces get key 0 and sink behind every face with a positive area.
        keys[i] = KeyIndex{d.iKind == QV_TBD_KIND_FACE ? d.stFaceRect.w * d.stFaceRect.h : 0, i};
    }
    rank(keys, n);
    ST_IVS_RECT crops[QV_TBD_REID_CROPS];
    int32_t taken = 0;
    for (int32_t k = 0; k < n && taken < QV_TBD_REID_CROPS; ++k) {
        const ST_TBD_DETRECT &d = h->astDetRes[keys[k].index];
        // taken advances only when the crop passes, so a face that is too small does not use up a
        // slot and the next one overwrites it.
        if (d.iKind == QV_TBD_KIND_FACE && face_crop(d, W, H, minW, minH, &crops[taken]))
            ++taken;
    }
    if (taken == 0)
        return;
    const uint32_t ret =
        QV_REID_GetFea(h->pstReid, &h->stOrigYUVImg, crops, &h->afReidOut[0][0], taken, QV_REID_MODE_FACE);
    if (ret != 0) {
        QV_LOGE("QV_REID_GetFea 0x%x error\n", ret);
        return;
    }
    // The model yields features for at most u32Batch crops, so rows of afReidOut past that must
    // not be read.
    const int32_t computed = std::min<int32_t>(taken, static_cast<int32_t>(h->pstReid->u32Batch));
    int32_t got = 0;
    for (int32_t k = 0; k < n && got < computed; ++k) {
        ST_TBD_DETRECT &d = h->astDetRes[keys[k].index];
        ST_IVS_RECT unused;
        // The tests of the first walk are repeated so that got stays in step with the crop order.
        // If the second of three ranked faces was too small, the third owns row 1, not row 2.
        if (d.iKind != QV_TBD_KIND_FACE || !face_crop(d, W, H, minW, minH, &unused))
            continue;
        const uint32_t c = copy_feature(d.afReidFea, h->afReidOut[got], h->u32ReidDim);
        if (c != 0) {
            QV_LOGE("MEMCPY feature_vec 0x%x error\n", c);
            return;
        }
        // The flag is raised after the copy has succeeded, so a failure leaves this detection
        // unmarked while earlier ones keep their features.
        d.bReidValid = 1;
        ++got;
    }
}

void QV_CMOT_CalDetRectDeepTrkFea(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    const int32_t W = h->stOrigYUVImg.iWidth;
    const int32_t H = h->stOrigYUVImg.iHeight;
    // H divides 40960 further down, so zero has to be turned away first. This also happens when no
    // deep model is loaded.
    if (H == 0) {
        QV_LOGE("pstTBDHandle->stOrigYUVImg.iHeight is 0\n");
        return;
    }
    if (h->pstDeep == nullptr)
        return;
    KeyIndex keys[QV_TBD_MAX_DET];
    const int32_t n = std::min<int32_t>(h->iDetNum, QV_TBD_MAX_DET);
    for (int32_t i = 0; i < n; ++i) {
        const ST_TBD_DETRECT &d = h->astDetRes[i];
        const ST_TBD_RECT &r = d.stRect2;
        const bool person = d.enDetailClass == QV_TBD_CLASS_RIDER || d.enDetailClass == QV_TBD_CLASS_PERSON;
        const bool inside = r.left > 0 && r.top > 10 && r.right <= 639 && r.bottom <= 506;
        // The least height is in work-frame rows and shrinks as the source gets taller: 56 for H =
        // 720 and 37 for H = 1080, both truncated.
        const bool tall = r.bottom - r.top >= 40960 / H;
        // Any failed condition gives key 0, so one number carries both eligibility and rank.
        keys[i] = KeyIndex{
            person && d.iBodyFlag == 0 && inside && tall ? (r.bottom - r.top) * (r.right - r.left) : 0, i};
    }
    rank(keys, n);
    ST_IVS_RECT crops[QV_TBD_DEEP_CROPS];
    int32_t taken = 0;
    // Keys are in descending order, so the first one that is not positive ends the search. The
    // crops therefore match the first ranks without gaps.
    for (int32_t k = 0; k < n && taken < QV_TBD_DEEP_CROPS && keys[k].key > 0; ++k) {
        const ST_TBD_RECT &r = h->astDetRes[keys[k].index].stRect2;
        crops[taken++] =
            ST_IVS_RECT{static_cast<int16_t>(r.left * W / kWorkW), static_cast<int16_t>(r.top * H / kWorkH),
                        static_cast<int16_t>((r.right - r.left) * W / kWorkW),
                        static_cast<int16_t>((r.bottom - r.top) * H / kWorkH)};
    }
    if (taken == 0)
        return;
    const uint32_t ret =
        QV_REID_GetFea(h->pstDeep, &h->stOrigYUVImg, crops, &h->afDeepOut[0][0], taken, QV_REID_MODE_BODY);
    if (ret != 0) {
        QV_LOGE("QV_REID_GetFea 0x%x error\n", ret);
        return;
    }
    // Only the batch's crops have a feature.
    const int32_t computed = std::min<int32_t>(taken, static_cast<int32_t>(h->pstDeep->u32Batch));
    for (int32_t k = 0; k < computed; ++k) {
        // Rank k owns row k, because the selection skipped nothing; no second filter is needed as
        // it is for faces.
        ST_TBD_DETRECT &d = h->astDetRes[keys[k].index];
        const uint32_t c = copy_feature(d.afDeepFea, h->afDeepOut[k], h->u32DeepDim);
        if (c != 0) {
            QV_LOGE("memcpy_s 0x%x error\n", c);
            return;
        }
        d.bDeepValid = 1;
    }
}

void QV_CMOT_FillDetRectAttr(ST_TBDHANDLE *pstTBDHandle)
{
    QV_CMOT_LabelDetRectOverlapped(pstTBDHandle);
}
