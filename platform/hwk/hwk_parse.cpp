// HWK1 parser: every offset, size and count of the file is checked before use.
#include <cstring>

#include "hwk_model.h"

namespace hwk {

namespace {

// Turns the bytes of a model file into a Model, or into the status of the first check that fails.
// Parse goes from the header to the segment table, whose records tell how many nodes there are,
// then to the bounds of node table and payload, and then node by node through ParseNode and
// CheckGenerator. Later steps rely on earlier ones: a table's range is checked before its records
// are read, and a node's data range before its generator data. Offsets are widened to 64 bits, so
// a 32-bit offset plus a size cannot wrap.
struct Range {
    uint64_t begin;
    uint64_t end; // exclusive
};

bool Inside(const Range &r, uint64_t size)
{
    return r.begin >= kHeaderSize && r.begin <= r.end && r.end <= size;
}

// Ranges that merely touch do not overlap: 64..96 and 96..176 share no byte. Empty ranges need
// their own test, because an empty one at 70 would satisfy both comparisons against 64..96.
bool Overlap(const Range &a, const Range &b)
{
    if (a.begin == a.end || b.begin == b.end)
        return false;
    return a.begin < b.end && b.begin < a.end;
}

uint64_t Align16(uint64_t v)
{
    return (v + 15) / 16 * 16;
}

// Bytes of the largest engine blob of this node (a full batch).
uint64_t WorstBlobBytes(uint32_t type, uint32_t w, uint32_t h, uint32_t c)
{
    // ParseNode calls this after limiting the dimensions, so even the largest product, 65536 × 2 ×
    // 32 × 16384 × 65535, stays below 2^52.
    const uint64_t n = kMaxBatch;
    switch (type) {
    case kTypeU8:
        return Align16(w) * n * h * c;
    case kTypeYuv420:
        return Align16(w) * 3 * n * h * c / 2;
    case kTypeYuv422:
        return Align16(w) * 2 * n * h * c;
    case kTypeS32:
    case kTypeVec:
        return Align16(uint64_t{w} * 4) * n * h * c;
    default:
        return Align16(uint64_t{w} * 4) * 2 * n * h * c;
    }
}

bool IsElementType(uint32_t type)
{
    return type == kTypeS32 || type == kTypeU8 || type == kTypeVec;
}

bool IsS32Type(uint32_t type)
{
    return type == kTypeS32 || type == kTypeVec;
}

Status CheckDense(Node &n, const uint8_t *d)
{
    if (n.dataSize < kDenseHeader)
        return Status::BadScript;
    n.frames = GetU32(d);
    n.select = GetU32(d + 4);
    uint32_t elements = GetU32(d + 8);
    if (n.select > kSelByte || elements != ElementsPerImage(n))
        return Status::BadScript;
    // The size must match exactly: 2 elements and 2 frames need 12 + 2 × 2 × 4 = 28 bytes. The
    // blob limit in ParseNode keeps elements below 2^27, so the product fits in 64 bits for any
    // frame count. Zero frames pass with the bare header.
    uint64_t need = kDenseHeader + uint64_t{n.frames} * elements * 4;
    if (need != n.dataSize)
        return Status::BadScript;
    return Status::Ok;
}

// Checks the header, then the frame table, then the entries, so that no read goes past dataSize.
Status CheckSparse(Node &n, const uint8_t *d)
{
    if (n.dataSize < kSparseHeader)
        return Status::BadScript;
    n.frames = GetU32(d);
    n.select = GetU32(d + 4);
    n.background = static_cast<int32_t>(GetU32(d + 8));
    if (n.select > kSelByte)
        return Status::BadScript;
    const uint64_t headers = kSparseHeader + uint64_t{n.frames} * kSparseFrameHdr;
    if (headers > n.dataSize)
        return Status::BadScript;
    const uint32_t chn = BlobChannels(n.type, n.channels);
    // Frames' entries follow one another without overlap, so each entry is checked once.
    uint64_t next = headers;
    for (uint32_t k = 0; k < n.frames; ++k) {
        const uint8_t *fh = d + kSparseHeader + uint64_t{k} * kSparseFrameHdr;
        uint64_t count = GetU32(fh);
        uint64_t off = GetU32(fh + 4);
        // Offsets count from d, the start of the generator data. With one frame the headers take
        // 12 + 8 = 20 bytes, so 2 entries may start at 20 and end at 44. Gaps are accepted, and a
        // frame without entries still needs an offset in range.
        if (off < next || off + count * kSparseEntry > n.dataSize)
            return Status::BadScript;
        next = off + count * kSparseEntry;
        for (uint64_t e = 0; e < count; ++e) {
            const uint8_t *en = d + off + e * kSparseEntry;
            if (GetU16(en) >= chn || GetU16(en + 2) >= n.height || GetU16(en + 4) >= n.width)
                return Status::BadScript;
        }
    }
    return Status::Ok;
}

// The name runs to the first zero byte or to the end of the data, so the terminator may be left
// out of the file. After it, nothing but zero padding is accepted.
Status CheckCallback(Node &n, const uint8_t *d)
{
    size_t len = 0;
    while (len < n.dataSize && d[len] != 0)
        ++len;
    if (len == 0 || len > kMaxKernelName)
        return Status::BadKernel;
    for (size_t i = len; i < n.dataSize; ++i) {
        if (d[i] != 0)
            return Status::BadKernel;
    }
    memcpy(n.kernel, d, len);
    n.kernel[len] = '\0';
    return Status::Ok;
}

// Decides which generators fit the node's direction and blob type, and fills the script or kernel
// fields on the way. Zero and callback take any type that ParseNode lets through, YUV included.
// The caller must have checked that d holds dataSize bytes.
Status CheckGenerator(Node &n, const uint8_t *d)
{
    if (n.direction == kDirSource)
        return n.generator == kGenZero && n.dataSize == 0 ? Status::Ok : Status::BadGenerator;
    switch (n.generator) {
    case kGenZero:
        return Status::Ok;
    case kGenConst:
        return IsElementType(n.type) ? Status::Ok : Status::BadGenerator;
    case kGenDense:
        return IsElementType(n.type) ? CheckDense(n, d) : Status::BadGenerator;
    case kGenSparse:
        return IsElementType(n.type) ? CheckSparse(n, d) : Status::BadGenerator;
    case kGenKernel:
        if (!IsS32Type(n.type))
            return Status::BadGenerator;
        return n.args[0] == static_cast<int32_t>(kKernelCopySrc) ||
                       n.args[0] == static_cast<int32_t>(kKernelSrcMean)
                   ? Status::Ok
                   : Status::BadKernel;
    case kGenCallback:
        return CheckCallback(n, d);
    default:
        return Status::BadGenerator;
    }
}

Status ParseNode(const uint8_t *r, uint32_t flags, const Range &payload, const uint8_t *file,
                 Node &n)
{
    n.type = GetU32(r + kNodeType);
    n.width = GetU32(r + kNodeWidth);
    n.height = GetU32(r + kNodeHeight);
    n.channels = GetU32(r + kNodeChannels);
    memcpy(n.name, r + kNodeName, kNameLen);
    n.direction = GetU32(r + kNodeDirection);
    n.generator = GetU32(r + kNodeGenerator);
    n.dataOffset = GetU32(r + kNodeGenOffset);
    n.dataSize = GetU32(r + kNodeGenSize);
    for (int i = 0; i < 4; ++i)
        n.args[i] = static_cast<int32_t>(GetU32(r + kNodeArgs + 4 * i));

    if (n.type > kTypeVec && (flags & kFlagWideTypes) == 0)
        return Status::BadNodeType;
    // The order matters: the chain stops at the first bad dimension, so WorstBlobBytes sees
    // bounded numbers. Its own limit keeps a full-batch blob size within 32 bits.
    if (n.width == 0 || n.width > kMaxDim || n.height == 0 || n.height > kMaxDim ||
        n.channels == 0 || n.channels > kMaxChannels ||
        WorstBlobBytes(n.type, n.width, n.height, n.channels) > 0xFFFFFFFFull)
        return Status::BadNodeSize;
    if (memchr(n.name, 0, kNameLen) == nullptr)
        return Status::BadNodeName;
    if (n.direction != kDirSource && n.direction != kDirDest)
        return Status::BadDirection;
    // dataOffset counts from the start of the payload, not of the file. This must come before
    // CheckGenerator, which reads through the pointer formed below.
    if (uint64_t{n.dataOffset} + n.dataSize > payload.end - payload.begin)
        return Status::GenDataRange;
    return CheckGenerator(n, file + payload.begin + n.dataOffset);
}

} // namespace

const char *StatusName(Status s)
{
    switch (s) {
    case Status::Ok: return "ok";
    case Status::TooSmall: return "file shorter than its header";
    case Status::BadMagic: return "bad magic";
    case Status::BadVersion: return "bad version";
    case Status::BadHeaderSize: return "bad header size";
    case Status::BadFileSize: return "file size differs from the header";
    case Status::BadTmpSize: return "temporary-buffer size 0";
    case Status::BadSegCount: return "segment count out of range";
    case Status::BadFlags: return "unknown flags";
    case Status::BadCrc: return "CRC mismatch";
    case Status::SegTableRange: return "segment table out of range";
    case Status::NodeTableRange: return "node table out of range";
    case Status::PayloadRange: return "payload out of range";
    case Status::TableOverlap: return "tables overlap";
    case Status::BadNetType: return "bad net type";
    case Status::BadSrcCount: return "source count out of range";
    case Status::BadDstCount: return "destination count out of range";
    case Status::BadNodeType: return "bad node blob type";
    case Status::BadNodeSize: return "node size out of range";
    case Status::BadNodeName: return "node name not terminated";
    case Status::BadDirection: return "node direction does not fit its segment";
    case Status::BadGenerator: return "bad generator";
    case Status::GenDataRange: return "generator data out of the payload";
    case Status::BadScript: return "bad script data";
    case Status::BadKernel: return "bad kernel";
    }
    return "unknown";
}

// The YUV and vector types fix the count themselves, so a YUV420 node has 3 channels here whatever
// its record says.
uint32_t BlobChannels(uint32_t type, uint32_t nodeChannels)
{
    switch (type) {
    case kTypeYuv420:
    case kTypeYuv422:
        return 3;
    case kTypeVec:
        return 1;
    default:
        return nodeChannels;
    }
}

uint64_t ElementsPerImage(const Node &n)
{
    return uint64_t{BlobChannels(n.type, n.channels)} * n.height * n.width;
}

// With 1024 bytes per image, 16 per region, a batch of 4 and 3 regions the result is 4096 + 48 =
// 4144. On failure *size is left as it was.
bool TaskBufSize(const Segment &s, uint32_t batch, uint32_t regions, uint32_t *size)
{
    uint64_t v = uint64_t{s.taskPerImage} * batch + uint64_t{s.taskPerRegion} * regions;
    if (v < kMinTaskBuf)
        v = kMinTaskBuf;
    if (v > 0xFFFFFFFFull)
        return false;
    *size = static_cast<uint32_t>(v);
    return true;
}

Status Parse(const uint8_t *data, size_t size, Model *model)
{
    *model = Model{};
    Model m;
    if (data == nullptr || size < kHeaderSize)
        return Status::TooSmall;
    if (GetU32(data + kHdrMagic) != kMagic)
        return Status::BadMagic;
    if (GetU32(data + kHdrVersion) != kVersion)
        return Status::BadVersion;
    if (GetU32(data + kHdrHeaderSize) != kHeaderSize)
        return Status::BadHeaderSize;
    if (size > 0xFFFFFFFFu || GetU32(data + kHdrFileSize) != size)
        return Status::BadFileSize;
    // A stored 0 turns the check off. The sum starts at byte 64, so it says nothing about the
    // header's own fields.
    uint32_t crc = GetU32(data + kHdrCrc);
    if (crc != 0 && Crc32(data + kHeaderSize, size - kHeaderSize) != crc)
        return Status::BadCrc;
    m.fileSize = static_cast<uint32_t>(size);
    m.tmpSize = GetU32(data + kHdrTmpSize);
    if (m.tmpSize == 0)
        return Status::BadTmpSize;
    uint32_t segCount = GetU32(data + kHdrSegCount);
    if (segCount == 0 || segCount > kMaxSegs)
        return Status::BadSegCount;
    m.flags = GetU32(data + kHdrFlags);
    if ((m.flags & ~kKnownFlags) != 0)
        return Status::BadFlags;

    uint64_t segOff = GetU32(data + kHdrSegOffset);
    Range segs{segOff, segOff + uint64_t{segCount} * kSegSize};
    if (!Inside(segs, size))
        return Status::SegTableRange;
    // The node count is the highest end index among the segments: one at node 0 with 1 + 2 nodes
    // and one at node 3 with 1 + 1 give 5. Segments may share records or leave gaps, and records
    // in gaps are parsed too.
    uint64_t nodeCount = 0;
    m.segments.resize(segCount);
    for (uint32_t i = 0; i < segCount; ++i) {
        const uint8_t *r = data + segs.begin + uint64_t{i} * kSegSize;
        Segment &s = m.segments[i];
        s.netType = GetU32(r + kSegNetType);
        s.srcCount = GetU32(r + kSegSrcCount);
        s.dstCount = GetU32(r + kSegDstCount);
        s.taskPerImage = GetU32(r + kSegTaskPerImage);
        s.taskPerRegion = GetU32(r + kSegTaskPerRegion);
        s.firstNode = GetU32(r + kSegFirstNode);
        if (s.netType > kNetRecurrent)
            return Status::BadNetType;
        if (s.srcCount > kMaxNodes)
            return Status::BadSrcCount;
        if (s.dstCount == 0 || s.dstCount > kMaxNodes)
            return Status::BadDstCount;
        uint64_t end = uint64_t{s.firstNode} + s.srcCount + s.dstCount;
        if (end > nodeCount)
            nodeCount = end;
    }
    uint64_t nodeOff = GetU32(data + kHdrNodeOffset);
    Range nodes{nodeOff, nodeOff + nodeCount * kNodeSize};
    // Must come before m.nodes is resized: firstNode alone can push nodeCount past 4 billion, and
    // this test cuts it to what the file can hold.
    if (!Inside(nodes, size))
        return Status::NodeTableRange;
    uint64_t payOff = GetU32(data + kHdrPayloadOffset);
    Range payload{payOff, payOff + GetU32(data + kHdrPayloadSize)};
    if (!Inside(payload, size))
        return Status::PayloadRange;
    if (Overlap(segs, nodes) || Overlap(segs, payload) || Overlap(nodes, payload))
        return Status::TableOverlap;

    m.nodes.resize(static_cast<size_t>(nodeCount));
    for (uint64_t i = 0; i < nodeCount; ++i) {
        Status st = ParseNode(data + nodes.begin + i * kNodeSize, m.flags, payload, data, m.nodes[i]);
        if (st != Status::Ok)
            return st;
    }
    // CheckGenerator judged a node by its own direction field. This ties the field to the node's
    // place, sources first, so a record shared by two segments needs the same role in both.
    for (const Segment &s : m.segments) {
        for (uint32_t i = 0; i < s.srcCount + s.dstCount; ++i) {
            uint32_t want = i < s.srcCount ? kDirSource : kDirDest;
            if (m.nodes[s.firstNode + i].direction != want)
                return Status::BadDirection;
        }
    }
    // Copied so that the model does not depend on the caller's buffer; the nodes' dataOffset
    // values index this copy directly.
    m.payload.assign(data + payload.begin, data + payload.end);
    *model = std::move(m);
    return Status::Ok;
}

} // namespace hwk
