#include "net/winhttp_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/url.hpp"
#include "base/utf16_text.hpp"
#include "base/windows_error.hpp"
#include "net/idle_watch.hpp"

namespace plimo {
namespace {

using Clock = std::chrono::steady_clock;
// How often a waiting transfer looks at the caller's wish to stop and at its allowances.
constexpr std::chrono::milliseconds kPollEvery{50};
constexpr DWORD kChunk = 64 * 1024;

// The transport failures a transfer meets most, in the words Windows' winhttp.dll uses for them:
// Wine's copy carries no texts.
const char* known_winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "An error occurred in the secure channel support";
    default: return nullptr;
  }
}

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = utf8_from_utf16_replacing({text, length});
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    if (out.empty() && known_winhttp_text(code) != nullptr) out = known_winhttp_text(code);
    if (!out.empty()) return out + " (WinHTTP " + std::to_string(code) + ")";
    return "WinHTTP error " + std::to_string(code);
  }
  return windows_error_text(code);
}

// A WinHTTP limit a little beyond one of ours, in the milliseconds it takes.
int backstop(std::chrono::milliseconds allowance) {
  constexpr std::chrono::milliseconds kMargin{10'000};
  constexpr std::chrono::milliseconds kMost{std::numeric_limits<int>::max()};
  return static_cast<int>(std::min(allowance, kMost - kMargin).count() + kMargin.count());
}

// True for a Content-Length with anything but decimal digits (after an optional "+"). Digits too
// many for 64 bits are a number, only one too long to hold: the body then runs to the close.
bool is_no_number(std::string_view raw) {
  if (raw.starts_with('+')) raw.remove_prefix(1);
  return raw.empty() || std::any_of(raw.begin(), raw.end(), [](char c) { return c < '0' || c > '9'; });
}

std::optional<std::string> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return utf8_from_utf16_replacing(value);
}

// What WinHTTP's callback thread and the caller's thread share. The callback records what
// happened; the caller's thread does everything else, the caller's own callbacks included. It
// lives until WinHTTP is done with the request, which may be after get() has returned: Wine
// finishes an operation in progress (a handshake, a wait for the head, a read) before it lets a
// closed handle go, and the caller must not wait for that.
struct Transfer {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;     // the request is going out on a ready connection (TLS included)
  bool head_ready = false;
  // Some body is waiting to be read: asked for before each read, because a read itself waits
  // until its buffer is full or the body ends, so a slow body would look like silence.
  bool data_available = false;
  DWORD bytes_available = 0;
  bool read_done = false;
  DWORD bytes_read = 0;
  std::optional<DWORD> error;  // a request that failed
  // A read still in progress writes here, so it is WinHTTP's until the handle is gone.
  std::vector<char> buffer = std::vector<char>(kChunk);
};

// WinHTTP's reference to a transfer, released when the request handle closes.
using TransferRef = std::shared_ptr<Transfer>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* held = reinterpret_cast<TransferRef*>(context);
  if (held == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete held;
    return;
  }
  Transfer& t = **held;
  std::lock_guard lock(t.mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: t.connected = true; break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: t.head_ready = true; break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      t.data_available = true;
      t.bytes_available = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      t.read_done = true;
      t.bytes_read = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      t.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    default: return;
  }
  t.changed.notify_all();
}

// One request handle, sharing its transfer with WinHTTP's callbacks. Closing it returns at once.
class Request {
 public:
  Request(HINTERNET connection, const std::wstring& target, const TransferRef& transfer) {
    handle_ = WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (handle_ == nullptr) return;
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    auto* held = new TransferRef(transfer);
    context_ = reinterpret_cast<DWORD_PTR>(held);
    DWORD_PTR context = context_;
    const bool watched =
        WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) &&
        WinHttpSetStatusCallback(handle_, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                     WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) != WINHTTP_INVALID_STATUS_CALLBACK;
    if (!watched) {
      // No callback will ever release it.
      delete held;
      WinHttpCloseHandle(handle_);
      handle_ = nullptr;
    }
  }
  ~Request() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  HINTERNET handle() const { return handle_; }
  // What WinHttpSendRequest must pass on, as it replaces the context set here.
  DWORD_PTR context() const { return context_; }

 private:
  HINTERNET handle_ = nullptr;
  DWORD_PTR context_ = 0;
};

struct InternetHandle {
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET handle;
};

}  // namespace

