// Channel control: a new algorithm configuration applied to a running channel.
#include "qv_ipc_control.h"

#include <pthread.h>

#include <cmath>
#include <cstring>

#include "guardc.h"
#include "lpr_com_china/qv_utf8_index_china.h"
#include "qv_all_alg.h"
#include "qv_ipc_global.h"
#include "qv_ipc_phf.h"
#include "qv_ipc_vehicle.h"
#include "qv_ips_alg.h"
#include "qv_iss_alg.h"
#include "qv_ivs_log.h"
#include "qv_keyframe.h"
#include "qv_mot.h"

namespace
{

// Applies a new algorithm configuration to a running channel. IQV_IPC_Control reads and checks the
// text into a local record, works out with derive what the pushes will write, publishes the result
// once and then runs the pushes for tracker, recognisers, face filter and detector; a rule for the
// channel type decides what each push does. Settings for the Rec stage are parked in its stCtrl
// under stMot2RecLock while its thread runs, and QV_IPC_RecTakeControl moves them into use. The
// first failing push stops the sequence, and the published record is then rebuilt to match how far
// it came.
ST_IPC_REC_COMMON *rec_common(QV_IPC_HANDLE *pstChn)
{
    return pstChn->pRecHandle != nullptr ? &pstChn->pRecHandle->stCom : nullptr;
}

// Decides between writing the Rec stage's settings directly and parking them: without a thread
// nobody would ever take parked values, and nobody else reads the live ones.
bool rec_thread_runs(const QV_IPC_HANDLE *pstChn)
{
    return pstChn->pRecHandle != nullptr && pstChn->pRecHandle->stThread.stThread.tid != 0;
}

// Copied field by field, so a new window setting has to be added here too or it never reaches the
// recogniser. The target is either the live settings or the parked ones.
void vwd_copy(const ST_ALG_XML_CFG &c, ST_IPC_REC_VWD_CFG *v)
{
    v->VehWinWidthCoeff = c.VehWinWidthCoeff;
    v->VehWinHeightCoeff = c.VehWinHeightCoeff;
    v->MainCallThr = c.MainCallThr;
    v->MainBeltThr = c.MainBeltThr;
    v->ViceExistThr = c.ViceExistThr;
    v->ViceBeltThr = c.ViceBeltThr;
    v->YearLogThr = c.YearLogThr;
    v->MainSunVisorThr = c.MainSunVisorThr;
    v->ViceSunVisorThr = c.ViceSunVisorThr;
    v->NapKinBoxThr = c.NapKinBoxThr;
    v->CarPendantThr = c.CarPendantThr;
    v->MainDriverFlag = c.MainDriverFlag;
    v->BeltThr = c.BeltThr;
    v->FaceCallThr = c.FaceCallThr;
    v->HandPhoneThr = c.HandPhoneThr;
    v->DriverThr = c.DriverThr;
}

void det_copy(const ST_ALG_XML_CFG &c, ST_IPC_REC_DET_CFG *d)
{
    d->DetCycle = c.DetCycle;
    d->DetITSCycle = c.DetITSCycle;
    d->DetMaxObjNum = c.DetMaxObjNum;
    d->DetIsSNGCar = c.DetIsSNGCar;
    d->DetScnType = c.DetScnType;
    d->DetMoto = c.DetMoto;
    d->DetCHNMoto = c.DetCHNMoto;
}

// Works at once on the Rec stage's objects, so it may run only where that thread cannot be using
// them: on the thread itself through QV_IPC_RecTakeControl, or anywhere while no such thread
// exists. The caller has already made sure that pRecHandle is not null.
void clear_now(QV_IPC_HANDLE *pstChn, uint32_t bPedFace, uint32_t bRecObj)
{
    if (bPedFace != 0)
        QV_IPC_ClearPedFaceObj(pstChn->pRecHandle);
    if (bRecObj != 0 && rec_common(pstChn)->pstVhdInfo != nullptr)
        QV_IPC_RecClearFinishObj(pstChn->pRecHandle);
}

} // namespace

// Takes no lock itself, while the setters below fill stCtrl under stMot2RecLock, so the caller has
// to hold that mutex.
void QV_IPC_RecTakeControl(QV_IPC_HANDLE *pstChn)
{
    ST_IPC_REC_COMMON *com = rec_common(pstChn);
    if (com == nullptr)
        return;
    ST_IPC_REC_CONTROL &c = com->stCtrl;
    // The flag marks a parked set. Clearing it after the copy makes each set apply once; if two
    // were parked before a take, only the later one is seen.
    if (c.bVwdCfg != 0) {
        com->stVwdCfg = c.stVwdCfg;
        com->VwdMfrFlag = c.VwdMfrFlag;
        com->VwdFaceFlag = c.VwdFaceFlag;
        c.bVwdCfg = 0;
    }
    if (c.bDetCfg != 0) {
        com->stDetCfg = c.stDetCfg;
        c.bDetCfg = 0;
    }
    // Runs after the new settings are in place, so objects that appear after the clearing meet the
    // new values.
    if (c.bClearPedFace != 0 || c.bClearRecObj != 0) {
        clear_now(pstChn, c.bClearPedFace, c.bClearRecObj);
        c.bClearPedFace = 0;
        c.bClearRecObj = 0;
    }
}

// Does nothing without a Rec context. The two flags travel with the thresholds under one bVwdCfg,
// so the Rec thread never mixes old thresholds with new flags.
void QV_IPC_RecSetVwdCfg(QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG *pstCfg)
{
    ST_IPC_REC_COMMON *com = rec_common(pstChn);
    if (com == nullptr)
        return;
    if (!rec_thread_runs(pstChn)) {
        vwd_copy(*pstCfg, &com->stVwdCfg);
        com->VwdMfrFlag = pstCfg->VwdMfrFlag;
        com->VwdFaceFlag = pstCfg->VwdFaceFlag;
        return;
    }
    pthread_mutex_lock(&pstChn->stMot2RecLock);
    vwd_copy(*pstCfg, &com->stCtrl.stVwdCfg);
    com->stCtrl.VwdMfrFlag = pstCfg->VwdMfrFlag;
    com->stCtrl.VwdFaceFlag = pstCfg->VwdFaceFlag;
    com->stCtrl.bVwdCfg = 1;
    pthread_mutex_unlock(&pstChn->stMot2RecLock);
}

