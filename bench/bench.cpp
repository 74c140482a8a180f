// The figures of scale and speed, each measured through a pseudo-terminal into the real
// window (offscreen) and, where it is a speed, as a ratio to a baseline measured in the same
// run, since the machines it runs on are noisy. `bench --quick` is a smoke run with smaller
// sizes. The exit status is 0 when every figure holds its goal.

#include "find_window.h"
#include "fixture.h"
#include "heap.h"
#include "live_line_view.h"
#include "log_export.h"
#include "log_search.h"
#include "log_view.h"
#include "registry.h"
#include "vacomm.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMB = 1000 * 1000;
constexpr std::size_t kLineBytes = 82; // 80 characters and CR LF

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
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

struct Figure {
    std::string what, value, goal;
    bool holds;
};
std::vector<Figure> figures;

void report(const std::string& what, const std::string& value, const std::string& goal,
            bool holds) {
    figures.push_back({what, value, goal, holds});
    std::printf("  %-44s %-46s goal %-14s %s\n", what.c_str(), value.c_str(), goal.c_str(),
                holds ? "holds" : "MISSED");
    std::fflush(stdout);
}

void section(const char* title) {
    std::printf("%s\n", title);
    std::fflush(stdout);
}

std::uint64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    return 0;
}

// `count` numbered lines of 80 characters, each followed by `ending`.
std::string lineBlock(std::size_t count, const std::string& ending) {
    std::string block;
    block.reserve(count * (80 + ending.size()));
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = format("%08zu ", i);
        for (char c = 'A'; line.size() < 80; c = c == 'Z' ? 'A' : char(c + 1))
            line.push_back(c);
        block += line + ending;
    }
    return block;
}

// The device's end of the line on a thread of its own: sends `total` bytes, `block` over and
// over, as fast as the pseudo-terminal takes them, and notes when bytes come back.
class DeviceSide {
public:
    DeviceSide(int fd, std::string_view block, std::uint64_t total)
        : started(Clock::now()), fd_(fd), block_(block), total_(total) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~DeviceSide() {
        stop_ = true;
        thread_.join();
    }
    DeviceSide(const DeviceSide&) = delete;
    DeviceSide& operator=(const DeviceSide&) = delete;

