#pragma once
// Saving the log into a time-stamped text file: the log's bytes exactly, CR LF line ends,
// no byte-order mark. The file appears whole or not at all: the bytes go to a temporary
// file beside it, readable by its owner alone, which is flushed and then renamed over the
// name, so a failed save never leaves half a file nor harms an earlier file of that name.
// Whatever else stands at the name (a symbolic link, a FIFO, a socket, a device) is
// replaced, never written through or into.

#include "log_text.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

class EFCreateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// yymmdd + the time of day as "hh mm ss" (24-hour clock, two digits each, blanks between):
// the stamp of the export's and the recording's file names.
std::string fileStamp(const std::tm& localTime);

// baseName + "_" + yymmdd + the time of day as "hh mm ss" (24-hour clock, two digits each,
// blanks between) + ".txt": no ":", valid as a file name everywhere.
std::string exportFileName(const std::string& baseName, const std::tm& localTime);

// Removes from the folder the temporary files that saves killed part way left there: files
// of the saves' hidden naming, "." + an export file name of baseName + the writer's tag +
// six characters, whose writer is gone, and nothing else.
void removeAbandonedExportTemporaries(const std::filesystem::path& folder,
                                      const std::string& baseName);

// Now, in local time.
std::tm currentLocalTime();

// Writes the whole text under fileName (relative names resolve against the current
// directory) in one streaming pass. Throws EFCreateError "Cannot create file "<full
// path>". <system text>" when the file cannot be created, EWriteError "Stream write error"
// when the bytes cannot be written in full.
void saveLogToFile(const LogText& text, const std::string& fileName);
