#include "remote_port.h"

#include "fd.h"
#include "port_reader.h"
#include "telnet.h"
#include "vacomm_error.h"
#include "worker_thread.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>

using files::Fd;

namespace {

using Clock = std::chrono::steady_clock;
using Refusal = telnet::ComPortClient::Refusal;

// Past this much of the caller's data waiting to go, a write takes nothing until the link
// has taken some of it.
constexpr std::size_t kOutboxLimit = 64 * 1024;
constexpr std::size_t kReadBytes = 64 * 1024;
// A link that has gone silent is found out within about half a minute.
constexpr int kKeepIdleS = 10, kKeepIntervalS = 5, kKeepCount = 3;

struct GivenUp {}; // the owner no longer waits for the attempt

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on fd, or for the wake-up; false on time-out.
bool await(int fd, short events, int wake, Clock::time_point deadline) {
    while (true) {
        pollfd watched[] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(watched, 2, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (watched[1].revents)
            throw GivenUp{};
        return n > 0;
    }
}

void tune(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // a typed key goes at once
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

int refusalCode(Refusal refused) {
    // Without binary transmission or the com port option there is no line to set at all;
    // a setting answered otherwise is a value the server does not take.
    return refused == Refusal::binary || refused == Refusal::comPort ? EOPNOTSUPP : EINVAL;
}

} // namespace

// One connection attempt, shared by the owner and the thread that makes it. The owner may
// give it up at any time; the thread then drops what it found.
struct RemoteConnector::Attempt {
    std::string deviceName;
    RemoteAddress address;
    RemoteTimes times;
    Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

    std::mutex mutex;
    RemoteConnector* owner = nullptr; // null once it no longer waits
    bool resolved = false;
    bool finished = false;
    Fd socket;
    std::optional<telnet::ComPortClient> link;
    std::string early; // data that came with the negotiation
    std::optional<EVaCommError> failure;

    void run();
    addrinfo* resolve();
    Fd connectTo(const addrinfo* found);
    void setUp(int fd, telnet::ComPortClient& client, std::string& data);
    void sendAll(int fd, std::string_view bytes, Clock::time_point deadline);
};

void RemoteConnector::Attempt::run() {
    Fd connected;
    std::optional<telnet::ComPortClient> client;
    std::string data;
    std::optional<EVaCommError> failed;
    try {
        addrinfo* found = resolve();
        try {
            connected = connectTo(found);
        } catch (...) {
            ::freeaddrinfo(found);
            throw;
        }
        ::freeaddrinfo(found);
        if (address.link == RemoteAddress::Link::comPort)
            setUp(connected.get(), client.emplace(), data);
    } catch (const GivenUp&) {
        return;
    } catch (const EVaCommError& e) {
        failed = e;
    }
    const std::lock_guard lock(mutex);
    if (!owner || finished)
        return;
    finished = true;
    socket = std::move(connected);
    link = std::move(client);
    early = std::move(data);
    failure = std::move(failed);
    QMetaObject::invokeMethod(owner, &RemoteConnector::done, Qt::QueuedConnection);
}

addrinfo* RemoteConnector::Attempt::resolve() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc =
        ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    {
        const std::lock_guard lock(mutex);
        resolved = true;
        if (!owner || finished) {
            if (rc == 0)
                ::freeaddrinfo(found);
            throw GivenUp{};
        }
    }
    if (rc == EAI_SYSTEM)
        throw comm_error::cannotOpen(deviceName, errno);
    if (rc != 0)
        throw comm_error::cannotOpen(deviceName, rc, ::gai_strerror(rc));
    return found;
}

// Each address the name gives in turn, within one time-out for all.
Fd RemoteConnector::Attempt::connectTo(const addrinfo* found) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(times.connectMs);
    int error = ETIMEDOUT;
    for (const addrinfo* at = found; at; at = at->ai_next) {
        Fd fd(::socket(at->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = errno;
                continue;
            }
            if (!await(fd.get(), POLLOUT, wake.get(), deadline)) {
                error = ETIMEDOUT;
                break;
            }
            socklen_t size = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            if (error != 0)
                continue;
        }
        tune(fd.get());
        return fd;
    }
    throw comm_error::cannotOpen(deviceName, error);
}

