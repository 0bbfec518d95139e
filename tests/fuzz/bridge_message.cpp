// A bridge message as a page sends it, through the caller check and the dispatcher, to owners
// that answer in every way a subsystem can: at once, in a call task, on the blocking pool, late,
// twice, never, by throwing. Whatever the bytes, the page gets exactly one answer: a well-formed
// reply echoing the message's id, or the one rejection for a message that cannot be read.
//
// Input: byte 0 picks the window label, byte 1 the page address, the rest is the argument object
// as JSON text. With the last address choice the rest is "<address>\n<argument text>".
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "fuzz_check.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/recording_reply.hpp"

namespace plimo::fuzz {
namespace {

constexpr const char* kUnreadable = "shell_call: the message cannot be read";

const char* const kLabels[] = {"main", "content-1", "content-", "tray", "", "main ", "Main", "content"};

struct Page {
  const char* url;  // null: the backend could not tell
  bool app;
};
const Page kPages[] = {
    {"https://plimo.example/app", true},
    {"https://plimo.example/app/deep?x=1#y", true},
    {"https://plimo.example/", false},
    {"https://plimo.example/application", false},
    {"https://evil.example/app", false},
    {"about:blank", false},
    {nullptr, false},
};
constexpr std::size_t kFuzzedPage = std::size(kPages);

// Owners still running: a second answer could only come from one of them.
std::atomic<int> running{0};
struct Running {
  Running() { ++running; }
  ~Running() { --running; }
};

struct Rig {
  Addresses addresses = *Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"});
  testing::FakeWebViewHost web;
  Bridge bridge{addresses, web};
  Runtime runtime;
  Diagnostics diagnostics;
  Dispatcher dispatcher{addresses, bridge, runtime, diagnostics};

