#include "verbatim_lines.h"

#include "byte_vectors.h"

#ifdef KESTROV_BYTES16
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {
using V = simd::Bytes16;
// Bytes looked at in one step: four compares of 16 bytes.
constexpr std::size_t kStep = 64;
constexpr std::size_t kParts = kStep / V::kWidth;

std::uint64_t mask64(const V (&parts)[kParts]) {
    std::uint64_t m = 0;
    for (std::size_t part = 0; part < kParts; ++part)
        m |= std::uint64_t{parts[part].mask()} << (V::kWidth * part);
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

    const V cr = V::all('\r'), lf = V::all('\n'), zero = V::all(0);
    const V first = V::all(watched.empty() ? '\0' : watched[0]);
    const V second = V::all(watched.size() > 1 ? watched[1] : '\0');
    // A one-letter watched text takes any byte after it; no watched text, no candidates.
    const V anySecond = watched.size() == 1 ? V::all(-1) : zero;
    const V watching = watched.empty() ? zero : V::all(-1);

    std::size_t faultAt = size;
    // Where the search back for the last LF before the fault may stop: the latest step that
    // held an LF, the step of the fault, or the end when no LF was seen.
    std::size_t searchFrom = size;
    for (std::size_t at = 0; at < size; at += kStep) {
        const char* from = at + kStep < size ? bytes.data() + at : tail + (at - direct);
        V hard[kParts], candidates[kParts];
        V any = zero, lfAfter = zero;
        for (std::size_t part = 0; part < kParts; ++part) {
            const char* partBytes = from + V::kWidth * part;
            const V here = V::load(partBytes), next = V::load(partBytes + 1);
            const V lfNext = equal(next, lf);
            // A CR without an LF after it, or an LF without a CR before it.
            hard[part] = equal(here, cr) ^ lfNext;
            candidates[part] = equal(here, first) & (equal(next, second) | anySecond) & watching;
            any = any | hard[part] | candidates[part];
            lfAfter = lfAfter | lfNext;
        }
        if (any.mask()) {
            const std::uint64_t faults =
                mask64(hard) | watchedAt(bytes, at, mask64(candidates), watched);
            if (faults) {
                faultAt = std::min(size, at + static_cast<std::size_t>(std::countr_zero(faults)));
                searchFrom = std::min(searchFrom, at);
                break;
            }
        }
        if (lfAfter.mask())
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
