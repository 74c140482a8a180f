/*
 * Reads and writes the options file as "name=value" lines. parseOptions splits the text at each
 * LF, skips empty lines and hands each line's name and value to apply, which sets the matching
 * field; an unknown name or an unaccepted value marks the result damaged. optionsText writes every
 * option back in one fixed order. RememberedOptions keeps what load gave and whether the file
 * needs mending, so save writes only when the options changed or the file must be rewritten.
 */
#include "options.h"

#include "replaced_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

// Far more than any file of these lines: whatever is larger was put there by something else,
// and start-up does not read it.
constexpr std::size_t kLargestFile = 64 * 1024;

constexpr std::string_view kOn = "on", kOff = "off", kWithTimes = "with-times";

// Matches exactly and case-sensitively, so "On" or "on " gives nothing and the line counts as
// damaged.
std::optional<bool> switchValue(std::string_view value) {
    if (value == kOn)
        return true;
    if (value == kOff)
        return false;
    return std::nullopt;
}

std::string_view switchText(bool on) {
    return on ? kOn : kOff;
}

// A folder's name may hold any byte but NUL: the line's end and the escape are escaped.
std::string escaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Undoes escaped: "\\" gives one backslash and "\n" a line end; a backslash at the end, or before
// any other character, makes the whole value invalid.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else
            return std::nullopt;
    }
    return out;
}

// One option: whether the value was one it takes.
bool apply(Options& options, std::string_view name, std::string_view value) {
    // The field changes only on a valid value, so a bad line leaves the default or what an earlier
    // line set.
    const auto flag = [&](bool Options::*field) {
        const std::optional<bool> on = switchValue(value);
        if (on)
            options.*field = *on;
        return on.has_value();
    };
    if (name == "show-times")
        return flag(&Options::showTimes);
    if (name == "terminal-keys")
        return flag(&Options::terminalKeys);
    if (name == "colours")
        return flag(&Options::colours);
    if (name == "logging") {
        constexpr std::array<std::pair<std::string_view, Options::Logging>, 3> kStates{{
            {kOff, Options::Logging::Off},
            {kOn, Options::Logging::On},
            {kWithTimes, Options::Logging::WithTimes},
        }};
        // A value matching no entry returns false and leaves logging as it was.
        for (const auto& [text, state] : kStates)
            if (value == text) {
                options.logging = state;
                return true;
            }
        return false;
    }
    if (name == "log-folder") {
        std::optional<std::string> folder = unescaped(value);
        if (folder)
            options.logFolder = std::move(*folder);
        return folder.has_value();
    }
    return false;
}

std::string_view loggingText(Options::Logging logging) {
    switch (logging) {
    case Options::Logging::On:
        return kOn;
    case Options::Logging::WithTimes:
        return kWithTimes;
    case Options::Logging::Off:
        break;
    }
    return kOff;
}

} // namespace

ParsedOptions parseOptions(std::string_view text) {
    ParsedOptions parsed;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        // The first '=' splits the line, so a value may itself hold '='. Nothing is trimmed, so
        // "colours = on" names no option, and a CR before the LF stays in the value:
        // "colours=on\r" fails switchValue and marks the file damaged.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos ||
            !apply(parsed.options, line.substr(0, equals), line.substr(equals + 1)))
            parsed.damaged = true;
    }
    return parsed;
}

std::string optionsText(const Options& options) {
    std::string text;
    const auto line = [&text](std::string_view name, std::string_view value) {
        text.append(name).append("=").append(value).append("\n");
    };
    line("show-times", switchText(options.showTimes));
    line("terminal-keys", switchText(options.terminalKeys));
    line("colours", switchText(options.colours));
    line("logging", loggingText(options.logging));
    line("log-folder", escaped(options.logFolder));
    return text;
}

RememberedOptions::RememberedOptions(std::filesystem::path file) : file_(std::move(file)) {}

const Options& RememberedOptions::load() {
    // Reset first, so a second load keeps nothing from the first.
    loaded_ = {};
    mend_ = false;
    std::string text;
    if (const int error = readOptionsFile(file_, text, kLargestFile)) {
        // A missing file is not damage: the defaults stand and save writes only if they change.
        // Any other error, such as a file over kLargestFile, sets mend_ so the close rewrites it.
        mend_ = error != ENOENT;
        return loaded_;
    }
    ParsedOptions parsed = parseOptions(text);
    loaded_ = std::move(parsed.options);
    mend_ = parsed.damaged;
    return loaded_;
}

void RememberedOptions::save(const Options& now) {
    if (now == loaded_ && !mend_)
        return;
    if (const int error = files::replaceFile(files::followLinks(file_), optionsText(now)))
        throw std::runtime_error("Cannot save the options to \"" + file_.string() + "\". " +
                                 std::strerror(error));
    // Set only after a successful write, so a later save with the same options writes nothing.
    loaded_ = now;
    mend_ = false;
}

void removeAbandonedOptionsTemporaries() {
    files::removeAbandonedReplacements(optionsFilePath());
}
