/*
 * Retries reaching a remote port on a single-shot timer until one try yields a device. Each try
 * first checks stillLeads_, then builds a RemoteConnector. When the connector is done, its device
 * goes to returned; a missing device or a thrown exception schedules the next try. start runs stop
 * first, so an earlier connector or timer never runs with old settings.
 */
#include "remote_port.h"

#include <algorithm>

RemoteReturn::RemoteReturn(PortDevice::Listener& listener, QObject* parent)
    : QObject(parent), listener_(listener), next_(new QTimer(this)) {
    next_->setSingleShot(true);
    connect(next_, &QTimer::timeout, this, &RemoteReturn::tryAgain);
}

void RemoteReturn::start(const std::string& deviceName, const RemoteAddress& address,
                         std::function<bool()> stillLeads, const RemoteTimes& times) {
    stop();
    deviceName_ = deviceName;
    address_ = address;
    stillLeads_ = std::move(stillLeads);
    times_ = times;
    waiting_ = true;
    waitMs_ = kFirstWaitMs;
    next_->start(waitMs_);
}

void RemoteReturn::stop() {
    waiting_ = false;
    next_->stop();
    connector_.reset();
}

void RemoteReturn::tryAgain() {
    if (!stillLeads_()) {
        tried();
        return;
    }
    connector_ = std::make_unique<RemoteConnector>(deviceName_, address_, times_);
    connect(connector_.get(), &RemoteConnector::done, this, [this] {
        std::unique_ptr<PortDevice> device;
        try {
            device = connector_->take(listener_);
        } catch (const std::exception&) {
        }
        // It goes once its own notification is over.
        connector_.release()->deleteLater();
        if (!device)
            return tried();
        waiting_ = false;
        if (returned)
            returned(std::move(device));
    });
}

void RemoteReturn::tried() {
    // The wait doubles per failed try but never passes kLongestWaitMs, e.g. 3000 against a cap of
    // 5000 becomes 5000, not 6000.
    waitMs_ = std::min(waitMs_ * 2, kLongestWaitMs);
    next_->start(waitMs_);
}
