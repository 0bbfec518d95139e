// The native end of the invoke channel: a script message handler with reply in an isolated script
// world, fed by a relay script in the top-level document (see invoke_relay.js for why frames
// cannot reach it and why it speaks for its own document). Messages are delivered with the
// window's label and the addresses the sending document gave; the core decides who may call.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/ui_thread.hpp"
#include "platform/bridge_channel.hpp"

namespace plimo::linux_backend {

class InvokeChannel {
 public:
  explicit InvokeChannel(std::shared_ptr<UiThread> ui);

  // Before any window exists.
  void register_command(const std::string& name, platform::ChannelHandler handler);

  // What the channel asks, on the UI thread, of the window whose page posts.
  struct PageSide {
    std::string label;
    // Hands the page the events other threads have queued for it, so that an answer given at
    // once does not overtake the events sent before it.
    std::function<void()> settle_events;
  };

  // Equips the content manager of a new web view; messages arriving there are answered for `page`.
  // `admission` is the window's bridge admission: documents it refuses get no relay.
  void attach(WebKitUserContentManager* manager, PageSide page, const std::string& admission);

  // The page's end: an expression evaluating to invoke(command, args) -> Promise.
  static std::string page_function_source();
  // UI thread: hands one event (JSON text) to the page of `view` through its relay, which drops
  // it unless the document is still admitted.
  static void deliver_event(WebKitWebView* view, const std::string& message_json);

 private:
  struct Binding;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer binding);
  void receive(Binding& binding, JSCValue* value, WebKitScriptMessageReply* reply);

  std::shared_ptr<UiThread> ui_;
  std::map<std::string, platform::ChannelHandler, std::less<>> commands_;
};

}  // namespace plimo::linux_backend
