// ALL: every target kind in video (channel type 0): persons with their heads
// and faces, vehicles and non-motor vehicles; detection in the caller's
// thread, quality, tracking and recognition on their own threads.
#include "qv_all_alg.h"

#include <unistd.h>

#include <cmath>
#include <cstddef>

#include "guardc.h"
#include "qv_dfx.h"
#include "qv_ipc_global.h"
#include "qv_ipc_phf.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_mdl_current.h"

namespace
{

const uint32_t ALL_OMNI_MODEL = 2; // ModelType of the omni lens

int32_t idx_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->uiChnIndex);
}

// Keeps the low 32 bits of the microsecond clock. The value wraps about every 71.6 minutes, so a
// single stamp means nothing by itself and two stamps must not be compared with < or >; take their
// difference with ms_of.
uint32_t low_us()
{
    return static_cast<uint32_t>(elapsedus());
}

// The subtraction is unsigned, so it stays right across one wrap of low_us: from 4294967000 to 704
// gives 296 + 704 = 1000 us, printed as 1.0 ms. The earlier stamp must come first, since swapped
// arguments give a huge time and not a negative one.
double ms_of(uint32_t fromUs, uint32_t toUs)
{
    return static_cast<double>(toUs - fromUs) / 1000.0;
}

// The omni lens outside traditional mode.
bool is_omni(const QV_IPC_HANDLE *pstChn)
{
    return pstChn->ModelType == ALL_OMNI_MODEL && QV_IPC_IsTraditionalMode() == 0;
}

} // namespace

// Describes this kind to the common channel code: buffer and ring sizes, heap sizes and the
// functions of each stage. Nothing is allocated here. pstParam takes part in the argument check
// and has no influence on the values.
uint32_t QV_ALL_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    // plate reading, vehicle type, tracking and video fusion
    pstAbility->enableFlag = 0x703;
    pstAbility->iDetWidth = 960;
    pstAbility->iDetHeight = 512;
    pstAbility->uiDetCycle = 3;
    // This limit also steers the mix of detections. A channel running with 30 tracks gets a quota
    // of 30 / 4 = 7 entries per kind in QV_ALL_Det_Yolo_ResultConv_new, while 40 or more would
    // give 10.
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
    // The stage lists are filled by position, so the order of the functions must follow the fields
    // of each list. The tracking list has one function more than the others, with
    // QV_ALL_Mot_GetThresh standing before the delete function.
    pstAbility->stChannelDetFxnlist = {QV_ALL_Det_Yolo_Create, QV_ALL_Det_Yolo_Process, QV_ALL_Det_Yolo_Del};
    pstAbility->stChannelDfxFxnlist = {QV_ALL_Dfx_Create, QV_ALL_Dfx_Del};
    pstAbility->stChannelQaFxnlist = {QV_ALL_Qa_Create, QV_ALL_Qa_Process, QV_ALL_Qa_Del};
    pstAbility->stChannelMotFxnlist = {QV_ALL_Mot_Create, QV_ALL_Mot_Process, QV_ALL_Mot_GetThresh,
                                       QV_ALL_Mot_Del};
    pstAbility->stChannelRecFxnlist = {QV_ALL_Rec_Create, QV_ALL_Rec_Process, QV_ALL_Rec_Del};
    return 0;
}

// Accepts a parameter change without acting on it: the channel stays as it was and the caller gets
// the success code.
uint32_t QV_ALL_DetChangeAlgParam(QV_IPC_HANDLE *pstChn)
{
    (void)pstChn;
    return 0;
}

namespace
{

const uint32_t ALL_QUOTA_MAX = 10; // per kind, from 40 tracks on
const int32_t ALL_QUOTA_TRACKS = 40;

// The order arrays in QV_ALL_Det_Yolo_ResultConv_new have QV_DET_MAX_OBJ places. Clamping the
// count of each list here keeps sort_order from reading past the list or writing past those
// arrays.
uint32_t list_num(uint32_t uiNum)
{
    return uiNum > QV_DET_MAX_OBJ ? QV_DET_MAX_OBJ : uiNum;
}

// Stable insertion sort of the indices 0..num-1 of items; no allocation.
template <typename T>
void sort_order(const T *pItems, uint32_t num, uint8_t *pOrder, int32_t (*pfnCmp)(const T *, const T *))
{
    // The items stay where they are and only their indices are moved. An index is held in a
    // uint8_t, so num must not exceed 256 or indices would repeat.
    for (uint32_t i = 0; i < num; ++i)
        pOrder[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 1; i < num; ++i) {
        const uint8_t key = pOrder[i];
        uint32_t j = i;
        // The strict > stops at an equal item, which keeps equal items in their input order.
        // Scores 0.5, 0.9, 0.9 under QV_ALL_ResultComparator end as order 1, 2, 0: index 1 passes
        // index 0, then index 2 passes index 0 and stops behind index 1.
        while (j > 0 && pfnCmp(&pItems[pOrder[j - 1]], &pItems[key]) > 0) {
            pOrder[j] = pOrder[j - 1];
            --j;
        }
        pOrder[j] = key;
    }
}

// A range test, so the motor classes must keep consecutive values with nothing foreign between
// them. It decides which detections are reported as vehicles and, through snap_now, which tracks
// the key-frame merge treats as vehicles.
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

// Sort key of a person, lower first: 0 for a face with a detected body, 1 for a face whose body is
// marked synthetic, 2 for no face. Persons with a face therefore reach the limited output before
// those without.
int32_t match_rank(const ST_DET_PED_FACE_TRIPLE *pstEntry)
{
    if (pstEntry->u32FaceValid != 1)
        return 2;
    return pstEntry->u32BodySynth == 1 ? 1 : 0;
}

// Target records of one frame filled in turn, at most 40.
struct ST_ALL_CONV {
    // The array belongs to the caller and needs room for QV_JFR_MAX_DET_BOX records. uiNum is both
    // the next free place and the final count.
    ST_DL_DET_RES_BOX *pastOut;
    uint32_t uiNum;

