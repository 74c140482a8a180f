// Find: a first search through ten million lines, from memory and from the log's temporary
// file through the window, and the window's answer during a flood with Find open.

#include "figure.h"
#include "find_window.h"
#include "log_search.h"
#include "log_text.h"
#include "log_view.h"
#include "stream.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace bench {
namespace {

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

// A bare sequential read of the log, piece by piece as the search takes them, in the
// search's own slices: the pieces in the temporary file read from it, those in memory copied
// out of it. The seconds it took.
double bareRead(const LogText& log, int fd) {
    const std::vector<LogText::Piece> pieces = log.piecesFrom({});
    std::vector<char> buffer(4 << 20);
    const auto started = Clock::now();
    for (const LogText::Piece& piece : pieces)
        for (std::size_t from = 0; from < piece.size; from += buffer.size()) {
            const std::size_t n = std::min(buffer.size(), piece.size - from);
            if (piece.data)
                std::memcpy(buffer.data(), piece.data + from, n);
            else if (::pread(fd, buffer.data(), n, static_cast<off_t>(piece.fileOffset + from)) !=
                     static_cast<ssize_t>(n))
                throw std::runtime_error("the temporary file did not read back");
        }
    return seconds(Clock::now() - started);
}

void fromMemory(std::size_t lines, int rounds) {
    // A log whose every chunk stays in memory.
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

// Find's window over a fresh window, shown.
FindWindow& openFind(Rig& rig) {
    FindWindow& find = *rig.form().FindDialog1;
    find.open();
    // Its first paint is the window's opening, not the search's.
    if (!QTest::qWaitForWindowExposed(&find))
        throw std::runtime_error("the find window was never shown");
    QTest::qWait(100);
    return find;
}

// The log view's own log, most of it in its file, searched as the operator types the text
// into the find window.
void fromTheFile(std::size_t lines, int rounds) {
    Rig rig;
    LogView* view = rig.form().Memo1;
    fillForFind(lines, [&](std::string_view block) { view->addLines(block, currentLineTime()); });
    QCoreApplication::processEvents();
    const_cast<LogText&>(rig.log()).settle();
    const LogText& log = rig.log();
    const int fd = log.duplicateFile();
    if (fd < 0)
        throw std::runtime_error("the log has no temporary file");
    FindWindow& find = openFind(rig);
    const double size = static_cast<double>(log.size());
    std::vector<double> searchRates, bareRates, gaps;
    bool allFound = true;
    // Both start from a page cache without the file: the first search after a reboot or a
    // day of logging reads it from the disk.
    const auto search = [&] {
        dropCachedPages(fd);
        find.text()->clear();
        double took = 0;
        find.text()->setText(QString::fromLatin1(kSought));
        gaps.push_back(timerGapUntil([&] { return !find.searching(); }, took));
        allFound = allFound && find.found().lines().size() == lines / 100000;
        return size / took;
    };
    const auto bare = [&] {
        dropCachedPages(fd);
        return size / bareRead(log, fd);
    };
    // Each side once before the rounds: the first read of the file after it was written is
    // slower than any later one (the machine's disk keeps a cache of its own), and the first
    // search of a window takes memory that later ones find ready.
    search();
    bare();
    gaps.clear();
    betweenBaselines(
        rounds, [&] { bareRates.push_back(bare()); },
        [&](int) { searchRates.push_back(search()); });
    ::close(fd);
    const std::vector<double> ratios = ratiosToNeighbours(searchRates, bareRates);
    const double ratio = median(ratios);
    report("search from the file vs a bare read of it",
           format("%.0f MB/s vs %.0f MB/s: %.2f (%.0f of %.0f MB in the file)",
                  median(searchRates) / kMB, median(bareRates) / kMB, ratio,
                  static_cast<double>(log.spilledBytes()) / kMB, size / kMB),
           ">= 0.80", allFound && ratio >= 0.8);
    std::printf("  (each round's ratio, against the bare reads on both sides of it, %s; the "
                "search's ms and the bare reads' on both sides:",
                range(ratios, "%.2f").c_str());
    for (std::size_t i = 0; i < ratios.size(); ++i)
        std::printf("%s %.2f (%.0f; %.0f, %.0f)", i == 0 ? "" : ",", ratios[i],
                    size / searchRates[i] * 1e3, size / bareRates[i] * 1e3,
                    size / bareRates[i + 1] * 1e3);
    std::printf(")\n");
    const double gap = *std::max_element(gaps.begin(), gaps.end());
    report("longest 10 ms timer gap, during the search", format("%.1f ms", gap), "<= 50 ms",
           gap <= 50);
}

// A flood into a fresh window while it finds one line in a hundred of it.
void duringFlood() {
    Rig rig;
    FindWindow& find = openFind(rig);
    find.text()->setText(QStringLiteral("99 abc"));
    const std::size_t floodLines = 20 * kMB / kLineBytes;
    const std::string block = lineBlock(floodLines, "\r\n");
    const std::size_t target = rig.log().lineCount() + floodLines;
    const Observed seen =
        drive(rig, block, block.size(), [&] { return rig.log().lineCount() >= target; });
    waitUntil([&] { return !find.searching(); });
    report("lines found during a flood of 20 MB",
           format("%zu of %zu", find.found().lines().size(), floodLines), "all",
           seen.finished && find.found().lines().size() == floodLines / 100);
    responsiveness("during a flood, Find open", seen, true);
}

void findFigures(const Options& options) {
    const std::size_t lines = options.quick ? 1000000 : 10000000;
    const int rounds = options.quick ? 1 : 5;
    section("Find: a first search through lines of 80 characters");
    fromMemory(lines, rounds);
    // The log's newest 64 MB stay in memory: a smaller log would measure mostly the search
    // from memory, and the fixed costs of a search.
    fromTheFile(10000000, rounds);
    duringFlood();
}

const bool registered = addGroup({"find", 90, findFigures});

} // namespace
} // namespace bench
