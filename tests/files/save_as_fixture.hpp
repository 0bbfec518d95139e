// Saving a cache entry through the Save-As dialog, on the whole core with fake platform services
// and a real file system: the rig, an entry to save and a folder to save it in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/path_text.hpp"
#include "cache/meta.hpp"
#include "files/save_as.hpp"
#include "support/done.hpp"
#include "support/program_rig.hpp"
#include "support/recording_reply.hpp"

namespace plimo::files {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kLongAgo = 1'600'000'000'000;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(utf8_from_path(item.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes of every value, zeros included, in an order no off-by-one in the copy survives.
inline std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

inline Json completed(bool written) {
  return {{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", {{"completed", written}}}};
}

inline Json error(const char* code, const char* message) {
  return {{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

class SaveAsTest : public ::testing::Test {
 protected:
  SaveAsTest() {
    EXPECT_TRUE(testing::done(rig.program.set_up()));
    // The cache repairs itself in the background; an entry put meanwhile, half written, would look
    // broken to it.
    rig.program.cache.wait_until_repaired();
    fs::create_directories(out);
  }

  // An entry as a finished fetch leaves it, last read long ago.
  void put(const std::string& ns, const std::string& key, const std::string& body) {
    const fs::path dir = root() / ns / key;
    fs::create_directories(dir);
    write_file(dir / "body", body);
    write_file(dir / "meta.json", cache::serialize_meta({body.size(), "application/pdf", kLongAgo, kLongAgo}));
  }
  cache::Meta meta(const std::string& ns, const std::string& key) {
    return *cache::parse_meta(read_file(root() / ns / key / "meta.json"));
  }
  fs::path root() { return *rig.program.cache.root(); }

  Json save(Json args, const std::string& label = "main") {
    return rig.call("files.save", std::move(args), label);
  }
  // Starts a save without waiting for its reply.
  testing::RecordingReply start_save(Json args) {
    testing::RecordingReply reply;
    Json msg = {{"id", 1}, {"method", "files.save"}, {"args", std::move(args)}};
    rig.program.dispatcher.shell_call({"main", testing::page_url(testing::kRigHome), testing::page_url(testing::kRigHome), Json{{"msg", msg}}.dump()},
                                      reply.reply());
    return reply;
  }
  static Json reply_of(testing::RecordingReply& reply) {
    testing::PageAnswer answer = reply.wait();
    return answer.resolved ? Json::parse(answer.text) : Json{{"rejected", answer.text}};
  }

  testing::ProgramRig rig{"save"};
  const fs::path out = rig.dir / "out";
  const Json doc = {{"ns", "docs"}, {"key", "report"}};
};

}  // namespace plimo::files
