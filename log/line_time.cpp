/*
 * Both the formatting and the day comparison go through split, which turns epoch milliseconds into
 * local calendar fields and a millisecond remainder.
 */
#include "line_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {
struct Split {
    std::tm local{};
    int ms = 0;
};

// Times before the epoch round down, as a clock's ticks do.
Split split(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // For -1 ms the division gives 0 seconds and -1 ms, which become -1 seconds and 999 ms, a
    // millisecond before the epoch.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    Split s;
    const auto t = static_cast<std::time_t>(seconds);
    localtime_r(&t, &s.local);
    s.ms = static_cast<int>(rest);
    return s;
}
} // namespace

std::int64_t currentLineTime() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string formatLineTime(std::int64_t ms, bool withDate) {
    const Split s = split(ms);
    char out[40];
    int n = 0;
    if (withDate)
        n = std::snprintf(out, sizeof out, "%04d-%02d-%02d ", s.local.tm_year + 1900,
                          s.local.tm_mon + 1, s.local.tm_mday);
    // The date takes 11 of the 40 bytes, and the time is written right after it.
    std::snprintf(out + n, sizeof out - static_cast<std::size_t>(n), "%02d:%02d:%02d.%03d",
                  s.local.tm_hour, s.local.tm_min, s.local.tm_sec, s.ms);
    return out;
}

bool sameLocalDay(std::int64_t a, std::int64_t b) {
    const std::tm x = split(a).local, y = split(b).local;
    // Year and day of the year together name one calendar day.
    return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}
