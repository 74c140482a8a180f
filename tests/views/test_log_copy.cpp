// Copy and Copy with times: the text they build beside the window, against the lines as the
// log holds them, wherever the bytes lie and however they are cut.

#include "anonymous_memory.h"
#include "display_text.h"
#include "line_time.h"
#include "log_copy.h"
#include "log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <string>
#include <vector>

namespace {

// The lines the log is given: a line ending in CR, a lone CR, NUL, the code page's high
// bytes, empty lines, and two longer than what a copy reads at a time.
std::vector<std::string> someLines(std::size_t bytes) {
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (std::size_t n = 0; total < bytes; ++n) {
        std::string line = "line " + std::to_string(n);
        switch (n % 7) {
        case 1:
            line += '\r';
            break;
        case 2:
            line += std::string("a\rb\0c\x80\xff", 7);
            break;
        case 3:
            line.clear();
            break;
        default:
            line += std::string(n % 150, static_cast<char>('a' + n % 26));
        }
        // Longer than a chunk, so each begins a piece: a read ends just before the first's
        // own CR, and between the second's CR and LF.
        if (n == 1000)
            line = std::string(3 << 20, 'L') + "\r";
        if (n == 1001)
            line = std::string((3 << 20) - 1, 'M');
        total += line.size() + 2;
        lines.push_back(std::move(line));
    }
    return lines;
}

struct At {
    std::size_t line, byte;
};

// What the selection holds, line by line as the view reads it: the bytes, the lines joined
// by LF; with times, the lines it touches whole, each led by its time.
QString expected(const LogText& log, const std::vector<std::string>& lines, At from, At to,
                 bool withTimes) {
    std::string out;
    const std::size_t last =
        withTimes && to.byte == 0 && to.line > from.line ? to.line - 1 : to.line;
    for (std::size_t i = from.line; i <= last; ++i) {
        if (withTimes)
            out += formatLineTime(log.lineTime(i), false) + " " + lines[i];
        else
            out += lines[i].substr(i == from.line ? from.byte : 0,
                                   i == to.line ? to.byte - (i == from.line ? from.byte : 0)
                                                : std::string::npos);
        if (i != last)
            out += '\n';
    }
    return fromBytes(out);
}

} // namespace

class LogCopyTest : public QObject {
    Q_OBJECT

private slots:
    // Selections that begin and end anywhere: inside a line, at its start or its end, on
    // either side of a CR that is the line's own, in the file or in memory, across the
    // border; one byte; the whole log.
    void copiedAsSelected_data() {
        QTest::addColumn<bool>("withTimes");
        QTest::newRow("bytes") << false;
        QTest::newRow("with times") << true;
    }
    void copiedAsSelected() {
        QFETCH(bool, withTimes);
        LogText log(8 << 20); // the older lines go to the file
        const std::vector<std::string> lines = someLines(24 << 20);
        std::int64_t now = 1'700'000'000'000;
        log.setClock([&] { return now += 37; });
        for (const std::string& line : lines)
            log.addLine(line);
        log.settle();
        QVERIFY(log.spilledBytes() > 0);
        const std::size_t n = lines.size(), end = lines.back().size();
        const std::pair<At, At> selections[] = {
            {{0, 0}, {n - 1, end}},                         // all
            {{1, 2}, {1, 3}},                               // one byte
            {{1, 0}, {1, lines[1].size()}},                 // up to its own CR, then the CR
            {{1, 0}, {2, 0}},                               // up to the start of a line
            {{1, lines[1].size()}, {3, 0}},                 // from a line's end
            {{2, 1}, {999, 4}},                             // lines inside, of all kinds
            {{999, 3}, {1001, 2}},                          // across the long line
            {{1000, (3 << 20) - 1}, {1000, (3 << 20) + 1}}, // the long line's last, its own CR
            {{1001, 7}, {1002, 0}},                         // to the end of a read's CR
            {{n / 3, 5}, {n - 2, 1}}, // across the border of the file and memory
            {{n - 3, 0}, {n - 1, 0}}, // in memory alone
        };
        for (const auto& [from, to] : selections) {
            const LogCopy::Source source =
                LogCopy::source(log, {from.line, from.byte, to.line, to.byte}, withTimes);
            const std::optional<QString> copied = LogCopy::build(source);
            QVERIFY(copied);
            const QString want = expected(log, lines, from, to, withTimes);
            QVERIFY2(*copied == want, qPrintable(QStringLiteral("from %1:%2 to %3:%4")
                                                     .arg(from.line)
                                                     .arg(from.byte)
                                                     .arg(to.line)
                                                     .arg(to.byte)));
        }
    }

    // What a copy reads stays as it was while the log goes on; once Clear has given the
    // file back, a copy of what lay there puts nothing rather than a part.
    void logChangesMeanwhile() {
        LogText log(2 << 20);
        const std::vector<std::string> lines = someLines(12 << 20);
        for (const std::string& line : lines)
            log.addLine(line);
        log.settle();
        const LogCopy::Selection all{0, 0, lines.size() - 1, lines.back().size()};
        const LogCopy::Source tail = LogCopy::source(
            log, {lines.size() - 3, 0, lines.size() - 1, lines.back().size()}, false);
        const LogCopy::Source whole = LogCopy::source(log, all, false);
        for (int i = 0; i < 1000; ++i)
            log.addLine("later " + std::to_string(i));
        QCOMPARE(*LogCopy::build(tail), expected(log, lines, {lines.size() - 3, 0},
                                                 {lines.size() - 1, lines.back().size()}, false));
        QCOMPARE(*LogCopy::build(whole),
                 expected(log, lines, {0, 0}, {lines.size() - 1, lines.back().size()}, false));
        log.clear();
        QVERIFY(!LogCopy::build(whole));
    }

    // Select All and Copy of a long log: the key returns before the text is built, the
    // window goes on meanwhile, and the text takes at most three times the bytes copied.
    void copyBesideTheWindow() {
        LogView view;
        view.setResidentBudget(16 << 20);
        view.resize(600, 400);
        view.show();
        const std::vector<std::string> lines = someLines(96 << 20);
        for (const std::string& line : lines)
            view.addLine(line);
        const QString want =
            expected(view.Lines(), lines, {0, 0}, {lines.size() - 1, lines.back().size()}, false);
        const std::size_t copied = static_cast<std::size_t>(want.size());
        QApplication::clipboard()->setText(QStringLiteral("before"));
        AnonymousPeak peak;
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        const bool built = QApplication::clipboard()->text() != QStringLiteral("before");
        const bool done = QTest::qWaitFor(
            [&] { return QApplication::clipboard()->text().size() == want.size(); }, 60000);
        const std::size_t grown = peak.grown();
        QVERIFY2(!built, "the text was built on the window's thread");
        QVERIFY(done);
        QVERIFY(QApplication::clipboard()->text() == want);
        QVERIFY2(grown <= 3 * copied,
                 qPrintable(QStringLiteral("%1 MB for %2 MB").arg(grown >> 20).arg(copied >> 20)));
    }
};

QTEST_MAIN(LogCopyTest)
#include "test_log_copy.moc"
