// The "url" argument of cache.fetch and files.download, through the methods themselves: only an
// https address without a user name or password gets past the argument checks. An accepted
// address is also read back the way the HTTP client will read it (libcurl, its default
// schemes): https, no credentials, a host. Nothing reaches the network: the window is gone and
// there is no Downloads folder, so each method stops with its own failure right after the check.
#include <curl/curl.h>

#include <cstdlib>

#include "cache/cache_fetch.hpp"
#include "files/downloads.hpp"
#include "fuzz_check.hpp"
#include "support/fake_web_view_host.hpp"

namespace plimo::fuzz {
namespace {

class NoNetwork : public HttpClient {
 public:
  HttpOutcome get(const HttpRequest&, const HttpCallbacks&) override { std::abort(); }
};

struct Rig {
  Addresses addresses = *Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"});
  testing::FakeWebViewHost web;
  Bridge bridge{addresses, web};
  Diagnostics diagnostics;
  cache::CacheStore store{[] { return std::uint64_t{0}; }};
  NoNetwork network;
  cache::CacheFetch fetch{store, bridge, network, [](const std::string&) { return false; }};
  testing::FakeKnownFolders folders{std::nullopt, std::nullopt};
  testing::FakeDesktop desktop;
  files::Downloads downloads{bridge, folders, desktop, diagnostics, std::make_unique<NoNetwork>()};
};

// "BAD_INPUT" "url": refused by the address check; the failure that follows it: accepted.
bool accepted(const std::function<void()>& call, std::string_view after_check) {
  try {
    call();
  } catch (const BridgeFailure& failure) {
    if (failure.code() == error_code::kBadInput && failure.message() == "url") return false;
    FUZZ_REQUIRE(failure.message().find(after_check) != std::string::npos);
    return true;
  }
  FUZZ_REQUIRE(false);  // neither method may get further than its check here
  return false;
}

// How the HTTP client reads the address.
void check_as_fetched(const std::string& url) {
  CURLU* u = curl_url();
  FUZZ_REQUIRE(curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK);
  char* part = nullptr;
  FUZZ_REQUIRE(curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && std::string_view(part) == "https");
  curl_free(part);
  part = nullptr;
  FUZZ_REQUIRE(curl_url_get(u, CURLUPART_USER, &part, 0) == CURLUE_NO_USER);
  FUZZ_REQUIRE(curl_url_get(u, CURLUPART_PASSWORD, &part, 0) == CURLUE_NO_PASSWORD);
  FUZZ_REQUIRE(curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part[0] != '\0');
  curl_free(part);
  curl_url_cleanup(u);
}

// The reference: "https://" in any case (more slashes are read as these two, as browsers and
// libcurl both do), then an authority without "@", and no space or control anywhere.
bool plausible(const std::string& url) {
  if (url.size() < 9) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != "https"[i]) return false;
  if (url.compare(5, 3, "://") != 0) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  const std::size_t host = url.find_first_not_of('/', 8);
  if (host == std::string::npos) return false;
  const std::string authority = url.substr(host, url.find_first_of("/?#", host) - host);
  return !authority.empty() && authority.find('@') == std::string::npos;
}

}  // namespace
}  // namespace plimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  static Rig* rig = new Rig;
  const std::string url(text_of(data, size));
  const plimo::Json fetch_args{{"ns", "n"}, {"key", "k"}, {"id", "1"}, {"url", url}};
  const plimo::Json download_args{{"id", "1"}, {"url", url}};
  const bool by_fetch = accepted([&] { rig->fetch.fetch("main", fetch_args); }, "window closed");
  const bool by_download = accepted([&] { rig->downloads.start(download_args); }, "下载文件夹");
  FUZZ_REQUIRE(by_fetch == by_download);
  if (!by_fetch) return 0;
  FUZZ_REQUIRE(plausible(url));
  check_as_fetched(url);
  return 0;
}
