#pragma once
// Where the bytes of a line are drawn: each byte takes one column, and a tab runs to the
// next multiple of eight. The rule is the text's own: the log keeps these columns for its
// long lines, the views draw by them.

#include <cstddef>
#include <string_view>

constexpr std::size_t kTabColumns = 8;

// The column just after `bytes`, drawn from `column` on.
std::size_t columnAfter(std::string_view bytes, std::size_t column);

// The cell of one byte: the byte, the column it begins at and the column after it.
struct Cell {
    std::size_t byte, column, end;
};
// The cell that holds `target` among `bytes` drawn from `column` on; past the end, the cell
// {bytes.size(), c, c} with c the column after the bytes.
Cell cellAt(std::string_view bytes, std::size_t column, std::size_t target);
