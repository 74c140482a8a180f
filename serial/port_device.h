#pragma once
// The one place that talks to the operating system's serial devices. An open PortDevice is
// non-blocking both ways and tells its owner when it has bytes to read or room to write;
// all calls and notifications happen on the thread that opened it.

#include "vacomm_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// When received bytes came off the line: the bytes of one read end at `end` in the text they
// are handed out with, and were taken at `time`, in milliseconds since the Unix epoch. Reads
// that came within the same millisecond may share one entry.
struct Arrival {
    std::size_t end;
    std::int64_t time;
};
using Arrivals = std::vector<Arrival>;

class PortDevice {
public:
    virtual ~PortDevice() = default;

    struct Result {
        std::size_t bytes = 0; // moved this call
        int error = 0;         // nonzero: the device failed or is gone; the code says why
    };
    // Appends all that waits now to `into`, and to `arrivals` when its reads came, their
    // ends counted in `into`; never waits. Into an empty string the bytes change hands
    // without being copied.
    virtual Result read(std::string& into, Arrivals& arrivals) = 0;
    // Writes what the driver takes now; never waits.
    virtual Result write(const char* data, std::size_t size) = 0;
    // Waits at most `milliseconds` for room to write; false when there is none by then.
    virtual bool waitWritable(int milliseconds) = 0;
    // Bytes written that the driver has not yet put on the line; 0 where it cannot tell.
    virtual std::size_t unsent() = 0;
    // Puts the line into the break condition, or takes it out; 0, or the system's error code.
    virtual int setBreak(bool on) = 0;

    // Notifications to the listener; each can be paused, e.g. while the reader has enough
    // buffered. The listener may destroy the device from inside a notification.
    virtual void watchReadable(bool on) = 0;
    virtual void watchWritable(bool on) = 0;

    class Listener {
    public:
        virtual void portReadable() = 0;
        virtual void portWritable() = 0;
        // The time now, for bytes taken off the line (Arrival::time); called on the thread
        // that reads the device, at each read.
        virtual std::int64_t arrivalTime() const = 0;

    protected:
        ~Listener() = default;
    };
};

// Opens the port at `path`, where the operator's name for it leads (port_names.h), for
// exclusive use, 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR and
// RTS off, every byte plain data. Only a device that may be a port (terminal_gate.h, the
// kernel's list of character devices in charDevices) is opened at all; anything else is
// "not found". Throws EVaCommError with the operator's message, which names the port by
// deviceName.
std::unique_ptr<PortDevice> openPortDevice(const std::string& deviceName,
                                           const std::filesystem::path& path,
                                           const std::filesystem::path& charDevices,
                                           PortDevice::Listener& listener);
