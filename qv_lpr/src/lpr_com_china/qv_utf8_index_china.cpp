/*
 * Converts one province character from UTF-8 to the index the plate decoder uses for it. The text
 * is checked for length and byte pattern, decoded to a code point, and looked up by a linear
 * search of a fixed table.
 */
#include "qv_utf8_index_china.h"

#include <cstring>

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

namespace
{

typedef struct {
    uint16_t usCode; // Unicode code point
    uint8_t ucIndex; // province index of the position-1 table
    uint8_t ucPad;
} ST_LPR_PROVINCE_CODE;

// The indices must match the order of the first 31 entries of kPos1 in qv_lpr_char2utf8.cpp,
// because QV_ITS_LocalCharProcess writes them straight into a reading.
const ST_LPR_PROVINCE_CODE kProvince[] = {
    {0x4EAC, 0, 0},  {0x6CAA, 1, 0},  {0x6D25, 2, 0},  {0x6E1D, 3, 0},  {0x5180, 4, 0},  {0x664B, 5, 0},
    {0x8499, 6, 0},  {0x8FBD, 7, 0},  {0x5409, 8, 0},  {0x9ED1, 9, 0},  {0x82CF, 10, 0}, {0x6D59, 11, 0},
    {0x7696, 12, 0}, {0x95FD, 13, 0}, {0x8D63, 14, 0}, {0x9C81, 15, 0}, {0x8C6B, 16, 0}, {0x9102, 17, 0},
    {0x6E58, 18, 0}, {0x7CA4, 19, 0}, {0x6842, 20, 0}, {0x743C, 21, 0}, {0x5DDD, 22, 0}, {0x8D35, 23, 0},
    {0x4E91, 24, 0}, {0x85CF, 25, 0}, {0x9655, 26, 0}, {0x7518, 27, 0}, {0x9752, 28, 0}, {0x5B81, 29, 0},
    {0x65B0, 30, 0},
};
static_assert(sizeof(kProvince) / sizeof(kProvince[0]) == 31, "31 provinces");

// True for a UTF-8 continuation byte, whose top two bits are 10.
bool IsTail(uint8_t b)
{
    return (b & 0xC0u) == 0x80u;
}

} // namespace

uint32_t QV_IPC_UTF82Index(const char *pcUtf8, uint8_t *pucIndex, uint32_t *puiCount)
{
    if (pcUtf8 == nullptr || pucIndex == nullptr || puiCount == nullptr) {
        QV_LOGE("QV_IPC_UTF82Index input param error, utf8: %p, index: %p, count: %p",
                static_cast<const void *>(pcUtf8), static_cast<void *>(pucIndex),
                static_cast<void *>(puiCount));
        return QV_ERR_NULL_PTR;
    }
    const size_t len = strlen(pcUtf8);
    *puiCount = static_cast<uint32_t>(len / 3);
    // The count is already set, so a 6-byte text reports 2 characters along with the length error.
    if (len != 0 && len != 3)
        return QV_LPR_ERR_UTF8_LEN;
    // Empty text succeeds without touching pucIndex, so a caller has to look at the count before
    // using the index.
    if (len == 0)
        return 0;

    const uint8_t *b = reinterpret_cast<const uint8_t *>(pcUtf8);
    if (b[0] < 0xE0u || b[0] > 0xEFu || !IsTail(b[1]) || !IsTail(b[2]))
        return QV_LPR_ERR_UTF8_CODE;
    // Joins 4, 6 and 6 payload bits: E4 BA AC gives 0x4000 | 0xE80 | 0x2C = 0x4EAC, which is index
    // 0.
    const uint32_t code = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
    for (const ST_LPR_PROVINCE_CODE &p : kProvince) {
        if (p.usCode == code) {
            pucIndex[0] = p.ucIndex;
            return 0;
        }
    }
    QV_LOGE("UTF Map Failed");
    return QV_LPR_ERR_UTF8_MAP;
}
