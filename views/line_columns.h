#pragma once
// Where the bytes of a log line are drawn (tab_columns.h). A line may be hundreds of
// megabytes long, so nothing here walks a whole line: a line of the log long enough to matter
// carries the column of every LogText::kColumnStep-th byte (log_text.h), and only the stretch
// between two of those is read and walked.

#include "log_text.h"
#include "tab_columns.h"

#include <cstddef>
#include <string>

// The columns of line `line` of a log, which must outlive it and stay unchanged meanwhile.
class LineColumns {
public:
    LineColumns(const LogText& text, std::size_t line);

    std::size_t length() const { return length_; }
    // Columns of the whole line.
    std::size_t width() const;
    // The column at which byte `byte` (at most length()) is drawn.
    std::size_t columnOf(std::size_t byte) const;
    // The cell that holds `column`, as cellAt() tells it.
    Cell cellAt(std::size_t column) const;
    // Bytes [from, from + count) of the line, cut at its end.
    std::string bytes(std::size_t from, std::size_t count) const;

private:
    const LogText& text_;
    std::size_t line_;
    std::size_t length_;
    const LogText::Columns* steps_ = nullptr; // a long line with a tab
    std::string whole_;                       // a short line, read once
    bool tabs_ = false;
};
