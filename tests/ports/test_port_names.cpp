// The COM numbers that adapters get and keep, and what the selector's entries say they lead
// to, on a machine of temporary folders with pseudo-terminals as the adapters.

#include "fixture.h"

#include "log_view.h"
#include "port_names.h"
#include "vacomm.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const std::string kA = "usb-Halvern_Probe_A1-if00-port0";
const std::string kB = "usb-Halvern_Probe_B2-if00-port0";
const std::string kC = "usb-Halvern_Probe_C3-if00-port0";

// The aliases in number order, each as "COMn=" and the adapter it names, or its target when
// that is no adapter.
std::string aliases(const Workplace& place) {
    std::map<int, std::string> byNumber;
    std::error_code ec;
    const PortFolders folders = testPortFolders();
    for (const auto& entry : fs::directory_iterator(folders.aliases, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string target = place.aliasTarget(name);
        const bool adapter = fs::path(target).parent_path() == folders.adapters;
        byNumber[std::stoi(name.substr(3))] =
            name + "=" + (adapter ? fs::path(target).filename().string() : target);
    }
    std::string shown;
    for (const auto& [n, alias] : byNumber)
        shown += (shown.empty() ? "" : " ") + alias;
    return shown;
}

// Another process, as another user's `flock -x ports sleep infinity`, holds the folder's
// lock until it is killed (or for 5 s, should the test not get that far).
pid_t holdLockOf(const fs::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
        ::sleep(5);
        ::_exit(0);
    }
    ::close(ready[1]);
    char x = 0;
    const bool held = holder > 0 && ::read(ready[0], &x, 1) == 1;
    ::close(ready[0]);
    return held ? holder : -1;
}
} // namespace

class PortNamesTest : public QObject {
    Q_OBJECT

private slots:
    // What is there when the tool starts, and the aliases it leaves. Hand-made aliases are
    // made first; adapters are plugged in in the order given.
    void numberingAtStartUp_data() {
        QTest::addColumn<QStringList>("adapters");
        QTest::addColumn<QStringList>("handMade"); // COMn=target; "A" is the first adapter's
        QTest::addColumn<QStringList>("native");   // index=UART type, " console" when it is one
        QTest::addColumn<QString>("expected");
        const QString a = QString::fromStdString(kA), b = QString::fromStdString(kB),
                      c = QString::fromStdString(kC);
        QTest::newRow("first adapter")
            << QStringList{a} << QStringList{} << QStringList{} << "COM1=" + a;
        QTest::newRow("by name, not as listed")
            << QStringList{c, a, b} << QStringList{} << QStringList{}
            << "COM1=" + a + " COM2=" + b + " COM3=" + c;
        QTest::newRow("hand-made alias keeps its number")
            << QStringList{a} << QStringList{"COM1=/nowhere"} << QStringList{}
            << "COM1=/nowhere COM2=" + a;
        QTest::newRow("hand-made alias naming the adapter")
            << QStringList{a} << QStringList{"COM4=A"} << QStringList{} << "COM4=" + a;
        QTest::newRow("hand-made alias leading to its node")
            << QStringList{a} << QStringList{"COM4=node"} << QStringList{} << "COM4=node";
        QTest::newRow("native ports with and without a UART")
            << QStringList{a, b} << QStringList{} << QStringList{"0=4", "1=0", "2=0", "3=1"}
            << "COM2=" + a + " COM3=" + b;
        QTest::newRow("the kernel's console, no port")
            << QStringList{a, b} << QStringList{} << QStringList{"0=4 console", "1=4"}
            << "COM1=" + a + " COM3=" + b;
        QTest::newRow("a link not yet in place")
            << QStringList{".#" + a} << QStringList{} << QStringList{} << "";
    }
    void numberingAtStartUp() {
        QFETCH(QStringList, adapters);
        QFETCH(QStringList, handMade);
        QFETCH(QStringList, native);
        QFETCH(QString, expected);
        Workplace place;
        place.removeAliases();
        std::vector<std::unique_ptr<FakeDevice>> devices;
        for (const QString& name : adapters) {
            devices.push_back(std::make_unique<FakeDevice>());
            place.plugAdapter(name.toStdString(), *devices.back());
        }
        fs::create_directories(testPortFolders().aliases);
        for (const QString& alias : handMade) {
            const QStringList parts = alias.split('=');
            const std::string target = parts[1] == "A"
                                           ? place.adapterPath(adapters[0].toStdString())
                                       : parts[1] == "node" ? devices[0]->portPath()
                                                            : parts[1].toStdString();
            place.alias(parts[0].toStdString(), target);
        }
        std::string consoles;
        for (const QString& port : native) {
            const int index = port.section('=', 0, 0).toInt();
            place.nativePort(index, port.section('=', 1).section(' ', 0, 0).toInt());
            if (port.endsWith(" console"))
                consoles += "ttyS" + std::to_string(index) + " ";
        }
        fs::create_directories(testPortFolders().charDevices / "5:1");
        std::ofstream(testPortFolders().charDevices / "5:1" / "active") << consoles << '\n';
        PortNames names(testPortFolders());
        QString shown = QString::fromStdString(aliases(place));
        if (!devices.empty())
            shown.replace(QString::fromStdString(devices[0]->portPath()), QStringLiteral("node"));
        QCOMPARE(shown, expected);
    }

