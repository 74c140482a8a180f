// Logging to a file: the menu's two items ask for a file in the working folder with a
// time-stamped name filled in, every line that joins the log from then on is appended to it
// as the export writes it (or led by its time), an existing file is appended to, Clear leaves
// it alone, names that are no plain file are refused, and a write that fails is told once and
// ends the logging while the log keeps every line.

#include "fixture.h"

#include "log_menu.h"
#include "log_view.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

const QString kLogItem = QStringLiteral("&Log to file...");
const QString kWithTimesItem = QStringLiteral("Log to file &with times...");

QByteArray contents(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What the save dialog showed when it opened: its folder and the name filled in.
struct Asked {
    QString folder, name, caption;
};

// Picks the menu item and answers the dialog it opens: Enter on the name filled in, or on
// `name` typed over it; `cancel` closes it instead.
Asked logToFile(LogView* log, const QString& item, const QString& name = {},
                bool cancel = false) {
    Asked asked;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        asked = {dialog->directory().absolutePath(), edit->text(), dialog->windowTitle()};
        if (cancel)
            return dialog->reject();
        if (!name.isEmpty())
            edit->setText(name);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    poll.start();
    if (!choose(log, item))
        asked.caption = QStringLiteral("<no such item>");
    return asked;
}

// The menu's logging items as the operator sees them.
QStringList loggingItems(LogView* log) {
    QMenu* menu = openMenu(log);
    QStringList texts;
    for (QAction* a : menu->actions())
        if (a->isVisible() && (a->text().contains(QStringLiteral("og to file")) ||
                               a->text().contains(QStringLiteral("logging"))))
            texts << a->text();
    menu->close();
    return texts;
}

// The file holds exactly `expected`, once the writer has caught up.
bool fileHolds(const QString& name, const QByteArray& expected) {
    return waitUntil([&] { return contents(name) == expected; });
}

} // namespace

class LogToFileTest : public QObject {
    Q_OBJECT

    // The zone the times are written in, for the whole run.
    const Variable zone_{"TZ", "XST-9"};

private slots:
    void initTestCase() { tzset(); }

    // The name filled in is the export's stamp with ".log", in the working folder; Enter takes
    // it. From then on every line that joins the log goes into the file, received lines and
    // the window's own alike, every byte, CR LF after each; lines from before are not written,
    // Clear leaves the file as it is, and after Stop nothing more is written.
    void logsEveryLineFromThenOn() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        c.device.send("before\r\n");
        QVERIFY(c.logHas(1));
        QCOMPARE(loggingItems(log), (QStringList{kLogItem, kWithTimesItem}));
        const Asked asked = logToFile(log, kLogItem);
        QCOMPARE(asked.caption, QStringLiteral("Log to file"));
        QCOMPARE(QDir(asked.folder), QDir(QString::fromStdString(c.place.workFolder())));
        QVERIFY2(asked.name.contains(QRegularExpression(
                     QStringLiteral("^Kestrov_\\d{6}\\d\\d \\d\\d \\d\\d\\.log$"))),
                 qPrintable(asked.name));
        const QString name = asked.name;
        QCOMPARE(loggingItems(log), QStringList{QStringLiteral("Stop &logging (%1)").arg(name)});

        c.device.send("one\r\ntwo\n\xe9\t8-bit\x00nul\r\nREQUEST_V\npart"s);
        QVERIFY(c.logHas(6));
        QByteArray expected = QByteArray::fromStdString("one\r\ntwo\r\n\xe9\t8-bit\x00nul\r\n"s);
        expected += ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> CHECK COUNT::=1\r\n"
                    "REQUEST_V\r\n";
        QVERIFY(fileHolds(name, expected));
        QTest::mouseClick(c.w->form->Button3, Qt::LeftButton); // Clear
        QCOMPARE(contents(name), expected);
        c.device.send(" ends\n");
        QVERIFY(c.logHas(1));
        QTest::mouseClick(c.w->form->Button2, Qt::LeftButton); // the save's notice lines
        const QStringList saved = QDir().entryList({QStringLiteral("Kestrov_*.txt")});
        QCOMPARE(saved.size(), 1);
        expected += "part ends\r\n>> file saved to " + saved[0].toLatin1() + "\r\n\r\n";
        QVERIFY(fileHolds(name, expected));

