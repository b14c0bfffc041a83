// The video fusion frame by frame: hand-made vehicle records and plate
// readings through QV_Fuse_Process on a test clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "qv_cmv_video_fuse.h"
#include "qv_dfx.h"

using qvtest::LogCapture;

namespace
{

// Allocation failure injection: the n-th heap allocation from now fails.
int g_failAt = 0;
// The count advances only while g_failAt is non-zero, so a test resets it to 0 before arming. With
// g_failAt = 4, three allocations succeed, the fourth returns null and later ones succeed again.
int g_allocCount = 0;

} // namespace

// With the linker's --wrap option, calls to a symbol land in __wrap_<symbol> and __real_<symbol>
// reaches the real function. The symbol here is the mangled C++ name of
// qv_ivs_mem_alloc_heap(unsigned int, const char *, int), and extern "C" keeps the compiler from
// mangling it a second time. If that signature changes, both names must change with it.
extern "C" void *__real__Z21qv_ivs_mem_alloc_heapjPKci(uint32_t size, const char *caller, int32_t line);
extern "C" void *__wrap__Z21qv_ivs_mem_alloc_heapjPKci(uint32_t size, const char *caller, int32_t line)
{
    // The short circuit matters: while injection is off, the counter is not touched.
    if (g_failAt != 0 && ++g_allocCount == g_failAt)
        return nullptr;
    return __real__Z21qv_ivs_mem_alloc_heapjPKci(size, caller, line);
}

namespace
{

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;

// Test time in microseconds. It moves only when a test assigns it, so idle limits can be hit to
// the exact tick.
uint64_t g_now = 0;
uint64_t testClock()
{
    return g_now;
}

// 苏E12345 and relatives; indices of the per-position alphabets.
constexpr uint8_t kSuE12345[8] = {10, 4, 1, 2, 3, 4, 5, 0};
// Differs from kSuE12345 in the last character only, which lets a test split the vote at a single
// position.
constexpr uint8_t kSuE12346[8] = {10, 4, 1, 2, 3, 4, 6, 0};
// Differs from kSuE12345 at index 4 only (8 instead of 3), so six of the seven characters agree.
constexpr uint8_t kSuE12845[8] = {10, 4, 1, 2, 8, 4, 5, 0};
// Differs from kSuE12345 in both the province and the last character, so two positions are
// contested at once.
constexpr uint8_t kZheE12346[8] = {11, 4, 1, 2, 3, 4, 6, 0};
// Shares only the province and the last character with kSuE12345, two of seven, and so counts as
// another plate.
constexpr uint8_t kSuK98765[8] = {10, 9, 9, 8, 7, 6, 5, 0};

// x, y, width, height: the box covers columns 100 to 700 and rows 500 to 1000, which encloses the
// default plates placed at x = 300, y = 800.
constexpr ST_IVS_RECT kVehRect = {100, 500, 600, 500};

// The position rules look at the bottom edge, which is y + 30: plateAt(800) ends at row 830.
ST_IVS_RECT plateAt(int16_t y, int16_t x = 300)
{
    return ST_IVS_RECT{x, y, 120, 30};
}

size_t warnLines()
{
    return LogCapture::count("\tWARN ");
}

// Fixture that owns one handle, one reusable input and one result. A test calls begin(), appends
// records with the helpers below, calls run(), then reads the result, the input that Process has
// changed, or the internal state through ch().
class FuseTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_now = 1000000;
        QV_Fuse_SetClock(testClock);
        ASSERT_EQ(QV_Fuse_Create(&h_), 0);
        ASSERT_NE(h_, nullptr);
        in_ = std::make_unique<ST_FUSE_INPUT>();
        out_ = std::make_unique<ST_FUSE_RESULT>();
        // The configuration points at the fixture's own arrays, so a test can edit local_ or
        // index_ between two calls and see whether Process picks up the change.
        cfg_ = {local_, index_, 0, 0.0f};
        begin();
    }
    void TearDown() override
    {
        // A null clock puts the built-in one back, so the test clock does not leak into later
        // tests.
        QV_Fuse_Release(h_);
        QV_Fuse_SetClock(nullptr);
    }

    // Opens the internal state for checks on targets, ring and configuration. The pointer belongs
    // to the handle and is valid only until the handle is released.
    ST_FUSE_CHANNEL *ch() const
    {
        return h_->pstHolder->pstChannelFuse;
    }
    const ST_FUSE_RESULT_OBJ &obj(uint32_t i) const
    {
        return out_->astObj[i];
    }

    // Has to come before the records of a frame: it sets iNum and iLprNum back to 0, which
    // vehicle() and reading() use as append positions. It reuses the same storage, so references
    // taken on the previous frame then show cleared or new records.
    void begin()
    {
        std::memset(in_.get(), 0, sizeof(ST_FUSE_INPUT));
        in_->uiFrameIndex = frame_++;
    }
    // Appends a record with neither key flag set; attr() and plateEntry() build on it. The
    // reference points into in_, so flags that Process writes can be read back through it after
    // run().
    ST_FUSE_VEHICLE &vehicle(uint64_t id)
    {
        ST_FUSE_VEHICLE &v = in_->stTgt.astVeh[in_->stTgt.iNum++];
        v.stVehRect = kVehRect;
        v.fDetConf = 0.8f;
        v.ullID = id;
        // -1 means the number of key frames is not announced, so the target does not become due by
        // having received them all. A zero left by begin() would be taken as an announced count,
        // as DueReasons uses it.
        v.iLprKeyNum = -1;
        v.iVtrKeyNum = -1;
        v.iVehType = -1;
        return v;
    }
    // A vehicle-attribute record.
    ST_FUSE_VEHICLE &attr(uint64_t id, int32_t type = 100, uint32_t typeConf = 80, uint32_t mainCls = 3,
                          float mainConf = 0.9f, uint32_t viceCls = 5, float viceConf = 0.3f)
    {
        // The defaults give a main colour of class 3 and a second colour whose confidence of 0.3
        // is above the 0.2 reporting limit. Tests override only the arguments they care about.
        ST_FUSE_VEHICLE &v = vehicle(id);
        v.bVehKey = 1;
        v.iVehType = type;
        v.uiVehTypeConf = typeConf;
        v.uiMainColor = mainCls;
        v.fMainColorConf = mainConf;
        v.uiViceColor = viceCls;
        v.fViceColorConf = viceConf;
        v.iWordE = 2;
        v.iWordF = 77;
        v.iWordG = 1;
        return v;
    }
    // A plate key frame record.
    ST_FUSE_VEHICLE &plateEntry(uint64_t id, float lprConf)
    {
        // Carries no vehicle type or colour, so a target fed only by these records is emitted with
        // iTypeNum 0. A vehicle may have this record and an attr() record in the same frame.
        ST_FUSE_VEHICLE &v = vehicle(id);
        v.bLprKey = 1;
        v.fLprConf = lprConf;
        return v;
    }
    // The reading is tied to its vehicle by ID only, so a frame normally needs a plateEntry() with
    // the same ID. All characters get the same confidence, which makes the average equal to conf.
    ST_LPR_RESULT &reading(uint64_t id, const uint8_t idx[8], float conf, ST_IVS_RECT rect)
    {
        ST_LPR_RESULT &r = in_->astLpr[in_->iLprNum++];
        r.uiID = id;
        r.charNum = 7;
        r.charSlotNum = 7;
        r.lenConf = 0.99f;
        // Copies all eight index bytes; the eighth is unused padding for these seven-character
        // plates.
        std::memcpy(r.charIndex, idx, 8);
        for (float &c : r.charConf)
            c = conf;
        r.plateIndex = 1;
        r.plateIndexConf = 0.9f;
        r.avgConf = conf;
        r.stPlateRect = rect;
        r.iDetConf = 90;
        // A reading with bKeep 0 does not become the key snapshot, even when it spells another
        // plate; KeySnapshotFollowsPositionAndPlateChange checks this.
        r.bKeep = 1;
        r.bValid = 1;
        return r;
    }
    // With the default frame time of 0, no time passes for the ring of emitted targets, so its
    // entries do not expire and leave only by being overwritten.
    uint32_t run(uint64_t frameTime = 0)
    {
        const uint32_t n = QV_Fuse_Process(h_, out_.get(), in_.get(), nullptr, frameTime, kW, kH, &cfg_);
        // Emission order is recorded because it can differ from ID order, and the ring test
        // compares the ring with it entry by entry.
        for (uint32_t i = 0; i < n && i < QV_FUSE_MAX_TGT; ++i)
            emitted_.push_back(out_->astObj[i].uiID);
        return n;
    }
    // One frame with a plate key frame of id and its reading.
    uint32_t plateFrame(uint64_t id, const uint8_t idx[8], float conf, ST_IVS_RECT rect, int32_t finish = 0)
    {
        // The same conf goes into the vehicle record and the reading. With finish = 1 the reading
        // is still voted before the target is emitted, in the same call.
        begin();
        plateEntry(id, conf).bFinish = finish;
        reading(id, idx, conf, rect);
        return run();
    }
    // One frame of finished attribute records for ids first..last.
    uint32_t finishFrame(uint64_t first, uint64_t last)
    {
        // The targets are created and emitted within one call, so none is left behind. The range
        // must fit the limit of 50 targets. Results do not come in ID order: IDs 1 to 4 would come
        // out as 1, 4, 3, 2, because each removal moves the last target into the freed slot.
        begin();
        for (uint64_t id = first; id <= last; ++id)
            attr(id).bFinish = 1;
        return run();
    }
    // Compares the full 64-bit ID over the slots in use, and gives -1 when the target does not
    // exist. A slot index holds only until the next removal.
    int32_t slotOf(uint64_t id) const
    {
        for (int32_t j = 0; j < ch()->iTgtNum; ++j) {
            if (ch()->pstTgt[j].ullID == id)
                return j;
        }
        return -1;
    }

    QV_FUSE_HANDLE *h_ = nullptr;
    std::unique_ptr<ST_FUSE_INPUT> in_;
    std::unique_ptr<ST_FUSE_RESULT> out_;
    char local_[QV_FUSE_LOCAL_CHAR_LEN] = {};
    uint8_t index_[QV_FUSE_LOCAL_INDEX_LEN] = {};
    ST_FUSE_LOCAL_CFG cfg_ = {};
    uint32_t frame_ = 0;
    std::vector<uint32_t> emitted_; // result IDs in emission order
};

