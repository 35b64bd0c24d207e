#include "look/quicklook.h"

#include <algorithm>
#include <cmath>

#include "look/bitmap_font.h"
#include "look/stretch.h"
#include "support/angles.h"

namespace zelk {
namespace {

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

}  // namespace

std::vector<PanelPlace> quicklook_layout(const std::vector<MapPlane>& planes, int width,
                                         int& height) {
  std::vector<PanelPlace> places(planes.size());
  double aspect = 0.0;  // sum of width / height of the shown planes
  int shown = 0;
  for (const MapPlane& p : planes) {
    if (p.nx > 0 && p.ny > 0) {
      aspect += double(p.nx) / double(p.ny);
      ++shown;
    }
  }
  const int h = shown == 0 ? 1
                           : std::max(1, int(std::floor(double(width - (shown + 1) * LOOK__GAP) /
                                                        aspect)));
  int x = LOOK__GAP;
  for (std::size_t k = 0; k < planes.size(); ++k) {
    const MapPlane& p = planes[k];
    PanelPlace& place = places[k];
    place.x = x;
    place.y = LOOK__TITLE_HEIGHT;
    if (p.nx == 0 || p.ny == 0) continue;
    place.height = h;
    place.bins_per_pixel = double(p.ny) / double(h);
    place.width = std::max(1, int(std::lround(double(p.nx) / place.bins_per_pixel)));
    x += place.width + LOOK__GAP;
  }
  height = LOOK__TITLE_HEIGHT + h + LOOK__GAP;
  return places;
}

RgbImage quicklook_render(const MapPlanes& map, int width) {
  int height = 0;
  const std::vector<PanelPlace> places = quicklook_layout(map.planes, width, height);
  RgbImage image(width, height, LOOK__BACKGROUND);

  std::vector<float> shown;
  for (const MapPlane& p : map.planes) {
    for (float v : p.values) {
      if (!p.missing(v)) shown.push_back(v);
    }
  }
  const Stretch stretch = stretch_of(shown);

  for (std::size_t k = 0; k < map.planes.size(); ++k) {
    const MapPlane& p = map.planes[k];
    const PanelPlace& place = places[k];
    for (int b = 0; b < place.height; ++b) {
      long j0 = 0, j1 = 0;
      bins_of_pixel(b, place.bins_per_pixel, p.ny, j0, j1);
      const int y = place.y + place.height - 1 - b;
      for (int u = 0; u < place.width; ++u) {
        long i0 = 0, i1 = 0;
        bins_of_pixel(u, place.bins_per_pixel, p.nx, i0, i1);
        Rgb c = LOOK__MISSING;
        double value = 0.0;
        if (pixel_value(p, i0, i1, j0, j1, stretch.high, value)) {
          const std::uint8_t g = stretch_grey(stretch, value);
          c = {g, g, g};
        }
        if (on_grid(p, place, u, b)) c = LOOK__GRID;
        image.set(place.x + u, y, c);
      }
    }
  }
  // Smaller glyphs when the title would not fit at full size.
  const int scale =
      font_text_width(map.title, LOOK__FONT_SCALE) <= width - 2 * LOOK__GAP ? LOOK__FONT_SCALE : 1;
  const int text_y = (LOOK__TITLE_HEIGHT - font_text_height(scale)) / 2 + scale;
  font_draw(image, LOOK__GAP, text_y, map.title, scale, LOOK__TEXT);
  return image;
}

}  // namespace zelk
