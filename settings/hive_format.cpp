#include "hive_format.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <unordered_set>

namespace hive {
namespace {

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kLineEnd = "\r\n";
// Some editors put it before "REGEDIT4" when they save the file as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Continuation lines of long hex data start after this many columns, as exports wrap them.
constexpr std::size_t kHexWrapColumn = 76;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

// Key names hold no "\", so joined with it they name one key only.
std::string folded(const KeyPath& path) {
    std::string out;
    for (const std::string& part : path)
        out += folded(part) + '\\';
    return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sameName(s.substr(0, prefix.size()), prefix);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// 1 to 8 hexadecimal digits and nothing else.
std::optional<std::uint32_t> parseHex32(std::string_view s) {
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    std::uint32_t n = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        n = n << 4 | static_cast<std::uint32_t>(d);
    }
    return n;
}

// LF ends a line and a CR right before it belongs to the line end, so both LF and CR LF files
// read alike; any other CR is text.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// A quoted text starting at s[pos] == '"', with \\ and \" as its only escapes; pos ends after
// the closing quote.
std::optional<std::string> parseQuoted(std::string_view s, std::size_t& pos) {
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos == s.size() || (s[pos] != '\\' && s[pos] != '"'))
                return std::nullopt;
        }
        out += s[pos];
    }
    return std::nullopt;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<KeyPath> parseKeyName(std::string_view name) {
    const std::size_t slash = name.find('\\');
    if (!sameName(name.substr(0, slash), kRootName))
        return std::nullopt;
    KeyPath path;
    if (slash == std::string_view::npos)
        return path;
    name.remove_prefix(slash + 1);
    for (;;) {
        const std::size_t next = name.find('\\');
        const std::string_view part = name.substr(0, next);
        if (part.empty())
            return std::nullopt;
        path.emplace_back(part);
        if (next == std::string_view::npos)
            return path;
        name.remove_prefix(next + 1);
    }
}

// Comma-separated bytes of one or two hex digits each; blanks between them are allowed.
std::optional<std::string> parseHexBytes(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (!isBlank(c))
            digits += c;
    std::string bytes;
    if (digits.empty())
        return bytes;
    std::string_view rest = digits;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view token = rest.substr(0, comma);
        const auto byte = token.size() <= 2 ? parseHex32(token) : std::nullopt;
        if (!byte)
            return std::nullopt;
        bytes += static_cast<char>(*byte);
        if (comma == std::string_view::npos)
            return bytes;
        rest.remove_prefix(comma + 1);
    }
}

// The value whose first line is lines[i]; i ends on the value's last line.
std::optional<Entry> parseValue(const std::vector<std::string_view>& lines, std::size_t& i) {
    const std::string_view line = trimBlanks(lines[i]);
    Entry entry;
    entry.lines.emplace_back(lines[i]);
    Value value;
    std::size_t pos = 0;
    if (line.front() == '@') {
        pos = 1;
    } else if (line.front() == '"') {
        auto name = parseQuoted(line, pos);
        if (!name)
            return std::nullopt;
        value.name = std::move(*name);
    } else {
        return std::nullopt;
    }
    std::string_view data = trimBlanks(line.substr(pos));
    if (data.empty() || data.front() != '=')
        return std::nullopt;
    data = trimBlanks(data.substr(1));

    if (!data.empty() && data.front() == '"') {
        pos = 0;
        auto text = parseQuoted(data, pos);
        if (!text || pos != data.size())
            return std::nullopt;
        value.type = kString;
        value.data = std::move(*text) + '\0';
    } else if (startsWithNoCase(data, "dword:")) {
        const auto n = parseHex32(data.substr(6));
        if (!n)
            return std::nullopt;
        value.type = 4;
        for (int shift = 0; shift < 32; shift += 8)
            value.data += static_cast<char>(*n >> shift & 0xFF);
    } else if (startsWithNoCase(data, "hex")) {
        data.remove_prefix(3);
        value.type = 3;
        if (!data.empty() && data.front() == '(') {
            const std::size_t close = data.find(')');
            const auto type = close == std::string_view::npos
                                  ? std::nullopt
                                  : parseHex32(data.substr(1, close - 1));
            if (!type)
                return std::nullopt;
            value.type = *type;
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != ':')
            return std::nullopt;
        data.remove_prefix(1);
        std::string joined;
        while (!data.empty() && data.back() == '\\') {
            data.remove_suffix(1);
            joined += data;
            if (++i == lines.size())
                return std::nullopt;
            entry.lines.emplace_back(lines[i]);
            data = trimBlanks(lines[i]);
        }
        joined += data;
        auto bytes = parseHexBytes(joined);
        if (!bytes)
            return std::nullopt;
        value.data = std::move(*bytes);
    } else {
        return std::nullopt;
    }
    entry.value = std::move(value);
    return entry;
}

