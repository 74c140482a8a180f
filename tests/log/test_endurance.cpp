// Long runs at full rate through pseudo-terminals: nothing lost, whatever the bytes and
// however busy the window, virtual ports used like real ones, and a device pulled out in
// the middle of a flood.

#include "fixture.h"
#include "framed_by_line.h"
#include "idle.h"

#include "log_view.h"
#include "vacomm.h"

#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

// The device sending `bytes` as fast as the line takes them, on a thread of its own; with
// `forever`, it starts over until stopped.
class Flood {
public:
    Flood(int fd, std::string bytes, bool repeat = false)
        : fd_(fd), bytes_(std::move(bytes)), repeat_(repeat) {
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_; }

private:
    void run() {
        std::size_t at = 0;
        while (!stop_) {
            if (at == bytes_.size()) {
                if (!repeat_)
                    break;
                at = 0;
            }
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLOUT))
                continue;
            const ssize_t n = ::write(fd_, bytes_.data() + at, bytes_.size() - at);
            if (n > 0)
                at += static_cast<std::size_t>(n);
        }
        done_ = true;
    }

    int fd_;
    std::string bytes_;
    bool repeat_;
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

std::string numberedLines(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 100);
    for (std::size_t n = 0; out.size() < bytes; ++n)
        out += "line " + std::to_string(n) + " " + std::string(60, char('a' + n % 26)) + "\r\n";
    return out;
}

struct Connected : ConnectedWindow {
    const LogText& log() const { return w->form->Memo1->Lines(); }
};

} // namespace

class EnduranceTest : public QObject {
    Q_OBJECT

private slots:
    void noLoss_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("boxHeldOpen");
        const std::string lines = numberedLines(20'000'000);
        QTest::newRow("20 MB of numbered lines") << QByteArray::fromStdString(lines) << false;
        // Every byte value, LF, CR and NUL included, in every neighbourhood.
        std::mt19937 random(5);
        std::string bytes;
        for (int round = 0; round < 8192; ++round) {
            std::string all(256, '\0');
            for (int b = 0; b < 256; ++b)
                all[static_cast<std::size_t>(b)] = static_cast<char>(b);
            std::shuffle(all.begin(), all.end(), random);
            bytes += all;
        }
        bytes += '\n';
        QTest::newRow("all 256 byte values") << QByteArray::fromStdString(bytes) << false;
        // The alert for this line fails (there is no sound file), and its error box stays
        // open inside the receive handler until the device has sent everything.
        QTest::newRow("20 MB with a box held open")
            << QByteArray::fromStdString("REQUEST_VERSION\n" + lines) << true;
    }
    void noLoss() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, boxHeldOpen);
        const std::string sent = stream.toStdString();
        Connected c;
        std::optional<Flood> flood;
        if (boxHeldOpen)
            c.w->reporter.whileOpen = [&](const Box&) {
                QVERIFY(waitUntil([&] { return flood->done(); }, 60000));
            };
        std::string expected = framedByLine(sent).text;
        if (boxHeldOpen) {
            LogText withCount;
            withCount.addLine(std::string(53, '>') + " CHECK COUNT::=1");
            expected = withCount.text() + expected;
        }
        flood.emplace(c.device.deviceFd(), sent);
        QVERIFY(waitUntil([&] { return c.log().size() >= expected.size(); }, 120000));
        QVERIFY(flood->done());
        QTest::qWait(50);
        QCOMPARE(c.log().size(), expected.size());
        QVERIFY(c.log().text() == expected);
        QCOMPARE(c.w->reporter.boxes.size(), boxHeldOpen ? 1u : 0u);
    }

    // Ports made by socat are used as real ones: opened, read and written.
    void socatPorts() {
        QProcess socat;
        socat.start(QStringLiteral("socat"), {"-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"});
        if (!socat.waitForStarted(5000))
            QSKIP("socat is not installed");
        QStringList ptys;
        const QRegularExpression named(QStringLiteral("PTY is (\\S+)"));
        QVERIFY(waitUntil(
            [&] {
                socat.waitForReadyRead(10);
                const QString err = QString::fromLocal8Bit(socat.readAllStandardError());
                for (auto m = named.globalMatch(err); m.hasNext();)
                    ptys << m.next().captured(1);
                return ptys.size() == 2;
            },
            5000));
        Workplace place;
        place.alias("COM1", ptys[0].toStdString());
        const int device = ::open(ptys[1].toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(device >= 0);
        Window w;
        QVERIFY(w.form->VaComm1->Active());
        QVERIFY(w.reporter.boxes.empty());
        const std::string lines = numberedLines(2'000'000);
        const std::string expected = framedByLine(lines).text;
        Flood flood(device, lines);
        QVERIFY(waitUntil([&] { return w.form->Memo1->Lines().size() >= expected.size(); }, 60000));
        QVERIFY(w.form->Memo1->Lines().text() == expected);
        flood.stop();
        QTest::keyClicks(w.form->Memo1, "typed");
        std::string back;
        QVERIFY(waitUntil(
            [&] {
                char buffer[64];
                pollfd p{device, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) {
                    const ssize_t n = ::read(device, buffer, sizeof buffer);
                    if (n > 0)
                        back.append(buffer, static_cast<std::size_t>(n));
                }
                return back.size() >= 5;
            },
            5000));
        QCOMPARE(back, std::string("typed"));
        ::close(device);
        socat.terminate();
        socat.waitForFinished(3000);
    }

    // The device vanishes while the line is full: one error box, the port closed, an idle
    // process afterwards, and CONNECT takes the device when it is back.
    void unplugDuringAFlood() {
        Connected c;
        Flood flood(c.device.deviceFd(), numberedLines(1'000'000), true);
        QVERIFY(waitUntil([&] { return c.log().lineCount() > 50000; }, 30000));
        flood.stop();
        c.device.unplug();
        QVERIFY(waitUntil([&] { return !c.w->reporter.boxes.empty(); }, 10000));
        const Idle idle = idleFor(1000);
        QVERIFY2(idle.cpuSeconds < 0.05 * idle.wallSeconds,
                 qPrintable(idle.figures()));
        const auto boxes = c.w->takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].kind, Box::Error);
        QVERIFY(!c.w->form->VaComm1->Active());

        FakeDevice back;
        c.place.alias("COM1", back.portPath());
        QTest::mouseClick(c.w->form->Button1, Qt::LeftButton);
        QVERIFY(c.w->form->VaComm1->Active());
        // The line cut short by the unplug goes on with what the device sends next.
        const std::string cutShort(c.w->form->Received.PendingLine.view());
        const std::size_t before = c.log().lineCount();
        back.send("back again\n");
        QVERIFY(waitUntil([&] { return c.log().lineCount() == before + 1; }));
        QCOMPARE(c.log().line(before), cutShort + "back again");
    }
};

QTEST_MAIN(EnduranceTest)
#include "test_endurance.moc"
