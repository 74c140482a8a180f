#pragma once
// The log's text, byte for byte: lines separated by CR LF as an export writes them, held in
// chunks with a line index so that appending stays constant-time at millions of lines and
// the view reads any line without scanning.
//
// Appending follows the multi-line text control's rules: a line goes in followed by CR LF,
// and the inserted text ends at its first NUL. A line cut short at a NUL therefore loses
// its CR LF; from then on each append puts its CR LF before its text, until an empty line
// closes the text with a CR LF again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class LogText {
public:
    void addLine(std::string_view line);
    void clear();

    std::size_t lineCount() const { return lineCount_; }
    // Line i without its line break, 0 <= i < lineCount().
    std::string line(std::size_t i) const;
    // Length of the longest line so far, for the view's sideways extent.
    std::size_t longestLine() const { return longest_; }
    // Bytes of the whole text.
    std::uint64_t size() const { return size_; }
    // The whole text in order, in pieces; stops early when the sink returns false.
    bool forEachPiece(const std::function<bool(std::string_view)>& sink) const;
    // The whole text in one piece; for small logs and tests.
    std::string text() const;

    // A point in the text's history to go back to, for lines that must be taken back when
    // what they announce did not happen. Valid until the next clear().
    struct Mark {
        std::size_t chunks, chunkBytes, chunkLines, lineCount, longest;
        std::uint64_t size;
        bool terminated;
    };
    Mark mark() const;
    void rollback(const Mark& to);

private:
    struct Chunk {
        std::string bytes;
        std::vector<std::uint32_t> starts; // offsets of the lines that begin in this chunk
        std::size_t firstLine = 0;
    };
    Chunk& chunkFor(std::size_t incoming);
    void beginLine(std::size_t incoming);
    void append(std::string_view bytes);

    std::vector<Chunk> chunks_;
    std::size_t lineCount_ = 0;
    std::size_t longest_ = 0;
    std::uint64_t size_ = 0;
    bool terminated_ = true; // empty, or ends with CR LF
};
