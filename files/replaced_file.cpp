#include "replaced_file.h"

#include "fd.h"
#include "temporary_file.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace files {
namespace {

std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A name no other writer uses, so that two writers never share one temporary file.
std::string temporaryName(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.filename().string() + writerTag() + std::to_string(++counter);
}

} // namespace

// The links are followed one by one, so that a link whose target is missing still names the
// file.
std::filesystem::path followLinks(const std::filesystem::path& file) {
    std::filesystem::path path = file;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return path;
        path = target.is_absolute() ? target : folderOf(path) / target;
    }
    // A loop of links: the file itself, which then fails to open as such.
    return file;
}

int replaceFile(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path folder = folderOf(file);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return ec.value();

    struct stat old {};
    const bool hadFile = ::stat(file.c_str(), &old) == 0;
    TemporaryFile temporary;
    if (const int err = temporary.create(
            folder, [&file](unsigned) { return temporaryName(file); }, 0666))
        return err;
    if (hadFile)
        if (const int err = temporary.setMode(old.st_mode & 07777))
            return err;
    if (!writeAll(temporary.fd(), text))
        return errno;
    if (const int err = temporary.finish())
        return err;
    return temporary.renameOver(file);
}

void removeAbandonedReplacements(const std::filesystem::path& file) {
    const auto beside = [](const std::filesystem::path& replaced) {
        const std::string name = replaced.filename().string();
        removeAbandoned(folderOf(replaced), [&name](const Tagged& tagged) {
            return tagged.before == name && !tagged.after.empty() &&
                   tagged.after.find_first_not_of("0123456789") == std::string_view::npos;
        });
    };
    beside(file);
    if (const std::filesystem::path target = followLinks(file); target != file)
        beside(target);
}

} // namespace files
