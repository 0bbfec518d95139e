#include "net/transfer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace plimo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A server played from a script: a head (unless none comes), the chunks, then the outcome the
// client reports; a callback's Stop ends it as a real client would.
struct Script {
  std::optional<HttpHead> head = HttpHead{200, std::nullopt, std::nullopt};
  std::vector<std::string> chunks;
  HttpOutcome outcome = HttpOutcome::Finished;
  // Between chunks; the slow server of the progress case.
  std::function<void()> pause = [] {};
  // Whether the client asks if the transfer is abandoned after the last chunk, as it does while
  // it waits for more.
  bool polls_at_end = false;
};

class ScriptedHttp : public HttpClient {
 public:
  explicit ScriptedHttp(Script script) : script_(std::move(script)) {}
  // Chunks the transfer took.
  int delivered = 0;
  HttpOutcome get(const HttpRequest&, const HttpCallbacks& callbacks) override {
    if (script_.head && callbacks.on_head(*script_.head) == HttpContinue::Stop) return HttpOutcome::StoppedByCaller;
    for (const auto& chunk : script_.chunks) {
      if (callbacks.on_body(chunk) == HttpContinue::Stop) return HttpOutcome::StoppedByCaller;
      ++delivered;
      script_.pause();
    }
    if (script_.polls_at_end && callbacks.abandoned()) return HttpOutcome::StoppedByCaller;
    if (script_.outcome == HttpOutcome::TransportError) callbacks.on_transport_error("reset by peer");
    return script_.outcome;
  }

 private:
  Script script_;
};

HttpHead head(long status, std::optional<std::string> length = std::nullopt) { return {status, std::move(length), std::nullopt}; }

struct Case {
  const char* name;
  Script script;
  TransferPlan plan;
  // The stop request comes once the transfer has taken this many chunks; never when negative.
  int stop_after = -1;
  bool open_fails = false;
  const char* failure;
  std::string written;  // what the file holds afterwards; no file when the head was refused
  std::optional<std::uint64_t> total;
};

TransferPlan partial() { return {.accept_partial = true, .refused_reason = "failed"}; }
TransferPlan expecting(std::uint64_t size) { return {.expected_size = size}; }
TransferPlan hinted(std::uint64_t size) { return {.size_hint = size}; }