    // The put functions write without a bounds check, so every caller has to ask this before each
    // record and not just once per round.
    bool full() const
    {
        return uiNum >= QV_JFR_MAX_DET_BOX;
    }
    // Writes the main box alone. The head, face and synthetic fields keep what the record held
    // before, which is why QV_ALL_Det_Yolo_Process zeroes the array for each frame; old contents
    // would turn up as a head or face of a vehicle.
    void put_box(const ST_DET_OBJ &stObj)
    {
        QV_IPC_ConvDet2IpcBox(&pastOut[uiNum++].stMain, &stObj);
    }
    // Copies the body, head and face boxes whether or not they were found. Readers must look at
    // bHeadValid and bFaceValid before they use the two smaller boxes.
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

// Puts the higher score first. Equal scores give 0, and so does a score that is not a number,
// because both comparisons are then false; sort_order leaves such neighbours in input order.
int32_t QV_ALL_ResultComparator(const ST_DET_OBJ *a, const ST_DET_OBJ *b)
{
    if (a->score > b->score)
        return -1;
    if (a->score < b->score)
        return 1;
    return 0;
}

// Compares the ranks of match_rank and not the scores, so persons of equal rank stay in the order
// in which the matcher listed them.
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

// Merges vehicles, persons and non-motor vehicles into one list of at most 40 records. A quota
// pass first gives each kind a share, so that a crowd of one kind can't crowd out the rest; a fill
// pass then hands out the remaining places. Persons come from the matched list, the other two
// kinds from the raw detector result.
void QV_ALL_Det_Yolo_ResultConv_new(const QV_IPC_HANDLE *pstChn, const ST_DET_VHD_RESULT *pstRaw,
                                    ST_DL_DET_RES_BOX *pastOut, const ST_DET_PED_FACE_LIST *pstMatch,
                                    uint32_t *puiNum)
{
    const int32_t limit = pstChn->iMotMaxTrackNum;
    // A limit of 40 or more gives 10, 30 gives 7 and 20 gives 5. A limit below 4, or a negative
    // one, gives 0: the quota pass then adds nothing and the fill pass does all the work, with
    // vehicles behind persons and non-motor vehicles.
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
    // Sorting goes through index arrays because the lists are const. From here on, every access
    // has to go through the order array, or the best entries would lose their precedence.
    sort_order(car, carNum, carOrder, QV_ALL_ResultComparator);
    sort_order(nmv, nmvNum, nmvOrder, QV_ALL_ResultComparator);
    sort_order(ped, pedNum, pedOrder, QV_ALL_MatchResultComparator);

    ST_ALL_CONV conv = {pastOut, 0};
    // Quota pass; each cursor ends after the entries it looked at.
    uint32_t carPos = 0;
    // The quota counts entries looked at, not records written, so an entry of another class uses
    // up a place. With 12 vehicles and a quota of 7, positions 0 to 6 are handled here and carPos
    // stays at 7, where the vehicle loop of the fill pass resumes without repeating any.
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
    // Tricycles in this list are stepped over here and again in the fill loop. They come back in
    // the last loop, which ignores nmvPos for that reason.
    for (; nmvPos < nmvNum && nmvPos < quota && !conv.full(); ++nmvPos) {
        if (nmv[nmvOrder[nmvPos]].uiClass == QV_DET_CLASS_NONMOTOR)
            conv.put_box(nmv[nmvOrder[nmvPos]]);
    }

    // Fill pass: persons and non-motor vehicles in turn, then the other
    // vehicles, then tricycles from the start of the non-motor list.
    while (!conv.full() && (pedPos < pedNum || nmvPos < nmvNum)) {
        // Moves past other classes first, so that each round really adds a person if one is left.
        // Example with a limit of 40, no vehicles, 30 persons and 30 non-motor vehicles: the quota
        // pass takes 10 of each, then the rounds alternate for the last 20 places, ending at 20
        // and 20.
        while (pedPos < pedNum && !is_person(ped[pedOrder[pedPos]].stBody.uiClass))
            ++pedPos;
        if (pedPos < pedNum)
            conv.put_person(ped[pedOrder[pedPos++]]);
        // The person just added may have taken the last place. Without this second test put_box
        // would write behind the array.
        if (conv.full())
            break;
        while (nmvPos < nmvNum && nmv[nmvOrder[nmvPos]].uiClass != QV_DET_CLASS_NONMOTOR)
            ++nmvPos;
        if (nmvPos < nmvNum)
            conv.put_box(nmv[nmvOrder[nmvPos++]]);
    }
    // Vehicles beyond the quota get what persons and non-motor vehicles left over. When those two
    // kinds have filled the list, this loop does not run at all.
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

// ---- memory, diagnostics, detection and quality stages ----

namespace
{

const uint32_t ALL_QA_MASK = QV_QA_MASK_FACE_KPS | QV_QA_MASK_FACE_TYRE | QV_QA_MASK_IS_PED;
const uint32_t ALL_QA_BATCH = 5;
const uint32_t ALL_QA_NODES = 8;
const float ALL_PAIR_THRESH = 0.45f;
const float ALL_FACE_THRESH = 0.5f;

// Declared ahead of its body because the send configuration below stores its address.
void fill_short(QV_IPC_HANDLE *, ST_DET2MOT *pstNode, const ST_DET_BUFFER *pstBuf);

const ST_IPC_MEM_WORDS kAllWords = {"Mem_PV", "Mem_PV", "QV_ALL_Mem_Yolo_Release", "Dfx_PV"};
// Both rings full give the same code.
const ST_IPC_DET_SEND_CFG kAllSend = {
    "Det_PV", "Det_PV", QV_IPC_ERR_RING_FULL, QV_IPC_ERR_RING_FULL, QV_DFX_ERR_NO_ENTRY, 0, fill_short};

// The context is kept in the channel under the common handle type and cast back here. A null
// handle stays null, so callers can test the result.
ST_ALL_DET_CTX *det_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_ALL_DET_CTX *>(pstChn->pDetHandle);
}

// The second full-size image goes with the frame to the Mot and Rec threads.
void fill_short(QV_IPC_HANDLE *, ST_DET2MOT *pstNode, const ST_DET_BUFFER *pstBuf)
{
    // Copies the image description with its data pointer, not the pixels. The image memory must
    // therefore stay valid until the tracking and recognition threads are done with the frame.
    const int err = memcpy_s(&pstNode->DL_Src_Short, sizeof pstNode->DL_Src_Short,
                             &pstBuf->stFrame.DL_Src_Short, sizeof pstBuf->stFrame.DL_Src_Short);
    if (err != 0)
        QV_LOGE("memcpy_s DL_Src_Short failed %d\n", err);
}

// The detector of both lens kinds; they differ only in their failure line.
uint32_t det_create(ST_ALL_DET_CTX *pstDet, const char *pcModePath, int32_t iDetW, int32_t iDetH, bool bOmni)
{
    ST_DET_VHD_PARAM param;
    int err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stDetParam error %d", err);
    param.u32Width = static_cast<uint32_t>(iDetW);
    param.u32Height = static_cast<uint32_t>(iDetH);
    // Matches the single image that QV_ALL_DetSingleProc hands to the detector per call; the two
    // numbers have to change together.
    param.u32BatchSize = 1;
    param.u32Priority = QV_DET_VHD_PRIORITY;
    param.u32Mode = QV_DET_MODE_ALL_TINY;
    param.pMdlHandle = QV_Get_MdlHandle();
    // Directory and file name are joined without a separator, so the directory must end with one.
    // The quality stage differs: qa_path puts a slash in between.
    err = sprintf_s(param.acModelPath, sizeof param.acModelPath, "%s%s", pcModePath, "nekn.wk");
    if (err < 0)
        QV_LOGE("sprintf_s modelPath fail %d", err);
    // The handle is built in a local variable and stored after success. On failure pPrimary is set
    // to null, which is the mark by which QV_ALL_Det_Yolo_Del knows that there is no detector to
    // destroy.
    QV_DET_VHD_HANDLE *det = nullptr;
    const uint32_t ret = QV_DET_VhdCreate(&det, &param);
    if (ret != 0) {
        if (bOmni)
            QV_LOGE("QV_DET_VhdCreate Tiny All error: 0x%x", ret);
        else
            QV_LOGE("QV_DET_VhdCreate error: 0x%x", ret);
        pstDet->stHead.pPrimary = nullptr;
        return ret;
    }
    pstDet->stHead.pPrimary = det;
    return 0;
}

// The output must have QV_QA_PATH_LEN bytes, since that length is assumed and not passed in.
// pcField serves the log line alone.
void qa_path(char *pcOut, const char *pcDir, const char *pcFile, const char *pcField)
{
    const int ret = sprintf_s(pcOut, QV_QA_PATH_LEN, "%s/%s", pcDir, pcFile);
    if (ret < 0)
        QV_LOGE("all mot qa create sprintf_s %s. 0x%x.", pcField, static_cast<uint32_t>(ret));
}

} // namespace

uint32_t QV_ALL_Mem_Yolo_Create(QV_IPC_HANDLE *pstChn)
{
    return QV_IPC_MemCreate(pstChn, &kAllWords, QV_IPC_RING_MOT2REC | QV_IPC_RING_DET2QA);
}

uint32_t QV_ALL_Mem_Yolo_Release(QV_IPC_HANDLE *pstChn)
{
    return QV_IPC_MemRelease(pstChn, &kAllWords);
}

uint32_t QV_ALL_Dfx_Create(QV_IPC_HANDLE *pstChn)
{
    return QV_IPC_DfxCreate(pstChn, &kAllWords, QV_IPC_DFX_FRAME_CNT);
}

uint32_t QV_ALL_Dfx_Del(QV_IPC_HANDLE *pstChn)
{
    return QV_IPC_DfxDelete(pstChn, &kAllWords);
}

uint32_t QV_ALL_DetNormalCreate(ST_ALL_DET_CTX *pstDet, const char *pcModePath, int32_t iDetW, int32_t iDetH)
{
    return det_create(pstDet, pcModePath, iDetW, iDetH, false);
}

uint32_t QV_ALL_DetOmniCreate(ST_ALL_DET_CTX *pstDet, const char *pcModePath, int32_t iDetW, int32_t iDetH)
{
    return det_create(pstDet, pcModePath, iDetW, iDetH, true);
}

// Builds the detection context and its detector with the input size held in the channel. A failure
// after the allocation is fully undone here, so the caller finds either a working pDetHandle or a
// null one.
uint32_t QV_ALL_Det_Yolo_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    ST_ALL_DET_CTX *ctx =
        static_cast<ST_ALL_DET_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_ALL_DET_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("MergeDET_PV C:%d, malloc QV_DET_HANDLE err", C);
        return QV_ERR_ALLOC;
    }
    const int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pDet error %d", err);
    ctx->uiDetCounter = 0;
    ctx->iServiceFd = pstChn->iServiceFd;
    // The context is attached before the detector is built because the failure path calls
    // QV_ALL_Det_Yolo_Del, which finds it through the channel.
    pstChn->pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(ctx);

    uint32_t ret = 0;
    if (is_omni(pstChn)) {
        ret = QV_ALL_DetOmniCreate(ctx, pcModePath, pstChn->iDetWidth, pstChn->iDetHeight);
        if (ret != 0)
            QV_LOGE("QV_ALL_DetOmniCreate error: 0x%x", ret);
    } else {
        ret = QV_ALL_DetNormalCreate(ctx, pcModePath, pstChn->iDetWidth, pstChn->iDetHeight);
        if (ret != 0)
            QV_LOGE("QV_ALL_DetNormalCreate error: 0x%x", ret);
    }
    if (ret != 0) {
        QV_ALL_Det_Yolo_Del(pstChn);
        pstChn->pDetHandle = nullptr;
    }
    return ret;
}

// Also serves as the failure path of the create function, so it copes with a context that has no
// detector. A second call finds pDetHandle null and returns.
void QV_ALL_Det_Yolo_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return;
    }
    QV_LOGD("Rec_PV C:%d,Det_Del", idx_of(pstChn));
    ST_ALL_DET_CTX *ctx = det_of(pstChn);
    if (ctx == nullptr)
        return;
    // The detector goes before the context, because the context holds the only handle to it.
    if (ctx->stHead.pPrimary != nullptr)
        (void)QV_DET_VhdDestory(static_cast<QV_DET_VHD_HANDLE *>(ctx->stHead.pPrimary));
    ctx->stHead.pPrimary = nullptr;
    QV_FREE(ctx);
    pstChn->pDetHandle = nullptr;
}

