// The shapes that cross the bridge and the way the native side writes them: compact JSON,
// non-ASCII left as it is, object members in ascending byte order (nlohmann::json keeps its
// objects in a std::map, which gives exactly that order).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/contract.hpp"

namespace plimo {

using Json = nlohmann::json;

namespace error_code {
inline constexpr std::string_view kBadInput = "BAD_INPUT";
inline constexpr std::string_view kUnsupported = "UNSUPPORTED";
inline constexpr std::string_view kFailed = "FAILED";
inline constexpr std::string_view kDenied = "DENIED";
}  // namespace error_code

// A method's failure: thrown by method code, turned into the failed reply by the dispatcher.
class BridgeFailure : public std::runtime_error {
 public:
  BridgeFailure(std::string_view code, std::string message)
      : std::runtime_error(message), code_(code) {}
  const std::string& code() const { return code_; }
  std::string message() const { return what(); }

 private:
  std::string code_;
};

inline BridgeFailure bad_input(std::string name) {
  return {error_code::kBadInput, std::move(name)};
}

inline BridgeFailure failed(std::string message) { return {error_code::kFailed, std::move(message)}; }

// One method's ending: a result value or an error object.
struct Outcome {
  bool ok = true;
  Json value;
  std::string code;
  std::string message;

  static Outcome success(Json value) { return {true, std::move(value), {}, {}}; }
  static Outcome failure(std::string_view code, std::string message) {
    return {false, nullptr, std::string(code), std::move(message)};
  }
};

std::string to_bridge_text(const Json& value);
Json make_reply(const Json& id, const Outcome& outcome);
Json make_event(std::string_view type, Json data);

// Reads `args` by the shared conventions: when `args` is not an object every argument counts as
// missing; a wrong type or range fails with "BAD_INPUT" and the argument's name.
class Args {
 public:
  explicit Args(const Json& args) : args_(args) {}
  const Json* find(std::string_view name) const;
  std::string required_string(std::string_view name) const;
  // A required string that keeps `rule`, one of the contract's text rules; anything else is
  // BAD_INPUT naming the argument.
  template <typename Rule>
  std::string required_text(std::string_view name, const Rule& rule) const {
    std::string value = required_string(name);
    if (!rule.accepts(value)) throw bad_input(std::string(name));
    return value;
  }
  // Absent or not a string: nothing, the argument's default. A string that breaks `rule` is
  // BAD_INPUT naming `reported`.
  template <typename Rule>
  std::optional<std::string> optional_text(std::string_view name, const Rule& rule, std::string_view reported) const {
    const Json* value = find(name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    if (!rule.accepts(value->get_ref<const std::string&>())) throw bad_input(std::string(reported));
    return value->get<std::string>();
  }
  // Absent: nothing. Present: a number `rule` keeps.
  std::optional<double> optional_number(std::string_view name, const NumberRangeRule& rule) const;
  // Absent: nothing. Present: a JSON number written as a non-negative integer.
  std::optional<std::uint64_t> optional_whole_number(std::string_view name) const;

 private:
  const Json& args_;
};

}  // namespace plimo