TEST_F(FuseTest, ConsistentPlateGivesOneFusedResult)
{
    // 0.9375 and 0.96875 are exact in binary, so "same confidence" is true equality and not a
    // matter of rounding.
    LogCapture log;
    const float c = 0.9375f;
    const float better = 0.96875f;
    begin();
    attr(7);
    // The frame holds two records for ID 7, one with attributes and one with the plate key frame;
    // both feed the same target.
    ST_FUSE_VEHICLE &first = plateEntry(7, c);
    reading(7, kSuE12345, c, plateAt(800));
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(first.bCatchUpdated, 1); // first key plate
    EXPECT_EQ(in_->astLpr[0].bSelected, 1);

    EXPECT_EQ(plateFrame(7, kSuE12345, c, plateAt(810)), 0u);
    EXPECT_EQ(in_->stTgt.astVeh[0].bCatchUpdated, 0); // same confidence, not better
    EXPECT_EQ(plateFrame(7, kSuE12345, better, plateAt(820)), 0u);
    EXPECT_EQ(in_->stTgt.astVeh[0].bCatchUpdated, 1); // higher confidence in the band
    EXPECT_EQ(plateFrame(7, kSuE12345, c, plateAt(830)), 0u);
    // Only the finish flag on this fifth reading makes the target due.
    ASSERT_EQ(plateFrame(7, kSuE12345, c, plateAt(840), 1), 1u);

    ASSERT_EQ(out_->uiNum, 1u);
    const ST_FUSE_RESULT_OBJ &o = obj(0);
    EXPECT_EQ(o.uiID, 7u);
    EXPECT_EQ(o.bPlate, 1);
    EXPECT_STREQ(o.stPlate.acLprTop1, "苏E12345");
    EXPECT_EQ(o.stPlate.ucCandNum, 1);
    EXPECT_EQ(o.stPlate.iCharNum, 7);
    // The best reading decides: 0.96875 * 100 = 96.875, cut to 96. A mean over the five readings
    // would give 94.
    EXPECT_EQ(o.stPlate.iTop1Conf, 96);
    EXPECT_EQ(o.stPlate.iType, 3);
    EXPECT_EQ(o.stPlate.iColor, 2);
    // The reported box is that of the third frame, the last one that updated the key snapshot.
    EXPECT_EQ(o.stPlate.stRect.y, 820);
    EXPECT_EQ(o.iTypeNum, 1);
    EXPECT_EQ(o.astType[0].iVehicleFullModel, 100);
    EXPECT_EQ(o.astType[0].vtrconf, 80u);
    EXPECT_EQ(o.astType[0].iWordG, 1);
    EXPECT_EQ(o.vType, 2u);
    EXPECT_EQ(o.uiWordF, 77u);
    EXPECT_EQ(o.uiMainColor, 3u);
    EXPECT_EQ(warnLines(), 0u);
    EXPECT_TRUE(LogCapture::has("OF:FUSE:OUT:OK:BFINISH ID:7 "));

    // Emission takes the target out of the list and leaves an entry in the ring, which later
    // blocks records with the same ID.
    EXPECT_EQ(ch()->iTgtNum, 0);
    ASSERT_EQ(ch()->iTimeBufNum, 1);
    const ST_FUSE_TIME_BUF &e = ch()->astTimeBuf[0];
    EXPECT_EQ(e.uiID, 7u);
    EXPECT_EQ(e.bPlate, 1);
    EXPECT_EQ(std::memcmp(e.aucLprChar, kSuE12345, 8), 0);
}

