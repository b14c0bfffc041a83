/*
 * Turns an XML text into the algorithm parameter record and, as a separate step, checks the ranges
 * of that record. qv_iss_xml_read clears the record, locates the root element, erases its comments
 * and hands the root to a series of section readers. The readers find keys by position in the text
 * and store a default where something is missing, so an incomplete text does not fail the read.
 * Values are stored without a range check until qv_check_xml_alg_cfg_param is called on the
 * finished record. QV_IPC_SetDefaultAlgCfg fills a record without any text.
 */
#include "qv_ipc_alg_xml.h"

#include <cmath>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_geometric.h"
#include "qv_ivs_log.h"
#include "qv_iss_simple_xml.h"

namespace {

// A section of the text: its keys are looked up between start and end. A
// missing section gives every key its default without a line of its own.
struct Section {
    // While this is false, start and end are null and must not be searched.
    bool present = false;
    const char *start = nullptr;
    const char *end = nullptr;

    // The typed wrappers pair a C++ type with a lookup kind. The two must agree in size, because
    // the lookup writes its result through an untyped pointer.
    float f32(const char *key, float def, const char *missing) const
    {
        return value<float>(key, QV_SXML_F32, def, missing);
    }
    int32_t s32(const char *key, int32_t def, const char *missing) const
    {
        return value<int32_t>(key, QV_SXML_S32, def, missing);
    }
    uint32_t u32(const char *key, uint32_t def, const char *missing) const
    {
        return value<uint32_t>(key, QV_SXML_U32, def, missing);
    }
    // A one-byte value kept in a word.
    uint32_t u8(const char *key, uint32_t def, const char *missing) const
    {
        // The default is narrowed to one byte like the value itself, so it has to lie in 0 to 255.
        return value<uint8_t>(key, QV_SXML_U8, static_cast<uint8_t>(def), missing);
    }

private:
    // The key's value of the given kind, or def after the missing-key line.
    template <typename T> T value(const char *key, uint32_t kind, T def, const char *missing) const
    {
        // Filled by the lookup. When the lookup fails, def is returned whatever v holds.
        T v = 0;
        if (lookup(key, kind, &v))
            return v;
        report(missing);
        return def;
    }

