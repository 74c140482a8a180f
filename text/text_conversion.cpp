/*
 * Parses a 32-bit integer in decimal or hexadecimal and throws EConvertError on anything else; it
 * also cuts the folder from a file name and the blank ends from text.
 */
#include "text_conversion.h"

#include <cstdint>
#include <string_view>

namespace {

int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// The sign applies to the number as written, and the result must be that value: "$FFFFFFFF"
// is 4294967295 and so out of range rather than -1, while "-$80000000" is -2147483648.
std::int32_t StrToInt(const std::string& text) {
    // Built once, so that every failure quotes the whole input as it was given.
    const EConvertError failure("'" + text + "' is not a valid integer value");
    std::string_view s = text;
    // Only leading spaces are skipped; a trailing space fails as a bad digit.
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    bool hex = false;
    // The hex prefix is "$", "x" or "0x"; "0x" with nothing after it fails as empty.
    if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
        hex = true;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s.remove_prefix(2);
    }
    if (s.empty())
        throw failure;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    std::uint64_t magnitude = 0;
    for (char c : s) {
        const int d = digitValue(c, hex);
        if (d < 0)
            throw failure;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        // This is checked after each digit, so the magnitude stays at most 2^35 + 15 and never
        // overflows 64 bits.
        if (magnitude > limit)
            throw failure;
    }
    // Negating in 64 bits lets 2^31 become -2147483648 without overflowing a 32-bit value.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

std::string folderPart(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    // The slash is kept: "logs/a.txt" gives "logs/", and a name with no slash gives an empty
    // string.
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string trimmed(const std::string& text) {
    // Bytes 0 to 32 are space and the control characters; bytes from 0x80 up are kept.
    const auto isSpaceOrControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpaceOrControl(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrControl(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}
