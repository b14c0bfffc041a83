/* Result records handed to the caller's result callback. */
#ifndef QV_IPC_RESULT_H
#define QV_IPC_RESULT_H

#include "qv_base.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"

QV_EXTERN_C_BEGIN

/* Result kinds: the third argument of the result callback. */
#define QV_IPC_RESULT_KIND_NORMAL 0u /* tracking and snapshot results (ST_IPC_RESULT) */
#define QV_IPC_RESULT_KIND_ITS 3u    /* ITS video results */
#define QV_IPC_RESULT_KIND_LOST 4u   /* a frame lost in the pipeline: an empty ST_IPC_RESULT */

/* First word of ST_IPC_RESULT. */
#define QV_IPC_RESULT_TP_TRACK 0u
#define QV_IPC_RESULT_TP_SNAP 1u

/* ObjType of a result object. */
#define QV_IPC_OBJ_VEHICLE 0u
#define QV_IPC_OBJ_PERSON 1u
#define QV_IPC_OBJ_NONMOTOR 2u

#define QV_IPC_RESULT_MAX_OBJ 30
#define QV_IPC_RESULT_MAX_BUF_FRAME 200
#define QV_IPC_FEATURE_LEN 256

/* The caller's result callback: fxn(channel, the output pointer given with the
 * frame, result kind, record of that kind). The record is valid only during
 * the call; the return value is ignored. */
typedef int32_t (*QV_IPC_RESULT_FXN)(void *pHandle, void *pstOutArgs, uint32_t enType, void *pstResult);

/* Person fields of a result object (object offsets 32 to 2191). Non-motor
 * vehicles of the tracking result use stPedRect. */
typedef struct {
    uint32_t bCyclist;                         /* 1 when the person rides a non-motor vehicle */
    ST_IVS_RECT stPedRect;                     /* person rectangle, source pixels */
    uint32_t auiReserved0[1];
    double PedScore;                           /* evaluation score or assessed quality */
    float fPedKpsScore;                        /* person key-point score */
    uint32_t bPedValid;                        /* 1 when the person counts */
    uint32_t bPedFeatureValid;
    float afPedFeature[QV_IPC_FEATURE_LEN];    /* re-identification feature */
    uint32_t bHasFace;
    ST_IVS_RECT FaceRect;
    double FaceScore;                          /* face quality */
    float kpsFace;
    uint32_t bFaceValid;                       /* 1 when the face counts */
    float afKps[5];                            /* face key-point peaks */
    float fYaw;                                /* degrees */
    float fPitch;
    float fRoll;
    float fClarity;
    float isTyre;                              /* first istyre score */
    uint32_t auiReserved1[1];
    uint32_t bFaceFeatureValid;
    float afFaceFeature[QV_IPC_FEATURE_LEN];
} ST_IPC_RESULT_PED;

/* One plate of a result object: 160 bytes. */
typedef struct {
    char aucLicenseStr[36];                    /* UTF-8 plate text, NUL-terminated */
    int32_t iPlateConf;                        /* average character confidence x 100 */
    uint32_t ePlateColor;                      /* plate colour code */
    uint32_t ePlateType;                       /* plate type code */
    ST_IVS_RECT stPlatePos;                    /* plate rectangle, source pixels */
    int32_t iPlatePosConf;                     /* plate detection confidence x 100 */
    uint32_t bHavePlate;
    uint32_t bShelterPlate;                    /* 1 when the plate is covered */
    uint8_t aucCharIndex[12];                  /* class index per character */
    float afCharConf[12];                      /* confidence per character */
    int32_t iCharNum;
    uint32_t plateIndex;
    float plateIndexConf;
    float lenConf;
    uint32_t auiReserved[4];
} ST_IPC_PLATE_INFO;

/* One cabin item of the vehicle window: state 0, 1, or -1 for unknown. */
typedef struct {
    int32_t iState;
    uint32_t uiWord;
    float fConf;
} ST_IPC_VWD_ITEM;

