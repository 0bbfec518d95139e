// A notifier that records what it is asked, answers with the permission a test sets and lets the
// test click a shown notification.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace plimo::testing {

class FakeNotifier : public platform::Notifier {
 public:
  Status register_identity(const platform::NotifierIdentity& identity) override;
  platform::PermissionAnswer permission() override;
  Status show(const platform::NotificationRequest& request, Click on_click) override;

  // The test's side.
  void answer_permission(platform::PermissionAnswer answer);
  void fail_shows_with(std::string error);
  std::vector<platform::NotifierIdentity> identities() const;
  // Every notification shown, in order.
  std::vector<platform::NotificationRequest> shown() const;
  // The tags now on screen: a show under a tag already there takes its place.
  std::vector<std::string> tags_on_screen() const;
  // Clicks the notification now on screen under `tag`, as the user would; false when none is.
  bool click(const std::string& tag);

 private:
  mutable std::mutex mutex_;
  platform::PermissionAnswer permission_;
  std::string show_error_;
  std::vector<platform::NotifierIdentity> identities_;
  std::vector<platform::NotificationRequest> shown_;
  std::map<std::string, Click> on_screen_;
};

}  // namespace plimo::testing
