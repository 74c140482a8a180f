/*
 * Builds the text streamed into the window and the parts that stream it: a thread that plays the
 * device's end of a pseudo-terminal, a bare reader for the line's own rate, and a `Rig` that opens
 * a window on COM1. `drive` wraps the port's `OnRxChar` to note line counts and stop its event
 * loop. It can also run a typist thread that posts keys and reads the device's atomic `received`
 * and `lastArrival` counters to time each key. The typist is joined before the `DeviceSide` goes
 * away, and the handler is put back before `drive` returns.
 */
#include "stream.h"

#include "figure.h"
#include "log_view.h"
#include "vacomm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

// Each line is its index, zero-padded to eight digits, then a space, then letters cycling A to Z
// until the line is 80 characters long. For index 3 that is "00000003 ", then 71 letters, ending
// on S.
std::string lineBlock(std::size_t count, const std::string& ending) {
    std::string block;
    block.reserve(count * (80 + ending.size()));
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = format("%08zu ", i);
        for (char c = 'A'; line.size() < 80; c = c == 'Z' ? 'A' : char(c + 1))
            line.push_back(c);
        block += line + ending;
    }
    return block;
}

// The descriptor is made non-blocking so a write into a full pseudo-terminal returns at once, and
// the loop keeps checking `stop_`.
DeviceSide::DeviceSide(int fd, std::string_view block, std::uint64_t total)
    : started(Clock::now()), fd_(fd), block_(block), total_(total) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

// `run` sees `stop_` within one 10 ms poll. Both the descriptor and the block's storage must
// outlive this join.
DeviceSide::~DeviceSide() {
    stop_ = true;
    thread_.join();
}

