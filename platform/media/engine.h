// Helpers shared by the computing engines of the stand-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "cmb_registry.h"

namespace plat {

// Address codes of one engine, in the order zero, unknown, out of block.
struct AddrCodes {
    uint32_t zero;
    uint32_t unknown;
    uint32_t range;
};

// The bytes [phys, phys + len) of one live block, or the engine's code.
inline uint32_t resolve_bytes(uint64_t phys, uint64_t len, const AddrCodes &codes, uint8_t **virt)
{
    switch (cmb_resolve(phys, len, virt)) {
    case Resolve::Ok:
        return 0;
    case Resolve::Zero:
        return codes.zero;
    case Resolve::Unknown:
        return codes.unknown;
    case Resolve::OutOfBlock:
        break;
    }
    return codes.range;
}

// Bytes spanned by rows of width bytes at stride bytes apart.
inline uint64_t rect_bytes(uint64_t stride, uint64_t width, uint64_t rows)
{
    return rows == 0 ? 0 : stride * (rows - 1) + width;
}

// "Fail the n-th call from now" knob.
struct NthFault {
    uint32_t nth = 0;
    uint32_t code = 0;

    void set(uint32_t n, uint32_t c)
    {
        nth = n;
        code = c;
    }
    // Counts one call; true (with *c) when this call is to fail.
    bool take(uint32_t *c)
    {
        if (nth == 0 || --nth != 0)
            return false;
        *c = code;
        return true;
    }
};

// CPU time of the calling thread in nanoseconds.
inline uint64_t thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Adds the thread CPU time of its scope to a sum.
class CpuSpan
{
  public:
    explicit CpuSpan(std::atomic<uint64_t> &sum) : sum_(sum), start_(thread_cpu_ns()) {}
    ~CpuSpan()
    {
        sum_.fetch_add(thread_cpu_ns() - start_, std::memory_order_relaxed);
    }
    CpuSpan(const CpuSpan &) = delete;
    CpuSpan &operator=(const CpuSpan &) = delete;

  private:
    std::atomic<uint64_t> &sum_;
    uint64_t start_;
};

} // namespace plat