TEST_F(FuseTest, KeySnapshotFollowsPositionAndPlateChange)
{
    struct Case {
        const char *name;
        const uint8_t *chars;
        float conf;
        uint32_t keep;
        int32_t catchUpdated;
    } cases[] = {
        {"same plate, same confidence", kSuE12345, 0.9375f, 1, 0},
        {"same plate, more confident", kSuE12345, 0.96875f, 1, 1},
        {"another plate", kSuK98765, 0.9375f, 1, 1},
        {"another plate, not kept", kSuK98765, 0.9375f, 0, 0},
    };
    // A fresh ID for each case keeps targets of earlier cases from taking part.
    uint64_t id = 200;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ++id;
        plateFrame(id, kSuE12345, 0.9375f, plateAt(800));
        EXPECT_EQ(in_->stTgt.astVeh[0].bCatchUpdated, 1);
        begin();
        ST_FUSE_VEHICLE &v = plateEntry(id, k.conf);
        // Row 820 gives a bottom edge of 850, inside the preferred band of 594 to 918, so position
        // is no obstacle and the plate text, the confidence and bKeep decide.
        ST_LPR_RESULT &r = reading(id, k.chars, k.conf, plateAt(820));
        r.bKeep = k.keep;
        run();
        EXPECT_EQ(v.bCatchUpdated, k.catchUpdated);
        EXPECT_EQ(r.bSelected, k.catchUpdated);
        // The stored box shows whether the snapshot really moved: 820 when it was replaced, 800
        // when the first one stayed.
        EXPECT_EQ(ch()->pstTgt[slotOf(id)].stKeyPlateRect.y, k.catchUpdated != 0 ? 820 : 800);
    }
}

TEST_F(FuseTest, DueReasons)
{
    struct Case {
        const char *name;
        // An announced count of 0 plate and 1 attribute key frames is met by the single attr()
        // record. The other two cases leave both counts at -1, so something else has to make the
        // target due.
        int32_t lprKeyNum, vtrKeyNum, wordB, plate, finish;
        const char *line;
    } cases[] = {
        {"announced keys all received", 0, 1, 0, 0, 0, "OF:FUSE:OUT:OK:PASS ID:"},
        {"plate target pinned to one key frame", -1, -1, 1, 1, 0, "OF:FUSE:OUT:OK:PASS ID:"},
        {"finished by the producer", -1, -1, 0, 0, 1, "OF:FUSE:OUT:OK:BFINISH ID:"},
    };
    uint64_t id = 300;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy the
        // check.
        LogCapture log;
        ++id;
        begin();
        ST_FUSE_VEHICLE &v = k.plate != 0 ? plateEntry(id, 0.9f) : attr(id);
        v.iLprKeyNum = k.lprKeyNum;
        v.iVtrKeyNum = k.vtrKeyNum;
        v.iWordB = k.wordB;
        v.bFinish = k.finish;
        ASSERT_EQ(run(), 1u);
        EXPECT_EQ(obj(0).uiID, id);
        EXPECT_EQ(obj(0).iWordB, k.wordB);
        // The trailing space ends the number, so ID 30 could not match a line for 301.
        EXPECT_TRUE(LogCapture::has(std::string(k.line) + std::to_string(id) + " "));
    }
}

TEST_F(FuseTest, IdsWithAHighHalfBypassTheRing)
{
    begin();
    attr(5).bFinish = 1;
    ASSERT_EQ(run(), 1u);
    // The low 32 bits are 5, the same as the ID already in the ring. A lookup by the low half
    // alone would drop these records as already emitted.
    const uint64_t high = (1ull << 32) | 5;
    begin();
    attr(high);
    reading(high, kSuE12345, 0.9375f, plateAt(800));
    run();
    // The reading is still in the input, so it was not filtered out as belonging to the emitted ID
    // 5.
    EXPECT_EQ(in_->iLprNum, 1);
    ASSERT_EQ(slotOf(high), 0);
    begin();
    attr(high).bFinish = 1;
    ASSERT_EQ(run(), 1u);
    // The result ID has 32 bits, so 2^32 + 5 is reported as 5.
    EXPECT_EQ(obj(0).uiID, 5u);
    EXPECT_EQ(ch()->iTimeBufNum, 2);
}

TEST_F(FuseTest, NoisyReadingIsOutvoted)
{
    // The noisy reading is the most confident one, so it leads the history.
    EXPECT_EQ(plateFrame(7, kSuE12845, 0.99f, plateAt(800)), 0u);
    // With the finishing frame below, four readings say 3 at index 4 against one that says 8. The
    // single 0.99 does not outweigh four times 0.9375.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(plateFrame(7, kSuE12345, 0.9375f, plateAt(800)), 0u);
    ASSERT_EQ(plateFrame(7, kSuE12345, 0.9375f, plateAt(800), 1), 1u);
    EXPECT_STREQ(obj(0).stPlate.acLprTop1, "苏E12345");
    EXPECT_EQ(obj(0).stPlate.ucCandNum, 1);
    EXPECT_EQ(obj(0).iTypeNum, 0); // born from plates: no vehicle attributes
}