void DeviceSide::run() {
    // Named so that a profile of the bench tells the device's work from the window's.
    ::pthread_setname_np(::pthread_self(), "device");
    std::uint64_t sent = 0;
    std::size_t at = 0;
    char buffer[4096];
    while (!stop_) {
        // POLLOUT is asked for only while bytes remain to send. After `total`, the loop waits only
        // for bytes coming back, such as typed keys.
        pollfd p{fd_, static_cast<short>(POLLIN | (sent < total_ ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                // Kept as raw clock ticks so it fits an atomic; the typist rebuilds a time_point
                // from it.
                lastArrival = Clock::now().time_since_epoch().count();
                received += static_cast<std::uint64_t>(n);
            }
        }
        if (sent < total_ && (p.revents & POLLOUT)) {
            // The write is capped by what is left of the block from `at` and what is left of
            // `total`. With an 820-byte block, `at` 800 and 100 bytes to go, it writes at most 20,
            // and `at` wraps to the block's start.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(block_.size() - at, total_ - sent));
            const ssize_t n = ::write(fd_, block_.data() + at, want);
            if (n > 0) {
                sent += static_cast<std::uint64_t>(n);
                at = (at + static_cast<std::size_t>(n)) % block_.size();
            }
        }
        // On error or hang-up, poll returns at once; the 1 ms sleep keeps the loop from spinning.
        if (p.revents & (POLLERR | POLLHUP))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Raw mode on the port's side, so no echo or line translation changes the byte count. If `openpty`
// fails the rate is 0. A read of 0 or an error ends the count early, and the rate is of the bytes
// actually read.
double bareReaderRate(const std::string& block, std::uint64_t total) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return 0;
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    std::uint64_t got = 0;
    double rate = 0;
    {
        DeviceSide device(master, block, total);
        std::vector<char> buffer(64 * 1024);
        while (got < total) {
            const ssize_t n = ::read(slave, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            got += static_cast<std::uint64_t>(n);
        }
        rate = static_cast<double>(got) / seconds(Clock::now() - device.started);
    }
    ::close(slave);
    ::close(master);
    return rate;
}

// The server exists before `start`, which aliases COM1 to its URL instead of the device.
Rig::Rig(bool served) : ownPlace(std::make_unique<Workplace>()) {
    if (served)
        server = std::make_unique<Ser2net>(device.portPath());
    start(*ownPlace);
}

// `ownPlace` stays null here; the profile belongs to `other`, which must outlive this rig.
Rig::Rig(Rig& other) {
    start(*other.place);
}

const LogText& Rig::log() {
    return w->form->Memo1->Lines();
}

void Rig::start(Workplace& in) {
    place = &in;
    // The window opens COM1 as it starts; a window already running keeps its own port.
    place->alias("COM1", server ? server->url() : device.portPath());
    w = std::make_unique<Window>();
    if (!w->form->VaComm1->Active())
        throw std::runtime_error("the window did not connect to its port");
    // The first paint loads fonts; that is start-up, not the figures measured here.
    if (!QTest::qWaitForWindowExposed(w->form.get()))
        throw std::runtime_error("the window was never shown");
    QTest::qWait(100);
}

// The original handler runs first, so the log holds the new lines before marks are checked. One
// event can pass several marks. `done` is checked only after a received event, and `finished` is
// set once.
Observed drive(Rig& rig, const std::string& block, std::uint64_t total,
               const std::function<bool()>& done, std::vector<std::size_t> lineMarks, bool typing,
               int timeoutMs) {
    Observed seen;
    seen.at.resize(lineMarks.size());
    QEventLoop loop;
    std::size_t nextMark = 0;
    TVaComm& port = *rig.form().VaComm1;
    const auto handler = port.OnRxChar;
    port.OnRxChar = [&](int count) {
        handler(count);
        const std::size_t lines = rig.log().lineCount();
        while (nextMark < lineMarks.size() && lines >= lineMarks[nextMark])
            seen.at[nextMark++] = {Clock::now(), threadCpu()};
        if (!seen.finished && done()) {
            seen.finished = true;
            seen.cpuAtEnd = threadCpu();
            loop.quit();
        }
    };
    // On timeout the loop quits with `finished` still false.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);

    seen.cpuAtStart = threadCpu();
    DeviceSide device(rig.device.deviceFd(), block, total);
    std::atomic<bool> drained{false};
    std::thread typist;
    QWidget* target = rig.form().Memo1;
    if (typing)
        typist = std::thread([&] {
            ::pthread_setname_np(::pthread_self(), "typist");
            // After each key, it waits until the device has received something new, then times
            // that key from posting to the last arrival.
            while (!drained) {
                const std::uint64_t before = device.received;
                const auto typed = Clock::now();
                QCoreApplication::postEvent(
                    target, new QKeyEvent(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k"));
                while (device.received == before && !drained)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The stream ended before the key arrived, so no latency is recorded.
                if (device.received == before)
                    break;
                const Clock::time_point arrived{Clock::duration{device.lastArrival.load()}};
                seen.keyLatencyMs.push_back(millis(arrived - typed));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    {
        const TimerGap gap;
        loop.exec();
        seen.longestTickGapMs = gap.longestMs();
    }
    const auto end = Clock::now();
    // The typist reads `device`, so it is stopped and joined before `DeviceSide` is destroyed at
    // the end of this function.
    drained = true;
    if (typist.joinable())
        typist.join();
    // Put back so a later `drive` does not wrap this lambda, whose captured locals are gone.
    port.OnRxChar = handler;
    seen.seconds = seconds(end - device.started);
    return seen;
}

void responsiveness(const char* during, const Observed& seen, bool withKeys) {
    report(format("longest 10 ms timer gap, %s", during), format("%.1f ms", seen.longestTickGapMs),
           "<= 50 ms", seen.finished && seen.longestTickGapMs <= 50);
    if (!withKeys)
        return;
    const auto& l = seen.keyLatencyMs;
    // With no keys, `worst` is huge and the check fails.
    const double worst = l.empty() ? 1e9 : *std::max_element(l.begin(), l.end());
    report(format("key to device, %s", during),
           format("worst %.2f ms, median %.2f ms of %zu keys", worst, median(l), l.size()),
           "<= 10 ms", !l.empty() && worst <= 10);
}

// The three places are fractions of the bar's maximum: with a maximum of 1000, the values are 0,
// 500 and 1000. `worst` is the largest of the three medians, not of every repaint.
SidewaysRepaints repaintSideways(LogView& view) {
    QScrollBar& sideways = *view.horizontalScrollBar();
    SidewaysRepaints seen;
    for (const double at : {0.0, 0.5, 1.0}) {
        sideways.setValue(static_cast<int>(at * sideways.maximum()));
        std::vector<double> times;
        for (int i = 0; i < 9; ++i) {
            const auto start = Clock::now();
            view.viewport()->repaint();
            times.push_back(millis(Clock::now() - start));
        }
        seen.first.push_back(times.front());
        seen.medians.push_back(median(times));
    }
    seen.worst = *std::max_element(seen.medians.begin(), seen.medians.end());
    return seen;
}

} // namespace bench
