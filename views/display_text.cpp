/*
 * Turns log bytes into the characters drawn for them. Each byte gives one QString character,
 * except where displayText expands a tab into blanks.
 */
#include "display_text.h"

QString displayText(std::string_view bytes, std::size_t column) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            // The current column is the starting column plus the characters written so far, blanks
            // from earlier tabs included. With eight columns, a tab at column 5 adds 3 blanks and
            // one at column 8 adds a full 8.
            const std::size_t at = column + static_cast<std::size_t>(out.size());
            out.append(
                QString(static_cast<qsizetype>(kTabColumns - at % kTabColumns), QLatin1Char(' ')));
        } else {
            out.append(shownCharacter(c));
        }
    }
    return out;
}

QString displayCharacters(std::string_view bytes) {
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* at = out.data();
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        *at++ = c == '\t' ? QChar(u'\t') : shownCharacter(c);
    }
    return out;
}

QString fromBytes(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    charactersOf(bytes, reinterpret_cast<char16_t*>(text.data()));
    return text;
}
