#pragma once
// The one window of the tool: its controls, its state and its event handlers. Each handler
// tells what happens in the operator's terms; the mechanics live in text/, ports/, serial/,
// log/, views/, sound/, settings/ and export/.

#include "device_markers.h"
#include "line_assembler.h"
#include "options.h"
#include "port_names.h"
#include "reporting.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class FindWindow;
class QPushButton;
class LiveLineView;
class LogRecording;
class LogView;
class PortSelector;
class TMediaPlayer;
class TVaComm;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // ports: where port names lead, the machine's own in the program.
    TForm1(Reporter& reporter, std::function<void()> beep, PortFolders ports);
    ~TForm1() override;

    // The creation event: runs once, before the window is first shown.
    void create();

    // True when start-up found another copy running: the window must not be shown.
    bool terminated() const { return terminated_; }

    QPushButton* Button1; // CONNECT
    QPushButton* Button2; // the save button
    QPushButton* Button3; // Clear
    QPushButton* Button4; // STOP
    LogView* Memo1;
    FindWindow* FindDialog1; // Find in the log
    PortSelector* ComboBox1;
    LiveLineView* Memo2;
    TMediaPlayer* MediaPlayer1;
    TVaComm* VaComm1;
    PortNames* Ports; // the adapters' COM numbers

    LineAssembler Received{kRequestMarker}; // PendingLine and ParseLine
    std::int32_t CheckCount = 0;
    std::string SettingsKeyPath;
    std::string StoredFileName;
    std::string ExportBaseName;

    // The outer frame's place on the screen and its size, as designed; on a screen too small
    // for it there, the place moves up and left (framePlace).
    static constexpr QPoint kFramePlace{363, 167};
    static constexpr QSize kFrameSize{676, 640};

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void ComboBox1Change();
    void ComboBox1Editing();
    void Memo1KeyPress(char& key);
    void Memo1ContextPopup();
    void Memo1PasteToDevice();
    void Memo1SendBreak();
    void Memo1LogToFile(bool withTimes);
    void Memo1StopLogging();
    void LogFileFailed(const std::string& text);
    void VaComm1RxChar(int count);
    void receive(std::string_view bytes, std::int64_t time, Failures& failures);
    void VaComm1DeviceLost();
    void VaComm1DeviceReturned();
    void CheckDeviceLine(LineHead head);
    void LoadSettings();
    void SaveSettings();
    void SaveOptions();
    void applyOptions(const Options& options);
    Options currentOptions() const;
    void ConnectAttempt();
    void showConnected();
    void markReopened();
    void disable(QWidget* control);

    void startLogging(const QString& path, bool withTimes);
    void resumeLogging();
    void stopLogging();
    void checkLogStorage();
    void removeLeftovers();
    void selectPort(int index);
    std::string portToStore() const;
    void buildControls(PortFolders folders);
    void fitFrame();
    QPoint framePlace() const;
    void connectEvents();
    template <class... Args> auto guarded(void (TForm1::*handler)(Args...));

    RememberedOptions options_;
    std::unique_ptr<LogRecording> recording_; // while logging to a file
    Options::Logging logging_ = Options::Logging::Off;
    std::string logFolder_; // of the last file logged into
    Reporter& reporter_;
    std::function<void()> beep_;
    bool terminated_ = false;
    bool storageReported_ = false;
    bool frameFitted_ = false;
    bool portLost_ = false; // since the last open
};
