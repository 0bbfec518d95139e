// Whether GTK opened an X11 display (XWayland included), asked apart from everything else: the
// X11 headers define macros such as Status that clash with the core's names.
#pragma once

namespace plimo::linux_backend {

// After gtk_init.
bool gtk_display_is_x11();

}  // namespace plimo::linux_backend
