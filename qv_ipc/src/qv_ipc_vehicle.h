// Recognition objects of vehicles and non-motor vehicles: the object table
// and its crop buffers, the plate and vehicle-type keys with the fusion
// input, and the vehicle and non-motor output.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_cmv_video_fuse.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_rec.h"
#include "qv_jifeiren.h"
#include "qv_rec_lpr.h"
#include "qv_rec_nvs.h"
#include "qv_rec_vtr.h"
#include "qv_rec_vwd.h"

#define QV_IPC_REC_OBJ_NUM 30
#define QV_IPC_REC_CROP_NUM 3     // vehicle-type crops per object
#define QV_IPC_REC_PED_CROP_NUM 3 // person crops per object
#define QV_IPC_VTR_CROP_W 224
#define QV_IPC_VTR_CROP_H 224
#define QV_IPC_VTR_CROP_SIZE 75264u // 224 x 224 YUV420SP
#define QV_IPC_NMV_CROP_W 112       // non-motor crops, packed at the buffer start
#define QV_IPC_VEH_INDEX_NUM 6000
#define QV_IPC_LPR_SLOT_NUM 8    // plate readings of one vehicle
#define QV_IPC_NO_RECEIVE_MAX 99 // absent nodes an object survives

#define QV_IPC_ERR_REC_SIZE 0x8000010u
#define QV_IPC_ERR_VTR_RECT 0x8000029u

// One crop of an object: its score and its image in media memory.
typedef struct {
    float fScore;
    ST_DL_IMAGE stImg;
} ST_REC_CROP;

// The recognition state of one tracked target.
typedef struct {
    int32_t ID;              // track ID; -1 when free
    float fConf;             // capture score
    ST_IVS_RECT stCatchRect; // capture rectangle, source pixels
    // Non-motor tracks of type 9: the rider box relative to the capture
    // rectangle in 1/128 of its width - 1 and height - 1; w = h = 1: none.
    ST_IVS_RECT stRiderRect;
    ST_DL_IMAGE stCatchYuv;                     // capture image; uiFrameInfo holds the frame index
    uint32_t uiCatchFrame;                      // frame index of the capture image
    float fSnapConf;                            // key score
    ST_IVS_RECT stKeyRect;                      // key rectangle; the plate reader searches in it
    ST_DL_IMAGE stKeyYuv;                       // key image
    uint32_t uiKeyFrame;                        // frame index of the key image
    uint32_t bVwdDone;                          // 0: the window analysis still runs
    uint32_t eObjType;                          // 0 motor vehicle, 1 person, 2 non-motor vehicle
    uint32_t eClsType;                          // track type
    uint32_t uiLprKeyNum;                       // plate readings made
    uint32_t uiDirection;                       // the track's direction word at the type key
    uint32_t bStaticVeh;                        // the track's static flag at the type key
    uint32_t bVehFlag;                          // rated a vehicle with confidence 0.9 or more
    uint32_t iCropNum;                          // crops held (0 to 3); after the type key, the results
    uint32_t auiThreeType[QV_IPC_REC_CROP_NUM]; // per result: three-wheeler index
    float afThreeConf[QV_IPC_REC_CROP_NUM];
    uint32_t auiVehOrNo[QV_IPC_REC_CROP_NUM]; // per result: vehicle-or-not index
    float afVehOrNoConf[QV_IPC_REC_CROP_NUM];
    ST_REC_CROP astCropSlot[QV_IPC_REC_CROP_NUM];
    uint32_t bTaken;                                 // cleared when the object is taken
    int32_t iMotoLprConf;                            // best motorbike plate confidence x 100
    uint32_t uiMotoLprNum;                           // motorbike plates read
    ST_LPR_RESULT stBestLpr;                         // the plate kept for the object
    uint32_t uiPedCropNum;                           // person crops held (0 to 3)
    ST_REC_CROP astPedCrop[QV_IPC_REC_PED_CROP_NUM]; // sorted by score
    uint32_t noReceiveCnt;                           // consecutive nodes without the track
} ST_REC_OBJ;

