// Neural-network engine (ZAPU) of the stand-in: loads HWK1 model files and runs
// a segment by writing each destination blob with its node's generator.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <exception>
#include <string>
#include <thread>
#include <tuple>

#include "cmb_registry.h"
#include "engine.h"
#include "hwk_model.h"
#include "ke_mpi_zapu.h"
#include "plat_test.h"

namespace {

constexpr size_t kMaxTasks = 1024; // finished tasks remembered for queries

// Test controls and counters for one model key. Zero or null means no effect: a non-zero fail code
// is handed back as the result of the matching call, busy counts down in Query, and gate, credits
// and arrived belong to the wait in RunPass. The key is a checksum of the model bytes, so two
// loads of one file share an entry. Guarded by Engine::state.
struct Knobs {
    uint32_t failLoad = 0;
    uint32_t failTskBuf = 0;
    uint32_t failForward = 0;
    uint32_t busy = 0;
    uint32_t delayUs = 0;
    bool gate = false;
    uint32_t credits = 0;
    uint32_t arrived = 0;
    PLAT_ZAPU_OBSERVER_FN observer = nullptr;
    void *observerUser = nullptr;
    uint32_t loads = 0;
    uint32_t unloads = 0;
    uint32_t passes = 0;
};

using CursorKey = std::tuple<uint32_t, uint32_t, uint64_t>; // segment, node, blob address

// One load of a model file. Two loads of the same bytes have the same key but different ids and
// separate cursors, so each starts its scripts at frame 0.
struct Loaded {
    uint32_t id = 0;
    uint32_t key = 0;
    hwk::Model model;
    // The blob address is part of the key, so a node writing to two buffers in turn plays its
    // script separately for each.
    std::map<CursorKey, uint64_t> cursors; // used under the engine lock only
};

struct Kernel {
    PLAT_ZAPU_KERNEL_FN fn;
    void *user;
};

// Lock order is engine first, then state: RunPass takes state while its caller holds engine. Code
// that holds state must not take engine, or the two can deadlock.
struct Engine {
    std::mutex state; // everything below but the cursors
    std::condition_variable cv;
    std::mutex engine; // one pass at a time
    std::map<uint32_t, std::shared_ptr<Loaded>> models; // by id
    // RunPass keeps a reference to an entry while it waits and the lock is released. Map
    // insertions leave such references valid, erasing the entry would not.
    std::map<uint32_t, Knobs> knobs;                    // by key; entries are never erased
    std::map<std::string, Kernel> kernels;
    std::map<ZAPU_HANDLE, uint32_t> tasks; // finished task -> model key
    uint32_t nextId = 1;
    ZAPU_HANDLE nextTask = 1;
    std::atomic<uint64_t> cpuNs{0}; // thread CPU time of the passes' output writing
};

Engine &eng()
{
    static Engine *e = new Engine; // lives as long as the process
    return *e;
}

int32_t Code(uint32_t c)
{
    return static_cast<int32_t>(c);
}

uint8_t *Ptr(uint64_t v)
{
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(v));
}

// Maps [phys, phys + len) to memory; the virtual address must be the block's own.
bool Resolve(uint64_t phys, uint64_t virt, uint64_t len, uint8_t **out)
{
    uint8_t *p = nullptr;
    // Both addresses have to name the same memory; a mismatched pair is refused even if the
    // physical range is good. On failure *out is left as it was.
    if (plat::cmb_resolve(phys, len, &p) != plat::Resolve::Ok || p != Ptr(virt))
        return false;
    *out = p;
    return true;
}

// Looks a caller's model up by magic and id. The returned reference keeps the model alive after
// the lock is dropped, so an unload on another thread can't free it in mid-use. Null means not
// loaded; m itself must not be null.
std::shared_ptr<Loaded> Find(const ZAPU_MODEL_S *m)
{
    if (m->u32Magic != ZAPU_MODEL_MAGIC)
        return nullptr;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.state);
    auto it = e.models.find(m->u32ModelId);
    return it == e.models.end() ? nullptr : it->second;
}

// Payload bytes of one row, without the stride's padding: width 10 gives 40 for the S32 types and
// 10 for the others.
uint64_t RowBytes(uint32_t type, uint32_t width)
{
    return type == ZAPU_BLOB_S32 || type == ZAPU_BLOB_VEC_S32 ? uint64_t{width} * 4 : width;
}

// Rows of one image: C × H for element blobs, luma and chroma rows for YUV.
uint64_t Rows(uint32_t type, uint32_t h, uint32_t chn)
{
    // Chroma rows are as long as luma rows, so they simply add to the count: height 480 gives 720
    // rows for 4:2:0 and 960 for 4:2:2.
    switch (type) {
    case ZAPU_BLOB_YUV420SP:
        return uint64_t{h} + h / 2;
    case ZAPU_BLOB_YUV422SP:
        return uint64_t{h} * 2;
    default:
        return uint64_t{chn} * h;
    }
}

