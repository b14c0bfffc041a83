// Media memory (CMB) wrappers and the media images of the operator engine.
#pragma once

#include <cstdint>

#include "ke_mpi_opx.h"

uint32_t QV_KERA_MallocCmb(uint64_t *phys, void **virt, const char *name, uint32_t size, uint32_t fd);
uint32_t QV_KERA_FreeCmb(uint64_t phys, void *virt);
uint32_t QV_KERA_FlushCache(uint64_t phys, void *virt, uint32_t size, uint32_t fd);

// Fills img with type, size and plane-0 stride (width rounded up to 16) and, for
// the types that have one, allocates its cached media block and sets the planes.
// Free the block with qv_ivs_mem_free_cmb_heap(plane 0's addresses).
uint32_t QV_KERA_CreateImage2(OPX_IMAGE_S *img, uint32_t type, uint32_t width, uint32_t height, uint32_t fd);
