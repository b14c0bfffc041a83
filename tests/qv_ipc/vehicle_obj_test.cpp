// Object table, crop blocks, crop refresh on the scaling unit and the
// buffered frames of the vehicle recognition.
#include "qv_ipc_vehicle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ke_mpi_rsz.h"
#include "ke_mpi_sys.h"
#include "log_capture.h"
#include "plat_test.h"
#include "qv_ivs_common.h"
#include "rec_fixture.h"

namespace
{

using qvtest::LogCapture;

// Block names handed to PLAT_TEST_CmbLiveBlocks, PLAT_TEST_CmbLiveBytes and PLAT_TEST_CmbFailName,
// which pick blocks by string. They have to match the names under which the crop blocks are
// allocated, or the counts read 0 and the failure is not injected.
const char kVtrBlock[] = "QV_IPC_CreateVtrInfo";
const char kSingleBlock[] = "QV_IPC_CreateSingleVtrBuf";
// Bytes of luma in a 224 x 224 crop, 50176. The interleaved chroma starts at this offset.
const uint32_t kLuma = 224 * 224;

// A Rec context with its recognition buffer on the heap; ISS, 640 x 512
// work frame.
struct RecCtx {
    std::unique_ptr<QV_REC_HANDLE> pRec{new QV_REC_HANDLE()};
    std::unique_ptr<ST_VHD_INFO> pInfo{new ST_VHD_INFO()};
    // Declared after pRec because members are initialised in declaration order and this one reads
    // pRec.get().
    QV_REC_HANDLE *rec = pRec.get();

