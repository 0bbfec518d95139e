/*
 * Turns a square of RGBA pixels into an icon handle by way of a 32-bit colour bitmap and a one-bit
 * mask, and destroys the icon along with the object. A step that fails leaves the handle null.
 */
#include "platform/windows/notify_icon_image.hpp"

namespace plimo::windows_backend {

IconImage::IconImage(const std::uint8_t* rgba, int size) {
  if (rgba == nullptr || size <= 0) return;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // Read as little-endian 32-bit values, these masks put blue in byte 0, green in 1, red in 2 and
  // alpha in 3, the order the loop below writes.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return;
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::size_t pixels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  for (std::size_t i = 0; i < pixels; ++i) {  // RGBA to the bitmap's BGRA
    out[4 * i + 0] = rgba[4 * i + 2];
    out[4 * i + 1] = rgba[4 * i + 1];
    out[4 * i + 2] = rgba[4 * i + 0];
    out[4 * i + 3] = rgba[4 * i + 3];
  }
  // With an alpha channel the mask is not looked at, but an icon must have one.
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  if (mask != nullptr) icon_ = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not an icon was
  // made.
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
}

IconImage::~IconImage() {
  if (icon_ != nullptr) DestroyIcon(icon_);
}

}  // namespace plimo::windows_backend
