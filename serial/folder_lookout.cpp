/*
 * Re-arms the folder watch at each check; the port counts as back only at the path it was opened
 * at, with its node present.
 */
#include "folder_lookout.h"

#include "folder_watch.h"

FolderLookout::FolderLookout(const std::string& name, const PortFolders& folders, QObject* parent)
    : ReturnLookout(parent), name_(name), folders_(folders), watch_(new FolderWatch(this)) {
    connect(watch_, &FolderWatch::changed, this, &FolderLookout::changed);
}

bool FolderLookout::back() {
    watch_->setFolders(foldersBehind(name_, folders_));
    return devicePath(name_, folders_) == openedPath_ && devicePresent(name_, folders_);
}

// Stops watching by giving the watch no folders.
void FolderLookout::forget() {
    watch_->setFolders({});
}
