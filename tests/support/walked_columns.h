#pragma once
// Where the bytes of a line are drawn, walked byte by byte as plainly as it can be said: the
// model that the log's and the views' columns are held against.

#include <cstddef>
#include <string_view>
#include <vector>

// The column of each byte of a line and, last, the column after it.
inline std::vector<std::size_t> walkedColumns(std::string_view line) {
    std::vector<std::size_t> columns;
    columns.reserve(line.size() + 1);
    std::size_t column = 0;
    for (const char c : line) {
        columns.push_back(column);
        column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
    }
    columns.push_back(column);
    return columns;
}
