// Records below the tracker interface: detection records, the Kalman filter,
// the tracklet, the multi-target tracker and the track-by-detection work area.
#pragma once

#include <cstdint>

#include "qv_ivs_type.h"
#include "qv_beh_isped.h"
#include "qv_mot.h"
#include "qv_reid_feature.h"
#include "qv_tbd_common.h"
#include "qv_tbd_hungarian.h"

#define QV_TBD_MAX_DET 256
#define QV_TBD_FEA_LEN 256
#define QV_TBD_MAT_DIM 100
#define QV_TBD_HIS_BLOCK_SIZE 27120u
#define QV_TBD_HIS_LEN 200
#define QV_TBD_HIS_FEA_NUM 8
#define QV_TBD_MAX_CYCLIST 10
#define QV_TBD_MAX_LINK 10
#define QV_TBD_ID_MAX 65535
#define QV_TBD_COUNT_MAX 65535
#define QV_TBD_REID_CROPS 16 // largest faces given a feature per frame
#define QV_TBD_DEEP_CROPS 24 // largest persons cropped per frame
#define QV_TBD_FEA_BATCH 16  // batch of both extractors

// Detail classes (enDetailClass) the tracker tells apart
#define QV_TBD_CLASS_CAR 1
#define QV_TBD_CLASS_VAN 2
#define QV_TBD_CLASS_TRUCK 3
#define QV_TBD_CLASS_BUS 4
#define QV_TBD_CLASS_BUGGY 5
#define QV_TBD_CLASS_NONMOTOR 9
#define QV_TBD_CLASS_RIDER 10
#define QV_TBD_CLASS_PERSON 11

// Detection kinds
#define QV_TBD_KIND_BODY 0
#define QV_TBD_KIND_FACE 1
#define QV_TBD_KIND_HEAD 2

// Detection and tracklet types
#define QV_TBD_TYPE_VEHICLE 0
#define QV_TBD_TYPE_NONMOTOR 2
#define QV_TBD_TYPE_FACE 3
#define QV_TBD_TYPE_PERSON 4
#define QV_TBD_TYPE_HEAD 5

// One detection as the tracker sees it.
typedef struct {
    int32_t iKind;          // body-led, face-led or head-led
    int32_t bMatched;       // a tracklet took it this frame
    double adConf[3];       // body: body score twice and 0; face and head: head, body, face score
    ST_TBD_RECT stRect;     // body box, or the head box of face- and head-led records
    ST_TBD_RECT stRect2;    // always the body box
    int32_t iBodyFlag;      // face- and head-led: the body slot's flag
    ST_IVS_RECT stFaceRect; // face-led: the face box
    uint8_t acPlate[8];
    int32_t iPlateLen;
    float fPlateConf;
    int32_t bNearTracklet;
    int32_t bOccluded;
    int32_t bReidValid;
    float afReidFea[QV_TBD_FEA_LEN];
    int32_t bDeepValid;
    float afDeepFea[QV_TBD_FEA_LEN];
    int32_t iOverlapped;
    int32_t bTricycle;
    int32_t enDetailClass;
    int32_t enType;
} ST_TBD_DETRECT;

// Constant-velocity filter over the box centre; matrices row-major.
typedef struct {
    float afX[4]; // x, vx, y, vy
    float afXPred[4];
    float afA[16];
    float afAt[16];
    float afH[8];
    float afHt[8];
    float afQ[16];
    float afR[4];
    float afP[16];
    float afK[8];
    float afS[4];
    float afSInv[4];
    float afWork[16];
} ST_TBD_KALMAN4;

// A ring of the tracklet history: descriptor and its storage in the history block.
typedef struct {
    ST_IVS_ARRAY stArray;
    void *pData;
} ST_TBD_HIS_RING;

typedef struct {
    int32_t iNmvID;
    int32_t iCount;
    uint32_t uiFirstFrame;
    uint32_t uiLastFrame;
} ST_TBD_NMV_LINK;

typedef struct {
    int32_t iPersonID;
    int32_t iCount;
    uint32_t uiFirstFrame;
    uint32_t uiLastFrame;
    uint32_t uiPersonIdFrame;
    uint32_t uiLastSeenFrame;
} ST_TBD_PERSON_LINK;

