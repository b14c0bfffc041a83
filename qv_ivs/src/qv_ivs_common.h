// Library-wide return codes and small helpers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qv_ivs_type.h"

// Framework codes used across modules.
#define QV_ERR_STRIDE_ZERO 0x8000010u
#define QV_ERR_NULL_PTR 0x8000011u
#define QV_ERR_ALLOC 0x8000013u
#define QV_ERR_MALLOC 0x8000014u
#define QV_ERR_XML_READ 0x8000026u
#define QV_ERR_OUT_OF_RANGE 0x8000029u
#define QV_ERR_ROI_CHECK 0x800002au
#define QV_ERR_PARAM_INVALID 0x800002cu
#define QV_ERR_THREAD_PARAM 0x8000102u
#define QV_ERR_THREAD_CREATE 0xFFFFFFFFu

extern "C" {
uint32_t QV_IVS_CreateImage(ST_DL_IMAGE *img, int32_t w, int32_t h, uint32_t type, uint8_t *memory);
float QV_IVS_Fast_Sqrt(float x);
FILE *QV_IVS_FOpen(const char *path, const char *mode);
}

// The recognisers' check of a caller's source image: a positive size and a
// data address. Logs what is missing and returns false.
bool QV_IVS_CheckInputImage(const ST_DL_IMAGE *pstImg);
