// The telnet link to a serial server, byte by byte: what the client sends, what of the
// server's bytes is data, and when the line counts as set up or refused. Each case is fed
// whole and again one byte at a time, with the same outcome.

#include "telnet.h"

#include <QTest>

#include <string>

// Checks telnet::ComPortClient as a parser and negotiator. Each server_data row is a stream of
// server bytes that run() feeds to a fresh client, once whole and once one byte at a time, and
// both ways must give the same data passed through, replies written back, ready flag and refusal.
// cmd(), sb() and answers() build the wire bytes; sb() escapes with the client's own
// appendEscaped, which escaped() checks against literal bytes. run() drops what start() writes, so
// each row's expected replies hold only what the server's bytes provoke, and opening() checks the
// start on its own.
Q_DECLARE_METATYPE(std::string)

namespace {
using Refusal = telnet::ComPortClient::Refusal;

// Every option command on the wire is kIac, then one of the four verbs, then an option code.
constexpr char kIac = '\xff', kWill = '\xfb', kWont = '\xfc', kDo = '\xfd', kDont = '\xfe';
constexpr char kBinary = 0, kEcho = 1, kSga = 3, kComPort = 44;

std::string cmd(char verb, char option) {
    return {kIac, verb, option};
}
// A com port subnegotiation, its value escaped as on the wire.
std::string sb(int command, const std::string& value) {
    std::string out{kIac, '\xfa', kComPort, static_cast<char>(command)};
    telnet::appendEscaped(out, value);
    return out + std::string{kIac, '\xf0'};
}
std::string byte(int b) {
    return std::string(1, static_cast<char>(b));
}

// Baud rates travel as four bytes, most significant first: this one is 0x0001C200, that is 115200.
const std::string kBaud115200("\x00\x01\xc2\x00", 4);

// The server takes what the client asks for, in the order ser2net answers.
const std::string kAccepted = cmd(kDo, kBinary) + cmd(kWill, kBinary) + cmd(kDo, kSga) +
                              cmd(kWill, kSga) + cmd(kDo, kComPort);
// The line settings the client sends once the com port option is taken.
const std::string kSettings = sb(1, kBaud115200) + sb(2, byte(8)) + sb(3, byte(1)) +
                              sb(4, byte(1)) + sb(5, byte(9)) + sb(5, byte(12)) + sb(5, byte(1));
// Each setting confirmed; a line of a pseudo-terminal leaves DTR and RTS unanswered.
std::string answers(const std::string& baud = kBaud115200, int data = 8, int parity = 1,
                    int stop = 1, int flow = 1) {
    // Answer codes are the setting codes plus 100 (101 baud rate, 102 data size, 103 parity, 104
    // stop size, 105 control). The defaults repeat what kSettings asks, so answers() with no
    // arguments confirms every setting, and changing one argument makes a server that set
    // something else.
    return sb(101, baud) + sb(102, byte(data)) + sb(103, byte(parity)) + sb(104, byte(stop)) +
           sb(105, byte(flow));
}

// data collects the bytes the client hands on as the device's, and out the bytes it writes back to
// the server; refused is Refusal::none unless a negotiation or a setting was refused.
struct Outcome {
    std::string data, out;
    bool ready;
    Refusal refused;
};

// A new client per call keeps the whole run and the byte-wise run from sharing state. Fed byte by
// byte, commands and subnegotiations arrive split at every point, so the two runs agree only if
// the client carries a partial sequence from one receive() call to the next.
Outcome run(const std::string& server, bool byteWise) {
    telnet::ComPortClient client;
    std::string start;
    client.start(start);
    Outcome o{};
    if (byteWise) {
        for (char c : server)
            client.receive(std::string_view(&c, 1), o.data, o.out);
    } else {
        client.receive(server, o.data, o.out);
    }
    // Read once all bytes are in, so both reflect the whole stream, not any point along it.
    o.ready = client.ready();
    o.refused = client.refused();
    return o;
}
} // namespace

class TelnetTest : public QObject {
    Q_OBJECT

private slots:
    void opening() {
        telnet::ComPortClient client;
        std::string out;
        client.start(out);
        // Before hearing anything, the client asks for binary and suppress-go-ahead both ways and
        // offers the com port option with WILL only. It is not ready until the server has taken
        // these and confirmed the settings.
        QCOMPARE(out, cmd(kWill, kBinary) + cmd(kDo, kBinary) + cmd(kWill, kSga) +
                          cmd(kDo, kSga) + cmd(kWill, kComPort));
        QVERIFY(!client.ready());
    }