// Size of one image with its row padding. The first factor is widened so that the product is
// formed in 64 bits: stride 64 and height 48 in 4:2:0 give 64 * 48 * 3 / 2 = 4608.
uint64_t ImageBytes(const ZAPU_BLOB_S &b)
{
    switch (b.u32Type) {
    case ZAPU_BLOB_YUV420SP:
        return uint64_t{b.u32Stride} * b.u32Height * 3 / 2;
    case ZAPU_BLOB_YUV422SP:
        return uint64_t{b.u32Stride} * b.u32Height * 2;
    default:
        return uint64_t{b.u32Chn} * b.u32Height * b.u32Stride;
    }
}

// Tells whether a caller's blob has the shape the model's node declares. Addresses and batch count
// are checked by Forward, which needs this result first because ImageBytes relies on a sound
// stride.
bool BlobFits(const ZAPU_BLOB_S &b, const hwk::Node &n)
{
    if (n.type > ZAPU_BLOB_VEC_S32 || b.u32Type != n.type || b.u32Width != n.width ||
        b.u32Height != n.height || b.u32Chn != hwk::BlobChannels(n.type, n.channels))
        return false;
    // A row must fit and strides go in steps of 16: an S32 blob of width 10 needs 40 bytes a row,
    // so 48 is the smallest stride accepted.
    return b.u32Stride % 16 == 0 && b.u32Stride >= RowBytes(b.u32Type, b.u32Width);
}

// Describes a checked blob for generators, observers and kernels. The name and data are borrowed,
// so a view must not outlive the model reference and buffers Forward works with.
PLAT_ZAPU_VIEW_S View(const ZAPU_BLOB_S &b, const hwk::Node &n, uint8_t *data)
{
    PLAT_ZAPU_VIEW_S v{};
    v.u32Type = b.u32Type;
    v.u32Num = b.u32Num;
    v.u32Stride = b.u32Stride;
    v.u32Width = b.u32Width;
    v.u32Height = b.u32Height;
    v.u32Chn = b.u32Chn;
    v.pszName = n.name;
    v.pu8Data = data;
    v.u64Bytes = ImageBytes(b) * b.u32Num;
    return v;
}

// Divides the batch back out of the total. Forward refuses a batch of 0 before it builds a view,
// which keeps the divisor non-zero.
uint64_t ViewImageBytes(const PLAT_ZAPU_VIEW_S &v)
{
    return v.u64Bytes / v.u32Num;
}

// Element (c, y, x) of one image of an element blob.
void Put(const PLAT_ZAPU_VIEW_S &v, uint8_t *img, uint64_t index, int32_t value)
{
    // The index counts elements without padding, in channel, row, column order. With width 4 and
    // height 3 a plane has 12 elements, so index 17 is channel 1, row 17 / 4 % 3 = 1, column 1,
    // and lands in row 1 * 3 + 1 = 4 of the image.
    const uint64_t plane = uint64_t{v.u32Height} * v.u32Width;
    const uint64_t c = index / plane;
    const uint64_t y = index / v.u32Width % v.u32Height;
    const uint64_t x = index % v.u32Width;
    uint8_t *row = img + (c * v.u32Height + y) * v.u32Stride;
    if (v.u32Type == ZAPU_BLOB_U8) {
        // Byte blobs saturate instead of wrapping: 300 is stored as 255 and -5 as 0.
        row[x] = static_cast<uint8_t>(std::min(255, std::max(0, value)));
        return;
    }
    uint8_t b[4];
    hwk::SetU32(b, static_cast<uint32_t>(value));
    memcpy(row + x * 4, b, 4);
}

uint64_t Elements(const PLAT_ZAPU_VIEW_S &v)
{
    return uint64_t{v.u32Chn} * v.u32Height * v.u32Width;
}

// Frame of a script for image n (TAG and BYTE read image n of source 0).
uint32_t SelectFrame(Loaded &m, const hwk::Node &n, uint32_t seg, uint32_t node, uint64_t blobPhys,
                     const PLAT_ZAPU_PASS_S &pass, uint32_t image)
{
    // These two modes depend on the input alone and leave the cursors untouched. The tag may lie
    // beyond the script's end, so callers compare the result with n.frames.
    if (n.select == hwk::kSelTag || n.select == hwk::kSelByte) {
        if (pass.u32SrcNum == 0)
            return 0;
        const PLAT_ZAPU_VIEW_S &s = pass.pstSrc[0];
        const uint8_t *img = s.pu8Data + image * ViewImageBytes(s);
        return n.select == hwk::kSelTag ? hwk::GetU32(img) : img[0]; // TAG: the u32, BYTE: byte 0
    }
    // A first use inserts a cursor at 0. It moves once per image, not per pass, so a batch of 2
    // consumes two frames.
    uint64_t &cursor = m.cursors[CursorKey{seg, node, blobPhys}];
    if (n.frames == 0)
        return 0xFFFFFFFFu;
    uint64_t c = cursor;
    // With 3 frames, cycling yields 0, 1, 2, 0, 1, while the remaining mode yields 0, 1, 2, 2, 2:
    // its cursor stops at 3 and the result is held at the last frame.
    if (n.select == hwk::kSelCycle) {
        cursor = (c + 1) % n.frames;
        return static_cast<uint32_t>(c);
    }
    cursor = std::min<uint64_t>(c + 1, n.frames);
    return static_cast<uint32_t>(std::min<uint64_t>(c, n.frames - 1));
}

