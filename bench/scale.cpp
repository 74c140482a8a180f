// Scale: the memory a long log holds per logged byte, and the time per line at its end
// against a fresh window's.

#include "figure.h"
#include "log_text.h"
#include "stream.h"

#include <cstdio>

namespace bench {
namespace {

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
void sizeFigures(const Options& options) {
    const std::size_t lines = options.quick ? 1000000 : 10000000;
    const int pairs = options.quick ? 3 : 11;
    section(format("Scale: %zu lines of 80 characters through the window", lines));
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

    // The first stretch into the full window is the one above.
    alternate(
        pairs,
        [&](int pair) {
            if (pair > 0)
                large.push_back(stretch(full, block));
        },
        [&](int) {
            Rig fresh(full);
            first.push_back(stretch(fresh, block));
        });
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

const bool registered = addGroup({"scale", 40, sizeFigures});

} // namespace
} // namespace bench
