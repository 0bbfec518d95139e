// Every Linux backend the core runs on, made in one place for each program built on them (the
// shell and the benchmarks' timed twin), so that both run on the same set. Made after GTK has
// started, on the thread that runs its loop.
#pragma once

#include "base/diagnostics.hpp"
#include "platform/linux/clipboard_program.hpp"
#include "platform/linux/known_folders.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/linux_web_view_host.hpp"
#include "platform/linux/notifier.hpp"
#include "platform/linux/save_dialog.hpp"
#include "platform/linux/secret_store.hpp"
#include "platform/linux/view_preparation.hpp"
#include "platform/services.hpp"

namespace plimo::linux_backend {

class LinuxServices {
 public:
  // `prepare_view`: what the build adds to every web view (the developer build's tools), if anything.
  explicit LinuxServices(Diagnostics& diagnostics, ViewPreparation prepare_view = {});
  LinuxServices(const LinuxServices&) = delete;
  LinuxServices& operator=(const LinuxServices&) = delete;

  platform::Services bundle() { return bundle(web_); }
  // With `host` in the web host's place, for a wrapper that watches what passes through it.
  platform::Services bundle(platform::WebViewHost& host);
  LinuxWebViewHost& web() { return web_; }

 private:
  LinuxKnownFolders folders_;
  LinuxDesktop desktop_;
  LinuxSaveDialog save_dialog_;
  LinuxClipboard clipboard_;
  LinuxSecretStore secrets_;
  LinuxNotifier notifier_;
  // Last, so it goes first: its windows and hooks call into the services above.
  LinuxWebViewHost web_;
};

}  // namespace plimo::linux_backend
