// Vehicle window analyser: the window inside a vehicle rectangle, its six
// cabin attributes (MFR), the persons and faces behind the glass (VFD) and
// each person's belt, call and driver status (VPF).
#pragma once

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_hungarian.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

#define QV_VWD_MASK_MFR 4u
#define QV_VWD_MASK_VFD 8u
#define QV_VWD_MASK_VPF 16u
#define QV_VWD_MASK_ALL (QV_VWD_MASK_MFR | QV_VWD_MASK_VFD | QV_VWD_MASK_VPF)

#define QV_VWD_PRIORITY 78
#define QV_VWD_WIN_TIMEOUT_MS 100
#define QV_VWD_NET_TIMEOUT_MS 200 // MFR, VFD and VPF

// Network inputs, width x height.
#define QV_VWD_WIN_W 144
#define QV_VWD_WIN_H 144
#define QV_VWD_MFR_W 224
#define QV_VWD_MFR_H 112
#define QV_VWD_VFD_W 512
#define QV_VWD_VFD_H 256
#define QV_VWD_VPF_W 112
#define QV_VWD_VPF_H 112

#define QV_VWD_WIN_ANCHORS 5
#define QV_VWD_WIN_PLANES 6 // x, y, w, h, objectness, class
#define QV_VWD_MFR_BLOBS 10
#define QV_VWD_MFR_ATTRS 6
#define QV_VWD_VFD_ANCHORS 12
#define QV_VWD_VFD_PLANES 7  // x, y, w, h, objectness, class 0, class 1
#define QV_VWD_VFD_CLASSES 2 // 0 person, 1 face
#define QV_VWD_VFD_MAX_CAND 64
#define QV_VWD_VFD_MAX_DET 4
#define QV_VWD_VPF_BLOBS 3
#define QV_VWD_MAX_ENTRY 5

#define QV_VWD_ERR_ALLOC 0x8040000u
#define QV_VWD_ERR_PARAM 0x8040001u
#define QV_VWD_ERR_NULL 0x8040002u
#define QV_VWD_ERR_BLOB 0x8010002u  // a forward result without the blobs to decode
#define QV_VWD_ERR_VALUE 0x8000010u // zero scaled window, class index out of range
#define QV_VWD_ERR_ADDR 0x8000011u  // input block without a virtual address

typedef struct {
    uint32_t mask; // QV_VWD_MASK_* bits to open
    QV_MDL_HANDLE pMdlHandle;
    const char *pcVwdModelPath; // window detector
    const char *pcMfrModelPath;
    const char *pcVfdModelPath;
    const char *pcVpfModelPath;
} ST_VWD_CREATE_PARAM;
QV_ABI32_SIZE(ST_VWD_CREATE_PARAM, 24);
QV_ABI32_OFFSET(ST_VWD_CREATE_PARAM, pMdlHandle, 4);
QV_ABI32_OFFSET(ST_VWD_CREATE_PARAM, pcVwdModelPath, 8);
QV_ABI32_OFFSET(ST_VWD_CREATE_PARAM, pcVpfModelPath, 20);

typedef struct {
    uint32_t usrMask; // QV_VWD_MASK_* bits asked for
    uint32_t uiReserved0;
    ST_DL_IMAGE stSrcImg; // YUV420SP
    uint32_t uiReserved1;
    ST_IVS_RECT stVehRect; // source pixels
    uint32_t uiReserved2;
} ST_VWD_INPUT;
QV_ABI32_SIZE(ST_VWD_INPUT, 80);
QV_ABI32_OFFSET(ST_VWD_INPUT, stSrcImg, 8);
QV_ABI32_OFFSET(ST_VWD_INPUT, uiReserved1, 64);
QV_ABI32_OFFSET(ST_VWD_INPUT, stVehRect, 68);
QV_ABI32_OFFSET(ST_VWD_INPUT, uiReserved2, 76);

// Belt {-1, 0, 1}, call {0, 1, 2}, driver {0, 1}; raw scores in Q12.
typedef struct {
    int32_t iBelt;
    uint32_t uiBeltScore;
    float fBeltConf;
    int32_t iCall;
    uint32_t uiCallScore;
    float fCallConf;
    int32_t iDriver;
    uint32_t uiDriverScore;
    float fDriverConf;
} ST_VWD_VPF_RESULT;
QV_ABI_SIZE(ST_VWD_VPF_RESULT, 36);
QV_ABI_OFFSET(ST_VWD_VPF_RESULT, iCall, 12);
QV_ABI_OFFSET(ST_VWD_VPF_RESULT, iDriver, 24);

