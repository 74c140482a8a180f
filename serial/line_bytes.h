#pragma once
// Text as it goes to the line when it is sent rather than typed: each character one byte
// of the 8-bit code page, and each line end (CR LF, LF or CR) one CR, as Enter sends.

#include <QStringView>

#include <cstddef>
#include <optional>
#include <string>

struct LineBytes {
    std::string bytes;
    std::size_t refused = 0; // characters the code page has no byte for, left out
};
LineBytes lineBytes(QStringView text);

// The 8-bit code page's byte for a character (code_page.h), if it has one.
std::optional<char> codePageByte(char32_t c);
