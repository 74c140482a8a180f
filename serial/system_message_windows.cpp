/*
 * Asks the system's message table for code's text; FormatMessageA allocates the buffer, which
 * LocalFree releases after the copy.
 */
#include "system_message.h"

#include <windows.h>

std::string systemMessage(int code) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // A null buffer gives an empty string.
    std::string text(buffer ? buffer : "", length);
    ::LocalFree(buffer);
    return text;
}
