// plimo-desktop-timed: the desktop program on the same services as src/app/main_linux.cpp, with one
// thing added for the bridge benchmark: the web-view host is wrapped so that every command the
// page invokes is stamped when it reaches the core, and again when the core answers it. Nothing
// else changes: the same core, backend, relay, dispatcher and thread pools run.
//
// The bench page brackets each run with calls of the (unknown, so cheaply refused) methods
// bench.begin and bench.end. At bench.end the figures of the calls in between are appended, as
// one JSON line, to the file named by PLIMO_BENCH_STAMPS:
//   gaps      arrival to arrival of consecutive calls: in a sequential run, one round trip each
//   service   arrival to answer, inside the core (the call pool's hop and the method)
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "base/diagnostics.hpp"
#include "shell/program.hpp"
#include "platform/linux/heap_bounds.hpp"
#include "platform/linux/linux_services.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class Stamps {
 public:
  explicit Stamps(std::string file) : file_(std::move(file)) {}

  // Returns the index of the call, or -1 when no run is being recorded.
  long arrived(const std::string& args_json) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (args_json.find("\"method\":\"bench.begin\"") != std::string::npos) {
      arrivals_.clear();
      answers_.clear();
      arrivals_.reserve(8192);
      answers_.reserve(8192);
      recording_ = true;
      return -1;
    }
    if (args_json.find("\"method\":\"bench.end\"") != std::string::npos) {
      if (recording_) write(args_json);
      recording_ = false;
      return -1;
    }
    if (!recording_) return -1;
    arrivals_.push_back(now);
    answers_.push_back(Clock::time_point{});
    return static_cast<long>(arrivals_.size() - 1);
  }

  void answered(long index) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (index >= 0 && static_cast<std::size_t>(index) < answers_.size()) answers_[index] = now;
  }

 private:
  static double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
  }

  static nlohmann::json figures(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return {{"count", values.size()},
            {"median_us", quantile(values, 0.5)},
            {"p99_us", quantile(values, 0.99)},
            {"mean_us", values.empty() ? 0 : sum / static_cast<double>(values.size())}};
  }

  void write(const std::string& args_json) {
    using us = std::chrono::duration<double, std::micro>;
    std::vector<double> gaps, service;
    for (std::size_t i = 1; i < arrivals_.size(); ++i) gaps.push_back(us(arrivals_[i] - arrivals_[i - 1]).count());
    for (std::size_t i = 0; i < arrivals_.size(); ++i)
      if (answers_[i] != Clock::time_point{}) service.push_back(us(answers_[i] - arrivals_[i]).count());
    nlohmann::json line{{"end", nlohmann::json::parse(args_json, nullptr, false)},
                        {"arrivals", arrivals_.size()},
                        {"gaps", figures(gaps)},
                        {"service", figures(service)}};
    if (arrivals_.size() > 1) {
      double total = us(arrivals_.back() - arrivals_.front()).count();
      line["per_second"] = static_cast<double>(arrivals_.size() - 1) * 1e6 / total;
    }
    std::ofstream(file_, std::ios::app) << line.dump() << "\n";
  }

  std::string file_;
  std::mutex mutex_;
  bool recording_ = false;
  std::vector<Clock::time_point> arrivals_;
  std::vector<Clock::time_point> answers_;
};

// Forwards everything to the real shell; only command handlers are wrapped.
class TimedShell : public plimo::platform::WebViewHost {
 public:
  TimedShell(plimo::platform::WebViewHost& inner, Stamps& stamps) : inner_(inner), stamps_(stamps) {}

  void register_scheme(const std::string& scheme, plimo::platform::SchemeHandler handler) override {
    inner_.register_scheme(scheme, std::move(handler));
  }
  void register_command(const std::string& name, plimo::platform::ChannelHandler handler) override {
    inner_.register_command(name, [this, handler = std::move(handler)](
                                      plimo::platform::ChannelMessage message,
                                      plimo::platform::ChannelReply reply) {
      long index = stamps_.arrived(message.args_json);
      if (index >= 0)
        reply = [this, index, inner = std::move(reply)](plimo::platform::ChannelAnswer answer) {
          stamps_.answered(index);
          inner(std::move(answer));
        };
      handler(std::move(message), std::move(reply));
    });
  }
  void set_setup(std::function<plimo::Status()> setup) override { inner_.set_setup(std::move(setup)); }
  plimo::Status build(const plimo::platform::AppDescription& app) override { return inner_.build(app); }
  int run() override { return inner_.run(); }
  plimo::platform::CreatedWindow create_window(plimo::platform::WindowSpec spec) override {
    return inner_.create_window(std::move(spec));
  }
  std::shared_ptr<plimo::platform::Window> find_window(std::string_view label) override {
    return inner_.find_window(label);
  }
  std::vector<std::shared_ptr<plimo::platform::Window>> windows() override { return inner_.windows(); }
  void exit(int status) override { inner_.exit(status); }
  plimo::Status create_tray(plimo::platform::TraySpec spec) override { return inner_.create_tray(std::move(spec)); }
  bool tray_shown() override { return inner_.tray_shown(); }
  void set_reopen(std::function<void()> reopen) override { inner_.set_reopen(std::move(reopen)); }
  std::string local_asset_host() const override { return inner_.local_asset_host(); }
  std::string local_asset_scheme() const override { return inner_.local_asset_scheme(); }
  std::string invoke_function_source() const override { return inner_.invoke_function_source(); }
  std::string platform_name() const override { return inner_.platform_name(); }
  std::string scheme_src_prefix(const std::string& scheme) override { return inner_.scheme_src_prefix(scheme); }

 private:
  plimo::platform::WebViewHost& inner_;
  Stamps& stamps_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* stamps_file = std::getenv("PLIMO_BENCH_STAMPS");
  if (stamps_file == nullptr || *stamps_file == '\0') {
    std::cerr << "plimo-desktop-timed: PLIMO_BENCH_STAMPS names the file for the figures\n";
    return 2;
  }
  plimo::linux_backend::bound_heap_retention();
  Stamps stamps(stamps_file);
  gtk_init(&argc, &argv);
  plimo::Diagnostics diagnostics;
  plimo::linux_backend::LinuxServices services(diagnostics);
  TimedShell timed(services.web(), stamps);
  return plimo::run_program(plimo::config::home_url(), services.bundle(timed), diagnostics, std::cerr);
}
