#pragma once
// What the device prints when it wants attention.

#include <cstdint>
#include <string>
#include <string_view>

// A head holding this anywhere is counted with a beep and a count line.
inline constexpr std::string_view kRequestMarker = "REQUEST_V";
// A head equal to this also plays the warning sound.
inline constexpr std::string_view kVersionRequest = "REQUEST_VERSION";
// Looked up in the working directory at each alert.
inline constexpr const char* kWarningSoundFile = "경고 메시지(꿈의 소리).WAV";

inline std::string countLine(std::int32_t count) {
    return std::string(53, '>') + " CHECK COUNT::=" + std::to_string(count);
}
