#pragma once
// The window's own texts and names, as the operator reads them: one table, so that each is
// written once and the handlers tell their story in names.

namespace window_text {
inline constexpr const char* kCaption = "Kestrov-v1.00 (2003-Jun-01)";
inline constexpr const char* kAlreadyStarted = "Terminal is already started !!!";
inline constexpr const char* kAlreadyStartedCaption = "OK";
inline constexpr const char* kInstanceGuard = "sharedexists";
inline constexpr const char* kSaveButton = "Save as file";
// After the device name.
inline constexpr const char* kConnected = " Connected !";
inline constexpr const char* kNotAvailable = " is not Available !!";
// Before the export's file name.
inline constexpr const char* kSavedTo = ">> file saved to ";
inline constexpr const char* kLogInMemoryOnly =
    "The log cannot be written to its temporary file; it is kept in memory from here on";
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
inline constexpr const char* kFirstPort = "COM1";
