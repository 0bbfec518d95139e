/*
 * Makes a new libcurl client per call, handing on the extra CA file.
 */
#include "net/curl_http_client.hpp"
#include "net/system_http_client.hpp"

namespace plimo {

std::unique_ptr<HttpClient> make_system_http_client(const std::string& extra_ca_file, HttpTimeouts timeouts) {
  return std::make_unique<CurlHttpClient>(extra_ca_file, timeouts);
}

}  // namespace plimo
