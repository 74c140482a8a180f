// Ports on other machines as the operator meets them: an alias that names a port served by
// Debian's ser2net (the tests' own, serving a pseudo-terminal), connections that cannot be
// made, and servers that misbehave (a small one of the test's own).

#include "fixture.h"
#include "framed_by_line.h"
#include "ser2net.h"

#include "log_view.h"
#include "port_selector.h"
#include "vacomm.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

Q_DECLARE_METATYPE(std::string)

namespace {
using Lines = std::vector<std::string>;

constexpr int kCom5 = 4; // the selector's entry

// Short enough that no test waits long on a connection that is never made.
const RemoteTimes kShortTimes{250, 250, 250};

// Everything a device may print, each byte value in lines of every length up to 300.
std::string everyByte(std::size_t total) {
    std::string sent;
    for (std::size_t i = 0; sent.size() < total; ++i) {
        sent.push_back(static_cast<char>(i % 256));
        if (i % 301 == 300)
            sent.push_back('\n');
    }
    return sent + "\n";
}

std::string logText(const Window& w) {
    std::string text;
    for (const std::string& line : w.logLines())
        text += line + "\r\n";
    return text;
}

// A window whose COM5 names a pseudo-terminal served by ser2net.
struct Served {
    explicit Served(Ser2net::Accepter accepter = Ser2net::Accepter::comPort)
        : server(device.portPath(), accepter) {
        place.alias("COM5", server.url());
        w = std::make_unique<Window>();
        w->takeBoxes(); // COM1 at start-up: absent
    }
    bool pick() {
        pickPort(*w, kCom5);
        return waitUntil([&] { return w->form->VaComm1->Active(); });
    }
    Workplace place;
    FakeDevice device;
    Ser2net server;
    std::unique_ptr<Window> w;
};

// 127.0.0.1:port where nothing listens: a port taken from the system and let go.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

// A server that takes one connection and no more, so that the next one's connect times out.
class FullServer {
public:
    FullServer() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~FullServer() {
        ::close(filler_);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_, filler_, port_ = 0;
};

// A telnet server of the test's own: it answers each connection with the bytes given, at
// once, and closes it if asked to; it keeps what the client sent.
class FakeServer : public QObject {
public:
    FakeServer(std::string answer, bool closes) : answer_(std::move(answer)), closes_(closes) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* client = server_.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, this,
                    [this, client] { received += client->readAll().toStdString(); });
            client->write(answer_.data(), static_cast<qint64>(answer_.size()));
            if (closes_)
                client->disconnectFromHost();
        });
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(server_.serverPort()); }
    std::string received;

private:
    QTcpServer server_;
    std::string answer_;
    bool closes_;
};

constexpr char kIac = '\xff';
std::string cmd(char verb, char option) {
    return {kIac, verb, option};
}
std::string sb(int command, const std::string& value) {
    std::string out{kIac, '\xfa', 44, static_cast<char>(command)};
    for (char c : value)
        out += c == kIac ? std::string{kIac, kIac} : std::string(1, c);
    return out + std::string{kIac, '\xf0'};
}
std::string byte(int b) {
    return std::string(1, static_cast<char>(b));
}
const std::string kTakesAll = cmd('\xfd', 0) + cmd('\xfb', 0) + cmd('\xfd', 44);
std::string answers(int dataBits = 8) {
    return sb(101, std::string("\x00\x01\xc2\x00", 4)) + sb(102, byte(dataBits)) +
           sb(103, byte(1)) + sb(104, byte(1)) + sb(105, byte(1));
}
} // namespace

