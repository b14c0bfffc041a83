// Plate character alphabet: a position's class index to the UTF-8 bytes of
// its character.
#pragma once

#include <cstdint>

#define QV_LPR_PROVINCE_NUM 31
#define QV_LPR_POS1_NUM 68
#define QV_LPR_POS2_NUM 68
#define QV_LPR_POS3TO6_NUM 34
#define QV_LPR_POS7_NUM 41
#define QV_LPR_POS8_NUM 34

// Each writes the character of index at pcBuf + iOffset and returns the
// bytes written (1 to 3), without a terminator. An index past its table is
// written as a character code: below 127 one byte, else three bytes.
// pcBuf is a QV_LPR_UTF8_LEN-byte text buffer: a character that would not fit
// in it is not written and 0 is returned.
int32_t QV_LPR_CHAR_POS1_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset);
int32_t QV_LPR_CHAR_POS2_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset);
int32_t QV_LPR_CHAR_POS3to6_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset);
int32_t QV_LPR_CHAR_POS7_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset);
int32_t QV_LPR_CHAR_POS8_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset);

// The writer of a character position (0 to 7); null past 7.
typedef int32_t (*QV_LPR_CHAR_WRITER)(uint32_t uiIndex, char *pcBuf, int32_t iOffset);
QV_LPR_CHAR_WRITER QV_LPR_CharWriter(uint32_t uiPos);
