// Quaternion products, rotations and the matrix conversions.
#include "geometry/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zelk {
namespace {

constexpr double EPS = 1e-14;

quaternion unit(quaternion q) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= n;
  return q;
}

// Quaternions that reach every branch of the matrix conversion: large scalar part, and each of
// the three vector parts dominant with a negative trace.
const quaternion SAMPLES[] = {
    unit({0.1, -0.2, 0.3, 0.9}), unit({0.9, 0.2, -0.1, 0.05}), unit({-0.2, 0.95, 0.1, -0.1}),
    unit({0.1, -0.3, -0.9, 0.2}), unit({-0.4679608, -0.8482245, -0.0715532, -0.2375037}),
};

void expect_quaternion_near(const quaternion& a, const quaternion& b, double tol) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i + 1;
}

TEST(Quaternion, IdentityAndInverse) {
  const quaternion a = {0.3, -1.2, 0.7, 2.0};
  quaternion c;
  quaternion_multiply(a, {0.0, 0.0, 0.0, 1.0}, c);
  EXPECT_EQ(c, a);
  quaternion_multiply({0.0, 0.0, 0.0, 1.0}, a, c);
  EXPECT_EQ(c, a);

  quaternion inv;
  quaternion_inverse(a, inv);
  EXPECT_EQ(inv, (quaternion{-0.3, 1.2, -0.7, 2.0}));
  quaternion_multiply(a, inv, c);
  expect_quaternion_near(c, {0.0, 0.0, 0.0, 0.09 + 1.44 + 0.49 + 4.0}, EPS);

  // Output sharing storage with an input.
  quaternion b = a;
  quaternion_multiply(b, b, b);
  quaternion expect;
  quaternion_multiply(a, a, expect);
  EXPECT_EQ(b, expect);
  quaternion_inverse(b, b);
  EXPECT_EQ(b, (quaternion{-expect[0], -expect[1], -expect[2], expect[3]}));
}

TEST(Quaternion, HamiltonProductComponents) {
  // i j = k, j k = i, k i = j, and i i = -1, scalar last.
  const quaternion i = {1, 0, 0, 0}, j = {0, 1, 0, 0}, k = {0, 0, 1, 0};
  quaternion c;
  quaternion_multiply(i, j, c);
  EXPECT_EQ(c, k);
  quaternion_multiply(j, k, c);
  EXPECT_EQ(c, i);
  quaternion_multiply(k, i, c);
  EXPECT_EQ(c, j);
  quaternion_multiply(j, i, c);
  EXPECT_EQ(c, (quaternion{0, 0, -1, 0}));
  quaternion_multiply(i, i, c);
  EXPECT_EQ(c, (quaternion{0, 0, 0, -1}));
}

TEST(Quaternion, RotationExpressesVectorInTurnedFrame) {
  const double s = std::sin(std::numbers::pi / 4), co = std::cos(std::numbers::pi / 4);
  double x = 1.0, y = 0.0, z = 0.0;
  quaternion_rotate_xyz({0.0, 0.0, s, co}, x, y, z);
  EXPECT_NEAR(x, 0.0, EPS);
  EXPECT_NEAR(y, -1.0, EPS);
  EXPECT_NEAR(z, 0.0, EPS);

  // Not normalised: a quaternion of norm n scales by n^2.
  x = 0.0, y = 0.0, z = 1.0;
  quaternion_rotate_xyz({0.0, 0.0, 0.0, 2.0}, x, y, z);
  EXPECT_EQ(z, 4.0);
}

TEST(Quaternion, ProductComposesRotations) {
  // Turning by a x b is turning by a, then by b; the matrix form gives the same bits.
  for (const quaternion& a : SAMPLES) {
    for (const quaternion& b : SAMPLES) {
      quaternion ab;
      quaternion_multiply(a, b, ab);
      double x1 = 0.3, y1 = -0.5, z1 = 0.8;
      double x2 = x1, y2 = y1, z2 = z1;
      quaternion_rotate_xyz(ab, x1, y1, z1);
      quaternion_rotate_xyz(a, x2, y2, z2);
      quaternion_rotate_xyz(b, x2, y2, z2);
      EXPECT_NEAR(x1, x2, EPS);
      EXPECT_NEAR(y1, y2, EPS);
      EXPECT_NEAR(z1, z2, EPS);

      dcm m;
      quaternion_dcm(ab, m);
      double x3 = 0.3, y3 = -0.5, z3 = 0.8;
      dcm_rotate_xyz(m, x3, y3, z3);
      EXPECT_EQ(x3, x1);
      EXPECT_EQ(y3, y1);
      EXPECT_EQ(z3, z1);
    }
  }
}

TEST(Quaternion, MatrixConversions) {
  dcm d;
  quaternion q;
  rotate_euler2dcm(0.0, 0.0, 0.0, d);
  rotate_dcm2quat(d, q);
  EXPECT_EQ(q, (quaternion{0.0, 0.0, 0.0, 1.0}));

  // 180 degrees about x: trace -1, second branch.
  rotate_dcm2quat({{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, q);
  EXPECT_EQ(q, (quaternion{1.0, 0.0, 0.0, 0.0}));

  // Euler order Rz(p) Ry(q) Rz(r): the third column is the turned z axis.
  rotate_euler2dcm(30.0, 50.0, 70.0, d);
  const double p = 30.0 * std::numbers::pi / 180, t = 50.0 * std::numbers::pi / 180;
  EXPECT_NEAR(d[0][2], std::sin(t) * std::cos(p), EPS);
  EXPECT_NEAR(d[1][2], std::sin(t) * std::sin(p), EPS);
  EXPECT_NEAR(d[2][2], std::cos(t), EPS);
  rotate_euler2dcm(90.0, 0.0, 0.0, d);
  EXPECT_NEAR(d[0][1], -1.0, EPS);
  EXPECT_NEAR(d[1][0], 1.0, EPS);

  // The matrix conversion is the transpose convention of M(q): dcm2quat(M(q)^T) = +-q, in every
  // branch.
  for (const quaternion& s : SAMPLES) {
    dcm m, mt;
    quaternion_dcm(s, m);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) mt[i][j] = m[j][i];
    }
    rotate_dcm2quat(mt, q);
    const double sign = (q[0] * s[0] + q[1] * s[1] + q[2] * s[2] + q[3] * s[3]) < 0 ? -1.0 : 1.0;
    for (double& v : q) v *= sign;
    expect_quaternion_near(q, s, 1e-13);
  }
}

}  // namespace
}  // namespace zelk
