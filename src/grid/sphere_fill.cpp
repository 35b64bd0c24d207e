/*
 * Smooths a longitude-latitude-layer grid, or fills its gaps, with a Gaussian weighted mean over
 * angular distance and, if asked, over layers. gridsphere3d checks its input, refreshes the cached
 * sine and cosine tables, derives a search window for each bin and collects the results in WORK
 * while the input grid stays unchanged. It then copies them back and may pass each layer to
 * gridfill, which reuses WORK for its flags. A value range or weight grid must be set before the
 * call it is meant for, and is dropped when that call runs to its end.
 */
#include "grid/sphere_fill.h"

#include <algorithm>
#include <cmath>

#include "grid/plane_fill.h"
#include "support/messages.h"
#include "support/missing_values.h"

namespace zelk {

namespace {

// The constants in the stored forms the fill has always used, so results stay bit for bit.
constexpr float TWOPI = 6.2831853072f;
constexpr float PI = 3.1415926536f;
constexpr float HALFPI = 1.5707963268f;
constexpr float DEGREE = 0.01745329252f;

// int(q) truncated, held at `cap` for large q (and not-a-number) so the conversion is defined;
// every cap is beyond the range where the value changes the search.
int truncate_capped(float q, int cap) {
  // The negated comparison sends a not-a-number to the cap as well.
  if (!(q < static_cast<float>(cap))) return cap;
  return static_cast<int>(q);
}

// Latitude reach of a window: m rows either way, clipped to j1..j2. pole is set when a window of
// limited width touches the first or last row, so that bins across the pole may be in reach.
struct Rows {
  int m, j1, j2;
  bool pole;
};

Rows row_reach(int j, float w, float three_sigma, int nlat, float dlat) {
  Rows r;
  // A positive w cuts the kernel off at three sigma; a negative one takes in every row. With w =
  // 2.5 and rows 1 degree apart, 7.5 / 1 gives m = 7.
  r.m = w > 0.0f ? truncate_capped(three_sigma / dlat, nlat + 1) : nlat - 1;
  r.j1 = std::max(j - r.m, 1);
  r.j2 = std::min(j + r.m, nlat);
  r.pole = w > 0.0f && (r.j1 == 1 || r.j2 == nlat);
  return r;
}

// Half width c of the column window of row j: it widens as 1 / cos(latitude).
int column_reach(float w, float three_sigma, int nlng, float coslat, float dlng) {
  int c = nlng / 2;
  // With w = 2.5, columns 1 degree apart and coslat = 0.4, 7.5 / 0.4 = 18.75 gives c = 18. Where
  // coslat is 0 the columns coincide and the half circle is kept, which also avoids dividing by 0.
  if (w > 0.0f && coslat != 0.0f) c = std::min(c, truncate_capped(three_sigma / (coslat * dlng), c));
  return c;
}

// Rows between row j and row jp when going over the nearer pole.
int over_pole_distance(int j, int jp, int nlat, bool centred) {
  // Centred rows 2 and 3 lie 1.5 and 2.5 steps from the pole, together 4 = 3 + 2 - 1. On a corner
  // grid row 1 is the pole itself, so the distance is 1 + 2 = 3.
  return centred ? std::min(jp + j - 1, 2 * nlat + 1 - j - jp)
                 : std::min(jp + j - 2, 2 * nlat - j - jp);
}

// The search window of bin (i, j) from its row reach and column half-width c.
SphereWindow make_window(int i, int j, const Rows& r, int c, int nlng, int nlat, bool centred) {
  SphereWindow win;
  win.j = j;
  win.j1 = r.j1;
  win.j2 = r.j2;
  win.m = r.m;
  win.pole_in_reach = r.pole;
  // With an even nlng and c = nlng / 2, the span i - c .. i + c would meet one column twice.
  // Starting one later gives exactly nlng columns, e.g. i - 179 .. i + 180 for 360.
  win.first = nlng % 2 == 0 ? i - c + 1 : i - c;
  win.last = i + c;
  win.nlng = nlng;
  win.nlat = nlat;
  win.centred = centred;
  return win;
}

}  // namespace

// A bin just across the pole is close by but about half a circle away in longitude, outside the
// column window, so such rows are searched whole. With centred rows, j = 2 and m = 7, row 3 is 4
// steps away over the pole and is taken whole; row 6 is 7 steps away and keeps the window.
bool SphereWindow::all_columns(int jp) const {
  return pole_in_reach && last - first + 1 < nlng &&
         over_pole_distance(j, jp, nlat, centred) < m;
}

GridSphere::GridSphere()
    : COSLNG(new float[GRID__NLNG]),
      SINLAT(new float[GRID__NLAT]),
      COSLAT(new float[GRID__NLAT]),
      ZWEIGHT(new float[GRID__BINS]),
      WORK(new std::byte[GRID__WORK]) {}

// Makes the next fill treat values as periodic with period hi - lo; equal limits mean no period.
void GridSphere::gridsphererange(float lo, float hi) {
  RANGE_LO = lo;
  RANGE_HI = hi;
}

void GridSphere::gridsphereweight(int nlng, int nlat, int nr, std::span<const float> wt,
                                  float threshold) {
  long long n = static_cast<long long>(nlng) * nlat * nr;
  if (nlng < 1 || nlat < 1 || nr < 1 || n > GRID__BINS) {
    say_stop("GridSphereWeight", "E", "Parameter", "too small: weight array");
  }
  if (static_cast<long long>(wt.size()) < n) {
    say_stop("GridSphereWeight", "E", "Parameter", "weight grid smaller than its sizes");
  }
  // Copied, so the caller's weight grid need not outlive this call.
  std::copy_n(wt.data(), n, ZWEIGHT.get());
  WEIGHT_NLNG = nlng;
  WEIGHT_NLAT = nlat;
  WEIGHT_NR = nr;
  ZTHRESHOLD = threshold;
  BWEIGHTSON = true;
}

void GridSphere::build_tables(float flng, int nlng, int nlat, bool centred) {
  // Keyed by the longitude span and grid type as well as the sizes: a table built for another
  // span or type would give wrong distances.
  if (nlng != NLNGOLD || flng != FLNGOLD || centred != CENTREDOLD) {
    say("GridSphere3D", "I", "Refreshing", "cosLng array");
    // flng is the fraction of the full circle covered. Centred bins divide the span into nlng
    // steps, while corner points include both ends and leave nlng - 1: 360 centred or 361 corner
    // columns both give 1 degree for flng = 1.
    DLNG = centred ? flng * TWOPI / static_cast<float>(nlng)
                   : flng * TWOPI / static_cast<float>(nlng - 1);
    for (int m = 0; m < nlng; ++m) COSLNG[m] = std::cos(static_cast<float>(m) * DLNG);
    NLNGOLD = nlng;
    FLNGOLD = flng;
  }
  if (nlat != NLATOLD || centred != CENTREDOLD) {
    say("GridSphere3D", "I", "Refreshing", "cosLat and sinLat array");
    DLAT = centred ? PI / static_cast<float>(nlat) : PI / static_cast<float>(nlat - 1);
    for (int j = 1; j <= nlat; ++j) {
      // With steps of 1 degree the first centred row lies at -89.5 degrees and the first corner
      // row at -90.
      float phi = centred ? -HALFPI + (static_cast<float>(j) - 0.5f) * DLAT
                          : -HALFPI + static_cast<float>(j - 1) * DLAT;
      SINLAT[j - 1] = std::sin(phi);
      float c = std::cos(phi);
      COSLAT[j - 1] = c < 0.0f ? 0.0f : c;  // rounding at the poles
    }
    NLATOLD = nlat;
  }
  // Set only after both tests, because a change of grid type must refresh the longitude and the
  // latitude tables.
  CENTREDOLD = centred;
}

// Uses the sizes and steps left by the last build_tables, which must have run before; j must be a
// row of that grid.
SphereWindow GridSphere::search_window(int i, int j, float w) const {
  const float sigma = std::fabs(w) * DEGREE;
  const float three_sigma = 3.0f * sigma;
  Rows r = row_reach(j, w, three_sigma, NLATOLD, DLAT);
  int c = column_reach(w, three_sigma, NLNGOLD, COSLAT[j - 1], DLNG);
  return make_window(i, j, r, c, NLNGOLD, NLATOLD, CENTREDOLD);
}

void GridSphere::gridsphere2d(float flng, int nlng, int nlat, int nr, std::span<float> f,
                              float w, int mode, float sumw_min, float lng_max) {
  // The negative layer radius confines the kernel to the bin's own layer, so the layers are
  // treated independently.
  gridsphere3d(flng, nlng, nlat, nr, f, w, -1.0f, mode, sumw_min, lng_max);
}

void GridSphere::gridsphere3d(float flng, int nlng, int nlat, int nr, std::span<float> f,
                              float w, float rw, int mode, float sumw_min, float lng_max) {
  static constexpr const char* ROUTINE = "GridSphere3D";
  // The grid must be there before anything is read from it.
  if (nlng < 1 || nlat < 1 || nr < 1) {
    say_stop(ROUTINE, "E", "Parameter", "grid sizes below 1");
  }
  const long long total = static_cast<long long>(nlng) * nlat * nr;
  if (static_cast<long long>(f.size()) < total) {
    say_stop(ROUTINE, "E", "Parameter", "grid array smaller than its sizes");
  }

  // 1. Mode and period.
  const bool lookup = mode >= 100;
  const bool centred = mode % 100 >= 10;
  const int u = mode % 10;
  // Kind 0 recomputes valid bins, 1 all bins, 2 the missing ones; units 3 and 4 are kinds 1 and 2
  // followed by the plane fill. Mode 114 thus means lookup kernel, centred bins, kind 2 and plane
  // fill.
  const int kind = u <= 2 ? u : u - 2;
  const float period = RANGE_HI - RANGE_LO;
  const bool periodic = period != 0.0f;
  const float bad = badr4();
  long long missing = 0;
  for (long long b = 0; b < total; ++b) missing += f[b] == bad ? 1 : 0;

  // 2., 3. Nothing to do: the one-shot settings stay for the next call.
  if (kind == 2 && missing == 0) return;
  if (missing == total) {
    say(ROUTINE, "W", "Invalid", "no valid array elements");
    return;
  }

  // 4. Capacities, and the kernels that are not defined.
  if (nlng > GRID__NLNG || nlat > GRID__NLAT || total > GRID__BINS) {
    say_stop(ROUTINE, "E", "Parameter", "too small: LAT, LNG or LNR");
  }
  if (w == 0.0f || !std::isfinite(w)) {
    say_stop(ROUTINE, "E", "Parameter", "kernel width W must be finite and not 0");
  }
  if (rw == 0.0f) {
    say_stop(ROUTINE, "E", "Parameter", "layer radius RW must not be 0");
  }
  // The table steps divide by nlng - 1 and nlat - 1, which a single row or column would make 0.
  if (!centred && (nlng < 2 || nlat < 2)) {
    say_stop(ROUTINE, "E", "Parameter", "grid of bin corners needs two rows and columns");
  }
  const bool weights = BWEIGHTSON && kind == 2;
  if (weights && (WEIGHT_NLNG != nlng || WEIGHT_NLAT != nlat || WEIGHT_NR != nr)) {
    say_stop(ROUTINE, "E", "Parameter", "weight grid sizes differ from the grid");
  }

  // 5. Tables.
  build_tables(flng, nlng, nlat, centred);

  // 6. Kernel width and column limit.
  const float sigma = std::fabs(w) * DEGREE;
  const float three_sigma = 3.0f * sigma;
  int max_columns = truncate_capped(lng_max * DEGREE / DLNG, nlng);
  // A limit below one column, or a negative one, means no limit, since column indices differ by at
  // most nlng - 1.
  if (max_columns <= 0) max_columns = nlng - 1;
  const float half_period = period / 2.0f;
  const float abs_rw = std::fabs(rw);
  const long long plane = static_cast<long long>(nlng) * nlat;
  // Results go to the work area so that no mean draws on a bin already recomputed in this call.
  float* result = reinterpret_cast<float*>(WORK.get());
  const float* in = f.data();

  // 7. Every bin chosen by the kind is recomputed from the unchanged input grid.
  for (int k = 1; k <= nr; ++k) {
    const float rk = static_cast<float>(k - 1) + abs_rw;
    // The layer reach grows with the radius rk, as an arc of three sigma does: w = 20 is 1.047
    // rad, and at rk = 4 this gives 4.19, so n = 4.
    int n = w > 0.0f ? truncate_capped(three_sigma * rk, nr) : nr - 1;
    if (rw < 0.0f) n = 0;
    const int k1 = std::max(k - n, 1);
    const int k2 = std::min(k + n, nr);
    for (int j = 1; j <= nlat; ++j) {
      const Rows rows = row_reach(j, w, three_sigma, nlat, DLAT);
      const int c = column_reach(w, three_sigma, nlng, COSLAT[j - 1], DLNG);
      const float cos_j = COSLAT[j - 1];
      const float sin_j = SINLAT[j - 1];
      for (int i = 1; i <= nlng; ++i) {
        const long long b = (i - 1) + nlng * static_cast<long long>(j - 1) + plane * (k - 1);
        const float own = in[b];
        const bool valid = own != bad;
        bool recompute;
        if (kind == 0) recompute = valid;
        else if (kind == 2) recompute = !valid || (weights && ZWEIGHT[b] < ZTHRESHOLD);
        else recompute = true;
        if (!recompute) {
          result[b] = own;
          continue;
        }
        const SphereWindow win = make_window(i, j, rows, c, nlng, nlat, centred);

        float s = 0.0f, v_sum = 0.0f;
        for (int kp = k1; kp <= k2; ++kp) {
          const float rkp = static_cast<float>(kp - 1) + abs_rw;
          // Radial distance in units of the kernel's arc length at this bin's radius, to match
          // delta, which is the angle in units of sigma.
          const float rho = (rk - rkp) / (sigma * rk);
          const float rho2 = rho * rho;
          const float* layer = in + plane * (kp - 1);
          for (int jp = rows.j1; jp <= rows.j2; ++jp) {
            const float* row = layer + nlng * static_cast<long long>(jp - 1);
            const float cos_jp = COSLAT[jp - 1];
            const float sin_jj = sin_j * SINLAT[jp - 1];
            const bool all = win.all_columns(jp);
            const int first = all ? 1 : win.first;
            const int last = all ? nlng : win.last;
            for (int cp = first; cp <= last; ++cp) {
              // Wraps columns around the circle: with nlng = 360, cp = -2 becomes 358 and cp = 362
              // becomes 2. cp - 1 + nlng can't be negative, as the window reaches back at most
              // half a circle.
              const int ip = all ? cp : ((cp - 1 + nlng) % nlng) + 1;
              const float v0 = row[ip - 1];
              if (v0 == bad) continue;
              const int di = ip > i ? ip - i : i - ip;
              if (di > max_columns) continue;
              float x = COSLNG[di] * cos_j * cos_jp + sin_jj;
              // Rounding can push the cosine of a tiny angle just above 1, for which acos would
              // return not-a-number.
              x = std::clamp(x, -1.0f, 1.0f);
              const float delta = std::acos(x) / sigma;
              const float wt = lookup ? LOOKUP.gausslookup(delta, rho)
                                      : std::exp(-delta * delta - rho2);
              float v = v0;
              // Moves the value to the branch nearest the running mean. For the range 0..360 and a
              // mean of 350, the value 10 counts as 370, so equal weights average to 360 and not
              // 180. The first value used sets the branch.
              if (periodic && s != 0.0f) {
                const float mean = v_sum / s;
                if (std::fabs(v - mean) > half_period) v = v > mean ? v - period : v + period;
              }
              s = s + wt;
              v_sum = v_sum + wt * v;
            }
          }
        }
        float out;
        // Too little weight in reach leaves the bin missing; with sumw_min >= 0 this also keeps
        // the division from meeting s = 0.
        if (s <= sumw_min) {
          out = bad;
        } else {
          out = v_sum / s;
          if (periodic) {
            // Brings the mean back into the range, which excludes RANGE_LO and includes RANGE_HI,
            // by at most one period.
            if (out <= RANGE_LO) out = out + period;
            else if (out > RANGE_HI) out = out - period;
          }
        }
        result[b] = out;
      }
    }
  }

  // 8. Results over the grid.
  std::copy_n(result, total, f.data());

  // 9. Plane fill of every layer, the work area now holding its flags.
  if (u >= 3) {
    // The flags overwrite the results in WORK, so this must come after the copy to f.
    std::span<std::int8_t> flags(reinterpret_cast<std::int8_t*>(WORK.get()), GRID__WORK);
    float fmin = 0.0f, fmax = 0.0f;
    for (int k = 1; k <= nr; ++k) {
      // Mode 0 fills in passes until the layer has no gap. A layer that still has no valid value
      // stops the run in gridfill.
      gridfill(0, nlng, nlat, f.subspan(plane * (k - 1), plane), flags, fmin, fmax);
    }
  }

  // 10. The one-shot settings are used up.
  RANGE_LO = 0.0f;
  RANGE_HI = 0.0f;
  BWEIGHTSON = false;
}

}  // namespace zelk