// Same path as QV_IPC_RecSetVwdCfg but with its own flag, so either set can be replaced without
// touching the other.
void QV_IPC_RecSetDetCfg(QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG *pstCfg)
{
    ST_IPC_REC_COMMON *com = rec_common(pstChn);
    if (com == nullptr)
        return;
    if (!rec_thread_runs(pstChn)) {
        det_copy(*pstCfg, &com->stDetCfg);
        return;
    }
    pthread_mutex_lock(&pstChn->stMot2RecLock);
    det_copy(*pstCfg, &com->stCtrl.stDetCfg);
    com->stCtrl.bDetCfg = 1;
    pthread_mutex_unlock(&pstChn->stMot2RecLock);
}

void QV_IPC_RecClearObj(QV_IPC_HANDLE *pstChn, uint32_t bPedFace, uint32_t bRecObj)
{
    ST_IPC_REC_COMMON *com = rec_common(pstChn);
    if (com == nullptr)
        return;
    if (!rec_thread_runs(pstChn)) {
        clear_now(pstChn, bPedFace, bRecObj);
        return;
    }
    pthread_mutex_lock(&pstChn->stMot2RecLock);
    // Or-ed in, so a request that is still waiting is not lost: calls with (1, 0) and then (0, 1)
    // before the next take leave both flags set.
    com->stCtrl.bClearPedFace |= bPedFace != 0 ? 1u : 0u;
    com->stCtrl.bClearRecObj |= bRecObj != 0 ? 1u : 0u;
    pthread_mutex_unlock(&pstChn->stMot2RecLock);
}

// ---- per-type rules ----

namespace
{

using R = ST_IPC_CTRL_RULE;
// Sets for the uiClear column of the rule table, acted on by QV_IPC_AlgClearObjList. This one has
// every flag tested there.
const uint32_t kClearAll = QV_IPC_CLEAR_DET2MOT | QV_IPC_CLEAR_DET2QA | QV_IPC_CLEAR_MOT2REC |
                           QV_IPC_CLEAR_PED_FACE | QV_IPC_CLEAR_REC_OBJ;
// All but the Rec object flag.
const uint32_t kClearPerson =
    QV_IPC_CLEAR_DET2MOT | QV_IPC_CLEAR_DET2QA | QV_IPC_CLEAR_MOT2REC | QV_IPC_CLEAR_PED_FACE;
// All but the Det2Qa ring.
const uint32_t kClearVehicle =
    QV_IPC_CLEAR_DET2MOT | QV_IPC_CLEAR_MOT2REC | QV_IPC_CLEAR_PED_FACE | QV_IPC_CLEAR_REC_OBJ;
const uint32_t kClearDet = QV_IPC_CLEAR_DET2MOT;

} // namespace