/* One person in the vehicle window. Codes: belt 0 or 1, call 0, 1 or 2, driver
 * 0 driver, 1 front passenger, 2 other person; -1 for unknown. */
typedef struct {
    ST_IVS_RECT stFaceRect;
    int32_t iFaceConf;                         /* x 100 */
    ST_IVS_RECT stPedRect;
    int32_t iPedConf;                          /* x 100 */
    int32_t iBelt;
    uint32_t uiBeltWord;
    float fBeltConf;
    int32_t iCall;
    uint32_t uiCallWord;
    float fCallConf;
    int32_t iDriver;
    uint32_t uiDriverWord;
    float fDriverConf;
} ST_IPC_VWD_PERSON;

#define QV_IPC_VWD_ITEM_NUM 6
#define QV_IPC_VWD_PERSON_NUM 5

/* Vehicle window attributes (object offsets 1156 to 1543). */
typedef struct {
    ST_IPC_VWD_ITEM astItem[QV_IPC_VWD_ITEM_NUM]; /* cabin items in the analyser's order */
    ST_IVS_RECT stWinRect;                     /* window rectangle, source pixels */
    float fWinConf;                            /* window word */
    uint32_t uiPersonNum;                      /* 0 to 5 */
    ST_IPC_VWD_PERSON astPerson[QV_IPC_VWD_PERSON_NUM];
} ST_IPC_VWD_ATTR;

#define QV_IPC_YEAR_NUM 20

/* Motor-vehicle fields of a result object (object offsets 32 to 2191). */
typedef struct {
    ST_IVS_RECT stVehRect;                     /* vehicle rectangle, source pixels */
    uint32_t uiMainColor;                      /* main colour code */
    /* Up to offset 67 the colour and brand words of the picture abilities;
     * the video abilities use these two. */
    uint32_t bMotorbike;                       /* 1: a motorbike reported as a vehicle */
    ST_IVS_RECT stMotorbikePlate;              /* its plate rectangle, source pixels */
    uint32_t auiColorWord[3];
    ST_IPC_PLATE_INFO stPlate;                 /* the vehicle's plate */
    uint8_t aucItsPlate[804];                  /* ITS: further plates and their count */
    uint32_t uiVehType;                        /* vehicle type code */
    uint32_t uiVehTypeConf;                    /* x 100 */
    uint32_t uiSpecialType;                    /* special vehicle kind */
    uint32_t uiSpecialConf;                    /* x 100 */
    uint32_t uiBrand;                          /* brand code */
    int32_t iModelNo1;                         /* model words of the vehicle model table */
    int32_t iModelNo2;
    int32_t iModelNo4;
    uint32_t uiBrandConf;                      /* x 100 */
    uint32_t uiHeadTail;                       /* head-or-tail word */
    int32_t aiYear[QV_IPC_YEAR_NUM];           /* model years */
    int32_t iYearNum;
    ST_IPC_VWD_ATTR stVwd;                     /* vehicle window attributes */
    uint32_t uiItsWord;                        /* ITS: plate linked */
    int32_t iDirection;                        /* the target's direction */
    uint8_t aucVehInfoEx[640];
} ST_IPC_RESULT_VEH;

#define QV_IPC_CYCLIST_NUM 10

/* Non-motor fields of a result object (object offsets 32 to 2191). */
typedef struct {
    uint32_t enNmvType;                        /* non-motor class 1 to 4, 0 unknown */
    ST_IVS_RECT stVehRect;                     /* the vehicle with its rider */
    uint32_t uiCyclistNum;                     /* riders linked to the vehicle */
    ST_IVS_RECT astCyclistRect[QV_IPC_CYCLIST_NUM]; /* [0] the rider box */
    ST_IVS_RECT stToolRect;                    /* the vehicle alone */
    uint32_t uiCyclistIdNum;                   /* channel type 0 only */
    uint32_t auiCyclistID[QV_IPC_CYCLIST_NUM]; /* channel type 0 only; 0 for an empty slot */
    uint32_t havePlate;                        /* motorbike plate read */
    ST_IPC_PLATE_INFO stPlate;
    int32_t iDirection;                        /* direction of travel */
    uint8_t aucReserved[1844];
} ST_IPC_RESULT_NMV;

