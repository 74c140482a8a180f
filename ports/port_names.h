#pragma once
// How the operator's port names reach the machine's devices, and the COM numbers that
// adapters keep.
//
// "COMn" (any case) is the alias aliases/COMn when that exists, else the n-th native serial
// port; a name holding "/" is a path; nothing else names a port. Each adapter is an entry of
// the adapters folder, a name that stays the same whatever socket it is plugged into; one
// that no alias names yet gets the lowest free number: the alias COMn is made as a link to
// that name, so the number stays with the adapter. A number is free when no alias of it
// exists and its native port is absent or has no UART behind it. Aliases made by hand are
// never changed or removed.

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FolderWatch;

// Where the machine keeps what port names lead to. The program uses the machine's own;
// tests put temporary folders in their place.
struct PortFolders {
    std::filesystem::path aliases;     // the COMn links, made by hand or by numbering
    std::filesystem::path adapters;    // the plugged-in adapters by their lasting names
    std::filesystem::path devices;     // where the native ports' device nodes are
    std::filesystem::path ttyClass;    // what the kernel knows of each terminal, the UART type
    std::filesystem::path charDevices; // the kernel's entry of each character device by number

    // The machine's folders, with the aliases in the folder given.
    static PortFolders ofMachine(std::filesystem::path aliases);
};

// The remote port's name (remote_address.h) that a port name leads to: the name itself when
// it has that form, or the text of its alias's link when that has; none for any other name.
std::optional<std::string> remotePortName(const std::string& name, const PortFolders& folders);
// The path a port name leads to; none when the name names no port or a remote one.
std::optional<std::filesystem::path> devicePath(const std::string& name,
                                                const PortFolders& folders);
// Whether the name leads to a device node that exists now.
bool devicePresent(const std::string& name, const PortFolders& folders);
// The folders whose change can change what the name leads to: of the alias, and of each
// link on the way to the node; a folder that does not exist yet stands for its nearest
// existing parent, where it will appear.
std::vector<std::filesystem::path> foldersBehind(const std::string& name,
                                                 const PortFolders& folders);
// The adapters plugged in now, in the order of their names.
std::vector<std::string> adapterNames(const PortFolders& folders);
// The aliases there are (COMn), by name.
std::vector<std::string> aliasNames(const PortFolders& folders);
// Where the alias's link leads, one step, made absolute; none when the name is no alias's
// or the alias is no link.
std::optional<std::filesystem::path> aliasTarget(const std::string& alias,
                                                 const PortFolders& folders);
// Numbers those of the adapters that no alias names yet, in the order given; copies of the
// tool on one folder take turns. Returns the names of the aliases made; none when another
// process holds the aliases' folder now: this never waits for it, the caller tries again.
// The folder is made for the user alone when it is missing.
std::optional<std::vector<std::string>> numberAdapters(const std::vector<std::string>& adapters,
                                                       const PortFolders& folders);
// What the name leads to, for the operator: the adapter's name and its device node, the
// native port, the remote port, or that nothing is there.
std::string describePort(const std::string& name, const PortFolders& folders);

// Keeps the adapters numbered while the tool runs: those plugged in when it is made, and
// each one plugged in later. While another process holds the aliases' folder, the adapters
// that came wait for their numbers, and are tried again shortly. A change costs what the
// entries it touched cost, however many adapters and aliases there are: only when the
// system lost count, or a folder itself came or went, are the folders read again whole.
class PortNames : public QObject {
    Q_OBJECT
public:
    explicit PortNames(PortFolders folders, QObject* parent = nullptr);

    const PortFolders& folders() const { return folders_; }
    std::string describe(const std::string& name) const { return describePort(name, folders_); }

signals:
    // What a name leads to may have changed: an adapter came or went, an alias changed.
    void changed();

private:
    void look();
    void lookAtAll();
    void lookAtAdapters(const std::set<std::string>& names);
    void lookAtAlias(const std::string& name);
    bool named(const std::string& adapter) const;
    void number();

    static constexpr int kRetryMs = 200;

    PortFolders folders_;
    std::filesystem::path adaptersAt_, aliasesAt_; // as the watch tells of their entries
    FolderWatch* watch_;
    std::set<std::string> seen_;
    std::vector<std::string> unnumbered_; // came, and still waiting for a turn at the folder
    // What each alias names by its link, and the other way round: an adapter that comes
    // back finds its alias without a look at all the others.
    std::map<std::string, std::filesystem::path> targets_;
    std::multimap<std::filesystem::path, std::string> aliasesOf_;
    QTimer retry_;
};
