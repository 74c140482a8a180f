#pragma once
// A line as a terminal shows it: an escape sequence (ESC "[", its parameters and its final
// byte) takes no column and is not shown, and one that ends in "m" (SGR) sets the colours and
// the weight of the bytes after it: reset, bold, the 8 and 16 colours, 256 colours and
// 24-bit colours, foreground and background. Every other byte is drawn as the tab rule says
// (tab_columns.h); an ESC not followed by "[" is a control character like any other, and a
// byte that has no place in a sequence ends it unfinished and is drawn itself. No Qt.

#include "tab_columns.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct TerminalStyle {
    // A colour is 0, the view's own, or kSet with the red, green and blue bytes below it.
    static constexpr std::uint32_t kSet = 1u << 24;
    std::uint32_t foreground = 0, background = 0;
    bool bold = false;
    bool operator==(const TerminalStyle&) const = default;
};

// The colour of entry `index` (0 to 255) of the terminal's palette: the 16 colours, the
// 6 x 6 x 6 cube and the 24 greys; kSet included.
std::uint32_t paletteColour(unsigned index);

// A walk through the bytes of one line, fed in order, piece by piece.
class TerminalWalk {
public:
    explicit TerminalWalk(std::size_t column = 0, TerminalStyle style = {})
        : column_(column), style_(style) {}

    // Feeds the bytes that begin at byte `at` of the line: shown(cell, byte, style) is called
    // for each byte drawn, in order, and the walk stops early, returning false, when it returns
    // false.
    template <class Shown> bool feed(std::string_view bytes, std::size_t at, Shown&& shown);
    // The line has ended: an ESC still waiting for the byte after it is drawn.
    template <class Shown> void end(Shown&& shown);

    // Between sequences, where a walk may begin again with column() and style().
    bool between() const { return state_ == State::Text; }
    // The column of the next byte drawn.
    std::size_t column() const { return column_; }
    const TerminalStyle& style() const { return style_; }

private:
    enum class State : std::uint8_t { Text, Escape, Sequence };
    static constexpr unsigned char kEscape = 0x1b;
    static constexpr std::size_t kMostParameters = 32;

    template <class Shown> bool text(unsigned char c, std::size_t byte, Shown& shown);
    void parameter(unsigned char c);
    void select();

    std::size_t column_;
    TerminalStyle style_;
    State state_ = State::Text;
    std::size_t escape_ = 0; // the byte of an ESC waiting for the byte after it
    std::array<std::uint32_t, kMostParameters> parameters_{};
    std::size_t count_ = 0;
    bool selects_ = true; // no private marker nor intermediate byte: an SGR if it ends in "m"
};

template <class Shown> bool TerminalWalk::text(unsigned char c, std::size_t byte, Shown& shown) {
    if (c == kEscape) {
        state_ = State::Escape;
        escape_ = byte;
        return true;
    }
    const std::size_t from = column_;
    column_ = c == '\t' ? (column_ / kTabColumns + 1) * kTabColumns : column_ + 1;
    return shown(Cell{byte, from, column_}, c, style_);
}

template <class Shown>
bool TerminalWalk::feed(std::string_view bytes, std::size_t at, Shown&& shown) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (state_) {
        case State::Text:
            if (!text(c, at + i, shown))
                return false;
            break;
        case State::Escape:
            if (c == '[') {
                state_ = State::Sequence;
                parameters_[0] = 0;
                count_ = 0;
                selects_ = true;
                break;
            }
            state_ = State::Text;
            ++column_;
            if (!shown(Cell{escape_, column_ - 1, column_}, kEscape, style_) ||
                !text(c, at + i, shown))
                return false;
            break;
        case State::Sequence:
            if (c >= 0x40 && c <= 0x7e) {
                state_ = State::Text;
                if (c == 'm' && selects_)
                    select();
            } else if (c >= 0x20 && c <= 0x3f) {
                parameter(c);
            } else {
                state_ = State::Text;
                if (!text(c, at + i, shown))
                    return false;
            }
            break;
        }
    }
    return true;
}

template <class Shown> void TerminalWalk::end(Shown&& shown) {
    if (state_ == State::Escape) {
        state_ = State::Text;
        shown(Cell{escape_, column_, column_ + 1}, kEscape, style_);
        ++column_;
    }
    state_ = State::Text;
}
