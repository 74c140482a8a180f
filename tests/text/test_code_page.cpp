// The code page byte by byte: each byte's character and back, which bytes show none, the
// letters' cases, what a character without a byte becomes, and the bytes of text typed and
// sent to the line.

#include "code_page.h"
#include "line_bytes.h"

#include <QTest>

#include <string>

// Qt Test runs each private slot as a test. A slot with a matching _data slot runs once per row,
// reading the row with QFETCH.
class CodePageTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the round trip twice: one byte at a time, then all 256 bytes at once.
    void everyByteComesBack() {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            QCOMPARE(byteOf(characterOf(byte)), b);
        }
        std::string all;
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>(b));
        // Sized to the byte count beforehand, because charactersOf gets only a pointer and writes
        // one character per byte.
        std::u16string characters(all.size(), u'\0');
        charactersOf(all, characters.data());
        QCOMPARE(bytesOf(characters), all);
    }

    // Each undefined byte maps to the character of the same number and counts as control. 0x81
    // gives U+0081 and is a control, while 0x80 gives the euro sign and is not.
    void bytes_data() {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("character");
        QTest::addColumn<bool>("control");
        const auto row = [](const char* name, int byte, int character, bool control) {
            QTest::newRow(name) << byte << character << control;
        };
        row("NUL", 0x00, 0x0000, true);
        row("tab", 0x09, 0x0009, true);
        row("unit separator", 0x1f, 0x001f, true);
        row("blank", 0x20, 0x0020, false);
        row("A", 0x41, 0x0041, false);
        row("DEL", 0x7f, 0x007f, true);
        row("euro", 0x80, 0x20ac, false);
        row("undefined 0x81", 0x81, 0x0081, true);
        row("low quote", 0x82, 0x201a, false);
        row("ellipsis", 0x85, 0x2026, false);
        row("S caron", 0x8a, 0x0160, false);
        row("undefined 0x8d", 0x8d, 0x008d, true);
        row("Z caron", 0x8e, 0x017d, false);
        row("undefined 0x8f", 0x8f, 0x008f, true);
        row("undefined 0x90", 0x90, 0x0090, true);
        row("left quote", 0x91, 0x2018, false);
        row("trade mark", 0x99, 0x2122, false);
        row("undefined 0x9d", 0x9d, 0x009d, true);
        row("Y diaeresis", 0x9f, 0x0178, false);
        row("no-break space", 0xa0, 0x00a0, false);
        row("e acute", 0xe9, 0x00e9, false);
        row("y diaeresis", 0xff, 0x00ff, false);
    }
    void bytes() {
        QFETCH(int, byte);
        QFETCH(int, character);
        QFETCH(bool, control);
        // The functions take a byte, so the int from the row is narrowed first.
        const auto b = static_cast<unsigned char>(byte);
        QCOMPARE(int(characterOf(b)), character);
        QCOMPARE(isControl(b), control);
    }

    // The characters 0x80 to 0x9F are bytes of their own only where the code page leaves the
    // byte of that number undefined; elsewhere, as beyond 0xFF, a character has no byte.
    void charactersWithoutAByte_data() {
        QTest::addColumn<int>("character");
        QTest::addColumn<int>("byte");
        const auto row = [](const char* name, int character, int byte) {
            QTest::newRow(name) << character << byte;
        };
        // byteOf returns -1 for no byte. U+0080 has none because byte 0x80 is the euro sign, while
        // U+0081 keeps 0x81 because that byte is undefined.
        row("C1 control 0x80", 0x0080, -1);
        row("C1 control 0x9f", 0x009f, -1);
        row("C1 control 0x81", 0x0081, 0x81);
        row("C1 control 0x9d", 0x009d, 0x9d);
        row("A macron", 0x0100, -1);
        row("Cyrillic Zhe", 0x0416, -1);
        row("beside the euro", 0x20ad, -1);
        // A lone surrogate half has no byte either.
        row("high surrogate", 0xd83d, -1);
        row("last of the plane", 0xffff, -1);
    }
    void charactersWithoutAByte() {
        QFETCH(int, character);
        QFETCH(int, byte);
        QCOMPARE(byteOf(static_cast<char16_t>(character)), byte);
    }

    void lowerCases_data() {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("lower");
        const auto row = [](const char* name, int byte, int lower) {
            QTest::newRow(name) << byte << lower;
        };
        // Only capital letters change; lower-case letters and non-letters map to themselves. 0x9F
        // pairs with 0xFF, and sharp s stays itself.
        row("A", 'A', 'a');
        row("Z", 'Z', 'z');
        row("a", 'a', 'a');
        row("at sign", '@', '@');
        row("bracket after Z", '[', '[');
        row("S caron", 0x8a, 0x9a);
        row("OE", 0x8c, 0x9c);
        row("Z caron", 0x8e, 0x9e);
        row("Y diaeresis", 0x9f, 0xff);
        row("s caron", 0x9a, 0x9a);
        row("euro", 0x80, 0x80);
        row("A grave", 0xc0, 0xe0);
        row("multiplication sign", 0xd7, 0xd7);
        row("thorn", 0xde, 0xfe);
        row("sharp s", 0xdf, 0xdf);
        row("division sign", 0xf7, 0xf7);
        row("y diaeresis", 0xff, 0xff);
    }
    void lowerCases() {
        QFETCH(int, byte);
        QFETCH(int, lower);
        QCOMPARE(int(::lowerCases()[static_cast<std::size_t>(byte)]), lower);
    }

    void textAsBytes() {
        // Traced: 'a' stays 'a', the euro sign becomes 0x80, Zhe and U+0080 become '?', and e
        // acute becomes 0xE9.
        QCOMPARE(bytesOf(u"a\u20ac\u0416\u0080\u00e9"), std::string("a\x80??\xe9"));
        QCOMPARE(bytesOf(u""), std::string());
        // Typed text sends its printable characters alone.
        QCOMPARE(printableBytesOf(u"a\tb\r\u0416\u20ac\u0081\u007f\u00a0"),
                 std::string("ab\x80\xa0"));
    }

    // Each line end is one CR; a character beyond the first plane is one character refused,
    // not two.
    void lineBytes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("refused");
        const auto row = [](const char* name, const char16_t* text, QByteArray bytes,
                            int refused) {
            QTest::newRow(name) << QString::fromUtf16(text) << bytes << refused;
        };
        row("empty", u"", "", 0);
        row("CR LF", u"a\r\nb", "a\rb", 0);
        row("LF", u"a\nb", "a\rb", 0);
        row("CR", u"a\rb", "a\rb", 0);
        // CR CR LF gives two line ends: the first CR alone, then the CR LF pair as one.
        row("CR CR LF", u"\r\r\n", "\r\r", 0);
        // LF followed by CR is not a pair, so each one counts as a line end.
        row("LF CR", u"\n\r", "\r\r", 0);
        row("trailing CR", u"a\r", "a\r", 0);
        row("code page", u"\u20ac\u00ff\t", "\x80\xff\t", 0);
        row("refused", u"a\u0416b", "ab", 1);
        // The emoji is a surrogate pair in UTF-16, yet it counts as one refusal.
        row("beyond the plane", u"a\U0001F600b", "ab", 1);
        // The literal is split so that 'b' is not read as part of the hex escape.
        row("lone high surrogate", u"a\xd83d" "b", "ab", 1);
        row("lone low surrogate", u"\xde00", "", 1);
    }
    void lineBytes() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, refused);
        const LineBytes out = ::lineBytes(
            std::u16string_view(QStringView(text).utf16(), static_cast<std::size_t>(text.size())));
        QCOMPARE(QByteArray::fromStdString(out.bytes), bytes);
        QCOMPARE(int(out.refused), refused);
    }
};

// No widgets are needed, so the test runs under a QCoreApplication.
QTEST_GUILESS_MAIN(CodePageTest)
#include "test_code_page.moc"
