#include "cache/meta.hpp"

#include <nlohmann/json.hpp>

namespace plimo::cache {

// Invalid UTF-8 in the type is written as replacement characters, since the default error handler
// would throw.
std::string serialize_meta(const Meta& meta) {
  // nlohmann sorts object members, so the fixed order is written by hand around a quoted type.
  return "{\"size\":" + std::to_string(meta.size) +
         ",\"type\":" + nlohmann::json(meta.type).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ",\"createdAt\":" + std::to_string(meta.created_at) +
         ",\"lastAccessAt\":" + std::to_string(meta.last_access_at) + "}";
}

std::optional<Meta> parse_meta(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which the object test then
  // refuses.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto number = [&](const char* name) -> std::optional<std::uint64_t> {
    auto it = json.find(name);
    // Refuses -1 and 1.0, and also integers beyond 64 bits, which the parser stores as floating
    // point.
    if (it == json.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto type = json.find("type");
  auto size = number("size");
  auto created = number("createdAt");
  auto accessed = number("lastAccessAt");
  if (!size || !created || !accessed || type == json.end() || !type->is_string()) return std::nullopt;
  return Meta{*size, type->get<std::string>(), *created, *accessed};
}

std::optional<Meta> read_meta(const ReadOnlyFile& file) {
  const auto size = file.size();
  if (!size || *size > kMaxRecordBytes) return std::nullopt;
  // One byte more than the file holds: a record that grew meanwhile shows as too long.
  auto text = file.read_at(0, *size + 1);
  if (!text || text->size() != *size) return std::nullopt;
  return parse_meta(*text);
}

}  // namespace plimo::cache
