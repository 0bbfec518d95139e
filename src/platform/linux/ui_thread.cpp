/*
 * Queues tasks on GLib's default main context, or runs them in place when already there.
 */
#include "platform/linux/ui_thread.hpp"

#include <glib.h>

#include "platform/linux/glib/post_to_context.hpp"

namespace plimo::linux_backend {

UiThread::UiThread() : id_(std::this_thread::get_id()) {}

void UiThread::post(std::function<void()> task) { post_to_context(g_main_context_default(), std::move(task)); }

void UiThread::run_or_post(std::function<void()> task) {
  if (is_current()) {
    task();
    return;
  }
  post(std::move(task));
}

void UiThread::close() {
  // The flag changes under the mutex the waiters use, so none can miss the wake-up.
  std::lock_guard lock(gate_->mutex);
  gate_->closed = true;
  gate_->changed.notify_all();
}

}  // namespace plimo::linux_backend
