// CRC-32 of the model files.
#include <array>

#include "hwk_format.h"

namespace hwk {

namespace {

// Computes the reflected CRC-32 with polynomial 0xEDB88320, one byte per step, through a 256-entry
// table. The first call builds the table and later calls share it. Empty input gives 0.
std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

} // namespace

uint32_t Crc32(const uint8_t *data, size_t size)
{
    static const std::array<uint32_t, 256> table = MakeTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

} // namespace hwk
