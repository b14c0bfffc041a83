/*
 * Turns a detection into a new temporary tracklet and clears the per-frame results of the existing
 * ones. A new tracklet gets its class, boxes and counters from the detection, then its motion
 * filter, and last a history block from a pool that the tracker's tracklets share. The block is
 * divided into rings that receive the first samples. If a checked step fails after the block was
 * claimed, the block goes back to the pool; the temporary ID is used up only on success.
 */
#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_tbd.h"

namespace {

constexpr int32_t kTempIdLast = -65535;

// Ring storage of a history block starts on a 32-byte boundary.
uint8_t *align32(uint8_t *p)
{
    // An address already on the boundary stays: 64 gives 64, 65 gives 96.
    return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 31u) & ~uintptr_t{31});
}

struct RingDesc {
    ST_TBD_HIS_RING ST_TBD_TRACKLET::*ring;
    uint32_t elemSize;
    uint32_t capacity;
    const char *name;
};

// The order of the entries is the layout of a block. u32HisBlockSize must cover the leading flag
// word, all rings and up to 31 bytes of padding before each, so a new or larger ring needs a
// larger block.
const RingDesc kRings[] = {
    {&ST_TBD_TRACKLET::stReidTkFeasInfo, QV_TBD_FEA_LEN * sizeof(float), QV_TBD_HIS_FEA_NUM, "stReidTkFeasInfo"},
    {&ST_TBD_TRACKLET::stDeepTrkFeasInfo, QV_TBD_FEA_LEN * sizeof(float), QV_TBD_HIS_FEA_NUM, "stDeepTrkFeasInfo"},
    {&ST_TBD_TRACKLET::stAyTrajectory, sizeof(ST_IVS_POINT), QV_TBD_HIS_LEN, "stAyTrajectory"},
    {&ST_TBD_TRACKLET::stAyCurWHSeq, sizeof(ST_IVS_POINT), QV_TBD_HIS_LEN, "stAyCurWHSeq"},
    {&ST_TBD_TRACKLET::stAyAreaGroup, sizeof(int32_t), QV_TBD_HIS_LEN, "stAyAreaGroup"},
    {&ST_TBD_TRACKLET::stTrkHisConfListInfo, sizeof(float), QV_TBD_HIS_LEN, "stTrkHisConfListInfo"},
    {&ST_TBD_TRACKLET::stSimilarityHisListInfo, sizeof(float), QV_TBD_HIS_LEN, "stSimilarityHisListInfo"},
    {&ST_TBD_TRACKLET::stFWKalmanTrajInfo, 4 * sizeof(float), QV_TBD_HIS_LEN, "stFWKalmanTrajInfo"},
    {&ST_TBD_TRACKLET::stBWKalmanTrajInfo, 4 * sizeof(float), QV_TBD_HIS_LEN, "stBWKalmanTrajInfo"},
};

// The first free block of the pool, marked in use; null when every block is taken.
uint8_t *claim_block(ST_TBD_TRACKERHANDLE *t)
{
    for (uint32_t k = 0; k < t->u32HisBlockNum; ++k) {
        // The 64-bit factor keeps the offset from wrapping in a large pool. The first four bytes
        // of a block are its in-use flag.
        uint8_t *block = t->pucHisPool + uint64_t{k} * t->u32HisBlockSize;
        uint32_t inUse;
        memcpy(&inUse, block, sizeof inUse);
        if (inUse == 0) {
            inUse = 1;
            memcpy(block, &inUse, sizeof inUse);
            return block;
        }
    }
    return nullptr;
}

// Clears the flag alone; the old samples stay until the block is claimed and set up again.
void release_block(uint8_t *block)
{
    const uint32_t zero = 0;
    memcpy(block, &zero, sizeof zero);
}

// Sets up the nine rings over the block's storage.
uint32_t setup_rings(ST_TBD_TRACKLET *trk, uint8_t *block)
{
    // The rings start behind the flag word, so writing them cannot change whether the block counts
    // as taken.
    uint8_t *p = block + sizeof(uint32_t);
    for (const RingDesc &d : kRings) {
        ST_TBD_HIS_RING &r = trk->*d.ring;
        p = align32(p);
        r.pData = p;
        p += d.elemSize * d.capacity;
        const uint32_t ret = QV_IVS_ArrayInit(&r.stArray, d.elemSize, d.capacity);
        if (ret != 0) {
            QV_LOGE("QV_IVS_ArrayInit %s 0x%x error\n", d.name, ret);
            return ret;
        }
    }
    return 0;
}

