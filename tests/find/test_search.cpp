// The search behind Find: which lines it finds, wherever the log keeps them, while the log
// goes on growing, and what a new text or an emptied log does to a search under way.

#include "line_matcher.h"
#include "log_search.h"
#include "log_text.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            b += 0x20;
        else if (b == 0x8A || b == 0x8C || b == 0x8E)
            b += 0x10;
        else if (b == 0x9F)
            b = 0xFF;
        c = static_cast<char>(b);
    }
    return s;
}

// The lines that hold the text, one by one, as plainly as it can be said.
std::vector<std::size_t> expected(const std::vector<std::string>& lines, const std::string& text,
                                  bool matchCase) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool holds = matchCase ? lines[i].find(text) != std::string::npos
                                     : lower(lines[i]).find(lower(text)) != std::string::npos;
        if (holds)
            found.push_back(i);
    }
    return found;
}

// A search and what it has found so far.
struct Searcher {
    explicit Searcher(const LogText& log) : search(log, [this] { woken = true; }) {}
    // Everything found until the search has reached the end of the log.
    bool finish(int timeoutMs = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (search.busy()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            if (!woken.exchange(false)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const LogSearch::Found f = search.take();
            lines.insert(lines.end(), f.lines.begin(), f.lines.end());
        }
        return true;
    }
    std::atomic<bool> woken = false;
    LogSearch search;
    std::vector<std::size_t> lines;
};

void add(LogText& log, std::vector<std::string>& lines, const std::string& line) {
    log.addLine(line);
    lines.push_back(line);
}

std::string filler(std::size_t i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(80, 'x');
    return line;
}

} // namespace

class SearchTest : public QObject {
    Q_OBJECT

private slots:
    // Random lines over a small alphabet, where the text's first and last bytes abound: every
    // line found is one that holds the text, and none is missed, at every offset of the
    // scan's blocks, with and without match case.
    void matcherAgreesWithThePlainSearch() {
        std::mt19937 random(19);
        const std::string alphabet = "aAbB\xC0\xE0\x8A\x9A \t\xD7\xF7";
        std::vector<std::string> lines;
        std::string bytes;
        for (int i = 0; i < 3000; ++i) {
            std::string line(random() % 40, ' ');
            for (char& c : line)
                c = alphabet[random() % alphabet.size()];
            lines.push_back(line);
            bytes += line + "\r\n";
        }
        for (const std::string text : {"a", "ab", "aBa",
                                       "\xE0"
                                       "b",
                                       "\x9A"
                                       "a",
                                       "b\tA", "abab", "A \xC0", "\xD7",
                                       "a\xD7"
                                       "b",
                                       "aaaaaaaaaaaaaaaaaaab"}) {
            for (const bool matchCase : {true, false}) {
                std::vector<std::size_t> found;
                LineMatcher(text, matchCase).matchLines(bytes, 0, found);
                QCOMPARE(found, expected(lines, text, matchCase));
            }
        }
    }

    // The first line counted from where the lines begin; a text at the very start and the
    // very end of the bytes; a text longer than the bytes.
    void matcherEdges() {
        std::vector<std::size_t> found;
        LineMatcher("end", true).matchLines("begin\r\nthe end\r\n", 41, found);
        QCOMPARE(found, (std::vector<std::size_t>{42}));
        QCOMPARE(LineMatcher("ab", true).find("ab"), std::size_t{0});
        QCOMPARE(LineMatcher("abc", true).find("ab"), std::string_view::npos);
        QCOMPARE(LineMatcher("\x9F", false).find("xx\xFF"), std::size_t{2});
    }

