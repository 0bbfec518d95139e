// The user's answers to the pages' requests for the camera, the microphone and the location: each
// asked once per run with a dialog over the asking window, one dialog at a time, and kept until
// the program ends. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/window.hpp"

namespace plimo::linux_backend {

class PermissionPrompts {
 public:
  PermissionPrompts() = default;
  ~PermissionPrompts();
  PermissionPrompts(const PermissionPrompts&) = delete;
  PermissionPrompts& operator=(const PermissionPrompts&) = delete;

  // `answer(true)` when the user allows every kind of `kinds`, now or earlier in the run.
  void ask(GtkWindow* parent, std::vector<platform::PermissionKind> kinds, std::function<void(bool)> answer);

 private:
  struct Question {
    GtkWindow* parent;
    std::vector<platform::PermissionKind> kinds;
    std::function<void(bool)> answer;
  };
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  void put(const Question& question);
  void next();
  // Answers the question in front and lets it go.
  void finish(bool allowed);

  std::map<platform::PermissionKind, bool> answers_;
  // The question on screen and those that came while it was.
  GtkWidget* dialog_ = nullptr;
  std::deque<Question> questions_;
};

}  // namespace plimo::linux_backend
