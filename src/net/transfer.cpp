#include "net/transfer.hpp"

#include <chrono>

namespace plimo {

// Strictly more: two progress events of one transfer are never 200 ms or less apart.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

TransferResult transfer(HttpClient& http, const TransferPlan& plan) {
  using Clock = std::chrono::steady_clock;
  TransferResult result;
  std::optional<WritableFile> file;
  // Known only from a usable Content-Length; then the body must have exactly this length.
  std::optional<std::uint64_t> content_length;
  std::uint64_t last_reported = 0;
  Clock::time_point progress_from;
  bool head_seen = false;
  std::string transport_error = "the request failed";
  auto fail = [&](const char* why) {
    result.failure = why;
    return HttpContinue::Stop;
  };

  HttpCallbacks callbacks;
  callbacks.on_head = [&](const HttpHead& head) {
    head_seen = true;
    if (head.status != 200 && !(plan.accept_partial && head.status == 206)) {
      result.refused_status = head.status;
      const bool expired = head.status == 401 || head.status == 403 || head.status == 404 || head.status == 410;
      return fail(expired ? transfer_reason::kExpired : plan.refused_reason);
    }
    content_length = parse_content_length(head.content_length);
    result.total = content_length ? content_length : plan.expected_size ? plan.expected_size : plan.size_hint;
    std::optional<WritableFile> opened = plan.open(head);
    if (!opened) return fail(transfer_reason::kDisk);
    file.emplace(std::move(*opened));
    progress_from = Clock::now();
    return HttpContinue::Go;
  };
  callbacks.on_body = [&](std::string_view chunk) {
    if (plan.stop()) return fail(transfer_reason::kCanceled);
    // No more than promised is ever written, so the difference cannot wrap.
    if (plan.expected_size && chunk.size() > *plan.expected_size - result.received)
      return fail(transfer_reason::kNetwork);
    if (!file->write_all(chunk)) return fail(transfer_reason::kDisk);
    result.received += chunk.size();
    if (const auto now = Clock::now(); now - progress_from > kProgressInterval && result.received != last_reported) {
      progress_from = now;
      last_reported = result.received;
      plan.progress(result.received, result.total);
    }
    return HttpContinue::Go;
  };
  // Also polled while nothing arrives: a cancelled transfer from a stalled server gives up its
  // thread and its connection at once instead of waiting for bytes that may never come.
  callbacks.abandoned = plan.stop;
  callbacks.on_transport_error = [&](const std::string& error) { transport_error = error; };

  // The first reason wins: a callback's, then the one the client's outcome gives.
  const char* otherwise = nullptr;
  switch (http.get(plan.request, callbacks)) {
    case HttpOutcome::TransportError:
      if (!head_seen) result.error_before_head = transport_error;
      otherwise = transfer_reason::kNetwork;
      break;
    case HttpOutcome::StoppedByCaller: otherwise = transfer_reason::kCanceled; break;
    // A cancel may come with the last bytes; a body of another length than announced is cut short.
    case HttpOutcome::Finished:
      if (plan.stop())
        otherwise = transfer_reason::kCanceled;
      else if ((content_length && *content_length != result.received) ||
               (plan.expected_size && *plan.expected_size != result.received))
        otherwise = transfer_reason::kNetwork;
      else if (!file->finish())
        otherwise = transfer_reason::kDisk;
      break;
  }
  if (result.failure == nullptr) result.failure = otherwise;
  return result;
}

}  // namespace plimo
