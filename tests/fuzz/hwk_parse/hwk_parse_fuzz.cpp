// Feeds arbitrary bytes to the model loader; accepted models run every runnable
// segment once with a batch of two images whose bytes come from the input.
#include <cstring>
#include <memory>
#include <vector>

#include "hwk_model.h"
#include "ke_mpi_sys.h"
#include "ke_mpi_zapu.h"
#include "plat_test.h"

namespace {

// Limit on the memory of one pass, so that a small input which declares huge nodes is skipped
// instead of exhausting memory.
constexpr uint64_t kMaxPassBytes = 1u << 20;
constexpr uint32_t kNum = 2;

// Owns one block of media memory and frees it when it goes out of scope. A failed allocation
// traps, so the code that uses a Block needs no null checks.
struct Block {
    uint64_t phys = 0;
    void *virt = nullptr;
    uint32_t size = 0;

    explicit Block(uint32_t n) : size(n)
    {
        if (KE_MPI_SYS_CmbAlloc_Cached(&phys, &virt, "fuzz", nullptr, n) != KE_SUCCESS)
            __builtin_trap();
    }
    ~Block() { KE_MPI_SYS_CmbFree(phys, virt); }
    uint8_t *p() const { return static_cast<uint8_t *>(virt); }
    ZAPU_MEM_S mem() const { return ZAPU_MEM_S{phys, reinterpret_cast<uintptr_t>(virt), size, 0}; }
};

uint32_t Align16(uint32_t v)
{
    return (v + 15) / 16 * 16;
}

// The inference layer's blob of kNum images for a node; 0 bytes for types it refuses.
uint64_t BlobFor(const ZAPU_NODE_S &n, ZAPU_BLOB_S *b)
{
    memset(b, 0, sizeof(*b));
    b->u32Type = n.u32Type;
    b->u32Num = kNum;
    b->u32Width = n.u32Width;
    b->u32Height = n.u32Height;
    const uint64_t h = n.u32Height, c = n.u32Chn;
    switch (n.u32Type) {
    case ZAPU_BLOB_S32:
    case ZAPU_BLOB_VEC_S32:
        // Values take four bytes each, and rows are padded to 16: a width of 5 needs 20 bytes and
        // gets a stride of 32.
        b->u32Stride = Align16(n.u32Width * 4);
        b->u32Chn = n.u32Type == ZAPU_BLOB_S32 ? n.u32Chn : 1;
        return uint64_t{b->u32Stride} * kNum * h * c;
    case ZAPU_BLOB_U8:
        b->u32Stride = Align16(n.u32Width);
        b->u32Chn = n.u32Chn;
        return uint64_t{b->u32Stride} * kNum * h * c;
    case ZAPU_BLOB_YUV420SP:
        b->u32Stride = Align16(n.u32Width);
        b->u32Chn = 3;
        return uint64_t{b->u32Stride} * 3 * kNum * h * c / 2;
    case ZAPU_BLOB_YUV422SP:
        b->u32Stride = Align16(n.u32Width);
        b->u32Chn = 3;
        return uint64_t{b->u32Stride} * 2 * kNum * h * c;
    default:
        return 0;
    }
}

// Stands in for the network: it fills the whole destination by the size the engine states, so a
// stated size larger than the block would write past it.
uint32_t Kernel(void *, const PLAT_ZAPU_PASS_S *pass, uint32_t dst)
{
    memset(pass->pstDst[dst].pu8Data, 0x5A, pass->pstDst[dst].u64Bytes);
    return 0;
}

// Runs one segment if its node types have a blob layout and its buffers stay within kMaxPassBytes.
// Otherwise it returns without a failure, since such a model may still be a valid one.
void RunSegment(const ZAPU_MODEL_S &model, uint32_t seg, const uint8_t *data, size_t size)
{
    const ZAPU_SEG_S &s = model.astSeg[seg];
    if (s.u32NetType == ZAPU_NET_ROI)
        return;
    ZAPU_BLOB_S src[ZAPU_MAX_NODE_NUM];
    ZAPU_BLOB_S dst[ZAPU_MAX_NODE_NUM];
    uint64_t total = model.u32TmpBufSize;
    std::vector<uint64_t> bytes;
    // One index covers the sources and then the destinations, and bytes keeps that order for the
    // allocation loop below. With 2 sources and 1 destination, i = 2 is dst[0].
    for (uint32_t i = 0; i < s.u32SrcNum + s.u32DstNum; ++i) {
        bool isSrc = i < s.u32SrcNum;
        uint64_t n = BlobFor(isSrc ? s.astSrcNode[i] : s.astDstNode[i - s.u32SrcNum],
                             isSrc ? &src[i] : &dst[i - s.u32SrcNum]);
        if (n == 0)
            return;
        bytes.push_back(n);
        total += n;
    }
    uint32_t tsk[ZAPU_MAX_SEG_NUM] = {};
    // The order of the tests matters: tsk[seg] is read only after the size call has succeeded. The
    // total already includes the model's temporary buffer.
    if (total > kMaxPassBytes ||
        KE_MPI_DVA_ZAPU_GetTskBufSize(kNum, 0, &model, tsk, model.u32NetSegNum) != KE_SUCCESS ||
        tsk[seg] > kMaxPassBytes)
        return;
    // Blocks are held by pointer because a Block copied while the vector grows would free its
    // memory twice.
    std::vector<std::unique_ptr<Block>> mem;
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        mem.push_back(std::make_unique<Block>(static_cast<uint32_t>(bytes[i])));
        ZAPU_BLOB_S &b = i < s.u32SrcNum ? src[i] : dst[i - s.u32SrcNum];
        b.u64PhyAddr = mem.back()->phys;
        b.u64VirAddr = reinterpret_cast<uintptr_t>(mem.back()->virt);
        // Each blob starts at byte i and steps by 7, wrapping at the input's end: for 10 bytes,
        // blob 1 reads bytes 1, 8, 5, 2. The caller has already returned on empty input, so the
        // modulo is defined.
        for (uint64_t k = 0; k < bytes[i]; ++k)
            mem.back()->p()[k] = data[(k * 7 + i) % size]; // tags and pixels from the input
    }
    Block tmp(model.u32TmpBufSize);
    Block task(tsk[seg]);
    ZAPU_FORWARD_CTRL_S ctrl{};
    ctrl.u32SrcNum = s.u32SrcNum;
    ctrl.u32DstNum = s.u32DstNum;
    ctrl.u32NetSegId = seg;
    ctrl.stTmpBuf = tmp.mem();
    ctrl.stTskBuf = task.mem();
    ZAPU_HANDLE h = 0;
    // The engine may refuse the pass, but one it accepts must be reported finished by the single
    // query that follows.
    if (KE_MPI_DVA_ZAPU_Forward(&h, src, &model, dst, &ctrl, 1) == KE_SUCCESS) {
        uint32_t finish = 0;
        if (KE_MPI_DVA_ZAPU_Query(0, h, &finish, 1) != KE_SUCCESS || finish != 1)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A static initialiser registers the kernel once per process, not once per input.
    static const bool registered = PLAT_TEST_ZapuRegisterKernel("k", Kernel, nullptr) == 0;
    (void)registered;
    // The direct parse comes before the size checks, so empty and oversized inputs still reach the
    // parser even though they are never loaded.
    hwk::Model parsed;
    const bool ok = hwk::Parse(data, size, &parsed) == hwk::Status::Ok;
    constexpr uint32_t kMaxFile = 8u << 20;
    if (size == 0 || size > kMaxFile)
        return 0;
    static Block *file = new Block(kMaxFile); // one block for every input keeps the registry small
    memcpy(file->p(), data, size);
    ZAPU_MEM_S mem = file->mem();
    // The shared block keeps bytes of earlier, longer inputs behind this one, so the loader is
    // told the size of the current input only.
    mem.u32Size = static_cast<uint32_t>(size);
    ZAPU_MODEL_S model;
    int32_t rc = KE_MPI_DVA_ZAPU_LoadModel(&mem, &model);
    if ((rc == KE_SUCCESS) != ok)
        __builtin_trap(); // the engine accepts exactly what the parser accepts
    if (rc != KE_SUCCESS)
        return 0;
    for (uint32_t seg = 0; seg < model.u32NetSegNum; ++seg)
        RunSegment(model, seg, data, size);
    if (KE_MPI_DVA_ZAPU_UnloadModel(&model) != KE_SUCCESS)
        __builtin_trap();
    return 0;
}
