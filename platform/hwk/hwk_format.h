// The host model file format "HWK1" (".wk" files on the host): constants and
// record offsets. All words are little-endian; platform/README.md has the layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hwk {

constexpr uint32_t kMagic = 0x314B5748u; // "HWK1" read as a little-endian word
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kSegSize = 32;
constexpr uint32_t kNodeSize = 80;
constexpr uint32_t kMaxSegs = 8;
constexpr uint32_t kMaxNodes = 16;  // sources, and destinations, of one segment
constexpr uint32_t kNameLen = 32;
constexpr uint32_t kMaxBatch = 32;
constexpr uint32_t kMinTaskBuf = 64;
constexpr uint32_t kMaxDim = 16384; // width and height
constexpr uint32_t kMaxChannels = 65535;
constexpr uint32_t kMaxKernelName = 31;

// Header fields
constexpr size_t kHdrMagic = 0;
constexpr size_t kHdrVersion = 4;
constexpr size_t kHdrHeaderSize = 8;
constexpr size_t kHdrFileSize = 12;
constexpr size_t kHdrTmpSize = 16;
constexpr size_t kHdrSegCount = 20;
constexpr size_t kHdrSegOffset = 24;
constexpr size_t kHdrNodeOffset = 28;
constexpr size_t kHdrPayloadOffset = 32;
constexpr size_t kHdrPayloadSize = 36;
constexpr size_t kHdrFlags = 40;
constexpr size_t kHdrCrc = 44;
constexpr size_t kHdrReserved = 48;

constexpr uint32_t kFlagWideTypes = 1u; // node blob types above 4 are accepted
constexpr uint32_t kKnownFlags = kFlagWideTypes;

// Segment record fields
constexpr size_t kSegNetType = 0;
constexpr size_t kSegSrcCount = 4;
constexpr size_t kSegDstCount = 8;
constexpr size_t kSegTaskPerImage = 12;
constexpr size_t kSegTaskPerRegion = 16;
constexpr size_t kSegFirstNode = 20;

// Node record fields
constexpr size_t kNodeType = 0;
constexpr size_t kNodeWidth = 4;
constexpr size_t kNodeHeight = 8;
constexpr size_t kNodeChannels = 12;
constexpr size_t kNodeName = 16;
constexpr size_t kNodeDirection = 48;
constexpr size_t kNodeGenerator = 52;
constexpr size_t kNodeGenOffset = 56;
constexpr size_t kNodeGenSize = 60;
constexpr size_t kNodeArgs = 64;

enum : uint32_t { kDirSource = 0, kDirDest = 1 };

enum : uint32_t { kNetPlain = 0, kNetRoi = 1, kNetRecurrent = 2 };

// Blob types
enum : uint32_t { kTypeS32 = 0, kTypeU8 = 1, kTypeYuv420 = 2, kTypeYuv422 = 3, kTypeVec = 4 };

// Generators of destination nodes
enum : uint32_t {
    kGenZero = 0,
    kGenConst = 1,
    kGenDense = 2,
    kGenSparse = 3,
    kGenKernel = 4,
    kGenCallback = 5,
};

// Built-in kernels (argument 0 of kGenKernel)
enum : uint32_t { kKernelCopySrc = 1, kKernelSrcMean = 2 };

// Frame selection of the scripts
enum : uint32_t { kSelCycle = 0, kSelTag = 1, kSelHold = 2, kSelByte = 3 };

constexpr uint32_t kDenseHeader = 12;     // K, selection, elements per image
constexpr uint32_t kSparseHeader = 12;    // K, selection, background
constexpr uint32_t kSparseFrameHdr = 8;   // entry count, entry offset
constexpr uint32_t kSparseEntry = 12;     // u16 c, u16 row, u16 column, u16 reserved, s32 value

// One fixed-point unit of s32 tensors: 12 fractional bits.
constexpr int32_t kOne = 4096;

inline uint32_t GetU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t GetU16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline void SetU32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void SetU16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// CRC-32 (reflected, polynomial 0xEDB88320, initial and final 0xFFFFFFFF).
uint32_t Crc32(const uint8_t *data, size_t size);

} // namespace hwk
