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

/* Motor-vehicle fields of a result object (object offsets 32 to 2191). */
typedef struct {
    ST_IVS_RECT stVehRect;                     /* vehicle rectangle, source pixels */
    uint32_t uiMainColor;                      /* main colour code */
    uint32_t bMotorbike;                       /* 1: a motorbike reported as a vehicle */
    ST_IVS_RECT stMotorbikePlate;              /* its plate rectangle, source pixels */
    uint8_t aucVehInfo[1492];                  /* plate, type and window fields */
    int32_t iDirection;                        /* the target's direction */
    uint8_t aucVehInfoEx[640];
} ST_IPC_RESULT_VEH;

/* Fields read according to ObjType. */
typedef union {
    ST_IPC_RESULT_VEH stVeh;                   /* ObjType 0 */
    ST_IPC_RESULT_PED stPed;                   /* ObjType 1, and the rectangle of ObjType 2 */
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
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.aucVehInfo, 56);
QV_ABI_OFFSET(ST_IPC_RESULT_OBJ, unAttr.stVeh.iDirection, 1548);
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
