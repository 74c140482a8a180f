#pragma once
// The bench's figures. Each group of figures is a file of its own that registers itself here
// (one `const bool registered = addGroup(...)`); the driver runs each group in a process of
// its own and gathers what the group reports.

#include <string>
#include <vector>

namespace bench {

struct Options {
    bool quick = false; // smaller sizes and fewer rounds: a smoke run
};

struct Group {
    const char* name; // as `--only` names it
    // Groups run from the lowest rank up: start-up first, on a machine at rest, the export
    // (a gigabyte written back to the disk afterwards) late.
    int rank;
    void (*run)(const Options&);
};

// For a file of figures; the value is only there to run it at start.
bool addGroup(Group group);
// Every group registered, by rank.
std::vector<Group> groups();

struct Figure {
    std::string what, value, goal;
    bool holds;
};
// Prints the figure with its goal and verdict at once, and sends it to the driver.
void report(const std::string& what, const std::string& value, const std::string& goal, bool holds);
// A heading for the figures that follow.
void section(const std::string& title);

// The figures reported in this process. Each is also written, as a line of tab-separated
// fields, to `fd` once sendFiguresTo(fd) is called (the driver's pipe).
const std::vector<Figure>& reported();
void sendFiguresTo(int fd);
// The inverse of what is written there: one figure of a line.
bool parseFigure(const std::string& line, Figure& figure);

} // namespace bench
