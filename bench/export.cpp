// The export of a large log against copying the same bytes, both made durable.

#include "figure.h"
#include "log_export.h"
#include "log_text.h"
#include "stream.h"

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace bench {
namespace {

// Measures how fast saveLogToFile writes a large in-memory log against a plain read and write copy
// of the same bytes, both ended with an fsync, and reports the ratio as one figure. The source
// file is written once by the export itself, then each round copies it and exports the log again.
// Each output is unlinked before the next step, so no round reads or writes over a file left by an
// earlier one. copyFile reads and writes in 4 MiB chunks and fails on any open, short write or
// fsync error.
bool copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buffer(4 << 20);
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // A read of 0 is the end of the file and a clean stop; a negative one ends the copy as
        // failed.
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

void exportFigures(const Options& options) {
    const std::uint64_t bytes = options.quick ? 100 * kMB : 1000 * kMB;
    const int rounds = options.quick ? 1 : 2;
    section(format("Export: a log of %.0f MB", static_cast<double>(bytes) / kMB));
    QTemporaryDir folder(QDir::currentPath() + "/bench-export-XXXXXX");
    const std::string dir = folder.path().toStdString();
    LogText log;
    const std::string block = lineBlock(1000, "");
    // Each line is the 80 bytes starting at offset i, and i wraps round the block, so lines are
    // taken from it in turn until the log reaches the target size.
    for (std::size_t i = 0; log.size() < bytes; i = (i + 80) % block.size())
        log.addLine(std::string_view(block).substr(i, 80));
    const std::string source = dir + "/source.txt";
    saveLogToFile(log, source);
    // Each side keeps its best round rather than a median; 1e9 ensures the first round always
    // replaces it.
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
    // The figure holds when the export takes at most 1.25 times the copy's time: a copy of 2 s and
    // an export of 2.5 s give 0.80 and hold.
    report("export rate vs copying the bytes",
           format("%.0f MB/s vs %.0f MB/s: %.2f", size / exportBest / kMB, size / copyBest / kMB,
                  copyBest / exportBest),
           ">= 0.80", exportBest * 0.8 <= copyBest);
}

const bool registered = addGroup({"export", 70, exportFigures});

} // namespace
} // namespace bench
