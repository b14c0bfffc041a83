// Non-motor output: rider and widened boxes, motorbike plates and riders,
// the is-person check of ISS on the synchronous quality channel, the
// non-motor classifier and a full result record.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chn_fixture.h"
#include "log_capture.h"
#include "mdl_test_util.h"
#include "qv_ipc_global.h"
#include "qv_ipc_vehicle.h"
#include "rec_fixture.h"

using mdltest::Yuv;
using qvtest::LogCapture;
using rectest::Q12;
using rectest::VecHit;

namespace
{

constexpr uint32_t kChnAll = 0;
constexpr uint32_t kChnIss = 1;
constexpr uint32_t kFrame = 41;
constexpr uint32_t kChnIndex = 3;
constexpr uint32_t kFailCode = 0xA0338009u;

// Makes the library run in traditional mode while it lives.
class TraditionalMode
{
  public:
    TraditionalMode() : prev_(QV_IPC_GetGlobalHandle())
    {
        // The handle is swapped after prev_ has read the old one, because members are initialised
        // before the constructor body runs. Reading it later would save the address of g_ itself.
        g_.stInitParam.run_mode = 1;
        QV_IPC_SetGlobalHandle(&g_);
    }
    ~TraditionalMode()
    {
        // Puts the earlier handle back before g_ goes away. Without it, the library would be left
        // with a pointer into a destroyed object and later tests would still run in traditional
        // mode.
        QV_IPC_SetGlobalHandle(prev_);
    }

  private:
    QV_IPC_GLOBAL_HANDLE g_ = {};
    QV_IPC_GLOBAL_HANDLE *prev_;
};

struct RecCtx {
    QV_REC_HANDLE h;
};

ST_IVS_RECT rect(int16_t x, int16_t y, int16_t w, int16_t h)
{
    return ST_IVS_RECT{x, y, w, h};
}

// Turns a rectangle into an array of ints, so EXPECT_EQ can compare all four values at once and
// print them when they differ.
std::array<int, 4> R(const ST_IVS_RECT &r)
{
    return {r.x, r.y, r.w, r.h};
}

// A marker buffer. The checks compare its address to see that the object's own snapshot reached
// the result, and they do not look at the pixel values.
uint8_t g_snapPixels[16];

// A channel with its Rec context and 30 free objects, one Mot-to-Rec node and
// a cleared result record.
struct Scene {
    // The channel and the Rec context hold plain pointers into the other members, so a Scene has
    // to outlive each run that uses it. The heap records are value-initialised, which is why the
    // checks can expect zero in fields the output leaves alone.
    ipctest::Channel chn;
    std::unique_ptr<RecCtx> rec{new RecCtx()};
    std::unique_ptr<ST_VHD_INFO> info{new ST_VHD_INFO()};
    std::unique_ptr<ST_MOT2REC> node{new ST_MOT2REC()};
    std::unique_ptr<ST_IPC_RESULT> out{new ST_IPC_RESULT()};

