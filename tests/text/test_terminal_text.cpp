// A line as a terminal shows it: which bytes are drawn, in which columns and styles, whether
// the line comes in one piece or byte by byte.

#include "terminal_text.h"

#include <QTest>

#include <string>
#include <tuple>
#include <vector>

namespace {
// A stretch drawn in one style: its first column, its bytes, its colours and its weight.
using Run = std::tuple<std::size_t, std::string, std::uint32_t, std::uint32_t, bool>;
using Runs = std::vector<Run>;

// The line is fed in pieces of `piece` bytes, each with its offset in the line. A new run begins
// only when foreground, background or bold differ from the last run's, so a run records the column
// of its first drawn byte. The callback returns true so that the walk never stops early.
Runs walked(const std::string& line, std::size_t piece) {
    Runs runs;
    TerminalWalk walk;
    const auto shown = [&](const Cell& cell, unsigned char byte, const TerminalStyle& s) {
        if (runs.empty() || std::get<2>(runs.back()) != s.foreground ||
            std::get<3>(runs.back()) != s.background || std::get<4>(runs.back()) != s.bold)
            runs.emplace_back(cell.column, "", s.foreground, s.background, s.bold);
        std::get<1>(runs.back()).push_back(static_cast<char>(byte));
        return true;
    };
    // With piece = line.size() + 1 this is one feed; with 1 it is one feed per byte.
    for (std::size_t at = 0; at < line.size(); at += piece)
        walk.feed(std::string_view(line).substr(at, piece), at, shown);
    // end follows the last feed so that bytes still held back get their chance to be drawn, as a
    // trailing ESC must be when it arrives alone in the last piece.
    walk.end(shown);
    return runs;
}

// The kSet flag is ORed with 8-bit components, so rgb(0xcd, 0, 0) is kSet | 0xcd0000, which keeps
// it apart from 0, the default colour in a Run.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return TerminalStyle::kSet | r << 16 | g << 8 | b;
}
const std::uint32_t kRed = rgb(0xcd, 0, 0), kGreen = rgb(0, 0xcd, 0), kBlue = rgb(0, 0, 0xee);
} // namespace

// Needed so that Runs can serve as a QTest data column.
Q_DECLARE_METATYPE(Runs)

class TerminalTextTest : public QObject {
    Q_OBJECT

private slots:
    void lines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Runs>("runs");
        QTest::newRow("plain, a control character as it is")
            << QByteArray("a\x01z") << Runs{{0, "a\x01z", 0, 0, false}};
        QTest::newRow("8 colours, then reset")
            << QByteArray("\x1b[31mred\x1b[0mplain")
            << Runs{{0, "red", kRed, 0, false}, {3, "plain", 0, 0, false}};
        QTest::newRow("no parameter resets")
            << QByteArray("\x1b[32mg\x1b[mx") << Runs{{0, "g", kGreen, 0, false}, {1, "x", 0, 0, false}};
        QTest::newRow("bright foreground, background in one")
            << QByteArray("\x1b[91;44mX") << Runs{{0, "X", rgb(0xff, 0, 0), kBlue, false}};
        QTest::newRow("bright background")
            << QByteArray("\x1b[103mY") << Runs{{0, "Y", 0, rgb(0xff, 0xff, 0), false}};
        QTest::newRow("bold, then normal")
            << QByteArray("\x1b[1mB\x1b[22mn") << Runs{{0, "B", 0, 0, true}, {1, "n", 0, 0, false}};
        QTest::newRow("default colours again, one at a time")
            << QByteArray("\x1b[31;42ma\x1b[39mb\x1b[49mc")
            << Runs{{0, "a", kRed, kGreen, false}, {1, "b", 0, kGreen, false}, {2, "c", 0, 0, false}};
        QTest::newRow("256 colours: cube and grey")
            << QByteArray("\x1b[38;5;196mR\x1b[48;5;232mG")
            << Runs{{0, "R", rgb(0xff, 0, 0), 0, false}, {1, "G", rgb(0xff, 0, 0), rgb(8, 8, 8), false}};
        QTest::newRow("256 colours with colons")
            << QByteArray("\x1b[38:5:21mC") << Runs{{0, "C", rgb(0, 0, 0xff), 0, false}};
        QTest::newRow("24-bit, both in one sequence")
            << QByteArray("\x1b[38;2;1;2;3;48;2;250;251;252mT")
            << Runs{{0, "T", rgb(1, 2, 3), rgb(250, 251, 252), false}};
        // The index 300 is over 255, so only that colour is dropped and the following 1 still sets
        // bold.
        QTest::newRow("a colour out of range is skipped, the rest applies")
            << QByteArray("\x1b[38;5;300;1mx") << Runs{{0, "x", 0, 0, true}};
        QTest::newRow("a colour cut short ends the sequence's effect")
            << QByteArray("\x1b[38;5mx") << Runs{{0, "x", 0, 0, false}};
        QTest::newRow("other sequences hidden and without effect")
            << QByteArray("a\x1b[2Kb\x1b[1;31Hc\x1b[?25ld") << Runs{{0, "abcd", 0, 0, false}};
        QTest::newRow("a private marker makes no SGR")
            << QByteArray("\x1b[?31mx\x1b[>1mz") << Runs{{0, "xz", 0, 0, false}};
        QTest::newRow("ESC without [ is drawn, the byte after it too")
            << QByteArray("a\x1bMb") << Runs{{0, "a\x1bMb", 0, 0, false}};
        QTest::newRow("ESC at the end is drawn")
            << QByteArray("a\x1b") << Runs{{0, "a\x1b", 0, 0, false}};
        QTest::newRow("a sequence cut off by the line's end is hidden")
            << QByteArray("a\x1b[31") << Runs{{0, "a", 0, 0, false}};
        QTest::newRow("a byte with no place in a sequence ends it and is drawn")
            << QByteArray("\x1b[31\x01x") << Runs{{0, "\x01x", 0, 0, false}};
        QTest::newRow("ESC within a sequence begins the next")
            << QByteArray("\x1b[31\x1b[32mg") << Runs{{0, "g", kGreen, 0, false}};
        // Tab stops fall every 8 columns: "ab\t" spans columns 0 to 7, so "c" lands at 8 and its
        // tab reaches 16.
        QTest::newRow("tabs stop by the columns drawn")
            << QByteArray("\x1b[31mab\t\x1b[32mc\t\x1b[0md")
            << Runs{{0, "ab\t", kRed, 0, false}, {8, "c\t", kGreen, 0, false}, {16, "d", 0, 0, false}};
    }
    // Each row must give the same runs whether the line comes whole or byte by byte, so the walk
    // has to carry a half-read sequence across feeds.
    void lines() {
        QFETCH(QByteArray, bytes);
        QFETCH(Runs, runs);
        const std::string line = bytes.toStdString();
        QCOMPARE(walked(line, line.size() + 1), runs);
        QCOMPARE(walked(line, 1), runs);
    }

    // The walk stops where its caller has seen enough, and says so.
    void stopsWhenTold() {
        TerminalWalk walk;
        std::string seen;
        // Returning false on 'c' stops the walk there, so 'd' is never seen, and the sequence's
        // bytes are never passed to the callback.
        const bool ended = walk.feed("ab\x1b[31mcd", 0, [&](const Cell&, unsigned char b, const TerminalStyle&) {
            seen.push_back(static_cast<char>(b));
            return b != 'c';
        });
        QVERIFY(!ended);
        QCOMPARE(seen, std::string("abc"));
    }
};

QTEST_GUILESS_MAIN(TerminalTextTest)
#include "test_terminal_text.moc"
