// Downloads into the user's Downloads folder: "files.download" registers a download in the table
// of active ones and starts its worker; "files.download.cancel" ends it at once. Whichever of a
// cancel and the worker takes the entry out of the table sends the one terminal event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/diagnostics.hpp"
#include "base/job_threads.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "bridge/protocol.hpp"
#include "files/download_worker.hpp"
#include "net/curl_http_client.hpp"
#include "platform/desktop.hpp"
#include "platform/known_folders.hpp"

namespace plimo::files {

// A download may take as long as its size and the line need; the connection and the head may not,
// and a body that stalls ends after the default idle allowance.
inline constexpr HttpTimeouts kDownloadTimeouts{.connect = std::chrono::seconds(15),
                                                .head = std::chrono::seconds(30),
                                                .body = std::nullopt};

class Downloads {
 public:
  Downloads(Bridge& bridge, platform::KnownFolders& folders, platform::Desktop& desktop,
            Diagnostics& diagnostics, std::unique_ptr<HttpClient> http);
  // The program is ending: every worker stops where it is and sends nothing more.
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // The bridge methods; they throw BridgeFailure for their errors.
  Json start(const Json& args);
  Json cancel(const Json& args);
  // Both run in the call's task: they only check, look up and start a thread.
  void register_methods(Dispatcher& dispatcher);

  // Returns once every worker started so far has ended (tests, soak and benchmarks). Destroying
  // the object would wait too, but it abandons the workers first, which silences the very ends
  // those runs check for.
  void wait_for_workers() { threads_.join_all(); }


 private:
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;
  // Takes the download's entry out of the table and reports its outcome, unless a cancel took it
  // first; then a completed file goes too.
  void finish(const std::string& id, const CancelFlag& flag, const DownloadOutcome& outcome);

  Bridge& bridge_;
  platform::KnownFolders& folders_;
  platform::Desktop& desktop_;
  Diagnostics& diagnostics_;
  std::unique_ptr<HttpClient> http_;
  std::atomic<bool> abandoned_{false};
  const WorkerContext context_;
  std::mutex mutex_;
  // Active downloads by id. An entry belongs to one download: the flag tells it from a later
  // download that reuses the id after a cancel.
  std::map<std::string, CancelFlag> active_;
  // Last: the workers use everything above and are joined first.
  JobThreads threads_;
};

}  // namespace plimo::files
