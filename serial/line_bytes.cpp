/*
 * Maps text to code-page bytes one character at a time, joining surrogate pairs first and folding
 * every line end into a single CR.
 */
#include "line_bytes.h"

#include "code_page.h"

std::optional<char> codePageByte(char32_t c) {
    // Characters beyond the basic plane get no byte, since byteOf takes a single UTF-16 unit.
    if (c > 0xffff)
        return std::nullopt;
    const int byte = byteOf(static_cast<char16_t>(c));
    if (byte < 0)
        return std::nullopt;
    return static_cast<char>(byte);
}

LineBytes lineBytes(QStringView text) {
    LineBytes out;
    out.bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            // CR LF is one line end: the LF is skipped, so the pair sends one CR, not two.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out.bytes.push_back('\r');
            continue;
        }
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text[++i]);
        if (const auto byte = codePageByte(code))
            out.bytes.push_back(*byte);
        else
            ++out.refused;
    }
    return out;
}
