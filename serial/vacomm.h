#pragma once
// The serial component: one port, its device name, open and close, a bounded output
// queue, and the characters-received event.
//
// Receiving never loses a byte to a busy handler: the component keeps draining the device
// into its own buffer whenever the event loop runs (also inside a modal box opened by the
// handler), never re-enters the handler, and raises the next event for what accumulated
// once the handler has returned. When the device vanishes, the bytes already received are
// still delivered, the port closes, OnDeviceLost tells the owner, and the read error goes
// to OnException once.

#include "vacomm_error.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "port_device.h"
#include "port_names.h"

class TVaComm : public QObject, private PortDevice::Listener {
    Q_OBJECT
public:
    explicit TVaComm(QObject* parent = nullptr);
    ~TVaComm() override;

    const std::string& DeviceName() const { return deviceName_; }
    // Only while closed; throws "Can't perform this operation while port is open".
    void SetDeviceName(const std::string& name);
    // Where port names lead (port_names.h).
    void SetFolders(PortFolders folders) { folders_ = std::move(folders); }

    void Open();
    void Close();
    bool Active() const { return device_ != nullptr; }
    // Queues one byte; nothing while closed; throws "Output buffer is full. Please check comm
    // status." when the queue has had no room for a second.
    void WriteChar(char c);
    // All bytes received and not yet read, at once, never waiting.
    std::string ReadText();

    // count: the bytes waiting when the event was raised.
    std::function<void(int count)> OnRxChar;
    std::function<void()> OnDeviceLost;
    // Failures raised while handling a received event, and a device that vanished.
    std::function<void(const std::exception&)> OnException;

    static constexpr std::size_t kOutputQueueBytes = 2048;
    static constexpr int kWriteTimeoutMs = 1000;

private:
    void portReadable() override;
    void portWritable() override;
    void drain();
    void dispatch();
    void finishLoss();
    void report(const std::exception& e);

    std::string deviceName_;
    PortFolders folders_;
    std::unique_ptr<PortDevice> device_;
    std::string received_;
    std::string output_;
    int lostError_ = 0;
    bool dispatching_ = false;
    QTimer redispatch_;
};