// Flattens the same-numbered image of source 0 into the destination's elements, one source byte
// per element, scaled by kOne. Stride padding is skipped, and 32-bit sources are also read byte by
// byte. The shorter side sets the end: 8 source bytes into 10 elements leave the last two at the
// zero Generate put there.
void CopySrc(const PLAT_ZAPU_PASS_S &pass, const PLAT_ZAPU_VIEW_S &d, uint8_t *img, uint32_t image)
{
    if (pass.u32SrcNum == 0)
        return;
    const PLAT_ZAPU_VIEW_S &s = pass.pstSrc[0];
    const uint8_t *src = s.pu8Data + image * ViewImageBytes(s);
    const uint64_t rows = Rows(s.u32Type, s.u32Height, s.u32Chn);
    const uint64_t rowBytes = RowBytes(s.u32Type, s.u32Width);
    const uint64_t total = Elements(d);
    uint64_t k = 0;
    for (uint64_t r = 0; r < rows && k < total; ++r) {
        for (uint64_t x = 0; x < rowBytes && k < total; ++x)
            Put(d, img, k++, src[r * s.u32Stride + x] * hwk::kOne);
    }
}

// Means of a plane of bytes (× 4096), from rows [r0, r1), every step-th byte from first.
int32_t ByteMean(const uint8_t *img, uint32_t stride, uint64_t r0, uint64_t r1, uint64_t first,
                 uint64_t count, uint64_t step)
{
    uint64_t sum = 0;
    uint64_t n = 0;
    for (uint64_t r = r0; r < r1; ++r) {
        for (uint64_t i = 0; i < count; ++i, ++n)
            sum += img[r * stride + first + i * step];
    }
    // Scaling before the division keeps the fraction: bytes 1 and 2 give 3 * 4096 / 2 = 6144,
    // which is 1.5. The largest mean, 255 * 4096 = 1044480, fits the result. An empty range, such
    // as the chroma of a 4:2:0 image one row high, gives 0.
    return n == 0 ? 0 : static_cast<int32_t>(sum * hwk::kOne / n);
}

// Fills the destination with averages of the same-numbered image of each source, in source order:
// three values for a YUV source, one per channel otherwise. A YUV source followed by a two-channel
// byte source yields five values.
void SrcMean(const PLAT_ZAPU_PASS_S &pass, const PLAT_ZAPU_VIEW_S &d, uint8_t *img, uint32_t image)
{
    const uint64_t total = Elements(d);
    uint64_t k = 0;
    for (uint32_t si = 0; si < pass.u32SrcNum; ++si) {
        const PLAT_ZAPU_VIEW_S &s = pass.pstSrc[si];
        const uint8_t *src = s.pu8Data + image * ViewImageBytes(s);
        const uint32_t w = s.u32Width;
        const uint32_t h = s.u32Height;
        auto emit = [&](int32_t v) {
            // Averages beyond the destination's size are dropped; elements without an average keep
            // the zero from Generate.
            if (k < total)
                Put(d, img, k++, v);
        };
        switch (s.u32Type) {
        case ZAPU_BLOB_YUV420SP:
        case ZAPU_BLOB_YUV422SP: {
            const uint64_t chromaRows = s.u32Type == ZAPU_BLOB_YUV420SP ? h / 2 : h;
            emit(ByteMean(src, s.u32Stride, 0, h, 0, w, 1));
            // The chroma bytes are interleaved, so a step of 2 from byte 0 averages one component
            // and the same step from byte 1 the other.
            emit(ByteMean(src, s.u32Stride, h, h + chromaRows, 0, w / 2, 2));
            emit(ByteMean(src, s.u32Stride, h, h + chromaRows, 1, w / 2, 2));
            break;
        }
        case ZAPU_BLOB_U8:
            for (uint32_t c = 0; c < s.u32Chn; ++c)
                emit(ByteMean(src, s.u32Stride, uint64_t{c} * h, uint64_t{c + 1} * h, 0, w, 1));
            break;
        // 32-bit elements are averaged as they are, without the kOne factor used for bytes. The
        // sum is 64 bits wide so that large planes don't overflow, and the division truncates
        // towards zero.
        default:
            for (uint32_t c = 0; c < s.u32Chn; ++c) {
                int64_t sum = 0;
                for (uint64_t y = 0; y < h; ++y) {
                    const uint8_t *row = src + (uint64_t{c} * h + y) * s.u32Stride;
                    for (uint64_t x = 0; x < w; ++x)
                        sum += static_cast<int32_t>(hwk::GetU32(row + x * 4));
                }
                emit(static_cast<int32_t>(sum / static_cast<int64_t>(uint64_t{w} * h)));
            }
            break;
        }
    }
}

