/* The library interface: log set-up, version, capability, channel records. */
#ifndef IQV_IPC_H
#define IQV_IPC_H

#include "qv_base.h"
#include "qv_ipc_result.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"

QV_EXTERN_C_BEGIN

/* Return codes of the exported interface */
#define IQV_IPC_ERR_VALUE 0x08000010u        /* a value out of range */
#define IQV_IPC_ERR_NULL 0x08000011u         /* a required pointer is null */
#define IQV_IPC_ERR_MALLOC 0x08000013u       /* an allocation failed */
#define IQV_IPC_ERR_NO_DET_BUF 0x08000015u   /* the channel has no free detection buffer */
#define IQV_IPC_ERR_FRAME_COPY 0x0800001Du   /* copying the frame failed */
#define IQV_IPC_ERR_INIT_FILE 0x08000026u    /* the init XML file cannot be read */
#define IQV_IPC_ERR_CHN_TYPE 0x08000027u     /* channel type 20 or more */
#define IQV_IPC_ERR_IMAGE_TYPE 0x08000028u   /* an image is not YUV420SP */
#define IQV_IPC_ERR_IMAGE_SIZE 0x0800002Au   /* image size or alignment does not fit the channel */
#define IQV_IPC_ERR_NO_RESOURCE 0x0800002Bu  /* a stage function is missing, or no channel slot is free */
#define IQV_IPC_ERR_CONFIG 0x0800002Cu       /* a configuration value or create switch is invalid */
#define IQV_IPC_ERR_BUSY 0x0800002Du         /* a channel slot is still in use */
#define IQV_IPC_ERR_NULL_OUT 0x0800002Eu     /* null version record or null log function */
#define IQV_IPC_ERR_ALG_CFG 0x08000030u      /* a channel algorithm value does not fit the channel */

/* Number of channel types (enChannelType 0 to 19) */
#define IQV_IPC_CHANNEL_TYPE_NUM 20u

/* The library's version record: three NUL-padded texts. */
typedef struct {
    char acEdition[48];
    char acSpace[32];
    char acVersion[48];
} ST_IPC_VERSION;
QV_ABI_SIZE(ST_IPC_VERSION, 128);
QV_ABI_OFFSET(ST_IPC_VERSION, acSpace, 48);
QV_ABI_OFFSET(ST_IPC_VERSION, acVersion, 80);

/* What the caller asks of a new channel. */
typedef struct {
    const char *pcModePath;       /* model directory, ends with "/" */
    int32_t iWidth;               /* source width in pixels */
    int32_t iHeight;              /* source height in pixels */
    uint32_t enChannelType;       /* 0 to 19 */
    uint32_t ModelType;           /* model variant of the ability */
    uint32_t uiReserved;
    QV_IPC_RESULT_FXN pFun;       /* may be null for channel types 7, 12, 13, 15 and 17 */
    uint32_t bVwdMfrFlag;         /* 0 or 1 */
    uint32_t bVwdFaceFlag;        /* 0 or 1 */
    uint32_t glbLPREnable;
    uint32_t glbFullLPREnable;    /* at most one of the two plate switches */
    int32_t iMaxTrackNum;         /* 0: the ability's default; else 1 to 30 (1 to 100 for type 17) */
    uint32_t reserve;             /* channel type 13: 0 face mode, 1 plate mode */
} ST_IPC_CREATE_PARAM;
QV_ABI32_SIZE(ST_IPC_CREATE_PARAM, 52);
QV_ABI32_OFFSET(ST_IPC_CREATE_PARAM, enChannelType, 12);
QV_ABI32_OFFSET(ST_IPC_CREATE_PARAM, pFun, 24);
QV_ABI32_OFFSET(ST_IPC_CREATE_PARAM, bVwdMfrFlag, 28);
QV_ABI32_OFFSET(ST_IPC_CREATE_PARAM, iMaxTrackNum, 44);
QV_ABI32_OFFSET(ST_IPC_CREATE_PARAM, reserve, 48);

/* Channel record and detection buffer; their layout is the library's own. */
typedef struct QV_IPC_HANDLE_S QV_IPC_HANDLE;
typedef struct ST_DET_BUFFER_S ST_DET_BUFFER;

/* Regions a frame may carry */
#define IQV_IPC_MAX_ROI_NUM 10u

/* One region of a frame: its id and polygon. */
typedef struct {
    uint32_t ROIID;
    ST_IVS_POLYGON stPolygon;
} ST_IPC_ROI;
QV_ABI_SIZE(ST_IPC_ROI, 48);

/* One frame handed to IQV_IPC_Process. The images' memory must stay valid
 * until the frame's result has been delivered. */
