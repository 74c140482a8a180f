#pragma once
// A port on another machine (remote_address.h) as a PortDevice: a TCP connection to a serial
// server, with the telnet com port control that sets the line as a local port is set, or a
// bare stream.
//
// Making the connection never holds up the window's thread: the name is resolved, the
// connection made and the line set up on a thread of the connection's own, each within a
// bounded time, and the result is handed to the thread that asked for it.

#include "port_device.h"
#include "remote_address.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

struct RemoteTimes {
    int resolveMs = 3000; // a name's resolution
    int connectMs = 3000; // the connection, over every address the name gives
    int setUpMs = 3000;   // the telnet negotiation and the line settings' answers
};

class RemoteConnector : public QObject {
    Q_OBJECT
public:
    // Starts at once; `done` comes once, on this thread, unless the connector goes first.
    RemoteConnector(const std::string& deviceName, const RemoteAddress& address,
                    const RemoteTimes& times = {}, QObject* parent = nullptr);
    // A connection still under way is given up.
    ~RemoteConnector() override;

    // Once done: the open port, telling `listener`, or the failure thrown, an EVaCommError
    // with the operator's message: a name that does not resolve, a connection refused or
    // timed out (as a port that cannot be opened), or a server that refuses a setting or
    // does not answer (as line settings that cannot be applied).
    std::unique_ptr<PortDevice> take(PortDevice::Listener& listener);

    struct Attempt;

signals:
    void done();

private:
    void resolveTimedOut();

    std::shared_ptr<Attempt> attempt_;
};

// Opens the remote port, the event loop running meanwhile: the window paints and its timers
// go on, while the operator's input waits until the port is open or has failed. Throws as
// RemoteConnector::take does.
std::unique_ptr<PortDevice> openRemotePort(const std::string& deviceName,
                                           const RemoteAddress& address,
                                           PortDevice::Listener& listener,
                                           const RemoteTimes& times = {});

// Waits for a lost remote port to come back: connects again 0.5 s after the loss, and then
// after twice the wait before, up to 10 s between tries, until a try opens the port. Every
// failure of a try is only a reason to try again.
class RemoteReturn : public QObject {
    Q_OBJECT
public:
    explicit RemoteReturn(PortDevice::Listener& listener, QObject* parent = nullptr);

    // What a try connects to: the address the lost port had, while `stillLeads` says that
    // the port's name leads there.
    void start(const std::string& deviceName, const RemoteAddress& address,
               std::function<bool()> stillLeads, const RemoteTimes& times = {});
    void stop();
    bool waiting() const { return waiting_; }

    // The port is open again; `returned` gets it.
    std::function<void(std::unique_ptr<PortDevice>)> returned;

    static constexpr int kFirstWaitMs = 500;
    static constexpr int kLongestWaitMs = 10000;

private:
    void tryAgain();
    void tried();

    PortDevice::Listener& listener_;
    std::string deviceName_;
    RemoteAddress address_;
    RemoteTimes times_;
    std::function<bool()> stillLeads_;
    bool waiting_ = false;
    int waitMs_ = kFirstWaitMs;
    QTimer* next_;
    std::unique_ptr<RemoteConnector> connector_;
};