    bool lookup(const char *key, uint32_t kind, void *out) const
    {
        ST_SXML_NODE node;
        // present is tested first, so the null bounds of a missing section are not passed to the
        // parser.
        return present && qv_iss_smxl_getatrr(&node, start, end, key, kind, out) != 0;
    }
    void report(const char *missing) const
    {
        // The message goes through "%s", so a percent sign in it is not taken as a format. A null
        // message keeps a missing key silent.
        if (present && missing != nullptr)
            QV_LOGE("%s", missing);
    }
};

// Searches the whole range of the root, so sections may stand in any order. The bounds point into
// the text, so a Section must not outlive it.
Section find_section(const ST_SXML_NODE &root, const char *name)
{
    Section s;
    ST_SXML_NODE node;
    if (qv_iss_smxl_getatrr(&node, root.pcFoundStart, root.pcFoundEnd, name, QV_SXML_ELEM, nullptr) != 0) {
        s.present = true;
        s.start = node.pcFoundStart;
        s.end = node.pcFoundEnd;
    }
    return s;
}

// An element with attributes ("<name" ... "</name>") between start and end.
bool find_elem(ST_SXML_NODE *node, const char *start, const char *end, const char *name)
{
    return qv_iss_smxl_getatrr(node, start, end, name, QV_SXML_ELEM_ATTR, nullptr) != 0;
}

// Truncation toward zero as the target's conversion does it: NaN gives 0,
// values beyond the 32-bit range saturate; the point keeps the low 16 bits.
int16_t to_coord(float v)
{
    // The limits are tested before the cast because converting an out-of-range float to an integer
    // is undefined in C++. 2147483648.0f is used since INT32_MAX has no exact float value.
    int32_t i;
    if (std::isnan(v))
        i = 0;
    else if (v >= 2147483648.0f)
        i = INT32_MAX;
    else if (v <= -2147483648.0f)
        i = INT32_MIN;
    else
        i = static_cast<int32_t>(v);
    // Values beyond 16 bits wrap: 352.7 gives 352, 40000 gives -25536, and a value saturated at
    // INT32_MAX gives -1.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(i)));
}

// With W = 640, a fraction of 0.5 gives x = 320 and 1.0 gives 640, the same edge that whole_image
// uses. Fractions outside 0 to 1 are not clamped, so -0.5 gives -320.
ST_IVS_POINT scaled_point(float fx, float fy, int32_t W, int32_t H)
{
    return stPoint(to_coord(static_cast<float>(W) * fx), to_coord(static_cast<float>(H) * fy));
}

// The whole image, corners in the reader's order.
void whole_image(ST_IVS_POLYGON *poly, int32_t W, int32_t H)
{
    // Coordinates are 16 bits wide, so W and H have to be at most 32767. For 640x352 the corners
    // run (0,0), (0,352), (640,352), (640,0).
    int16_t w = static_cast<int16_t>(W);
    int16_t h = static_cast<int16_t>(H);
    poly->uiPointNum = 4;
    poly->astPoint[0] = stPoint(0, 0);
    poly->astPoint[1] = stPoint(0, h);
    poly->astPoint[2] = stPoint(w, h);
    poly->astPoint[3] = stPoint(w, 0);
}

// Points of a face region, shield or HS area: fractions of the image, at
// most QV_ALG_XML_REGION_POINTS kept.
void read_region_points(const ST_SXML_NODE &area, ST_IVS_POLYGON *poly, int32_t W, int32_t H)
{
    const char *from = area.pcFoundStart;
    uint32_t n = 0;
    for (;;) {
        // Cleared on each round so that no characters of the previous point remain.
        char text[QV_SXML_VALUE_LEN] = {0};
        ST_SXML_NODE pt;
        if (qv_iss_smxl_getatrr(&pt, from, area.pcFoundEnd, "point", QV_SXML_TEXT, text) == 0)
            break;
        // The next search starts behind this point; without this step the loop would find the same
        // point again.
        from = pt.pcFoundEnd;
        // Tested after a further point was found, so a text with exactly the maximum number gives
        // no log line. It also keeps the write below inside the array.
        if (n == QV_ALG_XML_REGION_POINTS) {
            QV_LOGE("point num out of arrange");
            break;
        }
        float fx = 0.0f;
        float fy = 0.0f;
        // A malformed point is logged but still stored and counted, with 0 for the part that was
        // not read: "0.5" alone gives the fractions 0.5 and 0.
        if (sscanf_s(text, "%f,%f", &fx, &fy) != 2)
            QV_LOGE("point format error, should be x,y");
        poly->astPoint[n++] = scaled_point(fx, fy, W, H);
    }
    // An area without any point ends with a count of 0. It does not fall back to the whole image,
    // which is used when the area element itself is missing.
    poly->uiPointNum = n;
}

// A point count from the text, kept within the polygon.
uint32_t clamp_points(uint32_t num, const char *list, uint32_t area)
{
    // The count comes straight from the text and later bounds the loops that write into the fixed
    // point array, so it must be limited before it is stored.
    if (num <= QV_IVS_POLYGON_MAX_POINTS)
        return num;
    QV_LOGW("%s area %u pointNum %u above %u, only %u points kept", list, area, num,
            static_cast<unsigned>(QV_IVS_POLYGON_MAX_POINTS), static_cast<unsigned>(QV_IVS_POLYGON_MAX_POINTS));
    return QV_IVS_POLYGON_MAX_POINTS;
}

// An area count from the text, kept within the list.
uint32_t clamp_areas(uint32_t num, const char *list)
{
    // The same limit for the area array: the stored count is the loop bound and the index range of
    // the readers.
    if (num <= QV_ALG_XML_MAX_AREAS)
        return num;
    QV_LOGW("%s area num %u above %u, only %u areas kept", list, num, static_cast<unsigned>(QV_ALG_XML_MAX_AREAS),
            static_cast<unsigned>(QV_ALG_XML_MAX_AREAS));
    return QV_ALG_XML_MAX_AREAS;
}

// Shows the pattern of the plain readers: a missing section is logged once, then the key calls
// still run and yield their defaults. A threshold given as 0 is stored as it is and refused later
// by the range check, whose lower bound is open for the three snapshot thresholds.
void read_snapshot(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "Snapshot");
    if (!s.present)
        QV_LOGE("Get <Snapshot> Element Fail!");
    cfg->VehicleSnapshotTh = s.f32("VehicleSnapshotTh", 0.82f, "Get <VehicleSnapshotTh> Element Fail!");
    cfg->HumanSnapshotTh = s.f32("HumanSnapshotTh", 0.4f, "Get <HumanSnapshotTh> Element Fail!");
    cfg->BikeSnapshotThreshold = s.f32("BikeSnapshotThreshold", 0.5f, "Get <BikeSnapshotThreshold> Element Fail!");
    cfg->HumanFalseDetectionSwitch =
        s.s32("HumanFalseDetectionSwitch", 0, "Get <HumanFalseDetectionSwitch> Element Fail!");
    cfg->PedThreshold = s.f32("PedThreshold", 0.5f, "Get <PedThreshold> Element Fail!");
    cfg->TrackListClear = s.s32("TrackListClear", 0, "Get <TrackListClear> Element Fail!");
    cfg->SnapDirection = s.s32("SnapDirection", 1, "Get <SnapDirection> Element Fail!");
    cfg->SnapType = s.s32("SnapType", 0, "Get <SnapType> Element Fail!");
}

void read_lpr(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "LPR");
    if (!s.present)
        QV_LOGE("Get <LPR> Element Fail!");
    cfg->DetectTh = s.f32("DetectTh", 0.2f, "Get <DetectTh> Element Fail!");
    cfg->LocalCharTh = s.f32("LocalCharTh", 0.5f, "Get <LocalCharTh> Element Fail!");
    // The text stays empty when missing; the lookup copies at most 127 bytes
    // into the cleared field.
    if (s.present) {
        // Section has no wrapper for text values, so this lookup is made directly and needs its
        // own test of present.
        ST_SXML_NODE node;
        (void)qv_iss_smxl_getatrr(&node, s.start, s.end, "LocalChar", QV_SXML_TEXT, cfg->LocalChar);
    }
    cfg->ShelterTh = s.f32("ShelterTh", 0.99f, "Get <ShelterTh> Element Fail!");
}

