/*
 * Holds the bridge's contract as data: the rules for arguments, and tables of the methods, events
 * and named types that a page deals with. The accepts methods judge a value against a rule's
 * limits, and the describe overloads put such limits into words for the tables, so a changed limit
 * changes its description too. make_methods assembles the method table from small builders for the
 * arguments and errors that recur. Each table is built on first use and stays constant, so
 * find_method can hand out pointers into one.
 */
#include "bridge/contract.hpp"

#include <cmath>

#include "base/utf8.hpp"

namespace plimo {

// Passes text of 1 to max_bytes bytes in which each byte is a digit, a lower-case letter, an
// upper-case one if the rule allows it, or one of `marks`. With upper_case set and "." among the
// marks, "A.b" passes; without upper_case it fails at the "A".
bool TokenRule::accepts(std::string_view text) const {
  // The empty test must stay ahead of front(), which needs at least one character. A not_first of
  // '\0' means that the rule puts no extra limit on the first character.
  if (text.empty() || text.size() > max_bytes || (not_first != '\0' && text.front() == not_first)) return false;
  for (char c : text) {
    // Digits count as `letter` here as well. The plain range tests give the same answer under
    // every C locale, which std::isalnum would not promise.
    bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (upper_case && c >= 'A' && c <= 'Z');
    if (!letter && marks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The limit is on characters, not bytes: a text of 10 four-byte characters counts as 10, though it
// takes 40 bytes. Empty text passes, and a malformed byte counts as one character, since
// character_count walks leniently.
bool CharacterCountRule::accepts(std::string_view text) const { return character_count(text) <= max_characters; }

// Both ends belong to the range. NaN and the infinities are refused whatever the bounds are.
bool NumberRangeRule::accepts(double value) const { return std::isfinite(value) && value >= min && value <= max; }

namespace {

using namespace contract;

// The left operand has to be a std::string, because a bare literal plus a char would be pointer
// arithmetic, not joined text.
std::string quoted(char c) { return std::string("\"") + c + "\""; }
// The cast drops the fraction, so 480.0 reads "480" where std::to_string of the double would give
// "480.000000". It suits whole bounds that fit a long long; 12.9 would read "12".
std::string number(double value) { return std::to_string(static_cast<long long>(value)); }

// "1 to 64 of A-Z, a-z, 0-9, ".", "_", "-"": a lone mark reads "a-z, 0-9 and "-"".
std::string describe(const TokenRule& rule) {
  // The lower end is fixed at 1 because TokenRule::accepts refuses empty text whatever the rule's
  // fields say.
  std::string out = "1 to " + std::to_string(rule.max_bytes) + " of " + (rule.upper_case ? "A-Z, " : "") + "a-z, 0-9";
  // Several marks are listed after commas, and a rule without marks adds nothing, as the loop then
  // has nothing to visit.
  if (rule.marks.size() == 1) out += " and " + quoted(rule.marks.front());
  else
    for (char mark : rule.marks) out += ", " + quoted(mark);
  // '\0' has the same meaning as in accepts: no limit on the first character, hence no words about
  // one.
  if (rule.not_first != '\0') out += ", not starting with " + quoted(rule.not_first);
  return out;
}

// A minimum of 0 is left out of the wording: limits 0 and 4096 give "at most 4096 bytes", while 1
// and 200 give "1 to 200 bytes".
std::string describe(const ByteSizeRule& rule) {
  const std::string most = std::to_string(rule.max_bytes) + " bytes";
  return rule.min_bytes == 0 ? "at most " + most : std::to_string(rule.min_bytes) + " to " + most;
}

// Says "characters" where the byte rules say "bytes", since the two limits part ways as soon as
// text goes beyond ASCII.
std::string describe(const CharacterCountRule& rule) {
  return "at most " + std::to_string(rule.max_characters) + " characters";
}

// Both bounds go through number(), so a fractional bound would be described by its whole part
// while accepts still compared the exact value.
std::string describe(const NumberRangeRule& rule) { return number(rule.min) + " to " + number(rule.max); }

// A TypeScript type, like the other reply and payload strings. It marks an answer that is an
// object without fields, which is distinct from the methods whose reply is "null".
constexpr std::string_view kEmptyObject = "Record<string, never>";
// These strings are built during static initialisation, in the order written, and make_methods
// reads them. bridge_methods must therefore not be called from another source file's static
// initialiser, which may run before this one.
const std::string kNamespaceRule = describe(kNamespace);
const std::string kEntryKeyRule = describe(kEntryKey);
const std::string kRequestIdRule = describe(kRequestId);
// Written out by hand, unlike the three above, so a change in which URLs are accepted needs this
// sentence changed as well. files.download and cache.fetch both show it.
const std::string kHttpsUrlRule = "an absolute https URL without a user name or password";

// The values are the name, the TypeScript type, a flag and the rule in words. The flag is true for
// arguments whose absence is an error, and false for those that may be left out.
ArgumentSpec namespace_argument() { return {"ns", "string", true, kNamespaceRule}; }
ArgumentSpec entry_key_argument() { return {"key", "string", true, kEntryKeyRule}; }
// cache.fetch and cache.fetch.cancel share this. files.download spells out its own `id`, because
// there it must also differ from the active downloads' ids.
ArgumentSpec request_id_argument() { return {"id", "string", true, kRequestIdRule}; }
// Fixes the code and leaves the rest to the caller. The second value is usually the argument's
// name, but not always: the tables also pass "route/title", "duplicate id" and "main window".
ErrorSpec bad_input(std::string_view argument, std::string when) { return {"BAD_INPUT", argument, std::move(when)}; }
// Says only that the rule is broken; the rule itself is spelled out once, in the matching
// argument's description.
ErrorSpec bad_namespace() { return bad_input("ns", "`ns` missing, not a string, or breaking its rule"); }
ErrorSpec bad_entry_key() { return bad_input("key", "`key` missing, not a string, or breaking its rule"); }
ErrorSpec bad_request_id() { return bad_input("id", "`id` missing, not a string, or breaking its rule"); }
// Shared by files.save, cache.fetch and cache.pin, so the three list the same message, taken from
// kWindowClosed.
ErrorSpec window_closed() { return {"FAILED", kWindowClosed, "the calling window no longer exists"}; }

// Builds the entry of a secret-store method from what differs between them. `args` and
// `value_errors` leave out the key and the store's own failures, which are added here; for
// secure.get and secure.delete `args` is therefore empty.
MethodSpec secure_method(std::string_view name, std::string_view summary, std::vector<ArgumentSpec> args,
                         std::string_view reply, std::vector<ErrorSpec> value_errors) {
  // The errors end up in a fixed order: the key's, then the method's own, then the store's.
  // secure.set lists `key`, its two errors about the value, and the store failure last.
  std::vector<ErrorSpec> errors{bad_input("key", "`key` missing, not a string, or breaking its rule")};
  errors.insert(errors.end(), value_errors.begin(), value_errors.end());
  // The message is left empty because it varies; the description gives the two ways it can begin.
  errors.push_back({"FAILED", "",
                    "the secret store cannot be reached (\"Couldn't access platform secure storage: …\") or "
                    "fails (\"Platform secure storage failure: …\")"});
  // Put in front so that `key` is listed first: secure.set shows `key`, then `value`. `args` was
  // taken by value, so the insertion touches only this function's copy. The key is described by
  // the request id rule, not by the cache's entry key rule.
  args.insert(args.begin(), {"key", "string", true, kRequestIdRule});
  return {name, "secure", false, true, summary, std::move(args), reply, std::move(errors)};
}

// Both methods built here take no arguments and share one reply and one error, so only name and
// summary are passed in. A refusal is an ordinary reply, "denied", whereas notification.show lists
// it as the error DENIED.
MethodSpec notification_state_method(std::string_view name, std::string_view summary) {
  return {name, "notification", true, true, summary, {}, "\"granted\" | \"denied\"",
          {{"FAILED", "", "the desktop's notification service cannot be asked"}}};
}

// Each entry gives name, group, two flags, summary, arguments, reply type and errors, in that
// order; cache.read alone adds a ninth value, the size of its largest reply. Names must be unique,
// because find_method stops at the first match. Most limits are put in from constants or
// describe(), but some stand in the prose by hand, such as window.open's default width of 1200 and
// the header names that cache.fetch refuses, and have to be changed there.
std::vector<MethodSpec> make_methods() {
  // A braced list copies its elements into the vector, strings included. bridge_methods runs this
  // once, so the cost is paid a single time.
  return {
      {"shell.ready", "shell", false, false,
       "Says the page can take events. The events held for this window are delivered before the reply.",
       {}, "null", {}},
      secure_method("secure.get", "Reads a secret from the desktop's credential store.", {}, "string | null",
                    {{"FAILED", "Data is not UTF-8 encoded", "the stored value is not UTF-8 text"}}),
      secure_method("secure.set", "Stores a secret, replacing the one under the same key.",
                    {{"value", "string", true, describe(kSecretValue)}}, "null",
                    {bad_input("value", "`value` missing, not a string, or longer than " +
                                            std::to_string(kSecretValue.max_bytes) + " bytes"),
                     {"FAILED", "", "the value is too long for the store once encoded"}}),
      secure_method("secure.delete", "Deletes a secret; succeeds also when there was none.", {}, "null", {}),
      {"files.download", "files", true, true,
       "Downloads an https file into the Downloads folder. Answers once the download has started; "
       "progress and the end come as events.",
       {{"id", "string", true, kRequestIdRule + "; no active download has it"},
        {"url", "string", true, kHttpsUrlRule},
        {"name", "string", false, "the suggested file name, cleaned; other types count as absent"},
        {"size", "number", false, "a non-negative integer, the total when the server sends no length; other values are ignored"}},
       kEmptyObject,
       {bad_input("id", "`id` missing, not a string, breaking its rule, or naming an active download"),
        bad_input("url", "`url` missing, not a string, or not such a URL"),
        {"FAILED", kNoDownloadsFolder, "the desktop has no Downloads folder"},
        {"FAILED", kTooManyDownloads, std::to_string(kMaxActiveDownloads) + " downloads are active already"}}},
      {"files.download.cancel", "files", true, true,
       "Cancels a download; succeeds also when no download has that id.",
       {{"id", "string", true, "the id given to files.download"}},
       kEmptyObject,
       {bad_input("id", "`id` missing or not a string")}},
      {"files.save", "files", false, true,
       "Saves a cached entry where the person picks in the Save-As dialog. Answers when the dialog has "
       "closed and the copy is done.",
       {namespace_argument(), entry_key_argument(),
        {"name", "string", false, "the file name the dialog suggests"}},
       "{ completed: boolean }",
       {bad_namespace(), bad_entry_key(),
        {"FAILED", "missing", "no such cache entry"},
        {"FAILED", "disk", "the entry cannot be read or the copy cannot be written"},
        window_closed(),
        {"FAILED", "failed", "the copy ended abnormally"}}},
      {"clipboard.image", "clipboard", false, true, "Puts a PNG image on the clipboard.",
       {{"png", "string", true, "the PNG file in canonical Base64"}},
       kEmptyObject,
       {bad_input("png", "`png` missing, not a string, too long, not canonical Base64, or not a decodable PNG"),
        {"FAILED", "clipboard", "the clipboard program ran and failed"},
        {"FAILED", "", "a temporary file cannot be written or the clipboard program cannot be started"}}},
      {"window.open", "window", false, true,
       "Opens a content window on a route of the web app, or brings forward the one opened with the same key.",
       {{"key", "string", true, describe(kWindowKey)},
        {"route", "string", true,
         describe(kRoute) + ", starting with \"#/\", without control characters"},
        {"title", "string", false,
         describe(kContentWindowTitle) + "; \"Plimo\" when absent or not a string"},
        {"width", "number", false,
         describe(kContentWindowWidth) + " logical pixels; 1200 when absent"}},
       "{ id: string }",
       {bad_input("key", "`key` missing, not a string, or breaking its rule"),
        bad_input("route", "`route` missing or not a string"),
        bad_input("route/title", "`route` breaking its rule, or `title` too long"),
        bad_input("width", "`width` not a number or out of range"),
        {"FAILED", "too many", std::to_string(kMaxContentWindows) + " content windows are open already"},
        {"FAILED", "", "the window cannot be made"}}},
      {"window.close", "window", false, true, "Closes the calling content window.", {}, "null",
       {bad_input("main window", "called from the main window, which only hides"),
        {"FAILED", "the window cannot be asked to close", "the desktop refuses the request"}}},
      {"window.reset", "window", false, true,
       "Closes every content window. Called from a content window, it also sends window.sessionChanged to "
       "the main window.",
       {}, "null", {}},
      {"cache.fetch", "cache", false, true,
       "Fetches an https resource into the cache under (ns, key). Answers at once; progress and the end come "
       "as events to the calling window, the end carrying the entry and its `src`.",
       {namespace_argument(), entry_key_argument(), request_id_argument(),
        {"url", "string", true, kHttpsUrlRule},
        {"headers", "Record<string, string>", false,
         "at most " + std::to_string(kMaxFetchHeaders) + " request headers; names 1 to " +
             std::to_string(kHeaderName.max_bytes) +
             " of A-Z, a-z, 0-9, \"-\" and none of host, range, connection, content-length, transfer-encoding; "
             "values " + describe(kHeaderValue) + " without control characters"},
        {"expectedSize", "number", false, "a non-negative integer: the body's size when known"},
        {"budgetBytes", "number", false,
         "a positive integer: the most the namespace may hold with this fetch and the others running in it; "
         "needs `expectedSize`"},
        {"type", "string", false, "the media type to record; other types count as absent"}},
       kEmptyObject,
       {bad_namespace(), bad_entry_key(), bad_request_id(),
        bad_input("url", "`url` missing, not a string, or not such a URL"),
        bad_input("headers", "`headers` not an object, too many, or a header breaking the rules"),
        bad_input("expectedSize", "`expectedSize` present but not a non-negative integer"),
        bad_input("budgetBytes", "`budgetBytes` present but not a positive integer"),
        window_closed(),
        bad_input("duplicate id", "this window has a fetch with this id already"),
        {"FAILED", "busy", "the entry is being cancelled"},
        {"FAILED", "capacity", "`budgetBytes` without `expectedSize`, or the namespace would go over it"},
        {"FAILED", "too many", std::to_string(kMaxRunningFetches) + " fetches are running already"}}},
      {"cache.fetch.cancel", "cache", false, true,
       "Withdraws this window's fetch with that id; succeeds also when nothing matched.",
       {request_id_argument()}, kEmptyObject, {bad_request_id()}},
      {"cache.list", "cache", false, true, "Lists the valid entries of a namespace.",
       {namespace_argument()}, "{ entries: CacheEntry[] }", {bad_namespace()}},
      {"cache.remove", "cache", false, true, "Removes entries of a namespace.",
       {namespace_argument(), {"keys", "string[]", true, "at most " + std::to_string(kMaxRemoveKeys) + " entry keys"}},
       "{ removed: number }",
       {bad_namespace(), bad_input("keys", "`keys` missing, not an array, too long, or an element breaking the key rule")}},
      {"cache.clear", "cache", false, true, "Removes every entry of a namespace.",
       {namespace_argument()}, "{ removed: number }", {bad_namespace()}},
      {"cache.usage", "cache", false, true, "Bytes and entries over all namespaces and per namespace.", {},
       "{ total: number; namespaces: Record<string, { bytes: number; count: number }> }", {}},
      {"cache.read", "cache", false, true, "Reads part of an entry's body as Base64.",
       {namespace_argument(), entry_key_argument(),
        {"offset", "number", false, "a non-negative integer; 0 when absent"},
        {"length", "number", false, "a non-negative integer; at most and by default " + std::to_string(kMaxReadBytes)}},
       "{ data: string; size: number; type: string; eof: boolean }",
       {bad_namespace(), bad_entry_key(),
        bad_input("offset", "`offset` present but not a non-negative integer"),
        bad_input("length", "`length` present but not a non-negative integer"),
        {"FAILED", "missing", "no such valid entry"},
        {"FAILED", "disk", "the body cannot be read"}},
       kLargestReadReplyBytes},
      {"cache.pin", "cache", false, true,
       "Keeps the listed entries marked in use while this page lives; replaces this window's earlier pins of "
       "the namespace.",
       {namespace_argument(), {"keys", "string[]", true, "at most " + std::to_string(kMaxPinKeys) + " entry keys"}},
       kEmptyObject,
       {bad_namespace(), bad_input("keys", "`keys` missing, not an array, too long, or an element breaking the key rule"),
        window_closed()}},
      notification_state_method("notification.permission", "Whether desktop notifications may be shown."),
      notification_state_method("notification.request",
                                "The same answer as notification.permission: no prompt is shown."),
      {"notification.show", "notification", true, true,
       "Shows a desktop notification. A click brings the main window forward and sends notification.open.",
       {{"tag", "string", true,
         describe(kNotificationTag) + "; a notification with the same tag replaces the earlier one"},
        {"title", "string", true, describe(kNotificationTitle) + "; may be empty"},
        {"body", "string", false, describe(kNotificationBody) + "; other types count as empty"},
        {"sound", "boolean", false, "only true plays a sound"},
        {"data", "unknown", false,
         "any JSON value of " + describe(kNotificationData) + " as text, given back on a click; {} when absent"}},
       "null",
       {bad_input("tag", "`tag` missing, not a string, empty or longer than " +
                             std::to_string(kNotificationTag.max_bytes) + " bytes"),
        bad_input("title", "`title` missing, not a string, or longer than " +
                               std::to_string(kNotificationTitle.max_characters) + " characters"),
        bad_input("body", "`body` longer than " + std::to_string(kNotificationBody.max_characters) + " characters"),
        bad_input("data", "`data` longer than " + std::to_string(kNotificationData.max_bytes) + " bytes as JSON text"),
        {"DENIED", "notifications disabled", "the person turned notifications off"},
        {"FAILED", "", "the notification service fails"}}},
  };
}

}  // namespace

// Returns one shared table, which callers may keep a reference to.
const std::vector<MethodSpec>& bridge_methods() {
  // Built at the first call, and the language makes other threads wait while that happens. Being
  // const, the vector never reallocates, which keeps the addresses given out by find_method valid
  // until static objects are destroyed at exit.
  static const std::vector<MethodSpec> methods = make_methods();
  return methods;
}

// Each entry gives the event's name, its payload as a TypeScript type, who receives it, and a
// summary. The three cache fetch events go to "asker", the window that called cache.fetch; the
// others go to "main".
const std::vector<EventSpec>& bridge_events() {
  // Fetch and download payloads carry the `id` given in the call, which lets a page tell several
  // running ones apart. The payload of kCacheFetchDone builds on CacheEntry, so it can be read
  // only together with bridge_types.
  static const std::vector<EventSpec> events = {
      {Events::kCacheFetchProgress, "{ id: string; received: number; total: number | null }", "asker",
       "Bytes received so far, at most every 200 ms."},
      {Events::kCacheFetchDone, "CacheEntry & { id: string; ns: string; cached: boolean }", "asker",
       "The entry is ready; `cached` is true when it was there already and nothing was downloaded."},
      {Events::kCacheFetchFailed, "{ id: string; reason: \"network\" | \"expired\" | \"disk\" | \"canceled\" }",
       "asker", "The fetch ended without an entry."},
      {Events::kDownloadProgress, "{ id: string; received: number; total: number | null }", "main",
       "Bytes written so far, at most every 200 ms, and once more at the end."},
      {Events::kDownloadDone, "{ id: string; name: string }", "main",
       "The file is in the Downloads folder under `name`."},
      {Events::kDownloadFailed,
       "{ id: string; reason: \"canceled\" | \"network\" | \"expired\" | \"failed\" | \"disk\" }", "main",
       "The download ended without a file."},
      {Events::kNotificationOpen, "{ data: unknown }", "main",
       "The person clicked a notification; `data` is what notification.show was given."},
      {Events::kSessionChanged, kEmptyObject, "main", "A content window called window.reset."},
  };
  return events;
}

// Gives the shapes that other type strings mention by name. CacheEntry appears in the reply of
// cache.list and in the payload of kCacheFetchDone, so renaming it means changing those strings
// too.
const std::vector<NamedType>& bridge_types() {
  static const std::vector<NamedType> types = {
      {"CacheEntry",
       "{ key: string; size: number; type: string; createdAt: number; lastAccessAt: number; src: string; "
       "inUse: boolean }",
       "A cached entry. `src` is an address the page loads like any other (img, video, fetch with ranges): "
       "https://plimo-cache.localhost/<token> on Windows, https://127.0.0.1:<port>/<token> on Linux, the port "
       "chosen at each start. Tokens last until the program ends or the entry is removed."},
  };
  return types;
}

// Looks a method up by its exact, case-sensitive name, comparing entries one after another. The
// result points into the shared table, so the caller must not free it.
const MethodSpec* find_method(std::string_view name) {
  // The loop variable has to be a reference: the address of a copy would dangle once the function
  // returned.
  for (const auto& method : bridge_methods())
    if (method.name == name) return &method;
  // An unknown name gives null, which callers must test for: "cache.list" is found, "Cache.list"
  // and "cache." are not.
  return nullptr;
}

}  // namespace plimo
