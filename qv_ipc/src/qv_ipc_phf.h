// Person and face statistics of the recognition stages and the result dumps.
#pragma once

#include "iqv_ipc.h"
#include "qv_ipc_chn.h"

// DBG dump of a snapshot result of channel type 9: one line for the record,
// one per object and its key-frame line.
void QV_IPC_DebugPrintIssOut(const QV_IPC_HANDLE *pstChn, const ST_IPC_RESULT *pstOutResult);