    // Builds a context whose objects are free. pstVhdInfo has to be set before
    // QV_IPC_SetObjInfoDefault, which receives only the Rec handle and reaches the object table
    // through it. Zeroing alone would not do: a free object has ID -1, while 0 would read as a
    // track ID.
    explicit RecCtx(uint32_t chType = 1)
    {
        std::memset(static_cast<void *>(rec), 0, sizeof(*rec));
        std::memset(static_cast<void *>(pInfo.get()), 0, sizeof(ST_VHD_INFO));
        rec->stCom.pstVhdInfo = pInfo.get();
        rec->stCom.enChannelType = chType;
        rec->stCom.iMotWidth = 640;
        rec->stCom.iMotHeight = 512;
        QV_IPC_SetObjInfoDefault(rec);
    }
    // Also runs when an ASSERT leaves a test early. A test that has deleted the block itself is
    // fine, since a second delete frees nothing.
    ~RecCtx()
    {
        QV_IPC_DelVtrBuf(rec);
    }
    ST_REC_OBJ &obj(uint32_t i)
    {
        return pInfo->astObj[i];
    }
    // Takes a free object for the ID.
    ST_REC_OBJ *take(int32_t id)
    {
        // Taking does not store the ID; the caller does. Until then the object still reads -1, and
        // the next take would return the same one. A full table gives nullptr.
        ST_REC_OBJ *o = QV_IPC_RecFindObj(rec, id, 1);
        if (o != nullptr)
            o->ID = id;
        return o;
    }
};

// One media block of n crops, for the person crops the ISS handling fills.
struct PedCrops {
    uint64_t phys = 0;
    uint8_t *data = nullptr;
    uint32_t size;
    explicit PedCrops(uint32_t n) : size(n * QV_IPC_VTR_CROP_SIZE)
    {
        void *v = nullptr;
        // EXPECT and not ASSERT, because the fatal gtest assertions cannot be used in a
        // constructor.
        EXPECT_EQ(KE_MPI_SYS_CmbAlloc(&phys, &v, "ped_crops", nullptr, size), KE_SUCCESS);
        data = static_cast<uint8_t *>(v);
    }
    ~PedCrops()
    {
        KE_MPI_SYS_CmbFree(phys, data);
    }
    // Describes crop i of the block. The physical and the virtual address move by the same offset,
    // so both name the same pixels. The record owns nothing and is valid only while this PedCrops
    // lives; i has to be below n, which is not checked.
    ST_DL_IMAGE image(uint32_t i) const
    {
        ST_DL_IMAGE img = {};
        img.iWidth = img.iHeight = img.iWidthStep = 224;
        img.iChannels = 3;
        img.iBits = 8;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.u64PhyAddr = phys + i * QV_IPC_VTR_CROP_SIZE;
        img.pucImageData = data + i * QV_IPC_VTR_CROP_SIZE;
        return img;
    }
};

// A blank crop is black, not all zero: luma 0 and chroma 128, the neutral value. For 224 x 224
// that is 50176 bytes of 0 followed by 25088 bytes of 128.
bool is_cleared(const ST_DL_IMAGE &img)
{
    const uint32_t luma = static_cast<uint32_t>(img.iHeight * img.iWidthStep);
    for (uint32_t i = 0; i < luma; ++i) {
        if (img.pucImageData[i] != 0)
            return false;
    }
    for (uint32_t i = luma; i < luma * 3 / 2; ++i) {
        if (img.pucImageData[i] != 128)
            return false;
    }
    return true;
}

// Builds a key track that has not ended. The box is given as two corners in work frame pixels, not
// as width and height: (100, 100, 110, 110) is 10 x 10.
ST_JFR_TRACK track(int32_t id, uint32_t type, int16_t x1, int16_t y1, int16_t x2, int16_t y2, float score)
{
    ST_JFR_TRACK t;
    std::memset(&t, 0, sizeof t);
    t.iTrackID = static_cast<uint32_t>(id);
    t.enTrackType = type;
    t.stTrackRect = {x1, y1, x2, y2};
    t.bVtrKey = 1;
    // The entries beside the key frame's hold other scores, so reading the wrong index shows up as
    // 0.1 or 0.2 in the crop score.
    t.afFrameConf[0] = 0.1f;
    t.afFrameConf[1] = score; // the key frame's entry
    t.afFrameConf[2] = 0.2f;
    t.iBestFrame = 1;
    return t;
}

// A node without tracks, since the zeroed uiTrackNum is 0. On the heap and zeroed as a whole, so
// unset list entries have ID 0 and bEnd 0.
std::unique_ptr<ST_MOT2REC> node(uint32_t frame)
{
    std::unique_ptr<ST_MOT2REC> n(new ST_MOT2REC());
    std::memset(static_cast<void *>(n.get()), 0, sizeof(ST_MOT2REC));
    n->uiFrameIndex = frame;
    return n;
}

// ---- object table ----

TEST(VehicleObjTable, ReleaseClearsTheObjectKeepsAndBlanksItsSixImages)
{
    RecCtx ctx;
    // Gives each object its three crop images. The three person crops do not come from this block,
    // so the test supplies them from ped.
    ASSERT_EQ(QV_IPC_CreateVtrInfo(ctx.rec), 0u);
    PedCrops ped(3);
    ST_REC_OBJ &o = *ctx.take(12);
    // Values are spread over the whole record, so that a field the release forgets differs from
    // the zeroed expectation in the memcmp below.
    o.fConf = 0.8f;
    o.stCatchRect = {10, 20, 30, 40};
    o.stCatchYuv.pucImageData = ped.data;
    o.fSnapConf = 0.7f;
    o.uiLprKeyNum = 4;
    o.bVehFlag = 1;
    o.iCropNum = 3;
    o.afVehOrNoConf[2] = 0.5f;
    o.stBestLpr.charNum = 7;
    o.stBestLpr.lprUtf8[0] = 'A';
    o.noReceiveCnt = 17;
    o.uiPedCropNum = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        o.astCropSlot[i].fScore = 0.9f;
        o.astPedCrop[i].stImg = ped.image(i);
        o.astPedCrop[i].fScore = 0.6f;
    }
    ST_REC_OBJ before = o;
    for (uint32_t i = 0; i < 3; ++i) {
        // 0x55 is neither the blank luma 0 nor the blank chroma 128, so a byte left unwritten is
        // noticed in both planes.
        std::memset(o.astCropSlot[i].stImg.pucImageData, 0x55, QV_IPC_VTR_CROP_SIZE);
        std::memset(o.astPedCrop[i].stImg.pucImageData, 0x55, QV_IPC_VTR_CROP_SIZE);
    }
    // Object 1's first crop directly follows object 0's third in the block (index 3 after index
    // 2), so a clear that runs too far would hit it first.
    uint8_t *next = ctx.obj(1).astCropSlot[0].stImg.pucImageData;
    std::memset(next, 0x55, QV_IPC_VTR_CROP_SIZE);
    // Restarts the counters, so that the flush count below covers the release alone.
    PLAT_TEST_Reset();

    EXPECT_EQ(QV_IPC_RecReleaseObj(ctx.rec, &o), 0u);

