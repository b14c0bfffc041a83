// Front ends of quality assessment: the asynchronous handle and the
// synchronous channel (declared in qv_qa.h), and their test seam.
#pragma once

#include <atomic>
#include <cstdint>

#include "qv_qa.h"

#define QV_QA_QUERY_TRIES 3u
#define QV_QA_QUERY_PAUSE_MS 10u
#define QV_QA_CHN_SYNC_MS 200u
#define QV_QA_QUEUE_PER_NODE 6u

// The pause between two query tries; tests replace it.
typedef void (*QV_QA_PAUSE_FXN)(uint32_t ms);
extern std::atomic<QV_QA_PAUSE_FXN> g_qv_qa_query_pause;

// Clears the channel's face or person node.
void QV_QA_SetFaceDefaultChn(ST_QA_FACE_NODE *pstNode);
void QV_QA_SetPedDefaultChn(ST_QA_PED_NODE *pstNode);
