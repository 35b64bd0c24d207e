// A small built-in bitmap font for the text of quick-look pictures: glyphs of 5 x 7 dots on a
// 6 x 9 cell (a dot of space to the right and two rows below), drawn at an integer scale. It
// knows digits, capital letters, blank and common punctuation; small letters are drawn as
// capitals and any other character as '?'. TextPlacer sets labels that must not overlap.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "look/rgb_image.h"

namespace zelk {

inline constexpr int FONT__GLYPH_W = 5, FONT__GLYPH_H = 7;
inline constexpr int FONT__CELL_W = 6, FONT__CELL_H = 9;

// Width and height in pixels of `text` drawn at `scale` (>= 1).
int font_text_width(std::string_view text, int scale);
inline int font_text_height(int scale) { return FONT__CELL_H * scale; }

// Draws `text` with its top left corner at (x, y); dots outside the picture are dropped.
void font_draw(RgbImage& image, int x, int y, std::string_view text, int scale, Rgb colour);

// `text` cut into lines of at most `width` pixels at `scale`, at the separators `separator`
// between its words (a word too long for a line is cut); words on one line are joined by the
// separator. At least one line, and at least one character a line.
std::vector<std::string> font_wrap(std::string_view text, int scale, int width,
                                   std::string_view separator = " ");

// Labels of a picture that keep apart: a label is drawn only when its box, widened by `spacing`
// pixels on each side, meets no label drawn before and lies inside `bounds`.
class TextPlacer {
 public:
  struct Box {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
  };
  TextPlacer(int scale, int spacing, Box bounds) : scale_(scale), spacing_(spacing), bounds_(bounds) {}

  // Draws `text` with its top left corner at (x, y) in `colour`, on a box of `background` when
  // `boxed`. Returns whether it was drawn.
  bool place(RgbImage& image, int x, int y, std::string_view text, Rgb colour, bool boxed = false,
             Rgb background = {});
  int scale() const { return scale_; }

 private:
  int scale_, spacing_;
  Box bounds_;
  std::vector<Box> boxes_;
};

}  // namespace zelk
