/*
 * Joins a model directory and file name into a caller's buffer, and offers small stateless integer
 * helpers for image size, rectangle centre and mean.
 */
#include "qv_com_proc.h"

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// No separator is inserted, so modelDir must end with one: "models/" and "a.bin" give
// "models/a.bin".
uint32_t QV_IPC_SetModelPath(char *dstPath, uint32_t dstSize, const char *modelDir, const char *modelName)
{
    if (dstPath == nullptr) {
        QV_LOGE("dstPath is NULL");
        return QV_ERR_NULL_PTR;
    }
    if (modelDir == nullptr) {
        QV_LOGE("modelDir is NULL");
        return QV_ERR_NULL_PTR;
    }
    if (modelName == nullptr) {
        QV_LOGE("modelName is NULL");
        return QV_ERR_NULL_PTR;
    }
    int ret = memset_s(dstPath, dstSize, 0, dstSize);
    if (ret != 0) {
        QV_LOGE("memset_s path error %d", ret);
        return static_cast<uint32_t>(ret);
    }
    ret = strcpy_s(dstPath, dstSize, modelDir);
    if (ret != 0) {
        QV_LOGE("strcpy_s fail %d", ret);
        return static_cast<uint32_t>(ret);
    }
    ret = strcat_s(dstPath, dstSize, modelName);
    if (ret != 0) {
        QV_LOGE("strcat_s fail %d", ret);
        return static_cast<uint32_t>(ret);
    }
    return 0;
}

int32_t QV_CalcImgSize(uint32_t width, uint32_t height)
{
    // One and a half per pixel, rounded down: 1920 x 1080 gives 3110400.
    return static_cast<int32_t>(width * height * 3u) / 2;
}

int32_t QVGetRectCentx(int16_t x, int16_t width)
{
    // The operands promote to int, so the sum cannot overflow int16_t.
    return x + width / 2;
}

int32_t QVGetTwoValueMean(int32_t a, int32_t b)
{
    // Division truncates toward zero: -3 and 0 give -1.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)) / 2;
}
