#pragma once
// The Kodi time object of the player answers.
#include "core/json.hpp"

namespace corvella {

// {"hours", "minutes", "seconds", "milliseconds"} of a number of seconds: every part truncated,
// negative and NaN values counting as 0, huge values saturating; hours are not reduced to a day.
Json seconds_to_kodi_time(double seconds);

}  // namespace corvella
