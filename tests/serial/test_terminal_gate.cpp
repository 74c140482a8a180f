// Which device numbers a port name may open, against a kernel's list of character devices
// made in a temporary folder. Only the decision is asked: none of these devices is opened.

#include "terminal_gate.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace fs = std::filesystem;

// Registering dev_t lets the data rows below carry device numbers through QTest::addColumn and
// QFETCH.
Q_DECLARE_METATYPE(dev_t)

class TerminalGateTest : public QObject {
    Q_OBJECT

    static bool ownHas(dev_t device) {
        // A device is own only when ownTerminals yields a list and that list holds it; no list
        // counts as not own.
        const auto own = ownTerminals();
        return own && std::find(own->begin(), own->end(), device) != own->end();
    }

private slots:
    // Each row asks about one major:minor number, optionally listed under a class. Pseudo-terminal
    // majors are allowed with no entry at all; any other number must be listed as exactly tty, and
    // even then the numbers 5:0 to 5:2, 4:0 to 4:63 and major 7 are refused.
    void decidedByTheNumberAndTheKernelsList_data() {
        QTest::addColumn<dev_t>("device");
        QTest::addColumn<QString>("listedAs"); // the class of its entry; empty: no entry
        QTest::addColumn<bool>("allowed");
        QTest::newRow("pseudo-terminal, first major") << makedev(136, 3) << "" << true;
        // 1048575 is 2^20 - 1, the largest minor the kernel's 20-bit minor field holds.
        QTest::newRow("pseudo-terminal, last major") << makedev(143, 1048575) << "" << true;
        QTest::newRow("serial port ttyS0") << makedev(4, 64) << "tty" << true;
        QTest::newRow("USB serial ttyUSB0") << makedev(188, 0) << "tty" << true;
        QTest::newRow("USB modem ttyACM0") << makedev(166, 0) << "tty" << true;
        QTest::newRow("serial port not listed") << makedev(4, 65) << "" << false;
        QTest::newRow("/dev/null") << makedev(1, 3) << "mem" << false;
        QTest::newRow("/dev/zero") << makedev(1, 5) << "mem" << false;
        // The class must equal tty, not merely begin with it.
        QTest::newRow("a class that only begins like tty") << makedev(10, 1) << "ttyfoo" << false;
        QTest::newRow("/dev/tty") << makedev(5, 0) << "tty" << false;
        QTest::newRow("/dev/console") << makedev(5, 1) << "tty" << false;
        QTest::newRow("/dev/ptmx") << makedev(5, 2) << "tty" << false;
        QTest::newRow("/dev/tty0, the current virtual console") << makedev(4, 0) << "tty" << false;
        QTest::newRow("/dev/tty63") << makedev(4, 63) << "tty" << false;
        QTest::newRow("/dev/vcs1") << makedev(7, 1) << "vc" << false;
        QTest::newRow("/dev/vcsa1, listed as a terminal") << makedev(7, 129) << "tty" << false;
    }
    // The layout mirrors sysfs: for 4:64 listed as tty, <tmp>/dev/char/4:64/subsystem links to
    // ../../../class/tty. That link dangles because <tmp>/class/tty is never made, so allowed rows
    // pass on the link's last name alone.
    void decidedByTheNumberAndTheKernelsList() {
        QFETCH(dev_t, device);
        QFETCH(QString, listedAs);
        QFETCH(bool, allowed);
        QTemporaryDir sys;
        const fs::path charDevices = fs::path(sys.path().toStdString()) / "dev" / "char";
        fs::create_directories(charDevices);
        if (!listedAs.isEmpty()) {
            const fs::path entry =
                charDevices / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
            fs::create_directory(entry);
            fs::create_symlink("../../../class/" + listedAs.toStdString(), entry / "subsystem");
        }
        // The empty third argument means the process owns no terminals.
        QCOMPARE(mayOpenAsPort(device, charDevices, {}), allowed);
    }

    // The folder passed need not end in dev/char. A number in the third argument is refused even
    // when listed as tty or when it is a pseudo-terminal.
    void neverOneOfTheProcesssOwn() {
        QTemporaryDir sys;
        const fs::path charDevices = fs::path(sys.path().toStdString());
        const fs::path entry = charDevices / "188:0";
        fs::create_directory(entry);
        fs::create_symlink("../../../class/tty", entry / "subsystem");
        QVERIFY(mayOpenAsPort(makedev(188, 0), charDevices, {makedev(136, 2)}));
        QVERIFY(!mayOpenAsPort(makedev(188, 0), charDevices, {makedev(136, 2), makedev(188, 0)}));
        QVERIFY(!mayOpenAsPort(makedev(136, 2), charDevices, {makedev(136, 2)}));
    }

