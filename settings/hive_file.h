#pragma once
// Reading the hive file. It is written as a whole (replaced_file.h): readers and a crash see
// either the old hive or the new one, never a part of either.

#include "hive_format.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The file that stands for HKEY_LOCAL_MACHINE: configFolder()/HKEY_LOCAL_MACHINE.reg.
std::filesystem::path machineHivePath();

// Removes the temporary files that writers of the hive, killed part way, left beside it and
// beside the file that a link in its place names.
void removeAbandonedHiveTemporaries(const std::filesystem::path& hiveFile);

namespace hive {

struct Loaded {
    enum class State { Missing, Ready, Unusable } state = State::Missing;
    Hive hive;
    std::shared_ptr<const Text> text; // what the file holds, when Ready
};

// Unusable when the file cannot be read or parsed, or, with forWriting, when it or its folder
// could not be written; a missing file reads as Missing either way. The file is read every
// time, but when it holds the text of `previous` still, that hive is taken over rather than
// parsed again.
Loaded load(const std::filesystem::path& file, bool forWriting, Loaded&& previous = {});

} // namespace hive
