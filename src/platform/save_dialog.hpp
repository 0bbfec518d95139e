// The system's Save-As dialog.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.hpp"

namespace plimo::platform {

struct SaveDialogRequest {
  std::string title;
  // Proposed file name; the folder is the system's default.
  std::string suggested_name;
};

class SaveDialog {
 public:
  // The chosen full path, or nothing when the dialog was dismissed or could not be shown.
  using Answer = std::function<void(std::optional<std::string> path)>;
  virtual ~SaveDialog() = default;
  // Shows the dialog over `owner` without blocking the caller; `answer` runs once, on any thread,
  // when it closes. Any thread.
  virtual void ask(std::shared_ptr<Window> owner, SaveDialogRequest request, Answer answer) = 0;
};

}  // namespace plimo::platform
