/*
 * Decides whether a window and its page may use the bridge. check_caller applies the rule from
 * scratch, and CallerCheck::check keeps the last verdict for each window label, judging again once
 * either address differs. The mutex covers the lookup and the judging alike.
 */
#include "bridge/caller_check.hpp"

namespace plimo {
namespace {

// Compares the pointers first, which also settles two nulls, and the text only when both exist; a
// null never matches an address.
bool same_address(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

}  // namespace

std::optional<Caller> check_caller(const Addresses& addresses, std::string_view window_label,
                                   const std::string* document_url, const std::string* page_url) {
  const bool shell_window = window_label == kMainLabel || window_label.starts_with(kContentLabelPrefix);
  if (!shell_window || document_url == nullptr || page_url == nullptr) return std::nullopt;
  if (!addresses.is_app_address(*document_url) || !addresses.is_app_address(*page_url)) return std::nullopt;
  return Caller{std::string(window_label), role_of_label(window_label)};
}

std::optional<Caller> CallerCheck::check(std::string_view window_label,
                                         const std::shared_ptr<const std::string>& document_url,
                                         const std::shared_ptr<const std::string>& page_url) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window_label);
  if (it != windows_.end() && same_address(it->second.document_url, document_url) &&
      same_address(it->second.page_url, page_url))
    return it->second.caller;
  auto caller = check_caller(addresses_, window_label, document_url.get(), page_url.get());
  if (it == windows_.end()) {
    // Forgetting the verdicts costs only time, since each can be worked out again from the
    // arguments.
    if (windows_.size() >= kMaxWindows) windows_.clear();
    it = windows_.emplace(std::string(window_label), Judged{}).first;
  }
  // Refusals are kept too, as an empty caller.
  it->second = {document_url, page_url, caller};
  return caller;
}

}  // namespace plimo
