// IPS channel type 3: still pictures, finished in the caller's thread. The
// picture is scaled into the buffer's scaled-picture image, the face
// detector finds the best face, the synchronous quality channel assesses it
// on the full-size source and the result goes to the caller's callback.
#include <unistd.h>

#include <cstdint>

#include "guardc.h"
#include "qv_dfx.h"
#include "qv_ipc_phf.h"
#include "qv_ips_alg.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_mdl_current.h"
#include "qv_opx_alg.h"

namespace
{

// Carries one picture from the detection buffer to the callback within a single call of
// QV_IPS_YoloDetPicProcess. The channel's detection context holds the face records that the steps
// share, and the index k ties a face's record, its quality crop and its target ID together. Boxes
// stay in scaled-picture pixels in those records and become source pixels twice: in
// QV_IPS_PicFaceCrop for the quality channel and in QV_IPS_DetSend2CallBack for the caller. The
// quality channel has to be created beforehand with QV_IPS_Qa_Pic_Create; without it the faces are
// still reported, but without quality results.
const uint32_t IPS_PIC_QA_BATCH = 16;
const uint32_t IPS_PIC_QA_WORD = 2; // the word behind the model path
const int32_t IPS_PIC_ALIGN = 16;
const int32_t IPS_PIC_CHANNELS = 3;

int32_t idx_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->uiChnIndex);
}

// The channel stores the IPS context under the generic detector handle type, so the cast holds
// only for a channel whose detector stage stored an ST_IPS_DET_CTX there.
ST_IPS_DET_CTX *det_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_IPS_DET_CTX *>(pstChn->pDetHandle);
}

// Keeps the low 32 bits of the microsecond clock. They wrap after about 71 minutes, which ms_of
// tolerates.
uint32_t low_us()
{
    return static_cast<uint32_t>(elapsedus());
}

// Unsigned subtraction gives the right span across one wrap: from 0xFFFFFF00 to 0x100 is 0x200, or
// 512 microseconds, which returns 0.512.
double ms_of(uint32_t fromUs, uint32_t toUs)
{
    return static_cast<double>(toUs - fromUs) / 1000.0;
}

// A 4:2:0 picture has a full luma plane and half as many chroma bytes: stride 640 and height 480
// give 460800. The stride counts, not the width, so padding is included.
uint32_t yuv_bytes(int32_t iStride, int32_t iHeight)
{
    return static_cast<uint32_t>(iStride) * static_cast<uint32_t>(iHeight) * 3u / 2u;
}

// A box's corners as 16-bit values.
ST_JFR_CORNERS corners16(const ST_IPC_BOX &b)
{
    return {static_cast<int16_t>(b.left), static_cast<int16_t>(b.top), static_cast<int16_t>(b.right),
            static_cast<int16_t>(b.bottom)};
}

// x1, y1, x2 + 1 - x1, y2 + 1 - y1.
ST_IVS_RECT rect_of(const ST_JFR_CORNERS &c)
{
    // Both corners belong to the box, hence the added 1: x1 10 and x2 19 give a width of 10.
    ST_IVS_RECT r;
    r.x = c.x1;
    r.y = c.y1;
    r.w = static_cast<int16_t>(c.x2 + 1 - c.x1);
    r.h = static_cast<int16_t>(c.y2 + 1 - c.y1);
    return r;
}

// One face of the detector into target record k: face and body valid, no head.
void fill_record(ST_DL_DET_RES_BOX *pstRec, const ST_DET_OBJ *pstFace)
{
    // Only the face box and the flags are written. The caller must have zeroed the record list, or
    // the body box would keep values of an earlier picture.
    QV_IPC_ConvDet2IpcBox(&pstRec->stFace, pstFace);
    pstRec->bFaceValid = 1;
    pstRec->bHeadValid = 0;
    pstRec->bSynth = 1; // the body slot's flag; its box stays zero
}

