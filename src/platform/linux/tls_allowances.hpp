// The certificates the web context accepts for a host besides the system's CAs, kept so that
// they can be given again to a network process that never heard of them.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/glib/glib_ptr.hpp"

namespace plimo::linux_backend {

class TlsAllowances {
 public:
  explicit TlsAllowances(WebKitWebContext* context) : context_(context) {}

  // Accepts `certificate` for connections to `host` from now on, and keeps it.
  void allow(GTlsCertificate* certificate, std::string host);
  // Sends every allowance again: WebKit holds them in its network process only.
  void allow_again() const;

 private:
  WebKitWebContext* context_;
  std::vector<std::pair<GObjectPtr<GTlsCertificate>, std::string>> allowed_;
};

}  // namespace plimo::linux_backend
