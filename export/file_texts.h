#pragma once
// How the export's and the recording's failures name their file and word the system's
// reason.

#include <filesystem>
#include <string>

// The name as the file is reached: relative names stay relative, so that they resolve
// against the working folder itself, wherever it now is.
std::filesystem::path targetOf(const std::string& fileName);
// The name expanded to a full path against the working folder.
std::string fullPathOf(const std::string& fileName);
// The system's text for an error code, without the trailing full stops, blanks and line
// breaks that would double up with the full stop the error box adds.
std::string systemText(int err);
