#include "cache/cache_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "base/file_io.hpp"
#include "base/private_folders.hpp"
#include "base/random_id.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "cache/cache_rules.hpp"
#include "cache/entry_files.hpp"
#include "cache/media_type.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxHeaders = 16;
constexpr std::size_t kMaxHeaderValueBytes = 4096;
constexpr std::size_t kMaxHeaderNameBytes = 64;
constexpr auto kProgressInterval = std::chrono::nanoseconds(200'000'001);

constexpr const char* kNetwork = "network";
constexpr const char* kExpired = "expired";
constexpr const char* kDisk = "disk";
constexpr const char* kCanceled = "canceled";

bool valid_header_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxHeaderNameBytes) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  std::string lower = lower_ascii(name);
  return lower != "host" && lower != "range" && lower != "connection" && lower != "content-length" &&
         lower != "transfer-encoding";
}

// No character below U+0020 and none from U+007F to U+009F (in UTF-8: 0x7F, or C2 80..C2 9F).
bool valid_header_value(const std::string& value) {
  if (value.size() > kMaxHeaderValueBytes) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < value.size()) {
      auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// The failure each refusal of admission answers.
BridgeFailure refusal(Admission decision) {
  switch (decision) {
    case Admission::WindowClosed: return {error_code::kFailed, "window closed"};
    case Admission::DuplicateId: return bad_input("duplicate id");
    case Admission::Busy: return {error_code::kFailed, "busy"};
    case Admission::Capacity: return {error_code::kFailed, "capacity"};
    default: return {error_code::kFailed, "too many"};
  }
}

}  // namespace

struct CacheFetch::Job {
  std::string ns;
  std::string key;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> type;
  std::optional<std::uint64_t> expected;  // known only when > 0
  std::shared_ptr<std::atomic<bool>> cancel;
};

CacheFetch::CacheFetch(CacheStore& store, Bridge& bridge, HttpClient& http, WindowExists window_exists)
    : store_(store), bridge_(bridge), http_(http), window_exists_(std::move(window_exists)) {}

CacheFetch::~CacheFetch() {
  shutting_down_ = true;
  store_.cancel_all_fetches();
  threads_.join_all();
}

Json CacheFetch::fetch(const std::string& label, const Json& raw) {
  Args args(raw);
  Job job;
  job.ns = args.required_string("ns");
  if (!valid_namespace(job.ns)) throw bad_input("ns");
  job.key = args.required_string("key");
  if (!valid_key(job.key)) throw bad_input("key");
  const std::string id = args.required_string("id");
  if (!valid_request_id(id)) throw bad_input("id");
  job.url = args.required_string("url");
  auto url = Url::parse(job.url);
  if (!url || !url->is_https_without_credentials()) throw bad_input("url");
  if (const Json* headers = args.find("headers")) {
    if (!headers->is_object() || headers->size() > kMaxHeaders) throw bad_input("headers");
    // The object keeps its members in ascending byte order of their names: the order they are sent in.
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string() || !valid_header_name(name) || !valid_header_value(value.get<std::string>()))
        throw bad_input("headers");
      job.headers.emplace_back(name, value.get<std::string>());
    }
  }
  const std::uint64_t expected = args.optional_whole_number("expectedSize").value_or(0);
  if (expected > 0) job.expected = expected;
  auto budget = args.optional_whole_number("budgetBytes");
  if (budget && *budget == 0) throw bad_input("budgetBytes");
  if (const Json* type = args.find("type"); type && type->is_string())
    job.type = clean_media_type(type->get<std::string>());

  AdmissionOutcome admitted = store_.admit_fetch({{job.ns, job.key}, {label, id}, expected, budget},
                                                 [&] { return window_exists_(label); });
  switch (admitted.decision) {
    case Admission::Cached: {
      Json done = std::move(admitted.done);
      done["id"] = id;
      done["ns"] = job.ns;
      done["cached"] = true;
      bridge_.queued_emit(label, "cache.fetch.done", std::move(done));
      return Json::object();
    }
    case Admission::Joined: return Json::object();
    case Admission::Started: break;
    default: throw refusal(admitted.decision);
  }
  job.cancel = std::move(admitted.cancel);
  const EntryId entry{job.ns, job.key};
  auto shared_job = std::make_shared<Job>(std::move(job));
  if (Status started = threads_.start([this, shared_job] { run(std::move(*shared_job)); }); !started) {
    // A record without a worker would block this entry until the program restarts.
    store_.abandon_fetch(entry);
    throw BridgeFailure(error_code::kFailed, "cannot start the download: " + started.error());
  }
  return Json::object();
}

Json CacheFetch::cancel_method(const std::string& label, const Json& raw) {
  const std::string id = Args(raw).required_string("id");
  if (!valid_request_id(id)) throw bad_input("id");
  cancel(label, id);
  return Json::object();
}