void read_global_rule(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    // When searching the log, note that a missing section is reported under the name stVaRule.
    Section s = find_section(root, "ITGT_GLOBAL_ALARM");
    if (!s.present)
        QV_LOGE("Get <stVaRule> Element Fail!");
    cfg->ForegroundDetSensitivity =
        s.u32("ForegroundDetSensitivity", 0, "Get <ForegroundDetSensitivity> Element Fail!");
    cfg->BackgroundRefreshRate = s.u32("BackgroundRefreshRate", 0, "Get <BackgroundRefreshRate> Element Fail!");
}

// Coordinates are whole pixels here, not fractions, which is why no image size is passed in. A
// missing section means no areas, whereas a missing HBA section gives a whole-image area for each
// behaviour.
void read_intrusion(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "ITGT_INTRUSION_ALARM");
    if (!s.present) {
        cfg->BehRoiAreaNum = 0;
        QV_LOGE("Get <ITGT_INTRUSION_ALARM> Element Fail!");
        return;
    }
    ST_SXML_NODE node;
    uint32_t num = 0;
    // Looked up directly and not through s.u32, because a missing count has to end the read and
    // not just give a default.
    if (qv_iss_smxl_getatrr(&node, s.start, s.end, "BehRoiAreaNum", QV_SXML_U32, &num) == 0) {
        cfg->BehRoiAreaNum = 0;
        QV_LOGE("Get <BehRoiAreaNum> Element Fail!");
        return;
    }
    QV_LOGE("ITGT_INTRUSION_ALARM set BehRoiAreaNum=%d", static_cast<int>(num));
    cfg->BehRoiAreaNum = clamp_areas(num, "ITGT_INTRUSION_ALARM");

    const char *from = s.start;
    for (uint32_t k = 0; k < cfg->BehRoiAreaNum; ++k) {
        ST_SXML_NODE area;
        // With fewer area elements than announced, the loop stops but the count stays. The areas
        // not reached keep the zero point count from the initial clearing: a count of 3 with two
        // elements leaves the third area with no points.
        if (!find_elem(&area, from, s.end, "area"))
            break;
        // Moved before the area is parsed, so the next round starts behind it.
        from = area.pcFoundEnd;
        ST_IVS_POLYGON *poly = &cfg->astBehRoiArea[k].stPolygon;
        uint32_t points = 0;
        if (qv_iss_smxl_getatrr(&node, area.pcFoundStart, area.pcFoundEnd, "pointNum", QV_SXML_U32, &points) == 0) {
            poly->uiPointNum = 0;
            QV_LOGE("Get <pointNum> Element Fail!");
            // Ends the whole loop, so later areas stay cleared. read_hba_block skips just the one
            // area in the same case.
            break;
        }
        QV_LOGE("ITGT_INTRUSION_ALARM set uiRoiIndex=%d pointNum=%d", static_cast<int>(k), static_cast<int>(points));
        poly->uiPointNum = clamp_points(points, "ITGT_INTRUSION_ALARM", k);

        const char *pfrom = area.pcFoundStart;
        // pointNum rules the loop, not the number of point elements. Surplus points are ignored,
        // and missing ones are stored as (0,0): pointNum 4 with three points gives a fourth at the
        // origin.
        for (uint32_t j = 0; j < poly->uiPointNum; ++j) {
            int32_t x = 0;
            int32_t y = 0;
            char text[QV_SXML_VALUE_LEN] = {0};
            ST_SXML_NODE pt;
            if (qv_iss_smxl_getatrr(&pt, pfrom, area.pcFoundEnd, "point", QV_SXML_TEXT, text) != 0) {
                // Advanced on success alone; after a failed search the position stays and the
                // remaining rounds store (0,0) as well.
                pfrom = pt.pcFoundEnd;
                (void)sscanf_s(text, "%d,%d", &x, &y);
            }
            // x and y are reset for each point, so a text of "12" gives (12,0) and not the y of
            // the previous point.
            poly->astPoint[j] = stPoint(static_cast<int16_t>(x), static_cast<int16_t>(y));
            QV_LOGE("ITGT_INTRUSION_ALARM set uiRoiIndex=%d pointIndex=%d x=%d y=%d", static_cast<int>(k),
                    static_cast<int>(j), poly->astPoint[j].x, poly->astPoint[j].y);
        }
    }
}

// Both thresholds come from the VTR section, and each has its own key and default.
void read_vtr(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "VTR");
    if (!s.present)
        QV_LOGE("Get <VTR> Element Fail!");
    cfg->ConfThreshold = s.f32("ConfThreshold", 0.4f, "Get <VTR ConfThreshold> Element Fail!");
    cfg->CLSConfThreshold = s.f32("CLSConfThreshold", 0.4f, "Get <CLS ConfThreshold> Element Fail!");
}

// Two separate sections with one flag each; a missing BVWDMFR does not affect the search for
// BVWDFACE.
void read_window_switches(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section mfr = find_section(root, "BVWDMFR");
    if (!mfr.present)
        QV_LOGE("Get <BVWDMFR> Element Fail!");
    cfg->VwdMfrFlag = mfr.u8("VwdMfrFlag", 0, "Get <BVWDMFR VwdMfrFlag> Element Fail!");
    Section face = find_section(root, "BVWDFACE");
    if (!face.present)
        QV_LOGE("Get <BVWDFACE> Element Fail!");
    cfg->VwdFaceFlag = face.u8("VwdFaceFlag", 0, "Get <BVWDFACE VwdFaceFlag> Element Fail!");
}

