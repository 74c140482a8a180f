#pragma once
// Where the bytes of a log line are drawn (tab_columns.h). A line may be hundreds of
// megabytes long, so nothing here walks a whole line: a line of the log long enough to matter
// carries the column of every LogText::kColumnStep-th byte (log_text.h), and only the stretch
// between two of those is read and walked.

#include "log_text.h"
#include "tab_columns.h"
#include "terminal_text.h"

#include <cstddef>
#include <string>
#include <vector>

// Where a walk through a long line as a terminal shows it (terminal_text.h) may begin: the
// first is the line's start, then one after about every kStep bytes, where the walk next stands
// between sequences.
struct TerminalSteps {
    static constexpr std::size_t kStep = 1024;
    struct Step {
        std::size_t byte, column;
        TerminalStyle style;
    };
    std::vector<Step> at;
    std::size_t width = 0; // the columns of the whole line
};

// The columns of line `line` of a log, which must outlive it and stay unchanged meanwhile.
class LineColumns {
public:
    LineColumns(const LogText& text, std::size_t line);
    // The line as a terminal shows it; a line of at least LogText::kColumnStep bytes needs its
    // steps (terminalSteps()), which must outlive this.
    LineColumns(const LogText& text, std::size_t line, const TerminalSteps* steps);
    static TerminalSteps terminalSteps(const LogText& text, std::size_t line);

    bool terminal() const { return terminal_; }

    std::size_t length() const { return length_; }
    // Columns of the whole line.
    std::size_t width() const;
    // The column at which byte `byte` (at most length()) is drawn.
    std::size_t columnOf(std::size_t byte) const;
    // The cell that holds `column`, as cellAt() tells it.
    Cell cellAt(std::size_t column) const;
    // The byte at the edge just before column `column`: that of the cell there or, drawn as a
    // terminal does, the one after the last byte drawn before it, so that the sequences at an
    // edge go with what follows them.
    std::size_t edgeAt(std::size_t column) const;
    // Bytes [from, from + count) of the line, cut at its end.
    std::string bytes(std::size_t from, std::size_t count) const;
    // As a terminal shows the line: shown(cell, byte, style) for each byte drawn, in order, from
    // the last place where a walk may begin at or before `column`, until it returns false.
    template <class Shown> void walk(std::size_t column, Shown&& shown) const;

private:
    const LogText& text_;
    std::size_t line_;
    std::size_t length_;
    const LogText::Columns* steps_ = nullptr; // a long line with a tab
    std::string whole_;                       // a short line, read once
    bool tabs_ = false;
    // The last step whose byte (or column) is at most `value`.
    TerminalSteps::Step stepBefore(std::size_t value, std::size_t TerminalSteps::Step::*by) const;
    template <class Shown> void walkFrom(const TerminalSteps::Step& from, Shown& shown) const;

    bool terminal_ = false;
    const TerminalSteps* terminalSteps_ = nullptr; // a long line as a terminal shows it
};

template <class Shown> void LineColumns::walk(std::size_t column, Shown&& shown) const {
    walkFrom(stepBefore(column, &TerminalSteps::Step::column), shown);
}

template <class Shown> void LineColumns::walkFrom(const TerminalSteps::Step& from, Shown& shown) const {
    TerminalWalk walk(from.column, from.style);
    if (!terminalSteps_) {
        if (walk.feed(whole_, 0, shown))
            walk.end(shown);
        return;
    }
    for (std::size_t at = from.byte; at < length_; at += TerminalSteps::kStep)
        if (!walk.feed(bytes(at, TerminalSteps::kStep), at, shown))
            return;
    walk.end(shown);
}
