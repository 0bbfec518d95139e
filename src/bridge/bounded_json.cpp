#include "bridge/bounded_json.hpp"

#include "base/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace plimo {
namespace {

// Bytes that may stand in a string as they are: printable ASCII but the quote and the backslash.
// A message's bulk is one long Base64 string, so the reader takes such runs in one append rather
// than a character at a time (the library's own reader spent a third of the program's time on
// that for an image for the clipboard).
constexpr std::array<bool, 256> plain_bytes() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}
constexpr std::array<bool, 256> kPlain = plain_bytes();

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one JSON document (RFC 8259, with the library's choices where it leaves them open: a
// leading byte-order mark is skipped, numbers out of a double's range are refused, integers that
// fit 64 bits stay integers, a repeated key keeps its last value) straight into the document,
// checking the bounds as it goes. Values are counted in the order the library's event reader
// reports them: arrays and objects when they open, the others once their text is read.
class Reader {
 public:
  Reader(std::string_view text, JsonBounds bounds)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), bounds_(bounds) {}

  bool document(Json& root) {
    static constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    if (end_ - p_ >= 3 && std::equal(kBom, kBom + 3, p_)) p_ += 3;
    if (!value(root)) return false;
    skip_space();
    return p_ == end_;
  }

  bool too_many_values() const { return too_many_values_; }

 private:
  bool value(Json& out) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out);
      case '[':
        return array(out);
      case '"': {
        ++p_;
        std::string text;
        if (!string(text) || !counted()) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", out, true);
      case 'f':
        return literal("false", out, false);
      case 'n':
        return literal("null", out, nullptr);
      default:
        return number(out);
    }
  }

  bool object(Json& out) {
    ++p_;
    if (!opened()) return false;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (take('}')) return closed();
    for (;;) {
      skip_space();
      std::string key;
      if (!take('"') || !string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      if (!value(members[std::move(key)])) return false;
      skip_space();
      if (take('}')) return closed();
      if (!take(',')) return false;
    }
  }

  bool array(Json& out) {
    ++p_;
    if (!opened()) return false;
    out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    skip_space();
    if (take(']')) return closed();
    for (;;) {
      if (!value(elements.emplace_back())) return false;
      skip_space();
      if (take(']')) return closed();
      if (!take(',')) return false;
    }
  }

  // After the opening quote; leaves the reader after the closing one.
  bool string(std::string& out) {
    for (;;) {
      const unsigned char* run = p_;
      while (p_ != end_ && kPlain[*p_]) ++p_;
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        const std::size_t length =
            utf8_sequence_length({reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)});
        if (length == 0) return false;
        out.append(reinterpret_cast<const char*>(p_), length);
        p_ += length;
      }
    }
  }

  // After the backslash.
  bool escape(std::string& out) {
    if (p_ == end_) return false;
    const char c = static_cast<char>(*p_++);
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!code_unit(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!take('\\') || !take('u') || !code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(code));
    return true;
  }

  bool code_unit(std::uint32_t& code) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(static_cast<char>(*p_++));
      if (digit < 0) return false;
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool number(Json& out) {
    const unsigned char* start = p_;
    take('-');
    if (take('0')) {
    } else if (!digits()) {
      return false;
    }
    bool integral = true;
    if (take('.')) {
      integral = false;
      if (!digits()) return false;
    }
    if (take('e') || take('E')) {
      integral = false;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    if (integral) {
      if (*first == '-') {
        std::int64_t n = 0;
        if (auto [ptr, ec] = std::from_chars(first, last, n); ec == std::errc()) return counted_as(out, Json(n));
      } else {
        std::uint64_t n = 0;
        if (auto [ptr, ec] = std::from_chars(first, last, n); ec == std::errc()) return counted_as(out, Json(n));
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small for a double reads as zero, the way strtod rounds it; too large is refused.
      if (!underflows(first, last)) return false;
      d = *first == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(d)) {
      return false;
    }
    return counted_as(out, Json(d));
  }

  // Whether the (well-formed, out of range) number's first significant digit lies below the
  // decimal point, so that it is out of range for being too small.
  static bool underflows(const char* first, const char* last) {
    const char* p = first + (*first == '-');
    long long order = 0;
    bool seen = false;
    for (; p != last && *p >= '0' && *p <= '9'; ++p) {
      if (*p != '0') seen = true;
      if (seen) ++order;
    }
    if (p != last && *p == '.') {
      for (++p; p != last && *p >= '0' && *p <= '9'; ++p) {
        if (seen) continue;
        if (*p != '0') seen = true;
        else --order;
      }
    }
    long long exponent = 0;
    if (p != last) {
      ++p;
      const bool negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      for (; p != last && exponent < (1LL << 40); ++p) exponent = exponent * 10 + (*p - '0');
      if (negative) exponent = -exponent;
    }
    return order + exponent < 0;
  }

  bool digits() {
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool literal(std::string_view word, Json& out, Json value) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      return false;
    p_ += word.size();
    return counted_as(out, std::move(value));
  }

  bool counted_as(Json& out, Json value) {
    if (!counted()) return false;
    out = std::move(value);
    return true;
  }

  bool take(char c) {
    if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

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

  const unsigned char* p_;
  const unsigned char* const end_;
  const JsonBounds bounds_;
  std::size_t values_ = 0;
  int depth_ = 0;
  bool too_many_values_ = false;
};

}  // namespace

std::variant<Json, JsonRefusal> read_bounded_json(std::string_view text, JsonBounds bounds) {
  Json root;
  Reader reader(text, bounds);
  if (reader.document(root)) return root;
  return reader.too_many_values() ? JsonRefusal::TooManyValues : JsonRefusal::Unreadable;
}

}  // namespace plimo
