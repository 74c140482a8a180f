#pragma once
// The operator's choices in the window that outlive a run, kept in a file of the tool's own
// (optionsFilePath()), apart from the settings hive, which keeps its three values and nothing
// else. One "name=value" line each:
//
//   show-times=off          Show times                   on | off
//   terminal-keys=off       Terminal keys                on | off
//   colours=off             Colours                      on | off
//   logging=off             Log to file                  off | on | with-times
//   log-folder=             where logging writes         a path; "\\" and "\n" escaped
//
// The options never stop start-up: a file that is missing, unreadable or damaged gives the
// defaults for what it cannot give, and a damaged one is written whole again at the close.
// A window whose options stayed as they were writes nothing.

#include <filesystem>
#include <string>
#include <string_view>

struct Options {
    enum class Logging { Off, On, WithTimes };

    bool showTimes = false;
    bool terminalKeys = false;
    bool colours = false;
    Logging logging = Logging::Off;
    std::string logFolder; // bytes of the path, as the system takes them

    bool operator==(const Options&) const = default;
};

// The platform's part. $XDG_CONFIG_HOME/Kestrov/Kestrov.conf (configFolder()); on Windows
// %APPDATA%\Kestrov\Kestrov.conf.
std::filesystem::path optionsFilePath();
// The file's text, when it is a regular file of at most `limit` bytes: 0, or an errno
// (ENOENT when there is none).
int readOptionsFile(const std::filesystem::path& file, std::string& text, std::size_t limit);

struct ParsedOptions {
    Options options;
    bool damaged = false; // a line named no option, or gave it a value it cannot take
};
ParsedOptions parseOptions(std::string_view text);
std::string optionsText(const Options& options);

// What the file held at start-up, and the close's write of what the window holds then.
class RememberedOptions {
public:
    explicit RememberedOptions(std::filesystem::path file = optionsFilePath());

    // Reads the file. Never fails: what it cannot give is the default.
    const Options& load();
    const Options& loaded() const { return loaded_; }
    // Writes `now` (replaced_file.h) when it differs from what load gave or the file needs
    // mending. Throws std::runtime_error 'Cannot save the options to "<file>". <reason>'.
    void save(const Options& now);

private:
    std::filesystem::path file_;
    Options loaded_;
    bool mend_ = false;
};

// Removes what writers of the options file, killed part way, left beside it.
void removeAbandonedOptionsTemporaries();
