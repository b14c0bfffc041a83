/*
 * Filters log messages by level and hands the accepted ones to a replaceable output function. That
 * function, the level and the line counter are process-wide atomics which the logging macros read.
 * Until qv_ivs_log_set installs a function, a do-nothing one swallows whatever passes the level.
 */
#include "qv_ivs_log.h"

#include <cstdarg>

std::atomic<QV_IVS_LOG_FXN> g_IVS_LogFxn{QV_IVS_FuncNotUse};
std::atomic<uint32_t> g_IVS_eLogLevel{1};
std::atomic<uint64_t> g_log_order{0};

namespace {
const char astLogLevel[5][6] = {"ERR", "ERR", "WARN", "INFO", "DBG"};
}

extern "C" {

int32_t QV_IVS_FuncNotUse(uint32_t level, const char *format, va_list args)
{
    (void)format;
    (void)args;
    return static_cast<int32_t>(level);
}

int32_t IVS_LogMsg(QV_IVS_LOG_FXN fxn, uint32_t cfgLevel, uint32_t msgLevel, const char *format, ...)
{
    // Smaller numbers are more severe: with cfgLevel 2, messages of level 1 and 2 pass while 3 and
    // 4 are dropped.
    if (fxn != nullptr && msgLevel <= cfgLevel) {
        va_list ap;
        va_start(ap, format);
        fxn(msgLevel, format, ap);
        va_end(ap);
    }
    return 0;
}

const char *QV_IVS_GetFileShortName(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

const char *QV_IVS_GetLogLevelName(uint32_t level)
{
    return astLogLevel[level < 4 ? level : 4];
}

uint32_t QV_IVS_IsDebugShow(void)
{
    return g_IVS_eLogLevel.load(std::memory_order_relaxed) == 4 ? 1 : 0;
}

} // extern "C"

void qv_ivs_log_set(QV_IVS_LOG_FXN fxn, uint32_t level)
{
    g_IVS_LogFxn.store(fxn, std::memory_order_relaxed);
    g_IVS_eLogLevel.store(level, std::memory_order_relaxed);
}
