#pragma once
// Which devices a port name may open. Decided from the device's number before anything is
// opened: some devices act when merely opened, and a typed name may lead to any file. A port
// is a terminal that the kernel lists as one, or a pseudo-terminal's port side, and never a
// terminal that is no line to a device: the tool would read its operator's own keys, or
// leave the console raw.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// The terminals the process stands on: its controlling terminal and those of its standard
// streams. None when the process's own status cannot be read; errno tells why.
std::optional<std::vector<dev_t>> ownTerminals();

// The controlling terminal that a line of /proc/<pid>/stat names; none when the process has
// none or the line is not such a line.
std::optional<dev_t> controllingTerminal(std::string_view statLine);

// Whether the character device numbered `device` may be opened as a port: the kernel lists
// it as a terminal (its entry in charDevices, such as /sys/dev/char/4:64, belongs to the tty
// class), or it is a pseudo-terminal's port side, which the kernel lists nowhere. Never the
// controlling terminal's alias /dev/tty, the console, the pseudo-terminal multiplexer, a
// virtual console or its screen memory, a terminal that the kernel uses as its console
// (consoles.h), nor any terminal of `own`.
bool mayOpenAsPort(dev_t device, const std::filesystem::path& charDevices,
                   const std::vector<dev_t>& own);
