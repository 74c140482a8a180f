// What the device prints, as the operator sees it: framing into lines, the live line, the
// count lines and alerts, and what happens when things go wrong on the line.

#include "fixture.h"
#include "idle.h"
#include "variable.h"

#include "alert_player.h"
#include "device_markers.h"
#include "live_line_view.h"
#include "log_view.h"
#include "vacomm.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <sndfile.h>

#include <utility>

using Lines = std::vector<std::string>;
// Registers the vector of strings with Qt's type system so that QTest data columns and QFETCH can
// carry it.
Q_DECLARE_METATYPE(Lines)

namespace {
// The count line that the rows expect just before each counted line, followed by the running
// count, e.g. kCount + "1" for the first one since connect.
const std::string kCount = std::string(53, '>') + " CHECK COUNT::=";

// A short tone under the warning sound's name in the working directory.
void writeWarningSound() {
    // 800 samples at 8000 Hz make a tenth of a second at a constant amplitude of 1000. A failing
    // QVERIFY here returns only from this helper, not from the calling test.
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(kWarningSoundFile, SFM_WRITE, &info);
    QVERIFY(f);
    std::vector<short> samples(800, 1000);
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}
} // namespace

// Drives a connected window through a fake device. Each test sends bytes, waits for the window to
// react, then checks the logged lines, the live text, the check count, the beeps and the boxes the
// reporter collected.
class ReceiveTest : public QObject {
    Q_OBJECT

    using Connected = ConnectedWindow;

private slots:
    // Each row sends its reads one after another. In these rows the live text starts with CR LF
    // while no line has ended yet, and loses that prefix once one has.
    void framing_data() {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<Lines>("log");
        QTest::addColumn<QByteArray>("live");
        using B = QList<QByteArray>;
        QTest::newRow("CR LF") << B{"abc\r\n"} << Lines{"abc"} << QByteArray();
        QTest::newRow("LF") << B{"abc\n"} << Lines{"abc"} << QByteArray();
        // A CR straight after a LF is dropped rather than read as a line of its own.
        QTest::newRow("LF CR") << B{"abc\n\rdef\n"} << Lines{"abc", "def"} << QByteArray();
        QTest::newRow("empty lines") << B{"\n\n"} << Lines{"", ""} << QByteArray();
        // A lone CR is dropped from both the live text and the log, so "fo\rur" in a later row is
        // logged as "four".
        QTest::newRow("CR only never ends a line")
            << B{"one\rtwo\r"} << Lines{} << QByteArray("\r\nonetwo");
        // REQUEST_V in the head is counted, so the count line is logged before the line itself,
        // and "next" stays live.
        QTest::newRow("split over reads")
            << B{"REQ", "UEST_", "VERSION\r", "\nnext"} << Lines{kCount + "1", "REQUEST_VERSION"}
            << QByteArray("next");
        QTest::newRow("colon heads")
            << B{":REQUEST_VERSION\na:b:c\nX:REQUEST_VERSION\n"}
            << Lines{":REQUEST_VERSION", "a:b:c", "X:REQUEST_VERSION"} << QByteArray();
        // The length is given because the literal holds NULs: 14 + 8 + 6 bytes. A head with a NUL
        // after REQUEST_V is still counted.
        QTest::newRow("NUL kept in the log line and the head")
            << B{QByteArray("REQUEST_V\0xyz\nab\0\0cd\r\nnext\r\n", 28)}
            << Lines{kCount + "1", std::string("REQUEST_V\0xyz", 13), std::string("ab\0\0cd", 6),
                     "next"}
            << QByteArray();
        // The NUL is dropped from the live text, "ab\0cd" showing as "abcd".
        QTest::newRow("NUL never shows live")
            << B{QByteArray("ab\0cd", 5)} << Lines{} << QByteArray("\r\nabcd");
        QTest::newRow("CR LF lines around a marker and a stray CR, in one read")
            << B{"one\r\ntwo\r\nREQUEST_VERSION\r\nthree\r\nfo\rur\r\n\r\nfive\r\nsi"}
            << Lines{"one", "two", kCount + "1", "REQUEST_VERSION", "three", "four", "", "five"}
            << QByteArray("si");
        // Bytes above 0x7f, a control byte and a tab pass into the log unchanged.
        QTest::newRow("8-bit bytes")
            << B{"\xb0\xff\x01\t\n"} << Lines{"\xb0\xff\x01\t"} << QByteArray();
    }
    // The warning sound must exist before the REQUEST_VERSION rows run; without it they would
    // raise an error box and break the last check.
    void framing() {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(Lines, log);
        QFETCH(QByteArray, live);
        Connected c;
        writeWarningSound();
        // One received event each: the next read goes once the handler has had this one.
        TVaComm* port = c.w->form->VaComm1;
        int events = 0;
        // The original handler is moved into the wrapper and still called, so only the count is
        // added.
        port->OnRxChar = [&events, handle = std::move(port->OnRxChar)](int count) {
            ++events;
            handle(count);
        };
        for (const QByteArray& read : reads) {
            const int before = events;
            c.device.send(read.toStdString());
            QVERIFY(waitUntil([&] { return events > before; }));
        }
        // Two seconds for the last line to reach the log, longer than the default wait.
        QVERIFY(waitUntil([&] { return c.w->logLines() == log; }, 2000));
        QCOMPARE(c.w->liveText(), live.toStdString());
        QCOMPARE(c.w->reporter.boxes.size(), 0u);
    }