// Writes image `image` of destination d by its node's generator.
void Generate(Loaded &m, uint32_t seg, uint32_t dstIdx, const ZAPU_BLOB_S &blob,
              const PLAT_ZAPU_PASS_S &pass, uint32_t image)
{
    const hwk::Node &n = m.model.Dst(seg, dstIdx);
    const PLAT_ZAPU_VIEW_S &d = pass.pstDst[dstIdx];
    uint8_t *img = d.pu8Data + image * ViewImageBytes(d);
    // Clears row padding as well. The generators below rely on it: whatever they don't write,
    // including after an early break, reads as zero.
    memset(img, 0, ViewImageBytes(d));
    const uint64_t total = Elements(d);
    const uint8_t *data = m.model.Data(n);
    // Index in the model's whole node list, where a segment's sources precede its destinations:
    // firstNode 5, two sources and dstIdx 1 give 8.
    const uint32_t node = m.model.segments[seg].firstNode + m.model.segments[seg].srcCount + dstIdx;
    switch (n.generator) {
    case hwk::kGenConst:
        for (uint64_t k = 0; k < total; ++k)
            Put(d, img, k, n.args[0]);
        break;
    case hwk::kGenDense: {
        uint32_t f = SelectFrame(m, n, seg, node, blob.u64PhyAddr, pass, image);
        // A tag or byte that names no frame leaves the blob zero.
        if (f >= n.frames)
            break;
        // Frames lie back to back after the header, four bytes per element: with 10 elements,
        // frame 2 starts 80 bytes into the values.
        const uint8_t *vals = data + hwk::kDenseHeader + uint64_t{f} * total * 4;
        for (uint64_t k = 0; k < total; ++k)
            Put(d, img, k, static_cast<int32_t>(hwk::GetU32(vals + k * 4)));
        break;
    }
    case hwk::kGenSparse: {
        // A zero background is already in place from the memset.
        if (n.background != 0) {
            for (uint64_t k = 0; k < total; ++k)
                Put(d, img, k, n.background);
        }
        uint32_t f = SelectFrame(m, n, seg, node, blob.u64PhyAddr, pass, image);
        // Without a valid frame the blob keeps just its background.
        if (f >= n.frames)
            break;
        // A frame header holds the entry count and then the entries' offset, counted from the
        // start of the node's data.
        const uint8_t *fh = data + hwk::kSparseHeader + uint64_t{f} * hwk::kSparseFrameHdr;
        const uint32_t count = hwk::GetU32(fh);
        const uint8_t *en = data + hwk::GetU32(fh + 4);
        const uint64_t plane = uint64_t{d.u32Height} * d.u32Width;
        for (uint32_t i = 0; i < count; ++i, en += hwk::kSparseEntry) {
            // An entry gives channel, row and column as 16-bit numbers and its value at byte 8.
            // For a destination 4 wide and 3 high, entry (1, 1, 1) becomes 12 + 4 + 1 = 17, the
            // index Put splits up again.
            uint64_t k = hwk::GetU16(en) * plane + uint64_t{hwk::GetU16(en + 2)} * d.u32Width +
                         hwk::GetU16(en + 4);
            Put(d, img, k, static_cast<int32_t>(hwk::GetU32(en + 8)));
        }
        break;
    }
    case hwk::kGenKernel:
        // A kernel id other than the copy one selects the averages.
        if (n.args[0] == static_cast<int32_t>(hwk::kKernelCopySrc))
            CopySrc(pass, d, img, image);
        else
            SrcMean(pass, d, img, image);
        break;
    default: // ZERO
        break;
    }
}

// Creates a default entry for a key not seen before, so controls can be set before the model is
// loaded. The caller must hold the state lock.
Knobs &KnobsOf(Engine &e, uint32_t key)
{
    return e.knobs[key];
}

