#include "file_texts.h"

#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// A folder deleted while it is the working folder has no path for getcwd any more; the
// kernel still tells the one it had, marked as deleted.
fs::path workingFolder() {
    std::error_code ec;
    fs::path folder = fs::current_path(ec);
    if (!ec)
        return folder;
    constexpr std::string_view kDeleted = " (deleted)";
    std::string link = fs::read_symlink("/proc/self/cwd", ec).string();
    if (ec)
        return {};
    if (link.ends_with(kDeleted))
        link.resize(link.size() - kDeleted.size());
    return link;
}
} // namespace

fs::path targetOf(const std::string& fileName) {
    return fs::path(fileName).lexically_normal();
}

std::string fullPathOf(const std::string& fileName) {
    const fs::path target = targetOf(fileName);
    return (target.is_absolute() ? target : (workingFolder() / target).lexically_normal()).string();
}

std::string systemText(int err) {
    std::string text = std::system_category().message(err);
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        if (c != '.' && c != ' ' && c >= 0x20 && c != 0x7f)
            break;
        text.pop_back();
    }
    return text;
}
