// Select All and Copy, with and without times, of a log of 243 MB: how long the window's
// thread is held, and the most memory the copy takes beside the log, as a multiple of the
// bytes copied.

#include "anonymous_memory.h"
#include "figure.h"
#include "log_view.h"
#include "measure.h"
#include "stream.h"

#include <QApplication>
#include <QClipboard>


namespace bench {
namespace {

struct CopyRound {
    double idleGapMs, gapMs, took, peakRatio;
};

// One copy from a fresh view: the timer's longest gap while the window stands idle (the
// baseline, in the same round), then from the copy's start until the clipboard holds it.
CopyRound copyRound(std::uint64_t bytes, bool withTimes) {
    LogView view;
    view.resize(600, 400);
    view.show();
    const std::string block = lineBlock(12500, "\r\n");
    while (view.Lines().size() < bytes)
        view.addLines(block);
    view.selectAll();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    CopyRound round{};
    double idle = 0;
    const auto idleEnd = Clock::now() + std::chrono::milliseconds(500);
    round.idleGapMs = timerGapUntil([&] { return Clock::now() >= idleEnd; }, idle);

    AnonymousPeak peak;
    const auto started = Clock::now();
    {
        const TimerGap gap;
        QTimer::singleShot(20, &view, [&] { withTimes ? view.copyWithTimes() : view.copy(); });
        while (QApplication::clipboard()->text() == QStringLiteral("before"))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        round.gapMs = gap.longestMs();
    }
    round.took = seconds(Clock::now() - started);
    const auto copied = static_cast<double>(QApplication::clipboard()->text().size());
    round.peakRatio = static_cast<double>(peak.grown()) / copied;
    QApplication::clipboard()->clear();
    return round;
}

void copyFigures(const Options& options) {
    section("Copy");
    const std::uint64_t bytes = options.quick ? 24 * kMB : 243 * kMB;
    const int rounds = options.quick ? 1 : 3;
    const double mb = static_cast<double>(bytes / kMB);
    for (const bool withTimes : {false, true}) {
        std::vector<CopyRound> all;
        for (int r = 0; r < rounds; ++r)
            all.push_back(copyRound(bytes, withTimes));
        std::vector<double> gaps, idle, ratios, took;
        for (const CopyRound& r : all) {
            gaps.push_back(r.gapMs);
            idle.push_back(r.idleGapMs);
            ratios.push_back(r.peakRatio);
            took.push_back(r.took);
        }
        const char* what = withTimes ? "Copy with times" : "Copy";
        const double gap = median(gaps), ratio = median(ratios);
        report(format("%s of %.0f MB: longest timer gap", what, mb),
               format("%.1f ms (median of %d, %s; idle %s; built in %s s)", gap, rounds,
                      range(gaps, "%.1f").c_str(), range(idle, "%.1f").c_str(),
                      range(took, "%.2f").c_str()),
               "<= 50 ms", gap <= 50);
        report(format("%s of %.0f MB: peak memory beside the log", what, mb),
               format("%.2f x the characters copied (median of %d, %s)", ratio, rounds,
                      range(ratios, "%.2f").c_str()),
               "<= 3", ratio <= 3);
    }
}

const bool registered = addGroup({"copy", 65, copyFigures});

} // namespace
} // namespace bench
