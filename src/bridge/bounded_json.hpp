// Reading JSON text a page sent, within bounds on its nesting and on the number of its values, in
// time linear in its length.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "bridge/protocol.hpp"

namespace plimo {

struct JsonBounds {
  // Arrays and objects inside one another.
  int max_nesting;
  // Values of every kind, arrays and objects included (object keys are not values).
  std::size_t max_values;
};

enum class JsonRefusal { Unreadable, TooManyValues };

std::variant<Json, JsonRefusal> read_bounded_json(std::string_view text, JsonBounds bounds);

}  // namespace plimo