    // Wires the channel to the Rec context and gives both the same channel type and the source
    // size. No quality or classifier handle is set here; the fixtures that need one add it to
    // their scene.
    explicit Scene(uint32_t chType = kChnAll) : chn(chType)
    {
        chn.c.uiChnIndex = kChnIndex;
        chn.c.stAlgCfg.PedThreshold = 0.5f;
        chn.c.pRecHandle = &rec->h;
        ST_IPC_REC_COMMON &com = rec->h.stCom;
        com.pstVhdInfo = info.get();
        com.iSrcWidth = ipctest::kSrcW;
        com.iSrcHeight = ipctest::kSrcH;
        com.iMotWidth = QV_IPC_MOT_WIDTH;
        com.iMotHeight = QV_IPC_MOT_HEIGHT;
        com.enChannelType = chType;
        QV_IPC_SetObjInfoDefault(&rec->h);
        node->uiFrameIndex = kFrame;
    }
    // The channel type is stored in the channel and again in the Rec context. Changing one without
    // the other would give the code under test two different answers.
    void type(uint32_t chType)
    {
        chn.c.enChannelType = chType;
        rec->h.stCom.enChannelType = chType;
    }
    // Motorbike plates on: the context's flag and the enable bit.
    void moto()
    {
        // Both settings are needed. The rows that set just one of them expect havePlate 0 even
        // though the object holds a kept plate.
        rec->h.stCom.bMotoLpr = 1;
        rec->h.stCom.enableFlag |= 0x800u;
    }
    // An object in use with a capture rect, no rider box and a snapshot.
    ST_REC_OBJ *obj(int32_t id, ST_IVS_RECT catchRect = rect(100, 200, 60, 160))
    {
        // With 1 as the last argument the lookup hands out an object for an ID that has none yet.
        // With 0, as in inUse(), it returns null for such an ID.
        ST_REC_OBJ *o = QV_IPC_RecFindObj(&rec->h, id, 1);
        EXPECT_NE(o, nullptr);
        o->ID = id;
        o->eClsType = QV_DET_CLASS_NONMOTOR;
        o->stCatchRect = catchRect;
        // A 1 x 1 rider box counts as no box. The expected rider rectangle is then the capture
        // rect clipped to the frame.
        o->stRiderRect = rect(0, 0, 1, 1);
        o->stCatchYuv.iWidth = ipctest::kSrcW;
        o->stCatchYuv.iHeight = ipctest::kSrcH;
        // Differs from kFrame, which is 41, so expect_full() can tell the frame number stored with
        // the snapshot from that of the current node.
        o->stCatchYuv.uiFrameInfo = 40;
        o->stCatchYuv.pucImageData = g_snapPixels;
        return o;
    }
    ST_JFR_TRACK &track(int32_t id, uint32_t type = QV_DET_CLASS_NONMOTOR, uint32_t bEnd = 1)
    {
        // Appends to the node's list, so tracks are handled in the order the test adds them. The
        // reference lets the caller fill in link IDs or a direction before run().
        ST_JFR_TRACK &t = node->satTrackingList[node->uiTrackNum++];
        t.iTrackID = static_cast<uint32_t>(id);
        t.enTrackType = type;
        t.bEnd = bEnd;
        return t;
    }
    bool inUse(int32_t id)
    {
        // Looks the object up without taking a new one, so asking does not change the pool. Tests
        // use it after run() to see whether the object was given back.
        return QV_IPC_RecFindObj(&rec->h, id, 0) != nullptr;
    }
    void run()
    {
        QV_IPC_NmvOutputResult(&chn.c, node.get(), out.get());
    }
    const ST_IPC_RESULT_OBJ &o0() const
    {
        return out->astObj[0];
    }
    const ST_IPC_RESULT_NMV &nmv() const
    {
        return out->astObj[0].unAttr.stNmv;
    }
};

// The plate the Rec stage kept for the object.
void kept_plate(ST_REC_OBJ *o, uint8_t index)
{
    // Fills the fields the output copies or converts. For example, avgConf 0.7 is expected as
    // iPlateConf 70, iDetConf 88 as iPlatePosConf 88, and auxIndex 1 as bShelterPlate 1.
    ST_LPR_RESULT &l = o->stBestLpr;
    l.bKeep = 1;
    // The index selects the reported type and colour: 4 gives type 5 and colour 3, 1 gives type 20
    // and colour 1, and 9 gives 0 for both.
    l.plateIndex = index;
    l.avgConf = 0.7f; // x 100 is 70 in single precision, 69 in double
    l.iDetConf = 88;
    l.auxIndex = 1;
    l.stPlateRect = rect(120, 300, 40, 20);
    snprintf(l.lprUtf8, sizeof l.lprUtf8, "%s", "A12345");
}

void expect_full(const Scene &s, std::array<int, 4> veh, std::array<int, 4> tool, std::array<int, 4> rider)
{
    // Checks what a fully reported vehicle has in common: the end flag, the three boxes and the
    // object's snapshot. The widened box goes to stVehRect and the clipped capture rect to
    // stToolRect. The second rider slot has to stay zero, since one rider box is reported.
    EXPECT_EQ(s.o0().bEnd, 1u);
    EXPECT_EQ(s.o0().ObjType, QV_IPC_OBJ_NONMOTOR);
    EXPECT_EQ(R(s.nmv().stVehRect), veh);
    EXPECT_EQ(R(s.nmv().stToolRect), tool);
    EXPECT_EQ(R(s.nmv().astCyclistRect[0]), rider);
    EXPECT_EQ(R(s.nmv().astCyclistRect[1]), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(s.o0().stSnapShot.pucImageData, g_snapPixels);
    EXPECT_EQ(s.o0().stSnapShot.uiFrameInfo, 40u);
}

bool plate_block_zero(const ST_IPC_RESULT_NMV &n)
{
    // Compares the whole block byte by byte, so a single field left over from earlier content is
    // enough to fail.
    const ST_IPC_PLATE_INFO zero = {};
    return std::memcmp(&n.stPlate, &zero, sizeof zero) == 0;
}

// One table row. setup prepares a fresh Scene before the run, and check reads it afterwards
// through a const reference. Checks shared by all rows sit in the loop at the end of the test.
struct EdgeRow {
    const char *what;
    std::function<void(Scene &)> setup;
    std::function<void(const Scene &)> check;
};

class NmvOut : public rectest::RecTest
{
  protected:
    LogCapture log_;
};

TEST_F(NmvOut, EdgeCases)
{
    const EdgeRow rows[] = {
        {"height 79: 99 rows, bEnd 0 and only the rider count",
         [](Scene &s) {
             // In these rows the widened box starts an eighth of the height above the capture rect
             // and has a quarter more rows plus one, fractions dropped. Here that is 79 + 19 + 1 =
             // 99, one short of the 100 rows a full report needs.
             s.obj(5, rect(300, 400, 50, 79));
             ST_JFR_TRACK &t = s.track(5);
             t.aiLinkID[0] = 7;
             t.aiLinkID[2] = 9;
         },
         [](const Scene &s) {
             // A target that is too small still takes a place in the record with bFinish 1, but
             // its type, boxes and snapshot stay empty. The rider count is the one attribute
             // filled in.
             EXPECT_EQ(s.o0().bEnd, 0u);
             EXPECT_EQ(s.o0().bFinish, 1u);
             EXPECT_EQ(s.o0().ObjType, 0u);
             EXPECT_EQ(s.nmv().enNmvType, 0u);
             EXPECT_EQ(R(s.nmv().stVehRect), (std::array<int, 4>{0, 0, 0, 0}));
             EXPECT_EQ(R(s.nmv().stToolRect), (std::array<int, 4>{0, 0, 0, 0}));
             EXPECT_EQ(R(s.nmv().astCyclistRect[0]), (std::array<int, 4>{0, 0, 0, 0}));
             EXPECT_EQ(s.o0().stSnapShot.pucImageData, nullptr);
             EXPECT_EQ(s.nmv().uiCyclistNum, 2u);
         }},
        {"height 80: 101 rows and a full object",
         [](Scene &s) {
             // One row more of height tips the balance: 80 + 20 + 1 = 101 rows, starting at 400 -
             // 10 = 390.
             s.obj(5, rect(300, 400, 50, 80));
             s.track(5);
         },
         [](const Scene &s) {
             EXPECT_EQ(s.o0().bFinish, 1u);
             expect_full(s, {300, 390, 50, 101}, {300, 400, 50, 80}, {300, 400, 50, 80});
         }},
        {"(100, 200, 60, 160): top 180, bottom 380",
         [](Scene &s) {
             s.obj(5, rect(100, 200, 60, 160));
             s.track(5);
         },
         [](const Scene &s) {
             expect_full(s, {100, 180, 60, 201}, {100, 200, 60, 160}, {100, 200, 60, 160});
         }},
        {"at the bottom edge the box ends on the last row: 100 rows are enough",
         [](Scene &s) {
             // Unclipped, the box would have 201 rows from 980. The frame ends after row 1079, so
             // 1080 - 980 = 100 rows remain, exactly the minimum. The capture rect is cut in the
             // same way, from 160 rows to 80.
             s.obj(5, rect(100, 1000, 60, 160));
             s.track(5);
         },
         [](const Scene &s) {
             expect_full(s, {100, 980, 60, 100}, {100, 1000, 60, 80}, {100, 1000, 60, 80});
         }},
        {"rider box 1 x 1: the clipped capture rect",
         [](Scene &s) {
             // The rect runs past the right edge at 1920, so its width is cut from 80 to 1920 -
             // 1880 = 40. The rider box takes over the clipped rect, not the raw one.
             s.obj(5, rect(1880, 500, 80, 160));
             s.track(5);
         },
         [](const Scene &s) {
             expect_full(s, {1880, 480, 40, 201}, {1880, 500, 40, 160}, {1880, 500, 40, 160});
         }},
        {"relative (32, 0, 64, 64) on (100, 200, 61, 161)",
         [](Scene &s) {
             // The rider box is given in 128ths of the capture rect. x is 100 + 61 * 32 / 128 =
             // 115.25, the width 61 * 64 / 128 = 30.5 and the height 161 * 64 / 128 = 80.5. The
             // expected values 115, 30 and 80 drop the fractions.
             s.obj(5, rect(100, 200, 61, 161))->stRiderRect = rect(32, 0, 64, 64);
             s.track(5);
         },
         [](const Scene &s) {
             expect_full(s, {100, 180, 61, 202}, {100, 200, 61, 161}, {115, 200, 30, 80});
         }},
        {"kept plate index 4: type 5, colour 3, the object's direction",
         [](Scene &s) {
             s.moto();
             ST_REC_OBJ *o = s.obj(5);
             kept_plate(o, 4);
             o->uiDirection = 3;
             // Object and track carry different directions, so the expected 3 proves that a
             // non-zero value in the object wins over the track's 6.
             s.track(5).iDirection = 6;
         },
         [](const Scene &s) {
             const ST_IPC_RESULT_NMV &n = s.nmv();
             EXPECT_EQ(n.havePlate, 1u);
             EXPECT_EQ(n.stPlate.ePlateType, 5u);
             EXPECT_EQ(n.stPlate.ePlateColor, 3u);
             EXPECT_EQ(n.stPlate.iPlateConf, 70);
             EXPECT_EQ(n.stPlate.iPlatePosConf, 88);
             EXPECT_EQ(n.stPlate.bShelterPlate, 1u);
             EXPECT_EQ(R(n.stPlate.stPlatePos), (std::array<int, 4>{120, 300, 40, 20}));
             EXPECT_STREQ(n.stPlate.aucLicenseStr, "A12345");
             EXPECT_EQ(n.iDirection, 3);
             // A kept plate raises classes 2 and 3 to 4, as the classifier tests show. No
             // classifier ran here, so the class stays 0.
             EXPECT_EQ(n.enNmvType, 0u) << "no class to raise";
             EXPECT_EQ(LogCapture::count(" GetMotoLprRslt "), 1u);
             EXPECT_TRUE(LogCapture::has("MotoLpr Rslt: havePlate=1, iPlatePosConf=88, bShelterPlate=1, "
                                         "ePlateType=5,                   color=3, platePos[x:120 y:300 w:40 "
                                         "h:20], enNmvType=0, iDirection=3\n"));
         }},
        {"kept plate index 1: type 20, colour 1, the track's direction for a zero word",
         [](Scene &s) {
             s.moto();
             kept_plate(s.obj(5), 1);
             // The object's direction is left at zero, which makes the output fall back to the
             // track's value.
             s.track(5).iDirection = 6;
         },
         [](const Scene &s) {
             EXPECT_EQ(s.nmv().stPlate.ePlateType, 20u);
             EXPECT_EQ(s.nmv().stPlate.ePlateColor, 1u);
             EXPECT_EQ(s.nmv().iDirection, 6);
         }},
        {"plate index 9 has no type: 0 and colour 0",
         [](Scene &s) {
             s.moto();
             kept_plate(s.obj(5), 9);
             s.track(5);
         },
         [](const Scene &s) {
             EXPECT_EQ(s.nmv().havePlate, 1u);
             EXPECT_EQ(s.nmv().stPlate.ePlateType, 0u);
             EXPECT_EQ(s.nmv().stPlate.ePlateColor, 0u);
         }},
        {"plate not kept: havePlate 0, the block cleared, no direction",
         [](Scene &s) {
             s.moto();
             ST_REC_OBJ *o = s.obj(5);
             kept_plate(o, 4);
             o->stBestLpr.bKeep = 0;
             o->uiDirection = 3;
             s.track(5);
             // Fills the block with junk first. A record that was already zero could not show that
             // the output clears the plate block when no plate is kept.
             std::memset(&s.out->astObj[0].unAttr.stNmv.stPlate, 0x5A, sizeof(ST_IPC_PLATE_INFO));
         },
         [](const Scene &s) {
             EXPECT_EQ(s.nmv().havePlate, 0u);
             EXPECT_TRUE(plate_block_zero(s.nmv()));
             EXPECT_EQ(s.nmv().iDirection, 0);
             EXPECT_FALSE(LogCapture::has("MotoLpr Rslt"));
         }},
        {"kept plate without the context's flag: no plate step",
         [](Scene &s) {
             // Sets the enable bit alone. Using moto() here would also set the context's flag and
             // hide the condition under test.
             s.rec->h.stCom.enableFlag = 0x800u;
             kept_plate(s.obj(5), 4);
             s.track(5).iDirection = 6;
         },
         [](const Scene &s) {
             EXPECT_EQ(s.nmv().havePlate, 0u);
             EXPECT_TRUE(plate_block_zero(s.nmv()));
             EXPECT_EQ(s.nmv().iDirection, 0);
         }},
        {"kept plate without enable bit 0x800: no plate step",
         [](Scene &s) {
             // The opposite half: the context's flag is set and the enable bit is missing.
             s.rec->h.stCom.bMotoLpr = 1;
             kept_plate(s.obj(5), 4);
             s.track(5).iDirection = 6;
         },
         [](const Scene &s) {
             EXPECT_EQ(s.nmv().havePlate, 0u);
             EXPECT_TRUE(plate_block_zero(s.nmv()));
         }},
        {"linked IDs (7, 0, 9, 0, ...) on ALL: count 2 and the slots",
         [](Scene &s) {
             s.obj(5);
             ST_JFR_TRACK &t = s.track(5);
             t.aiLinkID[0] = 7;
             t.aiLinkID[2] = 9;
         },
         [](const Scene &s) {
             EXPECT_EQ(s.nmv().uiCyclistNum, 2u);
             EXPECT_EQ(s.nmv().uiCyclistIdNum, 2u);
             // IDs keep their slots instead of being packed together: the gap between 7 and 9
             // stays zero, while the count covers just the two non-zero entries.
             const uint32_t want[QV_IPC_CYCLIST_NUM] = {7, 0, 9};
             EXPECT_EQ(std::memcmp(s.nmv().auiCyclistID, want, sizeof want), 0);
         }},
        {"the same on ISS: only the count",
         [](Scene &s) {
             // The type changes after construction, so type() has to update both copies before the
             // run.
             s.type(kChnIss);
             s.obj(5);
             ST_JFR_TRACK &t = s.track(5);
             t.aiLinkID[0] = 7;
             t.aiLinkID[2] = 9;
         },
         [](const Scene &s) {
             EXPECT_EQ(s.o0().ObjType, QV_IPC_OBJ_NONMOTOR) << "no quality context: no person check";
             EXPECT_EQ(s.nmv().uiCyclistNum, 2u);
             EXPECT_EQ(s.nmv().uiCyclistIdNum, 0u);
             const uint32_t zero[QV_IPC_CYCLIST_NUM] = {};
             EXPECT_EQ(std::memcmp(s.nmv().auiCyclistID, zero, sizeof zero), 0);
         }},
    };
    // Each row gets its own Scene and an emptied log. Messages from an earlier row would otherwise
    // break the exact count of the plate line and the checks that a message is absent.
    for (const EdgeRow &row : rows) {
        SCOPED_TRACE(row.what);
        LogCapture::clear();
        Scene s;
        row.setup(s);
        s.run();
        ASSERT_EQ(s.out->ObjNum, 1u);
        EXPECT_EQ(s.o0().iTrackID, 5);
        row.check(s);
        // Holds for the undersized target too: the object goes back to the pool once its track has
        // ended, whether or not a full result was written.
        EXPECT_FALSE(s.inUse(5)) << "released";
    }
}

TEST_F(NmvOut, OnlyEndedNonMotorTracksWithAnObject)
{
    Scene s;
    s.obj(5);
    s.obj(6);
    s.obj(8);
    s.track(5, QV_DET_CLASS_NONMOTOR, 0);   // still running
    // Both tracks with ID 6 point at an object that exists, so it is the class that keeps them
    // out. The object has to remain in use afterwards.
    s.track(6, QV_DET_CLASS_MOTOR_1, 1);    // a vehicle
    s.track(6, QV_DET_CLASS_NONMOTOR_8, 1); // another non-motor class
    s.track(55);                            // no object
    // The lookup must be refused for a negative ID. Taking a free object here would add a second,
    // meaningless result, and the ObjNum check would catch it.
    s.track(-1);                            // would find a free object
    s.track(8);
    s.run();
    ASSERT_EQ(s.out->ObjNum, 1u);
    EXPECT_EQ(s.o0().iTrackID, 8);
    EXPECT_TRUE(s.inUse(5));
    EXPECT_TRUE(s.inUse(6));
    EXPECT_FALSE(s.inUse(8));
    // Both tracks without a usable object are logged and skipped, and the loop goes on to track 8
    // behind them.
    EXPECT_TRUE(LogCapture::has("Ch_Type:0,C:3,F:41,ID:55 QV_IPC_RecFindObj Err,"));
    EXPECT_TRUE(LogCapture::has("Ch_Type:0,C:3,F:41,ID:-1 QV_IPC_RecFindObj Err,"));
}

// Persons and vehicles filled the record before the non-motor output.
TEST_F(NmvOut, NoObjectBeyondThirty)
{
    Scene s;
    // Leaves room for exactly two of the four targets, at indexes 28 and 29.
    s.out->ObjNum = QV_IPC_RESULT_MAX_OBJ - 2;
    // The buffered frames get recognisable non-zero content, so a write past the last object would
    // show up as a difference.
    s.out->uiBuffFrameNum = 5;
    for (uint32_t i = 0; i < 5; ++i) {
        s.out->astBuffFrame[i].uiFrameInfo = 100 + i;
        s.out->astBuffFrame[i].pucImageData = g_snapPixels;
    }
    // Copies every byte from uiBuffFrameNum to the end of the record, to be compared again after
    // the run.
    const uint8_t *tail = reinterpret_cast<const uint8_t *>(&s.out->uiBuffFrameNum);
    const size_t tailSize = sizeof(ST_IPC_RESULT) - offsetof(ST_IPC_RESULT, uiBuffFrameNum);
    const std::vector<uint8_t> before(tail, tail + tailSize);
    for (int32_t id = 1; id <= 4; ++id) {
        s.obj(id);
        s.track(id);
    }
    s.run();
    EXPECT_EQ(s.out->ObjNum, 30u);
    EXPECT_EQ(s.out->astObj[28].iTrackID, 1);
    EXPECT_EQ(s.out->astObj[29].iTrackID, 2);
    EXPECT_EQ(s.out->uiBuffFrameNum, 5u);
    EXPECT_TRUE(std::memcmp(tail, before.data(), tailSize) == 0) << "buffered frames overwritten";
    // The two dropped targets are released as well. If they kept their objects, a full record
    // would slowly use up the pool.
    for (int32_t id = 1; id <= 4; ++id)
        EXPECT_FALSE(s.inUse(id)) << id;
    EXPECT_EQ(LogCapture::count("ObjNum:30 full, nmv dropped"), 2u);
    EXPECT_TRUE(LogCapture::has("Ch_Type:0,C:3,F:41,ID:4 ObjNum:30 full"));
}

TEST_F(NmvOut, NullArguments)
{
    Scene s;
    // Each of these calls passes one null pointer and valid values for the rest, so the logged
    // message identifies the argument that was refused.
    QV_IPC_NmvOutputResult(nullptr, s.node.get(), s.out.get());
    EXPECT_TRUE(LogCapture::has("h is null\n"));
    QV_IPC_NmvOutputResult(&s.chn.c, nullptr, s.out.get());
    EXPECT_TRUE(LogCapture::has("mot2Rec is null\n"));
    QV_IPC_NmvOutputResult(&s.chn.c, s.node.get(), nullptr);
    EXPECT_TRUE(LogCapture::has("outResult is null\n"));
    s.obj(5);
    s.track(5);
    // A finished track with an object is waiting at this point, so ObjNum 0 shows that the run
    // stopped at the null context and not for lack of work.
    s.chn.c.pRecHandle = nullptr;
    s.run();
    EXPECT_TRUE(LogCapture::has("pRec is null\n"));
    EXPECT_EQ(s.out->ObjNum, 0u);
}

// ---- the is-person check of ISS ----

// "jqw.wk" on supplied 64 x 128 crops; the frame is the tag in each crop's
// first four bytes: 0 no person, 1 a person, 2 a weak person.
class NmvIsPed : public NmvOut
{
  protected:
    void SetUp() override
    {
        // The base set-up runs first because the model file and the quality channel created below
        // use the fixture's directory and service.
        NmvOut::SetUp();
        hwk::Builder b;
        b.Segment()
            .Src(hwk::kTypeYuv420, 64, 128, 3, "data")
            .Dst(hwk::kTypeS32, 3, 1, 1, "cls",
                 hwk::Gen::Dense(hwk::kSelTag, {{Q12(0.2), Q12(0.7), Q12(0.1)},
                                                {Q12(0.7), Q12(0.2), Q12(0.1)},
                                                {Q12(0.45), Q12(0.2), Q12(0.35)}}));
        const std::string path = dir_.Write(b, "jqw.wk", &key_);
        ST_QA_CHN_PARAM p = {};
        p.mask = QV_QA_MASK_IS_PED;
        // Three crops fit into one batch. That is why a target with up to three crops is expected
        // to cost a single pass.
        p.batchCount = 3;
        p.pMdlHandle = svc();
        p.bCropSupplied = 1;
        snprintf(p.modelPath, sizeof p.modelPath, "%s", path.c_str());
        ASSERT_EQ(QV_QA_CreateChn(&qa_.uHandle.pChn, &p), 0u);
        for (uint32_t i = 0; i < QV_IPC_REC_PED_CROP_NUM; ++i)
            crops_.push_back(std::make_unique<Yuv>(64, 128, 64, true));
    }
    void Release() override
    {
        // The pointer is cleared after the delete, so a second call finds nothing left to free.
        if (qa_.uHandle.pChn != nullptr) {
            EXPECT_EQ(QV_QA_DeleteChn(qa_.uHandle.pChn), 0u);
        }
        qa_.uHandle.pChn = nullptr;
        crops_.clear();
    }
    // An ISS scene whose object holds one person crop per tag.
    std::unique_ptr<Scene> scene(const std::vector<uint32_t> &tags)
    {
        std::unique_ptr<Scene> s(new Scene(kChnIss));
        s->chn.c.pQaHandle = &qa_;
        ST_REC_OBJ *o = s->obj(5, rect(100, 200, 60, 160));
        o->uiPedCropNum = static_cast<uint32_t>(tags.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            // The image is a small descriptor that points into the buffer owned by crops_, so the
            // tag written through it lands in the crop itself. The buffers are reused by each
            // scene, and a new call overwrites the earlier tags.
            ST_DL_IMAGE img = crops_[i]->image();
            hwk::SetU32(img.pucImageData, tags[i]);
            o->astPedCrop[i].fScore = 0.9f;
            o->astPedCrop[i].stImg = img;
        }
        s->track(5);
        return s;
    }

    QV_QA_HANDLE qa_ = {};
    uint32_t key_ = 0;
    std::vector<std::unique_ptr<Yuv>> crops_;
};

// A crop counts as a person when its score is above PedThreshold, and the target is a person when
// more than half of its crops count. Two of three pass, while one of two does not. With tags 2, 2,
// 0 the two scores of 0.45 fail against 0.5 but pass against 0.4.
TEST_F(NmvIsPed, MajorityOfPersonCrops)
{
    struct Row {
        const char *what;
        std::vector<uint32_t> tags;
        float threshold;
        bool person;
    } rows[] = {
        {"two of three are persons", {1, 0, 1}, 0.5f, true},
        {"one of three", {0, 1, 0}, 0.5f, false},
        {"two of three at 0.45, not above the threshold 0.5", {2, 2, 0}, 0.5f, false},
        {"the same above a threshold of 0.4", {2, 2, 0}, 0.4f, true},
        {"one of one", {1}, 0.5f, true},
        {"one of two is no majority", {1, 0}, 0.5f, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Scene> s = scene(row.tags);
        s->chn.c.stAlgCfg.PedThreshold = row.threshold;
        s->run();
        ASSERT_EQ(s->out->ObjNum, 1u);
        const ST_IPC_RESULT_OBJ &o = s->o0();
        EXPECT_EQ(o.iTrackID, 5);
        EXPECT_EQ(o.bFinish, 1u);
        if (row.person) {
            // A target judged to be a person goes out as a person with bEnd 0, and its box is the
            // capture rect itself, without the extra rows a vehicle box gets.
            EXPECT_EQ(o.bEnd, 0u);
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_PERSON);
            EXPECT_EQ(o.unAttr.stPed.bCyclist, 0u);
            EXPECT_EQ(R(o.unAttr.stPed.stPedRect), (std::array<int, 4>{100, 200, 60, 160}));
            EXPECT_EQ(o.unAttr.stPed.bPedValid, 1u);
            EXPECT_EQ(o.stSnapShot.pucImageData, g_snapPixels);
        } else {
            EXPECT_EQ(o.bEnd, 1u);
            EXPECT_EQ(o.ObjType, QV_IPC_OBJ_NONMOTOR);
            EXPECT_EQ(R(o.unAttr.stNmv.stVehRect), (std::array<int, 4>{100, 180, 60, 201}));
        }
        EXPECT_FALSE(s->inUse(5));
    }
    // Six rows make six passes. The crops of a target go through the model together, not one at a
    // time.
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 6u) << "one pass per target";
}

// A failing model gives no person verdict: the target goes out as a non-motor vehicle.
TEST_F(NmvIsPed, FailingModelKeepsTheNonMotorResult)
{
    // All crops carry the person tag, so a verdict taken from a working model would have turned
    // the target into a person.
    std::unique_ptr<Scene> s = scene({1, 1, 1});
    PLAT_TEST_ZapuFailForward(key_, kFailCode);
    s->run();
    // The failure is switched off before the checks, because a failed ASSERT leaves the test at
    // once and would skip it.
    PLAT_TEST_ZapuFailForward(key_, 0);
    ASSERT_EQ(s->out->ObjNum, 1u);
    EXPECT_EQ(s->o0().bEnd, 1u);
    EXPECT_EQ(s->o0().ObjType, QV_IPC_OBJ_NONMOTOR);
    EXPECT_EQ(R(s->nmv().stVehRect), (std::array<int, 4>{100, 180, 60, 201}));
    EXPECT_TRUE(LogCapture::has("Rec_ISS C:3,F:41,QV_QA_Process NMV Err "));
    EXPECT_FALSE(s->inUse(5));
}

TEST_F(NmvIsPed, NoCropsNoCheck)
{
    // An empty tag list gives uiPedCropNum 0. The quality channel is present, so the zero pass
    // count comes from the missing crops.
    std::unique_ptr<Scene> s = scene({});
    s->run();
    ASSERT_EQ(s->out->ObjNum, 1u);
    EXPECT_EQ(s->o0().ObjType, QV_IPC_OBJ_NONMOTOR);
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 0u);
}

