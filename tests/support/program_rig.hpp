// The whole core on the fake backend, in a fresh temporary folder: what start-up would create,
// with a way to call the bridge as a page would and to read the diagnostic lines.
#pragma once

#include <optional>
#include <string>

#include "shell/program.hpp"
#include "support/fake_notifier.hpp"
#include "support/fake_platform_services.hpp"
#include "support/fake_secret_store.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/temp_dir.hpp"

namespace plimo::testing {

inline constexpr const char* kRigHome = "https://plimo.example/app";

class ProgramRig {
 public:
  // Diagnostic lines go to diag.txt in the rig's folder.
  explicit ProgramRig(const std::string& tag = "program");

  // The bridge reply to `method` with `args` (id 1), sent from the window `label` showing `url`;
  // {"rejected": text} when the promise is rejected.
  Json call(const std::string& method, Json args, const std::string& label = "main",
            std::optional<std::string> url = std::string(kRigHome));
  std::string diag_text();

  TempDir dir;
  FakeWebViewHost web;
  // The Downloads folder is named but not created.
  FakeKnownFolders folders{dir.string(), (dir / "Downloads").string()};
  FakeDesktop desktop;
  FakeSaveDialog save_dialog;
  FakeClipboard clipboard;
  FakeSecretStore secrets;
  FakeNotifier notifier;
  Diagnostics diagnostics;
  Program program;
};

}  // namespace plimo::testing
