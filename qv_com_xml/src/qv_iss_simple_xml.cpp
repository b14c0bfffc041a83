/*
 * Finds one element or attribute in an XML text by plain substring search and converts its value
 * to a number or a string. A lookup normally enters through qv_iss_smxl_getatrr, which fills the
 * node, lets qv_iss_sxml_getNode search and convert, and copies the result out. The search builds
 * an opening and a closing text from name and kind and records the span between them in the node.
 * The state lies in the node and the text alone, so blanking the comments of a span affects only
 * the lookups made afterwards.
 */
#include "qv_iss_simple_xml.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"

namespace {

// qv_iss_smxl_getatrr keeps names below 128 characters, so the longest text, a closing tag with
// two characters before the name, one after it and the zero, takes 131 bytes.
constexpr size_t kTagLen = 256;   // opening and closing texts, with their zero
constexpr size_t kDataLen = 256;  // a value text, with its zero
constexpr size_t kMaxData = kDataLen - 1;

enum ValueType { V_NONE, V_S8, V_U8, V_S16, V_U16, V_S32, V_U32, V_F32, V_F64, V_TEXT };

// Value kinds come in three runs of nine.
const ValueType kElemValue[9] = {V_S8, V_U8, V_S16, V_U16, V_S32, V_U32, V_F32, V_F64, V_TEXT};
// Text comes first here but last in kElemValue, following the order of the kinds. QV_SXML_AE_S32
// is 18, and 18 - 13 gives index 5, which is V_S32.
const ValueType kTailValue[9] = {V_TEXT, V_S8, V_U8, V_S16, V_U16, V_S32, V_U32, V_F32, V_F64};

// The kinds 0 to 3 fall through to V_NONE, which the callers take as a match without a value.
ValueType value_type(uint32_t kind)
{
    if (kind >= QV_SXML_S8 && kind <= QV_SXML_TEXT)
        return kElemValue[kind - QV_SXML_S8];
    if (kind >= QV_SXML_AE_TEXT && kind <= QV_SXML_AE_F64)
        return kTailValue[kind - QV_SXML_AE_TEXT];
    if (kind >= QV_SXML_ATTR_TEXT && kind <= QV_SXML_ATTR_F64)
        return kTailValue[kind - QV_SXML_ATTR_TEXT];
    return V_NONE;
}

size_t value_size(ValueType t)
{
    switch (t) {
    case V_S8:
    case V_U8:
        return 1;
    case V_S16:
    case V_U16:
        return 2;
    case V_S32:
    case V_U32:
    case V_F32:
        return 4;
    case V_F64:
        return 8;
    // Text has no fixed size; qv_iss_smxl_getatrr copies it on a path of its own.
    default:
        return 0;
    }
}

// First occurrence of needle that starts in [from, limit); the scan never
// passes the text's terminating zero.
const char *find(const char *from, const char *limit, const char *needle, size_t len)
{
    if (len == 0)
        return nullptr;
    // Only the start of a match has to lie before limit; its tail may reach beyond. strncmp stops
    // at the text's zero, so a needle cut off there does not match.
    for (const char *p = from; p < limit && *p != '\0'; ++p) {
        if (*p == needle[0] && strncmp(p, needle, len) == 0)
            return p;
    }
    return nullptr;
}

void build_tags(const char *name, uint32_t kind, char *open, char *close)
{
    int ret1;
    int ret2;
    if (kind == QV_SXML_DECL) {
        ret1 = sprintf_s(open, kTagLen, "<?xml");
        ret2 = sprintf_s(close, kTagLen, "?>");
    } else if (kind == QV_SXML_ELEM_ATTR || (kind >= QV_SXML_AE_TEXT && kind <= QV_SXML_AE_F64)) {
        ret1 = sprintf_s(open, kTagLen, "<%s", name);
        ret2 = sprintf_s(close, kTagLen, "</%s>", name);
    } else if (kind == QV_SXML_ELEM_EMPTY) {
        ret1 = sprintf_s(open, kTagLen, "<%s", name);
        ret2 = sprintf_s(close, kTagLen, "/>");
    } else if (kind >= QV_SXML_ATTR_TEXT) {
        // Only the kinds 22 to 30 get here, since 13 to 21 were taken above. The next quote ends
        // the value.
        ret1 = sprintf_s(open, kTagLen, "%s=\"", name);
        ret2 = sprintf_s(close, kTagLen, "\"");
    } else {
        ret1 = sprintf_s(open, kTagLen, "<%s>", name);
        ret2 = sprintf_s(close, kTagLen, "</%s>", name);
    }
    if (ret1 < 0)
        QV_LOGE("sprintf_s fail %d", ret1);
    if (ret2 < 0)
        QV_LOGE("sprintf_s fail %d", ret2);
    open[kTagLen - 1] = '\0';
    close[kTagLen - 1] = '\0';
}

// Narrowing as the hardware does it, without leaving float's range.
float to_float(double d)
{
    if (std::isnan(d))
        return NAN;
    // Casting a double beyond float's range is undefined, so 1e39 is turned into infinity here.
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(d);
}

// Signed and unsigned types share a case because the casts keep the same low bits: "300" stores 44
// in one byte, "-1" stores 0xFFFF in two.
void convert(ST_SXML_NODE *node, ValueType type, const char *data)
{
    uint8_t *dst = node->aucValue;
    switch (type) {
    case V_S8:
    case V_U8: {
        uint8_t v = static_cast<uint8_t>(qv_iss_sxml_atoi(data));
        memcpy(dst, &v, sizeof v);
        break;
    }
    case V_S16:
    case V_U16: {
        uint16_t v = static_cast<uint16_t>(qv_iss_sxml_atoi(data));
        memcpy(dst, &v, sizeof v);
        break;
    }
    case V_S32:
    case V_U32: {
        uint32_t v = qv_iss_sxml_atoi(data);
        memcpy(dst, &v, sizeof v);
        break;
    }
    case V_F32: {
        float v = to_float(strtod(data, nullptr));
        memcpy(dst, &v, sizeof v);
        break;
    }
    case V_F64: {
        double v = strtod(data, nullptr);
        memcpy(dst, &v, sizeof v);
        break;
    }
    case V_TEXT:
        // data is zero-filled and getNode limits text to 127 characters, so copying all 128 bytes
        // brings the terminating zero along and clears the rest of the value.
        if (memcpy_s(dst, QV_SXML_VALUE_LEN, data, QV_SXML_VALUE_LEN) != 0)
            QV_LOGE("memcpy_s string error");
        break;
    default:
        break;
    }
}

} // namespace

