// Fault run: kill -9 at random moments. A child process runs cache fetches, downloads and Save-As
// copies without pause over the core (fake backend, the test suite's HTTPS server in the parent);
// the parent kills it after a random time, then starts the cache again on the same folder, as the
// program's next start would, and checks what the crash left: no staging directory after the
// sweep, only whole entries in the cache, no partial file under a download's final name, and every
// Save-As target either as it was or the whole new file.
//
//   soak_crash [--rounds N] [--seed S]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/contract.hpp"
#include "cache/cache_fetch.hpp"
#include "cache/meta.hpp"
#include "files/downloads.hpp"
#include "files/save_as.hpp"
#include "net/curl_http_client.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"
#include "flags.hpp"
#include "terminal_tally.hpp"

extern char** environ;

namespace plimo::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = "https://plimo.example/app";
constexpr const char* kNamespace = "soak";
constexpr std::size_t kSourceSize = 4 << 20;
constexpr std::size_t kOldTargetSize = 1 << 20;
constexpr int kTargets = 3;

// The server's bodies: every one is the generated pattern, so any whole file is a prefix of it of
// one of these lengths.
const std::vector<std::pair<std::string, testing::TestReply>>& answers() {
  static const std::vector<std::pair<std::string, testing::TestReply>> list = {
      {"/small", {.generated_size = 50'000}},
      {"/trickle", {.generated_size = 1 << 20, .trickle_bytes = 16 << 10, .trickle_pause = 5ms}},
      {"/large", {.generated_size = 8 << 20}},
  };
  return list;
}

std::string generated(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = testing::generated_byte(i);
  return bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool whole_body(const std::string& bytes) {
  for (const auto& [path, reply] : answers())
    if (bytes.size() == *reply.generated_size) return bytes == generated(bytes.size());
  return false;
}

struct Folders {
  explicit Folders(const fs::path& base) : cache(base / "plimo-cache"), downloads(base / "Downloads"), saves(base / "saves") {}
  fs::path cache, downloads, saves;
};

// ---------------------------------------------------------------------------------------------
// The child: works until it is killed.

[[noreturn]] void work(const fs::path& base, const std::string& ca_file, const std::string& server, unsigned seed) {
  const Folders folders(base);
  testing::FakeWebViewHost web;
  platform::WindowSpec spec;
  spec.label = "main";
  web.create_window(std::move(spec));
  TerminalTally tally;
  web.window("main")->set_url(std::string(kApp));
  web.window("main")->before_delivery = [&](const std::string& script) { tally.take_script(script); };
  Addresses addresses = *Addresses::create(kApp, {"plimo-app", "plimo-app.localhost"});
  Bridge bridge{addresses, web};
  bridge.mark_ready("main");
  cache::CacheStore store{cache::system_now_ms};
  if (!store.initialize(folders.cache)) std::_Exit(2);
  store.wait_until_repaired();
  CurlHttpClient http{ca_file};
  cache::CacheFetch fetcher{store, bridge, http, [](const std::string&) { return true; }};
  testing::FakeKnownFolders known{base.string(), folders.downloads.string()};
  testing::FakeDesktop desktop;
  Diagnostics diagnostics;
  files::Downloads downloads{bridge, known, desktop, diagnostics,
                             std::make_unique<CurlHttpClient>(ca_file, files::kDownloadTimeouts)};

  // Save-As copies, one after another, of the source entry over the targets in turn.
  std::thread saver([&] {
    auto source = ReadOnlyFile::open(store.body_path(kNamespace, "source"));
    if (!source) std::_Exit(3);
    for (int n = 0;; ++n) files::save_copy(*source, folders.saves / ("target-" + std::to_string(n % kTargets) + ".bin"), desktop);
  });

  std::mt19937 random(seed);
  std::vector<std::string> fetch_ids(4), download_ids(2);
  for (std::uint64_t n = 0;; ++n) {
    const auto& answer = answers()[random() % answers().size()].first;
    for (auto& id : fetch_ids) {
      if (!id.empty() && tally.count(id) == 0) continue;
      id = "f" + std::to_string(n);
      const std::string key = "k" + std::to_string(random() % 12);
      try {
        fetcher.fetch("main", {{"ns", kNamespace}, {"key", key}, {"id", id}, {"url", server + answer}});
      } catch (const BridgeFailure&) {
        id.clear();
      }
      // Entries leave again, so that keys are fetched anew (and some crashes fall in a removal).
      if (random() % 3 == 0) {
        store.remove_entries(kNamespace, {"k" + std::to_string(random() % 12)});
      }
      break;
    }
    for (auto& id : download_ids) {
      if (!id.empty() && tally.count(id) == 0) continue;
      id = "d" + std::to_string(n);
      try {
        downloads.start({{"id", id}, {"url", server + answer}, {"name", "file.bin"}});
      } catch (const BridgeFailure&) {
        id.clear();
      }
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// ---------------------------------------------------------------------------------------------
// The parent: kills, restarts, checks.

struct Figures {
  int rounds = 0;
  std::size_t staging_found = 0, staging_left = 0;
  std::size_t entries = 0, partial_entries = 0, invalid_left = 0;
  std::size_t finals = 0, partial_finals = 0, part_files = 0;
  std::size_t targets_old = 0, targets_new = 0, partial_targets = 0, temporaries = 0;
  std::vector<std::string> faults;

  void fault(std::string what) {
    if (faults.size() < 20) std::cerr << "FAULT " << what << std::endl;
    faults.push_back(std::move(what));
  }
};

std::size_t staging_directories(const fs::path& cache) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& ns : fs::directory_iterator(cache, ec))
    for (const auto& member : fs::directory_iterator(ns.path(), ec))
      if (member.path().filename().string().starts_with(".part-")) ++n;
  return n;
}

pid_t start_child(const fs::path& base, const std::string& ca_file, const std::string& server, unsigned seed) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {exe, "--child", base.string(), ca_file, server, std::to_string(seed)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cannot start the child");
  return pid;
}

// The state a crash left, after the restart's sweep and repair.
void check_after_restart(const Folders& folders, const std::string& source, const std::string& old, Figures& f) {
  f.staging_found += staging_directories(folders.cache);
  cache::CacheStore store{cache::system_now_ms};
  if (Status ready = store.initialize(folders.cache); !ready) f.fault("restart failed: " + ready.error());
  store.wait_until_repaired();
  if (std::size_t left = staging_directories(folders.cache)) {
    f.staging_left += left;
    f.fault(std::to_string(left) + " staging directories survived the restart");
  }

  // Every entry the store lists is whole; nothing else that looks like an entry is left.
  std::size_t listed = store.list(kNamespace).size();
  std::size_t members = 0;
  std::error_code ec;
  for (const auto& member : fs::directory_iterator(folders.cache / kNamespace, ec)) {
    const std::string key = member.path().filename().string();
    if (!contract::kEntryKey.accepts(key)) continue;
    ++members;
    if (key == "source") continue;
    auto meta = store.load(kNamespace, key);
    if (!meta) {
      ++f.invalid_left;
      f.fault("an entry that does not load is left: " + key);
      continue;
    }
    ++f.entries;
    if (!whole_body(read_file(member.path() / cache::kBodyFile))) {
      ++f.partial_entries;
      f.fault("entry " + key + " is not a whole body");
    }
  }
  if (listed != members) f.fault("the cache lists " + std::to_string(listed) + " of " + std::to_string(members) + " entries");

  for (const auto& file : fs::directory_iterator(folders.downloads, ec)) {
    const std::string name = file.path().filename().string();
    if (name.ends_with(".part")) {
      // Part files of downloads cut short stay where they are, as the next start does not look.
      ++f.part_files;
    } else {
      ++f.finals;
      if (!whole_body(read_file(file.path()))) {
        ++f.partial_finals;
        f.fault("download " + name + " is not whole (" + std::to_string(fs::file_size(file.path(), ec)) + " bytes)");
      }
    }
    fs::remove(file.path(), ec);
  }

  for (const auto& file : fs::directory_iterator(folders.saves, ec)) {
    const std::string name = file.path().filename().string();
    if (name.starts_with(".tmp")) {
      // The copy's temporary file of a save cut short: a whole target is still there.
      ++f.temporaries;
      fs::remove(file.path(), ec);
      continue;
    }
    const std::string bytes = read_file(file.path());
    if (bytes == source) ++f.targets_new;
    else if (bytes == old) ++f.targets_old;
    else {
      ++f.partial_targets;
      f.fault("save target " + name + " is neither the old nor the new file (" + std::to_string(bytes.size()) + " bytes)");
    }
    // Back to the old file, so that the next round can tell a new save again.
    std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << old;
  }
}

int supervise(int rounds, unsigned seed) {
  testing::TempDir dir("soak-crash");
  const Folders folders(dir.path());
  testing::TestHttpsServer server;
  for (const auto& [path, reply] : answers()) server.reply(path, reply);
  const std::string base_url = server.url("");

  // The Save-As source: a cache entry; and the targets' old contents.
  const std::string source = generated(kSourceSize);
  const std::string old(kOldTargetSize, 'o');
  fs::create_directories(folders.cache / kNamespace / "source");
  std::ofstream(folders.cache / kNamespace / "source" / cache::kBodyFile, std::ios::binary) << source;
  std::ofstream(folders.cache / kNamespace / "source" / cache::kMetaFile)
      << cache::serialize_meta({source.size(), "application/octet-stream", 1, 1});
  fs::create_directories(folders.downloads);
  fs::create_directories(folders.saves);
  for (int t = 0; t < kTargets; ++t) std::ofstream(folders.saves / ("target-" + std::to_string(t) + ".bin"), std::ios::binary) << old;

  std::cout << "crash: " << rounds << " rounds of kill -9 after 0.1 to 2.5 s of fetches, downloads and Save-As, seed "
            << seed << std::endl;
  std::mt19937 random(seed);
  Figures f;
  for (int round = 0; round < rounds; ++round) {
    const pid_t child = start_child(dir.path(), server.ca_file().string(), base_url, static_cast<unsigned>(random()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 2400));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) f.fault("the child ended on its own with status " + std::to_string(WEXITSTATUS(status)));
    check_after_restart(folders, source, old, f);
    ++f.rounds;
    if ((round + 1) % 25 == 0)
      std::cout << "crash: " << round + 1 << " rounds, " << f.faults.size() << " faults so far" << std::endl;
  }

  std::cout << "crash: " << f.rounds << " kills; staging directories found after a kill " << f.staging_found
            << ", left after the restart " << f.staging_left << "\n"
            << "crash: cache entries checked " << f.entries << ", partial " << f.partial_entries
            << ", not loading yet left " << f.invalid_left << "\n"
            << "crash: downloaded files under their final names " << f.finals << ", partial " << f.partial_finals
            << "; part files left by the kills " << f.part_files << " (they stay by design)\n"
            << "crash: Save-As targets found old " << f.targets_old << ", new " << f.targets_new << ", partial "
            << f.partial_targets << "; temporary files left by the kills " << f.temporaries << "\n";
  const bool cache_ok = f.staging_left == 0 && f.partial_entries == 0 && f.invalid_left == 0;
  const bool finals_ok = f.partial_finals == 0 && f.partial_targets == 0;
  std::cout << "PASS/FAIL crash: staging swept, the cache lists only whole entries: " << (cache_ok ? "PASS" : "FAIL") << "\n"
            << "PASS/FAIL crash: no partial file under a final name (downloads, Save-As): " << (finals_ok ? "PASS" : "FAIL")
            << std::endl;
  return cache_ok && finals_ok && f.faults.empty() ? 0 : 1;
}

}  // namespace
}  // namespace plimo::soak

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--child")
    plimo::soak::work(argv[2], argv[3], argv[4], static_cast<unsigned>(std::stoul(argv[5])));
  const plimo::soak::Flags flags(argc, argv);
  return plimo::soak::supervise(static_cast<int>(flags.number("--rounds", 200)), flags.seed());
}
