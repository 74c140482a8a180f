/*
 * Builds the window tests' surroundings. Workplace points XDG_CONFIG_HOME and XDG_RUNTIME_DIR at
 * temporary folders and builds the fake machine's serial folders there; testPortFolders reads that
 * variable, so it works only while a Workplace lives. FakeDevice opens a pseudo-terminal pair
 * whose slave path is the port the tool opens. Window builds the form around a RecordingReporter
 * and those folders. ConnectedWindow declares its Workplace and device before the window and
 * aliases COM1 before creating it, so the form starts up with the device present.
 */
#include "fixture.h"

#include "live_line_view.h"
#include "log_view.h"
#include "vacomm.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

// The box is appended before the hook runs, so whileOpen already finds it in boxes.
void RecordingReporter::messageBox(const std::string& text, const std::string& caption) {
    boxes.push_back({Box::Message, text, caption});
    if (whileOpen)
        whileOpen(boxes.back());
}
void RecordingReporter::notice(const std::string& text) {
    boxes.push_back({Box::Notice, text, {}});
    if (whileOpen)
        whileOpen(boxes.back());
}
void RecordingReporter::errorBox(const std::string& text) {
    boxes.push_back({Box::Error, text, {}});
    if (whileOpen)
        whileOpen(boxes.back());
}

// Nothing is set up for the master side: only the slave, the tool's end, gets the line discipline.
FakeDevice::FakeDevice() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Until the tool opens the port, the line discipline must not echo or cook what the
    // device sends.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The slave's name, a /dev/pts/N path, is what aliases and adapters point at.
    portPath_ = ::ptsname(master_);
}

FakeDevice::~FakeDevice() {
    // Closed descriptors are -1: holder_ stays -1 unless holdPort ran, and master_ becomes -1
    // after unplug.
    for (int fd : {master_, slave_, holder_})
        if (fd >= 0)
            ::close(fd);
}

void FakeDevice::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Writes may be partial. A long string larger than the pseudo-terminal's buffer goes in
        // several pieces, with waits whenever the buffer is full.
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN) {
            // Running events for a moment gives the tool time to read; any error other than a full
            // buffer ends the test.
            QTest::qWait(1); // let the tool drain the line
        } else {
            throw std::runtime_error("device write failed");
        }
    }
}

// waitUntil calls the lambda until it holds, and each call adds whatever is waiting to out. On
// time-out, out is returned anyway, possibly shorter than atLeast.
std::string FakeDevice::received(std::size_t atLeast, int timeoutMs) {
    std::string out;
    waitUntil(
        [&] {
            char buf[4096];
            ssize_t n;
            // An empty line makes read return -1 with EAGAIN, which ends this loop until the next
            // poll.
            while ((n = ::read(master_, buf, sizeof buf)) > 0)
                out.append(buf, static_cast<std::size_t>(n));
            return out.size() >= atLeast;
        },
        timeoutMs);
    return out;
}

void FakeDevice::holdPort() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    holder_ = ::open(portPath_.c_str(), O_RDWR | O_NOCTTY);
    ::flock(holder_, LOCK_EX | LOCK_NB);
}

void FakeDevice::unplug() {
    ::close(master_);
    // Marked closed so the destructor does not close it again; deviceFd() then returns -1.
    master_ = -1;
}

PortFolders testPortFolders() {
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (config.isEmpty())
        throw std::logic_error("a window in a test needs a Workplace");
    const std::filesystem::path home(config.toStdString()), machine = home / "machine";
    // The fields are, in order: aliases, adapters (dev/serial/by-id), devices, ttyClass, and the
    // char-device folder, all under the one configuration home.
    return {home / "Kestrov" / "ports", machine / "dev" / "serial" / "by-id", machine / "dev",
            machine / "sys" / "class" / "tty", machine / "sys" / "dev" / "char"};
}

// The temporary folders are declared before the Variables, so they exist when the environment is
// pointed at them. On destruction the variables are put back before the folders are removed.
Workplace::Workplace()
    : configHome_("XDG_CONFIG_HOME", config_.path().toStdString()),
      runtimeDir_("XDG_RUNTIME_DIR", runtime_.path().toStdString()),
      startFolder_(QDir::currentPath().toStdString()) {
    QDir(config_.path()).mkpath(QStringLiteral("Kestrov/ports"));
    // Safe to call here because configHome_ has already set XDG_CONFIG_HOME.
    const PortFolders folders = testPortFolders();
    std::filesystem::create_directories(folders.devices);
    std::filesystem::create_directories(folders.ttyClass);
    // Files the tool writes relative to the current folder land in the temporary work folder; the
    // destructor returns to startFolder_.
    QDir::setCurrent(work_.path());
    aliasAllAbsent();
}

