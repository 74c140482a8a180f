#include "instance_guard.h"

#include "config_folder.h"
#include "private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The login's runtime folder; failing that, the user's cache folder (config_folder.h); at
// last the home itself. None only when the home will not do either.
std::optional<files::PrivateFolder> guardFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        if (auto folder = files::PrivateFolder::open(runtime, false))
            return folder;
    if (auto folder = privateCacheFolder())
        return folder;
    return files::PrivateFolder::open(homeFolder(), false);
}

} // namespace

bool acquireInstanceGuard(const std::string& name) {
    const std::optional<files::PrivateFolder> folder = guardFolder();
    if (!folder)
        return true;
    const std::string file = "Kestrov-" + name + ".lock";
    const fs::path path = folder->path() / file;
    // Held open until the process ends: the kernel releases the lock with it.
    static std::map<fs::path, files::Fd> held;
    if (held.contains(path))
        return true; // this process is the copy that runs
    files::Fd fd(
        ::openat(folder->fd(), file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return true;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        held.emplace(path, std::move(fd));
        return true;
    }
    return errno != EWOULDBLOCK;
}
