// Drives the engine stand-in directly, with buffers laid out as the inference
// layer lays them out.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hwk_builder.h"
#include "ke_mpi_sys.h"
#include "ke_mpi_zapu.h"
#include "plat_test.h"

namespace zt {

using File = std::vector<uint8_t>;

// Return codes are signed while the expected error codes are uint32_t; the cast keeps the bits, so
// the two compare without a signedness mismatch.
inline uint32_t U(int32_t rc)
{
    return static_cast<uint32_t>(rc);
}

struct Cmb {
    uint64_t phys = 0;
    void *virt = nullptr;
    uint32_t size = 0;

    explicit Cmb(uint32_t n, const char *name = "zapu_test")
    {
        EXPECT_EQ(KE_MPI_SYS_CmbAlloc_Cached(&phys, &virt, name, nullptr, n), KE_SUCCESS);
        size = n;
        memset(virt, 0, n);
    }
    ~Cmb()
    {
        if (virt != nullptr)
            KE_MPI_SYS_CmbFree(phys, virt);
    }
    // The destructor frees the block, so a copy would free it twice.
    Cmb(const Cmb &) = delete;
    Cmb &operator=(const Cmb &) = delete;
    uint8_t *p() const { return static_cast<uint8_t *>(virt); }
    // Describes the whole block; callers narrow or shift the returned copy to build shorter or
    // wrong ranges.
    ZAPU_MEM_S mem() const { return ZAPU_MEM_S{phys, reinterpret_cast<uintptr_t>(virt), size, 0}; }
};

// A model file copied into media memory and loaded.
struct Model {
    File file;
    Cmb block;
    ZAPU_MODEL_S desc{};
    uint32_t key;
    // Load result, kept instead of checked here because some tests load files that must be
    // refused.
    int32_t rc;

    explicit Model(const File &f)
        : file(f), block(static_cast<uint32_t>(f.size()), "model"),
          key(PLAT_TEST_ZapuModelKey(f.data(), static_cast<uint32_t>(f.size())))
    {
        memcpy(block.p(), f.data(), f.size());
        ZAPU_MEM_S m = block.mem();
        rc = KE_MPI_DVA_ZAPU_LoadModel(&m, &desc);
    }
    ~Model()
    {
        // desc starts zeroed, so a refused load that leaves it clear is skipped. Members are
        // destroyed after this body, so the unload runs while block is still allocated.
        if (desc.u32Magic == ZAPU_MODEL_MAGIC)
            KE_MPI_DVA_ZAPU_UnloadModel(&desc);
    }
};

inline uint32_t Align16(uint32_t v)
{
    // Rounds up: 20 gives 32, while 0 and 16 stay as they are.
    return (v + 15) / 16 * 16;
}

// The inference layer's allocation of a blob of num images for a node.
inline void BlobFor(const ZAPU_NODE_S &n, uint32_t num, ZAPU_BLOB_S *b, uint32_t *bytes)
{
    // The addresses stay 0 here; Pass fills them in once it has allocated the bytes.
    memset(b, 0, sizeof(*b));
    b->u32Type = n.u32Type;
    b->u32Num = num;
    b->u32Width = n.u32Width;
    b->u32Height = n.u32Height;
    const uint32_t w = n.u32Width, h = n.u32Height, c = n.u32Chn;
    switch (n.u32Type) {
    case ZAPU_BLOB_U8:
        b->u32Stride = Align16(w);
        b->u32Chn = c;
        *bytes = b->u32Stride * num * h * c;
        break;
    case ZAPU_BLOB_YUV420SP:
        // The byte count also carries the node's channel count: 32x16 with 3 channels and num 2
        // gets 4608 bytes, while the two images span 2 * 768.
        b->u32Stride = Align16(w);
        b->u32Chn = 3;
        *bytes = b->u32Stride * 3 * num * h * c / 2;
        break;
    case ZAPU_BLOB_YUV422SP:
        b->u32Stride = Align16(w);
        b->u32Chn = 3;
        *bytes = b->u32Stride * 2 * num * h * c;
        break;
    case ZAPU_BLOB_VEC_S32:
        // Elements are 4 bytes, so a width of 6 needs 24 bytes and gets a stride of 32.
        b->u32Stride = Align16(w * 4);
        b->u32Chn = 1;
        *bytes = b->u32Stride * num * h * c;
        break;
    default:
        b->u32Stride = Align16(w * 4);
        b->u32Chn = c;
        *bytes = b->u32Stride * num * h * c;
        break;
    }
}

inline uint64_t ImageBytes(const ZAPU_BLOB_S &b)
{
    // The result is the distance between images of a batch; SrcImg and DstImg multiply it by the
    // image index. Widening the first factor keeps the product in 64 bits.
    switch (b.u32Type) {
    case ZAPU_BLOB_YUV420SP:
        return uint64_t{b.u32Stride} * b.u32Height * 3 / 2;
    case ZAPU_BLOB_YUV422SP:
        return uint64_t{b.u32Stride} * b.u32Height * 2;
    default:
        return uint64_t{b.u32Chn} * b.u32Height * b.u32Stride;
    }
}

// Input and output blobs, temporary and task buffer of one segment.
struct Pass {
    ZAPU_BLOB_S src[ZAPU_MAX_NODE_NUM]{};
    ZAPU_BLOB_S dst[ZAPU_MAX_NODE_NUM]{};
    ZAPU_FORWARD_CTRL_S ctrl{};
    // Owns the blocks. Cmb cannot be moved, and the pointers in dstMem must stay valid while this
    // vector grows, hence unique_ptr.
    std::vector<std::unique_ptr<Cmb>> mem;
    Cmb *dstMem[ZAPU_MAX_NODE_NUM]{};
    // Points into the Model given to the constructor, which must outlive the pass.
    const ZAPU_MODEL_S *model;

