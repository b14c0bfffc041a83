// Small XML lookup: single values pulled out of a text by substring search.
//
// There is no tree: each lookup finds the first element or attribute of a
// name between two positions of the text; its found span bounds the lookups
// of the values nested inside it. The text must be NUL-terminated beyond the
// search end, and writable when its comments are blanked.
#pragma once

#include <cstdint>

#define QV_SXML_NAME_LEN 128
#define QV_SXML_VALUE_LEN 128

// What a lookup finds and how it converts the value.
enum {
    QV_SXML_DECL = 0,       // "<?xml" ... "?>"
    QV_SXML_ELEM_ATTR = 1,  // "<name" ... "</name>", element with attributes
    QV_SXML_ELEM = 2,       // "<name>" ... "</name>", container element
    QV_SXML_ELEM_EMPTY = 3, // "<name" ... "/>"
    // "<name>value</name>"
    QV_SXML_S8 = 4,
    QV_SXML_U8 = 5,
    QV_SXML_S16 = 6,
    QV_SXML_U16 = 7,
    QV_SXML_S32 = 8,
    QV_SXML_U32 = 9,
    QV_SXML_F32 = 10,
    QV_SXML_F64 = 11,
    QV_SXML_TEXT = 12,
    // "<name attributes>value</name>": the value starts after the first '>'
    QV_SXML_AE_TEXT = 13,
    QV_SXML_AE_S8 = 14,
    QV_SXML_AE_U8 = 15,
    QV_SXML_AE_S16 = 16,
    QV_SXML_AE_U16 = 17,
    QV_SXML_AE_S32 = 18,
    QV_SXML_AE_U32 = 19,
    QV_SXML_AE_F32 = 20,
    QV_SXML_AE_F64 = 21,
    // name="value"
    QV_SXML_ATTR_TEXT = 22,
    QV_SXML_ATTR_S8 = 23,
    QV_SXML_ATTR_U8 = 24,
    QV_SXML_ATTR_S16 = 25,
    QV_SXML_ATTR_U16 = 26,
    QV_SXML_ATTR_S32 = 27,
    QV_SXML_ATTR_U32 = 28,
    QV_SXML_ATTR_F32 = 29,
    QV_SXML_ATTR_F64 = 30,
    QV_SXML_KIND_MAX = 30   // larger kinds find nothing
};

// One lookup; cleared by every lookup.
typedef struct {
    const char *pcSearchStart;  // first character the search may look at
    const char *pcSearchEnd;    // the match and its closing text start before this
    char acName[QV_SXML_NAME_LEN];
    const char *pcFoundStart;   // opening text of the match
    const char *pcFoundEnd;     // one past the end of its closing text
    uint32_t uiKind;
    uint8_t aucValue[QV_SXML_VALUE_LEN]; // converted number at its start, or text
} ST_SXML_NODE;

// One lookup of name between start and end; the value (value kinds) goes to
// out: 1, 2, 4 or 8 bytes, or the text without its terminating zero into a
// cleared buffer of 128 bytes. Returns 1 when found, else 0.
uint32_t qv_iss_smxl_getatrr(ST_SXML_NODE *node, const char *start, const char *end, const char *name,
                             uint32_t kind, void *out);

// The search of a filled node: 1 found, 0 not found.
uint32_t qv_iss_sxml_getNode(ST_SXML_NODE *node);

// Overwrites with spaces the insides of the comments within the node's found
// span. Returns 1, or 0 for a null node or one without a found span.
uint32_t qv_iss_sxml_erase_comment(ST_SXML_NODE *node);

// Decimal conversion: leading white space, an optional sign, digits up to the
// first other character; the result keeps the low 32 bits.
uint32_t qv_iss_sxml_atoi(const char *text);
