// Start-up, CONNECT, STOP, the port selector and typing, driven as the operator does it,
// against pseudo-terminals posing as the serial ports.

#include "fixture.h"

#include "live_line_view.h"
#include "log_view.h"
#include "vacomm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Most slots build a Workplace, a FakeDevice and then a Window. An alias made before the Window is
// what its start-up opens COM1 through, while one made after it counts only at the next CONNECT or
// pick. The boxes the operator was shown are read from reporter.boxes or taken with takeBoxes().
class PortTest : public QObject {
    Q_OBJECT

    struct Controls {
        // Enabled states of CONNECT (Button1), STOP (Button4) and the port selector (ComboBox1),
        // in that order.
        bool connect, stop, selector;
    };
    static Controls controls(const Window& w) {
        return {w.form->Button1->isEnabled(), w.form->Button4->isEnabled(),
                w.form->ComboBox1->isEnabled()};
    }
    static void expectControls(const Window& w, Controls c) {
        QCOMPARE(w.form->Button1->isEnabled(), c.connect);
        QCOMPARE(w.form->Button4->isEnabled(), c.stop);
        QCOMPARE(w.form->ComboBox1->isEnabled(), c.selector);
    }
    // Scrolls the item into view before clicking its centre, since an entry such as COM12 may lie
    // below the visible part of the popup list.
    static void pick(Window& w, int index) {
        QComboBox* box = w.form->ComboBox1;
        box->showPopup();
        QAbstractItemView* view = box->view();
        view->scrollTo(view->model()->index(index, 0));
        const QRect item = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    }
    // COM1 absent, or there but held by another program.
    static void com1AbsentOrHeld(Workplace& place, FakeDevice& device, bool held) {
        // Not held, COM1 gets no alias and stays absent; held, COM1 names the pseudo-terminal and
        // the device holds it.
        if (held) {
            place.alias("COM1", device.portPath());
            device.holdPort();
        }
    }
    static void typeIntoSelector(Window& w, const QString& text) {
        QLineEdit* edit = w.form->ComboBox1->lineEdit();
        edit->setFocus();
        // Selecting all first makes the typed text replace the selector's current text instead of
        // adding to it.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // The descriptor the next open gets; the test's own input may be closed.
    static int lowestFreeDescriptor() {
        // Open returns the lowest free descriptor, so opening and at once closing tells which
        // number the next open gets without keeping it. Comparing the value before and after an
        // attempt shows whether the attempt left a descriptor open.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(fd);
        return fd;
    }
    // The one the open after that gets.
    static int nextFreeDescriptor() {
        const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Opened while first is still open, second gets the next free number above it.
        const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(first);
        ::close(second);
        return second;
    }

    // The process's standard input is the given descriptor while this lives.
    class StandardInput {
    public:
        // dup keeps the real standard input on a spare descriptor, and dup2 puts fd in slot 0; the
        // destructor puts the saved one back. Copying is deleted so that saved_ is restored and
        // closed only once.
        explicit StandardInput(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
        ~StandardInput() {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        }
        StandardInput(const StandardInput&) = delete;
        StandardInput& operator=(const StandardInput&) = delete;

    private:
        int saved_;
    };

    // Threads holding every stack the C library keeps for reuse, so that the next thread
    // started needs fresh memory.
    class HeldStacks {
    public:
        HeldStacks() {
            for (std::thread& t : threads_)
                t = std::thread([this] {
                    std::unique_lock lock(mutex_);
                    // The predicate covers spurious wakeups and a destructor that sets done_
                    // before this thread starts waiting. Until it holds, each thread keeps its
                    // stack in use.
                    released_.wait(lock, [this] { return done_; });
                });
        }
        ~HeldStacks() {
            {
                const std::lock_guard lock(mutex_);
                // done_ changes under the lock, so no thread can check it between the change and
                // the notify and then sleep for good.
                done_ = true;
            }
            released_.notify_all();
            for (std::thread& t : threads_)
                t.join();
        }

    private:
        std::mutex mutex_;
        std::condition_variable released_;
        bool done_ = false;
        std::array<std::thread, 8> threads_;
    };

private slots:
    // With COM1 present at start-up, the port opens at once with no log line and no box. Only STOP
    // is enabled, and the selector shows its placeholder text with no entry chosen.
    void startupWithPortPresent() {
        ConnectedWindow connected;
        Window& w = *connected.w;
        QVERIFY(w.reporter.boxes.empty());
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Kestrov-v1.00 (2003-Jun-01)"));
        QCOMPARE(w.form->Button2->text(), QStringLiteral("Save as file"));
        QVERIFY(w.logLines().empty());
        expectControls(w, {false, true, false});
        QCOMPARE(w.form->ComboBox1->currentText(), QStringLiteral("ComboBox1"));
        QCOMPARE(w.form->ComboBox1->currentIndex(), -1);
        QVERIFY(w.form->VaComm1->Active());
        QCOMPARE(w.liveText(), std::string("\r\n"));
    }

    // Whatever the line was set to before, the port opens at 115200 baud, 8 data bits, no
    // parity, 1 stop bit, no flow control, every byte taken as it comes.
    void portOpensWithItsLineSettings() {
        // The pseudo-terminal's line is first set to the opposite of everything expected, so each
        // check below shows that the window's open changed it.
        Workplace place;
        FakeDevice device;
        termios before{};
        ::tcgetattr(device.lineFd(), &before);
        ::cfsetispeed(&before, B9600);
        ::cfsetospeed(&before, B9600);
        // 7 data bits, parity, 2 stop bits, hardware flow control, and modem control lines in use
        // because CLOCAL is cleared.
        before.c_cflag =
            (before.c_cflag & ~tcflag_t(CSIZE | CLOCAL)) | CS7 | PARENB | CSTOPB | CRTSCTS;
        before.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP;
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_oflag |= OPOST;
        QCOMPARE(::tcsetattr(device.lineFd(), TCSANOW, &before), 0);
        place.alias("COM1", device.portPath());
        Window w;
        QVERIFY(w.form->VaComm1->Active());
        termios now{};
        QCOMPARE(::tcgetattr(device.lineFd(), &now), 0);
        QCOMPARE(::cfgetispeed(&now), speed_t(B115200));
        QCOMPARE(::cfgetospeed(&now), speed_t(B115200));
        // CLOCAL and CREAD must be set and the rest cleared: modem lines ignored, receiving
        // enabled, 8 data bits, no parity, 1 stop bit, no hardware flow.
        QCOMPARE(now.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
                 tcflag_t(CS8 | CLOCAL | CREAD));
        QCOMPARE(now.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK), tcflag_t(0));
        QCOMPARE(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(now.c_oflag & OPOST, tcflag_t(0));
    }

    void startupWithPortAbsentOrHeld_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("absent") << false;
        QTest::newRow("held by another program") << true;
    }
    // An absent COM1 and one held by another program look the same at start-up: one notice, no log
    // lines, and all three controls enabled.
    void startupWithPortAbsentOrHeld() {
        QFETCH(bool, held);
        Workplace place;
        FakeDevice device;
        com1AbsentOrHeld(place, device, held);
        Window w;
        QCOMPARE(w.reporter.boxes.size(), 1u);
        QCOMPARE(w.reporter.boxes[0].kind, Box::Notice);
        QCOMPARE(w.reporter.boxes[0].text, std::string("COM1 is not Available !!"));
        QVERIFY(w.logLines().empty());
        expectControls(w, {true, true, true});
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Kestrov-v1.00 (2003-Jun-01)"));

        // STOP after a failed start-up shows nothing and only disables itself.
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        // STOP disables itself and nothing else, and the box count stays at the start-up notice.
        expectControls(w, {true, false, true});
        QCOMPARE(w.reporter.boxes.size(), 1u);
    }

    void focusGoesToFirstEnabledControl() {
        Workplace place;
        FakeDevice device;
        place.alias("COM1", device.portPath());
        {
            Window opened;
            // Focus is given once the window is shown through the event loop, so it is waited for
            // rather than read at once.
            QVERIFY(waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
            // With the port open CONNECT is disabled, so focus lands on Button2, the next control
            // in tab order.
            QCOMPARE(QApplication::focusWidget(), opened.form->Button2);
        }
        // The first window is gone at the end of the block. With every port absent the second
        // window opens nothing, so CONNECT is enabled and gets focus.
        place.aliasAllAbsent();
        Window closed;
        QVERIFY(waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
        QCOMPARE(QApplication::focusWidget(), closed.form->Button1);
    }

    void controlsStandWhereDesigned() {
        Workplace place;
        Window w;
        TForm1& f = *w.form;
        // Positions and sizes relative to the form, in pixels.
        const std::vector<std::pair<QWidget*, QRect>> places = {
            {f.Button1, {16, 0, 97, 25}},  {f.Button2, {520, 0, 97, 25}},
            {f.Button3, {384, 0, 89, 25}}, {f.Button4, {128, 0, 97, 25}},
            {f.Memo1, {16, 32, 633, 505}}, {f.ComboBox1, {280, 0, 97, 24}},
            {f.Memo2, {16, 536, 633, 65}}};
        for (const auto& [widget, designed] : places)
            QCOMPARE(widget->geometry(), designed);
        QCOMPARE(f.frameGeometry(), QRect(363, 167, 676, 640));
        QCOMPARE(f.Button1->text(), QStringLiteral("CONNECT"));
        QCOMPARE(f.Button3->text(), QStringLiteral("Clear"));
        QCOMPARE(f.Button4->text(), QStringLiteral("STOP"));
        QCOMPARE(f.ComboBox1->count(), 12);
        // Entries are numbered from 1: index 9 is COM10, and the 12 entries run from COM1 to
        // COM12.
        QCOMPARE(f.ComboBox1->itemText(9), QStringLiteral("COM10"));
        QCOMPARE(f.Memo1->font().pixelSize(), 11);
        // Either the font asked for fixed pitch or the font actually used has it.
        QVERIFY(f.Memo1->font().fixedPitch() || QFontInfo(f.Memo1->font()).fixedPitch());
        QCOMPARE(f.font().pixelSize(), 13);
        // Tab order as designed.
        QWidget* at = f.Button1;
        for (QWidget* next : std::vector<QWidget*>{f.Button2, f.Button3, f.Button4, f.Memo1,
                                                   f.ComboBox1, f.Memo2}) {
            at = at->nextInFocusChain();
            // Skips widgets that hand their focus to another, and inner widgets whose parent is
            // not the form, such as the selector's line edit. Only the form's own controls are
            // then compared.
            while (at->focusProxy() || at->parentWidget() != &f)
                at = at->nextInFocusChain();
            QCOMPARE(at, next);
        }
    }

    void connectFailuresGoToTheErrorBox_data() {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("message");
        QTest::newRow("absent") << false << "Specified device not found (COM1).";
        QTest::newRow("held")
            << true << "Can't open specified device COM1 (Error 16, Device or resource busy)";
    }
    // Unlike the start-up notice, a failed CONNECT gives an error box: error 16 when the port is
    // held, not found when it is absent. The controls stay as they were and nothing is logged.
    void connectFailuresGoToTheErrorBox() {
        QFETCH(bool, held);
        QFETCH(QString, message);
        Workplace place;
        FakeDevice device;
        com1AbsentOrHeld(place, device, held);
        Window w;
        w.takeBoxes();
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].kind, Box::Error);
        QCOMPARE(QString::fromStdString(boxes[0].text), message);
        expectControls(w, {true, true, true});
        QVERIFY(!w.form->VaComm1->Active());
        QVERIFY(w.logLines().empty());
    }

    // The port opens, but what receiving needs cannot be had: no descriptor left for its
    // events, no room for its reader thread's stack. The error box says why, and nothing of
    // the attempt stays open, the port's lock included.
    void failedSetUpLeavesNothingOpen_data() {
        QTest::addColumn<int>("resource");
        QTest::addColumn<QString>("message");
        QTest::newRow("no descriptor")
            << int(RLIMIT_NOFILE) << " Error setting EventMask (24), Too many open files.";
        QTest::newRow("no thread") << int(RLIMIT_AS)
                                   << " Error setting EventMask (11), Resource temporarily "
                                      "unavailable.";
    }
    void failedSetUpLeavesNothingOpen() {
#ifdef __SANITIZE_ADDRESS__
        // Under AddressSanitizer the tightened limits would fail the sanitizer's own work instead
        // of the port's set-up.
        QSKIP("the sanitizers' own checks need descriptors and address space beyond the limits");
#endif
        QFETCH(int, resource);
        QFETCH(QString, message);
        Workplace place;
        FakeDevice device;
        // The Window is made first, so its start-up fails on the absent COM1. The alias made
        // afterwards is then opened by CONNECT under the tightened limit.
        Window w;
        w.takeBoxes();
        place.alias("COM1", device.portPath());
        // Recorded while the limit is normal, for the leak check at the end.
        const int lowest = lowestFreeDescriptor();
        std::optional<HeldStacks> stacks;
        rlimit saved{};
        ::getrlimit(resource, &saved);
        rlimit tight = saved;
        // rlim_cur is one more than the highest descriptor allowed. With the lowest free at 5 and
        // the next at 6, a limit of 7 lets exactly descriptors 5 and 6 be opened, so the open for
        // the events fails with error 24.
        if (resource == RLIMIT_NOFILE) {
            // The handle the port is decided on and the port itself get the lowest two
            // free descriptors; nothing above them is to be had.
            tight.rlim_cur = static_cast<rlim_t>(nextFreeDescriptor()) + 1;
        } else {
            // A few megabytes beyond what the process maps now: less than a thread's stack,
            // with none of the stacks kept for reuse free.
            stacks.emplace();
            // The first field of statm is the process's total mapped size in pages. Times the page
            // size it gives bytes, and 4 << 20 adds 4 MiB. The HeldStacks threads start before
            // this, so their stacks are counted and none is left for reuse.
            std::ifstream statm("/proc/self/statm");
            rlim_t pages = 0;
            statm >> pages;
            tight.rlim_cur = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (4 << 20);
        }
        ::setrlimit(resource, &tight);
        // The limit is in force only around the click and is restored before any check, so the
        // test's own work never meets it.
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        ::setrlimit(resource, &saved);
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(QString::fromStdString(boxes[0].text), message);
        QVERIFY(!w.form->VaComm1->Active());
        // The same lowest free descriptor as before shows that every descriptor opened by the
        // failed attempt was closed.
        QCOMPARE(lowestFreeDescriptor(), lowest);
        const int other = ::open(device.portPath().c_str(), O_RDWR | O_NOCTTY);
        // A non-blocking exclusive flock succeeds only if no lock is left on the port.
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    void stopThenConnectReopensWithoutLogLine() {
        ConnectedWindow connected;
        Window& w = *connected.w;
        FakeDevice& device = connected.device;
        // STOP closes the port and leaves CONNECT and the selector enabled.
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        expectControls(w, {true, false, true});
        QVERIFY(!w.form->VaComm1->Active());
        // Released: another program can take the port at once.
        const int other = ::open(device.portPath().c_str(), O_RDWR | O_NOCTTY);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);

        // Reopening with CONNECT writes no log line and no box; only a pick logs "Connected !".
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        expectControls(w, {false, true, false});
        QVERIFY(w.form->VaComm1->Active());
        QVERIFY(w.logLines().empty());
        QVERIFY(w.reporter.boxes.empty());
    }

    void pickingAPortConnectsAndLogsIt_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("COM3") << 2;
        QTest::newRow("COM10") << 9;
        QTest::newRow("COM12") << 11;
    }
    void pickingAPortConnectsAndLogsIt() {
        QFETCH(int, index);
        // The entry at index i is COM(i+1): index 9 gives COM10 and index 11 gives COM12.
        const std::string name = "COM" + std::to_string(index + 1);
        Workplace place;
        FakeDevice device;
        place.alias(name, device.portPath());
        Window w;
        // Only the picked name has an alias, so start-up gives the notice for COM1.
        QCOMPARE(w.takeBoxes().size(), 1u); // COM1 is absent
        pick(w, index);
        QCOMPARE(w.form->ComboBox1->currentText(), QString::fromStdString(name));
        QVERIFY(w.reporter.boxes.empty());
        QCOMPARE(w.logLines(), std::vector<std::string>{name + " Connected !"});
        expectControls(w, {false, true, false});
        // Picking sets the port's device name to the picked entry.
        QCOMPARE(w.form->VaComm1->DeviceName(), name);
    }

