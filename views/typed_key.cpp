#include "typed_key.h"

#include "display_text.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {
// Where a key's column holds no byte: kNone types nothing, kText the character that the
// layout puts on the key (its text).
constexpr int kNone = -1, kText = -2;

struct KeyBytes {
    int key;
    int plain, control, controlShift;
};

// The keys whose characters are not simply their text. Ctrl with a letter is the letter's
// control character (Ctrl+A 1 to Ctrl+Z 26, with Shift or without); Ctrl with any key not
// listed types nothing. ^, _ and @ are the shifted 6, - and 2 of the US layout, so their
// control characters come with Shift held.
// clang-format off
constexpr KeyBytes kKeys[] = {
    // key                  plain  Ctrl   Ctrl+Shift
    {Qt::Key_Return,        '\r',  '\n',  kNone},
    {Qt::Key_Enter,         '\r',  '\n',  kNone},
    {Qt::Key_Backspace,     '\b',  0x7f,  kNone},
    {Qt::Key_Escape,        0x1b,  0x1b,  kNone},
    {Qt::Key_Space,         ' ',   ' ',   kNone},
    {Qt::Key_BracketLeft,   kText, 0x1b,  kNone},
    {Qt::Key_Backslash,     kText, 0x1c,  kNone},
    {Qt::Key_BracketRight,  kText, 0x1d,  kNone},
    {Qt::Key_AsciiCircum,   kText, 0x1e,  0x1e},
    {Qt::Key_Underscore,    kText, 0x1f,  0x1f},
    {Qt::Key_At,            kText, 0x00,  0x00},
};
// clang-format on

struct TerminalKey {
    int key;
    std::string_view bytes;
};

// clang-format off
constexpr TerminalKey kTerminalKeys[] = {
    {Qt::Key_Up,       "\x1b[A"},   {Qt::Key_Down,     "\x1b[B"},
    {Qt::Key_Right,    "\x1b[C"},   {Qt::Key_Left,     "\x1b[D"},
    {Qt::Key_Home,     "\x1b[H"},   {Qt::Key_End,      "\x1b[F"},
    {Qt::Key_Insert,   "\x1b[2~"},  {Qt::Key_Delete,   "\x1b[3~"},
    {Qt::Key_PageUp,   "\x1b[5~"},  {Qt::Key_PageDown, "\x1b[6~"},
    {Qt::Key_F1,       "\x1bOP"},   {Qt::Key_F2,       "\x1bOQ"},
    {Qt::Key_F3,       "\x1bOR"},   {Qt::Key_F4,       "\x1bOS"},
    {Qt::Key_F5,       "\x1b[15~"}, {Qt::Key_F6,       "\x1b[17~"},
    {Qt::Key_F7,       "\x1b[18~"}, {Qt::Key_F8,       "\x1b[19~"},
    {Qt::Key_F9,       "\x1b[20~"}, {Qt::Key_F10,      "\x1b[21~"},
    {Qt::Key_F11,      "\x1b[23~"}, {Qt::Key_F12,      "\x1b[24~"},
    {Qt::Key_Tab,      "\t"},
};
// clang-format on

std::string column(int byte, const QString& text) {
    if (byte == kText)
        return printableBytesOf(utf16(text));
    return byte == kNone ? std::string() : std::string(1, static_cast<char>(byte));
}
} // namespace

std::string terminalBytes(int key, Qt::KeyboardModifiers modifiers) {
    if (modifiers & ~Qt::KeyboardModifiers(Qt::KeypadModifier))
        return {};
    const auto row = std::find_if(std::begin(kTerminalKeys), std::end(kTerminalKeys),
                                  [key](const TerminalKey& k) { return k.key == key; });
    return row == std::end(kTerminalKeys) ? std::string() : std::string(row->bytes);
}

std::string typedBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Ctrl with Alt is how the layouts that have one report AltGr: its characters are text.
    if (ctrl && alt)
        return printableBytesOf(utf16(text));
    if (alt || (modifiers & Qt::MetaModifier))
        return {};
    const auto row = std::find_if(std::begin(kKeys), std::end(kKeys),
                                  [key](const KeyBytes& k) { return k.key == key; });
    const bool listed = row != std::end(kKeys);
    if (!ctrl)
        return listed ? column(row->plain, text) : printableBytesOf(utf16(text));
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::string(1, static_cast<char>(key - Qt::Key_A + 1));
    if (!listed)
        return {};
    return column(shift ? row->controlShift : row->control, text);
}
