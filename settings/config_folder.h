#pragma once
// Where the tool keeps its configuration: the settings hive and the serial port aliases.

#include <filesystem>

// $XDG_CONFIG_HOME/Kestrov, or ~/.config/Kestrov when the variable is unset, empty or not
// an absolute path.
std::filesystem::path configFolder();
