/*
 * Changes the working directory, refusing an empty name or one holding a NUL.
 */
#include "working_folder.h"

#include <unistd.h>

bool enterFolder(const std::string& folder) {
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return false;
    return ::chdir(folder.c_str()) == 0;
}
