#pragma once
// What the window tests stand on: a private profile and runtime folder, pseudo-terminals
// posing as the operator's serial ports, and a reporter that records every box instead of
// blocking on it.

#include "port_names.h"
#include "port_selector.h"
#include "reporting.h"
#include "tform1.h"
#include "variable.h"

#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Box {
    enum Kind { Message, Notice, Error } kind;
    std::string text;
    std::string caption;
};

class RecordingReporter final : public Reporter {
public:
    void messageBox(const std::string& text, const std::string& caption) override;
    void notice(const std::string& text) override;
    void errorBox(const std::string& text) override;

    std::vector<Box> boxes;
    // Runs while a box is "open", as the operator would take a while to dismiss it.
    std::function<void(const Box&)> whileOpen;
};

// One end of a pseudo-terminal held by the test as the device; the other end is the port.
class FakeDevice {
public:
    FakeDevice();
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    const std::string& portPath() const { return portPath_; }
    void send(const std::string& bytes);
    // Everything the tool sent, waiting up to timeoutMs for at least `atLeast` bytes.
    std::string received(std::size_t atLeast = 1, int timeoutMs = 3000);
    // Takes the port as another program would, with the advisory lock.
    void holdPort();
    // The device goes away: the far side of the line closes.
    void unplug();
    int deviceFd() const { return master_; }
    // The port's side of the line, held open by the test: for setting and reading back the
    // line's settings as the tool sees them.
    int lineFd() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
    int holder_ = -1;
    std::string portPath_;
};

// A profile of its own, and a machine of its own: the adapters' folder, the native ports and
// the kernel's word on them lie in temporary folders (testPortFolders), so no test ever
// looks at this machine's serial ports.
class Workplace {
public:
    Workplace();
    ~Workplace();
    // Makes "COMn" name the given path (a dangling path makes the port absent).
    void alias(const std::string& comName, const std::string& target);
    // Every COMn that a test touches without a device of its own is absent, never a real port.
    void aliasAllAbsent();
    // No alias at all, not even the folder: the profile of a new user.
    void removeAliases();
    // What the alias leads to, one step; empty when there is no such alias.
    std::string aliasTarget(const std::string& comName) const;
    // An adapter plugged in under its lasting name, the device at its far end.
    void plugAdapter(const std::string& name, const FakeDevice& device);
    // The adapter goes: its line closes, then its name goes, and with the last adapter the
    // adapters' folders, as the system does it.
    void unplugAdapter(const std::string& name, FakeDevice& device);
    // The adapters' folder path of the named adapter.
    std::string adapterPath(const std::string& name) const;
    // A native port ttyS<index> that the kernel lists with the given UART type (0: none).
    void nativePort(int index, int uartType);
    std::string configHome() const;
    std::string workFolder() const;

private:
    QTemporaryDir config_, runtime_, work_;
    Variable configHome_, runtimeDir_;
    std::string startFolder_;
};

// The serial folders of the current workplace (the one that set XDG_CONFIG_HOME).
PortFolders testPortFolders();

// The window as the operator gets it: created, started up and shown.
struct Window {
    explicit Window(bool show = true);
    ~Window();
    RecordingReporter reporter;
    int beeps = 0;
    std::unique_ptr<TForm1> form;
    std::vector<std::string> logLines() const;
    std::string liveText() const;
    std::vector<Box> takeBoxes();
};

// A window started up with COM1 present, the device at the far end.
struct ConnectedWindow {
    ConnectedWindow();
    Workplace place;
    FakeDevice device;
    std::unique_ptr<Window> w;
    // Waits until the log holds at least n lines.
    bool logHas(std::size_t n);
    // The log's times from now on come from `clock`, received lines' as the window's own;
    // read on the port's reader thread too. The port is closed and opened again to take it.
    void setClock(std::function<std::int64_t()> clock);
};

// Picks entry `index` from the port selector's list with the mouse, as the operator does.
void pickPort(Window& w, int index);

// Waits until the condition holds, handling events; false on time-out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