void write_object(ST_IPC_RESULT_OBJ *pstObj, const ST_DL_DET_RES_BOX &rec, const ST_JFR_CORNERS &body,
                  const ST_JFR_CORNERS &face)
{
    const ST_IPC_BOX &f = rec.stFace;
    // Nothing is tracked in a still picture, so the ID is 0 for every object, and the object ends
    // and finishes in the same result that introduces it.
    pstObj->iTrackID = 0;
    pstObj->bEnd = 1;
    pstObj->bFinish = 1;
    pstObj->ObjType = QV_IPC_OBJ_PERSON;
    pstObj->bDetRect = 1;
    pstObj->bValid = 1;
    ST_IPC_RESULT_PED &p = pstObj->unAttr.stPed;
    p.stPedRect = rect_of(body);
    p.PedScore = static_cast<double>(rec.stMain.score);
    p.bPedValid = 1;
    p.bHasFace = rec.bFaceValid;
    p.FaceRect = rect_of(face);
    p.FaceScore = static_cast<double>(f.score);
    p.kpsFace = f.fKps;
    p.bFaceValid = 1;
    for (uint32_t k = 0; k < 5; ++k)
        p.afKps[k] = f.afKpsMax[k];
    p.fYaw = f.fYaw;
    p.fPitch = f.fPitch;
    p.fRoll = f.fRoll;
    p.fClarity = f.fClarity;
}

} // namespace

// Widens a face by a tenth on each side, keeps it inside the scaled picture and converts it to
// source pixels. With a scaled width of 640 and a source width of 1920, a face from 100 to 200
// becomes x 90, width 120, and then x 270, width 360.
void QV_IPS_PicFaceCrop(const ST_IPC_BOX *pstFace, int32_t iDetW, int32_t iDetH, int32_t iSrcW, int32_t iSrcH,
                        uint32_t uiID, ST_QA_TARGET *pstOut)
{
    const int16_t left = static_cast<int16_t>(pstFace->left);
    const int16_t top = static_cast<int16_t>(pstFace->top);
    const int16_t w = static_cast<int16_t>(pstFace->right - pstFace->left);
    const int16_t h = static_cast<int16_t>(pstFace->bottom - pstFace->top);
    // Clamping at 0 moves the crop without narrowing it: left 5 and width 100 give x 0 and still
    // width 120. The vertical side works the same way.
    int16_t x = static_cast<int16_t>(left - static_cast<int16_t>(0.1 * w));
    if (x < 0)
        x = 0;
    int16_t cw = static_cast<int16_t>(w + static_cast<int16_t>(0.2 * w));
    // Only the far edge shortens the crop: x 600 and width 120 in a picture 640 wide leave 40.
    if (x + cw > iDetW)
        cw = static_cast<int16_t>(iDetW - x);
    int16_t y = static_cast<int16_t>(top - static_cast<int16_t>(0.1 * h));
    if (y < 0)
        y = 0;
    int16_t ch = static_cast<int16_t>(h + static_cast<int16_t>(0.2 * h));
    if (y + ch > iDetH)
        ch = static_cast<int16_t>(iDetH - y);
    // The products are computed in 32 bits, as 90 * 1920 would not fit in 16, and the
    // multiplication comes first so that the integer division loses less.
    pstOut->x = static_cast<int16_t>(x * iSrcW / iDetW);
    pstOut->w = static_cast<int16_t>(cw * iSrcW / iDetW);
    pstOut->y = static_cast<int16_t>(y * iSrcH / iDetH);
    pstOut->h = static_cast<int16_t>(ch * iSrcH / iDetH);
    pstOut->uiID = uiID;
}