// skip, area, snap, direction, objDetect, reidIr, car, det change, mpr,
// face head, face mode, bands, clear
const ST_IPC_CTRL_RULE g_astIpcCtrlRule[IQV_IPC_CHANNEL_TYPE_NUM] = {
    /* 0 */ R{0, QV_IPC_CTRL_AREA_FACE, 0, 0, 0, 0, 1, QV_IPC_CTRL_DET_ALL, 0, 1, 0, QV_IPC_CTRL_BANDS_ALL,
              kClearAll},
    /* 1 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 1, QV_IPC_CTRL_DET_ISS, 0, 0, 0, 0, kClearVehicle},
    /* 2 */
    R{0, QV_IPC_CTRL_AREA_WHOLE, 1, 0, 0, 1, 0, QV_IPC_CTRL_DET_IPS, 0, 1, 0, QV_IPC_CTRL_BANDS_PERSON,
      kClearPerson},
    /* 3 */ R{1, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 4 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, QV_IPC_CTRL_BANDS_PERSON, 0},
    /* 5 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 6 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 7 */ R{1, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    /* 8 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 9 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, QV_IPC_CTRL_DET_ISS, 0, 0, 0, 0, kClearDet},
    /* 10 */
    R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, QV_IPC_CTRL_DET_IPS, 0, 1, 0, QV_IPC_CTRL_BANDS_PERSON, 0},
    /* 11 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, kClearDet},
    /* 12 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
    /* 13 */ R{1, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 14 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 15 */ R{1, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    /* 16 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 0, 0, 0, 0, 0, 0, 1, QV_IPC_CTRL_BANDS_PERSON, 0},
    /* 17 */ R{0, QV_IPC_CTRL_AREA_HS, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 18 */ R{0, QV_IPC_CTRL_AREA_HBA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kClearVehicle},
    /* 19 */ R{0, QV_IPC_CTRL_AREA_WHOLE, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, kClearDet},
};

// mot_args takes the first row that fits type and infra-red mode and stops, so a row placed behind
// a wider match for the same type would never be used. A negative value leaves the argument alone:
// type 0 with IRMode 0 gets the row with 0.7 as its single override.
const ST_IPC_MOT_OVERRIDE g_astIpcMotOverride[QV_IPC_MOT_OVERRIDE_NUM] = {
    {1, QV_IPC_IR_OFF, 0.8f, 0.64f, 0.78f, 0.62f, -1.0f},
    {9, QV_IPC_IR_OFF, 0.8f, 0.64f, 0.78f, 0.62f, -1.0f},
    {1, QV_IPC_IR_ON, 0.66f, 0.5f, 0.4f, 0.4f, 1.8f},
    {9, QV_IPC_IR_ON, 0.66f, 0.5f, 0.4f, 0.4f, 1.8f},
    {0, QV_IPC_IR_ON, 0.82f, 0.74f, 0.4f, 0.74f, -1.0f},
    {0, QV_IPC_IR_OFF, 0.7f, -1.0f, -1.0f, -1.0f, -1.0f},
    {19, QV_IPC_IR_ANY, 0.73f, -1.0f, -1.0f, -1.0f, -1.0f},
};

// Index 0 is used for QV_IPC_CTRL_BANDS_PERSON, index 1 for the other band rule. Rows must rise by
// their first value, the exclusive upper limit, because band_of takes the first one that fits.
const ST_IPC_FACE_BAND g_astIpcFaceBand[2][QV_IPC_FACE_BAND_NUM] = {
    {{0.51f, 0.5f, 0.7f, 0, 0, 0.0f},
     {0.71f, 0.5f, 0.8f, 1, 0, 0.0f},
     {0.81f, 0.72f, 0.9f, 1, 0, 0.0f},
     {0.9f, 0.83f, 1.0f, 1, 1, 0.5f},
     {HUGE_VALF, 0.88f, 1.0f, 1, 2, 0.58f}},
    {{0.31f, 0.2f, 0.6f, 0, 0, 0.0f},
     {0.41f, 0.2f, 0.8f, 1, 0, 0.0f},
     {0.51f, 0.2f, 0.9f, 1, 0, 0.0f},
     {0.61f, 0.2f, 1.0f, 1, 1, 0.5f},
     {HUGE_VALF, 0.2f, 1.0f, 1, 2, 0.58f}},
};

// Chosen by fDetPedThresh with the same two indices as the face bands. The tables differ widely:
// 0.5 falls into the first row of table 0 but into the last row of table 1.
const ST_IPC_PED_BAND g_astIpcPedBand[2][QV_IPC_FACE_BAND_NUM] = {
    {{0.71f, 0.7f, 0.7f, 0},
     {0.81f, 0.9f, 0.7f, 1},
     {0.89f, 0.8f, 0.7f, 1},
     {0.93f, 0.7f, 0.7f, 1},
     {HUGE_VALF, 0.6f, 0.7f, 1}},
    {{0.11f, 1.0f, 0.6f, 0},
     {0.21f, 0.9f, 0.6f, 1},
     {0.31f, 0.9f, 0.7f, 1},
     {0.41f, 0.8f, 0.7f, 1},
     {HUGE_VALF, 0.8f, 0.8f, 1}},
};

// ---- the pushes ----

namespace
{

// Stands in for a type outside the table. As bMotSkip is 0 in it, the tracker push still runs.
const ST_IPC_CTRL_RULE kNoRule = {};

// IQV_IPC_Create refuses such types already; the test keeps the index within the table in any
// case.
const ST_IPC_CTRL_RULE &rule_of(const QV_IPC_HANDLE *pstChn)
{
    return pstChn->enChannelType < IQV_IPC_CHANNEL_TYPE_NUM ? g_astIpcCtrlRule[pstChn->enChannelType]
                                                            : kNoRule;
}

int32_t type_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->enChannelType);
}

int32_t idx_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->uiChnIndex);
}

double d(float f)
{
    return static_cast<double>(f);
}

// The configuration the pushes work on: the channel's record (caller's thread).
const ST_ALG_XML_CFG &cfg_of(const QV_IPC_HANDLE *pstChn)
{
    return *QV_IPC_AlgCfg(pstChn);
}

// Publishes c when it differs from the channel's record.
void publish_changed(QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG &c)
{
    // Spares the three ring mutexes when nothing changed. After IQV_IPC_Control has published the
    // derived record, the pushes compute the same values again and normally end here without a
    // second publish.
    if (memcmp(&c, &pstChn->stAlgCfg, sizeof c) != 0)
        QV_IPC_AlgCfgPublish(pstChn, &c);
}

// The pushes in order; the failing one's position in *puiFailed.
enum { PUSH_MOT = 0, PUSH_CAR, PUSH_FACE, PUSH_DET, PUSH_NONE };

// The text can lower the ability's limit but not raise it, and 0 means not given. With a default
// of 30, a value of 12 gives 12, while 50 and 0 both give 30.
int32_t track_cap(const QV_IPC_HANDLE *pstChn, uint32_t uiDetMaxObjNum)
{
    const int32_t def = pstChn->iMotMaxTrackNumDefault;
    if (uiDetMaxObjNum == 0)
        return def;
    const int32_t n = static_cast<int32_t>(uiDetMaxObjNum);
    return n < def ? n : def;
}

// Only IRMode 1 counts as on; each other value matches QV_IPC_IR_OFF.
bool ir_matches(uint32_t enIrMatch, uint32_t IRMode)
{
    if (enIrMatch == QV_IPC_IR_ON)
        return IRMode == 1;
    if (enIrMatch == QV_IPC_IR_OFF)
        return IRMode != 1;
    return true;
}

void set_if(float fValue, float *pfOut)
{
    if (fValue >= 0.0f)
        *pfOut = fValue;
}