        QVERIFY(choose(log, QStringLiteral("Stop &logging (%1)").arg(name)));
        QCOMPARE(loggingItems(log), (QStringList{kLogItem, kWithTimesItem}));
        c.device.send("after the stop\n");
        QVERIFY(c.logHas(4));
        QCOMPARE(contents(name), expected);
        QVERIFY(c.w->reporter.boxes.empty());
        QCOMPARE(c.device.received(1, 200), std::string());
    }

    // With times, each line is led by its time as Copy with times writes it; a file that
    // exists is appended to, never cut. A cancelled dialog starts nothing.
    void withTimesAppendsToAnExistingFile() {
        ConnectedWindow c;
        std::atomic<std::int64_t> now = 1772290799999; // 23:59:59.999 in the tests' zone
        c.setClock([&] { return now.load(); });
        LogView* log = c.w->form->Memo1;
        logToFile(log, kWithTimesItem, {}, true);
        QCOMPARE(loggingItems(log), (QStringList{kLogItem, kWithTimesItem}));
        QVERIFY(QDir().entryList({QStringLiteral("*.log")}).isEmpty());

        const QString name = QStringLiteral("kept.log");
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier run\r\n");
        }
        QCOMPARE(logToFile(log, kWithTimesItem, name).caption,
                 QStringLiteral("Log to file with times"));
        c.device.send("first\r\n");
        QVERIFY(c.logHas(1));
        now = now + 1;
        c.device.send("second\nthird\n");
        QVERIFY(c.logHas(3));
        QVERIFY(fileHolds(name, "earlier run\r\n23:59:59.999 first\r\n00:00:00.000 second\r\n"
                                "00:00:00.000 third\r\n"));
    }

    // A name that is no plain file is refused with a box that says what it is; nothing is
    // opened or written through it, and the items stay as they were. (A folder's name the
    // dialog itself takes as a place to go to.)
    void namesThatAreNoFileAreRefused() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        QVERIFY(::mkfifo("fifo", 0600) == 0);
        {
            QFile target(QStringLiteral("target.log"));
            QVERIFY(target.open(QIODevice::WriteOnly));
        }
        QVERIFY(::symlink("target.log", "link.log") == 0);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "socket");
        QVERIFY(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        const QString here = QDir::currentPath();
        struct Case {
            QString name, shown;
        };
        std::vector<Case> cases = {
            {QStringLiteral("link.log"), here + "/link.log\". It is a symbolic link"},
            {QStringLiteral("fifo"), here + "/fifo\". It is a FIFO"},
            {QStringLiteral("socket"), here + "/socket\". It is a socket"},
        };
        // A device of its own, the null device's twin, where the system lets the test make one.
        if (::mknod("device", S_IFCHR | 0600, makedev(1, 3)) == 0)
            cases.push_back({QStringLiteral("device"), here + "/device\". It is a device"});
        for (const Case& k : cases) {
            logToFile(log, kLogItem, k.name);
            QVERIFY(waitUntil([&] { return !c.w->reporter.boxes.empty(); }));
            const std::vector<Box> boxes = c.w->takeBoxes();
            QCOMPARE(boxes.size(), 1u);
            QCOMPARE(boxes[0].kind, Box::Error);
            QCOMPARE(QString::fromStdString(boxes[0].text),
                     "Cannot log to file \"" + k.shown + ".");
            QCOMPARE(loggingItems(log), (QStringList{kLogItem, kWithTimesItem}));
        }
        c.device.send("line\n");
        QVERIFY(c.logHas(1));
        QCOMPARE(contents(QStringLiteral("target.log")), QByteArray());
        ::close(sock);
    }

    // A write the system refuses (here past the largest file the process may write) ends the
    // logging with one box that names the file and the reason; the log keeps every line, and
    // logging may start again.
    void aFailedWriteStopsTheLoggingOnce() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        const QString name = QStringLiteral("full.log");
        const QByteArray before(4000, 'x');
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        rlimit old{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 4096;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        logToFile(log, kLogItem, name);
        std::string flood;
        for (int i = 0; i < 100; ++i)
            flood += "line " + std::to_string(i) + "\n";
        c.device.send(flood);
        QVERIFY(waitUntil([&] { return !c.w->reporter.boxes.empty(); }));
        QVERIFY(c.logHas(100));
        c.device.send("more\n");
        QVERIFY(c.logHas(101));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        const std::vector<Box> boxes = c.w->takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(QString::fromStdString(boxes[0].text),
                 "Cannot write to the log file \"" + QDir::currentPath() + "/" + name +
                     "\". File too large; logging has stopped.");
        QCOMPARE(loggingItems(log), (QStringList{kLogItem, kWithTimesItem}));
        QVERIFY(contents(name).startsWith(before));
        QVERIFY(contents(name).size() <= 4096);
        QCOMPARE(c.w->logLines().size(), 101u);
        logToFile(log, kLogItem, QStringLiteral("next.log"));
        c.device.send("again\n");
        QVERIFY(fileHolds(QStringLiteral("next.log"), "again\r\n"));
    }

    // Logging is remembered: the next start logs again, the same way, into a new time-stamped
    // file in the same folder, until the operator stops it. A folder gone meanwhile is told
    // at start-up, which goes on, and logging is off from there.
    void resumedAtTheNextStart() {
        ConnectedWindow c;
        QVERIFY(QDir().mkdir(QStringLiteral("logs")));
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("logs"));
        logToFile(c.w->form->Memo1, kWithTimesItem, folder + "/first.log");
        c.w->form->close();
        c.w.reset();
        const auto logsIn = [&] {
            return QDir(folder).entryList({QStringLiteral("Kestrov_*.log")}, QDir::Files);
        };
        {
            Window w;
            QCOMPARE(logsIn().size(), 1);
            QCOMPARE(loggingItems(w.form->Memo1),
                     QStringList{QStringLiteral("Stop &logging (%1)").arg(logsIn()[0])});
            c.device.send("resumed\n");
            QVERIFY(waitUntil([&] { return w.logLines().size() == 1; }));
            QVERIFY(waitUntil([&] {
                return contents(folder + "/" + logsIn()[0]).endsWith(" resumed\r\n");
            }));
            QVERIFY(w.reporter.boxes.empty());
            w.form->close();
        }
        QVERIFY(QDir(folder).removeRecursively());
        {
            Window w;
            const std::vector<Box> boxes = w.takeBoxes();
            QCOMPARE(boxes.size(), 1u);
            QVERIFY2(boxes[0].text.starts_with("Cannot log to file \"" + folder.toStdString() +
                                               "/Kestrov_"),
                     boxes[0].text.c_str());
            QCOMPARE(loggingItems(w.form->Memo1), (QStringList{kLogItem, kWithTimesItem}));
            w.form->close();
        }
        Window off;
        QVERIFY(off.reporter.boxes.empty());
        QCOMPARE(loggingItems(off.form->Memo1), (QStringList{kLogItem, kWithTimesItem}));
    }
};

QTEST_MAIN(LogToFileTest)
#include "test_log_to_file.moc"
