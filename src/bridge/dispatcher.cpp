#include "bridge/dispatcher.hpp"

#include <variant>

#include "base/answer_once.hpp"
#include "bridge/bounded_json.hpp"
#include "bridge/contract.hpp"
#include "bridge/message_bounds.hpp"

namespace plimo {
namespace {

Outcome unsupported(const std::string& method) {
  return Outcome::failure(error_code::kUnsupported, method);
}

constexpr const char* kUnreadable = "shell_call: the message cannot be read";
constexpr const char* kTooLarge = "shell_call: the message is too large";

// The argument object as the page sent it, or why it cannot be taken.
std::variant<Json, const char*> read_argument_object(const std::string& text) {
  // Only exceeding the value count is reported as too large; any other refusal by the reader
  // counts as unreadable.
  auto read = read_bounded_json(text, {Dispatcher::kMaxNesting, message_bounds::kMaxValues});
  if (auto* refusal = std::get_if<JsonRefusal>(&read))
    return *refusal == JsonRefusal::TooManyValues ? kTooLarge : kUnreadable;
  if (!std::get<Json>(read).is_object()) return kUnreadable;
  return std::move(std::get<Json>(read));
}

}  // namespace

Outcome run_guarded(const SyncMethod& method, const MethodCall& call) {
  try {
    return Outcome::success(method(call));
  } catch (const BridgeFailure& failure) {
    // A method's own failure keeps its code; the handlers below fold everything else into kFailed,
    // with what() as the text when there is one.
    return Outcome::failure(failure.code(), failure.message());
  } catch (const std::exception& e) {
    return Outcome::failure(error_code::kFailed, e.what());
  } catch (...) {
    return Outcome::failure(error_code::kFailed, "the task ended abnormally");
  }
}

Dispatcher::Dispatcher(const Addresses& addresses, Bridge& bridge, Runtime& runtime,
                       Diagnostics& diagnostics)
    : callers_(addresses), in_flight_(message_bounds::kMaxBytesInFlight), bridge_(bridge), runtime_(runtime), diagnostics_(diagnostics) {
  for (const MethodSpec& spec : bridge_methods())
    if (spec.largest_reply_bytes != 0) largest_replies_.emplace(spec.name, spec.largest_reply_bytes);
  // Marking ready hands the queued events to the page without waiting for anything, so the reply
  // can follow them at once.
  add_method(std::string(kShellReady), RunOn::AtOnce, [this](const MethodCall& call) {
    bridge_.mark_ready(call.caller.label);
    return Json(nullptr);
  });
}

AsyncMethod Dispatcher::bind(RunOn where, SyncMethod method) {
  // Copies `method` rather than moving it, because the BlockingPool case below still needs the
  // original.
  AsyncMethod at_once = [method](MethodCall call, Complete complete) { complete(run_guarded(method, call)); };
  switch (where) {
    case RunOn::AtOnce:
      return at_once;
    case RunOn::CallTask:
      return [this, at_once = std::move(at_once)](MethodCall call, Complete complete) {
        run_in_call_task(at_once, std::move(call), std::move(complete));
      };
    case RunOn::BlockingPool:
      break;
  }
  return [this, method = std::move(method)](MethodCall call, Complete complete) {
    run_blocking(method, std::move(call), std::move(complete));
  };
}

void Dispatcher::add_method(std::string name, RunOn where, SyncMethod method) {
  // Assignment replaces an earlier method of the same name, so the last registration wins.
  methods_[std::move(name)] = bind(where, std::move(method));
}

void Dispatcher::add_async_method(std::string name, AsyncMethod method) {
  // An asynchronous method starts its work in the call's task, where it may take its time.
  methods_[std::move(name)] = [this, method = std::move(method)](MethodCall call, Complete complete) {
    run_in_call_task(method, std::move(call), std::move(complete));
  };
}

void Dispatcher::run_in_call_task(AsyncMethod method, MethodCall call, Complete complete) {
  submit(runtime_.calls,
         [method = std::move(method), call = std::move(call)](const Complete& done) mutable {
           try {
             method(std::move(call), done);
           } catch (const std::exception& e) {
             done(Outcome::failure(error_code::kFailed, e.what()));
           }
         },
         std::move(complete));
}

void Dispatcher::add_family(std::string prefix, RunOn where, SyncMethod router) {
  families_.emplace_back(std::move(prefix), bind(where, std::move(router)));
}

std::vector<std::string> Dispatcher::registered_names() const {
  std::vector<std::string> names;
  for (const auto& [name, method] : methods_) names.push_back(name);
  for (const auto& [prefix, router] : families_) names.push_back(prefix);
  return names;
}

void Dispatcher::run_blocking(SyncMethod method, MethodCall call, Complete complete) {
  submit(runtime_.blocking,
         [method = std::move(method), call = std::move(call)](const Complete& done) {
           done(run_guarded(method, call));
         },
         std::move(complete));
}

void Dispatcher::submit(ThreadPool& pool, std::function<void(const Complete&)> job, Complete complete) {
  Status queued = pool.submit([job = std::move(job), complete] { job(complete); });
  if (!queued) complete(Outcome::failure(error_code::kFailed, queued.error()));
}

void Dispatcher::shell_call(platform::ChannelMessage message, platform::ChannelReply reply) {
  // Refused unread, before it costs more than the copy the backend made.
  if (message.args_json.size() > message_bounds::kMaxBytes) {
    reply({false, kTooLarge});
    return;
  }
  auto ticket = in_flight_.admit(message.window_label, message.args_json.size());
  if (!ticket) {
    reply({false, kTooLarge});
    return;
  }
  // The bytes count until the answer has gone and nothing can answer again.
  reply = [reply = std::move(reply), ticket = std::move(ticket)](platform::ChannelAnswer answer) {
    reply(std::move(answer));
  };
  // Reading a large message (an image as Base64) would hold the thread the call arrived on, the
  // user-interface thread on the desktop, for milliseconds: such messages are read in a task.
  if (message.args_json.size() > kReadOnArrivalBytes) {
    auto task = [this, message = std::move(message), reply]() mutable { handle(std::move(message), std::move(reply)); };
    if (Status queued = runtime_.calls.submit(std::move(task)); !queued) reply({false, queued.error()});
    return;
  }
  handle(std::move(message), std::move(reply));
}

void Dispatcher::handle(platform::ChannelMessage message, platform::ChannelReply reply) {
  auto read = read_argument_object(message.args_json);
  if (const char* const* refusal = std::get_if<const char*>(&read)) {
    reply({false, *refusal});
    return;
  }
  Json* argument = &std::get<Json>(read);
  // The message is read once, here; its members are moved out rather than copied.
  auto msg_it = argument->find("msg");
  Json* msg = msg_it == argument->end() ? nullptr : &*msg_it;
  auto member = [&](const char* name) -> Json* {
    if (msg == nullptr || !msg->is_object()) return nullptr;
    auto it = msg->find(name);
    return it == msg->end() ? nullptr : &*it;
  };
  Json* id_member = member("id");
  Json* method_member = member("method");
  Json* args_member = member("args");
  Json id = id_member ? std::move(*id_member) : Json(nullptr);
  std::string method = method_member && method_member->is_string() ? std::move(method_member->get_ref<std::string&>()) : "";

  auto caller = callers_.check(message.window_label, message.document_url, message.page_url);
  diagnostics_.line("bridge: " + method);

  // A method whose reply needs room kept waits for it; the room is filled in before the method
  // starts and goes out with the answer. Everyday calls make no slot for it.
  auto room = caller ? largest_replies_.find(method) : largest_replies_.end();
  auto reply_room = room != largest_replies_.end() ? std::make_shared<BytesInFlight::Ticket>() : nullptr;
  // A method that drops its completion still answers: the page's promise never waits forever.
  Complete finish = answer_once<Outcome>(
      [this, id = std::move(id), method, reply = std::move(reply), reply_room](Outcome outcome) {
        if (!outcome.ok) diagnostics_.line("bridge: " + method + " → " + outcome.code);
        reply({true, to_bridge_text(make_reply(id, outcome)), reply_room ? std::move(*reply_room) : nullptr});
      },
      [] { return Outcome::failure(error_code::kFailed, "the call ended without an answer"); });
  if (!caller) {
    finish(Outcome::failure(error_code::kFailed, "not home"));
    return;
  }
  MethodCall call{std::move(*caller), std::move(method), args_member ? std::move(*args_member) : Json::object()};
  if (!reply_room) {
    dispatch(std::move(call), std::move(finish));
    return;
  }
  const std::string window = call.caller.label;
  // Such methods run on a pool, so starting one where the room was given back does not block.
  in_flight_.admit_when_room(window, room->second,
                             [this, call = std::move(call), finish = std::move(finish), reply_room](BytesInFlight::Ticket held) mutable {
                               *reply_room = std::move(held);
                               dispatch(std::move(call), std::move(finish));
                             });
}

void Dispatcher::dispatch(MethodCall call, Complete complete) {
  // Tested before the lookup, so a content window gets the same answer for a method closed to it
  // as for one that does not exist.
  if (call.caller.role == WindowRole::Content && !content_may_call(call.method)) {
    complete(unsupported(call.method));
    return;
  }
  const AsyncMethod* method = nullptr;
  // Families come before exact names, and the loop has no break, so the last match wins: with
  // prefixes "a." and "a.b." added in that order, "a.b.c" goes to the second; with the order
  // reversed, to "a.".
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
  // `complete` is passed as a copy, since the handler below needs it when the method throws before
  // answering.
  try {
    (*method)(std::move(call), complete);
  } catch (const std::exception& e) {
    complete(Outcome::failure(error_code::kFailed, e.what()));
  }
}

}  // namespace plimo
