// IPS: face and person capture with quality assessment (channel types 2, 3,
// 4, 10, 16): faces, heads and bodies paired into targets in the caller's
// thread, tracked with re-identification on the Mot thread; channel type 16
// also detects in five regions of the picture.
#include "qv_ips_alg.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "guardc.h"
#include "qv_com_proc.h"
#include "qv_det_com.h"
#include "qv_dfx.h"
#include "qv_ipc_global.h"
#include "qv_ipc_phf.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_mdl_current.h"
#include "qv_opx_alg.h"

namespace
{

const uint32_t IPS_CHN_PICTURE = 3; // still pictures
const uint32_t IPS_CHN_NO_REID = 4; // no person key points, no re-identification
const uint32_t IPS_CHN_LIGHT = 10;  // shorter rings, fewer tracks
const uint32_t IPS_CHN_CROWD = 16;
const uint32_t IPS_MODEL_LIGHT = 6;

// Traditional mode is tested first, so a light channel in that mode gets 30 tracks and not 8 or
// 12. Outside it, a light channel gets 12 with model type 6 and 8 with another one, a crowd
// channel 30, and the remaining types 36.
int32_t QV_IPS_DefaultTrackNum(uint32_t chType, uint32_t modelType, bool traditional)
{
    if (traditional)
        return 30;
    if (chType == IPS_CHN_LIGHT)
        return modelType == IPS_MODEL_LIGHT ? 12 : 8;
    if (chType == IPS_CHN_CROWD)
        return 30;
    return 36;
}

int32_t idx_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->uiChnIndex);
}

// Cuts the microsecond clock to 32 bits, the width of the time fields that travel in the ring
// nodes. The value wraps after about 71.6 minutes, so it serves for differences and not as a point
// in time.
uint32_t low_us()
{
    return static_cast<uint32_t>(elapsedus());
}

// The unsigned subtraction comes before the conversion, so an interval across the wrap of the
// 32-bit clock still comes out right: from 0xFFFFFF00 to 0x00000100 gives 512 us, or 0.512 ms.
// This holds for intervals shorter than one full wrap.
double ms_of(uint32_t fromUs, uint32_t toUs)
{
    return static_cast<double>(toUs - fromUs) / 1000.0;
}

} // namespace

// Describes the channel before it exists: ring lengths, heap and media memory sizes, detector
// size, and the create, process and delete functions of each stage. The choice rests on channel
// type, model type, traditional mode and orientation. A create function listed here needs the
// delete function listed beside it, since the pair agrees on what the stage's context holds.
uint32_t QV_IPS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    const uint32_t chType = pstParam->enChannelType;
    const bool traditional = QV_IPC_IsTraditionalMode() == 1;
    const bool picture = chType == IPS_CHN_PICTURE;

    pstAbility->enableFlag = 0x703;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 6;
    if (chType == IPS_CHN_LIGHT) {
        pstAbility->Det2QaNum = 4;
        pstAbility->SpareNum = 4;
        pstAbility->Mot2RecNum = 4;
    } else {
        pstAbility->Det2QaNum = 10;
        pstAbility->SpareNum = 15;
        pstAbility->Mot2RecNum = 30;
    }

    pstAbility->uiDetCycle = picture ? 1 : 3;
    // The picture case is written out here, but the helper would give a type 3 channel the same
    // numbers: 30 in traditional mode, else 36. A change to the helper's last value therefore has
    // to be repeated here to keep the two alike.
    pstAbility->iMotMaxTrackNum =
        picture ? (traditional ? 30 : 36) : QV_IPS_DefaultTrackNum(chType, pstParam->ModelType, traditional);

    if (chType == IPS_CHN_LIGHT) {
        pstAbility->uiHeapSize = 0x500000;
        pstAbility->uiCmbSize = 0x1b00000;
    } else {
        pstAbility->uiHeapSize = 0x1700000;
        pstAbility->uiCmbSize = 0x2000000;
    }

    pstAbility->stChannelMemCreateFxn = QV_IPS_Mem_Yolo_Create;
    pstAbility->stChannelMemReleaseFxn = QV_IPS_Mem_Yolo_Release;
    pstAbility->stChannelDfxFxnlist = {QV_IPS_Dfx_Create, QV_IPS_Dfx_Del};
    // Detection and recognition keep the same create and delete functions in both branches and
    // differ in the process function. The shared detection create therefore looks at the channel
    // type itself, through model_file and model_mode. Quality and tracking swap their create and
    // delete functions as well.
    if (picture) {
        // no tracking and no recognition work on still pictures
        pstAbility->stChannelDetFxnlist = {QV_IPS_Yolo_Det_Create, QV_IPS_YoloDetPicProcess,
                                           QV_IPS_Yolo_Det_Del};
        pstAbility->stChannelQaFxnlist = {QV_IPS_Qa_Pic_Create, QV_IPS_Qa_Process, QV_IPS_Qa_Pic_Del};
        // The Mot thread never starts: its create makes nothing.
        pstAbility->stChannelMotFxnlist = {QV_IPS_Mot_Pic_Create, QV_IPS_Mot_Process, QV_IPS_Mot_GetThresh,
                                           QV_IPS_Mot_Pic_Del};
        pstAbility->stChannelRecFxnlist = {QV_IPS_Rec_Create, QV_IPS_RecPicProcess, QV_IPS_Rec_Del};
    } else {
        pstAbility->stChannelDetFxnlist = {QV_IPS_Yolo_Det_Create, QV_IPS_Yolo_Det_Process,
                                           QV_IPS_Yolo_Det_Del};
        pstAbility->stChannelMotFxnlist = {QV_IPS_Mot_Create, QV_IPS_Mot_Process, QV_IPS_Mot_GetThresh,
                                           QV_IPS_Mot_Del};
        pstAbility->stChannelQaFxnlist = {QV_IPS_Qa_Create, QV_IPS_Qa_Process, QV_IPS_Qa_Del};
        pstAbility->stChannelRecFxnlist = {QV_IPS_Rec_Create, QV_IPS_Rec_Process, QV_IPS_Rec_Del};
    }

    // The detector size has to fit the network that model_file picks later from source width and
    // height: 1280 x 704 goes with the landscape file, 704 x 1280 with the portrait one. In
    // traditional mode the pairs are 960 x 512 and 512 x 960. Still pictures use one square size,
    // so orientation plays no part there.
    const bool landscape = QV_IPC_IsLandscape(pstParam);
    if (picture) {
        pstAbility->iDetWidth = 448;
        pstAbility->iDetHeight = 448;
    } else if (!traditional) {
        pstAbility->iDetWidth = landscape ? 1280 : 704;
        pstAbility->iDetHeight = landscape ? 704 : 1280;
    } else {
        pstAbility->iDetWidth = landscape ? 960 : 512;
        pstAbility->iDetHeight = landscape ? 512 : 960;
    }
    return 0;
}

// ---- memory, diagnostics and detection stages ----

namespace
{

const uint32_t IPS_MODEL_SINGLE = 2; // a crowd channel that detects as type 2
const uint32_t IPS_DFX_LIGHT = 32;
const uint32_t IPS_MIN_FACE = 14;
const uint32_t IPS_PATH_LEN = 128;
const int32_t IPS_YUV_CHANNELS = 3;
const int32_t IPS_YUV_BITS = 8;
// Pairing thresholds {face x head score, face score}: infrared, visible light.
const float IPS_PAIR_IR[2] = {0.34f, 0.7f};
const float IPS_PAIR_VIS[2] = {0.35f, 0.66f};

const ST_IPC_MEM_WORDS kIpsWords = {"Mem_IPS", "Mem_IPS", "QV_IPS_Mem_Yolo_Release", "Dfx_IPS"};
// One set of log words and refusal codes for the whole hand-over. The diagnostics allocation, the
// look at the Mot ring and both sends get this same record, so a refusal carries the same code
// wherever it is noticed. send_both returns uiDfxFullCode from here when it gets no diagnostics
// entry.
const ST_IPC_DET_SEND_CFG kIpsSend = {
    "Det_IPS", "Det_IPS", QV_IPC_ERR_DET_RING_FULL, QV_IPC_ERR_QA_RING_FULL, QV_DFX_ERR_NO_ENTRY, 1, nullptr};

// The channel stores the context under the general detection handle type, and this cast turns it
// back. It is valid for channels whose context was made by QV_IPS_Yolo_Det_Create. A null handle
// stays null, so callers test the result before they use it.
ST_IPS_DET_CTX *det_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_IPS_DET_CTX *>(pstChn->pDetHandle);
}

QV_DET_FACE_HANDLE *face_of(const ST_IPS_DET_CTX *pstDet)
{
    return static_cast<QV_DET_FACE_HANDLE *>(pstDet->stHead.pPrimary);
}

// Five regions in one batch: channel type 16 unless it detects as type 2.
bool is_crowd(const QV_IPC_HANDLE *pstChn)
{
    // Network mode, batch size, group block and the choice of detection routine all follow this
    // one test and must keep doing so: five images need a network created for five and a block to
    // hold them. A type 16 channel with model type 2 gets batch 1, no group block and
    // QV_IPS_DetProc, yet its tracking callback is still the crowd one, because mot_callback looks
    // at the channel type alone.
    return pstChn->enChannelType == IPS_CHN_CROWD && pstChn->ModelType != IPS_MODEL_SINGLE;
}

// The landscape networks only for a source wider than high.
const char *model_file(const QV_IPC_HANDLE *pstChn, bool bTraditional)
{
    if (pstChn->enChannelType == IPS_CHN_PICTURE)
        return "eti.wk";
    // The comparison is strict, so a square source, such as 1080 x 1080, takes the portrait
    // network.
    const bool landscape = pstChn->iSrcWidth > pstChn->iSrcHeight;
    if (bTraditional)
        return landscape ? "etwn.wk" : "etpn.wk";
    return landscape ? "etw.wk" : "etp.wk";
}

// The order of the tests decides: picture, then crowd, then traditional mode. A crowd channel
// keeps the crowd mode in traditional mode too, while model_file then still picks the traditional
// file. File and mode are two separate choices.
uint32_t model_mode(const QV_IPC_HANDLE *pstChn, bool bTraditional)
{
    if (pstChn->enChannelType == IPS_CHN_PICTURE)
        return QV_DET_FACE_MODE_PIC;
    if (is_crowd(pstChn))
        return QV_DET_FACE_MODE_CROWD;
    return bTraditional ? QV_DET_FACE_MODE_TINY : QV_DET_FACE_MODE_VIDEO;
}

// Channel type 3: one detector-size YUV420SP media image per buffer.
uint32_t picture_init(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf)
{
    const uint32_t w = static_cast<uint32_t>(pstChn->iDetWidth);
    const uint32_t h = static_cast<uint32_t>(pstChn->iDetHeight);
    const uint32_t fd = static_cast<uint32_t>(pstChn->iServiceFd);
    OPX_IMAGE_S img;
    int err = memset_s(&img, sizeof img, 0, sizeof img);
    if (err != 0)
        QV_LOGE("memset_s opxImage error %d", err);
    const uint32_t ret = QV_KERA_CreateImage2(&img, OPX_IMG_YUV420SP, w, h, fd);
    if (ret != 0) {
        QV_LOGE("QV_KERA_CreateImage2 Failed,%d, w:%d, h:%d, fd:%d", static_cast<int32_t>(ret),
                static_cast<int32_t>(w), static_cast<int32_t>(h), pstChn->iServiceFd);
        return QV_ERR_ALLOC;
    }
    // The buffer's descriptor is written after the image exists, so a failed creation leaves
    // detSubYUV untouched. picture_free takes a set pucImageData as the sign that there is memory
    // to give back.
    ST_DL_IMAGE &d = pstBuf->detSubYUV;
    d.iWidth = static_cast<int32_t>(w);
    d.iHeight = static_cast<int32_t>(h);
    // The stride comes from the created image and not from w, as media memory may pad its rows.
    // picture_free derives the block size from this value, so it must be the real one.
    d.iWidthStep = static_cast<int32_t>(img.au32Stride[0]);
    d.iChannels = IPS_YUV_CHANNELS;
    d.iBits = IPS_YUV_BITS;
    d.u64PhyAddr = img.au64PhyAddr[0];
    d.eType = QV_IMAGE_TYPE_YUV420SP;
    d.pucImageData = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(img.au64VirAddr[0]));
    return 0;
}