bool samePath(const KeyPath& a, const KeyPath& b, std::size_t length) {
    if (a.size() < length || b.size() < length)
        return false;
    for (std::size_t k = 0; k < length; ++k)
        if (!sameName(a[k], b[k]))
            return false;
    return true;
}

bool samePath(const KeyPath& a, const KeyPath& b) {
    return a.size() == b.size() && samePath(a, b, a.size());
}

template <typename H>
auto findSection(H& hive, const KeyPath& path) -> decltype(&hive.sections[0]) {
    for (auto& s : hive.sections)
        if (samePath(s.path, path))
            return &s;
    return nullptr;
}

std::string headerFor(const KeyPath& path) {
    std::string header = "[" + std::string(kRootName);
    for (const std::string& part : path)
        header += "\\" + part;
    return header + "]";
}

// The stored spelling of the path as far as the hive knows its keys, the caller's beyond.
KeyPath storedSpelling(const Hive& hive, const KeyPath& path) {
    KeyPath spelled = path;
    for (std::size_t k = 0; k < path.size(); ++k)
        for (const Section& s : hive.sections)
            if (samePath(s.path, path, k + 1)) {
                spelled[k] = s.path[k];
                break;
            }
    return spelled;
}

Section& appendSection(Hive& hive, const KeyPath& path) {
    // A blank line parts the new section from what comes before it.
    if (hive.sections.empty()) {
        if (!trimBlanks(hive.prelude.back()).empty())
            hive.prelude.emplace_back();
    } else {
        std::vector<Entry>& entries = hive.sections.back().entries;
        if (entries.empty() || !trimBlanks(entries.back().lines.back()).empty())
            entries.emplace_back().lines.emplace_back();
    }
    Section& s = hive.sections.emplace_back();
    s.path = storedSpelling(hive, path);
    s.header = headerFor(s.path);
    s.entries.emplace_back().lines.emplace_back();
    return s;
}

std::vector<std::string> encodeString(std::string_view name, std::string_view text) {
    const std::string head = (name.empty() ? std::string("@") : quoted(name)) + "=";
    if (text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos)
        return {head + quoted(text)};
    // A line cannot hold these bytes, so the text goes as the bytes of a REG_SZ.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<std::string> lines;
    std::string line = head + "hex(1):";
    const std::string data = std::string(text) + '\0';
    for (std::size_t k = 0; k < data.size(); ++k) {
        if (k > 0) {
            line += ',';
            if (line.size() + 3 > kHexWrapColumn) {
                lines.push_back(line + "\\");
                line = "  ";
            }
        }
        const auto byte = static_cast<unsigned char>(data[k]);
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0xF];
    }
    lines.push_back(line);
    return lines;
}

bool holdsLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

} // namespace

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool representable(const KeyPath& path) {
    return std::none_of(path.begin(), path.end(), [](const std::string& part) {
        return part.empty() || holdsLineBreakOrNul(part);
    });
}

