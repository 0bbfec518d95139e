#include "platform/linux/invoke_channel.hpp"

#include <nlohmann/json.hpp>

#include "base/answer_once.hpp"
#include "platform/linux/embedded_scripts.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/invoke_request.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kHandlerName = "plimoInvoke";
constexpr const char* kRelayWorld = "plimo-relay";

void reject_now(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

// The page's promise, answered exactly once from whatever thread the command answers on. The reply
// value is made in the context of the incoming message: a JSC context of our own is neither needed
// nor safe next to WebKit's. A command that forgets to answer rejects the promise rather than
// leaving it waiting forever.
platform::ChannelReply script_reply(std::shared_ptr<UiThread> ui,
                                    std::shared_ptr<const InvokeChannel::PageSide> page,
                                    WebKitScriptMessageReply* reply, JSCContext* context) {
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  auto held = std::make_shared<Held>(Held{webkit_script_message_reply_ref(reply),
                                          JSC_CONTEXT(g_object_ref(context))});
  auto send = [ui = std::move(ui), page = std::move(page), held](platform::ChannelAnswer answer) {
    // The one answer takes both references with it.
    ui->run_or_post([page, held, answer = std::move(answer)] {
      page->settle_events();
      if (answer.resolved) {
        JSCValue* value = jsc_value_new_string(held->context, answer.text.c_str());
        webkit_script_message_reply_return_value(held->reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(held->reply, answer.text.c_str());
      }
      webkit_script_message_reply_unref(held->reply);
      g_object_unref(held->context);
    });
  };
  return answer_once<platform::ChannelAnswer>(
      std::move(send), [] { return platform::ChannelAnswer{false, "the command ended without an answer"}; });
}

}  // namespace

struct InvokeChannel::Binding {
  InvokeChannel* channel;
  // Shared with answers, which may come after the web view is gone.
  std::shared_ptr<const PageSide> page;
  // The addresses the last message came with, handed on as the same texts while they stay the
  // same. UI thread only.
  std::shared_ptr<const std::string> document_url;
  std::shared_ptr<const std::string> page_url;
};

namespace {

// The same shared text while `now` equals it.
std::shared_ptr<const std::string> keep_or_replace(std::shared_ptr<const std::string>& kept, std::string now) {
  if (!kept || *kept != now) kept = std::make_shared<const std::string>(std::move(now));
  return kept;
}

std::optional<std::string> string_at(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::optional<std::string> out;
  if (jsc_value_is_string(item)) {
    GCharPtr text(jsc_value_to_string(item));
    out = text.get();
  }
  g_object_unref(item);
  return out;
}

}  // namespace

InvokeChannel::InvokeChannel(std::shared_ptr<UiThread> ui) : ui_(std::move(ui)) {}

void InvokeChannel::register_command(const std::string& name, platform::ChannelHandler handler) {
  commands_[name] = std::move(handler);
}

std::string InvokeChannel::page_function_source() {
  return std::string(embedded_script(EmbeddedScript::InvokePage));
}

void InvokeChannel::attach(WebKitUserContentManager* manager, PageSide page, const std::string& admission) {
  auto* binding = new Binding{this, std::make_shared<const PageSide>(std::move(page)), nullptr, nullptr};
  // The binding lives exactly as long as the content manager that delivers its messages.
  g_object_set_data_full(G_OBJECT(manager), "plimo-invoke-binding", binding,
                         [](gpointer data) { delete static_cast<Binding*>(data); });
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), binding);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         kRelayWorld);
  std::string relay(embedded_script(EmbeddedScript::InvokeRelay));
  const std::string slot = "__BRIDGE_ADMISSION__";
  relay.replace(relay.find(slot), slot.size(), admission.empty() ? "function () { return false; }" : admission);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kRelayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

gboolean InvokeChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  binding->channel->receive(*binding, value, reply);
  return TRUE;
}

void InvokeChannel::receive(Binding& binding, JSCValue* value, WebKitScriptMessageReply* reply) {
  // [where the document was loaded from, where it is now, the request]
  std::optional<std::string> loaded_from, now, text;
  if (jsc_value_is_array(value)) {
    loaded_from = string_at(value, 0);
    now = string_at(value, 1);
    text = string_at(value, 2);
  }
  if (!loaded_from || !now || !text) {
    reject_now(reply, "the invoke message cannot be read");
    return;
  }
  auto request = read_invoke_request(std::move(*text));
  if (!request) {
    reject_now(reply, "the invoke message cannot be read");
    return;
  }
  auto command = commands_.find(request->command);
  if (command == commands_.end()) {
    reject_now(reply, "unknown command " + request->command);
    return;
  }
  auto answer = script_reply(ui_, binding.page, reply, jsc_value_get_context(value));
  platform::ChannelMessage message{binding.page->label,
                                   keep_or_replace(binding.document_url, std::move(*loaded_from)),
                                   keep_or_replace(binding.page_url, std::move(*now)),
                                   std::move(request->args_json)};
  try {
    command->second(std::move(message), answer);
  } catch (const std::exception& e) {
    answer({false, e.what()});
  }
}

void InvokeChannel::deliver_event(WebKitWebView* view, const std::string& message_json) {
  // The event travels as a string literal: objects do not cross script worlds.
  const std::string literal = nlohmann::json(message_json).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string script = "window.plimoRelayEvent && window.plimoRelayEvent(" + literal + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kRelayWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace plimo::linux_backend