typedef struct {
    // Identity and class
    int32_t iTrackID;
    int32_t iPreID;
    int32_t enClass;
    int32_t enDetailClass;
    int32_t iDirection;
    int32_t iSotMethod;
    float fDetConf;
    int32_t enLastDetClass;
    float fReidSim;
    float fDeepSim;
    float fOverlapScore;
    int32_t bDeepFeaUpdated;
    int32_t bStepMatched;
    // Tricycle bookkeeping
    int32_t bTricycle;
    int32_t iTricycleVotes;
    int32_t iVehicleVotes;
    int32_t bTricycleDecided;
    // Main box and motion
    int32_t iCx;
    int32_t iCy;
    int32_t iHalfW;
    int32_t iHalfH;
    float fWidth;
    float fHeight;
    int32_t iLeft;
    int32_t iTop;
    int32_t iRight;
    int32_t iBottom;
    int16_t sStartCx;
    int16_t sStartCy;
    int16_t sFaceAnchorX;
    int16_t sFaceAnchorY;
    int16_t sMoveDistX;
    int16_t sMoveDistY;
    int16_t sMaxMoveDistX;
    int16_t sMaxMoveDistY;
    int32_t bCloseToBorder;
    int32_t iMatchedDetIdx;
    int32_t iLastArea;
    uint8_t acPlate[8];
    int32_t iPlateLen;
    // Riders of a non-motor tracklet
    int32_t iCyclistNum;
    float afCyclistConf[QV_TBD_MAX_CYCLIST];
    int32_t astCyclistPos[QV_TBD_MAX_CYCLIST][4];
    int32_t abCyclistUsed[QV_TBD_MAX_CYCLIST];
    int32_t abCyclistUpdated[QV_TBD_MAX_CYCLIST];
    // Votes
    int32_t iRiderVotes;
    int32_t iPersonVotes;
    int32_t aiVehicleClassVotes[5];
    // List bookkeeping
    uint32_t uiCurFrame;
    uint32_t uiBirthFrame;
    uint32_t uiLeaveMainFrame;
    int32_t bDeleted;
    int32_t bMatched;
    int32_t bRestart;
    int32_t bValid;
    float fCollisionScore;
    // Appearance
    float afDeepFea[QV_TBD_FEA_LEN];
    float afReidFea[QV_TBD_FEA_LEN];
    ST_TBD_KALMAN4 stKalman;
    // Confidence and counters
    float fConfidence;
    float fCurSimilarity;
    int32_t iOutSceneCnt;
    int32_t iAssociationCnt;
    int32_t iFaceMatchCnt;
    int32_t iPersonFrameCnt;
    ST_TBD_NMV_LINK astNmvLink[QV_TBD_MAX_LINK];
    uint32_t uiIdFrame;
    uint32_t uiLinkCheckFrame;
    // History rings in the tracklet's block of the pool
    uint8_t *pstHistory;
    ST_TBD_HIS_RING stReidTkFeasInfo;
    ST_TBD_HIS_RING stDeepTrkFeasInfo;
    ST_TBD_HIS_RING stAyTrajectory;
    ST_TBD_HIS_RING stAyCurWHSeq;
    ST_TBD_HIS_RING stAyAreaGroup;
    ST_TBD_HIS_RING stTrkHisConfListInfo;
    ST_TBD_HIS_RING stSimilarityHisListInfo;
    ST_TBD_HIS_RING stFWKalmanTrajInfo;
    ST_TBD_HIS_RING stBWKalmanTrajInfo;
    // Body box and face link
    int32_t bDetOverlapped;
    int32_t iHaveFace;
    float fBodyConf;
    int32_t iBodyLeft;
    int32_t iBodyTop;
    int32_t iBodyRight;
    int32_t iBodyBottom;
    int32_t iBodyCx;
    int32_t iBodyCy;
    int32_t iBodyHalfW;
    int32_t iBodyHalfH;
    int32_t iRemW;
    int32_t iRemH;
    int32_t iBodyRemW;
    int32_t iBodyRemH;
    int16_t sBodyStartCx;
    int16_t sBodyStartCy;
    int16_t sBodyMoveDistX;
    int16_t sBodyMoveDistY;
    int16_t sBodyMaxMoveDistX;
    int16_t sBodyMaxMoveDistY;
    float fFirstScore;
    float fSecondScore;
    ST_IVS_RECT stMainRect16;
    ST_IVS_RECT stBodyRect16;
    int32_t bLinkedToNmv;
    int32_t iFaceCnt;
    int32_t iNoFaceFrames;
    int32_t iNoUnpairedFrames;
    int32_t enPersonClass;
    ST_TBD_PERSON_LINK astPersonLink[QV_TBD_MAX_LINK];
} ST_TBD_TRACKLET;