    EXPECT_EQ(o.ID, -1);
    ST_REC_OBJ expect;
    // Zeroed with memset and not with an initialiser, because memcmp also compares padding bytes.
    std::memset(&expect, 0, sizeof expect);
    expect.ID = -1;
    for (uint32_t i = 0; i < 3; ++i) {
        expect.astCropSlot[i].stImg = before.astCropSlot[i].stImg;
        expect.astPedCrop[i].stImg = before.astPedCrop[i].stImg;
    }
    EXPECT_EQ(std::memcmp(&o, &expect, sizeof o), 0) << "all but the six image records cleared";
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(is_cleared(o.astCropSlot[i].stImg)) << "crop " << i;
        EXPECT_TRUE(is_cleared(o.astPedCrop[i].stImg)) << "person crop " << i;
    }
    // One flush per blanked image: three crops and three person crops.
    EXPECT_EQ(PLAT_TEST_CmbFlushCount(), 6u);
    // The neighbouring object's crop is untouched.
    for (uint32_t i = 0; i < QV_IPC_VTR_CROP_SIZE; ++i)
        ASSERT_EQ(next[i], 0x55u) << i;
}

// The cases run in order on one table. Objects 0 and 2 are in use, so taking the unknown ID 5
// gives object 1, the first free one. As the take stores no ID, the last case still finds object 1
// when it looks for -1.
TEST(VehicleObjTable, FindAndTake)
{
    RecCtx ctx;
    ctx.obj(0).ID = 4;
    ctx.obj(2).ID = 9;
    // Stale words in two free objects show that a take clears only the object it returns.
    ctx.obj(1).bTaken = 7;
    ctx.obj(3).bTaken = 7;
    struct Case {
        int32_t id;
        uint32_t take;
        int32_t slot; // -1: none
    };
    const Case cases[] = {
        {9, 0, 2}, {9, 1, 2}, {4, 1, 0}, {5, 0, -1}, {5, 1, 1}, {-1, 0, 1},
    };
    for (const Case &c : cases) {
        ST_REC_OBJ *o = QV_IPC_RecFindObj(ctx.rec, c.id, c.take);
        if (c.slot < 0) {
            EXPECT_EQ(o, nullptr) << c.id;
            continue;
        }
        EXPECT_EQ(o, &ctx.obj(static_cast<uint32_t>(c.slot))) << c.id << " take " << c.take;
    }
    EXPECT_EQ(ctx.obj(1).bTaken, 0u) << "taken word cleared by the take";
    EXPECT_EQ(ctx.obj(3).bTaken, 7u);

    // IDs 100 to 129 fill all 30 objects. Taking then fails for a new ID but still finds an
    // existing one: 129 sits in object 29.
    for (uint32_t i = 0; i < QV_IPC_REC_OBJ_NUM; ++i)
        ctx.obj(i).ID = static_cast<int32_t>(100 + i);
    EXPECT_EQ(QV_IPC_RecFindObj(ctx.rec, 5, 1), nullptr) << "table full";
    EXPECT_EQ(QV_IPC_RecFindObj(ctx.rec, 129, 1), &ctx.obj(29));
    QV_IPC_RecClearFinishObj(ctx.rec);
    for (uint32_t i = 0; i < QV_IPC_REC_OBJ_NUM; ++i)
        EXPECT_EQ(ctx.obj(i).ID, -1);
}

TEST(VehicleObjTable, AbsentTracksAreReleasedOnTheHundredthNode)
{
    LogCapture log;
    RecCtx ctx;
    ST_REC_OBJ *gone = ctx.take(7);
    ST_REC_OBJ *back = ctx.take(8);
    back->fConf = 0.75f;
    auto n = node(500);
    // 99 nodes without tracks bring both counters to 99, one short of the release.
    for (uint32_t k = 0; k < 99; ++k)
        QV_IPC_RecDelFinishObj(ctx.rec, n.get());
    EXPECT_EQ(gone->ID, 7);
    EXPECT_EQ(gone->noReceiveCnt, 99u);
    EXPECT_EQ(back->noReceiveCnt, 99u);
    EXPECT_FALSE(log.has("noReceiveCnt"));

    // The hundredth node carries track 8 only. Its counter goes back to 0, while track 7 reaches
    // 100 and is released with one log line.
    n->uiTrackNum = 1;
    n->satTrackingList[0].iTrackID = 8;
    QV_IPC_RecDelFinishObj(ctx.rec, n.get());
    EXPECT_EQ(gone->ID, -1);
    EXPECT_EQ(log.count("noReceiveCnt"), 1u);
    EXPECT_TRUE(log.has("F:500,ID:7 noReceiveCnt:100 delete\n"));
    EXPECT_EQ(back->ID, 8);
    EXPECT_EQ(back->noReceiveCnt, 0u);
    EXPECT_EQ(back->fConf, 0.75f) << "a track back after 99 absences keeps its data";

    // Absences have to be consecutive: after the return the count starts again at 1, not at 100.
    n->uiTrackNum = 0;
    QV_IPC_RecDelFinishObj(ctx.rec, n.get());
    EXPECT_EQ(back->noReceiveCnt, 1u);
}

