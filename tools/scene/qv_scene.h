/* Synthetic scene for the ISS channel (type 9): separated targets of the
 * detector's classes moving at constant velocity, drawn into YUV420SP frame
 * pairs in media memory, and a scripted detector model (mode 1, 960 x 512)
 * whose output on each detection frame is exactly the scene's detected
 * targets of that frame.
 *
 *   QV_SCENE *s = NULL;
 *   QV_SCENE_PARAM p = {0};
 *   p.uiTargetNum = 20; p.uiFrameNum = 300; p.uiSlots = 4;
 *   QV_SCENE_Create(&p, &s);
 *   QV_SCENE_WriteModel(s, model_dir, "exkn.wk", NULL);
 *   for (f = 0; f < 300; ++f) {
 *       QV_SCENE_Draw(s, f, f % 4, &frame);   (then hand frame to the channel)
 *   }
 *   QV_SCENE_Destroy(s);
 *
 * Frame f is a detection frame when f % cycle == 0, as the channel counts its
 * frames from 0. The detection image's first four bytes hold f (little-endian
 * u32): the model picks its output by this tag. Calls on one scene are not
 * synchronised, except that Draw calls on distinct slots may run at once.
 *
 * Layout QV_SCENE_LAYOUT_REC (uiLayout 1) is the scene of a recognition
 * channel (type 1): vehicles with plates, persons, persons the is-person model
 * rejects, and non-motor vehicles each carrying a rider. Every target is
 * painted in its own grey, QV_SCENE_REC_MARGIN source pixels beyond its box
 * on each side (riders: their box only, inside their vehicle), so every crop
 * of it starts with that byte. QV_SCENE_WriteRecModels writes the recognisers'
 * models, scripted by that byte (selection BYTE), and QV_SCENE_GetRecTarget
 * gives what they say of each target. With 12 or more frames every target
 * leaves before the end (and the fixed layout's fifth ones enter late), so
 * that the channel ends each one.
 *
 * Layout QV_SCENE_LAYOUT_ALL (uiLayout 2) is the scene of an all-target
 * channel (type 0): vehicles, persons with a head and a frontal face, persons
 * with a head and a turned face, and non-motor vehicles carrying a rider.
 * Heads and faces are targets of their own inside their person. Every target
 * is painted in its own grey with the margin its crops need (persons
 * QV_SCENE_ALL_BODY_MARGIN, heads and faces QV_SCENE_ALL_PART_MARGIN, riders
 * their box only, the others QV_SCENE_REC_MARGIN), heads over their body and
 * faces over their head, so every crop of a body, head or face starts with
 * its own grey. Frames f % cycle == 0 carry the second full-size image
 * DL_Src_Short (drawn like DL_Src): only they are detection frames of the
 * channel. QV_SCENE_WriteModel writes the mode-13 detector there, and
 * QV_SCENE_WriteAllModels the other models the channel opens. The persons'
 * lane holds six persons: from the seventh on (32 targets and more)
 * QV_SCENE_Create answers QV_SCENE_ERR_LAYOUT.
 */
#ifndef QV_SCENE_H
#define QV_SCENE_H

#include "iqv_ipc.h"

QV_EXTERN_C_BEGIN

#define QV_SCENE_SRC_WIDTH 1920
#define QV_SCENE_SRC_HEIGHT 1080
#define QV_SCENE_DET_WIDTH 960
#define QV_SCENE_DET_HEIGHT 512

#define QV_SCENE_MAX_TARGETS 40
#define QV_SCENE_MAX_FRAMES 10000
#define QV_SCENE_MAX_SLOTS 32
#define QV_SCENE_DET_CYCLE 3 /* the ISS channel's detection cycle */

/* Output grids of the model, blob 0 to 3 */
#define QV_SCENE_GRID_SMALL 0u /* 8x4, 15x8, 15x8, 30x16: cheap passes for tests */
#define QV_SCENE_GRID_REAL 1u  /* strides 64, 32, 16, 8: 15x8, 30x16, 60x32, 120x64 */

/* Layouts (QV_SCENE_PARAM.uiLayout) */
#define QV_SCENE_LAYOUT_ISS 0u /* type 9: vehicles, persons, non-motor vehicles, riders */
#define QV_SCENE_LAYOUT_REC 1u /* type 1: recognition targets in distinct greys */
#define QV_SCENE_LAYOUT_ALL 2u /* type 0: all targets, persons with heads and faces, in distinct greys */

#define QV_SCENE_REC_MARGIN 12      /* painted beyond each box in the recognition layout */
#define QV_SCENE_ALL_BODY_MARGIN 48 /* beyond a person's box in the all-target layout */
#define QV_SCENE_ALL_PART_MARGIN 12 /* beyond a head's or a face's box there */

