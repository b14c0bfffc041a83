// Engine stand-in (ZAPU): load, task-buffer size, forward checks, query, generators.
#include <chrono>
#include <functional>

#include "hwk_text.h"
#include "zapu_fixture.h"

namespace {

using namespace zt;
using hwk::Gen;

constexpr uint32_t kCodeX = 0xA03380EEu; // an injected fault

// seg 0: two sources and two destinations; seg 1 with regions; seg 2 recurrent.
File ThreeSegments()
{
    hwk::Builder b;
    // The refusal tests depend on this number: a temporary buffer of 2999 bytes must be too small.
    b.TmpSize(3000);
    // The last two arguments size the task buffer: 100 bytes per image and 8 per region.
    // TaskBufferSizes and the "task buffer too small" case compute with them, so a change here
    // must be carried there.
    b.Segment(hwk::kNetPlain, 100, 8)
        .Src(hwk::kTypeYuv420, 32, 16, 3, "image")
        .Src(hwk::kTypeU8, 8, 4, 2, "aux")
        .Dst(hwk::kTypeS32, 4, 2, 2, "conf", Gen::Const(hwk::kOne))
        .Dst(hwk::kTypeVec, 6, 1, 1, "vec");
    b.Segment(hwk::kNetRoi, 10, 24).Src(hwk::kTypeS32, 4, 2, 2, "feat").Dst(hwk::kTypeS32, 1, 1, 1, "roi");
    // The Const(-3) output lets a test tell that the recurrent segment really ran, since a new
    // Pass starts with zeroed destinations.
    b.Segment(hwk::kNetRecurrent, 1000, 0).Src(hwk::kTypeS32, 4, 2, 2, "state").Dst(hwk::kTypeS32, 2, 1, 1, "next",
                                                                                 Gen::Const(-3));
    return b.Build();
}

TEST_F(Engine, LoadFillsTheDescription)
{
    Model m(ThreeSegments());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    const ZAPU_MODEL_S &d = m.desc;
    EXPECT_EQ(d.u32Magic, ZAPU_MODEL_MAGIC);
    EXPECT_NE(d.u32ModelId, 0u);
    // The description refers to the caller's block by both addresses, so the block has to stay
    // allocated as long as the model is loaded.
    EXPECT_EQ(d.u64PhyAddr, m.block.phys);
    EXPECT_EQ(d.u64VirAddr, reinterpret_cast<uintptr_t>(m.block.virt));
    EXPECT_EQ(d.u32Size, m.file.size());
    EXPECT_EQ(d.u32TmpBufSize, 3000u);
    ASSERT_EQ(d.u32NetSegNum, 3u);
    EXPECT_EQ(d.astSeg[0].u32NetType, 0u);
    EXPECT_EQ(d.astSeg[0].u32SrcNum, 2u);
    EXPECT_EQ(d.astSeg[0].u32DstNum, 2u);
    const ZAPU_NODE_S &img = d.astSeg[0].astSrcNode[0];
    EXPECT_EQ(img.u32Type, 2u);
    EXPECT_EQ(img.u32Width, 32u);
    EXPECT_EQ(img.u32Height, 16u);
    EXPECT_EQ(img.u32Chn, 3u);
    EXPECT_STREQ(img.szName, "image");
    EXPECT_STREQ(d.astSeg[0].astSrcNode[1].szName, "aux");
    EXPECT_STREQ(d.astSeg[0].astDstNode[1].szName, "vec");
    EXPECT_EQ(d.astSeg[0].astDstNode[1].u32Type, 4u);
    EXPECT_EQ(d.astSeg[1].u32NetType, 1u);
    EXPECT_STREQ(d.astSeg[1].astDstNode[0].szName, "roi");
    EXPECT_EQ(d.astSeg[2].u32NetType, 2u);
    EXPECT_EQ(d.astSeg[3].u32SrcNum, 0u) << "unused segments stay clear";
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(m.key), 1u);
    EXPECT_EQ(PLAT_TEST_ZapuLiveModels(), 1u);

    {
        // A second load of the same bytes from a block of its own. The key comes from the file
        // contents, so both loads count under m.key, and leaving this scope unloads the second
        // one, which gives the unload count of 1 below.
        Model again(m.file);
        ASSERT_EQ(again.rc, KE_SUCCESS);
        EXPECT_NE(again.desc.u32ModelId, d.u32ModelId) << "each load has its own id";
        EXPECT_EQ(PLAT_TEST_ZapuLoadCount(m.key), 2u) << "the same file is the same model";
    }
    EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(m.key), 1u);

    // Taken before the unload, so it still carries the magic and the model id. It must be refused
    // afterwards all the same, which shows that the engine tracks loaded models itself and does
    // not rely on the caller's description.
    ZAPU_MODEL_S copy = m.desc; // the inference handle keeps a copy
    ASSERT_EQ(KE_MPI_DVA_ZAPU_UnloadModel(&m.desc), KE_SUCCESS);
    EXPECT_EQ(PLAT_TEST_ZapuUnloadCount(m.key), 2u);
    // Unloading twice is an error and not a silent success; the same answer is expected for the
    // copy and for a size request made through it.
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_UnloadModel(&m.desc)), KE_ERR_ZAPU_UNLOADED);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_UnloadModel(&copy)), KE_ERR_ZAPU_UNLOADED);
    uint32_t sizes[3];
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_GetTskBufSize(1, 0, &copy, sizes, 3)), KE_ERR_ZAPU_UNLOADED);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_UnloadModel(nullptr)), KE_ERR_ZAPU_NULL_PTR);
}

