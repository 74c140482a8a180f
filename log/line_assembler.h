#pragma once
// Framing of the device's text: LF ends a line, CR is dropped wherever it stands, and every
// other byte, NUL included, is text. The head of a line is its text before the first ":".

#include "byte_buffer.h"
#include "verbatim_lines.h"

#include <algorithm>
#include <string_view>

// A line's head, and whether it holds the assembler's watched text: found while the head
// arrived, so that a line of any length is not searched again at its end.
struct LineHead {
    std::string_view text;
    bool holdsWatched = false;
    operator std::string_view() const { return text; }
};

class LineAssembler {
public:
    // Lines holding `watched` (a text that outlives the assembler) anywhere always come one
    // by one, with their heads.
    explicit LineAssembler(std::string_view watched) : watched_(watched) {}

    // The line being received, as the log will show it.
    ByteBuffer PendingLine;
    // The same bytes up to the first ":", all that the inspection of the head needs: the
    // start of PendingLine itself, so that a line of any length is held only once.
    std::string_view ParseLine() const { return PendingLine.view().substr(0, headLength_); }

    // Feeds received bytes. onLineEnd(LineHead, line) runs at each LF, after which both lines
    // start afresh; onText(bytes) gets the text that joins the pending line and is still
    // pending when the feed returns. A line that ends within the same feed goes straight to
    // onLineEnd: between two feeds nothing can show it as pending. Whole lines that are
    // their own log text (see verbatimLines) may instead come in runs to onLines(lines), as
    // received, CR LF and all. A line that had to be gathered (it was pending across feeds,
    // or held a stray CR) comes to onLineEnd as the PendingLine buffer itself, which
    // onLineEnd may take, leaving it empty; every other line comes as a std::string_view.
    template <class OnText, class OnLineEnd, class OnLines>
    void feed(std::string_view bytes, OnText&& onText, OnLineEnd&& onLineEnd, OnLines&& onLines) {
        // A run is looked for where one may begin: at the start, and after a line that came
        // on its own but ended in CR LF (a marker line, say). A line after a run cannot
        // begin one, and a device that ends its lines otherwise is not scanned at each line.
        bool runMayFollow = true;
        for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos;
             lf = bytes.find('\n')) {
            if (runMayFollow && PendingLine.empty()) {
                if (const std::size_t run = verbatimLines(bytes, watched_)) {
                    onLines(bytes.substr(0, run));
                    bytes.remove_prefix(run);
                    runMayFollow = false;
                    continue;
                }
            }
            const std::string_view text = bytes.substr(0, lf);
            bytes.remove_prefix(lf + 1);
            runMayFollow = text.ends_with('\r');
            // Most lines arrive whole and end in CR LF: they are passed on where they lie.
            if (PendingLine.empty()) {
                const std::size_t cr = text.find('\r');
                if (cr == std::string_view::npos || cr + 1 == text.size()) {
                    const std::string_view line = text.substr(0, cr);
                    const std::string_view head = line.substr(0, line.find(':'));
                    onLineEnd(LineHead{head, head.find(watched_) != std::string_view::npos}, line);
                    continue;
                }
            }
            join(text);
            onLineEnd(LineHead{ParseLine(), headHolds_}, PendingLine);
            PendingLine.clear();
            headLength_ = 0;
            headHolds_ = false;
            headComplete_ = false;
        }
        const std::string_view added = join(bytes);
        if (!added.empty())
            onText(added);
    }

private:
    // Adds text to the pending line; returns what it added.
    std::string_view join(std::string_view text) {
        const std::size_t before = PendingLine.size();
        PendingLine.appendWithout('\r', text);
        const std::string_view added = PendingLine.view().substr(before);
        if (!headComplete_) {
            const std::size_t colon = added.find(':');
            headComplete_ = colon != std::string_view::npos;
            headLength_ = before + (headComplete_ ? colon : added.size());
            // Only the new part of the head, and the bytes before it that could begin the
            // watched text, are searched.
            const std::size_t overlap =
                std::min(before, std::max<std::size_t>(watched_.size(), 1) - 1);
            const std::string_view fresh =
                PendingLine.view().substr(before - overlap, headLength_ - (before - overlap));
            headHolds_ = headHolds_ || fresh.find(watched_) != std::string_view::npos;
        }
        return added;
    }

    std::string_view watched_;
    bool headComplete_ = false; // a ":" has ended the head of the pending line
    std::size_t headLength_ = 0;
    bool headHolds_ = false; // the head so far holds the watched text
};
