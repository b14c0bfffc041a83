// HWK1 writer.
#include "hwk_builder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hwk {

namespace {

// Builds a model file in memory from described segments and nodes, and can write it to disk.
// Callers add segments to a Builder, chain Src and Dst on each, and give destinations a Gen that
// says how their output arises. Build then turns each Gen into payload bytes, computes the table
// offsets and fills the header, segment and node records, adding the checksum last. The Peek, Poke
// and FixCrc helpers alter a finished file in place.
void AppendU32(std::vector<uint8_t> &v, uint32_t x)
{
    uint8_t b[4];
    SetU32(b, x);
    v.insert(v.end(), b, b + 4);
}

void AppendU16(std::vector<uint8_t> &v, uint16_t x)
{
    uint8_t b[2];
    SetU16(b, x);
    v.insert(v.end(), b, b + 2);
}

// YUV nodes count as 3 channels and vectors as 1, whatever their channels field holds; other types
// use the field.
uint32_t ShapeChannels(const NodeDesc &n)
{
    switch (n.type) {
    case kTypeYuv420:
    case kTypeYuv422:
        return 3;
    case kTypeVec:
        return 1;
    default:
        return n.channels;
    }
}

// Returns the payload bytes of a node's generator. Kinds without a case here, such as the constant
// one, return nothing, as their settings travel in the node record's args.
std::vector<uint8_t> GenData(const NodeDesc &n)
{
    const Gen &g = n.gen;
    std::vector<uint8_t> d;
    // Raw bytes replace the encoding for whatever kind is set, so they need not match it.
    if (g.rawData)
        return g.raw;
    switch (g.kind) {
    case kGenDense:
        AppendU32(d, static_cast<uint32_t>(g.dense.size()));
        AppendU32(d, g.select);
        // The values per frame come from the node's shape, not from the vectors, and each frame is
        // written at its own length. Callers must supply frames of exactly C × H × W values.
        AppendU32(d, ShapeChannels(n) * n.height * n.width);
        for (const auto &frame : g.dense) {
            for (int32_t v : frame)
                AppendU32(d, static_cast<uint32_t>(v));
        }
        break;
    case kGenSparse: {
        const uint32_t k = static_cast<uint32_t>(g.sparse.size());
        AppendU32(d, k);
        AppendU32(d, g.select);
        AppendU32(d, static_cast<uint32_t>(g.background));
        // Offsets count from the start of this generator's data, past the header and the frame
        // directory. The constants must match the bytes written here: 12 for the header, 8 per
        // frame and 12 per entry. Two frames with 2 and 1 entries thus start at 28 and 52.
        uint32_t off = kSparseHeader + k * kSparseFrameHdr;
        for (const auto &frame : g.sparse) {
            AppendU32(d, static_cast<uint32_t>(frame.size()));
            AppendU32(d, off);
            off += static_cast<uint32_t>(frame.size()) * kSparseEntry;
        }
        for (const auto &frame : g.sparse) {
            for (const SparseEntry &e : frame) {
                AppendU16(d, e.c);
                AppendU16(d, e.y);
                AppendU16(d, e.x);
                // Pads the three 16-bit coordinates to 8 bytes, so the value falls on a 4-byte
                // boundary.
                AppendU16(d, 0);
                AppendU32(d, static_cast<uint32_t>(e.value));
            }
        }
        break;
    }
    case kGenCallback:
        // The name is stored without a terminator; its length is the data size in the node record.
        d.assign(g.kernel.begin(), g.kernel.end());
        break;
    default:
        break;
    }
    return d;
}

} // namespace

Gen Gen::Const(int32_t v)
{
    Gen g;
    g.kind = kGenConst;
    g.args[0] = v;
    return g;
}

Gen Gen::Dense(uint32_t select, std::vector<std::vector<int32_t>> frames)
{
    Gen g;
    g.kind = kGenDense;
    g.select = select;
    g.dense = std::move(frames);
    return g;
}

Gen Gen::Sparse(uint32_t select, int32_t background, std::vector<std::vector<SparseEntry>> frames)
{
    Gen g;
    g.kind = kGenSparse;
    g.select = select;
    g.background = background;
    g.sparse = std::move(frames);
    return g;
}

Gen Gen::Kernel(uint32_t kernel)
{
    Gen g;
    g.kind = kGenKernel;
    g.args[0] = static_cast<int32_t>(kernel);
    return g;
}

Gen Gen::Callback(const std::string &name)
{
    Gen g;
    g.kind = kGenCallback;
    g.kernel = name;
    return g;
}

Gen Gen::Raw(uint32_t kind, std::vector<uint8_t> data)
{
    Gen g;
    g.kind = kind;
    g.rawData = true;
    g.raw = std::move(data);
    return g;
}

SegDesc &SegDesc::Src(uint32_t type, uint32_t w, uint32_t h, uint32_t c, const std::string &name)
{
    src.push_back(NodeDesc{type, w, h, c, name, kDirSource, Gen::Zero()});
    return *this;
}

SegDesc &SegDesc::Dst(uint32_t type, uint32_t w, uint32_t h, uint32_t c, const std::string &name,
                      const Gen &gen)
{
    dst.push_back(NodeDesc{type, w, h, c, name, kDirDest, gen});
    return *this;
}

SegDesc &Builder::Segment(uint32_t netType, uint32_t taskPerImage, uint32_t taskPerRegion)
{
    // A deque does not move its elements when one is added at the end, which keeps references
    // returned earlier valid. A vector would break that.
    segs_.emplace_back();
    SegDesc &s = segs_.back();
    s.netType = netType;
    s.taskPerImage = taskPerImage;
    s.taskPerRegion = taskPerRegion;
    return s;
}

