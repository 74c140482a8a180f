#pragma once
// The terminals the kernel uses as its consoles, on servers, virtual machines and boards
// often a serial port: the kernel's messages and a login prompt own them, so they are no
// port to a device, whatever name leads to them.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>

// The kernel's names of its active consoles ("tty0", "ttyS0"), as the entry of the console
// device among the character devices lists them (charDevices/5:1/active, the same file as
// /sys/class/tty/console/active).
std::set<std::string> consoleNames(const std::filesystem::path& charDevices);
// Whether the character device numbered `device` is one of them, by the name that its own
// entry there leads to.
bool isActiveConsole(dev_t device, const std::filesystem::path& charDevices);