TEST_F(Engine, LoadRefusals)
{
    const File f = ThreeSegments();
    const uint32_t key = PLAT_TEST_ZapuModelKey(f.data(), static_cast<uint32_t>(f.size()));
    ZAPU_MODEL_S d{};
    // The block is 16 bytes longer than the file. A size of n + 16 therefore still lies inside the
    // block and can only fail the check against the file, while n + 17 leaves the block and fails
    // as an address.
    Cmb big(static_cast<uint32_t>(f.size() + 16), "model");
    memcpy(big.p(), f.data(), f.size());
    // Holds the same valid model bytes, so a refusal can only come from where the memory is.
    std::vector<uint8_t> heap(f);

    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_LoadModel(nullptr, &d)), KE_ERR_ZAPU_NULL_PTR);
    ZAPU_MEM_S mem = big.mem();
    // big.mem() covers the 16 spare bytes too; cutting the size to the file leaves the null
    // description as the sole reason for the refusal.
    mem.u32Size = static_cast<uint32_t>(f.size());
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_LoadModel(&mem, nullptr)), KE_ERR_ZAPU_NULL_PTR);

    struct Case {
        const char *what;
        ZAPU_MEM_S mem;
        uint32_t want;
    };
    const uint32_t n = static_cast<uint32_t>(f.size());
    // The first five entries fail on the memory range: not media memory, physical address 0, two
    // addresses that disagree by 4 bytes, an end past the block, or an empty range. The last two
    // describe valid memory whose size differs from the file's, which is a bad model and not a bad
    // address.
    const Case cases[] = {
        {"heap memory", {0x1000, reinterpret_cast<uintptr_t>(heap.data()), n, 0}, KE_ERR_ZAPU_BAD_ADDR},
        {"physical address 0", {0, big.mem().u64VirAddr, n, 0}, KE_ERR_ZAPU_BAD_ADDR},
        {"virtual address of another place", {big.phys, big.mem().u64VirAddr + 4, n, 0}, KE_ERR_ZAPU_BAD_ADDR},
        {"size past the block", {big.phys, big.mem().u64VirAddr, n + 17, 0}, KE_ERR_ZAPU_BAD_ADDR},
        {"size 0", {big.phys, big.mem().u64VirAddr, 0, 0}, KE_ERR_ZAPU_BAD_ADDR},
        {"block larger than the file", {big.phys, big.mem().u64VirAddr, n + 16, 0}, KE_ERR_ZAPU_BAD_MODEL},
        {"block shorter than the file", {big.phys, big.mem().u64VirAddr, n - 1, 0}, KE_ERR_ZAPU_BAD_MODEL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(U(KE_MPI_DVA_ZAPU_LoadModel(&c.mem, &d)), c.want) << c.what;

    File bad = f;
    // Only the segment count changes. The file still holds three segments, so a count of 9 must be
    // refused when the model is loaded.
    bad[hwk::kHdrSegCount] = 9;
    Model corrupt(bad);
    EXPECT_EQ(U(corrupt.rc), KE_ERR_ZAPU_BAD_MODEL);

    // The fault is tied to the key and not to a loaded model, so it can be set before the load. It
    // stays in force until it is set back to 0.
    PLAT_TEST_ZapuFailLoad(key, kCodeX);
    {
        Model m(f);
        EXPECT_EQ(U(m.rc), kCodeX);
    }
    PLAT_TEST_ZapuFailLoad(key, 0);
    {
        Model m(f);
        EXPECT_EQ(m.rc, KE_SUCCESS);
    }
    // Of all the attempts with these bytes only the last one succeeded, so a single load is
    // counted.
    EXPECT_EQ(PLAT_TEST_ZapuLoadCount(key), 1u) << "refused loads are not counted";
}

TEST_F(Engine, TaskBufferSizes)
{
    Model m(ThreeSegments());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    uint32_t s[3] = {};
    // Four images and 10 regions give 400 + 80 = 480 bytes for segment 0, 40 + 240 = 280 for
    // segment 1, and 4 * 1000 = 4000 for segment 2, which has no share per region.
    ASSERT_EQ(KE_MPI_DVA_ZAPU_GetTskBufSize(4, 10, &m.desc, s, 3), KE_SUCCESS);
    EXPECT_EQ(s[0], 100u * 4 + 8 * 10);
    EXPECT_EQ(s[1], 10u * 4 + 24 * 10);
    EXPECT_EQ(s[2], 4000u);
    // One image without regions would need only 10 bytes in segment 1, below the minimum of 64.
    ASSERT_EQ(KE_MPI_DVA_ZAPU_GetTskBufSize(1, 0, &m.desc, s, 3), KE_SUCCESS);
    EXPECT_EQ(s[1], 64u) << "at least 64";
    // The two image counts lie just outside the accepted range of 1 to 32. The third refusal is
    // for an array of 2 entries, which does not match the model's three segments.
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_GetTskBufSize(0, 0, &m.desc, s, 3)), KE_ERR_ZAPU_ILLEGAL_PARAM);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_GetTskBufSize(33, 0, &m.desc, s, 3)), KE_ERR_ZAPU_ILLEGAL_PARAM);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_GetTskBufSize(1, 0, &m.desc, s, 2)), KE_ERR_ZAPU_ILLEGAL_PARAM);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_GetTskBufSize(1, 0, &m.desc, nullptr, 3)), KE_ERR_ZAPU_NULL_PTR);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_GetTskBufSize(1, 0, nullptr, s, 3)), KE_ERR_ZAPU_NULL_PTR);
    PLAT_TEST_ZapuFailTskBuf(m.key, kCodeX);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_GetTskBufSize(1, 0, &m.desc, s, 3)), kCodeX);
}

