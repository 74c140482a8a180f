// Text pasted from the clipboard to the device and the line's break condition, driven
// from the log view's menu against pseudo-terminals posing as the device.

#include "fixture.h"

#include "log_menu.h"
#include "log_view.h"
#include "port_device.h"
#include "vacomm.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The device reading what the tool sends, on a thread of its own: a burst at a time with a
// pause between, as a slow line takes it; when held, nothing until it is let go.
class SlowReader {
public:
    enum Start { reading, held };
    SlowReader(int fd, std::size_t burst, int pauseMs, Start start = reading)
        : held_(start == held) {
        thread_ = std::thread([=, this] {
            while (held_ && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            std::string chunk(burst, '\0');
            while (!stop_) {
                const ssize_t n = ::read(fd, chunk.data(), chunk.size());
                if (n > 0) {
                    const std::lock_guard lock(mutex_);
                    bytes_.append(chunk.data(), static_cast<std::size_t>(n));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        });
    }
    ~SlowReader() {
        stop_ = true;
        thread_.join();
    }
    void letGo() { held_ = false; }
    std::string bytes() const {
        const std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return bytes_.size();
    }

private:
    mutable std::mutex mutex_;
    std::string bytes_;
    std::atomic<bool> held_, stop_ = false;
    std::thread thread_;
};

using Clock = std::chrono::steady_clock;

// What the test sees of the port's device: the bytes it took and the break condition, in
// order, as "bytes[on][off]bytes". While stalled it takes nothing, though it says it has
// room, as a driver whose buffer never drains; with a break error it refuses the break.
struct LineRecord {
    std::string line;
    std::vector<Clock::time_point> on, off;
    bool stalled = false;
    int breakError = 0;
};

class RecordingPort final : public PortDevice {
public:
    RecordingPort(std::unique_ptr<PortDevice> inner, LineRecord& record)
        : inner_(std::move(inner)), record_(record) {}
    Result read(std::string& into, Arrivals& arrivals) override {
        return inner_->read(into, arrivals);
    }
    Result write(const char* data, std::size_t size) override {
        if (record_.stalled)
            return {};
        const Result r = inner_->write(data, size);
        record_.line.append(data, r.bytes);
        return r;
    }
    bool waitWritable(int milliseconds) override {
        if (!record_.stalled)
            return inner_->waitWritable(milliseconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
    }
    void watchReadable(bool on) override { inner_->watchReadable(on); }
    void watchWritable(bool on) override { inner_->watchWritable(on); }
    std::size_t unsent() override { return inner_->unsent(); }
    int setBreak(bool on) override {
        if (on && record_.breakError) {
            record_.line += "[refused]";
            return record_.breakError;
        }
        record_.line += on ? "[on]" : "[off]";
        (on ? record_.on : record_.off).push_back(Clock::now());
        return inner_->setBreak(on);
    }

private:
    std::unique_ptr<PortDevice> inner_;
    LineRecord& record_;
};

// A connected window whose port goes through a RecordingPort.
struct RecordedWindow {
    LineRecord record;
    ConnectedWindow c;
    RecordedWindow() {
        TForm1& f = *c.w->form;
        QTest::mouseClick(f.Button4, Qt::LeftButton);
        f.VaComm1->SetDeviceOpener(
            [this](const std::string& name, const std::filesystem::path& path,
                   const std::filesystem::path& charDevices, PortDevice::Listener& listener) {
                return std::make_unique<RecordingPort>(
                    openPortDevice(name, path, charDevices, listener), record);
            });
        QTest::mouseClick(f.Button1, Qt::LeftButton);
    }
};

// Lines of text ending in CR LF, LF and CR in turn, with 8-bit characters, up to `size`
// bytes on the line; `line` gets the bytes the device should see.
QString linesOfText(std::size_t size, std::string& line) {
    QString text;
    const char* const ends[] = {"\r\n", "\n", "\r"};
    for (int i = 0; line.size() < size; ++i) {
        const std::string bytes = "line " + std::to_string(i) + " caf\xe9 \xb0 ..................";
        text += QString::fromLatin1(bytes) + QString::fromLatin1(ends[i % 3]);
        line += bytes + "\r";
    }
    return text;
}

} // namespace

class TransmitTest : public QObject {
    Q_OBJECT

private slots:
    // A megabyte pasted into a device that reads nothing for a while and then slowly: it
    // arrives whole and in order, no box says the queue is full, and keys typed meanwhile
    // go in at once, each after what of the paste was queued when it was typed.
    void pastedMegabyteArrivesWholeWhileTyping() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        TVaComm* port = c.w->form->VaComm1;
        std::string pasted;
        QApplication::clipboard()->setText(linesOfText(1 << 20, pasted));
        // The device reads nothing until the keys are typed, so that a key finds the line
        // full and no room but beside the paste.
        SlowReader reader(c.device.deviceFd(), 4096, 1, SlowReader::held);
        QVERIFY(choose(log, "Paste to device"));
        QVERIFY(waitUntil([&] {
            pollfd line{c.device.lineFd(), POLLOUT, 0};
            return ::poll(&line, 1, 0) == 0;
        }));
        log->setFocus();
        std::string expected;
        std::size_t from = 0;
        QElapsedTimer typing;
        typing.start();
        for (int i = 0; i < 300; ++i) {
            const std::size_t at = pasted.size() - port->TextPending();
            expected += pasted.substr(from, at - from) + "#";
            from = at;
            QTest::keyClick(log, '#');
        }
        expected += pasted.substr(from);
        QVERIFY(typing.elapsed() < 1000);
        QVERIFY(port->TextPending() > 0);
        reader.letGo();
        QVERIFY(waitUntil([&] { return reader.size() >= expected.size(); }, 60000));
        QTest::qWait(50);
        const std::string arrived = reader.bytes();
        QCOMPARE(arrived.size(), expected.size());
        const auto differ = std::mismatch(arrived.begin(), arrived.end(), expected.begin());
        QVERIFY2(differ.first == arrived.end(),
                 qPrintable(QString::number(differ.first - arrived.begin())));
        QVERIFY(c.w->reporter.boxes.empty());
    }

    // A paste that waits for a line that takes nothing leaves room in the queue for typed
    // keys: they go in at once, behind what of the paste is queued.
    void keysFindRoomBesideAPasteThatWaits() {
        RecordedWindow r;
        TVaComm* port = r.c.w->form->VaComm1;
        QVERIFY(port->Active());
        LogView* log = r.c.w->form->Memo1;
        std::string pasted;
        QApplication::clipboard()->setText(linesOfText(64 * 1024, pasted));
        SlowReader reader(r.c.device.deviceFd(), 4096, 1);
        r.record.stalled = true;
        QVERIFY(choose(log, "Paste to device"));
        QVERIFY(waitUntil([&] { return port->TextPending() < pasted.size(); }));
        const std::size_t queued = pasted.size() - port->TextPending();
        log->setFocus();
        const std::size_t keys = 1000;
        for (std::size_t i = 0; i < keys && r.c.w->reporter.boxes.empty(); ++i)
            QTest::keyClick(log, '#');
        QVERIFY(r.c.w->reporter.boxes.empty());
        r.record.stalled = false;
        const std::string expected =
            pasted.substr(0, queued) + std::string(keys, '#') + pasted.substr(queued);
        QVERIFY(waitUntil([&] { return reader.size() >= expected.size(); }));
        QVERIFY(reader.bytes() == expected);
    }

    // BREAK holds the line for the usual 250 to 500 ms while the window goes on; a key
    // typed before it goes before it, one typed during it after it.
    void breakHoldsTheLineWhileTheWindowGoesOn() {
        RecordedWindow r;
        LogView* log = r.c.w->form->Memo1;
        SlowReader reader(r.c.device.deviceFd(), 4096, 1);
        log->setFocus();
        QTest::keyClick(log, 'a');
        QVERIFY(choose(log, "Send BREAK"));
        QCOMPARE(r.record.line, std::string("a[on]"));
        QTest::keyClick(log, 'b');
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        QVERIFY(waitUntil([&] { return !r.record.off.empty(); }));
        const auto held =
            std::chrono::duration_cast<std::chrono::milliseconds>(r.record.off[0] - r.record.on[0]);
        QVERIFY2(held.count() >= 250 && held.count() <= 500,
                 qPrintable(QString::number(held.count())));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(waitUntil([&] { return reader.size() >= 2; }));
        QCOMPARE(r.record.line, std::string("a[on][off]b"));
        QCOMPARE(reader.bytes(), std::string("ab"));
        QVERIFY(r.c.w->reporter.boxes.empty());
    }

    // A BREAK during a paste goes on the line after what of the paste was queued, and a key
    // typed while it waits its turn goes after it, before the rest of the paste.
    void breakWaitsItsTurnInThePaste() {
        RecordedWindow r;
        LogView* log = r.c.w->form->Memo1;
        TVaComm* port = r.c.w->form->VaComm1;
        SlowReader reader(r.c.device.deviceFd(), 4096, 1);
        std::string pasted;
        QApplication::clipboard()->setText(linesOfText(16 * 1024, pasted));
        r.record.stalled = true;
        QVERIFY(choose(log, "Paste to device"));
        QVERIFY(waitUntil([&] { return port->TextPending() < pasted.size(); }));
        const std::size_t queued = pasted.size() - port->TextPending();
        QVERIFY(choose(log, "Send BREAK"));
        log->setFocus();
        QTest::keyClick(log, '#');
        QTest::qWait(100);
        QVERIFY(r.record.on.empty());
        r.record.stalled = false;
        const std::string expected =
            pasted.substr(0, queued) + "[on][off]#" + pasted.substr(queued);
        QVERIFY(waitUntil([&] { return r.record.line.size() >= expected.size(); }));
        QVERIFY(r.record.line == expected);
        QVERIFY(r.c.w->reporter.boxes.empty());
    }

    // A port whose driver refuses the break says so; the line goes on as before, and the
    // next BREAK tries again.
    void refusedBreakIsReported() {
        RecordedWindow r;
        LogView* log = r.c.w->form->Memo1;
        r.record.breakError = EIO;
        QVERIFY(choose(log, "Send BREAK"));
        const auto boxes = r.c.w->takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].kind, Box::Error);
        QCOMPARE(boxes[0].text, std::string("Error setting break (5), Input/output error."));
        log->setFocus();
        QTest::keyClick(log, 'k');
        QCOMPARE(r.c.device.received(1), std::string("k"));
        QVERIFY(choose(log, "Send BREAK"));
        QCOMPARE(r.record.line, std::string("[refused]k[refused]"));
    }