class RemotePortTest : public QObject {
    Q_OBJECT

private slots:
    // Picked, the alias's port opens like a local one and sets the line as a local one is
    // set; whatever the device prints arrives whole and in order, 0xFF bytes included, and
    // typed keys and sent text reach it, 0xFF as one byte. A bare TCP port carries the bytes the same way
    // and leaves the line as the server set it.
    void pickedAliasWatchesTheDevice_data() {
        QTest::addColumn<bool>("comPort");
        QTest::newRow("rfc2217") << true;
        QTest::newRow("tcp") << false;
    }
    void pickedAliasWatchesTheDevice() {
        QFETCH(bool, comPort);
        Served s(comPort ? Ser2net::Accepter::comPort : Ser2net::Accepter::raw);
        Window& w = *s.w;
        PortSelector& selector = *w.form->ComboBox1;
        selector.showPopup();
        QCOMPARE(selector.itemData(kCom5, Qt::ToolTipRole).toString(),
                 QString::fromStdString("Remote port " + s.server.url()));
        selector.hidePopup();
        QVERIFY(s.pick());
        QCOMPARE(w.logLines(), Lines{"COM5 Connected !"});
        QVERIFY(w.takeBoxes().empty());

        // A bare stream's server sets up its line once it has the connection, in its own time.
        termios line{};
        const speed_t speed = comPort ? B115200 : B9600;
        QVERIFY(waitUntil([&] {
            ::tcgetattr(s.device.lineFd(), &line);
            return ::cfgetospeed(&line) == speed;
        }));
        QCOMPARE(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QCOMPARE(line.c_iflag & (IXON | IXOFF), tcflag_t(0));

        w.form->Memo1->clear();
        const std::string sent = everyByte(256 * 1024);
        s.device.send(sent);
        const FramedText expected = framedByLine(sent);
        QVERIFY(waitUntil([&] { return w.logLines().size() >= expected.lines; }));
        QCOMPARE(logText(w), expected.text);

        w.form->Memo1->setFocus();
        QTest::keyClicks(w.form->Memo1, QStringLiteral("a\u00ff"));
        QTest::keyClick(w.form->Memo1, Qt::Key_Return);
        QCOMPARE(s.device.received(3), std::string("a\xff\r"));

        // Text sent at once goes whole, at the pace the link takes it.
        const std::string text = everyByte(512 * 1024);
        w.form->VaComm1->WriteText(text);
        QCOMPARE(s.device.received(text.size(), 10000), text);
        QVERIFY(w.takeBoxes().empty());
    }

    // The server going away is a port lost, told once; once it serves again the port
    // opens again by itself, as a picked one.
    void lostWithTheServerAndBackWithIt() {
        Served s;
        Window& w = *s.w;
        QVERIFY(s.pick());
        s.device.send("before\n");
        QVERIFY(waitUntil([&] { return w.logLines().size() == 2; }));

        s.server.kill();
        QVERIFY(waitUntil([&] { return !w.reporter.boxes.empty(); }));
        QVERIFY(!w.form->VaComm1->Active());
        QVERIFY(w.form->Button1->isEnabled());
        QVERIFY(w.form->ComboBox1->isEnabled());
        s.server.start();
        QVERIFY(waitUntil([&] { return w.form->VaComm1->Active(); }));
        QCOMPARE(w.logLines().back(), std::string("COM5 Connected !"));
        s.device.send("after\n");
        QVERIFY(waitUntil([&] { return w.logLines().back() == "after"; }));
        const std::vector<Box> boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].text, std::string("Read error (104), Connection reset by peer."));
    }

    // STOP ends the wait: a server that comes back later finds the port closed.
    void stopEndsTheWait() {
        Served s;
        Window& w = *s.w;
        QVERIFY(s.pick());
        s.server.kill();
        QVERIFY(waitUntil([&] { return !w.reporter.boxes.empty(); }));
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        s.server.start();
        QTest::qWait(2 * RemoteReturn::kFirstWaitMs);
        QVERIFY(!w.form->VaComm1->Active());
    }

    // Each way a connection fails is told as an open that fails, while the window goes on:
    // its timers keep their pace while CONNECT waits for the connection.
    void failedOpensAreTold_data() {
        QTest::addColumn<std::string>("target");
        QTest::addColumn<QString>("message"); // a regular expression
        QTest::newRow("refused") << "rfc2217://127.0.0.1:" + std::to_string(closedPort())
                                 << "Can't open specified device COM5 \\(Error 111, Connection "
                                    "refused\\)";
        QTest::newRow("timed out") << std::string("full")
                                   << "Can't open specified device COM5 \\(Error 110, "
                                      "Connection timed out\\)";
        QTest::newRow("no such host") << std::string("rfc2217://kestrov-test.invalid:7001")
                                      << "Can't open specified device COM5 \\(Error -?\\d+, .+\\)";
        QTest::newRow("malformed") << std::string("rfc2217://127.0.0.1")
                                   << "Specified device not found \\(COM5\\)\\.";
    }
    void failedOpensAreTold() {
        QFETCH(std::string, target);
        QFETCH(QString, message);
        Workplace place;
        FullServer full;
        place.alias("COM5", target == "full"
                                ? "rfc2217://127.0.0.1:" + std::to_string(full.port())
                                : target);
        Window w;
        w.form->VaComm1->SetRemoteTimes(kShortTimes);
        pickPort(w, kCom5);
        QCOMPARE(w.takeBoxes().back().text, std::string("COM5 is not Available !!"));

        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        connect(&ticks, &QTimer::timeout,
                [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        ticks.start(5);
        sinceTick.start();
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        ticks.stop();
        QVERIFY2(longestGap <= 50, std::to_string(longestGap).c_str());
        const std::vector<Box> boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY2(QRegularExpression("^" + message + "$")
                     .match(QString::fromStdString(boxes[0].text))
                     .hasMatch(),
                 boxes[0].text.c_str());
        QVERIFY(!w.form->VaComm1->Active());
        QVERIFY(w.form->Button1->isEnabled());
    }

    // Servers that misbehave: noise among the telnet commands never reaches the log, and a
    // server that goes or refuses during the set-up fails the open as line settings do.
    void misbehavingServers_data() {
        QTest::addColumn<std::string>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<std::string>("message"); // empty: the port opens
        const std::string noise = std::string{kIac, '\xf1', kIac, '\x10', kIac, '\xf0', kIac,
                                              '\xf2', kIac, '\xfa', 24, 1, 2, kIac, '\xf0'} +
                                  cmd('\xfb', 24) + cmd('\xfd', 31);
        QTest::newRow("noise") << noise + kTakesAll + noise + answers() + noise + "o" + noise +
                                      "k\n"
                               << false << std::string();
        QTest::newRow("closes mid-negotiation")
            << cmd('\xfd', 0) << true
            << std::string("Error writing dcb (104), Connection reset by peer.");
        QTest::newRow("7 data bits") << kTakesAll + answers(7) << false
                                     << std::string("Error writing dcb (22), Invalid argument.");
        QTest::newRow("no com port option")
            << cmd('\xfd', 0) + cmd('\xfb', 0) + cmd('\xfe', 44) << false
            << std::string("Error writing dcb (95), Operation not supported.");
        QTest::newRow("silent") << std::string() << false
                                << std::string("Error writing dcb (110), Connection timed out.");
    }
    void misbehavingServers() {
        QFETCH(std::string, answer);
        QFETCH(bool, closes);
        QFETCH(std::string, message);
        Workplace place;
        FakeServer server(answer, closes);
        place.alias("COM5", server.url());
        Window w;
        w.takeBoxes();
        w.form->VaComm1->SetRemoteTimes(kShortTimes);
        pickPort(w, kCom5);
        if (message.empty()) {
            QVERIFY(w.form->VaComm1->Active());
            QVERIFY(waitUntil([&] { return w.logLines().size() == 2; }));
            QCOMPARE(w.logLines(), (Lines{"COM5 Connected !", "ok"}));
            QVERIFY(w.takeBoxes().empty());
            return;
        }
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        const std::vector<Box> boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), std::size_t(2));
        QCOMPARE(boxes[1].text, message);
        QVERIFY(!w.form->VaComm1->Active());
    }

    // Send BREAK puts the remote line into the break condition and takes it out again, each
    // a SET-CONTROL after the bytes typed before it.
    void breakGoesAsSetControl() {
        Workplace place;
        FakeServer server(kTakesAll + answers(), false);
        place.alias("COM5", server.url());
        Window w;
        pickPort(w, kCom5);
        QVERIFY(w.form->VaComm1->Active());
        w.form->VaComm1->WriteChar('x');
        w.form->VaComm1->SendBreak();
        const std::string on = "x" + sb(5, byte(5)), off = sb(5, byte(6));
        QVERIFY(waitUntil([&] { return server.received.find(off) != std::string::npos; }));
        QVERIFY(server.received.find(on) < server.received.find(off));
    }
};

QTEST_MAIN(RemotePortTest)
#include "test_remote_port.moc"