void picture_free(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf)
{
    ST_DL_IMAGE &d = pstBuf->detSubYUV;
    if (d.pucImageData == nullptr)
        return;
    // Luma plane plus the interleaved chroma plane of half its size. A 448 x 448 image with a
    // stride of 448 takes 200704 + 100352 = 301056 bytes.
    const uint32_t size = static_cast<uint32_t>(d.iHeight) * static_cast<uint32_t>(d.iWidthStep) * 3u / 2u;
    (void)QV_CMB_FREE(d.u64PhyAddr, d.pucImageData, size, static_cast<uint32_t>(pstChn->iServiceFd));
    // Marks the buffer as empty, so a second call for it returns at the test above instead of
    // freeing the block twice.
    d.pucImageData = nullptr;
}

// Creation and release both build their options here from the channel type, so the release undoes
// exactly the kind of set-up that was made. The channel type must therefore stay the same between
// the two calls. Picture channels get a per-buffer image and no rings; the others get the quality
// and recognition rings and no image hooks.
ST_IPC_MEM_OPTS mem_opts(const QV_IPC_HANDLE *pstChn)
{
    ST_IPC_MEM_OPTS opts = {};
    opts.pcAllocFxn = "QV_IPS_Mem_Create";
    opts.pcClearWord = "pQV_DetBGR";
    if (pstChn->enChannelType == IPS_CHN_PICTURE) {
        opts.bNoRings = 1;
        opts.pfnBufInit = picture_init;
        opts.pfnBufFree = picture_free;
    } else {
        opts.uiRings = QV_IPC_RING_DET2QA | QV_IPC_RING_MOT2REC;
        opts.bQaFirst = 1;
    }
    return opts;
}

// The crowd group block: five detector-size images, one after the other.
uint32_t group_alloc(QV_IPC_HANDLE *pstChn, ST_IPS_DET_CTX *pstDet)
{
    const uint32_t w = static_cast<uint32_t>(pstChn->iDetWidth);
    const uint32_t h = static_cast<uint32_t>(pstChn->iDetHeight);
    // Bytes of one YUV420SP image without row padding. At 1280 x 704 this is 1351680, and the
    // block for five regions is 6758400.
    const uint32_t one = w * h * 3u / 2u;
    uint64_t phy = 0;
    void *vir = nullptr;
    // the block goes by the stage's name
    const uint32_t ret = qv_ivs_mem_alloc_cmb_heap(&phy, &vir, one * QV_IPS_GROUP_NUM,
                                                   static_cast<uint32_t>(pstDet->iServiceFd),
                                                   "QV_IPS_Yolo_Det_Create", __LINE__);
    if (ret != 0)
        return ret;
    // Stored after the allocation succeeded. On failure pGroupVir keeps the null from the cleared
    // context, and QV_IPS_Yolo_Det_Del then skips the free. The size is kept as well, because both
    // the cache flush and the free need it.
    pstDet->pGroupVir = vir;
    pstDet->u64GroupPhy = phy;
    pstDet->uiGroupSize = one * QV_IPS_GROUP_NUM;
    for (uint32_t k = 0; k < QV_IPS_GROUP_NUM; ++k) {
        ST_DL_IMAGE &img = pstDet->astGroupImg[k];
        img.iWidth = static_cast<int32_t>(w);
        img.iHeight = static_cast<int32_t>(h);
        img.iWidthStep = static_cast<int32_t>(w);
        img.iChannels = IPS_YUV_CHANNELS;
        img.iBits = IPS_YUV_BITS;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        // Physical and virtual address advance by the same offset, so the media hardware and the
        // processor see the same picture under index k. With 1351680 bytes per image, image 2
        // starts at offset 2703360. The images are packed, which is why the stride above equals
        // the width.
        img.u64PhyAddr = phy + uint64_t{k} * one;
        img.pucImageData = static_cast<uint8_t *>(vir) + uint64_t{k} * one;
    }
    return 0;
}

// Times of one frame's hand-over, for its success line.
struct ST_IPS_DET_RUN {
    // Three clock readings: before the quality send, between the two sends, and after the Mot
    // send. send_both writes them and det_done reads them through the same user pointer, so they
    // describe a frame only when both sends went through.
    uint32_t uiQaUs;
    uint32_t uiMotUs;
    uint32_t uiEndUs;
};

uint32_t is_det_frame(QV_IPC_HANDLE *pstChn, uint32_t uiCounter, uint32_t uiDetFlag)
{
    return QV_IPC_IsDetFrame(pstChn, uiCounter, uiDetFlag);
}

uint32_t detect(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex, uint32_t *puiNum, void *)
{
    ST_IPS_DET_CTX *ctx = det_of(pstChn);
    if (is_crowd(pstChn)) {
        const uint32_t ret = QV_IPS_DetCrowdProc(ctx, pstBuf, uiFrameIndex, puiNum);
        if (ret != 0)
            QV_LOGE("QV_IPS_DetCrowdProc error");
        return ret;
    }
    // The infrared setting is read for each frame, so the pairing thresholds follow a mode change
    // at the next detection. The network's own thresholds do not; these are switched by
    // QV_IPS_DetChangeAlgParam.
    const uint32_t ret = QV_IPS_DetProc(ctx, pstBuf, uiFrameIndex, puiNum, QV_IPC_AlgCfg(pstChn)->IRMode);
    if (ret != 0)
        QV_LOGE("QV_IPS_DetProc error");
    return ret;
}

// Both nodes or none: the Det-to-Mot ring is looked at before the quality
// node goes out, so that a refused frame never leaves a quality submission
// behind whose frame index the next frame takes again.
uint32_t send_both(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet, uint32_t uiFrameIndex,
                   uint32_t uiNum, void *pUser)
{
    ST_IPS_DET_RUN *run = static_cast<ST_IPS_DET_RUN *>(pUser);
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(uiFrameIndex);
    // One diagnostics entry serves the frame in both nodes, so it is taken before anything is
    // sent. With no entry to be had, the frame is refused while both rings are still untouched.
    ST_DFX_FRAME *frame = QV_IPC_DetAllocDfxFrame(pstChn, pstBuf, uiFrameIndex, &kIpsSend);
    if (frame == nullptr)
        return kIpsSend.uiDfxFullCode;
    uint32_t ret = QV_IPC_DetCheckMotFree(pstChn, uiFrameIndex, frame, &kIpsSend);
    if (ret != 0) {
        QV_LOGE("Det_IPS C:%d,F:%d,Err: QV_IPS_DetSend2Mot error", C, F);
        return ret;
    }
    run->uiQaUs = low_us();
    ret = QV_IPS_DetSend2Qa(pstChn, pstBuf, bDet, uiFrameIndex, uiNum, frame);
    // The Mot node that would have carried the entry onwards is not sent after this failure, so
    // the entry is given back here. Without that, each refused quality node would use up one entry
    // for good.
    if (ret != 0) {
        QV_LOGE("Det_IPS C:%d,F:%d,Err: QV_IPS_DetSend2Qa error", C, F);
        (void)QV_DFX_FreeFrame(pstChn->pDfxHandle, frame);
        return ret;
    }
    run->uiMotUs = low_us();
    ret = QV_IPS_DetSend2Mot(pstChn, pstBuf, bDet, uiFrameIndex, uiNum, frame);
    // No free in this branch, unlike the one above: the send itself gives the entry back when the
    // ring is full, and a second free here would hit an entry that may already belong to another
    // frame.
    if (ret != 0) {
        QV_LOGE("Det_IPS C:%d,F:%d,Err: QV_IPS_DetSend2Mot error", C, F);
        return ret;
    }
    run->uiEndUs = low_us();
    return 0;
}

void det_done(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, uint32_t uiNum, uint32_t uiArriveUs,
              uint32_t uiStartUs, uint32_t uiDetUs, void *pUser)
{
    const ST_IPS_DET_RUN *run = static_cast<const ST_IPS_DET_RUN *>(pUser);
    QV_LOGD("Det_IPS C:%d,F:%d,DetNum:%d,alltime[%.4f ms] fwdtime[%.4f ms] Det2Qa[%.4f ms] Det2Mot[%.4f ms]",
            idx_of(pstChn), static_cast<int32_t>(uiFrameIndex), static_cast<int32_t>(uiNum),
            ms_of(uiArriveUs, low_us()), ms_of(uiStartUs, uiDetUs), ms_of(run->uiQaUs, run->uiMotUs),
            ms_of(run->uiMotUs, run->uiEndUs));
}

} // namespace

uint32_t QV_IPS_Mem_Yolo_Create(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("pstChn is null");
        return QV_ERR_NULL_PTR;
    }
    QV_LOGD("Mem_IPS C:%d,Mem_Create", idx_of(pstChn));
    const ST_IPC_MEM_OPTS opts = mem_opts(pstChn);
    return QV_IPC_MemCreateOpt(pstChn, &kIpsWords, &opts);
}

uint32_t QV_IPS_Mem_Yolo_Release(QV_IPC_HANDLE *pstChn)
{
    // mem_opts reads the channel, so a null channel goes to the common release without options,
    // and that release decides on the return code.
    if (pstChn == nullptr)
        return QV_IPC_MemReleaseOpt(nullptr, &kIpsWords, nullptr);
    const ST_IPC_MEM_OPTS opts = mem_opts(pstChn);
    return QV_IPC_MemReleaseOpt(pstChn, &kIpsWords, &opts);
}

uint32_t QV_IPS_Dfx_Create(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Rec_IPS,QV_IPS_Dfx_Create. h is null ");
        return QV_ERR_NULL_PTR;
    }
    // send_both takes one entry per frame, so this count limits how many frames may be under way
    // between detection and delivery. A light channel gets 32, in line with its shorter rings.
    // Once the entries run out, new frames are refused.
    const uint32_t frames = pstChn->enChannelType == IPS_CHN_LIGHT ? IPS_DFX_LIGHT : QV_IPC_DFX_FRAME_CNT;
    return QV_IPC_DfxCreate(pstChn, &kIpsWords, frames);
}

uint32_t QV_IPS_Dfx_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr)
        return QV_ERR_NULL_PTR;
    QV_LOGD("Dfx_IPS C:%d,Dfx_Del", idx_of(pstChn));
    return QV_IPC_DfxDelete(pstChn, &kIpsWords);
}