TEST(VehicleObjTable, EndedTracksReleaseTheirObjects)
{
    RecCtx ctx;
    // Takes fill the table from the front, so IDs 3, 4 and 5 sit in objects 0, 1 and 2.
    ctx.take(3)->fConf = 0.5f;
    ctx.take(4)->noReceiveCnt = 40;
    ctx.take(5);
    auto n = node(1);
    // One node with three outcomes: track 3 ends and is released, track 4 is seen and its count of
    // 40 returns to 0, track 5 is missing and counts 1.
    n->uiTrackNum = 2;
    n->satTrackingList[0].iTrackID = 3;
    n->satTrackingList[0].bEnd = 1;
    n->satTrackingList[1].iTrackID = 4;
    QV_IPC_RecDelFinishObj(ctx.rec, n.get());
    EXPECT_EQ(ctx.obj(0).ID, -1);
    EXPECT_EQ(ctx.obj(0).fConf, 0.0f);
    EXPECT_EQ(ctx.obj(1).ID, 4);
    EXPECT_EQ(ctx.obj(1).noReceiveCnt, 0u);
    EXPECT_EQ(ctx.obj(2).noReceiveCnt, 1u);

    // A count beyond the list reads only the list.
    n->uiTrackNum = 1000;
    // The last valid entry still has to take effect, which proves that the count is cut to
    // QV_JFR_MAX_TRACK and not to less.
    n->satTrackingList[QV_JFR_MAX_TRACK - 1].iTrackID = 5;
    n->satTrackingList[QV_JFR_MAX_TRACK - 1].bEnd = 1;
    QV_IPC_RecDelFinishObj(ctx.rec, n.get());
    EXPECT_EQ(ctx.obj(2).ID, -1);
}

TEST(VehicleObjTable, BufferedFramesAreTheCaptureImagesOfObjectsInUse)
{
    RecCtx ctx;
    uint8_t pix[3] = {};
    // Objects 1 and 3 have a capture image and object 2 has none, so the output has to close the
    // gap: the third object's image becomes frame 1.
    ctx.take(1)->stCatchYuv.pucImageData = &pix[0];
    ctx.take(2);
    ST_REC_OBJ *third = ctx.take(3);
    third->stCatchYuv.pucImageData = &pix[2];
    third->stCatchYuv.uiFrameInfo = 77;
    ctx.obj(5).stCatchYuv.pucImageData = &pix[1]; // free: not a frame

    std::unique_ptr<ST_IPC_RESULT> res(new ST_IPC_RESULT());
    // A non-zero fill shows that the call itself zeroes the records it does not use.
    std::memset(static_cast<void *>(res.get()), 0x5A, sizeof(ST_IPC_RESULT));
    EXPECT_EQ(QV_IPC_SetBufFrame(res.get(), ctx.rec), 0u);
    ASSERT_EQ(res->uiBuffFrameNum, 2u);
    EXPECT_EQ(res->astBuffFrame[0].pucImageData, &pix[0]);
    EXPECT_EQ(std::memcmp(&res->astBuffFrame[1], &third->stCatchYuv, sizeof(ST_DL_IMAGE)), 0);
    const ST_DL_IMAGE zero = {};
    for (uint32_t i = 2; i < QV_IPC_RESULT_MAX_BUF_FRAME; ++i)
        ASSERT_EQ(std::memcmp(&res->astBuffFrame[i], &zero, sizeof zero), 0) << i;
}

// Overhang is cut off on each side and a rect wholly outside keeps a size of 0. In the first case
// x runs from -5 to 45 and is cut to 0..40, so w is 40; y runs from 10 to 60 and is cut at 40, so
// h is 30. A start beyond the right edge moves to the edge: x 50 becomes 40 with w 0.
TEST(VehicleObjTable, ObjRectRestrict)
{
    struct Case {
        ST_IVS_RECT in;
        int32_t w, h;
        ST_IVS_RECT out;
    };
    const Case cases[] = {
        {{-5, 10, 50, 50}, 40, 40, {0, 10, 40, 30}},
        {{5, 6, 10, 12}, 40, 40, {5, 6, 10, 12}},
        {{-20, -30, 10, 10}, 40, 40, {0, 0, 0, 0}},
        {{30, 35, 20, 20}, 40, 40, {30, 35, 10, 5}},
        {{50, 10, 10, 10}, 40, 40, {40, 10, 0, 10}},
        {{1900, 1000, 100, 200}, 1920, 1080, {1900, 1000, 20, 80}},
    };
    for (const Case &c : cases) {
        ST_IVS_RECT r = c.in;
        QV_IPC_ObjRectRestrict(&r, c.w, c.h);
        EXPECT_EQ(r.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.y, c.out.y) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.w, c.out.w) << c.in.x << "," << c.in.y;
        EXPECT_EQ(r.h, c.out.h) << c.in.x << "," << c.in.y;
    }
}