TEST_F(Engine, ForwardRefusesWhatTheEngineCannotRun)
{
    Model m(ThreeSegments());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    ZAPU_MODEL_S other = m.desc;
    // An id that belongs to no load, with the magic intact. The description below is the reverse:
    // a loaded id with the magic cleared. Both must be answered as unloaded.
    other.u32ModelId += 1000;
    ZAPU_MODEL_S cleared = m.desc;
    cleared.u32Magic = 0;
    struct Case {
        const char *what;
        // Spoils one thing in a Pass that is otherwise ready to run, so the expected code can be
        // put down to that one change.
        std::function<void(Pass &)> damage;
        uint32_t want;
    };
    // The stride cases separate three rules. 20 holds the 16-byte row but is no multiple of 16; 0
    // is a multiple but shorter than the 8-byte row; 32 is a legal stride, yet it doubles the 256
    // bytes of "aux" to 512 and runs out of the block, so it is an address error and not a blob
    // error.
    const Case cases[] = {
        {"engine core 1", [](Pass &p) { p.ctrl.enZapuId = 1; }, KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"segment 3 of 3", [](Pass &p) { p.ctrl.u32NetSegId = 3; }, KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"segment with regions", [](Pass &p) { p.ctrl.u32NetSegId = 1; }, KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"source count", [](Pass &p) { p.ctrl.u32SrcNum = 1; }, KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"destination count", [](Pass &p) { p.ctrl.u32DstNum = 3; }, KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"num 0",
         [](Pass &p) {
             // The four blobs change together; otherwise the pass would be refused for differing
             // counts and the range check would go untested.
             for (auto *b : {&p.src[0], &p.src[1], &p.dst[0], &p.dst[1]})
                 b->u32Num = 0;
         },
         KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"num 33",
         [](Pass &p) {
             // 33 is one past the largest batch. The blocks hold only 2 images, and the expected
             // code shows that the count is refused before the addresses are.
             for (auto *b : {&p.src[0], &p.src[1], &p.dst[0], &p.dst[1]})
                 b->u32Num = 33;
         },
         KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"num differs between blobs", [](Pass &p) { p.src[1].u32Num = 1; }, KE_ERR_ZAPU_ILLEGAL_PARAM},
        {"blob type", [](Pass &p) { p.dst[0].u32Type = ZAPU_BLOB_VEC_S32; }, KE_ERR_ZAPU_BLOB},
        {"width", [](Pass &p) { p.src[0].u32Width = 30; }, KE_ERR_ZAPU_BLOB},
        {"height", [](Pass &p) { p.src[1].u32Height = 5; }, KE_ERR_ZAPU_BLOB},
        {"YUV channels", [](Pass &p) { p.src[0].u32Chn = 1; }, KE_ERR_ZAPU_BLOB},
        {"vector channels", [](Pass &p) { p.dst[1].u32Chn = 2; }, KE_ERR_ZAPU_BLOB},
        {"stride not a multiple of 16", [](Pass &p) { p.dst[0].u32Stride = 20; }, KE_ERR_ZAPU_BLOB},
        {"stride below a row", [](Pass &p) { p.src[1].u32Stride = 0; }, KE_ERR_ZAPU_BLOB},
        {"stride past the block", [](Pass &p) { p.src[1].u32Stride = 32; }, KE_ERR_ZAPU_BAD_ADDR},
        {"blob in heap memory", [](Pass &p) { p.src[0].u64PhyAddr = 0x10; }, KE_ERR_ZAPU_BAD_ADDR},
        {"blob address 0", [](Pass &p) { p.dst[1].u64PhyAddr = 0; }, KE_ERR_ZAPU_BAD_ADDR},
        {"blob virtual address elsewhere", [](Pass &p) { p.dst[0].u64VirAddr += 16; }, KE_ERR_ZAPU_BAD_ADDR},
        {"blob running past its block",
         [](Pass &p) {
             // Both addresses move by the same amount and still agree. The blob fills its block
             // exactly (stride 16 * 2 rows * 2 channels * 2 images = 128 bytes), so its last 16
             // bytes now fall outside.
             p.dst[0].u64PhyAddr += 16;
             p.dst[0].u64VirAddr += 16;
         },
         KE_ERR_ZAPU_BAD_ADDR},
        {"temporary buffer too small", [](Pass &p) { p.ctrl.stTmpBuf.u32Size = 2999; }, KE_ERR_ZAPU_BAD_ADDR},
        {"no temporary buffer", [](Pass &p) { p.ctrl.stTmpBuf = ZAPU_MEM_S{}; }, KE_ERR_ZAPU_BAD_ADDR},
        {"task buffer too small", [](Pass &p) { p.ctrl.stTskBuf.u32Size = 2 * 100 - 1; }, KE_ERR_ZAPU_BAD_ADDR},
        {"task buffer past its block", [](Pass &p) { p.ctrl.stTskBuf.u32Size += 1; }, KE_ERR_ZAPU_BAD_ADDR},
        {"model of no load", [&other](Pass &p) { p.model = &other; }, KE_ERR_ZAPU_UNLOADED},
        {"cleared description", [&cleared](Pass &p) { p.model = &cleared; }, KE_ERR_ZAPU_UNLOADED},
        {"no model", [](Pass &p) { p.model = nullptr; }, KE_ERR_ZAPU_NULL_PTR},
        {"injected fault", [&m](Pass &) { PLAT_TEST_ZapuFailForward(m.key, kCodeX); }, kCodeX},
    };
    for (const Case &c : cases) {
        // A new Pass for each case keeps one case's damage out of the next.
        Pass p(m, 0, 2);
        // Segment 0 would write constants over this pattern, so a pass that wrote before it was
        // refused would show up in DstAll.
        p.FillDst(0xEE);
        c.damage(p);
        EXPECT_EQ(U(p.Run()), c.want) << c.what;
        EXPECT_TRUE(p.DstAll(0xEE)) << c.what << ": a refused pass writes nothing";
        // The last case injects a fault that would otherwise stay set and fail the good passes
        // below.
        PLAT_TEST_ZapuFailForward(m.key, 0);
    }
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key), 0u);

    Pass p(m, 0, 2);
    ZAPU_HANDLE h = 0;
    // Called directly because Pass::Forward hands over its own arrays and control block and so
    // cannot pass a null for them.
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Forward(nullptr, p.src, &m.desc, p.dst, &p.ctrl, 1)), KE_ERR_ZAPU_NULL_PTR);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Forward(&h, nullptr, &m.desc, p.dst, &p.ctrl, 1)), KE_ERR_ZAPU_NULL_PTR);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Forward(&h, p.src, &m.desc, nullptr, &p.ctrl, 1)), KE_ERR_ZAPU_NULL_PTR);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Forward(&h, p.src, &m.desc, p.dst, nullptr, 1)), KE_ERR_ZAPU_NULL_PTR);

    ASSERT_EQ(p.Run(), KE_SUCCESS) << "the undamaged pass runs";
    // The last element of the last image: channel 1, row 1, column 3 of image 1. Its value shows
    // that the constant reached the end of the batch.
    EXPECT_EQ(p.Out(0, 1, 1, 1, 3), hwk::kOne);
    Pass recurrent(m, 2, 1);
    ASSERT_EQ(recurrent.Run(), KE_SUCCESS) << "net type 2 runs";
    EXPECT_EQ(recurrent.Out(0, 0, 0, 0, 1), -3);
    // Only the two completed passes count, not the refused cases nor the calls with null pointers.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key), 2u);
}

