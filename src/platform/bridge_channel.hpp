// The transport that carries bridge messages from pages to the core. A backend delivers only what
// the top-level document of one of the shell's own windows posted; who may use the bridge is
// decided by the core, not here.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace plimo::platform {

struct ChannelMessage {
  std::string window_label;
  // Both as the sending document itself reports them, never as the web view's address, which
  // runs ahead to a load that has not replaced the document yet. `document_url` is where the
  // document was loaded from (after redirects): the page's own history changes do not move it.
  // `page_url` is its address now. Null when unknown. The backend hands on one shared text for as
  // long as an address stays the same, so the core can keep its judgement of a page instead of
  // parsing the addresses at every call.
  std::shared_ptr<const std::string> document_url;
  std::shared_ptr<const std::string> page_url;
  // The argument object as the page sent it, as JSON text.
  std::string args_json;
};

// What the page's promise gets: resolved with JSON text, always UTF-8 (the core's JSON writer
// replaces what is not), or rejected with a message.
struct ChannelAnswer {
  bool resolved = false;
  std::string text;
  // Counts the answer's bytes against its window's share of the program's memory; the backend
  // keeps it with the text until the engine has taken the text over, then lets it go.
  std::shared_ptr<void> held_until_sent;
};

// Called exactly once, from any thread.
//
// A reply never overtakes events queued before it: every event the core handed to the window's
// `Window::deliver_to_page` before it calls the reply reaches the page before the answer does. A
// backend that carries events to its user-interface thread in a queue of its own must hand that
// queue to the page first, also for an answer given at once on the thread the message arrived on.
// The core relies on it: `shell.ready` is answered only after the events that waited for it have
// been handed over, and the page may count on having them when its promise settles.
using ChannelReply = std::function<void(ChannelAnswer)>;
using ChannelHandler = std::function<void(ChannelMessage message, ChannelReply reply)>;

}  // namespace plimo::platform
