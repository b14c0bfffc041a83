/* Media memory (CMB) and video-buffer lookups of the media platform stand-in. */
#ifndef KE_MPI_SYS_H
#define KE_MPI_SYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KE_API __attribute__((visibility("default")))

#define KE_SUCCESS 0
/* CMB codes */
#define KE_ERR_CMB_NULL_PTR 0xA0028001u    /* null output pointer */
#define KE_ERR_CMB_ILLEGAL_LEN 0xA0028002u /* length 0 */
#define KE_ERR_CMB_NOMEM 0xA0028003u       /* out of memory, or refused by a test */
#define KE_ERR_CMB_UNKNOWN 0xA0028004u     /* address in no live block */
#define KE_ERR_CMB_MISMATCH 0xA0028005u    /* virtual address does not belong to the block */
#define KE_ERR_CMB_DOUBLE_FREE 0xA0028006u /* block already freed */
#define KE_ERR_CMB_RANGE 0xA0028007u       /* flush range leaves its block */

#define KE_VB_INVALID_HANDLE 0xFFFFFFFFu

KE_API int32_t KE_MPI_SYS_CmbAlloc_Cached(uint64_t *pu64PhyAddr, void **ppVirAddr,
                                          const char *pszName, const char *pszZoneName,
                                          uint32_t u32Len);
KE_API int32_t KE_MPI_SYS_CmbAlloc(uint64_t *pu64PhyAddr, void **ppVirAddr,
                                   const char *pszName, const char *pszZoneName,
                                   uint32_t u32Len);
KE_API int32_t KE_MPI_SYS_CmbFree(uint64_t u64PhyAddr, void *pVirAddr);
KE_API int32_t KE_MPI_SYS_CmbFlushCache(uint64_t u64PhyAddr, void *pVirAddr, uint32_t u32Size);

/* Handle of the video buffer holding a physical address, or KE_VB_INVALID_HANDLE. */
KE_API uint32_t KE_MPI_VB_PhysAddr2Handle(uint64_t u64PhyAddr);
/* Pool of a video buffer, or -1 for an invalid handle. */
KE_API int32_t KE_MPI_VB_Handle2PoolId(uint32_t u32Handle);

#ifdef __cplusplus
}
#endif

#endif
