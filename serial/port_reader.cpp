/*
 * Moves bytes from a reader thread to the owner's thread through a mutex-guarded inbox. The
 * `arrived_` eventfd wakes a Qt notifier on the owner's thread, which calls portReadable; the
 * `stop_` eventfd wakes the reader's poll so it can end. The reader blocks in awaitRoom while
 * kLimit bytes wait, until read drains a full inbox and notifies it.
 */
#include "port_reader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

PortReader::PortReader(PortDevice::Listener& listener, int fd, std::function<void()> writable)
    : listener_(listener), arrived_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      stop_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (arrived_.get() < 0 || stop_.get() < 0)
        throw comm_error::eventMask(errno);
    readable_ = new QSocketNotifier(arrived_.get(), QSocketNotifier::Read);
    writable_ = new QSocketNotifier(fd, QSocketNotifier::Write);
    writable_->setEnabled(false);
    QObject::connect(readable_, &QSocketNotifier::activated, [this, &listener] {
        std::uint64_t count;
        // Drains the eventfd counter so the notifier stops firing until the next signal.
        [[maybe_unused]] const ssize_t n = ::read(arrived_.get(), &count, sizeof count);
        listener.portReadable();
    });
    QObject::connect(writable_, &QSocketNotifier::activated, std::move(writable));
}

PortReader::~PortReader() {
    thread_.stop();
    for (QSocketNotifier* n : {readable_, writable_}) {
        n->setEnabled(false);
        n->disconnect();
        n->deleteLater();
    }
}

void PortReader::start(std::function<void()> loop) {
    try {
        thread_.start("port reader", mutex_, room_, std::move(loop),
                      [this] { signal(stop_.get()); });
    } catch (const std::system_error& e) {
        throw comm_error::eventMask(e.code().value());
    }
}

PortDevice::Result PortReader::read(std::string& into, Arrivals& arrivals) {
    std::unique_lock lock(mutex_);
    // An empty inbox reports the stored error, zero while the device is well, so a failure
    // surfaces only after every byte before it was read.
    if (bytes_.empty())
        return {0, error_};
    const std::size_t n = bytes_.size(), base = into.size();
    // Arrival ends are shifted by what `into` already held: with 10 bytes there, an arrival ending
    // at 5 in the inbox ends at 15.
    for (const Arrival& a : arrivals_)
        arrivals.push_back({base + a.end, a.time});
    arrivals_.clear();
    const bool wasFull = n >= kLimit;
    if (into.empty())
        into.swap(bytes_);
    else
        into.append(bytes_);
    bytes_.clear();
    const bool failed = error_ != 0;
    lock.unlock();
    if (wasFull)
        room_.notify_one();
    // The failure is told on its own, once the bytes before it are taken.
    if (failed)
        signal(arrived_.get());
    return {n, 0};
}

void PortReader::watchReadable(bool on) {
    readable_->setEnabled(on);
}

void PortReader::watchWritable(bool on) {
    writable_->setEnabled(on);
}

bool PortReader::awaitRoom() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return thread_.stopping() || bytes_.size() < kLimit; });
    return !thread_.stopping();
}

bool PortReader::await(int fd, short events, short& came) {
    while (true) {
        pollfd watched[] = {{fd, events, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            finish(errno);
            return false;
        }
        came = watched[0].revents;
        // A stop wake-up ends the reader even when the device had events in the same poll.
        return !watched[1].revents;
    }
}

void PortReader::deliver(std::string& bytes) {
    const std::int64_t time = listener_.arrivalTime();
    bool wasEmpty;
    {
        const std::lock_guard lock(mutex_);
        wasEmpty = bytes_.empty();
        if (wasEmpty)
            bytes_.swap(bytes);
        else
            bytes_.append(bytes);
        if (!arrivals_.empty() && arrivals_.back().time == time)
            arrivals_.back().end = bytes_.size();
        else
            arrivals_.push_back({bytes_.size(), time});
    }
    bytes.clear();
    // Only the step from empty to filled signals: the owner takes the whole inbox at each read, so
    // bytes appended later go with it.
    if (wasEmpty)
        signal(arrived_.get());
}

void PortReader::finish(int error) {
    {
        const std::lock_guard lock(mutex_);
        error_ = error;
    }
    signal(arrived_.get());
}

void PortReader::signal(int eventFd) {
    const std::uint64_t one = 1;
    // The result is ignored: the counter only needs to be nonzero to wake the notifier or the
    // poll.
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}