void read_mfrd(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "MFRD");
    if (!s.present)
        QV_LOGE("Get <MFRD> Element Fail!");
    // The default 0.1 is exactly the lower bound of the later range check, which is closed at that
    // end and so accepts it.
    cfg->VehWinDetectTh = s.f32("VehWinDetectTh", 0.1f, "Get <MFRD VehWinDetectTh> Element Fail!");
}

// The Thr values are on a scale of 0 to 100, while the two window coefficients are fractions that
// the range check limits to 0.1. A new default has to use the scale of its field.
void read_mfr(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "MFR");
    if (!s.present)
        QV_LOGE("Get <MFR> Element Fail!");
    cfg->VehWinWidthCoeff = s.f32("VehWinWidthCoeff", 0.07f, "Get <MFR VehWinWidthCoeff> Element Fail!");
    cfg->VehWinHeightCoeff = s.f32("VehWinHeightCoeff", 0.07f, "Get <MFR VehWinHeightCoeff> Element Fail!");
    cfg->MainCallThr = s.f32("MainCallThr", 50.0f, "Get <MFR MainCallThr> Element Fail!");
    cfg->MainBeltThr = s.f32("MainBeltThr", 90.0f, "Get <MFR MainBeltThr> Element Fail!");
    cfg->ViceExistThr = s.f32("ViceExistThr", 65.0f, "Get <MFR ViceExistThr> Element Fail!");
    cfg->ViceBeltThr = s.f32("ViceBeltThr", 50.0f, "Get <MFR ViceBeltThr> Element Fail!");
    cfg->YearLogThr = s.f32("YearLogThr", 50.0f, "Get <MFR YearLogThr> Element Fail!");
    cfg->MainSunVisorThr = s.f32("MainSunVisorThr", 50.0f, "Get <MFR MainSunVisorThr> Element Fail!");
    cfg->ViceSunVisorThr = s.f32("ViceSunVisorThr", 50.0f, "Get <MFR ViceSunVisorThr> Element Fail!");
    cfg->NapKinBoxThr = s.f32("NapKinBoxThr", 50.0f, "Get <MFR NapKinBoxThr> Element Fail!");
    cfg->CarPendantThr = s.f32("CarPendantThr", 50.0f, "Get <MFR CarPendantThr> Element Fail!");
    // An integer flag, passed on as it is read.
    cfg->MainDriverFlag = s.s32("MainDriverFlag", 0, "Get <MFR MainDriverFlag> Element Fail!");
    cfg->BeltThr = s.f32("BeltThr", 50.0f, "Get <MFR BeltThr> Element Fail!");
    cfg->FaceCallThr = s.f32("FaceCallThr", 50.0f, "Get <MFR FaceCallThr> Element Fail!");
    cfg->HandPhoneThr = s.f32("HandPhoneThr", 50.0f, "Get <MFR HandPhoneThr> Element Fail!");
    cfg->DriverThr = s.f32("DriverThr", 50.0f, "Get <MFR driverThr> Element Fail!");
}

// The area has three outcomes: a missing section gives the whole image without a log line, a
// section without an area gives the whole image with one, and a present area gives its own points.
void read_hs(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg, int32_t W, int32_t H)
{
    Section s = find_section(root, "HS");
    if (!s.present) {
        cfg->bDoMot = 0;
        whole_image(&cfg->stHsArea, W, H);
        return;
    }
    cfg->bDoMot = s.s32("bDoMot", 0, "Get <HS bDoMot> Element Fail!");
    ST_SXML_NODE area;
    // The area is searched as an element with attributes, which is a different lookup kind from
    // the one used for sections.
    if (!find_elem(&area, s.start, s.end, "area")) {
        whole_image(&cfg->stHsArea, W, H);
        QV_LOGE("Get <Hs area> Element Fail!");
        return;
    }
    read_region_points(area, &cfg->stHsArea, W, H);
}

// Fills two polygons: the region, which falls back to the whole image, and the shield, which falls
// back to no points.
void read_face(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg, int32_t W, int32_t H)
{
    Section s = find_section(root, "FACE");
    if (!s.present)
        QV_LOGE("Get <FACE> Element Fail!");
    cfg->FaceDetectMode = s.s32("FaceDetectMode", 0, "Get <FACE FaceDetectMode> Element Fail!");
    cfg->objCreateMode = s.s32("objCreateMode", 0, "Get <FACE objCreateMode> Element Fail!");
    cfg->iMinFace = s.s32("iMinFace", 17, "Get <FACE iMinFace> Element Fail!");
    // This default depends on the section: 426 when FACE is present without the key, 280 when FACE
    // is missing. QV_IPC_SetDefaultAlgCfg uses a third value, 399.
    cfg->iMaxFace = s.s32("iMaxFace", s.present ? 426 : 280, "Get <FACE iMaxFace> Element Fail!");
    cfg->fDetFaceThresh = s.f32("fDetFaceThresh", 0.7f, "Get <FACE fDetFaceThresh> Element Fail!");
    cfg->fDetPedThresh = s.f32("fDetPedThresh", 0.88f, "Get <FACE fDetPedThresh> Element Fail!");
    // Leaves before the element searches below, because s.start and s.end are null here.
    if (!s.present) {
        whole_image(&cfg->stFaceRoi, W, H);
        cfg->stFaceShield.uiPointNum = 0;
        return;
    }

    ST_SXML_NODE area;
    const char *shieldFrom = s.start;
    if (find_elem(&area, s.start, s.end, "area")) {
        read_region_points(area, &cfg->stFaceRoi, W, H);
        // Once an area is found, the shield is searched behind it, so a shield written before the
        // area is not seen. Without an area the search covers the whole section.
        shieldFrom = area.pcFoundEnd;
    } else {
        whole_image(&cfg->stFaceRoi, W, H);
        QV_LOGE("Get <FACE area> Element Fail!");
    }
    ST_SXML_NODE shield;
    if (find_elem(&shield, shieldFrom, s.end, "shield")) {
        read_region_points(shield, &cfg->stFaceShield, W, H);
    } else {
        // A count of 0 stands for no shield, so the point array needs no values.
        cfg->stFaceShield.uiPointNum = 0;
        QV_LOGE("Get <FACE shield> Element Fail!");
    }
}

