// Media memory (CMB) wrappers.
#pragma once

#include <cstdint>

uint32_t QV_KERA_MallocCmb(uint64_t *phys, void **virt, const char *name, uint32_t size, uint32_t fd);
uint32_t QV_KERA_FreeCmb(uint64_t phys, void *virt);
uint32_t QV_KERA_FlushCache(uint64_t phys, void *virt, uint32_t size, uint32_t fd);