std::vector<uint8_t> Builder::Build() const
{
    // This order, sources before destinations within each segment, is the node table's order, and
    // the first-node indexes below rely on it.
    std::vector<const NodeDesc *> nodes;
    for (const SegDesc &s : segs_) {
        for (const NodeDesc &n : s.src)
            nodes.push_back(&n);
        for (const NodeDesc &n : s.dst)
            nodes.push_back(&n);
    }
    std::vector<uint8_t> payload;
    std::vector<uint32_t> dataOff;
    std::vector<uint32_t> dataSize;
    for (const NodeDesc *n : nodes) {
        std::vector<uint8_t> d = GenData(*n);
        dataOff.push_back(static_cast<uint32_t>(payload.size()));
        // The size is recorded before padding and the offset counts from the payload start: 5
        // bytes of data keep size 5, and the next generator starts at 8.
        dataSize.push_back(static_cast<uint32_t>(d.size()));
        payload.insert(payload.end(), d.begin(), d.end());
        payload.resize((payload.size() + 3) / 4 * 4, 0);
    }
    const uint32_t segOff = kHeaderSize;
    const uint32_t nodeOff = segOff + static_cast<uint32_t>(segs_.size()) * kSegSize;
    const uint32_t payOff = nodeOff + static_cast<uint32_t>(nodes.size()) * kNodeSize;
    const uint32_t total = payOff + static_cast<uint32_t>(payload.size());

    // The zero fill matters: it terminates the names, and it leaves the checksum field 0 when the
    // checksum is off.
    std::vector<uint8_t> f(total, 0);
    uint8_t *h = f.data();
    SetU32(h + kHdrMagic, kMagic);
    SetU32(h + kHdrVersion, kVersion);
    SetU32(h + kHdrHeaderSize, kHeaderSize);
    SetU32(h + kHdrFileSize, total);
    SetU32(h + kHdrTmpSize, tmpSize_);
    SetU32(h + kHdrSegCount, static_cast<uint32_t>(segs_.size()));
    SetU32(h + kHdrSegOffset, segOff);
    SetU32(h + kHdrNodeOffset, nodeOff);
    SetU32(h + kHdrPayloadOffset, payOff);
    SetU32(h + kHdrPayloadSize, static_cast<uint32_t>(payload.size()));
    SetU32(h + kHdrFlags, flags_);

    uint32_t first = 0;
    for (size_t i = 0; i < segs_.size(); ++i) {
        const SegDesc &s = segs_[i];
        uint8_t *r = h + segOff + i * kSegSize;
        SetU32(r + kSegNetType, s.netType);
        SetU32(r + kSegSrcCount, static_cast<uint32_t>(s.src.size()));
        SetU32(r + kSegDstCount, static_cast<uint32_t>(s.dst.size()));
        SetU32(r + kSegTaskPerImage, s.taskPerImage);
        SetU32(r + kSegTaskPerRegion, s.taskPerRegion);
        SetU32(r + kSegFirstNode, first);
        // Keeps a running index across segments: if the first has 1 source and 2 destinations, the
        // second starts at node 3.
        first += static_cast<uint32_t>(s.src.size() + s.dst.size());
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeDesc &n = *nodes[i];
        uint8_t *r = h + nodeOff + i * kNodeSize;
        SetU32(r + kNodeType, n.type);
        SetU32(r + kNodeWidth, n.width);
        SetU32(r + kNodeHeight, n.height);
        SetU32(r + kNodeChannels, n.channels);
        // Copies at most kNameLen - 1 bytes, so a longer name is cut and still ends in a zero
        // byte.
        memcpy(r + kNodeName, n.name.data(), n.name.size() < kNameLen ? n.name.size() : kNameLen - 1);
        SetU32(r + kNodeDirection, n.direction);
        SetU32(r + kNodeGenerator, n.gen.kind);
        SetU32(r + kNodeGenOffset, dataOff[i]);
        SetU32(r + kNodeGenSize, dataSize[i]);
        for (int a = 0; a < 4; ++a)
            SetU32(r + kNodeArgs + 4 * a, static_cast<uint32_t>(n.gen.args[a]));
    }
    if (!payload.empty())
        memcpy(h + payOff, payload.data(), payload.size());
    // Must come after all the tables and the payload are in place, since it covers everything
    // behind the header. Header fields are not covered.
    if (crc_)
        SetU32(h + kHdrCrc, Crc32(h + kHeaderSize, total - kHeaderSize));
    return f;
}

bool Builder::Write(const std::string &path, std::string *err) const
{
    std::vector<uint8_t> f = Build();
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        if (err)
            *err = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    bool ok = fwrite(f.data(), 1, f.size(), fp) == f.size();
    // fclose stands first so that the file is closed even after a short write, and because
    // buffered data may fail only when it is flushed there.
    ok = fclose(fp) == 0 && ok;
    if (!ok && err)
        *err = "cannot write " + path;
    return ok;
}

// Does no bounds check: the four bytes from off on must lie within the file. The same holds for
// PokeU32.
uint32_t PeekU32(const std::vector<uint8_t> &file, size_t off)
{
    return GetU32(file.data() + off);
}

void PokeU32(std::vector<uint8_t> &file, size_t off, uint32_t v)
{
    SetU32(file.data() + off, v);
}

void FixCrc(std::vector<uint8_t> &file, bool force)
{
    // A file shorter than the header is left alone, as the size subtraction below would wrap
    // around.
    if (file.size() < kHeaderSize)
        return;
    // A stored 0 is taken as a file built without a checksum and kept, unless force is set.
    if (force || PeekU32(file, kHdrCrc) != 0)
        PokeU32(file, kHdrCrc, Crc32(file.data() + kHeaderSize, file.size() - kHeaderSize));
}

} // namespace hwk
