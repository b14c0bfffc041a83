#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_tbd.h"

namespace
{

constexpr float kScoreCap = 0.99f;

static_assert(offsetof(ST_TBD_TRACKLET, iRight) == offsetof(ST_TBD_TRACKLET, iLeft) + 2 * sizeof(int32_t) &&
                  offsetof(ST_TBD_TRACKLET, iBottom) ==
                      offsetof(ST_TBD_TRACKLET, iLeft) + 3 * sizeof(int32_t),
              "main box fields are one rectangle");
static_assert(offsetof(ST_TBD_TRACKLET, iBodyRight) ==
                      offsetof(ST_TBD_TRACKLET, iBodyLeft) + 2 * sizeof(int32_t) &&
                  offsetof(ST_TBD_TRACKLET, iBodyBottom) ==
                      offsetof(ST_TBD_TRACKLET, iBodyLeft) + 3 * sizeof(int32_t),
              "body box fields are one rectangle");

// Float or double to int32 toward zero, saturated; NaN gives 0.
int32_t trunc_i32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int16_t abs16(int32_t a, int32_t b)
{
    return static_cast<int16_t>(std::llabs(int64_t{a} - b));
}

int32_t half(int64_t v)
{
    return trunc_i32(static_cast<double>(v) * 0.5);
}

// Box fields of the tracklet: main or body box and their derived values.
struct BoxRef {
    size_t offset;
    int32_t ST_TBD_TRACKLET::*left;
    int32_t ST_TBD_TRACKLET::*top;
    int32_t ST_TBD_TRACKLET::*right;
    int32_t ST_TBD_TRACKLET::*bottom;
    int32_t ST_TBD_TRACKLET::*cx;
    int32_t ST_TBD_TRACKLET::*cy;
    int32_t ST_TBD_TRACKLET::*halfW;
    int32_t ST_TBD_TRACKLET::*halfH;
    int32_t ST_TBD_TRACKLET::*remW;
    int32_t ST_TBD_TRACKLET::*remH;
};

const BoxRef kMainBox = {offsetof(ST_TBD_TRACKLET, iLeft),
                         &ST_TBD_TRACKLET::iLeft,
                         &ST_TBD_TRACKLET::iTop,
                         &ST_TBD_TRACKLET::iRight,
                         &ST_TBD_TRACKLET::iBottom,
                         &ST_TBD_TRACKLET::iCx,
                         &ST_TBD_TRACKLET::iCy,
                         &ST_TBD_TRACKLET::iHalfW,
                         &ST_TBD_TRACKLET::iHalfH,
                         &ST_TBD_TRACKLET::iRemW,
                         &ST_TBD_TRACKLET::iRemH};
const BoxRef kBodyBox = {offsetof(ST_TBD_TRACKLET, iBodyLeft),
                         &ST_TBD_TRACKLET::iBodyLeft,
                         &ST_TBD_TRACKLET::iBodyTop,
                         &ST_TBD_TRACKLET::iBodyRight,
                         &ST_TBD_TRACKLET::iBodyBottom,
                         &ST_TBD_TRACKLET::iBodyCx,
                         &ST_TBD_TRACKLET::iBodyCy,
                         &ST_TBD_TRACKLET::iBodyHalfW,
                         &ST_TBD_TRACKLET::iBodyHalfH,
                         &ST_TBD_TRACKLET::iBodyRemW,
                         &ST_TBD_TRACKLET::iBodyRemH};

void set_box(ST_TBD_TRACKLET *t, const ST_TBD_RECT *pstRect, const BoxRef &ref)
{
    uint8_t *dst = reinterpret_cast<uint8_t *>(t) + ref.offset;
    if (memcpy_s(dst, sizeof(ST_TBD_RECT), pstRect, sizeof(ST_TBD_RECT)) != 0)
        QV_LOGE("QV_MOT_ReInitializeObject fail to memcpy TrackRect");
    const int64_t l = t->*ref.left;
    const int64_t top = t->*ref.top;
    const int64_t r = t->*ref.right;
    const int64_t b = t->*ref.bottom;
    t->*ref.cx = half(l + r);
    t->*ref.cy = half(top + b);
    t->*ref.halfW = half(r - l + 1);
    t->*ref.halfH = half(b - top + 1);
    t->*ref.remW = static_cast<int32_t>((r - l) % 2);
    t->*ref.remH = static_cast<int32_t>((b - top) % 2);
}

struct PointF {
    float x;
    float y;
};

PointF centre(const ST_TBD_RECT &r)
{
    return {static_cast<float>(int64_t{r.left} + r.right) * 0.5f,
            static_cast<float>(int64_t{r.top} + r.bottom) * 0.5f};
}

// Starts the filter on the first association, else corrects it with p.
void correct_or_start(ST_TBD_TRACKLET *t, PointF p)
{
    if (t->iAssociationCnt < 1) {
        const float frames = static_cast<float>(t->uiCurFrame - t->uiBirthFrame);
        float vx = 0.0f;
        float vy = 0.0f;
        if (frames != 0.0f) {
            vx = (p.x - static_cast<float>(t->sStartCx)) / frames;
            vy = (p.y - static_cast<float>(t->sStartCy)) / frames;
        }
        const float state[4] = {p.x, vx, p.y, vy};
        QV_TBD_Kalman4_Init(&t->stKalman, state, 4);
    } else {
        const float z[2] = {p.x, p.y};
        QV_TBD_Kalman4_Correct(&t->stKalman, z, 2);
    }
}

void push_state(ST_TBD_TRACKLET *t)
{
    QV_IVS_ArrayPush(&t->stFWKalmanTrajInfo.stArray, t->stFWKalmanTrajInfo.pData, t->stKalman.afX);
}

void reset_unpaired(ST_TBD_TRACKLET *t, const ST_TBD_DETRECT *d)
{
    if (d->iBodyFlag == 0)
        t->iNoUnpairedFrames = 0;
}

void dec_face_cnt(ST_TBD_TRACKLET *t)
{
    if (t->iFaceCnt > 0)
        t->iFaceCnt--;
}

// A body-led tracklet takes a face or a head; a face far from the anchor restarts it.
void take_face_or_head(ST_TBD_TRACKLET *t, const ST_TBD_DETRECT *d)
{
    const ST_TBD_RECT &r1 = d->stRect;
    const int32_t k = d->iKind;
    if (k == QV_TBD_KIND_FACE) {
        if (t->iFaceCnt < QV_TBD_COUNT_MAX)
            t->iFaceCnt++;
    } else {
        dec_face_cnt(t);
    }
    const int32_t cx = static_cast<int32_t>((int64_t{r1.left} + r1.right) / 2);
    const int32_t cy = static_cast<int32_t>((int64_t{r1.top} + r1.bottom) / 2);
    if (t->iFaceCnt == 1) {
        t->sFaceAnchorX = static_cast<int16_t>(cx);
        t->sFaceAnchorY = static_cast<int16_t>(cy);
    }
    const int16_t dx = abs16(cx, t->sFaceAnchorX);
    const int16_t dy = abs16(cy, t->sFaceAnchorY);
    const int64_t halfW = (int64_t{r1.right} - r1.left + 1) / 2;
    const int64_t halfH = (int64_t{r1.bottom} - r1.top + 1) / 2;
    const bool moved = dx > 32 || dx > halfW || dy > 25 || dy > halfH;

    if (t->iFaceCnt > 1 && k == QV_TBD_KIND_FACE && moved) {
        const PointF p = centre(r1);
        const float state[4] = {p.x, t->stKalman.afX[1], p.y, t->stKalman.afX[3]};
        QV_TBD_Kalman4_Init(&t->stKalman, state, 4);
        set_box(t, &r1, kMainBox);
        set_box(t, &d->stRect2, kBodyBox);
        t->fFirstScore = static_cast<float>(d->adConf[0]);
        t->fSecondScore = static_cast<float>(d->adConf[1]);
        t->fBodyConf = static_cast<float>(d->adConf[2]);
        t->iHaveFace = k;
        t->enClass = d->enType;
        t->enDetailClass = d->enDetailClass;
        t->iNoFaceFrames = 0;
        reset_unpaired(t, d);
        t->bRestart = 1;
        return;
    }
    correct_or_start(t, centre(d->stRect2));
    push_state(t);
    set_box(t, &d->stRect2, kMainBox);
    set_box(t, &d->stRect2, kBodyBox);
    t->fFirstScore = static_cast<float>(d->adConf[1]);
    t->fSecondScore = static_cast<float>(d->adConf[1]);
    reset_unpaired(t, d);
}

// A face tracklet takes a body: the head box follows the filter.
void take_body(ST_TBD_TRACKLET *t, const ST_TBD_DETRECT *d)
{
    const float x = t->stKalman.afX[0];
    const float y = t->stKalman.afX[2];
    t->iLeft = trunc_i32(x - static_cast<float>(t->iHalfW));
    t->iTop = trunc_i32(y - static_cast<float>(t->iHalfH));
    t->iRight = static_cast<int32_t>(int64_t{t->iLeft} + 2 * int64_t{t->iHalfW});
    t->iBottom = static_cast<int32_t>(int64_t{t->iTop} + 2 * int64_t{t->iHalfH});
    t->iCx = trunc_i32(x);
    t->iCy = trunc_i32(y);
    t->iRemW = 0;
    t->iRemH = 0;
    push_state(t);
    set_box(t, &d->stRect2, kBodyBox);
    t->fSecondScore = static_cast<float>(d->adConf[1]);
    reset_unpaired(t, d);
}

void update_move(int32_t cx, int32_t cy, int16_t startX, int16_t startY, int16_t *distX, int16_t *distY,
                 int16_t *maxX, int16_t *maxY)
{
    *distX = abs16(cx, startX);
    *distY = abs16(cy, startY);
    if (*distX > *maxX)
        *maxX = *distX;
    if (*distY > *maxY)
        *maxY = *distY;
}

struct Box4 {
    int32_t v[4];
};

Box4 body_box(const ST_TBD_TRACKLET &t)
{
    return {{t.iBodyLeft, t.iBodyTop, t.iBodyRight, t.iBodyBottom}};
}

Box4 main_box(const ST_TBD_TRACKLET &t)
{
    return {{t.iLeft, t.iTop, t.iRight, t.iBottom}};
}

int64_t mid(int32_t a, int32_t b)
{
    return (int64_t{a} + b) / 2;
}

float coverage(const Box4 &a, const Box4 &b)
{
    float share = 0.0f;
    QV_TBD_ObjOverlapRect(a.v, b.v, &share);
    return share;
}

bool list_ok(const ST_TBD_LIST &l)
{
    return l.pstData != nullptr || l.stArray.u32Count == 0;
}

// Adds the coverage of i's body box by each tracklet of l other than i and
// not non-motor; with lowerOnly, only by those whose body centre lies lower.
void add_body_cover(const ST_TBD_TRACKLET &i, const ST_TBD_LIST &l, bool lowerOnly, float *sum)
{
    const Box4 a = body_box(i);
    const int64_t iCy = mid(i.iBodyTop, i.iBodyBottom);
    for (uint32_t n = 0; n < l.stArray.u32Count; ++n) {
        const ST_TBD_TRACKLET &j = l.pstData[n];
        if (&j == &i || j.enClass == QV_TBD_TYPE_NONMOTOR)
            continue;
        if (lowerOnly && mid(j.iBodyTop, j.iBodyBottom) <= iCy)
            continue;
        *sum += coverage(a, body_box(j));
    }
}

} // namespace

