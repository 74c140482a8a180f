/*
 * Tests the log export: the file name built from a base and a time, saveLogToFile writing a
 * LogText, and removeAbandonedExportTemporaries cleaning up after saves that were killed. The
 * checks show how a save works: it writes into a hidden temporary beside the target, and only a
 * finished save puts a file at the target's name. Failures come out as EFCreateError or
 * EWriteError, and they leave the folder as it was. init gives every test a fresh temporary folder
 * as the current directory, and cleanup restores the modes so that the folder can be removed.
 * Saves that need a file size limit or another identity run in a forked child, so those settings
 * never reach the test process.
 */
#include "log_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The id that files planted as another user's are given, and that becomeUnprivileged takes. It is
// used only when the test runs as root.
constexpr uid_t kNobody = 65534;

// Only the calendar fields are set, with tm's offsets: 2003 and 6 become tm_year 103 and tm_mon 5.
// All other fields stay zero.
std::tm timeOf(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Each line is passed with its explicit size, so a NUL inside a line is kept rather than ending
// it.
LogText logOf(const QList<QByteArray>& lines) {
    LogText text;
    for (const QByteArray& line : lines)
        text.addLine(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    return text;
}

// Numbered lines of 80 bytes each; 40000 of them span several of the log's chunks, so that
// chunk order shows in the file.
LogText largeLog(int lines = 40000) {
    LogText text;
    for (int i = 0; i < lines; ++i)
        text.addLine(QByteArray::number(i).rightJustified(8, '0').toStdString() +
                     std::string(72, 'x'));
    return text;
}

// A saved file is expected to hold exactly LogText::text(), byte for byte.
QByteArray bytesOf(const LogText& text) {
    return QByteArray::fromStdString(text.text());
}

// A file that cannot be opened reads as "<unreadable>", so a missing file never compares equal to
// an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failing check here is recorded, but it returns only from this helper, not from the test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Hidden entries included: that is where a temporary file would stay behind.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The whole st_mode is returned, type bits included, so callers can demand S_IFREG and rule out a
// link, FIFO, socket or device. A missing path gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// "ok", or the failure's class and message.
std::string outcomeOf(const std::function<void()>& save) {
    // Any other exception passes through and fails the test.
    try {
        save();
        return "ok";
    } catch (const EFCreateError& e) {
        return std::string("EFCreateError: ") + e.what();
    } catch (const EWriteError& e) {
        return std::string("EWriteError: ") + e.what();
    }
}

// Runs the save in a child process, so that the limits and the identity that prepare sets
// stay there.
QString outcomeInChild(const std::function<void()>& prepare, const LogText& text,
                       const std::string& fileName) {
    // The child sends its outcome text through the pipe. The parent reads until end of file and
    // then checks the exit status. Exit code 2 from prepare, 1 from a short pipe write, or death
    // by a signal all come back as "child failed: ".
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // _exit, not exit, ends the child: no atexit handlers or stdio flushes from the copied
        // test process run a second time.
        prepare();
        const std::string outcome = outcomeOf([&] { saveLogToFile(text, fileName); });
        const bool sent =
            ::write(fds[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent closed its write end just above. Without that, the read loop would never see end
    // of file.
    QByteArray outcome;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        outcome.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + QString::fromUtf8(outcome);
    return QString::fromUtf8(outcome);
}

// A save killed part way, as by a full disk's signal, in a child process; the pid it had.
pid_t killedWhileSaving(const std::string& fileName) {
    // 40000 lines of 80 bytes is about 3.2 MB, far past the 64 KiB limit, so the child gets
    // SIGXFSZ part way through the save. Its default action kills the child. The umask of 022
    // would let a plain create give 0644, which makes the 0600 check on the temporary meaningful.
    // PR_SET_DUMPABLE 0 keeps any core dump from adding an entry to the folder.
    const LogText text = largeLog();
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(022);
        ::prctl(PR_SET_DUMPABLE, 0);
        const rlimit limit{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        saveLogToFile(text, fileName);
        ::_exit(0);
    }
    int status = 0;
    const bool killed = child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
                        WTERMSIG(status) == SIGXFSZ;
    // The pid is returned only when SIGXFSZ was the cause of death, otherwise 0. Callers use it as
    // a truth value.
    return killed ? child : 0;
}

// A process id that nobody has: a child's that has ended.
pid_t endedProcess() {
    // Reaping the child with waitpid frees its id right away.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void becomeUnprivileged() {
    // A process that is not root already lacks privileges, so there is nothing to drop. Groups and
    // gid are changed before uid, because after setuid the process could no longer change them.
    // Exit code 2 shows up as "child failed".
    if (::geteuid() != 0)
        return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
}

} // namespace

class TestLogExport : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileName_data();
    void fileName();

    void roundTrip_data();
    void roundTrip();
    void newFileModeFollowsUmask();
    void replacesExistingFile();
    void replacesWhatStandsAtTheName_data();
    void replacesWhatStandsAtTheName();
    void temporaryIsPrivateUntilRenamed_data();
    void temporaryIsPrivateUntilRenamed();
    void removesTemporariesOfKilledSaves();

    void createFailure_data();
    void createFailure();
    void createFailureWithoutPrivileges_data();
    void createFailureWithoutPrivileges();
    void writeFailure_data();
    void writeFailure();

private:
    // Made fresh by each init; cleanup resets it, which removes the folder.
    std::unique_ptr<QTemporaryDir> dir_;
    QString previousDir_;
    QString path(const QString& name) const { return dir_->filePath(name); }
};

// Every test works in a fresh current directory, where relative names resolve.
void TestLogExport::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
}

void TestLogExport::cleanup() {
    // The test first returns to the earlier directory. Setting 0700 on the folder and on each
    // top-level entry then lets removal into folders the tests made read-only, such as locked at
    // 0555.
    QDir::setCurrent(previousDir_);
    ::chmod(QFile::encodeName(dir_->path()).constData(), 0700);
    for (const QString& name : entries(dir_->path()))
        ::chmod(QFile::encodeName(path(name)).constData(), 0700);
    dir_.reset();
}

void TestLogExport::fileName_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");

    // The name is the base, an underscore, the two-digit year, month, day and hour, then a space,
    // the minutes, a space, the seconds and ".txt". For 15:05:10 the time part is "15 05 10".
    QTest::newRow("afternoon") << "Kestrov" << QDateTime(QDate(2003, 6, 1), QTime(15, 5, 10))
                               << "Kestrov_03060115 05 10.txt";
    QTest::newRow("morning, leading zero")
        << "Kestrov" << QDateTime(QDate(2003, 6, 1), QTime(9, 5, 10))
        << "Kestrov_03060109 05 10.txt";
    QTest::newRow("midnight of 2000") << "Kestrov" << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0))
                                      << "Kestrov_00010100 00 00.txt";
    QTest::newRow("last second of 2099")
        << "Kestrov" << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59))
        << "Kestrov_99123123 59 59.txt";
    QTest::newRow("other base") << "Log" << QDateTime(QDate(1999, 11, 30), QTime(12, 0, 1))
                                << "Log_99113012 00 01.txt";
}