TEST_F(FuseTest, SecondAndThirdCandidatesByRatio)
{
    struct Case {
        const char *name;
        // Each contested position is split two to two. In the second case both the province and
        // the last character are contested, so 苏E12346 and 浙E12345 come out as candidates although
        // neither was read as a whole.
        std::vector<const uint8_t *> reads;
        int cand;
        const char *top[3];
    } cases[] = {
        {"positions voted", {kSuE12345, kSuE12346, kSuE12345, kSuE12346}, 2, {"苏E12345", "苏E12346", ""}},
        {"province voted too",
         {kSuE12345, kZheE12346, kSuE12345, kZheE12346},
         3,
         {"苏E12345", "苏E12346", "浙E12345"}},
    };
    uint64_t id = 20;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ++id;
        // The last reading carries the finish flag, so out_ holds this target when the loop ends.
        for (size_t i = 0; i < k.reads.size(); ++i)
            plateFrame(id, k.reads[i], 0.9375f, plateAt(800), i + 1 == k.reads.size() ? 1 : 0);
        ASSERT_EQ(out_->uiNum, 1u);
        const ST_FUSE_PLATE &p = obj(0).stPlate;
        EXPECT_EQ(p.ucCandNum, k.cand);
        EXPECT_STREQ(p.acLprTop1, k.top[0]);
        EXPECT_STREQ(p.acLprTop2, k.top[1]);
        EXPECT_STREQ(p.acLprTop3, k.top[2]);
    }
}

// Reading p of vehicle 1 lies in the box of vehicle 2, whose own reading q
// spells the same plate.
TEST_F(FuseTest, NeighbourPlateLosesTheWeakerAttribution)
{
    struct Case {
        const char *name;
        bool targetOfP; // vehicle 1 was seen on an earlier frame
        // Key-frame flag of the neighbour's record. It tips the balance only when the two vehicles
        // are otherwise equal: in the third case it is set, and the neighbour still loses.
        int32_t vLprKey;
        bool dropP;
        bool dropQ;
    } cases[] = {
        {"equal, neighbour has a key frame", false, 1, true, false},
        {"equal, neighbour without key frame", false, 0, false, false},
        {"only the plate's own vehicle is known", true, 1, false, true},
    };
    uint64_t base = 100;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        base += 10;
        const uint64_t idP = base + 1;
        const uint64_t idV = base + 2;
        // An earlier attribute frame makes vehicle 1 a known target while vehicle 2 remains
        // unknown.
        if (k.targetOfP) {
            begin();
            attr(idP);
            run();
        }
        begin();
        // This box ends at column and row 200, so plate p at 300,800 lies outside its own vehicle.
        // It covers columns 300 to 420 and rows 800 to 830, well inside kVehRect of vehicle 2.
        vehicle(idP).stVehRect = ST_IVS_RECT{0, 0, 200, 200};
        ST_FUSE_VEHICLE &v = vehicle(idV);
        v.stVehRect = kVehRect;
        v.bLprKey = k.vLprKey;
        ST_LPR_RESULT &p = reading(idP, kSuE12345, 0.9375f, plateAt(800));
        ST_LPR_RESULT &q = reading(idV, kSuE12345, 0.9375f, plateAt(700, 500));
        q.bKeep = 0;
        p.bKeep = 0;
        run();
        // A dropped reading stays in the input with its confidences set to zero, so the test looks
        // for zeros and not for a shorter list.
        EXPECT_EQ(p.avgConf == 0.0f && p.plateIndexConf == 0.0f && p.charConf[0] == 0.0f, k.dropP);
        EXPECT_EQ(q.avgConf == 0.0f && q.plateIndexConf == 0.0f && q.charConf[6] == 0.0f, k.dropQ);
        EXPECT_EQ(LogCapture::has("FUSE:NotMatchPlate:Del:PID:" + std::to_string(idP) +
                                  ",VID:" + std::to_string(idV) +
                                  ",LprStr:苏E12345,PLatePos:300,800,120,30,VecPos:100,500,"
                                  "600,500,Match:0,0"),
                  k.dropP);
        EXPECT_EQ(LogCapture::has("FUSE:NotMatchPlate:Del:VID:" + std::to_string(idV)), k.dropQ);
    }
}

TEST_F(FuseTest, LowPlateAgreeingWithNoEarlierReadingIsDropped)
{
    // 1080 * 0.6 = 648. The limit is exclusive: a plate with its top at 649 can be dropped, one at
    // 648 is kept.
    const int16_t edge = static_cast<int16_t>(static_cast<float>(kH) * 0.6f);
    struct Case {
        const char *name;
        int16_t y;
        const uint8_t *chars;
        bool dropped;
    } cases[] = {
        {"low and different", static_cast<int16_t>(edge + 1), kSuK98765, true},
        {"top edge on the limit", edge, kSuK98765, false},
        {"low and agreeing", 800, kSuE12845, false},
    };
    uint64_t id = 40;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        ++id;
        // Three agreeing readings give the target a history to compare the fourth with.
        for (int i = 0; i < 3; ++i)
            plateFrame(id, kSuE12345, 0.9375f, plateAt(800));
        begin();
        plateEntry(id, 0.9375f);
        // kSuK98765 matches the history in two of seven characters and is dropped when low;
        // kSuE12845 matches in six and is kept even at row 800.
        ST_LPR_RESULT &r = reading(id, k.chars, 0.9375f, plateAt(k.y));
        run();
        EXPECT_EQ(r.avgConf == 0.0f, k.dropped);
        EXPECT_EQ(LogCapture::has("FUSE:NotGoodPlate:PID:" + std::to_string(id) + ",LprStr:"), k.dropped);
    }
}