// Runs the detector on one frame, pairs faces, heads and bodies, and leaves the final list in the
// context, where QV_ALL_DetSendNext picks it up. It tests none of its pointers;
// QV_ALL_Det_Yolo_Process has done so. On a detector error *puiNum is not written.
uint32_t QV_ALL_DetSingleProc(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                              uint32_t *puiNum)
{
    ST_ALL_DET_CTX *ctx = det_of(pstChn);
    ST_DL_IMAGE img;
    // Works on a copy of the image description, so that the frame index can be written into it
    // without changing the caller's buffer.
    int err = memcpy_s(&img, sizeof img, &pstBuf->stFrame.DL_Det, sizeof pstBuf->stFrame.DL_Det);
    if (err != 0)
        QV_LOGE("memcpy_s DL_Det failed %d", err);
    img.uiFrameInfo = uiFrameIndex;

    err = memset_s(&ctx->stRaw, sizeof ctx->stRaw, 0, sizeof ctx->stRaw);
    if (err != 0)
        QV_LOGE("memset_s stDetResult error %d", err);
    const uint32_t ret =
        QV_DET_VhdProcess(static_cast<QV_DET_VHD_HANDLE *>(ctx->stHead.pPrimary), &img, 1, &ctx->stRaw);
    if (ret != 0) {
        QV_LOGE("QV_DET_VhdProcess error 0x%x.", ret);
        return ret;
    }

    // Both the person list and the non-motor list are converted into this one structure, so it is
    // cleared once before the two calls and not between them. Faces are then paired with heads,
    // and after that with bodies; this last step fills stMatch, from which the persons are taken.
    err = memset_s(&ctx->stPedFace, sizeof ctx->stPedFace, 0, sizeof ctx->stPedFace);
    if (err != 0)
        QV_LOGE("memset_s stPedFace error %d", err);
    err = memset_s(&ctx->stMatch, sizeof ctx->stMatch, 0, sizeof ctx->stMatch);
    if (err != 0)
        QV_LOGE("memset_s stMatch error %d", err);
    (void)QV_DET_ConvPedFaceResult(&ctx->stPedFace, &ctx->stRaw.stPedResult);
    (void)QV_DET_ConvPedFaceResult(&ctx->stPedFace, &ctx->stRaw.stNmvResult);
    (void)QV_DET_MatchFaceWithHeadYolo(&ctx->stPedFace, img.iWidth, img.iHeight, 0);
    (void)QV_DET_MatchFaceWithBodyYolo(&ctx->stPedFace, &ctx->stMatch, img.iWidth, img.iHeight,
                                       ALL_PAIR_THRESH, ALL_FACE_THRESH);
    QV_ALL_Det_Yolo_ResultConv_new(pstChn, &ctx->stRaw, ctx->astDetResBoxList, &ctx->stMatch, puiNum);
    return 0;
}

// Sends one frame to the quality ring and the tracking ring, both with the same boxes and the same
// diagnostics entry. The order is entry, check of the tracking ring, quality node, tracking node;
// each step that fails ends the frame with its own code.
uint32_t QV_ALL_DetSendNext(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiBoxNum)
{
    ST_DFX_FRAME *frame = QV_IPC_DetAllocDfxFrame(pstChn, pstBuf, uiFrameIndex, &kAllSend);
    if (frame == nullptr)
        return kAllSend.uiDfxFullCode;
    // Nothing goes out unless both nodes can: a frame refused after its
    // quality node was sent would share its index with the next frame.
    uint32_t ret = QV_IPC_DetCheckMotFree(pstChn, uiFrameIndex, frame, &kAllSend);
    if (ret != 0)
        return ret;
    const ST_DL_DET_RES_BOX *boxes = det_of(pstChn)->astDetResBoxList;
    ret = QV_IPC_DetSendQa(pstChn, pstBuf, bDet, uiFrameIndex, uiBoxNum, boxes, frame, &kAllSend);
    // The tracking node will not follow, so nothing later would close this frame's diagnostics
    // entry. It is given back here.
    if (ret != 0) {
        (void)QV_DFX_FreeFrame(pstChn->pDfxHandle, frame);
        return ret;
    }
    return QV_IPC_DetSendNext(pstChn, pstBuf, bDet, uiFrameIndex, uiBoxNum, boxes, frame, &kAllSend);
}

// Runs in the caller's thread. Frames without detection go on to the next stage as well, with bDet
// 0 and no boxes. The frame buffer is released here on success; a call that returns an error
// leaves it unreleased.
uint32_t QV_ALL_Det_Yolo_Process(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex)
{
    if (pstChn == nullptr || pstBuf == nullptr || det_of(pstChn) == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(uiFrameIndex);
    ST_ALL_DET_CTX *ctx = det_of(pstChn);
    QV_DFX_ProcEnter(pstChn->pDfxHandle, QV_DFX_DET);
    const uint32_t startUs = low_us();
    // Needed on every frame. The list must not carry boxes over from the last detection, and
    // put_box relies on zeroed head and face fields.
    const int err =
        memset_s(ctx->astDetResBoxList, sizeof ctx->astDetResBoxList, 0, sizeof ctx->astDetResBoxList);
    if (err != 0)
        QV_LOGE("memset_s astDetResBoxList error %d", err);

    // The caller picks the detection frames by handing in the second image.
    uint32_t num = 0;
    const uint32_t bDet = pstBuf->stFrame.DL_Src_Short.pucImageData != nullptr ? 1u : 0u;
    if (bDet != 0) {
        const uint32_t ret = QV_ALL_DetSingleProc(pstChn, pstBuf, uiFrameIndex, &num);
        if (ret != 0) {
            QV_LOGE("QV_ALL_DetSingleProc error");
            return ret;
        }
    }
    const uint32_t detUs = low_us();
    const uint32_t ret = QV_ALL_DetSendNext(pstChn, pstBuf, bDet, uiFrameIndex, num);
    if (ret != 0) {
        QV_LOGE("QV_ALL_DetSendNext is error. 0x%x.", ret);
        return ret;
    }
    // Read before the release, since the buffer may be filled with another frame as soon as it has
    // been given back.
    const uint32_t arrive = pstBuf->uiArriveTime;
    QV_IPC_DetBufRelease(pstBuf);
    QV_DFX_ProcLeave(pstChn->pDfxHandle, QV_DFX_DET);
    QV_LOGD("Det_PV C:%d,F:%d,iFinalDetNum:%d,alltime[%.4f ms] fwdtime[%.4f ms]", C, F,
            static_cast<int32_t>(num), ms_of(startUs, detUs), ms_of(arrive, low_us()));
    return 0;
}

// Builds the quality handle, names its models and leaves the start to QV_IPC_QaStart. The handle
// is zeroed and its done state initialised before that call, so the stage does not begin with
// stray contents.
uint32_t QV_ALL_Qa_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Qa_PV C;%d,Qa_Create", C);
    QV_QA_HANDLE *qa = static_cast<QV_QA_HANDLE *>(QV_MALLOC(static_cast<uint32_t>(sizeof(QV_QA_HANDLE))));
    if (qa == nullptr) {
        QV_LOGE("Qa_PV C:%d,malloc err in QV_JFR_Qa_Create", C);
        return QV_ERR_ALLOC;
    }
    int err = memset_s(qa, sizeof *qa, 0, sizeof *qa);
    if (err != 0)
        QV_LOGE("memset_s pQa error %d", err);
    QV_IPC_QaDoneInit(qa);

    ST_QA_CREATE_PARAM param;
    err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stQaParam error %d", err);
    param.usrMask = ALL_QA_MASK;
    param.u32FaceBatchSize = ALL_QA_BATCH;
    param.u32PedBatchSize = ALL_QA_BATCH;
    param.nodeLen = ALL_QA_NODES;
    param.pMdlHandle = QV_Get_MdlHandle();
    // The person key-point model is named but not opened: its mask bit is off.
    qa_path(param.faceKpsModel, pcModePath, "ga.wk", "faceKpsModel");
    qa_path(param.pedKpsModel, pcModePath, "qk.wk", "pedKpsModel");
    qa_path(param.isFaceModel, pcModePath, "gt.wk", "isFaceModel");
    qa_path(param.isPedModel, pcModePath, "jq.wk", "isPedModel");

    const uint32_t ret = QV_IPC_QaStart(pstChn, qa, &param, "Qa_PV", "Dfx_PV");
    if (ret != 0)
        return ret;
    QV_LOGI("Qa_PV C:%d, QV_ALL_Qa_Create success.", C);
    return 0;
}

