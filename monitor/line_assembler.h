#pragma once
// Framing of the device's text: LF ends a line, CR is dropped wherever it stands, and every
// other byte, NUL included, is text. The head of a line is its text before the first ":".

#include <string>
#include <string_view>

class LineAssembler {
public:
    // The line being received, as the log will show it.
    std::string PendingLine;
    // The same bytes, kept for inspection of the head.
    std::string ParseLine;

    // Feeds received bytes. onText(bytes) gets each run of text as it joins the pending
    // line; onLineEnd(head, line) runs at each LF, after which both lines start afresh.
    template <class OnText, class OnLineEnd>
    void feed(std::string_view bytes, OnText&& onText, OnLineEnd&& onLineEnd) {
        while (!bytes.empty()) {
            const std::size_t lf = bytes.find('\n');
            const std::size_t before = PendingLine.size();
            appendWithoutCr(bytes.substr(0, lf));
            ParseLine.append(PendingLine, before);
            if (PendingLine.size() > before)
                onText(std::string_view(PendingLine).substr(before));
            if (lf == std::string_view::npos)
                return;
            const std::size_t colon = ParseLine.find(':');
            if (colon != std::string::npos)
                ParseLine.resize(colon);
            onLineEnd(std::string_view(ParseLine), std::string_view(PendingLine));
            ParseLine.clear();
            PendingLine.clear();
            bytes.remove_prefix(lf + 1);
        }
    }

private:
    void appendWithoutCr(std::string_view run);
};
