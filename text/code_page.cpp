/*
 * Conversions of whole texts between bytes and UTF-16, each built character by character on
 * characterOf and byteOf.
 */
#include "code_page.h"

void charactersOf(std::string_view bytes, char16_t* out) {
    for (const char c : bytes)
        *out++ = characterOf(static_cast<unsigned char>(c));
}

std::string bytesOf(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t c : text) {
        const int byte = byteOf(c);
        // byteOf gives -1 for a character outside the code page.
        bytes.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return bytes;
}

std::string printableBytesOf(std::u16string_view text) {
    std::string bytes;
    // There is no reserve here, because dropped characters make the result shorter than the text.
    for (const char16_t c : text)
        if (const int byte = byteOf(c); byte >= 0 && !isControl(static_cast<unsigned char>(byte)))
            bytes.push_back(static_cast<char>(byte));
    return bytes;
}
