// meta.json reading and the cache's start-up repair. The whole input is first read as a record
// (what parses is written back and read again to the same values); then it describes a cache
// folder, built on a memory-backed file system, that start-up repairs:
//   - staging folders (".part-…" one level below the root) are gone;
//   - an entry of a valid namespace under a valid key stays, unchanged, exactly when its record
//     reads (by a reference reading written here) and its body has the recorded size; otherwise
//     it is gone, and a link is removed without touching what it points to;
//   - nothing else is touched;
//   - a listing shows exactly the entries kept, with their records.
//
// The description is a list of items: [kind] [namespace] [key] [body size] [record length]
// [record bytes].
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "bridge/contract.hpp"
#include "cache/cache_store.hpp"
#include "fuzz_check.hpp"
#include "support/temp_dir.hpp"

namespace plimo::fuzz {
namespace {

namespace fs = std::filesystem;
using cache::Meta;

const char* const kNamespaces[] = {"ns", "other-1", "Bad", "-x", ".part-top", "a"};
const char* const kKeys[] = {"a", "B_c.d-1", ".part-1", ".part-", ".hidden", "-k", "bad key", "x"};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The reference reading of a record: a JSON object with the four members of the right types.
std::optional<Meta> reference_meta(const std::string& text) {
  const auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  for (const char* number : {"size", "createdAt", "lastAccessAt"})
    if (!json.contains(number) || json[number].type() != Json::value_t::number_unsigned) return std::nullopt;
  if (!json.contains("type") || !json["type"].is_string()) return std::nullopt;
  return Meta{json["size"].get<std::uint64_t>(), json["type"].get<std::string>(), json["createdAt"].get<std::uint64_t>(),
              json["lastAccessAt"].get<std::uint64_t>()};
}

void check_record(std::string_view text) {
  const auto meta = cache::parse_meta(text);
  const auto expected = reference_meta(std::string(text));
  FUZZ_REQUIRE(meta.has_value() == expected.has_value());
  if (!meta) return;
  FUZZ_REQUIRE(*meta == *expected);
  const auto again = cache::parse_meta(cache::serialize_meta(*meta));
  FUZZ_REQUIRE(again && *again == *meta);
}

// Every file and folder below `root` (links not followed), with a file's bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[relative] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[relative] = read(it->path());
    else out[relative] = "dir";
  }
  return out;
}

struct Built {
  std::map<std::string, Meta> kept;  // "ns/key" of the entries that must stay, with their records
  std::set<std::string> doomed;      // "ns/key" that must go, with all below
};

Built build(const fs::path& root, const fs::path& outside, std::string_view input) {
  Built built;
  fs::create_directories(root);
  std::set<std::string> made;
  while (input.size() >= 5) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    const int kind = byte(0) % 8;
    const std::string ns = kNamespaces[byte(1) % std::size(kNamespaces)];
    const std::string key = kKeys[byte(2) % std::size(kKeys)];
    const std::uint64_t body_size = byte(3) % 16;
    const std::size_t record_length = std::min<std::size_t>(byte(4), input.size() - 5);
    const std::string record(input.substr(5, record_length));
    input.remove_prefix(5 + record_length);
    const std::string name = ns + "/" + key;
    if (!made.insert(name).second || made.contains(ns)) continue;  // each place made once
    const fs::path directory = root / ns;
    if (fs::exists(directory) && !fs::is_directory(directory)) continue;
    fs::create_directories(directory);
    const fs::path entry = directory / key;
    std::string written;
    switch (kind) {
      case 0:  // a record as the input gives it
      case 1: {  // a sound record of the input's type text
        fs::create_directory(entry);
        written = kind == 0 ? record : cache::serialize_meta({body_size, record, 7, 9});
        write(entry / cache::kMetaFile, written);
        write(entry / cache::kBodyFile, std::string(body_size, 'b'));
        break;
      }
      case 2:  // a record without its body
        fs::create_directory(entry);
        write(entry / cache::kMetaFile, cache::serialize_meta({body_size, "t", 1, 1}));
        break;
      case 3:  // a body that is a folder
        fs::create_directories(entry / cache::kBodyFile);
        write(entry / cache::kMetaFile, cache::serialize_meta({0, "t", 1, 1}));
        break;
      case 4:  // a link to a sound entry outside the cache
        fs::create_directory_symlink(outside, entry);
        break;
      case 5:  // a file where an entry folder would be
        write(entry, record);
        break;
      case 6:  // a namespace that is a file
        made.insert(ns);
        if (fs::is_empty(directory)) {
          fs::remove(directory);
          write(directory, record);
        }
        continue;
      default:  // a folder nested in a staging folder
        fs::create_directories(entry / "inner");
        write(entry / "inner" / "x", record);
    }
    const bool staging = key.starts_with(".part-");
    if (staging || !contract::kNamespace.accepts(ns) || !contract::kEntryKey.accepts(key)) continue;
    std::optional<Meta> meta;
    if (kind == 0 || kind == 1) meta = reference_meta(written);
    if (meta && meta->size != body_size) meta.reset();
    if (kind == 4) meta = Meta{3, "linked", 1, 1};
    if (meta) built.kept[name] = *meta;
    else built.doomed.insert(name);
  }
  return built;
}