void CacheFetch::cancel(const std::string& label, const std::string& id) {
  if (store_.withdraw(label, id)) bridge_.queued_emit(label, "cache.fetch.failed", {{"id", id}, {"reason", kCanceled}});
}

void CacheFetch::release_window(const std::string& label) {
  store_.drop_pin_sets(label);
  for (const auto& id : store_.requests_of(label)) cancel(label, id);
}

void CacheFetch::run(Job job) {
  const EntryId entry{job.ns, job.key};
  const fs::path ns_dir = store_.namespace_directory(job.ns);
  const fs::path staging = ns_dir / (".part-" + uuid_v4());

  // A link in the namespace's place leads elsewhere: it goes alone, and the folder is made anew.
  std::error_code link_error;
  if (fs::is_symlink(fs::symlink_status(ns_dir, link_error))) fs::remove(ns_dir, link_error);
  if (make_private_folders(ns_dir) || create_private_folder(staging)) {
    deliver(entry, std::nullopt, kDisk);
    return;
  }

  std::string reason;
  std::string type;
  std::optional<std::uint64_t> content_length;
  std::uint64_t count = 0;
  std::optional<WritableFile> body;
  auto progress_from = std::chrono::steady_clock::now();

  auto fail = [&](const char* why) {
    reason = why;
    return HttpContinue::Stop;
  };
  HttpCallbacks callbacks;
  callbacks.on_head = [&](const HttpHead& head) {
    if (head.status == 401 || head.status == 403 || head.status == 404 || head.status == 410) return fail(kExpired);
    if (head.status != 200) return fail(kNetwork);
    content_length = parse_content_length(head.content_length);
    type = job.type ? *job.type : clean_media_type(head.content_type.value_or(""));
    auto created = WritableFile::create_new(staging / kBodyFile);
    if (!created) return fail(kDisk);
    body.emplace(std::move(*created));
    progress_from = std::chrono::steady_clock::now();
    return HttpContinue::Go;
  };
  callbacks.on_body = [&](std::string_view chunk) {
    if (job.cancel->load()) return fail(kCanceled);
    if (job.expected && saturating_add(count, chunk.size()) > *job.expected) return fail(kNetwork);
    if (!body->write_all(chunk)) return fail(kDisk);
    count += chunk.size();
    auto now = std::chrono::steady_clock::now();
    if (now - progress_from >= kProgressInterval) {
      progress_from = now;
      const std::vector<Subscriber> subscribers = store_.fetch_subscribers(entry);
      Json total = content_length ? Json(*content_length) : job.expected ? Json(*job.expected) : Json(nullptr);
      for (const auto& s : subscribers)
        bridge_.queued_emit(s.label, "cache.fetch.progress", {{"id", s.id}, {"received", count}, {"total", total}});
    }
    return HttpContinue::Go;
  };

  // Also polled while nothing arrives: a cancelled download of a stalled server gives up at once
  // instead of holding its key ("busy") and one of the places until the server sends again, and
  // at shutdown even a wait for a slow server is cut short.
  callbacks.abandoned = [this, &job] { return shutting_down_.load() || job.cancel->load(); };
  HttpOutcome outcome = http_.get({job.url, job.headers}, callbacks);
  if (outcome == HttpOutcome::TransportError && reason.empty()) reason = kNetwork;
  // Cut short by a cancel or by the quit: whatever arrived is a part, even when the server gave
  // no length to hold it against.
  if (outcome == HttpOutcome::StoppedByCaller && reason.empty()) reason = kCanceled;
  if (reason.empty()) {
    if (job.cancel->load())
      reason = kCanceled;
    else if ((content_length && *content_length != count) || (job.expected && *job.expected != count))
      reason = kNetwork;
  }
  if (body && !body->finish() && reason.empty()) reason = kDisk;

  std::optional<Meta> meta;
  if (reason.empty()) {
    const std::uint64_t created = store_.now_ms();
    Meta record{count, type, created, store_.now_ms()};
    if (write_file_synced(staging / kMetaFile, serialize_meta(record)) && store_.commit_fetch(entry, staging, record))
      meta = record;
    else
      reason = kDisk;
  }
  std::error_code ignored;
  if (!meta) fs::remove_all(staging, ignored);
  deliver(entry, meta, reason);
}

void CacheFetch::deliver(const EntryId& entry, const std::optional<Meta>& stored, const std::string& reason) {
  auto [subscribers, done] = store_.settle_fetch(entry, stored);
  for (const auto& s : subscribers) {
    if (done) {
      Json event = *done;
      event["id"] = s.id;
      event["ns"] = entry.first;
      event["cached"] = false;
      bridge_.queued_emit(s.label, "cache.fetch.done", std::move(event));
    } else {
      bridge_.queued_emit(s.label, "cache.fetch.failed", {{"id", s.id}, {"reason", reason}});
    }
  }
}

}  // namespace plimo::cache
