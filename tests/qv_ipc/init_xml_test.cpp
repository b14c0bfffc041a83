/*
 * Exercises the reader of the init configuration at three levels: a text in memory, the range
 * check on the filled record, and a file that goes through both. The text helpers assemble
 * documents from small pieces, so a test can drop or spoil one element and keep the rest valid.
 * Results are judged by return code, record content and logged line together. The reader writes
 * into the text it is given, so each call needs a modifiable buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "log_capture.h"
#include "qv_ipc_init.h"
#include "qv_ipc_init_xml.h"

namespace {

// The tests below expect this code for a null text, path or record.
constexpr uint32_t kNull = 0x08000011u;
// Expected when there is no content to parse: an empty text, a path that can't be opened, or a
// file whose size is refused.
constexpr uint32_t kRead = 0x08000026u;
// Expected when content was obtained but is unusable, either because an element or attribute is
// missing or because a value is out of range.
constexpr uint32_t kInvalid = 0x0800002Cu;

std::string channel(int i, int w, int h, int type, int trad)
{
    return "<channel_" + std::to_string(i) + "_info><resolution width=\"" + std::to_string(w) + "\" height=\"" +
           std::to_string(h) + "\"/><channel_type>" + std::to_string(type) + "</channel_type><is_traditional>" +
           std::to_string(trad) + "</is_traditional></channel_" + std::to_string(i) + "_info>";
}

std::string init_text(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<init_config>\n" + body + "\n</init_config>\n";
}

// Holds three of the four required top-level elements. channel_nums is left out so that each test
// can choose the count, or omit it to provoke the error.
const std::string kHead = "<device_type>2</device_type><device_sub_type>-3</device_sub_type>"
                          "<run_mode>1</run_mode>";

// A record on its own heap block, so that a write past it is caught.
std::unique_ptr<ST_INIT_XML_PARAM> fresh_record()
{
    std::unique_ptr<ST_INIT_XML_PARAM> p(new ST_INIT_XML_PARAM);
    // The nonzero fill makes the later checks for 0 meaningful: a field the reader never touched
    // would hold 0x5A5A5A5A instead.
    memset(p.get(), 0x5A, sizeof *p);
    return p;
}

// Takes the text by non-const reference because comments are blanked in place; a caller can
// inspect the changed text afterwards.
uint32_t read_text(std::string &text, ST_INIT_XML_PARAM *rec)
{
    return qv_iss_init_xml_read(&text[0], rec);
}

TEST(InitXml, ReadsEveryField)
{
    qvtest::LogCapture log(3);
    std::string text = init_text(kHead + "<channel_nums>2</channel_nums><detective_model>7</detective_model>\n" +
                                 channel(0, 1920, 1080, 1, 0) + "\n" + channel(1, 704, 576, 13, 1));
    auto rec = fresh_record();
    ASSERT_EQ(read_text(text, rec.get()), 0u);
    EXPECT_EQ(rec->device_type, 2);
    EXPECT_EQ(rec->device_sub_type, -3);
    EXPECT_EQ(rec->run_mode, 1);
    EXPECT_EQ(rec->channel_nums, 2);
    EXPECT_EQ(rec->detective_model, 7);
    // The two channels differ in each field, so mixing up the channel index or two fields shows as
    // a mismatch.
    const ST_INIT_XML_CHANNEL expect[2] = {{1920, 1080, 1, 0}, {704, 576, 13, 1}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rec->channel_info[i].width, expect[i].width);
        EXPECT_EQ(rec->channel_info[i].height, expect[i].height);
        EXPECT_EQ(rec->channel_info[i].channel_type, expect[i].channel_type);
        EXPECT_EQ(rec->channel_info[i].is_traditional, expect[i].is_traditional);
    }
    // Entries past channel_nums must be cleared as well, although the record came in filled with
    // 0x5A.
    for (int i = 2; i < QV_INIT_XML_MAX_CHANNELS; ++i) {
        EXPECT_EQ(rec->channel_info[i].width, 0);
        EXPECT_EQ(rec->channel_info[i].is_traditional, 0);
    }
    EXPECT_EQ(qv_iss_xml_parameter_validation(rec.get()), 0u);

    // These texts follow the log format down to the inner spacing, so a change to the format has
    // to be made here too.
    for (const char *line : {"------------------------------INIT XML INFO------------------------",
                             "device type :  2", "device_sub_type :  -3", "run_mode :  1", "channel_nums :  2",
                             "Det_model_type :  7", "channel_1_info: width:  704       heigt:   576",
                             "channel_1_info channel_type :  13", "channel_1_info is_traditional :  1",
                             "------------------------------INIT XML INFO END------------------------"})
        EXPECT_TRUE(log.has(line)) << line;
    EXPECT_TRUE(log.has("INFO"));
}

TEST(InitXml, NoChannelsAndNoDetectionModel)
{
    // With a count of 0 no channel element is needed, and the absent detective_model is accepted
    // and reads as 0, unlike the four elements before it in the record.
    std::string text = init_text(kHead + "<channel_nums>0</channel_nums>");
    auto rec = fresh_record();
    ASSERT_EQ(read_text(text, rec.get()), 0u);
    EXPECT_EQ(rec->channel_nums, 0);
    EXPECT_EQ(rec->detective_model, 0);
    // The bitwise OR is 0 only if all four fields are 0, so one comparison covers the whole entry.
    for (const ST_INIT_XML_CHANNEL &c : rec->channel_info)
        EXPECT_EQ(c.width | c.height | c.channel_type | c.is_traditional, 0);
}

TEST(InitXml, CommentsInsideTheRootAreBlankedAndHideTheirElements)
{
    const std::string c1 = "<device_type>9</device_type>";
    const std::string c2 = " <detective_model>5</detective_model> ";
    // Builds the same document around two comment bodies, so the expected text after reading can
    // be made by passing blanks instead.
    auto doc = [&](const std::string &a, const std::string &b) {
        return "<init_config><!--" + a + "--><device_type>1</device_type><device_sub_type>0</device_sub_type>"
               "<run_mode>0</run_mode><!--" + b + "--><channel_nums>0</channel_nums></init_config><!--tail-->";
    };
    std::string text = doc(c1, c2);
    auto rec = fresh_record();
    ASSERT_EQ(read_text(text, rec.get()), 0u);
    EXPECT_EQ(rec->device_type, 1);
    EXPECT_EQ(rec->detective_model, 0);
    // Each body is replaced by as many spaces as it had characters, 28 for the first, so the
    // markers and the offsets of the other elements stay put. The tail comment after the root
    // keeps its text.
    EXPECT_EQ(text, doc(std::string(c1.size(), ' '), std::string(c2.size(), ' ')));

    // A required element that stands only inside a comment is missing.
    std::string hidden = init_text("<device_type>0</device_type><!--<device_sub_type>0</device_sub_type>-->"
                                   "<run_mode>0</run_mode><channel_nums>0</channel_nums>");
    EXPECT_EQ(read_text(hidden, rec.get()), kInvalid);
}

TEST(InitXml, ValuesThatAreNotNumbersReadAsZero)
{
    // Leading blanks are skipped and reading stops at the first character that is not a digit, so
    // " 12abc" gives 12. With no digit at all the value is 0 and the read still succeeds.
    std::string text = init_text("<device_type>1</device_type><device_sub_type> 12abc</device_sub_type>"
                                 "<run_mode>x</run_mode><channel_nums>0</channel_nums>");
    auto rec = fresh_record();
    ASSERT_EQ(read_text(text, rec.get()), 0u);
    EXPECT_EQ(rec->device_sub_type, 12);
    EXPECT_EQ(rec->run_mode, 0);
}

// One unusable document and the item the reader must blame for it. The item also becomes part of
// the generated test name.
struct MissingCase {
    const char *item;    // named by the log line
    std::string body;
};

class InitXmlMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(InitXmlMissing, RefusedWithTheItemsName)
{
    qvtest::LogCapture log;
    const MissingCase &c = GetParam();
    // The parameter is const and shared, while the reader modifies its input, so it works on a
    // copy.
    std::string text = c.body;
    auto rec = fresh_record();
    EXPECT_EQ(read_text(text, rec.get()), kInvalid);
    EXPECT_TRUE(log.has(std::string("parser ") + c.item + " error")) << c.item;
}

const std::string kNums1 = "<channel_nums>1</channel_nums>";
// Closes channel_0_info as well, so a case using it opens that element itself and supplies only
// the resolution part.
const std::string kChannelTail = "<channel_type>1</channel_type><is_traditional>0</is_traditional></channel_0_info>";

// Several bodies lack more than one item, and the expected name shows which is looked for first:
// without device_type and channel_nums the error names device_type. The second case opens the root
// but never closes it. The third never closes its comment, which is reported as clearcomment and
// not as a missing root. The channel_1_info case announces two channels but supplies only channel
// 0.
INSTANTIATE_TEST_SUITE_P(
    Items, InitXmlMissing,
    ::testing::Values(
        MissingCase{"init_config", "<init_configs><device_type>0</device_type></init_configs>"},
        MissingCase{"init_config", "<init_config><device_type>0</device_type>"},
        MissingCase{"clearcomment", "<!-- <init_config>" + kHead + "</init_config>"},
        MissingCase{"device_type", init_text("<device_sub_type>0</device_sub_type><run_mode>0</run_mode>")},
        MissingCase{"device_sub_type", init_text("<device_type>0</device_type><run_mode>0</run_mode>")},
        MissingCase{"run_mode", init_text("<device_type>0</device_type><device_sub_type>0</device_sub_type>")},
        MissingCase{"channel_nums", init_text(kHead)},
        MissingCase{"channel_1_info", init_text(kHead + "<channel_nums>2</channel_nums>" + channel(0, 1, 2, 3, 4))},
        MissingCase{"resolution", init_text(kHead + kNums1 + "<channel_0_info><size width=\"1\" height=\"2\"/>" +
                                            kChannelTail)},
        MissingCase{"width",
                    init_text(kHead + kNums1 + "<channel_0_info><resolution w=\"1\" height=\"2\"/>" + kChannelTail)},
        MissingCase{"height",
                    init_text(kHead + kNums1 + "<channel_0_info><resolution width=\"1\" h=\"2\"/>" + kChannelTail)},
        MissingCase{"channel_type", init_text(kHead + kNums1 +
                                              "<channel_0_info><resolution width=\"1\" height=\"2\"/>"
                                              "<is_traditional>0</is_traditional></channel_0_info>")},
        MissingCase{"is_traditional", init_text(kHead + kNums1 +
                                                "<channel_0_info><resolution width=\"1\" height=\"2\"/>"
                                                "<channel_type>1</channel_type></channel_0_info>")}),
    [](const ::testing::TestParamInfo<MissingCase> &info) {
        // The index keeps names unique, because init_config occurs twice and gives init_config_0
        // and init_config_1. The items consist of letters, digits and underscores, as test names
        // require.
        return std::string(info.param.item) + "_" + std::to_string(info.index);
    });

TEST(InitXml, ChannelCountAboveTheRecordIsRefused)
{
    std::string channels;
    // Nine complete channels are supplied, so a refusal below can only come from the count and not
    // from a missing channel element.
    for (int i = 0; i < 9; ++i)
        channels += channel(i, 100 + i, 200 + i, i, 0);
    // One above the limit, one below zero, and one that doesn't fit a signed 32-bit integer. All
    // are refused before a channel is stored, which the zero widths confirm.
    for (const char *nums : {"9", "-1", "4294967295"}) {
        qvtest::LogCapture log;
        std::string text = init_text(kHead + "<channel_nums>" + nums + "</channel_nums>" + channels);
        auto rec = fresh_record();
        EXPECT_EQ(read_text(text, rec.get()), kInvalid) << nums;
        EXPECT_TRUE(log.has("parser channel_nums error")) << nums;
        for (const ST_INIT_XML_CHANNEL &c : rec->channel_info)
            EXPECT_EQ(c.width, 0) << nums;
    }
    // Eight is the largest count accepted. The ninth element is still in the text and does no
    // harm; the last entry read is channel 7 with width 100 + 7.
    std::string eight = init_text(kHead + "<channel_nums>8</channel_nums>" + channels);
    auto rec = fresh_record();
    ASSERT_EQ(read_text(eight, rec.get()), 0u);
    EXPECT_EQ(rec->channel_info[7].width, 107);
    EXPECT_EQ(rec->channel_info[7].channel_type, 7);
}

TEST(InitXml, KeepsWhatWasReadBeforeAFailure)
{
    // The text stops after two elements, so reading fails at run_mode. The two values already read
    // stay in the record and the rest is 0 instead of the 0x5A fill, which means the record is
    // cleared before the first element is stored.
    std::string text = init_text("<device_type>1</device_type><device_sub_type>4</device_sub_type>");
    auto rec = fresh_record();
    ASSERT_EQ(read_text(text, rec.get()), kInvalid);
    EXPECT_EQ(rec->device_type, 1);
    EXPECT_EQ(rec->device_sub_type, 4);
    EXPECT_EQ(rec->run_mode, 0);
    EXPECT_EQ(rec->detective_model, 0);
}

TEST(InitXml, NullAndEmptyTexts)
{
    qvtest::LogCapture log;
    ST_INIT_XML_PARAM rec;
    std::string text = init_text(kHead);
    EXPECT_EQ(qv_iss_init_xml_read(nullptr, &rec), kNull);
    EXPECT_EQ(qv_iss_init_xml_read(&text[0], nullptr), kNull);
    EXPECT_TRUE(log.has("read xml error stream"));
    char empty[1] = {0};
    // An empty text is not a null pointer, and it gets the read code, not the code for a missing
    // root element.
    EXPECT_EQ(qv_iss_init_xml_read(empty, &rec), kRead);
    EXPECT_TRUE(log.has("xml stream size[0] error"));
}

TEST(InitXml, Validation)
{
    // Accepted ranges are 0 to 2 for device_type and 0 to 4 for run_mode; the rows take the edges
    // and the values just outside them. A null line means that no log text is checked.
    struct {
        int32_t device_type;
        int32_t run_mode;
        uint32_t ret;
        const char *line;
    } cases[] = {
        {0, 0, 0u, nullptr},
        {2, 4, 0u, nullptr},
        {3, 0, kInvalid, "pstinitXmlAlgParam failed, device_type:3"},
        {-1, 0, kInvalid, "pstinitXmlAlgParam failed, device_type:-1"},
        {0, 5, kInvalid, "pstinitXmlAlgParam failed, run_mode:5"},
        {0, -1, kInvalid, "pstinitXmlAlgParam failed, run_mode:-1"},
    };
    for (const auto &c : cases) {
        qvtest::LogCapture log;
        ST_INIT_XML_PARAM rec = {};
        rec.device_type = c.device_type;
        rec.run_mode = c.run_mode;
        // Odd values in two other fields show that the check doesn't look at them: the first two
        // rows still return 0.
        rec.device_sub_type = -100;
        rec.channel_nums = 1000;
        EXPECT_EQ(qv_iss_xml_parameter_validation(&rec), c.ret) << c.device_type << "," << c.run_mode;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << c.line;
        }
    }

    // Out-of-range run mode reads fine but fails the check.
    std::string text = init_text("<device_type>0</device_type><device_sub_type>0</device_sub_type>"
                                 "<run_mode>5</run_mode><channel_nums>0</channel_nums>");
    ST_INIT_XML_PARAM rec;
    ASSERT_EQ(read_text(text, &rec), 0u);
    EXPECT_EQ(qv_iss_xml_parameter_validation(&rec), kInvalid);
}

// Gives each test a directory of its own and removes it afterwards, together with the files made
// through write().
class InitXmlFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "qv_init_xml_XXXXXX";
        // mkdtemp replaces the XXXXXX in its argument, so it needs a writable buffer that ends in
        // a null character.
        dir_.assign(tmpl.begin(), tmpl.end());
        dir_.push_back('\0');
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override
    {
        // The files go first, since rmdir removes only an empty directory.
        for (const std::string &f : files_)
            unlink(f.c_str());
        rmdir(dir_.data());
    }
    std::string write(const char *name, const std::string &content)
    {
        std::string path = std::string(dir_.data()) + "/" + name;
        FILE *fp = fopen(path.c_str(), "wb");
        // A non-fatal check is used because the fatal ASSERT macros can't be used in a function
        // that returns a value. The path is returned in either case, and the read then fails in
        // the test.
        EXPECT_NE(fp, nullptr);
        if (fp != nullptr) {
            fwrite(content.data(), 1, content.size(), fp);
            fclose(fp);
        }
        files_.push_back(path);
        return path;
    }
    std::string dir() const { return dir_.data(); }

private:
    std::vector<char> dir_;
    std::vector<std::string> files_;
};

TEST_F(InitXmlFile, GoodFile)
{
    std::string path = write("init.xml", init_text(kHead + "<channel_nums>1</channel_nums>" +
                                                   "<!-- a comment -->" + channel(0, 640, 360, 2, 1)));
    auto rec = fresh_record();
    ASSERT_EQ(qv_iss_init_xml_parse(path.c_str(), rec.get()), 0u);
    EXPECT_EQ(rec->device_type, 2);
    EXPECT_EQ(rec->run_mode, 1);
    EXPECT_EQ(rec->channel_nums, 1);
    EXPECT_EQ(rec->channel_info[0].width, 640);
    EXPECT_EQ(rec->channel_info[0].height, 360);
    EXPECT_EQ(rec->channel_info[0].channel_type, 2);
    EXPECT_EQ(rec->channel_info[0].is_traditional, 1);
}

TEST_F(InitXmlFile, FilesThatCannotBeRead)
{
    // Each row stops at a different point but ends in the same code: a path that doesn't exist
    // fails on opening, while a directory and a file of 0 bytes both fail on their size.
    struct {
        std::string path;
        const char *line;
    } cases[] = {
        {dir() + "/missing.xml", "open xml config file error"},
        {dir(), "get file size error"},
        {write("empty.xml", ""), "get file size error, FileSize(0)."},
    };
    for (const auto &c : cases) {
        qvtest::LogCapture log;
        ST_INIT_XML_PARAM rec;
        EXPECT_EQ(qv_iss_init_xml_parse(c.path.c_str(), &rec), kRead) << c.path;
        EXPECT_TRUE(log.has(c.line)) << c.path;
    }
}

TEST_F(InitXmlFile, ReadOrCheckFailureGivesInvalid)
{
    std::string badMode = write("mode.xml", init_text("<device_type>0</device_type><device_sub_type>0</device_sub_type>"
                                                      "<run_mode>5</run_mode><channel_nums>0</channel_nums>"));
    std::string missing = write("missing_key.xml", init_text("<device_type>0</device_type>"));
    // The explicit length of 15, one null byte plus 14 characters, is needed because the string
    // would otherwise end at the leading null. The file has a nonzero size, so it gets past the
    // size check and fails in parsing.
    std::string nul = write("nul.xml", std::string("\0<init_config/>", 15));
    ST_INIT_XML_PARAM rec;
    EXPECT_EQ(qv_iss_init_xml_parse(badMode.c_str(), &rec), kInvalid);
    // The refused value is in the record, so the range check runs on the caller's record after it
    // has been filled.
    EXPECT_EQ(rec.run_mode, 5);
    EXPECT_EQ(qv_iss_init_xml_parse(missing.c_str(), &rec), kInvalid);
    EXPECT_EQ(qv_iss_init_xml_parse(nul.c_str(), &rec), kInvalid);

    qvtest::LogCapture log;
    EXPECT_EQ(qv_iss_init_xml_parse(nullptr, &rec), kNull);
    EXPECT_EQ(qv_iss_init_xml_parse(badMode.c_str(), nullptr), kNull);
    EXPECT_TRUE(log.has("read xml error "));
}

} // namespace
