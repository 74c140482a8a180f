#pragma once
// The times at which the log's lines were appended (line_time.h), packed so that a log of
// millions of lines pays little for them. Lines come close together, so each line after the
// first of a group of kGroupLines keeps only how far its time lies from the previous line's,
// in as few bytes as that distance needs: one byte in a flood, two at a line a second, three
// up to half an hour apart. Each group keeps its first line's whole time and where its
// distances start, so finding a line's time reads at most one group.
//
// The groups' distances fill pages of kPageBytes that are never moved or grown, so the
// memory taken is what the times need, however long the log: under four bytes a line while
// lines come within half an hour of each other. A page is larger than what the allocator
// hands out from its heap, so each is a mapping of its own that takes memory only as its
// distances are written.
//
// Reading changes nothing: readers may share it, though not with a writer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class LineTimes {
public:
    static constexpr std::size_t kGroupLines = 64;
    static constexpr std::size_t kPageBytes = 256 * 1024;

    // The next line's time.
    void add(std::int64_t ms);
    // The time of line i, 0 <= i < size().
    std::int64_t at(std::size_t i) const;
    // The times of lines [first, first + count), read in one pass: a step a line, where at()
    // walks into each line's group.
    std::vector<std::int64_t> range(std::size_t first, std::size_t count) const;
    // The times of lines [first, first + count) with the rest of their groups, for a reader
    // on another thread: line `first` is line first % kGroupLines of the copy. Only the
    // groups' own bytes are copied, a few a line.
    LineTimes slice(std::size_t first, std::size_t count) const;
    std::size_t size() const { return count_; }
    // Keeps the first `lines` times.
    void truncate(std::size_t lines);
    void clear() { truncate(0); }
    // The memory the times take, their bookkeeping included.
    std::size_t memoryBytes() const;

private:
    struct Group {
        std::int64_t first;         // the time of the group's first line
        std::uint32_t page, offset; // where the distances of its other lines begin
    };
    // A distance takes at most this many bytes.
    static constexpr std::size_t kMaxDistanceBytes = 10;
    // Reads line i's time; where the distance after it goes or lies.
    const unsigned char* walk(std::size_t i, std::int64_t& ms) const;

    std::vector<Group> groups_;
    std::vector<std::unique_ptr<unsigned char[]>> pages_;
    std::size_t count_ = 0;
    std::size_t end_ = 0; // where the next distance goes in the last page
    std::int64_t last_ = 0;
};
