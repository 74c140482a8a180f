// One copy per user, whatever another user has made of the folder the lock would lie in: a
// first copy runs as its own process, the second is the window started here.

#include "fixture.h"
#include "variable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The lock file's name, the same in every folder the guard may try; the test plants a copy under
// it in the folder the other user is taken to have.
constexpr const char* kLockName = "Kestrov-sharedexists.lock";
// No account of this machine; the folder's owner stands for another user.
constexpr uid_t kOtherUser = 54321;

// Whether some process holds a whole-file lock on the file, as the kernel lists them.
bool lockHeld(const fs::path& file) {
    // A failed stat means the lock file does not exist yet, which is false for now; waitUntil then
    // keeps polling.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return false;
    // This is how /proc/locks writes the file's id: major and minor device numbers in two-digit
    // hex, then the inode in decimal. Device 8:1 with inode 4711 gives "08:01:4711 ". The trailing
    // space stops inode 47 from matching inode 4711.
    std::ostringstream id;
    id << std::hex << std::setfill('0') << std::setw(2) << major(st.st_dev) << ':' << std::setw(2)
       << minor(st.st_dev) << ':' << std::dec << st.st_ino << ' ';
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(id.str()) != std::string::npos)
            return true;
    return false;
}

// lstat, not stat: a symlink at the path reports its own mode, so a link never passes for the
// private folder or file it points to.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// Each row makes the first folder the guard would try unusable and plants a lock there, held as if
// by another user. It then checks that a running copy still stops a second copy, and that the lock
// ends up where lockIn expects it.
class InstanceGuardTest : public QObject {
    Q_OBJECT

