/*
 * Opens a folder only when its path is absolute and it is a directory without a link at its last
 * part, owned by the user and not writable by group or others; it can make the folder first.
 */
#include "private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

void makeFolders(const std::filesystem::path& path) {
    std::filesystem::path at;
    // Each prefix of the path is made in turn; mkdir's failures are ignored, as the checks after
    // the open decide.
    for (const std::filesystem::path& part : path) {
        at /= part;
        ::mkdir(at.c_str(), 0700);
    }
}

} // namespace

std::optional<PrivateFolder> PrivateFolder::open(const std::filesystem::path& path, bool make) {
    if (!path.is_absolute())
        return std::nullopt;
    if (make)
        makeFolders(path);
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Checked on the open descriptor, so the folder checked is the one kept.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    return PrivateFolder(path, std::move(fd));
}

} // namespace files
