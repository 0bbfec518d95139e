/*
 * Checks the page's notification requests, passes them to the platform notifier and brings clicks
 * back to the page. register_identity puts the icon on disk, declares the program to the notifier
 * and then fills the click slot; a click arriving earlier is dropped. Each shown notification
 * shares ownership of that slot rather than pointing at the Notifications object, and the
 * destructor empties it. A click runs from the slot to a pool job, which shows the main window and
 * queues the event.
 */
#include "system/notifications.hpp"

#include <cerrno>
#include <system_error>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/private_folders.hpp"
#include "base/utf8.hpp"
#include "config/app_config.hpp"

namespace plimo::system {
namespace {

namespace fs = std::filesystem;

// Tags longer than this are cut: notifications whose tags agree this far replace each other.
constexpr std::size_t kTagCharacters = 64;
constexpr std::string_view kDisplayName = "Plimo";

struct ShowArguments {
  platform::NotificationRequest request;
  Json data;
};

// In the order the page learns of its mistakes: tag, title, body, sound, data.
ShowArguments check_show_arguments(const Json& args) {
  const Args read(args);
  ShowArguments checked;
  const std::string tag = read.required_text("tag", contract::kNotificationTag);
  // The cut comes after the whole tag has been checked, so an unacceptable tag is refused rather
  // than shortened into a valid one.
  checked.request.tag = std::string(first_characters(tag, kTagCharacters));
  checked.request.title = read.required_text("title", contract::kNotificationTitle);
  checked.request.body = read.optional_text("body", contract::kNotificationBody, "body").value_or("");

  const Json* sound = read.find("sound");
  // A missing or non-boolean sound means silent; it is not an error.
  checked.request.sound = sound != nullptr && sound->is_boolean() && sound->get<bool>();

  const Json* data = read.find("data");
  // Absent data becomes {}, so a click still delivers an object.
  checked.data = data != nullptr ? *data : Json::object();
  // The rule applies to the serialised text, not to the number of fields.
  if (!contract::kNotificationData.accepts(to_bridge_text(checked.data))) throw bad_input("data");
  return checked;
}

// Reads the calling thread's errno, so call it directly after the failure, before another library
// call can change it.
std::string errno_text() { return std::generic_category().message(errno); }

}  // namespace

// The first handler stays; a second fill has no effect until the slot is emptied.
void ClickSlot::fill(Handler handler) {
  std::lock_guard lock(mutex_);
  if (!handler_) handler_ = std::move(handler);
}

void ClickSlot::empty() {
  std::lock_guard lock(mutex_);
  handler_ = nullptr;
}

// The mutex is not recursive and is held during the call, so a handler must not call back into its
// own slot. Handlers should also be brief, since empty() waits for them.
void ClickSlot::deliver(const Json& data) {
  std::lock_guard lock(mutex_);
  if (handler_) handler_(data);
}

Notifications::Notifications(platform::Notifier& notifier, Bridge& bridge, ThreadPool& work,
                             std::function<void()> show_main, Diagnostics& diagnostics,
                             std::string app_identifier)
    : notifier_(notifier),
      bridge_(bridge),
      work_(work),
      show_main_(std::move(show_main)),
      diagnostics_(diagnostics),
      app_identifier_(std::move(app_identifier)) {}

// Notifications still on screen keep the slot alive through their own shared pointers. Emptying it
// drops the handler that holds `this`.
Notifications::~Notifications() { clicks_->empty(); }

std::optional<std::string> Notifications::place_icon(const fs::path& path) {
  const std::string_view shipped = config::toast_icon_png();
  // A missing or unreadable file compares unequal just as a differing one does, and is written
  // anew. A matching file is left untouched.
  if (read_whole_file(path) == std::optional<std::string>(shipped)) return utf8_from_path(path);

  if (std::error_code error = make_private_folders(path.parent_path())) {
    diagnostics_.line("notify: 图标落不下 " + error.message());
    return std::nullopt;
  }
  // Written aside and moved into place, so the notification system never reads half an icon.
  std::optional<ReplacingFile> file = ReplacingFile::create(path);
  if (!file) {
    diagnostics_.line("notify: 图标落不下 " + errno_text());
    return std::nullopt;
  }
  // The new bytes replace the old icon at commit; a failed write returns before that.
  if (!file->file().write_all(shipped) || !file->commit()) {
    diagnostics_.line("notify: 图标落不下 " + errno_text());
    return std::nullopt;
  }
  return utf8_from_path(path);
}

void Notifications::register_identity(std::string_view local_data_folder) {
  std::optional<std::string> icon = place_icon(path_from_utf8(local_data_folder) / path_from_utf8(app_identifier_) / kToastIconName);
  // Taken now because `icon` is moved from in the next statement.
  const bool has_icon = icon.has_value();
  Status declared = notifier_.register_identity({app_identifier_, std::string(kDisplayName), std::move(icon)});
  // A failed declaration is logged and set-up goes on, so clicks are taken all the same.
  if (!declared) diagnostics_.line("notify: 声明 AUMID 失败 " + declared.error());
  diagnostics_.line(std::string("notify: 登记 AUMID，图标 ") + (has_icon ? "有" : "无"));
  clicks_->fill([this](const Json& data) { open_from_click(data); });
}

void Notifications::open_from_click(const Json& data) {
  // The notifier's thread may be the user-interface thread, which showing the window waits for.
  // A pool that refuses the job is shutting down with the program: the click has nowhere to go.
  work_.submit([this, data] {
    // The window is brought forward before the event is queued for its page.
    show_main_();
    bridge_.queued_emit(std::string(kMainLabel), Events::kNotificationOpen, Json{{"data", data}});
  });
}

// Failed never reaches the callers: it is logged and thrown here, so they need to tell apart just
// the remaining states.
platform::PermissionAnswer Notifications::checked_permission() {
  platform::PermissionAnswer answer = notifier_.permission();
  if (answer.state == platform::NotificationPermission::Failed) {
    diagnostics_.line("notify: 建 notifier 失败 " + answer.error);
    throw failed(answer.error);
  }
  return answer;
}

Json Notifications::permission() {
  // Any state other than Granted is reported as "denied".
  return checked_permission().state == platform::NotificationPermission::Granted ? "granted" : "denied";
}

Json Notifications::show(const Json& args) {
  // Arguments are checked before permission, so a malformed request gets its input error even when
  // notifications are disabled.
  ShowArguments checked = check_show_arguments(args);
  if (checked_permission().state == platform::NotificationPermission::Denied)
    throw BridgeFailure(error_code::kDenied, std::string(kNotificationsDisabled));
  // The callback owns copies of what it needs, the slot pointer and the data, and does not capture
  // `this`.
  Status shown = notifier_.show(checked.request, [clicks = clicks_, data = std::move(checked.data)] {
    clicks->deliver(data);
  });
  if (!shown) {
    diagnostics_.line("notify: Show 失败 " + shown.error());
    throw failed(shown.error());
  }
  return nullptr;
}

void Notifications::register_methods(Dispatcher& dispatcher) {
  dispatcher.add_method("notification.permission", RunOn::BlockingPool, [this](const MethodCall&) { return permission(); });
  // Nothing to ask the user on any desktop this runs on: the answer is the current state.
  dispatcher.add_method("notification.request", RunOn::BlockingPool, [this](const MethodCall&) { return permission(); });
  dispatcher.add_method("notification.show", RunOn::BlockingPool, [this](const MethodCall& call) { return show(call.args); });
}

}  // namespace plimo::system