TEST_F(Engine, QueryAnswersDoneUnknownAndBusy)
{
    Model m(ThreeSegments());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 1);
    uint32_t finish = 7;
    // Neither handle was issued by a Forward call. Handle 0 being unknown is what allows the tests
    // to use 0 as the "no task yet" value.
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Query(0, 0, &finish, 1)), KE_ERR_ZAPU_UNKNOWN_TASK);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Query(0, 0xFFFFFFu, &finish, 1)), KE_ERR_ZAPU_UNKNOWN_TASK);

    ZAPU_HANDLE h = 0;
    ASSERT_EQ(p.Forward(&h), KE_SUCCESS);
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Query(1, h, &finish, 1)), KE_ERR_ZAPU_ILLEGAL_PARAM) << "only core 0";
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Query(0, h, nullptr, 1)), KE_ERR_ZAPU_NULL_PTR);
    // The two refused queries before this one must not use up the task: it can still be queried
    // and reports that it is done.
    ASSERT_EQ(KE_MPI_DVA_ZAPU_Query(0, h, &finish, 1), KE_SUCCESS);
    EXPECT_EQ(finish, 1u);
    ZAPU_HANDLE h2 = 0;
    ASSERT_EQ(p.Forward(&h2), KE_SUCCESS);
    EXPECT_NE(h2, h);

    // Busy answers counted down over the queries of the model's tasks; the layer
    // gives up after 4 queries.
    struct Case {
        uint32_t busy;
        uint32_t first;  // result of the first pass
        uint32_t second; // of the next one
    };
    // Traced with the 4 queries of Run: 3 busy answers leave the fourth query to succeed; 4 use up
    // the first pass and leave none for the second; 5 leave one, which the second pass gets over;
    // 8 use up both passes. Every row ends with the counter at 0, so the rows do not affect each
    // other.
    const Case cases[] = {
        {3, KE_SUCCESS, KE_SUCCESS},
        {4, KE_ERR_ZAPU_BUSY, KE_SUCCESS},
        {5, KE_ERR_ZAPU_BUSY, KE_SUCCESS},
        {8, KE_ERR_ZAPU_BUSY, KE_ERR_ZAPU_BUSY},
    };
    for (const Case &c : cases) {
        PLAT_TEST_ZapuBusy(m.key, c.busy);
        EXPECT_EQ(U(p.Run()), c.first) << c.busy;
        EXPECT_EQ(U(p.Run()), c.second) << c.busy;
    }
    // No busy answers are left over from the table, so a further pass succeeds.
    EXPECT_EQ(p.Run(), KE_SUCCESS);

    PLAT_TEST_ZapuBusy(m.key, 1);
    ASSERT_EQ(p.Forward(&h), KE_SUCCESS);
    // The last argument is 0 here where Run passes 1. A busy answer also sets finish to 0,
    // overwriting the 1 left by the earlier query, and the same handle can be asked again until it
    // succeeds.
    EXPECT_EQ(U(KE_MPI_DVA_ZAPU_Query(0, h, &finish, 0)), KE_ERR_ZAPU_BUSY);
    EXPECT_EQ(finish, 0u);
    EXPECT_EQ(KE_MPI_DVA_ZAPU_Query(0, h, &finish, 0), KE_SUCCESS);
    EXPECT_EQ(finish, 1u);
}

TEST_F(Engine, ConstAndZeroWriteEveryImageOfTheBatch)
{
    hwk::Builder b;
    // One destination for each way a value can be stored: s32 as it is, u8 limited at the top (300
    // becomes 255) and at the bottom (-4 becomes 0), a vector, and a YUV image written by the Zero
    // generator.
    b.Segment()
        .Src(hwk::kTypeU8, 8, 2, 1, "in")
        .Dst(hwk::kTypeS32, 3, 2, 2, "s32", Gen::Const(3 * hwk::kOne))
        .Dst(hwk::kTypeU8, 5, 3, 2, "high", Gen::Const(300))
        .Dst(hwk::kTypeU8, 5, 1, 1, "low", Gen::Const(-4))
        .Dst(hwk::kTypeVec, 4, 1, 3, "vec", Gen::Const(7))
        .Dst(hwk::kTypeYuv420, 8, 4, 3, "yuv", Gen::Zero());
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    // The blocks are sized for three images, which leaves a third image behind the two that run.
    Pass p(m, 0, 3);
    p.FillDst(0xEE);
    // Index 0 is the source and 1 to 5 are the destinations. The source has to change too, because
    // a num that differs between blobs is refused.
    for (uint32_t i = 0; i < 1 + 5; ++i) // run two of the three images
        (i == 0 ? p.src[0] : p.dst[i - 1]).u32Num = 2;
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    for (uint32_t n = 0; n < 2; ++n) {
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t y = 0; y < 2; ++y) {
                for (uint32_t x = 0; x < 3; ++x)
                    EXPECT_EQ(p.Out(0, n, c, y, x), 3 * hwk::kOne) << n << c << y << x;
            }
            for (uint32_t y = 0; y < 3; ++y) {
                for (uint32_t x = 0; x < 5; ++x)
                    EXPECT_EQ(p.OutU8(1, n, c, y, x), 255) << "clamped";
            }
        }
        EXPECT_EQ(p.OutU8(2, n, 0, 0, 4), 0) << "clamped";
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(p.Out(3, n, 0, 0, x), 7);
        // Width 3 takes 12 bytes of a 16-byte row, so byte 12 is the first padding byte. It held
        // 0xEE before the pass.
        EXPECT_EQ(p.DstImg(0, n)[3 * 4], 0) << "row padding is cleared";
        const uint8_t *yuv = p.DstImg(4, n);
        // Goes through stride padding and chroma rows as well: 16 * 4 * 3 / 2 = 96 bytes for each
        // image.
        for (uint64_t k = 0; k < ImageBytes(p.dst[4]); ++k)
            ASSERT_EQ(yuv[k], 0) << k;
    }
    // Image 2 starts right after the data of the two that ran, so its first byte would catch a
    // write that went one image too far.
    EXPECT_EQ(p.DstImg(0, 2)[0], 0xEE) << "images beyond num stay untouched";
    EXPECT_EQ(p.DstImg(4, 2)[0], 0xEE);
}

TEST_F(Engine, DenseCycleKeepsACursorPerBlobAndNode)
{
    hwk::Builder b;
    // The scripts have 3 and 2 frames and the batch has 2 images, so the two cursors wrap at
    // different times and a shared cursor would give wrong values.
    b.Segment()
        .Src(hwk::kTypeU8, 4, 1, 1, "in")
        .Dst(hwk::kTypeS32, 2, 1, 1, "three", Gen::Dense(hwk::kSelCycle, {{1, 2}, {3, 4}, {5, 6}}))
        .Dst(hwk::kTypeS32, 1, 1, 1, "two", Gen::Dense(hwk::kSelCycle, {{10}, {20}}));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass a(m, 0, 2);
    // Collects image n's two elements of "three" followed by its single element of "two".
    auto frames = [](const Pass &p, uint32_t n) {
        return std::vector<int32_t>{p.Out(0, n, 0, 0, 0), p.Out(0, n, 0, 0, 1), p.Out(1, n, 0, 0, 0)};
    };
    ASSERT_EQ(a.Run(), KE_SUCCESS);
    EXPECT_EQ(frames(a, 0), (std::vector<int32_t>{1, 2, 10}));
    EXPECT_EQ(frames(a, 1), (std::vector<int32_t>{3, 4, 20}));
    // The cursors carry on from the first pass. "three" delivers its third frame and then starts
    // over, while "two" has already come round to its first frame.
    ASSERT_EQ(a.Run(), KE_SUCCESS);
    EXPECT_EQ(frames(a, 0), (std::vector<int32_t>{5, 6, 10}));
    EXPECT_EQ(frames(a, 1), (std::vector<int32_t>{1, 2, 20})) << "wraps";

    // Runs the same model and segment with different destination blocks, and so starts at the
    // first frame.
    Pass other(m, 0, 1); // another inference handle's blobs
    ASSERT_EQ(other.Run(), KE_SUCCESS);
    EXPECT_EQ(frames(other, 0), (std::vector<int32_t>{1, 2, 10}));
    ASSERT_EQ(a.Run(), KE_SUCCESS);
    // The run of the other blobs has not moved these cursors. "three" has delivered 4 frames and
    // continues with its second; "two" has also delivered 4 and is back at its first.
    EXPECT_EQ(frames(a, 0), (std::vector<int32_t>{3, 4, 10}));
}

