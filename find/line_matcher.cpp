#include "line_matcher.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The lower case of each byte of the code page; the letters of its upper half pair as
// Windows-1252 has them.
constexpr std::array<unsigned char, 256> kLower = [] {
    std::array<unsigned char, 256> lower{};
    for (int b = 0; b < 256; ++b)
        lower[b] = static_cast<unsigned char>(b);
    for (int b = 'A'; b <= 'Z'; ++b)
        lower[b] = static_cast<unsigned char>(b + 0x20);
    for (int b = 0xC0; b <= 0xDE; ++b)
        if (b != 0xD7) // the multiplication sign
            lower[b] = static_cast<unsigned char>(b + 0x20);
    lower[0x8A] = 0x9A; // Š
    lower[0x8C] = 0x9C; // Œ
    lower[0x8E] = 0x9E; // Ž
    lower[0x9F] = 0xFF; // Ÿ
    return lower;
}();

// The other case of a lower-case letter; the byte itself for anything else.
unsigned char upperOf(unsigned char lower) {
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
#if defined(__x86_64__) && defined(__GNUC__)
    wide_ = __builtin_cpu_supports("avx2");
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

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two positions at once where the processor has the instructions for it.
__attribute__((target("avx2"))) std::size_t
LineMatcher::findWide(const char* h, std::size_t lastStart, std::size_t& i) const {
    const std::size_t back = text_.size() - 1;
    const __m256i f0 = _mm256_set1_epi8(static_cast<char>(first_[0]));
    const __m256i f1 = _mm256_set1_epi8(static_cast<char>(first_[1]));
    const __m256i l0 = _mm256_set1_epi8(static_cast<char>(last_[0]));
    const __m256i l1 = _mm256_set1_epi8(static_cast<char>(last_[1]));
    for (; i + 32 <= lastStart + 1; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + back));
        const __m256i ea = _mm256_or_si256(_mm256_cmpeq_epi8(a, f0), _mm256_cmpeq_epi8(a, f1));
        const __m256i eb = _mm256_or_si256(_mm256_cmpeq_epi8(b, l0), _mm256_cmpeq_epi8(b, l1));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(ea, eb)));
        while (mask != 0) {
            const std::size_t start = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matchesAt(h + start))
                return start;
            mask &= mask - 1;
        }
    }
    return std::string_view::npos;
}
#endif

std::size_t LineMatcher::find(std::string_view bytes, std::size_t from) const {
    const std::size_t n = text_.size();
    if (n == 0 || bytes.size() < n)
        return std::string_view::npos;
    const char* h = bytes.data();
    const std::size_t lastStart = bytes.size() - n;
    const std::size_t back = n - 1;
    std::size_t i = from;
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide_)
        if (const std::size_t at = findWide(h, lastStart, i); at != std::string_view::npos)
            return at;
#endif
#ifdef __SSE2__
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(first_[0]));
    const __m128i f1 = _mm_set1_epi8(static_cast<char>(first_[1]));
    const __m128i l0 = _mm_set1_epi8(static_cast<char>(last_[0]));
    const __m128i l1 = _mm_set1_epi8(static_cast<char>(last_[1]));
    for (; i + 16 <= lastStart + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + back));
        const __m128i ea = _mm_or_si128(_mm_cmpeq_epi8(a, f0), _mm_cmpeq_epi8(a, f1));
        const __m128i eb = _mm_or_si128(_mm_cmpeq_epi8(b, l0), _mm_cmpeq_epi8(b, l1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ea, eb)));
        while (mask != 0) {
            const std::size_t start = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matchesAt(h + start))
                return start;
            mask &= mask - 1;
        }
    }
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
    for (std::size_t hit = find(lines); hit != std::string_view::npos; hit = find(lines, counted)) {
        line += countLineBreaks(lines.substr(counted, hit - counted));
        found.push_back(line);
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
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (size >= 16) {
        // Each byte of the sum counts up to 255 blocks before it is added up.
        __m128i sum = zero;
        std::size_t blocks = std::min<std::size_t>(size / 16, 255);
        size -= blocks * 16;
        for (; blocks > 0; --blocks, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            sum = _mm_sub_epi8(sum, _mm_cmpeq_epi8(v, lf));
        }
        const __m128i total = _mm_sad_epu8(sum, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(total)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
    }
#endif
    for (; size > 0; --size, ++p)
        count += *p == '\n';
    return count;
}
