#include "bridge/bounded_json.hpp"

namespace plimo {
namespace {

// The library's own document builder behind a check of every value. Its parse callback could do
// the checks as well, but after every object it looks through the whole enclosing array, which
// makes an array of many small objects take time in the square of its length.
class BoundedDocument {
 public:
  BoundedDocument(Json& root, JsonBounds bounds) : document_(root, false), bounds_(bounds) {}

  bool null() { return counted() && document_.null(); }
  bool boolean(bool value) { return counted() && document_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return counted() && document_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return counted() && document_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return counted() && document_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return counted() && document_.string(value); }
  bool binary(Json::binary_t& value) { return counted() && document_.binary(value); }
  bool key(Json::string_t& name) { return document_.key(name); }
  bool start_object(std::size_t length) { return opened() && document_.start_object(length); }
  bool end_object() { return closed() && document_.end_object(); }
  bool start_array(std::size_t length) { return opened() && document_.start_array(length); }
  bool end_array() { return closed() && document_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  bool too_many_values() const { return too_many_values_; }

 private:
  bool counted() {
    if (++values_ <= bounds_.max_values) return true;
    too_many_values_ = true;
    return false;
  }
  bool opened() { return counted() && ++depth_ <= bounds_.max_nesting; }
  bool closed() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> document_;
  JsonBounds bounds_;
  std::size_t values_ = 0;
  int depth_ = 0;
  bool too_many_values_ = false;
};

}  // namespace

std::variant<Json, JsonRefusal> read_bounded_json(std::string_view text, JsonBounds bounds) {
  Json root;
  BoundedDocument document(root, bounds);
  try {
    if (Json::sax_parse(text, &document)) return root;
  } catch (const std::exception&) {
    return JsonRefusal::Unreadable;
  }
  return document.too_many_values() ? JsonRefusal::TooManyValues : JsonRefusal::Unreadable;
}

}  // namespace plimo