// Storage of one history block: in-use word, then each ring's storage on a
// 32-byte boundary.
#define QV_TBD_HIS_REID_OFF 32u
#define QV_TBD_HIS_DEEP_OFF (QV_TBD_HIS_REID_OFF + 8u * 1024u)
#define QV_TBD_HIS_TRAJ_OFF (QV_TBD_HIS_DEEP_OFF + 8u * 1024u)
#define QV_TBD_HIS_WH_OFF (QV_TBD_HIS_TRAJ_OFF + 800u)
#define QV_TBD_HIS_AREA_OFF (QV_TBD_HIS_WH_OFF + 800u)
#define QV_TBD_HIS_CONF_OFF (QV_TBD_HIS_AREA_OFF + 800u)
#define QV_TBD_HIS_SIM_OFF (QV_TBD_HIS_CONF_OFF + 800u)
#define QV_TBD_HIS_FWK_OFF (QV_TBD_HIS_SIM_OFF + 800u)
#define QV_TBD_HIS_BWK_OFF (QV_TBD_HIS_FWK_OFF + 3200u)
#define QV_TBD_HIS_END (QV_TBD_HIS_BWK_OFF + 3200u)
static_assert(QV_TBD_HIS_END == 26816u && QV_TBD_HIS_END <= QV_TBD_HIS_BLOCK_SIZE, "history block");

// A tracklet list: its storage and ring descriptor.
typedef struct {
    ST_TBD_TRACKLET *pstData;
    ST_IVS_ARRAY stArray;
} ST_TBD_LIST;

typedef struct {
    int32_t iTempId;              // next temporary identity: -1 downwards
    ST_TBD_LIST TrackletList;     // MAIN
    ST_TBD_LIST TempTrackletList; // TEMP
    uint32_t u32HisBlockSize;
    uint8_t *pucHisPool; // iMaxTrackTgtNum blocks; first word in use
    uint32_t u32HisBlockNum;
    uint8_t uiVehicleTgtCnt;
    int32_t iNextId; // next confirmed identity
    ST_TBD_TRACKLET stScratch;
    int32_t bInit;
    float afSimMat[QV_TBD_MAT_DIM][QV_TBD_MAT_DIM];
    int32_t aiCostMat[QV_TBD_MAT_DIM][QV_TBD_MAT_DIM];
    ST_TBD_HUNGARIAN stHungarian;
    float afFaceCosMat[QV_TBD_MAT_DIM][QV_TBD_MAT_DIM];
    float afBodyCosMat[QV_TBD_MAT_DIM][QV_TBD_MAT_DIM];
} ST_TBD_TRACKERHANDLE;

struct ST_TBDHANDLE_S {
    int32_t iWorkW;
    int32_t iWorkH;
    uint32_t uiFrame;
    float fScaleX;
    float fScaleY;
    int32_t iDetNum;
    ST_TBD_DETRECT astDetRes[QV_TBD_MAX_DET];
    int32_t iUnmatchedNum;
    int32_t aiUnmatched[QV_TBD_MAX_DET];
    int32_t iNmvNum;
    ST_TBD_DETRECT astNmv[QV_TBD_MAX_DET];
    int32_t aiIndexMap[QV_MOT_MAX_TGT];
    ST_TBD_TRACKERHANDLE *pstTracker;
    int32_t iSceneType;
    int32_t bNoDet;
    int32_t iChn;
    int32_t iImgW;
    int32_t iImgH;
    ST_DL_IMAGE stOrigYUVImg; // wraps the caller's frame; nothing is copied
    uint64_t u64PhyAddr;      // the frame's physical address
    // Features read newest first out of a tracklet's ring.
    float afFeaScratch[QV_TBD_HIS_FEA_NUM][QV_TBD_FEA_LEN];
    struct QV_REID_HANDLE_S *pstReid; // face re-identification extractor
    uint32_t u32ReidDim;              // its feature length, 1 to 256
    float afReidOut[QV_TBD_REID_CROPS][QV_TBD_FEA_LEN];
    struct QV_REID_HANDLE_S *pstDeep; // body feature extractor
    uint32_t u32DeepDim;
    float afDeepOut[QV_TBD_DEEP_CROPS][QV_TBD_FEA_LEN];
    const ST_MOT_SYS_PARAM *pstSysParam;
    int32_t iUserWord;
    float fLocalReidRate;
    float fGlobalReidRate;
    struct QV_BEH_ISPED_HANDLE_S *pstIsPed; // behaviour is-pedestrian classifier
    ST_IVS_POLYGON stRoiArea;
    ST_IVS_POLYGON stShieldArea;
};