WinHttpClient::WinHttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {
  // The system's proxy settings, as libcurl reads the environment's.
  session_ = WinHttpOpen(L"Plimo", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session_ == nullptr)
    session_ = WinHttpOpen(L"Plimo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

WinHttpClient::~WinHttpClient() {
  if (session_ != nullptr) WinHttpCloseHandle(session_);
}

HttpOutcome WinHttpClient::get(const HttpRequest& request, const HttpCallbacks& callbacks) {
  auto transport_error = [&](const std::string& why) {
    if (callbacks.on_transport_error) callbacks.on_transport_error(why);
    return HttpOutcome::TransportError;
  };
  auto url = Url::parse(request.url);
  if (!url || url->opaque() || url->scheme() != "https") return transport_error("only https URLs are fetched");
  if (session_ == nullptr) return transport_error("WinHTTP cannot make a session");

  std::string host = url->host();
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  InternetHandle connection(WinHttpConnect(static_cast<HINTERNET>(session_), utf16_from_utf8_replacing(host).c_str(),
                                           static_cast<INTERNET_PORT>(url->port().value_or(443)), 0));
  if (connection.handle == nullptr) return transport_error(winhttp_error_text(GetLastError()));
  std::string target = url->path();
  if (url->query()) target += "?" + *url->query();

  auto transfer = std::make_shared<Transfer>();
  Request http(connection.handle, utf16_from_utf8_replacing(target), transfer);
  if (http.handle() == nullptr) return transport_error(winhttp_error_text(GetLastError()));
  // WinHTTP's own limits only back ours up and never run out first: its error would be a bare
  // "timeout" where ours says which allowance ran out. The handshake falls under its send and
  // receive limits, so until the head those cover the connect allowance too.
  const int connect_ms = backstop(timeouts_.connect);
  const int until_head_ms = backstop(std::max(timeouts_.connect, timeouts_.head));
  WinHttpSetTimeouts(http.handle(), 0, connect_ms, until_head_ms, until_head_ms);

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += utf16_from_utf8_replacing(name + ": " + value + "\r\n");
  const Clock::time_point started = Clock::now();
  if (!WinHttpSendRequest(http.handle(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, http.context()))
    return transport_error(winhttp_error_text(GetLastError()));

  std::optional<Clock::time_point> connected_at;
  std::optional<Clock::time_point> head_at;
  std::optional<IdleWatch> idle;
  // Waits for `ready`, polling the caller and the allowance of the stage; the outcome when the
  // transfer must end instead.
  auto wait_for = [&](auto ready) -> std::optional<HttpOutcome> {
    std::unique_lock lock(transfer->mutex);
    for (;;) {
      if (transfer->error) {
        const DWORD code = *transfer->error;
        lock.unlock();
        return transport_error(winhttp_error_text(code));
      }
      if (ready()) return std::nullopt;
      if (transfer->connected && !connected_at) connected_at = Clock::now();
      lock.unlock();
      if (callbacks.abandoned && callbacks.abandoned()) return HttpOutcome::StoppedByCaller;
      const auto now = Clock::now();
      if (!connected_at && now - started > timeouts_.connect)
        return transport_error("no connection within the connect allowance");
      if (connected_at && !head_at && now - *connected_at > timeouts_.head)
        return transport_error("no response head within the head allowance");
      if (head_at && timeouts_.body && now - *head_at > *timeouts_.body)
        return transport_error("the body took longer than its allowance");
      if (idle && idle->stalled(now)) return transport_error(IdleWatch::kError);
      lock.lock();
      transfer->changed.wait_for(lock, kPollEvery);
    }
  };

  // Sending completes before the head is asked for.
  if (auto end = wait_for([&] { return transfer->connected; })) return *end;
  if (!WinHttpReceiveResponse(http.handle(), nullptr)) return transport_error(winhttp_error_text(GetLastError()));
  if (auto end = wait_for([&] { return transfer->head_ready; })) return *end;
  head_at = Clock::now();
  idle.emplace(timeouts_.idle, *head_at);
  // From here the body and idle allowances count; no one wait for bytes outlasts the idle one.
  const auto one_wait = timeouts_.body ? std::min(*timeouts_.body, timeouts_.idle) : timeouts_.idle;
  WinHttpSetTimeouts(http.handle(), 0, connect_ms, until_head_ms, backstop(one_wait));

  HttpHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(http.handle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<long>(status);
  head.content_length = query_header(http.handle(), WINHTTP_QUERY_CONTENT_LENGTH);
  head.content_type = query_header(http.handle(), WINHTTP_QUERY_CONTENT_TYPE);
  // WinHTTP reads as many body bytes as the digits a Content-Length begins with ("4k" as 4) and
  // calls that the whole body. A length that is no number tells nothing about where the body
  // ends: the answer is broken, not short.
  if (head.content_length && is_no_number(*head.content_length))
    return transport_error("the response's Content-Length is not a number");
  const std::optional<std::uint64_t> length = parse_content_length(head.content_length);
  if (callbacks.on_head(head) == HttpContinue::Stop) return HttpOutcome::StoppedByCaller;

  std::uint64_t received = 0;
  for (;;) {
    {
      std::lock_guard lock(transfer->mutex);
      transfer->data_available = false;
    }
    if (!WinHttpQueryDataAvailable(http.handle(), nullptr)) return transport_error(winhttp_error_text(GetLastError()));
    if (auto end = wait_for([&] { return transfer->data_available; })) return *end;
    DWORD got = 0;
    {
      std::lock_guard lock(transfer->mutex);
      got = std::min<DWORD>(transfer->bytes_available, kChunk);
      transfer->read_done = false;
    }
    // Nothing available is the end of the body; otherwise read what is there, which no longer waits.
    if (got > 0) {
      if (!WinHttpReadData(http.handle(), transfer->buffer.data(), got, nullptr))
        return transport_error(winhttp_error_text(GetLastError()));
      if (auto end = wait_for([&] { return transfer->read_done; })) return *end;
      std::lock_guard lock(transfer->mutex);
      got = transfer->bytes_read;
    }
    // Wine ends the body quietly when the connection closes early.
    if (got == 0 && length && received < *length)
      return transport_error("the connection closed " + std::to_string(*length - received) +
                             " bytes before the end of the body");
    if (got == 0) return HttpOutcome::Finished;
    received += got;
    idle->received(got, Clock::now());
    if (callbacks.on_body({transfer->buffer.data(), got}) == HttpContinue::Stop) return HttpOutcome::StoppedByCaller;
  }
}

}  // namespace plimo
