#pragma once
// The text conversions of stored settings: whole numbers, trimming, and the folder part of a
// stored file name that becomes the working directory.

#include <cstdint>
#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole-number conversion of stored integers: leading blanks (32 only), an optional
// sign, decimal digits or "$"/"x"/"X"/"0x"/"0X" with hexadecimal digits, nothing after,
// fitting in 32 bits. Throws EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

// Everything of a stored file name up to and including its last "/" ("" when none).
std::string folderPart(const std::string& fileName);

// Every character of code 0 to 32 removed from both ends.
std::string trimmed(const std::string& text);
