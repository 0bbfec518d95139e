// The loopback HTTPS listener against a real TLS client (libcurl) that trusts only the listener's
// own certificate: what reaches the handler, what the client receives, file bodies sent in
// chunks, broken files, late and missing answers, and stopping with requests in flight.
#include "platform/linux/loopback_listener.hpp"
#include "support/done.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace plimo::linux_backend {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// The tests share one shape: a handler lambda goes to a listener, fetch sends a blocking HTTPS
// request to it, and the returned Reply is compared with what the handler was told to answer.
// Since fetch blocks the calling thread, handlers run on another one, so the locals they share
// with a test are guarded by a mutex or an atomic, or are read once the answer has arrived.
// TempFile supplies file bodies and also the expected bytes. Locals that a handler captures are
// declared before its listener, so they outlive it.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  Headers headers;  // as received, names in lower case
  std::string body;

  // The comparison is exact, so callers must pass the name in lower case, as on_header stores it.
  // Of repeated headers the first one wins. An absent header gives nullopt, which is different
  // from a header with an empty value.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

// The defaults make `{}` a plain verified GET of "/", so a test names only the fields it changes.
struct Request {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::string> headers;
  // Goes into the URL and so becomes the name the certificate is checked against.
  std::string host = "127.0.0.1";
  // Off only where the certificate cannot be known yet when the request starts.
  bool verify = true;
};

// libcurl calls this once for each piece it receives, so the data is appended. Returning anything
// but the full byte count would make libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called once per header line, including the status line and the blank line that ends the block.
// The blank line has no colon and leaves nothing behind.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  auto* headers = static_cast<Headers*>(out);
  // A status line opens a new header block, so after an interim response only the headers of the
  // last one remain.
  if (line.starts_with("HTTP/")) headers->clear();
  // Only the first colon separates, so a value that contains colons itself, such as a URL, stays
  // whole.
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // std::tolower is undefined for negative values, which a plain char can hold; hence the detour
    // through unsigned char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Cuts the line ending: " 5\r\n" has become "5\r\n" above and ends as "5". If nothing but the
    // line ending is left, the search gives npos, npos + 1 wraps to 0, and the whole value is
    // erased.
    value.erase(value.find_last_not_of("\r\n ") + 1);
    // Repeated headers stay separate entries, so a header sent twice shows up in a comparison of
    // the whole list.
    headers->emplace_back(name, value);
  }
  return size * count;
}

// One request with certificate and host name checks on, trusting nothing but the listener.
Reply fetch(const LoopbackListener& listener, const Request& request) {
  Reply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "https://" + request.host + ":" + std::to_string(listener.port()) + request.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps proxy settings in the environment from diverting the request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Any other name is sent to the listener's address all the same.
  const std::string resolve = request.host + ":" + std::to_string(listener.port()) + ":127.0.0.1";
  // An entry reads host:port:address, so "media.plimo.test" is looked up without DNS. An address
  // needs no entry, and a null list changes nothing.
  curl_slist* resolves = request.host == "127.0.0.1" ? nullptr : curl_slist_append(nullptr, resolve.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolves);
  // The blob takes a non-const pointer, hence the cast; with CURL_BLOB_COPY libcurl keeps its own
  // copy of the certificate.
  curl_blob ca{const_cast<char*>(listener.certificate_pem().data()), listener.certificate_pem().size(),
               CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  // Clears the certificate directory libcurl may have been built with, which would otherwise be
  // trusted besides the blob.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verify ? 1L : 0L);
  // 2 is the value that makes libcurl match the host name against the certificate; 0 turns that
  // check off.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verify ? 2L : 0L);
  // Limits the whole transfer to 20 seconds, so a listener that never answers gives
  // CURLE_OPERATION_TIMEDOUT and not a hung test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // HEAD needs NOBODY: a custom request word alone would leave libcurl waiting for the body that
  // Content-Length announces.
  if (request.method == "HEAD")
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  reply.code = curl_easy_perform(curl);
  // Stays 0 when no response was received at all.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle refers to both lists until it is cleaned up, so they are freed after it.
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);
  curl_slist_free_all(resolves);
  return reply;
}

// A failed start is recorded here without ending the test and gives a null pointer, so callers
// must check the result with ASSERT_TRUE before using it.
std::unique_ptr<LoopbackListener> start(platform::SchemeHandler handler) {
  auto started = LoopbackListener::start(std::move(handler));
  EXPECT_TRUE(started.listener) << started.error;
  return std::move(started.listener);
}