    // STOP during the break ends it at once.
    void stopEndsTheBreak() {
        RecordedWindow r;
        QVERIFY(choose(r.c.w->form->Memo1, "Send BREAK"));
        QTest::mouseClick(r.c.w->form->Button4, Qt::LeftButton);
        QCOMPARE(r.record.line, std::string("[on][off]"));
        QTest::qWait(TVaComm::kBreakMs + 100);
        QCOMPARE(r.record.line, std::string("[on][off]"));
        QVERIFY(r.c.w->reporter.boxes.empty());
    }

    void pastedTextAsTyped_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("box");
        QTest::newRow("line ends") << QString::fromUtf16(u"a\r\nb\nc\rd\r\n\r\ne\n\rf")
                                   << QByteArray("a\rb\rc\rd\r\re\r\rf") << QString();
        QTest::newRow("8-bit characters and controls")
            << QString::fromUtf16(u"caf\u00e9\t\u00b0\u00ff\u0001\u001b[A")
            << QByteArray("caf\xe9\t\xb0\xff\x01\x1b[A") << QString();
        QTest::newRow("Windows-1252 beyond Latin-1")
            << QString::fromUtf16(u"\u20ac \u201eq\u201c \u2026 \u0160\u0178")
            << QByteArray("\x80 \x84q\x93 \x85 \x8a\x9f") << QString();
        QTest::newRow("C1 controls that Windows-1252 gives characters")
            << QString::fromUtf16(u"a\u0080b\u009fc") << QByteArray("abc")
            << "2 characters of the clipboard are not in the 8-bit code page and were not "
               "sent.";
        QTest::newRow("outside the code page")
            << QString::fromUtf16(u"a\u0100b\u4e2d\U0001F600c") << QByteArray("abc")
            << "3 characters of the clipboard are not in the 8-bit code page and were not "
               "sent.";
        QTest::newRow("one outside")
            << QString::fromUtf16(u"x\u2603y") << QByteArray("xy")
            << "1 character of the clipboard is not in the 8-bit code page and was not sent.";
        QTest::newRow("nothing to send")
            << QString::fromUtf16(u"\u4e2d\u6587") << QByteArray()
            << "2 characters of the clipboard are not in the 8-bit code page and were not "
               "sent.";
    }
    void pastedTextAsTyped() {
        QFETCH(QString, clipboard);
        QFETCH(QByteArray, sent);
        QFETCH(QString, box);
        ConnectedWindow c;
        QApplication::clipboard()->setText(clipboard);
        QVERIFY(choose(c.w->form->Memo1, "Paste to device"));
        const std::string arrived =
            c.device.received(std::max<qsizetype>(sent.size(), 1), sent.isEmpty() ? 200 : 3000);
        QCOMPARE(QByteArray::fromStdString(arrived), sent);
        const auto boxes = c.w->takeBoxes();
        QCOMPARE(boxes.size(), box.isEmpty() ? 0u : 1u);
        if (!box.isEmpty()) {
            QCOMPARE(boxes[0].kind, Box::Error);
            QCOMPARE(QString::fromStdString(boxes[0].text), box);
        }
    }

    // STOP, or a device that goes away, drops what of the paste has not gone yet: after
    // CONNECT the device gets nothing more of it.
    void closingDropsTheRestOfThePaste_data() {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("STOP") << false;
        QTest::newRow("device unplugged") << true;
    }
    void closingDropsTheRestOfThePaste() {
        QFETCH(bool, unplug);
        ConnectedWindow c;
        TVaComm* port = c.w->form->VaComm1;
        std::string expected;
        QApplication::clipboard()->setText(linesOfText(512 * 1024, expected));
        QVERIFY(choose(c.w->form->Memo1, "Paste to device"));
        QVERIFY(waitUntil([&] { return port->TextPending() < expected.size(); }));
        QVERIFY(port->TextPending() > 0);
        if (unplug) {
            c.device.unplug();
            QVERIFY(waitUntil([&] { return !port->Active(); }));
            QCOMPARE(port->TextPending(), 0u);
            return;
        }
        QTest::mouseClick(c.w->form->Button4, Qt::LeftButton);
        QCOMPARE(port->TextPending(), 0u);
        QTest::mouseClick(c.w->form->Button1, Qt::LeftButton);
        c.w->form->Memo1->setFocus();
        QTest::keyClick(c.w->form->Memo1, '#');
        std::string arrived;
        QVERIFY(waitUntil([&] {
            arrived += c.device.received(1, 50);
            return arrived.ends_with('#');
        }));
        arrived += c.device.received(1, 300);
        QVERIFY(arrived.size() < expected.size());
        QVERIFY(expected.starts_with(arrived.substr(0, arrived.size() - 1)));
        QCOMPARE(arrived.back(), '#');
    }
};

QTEST_MAIN(TransmitTest)
#include "test_transmit.moc"