// ---- crop blocks ----

TEST(VehicleObjCrops, BlocksAreNamedLaidOutAndFreed)
{
    PLAT_TEST_Reset();
    const uint32_t live = PLAT_TEST_CmbLiveBlocks(nullptr);
    {
        // The inner scope ends the context before the final counts, so that its destructor's
        // delete is covered by them too.
        RecCtx ctx;
        ASSERT_EQ(QV_IPC_CreateVtrInfo(ctx.rec), 0u);
        // A reference, so the later checks see the fields as each delete and create changes them.
        const ST_IPC_REC_CROP_BUF &b = ctx.rec->stCom.stCropBuf;
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(kVtrBlock), 1u);
        // 30 objects x 3 crops x 75264 bytes, where 75264 is 224 x 224 x 3 / 2.
        EXPECT_EQ(PLAT_TEST_CmbLiveBytes(kVtrBlock), 6773760u);
        EXPECT_EQ(PLAT_TEST_CmbIsCached(b.u64PhyAddr), 1);
        EXPECT_EQ(b.uiSize, 6773760u);
        EXPECT_EQ(b.uiCropPerObj, 3u);
        // Crop index is object x 3 + slot: 29 x 3 + 2 = 89, the last crop of the block. Object 1,
        // slot 1 below gives 4.
        const ST_DL_IMAGE &last = ctx.obj(29).astCropSlot[2].stImg;
        EXPECT_EQ(last.pucImageData, static_cast<uint8_t *>(b.pVirAddr) + 89 * QV_IPC_VTR_CROP_SIZE);
        EXPECT_EQ(last.u64PhyAddr, b.u64PhyAddr + 89 * QV_IPC_VTR_CROP_SIZE);
        const ST_DL_IMAGE &c = ctx.obj(1).astCropSlot[1].stImg;
        EXPECT_EQ(c.u64PhyAddr, b.u64PhyAddr + 4 * QV_IPC_VTR_CROP_SIZE);
        EXPECT_EQ(c.iWidth, 224);
        EXPECT_EQ(c.iHeight, 224);
        EXPECT_EQ(c.iWidthStep, 224);
        EXPECT_EQ(c.iChannels, 3);
        EXPECT_EQ(c.iBits, 8);
        EXPECT_EQ(c.eType, 2);
        EXPECT_EQ(QV_IPC_DelVtrBuf(ctx.rec), 0u);
        EXPECT_EQ(b.pVirAddr, nullptr);
        EXPECT_EQ(b.u64PhyAddr, 0u);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(kVtrBlock), 0u);
        EXPECT_EQ(QV_IPC_DelVtrBuf(ctx.rec), 0u) << "a second delete frees nothing";

        // The single buffer uses the same stCropBuf fields, so the first block has to be deleted
        // before this call, or its addresses would be lost.
        ASSERT_EQ(QV_IPC_CreateSingleVtrBuf(ctx.rec), 0u);
        EXPECT_EQ(PLAT_TEST_CmbLiveBytes(kSingleBlock), QV_IPC_VTR_CROP_SIZE);
        EXPECT_EQ(ctx.pInfo->stSingleCrop.u64PhyAddr, b.u64PhyAddr);
        EXPECT_EQ(ctx.pInfo->stSingleCrop.iWidthStep, 224);
        EXPECT_EQ(QV_IPC_DelVtrBuf(ctx.rec), 0u);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(kSingleBlock), 0u);
    }
    // One free for each of the two blocks; the repeated delete and the destructor add none.
    EXPECT_EQ(PLAT_TEST_CmbFreeCount(), 2u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), live);
}