void read_mpr(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    // The keys stand anywhere in the root once the section exists.
    Section s = find_section(root, "MPR");
    if (s.present) {
        // Widens the search from the section to the whole root. The four key names must therefore
        // not be used with another meaning elsewhere in the root.
        s.start = root.pcFoundStart;
        s.end = root.pcFoundEnd;
    } else {
        // present stays false on this path, so the keys get their defaults even if they stand
        // somewhere else in the root.
        QV_LOGE("Get <MPR> Element Fail, set default para!");
    }
    cfg->FuseListTimeOut = s.f32("FuseListTimeOut", 3.0f, "Get <MPR fuseListTimeOut> Element Fail!");
    cfg->FuseListInputLprTh = s.f32("FuseListInputLprTh", 0.7f, "Get <MPR fuseListInputLprTh> Element Fail!");
    cfg->FuseScoreOutputTh = s.f32("FuseScoreOutputTh", 2.4f, "Get <MPR fuseScoreOutputTh> Element Fail!");
    cfg->LprOriResultTh = s.f32("LprOriResultTh", 0.7f, "Get <MPR lprOriResultTh> Element Fail!");
}

// Both modes are read as one-byte values and stored in wider fields.
void read_color(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "COLORMODE");
    if (!s.present)
        QV_LOGE("Get <COLORMODE> Element Fail!");
    cfg->GrayMode = s.u8("GrayMode", 0, "Get <COLORMODE GrayMode> Element Fail!");
    cfg->IRMode = s.u8("IRMode", 0, "Get <COLORMODE IRMode> Element Fail!");
}

// The three defaults equal the snapshot defaults for vehicle, human and bike in read_snapshot;
// changing one set does not change the other.
void read_ir(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "IR");
    if (!s.present)
        QV_LOGE("Get <IR> Element Fail!");
    cfg->VehicleIRThreshold = s.f32("VehicleIRThreshold", 0.82f, "Get <IR VehicleIRThreshold> Element Fail!");
    cfg->HumanIRThreshold = s.f32("HumanIRThreshold", 0.4f, "Get <IR HumanIRThreshold> Element Fail!");
    cfg->BikeIRThreshold = s.f32("BikeIRThreshold", 0.5f, "Get <IR BikeIRThreshold> Element Fail!");
}

// A missing section and a section without keys give the same values, unlike iMaxFace in read_face.
// DetScnType is the key whose default is 1 and not 0.
void read_det(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg)
{
    Section s = find_section(root, "DET");
    if (!s.present)
        QV_LOGE("Get <DET> Element Fail!");
    cfg->DetCycle = s.u32("DetCycle", 0, "Get <DET DetCycle> Element Fail!");
    cfg->DetITSCycle = s.u32("DetITSCycle", 0, "Get <DET DetITSCycle> Element Fail!");
    cfg->DetIsSNGCar = s.u32("DetIsSNGCar", 0, "Get <DET DetIsSNGCar> Element Fail!");
    cfg->DetScnType = s.u32("DetScnType", 1, "Get <DET DetScnType> Element Fail!");
    cfg->DetMaxObjNum = s.u32("DetMaxObjNum", 0, "Get <DET DetMaxObjNum> Element Fail!");
    cfg->DetMoto = s.u32("DetMoto", 0, "Get <DET DetMoto> Element Fail!");
    cfg->DetCHNMoto = s.u32("DetCHNMoto", 0, "Get <DET DetCHNMoto> Element Fail!");
}

// The order is shared: the same index selects the block in astHba and the default threshold in
// read_hba, and it is compared with QV_HBA_FIGHT. Reordering the names alone would store values
// under the wrong behaviour.
const char *const kHbaName[QV_ALG_XML_HBA_NUM] = {"FIGHT", "CLIMB", "FALLDOWN", "RUN"};

// A behaviour with its default threshold and one whole-image area.
void hba_default(ST_ALG_XML_HBA *block, float thresh, int32_t W, int32_t H)
{
    block->Thresh = thresh;
    // Just the first area is filled; the others keep what the caller's clearing left.
    block->AreaNum = 1;
    whole_image(&block->astArea[0].stPolygon, W, H);
}

