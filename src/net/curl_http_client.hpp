// The HTTP client on libcurl: GET only, redirects not followed, every status returned as a
// response, certificate and host verification on, 15 s to connect, 30 s from the connection to
// the response head, by default 1800 s for the body.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.hpp"

namespace plimo {

struct HttpTimeouts {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds head{30'000};
  // Counted from the head. None: a body takes as long as it takes (a download of any size on any
  // line), and only its caller can end it.
  std::optional<std::chrono::milliseconds> body{std::chrono::milliseconds{1'800'000}};
};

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
