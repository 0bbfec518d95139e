#include "base/diagnostics.hpp"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/file_io.hpp"
#include "base/utc_time.hpp"
#include "base/utf8.hpp"

namespace plimo {
namespace {

// Timestamps of the lines in one batch mostly share their second, whose text is made once.
class Timestamps {
 public:
  std::string_view format(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(at);
    if (seconds != second_) {
      const std::tm utc = utc_calendar(seconds);
      std::snprintf(text_, sizeof text_, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                    utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
      second_ = seconds;
    }
    const auto millis = duration_cast<milliseconds>(at.time_since_epoch()).count() % 1000;
    std::snprintf(text_ + kSecondLength, sizeof text_ - kSecondLength, ".%03dZ", static_cast<int>(millis));
    return {text_, kSecondLength + 5};
  }

 private:
  static constexpr std::size_t kSecondLength = 19;  // "YYYY-MM-DDTHH:MM:SS"
  std::time_t second_ = -1;
  char text_[64] = {};
};

// diag.txt as the writer thread holds it: open between batches, each batch gathered in one buffer
// and written with one call, rotated by this writer alone.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path path) : path_(std::move(path)), older_(path_.string() + ".1") {}
  ~LogFile() { close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the file when it is not open: it may not have existed at the last batch, or a write
  // may have failed. False when it cannot be opened; the batch is then lost.
  bool ready() { return file_ || open(false); }

  void add(std::string_view stamp, std::string_view text) {
    const std::uint64_t used = size_ + buffer_.size();
    const std::size_t length = stamp.size() + 1 + text.size() + 1;
    if (used > 0 && used + length > Diagnostics::kRotateAt) {
      write_out();
      rotate();
    }
    buffer_ += stamp;
    buffer_ += ' ';
    buffer_ += text;
    buffer_ += '\n';
  }

  void write_out() {
    if (!buffer_.empty() && file_) {
      if (file_->append(buffer_)) {
        size_ += buffer_.size();
      } else {
        // How much landed is unknown; the next batch reopens and learns the size again.
        close();
      }
    }
    buffer_.clear();
  }

 private:
  bool open(bool truncate) {
    file_.reset();
    if (auto opened = AppendingFile::open(path_, truncate)) file_.emplace(std::move(*opened));
    size_ = file_ ? file_->size_at_open() : 0;
    return file_.has_value();
  }

  void close() {
    file_.reset();
    size_ = 0;
  }

  // Reopening here is also what catches up with a file removed or renamed from outside.
  void rotate() {
    close();
    if (replace_file(path_, older_)) {
      open(true);
    } else if (open(false)) {
      // A file that cannot be moved aside grows by another round rather than losing its lines.
      size_ = 0;
    }
  }

  std::filesystem::path path_;
  std::filesystem::path older_;
  std::optional<AppendingFile> file_;
  std::uint64_t size_ = 0;
  std::string buffer_;
};

}  // namespace

Diagnostics::~Diagnostics() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Diagnostics::record_file(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  if (file_) return;
  file_ = std::move(file);
  writer_ = std::thread(&Diagnostics::writer_loop, this);
}

std::optional<std::filesystem::path> Diagnostics::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

std::string Diagnostics::clean(std::string text) {
  if (text.size() > kMaxLineBytes) {
    text.resize(utf8_prefix(text, kMaxLineBytes).size());
    text += "…";
  }
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

void Diagnostics::line(std::string text) {
  text = clean(std::move(text));
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!file_ || pending_.size() >= kMaxPendingLines) return;
    // Only an idle writer needs waking; one that is gathering or writing looks at the queue by
    // itself, unless the queue has grown long enough to be written before it fills up.
    wake = (pending_.empty() && !writing_) || pending_.size() + 1 == kMaxPendingLines / 2;
    // Stamped under the lock, so the file's order is also the order of the times.
    pending_.push_back({std::chrono::system_clock::now(), std::move(text)});
  }
  if (wake) wake_.notify_one();
}

void Diagnostics::flush() {
  std::unique_lock lock(mutex_);
  if (!file_) return;
  ++flushing_;
  wake_.notify_one();
  drained_.wait(lock, [&] { return pending_.empty() && !writing_; });
  --flushing_;
}

bool Diagnostics::write_now() const {
  return stopping_ || flushing_ > 0 || pending_.size() >= kMaxPendingLines / 2;
}

void Diagnostics::writer_loop() {
  std::unique_lock lock(mutex_);
  LogFile log(*file_);
  Timestamps stamps;
  std::vector<Pending> batch;
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;
    wake_.wait_for(lock, kGatherFor, [&] { return write_now(); });
    batch.swap(pending_);
    writing_ = true;
    lock.unlock();
    if (log.ready()) {
      for (const Pending& pending : batch) log.add(stamps.format(pending.at), pending.text);
      log.write_out();
    }
    batch.clear();
    lock.lock();
    writing_ = false;
    drained_.notify_all();
  }
}

}  // namespace plimo