    const Clock::time_point started;
    std::atomic<std::uint64_t> received{0};
    std::atomic<Clock::rep> lastArrival{0};

private:
    void run() {
        // Named so that a profile of the bench tells the device's work from the window's.
        ::pthread_setname_np(::pthread_self(), "device");
        std::uint64_t sent = 0;
        std::size_t at = 0;
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, static_cast<short>(POLLIN | (sent < total_ ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    lastArrival = Clock::now().time_since_epoch().count();
                    received += static_cast<std::uint64_t>(n);
                }
            }
            if (sent < total_ && (p.revents & POLLOUT)) {
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(block_.size() - at, total_ - sent));
                const ssize_t n = ::write(fd_, block_.data() + at, want);
                if (n > 0) {
                    sent += static_cast<std::uint64_t>(n);
                    at = (at + static_cast<std::size_t>(n)) % block_.size();
                }
            }
            if (p.revents & (POLLERR | POLLHUP))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int fd_;
    std::string_view block_; // outlives the device
    std::uint64_t total_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loop of `read` on the port's side of a fresh pseudo-terminal: the rate the line itself
// allows, in bytes per second.
double bareReaderRate(const std::string& block, std::uint64_t total) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return 0;
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    std::uint64_t got = 0;
    double rate = 0;
    {
        DeviceSide device(master, block, total);
        std::vector<char> buffer(64 * 1024);
        while (got < total) {
            const ssize_t n = ::read(slave, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            got += static_cast<std::uint64_t>(n);
        }
        rate = static_cast<double>(got) / seconds(Clock::now() - device.started);
    }
    ::close(slave);
    ::close(master);
    return rate;
}

// The window connected to COM1, a pseudo-terminal whose far end the bench drives.
struct Rig {
    // A window in a profile of its own.
    Rig() : ownPlace(std::make_unique<Workplace>()) { start(*ownPlace); }
    // A second window beside `other`, in its profile but on a device of its own.
    explicit Rig(Rig& other) { start(*other.place); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    TForm1& form() { return *w->form; }
    const LogText& log() { return w->form->Memo1->Lines(); }

    std::unique_ptr<Workplace> ownPlace;
    Workplace* place = nullptr;
    FakeDevice device;
    std::unique_ptr<Window> w;

private:
    void start(Workplace& in) {
        place = &in;
        // The window opens COM1 as it starts; a window already running keeps its own port.
        place->alias("COM1", device.portPath());
        w = std::make_unique<Window>();
        if (!w->form->VaComm1->Active())
            throw std::runtime_error("the window did not connect to its port");
        // The first paint loads fonts; that is start-up, not the figures measured here.
        if (!QTest::qWaitForWindowExposed(w->form.get()))
            throw std::runtime_error("the window was never shown");
        QTest::qWait(100);
    }
};

// CPU time so far of this process's threads by name, in milliseconds: the window's thread is
// "bench", the port's reader "port reader", the far end "device".
using ThreadCpu = std::map<std::string, double>;
ThreadCpu threadCpu() {
    ThreadCpu cpu;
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
    return (b == to.end() ? 0 : b->second) - (a == from.end() ? 0 : a->second);
}

// What the user-interface thread went through while the window took a stream.
struct Observed {
    struct Reached {
        Clock::time_point when;
        ThreadCpu cpu;
    };
    double seconds = 0;      // from the first byte sent to `done`
    std::vector<Reached> at; // each of the given line counts
    ThreadCpu cpuAtStart, cpuAtEnd;
    double longestTickGapMs = 0;
    std::vector<double> keyLatencyMs;
    bool finished = false;
};

// Streams `total` bytes of `block` into the window until `done()` holds after a received
// event, with a 10 ms timer ticking and, when `typing`, a key typed every 50 ms.
Observed drive(Rig& rig, const std::string& block, std::uint64_t total,
               const std::function<bool()>& done, std::vector<std::size_t> lineMarks = {},
               bool typing = true, int timeoutMs = 600000) {
    Observed seen;
    seen.at.resize(lineMarks.size());
    QEventLoop loop;
    std::size_t nextMark = 0;
    TVaComm& port = *rig.form().VaComm1;
    const auto handler = port.OnRxChar;
    port.OnRxChar = [&](int count) {
        handler(count);
        const std::size_t lines = rig.log().lineCount();
        while (nextMark < lineMarks.size() && lines >= lineMarks[nextMark])
            seen.at[nextMark++] = {Clock::now(), threadCpu()};
        if (!seen.finished && done()) {
            seen.finished = true;
            seen.cpuAtEnd = threadCpu();
            loop.quit();
        }
    };

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    Clock::time_point lastTick = Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        seen.longestTickGapMs = std::max(seen.longestTickGapMs, millis(now - lastTick));
        lastTick = now;
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);

