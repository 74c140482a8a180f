/*
 * Writes a file whole under a temporary name beside its target. create makes the name with O_EXCL,
 * the caller writes through fd, then setMode, finish (fsync and close) and renameOver follow;
 * until the rename succeeds, the destructor unlinks the temporary. The writer's tag puts the
 * process id into the name, so removeAbandoned can later find temporaries whose process is gone.
 * modeOfNewFile gives the mode a new file gets under the umask.
 */
#include "temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// The descriptor is closed before the unlink; after a rename path_ is empty, and the renamed file
// is left alone.
TemporaryFile::~TemporaryFile() {
    fd_ = Fd();
    if (!path_.empty())
        ::unlink(path_.c_str());
}

int TemporaryFile::create(const std::filesystem::path& folder, const NameFor& nameFor,
                          mode_t mode) {
    // nameFor gets the attempt number; only an existing name leads to another try, at most 100 in
    // all.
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
    // The close runs even when the sync failed, and the sync's error is the one returned.
    const int synced = ::fsync(fd_.get()) == 0 ? 0 : errno;
    const int closed = fd_.close();
    return synced != 0 ? synced : closed;
}

int TemporaryFile::renameOver(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return errno;
    path_.clear();
    // Syncing the folder makes the rename itself durable; a failure there is not reported.
    syncFolder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    return 0;
}

std::string writerTag() {
    return ".tmp-" + std::to_string(::getpid()) + "-";
}

std::optional<Tagged> writerTagIn(std::string_view name) {
    constexpr std::string_view kTag = ".tmp-";
    const std::size_t at = name.rfind(kTag);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = name.substr(at + kTag.size());
    const std::size_t dash = rest.find('-');
    // The process id takes one to nine digits, so it cannot overflow: "a.tmp-4321-7" gives before
    // "a", writer 4321, after "7".
    if (dash == 0 || dash == std::string_view::npos || dash > 9)
        return std::nullopt;
    pid_t pid = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0)
        return std::nullopt;
    return Tagged{name.substr(0, at), pid, rest.substr(dash + 1)};
}

namespace {

bool writerGone(pid_t pid) {
    // The own process counts as gone; another counts as gone only on ESRCH, so one that exists but
    // may not be signalled is kept.
    return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
}

} // namespace

void removeAbandoned(const std::filesystem::path& folder,
                     const std::function<bool(const Tagged&)>& ours) {
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(folder.c_str()), ::closedir);
    if (!stream)
        return;
    // Names first, removals after: entries removed while the folder is read may upset it.
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(stream.get())) {
        const auto tagged = writerTagIn(entry->d_name);
        if (tagged && ours(*tagged) && writerGone(tagged->writer))
            abandoned.emplace_back(entry->d_name);
    }
    const int dir = ::dirfd(stream.get());
    for (const std::string& name : abandoned) {
        struct stat st {};
        // Only a regular file of the effective user is removed, looked at without following a
        // link.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlinkat(dir, name.c_str(), 0);
    }
}

mode_t modeOfNewFile() {
    // Only /proc tells the umask without changing it; setting it and back would race with
    // the files other threads create meanwhile.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned long mask = 0;
        bool found = false;
        // The status file's Umask line is octal; e.g. 022 gives 0666 & ~022 = 0644.
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %lo", &mask) == 1;
        std::fclose(status);
        if (found)
            return 0666 & ~static_cast<mode_t>(mask);
    }
    // When /proc cannot tell, umask returns the old mask while setting 077, and the next call puts
    // it back.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace files
