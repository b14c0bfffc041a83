/*
 * Drives the XML lookup through its element, attribute and structural kinds and pins the exact
 * spans, values and limits it accepts. A lookup takes a start and end pointer and reports its
 * match as pointers into the same text, so one result can bound the next search. Value kinds also
 * convert the matched characters into a caller's buffer. Comment erasing edits that text in place
 * and is meant to run on a found span before further lookups. Several cases fix surprising
 * results, such as prefix matches and matches without a span, which callers have to allow for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qv_iss_simple_xml.h"

namespace {

// A writable text and lookups on it.
struct Xml {
    // Owns the text that found nodes point into, so it must outlive them and must not be resized
    // while they are used.
    explicit Xml(std::string s) : text(std::move(s)) {}
    const char *begin() const { return text.c_str(); }
    // One past the last character, which is where the terminating zero sits.
    const char *end() const { return text.c_str() + text.size(); }
    uint32_t find(ST_SXML_NODE *node, const char *name, uint32_t kind, void *out = nullptr) const
    {
        return qv_iss_smxl_getatrr(node, begin(), end(), name, kind, out);
    }
    std::string text;
};

// Copies the matched text. A lookup can succeed without a span, and its null start becomes an
// empty string here.
std::string span(const ST_SXML_NODE &n)
{
    if (n.pcFoundStart == nullptr)
        return "";
    return std::string(n.pcFoundStart, n.pcFoundEnd);
}

// One lookup and its outcome. The bytes stay empty when nothing is found, and also for a found but
// empty text.
struct ValueCase {
    const char *text;
    const char *name;
    uint32_t kind;
    uint32_t found;
    std::vector<uint8_t> bytes; // expected bytes of the value
};

// Takes the value's in-memory form, so the comparison is exact for floats too and follows the
// host's byte order.
template <typename T>
std::vector<uint8_t> bytes_of(T v)
{
    std::vector<uint8_t> b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}

std::vector<uint8_t> text_of(const char *s)
{
    return std::vector<uint8_t>(s, s + strlen(s));
}

// The test framework finds this by argument type and uses it to print a failing case readably
// instead of as raw bytes.
void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << '"' << c.text << "\" kind " << c.kind;
}

class SxmlValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SxmlValue, ConvertsAndCopiesOnlyTheValueWidth)
{
    const ValueCase &c = GetParam();
    Xml xml(c.text);
    ST_SXML_NODE node;
    // The filler exposes stray writes: a one-byte kind that stored four bytes would overwrite 0xA5
    // after its value.
    std::vector<uint8_t> out(128, 0xA5);
    // Text kinds start from zeros so that the byte after the value is zero whether or not the copy
    // adds a terminator.
    if (c.kind == QV_SXML_TEXT || c.kind == QV_SXML_AE_TEXT || c.kind == QV_SXML_ATTR_TEXT)
        std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(xml.find(&node, c.name, c.kind, out.data()), c.found);
    // A failed lookup promises nothing about the output here, so only the return value is
    // compared.
    if (!c.found)
        return;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.bytes.size())), c.bytes);
    // The first byte past the value: untouched filler for numbers, zero for texts. Other contents
    // mean the write was too wide.
    uint8_t rest = out[c.bytes.size()];
    EXPECT_TRUE(rest == 0xA5 || rest == 0) << "wrote past the value";
}

// Narrow kinds keep the low bits instead of saturating: 300 becomes 300 - 256 = 44 and 70000
// becomes 4464. Integer kinds stop at the first character that does not fit, so 0.5 reads as 0 and
// 12abc as 12. Float kinds parse the full notation, and 1e300 exceeds a 32-bit float and becomes
// infinity. Rows with found 0 lack a usable closing text, closing quote or value start, or match
// only part of an element name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SxmlValue,
    ::testing::Values(
        ValueCase{"<a>-5</a>", "a", QV_SXML_S8, 1, bytes_of<int8_t>(-5)},
        ValueCase{"<a>300</a>", "a", QV_SXML_U8, 1, bytes_of<uint8_t>(44)},
        ValueCase{"<a>-2</a>", "a", QV_SXML_S16, 1, bytes_of<int16_t>(-2)},
        ValueCase{"<a>70000</a>", "a", QV_SXML_U16, 1, bytes_of<uint16_t>(70000 & 0xFFFF)},
        ValueCase{"<a>12abc</a>", "a", QV_SXML_S32, 1, bytes_of<int32_t>(12)},
        ValueCase{"<a> 0.5 </a>", "a", QV_SXML_S32, 1, bytes_of<int32_t>(0)},
        ValueCase{"<a>-2147483648</a>", "a", QV_SXML_S32, 1, bytes_of<int32_t>(INT32_MIN)},
        ValueCase{"<a>4294967295</a>", "a", QV_SXML_U32, 1, bytes_of<uint32_t>(0xFFFFFFFFu)},
        ValueCase{"<a>x</a>", "a", QV_SXML_U32, 1, bytes_of<uint32_t>(0)},
        ValueCase{"<a> 0.5 </a>", "a", QV_SXML_F32, 1, bytes_of<float>(0.5f)},
        ValueCase{"<a>0.1</a>", "a", QV_SXML_F32, 1, bytes_of<float>(static_cast<float>(0.1))},
        ValueCase{"<a>1e300</a>", "a", QV_SXML_F32, 1, bytes_of<float>(HUGE_VALF)},
        ValueCase{"<a>1e-3</a>", "a", QV_SXML_F64, 1, bytes_of<double>(1e-3)},
        ValueCase{"<a>hello world</a>", "a", QV_SXML_TEXT, 1, text_of("hello world")},
        ValueCase{"<a></a>", "a", QV_SXML_TEXT, 1, {}},
        // value after the first '>' of an element with attributes
        ValueCase{"<a id=\"3\">-7</a>", "a", QV_SXML_AE_S8, 1, bytes_of<int8_t>(-7)},
        ValueCase{"<a id=\"3\">300</a>", "a", QV_SXML_AE_U8, 1, bytes_of<uint8_t>(44)},
        ValueCase{"<a id=\"3\">-9</a>", "a", QV_SXML_AE_S16, 1, bytes_of<int16_t>(-9)},
        ValueCase{"<a id=\"3\">9</a>", "a", QV_SXML_AE_U16, 1, bytes_of<uint16_t>(9)},
        ValueCase{"<a id=\"3\">-70000</a>", "a", QV_SXML_AE_S32, 1, bytes_of<int32_t>(-70000)},
        ValueCase{"<a id=\"3\">70000</a>", "a", QV_SXML_AE_U32, 1, bytes_of<uint32_t>(70000)},
        ValueCase{"<a id=\"3\">2.5</a>", "a", QV_SXML_AE_F32, 1, bytes_of<float>(2.5f)},
        ValueCase{"<a id=\"3\">2.25</a>", "a", QV_SXML_AE_F64, 1, bytes_of<double>(2.25)},
        ValueCase{"<a id=\"3\">text</a>", "a", QV_SXML_AE_TEXT, 1, text_of("text")},
        ValueCase{"<a>plain</a>", "a", QV_SXML_AE_TEXT, 1, text_of("plain")},
        // attributes
        ValueCase{"<r v=\"abc\"/>", "v", QV_SXML_ATTR_TEXT, 1, text_of("abc")},
        ValueCase{"<r v=\"-1\"/>", "v", QV_SXML_ATTR_S8, 1, bytes_of<int8_t>(-1)},
        ValueCase{"<r v=\"300\"/>", "v", QV_SXML_ATTR_U8, 1, bytes_of<uint8_t>(44)},
        ValueCase{"<r v=\"-300\"/>", "v", QV_SXML_ATTR_S16, 1, bytes_of<int16_t>(-300)},
        ValueCase{"<r v=\"65535\"/>", "v", QV_SXML_ATTR_U16, 1, bytes_of<uint16_t>(65535)},
        ValueCase{"<r v=\"-640\"/>", "v", QV_SXML_ATTR_S32, 1, bytes_of<int32_t>(-640)},
        ValueCase{"<r v=\"640\"/>", "v", QV_SXML_ATTR_U32, 1, bytes_of<uint32_t>(640)},
        ValueCase{"<r v=\"0.75\"/>", "v", QV_SXML_ATTR_F32, 1, bytes_of<float>(0.75f)},
        ValueCase{"<r v=\"0.125\"/>", "v", QV_SXML_ATTR_F64, 1, bytes_of<double>(0.125)},
        // the opening text has no '>': a name prefix matches too
        ValueCase{"<r max_width=\"5\" width=\"6\"/>", "width", QV_SXML_ATTR_S32, 1, bytes_of<int32_t>(5)},
        // first match wins
        ValueCase{"<a>1</a><a>2</a>", "a", QV_SXML_S32, 1, bytes_of<int32_t>(1)},
        // a value kind 2 lookup does not take a longer name
        ValueCase{"<DetCycle>4</DetCycle>", "Det", QV_SXML_S32, 0, {}},
        // no '>' before the closing text: the value would start beyond it
        ValueCase{"<name</name>", "name", QV_SXML_AE_TEXT, 0, {}},
        ValueCase{"<name</name>>5", "name", QV_SXML_AE_S32, 0, {}},
        ValueCase{"<a>1", "a", QV_SXML_S32, 0, {}},
        ValueCase{"<r v=\"1/>", "v", QV_SXML_ATTR_S32, 0, {}}),
    [](const ::testing::TestParamInfo<ValueCase> &info) {
        // Test names allow only letters, digits and underscores. The index keeps them unique where
        // several rows share a kind.
        return "kind" + std::to_string(info.param.kind) + "_" + std::to_string(info.index);
    });

// Leading white space and one sign are accepted, and the digits must follow the sign directly, so
// "- 5" gives 0. Results are taken modulo 2 to the 32nd: 4294967296 becomes 0, and -7 comes back
// as 4294967289. Zero therefore also stands for text without a number, and callers cannot tell the
// two apart.
TEST(Sxml, ConversionIsOneSignedDecimalOf32Bits)
{
    struct {
        const char *text;
        uint32_t value;
    } cases[] = {
        {"42", 42u},           {"  \t\n42", 42u}, {"-7", 0u - 7u},        {"+3", 3u},
        {"", 0u},              {"abc", 0u},       {"- 5", 0u},            {"12abc", 12u},
        {"2147483648", 0x80000000u}, {"4294967296", 0u}, {"-2147483648", 0x80000000u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv_iss_sxml_atoi(c.text), c.value) << '"' << c.text << '"';
}

TEST(Sxml, StructuralKindsReportTheSpanOfTheMatch)
{
    Xml xml("<?xml version=\"1.0\"?><cfg><Det a=\"1\">x</Det><DetCycle>2</DetCycle><res w=\"1\"/></cfg>");
    ST_SXML_NODE node;

    ASSERT_EQ(xml.find(&node, "", QV_SXML_DECL), 1u);
    EXPECT_EQ(span(node), "<?xml version=\"1.0\"?>");

    ASSERT_EQ(xml.find(&node, "cfg", QV_SXML_ELEM), 1u);
    EXPECT_EQ(node.pcFoundStart, xml.text.c_str() + xml.text.find("<cfg>"));
    // The end pointer lies just past the closing tag, so a span can be passed on directly as the
    // range of a nested search.
    EXPECT_EQ(node.pcFoundEnd, xml.end());

    // This kind accepts attributes after the name, so it finds the Det element that the plain
    // element kind below rejects.
    ASSERT_EQ(xml.find(&node, "Det", QV_SXML_ELEM_ATTR), 1u);
    EXPECT_EQ(span(node), "<Det a=\"1\">x</Det>");
    EXPECT_EQ(xml.find(&node, "Det", QV_SXML_ELEM), 0u) << "kind 2 needs the '>' right after the name";

    ASSERT_EQ(xml.find(&node, "res", QV_SXML_ELEM_EMPTY), 1u);
    // An empty element ends at its own "/>", not at a closing tag.
    EXPECT_EQ(span(node), "<res w=\"1\"/>");

    // A kind above the highest known one is refused as not found.
    EXPECT_EQ(xml.find(&node, "cfg", QV_SXML_KIND_MAX + 1), 0u);
}

// These kinds compare only the start of the tag name, so asking for Det can return DetCycle. Where
// names share a beginning, document order decides which element a caller gets.
TEST(Sxml, PrefixMatchOfKindsOneAndThree)
{
    Xml xml("<r><DetCycle a=\"1\"/></DetCycle></r>");
    ST_SXML_NODE node;
    ASSERT_EQ(xml.find(&node, "Det", QV_SXML_ELEM_EMPTY), 1u);
    // The span stops at the first "/>", although a closing tag of the same name follows.
    EXPECT_EQ(span(node), "<DetCycle a=\"1\"/>");
    Xml xml2("<r><DetCycle>3</DetCycle><Det>1</Det></r>");
    ASSERT_EQ(xml2.find(&node, "Det", QV_SXML_ELEM_ATTR), 1u);
    // The exact Det element comes later in the text and still loses to the earlier prefix match.
    EXPECT_EQ(node.pcFoundStart, xml2.text.c_str() + xml2.text.find("<DetCycle>"));
}

TEST(Sxml, SearchStaysBetweenStartAndEnd)
{
    Xml xml("<s1><k>1</k></s1><s2><j>2</j></s2><k>9</k>");
    ST_SXML_NODE sec;
    ST_SXML_NODE key;
    int32_t v = -1;
    ASSERT_EQ(xml.find(&sec, "s2", QV_SXML_ELEM), 1u);
    // Elements named k exist before and after s2, but neither lies inside its span, so the section
    // bounds the search.
    EXPECT_EQ(qv_iss_smxl_getatrr(&key, sec.pcFoundStart, sec.pcFoundEnd, "k", QV_SXML_S32, &v), 0u);
    EXPECT_EQ(qv_iss_smxl_getatrr(&key, sec.pcFoundStart, sec.pcFoundEnd, "j", QV_SXML_S32, &v), 1u);
    EXPECT_EQ(v, 2);

    // The closing text must start before the end.
    const char *closing = strstr(xml.begin(), "</k>");
    // With the end exactly at the closing tag nothing is found; one character more is enough. Only
    // the start of the closing text has to lie inside the range, not its whole length.
    EXPECT_EQ(qv_iss_smxl_getatrr(&key, xml.begin(), closing, "k", QV_SXML_S32, &v), 0u);
    EXPECT_EQ(qv_iss_smxl_getatrr(&key, xml.begin(), closing + 1, "k", QV_SXML_S32, &v), 1u);
    // An empty or reversed range finds nothing.
    EXPECT_EQ(qv_iss_smxl_getatrr(&key, xml.end(), xml.begin(), "k", QV_SXML_S32, &v), 0u);
}

TEST(Sxml, SearchEndsAtTheTextsZero)
{
    std::string s("<a>1");
    // Added separately because a literal with an embedded zero would be cut there on construction.
    // The closing tag is inside the pointer range but behind the zero, so the search never reaches
    // it.
    s.push_back('\0');
    s += "</a>";
    ST_SXML_NODE node;
    int32_t v = 0;
    EXPECT_EQ(qv_iss_smxl_getatrr(&node, s.data(), s.data() + s.size(), "a", QV_SXML_S32, &v), 0u);
}

TEST(Sxml, ValueLengthLimits)
{
    ST_SXML_NODE node;
    int32_t v = 0;
    // numbers: up to 255 characters
    Xml n255("<a>" + std::string(253, ' ') + "42</a>");
    // Leading spaces count toward the limit: 253 spaces plus two digits make 255 characters and
    // pass, while one more space makes 256 and is refused.
    EXPECT_EQ(n255.find(&node, "a", QV_SXML_S32, &v), 1u);
    EXPECT_EQ(v, 42);
    Xml n256("<a>" + std::string(254, ' ') + "42</a>");
    EXPECT_EQ(n256.find(&node, "a", QV_SXML_S32, &v), 0u);

    // texts: shorter than 128 characters, and out is never written past 128 bytes
    for (uint32_t kind : {QV_SXML_TEXT, QV_SXML_AE_TEXT, QV_SXML_ATTR_TEXT}) {
        // 127 is the longest text that leaves room for its terminator in 128 bytes. 255 shows that
        // the wider limit for numbers does not apply to texts.
        for (size_t len : {size_t(127), size_t(128), size_t(255)}) {
            std::string value(len, 'x');
            // The attribute kind needs its value between quotes, the other two between tags.
            Xml xml(kind == QV_SXML_ATTR_TEXT ? "<r t=\"" + value + "\"/>" : "<t>" + value + "</t>");
            std::vector<char> out(128, 0);
            uint32_t found = xml.find(&node, "t", kind, out.data());
            SCOPED_TRACE(testing::Message() << "kind " << kind << " length " << len);
            if (len < 128) {
                ASSERT_EQ(found, 1u);
                EXPECT_EQ(std::string(out.data(), 127), value);
                EXPECT_EQ(out[127], '\0');
            } else {
                EXPECT_EQ(found, 0u);
                // A text that is too long is refused whole: no shortened copy is left in the
                // buffer.
                EXPECT_EQ(out, std::vector<char>(128, 0));
            }
        }
    }
}

// Null arguments give 0 without a log message, while an overlong name gives 0 and is logged.
TEST(Sxml, RefusedArguments)
{
    qvtest::LogCapture log;
    Xml xml("<a>1</a>");
    ST_SXML_NODE node;
    int32_t v = 0;
    EXPECT_EQ(qv_iss_smxl_getatrr(nullptr, xml.begin(), xml.end(), "a", QV_SXML_S32, &v), 0u);
    EXPECT_EQ(qv_iss_smxl_getatrr(&node, nullptr, xml.end(), "a", QV_SXML_S32, &v), 0u);
    EXPECT_EQ(qv_iss_smxl_getatrr(&node, xml.begin(), nullptr, "a", QV_SXML_S32, &v), 0u);
    EXPECT_EQ(qv_iss_smxl_getatrr(&node, xml.begin(), xml.end(), nullptr, QV_SXML_S32, &v), 0u);
    // A value kind needs somewhere to store its result; a structural kind reports only the node,
    // so the next line passes null and succeeds.
    EXPECT_EQ(qv_iss_smxl_getatrr(&node, xml.begin(), xml.end(), "a", QV_SXML_S32, nullptr), 0u);
    EXPECT_EQ(qv_iss_smxl_getatrr(&node, xml.begin(), xml.end(), "a", QV_SXML_ELEM, nullptr), 1u);
    EXPECT_EQ(qv_iss_sxml_getNode(nullptr), 0u);
    EXPECT_TRUE(log.all().empty());

    std::string name127(127, 'n');
    Xml longName("<" + name127 + ">1</" + name127 + ">");
    // The name limit is 127 characters; 128 is refused before any search, whatever the text
    // contains.
    EXPECT_EQ(longName.find(&node, name127.c_str(), QV_SXML_S32, &v), 1u);
    std::string name128(128, 'n');
    EXPECT_EQ(longName.find(&node, name128.c_str(), QV_SXML_S32, &v), 0u);
    EXPECT_TRUE(log.has("qv_iss_sxm_ini_node: pcName strlen error.128"));
}

// A return of 1 does not guarantee a usable node. When the first match lies in a comment that has
// not closed before the match ends, the lookup still reports success, but with a null span and a
// zero or empty value.
TEST(Sxml, CommentsBeforeTheMatch)
{
    ST_SXML_NODE node;
    int32_t v = -1;

    Xml closed("<!-- <a>1</a> --><a>5</a>");
    // The first match is the commented one, and the search does not move on to the element holding
    // 5.
    ASSERT_EQ(closed.find(&node, "a", QV_SXML_S32, &v), 1u);
    EXPECT_EQ(v, 0) << "a comment that closes after the closing text counts as open";
    EXPECT_EQ(node.pcFoundStart, nullptr);

    Xml before("<!-- x --><a>5</a>");
    // This comment closes before the match begins, so it has no effect.
    ASSERT_EQ(before.find(&node, "a", QV_SXML_S32, &v), 1u);
    EXPECT_EQ(v, 5);

    // A match inside a comment that is never closed: found, no span, value 0.
    Xml open("<r><!-- <a>5</a><b>2</b></r>");
    // Reset so that the 0 below is known to have been written by this lookup.
    v = -1;
    ASSERT_EQ(open.find(&node, "a", QV_SXML_S32, &v), 1u);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(node.pcFoundStart, nullptr);
    EXPECT_EQ(node.pcFoundEnd, nullptr);
    char text[128] = {0};
    ASSERT_EQ(open.find(&node, "b", QV_SXML_TEXT, text), 1u);
    EXPECT_STREQ(text, "");

    ST_SXML_NODE inner;
    // The root's opening tag stands before the comment, so it keeps its full span; only the
    // elements behind the open marker lose theirs.
    ASSERT_EQ(open.find(&node, "r", QV_SXML_ELEM), 1u);
    EXPECT_EQ(span(node), open.text);
    ASSERT_EQ(qv_iss_smxl_getatrr(&inner, node.pcFoundStart, node.pcFoundEnd, "b", QV_SXML_ELEM, nullptr), 1u);
    EXPECT_EQ(span(inner), "");
    // Feeding the null span into another lookup or into the eraser gives 0, so chained calls fail
    // quietly instead of reading through null.
    EXPECT_EQ(qv_iss_smxl_getatrr(&node, inner.pcFoundStart, inner.pcFoundEnd, "b", QV_SXML_S32, &v), 0u);
    EXPECT_EQ(qv_iss_sxml_erase_comment(&inner), 0u);
}

// Each character between the markers becomes a space and the markers stay. The text keeps its
// length, so pointers obtained earlier remain valid. Comments outside the given span are not
// touched, and the bare "--" inside the second comment does not end it.
TEST(Sxml, EraseCommentBlanksInsidesInPlace)
{
    Xml xml("<!--out--><r><!--<k>1</k>--><k>2</k><!-- a -- b --></r><!--x-->");
    const std::string before = xml.text;
    ST_SXML_NODE root;
    ASSERT_EQ(xml.find(&root, "r", QV_SXML_ELEM), 1u);
    ASSERT_EQ(qv_iss_sxml_erase_comment(&root), 1u);
    EXPECT_EQ(xml.text, "<!--out--><r><!--        --><k>2</k><!--        --></r><!--x-->");
    EXPECT_EQ(xml.text.size(), before.size());

    int32_t v = 0;
    ST_SXML_NODE key;
    // Before blanking, the commented k would be the first match and yield 0; now the search
    // reaches the real one.
    ASSERT_EQ(qv_iss_smxl_getatrr(&key, root.pcFoundStart, root.pcFoundEnd, "k", QV_SXML_S32, &v), 1u);
    EXPECT_EQ(v, 2);

    ST_SXML_NODE none;
    // A zeroed node has no span to work on and is refused like a null pointer.
    memset(&none, 0, sizeof none);
    EXPECT_EQ(qv_iss_sxml_erase_comment(nullptr), 0u);
    EXPECT_EQ(qv_iss_sxml_erase_comment(&none), 0u);
}

// Blanking needs both markers inside the span. The root ends at the first closing r, which leaves
// the second comment's end marker outside, so its contents survive while the first comment is
// blanked.
TEST(Sxml, EraseCommentLeavesCommentsThatLeaveTheSpan)
{
    // The second comment closes only after the root: nothing after its marker changes.
    Xml xml("<r><!--a--><k>1</k><!--b</r>-->");
    ST_SXML_NODE root;
    ASSERT_EQ(xml.find(&root, "r", QV_SXML_ELEM), 1u);
    // The return value is still 1 although one comment was left alone, so success does not mean
    // that every comment was blanked.
    ASSERT_EQ(qv_iss_sxml_erase_comment(&root), 1u);
    EXPECT_EQ(xml.text, "<r><!-- --><k>1</k><!--b</r>-->");

    // An element inside a comment that is never closed stays visible after blanking.
    Xml open("<r><!--<k>3</k></r>");
    ASSERT_EQ(open.find(&root, "r", QV_SXML_ELEM), 1u);
    ASSERT_EQ(qv_iss_sxml_erase_comment(&root), 1u);
    // Nothing changed here, so a later lookup of k would still match behind the open marker and
    // get the null span and zero value.
    EXPECT_EQ(open.text, "<r><!--<k>3</k></r>");
}

} // namespace
