// A port whose device went away and came back, as the operator lives it: adapters unplugged
// and plugged in again, pseudo-terminals posing as them under their lasting names.

#include "anonymous_memory.h"
#include "fixture.h"
#include "idle.h"
#include "line_time.h"
#include "log_margin.h"
#include "log_menu.h"
#include "modes_apply.h"
#include "tool_tip.h"

#include "live_line_view.h"
#include "log_view.h"
#include "vacomm.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using Lines = std::vector<std::string>;

namespace {
const std::string kAdapter = "usb-Halvern_Bench_Probe_HP0042-if00-port0";
const std::string kLost = "Read error (5), Input/output error.";

// The wait for a lost port as these tests set it: a device that cannot be opened is tried
// again every kRetryMs for kGraceMs. Were a wait still on, a port that came back would be
// open again within one retry; three of them without it tell that none is on.
constexpr int kGraceMs = 600;
constexpr int kRetryMs = 100;
constexpr int kNothingMoreMs = 3 * kRetryMs;

// The window as the operator gets it, its wait for a lost port as the tests set it.
struct Waiting : Window {
    Waiting() {
        form->VaComm1->SetReturnGrace(kGraceMs);
        form->VaComm1->SetReturnRetry(kRetryMs);
    }
};

// A new user's profile and one adapter plugged in: the window opens it as COM1. `next` is
// the device that takes the adapter's place when it is plugged in again, on a node of its
// own.
struct Adapter {
    Adapter() {
        place.removeAliases();
        place.plugAdapter(kAdapter, first);
        w = std::make_unique<Waiting>();
    }
    // The adapter is pulled out: the loss is told once.
    bool unplug() {
        place.unplugAdapter(kAdapter, first);
        return waitUntil([&] { return !w->reporter.boxes.empty(); });
    }
    void plugIn() { place.plugAdapter(kAdapter, next); }
    bool reopened(int timeoutMs = 3000) {
        return waitUntil([&] { return w->form->VaComm1->Active(); }, timeoutMs);
    }

    Workplace place;
    FakeDevice first, next;
    std::unique_ptr<Window> w;
};

// A device in a reboot loop, without a line behind it: each open boots it, its boot log
// comes in one read, and then it drops off, as a board that resets itself does, unless it
// is the last boot.
class RebootingDevice final : public PortDevice {
public:
    RebootingDevice(std::string bootLog, bool last, PortDevice::Listener& listener)
        : bootLog_(std::move(bootLog)), last_(last) {
        readable_.setSingleShot(true);
        QObject::connect(&readable_, &QTimer::timeout, &readable_,
                         [&listener] { listener.portReadable(); });
        readable_.start(0);
    }
    Result read(std::string& into, Arrivals&) override {
        const std::size_t n = bootLog_.size();
        into += std::exchange(bootLog_, {});
        return {n, last_ ? 0 : EIO};
    }
    Result write(const char*, std::size_t size) override { return {size, 0}; }
    bool waitWritable(int) override { return true; }
    std::size_t unsent() override { return 0; }
    int setBreak(bool) override { return 0; }
    void watchReadable(bool on) override {
        if (on && !bootLog_.empty())
            readable_.start(0);
        else if (!on)
            readable_.stop();
    }
    void watchWritable(bool) override {}

private:
    std::string bootLog_;
    bool last_;
    QTimer readable_;
};

std::vector<std::string> bootLog(int boot) {
    const std::string n = std::to_string(boot);
    return {"U-Boot 2026.01 boot " + n, "Starting kernel ... " + n, "login (boot " + n + "):"};
}

// The process's sizes as the kernel counts them, for a failure's message.
QString memoryFigures() {
    QString figures;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize", 0) == 0 || line.rfind("Rss", 0) == 0 ||
            line.rfind("Threads", 0) == 0)
            figures += QString::fromStdString(line).simplified() + "; ";
    return figures;
}

