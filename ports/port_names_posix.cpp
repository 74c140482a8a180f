#include "port_names.h"

#include "consoles.h"
#include "fd.h"
#include "message_form.h"
#include "remote_address.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The tool tips' texts: %a is an adapter's name, %p a path, %n a device node.
namespace text {
constexpr const char* kAdapterPlugged = "%a on %n";
constexpr const char* kAdapterUnplugged = "%a, not plugged in";
constexpr const char* kNativePort = "Built-in port %n";
constexpr const char* kConsole = "The machine's console %n, never opened as a port";
constexpr const char* kLinkTo = "%p on %n";
constexpr const char* kNothingAt = "Nothing at %p";
constexpr const char* kRemotePort = "Remote port %p";
constexpr const char* kNoPort = "No port";
// After what a device node is, when this user may not open it.
constexpr const char* kMayNotOpen =
    ", which you may not open: join the group dialout (sudo adduser $USER dialout) and log in "
    "again";
} // namespace text

// A node that exists but that this process may not open says so, with the usual cure.
std::string openable(std::string told, const fs::path& node) {
    if (::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
        told += text::kMayNotOpen;
    return told;
}

// "COMn", any case, n >= 1.
std::optional<unsigned> comNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 12)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return std::nullopt;
    unsigned n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n >= 1 ? std::optional(n) : std::nullopt;
}

std::string aliasName(unsigned n) {
    return "COM" + std::to_string(n);
}
std::string nativeName(unsigned n) {
    return "ttyS" + std::to_string(n - 1);
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The device node a path leads to now, if any.
std::optional<struct stat> nodeAt(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    return st;
}

// Where a link leads, one step: its target made absolute against the link's own folder.
std::optional<fs::path> linkTarget(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec)
        return std::nullopt;
    return (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
}

bool nativeConsole(unsigned n, const PortFolders& folders) {
    return consoleNames(folders.charDevices).count(nativeName(n)) > 0;
}

// The native port is there unless its node is missing, the kernel lists it with no UART
// behind it (type 0), or it is the kernel's console (consoles.h). The node itself is never
// opened.
bool nativePortThere(unsigned n, const PortFolders& folders) {
    if (!entryExists(folders.devices / nativeName(n)) || nativeConsole(n, folders))
        return false;
    std::ifstream type(folders.ttyClass / nativeName(n) / "type");
    int uart = -1;
    return !(type >> uart) || uart != 0;
}

// The numbers the aliases take, and what they lead to.
struct Aliases {
    std::set<unsigned> numbers;
    std::set<fs::path> targets;
    std::set<dev_t> nodes;

    explicit Aliases(const PortFolders& folders) {
        for (const std::string& name : aliasNames(folders))
            add(*comNumber(name), folders.aliases / name);
    }
    void add(unsigned n, const fs::path& alias) {
        numbers.insert(n);
        if (const auto target = linkTarget(alias))
            targets.insert(*target);
        if (const auto node = nodeAt(alias))
            nodes.insert(node->st_rdev);
    }
    // An alias names an adapter by its lasting name, or leads to the same device now.
    bool name(const fs::path& adapter) const {
        if (targets.count(adapter))
            return true;
        const auto node = nodeAt(adapter);
        return node && nodes.count(node->st_rdev);
    }
};

// Taken without waiting: any other user who may open the folder can hold its lock, for as
// long as they like, and the window's thread must never wait for them.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        busy_ =
            fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    int fd() const { return fd_.get(); }
    // Another process holds the lock now.
    bool busy() const { return busy_; }

private:
    files::Fd fd_;
    bool busy_;
};

} // namespace

PortFolders PortFolders::ofMachine(fs::path aliases) {
    return {std::move(aliases), "/dev/serial/by-id", "/dev", "/sys/class/tty", "/sys/dev/char"};
}

std::optional<std::string> remotePortName(const std::string& name, const PortFolders& folders) {
    if (namesRemotePort(name))
        return name;
    const auto n = comNumber(name);
    if (!n)
        return std::nullopt;
    std::error_code ec;
    std::string target = fs::read_symlink(folders.aliases / aliasName(*n), ec).string();
    if (ec || !namesRemotePort(target))
        return std::nullopt;
    return target;
}

std::optional<fs::path> devicePath(const std::string& name, const PortFolders& folders) {
    if (remotePortName(name, folders))
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return fs::path(name);
    const auto n = comNumber(name);
    if (!n)
        return std::nullopt;
    const fs::path alias = folders.aliases / aliasName(*n);
    // A dangling alias still names the port: it is absent, and never some other device.
    if (entryExists(alias))
        return alias;
    return folders.devices / nativeName(*n);
}

bool devicePresent(const std::string& name, const PortFolders& folders) {
    const auto path = devicePath(name, folders);
    if (!path)
        return false;
    const auto node = nodeAt(*path);
    return node && !isActiveConsole(node->st_rdev, folders.charDevices);
}

