/*
 * Finds the text by first picking positions whose first and last bytes agree with the text's, then
 * comparing the whole text there. Without match case, the text is lowered once at construction and
 * each byte looked at is lowered through kLower as it is compared; first_ and last_ hold both
 * cases, so the first pass needs no lowering. find runs the 32-wide scan when the processor has
 * it, then the 16-wide one, then goes byte by byte, each going on from the position `i` where the
 * one before stopped. matchLines turns hits into line numbers, counting line breaks only across
 * the bytes between hits.
 */
#include "line_matcher.h"

#include "byte_vectors.h"
#include "code_page.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// The lower case of each byte of the code page.
const std::array<unsigned char, 256>& kLower = lowerCases();

// The other case of a lower-case letter; the byte itself for anything else.
unsigned char upperOf(unsigned char lower) {
    // Takes the first byte in table order, other than `lower`, whose lower case is `lower`:
    // upperOf('a') is 'A'.
    for (int b = 0; b < 256; ++b)
        if (kLower[b] == lower && b != lower)
            return static_cast<unsigned char>(b);
    return lower;
}

unsigned char at(const char* p) {
    return static_cast<unsigned char>(*p);
}

} // namespace

LineMatcher::LineMatcher(std::string_view text, bool matchCase)
    : text_(text), matchCase_(matchCase) {
#ifdef KESTROV_BYTES32
    wide_ = simd::hasAvx2();
#endif
    if (text_.empty())
        return;
    if (!matchCase_)
        for (char& c : text_)
            c = static_cast<char>(kLower[static_cast<unsigned char>(c)]);
    const unsigned char first = at(&text_.front());
    const unsigned char last = at(&text_.back());
    first_[0] = first;
    last_[0] = last;
    // With match case both entries are the same byte, so either comparison gives the same answer.
    first_[1] = matchCase_ ? first : upperOf(first);
    last_[1] = matchCase_ ? last : upperOf(last);
}

bool LineMatcher::matchesAt(const char* p) const {
    if (matchCase_)
        return std::memcmp(p, text_.data(), text_.size()) == 0;
    for (std::size_t k = 0; k < text_.size(); ++k)
        if (kLower[at(p + k)] != at(&text_[k]))
            return false;
    return true;
}

// Where the text's first and last bytes both agree, V::kWidth positions at once from i on, as
// far as whole vectors go; i is left where it stopped.
template <class V>
KESTROV_SCAN std::size_t LineMatcher::scan(const char* h, std::size_t lastStart,
                                           std::size_t& i) const {
    const std::size_t back = text_.size() - 1;
    const V f0 = V::all(static_cast<char>(first_[0])), f1 = V::all(static_cast<char>(first_[1]));
    const V l0 = V::all(static_cast<char>(last_[0])), l1 = V::all(static_cast<char>(last_[1]));
    // Every start in the vector is then at most lastStart, so the load at i + back ends inside
    // `bytes`. With 40 bytes and a text of 5, lastStart is 35: vectors of 16 start at 0 and 16,
    // and the positions from 32 to 35 are left to the byte-by-byte loop.
    for (; i + V::kWidth <= lastStart + 1; i += V::kWidth) {
        const V a = V::load(h + i), b = V::load(h + i + back);
        std::uint32_t mask = ((equal(a, f0) | equal(a, f1)) & (equal(b, l0) | equal(b, l1))).mask();
        // Clearing the lowest set bit visits the candidates in ascending order, so the first one
        // confirmed is the leftmost.
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t start = i + static_cast<std::size_t>(std::countr_zero(mask));
            if (matchesAt(h + start))
                return start;
        }
    }
    return std::string_view::npos;
}

#ifdef KESTROV_BYTES32
KESTROV_AVX2 std::size_t LineMatcher::scanWide(const char* h, std::size_t lastStart,
                                               std::size_t& i) const {
    return scan<simd::Bytes32>(h, lastStart, i);
}
#endif

std::size_t LineMatcher::find(std::string_view bytes, std::size_t from) const {
    const std::size_t n = text_.size();
    // With fewer bytes than the text, lastStart would wrap around below zero.
    if (n == 0 || bytes.size() < n)
        return std::string_view::npos;
    const char* h = bytes.data();
    const std::size_t lastStart = bytes.size() - n;
    std::size_t i = from;
#ifdef KESTROV_BYTES32
    if (wide_)
        if (const std::size_t at = scanWide(h, lastStart, i); at != std::string_view::npos)
            return at;
#endif
#ifdef KESTROV_BYTES16
    if (const std::size_t at = scan<simd::Bytes16>(h, lastStart, i); at != std::string_view::npos)
        return at;
#endif
    for (; i <= lastStart; ++i) {
        const unsigned char c = at(h + i);
        if ((c == first_[0] || c == first_[1]) && matchesAt(h + i))
            return i;
    }
    return std::string_view::npos;
}

void LineMatcher::matchLines(std::string_view lines, std::size_t firstLine,
                             std::vector<std::size_t>& found) const {
    std::size_t line = firstLine;
    std::size_t counted = 0; // the line breaks before here are in `line`
    // The next search begins past the line break of the line just found, so each line is counted
    // once.
    for (std::size_t hit = find(lines); hit != std::string_view::npos; hit = find(lines, counted)) {
        line += countLineBreaks(lines.substr(counted, hit - counted));
        found.push_back(line);
        // The text holds no LF, so the line's end lies past the match; a last line without an LF
        // ends the search.
        const std::size_t end = lines.find('\n', hit + text_.size());
        if (end == std::string_view::npos)
            return;
        counted = end + 1;
        ++line;
    }
}

std::size_t countLineBreaks(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t size = bytes.size();
    std::size_t count = 0;
#ifdef KESTROV_BYTES16
    using V = simd::Bytes16;
    const V lf = V::all('\n');
    while (size >= V::kWidth) {
        // Each byte of the sum counts up to 255 vectors before it is added up.
        V sum = V::all(0);
        std::size_t blocks = std::min<std::size_t>(size / V::kWidth, 255);
        size -= blocks * V::kWidth;
        for (; blocks > 0; --blocks, p += V::kWidth)
            sum = sum - equal(V::load(p), lf);
        count += sum.sum();
    }
#endif
    for (; size > 0; --size, ++p)
        count += *p == '\n';
    return count;
}
