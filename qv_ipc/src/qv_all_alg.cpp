// ALL: every target kind in video (channel type 0).
#include "qv_all_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

uint32_t QV_ALL_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    // plate reading, vehicle type, tracking and video fusion
    pstAbility->enableFlag = 0x703;
    pstAbility->iDetWidth = 960;
    pstAbility->iDetHeight = 512;
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 2;
    pstAbility->Det2MotNum = 10;
    pstAbility->Det2QaNum = 10;
    pstAbility->SpareNum = 15;
    pstAbility->Mot2RecNum = 30;
    pstAbility->uiHeapSize = QV_IPC_MIB(30);
    pstAbility->uiCmbSize = QV_IPC_MIB(119);

    pstAbility->stChannelMemCreateFxn = QV_ALL_Mem_Yolo_Create;
    pstAbility->stChannelMemReleaseFxn = QV_ALL_Mem_Yolo_Release;
    pstAbility->stChannelDetFxnlist = {QV_ALL_Det_Yolo_Create, QV_ALL_Det_Yolo_Process, QV_ALL_Det_Yolo_Del};
    pstAbility->stChannelDfxFxnlist = {QV_ALL_Dfx_Create, QV_ALL_Dfx_Del};
    pstAbility->stChannelQaFxnlist = {QV_ALL_Qa_Create, QV_ALL_Qa_Process, QV_ALL_Qa_Del};
    pstAbility->stChannelMotFxnlist = {QV_ALL_Mot_Create, QV_ALL_Mot_Process, QV_ALL_Mot_GetThresh,
                                       QV_ALL_Mot_Del};
    pstAbility->stChannelRecFxnlist = {QV_ALL_Rec_Create, QV_ALL_Rec_Process, QV_ALL_Rec_Del};
    return 0;
}

uint32_t QV_ALL_DetChangeAlgParam(QV_IPC_HANDLE *pstChn)
{
    (void)pstChn;
    return 0;
}

namespace
{

const uint32_t ALL_QUOTA_MAX = 10; // per kind, from 40 tracks on
const int32_t ALL_QUOTA_TRACKS = 40;

uint32_t list_num(uint32_t uiNum)
{
    return uiNum > QV_DET_MAX_OBJ ? QV_DET_MAX_OBJ : uiNum;
}

// Stable insertion sort of the indices 0..num-1 of items; no allocation.
template <typename T>
void sort_order(const T *pItems, uint32_t num, uint8_t *pOrder, int32_t (*pfnCmp)(const T *, const T *))
{
    for (uint32_t i = 0; i < num; ++i)
        pOrder[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 1; i < num; ++i) {
        const uint8_t key = pOrder[i];
        uint32_t j = i;
        while (j > 0 && pfnCmp(&pItems[pOrder[j - 1]], &pItems[key]) > 0) {
            pOrder[j] = pOrder[j - 1];
            --j;
        }
        pOrder[j] = key;
    }
}

bool is_vehicle(uint32_t uiClass)
{
    return uiClass >= QV_DET_CLASS_MOTOR_1 && uiClass <= QV_DET_CLASS_MOTOR_5;
}

bool is_person(uint32_t uiClass)
{
    return uiClass == QV_DET_CLASS_RIDER || uiClass == QV_DET_CLASS_PERSON;
}

bool is_tricycle(uint32_t uiClass)
{
    return uiClass >= QV_DET_CLASS_TRICYCLE && uiClass <= QV_DET_CLASS_NONMOTOR_8;
}

int32_t match_rank(const ST_DET_PED_FACE_TRIPLE *pstEntry)
{
    if (pstEntry->u32FaceValid != 1)
        return 2;
    return pstEntry->u32BodySynth == 1 ? 1 : 0;
}

// Target records of one frame filled in turn, at most 40.
struct ST_ALL_CONV {
    ST_DL_DET_RES_BOX *pastOut;
    uint32_t uiNum;

    bool full() const
    {
        return uiNum >= QV_JFR_MAX_DET_BOX;
    }
    void put_box(const ST_DET_OBJ &stObj)
    {
        QV_IPC_ConvDet2IpcBox(&pastOut[uiNum++].stMain, &stObj);
    }
    void put_person(const ST_DET_PED_FACE_TRIPLE &stEntry)
    {
        ST_DL_DET_RES_BOX &rec = pastOut[uiNum++];
        QV_IPC_ConvDet2IpcBox(&rec.stMain, &stEntry.stBody);
        rec.bSynth = stEntry.u32BodySynth;
        QV_IPC_ConvDet2IpcBox(&rec.stHead, &stEntry.stHead);
        rec.bHeadValid = stEntry.u32HeadValid;
        QV_IPC_ConvDet2IpcBox(&rec.stFace, &stEntry.stFace);
        rec.bFaceValid = stEntry.u32FaceValid;
    }
};

} // namespace

