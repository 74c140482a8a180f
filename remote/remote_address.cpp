/*
 * Turns a remote port's name into a RemoteAddress, or tells that a name has the form of one. The
 * scheme is matched in any case against a fixed table that also gives the link it uses. The rest
 * is split at its last colon into host and port. A bracketed host must be an IPv6 address; any
 * other must be a host name, or an IPv4 address when it holds only digits and dots.
 */
#include "remote_address.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

struct Scheme {
    std::string_view prefix;
    RemoteAddress::Link link;
};
constexpr std::array<Scheme, 3> kSchemes{{
    {"rfc2217://", RemoteAddress::Link::comPort},
    {"telnet://", RemoteAddress::Link::comPort},
    {"tcp://", RemoteAddress::Link::raw},
}};

// The length test comes first, since std::equal reads as many characters of text as the prefix
// has.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

const Scheme* schemeOf(std::string_view name) {
    for (const Scheme& scheme : kSchemes)
        if (startsWithNoCase(name, scheme.prefix))
            return &scheme;
    return nullptr;
}

// Each char goes to the ctype function as unsigned char, as those functions take no negative value
// but EOF.
bool allOf(std::string_view text, int (*is)(int)) {
    return std::all_of(text.begin(), text.end(),
                       [is](char c) { return is(static_cast<unsigned char>(c)) != 0; });
}

// 1 to `digits` decimal digits, at most `max`.
std::optional<unsigned> number(std::string_view text, std::size_t digits, unsigned max) {
    // The digit limit keeps n from overflowing: five digits give at most 99999, so "65536" fails
    // only at max, while "065535" fails at six digits.
    if (text.empty() || text.size() > digits || !allOf(text, std::isdigit))
        return std::nullopt;
    unsigned n = 0;
    for (char c : text)
        n = n * 10 + static_cast<unsigned>(c - '0');
    return n <= max ? std::optional(n) : std::nullopt;
}

bool ipv4(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        // Only the fourth part may lack a following dot: "1.2.3" fails at its third part, and
        // "1.2.3.4.5" fails at its fourth.
        if ((dot == std::string_view::npos) != (part == 3))
            return false;
        if (!number(text.substr(0, dot), 3, 255))
            return false;
        text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    }
    return true;
}

// Eight groups of hex digits, or fewer with one "::" standing for the rest; the last two may
// be an IPv4 address.
bool ipv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
        return false;
    const auto groups = [](std::string_view part, bool last, int& count) {
        if (part.empty())
            return true;
        while (true) {
            const std::size_t colon = part.find(':');
            const std::string_view group = part.substr(0, colon);
            // An IPv4 tail is taken only in the last part and counts as two groups.
            if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
                count += 2;
                return ipv4(group);
            }
            if (group.empty() || group.size() > 4 || !allOf(group, std::isxdigit))
                return false;
            ++count;
            if (colon == std::string_view::npos)
                return true;
            part.remove_prefix(colon + 1);
        }
    };
    int count = 0;
    // Without "::" there must be eight groups; with it at most seven, since "::" stands for at
    // least one, so "::1" counts one.
    if (gap == std::string_view::npos)
        return groups(text, true, count) && count == 8;
    return groups(text.substr(0, gap), false, count) && groups(text.substr(gap + 2), true, count) &&
           count <= 7;
}

// Labels of letters, digits, "-" and "_" between dots; all digits and dots is an IPv4 address.
bool hostName(std::string_view text) {
    if (text.empty() || text.size() > 253)
        return false;
    // A name of only digits and dots must be IPv4, so "1.2.3" is refused rather than taken as
    // labels.
    if (allOf(text, [](int c) { return std::isdigit(c) || c == '.' ? 1 : 0; }))
        return ipv4(text);
    for (std::size_t at = 0;;) {
        const std::size_t dot = text.find('.', at);
        // With no dot left the label runs to the end; a trailing or doubled dot leaves an empty
        // label, which is refused.
        const std::string_view label = text.substr(at, dot - at);
        if (label.empty() || label.size() > 63 ||
            !allOf(label, [](int c) { return std::isalnum(c) || c == '-' || c == '_' ? 1 : 0; }))
            return false;
        if (dot == std::string_view::npos)
            return true;
        at = dot + 1;
    }
}

} // namespace

bool namesRemotePort(std::string_view name) {
    return schemeOf(name) != nullptr;
}

std::optional<RemoteAddress> remoteAddress(std::string_view name) {
    const Scheme* scheme = schemeOf(name);
    if (!scheme)
        return std::nullopt;
    std::string_view rest = name.substr(scheme->prefix.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto port = number(rest.substr(colon + 1), 5, 65535);
    std::string_view host = rest.substr(0, colon);
    if (!port || *port == 0)
        return std::nullopt;
    if (host.starts_with('[')) {
        if (!host.ends_with(']') || !ipv6(host.substr(1, host.size() - 2)))
            return std::nullopt;
        // The brackets are dropped, as RemoteAddress keeps an IPv6 host bare.
        host = host.substr(1, host.size() - 2);
    } else if (!hostName(host)) {
        return std::nullopt;
    }
    return RemoteAddress{scheme->link, std::string(host), static_cast<std::uint16_t>(*port)};
}
