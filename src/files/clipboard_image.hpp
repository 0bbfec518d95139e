// "clipboard.image": puts a PNG image sent by the page on the system clipboard. The file is
// checked, written to a private temporary folder, handed to the platform's clipboard program
// and removed again, whatever the outcome.
#pragma once

#include <string>

#include "bridge/dispatcher.hpp"
#include "bridge/protocol.hpp"
#include "platform/clipboard.hpp"

namespace plimo::files {

class ClipboardImage {
 public:
  explicit ClipboardImage(platform::Clipboard& clipboard) : clipboard_(clipboard) {}

  // The method's whole work; returns {} or throws BridgeFailure.
  Json put(const Json& args);
  // Runs on the blocking pool: the check decodes the whole image and the program is waited for.
  void register_methods(Dispatcher& dispatcher);

 private:
  platform::Clipboard& clipboard_;
};

}  // namespace plimo::files
