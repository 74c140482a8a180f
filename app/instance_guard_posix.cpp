#include "instance_guard.h"

#include "config_folder.h"
#include "fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// An open folder that no other user can make, replace or write into: reached without a link
// at its end, a directory, the user's own, with no write for group or others. Whoever could
// do any of that could take the lock away between two copies, or hold it to keep every copy
// from starting.
class PrivateFolder {
public:
    explicit PrivateFolder(fs::path path)
        : path_(std::move(path)),
          fd_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
        struct stat st {};
        if (fd_.get() >= 0 && (::fstat(fd_.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                               st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
            fd_.close();
    }

    bool usable() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    files::Fd fd_;
};

// The folders that are missing on the way, made for the user alone.
void makeFolders(const fs::path& path) {
    fs::path at;
    for (const fs::path& part : path) {
        at /= part;
        ::mkdir(at.c_str(), 0700);
    }
}

// The folder made for the user alone where it is missing, when it is to be used.
std::unique_ptr<PrivateFolder> privateFolder(const fs::path& path, bool make) {
    if (!path.is_absolute())
        return nullptr;
    if (make)
        makeFolders(path);
    auto folder = std::make_unique<PrivateFolder>(path);
    return folder->usable() ? std::move(folder) : nullptr;
}

// The login's runtime folder; failing that, the user's cache folder; and where that lies in a
// folder that others share, one of the user's home, where no one else can make anything. None
// only when the home will not do either.
std::unique_ptr<PrivateFolder> guardFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path home = homeFolder();
    const std::pair<fs::path, bool> candidates[] = {{runtime ? runtime : "", false},
                                                    {cacheFolder(), true},
                                                    {home / ".cache" / "Kestrov", true},
                                                    {home, false}};
    for (const auto& [path, make] : candidates)
        if (auto folder = privateFolder(path, make))
            return folder;
    return nullptr;
}

} // namespace

bool acquireInstanceGuard(const std::string& name) {
    const std::unique_ptr<PrivateFolder> folder = guardFolder();
    if (!folder)
        return true;
    const std::string file = "Kestrov-" + name + ".lock";
    const fs::path path = folder->path() / file;
    static std::set<fs::path> held;
    if (held.contains(path))
        return true; // this process is the copy that runs
    // Held open until the process ends: the kernel releases the lock with it.
    const int fd =
        ::openat(folder->fd(), file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held.insert(path);
        return true;
    }
    const bool another = errno == EWOULDBLOCK;
    ::close(fd);
    return !another;
}
