#include "base/diagnostics.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace plimo {
namespace {

std::string timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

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
    std::size_t cut = kMaxLineBytes;
    // Never leave half of a UTF-8 sequence behind.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "…";
  }
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

void Diagnostics::line(std::string text) {
  std::string stamped = timestamp() + " " + clean(std::move(text)) + "\n";
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!file_ || pending_.size() >= kMaxPendingLines) return;
    // A writer that is busy, or already has lines waiting, looks at the queue again by itself.
    wake = pending_.empty() && !writing_;
    pending_.push_back(std::move(stamped));
  }
  if (wake) wake_.notify_one();
}

void Diagnostics::flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [&] { return !file_ || (pending_.empty() && !writing_); });
}

void Diagnostics::writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;
    std::deque<std::string> batch;
    batch.swap(pending_);
    writing_ = true;
    lock.unlock();
    append(batch);
    lock.lock();
    writing_ = false;
    drained_.notify_all();
  }
}

void Diagnostics::append(const std::deque<std::string>& batch) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(*file_, ec);
  if (ec) size = 0;
  std::ofstream out(*file_, std::ios::app | std::ios::binary);
  for (const auto& stamped : batch) {
    if (size > 0 && size + stamped.size() > kRotateAt) {
      out.close();
      auto old = *file_;
      old += ".1";
      std::filesystem::rename(*file_, old, ec);
      out.open(*file_, (ec ? std::ios::app : std::ios::trunc) | std::ios::binary);
      size = 0;
    }
    out << stamped;
    size += stamped.size();
  }
}

}  // namespace plimo
