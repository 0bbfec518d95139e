// bridge_floor: the fastest a page's call can reach native code and come back in this WebKitGTK,
// with nothing of the shell in the way. A minimal GTK + WebKitGTK program whose page (the loops
// of driver.js, shared with the shell's bench page) drives these round trips:
//
//   reply            script message with reply in the page's world, answered inside the signal
//   evaluate         plain script message, answered by evaluating a script in the page's world
//   channel-reply    the shell's own channel: its web-process extension's native post and its
//                    invoke_page.js, answered inside the view's user-message signal
//   channel-reply-hop the same, answered from a worker thread through an idle source on the main
//                    loop: what the hop to the shell's call pool adds
//   large-reply      a large message by script message with reply, answered with a few bytes
//   large-channel    the same large message through the shell's channel
//
// The page (bench/desktop/floor_page.js, served by the bench server) takes its commands from that
// server and times totals (performance.now() moves in 1 ms steps); this side stamps the arrival of
// every call of a measured run, so the gaps between arrivals are single round trips, and prints
// one JSON line per run on stdout: {"tag", "native": {arrivals, median_us, p99_us, ...}}.
//
//   bridge_floor --url https://localhost:PORT/floor --cert SERVER_PEM [--timeout SECONDS]
#include "platform/linux/glib/post_to_context.hpp"
#include "platform/linux/invoke_protocol.hpp"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if !defined(PLIMO_SOURCE_DIR) || !defined(PLIMO_BENCH_EXTENSION_DIR)
#error "PLIMO_SOURCE_DIR names the repository root, PLIMO_BENCH_EXTENSION_DIR the shell's extension folder"
#endif

namespace {

using Json = nlohmann::json;
namespace invoke_protocol = plimo::linux_backend::invoke_protocol;
using Clock = std::chrono::steady_clock;


std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "bridge_floor: cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Stands in for the shell's call pool: one worker thread that sends each answer back to the main
// loop the way the shell's UiThread::post does.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  static void post_to_main(std::function<void()> task) {
    plimo::linux_backend::post_to_context(g_main_context_default(), std::move(task));
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Bench {
  WebKitWebView* view = nullptr;
  Worker worker;
  bool recording = false;
  std::vector<Clock::time_point> arrivals;
  int status = 0;
  bool done = false;

  void arrived() {
    if (recording) arrivals.push_back(Clock::now());
  }
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

Json native_figures(const std::vector<Clock::time_point>& arrivals) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
  Json out{{"arrivals", arrivals.size()}};
  if (gaps.empty()) return out;
  double total = std::chrono::duration<double, std::micro>(arrivals.back() - arrivals.front()).count();
  out["median_us"] = quantile(gaps, 0.5);
  out["p99_us"] = quantile(gaps, 0.99);
  out["mean_us"] = total / static_cast<double>(gaps.size());
  out["per_second"] = static_cast<double>(gaps.size()) * 1e6 / total;
  return out;
}

std::string js_string(const char* text) { return Json(std::string(text)).dump(); }

std::string value_text(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// reply: the answer is made and sent inside the signal.
gboolean on_echo_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer data) {
  static_cast<Bench*>(data)->arrived();
  char* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

// large-reply: a large message taken out of the engine as text, like every message the shell
// reads, and answered with a reply of a few bytes, like the shell's answer to it.
gboolean on_large_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  std::string answer = std::to_string(std::strlen(text));
  g_free(text);
  JSCValue* reply_value = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, reply_value);
  g_object_unref(reply_value);
  return TRUE;
}

// evaluate: the answer is a script evaluated in the page's world.
void on_echo_plain(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  bench->arrived();
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string script = "__benchEcho(" + js_string(text) + ")";
  g_free(text);
  webkit_web_view_evaluate_javascript(bench->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A channel request is "<command> <arguments as JSON>"; this is the text after the command.
std::string_view arguments_of(std::string_view text) {
  auto space = text.find(' ');
  return space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
}

void answer_channel(WebKitUserMessage* message, const std::string& text) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(invoke_protocol::kAnswerName, g_variant_new(invoke_protocol::kAnswerType, TRUE, text.c_str())));
}

