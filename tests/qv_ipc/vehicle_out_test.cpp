// Vehicle output: the decisions per fused target, the fused fields, the
// motorbike classifier, the window attributes with the driver and passenger
// rules, a full result record and the dump.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "qv_ipc_vehicle.h"
#include "rec_fixture.h"
#include "vwd_script.h"

using qvtest::LogCapture;
using rectest::FromQ12;
using rectest::Q12;
using rectest::VecHit;

namespace
{

constexpr uint32_t kChnAll = 0;
constexpr uint32_t kChnIss = 1;
// Appear in the expected log lines as "F:41" and "C:3".
constexpr uint32_t kFrame = 41;
constexpr uint32_t kChnIndex = 3;
// Contains bit 0x2, the type bit. Decisions clears it with 0x701 to show that the votes then no
// longer count.
constexpr uint32_t kEnableAll = 0x703u;
constexpr uint32_t kFailCode = 0xA0338009u;

// Has no constructor of its own, so new RecCtx() value-initialises the handle and unset fields
// read 0.
struct RecCtx {
    QV_REC_HANDLE h;
};

// Takes a corner plus width and height, the form of the result rects, not two corners.
ST_IVS_RECT rect(int16_t x, int16_t y, int16_t w, int16_t h)
{
    return ST_IVS_RECT{x, y, w, h};
}

// As an array of int, a rect compares in one EXPECT_EQ and gtest prints its four numbers on
// failure.
std::array<int, 4> R(const ST_IVS_RECT &r)
{
    return {r.x, r.y, r.w, r.h};
}

// Formats a pointer with %p as the expected log lines need it; the text for nullptr differs
// between C libraries, so it is not written out by hand.
std::string ptr(const void *p)
{
    char b[32];
    snprintf(b, sizeof b, "%p", p);
    return b;
}

// Used for its address. The image records that point here claim the full source size, far beyond
// 16 bytes, so a test whose path reads pixels has to supply a real frame instead.
uint8_t g_snapPixels[16];

// A channel with its Rec context and 30 free objects, a fusion output and a
// cleared result record.
struct Scene {
    ipctest::Channel chn;
    std::unique_ptr<RecCtx> rec{new RecCtx()};
    std::unique_ptr<ST_VHD_INFO> info{new ST_VHD_INFO()};
    std::unique_ptr<ST_FUSE_RESULT> fuse{new ST_FUSE_RESULT()};
    std::unique_ptr<ST_IPC_RESULT> out{new ST_IPC_RESULT()};

    // The channel type is stored twice, in the channel and in the Rec context, and both have to
    // agree. pstVhdInfo is set before QV_IPC_SetObjInfoDefault, which reaches the table through
    // the handle and marks its objects free.
    explicit Scene(uint32_t chType = kChnAll) : chn(chType)
    {
        chn.c.uiChnIndex = kChnIndex;
        chn.c.pRecHandle = &rec->h;
        ST_IPC_REC_COMMON &com = rec->h.stCom;
        com.pstVhdInfo = info.get();
        com.iSrcWidth = ipctest::kSrcW;
        com.iSrcHeight = ipctest::kSrcH;
        com.iMotWidth = QV_IPC_MOT_WIDTH;
        com.iMotHeight = QV_IPC_MOT_HEIGHT;
        com.enChannelType = chType;
        com.enableFlag = kEnableAll;
        QV_IPC_SetObjInfoDefault(&rec->h);
    }
    // The switch exists in the channel settings and in the Rec context; tests of the whole output
    // path set both.
    void detMoto()
    {
        chn.c.stAlgCfg.DetMoto = 1;
        rec->h.stCom.stDetCfg.DetMoto = 1;
    }
    // An object in use that votes vehicle and not three-wheeler.
    ST_REC_OBJ *obj(int32_t id)
    {
        ST_REC_OBJ *o = QV_IPC_RecFindObj(&rec->h, id, 1);
        EXPECT_NE(o, nullptr);
        o->ID = id;
        o->stCatchRect = rect(100, 200, 300, 240);
        o->stCatchYuv.iWidth = ipctest::kSrcW;
        o->stCatchYuv.iHeight = ipctest::kSrcH;
        o->stCatchYuv.uiFrameInfo = 40;
        o->stCatchYuv.pucImageData = g_snapPixels;
        // Clear votes for a vehicle that is no three-wheeler, so a test drops the object only by
        // changing something itself.
        votes(o, 0.9f, 0.0f, 0.0f, 0.9f);
        return o;
    }
    // Two results: one votes vehicle / three-wheeler, the other the opposite.
    static void votes(ST_REC_OBJ *o, float veh, float notVeh, float three, float notThree)
    {
        o->iCropNum = 2;
        o->auiVehOrNo[0] = 0;
        o->afVehOrNoConf[0] = veh;
        o->auiVehOrNo[1] = 1;
        o->afVehOrNoConf[1] = notVeh;
        o->auiThreeType[0] = 1;
        o->afThreeConf[0] = three;
        o->auiThreeType[1] = 0;
        o->afThreeConf[1] = notThree;
    }
    // Appends a target and returns it for further settings. Targets are handled in the order they
    // were added. The capacity of astObj is not checked here.
    ST_FUSE_RESULT_OBJ &tgt(int32_t id, uint32_t vType = 2)
    {
        ST_FUSE_RESULT_OBJ &t = fuse->astObj[fuse->uiNum++];
        t.uiID = static_cast<uint32_t>(id);
        t.vType = vType;
        return t;
    }
    // Looks up with take 0, so asking does not claim an object. Do not ask for -1, which matches a
    // free one.
    bool inUse(int32_t id)
    {
        return QV_IPC_RecFindObj(&rec->h, id, 0) != nullptr;
    }
    void run()
    {
        QV_IPC_VehOutputResult(&chn.c, fuse.get(), out.get(), kFrame);
    }
    const ST_IPC_RESULT_OBJ &o(uint32_t i = 0) const
    {
        return out->astObj[i];
    }
    const ST_IPC_RESULT_VEH &veh(uint32_t i = 0) const
    {
        return out->astObj[i].unAttr.stVeh;
    }
};

// Object offsets of the int32 words from 1156 to 1543 that read -1.
std::vector<int> unknown_words(const ST_IPC_RESULT_OBJ &o)
{
    std::vector<int> at;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&o);
    for (int off = 1156; off < 1544; off += 4) {
        int32_t v;
        std::memcpy(&v, b + off, sizeof v);
        if (v == -1)
            at.push_back(off);
    }
    return at;
}

// The offsets that read -1 when no window analysis filled them: five words 12 bytes apart, then
// three words 12 apart in five groups 60 apart, so 5 + 5 x 3 = 20. Adding or moving a field of the
// result object shifts these numbers.
const std::vector<int> kTwentyWords = {1156, 1168, 1180, 1192, 1204, 1268, 1280, 1292, 1328, 1340,
                                       1352, 1388, 1400, 1412, 1448, 1460, 1472, 1508, 1520, 1532};

class VehOut : public rectest::RecTest
{
  protected:
    // Kept as a member so that the capture lasts for the whole test; the checks read it through
    // the static functions of LogCapture.
    LogCapture log_;
};