bool representableName(std::string_view valueName) {
    return !holdsLineBreakOrNul(valueName);
}

// The keys and the current key's value names seen so far are looked up by their folded
// spelling, so that a hive of many keys or values parses in time linear in its size.
std::optional<Hive> parse(std::string_view text) {
    if (text.empty())
        return Hive();
    const std::vector<std::string_view> lines = splitLines(text);
    std::string_view header = lines.front();
    if (header.starts_with(kByteOrderMark))
        header.remove_prefix(kByteOrderMark.size());
    if (trimBlanks(header) != "REGEDIT4")
        return std::nullopt;
    Hive hive;
    // The first line keeps the mark, so that the file is written back with it.
    hive.prelude.assign(1, std::string(lines.front()));
    std::unordered_set<std::string> keys;
    std::unordered_set<std::string> valueNames;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = trimBlanks(lines[i]);
        if (line.empty() || line.front() == ';') {
            if (hive.sections.empty())
                hive.prelude.emplace_back(lines[i]);
            else
                hive.sections.back().entries.emplace_back().lines.emplace_back(lines[i]);
            continue;
        }
        if (lines[i].front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            auto path = parseKeyName(line.substr(1, line.size() - 2));
            if (!path || !keys.insert(folded(*path)).second)
                return std::nullopt;
            valueNames.clear();
            Section& s = hive.sections.emplace_back();
            s.path = std::move(*path);
            s.header = lines[i];
            continue;
        }
        if (hive.sections.empty())
            return std::nullopt;
        auto entry = parseValue(lines, i);
        if (!entry)
            return std::nullopt;
        if (!valueNames.insert(folded(entry->value->name)).second)
            return std::nullopt;
        hive.sections.back().entries.push_back(std::move(*entry));
    }
    return hive;
}

std::string serialize(const Hive& hive) {
    std::string out;
    const auto put = [&out](std::string_view line) {
        out += line;
        out += kLineEnd;
    };
    for (const std::string& line : hive.prelude)
        put(line);
    for (const Section& s : hive.sections) {
        put(s.header);
        for (const Entry& e : s.entries)
            for (const std::string& line : e.lines)
                put(line);
    }
    return out;
}

bool keyExists(const Hive& hive, const KeyPath& path) {
    return path.empty() ||
           std::any_of(hive.sections.begin(), hive.sections.end(),
                       [&path](const Section& s) { return samePath(s.path, path, path.size()); });
}

bool addKey(Hive& hive, const KeyPath& path) {
    bool added = false;
    for (std::size_t length = 1; length <= path.size(); ++length) {
        const KeyPath prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length));
        if (!keyExists(hive, prefix)) {
            appendSection(hive, prefix);
            added = true;
        }
    }
    return added;
}

const Value* findValue(const Hive& hive, const KeyPath& path, std::string_view name) {
    const Section* s = findSection(hive, path);
    if (!s)
        return nullptr;
    for (const Entry& e : s->entries)
        if (e.value && sameName(e.value->name, name))
            return &*e.value;
    return nullptr;
}

void setString(Hive& hive, const KeyPath& path, std::string_view name, std::string_view text) {
    Section* s = findSection(hive, path);
    if (!s)
        s = &appendSection(hive, path);
    Value value{std::string(name), kString, std::string(text) + '\0'};
    for (Entry& e : s->entries)
        if (e.value && sameName(e.value->name, name)) {
            value.name = e.value->name;
            e.lines = encodeString(value.name, text);
            e.value = std::move(value);
            return;
        }
    // After the section's last value, so that the blank lines that part it from the next
    // section stay below it.
    auto at = s->entries.end();
    while (at != s->entries.begin() && !std::prev(at)->value &&
           trimBlanks(std::prev(at)->lines.front()).empty())
        --at;
    Entry entry;
    entry.lines = encodeString(name, text);
    entry.value = std::move(value);
    s->entries.insert(at, std::move(entry));
}

} // namespace hive
