#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "bridge/contract.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/message_bounds.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/recording_reply.hpp"
#include "support/temp_dir.hpp"

namespace plimo {
namespace {

using testing::FakeWebViewHost;
using testing::FakeWindow;
using testing::RecordingReply;

// The helpers' default page, accepted as home from the main window and from content windows.
const char* kApp = "https://plimo.example/app";

class DispatcherTest : public ::testing::Test {
 protected:
  // Sends the argument object as JSON text and returns the parsed reply (or fails the test).
  Json call(const std::string& args_json, const std::string& label = "main",
            std::optional<std::string> url = std::string(kApp)) {
    return call_from(args_json, label, testing::page_url(std::move(url)));
  }

  Json call_from(const std::string& args_json, const std::string& label,
                 std::shared_ptr<const std::string> page) {
    auto [resolved, text] = answer_from(args_json, label, std::move(page));
    EXPECT_TRUE(resolved) << args_json << " " << text;
    // EXPECT_TRUE does not leave the function, and the text of a rejection need not be JSON, so
    // parsing is skipped.
    if (!resolved) return nullptr;
    return Json::parse(text);
  }

  testing::PageAnswer answer(const std::string& args_json, const std::string& label = "main",
                                 std::optional<std::string> url = std::string(kApp)) {
    return answer_from(args_json, label, testing::page_url(std::move(url)));
  }

  // As a backend sends it: the page's address as the shared text it hands on while it lasts.
  testing::PageAnswer answer_from(const std::string& args_json, const std::string& label,
                                      std::shared_ptr<const std::string> page) {
    return send(args_json, label, std::move(page)).wait();
  }

  // Returns as soon as shell_call does, with the recorder of the call's answers.
  // From a document that was loaded where it is now.
  RecordingReply& send(const std::string& args_json, const std::string& label,
                       std::shared_ptr<const std::string> page) {
    return send_from_document(args_json, label, page, page);
  }

  RecordingReply& send_from_document(const std::string& args_json, const std::string& label,
                                     std::shared_ptr<const std::string> document,
                                     std::shared_ptr<const std::string> page) {
    auto& recorder = recorders.emplace_back(std::make_unique<RecordingReply>());
    dispatcher.shell_call({label, std::move(document), std::move(page), args_json}, recorder->reply());
    return *recorder;
  }

  // Once every task has finished, a second answer to any call would show.
  void TearDown() override {
    runtime.calls.shutdown();
    runtime.blocking.shutdown();
    for (const auto& recorder : recorders) EXPECT_EQ(recorder->answers(), 1);
  }

