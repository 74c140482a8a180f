// The log's storage: its line-break rule, NUL bytes kept, and the same bytes and
// lines whether a chunk is in memory, in the temporary file, or could not be written there.

#include "log_file.h"
#include "log_text.h"
#include "variable.h"
#include "walked_columns.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Lines = std::vector<std::string>;
Q_DECLARE_METATYPE(Lines)

namespace {

// The rules of the header, kept as plainly as possible, to hold the chunked log against.
struct Model {
    std::string text;
    Lines lines;

    void addLine(std::string_view line) {
        lines.emplace_back(line);
        text.append(line).append("\r\n");
    }
};

// The log with no resident budget, so that every full chunk goes to the file.
struct Both {
    LogText log{0};
    Model model;
    void add(std::string_view line) {
        log.addLine(line);
        model.addLine(line);
    }
};

// Lines of many lengths, now and then one holding a NUL or an empty one, so that chunk
// boundaries fall on every kind of line.
std::string someLine(std::mt19937& random, std::size_t n) {
    std::string line = std::to_string(n) + ":" + std::string(random() % 200, char('a' + n % 26));
    switch (random() % 16) {
    case 0:
        line.insert(random() % (line.size() + 1), 1, '\0');
        break;
    case 1:
        line.clear();
        break;
    case 2:
        line = std::string(1, '\0');
        break;
    }
    return line;
}

void fill(Both& both, std::size_t bytes, unsigned seed = 1) {
    std::mt19937 random(seed);
    for (std::size_t n = 0; both.log.size() < bytes; ++n)
        both.add(someLine(random, n));
}

// Empty when the columns a long line carries are those of a walk through it.
std::optional<std::string> columnsDiffer(const LogText& log, std::size_t i, std::string_view line) {
    const LogText::Columns* columns = log.columns(i);
    if (line.size() < LogText::kColumnStep || line.find('\t') == std::string_view::npos)
        return columns ? std::optional<std::string>("columns of a line that needs none")
                       : std::nullopt;
    if (!columns)
        return "no columns";
    const std::vector<std::size_t> walked = walkedColumns(line);
    if (columns->width != walked.back() ||
        columns->at.size() != line.size() / LogText::kColumnStep + 1)
        return "width or steps";
    for (std::size_t k = 0; k < columns->at.size(); ++k)
        if (columns->at[k] != walked[k * LogText::kColumnStep])
            return "step " + std::to_string(k);
    return std::nullopt;
}

// Empty when the log holds exactly what the model does; else what differs first.
std::optional<std::string> difference(const LogText& log, const Model& model) {
    if (log.lineCount() != model.lines.size())
        return "line count " + std::to_string(log.lineCount()) + " vs " +
               std::to_string(model.lines.size());
    if (log.size() != model.text.size())
        return "size " + std::to_string(log.size()) + " vs " + std::to_string(model.text.size());
    std::size_t longest = 0;
    for (std::size_t i = 0; i < model.lines.size(); ++i) {
        longest = std::max(longest, model.lines[i].size());
        const std::string& line = model.lines[i];
        if (log.line(i) != line || log.lineLength(i) != line.size())
            return "line " + std::to_string(i);
        if (log.lineSlice(i, line.size() / 3, 5) != line.substr(line.size() / 3, 5) ||
            log.lineSlice(i, line.size(), 5) != "")
            return "slice of line " + std::to_string(i);
        if (const auto columns = columnsDiffer(log, i, line))
            return *columns + " of line " + std::to_string(i);
    }
    if (log.longestLine() != longest)
        return "longest line";
    std::string streamed;
    streamed.reserve(model.text.size());
    log.forEachPiece([&](std::string_view piece) {
        streamed.append(piece);
        return true;
    });
    if (streamed != model.text)
        return "streamed text";
    if (log.text() != model.text)
        return "text()";
    return std::nullopt;
}

#define QVERIFY_SAME(both)                                                                         \
    do {                                                                                           \
        const auto diff = difference((both).log, (both).model);                                    \
        QVERIFY2(!diff, diff ? diff->c_str() : "");                                                \
    } while (false)

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Bytes of disk that the log's temporary file, unlinked and open, takes up.
std::uint64_t temporaryFileDisk() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
            return static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return 0;
}