// A file of `size` bytes whose every byte depends on its offset, so a slice from the wrong place
// shows.
class TempFile {
 public:
  explicit TempFile(std::size_t size) {
    // The process id keeps test programs running side by side apart, the counter keeps files
    // within one program apart.
    path_ = std::filesystem::temp_directory_path() /
            ("plimo-listener-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    bytes_.resize(size);
    // i * 131 alone repeats every 256 bytes; i / 7919 shifts the pattern now and then so that
    // distant slices differ too. Offsets 0 and 256 both give 0, but 7936, also a multiple of 256,
    // gives 1.
    for (std::size_t i = 0; i < size; ++i) bytes_[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before body() opens the file.
    std::ofstream(path_, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(size));
  }
  ~TempFile() { std::filesystem::remove(path_); }

  // Opens the file anew on each call. The range is not checked against the size, which lets tests
  // announce more than the file holds.
  platform::FileBody body(std::uint64_t offset, std::uint64_t length) const {
    auto file = ReadOnlyFile::open(path_);
    EXPECT_TRUE(file.has_value());
    return {file ? std::make_shared<const ReadOnlyFile>(std::move(*file)) : nullptr, offset, length};
  }
  // substr throws when the offset is past the end, hence the check. A length that reaches past the
  // end is cut at the end.
  std::string slice(std::uint64_t offset, std::uint64_t length) const {
    return offset >= bytes_.size() ? std::string() : bytes_.substr(offset, length);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
  std::string bytes_;
};

// The handler stores the request before it responds, so `seen` is filled by the time fetch
// returns.
TEST(LoopbackListener, HandsTheWholeRequestToTheHandlerAndAnswersExactlyAsTold) {
  std::mutex mutex;
  std::vector<platform::SchemeRequest> seen;
  auto listener = start([&](platform::SchemeRequest request, platform::SchemeResponder respond) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(request);
    }
    respond({.status = 206,
             .headers = {{"X-First", "1"},
                         {"Content-Type", "video/webm"},
                         {"Content-Range", "bytes 2-6/100"},
                         {"Content-Length", "5"},
                         {"X-Last", "2"}},
             .body = "hello"});
  });
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->prefix(), "https://127.0.0.1:" + std::to_string(listener->port()) + "/");

  Reply reply = fetch(*listener, {.path = "/0123abcd?v=2", .headers = {"Range: bytes=2-6", "Origin: https://app.example"}});
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, "hello");
  EXPECT_EQ(reply.header("content-length"), "5");
  EXPECT_EQ(reply.header("transfer-encoding"), std::nullopt);
  EXPECT_EQ(reply.header("content-range"), "bytes 2-6/100");
  // The handler's headers, each once; libsoup may add only its Date. (It writes the headers it
  // knows before the others, so their order is libsoup's.)
  Headers received = reply.headers;
  // The date changes from run to run, so it cannot be compared.
  std::erase_if(received, [](const auto& h) { return h.first == "date"; });
  std::ranges::sort(received);
  // Both lists are in sorted order, so a missing, extra or doubled header makes them differ.
  EXPECT_EQ(received, (Headers{{"content-length", "5"},
                               {"content-range", "bytes 2-6/100"},
                               {"content-type", "video/webm"},
                               {"x-first", "1"},
                               {"x-last", "2"}}));

  ASSERT_EQ(seen.size(), 1u);
  const auto& request = seen.front();
  EXPECT_EQ(request.method, "GET");
  // The prefix ends in a slash, so the path follows without its own.
  EXPECT_EQ(request.url, listener->prefix() + "0123abcd?v=2");
  EXPECT_TRUE(request.can_stream);
  // Names are compared with their case here: the handler is to see "Range" as the client wrote it,
  // unlike the lower-cased names in Reply.
  auto has = [&](const std::string& name, const std::string& value) {
    return std::ranges::find(request.headers, std::pair{name, value}) != request.headers.end();
  };
  EXPECT_TRUE(has("Range", "bytes=2-6"));
  EXPECT_TRUE(has("Origin", "https://app.example"));
}