TEST(VehicleObjCrops, FailedBlockGivesTheAllocationCode)
{
    struct Case {
        const char *name;
        uint32_t (*create)(QV_REC_HANDLE *);
    };
    const Case cases[] = {{kVtrBlock, QV_IPC_CreateVtrInfo}, {kSingleBlock, QV_IPC_CreateSingleVtrBuf}};
    for (const Case &c : cases) {
        LogCapture log;
        RecCtx ctx;
        // Makes just the block of this name fail. The caller gets QV_ERR_MALLOC, not the
        // platform's own code.
        PLAT_TEST_CmbFailName(c.name, 0xA0028003u);
        EXPECT_EQ(c.create(ctx.rec), QV_ERR_MALLOC) << c.name;
        // The injection is global, so it is lifted before the next case runs.
        PLAT_TEST_CmbFailName(nullptr, 0);
        EXPECT_TRUE(log.has("alloc resizeBuf NULL\n")) << c.name;
        EXPECT_EQ(ctx.rec->stCom.stCropBuf.pVirAddr, nullptr);
        EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(c.name), 0u);
    }
}

// ---- crop refresh on the scaling unit ----

// 1280 x 1024 source (work frame x 2); luma = column / 2, U = row / 2.
class VehicleObjRefresh : public ::testing::Test
{
  protected:
    // In SetUp and not in the constructor, because ASSERT_EQ needs a function that returns void.
    void SetUp() override
    {
        ASSERT_EQ(QV_IPC_CreateVtrInfo(ctx.rec), 0u);
    }
    // Runs the tracks as one node. The 1280 x 1024 source is twice the 640 x 512 work frame, so
    // track coordinates are doubled on their way to the scaler.
    uint32_t update(const std::vector<ST_JFR_TRACK> &t)
    {
        return QV_IPC_VtrUpdate(ctx.rec, &src, t.data(), static_cast<uint32_t>(t.size()), 1280, 1024);
    }
    // Luma of the crop's first pixel: the source column / 2 of its left edge.
    uint32_t left(const ST_REC_CROP &c) const
    {
        return c.stImg.pucImageData[0];
    }

    RecCtx ctx;
    rectest::ColumnFrame frame{1280, 1024, 1};
    // Declared after frame, whose image() it calls during initialisation.
    ST_DL_IMAGE src = frame.image();
};

TEST_F(VehicleObjRefresh, KeysFillSortAndReplaceTheLowestCrop)
{
    ST_REC_OBJ &o = *ctx.take(21);
    // Key k at work x 20k: source x 40k, left luma 20k.
    const float scores[] = {0.5f, 0.9f, 0.7f};
    // One node per key. The keys arrive as 0.5, 0.9, 0.7 at left edges 20, 40, 60; sorted by
    // falling score the left edges read 40, 60, 20, so the pixels have to move with their scores.
    for (uint32_t k = 0; k < 3; ++k) {
        const int16_t x = static_cast<int16_t>(20 * (k + 1));
        EXPECT_EQ(update({track(21, 1, x, 40, static_cast<int16_t>(x + 100), 140, scores[k])}), 0u);
    }
    ASSERT_EQ(o.iCropNum, 3u);
    const float sorted[] = {0.9f, 0.7f, 0.5f};
    const uint32_t lefts[] = {40, 60, 20};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(o.astCropSlot[i].fScore, sorted[i]) << i;
        EXPECT_EQ(left(o.astCropSlot[i]), lefts[i]) << i;
    }

    PLAT_TEST_Reset();
    // 0.8 beats the lowest crop, 0.5, takes its place and sorts into the middle: left edges 40,
    // 80, 60.
    EXPECT_EQ(update({track(21, 1, 80, 40, 180, 140, 0.8f)}), 0u);
    EXPECT_EQ(PLAT_TEST_CmbFlushCount(), 1u) << "one flush per node";
    EXPECT_EQ(o.iCropNum, 3u);
    const float sorted2[] = {0.9f, 0.8f, 0.7f};
    const uint32_t lefts2[] = {40, 80, 60};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(o.astCropSlot[i].fScore, sorted2[i]) << i;
        EXPECT_EQ(left(o.astCropSlot[i]), lefts2[i]) << i;
    }

    // Lower than all three (and equal to the lowest): nothing changes.
    for (float s : {0.6f, 0.7f}) {
        // The 0.7 round shows that a key must be strictly better than the lowest crop to replace
        // it.
        EXPECT_EQ(update({track(21, 1, 120, 40, 220, 140, s)}), 0u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(o.astCropSlot[i].fScore, sorted2[i]) << s;
            EXPECT_EQ(left(o.astCropSlot[i]), lefts2[i]) << s;
        }
    }
}

