/*
 * Draws a grey scale strip with tick marks, tick values and text lines beneath it. Painting goes
 * from column to value to grey, while ticks go the other way, from value to column, so the two
 * mappings must stay inverses of each other. Both take the split between the parts below and above
 * the high percentile from one helper. The text is wrapped first, because its line count sets the
 * height.
 */
#include "look/colour_bar.h"

#include <algorithm>
#include <cmath>

#include "look/bitmap_font.h"

namespace zelk {
namespace {

constexpr int TICK_LENGTH = 4;     // [pixels] under the strip
constexpr int LINE_HEIGHT = FONT__CELL_H * LOOK__FONT_SCALE;
constexpr int LABEL_SPACING = 10;  // [pixels] at least between two tick values

// Columns of the asinh part of a strip `width` wide; the whole strip when nothing lies above
// the high percentile.
int sky_columns(const Stretch& s, int width) {
  if (s.discrete || !(s.top > s.high) || width < 4) return width;
  // At least 2 columns below and 1 above keep the divisors n - 1 and width - n in colour_bar_value
  // from being zero.
  return std::clamp(int(std::lround(LOOK__BAR_SKY_SHARE * width)), 2, width - 1);
}

// The column of `value` (the inverse of colour_bar_value).
int column_of(const Stretch& s, double value, int width) {
  if (s.discrete) {
    const double levels = s.top - s.low + 1.0;
    // The half level puts the tick in the middle of its block: with low 0, top 3 and width 100,
    // value 1 gives column 37, inside its columns 25 to 49.
    return std::clamp(int(std::floor((value - s.low + 0.5) * width / levels)), 0, width - 1);
  }
  const int n = sky_columns(s, width);
  if (value <= s.high || n == width) {
    if (!(s.high > s.low)) return 0;
    return std::clamp(int(std::lround((value - s.low) / (s.high - s.low) * (n - 1))), 0, n - 1);
  }
  const double t = (value - s.high) / (s.top - s.high);
  return std::clamp(n - 1 + int(std::lround(t * (width - n))), n, width - 1);
}

// A round step near range / 4: 1, 2 or 5 times a power of ten.
double tick_step(double range) {
  // The range must be positive for the logarithm. A range of 10 gives rough 2.5, ten 1 and a step
  // of 5.
  const double rough = range / 4.0;
  const double ten = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * ten >= rough) return m * ten;
  }
  return 10.0 * ten;
}

}  // namespace

double colour_bar_value(const Stretch& s, int column, int width) {
  if (width <= 1) return s.low;
  if (s.discrete) {
    if (column >= width - 1) return s.top;
    const double levels = s.top - s.low + 1.0;
    return std::min(s.top, s.low + std::floor(double(column) * levels / double(width)));
  }
  const int n = sky_columns(s, width);
  if (column < n) return s.low + (s.high - s.low) * double(column) / double(n - 1);
  // Column n - 1 holds exactly s.high, so counting from there makes the last column exactly s.top.
  return s.high + (s.top - s.high) * double(column - n + 1) / double(width - n);
}

std::vector<std::string> colour_bar_text(const Stretch& s, const std::string& unit, int width) {
  // An empty unit still yields one line, so the stretch text never moves up into its place.
  std::vector<std::string> lines = font_wrap(unit, LOOK__FONT_SCALE, width);
  for (std::string& l : font_wrap(stretch_text(s), LOOK__FONT_SCALE, width)) {
    lines.push_back(std::move(l));
  }
  return lines;
}

int colour_bar_height(int lines) {
  return LOOK__BAR_HEIGHT + TICK_LENGTH + LINE_HEIGHT + 4 + lines * LINE_HEIGHT;
}

void colour_bar_draw(RgbImage& image, const PixelBox& strip, const Stretch& s,
                     const std::vector<std::string>& lines) {
  const int w = strip.width;
  for (int k = 0; k < w; ++k) {
    const std::uint8_t g = stretch_grey(s, colour_bar_value(s, k, w));
    for (int y = 0; y < strip.height; ++y) image.set(strip.x + k, strip.y + y, {g, g, g});
  }
  // Tick values: the ends (inside the bar's width) and the high percentile first, then round
  // values between; as many digits as tell the ticks apart.
  const int label_y = strip.y + strip.height + TICK_LENGTH + 2;
  const int half_char = FONT__CELL_W * LOOK__FONT_SCALE / 2;
  TextPlacer placer(LOOK__FONT_SCALE, LABEL_SPACING,
                    {strip.x, label_y, strip.x + w, label_y + LINE_HEIGHT});
  // Round values stop at the high percentile on a continuous scale; above it only s.top is
  // labelled.
  const double hi = s.discrete ? s.top : s.high;
  const double span = std::max(std::fabs(s.low), std::fabs(s.top));
  const double step = hi > s.low ? (s.discrete ? std::max(1.0, std::round(tick_step(hi - s.low)))
                                               : tick_step(hi - s.low))
                                 : 0.0;
  // Digits grow with the largest magnitude over the step: values near 10000 with step 5 give a
  // ratio of about 2000, hence 4 + 2 = 6 digits.
  const int digits =
      s.discrete ? 10
                 : std::clamp(step > 0.0 && span > 0.0
                                  ? int(std::ceil(std::log10(span / step))) + 2 : 4,
                              4, 10);
  enum class Align { left, centre, right };
  auto tick = [&](double value, Align align) {
    const int c = column_of(s, value, w);
    const std::string text = value_text(value, digits);
    const int tw = font_text_width(text, LOOK__FONT_SCALE);
    const int x = align == Align::left    ? strip.x
                  : align == Align::right ? strip.x + w - tw
                                          : strip.x + c - int(text.size()) * half_char;
    // A label without room loses its mark too, so earlier calls to tick take precedence over later
    // ones.
    if (!placer.place(image, x, label_y, text, LOOK__TEXT)) return;
    for (int y = 0; y < TICK_LENGTH; ++y) {
      image.set(strip.x + c, strip.y + strip.height + y, LOOK__TEXT);
    }
  };
  tick(s.low, Align::left);
  if (s.top > s.low) tick(s.top, Align::right);
  if (!s.discrete && s.top > s.high && s.high > s.low) tick(s.high, Align::centre);
  if (step > 0.0) {
    const double first = std::ceil(s.low / step);
    // Each value is a whole multiple of the step, not a running sum, so rounding errors do not
    // build up. Low 3 and high 17 give step 5, first 1 and ticks at 5, 10 and 15.
    for (int i = 0; i < 50; ++i) {
      const double v = (first + i) * step;
      if (!(v < hi)) break;
      if (v > s.low) tick(std::fabs(v) < 1e-9 * step ? 0.0 : v, Align::centre);
    }
  }
  int y = label_y + LINE_HEIGHT + 4;
  for (const std::string& line : lines) {
    font_draw(image, strip.x, y, line, LOOK__FONT_SCALE, LOOK__TEXT);
    y += LINE_HEIGHT;
  }
}

}  // namespace zelk
