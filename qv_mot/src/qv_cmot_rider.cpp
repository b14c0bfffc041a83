// Riders of non-motor tracklets, links between persons and non-motor
// tracklets, and the voted detail class of vehicles.
#include <cmath>

#include "qv_cmot.h"
#include "qv_ivs_log.h"

namespace
{

// Rider positions are kept in 1/128 steps of the tracklet's own box, so a stored slot stays
// comparable after the tracklet moves or changes size.
constexpr int32_t kPosUnit = 128;
constexpr float kSlotIou = 0.6f;
constexpr float kNewSlotConf = 0.5f;
constexpr float kFreeSlotConf = 0.5f;
// A new slot at 0.5 falls to 0.45 on its first miss and is freed at once. One refreshed to about
// 0.84 is freed on its fifth miss in a row with this rate, and on the fourth with the temp rate.
constexpr double kMainSlotDecay = 0.9;
constexpr double kTempSlotDecay = 0.85;
constexpr float kRiderInside = 0.8f;
constexpr float kNmvLinkOverlap = 0.4f;
constexpr float kPersonLinkOverlap = 0.8f;

int32_t sat32(int64_t v)
{
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

void inc(int32_t &v)
{
    if (v < INT32_MAX)
        ++v;
}

struct Box4 {
    int32_t v[4];
};

Box4 main_box(const ST_TBD_TRACKLET &k)
{
    return {{k.iLeft, k.iTop, k.iRight, k.iBottom}};
}

Box4 body_box(const ST_TBD_TRACKLET &k)
{
    return {{k.iBodyLeft, k.iBodyTop, k.iBodyRight, k.iBodyBottom}};
}

// Share of a covered by b.
float covered(const Box4 &a, const Box4 &b)
{
    float share = 0.0f;
    QV_TBD_ObjOverlapRect(a.v, b.v, &share);
    return share;
}

// A null array passes only with a count of 0, so the loops over either list can index pstData
// without a further check.
bool lists_ok(const ST_TBDHANDLE *h)
{
    if (h == nullptr || h->pstTracker == nullptr)
        return false;
    const ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    return (t->TrackletList.pstData != nullptr || t->TrackletList.stArray.u32Count == 0) &&
           (t->TempTrackletList.pstData != nullptr || t->TempTrackletList.stArray.u32Count == 0);
}

uint32_t position(const ST_TBD_TRACKLET &k, const ST_TBD_DETRECT &c, int32_t *out)
{
    const ST_TBD_RECT &r = c.stRect;
    return QV_CMOT_CalculCycPos(k.iLeft, k.iTop, k.iRight, k.iBottom, r.left, r.top, r.right, r.bottom, out);
}

// Slot s must be free, because the rider count goes up without a test. The updated mark keeps the
// decay pass of the same call away from the new slot.
void take_slot(ST_TBD_TRACKLET *k, int32_t s, const int32_t *pos)
{
    for (int32_t j = 0; j < 4; ++j)
        k->astCyclistPos[s][j] = pos[j];
    k->abCyclistUsed[s] = 1;
    k->afCyclistConf[s] = kNewSlotConf;
    k->abCyclistUpdated[s] = 1;
    inc(k->iCyclistNum);
}

// For a non-motor tracklet, clears the updated marks, lets one detection refresh or take a slot,
// then decays the used slots left unmarked. The marks carry the result of
// QV_CMOT_UpdateCyclistInfo to the decay, so the three steps must keep this order.
void associate_riders(ST_TBDHANDLE *h, ST_TBD_LIST &l, double decay)
{
    const int32_t nmvNum = h->iNmvNum < QV_TBD_MAX_DET ? h->iNmvNum : QV_TBD_MAX_DET;
    for (uint32_t i = 0; i < l.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &k = l.pstData[i];
        if (k.enDetailClass != QV_TBD_CLASS_NONMOTOR)
            continue;
        for (int32_t s = 0; s < QV_TBD_MAX_CYCLIST; ++s)
            k.abCyclistUpdated[s] = 0;
        const Box4 kb = main_box(k);
        for (int32_t n = 0; n < nmvNum; ++n) {
            ST_TBD_DETRECT &c = h->astNmv[n];
            // The mark sits on the detection and is seen by the passes over both lists, so a
            // detection serves one tracklet at most and the main list chooses first.
            if (c.bMatched != 0)
                continue;
            const Box4 cb = {{c.stRect.left, c.stRect.top, c.stRect.right, c.stRect.bottom}};
            if (covered(cb, kb) > kRiderInside) {
                c.bMatched = 1;
                QV_CMOT_UpdateCyclistInfo(&c, &k);
                // A tracklet takes one detection per call; with two riders in its box, the slot of
                // the other one decays meanwhile.
                break;
            }
        }
        for (int32_t s = 0; s < QV_TBD_MAX_CYCLIST; ++s) {
            if (k.abCyclistUsed[s] == 0 || k.abCyclistUpdated[s] != 0)
                continue;
            k.afCyclistConf[s] = static_cast<float>(k.afCyclistConf[s] * decay);
            if (k.afCyclistConf[s] < kFreeSlotConf) {
                k.abCyclistUsed[s] = 0;
                k.afCyclistConf[s] = 0.0f;
                if (k.iCyclistNum > 0)
                    k.iCyclistNum--;
            }
        }
    }
}

// The person's detection is not a face or head paired with a body box.
bool person_detection(const ST_TBDHANDLE *h, const ST_TBD_TRACKLET &p)
{
    if (p.enClass != QV_TBD_TYPE_FACE && p.enClass != QV_TBD_TYPE_PERSON)
        return false;
    const int32_t idx = p.iMatchedDetIdx;
    // Without a usable detection index nothing rules the person out, so it counts.
    if (idx < 0 || idx >= QV_TBD_MAX_DET)
        return true;
    const ST_TBD_DETRECT &d = h->astDetRes[idx];
    return !((d.iKind == QV_TBD_KIND_FACE || d.iKind == QV_TBD_KIND_HEAD) && d.iBodyFlag != 0);
}

// The whole table is searched for the ID before a free entry, marked by ID 0, is taken; in a
// single pass a free entry ahead of the match would produce a duplicate. With a full table the new
// link is dropped. A null frame still counts the link but records no frame number.
void link_nmv(ST_TBD_TRACKLET &p, int32_t nmvId, const uint32_t *frame)
{
    for (ST_TBD_NMV_LINK &e : p.astNmvLink) {
        if (e.iNmvID == nmvId) {
            inc(e.iCount);
            if (frame != nullptr)
                e.uiLastFrame = *frame;
            return;
        }
    }
    for (ST_TBD_NMV_LINK &e : p.astNmvLink) {
        if (e.iNmvID == 0) {
            e.iNmvID = nmvId;
            e.iCount = 1;
            if (frame != nullptr)
                e.uiFirstFrame = *frame;
            return;
        }
    }
}

// bLinkedToNmv limits new entries: once a person is linked to one non-motor tracklet, strong
// overlap with another adds nothing there, while the existing entry goes on counting. If the table
// is full the flag stays 0, so the person can still link elsewhere.
void link_person(ST_TBD_TRACKLET &n, ST_TBD_TRACKLET &p, uint32_t frame)
{
    for (ST_TBD_PERSON_LINK &e : n.astPersonLink) {
        if (e.iPersonID == p.iTrackID) {
            inc(e.iCount);
            e.uiLastFrame = frame;
            e.uiPersonIdFrame = p.uiIdFrame;
            return;
        }
    }
    if (p.bLinkedToNmv != 0)
        return;
    for (ST_TBD_PERSON_LINK &e : n.astPersonLink) {
        if (e.iPersonID == 0) {
            e.iPersonID = p.iTrackID;
            e.iCount = 1;
            e.uiFirstFrame = frame;
            p.bLinkedToNmv = 1;
            return;
        }
    }
}

bool person_tables(int32_t scene)
{
    return scene == 0 || scene == 1 || scene == 9;
}

// Links of the person p with the non-motor tracklets of l; frame indices of
// p's own table only with inMain.
void link_person_with(ST_TBDHANDLE *h, ST_TBD_TRACKLET &p, ST_TBD_LIST &l, bool inMain)
{
    if (p.iTrackID > 0)
        inc(p.iPersonFrameCnt);
    const Box4 pb = body_box(p);
    for (uint32_t j = 0; j < l.stArray.u32Count; ++j) {
        ST_TBD_TRACKLET &n = l.pstData[j];
        if (n.enClass != QV_TBD_TYPE_NONMOTOR || n.iTrackID < 0)
            continue;
        // The share is taken of the person's body box. A share of 0.5 is enough for the person's
        // own table, but the table of the non-motor tracklet needs more than 0.8.
        const float ov = covered(pb, body_box(n));
        if (ov > kNmvLinkOverlap)
            link_nmv(p, n.iTrackID, inMain ? &h->uiFrame : nullptr);
        if (!person_tables(h->iSceneType) || p.iTrackID < 1)
            continue;
        if (ov > kPersonLinkOverlap)
            link_person(n, p, h->uiFrame);
        // Runs whatever the overlap is, so the entry keeps following a linked person who has moved
        // away from the non-motor tracklet.
        for (ST_TBD_PERSON_LINK &e : n.astPersonLink) {
            if (e.iPersonID == p.iTrackID)
                e.uiLastSeenFrame = p.uiLinkCheckFrame;
        }
    }
}

void vote_class(ST_TBD_LIST &l)
{
    for (uint32_t i = 0; i < l.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &k = l.pstData[i];
        if (k.enClass != QV_TBD_TYPE_VEHICLE || k.iTrackID <= 0)
            continue;
        if (k.enLastDetClass >= QV_TBD_CLASS_CAR && k.enLastDetClass <= QV_TBD_CLASS_BUGGY)
            inc(k.aiVehicleClassVotes[k.enLastDetClass - QV_TBD_CLASS_CAR]);
        // Votes build up over the calls and the highest count wins. The test is strict, so on a
        // tie the lower class value stays: votes of 4, 4, 1, 0, 0 give QV_TBD_CLASS_CAR. With no
        // votes enDetailClass keeps its value.
        int32_t most = 0;
        for (int32_t c = 0; c < 5; ++c) {
            if (k.aiVehicleClassVotes[c] > most) {
                most = k.aiVehicleClassVotes[c];
                k.enDetailClass = QV_TBD_CLASS_CAR + c;
            }
        }
    }
}

} // namespace

// Expresses the second box in the frame of the first. For a tracklet (100, 50, 200, 250) and a
// rider (125, 30, 175, 150) the result is 32, -12, 96, 64. Left, right and bottom are cut to the
// tracklet, while the top is not, so a rider who rises above the box gets a negative top.
uint32_t QV_CMOT_CalculCycPos(int32_t iLeft1, int32_t iTop1, int32_t iRight1, int32_t iBottom1,
                              int32_t iLeft2, int32_t iTop2, int32_t iRight2, int32_t iBottom2,
                              int32_t *piPos)
{
    if (piPos == nullptr)
        return QV_MOT_ERR_NULL;
    const int64_t w = int64_t{iRight1} - iLeft1;
    const int64_t ht = int64_t{iBottom1} - iTop1;
    if (w == 0 || ht == 0) {
        QV_LOGE("(iRight1 - iLeft1):%d, (iBottom1 - iTop1):%d\n", sat32(w), sat32(ht));
        return QV_MOT_ERR_VALUE;
    }
    const int64_t left = iLeft2 > iLeft1 ? iLeft2 : iLeft1;
    const int64_t right = iRight2 < iRight1 ? iRight2 : iRight1;
    const int64_t bottom = iBottom2 < iBottom1 ? iBottom2 : iBottom1;
    // Multiplying before the division keeps the fraction, and 64-bit values leave room for the
    // product; the quotient is cut towards zero.
    piPos[0] = sat32((left - iLeft1) * kPosUnit / w);
    piPos[1] = sat32((int64_t{iTop2} - iTop1) * kPosUnit / ht);
    piPos[2] = sat32((right - iLeft1) * kPosUnit / w);
    piPos[3] = sat32((bottom - iTop1) * kPosUnit / ht);
    return 0;
}

void QV_CMOT_UpdateCyclistInfo(const ST_TBD_DETRECT *pstNmv, ST_TBD_TRACKLET *pstTracklet)
{
    if (pstNmv == nullptr || pstTracklet == nullptr)
        return;
    ST_TBD_TRACKLET &k = *pstTracklet;
    // A count of 0 means that no slot is in use, so slot 0 is taken without a comparison. This
    // holds as long as the count and the used marks agree.
    if (k.iCyclistNum == 0) {
        position(k, *pstNmv, k.astCyclistPos[0]);
        k.abCyclistUsed[0] = 1;
        k.afCyclistConf[0] = kNewSlotConf;
        k.abCyclistUpdated[0] = 1;
        k.iCyclistNum = 1;
        return;
    }
    int32_t pos[4];
    if (position(k, *pstNmv, pos) != 0)
        return;
    for (int32_t s = 0; s < QV_TBD_MAX_CYCLIST; ++s) {
        if (k.abCyclistUsed[s] == 0)
            continue;
        float iou = 0.0f;
        QV_TBD_ObjOverlapRect_Total(k.astCyclistPos[s], pos, &iou);
        // The first slot above the limit is taken, even if a later one would overlap more.
        if (iou > kSlotIou) {
            k.abCyclistUpdated[s] = 1;
            for (int32_t j = 0; j < 4; ++j)
                k.astCyclistPos[s][j] = pos[j];
            // The root of the mean lifts the value: overlap 0.8 with confidence 0.5 gives
            // sqrt(0.65), about 0.81. A used slot holds at least 0.5, so a refreshed one ends
            // above 0.74 and survives a few misses.
            k.afCyclistConf[s] = std::sqrt((iou + k.afCyclistConf[s]) / 2.0f);
            return;
        }
    }
    for (int32_t s = 0; s < QV_TBD_MAX_CYCLIST; ++s) {
        if (k.abCyclistUsed[s] == 0) {
            take_slot(&k, s, pos);
            return;
        }
    }
    QV_LOGE("Reaches the maximum Cyclist number -- Tracklet ID: %d", k.iTrackID);
}

void QV_CMOT_AssociateHumanWithNMV(ST_TBDHANDLE *pstTBDHandle)
{
    if (!lists_ok(pstTBDHandle))
        return;
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_LIST &mainList = h->pstTracker->TrackletList;
    ST_TBD_LIST &tempList = h->pstTracker->TempTrackletList;
    for (uint32_t i = 0; i < mainList.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &p = mainList.pstData[i];
        // Must be set before the link step, which copies it into uiLastSeenFrame of the person's
        // entries.
        p.uiLinkCheckFrame = h->uiFrame;
        if (person_detection(h, p))
            link_person_with(h, p, mainList, true);
    }
    for (uint32_t i = 0; i < tempList.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &p = tempList.pstData[i];
        if (person_detection(h, p))
            link_person_with(h, p, tempList, false);
    }
}

// Without detections this returns early and no slot decays, so the confidences hold over such
// frames. The main list runs first and thereby gets the first claim on the riders.
void QV_CMOT_NMVAssociation(ST_TBDHANDLE *pstTBDHandle)
{
    if (!lists_ok(pstTBDHandle) || pstTBDHandle->iNmvNum <= 0 || pstTBDHandle->iDetNum <= 0)
        return;
    associate_riders(pstTBDHandle, pstTBDHandle->pstTracker->TrackletList, kMainSlotDecay);
    associate_riders(pstTBDHandle, pstTBDHandle->pstTracker->TempTrackletList, kTempSlotDecay);
}

void QV_CMOT_VeichleDetailClass(ST_TBDHANDLE *pstTBDHandle)
{
    if (!lists_ok(pstTBDHandle))
        return;
    vote_class(pstTBDHandle->pstTracker->TrackletList);
    vote_class(pstTBDHandle->pstTracker->TempTrackletList);
}
