#pragma once
// The system code page of the operator's workstation, Windows-1252, in which every byte is
// one character. Bytes 0x80 to 0x9F are characters of its own there (the euro sign, curly
// quotes, the ellipsis and so on), except five that it leaves undefined (0x81, 0x8D, 0x8F,
// 0x90 and 0x9D): those stand for the control characters of the same number, as the
// system's own conversions give them, so that every byte comes back from its character.

// The character of a byte.
char16_t characterOf(unsigned char byte);
// The byte of a character; -1 when the code page has none for it.
int byteOf(char16_t character);
// Bytes that show no character: the control characters and the five undefined bytes.
bool isControl(unsigned char byte);
