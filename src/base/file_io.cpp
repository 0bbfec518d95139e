/*
 * Builds whole-file reads and replace-by-rename on the primitives that each platform's file
 * supplies. Reads funnel into read_into, which comes back short only at the end of the file, so a
 * short count serves as the end marker here. A replacement goes from create through writes on
 * file() to commit; a non-empty temporary_ means there is still a file to remove.
 */
#include "base/file_io.hpp"

#include <algorithm>
#include <utility>

#include "base/random_id.hpp"

namespace plimo {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::nullopt;
  return read_whole(*file);
}

std::optional<std::string> read_whole(const ReadOnlyFile& file) {
  // Records are a few dozen bytes: a first read into one page on the stack, then a string of the
  // size found; a file that fills the page is read on in growing steps until its end.
  constexpr std::size_t kPage = 4096;
  char page[kPage];
  auto first = file.read_into(0, page, kPage);
  if (!first) return std::nullopt;
  std::string text(page, *first);
  if (*first < kPage) return text;
  // A 10,000-byte file gives 4096 bytes from the page, then 5904 of the 8192 asked for, which ends
  // the loop. At exactly 4096 bytes, one further read returns nothing and ends it. Steps double up
  // to 16 MiB.
  for (std::size_t step = 2 * kPage;; step = std::min<std::size_t>(step * 2, std::size_t{16} << 20)) {
    auto chunk = file.read_at(text.size(), step);
    if (!chunk) return std::nullopt;
    text += *chunk;
    if (chunk->size() < step) return text;
  }
}

std::optional<WritableFile> WritableFile::create_new(const std::filesystem::path& path, std::error_code* error) {
  return open_with(path, error);
}

std::optional<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  if (folder.empty() || !target.has_filename()) return std::nullopt;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path temporary = folder / (".tmp" + random_alphanumeric(6));
    std::error_code error;
    auto file = WritableFile::open_replacement(temporary, target, &error);
    if (file) return ReplacingFile(target, std::move(temporary), std::move(*file));
    // Only a taken name or an interrupted call is worth another random name; other errors end the
    // search at once.
    if (error != std::errc::file_exists && error != std::errc::interrupted) return std::nullopt;
  }
  return std::nullopt;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (temporary_.empty()) return;
  // Closed first: Windows removes no file that is still open.
  file_.close();
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
  temporary_.clear();
}

bool ReplacingFile::commit() {
  if (temporary_.empty()) return false;
  // The file is flushed and closed before the rename, so the target's name never leads to unsynced
  // data.
  if (!file_.finish_replacement() || !replace_file(temporary_, target_)) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

std::optional<std::string> ReadOnlyFile::read_at(std::uint64_t offset, std::uint64_t length) const {
  std::string out;
  // Allocates the full length up front, even when the file holds less.
  out.resize(static_cast<std::size_t>(length));
  auto filled = read_into(offset, out.data(), out.size());
  if (!filled) return std::nullopt;
  out.resize(*filled);
  return out;
}

}  // namespace plimo
