#include "port_device.h"

#include "fd.h"
#include "port_reader.h"
#include "terminal_gate.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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
    PosixPortDevice(Fd fd, Listener& listener)
        : fd_(std::move(fd)), reader_(listener, fd_.get(), [&listener] { listener.portWritable(); }) {
        reader_.start([this] { readLoop(); });
    }

    // The port is released at once, the reader ended first.
    ~PosixPortDevice() override { ::ioctl(fd_.get(), TIOCNXCL); }
    PosixPortDevice(const PosixPortDevice&) = delete;
    PosixPortDevice& operator=(const PosixPortDevice&) = delete;

    Result read(std::string& into, Arrivals& arrivals) override {
        return reader_.read(into, arrivals);
    }

    Result write(const char* data, std::size_t size) override {
        while (true) {
            const ssize_t n = ::write(fd_.get(), data, size);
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
        pollfd p{fd_.get(), POLLOUT, 0};
        int n;
        do
            n = ::poll(&p, 1, milliseconds);
        while (n < 0 && errno == EINTR);
        return n > 0 && (p.revents & POLLOUT);
    }

    std::size_t unsent() override {
        int queued = 0;
        if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued < 0)
            queued = 0;
        // The driver's count leaves out what the transmitter still holds; a UART tells.
        unsigned int status = 0;
        if (queued == 0 && ::ioctl(fd_.get(), TIOCSERGETLSR, &status) == 0 &&
            !(status & TIOCSER_TEMT))
            queued = 1;
        return static_cast<std::size_t>(queued);
    }

    // A pseudo-terminal takes both and carries no break.
    int setBreak(bool on) override {
        return ::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : errno;
    }

    void watchReadable(bool on) override { reader_.watchReadable(on); }
    void watchWritable(bool on) override { reader_.watchWritable(on); }

private:
    static constexpr std::size_t kReadBytes = 64 * 1024;

    void readLoop() {
        const auto chunk = std::make_unique<char[]>(kReadBytes);
        // Read bytes on their way to the inbox.
        std::string pending;
        short came = 0;
        while (reader_.awaitRoom() && reader_.await(fd_.get(), POLLIN, came)) {
            // Read on while the driver has more: a poll for every few kilobytes would cost
            // as much again as the reads themselves.
            std::size_t filled = 0;
            int error = 0;
            while (filled < kReadBytes) {
                const ssize_t n = ::read(fd_.get(), chunk.get() + filled, kReadBytes - filled);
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
                reader_.deliver(pending);
            }
            if (error)
                return reader_.finish(error);
        }
    }

    Fd fd_;
    PortReader reader_; // the last to come, the first to go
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
    return std::make_unique<PosixPortDevice>(std::move(fd), listener);
}
