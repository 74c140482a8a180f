#pragma once
// How 8-bit log text is drawn: each byte is one character of the system code page
// (code_page.h), a tab moves to the next multiple of eight columns (tab_columns.h), and
// other control characters and the bytes the code page leaves undefined show as a middle
// dot, so that nothing invisible shifts the columns.

#include "code_page.h"
#include "tab_columns.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <string>
#include <string_view>

// The character a byte other than a tab is drawn as.
inline QChar shownCharacter(unsigned char c) {
    return isControl(c) ? QChar(0x00b7) : QChar(characterOf(c));
}
// The bytes as drawn from `column` on, tabs expanded to blanks.
QString displayText(std::string_view bytes, std::size_t column = 0);
// The bytes as drawn where the text layout expands tabs itself: one character per byte,
// a tab left as it is.
QString displayCharacters(std::string_view bytes);
// The window's text for the code page's conversions (code_page.h, line_bytes.h).
inline std::u16string_view utf16(QStringView text) {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}
// 8-bit text as the clipboard, the boxes and the port selector show it.
QString fromBytes(std::string_view bytes);
// Text as 8-bit bytes, a character the code page does not hold as "?" (bytesOf()).
inline std::string toBytes(QStringView text) {
    return bytesOf(utf16(text));
}
