// Writes HWK1 model files (for tests and for the hwkgen tool).
//
//   hwk::Builder b;
//   b.TmpSize(4096);
//   b.Segment().Src(hwk::kTypeYuv420, 416, 416, 3, "data")
//              .Dst(hwk::kTypeS32, 13, 13, 18, "out", hwk::Gen::Const(hwk::kOne));
//   std::vector<uint8_t> file = b.Build();
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hwk_format.h"

namespace hwk {

struct SparseEntry {
    uint16_t c;
    uint16_t y;
    uint16_t x;
    int32_t value;
};

// Generator of a destination node.
struct Gen {
    uint32_t kind = kGenZero;
    int32_t args[4] = {};
    uint32_t select = kSelCycle;
    int32_t background = 0;
    std::vector<std::vector<int32_t>> dense;       // per frame, C × H × W values
    std::vector<std::vector<SparseEntry>> sparse;  // per frame
    std::string kernel;                            // CALLBACK kernel name
    bool rawData = false;                          // write `raw` as the data instead
    std::vector<uint8_t> raw;

    static Gen Zero() { return Gen{}; }
    static Gen Const(int32_t v);
    static Gen Dense(uint32_t select, std::vector<std::vector<int32_t>> frames);
    static Gen Sparse(uint32_t select, int32_t background, std::vector<std::vector<SparseEntry>> frames);
    static Gen Kernel(uint32_t kernel);
    static Gen Callback(const std::string &name);
    // Any generator number with the given data bytes (for refusal tests).
    static Gen Raw(uint32_t kind, std::vector<uint8_t> data);
};

struct NodeDesc {
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    std::string name;
    uint32_t direction;
    Gen gen;
};

struct SegDesc {
    uint32_t netType = kNetPlain;
    uint32_t taskPerImage = 1024;
    uint32_t taskPerRegion = 0;
    std::vector<NodeDesc> src;
    std::vector<NodeDesc> dst;

    SegDesc &Src(uint32_t type, uint32_t w, uint32_t h, uint32_t c, const std::string &name);
    SegDesc &Dst(uint32_t type, uint32_t w, uint32_t h, uint32_t c, const std::string &name,
                 const Gen &gen = Gen::Zero());
};

class Builder {
public:
    Builder &TmpSize(uint32_t bytes)
    {
        tmpSize_ = bytes;
        return *this;
    }
    Builder &Flags(uint32_t flags)
    {
        flags_ = flags;
        return *this;
    }
    // With CRC on (the default) the header holds the CRC-32 of bytes 64 to the end.
    Builder &Crc(bool on)
    {
        crc_ = on;
        return *this;
    }
    // Adds a segment; the reference stays valid while the builder lives.
    SegDesc &Segment(uint32_t netType = kNetPlain, uint32_t taskPerImage = 1024,
                     uint32_t taskPerRegion = 0);
    size_t SegmentCount() const { return segs_.size(); }

    // Layout: header, segment table, node table (each segment's sources, then its
    // destinations), payload (each generator's data, 4-byte aligned).
    std::vector<uint8_t> Build() const;
    // Writes Build() to path; false (with a message) on failure.
    bool Write(const std::string &path, std::string *err = nullptr) const;

private:
    uint32_t tmpSize_ = 4096;
    uint32_t flags_ = 0;
    bool crc_ = true;
    std::deque<SegDesc> segs_;
};

// Helpers for tests that damage files.
uint32_t PeekU32(const std::vector<uint8_t> &file, size_t off);
void PokeU32(std::vector<uint8_t> &file, size_t off, uint32_t v);
// Recomputes the header CRC (when it is non-zero, or always with force).
void FixCrc(std::vector<uint8_t> &file, bool force = false);

} // namespace hwk
