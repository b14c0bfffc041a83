#include "qv_ivs_limiter.h"

#include <time.h>

#include <atomic>

namespace
{

// A race between threads can at most let one extra message through or hold one
// back, so relaxed order is enough.
std::atomic<int64_t> g_llLastUs[QV_BEH_LOG_CHN_NUM] = {};

int64_t now_us()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

int32_t QV_BEH_LogFlowControl(uint32_t uiChn)
{
    if (uiChn >= QV_BEH_LOG_CHN_NUM)
        return 0;
    std::atomic<int64_t> &slot = g_llLastUs[uiChn];
    const int64_t now = now_us();
    const int64_t last = slot.load(std::memory_order_relaxed);
    if (last != 0) {
        const int64_t gap = now >= last ? now - last : last - now;
        if (gap < QV_BEH_LOG_WINDOW_US)
            return 0;
    }
    slot.store(now, std::memory_order_relaxed);
    return 1;
}

int64_t QV_BEH_LogFlowLast(uint32_t uiChn)
{
    return uiChn < QV_BEH_LOG_CHN_NUM ? g_llLastUs[uiChn].load(std::memory_order_relaxed) : 0;
}

void QV_BEH_LogFlowSetLast(uint32_t uiChn, int64_t llUs)
{
    if (uiChn < QV_BEH_LOG_CHN_NUM)
        g_llLastUs[uiChn].store(llUs, std::memory_order_relaxed);
}
