/*
 * Makes a WinHTTP client from the timeouts alone, as its constructor takes no CA file.
 */
#include "net/system_http_client.hpp"
#include "net/winhttp_client.hpp"

namespace plimo {

std::unique_ptr<HttpClient> make_system_http_client(const std::string& /*extra_ca_file*/, HttpTimeouts timeouts) {
  return std::make_unique<WinHttpClient>(timeouts);
}

}  // namespace plimo
