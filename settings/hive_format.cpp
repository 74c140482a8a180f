#include "hive_format.h"

#include <algorithm>
#include <array>
#include <bit>

namespace hive {
namespace {

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kLineEnd = "\r\n";
// Some editors put it before "REGEDIT4" when they save the file as UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Continuation lines of long hex data start after this many columns, as exports wrap them.
constexpr std::size_t kHexWrapColumn = 76;
constexpr std::size_t kNone = Hive::kNoSection;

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

// The next line of a non-empty text, which then begins after it. LF ends a line and a CR
// right before it belongs to the line end, so both LF and CR LF files read alike; any other
// CR is text.
std::string_view takeLine(std::string_view& text) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The last line of a non-empty text.
std::string_view lastLine(std::string_view text) {
    if (text.back() == '\n')
        text.remove_suffix(1);
    std::string_view line = text.substr(text.rfind('\n') + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// A quoted text starting at s[pos] == '"', with \\ and \" as its only escapes: what stands
// between the quotes, escapes as written; pos ends after the closing quote.
std::optional<std::string_view> quotedAsWritten(std::string_view s, std::size_t& pos) {
    const std::size_t begin = ++pos;
    for (; pos < s.size(); ++pos) {
        if (s[pos] == '"')
            return s.substr(begin, pos++ - begin);
        if (s[pos] == '\\' && (++pos == s.size() || (s[pos] != '\\' && s[pos] != '"')))
            return std::nullopt;
    }
    return std::nullopt;
}

std::string unescaped(std::string_view written) {
    std::string out;
    out.reserve(written.size());
    for (std::size_t k = 0; k < written.size(); ++k)
        out += written[k] == '\\' ? written[++k] : written[k];
    return out;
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

// The name between a header's brackets names a key from the root, whose name may be spelled
// in any case, and no key name on its path is empty.
bool validKeyName(std::string_view name) {
    const std::size_t slash = name.find('\\');
    if (!sameName(name.substr(0, slash), kRootName))
        return false;
    if (slash == std::string_view::npos)
        return true;
    name.remove_prefix(slash);
    return name.back() != '\\' && name.find("\\\\") == std::string_view::npos;
}

// The key's path as its header spells it, after the root: "" for the root, else each key's
// name after a "\". Keys are compared by it.
std::string_view pathOf(std::string_view header) {
    const std::string_view line = trimBlanks(header);
    return line.substr(1 + kRootName.size(), line.size() - 2 - kRootName.size());
}

std::string pathOf(const KeyPath& path) {
    std::string out;
    for (const std::string& part : path)
        (out += '\\') += part;
    return out;
}

// Comma-separated bytes of one or two hex digits each, blanks allowed between them; taken
// in pieces that join into one list (data continued over lines). The bytes go to `out`
// when it is given.
class HexBytes {
public:
    explicit HexBytes(std::string* out) : out_(out) {}
    bool take(std::string_view piece) {
        for (char c : piece) {
            if (isBlank(c))
                continue;
            any_ = true;
            if (c == ',') {
                if (digits_ == 0)
                    return false;
                put();
                continue;
            }
            const int d = hexDigit(c);
            if (d < 0 || digits_ == 2)
                return false;
            byte_ = byte_ << 4 | static_cast<unsigned>(d);
            ++digits_;
        }
        return true;
    }
    bool finish() {
        if (!any_)
            return true;
        if (digits_ == 0)
            return false;
        put();
        return true;
    }

private:
    void put() {
        if (out_)
            *out_ += static_cast<char>(byte_);
        byte_ = 0;
        digits_ = 0;
    }
    std::string* out_;
    bool any_ = false;
    int digits_ = 0;
    unsigned byte_ = 0;
};

// The value whose first line is `line` (neither blank nor a comment), continued over the
// lines `rest` begins with where its data says so; rest then begins after its last line.
// Gives the value's name as written between its quotes ("" for "@"), and the value itself
// into `decoded` when given; nothing when the value is malformed.
std::optional<std::string_view> readValue(std::string_view line, std::string_view& rest,
                                          Value* decoded) {
    line = trimBlanks(line);
    std::string_view name;
    std::size_t pos = 0;
    if (line.front() == '@') {
        pos = 1;
    } else if (line.front() == '"') {
        const auto written = quotedAsWritten(line, pos);
        if (!written)
            return std::nullopt;
        name = *written;
    } else {
        return std::nullopt;
    }
    std::string_view data = trimBlanks(line.substr(pos));
    if (data.empty() || data.front() != '=')
        return std::nullopt;
    data = trimBlanks(data.substr(1));

    Value value;
    if (!data.empty() && data.front() == '"') {
        pos = 0;
        const auto text = quotedAsWritten(data, pos);
        if (!text || pos != data.size())
            return std::nullopt;
        value.type = kString;
        if (decoded)
            value.data = unescaped(*text) + '\0';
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
        HexBytes bytes(decoded ? &value.data : nullptr);
        while (!data.empty() && data.back() == '\\') {
            data.remove_suffix(1);
            if (!bytes.take(data) || rest.empty())
                return std::nullopt;
            data = trimBlanks(takeLine(rest));
        }
        if (!bytes.take(data) || !bytes.finish())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (decoded) {
        value.name = unescaped(name);
        *decoded = std::move(value);
    }
    return name;
}

// The lines of a section's body (which parse() has read), one value or line at a time:
// f(begin, end, line, name) with the bytes [begin, end) it takes in the body, line ends
// included, its first line, and its name as written when it is a value. Stops where f
// returns true.
template <typename F> void forEachEntry(std::string_view body, F f) {
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t begin = body.size() - rest.size();
        const std::string_view line = takeLine(rest);
        const std::string_view trimmed = trimBlanks(line);
        std::optional<std::string_view> name;
        if (!trimmed.empty() && trimmed.front() != ';')
            name = readValue(line, rest, nullptr);
        if (f(begin, body.size() - rest.size(), line, name))
            return;
    }
}

std::uint64_t foldedHash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ULL;
    for (char c : s)
        h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ULL;
    // The slot comes from the low bits, which the multiplications fill from below only.
    return h ^ h >> 32;
}

// Open addressing over the indices of names (nameOf(i)), compared by their folded spelling.
// A slot holds the index in its low bits and the top bits of the name's hash above them, so
// that names which merely share a slot are told apart without comparing their bytes.
constexpr int kIndexBits = 40;
constexpr std::size_t kIndexMask = (std::size_t{1} << kIndexBits) - 1;

// The slot that holds the name, or the free slot where it goes.
template <typename NameOf>
std::size_t slotOf(const Slots& slots, std::string_view name, std::uint64_t hash,
                   const NameOf& nameOf) {
    const std::size_t mask = slots.size() - 1;
    const std::size_t tag = hash >> kIndexBits << kIndexBits;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::size_t slot = slots[at];
        if (slot == kNone ||
            ((slot & ~kIndexMask) == tag && sameName(nameOf(slot & kIndexMask), name)))
            return at;
    }
}

// The index of the name, or kNone.
template <typename NameOf>
std::size_t indexOf(const Slots& slots, std::string_view name,
                    const NameOf& nameOf) {
    if (slots.empty())
        return kNone;
    const std::size_t slot = slots[slotOf(slots, name, foldedHash(name), nameOf)];
    return slot == kNone ? kNone : slot & kIndexMask;
}

// False when the name of index i, whose hash is given, is there already.
template <typename NameOf>
bool insertIndex(Slots& slots, std::size_t i, std::uint64_t hash, const NameOf& nameOf) {
    std::size_t& slot = slots[slotOf(slots, nameOf(i), hash, nameOf)];
    if (slot != kNone)
        return false;
    slot = (hash >> kIndexBits << kIndexBits) | i;
    return true;
}

// Slots for the names 0 to count - 1, at most half of them taken; false when two names are
// the same. Each name's hash is taken kAhead names before its insertion, and its slot fetched
// from memory then: the slots of a hive of 100,000 keys and more are larger than the
// processor's caches, and a slot fetched only when wanted cost a wait for memory each time.
template <typename NameOf>
bool fillSlots(Slots& slots, std::size_t count, const NameOf& nameOf) {
    constexpr std::size_t kAhead = 16;
    slots.assign(std::bit_ceil(std::max<std::size_t>(2 * count, 8)), kNone);
    const std::size_t mask = slots.size() - 1;
    std::array<std::uint64_t, kAhead> ahead{}; // the hashes of names i to i + kAhead - 1
    for (std::size_t i = 0; i < std::min(count, kAhead); ++i)
        ahead[i] = foldedHash(nameOf(i));
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t hash = ahead[i % kAhead];
        if (i + kAhead < count) {
            ahead[i % kAhead] = foldedHash(nameOf(i + kAhead));
            __builtin_prefetch(&slots[ahead[i % kAhead] & mask], 1);
        }
        if (!insertIndex(slots, i, hash, nameOf))
            return false;
    }
    return true;
}

auto sectionPath(const Hive& hive) {
    return [&hive](std::size_t i) { return pathOf(hive.sections[i].header); };
}

// The section's index among the hive's sections, or kNone.
std::size_t findSection(const Hive& hive, const KeyPath& path) {
    return indexOf(hive.index, pathOf(path), sectionPath(hive));
}

std::string_view keep(Hive& hive, std::string text) {
    return hive.written.emplace_back(std::move(text));
}

// The text with [from, to) replaced by the lines, each with a line end; `from` is where a
// line begins or the text's end, whose last line then gets a line end first if it has none.
std::string spliced(std::string_view text, std::size_t from, std::size_t to,
                    const std::vector<std::string>& lines) {
    std::string out(text.substr(0, from));
    if (!out.empty() && out.back() != '\n') {
        if (out.back() == '\r')
            out.pop_back();
        out += kLineEnd;
    }
    for (const std::string& line : lines)
        (out += line) += kLineEnd;
    out += text.substr(to);
    return out;
}

std::string headerFor(const KeyPath& path) {
    return "[" + std::string(kRootName) + pathOf(path) + "]";
}

// The stored spelling of the path as far as the hive knows its keys, the caller's beyond:
// each key's name as the first section on the way to it spells it.
KeyPath storedSpelling(const Hive& hive, const KeyPath& path) {
    KeyPath spelled = path;
    std::size_t known = 0;
    for (std::size_t i = 0; i < hive.sections.size() && known < path.size(); ++i) {
        std::string_view rest = pathOf(hive.sections[i].header);
        for (std::size_t k = 0; k < path.size() && !rest.empty(); ++k) {
            rest.remove_prefix(1);
            const std::size_t end = std::min(rest.find('\\'), rest.size());
            if (!sameName(rest.substr(0, end), path[k]))
                break;
            if (k == known)
                spelled[known++] = rest.substr(0, end);
            rest.remove_prefix(end);
        }
    }
    return spelled;
}

void appendSection(Hive& hive, const KeyPath& path) {
    // A blank line parts the new section from what comes before it.
    if (hive.sections.empty()) {
        if (!trimBlanks(hive.prelude.back()).empty())
            hive.prelude.emplace_back();
    } else {
        Section& last = hive.sections.back();
        if (last.body.empty() || !trimBlanks(lastLine(last.body)).empty())
            last.body = keep(hive, spliced(last.body, last.body.size(), last.body.size(), {""}));
    }
    const std::string_view header = keep(hive, headerFor(storedSpelling(hive, path)));
    hive.sections.push_back({header, kLineEnd});
    if (hive.index.size() < 2 * hive.sections.size())
        fillSlots(hive.index, hive.sections.size(), sectionPath(hive));
    else
        insertIndex(hive.index, hive.sections.size() - 1, foldedHash(pathOf(header)),
                    sectionPath(hive));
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
    return a == b || std::equal(a.begin(), a.end(), b.begin(), b.end(),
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

// One pass over the lines, which stay in the text; the keys, and each key's value names, are
// then looked up by their folded spelling, as written (a name's escapes are the same for
// any two spellings of it).
std::optional<Hive> parse(Text text) {
    Hive hive;
    hive.source = std::make_shared<const Text>(std::move(text));
    std::string_view rest = *hive.source;
    if (rest.empty())
        return hive;
    const std::string_view first = takeLine(rest);
    std::string_view header = first;
    if (header.starts_with(kByteOrderMark))
        header.remove_prefix(kByteOrderMark.size());
    if (trimBlanks(header) != "REGEDIT4")
        return std::nullopt;
    // The first line keeps the mark, so that the file is written back with it.
    hive.prelude.assign(1, first);

    // A line that begins with "[" is a header, or else the file is malformed.
    std::size_t headers = 0;
    for (std::size_t at = 0; (at = rest.find("\n[", at)) != std::string_view::npos; ++at)
        ++headers;
    hive.sections.reserve(headers + 1);

    std::vector<std::string_view> names; // of the last section's values
    Slots slots;
    const auto nameAt = [&names](std::size_t i) { return names[i]; };
    const char* bodyBegin = nullptr;
    const auto endSection = [&](const char* end) {
        if (hive.sections.empty())
            return true;
        hive.sections.back().body =
            std::string_view(bodyBegin, static_cast<std::size_t>(end - bodyBegin));
        const bool distinct = names.size() < 2 || fillSlots(slots, names.size(), nameAt);
        names.clear();
        return distinct;
    };
    while (!rest.empty()) {
        const char* begin = rest.data();
        const std::string_view raw = takeLine(rest);
        const std::string_view line = trimBlanks(raw);
        if (line.empty() || line.front() == ';') {
            if (hive.sections.empty())
                hive.prelude.push_back(raw);
            continue;
        }
        if (raw.front() == '[') {
            if (line.back() != ']' || !validKeyName(line.substr(1, line.size() - 2)) ||
                !endSection(begin))
                return std::nullopt;
            hive.sections.push_back({raw, {}});
            bodyBegin = rest.data();
            continue;
        }
        if (hive.sections.empty())
            return std::nullopt;
        const auto name = readValue(raw, rest, nullptr);
        if (!name)
            return std::nullopt;
        names.push_back(*name);
    }
    if (!endSection(rest.data()) || !fillSlots(hive.index, hive.sections.size(), sectionPath(hive)))
        return std::nullopt;
    return hive;
}

Text serialize(const Hive& hive) {
    Text out;
    out.reserve(hive.source ? hive.source->size() + hive.source->size() / 8 : 0);
    const auto put = [&out](std::string_view line) {
        out += line;
        out += kLineEnd;
    };
    for (const std::string_view line : hive.prelude)
        put(line);
    for (const Section& s : hive.sections) {
        put(s.header);
        for (std::string_view rest = s.body; !rest.empty();)
            put(takeLine(rest));
    }
    return out;
}

bool keyExists(const Hive& hive, const KeyPath& path) {
    if (path.empty() || findSection(hive, path) != kNone)
        return true;
    // An ancestor of a key only: no section of its own to look up.
    const std::string ancestor = pathOf(path) + '\\';
    return std::any_of(hive.sections.begin(), hive.sections.end(), [&](const Section& s) {
        return startsWithNoCase(pathOf(s.header), ancestor);
    });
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

std::optional<Value> findValue(const Hive& hive, const KeyPath& path, std::string_view name) {
    const std::size_t at = findSection(hive, path);
    if (at == kNone)
        return std::nullopt;
    const std::string_view body = hive.sections[at].body;
    std::optional<Value> found;
    forEachEntry(body, [&](std::size_t begin, std::size_t, std::string_view line,
                           std::optional<std::string_view> written) {
        if (!written || !sameName(unescaped(*written), name))
            return false;
        std::string_view rest = body.substr(begin);
        takeLine(rest);
        found.emplace();
        readValue(line, rest, &*found);
        return true;
    });
    return found;
}

void setString(Hive& hive, const KeyPath& path, std::string_view name, std::string_view text) {
    std::size_t at = findSection(hive, path);
    if (at == kNone) {
        appendSection(hive, path);
        at = hive.sections.size() - 1;
    }
    const std::string_view body = hive.sections[at].body;
    // After the section's last value, so that the blank lines that part it from the next
    // section stay below it.
    std::size_t from = 0, to = 0;
    std::vector<std::string> lines;
    forEachEntry(body, [&](std::size_t begin, std::size_t end, std::string_view line,
                           std::optional<std::string_view> written) {
        if (written && sameName(unescaped(*written), name)) {
            // The stored spelling of the name stays.
            lines = encodeString(unescaped(*written), text);
            from = begin;
            to = end;
            return true;
        }
        if (!trimBlanks(line).empty())
            from = to = end;
        return false;
    });
    if (lines.empty())
        lines = encodeString(name, text);
    hive.sections[at].body = keep(hive, spliced(body, from, to, lines));
}

} // namespace hive
