// Channel algorithm configuration: the record the stages read, its creation
// defaults, the reader of the "iss_alg_config" text and its range check.
#pragma once

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"

#define QV_ALG_XML_TEXT_LEN 128        // LocalChar, with its terminating zero
#define QV_ALG_XML_LOCAL_INDEX_LEN 24  // local province indices, one byte each
#define QV_ALG_XML_MAX_AREAS 4         // areas of the intrusion list and of each behaviour
#define QV_ALG_XML_REGION_POINTS 9     // points the reader keeps for a face region, shield or HS area
#define QV_ALG_XML_HBA_NUM 4

// Behaviour blocks, in the order of the text.
enum { QV_HBA_FIGHT = 0, QV_HBA_CLIMB = 1, QV_HBA_FALLDOWN = 2, QV_HBA_RUN = 3 };

// One area of an area list.
typedef struct {
    uint32_t uiAreaId;          // left 0 by the reader
    ST_IVS_POLYGON stPolygon;
} ST_ALG_XML_AREA;

// One behaviour block of the HBA section.
typedef struct {
    float Thresh;
    uint32_t AreaNum;           // areas used, at most QV_ALG_XML_MAX_AREAS
    ST_ALG_XML_AREA astArea[QV_ALG_XML_MAX_AREAS];
} ST_ALG_XML_HBA;

// Fields keyed by the text carry the key's name. Faces, regions, the shield
// and the HS and behaviour areas are in detector pixels.
typedef struct {
    // Snapshot
    float VehicleSnapshotTh;
    float HumanSnapshotTh;
    float BikeSnapshotThreshold;
    int32_t HumanFalseDetectionSwitch;
    float PedThreshold;
    int32_t TrackListClear;
    int32_t SnapDirection;
    int32_t SnapType;
    // LPR; the index list and its count are derived from LocalChar by control
    float LocalCharTh;
    float DetectTh;
    char LocalChar[QV_ALG_XML_TEXT_LEN];
    uint8_t aucLocalIndex[QV_ALG_XML_LOCAL_INDEX_LEN];
    int32_t iLocalIndexNum;
    float ShelterTh;
    // VTR
    float ConfThreshold;
    float CLSConfThreshold;
    // MFRD
    float VehWinDetectTh;
    // MFR, in this order to the window recogniser
    float VehWinWidthCoeff;
    float VehWinHeightCoeff;
    float MainCallThr;
    float MainBeltThr;
    float ViceExistThr;
    float ViceBeltThr;
    float YearLogThr;
    float MainSunVisorThr;
    float ViceSunVisorThr;
    float NapKinBoxThr;
    float CarPendantThr;
    int32_t MainDriverFlag;     // 0 driver's seat on the right of the image, 1 on the left
    float BeltThr;
    float FaceCallThr;
    float HandPhoneThr;
    float DriverThr;
    // BVWDMFR, BVWDFACE (one byte of the text each)
    uint32_t VwdMfrFlag;
    uint32_t VwdFaceFlag;
    // FACE
    ST_IVS_POLYGON stFaceRoi;
    ST_IVS_POLYGON stFaceShield;    // 0 points: none
    int32_t iMinFace;
    int32_t iMinFaceUpper;          // derived limits, written by the control check
    int32_t iMinFaceLower;
    int32_t iMaxFace;
    int32_t iMaxFaceUpper;
    int32_t iMaxFaceLower;
    float fDetFaceThresh;
    float fDetPedThresh;
    // Face filter derived by control
    float fHaveFace;
    float afEndFilter[2];
    float fIsPed;
    int32_t abEnableAnti[2];
    int32_t FaceDetectMode;
    int32_t iFaceFilterLevel;       // derived
    int32_t objCreateMode;
    float fScaleFilter;             // derived
    // COLORMODE (one byte of the text each)
    uint32_t GrayMode;
    uint32_t IRMode;
    // IR
    float VehicleIRThreshold;
    float HumanIRThreshold;
    float BikeIRThreshold;
    // DET
    uint32_t DetCycle;
    uint32_t DetITSCycle;
    uint32_t DetMaxObjNum;
    uint32_t DetIsSNGCar;
    uint32_t DetScnType;
    uint32_t DetMoto;
    uint32_t DetCHNMoto;
    // MPR
    float FuseListTimeOut;
    float FuseListInputLprTh;
    float FuseScoreOutputTh;
    float LprOriResultTh;
    // ITGT_GLOBAL_ALARM
    uint32_t BackgroundRefreshRate;
    uint32_t ForegroundDetSensitivity;
    // ITGT_INTRUSION_ALARM, absolute pixels
    uint32_t BehRoiAreaNum;         // at most QV_ALG_XML_MAX_AREAS
    ST_ALG_XML_AREA astBehRoiArea[QV_ALG_XML_MAX_AREAS];
    // HS
    int32_t bDoMot;
    ST_IVS_POLYGON stHsArea;
    // HBA: FIGHT, CLIMB, FALLDOWN, RUN
    ST_ALG_XML_HBA astHba[QV_ALG_XML_HBA_NUM];
} ST_ALG_XML_CFG;

