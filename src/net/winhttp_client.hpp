// The HTTP client on WinHTTP, with the rules of the libcurl client: GET over https only,
// redirects not followed, every status returned as a response, the system's certificate checks,
// the same connect, head and body allowances, the caller able to end a transfer at any time.
// Trust comes from the system's certificate stores (a test CA goes into the user's Root store).
#pragma once

#include "net/http_client.hpp"
#include "net/http_timeouts.hpp"

namespace plimo {

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(HttpTimeouts timeouts = {});
  ~WinHttpClient() override;
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  HttpOutcome get(const HttpRequest& request, const HttpCallbacks& callbacks) override;

 private:
  void* session_;  // an HINTERNET opened for asynchronous requests
  HttpTimeouts timeouts_;
};

}  // namespace plimo
