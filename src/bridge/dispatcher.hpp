// `shell_call`: reads one bridge message, checks the caller, hands the method to the subsystem that
// registered it and answers with exactly one bridge reply. Subsystems register their methods here
// and say where each runs; the dispatcher itself knows none of them but `shell.ready`.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/thread_pool.hpp"
#include "bridge/caller_check.hpp"
#include "bridge/events.hpp"
#include "bridge/protocol.hpp"
#include "config/addresses.hpp"
#include "platform/bridge_channel.hpp"

namespace plimo {

struct MethodCall {
  Caller caller;
  std::string method;
  Json args;
};

// Called exactly once with the method's outcome, from any thread.
using Complete = std::function<void(Outcome)>;
// A method that answers later: it checks its arguments, starts its work and calls `complete`.
using AsyncMethod = std::function<void(MethodCall call, Complete complete)>;
// A method that answers by returning its result or throwing (BridgeFailure for its own failures;
// any other exception counts as an abnormal end).
using SyncMethod = std::function<Json(const MethodCall& call)>;

// Where a method runs: in the call's task, or on the blocking pool for work that may block.
enum class RunOn { CallTask, BlockingPool };

// Runs `method` and turns what it throws into the outcome.
Outcome run_guarded(const SyncMethod& method, const MethodCall& call);

class Dispatcher {
 public:
  Dispatcher(const Addresses& addresses, Bridge& bridge, Runtime& runtime, Diagnostics& diagnostics);

  void add_method(std::string name, RunOn where, SyncMethod method);
  void add_async_method(std::string name, AsyncMethod method);
  // Every name that begins with `prefix` goes to `router`, which answers "UNSUPPORTED" for the
  // names it does not know.
  void add_family(std::string prefix, RunOn where, SyncMethod router);

  // Runs `method` on the blocking pool and completes with its outcome; a pool that refuses the
  // job completes with "FAILED" and the refusal.
  void run_blocking(SyncMethod method, MethodCall call, Complete complete);

  // The command handler: the whole call runs as a task on the runtime's call pool.
  void shell_call(platform::ChannelMessage message, platform::ChannelReply reply);

  // Messages nested deeper than this cannot be read.
  static constexpr int kMaxNesting = 512;

 private:
  void handle(platform::ChannelMessage message, const platform::ChannelReply& reply);
  void dispatch(MethodCall call, Complete complete);
  AsyncMethod bind(RunOn where, SyncMethod method);

  const Addresses& addresses_;
  Bridge& bridge_;
  Runtime& runtime_;
  Diagnostics& diagnostics_;
  std::map<std::string, AsyncMethod, std::less<>> methods_;
  std::vector<std::pair<std::string, AsyncMethod>> families_;
};

}  // namespace plimo
