/*
 * These tests pin down three text helpers by their results alone. StrToInt must accept an optional
 * run of leading spaces, one sign, and a hex prefix of $, x, X, 0x or 0X, and it must accept any
 * 32-bit signed value. On anything else it must throw EConvertError naming the text. trimmed cuts
 * bytes up to 32 from both ends, and folderPart keeps a path up to its last '/'.
 */
#include "text_conversion.h"

#include <QTest>

class SettingsTextTest : public QObject {
    Q_OBJECT

private slots:
    void strToInt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");

        // Each row is named by its own text; a bad row's value of 0 is never compared, since such
        // rows must throw.
        const auto ok = [](const char* text, int value) {
            QTest::newRow(text) << QByteArray(text) << true << value;
        };
        const auto bad = [](const char* text) {
            QTest::newRow(text) << QByteArray(text) << false << 0;
        };
        // Only spaces may lead: a tab before the digits or a space after them is rejected below.
        ok(" 5", 5);
        ok("   12", 12);
        ok("0", 0);
        ok("-0", 0);
        ok("007", 7);
        ok("-2", -2);
        ok("+7", 7);
        // The sign comes before the hex prefix, as in " -$10" giving -16.
        ok("$A", 10);
        ok("xff", 255);
        ok("X10", 16);
        ok("0x1f", 31);
        ok("0X1F", 31);
        ok(" -$10", -16);
        ok("2147483647", 2147483647);
        // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before the
        // minus is applied.
        ok("-2147483648", -2147483647 - 1);
        ok("$7FFFFFFF", 2147483647);
        ok("-$80000000", -2147483647 - 1);
        ok("0000000000000000000042", 42);
        bad("");
        bad(" ");
        bad("5 ");
        bad("\t5");
        bad("- 5");
        bad("+-5");
        bad("-");
        bad("$");
        bad("0x");
        bad("abc");
        bad("12a");
        bad("$G");
        bad("1.5");
        // These lie one past each end of the range; hex gets no wraparound either, so $FFFFFFFF is
        // rejected rather than read as -1.
        bad("2147483648");
        bad("-2147483649");
        bad("$80000000");
        bad("$FFFFFFFF");
        bad("-$80000001");
        bad("99999999999999999999999");
        bad("0x1 ");
        // The explicit length keeps the NUL, and toStdString carries it, so StrToInt sees the two
        // bytes "1" and NUL.
        QTest::newRow("embedded NUL") << QByteArray("1\0", 2) << false << 0;
    }
    void strToInt() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        // A valid row must return its value; an invalid one must throw, and its message quotes the
        // text in single quotes.
        try {
            const std::int32_t n = StrToInt(text.toStdString());
            QVERIFY2(valid, "accepted an invalid number");
            QCOMPARE(n, value);
        } catch (const EConvertError& e) {
            QVERIFY2(!valid, e.what());
            // Compared as C texts: the message of a text with a NUL ends there in what().
            const QByteArray message = "'" + text + "' is not a valid integer value";
            QCOMPARE(QByteArray(e.what()), QByteArray(message.constData()));
        }
    }

    void trimmedCutsCodesUpTo32_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("blanks and controls")
            << QByteArray(" \t\r\n\x01\x1f a  b \x7f\0 \x20", 15) << QByteArray("a  b \x7f");
        QTest::newRow("8-bit kept at the ends")
            << QByteArray("\xA0x\xFF") << QByteArray("\xA0x\xFF");
        QTest::newRow("only blanks") << QByteArray(" \x01 ") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void trimmedCutsCodesUpTo32() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, result);
        QCOMPARE(QByteArray::fromStdString(trimmed(text.toStdString())), result);
    }

    void folderPartUpToLastSlash_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder");
        QTest::newRow("absolute") << "/var/log/run.txt"
                                  << "/var/log/";
        QTest::newRow("relative") << "logs/a/run.txt"
                                  << "logs/a/";
        QTest::newRow("folder only") << "/var/log/"
                                     << "/var/log/";
        QTest::newRow("root") << "/run.txt"
                              << "/";
        QTest::newRow("bare name") << "run.txt"
                                   << "";
        // A backslash is no separator here, so a path with only backslashes has no folder part.
        QTest::newRow("windows path") << "C:\\logs\\run.txt"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void folderPartUpToLastSlash() {
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        QCOMPARE(QString::fromStdString(folderPart(fileName.toStdString())), folder);
    }
};

QTEST_GUILESS_MAIN(SettingsTextTest)
#include "test_text_conversion.moc"
