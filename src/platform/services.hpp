// The platform services the core runs on, handed to start-up as one bundle. Each one lives as
// long as the program.
#pragma once

#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifier.hpp"
#include "platform/save_dialog.hpp"
#include "platform/secret_store.hpp"
#include "platform/web_view_host.hpp"

namespace plimo::platform {

struct Services {
  WebViewHost& web;
  KnownFolders& folders;
  Desktop& desktop;
  SaveDialog& save_dialog;
  Clipboard& clipboard;
  SecretStore& secrets;
  Notifier& notifier;
};

}  // namespace plimo::platform