// ---- the non-motor classifier ----

VecHit Score(uint32_t cls, double v)
{
    return VecHit{0, cls, Q12(v)};
}

class NmvClass : public NmvOut
{
  protected:
    void Release() override
    {
        // Also called by Create(), so it has to cope with a classifier that does not exist yet and
        // must leave the pointer null.
        if (nvs_ != nullptr) {
            EXPECT_EQ(QV_REC_NvsDestory(nvs_), 0u);
        }
        nvs_ = nullptr;
        crops_.clear();
    }
    // "owt.wk" and a classifier on it: the n-th crop given gets scores[n].
    void Create(const std::vector<std::vector<VecHit>> &scores)
    {
        // Drops the previous classifier and its crops, which lets a test call this once per table
        // row. Afterwards crops_[0] is again the first crop of the next scene.
        Release();
        const std::string path =
            dir_.Write(rectest::VectorModel(QV_NVS_IN_W, QV_NVS_IN_H, {5}, scores), "owt.wk", &key_);
        const ST_NVS_CREATE_PARAM p = {3, svc(), path.c_str()};
        ASSERT_EQ(QV_REC_NvsCreate(&nvs_, &p), 0u);
    }
    // An object with n 224 x 224 crops; crop i is column-coded with shift 2 + i.
    std::unique_ptr<Scene> scene(uint32_t n)
    {
        std::unique_ptr<Scene> s(new Scene());
        s->rec->h.stCom.pNvsHandle = nvs_;
        // Enables the classifier alone. Tests that also want plates add 0x800 through moto(),
        // which keeps this bit.
        s->rec->h.stCom.enableFlag = 0x4u;
        ST_REC_OBJ *o = s->obj(5);
        o->iCropNum = n;
        for (uint32_t i = 0; i < n; ++i) {
            // The frames are held through pointers, so growing the vector does not move them and
            // images handed out earlier stay valid.
            crops_.push_back(std::make_unique<rectest::ColumnFrame>(224, 224, 2 + i));
            // Scores fall from 0.9 in steps of 0.1, so the crops are stored best first. The
            // classifier's own scores decide the class, not these.
            o->astCropSlot[i].fScore = 0.9f - 0.1f * static_cast<float>(i);
            o->astCropSlot[i].stImg = crops_.back()->image();
        }
        s->track(5);
        return s;
    }