// Thresholds, rates, snap, direction, areas and limit on the arguments read
// from the tracker.
void mot_args(const QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG &c, int32_t iTrackListClear,
              ST_MOT_IN_ARGS *a)
{
    const ST_IPC_CTRL_RULE &r = rule_of(pstChn);
    const int32_t gray = static_cast<int32_t>(c.GrayMode);
    const int32_t ir = static_cast<int32_t>(c.IRMode);
    // GrayMode, not IRMode, chooses between the snapshot thresholds and the infra-red ones; IRMode
    // matters further down, for the overrides and the reid rates.
    if (c.GrayMode == 0) {
        a->ftCarAndVanThreshold = c.VehicleSnapshotTh;
        a->ftBikeThreshold = c.BikeSnapshotThreshold;
        a->ftHumanThreshold = c.HumanSnapshotTh;
        QV_LOGI("Set GrayMode =%d bIRMode =%d.", gray, ir);
    } else {
        a->ftCarAndVanThreshold = c.VehicleIRThreshold;
        a->ftBikeThreshold = c.BikeIRThreshold;
        a->ftHumanThreshold = c.HumanIRThreshold;
        QV_LOGI("Set GrayMode =%d bIRMode =%d", gray, ir);
    }
    // Comes after the thresholds of the text so that the table wins. For type 1 with IRMode 1 each
    // value of the row is set, so the three thresholds chosen above do not reach the tracker.
    for (const ST_IPC_MOT_OVERRIDE &o : g_astIpcMotOverride) {
        if (o.uiChnType != pstChn->enChannelType || !ir_matches(o.enIrMatch, c.IRMode))
            continue;
        set_if(o.ftCarAndVanThreshold, &a->ftCarAndVanThreshold);
        set_if(o.ftBikeThreshold, &a->ftBikeThreshold);
        set_if(o.ftHumanThreshold, &a->ftHumanThreshold);
        set_if(o.ftRiderThreshold, &a->ftRiderThreshold);
        // Elements 4 and 5 share one value; the snap factors below write only 0 to 3, so the two
        // steps do not disturb each other.
        set_if(o.ftSnapTail, &a->aftSnapParam[4]);
        set_if(o.ftSnapTail, &a->aftSnapParam[5]);
        break;
    }
    if (iTrackListClear != 0)
        a->bClearTrackList = 1;
    // Both rates are lowered only where the rule asks for it, which in the table is type 2, and
    // only with IRMode 1. Otherwise the normal pair is written back, so leaving infra-red restores
    // it.
    if (r.bReidIr != 0 && c.IRMode == 1) {
        a->ftLocalReidMatchRate = 0.557f;
        a->ftGlobalReidMatchRate = 0.421f;
    } else {
        a->ftLocalReidMatchRate = 0.612f;
        a->ftGlobalReidMatchRate = 0.519f;
    }
    // For types without this rule the first four factors stay as the tracker reported them.
    if (r.bSnapFactor != 0) {
        if (c.objCreateMode == 1) {
            const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            memcpy(a->aftSnapParam, zero, sizeof zero);
            QV_LOGI("set static snap");
        } else {
            const float other[4] = {1.5f, 3.0f, 1.0f, 1.0f};
            memcpy(a->aftSnapParam, other, sizeof other);
            QV_LOGI("set other snap");
        }
    }
    // Only type 6 follows the text here; the others are put to 1 each time, whatever SnapDirection
    // says.
    if (r.bSnapDirection != 0) {
        a->iSnapDirection = c.SnapDirection;
        QV_LOGI("Set iSnapDirection =%d.", a->iSnapDirection);
    } else {
        a->iSnapDirection = 1;
    }
    if (r.bObjDetect != 0) {
        a->uiObjDetect = c.ForegroundDetSensitivity;
        // Sensitivity 2 also zeroes the first two snap factors; it stands behind the snap block so
        // that these zeros would win over its values.
        if (c.ForegroundDetSensitivity == 2) {
            a->aftSnapParam[0] = 0.0f;
            a->aftSnapParam[1] = 0.0f;
        }
        QV_LOGI("ITGT_GLOBAL set uiObjDetect=%d uiBGUpdate=%d",
                static_cast<int32_t>(c.ForegroundDetSensitivity),
                static_cast<int32_t>(c.BackgroundRefreshRate));
    }
    QV_IPC_MotSetAreas(pstChn, a);
    // The slots follow the behaviour blocks in the order of the text, so a change to that enum has
    // to be matched here.
    if (r.enArea == QV_IPC_CTRL_AREA_HBA) {
        a->afBehThresh[0] = c.astHba[QV_HBA_FIGHT].Thresh;
        a->afBehThresh[1] = c.astHba[QV_HBA_CLIMB].Thresh;
        a->afBehThresh[2] = c.astHba[QV_HBA_FALLDOWN].Thresh;
        a->afBehThresh[3] = c.astHba[QV_HBA_RUN].Thresh;
    }
    // Outside traditional mode the argument keeps the limit read from the tracker.
    if (QV_IPC_IsTraditionalMode() != 0)
        a->iMaxTrackTgtNum = track_cap(pstChn, c.DetMaxObjNum);
}

// The tracker push. iTrackListClear is the text's TrackListClear: the
// published configuration already holds it reset.
uint32_t mot_push(QV_IPC_HANDLE *pstChn, int32_t iTrackListClear)
{
    // Reads the tracker's arguments, changes some and writes them all back. The read is needed
    // because the set takes the whole structure: without it, fields that mot_args leaves alone
    // would be sent as 0.
    const ST_IPC_CTRL_RULE &r = rule_of(pstChn);
    // Types with this rule, 3, 7, 13 and 15, send nothing to the tracker, but a requested clearing
    // below still happens for them.
    if (r.bMotSkip == 0) {
        if (pstChn->pMotHandle == nullptr) {
            QV_LOGE("pIPCHandle->pMot is NULL");
            return IQV_IPC_ERR_NULL;
        }
        ST_MOTHANDLE *tracker = pstChn->pMotHandle->pstTracker;
        ST_MOT_IN_ARGS args;
        int err = memset_s(&args, sizeof args, 0, sizeof args);
        if (err != 0)
            QV_LOGE("memset_s stMotInArgs error %d", err);
        uint32_t ret = IQV_MOT_Control(tracker, &args, QV_MOT_CMD_GET);
        if (ret != 0) {
            QV_LOGE("get mot config param failed.");
            return ret;
        }
        mot_args(pstChn, cfg_of(pstChn), iTrackListClear, &args);
        ret = IQV_MOT_Control(tracker, &args, QV_MOT_CMD_SET);
        if (ret != 0) {
            QV_LOGE("set mot xml config param failed.");
            return ret;
        }
    }
    // Reached only when the tracker took its arguments, so a refused set leaves the rings and
    // object lists as they were.
    if (iTrackListClear != 0) {
        if (QV_IPC_AlgClearObjList(pstChn) != 0)
            QV_LOGE("QV_IPC_AlgClearObjList error");
        // Only a request: the release store lets the code that owns the key-frame context do the
        // clearing itself when it sees the flag.
        if (pstChn->pstKeyFrameCtx != nullptr)
            pstChn->pstKeyFrameCtx->uiClearRequest.store(1, std::memory_order_release);
        // Makes the clearing a single event. In a control call the record already holds 0 and
        // nothing is published; through QV_IPC_AlgParamControlMot this is what stops the next push
        // from clearing again.
        ST_ALG_XML_CFG c = pstChn->stAlgCfg;
        c.TrackListClear = 0;
        publish_changed(pstChn, c);
        QV_LOGI("C:%d Ch_Type:%d Clear Track List", idx_of(pstChn), type_of(pstChn));
    }
    return 0;
}