// One cabin attribute: -1, 0 or 1.
typedef struct {
    int32_t iValue;
    uint32_t uiReserved;
    float fConf;
} ST_VWD_MFR_ATTR;
QV_ABI_SIZE(ST_VWD_MFR_ATTR, 12);

typedef struct {
    ST_IVS_RECT stWinRect;
    float fWinConf;
    uint32_t uiNum; // person/face entries
    ST_IVS_RECT astPedRect[QV_VWD_MAX_ENTRY];
    float afPedConf[QV_VWD_MAX_ENTRY];
    ST_IVS_RECT astFaceRect[QV_VWD_MAX_ENTRY]; // empty for a person without face
    float afFaceConf[QV_VWD_MAX_ENTRY];
    ST_VWD_VPF_RESULT astVpf[QV_VWD_MAX_ENTRY];
    ST_VWD_MFR_ATTR astMfr[QV_VWD_MFR_ATTRS]; // A1..A6
} ST_VWD_RESULT;
QV_ABI_SIZE(ST_VWD_RESULT, 388);
QV_ABI_OFFSET(ST_VWD_RESULT, fWinConf, 8);
QV_ABI_OFFSET(ST_VWD_RESULT, uiNum, 12);
QV_ABI_OFFSET(ST_VWD_RESULT, astPedRect, 16);
QV_ABI_OFFSET(ST_VWD_RESULT, afPedConf, 56);
QV_ABI_OFFSET(ST_VWD_RESULT, astFaceRect, 76);
QV_ABI_OFFSET(ST_VWD_RESULT, afFaceConf, 116);
QV_ABI_OFFSET(ST_VWD_RESULT, astVpf, 136);
QV_ABI_OFFSET(ST_VWD_RESULT, astMfr, 316);

typedef struct {
    float fVehWinDetectTh; // accepted, not used
    uint32_t auiReserved[2];
} ST_VWD_CFG;
QV_ABI_SIZE(ST_VWD_CFG, 12);

// A cell of the window detector.
typedef struct {
    int32_t iObj; // raw objectness
    uint32_t uiAnchor;
    uint32_t uiRow;
    uint32_t uiCol;
} QV_VWD_CELL;

// A VFD candidate: box as fractions of the 512 x 256 input.
typedef struct {
    float fCx;
    float fCy;
    float fW;
    float fH;
    float fObj;
    uint32_t uiClass;
    float fProb;
} QV_VFD_CAND;

typedef struct {
    uint32_t uiNum;
    QV_VFD_CAND astCand[QV_VWD_VFD_MAX_CAND];
} QV_VFD_CAND_LIST;

// Detections of one class in source pixels.
typedef struct {
    uint32_t uiNum;
    ST_IVS_RECT astRect[QV_VWD_VFD_MAX_DET];
    float afConf[QV_VWD_VFD_MAX_DET];
} QV_VFD_DET;

// Work area of one call, cleared at its start.
typedef struct {
    ST_VWD_INPUT stInput;  // the vehicle rectangle normalised in place
    ST_IVS_RECT stWinRect; // the window rectangle as the steps leave it
    ST_IVS_RECT stDetRect; // the window rectangle of window detection
    uint32_t uiWinNum;     // window cells above the threshold, 0..2
    float afWinBox[2][4];  // cx, cy, w, h as fractions of the vehicle rectangle
    float afWinConf[2];
    int32_t faceScaleW; // region of the VFD input the window was scaled into
    int32_t faceScaleH;
    ST_MDL_INPUT stTaskInput;
    ST_MDL_RESULT stVwdFwd;
    ST_MDL_RESULT stMfrFwd;
    ST_MDL_RESULT stVfdFwd;
    ST_MDL_RESULT stVpfFwd;
    QV_VFD_CAND_LIST astCand[QV_VWD_VFD_CLASSES];
    QV_VFD_DET astDet[QV_VWD_VFD_CLASSES];
    int32_t aiScore[QV_VWD_VFD_MAX_DET * QV_IVS_HUNGARIAN_MAX]; // pairing scores, rows of 80
    ST_IVS_HUNGARIAN stMatch;
    ST_VWD_RESULT stResult;
} QV_VWD_WORK;

