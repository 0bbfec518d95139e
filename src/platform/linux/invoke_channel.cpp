#include "platform/linux/invoke_channel.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/linux/embedded_scripts.hpp"
#include "platform/linux/glib_ptr.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kHandlerName = "plimoInvoke";
constexpr const char* kRelayWorld = "plimo-relay";

struct InvokeRequest {
  std::string command;
  std::string args_json;
};

// The relay passes the page's request text on unchanged: {"id", "command", "args"} with the
// arguments already as JSON text, so only this flat object is read here and the arguments reach
// the command exactly as the page wrote them.
std::optional<InvokeRequest> read_request(const char* text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto command = parsed.find("command");
  auto args = parsed.find("args");
  if (command == parsed.end() || !command->is_string()) return std::nullopt;
  if (args == parsed.end() || !args->is_string()) return std::nullopt;
  return InvokeRequest{command->get<std::string>(), args->get<std::string>()};
}

void reject_now(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

// Holds the script reply until the command answers, from whatever thread that happens. The reply
// value is made in the context of the incoming message: a JSC context of our own is neither
// needed nor safe next to WebKit's.
class ScriptReplyResponder : public platform::CommandResponder {
 public:
  ScriptReplyResponder(std::shared_ptr<UiThread> ui, WebKitScriptMessageReply* reply,
                       JSCContext* context)
      : ui_(std::move(ui)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ScriptReplyResponder() override {
    // A command that forgot to answer must not leave the page's promise waiting forever.
    if (!answered_.exchange(true)) send(false, "the command ended without an answer");
  }

  void resolve(std::string json) override {
    if (!answered_.exchange(true)) send(true, std::move(json));
  }

  void reject(std::string message) override {
    if (!answered_.exchange(true)) send(false, std::move(message));
  }

 private:
  void send(bool ok, std::string text) {
    // Ownership of both references moves into the task: exactly one answer takes them.
    ui_->run_or_post([reply = reply_, context = context_, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::shared_ptr<UiThread> ui_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

}  // namespace

struct InvokeChannel::Binding {
  InvokeChannel* channel;
  std::string label;
  std::function<std::optional<std::string>()> page_url;
};

InvokeChannel::InvokeChannel(std::shared_ptr<UiThread> ui, AccessControl& access,
                             Diagnostics& diagnostics)
    : ui_(std::move(ui)), access_(access), diagnostics_(diagnostics) {}

void InvokeChannel::register_command(const std::string& name, platform::CommandHandler handler) {
  commands_[name] = std::move(handler);
}

std::string InvokeChannel::page_function_source() {
  return std::string(embedded_script(EmbeddedScript::InvokePage));
}

void InvokeChannel::attach(WebKitUserContentManager* manager, std::string label,
                           std::function<std::optional<std::string>()> page_url) {
  auto* binding = new Binding{this, std::move(label), std::move(page_url)};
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
  auto request = read_request(text.get());
  if (!request) {
    reject_now(reply, "the invoke message cannot be read");
    return;
  }
  auto command = commands_.find(request->command);
  if (command == commands_.end()) {
    reject_now(reply, "unknown command " + request->command);
    return;
  }
  std::optional<std::string> page_url = binding.page_url();
  if (!access_.allows(request->command, binding.label, page_url)) {
    diagnostics_.line("shell: 拒绝调用 " + request->command + " window=" + binding.label);
    reject_now(reply, request->command + " not allowed on this page");
    return;
  }
  auto responder =
      std::make_shared<ScriptReplyResponder>(ui_, reply, jsc_value_get_context(value));
  platform::CommandCall call{binding.label, std::move(page_url), std::move(request->args_json)};
  try {
    command->second(std::move(call), responder);
  } catch (const std::exception& e) {
    responder->reject(e.what());
  }
}

}  // namespace plimo::linux_backend
