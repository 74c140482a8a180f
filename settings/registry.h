#pragma once
// The settings store of the machine-wide hive HKEY_LOCAL_MACHINE. On this platform the hive
// is one text file in the 8-bit registry export format headed "REGEDIT4"; every write
// replaces the file atomically, and a file that cannot be parsed is never overwritten.

#include "config_folder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hive {
struct Loaded;
}

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file that stands for HKEY_LOCAL_MACHINE: configFolder()/HKEY_LOCAL_MACHINE.reg.
std::filesystem::path machineHivePath();

// Removes the temporary files that writers of the hive, killed part way, left beside it and
// beside the file that a link in its place names.
void removeAbandonedHiveTemporaries(const std::filesystem::path& hiveFile = machineHivePath());

class TRegistry {
public:
    explicit TRegistry(std::filesystem::path hiveFile = machineHivePath());
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Opens an existing key for full access (a leading "\" means "from the root"); false
    // when it is missing or the hive cannot be read, parsed or written. Never creates.
    bool OpenKey(const std::string& key);
    // Creates the key and any missing key on its path, or finds it present; throws
    // ERegistryException "Failed to create key <key>" on failure. Leaves no key open.
    void CreateKey(const std::string& key);
    // The string value of the open key, unexpanded and cut at its first NUL; "" when
    // missing or of zero length. Throws "Invalid data type for '<name>'" for another type
    // with data, "Failed to get data for '<name>'" when it cannot be read.
    std::string ReadString(const std::string& name);
    // Writes REG_SZ, replacing the value whatever its type; throws
    // "Failed to set data for '<name>'" on failure, also when no key is open.
    void WriteString(const std::string& name, const std::string& value);
    void CloseKey();

private:
    using KeyPath = std::vector<std::string>;
    // The key a path names: from the root after a leading "\", else from the open key.
    std::optional<KeyPath> resolve(const std::string& key) const;

    // The file as read by the last operation, and what it holds: each operation reads the
    // file again, but a hive that did not change meanwhile is not parsed again.
    hive::Loaded& reload(bool forWriting);
    void replaceHive(const ERegistryException& failure);

    std::filesystem::path hiveFile_;
    std::optional<KeyPath> openKey_;
    std::unique_ptr<hive::Loaded> last_;
};
