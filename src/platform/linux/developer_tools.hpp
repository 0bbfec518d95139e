// The developer build's additions to every web view: the Web Inspector (the context menu's
// "Inspect Element", F12 and Ctrl+Shift+I) and the page's console on standard error with the
// window's label. Linked into developer builds alone.
#pragma once

#include <ostream>

#include "platform/linux/view_preparation.hpp"

namespace plimo::linux_backend {

// Console lines go to `console_out`, which must outlive every window.
ViewPreparation developer_tools(std::ostream& console_out);

}  // namespace plimo::linux_backend
