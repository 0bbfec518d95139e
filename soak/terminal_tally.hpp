// What the soak programs share: the events a fake window is handed, tallied per request id, and
// the process's open descriptors and threads, read from /proc.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plimo::soak {

// Counts the terminal events ("*.done", "*.failed") each request id receives and keeps the last
// one. Fed with every script a fake window evaluates.
class TerminalTally {
 public:
  void take_script(const std::string& script);

  // How many terminal events `id` has had so far.
  std::size_t count(const std::string& id) const;
  // The last terminal event of `id` ({"type", "data"}), or null.
  nlohmann::json last(const std::string& id) const;
  // Ids with more than one terminal event.
  std::vector<std::string> repeated() const;
  // Terminal events by type and reason (or "done"), for the figures.
  std::map<std::string, std::size_t> by_outcome() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, nlohmann::json> last_;
  std::map<std::string, std::size_t> outcomes_;
};

// The number of descriptors this process holds open.
std::size_t open_descriptors();
// The descriptors by what they point at ("socket:[...]" and the like as "socket"), for telling
// what leaked.
std::map<std::string, std::size_t> open_descriptor_kinds();
// The number of threads of this process.
std::size_t thread_count();

}  // namespace plimo::soak
