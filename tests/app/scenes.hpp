#pragma once
// Starting states of the user interface for the tables: a library, and the screens built on it.
#include "app/kiosk_harness.hpp"

namespace corvella::test {

// resume 3, latest films 5, latest series none, latest albums 2; 12 films from "12 Angry Men"
// ('#') over A, B, C, D, F, H, J, R, U to "Zodiac"; 7 series; 12 live channels; 4 artists;
// 3 albums; 2 photos; 2 music videos; 3 favourites.
MediaLibrary sample_library();
inline const std::vector<std::string> kFilmNames = {"12 Angry Men", "Alien", "Amelie", "Batman", "Casablanca", "Dune",
                                                    "Fargo",        "Heat",  "Jaws",   "Rocky",  "Up",         "Zodiac"};

void dashboard(KioskApp& app);
void grid(KioskApp& app, std::size_t section, std::size_t selected = 0);
void letter_bar(KioskApp& app, std::size_t letter_index);
// An album of three tracks open over the music section.
void album(KioskApp& app, std::size_t selected = 0);
// The series section with a show and its season open (seven episodes in the season).
void open_folders(KioskApp& app, std::size_t depth = 1, std::size_t selected = 0);
void youtube_linked(KioskApp& app, YouTubeScreen screen = YouTubeScreen::Feed, std::size_t selected = 0);
void youtube_menu(KioskApp& app, std::size_t entry, bool channel_open = false);
void youtube_channel(KioskApp& app);

}  // namespace corvella::test
