// What a page can make the shell read in one bridge message.
#pragma once

#include <cstddef>

namespace plimo::message_bounds {

// The largest message a page needs carries an image for the clipboard, 22,369,624 characters of
// Base64, and this leaves room for the rest of it. Longer messages are refused unread.
inline constexpr std::size_t kMaxBytes = 24 << 20;
// What one window's messages may hold of the program's memory at a time, from their arrival to
// their answer: two messages of the largest size and room for everyday calls besides. A message
// that would take its window past it is refused as too large, at once: by the time the shell sees
// it the engine has handed over a copy, so letting it wait would hold the very memory the bound
// is there to limit.
inline constexpr std::size_t kMaxBytesInFlight = 2 * kMaxBytes + (16 << 20);
// Each JSON value costs tens of bytes once read, so a message of small values could still ask for
// gigabytes; the most a method takes is a list of 5,000 keys.
inline constexpr std::size_t kMaxValues = 100'000;

}  // namespace plimo::message_bounds
