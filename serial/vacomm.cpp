#include "vacomm.h"

#include "folder_lookout.h"
#include "line_time.h"
#include "remote_address.h"

#include <QDeadlineTimer>
#include <QScopeGuard>

#include <algorithm>
#include <climits>

namespace {
// Past this the device waits in its own queue: the next read comes when the handler has
// taken what is buffered.
constexpr std::size_t kHighWater = 64 * 1024 * 1024;
// A device that takes all it is given, such as a pseudo-terminal, gets at most this much
// per writable notification, so that the event loop goes on between.
constexpr std::size_t kWriteBurstBytes = 64 * 1024;
// How often a break that waits its turn looks whether the bytes before it have gone.
constexpr int kBreakPollMs = 5;
} // namespace

TVaComm::TVaComm(QObject* parent)
    : QObject(parent), clock_(currentLineTime), lookout_(new FolderLookout(deviceName_, folders_, this)),
      returnWait_(new ReturnWait(*this, kReturnGraceMs, kReturnRetryMs, this)),
      remoteReturn_(new RemoteReturn(*this, this)) {
    remoteReturn_->returned = [this](std::unique_ptr<PortDevice> device) {
        adopt(std::move(device));
        returned();
    };
    redispatch_.setSingleShot(true);
    redispatch_.setInterval(0);
    connect(&redispatch_, &QTimer::timeout, this, &TVaComm::dispatch);
    breakTimer_.setSingleShot(true);
    breakTimer_.setTimerType(Qt::PreciseTimer);
    connect(&breakTimer_, &QTimer::timeout, this, &TVaComm::breakTimeout);
}

TVaComm::~TVaComm() {
    Close();
}

void TVaComm::SetDeviceName(const std::string& name) {
    if (Active())
        throw comm_error::portOpen();
    stopAwaiting();
    deviceName_ = name;
}

void TVaComm::SetClock(std::function<std::int64_t()> clock) {
    if (Active())
        throw comm_error::portOpen();
    clock_ = std::move(clock);
}

void TVaComm::Open() {
    if (Active())
        throw comm_error::portOpen();
    stopAwaiting();
    openDevice();
}

void TVaComm::Close() {
    stopAwaiting();
    closeDevice();
}

void TVaComm::EndReturnWait() {
    stopAwaiting();
}

void TVaComm::SetReturnGrace(int ms) {
    returnWait_->setGrace(ms);
}

void TVaComm::SetReturnRetry(int ms) {
    returnWait_->setRetry(ms);
}

void TVaComm::openDevice() {
    if (const auto remote = remotePortName(deviceName_, folders_)) {
        const auto address = remoteAddress(*remote);
        if (!address)
            throw comm_error::deviceNotFound(deviceName_);
        adopt(openRemotePort(deviceName_, *address, *this, remoteTimes_));
        openedRemote_ = remote;
        return;
    }
    const auto path = devicePath(deviceName_, folders_);
    if (!path)
        throw comm_error::deviceNotFound(deviceName_);
    adopt(opener_(deviceName_, *path, folders_.charDevices, *this));
    lookout_->openedAt(*path);
    openedRemote_.reset();
}

void TVaComm::adopt(std::unique_ptr<PortDevice> device) {
    device_ = std::move(device);
    received_.clear();
    arrivals_.clear();
    output_.clear();
    text_ = {};
    textQueued_ = 0;
    lostError_ = 0;
}

void TVaComm::closeDevice() {
    cancelBreak();
    device_.reset();
    received_.clear();
    arrivals_.clear();
    output_.clear();
    text_ = {};
    textQueued_ = 0;
    lostError_ = 0;
    redispatch_.stop();
}

void TVaComm::portReadable() {
    drain();
    dispatch();
}

void TVaComm::drain() {
    if (!device_ || lostError_)
        return;
    if (received_.size() < kHighWater) {
        const PortDevice::Result r = device_->read(received_, arrivals_);
        lostError_ = r.error;
        // A device that cannot tell when its bytes came has them now.
        if (arrivals_.empty() ? !received_.empty() : arrivals_.back().end < received_.size())
            arrivals_.push_back({received_.size(), clock_()});
    }
    device_->watchReadable(!lostError_ && received_.size() < kHighWater);
}

std::string TVaComm::ReadText(Arrivals& arrivals) {
    drain();
    std::string text = std::move(received_);
    received_.clear();
    arrivals = std::move(arrivals_);
    arrivals_.clear();
    if (device_ && !lostError_)
        device_->watchReadable(true);
    return text;
}

void TVaComm::dispatch() {
    if (dispatching_)
        return; // the handler that runs now raises the next event when it returns
    if (!received_.empty()) {
        dispatching_ = true;
        try {
            if (OnRxChar)
                OnRxChar(static_cast<int>(std::min<std::size_t>(received_.size(), INT_MAX)));
            else
                received_.clear();
        } catch (const std::exception& e) {
            report(e);
        }
        dispatching_ = false;
    }
    // Bytes that came while the handler ran, a box of its open, go to the handler before the
    // port closes on a device that has gone meanwhile.
    if (!received_.empty())
        redispatch_.start();
    else if (lostError_)
        finishLoss();
}