    seen.cpuAtStart = threadCpu();
    DeviceSide device(rig.device.deviceFd(), block, total);
    std::atomic<bool> drained{false};
    std::thread typist;
    QWidget* target = rig.form().Memo1;
    if (typing)
        typist = std::thread([&] {
            ::pthread_setname_np(::pthread_self(), "typist");
            while (!drained) {
                const std::uint64_t before = device.received;
                const auto typed = Clock::now();
                QCoreApplication::postEvent(
                    target, new QKeyEvent(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k"));
                while (device.received == before && !drained)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (device.received == before)
                    break;
                const Clock::time_point arrived{Clock::duration{device.lastArrival.load()}};
                seen.keyLatencyMs.push_back(millis(arrived - typed));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    lastTick = Clock::now();
    ticker.start();
    loop.exec();
    const auto end = Clock::now();
    ticker.stop();
    drained = true;
    if (typist.joinable())
        typist.join();
    port.OnRxChar = handler;
    seen.seconds = seconds(end - device.started);
    return seen;
}

double median(std::vector<double> values);
template <class Item> double median(const std::vector<Item>& items, double Item::*field) {
    std::vector<double> values;
    for (const Item& item : items)
        values.push_back(item.*field);
    return median(std::move(values));
}

void responsiveness(const char* during, const Observed& seen, bool withKeys) {
    report(format("longest 10 ms timer gap, %s", during), format("%.1f ms", seen.longestTickGapMs),
           "<= 50 ms", seen.finished && seen.longestTickGapMs <= 50);
    if (!withKeys)
        return;
    const auto& l = seen.keyLatencyMs;
    const double worst = l.empty() ? 1e9 : *std::max_element(l.begin(), l.end());
    report(format("key to device, %s", during),
           format("worst %.2f ms, median %.2f ms of %zu keys", worst, median(l), l.size()),
           "<= 10 ms", !l.empty() && worst <= 10);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void drainFigures(int rounds) {
    section("Drain: 20 MB of 80-character lines ending CR LF");
    const std::size_t lines = 20 * kMB / kLineBytes;
    const std::string block = lineBlock(lines, "\r\n");
    std::vector<double> bare, window, uiCpu, readerCpu, bareCpu;
    Observed all;
    all.finished = true;
    const auto bareRun = [&] {
        const ThreadCpu before = threadCpu();
        bare.push_back(bareReaderRate(block, block.size()));
        bareCpu.push_back(spent(before, threadCpu(), "bench"));
    };
    bareRun();
    for (int round = 0; round < rounds; ++round) {
        Rig rig;
        const std::size_t target = rig.log().lineCount() + lines;
        const Observed seen =
            drive(rig, block, block.size(), [&] { return rig.log().lineCount() >= target; });
        window.push_back(static_cast<double>(block.size()) / seen.seconds);
        uiCpu.push_back(spent(seen.cpuAtStart, seen.cpuAtEnd, "bench"));
        readerCpu.push_back(spent(seen.cpuAtStart, seen.cpuAtEnd, "port reader"));
        all.finished = all.finished && seen.finished;
        all.longestTickGapMs = std::max(all.longestTickGapMs, seen.longestTickGapMs);
        all.keyLatencyMs.insert(all.keyLatencyMs.end(), seen.keyLatencyMs.begin(),
                                seen.keyLatencyMs.end());
        bareRun();
    }
    // Each round's ratio is taken against the bare reader runs just before and just after it:
    // the machine's pace drifts between rounds far more than within one.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < window.size(); ++i)
        ratios.push_back(2 * window[i] / (bare[i] + bare[i + 1]));
    const double rate = median(window), line = median(bare), ratio = median(ratios);
    report("drain rate vs a bare reader",
           format("%.1f MB/s vs %.1f MB/s: %.2f (medians of %d)", rate / kMB, line / kMB, ratio,
                  rounds),
           ">= 0.80", all.finished && ratio >= 0.8);
    std::printf(
        "  (CPU per 20 MB, medians: window's thread %.0f ms, port reader %.0f ms; bare reader "
        "%.0f ms)\n  (each round's ratio:",
        median(uiCpu), median(readerCpu), median(bareCpu));
    for (const double r : ratios)
        std::printf(" %.2f", r);
    std::printf(")\n");
    responsiveness("during the drain", all, true);
}

// 100,000 lines streamed into the window, timed after the first 1,000 of the stream, which
// let the stream settle; with the CPU time the window's thread and the port reader took.
constexpr std::size_t kSettle = 1000, kStretch = 100000;
struct Stretch {
    double perLine = 0, ui = 0, reader = 0;
    bool finished = false;
};
Stretch stretch(Rig& rig, const std::string& block) {
    const std::size_t base = rig.log().lineCount();
    const Observed seen = drive(
        rig, block, (kSettle + kStretch) * kLineBytes,
        [&] { return rig.log().lineCount() >= base + kSettle + kStretch; },
        {base + kSettle, base + kSettle + kStretch}, false);
    Stretch s;
    s.finished = seen.finished;
    if (!s.finished)
        return s;
    const Observed::Reached &from = seen.at[0], &to = seen.at[1];
    s.perLine = seconds(to.when - from.when) / kStretch;
    s.ui = spent(from.cpu, to.cpu, "bench");
    s.reader = spent(from.cpu, to.cpu, "port reader");
    return s;
}

// One window takes `lines` lines; then the memory it holds per logged byte. Time per line:
// pairs of stretches, one into that window's log, one into a fresh window's, one right after
// the other. The machine's pace changes between modes that last for seconds, and a stream's
// first lines run faster than the rest even into a bare reader; paired stretches, each the
// start of a stream, see the same pace and the same start.
void sizeFigures(std::size_t lines, int pairs) {
    section(format("Scale: %zu lines of 80 characters through the window", lines).c_str());
    const std::string block = lineBlock(12800, "\r\n");
    Rig full;
    const std::size_t fill = lines - (kSettle + kStretch);
    const auto started = Clock::now();
    const Observed filled = drive(
        full, block, fill * kLineBytes, [&] { return full.log().lineCount() >= fill; }, {}, false);
    std::vector<Stretch> large, first;
    large.push_back(stretch(full, block));
    const double fillRate =
        static_cast<double>(full.log().size()) / seconds(Clock::now() - started);
    const std::uint64_t resident = residentBytes(), logged = full.log().size();
    const double memory = static_cast<double>(resident) / static_cast<double>(logged);
    report("resident memory per logged byte",
           format("%.3f (%.0f MB resident, %.0f MB logged in %zu lines)", memory,
                  static_cast<double>(resident) / kMB, static_cast<double>(logged) / kMB,
                  full.log().lineCount()),
           "<= 0.30", filled.finished && large[0].finished && memory <= 0.3);
    if (full.log().spillFailed())
        report("log written to its temporary file", "failed: held in memory", "written", false);

    // The order within a pair alternates, so that a drift of pace favours neither side.
    for (int pair = 0; pair < pairs; ++pair) {
        const bool freshFirst = pair % 2 == 1;
        if (pair > 0 && !freshFirst)
            large.push_back(stretch(full, block));
        {
            Rig fresh(full);
            first.push_back(stretch(fresh, block));
        }
        if (freshFirst)
            large.push_back(stretch(full, block));
    }
    std::vector<double> ratios;
    bool finished = true;
    for (int i = 0; i < pairs; ++i) {
        finished = finished && large[i].finished && first[i].finished;
        ratios.push_back(large[i].perLine / first[i].perLine);
    }
    const double ratio = median(ratios);
    const std::size_t millions = lines / 1000000;
    report(format("time per line at %zuM lines vs the first 100k", millions),
           format("%.2f us vs %.2f us: %.2f (medians of %d pairs)",
                  median(large, &Stretch::perLine) * 1e6, median(first, &Stretch::perLine) * 1e6,
                  ratio, pairs),
           "<= 1.20", finished && ratio <= 1.2);
    std::printf("  (filled at %.1f MB/s; CPU per 100k, medians, at %zuM lines vs the first: "
                "window's thread %.1f vs %.1f ms, port reader %.1f vs %.1f ms)\n",
                fillRate / kMB, millions, median(large, &Stretch::ui), median(first, &Stretch::ui),
                median(large, &Stretch::reader), median(first, &Stretch::reader));
}

// One line of `bytes` without any LF, as from a device that ends its lines with CR alone.
Observed longLine(std::uint64_t bytes) {
    const std::string block = lineBlock(1000, "\r");
    Rig rig;
    std::uint64_t expected = rig.form().Memo2->text().size();
    for (std::uint64_t i = 0; i < bytes; ++i)
        expected += block[i % block.size()] != '\r';
    return drive(
        rig, block, bytes, [&] { return rig.form().Memo2->text().size() >= expected; }, {}, false);
}

void longLineFigures() {
    section("Long line: 20 MB without LF");
    const Observed small = longLine(2 * kMB);
    const Observed large = longLine(20 * kMB);
    report("20 MB line handled in", format("%.2f s", large.seconds), "<= 2 s",
           large.finished && large.seconds <= 2);
    responsiveness("during the long line", large, false);
    report("20 MB vs 2 MB",
           format("%.2f s vs %.2f s: %.1f", large.seconds, small.seconds,
                  large.seconds / small.seconds),
           "<= 12", small.finished && large.finished && large.seconds <= 12 * small.seconds);
}

// Lines of `bytes` holding a tab every 81 bytes, each ended by CR LF: the timer while three
// of them arrive, then repaints of a log view whose every row is such a line, at the start,
// the middle and the far end of the lines.
void tabbedLineFigures(std::size_t bytes) {
    section(format("Tabbed lines: lines of %zu MiB with tabs", bytes >> 20).c_str());
    std::string line = lineBlock(bytes / 81 + 1, "\t");
    line.resize(bytes);
    line += "\r\n";
    Rig rig;
    constexpr std::size_t kArriving = 3;
    const std::size_t target = rig.log().lineCount() + kArriving;
    const Observed seen = drive(
        rig, line, kArriving * line.size(), [&] { return rig.log().lineCount() >= target; }, {},
        false);
    responsiveness("while the lines arrive", seen, false);

    LogView& view = *rig.form().Memo1;
    const std::size_t rows =
        static_cast<std::size_t>(view.viewport()->height() / view.fontMetrics().lineSpacing() + 2);
    while (view.Lines().lineCount() < rows)
        view.addLine(std::string_view(line).substr(0, bytes));
    QTest::qWait(200); // the view follows the end
    QScrollBar& sideways = *view.horizontalScrollBar();
    std::vector<double> medians, first;
    for (const double at : {0.0, 0.5, 1.0}) {
        sideways.setValue(static_cast<int>(at * sideways.maximum()));
        std::vector<double> times;
        for (int i = 0; i < 9; ++i) {
            const auto start = Clock::now();
            view.viewport()->repaint();
            times.push_back(millis(Clock::now() - start));
        }
        first.push_back(times.front());
        medians.push_back(median(times));
    }
    const double worst = *std::max_element(medians.begin(), medians.end());
    report(format("repaint of %zu rows of such lines", rows),
           format("%.2f ms at worst (start %.2f, middle %.2f, end %.2f)", worst, medians[0],
                  medians[1], medians[2]),
           "<= 20 ms", seen.finished && view.Lines().lineCount() >= rows && worst <= 20);
    std::printf("  (first repaint at each place, the bytes read from the log's file: %.1f, %.1f, "
                "%.1f ms)\n",
                first[0], first[1], first[2]);
}

bool copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buffer(4 << 20);
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
    }
    // The export makes its file durable; so must the copy it is held against.
    ok = ok && ::fsync(out) == 0;
    ::close(in);
    ::close(out);
    return ok;
}

void exportFigures(std::uint64_t bytes, int rounds) {
    section(format("Export: a log of %.0f MB", static_cast<double>(bytes) / kMB).c_str());
    QTemporaryDir folder(QDir::currentPath() + "/bench-export-XXXXXX");
    const std::string dir = folder.path().toStdString();
    LogText log;
    const std::string block = lineBlock(1000, "");
    for (std::size_t i = 0; log.size() < bytes; i = (i + 80) % block.size())
        log.addLine(std::string_view(block).substr(i, 80));
    const std::string source = dir + "/source.txt";
    saveLogToFile(log, source);
    double copyBest = 1e9, exportBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        if (!copyFile(source, dir + "/copy.txt"))
            throw std::runtime_error("copy failed");
        copyBest = std::min(copyBest, seconds(Clock::now() - start));
        ::unlink((dir + "/copy.txt").c_str());
        start = Clock::now();
        saveLogToFile(log, dir + "/export.txt");
        exportBest = std::min(exportBest, seconds(Clock::now() - start));
        ::unlink((dir + "/export.txt").c_str());
    }
    const double size = static_cast<double>(log.size());
    report("export rate vs copying the bytes",
           format("%.0f MB/s vs %.0f MB/s: %.2f", size / exportBest / kMB, size / copyBest / kMB,
                  copyBest / exportBest),
           ">= 0.80", exportBest * 0.8 <= copyBest);
}

// Runs `program` on `core` and gives the seconds from the spawn to the first paint it reports.
double startUp(const std::string& program, const cpu_set_t& core) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return 1e9;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    // The child inherits the spawning thread's cores.
    cpu_set_t own;
    ::sched_getaffinity(0, sizeof own, &own);
    ::sched_setaffinity(0, sizeof core, &core);
    const auto start = Clock::now();
    const int failed = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    ::sched_setaffinity(0, sizeof own, &own);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string out;
    char buffer[64];
    pollfd p{pipe[0], POLLIN, 0};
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
    if (out.empty())
        return 1e9;
    const Clock::time_point painted{Clock::duration{std::stoll(out)}};
    return seconds(painted - start);
}

// The last core this process may use. Programs compared start on the same core: on this
// machine the cores differ in pace, and which one each program landed on moved the medians
// by a third.
cpu_set_t lastCore() {
    cpu_set_t allowed, core;
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&core);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &core);
            break;
        }
    return core;
}