TEST_F(VehOut, Decisions)
{
    enum Want { kEmit, kDrop };
    // Dropped are static vehicles, targets with plate flag 2, "not vehicle" without a plate and
    // three-wheelers. The three-wheeler side has to be strictly higher: 0.6 against 0.5 drops, 0.5
    // against 0.5 does not. The votes are ignored without the type bit and on ISS without IRMode,
    // but a static vehicle is dropped there as well.
    struct Row {
        const char *what;
        uint32_t chType;
        uint32_t enable;
        uint32_t irMode;
        uint32_t bStatic;
        std::array<float, 4> votes; // vehicle, not vehicle, three-wheeler, not three-wheeler
        int32_t bPlate;
        Want want;
        uint32_t isVeh; // in the INFO line of a drop
    } rows[] = {
        {"static vehicle", kChnAll, kEnableAll, 0, 1, {0.9f, 0, 0, 0.9f}, 1, kDrop, 1},
        {"moving vehicle", kChnAll, kEnableAll, 0, 0, {0.9f, 0, 0, 0.9f}, 0, kEmit, 0},
        {"not vehicle 0.9 against 0.5, no plate",
         kChnAll,
         kEnableAll,
         0,
         0,
         {0.5f, 0.9f, 0, 0.9f},
         0,
         kDrop,
         0},
        {"not vehicle 0.9 against 0.5, a plate",
         kChnAll,
         kEnableAll,
         0,
         0,
         {0.5f, 0.9f, 0, 0.9f},
         1,
         kEmit,
         0},
        {"three-wheeler 0.6 against 0.5", kChnAll, kEnableAll, 0, 0, {0.9f, 0, 0.6f, 0.5f}, 0, kDrop, 0},
        {"three-wheeler 0.5 against 0.5", kChnAll, kEnableAll, 0, 0, {0.9f, 0, 0.5f, 0.5f}, 0, kEmit, 0},
        {"plate flag 2", kChnAll, kEnableAll, 0, 0, {0.9f, 0, 0, 0.9f}, 2, kDrop, 0},
        {"type bit off: the votes do not count", kChnAll, 0x701u, 0, 0, {0.5f, 0.9f, 0, 0}, 0, kEmit, 0},
        {"type bit off, static", kChnAll, 0x701u, 0, 1, {0.9f, 0, 0, 0.9f}, 0, kDrop, 1},
        {"ISS without IRMode: the votes do not count",
         kChnIss,
         kEnableAll,
         0,
         0,
         {0.5f, 0.9f, 0, 0},
         0,
         kEmit,
         0},
        {"ISS without IRMode, static", kChnIss, kEnableAll, 0, 1, {0.9f, 0, 0, 0.9f}, 0, kDrop, 1},
        {"ISS with IRMode: the votes count", kChnIss, kEnableAll, 1, 0, {0.5f, 0.9f, 0, 0.9f}, 0, kDrop, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Lines of the previous row would satisfy the has() checks of this one.
        LogCapture::clear();
        Scene s(row.chType);
        s.rec->h.stCom.enableFlag = row.enable;
        s.chn.c.stAlgCfg.IRMode = row.irMode;
        // ob points into the table of this row's scene. The votes replace the clear ones that
        // obj() has set.
        ST_REC_OBJ *ob = s.obj(7);
        ob->bStaticVeh = row.bStatic;
        Scene::votes(ob, row.votes[0], row.votes[1], row.votes[2], row.votes[3]);
        s.tgt(7).bPlate = row.bPlate;
        s.run();
        ASSERT_EQ(s.out->ObjNum, 1u) << "a dropped vehicle keeps its object";
        EXPECT_EQ(s.o().iTrackID, 7);
        // bFinish is set for both outcomes; the two are told apart by bEnd, which is 1 only for an
        // output vehicle.
        EXPECT_EQ(s.o().bFinish, 1u);
        // Emitted or dropped, the object goes back to the table, otherwise finished tracks would
        // fill it up.
        EXPECT_FALSE(s.inUse(7)) << "released";
        const std::string info = "Ch_Type:" + std::to_string(row.chType) +
                                 ",C:3,F:41,ID:7. VEH bStaticVeh:" + std::to_string(row.bStatic) +
                                 " isVeh:" + std::to_string(row.isVeh);
        if (row.want == kDrop) {
            EXPECT_EQ(s.o().bEnd, 0u);
            // A dropped vehicle keeps just its identity: box and snapshot remain as in the cleared
            // record.
            EXPECT_EQ(R(s.veh().stVehRect), (std::array<int, 4>{0, 0, 0, 0}));
            EXPECT_EQ(s.o().stSnapShot.pucImageData, nullptr);
            EXPECT_TRUE(LogCapture::has(info)) << info;
        } else {
            EXPECT_EQ(s.o().bEnd, 1u);
            EXPECT_EQ(s.o().ObjType, QV_IPC_OBJ_VEHICLE);
            EXPECT_EQ(R(s.veh().stVehRect), (std::array<int, 4>{100, 200, 300, 240}));
            EXPECT_FALSE(LogCapture::has("VEH bStaticVeh"));
        }
    }
}

// Every fused word in its place, the plate clipped to the source image.
TEST_F(VehOut, FusedFields)
{
    Scene s;
    s.obj(7);
    ST_FUSE_RESULT_OBJ &t = s.tgt(7, 3);
    // The values differ from field to field as far as possible, so that two swapped fields are
    // noticed.
    t.uiMainColor = 9;
    std::memset(t.stPlate.acLprTop1, 'A', sizeof t.stPlate.acLprTop1); // no terminator
    t.stPlate.iColor = 2;
    t.stPlate.iType = 6;
    // Reaches over the right and the bottom edge: 1900 + 40 is cut at 1920 to a width of 20, and
    // 1050 + 50 at 1080 to a height of 30.
    t.stPlate.stRect = rect(1900, 1050, 40, 50);
    t.bPlate = 1;
    t.iWordA = 99;
    // Comes back as uiSpecialType. In the same way iWordG below comes back as uiHeadTail and
    // vtrconf as uiBrandConf.
    t.iWordC = 4;
    t.iWordD = 55;
    t.uiWordF = 66;
    t.iDirection = 3;
    ST_FUSE_VTR_TYPE &e = t.astType[0];
    e.iVehicleFullModel = 1234;
    e.iModelNo1 = 11;
    e.iModelNo2 = 22;
    e.iModelNo3 = 33;
    e.iModelNo4 = 44;
    e.vtrconf = 87;
    // Consecutive values show a shifted or shortened copy into aiYear.
    for (int32_t k = 0; k < QV_FUSE_TYPE_LIST_LEN; ++k)
        e.aiList[k] = 2000 + k;
    e.iListNum = 3;
    e.iWordG = 1;
    // Old text in the target: the 24 plate characters must be followed by zeros up to byte 36, or
    // these letters would stay visible behind the plate.
    std::memset(s.out->astObj[0].unAttr.stVeh.stPlate.aucLicenseStr, 'x', 36);
    s.run();

    ASSERT_EQ(s.out->ObjNum, 1u);
    const ST_IPC_RESULT_VEH &v = s.veh();
    EXPECT_EQ(std::string(v.stPlate.aucLicenseStr), std::string(24, 'A'));
    for (int k = 24; k < 36; ++k)
        EXPECT_EQ(v.stPlate.aucLicenseStr[k], 0) << k;
    EXPECT_EQ(v.uiMainColor, 9u);
    EXPECT_EQ(v.stPlate.ePlateColor, 2u);
    EXPECT_EQ(v.stPlate.ePlateType, 6u);
    EXPECT_EQ(R(v.stPlate.stPlatePos), (std::array<int, 4>{1900, 1050, 20, 30}));
    EXPECT_EQ(v.stPlate.bHavePlate, 1u);
    EXPECT_EQ(v.stPlate.bShelterPlate, 0u);
    EXPECT_EQ(v.uiVehType, 3u);
    // No confidence comes with the type or the special type, so both stay 0 although the types are
    // filled.
    EXPECT_EQ(v.uiVehTypeConf, 0u);
    EXPECT_EQ(v.uiSpecialType, 4u);
    EXPECT_EQ(v.uiSpecialConf, 0u);
    EXPECT_EQ(v.uiBrand, 1234u);
    EXPECT_EQ(v.iModelNo1, 11);
    EXPECT_EQ(v.iModelNo2, 22);
    EXPECT_EQ(v.iModelNo4, 44);
    EXPECT_EQ(v.uiBrandConf, 87u);
    EXPECT_EQ(v.uiHeadTail, 1u);
    for (int32_t k = 0; k < QV_IPC_YEAR_NUM; ++k)
        EXPECT_EQ(v.aiYear[k], 2000 + k);
    EXPECT_EQ(v.iYearNum, 3);
    EXPECT_EQ(v.iDirection, 3);
    EXPECT_EQ(R(v.stVehRect), (std::array<int, 4>{100, 200, 300, 240}));
    EXPECT_EQ(s.o().stSnapShot.pucImageData, g_snapPixels);
    EXPECT_EQ(s.o().stSnapShot.uiFrameInfo, 40u);
    EXPECT_EQ(s.o().stSnapShot.iWidth, ipctest::kSrcW);
    EXPECT_EQ(unknown_words(s.o()), kTwentyWords) << "no window analysis for a vehicle flag of 0";

    // Without a plate the plate rect stays as it was; bHavePlate is still 1.
    Scene n;
    n.obj(8);
    ST_FUSE_RESULT_OBJ &u = n.tgt(8);
    u.stPlate.stRect = rect(10, 10, 40, 20);
    n.run();
    ASSERT_EQ(n.out->ObjNum, 1u);
    EXPECT_EQ(R(n.veh().stPlate.stPlatePos), (std::array<int, 4>{0, 0, 0, 0}));
    // bHavePlate does not follow bPlate: it is 1 here although the target has no plate, so a
    // consumer cannot use it to tell whether the rect is filled.
    EXPECT_EQ(n.veh().stPlate.bHavePlate, 1u);
}

TEST_F(VehOut, TypeAndDirectionAdjustments)
{
    // Plate type 1 turns type 2 into 5, and plate types 3 and 4 turn type 5 into 2. Type 11
    // becomes 120, with a fixed brand and model numbers, only when DetMoto is on. Directions 1, 2
    // and 4 pass through; -1, 0, 5 and 7 come out as 0.
    struct Row {
        uint32_t detMoto, vType;
        int32_t plateType, direction;
        uint32_t type, brand;
        int32_t m1, m2, dir;
    } rows[] = {
        {0, 2, 1, 4, 5, 1234, 11, 22, 4},       {0, 2, 3, 5, 2, 1234, 11, 22, 0},
        {0, 5, 3, -1, 2, 1234, 11, 22, 0},      {0, 5, 4, 0, 2, 1234, 11, 22, 0},
        {0, 5, 1, 7, 5, 1234, 11, 22, 0},       {0, 11, 1, 2, 11, 1234, 11, 22, 2},
        {1, 11, 1, 1, 120, 4102, 228, 2313, 1}, {1, 2, 1, 1, 5, 1234, 11, 22, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.detMoto) + " " + std::to_string(row.vType) + " " +
                     std::to_string(row.plateType) + " " + std::to_string(row.direction));
        ipctest::Channel c;
        // Setting the channel's flag is enough, because QV_IPC_VehVtrOutput is given the channel
        // and no Rec context is attached.
        c.c.stAlgCfg.DetMoto = row.detMoto;
        ST_FUSE_RESULT_OBJ t = {};
        t.vType = row.vType;
        t.stPlate.iType = row.plateType;
        t.iDirection = row.direction;
        // The same brand and models in each row, so a change in the output comes from the
        // motorbike rule alone.
        t.astType[0].iVehicleFullModel = 1234;
        t.astType[0].iModelNo1 = 11;
        t.astType[0].iModelNo2 = 22;
        std::unique_ptr<ST_IPC_RESULT_OBJ> o(new ST_IPC_RESULT_OBJ());
        QV_IPC_VehVtrOutput(&c.c, &t, o.get());
        EXPECT_EQ(o->unAttr.stVeh.uiVehType, row.type);
        EXPECT_EQ(o->unAttr.stVeh.uiBrand, row.brand);
        EXPECT_EQ(o->unAttr.stVeh.iModelNo1, row.m1);
        EXPECT_EQ(o->unAttr.stVeh.iModelNo2, row.m2);
        EXPECT_EQ(o->unAttr.stVeh.iDirection, row.dir);
    }
}