TEST_F(Engine, HoldRepeatsTheLastFrameAndEmptyScriptsWriteBackground)
{
    hwk::Builder b;
    // Three cases of a script running out: the last frame is held, a dense script without frames
    // gives 0, and a sparse one without frames gives its background value 9.
    b.Segment()
        .Src(hwk::kTypeU8, 4, 1, 1, "in")
        .Dst(hwk::kTypeS32, 1, 1, 1, "hold", Gen::Dense(hwk::kSelHold, {{1}, {2}}))
        .Dst(hwk::kTypeS32, 1, 1, 1, "empty", Gen::Dense(hwk::kSelCycle, {}))
        .Dst(hwk::kTypeS32, 2, 1, 1, "sparse", Gen::Sparse(hwk::kSelHold, 9, {}));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 1);
    // Without this pattern the zeros expected from "empty" could simply be those of the new block.
    p.FillDst(0xEE);
    std::vector<int32_t> got;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(p.Run(), KE_SUCCESS);
        got.push_back(p.Out(0, 0, 0, 0, 0));
        EXPECT_EQ(p.Out(1, 0, 0, 0, 0), 0);
        EXPECT_EQ(p.Out(2, 0, 0, 0, 1), 9);
    }
    // Frames 1 and 2 are used up after two passes; the third and fourth pass repeat the 2.
    EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 2, 2}));
}

TEST_F(Engine, TagTakesTheFrameStampedInTheImage)
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 16, 4, 3, "image")
        .Dst(hwk::kTypeS32, 1, 1, 1, "dense", Gen::Dense(hwk::kSelTag, {{100}, {200}, {300}}))
        .Dst(hwk::kTypeS32, 2, 1, 1, "sparse", Gen::Sparse(hwk::kSelTag, -1, {{{0, 0, 1, 7}}, {}}));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 4);
    // The tags are out of order and differ from the image index, so a generator that counted
    // images instead of reading the tag would fail.
    const uint32_t tags[] = {2, 0, 3, 1};
    for (uint32_t n = 0; n < 4; ++n) {
        // The fill comes first, because it covers the four bytes that then receive the tag.
        memset(p.SrcImg(0, n), 0x80, ImageBytes(p.src[0]));
        hwk::SetU32(p.SrcImg(0, n), tags[n]);
    }
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    const int32_t dense[] = {300, 100, 0, 200}; // frame 3 is past the script: background 0
    // The sparse script sets element (0, 0, 1) to 7 in frame 0 only. Frame 1 has no entries and
    // tags 2 and 3 are past its end, so these three give the background -1.
    const int32_t sparse1[] = {-1, 7, -1, -1};
    for (uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(p.Out(0, n, 0, 0, 0), dense[n]) << n;
        EXPECT_EQ(p.Out(1, n, 0, 0, 0), -1) << n;
        EXPECT_EQ(p.Out(1, n, 0, 0, 1), sparse1[n]) << n;
    }
}

// The source is 20 wide: stride 32, so image n starts n × 192 bytes into the blob. The second
// segment has no source.
constexpr const char *kByteModel = R"(segment
src crop type=2 w=20 h=4 c=3
dst dense type=0 w=1 h=1 c=1 gen=dense select=byte
frame 100
frame 200
frame 300
dst sparse type=0 w=2 h=1 c=1 gen=sparse select=byte bg=-1
frame 0,0,1=7
frame
segment
dst none type=0 w=1 h=1 c=1 gen=dense select=byte
frame 5
frame 6
)";

TEST_F(Engine, ByteTakesTheFrameFromByteZeroOfEachImage)
{
    // The model is described twice, once as text and once through the builder. Comparing the built
    // files shows that the text form produces the same bytes, and the passes below then run the
    // text version.
    hwk::Builder text;
    std::string err;
    ASSERT_TRUE(hwk::ParseText(kByteModel, &text, &err)) << err;
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeYuv420, 20, 4, 3, "crop")
        .Dst(hwk::kTypeS32, 1, 1, 1, "dense", Gen::Dense(hwk::kSelByte, {{100}, {200}, {300}}))
        .Dst(hwk::kTypeS32, 2, 1, 1, "sparse", Gen::Sparse(hwk::kSelByte, -1, {{{0, 0, 1, 7}}, {}}));
    // Without a source there is no byte to read, so this segment tests the fallback to frame 0.
    b.Segment().Dst(hwk::kTypeS32, 1, 1, 1, "none", Gen::Dense(hwk::kSelByte, {{5}, {6}}));
    ASSERT_EQ(text.Build(), b.Build()) << "select=byte is selection 3";
    Model m(text.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);

    struct Case {
        const char *what;
        uint8_t fill;  // every byte of the image
        uint8_t first; // then byte 0
        int32_t dense;
        int32_t sparse; // element (0, 0, 1)
    };
    // The first row separates this selection from the u32 tag: with all bytes 2 the tag would read
    // 0x02020202, far past the script, yet byte 0 picks frame 2 and gives 300. The sparse script
    // has only frames 0 and 1, so it gives its background there. Only a first byte of 0 reaches
    // the entry that writes 7.
    const Case cases[] = {
        {"crop of a target painted in grey 2 (its u32 tag is past the script)", 2, 2, 300, -1},
        {"byte 0 of 0, the rest of the image 0x40", 0x40, 0, 100, 7},
        {"byte 0 of 1, the rest of the image 0", 0, 1, 200, -1},
        {"byte 0 of 3, past the script", 0x40, 3, 0, -1},
        {"byte 0 of 255, past the script", 0, 255, 0, -1},
    };
    const uint32_t num = sizeof(cases) / sizeof(cases[0]);
    Pass p(m, 0, num);
    p.FillDst(0xEE);
    for (uint32_t n = 0; n < num; ++n) {
        memset(p.SrcImg(0, n), cases[n].fill, ImageBytes(p.src[0]));
        // Must follow the fill, which would overwrite it. The other bytes keep a different value
        // in four of the rows, so reading anything but byte 0 would pick another frame.
        p.SrcImg(0, n)[0] = cases[n].first;
    }
    for (int run = 0; run < 2; ++run) { // no cursor: the same frames again
        ASSERT_EQ(p.Run(), KE_SUCCESS);
        for (uint32_t n = 0; n < num; ++n) {
            EXPECT_EQ(p.Out(0, n, 0, 0, 0), cases[n].dense) << cases[n].what;
            EXPECT_EQ(p.Out(1, n, 0, 0, 0), -1) << cases[n].what;
            EXPECT_EQ(p.Out(1, n, 0, 0, 1), cases[n].sparse) << cases[n].what;
        }
    }

    // Two images with nothing to select by: both get 5, so the choice does not advance within the
    // batch as a cycle would.
    Pass none(m, 1, 2);
    ASSERT_EQ(none.Run(), KE_SUCCESS);
    EXPECT_EQ(none.Out(0, 0, 0, 0, 0), 5) << "frame 0 without a source";
    EXPECT_EQ(none.Out(0, 1, 0, 0, 0), 5);
}

