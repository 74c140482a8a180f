/*
 * Builds each of the component's messages from one form in the text table. filled puts the device
 * name, the code and that code's system text in place of %s, %d and %e, and each comm_error
 * function picks one form and passes only what that form uses. System texts are trimmed of
 * trailing periods, blanks and control characters so that they sit inside the sentences.
 */
#include "vacomm_error.h"

#include "message_form.h"
#include "system_message.h"

namespace {

// The component's messages as the operator reads them: %s is a device name, %d an error
// code, %e that code's system text.
namespace text {
constexpr const char* kPortOpen = "Can't perform this operation while port is open";
constexpr const char* kDeviceNotFound = "Specified device not found (%s).";
constexpr const char* kCannotOpen = "Can't open specified device %s (Error %d, %e)";
constexpr const char* kLineSettings = "Error writing dcb (%d), %e";
constexpr const char* kBuffers = "Error initializing buffers (%d), %e";
constexpr const char* kTimeouts = "Error setting timeouts (%d), %e";
constexpr const char* kEventMask = " Error setting EventMask (%d), %e";
constexpr const char* kReadError = "Read error (%d), %e";
constexpr const char* kOutputFull = "Output buffer is full. Please check comm status.";
constexpr const char* kBreakRefused = "Error setting break (%d), %e";
constexpr const char* kBreakNotCleared = "Error clearing break (%d), %e";
} // namespace text

// Every placeholder gets a value even when its form lacks it: an omitted code is 0, and the system
// text for code 0 is still looked up.
EVaCommError filled(const char* form, const std::string& name = {}, int code = 0,
                    const std::string* codeText = nullptr) {
    return EVaCommError(filledForm(form, {{'s', name},
                                          {'d', std::to_string(code)},
                                          {'e', codeText ? *codeText : systemErrorText(code)}}));
}

// As the messages embed a system's text.
std::string trimmed(std::string text) {
    // Example: "Access is denied.\r\n" loses \n, \r and the period, leaving "Access is denied". A
    // text of only dots and blanks becomes empty.
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        if (c > ' ' && c != '.')
            break;
        text.pop_back();
    }
    return text;
}

} // namespace

std::string systemErrorText(int code) {
    return trimmed(systemMessage(code));
}

namespace comm_error {
EVaCommError portOpen() {
    return filled(text::kPortOpen);
}
EVaCommError deviceNotFound(const std::string& deviceName) {
    return filled(text::kDeviceNotFound, deviceName);
}
EVaCommError cannotOpen(const std::string& deviceName, int code) {
    return filled(text::kCannotOpen, deviceName, code);
}
// The caller's text, such as a resolver's, replaces the system's and is trimmed the same way.
EVaCommError cannotOpen(const std::string& deviceName, int code, const std::string& text) {
    const std::string shown = trimmed(text);
    return filled(text::kCannotOpen, deviceName, code, &shown);
}
EVaCommError lineSettings(int code) {
    return filled(text::kLineSettings, {}, code);
}
EVaCommError buffers(int code) {
    return filled(text::kBuffers, {}, code);
}
EVaCommError timeouts(int code) {
    return filled(text::kTimeouts, {}, code);
}
EVaCommError eventMask(int code) {
    return filled(text::kEventMask, {}, code);
}
EVaCommError readError(int code) {
    return filled(text::kReadError, {}, code);
}
EVaCommError outputFull() {
    return filled(text::kOutputFull);
}
EVaCommError breakRefused(int code) {
    return filled(text::kBreakRefused, {}, code);
}
EVaCommError breakNotCleared(int code) {
    return filled(text::kBreakNotCleared, {}, code);
}
} // namespace comm_error