// Builds the context in an order that can be undone at each step: the cleared context hangs on the
// channel first, then comes the network, then the group block of a crowd channel. A failure of
// either later step calls QV_IPS_Yolo_Det_Del, which frees what exists so far and clears the
// channel's pointer, and the step's own code is returned.
uint32_t QV_IPS_Yolo_Det_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("Face Create Input Ptr NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Det_IPS_YOLO C:%d,Det_Create.", C);
    ST_IPS_DET_CTX *ctx =
        static_cast<ST_IPS_DET_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_IPS_DET_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Det_IPS_YOLO C:%d, malloc err in QV_IPS_Det_Create", C);
        return QV_ERR_ALLOC;
    }
    // Attached to the channel at once, because QV_IPS_Yolo_Det_Del finds the context through the
    // channel. The clearing that follows makes the network handle and the group pointer null, and
    // the delete function relies on this to tell what was created.
    pstChn->pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(ctx);
    int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pDet error %d", err);
    ctx->uiDetCounter = 0;
    ctx->iServiceFd = pstChn->iServiceFd;

    const bool traditional = QV_IPC_IsTraditionalMode() == 1;
    char path[IPS_PATH_LEN] = {};
    uint32_t ret = QV_IPC_SetModelPath(path, sizeof path, pcModePath, model_file(pstChn, traditional));
    if (ret != 0)
        QV_LOGE("ips det create set ips det model error. 0x%x. ", ret);
    ST_DET_FACE_PARAM param;
    err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stFaceParam error %d", err);
    param.u32Width = static_cast<uint32_t>(pstChn->iDetWidth);
    param.u32Height = static_cast<uint32_t>(pstChn->iDetHeight);
    // The batch size is fixed at creation and has to equal the image count of each later
    // QV_DET_FaceProcess call: five in QV_IPS_DetCrowdProc, one in QV_IPS_DetProc.
    param.u32BatchSize = is_crowd(pstChn) ? QV_IPS_GROUP_NUM : 1u;
    param.u32MinSize = IPS_MIN_FACE;
    param.u32Reserved = 0; // model priority: the service's default
    param.u32Mode = model_mode(pstChn, traditional);
    param.pMdlHandle = QV_Get_MdlHandle();
    if (strcpy_s(param.acModelPath, sizeof param.acModelPath, path) != 0)
        QV_LOGE("Strcpy Failed");

    QV_DET_FACE_HANDLE *face = nullptr;
    ret = QV_DET_FaceCreate(&face, &param);
    if (ret != 0) {
        QV_LOGE("QV_DET_FaceCreate error: 0x%x", ret);
        QV_IPS_Yolo_Det_Del(pstChn);
        return ret;
    }
    // The handle enters the context after creation succeeded. The error branch above thus leaves
    // it null, and the delete function does not try to destroy a network that was not made.
    ctx->stHead.pPrimary = face;
    if (is_crowd(pstChn)) {
        ret = group_alloc(pstChn, ctx);
        if (ret != 0) {
            QV_LOGE("Det_IPS C:%d, alloc detGroupBuf error: 0x%x", C, ret);
            QV_IPS_Yolo_Det_Del(pstChn);
            return ret;
        }
    }
    QV_LOGE("Det_IPS C:%d,QV_DET_FaceCreate suceess. Type:%d, isYtn:%d", C,
            static_cast<int32_t>(pstChn->enChannelType), traditional ? 1 : 0);
    return 0;
}

// Takes a complete context as well as one left half built by QV_IPS_Yolo_Det_Create; each part is
// freed when its pointer is set. The context goes last, since it holds the addresses needed for
// the other frees. The channel's pointer ends as null, so a second call ends at the null test with
// a log line.
void QV_IPS_Yolo_Det_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("IPS, delete Yolo Input Handle Is Null");
        return;
    }
    ST_IPS_DET_CTX *ctx = det_of(pstChn);
    if (ctx == nullptr) {
        QV_LOGE("Det_IPS C:%d,Det_Del. pDet is null error", idx_of(pstChn));
        return;
    }
    QV_LOGD("Det_IPS C:%d,Det_Del", idx_of(pstChn));
    if (ctx->pGroupVir != nullptr)
        (void)QV_CMB_FREE(ctx->u64GroupPhy, ctx->pGroupVir, ctx->uiGroupSize,
                          static_cast<uint32_t>(ctx->iServiceFd));
    ctx->pGroupVir = nullptr;
    if (face_of(ctx) != nullptr)
        (void)QV_DET_FaceDestory(face_of(ctx));
    ctx->stHead.pPrimary = nullptr;
    QV_FREE(ctx);
    pstChn->pDetHandle = nullptr;
}

uint32_t QV_IPS_Yolo_Det_Process(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex)
{
    if (pstChn == nullptr || pstBuf == nullptr || det_of(pstChn) == nullptr) {
        QV_LOGE("Face Forward Input Ptr NULL");
        return QV_ERR_NULL_PTR;
    }
    // A cycle of 0 is refused before the common frame routine sees it. The code is the same as for
    // a null pointer, so the log line is what tells the two apart.
    if (pstChn->uiDetCycle == 0) {
        QV_LOGE("uiDetCycle is 0");
        return QV_ERR_NULL_PTR;
    }
    ST_IPS_DET_CTX *ctx = det_of(pstChn);
    ST_IPS_DET_RUN run = {0, 0, 0};
    // Hands this stage's parts to the common frame routine: the test for a detection frame, the
    // detection itself, the order of the boxes, the send and the success line. The frame counter
    // is passed by address because it must live on from frame to frame, while run lasts for this
    // call and links send_both with det_done.
    const ST_IPC_DET_SHAPE_EX shape = {{&kIpsSend, "Det_IPS", nullptr, nullptr, &ctx->uiDetCounter,
                                        ctx->astDetResBoxList, is_det_frame, detect, &run},
                                       QV_IPS_SortFaceSize,
                                       send_both,
                                       det_done};
    return QV_IPC_DetProcessEx(pstChn, pstBuf, uiFrameIndex, &shape);
}

// The path for one whole picture: the network runs on the detector-size image and the raw faces,
// heads and bodies are then paired into targets in astDetResBoxList. On an error the function
// returns before pairing, so *puiNum and the box list keep their old content.
uint32_t QV_IPS_DetProc(ST_IPS_DET_CTX *pstDet, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                        uint32_t *puiNum, uint32_t uiIRMode)
{
    (void)uiFrameIndex;
    if (pstDet == nullptr || pstBuf == nullptr || puiNum == nullptr) {
        QV_LOGE("QV_IPS_DetProc Input Ptr NULL");
        return QV_ERR_NULL_PTR;
    }
    ST_DL_IMAGE img;
    // Works on a copy of the descriptor, so resetting uiFrameInfo does not change the caller's
    // buffer. The pixels themselves are not copied.
    int err = memcpy_s(&img, sizeof img, &pstBuf->stFrame.DL_Det, sizeof pstBuf->stFrame.DL_Det);
    if (err != 0)
        QV_LOGE("memcpy_s DL_Det error %d", err);
    img.uiFrameInfo = 0;
    // Uses the first slot of the array whose five slots serve the five regions of a crowd channel.
    // It is cleared for each frame, so that no count of the frame before survives.
    ST_DET_FACE_RESULT &res = pstDet->astFaceResult[0];
    err = memset_s(&res, sizeof res, 0, sizeof res);
    if (err != 0)
        QV_LOGE("memset_s stFaceResult error %d", err);
    const uint32_t ret = QV_DET_FaceProcess(face_of(pstDet), &img, 1, &res);
    if (ret != 0) {
        QV_LOGE("QV_IPS_DetProc error 0x%x.", ret);
        return ret;
    }
    // Infrared pairs at 0.34 with a face score of 0.7, visible light at 0.35 with 0.66. Infrared
    // thus asks for a surer face and a slightly weaker pairing.
    const float *th = uiIRMode != 0 ? IPS_PAIR_IR : IPS_PAIR_VIS;
    const ST_JFR_SIZE size = {img.iWidth, img.iHeight};
    QV_IPS_DetMatchFacePed(pstDet, &res, pstDet->astDetResBoxList, size, puiNum, th[0], th[1]);
    return 0;
}

// Gathers the three result lists into one scratch structure, joins faces with heads, then both
// with bodies, and writes one box record per resulting triple. The head step comes first because
// the body step works on the same structure. The boxes are in pixels of the image whose size is
// passed as stSize.
void QV_IPS_DetMatchFacePed(ST_IPS_DET_CTX *pstDet, const ST_DET_FACE_RESULT *pstResult,
                            ST_DL_DET_RES_BOX *pastOut, ST_JFR_SIZE stSize, uint32_t *puiNum, float fThresh0,
                            float fThresh1)
{
    ST_DET_PED_FACE &ped = pstDet->stPedFace;
    ST_DET_PED_FACE_LIST &list = pstDet->astRegionList[0];
    int err = memset_s(&ped, sizeof ped, 0, sizeof ped);
    if (err != 0)
        QV_LOGE("memset_s stPedFace error %d", err);
    err = memset_s(&list, sizeof list, 0, sizeof list);
    if (err != 0)
        QV_LOGE("memset_s stMatchList error %d", err);
    (void)QV_DET_ConvPedFaceResult(&ped, &pstResult->stFaceList);
    (void)QV_DET_ConvPedFaceResult(&ped, &pstResult->stHeadList);
    (void)QV_DET_ConvPedFaceResult(&ped, &pstResult->stBodyList);
    (void)QV_DET_MatchFaceWithHeadYolo(&ped, stSize.iWidth, stSize.iHeight, 1);
    (void)QV_DET_MatchFaceWithBodyYolo(&ped, &list, stSize.iWidth, stSize.iHeight, fThresh0, fThresh1);
    // pastOut has room for QV_JFR_MAX_DET_BOX records. A longer match list is cut here, and the
    // reported count is the cut one.
    const uint32_t num = list.u32Num > QV_JFR_MAX_DET_BOX ? QV_JFR_MAX_DET_BOX : list.u32Num;
    for (uint32_t k = 0; k < num; ++k) {
        const ST_DET_PED_FACE_TRIPLE &t = list.astTriple[k];
        ST_DL_DET_RES_BOX &rec = pastOut[k];
        // All three boxes are copied whether the part was found or not. A reader has to look at
        // bHeadValid and bFaceValid before it uses the head or face box.
        QV_IPC_ConvDet2IpcBox(&rec.stMain, &t.stBody);
        rec.bSynth = t.u32BodySynth;
        QV_IPC_ConvDet2IpcBox(&rec.stHead, &t.stHead);
        rec.bHeadValid = t.u32HeadValid;
        QV_IPC_ConvDet2IpcBox(&rec.stFace, &t.stFace);
        rec.bFaceValid = t.u32FaceValid;
    }
    *puiNum = num;
}

// Puts the widest face first: with widths 25 and 40 in a and b the result is 1, so b goes ahead.
// The 64-bit difference keeps extreme corner values from overflowing. The valid flag of the face
// plays no part, so a record without a face is placed by whatever its face box holds.
int32_t QV_IPS_SortFaceSize(const ST_DL_DET_RES_BOX *a, const ST_DL_DET_RES_BOX *b)
{
    const int64_t wa = int64_t{a->stFace.right} - a->stFace.left;
    const int64_t wb = int64_t{b->stFace.right} - b->stFace.left;
    if (wa < wb)
        return 1;
    if (wa == wb)
        return 0;
    return -1;
}

uint32_t QV_IPS_DetSend2Qa(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                           uint32_t uiFrameIndex, uint32_t uiNum, ST_DFX_FRAME *pstDfxFrame)
{
    if (pstChn == nullptr || pstBuf == nullptr || det_of(pstChn) == nullptr)
        return QV_ERR_NULL_PTR;
    return QV_IPC_DetSendQa(pstChn, pstBuf, bDet, uiFrameIndex, uiNum, det_of(pstChn)->astDetResBoxList,
                            pstDfxFrame, &kIpsSend);
}

// A full ring gives the diagnostics entry back.
uint32_t QV_IPS_DetSend2Mot(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiNum, ST_DFX_FRAME *pstDfxFrame)
{
    // Here a missing diagnostics entry is refused, which QV_IPS_DetSend2Qa does not do. The box
    // list belongs to the detection context, so both sends need that context to exist.
    if (pstChn == nullptr || pstBuf == nullptr || det_of(pstChn) == nullptr || pstDfxFrame == nullptr)
        return QV_ERR_NULL_PTR;
    return QV_IPC_DetSendNext(pstChn, pstBuf, bDet, uiFrameIndex, uiNum, det_of(pstChn)->astDetResBoxList,
                              pstDfxFrame, &kIpsSend);
}

