// Soak of cache fetches and downloads against a misbehaving server: 16 fetch slots and 4 download
// slots each start one request after another, against answers chosen at random (whole bodies,
// trickles, stalls, early closes, lying lengths, error statuses), and cancel about half of them
// at a random moment. The core runs in this process on the fake backend, as in the integration
// tests. At the end every request must have had exactly one terminal event, no part file or
// staging directory may be left, and the process must hold as many descriptors as before.
//
//   soak_transfers [--minutes M] [--seed S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_fetch.hpp"
#include "files/downloads.hpp"
#include "net/curl_http_client.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"
#include "flags.hpp"
#include "terminal_tally.hpp"

namespace plimo::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestReply;

constexpr const char* kApp = "https://plimo.example/app";
constexpr std::size_t kFetchSlots = 16;
constexpr std::size_t kDownloadSlots = 4;
// A stall lasts longer than the head allowance (30 s), so a stalled request that nobody cancels
// ends by the allowance, and one that is cancelled must give up on its own.
constexpr auto kStall = 45s;
// No request may take longer than this to reach its terminal event.
constexpr auto kTerminalLimit = 180s;

// One way for the server to answer; `length` is what a whole answer delivers.
struct Behaviour {
  const char* path;
  TestReply reply;
  std::uint64_t length;
};