TEST_F(Engine, SparseWritesBackgroundThenEntries)
{
    hwk::Builder b;
    // An entry is channel, row, column, value: {1, 1, 2, 9} puts 9 at channel 1, row 1, column 2.
    // The script of "s32" has two frames, the second without entries; "u8" has one frame, so both
    // images use it.
    b.Segment()
        .Src(hwk::kTypeU8, 4, 1, 1, "in")
        .Dst(hwk::kTypeS32, 3, 2, 2, "s32", Gen::Sparse(hwk::kSelCycle, 5, {{{1, 1, 2, 9}, {0, 0, 0, -3}}, {}}))
        .Dst(hwk::kTypeU8, 3, 1, 1, "u8", Gen::Sparse(hwk::kSelCycle, 0, {{{0, 0, 1, 300}}}));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 2);
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    for (uint32_t n = 0; n < 2; ++n) {
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t y = 0; y < 2; ++y) {
                for (uint32_t x = 0; x < 3; ++x) {
                    // Image 0 takes frame 0 with its two entries. Image 1 takes the empty frame
                    // and must be background throughout, which also shows that nothing carries
                    // over from image 0.
                    int32_t want = 5;
                    if (n == 0 && c == 1 && y == 1 && x == 2)
                        want = 9;
                    if (n == 0 && c == 0 && y == 0 && x == 0)
                        want = -3;
                    EXPECT_EQ(p.Out(0, n, c, y, x), want) << n << c << y << x;
                }
            }
        }
        // The entry of 300 is limited to 255 for a u8 blob, just like a constant.
        EXPECT_EQ(p.OutU8(1, n, 0, 0, 1), 255);
        EXPECT_EQ(p.OutU8(1, n, 0, 0, 0), 0);
    }
}

TEST_F(Engine, CopySrcDeliversTheSourceBytesTimes4096)
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeU8, 5, 2, 2, "planes")
        .Dst(hwk::kTypeS32, 5, 2, 2, "copy", Gen::Kernel(hwk::kKernelCopySrc));
    b.Segment()
        .Src(hwk::kTypeYuv420, 6, 4, 3, "yuv")
        .Dst(hwk::kTypeS32, 6, 7, 1, "copy", Gen::Kernel(hwk::kKernelCopySrc)); // one row more than the image
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);

    Pass p(m, 0, 2);
    for (uint32_t n = 0; n < 2; ++n) {
        uint8_t *img = p.SrcImg(0, n);
        // Bytes 5 to 15 of a row are padding. If the copy went through them, 0xAB would appear
        // among the outputs.
        memset(img, 0xAB, ImageBytes(p.src[0])); // stride padding
        // Two channels of two rows lie one after the other, so r runs over 4 rows. The largest
        // value, 50 + 19 = 69, fits a byte.
        for (uint32_t r = 0; r < 4; ++r) {
            for (uint32_t x = 0; x < 5; ++x)
                img[r * p.src[0].u32Stride + x] = static_cast<uint8_t>(n * 50 + r * 5 + x);
        }
    }
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    for (uint32_t n = 0; n < 2; ++n) {
        // k counts the source bytes without padding. In image 1, k = 13 is channel 1, row 0,
        // column 3 and holds 63, so the output is 63 * 4096 = 258048.
        for (uint32_t k = 0; k < 20; ++k)
            EXPECT_EQ(p.Out(0, n, k / 10, k / 5 % 2, k % 5), static_cast<int32_t>((n * 50 + k) * 4096)) << n << " " << k;
    }

    Pass y(m, 1, 1);
    uint8_t *img = y.SrcImg(0, 0);
    memset(img, 0xAB, ImageBytes(y.src[0]));
    for (uint32_t r = 0; r < 6; ++r) { // 4 luma rows, 2 chroma rows
        for (uint32_t x = 0; x < 6; ++x)
            img[r * y.src[0].u32Stride + x] = static_cast<uint8_t>(r * 6 + x + 1);
    }
    ASSERT_EQ(y.Run(), KE_SUCCESS);
    // The chroma rows follow the luma rows in the same count: 6 rows of 6 bytes fill the first 36
    // of the 42 output elements.
    for (uint32_t k = 0; k < 36; ++k)
        EXPECT_EQ(y.Out(0, 0, 0, k / 6, k % 6), static_cast<int32_t>((k + 1) * 4096)) << k;
    for (uint32_t x = 0; x < 6; ++x)
        EXPECT_EQ(y.Out(0, 0, 0, 6, x), 0) << "elements past the source are 0";
}

