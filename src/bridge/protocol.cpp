/*
 * Builds the JSON messages sent to a page and reads the arguments that come from one. make_reply
 * and make_event shape the objects, to_bridge_text turns them into text, and the Args readers all
 * go through find(), so a missing argument looks the same to each of them.
 */
#include "bridge/protocol.hpp"

namespace plimo {

std::string to_bridge_text(const Json& value) {
  // Invalid UTF-8 is written as the replacement character; the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json make_reply(const Json& id, const Outcome& outcome) {
  Json reply = {{"kind", "reply"}, {"id", id}, {"ok", outcome.ok}};
  if (outcome.ok)
    reply["value"] = outcome.value;
  else
    reply["error"] = {{"code", outcome.code}, {"message", outcome.message}};
  return reply;
}

Json make_event(std::string_view type, Json data) {
  return {{"kind", "event"}, {"type", type}, {"data", std::move(data)}};
}

const Json* Args::find(std::string_view name) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(name);
  return it == args_.end() ? nullptr : &*it;
}

std::string Args::required_string(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr || !value->is_string()) throw bad_input(std::string(name));
  return value->get<std::string>();
}

std::optional<double> Args::optional_number(std::string_view name, const NumberRangeRule& rule) const {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  // An explicit null is present but not a number, so it fails rather than counting as absent.
  if (!value->is_number() || !rule.accepts(value->get<double>())) throw bad_input(std::string(name));
  return value->get<double>();
}

std::optional<std::uint64_t> Args::optional_whole_number(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  // The parser keeps "5" as an integer and "5.0" or "5e0" as a floating value, so the type tells
  // how the number was written.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Reached by signed values; a negative one such as -1 falls through to the failure below.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  throw bad_input(std::string(name));
}

}  // namespace plimo
