#include "registry.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace {

// Where the system's registry virtualization keeps a standard user's writes to the machine's
// keys, and where it reads them back from first.
constexpr const char* kVirtualStore = "Software\\Classes\\VirtualStore\\MACHINE\\";

HKEY openKey(HKEY root, const std::string& path, LSTATUS& status) {
    HKEY key = nullptr;
    status = ::RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    return status == ERROR_SUCCESS ? key : nullptr;
}

LSTATUS createKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    const LSTATUS status = ::RegCreateKeyExA(root, path.c_str(), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr);
    if (status == ERROR_SUCCESS)
        ::RegCloseKey(key);
    return status;
}

std::string virtualPath(const std::string& path) {
    return kVirtualStore + path;
}

// A machine key that this user may read but not write starts its virtual copy with what
// the machine holds, as the system's virtualization shows a standard user the machine's
// values until he writes his own.
HKEY startVirtualCopy(const std::string& path) {
    HKEY machine = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &machine) != ERROR_SUCCESS)
        return nullptr;
    LSTATUS status = createKey(HKEY_CURRENT_USER, virtualPath(path));
    HKEY copy = status == ERROR_SUCCESS ? openKey(HKEY_CURRENT_USER, virtualPath(path), status)
                                        : nullptr;
    if (copy && ::RegCopyTreeA(machine, nullptr, copy) != ERROR_SUCCESS) {
        ::RegCloseKey(copy);
        copy = nullptr;
    }
    ::RegCloseKey(machine);
    return copy;
}

} // namespace

void removeAbandonedHiveTemporaries() {
    // The system's registry writes its hives itself and leaves nothing of ours behind.
}

struct TRegistry::Hive {
    ~Hive() { close(); }
    void close() {
        if (key)
            ::RegCloseKey(std::exchange(key, nullptr));
        path.clear();
    }
    // The path below HKEY_LOCAL_MACHINE that a key names: from the root after a leading
    // "\", else from the open key.
    std::string resolve(const std::string& name) const {
        if (!name.empty() && name.front() == '\\')
            return name.substr(1);
        return key && !name.empty() ? path + "\\" + name : key ? path : name;
    }

    HKEY key = nullptr;
    std::string path;
};

TRegistry::TRegistry() : hive_(std::make_unique<Hive>()) {}

TRegistry::~TRegistry() = default;

// The machine's key when this user may write it; otherwise the user's virtual copy of it,
// started from the machine's key when there is none yet.
bool TRegistry::OpenKey(const std::string& key) {
    const std::string path = hive_->resolve(key);
    hive_->close();
    LSTATUS status;
    HKEY opened = openKey(HKEY_LOCAL_MACHINE, path, status);
    if (!opened && (status == ERROR_ACCESS_DENIED || status == ERROR_FILE_NOT_FOUND)) {
        opened = openKey(HKEY_CURRENT_USER, virtualPath(path), status);
        if (!opened && status == ERROR_FILE_NOT_FOUND)
            opened = startVirtualCopy(path);
    }
    if (!opened)
        return false;
    hive_->key = opened;
    hive_->path = path;
    return true;
}

// Made in the machine's hive where this user may, else in his virtual store.
void TRegistry::CreateKey(const std::string& key) {
    const std::string path = hive_->resolve(key);
    hive_->close();
    LSTATUS status = createKey(HKEY_LOCAL_MACHINE, path);
    if (status == ERROR_ACCESS_DENIED)
        status = createKey(HKEY_CURRENT_USER, virtualPath(path));
    if (status != ERROR_SUCCESS)
        throw ERegistryException("Failed to create key " + key);
}

std::string TRegistry::ReadString(const std::string& name) {
    const ERegistryException failure("Failed to get data for '" + name + "'");
    if (!hive_->key)
        throw failure;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExA(hive_->key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return "";
    if (status != ERROR_SUCCESS)
        throw failure;
    if (size == 0)
        return "";
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryException("Invalid data type for '" + name + "'");
    std::string data(size, '\0');
    status = ::RegQueryValueExA(hive_->key, name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    if (status != ERROR_SUCCESS)
        throw failure;
    data.resize(size);
    return data.substr(0, data.find('\0'));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    if (!hive_->key ||
        ::RegSetValueExA(hive_->key, name.c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS)
        throw ERegistryException("Failed to set data for '" + name + "'");
}

void TRegistry::CloseKey() {
    hive_->close();
}