// Switches the network's thresholds to the colour mode in the current configuration: flag 1 for
// infrared, 0 for visible light. It has to be called when IRMode changes, because QV_IPS_DetProc
// reads the mode for pairing only and does not touch the network.
uint32_t QV_IPS_DetChangeAlgParam(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    ST_DET_CONTROL_PARAM ctrl;
    const int err = memset_s(&ctrl, sizeof ctrl, 0, sizeof ctrl);
    if (err != 0)
        QV_LOGE("memset_s faceDetControl error %d", err);
    ctrl.u32Cmd = QV_DET_CTRL_RESET_THRESH;
    ctrl.u32Flag = 0;
    const uint32_t irMode = QV_IPC_AlgCfg(pstChn)->IRMode;
    if (irMode != 0) {
        ctrl.u32Flag = 1;
        QV_LOGD("face det change color mode to infrared.%d.", static_cast<int32_t>(irMode));
    }
    // Without a detection context the control call gets a null handle, and its return code goes
    // back to the caller.
    const ST_IPS_DET_CTX *ctx = det_of(pstChn);
    const uint32_t ret = QV_DET_FaceControl(ctx != nullptr ? face_of(ctx) : nullptr, &ctrl);
    if (ret != 0)
        QV_LOGE("QV_DET_FaceControl faili.0x%x.", ret);
    return ret;
}

// ---- crowd detection in five regions ----

namespace
{

// Regions as fractions of the source: x, y, width, height.
const double kCrowdRegion[QV_IPS_GROUP_NUM][4] = {
    {0.0, 0.0, 0.45, 0.45}, {0.25, 0.0, 0.45, 0.45}, {0.55, 0.0, 0.45, 0.45},
    {0.0, 0.4, 0.6, 0.6},   {0.4, 0.4, 0.6, 0.6},
};

const float kCrowdPairThresh = 0.25f;
const float kCrowdFaceThresh = 0.4f;
// Neighbouring regions share parts of the picture: x from 0.25 to 0.45 lies in the first two, and
// y from 0.4 to 0.45 in both rows. A face there is detected more than once, and an overlap above
// this value marks two boxes as the same face.
const float kCrowdNmsThresh = 0.2f;
const double kCrowdMinWidthRatio = 0.45; // face width over height
const double kCrowdMinHeightRatio = 0.6; // face height over width

double ms_between(int64_t fromUs, int64_t toUs)
{
    return static_cast<double>(toUs - fromUs) / 1000.0;
}

// Scale first, then offset, then truncation. For the second region of a 1920 x 1080 source with a
// detector width of 1280, the x scale is 864 / 1280 = 0.675 and the offset 480, so x = 200 in the
// region image becomes 135 + 480 = 615 in the source.
int32_t scale_coord(int32_t v, float fScale, float fOff)
{
    return static_cast<int32_t>(fScale * static_cast<float>(v) + fOff);
}

void transform_obj(ST_DET_OBJ *pstObj, float fOffX, float fOffY, float fScaleX, float fScaleY)
{
    pstObj->left = scale_coord(pstObj->left, fScaleX, fOffX);
    pstObj->top = scale_coord(pstObj->top, fScaleY, fOffY);
    pstObj->right = scale_coord(pstObj->right, fScaleX, fOffX);
    pstObj->bottom = scale_coord(pstObj->bottom, fScaleY, fOffY);
}

// Source pixels to detection pixels: trunc(v x to / from), exact in integers.
int32_t rescale_coord(int32_t v, int32_t iTo, int32_t iFrom)
{
    // The product is formed in 64 bits, as a coordinate times a picture size may not fit in 32.
    // Source x = 615 with widths 1920 and 1280 gives 787200 / 1920 = 410. The divisor is the
    // source size, so this must not be 0.
    return static_cast<int32_t>(static_cast<int64_t>(v) * iTo / iFrom);
}

void rescale_obj(ST_DET_OBJ *pstObj, int32_t iSrcW, int32_t iSrcH, int32_t iDetW, int32_t iDetH)
{
    pstObj->left = rescale_coord(pstObj->left, iDetW, iSrcW);
    pstObj->top = rescale_coord(pstObj->top, iDetH, iSrcH);
    pstObj->right = rescale_coord(pstObj->right, iDetW, iSrcW);
    pstObj->bottom = rescale_coord(pstObj->bottom, iDetH, iSrcH);
}

// Faces, heads and bodies of one region image into the region's triples.
void crowd_match(ST_IPS_DET_CTX *pstDet, const ST_DET_FACE_RESULT *pstResult, ST_DET_PED_FACE_LIST *pstList,
                 int32_t iDetW, int32_t iDetH)
{
    // This scratch structure is shared by the five regions, so it is cleared before each one;
    // leftovers would pair faces of one region with bodies of another. The output list is the
    // region's own. Pairing is looser than for a whole picture: 0.25 and 0.4 as against 0.35 and
    // 0.66 in visible light.
    ST_DET_PED_FACE *pstPedFace = &pstDet->stPedFace;
    int err = memset_s(pstPedFace, sizeof *pstPedFace, 0, sizeof *pstPedFace);
    if (err != 0)
        QV_LOGE("memset_s stPedFace error %d", err);
    err = memset_s(pstList, sizeof *pstList, 0, sizeof *pstList);
    if (err != 0)
        QV_LOGE("memset_s stFaceList error %d", err);
    (void)QV_DET_ConvPedFaceResult(pstPedFace, &pstResult->stFaceList);
    (void)QV_DET_ConvPedFaceResult(pstPedFace, &pstResult->stHeadList);
    (void)QV_DET_ConvPedFaceResult(pstPedFace, &pstResult->stBodyList);
    (void)QV_DET_MatchFaceWithHeadYolo(pstPedFace, iDetW, iDetH, 0);
    (void)QV_DET_MatchFaceWithBodyYolo(pstPedFace, pstList, iDetW, iDetH, kCrowdPairThresh, kCrowdFaceThresh);
}

// Stable: equal scores keep the order of the regions.
void sort_gather(ST_DET_PED_FACE_TRIPLE *pastTriple, uint32_t uiNum)
{
    // Insertion sort, highest face score first. An entry moves only past strictly lower scores,
    // which keeps equal ones in place: 0.6, 0.9, 0.6 becomes 0.9, the first 0.6, the second 0.6.
    // The current triple is held as a copy because the shifting overwrites its slot.
    for (uint32_t i = 1; i < uiNum; ++i) {
        const ST_DET_PED_FACE_TRIPLE stCur = pastTriple[i];
        uint32_t j = i;
        for (; j > 0 && QV_DET_AllFaceNMSComparator(&pastTriple[j - 1], &stCur) > 0; --j)
            pastTriple[j] = pastTriple[j - 1];
        pastTriple[j] = stCur;
    }
}

float face_iou(const ST_DET_OBJ &a, const ST_DET_OBJ &b)
{
    // Corners are inclusive, hence the + 1: left 10 and right 19 make a width of 10 and a centre
    // of 10 + 5 = 15.
    const float aw = static_cast<float>(a.right - a.left + 1);
    const float ah = static_cast<float>(a.bottom - a.top + 1);
    const float bw = static_cast<float>(b.right - b.left + 1);
    const float bh = static_cast<float>(b.bottom - b.top + 1);
    // The measure reads centres.
    return QV_BboxIOU(static_cast<float>(a.left) + aw / 2.0f, static_cast<float>(a.top) + ah / 2.0f, aw, ah,
                      static_cast<float>(b.left) + bw / 2.0f, static_cast<float>(b.top) + bh / 2.0f, bw, bh);
}

// Clears the face flag of every later face overlapping a kept one.
void suppress_faces(ST_DET_PED_FACE_TRIPLE *pastTriple, uint32_t uiNum)
{
    // Needs the order made by sort_gather, as the earlier entry of an overlapping pair is the one
    // that stays. A face already cleared is skipped here and clears no others: if A overlaps B and
    // B overlaps C but A does not overlap C, then A and C remain. The entries stay in place with
    // the flag at 0, and write_targets leaves them out.
    for (uint32_t i = 0; i < uiNum; ++i) {
        if (pastTriple[i].u32FaceValid == 0)
            continue;
        for (uint32_t j = i + 1; j < uiNum; ++j) {
            if (pastTriple[j].u32FaceValid != 0 &&
                face_iou(pastTriple[i].stFace, pastTriple[j].stFace) > kCrowdNmsThresh)
                pastTriple[j].u32FaceValid = 0;
        }
    }
}

bool face_shape_ok(const ST_DET_OBJ &face)
{
    const int64_t fw = static_cast<int64_t>(face.right) - face.left + 1;
    const int64_t fh = static_cast<int64_t>(face.bottom) - face.top + 1;
    // Sides of one pixel or less, or reversed corners, are rejected before the division, so
    // neither ratio can divide by zero.
    if (fw <= 1 || fh <= 1)
        return false;
    const double w = static_cast<double>(fw);
    const double h = static_cast<double>(fh);
    // Together the two limits allow width over height from 0.45 to about 1.67. A 20 x 50 face
    // fails with 0.4, a 60 x 40 one passes, and a 70 x 40 one fails because 40 / 70 is about 0.57.
    // The sides are in detection pixels, after both coordinate conversions.
    return w / h >= kCrowdMinWidthRatio && h / w >= kCrowdMinHeightRatio;
}

uint32_t write_targets(ST_IPS_DET_CTX *pstDet, const ST_DET_PED_FACE_TRIPLE *pastTriple, uint32_t uiNum)
{
    uint32_t uiOut = 0;
    // The entries arrive with the best score first, so when the output is full it is the weakest
    // faces that are left out. Rejected entries take no slot, and the written records lie without
    // gaps.
    for (uint32_t i = 0; i < uiNum && uiOut < QV_JFR_MAX_DET_BOX; ++i) {
        const ST_DET_PED_FACE_TRIPLE &t = pastTriple[i];
        if (t.u32FaceValid == 0 || !face_shape_ok(t.stFace))
            continue;
        ST_DL_DET_RES_BOX &o = pstDet->astDetResBoxList[uiOut++];
        QV_IPC_ConvDet2IpcBox(&o.stMain, &t.stBody);
        // Written as 0 whatever the triple says, unlike in QV_IPS_DetMatchFacePed. The face is
        // what counts in this path: a body or head without a valid face makes no target.
        o.bSynth = 0;
        QV_IPC_ConvDet2IpcBox(&o.stHead, &t.stHead);
        o.bHeadValid = t.u32HeadValid;
        QV_IPC_ConvDet2IpcBox(&o.stFace, &t.stFace);
        o.bFaceValid = 1;
    }
    return uiOut;
}

} // namespace