// Parses the file outside the lock, fills the caller's description and publishes the model last,
// so other threads can't find a half-built one. On an error return *out has not been touched.
int32_t LoadModel(const ZAPU_MEM_S *buf, ZAPU_MODEL_S *out)
{
    if (buf == nullptr || out == nullptr)
        return Code(KE_ERR_ZAPU_NULL_PTR);
    uint8_t *data = nullptr;
    if (buf->u32Size == 0 || !Resolve(buf->u64PhyAddr, buf->u64VirAddr, buf->u32Size, &data))
        return Code(KE_ERR_ZAPU_BAD_ADDR);
    const uint32_t key = hwk::Crc32(data, buf->u32Size);
    Engine &e = eng();
    {
        std::lock_guard<std::mutex> g(e.state);
        // Tested before parsing, so an injected code wins over a bad-model error.
        if (uint32_t c = KnobsOf(e, key).failLoad)
            return Code(c);
    }
    auto m = std::make_shared<Loaded>();
    if (hwk::Parse(data, buf->u32Size, &m->model) != hwk::Status::Ok)
        return Code(KE_ERR_ZAPU_BAD_MODEL);
    m->key = key;

    memset(out, 0, sizeof(*out));
    out->u32Magic = ZAPU_MODEL_MAGIC;
    out->u64PhyAddr = buf->u64PhyAddr;
    out->u64VirAddr = buf->u64VirAddr;
    out->u32Size = buf->u32Size;
    out->u32TmpBufSize = m->model.tmpSize;
    out->u32NetSegNum = static_cast<uint32_t>(m->model.segments.size());
    for (uint32_t s = 0; s < out->u32NetSegNum; ++s) {
        const hwk::Segment &sg = m->model.segments[s];
        ZAPU_SEG_S &o = out->astSeg[s];
        o.u32NetType = sg.netType;
        o.u32SrcNum = sg.srcCount;
        o.u32DstNum = sg.dstCount;
        for (uint32_t i = 0; i < sg.srcCount + sg.dstCount; ++i) {
            const hwk::Node &n = m->model.nodes[sg.firstNode + i];
            // Nodes are stored sources first: with two sources, i = 3 goes to astDstNode[1].
            ZAPU_NODE_S &on = i < sg.srcCount ? o.astSrcNode[i] : o.astDstNode[i - sg.srcCount];
            on.u32Type = n.type;
            on.u32Width = n.width;
            on.u32Height = n.height;
            on.u32Chn = n.channels;
            memcpy(on.szName, n.name, sizeof(on.szName));
        }
    }
    std::lock_guard<std::mutex> g(e.state);
    m->id = e.nextId++;
    // Id 0 is skipped when the counter wraps, so no load gets it.
    if (e.nextId == 0)
        e.nextId = 1;
    out->u32ModelId = m->id;
    e.models[m->id] = m;
    ++KnobsOf(e, key).loads;
    return KE_SUCCESS;
}

int32_t UnloadModel(ZAPU_MODEL_S *model)
{
    if (model == nullptr)
        return Code(KE_ERR_ZAPU_NULL_PTR);
    if (model->u32Magic != ZAPU_MODEL_MAGIC)
        return Code(KE_ERR_ZAPU_UNLOADED);
    Engine &e = eng();
    // Declared outside the locked block so that, if this is the last reference, the model is freed
    // after the lock is released.
    std::shared_ptr<Loaded> m;
    {
        std::lock_guard<std::mutex> g(e.state);
        auto it = e.models.find(model->u32ModelId);
        if (it == e.models.end())
            return Code(KE_ERR_ZAPU_UNLOADED);
        m = it->second; // a pass under way keeps its own reference
        e.models.erase(it);
        ++KnobsOf(e, m->key).unloads;
    }
    // A second unload through this structure fails on the magic. A copy of it still has the magic
    // but fails on the id, which is gone from the map.
    model->u32Magic = 0;
    return KE_SUCCESS;
}

int32_t GetTskBufSize(uint32_t batch, uint32_t regions, const ZAPU_MODEL_S *model, uint32_t *sizes,
                      uint32_t segNum)
{
    if (model == nullptr || sizes == nullptr)
        return Code(KE_ERR_ZAPU_NULL_PTR);
    std::shared_ptr<Loaded> m = Find(model);
    if (!m)
        return Code(KE_ERR_ZAPU_UNLOADED);
    if (batch == 0 || batch > ZAPU_MAX_BATCH || segNum != m->model.segments.size())
        return Code(KE_ERR_ZAPU_ILLEGAL_PARAM);
    Engine &e = eng();
    {
        std::lock_guard<std::mutex> g(e.state);
        if (uint32_t c = KnobsOf(e, m->key).failTskBuf)
            return Code(c);
    }
    // Sizes are stored as they are computed, so an error at a later segment leaves the earlier
    // entries written.
    for (uint32_t s = 0; s < segNum; ++s) {
        if (!hwk::TaskBufSize(m->model.segments[s], batch, regions, &sizes[s]))
            return Code(KE_ERR_ZAPU_ILLEGAL_PARAM);
    }
    return KE_SUCCESS;
}