/* Fields read according to ObjType. */
typedef union {
    ST_IPC_RESULT_VEH stVeh;                   /* ObjType 0 */
    ST_IPC_RESULT_PED stPed;                   /* ObjType 1, and the rectangle of ObjType 2 in tracking results */
    ST_IPC_RESULT_NMV stNmv;                   /* ObjType 2 in snapshot results */
} UN_IPC_RESULT_ATTR;

/* One target of a result record. */
typedef struct {
    int64_t iTrackID;          /* target ID */
    uint32_t bEnd;             /* 1 on the target's last report */
    uint32_t bFinish;          /* set together with bEnd */
    uint32_t ObjType;          /* QV_IPC_OBJ_* */
    uint32_t bDetRect;         /* 1 when detected in this frame, not only predicted */
    uint32_t bValid;           /* 1 when the rectangle is valid */
    uint32_t auiReserved0[1];
    UN_IPC_RESULT_ATTR unAttr;
    ST_DL_IMAGE stSnapShot;    /* snapshot image of the target */
    uint32_t auiReserved1[11];
    uint32_t lprready;         /* key-frame information */
    uint32_t vtrflag;
    float key_conf;
    uint32_t auiReserved2[1];
    float vtrconf;
    uint32_t bHBAFlag;         /* behaviour alarm flag */
    uint32_t enHbaLabel;       /* behaviour label */
    float fHbaScore;           /* behaviour score */
    uint32_t auiReserved3[1];
} ST_IPC_RESULT_OBJ;

/* The record of result kinds 0 and 4. */
typedef struct {
    uint32_t tp;                                        /* QV_IPC_RESULT_TP_* */
    uint8_t *pucImageData;                              /* the frame's source image data */
    uint32_t ObjNum;                                    /* 0 to 30 */
    uint32_t auiReserved0[1];
    ST_IPC_RESULT_OBJ astObj[QV_IPC_RESULT_MAX_OBJ];
    uint32_t uiBuffFrameNum;                            /* entries of astBuffFrame the caller keeps */
    uint32_t auiReserved1[1];
    ST_DL_IMAGE astBuffFrame[QV_IPC_RESULT_MAX_BUF_FRAME];
} ST_IPC_RESULT;