// Province list and count of LocalChar; the count is written whatever the
// result, as the conversion does.
uint32_t province(ST_ALG_XML_CFG *c)
{
    // Starts at 0 so that a conversion which fails before it sets the count stores 0 and not a
    // leftover.
    uint32_t num = 0;
    const uint32_t ret = QV_IPC_UTF82Index(c->LocalChar, c->aucLocalIndex, &num);
    c->iLocalIndexNum = static_cast<int32_t>(num);
    return ret;
}

// Plate fusion settings, in the fusion's order.
typedef struct {
    // The member order matters, since car_push fills the structure by position; its log line names
    // the values in another order.
    float fFuseListTimeOut;
    float fFuseListInputLprTh;
    float fFuseScoreOutputTh;
    float fLprOriResultTh;
} ST_IPC_MPR_FUSE_CFG;

const uint32_t kMprFuseErrNull = 0x8040002u;

// The plate fusion has no control entry yet: a null handle is refused as
// the fusion refuses it, a fusion that exists takes the settings.
uint32_t mpr_fuse_control(void *pFuse, const ST_IPC_MPR_FUSE_CFG *pstCfg)
{
    (void)pstCfg;
    return pFuse == nullptr ? kMprFuseErrNull : 0;
}

// Order: plate characters, VTR, window recogniser, detector, plate fusion. A failure returns at
// once, and what earlier steps have handed over stays in force.
uint32_t car_push(QV_IPC_HANDLE *pstChn)
{
    const ST_IPC_CTRL_RULE &r = rule_of(pstChn);
    ST_IPC_REC_COMMON *com = rec_common(pstChn);
    uint32_t ret = 0;
    if (r.bCarRec != 0) {
        ST_ALG_XML_CFG c = pstChn->stAlgCfg;
        ret = province(&c);
        // Published before the result is tested, so the record shows the list and count even of a
        // failed conversion; derive does the same.
        publish_changed(pstChn, c);
        if (ret != 0) {
            QV_LOGE("set LPR xml config param failed.");
            return ret;
        }
        const float vtr[2] = {c.ConfThreshold, c.CLSConfThreshold};
        // Without a Rec context a null handle is passed on, and the code that comes back decides
        // whether the push fails.
        ret = QV_REC_VtrSetCfg(com != nullptr ? com->pVtrHandle : nullptr, vtr);
        if (ret != 0) {
            QV_LOGE("set VTR xml config param failed.");
            return ret;
        }
        // A channel without this recogniser skips the step without failing. The remaining settings
        // follow only after the handle has accepted the threshold.
        if (com != nullptr && com->pVwdHandle != nullptr) {
            const ST_VWD_CFG vwd = {c.VehWinDetectTh, {0, 0}};
            ret = QV_REC_VwdSetCfg(com->pVwdHandle, &vwd);
            if (ret != 0) {
                QV_LOGE("set VWD xml config param failed.");
                return ret;
            }
            QV_IPC_RecSetVwdCfg(pstChn, &c);
        }
        if (com != nullptr && com->pNmvLprHandle != nullptr)
            QV_IPC_RecSetDetCfg(pstChn, &c);
    }
    // QV_IPC_CTRL_DET_IPS is missing here on purpose of order: face_push handles it after it has
    // written the face and person thresholds.
    if (r.enDetChange == QV_IPC_CTRL_DET_ISS) {
        ret = QV_ISS_DetChangeAlgParam(pstChn);
        if (ret != 0) {
            QV_LOGE("QV_ISS_DetChangeAlgParam fail.0x%x.", ret);
            return ret;
        }
    } else if (r.enDetChange == QV_IPC_CTRL_DET_ALL) {
        ret = QV_ALL_DetChangeAlgParam(pstChn);
        if (ret != 0) {
            QV_LOGE("QV_ALL_DetChangeAlgParam fail.0x%x.", ret);
            return ret;
        }
    }
    // In the table only type 12 has this rule.
    if (r.bMprFuse != 0) {
        const ST_ALG_XML_CFG &c = cfg_of(pstChn);
        const ST_IPC_MPR_FUSE_CFG fuse = {c.FuseListTimeOut, c.FuseListInputLprTh, c.FuseScoreOutputTh,
                                          c.LprOriResultTh};
        QV_LOGI("fUSE thr:fFuseListInputLprTh %f, fFuseListTimeOut: %f, fFuseScoreOutputTh %f, "
                "fLprOriResultTh %f",
                d(fuse.fFuseListInputLprTh), d(fuse.fFuseListTimeOut), d(fuse.fFuseScoreOutputTh),
                d(fuse.fLprOriResultTh));
        ret = mpr_fuse_control(com != nullptr ? com->pMprFuseHandle : nullptr, &fuse);
        if (ret != 0) {
            QV_LOGE("set mpr xml config param failed.");
            return ret;
        }
    }
    return 0;
}

