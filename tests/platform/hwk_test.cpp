// HWK1 model files: writer, parser and text descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hwk_builder.h"
#include "hwk_model.h"
#include "hwk_text.h"

namespace {

using hwk::Status;
using File = std::vector<uint8_t>;

// Reference file for the tests below, which rely on its node numbers: 0 is the source "data", 1
// dense, 2 sparse, 3 mean, 4 cb, and 5 the constant in the second segment. The text in
// DescriptionGivesTheSameFileAsTheBuilder describes the same model, so both have to change
// together. The CRC is off by default so that an edited file gets past the CRC check to the check
// under test.
File Sample(bool crc = false)
{
    hwk::Builder b;
    b.TmpSize(2048).Crc(crc);
    b.Segment(hwk::kNetPlain, 100, 7)
        .Src(hwk::kTypeYuv420, 32, 16, 3, "data")
        .Dst(hwk::kTypeS32, 2, 1, 1, "dense", hwk::Gen::Dense(hwk::kSelCycle, {{1, 2}, {3, 4}}))
        .Dst(hwk::kTypeS32, 3, 2, 2, "sparse",
             hwk::Gen::Sparse(hwk::kSelTag, -5, {{{1, 1, 2, 9}}, {}}))
        .Dst(hwk::kTypeVec, 8, 1, 4, "mean", hwk::Gen::Kernel(hwk::kKernelSrcMean))
        .Dst(hwk::kTypeU8, 4, 4, 1, "cb", hwk::Gen::Callback("kern"));
    b.Segment(hwk::kNetRecurrent, 0, 0).Dst(hwk::kTypeS32, 1, 1, 1, "c", hwk::Gen::Const(7));
    return b.Build();
}

// Keeps the status and drops the parsed model, for tests that care just about acceptance or
// refusal.
Status ParseOf(const File &f)
{
    hwk::Model m;
    return hwk::Parse(f.data(), f.size(), &m);
}

// One destination node of the given generator in an otherwise valid file.
File OneDst(uint32_t type, uint32_t w, uint32_t h, uint32_t c, const hwk::Gen &g, uint32_t flags = 0)
{
    hwk::Builder b;
    // With no CRC and freely chosen flags, the status depends on the node and its generator data.
    // The flags let the same node be tried with and without kFlagWideTypes.
    b.Crc(false).Flags(flags);
    b.Segment().Src(hwk::kTypeU8, 8, 8, 1, "in").Dst(type, w, h, c, "out", g);
    return b.Build();
}

TEST(Hwk, BuilderOutputParsesBack)
{
    File f = Sample(true);
    hwk::Model m;
    ASSERT_EQ(hwk::Parse(f.data(), f.size(), &m), Status::Ok);
    EXPECT_EQ(m.fileSize, f.size());
    EXPECT_EQ(m.tmpSize, 2048u);
    ASSERT_EQ(m.segments.size(), 2u);
    EXPECT_EQ(m.segments[0].srcCount, 1u);
    EXPECT_EQ(m.segments[0].dstCount, 4u);
    EXPECT_EQ(m.segments[0].taskPerImage, 100u);
    EXPECT_EQ(m.segments[0].taskPerRegion, 7u);
    EXPECT_EQ(m.segments[1].netType, hwk::kNetRecurrent);
    // Nodes of all segments share one table. Segment 0 takes one source and four destinations,
    // entries 0 to 4, so segment 1 starts at 5.
    EXPECT_EQ(m.segments[1].firstNode, 5u);
    ASSERT_EQ(m.nodes.size(), 6u);
    EXPECT_STREQ(m.Src(0, 0).name, "data");
    EXPECT_EQ(m.Src(0, 0).type, hwk::kTypeYuv420);
    EXPECT_EQ(m.Src(0, 0).width, 32u);
    EXPECT_EQ(m.Src(0, 0).height, 16u);

    const hwk::Node &dense = m.Dst(0, 0);
    EXPECT_EQ(dense.generator, hwk::kGenDense);
    EXPECT_EQ(dense.frames, 2u);
    EXPECT_EQ(dense.select, hwk::kSelCycle);
    // A 12-byte header, then 2 frames of 2 elements at 4 bytes each, 28 bytes in all. Frames
    // follow one another, so element 1 of frame 1 is the fourth value, at byte 12 + 3 * 4 = 24.
    ASSERT_EQ(dense.dataSize, 12u + 2 * 2 * 4);
    EXPECT_EQ(hwk::GetU32(m.Data(dense) + 12 + 3 * 4), 4u) << "frame 1, element 1";

    const hwk::Node &sparse = m.Dst(0, 1);
    // The second frame has no entries but still counts as a frame.
    EXPECT_EQ(sparse.frames, 2u);
    EXPECT_EQ(sparse.select, hwk::kSelTag);
    EXPECT_EQ(sparse.background, -5);

    // args[0] depends on the generator: here it holds the kernel id, for a constant the value
    // itself. A callback is found by name instead, through the kernel field.
    EXPECT_EQ(m.Dst(0, 2).args[0], static_cast<int32_t>(hwk::kKernelSrcMean));
    EXPECT_STREQ(m.Dst(0, 3).kernel, "kern");
    EXPECT_EQ(m.Dst(1, 0).generator, hwk::kGenConst);
    EXPECT_EQ(m.Dst(1, 0).args[0], 7);
}

TEST(Hwk, CrcCoversEverythingAfterTheHeader)
{
    File f = Sample(true);
    ASSERT_NE(hwk::PeekU32(f, hwk::kHdrCrc), 0u);
    // Flipping one bit of the last byte shows that the CRC reaches to the end of the file.
    f.back() ^= 1;
    EXPECT_EQ(ParseOf(f), Status::BadCrc);
    hwk::PokeU32(f, hwk::kHdrCrc, 0);
    EXPECT_EQ(ParseOf(f), Status::Ok) << "CRC 0 is not checked";
    // Starts from a new file, since the old one still carries the flipped bit and a cleared CRC
    // field.
    f = Sample(true);
    hwk::PokeU32(f, hwk::kHdrReserved, 0x12345678);
    EXPECT_EQ(ParseOf(f), Status::Ok) << "reserved header bytes are outside the CRC and unread";
}

// One edit to an otherwise valid file and the status it must cause. An edit may break several
// rules at once, so want also pins down which check of the parser answers first.
struct Damage {
    const char *what;
    std::function<void(File &)> damage;
    Status want;
};

void Put(File &f, size_t off, uint32_t v)
{
    hwk::PokeU32(f, off, v);
}

// Finds the field through the table offset stored in the file itself, so an edit that also moves
// the segment table has to compute this position first.
size_t SegField(const File &f, uint32_t seg, size_t field)
{
    return hwk::PeekU32(f, hwk::kHdrSegOffset) + seg * hwk::kSegSize + field;
}

// The node number counts through the whole file, not within a segment: node 5 of Sample is the
// destination of segment 1.
size_t NodeField(const File &f, uint32_t node, size_t field)
{
    return hwk::PeekU32(f, hwk::kHdrNodeOffset) + node * hwk::kNodeSize + field;
}

TEST(Hwk, DamagedFilesAreRefused)
{
    // Offsets close to 2^32 test the range checks for wrap-around: 0xFFFFFFF0 plus the table size
    // would come out small in 32-bit arithmetic and look valid. Direction is tested from both
    // ends. Node 5 marked as a source still carries its constant generator, so BadGenerator is
    // reported, while node 0 marked as a destination has no such conflict and gives BadDirection.
    const Damage cases[] = {
        {"truncated below the header", [](File &f) { f.resize(63); }, Status::TooSmall},
        {"empty", [](File &f) { f.clear(); }, Status::TooSmall},
        {"magic", [](File &f) { f[0] = 'X'; }, Status::BadMagic},
        {"version", [](File &f) { Put(f, hwk::kHdrVersion, 2); }, Status::BadVersion},
        {"header size", [](File &f) { Put(f, hwk::kHdrHeaderSize, 60); }, Status::BadHeaderSize},
        {"file size larger", [](File &f) { Put(f, hwk::kHdrFileSize, static_cast<uint32_t>(f.size() + 1)); },
         Status::BadFileSize},
        {"truncated file", [](File &f) { f.resize(f.size() - 4); }, Status::BadFileSize},
        {"trailing bytes", [](File &f) { f.resize(f.size() + 4); }, Status::BadFileSize},
        {"temporary size 0", [](File &f) { Put(f, hwk::kHdrTmpSize, 0); }, Status::BadTmpSize},
        {"no segment", [](File &f) { Put(f, hwk::kHdrSegCount, 0); }, Status::BadSegCount},
        {"nine segments", [](File &f) { Put(f, hwk::kHdrSegCount, 9); }, Status::BadSegCount},
        {"unknown flag", [](File &f) { Put(f, hwk::kHdrFlags, 2); }, Status::BadFlags},
        {"segment table in the header", [](File &f) { Put(f, hwk::kHdrSegOffset, 32); }, Status::SegTableRange},
        {"segment table past the end",
         [](File &f) { Put(f, hwk::kHdrSegOffset, static_cast<uint32_t>(f.size() - 40)); }, Status::SegTableRange},
        {"segment table offset wraps", [](File &f) { Put(f, hwk::kHdrSegOffset, 0xFFFFFFF0u); },
         Status::SegTableRange},
        {"node table in the header", [](File &f) { Put(f, hwk::kHdrNodeOffset, 0); }, Status::NodeTableRange},
        {"node table past the end",
         [](File &f) { Put(f, hwk::kHdrNodeOffset, static_cast<uint32_t>(f.size() - 80)); }, Status::NodeTableRange},
        {"node index far out", [](File &f) { Put(f, SegField(f, 1, hwk::kSegFirstNode), 0x7FFFFFFF); },
         Status::NodeTableRange},
        {"payload past the end", [](File &f) { Put(f, hwk::kHdrPayloadSize, hwk::PeekU32(f, hwk::kHdrPayloadSize) + 1); },
         Status::PayloadRange},
        {"payload in the header", [](File &f) { Put(f, hwk::kHdrPayloadOffset, 16); }, Status::PayloadRange},
        {"node table over the segment table",
         [](File &f) { Put(f, hwk::kHdrNodeOffset, hwk::PeekU32(f, hwk::kHdrSegOffset) + 32); }, Status::TableOverlap},
        {"payload over the node table",
         [](File &f) { Put(f, hwk::kHdrPayloadOffset, hwk::PeekU32(f, hwk::kHdrPayloadOffset) - 4); },
         Status::TableOverlap},
        {"net type 3", [](File &f) { Put(f, SegField(f, 0, hwk::kSegNetType), 3); }, Status::BadNetType},
        {"17 sources", [](File &f) { Put(f, SegField(f, 0, hwk::kSegSrcCount), 17); }, Status::BadSrcCount},
        {"no destination", [](File &f) { Put(f, SegField(f, 1, hwk::kSegDstCount), 0); }, Status::BadDstCount},
        {"17 destinations", [](File &f) { Put(f, SegField(f, 0, hwk::kSegDstCount), 17); }, Status::BadDstCount},
        {"blob type 5", [](File &f) { Put(f, NodeField(f, 0, hwk::kNodeType), 5); }, Status::BadNodeType},
        {"width 0", [](File &f) { Put(f, NodeField(f, 0, hwk::kNodeWidth), 0); }, Status::BadNodeSize},
        {"width 16385", [](File &f) { Put(f, NodeField(f, 0, hwk::kNodeWidth), 16385); }, Status::BadNodeSize},
        {"height 0", [](File &f) { Put(f, NodeField(f, 5, hwk::kNodeHeight), 0); }, Status::BadNodeSize},
        {"channels 0", [](File &f) { Put(f, NodeField(f, 5, hwk::kNodeChannels), 0); }, Status::BadNodeSize},
        {"batch blob beyond 4 GiB",
         [](File &f) {
             // Each side alone is an accepted size, and one YUV420 image of 8192 x 8192 takes
             // about 96 MiB. The limit is crossed by the batch: 43 such images are more than 4
             // GiB.
             Put(f, NodeField(f, 0, hwk::kNodeWidth), 8192);
             Put(f, NodeField(f, 0, hwk::kNodeHeight), 8192);
         },
         Status::BadNodeSize},
        {"name without terminator", [](File &f) { memset(&f[NodeField(f, 0, hwk::kNodeName)], 'a', 32); },
         Status::BadNodeName},
        {"direction 2", [](File &f) { Put(f, NodeField(f, 5, hwk::kNodeDirection), 2); }, Status::BadDirection},
        {"destination marked source", [](File &f) { Put(f, NodeField(f, 5, hwk::kNodeDirection), 0); },
         Status::BadGenerator},
        {"source marked destination", [](File &f) { Put(f, NodeField(f, 0, hwk::kNodeDirection), 1); },
         Status::BadDirection},
        {"source with a generator", [](File &f) { Put(f, NodeField(f, 0, hwk::kNodeGenerator), 1); },
         Status::BadGenerator},
        {"generator 6", [](File &f) { Put(f, NodeField(f, 5, hwk::kNodeGenerator), 6); }, Status::BadGenerator},
        {"generator data past the payload",
         [](File &f) { Put(f, NodeField(f, 1, hwk::kNodeGenSize), hwk::PeekU32(f, hwk::kHdrPayloadSize) + 1); },
         Status::GenDataRange},
        {"generator offset wraps", [](File &f) { Put(f, NodeField(f, 1, hwk::kNodeGenOffset), 0xFFFFFFFCu); },
         Status::GenDataRange},
        {"dense frame count", [](File &f) { Put(f, hwk::PeekU32(f, hwk::kHdrPayloadOffset), 3); }, Status::BadScript},
        {"dense elements", [](File &f) { Put(f, hwk::PeekU32(f, hwk::kHdrPayloadOffset) + 8, 3); }, Status::BadScript},
        {"dense selection 4", [](File &f) { Put(f, hwk::PeekU32(f, hwk::kHdrPayloadOffset) + 4, 4); }, Status::BadScript},
        {"kernel 3", [](File &f) { Put(f, NodeField(f, 3, hwk::kNodeArgs), 3); }, Status::BadKernel},
    };
    for (const Damage &c : cases) {
        File f = Sample();
        // Proves that the untouched file is accepted, so the status after the edit comes from the
        // edit. Each case works on its own copy, and damage does not add up.
        ASSERT_EQ(ParseOf(f), Status::Ok);
        c.damage(f);
        EXPECT_EQ(ParseOf(f), c.want) << c.what << " (" << hwk::StatusName(ParseOf(f)) << ")";
    }
}

// Here the file structure is sound and the generator disagrees with its node: a type it cannot
// fill, a wrong number of values, entries outside the shape, or a bad callback name.
TEST(Hwk, GeneratorDataIsCheckedAgainstItsNode)
{
    // Packs 32-bit words into raw sparse data, so a case can state counts and offsets that
    // contradict each other.
    auto sparseRaw = [](std::vector<uint32_t> words) {
        File d;
        for (uint32_t w : words) {
            uint8_t b[4];
            hwk::SetU32(b, w);
            d.insert(d.end(), b, b + 4);
        }
        return hwk::Gen::Raw(hwk::kGenSparse, d);
    };
    // Holds a finished file, not an edit. Sparse entries are written as channel, row, column,
    // value: on a 4 x 4 node with 2 channels {2, 0, 0, 1} names a third channel and is refused,
    // while {1, 3, 3, 1} is the last element. A callback name of 31 characters passes and one of
    // 32 does not.
    struct Case {
        const char *what;
        File file;
        Status want;
    };
    // Raw sparse offsets count from the start of the generator data. The header takes 12 bytes and
    // each frame header 8, so with one frame the entries can start at 20 and offset 12 points back
    // into the frame headers. With two frames they start at 28, and both frames naming 28 would
    // share an entry. A count of 0x20000000 frames times 8 bytes is 2^32, which becomes 0 in 32
    // bits, so the check must not multiply in that width.
    const Case cases[] = {
        {"const on a YUV node", OneDst(hwk::kTypeYuv420, 8, 8, 3, hwk::Gen::Const(1)), Status::BadGenerator},
        {"zero on a YUV node", OneDst(hwk::kTypeYuv420, 8, 8, 3, hwk::Gen::Zero()), Status::Ok},
        {"const on a u8 node", OneDst(hwk::kTypeU8, 8, 8, 2, hwk::Gen::Const(1)), Status::Ok},
        {"kernel on a u8 node", OneDst(hwk::kTypeU8, 8, 8, 1, hwk::Gen::Kernel(hwk::kKernelCopySrc)),
         Status::BadGenerator},
        {"dense with a short frame", OneDst(hwk::kTypeS32, 2, 2, 1, hwk::Gen::Dense(0, {{1, 2, 3}})),
         Status::BadScript},
        {"dense header cut", OneDst(hwk::kTypeS32, 2, 2, 1, hwk::Gen::Raw(hwk::kGenDense, {1, 0, 0, 0})),
         Status::BadScript},
        {"dense of a vector node counts one channel",
         OneDst(hwk::kTypeVec, 2, 1, 5, hwk::Gen::Dense(0, {{1, 2}})), Status::Ok},
        {"sparse entry outside the node", OneDst(hwk::kTypeS32, 4, 4, 2, hwk::Gen::Sparse(0, 0, {{{2, 0, 0, 1}}})),
         Status::BadScript},
        {"sparse entry on the last element", OneDst(hwk::kTypeS32, 4, 4, 2, hwk::Gen::Sparse(0, 0, {{{1, 3, 3, 1}}})),
         Status::Ok},
        // {K, selection, background}, frame headers {count, offset}, entries
        {"sparse entries inside the frame headers", OneDst(hwk::kTypeS32, 4, 4, 1, sparseRaw({1, 0, 0, 1, 12, 0, 0, 0})),
         Status::BadScript},
        {"sparse entries past the data", OneDst(hwk::kTypeS32, 4, 4, 1, sparseRaw({1, 0, 0, 2, 20, 0, 0, 0})),
         Status::BadScript},
        {"sparse frames sharing entries",
         OneDst(hwk::kTypeS32, 4, 4, 1, sparseRaw({2, 0, 0, 1, 28, 1, 28, 0, 0, 0})), Status::BadScript},
        {"sparse frame count past the data", OneDst(hwk::kTypeS32, 4, 4, 1, sparseRaw({0x20000000, 0, 0})),
         Status::BadScript},
        {"sparse selection 3 (byte)", OneDst(hwk::kTypeS32, 4, 4, 1, sparseRaw({0, 3, 0})), Status::Ok},
        {"sparse selection 4", OneDst(hwk::kTypeS32, 4, 4, 1, sparseRaw({0, 4, 0})), Status::BadScript},
        {"callback without a name", OneDst(hwk::kTypeS32, 4, 4, 1, hwk::Gen::Callback("")), Status::BadKernel},
        {"callback name of 32 characters",
         OneDst(hwk::kTypeS32, 4, 4, 1, hwk::Gen::Callback(std::string(32, 'k'))), Status::BadKernel},
        {"callback name of 31 characters",
         OneDst(hwk::kTypeS32, 4, 4, 1, hwk::Gen::Callback(std::string(31, 'k'))), Status::Ok},
        {"callback name with bytes after its end",
         OneDst(hwk::kTypeS32, 4, 4, 1, hwk::Gen::Raw(hwk::kGenCallback, {'a', 0, 'b', 0})), Status::BadKernel},
        {"blob type 5 with the flag", OneDst(5, 4, 4, 1, hwk::Gen::Zero(), hwk::kFlagWideTypes), Status::Ok},
        {"blob type 5 without the flag", OneDst(5, 4, 4, 1, hwk::Gen::Zero()), Status::BadNodeType},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseOf(c.file), c.want) << c.what << " (" << hwk::StatusName(ParseOf(c.file)) << ")";
}

TEST(Hwk, TaskBufferSize)
{
    hwk::Segment s;
    s.taskPerImage = 1000;
    s.taskPerRegion = 24;
    uint32_t size = 0;
    // 3 images at 1000 and 10 regions at 24 give 3000 + 240 = 3240.
    ASSERT_TRUE(hwk::TaskBufSize(s, 3, 10, &size));
    EXPECT_EQ(size, 3240u);
    s.taskPerImage = 0;
    s.taskPerRegion = 0;
    ASSERT_TRUE(hwk::TaskBufSize(s, 1, 0, &size));
    EXPECT_EQ(size, 64u) << "at least 64";
    // Twice 0x80000000 is 2^32, which does not fit the 32-bit result. The function has to return
    // false instead of a wrapped size of 0.
    s.taskPerImage = 0x80000000u;
    EXPECT_FALSE(hwk::TaskBufSize(s, 2, 0, &size));
}

TEST(HwkText, DescriptionGivesTheSameFileAsTheBuilder)
{
    // The bare "frame" line is needed: it adds the empty second frame of the sparse node, written
    // {} in Sample. Text after '#' is ignored, also behind a value. crc=0 matches the CRC setting
    // of Sample(false).
    const char *text = R"(# detector stand-in
model tmp=2048 crc=0
segment net=0 image=100 region=7
src data type=2 w=32 h=16 c=3
dst dense type=0 w=2 h=1 c=1 gen=dense select=cycle
frame 1 2
frame 3 4
dst sparse type=0 w=3 h=2 c=2 gen=sparse select=tag bg=-5
frame 1,1,2=9
frame
dst mean type=4 w=8 h=1 c=4 gen=kernel kernel=src_mean
dst cb type=1 w=4 h=4 c=1 gen=callback kernel=kern   # registered by the test
segment net=2 image=0 region=0
dst c type=0 w=1 h=1 c=1 gen=const value=7
)";
    hwk::Builder b;
    std::string err;
    ASSERT_TRUE(hwk::ParseText(text, &b, &err)) << err;
    // Comparing whole files byte for byte also covers table order, offsets and padding, which
    // comparing parsed models could miss.
    EXPECT_EQ(b.Build(), Sample(false));
}

