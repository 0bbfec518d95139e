/*
 * Downloads files into the cache on background threads and tells the windows that asked. fetch()
 * checks the arguments, then asks the store to admit the request, which is answered from the
 * cache, joined to a running download, given a thread of its own, or refused. run() does the
 * transfer on that thread, and deliver() settles the entry and sends each subscriber its ending.
 * Records of requests and their cancel flags come from the store, so cancelling goes through it
 * too.
 */
#include "cache/cache_fetch.hpp"

#include <algorithm>
#include <variant>

#include "base/file_io.hpp"
#include "base/private_folders.hpp"
#include "base/random_id.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "cache/cache_rules.hpp"
#include "cache/entry_files.hpp"
#include "cache/media_type.hpp"
#include "net/transfer.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

namespace {

using transfer_reason::kCanceled;
using transfer_reason::kDisk;

bool valid_header_name(const std::string& name) {
  if (!contract::kHeaderName.accepts(name)) return false;
  // Compared in lower case, so "Range" is refused like "range"; such a header could turn the
  // answer into a part of the file.
  std::string lower = lower_ascii(name);
  return lower != "host" && lower != "range" && lower != "connection" && lower != "content-length" &&
         lower != "transfer-encoding";
}

bool valid_header_value(const std::string& value) {
  return contract::kHeaderValue.accepts(value) && !has_control_character(value);
}

// The failure each refusal of admission answers.
BridgeFailure refusal(Admission decision) {
  switch (decision) {
    case Admission::WindowClosed: return {error_code::kFailed, std::string(contract::kWindowClosed)};
    case Admission::DuplicateId: return bad_input("duplicate id");
    case Admission::Busy: return {error_code::kFailed, "busy"};
    case Admission::Capacity: return {error_code::kFailed, "capacity"};
    default: return {error_code::kFailed, "too many"};
  }
}

}  // namespace

// What one download thread works from, holding its own copies of the page's arguments, so that it
// does not depend on the call that started it. The cancel flag comes from the store's admission
// and is polled during the transfer.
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
  // Both stop signals go out before the join, which could otherwise wait for whole downloads to
  // finish.
  shutting_down_ = true;
  store_.cancel_all_fetches();
  threads_.join_all();
}

// The arguments are checked before admission, so a bad one leaves no record in the store. An empty
// object means the request was accepted; how it ends is told by events.
Json CacheFetch::fetch(const std::string& label, const Json& raw) {
  Args args(raw);
  Job job;
  job.ns = args.required_text("ns", contract::kNamespace);
  job.key = args.required_text("key", contract::kEntryKey);
  const std::string id = args.required_text("id", contract::kRequestId);
  job.url = args.required_string("url");
  auto url = Url::parse(job.url);
  if (!url || !url->is_https_without_credentials()) throw bad_input("url");
  if (const Json* headers = args.find("headers")) {
    if (!headers->is_object() || headers->size() > contract::kMaxFetchHeaders) throw bad_input("headers");
    // The object keeps its members in ascending byte order of their names: the order they are sent in.
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string() || !valid_header_name(name) || !valid_header_value(value.get<std::string>()))
        throw bad_input("headers");
      job.headers.emplace_back(name, value.get<std::string>());
    }
  }
  // An expectedSize of 0 is the same as none at all, while a budgetBytes of 0 is refused.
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
      bridge_.queued_emit(label, Events::kCacheFetchDone, std::move(done));
      return Json::object();
    }
    case Admission::Joined: return Json::object();
    case Admission::Started: break;
    default: throw refusal(admitted.decision);
  }
  job.cancel = std::move(admitted.cancel);
  // Copied before the move below, which may empty the strings; abandon_fetch still needs them.
  const EntryId entry{job.ns, job.key};
  auto shared_job = std::make_shared<Job>(std::move(job));
  if (Status started = threads_.start([this, shared_job] { run(std::move(*shared_job)); }); !started) {
    // A record without a worker would block this entry until the program restarts.
    store_.abandon_fetch(entry);
    throw failed("cannot start the download: " + started.error());
  }
  return Json::object();
}

Json CacheFetch::cancel_method(const std::string& label, const Json& raw) {
  const std::string id = Args(raw).required_text("id", contract::kRequestId);
  cancel(label, id);
  return Json::object();
}

void CacheFetch::cancel(const std::string& label, const std::string& id) {
  // An id the store does not withdraw brings no event, and cancel_method still answers with an
  // empty object.
  if (store_.withdraw(label, id)) bridge_.queued_emit(label, Events::kCacheFetchFailed, {{"id", id}, {"reason", kCanceled}});
}

void CacheFetch::release_window(const std::string& label) {
  store_.drop_pin_sets(label);
  for (const auto& id : store_.requests_of(label)) cancel(label, id);
}

// Builds the body and its metadata in a staging folder and asks the store to commit it only when
// both are written. Both ways out end in deliver(), so the subscribers hear of a failed setup as
// well.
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

  std::string type;
  TransferPlan plan{.request = {job.url, job.headers}, .expected_size = job.expected};
  plan.open = [&](const HttpHead& head) {
    // The caller's type wins over the server's. The value is kept outside the lambda because the
    // metadata needs it after the transfer.
    type = job.type ? *job.type : clean_media_type(head.content_type.value_or(""));
    return WritableFile::create_new(staging / kBodyFile);
  };
  // The quit also cuts a transfer short: whatever arrived is a part, even when the server gave
  // no length to hold it against.
  plan.stop = [this, &job] { return shutting_down_.load() || job.cancel->load(); };
  plan.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    const Json total_json = total ? Json(*total) : Json(nullptr);
    // Looked up anew on each report, so a request that joined halfway hears of the rest.
    for (const auto& s : store_.fetch_subscribers(entry))
      bridge_.queued_emit(s.label, Events::kCacheFetchProgress, {{"id", s.id}, {"received", received}, {"total", total_json}});
  };
  const TransferResult result = transfer(http_, plan);

  std::string reason = result.failure ? result.failure : "";
  std::optional<Meta> meta;
  if (reason.empty()) {
    const std::uint64_t created = store_.now_ms();
    Meta record{result.received, type, created, store_.now_ms()};
    // The order matters: the metadata goes in before the commit, and a failed write skips the
    // commit.
    if (write_file_synced(staging / kMetaFile, serialize_meta(record)) && store_.commit_fetch(entry, staging, record))
      meta = record;
    else
      reason = kDisk;
  }
  std::error_code ignored;
  // Clears any partial body as well; after a commit the staging path is left to the store.
  if (!meta) fs::remove_all(staging, ignored);
  deliver(entry, meta, reason);
}

void CacheFetch::deliver(const EntryId& entry, const std::optional<Meta>& stored, const std::string& reason) {
  auto [subscribers, done] = store_.settle_fetch(entry, stored);
  for (const auto& s : subscribers) {
    if (done) {
      // Each subscriber gets its own copy under its own id: requests "a" and "b" joined to one
      // download bring two events that differ only in "id".
      Json event = *done;
      event["id"] = s.id;
      event["ns"] = entry.first;
      event["cached"] = false;
      bridge_.queued_emit(s.label, Events::kCacheFetchDone, std::move(event));
    } else {
      bridge_.queued_emit(s.label, Events::kCacheFetchFailed, {{"id", s.id}, {"reason", reason}});
    }
  }
}

}  // namespace plimo::cache
