#pragma once
// Port names that lead to a port on another machine: "rfc2217://HOST:PORT", and its synonym
// "telnet://HOST:PORT", for a serial server with the telnet com port control (RFC 2217);
// "tcp://HOST:PORT" for a bare TCP stream, whose line the server sets up on its own. HOST is
// a name, an IPv4 address or an IPv6 address in brackets; PORT is 1 to 65535. The schemes
// are told in any case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct RemoteAddress {
    enum class Link { comPort, raw };
    Link link = Link::comPort;
    std::string host; // an IPv6 address without its brackets
    std::uint16_t port = 0;

    bool operator==(const RemoteAddress&) const = default;
};

// Whether the name is of the form of a remote port's name: a scheme of the three and "://".
bool namesRemotePort(std::string_view name);
// The address that a name of that form gives; none when it is malformed.
std::optional<RemoteAddress> remoteAddress(std::string_view name);
