// The configured local province character into its province index.
#pragma once

#include <cstdint>

#define QV_LPR_ERR_UTF8_LEN 0x804000Au
#define QV_LPR_ERR_UTF8_MAP 0x8040009u
#define QV_LPR_ERR_UTF8_CODE 0x8000021u

// utf8: empty or one province character. *puiCount = strlen / 3 in every
// case; the index goes into pucIndex[0] (one byte). 0, a code above, or
// 0x8000011 for a null pointer.
uint32_t QV_IPC_UTF82Index(const char *pcUtf8, uint8_t *pucIndex, uint32_t *puiCount);
