// Media memory: host memory behind fake physical addresses.
#include <fnmatch.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cmb_registry.h"
#include "ke_mpi_sys.h"
#include "plat_test.h"

namespace {

// Backs fake physical addresses with host heap memory and turns such an address back into a usable
// pointer. One process-wide registry, guarded by one mutex, holds the live blocks ordered by
// physical start: allocation adds an entry, a free moves its start into a set of freed addresses,
// and address lookups find the block around a given address. The test calls arm faults that the
// allocator checks before it takes memory, and read back counters and live totals.
constexpr uint64_t kPhysBase = 0x20000000ull;
constexpr uint64_t kPhysAlign = 4096;
constexpr size_t kVirtAlign = 64;

struct Block {
    // Owned by the registry entry: obtained in alloc and released in KE_MPI_SYS_CmbFree.
    uint8_t *virt;
    // The length asked for, not the rounded heap size, so range checks stop at the caller's own
    // limit.
    uint64_t size;
    std::string name;
    bool cached;
    uint32_t handle;
};

// Callers hold lock while they read or change the other fields; find_block relies on this and
// takes no lock itself.
struct Registry {
    std::mutex lock;
    std::map<uint64_t, Block> live; // keyed by physical start
    // Starts of freed blocks, kept so that a second free can be told from an address that was
    // never a block start.
    std::set<uint64_t> freed;
    uint64_t next_phys = kPhysBase;
    uint32_t next_handle = 1;
    uint32_t fail_nth = 0;
    uint32_t fail_nth_code = 0;
    std::string fail_pattern;
    bool fail_by_name = false;
    uint32_t fail_name_code = 0;
    uint32_t allocs = 0;
    uint32_t frees = 0;
    uint32_t flushes = 0;
};

Registry &reg()
{
    // Built on first use, so static constructors in other source files can already reach it.
    static Registry *r = new Registry; // lives as long as the process
    return *r;
}

std::vector<void (*)()> &reset_hooks()
{
    static std::vector<void (*)()> *h = new std::vector<void (*)()>; // filled at load
    return *h;
}

bool matches(const char *pattern, const std::string &name)
{
    return pattern == nullptr || fnmatch(pattern, name.c_str(), 0) == 0;
}

// Block holding phys, or end().
std::map<uint64_t, Block>::iterator find_block(Registry &r, uint64_t phys)
{
    // upper_bound gives the first block starting after phys, so only the one before it can hold
    // phys. With a 100-byte block at 0x20000000, offset 99 is inside and offset 100 is not.
    auto it = r.live.upper_bound(phys);
    if (it == r.live.begin())
        return r.live.end();
    --it;
    if (phys - it->first < it->second.size)
        return it;
    return r.live.end();
}

int32_t alloc(uint64_t *phys, void **virt, const char *name, uint32_t len, bool cached)
{
    if (phys == nullptr || virt == nullptr)
        return static_cast<int32_t>(KE_ERR_CMB_NULL_PTR);
    if (len == 0)
        return static_cast<int32_t>(KE_ERR_CMB_ILLEGAL_LEN);
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    std::string nm = name ? name : "";
    // Counts down to the failing call: with 2 armed, the first call leaves 1 and goes on, the
    // second reaches 0 and fails, and 0 then means off. Calls refused above for a null pointer or
    // zero length do not count.
    if (r.fail_nth != 0 && --r.fail_nth == 0)
        return static_cast<int32_t>(r.fail_nth_code);
    if (r.fail_by_name && fnmatch(r.fail_pattern.c_str(), nm.c_str(), 0) == 0)
        return static_cast<int32_t>(r.fail_name_code);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128.
    size_t rounded = (static_cast<size_t>(len) + kVirtAlign - 1) / kVirtAlign * kVirtAlign;
    void *mem = std::aligned_alloc(kVirtAlign, rounded);
    if (mem == nullptr)
        return static_cast<int32_t>(KE_ERR_CMB_NOMEM);
    // From 0x20000000, lengths 1 and 4096 both put the next start at 0x20002000, and 4097 puts it
    // at 0x20003000.
    uint64_t p = r.next_phys;
    // Leave a gap after each block so addresses are never reused or adjacent.
    r.next_phys = (p + len + kPhysAlign + kPhysAlign - 1) / kPhysAlign * kPhysAlign;
    r.live.emplace(p, Block{static_cast<uint8_t *>(mem), len, nm, cached, r.next_handle++});
    ++r.allocs;
    *phys = p;
    *virt = mem;
    return KE_SUCCESS;
}

} // namespace

namespace plat {

void add_reset_hook(void (*fn)())
{
    reset_hooks().push_back(fn);
}

// The lock is released on return, so the pointer stays valid only until the block is freed. On any
// result but Ok, *virt is left untouched.
Resolve cmb_resolve(uint64_t phys, uint64_t len, uint8_t **virt)
{
    if (phys == 0)
        return Resolve::Zero;
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = find_block(r, phys);
    if (it == r.live.end())
        return Resolve::Unknown;
    uint64_t off = phys - it->first;
    // Subtracting from the size avoids the overflow that off + len could have. At offset 40 of a
    // 100-byte block, 60 bytes pass and 61 do not.
    if (len > it->second.size - off)
        return Resolve::OutOfBlock;
    *virt = it->second.virt + off;
    return Resolve::Ok;
}

} // namespace plat