// One checked pass; the engine lock is held by the caller.
uint32_t RunPass(Loaded &m, uint32_t seg, const ZAPU_BLOB_S *dst, PLAT_ZAPU_PASS_S &pass)
{
    Engine &e = eng();
    uint32_t delayUs = 0;
    PLAT_ZAPU_OBSERVER_FN observer = nullptr;
    void *observerUser = nullptr;
    {
        std::unique_lock<std::mutex> g(e.state);
        Knobs &k = KnobsOf(e, m.key);
        if (k.gate) {
            // Counted before the wait, so PLAT_TEST_ZapuWaitGate can see a pass that is still held
            // here.
            ++k.arrived;
            e.cv.notify_all();
            // The wait releases the state lock but not the engine lock. Test controls keep working
            // meanwhile, while passes of other models queue up behind this one.
            e.cv.wait(g, [&k] { return !k.gate || k.credits > 0; });
            // A credit is spent only if the gate is still closed; opening the gate lets the pass
            // through for free.
            if (k.gate)
                --k.credits;
        }
        // Read after the wait, so a delay or observer set while the pass was held applies to it.
        // The count includes passes that fail later in a kernel.
        delayUs = k.delayUs;
        observer = k.observer;
        observerUser = k.observerUser;
        ++k.passes;
    }
    if (delayUs != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    // Runs without the state lock but with the engine lock held: an observer may use the test
    // controls, but calling Forward from it would deadlock. It sees the destinations before this
    // pass writes them.
    if (observer != nullptr)
        observer(observerUser, &pass);
    // Starts after the gate, delay and observer, which keeps their time out of the total.
    plat::CpuSpan span(e.cpuNs);
    for (uint32_t i = 0; i < pass.u32DstNum; ++i) {
        const hwk::Node &n = m.model.Dst(seg, i);
        if (n.generator != hwk::kGenCallback) {
            for (uint32_t img = 0; img < pass.u32Num; ++img)
                Generate(m, seg, i, dst[i], pass, img);
            continue;
        }
        Kernel kern{nullptr, nullptr};
        {
            // Looked up by name on each pass, so a kernel may be registered after the model is
            // loaded. The copy lets the function run without the state lock; the engine lock is
            // still held, so it must not call Forward either.
            std::lock_guard<std::mutex> g(e.state);
            auto it = e.kernels.find(n.kernel);
            if (it != e.kernels.end())
                kern = it->second;
        }
        if (kern.fn == nullptr)
            return KE_ERR_ZAPU_NO_KERNEL;
        // A non-zero code ends the pass and becomes Forward's result. Destinations already written
        // stay written.
        if (uint32_t c = kern.fn(kern.user, &pass, i))
            return c;
    }
    return KE_SUCCESS;
}

// Runs a segment to completion on the calling thread. Arguments are checked before the engine lock
// is taken, so a rejected call neither waits for other passes nor moves a script cursor.
int32_t Forward(ZAPU_HANDLE *task, const ZAPU_BLOB_S *src, const ZAPU_MODEL_S *model,
                const ZAPU_BLOB_S *dst, const ZAPU_FORWARD_CTRL_S *ctrl)
{
    if (task == nullptr || model == nullptr || dst == nullptr || ctrl == nullptr ||
        (src == nullptr && ctrl->u32SrcNum != 0))
        return Code(KE_ERR_ZAPU_NULL_PTR);
    std::shared_ptr<Loaded> m = Find(model);
    if (!m)
        return Code(KE_ERR_ZAPU_UNLOADED);
    const uint32_t seg = ctrl->u32NetSegId;
    if (ctrl->enZapuId != 0 || seg >= m->model.segments.size())
        return Code(KE_ERR_ZAPU_ILLEGAL_PARAM);
    const hwk::Segment &sg = m->model.segments[seg];
    if ((sg.netType != ZAPU_NET_NORMAL && sg.netType != ZAPU_NET_RECURRENT) ||
        ctrl->u32SrcNum != sg.srcCount || ctrl->u32DstNum != sg.dstCount)
        return Code(KE_ERR_ZAPU_ILLEGAL_PARAM);

    const uint32_t num = dst[0].u32Num;
    if (num == 0 || num > ZAPU_MAX_BATCH)
        return Code(KE_ERR_ZAPU_ILLEGAL_PARAM);
    // The pass points into these arrays, so the views are valid only until this call returns.
    PLAT_ZAPU_VIEW_S srcViews[ZAPU_MAX_NODE_NUM];
    PLAT_ZAPU_VIEW_S dstViews[ZAPU_MAX_NODE_NUM];
    for (uint32_t i = 0; i < sg.srcCount + sg.dstCount; ++i) {
        const bool isSrc = i < sg.srcCount;
        const ZAPU_BLOB_S &b = isSrc ? src[i] : dst[i - sg.srcCount];
        const hwk::Node &n = m->model.nodes[sg.firstNode + i];
        // One batch size for the whole call, since image n of a destination is generated from
        // image n of the sources.
        if (b.u32Num != num)
            return Code(KE_ERR_ZAPU_ILLEGAL_PARAM);
        if (!BlobFits(b, n))
            return Code(KE_ERR_ZAPU_BLOB);
        uint8_t *p = nullptr;
        if (!Resolve(b.u64PhyAddr, b.u64VirAddr, ImageBytes(b) * num, &p))
            return Code(KE_ERR_ZAPU_BAD_ADDR);
        (isSrc ? srcViews[i] : dstViews[i - sg.srcCount]) = View(b, n, p);
    }
    uint8_t *p = nullptr;
    const ZAPU_MEM_S &tmp = ctrl->stTmpBuf;
    // The work buffers are checked for size and address, but the generators don't use them; p is
    // discarded here and below.
    if (tmp.u32Size < m->model.tmpSize || !Resolve(tmp.u64PhyAddr, tmp.u64VirAddr, tmp.u32Size, &p))
        return Code(KE_ERR_ZAPU_BAD_ADDR);
    uint32_t need = 0;
    const ZAPU_MEM_S &tsk = ctrl->stTskBuf;
    if (!hwk::TaskBufSize(sg, num, 0, &need) || tsk.u32Size < need ||
        !Resolve(tsk.u64PhyAddr, tsk.u64VirAddr, tsk.u32Size, &p))
        return Code(KE_ERR_ZAPU_BAD_ADDR);

    Engine &e = eng();
    {
        std::lock_guard<std::mutex> g(e.state);
        // Comes after the argument checks and before the pass: an injected failure isn't counted
        // as a pass and gives no task handle.
        if (uint32_t c = KnobsOf(e, m->key).failForward)
            return Code(c);
    }
    PLAT_ZAPU_PASS_S pass{};
    pass.u32Key = m->key;
    pass.u32ModelId = m->id;
    pass.u32SegIdx = seg;
    pass.u32NetType = sg.netType;
    pass.u32Num = num;
    pass.u32SrcNum = sg.srcCount;
    pass.u32DstNum = sg.dstCount;
    pass.pstSrc = srcViews;
    pass.pstDst = dstViews;
    uint32_t rc;
    {
        std::lock_guard<std::mutex> g(e.engine);
        rc = RunPass(*m, seg, dst, pass);
    }
    if (rc != KE_SUCCESS)
        return Code(rc);
    std::lock_guard<std::mutex> g(e.state);
    // Only a successful pass gets a handle, and 0 is skipped on wrap-around.
    ZAPU_HANDLE h = e.nextTask++;
    if (e.nextTask == 0)
        e.nextTask = 1;
    e.tasks[h] = m->key;
    // The smallest handle goes first. After 1025 passes handle 1 is dropped, and querying it
    // reports an unknown task.
    while (e.tasks.size() > kMaxTasks)
        e.tasks.erase(e.tasks.begin());
    *task = h;
    return KE_SUCCESS;
}

// The work is done before a handle exists, so waiting is only simulated: with busy set to 2, two
// queries for tasks of that model report busy and the third reports finished. The record stays, so
// a finished task can be queried again.
int32_t Query(uint32_t core, ZAPU_HANDLE task, uint32_t *finish)
{
    if (finish == nullptr)
        return Code(KE_ERR_ZAPU_NULL_PTR);
    if (core != 0)
        return Code(KE_ERR_ZAPU_ILLEGAL_PARAM);
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.state);
    auto it = e.tasks.find(task);
    if (it == e.tasks.end())
        return Code(KE_ERR_ZAPU_UNKNOWN_TASK);
    Knobs &k = KnobsOf(e, it->second);
    if (k.busy > 0) {
        --k.busy;
        *finish = 0;
        return Code(KE_ERR_ZAPU_BUSY);
    }
    *finish = 1;
    return KE_SUCCESS;
}

