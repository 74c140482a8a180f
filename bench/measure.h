#pragma once
// What every figure measures with: the clock, medians and ranges over rounds, the order of
// paired rounds, the process's memory and its threads' CPU, the gaps of a timer on the
// window's thread, and a program's start-up to its first paint.

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sched.h>

namespace bench {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMB = 1000 * 1000;

double seconds(Clock::duration d);
double millis(Clock::duration d);
// printf's forms into a string of at most 255 characters.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

double median(std::vector<double> values);
template <class Item> double median(const std::vector<Item>& items, double Item::*field) {
    std::vector<double> values;
    for (const Item& item : items)
        values.push_back(item.*field);
    return median(std::move(values));
}
// "lowest to highest" of the values, each in `each`'s form (e.g. "%.2f").
std::string range(const std::vector<double>& values, const char* each);

// Rounds of a figure that compares two sides: `first` then `second` in even rounds, the
// other way round in odd ones, so that a drift of the machine's pace, or what one side
// leaves behind in the caches, favours neither.
void alternate(int rounds, const std::function<void(int round)>& first,
               const std::function<void(int round)>& second);

// Rounds of a speed against a baseline whose pace drifts: the baseline runs before the first
// round and after each, so that every round has a run of it on both sides.
void betweenBaselines(int rounds, const std::function<void()>& baseline,
                      const std::function<void(int round)>& measured);
// Each round's rate over the mean of the baseline's rates on both sides of it: `baseline`
// holds one rate more than `measured`, as betweenBaselines makes them.
std::vector<double> ratiosToNeighbours(const std::vector<double>& measured,
                                       const std::vector<double>& baseline);

// The process's resident memory now; of it, the process's own pages (no file's).
std::uint64_t residentBytes();
std::uint64_t anonymousBytes();

// CPU time so far of this process's threads by name, in milliseconds: the window's thread is
// "bench", the port's reader "port reader", the far end "device".
using ThreadCpu = std::map<std::string, double>;
ThreadCpu threadCpu();
double spent(const ThreadCpu& from, const ThreadCpu& to, const std::string& thread);
double total(const ThreadCpu& cpu);

// A 10 ms timer on the window's thread, from construction on: the longest time between two
// of its ticks tells how long the window's thread was held.
class TimerGap {
public:
    TimerGap();
    TimerGap(const TimerGap&) = delete;
    TimerGap& operator=(const TimerGap&) = delete;
    // The longest gap so far, the one still open included.
    double longestMs() const;

private:
    QTimer timer_;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
};
// Handles the window's events until `done` holds: the longest timer gap meanwhile, and in
// `took` the seconds it took.
double timerGapUntil(const std::function<bool()>& done, double& took);

// The last core this process may use. Programs compared start on the same core: on a
// virtual machine the cores differ in pace, and which one each program landed on moved the
// medians by a third.
cpu_set_t lastCore();
// Runs `program` on `core` until it ends or has been silent for 20 s: what it printed, empty
// when it could not start; `started`, when given, is when it was spawned.
std::string runOn(const std::string& program, const cpu_set_t& core,
                  Clock::time_point* started = nullptr);
// Runs `program` on `core`: the seconds from the spawn to the first paint it reports.
double startUp(const std::string& program, const cpu_set_t& core);

} // namespace bench
