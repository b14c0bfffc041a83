/*
 * Sorts one frame's detections by kind and joins them into persons made of a body, a head and a
 * face. The three public functions run in order on one ST_DET_PED_FACE: the first files the boxes,
 * the second fills the face slots of matched heads and may add heads, and the third turns heads,
 * face slots, bodies and riders into triples. Both matching steps score pairs by rectangle overlap
 * and hand the score matrix to an assignment solver. Counts and face slots are not reset here, so
 * the caller clears the structure for each frame.
 */
#include "qv_det_pedface.h"

#include <algorithm>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_geometric.h"
#include "qv_ivs_hungarian.h"
#include "qv_ivs_log.h"

namespace {

constexpr int32_t kMax = QV_DET_MAX_OBJ;
constexpr float kBodyMatchScore = 204.8f; // a summed overlap above 0.2
constexpr int32_t kBorder = 20;

// The cast drops the fraction towards zero, so 94.9 gives 94 and -0.5 gives 0.
inline int32_t trunc_i(double v)
{
    return static_cast<int32_t>(v);
}

// Rectangle of inclusive corners.
ST_IVS_RECT rect_of(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // Width and height count both corner pixels, so x1 = 10 and x2 = 19 give a width of 10. The
    // fields are 16 bits wide, so coordinates and sizes must stay within int16_t.
    return ST_IVS_RECT{static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2 - x1 + 1),
                       static_cast<int16_t>(y2 - y1 + 1)};
}

ST_IVS_RECT rect_of(const ST_DET_OBJ &o)
{
    return rect_of(o.left, o.top, o.right, o.bottom);
}

float overlap(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    float r = 0.0f;
    QV_IVS_OverlapRect(a, b, &r);
    return r;
}

// Corners clamped to the image: x1, y1 at least 0, x2 at most W - 1, y2 at most H - 1.
ST_DET_OBJ clamped(const ST_DET_OBJ &o, int32_t W, int32_t H)
{
    ST_DET_OBJ c = o;
    c.left = std::max(c.left, 0);
    c.top = std::max(c.top, 0);
    c.right = std::min(c.right, W - 1);
    c.bottom = std::min(c.bottom, H - 1);
    return c;
}

void copy_box(ST_DET_OBJ *dst, const ST_DET_OBJ &src)
{
    const int32_t ret = memcpy_s(dst, sizeof *dst, &src, sizeof src);
    if (ret != 0)
        QV_LOGE("memcpy_s fail %d\n", ret);
}

// Solves the maximising assignment of a rows x cols score matrix; false when
// there is nothing to assign or the solver refuses.
bool solve(ST_IVS_HUNGARIAN *h, const int32_t *cost, int32_t rows, int32_t cols)
{
    // The empty check comes first, so neither solver call sees a matrix without rows or columns.
    // After false the solver structure may be unset, and callers must not read its assignment.
    if (rows == 0 || cols == 0)
        return false;
    return QV_IVS_HungarianInit(h, cost, rows, cols, 1) == 0 && QV_IVS_HungarianSolve(h) == 0;
}

} // namespace

uint32_t QV_DET_ConvPedFaceResult(ST_DET_PED_FACE *pstPedFace, const ST_DET_OBJ_LIST *pstDetList)
{
    const uint32_t n = std::min<uint32_t>(pstDetList->u32ObjNum, QV_DET_MAX_OBJ);
    for (uint32_t k = 0; k < n; ++k) {
        const ST_DET_OBJ &o = pstDetList->astObj[k];
        uint32_t *count;
        ST_DET_OBJ *list;
        switch (o.uiClass) {
        case QV_DET_CLASS_PERSON:
            count = &pstPedFace->u32BodyNum;
            list = pstPedFace->astBody;
            break;
        case QV_DET_CLASS_FACE:
            count = &pstPedFace->u32FaceNum;
            list = pstPedFace->astFace;
            break;
        case QV_DET_CLASS_HEAD:
            count = &pstPedFace->u32HeadNum;
            list = pstPedFace->astHead;
            break;
        case QV_DET_CLASS_RIDER:
            count = &pstPedFace->u32RiderNum;
            list = pstPedFace->astRider;
            break;
        default:
            continue;
        }
        // A full kind drops its further boxes while the loop goes on for the other kinds. The
        // count grows after the copy succeeds, so a failed copy is not counted.
        if (*count >= QV_DET_MAX_OBJ)
            continue;
        const int32_t ret = memcpy_s(&list[*count], sizeof list[0], &o, sizeof o);
        if (ret != 0) {
            QV_LOGE("memcpy_s fail %d\n", ret);
            return static_cast<uint32_t>(ret);
        }
        ++*count;
    }
    return 0;
}

