#include "port_names.h"

#include "folder_watch.h"

PortNames::PortNames(PortFolders folders, QObject* parent)
    : QObject(parent), folders_(std::move(folders)), watch_(new FolderWatch(this)) {
    connect(watch_, &FolderWatch::Changed, this, &PortNames::look);
    watch_->setFolders({folders_.adapters, folders_.aliases});
    const std::vector<std::string> present = adapterNames(folders_);
    seen_.insert(present.begin(), present.end());
    numberAdapters(present, folders_);
}

// Only an adapter that has just come is numbered: an alias the operator removed while it
// stays plugged in leaves it without a number, as asked.
void PortNames::look() {
    watch_->setFolders({folders_.adapters, folders_.aliases});
    const std::vector<std::string> present = adapterNames(folders_);
    std::vector<std::string> arrived;
    for (const std::string& adapter : present)
        if (!seen_.count(adapter))
            arrived.push_back(adapter);
    seen_ = {present.begin(), present.end()};
    numberAdapters(arrived, folders_);
    emit Changed();
}
