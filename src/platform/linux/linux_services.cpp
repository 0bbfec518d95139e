#include "platform/linux/linux_services.hpp"

#include <glib.h>

#include <string>
#include <utility>

#include "config/app_config.hpp"
#include "platform/linux/activation_token.hpp"

namespace plimo::linux_backend {

LinuxServices::LinuxServices(Diagnostics& diagnostics, ViewPreparation prepare_view)
    : secrets_(std::string(config::app_identifier())), web_(diagnostics, std::move(prepare_view)) {
  // The name the desktop shows for the program; nothing made above has shown or announced anything.
  g_set_application_name(std::string(config::kProductName).c_str());
  // A click's window comes forward with the token the server sent for that click.
  notifier_.on_activation_token(use_activation_token);
}

platform::Services LinuxServices::bundle(platform::WebViewHost& host) {
  return {host, folders_, desktop_, save_dialog_, clipboard_, secrets_, notifier_};
}

}  // namespace plimo::linux_backend
