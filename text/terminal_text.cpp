/*
 * Colours of the terminal palette and the SGR half of TerminalWalk: parameter gathers the digits
 * and separators that feed passes on inside a sequence, and select applies them to the style when
 * the sequence ends in "m".
 */
#include "terminal_text.h"

namespace {
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // kSet keeps black, rgb(0, 0, 0), apart from 0, the view's own colour.
    return TerminalStyle::kSet | r << 16 | g << 8 | b;
}

// xterm's own.
constexpr std::array<std::uint32_t, 16> kSixteen = {
    rgb(0x00, 0x00, 0x00), rgb(0xcd, 0x00, 0x00), rgb(0x00, 0xcd, 0x00), rgb(0xcd, 0xcd, 0x00),
    rgb(0x00, 0x00, 0xee), rgb(0xcd, 0x00, 0xcd), rgb(0x00, 0xcd, 0xcd), rgb(0xe5, 0xe5, 0xe5),
    rgb(0x7f, 0x7f, 0x7f), rgb(0xff, 0x00, 0x00), rgb(0x00, 0xff, 0x00), rgb(0xff, 0xff, 0x00),
    rgb(0x5c, 0x5c, 0xff), rgb(0xff, 0x00, 0xff), rgb(0x00, 0xff, 0xff), rgb(0xff, 0xff, 0xff)};
} // namespace

std::uint32_t paletteColour(unsigned index) {
    if (index < 16)
        return kSixteen[index];
    if (index < 232) {
        // The cube levels are 0, 95, 135, 175, 215 and 255; index 196 gives n = 180 and parts 5,
        // 0, 0, so full red.
        const auto level = [](unsigned n) { return n == 0 ? 0u : 55 + 40 * n; };
        const unsigned n = index - 16;
        return rgb(level(n / 36), level(n / 6 % 6), level(n % 6));
    }
    // The greys run from 8 at index 232 to 238 at index 255.
    const std::uint32_t grey = 8 + 10 * (index - 232);
    return rgb(grey, grey, grey);
}

void TerminalWalk::parameter(unsigned char c) {
    if (c >= '0' && c <= '9') {
        std::uint32_t& p = parameters_[count_];
        // Past 0xffff a parameter stops growing, so it cannot overflow; such a value matches no
        // case in select.
        p = p > 0xffff ? p : p * 10 + (c - '0');
    } else if (c == ';' || c == ':') {
        // Colons separate the parts of one colour as semicolons do: "38:5:n" is "38;5;n".
        if (count_ + 1 < kMostParameters)
            parameters_[++count_] = 0;
    } else {
        selects_ = false; // a private marker ("<=>?") or an intermediate byte
    }
}

void TerminalWalk::select() {
    // An empty sequence, ESC "[m", still has one parameter, 0, and so resets the style.
    const std::size_t n = count_ + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = parameters_[i];
        // 38 and 48 take the colour from the parameters after them: 5 and an entry of the
        // palette, or 2 and red, green and blue.
        if (p == 38 || p == 48) {
            std::uint32_t colour = 0;
            if (i + 2 < n && parameters_[i + 1] == 5) {
                if (parameters_[i + 2] < 256)
                    colour = paletteColour(parameters_[i + 2]);
                // Together with the loop's own ++i, this steps past the 5 and the entry.
                i += 2;
            } else if (i + 4 < n && parameters_[i + 1] == 2) {
                if (parameters_[i + 2] < 256 && parameters_[i + 3] < 256 && parameters_[i + 4] < 256)
                    colour = rgb(parameters_[i + 2], parameters_[i + 3], parameters_[i + 4]);
                i += 4;
            } else {
                return; // the rest cannot be told apart from the colour's parts
            }
            // A part of 256 or more leaves the colour unchanged, yet its parameters are still
            // passed over.
            if (colour != 0)
                (p == 38 ? style_.foreground : style_.background) = colour;
        } else if (p == 0) {
            style_ = {};
        } else if (p == 1) {
            style_.bold = true;
        } else if (p == 22) {
            style_.bold = false;
        } else if (p >= 30 && p <= 37) {
            style_.foreground = paletteColour(p - 30);
        } else if (p == 39) {
            style_.foreground = 0;
        } else if (p >= 40 && p <= 47) {
            style_.background = paletteColour(p - 40);
        } else if (p == 49) {
            style_.background = 0;
        } else if (p >= 90 && p <= 97) {
            // The bright colours are palette entries 8 to 15.
            style_.foreground = paletteColour(p - 90 + 8);
        } else if (p >= 100 && p <= 107) {
            style_.background = paletteColour(p - 100 + 8);
        }
    }
}
