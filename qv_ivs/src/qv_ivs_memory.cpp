/*
 * Wraps malloc, free and the media-block calls with argument checks and error logs. Heap requests
 * go straight to the C library, while media requests pass through QV_KERA_MallocCmb and
 * QV_KERA_FreeCmb. The budget handles are only stored here; none of these allocators consults
 * them.
 */
#include "qv_ivs_memory.h"

#include <cstdlib>

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_kera_comm.h"

ST_IVS_MEM_PAIR g_qv_ivs_mem_handle = {nullptr, nullptr};

void *qv_ivs_mem_alloc_heap(uint32_t size, const char *caller, int32_t line)
{
    (void)caller;
    (void)line;
    if (size == 0) {
        QV_LOGE("please set arm mem");
        return nullptr;
    }
    // The memory is not cleared, and a failed malloc returns null without a log line, so callers
    // must test the result.
    return std::malloc(size);
}

void qv_ivs_mem_free_heap(void *ptr, const char *caller, int32_t line)
{
    if (ptr == nullptr) {
        QV_LOGE("please set arm mem [%s][%d]", caller, line);
        return;
    }
    std::free(ptr);
}

void *qv_ivs_mem_alloc_default(uint32_t size, const char *caller, int32_t line)
{
    if (size == 0) {
        QV_LOGE("please set arm mem [%s][%d]", caller, line);
        return nullptr;
    }
    return std::malloc(size);
}

void qv_ivs_mem_free_default(void *ptr, const char *caller, int32_t line)
{
    if (ptr == nullptr) {
        QV_LOGE("please set arm mem [%s][%d]", caller, line);
        return;
    }
    std::free(ptr);
}

// The caller's function name also serves as the name handed on for the block. A failing allocation
// is returned as QV_ERR_MALLOC, and its original code appears only in the log.
uint32_t qv_ivs_mem_alloc_cmb_heap(uint64_t *phys, void **virt, uint32_t size, uint32_t fd,
                                   const char *caller, int32_t line)
{
    if (phys == nullptr || virt == nullptr) {
        QV_LOGE("please set cmb mem [%s][%d]", caller, line);
        return QV_ERR_NULL_PTR;
    }
    uint32_t ret = QV_KERA_MallocCmb(phys, virt, caller, size, fd);
    if (ret != 0) {
        QV_LOGE("cmb alloc error 0x%x [%s][%d]", ret, caller, line);
        return QV_ERR_MALLOC;
    }
    // A zero return alone does not count as success; both addresses must be set too.
    if (*phys == 0 || *virt == nullptr) {
        QV_LOGE("Malloc cmb is NULL");
        return QV_ERR_MALLOC;
    }
    return 0;
}

uint32_t qv_ivs_mem_free_cmb_heap(uint64_t phys, void *virt, uint32_t size, uint32_t fd,
                                  const char *caller, int32_t line)
{
    (void)size;
    (void)fd;
    // A missing address is logged yet answered with 0, so the return value does not reveal it.
    if (phys == 0 || virt == nullptr) {
        QV_LOGE("please set cmb mem [%s][%d]", caller, line);
        return 0;
    }
    return QV_KERA_FreeCmb(phys, virt);
}

uint32_t qv_ivs_mem_init(ST_IVS_MEM_HANDLE *arm, ST_IVS_MEM_HANDLE *cmb, uint32_t fd)
{
    (void)arm;
    (void)cmb;
    (void)fd;
    return 0;
}

uint32_t qv_ivs_mem_del(ST_IVS_MEM_HANDLE *arm, ST_IVS_MEM_HANDLE *cmb, uint32_t fd)
{
    (void)arm;
    (void)cmb;
    (void)fd;
    return 0;
}

uint32_t qv_ivs_mem_set_heap(ST_IVS_MEM_HANDLE *arm, ST_IVS_MEM_HANDLE *cmb)
{
    // Only the pointers are kept, so both records must outlive their use through this global.
    g_qv_ivs_mem_handle.pstArm = arm;
    g_qv_ivs_mem_handle.pstCmb = cmb;
    return 0;
}
