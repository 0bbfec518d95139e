/*
 * Answers requests for cache entries in two stages. plan() settles the status and headers from the
 * method, the token, the entry's record and the Range header, and names the slice of the body file
 * to send. execute() then reads that slice into memory, while respond() passes on the open file
 * instead when the request can stream. handler() runs respond() on a pool thread and turns
 * exceptions into a 500. Headers are overwritten, erased and trimmed by position, so the fixed
 * ones must keep their order and further ones go behind them.
 */
#include "cache/scheme_server.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "base/file_io.hpp"

namespace plimo::cache {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
// Zero-based position of Content-Type in fixed_headers(); plan() overwrites that slot, so the two
// must change together.
constexpr std::size_t kContentTypeIndex = 4;
// The fixed headers begin with the four Access-Control ones.
constexpr std::ptrdiff_t kCorsHeaders = 4;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The octet-stream type is the fallback: it stays unless plan() finds a record whose type can be
// sent as a header value.
Headers fixed_headers(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
          {"Access-Control-Allow-Headers", "Range"},
          {"Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges"},
          {"Content-Type", std::string(kOctetStream)},
          {"Cache-Control", "no-store"},
          {"Accept-Ranges", "bytes"}};
}

// The path of the request URI without query or fragment. The web view hands over absolute URIs;
// a bare path (as an HTTP listener receives it) is taken as it is.
std::string_view path_of(std::string_view uri) {
  std::string_view rest = uri;
  if (!rest.starts_with('/')) {
    const std::size_t colon = rest.find(':');
    const std::size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
      rest.remove_prefix(colon + 1);
    if (rest.starts_with("//")) {
      const std::size_t end = rest.find_first_of("/?#", 2);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

// The token is the path with its leading slashes removed, undecoded: any other spelling is
// simply not a token.
std::string_view token_of(std::string_view uri) {
  std::string_view path = path_of(uri);
  // A path that is empty or all slashes gives npos here; the min turns that into the full length,
  // so the token comes out empty.
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  return path;
}

// Folds ASCII letters only, independent of the locale; texts of different length are never equal.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The first match wins when a header is repeated. The view points into `headers`, which must
// outlive it.
std::optional<std::string_view> first_header(const Headers& headers, std::string_view name) {
  for (const auto& [header, value] : headers)
    if (iequals(header, name)) return std::string_view(value);
  return std::nullopt;
}

bool printable_or_tab(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// A record written by hand may carry a type the web view would refuse as a header value.
bool usable_header_value(std::string_view value) {
  if (value.empty() || value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
      value.back() == '\t')
    return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return printable_or_tab(static_cast<unsigned char>(c)); });
}

// Unsigned decimal of at most 64 bits with an optional single leading "+"; nothing else.
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
};

// None leads to the whole body, Unsatisfiable to a 416 and Range to a 206.
enum class RangeKind { None, Unsatisfiable, Range };

struct RangeRequest {
  RangeKind kind = RangeKind::None;
  ByteRange range;
};

// A missing, empty or unprintable header is ignored and the whole body served; a printable one
// that does not give a single valid range is unsatisfiable. A list such as "bytes=0-1,4-5" ends
// there too, because "1,4-5" is no number.
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  constexpr RangeRequest none{RangeKind::None, {}};
  constexpr RangeRequest unsatisfiable{RangeKind::Unsatisfiable, {}};
  if (!header || header->empty()) return none;
  const std::string_view value = *header;
  if (!std::all_of(value.begin(), value.end(),
                   [](char c) { return printable_or_tab(static_cast<unsigned char>(c)); }))
    return none;
  // Refusing an empty body here also keeps the `size - 1` below from wrapping.
  if (size == 0 || !value.starts_with("bytes=")) return unsatisfiable;
  const std::string_view spec = value.substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return unsatisfiable;
  const std::string_view first = spec.substr(0, dash);
  const std::string_view last = spec.substr(dash + 1);

  ByteRange range;
  if (first.empty()) {
    auto suffix = range_number(last);
    if (!suffix || *suffix == 0) return unsatisfiable;
    // A suffix counts from the end: for 1000 bytes "bytes=-200" gives 800 to 999, and
    // "bytes=-5000" gives the whole body.
    range.start = *suffix > size ? 0 : size - *suffix;
    range.end = size - 1;
    return {RangeKind::Range, range};
  }
  auto start = range_number(first);
  if (!start) return unsatisfiable;
  range.start = *start;
  if (last.empty()) {
    range.end = size - 1;
  } else {
    auto end = range_number(last);
    if (!end) return unsatisfiable;
    // An end past the body is cut to its last byte: "bytes=900-5000" of 1000 bytes becomes 900 to
    // 999.
    range.end = std::min(*end, size - 1);
  }
  if (range.start >= size || range.end < range.start) return unsatisfiable;
  return {RangeKind::Range, range};
}

std::string content_range(std::uint64_t start, std::uint64_t end, std::uint64_t size) {
  return "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size);
}

}  // namespace

// Dropping what follows the fixed headers removes the Content-Range and Content-Length that
// described the unsent slice. It copies from the plan, so callers must use it before moving the
// headers out.
platform::SchemeResponse SchemePlan::failed(int failure_status) const {
  platform::SchemeResponse response;
  response.status = failure_status;
  response.headers.assign(headers.begin(),
                          headers.begin() + static_cast<std::ptrdiff_t>(std::min(headers.size(), kFixedHeaders)));
  return response;
}

