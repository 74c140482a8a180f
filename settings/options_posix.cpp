#include "options.h"

#include "config_folder.h"
#include "fd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

std::filesystem::path optionsFilePath() {
    return configFolder() / "Kestrov.conf";
}

int readOptionsFile(const std::filesystem::path& file, std::string& text, std::size_t limit) {
    // O_NONBLOCK so that a FIFO put in the file's place cannot hang start-up.
    const files::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    return files::readAll(fd.get(), text, limit) ? 0 : errno;
}
