// Notifications through the desktop's notification server (org.freedesktop.Notifications on the
// session bus), spoken to over GDBus directly. The program's identity reaches the server as the
// "desktop-entry" hint, its icon as the "image-path" hint, and a click as the "default" action.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/notifier.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace plimo::linux_backend {

class LinuxNotifier : public platform::Notifier {
 public:
  LinuxNotifier();
  ~LinuxNotifier() override;
  LinuxNotifier(const LinuxNotifier&) = delete;
  LinuxNotifier& operator=(const LinuxNotifier&) = delete;

  // Connects to the session bus and starts listening for clicks; the server itself is asked
  // nothing yet, so a desktop whose server starts later still gets the notifications.
  std::string register_identity(const platform::NotifierIdentity& identity) override;
  // Granted while a server answers, unless the desktop has notification banners switched off.
  platform::PermissionAnswer permission() override;
  std::string show(const platform::NotificationRequest& request, Click on_click) override;

  // What the server is asked to show. A server that advertises "body-markup" reads the body as
  // markup, so its markup characters are escaped there; the summary is never markup.
  static std::string body_for_server(const std::string& body, bool server_reads_markup);

  // Shared with the bus's signal handler, which may run after this object is gone.
  struct Clicks {
    std::mutex mutex;
    // The server's id of the notification now shown under each tag, and what its click does.
    std::map<std::string, std::pair<std::uint32_t, Click>> by_tag;
    void clicked(std::uint32_t id);
  };

 private:
  // The bus, connected once; empty and the failure's text when it cannot be.
  std::pair<GDBusConnection*, std::string> connection();

  std::mutex mutex_;
  platform::NotifierIdentity identity_;
  GDBusConnection* bus_ = nullptr;
  unsigned subscription_ = 0;
  // Shows one at a time, so a tag's replacement always names the id the server gave last.
  std::mutex showing_;
  std::shared_ptr<Clicks> clicks_ = std::make_shared<Clicks>();
};

}  // namespace plimo::linux_backend
