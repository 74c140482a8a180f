#include "line_columns.h"

#include <algorithm>
#include <iterator>

LineColumns::LineColumns(const LogText& text, std::size_t line)
    : text_(text), line_(line), length_(text.lineLength(line)) {
    if (length_ < LogText::kColumnStep) {
        whole_ = text.line(line);
        tabs_ = whole_.find('\t') != std::string::npos;
    } else {
        steps_ = text.columns(line);
        tabs_ = steps_ != nullptr;
    }
}

std::size_t LineColumns::width() const {
    if (!tabs_)
        return length_;
    return steps_ ? steps_->width : columnAfter(whole_, 0);
}

std::size_t LineColumns::columnOf(std::size_t byte) const {
    byte = std::min(byte, length_);
    if (!tabs_)
        return byte;
    if (!steps_)
        return columnAfter(std::string_view(whole_).substr(0, byte), 0);
    const std::size_t step = byte / LogText::kColumnStep;
    const std::size_t from = step * LogText::kColumnStep;
    return columnAfter(bytes(from, byte - from), steps_->at[step]);
}

Cell LineColumns::cellAt(std::size_t column) const {
    if (!tabs_) {
        if (column >= length_)
            return {length_, length_, length_};
        return {column, column, column + 1};
    }
    if (!steps_)
        return ::cellAt(whole_, 0, column);
    // The last stretch that begins at or before the column holds it, or the line ends there.
    const auto after = std::upper_bound(steps_->at.begin(), steps_->at.end(), column);
    const auto step = static_cast<std::size_t>(std::distance(steps_->at.begin(), after) - 1);
    const std::size_t from = step * LogText::kColumnStep;
    Cell cell = ::cellAt(bytes(from, LogText::kColumnStep), steps_->at[step], column);
    cell.byte += from;
    return cell;
}

std::string LineColumns::bytes(std::size_t from, std::size_t count) const {
    if (length_ < LogText::kColumnStep)
        return whole_.substr(std::min(from, whole_.size()), count);
    return text_.lineSlice(line_, from, count);
}