// Body of the quality thread. It stays in QV_IPC_RingConsume, which hands each node to the lambda
// below, and ends when that call returns.
void *QV_ALL_Qa_Process(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr || pstChn->pQaHandle == nullptr)
        return nullptr;
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    const int32_t C = idx_of(pstChn);
    QV_IPC_StageThreadName("PV_Qa_C_", pstChn->uiChnIndex);
    // The thread's own node copy and quality input.
    ST_DET2QA copy;
    ST_QA_INPUT input;
    // Captures the locals by reference. That holds because they live on this thread's stack for
    // the whole of the QV_IPC_RingConsume call; the lambda must not be kept beyond it.
    auto work = [&](const ST_DET2QA *node) -> uint32_t {
        const uint32_t startUs = low_us();
        const uint32_t ret = QV_IPC_QaSubmitNode(pstChn, qa, node, &input, 0);
        if (ret != 0) {
            QV_LOGE("Qa_PV C:%d,F:%d,QV_QA_Process Err %d", C, static_cast<int32_t>(node->uiFrameIndex),
                    static_cast<int32_t>(ret));
            return ret;
        }
        const uint32_t endUs = low_us();
        // The three times have different starts: alltime runs from the arrival of the frame,
        // passtime from the sending of the node to the start of work, which is the wait in the
        // ring, and qa covers the submit call itself.
        QV_LOGD("Qa_PV C:%d,F:%d,alltime[%.4f ms] passtime[%.4f ms] qa[%.4f ms]", C,
                static_cast<int32_t>(node->uiFrameIndex), ms_of(node->uiArriveTime, endUs),
                ms_of(node->uiSendTime, startUs), ms_of(startUs, endUs));
        return 0;
    };
    QV_IPC_RingConsume(pstChn, &qa->stThread, QV_DFX_QA, &copy, work);
    return nullptr;
}

void QV_ALL_Qa_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return;
    }
    const int32_t C = idx_of(pstChn);
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    if (qa == nullptr) {
        QV_LOGE("Rec_PV C:%d,Qa_Del. pQa is null error", C);
        return;
    }
    QV_LOGD("Qa_PV C:%d,Qa_Del", C);
    // The thread works on qa, so it has to be stopped before QV_IPC_QaFree. The lock and condition
    // are those of the detection-to-quality ring, on which the thread waits for nodes.
    QV_IPC_StageThreadStop(&qa->stThread, &pstChn->stDet2QaLock, &pstChn->stDet2QaCond);
    QV_IPC_QaFree(pstChn, qa, "Dfx_PV");
}

// ---- tracking stage ----

namespace
{

// Default threshold words. Places 0, 1, 7 and 14 are zero here because they hold integers, given
// in the next table.
const float kAllThresh[QV_MOT_THRESH_WORDS] = {0,    0,    0.3f,  0.4f, 0.4f, 0.25f, 0.4f,  0,   0.7f,
                                               0.4f, 0.6f, 0.65f, 0.5f, 0.4f, 0,     0.82f, 0.8f};
// Pairs of word index and integer value. {7, 2} puts the integer 2 into word 7; the indices are
// just the places left zero in the float table, so both tables must be changed together.
const int32_t kAllThreshInt[][2] = {{0, 20}, {1, 10}, {7, 2}, {14, 3}};
const uint32_t ALL_KF_MODE = 1;
// Index of the threshold word that this kind uses twice: as a float for the key-frame context and,
// through uUserWord.iVal, in each tracker call. The default table gives it 0.8.
const uint32_t ALL_USER_WORD = 16;
const int32_t ALL_TYPE_NONMOTOR = 2; // tracker type word of non-motor targets

// Tracker argument sets of the two lens kinds.
const ST_IPC_MOT_ARG_SET kOmniSet = {QV_IPC_MOT_POW(2) | QV_IPC_MOT_POW(5) | QV_IPC_MOT_POW(6),
                                     -1,
                                     {0.58f, 0.92f, 0.8f},
                                     1,
                                     {100, 4, 6, 0, 0, 4, 0},
                                     {2.0f, 1.5f, 1.0f, 1.0f, 1.0f, 1.8f, 0.0f}};
// Differs from the omni set in the third integer, 10 against 6, and in the second, fifth and sixth
// number of the last row: 3.0, 0.5, 0.5 against 1.5, 1.0, 1.8. A change meant for both lenses has
// to be made in both sets.
const ST_IPC_MOT_ARG_SET kNormalSet = {QV_IPC_MOT_POW(2) | QV_IPC_MOT_POW(5) | QV_IPC_MOT_POW(6),
                                       -1,
                                       {0.58f, 0.92f, 0.8f},
                                       1,
                                       {100, 4, 10, 0, 0, 4, 0},
                                       {2.0f, 3.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f}};

ST_ALL_MOT_CTX *mot_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_ALL_MOT_CTX *>(pstChn->pMotHandle);
}

// The tracker arguments of the lens: the omni set or the normal one; a track
// limit above 50 is logged and clamped.
void fill_args(const QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *t, ST_MOT_IN_ARGS *a)
{
    QV_IPC_MotFillArgs(pstChn, t, is_omni(pstChn) ? &kOmniSet : &kNormalSet, a);
    // Comes after QV_IPC_MotFillArgs so that the clamped limit is the one that stands. The
    // channel's own iMotMaxTrackNum keeps its larger value.
    if (pstChn->iMotMaxTrackNum > QV_IPC_MOT_MAX_TGT) {
        QV_LOGE("NUM ERROR!! Mot_MAX_TGT_NUM:%d, INPUT_NUM: %d", QV_IPC_MOT_MAX_TGT, pstChn->iMotMaxTrackNum);
        a->iMaxTrackTgtNum = QV_IPC_MOT_MAX_TGT;
    }
}

const ST_IPC_MOT_WORDS kAllMotWords = {"KeyFrame_PV", 1, "Mot_PV", "IQV_MOT_Create"};

// Class test handed to QV_IPC_MotMergeKeyFrames. The channel argument is unused, which is why
// QV_ALL_MotConvResult can pass null for it.
bool snap_now(const QV_IPC_HANDLE *, uint32_t uiClass)
{
    return is_vehicle(uiClass);
}

// Two overloads, so that fill_record can convert tracker rectangles and detector boxes alike into
// corners.
ST_JFR_CORNERS corners_of(const ST_IVS_RECT &r)
{
    return QV_IPC_MotCorners(r);
}

ST_JFR_CORNERS corners_of(const ST_IPC_BOX &b)
{
    return QV_IPC_BoxCorners(b);
}

// The tracker input record of the target's detection in this frame, or null
// when the target was not detected or its index lies outside the input.
const ST_DL_DET_RES_BOX *det_record(const ST_MOT_INPUT &in, const ST_JFR_TRACK &r)
{
    const uint32_t num = in.uiDetNum < QV_MOT_MAX_TGT ? in.uiDetNum : QV_MOT_MAX_TGT;
    // iDetIndex is unsigned. A tracker index of -1 has become 4294967295 by now and fails the
    // range test along with any other index outside the input.
    if (r.bDetRect != 1 || r.iDetIndex >= num)
        return nullptr;
    return &in.astDetResBox[r.iDetIndex];
}

// Turns one tracker target into a track record. The record must arrive zeroed: the rider box, the
// face box and the links are written under conditions, and zero is what tells the later stage that
// they are absent.
void fill_record(const ST_MOT_INPUT &in, const ST_MOT_TARGET &t, int32_t iW, int32_t iH, ST_JFR_TRACK *r)
{
    r->enTrackType = static_cast<uint32_t>(t.enDetailClass);
    r->iClassSub = static_cast<uint32_t>(t.enLastDetClass);
    // The body box: a person tracked by its face has the head as main box.
    r->stTrackRect = corners_of(t.stBodyRect);
    if (t.enDetailClass == static_cast<int32_t>(QV_DET_CLASS_NONMOTOR))
        r->stRiderRect = corners_of(t.stRiderRect);
    r->iTrackID = static_cast<uint32_t>(t.iTrackID);
    r->bStatic = QV_JFR_Static(&t, iW, iH);
    // This flag and the index below must be set before det_record is called, because it reads them
    // from the record and not from the target.
    r->bDetRect = t.bMatched != 0 ? 1u : 0u;
    r->iDetIndex = static_cast<uint32_t>(t.iInputIdx);
    r->iHaveFace = static_cast<uint32_t>(t.iHaveFace);
    r->bFaceCheck = static_cast<uint32_t>(t.bFaceCheck);
    const ST_DL_DET_RES_BOX *det = det_record(in, *r);
    // The face box comes from this frame's detection, not from the tracker. A target that is
    // merely carried on without a detection can have iHaveFace set and still get no bHasFace.
    if (det != nullptr && det->bFaceValid == 1 && r->iHaveFace != 0) {
        r->bHasFace = 1;
        r->stFaceRect = corners_of(det->stFace);
    }
    // Tests the tracker's coarse type, unlike the rider box above, which tests the detailed class.
    // The links name the persons tied to a non-motor vehicle.
    if (t.enClass == ALL_TYPE_NONMOTOR) {
        for (uint32_t k = 0; k < QV_JFR_LINK_NUM; ++k)
            r->aiLinkID[k] = t.aiLinkedPersonID[k];
    }
    r->bClassSwitch = static_cast<uint32_t>(t.bPersonClassChanged);
    r->bRiderVote = static_cast<uint32_t>(t.bPersonClassFlag);
    r->iDirection = static_cast<uint32_t>(t.iDirection);
}

