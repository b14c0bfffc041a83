// Records of the per-target video fusion: the handle and its channel record,
// the targets, the per-frame input filled by the channel framework and the
// per-frame output it reads. Internal records: none crosses the library
// boundary.
#pragma once

#include <cstdint>

#include "qv_ivs_geom.h"
#include "qv_ivs_target.h"

#define QV_FUSE_MAX_TGT 50        // live targets and results per frame
#define QV_FUSE_MAX_LPR 100       // plate readings per frame
#define QV_FUSE_MAX_VEH 200       // vehicle records per frame
#define QV_FUSE_TIME_BUF_LEN 1024 // ring of emitted targets
#define QV_FUSE_HIS_NUM 10        // history readings per target
#define QV_FUSE_CHAR_NUM 8        // plate positions
#define QV_FUSE_CAND_NUM 5        // candidates per position
#define QV_FUSE_PLATE_CLS_NUM 5   // plate class vote slots
#define QV_FUSE_TYPE_SLOT_NUM 5   // vehicle type vote slots
#define QV_FUSE_CLS_SLOT_NUM 14   // colour vote slots
#define QV_FUSE_TOP_NUM 3         // fused plate candidates
#define QV_FUSE_TEXT_LEN 24       // fused plate text with its NUL
#define QV_FUSE_TYPE_ELEM_NUM 5   // type elements of a result
#define QV_FUSE_TYPE_LIST_LEN 20  // list of a type element
#define QV_FUSE_LOCAL_CHAR_LEN 128
#define QV_FUSE_LOCAL_INDEX_LEN 24

// One plate reading kept in a target's history.
typedef struct {
    uint8_t aucChar[QV_FUSE_CHAR_NUM]; // character indices, position 1 first
    float afConf[QV_FUSE_CHAR_NUM];    // character confidences
    float fMinConf;                    // smallest confidence over positions 2..n-1
    int32_t iRectY;                    // top edge of the plate rectangle
    int32_t iCharNum;                  // 7 or 8
    float fLenConf;                    // the reading's lenConf
} ST_FUSE_LPR_HIS;

// One tracked vehicle.
typedef struct {
    int32_t bLprFlag;   // a kept plate reading was seen
    int32_t bVehFlag;   // a vehicle-attribute record updated the target
    int32_t iLprKeyCnt; // plate key frames received
    int32_t iLprKeyNum; // plate key frames announced (-1: not announced)
    int32_t iVtrKeyCnt; // attribute key frames received
    int32_t iVtrKeyNum; // attribute key frames announced (-1: not announced)
    uint64_t ullID;     // track ID

    // Plate history and votes.
    int32_t iHisNum; // 0..10
    ST_FUSE_LPR_HIS astHis[QV_FUSE_HIS_NUM];
    uint8_t aucCandChar[QV_FUSE_CHAR_NUM][QV_FUSE_CAND_NUM]; // five best characters per position
    float afCandConf[QV_FUSE_CHAR_NUM][QV_FUSE_CAND_NUM];    // their mean confidences
    uint8_t aucPlateCls[QV_FUSE_PLATE_CLS_NUM];              // plate class vote, by sum
    float afPlateClsConf[QV_FUSE_PLATE_CLS_NUM];             // confidence sums
    int32_t iLprUpdateNum;                                   // readings accepted
    ST_IVS_RECT stKeyPlateRect;                              // selected key plate
    int32_t iKeyPlateDetConf;                                // its detection confidence x 100
    int32_t iLprCharNum;                                     // 7 or 8, decided at output
    int32_t iBestLprConf;                                    // best avgConf x 100
    uint64_t ullLastLprID;                                   // ID of the last accepted reading
    uint8_t aucPrevPlateChar[QV_FUSE_CHAR_NUM];              // first reading of the last kept key frame
    uint8_t aucKeyPlateChar[QV_FUSE_CHAR_NUM];               // characters of the key plate

    // Vehicle type vote.
    int32_t aiVehType[QV_FUSE_TYPE_SLOT_NUM];
    uint32_t auiVehTypeConf[QV_FUSE_TYPE_SLOT_NUM]; // x 100
    int32_t iVehicleTypeNum;                        // 0..5
    int32_t aiVehTypeHit[QV_FUSE_TYPE_SLOT_NUM];

    // Colour vote.
    uint32_t auiCls[QV_FUSE_CLS_SLOT_NUM];
    int32_t iClsNum; // 0..14
    float afClsConf[QV_FUSE_CLS_SLOT_NUM];
    int32_t iClsUpdateNum;

    int32_t iDirection; // direction word of the latest vehicle record
    int32_t iImgWidth;  // source size at the last catch update
    int32_t iImgHeight;
    float fBestDetConf;    // detection confidence of the best catch
    float fBestLprConf;    // vehicle-level plate confidence of the snapshot
    ST_IVS_RECT stVehRect; // vehicle rectangle of the best catch

    // Pass-through words of the latest vehicle record.
    int32_t iWordA;
    int32_t iWordB;
    int32_t iWordC;
    int32_t iWordD;
    int32_t iWordE;
    int32_t iWordF;
    int32_t iWordG;

    uint64_t ullLastUpdateUs; // clock of the last vehicle or snapshot update
    int32_t bFinish;          // the producer ended the track
} ST_FUSE_TARGET;