// The exit status of `body` run in a child of its own, for what holds for the whole process:
// a file size limit (which stands in for a full disk, root included) when one is given.
int inChild(const std::function<int()>& body, rlim_t fileLimit = RLIM_INFINITY) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (fileLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileLimit, fileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::_Exit(body());
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class LogTextTest : public QObject {
    Q_OBJECT

private slots:
    void rules_data() {
        QTest::addColumn<Lines>("added");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Lines>("lines");
        const std::string nul(1, '\0');
        QTest::newRow("plain lines")
            << Lines{"a", "", "bc"} << QByteArray("a\r\n\r\nbc\r\n") << Lines{"a", "", "bc"};
        QTest::newRow("NUL is a byte of the line")
            << Lines{"ab" + nul + "cd", "ef"} << QByteArray("ab\0cd\r\nef\r\n", 11)
            << Lines{"ab" + nul + "cd", "ef"};
        QTest::newRow("lines of NULs")
            << Lines{nul, "a" + nul, nul + nul} << QByteArray("\0\r\na\0\r\n\0\0\r\n", 11)
            << Lines{nul, "a" + nul, nul + nul};
    }
    void rules() {
        QFETCH(Lines, added);
        QFETCH(QByteArray, text);
        QFETCH(Lines, lines);
        LogText log;
        for (const std::string& line : added)
            log.addLine(line);
        QCOMPARE(QByteArray::fromStdString(log.text()), text);
        Lines got;
        for (std::size_t i = 0; i < log.lineCount(); ++i)
            got.push_back(log.line(i));
        QCOMPARE(got, lines);
        QCOMPARE(log.size(), static_cast<std::uint64_t>(text.size()));
    }

    // A gathered line handed over as its buffer: the same lines as copied ones, wherever the
    // chunks then live, and a long one's bytes stay where they were received.
    void takenLines() {
        Both both;
        const std::size_t lengths[] = {10, LogText::kChunkBytes - 1, LogText::kChunkBytes,
                                       3 * LogText::kChunkBytes + 5, 0};
        for (const std::size_t length : lengths) {
            fill(both, both.log.size() + 100000, static_cast<unsigned>(length));
            std::string line(length, 'x');
            for (std::size_t at = 5; at < length; at += 81)
                line[at] = '\t';
            ByteBuffer taken;
            taken.append(line);
            both.log.addLine(taken);
            both.model.addLine(line);
            QVERIFY(taken.empty());
        }
        const std::uint64_t longOnes = both.log.size();
        fill(both, longOnes + 4 * LogText::kChunkBytes, 2);
        both.log.settle();
        QVERIFY(both.log.spilledBytes() >= longOnes);
        QVERIFY_SAME(both);

        LogText log;
        log.addLine("before");
        ByteBuffer taken;
        taken.reserve(3 * LogText::kChunkBytes); // room for the line break: nothing moves
        taken.append(std::string(2 * LogText::kChunkBytes, 'y'));
        const char* received = taken.view().data();
        const LogText::Mark mark = log.mark();
        log.addLine(taken);
        log.addLine("after");
        bool inPlace = false;
        log.forEachPiece([&](std::string_view piece) {
            inPlace = inPlace || piece.data() == received;
            return true;
        });
        QVERIFY(inPlace);
        log.rollback(mark);
        QCOMPARE(QByteArray::fromStdString(log.text()), QByteArray("before\r\n"));
    }

    // Several chunks, most of them in the file, read back in an order that defeats the cache.
    void manyChunks() {
        Both both;
        fill(both, 9 * LogText::kChunkBytes);
        both.log.settle();
        QVERIFY(both.log.spilledBytes() > 6 * LogText::kChunkBytes);
        QVERIFY(!both.log.spillFailed());
        QVERIFY_SAME(both);
        std::mt19937 random(7);
        for (int n = 0; n < 2000; ++n) {
            const std::size_t i = random() % both.model.lines.size();
            const std::string& line = both.model.lines[i];
            QCOMPARE(both.log.lineHead(i, 7), line.substr(0, 7));
            QCOMPARE(both.log.lineLength(i), line.size());
            QCOMPARE(both.log.line(i), line);
        }
    }

    // A line may hold a LF of its own (a device name read from the settings): the lines after
    // it are found all the same, whichever line is read first, in memory and in the file.
    void linesHoldingLineBreaks() {
        Both both;
        std::mt19937 random(17);
        const std::string kinds[] = {"\n", "a\nb", "\r\n", "ends\n", "\nstarts", "\n\n\n"};
        for (std::size_t n = 0; both.log.size() < 5 * LogText::kChunkBytes; ++n)
            both.add(random() % 50 == 0 ? kinds[random() % std::size(kinds)] + std::to_string(n)
                                        : someLine(random, n));
        both.log.settle();
        QVERIFY(both.log.spilledBytes() > 2 * LogText::kChunkBytes);
        for (int n = 0; n < 3000; ++n) {
            const std::size_t i = random() % both.model.lines.size();
            QCOMPARE(both.log.line(i), both.model.lines[i]);
        }
        QVERIFY_SAME(both);
    }

    // Memory for the line index stays a small fraction of a byte a line, and of the times'.
    void indexIsSparse() {
        LogText log{0};
        const std::string block = [] {
            std::string lines;
            for (int i = 0; i < 1000; ++i)
                lines += std::string(80, char('a' + i % 26)) + "\r\n";
            return lines;
        }();
        for (int i = 0; i < 1000; ++i)
            log.addLines(block);
        QVERIFY2(log.indexBytes() < log.lineCount() / 4, std::to_string(log.indexBytes()).c_str());
    }

    // Within its budget the newest part stays in memory and only the oldest goes to the file;
    // the log reads the same across the seam, and a rollback across it holds.
    void newestStaysInMemory() {
        Both both{LogText(3 << 20), {}};
        fill(both, 9 << 20);
        both.log.settle();
        QVERIFY(both.log.spilledBytes() >= 4u << 20 && both.log.spilledBytes() <= 7u << 20);
        QVERIFY_SAME(both);
        const LogText::Mark mark = both.log.mark();
        const Model before = both.model;
        fill(both, 12 << 20);
        both.log.rollback(mark);
        both.model = before;
        QVERIFY_SAME(both);
        both.add("on top");
        QVERIFY_SAME(both);
    }

    // Lines longer than a chunk, among short ones, spilled and read back line by line.
    void hugeLines() {
        Both both;
        both.add("first");
        std::string tabbed(3 << 20, 'h');
        for (std::size_t at = 5; at < tabbed.size(); at += 1001)
            tabbed[at] = '\t';
        both.add(tabbed);
        both.add("between");
        both.add(std::string(5 << 20, 'H') + '\0' + "kept");
        both.add("after the NUL");
        fill(both, 12 << 20);
        both.log.settle();
        QVERIFY(both.log.spilledBytes() > 8u << 20);
        QVERIFY_SAME(both);
    }

    // Whole lines taken in as runs read the same as the lines added one by one: runs from one
    // line to megabytes, across chunk boundaries and the seam to the file, between lines added
    // one by one, with a line longer than a chunk among them, and back to a mark between two
    // runs.
    void runsOfLines() {
        Both both{LogText(3 << 20), {}};
        std::mt19937 random(13);
        std::string run;
        Lines inRun;
        const auto takeRun = [&] {
            both.log.addLines(run);
            for (const std::string& line : inRun)
                both.model.addLine(line);
            run.clear();
            inRun.clear();
        };
        const auto addToRun = [&](const std::string& line) {
            run += line + "\r\n";
            inRun.push_back(line);
        };
        std::optional<LogText::Mark> mark;
        Model atMark;
        for (std::size_t n = 0; both.log.size() < 10 * LogText::kChunkBytes; ++n) {
            const std::string line = someLine(random, n);
            if (random() % 8 == 0) {
                takeRun();
                both.add(line);
            } else {
                addToRun(line);
            }
            if (n == 20000)
                addToRun(std::string(3 << 20, 'L') + "\t" + std::string(LogText::kColumnStep, 'l'));
            if (n == 40000)
                for (int i = 0; i < 60000; ++i)
                    addToRun(someLine(random, n));
            if (random() % 200 == 0)
                takeRun();
            if (n == 50000) {
                takeRun();
                mark = both.log.mark();
                atMark = both.model;
            }
        }
        takeRun();
        both.log.settle();
        QVERIFY(both.log.spilledBytes() > 4 * LogText::kChunkBytes);
        QVERIFY_SAME(both);
        both.log.rollback(*mark);
        both.model = atMark;
        QVERIFY_SAME(both);
        addToRun("on top");
        takeRun();
        QVERIFY_SAME(both);
    }

    // A piece in the file reads as one in memory does, any stretch of it, cut at its end; the
    // pieces from where the text ended hold only what came after.
    void piecesReadWhereverTheyLie() {
        Both both;
        fill(both, 5 << 20);
        const LogText::Place half = both.log.end();
        const std::size_t before = both.log.size();
        fill(both, 12 << 20, 2);
        both.log.settle();
        const LogText::PieceReader reader = both.log.pieceReader();
        std::vector<char> buffer(LogText::kChunkBytes);
        for (const auto& [from, start] : {std::pair{LogText::Place{}, std::size_t{0}},
                                          std::pair{half, before}}) {
            const std::vector<LogText::Piece> pieces = both.log.piecesFrom(from);
            QVERIFY(pieces.front().inFile());
            QVERIFY(!pieces.back().inFile());
            std::string whole;
            for (const LogText::Piece& piece : pieces) {
                const std::string preceding = both.model.text.substr(0, start + whole.size());
                QCOMPARE(piece.firstLine,
                         static_cast<std::size_t>(std::count(preceding.begin(), preceding.end(), '\n')));
                const auto all = reader.read(piece, 0, SIZE_MAX, buffer.data());
                QVERIFY(all && all->size() == piece.size);
                const std::string bytes(*all);
                whole += bytes;
                const auto end = reader.read(piece, piece.size - 3, 10, buffer.data());
                QVERIFY(end && *end == bytes.substr(piece.size - 3));
                const auto middle = reader.read(piece, piece.size / 2, 5, buffer.data());
                QVERIFY(middle && *middle == bytes.substr(piece.size / 2, 5));
                const auto past = reader.read(piece, piece.size + 1, 5, buffer.data());
                QVERIFY(past && past->empty());
            }
            QVERIFY(whole == both.model.text.substr(start));
        }
    }

    void stopsWhenTheSinkSays() {
        Both both;
        fill(both, 10 << 20);
        int pieces = 0;
        QVERIFY(!both.log.forEachPiece([&](std::string_view) { return ++pieces < 2; }));
        QCOMPARE(pieces, 2);
    }

    // A mark, lines on top reaching into later chunks, and the rollback: the log is as it was
    // at the mark, and goes on from there as if the lines had never been.
    void rollback_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("nulAtMark");
        QTest::newRow("two lines") << 3 << 2 << false;
        QTest::newRow("two lines on a line with a NUL") << 3 << 2 << true;
        QTest::newRow("back over one boundary") << 3 << 300 << false;
        QTest::newRow("back over several boundaries") << 3 << 3000 << true;
        QTest::newRow("back to an empty log") << 0 << 3000 << false;
    }
    void rollback() {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, nulAtMark);
        Both both;
        // Just short of a chunk boundary, so that the lines after the mark cross it.
        std::size_t n = 0;
        std::mt19937 random(3);
        for (int chunk = 0; chunk < before; ++chunk)
            while (both.log.size() <
                   (static_cast<std::size_t>(chunk) + 1) * LogText::kChunkBytes - 100)
                both.add(someLine(random, n++));
        if (nulAtMark)
            both.add(std::string("nul") + '\0');
        const LogText::Mark mark = both.log.mark();
        const Model atMark = both.model;
        both.log.addLine(std::string(LogText::kColumnStep, 'r') + '\t');
        for (int i = 1; i < after; ++i)
            both.log.addLine(std::string(1000, 'r'));
        both.log.rollback(mark);
        both.model = atMark;
        QVERIFY_SAME(both);
        QVERIFY(both.log.spilledBytes() <= both.log.size());
        fill(both, both.log.size() + (3 << 20), 11);
        QVERIFY_SAME(both);
    }

    void clear() {
        Both both;
        fill(both, 5 << 20);
        both.log.clear();
        both.model = {};
        QVERIFY_SAME(both);
        QCOMPARE(both.log.spilledBytes(), 0u);
        fill(both, 5 << 20, 5);
        QVERIFY_SAME(both);
    }

    // A cleared log refills into the memory it had rather than into fresh pages, each of
    // which the kernel zeroes first. Fresh pages show as faults once huge pages are off (in
    // a child of its own, as that holds for the whole process).
    void refillTakesNoFreshMemory() {
        const int status = inChild([&] {
            ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
            std::string lines;
            for (std::size_t n = 0; lines.size() < 5 * LogText::kChunkBytes; ++n)
                lines += "line " + std::to_string(n) + std::string(70, '.') + "\r\n";
            LogText log;
            log.addLines(lines);
            log.clear();
            const long before = minorFaults();
            log.addLines(lines);
            const long faults = minorFaults() - before;
            // Fresh pages for the text would be a fault for every 4 KB of it; the line index
            // takes a few hundred of its own.
            const long freshPages = static_cast<long>(lines.size() / 4096);
            return faults > freshPages / 2 ? 1 : log.text() != lines ? 2 : 0;
        });
        QCOMPARE(status, 0);
    }

    void moves() {
        Both both;
        fill(both, 4 << 20);
        LogText moved = std::move(both.log);
        QCOMPARE(moved.text(), both.model.text);
    }

    // No temporary file to be had: everything stays in memory, and says so.
    void noTemporaryFolder() {
        Both both;
        {
            const Variable tmp("TMPDIR", "/nonexistent/kestrov");
            fill(both, 4 << 20);
        }
        QVERIFY(both.log.spillFailed());
        QCOMPARE(both.log.spilledBytes(), 0u);
        QVERIFY_SAME(both);
        both.log.clear();
        QVERIFY(!both.log.spillFailed());
    }

    // A write that the disk cut short gives back what it took by the time its outcome is
    // known, not when the log next looks at its writes (a slow device may take hours to fill
    // the next chunk). The file size limit stands in for a full disk, in a child of its own.
    void cutShortWriteGivesItsDiskBackAtOnce() {
        const rlim_t limit = 1 << 20;
        const int status = inChild(
            [&] {
                const std::unique_ptr<LogFile> file = LogFile::create();
                constexpr std::size_t kBytes = 2 << 20;
                char* bytes = static_cast<char*>(std::aligned_alloc(LogFile::kBlock, kBytes));
                std::memset(bytes, 'x', kBytes);
                file->write(7, std::string_view(bytes, kBytes), kBytes, 0);
                const std::vector<LogFile::Written> done = file->finished(true);
                const bool failed = done.size() == 1 && !done[0].ok;
                const std::uint64_t held = temporaryFileDisk();
                std::free(bytes);
                return !failed ? 1 : held != 0 ? 2 : 0;
            },
            limit);
        QCOMPARE(status, 0);
    }

    // The disk fills up part way: what reached the file reads back from there, the rest
    // stays in memory, and not a byte is lost. The file size limit stands in for a full
    // disk; it holds for root too, so it runs in a child of its own.
    void diskFullPartWay() {
        const rlim_t limit = (5 << 20) / 2;
        const int status = inChild(
            [&] {
                Both both;
                fill(both, 8 << 20);
                both.log.settle();
                const bool partial =
                    both.log.spilledBytes() >= 1 << 20 && both.log.spilledBytes() <= limit;
                // The write cut short at the limit gives its disk back.
                const bool noDiskHeld = temporaryFileDisk() <= both.log.spilledBytes() + (64 << 10);
                return !both.log.spillFailed()            ? 1
                       : !partial                         ? 2
                       : difference(both.log, both.model) ? 3
                       : !noDiskHeld                      ? 4
                                                          : 0;
            },
            limit);
        QCOMPARE(status, 0);
    }

    // The temporary file goes to $TMPDIR, unless that keeps its files in memory: then to the
    // cache folder, made for the user alone, or ~/.cache/Kestrov when the cache folder is
    // another's; only when neither will do, the file stays where it would have been.
    void temporaryFileLiesOnADisk_data() {
        QTest::addColumn<bool>("tmpInMemory");
        QTest::addColumn<QString>("cache"); // what stands at $XDG_CACHE_HOME/Kestrov
        QTest::addColumn<bool>("homeUsable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("TMPDIR on a disk") << false << "" << true << "tmp";
        QTest::newRow("TMPDIR in memory") << true << "" << true << "cache";
        QTest::newRow("TMPDIR in memory, the cache folder a link")
            << true << "link" << true << "home cache";
        QTest::newRow("TMPDIR in memory, the cache folder open to the group")
            << true << "group" << true << "home cache";
        QTest::newRow("TMPDIR in memory, no folder of the user's will do")
            << true << "link" << false << "tmp";
    }
    void temporaryFileLiesOnADisk() {
        QFETCH(bool, tmpInMemory);
        QFETCH(QString, cache);
        QFETCH(bool, homeUsable);
        QFETCH(QString, expected);
        namespace fs = std::filesystem;
        const auto memoryBacked = [](const fs::path& path) {
            struct statfs st {};
            return ::statfs(path.c_str(), &st) == 0 && st.f_type == TMPFS_MAGIC;
        };
        if (!memoryBacked("/dev/shm"))
            QSKIP("no tmpfs at /dev/shm");
        QTemporaryDir disk(QDir::currentPath() + "/log-file-XXXXXX");
        QTemporaryDir memory("/dev/shm/kestrov-log-XXXXXX");
        const fs::path onDisk = disk.path().toStdString(), inMemory = memory.path().toStdString();
        if (memoryBacked(onDisk))
            QSKIP("the build folder is on tmpfs");
        const fs::path tmp = (tmpInMemory ? inMemory : onDisk) / "tmp";
        const fs::path cacheHome = onDisk / "cache", home = onDisk / "home";
        fs::create_directories(tmp);
        fs::create_directories(cacheHome);
        if (cache == "link") {
            fs::create_directory(onDisk / "elsewhere");
            fs::create_directory_symlink(onDisk / "elsewhere", cacheHome / "Kestrov");
        } else if (cache == "group") {
            fs::create_directory(cacheHome / "Kestrov");
            ::chmod((cacheHome / "Kestrov").c_str(), 0770);
        }
        const Variable tmpDir("TMPDIR", tmp.string());
        const Variable cacheDir("XDG_CACHE_HOME", cacheHome.string());
        const Variable homeDir("HOME", (homeUsable ? home : onDisk / "file" / "home").string());
        std::ofstream(onDisk / "file") << "";

        const std::unique_ptr<LogFile> file = LogFile::create();
        QVERIFY(file);
        const int fd = file->duplicate();
        const fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).parent_path();
        ::close(fd);
        const fs::path folder = expected == "tmp"     ? tmp
                                : expected == "cache" ? cacheHome / "Kestrov"
                                                      : home / ".cache" / "Kestrov";
        QCOMPARE(at.string(), folder.string());
        if (expected != "tmp") {
            struct stat st {};
            QCOMPARE(::stat(folder.c_str(), &st), 0);
            QCOMPARE(st.st_mode & 07777, 0700u);
        }
    }

    // Once a spill has filled the disk, Clear gives back all the file took at once, also
    // with writes still under way, which would otherwise keep the disk full until exit.
    void clearGivesTheDiskBack_data() {
        QTest::addColumn<bool>("settled");
        QTest::newRow("writes taken back") << true;
        QTest::newRow("writes under way") << false;
    }
    void clearGivesTheDiskBack() {
        QFETCH(bool, settled);
        const rlim_t limit = (5 << 20) / 2;
        const int status = inChild(
            [&] {
                Both both;
                fill(both, 12 << 20);
                if (settled)
                    both.log.settle();
                const bool held = temporaryFileDisk() > 0 || !settled;
                both.log.clear();
                const std::uint64_t after = temporaryFileDisk();
                both.model = {};
                fill(both, 1 << 20);
                return !held ? 1 : after != 0 ? 2 : difference(both.log, both.model) ? 3 : 0;
            },
            limit);
        QCOMPARE(status, 0);
    }
};

QTEST_APPLESS_MAIN(LogTextTest)
#include "test_log_text.moc"
