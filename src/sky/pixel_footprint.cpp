#include "sky/pixel_footprint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sky/map_state.h"
#include "sky/node_pool.h"
#include "sky/sky_bin.h"
#include "support/angles.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/rounding.h"
#include "support/text.h"

namespace zelk {
namespace {

// One edge of the quadrilateral, relative to the reference point, with the terms that do not
// depend on the point tested. The point test is the program's form of the side-of-edge sign:
// sign of E_y (Q_x + E_y h) - E_x (Q_y - E_x h), h = (A_y B_x - A_x B_y) / (E_x^2 + E_y^2).
struct Edge {
  double ex, ey, h;
  bool s0;  // reference point on the positive side (zero counts as positive)
};

inline Edge make_edge(double ax0, double ay0, double bx0, double by0, double xc, double yc) {
  const double ax = ax0 - xc;
  const double ay = ay0 - yc;
  const double bx = bx0 - xc;
  const double by = by0 - yc;
  Edge e;
  e.ex = bx - ax;
  e.ey = by - ay;
  const double cross = ay * bx - ax * by;
  e.h = cross / (e.ex * e.ex + e.ey * e.ey);
  e.s0 = cross >= 0.0;
  return e;
}

inline bool same_side(const Edge& e, double qx, double qy) {
  const double s = e.ey * (qx + e.ey * e.h) - e.ex * (qy - e.ex * e.h);
  return (s >= 0.0) == e.s0;
}

struct Quad {
  Edge edge[4];
  double xc, yc;
  Quad(double xc_, double yc_, const double* xs, const double* ys) : xc(xc_), yc(yc_) {
    for (int k = 0; k < 4; ++k) {
      const int k2 = (k + 1) % 4;
      edge[k] = make_edge(xs[k], ys[k], xs[k2], ys[k2], xc, yc);
    }
  }
  bool inside(double x, double y) const {
    const double qx = x - xc;
    const double qy = y - yc;
    for (const Edge& e : edge) {
      if (!same_side(e, qx, qy)) return false;
    }
    return true;
  }
};

void print_list(const char* label, const double* v, int n) {
  std::printf("%s", label);
  for (int k = 0; k < n; ++k) std::printf("%s%.17g", k == 0 ? "" : ",", v[k]);
  std::printf("]\n");
}

}  // namespace

bool inside_area(double x, double y, double xc, double yc, std::int32_t n, const double* XC,
                 const double* YC) {
  const double qx = x - xc;
  const double qy = y - yc;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t k2 = (k + 1) % n;
    if (!same_side(make_edge(XC[k], YC[k], XC[k2], YC[k2], xc, yc), qx, qy)) return false;
  }
  return true;
}

