#include "look/quicklook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "look/bitmap_font.h"
#include "look/colour_bar.h"
#include "look/stretch.h"
#include "support/angles.h"

namespace zelk {
namespace {

constexpr int CHAR_W = FONT__CELL_W * LOOK__FONT_SCALE;     // 12 pixels
constexpr int GLYPH_H = FONT__GLYPH_H * LOOK__FONT_SCALE;   // 14 pixels
constexpr int LINE_HEIGHT = FONT__CELL_H * LOOK__FONT_SCALE;  // 18 pixels
constexpr int LABEL_SPACING = 6;  // [pixels] at least between two labels
constexpr int BAR_GAP = 8;        // [pixels] between the panels' labels and the colour bar
static_assert(GLYPH_H >= 8, "text must stay legible: glyphs at least 8 pixels high");

// Half-open range [first, last) of bins that pixel `u` of a panel covers (at least one bin).
void bins_of_pixel(int u, double per_pixel, long n, long& first, long& last) {
  first = std::min(long(std::floor(u * per_pixel)), n - 1);
  last = std::min(long(std::floor((u + 1) * per_pixel)), n);
  if (last <= first) last = first + 1;
}

// True when a grid line (a multiple of LOOK__GRID_STEP) lies in [a, b) or [b, a).
bool crosses_grid(double a, double b) {
  return std::floor(a / LOOK__GRID_STEP) != std::floor(b / LOOK__GRID_STEP);
}

// Whether panel pixel (u, b) (b counted from the panel's bottom) lies on a grid line.
bool on_grid(const MapPlane& p, const PanelPlace& place, int u, int b) {
  const double s = place.bins_per_pixel;
  if (p.geometry == PlaneGeometry::equatorial) {
    // Bin i (0-based) spans array pixel coordinates [i + 0.5, i + 1.5).
    const double ra_a = (u * s + 0.5 - p.crpix1) * p.cdelt1;
    const double ra_b = ((u + 1) * s + 0.5 - p.crpix1) * p.cdelt1;
    const double dec_a = (b * s + 0.5 - p.crpix2) * p.cdelt2;
    const double dec_b = ((b + 1) * s + 0.5 - p.crpix2) * p.cdelt2;
    return crosses_grid(ra_a, ra_b) || crosses_grid(dec_a, dec_b);
  }
  if (p.geometry == PlaneGeometry::polar) {
    // Offsets from the pole [deg]: R cos RA and R sin RA, R = 90 - |Dec|, for both poles.
    const double dx = ((u + 0.5) * s + 0.5 - p.crpix1) * std::fabs(p.cdelt1);
    const double dy = ((b + 0.5) * s + 0.5 - p.crpix2) * std::fabs(p.cdelt2);
    const double half = 0.5 * s * std::fabs(p.cdelt2);
    const double r = std::hypot(dx, dy);
    for (double dec = LOOK__GRID_STEP; dec < 90.0; dec += LOOK__GRID_STEP) {
      if (std::fabs(r - (90.0 - dec)) < half) return true;
    }
    for (double ra = 0.0; ra < 180.0; ra += LOOK__GRID_STEP) {
      const double t = ra * DEG2RAD;
      if (std::fabs(dx * std::sin(t) - dy * std::cos(t)) < half) return true;
    }
  }
  return false;
}

// The value a panel pixel shows; false when every bin it covers is missing.
bool pixel_value(const MapPlane& p, long i0, long i1, long j0, long j1, double high,
                 double& value) {
  double sum = 0.0, largest = 0.0;
  long n = 0;
  for (long j = j0; j < j1; ++j) {
    const float* row = p.values.data() + std::size_t(j) * std::size_t(p.nx);
    for (long i = i0; i < i1; ++i) {
      if (p.missing(row[i])) continue;
      largest = n == 0 ? row[i] : std::max(largest, double(row[i]));
      sum += row[i];
      ++n;
    }
  }
  if (n == 0) return false;
  value = largest > high ? largest : sum / double(n);
  return true;
}

bool shown(const MapPlane& p) { return p.nx > 0 && p.ny > 0; }

// Room for labels left and right of a panel of this geometry (none in an unlabelled section).
int margin_x(const MapPlane& p, bool labelled) {
  return labelled && shown(p) && p.geometry != PlaneGeometry::plain ? LOOK__LABEL_MARGIN_X : 0;
}

// The line under the colour bar that says what the values are.
std::string unit_line(const MapPlanes& map) {
  if (map.has_bunit) return "UNIT: " + map.unit;
  if (map.unit == "counts") return "COUNTS";
  if (map.unit.empty()) return "VALUES WITHOUT A UNIT (NO BUNIT)";
  return "VALUES: " + map.unit + " (NO BUNIT)";
}

// The places of `map`'s section in a box `width` wide whose top left corner is (x0, y0), with
// room for the sky labels when `labelled`.
SectionPlace section_layout(const MapPlanes& map, int x0, int y0, int width, bool labelled) {
  SectionPlace place;
  place.labelled = labelled;
  place.panels.resize(map.planes.size());
  double aspect = 0.0;  // sum of width / height of the shown planes
  int fixed = 0, count = 0;
  bool polar = false, sky = false;
  for (const MapPlane& p : map.planes) {
    if (!shown(p)) continue;
    aspect += double(p.nx) / double(p.ny);
    fixed += 2 * margin_x(p, labelled);
    ++count;
    polar = polar || p.geometry == PlaneGeometry::polar;
    sky = sky || p.geometry != PlaneGeometry::plain;
  }
  polar = polar && labelled;
  sky = sky && labelled;
  const int h = count == 0 ? 1
                           : std::max(1, int(std::floor(double(width - (count + 1) * LOOK__GAP -
                                                               fixed) / aspect)));
  const int top = y0 + LOOK__CAPTION_HEIGHT + (polar ? LOOK__LABEL_MARGIN_Y : 0);
  int x = x0 + LOOK__GAP;
  for (std::size_t k = 0; k < map.planes.size(); ++k) {
    const MapPlane& p = map.planes[k];
    PanelPlace& panel = place.panels[k];
    panel.x = x + margin_x(p, labelled);
    panel.y = top;
    if (!shown(p)) continue;
    panel.height = h;
    panel.bins_per_pixel = double(p.ny) / double(h);
    panel.width = std::max(1, int(std::lround(double(p.nx) / panel.bins_per_pixel)));
    x = panel.x + panel.width + margin_x(p, labelled) + LOOK__GAP;
  }
  const int bar_x = x0 + LOOK__GAP + (sky ? LOOK__LABEL_MARGIN_X : 0);
  place.bar = {bar_x, top + h + (sky ? LOOK__LABEL_MARGIN_Y : 0) + BAR_GAP,
               std::max(1, std::min(LOOK__BAR_MAX_WIDTH, x0 + width - LOOK__GAP - bar_x)),
               LOOK__BAR_HEIGHT};
  place.box = {x0, y0, width, 0};
  return place;
}

// The section with labels, or without them when the labels would leave its panels lower than
// LOOK__MIN_LABELLED_HEIGHT.
SectionPlace section_layout(const MapPlanes& map, int x0, int y0, int width) {
  SectionPlace place = section_layout(map, x0, y0, width, true);
  int h = 0;
  for (const PanelPlace& p : place.panels) h = std::max(h, p.height);
  if (h < LOOK__MIN_LABELLED_HEIGHT) place = section_layout(map, x0, y0, width, false);
  return place;
}

// The stretch of the bins `map` shows.
Stretch stretch_of_map(const MapPlanes& map) {
  std::vector<float> values;
  for (const MapPlane& p : map.planes) {
    for (float v : p.values) {
      if (!p.missing(v)) values.push_back(v);
    }
  }
  return stretch_of(values, map.integer);
}

std::string degrees_text(double value, bool sign) {
  const long v = std::lround(value);
  if (v == 0 || !sign) return std::to_string(v);
  return (v > 0 ? "+" : "") + std::to_string(v);
}

// Every how many grid lines a label goes so that labels `room` pixels long keep apart, lines
// lying `spacing` pixels apart: 1, 2, 3, 4, 6 or 12 (so labels keep to round degrees).
long label_every(double spacing, int room) {
  for (long m : {1L, 2L, 3L, 4L, 6L}) {
    if (m * spacing >= room + LABEL_SPACING) return m;
  }
  return 12;
}

// RA and Dec labels of an equatorial panel: RA under the lines, Dec at the left.
void label_equatorial(RgbImage& image, TextPlacer& labels, const MapPlane& p,
                      const PanelPlace& place) {
  const double s = place.bins_per_pixel;
  // Array coordinate X lies at panel pixel column (X - 0.5) / s.
  const double ra0 = (0.5 - p.crpix1) * p.cdelt1;
  const double ra1 = (place.width * s + 0.5 - p.crpix1) * p.cdelt1;
  const long ra_every =
      label_every(LOOK__GRID_STEP / (std::fabs(p.cdelt1) * s), 3 * CHAR_W);
  for (long k = long(std::ceil(std::min(ra0, ra1) / LOOK__GRID_STEP));
       k * LOOK__GRID_STEP <= std::max(ra0, ra1) + 1e-9; ++k) {
    if (k % ra_every != 0) continue;
    const double ra = k * LOOK__GRID_STEP;
    const double u = (p.crpix1 + ra / p.cdelt1 - 0.5) / s;
    const double shown_ra = ra == 360.0 ? 360.0 : ra - 360.0 * std::floor(ra / 360.0);
    const std::string text = degrees_text(shown_ra, false);
    const int x = place.x + int(std::floor(u)) - font_text_width(text, LOOK__FONT_SCALE) / 2;
    labels.place(image, x, place.y + place.height + 4, text, LOOK__TEXT);
  }
  const double dec0 = (0.5 - p.crpix2) * p.cdelt2;
  const double dec1 = (place.height * s + 0.5 - p.crpix2) * p.cdelt2;
  // Room for the half glyph by which the labels at the edges are moved in.
  const long dec_every =
      label_every(LOOK__GRID_STEP / (std::fabs(p.cdelt2) * s), GLYPH_H + GLYPH_H / 2);
  for (long k = long(std::ceil(std::min(dec0, dec1) / LOOK__GRID_STEP));
       k * LOOK__GRID_STEP <= std::max(dec0, dec1) + 1e-9; ++k) {
    if (k % dec_every != 0) continue;
    const double dec = k * LOOK__GRID_STEP;
    const double b = (p.crpix2 + dec / p.cdelt2 - 0.5) / s;
    const std::string text = degrees_text(dec, true);
    // Labels of lines at the panel's top or bottom edge stay beside the panel, the bottom one
    // clear of the RA labels under it.
    const int y = std::clamp(place.y + place.height - int(std::floor(b)) - GLYPH_H / 2, place.y,
                             place.y + place.height - GLYPH_H - 2);
    labels.place(image, place.x - 4 - font_text_width(text, LOOK__FONT_SCALE), y, text,
                 LOOK__TEXT);
  }
}

// The pole's letter, the Dec of the circles and the RA of the spokes of a polar panel.
void label_polar(RgbImage& image, TextPlacer& labels, const MapPlane& p, const PanelPlace& place) {
  const double s = place.bins_per_pixel;
  const bool north = p.cdelt1 > 0.0;  // the format's sign of CDELT1: + north, - south
  const double pu = (p.crpix1 - 0.5) / s, pb = (p.crpix2 - 0.5) / s;  // the pole [pixels]
  const double per_degree = 1.0 / (std::fabs(p.cdelt2) * s);
  const double w = place.width, h = place.height;
  auto panel_x = [&](double u) { return place.x + int(std::floor(u)); };
  auto panel_y = [&](double b) { return place.y + place.height - int(std::floor(b)); };
  labels.place(image, place.x + 4, place.y + 4, north ? "N" : "S", LOOK__TEXT, true,
               LOOK__BACKGROUND);
  for (double dec = LOOK__GRID_STEP; dec < 90.0; dec += LOOK__GRID_STEP) {
    const std::string text = degrees_text(north ? dec : -dec, true);
    const double r = (90.0 - dec) * per_degree;
    for (double a : {45.0, 135.0, 225.0, 315.0}) {  // between the spokes
      const double u = pu + r * std::cos(a * DEG2RAD), b = pb + r * std::sin(a * DEG2RAD);
      const int x = panel_x(u) - font_text_width(text, LOOK__FONT_SCALE) / 2;
      const int y = panel_y(b) - GLYPH_H / 2;
      if (x < place.x + 2 || y < place.y + 2 ||
          x + font_text_width(text, LOOK__FONT_SCALE) > place.x + place.width - 2 ||
          y + GLYPH_H > place.y + place.height - 2) {
        continue;
      }
      if (labels.place(image, x, y, text, LOOK__TEXT, true, LOOK__BACKGROUND)) break;
    }
  }
  for (double ra = 0.0; ra < 360.0; ra += LOOK__GRID_STEP) {
    // Where the spoke from the pole leaves the panel [0, w] x [0, h].
    const double du = std::cos(ra * DEG2RAD), db = std::sin(ra * DEG2RAD);
    double t_in = 0.0, t_out = 1e300;
    int side = -1;  // 0 right, 1 top, 2 left, 3 bottom
    const double lo[2] = {0.0, 0.0}, hi[2] = {w, h}, from[2] = {pu, pb}, d[2] = {du, db};
    bool misses = false;
    for (int axis = 0; axis < 2; ++axis) {
      if (std::fabs(d[axis]) < 1e-12) {
        if (from[axis] < lo[axis] || from[axis] > hi[axis]) misses = true;
        continue;
      }
      const double ta = (lo[axis] - from[axis]) / d[axis], tb = (hi[axis] - from[axis]) / d[axis];
      t_in = std::max(t_in, std::min(ta, tb));
      const double leave = std::max(ta, tb);
      if (leave < t_out) {
        t_out = leave;
        side = axis == 0 ? (d[0] > 0 ? 0 : 2) : (d[1] > 0 ? 1 : 3);
      }
    }
    if (misses || side < 0 || t_out <= t_in) continue;
    const double u = pu + t_out * du, b = pb + t_out * db;
    const std::string text = degrees_text(ra, false);
    const int tw = font_text_width(text, LOOK__FONT_SCALE);
    int x = 0, y = 0;
    switch (side) {
      case 0: x = place.x + place.width + 4; y = panel_y(b) - GLYPH_H / 2; break;
      case 1: x = panel_x(u) - tw / 2; y = place.y - GLYPH_H - 4; break;
      case 2: x = place.x - 4 - tw; y = panel_y(b) - GLYPH_H / 2; break;
      default: x = panel_x(u) - tw / 2; y = place.y + place.height + 4; break;
    }
    labels.place(image, x, y, text, LOOK__TEXT);
  }
}

// The caption over panel `k` of `map`, cut to `room` pixels.
std::string caption_of(const MapPlanes& map, std::size_t k, int room) {
  std::string text = map.planes[k].name;
  if (k == 0) text = map.planes.size() > 1 ? map.caption + " - " + text : map.caption;
  const std::size_t fits = std::size_t(std::max(1, room / CHAR_W));
  if (text.size() > fits) text.resize(fits);
  return text;
}

void draw_section(RgbImage& image, const MapPlanes& map, const SectionPlace& place) {
  const Stretch& stretch = place.stretch;
  for (std::size_t k = 0; k < map.planes.size(); ++k) {
    const MapPlane& p = map.planes[k];
    const PanelPlace& panel = place.panels[k];
    for (int b = 0; b < panel.height; ++b) {
      long j0 = 0, j1 = 0;
      bins_of_pixel(b, panel.bins_per_pixel, p.ny, j0, j1);
      const int y = panel.y + panel.height - 1 - b;
      for (int u = 0; u < panel.width; ++u) {
        long i0 = 0, i1 = 0;
        bins_of_pixel(u, panel.bins_per_pixel, p.nx, i0, i1);
        Rgb c = LOOK__MISSING;
        double value = 0.0;
        if (pixel_value(p, i0, i1, j0, j1, stretch.high, value)) {
          const std::uint8_t g = stretch_grey(stretch, value);
          c = {g, g, g};
        }
        if (on_grid(p, panel, u, b)) c = LOOK__GRID;
        image.set(panel.x + u, y, c);
      }
    }
  }
  TextPlacer labels(LOOK__FONT_SCALE, LABEL_SPACING,
                    {place.box.x, place.box.y, place.box.x + place.box.width,
                     place.box.y + place.box.height});
  for (std::size_t k = 0; k < map.planes.size(); ++k) {
    const MapPlane& p = map.planes[k];
    const PanelPlace& panel = place.panels[k];
    if (!shown(p)) continue;
    const int margin = margin_x(p, place.labelled);
    const int room = panel.width + 2 * margin + (k + 1 < map.planes.size() ? LOOK__GAP : 0);
    font_draw(image, panel.x - margin, place.box.y + (LOOK__CAPTION_HEIGHT - GLYPH_H) / 2,
              caption_of(map, k, room), LOOK__FONT_SCALE, LOOK__TEXT);
    if (!place.labelled) continue;
    if (p.geometry == PlaneGeometry::equatorial) label_equatorial(image, labels, p, panel);
    if (p.geometry == PlaneGeometry::polar) label_polar(image, labels, p, panel);
  }
  colour_bar_draw(image, place.bar, stretch,
                  colour_bar_text(stretch, unit_line(map), place.bar.width));
}

}  // namespace

QuicklookLayout quicklook_layout(std::span<const MapPlanes> maps, const std::string& title,
                                 int width) {
  QuicklookLayout layout;
  layout.width = width;
  layout.title = font_wrap(title, LOOK__FONT_SCALE, width - 2 * LOOK__GAP, "  ");
  int y = int(layout.title.size()) * LOOK__TITLE_HEIGHT;
  const int per_row = std::clamp(width / LOOK__MIN_SECTION_WIDTH, 1, LOOK__SECTIONS_PER_ROW);
  std::size_t k = 0;
  while (k < maps.size()) {
    // The first two maps (the sky and its counts) take a row each.
    const std::size_t in_row = maps.size() == 1 || k < 2 ? 1 : std::size_t(per_row);
    const int cell = width / int(in_row);
    int row_height = 0;
    for (std::size_t c = 0; c < in_row && k < maps.size(); ++c, ++k) {
      SectionPlace place = section_layout(maps[k], int(c) * cell, y, cell);
      place.stretch = stretch_of_map(maps[k]);
      const std::size_t lines =
          colour_bar_text(place.stretch, unit_line(maps[k]), place.bar.width).size();
      place.box.height = place.bar.y - y + colour_bar_height(int(lines)) + LOOK__GAP;
      row_height = std::max(row_height, place.box.height);
      layout.sections.push_back(std::move(place));
    }
    y += row_height;
  }
  layout.height = y;
  return layout;
}

namespace {

// The picture of `maps` under `title`.
RgbImage render(std::span<const MapPlanes> maps, const std::string& title, int width) {
  const QuicklookLayout layout = quicklook_layout(maps, title, width);
  RgbImage image(width, layout.height, LOOK__BACKGROUND);
  for (std::size_t k = 0; k < maps.size(); ++k) draw_section(image, maps[k], layout.sections[k]);
  for (std::size_t line = 0; line < layout.title.size(); ++line) {
    font_draw(image, LOOK__GAP,
              int(line) * LOOK__TITLE_HEIGHT + (LOOK__TITLE_HEIGHT - GLYPH_H) / 2,
              layout.title[line], LOOK__FONT_SCALE, LOOK__TEXT);
  }
  return image;
}

}  // namespace

RgbImage quicklook_render(std::span<const MapPlanes> maps, int width) {
  return render(maps, maps.front().run_title, width);
}

RgbImage quicklook_render(const MapPlanes& map, int width) {
  return render(std::span(&map, 1), map.title, width);
}

}  // namespace zelk
