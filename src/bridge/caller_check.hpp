// Who may use the bridge: the one rule, kept in the core so every backend answers alike. A backend
// only guarantees that a message comes from the top-level document of one of the shell's windows;
// this decides whether that window and its page may call at all.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/capabilities.hpp"
#include "config/addresses.hpp"

namespace plimo {

struct Caller {
  std::string label;
  WindowRole role;
};

// The caller when the window is "main" or "content-…" and the sending document was loaded from an
// app address and still is at one; nothing otherwise (the start page, the service's public pages,
// a public page that rewrote its address into the app's with the history API, an unknown
// address).
std::optional<Caller> check_caller(const Addresses& addresses, std::string_view window_label,
                                   const std::string* document_url, const std::string* page_url);

// The same rule, with each window's judgement kept until its page's address changes: a page
// makes thousands of calls, and parsing its address for every one of them costs more than the
// rest of the check. Safe from any thread.
class CallerCheck {
 public:
  explicit CallerCheck(const Addresses& addresses) : addresses_(addresses) {}

  std::optional<Caller> check(std::string_view window_label,
                              const std::shared_ptr<const std::string>& document_url,
                              const std::shared_ptr<const std::string>& page_url);

  // Windows come and go under labels of their own; past this many the judgements start afresh.
  static constexpr std::size_t kMaxWindows = 64;

 private:
  struct Judged {
    std::shared_ptr<const std::string> document_url;
    std::shared_ptr<const std::string> page_url;
    std::optional<Caller> caller;
  };

  const Addresses& addresses_;
  std::mutex mutex_;
  std::map<std::string, Judged, std::less<>> windows_;
};

}  // namespace plimo
