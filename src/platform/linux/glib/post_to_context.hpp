// Queues work on a GLib main context's loop.
#pragma once

#include <glib.h>

#include <functional>

namespace plimo::linux_backend {

// Runs `task` on the loop of `context`, later, whatever thread asks. Not g_main_context_invoke:
// that runs the task on the calling thread whenever that thread can acquire the context (for the
// default context: any worker while the loop is not running), and WebKit must never be called
// off the UI thread.
void post_to_context(GMainContext* context, std::function<void()> task);

}  // namespace plimo::linux_backend
