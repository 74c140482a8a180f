#include "config_folder.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace {

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

} // namespace

std::filesystem::path configFolder() {
    // A relative XDG_CONFIG_HOME is to be ignored like an unset one, lest the settings
    // follow the working directory.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "Kestrov";
    return homeFolder() / ".config" / "Kestrov";
}

std::filesystem::path cacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "Kestrov";
    return homeFolder() / ".cache" / "Kestrov";
}