TEST(LoopbackListener, AnswersEveryStatusAsToldAndFramesItExactly) {
  struct Case {
    const char* what;
    Request request;
    platform::SchemeResponse response;
    long status;
    // nullopt demands that the header be absent, which is not the same as "0".
    std::optional<std::string> content_length;
    std::string body;
  };
  // The HEAD case announces 20971520 bytes, since the range 0-20971519 includes both ends, yet
  // expects an empty body and a transfer without error.
  const std::vector<Case> cases = {
      {"an error without a length gets a zero length", {}, {.status = 404, .headers = {{"X-A", "a"}}}, 404, "0", ""},
      {"a refusal with a length of 0", {.headers = {"Range: bytes=9-"}},
       {.status = 416, .headers = {{"Content-Range", "bytes */9"}, {"Content-Length", "0"}}}, 416, "0", ""},
      // Ranges are the handler's decision: libsoup must not cut a whole answer down on its own.
      {"a whole answer to a Range request stays whole", {.headers = {"Range: bytes=0-1"}},
       {.status = 200, .headers = {{"Content-Length", "10"}}, .body = "0123456789"}, 200, "10", "0123456789"},
      {"HEAD announces what GET would send", {.method = "HEAD"},
       {.status = 206, .headers = {{"Content-Range", "bytes 0-20971519/20971520"}, {"Content-Length", "20971520"}}},
       206, "20971520", ""},
      {"204 never carries a length", {.method = "OPTIONS"},
       {.status = 204, .headers = {{"Access-Control-Allow-Headers", "Range"}}}, 204, std::nullopt, ""},
      {"a status no client knows becomes 500", {}, {.status = 42}, 500, "0", ""},
  };
  for (const auto& c : cases) {
    auto listener = start([&](platform::SchemeRequest, platform::SchemeResponder respond) { respond(c.response); });
    ASSERT_TRUE(listener);
    Reply reply = fetch(*listener, c.request);
    EXPECT_EQ(reply.code, CURLE_OK) << c.what << ": " << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.header("content-length"), c.content_length) << c.what;
    EXPECT_EQ(reply.header("transfer-encoding"), std::nullopt) << c.what;
    // The expected value is read from the case's own response, and stays nullopt where the handler
    // gave none.
    std::optional<std::string> content_range;
    for (const auto& [name, value] : c.response.headers)
      if (name == "Content-Range") content_range = value;
    // libsoup makes no Content-Range of its own.
    EXPECT_EQ(reply.header("content-range"), content_range) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
  }
}

TEST(LoopbackListener, SendsFileSlicesByteForByte) {
  constexpr std::size_t kChunk = LoopbackListener::kChunkBytes;
  // Three full chunks and a remainder, so the whole file ends in a short chunk and its last byte
  // is at 3 * kChunk + 12344.
  const TempFile file(3 * kChunk + 12345);
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
    bool length_header = true;
  };
  const std::vector<Case> cases = {
      {"the whole file", 0, 3 * kChunk + 12345},
      {"a slice across chunk boundaries, not a multiple of a chunk", 1000, 2 * kChunk + 5},
      {"exactly one chunk", kChunk, kChunk},
      {"one byte at the end", 3 * kChunk + 12344, 1},
      {"nothing", 7, 0},
      {"the slice sets the length when the handler gives none", 3, 2 * kChunk + 1, false},
  };
  for (const auto& c : cases) {
    auto listener = start([&](platform::SchemeRequest, platform::SchemeResponder respond) {
      platform::SchemeResponse response{.status = 206, .headers = {}};
      if (c.length_header) response.headers.emplace_back("Content-Length", std::to_string(c.length));
      response.file = file.body(c.offset, c.length);
      respond(std::move(response));
    });
    ASSERT_TRUE(listener);
    Reply reply = fetch(*listener, {});
    ASSERT_EQ(reply.code, CURLE_OK) << c.what << ": " << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 206) << c.what;
    EXPECT_EQ(reply.header("content-length"), std::to_string(c.length)) << c.what;
    EXPECT_EQ(reply.header("transfer-encoding"), std::nullopt) << c.what;
    // Size and content are checked apart, and the content as a bare true or false, so a failure
    // does not print whole chunks of binary data.
    EXPECT_EQ(reply.body.size(), c.length) << c.what;
    EXPECT_TRUE(reply.body == file.slice(c.offset, c.length)) << c.what;
  }
}

