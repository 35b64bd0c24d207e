// Quick-look pictures of sky map files, drawn as figures a reader can take values and places
// off. A picture holds a title (the run: camera, mode, orbit, frames, start) and one section per
// map shown: a caption over each panel, the map's planes side by side (every panel of a section
// as high as the others and as wide as its plane's shape asks), and under them the section's
// colour bar with the lower and upper values of its scale, a few ticks, the unit and the stretch
// in words (see colour_bar.h). Equatorial planes carry RA labels under every LOOK__GRID_STEP
// degree line and Dec labels at their left; polar caps their pole's letter (N or S), the Dec of
// the circles drawn and the RA of the spokes where they leave the panel. Labels that would
// overlap are left out, so sparser at small widths (none where they would leave the panels lower
// than LOOK__MIN_LABELLED_HEIGHT); every glyph is drawn at LOOK__FONT_SCALE,
// 14 pixels high.
//
// Panels: grey by the common stretch of the section's shown bins (see stretch.h), missing bins
// in LOOK__MISSING, grid lines in LOOK__GRID (RA and Dec lines on equatorial planes, RA spokes and
// Dec circles on polar ones). Rows are shown with the first array row at the bottom and the first
// column at the left, as FITS viewers do: RA grows to the right on the equatorial map. A panel
// pixel shows the mean of the bins it covers, or their largest value when that lies above the
// stretch's high percentile, so that a single bright bin is never averaged away.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "look/map_planes.h"
#include "look/rgb_image.h"
#include "look/stretch.h"

namespace zelk {

inline constexpr int LOOK__GAP = 8;            // [pixels] around and between panels
inline constexpr int LOOK__FONT_SCALE = 2;     // every glyph is 10 x 14 pixels
inline constexpr int LOOK__TITLE_HEIGHT = 24;  // [pixels] a line of the title strip
inline constexpr int LOOK__CAPTION_HEIGHT = 22;  // [pixels] the captions above the panels
// [pixels] room beside a sky panel for its labels: three characters, and one line.
inline constexpr int LOOK__LABEL_MARGIN_X = 44, LOOK__LABEL_MARGIN_Y = 22;
inline constexpr int LOOK__DEFAULT_WIDTH = 1600;
inline constexpr int LOOK__MIN_WIDTH = 200, LOOK__MAX_WIDTH = 20000;
inline constexpr double LOOK__GRID_STEP = 30.0;  // [deg]
// [pixels] Panels the labels would leave lower than this are drawn without them (narrow
// pictures), larger instead.
inline constexpr int LOOK__MIN_LABELLED_HEIGHT = 40;
// With every map of a file: the low-resolution and bad-pixel maps are set out this many to a row
// (fewer when a section would be narrower than LOOK__MIN_SECTION_WIDTH).
inline constexpr int LOOK__SECTIONS_PER_ROW = 3;
inline constexpr int LOOK__MIN_SECTION_WIDTH = 480;

inline constexpr Rgb LOOK__BACKGROUND{20, 24, 40};
inline constexpr Rgb LOOK__MISSING{64, 24, 80};
inline constexpr Rgb LOOK__GRID{0, 150, 200};
inline constexpr Rgb LOOK__TEXT{255, 220, 100};

// Where a plane lies in the picture: its panel's top left pixel, size, and bins per pixel.
struct PanelPlace {
  int x = 0, y = 0, width = 0, height = 0;
  double bins_per_pixel = 1.0;
};

struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// One map's part of the picture.
struct SectionPlace {
  PixelBox box;                     // the whole section
  std::vector<PanelPlace> panels;   // one per plane (an empty plane gets width 0)
  bool labelled = true;             // room was left for the sky labels
  PixelBox bar;                     // the colour bar's strip of greys
  Stretch stretch;                  // of the section's shown bins
};

struct QuicklookLayout {
  int width = 0, height = 0;
  std::vector<std::string> title;  // the title's lines
  std::vector<SectionPlace> sections;
};

// The layout of the picture of `maps` (one section each, in order; with more than one map the
// first two take a whole row each and the others share rows), `width` pixels wide, under the
// title `title`.
QuicklookLayout quicklook_layout(std::span<const MapPlanes> maps, const std::string& title,
                                 int width);

// The picture of `map` under its title, `width` pixels wide (REQUIRES: LOOK__MIN_WIDTH <= width
// <= LOOK__MAX_WIDTH).
RgbImage quicklook_render(const MapPlanes& map, int width);

// The picture of every map of `maps` (REQUIRES: not empty; maps of one file) under the run's
// title, `width` pixels wide.
RgbImage quicklook_render(std::span<const MapPlanes> maps, int width);

}  // namespace zelk
