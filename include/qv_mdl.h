/* Model service: records of the exported QV_MDL interface. */
#ifndef QV_MDL_H
#define QV_MDL_H

#include "qv_base.h"
#include "qv_ivs_type.h"

QV_EXTERN_C_BEGIN

#define QV_MDL_MAX_IMAGES 32
#define QV_MDL_MAX_BLOBS 16
#define QV_MDL_PATH_LEN 128

/* Return codes */
#define QV_MDL_ERR_MALLOC 0x80d0000u
#define QV_MDL_ERR_VALUE 0x80d0001u
#define QV_MDL_ERR_NULL 0x80d0002u
#define QV_MDL_ERR_COPY 0x80d0007u

typedef struct QV_MDL_HANDLE_S *QV_MDL_HANDLE;
typedef struct QV_MDL_CHN_HANDLE_S *QV_MDL_CHN_HANDLE;

typedef struct {
    uint32_t uiThreadNum;      /* worker threads, at most 4 */
    uint32_t auiCore[4];       /* run-on-core flags for cores 0 to 3 */
    uint32_t uiMaxQueueLen;    /* below 97; holds at most L - 1 waiting tasks */
    uint32_t uiShareModel;     /* non-zero: equal model paths share one loaded model */
} ST_MDL_INIT_PARAM;
QV_ABI_SIZE(ST_MDL_INIT_PARAM, 28);

typedef struct {
    const char *modelPath;
    uint32_t batchNum;         /* images per forward pass, at most 32 */
    uint32_t max_roi_num;
    uint32_t uiOpxDma;         /* non-zero: YUV images copied by the OPX engine where sizes allow */
    uint32_t uiReserved0;
    uint32_t uiPriority;       /* 0 to 99, higher first */
    uint32_t uiReserved1;
    uint32_t uiFillMode;       /* 1: image i into source blob i; else all into blob 0 */
} ST_MDL_CHN_PARAM;
QV_ABI32_SIZE(ST_MDL_CHN_PARAM, 32);
QV_ABI32_OFFSET(ST_MDL_CHN_PARAM, uiPriority, 20);
QV_ABI32_OFFSET(ST_MDL_CHN_PARAM, uiFillMode, 28);

typedef struct {
    uint32_t uiBlobType;
    uint32_t uiNum;
    uint32_t uiStride;         /* bytes */
    uint32_t uiPad0;
    uint64_t u64VirAddr;
    uint64_t u64PhyAddr;
    uint32_t uiWidth;
    uint32_t uiHeight;
    uint32_t uiChannels;
    uint32_t uiPad1;
} ST_MDL_BLOB;
QV_ABI_SIZE(ST_MDL_BLOB, 48);
QV_ABI_OFFSET(ST_MDL_BLOB, u64VirAddr, 16);
QV_ABI_OFFSET(ST_MDL_BLOB, uiWidth, 32);

/* Output blobs of one forward pass; values are fixed point with 12 fractional bits. */
typedef struct {
    uint32_t uiOutNum;
    uint32_t uiPad;
    ST_MDL_BLOB astOut[QV_MDL_MAX_BLOBS];
} ST_MDL_RESULT;
QV_ABI_SIZE(ST_MDL_RESULT, 776);
QV_ABI_OFFSET(ST_MDL_RESULT, astOut, 8);

typedef struct {
    uint32_t uiRawData;        /* non-zero: plain host buffers copied row by row */
    uint32_t uiSegIdx;
    uint32_t uiImgNum;         /* 1 to batchNum */
    uint32_t uiReserved;
    ST_DL_IMAGE astImage[QV_MDL_MAX_IMAGES];
} ST_MDL_INPUT;
QV_ABI32_SIZE(ST_MDL_INPUT, 1808);
QV_ABI_OFFSET(ST_MDL_INPUT, uiImgNum, 8);
QV_ABI_OFFSET(ST_MDL_INPUT, astImage, 16);

/* callback(user argument, forward result, result destination, code) */
typedef uint32_t (*QV_MDL_TASK_FXN)(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                    uint32_t code);