void QV_MOT_UpdateTrackletRect(ST_TBD_TRACKLET *pstTracklet, const ST_TBD_RECT *pstRect, int32_t iFlag)
{
    if (pstTracklet == nullptr)
        return;
    set_box(pstTracklet, pstRect, iFlag == 1 ? kMainBox : kBodyBox);
}

void QV_MOT_ReInitializeObject(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet,
                               const ST_TBD_DETRECT *pstDet)
{
    (void)pstTBDHandle;
    if (pstTracklet == nullptr || pstDet == nullptr)
        return;
    ST_TBD_TRACKLET *t = pstTracklet;
    const ST_TBD_DETRECT *d = pstDet;
    const int32_t k = d->iKind;
    const int32_t haveFace = t->iHaveFace;

    if (t->enClass != QV_TBD_TYPE_FACE && t->enClass != QV_TBD_TYPE_PERSON) {
        correct_or_start(t, centre(d->stRect));
        push_state(t);
        set_box(t, &d->stRect, kMainBox);
        set_box(t, &d->stRect, kBodyBox);
    } else {
        t->fBodyConf = static_cast<float>(d->adConf[2]);
        if (haveFace == k) {
            if (k != QV_TBD_KIND_FACE)
                dec_face_cnt(t);
            correct_or_start(t, centre(d->stRect));
            push_state(t);
            set_box(t, &d->stRect, kMainBox);
            set_box(t, &d->stRect2, kBodyBox);
            t->fFirstScore = static_cast<float>(d->adConf[0]);
            t->fSecondScore = static_cast<float>(d->adConf[1]);
            reset_unpaired(t, d);
            if (haveFace == 1)
                t->iNoFaceFrames = 0;
        } else if (haveFace == 0 && (k == QV_TBD_KIND_FACE || k == QV_TBD_KIND_HEAD)) {
            take_face_or_head(t, d);
        } else if (haveFace == 1 && k == QV_TBD_KIND_HEAD) {
            correct_or_start(t, centre(d->stRect));
            push_state(t);
            set_box(t, &d->stRect, kMainBox);
            set_box(t, &d->stRect2, kBodyBox);
            t->fSecondScore = static_cast<float>(d->adConf[1]);
            t->iNoFaceFrames = 0;
            reset_unpaired(t, d);
        } else if (haveFace == 1 && k == QV_TBD_KIND_BODY) {
            take_body(t, d);
        }
    }

    update_move(t->iCx, t->iCy, t->sStartCx, t->sStartCy, &t->sMoveDistX, &t->sMoveDistY, &t->sMaxMoveDistX,
                &t->sMaxMoveDistY);
    update_move(t->iBodyCx, t->iBodyCy, t->sBodyStartCx, t->sBodyStartCy, &t->sBodyMoveDistX,
                &t->sBodyMoveDistY, &t->sBodyMaxMoveDistX, &t->sBodyMaxMoveDistY);
}