  static Json failure(const Json& id, const char* code, const std::string& message) {
    // Tests compare the whole object, so a missing or an additional field fails them as surely as
    // a wrong value.
    return {{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
  }
  static Json success(const Json& id, const Json& value) {
    return {{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", value}};
  }

  // The order of these members matters: they are initialised from top to bottom, and bridge and
  // dispatcher are built from the ones above them.
  Addresses addresses = *Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"});
  FakeWebViewHost web;
  Bridge bridge{addresses, web};
  Runtime runtime;
  Diagnostics diagnostics;
  Dispatcher dispatcher{addresses, bridge, runtime, diagnostics};
  // Declared last and so destroyed first, which is why TearDown has to stop the pools, and with
  // them any late answer, before that.
  std::vector<std::unique_ptr<RecordingReply>> recorders;
};

TEST_F(DispatcherTest, EveryMessageShapeGetsOneWellFormedReply) {
  // A missing method, or one that is not a string, gives UNSUPPORTED with no message, while an
  // unknown name is repeated exactly, with no trimming or change of case. Wrong args do not
  // trouble shell.ready. The id in the reply is null whenever the message carries none, also when
  // msg is not an object at all.
  struct Case {
    const char* args;
    Json reply;
  } cases[] = {
      {R"({"msg":{"id":1,"method":"shell.ready"}})", success(1, nullptr)},
      {R"({"msg":{"id":1,"method":"shell.ready","args":"x"}})", success(1, nullptr)},
      {R"({"msg":{"id":1,"method":"shell.ready","extra":[1]}})", success(1, nullptr)},
      {R"({"msg":{"id":1,"method":7}})", failure(1, "UNSUPPORTED", "")},
      {R"({"msg":{"id":1}})", failure(1, "UNSUPPORTED", "")},
      {R"({"msg":{"id":1,"method":null}})", failure(1, "UNSUPPORTED", "")},
      {R"({"msg":{"id":1,"method":"nope.nothing"}})", failure(1, "UNSUPPORTED", "nope.nothing")},
      {R"({"msg":{"id":1,"method":"Shell.Ready"}})", failure(1, "UNSUPPORTED", "Shell.Ready")},
      {R"({"msg":{"id":1,"method":"shell.ready "}})", failure(1, "UNSUPPORTED", "shell.ready ")},
      {R"({"msg":{"id":1,"method":"cache.foo"}})", failure(1, "UNSUPPORTED", "cache.foo")},
      {R"({"msg":{"id":1,"method":"方法"}})", failure(1, "UNSUPPORTED", "方法")},
      {R"({"msg":"shell.ready"})", failure(nullptr, "UNSUPPORTED", "")},
      {R"({"msg":[1,2]})", failure(nullptr, "UNSUPPORTED", "")},
      {R"({"msg":null})", failure(nullptr, "UNSUPPORTED", "")},
      {R"({"msg":42})", failure(nullptr, "UNSUPPORTED", "")},
      {R"({})", failure(nullptr, "UNSUPPORTED", "")},
      {R"({"msg":{"method":"shell.ready"}})", success(nullptr, nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.args), c.reply) << c.args;
}

TEST_F(DispatcherTest, IdOfEveryJsonTypeIsEchoed) {
  for (const char* id : {R"("abc")", "0", "-12", "3.5", "true", "false", "null", R"({"b":[1,{"a":"文"}]})",
                         "[]", R"("")"}) {
    // The id is spliced in as raw JSON, so each literal arrives with its own type and is compared
    // as a parsed value, not as text.
    Json reply = call(std::string(R"({"msg":{"method":"shell.ready","id":)") + id + "}}");
    EXPECT_EQ(reply["id"], Json::parse(id)) << id;
  }
}

TEST_F(DispatcherTest, HugeIdIsEchoedWhole) {
  // 4 << 20 is 4,194,304 characters, so a reply that cut the id short would show.
  std::string big(4 << 20, 'x');
  Json reply = call(R"({"msg":{"method":"shell.ready","id":")" + big + R"("}})");
  EXPECT_EQ(reply["id"], big);
}

TEST_F(DispatcherTest, UnreadableMessagesRejectThePromiseOnce) {
  // Every bracket is closed again, which leaves the depth as the only reason to refuse this text.
  std::string deep(Dispatcher::kMaxNesting + 10, '[');
  deep += std::string(Dispatcher::kMaxNesting + 10, ']');
  // Being JSON is not enough: [1] and "msg" are refused because the arguments must be an object.
  // The bytes FF FE are not UTF-8, and the escaped lone surrogate stands for no character.
  for (const std::string& args : {std::string("not json"), std::string("[1]"), std::string("\"msg\""),
                                  std::string("{\"msg\":{\"id\":\"\xff\xfe\"}}"),
                                  std::string(R"({"msg":{"id":"\ud800"}})"),
                                  R"({"msg":{"id":)" + deep + "}}",
                                  std::string("")}) {
    EXPECT_FALSE(answer(args).resolved) << args.substr(0, 40);
  }
  // Just inside the limit is still read.
  std::string fine(Dispatcher::kMaxNesting - 3, '[');
  // The argument object and msg add two levels of their own, so the whole message is kMaxNesting -
  // 1 deep.
  fine += std::string(Dispatcher::kMaxNesting - 3, ']');
  EXPECT_EQ(call(R"({"msg":{"method":"shell.ready","id":)" + fine + "}}")["ok"], true);
}

// A page decides how much the shell reads: beyond the bounds a message is refused as a whole, the
// way an unreadable one is. (The largest message a method takes, an image for the clipboard, goes
// through in the clipboard's tests.)
TEST_F(DispatcherTest, MessagesBeyondTheBoundsAreRefusedUnread) {
  // At the byte bound a message is read (and this one found unreadable at its first byte); a byte
  // more and it is not even looked at.
  const std::string at_byte_bound(message_bounds::kMaxBytes, '!');
  // Four values besides the array's elements: the argument object, msg, the array and the name.
  auto with_elements = [](std::size_t n) {
    std::string text = R"({"msg":{"method":"shell.ready","id":[)";
    for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
    return text + "]}}";
  };
  const std::string too_large = "shell_call: the message is too large";
  // Both byte cases hold unreadable text, so their different refusals show that the size is judged
  // before any parsing. In the value cases kMaxValues - 4 elements and the four other values make
  // exactly kMaxValues, and one element more goes over.
  struct Case {
    const char* what;
    std::string args;
    std::optional<std::string> refusal;  // nothing: read and answered
  } cases[] = {
      {"at the byte bound", at_byte_bound, "shell_call: the message cannot be read"},
      {"a byte more", at_byte_bound + "!", too_large},
      {"at the value bound", with_elements(message_bounds::kMaxValues - 4), std::nullopt},
      {"a value more", with_elements(message_bounds::kMaxValues - 3), too_large},
  };
  for (const auto& c : cases) {
    auto [resolved, text] = answer(c.args);
    EXPECT_EQ(resolved, !c.refusal) << c.what << ": " << text.substr(0, 80);
    if (c.refusal) {
      // The cut only limits what a failure prints: the expected refusals are shorter than 200
      // characters, so an answer with anything added still compares unequal.
      EXPECT_EQ(text.substr(0, 200), *c.refusal) << c.what;
    }
  }
}

// A page that posts large messages faster than they are answered is refused beyond a bound on
// what its window holds; its other window and its later messages are not.
TEST_F(DispatcherTest, EachWindowsMessagesInFlightAreBounded) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dispatcher.add_method("t.held", RunOn::BlockingPool, [released](const MethodCall&) -> Json {
    released.wait();
    return nullptr;
  });
  // Three of these take a window past the bound, two do not.
  const std::size_t size = message_bounds::kMaxBytesInFlight / 3 + 1;
  auto message = [&](int id) {
    std::string head = R"({"msg":{"id":)" + std::to_string(id) + R"(,"method":"t.held","args":{"pad":")";
    const std::string tail = R"("}}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  const std::string too_large = "shell_call: the message is too large";
  RecordingReply& first = send(message(1), "main", testing::page_url(kApp));
  RecordingReply& second = send(message(2), "main", testing::page_url(kApp));
  auto [refused, refusal] = send(message(3), "main", testing::page_url(kApp)).wait();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refusal, too_large);
  // Small calls of the same window still fit, and another window has a bound of its own.
  EXPECT_EQ(call(R"({"msg":{"id":4,"method":"shell.ready"}})"), success(4, nullptr));
  RecordingReply& elsewhere = send(message(5), "content-1", testing::page_url(std::string(kApp) + "/x"));

  release.set_value();
  for (RecordingReply* held : {&first, &second, &elsewhere}) {
    auto [resolved, text] = held->wait();
    EXPECT_TRUE(resolved) << text.substr(0, 200);
  }
  // Answered, the bytes are given back: the window takes as much again.
  for (int id : {6, 7}) {
    auto [resolved, text] = send(message(id), "main", testing::page_url(kApp)).wait();
    EXPECT_TRUE(resolved) << text.substr(0, 200);
  }
}

// A page asking for many large replies at once gets every one, but the shell starts no more of
// them than its window has room for while the engine has not yet taken the earlier ones over.
TEST_F(DispatcherTest, LargeRepliesWaitForRoomInTheirWindow) {
  const int calls = 40;
  const std::size_t room = message_bounds::kMaxBytesInFlight / contract::kLargestReadReplyBytes;
  ASSERT_LT(room, static_cast<std::size_t>(calls));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::ChannelAnswer> kept;
  std::size_t started = 0, released = 0, overran = 0;
  dispatcher.add_method("cache.read", RunOn::BlockingPool, [&](const MethodCall& call) -> Json {
    std::lock_guard lock(mutex);
    if (++started > room + released) ++overran;
    return call.args;
  });
  // A backend slow to hand answers over keeps them, with what they hold.
  auto keep = [&](platform::ChannelAnswer answer) {
    std::lock_guard lock(mutex);
    kept.push_back(std::move(answer));
    changed.notify_all();
  };
  for (int id = 0; id < calls; ++id)
    dispatcher.shell_call({"main", testing::page_url(kApp), testing::page_url(kApp),
                           R"({"msg":{"id":)" + std::to_string(id) + R"(,"method":"cache.read","args":{"n":)" +
                               std::to_string(id) + "}}}"},
                          keep);
  auto wait_for_kept = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), [&] { return kept.size() >= count; });
  };
  ASSERT_TRUE(wait_for_kept(room));
  // Each answer the engine takes over lets one more start.
  for (std::size_t next = 0; next < static_cast<std::size_t>(calls); ++next) {
    ASSERT_TRUE(wait_for_kept(next + 1)) << "only " << kept.size() << " of " << calls << " answered";
    std::shared_ptr<void> hold;
    {
      std::lock_guard lock(mutex);
      ++released;
      hold = std::move(kept[next].held_until_sent);
    }
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(overran, 0u) << "calls started beyond their window's room";
  std::set<int> answered;
  for (const auto& answer : kept) {
    ASSERT_TRUE(answer.resolved) << answer.text;
    answered.insert(Json::parse(answer.text)["value"]["n"].get<int>());
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(calls));
}

// Reading a message takes time in proportion to its length whatever its shape: an array of empty
// objects no slower than a few times the same array of zeros (a reader that looks back through the
// array after each object needs seconds to minutes for it).
TEST_F(DispatcherTest, ManySmallObjectsAreReadAsFastAsAnyOtherValues) {
  auto array_of = [](const char* element) {
    std::string text = R"({"msg":{"method":"shell.ready","id":[)";
    // The same element count as the largest array accepted above, so the message is read in full
    // and not turned away early. The inner += returns text, which lets the separator and the
    // element be added in one expression.
    for (std::size_t i = 0; i < message_bounds::kMaxValues - 4; ++i) (text += i == 0 ? "" : ",") += element;
    return text + "]}}";
  };
  auto fastest = [&](const std::string& args) {
    auto best = std::chrono::steady_clock::duration::max();
    // The quickest of three runs is the one least disturbed by other work on the machine.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(answer(args).resolved);
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  const auto zeros = fastest(array_of("0"));
  const auto objects = fastest(array_of("{}"));
  // Comparing two shapes on the same machine avoids a fixed time limit, and a factor of 20 leaves
  // room for noise while a reader of quadratic cost would still exceed it by far.
  EXPECT_LT(objects, 20 * zeros) << "zeros " << std::chrono::duration<double, std::milli>(zeros).count()
                                 << " ms, objects " << std::chrono::duration<double, std::milli>(objects).count() << " ms";
}

TEST_F(DispatcherTest, CallerCheckAnswersNotHome) {
  // Label and address must both fit. The path is not matched as a bare prefix, so /apple does not
  // pass for /app. A missing address is refused, and so is the right address from a label that is
  // neither main nor a proper content label, such as contentx.
  struct Case {
    const char* label;
    std::optional<std::string> url;
  } cases[] = {
      {"main", "plimo-app://localhost/index.html"},
      {"main", "https://plimo.example/apple"},
      {"main", "https://plimo.example/pricing"},
      {"main", "https://elsewhere.example/app"},
      {"main", std::nullopt},
      {"content-61", "https://plimo.example/about"},
      {"other", kApp},
      {"", kApp},
      {"contentx", kApp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(R"({"msg":{"id":"q","method":"shell.ready"}})", c.label, c.url),
              failure("q", "FAILED", "not home"))
        << c.label << " " << c.url.value_or("(no url)");
  }
}

// Judgements are kept per window until its page's address changes: the page a window shows now
// decides, whatever the window showed before and whatever other windows show.
TEST_F(DispatcherTest, EveryChangeOfAPagesAddressIsJudgedAgain) {
  auto app = testing::page_url(kApp);
  // The same text as app in a separate string, so a later step brings a new pointer with an
  // address already seen.
  auto app_again = testing::page_url(kApp);
  auto public_page = testing::page_url("https://plimo.example/pricing");
  auto start_page = testing::page_url("plimo-app://localhost/index.html");
  auto app_route = testing::page_url(std::string(kApp) + "/w#/x");
  // The steps repeat a pointer as an unchanged page would, and switch between windows so that a
  // judgement kept for one cannot serve another. Near the end, "other" sends the very pointer that
  // made main home and is still refused, and a content window is home again after a call with no
  // address.
  struct Step {
    const char* label;
    std::shared_ptr<const std::string> page;
    bool home;
  } steps[] = {
      {"main", start_page, false},
      {"main", app, true},
      {"main", app, true},
      {"main", public_page, false},
      {"content-61", app_route, true},
      {"main", public_page, false},
      {"content-61", public_page, false},
      {"main", app_again, true},
      {"content-61", nullptr, false},
      {"content-61", app_route, true},
      {"other", app, false},
      {"main", start_page, false},
  };
  int n = 0;
  for (const auto& step : steps) {
    Json reply = call_from(R"({"msg":{"id":1,"method":"shell.ready"}})", step.label, step.page);
    EXPECT_EQ(reply, step.home ? success(1, nullptr) : failure(1, "FAILED", "not home"))
        << "step " << n << ": " << step.label << " on " << (step.page ? *step.page : "(no address)");
    ++n;
  }
}

// A public page that rewrites its address into the app's with the history API is still the
// document it was loaded as; so is a page that the web view is about to leave for the app.
TEST_F(DispatcherTest, ADocumentIsJudgedByWhereItWasLoadedFromAndWhereItIsNow) {
  const std::string public_page = "https://plimo.example/pricing";
  struct Case {
    std::optional<std::string> document;
    std::optional<std::string> page;
    bool home;
  } cases[] = {
      {kApp, kApp, true},
      {kApp, std::string(kApp) + "/moved#/x", true},
      {public_page, kApp, false},
      {"plimo-app://localhost/index.html", kApp, false},
      {kApp, public_page, false},
      {std::nullopt, kApp, false},
      {kApp, std::nullopt, false},
  };
  for (const auto& c : cases) {
    for (const char* label : {"main", "content-61"}) {
      auto [resolved, text] = send_from_document(R"({"msg":{"id":1,"method":"shell.ready"}})", label,
                                                 testing::page_url(c.document), testing::page_url(c.page))
                                  .wait();
      ASSERT_TRUE(resolved) << text;
      EXPECT_EQ(Json::parse(text), c.home ? success(1, nullptr) : failure(1, "FAILED", "not home"))
          << label << " loaded from " << c.document.value_or("(none)") << ", now at " << c.page.value_or("(none)");
    }
  }
}

// Only work that cannot block is done where the call arrives (on the desktop, the UI thread), and
// it answers before shell_call returns; everything else leaves the calling thread.
TEST_F(DispatcherTest, MethodsRunWhereTheyAreRegistered) {
  const auto calling_thread = std::this_thread::get_id();
  // Returns whether it runs on the test's own thread, so the reply itself tells where the method
  // ran.
  auto on_calling_thread = [calling_thread](const MethodCall&) -> Json {
    return std::this_thread::get_id() == calling_thread;
  };
  dispatcher.add_method("t.at_once", RunOn::AtOnce, on_calling_thread);
  dispatcher.add_method("t.task", RunOn::CallTask, on_calling_thread);
  dispatcher.add_method("t.blocking", RunOn::BlockingPool, on_calling_thread);
  dispatcher.add_family("fam.", RunOn::BlockingPool, on_calling_thread);
  dispatcher.add_async_method("t.async", [calling_thread](MethodCall, Complete complete) {
    complete(Outcome::success(std::this_thread::get_id() == calling_thread));
  });
  for (const char* method : {"t.at_once", "t.task", "t.blocking", "fam.x", "t.async"}) {
    // Only the AtOnce method may run on the calling thread, so this value is also the result
    // expected in the reply.
    const bool at_once = std::string(method) == "t.at_once";
    RecordingReply& recorder =
        send(std::string(R"({"msg":{"id":1,"method":")") + method + R"("}})", "main", testing::page_url(kApp));
    if (at_once) {
      // Looked at before any wait, so the answer has to be there already. The other methods may or
      // may not have answered by now, and nothing is claimed about them.
      EXPECT_EQ(recorder.answers(), 1) << "answered before shell_call returned";
    }
    auto [resolved, text] = recorder.wait();
    ASSERT_TRUE(resolved) << method << " " << text;
    EXPECT_EQ(Json::parse(text), success(1, at_once)) << method;
  }
  // shell.ready, refusals and unknown names need no pool either.
  for (const auto& [args, label] : {std::pair{R"({"msg":{"id":1,"method":"shell.ready"}})", "main"},
                                    {R"({"msg":{"id":1,"method":"nope"}})", "main"},
                                    {R"({"msg":{"id":1,"method":"shell.ready"}})", "elsewhere"},
                                    {R"({"msg":{"id":1,"method":"files.download"}})", "content-61"}}) {
    // Counted straight after send with no wait, so an answer still on its way from a pool would be
    // missed and fail the test.
    EXPECT_EQ(send(args, label, testing::page_url(kApp)).answers(), 1) << args << " from " << label;
  }
  // A message too large to read where it arrives is read, and its method run, in a task.
  std::string padding(Dispatcher::kReadOnArrivalBytes, 'x');
  // The padding alone is kReadOnArrivalBytes long, so the JSON around it takes the message over
  // that size.
  RecordingReply& large = send(R"({"msg":{"id":1,"method":"t.at_once","args":{"pad":")" + padding + R"("}}})",
                               "main", testing::page_url(kApp));
  auto [resolved, text] = large.wait();
  ASSERT_TRUE(resolved) << text;
  // The false shows that even an AtOnce method leaves the calling thread when its message is read
  // in a task.
  EXPECT_EQ(Json::parse(text), success(1, false));
}

TEST_F(DispatcherTest, ContentWindowsAreRefusedMainOnlyMethodsBeforeArgumentChecks) {
  bool ran = false;
  dispatcher.add_method("files.download", RunOn::CallTask, [&](const MethodCall& call) -> Json {
    // Set before the arguments are read, so the flag would betray the handler even if it then
    // threw.
    ran = true;
    Args(call.args).required_string("url");
    return nullptr;
  });
  for (const char* method : {"files.download", "files.download.cancel", "notification.show",
                             "notification.permission", "notification.request"}) {
    // The args value 5 has no url, so the handler would answer BAD_INPUT; UNSUPPORTED shows that
    // the window's role is checked first. This test registers only files.download, and the other
    // names must get the same answer without it.
    EXPECT_EQ(call(std::string(R"({"msg":{"id":1,"method":")") + method + R"(","args":5}})",
                   "content-61", std::string(kApp) + "/x"),
              failure(1, "UNSUPPORTED", method));
  }
  Json reply = call(R"({"msg":{"id":1,"method":"files.download","args":{}}})", "content-61");
  EXPECT_EQ(reply, failure(1, "UNSUPPORTED", "files.download"));
  EXPECT_FALSE(ran);
}

TEST_F(DispatcherTest, MethodOutcomesBecomeReplies) {
  dispatcher.add_method("t.args", RunOn::CallTask, [](const MethodCall& call) -> Json {
    Args args(call.args);
    // Being optional covers a missing size only: a size of -3 is refused with BAD_INPUT and the
    // field's name. A message without args is treated as one that lacks the key.
    return {{"key", args.required_string("key")}, {"size", args.optional_whole_number("size").value_or(0)}};
  });
  dispatcher.add_method("t.fails", RunOn::BlockingPool, [](const MethodCall&) -> Json {
    throw BridgeFailure(error_code::kFailed, "disk on fire");
  });
  dispatcher.add_method("t.aborts", RunOn::BlockingPool, [](const MethodCall&) -> Json {
    // An exception that is not a BridgeFailure must not escape the pool's thread; it becomes
    // FAILED with the exception's own text.
    throw std::runtime_error("worker panicked");
  });
  dispatcher.add_method("t.who", RunOn::BlockingPool, [](const MethodCall& call) -> Json {
    return {{"label", call.caller.label}, {"main", call.caller.role == WindowRole::Main}};
  });
  struct Case {
    const char* args;
    Json reply;
  } cases[] = {
      {R"({"msg":{"id":1,"method":"t.args","args":{"key":"k","size":3}}})", success(1, {{"key", "k"}, {"size", 3}})},
      {R"({"msg":{"id":1,"method":"t.args","args":{"size":3}}})", failure(1, "BAD_INPUT", "key")},
      {R"({"msg":{"id":1,"method":"t.args","args":{"key":"k","size":-3}}})", failure(1, "BAD_INPUT", "size")},
      {R"({"msg":{"id":1,"method":"t.args"}})", failure(1, "BAD_INPUT", "key")},
      {R"({"msg":{"id":1,"method":"t.fails"}})", failure(1, "FAILED", "disk on fire")},
      {R"({"msg":{"id":1,"method":"t.aborts"}})", failure(1, "FAILED", "worker panicked")},
      {R"({"msg":{"id":1,"method":"t.who"}})", success(1, {{"label", "main"}, {"main", true}})},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.args), c.reply) << c.args;
}

TEST_F(DispatcherTest, AFamilyTakesEveryNameWithItsPrefixOnTheBlockingPool) {
  std::promise<std::thread::id> router_thread;
  dispatcher.add_family("cache.", RunOn::BlockingPool, [&](const MethodCall& call) -> Json {
    // The promise carries the id from the pool's thread to the test without a data race.
    router_thread.set_value(std::this_thread::get_id());
    // The handler receives the full name, prefix included. Names within the family that it does
    // not know are its own to refuse, since the dispatcher matches by prefix alone.
    if (call.method != "cache.usage") throw BridgeFailure(error_code::kUnsupported, call.method);
    return {{"bytes", 0}};
  });
  Json reply = call(R"({"msg":{"id":"u","method":"cache.usage"}})", "content-61");
  EXPECT_EQ(reply, success("u", {{"bytes", 0}}));
  EXPECT_NE(router_thread.get_future().get(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, AMethodThatDropsItsCompletionStillAnswersOnce) {
  // The completion is destroyed unused as soon as this handler returns, and that alone has to
  // produce the failure reply; otherwise the page would wait for ever.
  dispatcher.add_async_method("t.drops", [](MethodCall, Complete) {});
  Json reply = call(R"({"msg":{"id":1,"method":"t.drops"}})");
  EXPECT_EQ(reply, failure(1, "FAILED", "the call ended without an answer"));
}

TEST_F(DispatcherTest, BlockingWorkRefusedByAStoppingRuntimeStillAnswers) {
  dispatcher.add_method("t.slow", RunOn::BlockingPool, [](const MethodCall&) -> Json { return 1; });
  // Stopped before the call is sent, so the pool turns the job away and its reason has to reach
  // the page as the message. TearDown shuts the same pool down again, so a second shutdown must do
  // no harm.
  runtime.blocking.shutdown();
  Json reply = call(R"({"msg":{"id":1,"method":"t.slow"}})");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"]["code"], "FAILED");
  EXPECT_NE(reply["error"]["message"].get<std::string>().find("shutting down"), std::string::npos);
}

TEST_F(DispatcherTest, ShellReadyMarksTheCallingWindowReadyBeforeReplying) {
  platform::WindowSpec spec;
  spec.label = "content-61";
  auto window = std::static_pointer_cast<FakeWindow>(web.create_window(std::move(spec)).window);
  window->set_url(std::string(kApp) + "/w");
  bridge.queued_emit("content-61", Events::kCacheFetchDone, 1);
  Json reply = call(R"({"msg":{"id":1,"method":"shell.ready"}})", "content-61", std::string(kApp) + "/w");
  EXPECT_EQ(reply, success(1, nullptr));
  EXPECT_EQ(window->delivered().size(), 1u);
}

TEST_F(DispatcherTest, DiagnosticLinesNameTheMethodAndTheCode) {
  testing::TempDir dir("dispatch");
  // Comes before the calls, because diagnostics drop lines written before their file is known.
  diagnostics.record_file(dir / "diag.txt");
  call(R"({"msg":{"id":1,"method":"shell.ready"}})");
  // The pricing page is not home, and the caller is judged before the name is looked up, so the
  // unknown method ends as FAILED here and not as UNSUPPORTED.
  call(R"({"msg":{"id":1,"method":"nope"}})", "main", "https://plimo.example/pricing?token=secret");
  // The lines are sure to be in the file only after a flush, so it has to come before the read.
  diagnostics.flush();
  std::ifstream in(dir / "diag.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(" bridge: shell.ready\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" bridge: nope\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" bridge: nope → FAILED\n"), std::string::npos) << text;
  // The refused page's address carried this word in its query, and no part of the log may repeat
  // it.
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace plimo
