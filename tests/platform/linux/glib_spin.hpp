// Runs the default main context's loop for a test until a condition holds.
#pragma once

#include <glib.h>

#include <functional>

namespace plimo::linux_backend {

// Runs the loop until `done` holds, or gives up after a generous limit; whether it holds.
inline bool spin_until(const std::function<bool()>& done) {
  bool expired = false;
  guint limit = g_timeout_add_seconds(
      30, +[](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(limit);
  return done();
}

}  // namespace plimo::linux_backend