// No pointers: the layout is the target's everywhere.
QV_ABI_SIZE(ST_ALG_XML_AREA, 48);
QV_ABI_SIZE(ST_ALG_XML_HBA, 200);
QV_ABI_SIZE(ST_ALG_XML_CFG, 1560);
QV_ABI_OFFSET(ST_ALG_XML_CFG, LocalCharTh, 32);
QV_ABI_OFFSET(ST_ALG_XML_CFG, LocalChar, 40);
QV_ABI_OFFSET(ST_ALG_XML_CFG, aucLocalIndex, 168);
QV_ABI_OFFSET(ST_ALG_XML_CFG, iLocalIndexNum, 192);
QV_ABI_OFFSET(ST_ALG_XML_CFG, ConfThreshold, 200);
QV_ABI_OFFSET(ST_ALG_XML_CFG, VehWinDetectTh, 208);
QV_ABI_OFFSET(ST_ALG_XML_CFG, VehWinWidthCoeff, 212);
QV_ABI_OFFSET(ST_ALG_XML_CFG, MainDriverFlag, 256);
QV_ABI_OFFSET(ST_ALG_XML_CFG, VwdMfrFlag, 276);
QV_ABI_OFFSET(ST_ALG_XML_CFG, stFaceRoi, 284);
QV_ABI_OFFSET(ST_ALG_XML_CFG, stFaceShield, 328);
QV_ABI_OFFSET(ST_ALG_XML_CFG, iMinFace, 372);
QV_ABI_OFFSET(ST_ALG_XML_CFG, iMaxFace, 384);
QV_ABI_OFFSET(ST_ALG_XML_CFG, fDetFaceThresh, 396);
QV_ABI_OFFSET(ST_ALG_XML_CFG, fHaveFace, 404);
QV_ABI_OFFSET(ST_ALG_XML_CFG, FaceDetectMode, 428);
QV_ABI_OFFSET(ST_ALG_XML_CFG, GrayMode, 444);
QV_ABI_OFFSET(ST_ALG_XML_CFG, VehicleIRThreshold, 452);
QV_ABI_OFFSET(ST_ALG_XML_CFG, DetCycle, 464);
QV_ABI_OFFSET(ST_ALG_XML_CFG, FuseListTimeOut, 492);
QV_ABI_OFFSET(ST_ALG_XML_CFG, BackgroundRefreshRate, 508);
QV_ABI_OFFSET(ST_ALG_XML_CFG, BehRoiAreaNum, 516);
QV_ABI_OFFSET(ST_ALG_XML_CFG, astBehRoiArea, 520);
QV_ABI_OFFSET(ST_ALG_XML_CFG, bDoMot, 712);
QV_ABI_OFFSET(ST_ALG_XML_CFG, stHsArea, 716);
QV_ABI_OFFSET(ST_ALG_XML_CFG, astHba, 760);

// Creation defaults for a detector image of W x H: every field 0 except
// iMinFace 17, iMaxFace 399 and the whole image as face region.
void QV_IPC_SetDefaultAlgCfg(ST_ALG_XML_CFG *cfg, int32_t W, int32_t H);

// Reads the NUL-terminated text into cfg (cleared first); fractional points
// are scaled to detW x detH. The insides of the comments within the root
// element are overwritten with spaces. Returns 0, 0x08000011 for a null
// argument, 0x08000026 for an empty text, 0x0800002C without a root element.
uint32_t qv_iss_xml_read(char *text, ST_ALG_XML_CFG *cfg, int32_t detH, int32_t detW);

// Range check of the thresholds: 0, or 0x0800002C at the first one out of range.
uint32_t qv_check_xml_alg_cfg_param(const ST_ALG_XML_CFG *cfg);
