#include "net/curl_http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "net/idle_watch.hpp"

namespace plimo {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  Transfer(CURL* e, const HttpCallbacks& c, const HttpTimeouts& t) : easy(e), callbacks(c), timeouts(t) {}
  CURL* easy;
  const HttpCallbacks& callbacks;
  const HttpTimeouts& timeouts;
  Clock::time_point started = Clock::now();
  // When the connection to the origin (TLS included, through any proxy tunnel) was ready and
  // the request about to go out: the head allowance counts from here.
  std::optional<Clock::time_point> connected_at;
  // Set once the caller has had the head; nothing after it is a head.
  std::optional<Clock::time_point> head_at;
  // From the head on.
  std::optional<IdleWatch> idle;
  HttpHead head;
  bool stopped = false;
  // Set when one of our own allowances or checks ended the transfer; libcurl would only say
  // "aborted".
  const char* failed_because = nullptr;
};

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

bool header_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  // Before the request went out only a proxy can answer, and its answer is not the origin's;
  // after the head only trailers come. Either way the caller's head handler must not run again.
  if (!t.connected_at || t.head_at) return length;
  if (line.starts_with("HTTP/")) {
    // A new response head (an interim 1xx answer may precede the real one).
    t.head = HttpHead{};
    auto space = line.find(' ');
    if (space != std::string_view::npos)
      t.head.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.head.status >= 100 && t.head.status < 200) return length;
    t.head_at = Clock::now();
    t.idle.emplace(t.timeouts.idle, *t.head_at);
    // libcurl takes the digits a Content-Length begins with ("4k" as 4) as the body's length and
    // calls what it read then the whole body. A length that is no number tells nothing about
    // where the body ends: the answer is broken, not short.
    curl_off_t framed = -1;
    if (t.head.content_length && !parse_content_length(t.head.content_length) &&
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &framed) == CURLE_OK && framed >= 0) {
      t.failed_because = "the response's Content-Length is not a number";
      return 0;
    }
    if (t.callbacks.on_head(t.head) == HttpContinue::Stop) {
      t.stopped = true;
      return 0;
    }
    return length;
  }
  if (header_named(line, "content-length") && !t.head.content_length)
    t.head.content_length = trim(line.substr(15));
  else if (header_named(line, "content-type") && !t.head.content_type)
    t.head.content_type = trim(line.substr(13));
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.idle) t.idle->received(length, Clock::now());
  if (t.callbacks.on_body({data, length}) == HttpContinue::Stop) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.callbacks.abandoned && t.callbacks.abandoned()) {
    t.stopped = true;
    return 1;
  }
  auto now = Clock::now();
  auto over = [&](Clock::time_point since, std::chrono::milliseconds allowance, const char* what) {
    if (now - since <= allowance) return 0;
    t.failed_because = what;
    return 1;
  };
  // libcurl holds the connect allowance itself; this is a backstop.
  if (!t.connected_at) return over(t.started, t.timeouts.connect, "no connection within the connect allowance");
  if (!t.head_at) return over(*t.connected_at, t.timeouts.head, "no response head within the head allowance");
  // libcurl calls here about once a second while nothing arrives, so a stall is seen in time.
  if (t.idle && t.idle->stalled(now)) {
    t.failed_because = IdleWatch::kError;
    return 1;
  }
  if (!t.timeouts.body) return 0;
  return over(*t.head_at, *t.timeouts.body, "the body took longer than its allowance");
}

int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected_at = Clock::now();
  return CURL_PREREQFUNC_OK;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlHttpClient::CurlHttpClient(std::string extra_ca_file, HttpTimeouts timeouts)
    : extra_ca_file_(std::move(extra_ca_file)), timeouts_(timeouts) {}

HttpOutcome CurlHttpClient::get(const HttpRequest& request, const HttpCallbacks& callbacks) {
  auto transport_error = [&](const std::string& why) {
    if (callbacks.on_transport_error) callbacks.on_transport_error(why);
    return HttpOutcome::TransportError;
  };
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return transport_error("libcurl cannot make a transfer");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name:" alone would remove a header; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return transport_error("out of memory for the request headers");
    (void)headers.release();
    headers.reset(appended);
  }

  CURL* e = easy.get();
  Transfer transfer{e, callbacks, timeouts_};
  char error_text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extra_ca_file_.empty()) {
    // The default CA directory stays in use, so the file adds to the system's CAs.
    curl_easy_setopt(e, CURLOPT_CAINFO, extra_ca_file_.c_str());
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
  // A peer that vanished without a word (a dropped line, a sleeping laptop's router) is found by
  // the system's probes on an otherwise silent connection.
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // Proxies come from the standard environment variables, as libcurl reads them by default; the
  // tunnel's own answer is never mistaken for the origin's head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);
  // A libcurl older than 7.80 cannot say when the connection is made: the head allowance then
  // counts from the start, which is stricter, rather than never.
  if (curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected) != CURLE_OK) transfer.connected_at = transfer.started;
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

  CURLcode result = curl_easy_perform(e);
  if (transfer.stopped) return HttpOutcome::StoppedByCaller;
  if (result == CURLE_OK && transfer.head_at) return HttpOutcome::Finished;
  if (transfer.failed_because) return transport_error(transfer.failed_because);
  if (result == CURLE_OK) return transport_error("the connection ended without a response head");
  return transport_error(error_text[0] != 0 ? error_text : curl_easy_strerror(result));
}

}  // namespace plimo
