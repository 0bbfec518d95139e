// The bridge as the page sees it: every method with its arguments, reply and errors, and every
// event with its payload. The capability lists and the content-window rule are read from this
// table, the web app's TypeScript declaration is printed from it, and a test holds the methods
// the program registers with its dispatcher to it: no method can be in one and not the others.
// Types are written in TypeScript's notation, the language the page's developers read them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plimo {

// A name the page chooses: 1 to `max_bytes` of a-z, 0-9 (A-Z too with `upper_case`) and the
// `marks`, never starting with `not_first` when it is given. The contract's prose is printed
// from it, so the check and the words cannot drift apart.
struct TokenRule {
  std::size_t max_bytes;
  bool upper_case;
  // In the order the prose lists them.
  std::string_view marks;
  char not_first = '\0';

  bool accepts(std::string_view text) const;
};

// Text of `min_bytes` to `max_bytes` bytes.
struct ByteSizeRule {
  std::size_t min_bytes;
  std::size_t max_bytes;

  constexpr bool accepts(std::string_view text) const { return text.size() >= min_bytes && text.size() <= max_bytes; }
};

// Text of at most `max_characters` characters, counted as Unicode code points.
struct CharacterCountRule {
  std::size_t max_characters;

  bool accepts(std::string_view text) const;
};

// A finite number from `min` to `max`, both included.
struct NumberRangeRule {
  double min;
  double max;

  bool accepts(double value) const;
};

// The rules and limits the contract states and the subsystems enforce.
namespace contract {
inline constexpr TokenRule kNamespace{32, false, "-", '-'};
// The store's own working names all start with ".", so they never collide with entries.
inline constexpr TokenRule kEntryKey{128, true, "._-", '.'};
inline constexpr TokenRule kRequestId{64, true, "._-"};
inline constexpr TokenRule kWindowKey{256, true, "-.:_"};
inline constexpr TokenRule kHeaderName{64, true, "-"};

inline constexpr std::size_t kMaxFetchHeaders = 16;
inline constexpr ByteSizeRule kHeaderValue{0, 4096};
inline constexpr std::size_t kMaxRunningFetches = 16;
inline constexpr std::size_t kMaxRemoveKeys = 1'000;
inline constexpr std::size_t kMaxPinKeys = 5'000;
inline constexpr std::uint64_t kMaxReadBytes = 4 << 20;
// The most a read holds while its reply is made and sent: the bytes it read, their Base64 in the
// reply, the reply's text, and room for its type (a header value) escaped as JSON.
inline constexpr std::size_t kLargestReadReplyBytes = kMaxReadBytes + 2 * ((kMaxReadBytes + 2) / 3 * 4) + (64 << 10);

inline constexpr ByteSizeRule kRoute{2, 2048};
inline constexpr CharacterCountRule kContentWindowTitle{200};
inline constexpr NumberRangeRule kContentWindowWidth{760, 1600};
// Content windows open at once. They share one web process, some 50 MiB resident each; a page
// that opens windows in a loop meets this long before it meets the machine's memory.
inline constexpr std::size_t kMaxContentWindows = 16;

inline constexpr std::size_t kMaxActiveDownloads = 4;

inline constexpr ByteSizeRule kSecretValue{0, 2048};
// The Windows credential store keeps values as UTF-16 and takes at most this many bytes of them.
// Every platform applies the same bound so a value stored on one is storable on all.
inline constexpr std::size_t kMaxStoredUtf16Bytes = 2560;

inline constexpr ByteSizeRule kNotificationTag{1, 200};
inline constexpr CharacterCountRule kNotificationTitle{200};
inline constexpr CharacterCountRule kNotificationBody{1000};
// Measured on the value written as bridge JSON.
inline constexpr ByteSizeRule kNotificationData{0, 2048};

inline constexpr std::string_view kWindowClosed = "window closed";
inline constexpr std::string_view kNoDownloadsFolder = "没有下载文件夹";
inline constexpr std::string_view kTooManyDownloads = "同时下载的文件太多";
}  // namespace contract

struct ArgumentSpec {
  std::string_view name;
  std::string_view type;
  bool required;
  // What is accepted, and the default when absent.
  std::string rule;
};

// An error the method answers with. An empty message means the text varies (a system's words).
struct ErrorSpec {
  std::string_view code;
  std::string_view message;
  std::string when;
};

struct MethodSpec {
  std::string_view name;
  // The area: the first word of the name.
  std::string_view family;
  // Called from the main window only; content windows get "UNSUPPORTED".
  bool main_only;
  // Listed in `__plimoShell.caps`; `shell.ready` is callable everywhere and never listed.
  bool listed;
  std::string_view summary;
  std::vector<ArgumentSpec> args;
  std::string_view reply;
  // In the order the arguments are checked; the first that applies is the answer.
  std::vector<ErrorSpec> errors;
  // For a method whose reply can be far larger than its message: the most bytes the reply holds
  // while it is made and sent.
  // The call waits until its window has that much room before it starts, so that a page asking
  // for many at once cannot make the shell hold all their replies together.
  std::size_t largest_reply_bytes = 0;
};

enum class Delivery {
  // Held until the window's page has called `shell.ready`, then delivered in order.
  Queued,
  // Dropped unless the main window's page is ready at that moment.
  WhenReady,
  // Delivered at once when the main window shows an app address, otherwise dropped.
  Direct,
};

// An event the core emits, typed by how it is delivered: each of `Bridge`'s emit operations takes
// only the handles of its own mode, so the mode the page is told and the one the code uses cannot
// part. Only `Events` makes handles, so an event outside the contract has no name to emit under.
template <Delivery mode>
class EventHandle {
 public:
  constexpr std::string_view name() const { return name_; }

 private:
  friend struct Events;
  constexpr explicit EventHandle(std::string_view name) : name_(name) {}
  std::string_view name_;
};

using QueuedEvent = EventHandle<Delivery::Queued>;
using WhenReadyEvent = EventHandle<Delivery::WhenReady>;
using DirectEvent = EventHandle<Delivery::Direct>;

// Every event there is; `bridge_events()` describes each of them to the page.
struct Events {
  static constexpr QueuedEvent kCacheFetchProgress{"cache.fetch.progress"};
  static constexpr QueuedEvent kCacheFetchDone{"cache.fetch.done"};
  static constexpr QueuedEvent kCacheFetchFailed{"cache.fetch.failed"};
  static constexpr WhenReadyEvent kDownloadProgress{"files.download.progress"};
  static constexpr QueuedEvent kDownloadDone{"files.download.done"};
  static constexpr QueuedEvent kDownloadFailed{"files.download.failed"};
  static constexpr QueuedEvent kNotificationOpen{"notification.open"};
  static constexpr DirectEvent kSessionChanged{"window.sessionChanged"};
};

struct EventSpec {
  template <Delivery mode>
  EventSpec(EventHandle<mode> event, std::string_view payload_type, std::string_view to, std::string_view text)
      : name(event.name()), payload(payload_type), target(to), delivery(mode), summary(text) {}

  std::string_view name;
  std::string_view payload;
  // "main" or "asker" (each window that asked for the work).
  std::string_view target;
  Delivery delivery;
  std::string_view summary;
};

// A type the payloads and replies name, printed once.
struct NamedType {
  std::string_view name;
  std::string_view definition;
  std::string_view summary;
};

// In the order of the main window's capability list, `shell.ready` first.
const std::vector<MethodSpec>& bridge_methods();
const std::vector<EventSpec>& bridge_events();
const std::vector<NamedType>& bridge_types();
const MethodSpec* find_method(std::string_view name);

}  // namespace plimo