  Rig() {
    auto echo = [](const MethodCall& call) {
      Running r;
      return call.args;
    };
    dispatcher.add_method("t.now", RunOn::AtOnce, echo);
    dispatcher.add_method("t.task", RunOn::CallTask, echo);
    dispatcher.add_method("t.block", RunOn::BlockingPool, echo);
    dispatcher.add_method("t.arg", RunOn::AtOnce, [](const MethodCall& call) {
      Running r;
      return Json(Args(call.args).required_string("s"));
    });
    dispatcher.add_method("t.fail", RunOn::CallTask, [](const MethodCall&) -> Json {
      Running r;
      throw BridgeFailure(error_code::kDenied, "no");
    });
    dispatcher.add_method("t.std", RunOn::AtOnce, [](const MethodCall&) -> Json {
      Running r;
      throw std::runtime_error("broken");
    });
    dispatcher.add_method("t.odd", RunOn::BlockingPool, [](const MethodCall&) -> Json {
      Running r;
      throw 7;
    });
    dispatcher.add_async_method("t.twice", [](MethodCall call, Complete complete) {
      Running r;
      complete(Outcome::success(call.args));
      complete(Outcome::failure(error_code::kFailed, "second"));
    });
    dispatcher.add_async_method("t.never", [](MethodCall, Complete) { Running r; });
    dispatcher.add_async_method("t.later", [this](MethodCall call, Complete complete) {
      Running r;
      dispatcher.run_blocking([](const MethodCall& c) { return c.args; }, std::move(call), std::move(complete));
    });
    dispatcher.add_async_method("t.throws", [](MethodCall, Complete) {
      Running r;
      throw std::logic_error("thrown");
    });
    dispatcher.add_family("f.", RunOn::AtOnce, [](const MethodCall& call) -> Json {
      Running r;
      if (call.method == "f.known") return Json("known");
      throw BridgeFailure(error_code::kUnsupported, call.method);
    });
  }
};

// The reference reading: the text is a JSON object (nesting aside). A raw NUL byte belongs nowhere
// in JSON text; the library's reader would take it as the end and ignore what follows.
bool readable_object(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  Json parsed = Json::parse(text, nullptr, false);
  return !parsed.is_discarded() && parsed.is_object();
}

bool known_code(const Json& code) {
  for (auto c : {error_code::kBadInput, error_code::kUnsupported, error_code::kFailed, error_code::kDenied})
    if (code == std::string(c)) return true;
  return false;
}

// What the owners answer to a caller whose window is "main" on an app page, when known.
struct Expected {
  bool ok;
  std::string code;
};
std::optional<Expected> expected_for(const std::string& method, const Json& args) {
  if (method == "shell.ready" || method == "t.now" || method == "t.task" || method == "t.block" ||
      method == "t.twice" || method == "t.later" || method == "f.known")
    return Expected{true, ""};
  if (method == "t.arg")
    return args.is_object() && args.contains("s") && args["s"].is_string() ? Expected{true, ""}
                                                                           : Expected{false, "BAD_INPUT"};
  if (method == "t.fail") return Expected{false, "DENIED"};
  if (method == "t.std" || method == "t.odd" || method == "t.never" || method == "t.throws")
    return Expected{false, "FAILED"};
  return Expected{false, "UNSUPPORTED"};
}

void check_reply(const std::string& args_text, const std::string& label, const Page& page, bool page_known,
                 const testing::PageAnswer& answer) {
  const bool readable = readable_object(args_text);
  if (!answer.resolved) {
    // Only an unreadable or absurdly nested message is refused without a reply.
    FUZZ_REQUIRE(answer.text == kUnreadable);
    FUZZ_REQUIRE(!readable || args_text.size() > Dispatcher::kMaxNesting);
    return;
  }
  FUZZ_REQUIRE(readable);
  const Json reply = Json::parse(answer.text, nullptr, false);
  FUZZ_REQUIRE(reply.is_object());
  FUZZ_REQUIRE(reply.value("kind", "") == "reply");
  FUZZ_REQUIRE(reply.contains("id") && reply.contains("ok") && reply["ok"].is_boolean());
  FUZZ_REQUIRE(reply.size() == 4);

  const Json message = Json::parse(args_text);
  const Json* msg = message.contains("msg") && message["msg"].is_object() ? &message["msg"] : nullptr;
  const Json id = msg && msg->contains("id") ? (*msg)["id"] : Json(nullptr);
  FUZZ_REQUIRE(reply["id"] == id);
  if (reply["ok"].get<bool>()) {
    FUZZ_REQUIRE(reply.contains("value"));
  } else {
    const Json& error = reply.value("error", Json());
    FUZZ_REQUIRE(error.is_object() && error.size() == 2);
    FUZZ_REQUIRE(error.contains("code") && known_code(error["code"]));
    FUZZ_REQUIRE(error.contains("message") && error["message"].is_string());
  }

  if (!page_known) return;
  const bool may_call = (label == "main" || label.starts_with("content-")) && page.app;
  if (!may_call) {
    FUZZ_REQUIRE(!reply["ok"].get<bool>() && reply["error"]["code"] == "FAILED" &&
                 reply["error"]["message"] == "not home");
    return;
  }
  if (label != "main") return;
  const std::string method = msg && msg->contains("method") && (*msg)["method"].is_string()
                                 ? (*msg)["method"].get<std::string>()
                                 : "";
  const Json args = msg && msg->contains("args") ? (*msg)["args"] : Json::object();
  const auto expected = expected_for(method, args);
  FUZZ_REQUIRE(reply["ok"].get<bool>() == expected->ok);
  if (!expected->ok) FUZZ_REQUIRE(reply["error"]["code"] == expected->code);
  if (expected->ok && (method == "t.now" || method == "t.task" || method == "t.block" || method == "t.later"))
    FUZZ_REQUIRE(reply["value"] == args);
}

// Waits for the owners of a call to return, so that a late second answer would be counted.
void settle() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running.load() != 0) {
    FUZZ_REQUIRE(std::chrono::steady_clock::now() < limit);
    std::this_thread::yield();
  }
}

}  // namespace
}  // namespace plimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  static Rig* rig = new Rig;  // lives as long as the process: its pools never stop between inputs
  // Earlier calls' recorders, checked again later for an answer that came after the first.
  static std::deque<plimo::testing::RecordingReply> earlier;
  if (size < 2) return 0;
  const std::string label = kLabels[data[0] % std::size(kLabels)];
  const std::size_t page_choice = data[1] % (kFuzzedPage + 1);
  std::string rest(text_of(data + 2, size - 2));
  std::shared_ptr<const std::string> url;
  Page page{nullptr, false};
  if (page_choice == kFuzzedPage) {
    const auto newline = rest.find('\n');
    url = std::make_shared<const std::string>(rest.substr(0, newline));
    rest = newline == std::string::npos ? "" : rest.substr(newline + 1);
  } else {
    page = kPages[page_choice];
    if (page.url != nullptr) url = std::make_shared<const std::string>(page.url);
  }

  auto& recorder = earlier.emplace_back();
  rig->dispatcher.shell_call({label, url, url, rest}, recorder.reply());
  const auto answer = recorder.wait(std::chrono::seconds(60));
  FUZZ_REQUIRE(answer.text != "timeout" || answer.resolved);
  settle();
  check_reply(rest, label, page, page_choice != kFuzzedPage, answer);
  for (const auto& r : earlier) FUZZ_REQUIRE(r.answers() == 1);
  if (earlier.size() > 16) earlier.pop_front();
  return 0;
}
