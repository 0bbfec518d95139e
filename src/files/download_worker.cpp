#include "files/download_worker.hpp"

#include <system_error>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "files/file_names.hpp"
#include "net/transfer.hpp"

namespace plimo::files {
namespace {

namespace fs = std::filesystem;
// The reason of "files.download.failed" for a status that is neither a body nor an expired link.
constexpr const char* kRefused = "failed";
// A diagnostic line must not carry a query string, which may hold a token.
std::string before_query(const std::string& text) { return text.substr(0, text.find('?')); }

// One download from the request to the completed file; the transfer itself is the shared one.
class Download {
 public:
  Download(const DownloadJob& job, const WorkerContext& context) : job_(job), context_(context) {}

  DownloadOutcome run() {
    TransferPlan plan{.request = {job_.url, {}}, .accept_partial = true, .refused_reason = kRefused,
                      .size_hint = job_.size_hint};
    plan.open = [this](const HttpHead&) { return create_part_file(); };
    plan.stop = [this] { return job_.canceled->load() || context_.abandoned.load(); };
    plan.progress = [this](std::uint64_t received, std::optional<std::uint64_t> total) { send_progress(received, total); };
    const TransferResult result = transfer(context_.http, plan);
    if (result.error_before_head)
      context_.diagnostics.line("download: 请求失败 id=" + job_.id + " " + before_query(*result.error_before_head));
    if (result.refused_status)
      context_.diagnostics.line("download: 状态码 id=" + job_.id + " " + std::to_string(*result.refused_status));
    if (result.failure) return fail(result.failure);
    return complete(result);
  }

 private:
  // A name that is taken may be a file of the user's, an earlier download's or a link planted
  // there: none of them is touched, another name is tried.
  std::optional<WritableFile> create_part_file() {
    for (int attempt = 0; attempt < kPartNameAttempts; ++attempt) {
      fs::path path = part_file_path(job_.folder, job_.name, job_.id, attempt);
      std::error_code error;
      auto created = WritableFile::create_new(path, &error);
      if (created) {
        part_path_ = std::move(path);
        return created;
      }
      if (error != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
  }

  // Reserve a name that replaces nothing, move the part file over its placeholder, mark it.
  DownloadOutcome complete(const TransferResult& result) {
    ReservedName reserved = reserve_unique_name(job_.folder, job_.name);
    if (reserved.path.empty()) return fail(transfer_reason::kDisk);
    if (!replace_file(part_path_, reserved.path)) {
      std::error_code error;
      fs::remove(reserved.path, error);
      return fail(transfer_reason::kDisk);
    }
    part_path_.clear();
    context_.desktop.zone_mark(utf8_from_path(reserved.path));
    send_progress(result.received, result.total ? result.total : result.received);
    std::string name = utf8_from_path(reserved.path.filename());
    return DownloadOutcome::done(std::move(reserved.path), std::move(name));
  }

  void send_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
    context_.bridge.emit_when_ready(Events::kDownloadProgress,
                                    {{"id", job_.id}, {"received", received}, {"total", total ? Json(*total) : Json(nullptr)}});
  }

  DownloadOutcome fail(const char* why) {
    // A download the program abandons as it ends leaves its part file where it is, as one cut
    // short by a crash would; only a failure or a cancel clears it away.
    const bool abandoned = context_.abandoned.load() && !job_.canceled->load();
    if (!part_path_.empty() && !abandoned) {
      std::error_code ignored;
      fs::remove(part_path_, ignored);
    }
    return DownloadOutcome::failed(why);
  }

  const DownloadJob& job_;
  const WorkerContext& context_;
  // The part file while this download has one.
  fs::path part_path_;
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
