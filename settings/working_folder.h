#pragma once
// The working directory, which the folder of the stored file name becomes.

#include <string>

// Makes the folder the working directory; false when it cannot be entered.
bool enterFolder(const std::string& folder);
