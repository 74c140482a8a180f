#include "port_names.h"

#include "folder_watch.h"

#include <algorithm>
#include <system_error>

namespace {
std::filesystem::path watchedAs(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::absolute(folder, ec).lexically_normal();
}
} // namespace

PortNames::PortNames(PortFolders folders, QObject* parent)
    : QObject(parent), folders_(std::move(folders)), adaptersAt_(watchedAs(folders_.adapters)),
      aliasesAt_(watchedAs(folders_.aliases)), watch_(new FolderWatch(this)) {
    connect(watch_, &FolderWatch::changed, this, &PortNames::look);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PortNames::number);
    watch_->setFolders({folders_.adapters, folders_.aliases});
    lookAtAll();
    number();
}

void PortNames::look() {
    watch_->setFolders({folders_.adapters, folders_.aliases});
    const FolderWatch::Changes changes = watch_->takeChanges();
    std::set<std::string> adapters, aliases;
    bool all = changes.all;
    for (const auto& entry : changes.entries) {
        const auto folder = entry.parent_path();
        if (folder == adaptersAt_)
            adapters.insert(entry.filename().string());
        else if (folder == aliasesAt_)
            aliases.insert(entry.filename().string());
        else
            all = true; // a folder on the way came or went
    }
    if (all) {
        lookAtAll();
    } else {
        lookAtAdapters(adapters);
        for (const std::string& alias : aliases)
            lookAtAlias(alias);
    }
    number();
    emit changed();
}

// Only an adapter that has just come is numbered: an alias the operator removed while it
// stays plugged in leaves it without a number, as asked.
void PortNames::lookAtAll() {
    const std::vector<std::string> present = adapterNames(folders_);
    const std::set<std::string> now(present.begin(), present.end());
    std::erase_if(unnumbered_, [&](const std::string& adapter) { return !now.count(adapter); });
    for (const std::string& adapter : present)
        if (!seen_.count(adapter))
            unnumbered_.push_back(adapter);
    seen_ = now;
    targets_.clear();
    aliasesOf_.clear();
    for (const std::string& alias : aliasNames(folders_))
        lookAtAlias(alias);
}

// In the order of their names, as a look at all of them has them.
void PortNames::lookAtAdapters(const std::set<std::string>& names) {
    for (const std::string& adapter : names) {
        // udev makes each link under a hidden name first and renames it into place.
        if (adapter.empty() || adapter[0] == '.')
            continue;
        std::error_code ec;
        const bool there = std::filesystem::exists(
            std::filesystem::symlink_status(folders_.adapters / adapter, ec));
        if (there && seen_.insert(adapter).second)
            unnumbered_.push_back(adapter);
        if (!there) {
            seen_.erase(adapter);
            std::erase(unnumbered_, adapter);
        }
    }
}

void PortNames::lookAtAlias(const std::string& name) {
    if (const auto was = targets_.find(name); was != targets_.end()) {
        const auto [from, to] = aliasesOf_.equal_range(was->second);
        aliasesOf_.erase(std::find_if(from, to, [&](const auto& a) { return a.second == name; }));
        targets_.erase(was);
    }
    if (const auto target = aliasTarget(name, folders_)) {
        targets_.emplace(name, *target);
        aliasesOf_.emplace(*target, name);
    }
}

// Checked at the alias itself, so a change the watch has not told yet cannot mislead it.
bool PortNames::named(const std::string& adapter) const {
    const std::filesystem::path target = folders_.adapters / adapter;
    const auto [from, to] = aliasesOf_.equal_range(target);
    return std::any_of(from, to,
                       [&](const auto& a) { return aliasTarget(a.second, folders_) == target; });
}

// The aliases made show in the folder, which brings the next look. An adapter that its
// alias names by its lasting name (one plugged in again) is left as it is without taking the
// folder's lock or reading every alias.
void PortNames::number() {
    std::erase_if(unnumbered_, [&](const std::string& adapter) { return named(adapter); });
    if (unnumbered_.empty())
        return;
    if (numberAdapters(unnumbered_, folders_))
        unnumbered_.clear();
    else
        retry_.start(kRetryMs);
}
