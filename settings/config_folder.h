#pragma once
// Where the tool keeps its configuration (the settings hive and the serial port aliases) and
// what it may lose without harm.

#include <filesystem>

// $XDG_CONFIG_HOME/Kestrov, or ~/.config/Kestrov when the variable is unset, empty or not
// an absolute path.
std::filesystem::path configFolder();
// $XDG_CACHE_HOME/Kestrov, or ~/.cache/Kestrov when the variable is unset, empty or not an
// absolute path.
std::filesystem::path cacheFolder();