Workplace::~Workplace() {
    QDir::setCurrent(QString::fromStdString(startFolder_));
}

void Workplace::alias(const std::string& comName, const std::string& target) {
    // Any existing link is removed first, because symlink fails when the name is taken.
    const std::string link = configHome() + "/Kestrov/ports/" + comName;
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed");
}

void Workplace::aliasAllAbsent() {
    // Points COM1 through COM12 at a path that is never created, so each one is a dangling link.
    for (int n = 1; n <= 12; ++n)
        alias("COM" + std::to_string(n), configHome() + "/absent-device");
}

void Workplace::removeAliases() {
    std::filesystem::remove_all(testPortFolders().aliases);
}

std::string Workplace::aliasTarget(const std::string& comName) const {
    std::error_code ec;
    // The error_code overload returns an empty path for a missing name instead of throwing.
    return std::filesystem::read_symlink(testPortFolders().aliases / comName, ec).string();
}

void Workplace::plugAdapter(const std::string& name, const FakeDevice& device) {
    // The adapters' folder is made on first use; unplugAdapter removes it again.
    std::filesystem::create_directories(testPortFolders().adapters);
    const std::string link = adapterPath(name);
    ::unlink(link.c_str());
    if (::symlink(device.portPath().c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed");
}

void Workplace::unplugAdapter(const std::string& name, FakeDevice& device) {
    device.unplug();
    ::unlink(adapterPath(name).c_str());
    const PortFolders folders = testPortFolders();
    ::rmdir(folders.adapters.c_str());
    ::rmdir(folders.adapters.parent_path().c_str());
}

std::string Workplace::adapterPath(const std::string& name) const {
    return (testPortFolders().adapters / name).string();
}

void Workplace::nativePort(int index, int uartType) {
    const PortFolders folders = testPortFolders();
    const std::string name = "ttyS" + std::to_string(index);
    // Opening for writing creates an empty file named ttyS<index>; the temporary QFile closes it
    // at the end of the statement.
    QFile(QString::fromStdString((folders.devices / name).string())).open(QIODevice::WriteOnly);
    std::filesystem::create_directories(folders.ttyClass / name);
    // For example, nativePort(0, 4) writes "4" and a newline to ttyClass/ttyS0/type.
    std::ofstream(folders.ttyClass / name / "type") << uartType << '\n';
}

std::string Workplace::configHome() const {
    return config_.path().toStdString();
}
std::string Workplace::workFolder() const {
    return work_.path().toStdString();
}

Window::Window(bool show) {
    // reporter is declared before form, so the form is destroyed first and never outlives the
    // reporter it reports to.
    form = std::make_unique<TForm1>(
        reporter, [this] { ++beeps; }, testPortFolders());
    form->create();
    // A form that ended during startup is left hidden.
    if (show && !form->terminated()) {
        form->show();
        form->activateWindow();
        // Making it active directly lets keyboard events reach it without a window manager.
        QApplication::setActiveWindow(form.get());
    }
}

Window::~Window() = default;

std::vector<std::string> Window::logLines() const {
    std::vector<std::string> lines;
    const LogText& text = form->Memo1->Lines();
    for (std::size_t i = 0; i < text.lineCount(); ++i)
        lines.push_back(text.line(i));
    return lines;
}

std::string Window::liveText() const {
    return std::string(form->Memo2->text());
}

std::vector<Box> Window::takeBoxes() {
    // Leaves the list empty, so the next call returns only boxes raised after this one.
    return std::exchange(reporter.boxes, {});
}

ConnectedWindow::ConnectedWindow() {
    // Done before the window exists, so its startup already finds COM1 at the device.
    place.alias("COM1", device.portPath());
    w = std::make_unique<Window>();
}

bool ConnectedWindow::logHas(std::size_t n) {
    // Uses waitUntil's default time-out of 5000 ms.
    return waitUntil([&] { return w->form->Memo1->Lines().lineCount() >= n; });
}

void ConnectedWindow::setClock(std::function<std::int64_t()> clock) {
    TForm1& f = *w->form;
    // The log view takes the clock first. VaComm1 takes it between the two clicks, while its port
    // is closed.
    f.Memo1->setClock(clock);
    f.Button4->click();
    f.VaComm1->SetClock(std::move(clock));
    f.Button1->click();
}

void pickPort(Window& w, int index) {
    PortSelector& selector = *w.form->ComboBox1;
    // The list is popped up so its items have on-screen rectangles. Scrolling makes the chosen one
    // visible before it is clicked at its centre.
    selector.showPopup();
    QAbstractItemView* view = selector.view();
    const QModelIndex item = view->model()->index(index, 0);
    view->scrollTo(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    // qWaitFor runs events between checks, so the tool keeps working while the test waits.
    return QTest::qWaitFor(condition, timeoutMs);
}