// Kalman filter over the centre, and the single-object hooks.
void QV_TBD_Kalman4_Init(ST_TBD_KALMAN4 *pstKalman, const float *pfState, uint32_t n);
void QV_TBD_Kalman4_Predict(ST_TBD_KALMAN4 *pstKalman);
void QV_TBD_Kalman4_Correct(ST_TBD_KALMAN4 *pstKalman, const float *pfMeasure, uint32_t m);
void QV_TBD_SOT_Process(ST_TBDHANDLE *pstTBDHandle);
void QV_TBD_SOT_Initialize(ST_TBDHANDLE *pstTBDHandle);
void QV_SOT_CreateHandle(ST_TBD_TRACKLET *pstTracklet, const ST_TBD_DETRECT *pstDet,
                         ST_TBDHANDLE *pstTBDHandle);
void QV_TBD_Set_SOT_Method(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet);
void QV_SOT_ReInitializeByDet(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet);
// 1 when the box comes within margin of the left, right or bottom border.
int32_t QV_SOT_ObjCloseToBoder(const ST_TBD_TRACKLET *pstTracklet, int32_t iMargin);
// 0 when the box lies strictly inside the rectangle from p1 (top left) to p2 (bottom right), else 1.
int32_t MOT_IsOutScene(const ST_TBD_RECT *pstRect, ST_IVS_POINT stP1, ST_IVS_POINT stP2);

// Box correction when a tracklet takes a detection, and the covering scores.
void QV_MOT_UpdateTrackletRect(ST_TBD_TRACKLET *pstTracklet, const ST_TBD_RECT *pstRect, int32_t iFlag);
void QV_MOT_ReInitializeObject(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet,
                               const ST_TBD_DETRECT *pstDet);
void QV_TBD_CalcOverlapScore(ST_TBDHANDLE *pstTBDHandle);
void QV_TBD_CalcCollisionScore(ST_TBDHANDLE *pstTBDHandle);

// Tracklet initialisation and the per-frame reset.
uint32_t QV_CMOT_InitTracklet(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet,
                              const ST_TBD_DETRECT *pstDet, int32_t iDetIdx);
void QV_CMOT_ResetTrackletList(ST_TBDHANDLE *pstTBDHandle);

// Track-by-detection work area and driver.
uint32_t QV_TBD_Create(ST_TBDHANDLE **ppstTBDHandle, const ST_MOT_SYS_PARAM *pstSysParam,
                       int32_t iMaxTrackTgtNum, const ST_MOT_IN_ARGS *pstArgs);
uint32_t QV_TBD_SetParam(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_SYS_PARAM *pstSysParam);
void QV_TBD_Delete(ST_TBDHANDLE *pstTBDHandle);
uint32_t QV_TBD_MOT_Create(ST_TBD_TRACKERHANDLE **ppstTrackerHandle, int32_t uiMaxTrackNum);
void QV_TBD_MOT_Delete(ST_TBD_TRACKERHANDLE *pstTrackerHandle);
void QV_TBD_MOT_Initialize(ST_TBD_TRACKERHANDLE *pstTrackerHandle);
uint32_t QV_IVS_PreProcess(ST_IVSHANDLE *pIVSHandle, uint8_t *pucImageData, uint32_t uiFrameIndex);
uint32_t QV_TBD_Process(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs, int32_t iUser);
void QV_MOT_CleanTempTrackletList(ST_TBD_TRACKERHANDLE *pstTrackerHandle, int32_t iSceneType);
void QV_TBD_ClearTrackList(ST_TBD_TRACKERHANDLE *pstTrackerHandle);
void QV_MOT_CreateDetectTracklets(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs);
void QV_MOT_CreateSingleDetectTracklet(ST_TBDHANDLE *pstTBDHandle, const ST_TBD_DETRECT *pstDet,
                                       int32_t iDetIdx, int32_t iLimit);