TEST_F(Engine, SrcMeanShowsWhichImageReachedWhichBlob)
{
    hwk::Builder b;
    // One image per source blob (fill mode 1).
    b.Segment()
        .Src(hwk::kTypeYuv420, 8, 4, 3, "a")
        .Src(hwk::kTypeYuv420, 8, 4, 3, "b")
        .Src(hwk::kTypeYuv420, 8, 4, 3, "c")
        .Dst(hwk::kTypeVec, 10, 1, 1, "means", Gen::Kernel(hwk::kKernelSrcMean));
    // A batch in source blob 0.
    b.Segment().Src(hwk::kTypeYuv420, 8, 4, 3, "batch").Dst(hwk::kTypeVec, 3, 1, 1, "means",
                                                            Gen::Kernel(hwk::kKernelSrcMean));
    // Planes of other blob types.
    b.Segment()
        .Src(hwk::kTypeU8, 4, 2, 2, "u8")
        .Src(hwk::kTypeS32, 2, 1, 1, "s32")
        .Dst(hwk::kTypeS32, 4, 1, 1, "means", Gen::Kernel(hwk::kKernelSrcMean));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);

    // Paints an image with one value for each of Y, U and V, so its three means are known exactly.
    // U and V alternate within a chroma row, which is why x moves in steps of 2.
    auto paint = [](const Pass &p, uint32_t blob, uint32_t n, uint8_t yv, uint8_t u, uint8_t v) {
        const ZAPU_BLOB_S &s = p.src[blob];
        uint8_t *img = p.SrcImg(blob, n);
        memset(img, 0xFF, ImageBytes(s)); // padding must not count
        for (uint32_t r = 0; r < s.u32Height; ++r)
            memset(img + r * s.u32Stride, yv, s.u32Width);
        for (uint32_t r = 0; r < s.u32Height / 2; ++r) {
            for (uint32_t x = 0; x < s.u32Width; x += 2) {
                img[(s.u32Height + r) * s.u32Stride + x] = u;
                img[(s.u32Height + r) * s.u32Stride + x + 1] = v;
            }
        }
    };
    Pass one(m, 0, 1);
    // Blob i gets luma 10, 20 or 30 and chroma 100 + i and 200 + i. No two values are the same, so
    // a mean can be traced back to its blob and plane.
    for (uint32_t i = 0; i < 3; ++i)
        paint(one, i, 0, static_cast<uint8_t>(10 * (i + 1)), static_cast<uint8_t>(100 + i), static_cast<uint8_t>(200 + i));
    ASSERT_EQ(one.Run(), KE_SUCCESS);
    for (uint32_t i = 0; i < 3; ++i) {
        // Each source blob delivers three means in the order Y, U, V, so blob i starts at element
        // 3 * i.
        EXPECT_EQ(one.Out(0, 0, 0, 0, 3 * i), static_cast<int32_t>(10 * (i + 1) * 4096)) << i;
        EXPECT_EQ(one.Out(0, 0, 0, 0, 3 * i + 1), static_cast<int32_t>((100 + i) * 4096)) << i;
        EXPECT_EQ(one.Out(0, 0, 0, 0, 3 * i + 2), static_cast<int32_t>((200 + i) * 4096)) << i;
    }
    // Three blobs fill 9 of the 10 elements; the spare one is 0.
    EXPECT_EQ(one.Out(0, 0, 0, 0, 9), 0);

    Pass batch(m, 1, 3);
    for (uint32_t n = 0; n < 3; ++n)
        paint(batch, 0, n, static_cast<uint8_t>(n + 1), static_cast<uint8_t>(n + 2), static_cast<uint8_t>(n + 3));
    ASSERT_EQ(batch.Run(), KE_SUCCESS);
    for (uint32_t n = 0; n < 3; ++n) {
        // With a batch in one blob, the means of image n go to image n of the output and again
        // start at element 0: image 2 gives 3, 4 and 5, times 4096.
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(batch.Out(0, n, 0, 0, k), static_cast<int32_t>((n + 1 + k) * 4096)) << n << k;
    }

    Pass planes(m, 2, 1);
    uint8_t *u8 = planes.SrcImg(0, 0);
    const uint32_t st = planes.src[0].u32Stride;
    const uint8_t c0[] = {1, 2, 1, 2, 1, 2, 1, 2}; // mean 1.5
    const uint8_t c1[] = {9, 9, 9, 9, 9, 9, 9, 10};
    for (uint32_t k = 0; k < 8; ++k) {
        // Channel 0 takes rows 0 and 1, and channel 1 starts at row 2 because the blob is 2 high.
        u8[(k / 4) * st + k % 4] = c0[k];
        u8[(2 + k / 4) * st + k % 4] = c1[k];
    }
    int32_t s32[2] = {-4096, -8192};
    memcpy(planes.SrcImg(1, 0), s32, sizeof(s32));
    ASSERT_EQ(planes.Run(), KE_SUCCESS);
    // A u8 blob gives one mean per channel, fractions kept: 1.5 * 4096 = 6144, and for channel 1 a
    // sum of 73 over 8 bytes gives 37376.
    EXPECT_EQ(planes.Out(0, 0, 0, 0, 0), 6144);
    EXPECT_EQ(planes.Out(0, 0, 0, 0, 1), 73 * 4096 / 8);
    // The two values average to (-4096 - 8192) / 2 = -6144, without the factor 4096 that u8
    // sources get.
    EXPECT_EQ(planes.Out(0, 0, 0, 0, 2), -6144) << "s32 planes are averaged as they are";
    EXPECT_EQ(planes.Out(0, 0, 0, 0, 3), 0);
}

// Records what the callback was given, for the test to check after the pass. dstIdx starts at 99
// so that the expected index 1 cannot be a leftover, and result is the code the callback will
// return.
struct KernelLog {
    int calls = 0;
    uint32_t result = 0;
    PLAT_ZAPU_PASS_S pass{};
    PLAT_ZAPU_VIEW_S src0{};
    uint32_t dstIdx = 99;
};

// Test kernel: doubles byte 0 of each source image into the first element of the matching output
// image. It returns log->result, so the test can make it fail without registering another
// function.
uint32_t DoubleKernel(void *user, const PLAT_ZAPU_PASS_S *pass, uint32_t dstIdx)
{
    auto *log = static_cast<KernelLog *>(user);
    ++log->calls;
    log->pass = *pass;
    log->src0 = pass->pstSrc[0];
    log->dstIdx = dstIdx;
    const PLAT_ZAPU_VIEW_S &d = pass->pstDst[dstIdx];
    for (uint32_t n = 0; n < d.u32Num; ++n) {
        // Images are evenly spaced, so the total bytes divided by num give the distance: 64 / 2 =
        // 32 here, and image 1 starts at byte 32.
        int32_t v = 2 * pass->pstSrc[0].pu8Data[n * (pass->pstSrc[0].u64Bytes / pass->u32Num)];
        memcpy(d.pu8Data + n * (d.u64Bytes / d.u32Num), &v, 4);
    }
    return log->result;
}

