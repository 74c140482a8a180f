/*
 * Runs each look of a ReturnWait: it asks the lookout whether the port is back, then calls
 * listener_.reopen(). A thrown failure is retried every retryMs_ until graceMs_ has passed since
 * the first failure; after that, the last failure is reported.
 */
#include "return_wait.h"

#include <optional>

ReturnWait::ReturnWait(Listener& listener, int graceMs, int retryMs, QObject* parent)
    : QObject(parent), listener_(listener), graceMs_(graceMs), retryMs_(retryMs) {
    lookAgain_.setSingleShot(true);
    connect(&lookAgain_, &QTimer::timeout, this, &ReturnWait::look);
}

void ReturnWait::start(ReturnLookout& lookout) {
    stop();
    lookout_ = &lookout;
    connect(lookout_, &ReturnLookout::changed, this, &ReturnWait::look);
    failingSince_.invalidate();
    lookAgain_.start(0);
}

void ReturnWait::stop() {
    lookAgain_.stop();
    if (!lookout_)
        return;
    disconnect(lookout_, nullptr, this, nullptr);
    lookout_->forget();
    lookout_ = nullptr;
}

void ReturnWait::look() {
    if (!lookout_)
        return;
    if (!lookout_->back()) {
        // A port that went away again starts a fresh grace on its next return.
        failingSince_.invalidate();
        return;
    }
    std::optional<EVaCommError> failure;
    try {
        listener_.reopen();
    } catch (const std::exception& e) {
        failure.emplace(e.what());
    }
    if (failure) {
        if (!failingSince_.isValid())
            failingSince_.start();
        if (failingSince_.elapsed() < graceMs_) {
            lookAgain_.start(retryMs_);
            return;
        }
        // stop runs before the listener is told, so a wait started from within returnFailed or
        // returned is not ended here.
        stop();
        listener_.returnFailed(*failure);
        return;
    }
    stop();
    listener_.returned();
}
