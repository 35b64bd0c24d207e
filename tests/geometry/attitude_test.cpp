// Predicted attitude from the ephemeris.
#include "geometry/attitude.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>

#include "ephem/element_file_fixture.h"
#include "geometry/camera_geometry.h"
#include "support/stdout_capture.h"

namespace zelk {
namespace {

// Spacecraft frame: z towards the Earth's centre, x close to the direction of flight (exactly
// for a velocity perpendicular to the radius).
TEST(SpacecraftQuaternion, NadirAndFlightDirection) {
  // flight_tol follows from the angle between p and v. In the last case p.v = 2000 + 10000 - 12000
  // = 0, so x meets the velocity to rounding. In the ascending case p.v is about 113, a cosine of
  // 0.0021, which 3e-3 allows for.
  struct Case {
    const char* what;
    std::array<double, 3> p, v;
    double flight_tol;
  } cases[] = {
      {"circular in the equator", {7000, 0, 0}, {0, 7.5, 0}, 1e-14},
      {"sun-synchronous, ascending", {3585.0, -4931.1, 3820.5}, {1.218, -3.941, -6.200}, 3e-3},
      {"sun-synchronous, over the equator", {-3972.6, 6010.1, -6.06}, {0.9458, 0.6134, 7.354},
       3e-3},
      {"inclined, velocity perpendicular to the radius", {1000, 2000, -6000}, {2, 5, 2}, 1e-14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quaternion q;
    spacecraft_quaternion(c.p, c.v, q);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-14);
    const double pn = std::hypot(c.p[0], c.p[1], c.p[2]);
    double x = -c.p[0] / pn, y = -c.p[1] / pn, z = -c.p[2] / pn;
    // Rotates in place, so x, y and z have to be loaded again before the velocity is tried.
    quaternion_rotate_xyz(q, x, y, z);
    EXPECT_NEAR(x, 0.0, 1e-14);
    EXPECT_NEAR(y, 0.0, 1e-14);
    EXPECT_NEAR(z, 1.0, 1e-14);
    const double vn = std::hypot(c.v[0], c.v[1], c.v[2]);
    x = c.v[0] / vn, y = c.v[1] / vn, z = c.v[2] / vn;
    quaternion_rotate_xyz(q, x, y, z);
    EXPECT_NEAR(x, 1.0, c.flight_tol);
    EXPECT_NEAR(y, 0.0, c.flight_tol);
    EXPECT_NEAR(z, 0.0, c.flight_tol);
  }
}

class AttitudeTest : public test::EphemDirTest {};

TEST_F(AttitudeTest, CameraAttitudesFollowFromTheSpacecraftFrame) {
  write_elements({std::string(test::SSO1_LINE1), std::string(test::SSO1_LINE2)});
  ElementFile ef;
  {
    test::StdoutCapture quiet;
    ASSERT_EQ(ef.load(), 1);
  }
  const time2 t = {1096, 50000000};
  std::array<double, 6> rr{};
  ASSERT_TRUE(ef.time2zelk_eph(t, rr, false));
  quaternion sc, expect;
  spacecraft_quaternion({rr[0], rr[1], rr[2]}, {rr[3], rr[4], rr[5]}, expect);
  time2zelk_quaternion(ef, t, 1, 0, sc);
  EXPECT_EQ(sc, expect);
  quaternion q0;
  // Zero and negative values of the last argument both give the spacecraft attitude, whichever
  // camera is named.
  time2zelk_quaternion(ef, t, 2, -3, q0);
  EXPECT_EQ(q0, sc);
  for (int icam = 1; icam <= 3; ++icam) {
    SCOPED_TRACE(icam);
    quaternion q1, q2;
    time2zelk_quaternion(ef, t, icam, 1, q1);
    time2zelk_quaternion(ef, t, icam, 2, q2);
    // The order matters, as quaternion products do not commute: spacecraft, then camera, then
    // QORQA. The second call has expect as both factor and result, so the multiplication must
    // allow that.
    quaternion_multiply(sc, QCAM[icam - 1], expect);
    quaternion_multiply(expect, QORQA, expect);
    EXPECT_EQ(q1, expect);
    // The inverse of a unit quaternion is its conjugate: the vector part changes sign and the
    // scalar, stored last, stays.
    EXPECT_EQ(q2, (quaternion{-q1[0], -q1[1], -q1[2], q1[3]}));
    // The inverse turns the camera axis back; QCAM is given to 7 or 8 digits, so its norm
    // differs from 1 by up to 1e-7 and quaternions are never normalised.
    double x = 0, y = 0, z = 1;
    quaternion_rotate_xyz(q2, x, y, z);
    quaternion_rotate_xyz(q1, x, y, z);
    EXPECT_NEAR(z, 1.0, 1e-6);
  }
}

using AttitudeDeathTest = AttitudeTest;

TEST_F(AttitudeDeathTest, NoElementSetsStops) {
  write_elements({});
  ElementFile ef;
  quaternion q;
  // EXPECT_EXIT matches against stderr, so the child process first redirects its stdout there; the
  // parent's stdout is not affected.
  EXPECT_EXIT((dup2(2, 1), time2zelk_quaternion(ef, time2{1096, 0}, 2, 1, q)),
              testing::ExitedWithCode(2), "Time2zelk_quaternion: no tlm\\?");
}

TEST_F(AttitudeDeathTest, CameraOutOfRangeStops) {
  // Valid elements rule out the stop for missing ones, leaving camera 4, one past the last, as the
  // cause.
  write_elements({std::string(test::SSO1_LINE1), std::string(test::SSO1_LINE2)});
  ElementFile ef;
  quaternion q;
  EXPECT_EXIT((dup2(2, 1), time2zelk_quaternion(ef, time2{1096, 0}, 4, 1, q)),
              testing::ExitedWithCode(2), "time2zelk_quaternion-E-icam");
}

}  // namespace
}  // namespace zelk
