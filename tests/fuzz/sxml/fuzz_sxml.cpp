// Lookups, comment blanking and nested lookups on arbitrary text.
// Input: kind byte, name length byte, name, then the text.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_iss_simple_xml.h"
#include "qv_ivs_log.h"

namespace {

int32_t format_line(uint32_t, const char *format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    return 0;
}

// Checks that a found node is a non-empty range within the searched text. Both pointers null is
// accepted as a match without a range, but one null pointer alone is not.
void check_span(const ST_SXML_NODE &n, const char *start, const char *end)
{
    if (n.pcFoundStart == nullptr && n.pcFoundEnd == nullptr)
        return;
    if (n.pcFoundStart == nullptr || n.pcFoundEnd == nullptr || n.pcFoundStart < start || n.pcFoundEnd > end ||
        n.pcFoundStart >= n.pcFoundEnd)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool logging = (qv_ivs_log_set(format_line, QV_LOG_DBG), true);
    (void)logging;
    if (size < 2)
        return 0;
    // The remainders reach past the valid limits on purpose: kinds up to QV_SXML_KIND_MAX + 2 and
    // names up to QV_SXML_NAME_LEN + 7 characters.
    uint32_t kind = data[0] % (QV_SXML_KIND_MAX + 3);
    size_t nameLen = data[1] % (QV_SXML_NAME_LEN + 8);
    // The size is at least 2 here, so the subtraction cannot wrap.
    if (size - 2 < nameLen)
        return 0;
    char *name = static_cast<char *>(malloc(nameLen + 1));
    memcpy(name, data + 2, nameLen);
    name[nameLen] = '\0';
    size_t textLen = size - 2 - nameLen;
    char *text = static_cast<char *>(malloc(textLen + 1));
    memcpy(text, data + 2 + nameLen, textLen);
    text[textLen] = '\0';
    // The text ends at its first zero byte, which may come before textLen: for a, b, zero, c the
    // end is text + 2.
    const char *end = text + strlen(text);
    size_t before = strlen(text);

    // Exactly one value's room, so a longer write is caught.
    uint8_t *out = static_cast<uint8_t *>(calloc(1, QV_SXML_VALUE_LEN));
    ST_SXML_NODE node;
    if (qv_iss_smxl_getatrr(&node, text, end, name, kind, out) != 0) {
        check_span(node, text, end);
        qv_iss_sxml_erase_comment(&node);
        // Comments must be blanked in place. A changed length would leave end and the node's own
        // end pointer at the wrong place.
        if (strlen(text) != before)
            abort();
        ST_SXML_NODE inner;
        memset(out, 0, QV_SXML_VALUE_LEN);
        // The found range becomes the text of the nested lookup. If the node had no range, this
        // passes two null pointers.
        if (qv_iss_smxl_getatrr(&inner, node.pcFoundStart, node.pcFoundEnd, name, QV_SXML_TEXT, out) != 0)
            check_span(inner, node.pcFoundStart, node.pcFoundEnd);
        // An integer attribute gets room for one int32_t only, unlike the full value buffer used
        // above.
        int32_t v = 0;
        if (qv_iss_smxl_getatrr(&inner, node.pcFoundStart, node.pcFoundEnd, name, QV_SXML_ATTR_S32, &v) != 0)
            check_span(inner, node.pcFoundStart, node.pcFoundEnd);
    }
    // The same name in every kind over the whole text.
    for (uint32_t k = 0; k <= QV_SXML_KIND_MAX; ++k) {
        // A fresh zeroed buffer for each kind keeps one lookup's value out of the next. The text
        // searched here may already have had comments blanked.
        uint8_t value[QV_SXML_VALUE_LEN] = {0};
        if (qv_iss_smxl_getatrr(&node, text, end, name, k, value) != 0)
            check_span(node, text, end);
    }
    free(out);
    free(text);
    free(name);
    return 0;
}
