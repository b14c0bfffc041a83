/* Base records shared across the library boundary. */
#ifndef QV_IVS_TYPE_H
#define QV_IVS_TYPE_H

#include <stdarg.h>

#include "qv_base.h"

QV_EXTERN_C_BEGIN

/* The caller's log function: fxn(level, format, arguments). */
typedef int32_t (*QV_IVS_LOG_FXN)(uint32_t level, const char *format, va_list args);

/* Image types */
#define QV_IMAGE_TYPE_YUV420SP 2

typedef struct {
    int32_t iWidth;
    int32_t iHeight;
    int32_t iWidthStep;         /* bytes per row of each plane */
    int32_t iChannels;
    int32_t iBits;              /* bits per channel */
    uint32_t uiTimeStampHigh;   /* frame time stamp in microseconds, high word */
    uint32_t uiTimeStampLow;    /* low word */
    uint32_t auiReserved0[1];
    uint64_t u64PhyAddr;        /* physical address; 0 for plain heap memory */
    uint32_t uiFrameInfo;       /* frame index of a buffered copy, or the detect flag */
    int32_t eType;              /* 2 = YUV420SP */
    uint32_t auiReserved1[1];
    uint8_t *pucImageData;      /* virtual address of the first byte */
} ST_DL_IMAGE;

QV_ABI32_SIZE(ST_DL_IMAGE, 56);
QV_ABI_OFFSET(ST_DL_IMAGE, uiTimeStampHigh, 20);
QV_ABI_OFFSET(ST_DL_IMAGE, uiTimeStampLow, 24);
QV_ABI_OFFSET(ST_DL_IMAGE, u64PhyAddr, 32);
QV_ABI_OFFSET(ST_DL_IMAGE, uiFrameInfo, 40);
QV_ABI_OFFSET(ST_DL_IMAGE, eType, 44);
QV_ABI32_OFFSET(ST_DL_IMAGE, pucImageData, 52);

QV_EXTERN_C_END

#endif