// Called back by QV_IPC_MotSend2Rec to fill the outgoing node; pUser is the tracking context that
// mot_work passed in. The tracks are first built in the context's work node and then written into
// the ring node by QV_IPC_MotOrderTracks.
void fill_tracks(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode, const ST_DET2MOT *pstDet, void *pUser)
{
    ST_ALL_MOT_CTX *ctx = static_cast<ST_ALL_MOT_CTX *>(pUser);
    QV_ALL_MotConvResult(ctx, pstChn->pstKeyFrameCtx, pstChn->iMotWidth, pstChn->iMotHeight);
    QV_IPC_MotOrderTracks(pstNode, ctx->stWorkNode.satTrackingList, ctx->stWorkNode.uiTrackNum);
    int err = memcpy_s(&pstNode->DL_Src_Short, sizeof pstNode->DL_Src_Short, &pstDet->DL_Src_Short,
                       sizeof pstDet->DL_Src_Short);
    if (err != 0)
        QV_LOGE("memcpy_s DL_Src_Short error %d", err);
    pstNode->uiArriveTime = pstDet->uiArriveTime;
    pstNode->uiSendTime = ctx->uiLastCallbackUs;
}

const ST_IPC_MOT_SEND_CFG kAllMotSend = {"MOT_PV", QV_IPC_ERR_MOT_RING_FULL, fill_tracks,
                                         QV_IPC_SendMotCallBack};

// Tracks one Det-to-Mot copy and hands it to the Rec thread.
uint32_t mot_work(QV_IPC_HANDLE *pstChn, ST_ALL_MOT_CTX *ctx, const ST_DET2MOT *det)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(det->uiFrameIndex);
    const uint32_t startUs = low_us();
    // The number of nodes still waiting for recognition is taken up front. It later goes into
    // QV_GetGapValue, so the key-frame gap can follow the load of the next stage.
    const uint32_t backlog = QV_IPC_MotRecBacklog(pstChn, det->uiFrameIndex, "MOT_PV");

    (void)QV_KEYFRAME_CtxApplyClear(pstChn->pstKeyFrameCtx);

    // Writes this frame's detections into the context. They are needed beyond the tracker call:
    // the targets refer to them by index, and fill_record looks up the faces there while the node
    // is being sent.
    QV_IPC_MotScaleTargets(pstChn, det, &ctx->stInput, QV_JFR_MAX_DET_BOX);
    uint32_t ret =
        QV_IPC_MotRunTracker(pstChn, det, &ctx->stInput, &ctx->stOutput, 0, ctx->uUserWord.iVal, "MOT_PV");
    if (ret != 0)
        return ret; // the frame's diagnostics entry stays open: it is reported lost
    // Works on the tracker's output, so it comes after the tracker and before the send, where the
    // key-frame marks are merged into the tracks.
    ret = QV_IPC_MotRunKeyFrames(pstChn, det->uiFrameIndex, &ctx->stOutput,
                                 QV_GetGapValue(backlog, &pstChn->uiGapValue), "MOT_PV", 0);
    if (ret != 0)
        return ret;
    const uint32_t motUs = low_us();
    ret = QV_IPC_MotSend2Rec(pstChn, det, &kAllMotSend, ctx);
    if (ret != 0)
        return ret;
    const uint32_t endUs = low_us();
    ctx->uiLastCallbackUs = endUs;
    QV_LOGD("MOT_PV C:%d,F:%d,callbacktime[%.4f ms] alltime[%.4f ms] passtime[%.4f ms] mot[%.4f ms] "
            "iMot2RecNum:%d",
            C, F, ms_of(motUs, endUs), ms_of(det->uiArriveTime, endUs), ms_of(det->uiSendTime, startUs),
            ms_of(startUs, motUs), static_cast<int32_t>(backlog));
    return 0;
}

} // namespace

uint32_t QV_ALL_Mot_GetThresh(ST_MOT_THRESHOLD *pstThresh)
{
    if (pstThresh == nullptr) {
        QV_LOGE("ALL_Mot_GetThresh, Threshold is null error");
        return QV_ERR_NULL_PTR;
    }
    // The count of integer pairs is derived from the table, here 4, so a new row needs no change
    // on this line.
    QV_IPC_MotSetThresh(pstThresh, kAllThresh, kAllThreshInt, sizeof kAllThreshInt / sizeof kAllThreshInt[0]);
    return 0;
}

// Builds the key-frame context, then the tracking context, then starts the stage. Later steps rely
// on earlier ones, and a failure after the first step has to take the key-frame context down
// again.
uint32_t QV_ALL_Mot_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath)
{
    if (pstChn == nullptr || pstThresh == nullptr || pcModePath == nullptr) {
        QV_LOGE("QV_ALL_Mot_Create Input Ptr Null");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Mot_PV C:%d,Mot_Create", C);
    uint32_t ret =
        QV_IPC_KeyFrameCreate(pstChn, ALL_KF_MODE, pstThresh->astWord[ALL_USER_WORD].fVal, &kAllMotWords);
    if (ret != 0)
        return ret;

    ST_ALL_MOT_CTX *ctx =
        static_cast<ST_ALL_MOT_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_ALL_MOT_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Mot_PV C:%d, malloc QV_MOT_HANDLE err", C);
        // The key-frame context already exists at this point; a plain return would leave it
        // behind.
        return QV_IPC_MotUndo(pstChn, QV_ERR_ALLOC);
    }
    const int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pMot error %d", err);
    pstChn->pMotHandle = reinterpret_cast<QV_MOT_HANDLE *>(ctx);
    fill_args(pstChn, pstThresh, &ctx->stInArgs);
    QV_IPC_MotFillSys(&ctx->stSysParam, pcModePath, 1, is_omni(pstChn) ? 1u : 0u, 1);
    // Stored before the stage is started, because mot_work reads it from the context for every
    // frame.
    ctx->uUserWord = pstThresh->astWord[ALL_USER_WORD];
    return QV_IPC_MotStart(pstChn, &ctx->stSysParam, &ctx->stInArgs, &kAllMotWords);
}

// Body of the tracking thread. It tests neither the channel nor the context, so both must exist
// for as long as the thread runs. The node copy lies in the context and not on the stack.
void *QV_ALL_Mot_Process(QV_IPC_HANDLE *pstChn)
{
    QV_IPC_StageThreadName("PV_MOT_C_", pstChn->uiChnIndex);
    ST_ALL_MOT_CTX *ctx = mot_of(pstChn);
    QV_IPC_RingConsume(pstChn, &ctx->stMot.stThread, QV_DFX_MOT, &ctx->stDet2Mot,
                       [&](const ST_DET2MOT *det) { return mot_work(pstChn, ctx, det); });
    return nullptr;
}

void QV_ALL_Mot_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("QV_ALL_Mot_Del Input Ptr Null");
        return;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Mot_PV C:%d,Mot_Del", C);
    ST_ALL_MOT_CTX *ctx = mot_of(pstChn);
    // A channel can hold a key-frame context without a tracking context, because the former is
    // created first. It is freed on its own here, since the normal release below is not reached.
    if (ctx == nullptr) {
        if (pstChn->pstKeyFrameCtx != nullptr) {
            QV_LOGD("KeyFrame_ISS C:%d,KFDel", C);
            QV_IPC_KeyFrameFree(pstChn);
        }
        QV_LOGE("Rec_PV C:%d,Mot_Del. pMot is null error", C);
        return;
    }
    QV_IPC_MotRelease(pstChn);
}

// Builds the reported track list from the last tracker output. It reads stInput and stOutput of
// the context and overwrites stWorkNode, so the tracker must have run on the same frame just
// before.
void QV_ALL_MotConvResult(ST_ALL_MOT_CTX *pstMot, const ST_KEYFRAME_CTX *pstKf, int32_t iMotW, int32_t iMotH)
{
    ST_MOT2REC *work = &pstMot->stWorkNode;
    int err = memset_s(work, sizeof *work, 0, sizeof *work);
    if (err != 0)
        QV_LOGE("memset_s pMot2Rec error %d", err);
    const ST_MOT_OUTPUT &out = pstMot->stOutput;
    const uint32_t num = out.uiTargetNum < QV_MOT_MAX_TGT ? out.uiTargetNum : QV_MOT_MAX_TGT;
    uint32_t n = 0;
    // Input and output are counted apart, so targets that are not reported leave no gaps. Of five
    // targets with the second unreported, targets 0, 2, 3 and 4 become records 0 to 3. The second
    // condition stops the loop once the record list is full.
    for (uint32_t i = 0; i < num && n < QV_JFR_MAX_TRACK; ++i) {
        const ST_MOT_TARGET &t = out.astTarget[i];
        if (QV_IPC_MotIsReported(t))
            fill_record(pstMot->stInput, t, iMotW, iMotH, &work->satTrackingList[n++]);
    }
    work->uiTrackNum = n;
    // Runs when all records are in place, because it matches the key-frame state against the
    // finished list and its count n.
    QV_IPC_MotMergeKeyFrames(nullptr, pstKf, work->satTrackingList, n, snap_now);
}