// This process's folder, with a sound entry outside the cache for links to point at. It is
// memory-backed where possible, since every input builds and repairs a whole tree, and libFuzzer's
// exit() removes it.
struct Scratch {
  testing::TempDir dir{"fuzz-repair", fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
  const fs::path& base = dir.path();

  Scratch() {
    fs::create_directories(base / "outside");
    write(base / "outside" / cache::kMetaFile, cache::serialize_meta({3, "linked", 1, 1}));
    write(base / "outside" / cache::kBodyFile, "abc");
  }
};

bool below_any(const std::string& path, const std::set<std::string>& folders) {
  for (const auto& folder : folders)
    if (path == folder || path.starts_with(folder + "/")) return true;
  return false;
}

bool staging_path(const std::string& path) {
  const auto slash = path.find('/');
  return slash != std::string::npos && path.compare(slash + 1, 6, ".part-") == 0;
}

}  // namespace
}  // namespace plimo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  const std::string_view input = text_of(data, size);
  check_record(input);

  static const Scratch scratch;
  const fs::path& base = scratch.base;
  const fs::path root = base / "root";
  fs::remove_all(root);
  const Built built = build(root, base / "outside", input);
  const auto before = snapshot(root);
  const auto outside_before = snapshot(base / "outside");

  plimo::cache::CacheStore store([] { return std::uint64_t{0}; });
  FUZZ_REQUIRE(store.initialize(root).ok());
  store.wait_until_repaired();
  const auto after = snapshot(root);
  FUZZ_REQUIRE(snapshot(base / "outside") == outside_before);

  for (const auto& [path, content] : after) FUZZ_REQUIRE(!staging_path(path));
  for (const auto& [path, content] : before) {
    if (staging_path(path) || below_any(path, built.doomed)) {
      FUZZ_REQUIRE(!after.contains(path));
      continue;
    }
    const auto it = after.find(path);
    FUZZ_REQUIRE(it != after.end() && it->second == content);
  }
  FUZZ_REQUIRE(after.size() <= before.size());

  std::map<std::string, std::map<std::string, plimo::cache::Meta>> by_namespace;
  for (const auto& [name, meta] : built.kept) by_namespace[name.substr(0, name.find('/'))][name.substr(name.find('/') + 1)] = meta;
  for (const char* ns : kNamespaces) {
    if (!plimo::contract::kNamespace.accepts(ns)) continue;
    std::map<std::string, plimo::cache::Meta> listed;
    for (const auto& entry : store.list(ns))
      listed[entry["key"]] = {entry["size"], entry["type"], entry["createdAt"], entry["lastAccessAt"]};
    FUZZ_REQUIRE(listed == by_namespace[ns]);
  }
  return 0;
}
