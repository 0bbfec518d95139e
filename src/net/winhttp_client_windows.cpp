#include "net/winhttp_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/url.hpp"
#include "base/windows_error.hpp"

namespace plimo {
namespace {

using Clock = std::chrono::steady_clock;
// How often a waiting transfer looks at the caller's wish to stop and at its allowances.
constexpr std::chrono::milliseconds kPollEvery{50};
constexpr DWORD kChunk = 64 * 1024;

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = narrow({text, length});
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    if (!out.empty()) return out + " (WinHTTP " + std::to_string(code) + ")";
    return "WinHTTP error " + std::to_string(code);
  }
  return windows_error_text(code);
}

std::optional<std::string> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

// What WinHTTP's callback thread and the caller's thread share. The callback records what
// happened; the caller's thread does everything else, the caller's own callbacks included.
struct Transfer {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;     // the request is going out on a ready connection (TLS included)
  bool head_ready = false;
  bool read_done = false;
  DWORD bytes_read = 0;
  std::optional<DWORD> error;  // a request that failed
  bool closed = false;         // WinHTTP will call no more
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* t = reinterpret_cast<Transfer*>(context);
  if (t == nullptr) return;
  std::lock_guard lock(t->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: t->connected = true; break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: t->head_ready = true; break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      t->read_done = true;
      t->bytes_read = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      t->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: t->closed = true; break;
    default: return;
  }
  t->changed.notify_all();
}

// One request handle and its transfer; closing the handle waits until WinHTTP is done with both.
class Request {
 public:
  Request(HINTERNET connection, const std::wstring& target, Transfer& transfer) : transfer_(transfer) {
    handle_ = WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (handle_ == nullptr) return;
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&transfer_);
    WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(handle_, on_status,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                 WINHTTP_CALLBACK_FLAG_HANDLES,
                             0);
  }
  ~Request() {
    if (handle_ == nullptr) return;
    WinHttpCloseHandle(handle_);
    std::unique_lock lock(transfer_.mutex);
    transfer_.changed.wait(lock, [&] { return transfer_.closed; });
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  HINTERNET handle() const { return handle_; }

 private:
  Transfer& transfer_;
  HINTERNET handle_ = nullptr;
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
  InternetHandle connection(WinHttpConnect(static_cast<HINTERNET>(session_), wide(host).c_str(),
                                           static_cast<INTERNET_PORT>(url->port().value_or(443)), 0));
  if (connection.handle == nullptr) return transport_error(winhttp_error_text(GetLastError()));
  std::string target = url->path();
  if (url->query()) target += "?" + *url->query();

  Transfer transfer;
  Request http(connection.handle, wide(target), transfer);
  if (http.handle() == nullptr) return transport_error(winhttp_error_text(GetLastError()));
  // WinHTTP's own limits only back ours up: each is the whole allowance of its stage.
  const int head_ms = static_cast<int>(timeouts_.head.count());
  WinHttpSetTimeouts(http.handle(), 0, static_cast<int>(timeouts_.connect.count()), head_ms, head_ms);

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += wide(name + ": " + value + "\r\n");
  const Clock::time_point started = Clock::now();
  if (!WinHttpSendRequest(http.handle(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                          reinterpret_cast<DWORD_PTR>(&transfer)))
    return transport_error(winhttp_error_text(GetLastError()));

  std::optional<Clock::time_point> connected_at;
  std::optional<Clock::time_point> head_at;
  // Waits for `ready`, polling the caller and the allowance of the stage; the outcome when the
  // transfer must end instead.
  auto wait_for = [&](auto ready) -> std::optional<HttpOutcome> {
    std::unique_lock lock(transfer.mutex);
    for (;;) {
      if (transfer.error) {
        const DWORD code = *transfer.error;
        lock.unlock();
        return transport_error(winhttp_error_text(code));
      }
      if (ready()) return std::nullopt;
      if (transfer.connected && !connected_at) connected_at = Clock::now();
      lock.unlock();
      if (callbacks.abandoned && callbacks.abandoned()) return HttpOutcome::StoppedByCaller;
      const auto now = Clock::now();
      if (!connected_at && now - started > timeouts_.connect)
        return transport_error("no connection within the connect allowance");
      if (connected_at && !head_at && now - *connected_at > timeouts_.head)
        return transport_error("no response head within the head allowance");
      if (head_at && timeouts_.body && now - *head_at > *timeouts_.body)
        return transport_error("the body took longer than its allowance");
      lock.lock();
      transfer.changed.wait_for(lock, kPollEvery);
    }
  };

  // Sending completes before the head is asked for.
  if (auto end = wait_for([&] { return transfer.connected; })) return *end;
  if (!WinHttpReceiveResponse(http.handle(), nullptr)) return transport_error(winhttp_error_text(GetLastError()));
  if (auto end = wait_for([&] { return transfer.head_ready; })) return *end;
  head_at = Clock::now();

  HttpHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(http.handle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<long>(status);
  head.content_length = query_header(http.handle(), WINHTTP_QUERY_CONTENT_LENGTH);
  head.content_type = query_header(http.handle(), WINHTTP_QUERY_CONTENT_TYPE);
  if (callbacks.on_head(head) == HttpContinue::Stop) return HttpOutcome::StoppedByCaller;

  std::vector<char> buffer(kChunk);
  for (;;) {
    {
      std::lock_guard lock(transfer.mutex);
      transfer.read_done = false;
    }
    if (!WinHttpReadData(http.handle(), buffer.data(), kChunk, nullptr))
      return transport_error(winhttp_error_text(GetLastError()));
    if (auto end = wait_for([&] { return transfer.read_done; })) return *end;
    DWORD got = 0;
    {
      std::lock_guard lock(transfer.mutex);
      got = transfer.bytes_read;
    }
    if (got == 0) return HttpOutcome::Finished;
    if (callbacks.on_body({buffer.data(), got}) == HttpContinue::Stop) return HttpOutcome::StoppedByCaller;
  }
}

}  // namespace plimo