    void server_data() {
        QTest::addColumn<std::string>("server");
        QTest::addColumn<std::string>("data");
        QTest::addColumn<std::string>("out"); // the client's answers
        QTest::addColumn<bool>("ready");
        // Stored as int, a type QFETCH can carry; row() casts the enum in and server() casts it
        // back to compare.
        QTest::addColumn<int>("refused");
        const auto row = [](const char* name, const std::string& server, const std::string& data,
                            const std::string& out, bool ready, Refusal refused) {
            QTest::newRow(name) << server << data << out << ready << static_cast<int>(refused);
        };
        const std::string none;

        // What ser2net 4 sends on a telnet(rfc2217) port, recorded.
        row("ser2net",
            cmd(kWill, kSga) + cmd(kDo, kSga) + cmd(kWill, kEcho) + cmd(kDont, kEcho) +
                cmd(kDo, kBinary) + cmd(kWill, kBinary) + cmd(kDo, kComPort) + sb(107, byte(0)) +
                answers(),
            none, cmd(kDont, kEcho) + kSettings, true, Refusal::none);
        // Only two of the five answers arrive: the settings have gone out, but ready waits for all
        // of them.
        row("answers awaited", kAccepted + sb(101, kBaud115200) + sb(102, byte(8)), none,
            kSettings, false, Refusal::none);
        // Answers to the two control requests in kSettings are extra confirmations; they neither
        // make the line ready early nor count against it.
        row("DTR and RTS confirmed", kAccepted + sb(105, byte(9)) + sb(105, byte(12)) + answers(),
            none, kSettings, true, Refusal::none);
        // A control answer with the value setBreak(true) sends matches none of the awaited
        // settings, so it is skipped rather than taken as a refusal.
        row("a break answer is none of the settings'", kAccepted + sb(105, byte(5)) + answers(),
            none, kSettings, true, Refusal::none);
        // Without DO for the com port option the client sends no settings. It also answers nothing
        // to DO and WILL binary, because these answer its own requests.
        row("no settings before the option is taken",
            cmd(kDo, kBinary) + cmd(kWill, kBinary) + answers(), none, none, false,
            Refusal::none);

        // A doubled 0xFF inside data stands for one data byte of 0xFF.
        row("data undoubled", kAccepted + "a" + std::string{kIac, kIac} + "b" + answers(),
            "a\xff" "b", kSettings, true, Refusal::none);
        // Each IAC here is followed by a command that takes no option byte, so the byte after it
        // is data again and only x, y and z come through.
        row("data between commands",
            std::string("x") + kIac + '\xf1' + "y" + kIac + '\xf2' + kIac + '\xf3' + kIac +
                '\xf9' + kIac + '\xf0' + kIac + '\x10' + "z",
            "xyz", none, false, Refusal::none);
        // No CR or NUL translation: in this stream they pass as plain bytes.
        row("NUL and CR are data", std::string("\0\r\n\0", 4), std::string("\0\r\n\0", 4), none,
            false, Refusal::none);

        // Refusing either half of binary mode gives the binary refusal, whichever verb the server
        // uses.
        row("binary refused (WONT)", cmd(kDo, kBinary) + cmd(kWont, kBinary), none, none, false,
            Refusal::binary);
        row("binary refused (DONT)", cmd(kDont, kBinary) + cmd(kWill, kBinary), none, none,
            false, Refusal::binary);
        // DONT for the com port option is a refusal of its own, even with binary accepted.
        row("com port refused", cmd(kDo, kBinary) + cmd(kWill, kBinary) + cmd(kDont, kComPort),
            none, none, false, Refusal::comPort);
        // Refusing suppress-go-ahead is tolerated: the line still sets up.
        row("go-aheads may stay",
            cmd(kDont, kSga) + cmd(kWont, kSga) + cmd(kDo, kBinary) + cmd(kWill, kBinary) +
                cmd(kDo, kComPort) + answers(),
            none, kSettings, true, Refusal::none);
        // Any baud answer other than the four bytes asked for refuses, including the largest value
        // and an answer only two bytes long.
        row("another baud rate", kAccepted + answers(std::string("\x00\x00\x25\x80", 4)), none,
            kSettings, false, Refusal::baudRate);
        row("a baud rate of 0xFFFFFFFF", kAccepted + answers(std::string(4, '\xff')), none,
            kSettings, false, Refusal::baudRate);
        row("a short baud answer", kAccepted + answers(std::string(2, '\x01')), none, kSettings,
            false, Refusal::baudRate);
        row("7 data bits", kAccepted + answers(kBaud115200, 7), none, kSettings, false,
            Refusal::dataSize);
        row("even parity", kAccepted + answers(kBaud115200, 8, 3), none, kSettings, false,
            Refusal::parity);
        row("2 stop bits", kAccepted + answers(kBaud115200, 8, 1, 2), none, kSettings, false,
            Refusal::stopSize);
        row("hardware flow control", kAccepted + answers(kBaud115200, 8, 1, 1, 3), none,
            kSettings, false, Refusal::flowControl);
        // kSettings asks for control values 9 and 12. An answer of 8 reads as DTR still on and 11
        // as RTS still on, and each one refuses.
        row("DTR stays on", kAccepted + sb(105, byte(8)) + answers(), none, kSettings, false,
            Refusal::dtr);
        row("RTS stays on", kAccepted + sb(105, byte(11)) + answers(), none, kSettings, false,
            Refusal::rts);
        // Data size and parity are both wrong, and data size is answered first, so its refusal is
        // kept. The later WONT binary is still answered with DONT but does not replace it.
        row("the first refusal counts",
            kAccepted + answers(kBaud115200, 7, 3) + cmd(kWont, kBinary), none,
            kSettings + cmd(kDont, kBinary), false, Refusal::dataSize);
        // Once the line is ready, later answers that would have refused are ignored and ready
        // stays.
        row("once set up, nothing is refused",
            kAccepted + answers() + answers(kBaud115200, 7) + sb(105, byte(8)), none, kSettings,
            true, Refusal::none);

        // An unknown option the server offers gets DONT, and one it asks for gets WONT. The
        // server's own WONT and DONT for them need no reply, and a server offering the com port
        // option itself is declined too.
        row("other options declined",
            cmd(kWill, 24) + cmd(kDo, 31) + cmd(kWont, 24) + cmd(kDont, 31) + cmd(kWill, kComPort),
            none, cmd(kDont, 24) + cmd(kWont, 31) + cmd(kDont, kComPort), false, Refusal::none);
        // A server repeating requests already agreed gets no second reply, so the two sides do not
        // go on answering each other.
        row("a repeated request is not answered again",
            kAccepted + cmd(kDo, kBinary) + cmd(kWill, kBinary) + answers(), none, kSettings,
            true, Refusal::none);
        // Binary dropped after set-up is acknowledged with DONT, yet the line stays ready.
        row("binary turned off after set-up is acknowledged",
            kAccepted + answers() + cmd(kWont, kBinary), none, kSettings + cmd(kDont, kBinary),
            true, Refusal::none);
        // Command 100 with no value asks for the client's signature, which it answers with command
        // 0 and its name.
        row("signature asked for", sb(100, none), none, sb(0, "Kestrov"), false, Refusal::none);
        // A signature sent by the server is swallowed; only the byte after it is data.
        row("signature told", sb(100, "ser2net") + "d", "d", none, false, Refusal::none);

        // The subnegotiation ends in a lone IAC that begins a WILL. The unfinished subnegotiation
        // is dropped, the WILL is answered, and the byte after it is data.
        row("subnegotiation cut short by a command",
            std::string{kIac, '\xfa', kComPort, '\x66', '\x07', kIac} + kWill + kEcho + "d", "d",
            cmd(kDont, kEcho), false, Refusal::none);
        std::string longValue(telnet::ComPortClient::kSubnegotiationBytes, '\x07');
        // The value alone fills the client's subnegotiation limit, so with the command byte in
        // front it goes past it. The whole subnegotiation is dropped, and the full answers after
        // it still make the line ready.
        row("an overlong subnegotiation is dropped",
            kAccepted + sb(102, longValue) + answers(kBaud115200, 8) + "d", "d", kSettings, true,
            Refusal::none);
        // A subnegotiation for another option is passed over, giving neither a reply nor data.
        row("another option's subnegotiation", std::string{kIac, '\xfa', 24, 1, kIac, '\xf0'},
            none, none, false, Refusal::none);
        // An IAC WILL whose option has not yet arrived is held back, not given out as data.
        row("a command cut off at the end", "d" + std::string{kIac, kWill}, "d", none, false,
            Refusal::none);
    }
    void server() {
        QFETCH(std::string, server);
        QFETCH(std::string, data);
        QFETCH(std::string, out);
        QFETCH(bool, ready);
        QFETCH(int, refused);
        // Both ways of feeding must meet the same expectations.
        for (bool byteWise : {false, true}) {
            const Outcome o = run(server, byteWise);
            QCOMPARE(o.data, data);
            QCOMPARE(o.out, out);
            QCOMPARE(o.ready, ready);
            QCOMPARE(static_cast<int>(o.refused), refused);
        }
    }

