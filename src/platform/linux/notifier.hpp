// Notifications through the desktop's notification server (org.freedesktop.Notifications on the
// session bus), spoken to over GDBus directly. The program's identity reaches the server as the
// "desktop-entry" hint, its icon as the "image-path" hint, and a click as the "default" action.
#pragma once

#include <cstdint>
#include <functional>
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
  Status register_identity(const platform::NotifierIdentity& identity) override;
  // Granted while a server answers, unless the desktop has notification banners switched off.
  platform::PermissionAnswer permission() override;
  Status show(const platform::NotificationRequest& request, Click on_click) override;

  // What the server is asked to show. A server that advertises "body-markup" reads the body as
  // markup, so its markup characters are escaped there; the summary is never markup.
  static std::string body_for_server(const std::string& body, bool server_reads_markup);

  // Called on the user-interface loop with the activation token a server sends just before a
  // click (its ActivationToken signal), ahead of the click itself: under Wayland a window may come
  // forward only with such a token. Set before the first notification.
  void on_activation_token(std::function<void(const std::string&)> use_token);

  // Shared with the bus's signal handlers, which may run after this object is gone.
  struct Clicks {
    // An id means something only to the server that gave it: one that restarts counts from 1
    // again, and another program's notification may carry an id we remember.
    struct Shown {
      std::string server;  // the unique bus name of the server that gave the id
      std::uint32_t id = 0;
      Click click;
    };
    std::mutex mutex;
    // The notification now shown under each tag, and what its click does.
    std::map<std::string, Shown> by_tag;
    std::function<void(const std::string&)> use_token;
    // The token the server sent last, for the notification it named; handed on with its click.
    Shown token_for;
    std::string token;
    void activation_token(const std::string& server, std::uint32_t id, std::string token);
    void clicked(const std::string& server, std::uint32_t id);
    void closed(const std::string& server, std::uint32_t id);
    // The server left the bus: none of its ids will come back.
    void server_gone(const std::string& server);
  };

 private:
  // The bus, connected once; empty and the failure's text when it cannot be.
  std::pair<GDBusConnection*, std::string> connection();

  std::mutex mutex_;
  platform::NotifierIdentity identity_;
  GDBusConnection* bus_ = nullptr;
  unsigned clicked_subscription_ = 0;
  unsigned closed_subscription_ = 0;
  unsigned owner_subscription_ = 0;
  unsigned token_subscription_ = 0;
  // Shows one at a time, so a tag's replacement always names the id the server gave last.
  std::mutex showing_;
  std::shared_ptr<Clicks> clicks_ = std::make_shared<Clicks>();
};

}  // namespace plimo::linux_backend
