#include "vacomm.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <climits>

namespace {
// Past this the device waits in its own queue: the next read comes when the handler has
// taken what is buffered.
constexpr std::size_t kHighWater = 64 * 1024 * 1024;
// A device that takes all it is given, such as a pseudo-terminal, gets at most this much
// per writable notification, so that the event loop goes on between.
constexpr std::size_t kWriteBurstBytes = 64 * 1024;
} // namespace

TVaComm::TVaComm(QObject* parent) : QObject(parent) {
    redispatch_.setSingleShot(true);
    redispatch_.setInterval(0);
    connect(&redispatch_, &QTimer::timeout, this, &TVaComm::dispatch);
}

TVaComm::~TVaComm() {
    Close();
}

void TVaComm::SetDeviceName(const std::string& name) {
    if (Active())
        throw comm_error::portOpen();
    deviceName_ = name;
}

void TVaComm::Open() {
    if (Active())
        throw comm_error::portOpen();
    device_ = opener_(deviceName_, aliasFolder_, *this);
    received_.clear();
    output_.clear();
    text_ = {};
    textQueued_ = 0;
    lostError_ = 0;
}

void TVaComm::Close() {
    device_.reset();
    received_.clear();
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
        const PortDevice::Result r = device_->read(received_);
        lostError_ = r.error;
    }
    device_->watchReadable(!lostError_ && received_.size() < kHighWater);
}

std::string TVaComm::ReadText() {
    drain();
    std::string text = std::move(received_);
    received_.clear();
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
    Close();
    if (OnDeviceLost)
        OnDeviceLost();
    report(lost);
}

void TVaComm::report(const std::exception& e) {
    if (OnException)
        OnException(e);
}

void TVaComm::WriteChar(char c) {
    if (!device_)
        return;
    if (output_.empty()) {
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
        feedText();
        if (output_.empty())
            break;
        const PortDevice::Result r = device_->write(output_.data(), output_.size());
        if (r.error)
            return dropOutput(); // the device is gone; the receive side reports it
        const bool tookAll = r.bytes == output_.size();
        output_.erase(0, r.bytes);
        moved += r.bytes;
        if (!tookAll)
            break;
    }
    device_->watchWritable(!output_.empty() || TextPending() > 0);
}

void TVaComm::dropOutput() {
    output_.clear();
    text_ = {};
    textQueued_ = 0;
    device_->watchWritable(false);
}
