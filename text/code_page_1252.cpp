#include "code_page.h"

namespace {
constexpr char16_t kUndefined = 0;
// The characters of 0x80 to 0x9F, eight to a row.
// clang-format off
constexpr char16_t kHigh[32] = {
    0x20ac, kUndefined, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
    0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, kUndefined, 0x017d, kUndefined,
    kUndefined, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
    0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, kUndefined, 0x017e, 0x0178,
};
// clang-format on

bool inHigh(unsigned c) {
    return c >= 0x80 && c < 0xa0;
}

// The letters of the upper half pair as Latin-1's do, less the multiplication sign; those of
// 0x80 to 0x9F have their own places.
constexpr std::array<unsigned char, 256> kLower = [] {
    std::array<unsigned char, 256> lower{};
    for (int b = 0; b < 256; ++b)
        lower[b] = static_cast<unsigned char>(b);
    for (int b = 'A'; b <= 'Z'; ++b)
        lower[b] = static_cast<unsigned char>(b + 0x20);
    for (int b = 0xC0; b <= 0xDE; ++b)
        if (b != 0xD7) // the multiplication sign
            lower[b] = static_cast<unsigned char>(b + 0x20);
    lower[0x8A] = 0x9A; // Š
    lower[0x8C] = 0x9C; // Œ
    lower[0x8E] = 0x9E; // Ž
    lower[0x9F] = 0xFF; // Ÿ
    return lower;
}();
} // namespace

char16_t characterOf(unsigned char byte) {
    if (!inHigh(byte) || kHigh[byte - 0x80] == kUndefined)
        return byte;
    return kHigh[byte - 0x80];
}

int byteOf(char16_t character) {
    if (character < 0x80 || (character >= 0xa0 && character <= 0xff))
        return character;
    if (inHigh(character))
        return kHigh[character - 0x80] == kUndefined ? character : -1;
    for (unsigned i = 0; i < 32; ++i)
        if (kHigh[i] == character)
            return static_cast<int>(0x80 + i);
    return -1;
}

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f || (inHigh(byte) && kHigh[byte - 0x80] == kUndefined);
}

const std::array<unsigned char, 256>& lowerCases() {
    return kLower;
}
