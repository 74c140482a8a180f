#pragma once
// Framing of the device's text: LF ends a line, CR is dropped wherever it stands, and every
// other byte, NUL included, is text. The head of a line is its text before the first ":".

#include "byte_buffer.h"

#include <string_view>

class LineAssembler {
public:
    // The line being received, as the log will show it.
    ByteBuffer PendingLine;
    // The same bytes up to the first ":", all that the inspection of the head needs.
    ByteBuffer ParseLine;

    // Feeds received bytes. onText(bytes) gets each run of text as it joins the pending
    // line; onLineEnd(head, line) runs at each LF, after which both lines start afresh.
    template <class OnText, class OnLineEnd>
    void feed(std::string_view bytes, OnText&& onText, OnLineEnd&& onLineEnd) {
        while (!bytes.empty()) {
            const std::size_t lf = bytes.find('\n');
            const std::size_t before = PendingLine.size();
            PendingLine.appendWithout('\r', bytes.substr(0, lf));
            const std::string_view added = PendingLine.view().substr(before);
            if (!headComplete_) {
                const std::size_t colon = added.find(':');
                ParseLine.append(added.substr(0, colon));
                headComplete_ = colon != std::string_view::npos;
            }
            if (!added.empty())
                onText(added);
            if (lf == std::string_view::npos)
                return;
            onLineEnd(ParseLine.view(), PendingLine.view());
            ParseLine.clear();
            PendingLine.clear();
            headComplete_ = false;
            bytes.remove_prefix(lf + 1);
        }
    }

private:
    bool headComplete_ = false; // a ":" has ended the head of the pending line
};
