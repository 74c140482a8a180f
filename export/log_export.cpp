#include "log_export.h"

#include "fd.h"
#include "file_texts.h"
#include "temporary_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string twoDigits(int n) {
    const char digits[] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
    return std::string(digits, 2);
}

[[noreturn]] void throwCreateError(const std::string& fileName, int err) {
    throw EFCreateError("Cannot create file \"" + fullPathOf(fileName) + "\". " + systemText(err));
}

[[noreturn]] void throwWriteError() {
    throw EWriteError("Stream write error");
}

bool writeText(int fd, const LogText& text) {
    return text.forEachPiece([fd](std::string_view piece) { return files::writeAll(fd, piece); });
}

// Owner, group and others all without write permission is the read-only attribute; root
// passes every access check, so the bits are looked at as well.
bool writable(const fs::path& path, const struct stat& st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return false;
    }
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A hidden name beside the target: "." + name + the writer's tag + six random characters.
std::string temporaryName(const fs::path& target) {
    const std::string tag = files::writerTag();
    std::string stem = target.filename().string();
    const std::size_t decoration = 1 + tag.size() + 6;
    if (stem.size() > NAME_MAX - decoration)
        stem.resize(NAME_MAX - decoration);

    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string name = "." + stem + tag;
    for (int i = 0; i < 6; ++i)
        name += kAlphabet[pick(random)];
    return name;
}

// A name that exportFileName makes of the base name: the stamp's digits and blanks where
// they stand, nothing before or after.
bool isExportFileName(std::string_view name, std::string_view baseName) {
    constexpr std::string_view kStamp = "_######## ## ##.txt"; // '#': a digit
    if (!name.starts_with(baseName))
        return false;
    name.remove_prefix(baseName.size());
    return name.size() == kStamp.size() &&
           std::equal(name.begin(), name.end(), kStamp.begin(), [](char c, char pattern) {
               return pattern == '#' ? c >= '0' && c <= '9' : c == pattern;
           });
}

// Only the names the save makes: other programs' temporaries of the same shape (an editor's
// ".thesis.tex.tmp-<pid>-Ab12Cd") may stand in the same folder, the home folder often.
bool isTemporaryName(const files::Tagged& name, std::string_view baseName) {
    return name.before.starts_with('.') && isExportFileName(name.before.substr(1), baseName) &&
           name.after.size() == 6 &&
           name.after.find_first_not_of(kAlphabet) == std::string_view::npos;
}

} // namespace

std::string fileStamp(const std::tm& localTime) {
    return twoDigits((localTime.tm_year + 1900) % 100) + twoDigits(localTime.tm_mon + 1) +
           twoDigits(localTime.tm_mday) + twoDigits(localTime.tm_hour) + " " +
           twoDigits(localTime.tm_min) + " " + twoDigits(localTime.tm_sec);
}

std::string exportFileName(const std::string& baseName, const std::tm& localTime) {
    return baseName + "_" + fileStamp(localTime) + ".txt";
}

void saveLogToFile(const LogText& text, const std::string& fileName) {
    const fs::path target = targetOf(fileName);
    if (!target.has_filename())
        throwCreateError(fileName, EISDIR);

    // What stands at the name is looked at itself, never followed: in a folder that others
    // can write, a link or a FIFO there may have been planted to lead the log elsewhere. The
    // new file replaces whatever it is; only a folder or a read-only file refuses the save.
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        throwCreateError(fileName, errno);
    const bool replacesFile = exists && S_ISREG(st.st_mode);
    if (exists && S_ISDIR(st.st_mode))
        throwCreateError(fileName, EISDIR);
    if (replacesFile && !writable(target, st))
        throwCreateError(fileName, errno);

    // Private until the rename: whoever opened it before could read the log whatever mode
    // it gets in the end.
    files::TemporaryFile temporary;
    if (const int err = temporary.create(
            target.parent_path(), [&target](unsigned) { return temporaryName(target); }, 0600))
        throwCreateError(fileName, err);
    if (!writeText(temporary.fd(), text))
        throwWriteError();
    if (const int err =
            temporary.setMode(replacesFile ? st.st_mode & 0777 : files::modeOfNewFile()))
        throwCreateError(fileName, err);
    if (temporary.finish() != 0)
        throwWriteError();
    if (const int err = temporary.renameOver(target))
        throwCreateError(fileName, err);
}

void removeAbandonedExportTemporaries(const std::filesystem::path& folder,
                                      const std::string& baseName) {
    files::removeAbandoned(
        folder, [&baseName](const files::Tagged& name) { return isTemporaryName(name, baseName); });
}

std::tm currentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}
