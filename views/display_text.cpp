#include "display_text.h"

#include <algorithm>

namespace {
std::size_t advance(unsigned char c, std::size_t column) {
    return c == '\t' ? (column / kTabColumns + 1) * kTabColumns : column + 1;
}
} // namespace

QString displayText(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t')
            out.append(QString(kTabColumns - out.size() % kTabColumns, QLatin1Char(' ')));
        else if (c < 0x20 || c == 0x7f)
            out.append(QChar(0x00b7));
        else
            out.append(QLatin1Char(static_cast<char>(c)));
    }
    return out;
}

std::size_t displayColumn(std::string_view bytes, std::size_t index) {
    if (bytes.substr(0, index).find('\t') == std::string_view::npos)
        return std::min(index, bytes.size());
    std::size_t column = 0;
    for (std::size_t i = 0; i < index && i < bytes.size(); ++i)
        column = advance(static_cast<unsigned char>(bytes[i]), column);
    return column;
}

std::size_t byteAtColumn(std::string_view bytes, std::size_t column) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t next = advance(static_cast<unsigned char>(bytes[i]), at);
        if (column < next)
            return column - at <= (next - at) / 2 ? i : i + 1;
        at = next;
    }
    return bytes.size();
}

QString fromBytes(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
