#include "registry.h"

#include "hive_file.h"
#include "hive_format.h"

#include <system_error>

using hive::Loaded;

std::filesystem::path machineHivePath() {
    return configFolder() / "HKEY_LOCAL_MACHINE.reg";
}

void removeAbandonedHiveTemporaries(const std::filesystem::path& hiveFile) {
    hive::removeAbandonedTemporaries(hiveFile);
    if (const std::filesystem::path target = hive::resolved(hiveFile); target != hiveFile)
        hive::removeAbandonedTemporaries(target);
}

TRegistry::TRegistry(std::filesystem::path hiveFile)
    : hiveFile_(std::move(hiveFile)), last_(std::make_unique<Loaded>()) {}

TRegistry::~TRegistry() = default;

Loaded& TRegistry::reload(bool forWriting) {
    *last_ = hive::load(hive::resolved(hiveFile_), forWriting, std::move(*last_));
    return *last_;
}

// Writes the hive as edited; after a failure the edit is not what the file holds, so the
// next operation parses the file afresh.
void TRegistry::replaceHive(const ERegistryException& failure) {
    std::string text = hive::serialize(last_->hive);
    try {
        hive::replace(hive::resolved(hiveFile_), text);
    } catch (const std::system_error&) {
        *last_ = {};
        throw failure;
    }
    last_->state = Loaded::State::Ready;
    last_->text = std::move(text);
}

std::optional<TRegistry::KeyPath> TRegistry::resolve(const std::string& key) const {
    std::string_view rest = key;
    KeyPath path;
    if (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    else if (openKey_)
        path = *openKey_;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('\\');
        path.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
        if (rest.empty())
            path.emplace_back();
    }
    if (!hive::representable(path))
        return std::nullopt;
    return path;
}

bool TRegistry::OpenKey(const std::string& key) {
    auto path = resolve(key);
    openKey_.reset();
    if (!path)
        return false;
    const Loaded& loaded = reload(true);
    if (loaded.state != Loaded::State::Ready || !hive::keyExists(loaded.hive, *path))
        return false;
    openKey_ = std::move(path);
    return true;
}

void TRegistry::CreateKey(const std::string& key) {
    const auto path = resolve(key);
    openKey_.reset();
    const ERegistryException failure("Failed to create key " + key);
    if (!path)
        throw failure;
    Loaded& loaded = reload(true);
    if (loaded.state == Loaded::State::Unusable)
        throw failure;
    const bool added = hive::addKey(loaded.hive, *path);
    if (!added && loaded.state == Loaded::State::Ready)
        return;
    replaceHive(failure);
}

std::string TRegistry::ReadString(const std::string& name) {
    const ERegistryException failure("Failed to get data for '" + name + "'");
    if (!openKey_)
        throw failure;
    const Loaded& loaded = reload(false);
    if (loaded.state != Loaded::State::Ready || !hive::keyExists(loaded.hive, *openKey_))
        throw failure;
    const hive::Value* value = hive::findValue(loaded.hive, *openKey_, name);
    if (!value || value->data.empty())
        return "";
    if (value->type != hive::kString && value->type != hive::kExpandString)
        throw ERegistryException("Invalid data type for '" + name + "'");
    return value->data.substr(0, value->data.find('\0'));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    const ERegistryException failure("Failed to set data for '" + name + "'");
    if (!openKey_ || !hive::representableName(name))
        throw failure;
    Loaded& loaded = reload(true);
    if (loaded.state != Loaded::State::Ready || !hive::keyExists(loaded.hive, *openKey_))
        throw failure;
    hive::setString(loaded.hive, *openKey_, name, value);
    replaceHive(failure);
}

void TRegistry::CloseKey() {
    openKey_.reset();
}
