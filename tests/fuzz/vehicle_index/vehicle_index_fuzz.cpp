// Any bytes as a vehicle model table file, through the same reading and
// parsing as the file: nothing written past the table, lists within their
// bound, and entries past the file's pieces left at 0.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_ivs_log.h"
#include "qv_rec_vtr.h"

namespace
{

constexpr uint32_t kEntries = 8;

int32_t format_line(uint32_t, const char *format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    return 0;
}

// Pieces of at most 254 characters, each ending at a newline or the limit.
uint32_t pieces(const uint8_t *data, size_t size)
{
    uint32_t n = 0;
    size_t i = 0;
    while (i < size) {
        size_t len = 0;
        while (i < size && len < 254) {
            ++len;
            if (data[i++] == '\n')
                break;
        }
        ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool logging = (qv_ivs_log_set(format_line, QV_LOG_DBG), true);
    (void)logging;
    if (size == 0)
        return 0;
    char *copy = static_cast<char *>(malloc(size));
    memcpy(copy, data, size);
    FILE *fp = fmemopen(copy, size, "r");
    if (fp == nullptr) {
        free(copy);
        return 0;
    }
    // The table on its own block, so that a write past it is caught.
    ST_VEHICLE_INDEX *table = static_cast<ST_VEHICLE_INDEX *>(malloc(kEntries * sizeof(ST_VEHICLE_INDEX)));
    memset(table, 0x5A, kEntries * sizeof(ST_VEHICLE_INDEX));
    QV_REC_VtrResolveStream(fp, table, kEntries);
    fclose(fp);

    const uint32_t read = pieces(data, size);
    for (uint32_t k = 0; k < kEntries; ++k) {
        const ST_VEHICLE_INDEX &e = table[k];
        if (e.iListNum < 0 || e.iListNum > QV_VEHICLE_LIST_MAX)
            abort();
        for (int32_t i = e.iListNum; i < QV_VEHICLE_LIST_LEN; ++i) {
            if (e.aiList[i] != 0)
                abort();
        }
        if (k >= read &&
            (e.aiCode[0] != 0 || e.aiCode[1] != 0 || e.aiCode[2] != 0 || e.aiCode[3] != 0 || e.iListNum != 0))
            abort();
    }
    free(table);
    free(copy);
    return 0;
}
