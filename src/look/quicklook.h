// Quick-look pictures of sky map files: the planes of a map side by side under a title line,
// every panel as high as the others and as wide as its plane's shape asks, grey by the common
// stretch of all shown bins (see stretch.h), missing bins in LOOK__MISSING, and RA/Dec grid lines
// every LOOK__GRID_STEP degrees in LOOK__GRID (RA and Dec lines on equatorial planes, RA spokes
// and the Dec 60 circle on polar ones). Rows are shown with the first array row at the bottom and
// the first column at the left, as FITS viewers do: RA grows to the right on the equatorial map.
// A panel pixel shows the mean of the bins it covers, or their largest value when that lies above
// the stretch's high percentile, so that a single bright bin is never averaged away.
#pragma once

#include <string>
#include <vector>

#include "look/map_planes.h"
#include "look/rgb_image.h"

namespace zelk {

inline constexpr int LOOK__GAP = 8;            // [pixels] around and between panels
inline constexpr int LOOK__FONT_SCALE = 2;     // title glyphs are 10 x 14 pixels (5 x 7 when
                                               // the title would not fit)
inline constexpr int LOOK__TITLE_HEIGHT = 24;  // [pixels] the strip above the panels
inline constexpr int LOOK__DEFAULT_WIDTH = 1600;
inline constexpr int LOOK__MIN_WIDTH = 200, LOOK__MAX_WIDTH = 20000;
inline constexpr double LOOK__GRID_STEP = 30.0;  // [deg]

inline constexpr Rgb LOOK__BACKGROUND{20, 24, 40};
inline constexpr Rgb LOOK__MISSING{64, 24, 80};
inline constexpr Rgb LOOK__GRID{0, 150, 200};
inline constexpr Rgb LOOK__TEXT{255, 220, 100};

// Where a plane lies in the picture: its panel's top left pixel, size, and bins per pixel.
struct PanelPlace {
  int x = 0, y = 0, width = 0, height = 0;
  double bins_per_pixel = 1.0;
};

// The panels of `planes` in a picture `width` pixels wide (empty planes get width 0), and the
// picture's height.
std::vector<PanelPlace> quicklook_layout(const std::vector<MapPlane>& planes, int width,
                                         int& height);

// The picture of `map`, `width` pixels wide (REQUIRES: LOOK__MIN_WIDTH <= width <=
// LOOK__MAX_WIDTH).
RgbImage quicklook_render(const MapPlanes& map, int width);

}  // namespace zelk