TEST_F(VehOut, MissingObjectsAndDoneTargets)
{
    Scene s;
    s.obj(7);
    s.obj(9);
    // The unusable targets come before 7, so the output of 7 shows that they are skipped and do
    // not end the loop.
    s.tgt(50);           // no object
    s.tgt(-1);           // would find a free object
    s.tgt(9).iWordB = 1; // output already done
    s.tgt(7);
    s.run();
    ASSERT_EQ(s.out->ObjNum, 1u);
    EXPECT_EQ(s.o().iTrackID, 7);
    // Skipping a target that is already done must not release its object either.
    EXPECT_TRUE(s.inUse(9));
    // Two lines: one for ID 50, which has no object, and one for -1, which is refused although a
    // lookup would match a free object.
    EXPECT_EQ(LogCapture::count("Ch_Type:0,C:3,F:41,QV_IPC_RecFindObj Err,"), 2u);
    EXPECT_TRUE(LogCapture::has("Ch_Type:0,C:3,F:41,QV_IPC_RecFindObj Err," + ptr(nullptr)));
}

TEST_F(VehOut, NullArguments)
{
    Scene s;
    s.obj(7);
    s.tgt(7);
    QV_IPC_VehOutputResult(nullptr, s.fuse.get(), s.out.get(), kFrame);
    QV_IPC_VehOutputResult(&s.chn.c, nullptr, s.out.get(), kFrame);
    QV_IPC_VehOutputResult(&s.chn.c, s.fuse.get(), nullptr, kFrame);
    // Comes last, because the channel cannot be used for the other cases once its handle is gone.
    s.chn.c.pRecHandle = nullptr;
    QV_IPC_VehOutputResult(&s.chn.c, s.fuse.get(), s.out.get(), kFrame);
    for (const char *l : {"h is null", "fuseOut is null", "outResult is null", "pRec is null"})
        EXPECT_TRUE(LogCapture::has(l)) << l;
    EXPECT_EQ(s.out->ObjNum, 0u);
    // A refused call leaves the object table alone, so the vehicle can still be output later.
    EXPECT_TRUE(s.inUse(7));
}

// Persons of ALL fill the record first; the fusion may report up to 50
// vehicles. Objects beyond 30 would land on the buffered frames.
TEST_F(VehOut, NoObjectBeyondThirty)
{
    // 30 leaves no room at all, 29 leaves room for exactly one of the three vehicles.
    for (uint32_t before : {30u, 29u}) {
        SCOPED_TRACE(before);
        LogCapture::clear();
        Scene s;
        s.detMoto();
        for (uint32_t i = 0; i < before; ++i) {
            s.out->astObj[i].iTrackID = 100 + i;
            s.out->astObj[i].ObjType = QV_IPC_OBJ_PERSON;
        }
        s.out->ObjNum = before;
        s.out->uiBuffFrameNum = 5;
        // Distinct non-null pointers make an object written past the end visible in the frames
        // that follow the object array.
        for (uint32_t i = 0; i < QV_IPC_RESULT_MAX_BUF_FRAME; ++i)
            s.out->astBuffFrame[i].pucImageData = g_snapPixels + (i % 16);
        s.obj(7);
        // A dropped vehicle also takes up an entry of the result, so it has to pass the same limit
        // as an output one.
        s.obj(8)->bStaticVeh = 1;
        s.obj(9);
        s.tgt(7);
        s.tgt(8);
        s.tgt(9, 11); // motorbike with no classifier: output
        // A copy from before the run. The frames have to match it completely, the objects only up
        // to 29, since entry 29 may be filled.
        std::unique_ptr<ST_IPC_RESULT> was(new ST_IPC_RESULT(*s.out));
        s.run();

        EXPECT_EQ(s.out->ObjNum, 30u);
        EXPECT_EQ(s.out->uiBuffFrameNum, 5u);
        EXPECT_EQ(std::memcmp(s.out->astBuffFrame, was->astBuffFrame, sizeof was->astBuffFrame), 0);
        EXPECT_EQ(std::memcmp(s.out->astObj, was->astObj, sizeof(ST_IPC_RESULT_OBJ) * 29), 0);
        if (before == 29) {
            EXPECT_EQ(s.o(29).iTrackID, 7);
        }
        // Released even when no room was left, so a full result does not keep finished tracks in
        // the table.
        for (int32_t id : {7, 8, 9})
            EXPECT_FALSE(s.inUse(id)) << id;
        // With 30 before, targets 7, 8 and 9 are refused; with 29, target 7 takes the last entry
        // and two are refused.
        EXPECT_EQ(LogCapture::count("VEH result full"), before == 30 ? 3u : 2u);
    }
}

