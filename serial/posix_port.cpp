#include "port_device.h"

#include "fd.h"
#include "terminal_gate.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

bool vanishedOrAbsent(int code) {
    return code == ENOENT || code == ENOTDIR || code == ELOOP || code == ENXIO || code == ENODEV;
}

using files::Fd;

void applyLineSettings(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw comm_error::lineSettings(errno);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    // Reads never wait (the descriptor is non-blocking); VMIN 1 keeps "nothing yet"
    // (EAGAIN) apart from "the far side hung up" (end of file).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw comm_error::lineSettings(errno);
    // A pseudo-terminal or a virtual port has no modem lines: that is not a failure.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        throw comm_error::lineSettings(errno);
}

// Reading happens on a thread of the device's own, which takes bytes off the line as fast
// as the driver hands them over, whatever the user-interface thread is busy with; the
// bytes wait in the device's inbox until the owner takes them. Writing and every
// notification stay on the thread that opened the port.
class PosixPortDevice final : public PortDevice {
public:
    // Takes the port's descriptor: on failure too, nothing of it stays open.
    PosixPortDevice(int fd, Listener& listener)
        : fd_(fd), arrived_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          stop_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        try {
            if (arrived_ < 0 || stop_ < 0)
                throw std::system_error(errno, std::generic_category());
            readable_ = new QSocketNotifier(arrived_, QSocketNotifier::Read);
            writable_ = new QSocketNotifier(fd, QSocketNotifier::Write);
            writable_->setEnabled(false);
            QObject::connect(readable_, &QSocketNotifier::activated, [this, &listener] {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(arrived_, &count, sizeof count);
                listener.portReadable();
            });
            QObject::connect(writable_, &QSocketNotifier::activated,
                             [&listener] { listener.portWritable(); });
            reader_ = std::thread([this] {
                // Named for the operator's process tools, next to the window's own thread.
                ::pthread_setname_np(::pthread_self(), "port reader");
                readLoop();
            });
        } catch (const std::system_error& e) {
            undoSetup();
            throw comm_error::eventMask(e.code().value());
        } catch (...) {
            undoSetup();
            throw;
        }
    }

    // The port is released at once; the notifiers go later, since this may run inside one
    // of their own notifications.
    ~PosixPortDevice() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_one();
        signal(stop_);
        reader_.join();
        for (QSocketNotifier* n : {readable_, writable_}) {
            n->setEnabled(false);
            n->disconnect();
            n->deleteLater();
        }
        closeAll();
    }
    PosixPortDevice(const PosixPortDevice&) = delete;
    PosixPortDevice& operator=(const PosixPortDevice&) = delete;

    Result read(std::string& into) override {
        std::unique_lock lock(mutex_);
        if (inbox_.empty())
            return {0, error_};
        const std::size_t n = inbox_.size();
        const bool wasFull = n >= kInboxLimit;
        if (into.empty()) {
            into.swap(inbox_);
        } else {
            into.append(inbox_);
        }
        inbox_.clear();
        const bool failed = error_ != 0;
        lock.unlock();
        if (wasFull)
            room_.notify_one();
        // The failure is told on its own, once the bytes before it are taken.
        if (failed)
            signal(arrived_);
        return {n, 0};
    }

    Result write(const char* data, std::size_t size) override {
        while (true) {
            const ssize_t n = ::write(fd_, data, size);
            if (n >= 0)
                return {static_cast<std::size_t>(n), 0};
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {};
            return {0, errno};
        }
    }

    bool waitWritable(int milliseconds) override {
        pollfd p{fd_, POLLOUT, 0};
        int n;
        do
            n = ::poll(&p, 1, milliseconds);
        while (n < 0 && errno == EINTR);
        return n > 0 && (p.revents & POLLOUT);
    }

    std::size_t unsent() override {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0)
            queued = 0;
        // The driver's count leaves out what the transmitter still holds; a UART tells.
        unsigned int status = 0;
        if (queued == 0 && ::ioctl(fd_, TIOCSERGETLSR, &status) == 0 && !(status & TIOCSER_TEMT))
            queued = 1;
        return static_cast<std::size_t>(queued);
    }

    // A pseudo-terminal takes both and carries no break.
    int setBreak(bool on) override {
        return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : errno;
    }

    void watchReadable(bool on) override { readable_->setEnabled(on); }
    void watchWritable(bool on) override { writable_->setEnabled(on); }

