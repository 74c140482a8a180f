// Any text given to the hive parser: no crash, and whatever it accepts it writes back in a
// form that reads back to the same text.

#include "hive_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto hive = hive::parse(hive::Text(text));
    if (!hive)
        return 0;
    const hive::Text written = hive::serialize(*hive);
    const auto again = hive::parse(written);
    if (!again || hive::serialize(*again) != written)
        std::abort();
    return 0;
}