    // The trailing CR of "UEST_VALUE\r" never shows. The LF then ends the line, leaving only
    // "later" live.
    void liveLineShowsTheLineInProgress() {
        Connected c;
        c.device.send("REQ");
        QVERIFY(waitUntil([&] { return c.w->liveText() == "\r\nREQ"; }));
        c.device.send("UEST_VALUE\r");
        QVERIFY(waitUntil([&] { return c.w->liveText() == "\r\nREQUEST_VALUE"; }));
        c.device.send("\nlater");
        QVERIFY(waitUntil([&] { return c.w->liveText() == "later"; }));
    }

    // What the operator types into the live line view stays there beside the received text
    // until the line ends; it never reaches the device or the log.
    void typingIntoTheLiveLineStaysThere() {
        // Clicking bottom-right puts the cursor after "abc", and Left moves it before "c". XY and
        // Return land there, giving "\r\nabXY\r\ncdef", while the log gets only the received
        // "abcdef".
        Connected c;
        LiveLineView* live = c.w->form->Memo2;
        c.device.send("abc");
        QVERIFY(waitUntil([&] { return c.w->liveText() == "\r\nabc"; }));
        QTest::mouseClick(live, Qt::LeftButton, {}, live->contentsRect().bottomRight());
        QTest::keyClick(live, Qt::Key_Left);
        QTest::keyClicks(live, QStringLiteral("XY"));
        QTest::keyClick(live, Qt::Key_Return);
        c.device.send("def");
        QVERIFY(waitUntil([&] { return c.w->liveText() == "\r\nabXY\r\ncdef"; }));
        // Nothing the operator typed may have been sent to the device.
        QCOMPARE(c.device.received(1, 200), std::string());
        c.device.send("\n");
        QVERIFY(c.logHas(1));
        QCOMPARE(c.w->logLines(), Lines{"abcdef"});
        QVERIFY(waitUntil([&] { return c.w->liveText().empty(); }));
    }

