#include "tform1.h"

#include "alert_player.h"
#include "device_markers.h"
#include "display_text.h"
#include "find_window.h"
#include "instance_guard.h"
#include "line_bytes.h"
#include "live_line_view.h"
#include "log_export.h"
#include "log_recording.h"
#include "log_view.h"
#include "port_selector.h"
#include "registry.h"
#include "text_conversion.h"
#include "vacomm.h"
#include "window_texts.h"
#include "working_folder.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {
std::string notInCodePage(std::size_t characters) {
    if (characters == 1)
        return window_text::kOneNotInCodePage;
    return std::to_string(characters) + window_text::kNotInCodePage;
}

// The file to log into, the suggested name filled in so that Enter takes it; empty when the
// operator cancels. An existing file is appended to, so choosing one asks nothing.
QString askLogFile(QWidget* parent, bool withTimes, const std::string& suggested) {
    QFileDialog dialog(parent,
                       QString::fromLatin1(withTimes ? window_text::kLogWithTimesCaption
                                                     : window_text::kLogCaption),
                       QDir::currentPath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(QString::fromLatin1(suggested));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}
} // namespace

TForm1::TForm1(Reporter& reporter, std::function<void()> beep, PortFolders ports)
    : reporter_(reporter), beep_(std::move(beep)) {
    buildControls(std::move(ports));
    connectEvents();
}

TForm1::~TForm1() = default;

// A handler's failure ends it where it arose and is shown in the standard error box; it
// never crosses the signal machinery.
template <class... Args> auto TForm1::guarded(void (TForm1::*handler)(Args...)) {
    return [this, handler](Args... args) {
        try {
            (this->*handler)(args...);
        } catch (const std::exception& e) {
            reporter_.showException(e);
        }
    };
}

void TForm1::connectEvents() {
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));
    connect(ComboBox1, &PortSelector::changed, this, guarded(&TForm1::ComboBox1Change));
    connect(ComboBox1, &PortSelector::editing, this, guarded(&TForm1::ComboBox1Editing));
    connect(Memo1, &LogView::keyPress, this, guarded(&TForm1::Memo1KeyPress));
    connect(Memo1, &LogView::contextPopup, this, guarded(&TForm1::Memo1ContextPopup));
    connect(Memo1, &LogView::pasteToDevice, this, guarded(&TForm1::Memo1PasteToDevice));
    connect(Memo1, &LogView::sendBreak, this, guarded(&TForm1::Memo1SendBreak));
    connect(Memo1, &LogView::logToFile, this, guarded(&TForm1::Memo1LogToFile));
    connect(Memo1, &LogView::stopLogging, this, guarded(&TForm1::Memo1StopLogging));
    connect(Memo1, &LogView::find, FindDialog1, &FindWindow::open);
    connect(Memo1, &LogView::findNext, FindDialog1, &FindWindow::next);
    connect(Memo1, &LogView::findPrevious, FindDialog1, &FindWindow::previous);
    connect(Memo1, &LogView::linesAdded, FindDialog1, &FindWindow::linesAdded);
    connect(Memo1, &LogView::linesRemoved, FindDialog1, &FindWindow::linesRemoved);
    VaComm1->OnRxChar = [this](int count) { VaComm1RxChar(count); };
    VaComm1->OnDeviceLost = guarded(&TForm1::VaComm1DeviceLost);
    VaComm1->OnDeviceReturned = guarded(&TForm1::VaComm1DeviceReturned);
    ComboBox1->describe = [this](const QString& name) {
        return fromBytes(Ports->describe(toBytes(name)));
    };
    ComboBox1->describeOpen = [this] {
        const std::string name = VaComm1->DeviceName();
        return VaComm1->Active() ? fromBytes(name + window_text::kOpenPort + Ports->describe(name))
                                 : QString();
    };
    connect(Ports, &PortNames::changed, ComboBox1, &PortSelector::refreshToolTips);
    VaComm1->OnException = [this](const std::exception& e) { reporter_.showException(e); };
}

