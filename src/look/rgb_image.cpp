/*
 * Fills, writes and reads the picture's single byte array, with bounds checks in the pixel access
 * methods.
 */
#include "look/rgb_image.h"

namespace zelk {

RgbImage::RgbImage(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(std::size_t(width) * std::size_t(height) * 3) {
  for (std::size_t k = 0; k < pixels_.size(); k += 3) {
    pixels_[k] = background.r;
    pixels_[k + 1] = background.g;
    pixels_[k + 2] = background.b;
  }
}

void RgbImage::set(int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // In a picture 10 wide, pixel (3, 2) starts at byte (2 x 10 + 3) x 3 = 69.
  std::uint8_t* p = &pixels_[(std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

Rgb RgbImage::get(int x, int y) const {
  // Outside the picture the result is black, the same as a black pixel inside.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  const std::uint8_t* p = &pixels_[(std::size_t(y) * std::size_t(width_) + std::size_t(x)) * 3];
  return {p[0], p[1], p[2]};
}

}  // namespace zelk