namespace {

// The footprint; with `report` an empty or too long one stops the run, otherwise its count is
// returned as it is.
std::int32_t pixel_bins(std::int32_t L, const double X[5], const double Y[5], std::int32_t nmax,
                        std::int32_t* list, bool report) {
  const SkyLevel g(L);
  const double f = g.f;
  std::int32_t count = 0;
  auto store = [&](std::int32_t name) {
    ++count;
    if (count <= nmax) list[count - 1] = name;
  };

  // Equatorial map, when the centre lies within one degree of its Dec range.
  double xeq[4] = {}, yeq[4] = {};
  double xc_eq = 0.0, yc_eq = 0.0;
  equatorial_grid(g, X[0], Y[0], xc_eq, yc_eq);
  const bool equ = 1.0 - f <= yc_eq && yc_eq <= g.equ_ny + f;
  if (equ) {
    std::int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    for (int k = 0; k < 4; ++k) {
      double ra = X[k + 1];
      // Keep the corner next to the centre across RA 0/360.
      if (std::fabs(ra - X[0]) > 180.0) ra = ra - X[0] >= 0.0 ? ra - 360.0 : ra + 360.0;
      equatorial_grid(g, ra, Y[k + 1], xeq[k], yeq[k]);
      const std::int32_t ix = nint(xeq[k]);
      const std::int32_t iy = nint(yeq[k]);
      if (k == 0 || ix < xmin) xmin = ix;
      if (k == 0 || ix > xmax) xmax = ix;
      if (k == 0 || iy < ymin) ymin = iy;
      if (k == 0 || iy > ymax) ymax = iy;
    }
    const Quad quad(xc_eq, yc_eq, xeq, yeq);
    const std::int32_t j1 = std::max(ymin, 1);
    const std::int32_t j2 = std::min(ymax, g.equ_ny);
    for (std::int32_t j = j1; j <= j2; ++j) {
      for (std::int32_t i = xmin; i <= xmax; ++i) {
        if (!quad.inside(i, j)) continue;
        const std::int32_t iw = i <= 0 ? i + g.equ_nx : (i > g.equ_nx ? i - g.equ_nx : i);
        store(equatorial_bin_name(g, iw, j));
      }
    }
  }

  // Polar maps, when the centre lies less than about 57.57 degrees from a pole.
  double xpl[4] = {}, ypl[4] = {};
  const double c = g.pole_c;
  const double r0 = polar_distance(g, Y[0]);
  double xc_pl = 0.0, yc_pl = 0.0;
  const bool pole = r0 < std::sqrt(2.0) * (c - 0.5) + f;
  if (pole) {
    polar_grid(g, r0, X[0] * DEG2RAD, xc_pl, yc_pl);
    std::int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    for (int k = 0; k < 4; ++k) {
      polar_grid(g, polar_distance(g, Y[k + 1]), X[k + 1] * DEG2RAD, xpl[k], ypl[k]);
      const std::int32_t ix = nint(xpl[k]);
      const std::int32_t iy = nint(ypl[k]);
      if (k == 0 || ix < xmin) xmin = ix;
      if (k == 0 || ix > xmax) xmax = ix;
      if (k == 0 || iy < ymin) ymin = iy;
      if (k == 0 || iy > ymax) ymax = iy;
    }
    const std::int32_t map = static_cast<std::int32_t>(Y[0]) >= 0 ? SKY_NORTH : SKY_SOUTH;
    const Quad quad(xc_pl, yc_pl, xpl, ypl);
    const std::int32_t j1 = std::max(ymin, 1);
    const std::int32_t j2 = std::min(ymax, g.pole_n);
    const std::int32_t i1 = std::max(xmin, 1);
    const std::int32_t i2 = std::min(xmax, g.pole_n);
    for (std::int32_t j = j1; j <= j2; ++j) {
      for (std::int32_t i = i1; i <= i2; ++i) {
        if (quad.inside(i, j)) store(polar_bin_name(g, map, i, j));
      }
    }
  }

  if (!report) return count;
  if (count == 0) {
    std::printf("RA=%.17g Dec=%.17g level=%d\n", X[0], Y[0], L);
    print_list("ra =[", X + 1, 4);
    print_list("dec=[", Y + 1, 4);
    std::printf("equator x0=%.17g y0=%.17g\n", xc_eq, yc_eq);
    print_list("x=[", xeq, 4);
    print_list("y=[", yeq, 4);
    std::printf("pole x0 = %.17g y0 = %.17g\n", xc_pl, yc_pl);
    print_list("x = [", xpl, 4);
    print_list("y = [", ypl, 4);
    std::fflush(stdout);
    qorm_stop("no votes for pixel?");
  }
  if (count > nmax) {
    say_stop("qorm_pixel", "E", "max_count=" + std::string(trimmed(cint2str(nmax))),
        "is too small#need at least " + std::string(trimmed(cint2str(count))));
  }
  return count;
}

}  // namespace

std::int32_t zelk_qorm_pixel(std::int32_t L, const double X[5], const double Y[5],
                             std::int32_t nmax, std::int32_t* list) {
  return pixel_bins(L, X, Y, nmax, list, true);
}

std::int32_t zelk_qorm_pixel_count(std::int32_t L, const double X[5], const double Y[5],
                                   std::int32_t nmax, std::int32_t* list) {
  return pixel_bins(L, X, Y, nmax, list, false);
}

}  // namespace zelk
