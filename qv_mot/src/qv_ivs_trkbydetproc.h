// The tracker's per-frame output: one target record per tracklet, MAIN list
// first, then TEMP. Boxes are in the 640 x 512 work frame.
#pragma once

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"
#include "qv_mot.h"

#define QV_MOT_TRAJ_LEN 200     // centres of the trajectory, newest first
#define QV_MOT_TGT_RSV_WORDS 32 // room for fields of the abilities
#define QV_MOT_TGT_FEA_LEN 256
#define QV_MOT_TGT_LINK_NUM 10

typedef struct {
    uint32_t uiReserved0;
    int32_t iTrackID; // negative while temporary
    int32_t iPreID;
    uint32_t uiCurFrame;
    ST_IVS_RECT stMainRect;
    ST_IVS_RECT stBodyRect;
    uint32_t uiReserved1;
    int32_t iTrajectoryNum; // MAIN targets only
    ST_IVS_POINT astTrajectory[QV_MOT_TRAJ_LEN];
    uint32_t auiReserved[QV_MOT_TGT_RSV_WORDS]; // not written by the tracker
    int32_t enClass;                            // 0 vehicle, 2 non-motor, 3 face, 4 person body
    int32_t enDetailClass;
    int32_t enLastDetClass;
    float fDetConf;
    float fReidSim; // MAIN targets only, with the next three
    float fDeepSim;
    float fOverlapScore;
    int32_t bDeepFeaUpdated;
    int32_t iHaveFace;
    float fBodyConf;
    int32_t bConfirmed;    // 1 with a confirmed index
    int32_t iConfirmedIdx; // running index of the frame, -1 when none
    int32_t bMatched;
    int32_t bDetOverlapped;  // always 0
    int32_t iInputIdx;       // position in the caller's input list
    ST_IVS_RECT stRiderRect; // non-motor: 1/128 of the tracklet's width and height
    int32_t bPersonClassFlag;
    int32_t bFaceCheck; // 0 for a face with fewer than three face matches
    int32_t iLastArea;  // MAIN targets only
    int32_t iCyclistNum;
    float fCollisionScore;
    int32_t bDeleted;
    int32_t bCloseToBorder;
    int32_t bLive;          // 1 MAIN, 0 TEMP
    float afKalmanState[4]; // x, vx, y, vy
    int32_t iDirection;
    int32_t bHorizontalMove;
    uint32_t uiReserved2;
    int32_t bFaceFeaValid; // MAIN targets only, with the three after it
    float afFaceFea[QV_MOT_TGT_FEA_LEN];
    int32_t bBodyFeaValid;
    float afBodyFea[QV_MOT_TGT_FEA_LEN];
    int32_t bPersonClassChanged;
    int32_t aiLinkedPersonID[QV_MOT_TGT_LINK_NUM]; // non-motor targets that end
    int16_t sStartCx;
    int16_t sStartCy;
    ST_IVS_RECT stPreRect; // MAIN targets only, with uiIdFrame
    uint32_t uiIdFrame;
} ST_MOT_TARGET;
QV_ABI32_SIZE(ST_MOT_TARGET, 3212);
QV_ABI32_OFFSET(ST_MOT_TARGET, iTrackID, 4);
QV_ABI32_OFFSET(ST_MOT_TARGET, iPreID, 8);
QV_ABI32_OFFSET(ST_MOT_TARGET, uiCurFrame, 12);
QV_ABI32_OFFSET(ST_MOT_TARGET, stMainRect, 16);
QV_ABI32_OFFSET(ST_MOT_TARGET, stBodyRect, 24);
QV_ABI32_OFFSET(ST_MOT_TARGET, uiReserved1, 32);
QV_ABI32_OFFSET(ST_MOT_TARGET, iTrajectoryNum, 36);
QV_ABI32_OFFSET(ST_MOT_TARGET, astTrajectory, 40);
QV_ABI32_OFFSET(ST_MOT_TARGET, auiReserved, 840);
QV_ABI32_OFFSET(ST_MOT_TARGET, enClass, 968);
QV_ABI32_OFFSET(ST_MOT_TARGET, enDetailClass, 972);
QV_ABI32_OFFSET(ST_MOT_TARGET, enLastDetClass, 976);
QV_ABI32_OFFSET(ST_MOT_TARGET, fDetConf, 980);
QV_ABI32_OFFSET(ST_MOT_TARGET, fReidSim, 984);
QV_ABI32_OFFSET(ST_MOT_TARGET, fDeepSim, 988);
QV_ABI32_OFFSET(ST_MOT_TARGET, fOverlapScore, 992);
QV_ABI32_OFFSET(ST_MOT_TARGET, bDeepFeaUpdated, 996);
QV_ABI32_OFFSET(ST_MOT_TARGET, iHaveFace, 1000);
QV_ABI32_OFFSET(ST_MOT_TARGET, fBodyConf, 1004);
QV_ABI32_OFFSET(ST_MOT_TARGET, bConfirmed, 1008);
QV_ABI32_OFFSET(ST_MOT_TARGET, iConfirmedIdx, 1012);
QV_ABI32_OFFSET(ST_MOT_TARGET, bMatched, 1016);
QV_ABI32_OFFSET(ST_MOT_TARGET, bDetOverlapped, 1020);
QV_ABI32_OFFSET(ST_MOT_TARGET, iInputIdx, 1024);
QV_ABI32_OFFSET(ST_MOT_TARGET, stRiderRect, 1028);
QV_ABI32_OFFSET(ST_MOT_TARGET, bPersonClassFlag, 1036);
QV_ABI32_OFFSET(ST_MOT_TARGET, bFaceCheck, 1040);
QV_ABI32_OFFSET(ST_MOT_TARGET, iLastArea, 1044);
QV_ABI32_OFFSET(ST_MOT_TARGET, iCyclistNum, 1048);
QV_ABI32_OFFSET(ST_MOT_TARGET, fCollisionScore, 1052);
QV_ABI32_OFFSET(ST_MOT_TARGET, bDeleted, 1056);
QV_ABI32_OFFSET(ST_MOT_TARGET, bCloseToBorder, 1060);
QV_ABI32_OFFSET(ST_MOT_TARGET, bLive, 1064);
QV_ABI32_OFFSET(ST_MOT_TARGET, afKalmanState, 1068);
QV_ABI32_OFFSET(ST_MOT_TARGET, iDirection, 1084);
QV_ABI32_OFFSET(ST_MOT_TARGET, bHorizontalMove, 1088);
QV_ABI32_OFFSET(ST_MOT_TARGET, uiReserved2, 1092);
QV_ABI32_OFFSET(ST_MOT_TARGET, bFaceFeaValid, 1096);
QV_ABI32_OFFSET(ST_MOT_TARGET, afFaceFea, 1100);
QV_ABI32_OFFSET(ST_MOT_TARGET, bBodyFeaValid, 2124);
QV_ABI32_OFFSET(ST_MOT_TARGET, afBodyFea, 2128);
QV_ABI32_OFFSET(ST_MOT_TARGET, bPersonClassChanged, 3152);
QV_ABI32_OFFSET(ST_MOT_TARGET, aiLinkedPersonID, 3156);
QV_ABI32_OFFSET(ST_MOT_TARGET, sStartCx, 3196);
QV_ABI32_OFFSET(ST_MOT_TARGET, sStartCy, 3198);
QV_ABI32_OFFSET(ST_MOT_TARGET, stPreRect, 3200);
QV_ABI32_OFFSET(ST_MOT_TARGET, uiIdFrame, 3208);

struct ST_MOT_OUTPUT_S {
    uint32_t uiReserved;     // not written by the tracker
    uint32_t uiTargetNum;    // valid records of astTarget
    uint32_t uiConfirmedNum; // targets with a confirmed index
    ST_MOT_TARGET astTarget[QV_MOT_MAX_TGT];
};
QV_ABI32_SIZE(ST_MOT_OUTPUT, 160612);
QV_ABI32_OFFSET(ST_MOT_OUTPUT, uiTargetNum, 4);
QV_ABI32_OFFSET(ST_MOT_OUTPUT, uiConfirmedNum, 8);
QV_ABI32_OFFSET(ST_MOT_OUTPUT, astTarget, 12);