void read_hba_block(const ST_SXML_NODE &hba, uint32_t b, ST_ALG_XML_HBA *block, int32_t W, int32_t H)
{
    const char *name = kHbaName[b];
    ST_SXML_NODE elem;
    if (qv_iss_smxl_getatrr(&elem, hba.pcFoundStart, hba.pcFoundEnd, name, QV_SXML_ELEM, nullptr) == 0) {
        // With HBA present, a missing behaviour gets 0.16 whichever one it is. When HBA itself is
        // missing, read_hba uses 0.01 for CLIMB and FALLDOWN.
        hba_default(block, 0.16f, W, H);
        QV_LOGE("Get <%s> Element Fail!", name);
        return;
    }
    Section s;
    // The element was already found above, so the section is built by hand. Without this flag the
    // key calls would return their defaults without searching.
    s.present = true;
    s.start = elem.pcFoundStart;
    s.end = elem.pcFoundEnd;
    // The default is 0 here and not 0.16. The range check refuses 0 for these thresholds, so a
    // behaviour listed without Thresh makes qv_check_xml_alg_cfg_param fail.
    block->Thresh = s.f32("Thresh", 0.0f, "Get <HBA Thresh> Element Fail!");
    QV_LOGI("%s Thresh %f", name, static_cast<double>(block->Thresh));
    uint32_t num = s.u32("AreaNum", 0, "Get <AreaNum> Element Fail!");
    QV_LOGI("%s uiAreaNum %d", name, static_cast<int>(num));
    block->AreaNum = clamp_areas(num, name);

    const char *from = s.start;
    for (uint32_t k = 0; k < block->AreaNum; ++k) {
        ST_SXML_NODE area;
        if (!find_elem(&area, from, s.end, "area")) {
            // Drops the areas already read as well: AreaNum 3 with two area elements ends with 0
            // areas. read_intrusion keeps its count in this case.
            block->AreaNum = 0;
            QV_LOGE("Get <area> Element Fail!");
            return;
        }
        from = area.pcFoundEnd;
        ST_IVS_POLYGON *poly = &block->astArea[k].stPolygon;
        ST_SXML_NODE node;
        uint32_t points = 0;
        if (qv_iss_smxl_getatrr(&node, area.pcFoundStart, area.pcFoundEnd, "pointNum", QV_SXML_U32, &points) == 0) {
            poly->uiPointNum = 0;
            QV_LOGE("Get <pointNum> Element Fail!");
            // The area keeps its place in the count with no points. from has already moved on, so
            // the next round reads the next area.
            continue;
        }
        poly->uiPointNum = clamp_points(points, name, k);

        const char *pfrom = area.pcFoundStart;
        // As in read_intrusion, pointNum decides how many points are stored, but here they are
        // fractions of the image.
        for (uint32_t j = 0; j < poly->uiPointNum; ++j) {
            char text[QV_SXML_VALUE_LEN] = {0};
            ST_SXML_NODE pt;
            if (qv_iss_smxl_getatrr(&pt, pfrom, area.pcFoundEnd, "point", QV_SXML_TEXT, text) != 0) {
                pfrom = pt.pcFoundEnd;
                float fx = 0.0f;
                float fy = 0.0f;
                int ret = sscanf_s(text, "%f,%f", &fx, &fy);
                // The point is stored even when the format is wrong, with 0 for a part that was
                // not read.
                if (ret != 2)
                    QV_LOGE("sscanf_s fail %d", ret);
                poly->astPoint[j] = scaled_point(fx, fy, W, H);
            } else {
                // Keeps the slot defined when fewer points stand in the text than pointNum says.
                // The missing point is logged for FIGHT; for the other behaviours just the (0,0)
                // in the info line shows it.
                poly->astPoint[j] = stPoint(0, 0);
                if (b == QV_HBA_FIGHT)
                    QV_LOGE("Get <point> Element Fail!");
            }
            QV_LOGI("%s set uiRoiIndex=%d pointIndex=%d x=%d y=%d", name, static_cast<int>(k), static_cast<int>(j),
                    poly->astPoint[j].x, poly->astPoint[j].y);
        }
    }
}

// Without the HBA element all behaviours are set to their defaults, each with one whole-image
// area. With it, each behaviour is decided on its own by read_hba_block.
void read_hba(const ST_SXML_NODE &root, ST_ALG_XML_CFG *cfg, int32_t W, int32_t H)
{
    ST_SXML_NODE hba;
    if (qv_iss_smxl_getatrr(&hba, root.pcFoundStart, root.pcFoundEnd, "HBA", QV_SXML_ELEM, nullptr) == 0) {
        QV_LOGE("Get <HBA> Element Fail!");
        // In the order of kHbaName: FIGHT, CLIMB, FALLDOWN, RUN.
        const float thresh[QV_ALG_XML_HBA_NUM] = {0.16f, 0.01f, 0.01f, 0.16f};
        for (uint32_t b = 0; b < QV_ALG_XML_HBA_NUM; ++b)
            hba_default(&cfg->astHba[b], thresh[b], W, H);
        return;
    }
    for (uint32_t b = 0; b < QV_ALG_XML_HBA_NUM; ++b)
        read_hba_block(hba, b, &cfg->astHba[b], W, H);
}

