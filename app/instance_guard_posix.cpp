#include "instance_guard.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// $XDG_RUNTIME_DIR belongs to the user's login; without it, a private folder of the
// user's under /tmp, refused when someone else made it.
std::string runtimeFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir)
        return dir;
    std::string dir = "/tmp/kestrov-runtime-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return dir;
}
} // namespace

bool acquireInstanceGuard(const std::string& name) {
    const std::string folder = runtimeFolder();
    if (folder.empty())
        return true;
    const std::string path = folder + "/Kestrov-" + name + ".lock";
    static std::set<std::string> held;
    if (held.contains(path))
        return true; // this process is the copy that runs
    // Held open until the process ends: the kernel releases the lock with it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
