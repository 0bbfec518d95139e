/*
 * Answers the bridge's cache calls. register_methods sends them to route(), which picks a handler
 * by name; the handlers check their arguments through Args, ask the store, and wrap the result as
 * JSON. Failures leave as thrown BridgeFailure values, so what a handler returns is a success.
 * Fetching and cancelling are only passed on, through functions given at construction.
 */
#include "cache/cache_methods.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/base64.hpp"
#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "cache/cache_rules.hpp"

namespace plimo::cache {

namespace fs = std::filesystem;

namespace {

std::string namespace_arg(const Args& args) { return args.required_text("ns", contract::kNamespace); }

// All or nothing: one bad key refuses the whole list. The length is checked first, so an overlong
// list costs no copying. An empty list passes, and duplicates are kept.
std::vector<std::string> keys_arg(const Args& args, std::size_t most) {
  const Json* value = args.find("keys");
  if (value == nullptr || !value->is_array() || value->size() > most) throw bad_input("keys");
  std::vector<std::string> keys;
  keys.reserve(value->size());
  for (const Json& key : *value) {
    if (!key.is_string()) throw bad_input("keys");
    const auto& text = key.get_ref<const std::string&>();
    if (!contract::kEntryKey.accepts(text)) throw bad_input("keys");
    keys.push_back(text);
  }
  return keys;
}

}  // namespace

CacheMethods::CacheMethods(CacheStore& store, FetchMethod fetch, FetchMethod cancel,
                           WindowExists window_exists)
    : store_(store),
      fetch_(std::move(fetch)),
      cancel_(std::move(cancel)),
      window_exists_(std::move(window_exists)) {}

// The caller's label goes along with fetch, cancel and pin, whose effects belong to a window; the
// other handlers are not told who asks.
Json CacheMethods::route(const MethodCall& call) {
  const std::string& name = call.method;
  if (name == "cache.fetch") return fetch_(call.caller.label, call.args);
  if (name == "cache.fetch.cancel") return cancel_(call.caller.label, call.args);
  if (name == "cache.list") return list(call.args);
  if (name == "cache.read") return read(call.args);
  if (name == "cache.pin") return pin(call.caller.label, call.args);
  if (name == "cache.remove") return remove(call.args);
  if (name == "cache.clear") return clear(call.args);
  if (name == "cache.usage") return usage();
  throw BridgeFailure(error_code::kUnsupported, name);
}

Json CacheMethods::list(const Json& args) {
  const std::string ns = namespace_arg(Args(args));
  Json entries(Json::value_t::array);
  entries.get_ref<Json::array_t&>() = store_.list(ns);
  return {{"entries", std::move(entries)}};
}

Json CacheMethods::read(const Json& raw) {
  const Args args(raw);
  const std::string ns = namespace_arg(args);
  const std::string key = args.required_text("key", contract::kEntryKey);
  const std::uint64_t offset = args.optional_whole_number("offset").value_or(0);
  const std::uint64_t limit =
      std::min(args.optional_whole_number("length").value_or(contract::kMaxReadBytes), contract::kMaxReadBytes);

  const auto meta = store_.load_and_touch(ns, key);
  if (!meta) throw failed("missing");
  // The entry can go between the metadata lookup and this open, so a body that will not open is
  // reported as missing too.
  auto file = ReadOnlyFile::open_regular(store_.body_path(ns, key));
  if (!file) throw failed("missing");
  // Offsets past what a file can hold read as its end rather than as a failed seek.
  constexpr auto kLastPosition = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::string bytes;
  // Subtracting avoids a sum that wraps: at offset 2^64 - 1 with a limit of 10, offset + limit
  // would come to 9 and pass, while this test fails and leaves bytes empty.
  if (offset <= kLastPosition - limit) {
    auto got = file->read_at(offset, limit);
    if (!got) throw failed("disk");
    bytes = std::move(*got);
  }
  // With a size of 100, reading 20 from offset 90 gets 10 bytes and reaches the end, while reading
  // 5 stops at 95 and does not. An offset past the end gives no data and eof true.
  const bool eof = saturating_add(offset, bytes.size()) >= meta->size;
  return {{"data", base64_encode(bytes)}, {"eof", eof}, {"size", meta->size}, {"type", meta->type}};
}

Json CacheMethods::pin(const std::string& label, const Json& raw) {
  const Args args(raw);
  const std::string ns = namespace_arg(args);
  const std::vector<std::string> keys = keys_arg(args, contract::kMaxPinKeys);
  if (!store_.set_pins(label, ns, {keys.begin(), keys.end()}, [&] { return window_exists_(label); }))
    throw failed(std::string(contract::kWindowClosed));
  return Json::object();
}

Json CacheMethods::remove(const Json& raw) {
  const Args args(raw);
  const std::string ns = namespace_arg(args);
  const std::vector<std::string> keys = keys_arg(args, contract::kMaxRemoveKeys);
  return {{"removed", store_.remove_entries(ns, keys)}};
}

Json CacheMethods::clear(const Json& raw) {
  return {{"removed", store_.clear(namespace_arg(Args(raw)))}};
}

Json CacheMethods::usage() {
  std::uint64_t total = 0;
  Json namespaces = Json::object();
  const auto root = store_.root();
  std::error_code ec;
  fs::directory_iterator it;
  if (root) it = fs::directory_iterator(*root, ec);
  // Having no cache folder to read is no failure: the answer is an empty object and a total of 0.
  if (!root || ec) return {{"namespaces", std::move(namespaces)}, {"total", total}};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string ns = utf8_from_path(it->path().filename());
    if (!contract::kNamespace.accepts(ns)) continue;
    const NamespaceTally tally = store_.tally(ns);
    namespaces[ns] = {{"bytes", tally.bytes}, {"count", tally.count}};
    total = saturating_add(total, tally.bytes);
  }
  return {{"namespaces", std::move(namespaces)}, {"total", total}};
}

void CacheMethods::register_methods(Dispatcher& dispatcher) {
  // The handler keeps a bare this pointer, so this object must outlive the dispatcher's use of it.
  dispatcher.add_family(std::string(kCachePrefix), RunOn::BlockingPool,
                        [this](const MethodCall& call) { return route(call); });
}

}  // namespace plimo::cache