void RemoteConnector::Attempt::setUp(int fd, telnet::ComPortClient& client, std::string& data) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(times.setUpMs);
    std::string out;
    client.start(out);
    sendAll(fd, out, deadline);
    char chunk[4096];
    while (!client.ready()) {
        if (!await(fd, POLLIN, wake.get(), deadline))
            throw comm_error::lineSettings(ETIMEDOUT);
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0)
            throw comm_error::lineSettings(ECONNRESET);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            throw comm_error::lineSettings(errno);
        }
        out.clear();
        client.receive(std::string_view(chunk, static_cast<std::size_t>(n)), data, out);
        sendAll(fd, out, deadline);
        if (client.refused() != Refusal::none)
            throw comm_error::lineSettings(refusalCode(client.refused()));
    }
}

void RemoteConnector::Attempt::sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN) {
            if (!await(fd, POLLOUT, wake.get(), deadline))
                throw comm_error::lineSettings(ETIMEDOUT);
        } else if (errno != EINTR) {
            throw comm_error::lineSettings(errno);
        }
    }
}

namespace {

// The link's data both ways: a reader thread takes it off the socket as fast as it comes,
// undoing the telnet escapes and answering the server's commands; writes go through an
// outbox of the device's own, escaped, so that data and answers keep one order. The
// window's thread flushes it as the socket takes more, the reader when it has answered.
class RemotePortDevice final : public PortDevice {
public:
    RemotePortDevice(Fd socket, std::optional<telnet::ComPortClient> link, std::string early,
                     Listener& listener)
        : socket_(std::move(socket)), link_(std::move(link)),
          reader_(listener, socket_.get(), [this, &listener] {
              // Armed again before the listener is told: it may close the port.
              const bool told = flush() && wanted_ && room();
              armWritable();
              if (told)
                  listener.portWritable();
          }) {
        if (!early.empty())
            reader_.deliver(early);
        reader_.start([this] { readLoop(); });
    }
    RemotePortDevice(const RemotePortDevice&) = delete;
    RemotePortDevice& operator=(const RemotePortDevice&) = delete;

    Result read(std::string& into, Arrivals& arrivals) override {
        return reader_.read(into, arrivals);
    }

    Result write(const char* data, std::size_t size) override {
        const std::lock_guard lock(outMutex_);
        flushLocked();
        if (sendError_)
            return {0, sendError_};
        if (out_.size() >= kOutboxLimit)
            return {};
        const std::size_t n = std::min(size, kOutboxLimit - out_.size());
        if (link_)
            telnet::appendEscaped(out_, std::string_view(data, n));
        else
            out_.append(data, n);
        flushLocked();
        if (!out_.empty())
            reader_.watchWritable(true);
        return {n, 0};
    }

    bool waitWritable(int milliseconds) override {
        pollfd p{socket_.get(), POLLOUT, 0};
        while (::poll(&p, 1, milliseconds) < 0 && errno == EINTR) {
        }
        return flush() && room();
    }

    std::size_t unsent() override {
        const std::lock_guard lock(outMutex_);
        return out_.size();
    }

    // A bare stream has no line to put into the break condition.
    int setBreak(bool on) override {
        if (!link_)
            return EOPNOTSUPP;
        const std::lock_guard lock(outMutex_);
        telnet::ComPortClient::setBreak(on, out_);
        flushLocked();
        if (!out_.empty())
            reader_.watchWritable(true);
        return 0;
    }

    void watchReadable(bool on) override { reader_.watchReadable(on); }
    void watchWritable(bool on) override {
        wanted_ = on;
        armWritable();
    }

private:
    // The socket is watched while the owner waits for room, and while the outbox holds
    // bytes that the socket has not taken yet.
    void armWritable() { reader_.watchWritable(wanted_ || outWaiting()); }

    bool room() {
        const std::lock_guard lock(outMutex_);
        return out_.size() < kOutboxLimit;
    }

