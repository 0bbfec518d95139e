#include "platform/linux/ui_thread.hpp"

#include <glib.h>

namespace plimo::linux_backend {

UiThread::UiThread() : id_(std::this_thread::get_id()) {}

void UiThread::post(std::function<void()> task) {
  // An idle source rather than g_main_context_invoke: invoke runs the task on the calling thread
  // when that thread can acquire the default context, which a worker can whenever the loop is not
  // running (before run() or after it returned), and WebKit must never be called off the UI
  // thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void UiThread::run_or_post(std::function<void()> task) {
  if (is_current()) {
    task();
    return;
  }
  post(std::move(task));
}

void UiThread::close() {
  std::lock_guard lock(gate_->mutex);
  gate_->closed = true;
  gate_->changed.notify_all();
}

}  // namespace plimo::linux_backend