void TVaComm::finishLoss() {
    const EVaCommError lost = comm_error::readError(lostError_);
    closeDevice();
    if (OnDeviceLost)
        OnDeviceLost();
    // The wait goes on behind the error box, whose event loop handles the watch.
    awaitReturn();
    // A device in a reboot loop goes and comes back again and again while the first loss is
    // still shown: that box stands for the losses after it. A box for each, on top of the
    // last, would hold the stack of all below it, until the stack ran out.
    if (showingLoss_)
        return;
    showingLoss_ = true;
    const auto shown = qScopeGuard([this] { showingLoss_ = false; });
    report(lost);
}

// A lost port is waited for the way it was reached.
void TVaComm::awaitReturn() {
    if (openedRemote_) {
        remoteReturn_->start(
            deviceName_, *remoteAddress(*openedRemote_),
            [this, remote = *openedRemote_] {
                return remotePortName(deviceName_, folders_) == remote;
            },
            remoteTimes_);
        return;
    }
    returnWait_->start(*lookout_);
}

void TVaComm::stopAwaiting() {
    returnWait_->stop();
    remoteReturn_->stop();
}

void TVaComm::reopen() {
    openDevice();
}

void TVaComm::returned() {
    stopAwaiting();
    if (OnDeviceReturned)
        OnDeviceReturned();
}

void TVaComm::returnFailed(const EVaCommError& failure) {
    report(failure);
}

void TVaComm::report(const std::exception& e) {
    if (OnException)
        OnException(e);
}

void TVaComm::WriteChar(char c) {
    if (!device_)
        return;
    if (output_.empty() && break_ == Break::none) {
        const PortDevice::Result r = device_->write(&c, 1);
        if (r.bytes == 1)
            return;
        if (r.error)
            return; // the device is gone; the receive side reports it
    }
    if (output_.size() >= kOutputQueueBytes) {
        const QDeadlineTimer deadline(kWriteTimeoutMs);
        while (output_.size() >= kOutputQueueBytes) {
            if (deadline.hasExpired() ||
                !device_->waitWritable(static_cast<int>(deadline.remainingTime())))
                throw comm_error::outputFull();
            portWritable();
            if (!device_)
                return;
        }
    }
    output_.push_back(c);
    device_->watchWritable(true);
}

void TVaComm::WriteText(std::string_view bytes) {
    if (!device_ || bytes.empty())
        return;
    text_.erase(0, textQueued_);
    textQueued_ = 0;
    text_.append(bytes);
    device_->watchWritable(true);
}

void TVaComm::feedText() {
    if (output_.size() >= kTextQueueBytes || TextPending() == 0)
        return;
    const std::size_t n = std::min(kTextQueueBytes - output_.size(), TextPending());
    output_.append(text_, textQueued_, n);
    textQueued_ += n;
    if (TextPending() == 0) {
        text_ = {};
        textQueued_ = 0;
    }
}

void TVaComm::portWritable() {
    if (!device_)
        return;
    for (std::size_t moved = 0; moved < kWriteBurstBytes;) {
        if (break_ == Break::none)
            feedText();
        const std::size_t n = sendable();
        if (n == 0)
            break;
        const PortDevice::Result r = device_->write(output_.data(), n);
        if (r.error)
            return dropOutput(); // the device is gone; the receive side reports it
        output_.erase(0, r.bytes);
        beforeBreak_ -= std::min(beforeBreak_, r.bytes);
        moved += r.bytes;
        if (r.bytes < n)
            break;
    }
    device_->watchWritable(sendable() > 0 || (break_ == Break::none && TextPending() > 0));
}

std::size_t TVaComm::sendable() const {
    switch (break_) {
    case Break::none:
        return output_.size();
    case Break::waiting:
        return beforeBreak_;
    case Break::holding:
        break;
    }
    return 0;
}

void TVaComm::dropOutput() {
    cancelBreak();
    output_.clear();
    text_ = {};
    textQueued_ = 0;
    device_->watchWritable(false);
}

void TVaComm::SendBreak() {
    if (!device_ || break_ != Break::none)
        return;
    break_ = Break::waiting;
    beforeBreak_ = output_.size();
    breakStep();
}

// The break goes on once the bytes before it have left the driver too: a break on top of
// bytes still going out would spoil them.
void TVaComm::breakStep() {
    if (beforeBreak_ > 0 || device_->unsent() > 0) {
        breakTimer_.start(kBreakPollMs);
        return;
    }
    if (const int error = device_->setBreak(true)) {
        break_ = Break::none;
        portWritable();
        throw comm_error::breakRefused(error);
    }
    break_ = Break::holding;
    breakTimer_.start(kBreakMs);
}

void TVaComm::breakTimeout() {
    if (!device_)
        return;
    try {
        if (break_ == Break::waiting) {
            breakStep();
        } else if (break_ == Break::holding) {
            break_ = Break::none;
            const int error = device_->setBreak(false);
            portWritable();
            if (error)
                throw comm_error::breakNotCleared(error);
        }
    } catch (const std::exception& e) {
        report(e);
    }
}

// The line is never left in the break condition; whether the driver agrees no longer matters.
void TVaComm::cancelBreak() {
    breakTimer_.stop();
    if (break_ == Break::holding && device_)
        device_->setBreak(false);
    break_ = Break::none;
    beforeBreak_ = 0;
}
