// The transport that carries bridge messages from pages to the core. A backend delivers only what
// the top-level document of one of the shell's own windows posted; who may use the bridge is
// decided by the core, not here.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace plimo::platform {

struct ChannelMessage {
  std::string window_label;
  // The page the window shows, or nothing when it cannot be obtained.
  std::optional<std::string> page_url;
  // The argument object as the page sent it, as JSON text.
  std::string args_json;
};

// What the page's promise gets: resolved with JSON text, or rejected with a message.
struct ChannelAnswer {
  bool resolved = false;
  std::string text;
};

// Called exactly once, from any thread.
using ChannelReply = std::function<void(ChannelAnswer)>;
using ChannelHandler = std::function<void(ChannelMessage message, ChannelReply reply)>;

}  // namespace plimo::platform