TEST_F(FuseTest, IdleTargetIsEmittedOnceAndItsLaterRecordsDropped)
{
    LogCapture log;
    begin();
    attr(5);
    attr(6);
    ASSERT_EQ(run(), 0u);
    const uint64_t born = g_now;

    // The limit is exclusive: an idle time of 60000000 us is still allowed, one microsecond more
    // is not.
    g_now = born + 60000000;
    begin();
    // Target 6 gets a record on each of these frames. That keeps it from going idle, and it also
    // gives the frame a vehicle record, without which the idle check would not run.
    attr(6);
    EXPECT_EQ(run(), 0u); // exactly 60 s: not yet
    g_now = born + 60000001;
    begin();
    attr(6);
    ASSERT_EQ(run(), 1u);
    EXPECT_EQ(obj(0).uiID, 5u);
    EXPECT_TRUE(LogCapture::has("OF:FUSE:OUT:OK:TIMEOUT ID:5 "));
    EXPECT_TRUE(LogCapture::has("OF:FUSE:OUT:TIME ID:5 "));

    // Later records and readings of 5 neither recreate nor emit it.
    begin();
    attr(5).bFinish = 1;
    plateEntry(5, 0.9f).bFinish = 1;
    reading(5, kSuE12345, 0.9f, plateAt(800));
    EXPECT_EQ(run(), 0u);
    // The input lists themselves are shortened: the reading and both vehicle records of ID 5 are
    // removed, so they cannot create the target again.
    EXPECT_EQ(in_->iLprNum, 0);
    EXPECT_EQ(in_->stTgt.iNum, 0);
    EXPECT_TRUE(LogCapture::has("OF:FUSE:LPR:TIME:YES ID:5 lprnum:1 i:0"));
    EXPECT_TRUE(LogCapture::has("OF:FUSE:VTR:TIME:YES ID:5"));
    EXPECT_EQ(slotOf(5), -1);
    EXPECT_EQ(ch()->iTgtNum, 1);
    EXPECT_EQ(warnLines(), 0u);
}

TEST_F(FuseTest, FiftyTargetsAtMost)
{
    LogCapture log(QV_LOG_WARN);
    begin();
    // The first 50 records fill the list, and only the 51st finds it full, hence one warning.
    for (uint64_t id = 1; id <= 51; ++id)
        attr(id);
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(ch()->iTgtNum, 50);
    EXPECT_EQ(slotOf(51), -1);
    EXPECT_EQ(LogCapture::count("Fuse Channel buffer full! may drop fuse key obj"), 1u);

    // A full list still updates existing targets, plate key frames included.
    LogCapture::clear();
    begin();
    // The list is full when each of these three records arrives, so the warning comes three times,
    // although the first two only update existing targets. Both then finish, which leaves 50 - 2 =
    // 48.
    attr(3, 100, 90).bFinish = 1;
    plateEntry(4, 0.9f).bFinish = 1;
    attr(52);
    EXPECT_EQ(run(), 2u);
    EXPECT_EQ(obj(0).uiID, 3u);
    EXPECT_EQ(obj(1).uiID, 4u);
    EXPECT_EQ(obj(0).astType[0].vtrconf, 90u);
    EXPECT_EQ(slotOf(52), -1);
    EXPECT_EQ(ch()->iTgtNum, 48);
    EXPECT_EQ(LogCapture::count("Fuse Channel buffer full! may drop fuse key obj"), 3u);
}

TEST_F(FuseTest, RemovalMovesTheLastTargetIntoTheFreedSlot)
{
    begin();
    for (uint64_t id = 10; id <= 14; ++id)
        attr(id);
    ASSERT_EQ(run(), 0u);
    begin();
    // Slots hold 10, 11, 12, 13, 14. Emitting 10 moves 14 into slot 0, and that slot is looked at
    // again, so 14 goes next and 13 takes its place. 13 and 11 stay, then 12 is emitted from the
    // last slot. The order is 10, 14, 12, and 13, 11 remain.
    attr(10).bFinish = 1;
    attr(12).bFinish = 1;
    attr(14).bFinish = 1;
    ASSERT_EQ(run(), 3u);
    EXPECT_EQ(obj(0).uiID, 10u);
    EXPECT_EQ(obj(1).uiID, 14u);
    EXPECT_EQ(obj(2).uiID, 12u);
    ASSERT_EQ(ch()->iTgtNum, 2);
    EXPECT_EQ(ch()->pstTgt[0].ullID, 13u);
    EXPECT_EQ(ch()->pstTgt[1].ullID, 11u);
    EXPECT_EQ(ch()->pstTgt[2].ullID, 0u); // cleared
}

TEST_F(FuseTest, FrameWithoutVehicleRecordsChangesNothing)
{
    begin();
    attr(5);
    ASSERT_EQ(run(), 0u);
    // More than the idle limit passes, yet the next frame emits nothing, because a frame without
    // vehicle records skips the idle check as well as the plate history.
    g_now += 61000000;
    begin();
    reading(5, kSuE12345, 0.9375f, plateAt(800));
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(ch()->iTgtNum, 1);
    EXPECT_EQ(ch()->pstTgt[0].iHisNum, 0);
    EXPECT_EQ(ch()->pstTgt[0].bLprFlag, 0);
    begin();
    // Any vehicle record is enough to run the idle check, which now emits 5. Its reading from the
    // empty frame was not kept, so the result has no plate, though the plate part still carries
    // the ID.
    attr(6);
    ASSERT_EQ(run(), 1u);
    EXPECT_EQ(obj(0).uiID, 5u);
    EXPECT_EQ(obj(0).bPlate, 0);
    EXPECT_EQ(obj(0).stPlate.uiID, 5u);
}

