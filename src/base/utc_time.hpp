// Calendar time in UTC, whatever the local time zone.
#pragma once

#include <ctime>

namespace plimo {

std::tm utc_calendar(std::time_t seconds);

}  // namespace plimo
