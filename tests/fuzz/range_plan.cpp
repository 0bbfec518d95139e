// The scheme server's request planner (the web view's scheme and the media listener both plan
// with it) against a slow reference written here from the rules: same status, same headers, same
// slice of the body file, and for small answers the same bytes.
//
// Input: byte 0 picks the entry, byte 1 the method and whether the transport streams, byte 2 the
// form of the address; the rest are header lines "name:value". With the last address form the
// first line is the address itself.
#include <filesystem>
#include <fstream>
#include <cctype>

#include "cache/scheme_server.hpp"
#include "fuzz_check.hpp"
#include "support/scheme_headers.hpp"
#include "support/temp_dir.hpp"

namespace plimo::fuzz {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The server under test and the expected headers are both built from this one value, so their
// origin headers can be compared exactly.
constexpr const char* kOrigin = "https://plimo.example";
constexpr std::uint64_t kMiB = 1 << 20;

struct Sample {
  const char* key;
  std::uint64_t size;
  const char* type;
  bool sparse;  // too large to write out: a file of holes
};
// The index of a sample is also the index of its token in the store. The last two sizes sit just
// over the caps of in-memory answers: 9 MiB over 8 MiB for a range, 65 MiB over 64 MiB for a whole
// body. The leading space of " text/plain" and the control byte in "ctl" make the expected type
// fall back to application/octet-stream, while the inner tab of "a\tb" is kept.
const Sample kSamples[] = {
    {"empty", 0, "text/plain", false},        {"one", 1, "image/png", false},
    {"small", 777, "video/mp4", false},       {"typed", 64, " text/plain", false},
    {"ctl", 64, "text/pl\x01in", false},      {"tab", 64, "a\tb", false},
    {"range-cap", 9 * kMiB, "video/mp4", true}, {"whole-cap", 65 * kMiB, "audio/mpeg", true},
};

// The pattern repeats every 23 bytes, so a slice that starts a few bytes off shows wrong letters:
// offset 25 must read 'c', since 25 % 23 is 2.
char byte_at(std::uint64_t i) { return static_cast<char>('a' + i % 23); }

struct Store {
  testing::TempDir dir{"fuzz-range"};
  cache::CacheStore store{[] { return std::uint64_t{0}; }};  // never touches a record
  cache::SchemeServer server{store, kOrigin};
  std::vector<std::string> tokens;

  Store() {
    FUZZ_REQUIRE(store.initialize(dir / "cache").ok());
    store.wait_until_repaired();
    for (const auto& sample : kSamples) {
      const fs::path entry = dir / "cache" / "ns" / sample.key;
      fs::create_directories(entry);
      const cache::Meta meta{sample.size, sample.type, 1, 1};
      std::ofstream(entry / "meta.json") << cache::serialize_meta(meta);
      std::ofstream body(entry / "body", std::ios::binary);
      if (!sample.sparse)
        for (std::uint64_t i = 0; i < sample.size; ++i) body.put(byte_at(i));
      body.close();
      if (sample.sparse) fs::resize_file(entry / "body", sample.size);
      const std::string src = store.entry_object("ns", sample.key, meta)["src"];
      tokens.push_back(src.substr(std::string(cache::kSrcPrefix).size()));
    }
  }
};

// The reference's number: decimal digits after at most one "+", no more than 2^64 - 1.
std::optional<std::uint64_t> number(const std::string& text) {
  // "+5" reads as 5; "" and "+" have no digits and give nothing, and in "++5" the second sign
  // fails the digit test.
  const std::size_t digits_from = text.starts_with('+') ? 1 : 0;
  if (text.size() == digits_from) return std::nullopt;
  // The value is at most 2^64 - 1 before each step, so ten times it plus a digit fits in 128 bits.
  // Testing after every digit refuses 18446744073709551616, and digit strings of any length,
  // before anything can wrap.
  unsigned __int128 value = 0;
  for (std::size_t i = digits_from; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

// The slice stays unset when no body is to be sent: for HEAD and for every refusal. A GET of the
// empty entry still has one, of length 0.
struct Answer {
  int status = 0;
  Headers headers;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> slice;  // offset, length
};

Headers fixed(const std::string& type) { return plimo::testing::fixed_scheme_headers(kOrigin, type); }

// Empty text passes, so callers that care test for it themselves.
bool printable(const std::string& text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Answer reference(const std::string& method, bool stream, const Sample* sample, const Headers& request) {
  Answer out;
  out.headers = fixed("application/octet-stream");
  if (method == "OPTIONS") {
    if (sample != nullptr) return {204, out.headers, {}};
    // Nothing about who may read: the Access-Control headers come first and are left out.
    return {404, Headers(out.headers.begin() + 4, out.headers.end()), {}};
  }
  if (method != "GET" && method != "HEAD") return {405, out.headers, {}};
  if (sample == nullptr) return {404, out.headers, {}};
  const std::string type = sample->type;
  if (!type.empty() && printable(type) && type.front() != ' ' && type.back() != ' ' && type.front() != '\t' &&
      type.back() != '\t')
    out.headers = fixed(type);
  const std::uint64_t size = sample->size;

  std::optional<std::string> range;
  for (const auto& [name, value] : request)
    if (lower(name) == "range") {
      range = value;
      break;
    }
  // A range header the server should ignore: absent, empty, or not plain text.
  const bool ranged = range && !range->empty() && printable(*range);
  std::uint64_t first = 0, last = size - 1;
  bool satisfiable = true;
  if (ranged) {
    // "bytes=<first>-<last>", split at the first dash.
    const std::size_t dash = range->find('-');
    satisfiable = size > 0 && range->rfind("bytes=", 0) == 0 && dash != std::string::npos && dash >= 6;
    const std::string from = satisfiable ? range->substr(6, dash - 6) : "";
    const std::string to = satisfiable ? range->substr(dash + 1) : "";
    if (satisfiable && from.empty()) {
      const auto suffix = number(to);
      satisfiable = suffix && *suffix > 0;
      if (satisfiable) first = *suffix >= size ? 0 : size - *suffix;
    } else if (satisfiable) {
      const auto start = number(from);
      const auto end = to.empty() ? std::optional<std::uint64_t>(size - 1) : number(to);
      satisfiable = start && end && *start < size && *end >= *start;
      if (satisfiable) {
        first = *start;
        last = std::min(*end, size - 1);
      }
    }
  }
  if (!satisfiable) {
    out.status = 416;
    out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    out.headers.emplace_back("Content-Length", "0");
    return out;
  }
  std::uint64_t length = ranged ? last - first + 1 : size;
  const bool in_memory = method == "GET" && !stream;
  if (in_memory && !ranged && size > 64 * kMiB) {
    out.status = 413;
    out.headers.emplace_back("Content-Length", "0");
    return out;
  }
  if (in_memory && ranged && length > 8 * kMiB) length = 8 * kMiB;
  out.status = ranged ? 206 : 200;
  if (ranged)
    out.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(first + length - 1) + "/" + std::to_string(size));
  out.headers.emplace_back("Content-Length", std::to_string(length));
  if (method == "GET") out.slice = {{first, length}};
  return out;
}

// A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb" gives "a",
// "" and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

}  // namespace
}  // namespace plimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  // Destroyed by libFuzzer's exit(), which removes its folder of sample entries with it.
  static Store rig;
  if (size < 3) return 0;
  const char* const methods[] = {"GET", "HEAD", "OPTIONS", "POST", "get", ""};
  // One choice more than there are samples: the extra one stands for an unknown entry, expected to
  // give 404.
  const std::size_t entry = data[0] % (std::size(kSamples) + 1);
  // Bit 0 is the streaming flag, so the method comes from the bits above it: 5 means OPTIONS with
  // streaming.
  const std::string method = methods[(data[1] >> 1) % std::size(methods)];
  const bool stream = data[1] & 1;
  std::vector<std::string> rest = lines(text_of(data + 3, size - 3));