/* Return codes */
#define QV_SCENE_ERR_NULL 0x80F0001u   /* null argument */
#define QV_SCENE_ERR_PARAM 0x80F0002u  /* parameter, frame or slot out of range */
#define QV_SCENE_ERR_MEMORY 0x80F0003u /* heap or media memory */
#define QV_SCENE_ERR_LAYOUT 0x80F0004u /* no free anchor position for a target */
#define QV_SCENE_ERR_FILE 0x80F0005u   /* the model file cannot be written */

typedef struct QV_SCENE QV_SCENE;

typedef struct {
    uint32_t uiTargetNum; /* 1 to 40 */
    uint32_t uiFrameNum;  /* 1 to QV_SCENE_MAX_FRAMES */
    uint32_t uiGrid;      /* QV_SCENE_GRID_* */
    uint32_t uiSeed;      /* 0: the fixed layout; others vary sizes, speeds, directions, order and lives */
    uint32_t uiDetCycle;  /* 0 = QV_SCENE_DET_CYCLE */
    uint32_t uiSlots;     /* frame pairs held, 1 to 32 */
    uint32_t bTagOnly;    /* Draw writes the tag only; the images keep the empty background */
    uint32_t uiLayout;    /* QV_SCENE_LAYOUT_*; was a reserved 0 */
    uint64_t u64MissMask; /* bit i: target i misses some of its detection frames, never more than two
                             in a row, never its first three or its last; bits past the count are ignored */
} QV_SCENE_PARAM;

/* One target over the run. */
typedef struct {
    uint32_t uiNetClass;    /* class index of the detector network */
    uint32_t uiDetailClass; /* the detector's class id (enDetailClass) */
    uint32_t uiEntry;       /* first visible frame */
    uint32_t uiExit;        /* first frame after it; the frame count when it stays to the end */
    float fVx;              /* source pixels per frame */
    float fVy;
    float fScore;    /* the detector's score of its box */
    uint32_t uiLuma; /* of its rectangles */
} QV_SCENE_TARGET;

/* One visible target in one frame. */
typedef struct {
    uint32_t uiTarget; /* index, 0 to count - 1 */
    uint32_t uiNetClass;
    uint32_t uiDetailClass;
    uint32_t bDetected; /* its box is in the model's output of this frame (detection frames only) */
    int32_t iSrcX;      /* source pixels: the drawn rectangle */
    int32_t iSrcY;
    int32_t iSrcW;
    int32_t iSrcH;
    float fDetX; /* detection pixels: the source box scaled by 960 / 1920 and 512 / 1080 */
    float fDetY;
    float fDetW;
    float fDetH;
} QV_SCENE_OBJ;

typedef struct {
    uint32_t uiFrame;
    uint32_t bDetFrame;
    uint32_t uiVisibleNum;  /* entries of astObj, in target order */
    uint32_t uiDetectedNum; /* of them with bDetected */
    QV_SCENE_OBJ astObj[QV_SCENE_MAX_TARGETS];
} QV_SCENE_TRUTH;

/* Lays out the scene, scripts the model and allocates the slots' images
 * (grey, neutral chroma). */
uint32_t QV_SCENE_Create(const QV_SCENE_PARAM *pstParam, QV_SCENE **ppScene);
/* Frees every block of the scene. */
uint32_t QV_SCENE_Destroy(QV_SCENE *pScene);

/* Writes the model as dir/name (dir with or without its closing slash);
 * pu32Key (may be NULL) gets the engine's key of the file, its CRC-32. */
uint32_t QV_SCENE_WriteModel(const QV_SCENE *pScene, const char *pcDir, const char *pcName,
                             uint32_t *pu32Key);

/* Draws frame uiFrame into slot uiSlot and describes it in pstFrame: DL_Src
 * 1920 x 1080, DL_Det 960 x 512, both YUV420SP in media memory, in the
 * all-target layout on detection frames also DL_Src_Short (1920 x 1080, its
 * own block, drawn like DL_Src), every other field 0. The slot's images stay
 * valid until it is drawn again. */
uint32_t QV_SCENE_Draw(QV_SCENE *pScene, uint32_t uiFrame, uint32_t uiSlot, ST_IPC_FRAME *pstFrame);

uint32_t QV_SCENE_GetTruth(const QV_SCENE *pScene, uint32_t uiFrame, QV_SCENE_TRUTH *pstTruth);
uint32_t QV_SCENE_GetTarget(const QV_SCENE *pScene, uint32_t uiIndex, QV_SCENE_TARGET *pstTarget);

/* ---- Recognition layout ---- */

/* Target kinds, in the order a group of six targets takes them: vehicle,
 * person, non-motor, its rider, rejected person, vehicle. The all-target
 * layout's groups of ten: vehicle, person, its head, its face, non-motor, its
 * rider, turned person, its head, its face, vehicle. */
