// Plate side of the video fusion: per-target plate history and fused plate,
// national plate templates, plate type, colour and text.
#pragma once

#include <cstdint>

#include "qv_fuse_types.h"
#include "qv_ivs_target.h"

#define QV_LPR_TEMPLATE_ROW_LEN 65

// Text longer than QV_FUSE_TEXT_LEN - 1 bytes.
#define QV_LPR_ERR_TEXT_OVERRUN 0x8040008u

// Templates: one row per position; entry 0 is always permitted, entries 1..64
// follow up to the first 0 byte.
extern const uint8_t QV_LPR_TEMPLATE_NORMAL[7][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t QV_LPR_TEMPLATE_WJ[7][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t QV_LPR_TEMPLATE_ARMY[7][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t QV_LPR_TEMPLATE_HK_MACAU[7][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t QV_LPR_TEMPLATE_EMBASSY1[7][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t QV_LPR_TEMPLATE_EMBASSY2[7][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t QV_LPR_TEMPLATE_NEW_ENERGY_BIG[8][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t QV_LPR_TEMPLATE_NEW_ENERGY_SMALL[8][QV_LPR_TEMPLATE_ROW_LEN];
extern const uint8_t g_QV_LPR_TEMPLATE_BLUE_YELLOW[7][QV_LPR_TEMPLATE_ROW_LEN];

// 1 when the first n indices fit the template (n rows at most; 1 for n 0).
uint32_t QV_LPR_MATCH_TEMPLATE(const uint8_t idx[], const uint8_t tmpl[][QV_LPR_TEMPLATE_ROW_LEN],
                               uint32_t n);
// 1 when the plate fits a national layout of its length (7 or 8).
int32_t QV_LPR_TEMPLATE(const uint8_t idx[], uint32_t n);
// Keeps the candidate rows that fit a layout, in order, and sets ucCandNum;
// the confidences stay in their slots. 1 when at least one remains.
uint32_t QV_CMV_FUSE_FilterPlateByNationalStandards(ST_FUSE_PLATE *plate,
                                                    uint8_t chars[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM]);

// Plate type and colour codes of a plate class and its characters; 1 when
// written, 0 for a missing pointer or a refused correction.
uint32_t QV_CMV_FUSE_LPR_TypeIndex_2_TypeEnum(const uint8_t idx[QV_FUSE_CHAR_NUM], uint32_t plateIndex,
                                              uint32_t charNum, uint32_t *type, uint32_t *colour);
// Corrects the class-table type and colour by the characters; 0 when charNum
// is not 7 or 8 (or a pointer is missing), else 1.
uint32_t QV_CMV_FUSE_LPR_CORRECT_TYPE(const uint8_t idx[QV_FUSE_CHAR_NUM], uint32_t charNum,
                                      uint32_t plateIndex, uint32_t *type, uint32_t *colour);
// UTF-8 text of the first n indices (at most 8); out holds QV_FUSE_TEXT_LEN
// bytes. 0, or QV_LPR_ERR_TEXT_OVERRUN with out untouched.
uint32_t QV_CMV_FUSE_LPR_CharIndex_2_Utf8Str(const uint8_t idx[], char *out, int32_t n);

// One plate reading into the target's history and votes.
void QV_CMV_FUSE_LPR_UpdatePlateInfo_New(const ST_LPR_RESULT *reading, ST_FUSE_TARGET *target,
                                         uint32_t uiChannel, int32_t bKey);
// The fused plate of the target; chars receives Top1..Top3. 1 when a plate
// was produced.
int32_t QV_CMV_FUSE_LPR_Output_New(ST_FUSE_TARGET *target, ST_FUSE_PLATE *out, uint32_t uiChannel,
                                   uint8_t chars[QV_FUSE_TOP_NUM][QV_FUSE_CHAR_NUM], const ST_FUSE_CFG *cfg);
