#pragma once
// Which lines of the log hold a text: the matcher behind Find. Text and lines are bytes of
// the 8-bit code page (code_page.h); without match case, a letter matches its other case
// there (A and a, À and à, Š and š, Ÿ and ÿ: lowerCases()). A text never spans lines, since
// it holds no line break.
//
// The scan looks at the text's first and last byte in 16 or 32 positions at once and
// compares the rest only where both agree, so that it runs at the pace of memory on text
// that rarely matches, and counts the line breaks it passes the same way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LineMatcher {
public:
    LineMatcher(std::string_view text, bool matchCase);

    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    // Where the text first stands in `bytes` from `from` on; npos when nowhere.
    std::size_t find(std::string_view bytes, std::size_t from = 0) const;
    // Appends to `found` the number of each line of `lines` that holds the text, counted
    // from `firstLine`. `lines` is whole lines, each ending in LF.
    void matchLines(std::string_view lines, std::size_t firstLine,
                    std::vector<std::size_t>& found) const;

private:
    bool matchesAt(const char* at) const;
    template <class V> std::size_t scan(const char* h, std::size_t lastStart, std::size_t& i) const;
    // The scan at 32 positions at once, compiled for the processors that have AVX2.
    std::size_t scanWide(const char* h, std::size_t lastStart, std::size_t& i) const;

    std::string text_; // without match case, each letter in lower case
    bool matchCase_;
    // The bytes that the first and the last byte of the text match: one byte twice, or a
    // letter in either case.
    unsigned char first_[2], last_[2];
    bool wide_ = false; // the processor scans 32 positions at once
};

// Line breaks (LF) in `bytes`.
std::size_t countLineBreaks(std::string_view bytes);
