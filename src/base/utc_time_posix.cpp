/*
 * Converts a time with gmtime_r, which fills the caller's own struct.
 */
#include "base/utc_time.hpp"

namespace plimo {

std::tm utc_calendar(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return utc;
}

}  // namespace plimo