    // The kernel's console may be a serial port, and any terminal at all: whichever the
    // console's entry lists is refused, by the name that the device's own entry leads to.
    void neverTheKernelsConsole() {
        // The console's entry 5:1 names its active devices in "active", here tty0 and ttyS0. Each
        // entry lambda links dev/char/<number> to a device folder, so the name compared is that
        // folder's last part.
        QTemporaryDir sys;
        const fs::path root = sys.path().toStdString(), charDevices = root / "dev" / "char";
        fs::create_directories(charDevices / "5:1");
        std::ofstream(charDevices / "5:1" / "active") << "tty0 ttyS0\n";
        const auto entry = [&](const std::string& number, const std::string& name) {
            const fs::path device = root / "devices" / "platform" / "serial8250" / "tty" / name;
            fs::create_directories(device);
            fs::create_symlink("../../../../../class/tty", device / "subsystem");
            fs::create_symlink("../../devices/platform/serial8250/tty/" + name,
                               charDevices / number);
        };
        entry("4:64", "ttyS0");
        entry("4:65", "ttyS1");
        // ttyS0 is named in the console's list, ttyS1 is not.
        QVERIFY(!mayOpenAsPort(makedev(4, 64), charDevices, {}));
        QVERIFY(mayOpenAsPort(makedev(4, 65), charDevices, {}));
        // A pseudo-terminal is listed nowhere, but were it so.
        fs::create_symlink("../../devices/platform/serial8250/tty/ttyS0", charDevices / "136:3");
        // 136:3 leads to ttyS0's folder, so it is refused despite its pseudo-terminal major; 136:4
        // has no entry and stays allowed.
        QVERIFY(!mayOpenAsPort(makedev(136, 3), charDevices, {}));
        QVERIFY(mayOpenAsPort(makedev(136, 4), charDevices, {}));
    }

    // The seventh field of a process's stat line is tty_nr, encoded as major = (n >> 8) & 0xfff
    // and minor = (n & 0xff) | ((n >> 12) & 0xfff00). For example, 34818 = 0x8802 gives 136:2,
    // 1088 = 0x440 gives 4:64, and 17860618 = 0x110880A gives 136:(0x1100 + 0x0A) = 136:4362.
    void theControllingTerminalIsReadFromTheProcesssStatus_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("has");
        QTest::addColumn<dev_t>("device");
        QTest::newRow("pseudo-terminal")
            << "4242 (Kestrov) S 1 4242 4242 34818 4242 4194304 0" << true << makedev(136, 2);
        // Fields are counted after the last ')', so the name's own blanks and parentheses are
        // skipped.
        QTest::newRow("blanks and parentheses in the name")
            << "7 (a) S 1 2 3 (b) R 9 9 9 34818 7 0" << true << makedev(136, 2);
        QTest::newRow("minor above 255")
            << "7 (x) S 1 7 7 17860618 7 0" << true << makedev(136, 4362);
        QTest::newRow("serial console") << "1 (init) S 0 1 1 1088 1 0" << true << makedev(4, 64);
        // A tty_nr of 0 means no controlling terminal.
        QTest::newRow("no terminal") << "7 (x) S 1 7 7 0 -1 0" << false << dev_t{};
        QTest::newRow("cut short") << "7 (x) S 1 7" << false << dev_t{};
        QTest::newRow("no name") << "7 x S 1 7 7 34818" << false << dev_t{};
    }
    void theControllingTerminalIsReadFromTheProcesssStatus() {
        QFETCH(QString, line);
        QFETCH(bool, has);
        QFETCH(dev_t, device);
        const auto terminal = controllingTerminal(line.toStdString());
        QCOMPARE(terminal.has_value(), has);
        if (has)
            QCOMPARE(*terminal, device);
    }

    // openpty gives the master in device and the terminal in line; line's st_rdev is the number
    // checked.
    void aTerminalOnAStandardStreamIsOwn() {
        int device = -1, line = -1;
        QVERIFY(::openpty(&device, &line, nullptr, nullptr, nullptr) == 0);
        struct stat st {};
        ::fstat(line, &st);
        QVERIFY(!ownHas(st.st_rdev));
        const int savedOutput = ::dup(STDERR_FILENO);
        ::dup2(line, STDERR_FILENO);
        // The check is made while line is standard error, and standard error is restored before
        // any QVERIFY so failures still print to the real stream.
        const bool own = ownHas(st.st_rdev);
        ::dup2(savedOutput, STDERR_FILENO);
        ::close(savedOutput);
        QVERIFY(own);
        ::close(line);
        ::close(device);
    }

    // A process of a session of its own takes a pseudo-terminal as its controlling
    // terminal, closes it again, and still counts it as its own.
    void theControllingTerminalIsOwn() {
        // The forked child closes line, calls setsid to leave every controlling terminal, then
        // opens the terminal by path to take it. Once that descriptor is closed, only the
        // process's status can name the terminal.
        int device = -1, line = -1;
        QVERIFY(::openpty(&device, &line, nullptr, nullptr, nullptr) == 0);
        const std::string path = ::ttyname(line);
        struct stat st {};
        ::fstat(line, &st);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(line);
            // Exit codes 2 and 3 mark setup failures, 1 a wrong verdict; _exit skips the parent's
            // copied cleanup.
            if (::setsid() < 0)
                ::_exit(2);
            const int controlling = ::open(path.c_str(), O_RDWR); // no O_NOCTTY: it becomes so
            if (controlling < 0)
                ::_exit(3);
            ::close(controlling);
            ::_exit(ownHas(st.st_rdev) ? 0 : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        ::close(line);
        ::close(device);
        // A child that crashed fails here rather than on its exit code.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

// No application object is made, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(TerminalGateTest)
#include "test_terminal_gate.moc"