// ---- the motorbike classifier ----

class VehMoto : public VehOut
{
  protected:
    // nvs_ is still null if Create failed, so it is destroyed only when set. The crops go after
    // the handle, and both members are reset, so a second call does nothing.
    void Release() override
    {
        if (nvs_ != nullptr) {
            EXPECT_EQ(QV_REC_NvsDestory(nvs_), 0u);
        }
        nvs_ = nullptr;
        crops_.clear();
    }
    // Writes a model with five classes and scripted answers, then opens the classifier on it. Each
    // inner list answers one pass, in the order of the passes. key_ names the model for PassLog
    // and for the injected failure. A failed ASSERT leaves only this function, not the calling
    // test.
    void Create(const std::vector<std::vector<VecHit>> &scores)
    {
        const std::string path =
            dir_.Write(rectest::VectorModel(QV_NVS_IN_W, QV_NVS_IN_H, {5}, scores), "owt.wk", &key_);
        const ST_NVS_CREATE_PARAM p = {3, svc(), path.c_str()};
        ASSERT_EQ(QV_REC_NvsCreate(&nvs_, &p), 0u);
    }
    // An object whose first crop is a column-coded 224 x 224 buffer.
    void motoObj(Scene &s, int32_t id)
    {
        ST_REC_OBJ *o = s.obj(id);
        // Owned by crops_ because the object's image record is used later, in run(). Holding the
        // frames by pointer keeps them in place when the vector grows, and the changing last
        // argument makes the crops differ.
        crops_.push_back(std::make_unique<rectest::ColumnFrame>(224, 224, 1 + crops_.size()));
        o->astCropSlot[0].stImg = crops_.back()->image();
        o->astCropSlot[0].fScore = 0.8f;
        // Type 11 is the fusion type that is sent to the classifier when motorbike detection is
        // on.
        s.tgt(id, 11);
    }

    QV_NVS_HANDLE *nvs_ = nullptr;
    uint32_t key_ = 0;
    std::vector<std::unique_ptr<rectest::ColumnFrame>> crops_;
};

TEST_F(VehMoto, RatedMotorDrivenOrNot)
{
    // Classes 3, 0 and 2 answer types 3, 1 and 4.
    Create({{VecHit{0, 3, Q12(0.8)}}, {VecHit{0, 0, Q12(0.8)}}, {VecHit{0, 2, Q12(0.8)}}});
    // Has to exist before run(), since it records the passes of the model named by the key.
    rectest::PassLog seen(key_);
    Scene s;
    s.detMoto();
    s.rec->h.stCom.pNvsHandle = nvs_;
    // The order decides which scripted answer each target gets: 7 is rated 3, 8 is rated 1 and 9
    // is rated 4.
    motoObj(s, 7);
    motoObj(s, 8);
    motoObj(s, 9);
    // Read at 112 wide without gaps, row 1 starts at byte 112 of the crop. Pixel (5, 1) of the
    // input is therefore byte 117, which in the 224 wide frame is column 117 of the first row.
    const uint8_t first = crops_[0]->Luma(112 + 5);
    s.run();

    // Rating 1 removes target 8 without leaving an entry, unlike a dropped vehicle, so 9 moves up
    // to index 1.
    ASSERT_EQ(s.out->ObjNum, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.o(i).iTrackID, i == 0 ? 7 : 9);
        EXPECT_EQ(s.o(i).bEnd, 1u);
        EXPECT_EQ(s.veh(i).uiVehType, 120u);
        EXPECT_EQ(s.veh(i).uiBrand, 4102u);
        EXPECT_EQ(s.veh(i).iModelNo1, 228);
        EXPECT_EQ(s.veh(i).iModelNo2, 2313);
    }
    EXPECT_FALSE(s.inUse(7));
    EXPECT_TRUE(s.inUse(8)) << "rated type 1: neither output nor released";
    EXPECT_FALSE(s.inUse(9));
    EXPECT_TRUE(LogCapture::has("ISS nmvType=1"));

    // One pass per target on the first crop, read packed at 112 x 112.
    const auto passes = seen.passes();
    ASSERT_EQ(passes.size(), 3u);
    ASSERT_EQ(passes[0].size(), 1u);
    EXPECT_EQ(passes[0][0].width, 112u);
    EXPECT_EQ(passes[0][0].height, 112u);
    EXPECT_EQ(passes[0][0].luma(5, 1), first);
}

TEST_F(VehMoto, ClassifierFailureCountsAsMotorDriven)
{
    Create({{VecHit{0, 0, Q12(0.8)}}});
    Scene s;
    s.detMoto();
    s.rec->h.stCom.pNvsHandle = nvs_;
    motoObj(s, 7);
    // The pass fails although the scripted answer, class 0, would have removed the target. The
    // output thus shows that a failure counts as motor-driven and no vehicle is lost.
    PLAT_TEST_ZapuFailForward(key_, kFailCode);
    s.run();
    // The injection is global and is lifted before the other tests run.
    PLAT_TEST_ZapuFailForward(key_, 0);
    ASSERT_EQ(s.out->ObjNum, 1u);
    EXPECT_EQ(s.veh().uiVehType, 120u);
    EXPECT_TRUE(LogCapture::has("QV_REC_NvsProcess error!"));
    EXPECT_FALSE(s.inUse(7));
}

// ---- window attributes ----

TEST_F(VehOut, WindowMaskByChannel)
{
    // On ISS either flag starts the analysis. On channel types 7 and 15 ModelType decides instead:
    // 3 and 6 do, 2 and 7 do not, even with both flags set. On ALL and type 9 the flags have no
    // effect.
    struct Row {
        uint32_t chType, model, mfr, face;
        bool analysed;
    } rows[] = {
        {kChnIss, 0, 0, 0, false}, {kChnIss, 0, 1, 0, true}, {kChnIss, 0, 0, 1, true},
        {kChnAll, 0, 1, 1, false}, {9, 0, 1, 1, false},      {7, 2, 0, 0, false},
        {7, 3, 0, 0, true},        {15, 6, 0, 0, true},      {15, 7, 1, 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.chType) + " " + std::to_string(row.model) + " " +
                     std::to_string(row.mfr) + std::to_string(row.face));
        LogCapture::clear();
        Scene s(row.chType);
        ST_IPC_REC_COMMON &com = s.rec->h.stCom;
        com.ModelType = row.model;
        com.VwdMfrFlag = row.mfr;
        com.VwdFaceFlag = row.face;
        // Needed on top of the channel rule: a vehicle with flag 0 is not analysed, and no row
        // could then report an attempt.
        s.obj(7)->bVehFlag = 1;
        s.tgt(7);
        s.run();
        ASSERT_EQ(s.out->ObjNum, 1u);
        // Without an analyser handle every analysis fails.
        EXPECT_EQ(LogCapture::has("QV_REC_VwdProcess error"), row.analysed);
        // Holds for both outcomes, since an analysis that fails leaves the words as unknown as one
        // that never ran.
        EXPECT_EQ(unknown_words(s.o()), kTwentyWords);
    }
}

