/*
 * Returns strerror's text for code, copied into a std::string.
 */
#include "system_message.h"

#include <cstring>

std::string systemMessage(int code) {
    return std::strerror(code);
}