void TForm1::create() {
    std::invoke(guarded(&TForm1::FormCreate));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The operator has been told when the settings could not be written; keeping the window
    // open would only repeat the same box at every try.
    std::invoke(guarded(&TForm1::FormClose));
    event->accept();
}

void TForm1::FormCreate() {
    if (!acquireInstanceGuard(window_text::kInstanceGuard)) {
        reporter_.messageBox(window_text::kAlreadyStarted, window_text::kAlreadyStartedCaption);
        terminated_ = true;
        return;
    }
    // Before the settings, whose failure ends start-up: the options never do.
    applyOptions(options_.load());
    SettingsKeyPath = setting::kKeyPath;
    ExportBaseName = kExportBaseName;
    setWindowTitle(QString::fromLatin1(window_text::kCaption));
    VaComm1->SetDeviceName(kFirstPort);
    LoadSettings();
    removeLeftovers();
    Button2->setText(QString::fromLatin1(window_text::kSaveButton));
    ConnectAttempt();
    Memo1->clear();
    resumeLogging();
}

// The settings and the options are written each whatever became of the other.
void TForm1::FormClose() {
    Failures failures;
    for (void (TForm1::*save)() : {&TForm1::SaveSettings, &TForm1::SaveOptions}) {
        try {
            (this->*save)();
        } catch (const std::exception&) {
            failures.add(std::current_exception());
        }
    }
    failures.rethrow();
}

void TForm1::ConnectAttempt() {
    try {
        VaComm1->Open();
        showConnected();
    } catch (const std::exception&) {
        // Whatever went wrong, the operator is told which port is not there and may pick
        // another.
        reporter_.notice(VaComm1->DeviceName() + window_text::kNotAvailable);
        ComboBox1->setEnabled(true);
    }
}

void TForm1::showConnected() {
    markReopened();
    disable(Button1);
    Button4->setEnabled(true);
    Memo1->addLine(VaComm1->DeviceName() + window_text::kConnected);
    disable(ComboBox1);
}

// A control disabled while it holds the focus leaves no control with the focus until the
// operator clicks or tabs; Qt would hand it on to the next control, where a Space or the
// rest of a typed name would act. The window itself holds it meanwhile and ignores keys.
void TForm1::disable(QWidget* control) {
    const QWidget* held = focusWidget();
    if (held && (held == control || control->isAncestorOf(held)))
        setFocus(Qt::OtherFocusReason);
    control->setEnabled(false);
}

void TForm1::Button1Click() {
    VaComm1->Open();
    markReopened();
    Button4->setEnabled(true);
    disable(Button1);
    disable(ComboBox1);
}

void TForm1::Button2Click() {
    Button2->setText(QString::fromLatin1(window_text::kSaveButton));
    const std::string fileName = exportFileName(ExportBaseName, currentLocalTime());
    const LogText::Mark beforeNotice = Memo1->mark();
    Memo1->addLine(window_text::kSavedTo + fileName);
    Memo1->addLine({});
    try {
        saveLogToFile(Memo1->Lines(), fileName);
    } catch (...) {
        // The log must never claim a save that did not happen.
        Memo1->rollback(beforeNotice);
        throw;
    }
}

void TForm1::Button3Click() {
    Memo1->clear();
}

void TForm1::Button4Click() {
    VaComm1->Close();
    disable(Button4);
    Button1->setEnabled(true);
    ComboBox1->setEnabled(true);
}

void TForm1::ComboBox1Change() {
    if (VaComm1->Active())
        VaComm1->Close();
    VaComm1->SetDeviceName(toBytes(ComboBox1->currentText()));
    ConnectAttempt();
}

// A new name is under way: a port lost before must not come back under the operator's edit.
void TForm1::ComboBox1Editing() {
    VaComm1->EndReturnWait();
}

void TForm1::Memo1KeyPress(char& key) {
    VaComm1->WriteChar(key);
}

void TForm1::Memo1ContextPopup() {
    Memo1->enablePortItems(VaComm1->Active());
}

