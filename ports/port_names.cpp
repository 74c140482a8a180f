#include "port_names.h"

#include "folder_watch.h"


PortNames::PortNames(PortFolders folders, QObject* parent)
    : QObject(parent), folders_(std::move(folders)), watch_(new FolderWatch(this)) {
    connect(watch_, &FolderWatch::changed, this, &PortNames::look);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PortNames::number);
    watch_->setFolders({folders_.adapters, folders_.aliases});
    unnumbered_ = adapterNames(folders_);
    seen_.insert(unnumbered_.begin(), unnumbered_.end());
    number();
}

// Only an adapter that has just come is numbered: an alias the operator removed while it
// stays plugged in leaves it without a number, as asked.
void PortNames::look() {
    watch_->setFolders({folders_.adapters, folders_.aliases});
    const std::vector<std::string> present = adapterNames(folders_);
    const std::set<std::string> now(present.begin(), present.end());
    std::erase_if(unnumbered_, [&](const std::string& adapter) { return !now.count(adapter); });
    for (const std::string& adapter : present)
        if (!seen_.count(adapter))
            unnumbered_.push_back(adapter);
    seen_ = now;
    number();
    emit changed();
}

// The aliases made show in the folder, which brings the next look.
void PortNames::number() {
    if (unnumbered_.empty())
        return;
    if (numberAdapters(unnumbered_, folders_))
        unnumbered_.clear();
    else
        retry_.start(kRetryMs);
}
