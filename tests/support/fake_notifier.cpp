/*
 * Keeps two views of what was shown: a log of every accepted request, and a map from tag to click
 * callback that holds one entry per tag. Showing tag "a" twice therefore gives two requests in the
 * log and one tag on screen, with the later callback.
 */
#include "support/fake_notifier.hpp"

namespace plimo::testing {

Status FakeNotifier::register_identity(const platform::NotifierIdentity& identity) {
  std::lock_guard lock(mutex_);
  identities_.push_back(identity);
  return {};
}

platform::PermissionAnswer FakeNotifier::permission() {
  std::lock_guard lock(mutex_);
  return permission_;
}

Status FakeNotifier::show(const platform::NotificationRequest& request, Click on_click) {
  std::lock_guard lock(mutex_);
  // A refused show leaves no trace in either record. Setting an empty error lets shows succeed
  // again.
  if (!show_error_.empty()) return Status::failure(show_error_);
  shown_.push_back(request);
  on_screen_[request.tag] = std::move(on_click);
  return {};
}

void FakeNotifier::answer_permission(platform::PermissionAnswer answer) {
  std::lock_guard lock(mutex_);
  permission_ = std::move(answer);
}

void FakeNotifier::fail_shows_with(std::string error) {
  std::lock_guard lock(mutex_);
  show_error_ = std::move(error);
}

std::vector<platform::NotifierIdentity> FakeNotifier::identities() const {
  std::lock_guard lock(mutex_);
  return identities_;
}

std::vector<platform::NotificationRequest> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::string> FakeNotifier::tags_on_screen() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> tags;
  // Sorted by tag, not by time shown.
  for (const auto& [tag, click] : on_screen_) tags.push_back(tag);
  return tags;
}

bool FakeNotifier::click(const std::string& tag) {
  Click on_click;
  {
    std::lock_guard lock(mutex_);
    auto found = on_screen_.find(tag);
    if (found == on_screen_.end()) return false;
    // Copied, so the tag stays clickable, and called below without the lock, because a callback
    // that calls show() would otherwise deadlock.
    on_click = found->second;
  }
  on_click();
  return true;
}

}  // namespace plimo::testing
