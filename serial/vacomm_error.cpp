#include "vacomm_error.h"

#include <cstring>

std::string systemErrorText(int code) {
    std::string text = std::strerror(code);
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        if (c > ' ' && c != '.')
            break;
        text.pop_back();
    }
    return text;
}