// Cuts five overlapping regions from the source picture, scales each to detector size and runs
// them as one batch, so that small faces cover more pixels. Each region's triples go from region
// image to source pixels and on to detection pixels. They thus end in the same coordinates as
// those of QV_IPS_DetProc, and the later stages need not know which path ran.
uint32_t QV_IPS_DetCrowdProc(ST_IPS_DET_CTX *pstDet, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                             uint32_t *puiNum)
{
    if (pstDet == nullptr) {
        QV_LOGE("QV_IPS_DetCrowdProc Input pDet Ptr NULL");
        return QV_ERR_NULL_PTR;
    }
    if (pstBuf == nullptr) {
        QV_LOGE("QV_IPS_DetCrowdProc Input pQV_DetBGR Ptr NULL");
        return QV_ERR_NULL_PTR;
    }
    const int64_t startUs = elapsedus();
    const ST_DL_IMAGE &src = pstBuf->stFrame.DL_Src;
    const int32_t W = src.iWidth;
    const int32_t H = src.iHeight;
    const int32_t Dw = pstBuf->stFrame.DL_Det.iWidth;
    const int32_t Dh = pstBuf->stFrame.DL_Det.iHeight;

    ST_DL_IMAGE astSrc[QV_IPS_GROUP_NUM];
    ST_IVS_RECT astRoi[QV_IPS_GROUP_NUM];
    for (uint32_t r = 0; r < QV_IPS_GROUP_NUM; ++r) {
        astSrc[r] = src;
        // The fractions are truncated to whole source pixels and must fit in 16 bits. For a 1920 x
        // 1080 source the fourth region becomes x 0, y 432, w 1152, h 648. The resize call takes
        // one source per rectangle, hence the five copies of the same descriptor.
        astRoi[r].x = static_cast<int16_t>(kCrowdRegion[r][0] * W);
        astRoi[r].y = static_cast<int16_t>(kCrowdRegion[r][1] * H);
        astRoi[r].w = static_cast<int16_t>(kCrowdRegion[r][2] * W);
        astRoi[r].h = static_cast<int16_t>(kCrowdRegion[r][3] * H);
    }
    // A region that could not be scaled is detected as its image stands.
    uint32_t ret = QV_RSZ_RoiResize(astSrc, astRoi, pstDet->astGroupImg, QV_IPS_GROUP_NUM);
    if (ret != 0)
        QV_LOGW("Det_IPS F:%d,QV_RSZ_RoiResize error: 0x%x", static_cast<int32_t>(uiFrameIndex), ret);
    (void)QV_KERA_FlushCache(pstDet->u64GroupPhy, pstDet->pGroupVir, pstDet->uiGroupSize,
                             static_cast<uint32_t>(pstDet->iServiceFd));
    const int64_t resizeUs = elapsedus();

    int err = memset_s(pstDet->astFaceResult, sizeof pstDet->astFaceResult, 0, sizeof pstDet->astFaceResult);
    if (err != 0)
        QV_LOGE("memset_s astFaceResult error %d", err);
    // On an error the function leaves before anything is written to the box list or to *puiNum, so
    // the caller must go by the return code.
    ret = QV_DET_FaceProcess(static_cast<QV_DET_FACE_HANDLE *>(pstDet->stHead.pPrimary), pstDet->astGroupImg,
                             QV_IPS_GROUP_NUM, pstDet->astFaceResult);
    if (ret != 0) {
        QV_LOGE("Det_IPS F:%d,Err: QV_DET_FaceProcess error.", static_cast<int32_t>(uiFrameIndex));
        return ret;
    }
    const int64_t fwdUs = elapsedus();

    uint32_t uiGather = 0;
    for (uint32_t r = 0; r < QV_IPS_GROUP_NUM; ++r) {
        ST_DET_PED_FACE_LIST *pstList = &pstDet->astRegionList[r];
        crowd_match(pstDet, &pstDet->astFaceResult[r], pstList, Dw, Dh);
        // Source pixels per pixel of the region image. For the first region of a 1920 x 1080
        // source and a 1280 x 704 detector this is 864 / 1280 = 0.675 across and 486 / 704, about
        // 0.69, down. It uses the exact fraction, while the offset below is the truncated
        // rectangle actually cut.
        const float fScaleX = static_cast<float>(kCrowdRegion[r][2] * W / Dw);
        const float fScaleY = static_cast<float>(kCrowdRegion[r][3] * H / Dh);
        (void)QV_IPS_Transform(pstList, static_cast<float>(astRoi[r].x), static_cast<float>(astRoi[r].y),
                               fScaleX, fScaleY);
        const uint32_t uiNum = std::min<uint32_t>(pstList->u32Num, QV_IPS_CROWD_LIST);
        for (uint32_t k = 0; k < uiNum; ++k) {
            ST_DET_PED_FACE_TRIPLE &t = pstList->astTriple[k];
            // The transform above left the boxes in source pixels; this step brings them to the
            // size of the detection image. It must come after the transform and run once per
            // triple, since each conversion works in place.
            rescale_obj(&t.stBody, W, H, Dw, Dh);
            rescale_obj(&t.stHead, W, H, Dw, Dh);
            rescale_obj(&t.stFace, W, H, Dw, Dh);
            // Once the gather table is full, further triples are skipped. This happens in region
            // order and before sorting, so the table's size sets how many reach the score
            // comparison.
            if (uiGather < QV_IPS_CROWD_MAX)
                pstDet->astGather[uiGather++] = t;
        }
    }
    // Sorting must come before suppression, which keeps the earlier of two overlapping faces, and
    // suppression before writing, which skips the cleared ones. In another order one face could be
    // reported twice or the weaker box could win.
    sort_gather(pstDet->astGather, uiGather);
    suppress_faces(pstDet->astGather, uiGather);
    const uint32_t uiFinal = write_targets(pstDet, pstDet->astGather, uiGather);
    if (puiNum != nullptr)
        *puiNum = uiFinal;
    const int64_t endUs = elapsedus();
    QV_LOGD("all:[%4f ms] resize:[%4f ms] fwd [%4f ms] match:[%4f ms] iFinalDetNum:%d",
            ms_between(startUs, endUs), ms_between(startUs, resizeUs), ms_between(resizeUs, fwdUs),
            ms_between(fwdUs, endUs), static_cast<int32_t>(uiFinal));
    return 0;
}

// Works in place from region image pixels to source pixels, so a second call on the same list
// would scale it again. A null list is accepted and gives 0. The count is limited to the list's
// size, as in the loop that follows the call in QV_IPS_DetCrowdProc.
uint32_t QV_IPS_Transform(ST_DET_PED_FACE_LIST *pstList, float fOffX, float fOffY, float fScaleX,
                          float fScaleY)
{
    if (pstList == nullptr)
        return 0;
    const uint32_t uiNum = std::min<uint32_t>(pstList->u32Num, QV_IPS_CROWD_LIST);
    for (uint32_t k = 0; k < uiNum; ++k) {
        ST_DET_PED_FACE_TRIPLE &t = pstList->astTriple[k];
        transform_obj(&t.stBody, fOffX, fOffY, fScaleX, fScaleY);
        transform_obj(&t.stHead, fOffX, fOffY, fScaleX, fScaleY);
        transform_obj(&t.stFace, fOffX, fOffY, fScaleX, fScaleY);
    }
    return 0;
}

// Higher face score first: scores 0.5 and 0.8 give 1, so b goes ahead. The 0 for equal scores is
// what lets sort_gather keep the order of the regions.
int32_t QV_DET_AllFaceNMSComparator(const ST_DET_PED_FACE_TRIPLE *a, const ST_DET_PED_FACE_TRIPLE *b)
{
    if (a->stFace.score < b->stFace.score)
        return 1;
    if (a->stFace.score == b->stFace.score)
        return 0;
    return -1;
}

// ---- tracking stage ----

namespace
{

// Index of the last of the 17 threshold words, 0.8 by default. QV_IPS_Mot_Create keeps this word
// in the context, and mot_work passes it to the tracker through its integer view, so the bits
// travel unchanged and are not converted.
const uint32_t IPS_USER_WORD = 16;
const int32_t IPS_FACE_MODE_CHECK = 1; // FaceDetectMode that turns the face check off
const int32_t IPS_FACE_MODE_NONE = 2;  // FaceDetectMode without faces

const float kIpsThresh[QV_MOT_THRESH_WORDS] = {0,    0,    0.3f,  0.4f, 0.4f, 0.25f, 0.4f,  0,   0.82f,
                                               0.4f, 0.6f, 0.65f, 0.5f, 0.4f, 0,     0.82f, 0.8f};
// Pairs of index and integer value for the words that hold integers: 0, 1, 7 and 14. The float
// table has 0 at exactly these places. A change to one of them belongs here, since a float there
// would be read by its bits.
const int32_t kIpsThreshInt[][2] = {{0, 20}, {1, 10}, {7, 2}, {14, 3}};

const ST_IPC_MOT_WORDS kIpsMotWords = {"KeyFrame_IPS", 0, "Mot_IPS", "IQV_MOT_Create"};

ST_IPS_MOT_CTX *mot_of(const QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_IPS_MOT_CTX *>(pstChn->pMotHandle);
}

const ST_IPC_MOT_ARG_SET kIpsArgSet = {
    0, 1, {-1.0f, -1.0f, -1.0f}, 0, {40, 6, 12, 0, 0, 20, 0}, {1.5f, 3.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f}};

ST_JFR_CORNERS corners_of(const ST_IPC_BOX &b)
{
    return QV_IPC_BoxCorners(b);
}

// The tracker input record of the target's detection in this frame; null
// when the index lies outside the input.
const ST_DL_DET_RES_BOX *input_record(const ST_MOT_INPUT &in, int32_t iIndex)
{
    // The count is limited to the table before the index is tested, so a large uiDetNum cannot
    // lead past the end of the box table. A target with a negative index is turned away by the
    // same test.
    const uint32_t num = in.uiDetNum < QV_MOT_MAX_TGT ? in.uiDetNum : QV_MOT_MAX_TGT;
    if (iIndex < 0 || static_cast<uint32_t>(iIndex) >= num)
        return nullptr;
    return &in.astDetResBox[iIndex];
}

// Expects a cleared record. The rider box, the face and both feature flags are written on some
// paths only, and elsewhere the 0 from QV_IPS_MotConvResult is the answer.
void fill_record(const ST_MOT_INPUT &in, const ST_MOT_TARGET &t, int32_t iFaceMode, ST_JFR_TRACK *r)
{
    r->enTrackType = static_cast<uint32_t>(t.enDetailClass);
    r->iClassSub = static_cast<uint32_t>(t.enLastDetClass);
    // The body box: a person tracked by its face has the head as main box.
    r->stTrackRect = QV_IPC_MotCorners(t.stBodyRect);
    r->iTrackID = static_cast<uint32_t>(t.iTrackID);
    r->bEnd = static_cast<uint32_t>(t.bDeleted);
    if (r->enTrackType == QV_DET_CLASS_NONMOTOR)
        r->stRiderRect = QV_IPC_MotCorners(t.stRiderRect);
    r->iHaveFace = static_cast<uint32_t>(t.iHaveFace);
    r->bFaceCheck = iFaceMode != IPS_FACE_MODE_CHECK ? 1u : 0u;
    r->iDetIndex = static_cast<uint32_t>(t.iInputIdx);
    r->bRiderVote = static_cast<uint32_t>(t.bPersonClassFlag);
    r->bDetRect = t.bMatched != 0 ? 1u : 0u;
    // A face is attached when the track was matched to a detection in this frame, the tracker
    // knows a face for it, and the configuration works with faces. The box comes from the
    // detection record and not from the tracker, so a record without a valid face leaves bHasFace
    // at 0 even when iHaveFace is set.
    if (r->bDetRect == 1 && t.iHaveFace != 0 && iFaceMode != IPS_FACE_MODE_NONE) {
        const ST_DL_DET_RES_BOX *det = input_record(in, t.iInputIdx);
        if (det != nullptr && det->bFaceValid == 1) {
            r->bHasFace = 1;
            r->stFaceRect = corners_of(det->stFace);
        }
    }
    // Body features go along when the track has no detection in this frame, face features when it
    // has a face in it. As a face needs a match, a record holds one of the two kinds and not both.
    // The valid flag is copied in either case, and the feature values only when it is set.
    if (r->bDetRect == 0) {
        r->bPedReidValid = static_cast<uint32_t>(t.bBodyFeaValid);
        if (t.bBodyFeaValid != 0 &&
            memcpy_s(r->afPedReid, sizeof r->afPedReid, t.afBodyFea, sizeof t.afBodyFea) != 0)
            QV_LOGE("MOTERR: memcpy_s ped reid error!");
    }
    // Reads the flag set further up, so this step has to stay after the face was attached.
    if (r->bHasFace == 1) {
        r->bFaceReidValid = static_cast<uint32_t>(t.bFaceFeaValid);
        if (t.bFaceFeaValid != 0 &&
            memcpy_s(r->afFaceReid, sizeof r->afFaceReid, t.afFaceFea, sizeof t.afFaceFea) != 0)
            QV_LOGE("MOTERR: memcpy_s face reid error!");
    }
}

// Under the Mot-to-Rec mutex: conversion, then the ended records first.
void fill_tracks(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode, const ST_DET2MOT *pstDet, void *pUser)
{
    // The conversion goes to the context's work node and the ordering copies from there, because
    // the work node can hold more tracks than the ring node takes. mot_callback later falls back
    // on the same work node, which must therefore stay unchanged until that call.
    ST_IPS_MOT_CTX *ctx = static_cast<ST_IPS_MOT_CTX *>(pUser);
    QV_IPS_MotConvResult(pstChn, ctx);
    QV_IPC_MotOrderTracks(pstNode, ctx->stWorkNode.satTrackingList, ctx->stWorkNode.uiTrackNum);
    pstNode->uiArriveTime = pstDet->uiArriveTime;
    // The arrival time is passed on for the total, while the send time is new: recognition takes
    // it as the start of the node's wait in the ring.
    pstNode->uiSendTime = low_us();
}

// The tracking output of a detection frame, from a copy of the node. With
// more than 30 records the node lacks live ones; the copy then lists the
// first 30 live records in conversion order.
void mot_callback(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode)
{
    if (pstNode->bDet != 1)
        return;
    ST_IPS_MOT_CTX *ctx = mot_of(pstChn);
    // The list may be rewritten below, while the node itself is meant for the recognition thread.
    // Working on a copy keeps the callback's view apart from that.
    ST_MOT2REC *out = &ctx->stOutNode;
    if (memcpy_s(out, sizeof *out, pstNode, sizeof *pstNode) != 0)
        QV_LOGE("memcpy_s stOutNode error");
    const ST_MOT2REC &work = ctx->stWorkNode;
    // Ended records come first in the node, so with more than 30 they push live ones out. With 34
    // records of which 3 have ended, 31 are live and the copy lists the first 30; with 10 ended it
    // lists the 24 live ones. The new count goes with the list, since slots behind it keep their
    // old content.
    if (work.uiTrackNum > QV_JFR_MAX_VALID_TRACK) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < work.uiTrackNum && i < QV_JFR_MAX_TRACK && n < QV_JFR_MAX_VALID_TRACK; ++i) {
            if (work.satTrackingList[i].bEnd == 0)
                out->satTrackingList[n++] = work.satTrackingList[i];
        }
        out->uiTrackNum = n;
    }
    if (pstChn->enChannelType == IPS_CHN_CROWD)
        QV_IPC_SendCrowdMotCallBack(pstChn, out);
    else
        QV_IPC_SendMotCallBack(pstChn, out);
}