int32_t QV_ALL_ResultComparator(const ST_DET_OBJ *a, const ST_DET_OBJ *b)
{
    if (a->score > b->score)
        return -1;
    if (a->score < b->score)
        return 1;
    return 0;
}

int32_t QV_ALL_MatchResultComparator(const ST_DET_PED_FACE_TRIPLE *a, const ST_DET_PED_FACE_TRIPLE *b)
{
    const int32_t ra = match_rank(a);
    const int32_t rb = match_rank(b);
    if (ra < rb)
        return -1;
    if (ra > rb)
        return 1;
    return 0;
}

void QV_ALL_Det_Yolo_ResultConv_new(const QV_IPC_HANDLE *pstChn, const ST_DET_VHD_RESULT *pstRaw,
                                    ST_DL_DET_RES_BOX *pastOut, const ST_DET_PED_FACE_LIST *pstMatch,
                                    uint32_t *puiNum)
{
    const int32_t limit = pstChn->iMotMaxTrackNum;
    const uint32_t quota =
        limit >= ALL_QUOTA_TRACKS ? ALL_QUOTA_MAX : (limit > 0 ? static_cast<uint32_t>(limit / 4) : 0);
    const ST_DET_OBJ *car = pstRaw->stCarResult.astObj;
    const ST_DET_OBJ *nmv = pstRaw->stNmvResult.astObj;
    const ST_DET_PED_FACE_TRIPLE *ped = pstMatch->astTriple;
    const uint32_t carNum = list_num(pstRaw->stCarResult.u32ObjNum);
    const uint32_t nmvNum = list_num(pstRaw->stNmvResult.u32ObjNum);
    const uint32_t pedNum = list_num(pstMatch->u32Num);
    uint8_t carOrder[QV_DET_MAX_OBJ];
    uint8_t nmvOrder[QV_DET_MAX_OBJ];
    uint8_t pedOrder[QV_DET_MAX_OBJ];
    sort_order(car, carNum, carOrder, QV_ALL_ResultComparator);
    sort_order(nmv, nmvNum, nmvOrder, QV_ALL_ResultComparator);
    sort_order(ped, pedNum, pedOrder, QV_ALL_MatchResultComparator);

    ST_ALL_CONV conv = {pastOut, 0};
    // Quota pass; each cursor ends after the entries it looked at.
    uint32_t carPos = 0;
    for (; carPos < carNum && carPos < quota && !conv.full(); ++carPos) {
        if (is_vehicle(car[carOrder[carPos]].uiClass))
            conv.put_box(car[carOrder[carPos]]);
    }
    uint32_t pedPos = 0;
    for (; pedPos < pedNum && pedPos < quota && !conv.full(); ++pedPos) {
        if (is_person(ped[pedOrder[pedPos]].stBody.uiClass))
            conv.put_person(ped[pedOrder[pedPos]]);
    }
    uint32_t nmvPos = 0;
    for (; nmvPos < nmvNum && nmvPos < quota && !conv.full(); ++nmvPos) {
        if (nmv[nmvOrder[nmvPos]].uiClass == QV_DET_CLASS_NONMOTOR)
            conv.put_box(nmv[nmvOrder[nmvPos]]);
    }

    // Fill pass: persons and non-motor vehicles in turn, then the other
    // vehicles, then tricycles from the start of the non-motor list.
    while (!conv.full() && (pedPos < pedNum || nmvPos < nmvNum)) {
        while (pedPos < pedNum && !is_person(ped[pedOrder[pedPos]].stBody.uiClass))
            ++pedPos;
        if (pedPos < pedNum)
            conv.put_person(ped[pedOrder[pedPos++]]);
        if (conv.full())
            break;
        while (nmvPos < nmvNum && nmv[nmvOrder[nmvPos]].uiClass != QV_DET_CLASS_NONMOTOR)
            ++nmvPos;
        if (nmvPos < nmvNum)
            conv.put_box(nmv[nmvOrder[nmvPos++]]);
    }
    for (; carPos < carNum && !conv.full(); ++carPos) {
        if (is_vehicle(car[carOrder[carPos]].uiClass))
            conv.put_box(car[carOrder[carPos]]);
    }
    for (uint32_t i = 0; i < nmvNum && !conv.full(); ++i) {
        if (is_tricycle(nmv[nmvOrder[i]].uiClass))
            conv.put_box(nmv[nmvOrder[i]]);
    }
    *puiNum = conv.uiNum;
}
