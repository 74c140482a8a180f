// The file helpers by themselves: who closes a descriptor, how much a write gets through and
// why it stops, and what a temporary leaves behind in its folder.

#include "fd.h"
#include "temporary_file.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// fcntl with F_GETFD fails on a number that no open descriptor holds, so this asks the kernel
// rather than any Fd object and sees a close done by whoever did it.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Reads in binary mode so the bytes compared are exactly those written, with no newline
// translation.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The entries of a folder, by name, sorted.
QStringList entries(const fs::path& folder) {
    // directory_iterator skips "." and "..", and the sort makes comparisons independent of the
    // order the folder lists its entries.
    QStringList names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
}

// Atomic because the SIGUSR1 handler increments it on the writer thread while the reader thread
// polls it.
std::atomic<int> interruptions{0};

// The umask for the life of the object.
class Umask {
public:
    // umask returns the mask it replaces, so saved_ holds the one to put back in the destructor;
    // copying is deleted so that restore happens exactly once.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

// Each Step names what is done to an Fd owner before its scope ends in fdOwnership.
enum class Step { Goes, Released, MovedOn, AssignedOver, AssignedToItself, Closed };
enum class Occupant { File, DanglingLink, Folder };
enum class Fate { Abandoned, FinishedOnly, Renamed, RenameRefused };

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Occupant)
Q_DECLARE_METATYPE(Fate)

class FilesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row; emplacing destroys the previous
    // QTemporaryDir, which removes its folder, so every row starts in a new empty folder.
    void init() {
        dir_.emplace();
        QVERIFY(dir_->isValid());
    }

    // A descriptor is closed by its last owner, once, and by nobody once handed on.
    void fdOwnership_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("openAfterStep");
        QTest::addColumn<bool>("openAfterOwnerWent");
        // openAfterStep is checked inside the owner's scope and openAfterOwnerWent after it; for
        // example, Released stays open both times because the test then owns the number and closes
        // it itself.
        QTest::newRow("owner goes") << Step::Goes << true << false;
        QTest::newRow("released") << Step::Released << true << true;
        QTest::newRow("moved to another owner") << Step::MovedOn << true << true;
        QTest::newRow("another assigned over it") << Step::AssignedOver << false << false;
        QTest::newRow("assigned to itself") << Step::AssignedToItself << true << false;
        QTest::newRow("closed") << Step::Closed << false << false;
    }
    void fdOwnership() {
        QFETCH(Step, step);
        QFETCH(bool, openAfterStep);
        QFETCH(bool, openAfterOwnerWent);
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Declared outside the block so that in MovedOn the descriptor survives the destruction of
        // owner and is closed only when next goes at the end of the function.
        files::Fd next;
        {
            files::Fd owner(fd);
            switch (step) {
            case Step::Goes:
                break;
            case Step::Released:
                QCOMPARE(owner.release(), fd);
                QCOMPARE(owner.get(), -1);
                break;
            case Step::MovedOn:
                next = std::move(owner);
                QCOMPARE(next.get(), fd);
                QCOMPARE(owner.get(), -1);
                break;
            case Step::AssignedOver:
                // The row expects the original descriptor closed at once, by the assignment rather
                // than by the end of the scope.
                owner = files::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                QVERIFY(owner.get() >= 0 && owner.get() != fd);
                break;
            case Step::AssignedToItself: {
                // Binding a reference to owner makes the move assignment a self-assignment; the
                // row expects the descriptor kept and still closed once, when owner goes.
                files::Fd& same = owner;
                owner = std::move(same);
                QCOMPARE(owner.get(), fd);
                break;
            }
            case Step::Closed:
                QCOMPARE(owner.close(), 0);
                QCOMPARE(owner.get(), -1);
                break;
            }
            QCOMPARE(isOpen(fd), openAfterStep);
        }
        QCOMPARE(isOpen(fd), openAfterOwnerWent);
        if (step == Step::Released)
            ::close(fd);
    }

    void writeAllStops_data() {
        QTest::addColumn<QString>("device"); // empty: no descriptor at all
        QTest::addColumn<int>("flags");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("written");
        QTest::addColumn<int>("error");
        // With nothing to write, writeAll succeeds even on -1; one byte on -1 gives EBADF,
        // /dev/full refuses each write with ENOSPC, and /dev/null takes a whole MiB.
        QTest::newRow("nothing to write, nowhere") << "" << 0 << QByteArray() << true << 0;
        QTest::newRow("no descriptor") << "" << 0 << QByteArray("x") << false << EBADF;
        QTest::newRow("open for reading only")
            << "/dev/null" << O_RDONLY << QByteArray("x") << false << EBADF;
        QTest::newRow("a full device") << "/dev/full" << O_WRONLY << QByteArray(8192, 'x') << false
                                       << ENOSPC;
        QTest::newRow("a device that takes everything")
            << "/dev/null" << O_WRONLY << QByteArray(1 << 20, 'x') << true << 0;
    }
    void writeAllStops() {
        QFETCH(QString, device);
        QFETCH(int, flags);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, written);
        QFETCH(int, error);
        // An Fd built from -1 owns nothing, which is how the rows with an empty device reach
        // writeAll without a descriptor.
        const files::Fd fd(device.isEmpty() ? -1
                                            : ::open(qPrintable(device), flags | O_CLOEXEC));
        QVERIFY(device.isEmpty() || fd.get() >= 0);
        // Cleared so that a value left over from earlier calls cannot pass for the expected error.
        errno = 0;
        QCOMPARE(files::writeAll(fd.get(), std::string_view(bytes.constData(), bytes.size())),
                 written);
        if (!written)
            QCOMPARE(errno, error);
    }

    // A write into a full pipe is cut short by a signal, and the next one is interrupted before
    // it moves a byte: every byte still arrives, once and in order.
    void writeAllGoesOnThroughSignals() {
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        const files::Fd readEnd(ends[0]);
        files::Fd writeEnd(ends[1]);
        const int capacity = ::fcntl(writeEnd.get(), F_GETPIPE_SZ);
        QVERIFY(capacity > 0);
        std::string bytes;
        // Numbered words make any lost, repeated or reordered byte change the string; the loop
        // stops at the first length of at least four pipe capacities, e.g. 262144 bytes for a
        // 65536-byte pipe, so the writer blocks several times.
        for (int i = 0; bytes.size() < std::size_t(capacity) * 4; ++i)
            bytes += std::to_string(i) + ' ';

        // Without SA_RESTART, so that the signal ends the write it lands in.
        struct sigaction counting {}, saved{};
        // A capture-free lambda converts to the plain function pointer sa_handler needs; the
        // zeroed sa_flags leave SA_RESTART out.
        counting.sa_handler = [](int) { ++interruptions; };
        sigemptyset(&counting.sa_mask);
        QCOMPARE(::sigaction(SIGUSR1, &counting, &saved), 0);
        interruptions = 0;
        // The writer is this thread, and pthread_kill aims the signal at it, so the signal lands
        // in the blocked write rather than in whichever thread the process would pick.
        const pthread_t writer = ::pthread_self();
        // Lets the reader stop waiting for a full pipe or a count of interruptions if writeAll
        // returns before they come, instead of looping forever.
        std::atomic<bool> stopped{false}; // the writer gave up
        std::string received;
        std::thread reader([&] {
            using namespace std::chrono_literals;
            // FIONREAD gives the bytes waiting in the pipe; once that reaches capacity the pipe is
            // full and the writer must block.
            const auto queued = [&] {
                int n = 0;
                ::ioctl(readEnd.get(), FIONREAD, &n);
                return n;
            };
            // Nothing is read during the two rounds, so after the first signal the pipe stays full
            // and the retried write blocks again, which the k-th round waits on before signalling.
            for (int k = 1; k <= 2 && !stopped; ++k) {
                while (queued() < capacity && !stopped)
                    std::this_thread::sleep_for(1ms);
                // The writer is then blocked in its write, or about to be.
                std::this_thread::sleep_for(10ms);
                ::pthread_kill(writer, SIGUSR1);
                while (interruptions < k && !stopped)
                    std::this_thread::sleep_for(1ms);
            }
            // Drains until every byte arrived; read returns 0 once the write end is closed and the
            // pipe is empty, which ends the loop if the writer stopped short.
            char chunk[4096];
            while (received.size() < bytes.size()) {
                const ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
                if (n <= 0)
                    break;
                received.append(chunk, std::size_t(n));
            }
        });
        const bool written = files::writeAll(writeEnd.get(), bytes);
        stopped = true;
        // Closing the write end lets the reader see end of file, and the join comes before the
        // handler is restored so no SIGUSR1 can arrive under the old disposition.
        writeEnd.close();
        reader.join();
        ::sigaction(SIGUSR1, &saved, nullptr);
        QVERIFY(written);
        QCOMPARE(interruptions.load(), 2);
        QVERIFY(received == bytes);
    }

    void writerTagIn_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("writer");
        QTest::addColumn<QString>("after");
        // The last ".tmp-" followed by one to nine digits, not zero, and a dash is the tag;
        // "a.tmp-1-b.tmp-22-c" thus splits into "a.tmp-1-b", 22 and "c", while ten digits are
        // refused.
        QTest::newRow("plain") << "hive.reg.tmp-4711-a1" << true << "hive.reg" << 4711 << "a1";
        QTest::newRow("the last tag counts")
            << "a.tmp-1-b.tmp-22-c" << true << "a.tmp-1-b" << 22 << "c";
        QTest::newRow("nothing after it") << "x.tmp-5-" << true << "x" << 5 << "";
        QTest::newRow("nothing before it") << ".tmp-5-y" << true << "" << 5 << "y";
        QTest::newRow("nine digits") << "x.tmp-999999999-y" << true << "x" << 999999999 << "y";
        QTest::newRow("ten digits") << "x.tmp-1000000000-y" << false << "" << 0 << "";
        QTest::newRow("no writer") << "x.tmp--y" << false << "" << 0 << "";
        QTest::newRow("writer 0") << "x.tmp-0-y" << false << "" << 0 << "";
        QTest::newRow("not a number") << "x.tmp-12a-y" << false << "" << 0 << "";
        QTest::newRow("no dash after the writer") << "x.tmp-12" << false << "" << 0 << "";
        QTest::newRow("no tag") << "x.tmp4711-y" << false << "" << 0 << "";
    }
    void writerTagIn() {
        QFETCH(QString, name);
        QFETCH(bool, tagged);
        const std::string text = name.toStdString();
        const auto tag = files::writerTagIn(text);
        QCOMPARE(tag.has_value(), tagged);
        if (!tagged)
            return;
        QTEST(QString::fromStdString(std::string(tag->before)), "before");
        QTEST(int(tag->writer), "writer");
        QTEST(QString::fromStdString(std::string(tag->after)), "after");
    }
    void writerTagNamesThisProcess() {
        // Wrapping writerTag in other characters checks that it parses as a tag wherever it sits
        // in a name and that its writer is this process.
        QCOMPARE(files::writerTagIn("x" + files::writerTag() + "y")->writer, ::getpid());
    }

    // A name that any entry holds is passed over, a link leading nowhere too: nothing is ever
    // created through it.
    void createTakesTheFirstFreeName_data() {
        QTest::addColumn<Occupant>("occupant");
        QTest::newRow("a file") << Occupant::File;
        QTest::newRow("a link that leads nowhere") << Occupant::DanglingLink;
        QTest::newRow("a folder") << Occupant::Folder;
    }
    void createTakesTheFirstFreeName() {
        QFETCH(Occupant, occupant);
        const fs::path folder = dir_->path().toStdString();
        switch (occupant) {
        case Occupant::File:
            // Each occupant takes "t0", the name of attempt 0, so create has to fall through to
            // attempt 1 and "t1".
            std::ofstream(folder / "t0") << "theirs";
            break;
        case Occupant::DanglingLink:
            fs::create_symlink(folder / "elsewhere", folder / "t0");
            break;
        case Occupant::Folder:
            fs::create_directory(folder / "t0");
            break;
        }
        {
            files::TemporaryFile temporary;
            QCOMPARE(temporary.create(folder, nameFor, 0600), 0);
            QVERIFY(files::writeAll(temporary.fd(), "ours"));
            QCOMPARE(contents(folder / "t1"), std::string("ours"));
            // Only "t0" and "t1" are listed, so nothing named "elsewhere" was made through the
            // dangling link.
            QCOMPARE(entries(folder), (QStringList{"t0", "t1"}));
        }
        // The unfinished temporary goes with its object and the occupant is left as it was.
        QCOMPARE(entries(folder), QStringList{"t0"});
        if (occupant == Occupant::File)
            QCOMPARE(contents(folder / "t0"), std::string("theirs"));
    }

    void createGivesUp() {
        const fs::path folder = dir_->path().toStdString();
        std::ofstream(folder / "taken");
        unsigned attempts = 0;
        files::TemporaryFile everyNameTaken;
        // Every attempt names the same taken file, so create stops after 100 attempts and reports
        // EEXIST.
        QCOMPARE(everyNameTaken.create(
                     folder,
                     [&](unsigned) {
                         ++attempts;
                         return std::string("taken");
                     },
                     0600),
                 EEXIST);
        QCOMPARE(attempts, 100u);

        attempts = 0;
        files::TemporaryFile noFolder;
        // The missing folder fails the first attempt with ENOENT, and the single attempt counted
        // shows that this error ends the search at once instead of trying another name.
        QCOMPARE(noFolder.create(
                     folder / "missing",
                     [&](unsigned attempt) {
                         ++attempts;
                         return nameFor(attempt);
                     },
                     0600),
                 ENOENT);
        QCOMPARE(attempts, 1u);
        // Neither failed create left an entry behind.
        QCOMPARE(entries(folder), QStringList{"taken"});
    }

    // Only a temporary that replaced its target stays; the others go with their object.
    void temporaryGoesUnlessItReplaced_data() {
        QTest::addColumn<Fate>("fate");
        QTest::addColumn<int>("renameError");
        QTest::addColumn<QString>("target"); // what the target holds at the end
        QTest::newRow("abandoned while written") << Fate::Abandoned << 0 << "old";
        QTest::newRow("finished, not renamed") << Fate::FinishedOnly << 0 << "old";
        QTest::newRow("renamed over the target") << Fate::Renamed << 0 << "new";
        QTest::newRow("the target is a folder") << Fate::RenameRefused << EISDIR << "";
    }
    void temporaryGoesUnlessItReplaced() {
        QFETCH(Fate, fate);
        QFETCH(int, renameError);
        QFETCH(QString, target);
        const fs::path folder = dir_->path().toStdString();
        const fs::path file = folder / "target";
        if (fate == Fate::RenameRefused) {
            // A folder that holds a file cannot be replaced by renaming a file over it, which the
            // row expects as EISDIR.
            fs::create_directory(file);
            std::ofstream(file / "inside");
        } else {
            std::ofstream(file) << "old";
        }
        {
            files::TemporaryFile temporary;
            QCOMPARE(temporary.create(folder, nameFor, 0600), 0);
            QVERIFY(files::writeAll(temporary.fd(), "new"));
            if (fate != Fate::Abandoned) {
                // finish returns 0 and gives up the descriptor, leaving fd at -1.
                QCOMPARE(temporary.finish(), 0);
                QCOMPARE(temporary.fd(), -1);
            }
            if (fate == Fate::Renamed || fate == Fate::RenameRefused)
                QCOMPARE(temporary.renameOver(file), renameError);
        }
        // Every row ends with the single entry "target": a renamed temporary has become it, and
        // every other one has been removed.
        QCOMPARE(entries(folder), QStringList{"target"});
        if (fate == Fate::RenameRefused)
            QCOMPARE(entries(file), QStringList{"inside"});
        else
            QCOMPARE(QString::fromStdString(contents(file)), target);
    }

    // A file created for 0666 gets what the umask leaves of it, and modeOfNewFile tells that
    // without changing the umask.
    void modeOfNewFile_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        // The mode is 0666 with the mask's bits cleared, e.g. 0666 & ~027 = 0640.
        QTest::newRow("022") << 022 << 0644;
        QTest::newRow("077") << 077 << 0600;
        QTest::newRow("027") << 027 << 0640;
        QTest::newRow("none") << 0 << 0666;
    }
    void modeOfNewFile() {
        QFETCH(int, mask);
        QFETCH(int, mode);
        // Restores the process's previous mask on leaving, so later tests create files as before.
        const Umask umask(static_cast<mode_t>(mask));
        QCOMPARE(int(files::modeOfNewFile()), mode);
        // Setting the mask again returns the current one; getting mask back shows modeOfNewFile
        // left it unchanged.
        QCOMPARE(int(::umask(static_cast<mode_t>(mask))), mask);
        files::TemporaryFile temporary;
        QCOMPARE(temporary.create(dir_->path().toStdString(), nameFor, 0666), 0);
        struct stat st {};
        QCOMPARE(::fstat(temporary.fd(), &st), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
        // of st_mode.
        QCOMPARE(int(st.st_mode & 07777), mode);
    }

private:
    // Attempt n gets the name "t<n>", so attempt 0 tries "t0".
    static std::string nameFor(unsigned attempt) { return "t" + std::to_string(attempt); }

    // Optional so init can replace it before each row.
    std::optional<QTemporaryDir> dir_;
};

// Runs the tests without a QApplication, since nothing here needs an event loop or widgets.
QTEST_APPLESS_MAIN(FilesTest)
#include "test_files.moc"
