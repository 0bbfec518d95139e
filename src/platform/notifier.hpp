// Desktop notifications under the program's own identity, and the user's click on one.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/status.hpp"

namespace plimo::platform {

struct NotifierIdentity {
  std::string app_identifier;
  std::string display_name;
  // The icon file shown with every notification; nothing when it could not be put in place.
  std::optional<std::string> icon_path;
};

enum class NotificationPermission { Granted, Denied, Failed };

struct PermissionAnswer {
  NotificationPermission state = NotificationPermission::Granted;
  std::string error;  // the system's text when the state is Failed
};

struct NotificationRequest {
  // A notification shown later under the same tag takes this one's place.
  std::string tag;
  std::string title;  // plain text
  std::string body;   // plain text; may be empty
  bool sound = false;
};

class Notifier {
 public:
  // Runs on any thread, possibly a system thread of the notifier's own; it must not block.
  using Click = std::function<void()>;

  virtual ~Notifier() = default;
  // Declares who shows the notifications; called once at set-up before anything is shown.
  // Fails with the system's text (the program goes on either way).
  virtual Status register_identity(const NotifierIdentity& identity) = 0;
  // Whether the desktop shows this program's notifications now. Blocks on the system.
  virtual PermissionAnswer permission() = 0;
  // Fails with the system's text. Blocks on the system.
  virtual Status show(const NotificationRequest& request, Click on_click) = 0;
};

}  // namespace plimo::platform
