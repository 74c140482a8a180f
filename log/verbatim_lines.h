#pragma once
// Finds where received text can go into the log as it stands. Most devices send whole lines
// ending in CR LF, and such lines are kept byte for byte: framing them one by one would cost
// more than taking them in. The scan looks at 16 bytes at a time where the processor
// compares that many at once; elsewhere it finds nothing and every line is framed by itself.

#include <cstddef>
#include <string_view>

// The length of the longest start of `bytes` made of whole lines that each end in CR LF and
// hold no other CR and nowhere the text `watched` (which holds no LF or NUL). Zero when there
// is none.
std::size_t verbatimLines(std::string_view bytes, std::string_view watched);
