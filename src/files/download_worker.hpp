// One download on its own thread: the GET, the part file, progress, and the completed file under
// a name that replaces nothing, marked as coming from the internet.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/diagnostics.hpp"
#include "bridge/events.hpp"
#include "net/http_client.hpp"
#include "net/transfer.hpp"
#include "platform/desktop.hpp"

namespace plimo::files {

struct DownloadJob {
  std::string id;
  std::string url;
  // Already cleaned.
  std::string name;
  std::optional<std::uint64_t> size_hint;
  std::filesystem::path folder;
  std::shared_ptr<const std::atomic<bool>> canceled;
};

// Done (a final path) or Failed (a reason).
struct DownloadOutcome {
  std::optional<std::filesystem::path> path;
  std::string name;
  std::string reason;

  static DownloadOutcome done(std::filesystem::path path, std::string name) {
    return {std::move(path), std::move(name), {}};
  }
  static DownloadOutcome failed(std::string reason) { return {std::nullopt, {}, std::move(reason)}; }
};

// What a worker reaches around it; all of it outlives every worker.
struct WorkerContext {
  HttpClient& http;
  Bridge& bridge;
  platform::Desktop& desktop;
  Diagnostics& diagnostics;
  // The program is ending: stop like a cancel, quietly.
  const std::atomic<bool>& abandoned;
};

// The part file of `name` for download `id` beside it in `folder`: "<name>.<id>.part", and for
// a later `attempt` (when that name is taken) "<name>.<id>.<attempt>.part".
std::filesystem::path part_file_path(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& id, int attempt = 0);

// Part names tried before a download gives up with "disk".
inline constexpr int kPartNameAttempts = 100;

// Runs the download to its end and leaves nothing half-written behind: on failure neither a part
// file nor a placeholder remains. Sends the progress events; the terminal event is the caller's.
DownloadOutcome run_download(const DownloadJob& job, const WorkerContext& context);

}  // namespace plimo::files
