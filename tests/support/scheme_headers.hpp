// The seven headers every answer of the cache scheme carries, as a test expects them: written out
// here rather than taken from the server, so a change to them shows.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plimo::testing {

inline std::vector<std::pair<std::string, std::string>> fixed_scheme_headers(const std::string& origin,
                                                                             const std::string& type) {
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
          {"Access-Control-Allow-Headers", "Range"},
          {"Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges"},
          {"Content-Type", type},
          {"Cache-Control", "no-store"},
          {"Accept-Ranges", "bytes"}};
}

}  // namespace plimo::testing