#define QV_SCENE_KIND_VEHICLE 0u
#define QV_SCENE_KIND_PERSON 1u
#define QV_SCENE_KIND_REJECTED 2u /* a person box the is-person model rejects */
#define QV_SCENE_KIND_NONMOTOR 3u /* carries the rider that follows it */
#define QV_SCENE_KIND_RIDER 4u
#define QV_SCENE_KIND_HEAD 5u   /* of the person before it */
#define QV_SCENE_KIND_FACE 6u   /* of the person two before it */
#define QV_SCENE_KIND_TURNED 7u /* a person whose face is turned away: its face fails the face filter */

#define QV_SCENE_PLATE_LEN 36 /* text bytes, terminator included */

/* What the scripted recognisers say of one target. Indexes are the models'
 * class indexes. What the library reports of them:
 *   plate text: acPlate (the reader's own character tables wrote it);
 *   plate colour and type codes: derived by the library from uiPlateClass;
 *   brand code: uiBrandIdx (an ordinary brand on an ordinary type);
 *   vehicle type code and model words: from line uiBrandIdx of
 *   "vehicle_index.txt": the type code aiModelWord[2], iModelNo1, iModelNo2
 *   and iModelNo4 words 0, 1 and 3;
 *   main colour code: derived by the library from uiColorIdx;
 *   non-motor kind: derived by the library from uiNmvClass. */
typedef struct {
    uint32_t uiKind;   /* QV_SCENE_KIND_* */
    uint32_t uiGrey;   /* its luma, the byte that selects its scripts */
    uint32_t uiParent; /* a rider's non-motor target; others: itself */
    /* vehicles */
    char acPlate[QV_SCENE_PLATE_LEN]; /* UTF-8 reading, NUL-terminated, as the reader's tables write it */
    uint8_t au8PlateIdx[8];           /* class index of each character position */
    uint32_t uiPlateLen;              /* characters: 7 */
    uint32_t uiPlateClass;            /* the reader's plate class */
    uint32_t uiColorIdx;              /* main colour index of the type model */
    uint32_t uiTypeIdx;
    uint32_t uiBrandIdx;
    int32_t aiModelWord[4]; /* the four fields of its "vehicle_index.txt" line */
    /* non-motor vehicles */
    uint32_t uiNmvClass;
    /* the is-person scores of its crops: no person for rejected persons and
       non-motor vehicles (one passing would be reported as a person) */
    float afIsPed[3];
    /* all-target layout: persons' head and face targets (others: itself) and
       what the face models say of a face (persons and faces: of its face) */
    uint32_t uiHead;
    uint32_t uiFace;
    float fYaw;         /* degrees */
    float afKps[5];     /* key-point peaks */
    float fIsTyre;      /* the is-face model's first value */
    uint32_t bFrontal;  /* the face passes the library's face filter */
    float afFeature[8]; /* its person's re-identification feature, before normalisation */
} QV_SCENE_REC_TARGET;

/* The recognisers' facts of target uiIndex (recognition and all-target layouts). */
uint32_t QV_SCENE_GetRecTarget(const QV_SCENE *pScene, uint32_t uiIndex, QV_SCENE_REC_TARGET *pstTarget);

/* Writes into dir the models the type 1 channel opens with its default flags
 * (window and face models are not written: keep those flags off), each
 * scripted per target by the first byte of its input:
 *   "mqe.wk" plate detector, 432 x 432, one plate box in each vehicle's lower part;
 *   "mqs.wk" plate reader, 128 x 48, the vehicle's reading;
 *   "mqe_moto.wk", "mqs_moto.wk" the motorbike pair, empty scripts;
 *   "wus.wk" vehicle type model, 224 x 224, brand, type and colour;
 *   "vehicle_index.txt" the model table;
 *   "owt.wk" non-motor classifier, 112 x 112;
 *   "jqw.wk" is-person model, 64 x 128.
 * QV_SCENE_ERR_PARAM for a scene of another layout. */
uint32_t QV_SCENE_WriteRecModels(const QV_SCENE *pScene, const char *pcDir);

/* Writes into dir the models the type 0 channel opens besides its detector
 * "nekn.wk" (QV_SCENE_WriteModel), each scripted by the first byte of its
 * input:
 *   "mqe.wk", "mqs.wk", "wus.wk", "vehicle_index.txt" as for type 1;
 *   "ga.wk" face key points and attitude, 96 x 96: frontal faces strong key
 *   points and a small yaw, turned faces weak key points and a yaw of 70;
 *   "gt.wk" is-face, 96 x 96;
 *   "jq.wk" is-person, 64 x 128: persons pass, riders as cyclists;
 *   "st.wk" the tracker's re-identification, 64 x 64 (its face crops start
 *   in the face's or the head's grey): one feature per person.
 * QV_SCENE_ERR_PARAM for a scene of another layout. */
uint32_t QV_SCENE_WriteAllModels(const QV_SCENE *pScene, const char *pcDir);

QV_EXTERN_C_END

#endif
