// Process-wide rate limiter of log messages that could repeat every frame.
#pragma once

#include <cstdint>

// Limiter channels.
#define QV_BEH_LOG_CHN_BGCOMP 0u  // behaviour background comparison
#define QV_BEH_LOG_CHN_BGMODEL 1u // background-model detection
#define QV_BEH_LOG_CHN_MOT_A 2u   // tracker, behaviour scenes
#define QV_BEH_LOG_CHN_MOT_B 3u
#define QV_BEH_LOG_CHN_NUM 4u

// Microseconds that must pass after a logged message before the next one.
#define QV_BEH_LOG_WINDOW_US 10000000ll

// 1 when a message of the channel may be logged now (its first one, or the
// window has passed since the last one let through), else 0. Channels above 3
// give 0. Shared by every thread without a lock.
int32_t QV_BEH_LogFlowControl(uint32_t uiChn);

// Last report time of a channel in microseconds of the monotonic clock (0 =
// none yet), and its setter; for tests. Out-of-range channels read 0 and are
// not written.
int64_t QV_BEH_LogFlowLast(uint32_t uiChn);
void QV_BEH_LogFlowSetLast(uint32_t uiChn, int64_t llUs);