const ST_IPC_MOT_SEND_CFG kIpsMotSend = {"Mot_IPS", QV_IPC_ERR_MOT_RING_FULL, fill_tracks, mot_callback};

// Works on one detection node: scale the boxes to tracker coordinates, run the tracker, then send
// the result to recognition, where conversion and callback also take place through kIpsMotSend.
// Input, output and work node live in the context and are reused, so this may run on one thread
// only.
uint32_t mot_work(QV_IPC_HANDLE *pstChn, ST_IPS_MOT_CTX *ctx, const ST_DET2MOT *det)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(det->uiFrameIndex);
    const uint32_t startUs = low_us();
    // Read before tracking, because the backlog of the recognition ring decides the gap value
    // handed to the tracker for this very frame.
    const uint32_t backlog = QV_IPC_MotRecBacklog(pstChn, det->uiFrameIndex, "Mot_IPS");
    // A negative setting becomes 0 here. Cast directly, it would turn into a huge unsigned limit.
    const uint32_t limit = pstChn->iMotMaxTrackNum > 0 ? static_cast<uint32_t>(pstChn->iMotMaxTrackNum) : 0u;
    QV_IPC_MotScaleTargets(pstChn, det, &ctx->stInput, limit);
    const int32_t gap = static_cast<int32_t>(QV_GetGapValue(backlog, &pstChn->uiGapValue));
    uint32_t ret =
        QV_IPC_MotRunTracker(pstChn, det, &ctx->stInput, &ctx->stOutput, gap, ctx->uUserWord.iVal, "Mot_IPS");
    if (ret != 0)
        return ret; // the frame's diagnostics entry stays open: it is reported lost
    const uint32_t motUs = low_us();
    ret = QV_IPC_MotSend2Rec(pstChn, det, &kIpsMotSend, ctx);
    if (ret != 0)
        return ret;
    const uint32_t endUs = low_us();
    QV_LOGD("Mot_IPS C:%d,F:%d,iDetNum:%d,iMot2RecNum:%d alltime[%.4f ms] passtime[%.4f ms] mot[%.4f ms] "
            "callback[%.4f ms]",
            C, F, static_cast<int32_t>(det->uiBoxNum), static_cast<int32_t>(backlog),
            ms_of(det->uiArriveTime, endUs), ms_of(det->uiSendTime, startUs), ms_of(startUs, motUs),
            ms_of(motUs, endUs));
    return 0;
}

// Relies on the order of the class constants: below the tricycle they are vehicles, from the
// tricycle up to just before the rider non-motor vehicles, and from the rider on persons. A new
// class has to be placed in the range of its kind.
uint32_t obj_type_of(uint32_t uiClass)
{
    if (uiClass < QV_DET_CLASS_TRICYCLE)
        return QV_IPC_OBJ_VEHICLE;
    if (uiClass < QV_DET_CLASS_RIDER)
        return QV_IPC_OBJ_NONMOTOR;
    return QV_IPC_OBJ_PERSON;
}

// 64-bit product, truncating division, then 16 bits: 300 from a width of 1280 to one of 1920 gives
// 450. The result has to fit in 16 bits and iFrom must not be 0.
int16_t scale16(int32_t v, int32_t iTo, int32_t iFrom)
{
    return static_cast<int16_t>(static_cast<int64_t>(iTo) * v / iFrom);
}

void log_crowd(const QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstNode, const ST_IPC_RESULT *res)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(pstNode->uiFrameIndex);
    QV_LOGD("MOT C:%d,F:%d,Mot callback: %p--tp:%d", C, F, static_cast<const void *>(res),
            static_cast<int32_t>(res->tp));
    QV_LOGD("Mot_Out, Ch_Type:%d,C:%d, F:%d, ObjNum:%d", static_cast<int32_t>(pstChn->enChannelType), C, F,
            static_cast<int32_t>(res->ObjNum));
    for (uint32_t i = 0; i < res->ObjNum; ++i) {
        const ST_IPC_RESULT_OBJ &o = res->astObj[i];
        const ST_IVS_RECT &r = o.unAttr.stPed.stPedRect;
        const ST_IVS_RECT &f = o.unAttr.stPed.FaceRect;
        QV_LOGD("Mot_Out, C:%d, F:%d, ID:%lld, ObjType:%d, bDetRect:%d, bValid:%d, Rect:[%d,%d,%d,%d], "
                "bHasFace:%d, bFaceValid:%d, FaceRect:[%d,%d,%d,%d]",
                C, F, static_cast<long long>(o.iTrackID), static_cast<int32_t>(o.ObjType),
                static_cast<int32_t>(o.bDetRect), static_cast<int32_t>(o.bValid), r.x, r.y, r.w, r.h,
                static_cast<int32_t>(o.unAttr.stPed.bHasFace),
                static_cast<int32_t>(o.unAttr.stPed.bFaceValid), f.x, f.y, f.w, f.h);
    }
}

} // namespace

uint32_t QV_IPS_Mot_GetThresh(ST_MOT_THRESHOLD *pstThresh)
{
    if (pstThresh == nullptr) {
        QV_LOGE("IPS_Mot_GetThresh, Threshold is null error");
        return QV_ERR_NULL_PTR;
    }
    QV_IPC_MotSetThresh(pstThresh, kIpsThresh, kIpsThreshInt, sizeof kIpsThreshInt / sizeof kIpsThreshInt[0]);
    return 0;
}

uint32_t QV_IPS_Mot_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath)
{
    if (pstChn == nullptr || pstThresh == nullptr || pcModePath == nullptr) {
        QV_LOGE("Mot_IPS, Mot Create Input Ptr Null");
        return QV_ERR_NULL_PTR;
    }
    // Answers with success and no context. QV_IPS_Mot_Del has the matching early return, so a
    // picture channel passes both calls without an error line.
    if (pstChn->enChannelType == IPS_CHN_PICTURE)
        return 0;
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Mot_IPS C:%d,Mot_Create", C);
    ST_IPS_MOT_CTX *ctx =
        static_cast<ST_IPS_MOT_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_IPS_MOT_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Mot_IPS,C:%d,IvsMalloc err in QV_IVS_ALLOC.", C);
        return QV_ERR_ALLOC;
    }
    const int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pMot error %d", err);
    // Attached before the checks below, because QV_IPC_MotUndo and QV_IPC_MotStart are given the
    // channel and have to find the context through it.
    pstChn->pMotHandle = reinterpret_cast<QV_MOT_HANDLE *>(ctx);
    QV_IPC_MotFillArgs(pstChn, pstThresh, &kIpsArgSet, &ctx->stInArgs);
    ctx->uUserWord = pstThresh->astWord[IPS_USER_WORD];
    uint32_t ret = QV_IPC_MotCheckMaxTrack(pstChn);
    if (ret != 0)
        return QV_IPC_MotUndo(pstChn, ret);
    const uint32_t bReid = pstChn->enChannelType != IPS_CHN_NO_REID ? 1u : 0u;
    QV_IPC_MotFillSys(&ctx->stSysParam, pcModePath, bReid, 0, 0);
    // Comes last: QV_IPS_Mot_Process reads the context from the channel without a null test and
    // uses the user word at once. Whatever the thread reads has to be in place before the start.
    return QV_IPC_MotStart(pstChn, &ctx->stSysParam, &ctx->stInArgs, &kIpsMotWords);
}

// Body of the tracking thread. Each ring node is handled as a copy in the context's stDet2Mot, so
// detection can refill the slot while the tracker still works on the frame. The lambda refers to
// local variables, which is fine because the call lasts as long as the loop.
void *QV_IPS_Mot_Process(QV_IPC_HANDLE *pstChn)
{
    QV_IPC_StageThreadName("IPS_Mot_C_", pstChn->uiChnIndex);
    ST_IPS_MOT_CTX *ctx = mot_of(pstChn);
    QV_IPC_RingConsume(pstChn, &ctx->stMot.stThread, QV_DFX_MOT, &ctx->stDet2Mot,
                       [&](const ST_DET2MOT *det) { return mot_work(pstChn, ctx, det); });
    return nullptr;
}

void QV_IPS_Mot_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Mot_IPS, Mot_Del Input Ptr Null");
        return;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Mot_IPS C:%d,Mot_Del", C);
    // Tested before the context, as a picture channel has none and would otherwise log an error on
    // each deletion.
    if (pstChn->enChannelType == IPS_CHN_PICTURE)
        return;
    if (mot_of(pstChn) == nullptr) {
        QV_LOGE("Mot_IPS C:%d,Mot_Del. pMot is null error", C);
        return;
    }
    QV_IPC_MotRelease(pstChn);
}

void QV_IPS_MotConvResult(const QV_IPC_HANDLE *pstChn, ST_IPS_MOT_CTX *pstMot)
{
    ST_MOT2REC *work = &pstMot->stWorkNode;
    // Clears the previous frame's records, which fill_record takes for granted.
    const int err = memset_s(work, sizeof *work, 0, sizeof *work);
    if (err != 0)
        QV_LOGE("memset_s pMot2Rec error %d", err);
    // Read once per node, so all records of a frame follow the same face mode even if the setting
    // changes in between.
    const int32_t faceMode = QV_IPC_AlgCfg(pstChn)->FaceDetectMode;
    const ST_MOT_OUTPUT &out = pstMot->stOutput;
    const uint32_t num = out.uiTargetNum < QV_MOT_MAX_TGT ? out.uiTargetNum : QV_MOT_MAX_TGT;
    uint32_t n = 0;
    // Two limits apply: i stays inside the tracker's table, and n inside the work node's. Targets
    // that are not reported take no slot, so the records lie without gaps and uiTrackNum is their
    // exact number.
    for (uint32_t i = 0; i < num && n < QV_JFR_MAX_TRACK; ++i) {
        const ST_MOT_TARGET &t = out.astTarget[i];
        if (QV_IPC_MotIsReported(t))
            fill_record(pstMot->stInput, t, faceMode, &work->satTrackingList[n++]);
    }
    work->uiTrackNum = n;
}

