#include "terminal_gate.h"

#include "consoles.h"
#include "fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace fs = std::filesystem;

namespace {

// The kernel's fixed device numbers (Documentation/admin-guide/devices.txt).
constexpr unsigned kVirtualConsoleMajor = 4; // minors below 64; serial ports above
constexpr unsigned kFirstSerialMinor = 64;
constexpr unsigned kTerminalAliasMajor = 5; // /dev/tty, /dev/console, /dev/ptmx, ...
constexpr unsigned kConsoleMemoryMajor = 7; // /dev/vcs*
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

bool listedAsTerminal(dev_t device, const fs::path& charDevices) {
    const fs::path entry =
        charDevices / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code ec;
    const fs::path subsystem = fs::read_symlink(entry / "subsystem", ec);
    return !ec && subsystem.filename() == "tty" && subsystem.parent_path().filename() == "class";
}

} // namespace

std::optional<std::vector<dev_t>> ownTerminals() {
    files::Fd status(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (status.get() < 0)
        return std::nullopt;
    // One read gives the whole line when there is room for it, and it is far shorter.
    std::string line(4096, '\0');
    const ssize_t n = ::read(status.get(), line.data(), line.size());
    const int error = n < 0 ? errno : EIO;
    status.close();
    if (n <= 0) {
        errno = error;
        return std::nullopt;
    }
    line.resize(static_cast<std::size_t>(n));
    std::vector<dev_t> own;
    if (const auto controlling = controllingTerminal(line))
        own.push_back(*controlling);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (::isatty(stream) && ::fstat(stream, &st) == 0 && S_ISCHR(st.st_mode))
            own.push_back(st.st_rdev);
    }
    return own;
}

std::optional<dev_t> controllingTerminal(std::string_view statLine) {
    // The command's name may hold blanks and parentheses: the fields start after the last ")".
    const std::size_t nameEnd = statLine.rfind(')');
    if (nameEnd == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = statLine.substr(nameEnd + 1);
    // state, parent, process group, session, then the terminal.
    for (int field = 0; field < 5; ++field) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(start);
        if (field < 4)
            rest = rest.substr(std::min(rest.find(' '), rest.size()));
    }
    long long number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc() || (end != rest.data() + rest.size() && *end != ' ') || number <= 0)
        return std::nullopt;
    // The kernel's encoding: minor's low byte, the major, then the minor's upper bits.
    const auto n = static_cast<unsigned long long>(number);
    return makedev((n >> 8) & 0xfff, (n & 0xff) | ((n >> 12) & 0xfff00));
}

bool mayOpenAsPort(dev_t device, const fs::path& charDevices, const std::vector<dev_t>& own) {
    if (std::find(own.begin(), own.end(), device) != own.end())
        return false;
    const unsigned deviceMajor = major(device);
    if (deviceMajor == kTerminalAliasMajor || deviceMajor == kConsoleMemoryMajor ||
        (deviceMajor == kVirtualConsoleMajor && minor(device) < kFirstSerialMinor) ||
        isActiveConsole(device, charDevices))
        return false;
    if (deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor)
        return true;
    return listedAsTerminal(device, charDevices);
}
