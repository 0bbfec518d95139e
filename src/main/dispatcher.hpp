// `shell_call`: reads one bridge message, checks the caller, hands the method to its owner and
// answers with exactly one bridge reply.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "main/addresses.hpp"
#include "main/bridge.hpp"
#include "main/bridge_json.hpp"
#include "main/capabilities.hpp"
#include "main/diagnostics.hpp"
#include "main/thread_pool.hpp"
#include "platform/web_view_shell.hpp"

namespace plimo {

struct Caller {
  std::string label;
  WindowRole role;
};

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

enum class RunOn { CallTask, BlockingPool };

// Runs `method` and turns what it throws into the outcome.
Outcome run_guarded(const SyncMethod& method, const MethodCall& call);

class Dispatcher {
 public:
  Dispatcher(const Addresses& addresses, Bridge& bridge, Runtime& runtime, Diagnostics& diagnostics);

  // Adds a method of the method table. `main_only` methods are refused to content windows.
  void add_method(std::string name, RunOn where, SyncMethod method);
  void add_async_method(std::string name, AsyncMethod method);
  // Every "cache." name goes here, on the blocking pool.
  void set_cache_router(SyncMethod router);

  // Runs `method` on the blocking pool and completes with its outcome; a pool that refuses the
  // job completes with "FAILED" and the refusal.
  void run_blocking(SyncMethod method, MethodCall call, Complete complete);

  // The command handler: the whole call runs as a task on the runtime's call pool.
  void shell_call(platform::CommandCall call, std::shared_ptr<platform::CommandResponder> responder);

  // Messages nested deeper than this cannot be read.
  static constexpr int kMaxNesting = 512;

 private:
  void handle(platform::CommandCall call, const std::shared_ptr<platform::CommandResponder>& responder);
  void dispatch(MethodCall call, Complete complete);

  const Addresses& addresses_;
  Bridge& bridge_;
  Runtime& runtime_;
  Diagnostics& diagnostics_;
  std::map<std::string, AsyncMethod, std::less<>> methods_;
  SyncMethod cache_router_;
};

}  // namespace plimo