std::vector<Behaviour> behaviours() {
  return {
      {"/whole", {.generated_size = 20'000}, 20'000},
      {"/large", {.generated_size = 2 << 20}, 2 << 20},
      {"/trickle", {.generated_size = 256 << 10, .trickle_bytes = 8 << 10, .trickle_pause = 10ms}, 256 << 10},
      {"/stall-head", {.generated_size = 10'000, .delay_before_head = kStall}, 10'000},
      {"/stall-body", {.generated_size = 64 << 10, .trickle_bytes = 16 << 10, .trickle_pause = kStall}, 64 << 10},
      {"/early-close", {.generated_size = 200'000, .close_after = 100'000}, 0},
      {"/long-length", {.generated_size = 50'000, .content_length = "60000", .close_after = 50'000}, 0},
      {"/no-length", {.generated_size = 30'000, .content_length = ""}, 30'000},
      {"/bad-length", {.generated_size = 30'000, .content_length = "30k"}, 30'000},
      {"/gone", {.status = 404, .body = "gone"}, 0},
      {"/broken", {.status = 500, .body = "broken"}, 0},
      {"/moved", {.status = 302, .body = "", .headers = {{"Location", "/whole"}}}, 0},
  };
}

struct Figures {
  std::mutex mutex;
  std::map<std::string, std::size_t> started;
  std::map<std::string, std::size_t> refused;
  std::size_t cancels = 0;
  std::size_t checked_bodies = 0;
  // By the property they break: "terminal", "files", "descriptors".
  std::map<std::string, std::vector<std::string>> faults;

  void count(std::map<std::string, std::size_t>& where, const std::string& what) {
    std::lock_guard lock(mutex);
    ++where[what];
  }
  void fault(const std::string& property, std::string what) {
    std::lock_guard lock(mutex);
    auto& list = faults[property];
    if (list.size() < 20) std::cerr << "FAULT " << property << ": " << what << std::endl;
    list.push_back(std::move(what));
  }
  bool clean(const std::string& property) {
    std::lock_guard lock(mutex);
    return faults[property].empty();
  }
};

class Soak {
 public:
  Soak(Clock::duration length, unsigned seed) : length_(length), seed_(seed) {
    fs::create_directories(downloads_folder_);
    platform::WindowSpec spec;
    spec.label = "main";
    web_.create_window(std::move(spec));
    auto window = web_.window("main");
    window->set_url(std::string(kApp));
    window->before_delivery = [this](const std::string& script) { tally_.take_script(script); };
    bridge_.mark_ready("main");
    if (Status ready = store_.initialize(cache_root_); !ready) throw std::runtime_error(ready.error());
    store_.wait_until_repaired();
    for (const auto& b : behaviours_) server_.reply(b.path, b.reply);
  }

  int run() {
    // One request of each kind first, so that whatever the libraries open once for good (the
    // resolver, the CA store) is open before the count.
    warm_up();
    // The server's threads of the warm-up close their connections just after the answers.
    std::this_thread::sleep_for(1s);
    const std::size_t fds_before = open_descriptors();
    const auto kinds_before = open_descriptor_kinds();
    const std::size_t threads_before = thread_count();
    std::cout << "transfers: " << kFetchSlots << " fetch and " << kDownloadSlots << " download slots for "
              << std::chrono::duration_cast<std::chrono::seconds>(length_).count() << " s, seed " << seed_ << "\n"
              << "transfers: before: " << fds_before << " descriptors, " << threads_before << " threads" << std::endl;

    const auto start = Clock::now();
    end_at_ = start + length_;
    std::vector<std::thread> slots;
    for (std::size_t i = 0; i < kFetchSlots; ++i) slots.emplace_back([this, i] { fetch_slot(i); });
    for (std::size_t i = 0; i < kDownloadSlots; ++i) slots.emplace_back([this, i] { download_slot(i); });
    std::thread reporter([this] { report_while_running(); });
    for (auto& t : slots) t.join();
    running_ = false;
    reporter.join();

    // Every request has had its terminal event; the workers of cancelled ones may still wait for
    // a stalled server. They must end on their own, without the server letting go.
    const auto quiet_from = Clock::now();
    const bool fetch_workers_ended = wait_until([&] { return store_.fetches_under_way() == 0; }, kTerminalLimit);
    downloads_.wait_for_workers();
    const auto quiet_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quiet_from);
    if (!fetch_workers_ended) figures_.fault("terminal", "fetch records still there " + std::to_string(kTerminalLimit.count()) + " s after the last request");
    // A late second terminal event would show up now.
    std::this_thread::sleep_for(1s);

    // The server's side of a stalled answer holds its connection until the stall ends; let it go,
    // so that only the core's descriptors are left to compare.
    server_.release();
    wait_until([&] { return open_descriptors() <= fds_before; }, 60s);
    const std::size_t fds_after = open_descriptors();
    const std::size_t threads_after = thread_count();
    return summarize(start, quiet_after, fds_before, kinds_before, fds_after, threads_before, threads_after);
  }

 private:
  template <typename Predicate>
  static bool wait_until(Predicate done, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  void warm_up() {
    std::mt19937 random(seed_);
    one_fetch("warm", "warm-fetch", behaviours_[0], std::nullopt, random);
    one_download("warm-download", behaviours_[0], std::nullopt);
  }

  std::mt19937 generator(std::size_t slot) const { return std::mt19937(seed_ * 7919u + static_cast<unsigned>(slot)); }

  // Cancel about half the requests, after up to 1.5 s.
  static std::optional<Clock::duration> cancel_after(std::mt19937& random) {
    if (random() % 2 == 0) return std::nullopt;
    return std::chrono::milliseconds(random() % 1500);
  }

  // Waits for `id`'s terminal event, cancelling it at `cancel_at` if it has not ended by then.
  // False when no terminal event came within the limit.
  template <typename Cancel>
  bool await_terminal(const std::string& id, std::optional<Clock::duration> cancel_after, Cancel cancel) {
    const auto started = Clock::now();
    if (cancel_after) {
      wait_until([&] { return tally_.count(id) > 0; }, *cancel_after);
      if (tally_.count(id) == 0) {
        cancel();
        std::lock_guard lock(figures_.mutex);
        ++figures_.cancels;
      }
    }
    if (wait_until([&] { return tally_.count(id) > 0; }, kTerminalLimit - (Clock::now() - started))) return true;
    figures_.fault("terminal", "no terminal event for " + id);
    return false;
  }

  void fetch_slot(std::size_t slot) {
    auto random = generator(slot);
    std::size_t key_turn = 0;
    for (std::size_t n = 0; Clock::now() < end_at_; ++n) {
      const Behaviour& b = behaviours_[random() % behaviours_.size()];
      const std::string key = "s" + std::to_string(slot) + "-k" + std::to_string(key_turn % 4);
      const std::string id = "f" + std::to_string(slot) + "-" + std::to_string(n);
      const auto outcome = one_fetch(key, id, b, cancel_after(random), random);
      // A key still held by a cancelled download is "busy": take the next one.
      if (outcome != "started") ++key_turn;
      if (outcome != "started") std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
    }
  }

  void download_slot(std::size_t slot) {
    auto random = generator(100 + slot);
    for (std::size_t n = 0; Clock::now() < end_at_; ++n) {
      const Behaviour& b = behaviours_[random() % behaviours_.size()];
      const std::string id = "d" + std::to_string(slot) + "-" + std::to_string(n);
      if (one_download(id, b, cancel_after(random)) != "started")
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
    }
  }

  std::string one_fetch(const std::string& key, const std::string& id, const Behaviour& b,
                        std::optional<Clock::duration> cancel, std::mt19937& random) {
    Json args = {{"ns", "soak"}, {"key", key}, {"id", id}, {"url", server_.url(b.path)}};
    // Sometimes the page says how long the body is, now and then wrongly.
    if (b.length > 0 && random() % 3 == 0) args["expectedSize"] = random() % 2 ? b.length : b.length / 2;
    try {
      fetcher_.fetch("main", args);
    } catch (const BridgeFailure& refused) {
      figures_.count(figures_.refused, "cache.fetch " + refused.message());
      return refused.message();
    }
    figures_.count(figures_.started, std::string("cache.fetch ") + b.path);
    if (!await_terminal(id, cancel, [&] { fetcher_.cancel("main", id); })) return "started";
    const Json last = tally_.last(id);
    if (last["type"] == "cache.fetch.done") {
      check_entry(key, last["data"]);
      store_.remove_entries("soak", {key});
    }
    return "started";
  }

  std::string one_download(const std::string& id, const Behaviour& b, std::optional<Clock::duration> cancel) {
    try {
      downloads_.start({{"id", id}, {"url", server_.url(b.path)}, {"name", id + ".bin"}});
    } catch (const BridgeFailure& refused) {
      figures_.count(figures_.refused, "files.download " + refused.message());
      return refused.message();
    }
    figures_.count(figures_.started, std::string("files.download ") + b.path);
    if (!await_terminal(id, cancel, [&] { downloads_.cancel({{"id", id}}); })) return "started";
    const Json last = tally_.last(id);
    if (last["type"] == "files.download.done") check_download(last["data"]["name"], b);
    return "started";
  }

  // A done entry holds the body the server sent, whole.
  void check_entry(const std::string& key, const Json& done) {
    std::error_code ec;
    const auto size = fs::file_size(store_.body_path("soak", key), ec);
    // The entry may already be gone again only if this slot removed it, which it has not yet.
    if (ec || size != done["size"].get<std::uint64_t>()) figures_.fault("files", "entry soak/" + key + " is not what its done event says");
    std::lock_guard lock(figures_.mutex);
    ++figures_.checked_bodies;
  }

  void check_download(const std::string& name, const Behaviour& b) {
    const fs::path file = downloads_folder_ / name;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || (b.length > 0 && size != b.length)) figures_.fault("files", "download " + name + " of " + b.path + " has " + std::to_string(ec ? 0 : size) + " bytes");
    fs::remove(file, ec);
    std::lock_guard lock(figures_.mutex);
    ++figures_.checked_bodies;
  }

  void report_while_running() {
    auto next = Clock::now() + 60s;
    while (running_) {
      std::this_thread::sleep_for(200ms);
      if (Clock::now() < next) continue;
      next += 60s;
      std::size_t started = 0;
      {
        std::lock_guard lock(figures_.mutex);
        for (const auto& [what, n] : figures_.started) started += n;
      }
      std::cout << "transfers: " << started << " requests so far, " << open_descriptors() << " descriptors, "
                << thread_count() << " threads" << std::endl;
    }
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".part-") || name.ends_with(".part") || name.starts_with(".meta-"))
        found.push_back(entry.path().string());
    }
    return found;
  }

  int summarize(Clock::time_point start, std::chrono::milliseconds quiet_after, std::size_t fds_before,
                const std::map<std::string, std::size_t>& kinds_before, std::size_t fds_after,
                std::size_t threads_before, std::size_t threads_after) {
    std::size_t started = 0, terminal_ids = 0;
    std::cout << "transfers: requests started, by server answer:\n";
    for (const auto& [what, n] : figures_.started) {
      std::cout << "  " << what << ": " << n << "\n";
      started += n;
    }
    std::cout << "transfers: requests refused at once (no event expected):\n";
    for (const auto& [what, n] : figures_.refused) std::cout << "  " << what << ": " << n << "\n";
    std::cout << "transfers: terminal events:\n";
    for (const auto& [what, n] : tally_.by_outcome()) {
      std::cout << "  " << what << ": " << n << "\n";
      terminal_ids += n;
    }
    const auto repeated = tally_.repeated();
    for (const auto& id : repeated) figures_.fault("terminal", id + " had " + std::to_string(tally_.count(id)) + " terminal events");
    const auto left = leftovers();
    for (const auto& path : left) figures_.fault("files", "left behind: " + path);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::cout << "transfers: " << started << " requests in " << seconds << " s, " << figures_.cancels
              << " cancelled, " << terminal_ids << " terminal events (2 requests of them warm-up), " << figures_.checked_bodies
              << " finished files checked\n"
              << "transfers: workers of cancelled requests all ended " << quiet_after.count()
              << " ms after the last request\n"
              << "transfers: after: " << fds_after << " descriptors (before " << fds_before << "), " << threads_after
              << " threads (before " << threads_before << ")\n";
    if (fds_after != fds_before) {
      const auto kinds_after = open_descriptor_kinds();
      for (const auto& [kind, n] : kinds_after)
        if (kinds_before.count(kind) == 0 || kinds_before.at(kind) != n)
          figures_.fault("descriptors", "descriptors to " + kind + ": " + std::to_string(kinds_before.count(kind) ? kinds_before.at(kind) : 0) + " -> " + std::to_string(n));
    }
    if (terminal_ids != started)
      figures_.fault("terminal", std::to_string(started) + " requests but " + std::to_string(terminal_ids) + " terminal events");
    const bool one_each = figures_.clean("terminal");
    const bool files = figures_.clean("files");
    const bool descriptors = fds_after == fds_before;
    std::cout << "PASS/FAIL transfers: exactly one terminal event per request: " << (one_each ? "PASS" : "FAIL") << "\n"
              << "PASS/FAIL transfers: no part file or staging left, every finished file whole: " << (files ? "PASS" : "FAIL") << "\n"
              << "PASS/FAIL transfers: no descriptor leak: " << (descriptors ? "PASS" : "FAIL") << std::endl;
    return one_each && files && descriptors ? 0 : 1;
  }

  const Clock::duration length_;
  const unsigned seed_;
  Clock::time_point end_at_;
  std::atomic<bool> running_{true};
  const std::vector<Behaviour> behaviours_ = behaviours();
  Figures figures_;
  TerminalTally tally_;
  testing::TempDir dir_{"soak-transfers"};
  const fs::path cache_root_ = dir_ / "plimo-cache";
  const fs::path downloads_folder_ = dir_ / "Downloads";
  testing::FakeWebViewHost web_;
  Addresses addresses_ = *Addresses::create(kApp, {"plimo-app", "plimo-app.localhost"});
  Bridge bridge_{addresses_, web_};
  testing::TestHttpsServer server_;
  testing::FakeKnownFolders folders_{dir_.string(), downloads_folder_.string()};
  testing::FakeDesktop desktop_;
  Diagnostics diagnostics_;
  cache::CacheStore store_{cache::system_now_ms};
  CurlHttpClient http_{server_.ca_file().string()};
  cache::CacheFetch fetcher_{store_, bridge_, http_, [](const std::string&) { return true; }};
  files::Downloads downloads_{bridge_, folders_, desktop_, diagnostics_,
                              std::make_unique<CurlHttpClient>(server_.ca_file().string(), files::kDownloadTimeouts)};
};

}  // namespace
}  // namespace plimo::soak

int main(int argc, char** argv) {
  const plimo::soak::Flags flags(argc, argv);
  const std::chrono::duration<double> length(flags.number("--minutes", 1) * 60);
  return plimo::soak::Soak(std::chrono::duration_cast<std::chrono::steady_clock::duration>(length), flags.seed()).run();
}