typedef struct {
    ST_MDL_RESULT *pstResult;  /* result destination */
    void *pUserArg;
    ST_MDL_INPUT *pstInput;
    uint32_t uiInputSize;      /* bytes of the input copied into the queue */
    uint32_t uiPriority;       /* 0 to 99; 0 = the channel's */
    QV_MDL_TASK_FXN pfnCallback;
} ST_MDL_TASK;
QV_ABI32_SIZE(ST_MDL_TASK, 24);
QV_ABI32_OFFSET(ST_MDL_TASK, pstInput, 8);
QV_ABI32_OFFSET(ST_MDL_TASK, uiInputSize, 12);
QV_ABI32_OFFSET(ST_MDL_TASK, uiPriority, 16);
QV_ABI32_OFFSET(ST_MDL_TASK, pfnCallback, 20);

typedef struct {
    uint32_t uiBlobType;
    uint32_t uiChannels;
    uint32_t uiWidth;
    uint32_t uiHeight;
    uint32_t uiStride;
    char szName[32];
    uint32_t uiPad;
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
} ST_MDL_NODE_ATTR;
QV_ABI_SIZE(ST_MDL_NODE_ATTR, 72);
QV_ABI_OFFSET(ST_MDL_NODE_ATTR, szName, 20);
QV_ABI_OFFSET(ST_MDL_NODE_ATTR, u64PhyAddr, 56);

typedef struct {
    uint32_t uiInNum;
    uint32_t uiPad0;
    ST_MDL_NODE_ATTR astIn[QV_MDL_MAX_BLOBS];
    uint32_t uiOutNum;
    uint32_t uiPad1;
    ST_MDL_NODE_ATTR astOut[QV_MDL_MAX_BLOBS];
} ST_MDL_CHN_ATTR;
QV_ABI_SIZE(ST_MDL_CHN_ATTR, 2320);
QV_ABI_OFFSET(ST_MDL_CHN_ATTR, uiOutNum, 1160);
QV_ABI_OFFSET(ST_MDL_CHN_ATTR, astOut, 1168);

QV_API uint32_t QV_MDL_Init(QV_MDL_HANDLE *ppHandle, const ST_MDL_INIT_PARAM *pstInitParam);
QV_API int32_t QV_MDL_GetServiceFd(QV_MDL_HANDLE pHandle);
QV_API uint32_t QV_MDL_CreateChn(QV_MDL_CHN_HANDLE *ppHandle, QV_MDL_HANDLE pHandle,
                                 const ST_MDL_CHN_PARAM *pstParam);
/* Node descriptions of one segment, appended to the counts the record holds. */
QV_API uint32_t QV_MDL_GetChnAttr(QV_MDL_CHN_HANDLE pHandle, uint32_t u32SegIdx, ST_MDL_CHN_ATTR *pstAttr);
/* Fill and forward pass in the calling thread. */
QV_API uint32_t QV_MDL_Task(QV_MDL_CHN_HANDLE pHandle, ST_MDL_TASK *pstTask, ST_MDL_RESULT *pstFwdResult);
/* Fill here, forward pass on the worker; waits at most u32TimeOut ms. */
QV_API uint32_t QV_MDL_TaskSync(QV_MDL_CHN_HANDLE pHandle, ST_MDL_TASK *pstTask, ST_MDL_RESULT *pstFwdResult,
                                uint32_t u32TimeOut);
/* Fill here, forward pass on the worker, result to the task's callback. A pass
 * whose channel another task filled since fills again from the task's images,
 * which stay valid until the callback. */
QV_API uint32_t QV_MDL_TaskAsync(QV_MDL_CHN_HANDLE pHandle, ST_MDL_TASK *pstTask);
QV_API uint32_t QV_MDL_DeleteChn(QV_MDL_CHN_HANDLE pHandle);
QV_API uint32_t QV_MDL_Destory(QV_MDL_HANDLE pHandle);
QV_API uint32_t QV_MDL_Print(QV_MDL_HANDLE pHandle);

QV_EXTERN_C_END

#endif
