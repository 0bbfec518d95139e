// An answer's bytes as GBytes for the web engine or the HTTP server, without copying them.
#pragma once

#include <glib.h>

#include "platform/scheme.hpp"

namespace plimo::linux_backend {

// The GBytes holds a share of the bytes, which stay alive until GLib lets go of it.
inline GBytes* scheme_bytes(const platform::SchemeBody& body) {
  if (body.empty()) return g_bytes_new(nullptr, 0);
  auto* share = new platform::SchemeBody(body);
  return g_bytes_new_with_free_func(share->data(), share->size(),
                                    [](gpointer held) { delete static_cast<platform::SchemeBody*>(held); }, share);
}

}  // namespace plimo::linux_backend
