/*
 * Each added time becomes either the whole first time of a new group or a zigzag,
 * seven-bits-a-byte distance from the previous time, written at end_ of the last page. walk
 * rebuilds a line's time from its group's first time by summing distances, and at, range, slice
 * and truncate find their place through it and through each group's page and offset.
 */
#include "line_times.h"

#include <algorithm>
#include <cstring>

namespace {
// A distance may be negative, when the system's clock is set back: its sign goes into its
// lowest bit, so that small distances either way stay small.
std::uint64_t zigzag(std::int64_t v) {
    // The arithmetic shift gives all ones for a negative v, so -1 becomes 1, 1 becomes 2 and -2
    // becomes 3.
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Seven bits a byte, lowest first; the top bit tells that more follow.
unsigned char* put(unsigned char* at, std::uint64_t v) {
    // 300 is written as 0xAC then 0x02, and a full 64-bit value takes ten bytes, which is
    // kMaxDistanceBytes.
    while (v >= 0x80) {
        *at++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *at++ = static_cast<unsigned char>(v);
    return at;
}
const unsigned char* take(const unsigned char* at, std::uint64_t& v) {
    v = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *at++;
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (b < 0x80)
            return at;
    }
}
} // namespace

// A group's distances never cross a page, so a group is read from one place.
void LineTimes::add(std::int64_t ms) {
    if (count_ % kGroupLines == 0) {
        // A group starts a fresh page unless its 63 distances, at up to ten bytes each, fit before
        // the page's end.
        if (pages_.empty() || end_ + (kGroupLines - 1) * kMaxDistanceBytes > kPageBytes) {
            pages_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kPageBytes));
            end_ = 0;
        }
        groups_.push_back(
            {ms, static_cast<std::uint32_t>(pages_.size() - 1), static_cast<std::uint32_t>(end_)});
    } else {
        // Wrapping, so that no pair of times overflows.
        const auto distance = static_cast<std::int64_t>(static_cast<std::uint64_t>(ms) -
                                                        static_cast<std::uint64_t>(last_));
        unsigned char* page = pages_.back().get();
        end_ = static_cast<std::size_t>(put(page + end_, zigzag(distance)) - page);
    }
    last_ = ms;
    ++count_;
}

const unsigned char* LineTimes::walk(std::size_t i, std::int64_t& ms) const {
    const Group& g = groups_[i / kGroupLines];
    const unsigned char* at = pages_[g.page].get() + g.offset;
    auto sum = static_cast<std::uint64_t>(g.first);
    for (std::size_t k = i % kGroupLines; k > 0; --k) {
        std::uint64_t d;
        at = take(at, d);
        sum += static_cast<std::uint64_t>(unzigzag(d));
    }
    ms = static_cast<std::int64_t>(sum);
    // This points past line i's distance: to where line i + 1's distance lies, or to where add
    // writes next.
    return at;
}

std::int64_t LineTimes::at(std::size_t i) const {
    std::int64_t ms;
    walk(i, ms);
    return ms;
}

std::vector<std::int64_t> LineTimes::range(std::size_t first, std::size_t count) const {
    std::vector<std::int64_t> times;
    times.reserve(count);
    std::int64_t ms = 0;
    const unsigned char* at = nullptr;
    for (std::size_t i = first; i < first + count; ++i) {
        // A group's first line is walked to afresh, since that group's distances may begin on
        // another page.
        if (i == first || i % kGroupLines == 0) {
            at = walk(i, ms);
        } else {
            std::uint64_t d;
            at = take(at, d);
            ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(ms) +
                                           static_cast<std::uint64_t>(unzigzag(d)));
        }
        times.push_back(ms);
    }
    return times;
}

LineTimes LineTimes::slice(std::size_t first, std::size_t count) const {
    LineTimes part;
    if (count == 0)
        return part;
    const std::size_t g0 = first / kGroupLines, g1 = (first + count - 1) / kGroupLines;
    const std::uint32_t p0 = groups_[g0].page, p1 = groups_[g1].page;
    for (std::uint32_t p = p0; p <= p1; ++p) {
        part.pages_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kPageBytes));
        const std::size_t used = p + 1 == pages_.size() ? end_ : kPageBytes;
        std::memcpy(part.pages_.back().get(), pages_[p].get(), used);
    }
    for (std::size_t g = g0; g <= g1; ++g) {
        part.groups_.push_back(groups_[g]);
        // Page indexes are rebased so that the copy's first page is 0.
        part.groups_.back().page -= p0;
    }
    part.count_ = std::min(count_, (g1 + 1) * kGroupLines) - g0 * kGroupLines;
    return part;
}

void LineTimes::truncate(std::size_t lines) {
    if (lines >= count_)
        return;
    if (lines == 0) {
        groups_.clear();
        pages_.clear();
        count_ = end_ = 0;
        last_ = 0;
        return;
    }
    // The last kept line's time becomes last_, and the byte after its distance becomes end_, as
    // add left them.
    const unsigned char* next = walk(lines - 1, last_);
    groups_.resize((lines + kGroupLines - 1) / kGroupLines);
    pages_.resize(groups_.back().page + 1);
    end_ = static_cast<std::size_t>(next - pages_.back().get());
    count_ = lines;
}

std::size_t LineTimes::memoryBytes() const {
    return sizeof *this + groups_.capacity() * sizeof(Group) +
           pages_.capacity() * sizeof(pages_[0]) + pages_.size() * kPageBytes;
}