TEST_F(FuseTest, RingOfEmittedTargetsOverwritesTheOldest)
{
    LogCapture log(QV_LOG_WARN);
    uint64_t id = 1;
    // Twenty full batches cover IDs 1 to 1000, and the remaining 24 follow below. That fills the
    // 1024 entries exactly, without a warning.
    for (; id + 49 <= 1024; id += 50)
        ASSERT_EQ(finishFrame(id, id + 49), 50u);
    ASSERT_EQ(finishFrame(id, 1024), static_cast<uint32_t>(1024 - id + 1));
    EXPECT_EQ(ch()->iTimeBufNum, 1024);
    EXPECT_EQ(warnLines(), 0u);

    // One more entry overwrites slot 0, the oldest, and the start of the ring moves on to slot 1.
    ASSERT_EQ(finishFrame(1025, 1025), 1u);
    EXPECT_EQ(LogCapture::count("TimeStampBuffer overflow!"), 1u);
    EXPECT_EQ(ch()->uiTimeBufStart, 1u);
    EXPECT_EQ(ch()->astTimeBuf[0].uiID, 1025u);
    // 1 left the ring and may come back; 2 is still known.
    begin();
    attr(1).bFinish = 1;
    attr(2).bFinish = 1;
    ASSERT_EQ(run(), 1u);
    EXPECT_EQ(obj(0).uiID, 1u);

    // Starts at 1027 because the returning ID 1 took the place of a 1026th new one. These 1022
    // IDs, with 1025 and 1, make 1024 overwrites, so the start has gone once round to 0.
    for (id = 1027; id + 49 <= 2048; id += 50)
        ASSERT_EQ(finishFrame(id, id + 49), 50u);
    ASSERT_EQ(finishFrame(id, 2048), static_cast<uint32_t>(2048 - id + 1));
    EXPECT_EQ(LogCapture::count("TimeStampBuffer overflow!"), 1024u);
    EXPECT_EQ(ch()->uiTimeBufStart, 0u);
    EXPECT_EQ(ch()->iTimeBufNum, 1024);
    ASSERT_EQ(emitted_.size(), 2048u);
    EXPECT_EQ(ch()->astTimeBuf[1].uiID, 1u);
    // After 2048 emissions, slot k holds emission number 1024 + k: slot 0 is ID 1025 and slot 1 is
    // ID 1.
    for (uint32_t k = 0; k < QV_FUSE_TIME_BUF_LEN; ++k)
        ASSERT_EQ(ch()->astTimeBuf[k].uiID, emitted_[1024 + k]);
}

TEST_F(FuseTest, ExpiredRingEntryLetsTheIdBackWithAFrameTime)
{
    begin();
    attr(9).bFinish = 1;
    // The ring entry takes frame time 5. The configured lifetime is 0, so any later frame time
    // makes it expire.
    ASSERT_EQ(run(5), 1u);
    begin();
    attr(9);
    run(5); // no time passed: still known
    EXPECT_EQ(slotOf(9), -1);
    begin();
    attr(9);
    // Records are checked against the ring before old entries are removed. This one is therefore
    // still dropped, while the same call empties the ring and lets the next frame through.
    run(6); // dropped before the entry expires
    EXPECT_EQ(slotOf(9), -1);
    EXPECT_EQ(ch()->iTimeBufNum, 0);
    begin();
    attr(9);
    run(6);
    EXPECT_EQ(slotOf(9), 0);
}

TEST_F(FuseTest, TypeVoteReplacesTheWeakestOfTheLeastHit)
{
    // Slots after these records: types 1..5, hits 2, 1, 1, 3, 1, confidences 50, 40, 30, 20, 30.
    const struct {
        int32_t type;
        uint32_t conf;
    } records[] = {{1, 50}, {1, 10}, {1, 10}, {2, 40}, {3, 30}, {4, 20}, {4, 5}, {4, 5}, {5, 30}};
    // Type 1 has three records but two hits, while type 4 has three of each: the record that
    // creates the target adds no hit. Lower confidences later on do not reduce the stored one.
    for (const auto &r : records) {
        begin();
        attr(8, r.type, r.conf);
        run();
    }
    // Refers to slot 0 of the target array, which outlives the target, so the cleared slot can
    // still be read after the emission below.
    const ST_FUSE_TARGET &t = ch()->pstTgt[0];
    ASSERT_EQ(t.iVehicleTypeNum, 5);
    EXPECT_EQ((std::vector<int32_t>(t.aiVehTypeHit, t.aiVehTypeHit + 5)),
              (std::vector<int32_t>{2, 1, 1, 3, 1}));
    begin();
    // The least hit count is 1, shared by types 2, 3 and 5 with confidences 40, 30 and 30. The
    // first of the weakest, index 2, gives way because 35 is above 30.
    attr(8, 6, 35);
    run();
    EXPECT_EQ((std::vector<int32_t>(t.aiVehType, t.aiVehType + 5)), (std::vector<int32_t>{1, 2, 6, 4, 5}));
    EXPECT_EQ(t.auiVehTypeConf[2], 35u);
    EXPECT_EQ(t.aiVehTypeHit[2], 1);
    begin();
    // The slots with one hit now hold 40, 35 and 30, and 25 beats none of them.
    attr(8, 7, 25); // no weaker slot among the least hit: no change
    // This brings type 1 to three hits, level with type 4, and raises its confidence to 60,
    // against 20 for type 4. Type 1 is reported first.
    attr(8, 1, 60).bFinish = 1;
    ASSERT_EQ(run(), 1u);
    EXPECT_EQ(t.aiVehType[2], 0); // slot cleared on removal
    EXPECT_EQ(obj(0).astType[0].iVehicleFullModel, 1);
    EXPECT_EQ(obj(0).astType[0].vtrconf, 60u);
    EXPECT_EQ(obj(0).astType[0].iModelNo1, 0);
}

TEST_F(FuseTest, TypeElementOutsideTheModelTable)
{
    begin();
    attr(8, 6000, 50).bFinish = 1;
    ASSERT_EQ(run(), 1u);
    const ST_FUSE_VTR_TYPE &e = obj(0).astType[0];
    // The full model number is passed on unchanged even when it has no entry in the table; only
    // the numbers looked up from it show the miss.
    EXPECT_EQ(e.iVehicleFullModel, 6000);
    EXPECT_EQ(e.iModelNo1, -1);
    EXPECT_EQ(e.iModelNo2, -1);
    EXPECT_EQ(e.iModelNo3, 0);
}

