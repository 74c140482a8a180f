/*
 * Reads the kernel's active console names from the console device's entry. It tells whether a
 * device number is one of them by the last name in the link of that number's own entry.
 */
#include "consoles.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// The number of /dev/console, fixed by the kernel.
constexpr const char* kConsoleEntry = "5:1";
} // namespace

std::set<std::string> consoleNames(const fs::path& charDevices) {
    std::set<std::string> names;
    std::ifstream active(charDevices / kConsoleEntry / "active");
    // The names are separated by whitespace; a missing file gives an empty set.
    for (std::string name; active >> name;)
        names.insert(name);
    return names;
}

bool isActiveConsole(dev_t device, const fs::path& charDevices) {
    std::error_code ec;
    const fs::path entry = fs::read_symlink(
        charDevices / (std::to_string(major(device)) + ":" + std::to_string(minor(device))), ec);
    // An entry that is no link sets ec, and the answer is false.
    return !ec && consoleNames(charDevices).count(entry.filename().string()) > 0;
}
