/*
 * Quaternion and 3 x 3 matrix arithmetic for turning vectors and converting between Euler angles,
 * matrices and quaternions. Vectors pass from a quaternion through quaternion_dcm to
 * dcm_rotate_xyz; angles pass through the elementary rotations and matmul to a matrix, which
 * rotate_dcm2quat turns into a quaternion. The functions share no state and check no input.
 */
#include "geometry/quaternion.h"

#include <cmath>

#include "support/angles.h"

namespace zelk {

namespace {

// m = a b for 3 x 3 matrices.
dcm matmul(const dcm& a, const dcm& b) {
  dcm m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      m[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
  }
  return m;
}

dcm rot_z(double a) {
  const double c = std::cos(a * DEG2RAD), s = std::sin(a * DEG2RAD);
  return {{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}}};
}

dcm rot_y(double a) {
  const double c = std::cos(a * DEG2RAD), s = std::sin(a * DEG2RAD);
  return {{{c, 0.0, s}, {0.0, 1.0, 0.0}, {-s, 0.0, c}}};
}

}  // namespace

void quaternion_multiply(const quaternion& a, const quaternion& b, quaternion& c) {
  // Into a scratch value first: c may share storage with a or b.
  const quaternion p = {
      a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
      a[3] * b[1] + a[1] * b[3] + a[2] * b[0] - a[0] * b[2],
      a[3] * b[2] + a[2] * b[3] + a[0] * b[1] - a[1] * b[0],
      a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2],
  };
  c = p;
}

// Only the vector part changes sign; nothing is divided by the squared length, so the result
// undoes a only when a has length 1.
void quaternion_inverse(const quaternion& a, quaternion& c) {
  c = {-a[0], -a[1], -a[2], a[3]};
}

// Every element is quadratic in q: q and -q give the same matrix, and a q of length L gives a
// rotation scaled by L * L.
void quaternion_dcm(const quaternion& q, dcm& m) {
  const double q1 = q[0], q2 = q[1], q3 = q[2], q4 = q[3];
  m[0] = {q4 * q4 + q1 * q1 - q2 * q2 - q3 * q3, 2.0 * (q1 * q2 + q3 * q4),
          2.0 * (q1 * q3 - q2 * q4)};
  m[1] = {2.0 * (q1 * q2 - q3 * q4), q4 * q4 - q1 * q1 + q2 * q2 - q3 * q3,
          2.0 * (q2 * q3 + q1 * q4)};
  m[2] = {2.0 * (q1 * q3 + q2 * q4), 2.0 * (q2 * q3 - q1 * q4),
          q4 * q4 - q1 * q1 - q2 * q2 + q3 * q3};
}

void dcm_rotate_xyz(const dcm& m, double& x, double& y, double& z) {
  const double u = m[0][0] * x + m[0][1] * y + m[0][2] * z;
  const double v = m[1][0] * x + m[1][1] * y + m[1][2] * z;
  const double w = m[2][0] * x + m[2][1] * y + m[2][2] * z;
  // Written back only now, because each of the three sums needs the old x, y and z.
  x = u;
  y = v;
  z = w;
}

void quaternion_rotate_xyz(const quaternion& q, double& x, double& y, double& z) {
  dcm m;
  quaternion_dcm(q, m);
  dcm_rotate_xyz(m, x, y, z);
}

void rotate_euler2dcm(double p, double q, double r, dcm& d) {
  // Applied to a column vector, the turn by r acts first, then q, then p.
  d = matmul(matmul(rot_z(p), rot_y(q)), rot_z(r));
}

// The sign convention is the opposite of quaternion_dcm. For Rz(90), t = 1 and q becomes (0, 0,
// 0.7071, 0.7071), from which quaternion_dcm builds the transpose, Rz(-90).
void rotate_dcm2quat(const dcm& d, quaternion& q) {
  const double t = d[0][0] + d[1][1] + d[2][2];
  if (t > 0.0) {
    const double s = std::sqrt(t + 1.0);
    q[3] = s / 2.0;
    q[0] = (d[2][1] - d[1][2]) / (2.0 * s);
    q[1] = (d[0][2] - d[2][0]) / (2.0 * s);
    q[2] = (d[1][0] - d[0][1]) / (2.0 * s);
    return;
  }
  // 0-based i, j, k: the largest diagonal element and the two that follow it cyclically.
  int i = 2;
  if (d[0][0] > d[1][1] && d[0][0] > d[2][2]) {
    i = 0;
  } else if (d[1][1] > d[2][2]) {
    i = 1;
  }
  const int j = (i + 1) % 3;
  const int k = (i + 2) % 3;
  // For a rotation matrix with trace <= 0 the largest diagonal element gives m >= 1, so the
  // divisions below stay well conditioned. A half turn about z, diag(-1, -1, 1), gives i = 2, m =
  // 2 and q = (0, 0, 1, 0).
  const double m = std::sqrt(1.0 + d[i][i] - d[j][j] - d[k][k]);
  q[i] = m / 2.0;
  q[j] = (d[j][i] + d[i][j]) / (2.0 * m);
  q[k] = (d[k][i] + d[i][k]) / (2.0 * m);
  q[3] = (d[k][j] - d[j][k]) / (2.0 * m);
}

}  // namespace zelk