void QV_TBD_CalcOverlapScore(ST_TBDHANDLE *pstTBDHandle)
{
    if (pstTBDHandle == nullptr || pstTBDHandle->pstTracker == nullptr)
        return;
    ST_TBD_LIST &mainList = pstTBDHandle->pstTracker->TrackletList;
    ST_TBD_LIST &tempList = pstTBDHandle->pstTracker->TempTrackletList;
    if (!list_ok(mainList) || !list_ok(tempList))
        return;

    for (uint32_t n = 0; n < mainList.stArray.u32Count; ++n) {
        ST_TBD_TRACKLET &i = mainList.pstData[n];
        i.fOverlapScore = 0.0f;
        if (i.enClass == QV_TBD_TYPE_NONMOTOR)
            continue;
        float sum = 0.0f;
        add_body_cover(i, mainList, false, &sum);
        add_body_cover(i, tempList, false, &sum);
        i.fOverlapScore = sum > kScoreCap ? kScoreCap : sum;
    }
    for (uint32_t n = 0; n < tempList.stArray.u32Count; ++n) {
        ST_TBD_TRACKLET &i = tempList.pstData[n];
        i.fOverlapScore = 0.0f;
        if (i.enClass == QV_TBD_TYPE_NONMOTOR)
            continue;
        float sum = 0.0f;
        add_body_cover(i, tempList, true, &sum);
        add_body_cover(i, mainList, true, &sum);
        i.fOverlapScore = sum > kScoreCap ? kScoreCap : sum;
    }
}

