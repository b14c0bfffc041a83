// The channel algorithm XML reader and its range check on arbitrary text.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_ipc_alg_xml.h"
#include "qv_ivs_log.h"

namespace {

// Formats each log message into a local buffer and drops it, so that the format strings and
// arguments of the code under test run too. Longer messages are cut at 1023 characters.
int32_t format_line(uint32_t, const char *format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    return 0;
}

void check_poly(const ST_IVS_POLYGON &poly, uint32_t limit)
{
    if (poly.uiPointNum > limit)
        abort();
}

void check_areas(uint32_t num, const ST_ALG_XML_AREA *areas)
{
    if (num > QV_ALG_XML_MAX_AREAS)
        abort();
    // All slots are checked, also those at or past num, so an unused slot must not keep a point
    // count over the limit either.
    for (uint32_t k = 0; k < QV_ALG_XML_MAX_AREAS; ++k)
        check_poly(areas[k].stPolygon, QV_IVS_POLYGON_MAX_POINTS);
}

// Detector sizes the channels use, and two that no channel has.
const int32_t kSizes[][2] = {{960, 512}, {1920, 1088}, {640, 384}, {0, 0}, {32767, 32767}, {-1, 70000}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool logging = (qv_ivs_log_set(format_line, QV_LOG_DBG), true);
    (void)logging;
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    // The input may hold zero bytes, so this is the length up to the first one, which is where a
    // string reader stops.
    size_t before = strlen(text);
    // The input size picks the pair: 7 bytes give 7 % 6 = 1, which is 1920 x 1088.
    const int32_t *det = kSizes[size % (sizeof kSizes / sizeof kSizes[0])];

    // A record on its own block, so that a write past it is caught.
    ST_ALG_XML_CFG *cfg = static_cast<ST_ALG_XML_CFG *>(malloc(sizeof(ST_ALG_XML_CFG)));
    uint32_t ret = qv_iss_xml_read(text, cfg, det[1], det[0]);
    if (strlen(text) != before)
        abort();
    if (ret == 0) {
        // LocalChar must end within its own array, or a later string read would run past it.
        if (memchr(cfg->LocalChar, 0, sizeof cfg->LocalChar) == nullptr)
            abort();
        check_poly(cfg->stFaceRoi, QV_ALG_XML_REGION_POINTS);
        check_poly(cfg->stFaceShield, QV_ALG_XML_REGION_POINTS);
        check_poly(cfg->stHsArea, QV_ALG_XML_REGION_POINTS);
        check_areas(cfg->BehRoiAreaNum, cfg->astBehRoiArea);
        for (const ST_ALG_XML_HBA &b : cfg->astHba)
            check_areas(b.AreaNum, b.astArea);
    }
    // These two run whatever the read returned, and their results are not compared with anything.
    qv_check_xml_alg_cfg_param(cfg);
    QV_IPC_SetDefaultAlgCfg(cfg, det[0], det[1]);
    free(cfg);
    free(text);
    return 0;
}
