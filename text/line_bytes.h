#pragma once
// Text as it goes to the line when it is sent rather than typed: each character one byte
// of the 8-bit code page, and each line end (CR LF, LF or CR) one CR, as Enter sends.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct LineBytes {
    std::string bytes;
    std::size_t refused = 0; // characters the code page has no byte for, left out
};
// `text` in UTF-16, a character beyond its first plane as its two surrogates.
LineBytes lineBytes(std::u16string_view text);

// The 8-bit code page's byte for a character (code_page.h), if it has one.
std::optional<char> codePageByte(char32_t c);
