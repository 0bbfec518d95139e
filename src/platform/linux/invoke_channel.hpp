// The native end of the invoke channel: a script message handler with reply in an isolated script
// world, fed by a relay script in the top-level document (see invoke_relay.js for why frames
// cannot reach it). Messages are delivered with the window's label and page; the core decides who
// may call.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/ui_thread.hpp"
#include "platform/bridge_channel.hpp"

namespace plimo::linux_backend {

class InvokeChannel {
 public:
  explicit InvokeChannel(std::shared_ptr<UiThread> ui);

  // Before any window exists.
  void register_command(const std::string& name, platform::ChannelHandler handler);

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
  std::map<std::string, platform::ChannelHandler, std::less<>> commands_;
};

}  // namespace plimo::linux_backend
