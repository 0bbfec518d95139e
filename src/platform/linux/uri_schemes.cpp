/*
 * Serves custom URI schemes to WebKit, either from an asset lookup or through an application
 * handler. An asset request is answered within its callback. A handler request becomes a plain
 * description and a responder that can be kept and called later; the answer is brought to the UI
 * thread and ends in the same finish() that assets use. Each registration hands heap-allocated
 * callback data to the web context together with the function that deletes it. The register
 * functions do not check the scheme name; usable_scheme_name() is a separate call.
 */
#include "platform/linux/uri_schemes.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/answer_once.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/glib/scheme_bytes.hpp"

namespace plimo::linux_backend {
namespace {

// Must run on the UI thread, and once per request.
void finish(WebKitURISchemeRequest* request, const platform::SchemeResponse& answer) {
  GBytes* bytes = scheme_bytes(answer.body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  // A status outside 100 to 599 is sent as 500: 404 stays 404, while 0 and 600 both become 500.
  const guint status = answer.status >= 100 && answer.status <= 599
                           ? static_cast<guint>(answer.status)
                           : static_cast<guint>(SOUP_STATUS_INTERNAL_SERVER_ERROR);
  webkit_uri_scheme_response_set_status(response.get(), status, soup_status_get_phrase(status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The engine takes the MIME type from here, not from the header list.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

platform::SchemeRequest describe(WebKitURISchemeRequest* request) {
  platform::SchemeRequest described;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request without a method is described as a GET.
  described.method = method != nullptr ? method : "GET";
  described.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      described.headers.emplace_back(name, value);
  }
  return described;
}

// The responder of one pending request: whichever copy answers first finishes the request, and
// when the last copy goes without answering the request fails instead of hanging.
platform::SchemeResponder pending_request(WebKitURISchemeRequest* request, std::shared_ptr<UiThread> ui) {
  // WebKit's reference is only sure to last for the callback, so the responder takes its own for
  // answers that come later.
  auto held = std::shared_ptr<WebKitURISchemeRequest>(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  auto finish_on_ui = [ui = std::move(ui), held](std::optional<platform::SchemeResponse> response) {
    // The request object goes with the last task that holds it, on the UI thread.
    ui->run_or_post([held, response = std::move(response)] {
      if (response) {
        finish(held.get(), *response);
        return;
      }
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no answer");
      webkit_uri_scheme_request_finish_error(held.get(), error);
      g_error_free(error);
    });
  };
  // An empty optional stands for "never answered" and leads to the error branch above. The
  // returned function accepts only a real response, so a handler cannot send the empty one itself.
  auto once = answer_once<std::optional<platform::SchemeResponse>>(std::move(finish_on_ui),
                                                                  [] { return std::nullopt; });
  return [once](platform::SchemeResponse response) { once(std::move(response)); };
}

struct HandlerScheme {
  platform::SchemeHandler handler;
  std::shared_ptr<UiThread> ui;
};

// The responder is kept in a local so that the catch block can still answer. If the handler had
// already answered before it threw, the 500 is dropped, because only the first answer counts.
void on_handler_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<HandlerScheme*>(data);
  platform::SchemeResponder respond = pending_request(request, scheme->ui);
  try {
    scheme->handler(describe(request), respond);
  } catch (const std::exception&) {
    respond({.status = 500, .headers = {}, .body = {}});
  }
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<AssetSource*>(data);
  // Parsing splits off the query and decodes percent escapes, so "/a%20b?x=1" reaches the lookup
  // as "/a b". An address that cannot be parsed leaves the body empty and ends as 404.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  std::optional<std::string> body;
  if (uri != nullptr) {
    const char* host = g_uri_get_host(uri);
    // Port -1 means that none was written. "LOCALHOST" is accepted, while "localhost:80" is
    // answered with 404 without asking the lookup.
    if (host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(uri) == -1)
      body = assets(g_uri_get_path(uri));
    // Host and path point into the parsed URI, so it is released only after the lookup.
    g_uri_unref(uri);
  }
  if (!body) {
    finish(request, {.status = 404, .headers = {}, .body = {}});
    return;
  }
  finish(request, {.status = 200,
                   .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                   .body = std::move(*body)});
}

}  // namespace

// Accepts lower-case names that start with a letter and are not among the listed schemes.
// "plimo-app" passes; "1app" fails on its first character, "my_app" on the underscore and "https"
// on the list.
bool usable_scheme_name(std::string_view scheme) {
  static constexpr std::array<std::string_view, 10> kEngineSchemes = {
      "http", "https", "file", "data", "blob", "about", "ws", "wss", "javascript", "ftp"};
  // The test for empty comes first because front() needs a character. An upper-case first letter
  // gets past this line, but the loop below refuses it.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  for (char c : scheme) {
    // The casts matter: the character tests are undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    bool ok = std::islower(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return std::ranges::find(kEngineSchemes, scheme) == kEngineSchemes.end();
}

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, AssetSource assets) {
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_asset_request, new AssetSource(std::move(assets)),
      [](gpointer data) { delete static_cast<AssetSource*>(data); });
}

void register_handler_scheme(WebKitWebContext* context, const std::string& scheme,
                             platform::SchemeHandler handler, std::shared_ptr<UiThread> ui) {
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_handler_request,
      new HandlerScheme{std::move(handler), std::move(ui)},
      [](gpointer data) { delete static_cast<HandlerScheme*>(data); });
}

// Secure keeps the scheme's content from being blocked as mixed content on https pages;
// CORS-enabled lets cross-origin requests be made to it. The setting belongs to the context's
// security manager, so it has to be made for each context.
void mark_secure_and_cors_enabled(WebKitWebContext* context, const std::string& scheme) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace plimo::linux_backend
