/*
 * Fills gaps in a plane grid from the neighbours of each gap, working inwards from the valid area.
 * scan records in the work array which neighbours of each missing bin are valid and how many;
 * gridfill averages the chosen bins from those flags and scans again before the next pass. The
 * flags describe the grid as it was at the last scan, so each pass that fills bins needs a fresh
 * one.
 */
#include "grid/plane_fill.h"

#include "support/array_ops.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_format.h"

namespace zelk {

namespace {

// Flag of layer l (1-based) of bin (i, j) (1-based).
inline std::int8_t& flag(std::span<std::int8_t> work, int nx, int ny, int i, int j, int l) {
  return work[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(nx) * (j - 1) +
              static_cast<std::size_t>(nx) * ny * (l - 1)];
}

void check_sizes(const char* routine, int nx, int ny, std::size_t f_size, int layers,
                 std::size_t work_size) {
  if (nx < 1 || ny < 1) say_stop(routine, "E", "Parameter", "grid size below 1");
  std::size_t bins = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  if (f_size < bins * layers || work_size < bins * GRID__FLAG_LAYERS) {
    say_stop(routine, "E", "Parameter", "too small: grid or flag array");
  }
}

int scan(int nx, int ny, std::span<const float> f, float bad, std::span<std::int8_t> work) {
  // Stays -1 if no bin is missing; 0 means that gaps exist but none touches a valid bin. Both end
  // the loop in gridfill.
  int most = -1;
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      std::size_t b = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(nx) * (j - 1);
      if (f[b] != bad) {
        flag(work, nx, ny, i, j, GRID__SELF) = -1;
        continue;
      }
      int count = 0;
      for (int dj = (j > 1 ? -1 : 0); dj <= (j < ny ? 1 : 0); ++dj) {
        for (int di = (i > 1 ? -1 : 0); di <= (i < nx ? 1 : 0); ++di) {
          if (di == 0 && dj == 0) continue;
          bool valid = f[b + di + static_cast<std::ptrdiff_t>(nx) * dj] != bad;
          // The offsets (-1, -1) to (1, 1) map to layers 1 to 9, di running fastest; (0, 0) would
          // be layer 5, which holds the count instead.
          flag(work, nx, ny, i, j, (di + 1) + 3 * (dj + 1) + 1) = valid ? 1 : 0;
          count += valid ? 1 : 0;
        }
      }
      flag(work, nx, ny, i, j, GRID__SELF) = static_cast<std::int8_t>(count);
      if (count > most) most = count;
    }
  }
  return most;
}

}  // namespace

int igridscan(int nx, int ny, std::span<const float> f, float bad, std::span<std::int8_t> work) {
  check_sizes("GridScan", nx, ny, f.size(), 1, work.size());
  return scan(nx, ny, f, bad, work);
}

float gridfillweight(int, int, int, int, float) { return 1.0f; }

void gridfill(int mode, int nx, int ny, std::span<float> f, std::span<std::int8_t> work,
              float& fmin, float& fmax) {
  gridfill(mode, nx, ny, f, work, fmin, fmax, badr4());
}

void gridfill(int mode, int nx, int ny, std::span<float> f, std::span<std::int8_t> work,
              float& fmin, float& fmax, float bad) {
  // Example: mode 1013 gives m = 13, so the report is allowed, the map layer is written and u = 3.
  const int m = mode % 1000;
  const bool report = (m / 100) % 10 == 0;
  const bool fill_map = (m / 10) % 10 != 0;
  const int u = m % 10;
  check_sizes("GridFill", nx, ny, f.size(), fill_map ? 2 : 1, work.size());
  const int bins = nx * ny;

  int missing = iarrr4valuepresent(bins, f.data(), bad);
  // Needed for the passes to finish: with one valid bin, any remaining gap has a missing bin next
  // to a valid one, so each pass with u = 0 fills something.
  if (missing == bins) say_stop("GridFill", "E", "Empty", "grid; no valid function values");
  std::span<float> map = fill_map ? f.subspan(bins, bins) : std::span<float>();
  if (fill_map) {
    // Taken before the first fill, since afterwards a filled bin can't be told from an originally
    // valid one.
    for (int b = 0; b < bins; ++b) map[b] = f[b] == bad ? 0.0f : -1.0f;
  }

  int filled = 0;
  int most = scan(nx, ny, f, bad, work);
  while (most > 0) {
    for (int j = 1; j <= ny; ++j) {
      for (int i = 1; i <= nx; ++i) {
        int count = flag(work, nx, ny, i, j, GRID__SELF);
        // With u = 0 only the bins with the highest count are filled. In a 3 x 3 grid with one
        // valid corner, the first pass fills its three neighbours (count 1), the second the four
        // edge bins with count 2, the third the opposite corner with count 3.
        if (count <= 0 || (u == 0 ? count != most : count < u)) continue;
        // Neighbours flagged valid at the scan: bins filled earlier in this pass are not among
        // them, so the order of the pass does not change the result.
        std::size_t b = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(nx) * (j - 1);
        float sw = 0.0f, swv = 0.0f;
        for (int dj = (j > 1 ? -1 : 0); dj <= (j < ny ? 1 : 0); ++dj) {
          for (int di = (i > 1 ? -1 : 0); di <= (i < nx ? 1 : 0); ++di) {
            if (di == 0 && dj == 0) continue;
            if (flag(work, nx, ny, i, j, (di + 1) + 3 * (dj + 1) + 1) != 1) continue;
            float v = f[b + di + static_cast<std::ptrdiff_t>(nx) * dj];
            float w = gridfillweight(i, j, i + di, j + dj, v);
            sw = sw + w;
            swv = swv + w * v;
          }
        }
        // sw can't be 0: a chosen bin has at least one neighbour flagged valid, and each weighs 1.
        f[b] = swv / sw;
        if (fill_map) map[b] = 1.0f;
        ++filled;
      }
    }
    // A single pass may leave bins missing, and the flags in work then still show the state before
    // it.
    if (u > 0) break;
    most = scan(nx, ny, f, bad, work);
  }

  arrr4getminmax(-bins, f.data(), bad, fmin, fmax);
  if (report && missing > 0 && u != 0) {
    say("GridFill", "I", "filled",
        int2str(filled) + "/" + int2str(missing) + " invalid function values");
  }
}

}  // namespace zelk
