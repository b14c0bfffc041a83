/* Common definitions of the library's public C headers. */
#ifndef QV_BASE_H
#define QV_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QV_EXTERN_C_BEGIN extern "C" {
#define QV_EXTERN_C_END }
#else
#define QV_EXTERN_C_BEGIN
#define QV_EXTERN_C_END
#endif

/* Functions exported by the shared libraries. */
#define QV_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define QV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Record layouts are fixed for the 32-bit little-endian target; these checks
 * apply wherever pointers are 4 bytes (the armhf build proves them). */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define QV_ABI32_SIZE(type, size) QV_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define QV_ABI32_OFFSET(type, field, off) \
    QV_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")
#else
#define QV_ABI32_SIZE(type, size) QV_STATIC_ASSERT(sizeof(type) >= (size), #type " size")
#define QV_ABI32_OFFSET(type, field, off) QV_STATIC_ASSERT(offsetof(type, field) >= (off), #type "." #field " offset")
#endif

/* Layouts without pointers are the same everywhere. */
#define QV_ABI_SIZE(type, size) QV_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define QV_ABI_OFFSET(type, field, off) \
    QV_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

typedef uint32_t QV_RET;

#define QV_SUCCESS 0u

#endif