// One crop per object (ALL in traditional mode): a better key replaces it.
TEST_F(VehicleObjRefresh, SingleCropPerObjectKeepsTheBest)
{
    // Changed after the block was laid out for three, so slots 1 and 2 exist but must stay unused.
    ctx.rec->stCom.stCropBuf.uiCropPerObj = 1;
    ST_REC_OBJ &o = *ctx.take(21);
    const float scores[] = {0.5f, 0.9f, 0.7f};
    // Left edge after each key: 20 for the first, 40 once 0.9 replaces 0.5, still 40 after the
    // weaker 0.7.
    const uint32_t bestLeft[] = {20, 40, 40};
    for (uint32_t k = 0; k < 3; ++k) {
        const int16_t x = static_cast<int16_t>(20 * (k + 1));
        EXPECT_EQ(update({track(21, 1, x, 40, static_cast<int16_t>(x + 100), 140, scores[k])}), 0u);
        EXPECT_EQ(o.iCropNum, 1u) << k;
        EXPECT_EQ(left(o.astCropSlot[0]), bestLeft[k]) << k;
    }
    EXPECT_EQ(o.astCropSlot[0].fScore, 0.9f);
    EXPECT_EQ(o.astCropSlot[1].fScore, 0.0f) << "the other slots stay unused";
}

TEST_F(VehicleObjRefresh, SmallBoxIsWidenedBeforeScaling)
{
    ST_REC_OBJ &o = *ctx.take(3);
    // 10 x 10 at (100, 100): source (200, 200) 20 x 20, widened to 32 x 32.
    ASSERT_EQ(update({track(3, 2, 100, 100, 110, 110, 0.6f)}), 0u);
    ASSERT_EQ(o.iCropNum, 1u);
    // Widening keeps the top left corner: columns 200 to 231 are read, giving 231 / 2 = 115 at the
    // right end. Without it the last column would be 219 and read 109.
    const uint8_t *p = o.astCropSlot[0].stImg.pucImageData;
    EXPECT_EQ(p[0], 100u);   // source column 200
    EXPECT_EQ(p[223], 115u); // source column 231, not 219
    EXPECT_EQ(p[223 * 224], 100u);
    const uint8_t *uv = p + kLuma;
    EXPECT_EQ(uv[0], 100u);         // source row 200
    EXPECT_EQ(uv[111 * 224], 115u); // source row 231
    EXPECT_EQ(uv[1], 64u);          // V constant
}

TEST_F(VehicleObjRefresh, NonMotorCropsArePacked112AtTheBufferStart)
{
    ST_REC_OBJ &o = *ctx.take(6);
    uint8_t *p = o.astCropSlot[0].stImg.pucImageData;
    // Marks the buffer, so the last loop can show that nothing is written behind the smaller
    // picture.
    std::memset(p, 0x55, QV_IPC_VTR_CROP_SIZE);
    // Work (50, 60)-(106, 116): source (100, 120) 112 x 112, one to one.
    ASSERT_EQ(update({track(6, 9, 50, 60, 106, 116, 0.6f)}), 0u);
    ASSERT_EQ(o.iCropNum, 1u);
    EXPECT_EQ(o.astCropSlot[0].stImg.iWidth, 224) << "the crop record stays 224";
    EXPECT_EQ(p[0], 50u);    // source column 100
    EXPECT_EQ(p[111], 105u); // source column 211
    EXPECT_EQ(p[112], 50u);  // next row starts at byte 112
    // Chroma follows the 112 x 112 luma directly, at byte 12544 and not at kLuma. Its row 55
    // stands for source row 120 + 110 = 230, hence 115.
    const uint8_t *uv = p + 112 * 112;
    EXPECT_EQ(uv[0], 60u);         // source row 120
    EXPECT_EQ(uv[55 * 112], 115u); // source row 230
    for (uint32_t i = 112 * 112 * 3 / 2; i < QV_IPC_VTR_CROP_SIZE; ++i)
        ASSERT_EQ(p[i], 0x55u) << i;
}

