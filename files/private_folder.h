#pragma once
// A folder of the user's alone, for what no other user may take away, replace, read or hold:
// a lock, a log's temporary file.

#include "fd.h"

#include <filesystem>
#include <optional>

namespace files {

// An open folder that no other user can make, replace or write into: reached without a link
// at its end, a directory, the user's own, with no write for group or others. Whoever could
// do any of that could take away or hold what lies in it, or plant something in its place.
class PrivateFolder {
public:
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // The folder at the absolute path, made first where missing (with the folders on the way
    // to it, for the user alone) when `make`; none when it is not such a folder.
    static std::optional<PrivateFolder> open(const std::filesystem::path& path, bool make);

private:
    PrivateFolder(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    Fd fd_;
};

} // namespace files
