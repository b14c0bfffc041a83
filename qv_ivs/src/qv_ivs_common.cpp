/*
 * Describes caller-owned pixel memory as an image, checks such descriptions, and offers an
 * approximate square root and a guarded file open. The helpers share no state beyond the constant
 * type tables.
 */
#include "qv_ivs_common.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "qv_ivs_log.h"

namespace {

// Bits per channel and channels of image types 6 to 17; other types are 1 x 8 bits.
const int32_t kTypeBits[12] = {8, 8, 16, 16, 8, 8, 32, 32, 64, 64, 64, 16};
const int32_t kTypeChannels[12] = {2, 2, 1, 1, 3, 3, 1, 1, 1, 1, 2, 2};

constexpr size_t kMaxPath = 4096;

} // namespace

extern "C" {

uint32_t QV_IVS_CreateImage(ST_DL_IMAGE *img, int32_t w, int32_t h, uint32_t type, uint8_t *memory)
{
    if (img == nullptr) {
        QV_LOGE("%d, Return on error\n", QV_ERR_NULL_PTR);
        QV_LOGE("pstArr is NULL\n");
        return QV_ERR_NULL_PTR;
    }
    if (memory == nullptr) {
        QV_LOGE("%d, Return on error\n", QV_ERR_NULL_PTR);
        QV_LOGE("ucMemory is NULL\n");
        return QV_ERR_NULL_PTR;
    }
    if (w <= 0 || h <= 0)
        return QV_ERR_OUT_OF_RANGE;

    int32_t channels = 1;
    int32_t bits = 8;
    // Types outside the tables keep the 1 x 8 bit default, so an unknown type is not an error.
    if (type >= 6 && type <= 17) {
        channels = kTypeChannels[type - 6];
        bits = kTypeBits[type - 6];
    }
    uint32_t rowBits = static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits) * static_cast<uint32_t>(w);
    // Type 11 divides by 24 so that the row covers one of its three channels. At width 100, type
    // 11 gives 100 bytes and a step of 112, while type 10 gives 300 and 304.
    int32_t row = static_cast<int32_t>(rowBits) / (type == 11 ? 24 : 8);
    int32_t stride = static_cast<int32_t>((static_cast<uint32_t>(row) + 15u) & ~15u);

    img->iWidth = w;
    img->iHeight = h;
    img->iWidthStep = stride;
    img->iChannels = channels;
    img->iBits = bits;
    img->eType = static_cast<int32_t>(type);
    img->pucImageData = memory;
    return 0;
}

// Estimates 1/sqrt(x) from the float's bits, refines it with one Newton step and multiplies by x.
// Zero gives 0; x must not be negative.
float QV_IVS_Fast_Sqrt(float x)
{
    int32_t i;
    memcpy(&i, &x, sizeof i);
    i = 0x5F375A86 - (i >> 1);
    float y;
    memcpy(&y, &i, sizeof y);
    float half = 0.5f * x;
    y = y * (1.5f - half * y * y);
    return x * y;
}

FILE *QV_IVS_FOpen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    if (strnlen(path, kMaxPath + 1) > kMaxPath)
        return nullptr;
    char resolved[PATH_MAX > kMaxPath ? PATH_MAX : kMaxPath + 1];
    // realpath fails for a file that does not exist, so a write mode cannot create a new one here.
    if (realpath(path, resolved) == nullptr)
        return nullptr;
    return fopen(resolved, mode);
}

} // extern "C"

// The pointer itself is not tested and must be valid.
bool QV_IVS_CheckInputImage(const ST_DL_IMAGE *pstImg)
{
    if (pstImg->iWidth < 1) {
        QV_LOGE("pstInput yuv width %d", pstImg->iWidth);
        return false;
    }
    if (pstImg->iHeight < 1) {
        QV_LOGE("pstInput yuv height");
        return false;
    }
    if (pstImg->pucImageData == nullptr) {
        QV_LOGE("pstInput yuv addr null");
        return false;
    }
    return true;
}
