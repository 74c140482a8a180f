#include "temporary_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

void syncFolder(const std::filesystem::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace

TemporaryFile::~TemporaryFile() {
    fd_ = Fd();
    if (!path_.empty())
        ::unlink(path_.c_str());
}

int TemporaryFile::create(const std::filesystem::path& folder, const NameFor& nameFor,
                          mode_t mode) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = folder / nameFor(attempt);
        Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() >= 0) {
            fd_ = std::move(fd);
            path_ = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int TemporaryFile::setMode(mode_t mode) {
    return ::fchmod(fd_.get(), mode) == 0 ? 0 : errno;
}

int TemporaryFile::finish() {
    const int synced = ::fsync(fd_.get()) == 0 ? 0 : errno;
    const int closed = fd_.close();
    return synced != 0 ? synced : closed;
}

int TemporaryFile::renameOver(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return errno;
    path_.clear();
    syncFolder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    return 0;
}

mode_t modeOfNewFile() {
    // Only /proc tells the umask without changing it; setting it and back would race with
    // the files other threads create meanwhile.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned long mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %lo", &mask) == 1;
        std::fclose(status);
        if (found)
            return 0666 & ~static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace files
