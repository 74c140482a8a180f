#pragma once
// How 8-bit log text is drawn: each byte is one Latin-1 character, a tab moves to the next
// multiple of eight columns, and other control characters show as a middle dot so that
// nothing invisible shifts the columns.

#include <QString>

#include <cstddef>
#include <string_view>

constexpr int kTabColumns = 8;

QString displayText(std::string_view bytes);
// The column at which byte `index` of the line is drawn.
std::size_t displayColumn(std::string_view bytes, std::size_t index);
// The byte drawn at (or just right of) `column`; bytes.size() past the end.
std::size_t byteAtColumn(std::string_view bytes, std::size_t column);
// 8-bit text as the clipboard and the boxes show it.
QString fromBytes(std::string_view bytes);
