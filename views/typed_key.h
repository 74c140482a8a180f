#pragma once
// What a key pressed in the log view types: the characters that the character messages of a
// Windows keyboard with the US layout carry for it, the keyboard the tool's operators use.
// A key that makes no character there types nothing: Delete, the function and cursor keys,
// a key with Ctrl that has no control character, and Alt with any key (a menu key there).

#include <QString>

#include <string>

// The bytes to send for a key press with the text the platform gives it (several characters
// when an input method composes them); empty for none.
std::string typedBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text);

// What a VT220/xterm terminal sends for a key that types nothing above: the cursor and
// editing keys, F1 to F12 and Tab, pressed alone (on the keypad too); empty for any other
// key and for any of these with Shift, Ctrl, Alt or Meta held.
std::string terminalBytes(int key, Qt::KeyboardModifiers modifiers);
