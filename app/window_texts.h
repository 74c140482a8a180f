#pragma once
// The window's own texts and names, as the operator reads them: one table, so that each is
// written once and the handlers tell their story in names.

namespace window_text {
// As designed, before start-up gives the window and the save button their run-time texts.
inline constexpr const char* kDesignCaption = "ZALMO RS-232 CHECK TOOL (v1.00)";
inline constexpr const char* kDesignSaveButton = "Kestrov.txt";
inline constexpr const char* kConnectButton = "CONNECT";
inline constexpr const char* kStopButton = "STOP";
inline constexpr const char* kClearButton = "Clear";
// The port selector's text before the operator or the settings touch it, and its entries,
// numbered from 1 to kListedPorts.
inline constexpr const char* kSelectorDesignText = "ComboBox1";
inline constexpr const char* kListedPort = "COM%1";
inline constexpr int kListedPorts = 12;
// The live line view's text as designed.
inline constexpr const char* kLiveLineDesignText = "\r\n";
// The notice dialog's one button.
inline constexpr const char* kNoticeButton = "OK";

// The tools/ scripts read the caption from this line.
inline constexpr const char* kCaption = "Kestrov-v1.00 (2003-Jun-01)";
inline constexpr const char* kAlreadyStarted = "Terminal is already started !!!";
inline constexpr const char* kAlreadyStartedCaption = "OK";
inline constexpr const char* kInstanceGuard = "sharedexists";
inline constexpr const char* kSaveButton = "Save as file";
// After the device name.
inline constexpr const char* kConnected = " Connected !";
inline constexpr const char* kNotAvailable = " is not Available !!";
// The marks beside the times where the port was lost and where it opened again, after the
// device name.
inline constexpr const char* kPortLost = " was lost";
inline constexpr const char* kPortOpenedAgain = " opened again";
// The greyed port selector's tool tip: the device name, this, and what the name leads to.
inline constexpr const char* kOpenPort = " is open: ";
// Before the export's file name.
inline constexpr const char* kSavedTo = ">> file saved to ";
inline constexpr const char* kLogInMemoryOnly =
    "The log cannot be written to its temporary file; it is kept in memory from here on";
// The captions of the dialog that asks for the file to log into.
inline constexpr const char* kLogCaption = "Log to file";
inline constexpr const char* kLogWithTimesCaption = "Log to file with times";
// Paste to device, for one character left out, and after the number of those left out.
inline constexpr const char* kOneNotInCodePage =
    "1 character of the clipboard is not in the 8-bit code page and was not sent.";
inline constexpr const char* kNotInCodePage =
    " characters of the clipboard are not in the 8-bit code page and were not sent.";
} // namespace window_text

// Where the settings live and what they are called.
namespace setting {
inline constexpr const char* kKeyPath = "\\SOFTWARE\\HALVERN";
inline constexpr const char* kFileName = "FileName";
inline constexpr const char* kComPort = "ComPort";
inline constexpr const char* kPortIndex = "PortIndex";
} // namespace setting

inline constexpr const char* kExportBaseName = "Kestrov";
// The serial component's device name as designed, and the one start-up sets.
inline constexpr const char* kDesignDeviceName = "COM%d";
inline constexpr const char* kFirstPort = "COM1";