// ---- recognition stage ----

static_assert(offsetof(ST_ALL_REC_CTX, stRec) == 0, "ST_ALL_REC_CTX starts with QV_REC_HANDLE");

namespace
{

const uint32_t ALL_EN_LPR = 0x1;
const uint32_t ALL_EN_VTR = 0x2;
const uint32_t ALL_EN_VTR_SVR = 0x20;
const uint32_t ALL_EN_FUSE = 0x400;
const uint32_t ALL_REC_BATCH = 3;
const uint32_t ALL_CROP_TRADITIONAL = 1;
const uint32_t ALL_CROP_NORMAL = 3;
const uint32_t ALL_LPK_MODEL_TYPE = 2;
const uint32_t ALL_PATH_NUM = 3;
const uint32_t ALL_CLS_NMV_FIRST = QV_DET_CLASS_TRICYCLE; // 6 to 9: non-motor
const uint32_t ALL_CLS_PERSON_FIRST = QV_DET_CLASS_RIDER; // 10 on: persons

// Shared code reads the same pointer as a plain QV_REC_HANDLE. The cast in both directions works
// because stRec lies at the start of the context, as asserted above.
ST_ALL_REC_CTX *rec_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_ALL_REC_CTX *>(pstChn->pRecHandle);
}

// Limits a value to the 16-bit range, so that an oversized width stays positive: 40000 becomes
// 32767, where a plain cast would give a negative number.
int16_t sat16(int32_t v)
{
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

// Corners (x1, y1, x2, y2) as x, y, x2 + 1 - x1, y2 + 1 - y1.
ST_IVS_RECT corners_rect(const ST_JFR_CORNERS &c)
{
    // The corners are inclusive, hence the added 1: x1 = 10 and x2 = 19 give a width of 10. The
    // sums are done in 32 bits and limited afterwards, so boxes at the ends of the range do not
    // overflow.
    ST_IVS_RECT r;
    r.x = c.x1;
    r.y = c.y1;
    r.w = sat16(static_cast<int32_t>(c.x2) + 1 - c.x1);
    r.h = sat16(static_cast<int32_t>(c.y2) + 1 - c.y1);
    return r;
}

// The track's box scaled from the tracking space to the source.
ST_IVS_RECT source_rect(const QV_IPC_HANDLE *pstChn, const ST_JFR_TRACK *pstTrack)
{
    // Starts as the unscaled box, so the result is defined even if sample_Rect_Trans writes
    // nothing to it.
    ST_JFR_CORNERS c = pstTrack->stTrackRect;
    sample_Rect_Trans(&pstTrack->stTrackRect, pstChn->iMotWidth, pstChn->iMotHeight, &c, pstChn->iSrcWidth,
                      pstChn->iSrcHeight);
    return corners_rect(c);
}

void copy_image(ST_DL_IMAGE *pstDst, const ST_DL_IMAGE *pstSrc, const char *pcWhat)
{
    // Copies the description of the image and its data pointer, not the pixels. The object
    // therefore refers to the memory of the frame it was taken from.
    if (memcpy_s(pstDst, sizeof(*pstDst), pstSrc, sizeof(*pstSrc)) != 0)
        QV_LOGE("memcpy_s %s error!", pcWhat);
}

// Replaces the whole catch group of the object: confidence, image, box, frame number and types.
// They belong together, so they are written in one place; whether the new picture deserves it is
// for the caller to decide.
void capture(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstImg, const ST_IVS_RECT &stRect, float fConf,
             uint32_t enType, uint32_t eObjType, ST_REC_OBJ *pstObj)
{
    pstObj->fConf = fConf;
    copy_image(&pstObj->stCatchYuv, pstImg, "stCatchYuv");
    pstObj->stCatchRect = stRect;
    pstObj->uiCatchFrame = uiFrameIndex;
    pstObj->eClsType = enType;
    pstObj->eObjType = eObjType;
}

// Codes of the two copies of a model path.
typedef struct {
    uint32_t uiCpy;
    uint32_t uiCat;
} ST_ALL_PATH_ERR;

// Model directory followed directly by the file name; the caller logs a
// failed copy and goes on.
ST_ALL_PATH_ERR join_path(char *pcPath, const char *pcDir, const char *pcName)
{
    // The two codes are kept apart so that the caller's log line can name the copy that failed.
    // Directory and name together must fit into QV_ALL_PATH_LEN with the closing zero. No
    // separator is added.
    ST_ALL_PATH_ERR e;
    e.uiCpy = static_cast<uint32_t>(strcpy_s(pcPath, QV_ALL_PATH_LEN, pcDir));
    e.uiCat = static_cast<uint32_t>(strcat_s(pcPath, QV_ALL_PATH_LEN, pcName));
    return e;
}

uint32_t vtr_create(QV_IPC_HANDLE *pstChn, ST_IPC_REC_COMMON *pstCom, const char *pcDir,
                    char (*pacPath)[QV_ALL_PATH_LEN])
{
    ST_ALL_PATH_ERR e = join_path(pacPath[0], pcDir, "wus.wk");
    if (e.uiCpy != 0)
        QV_LOGE("all rec create  strcpy_s path[0] error. 0x%x.", e.uiCpy);
    if (e.uiCat != 0)
        QV_LOGE("all rec create  strcat_s REC_VTR_MODEL error. 0x%x.", e.uiCat);
    e = join_path(pacPath[1], pcDir, "tws.wk");
    if (e.uiCpy != 0)
        QV_LOGE("all rec create  strcpy_s path[1] error. 0x%x.", e.uiCpy);
    if (e.uiCat != 0)
        QV_LOGE("all rec create  strcat_s REC_SVR_MODEL error. 0x%x.", e.uiCat);
    // The mask starts at 0 and gets one bit per enabled function. With neither flag set it stays
    // 0, and the recogniser is created all the same.
    ST_VTR_CREATE_PARAM param = {};
    if ((pstCom->enableFlag & ALL_EN_VTR) != 0)
        param.uiMask |= QV_VTR_MASK_VTR;
    // The ability value 0x703 contains bit 0x2 but not 0x20, so a channel that keeps it gets the
    // first mask bit and not this one.
    if ((pstCom->enableFlag & ALL_EN_VTR_SVR) != 0)
        param.uiMask |= QV_VTR_MASK_SVR;
    param.uiBatch = ALL_REC_BATCH;
    param.pMdlHandle = QV_Get_MdlHandle();
    param.pcVtrModelPath = pacPath[0];
    param.pcSvrModelPath = pacPath[1];
    const uint32_t ret = QV_REC_VtrCreate(&pstCom->pVtrHandle, &param);
    if (ret != 0)
        QV_LOGE("Rec_ITS C:%d,QV_REC_VtrCreate err 0x%x", idx_of(pstChn), ret);
    return ret;
}

uint32_t lpr_create(QV_IPC_HANDLE *pstChn, ST_IPC_REC_COMMON *pstCom, const char *pcDir,
                    char (*pacPath)[QV_ALL_PATH_LEN])
{
    ST_ALL_PATH_ERR e = join_path(pacPath[0], pcDir, "mqe.wk");
    if (e.uiCpy != 0)
        QV_LOGE("all rec create  ModelDir error. 0x%x.", e.uiCpy);
    if (e.uiCat != 0)
        QV_LOGE("all rec create  strcat_s DET_LPD_NORMAL_MODEL error. 0x%x.", e.uiCat);
    e = join_path(pacPath[1], pcDir, "mqs.wk");
    if (e.uiCpy != 0)
        QV_LOGE("all rec create  strcpy_s ModelDir error. 0x%x.", e.uiCpy);
    if (e.uiCat != 0)
        QV_LOGE("all rec create  strcat_s REC_LPR_MODEL error. 0x%x.", e.uiCat);
    e = join_path(pacPath[2], pcDir, "mqm.wk");
    if (e.uiCpy != 0)
        QV_LOGE("all rec create  strcpy_s ModelDir path[2] error. 0x%x.", e.uiCpy);
    if (e.uiCat != 0)
        QV_LOGE("all rec create  strcat_s REC_LPK_MODEL error. 0x%x.", e.uiCat);
    ST_LPR_CREATE_PARAM param = {};
    param.isImageMode = 0;
    // The third model is optional: it is switched on if its file exists and the channel has model
    // type 2. A missing file turns the function off and is no error, unlike a failure of the
    // create call below.
    param.bLpkEnable = access(pacPath[2], F_OK) == 0 && pstCom->ModelType == ALL_LPK_MODEL_TYPE ? 1u : 0u;
    param.pMdlHandle = QV_Get_MdlHandle();
    param.pcLprModelPath = pacPath[1];
    param.pcLpdModelPath = pacPath[0];
    param.pcLpkModelPath = pacPath[2];
    const uint32_t ret = QV_REC_LprCreate(&pstCom->pLprHandle, &param, 0);
    if (ret != 0)
        QV_LOGE("Rec_ITS C:%d,QV_REC_LprCreate err 0x%x", idx_of(pstChn), ret);
    return ret;
}

// The recognisers, the fusion and the person evaluation; what a failure
// leaves built is for the Rec delete.
uint32_t rec_models(QV_IPC_HANDLE *pstChn, ST_IPC_REC_COMMON *pstCom, const char *pcDir)
{
    const int32_t C = idx_of(pstChn);
    // One set of paths on the stack, used by both recognisers in turn. The pointers given to the
    // create calls are valid until this function returns.
    char path[ALL_PATH_NUM][QV_ALL_PATH_LEN];
    if (memset_s(path, sizeof path, 0, sizeof path) != 0)
        QV_LOGE("all rec create  memset_s path error.");
    uint32_t ret = vtr_create(pstChn, pstCom, pcDir, path);
    if (ret != 0)
        return ret;
    // Writes into pstVhdInfo, so QV_ALL_Rec_Create has to allocate that structure before it calls
    // this function.
    QV_REC_VtrResolve(pstCom->pstVhdInfo->astVehIndex, QV_IPC_VEH_INDEX_NUM, pcDir);
    if ((pstCom->enableFlag & ALL_EN_LPR) != 0) {
        // The first two places still hold the paths of the vehicle recogniser. They are cleared
        // before the plate models are named.
        if (memset_s(path, sizeof path, 0, sizeof path) != 0)
            QV_LOGE("all rec create  memset_s path error.");
        ret = lpr_create(pstChn, pstCom, pcDir, path);
        if (ret != 0)
            return ret;
    }
    if ((pstCom->enableFlag & ALL_EN_FUSE) != 0) {
        const int32_t fuse = QV_Fuse_Create(&pstCom->pFuseHandle);
        if (fuse != 0) {
            QV_LOGE("Rec_PV C:%d,IQV_JFR_Ke7740C_Fuse_Creat err %d", C, fuse);
            return static_cast<uint32_t>(fuse);
        }
    }
    ret = QV_PedEval_Create(&pstCom->pPedEval);
    if (ret != 0) {
        QV_LOGE("QV_PedEval_Create error");
        return ret;
    }
    return 0;
}

// Ready nodes of a ring, counted under its mutex.
void log_ended(const QV_IPC_HANDLE *pstChn, const ST_IPC_RESULT *pstRes, int32_t F)
{
    // Writes one log line for each object whose bEnd is 1, that is, for tracks that finish with
    // this result. The count is limited to the size of the object array before it is used.
    const uint32_t objNum = pstRes->ObjNum < QV_IPC_RESULT_MAX_OBJ ? pstRes->ObjNum : QV_IPC_RESULT_MAX_OBJ;
    for (uint32_t i = 0; i < objNum; ++i) {
        const ST_IPC_RESULT_OBJ &o = pstRes->astObj[i];
        if (o.bEnd != 1)
            continue;
        // Vehicles have their box in stVeh; all other types, non-motor vehicles included, are read
        // through stPed. The log shows corners, so the width and height are added to the start
        // point.
        const ST_IVS_RECT &r =
            o.ObjType == QV_IPC_OBJ_VEHICLE ? o.unAttr.stVeh.stVehRect : o.unAttr.stPed.stPedRect;
        QV_LOGI("Rec_PV C:%d,F:%d,***** bEnd =1 ***** iTrackID=%lld enTrackType=%d Rect=[%d %d %d %d]",
                idx_of(pstChn), F, static_cast<long long>(o.iTrackID), static_cast<int32_t>(o.ObjType), r.x,
                r.y, r.x + r.w, r.y + r.h);
    }
}

// Recognises one Mot-to-Rec copy and delivers its snapshot result.
void rec_work(QV_IPC_HANDLE *pstChn, ST_ALL_REC_CTX *ctx, ST_MOT2REC *node)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(node->uiFrameIndex);
    QV_REC_HANDLE *rec = &ctx->stRec;
    const ST_IPC_REC_COMMON &com = rec->stCom;
    ST_IPC_RESULT *res = &ctx->stResult;
    const uint32_t startUs = low_us();

    // The result lives in the context and is used again for each frame. Without this the objects
    // of the previous frame would be delivered once more.
    int err = memset_s(res, sizeof *res, 0, sizeof *res);
    if (err != 0)
        QV_LOGE("memset_s stOutArgs error %d", err);
    err = memset_s(&ctx->stFuseIn, sizeof ctx->stFuseIn, 0, sizeof ctx->stFuseIn);
    if (err != 0)
        QV_LOGE("memset_s stImg error %d", err);

    const uint32_t trackNum = node->uiTrackNum < QV_JFR_MAX_TRACK ? node->uiTrackNum : QV_JFR_MAX_TRACK;
    for (uint32_t i = 0; i < trackNum; ++i) {
        const ST_JFR_TRACK *t = &node->satTrackingList[i];
        const int32_t id = static_cast<int32_t>(t->iTrackID);
        ST_REC_OBJ *obj = QV_IPC_RecFindObj(rec, id, 1);
        // No place is left for this track. It gets no key image in this frame, but the remaining
        // tracks are still handled and the result still goes out.
        if (obj == nullptr) {
            QV_LOGE("Rec_PV C:%d,F:%d,ID:%d QV_IPC_RecFindObj Err, buff is full!!!!", C, F, id);
            continue;
        }
        QV_ALL_UpdateKeyImage(node->uiFrameIndex, &node->DL_Src, &node->DL_Src_Short, t, obj, pstChn);
    }
    uint32_t ret =
        QV_IPC_VtrUpdate(rec, &node->DL_Src, node->satTrackingList, trackNum, com.iSrcWidth, com.iSrcHeight);
    // Logged and not fatal. Leaving here would skip QV_IPC_DeliverResult further down, and the
    // frame would never get its result.
    if (ret != 0)
        QV_LOGE("Rec_PV C:%d,F:%d,QV_ALL_AttrProcess err 0x%x", C, F, ret);
    const uint32_t vtrUs = low_us();

    // stFuseIn collects this frame's vehicles: QV_IPC_VehKeyProc fills it, QV_IPC_VehFuseOutput
    // reads it below, and it is cleared again after that.
    ctx->stFuseIn.uiFrameIndex = node->uiFrameIndex;
    QV_IPC_VehKeyProc(pstChn, node, &ctx->stFuseIn);
    const uint32_t attrUs = low_us();

    ret = QV_IPC_RecAggreResult(pstChn, node);
    if (ret != 0)
        QV_LOGI("Rec_PV C:%d, MOTF:%d TrackNum: %d bDet:%d iDetNum:%d. QV_ALL_RecAggreResult. error: 0x%x", C,
                F, static_cast<int32_t>(node->uiTrackNum), static_cast<int32_t>(node->bDet),
                static_cast<int32_t>(node->uiDetNum), ret);
    const uint32_t qaUs = low_us();

    err = memset_s(&ctx->stPedEvalOut, sizeof ctx->stPedEvalOut, 0, sizeof ctx->stPedEvalOut);
    if (err != 0)
        QV_LOGE("memset_s stPedEvalOut error %d", err);
    (void)IQV_PedEval_Process(com.pPedEval, node, &ctx->stPedEvalOut, static_cast<uint32_t>(com.iMotWidth),
                              static_cast<uint32_t>(com.iMotHeight));
    // The output calls from here on all write to the same result. Persons come first, then fused
    // vehicles, then non-motor vehicles, then the objects that are not finished yet.
    QV_IPC_PedOutputResult(pstChn, node, res, &ctx->stPedEvalOut);
    // A nonzero return means that the fusion has something to hand out; on 0 stFuseOut is left
    // unread.
    if (QV_IPC_VehFuseOutput(pstChn, &ctx->stFuseIn, &ctx->stFuseOut) != 0)
        QV_IPC_VehOutputResult(pstChn, &ctx->stFuseOut, res, node->uiFrameIndex);
    QV_IPC_NmvOutputResult(pstChn, node, res);
    QV_IPC_NoFinishObjOutputResult(pstChn, node, res);

    err = memset_s(&ctx->stFuseIn, sizeof ctx->stFuseIn, 0, sizeof ctx->stFuseIn);
    if (err != 0)
        QV_LOGE("memset_s stImg error %d", err);
    (void)QV_IPC_SetBufFrame(res, rec);
    res->tp = QV_IPC_RESULT_TP_SNAP;
    // The result points to the frame's own image and holds no copy of the pixels, so the image
    // must still be valid when the result is delivered.
    res->pucImageData = node->DL_Src.pucImageData;
    (void)QV_IPC_RecDelFinishObj(rec, node);
    (void)QV_IPC_DeletePedFaceObj(rec, node);
    log_ended(pstChn, res, F);
    const uint32_t fuseUs = low_us();

    // Comes after the finished objects have been dropped from the store and the ended ones logged.
    // The result structure stays in the context, so the debug output below can still read it.
    QV_IPC_DeliverResult(pstChn, node->pstDfxFrame, node->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, res);
    const uint32_t endUs = low_us();
    if (QV_IVS_IsDebugShow() != 0) {
        QV_IPC_DebugPrintOutPutResult(pstChn, node, res);
        // The stage times are not printed in the order in which they ran. In time the order is
        // vtrproc, attrproc, qaget, fuseproc, and each starts at the stamp that ends the one
        // before.
        QV_LOGD("Rec_PV C:%d,F:%d,callbacktime[%.4f ms] alltime[%.4f ms] passtime[%.4f] vtrproc[%.4f ms] "
                "qaget[%.4f ms] attrproc[%.4f ms] fuseproc[%.4f ms] recNum:%d MotNum:%d",
                C, F, ms_of(fuseUs, endUs), ms_of(node->uiArriveTime, endUs),
                ms_of(node->uiSendTime, startUs), ms_of(startUs, vtrUs), ms_of(attrUs, qaUs),
                ms_of(vtrUs, attrUs), ms_of(qaUs, fuseUs),
                static_cast<int32_t>(QV_IPC_Mot2RecReadyNum(pstChn)),
                static_cast<int32_t>(QV_IPC_Det2MotReadyNum(pstChn)));
    }
}

} // namespace