// The clipboard goes to the device as if typed, behind what is queued, at the line's pace.
void TForm1::Memo1PasteToDevice() {
    if (!VaComm1->Active())
        return;
    const LineBytes text = lineBytes(utf16(QApplication::clipboard()->text()));
    VaComm1->WriteText(text.bytes);
    if (text.refused > 0)
        throw std::runtime_error(notInCodePage(text.refused));
}

void TForm1::Memo1SendBreak() {
    VaComm1->SendBreak();
}

void TForm1::Memo1LogToFile(bool withTimes) {
    const QString path =
        askLogFile(this, withTimes, recordingFileName(ExportBaseName, currentLocalTime()));
    if (!path.isEmpty())
        startLogging(path, withTimes);
}

void TForm1::Memo1StopLogging() {
    stopLogging();
}

// The log keeps every line; only the file stops.
void TForm1::LogFileFailed(const std::string& text) {
    stopLogging();
    throw std::runtime_error(text);
}

void TForm1::startLogging(const QString& path, bool withTimes) {
    stopLogging();
    recording_ = std::make_unique<LogRecording>(Memo1->Lines(),
                                                QFile::encodeName(path).toStdString(), withTimes);
    LogRecording* r = recording_.get();
    connect(Memo1, &LogView::linesAdded, r, &LogRecording::linesAdded);
    connect(Memo1, &LogView::removingLines, r, &LogRecording::removing);
    connect(Memo1, &LogView::linesRemoved, r, &LogRecording::removed);
    // Queued: the handler ends the recording, which must not go inside its own signal.
    connect(r, &LogRecording::failed, this, guarded(&TForm1::LogFileFailed),
            Qt::QueuedConnection);
    Memo1->showLogging(QFileInfo(path).fileName());
    logging_ = withTimes ? Options::Logging::WithTimes : Options::Logging::On;
    logFolder_ = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
}

void TForm1::stopLogging() {
    recording_.reset();
    logging_ = Options::Logging::Off;
    Memo1->showLogging({});
}

// Logging chosen in an earlier run goes on into a new file in the same folder; a folder
// that is gone is told, and logging stays off.
void TForm1::resumeLogging() {
    if (logging_ == Options::Logging::Off || logFolder_.empty())
        return;
    const bool withTimes = logging_ == Options::Logging::WithTimes;
    startLogging(QDir(QFile::decodeName(QByteArray::fromStdString(logFolder_)))
                     .filePath(QString::fromLatin1(
                         recordingFileName(ExportBaseName, currentLocalTime()))),
                 withTimes);
}

void TForm1::VaComm1RxChar(int) {
    // An alert that fails must not cost the line or the rest of the read: the line is
    // logged and framing goes on, and each failure is shown once the read is handled.
    Failures failures;
    Arrivals arrivals;
    const std::string text = VaComm1->ReadText(arrivals);
    // Each line takes the time its line end came off the line, however long it waited.
    std::size_t from = 0;
    for (const Arrival& read : arrivals) {
        receive(std::string_view(text).substr(from, read.end - from), read.time, failures);
        from = read.end;
    }
    failures.rethrow();
    checkLogStorage();
}

void TForm1::receive(std::string_view bytes, std::int64_t time, Failures& failures) {
    Received.feed(
        bytes, [this](std::string_view text) { Memo2->appendText(text); },
        // A line that was long in coming is taken, not copied, into the log.
        [&](LineHead head, auto& line) {
            try {
                CheckDeviceLine(head);
            } catch (const std::exception&) {
                failures.add(std::current_exception());
            }
            Memo1->addLine(line, time);
            Memo2->setText({});
        },
        // Lines that come as a run hold no request marker: they only go into the log.
        [&](std::string_view lines) {
            Memo1->addLines(lines, time);
            Memo2->setText({});
        });
}

// A log that can no longer go to its temporary file grows in memory instead: nothing is
// lost, but the operator is told once.
void TForm1::checkLogStorage() {
    const bool inMemoryOnly = Memo1->Lines().spillFailed();
    if (inMemoryOnly && !storageReported_) {
        storageReported_ = true;
        throw std::runtime_error(window_text::kLogInMemoryOnly);
    }
    storageReported_ = inMemoryOnly;
}

