#include "port_device.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>

namespace {

// The device waits this long for a byte before it looks again; closing does not wait for it.
constexpr DWORD kReadWaitMs = 200;
constexpr DWORD kReadQueueBytes = 4096;
constexpr DWORD kWriteQueueBytes = 2048;

DWORD lastError() {
    return ::GetLastError();
}

struct Handle {
    explicit Handle(HANDLE handle = nullptr) : h(handle) {}
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE h;
};

// 115200 baud, 8 data bits, no parity, 1 stop bit; no flow control either way, DTR and RTS
// off, and no byte with a meaning of its own.
void applyLineSettings(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb))
        throw comm_error::lineSettings(int(lastError()));
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 1024;
    dcb.XoffLim = 1024;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    if (!::SetCommState(port, &dcb))
        throw comm_error::lineSettings(int(lastError()));
    if (!::SetupComm(port, kReadQueueBytes, kWriteQueueBytes))
        throw comm_error::buffers(int(lastError()));
    // A read of the handle, opened for overlapped I/O, ends when its bytes are there or after
    // the total time-out: the one form of time-outs that such a handle keeps everywhere.
    COMMTIMEOUTS timeouts{0, 0, kReadWaitMs, 0, 0};
    if (!::SetCommTimeouts(port, &timeouts))
        throw comm_error::timeouts(int(lastError()));
    if (!::SetCommMask(port, EV_RXCHAR | EV_ERR))
        throw comm_error::eventMask(int(lastError()));
}

// Reading happens on a thread of the device's own, which takes bytes off the line as the
// driver hands them over, whatever the user-interface thread is busy with; the bytes wait
// in the device's inbox until the owner takes them. It does not wait for the port's events,
// whose masks differ from one driver to the next, but for bytes: one, then all the driver
// holds by then. Writes go out from the owner's thread, one at a time; the same thread tells
// when one has gone. Every notification reaches the owner on the thread that opened the port.
class WindowsPortDevice final : public PortDevice {
public:
    // Takes the port's handle: on failure too, nothing of it stays open.
    WindowsPortDevice(HANDLE port, Listener& listener)
        : listener_(listener), port_(port), stop_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          arrived_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          readDone_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          writeDone_(::CreateEventA(nullptr, TRUE, TRUE, nullptr)) {
        if (!stop_.h || !arrived_.h || !readDone_.h || !writeDone_.h)
            throw comm_error::eventMask(int(lastError()));
        readable_ = new QWinEventNotifier(arrived_.h);
        writable_ = new QWinEventNotifier(writeDone_.h);
        writable_->setEnabled(false);
        QObject::connect(readable_, &QWinEventNotifier::activated,
                         [&listener] { listener.portReadable(); });
        QObject::connect(writable_, &QWinEventNotifier::activated,
                         [&listener] { listener.portWritable(); });
        try {
            reader_ = std::thread([this] { readLoop(); });
        } catch (const std::system_error& e) {
            delete readable_;
            delete writable_;
            throw comm_error::eventMask(e.code().value());
        }
    }

    // The port is released at once; the notifiers go later, since this may run inside one of
    // their own notifications.
    ~WindowsPortDevice() override {
        ::SetEvent(stop_.h);
        reader_.join();
        if (writing_) {
            ::CancelIoEx(port_.h, &write_);
            DWORD n;
            ::GetOverlappedResult(port_.h, &write_, &n, TRUE);
        }
        for (QWinEventNotifier* n : {readable_, writable_}) {
            n->setEnabled(false);
            n->disconnect();
            n->deleteLater();
        }
    }
    WindowsPortDevice(const WindowsPortDevice&) = delete;
    WindowsPortDevice& operator=(const WindowsPortDevice&) = delete;

    Result read(std::string& into, Arrivals& arrivals) override {
        std::lock_guard lock(mutex_);
        if (inbox_.empty())
            return {0, error_};
        const std::size_t n = inbox_.size(), base = into.size();
        for (const Arrival& a : arrivals_)
            arrivals.push_back({base + a.end, a.time});
        arrivals_.clear();
        if (into.empty())
            into.swap(inbox_);
        else
            into.append(inbox_);
        inbox_.clear();
        // The failure is told on its own, once the bytes before it are taken.
        if (error_)
            ::SetEvent(arrived_.h);
        return {n, 0};
    }

    Result write(const char* data, std::size_t size) override {
        if (const int error = finishWrite(false))
            return {0, error};
        if (writing_ || size == 0)
            return {};
        outgoing_.assign(data, std::min<std::size_t>(size, kWriteQueueBytes));
        write_ = {};
        write_.hEvent = writeDone_.h;
        ::ResetEvent(writeDone_.h);
        if (!::WriteFile(port_.h, outgoing_.data(), DWORD(outgoing_.size()), nullptr, &write_) &&
            lastError() != ERROR_IO_PENDING) {
            ::SetEvent(writeDone_.h);
            return {0, int(lastError())};
        }
        writing_ = true;
        return {outgoing_.size(), 0};
    }

    bool waitWritable(int milliseconds) override {
        if (writing_ && ::WaitForSingleObject(writeDone_.h, DWORD(milliseconds)) != WAIT_OBJECT_0)
            return false;
        return finishWrite(false) == 0 && !writing_;
    }