std::vector<fs::path> foldersBehind(const std::string& name, const PortFolders& folders) {
    std::vector<fs::path> behind;
    const auto add = [&](const fs::path& folder) {
        if (std::find(behind.begin(), behind.end(), folder) == behind.end())
            behind.push_back(folder);
    };
    const auto path = devicePath(name, folders);
    if (!path)
        return behind;
    if (comNumber(name))
        add(folders.aliases); // where an alias may be made, changed or removed
    std::error_code ec;
    fs::path at = fs::absolute(*path, ec).lexically_normal();
    // As many links as the system itself follows.
    for (int hop = 0; hop < 40; ++hop) {
        add(at.parent_path());
        const auto next = linkTarget(at);
        if (!next)
            break;
        at = *next;
    }
    return behind;
}

std::vector<std::string> adapterNames(const PortFolders& folders) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.adapters, ec)) {
        std::string name = entry.path().filename().string();
        // udev makes each link under a hidden name first and renames it into place.
        if (!name.empty() && name[0] != '.')
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> aliasNames(const PortFolders& folders) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.aliases, ec)) {
        std::string name = entry.path().filename().string();
        const auto n = comNumber(name);
        if (n && name == aliasName(*n))
            names.push_back(std::move(name));
    }
    return names;
}

std::optional<fs::path> aliasTarget(const std::string& alias, const PortFolders& folders) {
    const auto n = comNumber(alias);
    if (!n || alias != aliasName(*n))
        return std::nullopt;
    return linkTarget(folders.aliases / alias);
}

std::optional<std::vector<std::string>> numberAdapters(const std::vector<std::string>& adapters,
                                                       const PortFolders& folders) {
    std::vector<std::string> made;
    if (adapters.empty())
        return made;
    // A folder of the user's alone: no one else can open it, so no one else can lock it.
    std::error_code ec;
    fs::create_directories(folders.aliases.parent_path(), ec);
    ::mkdir(folders.aliases.c_str(), 0700);
    const FolderLock lock(folders.aliases);
    if (lock.busy())
        return std::nullopt;
    if (lock.fd() < 0)
        return made;
    Aliases aliases(folders);
    for (const std::string& adapter : adapters) {
        const fs::path target = folders.adapters / adapter;
        if (aliases.name(target))
            continue;
        for (unsigned n = 1;; ++n) {
            if (aliases.numbers.count(n) || nativePortThere(n, folders))
                continue;
            // Made at its final name, so an alias that appeared meanwhile is never replaced.
            if (::symlinkat(target.c_str(), lock.fd(), aliasName(n).c_str()) == 0) {
                aliases.add(n, folders.aliases / aliasName(n));
                made.push_back(aliasName(n));
                break;
            }
            if (errno != EEXIST)
                return made; // the folder takes no alias now; the next look tries again
            aliases.numbers.insert(n);
        }
    }
    return made;
}

std::string describePort(const std::string& name, const PortFolders& folders) {
    if (const auto remote = remotePortName(name, folders))
        return remoteAddress(*remote) ? filledForm(text::kRemotePort, {{'p', *remote}})
                                      : std::string(text::kNoPort);
    const auto path = devicePath(name, folders);
    if (!path)
        return text::kNoPort;
    const auto n = comNumber(name);
    if (n && *path == folders.devices / nativeName(*n)) {
        if (nativeConsole(*n, folders) && entryExists(*path))
            return filledForm(text::kConsole, {{'n', path->string()}});
        return nativePortThere(*n, folders)
                   ? openable(filledForm(text::kNativePort, {{'n', path->string()}}), *path)
                   : std::string(text::kNoPort);
    }
    // An alias is told by what it names; a typed path by itself.
    const fs::path named = n ? linkTarget(*path).value_or(*path) : *path;
    std::error_code ec;
    const auto at = nodeAt(*path);
    const fs::path node = at ? fs::canonical(*path, ec) : fs::path();
    const bool present = !node.empty() && !ec;
    if (present && isActiveConsole(at->st_rdev, folders.charDevices))
        return filledForm(text::kConsole, {{'n', node.string()}});
    const bool adapter = named.parent_path() == folders.adapters.lexically_normal();
    if (adapter && !present)
        return filledForm(text::kAdapterUnplugged, {{'a', named.filename().string()}});
    if (!present)
        return filledForm(text::kNothingAt, {{'p', named.string()}});
    if (adapter)
        return openable(filledForm(text::kAdapterPlugged,
                                   {{'a', named.filename().string()}, {'n', node.string()}}),
                        node);
    return openable(named == node ? node.string()
                                  : filledForm(text::kLinkTo,
                                               {{'p', named.string()}, {'n', node.string()}}),
                    node);
}