    QV_NVS_HANDLE *nvs_ = nullptr;
    uint32_t key_ = 0;
    std::vector<std::unique_ptr<rectest::ColumnFrame>> crops_;
};

// The model's output index is not the reported class: index 0 gives class 1, index 1 gives class 2
// and index 3 gives class 3. Among the crops the highest score wins, so 0.8 in the second beats
// 0.6 in the first. A kept plate then raises classes 2 and 3 to 4 and leaves class 1 alone.
TEST_F(NmvClass, ClassOfThePackedCrops)
{
    struct Row {
        const char *what;
        std::vector<std::vector<VecHit>> scores;
        bool plate;
        uint32_t type;
    } rows[] = {
        {"the better second crop: class 3", {{Score(1, 0.6)}, {Score(3, 0.8)}}, false, 3},
        {"class 3 with a kept motorbike plate: 4", {{Score(1, 0.6)}, {Score(3, 0.8)}}, true, 4},
        {"class 2 with a kept plate: 4", {{Score(1, 0.9)}, {}}, true, 4},
        {"class 1 with a kept plate stays 1", {{Score(0, 0.9)}, {}}, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Create(row.scores);
        // Has to exist before the run, since it records the passes made on this model.
        rectest::PassLog seen(key_);
        std::unique_ptr<Scene> s = scene(2);
        if (row.plate) {
            s->moto();
            kept_plate(QV_IPC_RecFindObj(&s->rec->h, 5, 0), 4);
        }
        s->run();
        ASSERT_EQ(s->out->ObjNum, 1u);
        EXPECT_EQ(s->nmv().enNmvType, row.type);
        EXPECT_EQ(s->o0().ObjType, QV_IPC_OBJ_NONMOTOR);
        const auto passes = seen.passes();
        ASSERT_EQ(passes.size(), 1u);
        ASSERT_EQ(passes[0].size(), 2u);
        // The crops are read packed at 112 x 112 from the start of each buffer.
        for (uint32_t i = 0; i < 2; ++i) {
            const rectest::SeenImage &img = passes[0][i];
            EXPECT_EQ(img.width, 112u);
            EXPECT_EQ(img.height, 112u);
            EXPECT_EQ(img.luma(5, 0), crops_[i]->Luma(5)) << i;
            // The buffer is 224 wide but is read as 112 wide without scaling. Row 1 of the packed
            // image therefore starts 112 bytes in, which is still row 0 of the original, and its
            // pixel 5 is column 117.
            EXPECT_EQ(img.luma(5, 1), crops_[i]->Luma(112 + 5)) << i;
        }
    }
}

TEST_F(NmvClass, RunsOnlyWithTheEnableBitOutsideTraditionalMode)
{
    Create({{Score(3, 0.8)}});
    {
        std::unique_ptr<Scene> s = scene(1);
        // Replaces the classifier's bit with the plate bit, so the classifier is present but not
        // enabled.
        s->rec->h.stCom.enableFlag = 0x800u;
        s->run();
        EXPECT_EQ(s->nmv().enNmvType, 0u);
        EXPECT_EQ(s->o0().ObjType, QV_IPC_OBJ_NONMOTOR);
    }
    {
        // Lives just for this block, so the last part of the test runs outside traditional mode
        // again.
        TraditionalMode trad;
        std::unique_ptr<Scene> s = scene(1);
        s->run();
        EXPECT_EQ(s->nmv().enNmvType, 0u);
    }
    EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 0u);
    {
        std::unique_ptr<Scene> s = scene(1);
        ST_IPC_RESULT_OBJ out = {};
        // A preset value that the model cannot produce here. It shows that the direct call writes
        // the class into the result.
        out.unAttr.stNmv.enNmvType = 9;
        EXPECT_EQ(QV_IPC_NvsAttrProcess(&s->rec->h, QV_IPC_RecFindObj(&s->rec->h, 5, 0), &out), 0u);
        EXPECT_EQ(out.unAttr.stNmv.enNmvType, 3u);
        EXPECT_EQ(PLAT_TEST_ZapuPassCount(key_), 1u);
        s->rec->h.stCom.enableFlag = 0;
        // With the bit cleared the call still returns 0, so a skipped classifier is not an error,
        // and the class 3 from the call before is kept.
        EXPECT_EQ(QV_IPC_NvsAttrProcess(&s->rec->h, QV_IPC_RecFindObj(&s->rec->h, 5, 0), &out), 0u);
        EXPECT_EQ(out.unAttr.stNmv.enNmvType, 3u) << "not run: nothing changed";
        // The direct calls do not give the object back as the full output does, so the test
        // releases it.
        QV_IPC_RecReleaseObj(&s->rec->h, QV_IPC_RecFindObj(&s->rec->h, 5, 0));
    }
}

TEST_F(NmvClass, FailingClassifierLeavesClassZero)
{
    Create({{Score(3, 0.8)}});
    PLAT_TEST_ZapuFailForward(key_, kFailCode);
    std::unique_ptr<Scene> s = scene(1);
    s->run();
    PLAT_TEST_ZapuFailForward(key_, 0);
    ASSERT_EQ(s->out->ObjNum, 1u);
    EXPECT_EQ(s->nmv().enNmvType, 0u);
    // A classifier error costs the class and nothing else: the target is still reported as a
    // non-motor vehicle.
    EXPECT_EQ(s->o0().ObjType, QV_IPC_OBJ_NONMOTOR) << "the output goes on";
    EXPECT_TRUE(LogCapture::has("Ch_Type:0,C:3,F:41,QV_REC_NvsProcess error "));
}

} // namespace