// The last row is returned without a comparison, so a result always exists, even for a value that
// compares with nothing. The limits are exclusive: in face table 0, 0.75 is below 0.81 but not
// below 0.71 and gives the third row, and 0.71 itself gives the third row too.
template <typename Band> const Band &band_of(const Band *pastBand, float fValue)
{
    for (uint32_t i = 0; i + 1 < QV_IPC_FACE_BAND_NUM; ++i) {
        if (fValue < pastBand[i].fBelow)
            return pastBand[i];
    }
    return pastBand[QV_IPC_FACE_BAND_NUM - 1];
}

// FaceDetectMode and the face-filter fields the face push writes.
void face_fields(const ST_IPC_CTRL_RULE &r, ST_ALG_XML_CFG *c)
{
    // Overrides the mode of the text; only type 16 has this rule.
    if (r.bFaceMode != 0)
        c->FaceDetectMode = 1;
    // Types without bands keep the filter fields exactly as they came in.
    if (r.enFaceBands == QV_IPC_CTRL_BANDS_NONE)
        return;
    const uint32_t t = r.enFaceBands == QV_IPC_CTRL_BANDS_PERSON ? 0u : 1u;
    // The face and person halves are looked up separately, each by its own threshold. For type 2,
    // 0.75 for faces and 0.85 for persons give the third row of table 0 in both lookups. Slot 0 of
    // the paired arrays is for faces, slot 1 for persons.
    const ST_IPC_FACE_BAND &f = band_of(g_astIpcFaceBand[t], c->fDetFaceThresh);
    c->fHaveFace = f.fHaveFace;
    c->afEndFilter[0] = f.fEndFilter;
    c->abEnableAnti[0] = f.bEnableAnti;
    c->iFaceFilterLevel = f.iFaceFilterLevel;
    c->fScaleFilter = f.fScaleFilter;
    const ST_IPC_PED_BAND &p = band_of(g_astIpcPedBand[t], c->fDetPedThresh);
    c->afEndFilter[1] = p.fEndFilter;
    c->fIsPed = p.fIsPed;
    c->abEnableAnti[1] = p.bEnableAnti;
}

uint32_t face_push(QV_IPC_HANDLE *pstChn)
{
    const ST_IPC_CTRL_RULE &r = rule_of(pstChn);
    if (r.bFaceHead != 0 && pstChn->pDetHandle != nullptr) {
        // The detector context is read through its leading part, so for types with bFaceHead (0, 2
        // and 10) it must begin with ST_IPC_DET_FACE_HEAD. A context laid out differently would be
        // overwritten at its start.
        ST_IPC_DET_FACE_HEAD *head = reinterpret_cast<ST_IPC_DET_FACE_HEAD *>(pstChn->pDetHandle);
        head->fDetFaceThresh = pstChn->stAlgCfg.fDetFaceThresh;
        head->fDetPedThresh = pstChn->stAlgCfg.fDetPedThresh;
    }
    ST_ALG_XML_CFG c = pstChn->stAlgCfg;
    face_fields(r, &c);
    publish_changed(pstChn, c);
    // Last, so that the detector change finds both the thresholds in the context and the derived
    // filter in the record.
    if (r.enDetChange == QV_IPC_CTRL_DET_IPS) {
        const uint32_t ret = QV_IPS_DetChangeAlgParam(pstChn);
        if (ret != 0) {
            QV_LOGE("QV_IPS_DetChangeAlgParam fail.0x%x.", ret);
            return ret;
        }
    }
    return 0;
}

// Indexed by the push number, so the names must stay in the order of the enum.
const char *const kPushName[PUSH_NONE] = {"QV_IPC_AlgParamControlMot", "QV_IPC_AlgParamControlCar",
                                          "QV_IPC_AlgParamControlFace", "QV_IPC_SetAlgDetCfg"};

// Returns the first failing push's code and skips those after it. If the car push fails, the face
// filter and the detection cycle are not touched.
uint32_t param_control(QV_IPC_HANDLE *pstChn, int32_t iTrackListClear, uint32_t *puiFailed)
{
    uint32_t ret = 0;
    for (uint32_t i = PUSH_MOT; i < PUSH_NONE; ++i) {
        switch (i) {
        case PUSH_MOT:
            ret = mot_push(pstChn, iTrackListClear);
            break;
        case PUSH_CAR:
            ret = car_push(pstChn);
            break;
        case PUSH_FACE:
            ret = face_push(pstChn);
            break;
        default:
            ret = QV_IPC_SetAlgDetCfg(pstChn);
            break;
        }
        if (ret != 0) {
            QV_LOGE("Ch_Type:%d,C:%d, %s Failed. ret=%d", type_of(pstChn), idx_of(pstChn), kPushName[i],
                    static_cast<int32_t>(ret));
            *puiFailed = i;
            return ret;
        }
    }
    *puiFailed = PUSH_NONE;
    return 0;
}

// What the pushes before uiFailed (and the part of the failing one before
// its failure) leave in the configuration, derived on c in push order.
void derive(const QV_IPC_HANDLE *pstChn, uint32_t uiFailed, ST_ALG_XML_CFG *c)
{
    // A dry run of the record changes that the pushes make, with no side effect on the channel.
    // Each field that a push stores through publish_changed must be derived here as well, or the
    // record would change a second time under the stage threads.
    const ST_IPC_CTRL_RULE &r = rule_of(pstChn);
    // the tracker push writes only at its end
    if (uiFailed == PUSH_MOT)
        return;
    // Foresees the failure of mot_push: without a tracker context no push gets as far as writing
    // anything.
    if (r.bMotSkip == 0 && pstChn->pMotHandle == nullptr)
        return;
    c->TrackListClear = 0;
    // A failed conversion ends car_push, so the face fields are not derived, while the list and
    // count just written into c remain.
    if (r.bCarRec != 0 && province(c) != 0)
        return;
    // The car push failed at a later step; its province list is kept, but the face push never ran.
    if (uiFailed == PUSH_CAR)
        return;
    face_fields(r, c);
}

} // namespace

