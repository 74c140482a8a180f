#pragma once
// The forms of the messages: a text with blanks, each a % and a letter (%s, %d, %e, ...), that
// the unit which owns the form fills in. A % whose letter is given no value, or that ends the
// form, stands as it is.

#include <initializer_list>
#include <string>
#include <string_view>

struct Blank {
    char letter;
    std::string_view value;
};

std::string filledForm(std::string_view form, std::initializer_list<Blank> blanks);
