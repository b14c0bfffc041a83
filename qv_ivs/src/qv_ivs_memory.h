// Heap and media-memory allocators of the library.
#pragma once

#include <cstdint>

// A memory budget: word 0 the budget in bytes, the others zero.
typedef struct {
    uint32_t auiWord[6];
} ST_IVS_MEM_HANDLE;

// Borrowed pointers to the two budgets, both null until qv_ivs_mem_set_heap stores them.
typedef struct {
    ST_IVS_MEM_HANDLE *pstArm;
    ST_IVS_MEM_HANDLE *pstCmb;
} ST_IVS_MEM_PAIR;

extern ST_IVS_MEM_PAIR g_qv_ivs_mem_handle;

void *qv_ivs_mem_alloc_heap(uint32_t size, const char *caller, int32_t line);
void qv_ivs_mem_free_heap(void *ptr, const char *caller, int32_t line);
void *qv_ivs_mem_alloc_default(uint32_t size, const char *caller, int32_t line);
void qv_ivs_mem_free_default(void *ptr, const char *caller, int32_t line);
uint32_t qv_ivs_mem_alloc_cmb_heap(uint64_t *phys, void **virt, uint32_t size, uint32_t fd,
                                   const char *caller, int32_t line);
uint32_t qv_ivs_mem_free_cmb_heap(uint64_t phys, void *virt, uint32_t size, uint32_t fd,
                                  const char *caller, int32_t line);
uint32_t qv_ivs_mem_init(ST_IVS_MEM_HANDLE *arm, ST_IVS_MEM_HANDLE *cmb, uint32_t fd);
uint32_t qv_ivs_mem_del(ST_IVS_MEM_HANDLE *arm, ST_IVS_MEM_HANDLE *cmb, uint32_t fd);
uint32_t qv_ivs_mem_set_heap(ST_IVS_MEM_HANDLE *arm, ST_IVS_MEM_HANDLE *cmb);

// Being a macro, it passes the function and line of the code that uses it. The size is converted
// to 32 bits, so a wider value must be range-checked first: 0x100000010 would request 16 bytes.
#define QV_MALLOC(size) qv_ivs_mem_alloc_heap((size), __func__, __LINE__)
#define QV_FREE(ptr) qv_ivs_mem_free_heap((ptr), __func__, __LINE__)
// Yields a status, with 0 for success; the addresses come back through phys and virt.
#define QV_CMB_MALLOC(phys, virt, size, fd) \
    qv_ivs_mem_alloc_cmb_heap((phys), (virt), (size), (fd), __func__, __LINE__)
// Needs both addresses of the block; size and fd are accepted but do not affect the release.
#define QV_CMB_FREE(phys, virt, size, fd) qv_ivs_mem_free_cmb_heap((phys), (virt), (size), (fd), __func__, __LINE__)
