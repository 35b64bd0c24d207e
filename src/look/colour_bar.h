// The colour bar of a quick-look section: a strip of the greys of a stretch (see stretch.h) from
// its lower value at the left end to its largest at the right, ticks with their values under it,
// and under those the unit line and the stretch in words. The strip's first column has exactly
// the grey of the stretch's lower value and its last column that of the largest value, so the
// bar's extreme greys are those of the darkest and brightest bins. A continuous stretch with
// values above its high percentile gives the asinh part LOOK__BAR_SKY_SHARE of the strip and the
// log part above it the rest; a discrete scale shows one block per whole value (when each block
// is at least a pixel wide).
#pragma once

#include <string>
#include <vector>

#include "look/quicklook.h"
#include "look/rgb_image.h"
#include "look/stretch.h"

namespace zelk {

inline constexpr int LOOK__BAR_HEIGHT = 16;          // [pixels] the strip of greys
inline constexpr int LOOK__BAR_MAX_WIDTH = 900;      // [pixels]
inline constexpr double LOOK__BAR_SKY_SHARE = 0.8;   // of the strip: low .. high

// The value shown at column `column` (0 .. width - 1) of a strip `width` pixels wide.
double colour_bar_value(const Stretch& s, int column, int width);

// The lines under a bar `width` pixels wide: the unit line `unit`, then the stretch in words,
// each wrapped to the width.
std::vector<std::string> colour_bar_text(const Stretch& s, const std::string& unit, int width);

// The height of a bar `width` pixels wide with `lines` text lines under it, from the strip's top
// to the last line's bottom.
int colour_bar_height(int lines);

// Draws the bar: the strip in `strip`, ticks and values under it, then `lines`.
void colour_bar_draw(RgbImage& image, const PixelBox& strip, const Stretch& s,
                     const std::vector<std::string>& lines);

}  // namespace zelk
