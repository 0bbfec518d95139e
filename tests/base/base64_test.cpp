#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.hpp"

namespace plimo {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes that run through every value, in an order that puts each next to many others.
std::string mixed_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // 167 is odd, so i * 167 takes all 256 values in each run of 256, and i / 256 shifts every later
  // run by one: byte 0 is 0, byte 1 is 167, byte 256 is 1.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 167 + i / 256) & 0xFF);
  return bytes;
}

TEST(Base64, KnownTextsBothWays) {
  struct Case {
    std::string_view text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/8=", "\xfb\xff"},
      {"AAAA", std::string(3, '\0')},
      {"////", "\xff\xff\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto decoded = base64_decode_strict(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
  // Long inputs stay on one line (no break after 64 or 76 characters), as the page reads them.
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "+/v7";
  EXPECT_EQ(base64_encode(std::string(3000, '\xfb')), long_text);
}

TEST(Base64Decode, RoundTripsEveryLengthAndByte) {
  // Covers every remainder modulo three, and from 256 bytes on every byte value.
  for (std::size_t length = 0; length <= 600; ++length) {
    const std::string bytes = mixed_bytes(length);
    auto decoded = base64_decode_strict(base64_encode(bytes));
    ASSERT_TRUE(decoded) << length;
    ASSERT_EQ(*decoded, bytes) << length;
  }
  // Three mebibytes divide evenly into groups of three, so the two extra bytes make the large text
  // end in padding.
  const std::string large = mixed_bytes((std::size_t{3} << 20) + 2);
  EXPECT_EQ(base64_decode_strict(base64_encode(large)), large);
}

TEST(Base64Decode, RefusesEveryTextTheEncoderWouldNotWrite) {
  // In the cases on unused bits, h is 33 (100001) and only its upper two bits belong to the byte,
  // so Zh== would decode like Zg== if the rest were ignored. In the same way 9 is 61 (111101),
  // where Zm8= has 60.
  struct Case {
    std::string_view why;
    std::string text;
  } cases[] = {
      {"missing padding of one byte", "Zg"},
      {"missing padding of two bytes", "Zm8"},
      {"missing padding after whole groups", "Zm9vYg"},
      {"one padding too few", "Zm9vYg="},
      {"padding too many", "Zm9vYg==="},
      {"three padding characters", "Z==="},
      {"only padding", "===="},
      {"padding inside a group", "Zm=v"},
      {"padding in an earlier group", "Zg==Zm9v"},
      {"padding first", "=Zm9"},
      {"non-zero bits under two padding characters", "Zh=="},
      {"non-zero bits under one padding character", "Zm9="},
      {"line feed at the end", "Zm9v\n"},
      {"line break between groups", "Zm9v\r\nYmFy"},
      {"line break after 76 characters", std::string(76, 'A') + "\n" + "AAAA"},
      {"space in front", " Zm9vYmFy"},
      {"space inside", "Zm9v YmFy"},
      {"tab at the end", "Zm9vYmF\t"},
      {"data-URL prefix", "data:image/png;base64,iVBORw0KGgo="},
      {"URL-safe minus and underscore", "-_8="},
      {"URL-safe alphabet inside", "Zm9v-w=="},
      {"NUL inside", std::string("Zm9\0", 4)},
      {"non-ASCII letter", "Zm9\xc3\xa9vYm"},
      {"length not a multiple of four", "Zm9vY"},
  };
  for (const auto& c : cases) EXPECT_FALSE(base64_decode_strict(c.text)) << c.why;
}

// Every byte outside the alphabet, in every position of a first, a middle and a last group.
TEST(Base64Decode, RefusesEveryForeignByteAnywhere) {
  const std::string valid = base64_encode(mixed_bytes(300));  // 100 groups, no padding
  ASSERT_TRUE(base64_decode_strict(valid));
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    if (kAlphabet.find(c) != std::string_view::npos) continue;
    // The text has 400 characters: 0 to 3 are the first group, 201 is the second place of a middle
    // group, and the others are 397 to 399.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{201},
                           valid.size() - 3, valid.size() - 2, valid.size() - 1}) {
      // A padding character in the last place can make a valid text with a shorter final group. At
      // size - 3 it is still tried.
      if (c == '=' && at + 2 >= valid.size()) continue;  // padding, where padding may stand
      std::string text = valid;
      text[at] = c;
      EXPECT_FALSE(base64_decode_strict(text)) << "byte " << value << " at " << at;
    }
  }
}

// Only the one canonical last group stands for each final byte or pair: of the 16 (or 4) texts
// that differ in the unused bits, exactly one is accepted.
TEST(Base64Decode, AcceptsOneLastGroupPerValue) {
  for (std::size_t kept : {1, 2}) {
    // Two characters carry 12 bits for 8 kept, leaving 4 free; three carry 18 bits for 16, leaving
    // 2.
    const std::size_t free_bits = kept == 1 ? 4 : 2;
    int accepted = 0;
    for (char last : kAlphabet) {
      std::string text = kept == 1 ? std::string("Q") + last + "==" : std::string("QU") + last + "=";
      if (base64_decode_strict(text)) ++accepted;
    }
    // Only characters whose free bits are zero may pass: 64 >> 4 is 4 of them for one byte, 64 >>
    // 2 is 16 for two.
    EXPECT_EQ(accepted, 64 >> free_bits) << kept;
  }
}

}  // namespace
}  // namespace plimo
