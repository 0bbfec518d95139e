// The native end of the invoke channel: a script message handler with reply in an isolated script
// world, fed by a relay script in the top-level document (see invoke_relay.js for why frames
// cannot reach it). Each message is checked against the permission sets before its command runs.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "main/diagnostics.hpp"
#include "platform/linux/access_control.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/web_view_shell.hpp"

namespace plimo::linux_backend {

class InvokeChannel {
 public:
  InvokeChannel(std::shared_ptr<UiThread> ui, AccessControl& access, Diagnostics& diagnostics);

  // Before any window exists.
  void register_command(const std::string& name, platform::CommandHandler handler);

  // Equips the content manager of a new web view. Messages arriving there are answered for the
  // window labelled `label`; `page_url` tells, on the UI thread, which page the web view shows.
  void attach(WebKitUserContentManager* manager, std::string label,
              std::function<std::optional<std::string>()> page_url);

  // The page's end: an expression evaluating to invoke(command, args) -> Promise.
  static std::string page_function_source();

 private:
  struct Binding;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer binding);
  void receive(const Binding& binding, JSCValue* value, WebKitScriptMessageReply* reply);

  std::shared_ptr<UiThread> ui_;
  AccessControl& access_;
  Diagnostics& diagnostics_;
  std::map<std::string, platform::CommandHandler, std::less<>> commands_;
};

}  // namespace plimo::linux_backend
