// `shell_call`: reads one bridge message, checks the caller, hands the method to the subsystem that
// registered it and answers with exactly one bridge reply. Subsystems register their methods here
// and say where each runs; the dispatcher itself knows none of them but `shell.ready`.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/thread_pool.hpp"
#include "bridge/bytes_in_flight.hpp"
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

// Where a method runs. AtOnce: on the thread the call arrives on, before shell_call returns, for
// work that never blocks and never waits for the user-interface thread (on the desktop the call
// arrives on that thread and is answered without a hop). CallTask: in a task of its own on the
// call pool. BlockingPool: on the blocking pool, for work that may block.
enum class RunOn { AtOnce, CallTask, BlockingPool };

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
  // The registered method names, then the family prefixes.
  std::vector<std::string> registered_names() const;

  // Runs `method` on the blocking pool and completes with its outcome.
  void run_blocking(SyncMethod method, MethodCall call, Complete complete);

  // The command handler. Reading the message, the caller check and the choice of method run on
  // the calling thread; the method then runs where it was registered to.
  void shell_call(platform::ChannelMessage message, platform::ChannelReply reply);

  // Messages nested deeper than this cannot be read.
  static constexpr int kMaxNesting = 512;
  // Messages longer than this are read in a task on the call pool rather than where they arrive.
  static constexpr std::size_t kReadOnArrivalBytes = 64 * 1024;

 private:
  void handle(platform::ChannelMessage message, platform::ChannelReply reply);
  void dispatch(MethodCall call, Complete complete);
  AsyncMethod bind(RunOn where, SyncMethod method);
  // Runs `method` as a task on the call pool.
  void run_in_call_task(AsyncMethod method, MethodCall call, Complete complete);
  // Runs `job` on `pool`; a pool that refuses it completes with "FAILED" and the refusal.
  void submit(ThreadPool& pool, std::function<void(const Complete&)> job, Complete complete);

  CallerCheck callers_;
  BytesInFlight in_flight_;
  Bridge& bridge_;
  Runtime& runtime_;
  Diagnostics& diagnostics_;
  std::map<std::string, AsyncMethod, std::less<>> methods_;
  std::vector<std::pair<std::string, AsyncMethod>> families_;
  // The methods whose calls wait for room for their replies, with that room.
  std::map<std::string, std::size_t, std::less<>> largest_replies_;
};

}  // namespace plimo
