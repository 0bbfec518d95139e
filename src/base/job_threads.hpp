// One thread per long job (a download, a fetch), owned until it is joined: a finished thread is
// joined when the next one starts, and every thread by join_all(), so none outlives its owner.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.hpp"

namespace plimo {

class JobThreads {
 public:
  JobThreads() = default;
  ~JobThreads() { join_all(); }
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // Fails when the job's thread could not start; the job then never runs.
  Status start(std::function<void()> job);
  // Waits for every job to end and joins its thread.
  void join_all();

 private:
  void run(std::function<void()> job, std::list<std::thread>::iterator self);
  void join_finished_locked();

  std::mutex mutex_;
  std::condition_variable all_finished_;
  std::list<std::thread> running_;
  std::list<std::thread> finished_;
};

}  // namespace plimo
