#pragma once
// The system code page of the operator's workstation, Windows-1252, in which every byte is
// one character. Bytes 0x80 to 0x9F are characters of its own there (the euro sign, curly
// quotes, the ellipsis and so on), except five that it leaves undefined (0x81, 0x8D, 0x8F,
// 0x90 and 0x9D): those stand for the control characters of the same number, as the
// system's own conversions give them, so that every byte comes back from its character.
//
// The characters of the bytes are the system's (code_page_1252.cpp here); the conversions
// of whole texts are built on them.

#include <array>
#include <string>
#include <string_view>

// The character of a byte.
char16_t characterOf(unsigned char byte);
// The byte of a character; -1 when the code page has none for it.
int byteOf(char16_t character);
// Bytes that show no character: the control characters and the five undefined bytes.
bool isControl(unsigned char byte);
// The lower case of each byte, by byte: a letter's other case where the code page has one
// (A and a, À and à, Š and š, Ÿ and ÿ), else the byte itself.
const std::array<unsigned char, 256>& lowerCases();

// The characters of `bytes`, one for each, written to `out`, which has room for them all.
void charactersOf(std::string_view bytes, char16_t* out);
// Text as 8-bit bytes, a character the code page does not hold as "?" (as the system's own
// conversion does).
std::string bytesOf(std::u16string_view text);
// The bytes of the printable characters of typed text. A control character, or one outside
// the code page, has no byte to send: a stand-in would put on the line what the operator
// never typed.
std::string printableBytesOf(std::u16string_view text);
