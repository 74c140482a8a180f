/*
 * Maps between byte offsets and drawn columns of one log line, either as plain text where only
 * tabs move columns, or as a terminal shows it, where a TerminalWalk decides what each byte draws.
 * Lines under LogText::kColumnStep bytes are copied once; longer ones are read in slices from the
 * nearest saved step. Plain lines use the log's column table for that; terminal lines use a
 * TerminalSteps built by terminalSteps(). A plain line without that table is treated as one column
 * per byte.
 */
#include "line_columns.h"

#include <algorithm>
#include <iterator>
#include <optional>

LineColumns::LineColumns(const LogText& text, std::size_t line)
    : text_(text), line_(line), length_(text.lineLength(line)) {
    if (length_ < LogText::kColumnStep) {
        whole_ = text.line(line);
        tabs_ = whole_.find('\t') != std::string::npos;
    } else {
        steps_ = text.columns(line);
        // tabs_ follows whether the log keeps a column table for the line; without one, byte and
        // column are taken as equal.
        tabs_ = steps_ != nullptr;
    }
}

LineColumns::LineColumns(const LogText& text, std::size_t line, const TerminalSteps* steps)
    : text_(text), line_(line), length_(text.lineLength(line)), terminal_(true) {
    if (length_ < LogText::kColumnStep)
        whole_ = text.line(line);
    else
        terminalSteps_ = steps;
}

TerminalSteps LineColumns::terminalSteps(const LogText& text, std::size_t line) {
    TerminalSteps steps;
    // The first step is the line's start at column 0, so stepBefore finds a step at or before any
    // value.
    steps.at.push_back({0, 0, {}});
    const std::size_t length = text.lineLength(line);
    TerminalWalk walk;
    const auto none = [](const Cell&, unsigned char, const TerminalStyle&) { return true; };
    std::size_t at = 0;
    while (at < length) {
        const std::string piece = text.lineSlice(line, at, TerminalSteps::kStep);
        walk.feed(piece, at, none);
        at += piece.size();
        // The step goes where the walk next stands between sequences.
        while (at < length && !walk.between()) {
            // Feeding one byte at a time stops at the first byte where the walk stands between
            // sequences, so no step lands inside an escape sequence.
            const std::string more = text.lineSlice(line, at, 64);
            for (std::size_t i = 0; i < more.size() && !walk.between(); ++i, ++at)
                walk.feed(std::string_view(more).substr(i, 1), at, none);
        }
        // No step is recorded at the very end of the line.
        if (at < length)
            steps.at.push_back({at, walk.column(), walk.style()});
    }
    walk.end(none);
    steps.width = walk.column();
    return steps;
}

TerminalSteps::Step LineColumns::stepBefore(std::size_t value,
                                            std::size_t TerminalSteps::Step::*by) const {
    if (!terminalSteps_)
        return {0, 0, {}};
    const auto& at = terminalSteps_->at;
    const auto after = std::upper_bound(at.begin(), at.end(), value,
                                        [by](std::size_t v, const auto& step) { return v < step.*by; });
    // std::prev here cannot go before the first element, since the first step's byte and column
    // are 0.
    return *std::prev(after);
}

std::size_t LineColumns::width() const {
    if (terminal_) {
        if (terminalSteps_)
            return terminalSteps_->width;
        TerminalWalk walk;
        const auto none = [](const Cell&, unsigned char, const TerminalStyle&) { return true; };
        walk.feed(whole_, 0, none);
        walk.end(none);
        return walk.column();
    }
    if (!tabs_)
        return length_;
    return steps_ ? steps_->width : columnAfter(whole_, 0);
}

std::size_t LineColumns::columnOf(std::size_t byte) const {
    byte = std::min(byte, length_);
    if (terminal_) {
        // A byte of a sequence stands where the next byte drawn does.
        std::size_t column = SIZE_MAX;
        auto first = [&](const Cell& cell, unsigned char, const TerminalStyle&) {
            if (cell.byte < byte)
                return true;
            column = cell.column;
            return false;
        };
        walkFrom(stepBefore(byte, &TerminalSteps::Step::byte), first);
        // When no drawn cell starts at or after the byte, the byte lies past the last drawn cell
        // and stands at the line's end column.
        return column == SIZE_MAX ? width() : column;
    }
    if (!tabs_)
        return byte;
    if (!steps_)
        return columnAfter(std::string_view(whole_).substr(0, byte), 0);
    // Byte b lies in stretch b / kColumnStep, which begins at byte step * kColumnStep. Only the
    // bytes from there up to b are walked, starting from the column the table holds for that
    // stretch.
    const std::size_t step = byte / LogText::kColumnStep;
    const std::size_t from = step * LogText::kColumnStep;
    return columnAfter(bytes(from, byte - from), steps_->at[step]);
}

Cell LineColumns::cellAt(std::size_t column) const {
    if (terminal_) {
        std::optional<Cell> found;
        walk(column, [&](const Cell& cell, unsigned char, const TerminalStyle&) {
            if (cell.end <= column)
                return true;
            found = cell;
            return false;
        });
        // Past the last drawn cell the column falls at the line's end: byte length, and both
        // column bounds at the line's width.
        return found ? *found : Cell{length_, width(), width()};
    }
    if (!tabs_) {
        if (column >= length_)
            return {length_, length_, length_};
        // Without tabs each byte is one column wide.
        return {column, column, column + 1};
    }
    if (!steps_)
        return ::cellAt(whole_, 0, column);
    // The last stretch that begins at or before the column holds it, or the line ends there.
    const auto after = std::upper_bound(steps_->at.begin(), steps_->at.end(), column);
    const auto step = static_cast<std::size_t>(std::distance(steps_->at.begin(), after) - 1);
    const std::size_t from = step * LogText::kColumnStep;
    Cell cell = ::cellAt(bytes(from, LogText::kColumnStep), steps_->at[step], column);
    // The walk over the slice counts bytes from 0, so the stretch's start is added back.
    cell.byte += from;
    return cell;
}

std::size_t LineColumns::edgeAt(std::size_t column) const {
    if (!terminal_)
        return cellAt(column).byte;
    // Column 0's edge is the line's start; column - 1 below needs a column of at least 1.
    if (column == 0)
        return 0;
    const TerminalSteps::Step from = stepBefore(column - 1, &TerminalSteps::Step::column);
    // The edge moves past every byte drawn left of `column`. Escape sequences just before the cell
    // at `column` therefore stay after the edge.
    std::size_t edge = from.byte;
    auto before = [&](const Cell& cell, unsigned char, const TerminalStyle&) {
        if (cell.column >= column)
            return false;
        edge = cell.byte + 1;
        return true;
    };
    walkFrom(from, before);
    return edge;
}

std::string LineColumns::bytes(std::size_t from, std::size_t count) const {
    if (length_ < LogText::kColumnStep)
        return whole_.substr(std::min(from, whole_.size()), count);
    return text_.lineSlice(line_, from, count);
}
