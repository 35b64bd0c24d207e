// The twelve low-resolution maps: 0.5-degree planes of the map arrays (MapArrays::lowres, plane
// 1 .. 12). The projection sums a pixel's values, held in MapFrame::LOWVAL, into the maps it
// fills; the flush adds the per-node maps (discarded shares and node count). The map file holds
// the maps that have a title, in plane order, one HDU each, titled "<title> RA=[0,360],..."
// (LOWRES_SKY_RANGE). This table is the one place that ties a map to its plane, its LOWVAL
// element and its title; code picks maps by name, never by comparing titles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sky/map_state.h"

namespace zelk {

// The maps, numbered by their plane.
enum class LowresMap : std::int32_t {
  brightness = 1,      // pixel values (sum, then mean)
  orbit_fraction,      // time of the frames, orbits since the map's orbit began
  pa_north,            // PSF position angle from north [deg]
  pa_equinox,          // PSF position angle from the equinox [deg]
  discarded_response,  // rejected share of a node's vote sum (per node)
  discarded_nodes,     // rejected share of a node's votes (per node)
  theta_x,             // theta-x of the Sun for glare removal [deg]
  theta_y,             // theta-y of the Sun for glare removal [deg]
  time_since_origin,   // time of the frames, seconds since TORIGIN
  direction_x,         // direction cosine angle-x of the pixel [deg]
  pixel_count,         // pixels added (divides the per-pixel maps)
  node_count,          // nodes added (divides the per-node maps); not written
};

struct LowresMapInfo {
  LowresMap map;
  std::size_t lowval;      // element of LOWVAL holding a pixel's value for the map
  std::string_view title;  // HDU title without the sky range; empty: not written
};

inline constexpr std::array<LowresMapInfo, QORM__LOWRES_MAPS> LOWRES_MAP_TABLE = {{
    {LowresMap::brightness, 0, "Dirty sky brightness"},
    {LowresMap::orbit_fraction, 1, "Time (fraction of orbit)"},
    {LowresMap::pa_north, 2, "PSF position angle from north"},
    {LowresMap::pa_equinox, 3, "PSF position angle from equinox"},
    {LowresMap::discarded_response, 4, "Discarded response map"},
    {LowresMap::discarded_nodes, 5, "Discarded HTM nodes"},
    {LowresMap::theta_x, 6, "Theta-x for glare removal"},
    {LowresMap::theta_y, 7, "Theta-y for glare removal"},
    {LowresMap::time_since_origin, 8, "Time (sec since TORIGIN)"},
    {LowresMap::direction_x, 9, "Direction cosine angle-x"},
    {LowresMap::pixel_count, 10, "Contributing pixel count"},
    {LowresMap::node_count, 11, ""},
}};

constexpr bool lowres_table_in_plane_order() {
  for (std::size_t k = 0; k < LOWRES_MAP_TABLE.size(); ++k) {
    if (static_cast<std::size_t>(LOWRES_MAP_TABLE[k].map) != k + 1) return false;
  }
  return true;
}
static_assert(lowres_table_in_plane_order(), "one row per plane, in plane order");

// The sky range that follows a low-resolution map's title in its HDU's MAP keyword.
inline constexpr std::string_view LOWRES_SKY_RANGE = " RA=[0,360],DEC=[-90,+90]";

// Plane of the map in MapArrays::lowres (1 .. 12).
constexpr std::int32_t lowres_plane(LowresMap m) { return static_cast<std::int32_t>(m); }

constexpr const LowresMapInfo& lowres_info(LowresMap m) {
  return LOWRES_MAP_TABLE[std::size_t(lowres_plane(m) - 1)];
}

// Element of MapFrame::LOWVAL that holds a pixel's value for the map.
constexpr std::size_t lowval_index(LowresMap m) { return lowres_info(m).lowval; }

// The pixel's value for the map in the projection's LOWVAL.
inline float& lowval(MapFrame& frame, LowresMap m) { return frame.LOWVAL[lowval_index(m)]; }

// The map's value in cell (ix, iy) of the low-resolution planes.
inline float& lowres_at(MapArrays& arrays, std::int32_t ix, std::int32_t iy, LowresMap m) {
  return arrays.lowres(ix, iy, lowres_plane(m));
}
inline const float& lowres_at(const MapArrays& arrays, std::int32_t ix, std::int32_t iy,
                              LowresMap m) {
  return arrays.lowres(ix, iy, lowres_plane(m));
}

// Number of low-resolution maps a map file holds (those with a title).
constexpr int lowres_written_maps() {
  int n = 0;
  for (const LowresMapInfo& i : LOWRES_MAP_TABLE) n += i.title.empty() ? 0 : 1;
  return n;
}

}  // namespace zelk