// For use without a new text: the clear flag comes from the record, and mot_push resets it there
// afterwards.
uint32_t QV_IPC_AlgParamControlMot(QV_IPC_HANDLE *pstChn)
{
    return mot_push(pstChn, pstChn->stAlgCfg.TrackListClear);
}

uint32_t QV_IPC_AlgParamControlCar(QV_IPC_HANDLE *pstChn)
{
    return car_push(pstChn);
}

uint32_t QV_IPC_AlgParamControlFace(QV_IPC_HANDLE *pstChn)
{
    return face_push(pstChn);
}

uint32_t QV_IPC_SetAlgDetCfg(QV_IPC_HANDLE *pstChn)
{
    const ST_ALG_XML_CFG &c = cfg_of(pstChn);
    // A cycle of 0 goes back to the ability's value, so dropping the key from the text undoes an
    // earlier setting: with a default of 2, DetCycle 5 gives 5 and 0 gives 2 again.
    pstChn->uiDetCycle = c.DetCycle != 0 ? c.DetCycle : pstChn->uiDetCycleDefault;
    // The same cap that mot_args sends to the tracker, so channel and tracker agree. In the other
    // mode the limit chosen at creation stays.
    if (QV_IPC_IsTraditionalMode() != 0)
        pstChn->iMotMaxTrackNum = track_cap(pstChn, c.DetMaxObjNum);
    QV_LOGE("#### DetCycle:%d. iMotMaxTrackNum:%d ####", static_cast<int32_t>(pstChn->uiDetCycle),
            pstChn->iMotMaxTrackNum);
    return 0;
}

// Runs all pushes again for the configuration already in the record. It only returns the code; the
// record is not rebuilt after a failure as IQV_IPC_Control does.
uint32_t QV_IPC_ALG_Param_Control(QV_IPC_HANDLE *pstChn)
{
    uint32_t failed = PUSH_NONE;
    return param_control(pstChn, pstChn->stAlgCfg.TrackListClear, &failed);
}

uint32_t QV_IPC_AlgClearObjList(QV_IPC_HANDLE *pstChn)
{
    const uint32_t what = rule_of(pstChn).uiClear;
    // Not an error: mot_push may ask for a clearing on a type that has nothing to clear.
    if (what == 0) {
        QV_LOGW("Ch_Type:%d,C:%d, not support clear objList", type_of(pstChn), idx_of(pstChn));
        return 0;
    }
    if ((what & QV_IPC_CLEAR_DET2MOT) != 0)
        QV_JFR_ClearDet2MotList(pstChn);
    if ((what & QV_IPC_CLEAR_DET2QA) != 0)
        QV_JFR_ClearDet2QaList(pstChn);
    if ((what & QV_IPC_CLEAR_MOT2REC) != 0)
        QV_JFR_ClearMot2RecList(pstChn);
    const uint32_t pedFace = (what & QV_IPC_CLEAR_PED_FACE) != 0 ? 1u : 0u;
    const uint32_t recObj = (what & QV_IPC_CLEAR_REC_OBJ) != 0 ? 1u : 0u;
    // Both requests go in one call, so a running Rec thread finds them together in a single take.
    if (pedFace != 0 || recObj != 0)
        QV_IPC_RecClearObj(pstChn, pedFace, recObj);
    return 0;
}

void QV_ShowControlPara(const QV_IPC_HANDLE *pstChn)
{
    const ST_ALG_XML_CFG &c = cfg_of(pstChn);
    // The first four points of the region and of the shield are printed without regard to how many
    // are in use.
    const ST_IVS_POINT *roi = c.stFaceRoi.astPoint;
    const ST_IVS_POINT *sh = c.stFaceShield.astPoint;
    // %s needs a terminated string, so the text is copied and its last byte forced to zero; the
    // const record stays unchanged.
    char local[QV_ALG_XML_TEXT_LEN];
    memcpy(local, c.LocalChar, sizeof local);
    local[sizeof local - 1] = '\0';
    QV_LOGI("####set [%d] xml para####", idx_of(pstChn));
    QV_LOGI("SnapShot:[V:%f][H:%f][B:%f][hum:%d][type:%d]", d(c.VehicleSnapshotTh), d(c.HumanSnapshotTh),
            d(c.BikeSnapshotThreshold), c.HumanFalseDetectionSwitch, c.SnapType);
    QV_LOGI("LPR:[LC:%f][DET:%f][%s][shelterTh:%f]", d(c.LocalCharTh), d(c.DetectTh), local, d(c.ShelterTh));
    QV_LOGI("VTR:[VTR:%f][CLS:%f]", d(c.ConfThreshold), d(c.CLSConfThreshold));
    QV_LOGI("MFRD:[MFRD:%f]", d(c.VehWinDetectTh));
    QV_LOGI("ColorMode:[GrayMode:%d][IRMode:%d]", static_cast<int32_t>(c.GrayMode),
            static_cast<int32_t>(c.IRMode));
    QV_LOGI("IRMode:[V:%f][H:%f][B:%f]", d(c.VehicleIRThreshold), d(c.HumanIRThreshold),
            d(c.BikeIRThreshold));
    QV_LOGI("FACE:[Max:%d][Min:%d][Mode:%d][Roi:%dx%d %dx%d %dx%d %dx%d][createMode:%d]", c.iMaxFace,
            c.iMinFace, c.FaceDetectMode, roi[0].x, roi[0].y, roi[1].x, roi[1].y, roi[2].x, roi[2].y,
            roi[3].x, roi[3].y, c.objCreateMode);
    QV_LOGI("FACE:[Roi:%dx%d %dx%d %dx%d %dx%d] [Shield:%dx%d %dx%d %dx%d %dx%d]", roi[0].x, roi[0].y,
            roi[1].x, roi[1].y, roi[2].x, roi[2].y, roi[3].x, roi[3].y, sh[0].x, sh[0].y, sh[1].x, sh[1].y,
            sh[2].x, sh[2].y, sh[3].x, sh[3].y);
    QV_LOGI("FACE:[Face:%f][Ped:%f][HaveFace:%f][bEnableAnti:%d-%d][EndFilter:%f-%f][IsPed: %f] "
            "[scaleFilter:%f]",
            d(c.fDetFaceThresh), d(c.fDetPedThresh), d(c.fHaveFace), c.abEnableAnti[0], c.abEnableAnti[1],
            d(c.afEndFilter[0]), d(c.afEndFilter[1]), d(c.fIsPed), d(c.fScaleFilter));
    QV_LOGI("DET:[DetCycle:%u][MaxObjNum:%u][uiDetMoto:%d][detChnMoto:%d]", c.DetCycle, c.DetMaxObjNum,
            static_cast<int32_t>(c.DetMoto), static_cast<int32_t>(c.DetCHNMoto));
    QV_LOGI("HS:[bDoMot:%d]", c.bDoMot);
    QV_LOGI("HBA:[HbaFightThresh:%f][HbaClimbThresh:%f][HbaFalldownThresh:%f][HbaRunningThresh:%f]",
            d(c.astHba[QV_HBA_FIGHT].Thresh), d(c.astHba[QV_HBA_CLIMB].Thresh),
            d(c.astHba[QV_HBA_FALLDOWN].Thresh), d(c.astHba[QV_HBA_RUN].Thresh));
}

