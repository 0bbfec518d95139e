// The bytes of each window's bridge messages that the shell holds: from a message's arrival until
// its answer is sent and the last copy of the answer function is gone.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace plimo {

class BytesInFlight {
 public:
  explicit BytesInFlight(std::size_t bound_per_window);

  // Holds `bytes` for `window` while the returned ticket lives; nothing when that would take the
  // window past the bound. A ticket may outlive this object (a backend may keep an answer
  // function to the end).
  std::shared_ptr<void> admit(const std::string& window, std::size_t bytes);
  std::size_t held(const std::string& window) const;

 private:
  struct Counts {
    std::mutex mutex;
    std::map<std::string, std::size_t, std::less<>> held;
  };
  const std::size_t bound_;
  const std::shared_ptr<Counts> counts_;
};

}  // namespace plimo