// Builds an overlap matrix with heads as rows and faces as columns, solves it, and stores the
// matched face, clamped to the image, under the head's index. A head without a face keeps what its
// slot held, which is zeros after the caller's clearing. Must run before
// QV_DET_MatchFaceWithBodyYolo, which reads those slots.
uint32_t QV_DET_MatchFaceWithHeadYolo(ST_DET_PED_FACE *pstPedFace, int32_t iWidth, int32_t iHeight,
                                      int32_t makeHeads)
{
    ST_DET_PED_FACE &p = *pstPedFace;
    const int32_t nh = static_cast<int32_t>(std::min<uint32_t>(p.u32HeadNum, kMax));
    const int32_t nf = static_cast<int32_t>(std::min<uint32_t>(p.u32FaceNum, kMax));
    int32_t cost[QV_IVS_HUNGARIAN_MAX * QV_IVS_HUNGARIAN_MAX];
    for (int32_t h = 0; h < nh; ++h) {
        // The solver takes integers, so overlaps are scaled by 1024 and truncated: 0.5 becomes
        // 512, and anything below 1/1024 becomes 0.
        for (int32_t f = 0; f < nf; ++f)
            cost[h * QV_IVS_HUNGARIAN_MAX + f] =
                static_cast<int32_t>(overlap(rect_of(p.astHead[h]), rect_of(p.astFace[f])) * 1024.0f);
    }
    bool matched[kMax] = {};
    uint32_t matchedNum = 0;
    ST_IVS_HUNGARIAN solver;
    if (solve(&solver, cost, nh, nf)) {
        for (int32_t h = 0; h < nh; ++h) {
            for (int32_t f = 0; f < nf; ++f) {
                // The solver can assign a head and a face that do not touch; a score of 0
                // therefore counts as no match.
                if (solver.aiAssignMatrix[h][f] != 1 || cost[h * QV_IVS_HUNGARIAN_MAX + f] <= 0)
                    continue;
                matched[f] = true;
                ++matchedNum;
                copy_box(&p.astMatchFace[h], clamped(p.astFace[f], iWidth, iHeight));
            }
        }
    }
    if (makeHeads != 1 || p.u32HeadNum >= QV_DET_MAX_OBJ || matchedNum >= QV_DET_MAX_OBJ)
        return 0;
    for (int32_t f = 0; f < nf; ++f) {
        if (matched[f])
            continue;
        const ST_DET_OBJ &face = p.astFace[f];
        // The made head reaches about a tenth of the face height beyond the face at both ends. A
        // face from row 100 to 199 is 100 high and gives a head from row 90 to 210.
        const int32_t fh = face.bottom - face.top + 1;
        ST_DET_OBJ head;
        memset(&head, 0, sizeof head);
        head.left = std::max(face.left, 0);
        head.right = std::min(face.right, iWidth - 1);
        head.top = std::max(trunc_i(face.top - 0.1 * fh), 0);
        head.bottom = std::min(trunc_i(face.top + 1.1 * fh), iHeight - 1);
        head.score = face.score;
        // Head and face go in at the same index before the count grows, which keeps the two arrays
        // in step.
        copy_box(&p.astHead[p.u32HeadNum], head);
        copy_box(&p.astMatchFace[p.u32HeadNum], clamped(face, iWidth, iHeight));
        ++p.u32HeadNum;
        ++matchedNum;
        if (p.u32HeadNum > QV_DET_MAX_OBJ - 1 || matchedNum > QV_DET_MAX_OBJ - 1)
            break;
    }
    return 0;
}

