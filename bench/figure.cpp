/*
 * Keeps the registry of figure groups and the figures reported in this process. groups() returns a
 * copy sorted by rank; the sort is stable, so groups of equal rank keep their order of
 * registration. report() prints each figure and, once sendFiguresTo() has set a descriptor, also
 * writes it as one tab-separated line that parseFigure() reads back in the driver.
 */
#include "figure.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace bench {
namespace {
// A function-local static, so that addGroup() called from another file's static initialiser finds
// the vector already constructed, whatever the order of initialisation.
std::vector<Group>& registered() {
    static std::vector<Group> all;
    return all;
}
std::vector<Figure> figures;
int figureFd = -1;
} // namespace

bool addGroup(Group group) {
    registered().push_back(group);
    return true;
}

std::vector<Group> groups() {
    std::vector<Group> sorted = registered();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Group& a, const Group& b) { return a.rank < b.rank; });
    return sorted;
}

void report(const std::string& what, const std::string& value, const std::string& goal,
            bool holds) {
    figures.push_back({what, value, goal, holds});
    std::printf("  %-44s %-46s goal %-14s %s\n", what.c_str(), value.c_str(), goal.c_str(),
                holds ? "holds" : "MISSED");
    std::fflush(stdout);
    if (figureFd < 0)
        return;
    // Written whole at once, so that a group that dies later still has told this one.
    const std::string line = (holds ? "1\t" : "0\t") + what + '\t' + value + '\t' + goal + '\n';
    if (::write(figureFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::perror("bench: the figure did not reach the driver");
}

void section(const std::string& title) {
    std::printf("%s\n", title.c_str());
    std::fflush(stdout);
}

const std::vector<Figure>& reported() {
    return figures;
}

void sendFiguresTo(int fd) {
    figureFd = fd;
}

bool parseFigure(const std::string& line, Figure& figure) {
    // The line reads verdict, what, value and goal. The check a == 1 requires a one-character
    // verdict, and any verdict other than '1' reads as missed. The goal takes the rest of the
    // line, including any further tabs.
    const std::size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (c == std::string::npos || a != 1)
        return false;
    figure = {line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1), line.substr(c + 1),
              line[0] == '1'};
    return true;
}

} // namespace bench
