// RgbImage: an 8-bit RGB picture held row by row from the top, three bytes per pixel. Its size is
// fixed at construction; writes outside it are ignored, so drawing code may clip by simply
// drawing past an edge.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class RgbImage {
 public:
  // REQUIRES: width, height >= 0.
  RgbImage(int width, int height, Rgb background);

  int width() const { return width_; }
  int height() const { return height_; }
  // Pixel (x, y), x from the left, y from the top; nothing happens outside the picture.
  void set(int x, int y, Rgb c);
  Rgb get(int x, int y) const;
  // Row y (3 x width bytes). REQUIRES: 0 <= y < height.
  const std::uint8_t* row(int y) const { return &pixels_[std::size_t(y) * std::size_t(width_) * 3]; }

 private:
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace zelk