struct QV_VWD_HANDLE_S {
    int32_t iFd; // model service descriptor
    QV_MDL_CHN_HANDLE pVwdChn;
    QV_MDL_CHN_HANDLE pMfrChn; // null unless opened
    QV_MDL_CHN_HANDLE pVfdChn;
    QV_MDL_CHN_HANDLE pVpfChn;
    uint64_t u64BufPhy; // the network inputs, one block
    uint8_t *pu8BufVir;
    uint32_t u32BufSize;
    ST_DL_IMAGE stVwdImg;
    ST_DL_IMAGE stMfrImg;
    ST_DL_IMAGE stVfdImg;
    ST_DL_IMAGE stVpfImg;
    uint32_t uiMask; // create mask & QV_VWD_MASK_ALL
    QV_VWD_WORK stWork;
};
typedef struct QV_VWD_HANDLE_S QV_VWD_HANDLE;

// 0; 0x8040002 for a missing argument or model service, 0x8040001 for a mask
// without any analysis, 0x8040000 without memory, or the model service's code.
uint32_t QV_REC_VwdCreate(QV_VWD_HANDLE **ppVwd, const ST_VWD_CREATE_PARAM *pstCreateParam);
// Analyses one vehicle; the result is written only when a window was found.
uint32_t QV_REC_VwdProcess(QV_VWD_HANDLE *pVwd, const ST_VWD_INPUT *pstInput, ST_VWD_RESULT *pstResult);
// Accepts the window-detection threshold; changes nothing.
uint32_t QV_REC_VwdSetCfg(QV_VWD_HANDLE *pVwd, const ST_VWD_CFG *pstCfg);
uint32_t QV_REC_VwdDestory(QV_VWD_HANDLE *pVwd);

// Steps, open for tests.
uint32_t QV_REC_VwdAllocBuf(QV_VWD_HANDLE *pVwd);
// Lays the network inputs out in the block at phys / virt.
uint32_t QvRecSetMemoryAddres(QV_VWD_HANDLE *pVwd, uint64_t u64Phy, uint8_t *puVirAddr);
uint32_t QV_REC_VwdCreateSche(QV_VWD_HANDLE *pVwd, const ST_VWD_CREATE_PARAM *pstCreateParam);
// qsort order of QV_VWD_CELL, higher raw objectness first.
int32_t QV_REC_VwdComp(const void *a, const void *b);
uint32_t QV_REC_WinDetProc(QV_VWD_HANDLE *pVwd);
// Scales rect of the source onto the network input pstNet, flushes it and runs
// one task; pcTag names the network in the log.
uint32_t QV_REC_VwdProc(QV_VWD_HANDLE *pVwd, QV_MDL_CHN_HANDLE pChn, const ST_DL_IMAGE *pstImg,
                        const ST_IVS_RECT *pstRect, const ST_DL_IMAGE *pstNet, ST_MDL_RESULT *pstFwd,
                        uint32_t u32TimeOut, const char *pcTag);
// Window box (fractions of rect) to source pixels.
ST_IVS_RECT QV_REC_VwdTransWinRect(const float box[4], const ST_IVS_RECT *pstRect, int32_t iImgW,
                                   int32_t iImgH);
uint32_t QV_REC_VwdMfrProc(QV_VWD_HANDLE *pVwd);
uint32_t QV_REC_VwdWfdProc(QV_VWD_HANDLE *pVwd, QV_VWD_WORK *pstNode);
uint32_t QV_REC_VfdGetResultFromBlob(const ST_MDL_BLOB *pstBlob, QV_VWD_WORK *pstNode);
// Pairs faces (class 1) with persons (class 0) into the result's entries.
uint32_t QV_REC_MatchFaceWithPed(const QV_VFD_DET *pastDet, QV_VWD_WORK *pstNode);
uint32_t QvRecVwdVpfProc(QV_VWD_HANDLE *pVwd, const ST_DL_IMAGE *pstImg, ST_IVS_RECT *pstRect,
                         ST_VWD_VPF_RESULT *pstVpf);
// qsort order of QV_VFD_CAND, higher probability first.
int32_t QV_REC_VfdNMSComparator(const void *a, const void *b);