// The recognition buffer of a Rec context.
struct ST_VHD_INFO_S {
    ST_VEHICLE_INDEX astVehIndex[QV_IPC_VEH_INDEX_NUM]; // vehicle model table
    ST_REC_OBJ astObj[QV_IPC_REC_OBJ_NUM];
    ST_DL_IMAGE stSingleCrop; // the picture abilities' crop
};

// ---- object table, crop buffers and crop refresh ----

// Marks all 30 objects free.
void QV_IPC_SetObjInfoDefault(QV_REC_HANDLE *pstRec);
// The object of the ID; with bTake and none found, the first free object
// with its taken word cleared (the caller stores the ID); else null.
ST_REC_OBJ *QV_IPC_RecFindObj(QV_REC_HANDLE *pstRec, int32_t iID, uint32_t bTake);
// Luma 0 and chroma 128 in the image's buffer, then a cache flush.
void QV_IPC_ClearImg(QV_REC_HANDLE *pstRec, ST_DL_IMAGE *pstImg);
// Frees the object: cleared, its six crop images kept and cleared, ID -1. 0.
uint32_t QV_IPC_RecReleaseObj(QV_REC_HANDLE *pstRec, ST_REC_OBJ *pstObj);
// Releases the objects of ended tracks and of tracks absent for 100 nodes. 0.
uint32_t QV_IPC_RecDelFinishObj(QV_REC_HANDLE *pstRec, const ST_MOT2REC *pstMot2Rec);
// Releases all 30 objects.
void QV_IPC_RecClearFinishObj(QV_REC_HANDLE *pstRec);
// The capture images of the objects in use as the result's buffered frames. 0.
uint32_t QV_IPC_SetBufFrame(ST_IPC_RESULT *pstOutResult, QV_REC_HANDLE *pstRec);
// Clips an x, y, w, h rectangle to the image.
void QV_IPC_ObjRectRestrict(ST_IVS_RECT *pstRect, int32_t iWidth, int32_t iHeight);

// The crop block of the 30 objects ("QV_IPC_CreateVtrInfo"), or the single
// crop of the picture abilities ("QV_IPC_CreateSingleVtrBuf"); 0 or the
// allocation's code.
uint32_t QV_IPC_CreateVtrInfo(QV_REC_HANDLE *pstRec);
uint32_t QV_IPC_CreateSingleVtrBuf(QV_REC_HANDLE *pstRec);
// Frees the crop block. 0.
uint32_t QV_IPC_DelVtrBuf(QV_REC_HANDLE *pstRec);

// Vehicle-type crops of the node's key frames; the code of the last crop update.
uint32_t QV_IPC_VtrUpdate(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pastTracks,
                          uint32_t uiNum, int32_t iSrcWidth, int32_t iSrcHeight);
// One crop of one object.
uint32_t QV_IPC_VtrUpdateKeyFrame(QV_REC_HANDLE *pstRec, ST_REC_OBJ *pstObj, const ST_JFR_TRACK *pstTrack,
                                  const ST_DL_IMAGE *pstSrc, int32_t iSrcWidth, int32_t iSrcHeight);
// Crop entries by score, highest first.
int32_t QV_IPC_VtrSortCropImg(const void *a, const void *b);

// ---- plate and vehicle-type keys, fusion input ----

// The plates of one vehicle in the object's key rectangle; uiReader 1 the
// motorbike reader. 0 or the reader's code.
uint32_t QV_IPC_LprProcess(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstImg, const ST_REC_OBJ *pstObj,
                           ST_LPR_RESULT astResult[QV_IPC_LPR_SLOT_NUM], uint32_t *puiNum, uint32_t bMulti,
                           uint32_t uiReader);
// The node's plate keys and vehicle-type keys into the fusion input.
void QV_IPC_VehKeyProc(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec, ST_FUSE_INPUT *pstFuse);
// Vehicle type of one ended track.
void QV_IPC_VehVtrKeyProc(QV_IPC_HANDLE *pstChn, const ST_LPR_RESULT *pstFirstLpr, ST_REC_OBJ *pstObj,
                          const ST_JFR_TRACK *pstTrack, ST_FUSE_INPUT *pstFuse);
