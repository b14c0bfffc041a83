/* Init configuration of the library, read from the init XML text. */
#ifndef QV_IPC_INIT_H
#define QV_IPC_INIT_H

#include "qv_base.h"

QV_EXTERN_C_BEGIN

#define QV_INIT_XML_MAX_CHANNELS 8

/* One element "channel_%d_info" of the init text. */
typedef struct {
    int32_t width;
    int32_t height;
    int32_t channel_type;
    int32_t is_traditional;
} ST_INIT_XML_CHANNEL;

typedef struct {
    int32_t device_type;        /* 0 to 2 */
    int32_t device_sub_type;
    int32_t run_mode;           /* 0 to 4; 1 is traditional mode */
    int32_t channel_nums;       /* entries that follow, at most 8 */
    ST_INIT_XML_CHANNEL channel_info[QV_INIT_XML_MAX_CHANNELS];
    int32_t detective_model;    /* detection model type; 0 when absent */
} ST_INIT_XML_PARAM;

QV_ABI_SIZE(ST_INIT_XML_CHANNEL, 16);
QV_ABI_SIZE(ST_INIT_XML_PARAM, 148);
QV_ABI_OFFSET(ST_INIT_XML_PARAM, run_mode, 8);
QV_ABI_OFFSET(ST_INIT_XML_PARAM, channel_nums, 12);
QV_ABI_OFFSET(ST_INIT_XML_PARAM, channel_info, 16);
QV_ABI_OFFSET(ST_INIT_XML_PARAM, detective_model, 144);

/* Reads the init XML file at path into param. Returns 0; 0x08000011 for a
 * null argument; 0x08000026 when the file cannot be opened, sized or read;
 * 0x08000013 when its buffer cannot be allocated; 0x0800002C when the text
 * is malformed, lacks a required element or holds a value out of range. */
QV_API QV_RET qv_iss_init_xml_parse(const char *path, ST_INIT_XML_PARAM *param);

QV_EXTERN_C_END

#endif