typedef struct {
    ST_DL_IMAGE DL_Src;           /* source image, the channel's source size */
    ST_DL_IMAGE DL_Src_Short;     /* optional second full-size image: given when its data pointer is set */
    ST_DL_IMAGE DL_Det;           /* the source at the detector input size; its frame word is the detect flag */
    uint32_t ROINum;              /* regions given, at most 10 */
    ST_IPC_ROI astROI[IQV_IPC_MAX_ROI_NUM];
    uint32_t EnType;              /* ITS processing mode */
    uint32_t auiUserArg[10];      /* the caller's own words, carried to the results */
    uint32_t uiCaptureFlag;       /* plate reading: 1 asks for the target of u64CaptureId */
    uint32_t uiReserved;
    uint64_t u64CaptureId;        /* a target id reported earlier */
} ST_IPC_FRAME;
QV_ABI32_SIZE(ST_IPC_FRAME, 712);
QV_ABI32_OFFSET(ST_IPC_FRAME, DL_Src_Short, 56);
QV_ABI32_OFFSET(ST_IPC_FRAME, DL_Det, 112);
QV_ABI32_OFFSET(ST_IPC_FRAME, DL_Det.uiFrameInfo, 152);
QV_ABI32_OFFSET(ST_IPC_FRAME, ROINum, 168);
QV_ABI32_OFFSET(ST_IPC_FRAME, astROI, 172);
QV_ABI32_OFFSET(ST_IPC_FRAME, EnType, 652);
QV_ABI32_OFFSET(ST_IPC_FRAME, auiUserArg, 656);
QV_ABI32_OFFSET(ST_IPC_FRAME, uiCaptureFlag, 696);
QV_ABI32_OFFSET(ST_IPC_FRAME, u64CaptureId, 704);

/* Tracker thresholds an ability hands from its GetThresh to its Mot create;
 * words 0, 1, 7 and 14 hold integers, the others floats. */
typedef union {
    int32_t iVal;
    float fVal;
} QV_MOT_THRESH_WORD;

#define QV_MOT_THRESH_WORDS 17

typedef struct {
    QV_MOT_THRESH_WORD astWord[QV_MOT_THRESH_WORDS];
} ST_MOT_THRESHOLD;
QV_ABI_SIZE(ST_MOT_THRESHOLD, 68);

/* Stage functions of an ability */
typedef uint32_t (*QV_IPC_MEM_FXN)(QV_IPC_HANDLE *pHandle);
typedef uint32_t (*QV_IPC_STAGE_CREATE_FXN)(QV_IPC_HANDLE *pHandle, const char *pcModePath);
typedef void *(*QV_IPC_STAGE_PROCESS_FXN)(QV_IPC_HANDLE *pHandle);
typedef void (*QV_IPC_STAGE_DELETE_FXN)(QV_IPC_HANDLE *pHandle);
typedef uint32_t (*QV_IPC_MOT_CREATE_FXN)(QV_IPC_HANDLE *pHandle, const ST_MOT_THRESHOLD *pstThresh,
                                          const char *pcModePath);
typedef uint32_t (*QV_IPC_MOT_THRESH_FXN)(ST_MOT_THRESHOLD *pstThresh);
typedef uint32_t (*QV_IPC_DET_PROCESS_FXN)(QV_IPC_HANDLE *pHandle, ST_DET_BUFFER *pstDetBuf,
                                           uint32_t uiFrameIndex);
typedef uint32_t (*QV_IPC_DFX_FXN)(QV_IPC_HANDLE *pHandle);

typedef struct {
    QV_IPC_STAGE_CREATE_FXN pfnCreate;
    QV_IPC_STAGE_PROCESS_FXN pfnProcess;
    QV_IPC_STAGE_DELETE_FXN pfnDelete;
} ST_IPC_QA_FXNLIST;

typedef struct {
    QV_IPC_MOT_CREATE_FXN pfnCreate;
    QV_IPC_STAGE_PROCESS_FXN pfnProcess;
    QV_IPC_MOT_THRESH_FXN pfnGetThresh;
    QV_IPC_STAGE_DELETE_FXN pfnDelete;
} ST_IPC_MOT_FXNLIST;

typedef struct {
    QV_IPC_STAGE_CREATE_FXN pfnCreate;
    QV_IPC_STAGE_PROCESS_FXN pfnProcess;
    QV_IPC_STAGE_DELETE_FXN pfnDelete;
} ST_IPC_REC_FXNLIST;

typedef struct {
    QV_IPC_STAGE_CREATE_FXN pfnCreate;
    QV_IPC_DET_PROCESS_FXN pfnProcess;
    QV_IPC_STAGE_DELETE_FXN pfnDelete;
} ST_IPC_DET_FXNLIST;

typedef struct {
    QV_IPC_DFX_FXN pfnCreate;
    QV_IPC_DFX_FXN pfnDelete;
} ST_IPC_DFX_FXNLIST;

