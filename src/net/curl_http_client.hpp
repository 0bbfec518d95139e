// The HTTP client on libcurl: GET only, redirects not followed, every status returned as a
// response, certificate and host verification on, 15 s to connect, 30 s from the connection to
// the response head, by default 1800 s for the body.
#pragma once

#include <string>

#include "net/http_client.hpp"
#include "net/http_timeouts.hpp"

namespace plimo {

class CurlHttpClient : public HttpClient {
 public:
  // `extra_ca_file`: a PEM file trusted besides the system's CAs (demo and test builds); empty
  // for none.
  explicit CurlHttpClient(std::string extra_ca_file = {}, HttpTimeouts timeouts = {});
  HttpOutcome get(const HttpRequest& request, const HttpCallbacks& callbacks) override;

 private:
  std::string extra_ca_file_;
  HttpTimeouts timeouts_;
};

}  // namespace plimo