// Gives each head a triple first, with its assigned body or one made from the head, then adds
// unclaimed bodies and riders. Heads number at most 40, so the first loop cannot overrun the list;
// the second checks the count.
uint32_t QV_DET_MatchFaceWithBodyYolo(ST_DET_PED_FACE *pstPedFace, ST_DET_PED_FACE_LIST *pstList, int32_t iWidth,
                                      int32_t iHeight, float fPairThresh, float fFaceThresh)
{
    const ST_DET_PED_FACE &p = *pstPedFace;
    const int32_t W = iWidth;
    const int32_t H = iHeight;
    const int32_t nh = static_cast<int32_t>(std::min<uint32_t>(p.u32HeadNum, kMax));
    const int32_t nb = static_cast<int32_t>(std::min<uint32_t>(p.u32BodyNum, kMax));
    const int32_t nr = static_cast<int32_t>(std::min<uint32_t>(p.u32RiderNum, kMax));
    const int32_t ncol = nb + nr;
    // Riders follow the bodies as columns: with 5 bodies, column 7 is rider 2.
    auto column = [&](int32_t c) -> const ST_DET_OBJ & { return c < nb ? p.astBody[c] : p.astRider[c - nb]; };

    int32_t cost[QV_IVS_HUNGARIAN_MAX * QV_IVS_HUNGARIAN_MAX];
    for (int32_t h = 0; h < nh; ++h) {
        const ST_DET_OBJ &hd = p.astHead[h];
        const int32_t w0 = hd.right - hd.left + 1;
        const int32_t h0 = hd.bottom - hd.top + 1;
        const ST_IVS_RECT headRect = rect_of(hd);
        for (int32_t c = 0; c < ncol; ++c) {
            const ST_DET_OBJ &b = column(c);
            // The head is compared with a strip at the top of the body, starting a tenth of a head
            // height above it and 1.2 head heights tall. A body top of 100 and a head height of 50
            // give rows 95 to 155. The second rectangle is the same strip with 0.7 head widths cut
            // off each side, so a head near the middle scores in both.
            const int32_t top = trunc_i(b.top - 0.1 * h0);
            const int32_t bottom = std::min(trunc_i(top + 1.2 * h0), H - 1);
            const int32_t y1 = std::max(top, 0);
            const ST_IVS_RECT a = rect_of(std::max(b.left, 0), y1, std::min(b.right, W - 1), bottom);
            const ST_IVS_RECT n = rect_of(std::max(trunc_i(b.left + 0.7 * w0), 0), y1,
                                          std::min(trunc_i(b.right - 0.7 * w0), W - 1), bottom);
            const float sum = overlap(headRect, a) + overlap(headRect, n);
            cost[h * QV_IVS_HUNGARIAN_MAX + c] = static_cast<int32_t>(sum * 1024.0f);
        }
    }
    ST_IVS_HUNGARIAN solver;
    const bool solved = solve(&solver, cost, nh, ncol);

    bool used[2 * kMax];
    const int32_t ret = memset_s(used, sizeof used, 0, sizeof used);
    if (ret != 0)
        QV_LOGE("memset_s fail %d\n", ret);
    uint32_t count = 0;
    for (int32_t h = 0; h < nh; ++h) {
        ST_DET_PED_FACE_TRIPLE &t = pstList->astTriple[count++];
        memset(&t, 0, sizeof t);
        const ST_DET_OBJ head = clamped(p.astHead[h], W, H);
        copy_box(&t.stHead, head);
        t.u32HeadValid = 1;
        const ST_DET_OBJ face = clamped(p.astMatchFace[h], W, H);
        copy_box(&t.stFace, face);
        // A head without a face has a zero face record, so with thresholds of 0 or more its flag
        // stays 0. A head made from a face shares its score: 0.8 is tested as 0.64 against
        // fPairThresh.
        t.u32FaceValid = face.score * head.score > fPairThresh && face.score > fFaceThresh ? 1 : 0;

        int32_t body = -1;
        for (int32_t c = 0; solved && c < ncol; ++c) {
            // The scaled score must be at least 205. A weaker pairing counts as no body, and its
            // column stays free for the last loop.
            if (solver.aiAssignMatrix[h][c] == 1 && static_cast<float>(cost[h * QV_IVS_HUNGARIAN_MAX + c]) >
                                                        kBodyMatchScore)
                body = c;
        }
        if (body >= 0) {
            copy_box(&t.stBody, clamped(column(body), W, H));
            used[body] = true;
            continue;
        }
        // A body of 2.5 head widths and seven head heights under the head.
        const int32_t w0 = head.right - head.left + 1;
        // The made body is centred on the head: 0.75 + 1 + 0.75 head widths. A head with columns
        // 100 to 139 and rows 50 to 99 gives a body with columns 70 to 169 and rows 50 to 399.
        const int32_t x1 = trunc_i(head.left - 0.75 * w0);
        ST_DET_OBJ made;
        memset(&made, 0, sizeof made);
        made.left = std::max(x1, 0);
        made.right = std::min(x1 + trunc_i(2.5 * w0) - 1, W - 1);
        made.top = head.top;
        made.bottom = std::min(7 * head.bottom - 6 * head.top + 6, H - 1);
        // Clamping can leave no area; the triple then keeps a zero body and u32BodySynth 0.
        if (made.right >= made.left && made.bottom >= made.top) {
            made.score = head.score;
            made.uiClass = QV_DET_CLASS_PERSON;
            copy_box(&t.stBody, made);
            t.u32BodySynth = 1;
        }
    }
    for (int32_t c = 0; c < ncol && count < QV_DET_MAX_OBJ; ++c) {
        if (used[c])
            continue;
        const ST_DET_OBJ b = clamped(column(c), W, H);
        // Unclaimed boxes near the left, top or right border are left out. The bottom border is
        // not tested, so a person cut off there still gets a triple, with head and face flags 0.
        if (b.left < kBorder || b.top < kBorder || W - b.right < kBorder)
            continue;
        ST_DET_PED_FACE_TRIPLE &t = pstList->astTriple[count++];
        memset(&t, 0, sizeof t);
        copy_box(&t.stBody, b);
    }
    pstList->u32Num = count;
    return 0;
}
