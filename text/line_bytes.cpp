/*
 * Turns text into the bytes sent on the line, one CR for each line end, and counts the characters
 * that have no byte.
 */
#include "line_bytes.h"

#include "code_page.h"

namespace {
bool isHighSurrogate(char16_t c) {
    return c >= 0xd800 && c < 0xdc00;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xdc00 && c < 0xe000;
}
} // namespace

std::optional<char> codePageByte(char32_t c) {
    // This is checked before the narrowing cast, which would wrap larger values onto other
    // characters.
    if (c > 0xffff)
        return std::nullopt;
    const int byte = byteOf(static_cast<char16_t>(c));
    if (byte < 0)
        return std::nullopt;
    return static_cast<char>(byte);
}

LineBytes lineBytes(std::u16string_view text) {
    LineBytes out;
    out.bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            // CR LF is one line end, so the LF is skipped.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out.bytes.push_back('\r');
            continue;
        }
        char32_t code = c;
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
            code = 0x10000 + ((char32_t{c} - 0xd800) << 10) + (char32_t{text[++i]} - 0xdc00);
        if (const auto byte = codePageByte(code))
            out.bytes.push_back(*byte);
        else
            ++out.refused;
    }
    return out;
}