void TestLogExport::fileName() {
    QFETCH(QString, base);
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    const std::tm t = timeOf(when.date().year(), when.date().month(), when.date().day(),
                             when.time().hour(), when.time().minute(), when.time().second());
    QCOMPARE(QString::fromStdString(exportFileName(base.toStdString(), t)), expected);
}

void TestLogExport::roundTrip_data() {
    QTest::addColumn<QList<QByteArray>>("lines");

    // The rows cover an empty log, empty lines including a last one, a NUL inside a line, and
    // BOM-like bytes. Each must come back byte for byte, with nothing stripped or converted.
    QTest::newRow("empty log") << QList<QByteArray>{};
    QTest::newRow("lines with an empty one")
        << QList<QByteArray>{"first line", "", "third: line", ">> file saved to x.txt", ""};
    QTest::newRow("line holding a NUL")
        << QList<QByteArray>{"before", QByteArray("with\0nul", 8), "", "after"};
    QTest::newRow("bytes that look like a byte-order mark")
        << QList<QByteArray>{"\xef\xbb\xbf", "\xff\xfe\x80 high bytes"};
}

void TestLogExport::roundTrip() {
    QFETCH(QList<QByteArray>, lines);
    const LogText text = logOf(lines);

    // A relative name resolves against the current directory that init set.
    saveLogToFile(text, "Kestrov_x.txt");

    QCOMPARE(readAll(path("Kestrov_x.txt")), bytesOf(text));
    // Only the target remains: no temporary is left beside it.
    QCOMPARE(entries(dir_->path()), QStringList{"Kestrov_x.txt"});
}