void TForm1::VaComm1DeviceLost() {
    Memo1->markPort(LogView::PortEvent::Lost, VaComm1->DeviceName() + window_text::kPortLost);
    portLost_ = true;
    Button1->setEnabled(true);
    ComboBox1->setEnabled(true);
}

// The first open after a loss, however it came (the port's return, CONNECT, the selector).
void TForm1::markReopened() {
    if (!std::exchange(portLost_, false))
        return;
    Memo1->markPort(LogView::PortEvent::Opened, VaComm1->DeviceName() + window_text::kPortOpenedAgain);
}

// The port came back as if the operator had picked it again.
void TForm1::VaComm1DeviceReturned() {
    showConnected();
}

// The head was searched for the request marker as it arrived (Received watches for it).
void TForm1::CheckDeviceLine(LineHead head) {
    if (!head.holdsWatched)
        return;
    beep_();
    ++CheckCount;
    Memo1->addCountLine(countLine(CheckCount));
    if (head.text == kVersionRequest) {
        MediaPlayer1->Open();
        MediaPlayer1->Play();
    }
}

void TForm1::LoadSettings() {
    TRegistry registry;
    if (registry.OpenKey(SettingsKeyPath)) {
        StoredFileName = registry.ReadString(setting::kFileName);
        enterFolder(folderPart(StoredFileName));
        VaComm1->SetDeviceName(registry.ReadString(setting::kComPort));
        selectPort(StrToInt(registry.ReadString(setting::kPortIndex)));
    } else {
        registry.CreateKey(SettingsKeyPath);
        registry.OpenKey(SettingsKeyPath);
        registry.WriteString(setting::kFileName, "");
        registry.WriteString(setting::kComPort, VaComm1->DeviceName());
        registry.WriteString(setting::kPortIndex, "0");
        StoredFileName.clear();
    }
}

void TForm1::SaveSettings() {
    TRegistry registry;
    registry.OpenKey(SettingsKeyPath);
    registry.WriteString(setting::kFileName, trimmed(StoredFileName));
    registry.WriteString(setting::kComPort, trimmed(portToStore()));
    registry.WriteString(setting::kPortIndex, std::to_string(ComboBox1->currentIndex()));
}

void TForm1::applyOptions(const Options& options) {
    Memo1->showTimes(options.showTimes);
    Memo1->useTerminalKeys(options.terminalKeys);
    // Resumed once start-up has emptied the log.
    logging_ = options.logging;
    logFolder_ = options.logFolder;
    Memo1->showColours(options.colours);
}

// What the window holds now; options it does not show yet stay as they were loaded.
Options TForm1::currentOptions() const {
    Options now = options_.loaded();
    now.showTimes = Memo1->timesShown();
    now.terminalKeys = Memo1->terminalKeys();
    now.logging = logging_;
    now.logFolder = logFolder_;
    now.colours = Memo1->coloursShown();
    return now;
}

void TForm1::SaveOptions() {
    options_.save(currentOptions());
}

// A run killed while it wrote the hive or an export leaves its temporary file behind, in
// the configuration folder or the working folder, and nobody else removes it.
void TForm1::removeLeftovers() {
    removeAbandonedHiveTemporaries();
    removeAbandonedOptionsTemporaries();
    removeAbandonedExportTemporaries(".", ExportBaseName);
}

void TForm1::selectPort(int index) {
    if (index == ComboBox1->currentIndex())
        return;
    if (index >= 0 && index < ComboBox1->count()) {
        ComboBox1->setCurrentIndex(index);
    } else {
        ComboBox1->setCurrentIndex(-1);
        ComboBox1->setEditText({});
    }
}

// The selector's design text names no port: a port opened from the stored name, never
// picked in the selector, is the one to reopen next time.
std::string TForm1::portToStore() const {
    const std::string shown = toBytes(ComboBox1->currentText());
    if (ComboBox1->currentIndex() == -1 && shown == window_text::kSelectorDesignText)
        return VaComm1->DeviceName();
    return shown;
}
