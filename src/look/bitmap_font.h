// A small built-in bitmap font for the text of quick-look pictures: glyphs of 5 x 7 dots on a
// 6 x 9 cell (a dot of space to the right and two rows below), drawn at an integer scale. It
// knows digits, capital letters, blank and common punctuation; small letters are drawn as
// capitals and any other character as '?'.
#pragma once

#include <string_view>

#include "look/rgb_image.h"

namespace zelk {

inline constexpr int FONT__GLYPH_W = 5, FONT__GLYPH_H = 7;
inline constexpr int FONT__CELL_W = 6, FONT__CELL_H = 9;

// Width and height in pixels of `text` drawn at `scale` (>= 1).
int font_text_width(std::string_view text, int scale);
inline int font_text_height(int scale) { return FONT__CELL_H * scale; }

// Draws `text` with its top left corner at (x, y); dots outside the picture are dropped.
void font_draw(RgbImage& image, int x, int y, std::string_view text, int scale, Rgb colour);

}  // namespace zelk
