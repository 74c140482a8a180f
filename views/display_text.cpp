#include "display_text.h"

QString displayText(std::string_view bytes, std::size_t column) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            const std::size_t at = column + static_cast<std::size_t>(out.size());
            out.append(
                QString(static_cast<qsizetype>(kTabColumns - at % kTabColumns), QLatin1Char(' ')));
        } else if (c < 0x20 || c == 0x7f) {
            out.append(QChar(0x00b7));
        } else {
            out.append(QLatin1Char(static_cast<char>(c)));
        }
    }
    return out;
}

QString fromBytes(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
