// The window icon's RGBA pixels as an icon handle for the notification area.
#pragma once

#include <windows.h>

#include <cstdint>

namespace plimo::windows_backend {

class IconImage {
 public:
  // `rgba` holds size x size pixels, rows top to bottom; null or a failure leaves no icon.
  IconImage(const std::uint8_t* rgba, int size);
  ~IconImage();
  IconImage(const IconImage&) = delete;
  IconImage& operator=(const IconImage&) = delete;

  HICON handle() const { return icon_; }

 private:
  HICON icon_ = nullptr;
};

}  // namespace plimo::windows_backend
