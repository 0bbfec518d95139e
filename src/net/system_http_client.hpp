// The HTTP client of this system: libcurl on POSIX, WinHTTP on Windows, with the same rules.
#pragma once

#include <memory>
#include <string>

#include "net/http_client.hpp"
#include "net/http_timeouts.hpp"

namespace plimo {

// `extra_ca_file` names a PEM file trusted besides the system's authorities (demo and test builds;
// empty for none). Windows trusts its certificate stores alone, where such a CA is installed
// instead, so the file is not read there.
std::unique_ptr<HttpClient> make_system_http_client(const std::string& extra_ca_file, HttpTimeouts timeouts = {});

}  // namespace plimo
