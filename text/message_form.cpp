/*
 * Fills a form's blanks in one left-to-right pass, copying every other byte as it stands.
 */
#include "message_form.h"

#include <algorithm>

std::string filledForm(std::string_view form, std::initializer_list<Blank> blanks) {
    std::string filled;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == '%' && i + 1 < form.size()) {
            const char letter = form[i + 1];
            // The first blank with that letter wins; given only d as "3", "%d of %n" becomes "3 of
            // %n".
            const auto blank = std::find_if(blanks.begin(), blanks.end(),
                                            [&](const Blank& b) { return b.letter == letter; });
            if (blank != blanks.end()) {
                filled += blank->value;
                ++i;
                continue;
            }
        }
        filled.push_back(form[i]);
    }
    return filled;
}