TEST_F(FuseTest, ColourOutput)
{
    struct Case {
        const char *name;
        uint32_t mainCls;
        float mainConf;
        uint32_t viceCls;
        float viceConf;
        int records;
        uint32_t wantMain;
        float wantMainConf;
        uint32_t wantVice;
        float wantViceConf;
    } cases[] = {
        // main and second both class 3 twice: sums 2.7 and 0.9 over 2 updates.
        {"main capped at 1", 3, 0.9f, 3, 0.9f, 2, 3, 1.0f, 3, 0.45f},
        {"second of exactly 0.2 not reported", 3, 0.9f, 5, 0.2f, 1, 3, 0.9f, 0, 0.0f},
        {"second above 0.2 reported", 3, 0.9f, 5, 0.25f, 1, 3, 0.9f, 5, 0.25f},
        {"class 0 leading gives no main colour", 0, 0.9f, 5, 0.3f, 1, 0, 0.0f, 5, 0.3f},
    };
    uint64_t id = 60;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ++id;
        // All records of a case go to one target and the last one finishes it. In the two-record
        // case the output is 2.7 / 2 = 1.35, cut to 1, for the main colour and 0.9 / 2 = 0.45 for
        // the second.
        for (int i = 0; i < k.records; ++i) {
            begin();
            attr(id, 100, 80, k.mainCls, k.mainConf, k.viceCls, k.viceConf).bFinish =
                i + 1 == k.records ? 1 : 0;
            run();
        }
        ASSERT_EQ(out_->uiNum, 1u);
        EXPECT_EQ(obj(0).uiMainColor, k.wantMain);
        EXPECT_FLOAT_EQ(obj(0).fMainConf, k.wantMainConf);
        EXPECT_EQ(obj(0).uiViceColor, k.wantVice);
        EXPECT_FLOAT_EQ(obj(0).fViceConf, k.wantViceConf);
    }
}

TEST_F(FuseTest, CopyFailuresGiveNoResults)
{
    LogCapture log;
    struct Case {
        const char *name;
        bool nullText;
        bool nullCfg;
        bool nullOut;
    } cases[] = {
        {"configuration text missing", true, false, false},
        {"configuration missing", false, true, false},
        {"output missing", false, false, true},
    };
    uint64_t id = 80;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture::clear();
        begin();
        attr(++id).bFinish = 1;
        // A non-zero count beforehand proves that Process resets it and does not merely leave it
        // alone.
        out_->uiNum = 7;
        // A copy, so that taking the text away in one case does not affect the configuration of
        // the next.
        ST_FUSE_LOCAL_CFG cfg = cfg_;
        if (k.nullText)
            cfg.LocalChar = nullptr;
        EXPECT_EQ(QV_Fuse_Process(h_, k.nullOut ? nullptr : out_.get(), in_.get(), nullptr, 0, kW, kH,
                                  k.nullCfg ? nullptr : &cfg),
                  0u);
        if (!k.nullOut) {
            EXPECT_EQ(out_->uiNum, 0u);
        }
        EXPECT_TRUE(LogCapture::has("Video Fuse Fail to memcpy Crops."));
        EXPECT_TRUE(LogCapture::has("copy code 22, no results"));
    }
}

TEST_F(FuseTest, ConfigurationIsCopiedOnEveryCall)
{
    std::strcpy(local_, "苏");
    index_[0] = 10;
    cfg_.iLocalIndexNum = 1;
    cfg_.LocalCharTh = 0.5f;
    begin();
    attr(3);
    run();
    // The handle keeps its own configuration at a fixed address, so this pointer shows the values
    // of later calls too.
    const ST_FUSE_CFG *c = ch()->pstCfg;
    EXPECT_STREQ(c->LocalChar, "苏");
    EXPECT_EQ(c->aucLocalIndex[0], 10);
    EXPECT_EQ(c->iLocalIndexNum, 1);
    EXPECT_FLOAT_EQ(c->LocalCharTh, 0.5f);
    EXPECT_EQ(c->ullTimeBufLife, 0u);
    // Changes only the caller's array; the handle sees 11 after the next call.
    index_[0] = 11;
    begin(); // no vehicle records: the copy still happens
    run();
    EXPECT_EQ(c->aucLocalIndex[0], 11);
    // Process writes the frame size into the input, where the position rule reads it.
    EXPECT_EQ(in_->iWidth, kW);
    EXPECT_EQ(in_->iHeight, kH);
}

TEST_F(FuseTest, IdleTimeIsMeasuredOnTheMonotonicClock)
{
    QV_Fuse_SetClock(nullptr);
    // Two readings of the same clock around the call bracket the time that Process must have
    // stored.
    const int64_t before = elapsedus();
    begin();
    attr(3);
    run();
    const int64_t after = elapsedus();
    EXPECT_GE(static_cast<int64_t>(h_->ullNowUs), before);
    EXPECT_LE(static_cast<int64_t>(h_->ullNowUs), after);
    // The target carries exactly the handle's time, so one clock reading serves the whole call.
    EXPECT_EQ(ch()->pstTgt[0].ullLastUpdateUs, h_->ullNowUs);
}

TEST(FusePosition, PlatePositionRule)
{
    // The rule is called directly, without a handle; the input is needed only for the frame size.
    auto in = std::make_unique<ST_FUSE_INPUT>();
    in->iWidth = kW;
    in->iHeight = kH;
    ST_LPR_RESULT r = {};
    r.charNum = 7;
    r.avgConf = 0.9f;
    // Band for 1080 rows: bottoms above 594 and up to 918.
    struct Case {
        const char *name;
        ST_IVS_RECT key;
        ST_IVS_RECT plate;
        float avg, stored, cur;
        int32_t want;
    } cases[] = {
        {"bad plate", {300, 700, 120, 30}, {300, 800, 120, 30}, 0.005f, 0.5f, 0.9f, 0},
        {"in band, more confident", {300, 700, 120, 30}, {300, 800, 120, 30}, 0.9f, 0.90f, 0.91f, 1},
        {"in band, not more confident", {300, 700, 120, 30}, {300, 800, 120, 30}, 0.9f, 0.91f, 0.91f, 0},
        {"below band, lower than key, same confidence",
         {300, 900, 120, 30},
         {300, 920, 120, 30},
         0.9f,
         0.9f,
         0.9f,
         1},
        {"within three plate heights of the bottom",
         {300, 900, 120, 30},
         {300, 1000, 120, 30},
         0.9f,
         0.9f,
         0.95f,
         0},
    };
    // In the last two cases the bottoms are 950 and 1030. The first is below the band but 130 rows
    // from the frame's end. The second is 50 rows away, less than three plate heights (90), and is
    // refused despite the higher confidence.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        r.avgConf = k.avg;
        r.stPlateRect = k.plate;
        EXPECT_EQ(QV_LPR_IsPosBetter(&k.key, in.get(), &r, k.stored, k.cur), k.want);
    }
}

