#include "platform/windows/notifier.hpp"

#include "base/utf16_text.hpp"

namespace plimo::windows_backend {

BalloonNotifier::BalloonNotifier(NotifyIcon& icon, NotificationSettings& settings, Diagnostics& diagnostics,
                                 IdentityRegistrar registrar)
    : icon_(icon), settings_(settings), diagnostics_(diagnostics), registrar_(std::move(registrar)) {
  icon_.add_listener(*this);
}

BalloonNotifier::~BalloonNotifier() { icon_.remove_listener(*this); }

Status BalloonNotifier::register_identity(const platform::NotifierIdentity& identity) {
  std::wstring app_identifier = utf16_from_utf8_replacing(identity.app_identifier);
  icon_.window().call([&] { app_identifier_ = std::move(app_identifier); });
  IdentityRegistration outcome = registrar_(identity);
  for (const auto& [value_name, status] : outcome.failed_values)
    diagnostics_.line("notify: 登记 AUMID " + value_name + " 失败 " + std::to_string(status));
  if (!outcome.declaration_error.empty()) return Status::failure(std::move(outcome.declaration_error));
  return {};
}

platform::PermissionAnswer BalloonNotifier::permission() {
  if (!icon_.area_present()) return {platform::NotificationPermission::Failed, "no notification area: Explorer is not running"};
  std::wstring app_identifier;
  icon_.window().call([&] { app_identifier = app_identifier_; });
  if (settings_.switched_off(app_identifier)) return {platform::NotificationPermission::Denied, {}};
  return {platform::NotificationPermission::Granted, {}};
}

DWORD BalloonNotifier::balloon_flags(bool sound, bool has_icon) {
  DWORD flags = (has_icon ? NIIF_USER : NIIF_NONE) | NIIF_RESPECT_QUIET_TIME;
  if (!sound) flags |= NIIF_NOSOUND;
  return flags;
}

Status BalloonNotifier::show(const platform::NotificationRequest& request, Click on_click) {
  // The shell's fields end at the first zero; a text holding one cannot be shown as it is.
  for (const std::string* text : {&request.title, &request.body})
    if (text->find('\0') != std::string::npos)
      return Status::failure("the notification's text holds the character U+0000");
  const std::wstring title = utf16_from_utf8_replacing(request.title);
  // An empty text would take the balloon down instead of showing it: a space keeps the second
  // line, empty as asked.
  const std::wstring body = request.body.empty() ? std::wstring(L" ") : utf16_from_utf8_replacing(request.body);
  const DWORD flags = balloon_flags(request.sound, icon_.image() != nullptr);

  Status shown;
  const bool ran = icon_.window().call([&] {
    shown = icon_.show_balloon(title, body, flags);
    // Set on the thread the clicks arrive on, so a click never finds the balloon before.
    if (shown) last_click_ = std::move(on_click);
  });
  if (!ran) return Status::failure("the notification window is gone");
  return shown;
}

void BalloonNotifier::icon_event(const IconEvent& event) {
  if (event.code != NIN_BALLOONUSERCLICK || !last_click_) return;
  // A copy: the click may show a new balloon, which replaces the one held here.
  Click click = last_click_;
  click();
}

}  // namespace plimo::windows_backend