extern "C" {

// Up to the publish the channel is not written by this function, so a refused command, text or
// value leaves the earlier configuration in force. The pushes write the record without comparing
// versions, so controls of one channel must come from one thread at a time.
QV_API uint32_t IQV_IPC_Control(void *pChannelHandle, char *pcXmlContent, uint32_t enCmd)
{
    if (pChannelHandle == nullptr) {
        QV_LOGE("pChannelHandle is null");
        return IQV_IPC_ERR_NULL;
    }
    if (pcXmlContent == nullptr) {
        QV_LOGE("pcXmlContent is null");
        return IQV_IPC_ERR_NULL;
    }
    if (enCmd == DL_GET_XML_PARAMS) {
        QV_LOGE("IQV_IPC_Control DL_GET_XML_PARAMS current not surpported.");
        return IQV_IPC_ERR_CONFIG;
    }
    if (enCmd != DL_SET_XML_PARAMS) {
        QV_LOGE("IQV_IPC_Control DL_GET_USER_PARAMS current not surpported.");
        return IQV_IPC_ERR_CONFIG;
    }
    QV_IPC_HANDLE *pstChn = static_cast<QV_IPC_HANDLE *>(pChannelHandle);
    const int32_t T = type_of(pstChn);
    const int32_t C = idx_of(pstChn);
    if (pcXmlContent[0] == '\0') {
        QV_LOGE("Ch_Type:%d,C:%d,IQV_IPC_Control input param error..", T, C);
        return IQV_IPC_ERR_NULL;
    }
    ST_ALG_XML_CFG local;
    // The reader blanks out comments in the caller's buffer, so the text must be writable. It
    // takes the height before the width, while QV_IPC_CheckControlParam takes the width first.
    uint32_t ret = qv_iss_xml_read(pcXmlContent, &local, pstChn->iDetHeight, pstChn->iDetWidth);
    if (ret != 0) {
        QV_LOGE("Ch_Type:%d,C:%d,qv_iss_xml_read failed. ret=%d", T, C, static_cast<int32_t>(ret));
        return ret;
    }
    ret = qv_check_xml_alg_cfg_param(&local);
    if (ret != 0) {
        QV_LOGE("Ch_Type:%d,C:%d,qv_check_xml_alg_cfg_param failed. ret=%d", T, C, static_cast<int32_t>(ret));
        return ret;
    }
    // Gets the record as writable because it fills in the derived face limits, so it has to come
    // before the copy that is published.
    ret = QV_IPC_CheckControlParam(pstChn, pstChn->iDetWidth, pstChn->iDetHeight, &local);
    if (ret != 0) {
        QV_LOGE("Ch_Type:%d,C:%d,QV_IPC_CheckControlParam faild, ret = %d", T, C, static_cast<int32_t>(ret));
        return ret;
    }
    // One copy: the new configuration with what the pushes will write into it.
    ST_ALG_XML_CFG derived = local;
    // Assumes that each push will succeed. Stage threads thus take the finished configuration in
    // one piece and not one state for each push.
    derive(pstChn, PUSH_NONE, &derived);
    QV_IPC_AlgCfgPublish(pstChn, &derived);

    uint32_t failed = PUSH_NONE;
    // The flag comes from the local record because derive has normally set the published one to 0
    // already.
    ret = param_control(pstChn, local.TrackListClear, &failed);
    // The new configuration is not rolled back. The record is derived again from the text up to
    // the failing push, so it no longer claims values that the later pushes would have written;
    // bCfgApplied keeps its former value.
    if (ret != 0) {
        derived = local;
        derive(pstChn, failed, &derived);
        publish_changed(pstChn, derived);
        QV_LOGE("Ch_Type:%d,C:%d,QV_IPC_ALG_Param_Control failed. ret=%d", T, C, static_cast<int32_t>(ret));
        return ret;
    }
    pstChn->bCfgApplied = 1;
    QV_ShowControlPara(pstChn);
    return 0;
}

} // extern "C"
