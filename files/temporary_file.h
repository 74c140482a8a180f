#pragma once
// A new version of a file, written under a name of its own beside the file it is to replace
// and renamed over it once complete: readers and a crash see the old file or the new one,
// never a part of either. A temporary that does not get that far is removed again.
//
// Every operation gives 0 or the errno of its failure, so that each caller can word the
// failure in its own terms.

#include "fd.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace files {

class TemporaryFile {
public:
    // The name to try at each attempt (0, 1, ...), so that the caller keeps its own naming.
    using NameFor = std::function<std::string(unsigned attempt)>;

    TemporaryFile() = default;
    // Removes the file unless it replaced its target.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file, open for writing, in `folder` under the first name that no entry
    // there has: exclusively, so that it is never an existing file nor reached through a
    // link. The umask and the folder's default ACL apply to `mode`. Gives up with EEXIST
    // after 100 names taken.
    int create(const std::filesystem::path& folder, const NameFor& nameFor, mode_t mode);
    int fd() const { return fd_.get(); }

    int setMode(mode_t mode);
    // Puts the bytes on the disk and closes the file.
    int finish();
    // Renames the finished file over `target`, and then makes the rename durable where the
    // folder lets itself be synced (the new file is in place already, so a failure of that
    // counts for nothing).
    int renameOver(const std::filesystem::path& target);

private:
    Fd fd_;
    std::filesystem::path path_;
};

// A temporary's name carries its writer's process: the caller's part, then ".tmp-<pid>-",
// then a part of the caller's that makes it unique. A later run tells by it which
// temporaries nobody is writing any more.
std::string writerTag();

struct Tagged {
    std::string_view before; // the caller's part ahead of the last tag
    pid_t writer;
    std::string_view after;
};
// The parts of a name around its last writer tag; nothing when it has none.
std::optional<Tagged> writerTagIn(std::string_view name);

// Removes from `folder` the temporaries that `ours` owns up to (by the parts of their names)
// and whose writer is gone: regular files of this user, never anything through a link.
// Meant for start-up, before this process writes any: a temporary of its own process id is
// then a leftover of an earlier process that had the same id. Silent: what cannot be looked
// at or removed stays.
void removeAbandoned(const std::filesystem::path& folder,
                     const std::function<bool(const Tagged&)>& ours);

// The mode a file created with 0666 gets from the umask, for a file created private that is
// to end up as a new file would.
mode_t modeOfNewFile();

} // namespace files
