#pragma once
// A small file of settings replaced whole: its new text goes into a temporary beside it
// (temporary_file.h), named "<name>.tmp-<pid>-<n>", which is put on the disk and renamed over
// it, so that readers and a crash see the old text or the new one, never a part of either.
// A symbolic link in the file's place stays a link: the operations act on what it names.

#include <filesystem>
#include <string_view>

namespace files {

// The file that operations act on: the target of a symbolic link (of a chain of them), also
// when the target does not exist yet, so that the first write creates it there.
std::filesystem::path followLinks(const std::filesystem::path& file);

// Writes `text` as the new `file`, creating its folder when needed; a file that was there
// keeps its permissions. 0, or the errno of the failure: the old file is then untouched and
// the temporary removed.
int replaceFile(const std::filesystem::path& file, std::string_view text);

// Removes the temporaries that writers of `file` (replaceFile), killed part way, left beside
// it and beside the file that a link in its place names.
void removeAbandonedReplacements(const std::filesystem::path& file);

} // namespace files