// Scales the source into the buffer's detector picture with its aspect ratio kept, apart from
// rounding. A 1920x1080 source and a 640x640 detector give 640x360, and rounding down to multiples
// of 16 makes that 640x352.
uint32_t QV_IPS_PicDataPreProc(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf)
{
    const ST_DL_IMAGE &src = pstBuf->stFrame.DL_Src;
    ST_DL_IMAGE &dst = pstBuf->detSubYUV;
    const float sx = static_cast<float>(pstChn->iDetWidth) / static_cast<float>(src.iWidth);
    const float sy = static_cast<float>(pstChn->iDetHeight) / static_cast<float>(src.iHeight);
    // The smaller ratio is the one at which both sides fit into the detector size.
    const float s = sx <= sy ? sx : sy;
    const int32_t w =
        static_cast<int32_t>(s * static_cast<float>(src.iWidth)) / IPS_PIC_ALIGN * IPS_PIC_ALIGN;
    const int32_t h =
        static_cast<int32_t>(s * static_cast<float>(src.iHeight)) / IPS_PIC_ALIGN * IPS_PIC_ALIGN;
    // Only the geometry is set for each picture; the addresses stay those the buffer already has.
    // Later steps must use this size and not the channel's detector size, because rounding can
    // make it smaller.
    dst.iWidth = w;
    dst.iWidthStep = w;
    dst.iHeight = h;
    // Both images are described by a physical and a CPU address. The source is flushed before
    // scaling and the result after it, so that both views show the same pixels.
    const uint32_t fd = static_cast<uint32_t>(pstChn->iServiceFd);
    (void)QV_KERA_FlushCache(src.u64PhyAddr, src.pucImageData, yuv_bytes(src.iWidthStep, src.iHeight), fd);
    const uint32_t ret = QV_RSZ_Resize(&src, &dst, 1);
    if (ret != 0) {
        QV_LOGE("Ch_Type:%d,C:%d,QV_RSZ_Resize ERR 0x%x", static_cast<int32_t>(pstChn->enChannelType),
                idx_of(pstChn), ret);
        return ret;
    }
    (void)QV_KERA_FlushCache(dst.u64PhyAddr, dst.pucImageData, yuv_bytes(dst.iWidthStep, dst.iHeight), fd);
    return 0;
}

// Builds one result record from the face records and calls the callback once, even when no face
// was found; ObjNum is then 0. Without a callback the result is dropped and 0 is still returned.
uint32_t QV_IPS_DetSend2CallBack(QV_IPC_HANDLE *pstChn, const ST_DL_IMAGE *pstDetImg,
                                 const ST_DL_IMAGE *pstSrcImg, void *pstOutArgs, uint32_t uiNum)
{
    // The record lives on the stack, so the callback has to copy whatever it wants to keep after
    // it returns.
    ST_IPC_RESULT out;
    const int err = memset_s(&out, sizeof out, 0, sizeof out);
    if (err != 0)
        QV_LOGE("memset_s stOutArgs error %d", err);
    const ST_DL_DET_RES_BOX *recs = det_of(pstChn)->astDetResBoxList;
    const uint32_t num = uiNum < QV_JFR_MAX_DET_BOX ? uiNum : QV_JFR_MAX_DET_BOX;
    uint32_t objs = 0;
    // the record holds 30 objects; later faces are not reported
    for (uint32_t k = 0; k < num && objs < QV_IPC_RESULT_MAX_OBJ; ++k) {
        const ST_DL_DET_RES_BOX &rec = recs[k];
        // Records without a face take no place in the result, so an object's index can be lower
        // than its record's index.
        if (rec.bFaceValid == 0)
            continue;
        const ST_JFR_CORNERS bodyIn = corners16(rec.stMain);
        const ST_JFR_CORNERS faceIn = corners16(rec.stFace);
        ST_JFR_CORNERS body = {};
        ST_JFR_CORNERS face = {};
        // The mapping starts from the scaled picture's real size, which is the pixel system the
        // detector's boxes are in.
        sample_Rect_Trans(&bodyIn, pstDetImg->iWidth, pstDetImg->iHeight, &body, pstSrcImg->iWidth,
                          pstSrcImg->iHeight);
        sample_Rect_Trans(&faceIn, pstDetImg->iWidth, pstDetImg->iHeight, &face, pstSrcImg->iWidth,
                          pstSrcImg->iHeight);
        ST_IPC_RESULT_OBJ &o = out.astObj[objs++];
        write_object(&o, rec, body, face);
        const ST_IPC_RESULT_PED &p = o.unAttr.stPed;
        QV_LOGD("ips pic mode:[x y w h] = [%d %d %d %d], bHasFace;%d, fFaceScore:%f, fFaceKpsScore:%f, "
                "fClearnessScore:%f, POS[%f %f %f], KPS[%f %f %f %f %f]",
                p.FaceRect.x, p.FaceRect.y, p.FaceRect.w, p.FaceRect.h, static_cast<int32_t>(p.bHasFace),
                p.FaceScore, static_cast<double>(p.kpsFace), static_cast<double>(p.fClarity),
                static_cast<double>(p.fYaw), static_cast<double>(p.fPitch), static_cast<double>(p.fRoll),
                static_cast<double>(p.afKps[0]), static_cast<double>(p.afKps[1]),
                static_cast<double>(p.afKps[2]), static_cast<double>(p.afKps[3]),
                static_cast<double>(p.afKps[4]));
    }
    out.tp = QV_IPC_RESULT_TP_SNAP;
    // The result borrows the source pixels instead of copying them, so the detection buffer may be
    // released only after the callback.
    out.pucImageData = pstSrcImg->pucImageData;
    out.ObjNum = objs;
    if (pstChn->pFun != nullptr)
        (void)pstChn->pFun(pstChn, pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, &out);
    return 0;
}

