#pragma once
// Every failure of the serial component, carrying the text the operator is shown. The texts
// live in one table (vacomm_error.cpp); each message is built by the one function below
// that names its situation.

#include <stdexcept>
#include <string>

class EVaCommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's text for an error code (errno, or Windows' own codes there), with
// trailing periods, blanks and control characters removed, as the messages embed it.
std::string systemErrorText(int code);

namespace comm_error {
// Opening while open, or renaming the device while open.
EVaCommError portOpen();
// The device name names no device that exists.
EVaCommError deviceNotFound(const std::string& deviceName);
// The device exists but cannot be opened; code is the system's.
EVaCommError cannotOpen(const std::string& deviceName, int code);
// The same, with a code that has a text of its own, such as a resolver's.
EVaCommError cannotOpen(const std::string& deviceName, int code, const std::string& text);
// The line settings cannot be applied.
EVaCommError lineSettings(int code);
// The driver refuses the sizes of its queues.
EVaCommError buffers(int code);
// The driver refuses the read time-outs.
EVaCommError timeouts(int code);
// What receiving needs (its event descriptors, its reader thread) cannot be had.
EVaCommError eventMask(int code);
// The device failed or went away while open.
EVaCommError readError(int code);
// The output queue has had no room for the write time-out.
EVaCommError outputFull();
// The driver refuses to put the line into the break condition, or to take it out.
EVaCommError breakRefused(int code);
EVaCommError breakNotCleared(int code);
} // namespace comm_error