// One emitted target in the ring.
typedef struct {
    uint8_t aucLprChar[QV_FUSE_CHAR_NUM]; // Top1 indices, zero without plate
    uint64_t ullTime;                     // frame time given to the call
    int32_t bPlate;
    uint32_t uiID; // low half of the target ID
} ST_FUSE_TIME_BUF;

// The first plate reading of a target in the current frame.
typedef struct {
    int32_t bFound;
    uint8_t aucFirstChar[QV_FUSE_CHAR_NUM];
} ST_FUSE_FRAME_PLATE;

typedef struct {
    char LocalChar[QV_FUSE_LOCAL_CHAR_LEN];         // local province, UTF-8
    uint8_t aucLocalIndex[QV_FUSE_LOCAL_INDEX_LEN]; // local province indices
    int32_t iLocalIndexNum;
    float LocalCharTh;
    uint64_t ullTimeBufLife; // lifetime of ring entries; 0: never expire
} ST_FUSE_CFG;

typedef struct {
    int32_t iTgtNum;         // live targets, in the first iTgtNum slots
    ST_FUSE_TARGET *pstTgt;  // iMaxTgtNum targets
    uint32_t uiChannel;      // written into results and logs
    int32_t iTimeBufNum;     // 0..1024
    uint32_t uiTimeBufStart; // ring position of the oldest entry
    ST_FUSE_TIME_BUF astTimeBuf[QV_FUSE_TIME_BUF_LEN];
    ST_FUSE_FRAME_PLATE *astFramePlate; // iMaxTgtNum records, rebuilt per frame
    int32_t *abFrameKeep;               // iMaxTgtNum flags, rebuilt per frame
    ST_FUSE_CFG *pstCfg;
    int32_t iMaxTgtNum;
} ST_FUSE_CHANNEL;

// The fused plate of one result.
typedef struct {
    uint32_t uiID; // low half of the target's ullLastLprID
    int32_t iCharNum;
    char acLprTop1[QV_FUSE_TEXT_LEN];
    char acLprTop2[QV_FUSE_TEXT_LEN];
    char acLprTop3[QV_FUSE_TEXT_LEN];
    int32_t iTop1Conf; // mean character confidence x 100
    int32_t iTop2Conf;
    int32_t iTop3Conf;
    uint8_t ucCandNum; // 1..3
    ST_IVS_RECT stRect;
    int32_t iDetConf;
    int32_t iColor;
    int32_t iType;
} ST_FUSE_PLATE;

