// Collects the library's log lines for assertions.
#pragma once

#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "qv_ivs_log.h"

namespace qvtest {

// Line store, mutex and condition variable are static, so every instance shares them: keep one
// capture alive at a time, since constructing another empties the store and destroying either one
// resets the log hook.
class LogCapture {
public:
    explicit LogCapture(uint32_t level = 4)
    {
        std::lock_guard<std::mutex> g(lock());
        lines().clear();
        qv_ivs_log_set(&LogCapture::fxn, level);
    }
    // Collected lines stay readable afterwards; only the next capture or clear() drops them.
    ~LogCapture() { qv_ivs_log_set(QV_IVS_FuncNotUse, 1); }

    static std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(lock());
        return lines();
    }

    // Number of lines that contain text.
    static size_t count(const std::string &text)
    {
        // Works on the copy from all(), so the mutex is free while searching; a line holding the
        // text twice counts once.
        size_t n = 0;
        for (const std::string &l : all())
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    static bool has(const std::string &text) { return count(text) > 0; }

    // Waits until a line containing text has arrived; false when none came
    // within the bound.
    static bool wait_for(const std::string &text, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> l(lock());
        // The predicate is tested before sleeping, so a line logged earlier succeeds at once. It
        // runs with the mutex held and must not call all() or has(), which would lock it again.
        return cv().wait_for(l, bound, [&] {
            for (const std::string &line : lines()) {
                if (line.find(text) != std::string::npos)
                    return true;
            }
            return false;
        });
    }

    static void clear()
    {
        std::lock_guard<std::mutex> g(lock());
        lines().clear();
    }

private:
    static int32_t fxn(uint32_t, const char *format, va_list args)
    {
        char buf[4096];
        // Longer messages are cut to 4095 characters plus the terminator.
        vsnprintf(buf, sizeof buf, format, args);
        std::lock_guard<std::mutex> g(lock());
        lines().emplace_back(buf);
        // Wakes all waiters because each may be looking for a different text.
        cv().notify_all();
        return 0;
    }
    static std::mutex &lock()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable &cv()
    {
        static std::condition_variable c;
        return c;
    }
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> v;
        return v;
    }
};

} // namespace qvtest