extern "C" {

int32_t KE_MPI_SYS_CmbAlloc_Cached(uint64_t *pu64PhyAddr, void **ppVirAddr, const char *pszName,
                                   const char *pszZoneName, uint32_t u32Len)
{
    (void)pszZoneName;
    return alloc(pu64PhyAddr, ppVirAddr, pszName, u32Len, true);
}

int32_t KE_MPI_SYS_CmbAlloc(uint64_t *pu64PhyAddr, void **ppVirAddr, const char *pszName,
                            const char *pszZoneName, uint32_t u32Len)
{
    (void)pszZoneName;
    return alloc(pu64PhyAddr, ppVirAddr, pszName, u32Len, false);
}

int32_t KE_MPI_SYS_CmbFree(uint64_t u64PhyAddr, void *pVirAddr)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    // Exact match on the start: an address inside a live block is not accepted for freeing.
    auto it = r.live.find(u64PhyAddr);
    if (it == r.live.end()) {
        if (r.freed.count(u64PhyAddr) != 0)
            return static_cast<int32_t>(KE_ERR_CMB_DOUBLE_FREE);
        return static_cast<int32_t>(KE_ERR_CMB_UNKNOWN);
    }
    // A mismatch returns before anything changes, so the block stays live and can still be freed
    // with the right pointer.
    if (it->second.virt != pVirAddr)
        return static_cast<int32_t>(KE_ERR_CMB_MISMATCH);
    std::free(it->second.virt);
    r.live.erase(it);
    r.freed.insert(u64PhyAddr);
    ++r.frees;
    return KE_SUCCESS;
}

// Checks the range and counts the call; no cache operation takes place, and uncached blocks are
// accepted too.
int32_t KE_MPI_SYS_CmbFlushCache(uint64_t u64PhyAddr, void *pVirAddr, uint32_t u32Size)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = find_block(r, u64PhyAddr);
    if (it == r.live.end())
        return static_cast<int32_t>(KE_ERR_CMB_UNKNOWN);
    uint64_t off = u64PhyAddr - it->first;
    if (static_cast<uint8_t *>(pVirAddr) != it->second.virt + off)
        return static_cast<int32_t>(KE_ERR_CMB_MISMATCH);
    if (u32Size > it->second.size - off)
        return static_cast<int32_t>(KE_ERR_CMB_RANGE);
    ++r.flushes;
    return KE_SUCCESS;
}

uint32_t KE_MPI_VB_PhysAddr2Handle(uint64_t u64PhyAddr)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = find_block(r, u64PhyAddr);
    return it == r.live.end() ? KE_VB_INVALID_HANDLE : it->second.handle;
}

int32_t KE_MPI_VB_Handle2PoolId(uint32_t u32Handle)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    // The map is keyed by address, so a handle needs a linear search; the handle of a freed block
    // is no longer found.
    for (const auto &kv : r.live) {
        if (kv.second.handle == u32Handle)
            return 0; // every media block belongs to the common pool
    }
    return -1;
}

void PLAT_TEST_Reset(void)
{
    Registry &r = reg();
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.fail_nth = 0;
        r.fail_by_name = false;
        r.fail_pattern.clear();
        // Blocks, the next address and the next handle survive, so freeing a block allocated
        // before the reset can make frees exceed allocs.
        r.allocs = r.frees = r.flushes = 0;
    }
    // Outside the registry lock: the engines take theirs before it.
    for (void (*fn)() : reset_hooks())
        fn();
}

void PLAT_TEST_CmbFailNth(uint32_t n, uint32_t code)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.fail_nth = n;
    r.fail_nth_code = code;
}

void PLAT_TEST_CmbFailName(const char *pattern, uint32_t code)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.fail_by_name = pattern != nullptr;
    // Copied, so the caller's string need not outlive the call.
    r.fail_pattern = pattern ? pattern : "";
    r.fail_name_code = code;
}

uint32_t PLAT_TEST_CmbLiveBlocks(const char *pattern)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    uint32_t n = 0;
    for (const auto &kv : r.live)
        n += matches(pattern, kv.second.name) ? 1 : 0;
    return n;
}

uint64_t PLAT_TEST_CmbLiveBytes(const char *pattern)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    uint64_t n = 0;
    for (const auto &kv : r.live)
        n += matches(pattern, kv.second.name) ? kv.second.size : 0;
    return n;
}

uint32_t PLAT_TEST_CmbAllocCount(void)
{
    std::lock_guard<std::mutex> g(reg().lock);
    return reg().allocs;
}

uint32_t PLAT_TEST_CmbFreeCount(void)
{
    std::lock_guard<std::mutex> g(reg().lock);
    return reg().frees;
}

uint32_t PLAT_TEST_CmbFlushCount(void)
{
    std::lock_guard<std::mutex> g(reg().lock);
    return reg().flushes;
}

int32_t PLAT_TEST_CmbIsCached(uint64_t phys)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = find_block(r, phys);
    return it == r.live.end() ? -1 : (it->second.cached ? 1 : 0);
}

} // extern "C"
