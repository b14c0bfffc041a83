// Parser of HWK1 model files. Model files are untrusted: every offset, size and
// count is checked, and a bad file gives a status, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hwk_format.h"

namespace hwk {

enum class Status : uint32_t {
    Ok = 0,
    TooSmall,       // shorter than the header
    BadMagic,
    BadVersion,
    BadHeaderSize,
    BadFileSize,    // the header's file size differs from the data's
    BadTmpSize,
    BadSegCount,
    BadFlags,       // unknown flag bits
    BadCrc,
    SegTableRange,  // segment table outside the file or inside the header
    NodeTableRange,
    PayloadRange,
    TableOverlap,   // segment table, node table and payload share bytes
    BadNetType,
    BadSrcCount,
    BadDstCount,
    BadNodeType,
    BadNodeSize,    // width, height or channels out of range, or a blob too large
    BadNodeName,    // no terminator in the 32 bytes
    BadDirection,   // a node's direction differs from its place in a segment
    BadGenerator,   // unknown generator, or one that does not fit the node
    GenDataRange,   // generator data outside the payload
    BadScript,      // DENSE or SPARSE data inconsistent
    BadKernel,      // unknown built-in kernel, or a bad callback kernel name
};

const char *StatusName(Status s);

struct Node {
    uint32_t type = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    char name[kNameLen] = {};
    uint32_t direction = 0;
    uint32_t generator = 0;
    int32_t args[4] = {};
    uint32_t dataOffset = 0; // generator data, in the model's payload
    uint32_t dataSize = 0;
    // Scripts (DENSE and SPARSE)
    uint32_t frames = 0;
    uint32_t select = 0;
    int32_t background = 0;
    // CALLBACK
    char kernel[kMaxKernelName + 1] = {};
};

struct Segment {
    uint32_t netType = 0;
    uint32_t srcCount = 0;
    uint32_t dstCount = 0;
    uint32_t taskPerImage = 0;
    uint32_t taskPerRegion = 0;
    uint32_t firstNode = 0;
};

struct Model {
    uint32_t fileSize = 0;
    uint32_t tmpSize = 0;
    uint32_t flags = 0;
    std::vector<Segment> segments;
    std::vector<Node> nodes;
    std::vector<uint8_t> payload; // copy of the file's payload

    const uint8_t *Data(const Node &n) const { return payload.data() + n.dataOffset; }

    const Node &Src(uint32_t seg, uint32_t i) const { return nodes[segments[seg].firstNode + i]; }
    const Node &Dst(uint32_t seg, uint32_t i) const
    {
        return nodes[segments[seg].firstNode + segments[seg].srcCount + i];
    }
};

// Channels an engine blob of this node records (the sizes of the blob follow from them).
uint32_t BlobChannels(uint32_t type, uint32_t nodeChannels);
// Elements of one image that a generator writes: BlobChannels × height × width.
uint64_t ElementsPerImage(const Node &n);

// Parses and checks a whole file. On failure the model is left cleared.
Status Parse(const uint8_t *data, size_t size, Model *model);

// Task-buffer bytes of a segment: per image × batch + per region × regions, at least 64.
// Returns false when the size does not fit in 32 bits.
bool TaskBufSize(const Segment &s, uint32_t batch, uint32_t regions, uint32_t *size);

} // namespace hwk
