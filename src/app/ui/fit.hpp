#pragma once
// Texts that come from outside (titles, names, overviews) kept inside the room their place has.
#include <string>
#include <string_view>

#include "app/ui/fonts.hpp"

namespace corvella::ui {

// The text whole when it is at most `width` wide in that size and face, else its longest beginning
// that fits with "..." after it ("..." alone when nothing more fits).
std::string fit_width(std::string_view text, float em, float width, Face face = Face::Regular);
// `shortened`, the text already cut by a rule of characters, when it fits; else fit_width() of the
// whole text (so that no "..." stands on another).
std::string fit_width(std::string_view whole, std::string shortened, float em, float width, Face face = Face::Regular);

}  // namespace corvella::ui