// The store is kept by reference and must outlive the server.
SchemeServer::SchemeServer(CacheStore& store, std::string allowed_origin)
    : store_(store), allowed_origin_(std::move(allowed_origin)) {}

SchemePlan SchemeServer::plan(const platform::SchemeRequest& request, bool stream) {
  SchemePlan out;
  out.headers = fixed_headers(allowed_origin_);
  if (request.method == "OPTIONS") {
    // Any local process can reach the loopback listener; a preflight answers only for what a page
    // already holds, an entry's token, and tells nobody else which origin may read the answers.
    // The entry is not touched: a preflight reads nothing.
    if (store_.resolve_token(std::string(token_of(request.url)))) {
      out.status = 204;
    } else {
      out.status = 404;
      // This shifts the remaining headers, so kContentTypeIndex no longer fits the list; the plan
      // is returned without using it again.
      out.headers.erase(out.headers.begin(), out.headers.begin() + kCorsHeaders);
    }
    return out;
  }
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") {
    out.status = 405;
    return out;
  }
  const auto entry = store_.resolve_token(std::string(token_of(request.url)));
  if (!entry) {
    out.status = 404;
    return out;
  }
  const auto meta = store_.load_and_touch(entry->first, entry->second);
  if (!meta) {
    out.status = 404;
    return out;
  }
  if (usable_header_value(meta->type)) out.headers[kContentTypeIndex].second = meta->type;
  const std::uint64_t size = meta->size;

  const RangeRequest range = parse_range(first_header(request.headers, "Range"), size);
  if (range.kind == RangeKind::Unsatisfiable) {
    out.status = 416;
    out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    out.headers.emplace_back("Content-Length", "0");
    return out;
  }
  const bool partial = range.kind == RangeKind::Range;
  const std::uint64_t start = partial ? range.range.start : 0;
  // Both ends are inclusive, hence the one more: 0 to 499 is 500 bytes.
  std::uint64_t length = partial ? range.range.end - range.range.start + 1 : size;
  out.status = partial ? 206 : 200;

  // HEAD reports the range as asked; the caps below only bound what is read into memory.
  if (!head && !stream) {
    if (partial) {
      // A shortened range is still a valid 206, as Content-Range is built from the capped length.
      // "bytes=0-" on a 20 MiB body yields bytes 0-8388607/20971520, and the client can ask for
      // the rest. A whole body cannot be shortened that way, so it gets a 413.
      length = std::min(length, kMaxRangeAnswer);
    } else if (length > kMaxWholeAnswer) {
      out.status = 413;
      out.headers.emplace_back("Content-Length", "0");
      return out;
    }
  }
  if (partial) out.headers.emplace_back("Content-Range", content_range(start, start + length - 1, size));
  out.headers.emplace_back("Content-Length", std::to_string(length));
  // HEAD leaves the slice empty, so execute() and respond() send the headers alone, with
  // Content-Length still giving the size a GET would be planned with.
  if (!head) out.body = FileSlice{store_.body_path(entry->first, entry->second), start, length};
  return out;
}

platform::SchemeResponse SchemeServer::execute(SchemePlan plan) {
  if (!plan.body) return {plan.status, std::move(plan.headers), {}, {}};
  auto file = ReadOnlyFile::open_regular(plan.body->path);
  if (!file) return plan.failed(404);
  const auto length = static_cast<std::size_t>(plan.body->length);
  // Uncleared: the read overwrites every byte that is sent, and clearing megabytes costs about as
  // much as reading them from a warm file.
  std::shared_ptr<char[]> bytes = std::make_shared_for_overwrite<char[]>(length);
  const auto filled = file->read_into(plan.body->offset, bytes.get(), length);
  // Content-Length already promises the full slice, so a file that has become shorter gives a 500
  // rather than a partial body.
  if (!filled || *filled != length) return plan.failed(500);
  return {plan.status, std::move(plan.headers), platform::SchemeBody(std::move(bytes), length), {}};
}

platform::SchemeResponse SchemeServer::respond(const platform::SchemeRequest& request) {
  if (!request.can_stream) return execute(plan(request));
  SchemePlan planned = plan(request, true);
  if (!planned.body) return {planned.status, std::move(planned.headers), {}, {}};
  auto file = ReadOnlyFile::open_regular(planned.body->path);
  if (!file) return planned.failed(404);
  // Shared ownership keeps the file open for as long as the response's body is held, after this
  // function has returned.
  auto shared = std::make_shared<const ReadOnlyFile>(std::move(*file));
  return {planned.status, std::move(planned.headers), {},
          platform::FileBody{std::move(shared), planned.body->offset, planned.body->length}};
}

platform::SchemeResponse SchemeServer::internal_error() const {
  return {500, fixed_headers(allowed_origin_), {}, {}};
}

platform::SchemeHandler SchemeServer::handler(ThreadPool& pool) {
  return [this, &pool](platform::SchemeRequest request, platform::SchemeResponder respond) {
    // Shared between the task and this function, because the responder is still needed here when
    // the pool refuses the task.
    auto job = std::make_shared<std::pair<platform::SchemeRequest, platform::SchemeResponder>>(
        std::move(request), std::move(respond));
    Status queued = pool.submit([this, job] {
      platform::SchemeResponse response;
      try {
        // `this->` is needed: the handler's parameter `respond` hides the method of the same name.
        response = this->respond(job->first);
      } catch (const std::exception&) {
        response = internal_error();
      }
      job->second(std::move(response));
    });
    // A refused task is answered at once on the calling thread, so the request does not stay open.
    if (!queued) job->second(internal_error());
  };
}

}  // namespace plimo::cache