// Keeps standard exceptions from crossing the C interface and turns them into an error code.
template <typename F>
int32_t Guard(F f)
{
    try {
        return f();
    } catch (const std::exception &) { // allocation failures of the engine's own records
        return Code(KE_ERR_ZAPU_NOMEM);
    }
}

// Runs f under the state lock and then wakes waiters, since f may have opened the gate or added
// credits. The mutex isn't recursive, so f must not call back into these functions.
template <typename F>
void WithKnobs(uint32_t key, F f)
{
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.state);
    f(KnobsOf(e, key));
    e.cv.notify_all();
}

} // namespace

extern "C" {

int32_t KE_MPI_DVA_ZAPU_LoadModel(const ZAPU_MEM_S *pstModelBuf, ZAPU_MODEL_S *pstModel)
{
    return Guard([&] { return LoadModel(pstModelBuf, pstModel); });
}

int32_t KE_MPI_DVA_ZAPU_UnloadModel(ZAPU_MODEL_S *pstModel)
{
    return Guard([&] { return UnloadModel(pstModel); });
}

int32_t KE_MPI_DVA_ZAPU_GetTskBufSize(uint32_t u32MaxBatchNum, uint32_t u32MaxBboxNum,
                                      const ZAPU_MODEL_S *pstModel, uint32_t au32TskBufSize[],
                                      uint32_t u32NetSegNum)
{
    return Guard([&] {
        return GetTskBufSize(u32MaxBatchNum, u32MaxBboxNum, pstModel, au32TskBufSize, u32NetSegNum);
    });
}

int32_t KE_MPI_DVA_ZAPU_Forward(ZAPU_HANDLE *phZapuHandle, const ZAPU_BLOB_S astSrc[],
                                const ZAPU_MODEL_S *pstModel, const ZAPU_BLOB_S astDst[],
                                const ZAPU_FORWARD_CTRL_S *pstForwardCtrl, uint32_t bInstant)
{
    (void)bInstant; // every pass has finished when the call returns
    return Guard([&] { return Forward(phZapuHandle, astSrc, pstModel, astDst, pstForwardCtrl); });
}

int32_t KE_MPI_DVA_ZAPU_Query(uint32_t enZapuId, ZAPU_HANDLE zapuHandle, uint32_t *pbFinish,
                              uint32_t bBlock)
{
    (void)bBlock;
    return Guard([&] { return Query(enZapuId, zapuHandle, pbFinish); });
}

uint32_t PLAT_TEST_ZapuModelKey(const void *pData, uint32_t u32Size)
{
    return pData == nullptr ? 0 : hwk::Crc32(static_cast<const uint8_t *>(pData), u32Size);
}

// Loaded models, tasks and script cursors survive. Clearing the gate flag lets a held pass go on,
// which is why waiters are woken.
void PLAT_TEST_ZapuReset(void)
{
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.state);
    for (auto &kv : e.knobs)
        kv.second = Knobs{}; // entries stay: a pass at the gate holds a reference
    e.kernels.clear();
    e.cpuNs.store(0);
    e.cv.notify_all();
}