// Plate readings and one plate entry into the fusion input.
void QV_IPC_FuseConvLpr(ST_FUSE_INPUT *pstFuse, ST_LPR_RESULT *pastLpr, uint32_t uiNum,
                        const ST_REC_OBJ *pstObj, uint32_t uiState);
// Runs the fusion; 1 when it reported targets, else 0.
uint32_t QV_IPC_VehFuseOutput(QV_IPC_HANDLE *pstChn, ST_FUSE_INPUT *pstFuse, ST_FUSE_RESULT *pstFuseOut);
// The fusion call with the vehicle model table's words of each fused target.
uint32_t QV_JFR_Fuse_Process(QV_REC_HANDLE *pstRec, ST_FUSE_INPUT *pstFuse, ST_FUSE_RESULT *pstFuseOut,
                             uint32_t uiUnused, uint64_t u64Time, const ST_ALG_XML_CFG *pstCfg);
// Picture abilities: colour, type, brand and special kind of the first
// result into the vehicle fields.
void QV_IPC_VehConvVtr(const ST_VTR_RESULT *pstVtr, ST_IPC_RESULT_VEH *pstOut);
// Brand replacement for 8-character plates and plate index 13.
void QV_IPC_VtrForceConv(ST_VTR_RESULT *pstVtr, uint32_t uiPlateIndex, uint32_t uiPlateChars);

// ---- vehicle output and window attributes ----

// One result object per fused target still to be output.
void QV_IPC_VehOutputResult(QV_IPC_HANDLE *pstChn, const ST_FUSE_RESULT *pstFuseOut,
                            ST_IPC_RESULT *pstOutResult, uint32_t uiFrameIndex);
// The fused vehicle fields into the object.
void QV_IPC_VehVtrOutput(const QV_IPC_HANDLE *pstChn, const ST_FUSE_RESULT_OBJ *pstTgt,
                         ST_IPC_RESULT_OBJ *pstObj);
// 1 when the non-motor classifier rates the object's first crop type 3 or 4, or fails.
uint32_t QV_IPC_MotorFilter(QV_REC_HANDLE *pstRec, const ST_REC_OBJ *pstObj);
// 1 when the object counts as a vehicle.
uint32_t QV_IPC_Filter_Tricycle(const ST_REC_OBJ *pstObj, uint32_t uiHasPlate);
// Window analysis of one vehicle into the vehicle fields; the analyser's code.
uint32_t QV_IPC_VwdProcess(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstImg, const ST_IVS_RECT *pstVehRect,
                           ST_IPC_RESULT_VEH *pstVeh);
// The 20 window words to -1 (unknown).
void QV_IPC_VwdAttrSetDefault(ST_IPC_RESULT_VEH *pstVeh);
// The six cabin items; states other than 0 and 1 become -1.
void QV_IPC_VwdMfrResultConv(ST_IPC_VWD_ATTR *pstAttr, const ST_VWD_RESULT *pstVwd);
// Up to 5 persons with their belt, call and driver codes.
void QvIpcGetVfdVpf(ST_IPC_VWD_ATTR *pstAttr, const ST_VWD_RESULT *pstVwd);
// Threshold fixes, order, driver and front passenger of the analyser's persons.
void QvIpcFilterVPFResult(const ST_IPC_REC_VWD_CFG *pstCfg, ST_VWD_RESULT *pstVwd);

// ---- non-motor output ----

// One result object per ended non-motor track of the node.
void QV_IPC_NmvOutputResult(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec, ST_IPC_RESULT *pstOutResult);
// ISS: 1 when the target is to be reported as a person (bEnd then 0).
uint32_t QV_ISS_QaNmvFilter(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, ST_REC_OBJ *pstObj,
                            ST_IPC_RESULT_OBJ *pstResultObj);
// Non-motor class of the object; 0 when it did not run, else the classifier's code.
uint32_t QV_IPC_NvsAttrProcess(QV_REC_HANDLE *pstRec, ST_REC_OBJ *pstObj, ST_IPC_RESULT_OBJ *pstResultObj);

// ---- dump ----

// DBG dump of a snapshot result: the record, each object, each buffered frame.
void QV_IPC_DebugPrintOutPutResult(const QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec,
                                   const ST_IPC_RESULT *pstOutResult);
