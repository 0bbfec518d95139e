#include "platform/linux/permission_prompts.hpp"

#include <string>

#include "config/app_config.hpp"

namespace plimo::linux_backend {
namespace {

using platform::PermissionKind;

const char* name_of(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Camera:
      return "摄像头";
    case PermissionKind::Microphone:
      return "麦克风";
    case PermissionKind::Geolocation:
      return "位置信息";
    case PermissionKind::Notifications:
    case PermissionKind::Other:
      break;
  }
  return "其他权限";
}

}  // namespace

PermissionPrompts::~PermissionPrompts() {
  if (dialog_ != nullptr) {
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_widget_destroy(dialog_);
  }
  // Unanswered requests are denied rather than left waiting in the engine.
  while (!questions_.empty()) finish(false);
}

void PermissionPrompts::ask(GtkWindow* parent, std::vector<PermissionKind> kinds, std::function<void(bool)> answer) {
  // Held while the question waits: the window may close before its turn.
  if (parent != nullptr) g_object_ref(parent);
  questions_.push_back({parent, std::move(kinds), std::move(answer)});
  if (dialog_ == nullptr) next();
}

// Answers from what the user said already, until a question needs the user again.
void PermissionPrompts::next() {
  while (!questions_.empty()) {
    Question& question = questions_.front();
    std::vector<PermissionKind> open;
    bool refused = false;
    for (PermissionKind kind : question.kinds) {
      auto known = answers_.find(kind);
      if (known == answers_.end()) open.push_back(kind);
      else if (!known->second) refused = true;
    }
    if (refused || open.empty()) {
      finish(!refused);
      continue;
    }
    question.kinds = std::move(open);
    put(question);
    return;
  }
}

void PermissionPrompts::put(const Question& question) {
  std::string names;
  for (std::size_t i = 0; i < question.kinds.size(); ++i)
    names += std::string(i == 0 ? "" : "和") + name_of(question.kinds[i]);
  const std::string text = "允许 " + std::string(config::kProductName) + " 使用" + names + "？";
  dialog_ = gtk_message_dialog_new(question.parent, GTK_DIALOG_MODAL,
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog_), "权限请求");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog_), "拒绝(_D)", GTK_RESPONSE_REJECT, "允许(_A)", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter alone does not hand the camera over.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
  gtk_widget_show(dialog_);
}

// Allow and Deny hold for the rest of the run; a dialog closed without either (Escape, its
// window closed or gone) denies only the request it was asked for.
void PermissionPrompts::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<PermissionPrompts*>(data);
  g_signal_handlers_disconnect_by_data(dialog, self);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  self->dialog_ = nullptr;
  const bool allowed = response == GTK_RESPONSE_ACCEPT;
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)
    for (PermissionKind kind : self->questions_.front().kinds) self->answers_[kind] = allowed;
  self->finish(allowed);
  self->next();
}

void PermissionPrompts::finish(bool allowed) {
  Question question = std::move(questions_.front());
  questions_.pop_front();
  if (question.parent != nullptr) g_object_unref(question.parent);
  question.answer(allowed);
}

}  // namespace plimo::linux_backend