void TestLogExport::newFileModeFollowsUmask() {
    // The expected 0640 is 0666 with the umask's 027 bits cleared. The umask is restored before
    // the compare, since a failing QCOMPARE returns from the test.
    const mode_t previous = ::umask(027);
    saveLogToFile(logOf({"line"}), "new.txt");
    ::umask(previous);
    QCOMPARE(modeOf(path("new.txt")) & 07777, mode_t(0640));
}

void TestLogExport::replacesExistingFile() {
    const LogText text = largeLog();
    // The earlier file is 8 MiB, longer than the new log, so a save that wrote over it in place
    // without truncating would leave its tail behind. Its mode of 0604 must survive the save.
    writeFile(path("Kestrov_x.txt"), QByteArray(8 << 20, 'e'));
    QVERIFY(::chmod(QFile::encodeName(path("Kestrov_x.txt")).constData(), 0604) == 0);

    saveLogToFile(text, path("Kestrov_x.txt").toStdString());

    QCOMPARE(readAll(path("Kestrov_x.txt")), bytesOf(text));
    QCOMPARE(modeOf(path("Kestrov_x.txt")) & 07777, mode_t(0604));
    QCOMPARE(entries(dir_->path()), QStringList{"Kestrov_x.txt"});
}

void TestLogExport::replacesWhatStandsAtTheName_data() {
    QTest::addColumn<QString>("planted");
    for (const char* planted :
         {"link to a file", "link to a read-only file", "dangling link", "link to a folder",
          "link to a FIFO", "link to a device", "FIFO", "socket", "device"})
        QTest::newRow(planted) << planted;
}

