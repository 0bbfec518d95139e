/*
 * Takes one JSON message from a web page through parsing, a caller check and a method lookup to
 * one reply. shell_call queues the message on the call pool, handle reads it and wraps the
 * responder, and dispatch picks the cache router or an entry of the method table. Synchronous and
 * asynchronous methods share that table, the synchronous ones wrapped so that run_guarded turns
 * their exceptions into outcomes. The table and the router are read without a lock, so
 * registration has to be finished before the first call arrives.
 */
#include "main/dispatcher.hpp"

#include <atomic>

namespace plimo {
namespace {

// Hands the outcome on once; a second call (a method that answers twice) is ignored.
Complete once(Complete complete) {
  // The flag is shared because std::function copies its target: every copy of the returned
  // callback sees the same flag, and the atomic exchange lets one thread through even when two
  // answer together.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, complete = std::move(complete)](Outcome outcome) {
    if (!done->exchange(true)) complete(std::move(outcome));
  };
}

Outcome unsupported(const std::string& method) {
  return Outcome::failure(error_code::kUnsupported, method);
}

bool is_shell_window(const std::string& label) {
  return label == kMainLabel || label.starts_with(kContentLabelPrefix);
}

// The argument object as the page sent it; nothing when it cannot be read.
std::optional<Json> read_argument_object(const std::string& text) {
  auto depth_limit = [](int depth, Json::parse_event_t, Json&) {
    // Throwing ends the parse at once; returning false would only drop the value and parse on. The
    // handler below turns the throw into "nothing".
    if (depth > Dispatcher::kMaxNesting) throw std::length_error("nested too deeply");
    return true;
  };
  try {
    Json parsed = Json::parse(text, depth_limit);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Outcome run_guarded(const SyncMethod& method, const MethodCall& call) {
  try {
    return Outcome::success(method(call));
  } catch (const BridgeFailure& failure) {
    return Outcome::failure(failure.code(), failure.message());
  } catch (const std::exception& e) {
    return Outcome::failure(error_code::kFailed, e.what());
  } catch (...) {
    return Outcome::failure(error_code::kFailed, "the task ended abnormally");
  }
}

Dispatcher::Dispatcher(const Addresses& addresses, Bridge& bridge, Runtime& runtime,
                       Diagnostics& diagnostics)
    : addresses_(addresses), bridge_(bridge), runtime_(runtime), diagnostics_(diagnostics) {
  add_method(std::string(kShellReady), RunOn::CallTask, [this](const MethodCall& call) {
    bridge_.mark_ready(call.caller.label);
    return Json(nullptr);
  });
  // Stands in until set_cache_router is called, so an early "cache." call gets a kUnsupported
  // reply and not the exception of an empty std::function.
  cache_router_ = [](const MethodCall& call) -> Json {
    throw BridgeFailure(error_code::kUnsupported, call.method);
  };
}

void Dispatcher::add_method(std::string name, RunOn where, SyncMethod method) {
  if (where == RunOn::CallTask) {
    methods_[std::move(name)] = [method = std::move(method)](MethodCall call, Complete complete) {
      complete(run_guarded(method, call));
    };
  } else {
    methods_[std::move(name)] = [this, method = std::move(method)](MethodCall call,
                                                                   Complete complete) {
      run_blocking(method, std::move(call), std::move(complete));
    };
  }
}

void Dispatcher::add_async_method(std::string name, AsyncMethod method) {
  methods_[std::move(name)] = std::move(method);
}

void Dispatcher::set_cache_router(SyncMethod router) { cache_router_ = std::move(router); }

void Dispatcher::run_blocking(SyncMethod method, MethodCall call, Complete complete) {
  // The triple is shared with the task so that the completion can still be reached here when
  // submit refuses the job.
  auto job = std::make_shared<std::tuple<SyncMethod, MethodCall, Complete>>(
      std::move(method), std::move(call), std::move(complete));
  std::string refused = runtime_.blocking.submit([job] {
    auto& [m, c, done] = *job;
    done(run_guarded(m, c));
  });
  if (!refused.empty()) std::get<2>(*job)(Outcome::failure(error_code::kFailed, refused));
}

void Dispatcher::shell_call(platform::CommandCall call,
                            std::shared_ptr<platform::CommandResponder> responder) {
  auto shared = std::make_shared<platform::CommandCall>(std::move(call));
  // The command is moved out of its shared holder, so this task can run only once.
  std::string refused = runtime_.calls.submit([this, shared, responder] { handle(std::move(*shared), responder); });
  if (!refused.empty()) responder->reject(refused);
}

void Dispatcher::handle(platform::CommandCall call,
                        const std::shared_ptr<platform::CommandResponder>& responder) {
  auto argument = read_argument_object(call.args_json);
  if (!argument) {
    // Without a readable message there is no id to answer to, so this is a rejection. Later
    // failures are resolved as ordinary replies carrying the id.
    responder->reject("shell_call: the message cannot be read");
    return;
  }
  // A missing "msg", or one that is not an object, yields no members: {"msg":5} gives a null id,
  // an empty method name and {} as arguments.
  static const Json kAbsent;
  auto msg_it = argument->find("msg");
  const Json& msg = msg_it == argument->end() ? kAbsent : *msg_it;
  auto member = [&](const char* name) -> const Json* {
    if (!msg.is_object()) return nullptr;
    auto it = msg.find(name);
    return it == msg.end() ? nullptr : &*it;
  };
  const Json* id_member = member("id");
  const Json* method_member = member("method");
  const Json* args_member = member("args");
  Json id = id_member ? *id_member : Json(nullptr);
  std::string method = method_member && method_member->is_string() ? method_member->get<std::string>() : "";

  const bool allowed = is_shell_window(call.window_label) && call.page_url &&
                       addresses_.is_app_address(*call.page_url);
  diagnostics_.line("bridge: " + method);

  // `method` is copied because it is moved into the MethodCall below, while this callback may run
  // much later on another thread.
  Complete finish = once([this, id = std::move(id), method, responder](Outcome outcome) {
    if (!outcome.ok) diagnostics_.line("bridge: " + method + " → " + outcome.code);
    responder->resolve(to_bridge_text(make_reply(id, outcome)));
  });
  if (!allowed) {
    finish(Outcome::failure(error_code::kFailed, "not home"));
    return;
  }
  MethodCall method_call{{call.window_label, role_of_label(call.window_label)},
                         std::move(method),
                         args_member ? *args_member : Json::object()};
  dispatch(std::move(method_call), finish);
}

void Dispatcher::dispatch(MethodCall call, Complete complete) {
  if (call.caller.role == WindowRole::Content && !content_may_call(call.method)) {
    complete(unsupported(call.method));
    return;
  }
  // Tested before the table, so a table entry whose name starts with the cache prefix would never
  // be reached.
  if (call.method.starts_with(kCachePrefix)) {
    run_blocking(cache_router_, std::move(call), std::move(complete));
    return;
  }
  auto it = methods_.find(call.method);
  if (it == methods_.end()) {
    complete(unsupported(call.method));
    return;
  }
  try {
    // `complete` is passed as a copy to keep it usable in the handler. A method that answers and
    // then throws completes twice, and the wrapper made in handle drops the second outcome.
    it->second(std::move(call), complete);
  } catch (const std::exception& e) {
    complete(Outcome::failure(error_code::kFailed, e.what()));
  }
}

}  // namespace plimo
