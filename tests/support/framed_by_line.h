#pragma once
// What the log must hold for bytes a device sent, kept as plainly as possible: LF ends a
// line, CR is dropped, every other byte is text, and each line goes into the log followed by
// CR LF.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

struct FramedText {
    std::string text;
    std::size_t lines = 0;
    std::size_t longest = 0;
};

inline FramedText framedByLine(std::string_view sent) {
    FramedText framed;
    std::size_t length = 0;
    for (const char c : sent) {
        if (c == '\n') {
            framed.text += "\r\n";
            ++framed.lines;
            framed.longest = std::max(framed.longest, length);
            length = 0;
        } else if (c != '\r') {
            framed.text.push_back(c);
            ++length;
        }
    }
    // The bytes after the last LF are no line of the log yet.
    framed.text.resize(framed.text.size() - length);
    return framed;
}
