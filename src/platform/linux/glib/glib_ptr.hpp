// Owning pointers for GLib allocations and GObject references.
#pragma once

#include <glib-object.h>

#include <memory>

namespace plimo::linux_backend {

// Drops one reference rather than destroying the object, so a GObjectPtr must be given a reference
// that its holder owns.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// For memory from GLib's allocator, such as the text g_filename_to_uri returns.
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace plimo::linux_backend
