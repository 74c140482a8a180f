#pragma once
// What the log must hold for bytes a device sent, kept as plainly as possible: LF ends a
// line, CR is dropped, and the log's own rules (a NUL cuts the line) apply to what is left.

#include "log_text.h"

#include <string>
#include <string_view>

inline LogText framedByLine(std::string_view sent) {
    LogText log;
    std::string line;
    for (const char c : sent) {
        if (c == '\n') {
            log.addLine(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    return log;
}
