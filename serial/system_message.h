#pragma once
// The operating system's own text for one of its error codes: errno's on Linux, the
// system's message table on Windows, in the code page of every text of the tool.

#include <string>

std::string systemMessage(int code);
