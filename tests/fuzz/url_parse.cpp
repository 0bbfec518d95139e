// The portable URL parser against libcurl's URL API, whose rules it follows: a hierarchical URL
// the parser accepts must be one libcurl accepts too, read with the same host, port, credentials,
// path, query and fragment. The navigation policy and the origin checks read URLs with the first; on Linux the
// HTTP client connects with the second, so a disagreement on the host or the credentials would
// let a check pass for one address while another is fetched.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "base/url.hpp"
#include "fuzz_check.hpp"

namespace plimo::fuzz {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

struct Reading {
  std::string host;
  std::optional<int> port;
  bool credentials = false;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// libcurl's reading, in the parser's terms: an explicit default port is no port, an empty path
// is "/", and an empty "?" or "#" is kept as an empty part (libcurl drops them).
std::optional<Reading> curl_reading(const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Reading r;
  auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  r.host = lower_ascii(std::move(*host));
  const std::string scheme = lower_ascii(part(u.get(), CURLUPART_SCHEME).value_or(""));
  if (auto port = part(u.get(), CURLUPART_PORT); port && std::stoi(*port) != default_port(scheme))
    r.port = std::stoi(*port);
  r.credentials = part(u.get(), CURLUPART_USER).has_value() || part(u.get(), CURLUPART_PASSWORD).has_value();
  r.path = part(u.get(), CURLUPART_PATH).value_or("/");
  if (r.path.empty()) r.path = "/";
  r.query = part(u.get(), CURLUPART_QUERY);
  r.fragment = part(u.get(), CURLUPART_FRAGMENT);
  const auto hash = text.find('#');
  if (!r.fragment && hash != std::string::npos) r.fragment = std::string();
  const auto question = text.find('?');
  if (!r.query && question != std::string::npos && question < hash) r.query = std::string();
  return r;
}

}  // namespace
}  // namespace plimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  const std::string text(text_of(data, size));
  const auto ours = plimo::Url::parse(text);
  // Opaque URLs (about:, data:, blob:, mailto:) are never handed to libcurl.
  if (ours && ours->opaque()) return 0;
  // Refusing what libcurl would take is the safe side (the parser keeps to the URL standard's
  // scheme rules and turns away local files and unescaped controls); taking what libcurl reads
  // otherwise is not.
  if (!ours) return 0;
  const auto theirs = curl_reading(text);
  FUZZ_REQUIRE(theirs.has_value());
  FUZZ_REQUIRE(ours->host() == theirs->host);
  FUZZ_REQUIRE(ours->port() == theirs->port);
  FUZZ_REQUIRE(ours->has_credentials() == theirs->credentials);
  FUZZ_REQUIRE(ours->path() == theirs->path);
  FUZZ_REQUIRE(ours->query() == theirs->query);
  FUZZ_REQUIRE(ours->fragment() == theirs->fragment);
  return 0;
}