    void pickingAnAbsentPortGivesTheNotice() {
        Workplace place;
        Window w;
        w.takeBoxes();
        // Index 4 is COM5, which has no alias in this Workplace.
        pick(w, 4);
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].text, std::string("COM5 is not Available !!"));
        expectControls(w, {true, true, true});
    }

    // A typed path opens like a named port, tried once, at Enter.
    void typedPathOpens() {
        Workplace place;
        FakeDevice device;
        const std::string line = place.workFolder() + "/line";
        // A symlink inside the work folder to the pseudo-terminal, so the typed name is a path
        // rather than a COMn.
        QVERIFY(::symlink(device.portPath().c_str(), line.c_str()) == 0);
        Window w;
        w.takeBoxes();
        typeIntoSelector(w, QString::fromStdString(line));
        // Enter is what turns the typed text into an open, and the Connected line names the typed
        // path.
        QTest::keyClick(w.form->ComboBox1->lineEdit(), Qt::Key_Return);
        QVERIFY(w.reporter.boxes.empty());
        QCOMPARE(w.logLines(), std::vector<std::string>{line + " Connected !"});
        expectControls(w, {false, true, false});
    }

    // Names that lead to no line to a device: refused with the message of a name that
    // names nothing, and nothing made in the work folder for them is ever opened, not even
    // to look (some devices act on being opened).
    void namesThatAreNoTerminalAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("regular file") << "file";
        QTest::newRow("folder") << "folder";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("a node with the numbers of /dev/null") << "node 1 3";
        QTest::newRow("a node with the numbers of /dev/zero") << "node 1 5";
        QTest::newRow("/dev/null") << "/dev/null";
        QTest::newRow("/dev/zero") << "/dev/zero";
        QTest::newRow("the controlling terminal's alias") << "/dev/tty";
        QTest::newRow("the pseudo-terminal multiplexer") << "/dev/ptmx";
        QTest::newRow("not a port name") << "ComboBox1";
        QTest::newRow("empty") << "";
    }
    void namesThatAreNoTerminalAreRefused() {
        QFETCH(QString, name);
        Workplace place;
        // made is where the entry for a work-folder row is created; rows with other names are used
        // as given.
        const std::string work = place.workFolder(), made = work + "/" + name.toStdString();
        unsigned nodeMajor = 0, nodeMinor = 0;
        if (name == "folder") {
            QVERIFY(::mkdir(made.c_str(), 0700) == 0);
        } else if (name == "file") {
            QVERIFY(QFile(QString::fromStdString(made)).open(QIODevice::WriteOnly));
        } else if (name == "fifo") {
            QVERIFY(::mkfifo(made.c_str(), 0600) == 0);
        } else if (std::sscanf(name.toLatin1().constData(), "node %u %u", &nodeMajor, &nodeMinor) ==
                   2) {
            // Making a character device node needs privilege, so without it the row is skipped.
            if (::mknod(made.c_str(), S_IFCHR | 0600, makedev(nodeMajor, nodeMinor)) != 0)
                QSKIP("making a device node takes root");
            // Listed as the kernel lists them: memory devices, no terminals.
            const std::filesystem::path entry =
                testPortFolders().charDevices /
                (std::to_string(nodeMajor) + ":" + std::to_string(nodeMinor));
            // An entry under the device-number folder whose subsystem leads to the memory class.
            // Looking the node up by its numbers then finds a memory device and no terminal.
            std::filesystem::create_directories(entry);
            std::filesystem::create_symlink("../../../class/mem", entry / "subsystem");
        }
        // The work-folder rows are those starting with "f" (file, folder, fifo) and the node rows.
        // "/dev/null", "ComboBox1", the empty name and the other names go to SetDeviceName as they
        // are.
        const bool inWork = name.startsWith("f") || name.startsWith("node");
        const std::string path = inWork ? made : name.toStdString();
        // Non-blocking, so reading an empty queue returns at once and openedHere() counts only
        // what has come so far.
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(::inotify_add_watch(opens, work.c_str(), IN_OPEN) >= 0);
        // Each inotify record is its header followed by len bytes of name. Only records naming
        // this entry are counted, since records about the watched folder itself carry no name and
        // have len 0.
        const auto openedHere = [&] {
            int count = 0;
            alignas(inotify_event) char events[4096];
            ssize_t n;
            while ((n = ::read(opens, events, sizeof events)) > 0)
                for (char* at = events; at < events + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    count += event->len && name == QLatin1String(event->name);
                    at += sizeof(inotify_event) + event->len;
                }
            return count;
        };

        Window w;
        w.takeBoxes();
        // STOP, then the name, then CONNECT: the open is tried with exactly this name, by the same
        // path as the button.
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        w.form->VaComm1->SetDeviceName(path);
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        // Each such name gets the not-found text with the name itself, the same as a port that
        // names nothing.
        QCOMPARE(boxes[0].text, "Specified device not found (" + path + ").");
        QVERIFY(!w.form->VaComm1->Active());
        if (inWork) {
            // The entry was not opened at all, not even to look at what it is.
            QCOMPARE(openedHere(), 0);
            // The watch does see an open.
            const int fd = ::open(made.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // The test's own open, non-blocking so that a FIFO with no writer does not hang, shows
            // that the watch does register opens. The zero above therefore does not come from a
            // watch that sees nothing.
            QVERIFY(fd >= 0);
            ::close(fd);
            QCOMPARE(openedHere(), 1);
        }
        ::close(opens);
    }

    // The kernel's console may be a serial port (servers, virtual machines, boards): a
    // getty or the kernel's messages own it. Whichever way a name leads to it, the native
    // port's COMn, an alias or a typed path, it is absent, told so in the tool tip, and
    // never opened, not even to look. A pseudo-terminal poses as the console's ttyS0.
    void theMachinesConsoleIsNoPort_data() {
        QTest::addColumn<QString>("active"); // what the kernel lists as its consoles
        QTest::addColumn<QString>("name");   // COMn=target, or a typed target
        QTest::addColumn<bool>("console");
        QTest::newRow("COM1, its native port") << "ttyS0"
                                               << "COM1" << true;
        QTest::newRow("COM1, beside a virtual console") << "tty0 ttyS0"
                                                        << "COM1" << true;
        QTest::newRow("an alias to the native port's node") << "ttyS0"
                                                            << "COM3=node" << true;
        QTest::newRow("an alias to the device itself") << "ttyS0"
                                                       << "COM4=device" << true;
        QTest::newRow("a typed path to the node") << "ttyS0"
                                                  << "node" << true;
        QTest::newRow("a typed path to the device") << "tty0 ttyS0"
                                                    << "device" << true;
        QTest::newRow("another console: the port is one") << "tty0 ttyS1"
                                                          << "COM1" << false;
    }
    void theMachinesConsoleIsNoPort() {
        QFETCH(QString, active);
        QFETCH(QString, name);
        QFETCH(bool, console);
        Workplace place;
        FakeDevice ttyS0;
        const PortFolders folders = testPortFolders();
        // Without its alias, COM1 falls back to the native port, whose node ttyS0 this test makes
        // in the devices folder.
        std::filesystem::remove(folders.aliases / "COM1");
        const std::filesystem::path node = folders.devices / "ttyS0";
        // The node is a symlink to the pseudo-terminal, so both names lead to the same device.
        std::filesystem::create_symlink(ttyS0.portPath(), node);
        // The kernel's entries: the device's number leads to its name, the console's entry
        // lists the active consoles.
        struct stat st {};
        QCOMPARE(::stat(ttyS0.portPath().c_str(), &st), 0);
        std::filesystem::create_directories(folders.charDevices / "5:1");
        // Links the pseudo-terminal's real device numbers to a path ending in ttyS0, so a lookup
        // by numbers names it ttyS0 whichever name was used to reach it.
        std::filesystem::create_symlink(
            "../../devices/platform/serial8250/tty/ttyS0",
            folders.charDevices /
                (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))));
        // The console entry lists the row's active consoles on one line, separated by spaces.
        std::ofstream(folders.charDevices / "5:1" / "active") << active.toStdString() << '\n';
        std::filesystem::create_directories(folders.ttyClass / "ttyS0");
        std::ofstream(folders.ttyClass / "ttyS0" / "type") << "4\n";
        // The part after '=' picks the target, or the whole name for typed rows: "node" means the
        // ttyS0 symlink, anything else the pseudo-terminal's own path.
        const QString target = name.section('=', -1);
        const std::string path = target == "node" ? node.string() : ttyS0.portPath();
        if (name.contains('='))
            place.alias(name.section('=', 0, 0).toStdString(), path);
        // COM rows open by their port name, the others by the typed path.
        const std::string port =
            name.startsWith("COM") ? name.section('=', 0, 0).toStdString() : path;
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The watch is on the device itself, so an open through any name, node or alias, shows up.
        QVERIFY(::inotify_add_watch(opens, ttyS0.portPath().c_str(), IN_OPEN) >= 0);
        const auto opened = [&] {
            int count = 0;
            alignas(inotify_event) char events[4096];
            // A watch on a single file gives records without a name, each the size of the bare
            // header.
            for (ssize_t n; (n = ::read(opens, events, sizeof events)) > 0;)
                count += static_cast<int>(n / sizeof(inotify_event));
            return count;
        };

        Window w;
        // With ttyS1 as the console, ttyS0 is an ordinary port, and start-up opens COM1 through
        // it.
        if (!console) {
            QVERIFY(w.form->VaComm1->Active());
            QVERIFY(opened() > 0); // the watch does see an open
            ::close(opens);
            return;
        }
        // COM1 leads to ttyS0 in every console row, so start-up gives the notice.
        QCOMPARE(w.takeBoxes().size(), 1u); // COM1, the console, is not Available
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        w.form->VaComm1->SetDeviceName(port);
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].text, "Specified device not found (" + port + ").");
        QVERIFY(!w.form->VaComm1->Active());
        if (port.starts_with("COM")) {
            PortSelector& selector = *w.form->ComboBox1;
            selector.showPopup();
            // "COM3" gives index 2.
            const int index = std::stoi(port.substr(3)) - 1;
            // COM1's tool tip names the node in the devices folder. An aliased entry's tool tip
            // names the pseudo-terminal's own path, even when the alias points at the node.
            const std::string shown = index == 0 ? node.string() : ttyS0.portPath();
            QCOMPARE(selector.itemData(index, Qt::ToolTipRole).toString().toStdString(),
                     "The machine's console " + shown + ", never opened as a port");
            selector.hidePopup();
        }
        // Neither start-up, nor CONNECT, nor showing the tool tip opened the device.
        QCOMPARE(opened(), 0);
        ::close(opens);
    }

    // A terminal that is one of the process's standard streams is the operator's own, not a
    // port: the same pseudo-terminal opens once it is no longer one.
    void aTerminalOfTheProcessItselfIsRefused() {
        Workplace place;
        FakeDevice device;
        place.alias("COM1", device.portPath());
        // Constructed in place so that reset() can give back the real standard input in the middle
        // of the test.
        std::optional<StandardInput> input(std::in_place, device.lineFd());
        Window w;
        // The line is the process's standard input, so both start-up and CONNECT refuse it.
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        input.reset();
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 2u);
        QCOMPARE(boxes[0].text, std::string("COM1 is not Available !!"));
        QCOMPARE(boxes[1].text, std::string("Specified device not found (COM1)."));
        QVERIFY(!w.form->VaComm1->Active());

        // With standard input restored, the same device now opens without a box.
        QTest::mouseClick(w.form->Button1, Qt::LeftButton);
        QVERIFY(w.takeBoxes().empty());
        QVERIFY(w.form->VaComm1->Active());
    }

    void typedKeysReachTheDeviceByteForByte() {
        ConnectedWindow connected;
        Window& w = *connected.w;
        FakeDevice& device = connected.device;
        w.form->Memo1->setFocus();
        QTest::keyClicks(w.form->Memo1, QStringLiteral("at+1"));
        QTest::keyClick(w.form->Memo1, Qt::Key_Return);
        QTest::keyClick(w.form->Memo1, Qt::Key_Backspace);
        QTest::keyClick(w.form->Memo1, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(w.form->Memo1, Qt::Key_Shift); // no character, nothing sent
        // "at+1", then CR for Return, 0x08 for Backspace and 0x03 for Ctrl+C: seven bytes, with
        // Shift adding none.
        QCOMPARE(QByteArray::fromStdString(device.received(7)), QByteArray("at+1\r\b\x03", 7));
        QVERIFY(w.logLines().empty()); // read-only: typing shows nothing by itself

        // Closed: keys go nowhere and nothing is said about it.
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        QTest::keyClicks(w.form->Memo1, QStringLiteral("xyz"));
        // The port is closed, so the device gets nothing within the wait.
        QCOMPARE(device.received(1, 200), std::string());
        QVERIFY(w.reporter.boxes.empty());
    }

    // Each key sends what a keyboard's character messages carry for it (a US layout on the
    // platform the tool comes from), and keys that make no character there send nothing. The
    // texts are those the key events of this platform bring along.
    void keysSendTheCharacterTheyMake() {
        struct Key {
            const char* name;
            int key;
            Qt::KeyboardModifiers modifiers;
            QString text;
            QByteArray sent;
        };
        // none is default-constructed, so it holds no modifier at all.
        const Qt::KeyboardModifiers none, ctrl = Qt::ControlModifier,
                                          ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        const auto c = [](char ch) { return QString(QChar(ch)); };
        const QByteArray nothing;
        // text is what the event carries and sent is what must reach the device; an empty sent
        // means the key sends nothing. Characters above 0x7F go out as one byte of a code page
        // where the euro sign is 0x80, and a character with no place there sends nothing.
        const Key keys[] = {
            {"letter", Qt::Key_A, none, "a", "a"},
            {"Shift+letter", Qt::Key_A, Qt::ShiftModifier, "A", "A"},
            {"8-bit letter", Qt::Key_Eacute, none, QString(QChar(0xe9)), "\xe9"},
            {"euro sign", 0x20ac, none, QString(QChar(0x20ac)), "\x80"},
            {"S with caron", 0x160, Qt::ShiftModifier, QString(QChar(0x160)), "\x8a"},
            {"character outside the code page", 0x416, none, QString(QChar(0x416)), nothing},
            {"Enter", Qt::Key_Return, none, "\r", "\r"},
            {"Shift+Enter", Qt::Key_Return, Qt::ShiftModifier, "\r", "\r"},
            {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
            {"Ctrl+Enter", Qt::Key_Return, ctrl, "\r", "\n"},
            {"Ctrl+Shift+Enter", Qt::Key_Return, ctrlShift, "\r", nothing},
            {"Backspace", Qt::Key_Backspace, none, "\b", "\b"},
            {"Ctrl+Backspace", Qt::Key_Backspace, ctrl, "\b", "\x7f"},
            {"Esc", Qt::Key_Escape, none, c(27), "\x1b"},
            {"Space", Qt::Key_Space, none, " ", " "},
            {"Ctrl+Space", Qt::Key_Space, ctrl, " ", " "},
            {"Delete", Qt::Key_Delete, none, c(127), nothing},
            {"Alt+letter", Qt::Key_F, Qt::AltModifier, "f", nothing},
            {"Alt+Enter", Qt::Key_Return, Qt::AltModifier, "\r", nothing},
            {"Ctrl+letter", Qt::Key_F, ctrl, c(6), "\x06"},
            {"Ctrl+C copies and sends", Qt::Key_C, ctrl, c(3), "\x03"},
            {"Ctrl+V", Qt::Key_V, ctrl, c(22), "\x16"},
            {"Ctrl+Shift+letter", Qt::Key_Z, ctrlShift, c(26), "\x1a"},
            {"Ctrl+[", Qt::Key_BracketLeft, ctrl, c(27), "\x1b"},
            {"Ctrl+\\", Qt::Key_Backslash, ctrl, c(28), "\x1c"},
            {"Ctrl+]", Qt::Key_BracketRight, ctrl, c(29), "\x1d"},
            {"Ctrl+^", Qt::Key_AsciiCircum, ctrlShift, c(30), "\x1e"},
            {"Ctrl+_", Qt::Key_Underscore, ctrlShift, c(31), "\x1f"},
            {"Ctrl+@", Qt::Key_At, ctrlShift, QString(QChar(0)), QByteArray(1, '\0')},
            {"Ctrl+6", Qt::Key_6, ctrl, "6", nothing},
            {"Ctrl+2", Qt::Key_2, ctrl, "2", nothing},
            {"Ctrl+-", Qt::Key_Minus, ctrl, "-", nothing},
            {"Ctrl+Shift+[", Qt::Key_BraceLeft, ctrlShift, "{", nothing},
            {"Ctrl+digit", Qt::Key_1, ctrl, "1", nothing},
            {"AltGr (Ctrl+Alt) character", Qt::Key_Q, ctrl | Qt::AltModifier, "@", "@"},
            {"Ctrl+Alt+letter", Qt::Key_F, ctrl | Qt::AltModifier, c(6), nothing},
            {"F1", Qt::Key_F1, none, "", nothing},
            {"F12", Qt::Key_F12, none, "", nothing},
            {"cursor key", Qt::Key_Left, none, "", nothing},
        };
        ConnectedWindow connected;
        LogView* log = connected.w->form->Memo1;
        log->setFocus();
        // Press and release events with the row's own text go straight to the log view, so the
        // text is exactly what the row gives, whatever the platform would fill in.
        const auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
            QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
            QApplication::sendEvent(log, &down);
            QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
            QApplication::sendEvent(log, &up);
        };
        QStringList wrong;
        for (const Key& k : keys) {
            press(k.key, k.modifiers, k.text);
            // A plain key after each, so that a key that sends nothing shows as nothing.
            press(Qt::Key_Bar, none, "|");
            std::string got = connected.device.received();
            // Bytes may arrive over several reads, so reading goes on until the marker arrives;
            // popping the marker leaves what the key itself sent.
            while (!got.ends_with('|'))
                got += connected.device.received();
            got.pop_back();
            // Mismatches are collected so that one run names every key that differs instead of
            // stopping at the first.
            if (QByteArray::fromStdString(got) != k.sent)
                wrong << QString::fromLatin1(k.name) + " sent " +
                             QString::fromLatin1(QByteArray::fromStdString(got).toHex(' '));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    // A device that stops reading: typing fills the line, then the output queue, and after a
    // second without room the operator is told; the port stays open.
    void typingIntoAStalledDevice() {
        ConnectedWindow connected;
        Window& w = *connected.w;
        FakeDevice& device = connected.device;
        w.form->Memo1->setFocus();
        int typed = 0;
        // The cap of 400000 keys keeps the loop finite if the box never comes.
        while (w.reporter.boxes.empty() && typed < 400000) {
            QTest::keyClick(w.form->Memo1, Qt::Key_X);
            ++typed;
        }
        QCOMPARE(w.reporter.boxes.size(), 1u);
        QCOMPARE(w.reporter.boxes[0].kind, Box::Error);
        QCOMPARE(w.reporter.boxes[0].text,
                 std::string("Output buffer is full. Please check comm status."));
        QVERIFY(w.form->VaComm1->Active());
        // What was queued still leaves once the device reads again.
        const std::string arrived = device.received(std::size_t(typed - 1), 10000);
        QCOMPARE(arrived, std::string(std::size_t(typed - 1), 'x'));
    }

    void secondCopyIsRefused() {
        Workplace place;
        QProcess first;
        // The real program runs in its own process, so the guard is met across two processes, not
        // only inside this one.
        first.setProgram(QStringLiteral(KESTROV_BINARY));
        first.start();
        QVERIFY(first.waitForStarted());
        // The first copy stops at its notice about the absent COM1, long after its guard.
        QVERIFY(waitUntil([&] {
            // Any file in the runtime folder shows that the first copy has made its guard.
            return !QDir(QString::fromUtf8(qgetenv("XDG_RUNTIME_DIR")))
                        .entryList(QDir::Files)
                        .isEmpty();
        }));
        QFile hive(QString::fromStdString(place.configHome() + "/Kestrov/HKEY_LOCAL_MACHINE.reg"));
        // Its first start-up writes the three values, the selector's position last.
        QByteArray settings;
        // Waits until the settings file holds PortIndex, the last value written, so the first copy
        // has finished writing before its contents are kept for comparison.
        QVERIFY(waitUntil([&] {
            if (!hive.open(QIODevice::ReadOnly))
                return false;
            settings = hive.readAll();
            hive.close();
            return settings.contains("\"PortIndex\"");
        }));
        // In the same Workplace the second window must end itself: a terminated form, one Message
        // box with the OK caption, never shown, and a title of its own.
        auto second = std::make_unique<Window>(false);
        QVERIFY(second->form->terminated());
        QCOMPARE(second->reporter.boxes.size(), 1u);
        QCOMPARE(second->reporter.boxes[0].kind, Box::Message);
        QCOMPARE(second->reporter.boxes[0].text, std::string("Terminal is already started !!!"));
        QCOMPARE(second->reporter.boxes[0].caption, std::string("OK"));
        QVERIFY(!second->form->isVisible());
        QCOMPARE(second->form->windowTitle(), QStringLiteral("ZALMO RS-232 CHECK TOOL (v1.00)"));
        // Destroyed before the file is read, so anything written on its way out would show in the
        // comparison.
        second.reset();
        QVERIFY(hive.open(QIODevice::ReadOnly));
        QCOMPARE(hive.readAll(), settings); // the refused copy wrote nothing

        // However the first copy ends, the next one starts.
        first.kill();
        // Killed, the first copy gets no chance to clean up, so the third copy starting shows the
        // guard does not outlive the process.
        QVERIFY(first.waitForFinished());
        Window third(false);
        QVERIFY(!third.form->terminated());
    }
};

QTEST_MAIN(PortTest)
#include "test_port.moc"