// Runs the picture through scaling, detection, quality and callback. A failure in the first two
// ends the call before the callback, while a quality failure is only logged and the faces are
// reported as the detector left them.
uint32_t QV_IPS_YoloDetPicProcess(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex)
{
    if (pstBuf == nullptr || pstChn == nullptr) {
        QV_LOGE("Face Forward pQV_DetBGR Ptr NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(uiFrameIndex);
    ST_IPS_DET_CTX *ctx = det_of(pstChn);
    QV_DFX_ProcEnter(pstChn->pDfxHandle, QV_DFX_DET);
    const uint32_t startUs = low_us();
    uint32_t ret = QV_IPS_PicDataPreProc(pstChn, pstBuf);
    if (ret != 0) {
        QV_LOGE("Det_IPS C:%d,F:%d,QV_IPS_PicDataPreProc. 0x%x", C, F, ret);
        return ret;
    }
    // Only the first n records are filled below, so clearing the whole list keeps faces of the
    // previous picture out of this one.
    int err = memset_s(ctx->astDetResBoxList, sizeof ctx->astDetResBoxList, 0, sizeof ctx->astDetResBoxList);
    if (err != 0)
        QV_LOGE("memset_s astDetResBoxList error %d", err);

    const ST_DL_IMAGE &sub = pstBuf->detSubYUV;
    // A fresh header over the scaled picture's own pixels, with the channel count and format the
    // detector is given; no pixels are copied.
    ST_DL_IMAGE img = {};
    img.iWidth = sub.iWidth;
    img.iHeight = sub.iHeight;
    img.iWidthStep = sub.iWidthStep;
    img.u64PhyAddr = sub.u64PhyAddr;
    img.pucImageData = sub.pucImageData;
    img.iChannels = IPS_PIC_CHANNELS;
    img.eType = QV_IMAGE_TYPE_YUV420SP;
    ST_DET_FACE_RESULT &res = ctx->astFaceResult[0];
    err = memset_s(&res, sizeof res, 0, sizeof res);
    if (err != 0)
        QV_LOGE("memset_s stFaceResult error %d", err);
    ret = QV_DET_FaceProcess(static_cast<QV_DET_FACE_HANDLE *>(ctx->stHead.pPrimary), &img, 1, &res);
    if (ret != 0) {
        QV_LOGE("Det_IPS C:%d,F:%d,QV_DET_FaceProcess. 0x%x", C, F, ret);
        return ret;
    }
    // The count is limited to the size of the record list, and the same n then bounds the crops,
    // the quality results and the callback.
    const uint32_t n =
        res.stFaceList.u32ObjNum < QV_JFR_MAX_DET_BOX ? res.stFaceList.u32ObjNum : QV_JFR_MAX_DET_BOX;
    for (uint32_t k = 0; k < n; ++k)
        fill_record(&ctx->astDetResBoxList[k], &res.stFaceList.astObj[k]);
    const uint32_t detUs = low_us();
    (void)usleep(10);

    const ST_DL_IMAGE &src = pstBuf->stFrame.DL_Src;
    ST_QA_CHN_INPUT input;
    err = memset_s(&input, sizeof input, 0, sizeof input);
    if (err != 0)
        QV_LOGE("memset_s stQaInput error %d", err);
    // The quality step has to finish inside this call, because qaRes is read as soon as it
    // returns.
    input.bRunInCaller = 1;
    input.uiProcMask = QV_QA_MASK_FACE_KPS;
    input.uiFrameIndex = uiFrameIndex;
    // Quality is judged on the full-size source, which is why the crops below are converted to
    // source pixels first.
    err = memcpy_s(&input.astImage[0], sizeof input.astImage[0], &src, sizeof src);
    if (err != 0)
        QV_LOGE("memcpy_s astSrcYUV error %d", err);
    input.stTargetList.num = n;
    input.stTargetList.uiProcMask = 0;
    // The record index k is passed as the target's ID and is also its place in the target list.
    for (uint32_t k = 0; k < n; ++k)
        QV_IPS_PicFaceCrop(&ctx->astDetResBoxList[k].stFace, sub.iWidth, sub.iHeight, src.iWidth, src.iHeight,
                           k, &input.stTargetList.astTarget[k]);
    ST_QA_RESULT qaRes;
    err = memset_s(&qaRes, sizeof qaRes, 0, sizeof qaRes);
    if (err != 0)
        QV_LOGE("memset_s stQaResult error %d", err);
    // A channel without a quality handle takes the same path as a failed quality run, so the
    // handle is not dereferenced when it is null.
    ret = pstChn->pQaHandle == nullptr ? QV_ERR_NULL_PTR
                                       : QV_QA_ProcessChn(pstChn->pQaHandle->uHandle.pChn, &input, &qaRes);
    if (ret == 0)
        (void)QV_IPC_QAConvOutResult(&qaRes, ctx->astDetResBoxList, n);
    else
        QV_LOGE("Det_IPS C:%d,F:%d,QV_QA_Process Err %d", C, F, static_cast<int32_t>(ret));

    (void)QV_IPS_DetSend2CallBack(pstChn, &sub, &src, pstBuf->pstOutArgs, n);
    const uint32_t endUs = low_us();
    // Read before the release, since the buffer is no longer ours afterwards.
    const uint32_t arriveUs = pstBuf->uiArriveTime;
    QV_IPC_DetBufRelease(pstBuf);
    QV_DFX_ProcLeave(pstChn->pDfxHandle, QV_DFX_DET);
    // The first time runs from the picture's arrival to the end of detection, the second covers
    // scaling and detection, and the third covers quality and callback.
    QV_LOGD("Det_IPS C:%d,F:%d,pic_src:%dx%d, alltime[%.4f ms] fwdtime[%.4f ms] send2Callback[%.4f ms]", C, F,
            src.iWidth, src.iHeight, ms_of(arriveUs, detUs), ms_of(startUs, detUs), ms_of(detUs, endUs));
    return 0;
}

// Sets up the quality channel that QV_IPS_YoloDetPicProcess calls directly. The model path is
// joined with a slash, so the directory needs none at its end.
uint32_t QV_IPS_Qa_Pic_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    ST_QA_CHN_PARAM param;
    const int err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stQaParam error %d", err);
    param.mask = QV_QA_MASK_FACE_KPS;
    param.batchCount = IPS_PIC_QA_BATCH;
    param.pMdlHandle = QV_Get_MdlHandle();
    const int len = sprintf_s(param.modelPath, sizeof param.modelPath, "%s/%s", pcModePath, "ga.wk");
    if (len < 0)
        QV_LOGE("ips pic qa create error. 0x%x.", static_cast<uint32_t>(len));
    param.uiReserved = IPS_PIC_QA_WORD;
    // The quality channel gets a whole picture and rectangles, not pictures already cut out.
    param.bCropSupplied = 0;
    // no thread and no mask copy
    return QV_IPC_QaChnStart(pstChn, &param, 0);
}

// A channel without a quality handle is logged and left alone; otherwise QV_IPC_QaChnFree takes
// the channel down.
void QV_IPS_Qa_Pic_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Input Handle Ptr");
        return;
    }
    const int32_t C = idx_of(pstChn);
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    if (qa == nullptr) {
        QV_LOGE("Qa_IPS C:%d,Qa_Del. pQa is null error", C);
        return;
    }
    QV_LOGD("Qa_IPS C:%d,Qa_Del", C);
    QV_IPC_QaChnFree(pstChn, "Qa_IPS", "QV_QA_DeleteChn");
}

// Stills are not tracked, so create reports success without making anything and its delete has
// nothing to undo.
uint32_t QV_IPS_Mot_Pic_Create(QV_IPC_HANDLE *, const ST_MOT_THRESHOLD *, const char *)
{
    return 0;
}

void QV_IPS_Mot_Pic_Del(QV_IPC_HANDLE *) {}

void *QV_IPS_RecPicProcess(QV_IPC_HANDLE *)
{
    return nullptr;
}
