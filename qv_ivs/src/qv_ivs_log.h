// The one log path of the library.
#pragma once

#include <atomic>
#include <cstdint>

#include "qv_ivs_type.h"

#define QV_LOG_ERR 1u
#define QV_LOG_WARN 2u
#define QV_LOG_INFO 3u
#define QV_LOG_DBG 4u

extern "C" {
int32_t QV_IVS_FuncNotUse(uint32_t level, const char *format, va_list args);
// The format text is argument 4 and its values start at 5, so the compiler checks each call's
// values against the text.
int32_t IVS_LogMsg(QV_IVS_LOG_FXN fxn, uint32_t cfgLevel, uint32_t msgLevel, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Returns a pointer into path, not a copy, so it lives as long as path does.
const char *QV_IVS_GetFileShortName(const char *path);
const char *QV_IVS_GetLogLevelName(uint32_t level);
uint32_t QV_IVS_IsDebugShow(void);
}

extern std::atomic<QV_IVS_LOG_FXN> g_IVS_LogFxn;
extern std::atomic<uint32_t> g_IVS_eLogLevel;
// Raised by every log macro before the level test, so a gap in the printed numbers marks lines
// that were suppressed.
extern std::atomic<uint64_t> g_log_order;

// Sets function and level together (the caller has checked them).
void qv_ivs_log_set(QV_IVS_LOG_FXN fxn, uint32_t level);

// File and function names are cut as well as padded, to 22 and 31 characters, to keep the columns
// aligned. The macro below joins this text to fmt at compile time, so fmt must be a string
// literal.
#define QV_IVS_LOG_PREFIX "%lld\t%-4s %-22.22s %-4d %-31.31s "

// One log line with an explicit text in the level column.
#define QV_IVS_LOG_AS(level, levelName, fmt, ...)                                                        \
    do {                                                                                                 \
        long long qvLogOrder_ = static_cast<long long>(g_log_order.fetch_add(1, std::memory_order_relaxed)); \
        QV_IVS_LOG_FXN qvLogFxn_ = g_IVS_LogFxn.load(std::memory_order_relaxed);                          \
        uint32_t qvLogCfg_ = g_IVS_eLogLevel.load(std::memory_order_relaxed);                             \
        if (qvLogFxn_ != nullptr && static_cast<uint32_t>(level) <= qvLogCfg_)                            \
            IVS_LogMsg(qvLogFxn_, qvLogCfg_, (level), QV_IVS_LOG_PREFIX fmt, qvLogOrder_, (levelName),    \
                       QV_IVS_GetFileShortName(__FILE__), __LINE__, __func__, ##__VA_ARGS__);             \
    } while (0)

// The level argument is expanded several times, so pass an expression without side effects.
#define QV_IVS_LOG(level, fmt, ...) QV_IVS_LOG_AS(level, QV_IVS_GetLogLevelName(level), fmt, ##__VA_ARGS__)

#define QV_LOGE(fmt, ...) QV_IVS_LOG(QV_LOG_ERR, fmt, ##__VA_ARGS__)
#define QV_LOGW(fmt, ...) QV_IVS_LOG(QV_LOG_WARN, fmt, ##__VA_ARGS__)
#define QV_LOGI(fmt, ...) QV_IVS_LOG(QV_LOG_INFO, fmt, ##__VA_ARGS__)
#define QV_LOGD(fmt, ...) QV_IVS_LOG(QV_LOG_DBG, fmt, ##__VA_ARGS__)