void QV_IPC_SendCrowdMotCallBack(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstNode)
{
    if (pstChn == nullptr || pstNode == nullptr || mot_of(pstChn) == nullptr) {
        QV_LOGE("pstChn or mot2Rec is null");
        return;
    }
    // The result lives in the tracking context and is cleared for the next detection frame. A
    // callback that wants to keep anything beyond its return has to copy it.
    ST_IPC_RESULT *res = &mot_of(pstChn)->stCrowdResult;
    const int err = memset_s(res, sizeof *res, 0, sizeof *res);
    if (err != 0)
        QV_LOGE("memset_s stOutArgs error %d", err);
    const int32_t mw = pstChn->iMotWidth;
    const int32_t mh = pstChn->iMotHeight;
    // Both sizes are divisors in the scaling below. If either is 0, the frame ends here without a
    // callback.
    if (mw == 0 || mh == 0) {
        QV_LOGE("h->iMotWidth:%d, h->iMotHeight:%d", mw, mh);
        return;
    }
    const int32_t sw = pstChn->iSrcWidth;
    const int32_t sh = pstChn->iSrcHeight;
    const uint32_t num = pstNode->uiTrackNum < QV_JFR_MAX_TRACK ? pstNode->uiTrackNum : QV_JFR_MAX_TRACK;
    uint32_t n = 0;
    for (uint32_t i = 0; i < num && n < QV_IPC_RESULT_MAX_OBJ; ++i) {
        const ST_JFR_TRACK &t = pstNode->satTrackingList[i];
        // This callback reports faces. Ended tracks and tracks without a face in this frame are
        // passed over, so a person seen only from behind does not appear in it.
        if (t.bEnd == 1 || t.bHasFace == 0)
            continue;
        ST_JFR_CORNERS c = {scale16(t.stFaceRect.x1, sw, mw), scale16(t.stFaceRect.y1, sh, mh),
                            scale16(t.stFaceRect.x2, sw, mw), scale16(t.stFaceRect.y2, sh, mh)};
        // Clips the box to the source picture; a box of which nothing usable is left is dropped.
        // This stands before a result slot is taken, so the object list has no gaps.
        if (QV_IPC_ObjRestrict(&c, sw, sh) == 0)
            continue;
        // Width and height are plain corner differences here: x from 100 to 180 gives 80. In the
        // crowd detection above, corners are inclusive and the same pair gives 81.
        const ST_IVS_RECT box = {c.x1, c.y1, static_cast<int16_t>(c.x2 - c.x1),
                                 static_cast<int16_t>(c.y2 - c.y1)};
        ST_IPC_RESULT_OBJ &o = res->astObj[n++];
        o.iTrackID = static_cast<int64_t>(static_cast<uint64_t>(t.iTrackID));
        o.ObjType = obj_type_of(t.enTrackType);
        o.bDetRect = t.bDetRect;
        o.bValid = 1;
        if (o.ObjType == QV_IPC_OBJ_VEHICLE) {
            o.unAttr.stVeh.stVehRect = box;
            continue;
        }
        ST_IPC_RESULT_PED &ped = o.unAttr.stPed;
        // The body rectangle also receives the face box, as faces are the only thing measured for
        // this callback. For persons stPedRect and FaceRect are thus equal, and bPedValid stays 0
        // to say that no body is rated.
        ped.stPedRect = box;
        if (o.ObjType != QV_IPC_OBJ_PERSON)
            continue;
        ped.bPedValid = 0;
        ped.bHasFace = 1;
        ped.FaceRect = box;
        const int32_t dw = pstChn->iDetWidth;
        const int32_t dh = pstChn->iDetHeight;
        // The box goes back from source to detection pixels for the region, size and shield tests,
        // which get it in that scale. A face counts as valid when it lies in the region, is large
        // enough and is outside the shielded areas. One that fails is still reported, with
        // bFaceValid 0.
        const ST_IVS_RECT det = {scale16(box.x, dw, sw), scale16(box.y, dh, sh), scale16(box.w, dw, sw),
                                 scale16(box.h, dh, sh)};
        ped.bFaceValid = QV_IPC_CheckObjInRoi(pstChn, &det) != 0 && QV_IPC_CheckFaceSize(pstChn, &det) != 0 &&
                                 QV_IPC_CheckObjInShield(pstChn, &det) == 0
                             ? 1u
                             : 0u;
    }
    res->tp = QV_IPC_RESULT_TP_TRACK;
    res->pucImageData = pstNode->DL_Src.pucImageData;
    res->ObjNum = n;
    // Runs in the tracking thread, so a slow callback holds up the tracking of the following
    // frames. Without a callback the result is still built and logged.
    if (pstChn->pFun != nullptr)
        (void)pstChn->pFun(pstChn, pstNode->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, res);
    log_crowd(pstChn, pstNode, res);
}

// ---- quality stage ----

namespace
{

const uint32_t IPS_MODEL_NO_PED_KPS = 3; // ModelType without person key points
// Above this detection cycle persons go to the is-person model only.
const uint32_t IPS_QA_PED_KPS_MAX_CYCLE = 3;

// Models and sizes of the quality handle by channel type.
void qa_table(const QV_IPC_HANDLE *pstChn, ST_QA_CREATE_PARAM *pstParam)
{
    // Sizes start at the maximum, and the light channel then lowers them to 5, 5 and 2. The mask
    // has no common start value, so each case has to set it.
    pstParam->u32FaceBatchSize = QV_QA_FACE_MAX_BATCH;
    pstParam->u32PedBatchSize = QV_QA_PED_MAX_BATCH;
    pstParam->nodeLen = QV_QA_MAX_NODE;
    const uint32_t face = QV_QA_MASK_FACE_KPS | QV_QA_MASK_FACE_TYRE;
    switch (pstChn->enChannelType) {
    case IPS_CHN_LIGHT:
        pstParam->usrMask = face | QV_QA_MASK_IS_PED;
        pstParam->u32FaceBatchSize = 5;
        pstParam->u32PedBatchSize = 5;
        pstParam->nodeLen = 2;
        break;
    case IPS_CHN_CROWD:
        pstParam->usrMask = face;
        break;
    case IPS_CHN_NO_REID:
        pstParam->usrMask = QV_QA_MASK_FACE_KPS | QV_QA_MASK_PED_KPS;
        break;
    default:
        pstParam->usrMask = face | QV_QA_MASK_IS_PED;
        // Person key points join the two face models and the is-person model unless model type 3
        // or traditional mode rules them out. QV_IPS_Qa_Process tests the same bit later, so a
        // channel without this model is not switched away from it.
        if (pstChn->ModelType != IPS_MODEL_NO_PED_KPS && QV_IPC_IsTraditionalMode() == 0)
            pstParam->usrMask |= QV_QA_MASK_PED_KPS;
        break;
    }
}

void qa_path(char *pcOut, const char *pcDir, const char *pcFile, const char *pcField)
{
    const int ret = sprintf_s(pcOut, QV_QA_PATH_LEN, "%s/%s", pcDir, pcFile);
    if (ret < 0)
        QV_LOGE("ips qa create sprintf_s %s error. 0x%x. ", pcField, static_cast<uint32_t>(ret));
}

// The detection cycle in force for the thread's configuration copy (control
// derives the channel's cycle the same way).
uint32_t det_cycle(const QV_IPC_HANDLE *pstChn)
{
    // A 0 in the configuration means that no cycle is set, and the channel's default applies: 0
    // with a default of 3 gives 3, while a set 5 gives 5.
    const uint32_t cycle = QV_IPC_AlgCfg(pstChn)->DetCycle;
    return cycle != 0 ? cycle : pstChn->uiDetCycleDefault;
}

} // namespace

uint32_t QV_IPS_Qa_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    // still pictures have their own quality channel
    if (pstChn->enChannelType == IPS_CHN_PICTURE)
        return 0;
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Qa_IPS C:%d,Qa_Create", C);
    QV_QA_HANDLE *qa = static_cast<QV_QA_HANDLE *>(QV_MALLOC(static_cast<uint32_t>(sizeof(QV_QA_HANDLE))));
    if (qa == nullptr) {
        QV_LOGE("Qa_IPS C:%d,malloc err in QV_IPS_Qa_Create", C);
        return QV_ERR_ALLOC;
    }
    int err = memset_s(qa, sizeof *qa, 0, sizeof *qa);
    if (err != 0)
        QV_LOGE("memset_s QV_QA_HANDLE error %d", err);
    // Done before the start, as the quality thread may begin to work on nodes as soon as it runs.
    QV_IPC_QaDoneInit(qa);

    ST_QA_CREATE_PARAM param;
    err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stQaParam error %d", err);
    qa_table(pstChn, &param);
    param.pMdlHandle = QV_Get_MdlHandle();
    // All four are named; the mask decides which are opened.
    qa_path(param.faceKpsModel, pcModePath, "ga.wk", "faceKpsModel");
    qa_path(param.pedKpsModel, pcModePath, "qk.wk", "pedKpsModel");
    qa_path(param.isFaceModel, pcModePath, "gt.wk", "isFaceModel");
    qa_path(param.isPedModel, pcModePath, "jq.wk", "isPedModel");

    const uint32_t ret = QV_IPC_QaStart(pstChn, qa, &param, "Qa_IPS", "Qa_IPS");
    if (ret != 0)
        return ret;
    QV_LOGI("Qa_IPS C:%d, QV_IPS_Qa_Create success. ", C);
    return 0;
}

void *QV_IPS_Qa_Process(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr || pstChn->pQaHandle == nullptr)
        return nullptr;
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    const int32_t C = idx_of(pstChn);
    QV_IPC_StageThreadName("IPS_Qa_C_", pstChn->uiChnIndex);
    // The thread's own node copy and quality input.
    ST_DET2QA copy;
    ST_QA_INPUT input;
    auto work = [&](const ST_DET2QA *node) -> uint32_t {
        const uint32_t startUs = low_us();
        const int32_t F = static_cast<int32_t>(node->uiFrameIndex);
        // Worked out for each node, so a changed cycle counts from the next one. With key points
        // opened, a cycle of 4 sends persons to the is-person model, while 3 gives 0, which asks
        // for no change. A channel without the key-point model gets 0 at any cycle.
        const uint32_t pedMask =
            det_cycle(pstChn) > IPS_QA_PED_KPS_MAX_CYCLE && (qa->usrMask & QV_QA_MASK_PED_KPS) != 0
                ? QV_QA_MASK_IS_PED
                : 0;
        const uint32_t ret = QV_IPC_QaSubmitNode(pstChn, qa, node, &input, pedMask);
        if (ret != 0) {
            QV_LOGE("Qa_IPS C:%d,F:%d,QV_QA_Process Err %d", C, F, static_cast<int32_t>(ret));
            return ret;
        }
        const uint32_t endUs = low_us();
        QV_LOGD("Qa_IPS C:%d,F:%d,iDetNum:%d,alltime[%.4f ms] passtime[%.4f ms] proc[%.4f ms] ", C, F,
                static_cast<int32_t>(node->uiBoxNum), ms_of(node->uiArriveTime, endUs),
                ms_of(node->uiSendTime, startUs), ms_of(startUs, endUs));
        return 0;
    };
    // Stays in this call for the life of the thread. The node copy and the quality input are
    // declared outside the lambda and serve one node after the other, so nothing may hold on to
    // them past the node's own work.
    QV_IPC_RingConsume(pstChn, &qa->stThread, QV_DFX_QA, &copy, work);
    return nullptr;
}

