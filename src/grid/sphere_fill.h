// Spherical grid fill: replaces chosen bins of an NLNG x NLAT x NR single-precision grid
// (longitude fastest, then latitude, then layer; missing bins hold the current float marker)
// by the Gaussian-weighted mean of the valid bins within great-circle reach, the search
// reaching over the poles. One GridSphere holds the whole state of the fill for the run: the
// trigonometric tables, the one-shot period and weight settings, and the fixed work area
// (about 25 MB with the lookup table, allocated once, pages touched only when used).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "grid/gauss_lookup.h"

namespace zelk {

// Capacities of the spherical fill.
inline constexpr int GRID__NLNG = 1800;     // columns
inline constexpr int GRID__NLAT = 900;      // rows
inline constexpr int GRID__BINS = 1620000;  // columns x rows x layers, and weight grid values
inline constexpr int GRID__WORK = 14580000; // work area bytes: nine flag bytes a bin of a layer

// Search window of one bin (1-based indices), as the fill uses it.
struct SphereWindow {
  int j = 0;                   // the bin's row
  int j1 = 0, j2 = 0;          // rows searched
  int m = 0;                   // row reach
  int first = 0, last = 0;     // window columns, before wrapping into 1 .. nlng
  bool pole_in_reach = false;  // w > 0 and the rows touch the first or the last row
  int nlng = 0, nlat = 0;
  bool centred = false;
  // True when row jp of the search is searched over all columns: the pole is in reach, the
  // window is narrower than the circle and jp lies within m rows of row j over the pole.
  bool all_columns(int jp) const;
};

class GridSphere {
 public:
  GridSphere();

  // The fill; f (NLNG x NLAT x NR values) is changed in place. w [deg]: kernel width
  // (sigma = |w|; w > 0 limits the search to 3 sigma, w < 0 searches everything; w = 0 is
  // refused). rw < 0 keeps the layers apart, rw > 0 couples neighbouring layers (radius
  // k - 1 + |rw|; rw = 0 is refused). mode: hundreds digit = lookup kernel, tens digit =
  // cell-centred grid, units u = which bins, by the kind u (u <= 2) or u - 2 (u >= 3): kind 0
  // the valid ones, kind 2 the missing and thin ones, any other kind all; u >= 3 then runs the
  // plane fill on every layer. A recomputed bin whose
  // total weight is <= sumw_min becomes missing. lng_max [deg]: neighbours more columns away
  // are ignored (below one column: no limit). Sizes beyond the capacities stop the run.
  void gridsphere3d(float flng, int nlng, int nlat, int nr, std::span<float> f, float w,
                    float rw, int mode, float sumw_min, float lng_max);
  // gridsphere3d with every layer by itself (rw = -1).
  void gridsphere2d(float flng, int nlng, int nlat, int nr, std::span<float> f, float w,
                    int mode, float sumw_min, float lng_max);

  // One-shot settings for the next fill that runs to its end (a fill that returns early, on a
  // grid with nothing to do, keeps them). Values are angles with period hi - lo; results are
  // brought into (lo, hi].
  void gridsphererange(float lo, float hi);
  // Weight grid (same layout and sizes as the next grid): with units kind 2, valid bins whose
  // weight is below `threshold` are recomputed too. More than GRID__BINS values stop the run.
  void gridsphereweight(int nlng, int nlat, int nr, std::span<const float> wt, float threshold);

  float range_lo() const { return RANGE_LO; }
  float range_hi() const { return RANGE_HI; }
  bool weights_on() const { return BWEIGHTSON; }

  // The search window of bin (i, j) for kernel width w [deg], with the tables of the last
  // fill (REQUIRES: a fill of this grid size has built them).
  SphereWindow search_window(int i, int j, float w) const;

  GaussLookup& lookup() { return LOOKUP; }

 private:
  void build_tables(float flng, int nlng, int nlat, bool centred);

  std::unique_ptr<float[]> COSLNG;  // GRID__NLNG
  std::unique_ptr<float[]> SINLAT;  // GRID__NLAT
  std::unique_ptr<float[]> COSLAT;  // GRID__NLAT
  int NLNGOLD = 0, NLATOLD = 0;
  float FLNGOLD = 0.0f;    // tables are rebuilt when the longitude span changes too
  bool CENTREDOLD = false; // ... or the grid type
  float DLNG = 0.0f, DLAT = 0.0f;
  float RANGE_LO = 0.0f, RANGE_HI = 0.0f;
  bool BWEIGHTSON = false;
  std::unique_ptr<float[]> ZWEIGHT;  // GRID__BINS
  int WEIGHT_NLNG = 0, WEIGHT_NLAT = 0, WEIGHT_NR = 0;
  float ZTHRESHOLD = 0.0f;
  std::unique_ptr<std::byte[]> WORK;  // GRID__WORK bytes: result grid, then plane-fill flags
  GaussLookup LOOKUP;
};

}  // namespace zelk
