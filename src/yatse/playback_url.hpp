#pragma once
// Text functions that turn what a remote sends into something the player can open.
#include <string>
#include <string_view>

namespace corvella {

// Undoes URL form encoding: "+" is a blank, "%" with two hexadecimal digits the byte of that
// value; any other "%" is copied with the next two bytes. Invalid UTF-8 in the result becomes
// U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace corvella
