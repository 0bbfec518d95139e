// Desktop notifications for the page: the program's identity and icon put in place at set-up,
// "notification.permission" / "notification.request" / "notification.show", and a click on a
// notification brought back to the main window as the event "notification.open".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/diagnostics.hpp"
#include "base/thread_pool.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "bridge/protocol.hpp"
#include "platform/notifier.hpp"

namespace plimo::system {

inline constexpr const char* kToastIconName = "toast-icon.png";
inline constexpr std::string_view kNotificationsDisabled = "notifications disabled";

// Where a click goes. Every shown notification holds it, and a notification may be clicked after
// this program's objects are gone, so it is emptied before they go; clicks before the identity is
// registered or after it is emptied are ignored.
class ClickSlot {
 public:
  using Handler = std::function<void(const Json& data)>;
  void fill(Handler handler);
  void empty();
  void deliver(const Json& data);

 private:
  // Held while a handler runs, so emptying waits for a click being delivered.
  std::mutex mutex_;
  Handler handler_;
};

class Notifications {
 public:
  // `show_main` brings the main window forward (restored, shown, focused); `work` runs the
  // clicks' window and page work away from the notifier's thread.
  Notifications(platform::Notifier& notifier, Bridge& bridge, ThreadPool& work,
                std::function<void()> show_main, Diagnostics& diagnostics, std::string app_identifier);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Set-up: puts the icon below the local data folder (UTF-8 text, as the platform names it),
  // declares the identity and starts taking clicks. Nothing here stops the program.
  void register_identity(std::string_view local_data_folder);

  // "granted" or "denied"; throws BridgeFailure "FAILED" when the system cannot say.
  Json permission();
  // null, or throws BridgeFailure.
  Json show(const Json& args);
  // On the blocking pool: every call waits on the notification system.
  void register_methods(Dispatcher& dispatcher);

 private:
  // The icon file's path when it holds the shipped bytes (written now if it did not).
  std::optional<std::string> place_icon(const std::filesystem::path& path);
  platform::PermissionAnswer checked_permission();
  void open_from_click(const Json& data);

  platform::Notifier& notifier_;
  Bridge& bridge_;
  ThreadPool& work_;
  std::function<void()> show_main_;
  Diagnostics& diagnostics_;
  const std::string app_identifier_;
  std::shared_ptr<ClickSlot> clicks_ = std::make_shared<ClickSlot>();
};

}  // namespace plimo::system