// One vehicle type of a result.
typedef struct {
    int32_t iVehicleFullModel; // model index
    int32_t iModelNo1;
    int32_t iModelNo2;
    int32_t iModelNo3;
    int32_t iModelNo4;
    uint32_t vtrconf; // x 100
    int32_t aiList[QV_FUSE_TYPE_LIST_LEN];
    int32_t iListNum;
    int32_t iWordG;
} ST_FUSE_VTR_TYPE;

typedef struct {
    uint32_t vType;   // word E of the latest vehicle record
    uint32_t uiWordF; // word F of the latest vehicle record
    uint32_t uiMainColor;
    float fMainConf;
    uint32_t uiViceColor;
    float fViceConf;
    ST_FUSE_VTR_TYPE astType[QV_FUSE_TYPE_ELEM_NUM];
    int32_t iTypeNum; // 1 for vehicle targets
    int32_t bPlate;
    ST_FUSE_PLATE stPlate;
    uint32_t uiID; // low half of the target ID
    uint32_t uiChannel;
    int32_t iWordA;
    int32_t iWordB; // the framework skips objects whose word B is not 0
    int32_t iDirection;
    int32_t iWordC;
    int32_t iWordD;
} ST_FUSE_RESULT_OBJ;

typedef struct {
    ST_FUSE_RESULT_OBJ astObj[QV_FUSE_MAX_TGT];
    uint32_t uiNum;
} ST_FUSE_RESULT;

// One vehicle record of a frame: a plate entry, a type entry or a placeholder.
typedef struct {
    ST_IVS_RECT stVehRect;
    float fDetConf;        // key score of the object
    uint32_t uiLprDetConf; // detection confidence x 100 of the first plate (not read)
    float fLprConf;        // plate confidence; 0 for attribute records
    uint64_t ullID;        // track ID
    int32_t bLprKey;       // plate key frame
    int32_t iLprKeyNum;    // plate key frames announced (-1: not announced)
    int32_t bVehKey;       // attribute key frame
    int32_t iVtrKeyNum;    // attribute key frames announced (-1: not announced)
    int32_t iDirection;
    uint32_t uiMainColor;     // 0: none
    float fMainColorConfCopy; // first copy (not read)
    uint32_t uiViceColor;     // 0: none
    float fViceColorConfCopy; // first copy (not read)
    float fMainColorConf;     // the confidences the fusion reads
    float fViceColorConf;
    int32_t iWordA;         // vehicle type code
    int32_t iWordB;         // 1 or 2 pins the plate key count; non-zero results are skipped
    int32_t iWordC;         // special vehicle kind
    int32_t iWordD;         // special vehicle confidence x 100
    int32_t iVehType;       // brand code (model index); -1 for plate entries
    uint32_t uiVehTypeConf; // brand confidence x 100
    int32_t iWordE;         // vehicle type code, second copy
    int32_t iWordF;         // type confidence x 100
    int32_t iWordG;         // head-or-tail index
    int32_t bCatchUpdated;  // written by the fusion: this frame became the best catch
    int32_t bFinish;        // the track ended
} ST_FUSE_VEHICLE;

typedef struct {
    ST_FUSE_VEHICLE astVeh[QV_FUSE_MAX_VEH];
    int32_t iNum;
} ST_FUSE_VEH_LIST;

typedef struct {
    int32_t iWidth; // source size, written by the fusion call
    int32_t iHeight;
    uint32_t uiFrameIndex; // logs only
    int32_t iChannel;      // cleared by the fusion call; printed in logs
    int32_t iMode;         // cleared by the fusion call
    ST_LPR_RESULT astLpr[QV_FUSE_MAX_LPR];
    int32_t iLprNum;
    ST_FUSE_VEH_LIST stTgt;
    int32_t iLprTrackNum; // plate-only records added this frame; logs only
} ST_FUSE_INPUT;

typedef struct {
    ST_FUSE_CHANNEL *pstChannelFuse;
} ST_FUSE_HOLDER;

typedef struct {
    uint64_t ullNowUs; // clock at the start of the current frame
    ST_FUSE_HOLDER *pstHolder;
    ST_FUSE_RESULT stResult;
} QV_FUSE_HANDLE;