    void escaped_data() {
        QTest::addColumn<std::string>("data");
        QTest::addColumn<std::string>("wire");
        QTest::newRow("empty") << std::string() << std::string();
        QTest::newRow("plain") << std::string("ab\r\n") << std::string("ab\r\n");
        QTest::newRow("one") << std::string("\xff") << std::string("\xff\xff");
        QTest::newRow("run") << std::string("\xff\xff\xff") << std::string(6, '\xff');
        QTest::newRow("between") << std::string("a\xff" "b\xff") << std::string("a\xff\xff" "b\xff\xff");
    }
    void escaped() {
        QFETCH(std::string, data);
        QFETCH(std::string, wire);
        // Starting from "x" shows that appendEscaped appends rather than replaces.
        std::string out = "x";
        telnet::appendEscaped(out, data);
        QCOMPARE(out, "x" + wire);
        // And back.
        std::string back, answers;
        telnet::ComPortClient client;
        // A fresh client with no negotiation still un-escapes data, so reading the wire form back
        // gives the original bytes.
        client.receive(wire, back, answers);
        QCOMPARE(back, data);
    }

    void breakGoesAsSetControl() {
        telnet::ComPortClient client;
        std::string out;
        // Each call writes one set-control subnegotiation at once, in call order, even before any
        // negotiation.
        client.setBreak(true, out);
        client.setBreak(false, out);
        QCOMPARE(out, sb(5, byte(5)) + sb(5, byte(6)));
    }
};

// No QApplication is made: these tests use no widgets and no event loop.
QTEST_APPLESS_MAIN(TelnetTest)
#include "test_telnet.moc"