TEST_F(VehicleObjRefresh, TrackTypeRules)
{
    struct Case {
        uint32_t chn;
        uint32_t type;
        uint32_t key;
        uint32_t end;
        uint32_t crops;
    };
    // In these cases types 1 and 5 need a key, and an ended track counts on channel type 7 but not
    // on 1 or 15. Types 6 and 9 give a crop on 0 and 1 but not on 7 or 12. Types 0 and 10 give
    // none.
    const Case cases[] = {
        {1, 1, 1, 0, 1},  {1, 5, 1, 0, 1},  {1, 1, 0, 0, 0}, {1, 1, 1, 1, 0},  {7, 1, 1, 1, 1},
        {15, 1, 1, 1, 0}, {0, 6, 1, 0, 1},  {1, 9, 1, 0, 1}, {1, 6, 1, 1, 0},  {1, 6, 0, 0, 0},
        {7, 6, 1, 0, 0},  {12, 9, 1, 0, 0}, {1, 0, 1, 0, 0}, {1, 10, 1, 0, 0},
    };
    for (const Case &c : cases) {
        ctx.rec->stCom.enChannelType = c.chn;
        // Releases the object of the previous case, so that iCropNum starts at 0.
        QV_IPC_RecClearFinishObj(ctx.rec);
        ST_REC_OBJ &o = *ctx.take(40);
        ST_JFR_TRACK t = track(40, c.type, 100, 100, 200, 200, 0.5f);
        t.bVtrKey = c.key;
        t.bEnd = c.end;
        EXPECT_EQ(update({t}), 0u);
        EXPECT_EQ(o.iCropNum, c.crops)
            << "chn " << c.chn << " type " << c.type << " key " << c.key << " end " << c.end;
    }
}

TEST_F(VehicleObjRefresh, TrackWithoutObjectLogsAndOthersGoOn)
{
    LogCapture log;
    ST_REC_OBJ &o = *ctx.take(2);
    // The unknown track comes first, so the crop of track 2 proves that the loop continues and the
    // call still returns 0.
    EXPECT_EQ(update({track(99, 1, 100, 100, 200, 200, 0.5f), track(2, 1, 100, 100, 200, 200, 0.5f)}), 0u);
    EXPECT_TRUE(log.has("QV_IPC_RecFindObj ID:99 error\n"));
    EXPECT_EQ(o.iCropNum, 1u);
    for (uint32_t i = 1; i < QV_IPC_REC_OBJ_NUM; ++i)
        EXPECT_EQ(ctx.obj(i).iCropNum, 0u);
}

TEST_F(VehicleObjRefresh, FailuresGiveTheirCodes)
{
    ST_DL_IMAGE heap = src;
    std::vector<uint8_t> bytes(64 * 64 * 3 / 2);
    heap.pucImageData = bytes.data();
    heap.u64PhyAddr = 0x1000; // in no media block
    struct Case {
        int32_t motW, motH;
        bool one; // the single-crop call
        int16_t x1;
        bool heapSrc;
        uint32_t code;
        std::string line;
    };
    // The rect case: x 650 is source column 1300, the 10 x 10 source box is widened to 32 x 32,
    // and cutting at 1280 leaves 1280 - 1300 = -20 columns, as logged. The last case passes the
    // rect check and fails in the scaler, which does not know the physical address.
    const Case cases[] = {
        {0, 512, false, 10, false, QV_IPC_ERR_REC_SIZE, "pRec->iMotWidth:0, pRec->iMotHeight:512\n"},
        {640, 0, false, 10, false, QV_IPC_ERR_REC_SIZE, "pRec->iMotWidth:640, pRec->iMotHeight:0\n"},
        {0, 512, true, 10, false, QV_IPC_ERR_REC_SIZE, "iMotWidth is 0\n"},
        {640, 0, true, 10, false, QV_IPC_ERR_REC_SIZE, "iMotHeight is 0\n"},
        // Source x 1300 outside the 1280 columns.
        {640, 512, false, 650, false, QV_IPC_ERR_VTR_RECT, "vtrRect error[-20x32]\n"},
        {640, 512, false, 10, true, KE_ERR_RSZ_ADDR_UNKNOWN, "QV_RSZ_RoiResize error: 0xa00f8011\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        QV_IPC_RecClearFinishObj(ctx.rec);
        ST_REC_OBJ &o = *ctx.take(5);
        ctx.rec->stCom.iMotWidth = c.motW;
        ctx.rec->stCom.iMotHeight = c.motH;
        const ST_JFR_TRACK t = track(5, 1, c.x1, 10, static_cast<int16_t>(c.x1 + 5), 15, 0.5f);
        const ST_DL_IMAGE *s = c.heapSrc ? &heap : &src;
        // Both entry points check the work size, with different log texts, so the zero cases run
        // through each of them.
        const uint32_t code = c.one ? QV_IPC_VtrUpdateKeyFrame(ctx.rec, &o, &t, s, 1280, 1024)
                                    : QV_IPC_VtrUpdate(ctx.rec, s, &t, 1, 1280, 1024);
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_TRUE(log.has(c.line)) << c.line;
        // A failed refresh must not count a crop, or the recognition would use a buffer without a
        // picture.
        EXPECT_EQ(o.iCropNum, 0u) << c.line;
    }
}

} // namespace
