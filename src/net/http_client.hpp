// The HTTP client cache fetches and downloads use: one GET, its head, its body streamed
// to the caller in chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimo {

struct HttpRequest {
  std::string url;
  // Sent as written, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpHead {
  long status = 0;
  std::optional<std::string> content_length;  // raw header values, when present
  std::optional<std::string> content_type;
};

// What the caller decides after each step.
enum class HttpContinue { Go, Stop };

struct HttpCallbacks {
  // Once, when the status line and headers have arrived. Stop ends the transfer.
  std::function<HttpContinue(const HttpHead& head)> on_head;
  // For each chunk of the body (at most 64 KiB). Stop ends the transfer.
  std::function<HttpContinue(std::string_view chunk)> on_body;
  // Polled while the transfer waits (for the connection, the head or the next bytes); true ends
  // it as stopped by the caller. Optional.
  std::function<bool()> abandoned;
  // Once, when the transfer ends in a transport error: the client's words for what went wrong.
  // They may quote the URL, query included. Optional.
  std::function<void(const std::string& error)> on_transport_error;
};

enum class HttpOutcome {
  Finished,        // the whole body was received
  StoppedByCaller, // a callback answered Stop
  TransportError,  // no connection, TLS failure, timeout, connection lost mid-body
};

// A Content-Length value as a byte count: visible ASCII only, an unsigned decimal that fits in 64
// bits with an optional leading "+"; nothing otherwise.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& raw);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocking; runs the callbacks on the calling thread.
  virtual HttpOutcome get(const HttpRequest& request, const HttpCallbacks& callbacks) = 0;
};

}  // namespace plimo
