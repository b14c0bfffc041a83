// Person part of the asynchronous quality assessment (the face part's node
// pool over person nodes).
#pragma once

#include "qv_qa_face.h"

// Completions of the person models (user argument: the claim tag; destination: the node).
uint32_t QV_QA_PedKpsPutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                  uint32_t code);
uint32_t QV_QA_PedIsPedPutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                    uint32_t code);
