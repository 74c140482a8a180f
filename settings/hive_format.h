#pragma once
// The hive file's text form in memory. Every line that an edit does not touch is kept as it
// was read, so that writing one value leaves the rest of the file as the user left it.
//
// A hive shared with other programs may hold hundreds of thousands of keys, and the tool
// reads it at every start-up: the lines stay where they were read, in the text parsed, and
// a key's values are looked at only when asked for, so that a parse takes time and memory
// in proportion to the file and next to nothing for each line.

#include "heap.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hive {

inline constexpr std::uint32_t kString = 1;
inline constexpr std::uint32_t kExpandString = 2;

// The file's text. A shared hive may hold megabytes, and what a parse takes comes in large
// blocks (heap.h): start-up with a hive of 400,000 keys spent more on the first touch of its
// fresh pages than on the parse itself.
using Text = std::basic_string<char, std::char_traits<char>, heap::LargeBlocks<char>>;
// Open addressing over indices: kNoSection or an index.
using Slots = std::vector<std::size_t, heap::LargeBlocks<std::size_t>>;

// The names of the keys from the root down, as spelled in the file; empty for the root.
using KeyPath = std::vector<std::string>;

struct Value {
    std::string name; // "" for the default value ("@")
    std::uint32_t type = 0;
    std::string data;
};

// A key's section: its header line and the lines below it up to the next header, line ends
// included, as read (or as an edit wrote them).
struct Section {
    std::string_view header;
    std::string_view body;
};

// Move-only: its lines lie in the texts it holds.
struct Hive {
    Hive() = default;
    Hive(Hive&&) = default;
    Hive& operator=(Hive&&) = default;

    std::vector<std::string_view> prelude{"REGEDIT4", ""};
    std::vector<Section, heap::LargeBlocks<Section>> sections;
    // The sections by their key's folded path, open addressing: kNoSection or an index.
    static constexpr std::size_t kNoSection = SIZE_MAX;
    Slots index;
    // The text parsed, and what edits wrote since.
    std::shared_ptr<const Text> source;
    std::deque<std::string> written;
};

// Nothing when the text is not a well-formed hive; an ambiguous file (a key or a value
// given twice) counts as malformed, since no rewrite of it could be sure to keep its meaning.
// An empty text is a hive without keys; a UTF-8 byte-order mark may precede "REGEDIT4", and
// is written back.
std::optional<Hive> parse(Text text);
Text serialize(const Hive& hive);

bool sameName(std::string_view a, std::string_view b);
// Names the file cannot hold: one with a NUL, CR or LF, or an empty key name.
bool representable(const KeyPath& path);
bool representableName(std::string_view valueName);

// A key exists when it has a section of its own or is an ancestor of one.
bool keyExists(const Hive& hive, const KeyPath& path);
// Adds a section for the key and for every missing key on its path; false when all existed.
bool addKey(Hive& hive, const KeyPath& path);
std::optional<Value> findValue(const Hive& hive, const KeyPath& path, std::string_view name);
// Sets a REG_SZ value of an existing key, replacing a value of that name whatever its type.
void setString(Hive& hive, const KeyPath& path, std::string_view name, std::string_view text);

} // namespace hive