    // Rules the rows encode: REQUEST_V anywhere in the head before the first colon is counted;
    // lower case or after a colon is not. The sound plays only when the head is exactly
    // REQUEST_VERSION, alone or before a colon.
    void markers_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("counted");
        QTest::addColumn<bool>("sounds");
        QTest::addColumn<int>("piece"); // bytes per read while the line arrives; 0: all at once
        const auto row = [](const char* name, const char* line, int counted, bool sounds) {
            QTest::newRow(name) << QByteArray(line) << counted << sounds << 0;
        };
        row("exact", "REQUEST_VERSION", 1, true);
        row("exact head", "REQUEST_VERSION:1.2", 1, true);
        row("trailing blank", "REQUEST_VERSION ", 1, false);
        row("longer", "REQUEST_VERSIONS", 1, false);
        row("prefixed", "xREQUEST_VERSION", 1, false);
        row("value", "REQUEST_VALUE", 1, false);
        row("twice in head", "REQUEST_VREQUEST_V", 1, false);
        row("lower case", "request_version", 0, false);
        row("after colon", "X:REQUEST_VERSION", 0, false);
        row("empty", "", 0, false);
        // A head that comes in several reads is searched across their seams.
        for (const int piece : {1, 4}) {
            const auto split = [piece](const char* name, const char* line, int counted,
                                       bool sounds) {
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2 bytes a read").arg(name).arg(piece)))
                    << QByteArray(line) << counted << sounds << piece;
            };
            split("exact", "REQUEST_VERSION", 1, true);
            split("far in", "some words before REQUEST_V", 1, false);
            split("after colon", "REQUEST:_V REQUEST_V", 0, false);
            split("almost", "REQUEST_REQUEST_", 0, false);
        }
    }
    void markers() {
        QFETCH(QByteArray, line);
        QFETCH(int, counted);
        QFETCH(bool, sounds);
        QFETCH(int, piece);
        Connected c;
        writeWarningSound();
        const std::string text = line.toStdString();
        // Each piece waits until PendingLine holds everything sent so far, so each piece is its
        // own read. For 15 bytes in 4-byte pieces the waits are for 4, 8, 12 and 15.
        for (std::size_t at = 0; piece > 0 && at < text.size(); at += piece) {
            c.device.send(text.substr(at, piece));
            const std::size_t sent = std::min(text.size(), at + piece);
            QVERIFY(waitUntil([&] { return c.w->form->Received.PendingLine.size() == sent; }));
        }
        // When the line went in pieces, only CR LF is left to send; otherwise the whole line and
        // its break go in one read.
        c.device.send((piece > 0 ? "" : text) + "\r\n");
        QVERIFY(c.logHas(static_cast<std::size_t>(1 + counted)));
        Lines expected;
        if (counted)
            expected.push_back(kCount + "1");
        expected.push_back(line.toStdString());
        QCOMPARE(c.w->logLines(), expected);
        // One beep and one check count per counted line; the sound only opens for an exact head.
        QCOMPARE(c.w->beeps, counted);
        QCOMPARE(c.w->form->CheckCount, counted);
        QCOMPARE(c.w->form->MediaPlayer1->IsOpen(), sounds);
        QVERIFY(c.w->reporter.boxes.empty());
    }

    // Four counted lines each bring a count line, eight in all, with the fourth count at index 6.
    // Button3 empties the log but keeps the pending "partial" and the count, so the next count is
    // 5.
    void countGoesOnAcrossClear() {
        Connected c;
        writeWarningSound();
        c.device.send("REQUEST_V1\nREQUEST_V2\nREQUEST_VERSION\nREQUEST_VERSION\npartial");
        QVERIFY(c.logHas(8));
        QCOMPARE(c.w->logLines()[6], kCount + "4");
        QCOMPARE(c.w->beeps, 4);
        QTest::mouseClick(c.w->form->Button3, Qt::LeftButton);
        QVERIFY(c.w->logLines().empty());
        QCOMPARE(c.w->liveText(), std::string("partial"));
        c.device.send("_REQUEST_V\n");
        QVERIFY(c.logHas(2));
        QCOMPARE(c.w->logLines(), (Lines{kCount + "5", "partial_REQUEST_V"}));
    }

    // "COM2" is aliased to the second fake device so that picking port 1 connects to it.
    void partialLineSurvivesStopConnectAndSwitch() {
        Connected c;
        FakeDevice other;
        c.place.alias("COM2", other.portPath());
        c.device.send("first ");
        QVERIFY(waitUntil([&] { return c.w->liveText() == "\r\nfirst "; }));
        QTest::mouseClick(c.w->form->Button4, Qt::LeftButton);
        QTest::mouseClick(c.w->form->Button1, Qt::LeftButton);
        c.device.send("half ");
        // The pending line keeps "first " across the Button4 and Button1 clicks and adds "half "
        // from the new connection.
        QVERIFY(waitUntil([&] { return c.w->form->Received.PendingLine == "first half "; }));
        QTest::mouseClick(c.w->form->Button4, Qt::LeftButton);
        pickPort(*c.w, 1);
        other.send("done\n");
        QVERIFY(waitUntil([&] { return c.w->logLines().size() == 2; }));
        // After switching ports the connect line is logged first, then the pending line completed
        // by the other device.
        QCOMPARE(c.w->logLines(), (Lines{"COM2 Connected !", "first half done"}));
    }

    // A missing warning sound is reported for each exact head, also for two in one read, yet
    // the lines are logged whole and in order before the first box, nothing of the read is
    // dropped, and the next line stands on its own.
    void failingAlertLosesNothing() {
        // No warning sound is written, so each exact head raises an error box about the missing
        // file.
        Connected c;
        std::vector<std::size_t> loggedWhenShown;
        c.w->reporter.whileOpen = [&](const Box&) {
            loggedWhenShown.push_back(c.w->logLines().size());
        };
        c.device.send("REQUEST_VERSION:1\nOK\nREQUEST_VERSION\n");
        QVERIFY(c.logHas(5));
        QCOMPARE(c.w->logLines(),
                 (Lines{kCount + "1", "REQUEST_VERSION:1", "OK", kCount + "2", "REQUEST_VERSION"}));
        QVERIFY(waitUntil([&] { return c.w->reporter.boxes.size() == 2; }));
        const auto boxes = c.w->takeBoxes();
        // Both boxes saw five logged lines: the whole read was logged before the first box opened.
        QCOMPARE(loggedWhenShown, (std::vector<std::size_t>{5, 5}));
        for (const Box& box : boxes) {
            QCOMPARE(box.kind, Box::Error);
            QVERIFY2(box.text.find("No such file") != std::string::npos, box.text.c_str());
        }
        // The read ended on a line break, so nothing may stay pending for the next line to join.
        QVERIFY(c.w->form->Received.PendingLine.empty());
        c.device.send("after\n");
        QVERIFY(c.logHas(6));
        QCOMPARE(c.w->logLines().back(), std::string("after"));
    }

    // While an error box raised by the receive handler stays open, the device goes on
    // sending; every byte is in the log once the box is closed.
    void boxHeldOpenInsideTheHandlerLosesNothing() {
        // The open box sends 200 lines a burst and processes events between bursts, so reception
        // carries on inside the handler. The loop finishes on the first box, as sent reaches
        // kLines there.
        Connected c;
        std::string expected;
        int sent = 0;
        // A megabyte: the line's buffer over and over again.
        constexpr int kLines = 40000;
        c.w->reporter.whileOpen = [&](const Box&) {
            while (sent < kLines) {
                std::string burst;
                for (int i = 0; i < 200; ++i)
                    burst += "line " + std::to_string(sent++) + " of the flood\r\n";
                c.device.send(burst);
                QCoreApplication::processEvents();
            }
        };
        c.device.send("REQUEST_VERSION\n");
        QVERIFY(waitUntil([&] { return !c.w->reporter.boxes.empty(); }, 5000));
        // Two lines come before the flood: the count line and REQUEST_VERSION.
        QVERIFY(waitUntil(
            [&] { return c.w->form->Memo1->Lines().lineCount() == std::size_t(sent) + 2; }, 20000));
        const Lines log = c.w->logLines();
        for (int i = 0; i < sent; ++i)
            QCOMPARE(log[std::size_t(i) + 2], "line " + std::to_string(i) + " of the flood");
        // One box only: the flood holds no marker to raise another.
        QCOMPARE(c.w->reporter.boxes.size(), 1u);
    }

    // Past the log's memory budget its older part goes to a temporary file; when that cannot
    // be written, the log goes on in memory, loses nothing, and the operator is told once.
    void logThatCannotSpillIsReportedOnce() {
        // A temporary folder that does not exist, so the log's file cannot be written.
        const Variable tmp("TMPDIR", "/nonexistent/kestrov-tmp");
        Connected c;
        constexpr std::size_t kBudget = 2 * LogText::kChunkBytes;
        c.w->form->Memo1->setResidentBudget(kBudget);
        const std::string line(78, 'z');
        std::string block;
        for (int i = 0; i < 10000; ++i)
            block += line + "\r\n";
        // Each block is 10000 lines of 80 bytes, 800000 bytes. Eight blocks beyond the budget
        // ensure several chunks try and fail to spill, yet only one box may follow.
        const std::size_t blocks = kBudget / block.size() + 8;
        for (std::size_t i = 0; i < blocks; ++i)
            c.device.send(block);
        QVERIFY(waitUntil([&] { return c.w->form->Memo1->Lines().lineCount() == blocks * 10000; },
                          60000));
        QVERIFY(c.w->form->Memo1->Lines().spillFailed());
        QCOMPARE(c.w->form->Memo1->Lines().size(), std::uint64_t(blocks * block.size()));
        const auto boxes = c.w->takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].text, std::string("The log cannot be written to its temporary file; it "
                                            "is kept in memory from here on."));
    }

    void unpluggedDeviceClosesThePortOnce() {
        Connected c;
        c.device.send("last words\nhalf");
        QVERIFY(c.logHas(1));
        c.device.unplug();
        // The read error raises the box; "half" is still pending when the port closes.
        QVERIFY(waitUntil([&] { return !c.w->reporter.boxes.empty(); }));
        // No busy loop on a dead line.
        const Idle idle = idleFor(1000);
        // The process must stay below 5% CPU over the idle second after the error.
        QVERIFY2(idle.cpuSeconds < 0.05 * idle.wallSeconds,
                 qPrintable(idle.figures()));
        const auto boxes = c.w->takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].kind, Box::Error);
        QCOMPARE(boxes[0].text, std::string("Read error (5), Input/output error."));
        QVERIFY(!c.w->form->VaComm1->Active());
        QVERIFY(c.w->form->Button1->isEnabled());
        QVERIFY(c.w->form->ComboBox1->isEnabled());
        QCOMPARE(c.w->logLines(), Lines{"last words"});

        FakeDevice back;
        // The reconnect goes to a new device under the same port name. The pending "half" joins
        // its first line as "halfhalf done".
        c.place.alias("COM1", back.portPath());
        QTest::mouseClick(c.w->form->Button1, Qt::LeftButton);
        QVERIFY(c.w->form->VaComm1->Active());
        QVERIFY(c.w->reporter.boxes.empty());
        back.send("half done\n");
        QVERIFY(c.logHas(2));
        QCOMPARE(c.w->logLines().back(), std::string("halfhalf done"));
    }

    // The device goes while an error box raised by the receive handler is open: what it sent
    // before it went is logged once the box is closed, and then the port closes.
    void deviceGoneWhileABoxIsOpenLosesNothing() {
        Connected c;
        bool first = true;
        c.w->reporter.whileOpen = [&](const Box&) {
            // Only the first box, for the missing sound, sends and unplugs; the later read-error
            // box returns at once.
            if (!std::exchange(first, false))
                return;
            c.device.send("sent while the box was open\n");
            QTest::qWait(200);
            c.device.unplug();
            QTest::qWait(200);
        };
        c.device.send("REQUEST_VERSION\n");
        QVERIFY(waitUntil([&] { return c.w->reporter.boxes.size() == 2; }));
        QCOMPARE(c.w->logLines(),
                 (Lines{kCount + "1", "REQUEST_VERSION", "sent while the box was open"}));
        const auto boxes = c.w->takeBoxes();
        QVERIFY2(boxes[0].text.find("No such file") != std::string::npos, boxes[0].text.c_str());
        QCOMPARE(boxes[1].text, std::string("Read error (5), Input/output error."));
        QVERIFY(!c.w->form->VaComm1->Active());
    }
};

// Unlike the appless main of the log test, this creates the application object that the window and
// its widgets need.
QTEST_MAIN(ReceiveTest)
#include "test_receive.moc"
