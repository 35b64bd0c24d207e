#include "sky/sky_bin.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "sky/node_pool.h"

namespace zelk::test {
namespace {

constexpr double DEG2RAD = M_PI / 180.0;

// Every bin of the three maps at levels 1 .. 5, walked map by map, row by row, column fastest,
// so that the names must come out as 1, 2, 3, ... with no gap, and each name decodes to its bin.
// Each bin also goes through its centre: the centre, projected back onto the bin's own map,
// lands in the bin again; and the level-1 bin of the name is the one whose L x L block of
// level-L bins holds it (level-1 column (i - 1) div L + 1, rows alike, on every map), which is
// also where the centre falls on the level-1 map. Failures are counted per level
// and map and only the first is shown, so that a fault does not print millions of lines.
TEST(SkyBin, EveryBinRoundTripsThroughItsName) {
  constexpr SkyLevel g1(1);
  for (std::int32_t L = 1; L <= QORM__LEVEL; ++L) {
    const SkyLevel g(L);
    std::int32_t name = 0;
    for (std::int32_t map : {SKY_EQUATORIAL, SKY_NORTH, SKY_SOUTH}) {
      SCOPED_TRACE("level " + std::to_string(L) + ", map " + std::to_string(map));
      const bool equ = map == SKY_EQUATORIAL;
      const std::int32_t nx = equ ? g.equ_nx : g.pole_n;
      const std::int32_t ny = equ ? g.equ_ny : g.pole_n;
      std::int64_t faults = 0;
      std::string first;
      auto fault = [&](const std::string& what) {
        if (faults++ == 0) first = what;
      };
      for (std::int32_t j = 1; j <= ny; ++j) {
        for (std::int32_t i = 1; i <= nx; ++i) {
          ++name;
          const SkyBin b{map, i, j};
          const SkyBin back = sky_bin_of_name(g, name);
          if (!sky_bin_valid(g, b) || sky_bin_name(g, b) != name || back.map != map ||
              back.i != i || back.j != j) {
            fault("name " + std::to_string(name) + " of bin (" + std::to_string(i) + ", " +
                  std::to_string(j) + "): named " + std::to_string(sky_bin_name(g, b)) +
                  ", decoded (" + std::to_string(back.map) + ", " + std::to_string(back.i) +
                  ", " + std::to_string(back.j) + ")");
          }
          double ra = 0.0, dec = 0.0;
          sky_bin_centre(g, b, ra, dec);
          const SkyBin at = equ ? equatorial_bin_at(g, ra, dec)
                                : polar_bin_at(g, map, ra * DEG2RAD, dec);
          const SkyBin at1 = equ ? equatorial_bin_at(g1, ra, dec)
                                 : polar_bin_at(g1, map, ra * DEG2RAD, dec);
          const std::int32_t i1 = (i - 1) / L + 1, j1 = (j - 1) / L + 1;
          const std::int32_t level1 = sky_bin_name(g1, {map, i1, j1});
          if (!(ra >= 0.0 && ra < 360.0) || at.i != i || at.j != j ||
              zelk_qorm_level1_bin(L, name) != level1 || at1.i != i1 || at1.j != j1) {
            fault("bin (" + std::to_string(i) + ", " + std::to_string(j) + "): centre RA " +
                  std::to_string(ra) + " Dec " + std::to_string(dec) + " back at (" +
                  std::to_string(at.i) + ", " + std::to_string(at.j) + "), level-1 bin " +
                  std::to_string(zelk_qorm_level1_bin(L, name)) + ", centre at level 1 (" +
                  std::to_string(at1.i) + ", " + std::to_string(at1.j) + "), want " +
                  std::to_string(level1));
          }
        }
      }
      EXPECT_EQ(faults, 0) << first;
    }
    EXPECT_EQ(name, g.equ_bins + 2 * g.pole_bins);
  }
}

// Hand-worked bins: the corners of each map and the centres next to the poles.
TEST(SkyBin, CornersAndPoleCentres) {
  struct Case {
    const char* what;
    std::int32_t L, name;
    SkyBin bin;
    double ra, dec;  // centre [deg]
  };
  const double near_pole = 90.0 - std::sqrt(0.5) / 20.0;  // half a bin's diagonal at level 2
  const Case cases[] = {
      {"level 1, first bin: RA 0.05, Dec -59.95", 1, 1, {SKY_EQUATORIAL, 1, 1}, 0.05, -59.95},
      {"level 1, last equatorial bin", 1, 4320000, {SKY_EQUATORIAL, 3600, 1200}, 359.95, 59.95},
      {"level 2, north, next to the pole at +x, +y", 2, 4 * 4320000 + 800 * 1600 + 801,
       {SKY_NORTH, 801, 801}, 45.0, near_pole},
      {"level 2, south, next to the pole at -x, -y", 2,
       4 * 4320000 + 4 * 640000 + 799 * 1600 + 800, {SKY_SOUTH, 800, 800}, 225.0, -near_pole},
      {"level 1, last south bin", 1, 5600000, {SKY_SOUTH, 800, 800}, 45.0,
       -(90.0 - std::sqrt(2.0) * 399.5 / 10.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SkyLevel g(c.L);
    const SkyBin b = sky_bin_of_name(g, c.name);
    EXPECT_EQ(b.map, c.bin.map);
    EXPECT_EQ(b.i, c.bin.i);
    EXPECT_EQ(b.j, c.bin.j);
    EXPECT_EQ(sky_bin_name(g, c.bin), c.name);
    double ra = 0.0, dec = 0.0;
    zelk_qorm_node_centre(c.L, c.name, ra, dec);
    EXPECT_NEAR(ra, c.ra, 1e-9);
    EXPECT_NEAR(dec, c.dec, 1e-9);
  }
}

// Names outside the maps decode outside them, so a caller can tell.
TEST(SkyBin, NamesOutsideTheMapsAreNotValid) {
  for (std::int32_t L : {1, 3, 5}) {
    SCOPED_TRACE(L);
    const SkyLevel g(L);
    const std::int32_t last = g.equ_bins + 2 * g.pole_bins;
    EXPECT_TRUE(sky_bin_valid(g, sky_bin_of_name(g, last)));
    EXPECT_FALSE(sky_bin_valid(g, sky_bin_of_name(g, last + 1)));
    EXPECT_FALSE(sky_bin_valid(g, sky_bin_of_name(g, 0)));
    EXPECT_FALSE(sky_bin_valid(g, sky_bin_of_name(g, -5)));
  }
}

// The 0.5-degree cells: column 1 from RA 0, the top row holds Dec +90, nothing outside the grid.
TEST(SkyBin, LowResolutionCells) {
  struct Case {
    double ra, dec;
    bool inside;
    std::int32_t ix, iy;
  };
  const Case cases[] = {
      {0.0, -90.0, true, 1, 1},      {0.49, -89.51, true, 1, 1},  {0.5, 0.0, true, 2, 181},
      {359.7, 89.9, true, 720, 360}, {10.0, 90.0, true, 21, 360}, {360.0, 0.0, false, 721, 181},
      {-0.3, 0.0, false, 0, 181},    {0.0, -90.3, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ra) + " " + std::to_string(c.dec));
    std::int32_t ix = -1, iy = -1;
    EXPECT_EQ(lowres_cell(c.ra, c.dec, ix, iy), c.inside);
    EXPECT_EQ(ix, c.ix);
    EXPECT_EQ(iy, c.iy);
  }
}

}  // namespace
}  // namespace zelk::test
