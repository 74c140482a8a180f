#pragma once
// When a line of the log arrived: milliseconds since the Unix epoch, shown in local time.
// Safe from any thread.

#include <cstdint>
#include <string>

// Now, by the system's clock.
std::int64_t currentLineTime();
// "hh:mm:ss.mmm" in local time; withDate puts "yyyy-mm-dd " in front.
std::string formatLineTime(std::int64_t ms, bool withDate);
// Whether the two times fall on the same local calendar day.
bool sameLocalDay(std::int64_t a, std::int64_t b);