// [lo, hi] within a small tolerance at both ends; an open low end also
// refuses values at lo. NaN is never in range.
bool in_range(float v, float lo, float hi, bool openLow)
{
    // Absorbs rounding near the bounds: 1.0000005 still passes for a high end of 1. At 100
    // neighbouring floats are further apart than this, so there the tolerance has no effect.
    const float eps = 0.000001f;
    // Refuses values within the tolerance of lo, so 0.0000005 counts as 0 when the range starts at
    // an open 0.
    if (openLow && std::fabs(v - lo) <= eps)
        return false;
    return (v >= lo || std::fabs(v - lo) <= eps) && (v <= hi || std::fabs(v - hi) <= eps);
}

// One row of the check tables. value points into the checked record, so a row must not be used
// after that record is gone; label is just for the log line.
struct RangeCheck {
    const char *label;
    const float *value;
    float lo;
    float hi;
    bool openLow;
};

// Stops at the first value out of range, so one run logs a single failure and the order of the
// rows decides which one.
bool check_all(const RangeCheck *checks, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const RangeCheck &c = checks[i];
        if (!in_range(*c.value, c.lo, c.hi, c.openLow)) {
            QV_LOGE("qv_check_xml_alg_cfg_param failed, %s:%f", c.label, static_cast<double>(*c.value));
            return false;
        }
    }
    return true;
}

} // namespace

// Leaves all other fields at 0, including thresholds that the range check refuses at 0, so this
// record does not pass qv_check_xml_alg_cfg_param. qv_iss_xml_read clears the record again, so
// these settings do not serve as defaults for it.
void QV_IPC_SetDefaultAlgCfg(ST_ALG_XML_CFG *cfg, int32_t W, int32_t H)
{
    if (cfg == nullptr)
        return;
    memset(cfg, 0, sizeof *cfg);
    cfg->iMinFace = 17;
    cfg->iMaxFace = 399;
    // Corners in the creation order, which differs from the reader's.
    int16_t w = static_cast<int16_t>(W);
    int16_t h = static_cast<int16_t>(H);
    cfg->stFaceRoi.uiPointNum = 4;
    // For 640x352 this gives (0,0), (640,0), (640,352), (0,352), starting along the top edge.
    cfg->stFaceRoi.astPoint[0] = stPoint(0, 0);
    cfg->stFaceRoi.astPoint[1] = stPoint(w, 0);
    cfg->stFaceRoi.astPoint[2] = stPoint(w, h);
    cfg->stFaceRoi.astPoint[3] = stPoint(0, h);
}

// Takes the height before the width, while the section readers take the width first. text must be
// null-terminated. On errors after the clearing, the record is left zeroed.
uint32_t qv_iss_xml_read(char *text, ST_ALG_XML_CFG *cfg, int32_t detH, int32_t detW)
{
    if (text == nullptr || cfg == nullptr) {
        QV_LOGE("read xml error stream %p, Args %p", static_cast<void *>(text), static_cast<void *>(cfg));
        return QV_ERR_NULL_PTR;
    }
    // Must come before the readers: they leave some fields untouched when the text is incomplete,
    // such as LocalChar and areas that are not reached, and rely on those being 0.
    int ret = memset_s(cfg, sizeof *cfg, 0, sizeof *cfg);
    if (ret != 0) {
        QV_LOGE("qv_iss_xml_read memcpy XmlAlgParam fail !");
        return static_cast<uint32_t>(ret);
    }
    size_t len = strlen(text);
    if (len == 0) {
        QV_LOGE("xml stream size[%d] error", 0);
        return QV_ERR_XML_READ;
    }

    ST_SXML_NODE root;
    // The readers search within the bounds found here, so sections outside this element have no
    // effect.
    if (qv_iss_smxl_getatrr(&root, text, text + len, "iss_alg_config", QV_SXML_ELEM, nullptr) == 0) {
        QV_LOGE("parser %s error", "iss_alg_config");
        return QV_ERR_PARAM_INVALID;
    }
    // Done before any reader runs, so that keys inside comments are not taken as settings. The
    // root is passed by address, and the readers use it as it stands after this call.
    if (qv_iss_sxml_erase_comment(&root) == 0) {
        QV_LOGE("parser %s error", "clearcomment");
        return QV_ERR_PARAM_INVALID;
    }

    // Each reader searches from the root and writes its own fields, so their order changes just
    // the order of the log lines.
    read_snapshot(root, cfg);
    read_lpr(root, cfg);
    read_global_rule(root, cfg);
    read_intrusion(root, cfg);
    read_vtr(root, cfg);
    read_window_switches(root, cfg);
    read_mfrd(root, cfg);
    read_mfr(root, cfg);
    // Width and height change places here to fit the readers' W, H order; passing them straight
    // through would scale x by the height.
    read_hs(root, cfg, detW, detH);
    read_face(root, cfg, detW, detH);
    read_mpr(root, cfg);
    read_color(root, cfg);
    read_ir(root, cfg);
    read_det(root, cfg);
    read_hba(root, cfg, detW, detH);
    // Missing sections and keys were logged and given defaults, so they do not change the result.
    return 0;
}