// In a folder that others can write, as /tmp, another user plants something under the name
// the next export will have. Nothing goes through it nor into it: the new file takes its
// place, and what it led to stays as it was.
void TestLogExport::replacesWhatStandsAtTheName() {
    QFETCH(QString, planted);
    QDir here(dir_->path());
    // shared is 01777, sticky and writable by all, like /tmp.
    QVERIFY(here.mkdir("shared") && here.mkdir("victim-folder"));
    QVERIFY(::chmod(QFile::encodeName(path("shared")).constData(), 01777) == 0);
    writeFile(path("victim.txt"), "victim");
    writeFile(path("victim-read-only.txt"), "victim");
    QVERIFY(::chmod(QFile::encodeName(path("victim-read-only.txt")).constData(), 0444) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(path("victim.fifo")).constData(), 0666) == 0);

    const QByteArray name = QFile::encodeName(path("shared/Kestrov_x.txt"));
    const std::map<QString, QString> linkTargets = {
        {"link to a file", path("victim.txt")},
        {"link to a read-only file", path("victim-read-only.txt")},
        {"dangling link", path("victim-missing.txt")},
        {"link to a folder", path("victim-folder")},
        {"link to a FIFO", path("victim.fifo")},
        {"link to a device", "/dev/null"}};
    int socket = -1;
    if (linkTargets.count(planted)) {
        QVERIFY(QFile::link(linkTargets.at(planted), path("shared/Kestrov_x.txt")));
    } else if (planted == "FIFO") {
        QVERIFY(::mkfifo(name.constData(), 0666) == 0);
    } else if (planted == "socket") {
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zero-initialised, so copying at most one byte less than sun_path leaves
        // it terminated.
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        QVERIFY(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    } else if (::mknod(name.constData(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        QSKIP("cannot make a device node here");
    }
    // The scope guard closes the socket on every return, including one from a failing check below.
    const auto closeSocket = qScopeGuard([socket] {
        if (socket >= 0)
            ::close(socket);
    });
    // Planted by another user where the test may be one; the save runs as the test's user.
    if (::geteuid() == 0)
        QVERIFY(::lchown(name.constData(), kNobody, kNobody) == 0);
    // Readers on both FIFOs, so that a save that opened one would not wait.
    const int fifoReaders[] = {
        ::open(QFile::encodeName(path("victim.fifo")).constData(), O_RDONLY | O_NONBLOCK),
        planted == "FIFO" ? ::open(name.constData(), O_RDONLY | O_NONBLOCK) : -1};
    const LogText text = logOf({"the log", ""});

    // With umask 027 the new file must be 0640. That differs from the planted modes and from the
    // temporary's 0600.
    const mode_t previous = ::umask(027);
    const std::string outcome = outcomeOf([&] { saveLogToFile(text, "shared/Kestrov_x.txt"); });
    ::umask(previous);

    QCOMPARE(outcome, std::string("ok"));
    // S_IFREG in the full mode rules out a link, FIFO, socket or device still standing at the
    // name.
    QCOMPARE(modeOf(path("shared/Kestrov_x.txt")), mode_t(S_IFREG | 0640));
    QCOMPARE(readAll(path("shared/Kestrov_x.txt")), bytesOf(text));
    QCOMPARE(entries(path("shared")), QStringList{"Kestrov_x.txt"});
    QCOMPARE(readAll(path("victim.txt")), QByteArray("victim"));
    QCOMPARE(readAll(path("victim-read-only.txt")), QByteArray("victim"));
    // Nothing may have been created at a dangling link's target through the link.
    QVERIFY(!QFile::exists(path("victim-missing.txt")));
    QCOMPARE(entries(path("victim-folder")), QStringList{});
    for (const int reader : fifoReaders) {
        if (reader < 0)
            continue;
        char buffer[64];
        // A nonblocking read returns 0 or -1 when nothing was written. A positive count means the
        // log was written into the FIFO.
        const ssize_t fed = ::read(reader, buffer, sizeof buffer);
        ::close(reader);
        QVERIFY2(fed <= 0, "the log went into a FIFO");
    }
}

// Until the rename, nobody but the owner may open the temporary file: one who opened it
// then could read the log later, whatever mode the file gets in the end. A run killed part
// way leaves the temporary as it was at that moment.
void TestLogExport::temporaryIsPrivateUntilRenamed_data() {
    QTest::addColumn<bool>("earlierFile");
    QTest::newRow("new file") << false;
    QTest::newRow("replacing a file") << true;
}

void TestLogExport::temporaryIsPrivateUntilRenamed() {
    QFETCH(bool, earlierFile);
    if (earlierFile) {
        writeFile(path("Kestrov_x.txt"), "earlier");
        QVERIFY(::chmod(QFile::encodeName(path("Kestrov_x.txt")).constData(), 0644) == 0);
    }
    // The child is killed at the file size limit, so the save never reaches its rename.
    QVERIFY(killedWhileSaving("Kestrov_x.txt"));

    QStringList left = entries(dir_->path());
    left.removeAll("Kestrov_x.txt");
    // Exactly one entry is left besides the target: the temporary, named with a leading dot and
    // the target's name followed by a dot. It must be 0600 even though the child's umask was 022.
    // In the replacing row it also does not take the earlier file's 0644.
    QCOMPARE(left.size(), 1);
    QVERIFY(left[0].startsWith(".Kestrov_x.txt."));
    QCOMPARE(modeOf(path(left[0])), mode_t(S_IFREG | 0600));
}

// What saves killed part way left is removed: the export's own hidden names alone. Whatever
// a live save writes, whatever is not a file of this user, and every name that only looks
// like one stays: the working folder may be the home folder, where editors and shells keep
// temporaries of the same shape.
void TestLogExport::removesTemporariesOfKilledSaves() {
    // The export name has the exact shape that exportFileName gives the base "Kestrov". The
    // temporary left by the killed save is not among the expected entries, so it must be removed.
    const QString exportName = "Kestrov_03060115 05 10.txt";
    QVERIFY(killedWhileSaving(exportName.toStdString()) > 0);
    const QString ended = QString::number(endedProcess());
    const QString own = QString::number(::getpid());
    const QString tag = ".tmp-" + ended + "-";
    // Both of these are removed: one tagged with the ended process's id and one tagged with this
    // test process's own id.
    const QStringList leftovers = {".Kestrov_99123123 59 59.txt" + tag + "abc123",
                                   ".Kestrov_00010100 00 00.txt.tmp-" + own + "-ABCdef"};
    // Each kept name breaks one part of the shape: another base, another case, a malformed time,
    // an extra or missing suffix, a missing or doubled dot, pid 0, or a tail that is not six
    // letters and digits.
    QStringList kept = {".Kestrov_03060115 05 10.txt.tmp-1-abcdef", // pid 1 is always alive
                        ".thesis.tex" + tag + "Ab12Cd",
                        ".bash_history" + tag + "x1y2z3",
                        ".viminfo" + tag + "abcdef",
                        ".Kestrov_x.txt" + tag + "abcdef",
                        ".Kestrov_0306011505 10.txt" + tag + "abcdef",
                        ".Kestrov_03060115 05 1x.txt" + tag + "abcdef",
                        ".Kestrov_03060115 05 10.txt.bak" + tag + "abcdef",
                        ".Kestrov_03060115 05 10.log" + tag + "abcdef",
                        ".kestrov_03060115 05 10.txt" + tag + "abcdef",
                        ".Log_03060115 05 10.txt" + tag + "abcdef",
                        "..Kestrov_03060115 05 10.txt" + tag + "abcdef",
                        "Kestrov_03060115 05 10.txt" + tag + "abcdef",
                        ".Kestrov_03060115 05 10.txt.abcdef",
                        ".Kestrov_03060115 05 10.txt" + tag + "abcde",
                        ".Kestrov_03060115 05 10.txt" + tag + "abc-ef",
                        ".Kestrov_03060115 05 10.txt.tmp-0-abcdef",
                        ".tmp-" + ended + "-abcdef",
                        "HKEY_LOCAL_MACHINE.reg" + tag + "1",
                        "victim.txt"};
    // Each of these is a regular file of the test's user, so only the name decides whether it
    // goes.
    for (const QString& name : leftovers + kept)
        writeFile(path(name), "x");
    const QString link = ".Kestrov_03060115 05 11.txt" + tag + "abcdef";
    const QString folder = ".Kestrov_03060115 05 12.txt" + tag + "abcdef";
    // The relative target resolves inside the folder. victim.txt still reading "x" at the end
    // shows the link was not followed.
    QVERIFY(QFile::link("victim.txt", path(link)));
    QVERIFY(QDir(dir_->path()).mkdir(folder));
    kept << link << folder;
    // Only root can plant a file owned by someone else; it must stay although its name matches.
    if (::geteuid() == 0) {
        const QString others = ".Kestrov_03060115 05 13.txt" + tag + "abcdef";
        writeFile(path(others), "x");
        QVERIFY(::chown(QFile::encodeName(path(others)).constData(), kNobody, kNobody) == 0);
        kept << others;
    }

    removeAbandonedExportTemporaries(dir_->path().toStdString(), "Kestrov");

    // entries lists by name, so kept is sorted before the compare.
    kept.sort();
    QCOMPARE(entries(dir_->path()), kept);
    QCOMPARE(readAll(path("victim.txt")), QByteArray("x"));
}

void TestLogExport::createFailure_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fullPath"); // relative to the current directory
    QTest::addColumn<QString>("reason");

    QTest::newRow("read-only file") << "ro.txt"
                                    << "ro.txt"
                                    << "Permission denied";
    // "missing" does not exist, yet the error is about ro.txt. The name is normalised to ro.txt
    // before anything is opened, and the message reports it that way.
    QTest::newRow("read-only file, name not normalised") << "missing/../ro.txt"
                                                         << "ro.txt"
                                                         << "Permission denied";
    QTest::newRow("folder of that name") << "folder.txt"
                                         << "folder.txt"
                                         << "Is a directory";
    QTest::newRow("missing folder") << "missing/x.txt"
                                    << "missing/x.txt"
                                    << "No such file or directory";
    QTest::newRow("folder is a file") << "plain/x.txt"
                                      << "plain/x.txt"
                                      << "Not a directory";
    // 300 bytes exceeds the 255-byte name limit of common Linux file systems.
    QTest::newRow("name too long")
        << QString(300, 'n') << QString(300, 'n') << "File name too long";
}

void TestLogExport::createFailure() {
    QFETCH(QString, name);
    QFETCH(QString, fullPath);
    QFETCH(QString, reason);
    writeFile(path("ro.txt"), "earlier");
    QVERIFY(::chmod(QFile::encodeName(path("ro.txt")).constData(), 0444) == 0);
    QVERIFY(QDir(dir_->path()).mkdir("folder.txt"));
    writeFile(path("plain"), "");
    // A failed create must change nothing: the same entries, ro.txt's content, and an empty
    // folder.txt.
    const QStringList before = entries(dir_->path());

    const std::string outcome =
        outcomeOf([&] { saveLogToFile(logOf({"line"}), name.toStdString()); });

    const QString expected =
        "EFCreateError: Cannot create file \"" + path(fullPath) + "\". " + reason;
    QCOMPARE(QString::fromStdString(outcome), expected);
    QCOMPARE(readAll(path("ro.txt")), QByteArray("earlier"));
    QCOMPARE(entries(dir_->path()), before);
    QCOMPARE(entries(path("folder.txt")), QStringList{});
}

void TestLogExport::createFailureWithoutPrivileges_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unwritable folder") << "locked/x.txt"
                                       << "Permission denied";
    // The file itself is writable, but a sticky folder refuses to let it be replaced.
    QTest::newRow("another's file in a sticky folder") << "shared/x.txt"
                                                       << "Operation not permitted";
    QTest::newRow("another's link in a sticky folder") << "shared/link.txt"
                                                       << "Operation not permitted";
}