// Builds the recognition context step by step and starts its thread at the end. An early return
// after the context is attached does not free anything here; QV_ALL_Rec_Del takes down what
// exists.
uint32_t QV_ALL_Rec_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Rec_PV C:%d,Rec_Create", C);
    ST_ALL_REC_CTX *ctx =
        static_cast<ST_ALL_REC_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_ALL_REC_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Rec_PV C:%d, malloc QV_REC_HANDLE err", C);
        return QV_ERR_ALLOC;
    }
    int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("all rec create  memset_s pRec error. 0x%x.", static_cast<uint32_t>(err));
    // Attached before the steps that can fail, so that the delete function can find a half-built
    // context. The zeroing above makes every handle that was not reached null, which is what the
    // delete function tests.
    pstChn->pRecHandle = reinterpret_cast<QV_REC_HANDLE *>(ctx);
    ST_IPC_REC_COMMON &com = ctx->stRec.stCom;
    QV_IPC_RecCommonInit(pstChn, &com);

    com.pstVhdInfo = static_cast<ST_VHD_INFO *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_VHD_INFO))));
    if (com.pstVhdInfo == nullptr) {
        QV_LOGE("Rec_ISS C:%d, malloc err pstVhdInfo", C);
        return QV_ERR_ALLOC;
    }
    err = memset_s(com.pstVhdInfo, sizeof(ST_VHD_INFO), 0, sizeof(ST_VHD_INFO));
    if (err != 0)
        QV_LOGE("all rec create  memset_s pRec->pstVhdInfo error. 0x%x.", static_cast<uint32_t>(err));
    if (QV_IPC_CreateVtrInfo(&ctx->stRec) != 0) {
        QV_LOGE("Rec_ISS C:%d, malloc err in QV_IPC_CreateVtrInfo", C);
        return QV_ERR_ALLOC;
    }
    // One crop per object in traditional mode, otherwise three. The number goes into the crop
    // buffer settings before QV_IPC_SetObjInfoDefault sets up the objects.
    ctx->uiCropNum = QV_IPC_IsTraditionalMode() != 0 ? ALL_CROP_TRADITIONAL : ALL_CROP_NORMAL;
    com.stCropBuf.uiCropPerObj = ctx->uiCropNum;
    QV_IPC_SetObjInfoDefault(&ctx->stRec);

    const uint32_t ret = rec_models(pstChn, &com, pcModePath);
    if (ret != 0)
        return ret;
    // Last on purpose: the thread reads the models, the object store and the settings as soon as a
    // node is ready.
    return QV_IPC_StageThreadStart(pstChn, &ctx->stRec.stThread, QV_IPC_STAGE_REC);
}

