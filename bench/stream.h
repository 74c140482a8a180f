#pragma once
// Feeding the window through a pseudo-terminal: the device's end of the line on a thread of
// its own, the bare reader that tells what the line itself allows, and the window (offscreen)
// connected to COM1 with what its thread went through while it took a stream.

#include "fixture.h"
#include "measure.h"
#include "ser2net.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class LogText;
class LogView;

namespace bench {

constexpr std::size_t kLineBytes = 82; // 80 characters and CR LF

// `count` numbered lines of 80 characters, each followed by `ending`.
std::string lineBlock(std::size_t count, const std::string& ending);

// The device's end of the line on a thread of its own: sends `total` bytes, `block` over and
// over, as fast as the pseudo-terminal takes them, and notes when bytes come back.
class DeviceSide {
public:
    DeviceSide(int fd, std::string_view block, std::uint64_t total);
    ~DeviceSide();
    DeviceSide(const DeviceSide&) = delete;
    DeviceSide& operator=(const DeviceSide&) = delete;

    const Clock::time_point started;
    std::atomic<std::uint64_t> received{0};
    std::atomic<Clock::rep> lastArrival{0};

private:
    void run();

    int fd_;
    std::string_view block_; // outlives the device
    std::uint64_t total_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loop of `read` on the port's side of a fresh pseudo-terminal: the rate the line itself
// allows, in bytes per second.
double bareReaderRate(const std::string& block, std::uint64_t total);

// A fresh window connected to COM1, a pseudo-terminal whose far end the bench drives.
struct Rig {
    // A window in a profile of its own; `served`, its COM1 is the device as ser2net serves it
    // (rfc2217://), not the device itself.
    explicit Rig(bool served = false);
    // A second window beside `other`, in its profile but on a device of its own.
    explicit Rig(Rig& other);
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    TForm1& form() { return *w->form; }
    const LogText& log();

    std::unique_ptr<Workplace> ownPlace;
    Workplace* place = nullptr;
    FakeDevice device;
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<Window> w;

private:
    void start(Workplace& in);
};

// What the window's thread went through while the window took a stream.
struct Observed {
    struct Reached {
        Clock::time_point when;
        ThreadCpu cpu;
    };
    double seconds = 0;      // from the first byte sent to `done`
    std::vector<Reached> at; // each of the given line counts
    ThreadCpu cpuAtStart, cpuAtEnd;
    double longestTickGapMs = 0;
    std::vector<double> keyLatencyMs;
    bool finished = false;
};

// Streams `total` bytes of `block` into the window until `done()` holds after a received
// event, with a 10 ms timer ticking and, when `typing`, a key typed every 50 ms.
Observed drive(Rig& rig, const std::string& block, std::uint64_t total,
               const std::function<bool()>& done, std::vector<std::size_t> lineMarks = {},
               bool typing = true, int timeoutMs = 600000);

// Reports the longest timer gap `during` the stream and, `withKeys`, how fast typed keys
// reached the device.
void responsiveness(const char* during, const Observed& seen, bool withKeys);

// The view repainted nine times with its sideways scroll bar at the start, the middle and the
// end of the lines: each place's median and its first repaint, which reads the bytes.
struct SidewaysRepaints {
    std::vector<double> medians, first;
    double worst = 0;
};
SidewaysRepaints repaintSideways(LogView& view);

} // namespace bench