    // Adapters plugged in while the tool runs, where the adapters' folder does not exist
    // until the first one comes. Each keeps its number when it comes back; an alias deleted
    // frees its number for the next adapter.
    void adaptersPluggedInWhileRunning() {
        Workplace place;
        place.removeAliases();
        PortNames names(testPortFolders());
        QSignalSpy changed(&names, &PortNames::changed);
        FakeDevice a, b, c, aAgain, bAgain;
        place.plugAdapter(kA, a);
        QVERIFY(waitUntil([&] { return aliases(place) == "COM1=" + kA; }));
        QVERIFY(!changed.isEmpty());
        // Made for the user alone: no other user can open it, nor lock it.
        QCOMPARE(fs::status(testPortFolders().aliases).permissions(), fs::perms::owner_all);
        place.plugAdapter(kB, b);
        QVERIFY(waitUntil([&] { return aliases(place) == "COM1=" + kA + " COM2=" + kB; }));

        place.unplugAdapter(kA, a);
        place.unplugAdapter(kB, b);
        QVERIFY(!fs::exists(testPortFolders().adapters.parent_path()));
        place.plugAdapter(kB, bAgain);
        place.plugAdapter(kA, aAgain);
        QTest::qWait(300);
        QCOMPARE(aliases(place), "COM1=" + kA + " COM2=" + kB);

        fs::remove(testPortFolders().aliases / "COM1");
        place.plugAdapter(kC, c);
        QVERIFY(waitUntil([&] { return aliases(place) == "COM1=" + kC + " COM2=" + kB; }));
    }

    // An adapter reseated again and again costs what its own entries cost, however many
    // aliases there are: its going and coming lists neither folder, nor takes the folder's
    // lock, which opens it. The system tells of every opening and listing of the folders.
    void reseatedAdapterLooksAtItsOwnEntries() {
        Workplace place;
        place.removeAliases();
        const PortFolders folders = testPortFolders();
        FakeDevice a, b;
        place.plugAdapter(kA, a);
        place.plugAdapter(kB, b);
        fs::create_directories(folders.aliases);
        for (int n = 3; n < 300; ++n)
            fs::create_symlink(folders.adapters / ("usb-Gone_" + std::to_string(n)),
                               folders.aliases / ("COM" + std::to_string(n)));
        PortNames names(folders);
        QVERIFY(aliases(place).starts_with("COM1=" + kA + " COM2=" + kB + " COM3="));
        QSignalSpy changed(&names, &PortNames::changed);

        const int looks = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(looks >= 0);
        const auto guard = qScopeGuard([&] { ::close(looks); });
        for (const fs::path& folder : {folders.adapters, folders.aliases})
            QVERIFY(::inotify_add_watch(looks, folder.c_str(), IN_OPEN | IN_ACCESS) >= 0);
        for (int round = 0; round < 3; ++round) {
            FakeDevice again;
            ::unlink(place.adapterPath(kA).c_str());
            QVERIFY(waitUntil([&] { return changed.count() >= 2 * round + 1; }));
            place.plugAdapter(kA, again);
            QVERIFY(waitUntil([&] { return changed.count() >= 2 * round + 2; }));
        }
        alignas(inotify_event) char events[4096];
        QCOMPARE(::read(looks, events, sizeof events), ssize_t(-1));
        QVERIFY(aliases(place).starts_with("COM1=" + kA + " COM2=" + kB + " COM3="));
    }

