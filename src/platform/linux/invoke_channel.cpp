#include "platform/linux/invoke_channel.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

#include "base/answer_once.hpp"
#include "platform/linux/embedded_scripts.hpp"
#include "platform/linux/invoke_protocol.hpp"
#include "platform/linux/invoke_request.hpp"

namespace plimo::linux_backend {
namespace {

namespace protocol = invoke_protocol;

constexpr const char* kRelayWorld = "plimo-relay";

// The text is handed to the message as it is, not copied: a reply may be megabytes long.
GVariant* string_variant(std::string text) {
  auto* held = new std::string(std::move(text));
  return g_variant_new_from_data(G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, TRUE,
                                 [](gpointer data) { delete static_cast<std::string*>(data); }, held);
}

void answer_message(WebKitUserMessage* message, bool resolved, std::string text) {
  // A GVariant string must be UTF-8. A resolved answer is JSON the core's writer made, which
  // replaces whatever is not UTF-8, so a reply of megabytes is not read once more on this thread;
  // only a refusal may quote the page's own bytes (an unknown command's name).
  if (!resolved && !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    text = "the reply cannot be read";
  GVariant* fields[] = {g_variant_new_boolean(resolved), string_variant(std::move(text))};
  webkit_user_message_send_reply(message, webkit_user_message_new(protocol::kAnswerName, g_variant_new_tuple(fields, 2)));
}

// The page's promise, answered exactly once from whatever thread the command answers on. A
// command that forgets to answer rejects the promise rather than leaving it waiting forever.
platform::ChannelReply message_reply(std::shared_ptr<UiThread> ui,
                                     std::shared_ptr<const InvokeChannel::PageSide> page,
                                     WebKitUserMessage* message) {
  g_object_ref(message);
  auto send = [ui = std::move(ui), page = std::move(page), message](platform::ChannelAnswer answer) {
    // The one answer takes the reference with it.
    ui->run_or_post([page, message, answer = std::move(answer)]() mutable {
      page->settle_events();
      answer_message(message, answer.resolved, std::move(answer.text));
      g_object_unref(message);
    });
  };
  return answer_once<platform::ChannelAnswer>(
      std::move(send), [] { return platform::ChannelAnswer{false, "the command ended without an answer"}; });
}

// The same shared text while `now` equals it.
std::shared_ptr<const std::string> keep_or_replace(std::shared_ptr<const std::string>& kept, const char* now) {
  if (!kept || *kept != now) kept = std::make_shared<const std::string>(now);
  return kept;
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world == nullptr ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                       : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                          nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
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

InvokeChannel::InvokeChannel(std::shared_ptr<UiThread> ui) : ui_(std::move(ui)) {}

void InvokeChannel::register_command(const std::string& name, platform::ChannelHandler handler) {
  commands_[name] = std::move(handler);
}

std::string InvokeChannel::page_function_source() {
  return std::string(embedded_script(EmbeddedScript::InvokePage));
}

void InvokeChannel::attach(WebKitWebView* view, PageSide page, const std::string& admission) {
  auto* binding = new Binding{this, std::make_shared<const PageSide>(std::move(page)), nullptr, nullptr};
  // The binding lives exactly as long as the view that delivers its messages.
  g_object_set_data_full(G_OBJECT(view), "plimo-invoke-binding", binding,
                         [](gpointer data) { delete static_cast<Binding*>(data); });
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), binding);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  std::string relay(embedded_script(EmbeddedScript::EventRelay));
  const std::string slot = "__BRIDGE_ADMISSION__";
  relay.replace(relay.find(slot), slot.size(), admission.empty() ? "function () { return false; }" : admission);
  add_top_frame_script(manager, relay, kRelayWorld);
  // Runs after the window's own scripts, whose page end takes the post function from a document
  // the bridge admits: every other document loses it here, before its own scripts run.
  add_top_frame_script(manager, std::string("delete window.") + protocol::kPostGlobal + ";", nullptr);
}

gboolean InvokeChannel::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::strcmp(webkit_user_message_get_name(message), protocol::kRequestName) != 0) return FALSE;
  auto* binding = static_cast<Binding*>(data);
  binding->channel->receive(*binding, message);
  return TRUE;
}

void InvokeChannel::receive(Binding& binding, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kRequestType))) {
    answer_message(message, false, "the invoke message cannot be read");
    return;
  }
  // (where the document was loaded from, where it is now, the request)
  const char* loaded_from = nullptr;
  const char* now = nullptr;
  GVariant* bytes = nullptr;
  g_variant_get(parameters, "(&s&s@ay)", &loaded_from, &now, &bytes);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  auto request = read_invoke_request(std::string_view(text != nullptr ? text : "", size));
  g_variant_unref(bytes);
  if (!request) {
    answer_message(message, false, "the invoke message cannot be read");
    return;
  }
  auto command = commands_.find(request->command);
  if (command == commands_.end()) {
    answer_message(message, false, "unknown command " + request->command);
    return;
  }
  auto answer = message_reply(ui_, binding.page, message);
  platform::ChannelMessage delivered{binding.page->label, keep_or_replace(binding.document_url, loaded_from),
                                     keep_or_replace(binding.page_url, now), std::move(request->args_json)};
  try {
    command->second(std::move(delivered), answer);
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