// A person of the analyser: box, confidence, driver state and confidence.
struct P {
    ST_IVS_RECT box;
    int32_t driver;
    float driverConf;
};

// Builds an analyser result in the given order and tags each person with its index in three
// places: confidence 0.5 + 0.01 x i, face height i + 1 and belt score i. After a sort the tags
// tell which fields moved together. The arrays are filled up to QV_VWD_MAX_ENTRY at most.
ST_VWD_RESULT persons(ST_IVS_RECT win, const std::vector<P> &ps)
{
    ST_VWD_RESULT r = {};
    r.stWinRect = win;
    r.uiNum = static_cast<uint32_t>(ps.size());
    for (size_t i = 0; i < ps.size() && i < QV_VWD_MAX_ENTRY; ++i) {
        r.astPedRect[i] = ps[i].box;
        r.afPedConf[i] = 0.5f + 0.01f * static_cast<float>(i); // tags the person
        r.astFaceRect[i] = rect(ps[i].box.x, ps[i].box.y, 10, static_cast<int16_t>(i + 1));
        r.astVpf[i].iDriver = ps[i].driver;
        r.astVpf[i].fDriverConf = ps[i].driverConf;
        r.astVpf[i].uiBeltScore = static_cast<uint32_t>(i);
    }
    return r;
}

// The driver states in the current order of the result, which after the filter is left to right.
std::vector<int32_t> codes(const ST_VWD_RESULT &r)
{
    std::vector<int32_t> c;
    for (uint32_t i = 0; i < r.uiNum && i < QV_VWD_MAX_ENTRY; ++i)
        c.push_back(r.astVpf[i].iDriver);
    return c;
}

TEST_F(VehOut, DriverAndPassenger)
{
    // The window's centre is at x 200; distances in the rows below are measured from there to the
    // centre of a person's box.
    const ST_IVS_RECT W = rect(0, 0, 400, 100);
    auto box = [](int16_t x, int16_t w) { return rect(x, 10, w, 80); };
    // Codes: 0 driver, 1 passenger, 2 neither. "D n" counts the persons that come in as driver.
    // Flag 0 puts the seat on the right, 1 on the left, another value leaves it open. Without a
    // driver a person must be a quarter of its width to the seat's side: box(190, 40) has its
    // centre at 210, 10 = 40 / 4 off, and passes; box(189, 40) is 9 off and does not.
    struct Row {
        const char *what;
        int32_t flag;
        // A passenger's centre must be more than the mean width from the driver's: 90 and 190 are
        // 100 apart for widths of 100 and fail, 90 and 191 pass. With an open seat the person
        // farther from the driver wins: 200 to the left beats 100 to the right. At equal distances
        // the right one does.
        std::vector<P> ps;
        std::vector<int32_t> want;
        // In percent, while the confidences are fractions: 0.3 is below 50, so the person no
        // longer counts as driver and the seat rule decides. 0 switches the check off in effect.
        float driverThr;
    } rows[] = {
        {"two persons, seat on the right", 0, {{box(40, 100), 1, 0}, {box(260, 100), 1, 0}}, {1, 0}, 0},
        {"two persons, seat on the left", 1, {{box(40, 100), 1, 0}, {box(260, 100), 1, 0}}, {0, 1}, 0},
        {"given right to left", 0, {{box(260, 100), 1, 0}, {box(40, 100), 1, 0}}, {1, 0}, 0},
        {"D 0: a quarter of the width right of centre", 0, {{box(190, 40), 1, 0}}, {0}, 0},
        {"D 0: one pixel short, no driver", 0, {{box(189, 40), 1, 0}}, {1}, 0},
        {"D 0: a quarter left of centre, seat left", 1, {{box(170, 40), 1, 0}}, {0}, 0},
        {"D 0, another flag: no driver, no passenger",
         2,
         {{box(40, 100), 1, 0}, {box(260, 100), 1, 0}},
         {2, 2},
         0},
        {"D 1 stays",
         0,
         {{box(20, 100), 1, 0}, {box(150, 100), 0, 0.9f}, {box(280, 100), 1, 0}},
         {1, 0, 2},
         0},
        {"D 1 below DriverThr becomes D 0", 0, {{box(40, 100), 0, 0.3f}, {box(260, 100), 1, 0}}, {1, 0}, 50},
        {"D 1 above DriverThr", 0, {{box(40, 100), 0, 0.6f}, {box(260, 100), 1, 0}}, {0, 1}, 50},
        {"D 2: best at the centre, seat right: rightmost",
         0,
         {{box(20, 100), 1, 0}, {box(150, 100), 0, 0.9f}, {box(280, 100), 0, 0.8f}},
         {1, 2, 0},
         0},
        {"D 2: best a third right of centre, not the rightmost",
         0,
         {{box(0, 60), 1, 0}, {box(250, 60), 0, 0.9f}, {box(330, 60), 0, 0.5f}},
         {1, 0, 2},
         0},
        {"D 2, another flag: best; equal distances, rightmost passenger",
         2,
         {{box(20, 100), 1, 0}, {box(150, 100), 0, 0.9f}, {box(280, 100), 0, 0.8f}},
         {2, 0, 1},
         0},
        {"D 2 without confidence, seat left: leftmost",
         1,
         {{box(40, 100), 0, 0}, {box(260, 100), 0, 0}},
         {0, 1},
         0},
        {"D 2 without confidence, another flag: states stay",
         2,
         {{box(40, 100), 0, 0}, {box(260, 100), 0, 0}},
         {0, 0},
         0},
        {"passenger: centres a mean width apart is not enough",
         0,
         {{box(40, 100), 1, 0}, {box(140, 100), 0, 0.9f}},
         {2, 0},
         0},
        {"passenger: one more pixel", 0, {{box(40, 100), 1, 0}, {box(141, 100), 0, 0.9f}}, {1, 0}, 0},
        {"passenger: left gap too wide", 0, {{box(200, 60), 1, 0}, {box(320, 60), 0, 0.9f}}, {2, 0}, 0},
        {"passenger: right gap too wide, seat left",
         1,
         {{box(20, 60), 0, 0.9f}, {box(140, 60), 1, 0}},
         {0, 2},
         0},
        {"driver left with the seat right: the right one",
         0,
         {{box(40, 100), 0, 0.9f}, {box(260, 100), 1, 0}},
         {0, 1},
         0},
        {"another flag: the farther one",
         2,
         {{box(0, 60), 1, 0}, {box(200, 60), 0, 0.9f}, {box(300, 60), 1, 0}},
         {1, 0, 2},
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ST_IPC_REC_VWD_CFG cfg = {};
        cfg.MainDriverFlag = row.flag;
        cfg.DriverThr = row.driverThr;
        ST_VWD_RESULT r = persons(W, row.ps);
        QvIpcFilterVPFResult(&cfg, &r);
        // The wanted codes are given left to right, not in input order, as the row "given right to
        // left" shows.
        EXPECT_EQ(codes(r), row.want);
        for (uint32_t i = 1; i < r.uiNum; ++i)
            EXPECT_LE(r.astPedRect[i - 1].x, r.astPedRect[i].x);
    }
}

TEST_F(VehOut, PassengerUnknownIsLogged)
{
    // One person, no driver state and an open seat: neither a driver nor a passenger can be
    // chosen, which is the path that logs.
    ST_IPC_REC_VWD_CFG cfg = {};
    cfg.MainDriverFlag = 2;
    ST_VWD_RESULT r = persons(rect(0, 0, 400, 100), {{rect(40, 10, 100, 80), 1, 0}});
    QvIpcFilterVPFResult(&cfg, &r);
    bool found = false;
    // Both parts have to stand in the same line, so a match put together from two messages does
    // not count.
    for (const std::string &l : LogCapture::all())
        found |= l.find("QVIpcGetViceDriverIndex") != std::string::npos &&
                 l.find("Don't know which ped is vice driver!") != std::string::npos;
    EXPECT_TRUE(found);

    LogCapture::clear();
    // With no persons the filter has to return before the passenger search, which would log with
    // this flag.
    ST_VWD_RESULT none = {};
    QvIpcFilterVPFResult(&cfg, &none);
    EXPECT_TRUE(LogCapture::all().empty()) << "no persons, nothing to do";
}

// Left to right by centre, every field of a person with it; equal centres keep their order.
TEST_F(VehOut, PersonOrder)
{
    ST_IPC_REC_VWD_CFG cfg = {};
    cfg.MainDriverFlag = 0;
    // The centres are 330, 150, 40 and 150. Input 1 and 3 tie at 150 and keep their order although
    // their left edges differ, so the order of inputs becomes 2, 1, 3, 0.
    ST_VWD_RESULT r = persons(rect(0, 0, 400, 100), {{rect(300, 10, 60, 80), 1, 0},
                                                     {rect(100, 10, 100, 80), 1, 0},
                                                     {rect(20, 10, 40, 80), 1, 0},
                                                     {rect(125, 10, 50, 80), 1, 0}});
    // Set on input 0 alone, which ends up last. The check at index 3 shows that the rest of the
    // attributes travels along.
    r.astVpf[0].iBelt = 1;
    QvIpcFilterVPFResult(&cfg, &r);
    const int16_t xs[] = {20, 100, 125, 300};
    const uint32_t tags[] = {2, 1, 3, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.astPedRect[i].x, xs[i]);
        EXPECT_FLOAT_EQ(r.afPedConf[i], 0.5f + 0.01f * static_cast<float>(tags[i]));
        EXPECT_EQ(r.astFaceRect[i].h, static_cast<int16_t>(tags[i] + 1));
        EXPECT_EQ(r.astVpf[i].uiBeltScore, tags[i]);
    }
    EXPECT_EQ(r.astVpf[3].iBelt, 1);
}

