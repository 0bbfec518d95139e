#include "files/download_worker.hpp"

#include <chrono>
#include <system_error>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "files/file_names.hpp"

namespace plimo::files {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::nanoseconds(200'000'000);

// A diagnostic line must not carry a query string, which may hold a token.
std::string before_query(const std::string& text) { return text.substr(0, text.find('?')); }

// One download's state from the request to the completed file.
class Download {
 public:
  Download(const DownloadJob& job, const WorkerContext& context)
      : job_(job), context_(context) {}

  DownloadOutcome run() {
    HttpCallbacks callbacks;
    callbacks.on_head = [this](const HttpHead& head) { return on_head(head); };
    callbacks.on_body = [this](std::string_view chunk) { return on_body(chunk); };
    // Also polled while nothing arrives, so a cancelled download of a stalled server gives up
    // its thread and its connection instead of waiting for bytes that may never come.
    callbacks.abandoned = [this] { return stop_requested(); };
    callbacks.on_transport_error = [this](const std::string& error) { transport_error_ = error; };

    switch (context_.http.get({job_.url, {}}, callbacks)) {
      case HttpOutcome::TransportError:
        if (!head_seen_)
          context_.diagnostics.line("download: 请求失败 id=" + job_.id + " " + before_query(transport_error_));
        return fail(reason::kNetwork);
      case HttpOutcome::StoppedByCaller:
        return fail(stopped_because_ != nullptr ? stopped_because_ : reason::kCanceled);
      case HttpOutcome::Finished:
        break;
    }
    // The whole body is here, and the head was accepted, so the part file is open.
    if (stop_requested()) return fail(reason::kCanceled);
    if (!part_->finish()) return fail(reason::kDisk);
    if (content_length_ && *content_length_ != received_) return fail(reason::kNetwork);
    return complete();
  }

 private:
  bool stop_requested() const { return job_.canceled->load() || context_.abandoned.load(); }

  HttpContinue stop(const char* why) {
    stopped_because_ = why;
    return HttpContinue::Stop;
  }

  HttpContinue on_head(const HttpHead& head) {
    head_seen_ = true;
    if (head.status != 200 && head.status != 206) {
      context_.diagnostics.line("download: 状态码 id=" + job_.id + " " + std::to_string(head.status));
      const bool expired = head.status == 401 || head.status == 403 || head.status == 404 || head.status == 410;
      return stop(expired ? reason::kExpired : reason::kFailed);
    }
    content_length_ = parse_content_length(head.content_length);
    total_ = content_length_ ? content_length_ : job_.size_hint;
    if (!create_part_file()) return stop(reason::kDisk);
    progress_from_ = Clock::now();
    return HttpContinue::Go;
  }

  // A name that is taken may be a file of the user's, an earlier download's or a link planted
  // there: none of them is touched, another name is tried.
  bool create_part_file() {
    for (int attempt = 0; attempt < kPartNameAttempts; ++attempt) {
      fs::path path = part_file_path(job_.folder, job_.name, job_.id, attempt);
      std::error_code error;
      auto created = WritableFile::create_new(path, &error);
      if (created) {
        part_.emplace(std::move(*created));
        part_path_ = std::move(path);
        part_exists_ = true;
        return true;
      }
      if (error != std::errc::file_exists) return false;
    }
    return false;
  }

  HttpContinue on_body(std::string_view chunk) {
    if (stop_requested()) return stop(reason::kCanceled);
    if (!part_->write_all(chunk)) return stop(reason::kDisk);
    received_ += chunk.size();
    const auto now = Clock::now();
    if (now - progress_from_ >= kProgressInterval && received_ != last_reported_) {
      progress_from_ = now;
      send_progress(total_);
      last_reported_ = received_;
    }
    return HttpContinue::Go;
  }

  // Reserve a name that replaces nothing, move the part file over its placeholder, mark it.
  DownloadOutcome complete() {
    ReservedName reserved = reserve_unique_name(job_.folder, job_.name);
    if (reserved.path.empty()) return fail(reason::kDisk);
    if (!replace_file(part_path_, reserved.path)) {
      std::error_code error;
      fs::remove(reserved.path, error);
      return fail(reason::kDisk);
    }
    part_exists_ = false;
    context_.desktop.zone_mark(utf8_from_path(reserved.path));
    send_progress(total_ ? total_ : received_);
    std::string name = utf8_from_path(reserved.path.filename());
    return DownloadOutcome::done(std::move(reserved.path), std::move(name));
  }

  void send_progress(std::optional<std::uint64_t> total) {
    context_.bridge.emit_when_ready(Events::kDownloadProgress,
                                    {{"id", job_.id}, {"received", received_}, {"total", total ? Json(*total) : Json(nullptr)}});
  }

  DownloadOutcome fail(const char* why) {
    part_.reset();
    // A download the program abandons as it ends leaves its part file where it is, as one cut
    // short by a crash would; only a failure or a cancel clears it away.
    const bool abandoned = context_.abandoned.load() && !job_.canceled->load();
    if (part_exists_ && !abandoned) {
      std::error_code ignored;
      fs::remove(part_path_, ignored);
    }
    return DownloadOutcome::failed(why);
  }

  const DownloadJob& job_;
  const WorkerContext& context_;
  // Known once this download has created it.
  fs::path part_path_;
  std::optional<WritableFile> part_;
  bool part_exists_ = false;
  bool head_seen_ = false;
  // Known only from a usable Content-Length; then the body must have exactly this length.
  std::optional<std::uint64_t> content_length_;
  // What progress reports as expected: the Content-Length, else the page's hint.
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  std::uint64_t last_reported_ = 0;
  Clock::time_point progress_from_;
  // Why a callback ended the transfer; none when the caller's stop request did.
  const char* stopped_because_ = nullptr;
  std::string transport_error_ = "the request failed";
};

}  // namespace

fs::path part_file_path(const fs::path& folder, const std::string& name, const std::string& id, int attempt) {
  const std::string number = attempt == 0 ? std::string() : "." + std::to_string(attempt);
  return folder / path_from_utf8(name + "." + id + number + ".part");
}

DownloadOutcome run_download(const DownloadJob& job, const WorkerContext& context) {
  return Download(job, context).run();
}

}  // namespace plimo::files