TEST(HwkText, ValuesAndRepeats)
{
    hwk::Builder b;
    std::string err;
    // A decimal number ending in f is scaled by 4096: 0.5f becomes 2048 and -1.25f becomes -5120.
    // 0x1f also ends in f but is read as the hexadecimal integer 31. 7*2 stands for two sevens,
    // which makes up the five values that w=5 asks for.
    ASSERT_TRUE(hwk::ParseText("segment\ndst o type=0 w=5 h=1 c=1 gen=dense\nframe 0.5f -1.25f 0x1f 7*2\n", &b, &err))
        << err;
    File f = b.Build();
    hwk::Model m;
    ASSERT_EQ(hwk::Parse(f.data(), f.size(), &m), Status::Ok);
    // Skips the 12-byte header of the dense data to reach the first value.
    const uint8_t *v = m.Data(m.Dst(0, 0)) + 12;
    const int32_t want[] = {2048, -5120, 31, 7, 7};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<int32_t>(hwk::GetU32(v + 4 * i)), want[i]) << i;
}

TEST(HwkText, FaultsNameTheirLine)
{
    struct Case {
        const char *text;
        const char *msg;
    };
    // Lines count from 1. A surplus or missing frame value is reported at the frame line, a
    // missing or foreign key at the dst line, and a text without a segment at its last line. A key
    // can be known in general and still be refused for the chosen generator, as value is with
    // gen=zero.
    const Case cases[] = {
        {"src a type=1 w=1 h=1 c=1\n", "line 1: src outside a segment"},
        {"segment\ndst o type=0 w=2 h=1 c=1 gen=dense\nframe 1\n", "line 3: frame holds 1 values, the node 2"},
        {"segment\ndst o type=0 w=2 h=1 c=1 gen=dense\nframe 1 2 3\n", "line 3: frame holds more than 2 values"},
        {"segment\ndst o type=0 w=2 h=1 c=1 gen=sparse\nframe 0,0,2=1\n", "line 3: entry outside the node: 0,0,2=1"},
        {"segment\ndst o type=0 w=2 h=1 c=1 gen=const\n", "line 2: missing value"},
        {"segment\ndst o type=0 w=2 h=1 c=1 gen=zero value=3\n", "line 2: key value does not belong to gen=zero"},
        {"segment\ndst o type=0 w=2 h=1 c=1 gen=kernel kernel=blur\n", "line 2: unknown built-in kernel: blur"},
        {"segment\ndst o type=0 w=x h=1 c=1\n", "line 2: bad value for w: x"},
        {"segment\ndst o type=0 w=2 h=1 c=1 size=3\n", "line 2: unknown key: size"},
        {"segment\nframe 1\n", "line 2: frame without a dense or sparse dst before it"},
        {"model tmp=1\n", "line 1: no segment"},
        {"segment\nwhat\n", "line 2: unknown keyword: what"},
    };
    for (const Case &c : cases) {
        // A new builder for each text, so nothing added before a fault carries over into the next
        // case.
        hwk::Builder b;
        std::string err;
        EXPECT_FALSE(hwk::ParseText(c.text, &b, &err)) << c.text;
        // Matches the complete message, so a change of wording in the text parser has to be
        // repeated in the table.
        EXPECT_EQ(err, c.msg) << c.text;
    }
}

} // namespace