// Changes nothing in the record: a value out of range is reported and not corrected. A null record
// gives QV_ERR_PARAM_INVALID, unlike the null code of qv_iss_xml_read.
uint32_t qv_check_xml_alg_cfg_param(const ST_ALG_XML_CFG *cfg)
{
    if (cfg == nullptr) {
        QV_LOGE("read xml error, Args %p", static_cast<const void *>(cfg));
        return QV_ERR_PARAM_INVALID;
    }
    // The last column marks an open lower bound: the snapshot thresholds must be above 0, while
    // the LPR shelter threshold may be 0.
    const RangeCheck head[] = {
        {"Snapshot fVehicleSnapshotThrehold", &cfg->VehicleSnapshotTh, 0.0f, 1.0f, true},
        {"Snapshot fHumanSnapshotThreshold", &cfg->HumanSnapshotTh, 0.0f, 1.0f, true},
        {"Snapshot fBikeSnapshotThreshold", &cfg->BikeSnapshotThreshold, 0.0f, 1.0f, true},
        {"LPR fDetectThrehold", &cfg->DetectTh, 0.1f, 0.5f, false},
        {"LPR fLocalCharThrehold", &cfg->LocalCharTh, 0.0f, 1.0f, false},
        {"LPR fShelterThrehold", &cfg->ShelterTh, 0.0f, 1.0f, false},
        {"VTR fCLSConfThreshold", &cfg->CLSConfThreshold, 0.0f, 1.0f, false},
        {"VTR fConfThreshold", &cfg->ConfThreshold, 0.0f, 1.0f, false},
        {"MFRD fVehWinDetectThreshold", &cfg->VehWinDetectTh, 0.1f, 0.5f, false},
        {"MFR fVehWinWidthCoeff", &cfg->VehWinWidthCoeff, 0.0f, 0.1f, false},
        {"MFR fVehWinHeightCoeff", &cfg->VehWinHeightCoeff, 0.0f, 0.1f, false},
        {"MFR fMainCallThr", &cfg->MainCallThr, 0.0f, 100.0f, false},
        {"MFR fMainBeltThr", &cfg->MainBeltThr, 0.0f, 100.0f, false},
        {"MFR fViceExistThr", &cfg->ViceExistThr, 0.0f, 100.0f, false},
        {"MFR fViceBeltThr", &cfg->ViceBeltThr, 0.0f, 100.0f, false},
        {"MFR fYearLogThr", &cfg->YearLogThr, 0.0f, 100.0f, false},
        {"MFR fMainSunVisorThr", &cfg->MainSunVisorThr, 0.0f, 100.0f, false},
        {"MFR fViceSunVisorThr", &cfg->ViceSunVisorThr, 0.0f, 100.0f, false},
        {"MFR fCarPendantThr", &cfg->CarPendantThr, 0.0f, 100.0f, false},
    };
    if (!check_all(head, sizeof head / sizeof head[0]))
        return QV_ERR_PARAM_INVALID;
    // An integer, so it does not fit the float table. Testing it between the two tables keeps the
    // reported failure in the order of the sections.
    if (cfg->MainDriverFlag < 0 || cfg->MainDriverFlag > 1) {
        QV_LOGE("qv_check_xml_alg_cfg_param failed, MFR mainDriverFlag:%d", cfg->MainDriverFlag);
        return QV_ERR_PARAM_INVALID;
    }
    // The defaults read for a text without these keys pass, except HBA Thresh, which is 0 for a
    // behaviour that is present without it.
    const RangeCheck tail[] = {
        {"MFR beltThr", &cfg->BeltThr, 0.0f, 100.0f, false},
        {"MFR faceCallThr", &cfg->FaceCallThr, 0.0f, 100.0f, false},
        {"MFR handPhoneThr", &cfg->HandPhoneThr, 0.0f, 100.0f, false},
        {"MFR driverThr", &cfg->DriverThr, 0.0f, 100.0f, false},
        {"MPR fFuseListTimeOut", &cfg->FuseListTimeOut, 0.0f, 20.0f, false},
        {"MPR fFuseListInputLprTh", &cfg->FuseListInputLprTh, 0.0f, 1.0f, false},
        {"MPR fFuseScoreOutputTh", &cfg->FuseScoreOutputTh, 0.0f, 200.0f, false},
        {"MPR fLprOriResultTh", &cfg->LprOriResultTh, 0.0f, 1.0f, false},
        {"IR fVehicleIRThreshold", &cfg->VehicleIRThreshold, 0.0f, 1.0f, true},
        {"IR fHumanIRThreshold", &cfg->HumanIRThreshold, 0.0f, 1.0f, true},
        {"IR fBikeIRThreshold", &cfg->BikeIRThreshold, 0.0f, 1.0f, true},
        {"HBA fHbaFightThresh", &cfg->astHba[QV_HBA_FIGHT].Thresh, 0.0f, 1.0f, true},
        {"HBA fHbaClimbThresh", &cfg->astHba[QV_HBA_CLIMB].Thresh, 0.0f, 1.0f, true},
        {"HBA fHbaFalldownThresh", &cfg->astHba[QV_HBA_FALLDOWN].Thresh, 0.0f, 1.0f, true},
        {"HBA fHbaRunningThresh", &cfg->astHba[QV_HBA_RUN].Thresh, 0.0f, 1.0f, true},
    };
    if (!check_all(tail, sizeof tail / sizeof tail[0]))
        return QV_ERR_PARAM_INVALID;
    return 0;
}
