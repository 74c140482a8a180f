/*
 * Watches folders with inotify on a non-blocking descriptor, which a QSocketNotifier turns into
 * calls of readEvents. setFolders keeps the system's watches in step with the wanted folders.
 * readEvents drains the queue into changes_, emits changed() once, then empties changes_, so
 * takeChanges works only inside a directly connected handler. If inotify_init1 fails, there is no
 * notifier, setFolders does nothing, and changed() never comes.
 */
#include "folder_watch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace {
constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::filesystem::path existingFolder(std::filesystem::path folder) {
    std::error_code ec;
    // Climbs until a directory is found; "/" has no relative path, so the climb stops there.
    while (!std::filesystem::is_directory(folder, ec) && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}
} // namespace

FolderWatch::FolderWatch(QObject* parent)
    : QObject(parent), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_.get() < 0)
        return;
    notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
}

// The notifier goes before the descriptor it watches.
FolderWatch::~FolderWatch() {
    delete notifier_;
}

void FolderWatch::setFolders(const std::vector<std::filesystem::path>& folders) {
    if (fd_.get() < 0)
        return;
    std::set<std::filesystem::path> wanted;
    for (const auto& folder : folders) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(folder, ec);
        if (!ec)
            wanted.insert(existingFolder(absolute.lexically_normal()));
    }
    // inotify gives one watch descriptor for one folder under any name, so a descriptor still
    // wanted under another name must not be removed.
    std::set<int> kept;
    for (const auto& [folder, wd] : watches_)
        if (wanted.count(folder))
            kept.insert(wd);
    // Two names of one folder share the system's watch: it goes only with the last of them.
    for (auto at = watches_.begin(); at != watches_.end();) {
        if (wanted.count(at->first)) {
            ++at;
            continue;
        }
        if (!kept.count(at->second))
            ::inotify_rm_watch(fd_.get(), at->second);
        at = watches_.erase(at);
    }
    for (const auto& folder : wanted) {
        if (watches_.count(folder))
            continue;
        // IN_ONLYDIR makes this fail for a non-directory; a failed folder stays out of watches_
        // and is tried again on the next call.
        const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), kWatched);
        if (wd >= 0)
            watches_.emplace(folder, wd);
    }
}

FolderWatch::Changes FolderWatch::takeChanges() {
    Changes taken;
    std::swap(taken, changes_);
    return taken;
}

void FolderWatch::readEvents() {
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        // The descriptor is non-blocking, so once the queue is drained, read fails with EAGAIN and
        // the loop ends.
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len counts the name with its padding NULs, so this steps to the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // A watch that ended, the folder gone or the watch taken back here: the folder
            // is watched anew once it is asked for again. Its removal came as a change of
            // its own.
            if (event->mask & IN_IGNORED) {
                // Drops every name sharing that descriptor; an IN_IGNORED event alone does not
                // emit changed().
                std::erase_if(watches_, [&](const auto& w) { return w.second == event->wd; });
                continue;
            }
            any = true;
            const auto watch = std::find_if(watches_.begin(), watches_.end(),
                                            [&](const auto& w) { return w.second == event->wd; });
            // Events with no name (the folder itself removed or moved, or an overflow with no
            // watch) mark everything changed.
            if (event->len > 0 && watch != watches_.end())
                changes_.entries.push_back(watch->first / event->name);
            else
                changes_.all = true;
        }
    }
    if (any)
        emit changed();
    changes_ = {};
}