/* What an ability's description function fills for a channel. */
typedef struct {
    uint32_t enableFlag;
    int32_t iDetWidth;            /* detector input size */
    int32_t iDetHeight;
    uint32_t uiDetCycle;          /* detect on every n-th frame */
    int32_t iMotMaxTrackNum;      /* default maximum of tracked targets */
    int32_t DetBufNum;            /* detection buffers */
    int32_t Det2MotNum;           /* ring lengths */
    int32_t Det2QaNum;
    int32_t SpareNum;
    int32_t Mot2RecNum;
    uint32_t uiHeapSize;          /* memory budgets in bytes */
    uint32_t uiCmbSize;
    QV_IPC_MEM_FXN stChannelMemCreateFxn;
    QV_IPC_MEM_FXN stChannelMemReleaseFxn;
    ST_IPC_QA_FXNLIST stChannelQaFxnlist;
    ST_IPC_MOT_FXNLIST stChannelMotFxnlist;
    ST_IPC_REC_FXNLIST stChannelRecFxnlist;
    ST_IPC_DET_FXNLIST stChannelDetFxnlist;
    ST_IPC_DFX_FXNLIST stChannelDfxFxnlist;
} ST_IPC_ABILITY;
QV_ABI32_SIZE(ST_IPC_ABILITY, 116);
QV_ABI_OFFSET(ST_IPC_ABILITY, iDetWidth, 4);
QV_ABI_OFFSET(ST_IPC_ABILITY, iDetHeight, 8);
QV_ABI_OFFSET(ST_IPC_ABILITY, DetBufNum, 20);
QV_ABI_OFFSET(ST_IPC_ABILITY, Mot2RecNum, 36);
QV_ABI_OFFSET(ST_IPC_ABILITY, uiCmbSize, 44);
QV_ABI32_OFFSET(ST_IPC_ABILITY, stChannelMemCreateFxn, 48);
QV_ABI32_OFFSET(ST_IPC_ABILITY, stChannelQaFxnlist, 56);
QV_ABI32_OFFSET(ST_IPC_ABILITY, stChannelMotFxnlist, 68);
QV_ABI32_OFFSET(ST_IPC_ABILITY, stChannelRecFxnlist, 84);
QV_ABI32_OFFSET(ST_IPC_ABILITY, stChannelDetFxnlist, 96);
QV_ABI32_OFFSET(ST_IPC_ABILITY, stChannelDfxFxnlist, 108);

/* Installs the log function and level (0 to 4); allowed at any time. */
QV_API uint32_t IQV_IPC_LogInit(uint32_t uiLevel, QV_IVS_LOG_FXN pfnLog);

/* Reads the init XML text (changed in place: comments are blanked) and starts
 * the model service; *ppGlobalHandle gets the new global handle. */
QV_API uint32_t IQV_IPC_Init(void **ppGlobalHandle, char *pcXmlContent);

/* Releases a global handle that has no channel left; clears *ppGlobalHandle. */
QV_API uint32_t IQV_IPC_Destroy(void **ppGlobalHandle);

/* Copies the library's version record. */
QV_API uint32_t IQV_IPC_GetVersion(ST_IPC_VERSION *pstVersion);

/* Detector input size (out[0] width, out[1] height) that channel type chType
 * uses for an iWidth x iHeight source; works before the library is initialised. */
QV_API uint32_t QV_IPC_GetCapability(int32_t iWidth, int32_t iHeight, int32_t *piOut, uint32_t chType,
                                     uint32_t ModelType);

/* Writes the channel's per-module statistics to the log when *puiFlag is not 0. */
QV_API uint32_t IQV_IPC_GetDebugInfo(void *pHandle, uint32_t *puiFlag);

/* Opens a channel of pstCreateParm's channel type on the global handle;
 * *ppHandle gets the channel, or null on failure. */
QV_API uint32_t IQV_IPC_Create(void *pGlobalHandle, void **ppHandle, const ST_IPC_CREATE_PARAM *pstCreateParm);

/* Closes the channel *ppHandle and clears *ppHandle. */
QV_API uint32_t IQV_IPC_Delete(void **ppHandle);

/* Hands one frame to the channel and runs its detection in the caller's
 * thread; pstOutArgs comes back with every result of this frame. One caller
 * thread at a time per channel. */
QV_API uint32_t IQV_IPC_Process(void *pChannelHandle, const ST_IPC_FRAME *pstImage, void *pstOutArgs);

/* Commands of IQV_IPC_Control */
enum {
    DL_SET_XML_PARAMS = 0, /* apply a channel algorithm XML text */
    DL_GET_XML_PARAMS = 1, /* not supported */
    DL_GET_USER_PARAMS = 2 /* not supported, as every other value */
};

/* Applies a channel algorithm XML text (root element "iss_alg_config") to a
 * running channel with enCmd DL_SET_XML_PARAMS: read, checked as a whole,
 * then copied into the channel and pushed into its stages. The text is
 * changed in place (comments are blanked). A text that fails reading or
 * the checks changes nothing; when a push into a stage fails, the new
 * configuration and the pushes before it stay in effect. Not to be called from the channel's result callbacks, nor at the same time
 * as IQV_IPC_Process, IQV_IPC_Delete or another IQV_IPC_Control on the
 * channel. */
QV_API uint32_t IQV_IPC_Control(void *pChannelHandle, char *pcXmlContent, uint32_t enCmd);

/* Kept for compatibility; does nothing. */
QV_API uint32_t IQV_IPC_ITSLPDProcess(void *pHandle, ...);

QV_EXTERN_C_END

#endif