    // Two copies numbering the same adapters at once give each one number, and never
    // replace an alias made by hand.
    void twoCopiesNumberEachAdapterOnce() {
        Workplace place;
        FakeDevice devices[4];
        const std::string names[] = {kA, kB, kC, "usb-Halvern_Probe_D4-if00-port0"};
        for (int i = 0; i < 4; ++i)
            place.plugAdapter(names[i], devices[i]);
        const PortFolders folders = testPortFolders();
        for (int round = 0; round < 100; ++round) {
            place.removeAliases();
            fs::create_directories(folders.aliases);
            place.alias("COM2", "/by-hand");
            std::latch start(2);
            const auto number = [&] {
                start.arrive_and_wait();
                numberAdapters(adapterNames(folders), folders);
            };
            std::thread other(number);
            number();
            other.join();
            QCOMPARE(aliases(place), "COM1=" + kA + " COM2=/by-hand COM3=" + kB + " COM4=" + kC +
                                         " COM5=" + names[3]);
        }
    }

    // Whoever holds the lock of the aliases' folder, for however long, never holds the
    // window: it starts and goes on taking events and keys while adapters are plugged in,
    // and the adapters get their numbers once the lock is free.
    void aLockHeldElsewhereNeverHoldsTheWindow() {
        Workplace place;
        place.removeAliases();
        fs::create_directories(testPortFolders().aliases);
        FakeDevice line, a, b;
        place.alias("COM1", line.portPath());
        place.plugAdapter(kA, a);
        const pid_t holder = holdLockOf(testPortFolders().aliases);
        QVERIFY(holder > 0);
        const auto cleanUp = qScopeGuard([holder] {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        });

        QElapsedTimer held;
        held.start();
        Window w;
        QVERIFY2(held.elapsed() < 1000, qPrintable(QString::number(held.elapsed()) + " ms"));
        QVERIFY(w.form->VaComm1->Active());
        place.plugAdapter(kB, b);
        held.restart();
        QTest::qWait(200);
        w.form->Memo1->setFocus();
        QTest::keyClicks(w.form->Memo1, QStringLiteral("k"));
        QCOMPARE(line.received(), std::string("k"));
        QVERIFY2(held.elapsed() < 1000, qPrintable(QString::number(held.elapsed()) + " ms"));
        QCOMPARE(aliases(place), "COM1=" + line.portPath());

        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        QVERIFY(waitUntil([&] {
            return aliases(place) == "COM1=" + line.portPath() + " COM2=" + kA + " COM3=" + kB;
        }));
    }

    // Each entry's tool tip tells what it leads to; the entries themselves stay as they are.
    void toolTipsTellWhatEachEntryLeadsTo() {
        Workplace place;
        place.removeAliases();
        FakeDevice adapter, other;
        place.plugAdapter(kA, adapter);
        fs::create_directories(testPortFolders().aliases);
        place.alias("COM2", place.adapterPath(kB));
        place.alias("COM3", other.portPath());
        place.alias("COM4", "/nowhere");
        place.nativePort(4, 4);
        place.nativePort(5, 0);
        place.alias("COM7", "/nowhere\x80"); // the euro sign in the operator's code page
        Window w;
        QVERIFY(w.form->VaComm1->Active()); // COM1, the adapter
        PortSelector& selector = *w.form->ComboBox1;
        const auto tip = [&](int i) { return selector.itemData(i, Qt::ToolTipRole).toString(); };
        selector.showPopup();
        const QString native =
            QString::fromStdString((testPortFolders().devices / "ttyS4").string());
        const QStringList expected = {
            QString::fromStdString(kA + " on " + adapter.portPath()),
            QString::fromStdString(kB + ", not plugged in"),
            QString::fromStdString(other.portPath()),
            QStringLiteral("Nothing at /nowhere"),
            "Built-in port " + native,
            QStringLiteral("No port"),
            QStringLiteral("Nothing at /nowhere\u20ac"),
        };
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(selector.itemText(i), QStringLiteral("COM%1").arg(i + 1));
            QCOMPARE(tip(i), i < expected.size() ? expected[i] : QStringLiteral("No port"));
        }
        selector.hidePopup();

        // Told again when the adapter goes, without the list being shown.
        place.unplugAdapter(kA, adapter);
        QVERIFY(
            waitUntil([&] { return tip(0) == QString::fromStdString(kA + ", not plugged in"); }));
    }
};

QTEST_MAIN(PortNamesTest)
#include "test_port_names.moc"
