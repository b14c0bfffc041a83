// The init XML reader and its range check on arbitrary text.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_ipc_init_xml.h"
#include "qv_ivs_log.h"

namespace {

int32_t format_line(uint32_t, const char *format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool logging = (qv_ivs_log_set(format_line, QV_LOG_DBG), true);
    (void)logging;
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    size_t before = strlen(text);
    // A record on its own block, so that a write past it is caught.
    ST_INIT_XML_PARAM *rec = static_cast<ST_INIT_XML_PARAM *>(malloc(sizeof(ST_INIT_XML_PARAM)));
    uint32_t ret = qv_iss_init_xml_read(text, rec);
    if (strlen(text) != before)
        abort();
    if (ret == 0 && static_cast<uint32_t>(rec->channel_nums) > QV_INIT_XML_MAX_CHANNELS)
        abort();
    qv_iss_xml_parameter_validation(rec);
    free(rec);
    free(text);
    return 0;
}