private:
    // Past this the reader leaves the bytes in the driver until the owner catches up.
    static constexpr std::size_t kInboxLimit = 4 * 1024 * 1024;
    static constexpr std::size_t kReadBytes = 64 * 1024;

    static void signal(int eventFd) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
    }

    // Before the reader started no notification can be under way.
    void undoSetup() {
        delete readable_;
        delete writable_;
        closeAll();
    }

    void closeAll() {
        ::ioctl(fd_, TIOCNXCL);
        for (int fd : {fd_, arrived_, stop_})
            if (fd >= 0)
                ::close(fd);
    }

    void readLoop() {
        const auto chunk = std::make_unique<char[]>(kReadBytes);
        // Read bytes on their way to the inbox; they change hands by swap, so the lock is
        // held for no copy while the owner keeps up.
        std::string pending;
        while (true) {
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [this] { return stopping_ || inbox_.size() < kInboxLimit; });
                if (stopping_)
                    return;
            }
            pollfd watched[] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return finish(errno);
            }
            if (watched[1].revents)
                return;
            // Read on while the driver has more: a poll for every few kilobytes would cost
            // as much again as the reads themselves.
            std::size_t filled = 0;
            int error = 0;
            while (filled < kReadBytes) {
                const ssize_t n = ::read(fd_, chunk.get() + filled, kReadBytes - filled);
                if (n > 0) {
                    filled += static_cast<std::size_t>(n);
                } else if (n == 0) { // the far side hung up
                    error = EIO;
                    break;
                } else if (errno != EINTR) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        error = errno;
                    break;
                }
            }
            if (filled > 0) {
                pending.append(chunk.get(), filled);
                deliver(pending);
            }
            if (error)
                return finish(error);
        }
    }

    void deliver(std::string& bytes) {
        bool wasEmpty;
        {
            const std::lock_guard lock(mutex_);
            wasEmpty = inbox_.empty();
            if (wasEmpty)
                inbox_.swap(bytes);
            else
                inbox_.append(bytes);
        }
        bytes.clear();
        if (wasEmpty)
            signal(arrived_);
    }

    void finish(int error) {
        {
            const std::lock_guard lock(mutex_);
            error_ = error;
        }
        signal(arrived_);
    }

    int fd_;
    int arrived_;
    int stop_;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    std::thread reader_;

    std::mutex mutex_;
    std::condition_variable room_;
    std::string inbox_;
    int error_ = 0;
    bool stopping_ = false;
};

} // namespace

std::unique_ptr<PortDevice> openPortDevice(const std::string& deviceName,
                                           const std::filesystem::path& path,
                                           const std::filesystem::path& charDevices,
                                           PortDevice::Listener& listener) {
    const auto own = ownTerminals();
    if (!own)
        throw comm_error::cannotOpen(deviceName, errno);
    // The device is decided on through a handle that opens nothing, and then opened through
    // that handle: what opens is what was decided on, even when the name has been made to
    // lead elsewhere meanwhile.
    const Fd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (handle.get() < 0) {
        if (vanishedOrAbsent(errno))
            throw comm_error::deviceNotFound(deviceName);
        throw comm_error::cannotOpen(deviceName, errno);
    }
    struct stat st {};
    if (::fstat(handle.get(), &st) != 0 || !S_ISCHR(st.st_mode) ||
        !mayOpenAsPort(st.st_rdev, charDevices, *own))
        throw comm_error::deviceNotFound(deviceName);

    const std::string reopen = "/proc/self/fd/" + std::to_string(handle.get());
    Fd fd(::open(reopen.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (vanishedOrAbsent(errno))
            throw comm_error::deviceNotFound(deviceName);
        throw comm_error::cannotOpen(deviceName, errno);
    }
    termios probe{};
    if (::tcgetattr(fd.get(), &probe) != 0)
        throw comm_error::deviceNotFound(deviceName);
    // The advisory lock holds against every copy of this tool, root included; TIOCEXCL
    // keeps other unprivileged programs out as well.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw comm_error::cannotOpen(deviceName, errno == EWOULDBLOCK ? EBUSY : errno);
    applyLineSettings(fd.get());
    ::ioctl(fd.get(), TIOCEXCL);
    return std::make_unique<PosixPortDevice>(fd.release(), listener);
}
