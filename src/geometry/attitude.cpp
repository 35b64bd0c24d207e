/*
 * Builds the spacecraft attitude from position and velocity by way of Euler angles, then turns it
 * into a camera attitude with fixed quaternion products, q holding each intermediate result.
 */
#include "geometry/attitude.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "geometry/camera_geometry.h"
#include "support/angles.h"
#include "support/messages.h"

namespace zelk {

void spacecraft_quaternion(const std::array<double, 3>& p, const std::array<double, 3>& v,
                           quaternion& q) {
  const double pn = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  const double vn = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const std::array<double, 3> n = {-p[0] / pn, -p[1] / pn, -p[2] / pn};
  const std::array<double, 3> u = {v[0] / vn, v[1] / vn, v[2] / vn};
  // a1 and a2 are the azimuth and polar angle of n, which makes n the third column of D: p = (0,
  // 0, 1) gives a2 = 180.
  const double a1 = std::atan2(n[1], n[0]) * RAD2DEG;
  const double a2 = std::acos(n[2]) * RAD2DEG;
  const double a3 = std::atan2(u[0] * n[1] - n[0] * u[1], u[2]) * RAD2DEG + 180.0;
  dcm d;
  rotate_euler2dcm(a1, a2, a3, d);
  rotate_dcm2quat(d, q);
}

void time2zelk_quaternion(ElementFile& ephemeris, const time2& t, int icam, int iflag,
                          quaternion& q) {
  if (iflag > 0) zelk_check_camera("time2zelk_quaternion", icam);
  std::array<double, 6> rr{};
  if (!ephemeris.time2zelk_eph(t, rr, false)) {
    say_stop("time2zelk_quaternion", "E", "stop", "Time2zelk_quaternion: no tlm?");
  }
  spacecraft_quaternion({rr[0], rr[1], rr[2]}, {rr[3], rr[4], rr[5]}, q);
  if (iflag <= 0) return;
  // Order matters: the alignment multiplies from the right, the permutation from the left, and the
  // inverse is taken last.
  quaternion_multiply(q, QCAM[icam - 1], q);
  quaternion_multiply(q, QORQA, q);
  if (iflag == 2) quaternion_inverse(q, q);
}

}  // namespace zelk