    Pass(const Model &m, uint32_t seg, uint32_t num) : model(&m.desc)
    {
        const ZAPU_SEG_S &s = m.desc.astSeg[seg];
        auto blob = [&](const ZAPU_NODE_S &n, ZAPU_BLOB_S *b) {
            uint32_t bytes = 0;
            BlobFor(n, num, b, &bytes);
            mem.push_back(std::make_unique<Cmb>(bytes, "blob"));
            b->u64PhyAddr = mem.back()->phys;
            b->u64VirAddr = reinterpret_cast<uintptr_t>(mem.back()->virt);
        };
        for (uint32_t i = 0; i < s.u32SrcNum; ++i)
            blob(s.astSrcNode[i], &src[i]);
        for (uint32_t i = 0; i < s.u32DstNum; ++i) {
            blob(s.astDstNode[i], &dst[i]);
            dstMem[i] = mem.back().get();
        }
        // The call sizes all segments of the model at once, so the array spans the maximum and
        // tsk[seg] picks the one needed.
        uint32_t tsk[ZAPU_MAX_SEG_NUM] = {};
        EXPECT_EQ(KE_MPI_DVA_ZAPU_GetTskBufSize(num, 0, &m.desc, tsk, m.desc.u32NetSegNum), KE_SUCCESS);
        mem.push_back(std::make_unique<Cmb>(m.desc.u32TmpBufSize, "tmp"));
        ctrl.stTmpBuf = mem.back()->mem();
        mem.push_back(std::make_unique<Cmb>(tsk[seg], "tsk"));
        ctrl.stTskBuf = mem.back()->mem();
        ctrl.u32SrcNum = s.u32SrcNum;
        ctrl.u32DstNum = s.u32DstNum;
        ctrl.u32NetSegId = seg;
        ctrl.enZapuId = 0;
    }

    uint8_t *SrcImg(uint32_t i, uint32_t n) const
    {
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(src[i].u64VirAddr)) + n * ImageBytes(src[i]);
    }
    uint8_t *DstImg(uint32_t i, uint32_t n) const
    {
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(dst[i].u64VirAddr)) + n * ImageBytes(dst[i]);
    }
    // Element (c, y, x) of image n of an s32 destination.
    int32_t Out(uint32_t i, uint32_t n, uint32_t c, uint32_t y, uint32_t x) const
    {
        const ZAPU_BLOB_S &b = dst[i];
        int32_t v;
        // Rows run on from one channel to the next: with height 2 and stride 16, element (1, 1, 3)
        // lies at (1 * 2 + 1) * 16 + 12 = 60. memcpy avoids an unaligned or aliased read.
        memcpy(&v, DstImg(i, n) + (uint64_t{c} * b.u32Height + y) * b.u32Stride + x * 4, 4);
        return v;
    }
    uint8_t OutU8(uint32_t i, uint32_t n, uint32_t c, uint32_t y, uint32_t x) const
    {
        const ZAPU_BLOB_S &b = dst[i];
        return DstImg(i, n)[(uint64_t{c} * b.u32Height + y) * b.u32Stride + x];
    }
    // Every byte of every destination block is v.
    bool DstAll(uint8_t v) const
    {
        for (const Cmb *c : dstMem) {
            // Slots past the segment's destinations are null and end the loop before size is read.
            for (uint32_t k = 0; c != nullptr && k < c->size; ++k) {
                if (c->p()[k] != v)
                    return false;
            }
        }
        return true;
    }
    void FillDst(uint8_t v)
    {
        for (const Cmb *c : dstMem) {
            if (c != nullptr)
                memset(c->p(), v, c->size);
        }
    }

    int32_t Forward(ZAPU_HANDLE *h) const
    {
        return KE_MPI_DVA_ZAPU_Forward(h, src, model, dst, &ctrl, 1);
    }
    // Forward pass and the layer's query loop: at most 4 queries while busy.
    int32_t Run() const
    {
        ZAPU_HANDLE h = 0;
        int32_t rc = Forward(&h);
        if (rc != KE_SUCCESS)
            return rc;
        uint32_t finish = 0;
        // A task still busy after the fourth query leaves KE_ERR_ZAPU_BUSY in rc, which becomes
        // the result; success or another error ends the loop at once.
        for (int i = 0; i < 4; ++i) {
            rc = KE_MPI_DVA_ZAPU_Query(0, h, &finish, 1);
            if (U(rc) != KE_ERR_ZAPU_BUSY)
                break;
        }
        if (rc == KE_SUCCESS) {
            EXPECT_EQ(finish, 1u);
        }
        return rc;
    }
};

class Engine : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_ZapuReset(); }
    void TearDown() override
    {
        // The test body's models are destroyed before TearDown runs, so their unloads are already
        // done when live models are counted.
        PLAT_TEST_ZapuReset();
        EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 0u) << "every test unloads its models";
    }
};

} // namespace zt
