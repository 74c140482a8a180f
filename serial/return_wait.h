#pragma once
// The wait for a lost port to come back, and its reopening.
//
// How the return is noticed is the lookout's concern: the folders on the way to a device
// node (folder_lookout.h), or whatever else tells that the port may be reachable again. The
// wait looks at once when it starts and then each time the lookout says something changed,
// never again and again by itself. Once the lookout says the port is back, the port is
// opened; an open that fails is tried again every retry interval for the grace time since
// the first failure, since a device node that has just appeared may not yet have its group
// and mode. A failure that lasts past the grace is told once and ends the wait; so does an
// open that works. Everything happens on the thread of the event loop that runs the wait.

#include "vacomm_error.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Tells whether a lost port is back the way it was reached, and when that may have changed.
class ReturnLookout : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether the port is back, so that opening it is worth a try. From this call on, until
    // forget(), changed() tells when the answer may differ; what tells is set up before the
    // look, so that no change falls between.
    virtual bool back() = 0;
    // Tells of no change any more.
    virtual void forget() = 0;

signals:
    void changed();
};

class ReturnWait : public QObject {
    Q_OBJECT
public:
    class Listener {
    public:
        // Opens the port again; throws the failure, with the message for the operator.
        virtual void reopen() = 0;
        // The port is open again.
        virtual void returned() = 0;
        // The port is back but would not open for the grace time: the last failure.
        virtual void returnFailed(const EVaCommError& failure) = 0;

    protected:
        ~Listener() = default;
    };

    ReturnWait(Listener& listener, int graceMs, int retryMs, QObject* parent = nullptr);

    // Waits for the port, through `lookout`, which outlives the wait; a wait under way ends.
    // The first look is taken from the event loop, not before this returns.
    void start(ReturnLookout& lookout);
    // Nothing when no wait is under way.
    void stop();
    bool waiting() const { return lookout_ != nullptr; }

    // From the next failure on.
    void setGrace(int ms) { graceMs_ = ms; }
    void setRetry(int ms) { retryMs_ = ms; }

private:
    void look();

    Listener& listener_;
    int graceMs_;
    int retryMs_;
    ReturnLookout* lookout_ = nullptr;
    QTimer lookAgain_;
    QElapsedTimer failingSince_; // the port came back and could not be opened since then
};
