#pragma once
// Where the tool keeps its configuration (the settings hive and the serial port aliases) and
// what it may lose without harm.

#include <filesystem>

// $HOME, or the user's home folder in the user database when that is unset or empty.
std::filesystem::path homeFolder();
// $XDG_CONFIG_HOME/Kestrov, or ~/.config/Kestrov when the variable is unset, empty or not
// an absolute path.
std::filesystem::path configFolder();
// $XDG_CACHE_HOME/Kestrov, or ~/.cache/Kestrov when the variable is unset, empty or not an
// absolute path.
std::filesystem::path cacheFolder();
