// A month of a device at full speed: what each line costs in memory once its bytes are in the
// temporary file, what that file takes on the disk, and a jump to any line of the log with
// its repaint. The lines go straight into a view's log, without a pseudo-terminal: a hundred
// million lines through one would take longer than the rest of the bench together.

#include "figure.h"
#include "log_view.h"
#include "measure.h"
#include "stream.h"

#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {
namespace {

// 115200 baud, 8N1: 11,520 bytes a second, 82 bytes a line.
constexpr std::int64_t kMsPerLine = 7;
constexpr double kMonthLines = 370e6;

struct Point {
    std::size_t lines;
    std::uint64_t anonymous;
};

void monthFigures(const Options& options) {
    const std::size_t lines = options.quick ? 10000000 : 100000000;
    section(format("A month's log: %zu lines of 80 characters, straight into the log", lines));
    LogView view;
    view.resize(1000, 700);
    view.show();
    std::int64_t now = 1800000000000;
    view.setClock([&now] { return now; });
    const std::string block = lineBlock(12800, "\r\n");
    // Past the resident budget from the first point on, so that what grows is what each line
    // costs once its bytes are in the file.
    std::vector<std::size_t> at = {2000000, 10000000};
    if (lines > at.back())
        at.push_back(lines);
    std::vector<Point> points;
    const auto started = Clock::now();
    for (const std::size_t target : at) {
        while (view.Lines().lineCount() < target) {
            view.addLines(block, currentLineTime());
            now += 12800 * kMsPerLine;
            // The disk's pace, so that chunks on their way to the file do not pile up.
            if (view.Lines().lineCount() % (64 * 12800) == 0)
                view.settle();
        }
        view.settle();
        points.push_back({view.Lines().lineCount(), anonymousBytes()});
    }
    const double filled = seconds(Clock::now() - started);
    const LogText& log = view.Lines();
    const auto perLine = [&](std::size_t from, std::size_t to) {
        return static_cast<double>(points[to].anonymous - points[from].anonymous) /
               static_cast<double>(points[to].lines - points[from].lines);
    };
    for (std::size_t k = 1; k < points.size(); ++k)
        report(format("memory per line once in the file, %zuM to %zuM lines",
                      points[k - 1].lines / 1000000, points[k].lines / 1000000),
               format("%.2f bytes (the process's own pages)", perLine(k - 1, k)), "< 2.70",
               !log.spillFailed() && perLine(k - 1, k) < 2.7);
    const double perByte =
        static_cast<double>(points.back().anonymous) / static_cast<double>(log.size());
    std::printf("  (by the log's own count: index %.2f and times %.2f bytes a line; %.4f of "
                "the process's own pages per logged byte; filled at %.0f MB/s)\n",
                static_cast<double>(log.indexBytes()) / static_cast<double>(log.lineCount()),
                static_cast<double>(log.timesBytes()) / static_cast<double>(log.lineCount()),
                perByte, static_cast<double>(log.size()) / filled / kMB);
    const double month =
        static_cast<double>(points.back().anonymous) +
        perLine(points.size() - 2, points.size() - 1) *
            (kMonthLines - static_cast<double>(points.back().lines));
    report(format("memory for a month (370M lines), from %zuM lines on", lines / 1000000),
           format("%.0f MB", month / kMB), "< 1000 MB", month < 1e9);

    const int fd = log.duplicateFile();
    struct stat file {};
    ::fstat(fd, &file);
    const auto disk = static_cast<double>(file.st_blocks) * 512;
    const double diskPerByte = disk / static_cast<double>(log.spilledBytes());
    const double diskPerLine =
        diskPerByte * static_cast<double>(log.size()) / static_cast<double>(log.lineCount());
    report("temporary file on the disk per logged byte",
           format("%.4f (%.0f MB on the disk for %.0f MB of log in the file; %.1f bytes a line, "
                  "a month %.1f GB)",
                  diskPerByte, disk / kMB,
                  static_cast<double>(log.spilledBytes()) / kMB, diskPerLine,
                  diskPerLine * kMonthLines / 1e9),
           "<= 1.01", fd >= 0 && diskPerByte <= 1.01);

    // Jumps to lines far apart, each of whose bytes are read from the disk (the file's pages
    // dropped before each), and the repaint there.
    QTest::qWait(200); // the view follows the end
    QScrollBar& bar = *view.verticalScrollBar();
    const auto last = static_cast<std::size_t>(bar.maximum());
    std::vector<double> medians;
    for (const std::size_t place : {std::size_t{0}, last / 2, last - 9 * 50000}) {
        std::vector<double> times;
        for (std::size_t round = 0; round < 9; ++round) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            const auto start = Clock::now();
            bar.setValue(static_cast<int>(place + round * 50000));
            view.viewport()->repaint();
            times.push_back(millis(Clock::now() - start));
        }
        medians.push_back(median(times));
    }
    ::close(fd);
    const double worst = *std::max_element(medians.begin(), medians.end());
    report(format("jump to a line of %zuM and its repaint", lines / 1000000),
           format("%.2f ms at worst (start %.2f, middle %.2f, end %.2f; medians of 9)", worst,
                  medians[0], medians[1], medians[2]),
           "<= 20 ms", worst <= 20);
}

const bool registered = addGroup({"month", 45, monthFigures});

} // namespace
} // namespace bench
