// Deployment settings of the Linux build that code outside the web view needs as well.
#pragma once

#include <string_view>

namespace plimo::linux_backend {

// The PEM file trusted besides the system CAs (demo and test builds only); empty in production.
// The web view trusts its certificates for their own host names; an HTTP client passes the file
// as its CA bundle.
std::string_view extra_ca_file();

}  // namespace plimo::linux_backend
