// The drain: how fast the window takes a flood of lines, against a bare reader of the same
// pseudo-terminal, what the lines' times of arrival cost, and how it answers the operator
// meanwhile.

#include "figure.h"
#include "log_recording.h"
#include "log_text.h"
#include "log_view.h"
#include "stream.h"

#include <QFile>

#include <cstdio>

namespace bench {
namespace {

void drainFigures(const Options& options) {
    section("Drain: 20 MB of 80-character lines ending CR LF");
    const int rounds = options.quick ? 1 : 11;
    const std::size_t lines = 20 * kMB / kLineBytes;
    const std::string block = lineBlock(lines, "\r\n");
    std::vector<double> bare, window, uiCpu, readerCpu, bareCpu, timesPerLine;
    Observed all;
    all.finished = true;
    const auto bareRun = [&] {
        const ThreadCpu before = threadCpu();
        bare.push_back(bareReaderRate(block, block.size()));
        bareCpu.push_back(spent(before, threadCpu(), "bench"));
    };
    // Each round's ratio is taken against the bare reader runs just before and just after it:
    // the machine's pace drifts between rounds far more than within one.
    betweenBaselines(rounds, bareRun, [&](int) {
        Rig rig;
        const std::size_t target = rig.log().lineCount() + lines;
        const Observed seen =
            drive(rig, block, block.size(), [&] { return rig.log().lineCount() >= target; });
        window.push_back(static_cast<double>(block.size()) / seen.seconds);
        timesPerLine.push_back(static_cast<double>(rig.log().timesBytes()) /
                               static_cast<double>(rig.log().lineCount()));
        uiCpu.push_back(spent(seen.cpuAtStart, seen.cpuAtEnd, "bench"));
        readerCpu.push_back(spent(seen.cpuAtStart, seen.cpuAtEnd, "port reader"));
        all.finished = all.finished && seen.finished;
        all.longestTickGapMs = std::max(all.longestTickGapMs, seen.longestTickGapMs);
        all.keyLatencyMs.insert(all.keyLatencyMs.end(), seen.keyLatencyMs.begin(),
                                seen.keyLatencyMs.end());
    });
    const std::vector<double> ratios = ratiosToNeighbours(window, bare);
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
    // Each line keeps the time its read came off the line at.
    const double times = median(timesPerLine);
    report("the lines' times, per line of the drain",
           format("%.2f bytes (median of %d)", times, rounds), "< 4 bytes", times < 4);
    responsiveness("during the drain", all, true);
}

// The same drain into a window that logs to a file, against one that does not, in pairs one
// right after the other; the file is written through the page cache like any other.
void loggingFigures(const Options& options) {
    section("Drain while logging to a file: 20 MB of 80-character lines ending CR LF");
    const int rounds = options.quick ? 1 : 11;
    const std::size_t lines = 20 * kMB / kLineBytes;
    const std::string block = lineBlock(lines, "\r\n");
    std::vector<double> plain, logged;
    bool finished = true, written = true;
    const auto run = [&](bool logging) {
        Rig rig;
        const std::string file = rig.place->workFolder() + "/bench.log";
        std::unique_ptr<LogRecording> recording;
        if (logging) {
            recording = std::make_unique<LogRecording>(rig.log(), file, false);
            QObject::connect(rig.form().Memo1, &LogView::linesAdded, recording.get(),
                             &LogRecording::linesAdded);
        }
        const std::size_t target = rig.log().lineCount() + lines;
        const Observed seen =
            drive(rig, block, block.size(), [&] { return rig.log().lineCount() >= target; });
        (logging ? logged : plain).push_back(static_cast<double>(block.size()) / seen.seconds);
        finished = finished && seen.finished;
        recording.reset();
        if (logging)
            written = written && QFile(QString::fromStdString(file)).size() ==
                                     static_cast<qint64>(rig.log().size());
    };
    alternate(rounds, [&](int) { run(false); }, [&](int) { run(true); });
    std::vector<double> ratios;
    for (std::size_t i = 0; i < logged.size(); ++i)
        ratios.push_back(logged[i] / plain[i]);
    const double ratio = median(ratios);
    report("drain while logging to a file vs without",
           format("%.1f MB/s vs %.1f MB/s: %.2f (medians of %d pairs)", median(logged) / kMB,
                  median(plain) / kMB, ratio, rounds),
           ">= 0.90", finished && written && ratio >= 0.9);
    std::printf("  (each pair's ratio:");
    for (const double r : ratios)
        std::printf(" %.2f", r);
    std::printf(")\n");
}

const bool registered = addGroup({"drain", 30, drainFigures});
const bool loggingRegistered = addGroup({"logging", 31, loggingFigures});

} // namespace
} // namespace bench
