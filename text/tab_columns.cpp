/*
 * Tab-stop arithmetic for byte columns: columnAfter measures a run of bytes, and cellAt finds the
 * byte drawn under a column.
 */
#include "tab_columns.h"

#include <algorithm>

namespace {
std::size_t nextStop(std::size_t column) {
    // A tab already at a stop runs a full eight: column 8 goes to 16, and column 5 goes to 8.
    return (column / kTabColumns + 1) * kTabColumns;
}
} // namespace

std::size_t columnAfter(std::string_view bytes, std::size_t column) {
    for (std::size_t tab = bytes.find('\t'); tab != std::string_view::npos;
         tab = bytes.find('\t')) {
        // The bytes before the tab take one column each, then the tab jumps; "ab\tc" from column 3
        // reaches 8 at the tab, then 9.
        column = nextStop(column + tab);
        bytes.remove_prefix(tab + 1);
    }
    return column + bytes.size();
}

Cell cellAt(std::string_view bytes, std::size_t column, std::size_t target) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Up to the next tab every byte is one column.
        const std::size_t tab = std::min(bytes.find('\t', at), bytes.size());
        if (target < column + (tab - at)) {
            const std::size_t byte = at + (target - column);
            return {byte, target, target + 1};
        }
        column += tab - at;
        if (tab == bytes.size())
            break;
        const std::size_t end = nextStop(column);
        // A target inside the tab's span gets the tab's whole cell: "ab\tc" from column 0 puts
        // target 5 in {2, 2, 8}.
        if (target < end)
            return {tab, column, end};
        column = end;
        at = tab + 1;
    }
    return {bytes.size(), column, column};
}
