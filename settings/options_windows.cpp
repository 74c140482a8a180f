/*
 * Finds the options file in the user's APPDATA folder and reads it whole, returning an errno code
 * when it is missing, is not a regular file or exceeds the limit.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::filesystem::path optionsFilePath() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    // An unset or empty APPDATA falls back to the current directory, giving
    // .\Kestrov\Kestrov.conf.
    const std::filesystem::path folder = appData && *appData ? appData : L".";
    return folder / L"Kestrov" / L"Kestrov.conf";
}

int readOptionsFile(const std::filesystem::path& file, std::string& text, std::size_t limit) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return ENOENT;
    if (!std::filesystem::is_regular_file(file, ec))
        return EINVAL;
    if (std::filesystem::file_size(file, ec) > limit)
        return EFBIG;
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return in.bad() || !in.is_open() ? EIO : 0;
}