TEST(LoopbackListener, BreaksTheConnectionWhenTheFileCannotGiveWhatWasAnnounced) {
  constexpr std::size_t kChunk = LoopbackListener::kChunkBytes;
  // The file holds 2 * kChunk + 100 bytes: the first case announces more chunks than exist, the
  // second finds 100 of its 1000 bytes, the third finds none.
  const TempFile file(2 * kChunk + 100);
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      {"the file ends in a later chunk", 0, 4 * kChunk},
      {"the file ends inside the first chunk", 2 * kChunk, 1000},
      {"the slice starts past the end", 3 * kChunk, 10},
  };
  for (const auto& c : cases) {
    // Written by the test and read by the handler on another thread. The first request gets the
    // file, the second a plain answer with no body.
    std::atomic<bool> broken{true};
    auto listener = start([&](platform::SchemeRequest, platform::SchemeResponder respond) {
      platform::SchemeResponse response{.status = 200, .headers = {}};
      if (broken) response.file = file.body(c.offset, c.length);
      respond(std::move(response));
    });
    ASSERT_TRUE(listener);
    const auto began = std::chrono::steady_clock::now();
    Reply reply = fetch(*listener, {});
    // Broken off at once, not left to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.what;
    EXPECT_NE(reply.code, CURLE_OK) << c.what;
    EXPECT_NE(reply.code, CURLE_OPERATION_TIMEDOUT) << c.what;
    // For the slice past the end, file.slice gives an empty string, so the comparison below passes
    // only if no byte arrived.
    EXPECT_LT(reply.body.size(), c.length) << c.what;
    // What did arrive is the file's own bytes, and the listener keeps serving.
    EXPECT_TRUE(reply.body == file.slice(c.offset, reply.body.size())) << c.what;
    broken = false;
    Reply next = fetch(*listener, {});
    EXPECT_EQ(next.code, CURLE_OK) << c.what;
    EXPECT_EQ(next.status, 200) << c.what;
  }
}

TEST(LoopbackListener, TakesAnswersFromAnyThreadOnceAndFailsRequestsNobodyAnswers) {
  std::vector<std::thread> workers;
  std::mutex mutex;
  auto listener = start([&](platform::SchemeRequest request, platform::SchemeResponder respond) {
    if (request.url.ends_with("/late")) {
      std::lock_guard lock(mutex);
      // The thread holds its own copy of the responder, which keeps the request open after the
      // handler has returned.
      workers.emplace_back([respond] {
        std::this_thread::sleep_for(200ms);
        respond({.status = 200, .headers = {}, .body = "late"});
        respond({.status = 200, .headers = {}, .body = "second answer"});
      });
    }
    // "/dropped": the responder goes without a word.
  });
  ASSERT_TRUE(listener);
  Reply late = fetch(*listener, {.path = "/late"});
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "late");
  Reply dropped = fetch(*listener, {.path = "/dropped"});
  // The client must get a complete response with an error status, not a broken connection.
  EXPECT_EQ(dropped.code, CURLE_OK);
  EXPECT_EQ(dropped.status, 500);
  // Also waits until the second answer has been given, while the listener still exists. Destroying
  // a thread that was not joined would end the program.
  for (auto& w : workers) w.join();
}

TEST(LoopbackListener, ARequestWaitingForItsAnswerHoldsUpNoOther) {
  std::promise<void> second_answered;
  // Shared because a plain future cannot be copied into the worker.
  auto answered = second_answered.get_future().share();
  std::vector<std::thread> workers;
  std::mutex mutex;
  auto listener = start([&](platform::SchemeRequest request, platform::SchemeResponder respond) {
    if (request.url.ends_with("/first")) {
      std::lock_guard lock(mutex);
      workers.emplace_back([respond, answered] {
        // Shorter than the 20 seconds fetch allows. If the first request blocked the second, this
        // wait would run out, the answer would be "alone", and the test would fail instead of
        // hanging.
        const bool after = answered.wait_for(10s) == std::future_status::ready;
        respond({.status = 200, .headers = {}, .body = after ? "after the second" : "alone"});
      });
      return;
    }
    respond({.status = 200, .headers = {}, .body = "second"});
  });
  ASSERT_TRUE(listener);
  auto first = std::async(std::launch::async, [&] { return fetch(*listener, {.path = "/first"}); });
  // Gives the first request time to reach the handler before the second is sent.
  std::this_thread::sleep_for(200ms);
  Reply second = fetch(*listener, {.path = "/second"});
  // Must come before first.get(), or the worker would sit out its 10 seconds.
  second_answered.set_value();
  EXPECT_EQ(second.body, "second");
  EXPECT_EQ(first.get().body, "after the second");
  for (auto& w : workers) w.join();
}

