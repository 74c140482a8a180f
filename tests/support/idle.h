#pragma once
// What the process spends while it should have nothing to do: its CPU time, and how often its
// threads went to sleep and woke again. The wake-ups tell a loop that looks again and again
// whatever the pace of the machine; the CPU time tells one that never sleeps.

#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

// Wake-ups an idle second may hold: the last repaint of what happened just before.
constexpr long kIdleWakeups = 3;

struct Idle {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long wakeups = 0;

    QString figures() const {
        return QString("%1 wake-ups, %2 % CPU in %3 s")
            .arg(wakeups)
            .arg(cpuSeconds / wallSeconds * 100)
            .arg(wallSeconds);
    }
};

inline double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times the threads of the process have given up the processor to wait.
inline long sleepsSoFar() {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(24));
    }
    return total;
}

// Runs the event loop for `ms` and tells what that cost. Not QTest::qWait, which wakes every
// 10 ms itself; the one wake-up of the timer that ends the wait is not counted.
inline Idle idleFor(int ms) {
    const long sleeps = sleepsSoFar();
    const double cpu = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    QEventLoop idle;
    QTimer::singleShot(ms, &idle, &QEventLoop::quit);
    idle.exec();
    Idle spent;
    spent.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    spent.cpuSeconds = processCpuSeconds() - cpu;
    spent.wakeups = sleepsSoFar() - sleeps - 1;
    return spent;
}
