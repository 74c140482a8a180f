/*
 * Helpers that every figure measures with. They convert clock durations, format text, and take
 * medians and ranges over rounds. They order paired rounds and compute ratios against neighbouring
 * baselines. They read the process's memory and its threads' CPU from /proc, and track a 10 ms
 * timer's longest gap on the calling thread. They also spawn a program pinned to one core and
 * collect what it prints.
 */
#include "measure.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn needs the parent's environment passed in explicitly.
extern char** environ;

namespace bench {

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string format(const char* pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    // Longer results are cut to 255 characters plus the terminator.
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper middle value: {1, 2, 3, 4} gives index 2, so 3.
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string range(const std::vector<double>& values, const char* each) {
    if (values.empty())
        return "none";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return format(each, *low) + " to " + format(each, *high);
}

void alternate(int rounds, const std::function<void(int)>& first,
               const std::function<void(int)>& second) {
    // Round 0 runs first then second, round 1 second then first, and so on.
    for (int round = 0; round < rounds; ++round)
        if (round % 2 == 0) {
            first(round);
            second(round);
        } else {
            second(round);
            first(round);
        }
}

void betweenBaselines(int rounds, const std::function<void()>& baseline,
                      const std::function<void(int)>& measured) {
    // With rounds = 3 the order is baseline, measured, baseline, measured, baseline, measured,
    // baseline: four baselines for three rounds.
    baseline();
    for (int round = 0; round < rounds; ++round) {
        measured(round);
        baseline();
    }
}

std::vector<double> ratiosToNeighbours(const std::vector<double>& measured,
                                       const std::vector<double>& baseline) {
    std::vector<double> ratios;
    // Example: a measured 90 between baselines of 100 and 80 gives 2 * 90 / 180 = 1.0. A round
    // without a baseline after it gets no ratio.
    for (std::size_t i = 0; i < measured.size() && i + 1 < baseline.size(); ++i)
        ratios.push_back(2 * measured[i] / (baseline[i] + baseline[i + 1]));
    return ratios;
}

namespace {
// Scans the whitespace-separated words for the field's label. The number after it is in kB. A
// field that is absent gives 0.
std::uint64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == field) {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    return 0;
}
} // namespace

std::uint64_t residentBytes() {
    return statusBytes("VmRSS:");
}

std::uint64_t anonymousBytes() {
    return statusBytes("RssAnon:");
}

ThreadCpu threadCpu() {
    ThreadCpu cpu;
    // Each task's name and the first number of its schedstat, its time on a CPU in nanoseconds.
    // Threads sharing a name are summed.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm"), stat(task.path() / "schedstat");
        std::string name;
        double nanoseconds = 0;
        if (std::getline(comm, name) && stat >> nanoseconds)
            cpu[name] += nanoseconds / 1e6;
    }
    return cpu;
}

double spent(const ThreadCpu& from, const ThreadCpu& to, const std::string& thread) {
    const auto a = from.find(thread), b = to.find(thread);
    // A thread absent from either reading counts as 0 ms there.
    return (b == to.end() ? 0 : b->second) - (a == from.end() ? 0 : a->second);
}

double total(const ThreadCpu& cpu) {
    double ms = 0;
    for (const auto& [thread, spentMs] : cpu)
        ms += spentMs;
    return ms;
}

TimerGap::TimerGap() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const auto now = Clock::now();
        longest_ = std::max(longest_, millis(now - last_));
        last_ = now;
    });
    timer_.start();
}

double TimerGap::longestMs() const {
    // Counts the gap still open, so a thread held right now shows its full hold.
    return std::max(longest_, millis(Clock::now() - last_));
}

double timerGapUntil(const std::function<bool()>& done, double& took) {
    const auto started = Clock::now();
    const TimerGap gap;
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    took = seconds(Clock::now() - started);
    return gap.longestMs();
}

cpu_set_t lastCore() {
    cpu_set_t allowed, core;
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&core);
    // Picks the highest-numbered allowed CPU.
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &core);
            break;
        }
    return core;
}

std::string runOn(const std::string& program, const cpu_set_t& core, Clock::time_point* started) {
    int pipe[2];
    // O_CLOEXEC closes both original ends in the child at exec. Only the copy dup2 places on its
    // stdout stays open.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    // The child inherits the spawning thread's cores.
    cpu_set_t own;
    ::sched_getaffinity(0, sizeof own, &own);
    ::sched_setaffinity(0, sizeof core, &core);
    // Taken after the affinity change, right before the spawn, so the start-up time leaves out the
    // pinning.
    const auto start = Clock::now();
    const int failed = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    ::sched_setaffinity(0, sizeof own, &own);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string out;
    char buffer[64];
    pollfd p{pipe[0], POLLIN, 0};
    // Reads until end of file, a read error, or 20 s without output.
    while (!failed && ::poll(&p, 1, 20000) > 0) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    if (!failed) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    if (started)
        *started = start;
    return out;
}

double startUp(const std::string& program, const cpu_set_t& core) {
    Clock::time_point start;
    const std::string out = runOn(program, core, &start);
    // A program that printed nothing gives 1e9 s, which fails the figure rather than throwing.
    if (out.empty())
        return 1e9;
    // The child prints its steady clock's count, which is read back here as a reading of this
    // process's clock.
    const Clock::time_point painted{Clock::duration{std::stoll(out)}};
    return seconds(painted - start);
}

} // namespace bench
