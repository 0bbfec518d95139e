#include "bridge/dispatcher.hpp"

#include "base/answer_once.hpp"

namespace plimo {
namespace {

Outcome unsupported(const std::string& method) {
  return Outcome::failure(error_code::kUnsupported, method);
}

// The argument object as the page sent it; nothing when it cannot be read.
std::optional<Json> read_argument_object(const std::string& text) {
  auto depth_limit = [](int depth, Json::parse_event_t, Json&) {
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
}

AsyncMethod Dispatcher::bind(RunOn where, SyncMethod method) {
  if (where == RunOn::CallTask)
    return [method = std::move(method)](MethodCall call, Complete complete) {
      complete(run_guarded(method, call));
    };
  return [this, method = std::move(method)](MethodCall call, Complete complete) {
    run_blocking(method, std::move(call), std::move(complete));
  };
}

void Dispatcher::add_method(std::string name, RunOn where, SyncMethod method) {
  methods_[std::move(name)] = bind(where, std::move(method));
}

void Dispatcher::add_async_method(std::string name, AsyncMethod method) {
  methods_[std::move(name)] = std::move(method);
}

void Dispatcher::add_family(std::string prefix, RunOn where, SyncMethod router) {
  families_.emplace_back(std::move(prefix), bind(where, std::move(router)));
}

void Dispatcher::run_blocking(SyncMethod method, MethodCall call, Complete complete) {
  auto job = std::make_shared<std::tuple<SyncMethod, MethodCall, Complete>>(
      std::move(method), std::move(call), std::move(complete));
  std::string refused = runtime_.blocking.submit([job] {
    auto& [m, c, done] = *job;
    done(run_guarded(m, c));
  });
  if (!refused.empty()) std::get<2>(*job)(Outcome::failure(error_code::kFailed, refused));
}

void Dispatcher::shell_call(platform::ChannelMessage message, platform::ChannelReply reply) {
  auto task = [this, message = std::move(message), reply]() mutable { handle(std::move(message), reply); };
  std::string refused = runtime_.calls.submit(std::move(task));
  if (!refused.empty()) reply({false, refused});
}

void Dispatcher::handle(platform::ChannelMessage message, const platform::ChannelReply& reply) {
  auto argument = read_argument_object(message.args_json);
  if (!argument) {
    reply({false, "shell_call: the message cannot be read"});
    return;
  }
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

  auto caller = check_caller(addresses_, message.window_label, message.page_url);
  diagnostics_.line("bridge: " + method);

  // A method that drops its completion still answers: the page's promise never waits forever.
  Complete finish = answer_once<Outcome>(
      [this, id = std::move(id), method, reply](Outcome outcome) {
        if (!outcome.ok) diagnostics_.line("bridge: " + method + " → " + outcome.code);
        reply({true, to_bridge_text(make_reply(id, outcome))});
      },
      [] { return Outcome::failure(error_code::kFailed, "the call ended without an answer"); });
  if (!caller) {
    finish(Outcome::failure(error_code::kFailed, "not home"));
    return;
  }
  dispatch({std::move(*caller), std::move(method), args_member ? *args_member : Json::object()}, finish);
}

void Dispatcher::dispatch(MethodCall call, Complete complete) {
  if (call.caller.role == WindowRole::Content && !content_may_call(call.method)) {
    complete(unsupported(call.method));
    return;
  }
  const AsyncMethod* method = nullptr;
  for (const auto& [prefix, router] : families_)
    if (call.method.starts_with(prefix)) method = &router;
  if (method == nullptr) {
    auto it = methods_.find(call.method);
    if (it != methods_.end()) method = &it->second;
  }
  if (method == nullptr) {
    complete(unsupported(call.method));
    return;
  }
  try {
    (*method)(std::move(call), complete);
  } catch (const std::exception& e) {
    complete(Outcome::failure(error_code::kFailed, e.what()));
  }
}

}  // namespace plimo
