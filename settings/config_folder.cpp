/*
 * Finds the user's home, configuration and cache folders. Home comes from $HOME or else the user
 * database; the others come from an absolute XDG variable or a fixed place under home, each ending
 * in Kestrov. The private cache folder falls back to the one under home when the chosen one cannot
 * be opened privately.
 */
#include "config_folder.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    // With no entry the path is empty, and the folders built on it become relative, such as
    // ".config/Kestrov".
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

namespace {

// A relative value is to be ignored like an unset one, lest the folder follow the working
// directory.
std::filesystem::path xdgFolder(const char* variable, const char* inHome) {
    const char* xdg = std::getenv(variable);
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "Kestrov";
    return homeFolder() / inHome / "Kestrov";
}

} // namespace

std::filesystem::path configFolder() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path cacheFolder() {
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

std::optional<files::PrivateFolder> privateCacheFolder() {
    if (auto folder = files::PrivateFolder::open(cacheFolder(), true))
        return folder;
    // When $XDG_CACHE_HOME is unset or not absolute, this second try opens the same folder again.
    return files::PrivateFolder::open(homeFolder() / ".cache" / "Kestrov", true);
}