    // False when the link has failed.
    bool flush() {
        const std::lock_guard lock(outMutex_);
        flushLocked();
        return sendError_ == 0;
    }

    void flushLocked() {
        while (!out_.empty() && !sendError_) {
            const ssize_t n =
                ::send(socket_.get(), out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                out_.erase(0, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EAGAIN)
                break;
            else if (n < 0 && errno != EINTR)
                sendError_ = errno;
        }
    }

    bool outWaiting() {
        const std::lock_guard lock(outMutex_);
        return !out_.empty() && !sendError_;
    }

    void readLoop() {
        const auto chunk = std::make_unique<char[]>(kReadBytes);
        std::string data, answers;
        short came = 0;
        while (reader_.awaitRoom() &&
               reader_.await(socket_.get(), static_cast<short>(POLLIN | (outWaiting() ? POLLOUT : 0)),
                             came)) {
            if (came & POLLOUT)
                flush();
            if (!(came & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(socket_.get(), chunk.get(), kReadBytes, MSG_DONTWAIT);
            if (n == 0)
                return reader_.finish(ECONNRESET); // the server closed the connection
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return reader_.finish(errno);
            }
            const std::string_view got(chunk.get(), static_cast<std::size_t>(n));
            if (link_) {
                answers.clear();
                link_->receive(got, data, answers);
                if (!answers.empty()) {
                    const std::lock_guard lock(outMutex_);
                    out_.append(answers);
                    flushLocked();
                }
            } else {
                data.append(got);
            }
            if (!data.empty())
                reader_.deliver(data);
        }
    }

    Fd socket_;
    std::optional<telnet::ComPortClient> link_; // the reader's, once it runs
    std::mutex outMutex_;
    std::string out_;
    int sendError_ = 0;
    bool wanted_ = false; // the owner waits for room
    PortReader reader_; // the last to come, the first to go
};

} // namespace

RemoteConnector::RemoteConnector(const std::string& deviceName, const RemoteAddress& address,
                                 const RemoteTimes& times, QObject* parent)
    : QObject(parent), attempt_(std::make_shared<Attempt>()) {
    attempt_->deviceName = deviceName;
    attempt_->address = address;
    attempt_->times = times;
    attempt_->owner = this;
    if (attempt_->wake.get() < 0)
        throw comm_error::eventMask(errno);
    // The thread may outlive its owner: it holds the attempt, never the connector.
    WorkerThread::detach("port connector", [attempt = attempt_] { attempt->run(); });
    // A resolver that does not answer in time is no longer waited for; its thread ends
    // whenever the resolver lets it.
    QTimer::singleShot(times.resolveMs, this, &RemoteConnector::resolveTimedOut);
}

RemoteConnector::~RemoteConnector() {
    const std::lock_guard lock(attempt_->mutex);
    attempt_->owner = nullptr;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(attempt_->wake.get(), &one, sizeof one);
}

void RemoteConnector::resolveTimedOut() {
    {
        const std::lock_guard lock(attempt_->mutex);
        if (attempt_->resolved || attempt_->finished)
            return;
        attempt_->finished = true;
        attempt_->failure =
            comm_error::cannotOpen(attempt_->deviceName, EAI_AGAIN, ::gai_strerror(EAI_AGAIN));
    }
    emit done();
}

std::unique_ptr<PortDevice> RemoteConnector::take(PortDevice::Listener& listener) {
    const std::lock_guard lock(attempt_->mutex);
    if (!attempt_->finished)
        throw std::logic_error("the connection is still under way");
    if (attempt_->failure)
        throw *attempt_->failure;
    return std::make_unique<RemotePortDevice>(std::move(attempt_->socket),
                                              std::move(attempt_->link),
                                              std::move(attempt_->early), listener);
}

std::unique_ptr<PortDevice> openRemotePort(const std::string& deviceName,
                                           const RemoteAddress& address,
                                           PortDevice::Listener& listener,
                                           const RemoteTimes& times) {
    RemoteConnector connector(deviceName, address, times);
    QEventLoop loop;
    QObject::connect(&connector, &RemoteConnector::done, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return connector.take(listener);
}
