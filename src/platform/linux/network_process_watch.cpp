#include "platform/linux/network_process_watch.hpp"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/linux/child_processes.hpp"

namespace plimo::linux_backend {
namespace {

constexpr const char* kProc = "/proc";

// Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
int open_pidfd(int pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

// A pidfd turns readable when its process ends, without reaping it: the process stays GLib's to
// wait for, as WebKit started it through GSubprocess.
struct NetworkProcessWatch::Process {
  NetworkProcessWatch* watch;
  int pid;
  int pidfd;
  guint source = 0;

  Process(NetworkProcessWatch* owner, int process, int fd) : watch(owner), pid(process), pidfd(fd) {}
  ~Process() {
    if (source != 0) g_source_remove(source);
    ::close(pidfd);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
};

NetworkProcessWatch::NetworkProcessWatch(std::function<void()> resend, std::function<void(std::string)> note,
                                         std::string program, ResendRetry retry)
    : resend_(std::move(resend)), note_(std::move(note)), program_(std::move(program)), retry_(retry) {}

NetworkProcessWatch::~NetworkProcessWatch() {
  if (retry_source_ != 0) g_source_remove(retry_source_);
  processes_.clear();
}

void NetworkProcessWatch::start() {
  if (watch_running() == 0) note_("shell: 找不到网络进程，它重启后证书不会重新信任");
}

std::size_t NetworkProcessWatch::watch_running() {
  const int self = static_cast<int>(::getpid());
  const auto running = running_children(kProc, self, program_);
  for (int pid : running) {
    if (std::any_of(processes_.begin(), processes_.end(), [pid](const auto& p) { return p->pid == pid; })) continue;
    const int fd = open_pidfd(pid);
    if (fd < 0) {
      if (!unwatchable_noted_) note_("shell: 无法监视网络进程 " + std::generic_category().message(errno));
      unwatchable_noted_ = true;
      continue;
    }
    auto process = std::make_unique<Process>(this, pid, fd);
    // The number may have been given to another process between the listing and the opening.
    if (!is_running_child(kProc, pid, self, program_)) continue;
    process->source = g_unix_fd_add(
        fd, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* ended = static_cast<Process*>(data);
          ended->source = 0;
          ended->watch->ended(ended);
          return G_SOURCE_REMOVE;
        },
        process.get());
    processes_.push_back(std::move(process));
  }
  return running.size();
}

void NetworkProcessWatch::ended(Process* process) {
  std::erase_if(processes_, [process](const auto& p) { return p.get() == process; });
  // A resend already waiting covers this process too.
  if (retry_source_ != 0) return;
  tries_left_ = retry_.tries;
  next_delay_ = retry_.first;
  resend_and_follow();
}

void NetworkProcessWatch::resend_and_follow() {
  resend_();
  // WebKit starts its network processes on this thread, and only once it has dropped the old
  // one: a process running now was started before the resend or by it, and so received it. None
  // running means WebKit still held the one that ended and sent the resend there.
  if (watch_running() > 0) {
    note_("shell: 网络进程已重启，重新信任证书");
    return;
  }
  if (--tries_left_ <= 0) {
    note_("shell: 网络进程没有重新启动，证书没有重新信任");
    return;
  }
  retry_source_ = g_timeout_add(static_cast<guint>(next_delay_.count()), [](gpointer data) -> gboolean {
    auto* watch = static_cast<NetworkProcessWatch*>(data);
    watch->retry_source_ = 0;
    watch->resend_and_follow();
    return G_SOURCE_REMOVE;
  }, this);
  next_delay_ = std::min(next_delay_ * 2, retry_.longest);
}

}  // namespace plimo::linux_backend