uint32_t qv_iss_sxml_atoi(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Unsigned arithmetic wraps instead of overflowing: "4294967297" ends as 1.
        v = v * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    // "-5" becomes 0xFFFFFFFB, which reads as -5 once stored in a signed field. A text without
    // digits gives 0.
    return negative ? 0u - v : v;
}

// The result and the found pointers tell different things. A result of 1 without a span means the
// match is commented out; 0 can also come after the span was set, when the value lacks its '>' or
// is too long.
uint32_t qv_iss_sxml_getNode(ST_SXML_NODE *node)
{
    if (node == nullptr || node->pcSearchStart == nullptr || node->pcSearchEnd == nullptr)
        return 0;
    uint32_t kind = node->uiKind;
    if (kind > QV_SXML_KIND_MAX)
        return 0;

    char open[kTagLen] = {0};
    char close[kTagLen] = {0};
    build_tags(node->acName, kind, open, close);
    size_t openLen = strlen(open);
    size_t closeLen = strlen(close);

    const char *start = node->pcSearchStart;
    const char *end = node->pcSearchEnd;
    const char *match = find(start, end, open, openLen);
    if (match == nullptr)
        return 0;

    // The last comment opened before the match, if any.
    const char *comment = find(start, match, "<!--", 4);
    if (comment != nullptr) {
        const char *next;
        // Comments do not nest, so the last one opened is enough to tell whether the match still
        // lies inside a comment.
        while ((next = find(comment + 4, match, "<!--", 4)) != nullptr)
            comment = next;
    }

    const char *openEnd = match + openLen;
    // Starting behind the opening text keeps the quote that opens an attribute value from being
    // taken for the one that closes it.
    const char *closing = find(openEnd, end, close, closeLen);
    if (closing == nullptr)
        return 0;

    // Inside a comment that is still open: found, but no span and no value.
    if (comment != nullptr && find(comment + 4, closing + 1, "-->", 3) == nullptr)
        return 1;

    node->pcFoundStart = match;
    node->pcFoundEnd = closing + closeLen;
    ValueType type = value_type(kind);
    if (type == V_NONE)
        return 1;

    const char *value = openEnd;
    if (kind >= QV_SXML_AE_TEXT && kind <= QV_SXML_AE_F64) {
        // A '>' past the closing text's start gives no value.
        const char *gt = find(openEnd, closing, ">", 1);
        if (gt == nullptr)
            return 0;
        value = gt + 1;
    }
    size_t len = static_cast<size_t>(closing - value);
    // At most 255 characters leave room for the zero in data. Text must also fit aucValue with its
    // zero, which allows 127.
    if (len > kMaxData)
        return 0;
    if (type == V_TEXT && len >= QV_SXML_VALUE_LEN)
        return 0;

    char data[kDataLen] = {0};
    if (memcpy_s(data, sizeof data, value, len) != 0)
        QV_LOGE("memcpy_s data error");
    convert(node, type, data);
    return 1;
}