void PLAT_TEST_ZapuFailLoad(uint32_t u32Key, uint32_t u32Code)
{
    WithKnobs(u32Key, [&](Knobs &k) { k.failLoad = u32Code; });
}

void PLAT_TEST_ZapuFailTskBuf(uint32_t u32Key, uint32_t u32Code)
{
    WithKnobs(u32Key, [&](Knobs &k) { k.failTskBuf = u32Code; });
}

void PLAT_TEST_ZapuFailForward(uint32_t u32Key, uint32_t u32Code)
{
    WithKnobs(u32Key, [&](Knobs &k) { k.failForward = u32Code; });
}

void PLAT_TEST_ZapuBusy(uint32_t u32Key, uint32_t u32Count)
{
    WithKnobs(u32Key, [&](Knobs &k) { k.busy = u32Count; });
}

void PLAT_TEST_ZapuDelay(uint32_t u32Key, uint32_t u32Us)
{
    WithKnobs(u32Key, [&](Knobs &k) { k.delayUs = u32Us; });
}

void PLAT_TEST_ZapuGate(uint32_t u32Key, uint32_t bOn)
{
    WithKnobs(u32Key, [&](Knobs &k) {
        // The arrival count restarts only when the gate goes from open to closed. Closing a closed
        // gate keeps the count but still discards unused credits.
        if (bOn != 0 && !k.gate)
            k.arrived = 0;
        k.gate = bOn != 0;
        k.credits = 0;
    });
}

void PLAT_TEST_ZapuRelease(uint32_t u32Key, uint32_t u32Count)
{
    WithKnobs(u32Key, [&](Knobs &k) {
        // Credits given while the gate is open are ignored, so they can't let a pass through after
        // a later closing.
        if (k.gate)
            k.credits += u32Count;
    });
}

// Waits until u32Count passes have reached the gate since it was closed; returns 0, or -1 on
// timeout. The count is cumulative and the engine lock admits one pass at a time, so a second
// arrival needs the first to be released.
int32_t PLAT_TEST_ZapuWaitGate(uint32_t u32Key, uint32_t u32Count, uint32_t u32TimeoutMs)
{
    Engine &e = eng();
    std::unique_lock<std::mutex> g(e.state);
    Knobs &k = KnobsOf(e, u32Key);
    bool ok = e.cv.wait_for(g, std::chrono::milliseconds(u32TimeoutMs),
                            [&k, u32Count] { return k.arrived >= u32Count; });
    return ok ? 0 : -1;
}

void PLAT_TEST_ZapuObserve(uint32_t u32Key, PLAT_ZAPU_OBSERVER_FN pfn, void *pUser)
{
    WithKnobs(u32Key, [&](Knobs &k) {
        k.observer = pfn;
        k.observerUser = pUser;
    });
}

int32_t PLAT_TEST_ZapuRegisterKernel(const char *pszName, PLAT_ZAPU_KERNEL_FN pfn, void *pUser)
{
    if (pszName == nullptr)
        return -1;
    // Looking one byte past the limit tells a name of exactly the maximum length from a longer one
    // without reading further.
    size_t len = strnlen(pszName, hwk::kMaxKernelName + 1);
    if (len == 0 || len > hwk::kMaxKernelName)
        return -1;
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.state);
    // A null function removes the registration; a repeated name replaces the earlier one.
    if (pfn == nullptr)
        e.kernels.erase(pszName);
    else
        e.kernels[pszName] = Kernel{pfn, pUser};
    return 0;
}

uint32_t PLAT_TEST_ZapuLoadCount(uint32_t u32Key)
{
    uint32_t n = 0;
    WithKnobs(u32Key, [&](Knobs &k) { n = k.loads; });
    return n;
}

uint32_t PLAT_TEST_ZapuUnloadCount(uint32_t u32Key)
{
    uint32_t n = 0;
    WithKnobs(u32Key, [&](Knobs &k) { n = k.unloads; });
    return n;
}

uint32_t PLAT_TEST_ZapuPassCount(uint32_t u32Key)
{
    uint32_t n = 0;
    WithKnobs(u32Key, [&](Knobs &k) { n = k.passes; });
    return n;
}

uint64_t PLAT_TEST_ZapuCpuNs(void)
{
    return eng().cpuNs.load();
}

// Counts models still registered; one that was unloaded but is kept alive by a running pass isn't
// included.
uint32_t PLAT_TEST_ZapuLiveModels(void)
{
    Engine &e = eng();
    std::lock_guard<std::mutex> g(e.state);
    return static_cast<uint32_t>(e.models.size());
}

} // extern "C"