TEST(LoopbackListener, StopsWithARequestStillWaitingAndIgnoresItsLateAnswer) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<platform::SchemeResponder> kept;
  auto listener = start([&](platform::SchemeRequest, platform::SchemeResponder respond) {
    std::lock_guard lock(mutex);
    // Keeping the responder leaves the request neither answered nor dropped.
    kept = std::move(respond);
    arrived.notify_all();
  });
  ASSERT_TRUE(listener);
  auto waiting = std::async(std::launch::async, [&] { return fetch(*listener, {}); });
  {
    std::unique_lock lock(mutex);
    // stop() must meet a request that has reached the handler. The predicate also covers a
    // notification sent before this wait began.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return kept.has_value(); }));
  }
  listener->stop();
  EXPECT_NE(waiting.get().code, CURLE_OK);
  (*kept)({.status = 200, .headers = {}, .body = "too late"});
  // Lets go of the responder while the stopped listener still exists, so its destruction after
  // stop() is exercised as well as its call.
  kept.reset();
}

TEST(LoopbackListener, CertificateNamesOnlyTheLoopbackAddressAndCarriesNoKey) {
  auto listener = start([](platform::SchemeRequest, platform::SchemeResponder respond) {
    respond({.status = 200, .headers = {}, .body = "ok"});
  });
  ASSERT_TRUE(listener);
  // Shows that the certificate is accepted for the address, so the failure on the next line comes
  // from the name alone.
  EXPECT_EQ(fetch(*listener, {}).code, CURLE_OK);
  EXPECT_EQ(fetch(*listener, {.host = "media.plimo.test"}).code, CURLE_PEER_FAILED_VERIFICATION);

  gchar* key = nullptr;
  g_object_get(listener->certificate(), "private-key-pem", &key, nullptr);
  EXPECT_EQ(key, nullptr);
  // g_object_get hands the caller a string to free, and g_free accepts null.
  g_free(key);
  EXPECT_EQ(listener->certificate_pem().find("PRIVATE KEY"), std::string::npos);
}

// The shell hands out the prefix long before the listener serves: the port must be fixed from the
// start, and a client that comes in between is answered once serving begins, not refused.
TEST(LoopbackListener, ABoundPortIsTheOneServedAndHoldsEarlyClientsUntilServing) {
  auto bound = LoopbackListener::bind();
  ASSERT_TRUE(bound.listener) << bound.error;
  LoopbackListener& listener = *bound.listener;
  ASSERT_GT(listener.port(), 0);
  EXPECT_EQ(listener.prefix(), "https://127.0.0.1:" + std::to_string(listener.port()) + "/");
  // There is no certificate before serve(), which is why the early client cannot verify one.
  EXPECT_EQ(listener.certificate(), nullptr);

  auto early = std::async(std::launch::async, [&] { return fetch(listener, {.path = "/early", .verify = false}); });
  // A refused connection would end fetch quickly and make the future ready, so a timeout here
  // means the client is still waiting.
  EXPECT_EQ(early.wait_for(300ms), std::future_status::timeout) << "answered before serving";
  std::atomic<int> answered{0};
  ASSERT_TRUE(testing::done(listener.serve([&](platform::SchemeRequest request, platform::SchemeResponder respond) {
    ++answered;
    respond({.status = 200, .headers = {}, .body = request.url});
  })));
  Reply first = early.get();
  EXPECT_EQ(first.code, CURLE_OK);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, listener.prefix() + "early");
  // Verification is on again, now that the certificate exists.
  Reply later = fetch(listener, {.path = "/later"});
  EXPECT_EQ(later.code, CURLE_OK);
  EXPECT_EQ(later.body, listener.prefix() + "later");
  // One call for each request: the early one is neither lost nor handed over twice.
  EXPECT_EQ(answered, 2);
  EXPECT_FALSE(listener.serve([](platform::SchemeRequest, platform::SchemeResponder) {}).ok());
}

}  // namespace
}  // namespace plimo::linux_backend