  const std::string token = entry < std::size(kSamples) ? rig.tokens[entry] : "0123456789abcdef0123456789abcdef";
  const Sample* sample = entry < std::size(kSamples) ? &kSamples[entry] : nullptr;
  std::string url;
  // The first five forms name the same token behind different prefixes, slashes, queries and
  // fragments, and all must plan alike.
  switch (data[2] % 6) {
    case 0: url = std::string(plimo::cache::kSrcPrefix) + token; break;
    case 1: url = "/" + token; break;
    case 2: url = "//" + token + "?t=1"; break;
    case 3: url = std::string(plimo::cache::kSrcPrefix) + token + "#frag"; break;
    case 4: url = "https://plimo-cache.localhost//" + token + "?a#b"; break;
    default:
      url = rest.empty() ? "" : rest.front();
      if (!rest.empty()) rest.erase(rest.begin());
      sample = nullptr;  // judged below by what it names
  }
  plimo::platform::SchemeRequest request{method, url, {}, stream};
  // Only the first colon splits, and nothing is trimmed: "range: bytes=0-1" keeps its leading
  // space and so is expected to give 416. A line without a colon is a name with an empty value.
  for (const auto& line : rest) {
    const auto colon = line.find(':');
    request.headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1));
  }

  const plimo::cache::SchemePlan plan = rig.server.plan(request, stream);
  if (data[2] % 6 == 5) {
    // A free-form address is not read against the reference; it reaches an entry only by naming its token.
    if (plan.status != 404 && plan.status != 204 && plan.status != 405) {
      // The three statuses let through need no entry; any other one means that an entry was found.
      bool names_token = false;
      for (const auto& t : rig.tokens) names_token = names_token || url.find(t) != std::string::npos;
      FUZZ_REQUIRE(names_token);
    }
    return 0;
  }
  const Answer expected = reference(method, stream, sample, request.headers);
  FUZZ_REQUIRE(plan.status == expected.status);
  FUZZ_REQUIRE(plan.headers == expected.headers);
  FUZZ_REQUIRE(plan.body.has_value() == expected.slice.has_value());
  // Past this point the sample is not null, because the reference gives a slice only for a known
  // entry.
  if (!plan.body) return 0;
  FUZZ_REQUIRE(plan.body->offset == expected.slice->first && plan.body->length == expected.slice->second);
  FUZZ_REQUIRE(plan.body->path == rig.store.body_path("ns", sample->key));
  // Sparse bodies hold zeros instead of the pattern and are too large to load on every input, so
  // for them the comparison of plans is all.
  if (!sample->sparse && !stream) {
    const auto response = rig.server.respond(request);
    FUZZ_REQUIRE(response.status == plan.status && response.body.size() == plan.body->length);
    for (std::uint64_t i = 0; i < plan.body->length; ++i)
      FUZZ_REQUIRE(response.body.data()[i] == byte_at(plan.body->offset + i));
  }
  return 0;
}