    // A log most of which lies in the temporary file: the lines found there, in the chunks
    // still in memory and in the chunk being filled, then the lines added while the search
    // runs and after it has ended, each once, in order.
    void searchesTheFileTheMemoryAndLaterLines() {
        LogText log(LogText::kChunkBytes); // one full chunk stays in memory
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < 120000; ++i)
            add(log, lines, i % 997 == 5 ? "an Error at " + std::to_string(i) : filler(i));
        log.settle();
        QVERIFY(log.spilledBytes() > 2 * LogText::kChunkBytes);
        Searcher s(log);
        s.search.start("error", false);
        for (std::size_t i = 0; i < 3000; ++i) {
            add(log, lines, i % 100 == 0 ? "ERROR later " + std::to_string(i) : filler(i));
            s.search.linesAdded();
        }
        QVERIFY(s.finish());
        QCOMPARE(s.lines, expected(lines, "error", false));
        add(log, lines, "error once more");
        s.search.linesAdded();
        QVERIFY(s.finish());
        QCOMPARE(s.lines, expected(lines, "error", false));

        Searcher exact(log);
        exact.search.start("ERROR", true);
        QVERIFY(exact.finish());
        QCOMPARE(exact.lines, expected(lines, "ERROR", true));
        QCOMPARE(exact.lines.size(), std::size_t{30});
    }

    // A line longer than what is scanned at once, in the file and in memory, with the text
    // across the seam of two slices: found once; and a text it does not hold is not.
    void longLinesAcrossSlices() {
        for (const std::size_t budget : {std::size_t{0}, LogText::kResidentBudget}) {
            LogText log(budget);
            std::string huge(9 * 1024 * 1024, 'y');
            huge.replace(4 * 1024 * 1024 - 3, 6, "needle");
            log.addLine("first");
            log.addLine(huge);
            log.addLine("needle");
            log.addLine(filler(0));
            log.settle();
            QCOMPARE(log.spilledBytes() > 0, budget == 0);
            Searcher s(log);
            s.search.start("needle", true);
            QVERIFY(s.finish());
            QCOMPARE(s.lines, (std::vector<std::size_t>{1, 2}));
            Searcher none(log);
            none.search.start("yyyz", true);
            QVERIFY(none.finish());
            QVERIFY(none.lines.empty());
        }
    }

    // A new text, or a log emptied while the search runs, counts from then on: nothing of
    // the search before reaches the results.
    void newTextAndEmptiedLogStartOver() {
        LogText log(0);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < 200000; ++i)
            add(log, lines, i % 2 ? "odd " + std::to_string(i) : "even " + std::to_string(i));
        Searcher s(log);
        s.search.start("even", true);
        s.search.start("odd 1999", true);
        QVERIFY(s.finish());
        QCOMPARE(s.lines, expected(lines, "odd 1999", true));

        s.lines.clear();
        s.search.start("o", true);
        log.clear();
        lines.clear();
        s.search.restart();
        add(log, lines, "one");
        add(log, lines, "two");
        s.search.linesAdded();
        QVERIFY(s.finish());
        QCOMPARE(s.lines, (std::vector<std::size_t>{0, 1}));
    }

    // What a reader was given stays as it was when the log cuts back into its chunk and
    // writes there again, and when the log is emptied.
    void piecesOutliveTheLogsChanges() {
        LogText log;
        for (std::size_t i = 0; i < 100; ++i)
            log.addLine(filler(i));
        const LogText::Mark mark = log.mark();
        for (std::size_t i = 100; i < 40000; ++i)
            log.addLine(filler(i));
        const std::vector<LogText::Piece> pieces = log.piecesFrom({});
        QVERIFY(pieces.size() > 1);
        const std::string sealed(pieces.front().data, pieces.front().size);
        const std::string open(pieces.back().data, pieces.back().size);
        log.rollback(mark);
        for (std::size_t i = 0; i < 40000; ++i)
            log.addLine(std::string(80, 'z'));
        QCOMPARE(std::string(pieces.front().data, pieces.front().size), sealed);
        QCOMPARE(std::string(pieces.back().data, pieces.back().size), open);
        log.clear();
        QCOMPARE(std::string(pieces.front().data, pieces.front().size), sealed);
    }
};

QTEST_GUILESS_MAIN(SearchTest)
#include "test_search.moc"