uint32_t push(ST_TBD_HIS_RING *r, const void *elem, const char *name)
{
    const uint32_t ret = QV_IVS_ArrayPush(&r->stArray, r->pData, elem);
    if (ret != 0)
        QV_LOGE("QV_IVS_ArrayInit %s 0x%x error\n", name, ret);
    return ret;
}

bool is_face_body_head(int32_t type)
{
    return type == QV_TBD_TYPE_FACE || type == QV_TBD_TYPE_PERSON || type == QV_TBD_TYPE_HEAD;
}

uint32_t copy_feature(float *dst, const float *src)
{
    const int32_t ret = memcpy_s(dst, QV_TBD_FEA_LEN * sizeof(float), src, QV_TBD_FEA_LEN * sizeof(float));
    if (ret != 0)
        QV_LOGE("memcpy_s is error.\n");
    return static_cast<uint32_t>(ret);
}

int16_t s16(int32_t v)
{
    // Values must fit 16 bits, or the stored coordinate differs from the one passed in.
    return static_cast<int16_t>(v);
}

} // namespace

// Returns 0 on success. Some fields, such as iPersonVotes and enPersonClass, are written only for
// certain detections and otherwise keep what the caller left in them. After an error the tracklet
// is partly filled and must not be used as a valid one.
uint32_t QV_CMOT_InitTracklet(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet, const ST_TBD_DETRECT *pstDet,
                              int32_t iDetIdx)
{
    ST_TBD_TRACKERHANDLE *t = pstTBDHandle->pstTracker;
    ST_TBD_TRACKLET &k = *pstTracklet;
    const ST_TBD_DETRECT &d = *pstDet;
    const int32_t type = d.enType;

    k.iTrackID = t->iTempId;
    k.enClass = type;
    k.enDetailClass = d.enDetailClass;
    k.enLastDetClass = d.enDetailClass;
    k.iPreID = 0;
    k.iDirection = 0;
    k.fConfidence = 0.5f;
    k.bValid = 0;
    k.uiCurFrame = pstTBDHandle->uiFrame;
    k.uiBirthFrame = pstTBDHandle->uiFrame;
    k.iMatchedDetIdx = iDetIdx;
    k.iAssociationCnt = 0;
    k.iFaceMatchCnt = 0;
    k.iPersonFrameCnt = 0;

    k.bTricycle = 0;
    k.iTricycleVotes = 0;
    k.iVehicleVotes = 0;
    k.bTricycleDecided = 0;
    if (type == QV_TBD_TYPE_VEHICLE) {
        k.iVehicleVotes = 1;
    } else if (type == QV_TBD_TYPE_NONMOTOR && d.bTricycle != 0) {
        k.bTricycle = 1;
        k.iTricycleVotes = 1;
    }
    if (d.enDetailClass == QV_TBD_CLASS_PERSON && d.iBodyFlag == 0)
        k.iPersonVotes = 1;
    if (d.enDetailClass == QV_TBD_CLASS_RIDER || d.enDetailClass == QV_TBD_CLASS_PERSON)
        k.enPersonClass = d.enDetailClass;

    k.iHaveFace = type == QV_TBD_TYPE_FACE ? 1 : 0;
    const ST_TBD_RECT &body = d.stRect2;
    k.iBodyLeft = body.left;
    k.iBodyTop = body.top;
    k.iBodyRight = body.right;
    k.iBodyBottom = body.bottom;
    k.iBodyCx = (body.left + body.right) / 2;
    k.iBodyCy = (body.top + body.bottom) / 2;
    // Corners are inclusive, hence the + 1: from 10 to 19 the width is 10, the half width 5 and
    // the centre 14.
    k.iBodyHalfW = (body.right - body.left + 1) / 2;
    k.iBodyHalfH = (body.bottom - body.top + 1) / 2;
    k.sBodyStartCx = s16(k.iBodyCx);
    k.sBodyStartCy = s16(k.iBodyCy);

    QV_IVS_LOG(QV_LOG_DBG, "MOT_ID new:%d enDetailClass:%d conf:%f iHaveFace:%d frameIndex:%d\n", k.iTrackID,
               k.enDetailClass, d.adConf[0], d.iKind, static_cast<int32_t>(pstTBDHandle->uiFrame));

    // A head becomes a person tracklet whose main box is the body box. The local type still says
    // head, and the score and counter branches below depend on that, so they must test type and
    // not enClass.
    ST_TBD_RECT box = d.stRect;
    if (type == QV_TBD_TYPE_HEAD) {
        box = d.stRect2;
        k.enClass = QV_TBD_TYPE_PERSON;
    }
    k.iLeft = box.left;
    k.iTop = box.top;
    k.iRight = box.right;
    k.iBottom = box.bottom;
    k.iCx = (box.left + box.right) / 2;
    k.iCy = (box.top + box.bottom) / 2;
    k.iHalfW = (box.right - box.left + 1) / 2;
    k.iHalfH = (box.bottom - box.top + 1) / 2;
    k.fWidth = static_cast<float>(box.right - box.left + 1);
    k.fHeight = static_cast<float>(box.bottom - box.top + 1);
    // Keeps the parity that the integer halving loses: 1 for 10 to 19, 0 for 10 to 20.
    k.iRemW = (box.right - box.left) % 2;
    k.iRemH = (box.bottom - box.top) % 2;
    k.sStartCx = s16(k.iCx);
    k.sStartCy = s16(k.iCy);
    k.sMaxMoveDistX = 0;
    k.sMaxMoveDistY = 0;
    k.iBodyRemW = (body.right - body.left) % 2;
    k.iBodyRemH = (body.bottom - body.top) % 2;
    k.fFirstScore = static_cast<float>(d.adConf[0]);
    k.fBodyConf = static_cast<float>(d.adConf[2]);
    if (is_face_body_head(type)) {
        k.fSecondScore = static_cast<float>(d.adConf[1]);
        ST_TBD_RECT main = d.stRect;
        ST_TBD_RECT second = d.stRect2;
        QV_TBD_RectChange(&k.stMainRect16, &main, QV_TBD_CORNER_TO_RECT);
        QV_TBD_RectChange(&k.stBodyRect16, &second, QV_TBD_CORNER_TO_RECT);
        const bool faceOrHead = type == QV_TBD_TYPE_FACE || type == QV_TBD_TYPE_HEAD;
        // QV_TBD_COUNT_MAX stands for not seen. A face or head starts its face counter at 0; the
        // second counter starts at the cap if a body is paired with it and at 0 if not. The
        // similarity code compares the difference of the two.
        k.iNoFaceFrames = faceOrHead ? 0 : QV_TBD_COUNT_MAX;
        k.iNoUnpairedFrames = faceOrHead && d.iBodyFlag != 0 ? QV_TBD_COUNT_MAX : 0;
    } else {
        k.fSecondScore = static_cast<float>(d.adConf[2]);
    }
    k.bRestart = 1;

    QV_TBD_Set_SOT_Method(pstTBDHandle, pstTracklet);

    const ST_MOT_SYS_PARAM *sys = pstTBDHandle->pstSysParam;
    const bool reid = sys != nullptr && sys->bReidTkEnable != 0;
    const bool deep = sys != nullptr && sys->bDeepTrkFeaEnable != 0;
    uint32_t ret;
    // Features are copied before a history block is claimed, so these early returns have nothing
    // to release.
    if (reid && d.bReidValid != 0 && (ret = copy_feature(k.afReidFea, d.afReidFea)) != 0)
        return ret;
    if (deep && d.bDeepValid != 0 && d.bNearTracklet == 0 && (ret = copy_feature(k.afDeepFea, d.afDeepFea)) != 0)
        return ret;

    // Position and speed alternate, with both speeds 0 at birth; side_exit reads the predicted
    // state in this order.
    const float state[4] = {static_cast<float>(k.iCx), 0.0f, static_cast<float>(k.iCy), 0.0f};
    QV_TBD_Kalman4_Init(&k.stKalman, state, 4);

    uint8_t *block = claim_block(t);
    if (block == nullptr) {
        QV_LOGE("QV_CMOT_FindHistoryInfoMemInPool 0x%x error\n", QV_MOT_ERR_MALLOC);
        return QV_MOT_ERR_MALLOC;
    }
    k.pstHistory = block;
    ret = setup_rings(pstTracklet, block);
    // From here on the first failure skips the remaining checked pushes and leads to the one
    // cleanup below.
    if (ret == 0 && reid && d.bReidValid != 0)
        ret = push(&k.stReidTkFeasInfo, k.afReidFea, "stReidTkFeasInfo");
    if (ret == 0 && deep && d.bDeepValid != 0)
        ret = push(&k.stDeepTrkFeasInfo, k.afDeepFea, "stDeepTrkFeasInfo");
    const ST_IVS_POINT wh = {s16(box.right - box.left + 1), s16(box.bottom - box.top + 1)};
    const ST_IVS_POINT centre = {s16(k.iCx), s16(k.iCy)};
    const int32_t area = (box.right - box.left + 1) * (box.bottom - box.top + 1);
    if (ret == 0)
        ret = push(&k.stAyCurWHSeq, &wh, "stAyCurWHSeq");
    if (ret == 0)
        ret = push(&k.stAyTrajectory, &centre, "stAyTrajectory");
    if (ret == 0)
        ret = push(&k.stAyAreaGroup, &area, "stAyAreaGroup");
    if (ret == 0)
        ret = push(&k.stFWKalmanTrajInfo, state, "stFWKalmanTrajInfo");
    // Without the release the block would stay marked and be lost to the pool. The rings still
    // point into it, so they must not be read after this return.
    if (ret != 0) {
        release_block(block);
        k.pstHistory = nullptr;
        return ret;
    }
    QV_IVS_ArrayPush(&k.stTrkHisConfListInfo.stArray, k.stTrkHisConfListInfo.pData, &k.fConfidence);
    QV_IVS_ArrayPush(&k.stSimilarityHisListInfo.stArray, k.stSimilarityHisListInfo.pData, &k.fCurSimilarity);

    // Temporary IDs count down from -1 and start again after -65535, so an ID can come back once
    // the range is used up.
    t->iTempId = t->iTempId <= kTempIdLast ? -1 : t->iTempId - 1;
    return 0;
}

