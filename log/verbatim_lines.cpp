#include "verbatim_lines.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {
// Bytes looked at in one step: four compares of 16 bytes.
constexpr std::size_t kStep = 64;

int mask(__m128i bytes) {
    return _mm_movemask_epi8(bytes);
}

std::uint64_t mask64(const __m128i (&parts)[4]) {
    std::uint64_t m = 0;
    for (unsigned part = 0; part < 4; ++part)
        m |= std::uint64_t{static_cast<std::uint16_t>(mask(parts[part]))} << (16 * part);
    return m;
}

// Bit i set where `watched` starts at byte at + i, among the candidates its first two bytes
// gave.
std::uint64_t watchedAt(std::string_view text, std::size_t at, std::uint64_t candidates,
                        std::string_view watched) {
    std::uint64_t found = 0;
    for (; candidates; candidates &= candidates - 1) {
        const auto bit = static_cast<unsigned>(std::countr_zero(candidates));
        if (at + bit < text.size() && text.substr(at + bit, watched.size()) == watched)
            found |= std::uint64_t{1} << bit;
    }
    return found;
}
} // namespace

std::size_t verbatimLines(std::string_view bytes, std::string_view watched) {
    const std::size_t size = bytes.size();
    // The check below pairs each CR with the byte after it, so an LF is judged by the byte
    // before it; the first byte has none in sight.
    if (size == 0 || bytes[0] == '\n')
        return 0;
    // The last steps read from a copy, where the bytes past the end read as NULs: neither a
    // line break nor the watched text, so they add nothing to what the scan finds.
    char tail[2 * kStep + 1] = {};
    const std::size_t direct = size > kStep ? size - kStep : 0;
    std::memcpy(tail, bytes.data() + direct, size - direct);

    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    const __m128i first = _mm_set1_epi8(watched.empty() ? '\0' : watched[0]);
    const __m128i second = _mm_set1_epi8(watched.size() > 1 ? watched[1] : '\0');
    // A one-letter watched text takes any byte after it; no watched text, no candidates.
    const __m128i anySecond = watched.size() == 1 ? _mm_set1_epi8(-1) : zero;
    const __m128i watching = watched.empty() ? zero : _mm_set1_epi8(-1);

    std::size_t faultAt = size;
    // Where the search back for the last LF before the fault may stop: the latest step that
    // held an LF, the step of the fault, or the end when no LF was seen.
    std::size_t searchFrom = size;
    for (std::size_t at = 0; at < size; at += kStep) {
        const char* from = at + kStep < size ? bytes.data() + at : tail + (at - direct);
        __m128i hard[4], candidates[4];
        __m128i any = zero, lfAfter = zero;
        for (unsigned part = 0; part < 4; ++part) {
            const char* part16 = from + 16 * part;
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(part16));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(part16 + 1));
            const __m128i lfNext = _mm_cmpeq_epi8(next, lf);
            // A CR without an LF after it, or an LF without a CR before it.
            hard[part] = _mm_xor_si128(_mm_cmpeq_epi8(here, cr), lfNext);
            candidates[part] =
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here, first),
                                            _mm_or_si128(_mm_cmpeq_epi8(next, second), anySecond)),
                              watching);
            any = _mm_or_si128(any, _mm_or_si128(hard[part], candidates[part]));
            lfAfter = _mm_or_si128(lfAfter, lfNext);
        }
        if (mask(any)) {
            const std::uint64_t faults =
                mask64(hard) | watchedAt(bytes, at, mask64(candidates), watched);
            if (faults) {
                faultAt = std::min(size, at + static_cast<std::size_t>(std::countr_zero(faults)));
                searchFrom = std::min(searchFrom, at);
                break;
            }
        }
        if (mask(lfAfter))
            searchFrom = at;
    }
    // A fault is told at the byte before an LF that has no CR before it; an LF at the fault
    // itself has one, and ends a good line.
    const std::size_t searchTo = std::min(size, faultAt + 1);
    if (searchFrom >= searchTo)
        return 0;
    const std::size_t lastLf = bytes.substr(searchFrom, searchTo - searchFrom).rfind('\n');
    return lastLf == std::string_view::npos ? 0 : searchFrom + lastLf + 1;
}
#else
std::size_t verbatimLines(std::string_view, std::string_view) {
    return 0;
}
#endif