// The shell's channel, answered the way its core would be simplest: echoes come back as their
// arguments, "echo_hop" ones from the worker thread; a large message, taken out as text like the
// shell takes it, is answered with its length.
gboolean on_channel_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::strcmp(webkit_user_message_get_name(message), invoke_protocol::kRequestName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(invoke_protocol::kRequestType))) return FALSE;
  auto* bench = static_cast<Bench*>(data);
  bench->arrived();
  GVariant* bytes = g_variant_get_child_value(parameters, 2);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  // Taken out as text, as the shell takes it.
  const std::string request(text != nullptr ? text : "", size);
  g_variant_unref(bytes);
  if (request.starts_with("large ")) {
    answer_channel(message, std::to_string(request.size()));
  } else if (request.starts_with("echo_hop ")) {
    g_object_ref(message);
    bench->worker.submit([message, answer = std::string(arguments_of(request))]() mutable {
      Worker::post_to_main([message, answer = std::move(answer)] {
        answer_channel(message, answer);
        g_object_unref(message);
      });
    });
  } else {
    answer_channel(message, std::string(arguments_of(request)));
  }
  return TRUE;
}

void on_control(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  Json message = Json::parse(value_text(webkit_javascript_result_get_js_value(result)), nullptr, false);
  if (!message.is_object()) return;
  std::string type = message.value("type", "");
  if (type == "begin") {
    bench->arrivals.clear();
    bench->arrivals.reserve(4096);
    bench->recording = true;
  } else if (type == "end") {
    bench->recording = false;
    Json line{{"tag", message["tag"]}, {"native", native_figures(bench->arrivals)}};
    std::cout << line.dump() << std::endl;
  } else if (type == "done") {
    bench->done = true;
    gtk_main_quit();
  } else if (type == "error") {
    std::cerr << "bridge_floor: the page failed: " << message.value("message", "") << "\n";
    bench->status = 1;
    gtk_main_quit();
  }
}

void add_page_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

int arg_int(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

const char* arg_text(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string source_dir = PLIMO_SOURCE_DIR;
  const std::string linux_dir = source_dir + "/src/platform/linux";

  const char* url = arg_text(argc, argv, "--url", nullptr);
  const char* cert_file = arg_text(argc, argv, "--cert", nullptr);
  if (url == nullptr || cert_file == nullptr) {
    std::cerr << "usage: bridge_floor --url https://localhost:PORT/floor --cert SERVER_PEM [--timeout SECONDS]\n";
    return 2;
  }
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert_file, &error);
  if (certificate == nullptr) {
    std::cerr << "bridge_floor: " << error->message << "\n";
    return 2;
  }
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate, "localhost");
  webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(), PLIMO_BENCH_EXTENSION_DIR);
  g_object_unref(certificate);

  Bench bench;
  WebKitUserContentManager* manager = webkit_user_content_manager_new();

  g_signal_connect(manager, "script-message-with-reply-received::echoReply", G_CALLBACK(on_echo_reply), &bench);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echoReply", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::largeReply", G_CALLBACK(on_large_reply), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "largeReply", nullptr);
  g_signal_connect(manager, "script-message-received::echoPlain", G_CALLBACK(on_echo_plain), &bench);
  webkit_user_content_manager_register_script_message_handler(manager, "echoPlain");
  g_signal_connect(manager, "script-message-received::benchControl", G_CALLBACK(on_control), &bench);
  webkit_user_content_manager_register_script_message_handler(manager, "benchControl");

  // The shell's page end of its channel, unchanged; it takes the extension's post function.
  const std::string page_scripts = "window.__benchInvoke = " + read_file(linux_dir + "/invoke_page.js") + ";\n";
  add_page_script(manager, page_scripts);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bridge floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  bench.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_signal_connect(bench.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     std::cerr << "bridge_floor: the web process ended\n";
                     static_cast<Bench*>(data)->status = 1;
                     gtk_main_quit();
                   }),
                   &bench);
  g_signal_connect(bench.view, "user-message-received", G_CALLBACK(on_channel_message), &bench);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
  gtk_widget_show_all(window);

  const int limit = arg_int(argc, argv, "--timeout", 3600);
  g_timeout_add_seconds(static_cast<guint>(limit), +[](gpointer data) -> gboolean {
    std::cerr << "bridge_floor: timed out\n";
    static_cast<Bench*>(data)->status = 1;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, &bench);

  webkit_web_view_load_uri(bench.view, url);
  gtk_main();
  if (!bench.done && bench.status == 0) bench.status = 1;
  return bench.status;
}
