/* Bounds-checked memory and string functions (stand-in for the platform's
 * bounds-checked library). None of them writes past the destination capacity.
 *
 * Return codes:
 *   GUARDC_EOK      0     success
 *   GUARDC_EINVAL   22    null pointer, zero capacity or capacity too large
 *   GUARDC_ERANGE   34    the result does not fit in the destination
 *   GUARDC_EOVERLAP 54    source and destination overlap
 * The formatting functions return a character count, or -1 on failure.
 */
#ifndef GUARDC_H
#define GUARDC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUARDC_API __attribute__((visibility("default")))

#define GUARDC_EOK 0
#define GUARDC_EINVAL 22
#define GUARDC_ERANGE 34
#define GUARDC_EOVERLAP 54

/* Largest capacity accepted; a larger one is taken for a bad argument. */
#define GUARDC_MAX_SIZE ((size_t)0x7FFFFFFF)

GUARDC_API int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
GUARDC_API int memset_s(void *dest, size_t destMax, int c, size_t count);
GUARDC_API int strcpy_s(char *dest, size_t destMax, const char *src);
GUARDC_API int strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
GUARDC_API int strcat_s(char *dest, size_t destMax, const char *src);
GUARDC_API int strncat_s(char *dest, size_t destMax, const char *src, size_t count);
GUARDC_API int sprintf_s(char *dest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
GUARDC_API int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
/* %s, %c and %[ take a (pointer, size_t size) pair. */
GUARDC_API int sscanf_s(const char *buffer, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
