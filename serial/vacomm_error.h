#pragma once

#include <stdexcept>
#include <string>

// Every failure of the serial component, carrying the text the operator is shown.
class EVaCommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's text for an error code, with trailing periods, blanks and control
// characters removed, as the messages embed it.
std::string systemErrorText(int code);