TEST_F(VehOut, ThresholdFixes)
{
    // Confidence x 100 is compared with the threshold, and equal is enough to stay. A weak belt 0
    // becomes 1, while a weak call of either kind becomes 0.
    struct Row {
        const char *what;
        int32_t belt, call;
        float beltConf, callConf;
        int32_t wantBelt, wantCall;
    } rows[] = {
        {"belt 0 at 0.3 below 50", 0, 0, 0.3f, 0.9f, 1, 0},
        {"belt 0 at 0.5 is not below 50", 0, 0, 0.5f, 0.9f, 0, 0},
        {"belt 1 stays", 1, 0, 0.1f, 0.9f, 1, 0},
        {"call 1 below FaceCallThr 40", -1, 1, 0.9f, 0.3f, -1, 0},
        {"call 1 above FaceCallThr", -1, 1, 0.9f, 0.45f, -1, 1},
        {"call 2 below HandPhoneThr 60", -1, 2, 0.9f, 0.5f, -1, 0},
        {"call 2 above HandPhoneThr", -1, 2, 0.9f, 0.65f, -1, 2},
    };
    ST_IPC_REC_VWD_CFG cfg = {};
    cfg.BeltThr = 50;
    // The two call thresholds differ, so the rows show which one applies: call 2 at 0.5 would pass
    // 40 but falls below 60, and call 1 at 0.45 passes 40 although it is below 60.
    cfg.FaceCallThr = 40;
    cfg.HandPhoneThr = 60;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Built anew for each row, because the filter changes the result in place.
        ST_VWD_RESULT r = persons(rect(0, 0, 400, 100), {{rect(40, 10, 100, 80), 1, 0}});
        r.astVpf[0].iBelt = row.belt;
        r.astVpf[0].fBeltConf = row.beltConf;
        r.astVpf[0].iCall = row.call;
        r.astVpf[0].fCallConf = row.callConf;
        QvIpcFilterVPFResult(&cfg, &r);
        EXPECT_EQ(r.astVpf[0].iBelt, row.wantBelt);
        EXPECT_EQ(r.astVpf[0].iCall, row.wantCall);
    }
}

TEST_F(VehOut, PersonEntriesAndCodes)
{
    // 4 leaves the last entry unused, 7 is more than the five entries a result holds and must be
    // cut to 5.
    for (uint32_t n : {4u, 7u}) {
        SCOPED_TRACE(n);
        ST_VWD_RESULT r = {};
        r.uiNum = n;
        // Belt knows the states 0 and 1, call and driver also 2. Other values must come out as -1,
        // so the 2 is refused for belt but kept for the others.
        const int32_t belts[] = {-1, 0, 1, 2, 1};
        const int32_t calls[] = {0, 1, 2, 3, -1};
        const int32_t drivers[] = {0, 1, 2, 3, -1};
        // Fills entries beyond uiNum too, so that with n = 4 a copy of the whole array would show
        // up in the fifth person.
        for (uint32_t i = 0; i < QV_VWD_MAX_ENTRY; ++i) {
            r.astPedRect[i] = rect(static_cast<int16_t>(10 * i), 1, 2, 3);
            r.afPedConf[i] = 0.7f;
            r.astFaceRect[i] = rect(static_cast<int16_t>(10 * i + 1), 4, 5, 6);
            // 28.5 after the multiplication, so rounding up would give 29 and not the wanted 28.
            r.afFaceConf[i] = 0.285f;
            r.astVpf[i] = {belts[i], 100 + i, 0.1f, calls[i], 200 + i, 0.2f, drivers[i], 300 + i, 0.3f};
        }
        ST_IPC_VWD_ATTR a = {};
        QvIpcGetVfdVpf(&a, &r);
        const uint32_t kept = n < 5 ? n : 5;
        EXPECT_EQ(a.uiPersonNum, kept);
        const int32_t wantBelt[] = {-1, 0, 1, -1, 1};
        const int32_t wantCall[] = {0, 1, 2, -1, -1};
        const int32_t wantDriver[] = {0, 1, 2, -1, -1};
        for (uint32_t i = 0; i < QV_VWD_MAX_ENTRY; ++i) {
            SCOPED_TRACE(i);
            const ST_IPC_VWD_PERSON &p = a.astPerson[i];
            if (i >= kept) {
                EXPECT_EQ(p.iPedConf, 0);
                continue;
            }
            EXPECT_EQ(R(p.stPedRect), (std::array<int, 4>{static_cast<int>(10 * i), 1, 2, 3}));
            EXPECT_EQ(R(p.stFaceRect), (std::array<int, 4>{static_cast<int>(10 * i + 1), 4, 5, 6}));
            // 0.7f is slightly below 0.7. Multiplied as float, the product rounds to 70; in double
            // it would stay just under and be cut to 69.
            EXPECT_EQ(p.iPedConf, 70) << "x 100 in single precision";
            EXPECT_EQ(p.iFaceConf, 28) << "truncated";
            EXPECT_EQ(p.iBelt, wantBelt[i]);
            EXPECT_EQ(p.uiBeltWord, 100 + i);
            EXPECT_FLOAT_EQ(p.fBeltConf, 0.1f);
            EXPECT_EQ(p.iCall, wantCall[i]);
            EXPECT_EQ(p.uiCallWord, 200 + i);
            EXPECT_EQ(p.iDriver, wantDriver[i]);
            EXPECT_EQ(p.uiDriverWord, 300 + i);
            EXPECT_FLOAT_EQ(p.fDriverConf, 0.3f);
        }
    }

    // The six cabin items: states other than 0 and 1 are unknown.
    ST_VWD_RESULT r = {};
    // Covers both valid states, -1 itself and two values above the range. The word and the
    // confidence are copied even when the state is unknown.
    const int32_t states[] = {0, 1, -1, 2, 5, 1};
    for (uint32_t i = 0; i < QV_VWD_MFR_ATTRS; ++i)
        r.astMfr[i] = {states[i], 10 + i, 0.1f * static_cast<float>(i)};
    ST_IPC_VWD_ATTR a = {};
    QV_IPC_VwdMfrResultConv(&a, &r);
    const int32_t want[] = {0, 1, -1, -1, -1, 1};
    for (uint32_t i = 0; i < QV_IPC_VWD_ITEM_NUM; ++i) {
        EXPECT_EQ(a.astItem[i].iState, want[i]) << i;
        EXPECT_EQ(a.astItem[i].uiWord, 10 + i) << i;
        EXPECT_FLOAT_EQ(a.astItem[i].fConf, 0.1f * static_cast<float>(i)) << i;
    }
}

