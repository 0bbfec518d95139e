#include "net/transfer.hpp"

#include <chrono>

namespace plimo {
namespace {

using Clock = std::chrono::steady_clock;

// Strictly more: two progress events of one transfer are never 200 ms or less apart.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

bool says_expired(long status) { return status == 401 || status == 403 || status == 404 || status == 410; }

class Transfer {
 public:
  Transfer(const TransferPlan& plan, const TransferHooks& hooks) : plan_(plan), hooks_(hooks) {}

  TransferResult run(HttpClient& http) {
    HttpCallbacks callbacks;
    callbacks.on_head = [this](const HttpHead& head) { return on_head(head); };
    callbacks.on_body = [this](std::string_view chunk) { return on_body(chunk); };
    // Also polled while nothing arrives: a cancelled transfer from a stalled server gives up its
    // thread and its connection at once instead of waiting for bytes that may never come.
    callbacks.abandoned = [this] { return hooks_.stop(); };
    std::string transport_error = "the request failed";
    callbacks.on_transport_error = [&transport_error](const std::string& error) { transport_error = error; };

    switch (http.get(plan_.request, callbacks)) {
      case HttpOutcome::TransportError:
        if (!head_seen_) result_.error_before_head = transport_error;
        return end(transfer_reason::kNetwork);
      case HttpOutcome::StoppedByCaller:
        return end(transfer_reason::kCanceled);
      case HttpOutcome::Finished:
        break;
    }
    // Whatever arrived is only a part when a cancel came with the last bytes.
    if (hooks_.stop()) return end(transfer_reason::kCanceled);
    if ((content_length_ && *content_length_ != result_.received) ||
        (plan_.expected_size && *plan_.expected_size != result_.received))
      return end(transfer_reason::kNetwork);
    if (!file_->finish()) return end(transfer_reason::kDisk);
    return std::move(result_);
  }

 private:
  HttpContinue stop(const char* why) {
    result_.failure = why;
    return HttpContinue::Stop;
  }

  // The first reason wins: a callback's, then the one the client's outcome gives.
  TransferResult end(const char* otherwise) {
    if (result_.failure == nullptr) result_.failure = otherwise;
    file_.reset();
    return std::move(result_);
  }

  HttpContinue on_head(const HttpHead& head) {
    head_seen_ = true;
    if (head.status != 200 && !(plan_.accept_partial && head.status == 206)) {
      result_.refused_status = head.status;
      return stop(says_expired(head.status) ? transfer_reason::kExpired : plan_.refused_reason);
    }
    content_length_ = parse_content_length(head.content_length);
    result_.total = content_length_ ? content_length_ : plan_.expected_size ? plan_.expected_size : plan_.size_hint;
    std::optional<WritableFile> opened = hooks_.open(head);
    if (!opened) return stop(transfer_reason::kDisk);
    file_.emplace(std::move(*opened));
    progress_from_ = Clock::now();
    return HttpContinue::Go;
  }

  HttpContinue on_body(std::string_view chunk) {
    if (hooks_.stop()) return stop(transfer_reason::kCanceled);
    // Never more than promised arrives before this check, so the difference cannot wrap.
    if (plan_.expected_size && chunk.size() > *plan_.expected_size - result_.received)
      return stop(transfer_reason::kNetwork);
    if (!file_->write_all(chunk)) return stop(transfer_reason::kDisk);
    result_.received += chunk.size();
    const auto now = Clock::now();
    if (now - progress_from_ > kProgressInterval && result_.received != last_reported_) {
      progress_from_ = now;
      last_reported_ = result_.received;
      hooks_.progress(result_.received, result_.total);
    }
    return HttpContinue::Go;
  }

  const TransferPlan& plan_;
  const TransferHooks& hooks_;
  TransferResult result_;
  std::optional<WritableFile> file_;
  bool head_seen_ = false;
  // Known only from a usable Content-Length; then the body must have exactly this length.
  std::optional<std::uint64_t> content_length_;
  std::uint64_t last_reported_ = 0;
  Clock::time_point progress_from_;
};

}  // namespace

TransferResult transfer(HttpClient& http, const TransferPlan& plan, const TransferHooks& hooks) {
  return Transfer(plan, hooks).run(http);
}

}  // namespace plimo
