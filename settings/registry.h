#pragma once
// The settings store of the machine-wide hive HKEY_LOCAL_MACHINE. On Windows it is the
// system's registry; a standard user, who may not write the machine's keys, keeps them in
// his own virtual store as the system's registry virtualization would. On Linux the hive is
// one text file in the 8-bit registry export format headed "REGEDIT4" (hive_file.h).

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes what writers of the machine's hive, killed part way, left behind.
void removeAbandonedHiveTemporaries();

class TRegistry {
public:
    // The machine's hive.
    TRegistry();
    // Linux: the hive in the given file.
    explicit TRegistry(std::filesystem::path hiveFile);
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
    struct Hive;
    std::unique_ptr<Hive> hive_;
};