// ---- the window analyser on scripted models ----

constexpr int32_t kFrameW = 1280;
constexpr int32_t kFrameH = 720;
// Both rects are in frame pixels. The window lies inside the vehicle box: 500 to 756 within 400 to
// 912, and 260 to 388 within 200 to 600.
constexpr ST_IVS_RECT kVeh = {400, 200, 512, 400};
constexpr ST_IVS_RECT kWin = {500, 260, 256, 128};
const vwdtest::VfdBox kFace = {200, 100, 244, 154, 0.85, 1};
// kFace brought back to the frame. It is given at twice the window's scale, so x is 500 + 200 / 2
// = 600, y is 260 + 100 / 2 = 310, and the size is 44 / 2 by 54 / 2.
constexpr ST_IVS_RECT kFaceRect = {600, 310, 22, 27};
constexpr ST_IVS_RECT kPerson = {580, 304, 64, 68}; // centre 612, 16 left of the window's 628

// Cabin items A1..A6 come from heads 8, 2, 5, 7, 6, 9; classes 1, 2, 3 read 0, 1, 1.
std::vector<VecHit> CabinHits()
{
    using vwdtest::Hit;
    // Head, class and score. Hit(8, 1, 0.40) thus makes item A1 read 0 at 0.40. The scores lie on
    // both sides of the thresholds that prepare() sets, so some states flip and others stay.
    return {Hit(8, 1, 0.40), Hit(2, 2, 0.30), Hit(5, 2, 0.70),
            Hit(7, 1, 0.20), Hit(6, 3, 0.45), Hit(9, 2, 0.10)};
}

class VehVwd : public VehOut
{
  protected:
    // Destroys the analyser before the frame goes, and only if SetUp got as far as creating it.
    void Release() override
    {
        if (vwd_ != nullptr) {
            EXPECT_EQ(QV_REC_VwdDestory(vwd_), 0u);
        }
        vwd_ = nullptr;
        frame_.reset();
    }
    void SetUp() override
    {
        // The base has to be set up first, since the inherited dir_ and svc() are used below to
        // write and load the models.
        VehOut::SetUp();
        frame_.reset(new rectest::ColumnFrame(kFrameW, kFrameH));
        vwdtest::Script s;
        s.win = {vwdtest::WinEntries(vwdtest::WinBox(kVeh, kWin))};
        s.mfr = {CabinHits()};
        s.vfd = {vwdtest::VfdFrame({kFace})};
        // One person with a hit in each of the three heads: belt at 0.8, call at 0.7 and driver at
        // 0.6. WindowOfOutputVehicles reads these confidences back.
        s.vpf = {{vwdtest::Hit(0, 2, 0.8), vwdtest::Hit(1, 0, 0.7), vwdtest::Hit(2, 1, 0.6)}};
        m_ = vwdtest::WriteModels(dir_, s);
        const ST_VWD_CREATE_PARAM p = vwdtest::Param(QV_VWD_MASK_ALL, svc(), m_);
        ASSERT_EQ(QV_REC_VwdCreate(&vwd_, &p), 0u);
    }
    // Attaches the analyser and turns on the cabin items. The thresholds are percentages;
    // CarPendantThr is 40 so that A5 at 0.45 stays, where 50 would flip it. MainDriverFlag 1 puts
    // the seat on the left.
    void prepare(Scene &s)
    {
        ST_IPC_REC_COMMON &com = s.rec->h.stCom;
        com.pVwdHandle = vwd_;
        com.VwdMfrFlag = 1;
        com.stVwdCfg.YearLogThr = 50;
        com.stVwdCfg.MainSunVisorThr = 50;
        com.stVwdCfg.ViceSunVisorThr = 50;
        com.stVwdCfg.NapKinBoxThr = 50;
        com.stVwdCfg.CarPendantThr = 40;
        com.stVwdCfg.MainDriverFlag = 1;
    }

    QV_VWD_HANDLE *vwd_ = nullptr;
    vwdtest::Models m_;
    std::unique_ptr<rectest::ColumnFrame> frame_;
};

TEST_F(VehVwd, WindowOfOutputVehicles)
{
    Scene s(kChnIss);
    prepare(s);
    // Three vehicles that are all output: 7 is due for analysis, 8 is marked as done and 9 lacks
    // the vehicle flag.
    for (int32_t id : {7, 8, 9}) {
        ST_REC_OBJ *o = s.obj(id);
        o->stCatchRect = kVeh;
        // A real frame in place of g_snapPixels, because the analyser reads the pixels.
        o->stCatchYuv = frame_->image();
        o->bVehFlag = id != 9 ? 1 : 0;
        o->bVwdDone = id == 8 ? 1 : 0;
        s.tgt(id);
    }
    s.run();
    ASSERT_EQ(s.out->ObjNum, 3u);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(m_.winKey), 1u) << "only the vehicle whose window is not done";

    const ST_IPC_VWD_ATTR &a = s.veh(0).stVwd;
    EXPECT_EQ(a.stWinRect, kWin);
    EXPECT_NEAR(a.fWinConf, 0.9, 1e-3);
    // A1 0 at 40 below 50 reads 1; A2 1 at 30 below 50 reads 0; A3 1 at 70 stays;
    // A4 0 stays 0; A5 1 at 45 stays above 40; A6 has no threshold.
    const int32_t states[] = {1, 0, 1, 0, 1, 1};
    const double confs[] = {0.40, 0.30, 0.70, 0.20, 0.45, 0.10};
    for (uint32_t i = 0; i < QV_IPC_VWD_ITEM_NUM; ++i) {
        EXPECT_EQ(a.astItem[i].iState, states[i]) << i;
        // The scores pass through 12-bit fixed point, so the expected value takes the same way; a
        // plain 0.30 would not compare equal.
        EXPECT_EQ(a.astItem[i].fConf, FromQ12(Q12(confs[i]))) << i;
    }
    ASSERT_EQ(a.uiPersonNum, 1u);
    const ST_IPC_VWD_PERSON &p = a.astPerson[0];
    EXPECT_EQ(p.stFaceRect, kFaceRect);
    EXPECT_EQ(p.stPedRect, kPerson);
    EXPECT_NEAR(p.iFaceConf, 85, 1);
    EXPECT_EQ(p.iBelt, 1);
    EXPECT_EQ(p.uiBeltWord, static_cast<uint32_t>(Q12(0.8)));
    EXPECT_EQ(p.fBeltConf, FromQ12(Q12(0.8)));
    EXPECT_EQ(p.iCall, 0);
    EXPECT_EQ(p.fCallConf, FromQ12(Q12(0.7)));
    EXPECT_EQ(p.iDriver, 0) << "seat left: 16 left of centre is a quarter of 64";
    EXPECT_EQ(p.fDriverConf, FromQ12(Q12(0.6)));
    for (uint32_t i : {1u, 2u}) {
        EXPECT_EQ(unknown_words(s.o(i)), kTwentyWords) << i;
        // A vehicle that is not analysed is still output, with an empty window.
        EXPECT_EQ(s.veh(i).stVwd.stWinRect, (ST_IVS_RECT{0, 0, 0, 0})) << i;
    }
}