    std::size_t unsent() override {
        COMSTAT status{};
        DWORD errors;
        const std::size_t queued = ::ClearCommError(port_.h, &errors, &status) ? status.cbOutQue : 0;
        return std::max<std::size_t>(queued, writing_ ? outgoing_.size() : 0);
    }

    int setBreak(bool on) override {
        const BOOL done = on ? ::SetCommBreak(port_.h) : ::ClearCommBreak(port_.h);
        return done ? 0 : int(lastError());
    }

    void watchReadable(bool on) override { readable_->setEnabled(on); }
    // Room to write is the end of the write under way, or no write under way.
    void watchWritable(bool on) override { writable_->setEnabled(on); }

private:
    // Past this the reader leaves the bytes in the driver until the owner catches up.
    static constexpr std::size_t kInboxLimit = 4 * 1024 * 1024;

    // Takes the outcome of the write under way once it has ended: 0, or the system's code.
    int finishWrite(bool wait) {
        if (!writing_)
            return 0;
        DWORD n;
        if (!::GetOverlappedResult(port_.h, &write_, &n, wait)) {
            if (lastError() == ERROR_IO_INCOMPLETE)
                return 0;
            writing_ = false;
            return int(lastError());
        }
        writing_ = false;
        return 0;
    }

    // One read, of what the driver holds or else of the next byte to come; false when the
    // device is to stop.
    bool readOnce(std::string& into, int& error) {
        COMSTAT status{};
        DWORD errors;
        if (!::ClearCommError(port_.h, &errors, &status)) {
            error = int(lastError());
            return false;
        }
        const DWORD wanted = std::max<DWORD>(status.cbInQue, 1);
        into.resize(wanted);
        OVERLAPPED read{};
        read.hEvent = readDone_.h;
        ::ResetEvent(readDone_.h);
        DWORD n = 0;
        if (!::ReadFile(port_.h, into.data(), wanted, nullptr, &read) &&
            lastError() != ERROR_IO_PENDING) {
            error = int(lastError());
            return false;
        }
        const HANDLE waited[] = {readDone_.h, stop_.h};
        if (::WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) {
            ::CancelIoEx(port_.h, &read);
            ::GetOverlappedResult(port_.h, &read, &n, TRUE);
            return false;
        }
        // A read that found no byte in its time ends with ERROR_TIMEOUT on some systems, with
        // none read on others: either way it is a read of nothing.
        if (!::GetOverlappedResult(port_.h, &read, &n, FALSE) && lastError() != ERROR_TIMEOUT) {
            error = int(lastError());
            return false;
        }
        into.resize(n);
        return true;
    }

    void readLoop() {
        std::string chunk;
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (inbox_.size() >= kInboxLimit) {
                    if (::WaitForSingleObject(stop_.h, kReadWaitMs) == WAIT_OBJECT_0)
                        return;
                    continue;
                }
            }
            int error = 0;
            if (!readOnce(chunk, error)) {
                if (error)
                    finish(error);
                return;
            }
            if (!chunk.empty())
                deliver(chunk);
        }
    }

    // Stamped as it comes, so that the bytes keep the time they came off the line.
    void deliver(std::string& bytes) {
        const std::int64_t time = listener_.arrivalTime();
        bool wasEmpty;
        {
            std::lock_guard lock(mutex_);
            wasEmpty = inbox_.empty();
            inbox_.append(bytes);
            if (!arrivals_.empty() && arrivals_.back().time == time)
                arrivals_.back().end = inbox_.size();
            else
                arrivals_.push_back({inbox_.size(), time});
        }
        bytes.clear();
        if (wasEmpty)
            ::SetEvent(arrived_.h);
    }

    void finish(int error) {
        {
            std::lock_guard lock(mutex_);
            error_ = error;
        }
        ::SetEvent(arrived_.h);
    }

    Listener& listener_;
    Handle port_;
    Handle stop_;
    Handle arrived_; // bytes came into the empty inbox, or the device failed
    Handle readDone_;
    Handle writeDone_; // no write under way
    QWinEventNotifier* readable_ = nullptr;
    QWinEventNotifier* writable_ = nullptr;
    std::thread reader_;

    OVERLAPPED write_{};
    std::string outgoing_;
    bool writing_ = false;

    std::mutex mutex_;
    std::string inbox_;
    Arrivals arrivals_; // of inbox_
    int error_ = 0;
};

} // namespace

// The device namespace reaches every port by its name, COM10 and up included. A name the
// system's devices do not know is not found; one it knows but cannot open says why.
std::unique_ptr<PortDevice> openPortDevice(const std::string& deviceName,
                                           const std::filesystem::path& path,
                                           const std::filesystem::path&,
                                           PortDevice::Listener& listener) {
    const std::string name = path.string();
    HANDLE port = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        throw comm_error::cannotOpen(deviceName, int(lastError()));
    try {
        applyLineSettings(port);
    } catch (...) {
        ::CloseHandle(port);
        throw;
    }
    return std::make_unique<WindowsPortDevice>(port, listener);
}
