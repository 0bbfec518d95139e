// The bytes of a secret in memory: overwritten with zeros before the memory is given back, so a
// value the page stored does not linger in freed heap blocks or in a string's spare capacity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plimo {

// Zeros that the compiler may not drop as dead stores.
inline void wipe_bytes(void* bytes, std::size_t size) {
  auto* p = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// Zeros the whole buffer of `text`, its spare capacity included, and leaves it empty.
inline void wipe_string(std::string& text) {
  text.resize(text.capacity());
  wipe_bytes(text.data(), text.size());
  text.clear();
}

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view bytes) {
    // Sized once, so no reallocation leaves a copy behind.
    text_.reserve(bytes.size());
    text_.assign(bytes);
  }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe_string(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe_string(text_);
      text_ = std::move(other.text_);
      wipe_string(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe_string(text_); }

  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace plimo
