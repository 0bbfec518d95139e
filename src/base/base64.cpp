#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace plimo {
namespace {

// Every byte that is not a digit of the standard alphabet maps to a value with the high bit set,
// so one OR over a group tells whether any of its four characters was foreign ("=" included:
// padding is handled apart, in the last group only).
constexpr std::uint8_t kForeign = 0x80;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_digit_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kForeign);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr std::array<std::uint8_t, 256> kDigit = make_digit_table();

std::uint8_t digit(char c) { return kDigit[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* to = out.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, to += 4) {
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    to[0] = kAlphabet[bits >> 18];
    to[1] = kAlphabet[(bits >> 12) & 0x3F];
    to[2] = kAlphabet[(bits >> 6) & 0x3F];
    to[3] = kAlphabet[bits & 0x3F];
  }
  // One or two bytes left: two or three digits, and the "=" already in place pads the group.
  if (left > 0) {
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    to[0] = kAlphabet[bits >> 18];
    to[1] = kAlphabet[(bits >> 12) & 0x3F];
    if (left == 2) to[2] = kAlphabet[(bits >> 6) & 0x3F];
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();

  // The last group may carry one or two "=", which leave one or two bytes.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t groups = text.size() / 4;
  std::string out;
  out.resize(groups * 3 - padding);

  const char* in = text.data();
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  // Whole groups before the last: four digits make three bytes.
  for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, to += 3) {
    const std::uint8_t a = digit(in[0]), b = digit(in[1]), c = digit(in[2]), d = digit(in[3]);
    if (((a | b | c | d) & kForeign) != 0) return std::nullopt;
    const std::uint32_t bits = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
    to[0] = static_cast<unsigned char>(bits >> 16);
    to[1] = static_cast<unsigned char>(bits >> 8);
    to[2] = static_cast<unsigned char>(bits);
  }

  // The last group: its padding stands for zero digits, and the bits those digits would have
  // shared with the last real byte must be zero too, or two texts would decode alike.
  const std::uint8_t a = digit(in[0]), b = digit(in[1]);
  const std::uint8_t c = padding == 2 ? 0 : digit(in[2]);
  const std::uint8_t d = padding >= 1 ? 0 : digit(in[3]);
  if (((a | b | c | d) & kForeign) != 0) return std::nullopt;
  const std::uint32_t bits = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
  const std::size_t kept = 3 - padding;
  if ((bits & (0xFFFFFFu >> (8 * kept))) != 0) return std::nullopt;
  for (std::size_t i = 0; i < kept; ++i) to[i] = static_cast<unsigned char>(bits >> (16 - 8 * i));
  return out;
}

}  // namespace plimo
