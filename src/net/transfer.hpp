// One GET streamed into a file: the status classes, the cancel poll, the length checks and the
// progress throttle that a cache fetch and a download share. What the file is, what becomes of it
// and whom progress reaches stay with the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/file_io.hpp"
#include "net/http_client.hpp"

namespace plimo {

// The reason words of a failed transfer, the same in the failure events of both callers.
namespace transfer_reason {
inline constexpr const char* kCanceled = "canceled";
inline constexpr const char* kNetwork = "network";
inline constexpr const char* kExpired = "expired";
inline constexpr const char* kDisk = "disk";
}  // namespace transfer_reason

struct TransferPlan {
  HttpRequest request;
  // A download takes a 206 like a 200 (it never asks for a range); a cache entry must be whole.
  bool accept_partial = false;
  // For a status that carries no body and does not say the link has expired.
  const char* refused_reason = transfer_reason::kNetwork;
  // The length the page promised: a chunk that would pass it ends the transfer unwritten.
  std::optional<std::uint64_t> expected_size;
  // Only what progress reports as the total while the server names none.
  std::optional<std::uint64_t> size_hint;
  // The head was accepted: the new file the body goes into, or none ("disk").
  std::function<std::optional<WritableFile>(const HttpHead& head)> open;
  // Polled before each chunk and while nothing arrives; true ends the transfer as "canceled".
  std::function<bool()> stop;
  // More of the body is on disk, more than 200 ms after the head or the last call.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

struct TransferResult {
  // None when the whole body is on disk, flushed and closed; a file that failed is closed unflushed.
  const char* failure = nullptr;
  std::uint64_t received = 0;
  // The Content-Length, else the expected size, else the hint.
  std::optional<std::uint64_t> total;
  // The status of a head that carried no body.
  std::optional<long> refused_status;
  // The client's words for a transport error before any head came.
  std::optional<std::string> error_before_head;
};

// Blocking; the plan's functions run on the calling thread.
TransferResult transfer(HttpClient& http, const TransferPlan& plan);

}  // namespace plimo