uint32_t qv_iss_smxl_getatrr(ST_SXML_NODE *node, const char *start, const char *end, const char *name,
                             uint32_t kind, void *out)
{
    if (node == nullptr || start == nullptr || end == nullptr || name == nullptr)
        return 0;
    size_t nameLen = strlen(name);
    if (nameLen >= QV_SXML_NAME_LEN) {
        QV_LOGE("qv_iss_sxm_ini_node: pcName strlen error.%d", static_cast<int>(nameLen));
        return 0;
    }
    // name must not point into this node, since it would be wiped before it is copied. start and
    // end may be the node's own found pointers, as they were passed by value.
    memset(node, 0, sizeof *node);
    node->pcSearchStart = start;
    node->pcSearchEnd = end;
    memcpy(node->acName, name, nameLen + 1);
    node->uiKind = kind;

    ValueType type = value_type(kind);
    // Only the kinds without a value may come with a null out.
    if (type != V_NONE && out == nullptr)
        return 0;
    if (qv_iss_sxml_getNode(node) == 0)
        return 0;
    if (type == V_TEXT) {
        size_t len = strnlen(reinterpret_cast<const char *>(node->aucValue), QV_SXML_VALUE_LEN);
        if (memcpy_s(out, QV_SXML_VALUE_LEN, node->aucValue, len) != 0)
            QV_LOGE("memcpy_s string error");
    } else if (type != V_NONE) {
        // A commented-out match also arrives here; aucValue is still zero from the memset, so out
        // receives 0 and the result is 1.
        memcpy(out, node->aucValue, value_size(type));
    }
    return 1;
}

// The comment marks stay in place and the length does not change, so pointers into the text held
// by other nodes keep their meaning.
uint32_t qv_iss_sxml_erase_comment(ST_SXML_NODE *node)
{
    if (node == nullptr || node->pcFoundStart == nullptr || node->pcFoundEnd == nullptr)
        return 0;
    // The readers hand in writable texts; only the search record is const.
    char *end = const_cast<char *>(node->pcFoundEnd);
    const char *from = node->pcFoundStart;
    const char *open;
    while ((open = find(from, end, "<!--", 4)) != nullptr) {
        const char *close = find(open + 4, end, "-->", 3);
        // A comment that is not closed within the span is left as it is and ends the work.
        if (close == nullptr)
            break;
        for (char *p = const_cast<char *>(open) + 4; p < close; ++p)
            *p = ' ';
        from = close + 3;
    }
    return 1;
}
