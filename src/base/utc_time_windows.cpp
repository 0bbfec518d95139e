/*
 * Converts a time with gmtime_s, whose destination comes first here.
 */
#include "base/utc_time.hpp"

namespace plimo {

std::tm utc_calendar(std::time_t seconds) {
  std::tm utc{};
  gmtime_s(&utc, &seconds);
  return utc;
}

}  // namespace plimo
