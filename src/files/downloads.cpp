/*
 * Checks a page's download request, enters it in a mutex-guarded table and runs it on a worker
 * thread, then turns the result into an event, diagnostic lines and a reveal on the desktop. A
 * cancel and a returning worker both end in finish, where removing the entry under the lock
 * settles which of them reports. One shared flag per download carries the cancel to its worker and
 * doubles as the download's identity.
 */
#include "files/downloads.hpp"

#include <filesystem>
#include <system_error>

#include "base/path_text.hpp"
#include "base/url.hpp"
#include "bridge/capabilities.hpp"
#include "files/file_names.hpp"

namespace plimo::files {
namespace {

constexpr std::string_view kCannotStart = "下载无法开始: ";

// A hint that is not a non-negative integer is no hint, not a mistake.
std::optional<std::uint64_t> size_hint(const Args& args) {
  try {
    return args.optional_whole_number("size");
  } catch (const BridgeFailure&) {
    return std::nullopt;
  }
}

}  // namespace

// Members initialise in declaration order, so http_ must stay declared before context_, which
// binds a reference to *http_.
Downloads::Downloads(Bridge& bridge, platform::KnownFolders& folders, platform::Desktop& desktop,
                     Diagnostics& diagnostics, std::unique_ptr<HttpClient> http)
    : bridge_(bridge),
      folders_(folders),
      desktop_(desktop),
      diagnostics_(diagnostics),
      http_(std::move(http)),
      context_{*http_, bridge_, desktop_, diagnostics_, abandoned_} {}

Downloads::~Downloads() {
  // Set before the join: the transfers' stop check reads it, and otherwise the join would wait for
  // whole downloads.
  abandoned_ = true;
  threads_.join_all();
}

Json Downloads::start(const Json& raw) {
  const Args args(raw);
  const std::string id = args.required_string("id");
  const std::string url_text = args.required_string("url");
  if (!contract::kRequestId.accepts(id)) throw bad_input("id");
  const auto url = Url::parse(url_text);
  if (!url || !url->is_https_without_credentials()) throw bad_input("url");
  const auto folder = folders_.downloads();
  if (!folder) throw failed(std::string(contract::kNoDownloadsFolder));
  const Json* name = args.find("name");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // A missing or non-string name becomes "", which clean_download_name turns into "download".
  auto job = std::make_shared<DownloadJob>(DownloadJob{
      .id = id,
      .url = url->text(),
      .name = clean_download_name(name != nullptr && name->is_string() ? name->get_ref<const std::string&>() : ""),
      .size_hint = size_hint(args),
      .folder = path_from_utf8(*folder),
      .canceled = flag,
  });
  {
    // Both checks and the insertion share one lock, so two simultaneous starts cannot both claim
    // an id or the last slot. The entry precedes the thread because finish takes a missing entry
    // for a cancel and would delete the completed file.
    std::lock_guard lock(mutex_);
    if (active_.contains(id)) throw bad_input("id");
    if (active_.size() >= contract::kMaxActiveDownloads)
      throw failed(std::string(contract::kTooManyDownloads));
    active_.emplace(id, flag);
  }
  diagnostics_.line("download: 开始 id=" + id + " host=" + (url->host().empty() ? "?" : url->host()));
  Status started = threads_.start([this, job, flag] {
    DownloadOutcome outcome = run_download(*job, context_);
    // At the program's end nobody is left to tell.
    if (!abandoned_) finish(job->id, flag, outcome);
  });
  if (!started) {
    // An entry without a worker would hold its id and a slot until the program ends.
    {
      std::lock_guard lock(mutex_);
      active_.erase(id);
    }
    throw failed(std::string(kCannotStart) + started.error());
  }
  return Json::object();
}

Json Downloads::cancel(const Json& raw) {
  const std::string id = Args(raw).required_string("id");
  CancelFlag flag;
  {
    std::lock_guard lock(mutex_);
    if (auto it = active_.find(id); it != active_.end()) flag = it->second;
  }
  // An unknown or already finished id leaves the flag null and is still answered with {}. The
  // lookup's lock is released by now, as finish locks the same mutex.
  if (flag) {
    flag->store(true);
    finish(id, flag, DownloadOutcome::failed(transfer_reason::kCanceled));
  }
  return Json::object();
}

void Downloads::finish(const std::string& id, const CancelFlag& flag, const DownloadOutcome& outcome) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    // Comparing flags protects a reused id: if "a" is cancelled and started again, the first
    // worker returns with the old flag, finds the new one under "a" and leaves that entry alone.
    if (auto it = active_.find(id); it != active_.end() && it->second == flag) {
      active_.erase(it);
      removed = true;
    }
  }
  if (!removed) {
    // Cancelled while it completed: the page was told "canceled", so no file may stay.
    if (outcome.path) {
      std::error_code ignored;
      std::filesystem::remove(*outcome.path, ignored);
    }
    return;
  }
  if (!outcome.path) {
    diagnostics_.line("download: 失败 id=" + id + " reason=" + outcome.reason);
    bridge_.queued_emit(std::string(kMainLabel), Events::kDownloadFailed, {{"id", id}, {"reason", outcome.reason}});
    return;
  }
  diagnostics_.line("download: 完成 id=" + id);
  bridge_.queued_emit(std::string(kMainLabel), Events::kDownloadDone, {{"id", id}, {"name", outcome.name}});
  diagnostics_.line("download: 在访达中指出 id=" + id);
  desktop_.reveal(utf8_from_path(*outcome.path));
}

void Downloads::register_methods(Dispatcher& dispatcher) {
  dispatcher.add_method("files.download", RunOn::CallTask, [this](const MethodCall& call) { return start(call.args); });
  dispatcher.add_method("files.download.cancel", RunOn::CallTask,
                        [this](const MethodCall& call) { return cancel(call.args); });
}

}  // namespace plimo::files
