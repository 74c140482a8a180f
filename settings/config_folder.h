#pragma once
// Where the tool keeps its configuration (the settings hive and the serial port aliases) and
// what it may lose without harm.

#include "private_folder.h"

#include <filesystem>
#include <optional>

// $HOME, or the user's home folder in the user database when that is unset or empty.
std::filesystem::path homeFolder();
// $XDG_CONFIG_HOME/Kestrov, or ~/.config/Kestrov when the variable is unset, empty or not
// an absolute path.
std::filesystem::path configFolder();
// $XDG_CACHE_HOME/Kestrov, or ~/.cache/Kestrov when the variable is unset, empty or not an
// absolute path.
std::filesystem::path cacheFolder();
// The cache folder, made for the user alone where missing; where it will not do (another
// user made it first in a shared $XDG_CACHE_HOME), ~/.cache/Kestrov. None when neither will.
std::optional<files::PrivateFolder> privateCacheFolder();
