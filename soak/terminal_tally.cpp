/*
 * Turns the scripts handed to a window into a tally of how requests ended, and counts this
 * process's descriptors and threads through /proc. A script passes a chain of filters, and one
 * that is no terminal event with a string id is dropped without a trace. What remains updates
 * three maps under one mutex, which the readers also take, so scripts and queries may come from
 * different threads.
 */
#include "terminal_tally.hpp"

#include <filesystem>


namespace plimo::soak {

namespace fs = std::filesystem;

void TerminalTally::take_script(const std::string& script) {
  // The delivery script carries the event's JSON twice; the first copy is enough.
  static const std::string open = "window.__plimoNative ? window.__plimoNative.receive(";
  static const std::string middle = ") : (window.__plimoPending";
  if (!script.starts_with(open)) return;
  const auto end = script.find(middle);
  if (end == std::string::npos) return;
  // With exceptions off, malformed JSON gives a discarded value, which the object check below
  // rejects.
  nlohmann::json event = nlohmann::json::parse(script.substr(open.size(), end - open.size()), nullptr, false);
  if (!event.is_object() || event.value("kind", "") != "event") return;
  const std::string type = event.value("type", "");
  const bool done = type.ends_with(".done");
  if (!done && !type.ends_with(".failed")) return;
  const nlohmann::json& data = event["data"];
  if (!data.is_object() || !data.contains("id") || !data["id"].is_string()) return;
  const std::string id = data["id"];
  // A failure without a reason is tallied as its type followed by " ?".
  const std::string outcome = type + (done ? "" : " " + data.value("reason", "?"));
  // Locked only after parsing; the three updates then appear to readers as one.
  std::lock_guard lock(mutex_);
  ++counts_[id];
  last_[id] = {{"type", type}, {"data", data}};
  ++outcomes_[outcome];
}

std::size_t TerminalTally::count(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second;
}

nlohmann::json TerminalTally::last(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = last_.find(id);
  return it == last_.end() ? nlohmann::json() : it->second;
}

std::vector<std::string> TerminalTally::repeated() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, n] : counts_)
    if (n > 1) ids.push_back(id);
  return ids;
}

std::map<std::string, std::size_t> TerminalTally::by_outcome() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  // The iterator's own descriptor was counted too.
  return n - 1;
}

std::map<std::string, std::size_t> open_descriptor_kinds() {
  std::map<std::string, std::size_t> kinds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::string target = fs::read_symlink(entry.path(), ec).string();
    // A descriptor closed since it was listed has no link to read, so it is skipped.
    if (ec) continue;
    // Cutting at ":[" drops the inode, so "pipe:[4711]" and "pipe:[4712]" both count as "pipe";
    // plain file paths stay whole.
    if (auto colon = target.find(":["); colon != std::string::npos) target.resize(colon);
    ++kinds[target];
  }
  return kinds;
}

std::size_t thread_count() {
  std::size_t n = 0;
  // Linux lists one directory per thread here, the main thread included.
  for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace plimo::soak
