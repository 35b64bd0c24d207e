// SGP4 against an independent implementation (tools/sgp4_reference.py, python3-sgp4 with the
// WGS-72 constants of the original report), and basic properties of the propagator.
#include "ephem/sgp4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ephem/element_file.h"

namespace zelk {
namespace {

struct ReferenceRow {
  double tsince;
  double r[3];
  double v[3];
};

struct ReferenceSet {
  std::string comment;
  std::string line1, line2;
  std::vector<ReferenceRow> rows;
};

std::vector<ReferenceSet> read_reference() {
  std::ifstream in(std::string(ZELK_TEST_DATA) + "/sgp4_reference.txt");
  std::vector<ReferenceSet> sets;
  std::string line, comment;
  while (std::getline(in, line)) {
    if (line.starts_with("# ")) {
      comment = line.substr(2);
    } else if (line.starts_with("TLE1 ")) {
      sets.push_back({comment, line.substr(5), "", {}});
    } else if (line.starts_with("TLE2 ")) {
      sets.back().line2 = line.substr(5);
    } else if (!line.empty() && !sets.empty()) {
      ReferenceRow row{};
      std::istringstream fields(line);
      fields >> row.tsince >> row.r[0] >> row.r[1] >> row.r[2] >> row.v[0] >> row.v[1] >> row.v[2];
      if (fields) sets.back().rows.push_back(row);
    }
  }
  return sets;
}

// Position [km] and velocity [km/s] of a decoded set at `tsince` minutes, as the ephemeris
// converts them.
void propagate(Sgp4& sgp, int& iflag, double tsince, double r[3], double v[3]) {
  sgp.sgp4d(iflag, tsince);
  const SgpConstants& c = sgp.constants();
  const SgpElements& e = sgp.e1;
  const double pos[3] = {e.X, e.Y, e.Z};
  const double vel[3] = {e.XDOT, e.YDOT, e.ZDOT};
  for (int k = 0; k < 3; ++k) {
    r[k] = pos[k] * c.XKMPER / c.AE;
    v[k] = vel[k] * c.XKMPER / c.AE * c.XMNPDA / 86400.0;
  }
}

TEST(Sgp4, MatchesIndependentReference) {
  const std::vector<ReferenceSet> sets = read_reference();
  ASSERT_GE(sets.size(), 5u) << "reference table missing or empty";
  double max_dr = 0.0, max_dv = 0.0;
  for (const ReferenceSet& ref : sets) {
    SCOPED_TRACE(ref.comment);
    ASSERT_FALSE(ref.rows.empty());
    Sgp4 sgp;
    tle_decode(tle_set(ref.line1, ref.line2), sgp.e1);
    int iflag = 1;
    for (const ReferenceRow& row : ref.rows) {
      SCOPED_TRACE(row.tsince);
      double r[3], v[3];
      propagate(sgp, iflag, row.tsince, r, v);
      EXPECT_EQ(iflag, 0);
      const double dr = std::hypot(r[0] - row.r[0], r[1] - row.r[1], r[2] - row.r[2]);
      const double dv = std::hypot(v[0] - row.v[0], v[1] - row.v[1], v[2] - row.v[2]);
      // Within 3 days of epoch the two implementations differ by the truncated constants of
      // the report (pi, 2 pi, degrees to radians, 2/3) and the convergence limit of Kepler's
      // equation: metres, not kilometres.
      EXPECT_LT(dr, 0.02) << "position difference [km]";
      EXPECT_LT(dv, 0.00001) << "velocity difference [km/s]";
      max_dr = std::max(max_dr, dr);
      max_dv = std::max(max_dv, dv);
    }
  }
  std::printf("SGP4 against python3-sgp4: max position difference %.3f m, velocity %.6f m/s\n",
              max_dr * 1000.0, max_dv * 1000.0);
}

TEST(Sgp4, ReinitialisationGivesSameState) {
  // A propagator reused for another set must not keep anything of the first one.
  const std::vector<ReferenceSet> sets = read_reference();
  ASSERT_GE(sets.size(), 2u);
  Sgp4 fresh, reused;
  int iflag = 1;
  tle_decode(tle_set(sets[0].line1, sets[0].line2), reused.e1);
  double r0[3], v0[3];
  propagate(reused, iflag, 100.0, r0, v0);
  for (std::size_t k = 1; k < sets.size(); ++k) {
    SCOPED_TRACE(sets[k].comment);
    tle_decode(tle_set(sets[k].line1, sets[k].line2), reused.e1);
    tle_decode(tle_set(sets[k].line1, sets[k].line2), fresh.e1);
    int flag_reused = 1, flag_fresh = 1;
    double r1[3], v1[3], r2[3], v2[3];
    propagate(reused, flag_reused, -777.5, r1, v1);
    propagate(fresh, flag_fresh, -777.5, r2, v2);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r1[i], r2[i]);
      EXPECT_EQ(v1[i], v2[i]);
    }
  }
}

TEST(Sgp4, DerivedConstants) {
  const SgpConstants c = sgp_constants();
  EXPECT_DOUBLE_EQ(c.CK2, 0.000541308);
  EXPECT_DOUBLE_EQ(c.CK4, 6.2098875e-7);
  EXPECT_DOUBLE_EQ(c.S, 1.0 + 78.0 / 6378.135);
  EXPECT_DOUBLE_EQ(c.QOMS2T, std::pow(42.0 / 6378.135, 4));
}

TEST(TleDecode, FieldsAndUnits) {
  // Fields with implied decimal points, signed exponents and a negative first derivative.
  const TleSet set = tle_set(
      "1 61574U 03001A   03345.12345678 -.00000021  12345-3 -31000-5 0  9991",
      "2 61574  98.7301  97.1000 0009876 301.2345  58.8765 14.20498765 12343");
  SgpElements e;
  tle_decode(set, e);
  const double de2ra = 0.0174532925, twopi = 6.2831853, xmnpda = 1440.0;
  EXPECT_DOUBLE_EQ(e.EPOCH, 3345.12345678);
  EXPECT_DOUBLE_EQ(e.XINCL, 98.7301 * de2ra);
  EXPECT_DOUBLE_EQ(e.XNODEO, 97.1 * de2ra);
  EXPECT_DOUBLE_EQ(e.EO, 0.0009876);
  EXPECT_DOUBLE_EQ(e.OMEGAO, 301.2345 * de2ra);
  EXPECT_DOUBLE_EQ(e.XMO, 58.8765 * de2ra);
  EXPECT_DOUBLE_EQ(e.XNO, 14.20498765 * twopi / xmnpda);
  EXPECT_DOUBLE_EQ(e.XNDT2O, -0.00000021 * twopi / (xmnpda * xmnpda));
  EXPECT_DOUBLE_EQ(e.XNDD6O, 0.12345e-3 * twopi / (xmnpda * xmnpda * xmnpda));
  EXPECT_DOUBLE_EQ(e.BSTAR, -0.31e-5);
}

}  // namespace
}  // namespace zelk