void startUpFigures(int runs) {
    section("Start-up to the first painted window");
    Workplace place;
    FakeDevice device;
    place.alias("COM1", device.portPath());
    const cpu_set_t core = lastCore();
    std::vector<double> app, empty;
    for (int i = 0; i < runs; ++i) {
        empty.push_back(startUp(STARTUP_EMPTY, core));
        app.push_back(startUp(STARTUP_APP, core));
    }
    const double a = median(app), e = median(empty);
    report("start-up vs an empty Qt window",
           format("%.0f ms vs %.0f ms: %.2f (medians of %d)", a * 1e3, e * 1e3, a / e, runs),
           "<= 1.50", a <= 1.5 * e);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A hive that other programs share: `keys` keys of their own before the tool's.
std::string crowdedHive(const std::string& own, std::size_t keys) {
    std::string hive = "REGEDIT4\r\n\r\n";
    for (std::size_t i = 0; i < keys; ++i)
        hive += format("[HKEY_LOCAL_MACHINE\\K%05zu]\r\n\r\n", i);
    return hive + own.substr(own.find('['));
}

// Start-up and close with a hive of 20,000 keys against the hive of a first run, which holds
// the tool's key alone; the runs alternate.
void crowdedHiveFigures(int runs) {
    section("Settings in a hive of 20,000 keys");
    Workplace place;
    FakeDevice device;
    place.alias("COM1", device.portPath());
    const std::string hive = machineHivePath().string();
    // The windows of this process hold the single-instance guard of a runtime folder of
    // their own, so that the programs started meanwhile do not find a copy running.
    const QByteArray programsRuntime = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir windowsRuntime;
    const auto window = [&] {
        qputenv("XDG_RUNTIME_DIR", windowsRuntime.path().toUtf8());
        auto w = std::make_unique<Window>(false);
        qputenv("XDG_RUNTIME_DIR", programsRuntime);
        return w;
    };
    window()->form->close();
    std::string own;
    std::getline(std::ifstream(hive, std::ios::binary), own, '\0');
    const std::string crowded = crowdedHive(own, 20000);
    const cpu_set_t core = lastCore();
    std::vector<double> startSmall, startCrowded, closeSmall, closeCrowded;
    for (int i = 0; i < runs; ++i)
        for (const bool isCrowded : {false, true}) {
            writeBytes(hive, isCrowded ? crowded : own);
            (isCrowded ? startCrowded : startSmall).push_back(startUp(STARTUP_APP, core));
            writeBytes(hive, isCrowded ? crowded : own);
            const auto w = window();
            const auto start = Clock::now();
            w->form->close();
            (isCrowded ? closeCrowded : closeSmall).push_back(seconds(Clock::now() - start));
        }
    const double small = median(startSmall), large = median(startCrowded);
    report(format("start-up, hive of %zu KB vs its own key", crowded.size() / 1000),
           format("%.0f ms vs %.0f ms: %+.0f ms (medians of %d)", large * 1e3, small * 1e3,
                  (large - small) * 1e3, runs),
           "<= +200 ms", large - small <= 0.2);
    const double closedSmall = median(closeSmall), closedLarge = median(closeCrowded);
    report(format("close, hive of %zu KB vs its own key", crowded.size() / 1000),
           format("%.0f ms vs %.0f ms: %+.0f ms (medians of %d)", closedLarge * 1e3,
                  closedSmall * 1e3, (closedLarge - closedSmall) * 1e3, runs),
           "<= +200 ms", closedLarge - closedSmall <= 0.2);
}

// An adapter pulled out and plugged in again: from its link appearing to the port open again,
// and what waiting for one that does not come back costs.
void portFigures(int waitSeconds) {
    section("Ports");
    Workplace place;
    place.removeAliases();
    const std::string adapter = "usb-Bench_Adapter_0001-if00-port0";
    auto device = std::make_unique<FakeDevice>();
    place.plugAdapter(adapter, *device);
    Window w;
    TVaComm& port = *w.form->VaComm1;
    if (!port.Active())
        throw std::runtime_error("the window did not open the adapter as COM1");
    const auto lose = [&] {
        place.unplugAdapter(adapter, *device);
        if (!QTest::qWaitFor([&] { return !w.reporter.boxes.empty(); }, 5000))
            throw std::runtime_error("the adapter's loss was not told");
        w.takeBoxes();
    };

    const auto handler = port.OnDeviceReturned;
    std::vector<double> reopenMs;
    for (int round = 0; round < 10; ++round) {
        auto next = std::make_unique<FakeDevice>(); // before the loss, so on a node of its own
        lose();
        QEventLoop loop;
        Clock::time_point opened{};
        port.OnDeviceReturned = [&] {
            opened = Clock::now();
            handler();
            loop.quit();
        };
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        const auto plugged = Clock::now();
        place.plugAdapter(adapter, *next);
        loop.exec();
        reopenMs.push_back(opened == Clock::time_point{} ? 5000 : millis(opened - plugged));
        device = std::move(next);
    }
    port.OnDeviceReturned = handler;
    const double reopen = median(reopenMs);
    report("replugged adapter open after its link came",
           format("%.2f ms (median of 10, worst %.2f)", reopen,
                  *std::max_element(reopenMs.begin(), reopenMs.end())),
           "<= 1000 ms", reopen <= 1000);

    lose();
    const auto total = [](const ThreadCpu& cpu) {
        double ms = 0;
        for (const auto& [thread, spentMs] : cpu)
            ms += spentMs;
        return ms;
    };
    const double before = total(threadCpu());
    const auto start = Clock::now();
    QEventLoop idle;
    QTimer::singleShot(waitSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double share = (total(threadCpu()) - before) / millis(Clock::now() - start) * 100;
    report(format("CPU while waiting %d s for an adapter", waitSeconds),
           format("%.4f %% of a core", share), "<= 0.1 %", share <= 0.1 && !port.Active());
}

// `lines` lines of 80 characters in blocks of lineBlock's, with a line that Find looks for
// after every 100,000th.
constexpr const char* kSought = "error 4711";
template <class Add> void fillForFind(std::size_t lines, Add add) {
    const std::string block = lineBlock(12500, "\r\n");
    std::string marker = "ERROR 4711 in the device's self-test";
    marker.resize(80, '.');
    for (std::size_t added = 0; added < lines; added += 12500) {
        add(std::string_view(block));
        if ((added / 12500) % 8 == 7)
            add(std::string_view(marker + "\r\n"));
    }
}

// A search of the whole log by the engine alone, from its start until it has reached the
// end: the seconds it took and the lines it found.
std::pair<double, std::size_t> searchThrough(const LogText& log, const std::string& text) {
    std::atomic<bool> woken = false;
    LogSearch search(log, [&] { woken = true; });
    const auto started = Clock::now();
    search.start(text, false);
    std::size_t found = 0;
    while (search.busy()) {
        if (!woken.exchange(false)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        found += search.take().lines.size();
    }
    return {seconds(Clock::now() - started), found};
}

// The temporary file's pages leave the page cache, as after a reboot or a day of logging:
// a first search reads them from the disk.
void dropCachedPages(int fd) {
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// A bare sequential read of the pieces of the log that lie in its temporary file, in the
// search's own slices: the seconds it took.
double bareFileRead(const LogText& log, int fd, std::uint64_t& bytes) {
    const std::vector<LogText::Piece> pieces = log.piecesFrom({});
    std::vector<char> buffer(4 << 20);
    bytes = 0;
    const auto started = Clock::now();
    for (const LogText::Piece& piece : pieces) {
        if (piece.data)
            continue;
        for (std::size_t from = 0; from < piece.size; from += buffer.size()) {
            const std::size_t n = std::min(buffer.size(), piece.size - from);
            if (::pread(fd, buffer.data(), n, static_cast<off_t>(piece.fileOffset + from)) !=
                static_cast<ssize_t>(n))
                throw std::runtime_error("the temporary file did not read back");
            bytes += n;
        }
    }
    return seconds(Clock::now() - started);
}

// The longest gap of a 10 ms timer on the window's thread until `done` holds.
double timerGapUntil(const std::function<bool()>& done, double& took) {
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    Clock::time_point last = Clock::now();
    double longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, millis(now - last));
        last = now;
    });
    const auto started = Clock::now();
    ticker.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    took = seconds(Clock::now() - started);
    longest = std::max(longest, millis(Clock::now() - last));
    return longest;
}

void findFigures(std::size_t lines, int rounds) {
    section(format("Find: a first search through %zu lines of 80 characters", lines).c_str());
    {
        // From memory: a log whose every chunk stays there.
        LogText log(std::size_t{4} << 30);
        fillForFind(lines, [&](std::string_view block) { log.addLines(block); });
        std::vector<double> times;
        std::size_t found = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto [took, n] = searchThrough(log, kSought);
            times.push_back(took);
            found = n;
        }
        const double rate = static_cast<double>(log.size()) / median(times);
        report("search from memory",
               format("%.2f GB/s (%.0f MB in %.0f ms, %zu lines found)", rate / 1e9,
                      static_cast<double>(log.size()) / kMB, median(times) * 1e3, found),
               ">= 1 GB/s", found == lines / 100000 && rate >= 1e9);
    }

    // From the temporary file, through the window: the log view's own log, most of it in its
    // file, searched as the operator types the text into the find window.
    Rig rig;
    LogView* view = rig.form().Memo1;
    fillForFind(lines, [&](std::string_view block) { view->addLines(block); });
    QCoreApplication::processEvents();
    const_cast<LogText&>(rig.log()).settle();
    const LogText& log = rig.log();
    const int fd = log.duplicateFile();
    if (fd < 0)
        throw std::runtime_error("the log has no temporary file");
    FindWindow* find = rig.form().FindDialog1;
    find->open();
    // Its first paint is the window's opening, not the search's.
    if (!QTest::qWaitForWindowExposed(find))
        throw std::runtime_error("the find window was never shown");
    QTest::qWait(100);
    {
        // The machine's disk keeps a cache of its own: the first read of the file after it
        // was written is slower than any later one, whichever reader comes first.
        std::uint64_t warm = 0;
        bareFileRead(log, fd, warm);
    }
    std::vector<double> ratios, searchTimes, bareTimes, gaps;
    std::uint64_t fileBytes = 0;
    bool allFound = true;
    // The order alternates, so that a drift of the machine's pace favours neither.
    const auto bareRound = [&] {
        dropCachedPages(fd);
        bareTimes.push_back(bareFileRead(log, fd, fileBytes));
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 1)
            bareRound();
        dropCachedPages(fd);
        find->text()->clear();
        double took = 0;
        find->text()->setText(QString::fromLatin1(kSought));
        gaps.push_back(timerGapUntil([&] { return !find->searching(); }, took));
        searchTimes.push_back(took);
        allFound = allFound && find->found().lines().size() == lines / 100000;
        if (round % 2 == 0)
            bareRound();
        ratios.push_back(bareTimes.back() / took);
    }
    ::close(fd);
    const double search = median(searchTimes), bare = median(bareTimes), ratio = median(ratios);
    report("search from the file vs a bare read of it",
           format("%.0f MB/s vs %.0f MB/s: %.2f (%.0f of %.0f MB in the file)",
                  static_cast<double>(fileBytes) / search / kMB,
                  static_cast<double>(fileBytes) / bare / kMB, ratio,
                  static_cast<double>(fileBytes) / kMB, static_cast<double>(log.size()) / kMB),
           ">= 0.80", allFound && ratio >= 0.8);
    std::printf("  (the search reads the whole log, the part in memory too; each round's ratio "
                "and timer gap:");
    for (std::size_t i = 0; i < ratios.size(); ++i)
        std::printf(" %.2f %.0f ms,", ratios[i], gaps[i]);
    std::printf(")\n");
    const double gap = *std::max_element(gaps.begin(), gaps.end());
    report("longest 10 ms timer gap, during the search", format("%.1f ms", gap), "<= 50 ms",
           gap <= 50);

    // A flood while the window finds one line in a hundred of it.
    view->clear();
    find->text()->setText(QStringLiteral("99 abc"));
    const std::size_t floodLines = 20 * kMB / kLineBytes;
    const std::string block = lineBlock(floodLines, "\r\n");
    const std::size_t target = rig.log().lineCount() + floodLines;
    const Observed seen =
        drive(rig, block, block.size(), [&] { return rig.log().lineCount() >= target; });
    waitUntil([&] { return !find->searching(); });
    report("lines found during a flood of 20 MB",
           format("%zu of %zu", find->found().lines().size(), floodLines), "all",
           seen.finished && find->found().lines().size() == floodLines / 100);
    responsiveness("during a flood, Find open", seen, true);
}
} // namespace

