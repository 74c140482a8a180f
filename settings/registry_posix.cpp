/*
 * Keeps the machine hive as one text file in the config folder. Each call resolves a key path,
 * reloads the file, works on the parsed hive and, for a change, serializes it and replaces the
 * file whole. Between calls only the open key's path is kept. OpenKey sets it, ReadString and
 * WriteString need it, and CreateKey and CloseKey clear it.
 */
#include "registry.h"

#include "config_folder.h"
#include "hive_file.h"
#include "hive_format.h"
#include "replaced_file.h"

#include <optional>
#include <vector>

using hive::Loaded;

std::filesystem::path machineHivePath() {
    return configFolder() / "HKEY_LOCAL_MACHINE.reg";
}

// Takes any hive file; the overload below applies it to the machine's hive.
void removeAbandonedHiveTemporaries(const std::filesystem::path& hiveFile) {
    files::removeAbandonedReplacements(hiveFile);
}

void removeAbandonedHiveTemporaries() {
    removeAbandonedHiveTemporaries(machineHivePath());
}

struct TRegistry::Hive {
    using KeyPath = std::vector<std::string>;

    explicit Hive(std::filesystem::path file) : file(std::move(file)) {}

    // The key a path names: from the root after a leading "\", else from the open key.
    std::optional<KeyPath> resolve(const std::string& key) const;
    // The file as read by the last operation, and what it holds: each operation reads the
    // file again, but a hive that did not change meanwhile is not parsed again.
    Loaded& reload(bool forWriting);
    void replace(const ERegistryException& failure);

    std::filesystem::path file;
    std::optional<KeyPath> openKey;
    Loaded last;
};

TRegistry::TRegistry() : TRegistry(machineHivePath()) {}

TRegistry::TRegistry(std::filesystem::path hiveFile)
    : hive_(std::make_unique<Hive>(std::move(hiveFile))) {}

TRegistry::~TRegistry() = default;

Loaded& TRegistry::Hive::reload(bool forWriting) {
    // The previous result is handed in so that an unchanged file is not parsed again.
    last = hive::load(files::followLinks(file), forWriting, std::move(last));
    return last;
}

// Writes the hive as edited; after a failure the edit is not what the file holds, so the
// next operation parses the file afresh.
void TRegistry::Hive::replace(const ERegistryException& failure) {
    hive::Text text = hive::serialize(last.hive);
    if (files::replaceFile(files::followLinks(file), text) != 0) {
        last = {};
        throw failure;
    }
    // The written text then stands as what the file holds, so the next call can skip parsing.
    last.state = Loaded::State::Ready;
    last.text = std::make_shared<const hive::Text>(std::move(text));
}

std::optional<TRegistry::Hive::KeyPath> TRegistry::Hive::resolve(const std::string& key) const {
    std::string_view rest = key;
    KeyPath path;
    // Example: "\A\B" gives [A, B]; "C" with open key [A] gives [A, C]; "" gives the open key
    // itself.
    if (!rest.empty() && rest.front() == '\\')
        rest.remove_prefix(1);
    else if (openKey)
        path = *openKey;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('\\');
        path.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
        // A trailing backslash adds an empty name: "A\" gives [A, ""], which hive::representable
        // then judges.
        if (rest.empty())
            path.emplace_back();
    }
    if (!hive::representable(path))
        return std::nullopt;
    return path;
}

bool TRegistry::OpenKey(const std::string& key) {
    auto path = hive_->resolve(key);
    // Cleared before anything can fail, so a failed OpenKey leaves no key open.
    hive_->openKey.reset();
    if (!path)
        return false;
    const Loaded& loaded = hive_->reload(true);
    if (loaded.state != Loaded::State::Ready || !hive::keyExists(loaded.hive, *path))
        return false;
    hive_->openKey = std::move(path);
    return true;
}

void TRegistry::CreateKey(const std::string& key) {
    const auto path = hive_->resolve(key);
    hive_->openKey.reset();
    const ERegistryException failure("Failed to create key " + key);
    if (!path)
        throw failure;
    Loaded& loaded = hive_->reload(true);
    if (loaded.state == Loaded::State::Unusable)
        throw failure;
    const bool added = hive::addKey(loaded.hive, *path);
    // A key already present in a Ready hive needs no write; a new key, or a hive in another usable
    // state, is written back.
    if (!added && loaded.state == Loaded::State::Ready)
        return;
    hive_->replace(failure);
}

std::string TRegistry::ReadString(const std::string& name) {
    const ERegistryException failure("Failed to get data for '" + name + "'");
    const auto& key = hive_->openKey;
    if (!key)
        throw failure;
    const Loaded& loaded = hive_->reload(false);
    if (loaded.state != Loaded::State::Ready || !hive::keyExists(loaded.hive, *key))
        throw failure;
    const auto value = hive::findValue(loaded.hive, *key, name);
    if (!value || value->data.empty())
        return "";
    if (value->type != hive::kString && value->type != hive::kExpandString)
        throw ERegistryException("Invalid data type for '" + name + "'");
    // Example: data "ab\0cd" gives "ab".
    return value->data.substr(0, value->data.find('\0'));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    const ERegistryException failure("Failed to set data for '" + name + "'");
    const auto& key = hive_->openKey;
    // A name the hive format cannot hold fails before the file is read.
    if (!key || !hive::representableName(name))
        throw failure;
    Loaded& loaded = hive_->reload(true);
    if (loaded.state != Loaded::State::Ready || !hive::keyExists(loaded.hive, *key))
        throw failure;
    hive::setString(loaded.hive, *key, name, value);
    hive_->replace(failure);
}

void TRegistry::CloseKey() {
    hive_->openKey.reset();
}
