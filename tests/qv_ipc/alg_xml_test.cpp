/*
 * Checks how qv_iss_xml_read turns a configuration text into an ST_ALG_XML_CFG record, which
 * defaults QV_IPC_SetDefaultAlgCfg sets, and which records qv_check_xml_alg_cfg_param accepts.
 * Helpers assemble the XML from element fragments, the reader tests read it into a garbage-filled
 * record for a 960 x 512 image, and fields, polygons and captured log lines are compared. The
 * complete text doubles as a known good base: the parameterised tests take out one key, or push
 * one float past its bound, and expect a single consequence. The reader writes into the text it is
 * given, so the tests hand it strings of their own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "qv_ipc_alg_xml.h"

namespace {

// Returned by the reader for a null text or a null record. The range check answers a null record
// with kInvalid instead.
constexpr uint32_t kNull = 0x08000011u;
// Returned for a text of length 0, which is thereby told apart from a malformed one.
constexpr uint32_t kRead = 0x08000026u;
// Shared by two failures: a text whose root or comments cannot be parsed, and a record that fails
// the range check.
constexpr uint32_t kInvalid = 0x0800002Cu;

// With this image size, fractions in sixteenths give whole pixels: 0.0625 is 60 across and 32
// down. Most expected points can therefore be written without thinking about rounding.
constexpr int32_t kW = 960;
constexpr int32_t kH = 512;

using Points = std::vector<std::pair<int, int>>;

// A record on its own heap block, filled with garbage, so that a field the
// reader forgets and a write past the record are both caught.
std::unique_ptr<ST_ALG_XML_CFG> fresh_record()
{
    std::unique_ptr<ST_ALG_XML_CFG> p(new ST_ALG_XML_CFG);
    // A forgotten 32-bit integer would read 0x5A5A5A5A, or 1515870810, far from any value expected
    // here.
    memset(p.get(), 0x5A, sizeof *p);
    return p;
}

uint32_t read_text(std::string &text, ST_ALG_XML_CFG *cfg, int32_t w = kW, int32_t h = kH)
{
    // The reader takes height before width, the reverse of this helper and of
    // QV_IPC_SetDefaultAlgCfg. Both are int32_t, so a swapped call would compile and only scale
    // the points wrongly. The pointer has to be writable because the reader blanks comments in
    // place.
    return qv_iss_xml_read(&text[0], cfg, h, w);
}

std::string root(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iss_alg_config>\n" + body + "\n</iss_alg_config>\n";
}

std::string elem(const std::string &name, const std::string &value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string points(const std::vector<std::string> &pts)
{
    std::string s;
    for (const std::string &p : pts)
        s += elem("point", p);
    return s;
}

// An area of a counted list: pointNum, then the points.
std::string counted_area(const std::string &num, const std::vector<std::string> &pts)
{
    // num is independent of the points, so a test can declare 4 and supply 3, or declare 12 where
    // only 10 fit. The id is 0 for each area, which is also what uiAreaId is expected to hold.
    return "<area id=\"0\">" + elem("pointNum", num) + points(pts) + "</area>";
}

void expect_poly(const ST_IVS_POLYGON &poly, const Points &expect, const std::string &what)
{
    // The count is asserted first because the loop indexes astPoint by the expected size. ASSERT
    // leaves only this helper: the calling test goes on with its next check.
    ASSERT_EQ(poly.uiPointNum, expect.size()) << what;
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(poly.astPoint[i].x, expect[i].first) << what << " point " << i;
        EXPECT_EQ(poly.astPoint[i].y, expect[i].second) << what << " point " << i;
    }
}

// The whole image in the reader's corner order.
const Points kWhole = {{0, 0}, {0, kH}, {kW, kH}, {kW, 0}};

// Each value differs from the default of its key, 0.75 against 0.82 for the first one, so a key
// that was not read cannot pass as read. The values also lie inside the limits of the range check.
const std::string kSnapshot = elem("Snapshot", elem("VehicleSnapshotTh", "0.75") + elem("HumanSnapshotTh", "0.45") +
                                                   elem("BikeSnapshotThreshold", "0.55") +
                                                   elem("HumanFalseDetectionSwitch", "2") +
                                                   elem("PedThreshold", "0.6") + elem("TrackListClear", "1") +
                                                   elem("SnapDirection", "2") + elem("SnapType", "3"));
// LocalChar holds a three-byte UTF-8 sequence, so bytes above 0x7F must reach the record
// unchanged.
const std::string kLpr = elem("LPR", elem("DetectTh", "0.3") + elem("LocalCharTh", "0.65") +
                                         elem("LocalChar", "\xE4\xBA\xAC") + elem("ShelterTh", "0.9"));
const std::string kGlobal =
    elem("ITGT_GLOBAL_ALARM", elem("ForegroundDetSensitivity", "2") + elem("BackgroundRefreshRate", "7"));
// Intrusion points are whole pixels and are stored as they stand, while the HS, FACE and HBA
// points below are fractions of the image.
const std::string kIntrusion =
    elem("ITGT_INTRUSION_ALARM", elem("BehRoiAreaNum", "2") + counted_area("3", {"10,20", "300,20", "150,400"}) +
                                     counted_area("4", {"500,10", "900,10", "900,500", "500,500"}));
const std::string kVtr = elem("VTR", elem("ConfThreshold", "0.35") + elem("CLSConfThreshold", "0.45"));
const std::string kBvwd = elem("BVWDMFR", elem("VwdMfrFlag", "1")) + elem("BVWDFACE", elem("VwdFaceFlag", "1"));
const std::string kMfrd = elem("MFRD", elem("VehWinDetectTh", "0.25"));
// No two of these numbers are equal, so two fields exchanged in the reader would show up in the
// comparison.
const std::string kMfr =
    elem("MFR", elem("VehWinWidthCoeff", "0.05") + elem("VehWinHeightCoeff", "0.06") + elem("MainCallThr", "51") +
                    elem("MainBeltThr", "91") + elem("ViceExistThr", "66") + elem("ViceBeltThr", "52") +
                    elem("YearLogThr", "53") + elem("MainSunVisorThr", "54") + elem("ViceSunVisorThr", "55") +
                    elem("NapKinBoxThr", "56") + elem("CarPendantThr", "57") + elem("MainDriverFlag", "1") +
                    elem("BeltThr", "58") + elem("FaceCallThr", "59") + elem("HandPhoneThr", "60") +
                    elem("DriverThr", "61"));
// This area has no pointNum: the points are counted as they are found, unlike those of the
// intrusion and HBA areas.
const std::string kHs =
    elem("HS", elem("bDoMot", "1") + "<area>" + points({"0.125,0.25", "0.875,0.25", "0.5,0.75"}) + "</area>");
// The shield has to follow the region. In the reverse order it would not be found, as
// ShieldIsLookedUpAfterTheRegion shows.
const std::string kFace =
    elem("FACE", elem("FaceDetectMode", "1") + elem("objCreateMode", "1") + elem("iMinFace", "30") +
                     elem("iMaxFace", "300") + elem("fDetFaceThresh", "0.75") + elem("fDetPedThresh", "0.8") +
                     "<area>" + points({"0.0625,0.125", "0.9375,0.125", "0.9375,0.875", "0.0625,0.875"}) +
                     "</area><shield>" + points({"0.25,0.25", "0.5,0.25", "0.5,0.5"}) + "</shield>");
const std::string kMpr = elem("MPR", elem("FuseListTimeOut", "5") + elem("FuseListInputLprTh", "0.6") +
                                         elem("FuseScoreOutputTh", "3.5") + elem("LprOriResultTh", "0.8"));
const std::string kColor = elem("COLORMODE", elem("GrayMode", "1") + elem("IRMode", "1"));
const std::string kIr = elem("IR", elem("VehicleIRThreshold", "0.7") + elem("HumanIRThreshold", "0.35") +
                                       elem("BikeIRThreshold", "0.45"));
const std::string kDet = elem("DET", elem("DetCycle", "3") + elem("DetITSCycle", "4") + elem("DetIsSNGCar", "1") +
                                         elem("DetScnType", "2") + elem("DetMaxObjNum", "20") + elem("DetMoto", "1") +
                                         elem("DetCHNMoto", "1"));
// The four blocks have 2, 1, 0 and 1 areas. The explicit 0 of FALLDOWN lets a test tell a block
// without areas from an absent block, which gets the whole image.
const std::string kHba = elem(
    "HBA",
    elem("FIGHT", elem("Thresh", "0.3") + elem("AreaNum", "2") + counted_area("3", {"0.25,0.5", "0.75,0.5", "0.5,1"}) +
                      counted_area("4", {"0,0", "0.5,0", "0.5,0.5", "0,0.5"})) +
        elem("CLIMB", elem("Thresh", "0.2") + elem("AreaNum", "1") +
                          counted_area("3", {"0.125,0.125", "0.25,0.125", "0.25,0.25"})) +
        elem("FALLDOWN", elem("Thresh", "0.25") + elem("AreaNum", "0")) +
        elem("RUN", elem("Thresh", "0.5") + elem("AreaNum", "1") + counted_area("4", {"0,0", "1,0", "1,1", "0,1"})));

std::string full_text()
{
    // The area element occurs in the intrusion, HS, FACE and HBA sections, so the complete text
    // also shows that an area lookup keeps to its own section.
    return root(kSnapshot + kLpr + kGlobal + kIntrusion + kVtr + kBvwd + kMfrd + kMfr + kHs + kFace + kMpr + kColor +
                kIr + kDet + kHba);
}

TEST(AlgXmlDefaults, CreationDefaults)
{
    auto cfg = fresh_record();
    // These defaults belong to neither of the reader's two sets: iMaxFace is 399 here, 280 when
    // the FACE section is missing, and 426 when only its key is missing.
    QV_IPC_SetDefaultAlgCfg(cfg.get(), kW, kH);

    ST_ALG_XML_CFG expect;
    // memset clears the padding too, which matters because the memcmp below compares whole records
    // byte by byte.
    memset(&expect, 0, sizeof expect);
    expect.iMinFace = 17;
    expect.iMaxFace = 399;
    // Creation goes round the other way than the reader.
    expect.stFaceRoi.uiPointNum = 4;
    // Point 0 stays at the zeroed origin, and the corners then run (960,0), (960,512), (0,512).
    expect.stFaceRoi.astPoint[1].x = kW;
    expect.stFaceRoi.astPoint[2].x = kW;
    expect.stFaceRoi.astPoint[2].y = kH;
    expect.stFaceRoi.astPoint[3].y = kH;
    // A field not named above must be 0. This can hold only if the function clears the whole
    // record over the 0x5A fill, padding included.
    EXPECT_EQ(memcmp(cfg.get(), &expect, sizeof expect), 0);
    expect_poly(cfg->stFaceRoi, {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}}, "face region");
    // Every threshold is 0, so the range check refuses the creation defaults.
    EXPECT_EQ(qv_check_xml_alg_cfg_param(cfg.get()), kInvalid);
}

TEST(AlgXmlRead, FullConfigurationFieldByField)
{
    qvtest::LogCapture log(3);
    std::string text = full_text();
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    const ST_ALG_XML_CFG &c = *cfg;

    EXPECT_FLOAT_EQ(c.VehicleSnapshotTh, 0.75f);
    EXPECT_FLOAT_EQ(c.HumanSnapshotTh, 0.45f);
    EXPECT_FLOAT_EQ(c.BikeSnapshotThreshold, 0.55f);
    EXPECT_EQ(c.HumanFalseDetectionSwitch, 2);
    EXPECT_FLOAT_EQ(c.PedThreshold, 0.6f);
    EXPECT_EQ(c.TrackListClear, 1);
    EXPECT_EQ(c.SnapDirection, 2);
    EXPECT_EQ(c.SnapType, 3);

    EXPECT_FLOAT_EQ(c.DetectTh, 0.3f);
    EXPECT_FLOAT_EQ(c.LocalCharTh, 0.65f);
    EXPECT_STREQ(c.LocalChar, "\xE4\xBA\xAC");
    // The bytes behind the text must be zero as well, so a copy that wrote only the text and its
    // terminator would fail here.
    for (size_t i = strlen(c.LocalChar); i < sizeof c.LocalChar; ++i)
        EXPECT_EQ(c.LocalChar[i], 0) << i;
    // No key of the text feeds the local index table, so the reader must leave it zeroed with a
    // count of 0.
    for (uint8_t b : c.aucLocalIndex)
        EXPECT_EQ(b, 0u);
    EXPECT_EQ(c.iLocalIndexNum, 0);
    EXPECT_FLOAT_EQ(c.ShelterTh, 0.9f);

    EXPECT_EQ(c.ForegroundDetSensitivity, 2u);
    EXPECT_EQ(c.BackgroundRefreshRate, 7u);

    EXPECT_EQ(c.BehRoiAreaNum, 2u);
    expect_poly(c.astBehRoiArea[0].stPolygon, {{10, 20}, {300, 20}, {150, 400}}, "intrusion 0");
    expect_poly(c.astBehRoiArea[1].stPolygon, {{500, 10}, {900, 10}, {900, 500}, {500, 500}}, "intrusion 1");
    // Runs over every slot of the list, used or not.
    for (const ST_ALG_XML_AREA &a : c.astBehRoiArea)
        EXPECT_EQ(a.uiAreaId, 0u);
    EXPECT_EQ(c.astBehRoiArea[2].stPolygon.uiPointNum, 0u);

    EXPECT_FLOAT_EQ(c.ConfThreshold, 0.35f);
    EXPECT_FLOAT_EQ(c.CLSConfThreshold, 0.45f);
    EXPECT_EQ(c.VwdMfrFlag, 1u);
    EXPECT_EQ(c.VwdFaceFlag, 1u);
    EXPECT_FLOAT_EQ(c.VehWinDetectTh, 0.25f);

    // The order has to match mfrExpect element by element. MainDriverFlag is an integer and is
    // compared separately below.
    const float mfr[] = {c.VehWinWidthCoeff, c.VehWinHeightCoeff, c.MainCallThr,     c.MainBeltThr,
                         c.ViceExistThr,     c.ViceBeltThr,       c.YearLogThr,      c.MainSunVisorThr,
                         c.ViceSunVisorThr,  c.NapKinBoxThr,      c.CarPendantThr,   c.BeltThr,
                         c.FaceCallThr,      c.HandPhoneThr,      c.DriverThr};
    const float mfrExpect[] = {0.05f, 0.06f, 51, 91, 66, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61};
    for (size_t i = 0; i < sizeof mfr / sizeof mfr[0]; ++i)
        EXPECT_FLOAT_EQ(mfr[i], mfrExpect[i]) << i;
    EXPECT_EQ(c.MainDriverFlag, 1);

    EXPECT_EQ(c.bDoMot, 1);
    // x is scaled by 960 and y by 512: 0.125,0.25 becomes 120,128 and 0.5,0.75 becomes 480,384.
    expect_poly(c.stHsArea, {{120, 128}, {840, 128}, {480, 384}}, "HS area");

    EXPECT_EQ(c.FaceDetectMode, 1);
    EXPECT_EQ(c.objCreateMode, 1);
    EXPECT_EQ(c.iMinFace, 30);
    EXPECT_EQ(c.iMaxFace, 300);
    EXPECT_FLOAT_EQ(c.fDetFaceThresh, 0.75f);
    EXPECT_FLOAT_EQ(c.fDetPedThresh, 0.8f);
    expect_poly(c.stFaceRoi, {{60, 64}, {900, 64}, {900, 448}, {60, 448}}, "face region");
    expect_poly(c.stFaceShield, {{240, 128}, {480, 128}, {480, 256}}, "face shield");
    // Derived fields are left to the control check and the control itself.
    EXPECT_EQ(c.iMinFaceUpper | c.iMinFaceLower | c.iMaxFaceUpper | c.iMaxFaceLower, 0);
    EXPECT_EQ(c.fHaveFace, 0.0f);
    EXPECT_EQ(c.afEndFilter[0] + c.afEndFilter[1] + c.fIsPed + c.fScaleFilter, 0.0f);
    EXPECT_EQ(c.abEnableAnti[0] | c.abEnableAnti[1] | c.iFaceFilterLevel, 0);

    EXPECT_FLOAT_EQ(c.FuseListTimeOut, 5.0f);
    EXPECT_FLOAT_EQ(c.FuseListInputLprTh, 0.6f);
    EXPECT_FLOAT_EQ(c.FuseScoreOutputTh, 3.5f);
    EXPECT_FLOAT_EQ(c.LprOriResultTh, 0.8f);
    EXPECT_EQ(c.GrayMode, 1u);
    EXPECT_EQ(c.IRMode, 1u);
    EXPECT_FLOAT_EQ(c.VehicleIRThreshold, 0.7f);
    EXPECT_FLOAT_EQ(c.HumanIRThreshold, 0.35f);
    EXPECT_FLOAT_EQ(c.BikeIRThreshold, 0.45f);

    EXPECT_EQ(c.DetCycle, 3u);
    EXPECT_EQ(c.DetITSCycle, 4u);
    EXPECT_EQ(c.DetIsSNGCar, 1u);
    EXPECT_EQ(c.DetScnType, 2u);
    EXPECT_EQ(c.DetMaxObjNum, 20u);
    EXPECT_EQ(c.DetMoto, 1u);
    EXPECT_EQ(c.DetCHNMoto, 1u);

    const ST_ALG_XML_HBA &fight = c.astHba[QV_HBA_FIGHT];
    EXPECT_FLOAT_EQ(fight.Thresh, 0.3f);
    ASSERT_EQ(fight.AreaNum, 2u);
    // Same scaling as for HS and FACE: 0.25,0.5 becomes 240,256, and a fraction of 1 lands on 512,
    // the image edge itself, not on 511.
    expect_poly(fight.astArea[0].stPolygon, {{240, 256}, {720, 256}, {480, 512}}, "fight 0");
    expect_poly(fight.astArea[1].stPolygon, {{0, 0}, {480, 0}, {480, 256}, {0, 256}}, "fight 1");
    EXPECT_FLOAT_EQ(c.astHba[QV_HBA_CLIMB].Thresh, 0.2f);
    ASSERT_EQ(c.astHba[QV_HBA_CLIMB].AreaNum, 1u);
    expect_poly(c.astHba[QV_HBA_CLIMB].astArea[0].stPolygon, {{120, 64}, {240, 64}, {240, 128}}, "climb 0");
    EXPECT_FLOAT_EQ(c.astHba[QV_HBA_FALLDOWN].Thresh, 0.25f);
    // A count of 0 written in the text is kept and not replaced by the default area.
    EXPECT_EQ(c.astHba[QV_HBA_FALLDOWN].AreaNum, 0u);
    EXPECT_EQ(c.astHba[QV_HBA_FALLDOWN].astArea[0].stPolygon.uiPointNum, 0u);
    EXPECT_FLOAT_EQ(c.astHba[QV_HBA_RUN].Thresh, 0.5f);
    ASSERT_EQ(c.astHba[QV_HBA_RUN].AreaNum, 1u);
    expect_poly(c.astHba[QV_HBA_RUN].astArea[0].stPolygon, {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}}, "run 0");

    // AlgXmlRange builds on this same text, so each checked field must already lie inside its
    // range.
    EXPECT_EQ(qv_check_xml_alg_cfg_param(cfg.get()), 0u);

    // With a complete text no default may be reported at all.
    EXPECT_EQ(log.count("Element Fail"), 0u);
    // Indices in the log count from 0, so the last point of a four-point area is pointIndex=3.
    // Fractions are logged as the pixels they became, and thresholds with six decimals.
    for (const char *line :
         {"ITGT_INTRUSION_ALARM set BehRoiAreaNum=2", "ITGT_INTRUSION_ALARM set uiRoiIndex=1 pointNum=4",
          "ITGT_INTRUSION_ALARM set uiRoiIndex=1 pointIndex=3 x=500 y=500", "FIGHT Thresh 0.300000",
          "FIGHT uiAreaNum 2", "FIGHT set uiRoiIndex=1 pointIndex=2 x=480 y=256", "CLIMB Thresh 0.200000",
          "FALLDOWN uiAreaNum 0", "RUN set uiRoiIndex=0 pointIndex=2 x=960 y=512"})
        EXPECT_TRUE(log.has(line)) << line;
}

// Each section falls back as a whole here. Sections that exist but lack their keys are the subject
// of EmptySectionsGiveKeyDefaults, and several values differ between the two.
TEST(AlgXmlRead, RootWithoutSectionsGivesSectionDefaults)
{
    qvtest::LogCapture log;
    std::string text = root("");
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    const ST_ALG_XML_CFG &c = *cfg;
    EXPECT_FLOAT_EQ(c.VehicleSnapshotTh, 0.82f);
    EXPECT_FLOAT_EQ(c.HumanSnapshotTh, 0.4f);
    EXPECT_EQ(c.SnapDirection, 1);
    EXPECT_FLOAT_EQ(c.ShelterTh, 0.99f);
    EXPECT_EQ(c.LocalChar[0], 0);
    // A missing intrusion section leaves no area, whereas missing HS, FACE and HBA sections give
    // one region covering the whole image.
    EXPECT_EQ(c.BehRoiAreaNum, 0u);
    EXPECT_FLOAT_EQ(c.VehWinDetectTh, 0.1f);
    EXPECT_FLOAT_EQ(c.MainBeltThr, 90.0f);
    EXPECT_EQ(c.MainDriverFlag, 0);
    EXPECT_EQ(c.bDoMot, 0);
    expect_poly(c.stHsArea, kWhole, "HS area");
    EXPECT_EQ(c.iMinFace, 17);
    EXPECT_EQ(c.iMaxFace, 280);
    EXPECT_FLOAT_EQ(c.fDetFaceThresh, 0.7f);
    expect_poly(c.stFaceRoi, kWhole, "face region");
    EXPECT_EQ(c.stFaceShield.uiPointNum, 0u);
    EXPECT_FLOAT_EQ(c.FuseListTimeOut, 3.0f);
    EXPECT_FLOAT_EQ(c.FuseScoreOutputTh, 2.4f);
    EXPECT_EQ(c.GrayMode | c.IRMode, 0u);
    EXPECT_FLOAT_EQ(c.BikeIRThreshold, 0.5f);
    EXPECT_EQ(c.DetScnType, 1u);
    EXPECT_EQ(c.DetCycle, 0u);
    // Indexed by behaviour. These values apply only when the HBA section itself is missing; a
    // block missing from an existing section gets 0.16 whatever the behaviour.
    const float hba[QV_ALG_XML_HBA_NUM] = {0.16f, 0.01f, 0.01f, 0.16f};
    for (int b = 0; b < QV_ALG_XML_HBA_NUM; ++b) {
        EXPECT_FLOAT_EQ(c.astHba[b].Thresh, hba[b]) << b;
        ASSERT_EQ(c.astHba[b].AreaNum, 1u) << b;
        expect_poly(c.astHba[b].astArea[0].stPolygon, kWhole, "behaviour " + std::to_string(b));
        EXPECT_EQ(c.astHba[b].astArea[1].stPolygon.uiPointNum, 0u);
    }
    // Unlike the creation defaults, the section defaults must pass the check, so a text with
    // nothing but its root still gives an acceptable record.
    EXPECT_EQ(qv_check_xml_alg_cfg_param(cfg.get()), 0u);

    // The missing ITGT_GLOBAL_ALARM section is reported under the name stVaRule, so searching the
    // log for the element name would find nothing.
    for (const char *line :
         {"Get <Snapshot> Element Fail!", "Get <LPR> Element Fail!", "Get <stVaRule> Element Fail!",
          "Get <ITGT_INTRUSION_ALARM> Element Fail!", "Get <VTR> Element Fail!", "Get <BVWDMFR> Element Fail!",
          "Get <BVWDFACE> Element Fail!", "Get <MFRD> Element Fail!", "Get <MFR> Element Fail!",
          "Get <FACE> Element Fail!", "Get <MPR> Element Fail, set default para!", "Get <COLORMODE> Element Fail!",
          "Get <IR> Element Fail!", "Get <DET> Element Fail!", "Get <HBA> Element Fail!"})
        EXPECT_EQ(log.count(line), 1u) << line;
    // One line per missing section and none per key; a missing HS says nothing.
    EXPECT_EQ(log.count("Element Fail"), 15u);
    EXPECT_FALSE(log.has("Get <Hs area>"));
    EXPECT_FALSE(log.has("Get <HS bDoMot>"));
}

// One key, the log line its absence causes and the default it then takes.
struct KeyCase {
    const char *key;
    // Written out in full because it cannot be built from the key. Some lines put the section in
    // front, as in VTR ConfThreshold, and some change the first letter, as in MPR fuseListTimeOut.
    const char *line;
    // double holds the float, 32-bit integer and byte fields without loss, so a single table
    // serves all of them.
    double (*get)(const ST_ALG_XML_CFG &);
    // Kept as float on purpose: 0.82f widened to double equals a stored 0.82f widened the same
    // way, while the double constant 0.82 would not.
    float def;
};

// gtest finds this function through the argument's namespace and prints the key in a failure,
// where it would otherwise dump the bytes of the struct. The PrintTo functions further down serve
// the same end.
void PrintTo(const KeyCase &k, std::ostream *os)
{
    *os << k.key;
}

// The lambda captures nothing, so it converts to the plain function pointer that KeyCase::get
// holds.
#define FIELD(f) [](const ST_ALG_XML_CFG &c) { return static_cast<double>(c.f); }

class AlgXmlMissingKey : public ::testing::TestWithParam<KeyCase> {};

// Each key taken out of the full configuration alone: its default, its line,
// and every other key still read.
TEST_P(AlgXmlMissingKey, TakesItsDefault)
{
    const KeyCase &k = GetParam();
    std::string text = full_text();
    // The leading bracket keeps ConfThreshold from matching inside CLSConfThreshold, and DetectTh
    // from matching inside VehWinDetectTh.
    const std::string open = std::string("<") + k.key + ">";
    size_t at = text.find(open);
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find(std::string("</") + k.key + ">", at);
    // The closing tag is one character longer than the opening one because of its slash, hence the
    // + 1. For SnapType the tags have 10 and 11 characters, so the erased span ends 11 characters
    // after end.
    text.erase(at, end + open.size() + 1 - at);
    // The key may occur only once in the text, or the copy left behind would supply a value and
    // hide the default.
    ASSERT_EQ(text.find(open), std::string::npos);

    qvtest::LogCapture log;
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    EXPECT_EQ(k.get(*cfg), static_cast<double>(k.def)) << k.key;
    EXPECT_EQ(log.count(k.line), 1u) << k.key;
    // A total of one line shows that the other keys were found, since a missing one would have
    // added a line of its own.
    EXPECT_EQ(log.count("Element Fail"), 1u) << k.key;
}

// The keys double as test names, so they must be unique and free of spaces. LocalChar has no row
// because its absence logs nothing and its field is text. The HBA keys Thresh and AreaNum have
// none either: they occur once in each of four blocks, so taking out the first would leave three.
// Both cases have tests of their own below.
INSTANTIATE_TEST_SUITE_P(
    Keys, AlgXmlMissingKey,
    ::testing::Values(
        KeyCase{"VehicleSnapshotTh", "Get <VehicleSnapshotTh> Element Fail!", FIELD(VehicleSnapshotTh), 0.82f},
        KeyCase{"HumanSnapshotTh", "Get <HumanSnapshotTh> Element Fail!", FIELD(HumanSnapshotTh), 0.4f},
        KeyCase{"BikeSnapshotThreshold", "Get <BikeSnapshotThreshold> Element Fail!", FIELD(BikeSnapshotThreshold),
                0.5f},
        KeyCase{"HumanFalseDetectionSwitch", "Get <HumanFalseDetectionSwitch> Element Fail!",
                FIELD(HumanFalseDetectionSwitch), 0},
        KeyCase{"PedThreshold", "Get <PedThreshold> Element Fail!", FIELD(PedThreshold), 0.5f},
        KeyCase{"TrackListClear", "Get <TrackListClear> Element Fail!", FIELD(TrackListClear), 0},
        KeyCase{"SnapDirection", "Get <SnapDirection> Element Fail!", FIELD(SnapDirection), 1},
        KeyCase{"SnapType", "Get <SnapType> Element Fail!", FIELD(SnapType), 0},
        KeyCase{"DetectTh", "Get <DetectTh> Element Fail!", FIELD(DetectTh), 0.2f},
        KeyCase{"LocalCharTh", "Get <LocalCharTh> Element Fail!", FIELD(LocalCharTh), 0.5f},
        KeyCase{"ShelterTh", "Get <ShelterTh> Element Fail!", FIELD(ShelterTh), 0.99f},
        KeyCase{"ForegroundDetSensitivity", "Get <ForegroundDetSensitivity> Element Fail!",
                FIELD(ForegroundDetSensitivity), 0},
        KeyCase{"BackgroundRefreshRate", "Get <BackgroundRefreshRate> Element Fail!", FIELD(BackgroundRefreshRate),
                0},
        KeyCase{"ConfThreshold", "Get <VTR ConfThreshold> Element Fail!", FIELD(ConfThreshold), 0.4f},
        KeyCase{"CLSConfThreshold", "Get <CLS ConfThreshold> Element Fail!", FIELD(CLSConfThreshold), 0.4f},
        KeyCase{"VwdMfrFlag", "Get <BVWDMFR VwdMfrFlag> Element Fail!", FIELD(VwdMfrFlag), 0},
        KeyCase{"VwdFaceFlag", "Get <BVWDFACE VwdFaceFlag> Element Fail!", FIELD(VwdFaceFlag), 0},
        KeyCase{"VehWinDetectTh", "Get <MFRD VehWinDetectTh> Element Fail!", FIELD(VehWinDetectTh), 0.1f},
        KeyCase{"VehWinWidthCoeff", "Get <MFR VehWinWidthCoeff> Element Fail!", FIELD(VehWinWidthCoeff), 0.07f},
        KeyCase{"VehWinHeightCoeff", "Get <MFR VehWinHeightCoeff> Element Fail!", FIELD(VehWinHeightCoeff), 0.07f},
        KeyCase{"MainCallThr", "Get <MFR MainCallThr> Element Fail!", FIELD(MainCallThr), 50},
        KeyCase{"MainBeltThr", "Get <MFR MainBeltThr> Element Fail!", FIELD(MainBeltThr), 90},
        KeyCase{"ViceExistThr", "Get <MFR ViceExistThr> Element Fail!", FIELD(ViceExistThr), 65},
        KeyCase{"ViceBeltThr", "Get <MFR ViceBeltThr> Element Fail!", FIELD(ViceBeltThr), 50},
        KeyCase{"YearLogThr", "Get <MFR YearLogThr> Element Fail!", FIELD(YearLogThr), 50},
        KeyCase{"MainSunVisorThr", "Get <MFR MainSunVisorThr> Element Fail!", FIELD(MainSunVisorThr), 50},
        KeyCase{"ViceSunVisorThr", "Get <MFR ViceSunVisorThr> Element Fail!", FIELD(ViceSunVisorThr), 50},
        KeyCase{"NapKinBoxThr", "Get <MFR NapKinBoxThr> Element Fail!", FIELD(NapKinBoxThr), 50},
        KeyCase{"CarPendantThr", "Get <MFR CarPendantThr> Element Fail!", FIELD(CarPendantThr), 50},
        KeyCase{"MainDriverFlag", "Get <MFR MainDriverFlag> Element Fail!", FIELD(MainDriverFlag), 0},
        KeyCase{"BeltThr", "Get <MFR BeltThr> Element Fail!", FIELD(BeltThr), 50},
        KeyCase{"FaceCallThr", "Get <MFR FaceCallThr> Element Fail!", FIELD(FaceCallThr), 50},
        KeyCase{"HandPhoneThr", "Get <MFR HandPhoneThr> Element Fail!", FIELD(HandPhoneThr), 50},
        KeyCase{"DriverThr", "Get <MFR driverThr> Element Fail!", FIELD(DriverThr), 50},
        KeyCase{"bDoMot", "Get <HS bDoMot> Element Fail!", FIELD(bDoMot), 0},
        KeyCase{"FaceDetectMode", "Get <FACE FaceDetectMode> Element Fail!", FIELD(FaceDetectMode), 0},
        KeyCase{"objCreateMode", "Get <FACE objCreateMode> Element Fail!", FIELD(objCreateMode), 0},
        KeyCase{"iMinFace", "Get <FACE iMinFace> Element Fail!", FIELD(iMinFace), 17},
        KeyCase{"iMaxFace", "Get <FACE iMaxFace> Element Fail!", FIELD(iMaxFace), 426},
        KeyCase{"fDetFaceThresh", "Get <FACE fDetFaceThresh> Element Fail!", FIELD(fDetFaceThresh), 0.7f},
        KeyCase{"fDetPedThresh", "Get <FACE fDetPedThresh> Element Fail!", FIELD(fDetPedThresh), 0.88f},
        KeyCase{"FuseListTimeOut", "Get <MPR fuseListTimeOut> Element Fail!", FIELD(FuseListTimeOut), 3},
        KeyCase{"FuseListInputLprTh", "Get <MPR fuseListInputLprTh> Element Fail!", FIELD(FuseListInputLprTh),
                0.7f},
        KeyCase{"FuseScoreOutputTh", "Get <MPR fuseScoreOutputTh> Element Fail!", FIELD(FuseScoreOutputTh), 2.4f},
        KeyCase{"LprOriResultTh", "Get <MPR lprOriResultTh> Element Fail!", FIELD(LprOriResultTh), 0.7f},
        KeyCase{"GrayMode", "Get <COLORMODE GrayMode> Element Fail!", FIELD(GrayMode), 0},
        KeyCase{"IRMode", "Get <COLORMODE IRMode> Element Fail!", FIELD(IRMode), 0},
        KeyCase{"VehicleIRThreshold", "Get <IR VehicleIRThreshold> Element Fail!", FIELD(VehicleIRThreshold),
                0.82f},
        KeyCase{"HumanIRThreshold", "Get <IR HumanIRThreshold> Element Fail!", FIELD(HumanIRThreshold), 0.4f},
        KeyCase{"BikeIRThreshold", "Get <IR BikeIRThreshold> Element Fail!", FIELD(BikeIRThreshold), 0.5f},
        KeyCase{"DetCycle", "Get <DET DetCycle> Element Fail!", FIELD(DetCycle), 0},
        KeyCase{"DetITSCycle", "Get <DET DetITSCycle> Element Fail!", FIELD(DetITSCycle), 0},
        KeyCase{"DetIsSNGCar", "Get <DET DetIsSNGCar> Element Fail!", FIELD(DetIsSNGCar), 0},
        KeyCase{"DetScnType", "Get <DET DetScnType> Element Fail!", FIELD(DetScnType), 1},
        KeyCase{"DetMaxObjNum", "Get <DET DetMaxObjNum> Element Fail!", FIELD(DetMaxObjNum), 0},
        KeyCase{"DetMoto", "Get <DET DetMoto> Element Fail!", FIELD(DetMoto), 0},
        KeyCase{"DetCHNMoto", "Get <DET DetCHNMoto> Element Fail!", FIELD(DetCHNMoto), 0},
        KeyCase{"BehRoiAreaNum", "Get <BehRoiAreaNum> Element Fail!", FIELD(BehRoiAreaNum), 0}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.key); });

TEST(AlgXmlRead, LocalCharMissingStaysEmptyWithoutALine)
{
    std::string text = full_text();
    size_t at = text.find("<LocalChar>");
    // Erases from the opening tag to the end of the closing tag, which leaves the other LPR keys
    // in place.
    text.erase(at, text.find("</LocalChar>") + strlen("</LocalChar>") - at);
    qvtest::LogCapture log;
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    // Checks each byte and not just the first, because the record was full of garbage before the
    // read.
    for (char ch : cfg->LocalChar)
        EXPECT_EQ(ch, 0);
    EXPECT_EQ(log.count("Element Fail"), 0u);

    // The longest text that the field holds with its zero; a longer one is not found.
    std::string longest(127, 'a');
    text = root(elem("LPR", elem("LocalChar", longest)));
    // The same record can be used again without a refill, because each read clears it before it
    // looks at the text.
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    EXPECT_EQ(std::string(cfg->LocalChar), longest);
    EXPECT_EQ(cfg->LocalChar[127], 0);
    // 128 characters leave no room for the terminating zero. Such a text is dropped as a whole and
    // not cut to 127.
    text = root(elem("LPR", elem("LocalChar", longest + "b")));
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    EXPECT_EQ(cfg->LocalChar[0], 0);
}

TEST(AlgXmlRead, EmptySectionsGiveKeyDefaults)
{
    qvtest::LogCapture log;
    // DET holds one of its seven keys and HBA none of its four blocks, so partly filled and quite
    // empty sections are both covered.
    std::string text = root("<Snapshot></Snapshot><FACE></FACE><HS></HS><HBA></HBA><DET>" + elem("DetCycle", "5") +
                            "</DET><ITGT_INTRUSION_ALARM></ITGT_INTRUSION_ALARM>");
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    // The section itself was found, so the key default 426 applies and not the 280 of a missing
    // section.
    EXPECT_EQ(cfg->iMaxFace, 426);
    expect_poly(cfg->stFaceRoi, kWhole, "face region");
    EXPECT_EQ(cfg->stFaceShield.uiPointNum, 0u);
    expect_poly(cfg->stHsArea, kWhole, "HS area");
    EXPECT_EQ(cfg->DetCycle, 5u);
    EXPECT_EQ(cfg->DetScnType, 1u);
    EXPECT_EQ(cfg->DetITSCycle | cfg->DetIsSNGCar | cfg->DetMaxObjNum | cfg->DetMoto | cfg->DetCHNMoto, 0u);
    // The space after DET limits the match to key lines, which name section and key. Of the seven
    // DET keys only DetCycle is present, which leaves six lines.
    EXPECT_EQ(log.count("Get <DET "), 6u);
    EXPECT_EQ(cfg->BehRoiAreaNum, 0u);
    for (int b = 0; b < QV_ALG_XML_HBA_NUM; ++b) {
        // Each absent block takes the same 0.16, not the mix of 0.16 and 0.01 used when the HBA
        // section is missing.
        EXPECT_FLOAT_EQ(cfg->astHba[b].Thresh, 0.16f) << b;
        ASSERT_EQ(cfg->astHba[b].AreaNum, 1u);
        expect_poly(cfg->astHba[b].astArea[0].stPolygon, kWhole, "behaviour");
    }
    for (const char *line : {"Get <FACE area> Element Fail!", "Get <FACE shield> Element Fail!",
                             "Get <Hs area> Element Fail!", "Get <HS bDoMot> Element Fail!",
                             "Get <FIGHT> Element Fail!", "Get <CLIMB> Element Fail!", "Get <FALLDOWN> Element Fail!",
                             "Get <RUN> Element Fail!", "Get <BehRoiAreaNum> Element Fail!",
                             "Get <HumanSnapshotTh> Element Fail!"})
        EXPECT_EQ(log.count(line), 1u) << line;
    // An empty section counts as present, so only its keys are reported.
    EXPECT_FALSE(log.has("Get <Snapshot> Element Fail!"));
}

TEST(AlgXmlRead, MprKeysStandAnywhereOnceTheSectionExists)
{
    // Two MPR keys placed inside DET, where they would not be looked for if lookups kept to their
    // section.
    std::string stray = elem("FuseListTimeOut", "7") + elem("LprOriResultTh", "0.9");
    std::string text = root(elem("DET", stray) + "<MPR></MPR>");
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    // Both values are found although the empty MPR section comes after them, so this lookup does
    // not start at the section. MPR differs here from the area lookups.
    EXPECT_FLOAT_EQ(cfg->FuseListTimeOut, 7.0f);
    EXPECT_FLOAT_EQ(cfg->LprOriResultTh, 0.9f);
    // This key stands nowhere in the text, so it takes its default.
    EXPECT_FLOAT_EQ(cfg->FuseListInputLprTh, 0.7f);

    // Created after the first read, so it holds only the lines of the second one.
    qvtest::LogCapture log;
    text = root(elem("DET", stray));
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    // Without an MPR section the same two keys are ignored, and a single section line takes the
    // place of the four key lines.
    EXPECT_FLOAT_EQ(cfg->FuseListTimeOut, 3.0f);
    EXPECT_FLOAT_EQ(cfg->LprOriResultTh, 0.7f);
    EXPECT_TRUE(log.has("Get <MPR> Element Fail, set default para!"));
    EXPECT_FALSE(log.has("fuseListTimeOut"));
}

TEST(AlgXmlRead, ValuesRepeatsAndComments)
{
    // The first of a repeated key wins; bytes keep their low 8 bits; values
    // that are not numbers read as 0; a negative count is a large unsigned one.
    std::string text = root(elem("Snapshot", elem("HumanSnapshotTh", "0.3") + elem("HumanSnapshotTh", "0.9") +
                                                 elem("SnapType", "12abc") + elem("SnapDirection", "x")) +
                            elem("COLORMODE", elem("GrayMode", "257") + elem("IRMode", "-1")) +
                            elem("DET", elem("DetCycle", "-1")) +
                            "<!--" + kFace + "-->" + elem("IR", elem("HumanIRThreshold", "0")));
    // The copy is made before the read because the reader changes the text in place.
    std::string blanked = text;
    size_t c = blanked.find("<!--") + 4;
    // The comment's contents become spaces one for one while both of its marks stay. The length is
    // unchanged, so offsets into the text remain good.
    blanked.replace(c, kFace.size(), std::string(kFace.size(), ' '));
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    EXPECT_FLOAT_EQ(cfg->HumanSnapshotTh, 0.3f);
    // Leading digits count, so 12abc reads as 12. SnapDirection holds a letter and becomes 0, not
    // its default 1, because a default applies only when the key is missing.
    EXPECT_EQ(cfg->SnapType, 12);
    EXPECT_EQ(cfg->SnapDirection, 0);
    // 257 is 0x101, whose low byte is 1. -1 becomes 255 in a byte and 4294967295 in the 32-bit
    // DetCycle.
    EXPECT_EQ(cfg->GrayMode, 1u);
    EXPECT_EQ(cfg->IRMode, 255u);
    EXPECT_EQ(cfg->DetCycle, 0xFFFFFFFFu);
    // The commented-out section takes its section defaults.
    EXPECT_EQ(cfg->iMaxFace, 280);
    expect_poly(cfg->stFaceRoi, kWhole, "face region");
    EXPECT_EQ(text, blanked);
    // Read, but refused by the range check.
    EXPECT_EQ(cfg->HumanIRThreshold, 0.0f);
    // The lower bound of this threshold is 0 and is itself excluded.
    EXPECT_EQ(qv_check_xml_alg_cfg_param(cfg.get()), kInvalid);
}

TEST(AlgXmlRead, Failures)
{
    qvtest::LogCapture log;
    auto cfg = fresh_record();
    std::string text = root("");
    EXPECT_EQ(qv_iss_xml_read(nullptr, cfg.get(), kH, kW), kNull);
    EXPECT_EQ(qv_iss_xml_read(&text[0], nullptr, kH, kW), kNull);
    // One line for each of the two calls with a null argument.
    EXPECT_EQ(log.count("read xml error stream "), 2u);

    char empty[1] = {0};
    // The text is a valid pointer to a lone terminator, so this is not the null case and has its
    // own code and its own line.
    EXPECT_EQ(qv_iss_xml_read(empty, cfg.get(), kH, kW), kRead);
    EXPECT_TRUE(log.has("xml stream size[0] error"));
    // The record is cleared before the text is looked at.
    for (size_t i = 0; i < sizeof *cfg; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t *>(cfg.get())[i], 0u) << i;

    // The first root merely begins with the right name, which must not be enough, and the second
    // is never closed. The open comment gives the same code as the others but its own line, so
    // only the log tells them apart.
    struct {
        const char *what;
        std::string text;
        const char *line;
    } cases[] = {
        {"other root", "<iss_alg_configs>" + kSnapshot + "</iss_alg_configs>", "parser iss_alg_config error"},
        {"unclosed root", "<iss_alg_config>" + kSnapshot, "parser iss_alg_config error"},
        {"garbage", "\x01\xff<<>>/<iss_alg_config", "parser iss_alg_config error"},
        {"root in an open comment", "<!-- " + root(kSnapshot), "parser clearcomment error"},
    };
    for (auto &c : cases) {
        // Three of the cases expect the same line. Without clearing, the line of an earlier case
        // would hide its absence in a later one.
        log.clear();
        EXPECT_EQ(read_text(c.text, cfg.get()), kInvalid) << c.what;
        EXPECT_TRUE(log.has(c.line)) << c.what;
    }
}

TEST(AlgXmlRead, HugeText)
{
    // 262144 characters, used three times: before the first section, inside a comment and after
    // the last section. Neither the lookups nor the comment clearing may depend on the text being
    // small.
    std::string pad(1 << 18, 'x');
    std::string text = root(pad + kSnapshot + "<!--" + pad + "-->" + kHba + pad);
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    EXPECT_FLOAT_EQ(cfg->VehicleSnapshotTh, 0.75f);
    // The HBA section stands behind the large comment, so it is found only if the search gets past
    // it.
    EXPECT_EQ(cfg->astHba[QV_HBA_FIGHT].AreaNum, 2u);
}

// Face region, shield and HS area: fractional points, at most 9 kept.
struct RegionCase {
    const char *what;
    std::vector<std::string> pts;
    // Expected pixels after scaling. The test applies the same list to the face region, the shield
    // and the HS area.
    Points expect;
    bool outOfRange;   // "point num out of arrange"
    // Counted per area. The test multiplies it by 3, so the malformed case expects 3 * 4 = 12
    // lines.
    size_t formatErrors;
};

std::vector<std::string> frac_points(int n)
{
    // The index is put between "0." and "625": 0 gives 0.0625 and 9 gives 0.9625. An index of 10
    // still gives a valid number, 0.10625, so the twelve-point case needs no special treatment.
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back("0." + std::to_string(i) + "625,0.5");
    return v;
}

Points frac_expect(int n)
{
    Points p;
    // Multiplies in float and cuts off the fraction, so the reader must round in the same way. The
    // first point is 60,256, and y is half of 512 throughout.
    for (int i = 0; i < n; ++i)
        p.emplace_back(static_cast<int>(kW * std::stof("0." + std::to_string(i) + "625")), kH / 2);
    return p;
}

void PrintTo(const RegionCase &c, std::ostream *os)
{
    *os << c.what;
}

class AlgXmlRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(AlgXmlRegion, FaceRegionShieldAndHsArea)
{
    const RegionCase &c = GetParam();
    std::string area = points(c.pts);
    // Only the HS area carries an attribute, so the test also shows that the tag is found with and
    // without one.
    std::string text = root(elem("FACE", "<area>" + area + "</area><shield>" + area + "</shield>") +
                            elem("HS", "<area id=\"1\">" + area + "</area>"));
    qvtest::LogCapture log;
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    expect_poly(cfg->stFaceRoi, c.expect, std::string(c.what) + " face region");
    expect_poly(cfg->stFaceShield, c.expect, std::string(c.what) + " shield");
    expect_poly(cfg->stHsArea, c.expect, std::string(c.what) + " HS area");
    // One line per area, however many points are too many: ten and twelve points both expect three
    // lines.
    EXPECT_EQ(log.count("point num out of arrange"), c.outOfRange ? 3u : 0u) << c.what;
    EXPECT_EQ(log.count("point format error, should be x,y"), 3 * c.formatErrors) << c.what;
}

// Fractions of a pixel are cut, not rounded: 0.999 of 512 is 511.488 and gives 511. An area
// without points stays empty, unlike a missing region, which becomes the whole image. A malformed
// point is kept with what could be read: a semicolon, or a blank before the comma, leaves y at 0,
// and a third number is ignored without an error. Results keep their low 16 bits, so 100 across is
// 96000 and is stored as 30464.
INSTANTIATE_TEST_SUITE_P(
    Points, AlgXmlRegion,
    ::testing::Values(
        RegionCase{"three", {"0.5,0.25", "0.3,0.999", "1,1"}, {{480, 128}, {288, 511}, {kW, kH}}, false, 0},
        RegionCase{"nine", frac_points(9), frac_expect(9), false, 0},
        RegionCase{"ten", frac_points(10), frac_expect(9), true, 0},
        RegionCase{"twelve", frac_points(12), frac_expect(9), true, 0},
        RegionCase{"none", {}, {}, false, 0},
        RegionCase{"malformed",
                   {"0.5;0.25", "abc", "0.25", " 0.5 , 0.5", "0.25,0.5,0.75"},
                   {{480, 0}, {0, 0}, {240, 0}, {480, 0}, {240, 256}},
                   false,
                   4},
        // Beyond the 16-bit range, NaN and infinities convert without overflow.
        RegionCase{"huge",
                   {"100,-100", "1e30,-1e30", "nan,inf", "-0.5,2"},
                   {{static_cast<int16_t>(96000), static_cast<int16_t>(-51200)}, {-1, 0}, {0, -1}, {-480, 1024}},
                   false,
                   0}),
    [](const ::testing::TestParamInfo<RegionCase> &info) { return std::string(info.param.what); });

TEST(AlgXmlAreas, ShieldIsLookedUpAfterTheRegion)
{
    std::string shield = "<shield>" + points({"0.5,0.5", "1,0.5", "1,1"}) + "</shield>";
    // The shield stands before the region here. Its search goes on from where the region was
    // found, so the shield is missed.
    std::string text = root(elem("FACE", shield + "<area>" + points({"0,0", "1,0", "1,1"}) + "</area>"));
    qvtest::LogCapture log;
    auto cfg = fresh_record();
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    expect_poly(cfg->stFaceRoi, {{0, 0}, {kW, 0}, {kW, kH}}, "face region");
    EXPECT_EQ(cfg->stFaceShield.uiPointNum, 0u);
    EXPECT_TRUE(log.has("Get <FACE shield> Element Fail!"));

    // Without a region the shield is found from the start of the section.
    text = root(elem("FACE", shield));
    ASSERT_EQ(read_text(text, cfg.get()), 0u);
    expect_poly(cfg->stFaceRoi, kWhole, "face region");
    expect_poly(cfg->stFaceShield, {{480, 256}, {kW, 256}, {kW, kH}}, "shield");
}

TEST(AlgXmlAreas, IntrusionAreas)
{
    struct {
        const char *what;
        // An area without pointNum ends the list: the well-formed area after it is not read
        // either, and both slots stay empty.
        std::string body;
        // The stored count is limited by the list, so a declared 6 becomes 4. It is not lowered
        // when fewer areas can be read: a declared 2 with one area supplied stays 2.
        uint32_t count;
        // Expected points by slot, with an empty entry for a slot without points. A pointNum of 12
        // is cut to 10, while a pointNum of 4 with three points supplied stays 4 and the last
        // point reads 0,0. The coordinate 70000 keeps its low 16 bits, which gives 4464.
        std::vector<Points> areas;
        // The log shows the declared number, 12 points or 6 areas, and not the limited one, so the
        // warning can be traced to the text.
        std::vector<const char *> lines;
    } cases[] = {
        {"three and ten points",
         elem("BehRoiAreaNum", "2") + counted_area("3", {"1,2", "3,4", "5,6"}) +
             counted_area("10", {"0,0", "1,0", "2,0", "3,0", "4,0", "5,0", "6,0", "7,0", "8,0", "9,9"}),
         2,
         {{{1, 2}, {3, 4}, {5, 6}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 9}}},
         {"ITGT_INTRUSION_ALARM set uiRoiIndex=1 pointIndex=9 x=9 y=9"}},
        {"more points than the polygon holds",
         elem("BehRoiAreaNum", "1") +
             counted_area("12", {"0,0", "1,0", "2,0", "3,0", "4,0", "5,0", "6,0", "7,0", "8,0", "9,0", "10,0", "11,0"}),
         1,
         {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
         {"ITGT_INTRUSION_ALARM set uiRoiIndex=0 pointNum=12", "WARN"}},
        {"more areas than the list holds",
         elem("BehRoiAreaNum", "6") + counted_area("3", {"1,1", "2,2", "3,3"}) +
             counted_area("3", {"4,4", "5,5", "6,6"}) + counted_area("3", {"7,7", "8,8", "9,9"}) +
             counted_area("3", {"1,2", "2,3", "3,4"}) + counted_area("3", {"7,7", "7,7", "7,7"}) +
             counted_area("3", {"7,7", "7,7", "7,7"}),
         4,
         {{{1, 1}, {2, 2}, {3, 3}}, {{4, 4}, {5, 5}, {6, 6}}, {{7, 7}, {8, 8}, {9, 9}}, {{1, 2}, {2, 3}, {3, 4}}},
         {"ITGT_INTRUSION_ALARM set BehRoiAreaNum=6", "WARN"}},
        {"malformed and missing points",
         elem("BehRoiAreaNum", "1") + counted_area("4", {"5;6", "x,7", "70000,-2"}), 1,
         {{{5, 0}, {0, 0}, {4464, -2}, {0, 0}}}, {}},
        {"pointNum missing ends the list",
         elem("BehRoiAreaNum", "3") + counted_area("3", {"1,1", "2,2", "3,3"}) + "<area>" +
             points({"4,4", "5,5", "6,6"}) + "</area>" + counted_area("3", {"7,7", "8,8", "9,9"}),
         3,
         {{{1, 1}, {2, 2}, {3, 3}}, {}, {}},
         {"Get <pointNum> Element Fail!"}},
        {"fewer areas than counted", elem("BehRoiAreaNum", "2") + counted_area("3", {"1,1", "2,2", "3,3"}), 2,
         {{{1, 1}, {2, 2}, {3, 3}}, {}}, {}},
    };
    for (auto &c : cases) {
        qvtest::LogCapture log;
        std::string text = root(elem("ITGT_INTRUSION_ALARM", c.body));
        auto cfg = fresh_record();
        ASSERT_EQ(read_text(text, cfg.get()), 0u) << c.what;
        EXPECT_EQ(cfg->BehRoiAreaNum, c.count) << c.what;
        for (size_t k = 0; k < c.areas.size(); ++k)
            expect_poly(cfg->astBehRoiArea[k].stPolygon, c.areas[k], std::string(c.what) + " " + std::to_string(k));
        // Slots past the expected ones must be empty, so neither surplus areas nor the garbage
        // fill may remain in them.
        for (size_t k = c.areas.size(); k < QV_ALG_XML_MAX_AREAS; ++k)
            EXPECT_EQ(cfg->astBehRoiArea[k].stPolygon.uiPointNum, 0u) << c.what;
        for (const char *line : c.lines)
            EXPECT_TRUE(log.has(line)) << c.what << ": " << line;
    }
}

// FIGHT gets most of the unusual input, and CLIMB follows it in the same section. The second block
// shows whether trouble in the first one spreads.
TEST(AlgXmlAreas, BehaviourBlocks)
{
    const std::string three = counted_area("3", {"0,0", "0.5,0", "0.5,0.5"});
    const Points threeAt = {{0, 0}, {480, 0}, {480, 256}};
    struct {
        const char *what;
        std::string fight;   // FIGHT's contents
        std::string climb;   // CLIMB's contents
        // A block behaves differently from the intrusion list. If fewer areas are found than
        // counted, the count drops to 0, and an area without pointNum stays empty while the next
        // one is still read. A declared 5 is cut to 4.
        uint32_t fightNum;
        // Only the first ten of eleven points are kept. In the malformed case 0.5;0.5 gives 480,0
        // because reading stops at the semicolon, and the third, missing point becomes 0,0.
        std::vector<Points> fightAreas;
        uint32_t climbNum;
        std::vector<const char *> lines;
        // Text that must not be logged: a line with pointIndex=10 would mean that an eleventh
        // point had been stored.
        std::vector<const char *> absent;
    } cases[] = {
        {"fewer areas than counted", elem("Thresh", "0.5") + elem("AreaNum", "3") + three + three,
         elem("Thresh", "0.5") + elem("AreaNum", "1") + three, 0, {}, 1, {"Get <area> Element Fail!"}, {}},
        {"more areas than the block holds",
         elem("Thresh", "0.5") + elem("AreaNum", "5") + three + three + three + three + three,
         elem("Thresh", "0.5") + elem("AreaNum", "0"), 4, {threeAt, threeAt, threeAt, threeAt}, 0,
         {"FIGHT uiAreaNum 5", "WARN"}, {}},
        {"ten and more points",
         elem("Thresh", "0.5") + elem("AreaNum", "2") +
             counted_area("10", {"0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "1,1"}) +
             counted_area("11", {"0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "0,0", "1,1", "0.5,0.5"}),
         elem("Thresh", "0.5") + elem("AreaNum", "0"), 2,
         {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {kW, kH}},
          {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {kW, kH}}},
         0, {"FIGHT set uiRoiIndex=0 pointIndex=9 x=960 y=512", "WARN"}, {"pointIndex=10"}},
        {"pointNum missing, then the next area",
         elem("Thresh", "0.5") + elem("AreaNum", "2") + "<area>" + points({"1,1", "1,1", "1,1"}) + "</area>" + three,
         elem("Thresh", "0.5") + elem("AreaNum", "0"), 2, {{}, threeAt}, 0, {"Get <pointNum> Element Fail!"}, {}},
        {"malformed and missing points",
         elem("Thresh", "0.5") + elem("AreaNum", "1") + counted_area("3", {"0.5;0.5", "0.25"}),
         elem("Thresh", "0.5") + elem("AreaNum", "1") + counted_area("2", {"1,1"}), 1,
         {{{480, 0}, {240, 0}, {0, 0}}}, 1,
         {"sscanf_s fail 1", "Get <point> Element Fail!", "CLIMB set uiRoiIndex=0 pointIndex=1 x=0 y=0"}, {}},
        {"threshold and count missing", "", elem("Thresh", "0.5") + elem("AreaNum", "0"), 0, {}, 0,
         {"Get <HBA Thresh> Element Fail!", "Get <AreaNum> Element Fail!", "FIGHT Thresh 0.000000"}, {}},
    };
    for (auto &c : cases) {
        qvtest::LogCapture log;
        // FALLDOWN and RUN are left out, so each case also reads two absent blocks.
        std::string text = root(elem("HBA", elem("FIGHT", c.fight) + elem("CLIMB", c.climb)));
        auto cfg = fresh_record();
        ASSERT_EQ(read_text(text, cfg.get()), 0u) << c.what;
        const ST_ALG_XML_HBA &fight = cfg->astHba[QV_HBA_FIGHT];
        EXPECT_EQ(fight.AreaNum, c.fightNum) << c.what;
        for (size_t k = 0; k < c.fightAreas.size(); ++k)
            expect_poly(fight.astArea[k].stPolygon, c.fightAreas[k], std::string(c.what) + " " + std::to_string(k));
        EXPECT_EQ(cfg->astHba[QV_HBA_CLIMB].AreaNum, c.climbNum) << c.what;
        for (const char *line : c.lines)
            EXPECT_TRUE(log.has(line)) << c.what << ": " << line;
        for (const char *line : c.absent)
            EXPECT_FALSE(log.has(line)) << c.what << ": " << line;
        // Only the first block reports a missing point.
        EXPECT_LE(log.count("Get <point> Element Fail!"), 1u) << c.what;
        // The blocks that are absent take their defaults.
        for (int b : {QV_HBA_FALLDOWN, QV_HBA_RUN}) {
            // Absent blocks get 0.16 and the whole image. A block that exists without its keys
            // gets threshold 0 and no area, as the last case shows for FIGHT, and a threshold of 0
            // is outside the range the check accepts.
            EXPECT_FLOAT_EQ(cfg->astHba[b].Thresh, 0.16f) << c.what;
            ASSERT_EQ(cfg->astHba[b].AreaNum, 1u) << c.what;
            expect_poly(cfg->astHba[b].astArea[0].stPolygon, kWhole, c.what);
        }
        EXPECT_TRUE(log.has("Get <FALLDOWN> Element Fail!")) << c.what;
    }
}

// Range check: both ends of every checked field.
struct RangeCase {
    // Copied as the check prints it. The spelling often differs from the field's name, so it
    // cannot be derived from the field.
    const char *label;   // in the refusal line
    // Returns the field's address, so the test can write into whichever copy of the record it
    // passes.
    float *(*field)(ST_ALG_XML_CFG &);
    float lo;
    float hi;
    // True when lo itself is refused, so that the value must be above it.
    bool openLow;
};

void PrintTo(const RangeCase &r, std::ostream *os)
{
    *os << r.label;
}

// gtest allows only letters, digits and underscores in a test name, so "MFR beltThr" becomes
// MFR_beltThr. The cast to unsigned char is needed because isalnum is undefined for negative char
// values.
std::string test_name(const char *label)
{
    std::string s(label);
    for (char &ch : s)
        ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return s;
}

// The argument is pasted behind "c.", so it may be a whole path such as
// astHba[QV_HBA_FIGHT].Thresh.
#define RANGE(f) [](ST_ALG_XML_CFG &c) { return &c.f; }

class AlgXmlRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AlgXmlRange, BothEnds)
{
    const RangeCase &r = GetParam();
    std::string text = full_text();
    auto base = fresh_record();
    ASSERT_EQ(read_text(text, base.get()), 0u);
    // The base has to pass, or a later refusal could come from a field other than the one changed.
    ASSERT_EQ(qv_check_xml_alg_cfg_param(base.get()), 0u);

    // The check allows a small tolerance around a bound, and half of eps lies inside it. With a
    // closed lower bound of 0, -0.0000005 is accepted; with an open one even 0.0000005 is refused.
    // At an upper bound of 20 or more the half step is lost in float precision, so the sum is the
    // bound itself.
    const float eps = 0.000001f;
    struct {
        float v;
        // NaN compares false with everything, so it is refused only if the check asks whether the
        // value is inside the range. A test for being below or above it would let NaN through.
        bool ok;
    } values[] = {
        {r.lo, !r.openLow},
        {r.lo + 0.5f * eps, !r.openLow},
        {r.lo - 0.5f * eps, !r.openLow},
        {r.lo + 0.001f, true},
        {r.lo - 0.001f, false},
        {r.hi, true},
        {r.hi + 0.5f * eps, true},
        {r.hi + 0.001f, false},
        {NAN, false},
        {INFINITY, false},
        {-INFINITY, false},
    };
    for (const auto &v : values) {
        qvtest::LogCapture log;
        // Each value gets a fresh copy, so only one field ever differs from the base.
        ST_ALG_XML_CFG cfg = *base;
        *r.field(cfg) = v.v;
        EXPECT_EQ(qv_check_xml_alg_cfg_param(&cfg), v.ok ? 0u : kInvalid) << r.label << " " << v.v;
        if (!v.ok) {
            // A single line shows that the check stops at the field it refuses.
            EXPECT_EQ(log.all().size(), 1u) << r.label;
            EXPECT_TRUE(log.has(std::string("qv_check_xml_alg_cfg_param failed, ") + r.label + ":")) << r.label;
        }
    }
}

// Ten rows have an open lower bound: the thresholds of the Snapshot, IR and HBA sections. The
// detection thresholds of LPR and MFRD run from 0.1 to 0.5, and the two window coefficients end at
// 0.1. MainDriverFlag is an integer and is checked in the next test.
INSTANTIATE_TEST_SUITE_P(
    Fields, AlgXmlRange,
    ::testing::Values(RangeCase{"Snapshot fVehicleSnapshotThrehold", RANGE(VehicleSnapshotTh), 0, 1, true},
                      RangeCase{"Snapshot fHumanSnapshotThreshold", RANGE(HumanSnapshotTh), 0, 1, true},
                      RangeCase{"Snapshot fBikeSnapshotThreshold", RANGE(BikeSnapshotThreshold), 0, 1, true},
                      RangeCase{"LPR fDetectThrehold", RANGE(DetectTh), 0.1f, 0.5f, false},
                      RangeCase{"LPR fLocalCharThrehold", RANGE(LocalCharTh), 0, 1, false},
                      RangeCase{"LPR fShelterThrehold", RANGE(ShelterTh), 0, 1, false},
                      RangeCase{"VTR fCLSConfThreshold", RANGE(CLSConfThreshold), 0, 1, false},
                      RangeCase{"VTR fConfThreshold", RANGE(ConfThreshold), 0, 1, false},
                      RangeCase{"MFRD fVehWinDetectThreshold", RANGE(VehWinDetectTh), 0.1f, 0.5f, false},
                      RangeCase{"MFR fVehWinWidthCoeff", RANGE(VehWinWidthCoeff), 0, 0.1f, false},
                      RangeCase{"MFR fVehWinHeightCoeff", RANGE(VehWinHeightCoeff), 0, 0.1f, false},
                      RangeCase{"MFR fMainCallThr", RANGE(MainCallThr), 0, 100, false},
                      RangeCase{"MFR fMainBeltThr", RANGE(MainBeltThr), 0, 100, false},
                      RangeCase{"MFR fViceExistThr", RANGE(ViceExistThr), 0, 100, false},
                      RangeCase{"MFR fViceBeltThr", RANGE(ViceBeltThr), 0, 100, false},
                      RangeCase{"MFR fYearLogThr", RANGE(YearLogThr), 0, 100, false},
                      RangeCase{"MFR fMainSunVisorThr", RANGE(MainSunVisorThr), 0, 100, false},
                      RangeCase{"MFR fViceSunVisorThr", RANGE(ViceSunVisorThr), 0, 100, false},
                      RangeCase{"MFR fCarPendantThr", RANGE(CarPendantThr), 0, 100, false},
                      RangeCase{"MFR beltThr", RANGE(BeltThr), 0, 100, false},
                      RangeCase{"MFR faceCallThr", RANGE(FaceCallThr), 0, 100, false},
                      RangeCase{"MFR handPhoneThr", RANGE(HandPhoneThr), 0, 100, false},
                      RangeCase{"MFR driverThr", RANGE(DriverThr), 0, 100, false},
                      RangeCase{"MPR fFuseListTimeOut", RANGE(FuseListTimeOut), 0, 20, false},
                      RangeCase{"MPR fFuseListInputLprTh", RANGE(FuseListInputLprTh), 0, 1, false},
                      RangeCase{"MPR fFuseScoreOutputTh", RANGE(FuseScoreOutputTh), 0, 200, false},
                      RangeCase{"MPR fLprOriResultTh", RANGE(LprOriResultTh), 0, 1, false},
                      RangeCase{"IR fVehicleIRThreshold", RANGE(VehicleIRThreshold), 0, 1, true},
                      RangeCase{"IR fHumanIRThreshold", RANGE(HumanIRThreshold), 0, 1, true},
                      RangeCase{"IR fBikeIRThreshold", RANGE(BikeIRThreshold), 0, 1, true},
                      RangeCase{"HBA fHbaFightThresh", RANGE(astHba[QV_HBA_FIGHT].Thresh), 0, 1, true},
                      RangeCase{"HBA fHbaClimbThresh", RANGE(astHba[QV_HBA_CLIMB].Thresh), 0, 1, true},
                      RangeCase{"HBA fHbaFalldownThresh", RANGE(astHba[QV_HBA_FALLDOWN].Thresh), 0, 1, true},
                      RangeCase{"HBA fHbaRunningThresh", RANGE(astHba[QV_HBA_RUN].Thresh), 0, 1, true}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return test_name(info.param.label); });

TEST(AlgXmlRangeCheck, MainDriverFlagOrderAndUncheckedFields)
{
    std::string text = full_text();
    auto base = fresh_record();
    ASSERT_EQ(read_text(text, base.get()), 0u);

    for (int32_t flag : {-1, 0, 1, 2}) {
        qvtest::LogCapture log;
        ST_ALG_XML_CFG cfg = *base;
        cfg.MainDriverFlag = flag;
        // Only exactly 0 and 1 pass; being an integer, the flag has no tolerance to test.
        bool ok = flag == 0 || flag == 1;
        EXPECT_EQ(qv_check_xml_alg_cfg_param(&cfg), ok ? 0u : kInvalid) << flag;
        if (!ok) {
            EXPECT_TRUE(log.has("qv_check_xml_alg_cfg_param failed, MFR mainDriverFlag:" + std::to_string(flag)));
        }
    }

    // The first field out of range is the one reported.
    qvtest::LogCapture log;
    ST_ALG_XML_CFG cfg = *base;
    cfg.DriverThr = 101;
    // Both fields are now out of range. The snapshot threshold is the one reported although it was
    // set last, so the result depends on the order of the checks and not on the order of the
    // changes.
    cfg.HumanSnapshotTh = 0;
    EXPECT_EQ(qv_check_xml_alg_cfg_param(&cfg), kInvalid);
    EXPECT_TRUE(log.has("qv_check_xml_alg_cfg_param failed, Snapshot fHumanSnapshotThreshold:0.000000"));
    EXPECT_FALSE(log.has("driverThr"));

    // The window-detection threshold just inside the tolerance.
    cfg = *base;
    // Half a millionth below the lower bound of 0.1 still passes, while 0.09 below is clearly
    // outside.
    cfg.VehWinDetectTh = 0.0999995f;
    EXPECT_EQ(qv_check_xml_alg_cfg_param(&cfg), 0u);
    cfg.VehWinDetectTh = 0.09f;
    EXPECT_EQ(qv_check_xml_alg_cfg_param(&cfg), kInvalid);

    // Fields the check leaves to others.
    cfg = *base;
    // Values far from the usual ones, so that acceptance shows the check does not look at these
    // fields. NapKinBoxThr is the only MFR threshold without a row in AlgXmlRange.
    cfg.NapKinBoxThr = 500;
    cfg.PedThreshold = -3;
    cfg.iMaxFace = -1;
    cfg.DetCycle = 99;
    EXPECT_EQ(qv_check_xml_alg_cfg_param(&cfg), 0u);

    // A null record is answered with kInvalid, where the reader would return kNull.
    EXPECT_EQ(qv_check_xml_alg_cfg_param(nullptr), kInvalid);
    EXPECT_TRUE(log.has("read xml error, Args "));
}

} // namespace