void QV_IPS_Qa_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr || pstChn->pQaHandle == nullptr) {
        QV_LOGE("Input Handle Ptr");
        return;
    }
    // the picture type's quality channel is not this stage's
    if (pstChn->enChannelType == IPS_CHN_PICTURE)
        return;
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    QV_LOGD("Qa_IPS C:%d,Qa_Del", idx_of(pstChn));
    // The stop gets the ring's lock and condition so that a thread waiting for nodes can be woken.
    // The handle may be freed only after this, because the thread works on it until it ends.
    QV_IPC_StageThreadStop(&qa->stThread, &pstChn->stDet2QaLock, &pstChn->stDet2QaCond);
    QV_IPC_QaFree(pstChn, qa, "Qa_IPS");
}

// ---- recognition stage ----

static_assert(offsetof(ST_IPS_REC_CTX, stRec) == 0, "ST_IPS_REC_CTX starts with QV_REC_HANDLE");

namespace
{

ST_IPS_REC_CTX *rec_of(QV_IPC_HANDLE *pstChn)
{
    // The channel points to the stRec member. The cast to the whole context is right because stRec
    // is its first member, which the assertion above enforces.
    return reinterpret_cast<ST_IPS_REC_CTX *>(pstChn->pRecHandle);
}

// Frees the context and what it holds; clears the channel's pointer.
void rec_free(QV_IPC_HANDLE *pstChn, ST_IPS_REC_CTX *ctx)
{
    ST_IPC_REC_COMMON &com = ctx->stRec.stCom;
    // The evaluator may be missing when its creation failed, since QV_IPS_Rec_Create comes here in
    // that case too. The channel's pointer is set to null in either case, even if it had not been
    // set yet.
    if (com.pPedEval != nullptr) {
        (void)QV_PedEval_Delete(com.pPedEval);
        com.pPedEval = nullptr;
    }
    QV_FREE(ctx);
    pstChn->pRecHandle = nullptr;
}

// Ready nodes of a ring, counted under its mutex.
uint32_t obj_count(const ST_IPC_RESULT *pstRes)
{
    // Limits the count to the object table, so the log loops cannot run past astObj whatever
    // ObjNum says.
    return pstRes->ObjNum < QV_IPC_RESULT_MAX_OBJ ? pstRes->ObjNum : QV_IPC_RESULT_MAX_OBJ;
}

void log_ended(const QV_IPC_HANDLE *pstChn, const ST_IPC_RESULT *pstRes)
{
    const uint32_t num = obj_count(pstRes);
    for (uint32_t i = 0; i < num; ++i) {
        const ST_IPC_RESULT_OBJ &o = pstRes->astObj[i];
        if (o.bEnd != 1)
            continue;
        const ST_IPC_RESULT_PED &p = o.unAttr.stPed;
        const ST_IVS_RECT &r = p.FaceRect;
        QV_LOGI(
            "Rec_IPS C:%d,***** bEnd =1 ***** iTrackID=%lld enTrackType=%d Rect=[%d %d %d %d] bPedValid:%d "
            "bFaceValid:%d",
            idx_of(pstChn), static_cast<long long>(o.iTrackID), static_cast<int32_t>(o.ObjType), r.x, r.y,
            r.x + r.w, r.y + r.h, static_cast<int32_t>(p.bPedValid), static_cast<int32_t>(p.bFaceValid));
    }
}

void log_out(const QV_IPC_HANDLE *pstChn, const ST_IPC_RESULT *pstRes, const ST_MOT2REC *node)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(node->uiFrameIndex);
    const uint32_t num = obj_count(pstRes);
    QV_LOGD("IPS Out, C:%d, F:%d, ObjNum:%d Face callback: %p,enType:%d,pstOutArgs:%p", C, F,
            static_cast<int32_t>(pstRes->ObjNum), reinterpret_cast<void *>(pstChn->pFun),
            static_cast<int32_t>(QV_IPC_RESULT_KIND_NORMAL), node->pstOutArgs);
    for (uint32_t i = 0; i < num; ++i) {
        const ST_IPC_RESULT_OBJ &o = pstRes->astObj[i];
        const ST_IPC_RESULT_PED &p = o.unAttr.stPed;
        QV_LOGD("IPS Out, C:%d, F:%d, uId:%lld, bEnd:%d, PedRect:[%d,%d,%d,%d], PedScore:%.3f, "
                "PedKpsScore:%.3f,bPedValid:%d, bDetRect:%d, bValid:%d, bHasFace:%d, FaceRect:[%d,%d,%d,%d], "
                "FaceScore:%.3f, FaceKpsScore:%.3f, bFaceVaild:%d",
                C, F, static_cast<long long>(o.iTrackID), static_cast<int32_t>(o.bEnd), p.stPedRect.x,
                p.stPedRect.y, p.stPedRect.w, p.stPedRect.h, p.PedScore, static_cast<double>(p.fPedKpsScore),
                static_cast<int32_t>(p.bPedValid), static_cast<int32_t>(o.bDetRect),
                static_cast<int32_t>(o.bValid), static_cast<int32_t>(p.bHasFace), p.FaceRect.x, p.FaceRect.y,
                p.FaceRect.w, p.FaceRect.h, p.FaceScore, static_cast<double>(p.kpsFace),
                static_cast<int32_t>(p.bFaceValid));
    }
}

// One Mot-to-Rec copy into its result, delivered to the caller. Never drops
// the frame: a failed step leaves only its part of the result empty.
void rec_work(QV_IPC_HANDLE *pstChn, ST_IPS_REC_CTX *ctx, ST_MOT2REC *node)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(node->uiFrameIndex);
    QV_REC_HANDLE *rec = &ctx->stRec;
    const ST_IPC_REC_COMMON &com = rec->stCom;
    ST_IPC_RESULT *res = &ctx->stResult;
    const uint32_t startUs = low_us();

    // Later steps fill in parts of the result, and a failed one adds nothing. Clearing it first
    // turns this into empty fields instead of objects from the frame before.
    int err = memset_s(res, sizeof *res, 0, sizeof *res);
    if (err != 0)
        QV_LOGE("memset_s stOutArgs error %d", err);

    // Brings the quality results into the node's tracks, so it has to run before the person
    // evaluation and the output, which both read the node. An error is logged and the frame goes
    // on, because the caller expects a result for each frame.
    const uint32_t ret = QV_IPC_RecAggreResult(pstChn, node);
    const uint32_t queryUs = low_us();
    if (ret != 0)
        QV_LOGI("Rec_IPS C:%d,F:%d TrackNum: %d bDet:%d iDetNum:%d. QV_IPS_RecAggreResult. error: 0x%x "
                "querytime[%.4f ms]",
                C, F, static_cast<int32_t>(node->uiTrackNum), static_cast<int32_t>(node->bDet),
                static_cast<int32_t>(node->uiDetNum), ret, ms_of(startUs, queryUs));

    err = memset_s(&ctx->stPedEvalOut, sizeof ctx->stPedEvalOut, 0, sizeof ctx->stPedEvalOut);
    if (err != 0)
        QV_LOGE("memset_s stPedEvalOut error %d", err);
    (void)IQV_PedEval_Process(com.pPedEval, node, &ctx->stPedEvalOut, static_cast<uint32_t>(com.iMotWidth),
                              static_cast<uint32_t>(com.iMotHeight));
    const uint32_t evalUs = low_us();
    // Must stay ahead of the delete call that follows. That call gets the same node and removes
    // stored person and face objects, which the output may still need for the tracks ending in
    // this frame.
    QV_IPC_PedOutputResult(pstChn, node, res, &ctx->stPedEvalOut);
    (void)QV_IPC_DeletePedFaceObj(rec, node);
    res->tp = QV_IPC_RESULT_TP_SNAP;
    res->pucImageData = node->DL_Src.pucImageData;
    log_ended(pstChn, res);

    const uint32_t callUs = low_us();
    // Hands over the result together with the frame's diagnostics entry and the caller's own
    // argument. It runs in the recognition thread, and the result is cleared for the next node, so
    // the callback has to copy what it wants to keep.
    QV_IPC_DeliverResult(pstChn, node->pstDfxFrame, node->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, res);
    const uint32_t endUs = low_us();
    // The object lines cost time for each frame, so they are built only when debug output is on.
    // The lines for ended tracks, written before the delivery, do not depend on this.
    if (QV_IVS_IsDebugShow() != 0) {
        log_out(pstChn, res, node);
        QV_LOGD("Rec_IPS C:%d,F:%d callbacktime[%.4f ms] alltime[%.4f ms] passtime[%.4f] querytime[%.4f ms "
                "%.4f ms] recNum:%d MotNum:%d",
                C, F, ms_of(callUs, endUs), ms_of(node->uiArriveTime, endUs),
                ms_of(node->uiSendTime, startUs), ms_of(startUs, queryUs), ms_of(queryUs, evalUs),
                static_cast<int32_t>(QV_IPC_Mot2RecReadyNum(pstChn)),
                static_cast<int32_t>(QV_IPC_Det2MotReadyNum(pstChn)));
    }
}

} // namespace

uint32_t QV_IPS_Rec_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    (void)pcModePath;
    if (pstChn == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Rec_IPS C:%d,Rec_Create.", C);
    ST_IPS_REC_CTX *ctx =
        static_cast<ST_IPS_REC_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_IPS_REC_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Rec_IPS C:%d, malloc err in QV_IPS_Rec_Create", C);
        return QV_ERR_ALLOC;
    }
    const int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pRec error %d", err);
    ST_IPC_REC_COMMON &com = ctx->stRec.stCom;
    uint32_t ret = QV_PedEval_Create(&com.pPedEval);
    // The context is not attached to the channel yet, so rec_free gets it as an argument. It frees
    // the memory and leaves the channel's pointer null.
    if (ret != 0) {
        QV_LOGE("QV_PedEval_Create error");
        rec_free(pstChn, ctx);
        return ret;
    }
    QV_IPC_RecCommonInit(pstChn, &com);
    // Set before the thread starts, since QV_IPS_Rec_Process takes the context from the channel
    // without a null test. If the start fails, rec_free takes the pointer back.
    pstChn->pRecHandle = &ctx->stRec;
    ret = QV_IPC_StageThreadStart(pstChn, &ctx->stRec.stThread, QV_IPC_STAGE_REC);
    if (ret != 0)
        rec_free(pstChn, ctx);
    return ret;
}

// Body of the recognition thread; picture channels have their own process function. The node is
// handled as a copy in the context, and rec_work returns nothing, so a failure in one frame cannot
// end the loop.
void *QV_IPS_Rec_Process(QV_IPC_HANDLE *pstChn)
{
    ST_IPS_REC_CTX *ctx = rec_of(pstChn);
    QV_IPC_RecThreadRun(pstChn, &ctx->stRec, "IPS_Rec_C_", &ctx->stMot2Rec,
                        [&](ST_MOT2REC *node) { rec_work(pstChn, ctx, node); });
    return nullptr;
}

// Callbacks for nodes still in the ring arrive during this call. Whatever the callback uses must
// therefore stay alive until it returns, and the caller must not hold a lock that the callback
// needs.
void QV_IPS_Rec_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Input Handle Ptr");
        return;
    }
    const int32_t C = idx_of(pstChn);
    ST_IPS_REC_CTX *ctx = rec_of(pstChn);
    if (ctx == nullptr) {
        QV_LOGE("Rec_IPS C:%d,Rec_Del. pRec is null error", C);
        return;
    }
    QV_LOGD("Rec_IPS C:%d,Rec_Del", C);
    // The thread finishes the ready nodes first; their callbacks run now.
    QV_IPC_StageThreadStop(&ctx->stRec.stThread, &pstChn->stMot2RecLock, &pstChn->stMot2RecCond);
    // Comes after the thread has ended, because the thread keeps its node copy, its result and the
    // person evaluator in this context.
    rec_free(pstChn, ctx);
}