    enum Setup {
        // XDG_RUNTIME_DIR is not set at all.
        Unset,
        // The variable holds a bare relative name.
        Relative,
        // The variable names a symlink, and the lock is held in the private folder the symlink
        // points to.
        Link,
        GroupWritable,
        OpenToAll,
        // The folder is chowned to kOtherUser, which only root can do.
        OtherOwner,
        File,
        // Both XDG variables are unset, so the cache folder is the home's .cache.
        NoCacheHome,
        // A sticky, shared cache folder in which the Kestrov subfolder belongs to the other user.
        SharedCacheTheirFolder,
        SharedCacheTheirLink,
        // As with the shared link, and in addition the home's .cache is a plain file, so only the
        // home itself is left.
        HomeCacheAFile
    };
    // Where the lock is to lie: the cache folder, the one in the home folder, the home itself.
    enum LockIn { Cache, HomeCache, Home };

private slots:
    void twoCopiesNeverRun_data() {
        QTest::addColumn<int>("setup");
        QTest::addColumn<int>("lockIn");
        // In the runtime rows cacheHome stays base/cache, so the lock is expected in its Kestrov
        // subfolder.
        QTest::newRow("runtime folder unset") << int(Unset) << int(Cache);
        QTest::newRow("runtime folder a relative path") << int(Relative) << int(Cache);
        QTest::newRow("runtime folder a link to a private folder") << int(Link) << int(Cache);
        QTest::newRow("runtime folder writable by the group") << int(GroupWritable) << int(Cache);
        QTest::newRow("runtime folder open to all, like /tmp") << int(OpenToAll) << int(Cache);
        QTest::newRow("runtime folder another user's") << int(OtherOwner) << int(Cache);
        QTest::newRow("runtime folder a file") << int(File) << int(Cache);
        QTest::newRow("runtime and cache folders unset") << int(NoCacheHome) << int(HomeCache);
        QTest::newRow("cache folder shared, another user's Kestrov in it")
            << int(SharedCacheTheirFolder) << int(HomeCache);
        QTest::newRow("cache folder shared, another user's link as Kestrov in it")
            << int(SharedCacheTheirLink) << int(HomeCache);
        QTest::newRow("cache folder shared, and the home's .cache a file")
            << int(HomeCacheAFile) << int(Home);
    }
    // Where the folder lets another user at the lock, that user holds it already: the guard
    // must neither stop Kestrov nor leave it to run twice, as long as the user's own home
    // is there to fall back on.
    void twoCopiesNeverRun() {
        QFETCH(int, setup);
        QFETCH(int, lockIn);
        Workplace place;
        QTemporaryDir scratch;
        const fs::path base = scratch.path().toStdString();
        const fs::path theirs = base / "theirs", home = base / "home";
        const fs::path shared = base / "shared", sharedKestrov = shared / "Kestrov";
        // runtime is where the other user's lock is planted. runtimeVariable is what
        // XDG_RUNTIME_DIR will hold. The two differ in the Link and Relative rows.
        fs::path runtime = theirs; // where the other user holds the lock
        std::optional<std::string> runtimeVariable = theirs.string();
        fs::path cacheHome = base / "cache";
        fs::create_directory(theirs);
        ::chmod(theirs.c_str(), 0700);
        switch (setup) {
        case Unset:
            runtimeVariable.reset();
            break;
        case NoCacheHome:
            runtimeVariable.reset();
            cacheHome = home / ".cache";
            break;
        case Relative:
            runtime = fs::path(place.workFolder()) / "runtime";
            fs::create_directory(runtime);
            ::chmod(runtime.c_str(), 0700);
            runtimeVariable = "runtime";
            break;
        case Link:
            runtimeVariable = (base / "link").string();
            fs::create_directory_symlink(theirs, base / "link");
            break;
        case GroupWritable:
            ::chmod(theirs.c_str(), 0770);
            break;
        case OpenToAll:
            ::chmod(theirs.c_str(), 01777);
            break;
        case OtherOwner:
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QVERIFY(::chown(theirs.c_str(), kOtherUser, kOtherUser) == 0);
            break;
        case File:
            // The empty folder is replaced by a plain file, so planted turns false and no lock is
            // taken for this row.
            fs::remove(theirs);
            std::ofstream(theirs) << "";
            break;
        case SharedCacheTheirFolder:
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            fs::create_directories(sharedKestrov);
            QVERIFY(::chown(sharedKestrov.c_str(), kOtherUser, kOtherUser) == 0);
            ::chmod(sharedKestrov.c_str(), 0755);
            runtime = sharedKestrov;
            break;
        case SharedCacheTheirLink:
        case HomeCacheAFile:
            fs::create_directory(shared);
            fs::create_directory_symlink(theirs, sharedKestrov);
            if (setup == HomeCacheAFile) {
                fs::create_directory(home);
                ::chmod(home.c_str(), 0700);
                std::ofstream(home / ".cache") << "";
            }
            break;
        }
        // Every setup that made "shared" turns it into a /tmp-like sticky folder open to all. It
        // then becomes the cache, and the runtime variable is dropped.
        if (fs::exists(shared)) {
            ::chmod(shared.c_str(), 01777);
            runtimeVariable.reset();
            cacheHome = shared;
        }
        const bool planted = fs::is_directory(runtime);
        // O_CLOEXEC keeps the first copy, started below, from inheriting this descriptor. An flock
        // belongs to the open file description, so an inherited descriptor would keep the planted
        // lock alive in the child.
        const int theirLock =
            planted ? ::open((runtime / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                    : -1;
        if (planted)
            QVERIFY(::flock(theirLock, LOCK_EX | LOCK_NB) == 0);

        // These are in place before the first copy starts; a QProcess with no environment of its
        // own passes on the test's environment.
        const Variable runtimeDir("XDG_RUNTIME_DIR", runtimeVariable);
        const Variable cacheDir("XDG_CACHE_HOME", setup == NoCacheHome
                                                      ? std::nullopt
                                                      : std::optional(cacheHome.string()));
        const Variable homeDir("HOME", home.string());
        // The expected lock folder. In the shared rows, lockIn Cache would follow cacheHome into
        // the shared folder, but those rows use HomeCache or Home instead.
        const fs::path folder = lockIn == Cache       ? cacheHome / "Kestrov"
                                : lockIn == HomeCache ? home / ".cache" / "Kestrov"
                                                      : home;
        const fs::path lock = folder / kLockName;

        QProcess first;
        first.setProgram(QStringLiteral(KESTROV_BINARY));
        first.start();
        QVERIFY(first.waitForStarted());
        // The lock has to be held at exactly this path, which also proves that the first copy
        // passed over the planted lock.
        QVERIFY(waitUntil([&] { return lockHeld(lock); }));

        auto second = std::make_unique<Window>(false);
        QVERIFY(second->form->terminated());
        QCOMPARE(second->reporter.boxes.size(), 1u);
        QCOMPARE(second->reporter.boxes[0].text, std::string("Terminal is already started !!!"));
        second.reset();

        // The chosen folder and lock must be private to the user. symlink_status does not follow
        // links, so the lock must be a regular file.
        QCOMPARE(modeOf(folder), 0700u);
        QCOMPARE(modeOf(lock), 0600u);
        QVERIFY(fs::is_regular_file(fs::symlink_status(lock)));
        // The planted folder still holds the other user's lock alone: the guard created nothing in
        // it.
        if (planted)
            QCOMPARE(std::distance(fs::directory_iterator(runtime), fs::directory_iterator()), 1);

        // Killing the first copy gives it no chance to clean up. The kernel drops its flock when
        // the process ends, so a third copy must start even though the lock file stays behind.
        first.kill();
        QVERIFY(first.waitForFinished());
        Window third(false);
        QVERIFY(!third.form->terminated());
        // The planted lock is closed only here, so the other user's hold lasts through every copy.
        if (planted)
            ::close(theirLock);
    }

    // With no folder to be had for the lock, not even the home, another user holding it
    // where it would have been does not keep Kestrov from starting.
    void startsWhenNoFolderWillDo() {
        Workplace place;
        QTemporaryDir scratch;
        const fs::path base = scratch.path().toStdString(), theirs = base / "theirs";
        fs::create_directory(theirs);
        ::chmod(theirs.c_str(), 0777);
        const int theirLock = ::open((theirs / kLockName).c_str(), O_RDWR | O_CREAT, 0666);
        QVERIFY(::flock(theirLock, LOCK_EX | LOCK_NB) == 0);
        // "file" is a plain file, so no cache or home folder can ever be made under it.
        std::ofstream(base / "file") << "";
        const Variable runtimeDir("XDG_RUNTIME_DIR", theirs.string());
        const Variable cacheDir("XDG_CACHE_HOME", (base / "file" / "cache").string());
        const Variable homeDir("HOME", (base / "file" / "home").string());

        Window w(false);
        // The window starts normally and shows its title.
        QVERIFY(!w.form->terminated());
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Kestrov-v1.00 (2003-Jun-01)"));
        ::close(theirLock);
    }
};

QTEST_MAIN(InstanceGuardTest)
#include "test_instance_guard.moc"
