// The native end of the invoke channel: user messages from the web-process extension
// (web_process/invoke_extension.cpp), which gives only top-level documents a post function and
// says for each message where its document was loaded from and where it is now. Messages are
// delivered with the window's label and those addresses; the core decides who may call. The
// shell's events go the other way through a relay in an isolated script world (event_relay.js).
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

  // Equips a new web view, before its first load and after the window's own document-start
  // scripts are in its content manager; messages arriving from it are answered for `page`.
  // `admission` is the window's bridge admission: documents it refuses get no events.
  void attach(WebKitWebView* view, PageSide page, const std::string& admission);

  // The page's end: an expression evaluating to invoke(command, args) -> Promise.
  static std::string page_function_source();
  // UI thread: hands one event (JSON text) to the page of `view` through its relay, which drops
  // it unless the document is still admitted.
  static void deliver_event(WebKitWebView* view, const std::string& message_json);

 private:
  struct Binding;
  static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer binding);
  void receive(Binding& binding, WebKitUserMessage* message);

  std::shared_ptr<UiThread> ui_;
  std::map<std::string, platform::ChannelHandler, std::less<>> commands_;
};

}  // namespace plimo::linux_backend