void TestLogExport::createFailureWithoutPrivileges() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const bool root = ::geteuid() == 0;
    // The shared rows need files that belong to a user other than the child, which only root can
    // set up.
    if (name.startsWith("shared") && !root)
        QSKIP("needs a file owned by another user");

    // The unprivileged child has to reach the folders.
    QVERIFY(::chmod(QFile::encodeName(dir_->path()).constData(), 0755) == 0);
    QDir here(dir_->path());
    QVERIFY(here.mkdir("locked") && here.mkdir("shared"));
    // At 0555 the unprivileged child can enter locked but cannot create anything in it.
    QVERIFY(::chmod(QFile::encodeName(path("locked")).constData(), 0555) == 0);
    QVERIFY(::chmod(QFile::encodeName(path("shared")).constData(), 01777) == 0);
    writeFile(path("shared/x.txt"), "earlier");
    QVERIFY(::chmod(QFile::encodeName(path("shared/x.txt")).constData(), 0666) == 0);
    writeFile(path("secret.txt"), "secret");
    QVERIFY(::chmod(QFile::encodeName(path("secret.txt")).constData(), 0600) == 0);
    // The link in the shared folder leads to a file private to its owner; the save must neither
    // write through the link nor replace it.
    QVERIFY(QFile::link(path("secret.txt"), path("shared/link.txt")));

    // When the test is not root, the child keeps the test's user and only the locked row runs.
    const QString outcome = outcomeInChild(becomeUnprivileged, logOf({"line"}), name.toStdString());

    // The name is reported as the child got it, since these names need no normalising.
    QCOMPARE(outcome, "EFCreateError: Cannot create file \"" + path(name) + "\". " + reason);
    QCOMPARE(entries(path("locked")), QStringList{});
    QCOMPARE(entries(path("shared")), (QStringList{"link.txt", "x.txt"}));
    QCOMPARE(readAll(path("shared/x.txt")), QByteArray("earlier"));
    QCOMPARE(readAll(path("secret.txt")), QByteArray("secret"));
}

