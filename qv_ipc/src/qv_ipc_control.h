// Channel control: a new algorithm configuration applied to a running
// channel and pushed into the parts of the pipeline that keep copies.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_rec.h"

// What channel control does per channel type.
enum { QV_IPC_CTRL_AREA_WHOLE = 0, QV_IPC_CTRL_AREA_FACE, QV_IPC_CTRL_AREA_HS, QV_IPC_CTRL_AREA_HBA };
enum { QV_IPC_CTRL_DET_NONE = 0, QV_IPC_CTRL_DET_ISS, QV_IPC_CTRL_DET_ALL, QV_IPC_CTRL_DET_IPS };
enum { QV_IPC_CTRL_BANDS_NONE = 0, QV_IPC_CTRL_BANDS_PERSON, QV_IPC_CTRL_BANDS_ALL };
// What QV_IPC_AlgClearObjList clears.
#define QV_IPC_CLEAR_DET2MOT 0x1u
#define QV_IPC_CLEAR_DET2QA 0x2u
#define QV_IPC_CLEAR_MOT2REC 0x4u
#define QV_IPC_CLEAR_PED_FACE 0x8u
#define QV_IPC_CLEAR_REC_OBJ 0x10u

typedef struct {
    uint8_t bMotSkip;       // no tracker push (the clear still runs)
    uint8_t enArea;         // tracker areas
    uint8_t bSnapFactor;    // snap factors from objCreateMode
    uint8_t bSnapDirection; // iSnapDirection from SnapDirection, else 1
    uint8_t bObjDetect;     // uiObjDetect from ForegroundDetSensitivity
    uint8_t bReidIr;        // infrared re-identification rates with IRMode 1
    uint8_t bCarRec;        // province list, vehicle type, window and DET copies
    uint8_t enDetChange;    // detector change after the recogniser push
    uint8_t bMprFuse;       // plate fusion
    uint8_t bFaceHead;      // face and person thresholds into the detection context
    uint8_t bFaceMode;      // FaceDetectMode forced to 1
    uint8_t enFaceBands;    // face-filter bands
    uint32_t uiClear;       // QV_IPC_CLEAR_ bits; 0: not supported
} ST_IPC_CTRL_RULE;

extern const ST_IPC_CTRL_RULE g_astIpcCtrlRule[IQV_IPC_CHANNEL_TYPE_NUM];

// Fixed tracker class thresholds by channel type and IRMode; a negative
// value keeps what the snapshot or infrared thresholds gave.
enum { QV_IPC_IR_ANY = 0, QV_IPC_IR_ON, QV_IPC_IR_OFF }; // IRMode 1 / not 1
typedef struct {
    uint32_t uiChnType;
    uint32_t enIrMatch;
    float ftCarAndVanThreshold;
    float ftBikeThreshold;
    float ftHumanThreshold;
    float ftRiderThreshold;
    float ftSnapTail; // aftSnapParam[4] and [5]; negative: unchanged
} ST_IPC_MOT_OVERRIDE;

#define QV_IPC_MOT_OVERRIDE_NUM 7u
extern const ST_IPC_MOT_OVERRIDE g_astIpcMotOverride[QV_IPC_MOT_OVERRIDE_NUM];

// Face-filter bands: the first row whose bound lies above the threshold
// (f32 against f32); the last row takes every other value.
typedef struct {
    float fBelow;
    float fHaveFace;
    float fEndFilter;
    int32_t bEnableAnti;
    int32_t iFaceFilterLevel;
    float fScaleFilter;
} ST_IPC_FACE_BAND;

typedef struct {
    float fBelow;
    float fEndFilter;
    float fIsPed;
    int32_t bEnableAnti;
} ST_IPC_PED_BAND;

#define QV_IPC_FACE_BAND_NUM 5u
// [0] person channels (2, 4, 10, 16), [1] channel type 0.
extern const ST_IPC_FACE_BAND g_astIpcFaceBand[2][QV_IPC_FACE_BAND_NUM];
extern const ST_IPC_PED_BAND g_astIpcPedBand[2][QV_IPC_FACE_BAND_NUM];

// Pushes the channel's configuration: tracker, recognisers, face filter,
// detection cycle; stops at the first failure and returns its code.
uint32_t QV_IPC_ALG_Param_Control(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPC_AlgParamControlMot(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPC_AlgParamControlCar(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPC_AlgParamControlFace(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPC_SetAlgDetCfg(QV_IPC_HANDLE *pstChn);
// Empties the channel's rings and pending result objects. 0.
uint32_t QV_IPC_AlgClearObjList(QV_IPC_HANDLE *pstChn);
// The applied configuration to the log.
void QV_ShowControlPara(const QV_IPC_HANDLE *pstChn);

// The Rec context's window and DET copies and the release of its pending
// objects: done at once when the channel has no running Rec thread, else
// left for the thread's next node.
void QV_IPC_RecSetVwdCfg(QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG *pstCfg);
void QV_IPC_RecSetDetCfg(QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG *pstCfg);
void QV_IPC_RecClearObj(QV_IPC_HANDLE *pstChn, uint32_t bPedFace, uint32_t bRecObj);
