/* Test control of the media platform stand-in. Exported by the stand-in only. */
#ifndef PLAT_TEST_H
#define PLAT_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_TEST_API __attribute__((visibility("default")))

/* Clears every injected fault and counter. Live blocks stay live. */
PLAT_TEST_API void PLAT_TEST_Reset(void);

/* The n-th CMB allocation from now (1 = the next one) fails with code. 0 = off. */
PLAT_TEST_API void PLAT_TEST_CmbFailNth(uint32_t n, uint32_t code);
/* Allocations whose name matches the shell pattern fail with code. NULL = off. */
PLAT_TEST_API void PLAT_TEST_CmbFailName(const char *pattern, uint32_t code);

/* Live blocks and bytes whose name matches the pattern (NULL = every block). */
PLAT_TEST_API uint32_t PLAT_TEST_CmbLiveBlocks(const char *pattern);
PLAT_TEST_API uint64_t PLAT_TEST_CmbLiveBytes(const char *pattern);
/* Allocations and frees that succeeded since the last reset. */
PLAT_TEST_API uint32_t PLAT_TEST_CmbAllocCount(void);
PLAT_TEST_API uint32_t PLAT_TEST_CmbFreeCount(void);
/* Cache flushes that succeeded since the last reset. */
PLAT_TEST_API uint32_t PLAT_TEST_CmbFlushCount(void);
/* 1 when the block holding phys was allocated cached, 0 uncached, -1 unknown. */
PLAT_TEST_API int32_t PLAT_TEST_CmbIsCached(uint64_t phys);

#ifdef __cplusplus
}
#endif

#endif