struct Controls {
    bool connect, stop, selector;
    bool operator==(const Controls&) const = default;
};
Controls controls(const Window& w) {
    return {w.form->Button1->isEnabled(), w.form->Button4->isEnabled(),
            w.form->ComboBox1->isEnabled()};
}
} // namespace

class ReconnectTest : public QObject {
    Q_OBJECT

private slots:
    // With the times shown, the margin marks where the port was lost and where it opened
    // again, each with its tool tip; the log's text has nothing of them, and Clear takes
    // them with the lines.
    void lossAndReturnAreMarkedBesideTheTimes() {
        Adapter a;
        Window& w = *a.w;
        LogView* log = w.form->Memo1;
        constexpr std::int64_t kAt = 1772290799000;
        log->setClock([] { return kAt; });
        a.first.send("before\r\n");
        QVERIFY(waitUntil([&] { return w.logLines().size() == 1; }));
        QVERIFY(choose(log, QStringLiteral("Show times")));
        QWidget* margin = marginOf(log);
        QVERIFY(margin);
        QVERIFY(a.unplug());
        w.takeBoxes();
        a.plugIn();
        QVERIFY(a.reopened());
        a.next.send("after\r\n");
        QVERIFY(waitUntil([&] { return w.logLines().size() == 3; }));
        QCOMPARE(w.logLines(), (Lines{"before", "COM1 Connected !", "after"}));

        const int h = log->fontMetrics().lineSpacing();
        const QImage image = margin->grab().toImage();
        const QColor lost = image.pixelColor(margin->width() / 2, h - 1);
        const QColor back = image.pixelColor(margin->width() / 2, h);
        QVERIFY2(lost.red() > 150 && lost.green() < 80, "the loss, above the line after it");
        QVERIFY2(back.green() > 100 && back.red() < 80, "the return, below the loss");
        QCOMPARE(image.pixelColor(margin->width() / 2, 2 * h), image.pixelColor(margin->width() / 2, 3 * h));
        const std::string when = formatLineTime(kAt, true);
        QCOMPARE(toolTipAt(margin, {margin->width() / 2, h}),
                 QString::fromStdString("COM1 was lost at " + when + "\nCOM1 opened again at " + when));
        QCOMPARE(toolTipAt(margin, {margin->width() / 2, 2 * h + h / 2}), QString());

        QTest::mouseClick(w.form->Button3, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return w.logLines().empty(); }));
        QCOMPARE(toolTipAt(margin, {margin->width() / 2, h}), QString());
    }

    // Started as a new user would, with one adapter and no alias: it is COM1, the port opened
    // at start-up, and after a replug on another node it is back by itself, the line in
    // progress kept and the keys going to the new device.
    void firstAdapterIsCom1AndComesBackByItself() {
        Adapter a;
        Window& w = *a.w;
        QVERIFY(w.reporter.boxes.empty());
        QCOMPARE(w.form->VaComm1->DeviceName(), std::string("COM1"));
        QVERIFY(w.form->VaComm1->Active());
        QCOMPARE(a.place.aliasTarget("COM1"), a.place.adapterPath(kAdapter));
        QVERIFY(w.logLines().empty());
        w.form->Memo1->setFocus();
        QTest::keyClicks(w.form->Memo1, QStringLiteral("a"));
        QCOMPARE(a.first.received(), std::string("a"));
        a.first.send("half");
        QVERIFY(waitUntil([&] { return w.liveText() == "\r\nhalf"; }));

        QVERIFY(a.next.portPath() != a.first.portPath());
        QVERIFY(a.unplug());
        QCOMPARE(w.takeBoxes()[0].text, kLost);
        QCOMPARE(controls(w), (Controls{true, true, true}));
        a.plugIn();
        QVERIFY(a.reopened());
        QCOMPARE(controls(w), (Controls{false, true, false}));
        QCOMPARE(w.logLines(), Lines{"COM1 Connected !"});
        QCOMPARE(a.place.aliasTarget("COM1"), a.place.adapterPath(kAdapter));
        QTest::keyClicks(w.form->Memo1, QStringLiteral("b"));
        QCOMPARE(a.next.received(), std::string("b"));
        a.next.send(" done\n");
        QVERIFY(waitUntil([&] { return w.logLines().size() == 2; }));
        QCOMPARE(w.logLines().back(), std::string("half done"));
        QVERIFY(w.reporter.boxes.empty());
    }

    // A typed path comes back when it leads to a device again.
    void typedPathComesBack() {
        Workplace place;
        FakeDevice first, next;
        const std::string line = place.workFolder() + "/line";
        QCOMPARE(::symlink(first.portPath().c_str(), line.c_str()), 0);
        Waiting w;
        w.takeBoxes();
        w.form->VaComm1->SetDeviceName(line);
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        QVERIFY(w.form->VaComm1->Active());
        first.unplug();
        QVERIFY(waitUntil([&] { return !w.reporter.boxes.empty(); }));
        QTest::qWait(kNothingMoreMs);
        QVERIFY(!w.form->VaComm1->Active());
        ::unlink(line.c_str());
        QCOMPARE(::symlink(next.portPath().c_str(), line.c_str()), 0);
        QVERIFY(waitUntil([&] { return w.form->VaComm1->Active(); }));
        QCOMPARE(w.logLines(), Lines{line + " Connected !"});
        QCOMPARE(w.takeBoxes().size(), 1u);
    }

    // A device that takes its alias with it as it goes leaves COM1 naming the native port:
    // that one is never opened in the lost port's place, and the alias made again brings the
    // port back.
    void aliasGoneLeavesTheNativePortAlone() {
        Workplace place;
        FakeDevice first, native, next;
        place.alias("COM1", first.portPath());
        const std::filesystem::path nativeNode = testPortFolders().devices / "ttyS0";
        std::filesystem::create_directories(nativeNode.parent_path());
        std::filesystem::create_symlink(native.portPath(), nativeNode);
        Waiting w;
        QVERIFY(w.form->VaComm1->Active());
        w.takeBoxes();
        std::filesystem::remove(testPortFolders().aliases / "COM1");
        first.unplug();
        QVERIFY(waitUntil([&] { return !w.reporter.boxes.empty(); }));
        QTest::qWait(kNothingMoreMs);
        QVERIFY(!w.form->VaComm1->Active());
        QCOMPARE(w.takeBoxes().size(), 1u);
        place.alias("COM1", next.portPath());
        QVERIFY(waitUntil([&] { return w.form->VaComm1->Active(); }));
        w.form->Memo1->setFocus();
        QTest::keyClicks(w.form->Memo1, QStringLiteral("k"));
        QCOMPARE(next.received(), std::string("k"));
        QCOMPARE(native.received(1, 200), std::string());
        std::filesystem::remove(nativeNode);
    }

    // The loss's error box waits for the operator; the port does not.
    void comesBackWhileTheLossIsStillShown() {
        Adapter a;
        bool openWhileShown = false;
        a.w->reporter.whileOpen = [&](const Box& box) {
            if (box.text != kLost)
                return;
            a.plugIn();
            openWhileShown = a.reopened();
        };
        QVERIFY(a.unplug());
        QVERIFY(openWhileShown);
        QCOMPARE(a.w->logLines(), Lines{"COM1 Connected !"});
        QCOMPARE(controls(*a.w), (Controls{false, true, false}));
        QCOMPARE(a.w->takeBoxes().size(), 1u);
    }

    // A device in a reboot loop drops off and comes back thousands of times while the
    // operator is away from the first loss's box: that one box tells them all. No box opens
    // on top of it, so neither the stack nor the memory grows with the drops, and every boot
    // is reopened and logged whole, in order.
    void rebootLoopOpensOneBox() {
        constexpr int kReturns = 10000;
        // What is measured is what the process keeps, not how the kernel backs it: where
        // huge pages are plentiful, a touched byte of a region marked for them is 2 MB.
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        Workplace place;
        FakeDevice line; // COM1 leads to a node that is there; the opener never opens it
        Window w;
        w.takeBoxes();
        place.alias("COM1", line.portPath());
        int opened = 0;
        const char* stackAtReturn100 = nullptr;
        const char* stackAtLastReturn = nullptr;
        std::size_t memoryAtReturn100 = 0;
        std::vector<QEventLoop*> boxes; // open, the first one first
        // Should the returns stall, the boxes close, and the test fails instead of hanging;
        // however slow the machine, a return a few seconds after the one before is no stall.
        QTimer stalled;
        stalled.setSingleShot(true);
        stalled.setInterval(5000);
        QObject::connect(&stalled, &QTimer::timeout, [&] {
            for (QEventLoop* box : boxes)
                box->quit();
        });
        stalled.start();
        w.form->VaComm1->SetDeviceOpener(
            [&](const std::string&, const std::filesystem::path&, const std::filesystem::path&,
                PortDevice::Listener& listener) -> std::unique_ptr<PortDevice> {
                const int boot = opened++;
                stalled.start();
                std::string text;
                for (const std::string& l : bootLog(boot))
                    text += l + "\r\n";
                if (boot == 100) {
                    stackAtReturn100 = static_cast<const char*>(__builtin_frame_address(0));
                    memoryAtReturn100 = anonymousBytes();
                }
                if (boot == kReturns) {
                    stackAtLastReturn = static_cast<const char*>(__builtin_frame_address(0));
                    for (QEventLoop* box : boxes)
                        QTimer::singleShot(0, box, &QEventLoop::quit);
                }
                return std::make_unique<RebootingDevice>(text, boot == kReturns, listener);
            });
        // Each box stays open until the operator comes back, after the last boot; a box on
        // top of another holds that one open as long, up to a depth that the stack survives.
        int deepest = 0;
        w.reporter.whileOpen = [&](const Box&) {
            deepest = std::max(deepest, int(boxes.size()) + 1);
            if (boxes.size() >= 200)
                return;
            QEventLoop loop;
            boxes.push_back(&loop);
            loop.exec();
            boxes.pop_back();
        };

        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return opened > kReturns && w.form->VaComm1->Active(); }, 20000));
        QVERIFY(waitUntil([&] { return w.logLines().size() == std::size_t(kReturns) * 4 + 3; }));

        QCOMPARE(deepest, 1);
        QCOMPARE(w.reporter.boxes.size(), 1u);
        QCOMPARE(w.reporter.boxes[0].text, kLost);
        QVERIFY2(std::abs(stackAtLastReturn - stackAtReturn100) < 512,
                 qPrintable(QString::number(stackAtReturn100 - stackAtLastReturn) +
                            " bytes more stack"));
        const double grown = (double(anonymousBytes()) - double(memoryAtReturn100)) / (1 << 20);
        QVERIFY2(grown < 10,
                 qPrintable(QString::number(grown) + " MB more; " + memoryFigures()));
        const std::vector<std::string> log = w.logLines();
        std::vector<std::string> expected;
        for (int boot = 0; boot <= kReturns; ++boot) {
            if (boot > 0)
                expected.push_back("COM1 Connected !");
            for (const std::string& l : bootLog(boot))
                expected.push_back(l);
        }
        QVERIFY(log == expected);
        QCOMPARE(controls(w), (Controls{false, true, false}));
    }

    // Once the operator has acted on the loss, the port is the operator's again.
    void notAfterTheOperatorActed_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("told");
        QTest::newRow("STOP") << "STOP"
                              << "";
        QTest::newRow("CONNECT") << "CONNECT"
                                 << "Specified device not found (COM1).";
        QTest::newRow("selector, the same port") << "selector"
                                                 << "COM1 is not Available !!";
    }
    void notAfterTheOperatorActed() {
        QFETCH(QString, action);
        QFETCH(QString, told);
        Adapter a;
        Window& w = *a.w;
        QVERIFY(a.unplug());
        w.takeBoxes();
        if (action == "STOP")
            QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        else if (action == "CONNECT")
            QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        else
            pickPort(w, 0);
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.empty() ? QString() : QString::fromStdString(boxes[0].text), told);
        a.plugIn();
        QTest::qWait(kNothingMoreMs);
        QVERIFY(!w.form->VaComm1->Active());
        QVERIFY(w.logLines().empty());
        QVERIFY(w.reporter.boxes.empty());
    }

    // The operator starts typing another name after the loss: the lost port must not come
    // back under the edit, while the typed name still waits for the typing to pause.
    void notUnderAnEditOfTheName() {
        Adapter a;
        Window& w = *a.w;
        QVERIFY(a.unplug());
        w.takeBoxes();
        QLineEdit* edit = w.form->ComboBox1->lineEdit();
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClick(w.form->windowHandle(), 'x');
        a.plugIn();
        QTest::qWait(kNothingMoreMs);
        QVERIFY(!w.form->VaComm1->Active());
        QVERIFY(w.logLines().empty());
        QVERIFY(waitUntil([&] { return !w.reporter.boxes.empty(); }));
        QCOMPARE(w.takeBoxes()[0].text, std::string("x is not Available !!"));
        QVERIFY(!w.form->VaComm1->Active());
    }

    // A node that has just come may not yet carry its group and mode: it is tried again for
    // the grace time without a word, and only a failure that lasts is told, once.
    void deviceThatCannotBeOpenedYet_data() {
        QTest::addColumn<bool>("lasting");
        QTest::newRow("for a moment") << false;
        QTest::newRow("lasting") << true;
    }
    void deviceThatCannotBeOpenedYet() {
        QFETCH(bool, lasting);
        Adapter a;
        Window& w = *a.w;
        // Only a lasting failure waits the grace out; a passing one keeps the usual grace,
        // which no stall of a busy machine outlasts before the mode is put right.
        if (!lasting)
            w.form->VaComm1->SetReturnGrace(TVaComm::kReturnGraceMs);
        const ModesApply modes;
        QVERIFY(a.unplug());
        w.takeBoxes();
        QCOMPARE(::chmod(a.next.portPath().c_str(), 0), 0);
        QElapsedTimer plugged;
        qint64 toldAfterMs = -1;
        w.reporter.whileOpen = [&](const Box&) { toldAfterMs = plugged.elapsed(); };
        plugged.start();
        a.plugIn();
        if (lasting) {
            QVERIFY(waitUntil([&] { return !w.reporter.boxes.empty(); }, kGraceMs + 2000));
            QVERIFY2(toldAfterMs >= kGraceMs, qPrintable(QString::number(toldAfterMs)));
            QVERIFY(!w.form->VaComm1->Active());
            QCOMPARE(w.reporter.boxes.size(), 1u);
            QCOMPARE(w.reporter.boxes[0].kind, Box::Error);
            QCOMPARE(w.reporter.boxes[0].text,
                     std::string("Can't open specified device COM1 (Error 13, Permission "
                                 "denied)"));
            QCOMPARE(controls(w), (Controls{true, true, true}));
        } else {
            QTest::qWait(kNothingMoreMs);
            QVERIFY(!w.form->VaComm1->Active());
            QVERIFY(w.reporter.boxes.empty());
        }
        QCOMPARE(::chmod(a.next.portPath().c_str(), 0620), 0);
        QCOMPARE(a.reopened(lasting ? kNothingMoreMs : 3000), !lasting);
        QCOMPARE(w.reporter.boxes.size(), lasting ? 1u : 0u);
    }

    // Waiting for a device that does not come back costs nothing: nothing wakes the window
    // (a retry every 100 ms would wake it ten times a second).
    void waitingCostsNothing() {
        Adapter a;
        QVERIFY(a.unplug());
        const Idle idle = idleFor(1000);
        QVERIFY2(idle.wakeups <= kIdleWakeups && idle.cpuSeconds < 0.02 * idle.wallSeconds,
                 qPrintable(idle.figures()));
        QVERIFY(!a.w->form->VaComm1->Active());
    }
};

QTEST_MAIN(ReconnectTest)
#include "test_reconnect.moc"
