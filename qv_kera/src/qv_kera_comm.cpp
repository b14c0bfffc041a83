#include "qv_kera_comm.h"

#include "ke_mpi_sys.h"
#include "qv_ivs_log.h"

uint32_t QV_KERA_MallocCmb(uint64_t *phys, void **virt, const char *name, uint32_t size, uint32_t fd)
{
    (void)fd;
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
    if (phys == 0 || virt == nullptr)
        return 0;
    return static_cast<uint32_t>(KE_MPI_SYS_CmbFree(phys, virt));
}

uint32_t QV_KERA_FlushCache(uint64_t phys, void *virt, uint32_t size, uint32_t fd)
{
    (void)fd;
    return static_cast<uint32_t>(KE_MPI_SYS_CmbFlushCache(phys, virt, size));
}
