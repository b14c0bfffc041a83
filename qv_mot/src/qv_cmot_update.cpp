// Matched tracklets take their detection: box, filter, features, association
// count, and the validity that earns a confirmed identity.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "guardc.h"
#include "qv_cmot.h"
#include "qv_dfx.h"
#include "qv_ivs_geometric.h"
#include "qv_ivs_limiter.h"
#include "qv_ivs_log.h"

namespace
{

// Scene numbers that snap_scene groups together. They give MAIN vehicles their own limits in
// vehicle_valid and can switch the distance measure in update_matched.
constexpr int32_t kSceneSnapA = 6;
constexpr int32_t kSceneSnapB = 9;
constexpr int32_t kSceneBeh = 11;
constexpr float kDeepOverlapMax = 0.3f;
constexpr uint32_t kObjDetectNoLimit = 2;
// Budget of is_pedestrian runs for one QV_CMOT_UpdateOtherInfo call, shared by both lists through
// Ctx::checks.
constexpr int32_t kMaxPedChecks = 5;
// Compared with a strict greater-than, so the first passing product is 26240 = 41 * 640. With a
// 1920 wide source, a half width of 7 gives 14 * 1920 = 26880 and passes, while 6 gives 23040 and
// does not.
constexpr int64_t kPedMinWidth = 26239; // 41 source pixels, in work pixels times the source width

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0
// and the extremes saturate before the cast.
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

int16_t s16(int64_t v)
{
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

// The subtraction is done in 64 bits because the difference of two int32_t values can overflow. A
// result above INT32_MAX is clamped.
int32_t iabs(int32_t a, int32_t b)
{
    const int64_t d = std::llabs(int64_t{a} - b);
    return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

bool snap_scene(int32_t scene)
{
    return scene == kSceneSnapA || scene == kSceneSnapB;
}

// Values shared by the tests of one call.
struct Ctx {
    // W and H are the size of the bounding box of the region of interest, and B is its bottom edge
    // (y + h). The movement and border tests scale with these, not with the whole frame.
    ST_TBDHANDLE *h;
    const ST_MOT_IN_ARGS *a;
    int32_t W;
    int32_t H;
    int32_t B;
    int32_t checks; // classifications made in this call
};

// One tracklet under test.
struct Cand {
    // A snapshot taken after the association count was raised. k stays a writable reference
    // because vehicle_valid updates the averaged size in the tracklet itself. wh and vh are half
    // sizes, ht is the full height, and vx and vy come from the Kalman state.
    ST_TBD_TRACKLET &k;
    const ST_TBD_DETRECT &d;
    bool inMain;
    bool temp;
    int32_t n;
    int32_t wh;
    int32_t vh;
    int32_t ht;
    int32_t mdx;
    int32_t mdy;
    float vx;
    float vy;
};

// One exceeded limit out of four is enough: a box-relative one or a region-relative one, on either
// axis. The region limit uses integer division and a strict comparison, so W = 640 with divX = 20
// needs a distance of at least 33.
bool moved4(const Cand &c, double limX, int32_t divX, double limY, int32_t divY, const Ctx &x)
{
    return c.mdx > limX || c.mdx > x.W / divX || c.mdy > limY || c.mdy > x.H / divY;
}

bool nonmotor_valid(const Cand &c, const Ctx &x)
{
    if (c.k.enClass != QV_TBD_TYPE_NONMOTOR || !c.temp || c.n < x.a->iAssociationCntThreshold)
        return false;
    const bool beh = x.a->enSceneType == kSceneBeh;
    // MAIN tracklets in scene 11 must move more than a full half height. Elsewhere half of that is
    // enough.
    const double limY = c.inMain && beh ? c.vh : 0.5 * c.vh;
    if (!moved4(c, c.wh, 20, limY, 20, x))
        return false;
    if (!c.inMain)
        return true;
    // Rejects a box within 5 pixels of the region's bottom whose downward speed is more than three
    // times its sideways speed.
    if (c.vy > std::fabs(3 * c.vx) && c.k.iBottom >= x.B - 5)
        return false;
    if (beh && c.d.adConf[0] < x.a->ftBikeThreshold)
        return false;
    // What falls through is a short box touching the top of the frame that is not moving down. It
    // then needs a sideways speed of at least 1.5 times the vertical one.
    if (c.k.iTop > 10 || c.ht >= 0.5 * x.H || c.vy > 0)
        return true;
    return std::fabs(c.vx) >= 1.5 * std::fabs(c.vy);
}

// Running mean in which the stored size weighs n samples and the new box one. With n = 3, a stored
// width of 20 and a new width of 24, the result is (24 + 3 * 20) / 4 = 21. Box edges are
// inclusive, hence the + 1. A negative n is refused, as -1 would make the divisor zero.
void average_size(ST_TBD_TRACKLET &k, const ST_TBD_DETRECT &d, int32_t n)
{
    if (n < 0)
        return;
    const double w = int64_t{d.stRect.right} - d.stRect.left + 1;
    const double hgt = int64_t{d.stRect.bottom} - d.stRect.top + 1;
    const double m = n;
    k.fHeight = static_cast<float>((hgt + m * k.fHeight) / (m + 1));
    k.fWidth = static_cast<float>((w + m * k.fWidth) / (m + 1));
}

bool vehicle_valid(const Cand &c, const Ctx &x)
{
    if (c.k.enClass != QV_TBD_TYPE_VEHICLE || !c.temp)
        return false;
    const float *sp = x.a->aftSnapParam;
    const int32_t T = x.a->iAssociationCntThreshold;
    if (!c.inMain) {
        if (c.n < T || !moved4(c, c.wh * sp[5], 20, c.vh * sp[4], 20, x))
            return false;
        // A short box at the top edge passes only while it moves down, because its visible height
        // may still be cut by the border.
        return c.k.iTop > 10 || c.ht >= 0.5 * x.H || c.vy > 0;
    }
    if (snap_scene(x.h->iSceneType)) {
        if (c.n < T || !moved4(c, c.wh * sp[5], 10, c.vh * sp[4], 10, x))
            return false;
        return c.k.iTop > 10 || c.ht >= 0.3 * x.H || std::fabs(2 * c.vx) > -c.vy;
    }
    // Must come before the count test, so that the mean also takes in the boxes of tracklets still
    // below the threshold.
    average_size(c.k, c.d, c.n);
    if (c.n < T)
        return false;
    // The limits use the averaged size, so one odd box changes them little. The half size is
    // truncated first: a mean width of 41 gives 20 * sp[5].
    const float limX = static_cast<float>(trunc_i32(0.5 * c.k.fWidth)) * sp[5];
    const float limY = static_cast<float>(trunc_i32(0.5 * c.k.fHeight)) * sp[4];
    if (!moved4(c, limX, 8, limY, 6, x))
        return false;
    const bool flat = c.ht < 0.3 * x.H;
    if (c.k.iTop <= 10 && flat) {
        // Rejects a thin strip at the very top: under a tenth of the region's height and more than
        // three times as wide as high.
        if (c.k.iTop <= 3 && c.ht < 0.1 * x.H && 3 * int64_t{c.ht} < int64_t{c.k.iRight} - c.k.iLeft)
            return false;
        // Upward motion has a negative vy, so this demands that twice the sideways speed exceeds
        // the upward speed. A box at rest fails, since 0 > 0 is false.
        return std::fabs(2 * c.vx) > -c.vy;
    }
    if (c.k.iBottom >= x.B - 10 && flat)
        return std::fabs(2 * c.vx) > c.vy;
    return true;
}

bool face_valid(const Cand &c, const Ctx &x)
{
    if (c.k.enClass != QV_TBD_TYPE_FACE || !c.temp)
        return false;
    // In the MAIN list one association is enough. A TEMP face has to reach the configured
    // threshold.
    if (c.inMain ? c.n <= 0 : c.n < x.a->iAssociationCntThreshold)
        return false;
    const float *sp = x.a->aftSnapParam;
    return moved4(c, c.wh * sp[3], 20, c.vh * sp[2], 20, x);
}

// The is-pedestrian classifier's verdict on the tracklet's box.
bool is_pedestrian(const Cand &c, Ctx &x)
{
    ST_TBDHANDLE *h = x.h;
    const int64_t ws = h->stOrigYUVImg.iWidth;
    const int64_t hs = h->stOrigYUVImg.iHeight;
    const ST_TBD_TRACKLET &k = c.k;
    // Counted before the classifier is called, so a failed or absent classifier uses up the budget
    // too.
    x.checks++;
    // Scales the box from the work frame to the source image, multiplying before dividing to keep
    // precision. With a 1920 wide source, a left edge of 100 becomes 100 * 1920 / 640 = 300.
    const int64_t cx = int64_t{k.iLeft} * ws / QV_MOT_WORK_W;
    const int64_t cy = int64_t{k.iTop} * hs / QV_MOT_WORK_H;
    const int64_t cw = (int64_t{k.iRight} - k.iLeft) * ws / QV_MOT_WORK_W;
    const int64_t ch = (int64_t{k.iBottom} - k.iTop) * hs / QV_MOT_WORK_H;
    const ST_IVS_RECT crop = stRect(s16(cx), s16(cy), s16(cw), s16(ch));
    ST_BEH_ISPED_RESULT res;
    memset(&res, 0, sizeof res);
    const int64_t t0 = elapsedus();
    // A missing classifier leaves the zeroed verdict and a failing call resets it, so both count
    // as not a pedestrian.
    if (h->pstIsPed != nullptr && QV_BEH_ISPED_Process(h->pstIsPed, &h->stOrigYUVImg, &crop, &res, 1) != 0)
        res.iVerdict = 0;
    const double ms = static_cast<double>(elapsedus() - t0) / 1000.0;
    if (QV_BEH_LogFlowControl(QV_BEH_LOG_CHN_MOT_A) != 0) {
        const auto full = [](int64_t v, int64_t to, int64_t from) {
            return from > 0 ? static_cast<int32_t>(v * to / from) : 0;
        };
        QV_LOGE(
            "BEH PED:Frame=%d PedResult =[cls %d res %f]  DetResult =%f lefttop[x,y,w,h]=[%d, %d, %d, %d] "
            "CostTime=[%.4f ms]  Total filter= %d OrigYUVImg[%d, %d]\n",
            static_cast<int32_t>(h->uiFrame), res.iVerdict, static_cast<double>(res.fScore), c.d.adConf[0],
            full(crop.x, 1920, ws), full(crop.y, 1080, hs), full(crop.w, 1920, ws), full(crop.h, 1080, hs),
            ms, static_cast<int32_t>(res.u32Seq), static_cast<int32_t>(ws), static_cast<int32_t>(hs));
    }
    return res.iVerdict != 0;
}

bool person_valid(const Cand &c, Ctx &x, bool bikeValid, bool vehicleValid)
{
    if (c.k.enClass != QV_TBD_TYPE_PERSON)
        return false;
    const ST_MOT_IN_ARGS *a = x.a;
    const float *sp = a->aftSnapParam;
    const int32_t T = a->iAssociationCntThreshold;
    // Outside scene 11 the count must exceed the threshold, where the other classes accept
    // equality. Confidence and the classifier play no part here.
    if (a->enSceneType != kSceneBeh)
        return c.temp && c.n > T && moved4(c, c.wh * sp[1], 10, c.vh * sp[0], 10, x);

    const ST_TBD_TRACKLET &k = c.k;
    // Wide boxes need 0.2 more confidence. With iHumanCreateMinWidth = 5 the higher threshold
    // starts at a box width of 40, that is a half width of 20.
    const double fHT = 2 * int64_t{c.wh} >= 8 * int64_t{a->iHumanCreateMinWidth} ? a->ftHumanThreshold + 0.2
                                                                                 : a->ftHumanThreshold;
    // Takes the larger of the recorded distance and the displacement from the start point, so
    // either can prove movement.
    const int32_t mdx = c.mdx > iabs(k.iCx, k.sStartCx) ? c.mdx : iabs(k.iCx, k.sStartCx);
    const int32_t mdy = c.mdy > iabs(k.iCy, k.sStartCy) ? c.mdy : iabs(k.iCy, k.sStartCy);
    if (c.d.adConf[0] < fHT)
        return false;
    int32_t limX = trunc_i32(static_cast<double>(c.wh * sp[1]));
    int32_t limY = trunc_i32(static_cast<double>(c.vh * sp[0]));
    // Floors of 5 and 3 pixels keep small boxes from passing on jitter. In the no-limit mode below
    // both limits become 0, yet some movement is still required because the comparison is strict.
    limX = limX > 5 ? limX : 5;
    limY = limY > 3 ? limY : 3;
    if (a->uiObjDetect == kObjDetectNoLimit) {
        limX = 0;
        limY = 0;
    }
    if (!c.temp || c.n <= T)
        return false;
    if (!(mdx > 160 || mdx > limX || mdy > 128 || mdy > limY))
        return false;
    const ST_MOT_SYS_PARAM *sys = x.h->pstSysParam;
    const int64_t ws = x.h->stOrigYUVImg.iWidth;
    // The classifier comes last, so only tracklets that passed every cheaper test use the budget.
    // When it does not apply, or the budget is spent, the tracklet passes without a verdict.
    if (a->uiObjDetect != kObjDetectNoLimit && sys != nullptr && sys->bBehIsPedEnable != 0 && ws > 0 &&
        2 * int64_t{c.wh} * ws > kPedMinWidth && x.checks < kMaxPedChecks && !is_pedestrian(c, x))
        return false;
    if (QV_BEH_LogFlowControl(QV_BEH_LOG_CHN_MOT_B) != 0) {
        const int32_t frame = static_cast<int32_t>(x.h->uiFrame);
        if (c.inMain)
            QV_LOGE("BEH HighTrack Frame=%d iTrackID=%d  enClass=%d DetConf=%f iAssociationCnt=%d "
                    "MovingDistance_x=%d iHalfW=%d MovingDistance_y=%d iHalfH=%d iCx=%d iCy=%d "
                    "bFaceBodyValid=%d bBikeValid=%d bVehicleValid=%d\n",
                    frame, k.iTrackID, k.enClass, c.d.adConf[0], c.n, mdx, c.wh, mdy, c.vh, k.iCx, k.iCy, 1,
                    bikeValid ? 1 : 0, vehicleValid ? 1 : 0);
        else
            QV_LOGE("BEH LowTrack Frame=%d iTrackID=%d  enClass=%d DetConf=%f iAssociationCnt=%d "
                    "MovingDistance_x=%d iHalfW=%d MovingDistance_y=%d iHalfH=%d iCx=%d iCy=%d "
                    "bFaceBodyValid=%d bBikeValid=%d bVehicleValid=%d\n",
                    frame, k.iTrackID, k.enClass, c.d.adConf[0], c.n, mdx, c.wh, mdy, c.vh, k.iCx, k.iCy, 1,
                    bikeValid ? 1 : 0, vehicleValid ? 1 : 0);
    }
    return true;
}

void copy_feature(float *dst, const float *src)
{
    if (memcpy_s(dst, QV_TBD_FEA_LEN * sizeof(float), src, QV_TBD_FEA_LEN * sizeof(float)) != 0)
        QV_LOGE("memcpy_s is error.\n");
}

// Reads the newest ring entry, or returns the fallback when the ring is empty or does not hold
// 32-bit elements. The modulo keeps the index inside the buffer, and memcpy avoids assumptions
// about alignment.
int32_t newest_area(const ST_TBD_TRACKLET &k, int32_t fallback)
{
    const ST_TBD_HIS_RING &r = k.stAyAreaGroup;
    if (r.pData == nullptr || r.stArray.u32Count == 0 || r.stArray.u32Capacity == 0 ||
        r.stArray.u32ElemSize != sizeof(int32_t))
        return fallback;
    int32_t v;
    memcpy(&v,
           static_cast<const uint8_t *>(r.pData) + sizeof v * (r.stArray.u32Newest % r.stArray.u32Capacity),
           sizeof v);
    return v;
}

// Face tracklets count only face or head detections. Person tracklets skip face or head detections
// that carry a body flag. Other classes count every match.
bool counts_association(const ST_TBD_TRACKLET &k, const ST_TBD_DETRECT &d)
{
    const bool faceOrHead = d.iKind == QV_TBD_KIND_FACE || d.iKind == QV_TBD_KIND_HEAD;
    if (k.enClass == QV_TBD_TYPE_FACE && !faceOrHead)
        return false;
    if (k.enClass == QV_TBD_TYPE_PERSON && faceOrHead && d.iBodyFlag != 0)
        return false;
    return true;
}

void update_matched(Ctx &x, ST_TBD_TRACKLET &k, const ST_TBD_DETRECT &d, bool inMain)
{
    ST_TBDHANDLE *h = x.h;
    QV_MOT_ReInitializeObject(h, &k, &d);
    k.iLastArea = newest_area(k, k.iLastArea);
    if (d.iKind > 0 && k.iHaveFace > 0)
        QV_SOT_ReInitializeByDet(h, &k);

    const ST_MOT_SYS_PARAM *sys = h->pstSysParam;
    if (sys != nullptr && sys->bReidTkEnable != 0 && d.iKind == QV_TBD_KIND_FACE && d.bReidValid != 0)
        copy_feature(k.afReidFea, d.afReidFea);
    // From an overlap score of 0.3 upwards the tracklet keeps its earlier deep feature.
    if (sys != nullptr && sys->bDeepTrkFeaEnable != 0 && d.bDeepValid != 0 &&
        k.fOverlapScore < kDeepOverlapMax) {
        k.bDeepFeaUpdated = 1;
        copy_feature(k.afDeepFea, d.afDeepFea);
    }
    // Raised before the area checks below, so a tracklet outside the region still collects
    // associations. It stops at INT32_MAX instead of overflowing.
    if (counts_association(k, d) && k.iAssociationCnt < INT32_MAX)
        k.iAssociationCnt++;

    const ST_IVS_POLYGON &roi = h->stRoiArea;
    if (!inMain)
        QV_IVS_LOG(QV_LOG_DBG, "PntNum = %d x0y0 = [%d %d] x1y1 = [%d %d]",
                   static_cast<int32_t>(roi.uiPointNum), roi.astPoint[0].x, roi.astPoint[0].y,
                   roi.astPoint[2].x, roi.astPoint[2].y);
    const ST_IVS_POINT centre = stPoint(s16(k.iCx), s16(k.iCy));
    const bool person = k.enClass == QV_TBD_TYPE_FACE || k.enClass == QV_TBD_TYPE_PERSON;
    // The shield area holds back only faces and persons. Leaving here keeps bValid as it was.
    if (person && QV_IVS_IsPtInPolygon(&h->stShieldArea, centre) != 0)
        return;
    if (QV_IVS_IsPtInPolygon(&roi, centre) == 0)
        return;

    // A person or face tracklet without a face is measured by the movement of its body box.
    const bool body = person && k.iHaveFace == 0;
    Cand c = {k,
              d,
              inMain,
              k.iTrackID < 0,
              k.iAssociationCnt,
              k.iHalfW,
              k.iHalfH,
              static_cast<int32_t>(int64_t{k.iBottom} - k.iTop),
              body ? k.sBodyMoveDistX : k.sMoveDistX,
              body ? k.sBodyMoveDistY : k.sMoveDistY,
              k.stKalman.afX[1],
              k.stKalman.afX[3]};
    const bool bike = nonmotor_valid(c, x);
    // Replaces the distances with the displacement from the start point. The non-motor test has
    // already run on the recorded ones, while the vehicle, person and face tests below all see the
    // new values.
    if (inMain && snap_scene(h->iSceneType) && x.a->iSnapDirection == 0) {
        c.mdx = iabs(k.iCx, k.sStartCx);
        c.mdy = iabs(k.iCy, k.sStartCy);
    }
    // All tests run even after one succeeds: vehicle_valid also maintains the averaged size, and
    // person_valid logs the bike and vehicle results.
    const bool vehicle = vehicle_valid(c, x);
    const bool pedestrian = person_valid(c, x, bike, vehicle);
    const bool face = face_valid(c, x);
    if (bike || vehicle || pedestrian || face)
        k.bValid = 1;
}

void update_list(Ctx &x, ST_TBD_LIST &l, bool inMain)
{
    ST_TBDHANDLE *h = x.h;
    for (uint32_t i = 0; i < l.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &k = l.pstData[i];
        if (k.bMatched == 0) {
            // The face count decays by one per unmatched frame, down to 0, but only when detection
            // ran and the tracklet does not currently have a face.
            if (h->bNoDet == 0 && k.iHaveFace != 1)
                k.iFaceCnt = k.iFaceCnt > 0 ? k.iFaceCnt - 1 : 0;
            continue;
        }
        const int32_t idx = k.iMatchedDetIdx;
        if (idx < 0 || idx >= h->iDetNum || idx >= QV_TBD_MAX_DET)
            continue;
        update_matched(x, k, h->astDetRes[idx], inMain);
    }
}

} // namespace

void QV_CMOT_UpdateOtherInfo(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs)
{
    if (pstTBDHandle == nullptr || pstArgs == nullptr || pstTBDHandle->pstTracker == nullptr)
        return;
    ST_TBD_TRACKERHANDLE *t = pstTBDHandle->pstTracker;
    // A null array is accepted only with a count of zero, where the loops never touch it.
    if ((t->TrackletList.pstData == nullptr && t->TrackletList.stArray.u32Count != 0) ||
        (t->TempTrackletList.pstData == nullptr && t->TempTrackletList.stArray.u32Count != 0))
        return;
    ST_IVS_RECT roi;
    QV_IVS_GetPolygonBoundingBox(&pstTBDHandle->stRoiArea, &roi);
    Ctx x = {pstTBDHandle, pstArgs, roi.w, roi.h, roi.y + roi.h, 0};
    // MAIN goes first and so has first claim on the shared classifier budget.
    update_list(x, t->TrackletList, true);
    update_list(x, t->TempTrackletList, false);
}
