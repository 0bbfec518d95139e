#include "base/url_host.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace plimo::url_host {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host of one to four numbers joined by dots, each decimal, octal (a leading 0) or hexadecimal
// (a leading 0x), the last filling the bytes the others leave: 127.1 and 0x7f000001 are both
// 127.0.0.1. Nothing when the text is a name instead.
std::optional<std::string> numeric_ipv4(std::string_view text) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  std::size_t at = 0;
  for (;;) {
    if (at >= text.size() || !is_digit(text[at]) || count == parts.size()) return std::nullopt;
    unsigned base = 10;
    if (text[at] == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        at + 2 < text.size() && hex_value(text[at + 2]) >= 0) {
      base = 16;
      at += 2;
    } else if (text[at] == '0') {
      base = 8;
    }
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
      const int digit = hex_value(text[at]);
      if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
      value = value * base + static_cast<unsigned>(digit);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    parts[count++] = value;
    if (at == text.size()) break;
    if (text[at] != '.') return std::nullopt;
    ++at;
  }
  // Every part but the last is one byte; the last fills what is left of the 32 bits.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 0xFF) return std::nullopt;
  const unsigned last_bits = 32 - 8 * static_cast<unsigned>(count - 1);
  if (last_bits < 32 && parts[count - 1] >> last_bits != 0) return std::nullopt;
  std::uint32_t address = static_cast<std::uint32_t>(parts[count - 1]);
  for (std::size_t i = 0; i + 1 < count; ++i) address |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return std::string(out);
}

using Ipv6 = std::array<std::uint8_t, 16>;

// Exactly four decimal bytes without leading zeros, as they end an IPv6 address.
bool parse_dotted_quad(std::string_view text, std::uint8_t* out) {
  std::size_t count = 0;
  for (std::size_t at = 0;;) {
    std::size_t end = at;
    unsigned value = 0;
    while (end < text.size() && is_digit(text[end]) && end - at < 4) value = value * 10 + unsigned(text[end++] - '0');
    const std::size_t digits = end - at;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[at] == '0') || count == 4) return false;
    out[count++] = static_cast<std::uint8_t>(value);
    if (end == text.size()) return count == 4;
    if (text[end] != '.') return false;
    at = end + 1;
  }
}

// Groups of up to four hexadecimal digits, at most one "::" standing for one or more zero
// groups, and optionally four dotted bytes for the last 32 bits.
std::optional<Ipv6> parse_ipv6(std::string_view text) {
  Ipv6 bytes{};
  std::size_t filled = 0;
  std::optional<std::size_t> gap;
  std::size_t at = 0;
  if (text.starts_with(':')) {
    if (!text.starts_with("::")) return std::nullopt;
    gap = 0;
    at = 2;
  }
  while (at < text.size()) {
    std::size_t end = at;
    unsigned value = 0;
    while (end < text.size() && hex_value(text[end]) >= 0) {
      if (end - at == 4) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(hex_value(text[end++]));
    }
    if (end < text.size() && text[end] == '.') {
      if (filled + 4 > bytes.size() || !parse_dotted_quad(text.substr(at), &bytes[filled])) return std::nullopt;
      filled += 4;
      at = text.size();
      break;
    }
    if (end == at) return std::nullopt;  // an empty group that is not the one "::"
    if (filled + 2 > bytes.size()) return std::nullopt;
    bytes[filled++] = static_cast<std::uint8_t>(value >> 8);
    bytes[filled++] = static_cast<std::uint8_t>(value);
    at = end;
    if (at == text.size()) break;
    if (text[at] != ':' || at + 1 == text.size()) return std::nullopt;  // a single trailing ":"
    ++at;
    if (text[at] == ':') {
      if (gap) return std::nullopt;
      gap = filled;
      ++at;
    }
  }
  if (gap) {
    if (filled == bytes.size()) return std::nullopt;  // "::" must stand for at least one group
    const std::size_t tail = filled - *gap;
    for (std::size_t i = 0; i < tail; ++i) bytes[bytes.size() - 1 - i] = bytes[filled - 1 - i];
    for (std::size_t i = *gap; i < bytes.size() - tail; ++i) bytes[i] = 0;
  } else if (filled != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

// The recommended text form: lower case, leading zeros dropped, the longest run of two or more
// zero groups (the first of equals) as "::", IPv4-compatible and IPv4-mapped addresses with their
// last 32 bits dotted.
std::string format_ipv6(const Ipv6& bytes) {
  std::array<unsigned, 8> words{};
  for (std::size_t i = 0; i < 8; ++i) words[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];
  std::size_t best = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && words[end] == 0) ++end;
    if (end - i > best_length) best = i, best_length = end - i;
    i = end == i ? i + 1 : end;
  }
  if (best_length < 2) best = 8;
  std::string out;
  char group[16];
  for (std::size_t i = 0; i < 8; ++i) {
    if (i >= best && i < best + best_length) {
      if (i == best) out += ':';
      continue;
    }
    if (i != 0) out += ':';
    if (i == 6 && best == 0 && (best_length == 6 || (best_length == 5 && words[5] == 0xFFFF))) {
      std::snprintf(group, sizeof group, "%u.%u", unsigned{bytes[12]}, unsigned{bytes[13]});
      out += group;
      std::snprintf(group, sizeof group, ".%u.%u", unsigned{bytes[14]}, unsigned{bytes[15]});
      out += group;
      break;
    }
    std::snprintf(group, sizeof group, "%x", words[i]);
    out += group;
  }
  if (best != 8 && best + best_length == 8) out += ':';
  return out;
}

// "[address]" or "[address%zone]" (the zone's "%" possibly written "%25"); the zone is dropped,
// and the address rewritten only when its recommended form is shorter.
std::optional<std::string> bracketed_ipv6(std::string_view text) {
  if (text.size() < 4 || text.back() != ']') return std::nullopt;
  std::string_view inside = text.substr(1, text.size() - 2);
  std::string_view address = inside.substr(0, inside.find_first_not_of("0123456789abcdefABCDEF:."));
  if (address.size() < inside.size()) {
    if (inside[address.size()] != '%') return std::nullopt;
    std::string_view zone = inside.substr(address.size() + 1);
    if (zone.size() > 2 && zone.starts_with("25")) zone.remove_prefix(2);
    if (zone.empty() || zone.size() > 15) return std::nullopt;
  }
  auto bytes = parse_ipv6(address);
  if (!bytes) return std::nullopt;
  std::string shortest = format_ipv6(*bytes);
  return "[" + (shortest.size() < address.size() ? shortest : std::string(address)) + "]";
}

// Percent-escapes decoded; a "%" not followed by two hexadecimal digits stays as it is. Nothing
// when an escape stands for a control character.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      const int value = hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]);
      if (value < 0x20) return std::nullopt;
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> normalize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') return bracketed_ipv6(text);
  if (auto ipv4 = numeric_ipv4(text)) return ipv4;
  auto name = percent_decoded(text);
  if (!name || name->find_first_of(" \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()") != std::string::npos) return std::nullopt;
  return name;
}

std::string remove_dot_segments(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const auto cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else {
      const auto next = path.find('/', 1);
      out += path.substr(0, next);
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
  }
  return out;
}

}  // namespace plimo::url_host
