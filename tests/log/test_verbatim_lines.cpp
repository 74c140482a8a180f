// Which received lines go into the log as they stand: the scan, 64 bytes at a time, finds
// exactly the whole lines a line-by-line reading finds, wherever a fault falls against its
// steps and the end of the bytes.

#include "verbatim_lines.h"

#include <QTest>

#include <random>
#include <string>
#include <string_view>

namespace {
// Line by line, as plainly as possible.
std::size_t byLine(std::string_view bytes, std::string_view watched) {
    // good is both where the next line starts and the result: the length of the whole lines
    // accepted so far.
    std::size_t good = 0;
    // Each search starts at good, so each LF found ends the line that begins right after the last
    // accepted one; once no LF is left, the unfinished tail is not counted.
    for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos;
         lf = bytes.find('\n', good)) {
        const std::string_view line = bytes.substr(good, lf - good);
        // An LF with no CR before it stops the scan, so "\nab\r\n" gives 0 although a good line
        // follows it.
        if (!line.ends_with('\r'))
            break;
        const std::string_view text = line.substr(0, line.size() - 1);
        // A second CR inside the line, or the watched text anywhere in it, stops the scan before
        // this line; an empty watched text watches for nothing.
        if (text.find('\r') != std::string_view::npos ||
            (!watched.empty() && text.find(watched) != std::string_view::npos))
            break;
        // For "ab\r\ncd\r\nef", good becomes 4, then 8, and "ef" is left out.
        good = lf + 1;
    }
    return good;
}
} // namespace

// Checks verbatimLines against fixed cases and against byLine on random bytes.
class VerbatimLinesTest : public QObject {
    Q_OBJECT

private slots:
    void cases_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("watched");
        QTest::addColumn<int>("length");
        // 72 bytes, more than one 64-byte step, so the lines after it start inside later steps.
        const QByteArray line = QByteArray(70, 'x') + "\r\n";
        QTest::newRow("nothing") << QByteArray() << QByteArray("REQUEST_V") << 0;
        QTest::newRow("whole lines and a part")
            << QByteArray("ab\r\ncd\r\nef") << QByteArray() << 8;
        QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << QByteArray() << 4;
        QTest::newRow("LF alone first") << QByteArray("\nab\r\n") << QByteArray() << 0;
        QTest::newRow("LF alone after a line") << QByteArray("\r\n\nab\r\n") << QByteArray() << 2;
        QTest::newRow("CR inside a line") << QByteArray("ab\r\nc\rd\r\n") << QByteArray() << 4;
        QTest::newRow("CR last, LF still to come") << QByteArray("ab\r\ncd\r") << QByteArray() << 4;
        QTest::newRow("CR CR LF") << QByteArray("ab\r\ncd\r\r\n") << QByteArray() << 4;
        // 72 bytes plus "a", NUL, CR, LF gives 76; the three NULs after them have no LF and are
        // not counted.
        QTest::newRow("NUL is text")
            << line + "a" + QByteArray(1, '\0') + "\r\n" + QByteArray(3, '\0')
            << QByteArray("REQUEST_V") << 76;
        QTest::newRow("watched text")
            << line + "<REQUEST_VERSION>\r\n" + line << QByteArray("REQUEST_V") << 72;
        // Without its V the text is not watched, so all three lines pass: 72 + 10 + 72.
        QTest::newRow("watched text cut short")
            << line + "REQUEST_\r\n" + line << QByteArray("REQUEST_V") << 72 * 2 + 10;
        // The line holding the part of the watched text has no LF, so only the first line counts.
        QTest::newRow("watched text at the end")
            << line + "ab REQUEST_" << QByteArray("REQUEST_V") << 72;
        QTest::newRow("one-letter watched text") << line + "aZ\r\n" << QByteArray("Z") << 72;
        // The three lines end at byte 216, inside the fourth step, where the CR in "x\ry" stops
        // the scan.
        QTest::newRow("faults past the first step")
            << line.repeated(3) + "x\ry\r\n" + line << QByteArray() << 72 * 3;
    }
    void cases() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, watched);
        QFETCH(int, length);
        // Built from data and size, so NUL bytes stay in the view.
        const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        const std::string_view w(watched.constData(), static_cast<std::size_t>(watched.size()));
        QCOMPARE(verbatimLines(text, w), static_cast<std::size_t>(length));
    }

    // Short lines of a few letters, CR, LF and NUL, so that faults and the watched text fall
    // on every byte of a step and across steps.
    void asLineByLine() {
        // A fixed seed makes every run, and so any failure, the same.
        std::mt19937 random(17);
        // CR and LF appear three times each so that they come up often; sizeof less one leaves out
        // the closing NUL, giving 11 letters.
        const char letters[] = "RQEab\r\n\r\n\r\n";
        for (const std::string_view watched : {"", "R", "RE", "REQ"})
            for (int round = 0; round < 20000; ++round) {
                std::string bytes;
                // Under 300 bytes, up to about five steps; the loop may run a little past size
                // because it appends whole strings.
                const std::size_t size = random() % 300;
                while (bytes.size() < size) {
                    // Out of 64 picks: 1 gives a NUL, 3 the watched text, 36 a CR LF pair and 24 a
                    // single letter.
                    const auto pick = random() % 64;
                    if (pick == 0)
                        bytes.push_back('\0');
                    else if (pick < 4)
                        bytes += watched;
                    else if (pick < 40)
                        bytes += "\r\n";
                    else
                        bytes.push_back(letters[random() % (sizeof letters - 1)]);
                }
                // byLine is the reference that verbatimLines must match exactly.
                const std::size_t expected = byLine(bytes, watched);
                // Percent-encoding makes the CR, LF and NUL bytes of a failing input readable.
                if (verbatimLines(bytes, watched) != expected)
                    QFAIL(qPrintable(QStringLiteral("%1 (watching \"%2\")")
                                         .arg(QByteArray::fromStdString(bytes).toPercentEncoding(),
                                              QString::fromLatin1(watched))));
            }
    }
};

// No application object is made; these tests need none.
QTEST_APPLESS_MAIN(VerbatimLinesTest)
#include "test_verbatim_lines.moc"
