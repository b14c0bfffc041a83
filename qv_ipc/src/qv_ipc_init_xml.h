// Reader and range check of the init XML configuration.
#pragma once

#include <cstdint>

#include "qv_ipc_init.h"

// Reads the NUL-terminated text into param; the insides of the comments
// within the root element are overwritten with spaces.
uint32_t qv_iss_init_xml_read(char *text, ST_INIT_XML_PARAM *param);

// 0, or 0x0800002C for a device type above 2 or a run mode above 4.
uint32_t qv_iss_xml_parameter_validation(const ST_INIT_XML_PARAM *param);
