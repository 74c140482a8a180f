#pragma once
// Tells when something changes in any of a few folders: an entry made, removed, renamed or
// given another mode or owner, or a watched folder itself removed. Costs nothing while nothing
// changes: the system tells, nothing is looked at again and again.

#include "fd.h"

#include <QObject>

#include <filesystem>
#include <map>
#include <vector>

class QSocketNotifier;

class FolderWatch : public QObject {
    Q_OBJECT
public:
    explicit FolderWatch(QObject* parent = nullptr);
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches these folders from now on, and no others. One that does not exist yet is
    // watched through its nearest existing parent, where it will appear: asked for again
    // after a change, it is watched itself once it is there. Look at what matters after
    // this call, not before, so that no change falls between.
    void setFolders(const std::vector<std::filesystem::path>& folders);

    // What changed, for the handler of changed() to take: each entry by its path in its
    // watched folder; `all` when the system lost count (its queue overflowed) or a watched
    // folder itself went, when anything may have changed. What is not taken then is dropped.
    struct Changes {
        std::vector<std::filesystem::path> entries;
        bool all = false;
    };
    Changes takeChanges();

signals:
    // Once for all that changed since the event loop last looked.
    void changed();

private:
    void readEvents();

    files::Fd fd_;
    QSocketNotifier* notifier_ = nullptr;
    std::map<std::filesystem::path, int> watches_; // folder to the system's watch
    Changes changes_;
};