namespace {

void reset_list(ST_TBDHANDLE *h, ST_TBD_LIST *l)
{
    for (uint32_t i = 0; i < l->stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &k = l->pstData[i];
        k.fCurSimilarity = 0.0f;
        k.bMatched = 0;
        k.uiCurFrame = h->uiFrame;
        k.fReidSim = 0.0f;
        k.fDeepSim = 0.0f;
        k.fOverlapScore = 0.0f;
        k.bDeepFeaUpdated = 0;
        // A frame without detection says nothing about a missing face, so the counters stand still
        // then.
        if (h->bNoDet == 0 && (k.enClass == QV_TBD_TYPE_FACE || k.enClass == QV_TBD_TYPE_PERSON)) {
            // Stops at QV_TBD_COUNT_MAX, so a counter that started at the cap stays there.
            k.iNoFaceFrames = k.iNoFaceFrames < QV_TBD_COUNT_MAX - 1 ? k.iNoFaceFrames + 1 : QV_TBD_COUNT_MAX;
            k.iNoUnpairedFrames =
                k.iNoUnpairedFrames < QV_TBD_COUNT_MAX - 1 ? k.iNoUnpairedFrames + 1 : QV_TBD_COUNT_MAX;
        }
    }
}

} // namespace

// Has to run before the matching of a frame, since it wipes the match marks and similarities of
// both lists.
void QV_CMOT_ResetTrackletList(ST_TBDHANDLE *pstTBDHandle)
{
    reset_list(pstTBDHandle, &pstTBDHandle->pstTracker->TrackletList);
    reset_list(pstTBDHandle, &pstTBDHandle->pstTracker->TempTrackletList);
}