TEST(FuseCreate, PartialFailureLeavesAHandleForRelease)
{
    // Allocations: handle, holder, channel, targets, frame plates, keep flags, configuration.
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        QV_FUSE_HANDLE *h = nullptr;
        // Both counters are set right before Create, so that n counts its allocations alone.
        g_allocCount = 0;
        g_failAt = n;
        EXPECT_EQ(QV_Fuse_Create(&h), -1);
        // Disarmed before the checks, so the calls below allocate normally.
        g_failAt = 0;
        // When one of the first three allocations fails, the caller gets no handle. From the
        // fourth on a handle without a holder comes back, and it still has to be released.
        if (n <= 3) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->pstHolder, nullptr);
        auto in = std::make_unique<ST_FUSE_INPUT>();
        auto out = std::make_unique<ST_FUSE_RESULT>();
        out->uiNum = 3;
        // One vehicle record, so the zero result comes from the missing holder and not from an
        // empty frame.
        in->stTgt.iNum = 1;
        EXPECT_EQ(QV_Fuse_Process(h, out.get(), in.get(), nullptr, 0, kW, kH, nullptr), 0u);
        EXPECT_EQ(out->uiNum, 0u);
        QV_Fuse_Release(h);
    }
    auto out = std::make_unique<ST_FUSE_RESULT>();
    out->uiNum = 3;
    EXPECT_EQ(QV_Fuse_Process(nullptr, out.get(), nullptr, nullptr, 0, kW, kH, nullptr), 0u);
    EXPECT_EQ(out->uiNum, 0u);
    // Releasing a null handle must be accepted without effect.
    QV_Fuse_Release(nullptr);
}

// Each thread's frames run on its own clock.
thread_local uint64_t t_now = 0;
// One clock function is set for all handles, but it reads a thread-local variable, so two channels
// can advance their time independently.
uint64_t threadClock()
{
    return t_now;
}

// Thirty targets with plates and attributes, finished in turn; returns the
// IDs and Top1 texts emitted.
std::vector<std::string> runChannel(uint64_t base)
{
    std::vector<std::string> seen;
    QV_FUSE_HANDLE *h = nullptr;
    if (QV_Fuse_Create(&h) != 0)
        return {"create failed"};
    auto in = std::make_unique<ST_FUSE_INPUT>();
    auto out = std::make_unique<ST_FUSE_RESULT>();
    char local[QV_FUSE_LOCAL_CHAR_LEN] = {};
    uint8_t index[QV_FUSE_LOCAL_INDEX_LEN] = {};
    const ST_FUSE_LOCAL_CFG cfg = {local, index, 0, 0.0f};
    // Starting from the same time on each run makes a repeated run with the same base give the
    // same result.
    t_now = 1000;
    for (uint32_t f = 0; f < 120; ++f) {
        // 40 ms a frame makes 4.8 s for 120 frames, far below the idle limit, so targets leave
        // only through the finish flag.
        t_now += 40000;
        std::memset(in.get(), 0, sizeof(ST_FUSE_INPUT));
        in->uiFrameIndex = f;
        for (uint32_t k = 0; k < 30; ++k) {
            // A new set of 30 IDs begins every 40 frames. For base 1000 these are 1000 to 1029,
            // 1030 to 1059 and 1060 to 1089.
            const uint64_t id = base + k + 30 * (f / 40);
            ST_FUSE_VEHICLE &v = in->stTgt.astVeh[in->stTgt.iNum++];
            // Boxes 50 wide at a pitch of 60 do not overlap, and the last one ends at column 1790,
            // inside the frame.
            v.stVehRect = ST_IVS_RECT{static_cast<int16_t>(60 * k), 500, 50, 500};
            v.ullID = id;
            v.bLprKey = 1;
            v.fLprConf = 0.9375f;
            v.iLprKeyNum = -1;
            v.iVtrKeyNum = -1;
            // True on frames 39, 79 and 119, the last frame of each set.
            v.bFinish = f % 40 == 39 ? 1 : 0;
            ST_LPR_RESULT &r = in->astLpr[in->iLprNum++];
            r.uiID = id;
            r.charNum = r.charSlotNum = 7;
            r.lenConf = 0.99f;
            std::memcpy(r.charIndex, kSuE12345, 8);
            // The last digit depends on k, so a plate handed to the wrong vehicle would change the
            // returned text.
            r.charIndex[6] = static_cast<uint8_t>(k % 10);
            for (float &c : r.charConf)
                c = 0.9375f;
            r.avgConf = 0.9375f;
            r.plateIndex = 1;
            // Starts 5 columns into its own box and is 40 wide, so no plate lies in a neighbour's
            // box and the neighbour rule has nothing to drop.
            r.stPlateRect = ST_IVS_RECT{static_cast<int16_t>(60 * k + 5), 800, 40, 20};
            r.bKeep = 1;
        }
        const uint32_t n = QV_Fuse_Process(h, out.get(), in.get(), nullptr, 0, kW, kH, &cfg);
        for (uint32_t i = 0; i < n; ++i)
            seen.push_back(std::to_string(out->astObj[i].uiID) + " " + out->astObj[i].stPlate.acLprTop1);
    }
    QV_Fuse_Release(h);
    return seen;
}

TEST(FuseThreads, TwoHandlesOnTwoThreads)
{
    LogCapture log;
    // The clock setting is shared, so it is made before the threads start and undone only after
    // both have been joined.
    QV_Fuse_SetClock(threadClock);
    // Both channels run one after the other first; the parallel runs must then give the same IDs
    // and texts in the same order, which state shared between handles could upset.
    const std::vector<std::string> refA = runChannel(1000);
    const std::vector<std::string> refB = runChannel(5000);
    // Three sets of 30 targets, each emitted once.
    ASSERT_EQ(refA.size(), 90u);
    EXPECT_EQ(refA[0], "1000 苏E12340");
    std::vector<std::string> a, b;
    std::thread ta([&] { a = runChannel(1000); });
    std::thread tb([&] { b = runChannel(5000); });
    ta.join();
    tb.join();
    QV_Fuse_SetClock(nullptr);
    EXPECT_EQ(a, refA);
    EXPECT_EQ(b, refB);
}

} // namespace