TEST(Transfer, StatusLengthCancelAndDiskDecideTheReason) {
  const Case cases[] = {
      {"whole body", {head(200, "5"), {"he", "llo"}}, {}, -1, false, nullptr, "hello", 5},
      {"no length, no promise", {head(200), {"hello"}}, {}, -1, false, nullptr, "hello", std::nullopt},
      {"206 for a download", {head(206), {"abc"}}, partial(), -1, false, nullptr, "abc", std::nullopt},
      {"206 for the cache", {head(206), {"abc"}}, {}, -1, false, "network", "", std::nullopt},
      {"401", {head(401)}, {}, -1, false, "expired", "", std::nullopt},
      {"403", {head(403)}, partial(), -1, false, "expired", "", std::nullopt},
      {"404", {head(404)}, {}, -1, false, "expired", "", std::nullopt},
      {"410", {head(410)}, partial(), -1, false, "expired", "", std::nullopt},
      {"500 for the cache", {head(500)}, {}, -1, false, "network", "", std::nullopt},
      {"302 for a download", {head(302)}, partial(), -1, false, "failed", "", std::nullopt},
      {"shorter than its length", {head(200, "10"), {"hello"}}, {}, -1, false, "network", "hello", 10},
      {"longer than its length", {head(200, "3"), {"hello"}}, {}, -1, false, "network", "hello", 3},
      {"past the promise, unwritten", {head(200), {"he", "llo"}}, expecting(4), -1, false, "network", "he", 4},
      {"short of the promise", {head(200), {"hel"}}, expecting(5), -1, false, "network", "hel", 5},
      {"promise kept exactly", {head(200), {"hel", "lo"}}, expecting(5), -1, false, nullptr, "hello", 5},
      {"length wins over the promise", {head(200, "5"), {"hello"}}, expecting(5), -1, false, nullptr, "hello", 5},
      {"length wins over the hint", {head(200, "5"), {"hello"}}, hinted(9), -1, false, nullptr, "hello", 5},
      {"hint binds nothing", {head(200), {"hello"}}, hinted(9), -1, false, nullptr, "hello", 9},
      {"cancel between chunks", {head(200, "5"), {"he", "llo"}}, {}, 1, false, "canceled", "he", 5},
      {"cancel with the last bytes", {head(200, "5"), {"hello"}}, {}, 1, false, "canceled", "hello", 5},
      {"cancel while the server is silent", {.head = head(200), .chunks = {"he"}, .polls_at_end = true}, {}, 1, false,
       "canceled", "he", std::nullopt},
      {"no file", {head(200, "5"), {"hello"}}, {}, -1, true, "disk", "", 5},
      {"lost mid-body", {head(200, "5"), {"he"}, HttpOutcome::TransportError}, {}, -1, false, "network", "he", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("transfer");
    const fs::path body = dir / "body";
    ScriptedHttp http(c.script);
    TransferPlan plan = c.plan;
    plan.open = [&](const HttpHead&) {
      return c.open_fails ? std::nullopt : WritableFile::create_new(body);
    };
    plan.stop = [&] { return c.stop_after >= 0 && http.delivered >= c.stop_after; };
    plan.progress = [](std::uint64_t, std::optional<std::uint64_t>) {};
    const TransferResult result = transfer(http, plan);
    if (c.failure == nullptr)
      EXPECT_EQ(result.failure, nullptr) << result.failure;
    else
      EXPECT_STREQ(result.failure, c.failure);
    EXPECT_EQ(result.total, c.total);
    const bool refused = c.script.head && c.failure != nullptr && c.written.empty() && !c.open_fails;
    EXPECT_EQ(result.refused_status.has_value(), refused);
    if (refused) {
      EXPECT_FALSE(fs::exists(body)) << "a refused head opens no file";
    } else if (!c.open_fails) {
      EXPECT_EQ(testing::read_file(body), c.written);
      EXPECT_EQ(result.received, c.written.size());
    }
  }
}

TEST(Transfer, OnlyATransportErrorBeforeTheHeadCarriesTheClientsWords) {
  ScriptedHttp before({.head = std::nullopt, .outcome = HttpOutcome::TransportError});
  ScriptedHttp after({.head = head(200), .chunks = {"x"}, .outcome = HttpOutcome::TransportError});
  testing::TempDir dir("transfer-error");
  TransferPlan plan;
  plan.open = [&](const HttpHead&) { return WritableFile::create_new(dir / "body"); };
  plan.stop = [] { return false; };
  plan.progress = [](std::uint64_t, std::optional<std::uint64_t>) {};

  const TransferResult early = transfer(before, plan);
  EXPECT_STREQ(early.failure, "network");
  EXPECT_EQ(early.error_before_head, "reset by peer");
  const TransferResult late = transfer(after, plan);
  EXPECT_STREQ(late.failure, "network");
  EXPECT_EQ(late.error_before_head, std::nullopt);
}

// A server slow enough for the throttle to matter: each pause outlasts the 200 ms allowance by
// the clock the transfer reads, so every chunk that adds bytes is reported and one that adds none
// is not.
TEST(Transfer, ProgressReportsGrowthOncePerIntervalAtMost) {
  testing::TempDir dir("transfer-progress");
  auto pause = [] {
    const auto until = std::chrono::steady_clock::now() + 250ms;
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  };
  ScriptedHttp slow({.head = head(200, "6"), .chunks = {"ab", "cd", "", "ef"}, .pause = pause});
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  TransferPlan plan;
  plan.open = [&](const HttpHead&) { return WritableFile::create_new(dir / "body"); };
  plan.stop = [] { return false; };
  plan.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) { reports.emplace_back(received, total); };

  const auto began = std::chrono::steady_clock::now();
  const TransferResult result = transfer(slow, plan);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.failure, nullptr);
  // "ab" may come within the first 200 ms or, on a stalled machine, after them; the others
  // each come after a pause.
  std::vector<std::uint64_t> received;
  for (const auto& [bytes, total] : reports) {
    received.push_back(bytes);
    EXPECT_EQ(total, 6u);
  }
  if (!received.empty() && received.front() == 2) received.erase(received.begin());
  EXPECT_EQ(received, (std::vector<std::uint64_t>{4, 6})) << "the empty chunk reports nothing";
  EXPECT_LE(reports.size(), static_cast<std::size_t>(took / 200ms));
}

}  // namespace
}  // namespace plimo
