// Map completion: the last nodes are combined, sums become means, camera-2 auxiliary maps get
// their gaps filled, missing values become 0 and averaged angles are brought into (-180, 180].
#include <span>

#include "sky/lowres_maps.h"
#include "sky/sky_map.h"
#include "sky/node_flush.h"
#include "support/array_ops.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"

namespace zelk {
namespace {

// The low-resolution maps averaged over their pixels, in the order they are completed; those
// averaged over their nodes; and those that hold angles in degrees.
constexpr LowresMap PER_PIXEL[] = {LowresMap::brightness,        LowresMap::orbit_fraction,
                                   LowresMap::time_since_origin, LowresMap::direction_x,
                                   LowresMap::pa_north,          LowresMap::pa_equinox,
                                   LowresMap::theta_x,           LowresMap::theta_y};
constexpr LowresMap PER_NODE[] = {LowresMap::discarded_response, LowresMap::discarded_nodes};
constexpr LowresMap ANGLES[] = {LowresMap::direction_x, LowresMap::pa_north,
                                LowresMap::pa_equinox, LowresMap::theta_x, LowresMap::theta_y};

}  // namespace

// Shifts v by at most one range width, so the result lies in (lo, hi] only if v starts in (lo -
// width, hi + width]. With -180 and 180, 190 becomes -170 and -180 becomes 180, while 180 stays.
float zelk_qorm_fixvalue(float v, float lo, float hi) {
  if (v <= lo) return v + (hi - lo);
  if (v > hi) return v - (hi - lo);
  return v;
}

// Works in place on the map's arrays, so it is to run once per map: a second run would divide the
// means by their counts again. The flush comes first because it still adds to the sums and counts
// divided below.
void SkyMap::zelk_qorm_make() {
  MapState& m = *map_;
  NodePool& pool = *pool_;
  say("qorm_make", "I", m.frame.CURRENTNAME, "ends orbit " + int2str(m.orbit.THISORBIT));

  zelk_qorm_flush(pool, m.arrays, FlushSettings::from(m.options),
                  {m.frame.QQ_EQU2CAM.data(), badr4(), zelk_qorm_node_radius});
  zelk_qorm_sort(pool, m.options.ISILENT);
  zelk_qorm_print_nodes(pool);

  arrr4dividebyarrr4(QORM__MAP_BINS, m.arrays.XMG.data(), m.arrays.IMG.data(), m.arrays.XMG.data());
  auto plane = [&](LowresMap k) { return &lowres_at(m.arrays, 1, 1, k); };
  // Neither list holds a count plane, so pixel_count and node_count stay unchanged as divisors,
  // and pixel_count can serve as the fill's weight below.
  for (LowresMap k : PER_PIXEL) {
    arrr4dividebyarrr4(QORM__LOWRES_PLANE, plane(k), plane(LowresMap::pixel_count), plane(k));
  }
  for (LowresMap k : PER_NODE) {
    arrr4dividebyarrr4(QORM__LOWRES_PLANE, plane(k), plane(LowresMap::node_count), plane(k));
  }

  if (m.options.ICAM == 2) {
    GridSphere& fill = *fill_;
    const std::span<const float> weight(plane(LowresMap::pixel_count), QORM__LOWRES_PLANE);
    bool first = true;
    for (LowresMap k : PER_PIXEL) {
      // Brightness, first in the list, is filled with no range or weight call before it. The later
      // maps set their range anew each time, as the limits differ between fractions, seconds and
      // degrees.
      if (!first) {
        if (k == LowresMap::orbit_fraction) {
          fill.gridsphererange(0.0f, 1.0f);
        } else if (k == LowresMap::time_since_origin) {
          fill.gridsphererange(0.0f, static_cast<float>(m.orbit.THISPERIOD));
        } else {
          fill.gridsphererange(-180.0f, 180.0f);
        }
        fill.gridsphereweight(QORM__LOWRES_NX, QORM__LOWRES_NY, 1, weight, 3.0f);
      }
      first = false;
      fill.gridsphere2d(1.0f, QORM__LOWRES_NX, QORM__LOWRES_NY, 1,
                        std::span<float>(plane(k), QORM__LOWRES_PLANE), 0.5f, 12, 0.0f, 0.0f);
    }
  }

  // Zeroing follows the gap filling because a missing value turned into 0 can no longer be told
  // from a measured 0.
  const float bad = badr4();
  arrr4mask(QORM__MAP_BINS, m.arrays.XMG.data(), bad, 0.0f, 0.0f, 0.0f, 1.0f, m.arrays.XMG.data());
  const int nlow = QORM__LOWRES_PLANE * QORM__LOWRES_MAPS;
  arrr4mask(nlow, m.arrays.LOWRES.data(), bad, 0.0f, 0.0f, 0.0f, 1.0f, m.arrays.LOWRES.data());

  // The zeros just put in lie inside (-180, 180], so this step leaves them alone.
  for (LowresMap k : ANGLES) {
    float* p = plane(k);
    for (int i = 0; i < QORM__LOWRES_PLANE; ++i) p[i] = zelk_qorm_fixvalue(p[i], -180.0f, 180.0f);
  }
}

}  // namespace zelk
