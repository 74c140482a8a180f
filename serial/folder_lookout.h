#pragma once
// The lookout for a lost port that is a device node: back when its name leads to a node
// that exists, the same way it led when the port was opened (the same alias to a node that
// exists, or the same path). A device that takes its alias with it leaves COMn naming the
// native port, a device the operator never meant, so that is not its return. Costs nothing
// while the port stays away: the folders on the way to the node are watched (folder_watch.h).

#include "port_names.h"
#include "return_wait.h"

#include <filesystem>
#include <string>

class FolderWatch;

class FolderLookout : public ReturnLookout {
    Q_OBJECT
public:
    // name, folders: the port's name and where names lead; they outlive the lookout.
    FolderLookout(const std::string& name, const PortFolders& folders, QObject* parent = nullptr);

    // Where the name led when the port was last opened.
    void openedAt(std::filesystem::path path) { openedPath_ = std::move(path); }

    bool back() override;
    void forget() override;

private:
    const std::string& name_;
    const PortFolders& folders_;
    std::filesystem::path openedPath_;
    FolderWatch* watch_;
};
