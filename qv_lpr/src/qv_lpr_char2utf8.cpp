/*
 * Spells plate characters: a class index and a position go in, UTF-8 bytes are appended to a text
 * buffer. The position decides the table, because the same index stands for different characters
 * in different places, and all writers share one bounded copy routine. A caller adds each returned
 * byte count to its offset and supplies a zeroed buffer, as no terminator is written.
 */
#include "qv_lpr_char2utf8.h"

#include <cstring>

#include "guardc.h"
#include "qv_ivs_target.h"

namespace
{

// clang-format off
const char *const kPos1[QV_LPR_POS1_NUM] = {
    "京", "沪", "津", "渝", "冀", "晋", "蒙", "辽", "吉", "黑", "苏", "浙", "皖", "闽", "赣", "鲁",
    "豫", "鄂", "湘", "粤", "桂", "琼", "川", "贵", "云", "藏", "陕", "甘", "青", "宁", "新",
    "军", "使",
    "A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L", "M", "N", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X", "Y", "Z",
    "WJ",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
};

// Letters are 0 to 23, digits 24 to 33 and provinces 34 to 64. The local province correction in
// lpr_com_china.cpp has the limits 24 and 34 built in, so a reordering must change both files.
const char *const kPos2[QV_LPR_POS2_NUM] = {
    "A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L", "M", "N", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X", "Y", "Z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "京", "沪", "津", "渝", "冀", "晋", "蒙", "辽", "吉", "黑", "苏", "浙", "皖", "闽", "赣", "鲁",
    "豫", "鄂", "湘", "粤", "桂", "琼", "川", "贵", "云", "藏", "陕", "甘", "青", "宁", "新",
    "O", "航", "领",
};

// Digits and letters fill 0 to 33, the part shared with positions 3 to 6. The seven entries from
// 34 on belong to position 7 alone, so new ones must go at the end.
const char *const kPos7[QV_LPR_POS7_NUM] = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L", "M", "N", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X", "Y", "Z",
    "学", "警", "领", "挂", "港", "澳", "使",
};

// D and F stand ahead of the other letters, so index 10 is D here but A in the position-7 table.
const char *const kPos8[QV_LPR_POS8_NUM] = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "D", "F",
    "A", "B", "C", "E", "G", "H", "J", "K", "L", "M", "N", "P", "Q", "R", "S", "T",
    "U", "V", "W", "X", "Y", "Z",
};
// clang-format on

// Positions 3 to 6 use the head of the position-7 table.
static_assert(QV_LPR_POS3TO6_NUM <= QV_LPR_POS7_NUM, "positions 3 to 6 share the position-7 table");

// Writes the character of uiIndex, or its character code when the index is
// past the table. Callers hand 36-byte text buffers; a character that would
// not fit (or a bad offset) is not written and counts 0 bytes.
int32_t Write(const char *const *table, uint32_t uiSize, uint32_t uiIndex, char *pcBuf, int32_t iOffset)
{
    char acCode[3];
    const char *pcSrc = acCode;
    size_t len;
    if (uiIndex < uiSize) {
        pcSrc = table[uiIndex];
        len = strlen(pcSrc);
    } else if (uiIndex < 127) {
        acCode[0] = static_cast<char>(uiIndex);
        len = 1;
    } else {
        acCode[0] = static_cast<char>(0xE0);
        acCode[1] = static_cast<char>(0x80 | (uiIndex >> 6));
        acCode[2] = static_cast<char>(0x80 | (uiIndex & 0x3F));
        len = 3;
    }
    // The sign is tested before the cast, as a negative offset would turn into a huge size. A
    // character is written whole or not at all: 3 bytes at offset 34 would need 37 of the 36
    // bytes, so 0 is returned and the caller's offset stays put.
    if (pcBuf == nullptr || iOffset < 0 || static_cast<size_t>(iOffset) + len > QV_LPR_UTF8_LEN)
        return 0;
    if (memcpy_s(pcBuf + iOffset, QV_LPR_UTF8_LEN - static_cast<size_t>(iOffset), pcSrc, len) != GUARDC_EOK)
        return 0;
    return static_cast<int32_t>(len);
}

} // namespace

// Index 57 writes the two bytes of WJ, so one position does not always mean one visible character.
int32_t QV_LPR_CHAR_POS1_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset)
{
    return Write(kPos1, QV_LPR_POS1_NUM, uiIndex, pcBuf, iOffset);
}

int32_t QV_LPR_CHAR_POS2_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset)
{
    return Write(kPos2, QV_LPR_POS2_NUM, uiIndex, pcBuf, iOffset);
}

int32_t QV_LPR_CHAR_POS3to6_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset)
{
    // Passes the position-7 table with the shorter size, so index 34 counts as past the end here
    // and is written as a character code.
    return Write(kPos7, QV_LPR_POS3TO6_NUM, uiIndex, pcBuf, iOffset);
}

int32_t QV_LPR_CHAR_POS7_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset)
{
    return Write(kPos7, QV_LPR_POS7_NUM, uiIndex, pcBuf, iOffset);
}

int32_t QV_LPR_CHAR_POS8_2_UTF8(uint32_t uiIndex, char *pcBuf, int32_t iOffset)
{
    return Write(kPos8, QV_LPR_POS8_NUM, uiIndex, pcBuf, iOffset);
}

// Positions count from 0. Both callers in lpr_com_china.cpp keep the position below 8 beforehand
// and call the result without a null check.
QV_LPR_CHAR_WRITER QV_LPR_CharWriter(uint32_t uiPos)
{
    switch (uiPos) {
    case 0:
        return QV_LPR_CHAR_POS1_2_UTF8;
    case 1:
        return QV_LPR_CHAR_POS2_2_UTF8;
    case 2:
    case 3:
    case 4:
    case 5:
        return QV_LPR_CHAR_POS3to6_2_UTF8;
    case 6:
        return QV_LPR_CHAR_POS7_2_UTF8;
    case 7:
        return QV_LPR_CHAR_POS8_2_UTF8;
    default:
        return nullptr;
    }
}
