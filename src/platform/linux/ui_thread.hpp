// The GTK main thread as the rest of the backend sees it: run work there from any thread, either
// posted or waited for. Every GTK and WebKit call of the backend goes through here when it may
// start on another thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace plimo::linux_backend {

class UiThread {
 public:
  // The calling thread becomes the user-interface thread.
  UiThread();

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Queues `task` on the main loop, even when called on the UI thread itself.
  static void post(std::function<void()> task);

  // Runs `task` here when on the UI thread, else queues it.
  void run_or_post(std::function<void()> task);

  // Runs `task` on the UI thread and waits for its result. Nothing when the main loop has ended
  // before the task could run.
  template <class Task>
  auto call(Task task) -> std::optional<std::invoke_result_t<Task&>>;

  // The main loop has ended: waiting callers are released with nothing and later calls return
  // nothing at once, since no loop will ever run their tasks.
  void close();

 private:
  template <class Result>
  struct Waiting {
    std::optional<Result> result;
    bool done = false;
  };

  std::thread::id id_;
  // Shared with posted tasks, which may outlive a caller released by close().
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

template <class Task>
auto UiThread::call(Task task) -> std::optional<std::invoke_result_t<Task&>> {
  using Result = std::invoke_result_t<Task&>;
  if (is_current()) return task();
  auto waiting = std::make_shared<Waiting<Result>>();
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->closed) return std::nullopt;
  }
  post([gate = gate_, waiting, task = std::move(task)]() mutable {
    Result result = task();
    std::lock_guard lock(gate->mutex);
    waiting->result.emplace(std::move(result));
    waiting->done = true;
    gate->changed.notify_all();
  });
  std::unique_lock lock(gate_->mutex);
  gate_->changed.wait(lock, [&] { return waiting->done || gate_->closed; });
  return std::move(waiting->result);
}

}  // namespace plimo::linux_backend