TEST_F(Engine, CallbackKernelsWriteTheirOutputs)
{
    hwk::Builder b;
    b.Segment()
        .Src(hwk::kTypeU8, 4, 2, 1, "in")
        .Dst(hwk::kTypeS32, 1, 1, 1, "const", Gen::Const(1))
        .Dst(hwk::kTypeS32, 3, 1, 1, "twice", Gen::Callback("double_first_byte"));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 2);
    p.SrcImg(0, 0)[0] = 21;
    p.SrcImg(0, 1)[0] = 50;

    // The model loads although no kernel has this name; the name only matters when a pass needs
    // it.
    EXPECT_EQ(U(p.Run()), KE_ERR_ZAPU_NO_KERNEL) << "not registered";
    KernelLog log;
    ASSERT_EQ(PLAT_TEST_ZapuRegisterKernel("double_first_byte", DoubleKernel, &log), 0);
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    // The kernel is called for the whole batch and not per image, so it has to loop over the
    // images itself.
    EXPECT_EQ(log.calls, 1) << "once a pass";
    EXPECT_EQ(log.dstIdx, 1u);
    EXPECT_EQ(p.Out(1, 0, 0, 0, 0), 42);
    EXPECT_EQ(p.Out(1, 1, 0, 0, 0), 100);
    EXPECT_EQ(p.Out(0, 1, 0, 0, 0), 1);
    EXPECT_EQ(log.pass.u32Key, m.key);
    EXPECT_EQ(log.pass.u32ModelId, m.desc.u32ModelId);
    EXPECT_EQ(log.pass.u32Num, 2u);
    EXPECT_EQ(log.pass.u32SrcNum, 1u);
    EXPECT_EQ(log.pass.u32DstNum, 2u);
    EXPECT_STREQ(log.src0.pszName, "in");
    EXPECT_EQ(log.src0.u32Stride, 16u);
    EXPECT_EQ(log.src0.u64Bytes, 2u * 2 * 16);

    log.result = kCodeX;
    EXPECT_EQ(U(p.Run()), kCodeX) << "the kernel's code fails the pass";
    // Registering a null function under the name removes the kernel, and the next pass fails as it
    // did before the registration.
    ASSERT_EQ(PLAT_TEST_ZapuRegisterKernel("double_first_byte", nullptr, nullptr), 0);
    EXPECT_EQ(U(p.Run()), KE_ERR_ZAPU_NO_KERNEL);
    // An empty name, one of 32 characters and a null name are refused with -1.
    EXPECT_EQ(PLAT_TEST_ZapuRegisterKernel("", DoubleKernel, &log), -1);
    EXPECT_EQ(PLAT_TEST_ZapuRegisterKernel(std::string(32, 'k').c_str(), DoubleKernel, &log), -1);
    EXPECT_EQ(PLAT_TEST_ZapuRegisterKernel(nullptr, DoubleKernel, &log), -1);
}

struct Seen {
    int passes = 0;
    uint32_t num = 0;
    uint8_t first = 0;
    uint8_t dstBefore = 0;
    std::string name;
};

// Runs during the pass. Reading the destination here tells the test whether the outputs had been
// written yet.
void Observe(void *user, const PLAT_ZAPU_PASS_S *pass)
{
    auto *s = static_cast<Seen *>(user);
    ++s->passes;
    s->num = pass->u32Num;
    s->first = pass->pstSrc[0].pu8Data[0];
    s->name = pass->pstSrc[0].pszName;
    s->dstBefore = pass->pstDst[0].pu8Data[0];
}

TEST_F(Engine, ObserverSeesTheSourcesBeforeTheOutputsAreWritten)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeU8, 4, 2, 1, "pixels").Dst(hwk::kTypeS32, 1, 1, 1, "out", Gen::Const(1));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 3);
    // The generator writes 1, so finding 0xEE in dstBefore proves that the observer ran before it.
    p.FillDst(0xEE);
    p.SrcImg(0, 0)[0] = 77;
    Seen seen;
    PLAT_TEST_ZapuObserve(m.key, Observe, &seen);
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    EXPECT_EQ(seen.dstBefore, 0xEE);
    EXPECT_EQ(p.Out(0, 0, 0, 0, 0), 1);
    // A changed pixel between passes shows that the observer gets the present source contents and
    // not those of the first pass.
    p.SrcImg(0, 0)[0] = 78;
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    EXPECT_EQ(seen.passes, 2);
    EXPECT_EQ(seen.num, 3u);
    EXPECT_EQ(seen.first, 78);
    EXPECT_EQ(seen.name, "pixels");
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m.key), 2u);
    // A null callback ends the observation: the pass below runs, but seen.passes stays at 2.
    PLAT_TEST_ZapuObserve(m.key, nullptr, nullptr);
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    EXPECT_EQ(seen.passes, 2);
}

TEST_F(Engine, WideBlobTypesLoadButDoNotRun)
{
    hwk::Builder b;
    // With this flag the file may carry node type 5. The load takes it over unchanged into the
    // description, and only the pass refuses it.
    b.Flags(hwk::kFlagWideTypes);
    b.Segment().Src(hwk::kTypeU8, 4, 2, 1, "in").Dst(5, 2, 2, 1, "odd");
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    EXPECT_EQ(m.desc.astSeg[0].astDstNode[0].u32Type, 5u);
    Pass p(m, 0, 1);
    EXPECT_EQ(U(p.Run()), KE_ERR_ZAPU_BLOB);
}

TEST_F(Engine, CpuTimeGrowsWithPassesAndResets)
{
    hwk::Builder b;
    // 256 * 64 * 4 = 65536 elements give the time counter some work to measure in each pass.
    b.Segment().Src(hwk::kTypeU8, 4, 2, 1, "in").Dst(hwk::kTypeS32, 256, 64, 4, "out", Gen::Const(1));
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    // SetUp has reset the counter, and loading a model adds nothing to it.
    EXPECT_EQ(PLAT_TEST_ZapuCpuNs(), 0u);
    Pass p(m, 0, 1);
    PLAT_TEST_ZapuFailForward(m.key, kCodeX);
    EXPECT_EQ(U(p.Run()), kCodeX);
    EXPECT_EQ(PLAT_TEST_ZapuCpuNs(), 0u) << "a refused pass computes nothing";
    PLAT_TEST_ZapuFailForward(m.key, 0);
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    const uint64_t one = PLAT_TEST_ZapuCpuNs();
    EXPECT_GT(one, 0u);
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    EXPECT_GT(PLAT_TEST_ZapuCpuNs(), one);
    // The platform's general reset must leave the engine's time alone. The total is compared with
    // the value after the first pass, which it exceeds only if it was kept.
    PLAT_TEST_Reset();
    EXPECT_GT(PLAT_TEST_ZapuCpuNs(), one) << "only the engine's own reset clears it";
    PLAT_TEST_ZapuReset();
    EXPECT_EQ(PLAT_TEST_ZapuCpuNs(), 0u);
}

TEST_F(Engine, DelayLengthensEachPass)
{
    hwk::Builder b;
    b.Segment().Src(hwk::kTypeU8, 4, 2, 1, "in").Dst(hwk::kTypeS32, 1, 1, 1, "out");
    Model m(b.Build());
    ASSERT_EQ(m.rc, KE_SUCCESS);
    Pass p(m, 0, 1);
    // The delay is in microseconds: 20000 is the 20 ms checked below.
    PLAT_TEST_ZapuDelay(m.key, 20000);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(p.Run(), KE_SUCCESS);
    // Only a lower bound is checked, so a slow machine cannot fail the test, and the steady clock
    // is not affected by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

} // namespace
