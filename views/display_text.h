#pragma once
// How 8-bit log text is drawn: each byte is one Latin-1 character, a tab moves to the next
// multiple of eight columns (line_columns.h), and other control characters show as a middle
// dot so that nothing invisible shifts the columns.

#include "line_columns.h"

#include <QString>

#include <cstddef>
#include <string_view>

// The bytes as drawn from `column` on, tabs expanded to blanks.
QString displayText(std::string_view bytes, std::size_t column = 0);
// 8-bit text as the clipboard and the boxes show it.
QString fromBytes(std::string_view bytes);