void TestLogExport::writeFailure_data() {
    QTest::addColumn<bool>("earlierFile");
    QTest::addColumn<int>("lines");
    // In one piece, the only sign of the limit is a short write.
    QTest::newRow("new file, one piece") << false << 1000;
    // With 40000 lines the limit is reached part way, after earlier pieces were already written.
    QTest::newRow("new file, many pieces") << false << 40000;
    QTest::newRow("replacing an earlier file") << true << 40000;
}

// A file size limit stands in for a full disk: past it, write fails with EFBIG.
void TestLogExport::writeFailure() {
    QFETCH(bool, earlierFile);
    QFETCH(int, lines);
    if (earlierFile)
        writeFile(path("Kestrov_x.txt"), "earlier");
    const QStringList before = entries(dir_->path());
    const auto limitFileSize = [] {
        // With SIGXFSZ ignored, going past the limit makes write fail with EFBIG instead of
        // killing the child as in killedWhileSaving. If the limit cannot be set, exit code 2
        // reports the child as failed.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
    };

    const QString outcome = outcomeInChild(limitFileSize, largeLog(lines), "Kestrov_x.txt");

    // One piece or many, the failure reads the same.
    QCOMPARE(outcome, QString("EWriteError: Stream write error"));
    // A failed write leaves no temporary behind, and any earlier file stays as it was.
    QCOMPARE(entries(dir_->path()), before);
    if (earlierFile)
        QCOMPARE(readAll(path("Kestrov_x.txt")), QByteArray("earlier"));
}

QTEST_GUILESS_MAIN(TestLogExport)
#include "test_log_export.moc"
