#include "platform/linux/invoke_channel.hpp"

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
      page->settle_scripts();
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
};

InvokeChannel::InvokeChannel(std::shared_ptr<UiThread> ui) : ui_(std::move(ui)) {}

void InvokeChannel::register_command(const std::string& name, platform::ChannelHandler handler) {
  commands_[name] = std::move(handler);
}

std::string InvokeChannel::page_function_source() {
  return std::string(embedded_script(EmbeddedScript::InvokePage));
}

void InvokeChannel::attach(WebKitUserContentManager* manager, PageSide page) {
  auto* binding = new Binding{this, std::make_shared<const PageSide>(std::move(page))};
  // The binding lives exactly as long as the content manager that delivers its messages.
  g_object_set_data_full(G_OBJECT(manager), "plimo-invoke-binding", binding,
                         [](gpointer data) { delete static_cast<Binding*>(data); });
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), binding);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         kRelayWorld);
  std::string relay(embedded_script(EmbeddedScript::InvokeRelay));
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

void InvokeChannel::receive(const Binding& binding, JSCValue* value,
                            WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    reject_now(reply, "the invoke message cannot be read");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto request = read_invoke_request(text.get());
  text.reset();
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
  platform::ChannelMessage message{binding.page->label, binding.page->page_url(),
                                   std::move(request->args_json)};
  try {
    command->second(std::move(message), answer);
  } catch (const std::exception& e) {
    answer({false, e.what()});
  }
}

}  // namespace plimo::linux_backend
