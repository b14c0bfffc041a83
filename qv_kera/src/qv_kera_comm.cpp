/*
 * Allocates, flushes and frees cached media memory through the KE_MPI_SYS calls and builds images
 * on it. QV_KERA_CreateImage2 derives a size from type, stride and height, takes one block through
 * QV_CMB_MALLOC, which leads back to QV_KERA_MallocCmb, and then points the planes into that
 * block. The fd parameters never reach the driver.
 */
#include "qv_kera_comm.h"

#include "ke_mpi_sys.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

uint32_t QV_KERA_MallocCmb(uint64_t *phys, void **virt, const char *name, uint32_t size, uint32_t fd)
{
    (void)fd;
    // Local results keep the caller's phys and virt unchanged when the driver call fails.
    uint64_t p = 0;
    void *v = nullptr;
    int32_t ret = KE_MPI_SYS_CmbAlloc_Cached(&p, &v, name, nullptr, size);
    if (ret != KE_SUCCESS) {
        QV_LOGE("KE_MPI_SYS_CmbAlloc_Cached error:0x%x", static_cast<uint32_t>(ret));
        return static_cast<uint32_t>(ret);
    }
    *phys = p;
    *virt = v;
    return 0;
}

uint32_t QV_KERA_FreeCmb(uint64_t phys, void *virt)
{
    // An incomplete address pair counts as nothing to free and reports success.
    if (phys == 0 || virt == nullptr)
        return 0;
    return static_cast<uint32_t>(KE_MPI_SYS_CmbFree(phys, virt));
}

uint32_t QV_KERA_FlushCache(uint64_t phys, void *virt, uint32_t size, uint32_t fd)
{
    (void)fd;
    return static_cast<uint32_t>(KE_MPI_SYS_CmbFlushCache(phys, virt, size));
}

namespace {

// Size of a media image in bytes, from its plane-0 stride and height; 0 for the
// types that get no block.
uint64_t image_block_size(uint32_t type, uint64_t s, uint64_t h)
{
    switch (type) {
    case OPX_IMG_U8:
    case OPX_IMG_S8:
        return s * h;
    case OPX_IMG_YUV420SP:
    case OPX_IMG_YUV420P:
        // One full plane plus half a plane of chroma: stride 1920 and height 1080 give 3110400
        // bytes.
        return s * h * 3 / 2;
    case OPX_IMG_YUV422SP:
    case OPX_IMG_S16:
    case OPX_IMG_U16:
        return s * h * 2;
    case OPX_IMG_RGB_PACKED:
    case OPX_IMG_RGB_PLANAR:
        return s * h * 3;
    case OPX_IMG_S32:
    case OPX_IMG_U32:
        return s * h * 4;
    case OPX_IMG_S64:
    case OPX_IMG_U64:
        return s * h * 8;
    default:
        return 0;
    }
}

} // namespace

uint32_t QV_KERA_CreateImage2(OPX_IMAGE_S *img, uint32_t type, uint32_t width, uint32_t height, uint32_t fd)
{
    if (img == nullptr) {
        QV_LOGE("pstImg is null");
        return 0xFFFFFFFFu;
    }
    img->enType = type;
    img->u32Width = width;
    img->u32Height = height;
    // Rounds the width up to a multiple of 16, so 1918 becomes 1920. Width 0 gives stride 0, and
    // so does 65521, whose rounded value 65536 does not fit 16 bits; both are refused below.
    uint16_t stride = static_cast<uint16_t>((width + 15u) & ~15u);
    img->au32Stride[0] = stride;
    if (stride == 0) {
        QV_LOGE("Division By Zero");
        return QV_ERR_STRIDE_ZERO;
    }

    uint64_t size = image_block_size(type, stride, height);
    // A type without a block, or a height of 0, ends here as success with no address written, so a
    // 0 return does not prove that the image has memory.
    if (size == 0)
        return 0;
    uint64_t phys = 0;
    void *virt = nullptr;
    // Stands as the result when the size test below skips the allocation.
    uint32_t ret = QV_ERR_MALLOC;
    if (size <= UINT32_MAX) // a larger image cannot be one block
        ret = QV_CMB_MALLOC(&phys, &virt, static_cast<uint32_t>(size), fd);
    if (ret != 0) {
        if (type == OPX_IMG_YUV420SP)
            QV_LOGE("Cmb Alloc fail,Error(%#x),size:%d s:%d h:%d", ret, static_cast<int32_t>(size),
                    static_cast<int32_t>(stride), static_cast<int32_t>(height));
        else
            QV_LOGE("Cmb Alloc fail,Error(%#x)", ret);
        return ret;
    }

    const uint64_t virtBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(virt));
    const uint64_t plane = static_cast<uint64_t>(stride) * height;
    img->au64PhyAddr[0] = phys;
    img->au64VirAddr[0] = virtBase;
    switch (type) {
    case OPX_IMG_YUV420SP:
    case OPX_IMG_YUV422SP:
    case OPX_IMG_YUV420P:
        // The second plane starts directly after the first, at byte 2073600 for stride 1920 and
        // height 1080.
        img->au64PhyAddr[1] = phys + plane;
        img->au64VirAddr[1] = virtBase + plane;
        img->au32Stride[1] = stride;
        break;
    case OPX_IMG_RGB_PACKED:
    case OPX_IMG_RGB_PLANAR: {
        // Packed channels interleave, so their start addresses lie one byte apart; planar ones lie
        // a whole plane apart, at 0, 640 and 1280 for stride 64 and height 10.
        const uint64_t step = type == OPX_IMG_RGB_PACKED ? 1 : plane;
        for (uint32_t i = 1; i < 3; ++i) {
            img->au64PhyAddr[i] = phys + i * step;
            img->au64VirAddr[i] = virtBase + i * step;
            img->au32Stride[i] = stride;
        }
        break;
    }
    default:
        break;
    }
    return 0;
}