TEST_F(VehVwd, PersonsOnlyAndFailures)
{
    Scene s(kChnIss);
    prepare(s);
    // Moves the seat to the right, against the left that prepare() chose, to turn the same person
    // into the passenger.
    s.rec->h.stCom.stVwdCfg.MainDriverFlag = 0;
    std::unique_ptr<ST_IPC_RESULT_OBJ> o(new ST_IPC_RESULT_OBJ());
    ST_IPC_RESULT_VEH &v = o->unAttr.stVeh;
    const ST_DL_IMAGE img = frame_->image();

    // Every part: with the seat on the right the one person is the passenger.
    ASSERT_EQ(QV_IPC_VwdProcess(&s.rec->h, &img, &kVeh, &v), 0u);
    EXPECT_EQ(v.stVwd.astPerson[0].iDriver, 1);

    // Persons only: no cabin items, no codes.
    s.rec->h.stCom.VwdMfrFlag = 0;
    s.rec->h.stCom.VwdFaceFlag = 1;
    // A new object, so that values of the first call cannot pass for results of this one. It also
    // ends the life of the object behind v, which must not be used from here on.
    o.reset(new ST_IPC_RESULT_OBJ());
    ASSERT_EQ(QV_IPC_VwdProcess(&s.rec->h, &img, &kVeh, &o->unAttr.stVeh), 0u);
    EXPECT_EQ(o->unAttr.stVeh.stVwd.stWinRect, kWin);
    EXPECT_EQ(o->unAttr.stVeh.stVwd.uiPersonNum, 1u);
    // Two pixels narrower and three lower than kPerson, which is the box made when the belt, call
    // and driver model runs as well.
    EXPECT_EQ(o->unAttr.stVeh.stVwd.astPerson[0].stPedRect, (ST_IVS_RECT{580, 305, 62, 65}))
        << "not made for VPF";
    EXPECT_EQ(unknown_words(*o), kTwentyWords);

    // A failing analyser leaves the words unknown.
    o.reset(new ST_IPC_RESULT_OBJ());
    // Fails the face model, which runs after the window was found. The error still has to leave no
    // persons and no states behind.
    PLAT_TEST_ZapuFailForward(m_.vfdKey, kFailCode);
    EXPECT_NE(QV_IPC_VwdProcess(&s.rec->h, &img, &kVeh, &o->unAttr.stVeh), 0u);
    PLAT_TEST_ZapuFailForward(m_.vfdKey, 0);
    EXPECT_TRUE(LogCapture::has("QV_REC_VwdProcess error"));
    EXPECT_EQ(unknown_words(*o), kTwentyWords);
    EXPECT_EQ(o->unAttr.stVeh.stVwd.uiPersonNum, 0u);
}

// ---- dump ----

TEST_F(VehOut, Dump)
{
    ipctest::Channel c;
    c.c.uiChnIndex = kChnIndex;
    std::unique_ptr<ST_MOT2REC> node(new ST_MOT2REC());
    node->uiFrameIndex = kFrame;
    std::unique_ptr<ST_IPC_RESULT> out(new ST_IPC_RESULT());
    out->tp = 1;
    out->pucImageData = g_snapPixels;
    out->ObjNum = 3;
    // ObjType is left at 0, which the dump prints as Type=0. This object fills the fields of the
    // long vehicle line with different values, so an exchanged pair shows in the text.
    ST_IPC_RESULT_OBJ &v = out->astObj[0];
    v.iTrackID = 7;
    v.bEnd = 1;
    ST_IPC_RESULT_VEH &veh = v.unAttr.stVeh;
    veh.stVehRect = rect(10, 20, 30, 40);
    snprintf(veh.stPlate.aucLicenseStr, sizeof veh.stPlate.aucLicenseStr, "%s", "ABC123");
    veh.stPlate.iPlateConf = 88;
    veh.stPlate.stPlatePos = rect(1, 2, 3, 4);
    veh.stPlate.iPlatePosConf = 77;
    veh.stPlate.ePlateType = 6;
    veh.stPlate.ePlateColor = 2;
    veh.stPlate.bHavePlate = 1;
    veh.uiVehType = 3;
    veh.uiVehTypeConf = 90;
    veh.uiSpecialType = 4;
    veh.uiSpecialConf = 70;
    veh.uiMainColor = 9;
    veh.uiBrand = 1234;
    veh.iDirection = 3;
    ST_IPC_RESULT_OBJ &n = out->astObj[1];
    n.iTrackID = 8;
    n.ObjType = QV_IPC_OBJ_NONMOTOR;
    // Printed as corners: 5 + 7 = 12 and 6 + 8 = 14. The plate rect of the vehicle above is
    // printed as it is, with width and height.
    n.unAttr.stNmv.stVehRect = rect(5, 6, 7, 8);
    snprintf(n.unAttr.stNmv.stPlate.aucLicenseStr, 36, "%s", "M42");
    ST_IPC_RESULT_OBJ &ped = out->astObj[2];
    ped.iTrackID = 9;
    ped.ObjType = QV_IPC_OBJ_PERSON;
    ped.unAttr.stPed.stPedRect = rect(1, 1, 2, 2);
    // The text has to stop after 36 characters although no zero ends it, otherwise the dump would
    // run on into the bytes behind it.
    std::memset(ped.unAttr.stPed.afPedFeature, 'A', sizeof ped.unAttr.stPed.afPedFeature); // no terminator
    out->uiBuffFrameNum = 2;
    out->astBuffFrame[0].pucImageData = g_snapPixels;
    out->astBuffFrame[1].pucImageData = g_snapPixels + 4;

    QV_IPC_DebugPrintOutPutResult(&c.c, node.get(), out.get());
    const std::vector<std::string> want = {
        "Ch_Type:0,C:3,F:41, ObjNum:3," + ptr(g_snapPixels) + "--tp:1",
        "Ch_Type:0,C:3, F:41, bEnd:1, ID=7, Type=0, Rect=[10,20,40,60]. Lpr:ABC123,88, [1,2,3,4],77.000, "
        "PT,6, "
        "PC,2, bHavePlate:1, bShelterPlate:0. VTR: Type,3,90, SplType,4,70,  MC,9,0.000, VC,0,0.000, "
        "MeC,0,0.000, BrC:1234, Dir:3.",
        "Ch_Type:0,C:3, F:41, bEnd:0, ID=8, Type=2, Rect=[5,6,12,14]. Lpr:M42,0,",
        "Ch_Type:0,C:3, F:41, bEnd:0, ID=9, Type=1, Rect=[1,1,3,3]. Lpr:" + std::string(36, 'A') + ",",
        "Ch_Type:0,C:3,F:41,need save bufNum 2 outResult.astBuffFrame[0].pucImageData=" + ptr(g_snapPixels) +
            ".",
        "Ch_Type:0,C:3,F:41,need save bufNum 2 outResult.astBuffFrame[1].pucImageData=" +
            ptr(g_snapPixels + 4) + ".",
    };
    for (const std::string &w : want)
        EXPECT_TRUE(LogCapture::has(w)) << w;
    // Six lines in all: one for the result, three for the objects and two for the buffered frames.
    // The exact count also catches additional output.
    EXPECT_EQ(LogCapture::all().size(), want.size());

    LogCapture::clear();
    QV_IPC_DebugPrintOutPutResult(nullptr, node.get(), out.get());
    QV_IPC_DebugPrintOutPutResult(&c.c, nullptr, out.get());
    QV_IPC_DebugPrintOutPutResult(&c.c, node.get(), nullptr);
    for (const char *l : {"h is null", "mot2Rec is null", "outResult is null"})
        EXPECT_TRUE(LogCapture::has(l)) << l;
    // One line per refused call: a missing argument is reported and nothing else is printed.
    EXPECT_EQ(LogCapture::all().size(), 3u);
}

} // namespace