/* Up to the snapshot image the object holds no pointer: same layout everywhere. */
QV_ABI_SIZE(ST_IPC_RESULT_PED, 2160);
QV_ABI_SIZE(ST_IPC_RESULT_VEH, 2160);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, bEnd, 8);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, bFinish, 12);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, ObjType, 16);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, bDetRect, 20);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, bValid, 24);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr, 32);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVehRect, 32);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiMainColor, 40);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.bMotorbike, 44);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stMotorbikePlate, 48);
QV_ABI_SIZE(ST_IPC_RESULT_NMV, 2160);
QV_ABI_SIZE(ST_IPC_PLATE_INFO, 160);
QV_ABI_SIZE(ST_IPC_VWD_PERSON, 60);
QV_ABI_SIZE(ST_IPC_VWD_ATTR, 388);
QV_ABI_OFFSET(ST_IPC_PLATE_INFO, iPlateConf, 36);
QV_ABI_OFFSET(ST_IPC_PLATE_INFO, stPlatePos, 48);
QV_ABI_OFFSET(ST_IPC_PLATE_INFO, bHavePlate, 60);
QV_ABI_OFFSET(ST_IPC_PLATE_INFO, aucCharIndex, 68);
QV_ABI_OFFSET(ST_IPC_PLATE_INFO, afCharConf, 80);
QV_ABI_OFFSET(ST_IPC_PLATE_INFO, iCharNum, 128);
QV_ABI_OFFSET(ST_IPC_PLATE_INFO, lenConf, 140);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.auiColorWord, 56);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stPlate, 68);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stPlate.ePlateColor, 108);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stPlate.ePlateType, 112);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stPlate.stPlatePos, 116);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stPlate.bHavePlate, 128);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stPlate.bShelterPlate, 132);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.aucItsPlate, 228);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiVehType, 1032);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiVehTypeConf, 1036);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiSpecialType, 1040);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiSpecialConf, 1044);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiBrand, 1048);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.iModelNo1, 1052);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.iModelNo2, 1056);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.iModelNo4, 1060);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiBrandConf, 1064);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiHeadTail, 1068);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.aiYear, 1072);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.iYearNum, 1152);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd, 1156);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd.stWinRect, 1228);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd.uiPersonNum, 1240);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd.astPerson, 1244);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd.astPerson[0].iBelt, 1268);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd.astPerson[0].iCall, 1280);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd.astPerson[0].iDriver, 1292);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.stVwd.astPerson[4].iDriver, 1532);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.uiItsWord, 1544);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.iDirection, 1548);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.enNmvType, 32);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stVehRect, 36);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.uiCyclistNum, 44);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.astCyclistRect, 48);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stToolRect, 128);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.uiCyclistIdNum, 136);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.auiCyclistID, 140);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.havePlate, 180);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stPlate, 184);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stPlate.iPlateConf, 220);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stPlate.ePlateColor, 224);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stPlate.ePlateType, 228);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stPlate.stPlatePos, 232);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stPlate.iPlatePosConf, 240);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.stPlate.bShelterPlate, 248);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stNmv.iDirection, 344);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.bCyclist, 32);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.stPedRect, 36);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.PedScore, 48);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.fPedKpsScore, 56);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.bPedValid, 60);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.bPedFeatureValid, 64);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.afPedFeature, 68);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.bHasFace, 1092);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.FaceRect, 1096);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.FaceScore, 1104);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.kpsFace, 1112);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.bFaceValid, 1116);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.afKps, 1120);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.fYaw, 1140);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.fPitch, 1144);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.fRoll, 1148);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.fClarity, 1152);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.isTyre, 1156);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.bFaceFeatureValid, 1164);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stPed.afFaceFeature, 1168);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, stSnapShot, 2192);

/* The target's layout. */
QV_ABI32_SIZE(ST_IPC_RESULT_OBJ, 2328);
QV_ABI32_OFFSET(ST_IPC_RESULT_OBJ, lprready, 2292);
QV_ABI32_OFFSET(ST_IPC_RESULT_OBJ, vtrflag, 2296);
QV_ABI32_OFFSET(ST_IPC_RESULT_OBJ, key_conf, 2300);
QV_ABI32_OFFSET(ST_IPC_RESULT_OBJ, vtrconf, 2308);
QV_ABI32_OFFSET(ST_IPC_RESULT_OBJ, bHBAFlag, 2312);
QV_ABI32_OFFSET(ST_IPC_RESULT_OBJ, enHbaLabel, 2316);
QV_ABI32_OFFSET(ST_IPC_RESULT_OBJ, fHbaScore, 2320);

QV_ABI32_SIZE(ST_IPC_RESULT, 81064);
QV_ABI32_OFFSET(ST_IPC_RESULT, pucImageData, 4);
QV_ABI32_OFFSET(ST_IPC_RESULT, ObjNum, 8);
QV_ABI32_OFFSET(ST_IPC_RESULT, astObj, 16);
QV_ABI32_OFFSET(ST_IPC_RESULT, uiBuffFrameNum, 69856);
QV_ABI32_OFFSET(ST_IPC_RESULT, astBuffFrame, 69864);

QV_EXTERN_C_END

#endif
