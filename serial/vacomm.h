#pragma once
// The serial component: one port, its device name, open and close, a bounded output
// queue, and the characters-received event.
//
// Receiving never loses a byte to a busy handler: the component keeps draining the device
// into its own buffer whenever the event loop runs (also inside a modal box opened by the
// handler), never re-enters the handler, and raises the next event for what accumulated
// once the handler has returned. When the device vanishes, the bytes already received are
// still delivered, the port closes, OnDeviceLost tells the owner, and the read error goes
// to OnException once; while that report is under way (its box open), the same port lost
// again is told to the owner but not reported anew.
//
// Then the component waits for the device name to lead to a present device again, the
// same alias now leading to a node that exists or the same path, and reopens it, telling
// OnDeviceReturned (return_wait.h, folder_lookout.h). Waiting costs nothing: the folders on
// the way to the device are watched, nothing is looked at again and again. A device that is
// there but cannot be opened is tried again for a few seconds, since a node that has just
// appeared may not yet have its group and mode; a failure that lasts goes to OnException
// once and ends the wait. Open, Close, a new device name and EndReturnWait end it too.
// A name may lead to a port on another machine (remote_port.h): opening it waits for the
// connection with the event loop running, and a lost one is waited for by connecting again
// and again, until it opens or the wait is ended as above.
// Sending: typed bytes and sent text share one output queue of kOutputQueueBytes. Text is
// fed into it as it drains, from the port's writable notifications, and only up to
// kTextQueueBytes, so that typed keys always find room beside it: a key goes after the
// part of the text queued when it is typed, before the rest. A break takes its place in
// the same order: it goes on the line after the bytes queued before it, and the bytes
// queued after it wait until it ends.

#include "return_wait.h"
#include "vacomm_error.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "port_device.h"
#include "port_names.h"
#include "remote_port.h"

class FolderLookout;

class TVaComm : public QObject, private PortDevice::Listener, private ReturnWait::Listener {
    Q_OBJECT
public:
    explicit TVaComm(QObject* parent = nullptr);
    ~TVaComm() override;

    const std::string& DeviceName() const { return deviceName_; }
    // Only while closed; throws "Can't perform this operation while port is open".
    void SetDeviceName(const std::string& name);
    // Where port names lead (port_names.h).
    void SetFolders(PortFolders folders) { folders_ = std::move(folders); }
    // How Open gets the port's device (openPortDevice unless set), e.g. a recording one.
    using DeviceOpener = std::function<std::unique_ptr<PortDevice>(
        const std::string& name, const std::filesystem::path& path,
        const std::filesystem::path& charDevices, PortDevice::Listener& listener)>;
    void SetDeviceOpener(DeviceOpener opener) { opener_ = std::move(opener); }
    // How long making a remote port's connection may take.
    void SetRemoteTimes(const RemoteTimes& times) { remoteTimes_ = times; }

    void Open();
    void Close();
    // The lost device is no longer waited for; nothing when no wait is under way.
    void EndReturnWait();
    bool Active() const { return device_ != nullptr; }
    // Queues one byte; nothing while closed; throws "Output buffer is full. Please check comm
    // status." when the queue has had no room for a second.
    void WriteChar(char c);
    // Sends bytes after everything queued so far, never waiting; nothing while closed.
    // Closing drops what has not gone yet.
    void WriteText(std::string_view bytes);
    // Bytes of WriteText not yet in the output queue.
    std::size_t TextPending() const { return text_.size() - textQueued_; }
    // Holds the line in the break condition for kBreakMs, never waiting; nothing while closed
    // or while a break is under way. A driver that refuses it gives "Error setting break
    // (%d), %s": thrown here, or through OnException when the break had to wait its turn.
    void SendBreak();
    // All bytes received and not yet read, at once, never waiting; `arrivals` gets when
    // they came off the line, read by read, covering every byte.
    std::string ReadText(Arrivals& arrivals);
    // Where the times of arrival come from: milliseconds since the Unix epoch, read on the
    // port's reader thread. The system's clock unless set. Only while closed; throws "Can't
    // perform this operation while port is open".
    void SetClock(std::function<std::int64_t()> clock);

    // count: the bytes waiting when the event was raised.
    std::function<void(int count)> OnRxChar;
    std::function<void()> OnDeviceLost;
    // The lost device is back and the port open again.
    std::function<void()> OnDeviceReturned;
    // Failures raised while handling a received event, a device that vanished, and one
    // that came back but could not be opened.
    std::function<void(const std::exception&)> OnException;

    static constexpr std::size_t kOutputQueueBytes = 2048;
    static constexpr int kWriteTimeoutMs = 1000;
    // How long a device that has come back is tried again while it cannot be opened, and
    // how often; settable, for tests that would not wait the seconds out.
    static constexpr int kReturnGraceMs = 5000;
    static constexpr int kReturnRetryMs = 200;
    void SetReturnGrace(int ms);
    void SetReturnRetry(int ms);
    static constexpr std::size_t kTextQueueBytes = kOutputQueueBytes / 2;
    static constexpr int kBreakMs = 300;

private:
    void portReadable() override;
    void portWritable() override;
    std::int64_t arrivalTime() const override { return clock_(); }
    void feedText();
    std::size_t sendable() const;
    void dropOutput();
    void breakStep();
    void breakTimeout();
    void cancelBreak();
    void drain();
    void dispatch();
    void finishLoss();
    void report(const std::exception& e);
    void openDevice();
    void adopt(std::unique_ptr<PortDevice> device);
    void closeDevice();
    void awaitReturn();
    void stopAwaiting();
    void reopen() override;
    void returned() override;
    void returnFailed(const EVaCommError& failure) override;

    std::string deviceName_;
    PortFolders folders_;
    DeviceOpener opener_ = openPortDevice;
    std::unique_ptr<PortDevice> device_;
    std::string received_;
    Arrivals arrivals_; // of received_
    std::function<std::int64_t()> clock_;
    std::string output_;
    std::string text_;
    std::size_t textQueued_ = 0; // of text_
    enum class Break { none, waiting, holding };
    Break break_ = Break::none;
    std::size_t beforeBreak_ = 0; // bytes at the head of output_ that go before the break
    QTimer breakTimer_;
    int lostError_ = 0;
    bool showingLoss_ = false; // the report of a loss is under way
    bool dispatching_ = false;
    QTimer redispatch_;

    // Where the name led when the port was last opened, if to a remote port's name; a path
    // is the lookout's.
    std::optional<std::string> openedRemote_;
    RemoteTimes remoteTimes_;
    FolderLookout* lookout_; // how a lost device node is seen to be back
    ReturnWait* returnWait_;
    RemoteReturn* remoteReturn_; // how a lost remote port is connected to again
};