int main(int argc, char* argv[]) {
    // The window lives in this process: its heap is prepared as the tool's main() does.
    prepareHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    // `--only startup,hive,drain,scale,long,tabs,export,ports,find` picks some of the figures.
    const qsizetype only = args.indexOf(QStringLiteral("--only"));
    const QStringList picked = only >= 0 && only + 1 < args.size()
                                   ? args[only + 1].split(QLatin1Char(','))
                                   : QStringList();
    const auto wanted = [&](const char* name) {
        return picked.isEmpty() || picked.contains(QLatin1String(name));
    };
    // Key events made on the typing thread would otherwise create the keyboard there.
    QInputDevice::primaryKeyboard();
    const auto start = Clock::now();
    try {
        // First, on a machine at rest: after the export the disk is still busy writing back
        // a gigabyte, which slows a starting program more than an empty one.
        if (wanted("startup"))
            startUpFigures(quick ? 3 : 7);
        if (wanted("hive"))
            crowdedHiveFigures(quick ? 1 : 5);
        if (wanted("drain"))
            drainFigures(quick ? 1 : 11);
        if (wanted("scale"))
            sizeFigures(quick ? 1000000 : 10000000, quick ? 3 : 11);
        if (wanted("long"))
            longLineFigures();
        if (wanted("tabs"))
            tabbedLineFigures(quick ? 10 << 20 : 100 << 20);
        if (wanted("export"))
            exportFigures(quick ? 100 * kMB : 1000 * kMB, quick ? 1 : 2);
        if (wanted("ports"))
            portFigures(quick ? 3 : 30);
        if (wanted("find"))
            findFigures(quick ? 1000000 : 10000000, quick ? 1 : 5);
    } catch (const std::exception& e) {
        std::printf("bench failed: %s\n", e.what());
        return 2;
    }
    const auto missed =
        std::count_if(figures.begin(), figures.end(), [](const Figure& f) { return !f.holds; });
    std::printf("%zu figures, %td missed, %.0f s\n", figures.size(), missed,
                seconds(Clock::now() - start));
    return missed == 0 ? 0 : 1;
}