void QV_TBD_CalcCollisionScore(ST_TBDHANDLE *pstTBDHandle)
{
    if (pstTBDHandle == nullptr || pstTBDHandle->pstTracker == nullptr)
        return;
    ST_TBD_LIST &mainList = pstTBDHandle->pstTracker->TrackletList;
    if (!list_ok(mainList))
        return;

    for (uint32_t n = 0; n < mainList.stArray.u32Count; ++n) {
        ST_TBD_TRACKLET &i = mainList.pstData[n];
        const int64_t w = int64_t{i.iRight} - i.iLeft;
        const int64_t h = int64_t{i.iBottom} - i.iTop;
        const int64_t cx = mid(i.iLeft, i.iRight);
        const int64_t cy = mid(i.iTop, i.iBottom);
        const Box4 region = {{trunc_i32(static_cast<double>(cx) - 0.4 * static_cast<double>(w)),
                              trunc_i32(static_cast<double>(cy) - 0.1 * static_cast<double>(h)),
                              trunc_i32(static_cast<double>(cx) + 0.4 * static_cast<double>(w)),
                              trunc_i32(static_cast<double>(cy) + 0.35 * static_cast<double>(h))}};
        float sum = 0.0f;
        for (uint32_t m = 0; m < mainList.stArray.u32Count; ++m) {
            const ST_TBD_TRACKLET &j = mainList.pstData[m];
            if (m == n || mid(j.iTop, j.iBottom) <= cy)
                continue;
            sum += coverage(region, main_box(j));
        }
        i.fCollisionScore = sum > kScoreCap ? kScoreCap : sum;
    }
}