// Body of the recognition thread. It takes the context once at the start, so pRecHandle must be
// set before the thread runs and the context must not be freed until it has stopped.
void *QV_ALL_Rec_Process(QV_IPC_HANDLE *pstChn)
{
    ST_ALL_REC_CTX *ctx = rec_of(pstChn);
    QV_IPC_RecThreadRun(pstChn, &ctx->stRec, "PV_Rec_C_", &ctx->stMot2Rec,
                        [&](ST_MOT2REC *node) { rec_work(pstChn, ctx, node); });
    return nullptr;
}

void QV_ALL_Rec_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Rec_PV, Rec_Del. pstChn is null error");
        return;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Rec_PV C:%d,Rec_Del", C);
    ST_ALL_REC_CTX *ctx = rec_of(pstChn);
    if (ctx == nullptr) {
        QV_LOGE("Rec_PV C:%d,Rec_Del. pRec is null error", C);
        return;
    }
    // The thread finishes the ready nodes first: the objects' last use.
    QV_IPC_StageThreadStop(&ctx->stRec.stThread, &pstChn->stMot2RecLock, &pstChn->stMot2RecCond);
    // Everything below is tested for null before it is released, because a failed create may have
    // stopped at any step. The reference points into the context, so the context itself goes last.
    ST_IPC_REC_COMMON &com = ctx->stRec.stCom;
    if (com.pPedEval != nullptr) {
        (void)QV_PedEval_Delete(com.pPedEval);
        com.pPedEval = nullptr;
    }
    if (com.pstVhdInfo != nullptr) {
        QV_FREE(com.pstVhdInfo);
        com.pstVhdInfo = nullptr;
    }
    if (com.pVtrHandle != nullptr) {
        (void)QV_REC_VtrDestory(com.pVtrHandle);
        com.pVtrHandle = nullptr;
    }
    // Uses the same flag bit as the creation in rec_models, and the fusion below does likewise.
    // enableFlag must not change between create and delete, or an existing handle would be passed
    // over.
    if ((com.enableFlag & ALL_EN_LPR) != 0 && com.pLprHandle != nullptr) {
        (void)QV_REC_LprDestory(com.pLprHandle);
        com.pLprHandle = nullptr;
    }
    if ((com.enableFlag & ALL_EN_FUSE) != 0 && com.pFuseHandle != nullptr) {
        QV_Fuse_Release(com.pFuseHandle);
        com.pFuseHandle = nullptr;
    }
    (void)QV_IPC_DelVtrBuf(&ctx->stRec);
    QV_FREE(ctx);
    pstChn->pRecHandle = nullptr;
}

// Decides for one track whether this frame supplies a new picture of its object. Vehicles take the
// second image when the track is a plate key frame, non-motor vehicles take the main image when
// the confidence rises, and persons are left alone.
void QV_ALL_UpdateKeyImage(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstSrc, const ST_DL_IMAGE *pstSrcShort,
                           const ST_JFR_TRACK *pstTrack, ST_REC_OBJ *pstObj, const QV_IPC_HANDLE *pstChn)
{
    if (pstSrc == nullptr || pstSrcShort == nullptr || pstTrack == nullptr || pstObj == nullptr ||
        pstChn == nullptr) {
        QV_LOGE("QV_ALL_UpdateKeyImage param is null");
        return;
    }
    const uint32_t enType = pstTrack->enTrackType;
    const int32_t iID = static_cast<int32_t>(pstTrack->iTrackID);
    const float fKeyConf = static_cast<float>(pstTrack->dKeyConf);
    if (enType < ALL_CLS_NMV_FIRST) {
        if (pstTrack->bLprKey != 1)
            return;
        const ST_IVS_RECT stRect = source_rect(pstChn, pstTrack);
        // An ID of -1 marks an object that has not been claimed by a track. The first key frame
        // claims it and sets the catch group; later key frames of a vehicle leave that group as it
        // is.
        if (pstObj->ID == -1) {
            pstObj->ID = iID;
            capture(uiFrameIndex, pstSrcShort, stRect, fKeyConf, enType, QV_IPC_OBJ_VEHICLE, pstObj);
        }
        // The key picture is kept apart from the catch picture and is replaced each time the track
        // is ready, with no comparison of confidence, so the latest one stands. Frames without a
        // second image are passed over, because the copy would hold a null data pointer.
        if (pstTrack->bLprReady != 0 && pstSrcShort->pucImageData != nullptr) {
            pstObj->fSnapConf = fKeyConf;
            copy_image(&pstObj->stKeyYuv, pstSrcShort, "stKeyYuv");
            pstObj->stKeyRect = stRect;
            pstObj->uiKeyFrame = uiFrameIndex;
            pstObj->eClsType = enType;
            pstObj->eObjType = QV_IPC_OBJ_VEHICLE;
        }
        return;
    }
    // Persons are turned away here by class, and non-motor vehicles unless this frame is their key
    // frame. What goes on are classes 6 to 9.
    if (enType >= ALL_CLS_PERSON_FIRST || pstTrack->bVtrKey != 1)
        return;
    if (pstObj->ID == -1)
        pstObj->ID = iID;
    // Only a strictly better frame replaces the picture. With 0.6 stored, another 0.6 is refused
    // and 0.7 is taken. Written as a negated >, the test also refuses a confidence that is not a
    // number.
    if (!(fKeyConf > pstObj->fConf))
        return;
    capture(uiFrameIndex, pstSrc, source_rect(pstChn, pstTrack), fKeyConf, enType, QV_IPC_OBJ_NONMOTOR,
            pstObj);
    if (enType == QV_DET_CLASS_NONMOTOR)
        pstObj->stRiderRect = corners_rect(pstTrack->stRiderRect);
}
